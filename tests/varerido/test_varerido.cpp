/*
 * Tests the tool that creates the application's database, in three ways. Direct calls to
 * criaBancoDeDados run against the test server. The TfrmVareRido window is driven through its
 * fields, keys and button. A TavexVareRido binary is started as a child process, with its
 * passwords passed in environment variables. CreationTest takes the server account, query, scalar,
 * dbName, dialogs and adminExec from DatabaseTest. BatchTest always works on the fixed name
 * "tavex_sound" and drops it around each test. Each refusal is expected to leave no database
 * behind and no Qt connection whose name contains "varerido", and to report a fixed Portuguese
 * text.
 */
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <functional>

#include "app/frmprincipal.h"
#include "common/cfgini.h"
#include "common/password.h"
#include "common/programfolder.h"
#include "core/database.h"
#include "core/errors.h"
#include "core/schema.h"
#include "support/dbfixture.h"
#include "varerido/criacao.h"
#include "varerido/frmvarerido.h"

// Readable failures of comparisons of texts.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

// Fills the window and the direct calls from the same testServer() account, so both paths reach
// the database named by the fixture.
class CreationTest : public DatabaseTest {
 protected:
  // The test server's account and the administrator's password typed twice.
  static void preenche(TfrmVareRido& window, const QString& senha, const QString& confirmacao) {
    const ServerAccount a = testServer();
    window.edtHost->setText(a.host);
    window.edtPorta->setText(QString::number(a.port));
    window.edtUser->setText(a.user);
    window.edtPass->setText(a.password);
    // The two administrator fields are set separately so a test can make them differ, as the
    // refusal test does with "abc" and "abd".
    window.edtSenhaAdmin->setText(senha);
    window.edtConfirmaSenhaAdmin->setText(confirmacao);
  }
  // Brace-initialised in the order host, port, user, password; tests change a copy's user or
  // password to provoke server refusals.
  ServidorCriacao servidor() const {
    const ServerAccount a = testServer();
    return {a.host, a.port, a.user, a.password};
  }
  QStringList tables() {
    QStringList names;
    QSqlQuery q = query(QStringLiteral("show tables"));
    while (q.next())
      names << q.value(0).toString();
    // Sorting makes the comparison with a literal list independent of the order in which "show
    // tables" returns names.
    names.sort();
    return names;
  }
};

// One creation with no organisation still yields exactly four tables, one user row and one
// proprietario row.
TEST_F(CreationTest, CreatesTheBaseTablesTheAdministratorAndTheOrganisationRow) {
  criaBancoDeDados(servidor(), QStringLiteral("s3nh@ forte"));
  EXPECT_EQ(tables(), (QStringList{"ata", "proprietario", "trecho", "usuario"}));
  QSqlQuery admin =
      query(QStringLiteral("select login, nome, senha, habilitado, administrador from usuario"));
  ASSERT_TRUE(admin.next());
  EXPECT_EQ(admin.value(0).toString(), QStringLiteral("ADMIN"));
  EXPECT_EQ(admin.value(1).toString(), QStringLiteral("Administrador"));
  // The password column holds whatever verifyPassword accepts for the typed text, so the test
  // checks it through that call rather than comparing it directly.
  EXPECT_TRUE(verifyPassword(admin.value(2).toString(), QStringLiteral("s3nh@ forte")));
  EXPECT_EQ(admin.value(3).toString(), QStringLiteral("S"));
  EXPECT_EQ(admin.value(4).toString(), QStringLiteral("S"));
  // Exactly one user row: a second row here would fail the test.
  EXPECT_FALSE(admin.next());
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from proprietario")).toInt(), 1);
  // The engine is read from information_schema for the current database() only, so tables of the
  // same name in other databases do not count.
  EXPECT_EQ(scalar(QStringLiteral("select engine from information_schema.tables where "
                                  "table_schema = database() and table_name = 'ata'"))
                .toString(),
            QStringLiteral("MyISAM"));
}

// A second creation must throw code 1007 with the Portuguese message, and must keep both the
// inserted ata row and the first administrator password.
TEST_F(CreationTest, AnExistingDatabaseIsLeftUntouched) {
  criaBancoDeDados(servidor(), QStringLiteral("primeira"));
  query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO) values ('1/2015', 'Solene')"));
  try {
    criaBancoDeDados(servidor(), QStringLiteral("segunda"));
    // Reached only if the second call returns normally; the catch below then never runs.
    FAIL() << "a second creation must fail";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), 1007);
    EXPECT_EQ(e.message(),
              QStringLiteral("O banco de dados \"%1\" já existe neste servidor").arg(dbName));
  }
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 1);
  EXPECT_TRUE(verifyPassword(scalar(QStringLiteral("select senha from usuario")).toString(),
                             QStringLiteral("primeira")));
}

