#include <unistd.h>

// The main window's operations on a record's audio file: recording through the recording window
// on the virtual sound card, import, export, delete, and the offer to file a recording that a
// crash left unregistered.
#include <utime.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "audio/gravacao.h"
#include "audio/marcacoes.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/ffmpegutil.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "common/filedigest.h"
#include "core/arquivosata.h"
#include "core/data/dataset.h"
#include "core/helpers.h"
#include "principalfixture.h"

// Readable failures of comparisons of texts.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tavex::test {
namespace {

using audio::test::decodeAll;
using audio::test::Decoded;
using audio::test::settle;
using audio::test::waitFor;
using Kind = ScriptedDialogs::Kind;

const QString kJaPossuiGravar = QStringLiteral(
    "Este registro já possui uma gravação. Se você gravar um novo arquivo, a gravação anterior "
    "será completamente apagada. Deseja continuar?");
const QString kJaPossuiImportar = QStringLiteral(
    "Este registro já possui uma gravação. Se você importar um novo arquivo, a gravação anterior "
    "será completamente apagada. Deseja continuar?");
const QString kApagarMarcacoes = QStringLiteral(
    "O novo arquivo foi importado e sobrescreveu a gravação de som anterior. Deseja apagar também "
    "todas as marcações que o arquivo anterior tinha?");
const QString kApagarArquivo = QStringLiteral(
    "Se o arquivo for apagado, ele não poderá ser recuperado mais tarde. Tem certeza que deseja "
    "excluir esse arquivo?");
const QString kSemGravacao =
    QStringLiteral("A Ata atual não possui nenhuma gravação para ser exportada");

class AudioOpsTest : public PulseMainWindowTest {
 protected:
  void SetUp() override {
    PulseMainWindowTest::SetUp();
    // This machine is the recording station: it listens to the recording folder itself, so the
    // check after an operation sees the new file.
    query(QStringLiteral("update proprietario set pasta_estacao = pasta"));
  }
  void TearDown() override {
    if (feeder) {
      feeder->kill();
      feeder->waitForFinished(5000);
    }
    PulseMainWindowTest::TearDown();
  }

  QString som(const QString& nome) const { return pasta + QLatin1Char('/') + nome; }
  // The stored row of record `id`, column by column.
  QVariant coluna(int id, const QString& nome) {
    return scalar(QStringLiteral("select %1 from ata where ATA_ID = %2").arg(nome).arg(id));
  }
  int segmentos() { return scalar(QStringLiteral("select count(*) from trecho")).toInt(); }
  void addSegments(int id) {
    query(QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values "
                         "(%1, 'Completo', 0, 10), (%1, 'Abertura', 0, 4)")
              .arg(id));
  }
  // Record `id` with the file `nome` in the recording folder, filed as its import would.
  void addFiled(const QString& numero, const QString& nome, double seconds) {
    const QString path = audio::test::writeTone(som(nome), seconds);
    query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO, TAMANHO, FORMATO, "
                         "TEMPO, arquivo_md5, data_calculo_md5, importado) values ('%1', "
                         "'Ordinária', '%2', %3, '%4', %5, '%6', '2015-06-08', 1)")
              .arg(numero, nome)
              .arg(QFileInfo(path).size())
              .arg(QFileInfo(path).suffix().toUpper())
              .arg(int(seconds))
              .arg(md5(path)));
  }
  // Dates a file back, as one nobody has written for `segundos`.
  static void envelhece(const QString& caminho, int segundos) {
    const time_t quando = QDateTime::currentDateTime().addSecs(-segundos).toSecsSinceEpoch();
    utimbuf tempos{quando, quando};
    ASSERT_EQ(::utime(QFile::encodeName(caminho).constData(), &tempos), 0);
  }
  QStringList arquivosNaPasta() const {
    return QDir(pasta).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDir::Name);
  }

  // Plays a 1000 Hz tone of amplitude 0.5 into the test microphone until the test ends.
  void feedMicrophone() {
    audio::TPcmIn pcm;
    pcm.setFrequency(1000);
    pcm.setAmplitude(0.5);
    pcm.setTotalFrames(qint64(30 * 44100));
    audio::TWaveOut out;
    out.setInput(&pcm);
    out.setFileName(folder.file(QStringLiteral("tom.wav")));
    audio::test::runToEnd(out);
    feeder = std::make_unique<QProcess>();
    feeder->start(
        QStringLiteral("paplay"),
        {QStringLiteral("-d"), qEnvironmentVariable("TAVEX_TEST_PULSE_FEED_SINK"), out.FileName()});
    ASSERT_TRUE(feeder->waitForStarted(5000));
    settle(400);
  }
  void useTestMicrophone(int qualidade, int bitrate) {
    query(QStringLiteral("update proprietario set grav_dispositivo = '%1', grav_qualidade = %2, "
                         "grav_bitrate = %3")
              .arg(qEnvironmentVariable("TAVEX_TEST_PULSE_SOURCE_DESCRIPTION"))
              .arg(qualidade)
              .arg(bitrate));
  }

  // Whether every question so far defaulted to No: each of them destroys something on Yes.
  bool everyQuestionDefaultsToNo() const {
    for (const auto& shown : dialogs->shown())
      if (shown.kind == Kind::Ask && !shown.defaultNo)
        return false;
    return true;
  }

  std::unique_ptr<QProcess> feeder;
};

