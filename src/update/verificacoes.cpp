/*
 * Reads the vendor settings and starts up to two independent background jobs from them. One is an
 * update check that shows a clickable alert, which launches the updater when clicked. The other
 * reports the installed version. Each job starts only when the settings configure it.
 */
#include "update/verificacoes.h"

#include <QWidget>

#include "common/vendorsettings.h"
#include "update/alertupdate.h"
#include "update/tavexupdate.h"
#include "update/writeversion.h"

namespace tavex {

TAlertUpdate* iniciaVerificacoes(QWidget* janela, const QString& pastaPrograma,
                                 const QSqlDatabase& con) {
  // When the settings are missing or unreadable, nothing is started and null is returned.
  const std::optional<VendorSettings> fornecedor = readVendorSettings(vendorIniPath());
  if (!fornecedor)
    return nullptr;
  TAlertUpdate* alerta = nullptr;
  if (fornecedor->updatesConfigured()) {
    alerta = new TAlertUpdate(janela);
    // The lambda copies the folder and the settings because a click can come long after this
    // function has returned.
    QObject::connect(alerta, &TAlertUpdate::messageClicked, janela, [pastaPrograma, fornecedor] {
      iniciaAtualizador(pastaPrograma, *fornecedor);
    });
    auto* verificacao = new TTavexUpdate(fornecedor->ftpHost, fornecedor->ftpPort,
                                         fornecedor->ftpUser, fornecedor->ftpPassword,
                                         kArquivoAtualizador, pastaPrograma, true, *fornecedor);
    verificacao->setAlerta(alerta, [alerta] { alerta->mostra(); });
    verificacao->start();
  }
  if (fornecedor->reportConfigured()) {
    const BancoLocal local{con.hostName(), con.port(), con.userName(), con.password(),
                           con.databaseName()};
    (new TWriteVersion(pastaPrograma, *fornecedor, local))->start();
  }
  return alerta;
}

}  // namespace tavex
