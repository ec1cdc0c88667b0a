/*
 * Drives the main window's audio buttons against the fixture's database and recording folder. Each
 * test queues answers and file paths in `dialogs` before a click, and catches modal windows with
 * ScriptedModal callbacks that act on the window and return its result. Afterwards it checks the
 * dialog texts shown, the stored columns and the folder contents. AudioOpsTest adds helpers that
 * insert records, read columns back and play a tone through paplay into the test sink. That
 * process lives in `feeder` until TearDown kills it. Files are back-dated with envelhece so that
 * fresh writes look like a recording under way, and some tests run a helper process as a second
 * station.
 */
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
#include <QProgressBar>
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
#include "core/marcas.h"
#include "principalfixture.h"
#include "support/trechos.h"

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

// The question asked before recording over a record that already has a file. Tests compare whole
// texts, so any change of wording in the window must be made here too.
const QString kJaPossuiGravar = QStringLiteral(
    "Este registro já possui uma gravação. Se você gravar um novo arquivo, a gravação anterior "
    "será completamente apagada. Deseja continuar?");
// Differs from the recording question only by the verb "importar", so a test can tell which
// operation asked.
const QString kJaPossuiImportar = QStringLiteral(
    "Este registro já possui uma gravação. Se você importar um novo arquivo, a gravação anterior "
    "será completamente apagada. Deseja continuar?");
// Asked after an import has replaced a file; Yes drops the record's trecho rows.
const QString kApagarMarcacoes = QStringLiteral(
    "O novo arquivo foi importado e sobrescreveu a gravação de som anterior. Deseja apagar também "
    "todas as marcações que o arquivo anterior tinha?");
// The delete confirmation; the delete tests also expect it to default to No.
const QString kApagarArquivo = QStringLiteral(
    "Se o arquivo for apagado, ele não poderá ser recuperado mais tarde. Tem certeza que deseja "
    "excluir esse arquivo?");
// Shown as information, not as a warning, when export is clicked on a record with no file.
const QString kSemGravacao =
    QStringLiteral("A Ata atual não possui nenhuma gravação para ser exportada");

// Fixture for the audio operations; its only state of its own is `feeder`.
class AudioOpsTest : public PulseMainWindowTest {
 protected:
  void SetUp() override {
    PulseMainWindowTest::SetUp();
    // This machine is the recording station: it listens to the recording folder itself, so the
    // check after an operation sees the new file.
    query(QStringLiteral("update proprietario set pasta_estacao = pasta"));
  }
  // `feeder` is set only by feedMicrophone, hence the null check. The 5000 ms bound keeps a stuck
  // paplay from holding up teardown.
  void TearDown() override {
    if (feeder) {
      feeder->kill();
      feeder->waitForFinished(5000);
    }
    PulseMainWindowTest::TearDown();
  }

  // Path inside the recording folder, e.g. som("1.mp3") gives pasta + "/1.mp3". Tests compare it
  // with the window's cleaned path, so `pasta` has to be clean already.
  QString som(const QString& nome) const { return pasta + QLatin1Char('/') + nome; }
  // The stored row of record `id`, column by column.
  QVariant coluna(int id, const QString& nome) {
    // Name and id are pasted into the SQL text, so only fixed test strings may be passed. A column
    // left unset comes back null, which the tests check with isNull.
    return scalar(QStringLiteral("select %1 from ata where ATA_ID = %2").arg(nome).arg(id));
  }
  // Counts the trecho rows of every record, not of one record.
  int segmentos() { return scalar(QStringLiteral("select count(*) from trecho")).toInt(); }
  // Two segments, "Completo" over 0–10 and "Abertura" over 0–4, so a test expects 2 rows when they
  // are kept and 0 when they are dropped.
  void addSegments(int id) {
    query(QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values "
                         "(%1, 'Completo', 0, 10), (%1, 'Abertura', 0, 4)")
              .arg(id));
  }
  // Record `id` with the file `nome` in the recording folder, filed as its import would.
  void addFiled(const QString& numero, const QString& nome, double seconds) {
    // The columns below are taken from the file actually written, so the window's integrity check
    // finds it whole.
    const QString path = audio::test::writeTone(som(nome), seconds);
    envelhece(path, 3600);  // filed long ago, not a recording under way
    // For example addFiled("1/2015", "1.wav", 2) stores the file's size, FORMATO "WAV" (the suffix
    // upper-cased), TEMPO 2, its md5, a fixed 2015-06-08 date and importado 1. ATA_ID is assigned
    // by the database, and the tests take the first row to be 1.
    query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO, TAMANHO, FORMATO, "
                         "TEMPO, arquivo_md5, data_calculo_md5, importado) values ('%1', "
                         "'Ordinária', '%2', %3, '%4', %5, '%6', '2015-06-08', 1)")
              .arg(numero, nome)
              .arg(QFileInfo(path).size())
              .arg(QFileInfo(path).suffix().toUpper())
              .arg(int(seconds))
              .arg(md5(path)));
  }
  // Lists directories and hidden entries as well, sorted by name, so a leftover marks file or a
  // directory standing in for a copy shows up in the comparisons.
  QStringList arquivosNaPasta() const {
    return QDir(pasta).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDir::Name);
  }

  // Plays a 1000 Hz tone of amplitude 0.5 into the test microphone until the test ends.
  void feedMicrophone() {
    // 30 * 44100 frames make 30 seconds of tone at 44100 frames a second.
    audio::TPcmIn pcm;
    pcm.setFrequency(1000);
    pcm.setAmplitude(0.5);
    pcm.setTotalFrames(qint64(30 * 44100));
    // The whole tone is rendered to tom.wav first; paplay plays a finished file.
    audio::TWaveOut out;
    out.setInput(&pcm);
    out.setFileName(folder.file(QStringLiteral("tom.wav")));
    audio::test::runToEnd(out);
    feeder = std::make_unique<QProcess>();
    // The sink comes from TAVEX_TEST_PULSE_FEED_SINK, while useTestMicrophone names the capture
    // source from another variable. The recording tests find the tone in the capture, so the test
    // environment must route one into the other.
    feeder->start(
        QStringLiteral("paplay"),
        {QStringLiteral("-d"), qEnvironmentVariable("TAVEX_TEST_PULSE_FEED_SINK"), out.FileName()});
    // An ASSERT inside a helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(feeder->waitForStarted(5000));
    // Gives paplay time to start playing before anything captures.
    settle(400);
  }
  // Stores the capture device, quality and bitrate in proprietario. These are the settings the
  // recording window records with: (0, 8) yields the quality text "16-bit, 128kbps, Mono".
  void useTestMicrophone(int qualidade, int bitrate) {
    query(QStringLiteral("update proprietario set grav_dispositivo = '%1', grav_qualidade = %2, "
                         "grav_bitrate = %3")
              .arg(qEnvironmentVariable("TAVEX_TEST_PULSE_SOURCE_DESCRIPTION"))
              .arg(qualidade)
              .arg(bitrate));
  }

  // Whether every question so far defaulted to No: each of them destroys something on Yes.
  bool everyQuestionDefaultsToNo() const {
    // Only Ask entries are checked. An empty history counts as true, so callers also check the
    // question texts.
    for (const auto& shown : dialogs->shown())
      if (shown.kind == Kind::Ask && !shown.defaultNo)
        return false;
    return true;
  }

  // Owned here: null until feedMicrophone, killed in TearDown.
  std::unique_ptr<QProcess> feeder;
};

