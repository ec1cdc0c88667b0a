#include "common/error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tavex {

Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

QString errorKind(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Error*>(&e))
    return own->kind();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return QString::fromUtf8(status == 0 && name ? name.get() : typeid(e).name());
}

QString errorMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Error*>(&e))
    return own->message();
  return QString::fromUtf8(e.what());
}

QString errorBoxText(const QString& lead, const std::exception& e) {
  // The kind (a class name) means something only to a developer: the clerk reads the lead
  // text, which names the context, and the message, which says what went wrong.
  return lead + errorMessage(e);
}

}  // namespace tavex
