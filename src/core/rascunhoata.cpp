/*
 * Keeps one draft of a minutes record as a version-1 JSON object. guardaRascunhoAta writes each
 * field as null, an ISO date or a string, and replaces the file whole. leRascunhoAta rebuilds the
 * fields, turning back into a QDate only the key DATA, matched in any case. descartaRascunhoAta
 * deletes the file.
 */
#include "core/rascunhoata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "common/escritaatomica.h"

namespace tavex {

QString caminhoRascunhoAta() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/tavexSound/rascunho-ata.json");
}

void guardaRascunhoAta(const RascunhoAta& r, const QString& caminho) {
  QJsonObject valores;
  for (auto it = r.valores.cbegin(); it != r.valores.cend(); ++it) {
    const QVariant& v = it.value();
    if (v.isNull())
      valores.insert(it.key(), QJsonValue::Null);
    else if (v.metaType().id() == QMetaType::QDate)
      valores.insert(it.key(), v.toDate().toString(Qt::ISODate));
    else
      valores.insert(it.key(), v.toString());
  }
  QJsonObject raiz;
  raiz.insert(QStringLiteral("versao"), 1);
  raiz.insert(QStringLiteral("ata_id"), r.ataId);
  raiz.insert(QStringLiteral("valores"), valores);
  raiz.insert(QStringLiteral("motivo"), r.motivo);
  raiz.insert(QStringLiteral("quando"), r.quando.toString(Qt::ISODate));
  // The data folder may not exist yet on first use.
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  // What the clerk typed may be private: the user's alone.
  gravaArquivoAtomico(caminho, QJsonDocument(raiz).toJson(), 0600);
}

std::optional<RascunhoAta> leRascunhoAta(const QString& caminho) {
  QFile arquivo(caminho);
  if (!arquivo.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(arquivo.readAll());
  // A missing, unreadable or malformed file, or one of another version, reads as no draft.
  if (!doc.isObject() || doc.object().value(QStringLiteral("versao")).toInt() != 1)
    return std::nullopt;
  const QJsonObject raiz = doc.object();
  RascunhoAta r;
  // A missing ata_id reads as 0, which means a new record.
  r.ataId = raiz.value(QStringLiteral("ata_id")).toInteger();
  r.motivo = raiz.value(QStringLiteral("motivo")).toString();
  r.quando = QDateTime::fromString(raiz.value(QStringLiteral("quando")).toString(), Qt::ISODate);
  const QJsonObject valores = raiz.value(QStringLiteral("valores")).toObject();
  for (auto it = valores.begin(); it != valores.end(); ++it) {
    if (it.value().isNull())
      r.valores.insert(it.key(), QVariant());
    else if (it.key().compare(QStringLiteral("DATA"), Qt::CaseInsensitive) == 0)
      r.valores.insert(it.key(), QDate::fromString(it.value().toString(), Qt::ISODate));
    else
      r.valores.insert(it.key(), it.value().toString());
  }
  return r;
}

void descartaRascunhoAta(const QString& caminho) {
  // The result of remove is ignored, so a file that is not there is not an error.
  QFile::remove(caminho);
}

}  // namespace tavex