// ---- recording ----

TEST_F(AudioOpsTest, RecordingFilesTheFedSignalAndReplacesTheImportedFile) {
  useTestMicrophone(0, 8);  // 16 bits, 128 kbps
  // Record 1 starts with an imported WAV, so recording must ask kJaPossuiGravar and replace 1.wav
  // with 1.mp3.
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.wav"), 2);
  addSegments(1);
  feedMicrophone();
  start(1, QStringLiteral("admin"));
  // Playback waits for the file check; the markers test shows the file buttons stay disabled while
  // it runs.
  ASSERT_TRUE(waitForCheck());
  // Playback is started so the recording window can be seen stopping it.
  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  ASSERT_EQ(window->audioOut->Status(), audio::tosPlaying);

  // Yes to kJaPossuiGravar, the only question expected before the window opens.
  dialogs->answer(true);
  qint64 capturados = 0;
  // The callback stands in for the modal loop; its return value becomes the dialog's result.
  ScriptedModal modal([&](QDialog& dialog) {
    auto& g = dynamic_cast<TfrmGravacao&>(dialog);
    EXPECT_EQ(window->audioOut->Status(), audio::tosIdle) << "playback stops before recording";
    // The recording is named ATA_ID plus ".mp3", whatever the imported file was called.
    EXPECT_EQ(QDir::cleanPath(g.filename()), som(QStringLiteral("1.mp3")));
    g.show();
    // Slots are called directly; show() first puts the window on screen as a click would.
    g.btnGravarClick();
    // Generous deadlines: a busy machine delays the ticks, never what they count.
    EXPECT_TRUE(waitFor([&] { return g.segundosCorridos() >= 2; }, 30000));
    g.btnPausarClick();
    settle(300);  // a read under way when the pause came still counts
    // The capture position is sampled after the settle, then must not move for 900 ms while
    // paused.
    const qint64 naPausa = g.DXAudioIn1->positionFrames();
    settle(900);
    EXPECT_EQ(g.DXAudioIn1->positionFrames(), naPausa) << "nothing is recorded while paused";
    // A second click on pause resumes the capture.
    g.btnPausarClick();
    EXPECT_TRUE(waitFor([&] { return g.segundosCorridos() >= 4; }, 30000));
    g.btnTerminarClick();
    // Ending is asynchronous; the frame count is final only once gravando() turns false.
    EXPECT_TRUE(waitFor([&] { return !g.gravando(); }, 30000));
    capturados = g.DXAudioIn1->positionFrames();
    g.close();
    // Accepted is what makes the main window file the recording.
    return int(QDialog::Accepted);
  });
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  ASSERT_EQ(modal.opened(), 1);
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList{kJaPossuiGravar});
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
      << dialogs->texts(Kind::Error).join(QStringLiteral("; ")).toStdString();

  const QString arquivo = som(QStringLiteral("1.mp3"));
  // The stored MP3 is decoded back to frames, to compare with what was captured.
  const Decoded d = decodeAll(arquivo);
  EXPECT_EQ(d.frames(), capturados) << "exactly what was captured, the pause left out";
  // About 2 seconds before the pause and 2 after; 3 seconds of frames leaves slack for a slow
  // machine.
  EXPECT_GE(capturados, 3 * 44100);
  // Measures half a second (22050 frames) starting one second before the end. With 180000 frames
  // it looks at 135900 to 157950, well after the resume.
  EXPECT_NEAR(audio::test::frequency(d, 22050, d.frames() - 44100), 1000.0, 5.0);
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(arquivo).size());
  // ASSERT, because the "Mono" expected below only holds for one channel.
  ASSERT_EQ(d.format.channels, 1) << "the quality text below states this";
  EXPECT_EQ(coluna(1, QStringLiteral("QUALIDADE")).toString(),
            QStringLiteral("16-bit, 128kbps, Mono"));
  EXPECT_EQ(coluna(1, QStringLiteral("FORMATO")).toString(), QStringLiteral("MP3"));
  // TEMPO within a second of frames / 44100; e.g. 180000 frames gives 4.08 s.
  EXPECT_NEAR(coluna(1, QStringLiteral("TEMPO")).toDouble(), capturados / 44100.0, 1.0);
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(arquivo));
  EXPECT_EQ(coluna(1, QStringLiteral("data_calculo_md5")).toDate(), QDate::currentDate());
  // 0 marks a recording as opposed to an import, which stores 1.
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 0);
  EXPECT_EQ(segmentos(), 2) << "a recording keeps the segments";
  EXPECT_EQ(arquivosNaPasta(), QStringList{QStringLiteral("1.mp3")})
      << "the replaced import is gone, as the question said";

  // The window checks the new file at once, so it can be played straight away.
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro"));
  EXPECT_TRUE(window->arquivoValido());

  // Just written, but by this station: it is not taken for a recording under way elsewhere.
  dialogs->answer(false);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Ask), (QStringList{kJaPossuiGravar, kApagarArquivo}));
  EXPECT_TRUE(dialogs->texts(Kind::Warn).isEmpty());
}

TEST_F(AudioOpsTest, NothingRecordedOrNoToTheQuestionLeavesTheRecordAsItWas) {
  // No tone is fed here; no capture is kept in this test.
  useTestMicrophone(0, 11);
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.mp3"), 2);
  // Both the file's md5 and the stored md5 are kept, to show that neither the file nor the row
  // changed.
  const QString md5Arquivo = md5(som(QStringLiteral("1.mp3")));
  const QString md5Antes = coluna(1, QStringLiteral("arquivo_md5")).toString();
  start(1, QStringLiteral("admin"));

  // The window is closed with nothing recorded and reported as Rejected.
  ScriptedModal modal([&](QDialog& dialog) {
    dynamic_cast<TfrmGravacao&>(dialog).close();
    return int(QDialog::Rejected);
  });
  // No must stop before the recording window opens.
  dialogs->answer(false);
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 0) << "No opens no recording window";

  // Yes opens the window, but the Rejected result must file nothing.
  dialogs->answer(true);
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
  EXPECT_EQ(dialogs->texts(Kind::Ask), (QStringList{kJaPossuiGravar, kJaPossuiGravar}));
  EXPECT_TRUE(everyQuestionDefaultsToNo());
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5Antes);
  // Still 1: a rejected recording does not turn the record into a recording.
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 1);
  EXPECT_EQ(md5(som(QStringLiteral("1.mp3"))), md5Arquivo);
}

// ---- import ----

struct Importacao {
  // Its name in the test folder, outside the recording folder.
  const char* escolhido;  // the operator's file
  // Expected stored name: ATA_ID plus the operator's extension, its case kept.
  const char* guardado;   // its name in the recording folder
  // Expected FORMATO and format label; also chooses the container the tone is written in.
  const char* formato;
  // Expected TEMPO; the tone is half a second longer than this.
  int segundos;
};

// Parameterised over the Importacao cases below.
class ImportTest : public AudioOpsTest, public ::testing::WithParamInterface<Importacao> {};

