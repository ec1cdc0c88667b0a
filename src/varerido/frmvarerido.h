#pragma once

#include <QDialog>

class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace tavex {

// The one window of the creation tool.
class TfrmVareRido : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmVareRido(QWidget* parent = nullptr);

  // "Criar Banco de Dados"; returns whether the database was created.
  bool criarClick();

  QLineEdit* edtHost = nullptr;
  QLineEdit* edtPorta = nullptr;
  QLineEdit* edtUser = nullptr;
  QLineEdit* edtPass = nullptr;
  QLineEdit* edtSenhaAdmin = nullptr;
  QLineEdit* edtConfirmaSenhaAdmin = nullptr;
  QLineEdit* edtNomeOrganizacao = nullptr;
  QLineEdit* edtCnpj = nullptr;
  QPushButton* btnCriar = nullptr;

 protected:
  // Enter creates the database only when the button has the focus.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tavex
