#pragma once

#include <QDebug>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace tavex {

// The top of every thread of the program: an exception that leaves a thread ends the whole
// program (a recording under way included), so whatever `work` throws stops here. It is written
// to standard error and handed to `report` (on this thread; queue it to the window that
// shows it). Returns whether `work` ended normally.
template <typename Work>
bool guardThreadTop(const char* thread, Work&& work,
                    const std::function<void(const QString&)>& report = {}) noexcept {
  QString message;
  try {
    std::forward<Work>(work)();
    return true;
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
    message = QStringLiteral("erro desconhecido");
  }
  try {
    qWarning("%s: %s", thread, qPrintable(message));
    if (report)
      report(message);
  } catch (...) {
    // Reporting itself failed (out of memory): the thread still ends quietly.
  }
  return false;
}

}  // namespace tavex