TEST_P(ImportTest, CopiesUnderTheRecordsKeyWithTheOperatorsExtension) {
  const Importacao c = GetParam();
  // The tone is written by its content's kind, then given the operator's name.
  const QString conteudo = QString::fromLatin1(c.formato).toLower() == QLatin1String("mp3")
                               ? QStringLiteral("x.mp3")
                               : QStringLiteral("x.wav");
  const QString escolhido = folder.file(QString::fromUtf8(c.escolhido));
  // The rename gives the tone the operator's name; it fails if that name already exists.
  ASSERT_TRUE(
      QFile::rename(audio::test::writeTone(folder.file(conteudo), c.segundos + 0.5), escolhido));
  // A record without a file, so the import must ask nothing.
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  // Queues the path the next file dialog will return.
  dialogs->file(escolhido);
  QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);

  ASSERT_EQ(dialogs->fileRequests().size(), 1u);
  const FileRequest& pedido = dialogs->fileRequests()[0];
  EXPECT_EQ(pedido.caption, QStringLiteral("Selecione o arquivo a ser importado"));
  // Filter in description|patterns pairs; the first pair accepts all three extensions.
  EXPECT_EQ(pedido.filter, QStringLiteral("Qualquer arquivo reconhecido pelo sistema|*.mp3;*.wav;"
                                          "*.wma|Arquivos MP3|*.mp3|Arquivos WAV|*.wav|Arquivos "
                                          "WMA|*.wma"));
  EXPECT_TRUE(dialogs->shown().empty()) << "an import into an empty record asks nothing";
  // E.g. "MUSICA.Mp3" is stored as "1.Mp3".
  const QString guardado = som(QString::fromUtf8(c.guardado));
  ASSERT_TRUE(QFileInfo::exists(guardado));
  // A byte-for-byte copy; the source stays where it was.
  EXPECT_EQ(md5(guardado), md5(escolhido));
  EXPECT_TRUE(QFileInfo::exists(escolhido)) << "the operator's file stays";
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QString::fromUtf8(c.guardado));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(guardado).size());
  // Imports leave QUALIDADE empty; only recordings fill it.
  EXPECT_TRUE(coluna(1, QStringLiteral("QUALIDADE")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("FORMATO")).toString(), QString::fromUtf8(c.formato));
  EXPECT_EQ(coluna(1, QStringLiteral("TEMPO")).toInt(), c.segundos);
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(guardado));
  EXPECT_EQ(coluna(1, QStringLiteral("data_calculo_md5")).toDate(), QDate::currentDate());
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 1);
  EXPECT_EQ(window->lblFormatoValor->text(), QString::fromUtf8(c.formato));
}

// Cases: a mixed-case extension, a name with spaces and non-ASCII letters, and a four-letter
// extension whose first three letters give "WAV".
INSTANTIATE_TEST_SUITE_P(
    Nomes, ImportTest,
    ::testing::Values(Importacao{"MUSICA.Mp3", "1.Mp3", "MP3", 3},
                      Importacao{"sessão de março.wav", "1.wav", "WAV", 2},
                      // More than three letters: three of them name the format.
                      Importacao{"fala.wave", "1.wave", "WAV", 1}));

TEST_F(AudioOpsTest, ImportOverARecordingAsksThenOffersToDropTheSegments) {
  // Each pass clears both tables and the folder, so the passes start alike.
  for (const bool apagaMarcacoes : {false, true}) {
    SCOPED_TRACE(apagaMarcacoes);
    query(QStringLiteral("delete from trecho"));
    query(QStringLiteral("delete from ata"));
    for (const QString& f : arquivosNaPasta())
      QFile::remove(som(f));
    // The key is not reused after the delete, so the second pass's record gets id 2 and its file
    // is named 2.mp3 to match.
    addFiled(QStringLiteral("1/2015"), QStringLiteral("%1.mp3").arg(apagaMarcacoes ? 2 : 1), 2);
    // Read back because the deletes do not reset the key.
    const int id = scalar(QStringLiteral("select max(ATA_ID) from ata")).toInt();
    addSegments(id);
    const QString novo = audio::test::writeTone(folder.file(QStringLiteral("novo.wav")), 1.2);
    start(1, QStringLiteral("admin"));

    // No, then a cancelled dialog, then an import.
    dialogs->answer(false).answer(true).file(QString()).answer(true).file(novo).answer(
        apagaMarcacoes);
    for (int i = 0; i < 3; ++i)
      QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);
    // Only the second and third clicks reach the file dialog.
    EXPECT_EQ(dialogs->fileRequests().size(), 2u) << "No opens no file dialog";
    EXPECT_EQ(dialogs->texts(Kind::Ask), (QStringList{kJaPossuiImportar, kJaPossuiImportar,
                                                      kJaPossuiImportar, kApagarMarcacoes}));
    // The new content is WAV, so the stored name is id plus ".wav".
    EXPECT_EQ(coluna(id, QStringLiteral("NOMEARQUIVO")).toString(),
              QStringLiteral("%1.wav").arg(id));
    EXPECT_EQ(arquivosNaPasta(), QStringList{QStringLiteral("%1.wav").arg(id)})
        << "the earlier recording is gone, as the question said";
    // Segments are dropped only when the last question is answered Yes.
    EXPECT_EQ(segmentos(), apagaMarcacoes ? 0 : 2);
    // A fresh window and a fresh dialog history for the next pass.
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
  // Yes to the replace question, then the file to import.
  dialogs->answer(true).file(novo);
  QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);

  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  EXPECT_TRUE(dialogs->texts(Kind::Error)[0].startsWith(
      QStringLiteral("O arquivo não foi importado e a ata não foi alterada.")))
      << dialogs->texts(Kind::Error)[0].toStdString();
  // The segment question comes only after a copy that succeeded.
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList{kJaPossuiImportar}) << "no segment question";
  // The failed import must not leave the record in edit mode.
  EXPECT_FALSE(window->tblAtas->editing());
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5Antes);
  EXPECT_EQ(md5(som(QStringLiteral("1.mp3"))), md5Antes);
  // "1.wav" here is the directory made above, not a partial copy.
  EXPECT_EQ(arquivosNaPasta(), (QStringList{QStringLiteral("1.mp3"), QStringLiteral("1.wav")}))
      << "no half copy is left behind";
}

// ---- export ----

TEST_F(AudioOpsTest, ExportCopiesTheStoredFileUnchangedForEveryOperator) {
  // Record 1 has no file, record 2 has one; the second operator may not change records.
  addRecord(QStringLiteral("1/2015"));
  addFiled(QStringLiteral("2/2015"), QStringLiteral("2.wav"), 1);
  start(2, QStringLiteral("joao"));
  EXPECT_FALSE(window->btnAudioGravar->isEnabled());
  EXPECT_FALSE(window->btnAudioImportar->isEnabled());
  EXPECT_FALSE(window->btnAudioApagar->isEnabled());
  // Export stays enabled for an operator who may not change records.
  ASSERT_TRUE(window->btnAudioExportar->isEnabled());

  const QString destino = folder.file(QStringLiteral("exportados/2015/junho/sessao.wav"));
  dialogs->file(destino);
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  ASSERT_EQ(dialogs->fileRequests().size(), 1u);
  const FileRequest& pedido = dialogs->fileRequests()[0];
  EXPECT_EQ(pedido.caption, QStringLiteral("Selecione o arquivo a ser exportado"));
  // The filter offers only the stored file's own extension.
  EXPECT_EQ(pedido.filter, QStringLiteral("Arquivos WAV|*.wav"));
  EXPECT_EQ(pedido.defaultExtension, QStringLiteral("wav"));
  EXPECT_EQ(pedido.folder, window->pastaExportar());
  // The destination sits under folders that did not exist before.
  EXPECT_EQ(md5(destino), md5(som(QStringLiteral("2.wav")))) << "missing folders are created";
  EXPECT_TRUE(dialogs->shown().empty()) << "no message follows an export";

  // Over an existing file (the dialog asked), then a record without a file.
  dialogs->file(destino);
  // The existing destination is cut to 10 bytes, so only a real overwrite restores the md5.
  ASSERT_TRUE(QFile::resize(destino, 10));
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  EXPECT_EQ(md5(destino), md5(som(QStringLiteral("2.wav"))));
  // Prior goes to record 1, which has no file.
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Inform), QStringList{kSemGravacao});
  // Still two requests: the record without a file gets only the information.
  EXPECT_EQ(dialogs->fileRequests().size(), 2u) << "no dialog for a record without a file";
}

