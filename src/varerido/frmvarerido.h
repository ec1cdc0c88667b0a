#pragma once

#include <QDialog>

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
  QPushButton* btnCriar = nullptr;
};

}  // namespace tavex
