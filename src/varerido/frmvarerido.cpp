#include "varerido/frmvarerido.h"

#include <QApplication>
#include <QFormLayout>
#include <QIntValidator>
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
  edtPorta->setValidator(new QIntValidator(1, 65535, edtPorta));
  edtUser = new QLineEdit(QStringLiteral("root"));
  edtPass = new QLineEdit;
  edtPass->setEchoMode(QLineEdit::Password);
  edtSenhaAdmin = new QLineEdit;
  edtSenhaAdmin->setEchoMode(QLineEdit::Password);
  edtConfirmaSenhaAdmin = new QLineEdit;
  edtConfirmaSenhaAdmin->setEchoMode(QLineEdit::Password);
  btnCriar = new QPushButton(QStringLiteral("Criar Banco de Dados"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Host"), edtHost);
  form->addRow(QStringLiteral("Porta"), edtPorta);
  form->addRow(QStringLiteral("User"), edtUser);
  form->addRow(QStringLiteral("Pass"), edtPass);
  form->addRow(QStringLiteral("Senha do administrador"), edtSenhaAdmin);
  form->addRow(QStringLiteral("Confirme a senha"), edtConfirmaSenhaAdmin);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(btnCriar);
  setFixedSize(sizeHint());

  connect(btnCriar, &QPushButton::clicked, this, [this] { criarClick(); });
}

bool TfrmVareRido::criarClick() {
  const QString problema =
      problemaSenhaAdministrador(edtSenhaAdmin->text(), edtConfirmaSenhaAdmin->text());
  if (!problema.isEmpty()) {
    dialogs().warn(problema);
    return false;
  }
  bool portOk = false;
  const int port = edtPorta->text().toInt(&portOk);
  if (!portOk || port <= 0 || port > 65535) {
    dialogs().warn(QStringLiteral("Informe uma porta entre 1 e 65535."));
    return false;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    criaBancoDeDados({edtHost->text(), port, edtUser->text(), edtPass->text()},
                     edtSenhaAdmin->text());
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    showError(e);
    return false;
  }
  QApplication::restoreOverrideCursor();
  dialogs().inform(QStringLiteral("Base de Dados criada com sucesso!"));
  accept();
  QCoreApplication::quit();
  return true;
}

}  // namespace tavex
