#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavex {

// Marks the clerk drops while recording (the start of an agenda item, a vote), kept in a small
// text file beside the recording until the recording is filed and they become its segments.
//
// The file, UTF-8, one mark per line after a header that names its version:
//   tavexSound marcas 1
//   00:12:05.300<TAB>Ordem do dia
// The time is the recording's elapsed time (pauses left out), hours:minutes:seconds with up to
// three decimals; the text runs to the end of the line.

struct Marca {
  qint64 ms = 0;  // elapsed recording time
  QString texto;
};

// Longest description a segment holds.
inline constexpr int kTamanhoDescricao = 120;

// The description of a mark made with no text: "Marca 3".
QString descricaoPadrao(int numero);

// Beside "…/57.mp3": "…/57.marcas".
QString caminhoMarcas(const QString& caminhoGravacao);

// "01:02:05,3" (tenths, the locale's decimal separator): how a mark's time is shown.
QString tempoDaMarca(qint64 ms);

// The characters of `texto` that a segment's description cannot hold (the database keeps them
// in latin1, as Windows-1252; controls are refused too), each once, in order; empty when all fit.
QString caracteresRecusados(const QString& texto);

// The file's content for these marks.
QByteArray textoDasMarcas(const QList<Marca>& marcas);

// Writes the marks file in place of the earlier one through a synced temporary file, and syncs
// the folder, so that a crash or a power cut leaves either the earlier marks or these. Throws
// Error with a Portuguese message.
void gravaMarcas(const QString& caminho, const QList<Marca>& marcas);

struct MarcaLida {
  int linha = 0;  // in the file, from 1
  qint64 ms = 0;
  QString texto;  // never empty: an empty text reads as descricaoPadrao of its place
};

struct LeituraMarcas {
  QList<MarcaLida> marcas;  // the lines that hold a mark, in file order
  QStringList problemas;    // Portuguese, one per line (or for the file) not taken
};

// Reads a marks file that may have been cut short by a crash or edited by hand: every line that
// holds a whole, valid mark is taken, every other one named in `problemas`.
LeituraMarcas leMarcas(const QByteArray& conteudo);

struct TrechoDeMarca {
  QString descricao;
  double inicio = 0;  // seconds
  double fim = 0;
};

struct PlanoTrechos {
  QList<TrechoDeMarca> trechos;
  QStringList problemas;  // those of the reading, then the marks that make no segment
};

// Each mark becomes a segment from its time to the next mark's, the last one to the end of the
// recording (`duracao`, whole seconds as the record keeps it). A mark at or past the end, or not
// after the mark before it, makes no segment and is named instead.
PlanoTrechos trechosDasMarcas(const LeituraMarcas& leitura, int duracao);

}  // namespace tavex