// Each case gives the input, whether problemaOrganizacao accepts it, and the formatted text it is
// stored as. An empty CNPJ is accepted and stays empty. Surrounding spaces are dropped, and
// fourteen bare digits gain their dots, slash and dash.
TEST(Organizacao, TaxIdNeedsFourteenDigitsWithValidCheckDigits) {
  const struct {
    const char* cnpj;
    bool aceito;
    const char* gravado;
  } casos[] = {
      {"", true, ""},
      {"12.345.678/0001-95", true, "12.345.678/0001-95"},
      {"12345678000195", true, "12.345.678/0001-95"},
      {" 12.345.678/0001-95 ", true, "12.345.678/0001-95"},
      {"12.345.678/0001-96", false, nullptr},  // wrong second check digit
      {"12.345.678/0001-85", false, nullptr},  // wrong first check digit
      {"1234567800019", false, nullptr},       // 13 digits
      {"11.111.111/1111-11", false, nullptr},  // same digit throughout passes the sums only
      {"12a345678000195", false, nullptr},
  };
  for (const auto& c : casos) {
    // The name is left empty so that only the CNPJ decides the outcome; an empty problem text
    // means acceptance.
    const OrganizacaoCriacao org{QString(), QString::fromLatin1(c.cnpj)};
    EXPECT_EQ(problemaOrganizacao(org).isEmpty(), c.aceito) << c.cnpj;
    if (c.aceito) {
      // The formatted form is checked only for accepted inputs, since the refused cases give
      // nullptr for it.
      EXPECT_EQ(cnpjFormatado(org.cnpj), QString::fromLatin1(c.gravado)) << c.cnpj;
    }
  }
  // The name limit sits at 150 characters: 151 'x' is refused and 150 passes.
  EXPECT_FALSE(problemaOrganizacao({QString(151, QLatin1Char('x')), {}}).isEmpty());
  EXPECT_TRUE(problemaOrganizacao({QString(150, QLatin1Char('x')), {}}).isEmpty());
}

// The name loses its surrounding spaces and the bare digits are stored in formatted form.
TEST_F(CreationTest, OrganisationNameAndTaxIdGoIntoItsRow) {
  criaBancoDeDados(
      servidor(), QStringLiteral("a"),
      {QStringLiteral(" Câmara Municipal de Vereda "), QStringLiteral("12345678000195")});
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from proprietario")).toInt(), 1);
  EXPECT_EQ(scalar(QStringLiteral("select nome from proprietario")).toString(),
            QStringLiteral("Câmara Municipal de Vereda"));
  EXPECT_EQ(scalar(QStringLiteral("select cnpj from proprietario")).toString(),
            QStringLiteral("12.345.678/0001-95"));
}

