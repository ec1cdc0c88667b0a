#pragma once

#include <QString>
#include <QVariant>

#include "core/formbase.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableView;

namespace tavex {

class DataBinder;
class Dataset;
class DatasetTableModel;
class DBNavigator;

// Where an administrator adds, edits and deletes the operators who may log in.
//
// The password field never shows the stored value (only its hash is stored): it stays empty and
// says in its placeholder whether the operator has a password. What is typed into it is hashed
// when the record is posted; leaving it empty keeps the stored password.
class TfrmUsuarios : public TfrmBase {
  Q_OBJECT

 public:
  // Builds the window and runs FormCreate; throws DatabaseError when the table cannot be read.
  explicit TfrmUsuarios(QWidget* parent = nullptr);

  // Placeholder of the password field for an operator who has a password.
  static QString senhaDefinida();
  // Longest password the field takes.
  static constexpr int kTamanhoSenha = 64;

  void FormCreate();
  void tblUsuariosAfterInsert();
  void tblUsuariosBeforePost();

  // Closing (Esc, the close box) with a pending edit or insert asks whether to save it.
  void done(int result) override;

  QGroupBox* grpManutencao = nullptr;
  QLabel* lblCodigo = nullptr;
  QLineEdit* edtCodigo = nullptr;
  QLabel* lblNome = nullptr;
  QLineEdit* edtNome = nullptr;
  QLabel* lblSenha = nullptr;
  QLineEdit* edtSenha = nullptr;
  QGroupBox* rgpAdministrador = nullptr;
  QRadioButton* rdoAdministradorSim = nullptr;
  QRadioButton* rdoAdministradorNao = nullptr;
  QButtonGroup* rgpAdministradorItens = nullptr;
  DBNavigator* dbnUsuarios = nullptr;
  QTableView* grdUsuarios = nullptr;

  Dataset* tblUsuarios = nullptr;

 private:
  void mostraCodigo();
  void mostraSenha();
  void edtSenhaChange(const QString& text);

  DataBinder* FBinder = nullptr;
  DatasetTableModel* FGrade = nullptr;
  qint64 FProximoID = 0;    // shown while a new operator is typed; the server assigns the real one
  QVariant FSenhaGuardada;  // stored form of the operator being edited
  bool FSenhaDigitada = false;  // the record holds a typed password not hashed yet
  bool FIniciandoEdicao = false;
};

}  // namespace tavex
