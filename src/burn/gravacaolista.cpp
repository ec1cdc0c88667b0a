#include "burn/gravacaolista.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QVariant>
#include <cmath>

#include <QSqlError>

#include "common/escritaatomica.h"
#include "core/caminhoseguro.h"
#include "core/errors.h"

namespace tavex::burn {

QString encurtaObservacao(const QString& obs) {
  return obs.size() > 100 ? obs.left(97) + QStringLiteral("...") : obs;
}

QString megabytesInteiros(double bytes, const QLocale& locale) {
  const double mb = std::round(bytes / 1024.0 / 1024.0);
  return locale.toString(qint64(mb));
}

QList<AtaParaGravar> carregaAtas(const QSqlDatabase& db) {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral(
          "select a.ATA_ID, a.NUMERO, a.DATA, a.CLASSIFICACAO, a.NOMEARQUIVO, a.TAMANHO, "
          "a.OBSERVACAO, a.arquivo_md5 from ata a order by a.DATA, a.NUMERO")))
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
    a.tamanho = a.nomearquivo.isEmpty() ? 0.0 : q.value(5).toDouble();
    a.obs = encurtaObservacao(q.value(6).toString());
    a.md5 = q.value(7).toString();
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
      s.deFora << AtaDeFora{&a, QStringLiteral("não tem áudio")};
      continue;
    }
    const CaminhoArquivo arquivo = caminhoNaPasta(pastaSom, a.nomearquivo);
    if (!arquivo.aceito()) {
      // Its sentence goes on after the record's name: without its own full stop.
      QString motivo = arquivo.recusa;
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
  return ata.data.isValid()
             ? numero + QStringLiteral(" de ") + ata.data.toString(QStringLiteral("dd/MM/yyyy"))
             : numero;
}

QString textoDeFora(const QList<AtaDeFora>& deFora, int limite) {
  if (deFora.isEmpty())
    return QString();
  QString texto = deFora.size() == 1
                      ? QStringLiteral("Uma ata marcada fica fora do disco:")
                      : QStringLiteral("%1 atas marcadas ficam fora do disco:").arg(deFora.size());
  for (qsizetype i = 0; i < deFora.size() && i < limite; ++i)
    texto += QStringLiteral("\n") + identificaAta(*deFora[i].ata) + QStringLiteral(": ") +
             deFora[i].motivo + QLatin1Char('.');
  if (deFora.size() > limite)
    texto +=
        QStringLiteral("\n... e mais %1 (veja o log da gravação).").arg(deFora.size() - limite);
  return texto;
}

void LogGravacao::adiciona(const QString& texto, const QDateTime& quando) {
  linhas_ << quando.toString(QStringLiteral("yy-MM-dd HH:mm:ss")) + QStringLiteral(" - ") + texto;
}

QString LogGravacao::salva(const QString& pasta, const QDateTime& quando) {
  // A burn that fails at once saves its start and its end within one second: the second log
  // takes a number rather than the first one's place.
  const QString base = QStringLiteral("log") + quando.toString(QStringLiteral("yyMMddHHmmss"));
  QString path = QDir(pasta).filePath(base + QStringLiteral(".txt"));
  for (int n = 2; QFileInfo::exists(path); ++n)
    path = QDir(pasta).filePath(base + QStringLiteral("_%1.txt").arg(n));
  QStringEncoder latin1(QStringEncoder::Latin1);
  QByteArray bytes;
  for (const QString& linha : linhas_) {
    bytes += latin1.encode(linha);
    bytes += "\r\n";
  }
  try {
    gravaArquivoAtomico(path, bytes);
  } catch (const ErroGravacao& e) {
    throw BurnError(QStringLiteral("O log da gravação não pôde ser salvo. ") + e.message());
  }
  linhas_.clear();
  return path;
}

}  // namespace tavex::burn