// Checks three things: the password fields show '*', Enter in a text field creates nothing, and
// Enter on the focused button runs the creation.
TEST_F(CreationTest, WindowAsksForTheOrganisationAndEnterCreatesOnlyOnTheButton) {
  TfrmVareRido window;
  preenche(window, QStringLiteral("abc"), QStringLiteral("abc"));
  window.show();
  for (QLineEdit* senha : {window.edtPass, window.edtSenhaAdmin, window.edtConfirmaSenhaAdmin}) {
    QStyleOptionFrame opt;
    opt.initFrom(senha);
    EXPECT_EQ(senha->echoMode(), QLineEdit::Password);
    // The echo character is asked of the field's own style through SH_LineEdit_PasswordCharacter,
    // so the check holds for whichever style the test platform uses.
    EXPECT_EQ(senha->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &opt, senha), '*');
  }

  // Enter in a field creates nothing.
  window.edtNomeOrganizacao->setFocus();
  window.edtNomeOrganizacao->setText(QStringLiteral("Câmara de Vereda"));
  // Return, from the main keyboard, is tried in the name field; the keypad's Enter is tried in the
  // CNPJ field below.
  QTest::keyClick(window.edtNomeOrganizacao, Qt::Key_Return);
  window.edtCnpj->setFocus();
  QTest::keyClicks(window.edtCnpj, QStringLiteral("12.345.678/0001-99"));
  QTest::keyClick(window.edtCnpj, Qt::Key_Enter);
  // No dialog of any kind was shown, which tells that neither key reached the creation.
  EXPECT_TRUE(dialogs->shown().empty());
  EXPECT_FALSE(databaseExists(dbName));

  // On the button, Enter presses it: the wrong tax id is refused before anything is created.
  window.btnCriar->setFocus();
  // The CNPJ ends in 99, which the validation refuses. Exactly one warning is shown, it mentions
  // CNPJ, and focus is moved to edtCnpj.
  QTest::keyClick(window.btnCriar, Qt::Key_Return);
  ASSERT_EQ(dialogs->texts(Kind::Warn).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Warn)[0].contains(QStringLiteral("CNPJ")));
  EXPECT_FALSE(databaseExists(dbName));
  EXPECT_EQ(window.focusWidget(), window.edtCnpj) << "the field to correct";

  // With the correct check digits the same key press succeeds, and the row joins the name and the
  // formatted CNPJ.
  window.edtCnpj->setText(QStringLiteral("12.345.678/0001-95"));
  window.btnCriar->setFocus();
  QTest::keyClick(window.btnCriar, Qt::Key_Return);
  EXPECT_EQ(dialogs->texts(Kind::Inform),
            QStringList{QStringLiteral("Base de Dados criada com sucesso!")});
  EXPECT_EQ(scalar(QStringLiteral("select concat(nome, ' ', cnpj) from proprietario")).toString(),
            QStringLiteral("Câmara de Vereda 12.345.678/0001-95"));
}

// A refused login throws DatabaseError, creates no database, and leaves no registered connection
// whose name contains "varerido".
TEST_F(CreationTest, WrongServerPasswordCreatesNothing) {
  ServidorCriacao s = servidor();
  s.password += QStringLiteral("x");
  EXPECT_THROW(criaBancoDeDados(s, QStringLiteral("a")), DatabaseError);
  EXPECT_FALSE(databaseExists(dbName));
  EXPECT_EQ(QSqlDatabase::connectionNames().filter(QStringLiteral("varerido")), QStringList());
}

// The account may create and drop only this database. The failure therefore comes after the
// database exists, which tests the cleanup of a half-finished creation.
TEST_F(CreationTest, ACreationThatFailsMidwayLeavesNoDatabaseAndNoConnection) {
  // An account that may create and drop this database but not write rows into it: the script
  // fails at the administrator's row, after the database and its tables were made.
  const QString account = QStringLiteral("vr_%1").arg(QCoreApplication::applicationPid());
  adminExec(QStringLiteral("create or replace user '%1'@'127.0.0.1' identified by 'senha-vr'")
                .arg(account));
  adminExec(
      QStringLiteral("grant create, drop on `%1`.* to '%2'@'127.0.0.1'").arg(dbName, account));
  // Its destructor drops the account even when an ASSERT below returns from the test early.
  struct DropAccount {
    QString name;
    ~DropAccount() { adminExec(QStringLiteral("drop user if exists '%1'@'127.0.0.1'").arg(name)); }
  } dropAccount{account};
  ServidorCriacao s = servidor();
  s.user = account;
  s.password = QStringLiteral("senha-vr");
  try {
    criaBancoDeDados(s, QStringLiteral("admin"));
    FAIL() << "the account may not insert the administrator";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("não tem permissão de INSERT na tabela")))
        << e.what();
  }
  // The database that the creation made before failing has been dropped.
  EXPECT_FALSE(databaseExists(dbName)) << "the half-made database is dropped";
  EXPECT_EQ(QSqlDatabase::connectionNames().filter(QStringLiteral("varerido")), QStringList());
  // The server sees the session end (it notices a closed socket a moment later).
  int sessions = -1;
  // Polls up to 50 times, waiting 100 ms before every try but the first, so at most about 4.9 s,
  // until the account has no session left in the process list.
  for (int i = 0; i < 50 && sessions != 0; ++i) {
    if (i > 0)
      QTest::qWait(100);
    QSqlQuery q(adminConnection());
    ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from information_schema.processlist "
                                      "where user = '%1'")
                           .arg(account)));
    ASSERT_TRUE(q.next());
    sessions = q.value(0).toInt();
  }
  EXPECT_EQ(sessions, 0);

  // Mended, the same run succeeds: nothing was left in its way.
  criaBancoDeDados(servidor(), QStringLiteral("admin"));
  EXPECT_EQ(tables().size(), 4);
  EXPECT_EQ(QSqlDatabase::connectionNames().filter(QStringLiteral("varerido")), QStringList());
}