TEST_F(AudioOpsTest, RecordingImportAndExportRefuseAFolderThatCannotTakeFiles) {
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.wav"), 1);
  // A plain file, used below as if it were a folder.
  folder.write(QStringLiteral("um-arquivo"), QByteArray("x"));
  start(1, QStringLiteral("admin"));
  // Would reject if opened; the test expects it never to open.
  ScriptedModal modal([](QDialog&) { return int(QDialog::Rejected); });
  // Empty, missing (with a trailing slash) and a file: one per reason in the warnings.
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
    // Both folders take the same bad value, so one case covers all three buttons.
    window->setPastaSom(c.pasta);
    window->setPastaExportar(c.pasta);
    QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
    QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);
    QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
    const QStringList avisos = dialogs->texts(Kind::Warn);
    // One warning per click: record and import name the recording folder, export the export
    // folder.
    ASSERT_EQ(avisos.size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(avisos[i].startsWith(i < 2 ? QStringLiteral("A pasta de gravação")
                                             : QStringLiteral("A pasta de exportação")))
          << avisos[i].toStdString();
      EXPECT_TRUE(avisos[i].contains(QString::fromUtf8(c.motivo))) << avisos[i].toStdString();
      EXPECT_TRUE(avisos[i].endsWith(QStringLiteral("Escolha a pasta em \"Configurações\".")))
          << avisos[i].toStdString();
      // An empty path has nothing to quote; the others must appear in native separators.
      if (!c.pasta.isEmpty()) {
        EXPECT_TRUE(avisos[i].contains(QDir::toNativeSeparators(c.pasta)))
            << avisos[i].toStdString();
      }
    }
    EXPECT_EQ(modal.opened(), 0) << "no recording window";
    EXPECT_TRUE(dialogs->fileRequests().empty()) << "no file dialog";
    EXPECT_TRUE(dialogs->texts(Kind::Ask).isEmpty()) << "refused before any question";
    // Fresh dialogs per case, since texts accumulate and the counts above are per case.
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
  }
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.wav"));
  // Checking the folder must not create it.
  EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("nao-existe"))));
}

// verificaPasta judges one folder and returns its state and a message; the message is empty
// exactly when the folder is ready.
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
  // Whether files can be written is found by writing a file; it must not stay.
  EXPECT_TRUE(QDir(pastas.file(QStringLiteral("boa"))).isEmpty()) << "the probe file is removed";
  // Root passes permission checks, so the read-only case would not fail there.
  if (::geteuid() != 0) {  // root writes anywhere
    const QString fechada = pastas.file(QStringLiteral("fechada"));
    QDir().mkpath(fechada);
    // Owner read and enter only: the probe file cannot be written.
    QFile::setPermissions(fechada, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(verificaPasta(fechada, QStringLiteral("de gravação")).estado,
              EstadoPasta::SemPermissao);
    // Write is given back so the temporary folder can be removed.
    QFile::setPermissions(fechada, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}

// ---- delete ----

TEST_F(AudioOpsTest, DeletingStopsPlaybackClearsTheFileColumnsAndKeepsTheRest) {
  // A 4-second file with two segments.
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.wav"), 4);
  addSegments(1);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  QTest::mouseClick(window->btnArquivoTocar, Qt::LeftButton);
  ASSERT_EQ(window->audioOut->Status(), audio::tosPlaying);

  // No must leave the file and keep the playback running.
  dialogs->answer(false);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_TRUE(QFileInfo::exists(som(QStringLiteral("1.wav"))));
  EXPECT_EQ(window->audioOut->Status(), audio::tosPlaying) << "No changes nothing";

  // Stored to show the md5 column survives the delete.
  const QVariant md5Antes = coluna(1, QStringLiteral("arquivo_md5"));
  dialogs->answer(true);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Ask), (QStringList{kApagarArquivo, kApagarArquivo}));
  EXPECT_TRUE(everyQuestionDefaultsToNo());
  // Playback stops before the file goes.
  EXPECT_EQ(window->audioOut->Status(), audio::tosIdle);
  EXPECT_FALSE(QFileInfo::exists(som(QStringLiteral("1.wav"))));
  // The file columns are cleared: empty texts, zero size and length.
  EXPECT_TRUE(coluna(1, QStringLiteral("NOMEARQUIVO")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), 0);
  EXPECT_TRUE(coluna(1, QStringLiteral("QUALIDADE")).toString().isEmpty());
  EXPECT_TRUE(coluna(1, QStringLiteral("FORMATO")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("TEMPO")).toDouble(), 0.0);
  // md5, its date (the 2015-06-08 from addFiled) and importado are not file columns and stay.
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")), md5Antes);
  EXPECT_EQ(coluna(1, QStringLiteral("data_calculo_md5")).toDate(), QDate(2015, 6, 8));
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 1);
  EXPECT_EQ(segmentos(), 2);
  ASSERT_TRUE(waitForCheck());
  // The check runs again after the delete and reports the missing file.
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Arquivo não encontrado"));

  // A record without a file: nothing to ask.
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 2);
}

// ---- segments ----

