/*
 * Runs carregaDadosCliente and getProximoID against a test database that the DatabaseTest fixture
 * has created and upgraded. carregaDadosCliente fills the global cliente record and the folder
 * globals FPastaSom, FPastaOuvir and FPastaExportar from the proprietario table. It ends each
 * folder with a separator and leaves an unset folder empty. When the table has no row, every one
 * of them reads empty, and on a closed connection it throws DatabaseError.
 */
#include <QSqlQuery>

#include "core/cliente.h"
#include "core/dados.h"
#include "core/errors.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

class ClienteTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // Each test reads proprietario, so SetUp creates the base, connects and upgrades it before any
    // test body runs.
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
  }
};

TEST_F(ClienteTest, LoadsOrganisationAndFoldersWithTrailingSeparator) {
  query(
      QStringLiteral("update proprietario set nome = 'Câmara Municipal', cnpj = '12.345', "
                     "fone = '(11) 5555', pasta = '/srv/audio', pasta_estacao = '/mnt/audio/', "
                     "pasta_exportacao = ''"));
  carregaDadosCliente(data->con);
  EXPECT_EQ(cliente.nome, QStringLiteral("Câmara Municipal"));
  EXPECT_EQ(cliente.cnpj, QStringLiteral("12.345"));
  EXPECT_EQ(cliente.fone, QStringLiteral("(11) 5555"));
  EXPECT_EQ(FPastaSom, QStringLiteral("/srv/audio/"));
  EXPECT_EQ(FPastaOuvir, QStringLiteral("/mnt/audio/"));
  EXPECT_EQ(FPastaExportar, QString()) << "a folder not set is no root folder";
}

TEST_F(ClienteTest, EmptyOrganisationTableReadsAsEmptyTexts) {
  query(QStringLiteral("delete from proprietario"));
  cliente = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
  carregaDadosCliente(data->con);
  EXPECT_TRUE(cliente.nome.isEmpty());
  EXPECT_TRUE(cliente.fone.isEmpty());
  EXPECT_EQ(FPastaSom, QString());
}

TEST_F(ClienteTest, ProximoIdFollowsTheServersCounter) {
  query(
      QStringLiteral("create table contador (id int auto_increment primary key, v int) "
                     "engine=MyISAM"));
  for (int i = 0; i < 5; ++i)
    query(QStringLiteral("insert into contador (v) values (1)"));
  QSqlQuery q(data->con);
  // Five inserts into a fresh auto_increment table leave the counter at 6. An unknown table gives
  // 0, and a missing query object gives -1.
  EXPECT_EQ(getProximoID(QStringLiteral("contador"), &q), 6);
  EXPECT_EQ(getProximoID(QStringLiteral("nao_existe"), &q), 0);
  // A name that tries to break out of the statement is only a name.
  EXPECT_EQ(getProximoID(QStringLiteral("contador' or '1'='1"), &q), 0);
  EXPECT_EQ(getProximoID(QStringLiteral("contador"), nullptr), -1);
}

TEST_F(ClienteTest, LostConnectionRaisesToTheCaller) {
  data->con.close();
  EXPECT_THROW(carregaDadosCliente(data->con), DatabaseError);
}

}  // namespace
}  // namespace tavex::test
