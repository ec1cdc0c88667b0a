/*
 * Installs itself as the active Dialogs for its lifetime and answers each call from queues filled
 * by answer() and file(). Yes/no and three-way questions have separate queues, while open, save
 * and folder dialogs share one. Every question and message is recorded in shown_ and every file
 * request in fileRequests_, so a test can check afterwards what was shown. An empty queue fails
 * the test and returns false, Cancelar or an empty path.
 */
#include "support/scripteddialogs.h"

#include <gtest/gtest.h>

namespace tavex::test {
namespace {
// Appends into the owner's vector by reference, so values from every progress end up in one
// sequence. It must not outlive that ScriptedDialogs.
class RecordingProgress : public Progress {
 public:
  explicit RecordingProgress(std::vector<qint64>& values) : values_(values) {}
  void setValue(qint64 value) override { values_.push_back(value); }
  void setText(const QString&) override {}

 private:
  std::vector<qint64>& values_;
};
}  // namespace

ScriptedDialogs::ScriptedDialogs() : previous_(setDialogs(this)) {}

ScriptedDialogs::~ScriptedDialogs() {
  // Nested instances restore correctly only if they are destroyed in reverse order of creation.
  setDialogs(previous_);
}

bool ScriptedDialogs::ask(const QString& text) {
  shown_.push_back({Kind::Ask, text});
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected question: " << text.toStdString();
    return false;
  }
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

bool ScriptedDialogs::askDestructive(const QString& text) {
  const bool yes = ask(text);
  // Flags the entry that ask() just recorded.
  shown_.back().defaultNo = true;
  return yes;
}

Dialogs::Resposta ScriptedDialogs::askCancelable(const QString& text) {
  shown_.push_back({Kind::Ask, text});
  if (threeWay_.empty()) {
    ADD_FAILURE() << "unexpected Sim/Não/Cancelar question: " << text.toStdString();
    return Resposta::Cancelar;
  }
  const Resposta resposta = threeWay_.front();
  threeWay_.pop_front();
  return resposta;
}

void ScriptedDialogs::inform(const QString& text) {
  shown_.push_back({Kind::Inform, text});
}
void ScriptedDialogs::warn(const QString& text) {
  shown_.push_back({Kind::Warn, text});
}
void ScriptedDialogs::error(const QString& text) {
  shown_.push_back({Kind::Error, text});
}

QString ScriptedDialogs::nextFile() {
  if (files_.empty()) {
    ADD_FAILURE() << "unexpected file dialog";
    return {};
  }
  QString path = files_.front();
  files_.pop_front();
  return path;
}

QString ScriptedDialogs::openFile(const FileRequest& request) {
  fileRequests_.push_back(request);
  return nextFile();
}
QString ScriptedDialogs::saveFile(const FileRequest& request) {
  fileRequests_.push_back(request);
  return nextFile();
}

QString ScriptedDialogs::chooseFolder(const QString& caption, const QString& folder) {
  FileRequest request;
  request.caption = caption;
  request.folder = folder;
  fileRequests_.push_back(request);
  return nextFile();
}

std::unique_ptr<Progress> ScriptedDialogs::progress(const QString& text, qint64 maximum) {
  // Each call overwrites the maximum, so only the last progress's value is kept.
  progressMaximum_ = maximum;
  progressTexts_ << text;
  return std::make_unique<RecordingProgress>(progressValues_);
}

QStringList ScriptedDialogs::texts(Kind kind) const {
  QStringList out;
  for (const auto& s : shown_)
    if (s.kind == kind)
      out << s.text;
  return out;
}

}  // namespace tavex::test
