#pragma once

#include <QDialog>
#include <QSqlQuery>

namespace tavex {

class Dataset;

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

  static QString perguntaSalvar() { return QStringLiteral("Deseja salvar as alterações?"); }
  // Before a window closes: a pending edit or insert of `tabela` is saved (Sim) or dropped (Não)
  // as the operator answers. False when the window must stay open: Cancelar, or a refused save
  // (its message shown, the record still in edit).
  static bool salvaAoFechar(Dataset& tabela);
  // Whether files can be written into `pasta` (named by `qual`, e.g. "de gravação"); if not,
  // says why and where it is set.
  static bool pastaPronta(const QString& pasta, const QString& qual);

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