// Mismatched passwords ("abc" against "abd") and empty ones are each refused with one warning, so
// two warnings in all, and no database is made.
TEST_F(CreationTest, WindowRefusesAnEmptyOrUnconfirmedAdministratorPassword) {
  TfrmVareRido window;
  preenche(window, QStringLiteral("abc"), QStringLiteral("abd"));
  EXPECT_FALSE(window.criarClick());
  window.edtSenhaAdmin->clear();
  window.edtConfirmaSenhaAdmin->clear();
  EXPECT_FALSE(window.criarClick());
  EXPECT_EQ(dialogs->texts(Kind::Warn).size(), 2);
  EXPECT_FALSE(databaseExists(dbName));

  window.edtSenhaAdmin->setText(QStringLiteral("abc"));
  window.edtConfirmaSenhaAdmin->setText(QStringLiteral("abc"));
  window.show();
  // A mouse click on the shown button creates the database, just as Enter on the focused button
  // does.
  QTest::mouseClick(window.btnCriar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Inform),
            QStringList{QStringLiteral("Base de Dados criada com sucesso!")});
  EXPECT_EQ(tables().size(), 4);

  // Pressed again (the window stays usable after a failure): the server's error in Portuguese
  // and what to do, nothing new.
  EXPECT_FALSE(window.criarClick());
  EXPECT_EQ(dialogs->texts(Kind::Error),
            QStringList{QStringLiteral(
                            "O banco de dados \"%1\" já existe neste servidor.\n\nNada foi "
                            "alterado. Se este é o banco de dados da instalação, ele já está "
                            "pronto: abra o TavexSound. Para criar outro do zero, faça um backup "
                            "do existente e remova-o do servidor antes.")
                            .arg(dbName)});
  EXPECT_EQ(tables().size(), 4);
}

// Whatever the server or the client library refuses reaches the operator in Portuguese, with
// what to do about it, and leaves nothing behind.
TEST_F(CreationTest, EveryRefusalIsSaidInPortugueseWithWhatToDo) {
  const ServerAccount a = testServer();
  // This account is created with no grants at all, so the server refuses it access to the test
  // database.
  const QString semDireitos = QStringLiteral("vr_sem_%1").arg(QCoreApplication::applicationPid());
  adminExec(QStringLiteral("create or replace user '%1'@'127.0.0.1' identified by 'senha-vr'")
                .arg(semDireitos));
  struct DropAccount {
    QString name;
    ~DropAccount() { adminExec(QStringLiteral("drop user if exists '%1'@'127.0.0.1'").arg(name)); }
  } dropAccount{semDireitos};

  // Every case starts from the valid fill and then changes one field through its lambda. The
  // expected Error text names the window's field labels ("User", "Pass", "Host", "Porta").
  const struct {
    const char* caso;
    std::function<void(TfrmVareRido&)> preenche;
    QString texto;
  } casos[] = {
      {"wrong password",
       [&](TfrmVareRido& w) { w.edtPass->setText(a.password + QStringLiteral("x")); },
       QStringLiteral("O servidor de banco de dados recusou o usuário \"%1\" (de 127.0.0.1): "
                      "usuário ou senha incorretos (servidor %2:%3).\n\nConfira o usuário "
                      "(\"User\") e a senha (\"Pass\") da conta do servidor.")
           .arg(a.user, a.host)
           .arg(a.port)},
      {"an account that may not create databases",
       [&](TfrmVareRido& w) {
         // Logging in as the account without grants gives the "no access to the database" text,
         // which names both the account and dbName.
         w.edtUser->setText(semDireitos);
         w.edtPass->setText(QStringLiteral("senha-vr"));
       },
       QStringLiteral("O usuário \"%1\" não tem acesso ao banco de dados \"%2\" (servidor "
                      "%3:%4).\n\nInforme em \"User\" uma conta do servidor que possa criar "
                      "bancos de dados e tabelas e incluir registros (por exemplo, a do "
                      "administrador do servidor).")
           .arg(semDireitos, dbName, a.host)
           .arg(a.port)},
      {"no server on that port",
       [&](TfrmVareRido& w) {
         w.edtHost->setText(QStringLiteral("127.0.0.1"));
         // Port 1 on the loopback address is expected to have no server listening, which gives the
         // "no server answered" text.
         w.edtPorta->setText(QStringLiteral("1"));
       },
       QStringLiteral(
           "Não foi possível conectar ao servidor de banco de dados 127.0.0.1:1 "
           "(nenhum servidor respondeu nesse endereço).\n\nConfira o servidor (\"Host\") e a porta "
           "(\"Porta\"), e se o MariaDB está ligado e aceita conexões pela rede.")},
      {"a name the database cannot hold",
       [&](TfrmVareRido& w) { w.edtNomeOrganizacao->setText(QStringLiteral("Câmara \U0001F3A4")); },
       QStringLiteral("O campo \"nome da organização\" contém caracteres que o banco de dados "
                      "não aceita (por exemplo, emojis ou letras de outros alfabetos). Remova-os "
                      "e salve novamente.")},
  };
  // SCOPED_TRACE labels each failure with its case. The ScriptedDialogs made inside the loop is
  // expected to hold exactly this case's one Error text.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    ScriptedDialogs respostas;
    TfrmVareRido window;
    preenche(window, QStringLiteral("abc"), QStringLiteral("abc"));
    c.preenche(window);
    EXPECT_FALSE(window.criarClick());
    EXPECT_EQ(respostas.texts(Kind::Error), QStringList{c.texto});
    EXPECT_FALSE(databaseExists(dbName));
  }
}

