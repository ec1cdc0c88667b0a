/*
 * Exercises TdmDados::configuraConexao, which opens the connection from the settings in cfg.ini.
 * On failure it asks a Portuguese question naming the server. A yes answer calls the setup
 * callback passed to the constructor and, if that returns true, tries again. A no answer, a false
 * return or an Error thrown by the callback ends in false. The fixture's ScriptedDialogs answers
 * the dialogs, and ScriptedModal drives the real TfrmConfiguracoes in connection mode. The last
 * test kills a live session on the server and checks that the client's English becomes a
 * Portuguese message naming host and port.
 */
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>

#include "common/cfgini.h"
#include "common/textosistema.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/errors.h"
#include "settings/configuracoes.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

// A local port nothing listens on.
int closedPort() {
  // Listening with no port given lets the system pick a free one. The probe stops listening when
  // it goes out of scope, so the returned number has no listener.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  return probe.serverPort();
}

class ConnectionTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
  }
  ServerAccount wrongPassword() {
    ServerAccount a = testServer();
    a.password += QStringLiteral("-errada");
    return a;
  }
  // A connection question is recognised by its fixed first line and fixed closing question,
  // whatever failure detail lies between them.
  static bool isConnectionQuestion(const QString& text) {
    return text.startsWith(
               QStringLiteral("Não foi possível estabelecer uma conexão com o servidor.\n")) &&
           text.endsWith(QStringLiteral("\n\nDeseja configurar a conexão?"));
  }
};

TEST_F(ConnectionTest, ConnectsWithTheSettingsOfCfgIni) {
  connect();
  EXPECT_TRUE(data->con.isOpen());
  EXPECT_EQ(data->con.databaseName(), dbName);
  EXPECT_TRUE(dialogs->shown().empty());
}

// The client library's own refusals, each put into Portuguese with the server named.
TEST_F(ConnectionTest, EachFailureAsksInPortugueseNamingTheServerAndNoGivesUp) {
  struct Case {
    const char* name;
    ServerAccount account;
    QString databaseOverride;
    QString expectedText;
  };
  // This is the working account with only its port changed, so the failure is an unreachable
  // server rather than a refused login.
  ServerAccount unreachable = testServer();
  unreachable.port = closedPort();
  const auto servidor = [](const ServerAccount& a) {
    return QStringLiteral("%1:%2").arg(a.host).arg(a.port);
  };
  const Case cases[] = {
      {"wrong password",
       wrongPassword(),
       {},
       QStringLiteral(": usuário ou senha incorretos (servidor %1).").arg(servidor(testServer()))},
      {"unreachable server",
       unreachable,
       {},
       QStringLiteral("Não foi possível conectar ao servidor de banco de dados %1 (")
           .arg(servidor(unreachable))},
      {"missing database", testServer(), QStringLiteral("tavex_nao_existe"),
       QStringLiteral("O banco de dados \"tavex_nao_existe\" não existe (servidor %1).")
           .arg(servidor(testServer()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A single no answer means only one question may appear and the setup callback must not run.
    ScriptedDialogs answers;
    answers.answer(false);
    writeCfg(c.account);
    if (!c.databaseOverride.isEmpty())
      setDatabaseNameForTests(c.databaseOverride);
    bool setupOffered = false;
    // The callback records whether it was called. The assignment yields true, which would count as
    // a finished setup if it ever ran.
    TdmDados module([&] { return setupOffered = true; });
    EXPECT_FALSE(module.configuraConexao());
    EXPECT_FALSE(module.con.isOpen());
    EXPECT_FALSE(setupOffered);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_TRUE(isConnectionQuestion(answers.shown()[0].text))
        << answers.shown()[0].text.toStdString();
    const QString texto = answers.shown()[0].text;
    EXPECT_TRUE(texto.contains(c.expectedText)) << texto.toStdString();
    // Fragments of the client library's English texts must not survive the translation.
    for (const char* ingles : {"Access denied", "Can't", "Unknown", "server", "using password"})
      EXPECT_FALSE(texto.contains(QLatin1String(ingles))) << texto.toStdString();
    // Restores the database name so the override does not carry over to the next case.
    setDatabaseNameForTests(dbName);
  }
}

TEST_F(ConnectionTest, PortThatIsNotANumberUsesTheDefault) {
  writeConnectionSettings(cfgIniPath(), testServer().host, testServer().user, testServer().password,
                          QStringLiteral("abc"));
  dialogs->answer(false);
  TdmDados module;
  module.configuraConexao();
  // abc does not parse as a port, so the connection falls back to 3306.
  EXPECT_EQ(module.con.port(), 3306);
}

TEST_F(ConnectionTest, SavedSettingsAreRetriedAtOnceAndASecondFailureAsksAgain) {
  writeCfg(wrongPassword());
  // Two yes answers are queued, one for each failed attempt.
  dialogs->answer(true).answer(true);
  int offered = 0;
  TdmDados module([&] {
    // First attempt at setting up: still wrong; second: right.
    ++offered;
    // The first call saves the wrong password again, so the retry fails and a second question
    // follows. The second call saves the right account and the retry succeeds, which gives two
    // calls and two questions.
    writeCfg(offered == 1 ? wrongPassword() : testServer());
    return true;
  });
  EXPECT_TRUE(module.configuraConexao());
  EXPECT_TRUE(module.con.isOpen());
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 2);
}

TEST_F(ConnectionTest, CancellingTheSetupOrAnErrorInItGivesUp) {
  writeCfg(wrongPassword());
  dialogs->answer(true);
  TdmDados cancelled([] { return false; });
  EXPECT_FALSE(cancelled.configuraConexao());
  // A callback that returns false ends the loop after the first question, with no further attempt.
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 1);
}

TEST_F(ConnectionTest, ErrorRaisedByTheSetupIsShownAndCountsAsGivingUp) {
  writeCfg(wrongPassword());
  dialogs->answer(true);
  // The thrown message reaches the error box exactly as written, with no prefix added.
  TdmDados failing([]() -> bool { throw Error(QStringLiteral("janela quebrada")); });
  EXPECT_FALSE(failing.configuraConexao());
  const QStringList errors = dialogs->texts(Kind::Error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], QStringLiteral("janela quebrada"));
}

