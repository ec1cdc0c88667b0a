/*
 * Holds the organisation's name, CNPJ and phone and the three audio folders in process globals,
 * which carregaDadosCliente fills from the organisation row. It also asks the server for the next
 * auto-increment id of a table.
 */
#include "core/cliente.h"

#include <QDir>
#include <QVariant>

#include "core/database.h"
#include "core/proprietario.h"

namespace tavex {

TCliente cliente;
QString FPastaSom;
QString FPastaOuvir;
QString FPastaExportar;

QString withTrailingSeparator(const QString& folder) {
  // A folder not set stays unset: "/" would put recordings at the root of the file system.
  if (folder.trimmed().isEmpty())
    return QString();
  // Only the platform separator is checked, and a folder that is not blank is not trimmed.
  const QChar separator = QDir::separator();
  return folder.endsWith(separator) ? folder : folder + separator;
}

void carregaDadosCliente(const QSqlDatabase& db) {
  carregaDadosCliente(Proprietario::carrega(db));
}

void carregaDadosCliente(const Proprietario& p) {
  cliente.nome = p.nome;
  cliente.cnpj = p.cnpj;
  cliente.fone = p.fone;
  FPastaSom = p.pastaSom();
  FPastaOuvir = p.pastaOuvir();
  FPastaExportar = p.pastaExportar();
}

qint64 getProximoID(const QString& table, QSqlQuery* query) {
  if (!query)
    return -1;
  prepareOrThrow(*query,
                 QStringLiteral("select auto_increment from information_schema.tables "
                                "where table_name = :tabela and table_schema = database()"));
  query->bindValue(QStringLiteral(":tabela"), table);
  execOrThrow(*query);
  // No row (a table the current database does not have) gives 0.
  const qint64 next = query->next() ? query->value(0).toLongLong() : 0;
  // Lets the caller reuse the query.
  query->finish();
  return next;
}

}  // namespace tavex
