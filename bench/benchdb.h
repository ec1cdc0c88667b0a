#pragma once

#include <QSqlError>
#include <QSqlQuery>
#include <memory>

#include "benchutil.h"
#include "common/cfgini.h"
#include "common/password.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/schema.h"

// What the benchmark programs that fill a database share.
namespace tavex::bench {

// The bench server's account, as bench/run exports it.
inline ConnectionSettings servidor() {
  return {qEnvironmentVariable("TAVEX_TEST_DB_HOST"), qEnvironmentVariable("TAVEX_TEST_DB_USER"),
          qEnvironmentVariable("TAVEX_TEST_DB_PASSWORD"),
          qEnvironmentVariableIntValue("TAVEX_TEST_DB_PORT")};
}

// Connects the data module to database `db` on the bench server; ends the program on a failure.
inline void conecta(TdmDados& data, const QString& db, const char* program) {
  setDatabaseNameForTests(db);
  if (!data.conectar(servidor()))
    fail(program, data.con.lastError().text());
}

// Runs the creation script of database `db` on `q`'s connection; the administrator's password
// is "bench". Ends the program with the server's text on a failure.
inline void criaBase(QSqlQuery& q, const QString& db, const char* program) {
  for (const QString& statement : baseScript(db)) {
    q.prepare(statement);
    if (statement.contains(kAdminPasswordParameter))
      q.bindValue(kAdminPasswordParameter, hashPassword(QStringLiteral("bench")));
    if (!q.exec())
      fail(program, statement + QStringLiteral(": ") + q.lastError().text());
  }
}

// Drops database `db` on the bench server and makes it again from the creation script.
inline void recriaBase(const QString& db, const char* program) {
  {
    QSqlDatabase admin =
        QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("admin"));
    const ConnectionSettings s = servidor();
    admin.setHostName(s.host);
    admin.setPort(s.port);
    admin.setUserName(s.user);
    admin.setPassword(s.password);
    if (!admin.open())
      fail(program, admin.lastError().text());
    QSqlQuery q(admin);
    q.exec(QStringLiteral("drop database if exists `%1`").arg(db));
    criaBase(q, db, program);
  }
  QSqlDatabase::removeDatabase(QStringLiteral("admin"));
}

// NUMERO, DATA and CLASSIFICACAO of synthetic record number `seq` (of MariaDB's seq_1_to_N):
// 400 numbers a year over 25 years, dates over some 25 years, the three kinds in turn.
inline const QString kNumeroDataClassificacao = QStringLiteral(
    "concat(lpad(seq mod 400, 3, '0'), '/', 2000 + seq mod 25), "
    "date_add('2000-01-01', interval seq mod 9000 day), "
    "elt(1 + seq mod 3, 'Ordinária', 'Extraordinária', 'Solene')");

// Answers Yes, shows nothing, and ends the program on an error box.
class QuietDialogs : public Dialogs {
 public:
  explicit QuietDialogs(const char* program) : program_(program) {}
  bool ask(const QString&) override { return true; }
  void inform(const QString&) override {}
  void warn(const QString&) override {}
  void error(const QString& text) override { fail(program_, text); }
  QString openFile(const FileRequest&) override { return {}; }
  QString saveFile(const FileRequest&) override { return {}; }
  std::unique_ptr<Progress> progress(const QString&, qint64) override {
    struct None : Progress {
      void setValue(qint64) override {}
      void setText(const QString&) override {}
    };
    return std::make_unique<None>();
  }

 private:
  const char* program_;
};

}  // namespace tavex::bench