// The real dialog in connection-setup mode, driven as an operator would.
TEST_F(ConnectionTest, SetupDialogSavesScrambledSettingsAndTheConnectionIsRetried) {
  writeCfg(wrongPassword());
  dialogs->answer(true);
  const ServerAccount right = testServer();
  ScriptedModal modal([&](QDialog& dialog) {
    // The modal hook receives the real dialog, and in connection mode only the database tab is
    // visible.
    auto& setup = dynamic_cast<TfrmConfiguracoes&>(dialog);
    EXPECT_EQ(setup.modo(), TfrmConfiguracoes::Modo::ConfiguracaoConexao);
    for (int i = 0; i < setup.pgcConfiguracoes->count(); ++i)
      EXPECT_EQ(setup.pgcConfiguracoes->isTabVisible(i),
                setup.pgcConfiguracoes->widget(i) == setup.tabBanco);
    // The stored password is shown unscrambled.
    EXPECT_EQ(setup.edtBancoSenha->text(), wrongPassword().password);
    setup.edtBancoSenha->setText(right.password);
    setup.show();
    // Clicking save writes cfg.ini and accepts the dialog, and its result is returned to
    // openModal.
    QTest::mouseClick(setup.btnBancoSalvar, Qt::LeftButton);
    return setup.result();
  });
  TdmDados module([] {
    TfrmConfiguracoes setup(TfrmConfiguracoes::Modo::ConfiguracaoConexao);
    return openModal(setup) == QDialog::Accepted;
  });
  EXPECT_TRUE(module.configuraConexao());
  EXPECT_EQ(modal.opened(), 1);
  QFile cfg(cfgIniPath());
  ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
  const QByteArray bytes = cfg.readAll();
  // The file must not hold the password in clear text. With an empty password there is nothing to
  // look for, so the check is skipped.
  if (!right.password.isEmpty()) {
    EXPECT_FALSE(bytes.contains(right.password.toUtf8()));
  }
  // Reading the file back through readConnectionSettings still yields the plain password.
  EXPECT_EQ(readConnectionSettings(cfgIniPath()).password, right.password);
}

