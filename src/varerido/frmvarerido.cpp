/*
 * Builds the creation tool's single form and turns its button into one call of criaBancoDeDados.
 * The constructor lays out the connection fields, the first administrator's password twice and the
 * optional organization, then wires the button to criarClick. keyPressEvent keeps Enter away from
 * QDialog, so creation starts only from an explicit press on the focused button. criarClick
 * validates the inputs in a fixed order, shows the first problem and stops; on success it closes
 * the dialog and ends the application.
 */
#include "varerido/frmvarerido.h"

#include <QApplication>
#include <QFormLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/dialogs.h"
#include "varerido/criacao.h"

namespace tavex {

TfrmVareRido::TfrmVareRido(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tavex Sound - Vare Rido"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  edtHost = new QLineEdit(QStringLiteral("localhost"));
  edtPorta = new QLineEdit(QStringLiteral("3306"));
  // The validator still lets an empty or partial value stay in the field, so criarClick checks the
  // port again.
  edtPorta->setValidator(new QIntValidator(1, 65535, edtPorta));
  edtUser = new QLineEdit(QStringLiteral("root"));
  edtPass = new QLineEdit;
  campoDeSenha(edtPass);
  edtSenhaAdmin = new QLineEdit;
  campoDeSenha(edtSenhaAdmin);
  edtConfirmaSenhaAdmin = new QLineEdit;
  campoDeSenha(edtConfirmaSenhaAdmin);
  edtNomeOrganizacao = new QLineEdit;
  edtNomeOrganizacao->setMaxLength(150);
  edtNomeOrganizacao->setPlaceholderText(QStringLiteral("opcional"));
  edtCnpj = new QLineEdit;
  edtCnpj->setMaxLength(20);
  edtCnpj->setPlaceholderText(QStringLiteral("opcional"));
  edtCnpj->setToolTip(QStringLiteral("CNPJ da organização, como 00.000.000/0000-00"));
  // Room for a name and a whole tax id.
  edtNomeOrganizacao->setMinimumWidth(
      edtNomeOrganizacao->fontMetrics().horizontalAdvance(QStringLiteral("00.000.000/0000-00")) *
      3 / 2);
  btnCriar = new QPushButton(QStringLiteral("Criar Banco de Dados"));
  // Not the dialog's default button: Enter in a field must not create the database.
  btnCriar->setAutoDefault(false);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Host"), edtHost);
  form->addRow(QStringLiteral("Porta"), edtPorta);
  form->addRow(QStringLiteral("User"), edtUser);
  form->addRow(QStringLiteral("Pass"), edtPass);
  form->addRow(QStringLiteral("Senha do administrador"), edtSenhaAdmin);
  form->addRow(QStringLiteral("Confirme a senha"), edtConfirmaSenhaAdmin);
  form->addRow(QStringLiteral("Organização"), edtNomeOrganizacao);
  form->addRow(QStringLiteral("CNPJ"), edtCnpj);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(btnCriar);
  // Taken after every row is added, so the fixed size fits all the fields and the button.
  setFixedSize(sizeHint());

  connect(btnCriar, &QPushButton::clicked, this, [this] { criarClick(); });
}

void TfrmVareRido::keyPressEvent(QKeyEvent* event) {
  // Return and Enter never reach QDialog::keyPressEvent, which would otherwise act on a default
  // button or accept the dialog; with a modifier held, the key is swallowed without a click.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (focusWidget() == btnCriar && event->modifiers() == Qt::NoModifier)
      btnCriar->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TfrmVareRido::criarClick() {
  const QString problema =
      problemaSenhaAdministrador(edtSenhaAdmin->text(), edtConfirmaSenhaAdmin->text());
  if (!problema.isEmpty()) {
    dialogs().warn(problema);
    return false;
  }
  const OrganizacaoCriacao organizacao{edtNomeOrganizacao->text(), edtCnpj->text()};
  const QString problemaOrg = problemaOrganizacao(organizacao);
  if (!problemaOrg.isEmpty()) {
    dialogs().warn(problemaOrg);
    (organizacao.cnpj.trimmed().isEmpty() ? edtNomeOrganizacao : edtCnpj)->setFocus();
    return false;
  }
  bool portOk = false;
  const int port = edtPorta->text().toInt(&portOk);
  if (!portOk || port <= 0 || port > 65535) {
    dialogs().warn(QStringLiteral("Informe uma porta entre 1 e 65535."));
    return false;
  }
  // The wait cursor is restored on both the failure and the success path, before any message box
  // is shown.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    criaBancoDeDados({edtHost->text(), port, edtUser->text(), edtPass->text()},
                     edtSenhaAdmin->text(), organizacao);
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    dialogs().error(mensagemFalhaCriacao(e, kCamposJanela));
    return false;
  }
  QApplication::restoreOverrideCursor();
  dialogs().inform(QStringLiteral("Base de Dados criada com sucesso!"));
  accept();
  // The dialog is the program's only window, so success ends the application as well as closing
  // the dialog.
  QCoreApplication::quit();
  return true;
}

}  // namespace tavex
