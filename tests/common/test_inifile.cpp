/*
 * Tests IniFile, which reads INI text from a file or bytes into sections and keys, lets values be
 * set and saves the text back. Reading matches names in any case, trims keys and values, and
 * accepts both Latin-1 and UTF-8 input. Saving writes UTF-8 with LF line ends and keeps each line
 * it did not change, comments and unparseable lines included. setValue refuses names and values
 * that one INI line could not carry, and save sets the saved file's permissions as the two
 * permission tests describe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "common/inifile.h"
#include "support/tempfolder.h"

using namespace tavex;
using tavex::test::readBytes;

namespace {

// Every character from '!' to U+00FF, plus characters beyond Latin-1.
QString everyPrintableValue() {
  // Covers all of Latin-1 above the space, then characters beyond it, including one outside the
  // BMP that takes a surrogate pair.
  QString value;
  for (char16_t c = 0x21; c <= 0xFF; ++c)
    value += QChar(c);
  return value + QStringLiteral("€ŸЖ中") + QString::fromUcs4(U"\U0001F3B5");
}

}  // namespace

TEST(IniFile, ValuesOfEveryCharacterSurviveSaveAndRead) {
  test::TempFolder folder;
  const QString path = folder.file(QStringLiteral("cfg.ini"));
  const QString all = everyPrintableValue();
  // Values that look like a section header, a comment, an extra separator or quotes must come back
  // literally, and the empty value must be stored rather than treated as missing.
  const QStringList values = {all,
                              QStringLiteral("[Secao]"),
                              QStringLiteral(";not a comment"),
                              QStringLiteral("#not a comment"),
                              QStringLiteral("a=b=c"),
                              QStringLiteral("\"quoted\""),
                              QStringLiteral("in ner"),
                              QString()};
  IniFile ini;
  for (int i = 0; i < values.size(); ++i)
    ini.setValue(QStringLiteral("Localizacao"), QStringLiteral("Chave%1").arg(i), values[i]);
  ini.save(path);

  const IniFile back = IniFile::read(path);
  for (int i = 0; i < values.size(); ++i) {
    const QString key = QStringLiteral("Chave%1").arg(i);
    EXPECT_TRUE(back.contains(QStringLiteral("Localizacao"), key));
    // A default is passed, so an empty value that comes back shows it was read and not defaulted.
    EXPECT_EQ(back.value(QStringLiteral("Localizacao"), key, QStringLiteral("default")), values[i])
        << key.toStdString();
  }
  EXPECT_TRUE(readBytes(path).contains(all.toUtf8()));
  // Saved as UTF-8 without a byte order mark.
  EXPECT_FALSE(readBytes(path).startsWith("\xEF\xBB\xBF"));
}

TEST(IniFile, KeepsOtherSectionsKeysAndCommentsOnSave) {
  test::TempFolder folder;
  const QByteArray original =
      "; written by hand\r\n"
      "[Outra]\r\n"
      "Chave = valor antigo \r\n"
      "\r\n"
      "[localizacao]\r\n"
      "# comment inside\r\n"
      "NOMESERVER=old\r\n"
      "Extra=fica\r\n"
      "garbage line without equals\r\n"
      "\r\n"
      "[Final]\r\n"
      "x=1\r\n";
  const QString path = folder.write(QStringLiteral("cfg.ini"), original);

  IniFile ini = IniFile::read(path);
  ini.setValue(QStringLiteral("Localizacao"), QStringLiteral("NomeServer"), QStringLiteral("new"));
  ini.setValue(QStringLiteral("Localizacao"), QStringLiteral("Porta"), QStringLiteral("3307"));
  ini.setValue(QStringLiteral("Nova"), QStringLiteral("k"), QStringLiteral("v"));
  ini.save(path);

  // CRLF comes back as LF, and untouched lines keep their text, spaces around "valor antigo"
  // included. The existing key keeps its spelling NOMESERVER. The new key Porta goes after the
  // section's last line with content, before its blank line. The new section is added at the end
  // after one blank line.
  EXPECT_EQ(readBytes(path), QByteArray("; written by hand\n"
                                        "[Outra]\n"
                                        "Chave = valor antigo \n"
                                        "\n"
                                        "[localizacao]\n"
                                        "# comment inside\n"
                                        "NOMESERVER=new\n"
                                        "Extra=fica\n"
                                        "garbage line without equals\n"
                                        "Porta=3307\n"
                                        "\n"
                                        "[Final]\n"
                                        "x=1\n"
                                        "\n"
                                        "[Nova]\n"
                                        "k=v\n"));
  const IniFile back = IniFile::read(path);
  // On reading, the spaces around the value are trimmed and the names match in any case.
  EXPECT_EQ(back.value(QStringLiteral("outra"), QStringLiteral("chave")),
            QStringLiteral("valor antigo"));
  EXPECT_EQ(back.value(QStringLiteral("Final"), QStringLiteral("X")), QStringLiteral("1"));
}

TEST(IniFile, NamesAreCaseInsensitiveAndKeysBelongToTheirSection) {
  const IniFile ini = IniFile::fromBytes(
      "orphan=before any section\n"
      "[LOCALIZACAO]\n"
      "\tSenha\t=\t x y \t\n"
      "[Outra]\n"
      "Porta=1\n");
  // Tabs and spaces around the key and the value are trimmed, while the inner space is kept.
  EXPECT_EQ(ini.value(QStringLiteral("localizacao"), QStringLiteral("SENHA")),
            QStringLiteral("x y"));
  EXPECT_EQ(ini.value(QStringLiteral("Localizacao"), QStringLiteral("Porta"), QStringLiteral("d")),
            QStringLiteral("d"));
  // A key before the first header belongs to no named section.
  EXPECT_FALSE(ini.contains(QStringLiteral("Localizacao"), QStringLiteral("orphan")));
  EXPECT_EQ(ini.value(QStringLiteral("Nenhuma"), QStringLiteral("Porta"), QStringLiteral("d")),
            QStringLiteral("d"));
}

TEST(IniFile, MissingFileReadsAsEmpty) {
  test::TempFolder folder;
  const IniFile ini = IniFile::read(folder.file(QStringLiteral("none.ini")));
  EXPECT_FALSE(ini.contains(QStringLiteral("Localizacao"), QStringLiteral("Senha")));
  EXPECT_EQ(ini.value(QStringLiteral("Localizacao"), QStringLiteral("Senha"), QStringLiteral("d")),
            QStringLiteral("d"));
  // A missing file is not an error; it reads as no content at all.
  EXPECT_TRUE(ini.toBytes().isEmpty());
}

TEST(IniFile, Latin1FileWrittenByAnOldToolReadsRight) {
  // Ends in a lone Latin-1 byte too, which is an incomplete UTF-8 sequence.
  const IniFile ini = IniFile::fromBytes(
      "[Localiza\xE7\xE3o]\r\nUsu\xE1rio=Jos\xE9\r\nSenha=\xC0\xFF\xA7\xD8\r\nFim=\xE9");
  // The section name and key written in Latin-1 match their Unicode spelling, and the final lone
  // byte decodes as é instead of being lost.
  EXPECT_EQ(ini.value(QStringLiteral("Localização"), QStringLiteral("Usuário")),
            QStringLiteral("José"));
  EXPECT_EQ(ini.value(QStringLiteral("Localização"), QStringLiteral("Senha")),
            QStringLiteral("Àÿ§Ø"));
  EXPECT_EQ(ini.value(QStringLiteral("Localização"), QStringLiteral("Fim")), QStringLiteral("é"));

  // With a byte order mark the bytes are read as UTF-8, and the mark does not become part of the
  // section name.
  const IniFile utf8 = IniFile::fromBytes("\xEF\xBB\xBF[Localizacao]\nUsuario=Jos\xC3\xA9\n");
  EXPECT_EQ(utf8.value(QStringLiteral("Localizacao"), QStringLiteral("Usuario")),
            QStringLiteral("José"));
}

TEST(IniFile, SaveLeavesTheFileToItsOwnerOnly) {
  test::TempFolder folder;
  const QString path = folder.write(QStringLiteral("cfg.ini"), "[Localizacao]\nPorta=1\n");
  // Group write and read for others are granted, so save has something to take away.
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                              QFileDevice::ReadOther | QFileDevice::ReadUser |
                                              QFileDevice::WriteUser));
  // ReadUser and WriteUser report the current user's access, which matches the owner bits because
  // the test owns the file.
  const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                         QFileDevice::WriteUser;

  IniFile ini = IniFile::read(path);
  ini.setValue(QStringLiteral("Localizacao"), QStringLiteral("Porta"), QStringLiteral("2"));
  ini.save(path);
  EXPECT_EQ(QFileInfo(path).permissions(), ownerOnly);

  const QString fresh = folder.file(QStringLiteral("new.ini"));
  // A file that did not exist is created with the same owner-only permissions.
  ini.save(fresh);
  EXPECT_EQ(QFileInfo(fresh).permissions(), ownerOnly);
  EXPECT_EQ(IniFile::read(fresh).value(QStringLiteral("Localizacao"), QStringLiteral("Porta")),
            QStringLiteral("2"));
}

// An installed system's settings, 0640 to the programs' group, stay readable by that group.
TEST(IniFile, ASettingsFileSharedWithAGroupKeepsItsGroupAndNoMore) {
  test::TempFolder folder;
  const QString path = folder.write(QStringLiteral("cfg.ini"), "[Localizacao]\nPorta=1\n");
  const QByteArray local = QFile::encodeName(path);
  ASSERT_EQ(::chmod(local.constData(), 0640), 0);
  // Another group than ours, where this user may hand the file to one (root may).
  const gid_t outro = ::geteuid() == 0 ? gid_t(65534) : ::getegid();
  ASSERT_EQ(::chown(local.constData(), uid_t(-1), outro), 0);

  IniFile ini = IniFile::read(path);
  ini.setValue(QStringLiteral("Localizacao"), QStringLiteral("Porta"), QStringLiteral("2"));
  ini.save(path);
  struct stat st {};
  ASSERT_EQ(::stat(local.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
  // The save keeps both the 0640 mode and the file's group, unlike the wider mode in the test
  // above, which came back owner-only.
  EXPECT_EQ(st.st_gid, outro);
  EXPECT_EQ(IniFile::read(path).value(QStringLiteral("Localizacao"), QStringLiteral("Porta")),
            QStringLiteral("2"));
}

TEST(IniFile, SaveIntoAMissingFolderThrows) {
  test::TempFolder folder;
  IniFile ini;
  ini.setValue(QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c"));
  // save does not create missing folders.
  EXPECT_THROW(ini.save(folder.file(QStringLiteral("no/such/folder/cfg.ini"))), IniFileError);
}

TEST(IniFile, RefusesWhatALineCannotHold) {
  IniFile ini;
  const QString s = QStringLiteral("S");
  // A line break in a value, a key with '=', a leading ';' or nothing but blanks, and ']' in a
  // section name would each read back differently, so setValue throws.
  EXPECT_THROW(ini.setValue(s, QStringLiteral("k"), QStringLiteral("a\nb")), IniFileError);
  EXPECT_THROW(ini.setValue(s, QStringLiteral("k"), QStringLiteral("a\rb")), IniFileError);
  EXPECT_THROW(ini.setValue(s, QStringLiteral("a=b"), QStringLiteral("v")), IniFileError);
  EXPECT_THROW(ini.setValue(s, QStringLiteral(";k"), QStringLiteral("v")), IniFileError);
  EXPECT_THROW(ini.setValue(s, QStringLiteral(" "), QStringLiteral("v")), IniFileError);
  EXPECT_THROW(ini.setValue(QStringLiteral("a]b"), QStringLiteral("k"), QStringLiteral("v")),
               IniFileError);
  // The refused calls leave nothing behind, not even an empty section.
  EXPECT_TRUE(ini.toBytes().isEmpty());
}

TEST(IniFile, GarbledInputDoesNotCrashAndYieldsDefaults) {
  // Null bytes, an unclosed header, empty names, keys without '=', and a run of 70000 '['
  // characters.
  const QByteArray fixed[] = {
      QByteArray("\0\0\0[\0]=\xFF\xFE", 10),  "[Localizacao",         "[]\n=\n==\n[\n]\n",
      "[Localizacao]\nSenha\nPorta\n=3306\n", QByteArray(70000, '['),
  };
  for (const QByteArray& bytes : fixed) {
    const IniFile ini = IniFile::fromBytes(bytes);
    // None of these may yield Porta or Senha under Localizacao: lines without '=' are not keys,
    // and "=3306" has an empty key.
    EXPECT_EQ(
        ini.value(QStringLiteral("Localizacao"), QStringLiteral("Porta"), QStringLiteral("d")),
        QStringLiteral("d"));
    EXPECT_EQ(
        ini.value(QStringLiteral("Localizacao"), QStringLiteral("Senha"), QStringLiteral("d")),
        QStringLiteral("d"));
  }
  QRandomGenerator random(77);
  for (int round = 0; round < 200; ++round) {
    // Between 1 and 3999 random bytes, since the upper limit of bounded is exclusive.
    QByteArray junk(random.bounded(1, 4000), '\0');
    for (char& byte : junk)
      byte = char(random.bounded(256));
    IniFile ini = IniFile::fromBytes(junk);
    // Whatever was read, a value set now is the one read back after a round trip.
    ini.setValue(QStringLiteral("Localizacao"), QStringLiteral("Porta"), QStringLiteral("3306"));
    EXPECT_EQ(IniFile::fromBytes(ini.toBytes())
                  .value(QStringLiteral("Localizacao"), QStringLiteral("Porta")),
              QStringLiteral("3306"));
  }
}
