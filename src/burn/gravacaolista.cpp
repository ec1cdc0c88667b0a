/*
 * Helpers for the burning window, turning the database's minutes records into what goes on a disc.
 * carregaAtas reads every record, and separaSelecionadas splits the ticked ones into audio files
 * that go to the disc and records that stay out, each with a reason. indiceHtml and indiceTexto
 * build the disc's index from the records that made it onto the disc. The size helpers feed the
 * list's column, the total label and the capacity warning. LogGravacao gathers timestamped lines
 * during one attempt, and salva writes them out and then empties the log.
 */
#include "burn/gravacaolista.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QVariant>
#include <cmath>

#include <QSqlError>
#include <QUrl>

#include "common/escritaatomica.h"
#include "core/caminhoseguro.h"
#include "core/errors.h"
#include "core/helpers.h"

namespace tavex::burn {

QString encurtaObservacao(const QString& obs) {
  // Keeps 97 characters plus the three dots, so a shortened observation is exactly 100 characters
  // long. A 150-character text becomes 100, while one of exactly 100 stays as it is.
  return obs.size() > 100 ? obs.left(97) + QStringLiteral("...") : obs;
}

QString megabytesInteiros(double bytes, const QLocale& locale) {
  // Megabytes here are 1024 × 1024 bytes, rounded to the nearest whole one: 1.5 MiB gives "2".
  const double mb = std::round(bytes / 1024.0 / 1024.0);
  return locale.toString(qint64(mb));
}

QString textoMegabytes(double bytes, const QLocale& locale) {
  const double mb = bytes / 1024.0 / 1024.0;
  // Below 0.05 MB, one decimal would print "0,0" for a file that has content. Zero bytes skips
  // this branch and reads "0,0 MB".
  if (bytes > 0 && mb < 0.05)
    return QStringLiteral("< ") + locale.toString(0.1, 'f', 1) + QStringLiteral(" MB");
  // At 9.95 MB and above, one decimal would round to "10,0". From there on, whole megabytes are
  // shown.
  if (mb < 9.95)
    return locale.toString(mb, 'f', 1) + QStringLiteral(" MB");
  return megabytesInteiros(bytes, locale) + QStringLiteral(" MB");
}

QString tamanhoNaLista(const AtaParaGravar& ata, const QLocale& locale) {
  return ata.temGravacao() ? textoMegabytes(ata.tamanho, locale) : QStringLiteral("\u2014");
}

QString avisoCapacidade(double bytes, const QLocale& locale) {
  // The DVD test comes first because it is the larger limit, so a total over both limits gets only
  // the DVD warning.
  if (bytes > double(kCapacidadeDvd))
    return QStringLiteral(
               "O total passa da capacidade de um DVD (%1 GB): divida as atas em mais "
               "de um disco.")
        .arg(locale.toString(4.7, 'f', 1));
  if (bytes > double(kCapacidadeCd))
    return QStringLiteral("O total passa da capacidade de um CD (700 MB): use um DVD.");
  return QString();
}

namespace {

QString dataDaAta(const AtaParaGravar& a) {
  // A record without a valid date leaves its cell empty.
  return a.data.isValid() ? a.data.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString duracaoDaAta(const AtaParaGravar& a) {
  // Zero or a negative duration shows the dash, as an unknown duration does.
  return a.duracao > 0 ? formatSecsToHMS(a.duracao) : QStringLiteral("\u2014");
}

QString feito(const QDateTime& quando) {
  return quando.toString(QStringLiteral("dd/MM/yyyy 'às' HH:mm"));
}

QString quantasAtas(qsizetype n) {
  return n == 1 ? QStringLiteral("1 ata") : QStringLiteral("%1 atas").arg(n);
}

// Typed text as HTML: escaped, line breaks kept.
QString html(const QString& texto) {
  QString t = texto;
  // Turns CR LF into one line feed before turning a lone CR into one, so a Windows line end
  // becomes one break and not two.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // Escapes first and inserts the tags afterwards, so the "<br>" itself is not escaped.
  return t.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

}  // namespace

QByteArray indiceHtml(const QList<const AtaParaGravar*>& atas, const QString& organizacao,
                      const QDateTime& feitoEm) {
  // An organisation made only of blanks counts as none.
  const QString titulo = organizacao.trimmed().isEmpty()
                             ? QStringLiteral("Índice do disco")
                             : QStringLiteral("Índice do disco \u2014 ") + organizacao.trimmed();
  QString h;
  h += QStringLiteral(
      "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  h += QStringLiteral("<title>%1</title>\n").arg(html(titulo));
  // Narrow screens read each meeting as a card with its labels; wide ones as a table.
  h += QStringLiteral(
      "<style>\n"
      "body{font-family:Arial,\"Liberation Sans\",sans-serif;margin:16px;color:#222}\n"
      "h1{font-size:1.4em;margin:0 0 4px}\n"
      "p.feito{color:#555;margin:0 0 16px}\n"
      "table{border-collapse:collapse;width:100%}\n"
      "th,td{border:1px solid #ccc;padding:6px 8px;text-align:left;vertical-align:top}\n"
      "th{background:#eee}\n"
      "td{overflow-wrap:break-word}\n"
      "td.numero,td.data,td.hora{white-space:nowrap}\n"
      "@media (max-width:640px){\n"
      "table,tbody,tr,td{display:block;width:auto}\n"
      "thead{display:none}\n"
      "tr{border:1px solid #ccc;margin:0 0 12px;padding:4px 0}\n"
      "td{border:none;padding:3px 10px}\n"
      "td::before{content:attr(data-rotulo) \": \";font-weight:bold}\n"
      "}\n"
      "</style>\n</head>\n<body>\n");
  // The heading shows the organisation alone. The title above also carries "Índice do disco".
  h += QStringLiteral("<h1>%1</h1>\n")
           .arg(html(organizacao.trimmed().isEmpty() ? QStringLiteral("Índice do disco")
                                                     : organizacao.trimmed()));
  h += QStringLiteral("<p class=\"feito\">Índice do disco feito em %1 \u2014 %2</p>\n")
           .arg(feito(feitoEm), quantasAtas(atas.size()));
  h += QStringLiteral(
      "<table>\n<thead><tr><th>Número</th><th>Data</th><th>Classificação</th><th>Duração</th>"
      "<th>Arquivo</th><th>Observações</th></tr></thead>\n<tbody>\n");
  for (const AtaParaGravar* a : atas) {
    // A relative link: the percent-encoded file name points at the recording beside the index on
    // the disc. The encoded bytes are ASCII, which is why reading them as Latin-1 is enough. The
    // result is then HTML-escaped for the attribute.
    const QString link = QString::fromLatin1(QUrl::toPercentEncoding(a->nomearquivo));
    h += QStringLiteral(
             "<tr><td class=\"numero\" data-rotulo=\"Número\">%1</td>"
             "<td class=\"data\" data-rotulo=\"Data\">%2</td>"
             "<td data-rotulo=\"Classificação\">%3</td>"
             "<td class=\"hora\" data-rotulo=\"Duração\">%4</td>"
             "<td data-rotulo=\"Arquivo\"><a href=\"%5\">%6</a></td>"
             "<td data-rotulo=\"Observações\">%7</td></tr>\n")
             .arg(html(a->numero), dataDaAta(*a), html(a->classificacao), duracaoDaAta(*a),
                  link.toHtmlEscaped(), html(a->nomearquivo), html(a->observacao));
  }
  h += QStringLiteral("</tbody>\n</table>\n</body>\n</html>\n");
  // UTF-8, matching the meta charset declared in the head.
  return h.toUtf8();
}

QByteArray indiceTexto(const QList<const AtaParaGravar*>& atas, const QString& organizacao,
                       const QDateTime& feitoEm) {
  QStringList linhas;
  if (!organizacao.trimmed().isEmpty())
    linhas << organizacao.trimmed();
  linhas << QStringLiteral("Índice do disco feito em %1 \u2014 %2")
                .arg(feito(feitoEm), quantasAtas(atas.size()));
  for (const AtaParaGravar* a : atas) {
    // A blank line before each entry separates it from the one above.
    linhas << QString();
    QString cabeca = identificaAta(*a);
    if (!a->classificacao.trimmed().isEmpty())
      cabeca += QStringLiteral(" \u2014 ") + a->classificacao.trimmed();
    linhas << cabeca;
    linhas << QStringLiteral("  Duração: ") + duracaoDaAta(*a);
    linhas << QStringLiteral("  Arquivo: ") + a->nomearquivo;
    const QString obs = a->observacao.trimmed();
    if (!obs.isEmpty()) {
      // Every line of a long observation under the first, indented alike.
      QStringList partes = obs.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
      linhas << QStringLiteral("  Observações: ") + partes.takeFirst();
      for (const QString& p : partes)
        linhas << QString(15, QLatin1Char(' ')) + p;
    }
  }
  // The UTF-8 byte order mark, so Notepad does not fall back to a legacy code page.
  QByteArray bytes("\xEF\xBB\xBF");
  bytes += linhas.join(QStringLiteral("\r\n")).toUtf8();
  // Every line ends with CR LF, the last one included.
  bytes += "\r\n";
  return bytes;
}

QList<AtaParaGravar> carregaAtas(const QSqlDatabase& db) {
  QSqlQuery q(db);
  // The rows are read once in order, so a forward-only query is enough.
  q.setForwardOnly(true);
  // The order here is the list's order until a header is clicked.
  if (!q.exec(QStringLiteral(
          "select a.ATA_ID, a.NUMERO, a.DATA, a.CLASSIFICACAO, a.NOMEARQUIVO, a.TAMANHO, "
          "a.OBSERVACAO, a.arquivo_md5, a.TEMPO from ata a order by a.DATA, a.NUMERO")))
    throw BurnError(QStringLiteral("A lista de atas não pôde ser lida: %1")
                        .arg(mensagemDoBanco(q.lastError(), servidorDoBanco(db))));
  QList<AtaParaGravar> atas;
  while (q.next()) {
    AtaParaGravar a;
    a.id = q.value(0).toLongLong();
    a.numero = q.value(1).toString();
    a.data = q.value(2).toDate();
    a.classificacao = q.value(3).toString();
    a.nomearquivo = q.value(4).toString();
    // A record without a file name gets size 0 whatever TAMANHO holds. Ticking it never moves the
    // total.
    a.tamanho = a.nomearquivo.isEmpty() ? 0.0 : q.value(5).toDouble();
    a.observacao = q.value(6).toString();
    // The short text is for the grid. The whole text stays in observacao for the index.
    a.obs = encurtaObservacao(a.observacao);
    a.md5 = q.value(7).toString();
    // TEMPO is truncated to whole seconds; a null value gives 0, which reads as unknown.
    a.duracao = int(q.value(8).toDouble());
    atas << a;
  }
  return atas;
}

SelecaoParaGravar separaSelecionadas(const QList<AtaParaGravar>& atas, const QString& pastaSom) {
  SelecaoParaGravar s;
  for (const AtaParaGravar& a : atas) {
    if (!a.selecionado)
      continue;
    if (a.nomearquivo.isEmpty()) {
      // deFora and arquivos hold pointers into `atas`. They stay valid only while that list lives
      // unchanged.
      s.deFora << AtaDeFora{&a, QStringLiteral("não tem áudio")};
      continue;
    }
    const CaminhoArquivo arquivo = caminhoNaPasta(pastaSom, a.nomearquivo);
    if (!arquivo.aceito()) {
      // Its sentence goes on after the record's name: without its own full stop.
      QString motivo = arquivo.recusa;
      // Strips the text's own full stops because textoDeFora and the window's log add one after
      // the reason.
      while (motivo.endsWith(QLatin1Char('.')))
        motivo.chop(1);
      s.deFora << AtaDeFora{&a, motivo};
    } else if (!QFileInfo(arquivo.caminho).isFile())
      s.deFora << AtaDeFora{&a, QStringLiteral("o arquivo %1 não foi encontrado")
                                    .arg(QDir::toNativeSeparators(arquivo.caminho))};
    else
      s.arquivos << ArquivoParaGravar{&a, arquivo.caminho};
  }
  return s;
}

QString identificaAta(const AtaParaGravar& ata) {
  const QString numero = QStringLiteral("Ata ") + ata.numero;
  // Without a valid date, the number stands alone: "Ata 12/2015".
  return ata.data.isValid()
             ? numero + QStringLiteral(" de ") + ata.data.toString(QStringLiteral("dd/MM/yyyy"))
             : numero;
}

QString textoDeFora(const QList<AtaDeFora>& deFora, int limite) {
  if (deFora.isEmpty())
    return QString();
  // The count heading is singular for one record and plural otherwise.
  QString texto = deFora.size() == 1
                      ? QStringLiteral("Uma ata marcada fica fora do disco:")
                      : QStringLiteral("%1 atas marcadas ficam fora do disco:").arg(deFora.size());
  // Lists at most `limite` records, in the order given.
  for (qsizetype i = 0; i < deFora.size() && i < limite; ++i)
    texto += QStringLiteral("\n") + identificaAta(*deFora[i].ata) + QStringLiteral(": ") +
             deFora[i].motivo + QLatin1Char('.');
  // With 20 left out and limite 15, the text lists 15 and ends with "... e mais 5".
  if (deFora.size() > limite)
    texto +=
        QStringLiteral("\n... e mais %1 (veja o log da gravação).").arg(deFora.size() - limite);
  return texto;
}

void LogGravacao::adiciona(const QString& texto, const QDateTime& quando) {
  // Two-digit year, then time to the second, then " - " and the text.
  linhas_ << quando.toString(QStringLiteral("yy-MM-dd HH:mm:ss")) + QStringLiteral(" - ") + texto;
}

QString LogGravacao::salva(const QString& pasta, const QDateTime& quando) {
  // A burn that fails at once saves its start and its end within one second: the second log
  // takes a number rather than the first one's place.
  const QString base = QStringLiteral("log") + quando.toString(QStringLiteral("yyMMddHHmmss"));
  QString path = QDir(pasta).filePath(base + QStringLiteral(".txt"));
  // Tries "_2", "_3" and so on until it finds a name not yet taken in the folder.
  for (int n = 2; QFileInfo::exists(path); ++n)
    path = QDir(pasta).filePath(base + QStringLiteral("_%1.txt").arg(n));
  // Latin-1, with CR LF after every line, the last one included.
  QStringEncoder latin1(QStringEncoder::Latin1);
  QByteArray bytes;
  for (const QString& linha : linhas_) {
    bytes += latin1.encode(linha);
    bytes += "\r\n";
  }
  try {
    gravaArquivoAtomico(path, bytes);
  } catch (const ErroGravacao& e) {
    // Wraps the write error in BurnError with a Portuguese lead-in for the window.
    throw BurnError(QStringLiteral("O log da gravação não pôde ser salvo. ") + e.message());
  }
  // Only a successful write empties the log. After a throw the lines remain for another try.
  linhas_.clear();
  return path;
}

}  // namespace tavex::burn
