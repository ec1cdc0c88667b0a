#pragma once

#include "core/formbase.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace tavex {

// The installation's settings. In connection-setup mode (start-up could not connect) only the
// database tab is shown and only cfg.ini is written.
class TfrmConfiguracoes : public TfrmBaseDialogo {
  Q_OBJECT
 public:
  enum class Modo { Normal, ConfiguracaoConexao };

  explicit TfrmConfiguracoes(Modo modo = Modo::Normal, QWidget* parent = nullptr);

  Modo modo() const { return modo_; }

  // Writes every tab at once.
  void salvarAlteracoes();

  QTabWidget* pgcConfiguracoes = nullptr;
  QWidget* tabBanco = nullptr;
  QLineEdit* edtBancoHost = nullptr;
  QLineEdit* edtBancoUsuario = nullptr;
  QLineEdit* edtBancoSenha = nullptr;
  QLineEdit* edtBancoPorta = nullptr;
  QPushButton* btnBancoSalvar = nullptr;
  QPushButton* btnBancoCancelar = nullptr;

 private:
  QWidget* criaTabBanco();
  QWidget* botoes(QPushButton*& salvar, QPushButton*& cancelar);
  void carregaBanco();
  void salvarClick();

  Modo modo_;
};

}  // namespace tavex
