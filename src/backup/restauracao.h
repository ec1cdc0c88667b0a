#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <functional>

namespace tavex {

namespace textos_restauracao {
inline const QString kSucesso = QStringLiteral("O banco de dados foi restaurado com sucesso!");
inline const QString kErro =
    QStringLiteral("Ocorreu um erro enquanto restaurávamos o banco de dados: ");
inline const QString kClienteAusente = QStringLiteral(
    "Não foi possível restaurar a cópia dos dados. O aplicativo necessário para inserir os dados "
    "do banco de dados não pôde ser encontrado. A reinstalação do sistema pode resolver o "
    "problema.");
inline const QString kErroDados = QStringLiteral("Erro ao processar os dados. ");
}  // namespace textos_restauracao

// The database a dump recreates, from its first 30 lines: the text between the first two
// backquotes from "CREATE DATABASE" on (within 200 characters), in lower case; `atual` when the
// dump names none.
QString bancoDoDump(const QByteArray& primeirasLinhas, const QString& atual);
// The first 30 lines of the dump file joined without their line breaks. Throws Error.
QByteArray primeirasLinhasDump(const QString& arquivo);

// Schemas of the server itself, which no backup may drop and recreate.
bool bancoDoSistema(const QString& nome);

struct ResultadoRestauracao {
  enum class Fim {
    SemDump,     // the archive holds no dump: nothing happened
    Restaurado,  // the dump was loaded and the database checked
    Aviso,       // stopped or rolled back: `mensagem` tells the operator why
  };
  Fim fim = Fim::SemDump;
  QString mensagem;
  QString banco;          // the database the shared connection is on afterwards
  QString copiaAnterior;  // archive of the database as it was before, when one was taken
  double segundosCopiaAnterior = 0;
  double segundosCarga = 0;
};

// Restores the database from the last dump of a backup archive. The shared connection is closed
// while the database is replaced and opened again afterwards, on the restored database (or, when
// the load failed, on the one it was on). Before the target database is dropped, a safety dump
// of it goes into the program folder's backup/ as "<time>-antes-da-restauracao.zip"; when the
// load fails, the database is put back from it.
class Restauracao {
 public:
  Restauracao(QSqlDatabase& con, QString pastaPrograma, QString senha);

  // Called on the calling thread while the client programs run: a text and bytes done/total
  // (total 0 when unknown).
  std::function<void(const QString& etapa, qint64 feito, qint64 total)> progresso;

  // Errors not covered by a message of their own are raised (the caller shows them with
  // kErro).
  ResultadoRestauracao executa(const QString& arquivoZip, const QDateTime& agora);

 private:
  QSqlDatabase& con_;
  QString pastaPrograma_;
  QString senha_;
};

}  // namespace tavex