// ---- recording ----

TEST_F(AudioOpsTest, RecordingFilesTheFedSignalAndReplacesTheImportedFile) {
  useTestMicrophone(0, 8);  // 16 bits, 128 kbps
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.wav"), 2);
  addSegments(1);
  feedMicrophone();
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  ASSERT_EQ(window->audioOut->Status(), audio::tosPlaying);

  dialogs->answer(true);
  qint64 capturados = 0;
  ScriptedModal modal([&](QDialog& dialog) {
    auto& g = dynamic_cast<TfrmGravacao&>(dialog);
    EXPECT_EQ(window->audioOut->Status(), audio::tosIdle) << "playback stops before recording";
    EXPECT_EQ(QDir::cleanPath(g.filename()), som(QStringLiteral("1.mp3")));
    g.show();
    g.btnGravarClick();
    // Generous deadlines: a busy machine delays the ticks, never what they count.
    EXPECT_TRUE(waitFor([&] { return g.segundosCorridos() >= 2; }, 30000));
    g.btnPausarClick();
    settle(300);  // a read under way when the pause came still counts
    const qint64 naPausa = g.DXAudioIn1->positionFrames();
    settle(900);
    EXPECT_EQ(g.DXAudioIn1->positionFrames(), naPausa) << "nothing is recorded while paused";
    g.btnPausarClick();
    EXPECT_TRUE(waitFor([&] { return g.segundosCorridos() >= 4; }, 30000));
    g.btnTerminarClick();
    EXPECT_TRUE(waitFor([&] { return !g.gravando(); }, 30000));
    capturados = g.DXAudioIn1->positionFrames();
    g.close();
    return int(QDialog::Accepted);
  });
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  ASSERT_EQ(modal.opened(), 1);
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList{kJaPossuiGravar});
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
      << dialogs->texts(Kind::Error).join(QStringLiteral("; ")).toStdString();

  const QString arquivo = som(QStringLiteral("1.mp3"));
  const Decoded d = decodeAll(arquivo);
  EXPECT_EQ(d.frames(), capturados) << "exactly what was captured, the pause left out";
  EXPECT_GE(capturados, 3 * 44100);
  EXPECT_NEAR(audio::test::frequency(d, 22050, d.frames() - 44100), 1000.0, 5.0);
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(arquivo).size());
  ASSERT_EQ(d.format.channels, 1) << "the quality text below states this";
  EXPECT_EQ(coluna(1, QStringLiteral("QUALIDADE")).toString(),
            QStringLiteral("16-bit, 128kbps, Mono"));
  EXPECT_EQ(coluna(1, QStringLiteral("FORMATO")).toString(), QStringLiteral("MP3"));
  EXPECT_NEAR(coluna(1, QStringLiteral("TEMPO")).toDouble(), capturados / 44100.0, 1.0);
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(arquivo));
  EXPECT_EQ(coluna(1, QStringLiteral("data_calculo_md5")).toDate(), QDate::currentDate());
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 0);
  EXPECT_EQ(segmentos(), 2) << "a recording keeps the segments";
  EXPECT_EQ(arquivosNaPasta(), QStringList{QStringLiteral("1.mp3")})
      << "the replaced import is gone, as the question said";

  // The window checks the new file at once, so it can be played straight away.
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro"));
  EXPECT_TRUE(window->arquivoValido());
}