TEST_F(AudioOpsTest, MarkersOpenForTheCurrentRecordOnceItsFileIsValid) {
  // The number's slash becomes a dash in sessaoNumero, leading zero kept: "012/2015" gives
  // "012-2015".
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
    // The bare file name, not a path.
    EXPECT_EQ(m.filenameSom(), QStringLiteral("1.wav"));
    EXPECT_EQ(m.idMestre(), 1);
    // 3 seconds, from the 3-second file and its TEMPO.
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
  // Three records, none with a file; 1.mp3 and 2.mp3 carry their keys but are not registered.
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  addRecord(QStringLiteral("3/2015"));
  const QString avulsa = audio::test::writeTone(som(QStringLiteral("1.mp3")), 3.2);
  audio::test::writeTone(som(QStringLiteral("2.mp3")), 1);
  // Left by a recording that ended (or crashed) a while ago.
  envelhece(avulsa, 300);
  envelhece(som(QStringLiteral("2.mp3")), 300);
  // The window opens on record 3, the last; two Prior clicks reach record 1.
  start(1, QStringLiteral("admin"));
  settle(100);
  EXPECT_TRUE(dialogs->shown().empty()) << "record 3 has nothing waiting";

  // Record 2: No, and it is not asked again.
  dialogs->answer(false);
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  // The offer arrives after the navigation, hence the wait.
  ASSERT_TRUE(waitFor([&] { return !dialogs->shown().empty(); }, 2000));
  EXPECT_TRUE(dialogs->texts(Kind::Ask)[0].contains(QStringLiteral("\"2.mp3\"")))
      << dialogs->texts(Kind::Ask)[0].toStdString();
  // Leaving and coming back must not repeat a refused offer.
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Next), Qt::LeftButton);
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  settle(100);
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 1);
  EXPECT_TRUE(coluna(2, QStringLiteral("NOMEARQUIVO")).isNull());

  // Record 1: Yes files it as after a recording.
  dialogs->answer(true);
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  // Filing is asynchronous; wait for the window's row to hold the name.
  ASSERT_TRUE(waitFor([&] { return dialogs->texts(Kind::Ask).size() == 2; }, 2000));
  ASSERT_TRUE(waitFor(
      [&] { return !window->tblAtas->value(QStringLiteral("NOMEARQUIVO")).isNull(); }, 5000));
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(avulsa).size());
  EXPECT_EQ(coluna(1, QStringLiteral("FORMATO")).toString(), QStringLiteral("MP3"));
  // 3, from the 3.2-second tone.
  EXPECT_EQ(coluna(1, QStringLiteral("TEMPO")).toInt(), 3);
  // Filled as after a recording, unlike an import.
  EXPECT_FALSE(coluna(1, QStringLiteral("QUALIDADE")).toString().isEmpty());
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(avulsa));
  EXPECT_EQ(coluna(1, QStringLiteral("importado")).toInt(), 0);
  ASSERT_TRUE(waitForCheck());
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro"));

  // An operator who may not change records is not asked.
  window.reset();
  // Operator state is reset before the second operator starts.
  usuario = TUser();
  dialogs.reset();
  dialogs = std::make_unique<ScriptedDialogs>();
  start(2, QStringLiteral("joao"));
  // Record 2's file is still unregistered, but this operator may not change records.
  QTest::mouseClick(window->navPrincipal->button(DBNavigator::Prior), Qt::LeftButton);
  settle(100);
  EXPECT_TRUE(dialogs->shown().empty());
}

// The recording station writes ATA_ID.mp3 and syncs it every second; a terminal showing that
// record must not file the recording half-way.
TEST_F(AudioOpsTest, ARecordingStillBeingWrittenIsNotOfferedUntilItRests) {
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  // Written just now and not back-dated: it looks freshly written.
  const QString gravando = audio::test::writeTone(som(QStringLiteral("1.mp3")), 2);
  QFile gravador(gravando);
  // Append keeps the tone already written.
  ASSERT_TRUE(gravador.open(QIODevice::Append));
  QTimer escrita;
  // Every 200 ms, 627 zero bytes are appended and flushed, so size and time keep changing.
  QObject::connect(&escrita, &QTimer::timeout, [&] {
    gravador.write(QByteArray(627, '\0'));
    gravador.flush();
  });
  escrita.start(200);
  start(1, QStringLiteral("admin"));
  click(DBNavigator::Prior);
  // About three writes land during each visit.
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
  // Appends to the file just before answering each question, as if the recording resumed while the
  // offer stood open.
  struct Retoma : ScriptedDialogs {
    QString arquivo;
    bool ask(const QString& text) override {
      QFile f(arquivo);
      if (f.open(QIODevice::Append))
        f.write(QByteArray(627, '\0'));
      // The queued answer still comes from the base class.
      return ScriptedDialogs::ask(text);
    }
  };
  // `arquivo` is set before the object moves into `dialogs`.
  dialogs.reset();
  auto retoma = std::make_unique<Retoma>();
  retoma->arquivo = gravando;
  dialogs = std::move(retoma);
  dialogs->answer(true);
  click(DBNavigator::Next);
  click(DBNavigator::Prior);
  // The growth found between the offer and the filing must end in a warning.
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
  // The capture settings the helper station records with.
  useTestMicrophone(0, 0);
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  feedMicrophone();
  const QString arquivo = som(QStringLiteral("1.mp3"));
  QProcess estacao;
  estacao.setStandardOutputFile(QProcess::nullDevice());  // its frame count is not needed
  // The helper is given the test folder, the database name and the file to record into.
  estacao.start(QStringLiteral(TAVEX_GRAVACAO_KILL_HELPER), {folder.path(), dbName, arquivo});
  ASSERT_TRUE(estacao.waitForStarted(5000));
  // Waits for either a growing file or an exited helper; the ASSERT after it tells them apart and
  // prints the helper's errors.
  ASSERT_TRUE(
      waitFor([&] { return QFileInfo(arquivo).size() > 0 || estacao.state() != QProcess::Running; },
              30000));
  ASSERT_EQ(estacao.state(), QProcess::Running) << estacao.readAllStandardError().toStdString();
  // The station stamps its recording with the server's clock, from its own connection.
  ASSERT_TRUE(waitFor(
      [&] {
        return scalar(QStringLiteral("select count(*) from gravacao_em_andamento where ATA_ID = 1 "
                                     "and visto_em >= NOW() - interval 10 second"))
                   .toInt() == 1;
      },
      10000));

  start(1, QStringLiteral("admin"));
  // Size at start, to show later that the station kept writing.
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

  // Nothing here may replace the file or drop the record while the station writes it.
  const QString recusa = QStringLiteral(
      "O arquivo \"1.mp3\" está sendo gravado em outra estação. Aguarde o fim da gravação e "
      "tente de novo.");
  ScriptedModal gravacao([](QDialog&) { return int(QDialog::Rejected); });
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  EXPECT_EQ(gravacao.opened(), 0) << "a second recording into the same file";
  // Queued for the import; the import is refused before its file dialog.
  dialogs->file(audio::test::writeTone(folder.file(QStringLiteral("outra.mp3")), 1));
  QTest::mouseClick(window->btnAudioImportar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Warn), (QStringList{recusa, recusa}));
  // Yes for the confirmation of the delete, which must still be refused.
  dialogs->answer(true);
  click(DBNavigator::Delete);
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  // recusa.mid(1) drops the leading "O", so the text reads "A ata não foi excluída: o arquivo
  // \"1.mp3\" está sendo gravado…".
  EXPECT_EQ(dialogs->texts(Kind::Error)[0],
            QStringLiteral("A ata não foi excluída: o") + recusa.mid(1));
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata where ATA_ID = 1")).toInt(), 1);
  EXPECT_TRUE(coluna(1, QStringLiteral("NOMEARQUIVO")).isNull());
  // The unused queued file is thrown away with the old dialogs.
  dialogs.reset();
  dialogs = std::make_unique<ScriptedDialogs>();
  ASSERT_TRUE(waitFor([&] { return QFileInfo(arquivo).size() > antes; }, 30000))
      << "the station went on writing meanwhile";

  estacao.kill();  // the station dies mid-meeting
  ASSERT_TRUE(estacao.waitForFinished(5000));
  // Its last stamp grows old by the server's clock; its file rests.
  query(QStringLiteral("update gravacao_em_andamento set visto_em = NOW() - interval %1 second")
            .arg(GravacoesEmAndamento::kSegundosSemCarimbo + 1));
  // Sixty seconds past the limit for a file without writes.
  envelhece(arquivo, ArquivosAta::kSegundosSemEscrita + 60);
  dialogs->answer(true);
  click(DBNavigator::Next);
  click(DBNavigator::Prior);
  // Only now, with a dead station and a resting file, is the offer made.
  ASSERT_TRUE(waitFor([&] { return dialogs->texts(Kind::Ask).size() == 1; }, 5000));
  EXPECT_TRUE(dialogs->texts(Kind::Ask)[0].contains(QStringLiteral("\"1.mp3\"")));
  ASSERT_TRUE(waitFor(
      [&] { return !window->tblAtas->value(QStringLiteral("NOMEARQUIVO")).isNull(); }, 10000));
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  EXPECT_EQ(coluna(1, QStringLiteral("TAMANHO")).toLongLong(), QFileInfo(arquivo).size());
  EXPECT_EQ(coluna(1, QStringLiteral("arquivo_md5")).toString(), md5(arquivo));
}

