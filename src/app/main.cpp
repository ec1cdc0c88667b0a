#include <memory>
#include <optional>

#include "app/frmprincipal.h"
#include "backup/execucaobackup.h"
#include "backup/linhacomando.h"
#include "backup/restauracao.h"
#include "common/programfolder.h"
#include "common/programversion.h"
#include "common/versionnote.h"
#include "core/application.h"
#include "core/dados.h"
#include "core/dialogs.h"
#include "settings/configuracoes.h"

TAVEX_VERSION_NOTE(TAVEX_STR_VERSAO);

int main(int argc, char** argv) {
  using namespace tavex;
  // The server's command line runs without windows: dispatched before any widget exists.
  if (const std::optional<int> codigo = executaLinhaDeComando(argc, argv))
    return *codigo;
  TavexApplication app(argc, argv);
  // What a killed backup left (plain dumps, option files, partial archives) goes first.
  removeSobrasDoBackup(programFolder());
  TavexApplication::applyStyle();

  TdmDados data([] {
    TfrmConfiguracoes setup(TfrmConfiguracoes::Modo::ConfiguracaoConexao);
    return openModal(setup) == QDialog::Accepted;
  });
  if (!data.DataModuleCreate())
    return 0;
  try {
    // What a restore killed half-way left: staging databases, unpacked dumps, option files.
    limpaRestosDeRestauracao(data.con, programFolder());
  } catch (const std::exception& e) {
    qWarning("%s", qPrintable(errorMessage(e)));  // tried again at the next start
  }

  std::unique_ptr<TfrmPrincipal> frmPrincipal;
  try {
    frmPrincipal = std::make_unique<TfrmPrincipal>();
  } catch (const std::exception& e) {
    // Nothing may be shown without a logged-in operator.
    showError(e);
    return 1;
  }
  if (!frmPrincipal->logado())
    return 0;
  frmPrincipal->show();
  return app.exec();
}
