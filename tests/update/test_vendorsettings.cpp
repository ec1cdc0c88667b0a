/*
 * Tests readVendorSettings and writeVendorSettings on fornecedor.ini files in a temporary folder.
 * Reading gives no value when the file is absent, and a value with nothing configured when the
 * file is empty. Writing then reading returns each field, while the passwords do not appear as
 * written in the stored bytes. Ports that are not numbers, or that are above 65535 like 70000,
 * fall back to 21 for FTP and 3306 for the database.
 */
#include <gtest/gtest.h>

#include "common/vendorsettings.h"
#include "support/tempfolder.h"
#include "update/updatetestsupport.h"

using namespace tavex;
using namespace tavex::test;

TEST(VendorSettings, WithoutTheFileThereAreNoUpdates) {
  TempFolder folder;
  EXPECT_FALSE(readVendorSettings(folder.file(QStringLiteral("fornecedor.ini"))).has_value());
  // A file with nothing in it configures nothing either.
  const QString empty = folder.write(QStringLiteral("fornecedor.ini"), "");
  // An empty file still parses, so a value is returned, but neither updates nor the report are
  // configured.
  ASSERT_TRUE(readVendorSettings(empty).has_value());
  EXPECT_FALSE(readVendorSettings(empty)->updatesConfigured());
  EXPECT_FALSE(readVendorSettings(empty)->reportConfigured());
}

TEST(VendorSettings, KeepsEveryValueAndStoresThePasswordsScrambled) {
  TempFolder folder;
  const QString path = folder.file(QStringLiteral("fornecedor.ini"));
  VendorSettings s;
  s.ftpHost = QStringLiteral("ftp.example.com");
  s.ftpPort = 2121;
  s.ftpUser = QStringLiteral("tavex");
  s.ftpPassword = QStringLiteral("S3nh@FTP!");
  s.dbHost = QStringLiteral("db.example.com");
  s.dbPort = 3307;
  s.dbUser = QStringLiteral("sound");
  s.dbPassword = QStringLiteral("B@nco#2015");
  s.versionDatabase = QStringLiteral("tavex_versoes");
  s.machineDatabase = QStringLiteral("tavex_maquinas");
  s.makerName = QStringLiteral("Desenvolvedora Ltda.");
  s.makerSite = QStringLiteral("https://www.example.com");
  s.makerContact = {QStringLiteral("Rua A, 1"), QStringLiteral("(11) 5555-0000")};
  s.publicKey = QStringLiteral("RWTPeya/PY4qJPyPrG1D88ghXLIVbZJghe4EK0/wwgSe74UnETzKL6XT");
  writeVendorSettings(path, s);

  const QByteArray stored = readBytes(path);
  // Neither password appears as written in the stored file; reading it back restores both.
  EXPECT_FALSE(stored.contains("S3nh@FTP!"));
  EXPECT_FALSE(stored.contains("B@nco#2015"));
  const auto back = readVendorSettings(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ftpHost, s.ftpHost);
  EXPECT_EQ(back->ftpPort, 2121);
  EXPECT_EQ(back->ftpPassword, s.ftpPassword);
  EXPECT_EQ(back->dbPort, 3307);
  EXPECT_EQ(back->dbPassword, s.dbPassword);
  EXPECT_EQ(back->versionDatabase, s.versionDatabase);
  EXPECT_EQ(back->machineDatabase, s.machineDatabase);
  EXPECT_EQ(back->makerContact, s.makerContact);
  EXPECT_EQ(back->makerSite, s.makerSite);
  EXPECT_EQ(back->publicKey, s.publicKey);
  EXPECT_TRUE(back->updatesConfigured());
  EXPECT_TRUE(back->reportConfigured());
}

TEST(VendorSettings, PortsThatAreNotPortsTakeTheDefaults) {
  TempFolder folder;
  const QString path = folder.write(QStringLiteral("fornecedor.ini"),
                                    "[FTP]\nServidor=ftp\nPorta=abc\n[Banco]\nPorta=70000\n");
  const auto s = readVendorSettings(path);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->ftpPort, 21);
  EXPECT_EQ(s->dbPort, 3306);
}