// A record recorded anew at another station names the file that station is writing over: it
// is kept while that station stamps its recording, whatever the file's time says. A file this
// program wrote a moment ago (an import of its previous run, on a one-station installation)
// may go at once.
TEST_F(AudioOpsTest, AFileIsKeptWhileAnotherStationStampsItsRecordingNotByItsTime) {
  addFiled(QStringLiteral("1/2015"), QStringLiteral("1.mp3"), 2);
  const QString arquivo = som(QStringLiteral("1.mp3"));
  // The other station's clock is far behind: its live file looks an hour old here.
  query(
      QStringLiteral("insert into gravacao_em_andamento values (1, 'estacao-1:42', NOW(), "
                     "NOW())"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  // Queued for a question that must not come while the stamp stands.
  dialogs->answer(true);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Warn),
            QStringList{QStringLiteral("O arquivo \"1.mp3\" está sendo gravado em outra estação. "
                                       "Aguarde o fim da gravação e tente de novo.")});
  // The warning comes before the question, so the queued Yes stays unused.
  EXPECT_TRUE(dialogs->texts(Kind::Ask).isEmpty()) << "refused before the question";
  EXPECT_TRUE(QFileInfo::exists(arquivo));
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));

  // The station ended long ago; the file was written here ten seconds ago.
  query(QStringLiteral("delete from gravacao_em_andamento"));
  envelhece(arquivo, 10);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList{kApagarArquivo});
  EXPECT_FALSE(QFileInfo::exists(arquivo));
  EXPECT_TRUE(coluna(1, QStringLiteral("NOMEARQUIVO")).toString().isEmpty());
}

