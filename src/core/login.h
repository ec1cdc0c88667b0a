#pragma once

#include <QVector>

#include "core/formbase.h"
#include "core/usuario.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavex {

// The login: lists the enabled operators by name, lets the operator pick one by name or by code,
// and checks the password. tag() is 1 after a successful login, otherwise 0.
//
// The code field and the name list are kept in step: changing the list's text puts the matching
// operator's code into the code field; the code field changes the list's selection only when it
// is left. The password is always checked against the list's selection.
class TfrmLogin : public TfrmBaseDialogo {
  Q_OBJECT

 public:
  // Fills the list; throws DatabaseError when the operators cannot be read.
  explicit TfrmLogin(QWidget* parent = nullptr);

  int tag() const { return FTag; }
  // The operator who logged in; empty (Codigo 0) unless tag() is 1.
  TUser selecionado() const { return FSelecionado; }

  // Fills the name list and aryUsuarios with the enabled operators, ordered by name.
  void preparaTela();
  // The login attempt, as "Entrar".
  void entrar();
  // Whether `posicao` is a position of aryUsuarios and `senha` is that operator's password.
  bool ValidaUserSenha(int posicao, const QString& senha) const;
  // Position of the operator with `codigo` (the last one if several), -1 when none.
  int TrocaIdPorItemIndex(int codigo) const;
  // Code of the operator at `posicao`; 0 for a position outside the list.
  int TrocaItemIndexPorId(int posicao) const;

  // Handlers. The key handlers return true when they consumed the key.
  void cmbUsuarioChange();
  bool cmbUsuarioKeyPress(QKeyEvent* event);
  void cmbUsuarioExit();
  void edtUsuarioCodigoExit();
  bool edtUsuarioCodigoKeyPress(QKeyEvent* event);
  bool edtSenhaKeyPress(QKeyEvent* event);
  void btnEntrarClick();
  void btnSairClick();

  QLabel* lblUsuario;
  QLineEdit* edtUsuarioCodigo;
  QComboBox* cmbUsuario;
  QLabel* lblSenha;
  QLineEdit* edtSenha;
  QPushButton* btnSair;
  QPushButton* btnEntrar;

  // One entry per item of cmbUsuario, in the same order.
  QVector<TUser> aryUsuarios;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Selects `posicao` in the list (its text follows) without running the change handler.
  void selecionaPosicao(int posicao);
  int posicaoDoNome(const QString& nome) const;

  int FTag = 0;
  TUser FSelecionado;
};

// Shows the login dialog modally, without an owner. On success copies the chosen operator into
// `chosen` and into the current user `usuario` and returns true. A user list that cannot be read
// raises DatabaseError.
bool showLoginDialog(TUser& chosen);

}  // namespace tavex
