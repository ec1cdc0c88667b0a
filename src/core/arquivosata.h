#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/caminhoseguro.h"

namespace tavex {

class Dataset;
class GravacoesEmAndamento;

// How a record's audio file is named: the record's key and the file's extension.
QString nomeArquivoGravacao(qint64 ataId);  // 57 -> "57.mp3"
// The extension as the operator's file has it, letter case included: "57.Mp3".
QString nomeArquivoImportado(qint64 ataId, const QString& origem);
// Up to three characters after the dot, upper case: "57.Mp3" -> "MP3".
QString formatoArquivo(const QString& nome);

// The audio columns of `ata` for one filed file.
struct ColunasAudio {
  QString nomeArquivo;
  qint64 tamanho = 0;
  QString qualidade;
  QString formato;
  int tempo = 0;
  QString md5;
  QDate dataMd5;
  int importado = 0;
};

enum class ResultadoArquivo {
  Feito,
  NomeInvalido,   // the record's file name is not a bare name in the folder
  NaoEncontrado,  // no such file
  FalhaDisco,     // a copy, a removal or a read failed
  Interrompido,   // the operator stopped it
  EmGravacao,     // the file is still being written (a recording under way elsewhere)
  MesmoArquivo,   // an export onto the recording itself
};

struct Resultado {
  ResultadoArquivo codigo = ResultadoArquivo::Feito;
  QString mensagem;  // Portuguese, for the operator; empty when done
  bool feito() const { return codigo == ResultadoArquivo::Feito; }
};

struct Arquivamento : Resultado {
  ColunasAudio colunas;
};

// Marks of a recording filed as segments. Done with a message: some marks could not be filed.
struct ArquivamentoMarcas : Resultado {
  int arquivadas = 0;    // marks the record holds as segments now
  bool mantido = false;  // the marks file stays beside the recording
};

// The rules of a record's file in the recording folder: filing a recording or an import,
// replacing and deleting, exporting a copy, recovering a recording the record does not name.
// Every name read from a record reaches the disk only through caminhoNaPasta.
class ArquivosAta {
 public:
  // Whole seconds of a file, or nothing when it cannot be read (the probe tells why itself).
  using SondaDuracao = std::function<std::optional<int>(const QString& caminho)>;
  // Bytes done and total; false stops the work.
  using Progresso = std::function<bool(qint64 feito, qint64 total)>;

  // A file untouched this long is no longer being written (the recorder syncs every second).
  static constexpr int kSegundosSemEscrita = 60;

  ArquivosAta(QString pastaSom, SondaDuracao duracao);

  const QString& pastaSom() const { return pastaSom_; }
  CaminhoArquivo caminho(const QString& nomeArquivo) const;

  // The columns for a file already in the folder: size, duration, digest, today's date.
  Arquivamento mede(const QString& nomeArquivo, bool importado, const QString& qualidade,
                    const Progresso& digest = {}) const;

  // Imports `origem` into the current record of `atas`, in an order that never lets the record
  // and the folder disagree: the copy is written beside the final name under a hidden temporary
  // name, synced and measured; the record is posted with its columns; only then the copy takes
  // the record's name, and last the earlier file of another name goes. A post the server
  // refuses (the record changed or deleted at another station, the connection lost) throws,
  // with the record back as stored, the earlier file in place and the copy gone.
  Arquivamento importa(Dataset& atas, const QString& origem, const Progresso& copia = {},
                       const Progresso& digest = {}) const;

  // Removes the file the record named before, unless it is the new file under another name (a
  // case-insensitive folder: "57.MP3" and "57.mp3" are one file there).
  Resultado removeAnterior(const QString& anterior, const QString& novo) const;

  // Deletes the record's file; one that is already gone counts as deleted.
  Resultado apaga(const QString& nomeArquivo) const;
  // Deletes the current record's file: the cleared columns are posted first, and the file goes
  // only once the record no longer names it. A refused post throws with the record back as
  // stored and the file untouched.
  Resultado apagaDaAta(Dataset& atas) const;

  // Copies the record's file to `destino`, making its folder; never onto the file itself, and
  // never leaving a partial file under the chosen name.
  Resultado exporta(const QString& nomeArquivo, const QString& destino,
                    const Progresso& progresso = {}) const;

