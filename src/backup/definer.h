#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavex {

// The versioned comments in which the dump client writes DEFINER clauses: views, triggers,
// stored routines.
inline const QList<QByteArray> kCodigosDefiner = {"50013", "50017", "50020"};

// Removes the DEFINER clauses of a dump's statements, so a restore can create views, triggers
// and routines on a server where the account named in the dump does not exist. Fed in pieces of
// any size. Only statement text is touched: a comment inside a quoted string (row data typed by a
// clerk) passes unchanged, and a "*" inside a quoted definer account does not end the comment.
// The routines' plain "CREATE DEFINER=account PROCEDURE|FUNCTION" at the start of a line lose the
// clause too. Every line ends with CR LF afterwards, the last one too; every other byte passes.
class RetiraDefiner {
 public:
  explicit RetiraDefiner(QList<QByteArray> codigos = kCodigosDefiner);

  // Appends the corrected text of `dados` to `saida`; may hold back a few bytes until the next
  // piece shows what they are.
  void processa(const char* dados, qsizetype tamanho, QByteArray& saida);
  // The end of the text: flushes what was held back.
  void termina(QByteArray& saida);

 private:
  enum class Estado { Normal, Texto, ComentarioLinha, ComentarioBloco, Removendo };
  // Handles the bytes at the start of `buf`; returns how many were consumed, 0 when more input
  // is needed to decide.
  qsizetype passo(const char* p, qsizetype n, bool fim, QByteArray& saida);
  void consome(bool fim, QByteArray& saida);
  void emite(char c, QByteArray& saida);
  void quebraLinha(QByteArray& saida);
  void abandonaRemocao(QByteArray& saida);

  QList<QByteArray> codigos_;
  QByteArray pendente_;
  Estado estado_ = Estado::Normal;
  char aspas_ = 0;       // quote that closes the current string (also inside a removal)
  bool escape_ = false;  // the previous byte was a backslash inside a string
  bool inicioLinha_ = true;
  bool fimNoEspaco_ = false;  // the removal ends at the next space (routine DEFINER=)
  QByteArray removido_;       // text of the current removal, put back if it never closes
  bool algoEmitido_ = false;
  bool ultimoFoiQuebra_ = false;
};

// The whole pass on a text in memory.
QByteArray retiraDefiner(const QByteArray& texto,
                         const QList<QByteArray>& codigos = kCodigosDefiner);

// The pass from file `origem` into file `destino`; throws Error on a read or write failure.
void retiraDefinerArquivo(const QString& origem, const QString& destino);

}  // namespace tavex