TEST_F(AudioOpsTest, NothingRecordedOrNoToTheQuestionLeavesTheRecordAsItWas) {
  useTestMicrophone(0, 11);
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.mp3"), 2);
  const QString md5Arquivo = md5(som(QStringLiteral("1.mp3")));
  const QString md5Antes = coluna(1, QStringLiteral("arquivo_md5")).toString();
  start(1, QStringLiteral("admin"));

  ScriptedModal modal([&](QDialog& dialog) {
    dynamic_cast<TfrmGravacao&>(dialog).close();
    return int(QDialog::Rejected);
  });
  dialogs->answer(false);
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 0) << "No opens no recording window";

  dialogs->answer(true);
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
  EXPECT_EQ(dialogs->texts(Kind::Ask), (QStringList{kJaPossuiGravar, kJaPossuiGravar}));
  EXPECT_TRUE(everyQuestionDefaultsToNo());
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5Antes);
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 1);
  EXPECT_EQ(md5(som(QStringLiteral("1.mp3"))), md5Arquivo);
}

// ---- import ----

struct Importacao {
  const char* escolhido;  // the operator's file
  const char* guardado;   // its name in the recording folder
  const char* formato;
  int segundos;
};

class ImportTest : public AudioOpsTest, public ::testing::WithParamInterface<Importacao> {};

TEST_P(ImportTest, CopiesUnderTheRecordsKeyWithTheOperatorsExtension) {
  const Importacao c = GetParam();
  // The tone is written by its content's kind, then given the operator's name.
  const QString conteudo = QString::fromLatin1(c.formato).toLower() == QLatin1String("mp3")
                               ? QStringLiteral("x.mp3")
                               : QStringLiteral("x.wav");
  const QString escolhido = folder.file(QString::fromUtf8(c.escolhido));
  ASSERT_TRUE(
      QFile::rename(audio::test::writeTone(folder.file(conteudo), c.segundos + 0.5), escolhido));
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  dialogs->file(escolhido);
  QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);

  ASSERT_EQ(dialogs->fileRequests().size(), 1u);
  const FileRequest& pedido = dialogs->fileRequests()[0];
  EXPECT_EQ(pedido.caption, QStringLiteral("Selecione o arquivo a ser importado"));
  EXPECT_EQ(pedido.filter, QStringLiteral("Qualquer arquivo reconhecido pelo sistema|*.mp3;*.wav;"
                                          "*.wma|Arquivos MP3|*.mp3|Arquivos WAV|*.wav|Arquivos "
                                          "WMA|*.wma"));
  EXPECT_TRUE(dialogs->shown().empty()) << "an import into an empty record asks nothing";
  const QString guardado = som(QString::fromUtf8(c.guardado));
  ASSERT_TRUE(QFileInfo::exists(guardado));
  EXPECT_EQ(md5(guardado), md5(escolhido));
  EXPECT_TRUE(QFileInfo::exists(escolhido)) << "the operator's file stays";
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QString::fromUtf8(c.guardado));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(guardado).size());
  EXPECT_TRUE(coluna(1, QStringLiteral("QUALIDADE")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("FORMATO")).toString(), QString::fromUtf8(c.formato));
  EXPECT_EQ(coluna(1, QStringLiteral("TEMPO")).toInt(), c.segundos);
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(guardado));
  EXPECT_EQ(coluna(1, QStringLiteral("data_calculo_md5")).toDate(), QDate::currentDate());
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 1);
  EXPECT_EQ(window->lblFormatoValor->text(), QString::fromUtf8(c.formato));
}

