#include "core/cliente.h"

#include <QDir>
#include <QVariant>

#include "core/database.h"

namespace tavex {

TCliente cliente;
QString FPastaSom;
QString FPastaOuvir;
QString FPastaExportar;

QString withTrailingSeparator(const QString& folder) {
  // A folder not set stays unset: "/" would put recordings at the root of the file system.
  if (folder.trimmed().isEmpty())
    return QString();
  const QChar separator = QDir::separator();
  return folder.endsWith(separator) ? folder : folder + separator;
}

void carregaDadosCliente(QSqlQuery& query) {
  execOrThrow(query, QStringLiteral("select a.nome, a.cnpj, a.pasta, a.pasta_estacao, "
                                    "a.pasta_exportacao, a.fone from proprietario a"));
  const bool found = query.next();
  auto column = [&](int i) { return found ? textOrEmpty(query.value(i)) : QString(); };
  cliente.nome = column(0);
  cliente.cnpj = column(1);
  FPastaSom = withTrailingSeparator(column(2));
  FPastaOuvir = withTrailingSeparator(column(3));
  FPastaExportar = withTrailingSeparator(column(4));
  cliente.fone = column(5);
  query.finish();
}

qint64 getProximoID(const QString& table, QSqlQuery* query) {
  if (!query)
    return -1;
  prepareOrThrow(*query,
                 QStringLiteral("select auto_increment from information_schema.tables "
                                "where table_name = :tabela and table_schema = database()"));
  query->bindValue(QStringLiteral(":tabela"), table);
  execOrThrow(*query);
  const qint64 next = query->next() ? query->value(0).toLongLong() : 0;
  query->finish();
  return next;
}

}  // namespace tavex
