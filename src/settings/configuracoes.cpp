#include "settings/configuracoes.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/cfgini.h"

namespace tavex {

TfrmConfiguracoes::TfrmConfiguracoes(Modo modo, QWidget* parent)
    : TfrmBaseDialogo(parent), modo_(modo) {
  setWindowTitle(QStringLiteral("Configurações do sistema"));
  pgcConfiguracoes = new QTabWidget(this);
  tabBanco = criaTabBanco();
  pgcConfiguracoes->addTab(tabBanco, QStringLiteral("Banco de Dados"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pgcConfiguracoes);
  resize(484, 304);

  carregaBanco();
}

QWidget* TfrmConfiguracoes::botoes(QPushButton*& salvar, QPushButton*& cancelar) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  cancelar = new QPushButton(QStringLiteral("Cancelar"));
  salvar = new QPushButton(QStringLiteral("Salvar"));
  layout->addWidget(cancelar);
  layout->addWidget(salvar);
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
  connect(salvar, &QPushButton::clicked, this, &TfrmConfiguracoes::salvarClick);
  return row;
}

QWidget* TfrmConfiguracoes::criaTabBanco() {
  auto* tab = new QWidget;
  auto* group = new QGroupBox(QStringLiteral("  Conexão  "));
  auto* grid = new QGridLayout(group);
  edtBancoHost = new QLineEdit;
  edtBancoUsuario = new QLineEdit;
  edtBancoSenha = new QLineEdit;
  edtBancoSenha->setEchoMode(QLineEdit::Password);
  edtBancoPorta = new QLineEdit(QStringLiteral("3306"));
  const struct {
    const char* label;
    QLineEdit* edit;
    const char* hint;
  } rows[] = {
      {"Host / Servidor", edtBancoHost, "Ex: servidor ou 192.168.0.10"},
      {"Usuário", edtBancoUsuario, "Ex: root"},
      {"Senha", edtBancoSenha, "Verifique com o administrador da rede"},
      {"Porta", edtBancoPorta, "Padrão 3306"},
  };
  int r = 0;
  for (const auto& row : rows) {
    grid->addWidget(new QLabel(QString::fromUtf8(row.label)), r, 0);
    grid->addWidget(row.edit, r, 1);
    auto* hint = new QLabel(QString::fromUtf8(row.hint));
    hint->setEnabled(false);
    grid->addWidget(hint, r, 2);
    ++r;
  }
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(group);
  layout->addStretch();
  layout->addWidget(botoes(btnBancoSalvar, btnBancoCancelar));
  return tab;
}

void TfrmConfiguracoes::carregaBanco() {
  const ConnectionSettings s = readConnectionSettings(cfgIniPath());
  const QString portText = readPortText(cfgIniPath());
  edtBancoHost->setText(s.host);
  edtBancoUsuario->setText(s.user);
  edtBancoSenha->setText(s.password);
  edtBancoPorta->setText(portText);
}

void TfrmConfiguracoes::salvarAlteracoes() {
  writeConnectionSettings(cfgIniPath(), edtBancoHost->text(), edtBancoUsuario->text(),
                          edtBancoSenha->text(), edtBancoPorta->text());
}

void TfrmConfiguracoes::salvarClick() {
  salvarAlteracoes();
  accept();
}

}  // namespace tavex
