/*
 * Tests the load and save of the proprietario settings row against a test database. SetUp has to
 * create the base, connect and upgrade the schema in that order, and it makes sure a row exists.
 * The tests then change that row with SQL, write it through Proprietario::salva and read it back
 * through Proprietario::carrega.
 */
#include <QDate>
#include <QSqlQuery>

#include "core/dados.h"
#include "core/errors.h"
#include "core/proprietario.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

class ProprietarioTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
    // A row with a null name is added only when the table has none, so each test starts with a row
    // to load and save.
    if (scalar(QStringLiteral("select count(*) from proprietario")).toInt() == 0)
      query(QStringLiteral("insert into proprietario (nome) values (null)"));
  }
};

// Sets every field to a value unlike its default, so a column that is not saved, or is mapped to
// the wrong member, shows up in the comparison. pasta has no trailing slash and pastaEstacao
// already has one.
Proprietario exemplo() {
  Proprietario p;
  p.nome = QStringLiteral("Câmara Municipal de São João");
  p.endereco = QStringLiteral("Praça da Matriz, 1");
  p.cidade = QStringLiteral("São João");
  p.estado = QStringLiteral("SP");
  p.fone = QStringLiteral("(11) 5555-0000");
  p.pasta = QStringLiteral("/srv/audio");
  p.email = QStringLiteral("camara@example.org");
  p.bairro = QStringLiteral("Centro");
  p.pastaEstacao = QStringLiteral("/mnt/audio/");
  p.gravDispositivo = QStringLiteral("Microfone (USB)");
  p.gravFormato = 2;
  p.gravQualidade = 1;
  p.gravBitrate = 8;
  p.pastaExportacao = QStringLiteral("/home/op/Exportados");
  p.expoNome = QStringLiteral("Sessão Nº [...].extensão");
  p.expoMp3Bitrate = 4;
  p.expoWmaBitrate = 5;
  p.expoWavBlocksize = 4096;
  p.bakQuando = 2;
  p.bakEstrutura = 1;
  p.bakDados = 1;
  p.bakAudio = 0;
  p.bakConfirmar = 1;
  p.bakNome = QStringLiteral("Backup-");
  p.bakDataHora = 1;
  p.bakUsuario = 0;
  p.pubAutomatica = 1;
  return p;
}

TEST_F(ProprietarioTest, SavedRowLoadsBackFieldForField) {
  // cnpj and bak_ultimo are set by SQL because the test expects the save to leave them alone. The
  // expected row then takes both of them from what was read.
  query(
      QStringLiteral("update proprietario set cnpj = '12.345.678/0001-90', "
                     "bak_ultimo = '2026-03-01'"));
  Proprietario escrito = exemplo();
  escrito.cnpj = QStringLiteral("outro");  // shown, never edited: the save leaves it alone
  escrito.salva(data->con);

  const Proprietario lido = Proprietario::carrega(data->con);
  ASSERT_TRUE(lido.linhaExiste);
  EXPECT_EQ(lido.cnpj, QStringLiteral("12.345.678/0001-90"));
  EXPECT_EQ(lido.bakUltimo, QDate(2026, 3, 1));
  Proprietario esperado = escrito;
  esperado.cnpj = lido.cnpj;
  esperado.bakUltimo = lido.bakUltimo;
  esperado.linhaExiste = true;
  // Field by field, so a column wired to the wrong member shows by name.
  EXPECT_EQ(lido.nome, esperado.nome);
  EXPECT_EQ(lido.endereco, esperado.endereco);
  EXPECT_EQ(lido.cidade, esperado.cidade);
  EXPECT_EQ(lido.estado, esperado.estado);
  EXPECT_EQ(lido.fone, esperado.fone);
  EXPECT_EQ(lido.pasta, esperado.pasta);
  EXPECT_EQ(lido.email, esperado.email);
  EXPECT_EQ(lido.bairro, esperado.bairro);
  EXPECT_EQ(lido.pastaEstacao, esperado.pastaEstacao);
  EXPECT_EQ(lido.gravDispositivo, esperado.gravDispositivo);
  EXPECT_EQ(lido.gravFormato, esperado.gravFormato);
  EXPECT_EQ(lido.gravQualidade, esperado.gravQualidade);
  EXPECT_EQ(lido.gravBitrate, esperado.gravBitrate);
  EXPECT_EQ(lido.pastaExportacao, esperado.pastaExportacao);
  EXPECT_EQ(lido.expoNome, esperado.expoNome);
  EXPECT_EQ(lido.expoMp3Bitrate, esperado.expoMp3Bitrate);
  EXPECT_EQ(lido.expoWmaBitrate, esperado.expoWmaBitrate);
  EXPECT_EQ(lido.expoWavBlocksize, esperado.expoWavBlocksize);
  EXPECT_EQ(lido.bakQuando, esperado.bakQuando);
  EXPECT_EQ(lido.bakEstrutura, esperado.bakEstrutura);
  EXPECT_EQ(lido.bakDados, esperado.bakDados);
  EXPECT_EQ(lido.bakAudio, esperado.bakAudio);
  EXPECT_EQ(lido.bakConfirmar, esperado.bakConfirmar);
  EXPECT_EQ(lido.bakNome, esperado.bakNome);
  EXPECT_EQ(lido.bakDataHora, esperado.bakDataHora);
  EXPECT_EQ(lido.bakUsuario, esperado.bakUsuario);
  EXPECT_EQ(lido.pubAutomatica, esperado.pubAutomatica);

  // pastaSom and pastaExportar add a trailing slash. pastaOuvir keeps the slash that was already
  // there and does not double it.
  EXPECT_EQ(lido.pastaSom(), QStringLiteral("/srv/audio/"));
  EXPECT_EQ(lido.pastaOuvir(), QStringLiteral("/mnt/audio/"));
  EXPECT_EQ(lido.pastaExportar(), QStringLiteral("/home/op/Exportados/"));
}