// The command line works on the installation's own database name, so these tests take turns.
class BatchTest : public ::testing::Test {
 protected:
  // Dropping before as well as after means a database left by a crashed run cannot make the first
  // creation fail as "already exists".
  void SetUp() override { dropDatabase(QStringLiteral("tavex_sound")); }
  void TearDown() override { dropDatabase(QStringLiteral("tavex_sound")); }

  struct Outcome {
    int exitCode;
    QString stderrText;
  };
  // Runs the binary with the given arguments and returns its exit status and its standard error
  // decoded as UTF-8.
  Outcome run(const QStringList& args, const QString& adminPassword,
              const QString& serverPassword) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The inherited variable is removed first. A null adminPassword then leaves it unset, which
    // the refusal test needs, while any non-null text sets it, even an empty one.
    env.remove(QStringLiteral("TAVEX_ADMIN_PASSWORD"));
    if (!adminPassword.isNull())
      env.insert(QStringLiteral("TAVEX_ADMIN_PASSWORD"), adminPassword);
    // The server password is always passed in the environment, never among the arguments that
    // serverArgs builds.
    env.insert(QStringLiteral("TAVEX_DB_PASSWORD"), serverPassword);
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("TAVEX_BIN_DIR") + QStringLiteral("/TavexVareRido"), args);
    // Waits up to 60 s; on timeout the expectation fails, but the exit status is still read.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
  }
  QStringList serverArgs() const {
    const ServerAccount a = testServer();
    return {QStringLiteral("--host"), a.host, QStringLiteral("--port"), QString::number(a.port),
            QStringLiteral("--user"), a.user};
  }
  // Holds the cfg files the child process writes, so they never land in a shared folder.
  TempFolder folder;
};

