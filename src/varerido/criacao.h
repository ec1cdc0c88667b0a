#pragma once

#include <QString>

namespace tavex {

// Where the new database goes and who creates it.
struct ServidorCriacao {
  QString host = QStringLiteral("localhost");
  int port = 3306;
  QString user = QStringLiteral("root");
  QString password;
};

// The organisation the installation belongs to, for its row of `proprietario`; both optional.
struct OrganizacaoCriacao {
  QString nome;
  QString cnpj;  // as typed; stored as 00.000.000/0000-00
};

// Connects to the server and runs the base script with the first administrator's password in
// its stored form, then fills the organisation's name and tax id. Throws DatabaseError with the
// server's text when the connection or a statement fails; a database this run created is then
// dropped again, and one that existed before is left untouched. The connection is gone when it
// returns, however it returns.
void criaBancoDeDados(const ServidorCriacao& servidor, const QString& senhaAdministrador,
                      const OrganizacaoCriacao& organizacao = {});

// How the operator gave the server, account and password, to name them in advice: the window's
// fields or the command line's options.
struct CamposCriacao {
  QString servidor;
  QString porta;
  QString usuario;
  QString senha;
};
inline const CamposCriacao kCamposJanela{QStringLiteral("\"Host\""), QStringLiteral("\"Porta\""),
                                         QStringLiteral("\"User\""), QStringLiteral("\"Pass\"")};
inline const CamposCriacao kCamposLinhaDeComando{QStringLiteral("--host"), QStringLiteral("--port"),
                                                 QStringLiteral("--user"),
                                                 QStringLiteral("TAVEX_DB_PASSWORD")};

// What to do about a failed creation, by the server's or client's error code; empty when there
// is nothing better to say than the reason itself.
QString orientacaoCriacao(int codigo, const CamposCriacao& campos);
// The operator's text for a failed creation: the reason in Portuguese, then what to do.
QString mensagemFalhaCriacao(const std::exception& e, const CamposCriacao& campos);

// The database account of a station: the rights the main program uses at a recording station
// or a listening terminal (rows, the schema's upgrade steps, the dump of its exit backup) on the
// system's database alone, never the server's administration.
struct ContaEstacao {
  QString usuario;
  QString origem = QStringLiteral("%");  // the stations' host or network, as MariaDB writes it
  QString senha;
};

// Why the account cannot be created as given, or empty when it can.
QString problemaContaEstacao(const ContaEstacao& conta);

// Creates the account, or gives an existing one this password and these rights. The password
// reaches the server only as a bound value, never inside a statement's text. Throws DatabaseError.
void criaContaEstacao(const ServidorCriacao& servidor, const ContaEstacao& conta);

// The rights a station's account gets on the database.
inline const QString kDireitosEstacao = QStringLiteral(
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX, SHOW VIEW, TRIGGER, LOCK TABLES");

// Why the organisation's name or tax id cannot be stored, or empty when they can. A tax id must
// have 14 digits with valid check digits (dots, slash and dash are optional).
QString problemaOrganizacao(const OrganizacaoCriacao& organizacao);
// The tax id written as 00.000.000/0000-00 (its digits only are read); empty stays empty.
QString cnpjFormatado(const QString& cnpj);

// Why an administrator password cannot be used, or empty when it can.
QString problemaSenhaAdministrador(const QString& senha, const QString& confirmacao);

}  // namespace tavex
