#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace tavex::burn {

// A failure of the burning work outside the kit (the record list, the log file).
class BurnError : public std::runtime_error {
 public:
  explicit BurnError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A minutes record as the burning window lists it.
struct AtaParaGravar {
  qint64 id = 0;
  bool selecionado = false;
  QString numero;
  QDate data;
  QString classificacao;
  QString obs;         // shortened for the list
  double tamanho = 0;  // bytes; 0 for a record without audio
  QString nomearquivo;
  QString md5;         // digest stored for the file, empty when none
  QString observacao;  // whole, for the disc's index
  int duracao = 0;     // whole seconds; 0 when unknown
  bool temGravacao() const { return !nomearquivo.isEmpty(); }
};

// An observation longer than 100 characters becomes its first 97 and "..."; others stay whole.
QString encurtaObservacao(const QString& obs);

// Bytes as whole megabytes with the locale's thousands separator: "1.234" (pt_BR).
QString megabytesInteiros(double bytes, const QLocale& locale = QLocale());

// Bytes as the clerk reads a size, with " MB": one decimal below 10 MB ("0,3 MB", so a short
// recording does not read as nothing), whole megabytes above ("1.234 MB"); "< 0,1 MB" for a
// few kilobytes.
QString textoMegabytes(double bytes, const QLocale& locale = QLocale());

// The size column of the list: "—" for a record without a recording.
QString tamanhoNaLista(const AtaParaGravar& ata, const QLocale& locale = QLocale());

// What a CD and a single-layer DVD hold, in bytes.
inline constexpr qint64 kCapacidadeCd = 700LL * 1024 * 1024;
inline constexpr qint64 kCapacidadeDvd = 4700LL * 1000 * 1000;

// A warning when `bytes` do not fit on a CD, or on a DVD; empty when they fit on a CD.
QString avisoCapacidade(double bytes, const QLocale& locale = QLocale());

// The index put on every disc beside the recordings: one entry per record, in the order given,
// with the organisation's name and when the disc was made. The HTML escapes every typed value;
// the text is UTF-8 with a byte order mark and CR LF lines, as Windows' Notepad reads it.
inline const QString kIndiceHtml = QStringLiteral("indice.html");
inline const QString kIndiceTxt = QStringLiteral("indice.txt");
QByteArray indiceHtml(const QList<const AtaParaGravar*>& atas, const QString& organizacao,
                      const QDateTime& feitoEm);
QByteArray indiceTexto(const QList<const AtaParaGravar*>& atas, const QString& organizacao,
                       const QDateTime& feitoEm);

// Every record of `ata`, by date and then number, unticked. Throws BurnError.
QList<AtaParaGravar> carregaAtas(const QSqlDatabase& db);

// The audio files of the ticked records, as they go to the disc, and the ticked records that
// stay out of it and why. The path of each file comes from the folder check of every path read
// from the database (caminhoNaPasta): a name with a folder in it never reaches outside
// `pastaSom`.
struct ArquivoParaGravar {
  const AtaParaGravar* ata = nullptr;
  QString caminho;
};
struct AtaDeFora {
  const AtaParaGravar* ata = nullptr;
  QString motivo;  // Portuguese, no full stop: "não tem áudio", "o arquivo … não foi encontrado"
};
struct SelecaoParaGravar {
  QList<ArquivoParaGravar> arquivos;
  QList<AtaDeFora> deFora;
};
SelecaoParaGravar separaSelecionadas(const QList<AtaParaGravar>& atas, const QString& pastaSom);

// "Ata 12/2015 de 03/02/2015" (the number alone when the record has no date).
QString identificaAta(const AtaParaGravar& ata);

// The paragraph the burn confirmation adds for the records left out, one line each (at most
// `limite`, then how many more); empty when none is left out.
QString textoDeFora(const QList<AtaDeFora>& deFora, int limite = 15);

// The log of one burn attempt: lines "yy-mm-dd hh:nn:ss - text", saved as
// "log" + yymmddhhnnss + ".txt" in a folder, CR LF, Latin-1.
class LogGravacao {
 public:
  void adiciona(const QString& texto, const QDateTime& quando = QDateTime::currentDateTime());
  const QStringList& linhas() const { return linhas_; }
  bool vazio() const { return linhas_.isEmpty(); }
  // Writes the lines to a new file, "log" + yymmddhhnnss + ".txt" ("_2", "_3"... before the
  // extension when that second already has one), and empties the log; returns the file's path.
  // Throws BurnError when it cannot be written.
  QString salva(const QString& pasta, const QDateTime& quando = QDateTime::currentDateTime());

 private:
  QStringList linhas_;
};

}  // namespace tavex::burn