// The batch run must exit 0, report success on stderr and write the same account to the cfg file.
TEST_F(BatchTest, CreatesTheDatabaseWritesCfgAndTheFirstStartUpgradesIt) {
  const ServerAccount a = testServer();
  const QString cfg = folder.file(QStringLiteral("cfg.ini"));
  const Outcome ok = run(QStringList{QStringLiteral("--batch")} + serverArgs() +
                             QStringList{QStringLiteral("--cfg"), cfg},
                         QStringLiteral("admin-senha"), a.password);
  EXPECT_EQ(ok.exitCode, 0) << ok.stderrText.toStdString();
  EXPECT_TRUE(ok.stderrText.contains(QStringLiteral("Base de Dados criada com sucesso!")));
  const ConnectionSettings written = readConnectionSettings(cfg);
  EXPECT_EQ(written.host, a.host);
  EXPECT_EQ(written.port, a.port);
  EXPECT_EQ(written.user, a.user);
  EXPECT_EQ(written.password, a.password);
  // The written file must not be readable by group or others.
  EXPECT_EQ(QFile::permissions(cfg) & (QFile::ReadGroup | QFile::ReadOther), 0);

  // First start of the main program on it: every step, in order; a second start runs none.
  setProgramFolder(folder.path());
  setDatabaseNameForTests({});
  {
    ScriptedDialogs answers;
    // The upgrade runs before the login; leaving the login ends each start there.
    ScriptedModal leaveLogin([](QDialog&) { return int(QDialog::Rejected); });
    TdmDados data;
    ASSERT_TRUE(data.configuraConexao());
    { TfrmPrincipal first; }
    QSqlQuery q(data.con);
    ASSERT_TRUE(q.exec(QStringLiteral("select versao from sys_historico_versao order by id")));
    QStringList versions;
    while (q.next())
      versions << q.value(0).toString();
    // The history rows, ordered by id, must equal SchemaUpgrade::versions(), so every step ran
    // once and in order.
    EXPECT_EQ(versions, SchemaUpgrade::versions());
    EXPECT_TRUE(answers.texts(Kind::Error).isEmpty());
    const size_t shown = answers.shown().size();
    { TfrmPrincipal second; }
    // The second start shows no new dialog and adds no history rows.
    EXPECT_EQ(answers.shown().size(), shown);
    ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from sys_historico_versao")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), versions.size());
  }
  setProgramFolder({});

  // Again: the server's error, exit status 1.
  const Outcome again = run(QStringList{QStringLiteral("--batch")} + serverArgs(),
                            QStringLiteral("outra"), a.password);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(again.stderrText.contains(
      QStringLiteral("Erro: O banco de dados \"tavex_sound\" já existe neste servidor.\n\nNada "
                     "foi alterado.")))
      << again.stderrText.toStdString();
}

