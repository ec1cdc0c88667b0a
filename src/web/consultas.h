#pragma once

#include <QDate>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "common/cfgini.h"
#include "common/error.h"

namespace tavex::web {

// Everything the site reads. Every statement is bound; every one reads public records only
// (PUBLICA = 'S'): a record that is not public does not exist for the site.

struct AtaPublica {
  qint64 id = 0;
  QString numero;
  QDate data;
  QString classificacao;
  QString observacao;
  double tempo = 0;     // seconds
  QString nomeArquivo;  // in the listening folder; empty when the record has no recording
};

struct TrechoPublico {
  QString descricao;
  double inicio = 0;
  double fim = 0;
};

// The search form's criteria, already checked (see pedido.h).
struct Filtro {
  QDate de;
  QDate ate;
  QString numero;
  QString classificacao;
  QStringList palavras;  // each must occur in the observations, accents and case aside
  bool vazio() const {
    return !de.isValid() && !ate.isValid() && numero.isEmpty() && classificacao.isEmpty() &&
           palavras.isEmpty();
  }
};

struct Resultado {
  std::vector<AtaPublica> atas;
  qint64 total = 0;
  int pagina = 1;  // after clamping
  int paginas = 1;
};

struct Organizacao {
  QString nome;
  QString pastaOuvir;  // with a trailing separator; the bare separator when not set
};

// The server fails or cannot be reached; the visitor gets a page without details.
TAVEX_ERROR_CLASS(ErroBanco, Error);

// A worker thread's own connection: opened when first needed, read-only for the session, every
// statement under a time limit; a connection the server dropped is opened again on the next
// request.
class ConexaoWeb {
 public:
  ConexaoWeb(const ConnectionSettings& servidor, const QString& banco, const QString& nome);
  ~ConexaoWeb();
  ConexaoWeb(const ConexaoWeb&) = delete;
  ConexaoWeb& operator=(const ConexaoWeb&) = delete;

  // The open connection; throws ErroBanco when it cannot be opened.
  QSqlDatabase db();
  // After a statement failed: a lost connection is closed, to be opened again next time.
  void falhou();
  // A statement prepared once for this connection and kept (the hot ones: each prepare is a
  // round trip to the server). Throws ErroBanco or DatabaseError.
  QSqlQuery& preparada(const QString& sql);

  static constexpr int kLimiteSegundos = 10;

 private:
  ConnectionSettings servidor_;
  QString banco_;
  QString nome_;
  QHash<QString, QSqlQuery> preparadas_;
};

Organizacao organizacao(ConexaoWeb& conexao);

// What the audio of a public record needs, in one statement: its file and the listening folder.
struct ArquivoPublico {
  qint64 id = 0;
  QString nomeArquivo;
  Organizacao organizacao;
};
std::optional<ArquivoPublico> arquivoPublico(ConexaoWeb& conexao, qint64 id);
// Whether the record is public now (a download in progress asks it every second).
bool ehPublica(ConexaoWeb& conexao, qint64 id);
std::optional<AtaPublica> ataPublica(ConexaoWeb& conexao, qint64 id);
std::vector<TrechoPublico> trechos(ConexaoWeb& conexao, qint64 ataId);
// Newest first: by date, number and key, as the desktop search orders (reversed). `apos` is the
// key of the last record of the page before, when the visitor came by "Próxima": the page then
// starts right after it through the index; otherwise the page number counts from the start.
Resultado pesquisa(ConexaoWeb& conexao, const Filtro& filtro, int pagina,
                   std::optional<qint64> apos, int porPagina);
std::vector<AtaPublica> ultimas(ConexaoWeb& conexao, int quantas);
// The records of `chaves` that are public now, in the order of `chaves`.
std::vector<AtaPublica> atasPorChave(ConexaoWeb& conexao, const std::vector<qint64>& chaves);
qint64 contaPublicas(ConexaoWeb& conexao);
// Public records in key order, `parte` counted from 1.
std::vector<std::pair<qint64, QDate>> publicasPorChave(ConexaoWeb& conexao, int parte,
                                                       int porParte);
// Whether the connection's account may change anything in the database (it needs SELECT only).
bool contaPodeEscrever(QSqlDatabase db, const QString& banco);

// Text the latin1 columns can hold: a criterion with anything else finds nothing.
bool cabeNasColunas(const QString& texto);
bool filtroCabe(const Filtro& filtro);

}  // namespace tavex::web
