/*
 * Helpers for the search tests: insereAta and insereTrecho add ata and trecho rows through bound
 * values and report a failed insert as a non-fatal test failure. PesquisaDbTest readies a database
 * in its final schema before each test. textoDoPdf reads a PDF back as text through pdftotext.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/dados.h"
#include "support/dbfixture.h"

namespace tavex::test {

// A record added through bound values (so test texts hold any character); its ATA_ID.
inline qint64 insereAta(QSqlDatabase db, const QString& numero, const QDate& dia,
                        const QString& classificacao, const QString& observacao = QString(),
                        const QString& arquivo = QString()) {
  QSqlQuery q(db);
  q.prepare(
      QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, "
                     "NOMEARQUIVO) values (?, ?, ?, ?, ?)"));
  q.addBindValue(numero);
  // An invalid date binds a typed null, so DATA is stored as SQL NULL.
  q.addBindValue(dia.isValid() ? QVariant(dia) : QVariant(QMetaType(QMetaType::QDate)));
  q.addBindValue(classificacao);
  // A null QString, the default, binds NULL, while an empty non-null one binds ''.
  q.addBindValue(observacao.isNull() ? QVariant(QMetaType(QMetaType::QString))
                                     : QVariant(observacao));
  q.addBindValue(arquivo.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(arquivo));
  EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
  // After a failed insert, lastInsertId is invalid and this returns 0.
  return q.lastInsertId().toLongLong();
}

inline void insereTrecho(QSqlDatabase db, qint64 ataId, const QString& descricao) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("insert into trecho (ata_id, descricao) values (?, ?)"));
  q.addBindValue(ataId);
  q.addBindValue(descricao);
  EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
}

// A database in its final schema, on the program's own connection.
class PesquisaDbTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // The base is created, then connected, then upgraded over the open connection to its final
    // schema.
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
  }
  qint64 ata(const QString& numero, const QDate& dia, const QString& classificacao,
             const QString& observacao = QString(), const QString& arquivo = QString()) {
    return insereAta(data->con, numero, dia, classificacao, observacao, arquivo);
  }
  QSqlDatabase data_() { return data->con; }
};

// The text of a PDF as `pdftotext -layout` lays it out.
inline QString textoDoPdf(const QString& pdf) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  // A run longer than 60 seconds or a non-zero exit records a failure and returns an empty string.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    ADD_FAILURE() << "pdftotext failed: " << p.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace tavex::test