INSTANTIATE_TEST_SUITE_P(
    Nomes, ImportTest,
    ::testing::Values(Importacao{"MUSICA.Mp3", "1.Mp3", "MP3", 3},
                      Importacao{"sessão de março.wav", "1.wav", "WAV", 2},
                      // More than three letters: three of them name the format.
                      Importacao{"fala.wave", "1.wave", "WAV", 1}));

TEST_F(AudioOpsTest, ImportOverARecordingAsksThenOffersToDropTheSegments) {
  for (const bool apagaMarcacoes : {false, true}) {
    SCOPED_TRACE(apagaMarcacoes);
    query(QStringLiteral("delete from trecho"));
    query(QStringLiteral("delete from ata"));
    for (const QString& f : arquivosNaPasta())
      QFile::remove(som(f));
    addFiled(QStringLiteral("1/2015"), QStringLiteral("%1.mp3").arg(apagaMarcacoes ? 2 : 1), 2);
    const int id = scalar(QStringLiteral("select max(ATA_ID) from ata")).toInt();
    addSegments(id);
    const QString novo = audio::test::writeTone(folder.file(QStringLiteral("novo.wav")), 1.2);
    start(1, QStringLiteral("admin"));

    // No, then a cancelled dialog, then an import.
    dialogs->answer(false).answer(true).file(QString()).answer(true).file(novo).answer(
        apagaMarcacoes);
    for (int i = 0; i < 3; ++i)
      QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);
    EXPECT_EQ(dialogs->fileRequests().size(), 2u) << "No opens no file dialog";
    EXPECT_EQ(dialogs->texts(Kind::Ask), (QStringList{kJaPossuiImportar, kJaPossuiImportar,
                                                      kJaPossuiImportar, kApagarMarcacoes}));
    EXPECT_EQ(coluna(id, QStringLiteral("NOMEARQUIVO")).toString(),
              QStringLiteral("%1.wav").arg(id));
    EXPECT_EQ(arquivosNaPasta(), QStringList{QStringLiteral("%1.wav").arg(id)})
        << "the earlier recording is gone, as the question said";
    EXPECT_EQ(segmentos(), apagaMarcacoes ? 0 : 2);
    window.reset();
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
  }
}

TEST_F(AudioOpsTest, AFailedCopyIsToldAndChangesNeitherTheRecordNorItsFile) {
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.mp3"), 2);
  const QString md5Antes = coluna(1, QStringLiteral("arquivo_md5")).toString();
  const QString novo = audio::test::writeTone(folder.file(QStringLiteral("novo.wav")), 1);
  // Something that is not a file already holds the name the copy must take.
  ASSERT_TRUE(QDir().mkpath(som(QStringLiteral("1.wav/ocupado"))));
  start(1, QStringLiteral("admin"));
  dialogs->answer(true).file(novo);
  QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);

  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Error)[0].startsWith(
      QStringLiteral("O arquivo não foi importado e a ata não foi alterada.")))
      << dialogs->texts(Kind::Error)[0].toStdString();
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList{kJaPossuiImportar}) << "no segment question";
  EXPECT_FALSE(window->tblAtas->editing());
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5Antes);
  EXPECT_EQ(md5(som(QStringLiteral("1.mp3"))), md5Antes);
  EXPECT_EQ(arquivosNaPasta(), (QStringList{QStringLiteral("1.mp3"), QStringLiteral("1.wav")}))
      << "no half copy is left behind";
}

// ---- export ----