TEST_F(BatchTest, OrganisationComesFromNomeAndCnpj) {
  const ServerAccount a = testServer();
  // A three-digit CNPJ makes the run exit 1 with a message naming CNPJ, and no database is
  // created.
  const Outcome invalido =
      run(QStringList{QStringLiteral("--batch"), QStringLiteral("--cnpj"), QStringLiteral("123")} +
              serverArgs(),
          QStringLiteral("x"), a.password);
  EXPECT_EQ(invalido.exitCode, 1);
  EXPECT_TRUE(invalido.stderrText.contains(QStringLiteral("CNPJ")))
      << invalido.stderrText.toStdString();
  EXPECT_FALSE(databaseExists(QStringLiteral("tavex_sound")));

  const Outcome ok = run(QStringList{QStringLiteral("--batch"), QStringLiteral("--nome"),
                                     QStringLiteral("Câmara Municipal"), QStringLiteral("--cnpj"),
                                     QStringLiteral("12345678000195")} +
                             serverArgs(),
                         QStringLiteral("x"), a.password);
  ASSERT_EQ(ok.exitCode, 0) << ok.stderrText.toStdString();
  QSqlQuery q(adminConnection());
  // Read through the administrator connection with the database named in the query, since the
  // fixture's own connection is not used here.
  ASSERT_TRUE(q.exec(QStringLiteral("select nome, cnpj from tavex_sound.proprietario")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("Câmara Municipal"));
  EXPECT_EQ(q.value(1).toString(), QStringLiteral("12.345.678/0001-95"));
}

TEST_F(BatchTest, RefusesWithoutAdministratorPasswordOrWithWrongServerPassword) {
  const ServerAccount a = testServer();
  // A null admin password leaves TAVEX_ADMIN_PASSWORD unset; the refusal names that variable.
  const Outcome noAdmin =
      run(QStringList{QStringLiteral("--batch")} + serverArgs(), QString(), a.password);
  EXPECT_EQ(noAdmin.exitCode, 1);
  EXPECT_TRUE(noAdmin.stderrText.contains(QStringLiteral("TAVEX_ADMIN_PASSWORD")));
  const Outcome wrong = run(QStringList{QStringLiteral("--batch")} + serverArgs(),
                            QStringLiteral("x"), a.password + QStringLiteral("errada"));
  EXPECT_EQ(wrong.exitCode, 1);
  // In Portuguese, with the server named and the options to check.
  EXPECT_TRUE(wrong.stderrText.contains(
      QStringLiteral("usuário ou senha incorretos (servidor %1:%2).\n\nConfira o usuário "
                     "(--user) e a senha (TAVEX_DB_PASSWORD)")
          .arg(a.host)
          .arg(a.port)))
      << wrong.stderrText.toStdString();
  EXPECT_FALSE(databaseExists(QStringLiteral("tavex_sound")));
}

TEST_F(BatchTest, WriteCfgOnlyWritesTheConnection) {
  const QString cfg = folder.file(QStringLiteral("cfg.ini"));
  // Only the server password is supplied. The '#' in it must come back unchanged from the cfg
  // file, and so must the port.
  const Outcome ok = run(QStringList{QStringLiteral("--write-cfg"), cfg} + serverArgs(), QString(),
                         QStringLiteral("p#ss"));
  EXPECT_EQ(ok.exitCode, 0) << ok.stderrText.toStdString();
  EXPECT_EQ(readConnectionSettings(cfg).password, QStringLiteral("p#ss"));
  EXPECT_EQ(readConnectionSettings(cfg).port, testServer().port);
}

TEST_F(BatchTest, AStationAccountHasTheRightsOfAStationAndNoMore) {
  const ServerAccount a = testServer();
  ASSERT_EQ(
      run(QStringList{QStringLiteral("--batch")} + serverArgs(), QStringLiteral("x"), a.password)
          .exitCode,
      0);
  QSqlQuery admin(adminConnection());
  // Drops any earlier "estacao" account so that the successful run below starts fresh.
  admin.exec(QStringLiteral("drop user if exists 'estacao'@'127.0.0.1'"));

  // Names that would reach the statement's text are refused before anything is created.
  for (const QString& nome : {QStringLiteral("root"), QStringLiteral("es tacao"),
                              QStringLiteral("x'@'%' identified by 'y'; --")}) {
    const Outcome recusa = run(QStringList{QStringLiteral("--conta-estacao"), nome,
                                           QStringLiteral("--cfg"), folder.file("r.ini")} +
                                   serverArgs(),
                               QString(), a.password);
    EXPECT_EQ(recusa.exitCode, 1) << nome.toStdString();
    EXPECT_FALSE(QFile::exists(folder.file("r.ini")));
  }

  const QString cfg = folder.file(QStringLiteral("estacao.ini"));
  // --origem gives the host part of the new account, and the generated connection is written to
  // cfg.
  const Outcome ok = run(QStringList{QStringLiteral("--conta-estacao"), QStringLiteral("estacao"),
                                     QStringLiteral("--origem"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("--cfg"), cfg} +
                             serverArgs(),
                         QString(), a.password);
  ASSERT_EQ(ok.exitCode, 0) << ok.stderrText.toStdString();
  const ConnectionSettings estacao = readConnectionSettings(cfg);
  EXPECT_EQ(estacao.user, QStringLiteral("estacao"));
  // The generated password is at least 24 characters long and must not appear on stderr.
  EXPECT_GE(estacao.password.size(), 24);
  EXPECT_FALSE(ok.stderrText.contains(estacao.password)) << "a secret on the terminal";

  {
    // Named connection "estacao", which keeps it apart from the default and fixture connections.
    QSqlDatabase db =
        QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("estacao"));
    db.setHostName(estacao.host);
    db.setPort(estacao.port);
    db.setUserName(estacao.user);
    db.setPassword(estacao.password);
    db.setDatabaseName(QStringLiteral("tavex_sound"));
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery q(db);
    EXPECT_TRUE(
        q.exec(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO) values ('1/2026', "
                              "'Ordinária')")));
    // ALTER is expected to work, since the upgrade steps run at a station's start.
    EXPECT_TRUE(q.exec(QStringLiteral("alter table ata add column if not exists teste_passo int")))
        << "the schema's upgrade steps run at a station's start";
    // Reading the server's user table and creating, dropping or granting beyond this database must
    // all be refused.
    EXPECT_FALSE(q.exec(QStringLiteral("select count(*) from mysql.user")));
    EXPECT_FALSE(q.exec(QStringLiteral("create database outro_banco")));
    EXPECT_FALSE(q.exec(QStringLiteral("drop database tavex_sound")));
    EXPECT_FALSE(q.exec(QStringLiteral("grant select on tavex_sound.* to 'outro'@'%'")));
    db.close();
  }
  // The connection is removed only after db and q have left the block, so no QSqlDatabase or
  // QSqlQuery still uses it.
  QSqlDatabase::removeDatabase(QStringLiteral("estacao"));
  admin.exec(QStringLiteral("drop user if exists 'estacao'@'127.0.0.1'"));
}

}  // namespace
}  // namespace tavex::test