  // A recording in the folder under the record's recording name that the record does not name
  // (one cut short by a crash, or left by a meeting whose record a restore dropped), when
  // nobody is writing it: neither a station stamping it in `emAndamento` nor a recent write.
  struct Avulsa {
    QString nome;
    qint64 tamanho = 0;
    QDateTime modificado;  // when it was last written
  };
  std::optional<Avulsa> gravacaoAvulsa(qint64 ataId,
                                       const GravacoesEmAndamento* emAndamento = nullptr) const;
  // Whether the file was written within the last kSegundosSemEscrita seconds. Only a hint, for
  // offers: the stations' clocks decide nothing destructive.
  bool sendoGravado(const QString& nomeArquivo) const;

  // Files the marks kept beside the recording `nomeArquivo` (a recording that is `duracao` whole
  // seconds long) as segments of record `ataId`, after those it has, with a "Completo" for the
  // whole recording first when it has none. A mark already there as a segment is not stored
  // again, so filing twice (a retry, a recovery) adds nothing. The marks file goes once its
  // segments are stored, unless some mark could not be filed: the message names those and the
  // file stays. Throws DatabaseError.
  ArquivamentoMarcas arquivaMarcas(const QSqlDatabase& db, qint64 ataId, const QString& nomeArquivo,
                                   int duracao) const;
  // How many marks of the marks file beside `nomeArquivo` are not segments of the record yet
  // (those arquivaMarcas would store now); 0 without a marks file. Throws DatabaseError.
  int marcasPendentes(const QSqlDatabase& db, qint64 ataId, const QString& nomeArquivo,
                      int duracao) const;

  // Puts the columns into the record and posts it; a refusal throws and leaves it in edit.
  static void grava(Dataset& atas, const ColunasAudio& colunas);
  // The audio columns the current record holds.
  static ColunasAudio colunasDe(const Dataset& atas);
  // The columns of a record whose file was deleted (digest, its date and the import mark stay).
  static void limpa(Dataset& atas);
  // Deletes the record's segments. Throws DatabaseError.
  static void apagaTrechos(const QSqlDatabase& db, qint64 ataId);

 private:
  // The columns for the file at `arquivo`, filed under the name `nomeArquivo`.
  Arquivamento medeArquivo(const QString& arquivo, const QString& nomeArquivo, bool importado,
                           const QString& qualidade, const Progresso& digest) const;

  QString pastaSom_;
  SondaDuracao duracao_;
};

// Recordings under way, as the recording stations stamp them with the database server's clock
// (table `gravacao_em_andamento`). A file's own time says nothing across stations: their clocks
// differ, and a file this program imported a moment ago looks as fresh as a live one.
class GravacoesEmAndamento {
 public:
  // A recording stamps its row this often, and a row not stamped for kSegundosSemCarimbo (by
  // the server's clock) is a recording that ended or whose station died.
  static constexpr int kSegundosEntreCarimbos = 5;
  static constexpr int kSegundosSemCarimbo = 20;

  explicit GravacoesEmAndamento(QSqlDatabase db);

  // The station recording into record `ataId`'s recording now (not this process), or nothing.
  // Throws DatabaseError.
  std::optional<QString> estacao(qint64 ataId) const;
  // Why `nomes` may not be replaced or deleted now: the first that a station is recording into;
  // empty when none is. Only a recording's name ("57.mp3") can be being recorded. Throws
  // DatabaseError.
  QString gravandoEmOutraEstacao(const QStringList& nomes) const;

  // How this process names itself in the table: the machine's name and the process.
  static QString estaEstacao();

 private:
  QSqlDatabase db_;
};

// The record whose recording `nome` is ("57.mp3" -> 57), or nothing for any other name.
std::optional<qint64> ataDaGravacao(const QString& nome);

// The recording side: from construction to destruction a row for record `ataId` in
// `gravacao_em_andamento` is stamped with the server's NOW() every kSegundosEntreCarimbos, from
// a thread with a connection of its own (cloned from the connection named `modelo`), so neither
// a slow server nor a busy window delays the stamps. A failed stamp is tried again at the next
// tick. Destruction removes the row; a station that dies leaves it to grow old.
class CarimboGravacao {
 public:
  CarimboGravacao(const QString& modelo, qint64 ataId);
  ~CarimboGravacao();
  CarimboGravacao(const CarimboGravacao&) = delete;
  CarimboGravacao& operator=(const CarimboGravacao&) = delete;

  // Waits until the row was stamped once; false when that did not happen within `ms`.
  bool esperaCarimbo(int ms) const;

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
};

// Whether two paths name one file on disk (the same device and inode); false when either is
// missing.
bool mesmoArquivo(const QString& a, const QString& b);

}  // namespace tavex
