/*
 * Reads and writes the marks file beside a recording: a header line naming format version 1, then
 * one line per mark with a time and a description separated by a tab. leMarcas turns bytes into
 * marks with their file line numbers, refusing a bad line with a reason and going on.
 * trechosDasMarcas checks the marks against the recording's length and their order and turns the
 * accepted ones into segments, each running to the next mark or to the end.
 */
#include "core/marcas.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/escritaatomica.h"
#include "common/textosistema.h"
#include "core/helpers.h"
#include "core/latin1.h"

namespace tavex {

namespace {

const QByteArray kCabecalho = QByteArrayLiteral("tavexSound marcas 1");
const QByteArray kPrefixoCabecalho = QByteArrayLiteral("tavexSound marcas ");
// The segment that stands for the whole recording; no other segment may carry its name.
const QString kTrechoCompleto = QStringLiteral("Completo");

// A line a Windows editor saved in its own code page reads as Windows-1252.
QString decodifica(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  // One invalid UTF-8 sequence anywhere sends the whole line to the Windows-1252 decoding.
  const QString texto = utf8(bytes);
  return utf8.hasError() ? deCp1252(bytes) : texto;
}

QString textoDoTempo(qint64 ms) {
  // 3725300 ms: 1 hour, 62 minutes mod 60 = 2, 3725 seconds mod 60 = 5, 300 ms, so "01:02:05.300";
  // hours take more digits when needed.
  return QString::asprintf("%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                           ms / 1000 % 60, ms % 1000);
}

// "01:02:05.3", "1:02:05", "01:02:05,300"; -1 when it is none of these.
qint64 tempoDoTexto(const QString& texto) {
  static const QRegularExpression formato(
      QStringLiteral("^(\\d{1,5}):([0-5]\\d):([0-5]\\d)(?:[.,](\\d{1,3}))?$"));
  const QRegularExpressionMatch m = formato.match(texto);
  if (!m.hasMatch())
    return -1;
  // The fraction is padded on the right, so "05.3" means 300 ms and "05,03" 30 ms; with no
  // fraction the empty capture becomes "000".
  QString fracao = m.captured(4);
  while (fracao.size() < 3)
    fracao += QLatin1Char('0');
  return (m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 +
          m.captured(3).toLongLong()) *
             1000 +
         fracao.toLongLong();
}

QString amostra(QString texto) {
  constexpr int kMaximo = 50;
  // Tabs become spaces so the quoted line reads as one; past 50 characters it is cut and ends in
  // an ellipsis.
  texto.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return texto.size() > kMaximo ? texto.left(kMaximo) + QChar(0x2026) : texto;
}

QString problema(int linha, const QString& texto, const QString& motivo) {
  return QStringLiteral("linha %1 (\"%2\"): %3").arg(linha).arg(amostra(texto), motivo);
}

}  // namespace

QString descricaoPadrao(int numero) {
  return QStringLiteral("Marca %1").arg(numero);
}

QString caminhoMarcas(const QString& caminhoGravacao) {
  const QFileInfo info(caminhoGravacao);
  const QString sufixo = info.suffix();
  // Only the last suffix is replaced: "ab.cd.mp3" gives "ab.cd.marcas", and a path with no suffix
  // gets ".marcas" appended.
  const QString base = sufixo.isEmpty()
                           ? caminhoGravacao
                           : caminhoGravacao.left(caminhoGravacao.size() - sufixo.size() - 1);
  return base + QStringLiteral(".marcas");
}

QString tempoDaMarca(qint64 ms) {
  // Truncated to tenths: 3725380 ms gives 37253 tenths, so "01:02:05" and "3" joined by the
  // locale's decimal separator.
  const qint64 decimos = ms / 100;
  return formatSecsToHMS(qint32(decimos / 10)) + QLocale().decimalPoint() +
         QString::number(decimos % 10);
}

QString caracteresRecusados(const QString& texto) {
  QString recusados;
  // Works on whole code points, so a surrogate pair is one character; each refused character is
  // listed once, in order of first appearance.
  for (char32_t c : texto.toUcs4()) {
    if (cabeComoTextoNoLatin1(c))
      continue;
    const QString um = QString::fromUcs4(&c, 1);
    if (!recusados.contains(um))
      recusados += um;
  }
  return recusados;
}

QByteArray textoDasMarcas(const QList<Marca>& marcas) {
  QByteArray conteudo = kCabecalho + '\n';
  for (const Marca& m : marcas) {
    // A line break or a tab typed into a description would split the line.
    QString texto = m.texto;
    // Only codes below 0x20 are replaced; every line, the last included, ends in a line break,
    // which leMarcas takes as proof the file was not cut short.
    for (QChar& c : texto)
      if (c.unicode() < 0x20)
        c = QLatin1Char(' ');
    conteudo += textoDoTempo(m.ms).toUtf8() + '\t' + texto.toUtf8() + '\n';
  }
  return conteudo;
}

void gravaMarcas(const QString& caminho, const QList<Marca>& marcas) {
  // Synced under a hidden temporary name, renamed over the earlier file and the folder synced:
  // a crash or a power cut leaves either the earlier marks or these, and the temporary file
  // goes whatever fails.
  gravaArquivoAtomico(caminho, textoDasMarcas(marcas));
}

LeituraMarcas leMarcas(const QByteArray& conteudo) {
  LeituraMarcas r;
  if (conteudo.isEmpty()) {
    r.problemas << QStringLiteral("o arquivo de marcações está vazio");
    return r;
  }
  QList<QByteArray> linhas = conteudo.split('\n');
  // A file that does not end in a line break was cut short in its last line.
  const bool ultimaInteira = conteudo.endsWith('\n');
  // The split leaves an empty element after the final break; dropping it keeps only real lines.
  if (ultimaInteira)
    linhas.removeLast();
  QByteArray cabecalho = linhas.value(0);
  if (cabecalho.startsWith("\xEF\xBB\xBF"))  // the mark some editors put at a file's start
    cabecalho.remove(0, 3);
  if (cabecalho.endsWith('\r'))
    cabecalho.chop(1);
  if (cabecalho != kCabecalho) {
    bool numero = false;
    // Any other header is refused outright: "tavexSound marcas 2" is reported as a newer version,
    // anything else, version 0 or a number with trailing text included, as not a marks file.
    const int versao = cabecalho.startsWith(kPrefixoCabecalho)
                           ? cabecalho.mid(kPrefixoCabecalho.size()).toInt(&numero)
                           : 0;
    r.problemas << (numero && versao > 1
                        ? QStringLiteral("o arquivo de marcações é da versão %1, de um tavexSound "
                                         "mais novo que este; nenhuma marca foi lida")
                              .arg(versao)
                        : QStringLiteral("o arquivo não começa pela linha \"%1\" de um arquivo "
                                         "de marcações; nenhuma marca foi lida")
                              .arg(QString::fromLatin1(kCabecalho)));
    return r;
  }

  // numeroMarca counts every non-blank line, refused ones too, so the default "Marca N" names a
  // mark by its place among the lines even when earlier ones were refused.
  int numeroMarca = 0;
  for (int i = 1; i < linhas.size(); ++i) {
    QByteArray bruta = linhas[i];
    if (bruta.endsWith('\r'))
      bruta.chop(1);
    const QString linha = decodifica(bruta);
    if (linha.trimmed().isEmpty())
      continue;
    ++numeroMarca;
    const int n = i + 1;
    // The last line of a file with no final break is refused even when it parses, as it may have
    // lost characters.
    if (i == linhas.size() - 1 && !ultimaInteira) {
      r.problemas << problema(n, linha,
                              QStringLiteral("está incompleta: o arquivo termina no meio dela"));
      continue;
    }
    // A tab after the time, or spaces where a hand edit put them.
    const QString semRecuo = linha.trimmed();
    const qsizetype espaco = semRecuo.indexOf(QRegularExpression(QStringLiteral("\\s")));
    const QString tempo = espaco < 0 ? semRecuo : semRecuo.left(espaco);
    // The description is everything after the first whitespace, trimmed; a time alone gives an
    // empty description, later replaced by the default name.
    const QString texto = espaco < 0 ? QString() : semRecuo.mid(espaco).trimmed();
    const qint64 ms = tempoDoTexto(tempo);
    if (ms < 0) {
      r.problemas << problema(
          n, linha,
          QStringLiteral("o tempo \"%1\" não está no formato horas:minutos:segundos").arg(tempo));
      continue;
    }
    // Checks go in this order and stop at the first failure: time format, refused characters, then
    // length.
    const QString recusados = caracteresRecusados(texto);
    if (!recusados.isEmpty()) {
      r.problemas << problema(
          n, linha,
          QStringLiteral("a descrição tem caracteres que o banco de dados não aceita (%1)")
              .arg(recusados));
      continue;
    }
    if (texto.size() > kTamanhoDescricao) {
      r.problemas << problema(n, linha,
                              QStringLiteral("a descrição tem %1 caracteres, mais que os %2 de "
                                             "um trecho")
                                  .arg(texto.size())
                                  .arg(kTamanhoDescricao));
      continue;
    }
    r.marcas << MarcaLida{n, ms, texto.isEmpty() ? descricaoPadrao(numeroMarca) : texto};
  }
  return r;
}

PlanoTrechos trechosDasMarcas(const LeituraMarcas& leitura, int duracao) {
  PlanoTrechos plano;
  // The reading's problems come first, then those found here, in mark order.
  plano.problemas = leitura.problemas;
  // duracao 60 gives fimMs 60000: a mark at 60400 falls in the last second, one at 61000 or later
  // is after the end.
  const qint64 fimMs = qint64(duracao) * 1000;
  QList<MarcaLida> aceitas;
  for (const MarcaLida& m : leitura.marcas) {
    // With an unknown or zero length every mark is refused.
    if (duracao <= 0) {
      plano.problemas << problema(m.linha, m.texto,
                                  QStringLiteral("a duração da gravação não é conhecida"));
    } else if (m.ms >= fimMs && m.ms < fimMs + 1000) {
      // The length counts whole seconds, so the mark may lie within the recording's last
      // fraction of a second: too late for a segment, but not after the end.
      plano.problemas << problema(m.linha, m.texto,
                                  QStringLiteral("a marca está em %1, no último segundo da "
                                                 "gravação (%2), sem tempo para um trecho depois "
                                                 "dela")
                                      .arg(tempoDaMarca(m.ms), formatSecsToHMS(duracao)));
    } else if (m.ms >= fimMs) {
      plano.problemas << problema(m.linha, m.texto,
                                  QStringLiteral("a marca está em %1, depois do fim da gravação "
                                                 "(%2)")
                                      .arg(tempoDaMarca(m.ms), formatSecsToHMS(duracao)));
    } else if (!aceitas.isEmpty() && m.ms <= aceitas.last().ms) {
      // Order is checked against the last accepted mark, not the last one read, so a refused mark
      // does not drag the ones after it down.
      const MarcaLida& antes = aceitas.last();
      plano.problemas << problema(
          m.linha, m.texto,
          m.ms == antes.ms ? QStringLiteral("a marca está no mesmo instante (%1) que a da linha %2")
                                 .arg(tempoDaMarca(m.ms))
                                 .arg(antes.linha)
                           : QStringLiteral("a marca está em %1, antes da marca da linha %2 (%3)")
                                 .arg(tempoDaMarca(m.ms))
                                 .arg(antes.linha)
                                 .arg(tempoDaMarca(antes.ms)));
    } else {
      aceitas << m;
    }
  }
  for (qsizetype i = 0; i < aceitas.size(); ++i) {
    TrechoDeMarca t;
    // As the markers window saves it: the name of the whole recording stays its own.
    t.descricao =
        aceitas[i].texto == kTrechoCompleto ? kTrechoCompleto + QLatin1Char('2') : aceitas[i].texto;
    t.inicio = aceitas[i].ms / 1000.0;
    // Each segment ends where the next accepted mark starts and the last at the recording's end:
    // marks at 0 and 30000 ms with duracao 60 give 0-30 and 30-60 seconds.
    t.fim = i + 1 < aceitas.size() ? aceitas[i + 1].ms / 1000.0 : double(duracao);
    plano.trechos << t;
  }
  return plano;
}

}  // namespace tavex
