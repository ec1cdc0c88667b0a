#pragma once

#include <QDialog>
#include <QSqlQuery>

namespace tavex {

// Base of the program's windows: a query on the shared connection for ad-hoc statements, Esc
// handling through trataEsc, and the installation's folders.
class TfrmBase : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString pastaSom READ pastaSom WRITE setPastaSom)
  Q_PROPERTY(QString pastaOuvir READ pastaOuvir WRITE setPastaOuvir)
  Q_PROPERTY(QString pastaExportar READ pastaExportar WRITE setPastaExportar)

 public:
  explicit TfrmBase(QWidget* parent = nullptr);

  QString pastaSom() const;
  QString pastaOuvir() const;
  QString pastaExportar() const;
  void setPastaSom(const QString& folder);
  void setPastaOuvir(const QString& folder);
  void setPastaExportar(const QString& folder);

  // What Esc does in this window; the base closes it (cancelling a modal dialog).
  virtual void trataEsc();

  QSqlQuery qryManutencao;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void FormKeyPress(QKeyEvent* event);
};

// Marks the modal dialogs.
class TfrmBaseDialogo : public TfrmBase {
  Q_OBJECT
 public:
  explicit TfrmBaseDialogo(QWidget* parent = nullptr);
  // Creates a base dialog without an owner, shows it modally and returns its result.
  static int execute();
};

}  // namespace tavex
