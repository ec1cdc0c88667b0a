#include "core/dados.h"

#include <QSqlError>

#include "common/cfgini.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"

namespace tavex {

TdmDados* dmDados = nullptr;

QString connectOptions() {
  // A dead server must not freeze start-up for minutes. An update counts the rows it matched,
  // not only those it changed: the data layer tells a record another station deleted or
  // changed meanwhile from one saved with the values it already had.
  return QStringLiteral(
      "MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=600;"
      "MYSQL_OPT_WRITE_TIMEOUT=600;CLIENT_FOUND_ROWS=1");
}

TdmDados::TdmDados(ConnectionSetup setup) : setup_(std::move(setup)) {
  con = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("con"));
  dmDados = this;
}

TdmDados::~TdmDados() {
  con.close();
  con = QSqlDatabase();
  QSqlDatabase::removeDatabase(QStringLiteral("con"));
  if (dmDados == this)
    dmDados = nullptr;
}

bool TdmDados::conectar(const ConnectionSettings& settings) {
  con.close();
  con.setHostName(settings.host);
  con.setUserName(settings.user);
  con.setPassword(settings.password);
  con.setPort(settings.port);
  con.setDatabaseName(databaseName());
  con.setConnectOptions(connectOptions());
  return con.open();
}

bool TdmDados::configuraConexao() {
  for (;;) {
    if (conectar(readConnectionSettings(cfgIniPath())))
      return true;
    const QString reason = DatabaseError(con.lastError(), con).message();
    const bool configure =
        dialogs().ask(QStringLiteral("Não foi possível estabelecer uma conexão com o servidor.\n") +
                      reason + QStringLiteral("\n\nDeseja configurar a conexão?"));
    if (!configure || !setup_)
      return false;
    bool saved = false;
    try {
      saved = setup_();
    } catch (const std::exception& e) {
      showError(e);
    }
    if (!saved)
      return false;
  }
}

}  // namespace tavex
