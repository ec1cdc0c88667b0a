/*
 * Tests TWriteVersion, which writes the main program's version into this machine's existing row in
 * the vendor's machine table. The fixture creates a uniquely named local database with a
 * proprietario table for the tax id, puts TavexSound from sound-2.0.3 and TavexSoundUpdate from
 * update-2.0.4 in a temporary folder, and drops the database afterwards. relata runs one report
 * synchronously and returns its Resultado, while machines() counts rows to show none are added.
 * The cases cover which row changes, the quiet stops and the run on a thread; enderecoMac's choice
 * of adapter is tested on lists built by hand.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QSqlQuery>

#include "support/tempfolder.h"
#include "support/testserver.h"
#include "update/updatetestsupport.h"
#include "update/writeversion.h"

using namespace tavex;
using namespace tavex::test;

namespace {

class VersionReport : public ::testing::Test {
 protected:
  // Each test gets its own local database, so rows added by proprietario never reach another test.
  void SetUp() override {
    adminExec(QStringLiteral("CREATE DATABASE `%1`").arg(local));
    adminExec(QStringLiteral("CREATE TABLE `%1`.proprietario (cnpj VARCHAR(40)) "
                             "ENGINE=InnoDB DEFAULT CHARSET=latin1")
                  .arg(local));
    // The main program and, beside it, an updater of another version.
    copyExecutable(standin(QStringLiteral("sound-2.0.3")),
                   folder.file(QStringLiteral("TavexSound")));
    // The report must give 2.0.3, the main program's version, not the updater's 2.0.4.
    copyExecutable(standin(QStringLiteral("update-2.0.4")),
                   folder.file(QStringLiteral("TavexSoundUpdate")));
  }
  void TearDown() override { dropDatabase(local); }

  void proprietario(const QString& cnpj) {
    QSqlQuery q(adminConnection());
    // The tax id is bound, not formatted into the SQL, so any text is stored exactly as given.
    q.prepare(QStringLiteral("INSERT INTO `%1`.proprietario (cnpj) VALUES (?)").arg(local));
    q.addBindValue(cnpj);
    ASSERT_TRUE(q.exec());
  }
  BancoLocal bancoLocal() const {
    const ServerAccount a = testServer();
    // The local database is reached with the test server's account and this test's unique name.
    return {a.host, a.port, a.user, a.password, local};
  }
  TWriteVersion::Resultado relata(const VendorSettings& s) {
    TWriteVersion report(folder.path(), s, bancoLocal());
    // Runs the job on the calling thread and returns its result.
    return report.AtualizaVersaoJob();
  }
  int machines() const {
    QSqlQuery q(adminConnection());
    // Counts rows in the vendor's maquina table, so tests can show the report adds none.
    q.exec(QStringLiteral("SELECT COUNT(*) FROM `%1`.maquina").arg(vendor.machines));
    q.next();
    return q.value(0).toInt();
  }

  QString local = uniqueDatabaseName(QStringLiteral("tavex_wl"));
  TempFolder folder;
  VendorDatabases vendor;
  // This machine's address as getMacAddress reports it, used to build the row the report should
  // match.
  const QString mac = getMacAddress();
};

TEST_F(VersionReport, UpdatesOnlyThisOrganisationsRowForThisMachineWithTheMainProgramsVersion) {
  // A tax id that would end a quoted literal, as data.
  const QString cnpj = QStringLiteral("12.345.678/0001-90' OR '1'='1\\");
  proprietario(cnpj);
  // Four rows: right tax id and address, right tax id with another address, a tax id that is a
  // prefix of this one, and another organisation; only the first may change.
  vendor.addMachine(cnpj, mac, QStringLiteral("1.0.0"));
  vendor.addMachine(cnpj, QStringLiteral("00-11-22-33-44-55"), QStringLiteral("1.0.0"));
  vendor.addMachine(QStringLiteral("12.345.678/0001-90"), mac, QStringLiteral("1.0.0"));
  vendor.addMachine(QStringLiteral("99.999.999/0001-99"), mac, QStringLiteral("1.0.0"));
  EXPECT_EQ(relata(vendor.settings({})), TWriteVersion::Resultado::Enviado);
  EXPECT_EQ(vendor.machineVersion(cnpj, mac), QStringLiteral("2.0.3"));
  EXPECT_EQ(vendor.machineVersion(cnpj, QStringLiteral("00-11-22-33-44-55")),
            QStringLiteral("1.0.0"));
  EXPECT_EQ(vendor.machineVersion(QStringLiteral("12.345.678/0001-90"), mac),
            QStringLiteral("1.0.0"));
  EXPECT_EQ(vendor.machineVersion(QStringLiteral("99.999.999/0001-99"), mac),
            QStringLiteral("1.0.0"));
  // Still four rows: the update changed an existing row and added none.
  EXPECT_EQ(machines(), 4);
}

TEST_F(VersionReport, NeverCreatesARow) {
  proprietario(QStringLiteral("12.345.678/0001-90"));
  vendor.addMachine(QStringLiteral("12.345.678/0001-90"), QStringLiteral("00-11-22-33-44-55"),
                    QStringLiteral("1.0.0"));
  // The only row has another address, yet the result is Enviado and no row for this machine
  // appears.
  EXPECT_EQ(relata(vendor.settings({})), TWriteVersion::Resultado::Enviado);
  EXPECT_EQ(machines(), 1);
}

TEST_F(VersionReport, StopsSilentlyWithoutTaxIdOrVendorServer) {
  // No proprietario row yet, so there is no tax id to report.
  EXPECT_EQ(relata(vendor.settings({})), TWriteVersion::Resultado::SemCnpj);
  proprietario(QStringLiteral("12.345.678/0001-90"));
  VendorSettings s = vendor.settings({});
  // Nothing listens on port 1, giving SemBanco.
  s.dbPort = 1;
  EXPECT_EQ(relata(s), TWriteVersion::Resultado::SemBanco);
  s = vendor.settings({});
  s.machineDatabase = vendor.versions;  // a database without the table
  EXPECT_EQ(relata(s), TWriteVersion::Resultado::Falhou);
}

TEST_F(VersionReport, RunsOnItsOwnThreadAndFreesItself) {
  proprietario(QStringLiteral("12.345.678/0001-90"));
  vendor.addMachine(QStringLiteral("12.345.678/0001-90"), mac, QStringLiteral("1.0.0"));
  QPointer<TWriteVersion> report =
      new TWriteVersion(folder.path(), vendor.settings({}), bancoLocal());
  report->start();
  // The QPointer turns null once the report has deleted itself; by then the row holds 2.0.3.
  EXPECT_TRUE(waitFor([&] { return report.isNull(); }, 30000));
  EXPECT_EQ(vendor.machineVersion(QStringLiteral("12.345.678/0001-90"), mac),
            QStringLiteral("2.0.3"));
}

TEST(MacAddress, TakesTheFirstRealAdapter) {
  // Builds an Adaptador from name, index, address bytes and the loopback and device flags.
  const auto ad = [](const char* nome, int indice, QByteArray endereco, bool loopback,
                     bool dispositivo) {
    return Adaptador{QString::fromLatin1(nome), indice, endereco, loopback, dispositivo};
  };
  const QByteArray zero(6, '\0');
  const QByteArray eth = QByteArray::fromHex("02fc000000a1");
  // QByteArray::fromHex skips the colons, leaving six bytes.
  const QByteArray wlan = QByteArray::fromHex("5c:26:0a:1b:2c:3d");
  const QByteArray bridge = QByteArray::fromHex("0242ac110002");
  struct Case {
    const char* what;
    QList<Adaptador> list;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, nullptr},
      {"only loopback", {ad("lo", 1, zero, true, false)}, nullptr},
      {"an all-zero address",
       {ad("lo", 1, zero, true, false), ad("dummy0", 2, zero, false, false)},
       nullptr},
      {"one adapter",
       {ad("lo", 1, zero, true, false), ad("eth0", 2, eth, false, true)},
       "02-FC-00-00-00-A1"},
      {"a device before a lower virtual one",
       {ad("docker0", 2, bridge, false, false), ad("wlan0", 3, wlan, false, true)},
       "5C-26-0A-1B-2C-3D"},
      {"the lowest index among devices",
       {ad("wlan0", 4, wlan, false, true), ad("eth0", 3, eth, false, true)},
       "02-FC-00-00-00-A1"},
      {"virtual ones when nothing else",
       {ad("docker0", 5, bridge, false, false)},
       "02-42-AC-11-00-02"},
      {"a short address", {ad("tun0", 2, QByteArray::fromHex("0a0b"), false, false)}, nullptr},
  };
  // By these cases, loopback adapters, all-zero addresses and addresses not six bytes long are
  // skipped. A device wins over a non-device even at a higher index, the lowest index wins among
  // devices, and a non-device is used only when nothing else qualifies. The result is upper-case
  // hex pairs joined by hyphens, or kMacNaoEncontrado when nothing qualifies.
  for (const Case& c : cases)
    EXPECT_EQ(enderecoMac(c.list), c.expected ? QString::fromLatin1(c.expected) : kMacNaoEncontrado)
        << c.what;
  // Pins the exact text of kMacNaoEncontrado.
  EXPECT_EQ(kMacNaoEncontrado, QStringLiteral("Endereço MAC não encontrado"));
}

}  // namespace
