/*
 * Tests the service that measures, files, exports, deletes and imports a record's audio inside one
 * recording folder, along with its naming helpers, the server-clock registry of live recordings
 * and the filing of marks as segments. ArquivosAtaTest works on files alone, in a "som" folder
 * inside a temporary root. The database fixtures build, connect and upgrade a base before each
 * test; ImportacaoTest then seeds record 57 as an earlier import, and MarcasBancoTest seeds
 * records 57 and 58. Every test builds its service fresh over the folder, with sondaReal as the
 * duration probe, so only disk and database carry state between calls.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include "audio/audiotesthelpers.h"
#include "audio/platform/durationprobe.h"
#include "common/filedigest.h"
#include "core/arquivosata.h"
#include "core/data/dataset.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/marcas.h"
#include "support/dbfixture.h"
#include "support/tempfolder.h"
#include "support/trechos.h"

namespace tavex::test {
namespace {

// Adapts the platform duration probe to the optional whole seconds the service takes. A failed
// probe gives nullopt; a good one is truncated by the int conversion, so a 2.5 s tone is measured
// as 2.
std::optional<int> sondaReal(const QString& caminho) {
  const audio::DurationResult r = audio::probeAudioDuration(caminho);
  if (!r.ok)
    return std::nullopt;
  return int(r.seconds);
}

// A recording folder inside a larger one, so a name that escapes it has somewhere to land.
class ArquivosAtaTest : public ::testing::Test {
 protected:
  // The folder path keeps its trailing slash because the tests join names to it by plain
  // concatenation, as pasta + "58.mp3".
  void SetUp() override {
    ASSERT_TRUE(QDir(raiz.path()).mkpath(QStringLiteral("som")));
    pasta = raiz.file(QStringLiteral("som")) + QLatin1Char('/');
  }
  // Each call returns a new service over the same folder and probe, so nothing is remembered
  // between calls except what is on disk.
  ArquivosAta servico() const { return ArquivosAta(pasta, sondaReal); }
  QStringList nomesNaPasta() const {
    // Hidden files are listed too, so a leftover hidden copy would show up in the checks that
    // expect a single name.
    return QDir(pasta).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  TempFolder raiz;
  QString pasta;
};

// The filed name is the record key plus the source's last suffix with its case kept. The format is
// that suffix uppercased and cut to three characters: "sessao.final.WMA" gives "57.WMA" and "WMA",
// "audio.flac4" gives "FLA", and a source without a suffix gives the bare "57" and an empty
// format.
TEST(NomesDeArquivo, FollowTheRecordKeyAndTheFilesOwnExtension) {
  EXPECT_EQ(nomeArquivoGravacao(57), QStringLiteral("57.mp3"));
  struct Caso {
    const char* origem;
    const char* nome;
    const char* formato;
  };
  const Caso casos[] = {
      {"/home/op/MUSICA.Mp3", "57.Mp3", "MP3"},
      {"/home/op/sessao.wav", "57.wav", "WAV"},
      {"/home/op/sessao.final.WMA", "57.WMA", "WMA"},
      {"/home/op/audio.flac4", "57.flac4", "FLA"},
      {"/home/op/semextensao", "57", ""},
  };
  for (const Caso& c : casos) {
    const QString nome = nomeArquivoImportado(57, QString::fromUtf8(c.origem));
    EXPECT_EQ(nome, QString::fromUtf8(c.nome)) << c.origem;
    EXPECT_EQ(formatoArquivo(nome), QString::fromUtf8(c.formato)) << c.origem;
  }
}

// Only the exact lowercase form "<key>.mp3" names a recording. A different case or suffix, a
// prefix, an extra suffix, a path and the empty string all give no record.
TEST_F(ArquivosAtaTest, RecordingNamesTellTheirRecord) {
  EXPECT_EQ(ataDaGravacao(QStringLiteral("57.mp3")), 57);
  for (const char* outro : {"57.Mp3", "57.wav", "x57.mp3", "57.mp3.onda", "../57.mp3", ""})
    EXPECT_FALSE(ataDaGravacao(QString::fromUtf8(outro)).has_value()) << outro;
}

// The 4000 bytes are no audio, so the probe fails. Filing still succeeds, with length 0 rather
// than an error; the size comes from disk, the quality text passes through unchanged, and with
// false as the second argument importado is 0.
TEST_F(ArquivosAtaTest, FilingARecordingKeepsItsQualityAndAnUnreadableLengthIsZero) {
  QFile f(pasta + QStringLiteral("58.mp3"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4000, 'x'));  // no sound a decoder can read
  f.close();
  const Arquivamento r =
      servico().mede(QStringLiteral("58.mp3"), false, QStringLiteral("16-bit, 192kbps, Stereo"));
  ASSERT_TRUE(r.feito()) << r.mensagem.toStdString();
  EXPECT_EQ(r.colunas.tempo, 0);
  EXPECT_EQ(r.colunas.tamanho, 4000);
  EXPECT_EQ(r.colunas.qualidade, QStringLiteral("16-bit, 192kbps, Stereo"));
  EXPECT_EQ(r.colunas.importado, 0);
}

// The digest's progress callback answers false, which stops it. The result is Interrompido with an
// empty digest rather than a partial one, and a missing file is NaoEncontrado. Neither call adds
// or removes anything in the folder.
TEST_F(ArquivosAtaTest, StoppedDigestAndMissingFilesAreResultsNotValues) {
  QFile f(pasta + QStringLiteral("59.mp3"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // 3 << 20 is 3,145,728 bytes, a file big enough that the digest reports progress before it
  // finishes, as the test relies on.
  f.write(QByteArray(3 << 20, 'x'));
  f.close();
  const Arquivamento parado = servico().mede(QStringLiteral("59.mp3"), false, QString(),
                                             [](qint64, qint64) { return false; });
  EXPECT_EQ(parado.codigo, ResultadoArquivo::Interrompido);
  EXPECT_TRUE(parado.colunas.md5.isEmpty());
  EXPECT_EQ(servico().mede(QStringLiteral("60.mp3"), false, QString()).codigo,
            ResultadoArquivo::NaoEncontrado);
  EXPECT_EQ(nomesNaPasta(), QStringList{QStringLiteral("59.mp3")});
}

// A record whose name was edited by hand or restored from a foreign dump to point outside.
TEST_F(ArquivosAtaTest, NameThatLeavesTheFolderIsRefusedAndTouchesNothing) {
  // A real file sits at exactly the place "../x.mp3" would reach, so a name that escaped the
  // folder would have something to delete, measure or export.
  const QString fora = raiz.write(QStringLiteral("x.mp3"), QByteArray("fora da pasta"));
  raiz.write(QStringLiteral("som/57.mp3"), QByteArray("gravação"));
  // Aged 600 seconds, 57.mp3 counts as finished, so being written is not the reason the calls that
  // use it as the other name are refused.
  envelhece(pasta + QStringLiteral("57.mp3"), 600);
  const QString exportado = raiz.file(QStringLiteral("exportado.mp3"));
  const ArquivosAta s = servico();
  // The three ways out: a parent step with a slash, the same with a backslash, and an absolute
  // path. Every operation must refuse each of them with NomeInvalido.
  for (const QString& nome : {QStringLiteral("../x.mp3"), QStringLiteral("..\\x.mp3"), fora}) {
    SCOPED_TRACE(nome.toStdString());
    EXPECT_EQ(s.apaga(nome).codigo, ResultadoArquivo::NomeInvalido);
    EXPECT_EQ(s.mede(nome, false, QString()).codigo, ResultadoArquivo::NomeInvalido);
    // An export refusal also has to carry a message, because it is the operation whose text the
    // operator sees.
    const Resultado exportacao = s.exporta(nome, exportado);
    EXPECT_EQ(exportacao.codigo, ResultadoArquivo::NomeInvalido);
    EXPECT_FALSE(exportacao.mensagem.isEmpty());
    // Neither as the earlier file nor as the new one.
    EXPECT_EQ(s.removeAnterior(nome, QStringLiteral("57.mp3")).codigo,
              ResultadoArquivo::NomeInvalido);
    EXPECT_EQ(s.removeAnterior(QStringLiteral("57.mp3"), nome).codigo,
              ResultadoArquivo::NomeInvalido);
    // For a bad name, sendoGravado answers a plain false rather than an error.
    EXPECT_FALSE(s.sendoGravado(nome));
  }
  // Afterwards neither file's bytes have changed and no export was created.
  EXPECT_EQ(readBytes(fora), QByteArray("fora da pasta"));
  EXPECT_EQ(readBytes(pasta + QStringLiteral("57.mp3")), QByteArray("gravação"));
  EXPECT_FALSE(QFileInfo::exists(exportado));
}

// removeAnterior removes the earlier file only when the new file exists on disk and is a different
// file.
TEST_F(ArquivosAtaTest, EarlierFileIsRemovedOnlyWhenItIsAnotherFile) {
  const ArquivosAta s = servico();
  // Two names of one file, as "57.MP3" and "57.mp3" are on a case-insensitive share.
  raiz.write(QStringLiteral("som/57.mp3"), QByteArray("nova gravação"));
  // A hard link gives one file two names, as a case-insensitive share does for "57.MP3" and
  // "57.mp3". Deleting the "earlier" name there would delete the new recording, so it must be
  // kept.
  ASSERT_EQ(::link(QFile::encodeName(pasta + QStringLiteral("57.mp3")).constData(),
                   QFile::encodeName(pasta + QStringLiteral("57.MP3")).constData()),
            0);
  EXPECT_TRUE(s.removeAnterior(QStringLiteral("57.MP3"), QStringLiteral("57.mp3")).feito());
  EXPECT_EQ(readBytes(pasta + QStringLiteral("57.mp3")), QByteArray("nova gravação"));
  EXPECT_TRUE(QFileInfo::exists(pasta + QStringLiteral("57.MP3")));

  // A real earlier file of another name goes.
  raiz.write(QStringLiteral("som/57.wav"), QByteArray("importação antiga"));
  EXPECT_TRUE(s.removeAnterior(QStringLiteral("57.wav"), QStringLiteral("57.mp3")).feito());
  EXPECT_FALSE(QFileInfo::exists(pasta + QStringLiteral("57.wav")));

  // Without the new file on disk nothing is removed.
  raiz.write(QStringLiteral("som/58.wav"), QByteArray("única cópia"));
  // With 58.mp3 absent, the call still reports done but leaves 58.wav, which is then the only copy
  // of the audio.
  EXPECT_TRUE(s.removeAnterior(QStringLiteral("58.wav"), QStringLiteral("58.mp3")).feito());
  EXPECT_TRUE(QFileInfo::exists(pasta + QStringLiteral("58.wav")));
}

// Four destinations that all resolve to the recording: its own path, a path through "..", a
// symbolic link and a hard link. Each must be refused with MesmoArquivo and a message naming the
// file itself, and the recording keeps its bytes.
TEST_F(ArquivosAtaTest, ExportRefusesTheRecordingItselfUnderAnyName) {
  const QByteArray gravacao("a sessão inteira");
  raiz.write(QStringLiteral("som/57.mp3"), gravacao);
  // QFile::link makes a symbolic link on this platform, while ::link below makes a second hard
  // name for the same data.
  ASSERT_TRUE(
      QFile::link(pasta + QStringLiteral("57.mp3"), raiz.file(QStringLiteral("atalho.mp3"))));
  ASSERT_EQ(::link(QFile::encodeName(pasta + QStringLiteral("57.mp3")).constData(),
                   QFile::encodeName(raiz.file(QStringLiteral("outro-nome.mp3"))).constData()),
            0);
  const ArquivosAta s = servico();
  for (const QString& destino :
       {pasta + QStringLiteral("57.mp3"), pasta + QStringLiteral("../som/57.mp3"),
        raiz.file(QStringLiteral("atalho.mp3")), raiz.file(QStringLiteral("outro-nome.mp3"))}) {
    SCOPED_TRACE(destino.toStdString());
    const Resultado r = s.exporta(QStringLiteral("57.mp3"), destino);
    EXPECT_EQ(r.codigo, ResultadoArquivo::MesmoArquivo);
    EXPECT_TRUE(r.mensagem.contains(QStringLiteral("próprio arquivo")));
  }
  EXPECT_EQ(readBytes(pasta + QStringLiteral("57.mp3")), gravacao);
  EXPECT_EQ(nomesNaPasta(), QStringList{QStringLiteral("57.mp3")});
}

// Missing parent folders of the destination are created, and nothing but the exported file is left
// in them.
TEST_F(ArquivosAtaTest, ExportMakesTheFolderOrSaysItCouldNot) {
  raiz.write(QStringLiteral("som/57.mp3"), QByteArray("a sessão inteira"));
  const ArquivosAta s = servico();
  const QString destino = raiz.file(QStringLiteral("exportados/2026/sessao.mp3"));
  ASSERT_TRUE(s.exporta(QStringLiteral("57.mp3"), destino).feito());
  EXPECT_EQ(readBytes(destino), QByteArray("a sessão inteira"));
  EXPECT_EQ(
      QDir(raiz.file(QStringLiteral("exportados/2026"))).entryList(QDir::Files | QDir::Hidden),
      QStringList{QStringLiteral("sessao.mp3")});

  // A regular file named "ocupado" stands where the folder would be, so the folder cannot be made
  // and the export fails with FalhaDisco and a message about creating the folder.
  raiz.write(QStringLiteral("ocupado"), QByteArray("um arquivo onde a pasta iria"));
  const Resultado bloqueado =
      s.exporta(QStringLiteral("57.mp3"), raiz.file(QStringLiteral("ocupado/sessao.mp3")));
  EXPECT_EQ(bloqueado.codigo, ResultadoArquivo::FalhaDisco);
  EXPECT_TRUE(bloqueado.mensagem.contains(QStringLiteral("criar a pasta")));

  // A missing source is NaoEncontrado even though the destination from the first export already
  // exists.
  EXPECT_EQ(s.exporta(QStringLiteral("99.mp3"), destino).codigo, ResultadoArquivo::NaoEncontrado);
}

// Deleting is idempotent: the second call finds no file and still counts as done.
TEST_F(ArquivosAtaTest, DeleteRemovesTheFileAndAMissingOneCountsAsDeleted) {
  raiz.write(QStringLiteral("som/57.mp3"), QByteArray("x"));
  const ArquivosAta s = servico();
  EXPECT_TRUE(s.apaga(QStringLiteral("57.mp3")).feito());
  EXPECT_FALSE(QFileInfo::exists(pasta + QStringLiteral("57.mp3")));
  EXPECT_TRUE(s.apaga(QStringLiteral("57.mp3")).feito());
}

// gravacaoAvulsa offers a file only if it exists, is not empty, and has not been written within
// kSegundosSemEscrita seconds.
TEST_F(ArquivosAtaTest, RecordingStillBeingWrittenIsNotOffered) {
  const ArquivosAta s = servico();
  EXPECT_FALSE(s.gravacaoAvulsa(57).has_value());  // nothing there

  raiz.write(QStringLiteral("som/57.mp3"), QByteArray(5000, 'x'));  // written just now
  EXPECT_TRUE(s.sendoGravado(QStringLiteral("57.mp3")));
  EXPECT_FALSE(s.gravacaoAvulsa(57).has_value());

  // Moving the modification time back kSegundosSemEscrita + 5 seconds makes the file old enough,
  // and the offer carries its name and size.
  envelhece(pasta + QStringLiteral("57.mp3"), ArquivosAta::kSegundosSemEscrita + 5);
  const auto avulsa = s.gravacaoAvulsa(57);
  ASSERT_TRUE(avulsa.has_value());
  EXPECT_EQ(avulsa->nome, QStringLiteral("57.mp3"));
  EXPECT_EQ(avulsa->tamanho, 5000);

  // An empty file aged 600 seconds is still not offered, because there is nothing to file.
  raiz.write(QStringLiteral("som/58.mp3"), QByteArray());  // empty: nothing to file
  envelhece(pasta + QStringLiteral("58.mp3"), 600);
  EXPECT_FALSE(s.gravacaoAvulsa(58).has_value());
}

// Each database test starts from a newly created base that is connected and then upgraded, in that
// order.
class ArquivosAtaBancoTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
  }
};

// The record of `ataId` as the main window holds it.
std::unique_ptr<Dataset> abreAta(const QSqlDatabase& db, qint64 ataId) {
  // EXPECT rather than ASSERT: a failed locate is reported, but the caller still gets the open
  // dataset.
  auto atas = std::make_unique<Dataset>(db, QStringLiteral("ata"), QStringLiteral("ATA_ID"));
  atas->open();
  EXPECT_TRUE(atas->locate(QStringLiteral("ATA_ID"), ataId));
  return atas;
}

class ImportacaoTest : public ArquivosAtaBancoTest {
 protected:
  void SetUp() override {
    ArquivosAtaBancoTest::SetUp();
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("som")));
    pasta = folder.file(QStringLiteral("som")) + QLatin1Char('/');
  }
  ArquivosAta servico() const { return ArquivosAta(pasta, sondaReal); }
  QStringList nomesNaPasta() const {
    return QDir(pasta).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  // Record 57 filed with `nome` (a tone of `segundos`) as an earlier import left it.
  QString arquivada(const QString& nome, double segundos) {
    const QString caminho = audio::test::writeTone(pasta + nome, segundos);
    query(QStringLiteral("insert into ata (ATA_ID, NUMERO, CLASSIFICACAO, NOMEARQUIVO, TAMANHO, "
                         "FORMATO, TEMPO, arquivo_md5, data_calculo_md5, importado) values (57, "
                         "'1/2026', 'Ordinária', '%1', %2, '%3', %4, '%5', '2026-01-02', 1)")
              .arg(nome)
              .arg(QFileInfo(caminho).size())
              .arg(formatoArquivo(nome))
              .arg(int(segundos))
              .arg(md5(caminho)));
    return caminho;
  }
  QString colunas() {
    // concat_ws leaves out NULL columns, so one string holds the record's audio state for
    // before-and-after comparisons.
    return scalar(QStringLiteral("select concat_ws('|', NOMEARQUIVO, TAMANHO, FORMATO, TEMPO, "
                                 "arquivo_md5, importado) from ata where ATA_ID = 57"))
        .toString();
  }
  QString pasta;
};

TEST_F(ImportacaoTest, ImportCopiesMeasuresFilesThenReplacesTheEarlierFile) {
  const QString anterior = arquivada(QStringLiteral("57.mp3"), 1);
  const QString origem = audio::test::writeTone(folder.file(QStringLiteral("Sessao.WAV")), 2.5);
  auto atas = abreAta(data->con, 57);
  QList<qint64> copiados;
  // While the copy is measured, under its hidden name, the record's file is still the old one.
  QStringList durante;
  // The first callback collects copy progress. The second is the digest's progress, and on its
  // first call it captures the folder: the hidden copy, named ".57.WAV.", is being measured while
  // 57.mp3 is still the record's file.
  const Arquivamento r = servico().importa(
      *atas, origem, [&](qint64 feito, qint64) { return copiados << feito, true; },
      [&](qint64, qint64) {
        if (durante.isEmpty())
          durante = nomesNaPasta();
        return true;
      });
  ASSERT_TRUE(r.feito()) << r.mensagem.toStdString();
  ASSERT_EQ(durante.size(), 2);
  EXPECT_EQ(durante[1], QStringLiteral("57.mp3"));
  EXPECT_TRUE(durante[0].startsWith(QStringLiteral(".57.WAV."))) << durante[0].toStdString();
  EXPECT_FALSE(copiados.isEmpty());

  // After filing, the earlier 57.mp3 is gone and only the new name remains, byte for byte equal to
  // the source.
  EXPECT_EQ(nomesNaPasta(), QStringList{QStringLiteral("57.WAV")}) << "the earlier file went";
  EXPECT_FALSE(QFileInfo::exists(anterior));
  EXPECT_EQ(readBytes(pasta + QStringLiteral("57.WAV")), readBytes(origem));
  const ColunasAudio& c = r.colunas;
  EXPECT_EQ(c.nomeArquivo, QStringLiteral("57.WAV"));
  EXPECT_EQ(c.tamanho, QFileInfo(origem).size());
  EXPECT_EQ(c.formato, QStringLiteral("WAV"));
  // The 2.5 s tone is stored as 2, the digest is the source's, the digest date is today, and
  // importado is 1 because the file came in by import.
  EXPECT_EQ(c.tempo, 2);
  EXPECT_EQ(c.md5, md5(origem));
  EXPECT_EQ(c.dataMd5, QDate::currentDate());
  EXPECT_EQ(c.importado, 1);
  EXPECT_TRUE(c.qualidade.isEmpty());
  EXPECT_FALSE(atas->editing());
  // The decimal TEMPO column reads back as "2.000", and the dataset is left out of edit mode.
  EXPECT_EQ(
      colunas(),
      QStringLiteral("57.WAV|%1|WAV|2.000|%2|1").arg(QFileInfo(origem).size()).arg(md5(origem)));
}

// The post is what may fail (another station deleted the record, the connection went): the
// record's audio is replaced only after the record took the new file.
TEST_F(ImportacaoTest, AnImportTheRecordRefusesLeavesTheEarlierFileAndRecord) {
  struct Caso {
    const char* nome;
    const char* novo;  // the imported file's name
    std::function<void()> falha;
    bool conexao;  // the connection is lost (the record cannot be read back either)
  };
  // Two deletions, one keeping the .mp3 name and one changing it to .wav, plus a lost connection
  // caused by having the server kill the test's own connection id.
  const std::vector<Caso> casos{
      {"deleted at another station, same name", "outra.mp3",
       [this] { query(QStringLiteral("delete from ata where ATA_ID = 57")); }, false},
      {"deleted at another station, another name", "outra.wav",
       [this] { query(QStringLiteral("delete from ata where ATA_ID = 57")); }, false},
      {"connection lost", "outra.mp3",
       [this] {
         QSqlQuery id(data->con);
         ASSERT_TRUE(id.exec(QStringLiteral("select connection_id()")) && id.next());
         query(QStringLiteral("kill %1").arg(id.value(0).toLongLong()));
       },
       true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Each case starts from an empty table and folder, and reconnects if the previous case killed
    // the connection.
    query(QStringLiteral("delete from ata"));
    for (const QString& n : nomesNaPasta())
      QFile::remove(pasta + n);
    if (!data->con.isOpen())
      connect();
    const QString anterior = arquivada(QStringLiteral("57.mp3"), 1);
    const QByteArray bytes = readBytes(anterior);
    const QString antes = colunas();
    auto atas = abreAta(data->con, 57);
    const QString origem = audio::test::writeTone(folder.file(QString::fromUtf8(caso.novo)), 2);
    // The failure is injected after the dataset was read and before the import, so the copy and
    // the digest succeed and only the post fails.
    caso.falha();
    try {
      const Arquivamento r = servico().importa(*atas, origem);
      ADD_FAILURE() << "the post had to fail: " << r.mensagem.toStdString();
    } catch (const Error& e) {
      if (caso.conexao) {
        // A lost connection must be recognised as such, and the operator's text must be Portuguese
        // naming the server as host:port.
        EXPECT_TRUE(conexaoPerdida(e)) << e.message().toStdString();
        // In Portuguese, naming the server, not the client library's English.
        const QString texto = mensagemParaOperador(e);
        EXPECT_TRUE(texto.startsWith(
            QStringLiteral("A conexão com o servidor de banco de dados \"%1:%2\" foi perdida.")
                .arg(testServer().host)
                .arg(testServer().port)))
            << texto.toStdString();
      }
    }
    // Whatever the failure, the dataset is not editing, no hidden copy remains, and the earlier
    // file is intact.
    EXPECT_FALSE(atas->editing()) << "the record back as stored";
    EXPECT_EQ(nomesNaPasta(), QStringList{QStringLiteral("57.mp3")}) << "no copy left behind";
    EXPECT_EQ(readBytes(anterior), bytes) << "the earlier audio is untouched";
    // A deleted record stays deleted, because the import must not re-insert it; after a lost
    // connection the stored columns are unchanged.
    if (!caso.conexao && QString::fromUtf8(caso.nome).startsWith(QStringLiteral("deleted")))
      EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 0);
    else
      EXPECT_EQ(colunas(), antes);
  }
}

// apagaDaAta posts the cleared record before it touches the file. When the record is already gone
// it throws ConcurrentChangeError and the file survives.
TEST_F(ImportacaoTest, DeletePostsTheClearedRecordFirstAndKeepsTheFileWhenRefused) {
  const QString arquivo = arquivada(QStringLiteral("57.mp3"), 1);
  {
    auto atas = abreAta(data->con, 57);
    query(QStringLiteral("delete from ata where ATA_ID = 57"));
    EXPECT_THROW(servico().apagaDaAta(*atas), ConcurrentChangeError);
    EXPECT_FALSE(atas->editing());
    EXPECT_TRUE(QFileInfo::exists(arquivo)) << "the file outlives a refused record";
  }
  query(
      QStringLiteral("insert into ata (ATA_ID, NUMERO, CLASSIFICACAO, NOMEARQUIVO, TAMANHO, "
                     "arquivo_md5) values (57, '1/2026', 'Ordinária', '57.mp3', 10, 'ABC')"));
  auto atas = abreAta(data->con, 57);
  // The clear sets NOMEARQUIVO to NULL and TAMANHO to 0 and keeps the digest, so the check reads
  // "0|ABC".
  const Resultado r = servico().apagaDaAta(*atas);
  EXPECT_TRUE(r.feito()) << r.mensagem.toStdString();
  EXPECT_FALSE(QFileInfo::exists(arquivo));
  EXPECT_EQ(scalar(QStringLiteral("select concat_ws('|', NOMEARQUIVO, TAMANHO, arquivo_md5) from "
                                  "ata where ATA_ID = 57"))
                .toString(),
            QStringLiteral("0|ABC"));  // the name is NULL, which concat_ws skips
}

// ---- recordings under way, by the server's clock ----

TEST_F(ArquivosAtaBancoTest, ARecordingIsLiveByTheServersStampNotByTheFilesTime) {
  // The live-recording check reads gravacao_em_andamento over the test's connection, independently
  // of the file service's folder.
  TempFolder som;
  const ArquivosAta s(som.path() + QLatin1Char('/'), sondaReal);
  const GravacoesEmAndamento emAndamento(data->con);
  const QString recusa = QStringLiteral(
      "O arquivo \"57.mp3\" está sendo gravado em outra estação. Aguarde o fim da gravação e "
      "tente de novo.");
  // The recording station's clock is ten minutes behind: its live file looks old here.
  som.write(QStringLiteral("57.mp3"), QByteArray(5000, 'x'));
  // By its file time this file looks finished; only the row stamped with the server's NOW() can
  // mark it as live.
  envelhece(som.file(QStringLiteral("57.mp3")), 600);
  query(
      QStringLiteral("insert into gravacao_em_andamento values (57, 'estacao-1:42', NOW() - "
                     "interval 1 hour, NOW())"));
  // The empty name and 58.wav match nothing, and 57.mp3 yields the refusal text naming that file.
  const QStringList nomes = {QString(), QStringLiteral("58.wav"), QStringLiteral("57.mp3")};
  EXPECT_EQ(emAndamento.gravandoEmOutraEstacao(nomes), recusa);
  EXPECT_EQ(emAndamento.estacao(57), QStringLiteral("estacao-1:42"));
  EXPECT_FALSE(s.gravacaoAvulsa(57, &emAndamento).has_value()) << "not offered while live";
  // Only "<key>.mp3" maps to a record, as ataDaGravacao showed, so an imported 57.WAV is never
  // taken as being recorded.
  EXPECT_TRUE(emAndamento.gravandoEmOutraEstacao({QStringLiteral("57.WAV")}).isEmpty())
      << "an import's name is never being recorded";

  // The station stopped stamping (it ended or died): by the server's clock the row is old.
  query(QStringLiteral("update gravacao_em_andamento set visto_em = NOW() - interval %1 second")
            .arg(GravacoesEmAndamento::kSegundosSemCarimbo + 1));
  EXPECT_TRUE(emAndamento.gravandoEmOutraEstacao(nomes).isEmpty());
  EXPECT_TRUE(s.gravacaoAvulsa(57, &emAndamento).has_value());

  // A file written a moment ago by this program's previous run, and no stamp: nothing stops
  // its deletion (the one-station installation).
  som.write(QStringLiteral("58.mp3"), QByteArray(5000, 'x'));
  EXPECT_TRUE(emAndamento.gravandoEmOutraEstacao({QStringLiteral("58.mp3")}).isEmpty());
  // The program's own recording is not another station's.
  query(QStringLiteral("insert into gravacao_em_andamento values (58, '%1', NOW(), NOW())")
            .arg(GravacoesEmAndamento::estaEstacao()));
  EXPECT_TRUE(emAndamento.gravandoEmOutraEstacao({QStringLiteral("58.mp3")}).isEmpty());
}

TEST_F(ArquivosAtaBancoTest, TheRecordingSideStampsWithTheServersClockUntilItEnds) {
  // Returns the station and "1" when the stamp is within kSegundosSemCarimbo by the server's
  // clock; the string is empty when no row exists.
  auto linha = [&] {
    return scalar(QStringLiteral("select concat_ws('|', estacao, visto_em >= NOW() - interval "
                                 "%1 second) from gravacao_em_andamento where ATA_ID = 57")
                      .arg(GravacoesEmAndamento::kSegundosSemCarimbo))
        .toString();
  };
  const QString viva = GravacoesEmAndamento::estaEstacao() + QStringLiteral("|1");
  {
    // The stamper works through the named connection. esperaCarimbo waits up to 5000 ms for the
    // first stamp, and another stamp follows every kSegundosEntreCarimbos seconds until the object
    // is destroyed, which deletes the row.
    CarimboGravacao carimbo(data->con.connectionName(), 57);
    ASSERT_TRUE(carimbo.esperaCarimbo(5000));
    EXPECT_EQ(linha(), viva);
    // Stamped again at its next tick, from its own connection.
    query(QStringLiteral("update gravacao_em_andamento set visto_em = NOW() - interval 1 hour"));
    // After the stamp is pushed an hour back, the wait allows one interval plus 3 seconds for the
    // next tick to restore it.
    EXPECT_TRUE(audio::test::waitFor([&] { return linha() == viva; },
                                     (GravacoesEmAndamento::kSegundosEntreCarimbos + 3) * 1000));
  }
  EXPECT_TRUE(linha().isEmpty()) << "the row goes with the recording";
}

TEST_F(ArquivosAtaBancoTest, FilingWritesTheColumnsAndDeletingKeepsTheDigest) {
  query(
      QStringLiteral("insert into ata (ATA_ID, NUMERO, CLASSIFICACAO) values (57, '1/2026', "
                     "'Ordinária'), (58, '2/2026', 'Solene')"));
  query(
      QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values "
                     "(57, 'a', 0, 1), (57, 'b', 1, 2), (58, 'c', 0, 1)"));
  Dataset atas(data->con, QStringLiteral("ata"), QStringLiteral("ATA_ID"));
  atas.open();
  ASSERT_TRUE(atas.locate(QStringLiteral("ATA_ID"), 57));
  ColunasAudio c;
  c.nomeArquivo = QStringLiteral("57.mp3");
  // 5,000,000,000 is above the 32-bit maximum of 2,147,483,647, so the size must stay 64-bit all
  // the way to the column.
  c.tamanho = 5'000'000'000;
  c.qualidade = QStringLiteral("16-bit, 192kbps, Stereo");
  c.formato = QStringLiteral("MP3");
  c.tempo = 3725;
  c.md5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
  c.dataMd5 = QDate(2026, 5, 4);
  c.importado = 0;
  ArquivosAta::grava(atas, c);
  EXPECT_FALSE(atas.editing());
  EXPECT_EQ(scalar(QStringLiteral("select concat_ws('|', NOMEARQUIVO, TAMANHO, QUALIDADE, "
                                  "FORMATO, TEMPO, arquivo_md5, data_calculo_md5, importado) "
                                  "from ata where ATA_ID = 57"))
                .toString(),
            QStringLiteral("57.mp3|5000000000|16-bit, 192kbps, Stereo|MP3|3725.000|"
                           "0123456789ABCDEF0123456789ABCDEF|2026-05-04|0"));

  // limpa sets NOMEARQUIVO, QUALIDADE and FORMATO to NULL and zeroes TAMANHO and TEMPO, while the
  // digest, its date and importado stay, giving the five values checked.
  ArquivosAta::limpa(atas);
  EXPECT_EQ(scalar(QStringLiteral("select concat_ws('|', NOMEARQUIVO, TAMANHO, QUALIDADE, "
                                  "FORMATO, TEMPO, arquivo_md5, data_calculo_md5, importado) "
                                  "from ata where ATA_ID = 57"))
                .toString(),
            QStringLiteral(
                "0|0.000|0123456789ABCDEF0123456789ABCDEF|2026-05-04|0"));  // NULLs are skipped

  // Only record 57's segments are deleted; record 58's "c" remains.
  ArquivosAta::apagaTrechos(data->con, 57);
  EXPECT_EQ(scalar(QStringLiteral("select group_concat(descricao) from trecho")).toString(),
            QStringLiteral("c"));
}

// The recording station read the record when the meeting began; a terminal typed its
// observations while it was being recorded.
TEST_F(ArquivosAtaBancoTest, FilingARecordingKeepsWhatAnotherStationTypedMeanwhile) {
  query(
      QStringLiteral("insert into ata (ATA_ID, NUMERO, CLASSIFICACAO) values (57, '1/2026', "
                     "'Ordinária'), (58, '2/2026', 'Solene')"));
  Dataset atas(data->con, QStringLiteral("ata"), QStringLiteral("ATA_ID"));
  atas.open();
  ColunasAudio c;
  c.nomeArquivo = QStringLiteral("57.mp3");
  c.tamanho = 1000;
  c.formato = QStringLiteral("MP3");
  c.md5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
  c.dataMd5 = QDate(2026, 5, 4);

  ASSERT_TRUE(atas.locate(QStringLiteral("ATA_ID"), 57));
  // The observation is written after the dataset read the row, as another station would write it.
  query(QStringLiteral("update ata set OBSERVACAO = 'Presentes: 9' where ATA_ID = 57"));
  ASSERT_NO_THROW(ArquivosAta::grava(atas, c));
  EXPECT_FALSE(atas.editing());
  EXPECT_EQ(scalar(QStringLiteral("select concat_ws('|', OBSERVACAO, NOMEARQUIVO, arquivo_md5) "
                                  "from ata where ATA_ID = 57"))
                .toString(),
            QStringLiteral("Presentes: 9|57.mp3|0123456789ABCDEF0123456789ABCDEF"));
  // grava writes only the audio columns and leaves the dataset showing the stored observation, so
  // the filing neither erases nor hides the other station's text.
  EXPECT_EQ(atas.value(QStringLiteral("OBSERVACAO")).toString(), QStringLiteral("Presentes: 9"));

  // A record another station deleted is not brought back by its recording.
  ASSERT_TRUE(atas.locate(QStringLiteral("ATA_ID"), 58));
  query(QStringLiteral("delete from ata where ATA_ID = 58"));
  c.nomeArquivo = QStringLiteral("58.mp3");
  try {
    ArquivosAta::grava(atas, c);
    ADD_FAILURE() << "a deleted record must refuse the filing";
  } catch (const ConcurrentChangeError& e) {
    // Filing onto a row deleted elsewhere throws with deleted() true, and no row 58 is inserted
    // again.
    EXPECT_TRUE(e.deleted());
  }
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata where ATA_ID = 58")).toInt(), 0);
}

// ---- marks filed as segments ----

class MarcasBancoTest : public ArquivosAtaBancoTest {
 protected:
  void SetUp() override {
    ArquivosAtaBancoTest::SetUp();
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("som")));
    pasta = folder.file(QStringLiteral("som")) + QLatin1Char('/');
    query(
        QStringLiteral("insert into ata (ATA_ID, NUMERO, CLASSIFICACAO) values (57, '1/2026', "
                       "'Ordinária'), (58, '2/2026', 'Solene')"));
  }
  ArquivosAta servico() const { return ArquivosAta(pasta, sondaReal); }
  // The marks for record 57 live beside its recording as "57.marcas".
  QString marcas() const { return pasta + QStringLiteral("57.marcas"); }

  std::vector<TrechoGuardado> trechos(int ata) { return trechosDe(query(sqlTrechos(ata))); }
  void confere(int ata, const std::vector<TrechoGuardado>& esperados) {
    confereTrechos(trechos(ata), esperados);
  }

  QString pasta;
};

// Marks are in milliseconds: 1500, 62300 and 3599900 become 1.5, 62.3 and 3599.9 s. Each segment
// runs to the next mark, and the last runs to the recording's 3725 s. Existing segments come
// first, and the mark named "Completo" clashes with one of them, so it is stored as "Completo2".
TEST_F(MarcasBancoTest, MarksBecomeSegmentsAfterTheRecordsOwnOnceAndTheFileGoes) {
  query(
      QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values "
                     "(57, 'Completo', 0, 3000), (57, 'Antiga', 5, 6), (58, 'c', 0, 1)"));
  const QString votacao = QStringLiteral("Votação do PL 12/2026 – “urgência”");
  const QList<Marca> lista = {
      {1500, QStringLiteral("Abertura")}, {62300, votacao}, {3599900, QStringLiteral("Completo")}};
  gravaMarcas(marcas(), lista);

  const ArquivamentoMarcas r =
      servico().arquivaMarcas(data->con, 57, QStringLiteral("57.mp3"), 3725);
  ASSERT_TRUE(r.feito()) << r.mensagem.toStdString();
  EXPECT_TRUE(r.mensagem.isEmpty()) << r.mensagem.toStdString();
  EXPECT_EQ(r.arquivadas, 3);
  EXPECT_FALSE(r.mantido);
  EXPECT_FALSE(QFile::exists(marcas())) << "stored, so gone";
  const std::vector<TrechoGuardado> esperados = {{QStringLiteral("Completo"), 0, 3000},
                                                 {QStringLiteral("Antiga"), 5, 6},
                                                 {QStringLiteral("Abertura"), 1.5, 62.3},
                                                 {votacao, 62.3, 3599.9},
                                                 {QStringLiteral("Completo2"), 3599.9, 3725}};
  confere(57, esperados);
  confere(58, {{QStringLiteral("c"), 0, 1}});

  // A second filing of the same marks (a retry, a recovery after a crash) adds nothing.
  gravaMarcas(marcas(), lista);
  // Filing the same marks again, as after a retry, reports 3 but adds no duplicates, and the file
  // goes again.
  const ArquivamentoMarcas deNovo =
      servico().arquivaMarcas(data->con, 57, QStringLiteral("57.mp3"), 3725);
  EXPECT_TRUE(deNovo.feito());
  EXPECT_EQ(deNovo.arquivadas, 3);
  confere(57, esperados);
  EXPECT_FALSE(QFile::exists(marcas()));
}

// Without a marks file nothing is filed, not even the whole recording.
TEST_F(MarcasBancoTest, ARecordWithoutSegmentsGetsTheWholeRecordingFirst) {
  // No marks file: nothing to do, not even the whole recording.
  const ArquivamentoMarcas nada =
      servico().arquivaMarcas(data->con, 57, QStringLiteral("57.mp3"), 90);
  EXPECT_TRUE(nada.feito());
  EXPECT_TRUE(nada.mensagem.isEmpty());
  EXPECT_EQ(nada.arquivadas, 0);
  EXPECT_TRUE(trechos(57).empty());

  gravaMarcas(marcas(), {{0, QStringLiteral("Abertura")}, {30000, QStringLiteral("Votação")}});
  const ArquivamentoMarcas r = servico().arquivaMarcas(data->con, 57, QStringLiteral("57.mp3"), 90);
  ASSERT_TRUE(r.feito()) << r.mensagem.toStdString();
  // A record without segments first gets "Completo" covering 0 to 90, then one segment per mark.
  confere(57, {{QStringLiteral("Completo"), 0, 90},
               {QStringLiteral("Abertura"), 0, 30},
               {QStringLiteral("Votação"), 30, 90}});

  // Marks that were all removed leave an empty file, which goes without a segment.
  gravaMarcas(pasta + QStringLiteral("58.marcas"), {});
  const ArquivamentoMarcas vazio =
      servico().arquivaMarcas(data->con, 58, QStringLiteral("58.mp3"), 90);
  EXPECT_TRUE(vazio.feito());
  EXPECT_TRUE(vazio.mensagem.isEmpty());
  EXPECT_TRUE(trechos(58).empty());
  EXPECT_FALSE(QFile::exists(pasta + QStringLiteral("58.marcas")));
}

TEST_F(MarcasBancoTest, ABadFileFilesTheValidMarksNamesTheRestAndStays) {
  const QByteArray estragado =
      "tavexSound marcas 1\n"
      "00:00:10.000\tAbertura\n"
      "00:00:40.000\tOrdem do dia\n"
      "00:00:20.000\tVolta no tempo\n"
      "00:00:50.000\tVota\xc3\xa7\xc3\xa3o \xe2\x86\x92 PL\n"
      "00:02:00.000\tDepois do fim\n"
      "00:00:55.000\tEncerramento\n"
      "00:00:58.0";
  QFile arquivo(marcas());
  ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
  arquivo.write(estragado);
  arquivo.close();

  // The same file is filed twice. The valid marks are not duplicated, the file is kept byte for
  // byte with mantido set, and the message repeats.
  for (int vez = 1; vez <= 2; ++vez) {
    SCOPED_TRACE(vez);
    const ArquivamentoMarcas r =
        servico().arquivaMarcas(data->con, 57, QStringLiteral("57.mp3"), 60);
    EXPECT_TRUE(r.feito());
    EXPECT_EQ(r.arquivadas, 3);
    EXPECT_TRUE(r.mantido);
    const QString& m = r.mensagem;
    EXPECT_TRUE(
        m.startsWith(QStringLiteral("Algumas marcações feitas durante a gravação não foram "
                                    "arquivadas como trechos da ata:\n")))
        << m.toStdString();
    for (const char* linha :
         {"- linha 5 (\"00:00:50.000 Votação → PL\"): a descrição tem caracteres",
          "- linha 8 (\"00:00:58.0\"): está incompleta",
          "- linha 4 (\"Volta no tempo\"): a marca está em 00:00:20,0, antes",
          "- linha 6 (\"Depois do fim\"): a marca está em 00:02:00,0, depois do "
          "fim da gravação (00:01:00)"})
      EXPECT_TRUE(m.contains(QString::fromUtf8(linha))) << linha << "\n" << m.toStdString();
    EXPECT_TRUE(m.endsWith(
        QStringLiteral("As outras 3 foram arquivadas. O arquivo de marcações \"") +
        QDir::toNativeSeparators(marcas()) + QStringLiteral("\" foi mantido com todas elas.")))
        << m.toStdString();
    EXPECT_EQ(readBytes(marcas()), estragado) << "nothing lost";
    confere(57, {{QStringLiteral("Completo"), 0, 60},
                 {QStringLiteral("Abertura"), 10, 40},
                 {QStringLiteral("Ordem do dia"), 40, 55},
                 {QStringLiteral("Encerramento"), 55, 60}});
  }

  // A file that is no marks file files nothing and says so.
  ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
  // Text not in the marks format files nothing and keeps the file. Record 58, which has no marks
  // file, gets no message.
  arquivo.write("Abertura 00:10\n");
  arquivo.close();
  const ArquivamentoMarcas nenhuma =
      servico().arquivaMarcas(data->con, 58, QStringLiteral("58.mp3"), 60);
  EXPECT_TRUE(nenhuma.mensagem.isEmpty()) << "58 has no marks file";
  const ArquivamentoMarcas estranho =
      servico().arquivaMarcas(data->con, 57, QStringLiteral("57.mp3"), 60);
  EXPECT_EQ(estranho.arquivadas, 0);
  EXPECT_TRUE(estranho.mensagem.contains(QStringLiteral("Nenhuma marcação foi arquivada.")))
      << estranho.mensagem.toStdString();
  EXPECT_TRUE(QFile::exists(marcas()));
}

}  // namespace
}  // namespace tavex::test
