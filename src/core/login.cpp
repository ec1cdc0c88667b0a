/*
 * Builds the login window by hand and keeps its fields in step through one event filter. Key
 * presses on the list, the code field and the password go to the KeyPress handlers, and losing the
 * focus within the window runs the matching Exit handler, which settles the list's selection.
 * aryUsuarios, filled by preparaTela, holds the codes, names and stored passwords; entrar checks
 * against the list's current index and, on success, copies that entry to FSelecionado and sets
 * FTag before accepting.
 */
#include "core/login.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

#include "common/password.h"
#include "core/database.h"
#include "core/dialogs.h"

namespace tavex {
namespace {

bool isEnter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// A plain digit, as typed (keypad included); shortcuts are not typing.
bool isDigit(const QKeyEvent* event) {
  const QString text = event->text();
  return text.size() == 1 && text.at(0) >= u'0' && text.at(0) <= u'9' &&
         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

QPushButton* pictureButton(QStyle::StandardPixmap picture, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(parent->style()->standardIcon(picture), text, parent);
  button->setFlat(true);
  button->setAutoDefault(false);
  // Like a speed button it never takes the focus: clicking it does not leave the field being
  // edited, so a code typed and not yet left does not change the selection.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

TfrmLogin::TfrmLogin(QWidget* parent) : TfrmBaseDialogo(parent) {
  setWindowTitle(QStringLiteral("tavex Sound - Login"));

  lblUsuario = new QLabel(QStringLiteral("Usuário"), this);
  edtUsuarioCodigo = new QLineEdit(this);
  // Wide enough for six digits plus 12 pixels of frame.
  edtUsuarioCodigo->setFixedWidth(fontMetrics().horizontalAdvance(u'0') * 6 + 12);
  cmbUsuario = new QComboBox(this);
  cmbUsuario->setEditable(true);
  // A typed name is never added as an item, so the items stay one-to-one with aryUsuarios.
  cmbUsuario->setInsertPolicy(QComboBox::NoInsert);
  cmbUsuario->setMinimumContentsLength(24);
  lblSenha = new QLabel(QStringLiteral("Senha"), this);
  edtSenha = new QLineEdit(this);
  campoDeSenha(edtSenha);
  btnSair = pictureButton(QStyle::SP_DialogCancelButton, QStringLiteral("Sair"), this);
  btnEntrar = pictureButton(QStyle::SP_DialogOkButton, QStringLiteral("Entrar"), this);
  lblUsuario->setBuddy(cmbUsuario);
  lblSenha->setBuddy(edtSenha);

  auto* grid = new QGridLayout(this);
  grid->addWidget(lblUsuario, 0, 0, 1, 2);
  grid->addWidget(edtUsuarioCodigo, 1, 0);
  grid->addWidget(cmbUsuario, 1, 1);
  grid->addWidget(lblSenha, 2, 0, 1, 2);
  grid->addWidget(edtSenha, 3, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnSair);
  buttons->addStretch();
  buttons->addWidget(btnEntrar);
  grid->addLayout(buttons, 4, 0, 1, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(edtUsuarioCodigo, cmbUsuario);
  setTabOrder(cmbUsuario, edtSenha);

  connect(cmbUsuario, &QComboBox::editTextChanged, this, &TfrmLogin::cmbUsuarioChange);
  connect(btnEntrar, &QPushButton::clicked, this, &TfrmLogin::btnEntrarClick);
  connect(btnSair, &QPushButton::clicked, this, &TfrmLogin::btnSairClick);
  // Key and focus events of all three fields pass through eventFilter.
  for (QWidget* field : {static_cast<QWidget*>(cmbUsuario), static_cast<QWidget*>(edtUsuarioCodigo),
                         static_cast<QWidget*>(edtSenha)})
    field->installEventFilter(this);

  preparaTela();
  cmbUsuario->setFocus();
}

void TfrmLogin::preparaTela() {
  // Columns are read by position: id, name, stored password, administrator flag ('S' means yes).
  execOrThrow(qryManutencao,
              QStringLiteral("select u.id, u.nome, u.senha, u.administrador from usuario u "
                             "where u.habilitado = 'S' order by u.nome"));
  QVector<TUser> usuarios;
  QStringList nomes;
  while (qryManutencao.next()) {
    TUser u;
    u.Codigo = qryManutencao.value(0).toInt();
    u.Nome = textOrEmpty(qryManutencao.value(1));
    u.Senha = textOrEmpty(qryManutencao.value(2));
    u.Admin = qryManutencao.value(3).toString() == QStringLiteral("S");
    usuarios.append(u);
    nomes.append(u.Nome);
  }
  // Releases the result so qryManutencao is free for the next statement.
  qryManutencao.finish();

  // Everything is read before aryUsuarios and the list are touched, so a select that throws leaves
  // both as they were.
  aryUsuarios = usuarios;
  // Signals are blocked while the list is refilled, so cmbUsuarioChange does not write a code for
  // the first name on the way.
  const QSignalBlocker quiet(cmbUsuario);
  cmbUsuario->clear();
  cmbUsuario->addItems(nomes);
  // A combo box selects its first item when filled; the list starts with nothing chosen.
  cmbUsuario->setCurrentIndex(-1);
  cmbUsuario->clearEditText();
  edtUsuarioCodigo->clear();
}

void TfrmLogin::entrar() {
  // With the code field empty nothing happens and no message is shown.
  if (edtUsuarioCodigo->text().isEmpty())
    return;
  // Entrar takes no focus, so a name still being typed in the list becomes the selection here,
  // before the index is read.
  cmbUsuarioExit();
  const int posicao = cmbUsuario->currentIndex();
  if (ValidaUserSenha(posicao, edtSenha->text())) {
    // Kept now: closing moves the focus, and leaving the code field may change the selection.
    FSelecionado = aryUsuarios.at(posicao);
    FTag = 1;
    accept();
    return;
  }
  // Any failure, no selection included, gets the same message and leaves the password selected for
  // retyping.
  dialogs().inform(QStringLiteral("Senha inválida!"));
  edtSenha->setFocus();
  edtSenha->selectAll();
}

bool TfrmLogin::ValidaUserSenha(int posicao, const QString& senha) const {
  if (posicao < 0 || posicao >= aryUsuarios.size())
    return false;
  return verifyPassword(aryUsuarios.at(posicao).Senha, senha);
}

int TfrmLogin::TrocaIdPorItemIndex(int codigo) const {
  int posicao = -1;
  for (int i = 0; i < aryUsuarios.size(); ++i)
    if (aryUsuarios.at(i).Codigo == codigo)
      posicao = i;
  return posicao;
}

int TfrmLogin::TrocaItemIndexPorId(int posicao) const {
  if (posicao < 0 || posicao >= aryUsuarios.size())
    return 0;
  return aryUsuarios.at(posicao).Codigo;
}

int TfrmLogin::posicaoDoNome(const QString& nome) const {
  for (int i = 0; i < aryUsuarios.size(); ++i)
    if (aryUsuarios.at(i).Nome.compare(nome, Qt::CaseInsensitive) == 0)
      return i;
  return -1;
}

void TfrmLogin::selecionaPosicao(int posicao) {
  const QSignalBlocker quiet(cmbUsuario);
  cmbUsuario->setCurrentIndex(posicao);
}

void TfrmLogin::cmbUsuarioChange() {
  // Runs on every edit of the list's text: a whole name, letter case ignored, fills the code
  // field; anything else, such as the first letters of a name, empties it.
  const int posicao = posicaoDoNome(cmbUsuario->currentText());
  if (posicao >= 0)
    edtUsuarioCodigo->setText(QString::number(aryUsuarios.at(posicao).Codigo));
  else
    edtUsuarioCodigo->clear();
}

bool TfrmLogin::cmbUsuarioKeyPress(QKeyEvent* event) {
  if (isEnter(event)) {
    edtSenha->setFocus();
    return true;
  }
  // A digit typed while the list is empty starts a code instead: it goes into the code field,
  // which takes the focus with the cursor after it, and the key itself is consumed.
  if (isDigit(event) && cmbUsuario->currentText().isEmpty()) {
    edtUsuarioCodigo->setText(event->text());
    edtUsuarioCodigo->setFocus();
    edtUsuarioCodigo->setCursorPosition(edtUsuarioCodigo->text().size());
    return true;
  }
  return false;
}

// The list's text is what the operator sees: once the list is left, the selection is the
// operator that text names (letter case ignored), or none.
void TfrmLogin::cmbUsuarioExit() {
  const QString texto = cmbUsuario->currentText();
  const int posicao = posicaoDoNome(texto);
  if (posicao >= 0) {
    selecionaPosicao(posicao);
    return;
  }
  // Unknown text with nothing selected needs no change.
  if (cmbUsuario->currentIndex() < 0)
    return;
  // Deselecting can alter the edit text, so the typed text is written back with signals blocked;
  // cmbUsuarioChange does not run and the code field keeps what it has.
  selecionaPosicao(-1);
  const QSignalBlocker quiet(cmbUsuario);
  cmbUsuario->setEditText(texto);
}

void TfrmLogin::edtUsuarioCodigoExit() {
  const QString texto = edtUsuarioCodigo->text();
  if (texto.isEmpty()) {
    selecionaPosicao(-1);
    return;
  }
  bool numero = false;
  // A code that is not a number, such as "abc", or matches no operator clears the selection, while
  // the code field keeps what was typed.
  const int codigo = texto.toInt(&numero);
  selecionaPosicao(numero ? TrocaIdPorItemIndex(codigo) : -1);
}

bool TfrmLogin::edtUsuarioCodigoKeyPress(QKeyEvent* event) {
  if (!isEnter(event))
    return false;
  edtSenha->setFocus();
  return true;
}

bool TfrmLogin::edtSenhaKeyPress(QKeyEvent* event) {
  if (!isEnter(event))
    return false;
  // Enter in the password field is the same attempt as clicking Entrar.
  entrar();
  return true;
}

void TfrmLogin::btnEntrarClick() {
  entrar();
}

void TfrmLogin::btnSairClick() {
  reject();
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == cmbUsuario)
      return cmbUsuarioKeyPress(key);
    if (watched == edtUsuarioCodigo)
      return edtUsuarioCodigoKeyPress(key);
    if (watched == edtSenha)
      return edtSenhaKeyPress(key);
  } else if (event->type() == QEvent::FocusOut) {
    // Another window taking over (a message box, the list's own drop-down) is not leaving.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (watched == cmbUsuario)
        cmbUsuarioExit();
      else if (watched == edtUsuarioCodigo)
        edtUsuarioCodigoExit();
    }
  }
  // Events not consumed above, focus changes included, continue to the base class's filter.
  return TfrmBaseDialogo::eventFilter(watched, event);
}

bool showLoginDialog(TUser& chosen) {
  TfrmLogin frmLogin;
  openModal(frmLogin);
  // Only a successful entrar sets tag 1; closing by Sair, Esc or the window button leaves it 0.
  if (frmLogin.tag() != 1)
    return false;
  chosen = frmLogin.selecionado();
  usuario = chosen;
  return true;
}

}  // namespace tavex