// After a restore of an older archive a new record may take the key of a dropped meeting whose
// recording is still in the folder: the offer says what the file is, and a file older than the
// record's meeting is not registered by a habitual Enter.
TEST_F(AudioOpsTest, AnUnregisteredFileIsOfferedWithItsDateAndLengthAndNoWhenOlder) {
  // Record 4 is dated today and record 5 2020-01-02.
  query(
      QStringLiteral("insert into ata (ATA_ID, NUMERO, DATA, CLASSIFICACAO) values "
                     "(4, '4/2026', CURDATE(), 'Ordinária'), "
                     "(5, '5/2026', '2020-01-02', 'Solene')"));
  // Older than record 4's date, so its offer must warn and default to No.
  const QString antigo = audio::test::writeTone(som(QStringLiteral("4.mp3")), 3.2);
  envelhece(antigo, 100 * 86400);  // the dropped meeting's, a hundred days ago
  // Newer than record 5's date: no warning, and Yes is the default.
  const QString recente = audio::test::writeTone(som(QStringLiteral("5.mp3")), 2.2);
  envelhece(recente, 300);
  // No for the first offer, on record 5.
  dialogs->answer(false);
  start(1, QStringLiteral("admin"));  // on record 5
  ASSERT_TRUE(waitFor([&] { return dialogs->texts(Kind::Ask).size() == 1; }, 5000));
  dialogs->answer(false);
  click(DBNavigator::Prior);
  ASSERT_TRUE(waitFor([&] { return dialogs->texts(Kind::Ask).size() == 2; }, 5000));

  const auto& mostradas = dialogs->shown();
  // The offer shows the file's modification time as dd/MM/yyyy hh:mm.
  const QString data5 =
      QFileInfo(recente).lastModified().toString(QStringLiteral("dd/MM/yyyy hh:mm"));
  // Readable size and a length in HH:MM:SS, e.g. 2.2 s is shown as 00:00:02.
  EXPECT_TRUE(
      mostradas[0].text.contains(QStringLiteral("\"5.mp3\" (%1, duração 00:00:02, gravado em %2)")
                                     .arg(tamanhoLegivel(QFileInfo(recente).size()), data5)))
      << mostradas[0].text.toStdString();
  EXPECT_FALSE(mostradas[0].text.contains(QStringLiteral("Atenção")));
  EXPECT_FALSE(mostradas[0].defaultNo) << "a file of the record's own time";

  const QString data4 =
      QFileInfo(antigo).lastModified().toString(QStringLiteral("dd/MM/yyyy hh:mm"));
  EXPECT_TRUE(
      mostradas[1].text.contains(QStringLiteral("\"4.mp3\" (%1, duração 00:00:03, gravado em %2)")
                                     .arg(tamanhoLegivel(QFileInfo(antigo).size()), data4)))
      << mostradas[1].text.toStdString();
  // The warning quotes the record's date, today here.
  EXPECT_TRUE(mostradas[1].text.contains(
      QStringLiteral("Atenção: o arquivo é anterior à data desta ata (%1)")
          .arg(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")))))
      << mostradas[1].text.toStdString();
  EXPECT_TRUE(mostradas[1].defaultNo) << "older than the record: No is the default";
  // Both offers were refused, so nothing was filed.
  EXPECT_TRUE(coluna(4, QStringLiteral("NOMEARQUIVO")).isNull());
  EXPECT_TRUE(coluna(5, QStringLiteral("NOMEARQUIVO")).isNull());
}

// A name written into the table by hand or by a foreign dump may point outside the folder.
TEST_F(AudioOpsTest, ARecordNamingAFileOutsideTheFolderTouchesNothing) {
  // A file outside the recording folder; its content is checked at the end.
  const QString fora = folder.write(QStringLiteral("fora.mp3"), QByteArray("não é da ata"));
  addRecord(QStringLiteral("1/2015"), QStringLiteral("../fora.mp3"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  // The name leading out of the folder is treated as not found.
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Arquivo não encontrado"));

  // Yes for a delete, then a destination for an export; both must fail.
  dialogs->answer(true);
  QTest::mouseClick(window->btnAudioApagar, Qt::LeftButton);
  const QString exportado = folder.file(QStringLiteral("exportado.mp3"));
  dialogs->file(exportado);
  QTest::mouseClick(window->btnAudioExportar, Qt::LeftButton);
  const QStringList erros = dialogs->texts(Kind::Error);
  ASSERT_EQ(erros.size(), 2);
  // Each error quotes the stored name as it stands.
  for (const QString& erro : erros)
    EXPECT_TRUE(erro.contains(QStringLiteral("\"../fora.mp3\""))) << erro.toStdString();
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("../fora.mp3"));
  EXPECT_FALSE(QFileInfo::exists(exportado));

  // Deleting the record deletes the row only.
  dialogs->answer(true);
  // The queued Yes confirms the delete of the row.
  click(DBNavigator::Delete);
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 0);
  QFile f(fora);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("não é da ata"));
}

// ---- marks made while recording ----

class MarcasGravacaoTest : public AudioOpsTest {
 protected:
  // Reads the stored segments of record `ata` and compares them with the expected description,
  // start and end of each.
  void confere(int ata, const std::vector<TrechoGuardado>& esperados) {
    confereTrechos(trechosDe(query(sqlTrechos(ata))), esperados);
  }
};

// Waits until the capture has stood still for a while: a read under way at the pause counts.
qint64 esperaParar(const audio::TAudioInput& captura) {
  qint64 parado = captura.positionFrames();
  EXPECT_TRUE(waitFor(
      [&] {
        const qint64 agora = captura.positionFrames();
        if (agora != parado) {
          parado = agora;
          return false;
        }
        return !waitFor([&] { return captura.positionFrames() != agora; }, 300);
      },
      10000));
  return parado;
}

TEST_F(MarcasGravacaoTest, MarksWithAPauseBetweenThemAreFiledAsSegmentsAtTheirPlaceInTheAudio) {
  useTestMicrophone(0, 8);
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  std::vector<qint64> marcas;
  qint64 naPausa = 0;
  ScriptedModal modal([&](QDialog& dialog) {
    auto& g = dynamic_cast<TfrmGravacao&>(dialog);
    const audio::TAudioInput& captura = *g.DXAudioIn1;
    g.show();
    // Silence first: nothing feeds the microphone yet.
    g.btnGravarClick();
    // One second of silence before the first mark.
    EXPECT_TRUE(waitFor([&] { return captura.positionFrames() >= 44100; }, 30000));
    g.edtMarca->setText(QStringLiteral("Abertura"));
    g.btnMarcarClick();

    // Paused, the tone starts; the mark made once it is heard stands at the pause.
    EXPECT_TRUE(waitFor([&] { return captura.positionFrames() >= 2 * 44100; }, 30000));
    // Pause at 2 seconds; the position where capture stops is then the pause's place in the audio.
    g.btnPausarClick();
    naPausa = esperaParar(captura);
    // The tone starts only while paused, so silence ends exactly at the pause.
    feedMicrophone();
    // The level meter reacts to the tone even while the capture is paused.
    EXPECT_TRUE(waitFor([&] { return g.pgbNivel->value() >= -9; }, 30000))
        << "the tone reaches the microphone while paused";
    g.edtMarca->setText(QStringLiteral("Ordem do dia"));
    // A mark made while paused is placed at the pause.
    g.btnMarcarClick();
    g.btnPausarClick();

    // Resumes, then waits 1.5 s (66150 frames) past the pause.
    EXPECT_TRUE(
        waitFor([&] { return captura.positionFrames() >= naPausa + 3 * 44100 / 2; }, 30000));
    g.btnMarcarClick();  // no text: "Marca 3"
    // Position of the third mark, to wait one more second after it.
    const qint64 terceira = captura.positionFrames();
    EXPECT_TRUE(waitFor([&] { return captura.positionFrames() >= terceira + 44100; }, 30000));
    g.btnTerminarClick();
    EXPECT_TRUE(waitFor([&] { return !g.gravando(); }, 30000));
    for (const Marca& m : g.marcas())
      marcas.push_back(m.ms);
    // The marks file exists until the recording is filed.
    EXPECT_TRUE(QFile::exists(g.arquivoMarcas()));
    g.close();
    return int(QDialog::Accepted);
  });
  QTest::mouseClick(window->btnAudioGravar, Qt::LeftButton);
  ASSERT_EQ(modal.opened(), 1);
  EXPECT_TRUE(dialogs->shown().empty()) << dialogs->shown().front().text.toStdString();
  ASSERT_EQ(marcas.size(), 3u);
  // Integer division, e.g. naPausa 88641 gives 2010 ms.
  EXPECT_EQ(marcas[1], naPausa * 1000 / 44100) << "the paused time is left out";

  const double tempo = coluna(1, QStringLiteral("TEMPO")).toDouble();
  const double t1 = marcas[0] / 1000.0, t2 = marcas[1] / 1000.0, t3 = marcas[2] / 1000.0;
  // "Completo" spans the whole file; each mark runs to the next one, the last to the end.
  confere(1, {{QStringLiteral("Completo"), 0, tempo},
              {QStringLiteral("Abertura"), t1, t2},
              {QStringLiteral("Ordem do dia"), t2, t3},
              {QStringLiteral("Marca 3"), t3, tempo}});
  EXPECT_EQ(arquivosNaPasta(), QStringList{QStringLiteral("1.mp3")}) << "the marks file is gone";

  // In the file, "Ordem do dia" starts where the silence turns into the tone.
  const Decoded d = decodeAll(som(QStringLiteral("1.mp3")));
  // The cut's frame, e.g. t2 = 2.010 gives 88641.
  const qint64 corte = qint64(t2 * 44100);
  // Half a second of audio starting 26460 frames (0.6 s) before the cut, so it ends 0.1 s before
  // it.
  EXPECT_LT(audio::test::rms(d, corte - 26460, 22050), 0.01) << "silence before the mark";
  // Starts 4410 frames (0.1 s) after the cut; a sine of amplitude 0.5 has RMS 0.5/√2 ≈ 0.354.
  EXPECT_NEAR(audio::test::rms(d, corte + 4410, 22050), 0.5 / std::sqrt(2.0), 0.05)
      << "the tone after it";

  // The markers window lists them as any other segment.
  ASSERT_TRUE(waitForCheck());
  QStringList linhas;
  ScriptedModal marcadores([&](QDialog& dialog) {
    Dataset& tabela = *dynamic_cast<TfrmMarcacoes&>(dialog).tblMarcacoes;
    // Each held row becomes "descricao|inicio", with inicio shown as HH:MM:SS.
    for (int i = 0; i < tabela.heldCount(); ++i)
      linhas << tabela.heldDisplayText(i, tabela.fieldIndex(QStringLiteral("descricao"))) +
                    QLatin1Char('|') +
                    tabela.heldDisplayText(i, tabela.fieldIndex(QStringLiteral("inicio")));
    return int(QDialog::Rejected);
  });
  QTest::mouseClick(window->btnArquivoMarcacoes, Qt::LeftButton);
  ASSERT_EQ(marcadores.opened(), 1);
  EXPECT_EQ(linhas, (QStringList{QStringLiteral("Completo|00:00:00"),
                                 QStringLiteral("Abertura|") + formatSecsToHMS(qRound(t1)),
                                 QStringLiteral("Ordem do dia|") + formatSecsToHMS(qRound(t2)),
                                 QStringLiteral("Marca 3|") + formatSecsToHMS(qRound(t3))}));
}

TEST_F(MarcasGravacaoTest, AKilledRecordingKeepsItsMarksAndTheRecoveryFilesThem) {
  useTestMicrophone(0, 11);
  addRecord(QStringLiteral("1/2015"));
  feedMicrophone();
  const QString gravacao = som(QStringLiteral("1.mp3"));
  QProcess gravador;
  gravador.start(QStringLiteral(TAVEX_GRAVACAO_KILL_HELPER), {folder.path(), dbName, gravacao});
  ASSERT_TRUE(gravador.waitForStarted(5000));
  qint64 capturados = 0;
  qint64 marcou = -1;
  // Reads the helper's "frames N" and "marcou MS" lines and returns true once the helper has
  // stopped, so the waits below end early if it dies.
  const auto le = [&] {
    while (gravador.canReadLine()) {
      const QByteArray linha = gravador.readLine().trimmed();
      if (linha.startsWith("frames "))
        capturados = linha.mid(7).toLongLong();
      else if (linha.startsWith("marcou "))
        marcou = linha.mid(7).toLongLong();
    }
    return gravador.state() != QProcess::Running;
  };
  // Sends "marca <text>" on stdin and waits for the helper to answer with the mark's time in ms.
  const auto marca = [&](const QByteArray& texto) {
    marcou = -1;
    gravador.write("marca " + texto + '\n');
    EXPECT_TRUE(waitFor([&] { return le() || marcou >= 0; }, 30000));
    return marcou;
  };
  ASSERT_TRUE(waitFor([&] { return le() || capturados >= 44100; }, 30000));
  const qint64 m1 = marca("Abertura");
  // ms to frames at 44100 a second: (ms + 1500) * 441 / 10, e.g. m1 = 1000 gives 110250, 1.5 s
  // after the first mark.
  ASSERT_TRUE(waitFor([&] { return le() || capturados >= (m1 + 1500) * 441 / 10; }, 30000));
  const qint64 m2 = marca("Votação do PL 12/2026");
  // Past what a killed recording may lose at its end.
  ASSERT_TRUE(waitFor([&] { return le() || capturados >= (m2 + 3000) * 441 / 10; }, 30000));
  // A wait may have ended because the helper exited; it must still be running before the kill.
  ASSERT_EQ(gravador.state(), QProcess::Running) << gravador.readAllStandardError().toStdString();
  gravador.kill();
  ASSERT_TRUE(gravador.waitForFinished(5000));
  ASSERT_GT(m1, 0);
  ASSERT_GT(m2, m1);

  // Path of the marks file kept beside the recording.
  const QString marcas = caminhoMarcas(gravacao);
  QFile arquivo(marcas);
  ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
  const LeituraMarcas lida = leMarcas(arquivo.readAll());
  arquivo.close();
  ASSERT_EQ(lida.marcas.size(), 2) << "both marks were on disk when it died";
  EXPECT_EQ(lida.marcas[0].ms, m1);
  EXPECT_EQ(lida.marcas[1].texto, QStringLiteral("Votação do PL 12/2026"));

  // Some minutes later the clerk opens the program on that record and accepts the recovery.
  envelhece(gravacao, 300);
  query(QStringLiteral("update gravacao_em_andamento set visto_em = NOW() - interval 5 minute"));
  dialogs->answer(true);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitFor([&] { return !dialogs->texts(Kind::Ask).isEmpty(); }, 5000));
  EXPECT_TRUE(dialogs->texts(Kind::Ask)[0].endsWith(
      QStringLiteral("Deseja registrá-lo nesta ata? As marcações feitas durante a gravação serão "
                     "arquivadas como trechos.")))
      << dialogs->texts(Kind::Ask)[0].toStdString();
  // Filing runs after the answer; wait for the window's row to hold the name.
  ASSERT_TRUE(waitFor(
      [&] { return !window->tblAtas->value(QStringLiteral("NOMEARQUIVO")).isNull(); }, 10000));
  EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
      << dialogs->texts(Kind::Error).join('|').toStdString();
  EXPECT_TRUE(dialogs->texts(Kind::Warn).isEmpty())
      << dialogs->texts(Kind::Warn).join('|').toStdString();
  const double tempo = coluna(1, QStringLiteral("TEMPO")).toDouble();
  // The stored length must reach past the last mark.
  ASSERT_GT(tempo, m2 / 1000.0);
  confere(1, {{QStringLiteral("Completo"), 0, tempo},
              {QStringLiteral("Abertura"), m1 / 1000.0, m2 / 1000.0},
              {QStringLiteral("Votação do PL 12/2026"), m2 / 1000.0, tempo}});
  // The marks file is removed once its segments are stored.
  EXPECT_FALSE(QFile::exists(marcas));
}

// The database refused the marks' segments when the recording was filed: the marks file stays,
// and the next opening of the record offers them again.
TEST_F(MarcasGravacaoTest, MarksTheDatabaseRefusedAreOfferedAgainAtTheNextOpening) {
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  // A 10-second tone dated 300 s back, with marks at 1 s and 5 s beside it.
  const QString gravacao = audio::test::writeTone(som(QStringLiteral("1.mp3")), 10);
  envelhece(gravacao, 300);
  gravaMarcas(caminhoMarcas(gravacao),
              {{1000, QStringLiteral("Abertura")}, {5000, QStringLiteral("Votação")}});
  // With the table renamed, storing the segments fails.
  query(QStringLiteral("rename table trecho to trecho_fora"));
  // Yes to filing the recording; the marks follow without a separate question.
  dialogs->answer(true);  // file the recording left unregistered
  start(1, QStringLiteral("admin"));
  // The window opens on record 2; Prior goes to record 1.
  click(DBNavigator::Prior);
  ASSERT_TRUE(waitFor(
      [&] { return !window->tblAtas->value(QStringLiteral("NOMEARQUIVO")).isNull(); }, 10000));
  EXPECT_EQ(coluna(1, QStringLiteral("NOMEARQUIVO")).toString(), QStringLiteral("1.mp3"));
  const QStringList erros = dialogs->texts(Kind::Error);
  ASSERT_EQ(erros.size(), 1);
  EXPECT_TRUE(erros[0].startsWith(QStringLiteral(
      "As marcações feitas durante a gravação não foram arquivadas como trechos; elas continuam "
      "guardadas e serão oferecidas de novo quando esta ata for aberta.\n")))
      << erros[0].toStdString();
  // The message must not show the raw database error.
  EXPECT_FALSE(erros[0].contains(QStringLiteral("DatabaseError")));
  EXPECT_TRUE(QFile::exists(caminhoMarcas(gravacao)));

  // The table back; the record opened again.
  query(QStringLiteral("rename table trecho_fora to trecho"));
  dialogs->answer(true);
  click(DBNavigator::Next);
  click(DBNavigator::Prior);
  // The second question is the marks' own offer, with their count in the text.
  ASSERT_TRUE(waitFor([&] { return dialogs->texts(Kind::Ask).size() == 2; }, 5000));
  EXPECT_TRUE(dialogs->texts(Kind::Ask)[1].startsWith(
      QStringLiteral("2 marcações feitas durante a gravação de \"1.mp3\" ainda não foram "
                     "arquivadas como trechos desta ata")))
      << dialogs->texts(Kind::Ask)[1].toStdString();
  // "Completo" plus the two marks.
  ASSERT_TRUE(waitFor([&] { return segmentos() == 3; }, 5000));
  // Marks at 1 and 5 seconds of a 10-second file: 0–10, 1–5 and 5–10.
  confere(1, {{QStringLiteral("Completo"), 0, 10},
              {QStringLiteral("Abertura"), 1, 5},
              {QStringLiteral("Votação"), 5, 10}});
  EXPECT_FALSE(QFile::exists(caminhoMarcas(gravacao)));

  // Nothing left to offer.
  click(DBNavigator::Next);
  click(DBNavigator::Prior);
  settle(300);
  EXPECT_EQ(dialogs->texts(Kind::Ask).size(), 2);
}

}  // namespace
}  // namespace tavex::test
