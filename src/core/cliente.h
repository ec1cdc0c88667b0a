#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace tavex {

// The organisation as loaded at start-up.
struct TCliente {
  QString nome;
  QString cnpj;
  QString fone;
};

// Process-wide, set on the main thread by carregaDadosCliente.
extern TCliente cliente;
extern QString FPastaSom;       // recording folder, with a trailing separator
extern QString FPastaOuvir;     // listening folder, with a trailing separator
extern QString FPastaExportar;  // export folder, with a trailing separator

// Appends the path separator unless the folder already ends with one.
QString withTrailingSeparator(const QString& folder);

struct Proprietario;

// Loads `cliente` and the three folders from the organisation row.
void carregaDadosCliente(const QSqlDatabase& db);
// Makes an organisation row already read current.
void carregaDadosCliente(const Proprietario& proprietario);

// The id the server would give the next row inserted into `table`; -1 without a query.
qint64 getProximoID(const QString& table, QSqlQuery* query);

}  // namespace tavex
