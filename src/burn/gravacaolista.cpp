#include "burn/gravacaolista.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QVariant>
#include <cmath>

#include <QSqlError>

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
    throw BurnError(
        QStringLiteral("A lista de atas não pôde ser lida: %1").arg(q.lastError().text()));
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

QString caminhoDoAudio(const QString& pastaSom, const QString& nomearquivo) {
  if (nomearquivo.isEmpty() || nomearquivo == QLatin1String(".") ||
      nomearquivo == QLatin1String("..") || nomearquivo.contains(QLatin1Char('/')) ||
      nomearquivo.contains(QLatin1Char('\\')) || nomearquivo.contains(QChar(0)))
    return QString();
  return QDir(pastaSom).filePath(nomearquivo);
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
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw BurnError(
        QStringLiteral("O log %1 não pôde ser gravado: %2").arg(path, file.errorString()));
  linhas_.clear();
  return path;
}

}  // namespace tavex::burn