TEST_F(AudioOpsTest, ExportCopiesTheStoredFileUnchangedForEveryOperator) {
  addRecord(QStringLiteral("1/2015"));
  addFiled(QStringLiteral("2/2015"), QStringLiteral("2.wav"), 1);
  start(2, QStringLiteral("joao"));
  EXPECT_FALSE(window->btnAudioGravar->isEnabled());
  EXPECT_FALSE(window->btnAudioImportar->isEnabled());
  EXPECT_FALSE(window->btnAudioApagar->isEnabled());
  ASSERT_TRUE(window->btnAudioExportar->isEnabled());

  const QString destino = folder.file(QStringLiteral("exportados/2015/junho/sessao.wav"));
  dialogs->file(destino);
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  ASSERT_EQ(dialogs->fileRequests().size(), 1u);
  const FileRequest& pedido = dialogs->fileRequests()[0];
  EXPECT_EQ(pedido.caption, QStringLiteral("Selecione o arquivo a ser exportado"));
  EXPECT_EQ(pedido.filter, QStringLiteral("Arquivos WAV|*.wav"));
  EXPECT_EQ(pedido.defaultExtension, QStringLiteral("wav"));
  EXPECT_EQ(pedido.folder, window->pastaExportar());
  EXPECT_EQ(md5(destino), md5(som(QStringLiteral("2.wav")))) << "missing folders are created";
  EXPECT_TRUE(dialogs->shown().empty()) << "no message follows an export";

  // Over an existing file (the dialog asked), then a record without a file.
  dialogs->file(destino);
  ASSERT_TRUE(QFile::resize(destino, 10));
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  EXPECT_EQ(md5(destino), md5(som(QStringLiteral("2.wav"))));
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Inform), QStringList{kSemGravacao});
  EXPECT_EQ(dialogs->fileRequests().size(), 2u) << "no dialog for a record without a file";
}

TEST_F(AudioOpsTest, RecordingImportAndExportRefuseAFolderThatCannotTakeFiles) {
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.wav"), 1);
  folder.write(QStringLiteral("um-arquivo"), QByteArray("x"));
  start(1, QStringLiteral("admin"));
  ScriptedModal modal([](QDialog&) { return int(QDialog::Rejected); });
  const struct {
    const char* caso;
    QString pasta;
    const char* motivo;
  } casos[] = {
      {"not set", QString(), "não foi definida"},
      {"missing", folder.file(QStringLiteral("nao-existe")) + QLatin1Char('/'), "não existe"},
      {"a file", folder.file(QStringLiteral("um-arquivo")), "não é uma pasta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    window->setPastaSom(c.pasta);
    window->setPastaExportar(c.pasta);
    QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
    QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);
    QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
    const QStringList avisos = dialogs->texts(Kind::Warn);
    ASSERT_EQ(avisos.size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(avisos[i].startsWith(i < 2 ? QStringLiteral("A pasta de gravação")
                                             : QStringLiteral("A pasta de exportação")))
          << avisos[i].toStdString();
      EXPECT_TRUE(avisos[i].contains(QString::fromUtf8(c.motivo))) << avisos[i].toStdString();
      EXPECT_TRUE(avisos[i].endsWith(QStringLiteral("Escolha a pasta em \"Configurações\".")))
          << avisos[i].toStdString();
      if (!c.pasta.isEmpty()) {
        EXPECT_TRUE(avisos[i].contains(QDir::toNativeSeparators(c.pasta)))
            << avisos[i].toStdString();
      }
    }
    EXPECT_EQ(modal.opened(), 0) << "no recording window";
    EXPECT_TRUE(dialogs->fileRequests().empty()) << "no file dialog";
    EXPECT_TRUE(dialogs->texts(Kind::Ask).isEmpty()) << "refused before any question";
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
  }
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.wav"));
  EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("nao-existe"))));
}

