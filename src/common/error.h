#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tavex {

// The root of the project's errors. The standard error box shows kind() and message(), so every
// subclass names itself.
class Error : public std::exception {
 public:
  explicit Error(QString message);
  const QString& message() const { return message_; }
  virtual QString kind() const { return QStringLiteral("Error"); }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};

// Declares a subclass of `Base` whose kind is its own class name.
#define TAVEX_ERROR_CLASS(Name, Base)                               \
  class Name : public Base {                                        \
   public:                                                          \
    using Base::Base;                                               \
    QString kind() const override { return QStringLiteral(#Name); } \
  }

// Class name of any exception, as the error box shows it.
QString errorKind(const std::exception& e);
QString errorMessage(const std::exception& e);

// "lead" + kind + " - " + message: the text of the standard error box.
QString errorBoxText(const QString& lead, const std::exception& e);

}  // namespace tavex
