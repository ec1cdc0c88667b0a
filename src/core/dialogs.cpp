#include "core/dialogs.h"

#include <QStringList>
#include <QtDebug>

#include "core/errors.h"

namespace tavex {
namespace {

class SilentProgress : public Progress {
 public:
  void setValue(qint64) override {}
  void setText(const QString&) override {}
};

// Without windows nobody can answer: questions are refused and messages logged, so nothing is
// destroyed on an unanswered question.
class LogDialogs : public Dialogs {
 public:
  bool ask(const QString& text) override {
    qWarning().noquote() << "question answered No:" << text;
    return false;
  }
  void inform(const QString& text) override { qInfo().noquote() << text; }
  void warn(const QString& text) override { qWarning().noquote() << text; }
  void error(const QString& text) override { qCritical().noquote() << text; }
  QString openFile(const FileRequest&) override { return {}; }
  QString saveFile(const FileRequest&) override { return {}; }
  std::unique_ptr<Progress> progress(const QString&, qint64) override {
    return std::make_unique<SilentProgress>();
  }
};

Dialogs*& current() {
  static Dialogs* instance = nullptr;
  return instance;
}

Dialogs*& standard() {
  static Dialogs* instance = nullptr;
  return instance;
}

}  // namespace

QString qtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

Dialogs& dialogs() {
  static LogDialogs log;
  if (current())
    return *current();
  return standard() ? *standard() : log;
}

Dialogs* setDialogs(Dialogs* replacement) {
  Dialogs* previous = current();
  current() = replacement;
  return previous;
}

void setDefaultDialogs(Dialogs* replacement) {
  standard() = replacement;
}

void showError(const std::exception& e, const QString& lead) {
  dialogs().error(errorBoxText(lead, e));
}

WaitCursor::WaitCursor() : shownBy_(&dialogs()) {
  shownBy_->busy(true);
}
WaitCursor::~WaitCursor() {
  shownBy_->busy(false);
}

}  // namespace tavex