// Null columns read as empty text, 0 and an invalid date. A folder that is not set gives an empty
// pastaSom, not a bare slash.
TEST_F(ProprietarioTest, NullsReadAsZeroOrEmptyAndEmptyTextsAreStoredAsTexts) {
  query(
      QStringLiteral("update proprietario set nome = null, grav_bitrate = null, "
                     "pasta = null, bak_ultimo = null"));
  const Proprietario lido = Proprietario::carrega(data->con);
  EXPECT_TRUE(lido.linhaExiste);
  EXPECT_TRUE(lido.nome.isEmpty());
  EXPECT_EQ(lido.gravBitrate, 0);
  EXPECT_FALSE(lido.bakUltimo.isValid());
  EXPECT_EQ(lido.pastaSom(), QString()) << "a folder not set is no root folder";

  // Saving the loaded row writes empty text, not null. The SQL returns 1 only for a nome that is
  // not null and is empty.
  Proprietario::carrega(data->con).salva(data->con);
  EXPECT_EQ(
      scalar(QStringLiteral("select nome is not null and nome = '' from proprietario")).toInt(), 1);
}

// With no row, carrega does not throw. It reports linhaExiste as false and leaves every field at
// its default.
TEST_F(ProprietarioTest, NoRowReadsAsAllEmpty) {
  query(QStringLiteral("delete from proprietario"));
  const Proprietario lido = Proprietario::carrega(data->con);
  EXPECT_FALSE(lido.linhaExiste);
  EXPECT_TRUE(lido.nome.isEmpty());
  EXPECT_EQ(lido.bakQuando, 0);
}

// antes is read first so that, after the save fails, the test can show that pasta, which exemplo
// changes, still has its old value.
TEST_F(ProprietarioTest, RefusedSaveIsExplainedAndStoresNothing) {
  Proprietario antes = Proprietario::carrega(data->con);
  Proprietario p = exemplo();
  p.nome = QStringLiteral("Câmara 市议会");  // outside the column's character set
  try {
    p.salva(data->con);
    FAIL() << "the server took a text it cannot hold";
  } catch (const Error& e) {
    EXPECT_FALSE(e.message().isEmpty());
  }
  EXPECT_EQ(Proprietario::carrega(data->con).pasta, antes.pasta);
}

// Once the connection is closed, carrega throws DatabaseError instead of returning an empty row.
TEST_F(ProprietarioTest, LostConnectionRaises) {
  data->con.close();
  EXPECT_THROW(Proprietario::carrega(data->con), DatabaseError);
}

}  // namespace
}  // namespace tavex::test
