#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/caminhoseguro.h"

class QSqlDatabase;

namespace tavex {

class Dataset;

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

  // Copies `origem` into the folder as the record's import (through a temporary file that is
  // synced and renamed) and measures the copy.
  Arquivamento importa(qint64 ataId, const QString& origem, const Progresso& copia = {},
                       const Progresso& digest = {}) const;

  // Removes the file the record named before, unless it is the new file under another name (a
  // case-insensitive folder: "57.MP3" and "57.mp3" are one file there).
  Resultado removeAnterior(const QString& anterior, const QString& novo) const;

  // Deletes the record's file; one that is already gone counts as deleted.
  Resultado apaga(const QString& nomeArquivo) const;

  // Copies the record's file to `destino`, making its folder; never onto the file itself, and
  // never leaving a partial file under the chosen name.
  Resultado exporta(const QString& nomeArquivo, const QString& destino,
                    const Progresso& progresso = {}) const;

  // A recording in the folder under the record's recording name that the record does not name
  // (one cut short by a crash), when nobody is writing it.
  struct Avulsa {
    QString nome;
    qint64 tamanho = 0;
  };
  std::optional<Avulsa> gravacaoAvulsa(qint64 ataId) const;
  // Whether the file was written within the last kSegundosSemEscrita seconds.
  bool sendoGravado(const QString& nomeArquivo) const;

  // Files the marks kept beside the recording `nomeArquivo` (a recording that is `duracao` whole
  // seconds long) as segments of record `ataId`, after those it has, with a "Completo" for the
  // whole recording first when it has none. A mark already there as a segment is not stored
  // again, so filing twice (a retry, a recovery) adds nothing. The marks file goes once its
  // segments are stored, unless some mark could not be filed: the message names those and the
  // file stays. Throws DatabaseError.
  ArquivamentoMarcas arquivaMarcas(const QSqlDatabase& db, qint64 ataId, const QString& nomeArquivo,
                                   int duracao) const;

  // Puts the columns into the record and posts it; a refusal throws and leaves it in edit.
  static void grava(Dataset& atas, const ColunasAudio& colunas);
  // The columns of a record whose file was deleted (digest, its date and the import mark stay).
  static void limpa(Dataset& atas);
  // Deletes the record's segments. Throws DatabaseError.
  static void apagaTrechos(const QSqlDatabase& db, qint64 ataId);

 private:
  QString pastaSom_;
  SondaDuracao duracao_;
};

// The files this station wrote last (a recording, an import) with the time it left them, so
// that a fresh file of its own is not taken for a recording under way at another station.
class EscritosDaEstacao {
 public:
  void anota(const ArquivosAta& servico, const QString& nome);
  // Why `nomes` may not be replaced or deleted now: the first that another station is
  // recording into (written within kSegundosSemEscrita, and not last by this station); empty
  // when none is.
  QString gravandoEmOutraEstacao(const ArquivosAta& servico, const QStringList& nomes) const;

 private:
  QHash<QString, QDateTime> escritos_;  // path -> modification time this station left
};

// Whether two paths name one file on disk (the same device and inode); false when either is
// missing.
bool mesmoArquivo(const QString& a, const QString& b);

}  // namespace tavex
