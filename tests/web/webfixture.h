/*
 * Each test gets a new database upgraded to its final schema, with the owner's station folder
 * pointed at a fresh listening folder. The ata and trecho helpers insert rows through the admin
 * connection, so seeding does not depend on the site's own account. The expected order is SetUp,
 * then seeding, then inicia, then get. inicia starts a ServidorWeb on a port the system picks and
 * stores it in porta, which get uses. TearDown destroys the server before the database goes.
 */
#pragma once

#include <QDir>
#include <QSqlQuery>
#include <memory>

#include "clientehttp.h"
#include "support/dbfixture.h"
#include "web/servidor.h"

namespace tavex::web::test {

using tavex::test::DatabaseTest;

// A fresh database at its final schema, a listening folder, and the real server on a port of
// its own, reading that database through the test server's account.
class WebTest : public DatabaseTest {
 protected:
  // The order is required: the base must exist, be connected and be upgraded before proprietario
  // can be updated to point at the listening folder.
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
    ouvir = folder.file(QStringLiteral("ouvir"));
    QDir().mkpath(ouvir);
    query(QStringLiteral("update proprietario set nome = 'Câmara Municipal de Teste', "
                         "pasta_estacao = '%1'")
              .arg(ouvir));
  }
  // The server is destroyed first so it stops using the database before DatabaseTest tears that
  // database down.
  void TearDown() override {
    servidor.reset();
    DatabaseTest::TearDown();
  }

  ServidorWeb::Opcoes opcoes() {
    const tavex::test::ServerAccount a = tavex::test::testServer();
    ServidorWeb::Opcoes o;
    o.config.banco = {a.host, a.user, a.password, a.port};
    o.config.endereco = QStringLiteral("127.0.0.1");
    // Port 0 lets the system choose a free port; inicia reads the real one back through porta().
    o.config.porta = 0;
    o.config.threads = 4;
    o.config.pastaCache = folder.file(QStringLiteral("cache"));
    // Searches by the database unless a test asks for the index (see inicia).
    o.config.renovacao = 0;
    o.banco = dbName;
    o.enderecoPublico = QStringLiteral("https://arquivo.example");
    return o;
  }
  void inicia(const ServidorWeb::Opcoes& o) {
    // The earlier server, if any, is stopped before the new one starts, so two never run at once
    // in one test.
    servidor.reset();
    servidor = std::make_unique<ServidorWeb>(o);
    servidor->inicia();
    porta = servidor->porta();
    ASSERT_GT(porta, 0);
    // With renovacao above 0, searches go through the index, so this waits up to 30 s for it to be
    // built before any request can race it.
    if (o.config.renovacao > 0) {
      ASSERT_TRUE(servidor->esperaIndice(30000)) << "the search index was not built";
    }
  }
  // Searching by the index (renovacao seconds between looks for changes) or the database (0).
  void iniciaBuscando(int renovacao) {
    ServidorWeb::Opcoes o = opcoes();
    o.config.renovacao = renovacao;
    inicia(o);
  }
  void inicia() { inicia(opcoes()); }

  // A record; returns its key.
  qint64 ata(const QString& numero, const QString& dia, const QString& classificacao,
             const QString& observacao, bool publica, const QString& arquivo = QString(),
             double tempo = 0) {
    QSqlQuery q(tavex::test::adminConnection());
    // The admin connection is not bound to the test database, so it is selected explicitly before
    // the insert.
    q.exec(QStringLiteral("use `%1`").arg(dbName));
    q.prepare(
        QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, "
                       "NOMEARQUIVO, TEMPO, PUBLICA) values (?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(numero);
    // An empty day binds a typed null date and an empty file name binds a null string, so those
    // columns are stored as NULL rather than as empty text.
    q.addBindValue(dia.isEmpty() ? QVariant(QMetaType(QMetaType::QDate)) : QVariant(dia));
    q.addBindValue(classificacao);
    q.addBindValue(observacao);
    q.addBindValue(arquivo.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : arquivo);
    q.addBindValue(tempo);
    q.addBindValue(publica ? QStringLiteral("S") : QStringLiteral("N"));
    EXPECT_TRUE(q.exec());
    return q.lastInsertId().toLongLong();
  }
  void trecho(qint64 ataId, const QString& descricao, double inicio, double fim) {
    QSqlQuery q(tavex::test::adminConnection());
    q.exec(QStringLiteral("use `%1`").arg(dbName));
    q.prepare(
        QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values (?, ?, ?, ?)"));
    q.addBindValue(ataId);
    q.addBindValue(descricao);
    q.addBindValue(inicio);
    q.addBindValue(fim);
    EXPECT_TRUE(q.exec());
  }
  RespostaHttp get(const QByteArray& alvo, const QList<QByteArray>& cabecalhos = {}) {
    return pede(porta, alvo, cabecalhos);
  }

  QString ouvir;
  std::unique_ptr<ServidorWeb> servidor;
  int porta = 0;
};

}  // namespace tavex::web::test
