#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace tavex {

// Statements that create the database and its base tables with the first administrator.
// `adminPasswordPlaceholder` is bound to the administrator's stored password by the caller.
QStringList baseScript(const QString& database);
inline const QString kAdminPasswordParameter = QStringLiteral(":senha_admin");

// Brings the schema up to date, one recorded step at a time. Each step runs once; a failing
// step reports itself, is not recorded, and the sequence goes on with the next one.
class SchemaUpgrade {
 public:
  explicit SchemaUpgrade(QSqlDatabase connection);

  // Step 2.0.0: first, on the caller's query.
  void update2_0_0(QSqlQuery& query);
  // Every later step, in order, on a fresh upgrade query.
  void processaUpdates();
  // Both, as start-up runs them.
  void run();

  // The versions every start brings the schema to, in order.
  static QStringList versions();

  // Sets `sql` as the upgrade query's text and executes it; counts the statement in iStep.
  void exec(const QString& sql);

  int iStep = 0;

 private:
  struct Step {
    QString version;
    std::vector<std::function<void()>> actions;
  };
  bool hasRun(const QString& version);
  // Counts the statement in iStep; runs it unless its effect is there already.
  void execUnless(bool done, const QString& sql);
  bool columnExists(const QString& table, const QString& column);
  void runStep(const Step& step);
  std::vector<Step> laterSteps();
  void hashEveryFile();
  void storePasswordsInStoredForm();

  QSqlDatabase db_;
  std::unique_ptr<QSqlQuery> FQuery;
  bool historyTableExists_ = false;
};

}  // namespace tavex
