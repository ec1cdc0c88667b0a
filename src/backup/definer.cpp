/*
 * Removes DEFINER clauses from a SQL dump in a single streaming pass over bytes. processa appends
 * each piece to pendente_, and consome feeds it to passo. passo handles one token or run of bytes
 * according to estado_ and reports how many bytes it used. Bytes it cannot classify yet stay in
 * pendente_ for the next piece. In the Removendo state the clause accumulates in removido_: it is
 * dropped when it closes, or written back by abandonaRemocao when it proves not to be a clause.
 * termina must follow the last piece; it decides the held bytes with `fim` set and ends the output
 * with a line break.
 */
#include "backup/definer.h"

#include <QFile>
#include <cstring>

#include "core/errors.h"

namespace tavex {
namespace {

constexpr qsizetype kOlharAdiante = 16;          // enough to recognise any opening
constexpr qsizetype kRemocaoMaxima = 64 * 1024;  // a "comment" longer than this is no clause
const QByteArray kCreateDefiner = "CREATE DEFINER=";

bool ehQuebra(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

RetiraDefiner::RetiraDefiner(QList<QByteArray> codigos) : codigos_(std::move(codigos)) {}

void RetiraDefiner::emite(char c, QByteArray& saida) {
  saida.append(c);
  algoEmitido_ = true;
  ultimoFoiQuebra_ = false;
  inicioLinha_ = false;
}

void RetiraDefiner::quebraLinha(QByteArray& saida) {
  saida.append("\r\n", 2);
  algoEmitido_ = true;
  ultimoFoiQuebra_ = true;
  inicioLinha_ = true;
}

void RetiraDefiner::abandonaRemocao(QByteArray& saida) {
  // Never closed: it was no clause, so it goes out as it came (line ends aside).
  const QByteArray texto = std::exchange(removido_, {});
  estado_ = Estado::Normal;
  aspas_ = 0;
  escape_ = false;
  // The text is written back byte for byte, except that each line end becomes CR LF. A CR LF pair
  // counts as a single break.
  for (qsizetype i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\r') {
      if (i + 1 < texto.size() && texto[i + 1] == '\n')
        ++i;
      quebraLinha(saida);
    } else if (texto[i] == '\n') {
      quebraLinha(saida);
    } else {
      emite(texto[i], saida);
    }
  }
}

qsizetype RetiraDefiner::passo(const char* p, qsizetype n, bool fim, QByteArray& saida) {
  const char c = p[0];
  if (estado_ == Estado::Removendo) {
    if (!fim && n < 2)
      return 0;
    removido_.append(c);
    if (aspas_) {
      if (escape_)
        escape_ = false;
      else if (c == '\\' && aspas_ != '`')
        escape_ = true;
      else if (c == aspas_)
        aspas_ = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      aspas_ = c;
    } else if (fimNoEspaco_ && c == ' ') {
      removido_.clear();
      estado_ = Estado::Normal;
      return 1;
    } else if (fimNoEspaco_ && ehQuebra(c)) {
      removido_.chop(1);
      abandonaRemocao(saida);
      return 0;  // the break itself is handled as normal text
    } else if (!fimNoEspaco_ && c == '*' && n >= 2 && p[1] == '/') {
      removido_.clear();
      estado_ = Estado::Normal;
      // The removed comment sat inside a statement, so the line does not start again after it.
      inicioLinha_ = false;
      return 2;
    }
    if (removido_.size() > kRemocaoMaxima)
      abandonaRemocao(saida);
    return 1;
  }

  // Line breaks become CR LF in every state that writes.
  if (c == '\r') {
    // A CR at the end of a piece waits, so that a CR LF split across two pieces still becomes a
    // single break.
    if (!fim && n < 2)
      return 0;
    quebraLinha(saida);
    if (estado_ == Estado::ComentarioLinha)
      estado_ = Estado::Normal;
    return n >= 2 && p[1] == '\n' ? 2 : 1;
  }
  if (c == '\n') {
    quebraLinha(saida);
    if (estado_ == Estado::ComentarioLinha)
      estado_ = Estado::Normal;
    return 1;
  }

  switch (estado_) {
    case Estado::Texto: {
      if (escape_) {
        escape_ = false;
        emite(c, saida);
        return 1;
      }
      if (c == '\\' && aspas_ != '`') {
        escape_ = true;
        emite(c, saida);
        return 1;
      }
      if (c == aspas_) {
        estado_ = Estado::Normal;
        emite(c, saida);
        return 1;
      }
      // A run of plain bytes in one go: row data is most of a dump.
      qsizetype k = 1;
      while (k < n && p[k] != aspas_ && p[k] != '\\' && !ehQuebra(p[k]))
        ++k;
      saida.append(p, k);
      algoEmitido_ = true;
      ultimoFoiQuebra_ = false;
      inicioLinha_ = false;
      return k;
    }
    case Estado::ComentarioLinha: {
      qsizetype k = 1;
      while (k < n && !ehQuebra(p[k]))
        ++k;
      saida.append(p, k);
      algoEmitido_ = true;
      ultimoFoiQuebra_ = false;
      inicioLinha_ = false;
      return k;
    }
    case Estado::ComentarioBloco:
      if (c == '*') {
        if (!fim && n < 2)
          return 0;
        if (n >= 2 && p[1] == '/') {
          emite('*', saida);
          emite('/', saida);
          estado_ = Estado::Normal;
          return 2;
        }
      }
      emite(c, saida);
      return 1;
    case Estado::Normal:
    case Estado::Removendo:
      break;
  }

  // These bytes may open a comment or the routine clause, so they wait until 16 bytes are
  // available. At the end of the text they are decided with whatever is left.
  if (!fim && n < kOlharAdiante && (c == '/' || c == '-' || (c == 'C' && inicioLinha_)))
    return 0;
  const QByteArrayView resto(p, n);
  if (c == '/' && resto.startsWith("/*")) {
    if (resto.startsWith("/*!")) {
      for (const QByteArray& codigo : codigos_) {
        if (resto.sliced(3).startsWith(codigo)) {
          estado_ = Estado::Removendo;
          fimNoEspaco_ = false;
          aspas_ = 0;
          escape_ = false;
          removido_ = resto.first(3 + codigo.size()).toByteArray();
          return removido_.size();
        }
      }
    }
    // A versioned comment holds statement text; any other comment is skipped as a whole.
    const bool versionado = resto.startsWith("/*!") || resto.startsWith("/*M!");
    if (!versionado)
      estado_ = Estado::ComentarioBloco;
    emite('/', saida);
    emite('*', saida);
    return 2;
  }
  // Only at the start of a line. "CREATE " goes out at once, and "DEFINER=" is held so that an
  // abandoned removal restores the exact text.
  if (c == 'C' && inicioLinha_ && resto.startsWith(kCreateDefiner)) {
    saida.append("CREATE ");
    algoEmitido_ = true;
    ultimoFoiQuebra_ = false;
    inicioLinha_ = false;
    estado_ = Estado::Removendo;
    fimNoEspaco_ = true;
    aspas_ = 0;
    escape_ = false;
    removido_ = "DEFINER=";
    return kCreateDefiner.size();
  }
  // "--" starts a comment only when a space or control byte follows. So "5--3" stays statement
  // text.
  if (c == '-' && n >= 3 && p[1] == '-' && static_cast<unsigned char>(p[2]) <= ' ') {
    estado_ = Estado::ComentarioLinha;
  } else if (c == '#') {
    estado_ = Estado::ComentarioLinha;
  } else if (c == '\'' || c == '"' || c == '`') {
    estado_ = Estado::Texto;
    aspas_ = c;
    escape_ = false;
  }
  emite(c, saida);
  if (estado_ != Estado::Normal)
    return 1;
  // The fast path copies ordinary bytes up to the next byte that could change the state or needs
  // line-end handling.
  qsizetype k = 1;
  while (k < n) {
    const char d = p[k];
    if (d == '/' || d == '-' || d == '#' || d == '\'' || d == '"' || d == '`' || ehQuebra(d))
      break;
    ++k;
  }
  saida.append(p + 1, k - 1);
  return k;
}

void RetiraDefiner::consome(bool fim, QByteArray& saida) {
  const char* p = pendente_.constData();
  const qsizetype n = pendente_.size();
  qsizetype i = 0;
  while (i < n) {
    const Estado antes = estado_;
    const qsizetype k = passo(p + i, n - i, fim, saida);
    // A 0 with a state change (an abandoned routine removal) is progress, so the loop goes on.
    if (k == 0 && estado_ == antes)
      break;  // more input is needed to decide (never at the end)
    i += k;
  }
  // Only the consumed bytes are dropped. The undecided tail waits for the next piece.
  pendente_.remove(0, i);
}

void RetiraDefiner::processa(const char* dados, qsizetype tamanho, QByteArray& saida) {
  pendente_.append(dados, tamanho);
  consome(false, saida);
}

void RetiraDefiner::termina(QByteArray& saida) {
  consome(true, saida);
  pendente_.clear();
  if (estado_ == Estado::Removendo)
    abandonaRemocao(saida);
  // The final CR LF is added only when something was written and the output does not already end
  // in a break. An empty input therefore stays empty.
  if (algoEmitido_ && !ultimoFoiQuebra_)
    quebraLinha(saida);
}

QByteArray retiraDefiner(const QByteArray& texto, const QList<QByteArray>& codigos) {
  RetiraDefiner pass(codigos);
  QByteArray saida;
  // The reservation adds a margin of 1/32, because each bare LF grows by one byte when it becomes
  // CR LF.
  saida.reserve(texto.size() + texto.size() / 32 + 2);
  pass.processa(texto.constData(), texto.size(), saida);
  pass.termina(saida);
  return saida;
}

void retiraDefinerArquivo(const QString& origem, const QString& destino) {
  QFile in(origem);
  if (!in.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("Não foi possível ler \"%1\": %2").arg(origem, in.errorString()));
  QFile out(destino);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw Error(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, out.errorString()));
  RetiraDefiner pass;
  // The file is read in 1 MiB blocks. The output of each block is written and cleared, so memory
  // stays bounded by the block plus any held tail.
  QByteArray bloco(1 << 20, Qt::Uninitialized);
  QByteArray saida;
  auto grava = [&] {
    if (out.write(saida) != saida.size())
      throw Error(
          QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, out.errorString()));
    saida.clear();
  };
  for (;;) {
    const qint64 lidos = in.read(bloco.data(), bloco.size());
    if (lidos < 0)
      throw Error(QStringLiteral("Não foi possível ler \"%1\": %2").arg(origem, in.errorString()));
    if (lidos == 0)
      break;
    pass.processa(bloco.constData(), lidos, saida);
    grava();
  }
  pass.termina(saida);
  grava();
  // flush makes a write error still sitting in QFile's buffer surface here as an Error, not
  // silently at close.
  if (!out.flush())
    throw Error(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, out.errorString()));
}

}  // namespace tavex