TEST(Pastas, AFolderMustBeSetExistAndTakeFiles) {
  TempFolder pastas;
  pastas.write(QStringLiteral("arquivo"), QByteArray("x"));
  QDir().mkpath(pastas.file(QStringLiteral("boa")));
  const struct {
    QString pasta;
    EstadoPasta estado;
  } casos[] = {
      {QString(), EstadoPasta::NaoDefinida},
      {QStringLiteral("  "), EstadoPasta::NaoDefinida},
      {pastas.file(QStringLiteral("falta")), EstadoPasta::NaoExiste},
      {pastas.file(QStringLiteral("arquivo")), EstadoPasta::NaoEPasta},
      {pastas.file(QStringLiteral("boa")), EstadoPasta::Pronta},
      {pastas.file(QStringLiteral("boa/")), EstadoPasta::Pronta},
  };
  for (const auto& c : casos) {
    const ChecagemPasta checagem = verificaPasta(c.pasta, QStringLiteral("de gravação"));
    EXPECT_EQ(checagem.estado, c.estado) << c.pasta.toStdString();
    EXPECT_EQ(checagem.pronta(), checagem.mensagem.isEmpty()) << c.pasta.toStdString();
  }
  EXPECT_TRUE(QDir(pastas.file(QStringLiteral("boa"))).isEmpty()) << "the probe file is removed";
  if (::geteuid() != 0) {  // root writes anywhere
    const QString fechada = pastas.file(QStringLiteral("fechada"));
    QDir().mkpath(fechada);
    QFile::setPermissions(fechada, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(verificaPasta(fechada, QStringLiteral("de gravação")).estado,
              EstadoPasta::SemPermissao);
    QFile::setPermissions(fechada, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}

// ---- delete ----

TEST_F(AudioOpsTest, DeletingStopsPlaybackClearsTheFileColumnsAndKeepsTheRest) {
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.wav"), 4);
  addSegments(1);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  ASSERT_EQ(window->audioOut->Status(), audio::tosPlaying);

  dialogs->answer(false);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_TRUE(QFileInfo::exists(som(QStringLiteral("1.wav"))));
  EXPECT_EQ(window->audioOut->Status(), audio::tosPlaying) << "No changes nothing";

  const QVariant md5Antes = coluna(1, QStringLiteral("arquivo_md5"));
  dialogs->answer(true);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Ask), (QStringList{kApagarArquivo, kApagarArquivo}));
  EXPECT_TRUE(everyQuestionDefaultsToNo());
  EXPECT_EQ(window->audioOut->Status(), audio::tosIdle);
  EXPECT_FALSE(QFileInfo::exists(som(QStringLiteral("1.wav"))));
  EXPECT_TRUE(coluna(1, QStringLiteral("NOMEARQUIVO")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), 0);
  EXPECT_TRUE(coluna(1, QStringLiteral("QUALIDADE")).toString().isEmpty());
  EXPECT_TRUE(coluna(1, QStringLiteral("FORMATO")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("TEMPO")).toDouble(), 0.0);
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")), md5Antes);
  EXPECT_EQ(coluna(1, QStringLiteral("data_calculo_md5")).toDate(), QDate(2015, 6, 8));
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 1);
  EXPECT_EQ(segmentos(), 2);
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Arquivo não encontrado"));

  // A record without a file: nothing to ask.
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 2);
}

// ---- segments ----

