#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "core/dialogs.h"

namespace tavex::test {

// Answers message boxes and file dialogs from a script and records what was shown. An
// unexpected question fails the test instead of hanging on a modal loop.
class ScriptedDialogs : public Dialogs {
 public:
  enum class Kind { Ask, Inform, Warn, Error };
  struct Shown {
    Kind kind;
    QString text;
    bool defaultNo = false;  // a question asked with No as its default
  };

  ScriptedDialogs();  // installs itself
  ~ScriptedDialogs() override;

  ScriptedDialogs& answer(bool yes) {
    answers_.push_back(yes);
    return *this;
  }
  // The answer to the next Sim/Não/Cancelar question.
  ScriptedDialogs& answer(Resposta resposta) {
    threeWay_.push_back(resposta);
    return *this;
  }
  ScriptedDialogs& file(const QString& path) {
    files_.push_back(path);
    return *this;
  }

  bool ask(const QString& text) override;
  bool askDestructive(const QString& text) override;
  Resposta askCancelable(const QString& text) override;
  void inform(const QString& text) override;
  void warn(const QString& text) override;
  void error(const QString& text) override;
  QString openFile(const FileRequest& request) override;
  QString saveFile(const FileRequest& request) override;
  // Answered from the same queue as the file dialogs.
  QString chooseFolder(const QString& caption, const QString& folder) override;
  std::unique_ptr<Progress> progress(const QString& text, qint64 maximum) override;

  const std::vector<Shown>& shown() const { return shown_; }
  // Every file dialog opened, in order.
  const std::vector<FileRequest>& fileRequests() const { return fileRequests_; }
  QStringList texts(Kind kind) const;
  bool answersLeft() const { return !answers_.empty() || !threeWay_.empty() || !files_.empty(); }
  // Values every progress shown went through, in order.
  const std::vector<qint64>& progressValues() const { return progressValues_; }
  qint64 progressMaximum() const { return progressMaximum_; }
  // The text each progress was opened with, in order.
  const QStringList& progressTexts() const { return progressTexts_; }

 private:
  QString nextFile();
  Dialogs* previous_;
  std::deque<bool> answers_;
  std::deque<Resposta> threeWay_;
  std::deque<QString> files_;
  std::vector<FileRequest> fileRequests_;
  std::vector<Shown> shown_;
  std::vector<qint64> progressValues_;
  qint64 progressMaximum_ = -1;
  QStringList progressTexts_;
};

// Runs modal dialogs through a callback instead of exec(); restores the previous runner.
class ScriptedModal {
 public:
  explicit ScriptedModal(ModalRunner runner);
  ~ScriptedModal();
  int opened() const { return opened_; }

 private:
  ModalRunner previous_;
  int opened_ = 0;
};

}  // namespace tavex::test
