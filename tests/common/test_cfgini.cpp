/*
 * Checks how the connection settings are kept in cfg.ini: where the file lives, the defaults used
 * when the file or a key is missing, how the port text is parsed, and how passwords pass through
 * CriptTexto before they reach disk. Writing goes through IniFile, so the tests also confirm that
 * unrelated keys, sections and comments survive a write. They also confirm that a refused password
 * or an unreadable target leaves the file as it was. Each test works in its own TempFolder, and
 * the one that sets the program folder clears it again afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "common/cfgini.h"
#include "common/cripttexto.h"
#include "common/inifile.h"
#include "common/programfolder.h"
#include "support/tempfolder.h"

using namespace tavex;
using tavex::test::readBytes;

namespace {

// Every character the scrambler can store, in alphabet order, so using it as a password exercises
// each position.
QString alphabetPassword() {
  return QString::fromUtf16(STR_IMPRIMIVEIS, LEN_STR_IMPRIMIVEIS);
}

}  // namespace

TEST(CfgIni, LiesInTheProgramFolder) {
  test::TempFolder folder;
  setProgramFolder(folder.path());
  EXPECT_EQ(cfgIniPath(), QDir(folder.path()).filePath(QStringLiteral("cfg.ini")));
  // The program folder is state shared with the rest of the run, so it is cleared again; EXPECT_EQ
  // does not stop the test, so this reset runs even when the check fails.
  setProgramFolder(QString());
}

TEST(CfgIni, MissingFileGivesTheDefaults) {
  test::TempFolder folder;
  const QString path = folder.file(QStringLiteral("cfg.ini"));
  // The file was never created, so every field comes from the defaults.
  const ConnectionSettings s = readConnectionSettings(path);
  EXPECT_EQ(s.host, QStringLiteral("localhost"));
  EXPECT_EQ(s.user, QStringLiteral("root"));
  EXPECT_EQ(s.password, QString());
  EXPECT_EQ(s.port, 3306);
  EXPECT_EQ(readPortText(path), QStringLiteral("3306"));
  EXPECT_EQ(readBackupPassword(path), QString());
  // Reading must not create the file.
  EXPECT_FALSE(QFile::exists(path));
}

TEST(CfgIni, PortThatIsNotAWholeNumberGives3306) {
  test::TempFolder folder;
  struct Case {
    const char* stored;
    int port;
  };
  // Only text that trims to a whole number within int range is taken. "  13306 " gives 13306
  // because the surrounding spaces are trimmed, while "33.06", "3307x" and the eleven-digit value,
  // which overflows int, all fall back to 3306.
  const Case cases[] = {{"abc", 3306},  {"", 3306},          {"33.06", 3306},      {"3307x", 3306},
                        {"3307", 3307}, {"  13306 ", 13306}, {"99999999999", 3306}};
  for (const Case& c : cases) {
    // Each case rewrites the same file, so no value carries over from one case to the next.
    const QString path = folder.write(QStringLiteral("cfg.ini"),
                                      QByteArray("[Localizacao]\nPorta=") + c.stored + "\n");
    EXPECT_EQ(readConnectionSettings(path).port, c.port) << c.stored;
  }
  const QString path = folder.write(QStringLiteral("cfg.ini"), "[Localizacao]\nPorta=abc\n");
  // readPortText gives the stored text as it is, whereas the numeric port fell back to 3306.
  EXPECT_EQ(readPortText(path), QStringLiteral("abc"));
}

TEST(CfgIni, EmptySenhaIsTheEmptyPassword) {
  test::TempFolder folder;
  const QString path = folder.write(QStringLiteral("cfg.ini"), "[Localizacao]\nSenha=\n");
  // An empty stored value unscrambles to the empty password, because CriptTexto keeps empty text
  // empty.
  EXPECT_EQ(readConnectionSettings(path).password, QString());
}

TEST(CfgIni, PasswordsRoundTripAndAreNeverStoredInClear) {
  test::TempFolder folder;
  const QString path = folder.file(QStringLiteral("cfg.ini"));
  const QString all = alphabetPassword();
  // The doubled alphabet is 300 characters long, which takes the places past 150 where the
  // scrambler's shift wraps; the last entry uses Latin-1 letters.
  const QStringList passwords = {QStringLiteral("s3nh@Forte"), QStringLiteral("[x]<y>&$"), all,
                                 all.repeated(2), QStringLiteral("çãéÿ#")};
  for (const QString& password : passwords) {
    writeConnectionSettings(path, ConnectionSettings{QStringLiteral("db.camara.local"),
                                                     QStringLiteral("tavex"), password, 3307});
    const ConnectionSettings back = readConnectionSettings(path);
    EXPECT_EQ(back.password, password);
    EXPECT_EQ(back.host, QStringLiteral("db.camara.local"));
    EXPECT_EQ(back.user, QStringLiteral("tavex"));
    EXPECT_EQ(back.port, 3307);
    const QByteArray bytes = readBytes(path);
    // Neither the UTF-8 nor the Latin-1 bytes of the clear password may appear anywhere in the
    // file.
    EXPECT_FALSE(bytes.contains(password.toUtf8()));
    EXPECT_FALSE(bytes.contains(password.toLatin1()));
    // The stored value is exactly CriptTexto(true, password) under the Senha key, followed by a
    // newline.
    EXPECT_TRUE(
        bytes.contains(QStringLiteral("Senha=%1\n").arg(CriptTexto(true, password)).toUtf8()));
  }
}

// Every keyboard symbol survives; what the scrambler cannot store is refused before anything is
// written, never stored as another password.
TEST(CfgIni, KeyboardSymbolsRoundTripAndUnstorableCharactersAreRefused) {
  test::TempFolder folder;
  const QString path = folder.file(QStringLiteral("cfg.ini"));
  // Semicolons, equals signs, quotes, backslash and brackets all mean something in INI syntax, yet
  // each must round trip inside a value.
  const QString symbols = QStringLiteral("p#ss;w=rd\\\"'%[x]");
  writeConnectionSettings(
      path, ConnectionSettings{QStringLiteral("h"), QStringLiteral("u"), symbols, 3306});
  EXPECT_EQ(readConnectionSettings(path).password, symbols);

  // Snapshot taken after the good write, compared at the end to show the refused writes changed
  // nothing.
  const QByteArray before = [&] {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  // A space, a character above U+00FF and a Latin-1 sign outside the alphabet; each must raise
  // PasswordCharactersError.
  for (const QString& bad :
       {QStringLiteral("com espaço"), QStringLiteral("euro€"), QStringLiteral("§x")}) {
    try {
      writeConnectionSettings(
          path, ConnectionSettings{QStringLiteral("outro"), QStringLiteral("u"), bad, 3306});
      ADD_FAILURE() << "stored " << bad.toStdString();
    } catch (const PasswordCharactersError& e) {
      EXPECT_TRUE(e.message().startsWith(QStringLiteral("A senha contém caracteres")));
    }
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  // The offending characters come back in order of appearance, each only once, so the second space
  // in the input is not repeated.
  EXPECT_EQ(charactersOutsideAlphabet(QStringLiteral("a b€ c")), QStringLiteral(" €"));
  EXPECT_TRUE(charactersOutsideAlphabet(QStringLiteral("!abc~ÿ")).isEmpty());
}

TEST(CfgIni, WritingKeepsEverythingElseAndThePortAsTyped) {
  test::TempFolder folder;
  const QString path = folder.write(QStringLiteral("cfg.ini"),
                                    "; installation notes\n"
                                    "[Localizacao]\n"
                                    "SenhaBackup=" +
                                        CriptTexto(true, QStringLiteral("zipSecreto")).toUtf8() +
                                        "\n"
                                        "Outra=fica\n"
                                        "[Extra]\n"
                                        "a=b\n");
  // This overload takes the port as text and stores it as typed, so "abc" is kept even though the
  // numeric reading falls back to 3306.
  writeConnectionSettings(path, QStringLiteral("10.0.0.5"), QStringLiteral("operador"),
                          QStringLiteral("x"), QStringLiteral("abc"));
  EXPECT_EQ(readPortText(path), QStringLiteral("abc"));
  EXPECT_EQ(readConnectionSettings(path).port, 3306);
  // SenhaBackup is not touched by the connection write and still unscrambles to its original text.
  EXPECT_EQ(readBackupPassword(path), QStringLiteral("zipSecreto"));
  const IniFile ini = IniFile::read(path);
  EXPECT_EQ(ini.value(QStringLiteral("Localizacao"), QStringLiteral("Outra")),
            QStringLiteral("fica"));
  EXPECT_EQ(ini.value(QStringLiteral("Extra"), QStringLiteral("a")), QStringLiteral("b"));
  // The host is stored under the NomeServer key.
  EXPECT_EQ(ini.value(QStringLiteral("Localizacao"), QStringLiteral("NomeServer")),
            QStringLiteral("10.0.0.5"));
  EXPECT_TRUE(readBytes(path).startsWith("; installation notes\n"));
}

TEST(CfgIni, AFileThatCannotBeReadIsNotOverwritten) {
  test::TempFolder folder;
  const QString path = folder.file(QStringLiteral("cfg.ini"));
  ASSERT_TRUE(QDir().mkpath(path));  // a folder in the file's place cannot be read as a file
  // The write first reads the existing file so it can keep the other entries; when that read
  // fails, it throws and the folder in the file's place stays.
  EXPECT_THROW(writeConnectionSettings(path, ConnectionSettings{}), IniFileError);
  EXPECT_TRUE(QFileInfo(path).isDir());
  // Reading the same unreadable path yields the defaults instead of throwing.
  EXPECT_EQ(readConnectionSettings(path).host, QStringLiteral("localhost"));
}