TEST_F(AudioOpsTest, MarkersOpenForTheCurrentRecordOnceItsFileIsValid) {
  addFiled(QStringLiteral("012/2015"), QStringLiteral("1.wav"), 3);
  start(1, QStringLiteral("admin"));
  EXPECT_FALSE(window->btnArquivoMarcacoes->isEnabled()) << "not while the check runs";
  ASSERT_TRUE(waitForCheck());
  ASSERT_TRUE(window->btnArquivoMarcacoes->isEnabled());
  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  ASSERT_EQ(window->audioOut->Status(), audio::tosPlaying);

  ScriptedModal modal([&](QDialog& dialog) {
    auto& m = dynamic_cast<TfrmMarcacoes&>(dialog);
    EXPECT_EQ(window->audioOut->Status(), audio::tosIdle) << "the main window's playback stops";
    EXPECT_EQ(m.filenameSom(), QStringLiteral("1.wav"));
    EXPECT_EQ(m.idMestre(), 1);
    EXPECT_EQ(m.tamanhoMaximo(), 3);
    EXPECT_EQ(m.sessaoNumero(), QStringLiteral("012-2015"));
    EXPECT_EQ(m.TotalTime, 3);
    return int(QDialog::Rejected);
  });
  QTest::mouseClick(window->btnArquivoMarcacoes, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
}

// ---- a recording a crash left unregistered ----

TEST_F(AudioOpsTest, AnUnregisteredRecordingIsOfferedOnceAndFiledOnYes) {
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  addRecord(QStringLiteral("3/2015"));
  const QString avulsa = audio::test::writeTone(som(QStringLiteral("1.mp3")), 3.2);
  audio::test::writeTone(som(QStringLiteral("2.mp3")), 1);
  // Left by a recording that ended (or crashed) a while ago.
  envelhece(avulsa, 300);
  envelhece(som(QStringLiteral("2.mp3")), 300);
  start(1, QStringLiteral("admin"));
  settle(100);
  EXPECT_TRUE(dialogs->shown().empty()) << "record 3 has nothing waiting";

  // Record 2: No, and it is not asked again.
  dialogs->answer(false);
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dialogs->shown().empty(); }, 2000));
  EXPECT_TRUE(dialogs->texts(Kind::Ask)[0].contains(QStringLiteral("\"2.mp3\"")))
      << dialogs->texts(Kind::Ask)[0].toStdString();
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Next), Qt::LeftButton);
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  settle(100);
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 1);
  EXPECT_TRUE(coluna(2, QStringLiteral("NOMEARQUIVO")).isNull());

  // Record 1: Yes files it as after a recording.
  dialogs->answer(true);
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return dialogs->texts(Kind::Ask).size() == 2; }, 2000));
  ASSERT_TRUE(waitFor(
      [&] { return !window->tblAtas->value(QStringLiteral("NOMEARQUIVO")).isNull(); }, 5000));
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(avulsa).size());
  EXPECT_EQ(coluna(1, QStringLiteral("FORMATO")).toString(), QStringLiteral("MP3"));
  EXPECT_EQ(coluna(1, QStringLiteral("TEMPO")).toInt(), 3);
  EXPECT_FALSE(coluna(1, QStringLiteral("QUALIDADE")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(avulsa));
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 0);
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro"));

  // An operator who may not change records is not asked.
  window.reset();
  usuario = TUser();
  dialogs.reset();
  dialogs = std::make_unique<ScriptedDialogs>();
  start(2, QStringLiteral("joao"));
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  settle(100);
  EXPECT_TRUE(dialogs->shown().empty());
}

// The recording station writes ATA_ID.mp3 and syncs it every second; a terminal showing that
// record must not file the recording half-way.
TEST_F(AudioOpsTest, ARecordingStillBeingWrittenIsNotOfferedUntilItRests) {
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  const QString gravando = audio::test::writeTone(som(QStringLiteral("1.mp3")), 2);
  QFile gravador(gravando);
  ASSERT_TRUE(gravador.open(QIODevice::Append));
  QTimer escrita;
  QObject::connect(&escrita, &QTimer::timeout, [&] {
    gravador.write(QByteArray(627, '\0'));
    gravador.flush();
  });
  escrita.start(200);
  start(1, QStringLiteral("admin"));
  click(DBNavigator::Prior);
  settle(600);
  click(DBNavigator::Next);
  click(DBNavigator::Prior);
  settle(600);
  EXPECT_TRUE(dialogs->shown().empty()) << "a growing recording was offered";
  EXPECT_TRUE(coluna(1, QStringLiteral("NOMEARQUIVO")).isNull());

  // Offered once it rests; but the recording resumes while the question stands open.
  escrita.stop();
  gravador.close();
  envelhece(gravando, 300);
  struct Retoma : ScriptedDialogs {
    QString arquivo;
    bool ask(const QString& text) override {
      QFile f(arquivo);
      if (f.open(QIODevice::Append))
        f.write(QByteArray(627, '\0'));
      return ScriptedDialogs::ask(text);
    }
  };
  dialogs.reset();
  auto retoma = std::make_unique<Retoma>();
  retoma->arquivo = gravando;
  dialogs = std::move(retoma);
  dialogs->answer(true);
  click(DBNavigator::Next);
  click(DBNavigator::Prior);
  ASSERT_TRUE(waitFor([&] { return !dialogs->texts(Kind::Warn).isEmpty(); }, 5000));
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Warn)[0].contains(QStringLiteral("voltou a ser gravado")));
  EXPECT_TRUE(coluna(1, QStringLiteral("NOMEARQUIVO")).isNull());
}

