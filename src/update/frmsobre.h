#pragma once

#include <optional>

#include "common/vendorsettings.h"
#include "core/formbase.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavex {

// The About window: version, date and maker of this build, the start of the updater and the
// maker's site.
class TfrmSobre : public TfrmBaseDialogo {
  Q_OBJECT
 public:
  // `fornecedor` empty: no updates and no site configured on this installation.
  TfrmSobre(const std::optional<VendorSettings>& fornecedor, const QString& pastaPrograma,
            QWidget* parent = nullptr);

  // The text before the version and date are put in.
  static QString modelo(const std::optional<VendorSettings>& fornecedor);
  // "Há uma versão nova (x.y.z), mas a assinatura não confere; avise o fornecedor."
  static QString avisoSemAssinatura(const QString& versao);

  void btnAtualizarClick();
  void btnSiteClick();

  QPlainTextEdit* mmoDetalhes = nullptr;
  // A published version whose signature did not check out at this start; hidden otherwise.
  QLabel* lblAviso = nullptr;
  QPushButton* btnAtualizar = nullptr;
  QPushButton* btnSite = nullptr;
  QPushButton* btnFechar = nullptr;

  // How the address is opened; the desktop's browser unless a test replaces it.
  static std::function<bool(const QString&)>& abridorWeb();

 private:
  std::optional<VendorSettings> fornecedor_;
  QString pasta_;
};

// Opens the address (made a web address first) with the desktop's default browser.
bool openWebSite(const QString& endereco);

}  // namespace tavex