TEST_F(ConnectionTest, CancelAndEscInTheSetupDialogLeaveCfgIniAlone) {
  writeCfg(wrongPassword());
  QFile cfg(cfgIniPath());
  ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
  const QByteArray before = cfg.readAll();
  cfg.close();
  // Both ways of leaving the dialog are tried, each after the host field changes. Either one must
  // reject the dialog and hide it.
  for (bool useEsc : {false, true}) {
    TfrmConfiguracoes setup(TfrmConfiguracoes::Modo::ConfiguracaoConexao);
    setup.show();
    setup.edtBancoHost->setText(QStringLiteral("outro-servidor"));
    if (useEsc)
      QTest::keyClick(setup.edtBancoHost, Qt::Key_Escape);
    else
      QTest::mouseClick(setup.btnBancoCancelar, Qt::LeftButton);
    EXPECT_EQ(setup.result(), QDialog::Rejected);
    EXPECT_FALSE(setup.isVisible());
  }
  ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
  EXPECT_EQ(cfg.readAll(), before);
}

// A connection the server ended (killed, restarted, timed out) while the program was using it:
// the next statement says so in Portuguese and names the server, whatever the client's English.
TEST_F(ConnectionTest, AConnectionTheServerEndedIsToldInPortugueseNamingTheServer) {
  const ServerAccount conta = testServer();
  const QString servidor = QStringLiteral("%1:%2").arg(conta.host).arg(conta.port);
  {
    // A separate named connection is used, so that only its own server session is killed.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("morta"));
    db.setHostName(conta.host);
    db.setPort(conta.port);
    db.setUserName(conta.user);
    db.setPassword(conta.password);
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery id(db);
    execOrThrow(id, QStringLiteral("select connection_id()"));
    ASSERT_TRUE(id.next());
    // adminExec runs the kill from another connection and ends this session by its id.
    adminExec(QStringLiteral("kill connection %1").arg(id.value(0).toLongLong()));

    QSqlQuery depois(db);
    ASSERT_FALSE(depois.exec(QStringLiteral("select 1")));
    const QSqlError ingles = depois.lastError();
    const int codigo = ingles.nativeErrorCode().toInt();
    // The test accepts any of these native codes for the ended connection.
    EXPECT_TRUE(codigo == 2006 || codigo == 2013 || codigo == 1927 || codigo == 4031)
        << codigo << " " << ingles.databaseText().toStdString();
    // DatabaseError takes the raw error together with the host:port from servidorDoBanco. It
    // builds a Portuguese message that opens by naming the server.
    const DatabaseError erro(ingles, servidorDoBanco(depois.driver()));
    EXPECT_TRUE(erro.message().startsWith(
        QStringLiteral("A conexão com o servidor de banco de dados %1 ").arg(servidor)))
        << erro.message().toStdString() << " / " << ingles.databaseText().toStdString();
    // The library's text alone, as it may reach a message through another road.
    const QString traduzido = emPortugues(ingles.databaseText());
    // The check ignores case, so no English fragment may remain in any letter case.
    for (const char* texto : {"gone away", "Lost connection", "server", "killed"})
      EXPECT_FALSE(traduzido.contains(QLatin1String(texto), Qt::CaseInsensitive))
          << traduzido.toStdString();

    // The road every statement of the program takes.
    QSqlQuery outra(db);
    try {
      // execOrThrow must itself raise a DatabaseError whose message is in Portuguese and names the
      // server.
      execOrThrow(outra, QStringLiteral("select 1"));
      ADD_FAILURE() << "a dead connection answered";
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.message().contains(servidor)) << e.message().toStdString();
      EXPECT_TRUE(
          e.message().startsWith(QStringLiteral("A conexão com o servidor de banco de dados")))
          << e.message().toStdString();
    }
    db.close();
  }
  // removeDatabase runs after the block, once db and the queries that used it have been destroyed.
  QSqlDatabase::removeDatabase(QStringLiteral("morta"));
}

}  // namespace
}  // namespace tavex::test