// Two stations on one folder and one database: a recording station in a process of its own,
// capturing for real on its own connection, and a terminal whose administrator shows the record
// it records. The terminal offers nothing while the file is being written; once the station has
// crashed and the file rests, its remains are offered and filed.
TEST_F(AudioOpsTest, ARecordingUnderWayAtAnotherStationIsNotOfferedUntilTheStationStops) {
  useTestMicrophone(0, 0);
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  feedMicrophone();
  const QString arquivo = som(QStringLiteral("1.mp3"));
  QProcess estacao;
  estacao.setStandardOutputFile(QProcess::nullDevice());  // its frame count is not needed
  estacao.start(QStringLiteral(TAVEX_GRAVACAO_KILL_HELPER), {folder.path(), dbName, arquivo});
  ASSERT_TRUE(estacao.waitForStarted(5000));
  ASSERT_TRUE(
      waitFor([&] { return QFileInfo(arquivo).size() > 0 || estacao.state() != QProcess::Running; },
              30000));
  ASSERT_EQ(estacao.state(), QProcess::Running) << estacao.readAllStandardError().toStdString();

  start(1, QStringLiteral("admin"));
  const qint64 antes = QFileInfo(arquivo).size();
  // The terminal comes back to the record while the station writes on; each visit checks again.
  for (int visita = 0; visita < 4; ++visita) {
    click(DBNavigator::Prior);
    settle(700);
    click(DBNavigator::Next);
  }
  click(DBNavigator::Prior);
  settle(700);
  EXPECT_TRUE(dialogs->shown().empty()) << "a recording under way was offered for filing";
  EXPECT_TRUE(coluna(1, QStringLiteral("NOMEARQUIVO")).isNull());
  ASSERT_TRUE(waitFor([&] { return QFileInfo(arquivo).size() > antes; }, 30000))
      << "the station went on writing meanwhile";

  estacao.kill();  // the station dies mid-meeting
  ASSERT_TRUE(estacao.waitForFinished(5000));
  envelhece(arquivo, ArquivosAta::kSegundosSemEscrita + 60);
  dialogs->answer(true);
  click(DBNavigator::Next);
  click(DBNavigator::Prior);
  ASSERT_TRUE(waitFor([&] { return dialogs->texts(Kind::Ask).size() == 1; }, 5000));
  EXPECT_TRUE(dialogs->texts(Kind::Ask)[0].contains(QStringLiteral("\"1.mp3\"")));
  ASSERT_TRUE(waitFor(
      [&] { return !window->tblAtas->value(QStringLiteral("NOMEARQUIVO")).isNull(); }, 10000));
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(arquivo).size());
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(arquivo));
}

// A name written into the table by hand or by a foreign dump may point outside the folder.
TEST_F(AudioOpsTest, ARecordNamingAFileOutsideTheFolderTouchesNothing) {
  const QString fora = folder.write(QStringLiteral("fora.mp3"), QByteArray("não é da ata"));
  addRecord(QStringLiteral("1/2015"), QStringLiteral("../fora.mp3"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Arquivo não encontrado"));

  dialogs->answer(true);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  const QString exportado = folder.file(QStringLiteral("exportado.mp3"));
  dialogs->file(exportado);
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  const QStringList erros = dialogs->texts(Kind::Error);
  ASSERT_EQ(erros.size(), 2);
  for (const QString& erro : erros)
    EXPECT_TRUE(erro.contains(QStringLiteral("\"../fora.mp3\""))) << erro.toStdString();
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("../fora.mp3"));
  EXPECT_FALSE(QFileInfo::exists(exportado));

  // Deleting the record deletes the row only.
  dialogs->answer(true);
  click(DBNavigator::Delete);
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 0);
  QFile f(fora);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("não é da ata"));
}

}  // namespace
}  // namespace tavex::test
