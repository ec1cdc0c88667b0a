/*
 * Tests the markers window against a real database, real recordings on disk and the audio output,
 * through its widgets, its public handlers and the scripted dialogs. SetUp builds one minutes
 * record with a 10-second sweep in the recording and listening folders. Each test inserts its
 * segments with `trecho`, opens the window with `abre`, then drives it with clicks, keys,
 * dragging, timers or a FIFO pedal. Results are read back from the segment table through
 * `trechos`, from widget state, from the playback position via `segundosTocados`, or by decoding
 * exported files. TearDown closes the window first, then requires the recorded error texts to
 * equal `errosEsperados`, so every test that provokes an error box must append its text there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <csignal>
#include <memory>

#include "audio/envoltoria.h"
#include "audio/formaonda.h"
#include "audio/marcacoes.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "audio/transcricao.h"
#include "audiotesthelpers.h"
#include "core/cliente.h"
#include "core/data/dataset.h"
#include "core/data/navigator.h"
#include "core/errors.h"
#include "core/helpers.h"
#include "core/usuario.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using audio::test::Decoded;
using audio::test::waitFor;
using Kind = ScriptedDialogs::Kind;

// Frames per second for every sweep written here, and the factor between seconds and frames in the
// checks: a segment starting at 2 s starts at frame 2 × 44100 = 88200.
constexpr int kTaxa = 44100;

// A rising sweep, so that a stretch of it taken from the wrong place never matches.
QString escreveVarredura(const QString& path, double segundos) {
  // The length in frames is truncated from seconds × rate: 10.6 s gives 467460 frames, so a
  // fraction of a second survives in the file while the record keeps whole seconds.
  audio::TPcmIn pcm;
  pcm.setTotalFrames(qint64(segundos * kTaxa));
  pcm.setFrequency(200);
  pcm.setSweepTo(2000);
  // The encoder follows the extension: ".mp3" gets the MP3 writer and any other name a WAV writer,
  // so callers choose the format by the name they pass.
  std::unique_ptr<audio::TAudioOutput> out;
  if (path.endsWith(QLatin1String(".mp3")))
    out = std::make_unique<audio::TMP3Out>();
  else
    out = std::make_unique<audio::TWaveOut>();
  out->setInput(&pcm);
  out->setFileName(path);
  // Runs the output until the whole input is written, so the file is complete before the caller
  // copies or decodes it.
  audio::test::runToEnd(*out);
  return path;
}

// Signal to error ratio in dB of `saida` against frames from `primeiro` of `fonte`.
double relacaoSinalErro(const Decoded& saida, const Decoded& fonte, qint64 primeiro) {
  // Sums of squares over the frames both sides share; the loop stops at the shorter of the output
  // and the source remaining after `primeiro`.
  double sinal = 0;
  double erro = 0;
  for (qint64 i = 0; i < saida.frames() && primeiro + i < fonte.frames(); ++i) {
    const double a = fonte.samples[size_t(primeiro + i)];
    const double b = saida.samples[size_t(i)];
    sinal += a * a;
    erro += (a - b) * (a - b);
  }
  // The error is floored at 1 so that identical signals give a finite ratio rather than a division
  // by zero. Example: an error energy one hundredth of the signal's gives 10·log10(100) = 20 dB.
  return 10 * std::log10(sinal / std::max(erro, 1.0));
}

// The markers window on a fresh database: one minutes record ("012/2015", 10 seconds) whose
// recording is a 10-second sweep in the recording and listening folders.
class MarcacoesTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Playback tests need a sound server; without one the test stops here with a hint instead of
    // failing later in the player.
    ASSERT_TRUE(audio::test::pulseAvailable())
        << "PULSE_SERVER is not set: run through scripts/test";
    // The schema is created, connected and upgraded before any insert below, since the inserts
    // need the upgraded tables.
    createBase();
    connect();
    upgrade();
    // The loop tells the three folders apart by address, so each member gets its own subfolder
    // name and a trailing slash, which lets later code join names with a plain `+`.
    for (QString* pasta : {&som, &ouvir, &exportar}) {
      const QString nome = pasta == &som     ? QStringLiteral("som")
                           : pasta == &ouvir ? QStringLiteral("ouvir")
                                             : QStringLiteral("exportar");
      *pasta = folder.file(nome) + QLatin1Char('/');
      QDir().mkpath(*pasta);
    }
    query(
        QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO, TEMPO) values "
                       "('012/2015', 'Ordinária', 'gravacao.mp3', 10)"));
    // The record's key is read back as the largest id, which is the row just inserted on this
    // fresh database.
    ataId = scalar(QStringLiteral("select max(ATA_ID) from ata")).toInt();
    escreveVarredura(som + QStringLiteral("gravacao.mp3"), 10);
    // The listening copy is a byte copy of the recording, so playback and the recording folder
    // hold the same frames.
    QFile::copy(som + QStringLiteral("gravacao.mp3"), ouvir + QStringLiteral("gravacao.mp3"));
  }
  void TearDown() override {
    // The window goes first so that anything its closing reports is counted in the check below.
    janela.reset();
    if (dialogs) {
      // Only when dialogs exist: every error box shown in the test must have been foreseen in
      // `errosEsperados`, in the same order.
      EXPECT_EQ(dialogs->texts(Kind::Error), errosEsperados);
    }
    // The user and the three folder paths are reset here so that the next test starts without this
    // test's operator or folders.
    usuario = TUser();
    FPastaSom.clear();
    FPastaOuvir.clear();
    FPastaExportar.clear();
    DatabaseTest::TearDown();
  }

  // Opens the window as an administrator (code 1) or an operator (code 2) on this record, with the
  // given file name and length in seconds; the defaults match what SetUp wrote.
  void abre(bool admin = true, const QString& arquivo = QStringLiteral("gravacao.mp3"),
            int tempo = 10) {
    usuario = TUser();
    usuario.Codigo = admin ? 1 : 2;
    usuario.Admin = admin;
    janela = std::make_unique<TfrmMarcacoes>();
    janela->setPastaSom(som);
    janela->setPastaOuvir(ouvir);
    janela->setPastaExportar(exportar);
    janela->setFilenameSom(arquivo);
    janela->setIdMestre(ataId);
    janela->setTamanhoMaximo(tempo);
    janela->setSessaoNumero(QStringLiteral("012/2015"));
    // Showing the window happens last, after every setter, so it loads with the folders, file and
    // record already in place.
    janela->show();
  }
  // Inserts a segment for this record, or for the record `ata` when it is nonzero; the description
  // goes into the SQL text between quotes.
  void trecho(const QString& descricao, int inicio, int fim, int ata = 0) {
    query(QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values (%1, '%2', "
                         "%3, %4)")
              .arg(ata ? ata : ataId)
              .arg(descricao)
              .arg(inicio)
              .arg(fim));
  }
  // "descrição início fim" of this record's segments, in key order.
  QStringList trechos() {
    // Times are rounded to whole seconds, so a segment from 240 to 300 reads "Abertura 240 300"
    // whatever fraction was stored.
    QSqlQuery q = query(
        QStringLiteral(
            "select concat_ws(' ', descricao, cast(round(inicio) as signed), cast(round(fim) as "
            "signed)) from trecho where ata_id = %1 order by id")
            .arg(ataId));
    QStringList lista;
    while (q.next())
      lista << q.value(0).toString();
    return lista;
  }
  void escolhe(const QString& descricao) {
    // Moves the window's segment table to the row with this description; the assertion fails the
    // current test if none matches.
    ASSERT_TRUE(janela->tblMarcacoes->locate(QStringLiteral("descricao"), descricao));
  }
  // The pixel x that the bar reads as `unidades`.
  int xDe(int unidades) const {
    // The smallest x that reads back as `unidades`: the +999 rounds up. With a width of 333 and
    // 600 units, (199800 + 999) / 1000 = 200, which reads as 600; the rounded-down 199 would read
    // as 597. The EXPECT checks that round trip.
    const int w = janela->trkProgresso->width();
    const int x = (unidades * w + 999) / 1000;
    EXPECT_EQ(unidadesTrilha(x, w), unidades);
    return x;
  }
  // Position in seconds of the recording, from frames played at 44100 per second, so it does not
  // depend on the playback speed.
  double segundosTocados() const { return janela->audioOut->PositionFrames() / double(kTaxa); }
  // Whether playback gets to `segundos` at once (within 1.5 s) rather than by playing there: a
  // start from anywhere else cannot land in [segundos, segundos + 0.5) that soon.
  bool tocaDe(double segundos) {
    // Polls up to 1500 ms for the position to fall in the half-second window starting at
    // `segundos`.
    return waitFor(
        [&] {
          const double agora = segundosTocados();
          return agora >= segundos && agora < segundos + 0.5;
        },
        1500);
  }
  void novosDialogos() {
    // The old dialogs are destroyed before new ones are made, so each case starts with no recorded
    // texts.
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
  }

  // Folder paths ending in '/', set in SetUp.
  QString som, ouvir, exportar;
  // Key of the record made in SetUp; `trecho` and `abre` use it by default.
  int ataId = 0;
  // Error texts a test expects, compared in TearDown with what the dialogs recorded.
  QStringList errosEsperados;
  // The window under test; resetting it closes and destroys it, which several tests use in place
  // of a close.
  std::unique_ptr<TfrmMarcacoes> janela;
};

TEST_F(MarcacoesTest, ARecordWithoutSegmentsGetsCompletoForEveryOperator) {
  // A segment of another record is no segment of this one.
  trecho(QStringLiteral("Outra ata"), 1, 2, ataId + 1);
  // Both operator kinds in turn; the delete at the top of each pass removes this record's
  // segments, so each pass opens a record with none.
  for (const bool admin : {true, false}) {
    SCOPED_TRACE(admin ? "administrador" : "operador");
    query(QStringLiteral("delete from trecho where ata_id = %1").arg(ataId));
    abre(admin);
    // Opening the window inserted the whole-recording segment from 0 to the length of 10.
    EXPECT_EQ(trechos(), QStringList{QStringLiteral("Completo 0 10")});
    // An operator's table is read-only after the window's own insert; an administrator's stays
    // writable.
    EXPECT_EQ(janela->tblMarcacoes->readOnly(), !admin) << "read-only again after the insert";
    EXPECT_EQ(janela->navMarcacoes->button(DBNavigator::Insert)->isVisibleTo(janela.get()), admin);
    for (QWidget* w : {static_cast<QWidget*>(janela->btnDemarcarInicio),
                       static_cast<QWidget*>(janela->btnDemarcarFim),
                       static_cast<QWidget*>(janela->btnDemarcarSelecao)})
      EXPECT_EQ(w->isEnabled(), admin);
    const QAbstractItemModel* grade = janela->grdMarcacoes->model();
    ASSERT_EQ(grade->rowCount(), 1);
    EXPECT_EQ(grade->data(grade->index(0, 0)).toString(), QStringLiteral("Completo"));
    EXPECT_EQ(grade->data(grade->index(0, 1)).toString(), QStringLiteral("00:00:00"));
    EXPECT_EQ(grade->data(grade->index(0, 2)).toString(), QStringLiteral("00:00:10"));
    EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:00")) << "shown as in the grid";
    EXPECT_EQ(janela->edtFim->text(), QStringLiteral("00:00:10"));
    EXPECT_EQ(janela->trkProgresso->SelStart(), 0);
    EXPECT_EQ(janela->trkProgresso->SelEnd(), 1000);
    // Opening the window starts playback without any click.
    EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying) << "showing presses play";
    janela.reset();

    // A second opening finds the segment and adds none.
    abre(admin);
    EXPECT_EQ(trechos().size(), 1) << "only once";
    janela.reset();
  }
  // Two rows in all: the other record's segment and this record's single "Completo".
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from trecho")).toInt(), 2);
}

TEST_F(MarcacoesTest, OnlyTheWholeRecordIsCalledCompletoAndItCannotBeEdited) {
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 1, 2);
  abre();
  // The segment table, driven directly so each description reaches the database through post
  // without the widgets.
  Dataset& t = *janela->tblMarcacoes;
  const struct {
    const char* digitado;
    const char* gravado;
  } casos[] = {{"Completo", "Completo2"},
               {"completo", "completo"},
               {"COMPLETO", "COMPLETO"},
               {"Completo2", "Completo2"},
               {"Completo inteiro", "Completo inteiro"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.digitado);
    t.insert();
    t.setValue(QStringLiteral("descricao"), QString::fromUtf8(c.digitado));
    t.setValue(QStringLiteral("inicio"), 1);
    t.post();
    // The newest row by id is the one just posted, so its description is what the window stored
    // for this case.
    EXPECT_EQ(
        scalar(QStringLiteral("select descricao from trecho order by id desc limit 1")).toString(),
        QString::fromUtf8(c.gravado));
  }
  // Renaming a segment to it as well.
  escolhe(QStringLiteral("Abertura"));
  t.edit();
  t.setValue(QStringLiteral("descricao"), kTrechoCompleto);
  t.post();
  // Renaming an existing segment to the reserved name gives it "Completo2" too.
  EXPECT_EQ(t.value(QStringLiteral("descricao")).toString(), QStringLiteral("Completo2"));

  escolhe(QStringLiteral("Completo"));
  // Editing the whole-recording segment leaves the table browsing, as the next check shows, so
  // none of the steps below can change it.
  t.edit();
  EXPECT_EQ(t.state(), DatasetState::Browse) << "the edit is cancelled";
  janela->edtDescricao->setFocus();
  QTest::keyClicks(janela->edtDescricao, QStringLiteral("x"));
  EXPECT_EQ(janela->edtDescricao->text(), QStringLiteral("Completo")) << "typing changes nothing";
  // None of the three marking buttons may start a selection or move the times on the
  // whole-recording segment.
  janela->btnDemarcarInicioClick();
  janela->btnDemarcarFimClick();
  janela->btnDemarcarSelecaoClick();
  EXPECT_FALSE(janela->demarcandoSelecao());
  EXPECT_EQ(t.state(), DatasetState::Browse);
  // The row still runs from 0 to 10.
  EXPECT_EQ(scalar(QStringLiteral("select concat_ws(' ', cast(inicio as signed), cast(fim as "
                                  "signed)) from trecho where descricao = 'Completo'"))
                .toString(),
            QStringLiteral("0 10"));
}

TEST_F(MarcacoesTest, TimesAreShownAndTypedAsHoursMinutesAndSeconds) {
  // Three fields read as hours:minutes:seconds and two as hours:minutes: "1:02:03" is 3600 + 120 +
  // 3 = 3723, "0:05" is 5 minutes, 300 s. Outer spaces are ignored and hours may pass 24 (25 h is
  // 90000 s).
  const struct {
    const char* texto;
    int segundos;
  } validos[] = {
      {"1:02:03", 3723}, {"0:05", 300}, {"00:00:07", 7}, {" 2:03:04 ", 7384}, {"25:00:00", 90000}};
  for (const auto& v : validos)
    EXPECT_EQ(segundosDoTexto(QString::fromLatin1(v.texto)), v.segundos) << v.texto;
  // Refused: empty, letters, a single field, minutes or seconds of 60, four fields and a sign.
  for (const char* invalido : {"", "abc", "12", "1:60", "1:02:60", "1:2:3:4", "-1:00", "1:xx"})
    EXPECT_THROW(segundosDoTexto(QString::fromLatin1(invalido)), Error) << invalido;

  trecho(QStringLiteral("Abertura"), 2, 5);
  abre();
  escolhe(QStringLiteral("Abertura"));
  EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:02"));
  EXPECT_EQ(janela->edtFim->text(), QStringLiteral("00:00:05"));
  janela->edtInicio->setFocus();
  janela->edtInicio->selectAll();
  // Text typed in a looser form is shown again zero-padded once Return is pressed.
  QTest::keyClicks(janela->edtInicio, QStringLiteral("0:00:03"));
  QTest::keyClick(janela->edtInicio, Qt::Key_Return);
  EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:03"));
  EXPECT_FALSE(janela->demarcandoSelecao()) << "Return clicks no button of the window";
  janela->edtInicio->selectAll();
  QTest::keyClicks(janela->edtInicio, QStringLiteral("3 min"));
  QTest::keyClick(janela->edtInicio, Qt::Key_Return);
  // The error box takes the focus: leaving the field so is no second refusal of the same text.
  emit janela->edtInicio->editingFinished();
  errosEsperados << QStringLiteral("'3 min' não é um horário válido");
  EXPECT_EQ(dialogs->texts(Kind::Error), errosEsperados) << "one box";
  QTest::keyClick(janela->edtInicio, Qt::Key_Return);
  errosEsperados << QStringLiteral("'3 min' não é um horário válido");
  EXPECT_EQ(dialogs->texts(Kind::Error), errosEsperados) << "Return again tells again";
  // After both refusals the start still holds the 3 s typed before them.
  EXPECT_EQ(janela->tblMarcacoes->value(QStringLiteral("inicio")).toInt(), 3) << "unchanged";
  janela->edtInicio->selectAll();
  // "0:04" read as hours:minutes is 240 s and "0:05" is 300 s, which is why the posted row reads
  // "Abertura 240 300".
  QTest::keyClicks(janela->edtInicio, QStringLiteral("0:04"));
  janela->edtFim->setFocus();
  janela->edtFim->selectAll();
  QTest::keyClicks(janela->edtFim, QStringLiteral("0:05"));
  janela->navMarcacoes->button(DBNavigator::Post)->click();
  EXPECT_EQ(trechos(), (QStringList{QStringLiteral("Abertura 240 300")}));
}

// A segment is posted with a start and an end, the end after the start; a refusal keeps what
// was typed. Without a start or an end (null: not typed nor marked) it is refused too.
TEST_F(MarcacoesTest, ASegmentWithoutTimesOrThatEndsBeforeItStartsIsRefusedWhenPosted) {
  // Each case below is typed into a fresh insert, posted, checked and cancelled, so cases do not
  // affect each other.
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  const struct {
    const char* inicio;
    const char* fim;
    const char* erro;
  } casos[] = {
      {"00:00:09", "00:00:03",
       "O fim do trecho (00:00:03) vem antes do seu início (00:00:09). Corrija o início ou o fim "
       "e salve novamente."},
      {"00:00:05", "00:00:05",
       "O trecho começa e termina em 00:00:05, sem nada entre o início e o fim. Corrija o início "
       "ou o fim e salve novamente."},
      {nullptr, "00:00:05",
       "O trecho não tem início. Marque-o com o botão \"^\" ou digite-o e salve novamente."},
      {"00:00:02", nullptr,
       "O trecho não tem fim. Marque-o com o botão \"^\" ou digite-o e salve novamente."},
      {nullptr, nullptr,
       "O trecho não tem início nem fim. Marque-o com o botão \"^\" ou digite-o e salve "
       "novamente."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.inicio ? c.inicio : "sem início");
    janela->navMarcacoes->button(DBNavigator::Insert)->click();
    QTest::keyClicks(janela->edtDescricao, QStringLiteral("Fala"));
    // A null time is left untyped, so that field keeps whatever the insert gave it.
    for (auto [campo, texto] : {std::pair{janela->edtInicio, c.inicio}, {janela->edtFim, c.fim}}) {
      if (!texto)
        continue;
      campo->setFocus();
      campo->selectAll();
      QTest::keyClicks(campo, QString::fromLatin1(texto));
    }
    // A new segment's end is the recording's length; only a program could clear it.
    if (!c.fim)
      janela->tblMarcacoes->setValue(QStringLiteral("fim"), QVariant());
    // The post is refused, and its message is appended to the expected list, so each case adds
    // exactly one error box.
    QTest::mouseClick(janela->navMarcacoes->button(DBNavigator::Post), Qt::LeftButton);
    errosEsperados << QString::fromUtf8(c.erro);
    EXPECT_EQ(dialogs->texts(Kind::Error), errosEsperados);
    EXPECT_EQ(janela->tblMarcacoes->state(), DatasetState::Insert) << "the typing stays";
    EXPECT_EQ(janela->edtDescricao->text(), QStringLiteral("Fala"));
    EXPECT_EQ(janela->edtInicio->text(), QString::fromLatin1(c.inicio ? c.inicio : ""));
    EXPECT_EQ(janela->edtFim->text(), QString::fromLatin1(c.fim ? c.fim : ""));
    EXPECT_EQ(trechos(), QStringList{QStringLiteral("Completo 0 10")});
    // Cancelling drops the refused insert before the next case.
    janela->navMarcacoes->button(DBNavigator::Cancel)->click();
  }
  // No refused case left a row without a start or an end.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from trecho where inicio is null or fim is "
                                  "null"))
                .toInt(),
            0);
}

// The time boxes show hours, minutes and seconds from the moment the window opens, for every
// operator, as the grid does, and so after a click on another segment.
TEST_F(MarcacoesTest, TheTimeBoxesShowTheTimeFormFromTheStart) {
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 2, 5);
  for (const bool admin : {true, false}) {
    SCOPED_TRACE(admin ? "administrador" : "operador");
    // The times are checked straight after opening, before any row change, for both operator
    // kinds.
    abre(admin);
    EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(janela->edtFim->text(), QStringLiteral("00:00:10"));
    QTableView* grade = janela->grdMarcacoes;
    const QAbstractItemModel* modelo = grade->model();
    EXPECT_EQ(modelo->data(modelo->index(1, 1)).toString(), QStringLiteral("00:00:02"));
    EXPECT_EQ(modelo->data(modelo->index(1, 2)).toString(), QStringLiteral("00:00:05"));

    // A click in the centre of a row's first cell selects that row, as an operator would.
    QTest::mouseClick(grade->viewport(), Qt::LeftButton, {},
                      grade->visualRect(modelo->index(1, 0)).center());
    ASSERT_EQ(janela->edtDescricao->text(), QStringLiteral("Abertura"));
    EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:02"));
    EXPECT_EQ(janela->edtFim->text(), QStringLiteral("00:00:05"));
    // Clicking into the start box must not turn the shown time into another form.
    QTest::mouseClick(janela->edtInicio, Qt::LeftButton);
    EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:02"));
    QTest::mouseClick(grade->viewport(), Qt::LeftButton, {},
                      grade->visualRect(modelo->index(0, 0)).center());
    EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(janela->edtFim->text(), QStringLiteral("00:00:10"));
    // A screenshot is saved only for the administrator and only when the environment names a
    // folder.
    if (admin && qEnvironmentVariableIsSet("TAVEX_GRAB_DIR"))
      janela->grab().save(qEnvironmentVariable("TAVEX_GRAB_DIR") +
                          QStringLiteral("/marcacoes.png"));
    janela.reset();
  }
}

TEST_F(MarcacoesTest, ClosingWithAPendingSegmentAsksWhetherToSaveIt) {
  using R = Dialogs::Resposta;
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  janela->navMarcacoes->button(DBNavigator::Insert)->click();
  QTest::keyClicks(janela->edtDescricao, QStringLiteral("Abertura"));
  janela->btnDemarcarInicio->click();
  // Cancel keeps the window open and the insert pending.
  dialogs->answer(R::Cancelar);
  janela->close();
  EXPECT_TRUE(janela->isVisible());
  EXPECT_EQ(janela->tblMarcacoes->state(), DatasetState::Insert);
  dialogs->answer(R::Sim);
  // Escape closes the window; the queued "Sim" saves the pending insert on the way out.
  QTest::keyClick(janela->edtDescricao, Qt::Key_Escape);
  EXPECT_FALSE(janela->isVisible());
  auto descricoes = [&] {
    QSqlQuery q = query(QStringLiteral("select descricao from trecho order by id"));
    QStringList lista;
    while (q.next())
      lista << q.value(0).toString();
    return lista;
  };
  EXPECT_EQ(descricoes(), (QStringList{QStringLiteral("Completo"), QStringLiteral("Abertura")}));
  // One question for each closing attempt, the cancelled one and the saved one.
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList(2, QStringLiteral("Deseja salvar as alterações?")));

  abre();
  escolhe(QStringLiteral("Abertura"));
  janela->edtDescricao->setFocus();
  QTest::keyClicks(janela->edtDescricao, QStringLiteral(" do dia"));
  // "Nao" closes without saving, so the added text is lost and the descriptions stay as before.
  dialogs->answer(R::Nao);
  janela->close();
  EXPECT_FALSE(janela->isVisible());
  EXPECT_EQ(descricoes(), (QStringList{QStringLiteral("Completo"), QStringLiteral("Abertura")}));
}

TEST_F(MarcacoesTest, DraggingASelectionSetsTheSegmentAndPlaysIt) {
  // The bar's reading of a pixel, as the table expects it: x × 1000 / width rounded down, held
  // between 0 and 1000, and 0 for a zero width. For example 499 of 500 gives 998, and -5 and 700
  // are clamped.
  const struct {
    int x, largura, unidades;
  } pontos[] = {{-5, 500, 0},     {0, 500, 0},      {250, 500, 500}, {499, 500, 998},
                {500, 500, 1000}, {700, 500, 1000}, {10, 0, 0}};
  for (const auto& p : pontos)
    EXPECT_EQ(unidadesTrilha(p.x, p.largura), p.unidades) << p.x << " of " << p.largura;

  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 1, 3);
  abre();
  escolhe(QStringLiteral("Abertura"));
  // 1000 units span the 10-second recording, 100 per second, so a segment from 1 to 3 s covers 100
  // to 300.
  EXPECT_EQ(janela->trkProgresso->SelStart(), 100);
  EXPECT_EQ(janela->trkProgresso->SelEnd(), 300);
  TTrackBarSelecao* barra = janela->trkProgresso;
  // Selection mode stops the player, hides the thumb and disables the grid, navigator and play
  // buttons until the drag ends.
  janela->btnDemarcarSelecaoClick();
  ASSERT_TRUE(janela->demarcandoSelecao());
  EXPECT_EQ(janela->audioOut->Status(), audio::tosIdle) << "stopped";
  EXPECT_FALSE(barra->thumbVisible());
  for (QWidget* w :
       {static_cast<QWidget*>(janela->grdMarcacoes), static_cast<QWidget*>(janela->navMarcacoes),
        static_cast<QWidget*>(janela->btnTocar), static_cast<QWidget*>(janela->btnParar)})
    EXPECT_FALSE(w->isEnabled());

  const int meio = barra->height() / 2;
  // The press at 600 units anchors the selection; the tag marks a drag in progress.
  QTest::mousePress(barra, Qt::LeftButton, {}, QPoint(xDe(600), meio));
  EXPECT_EQ(barra->tag, 1);
  janela->trkProgressoMouseMove(xDe(500));
  janela->trkProgressoMouseMove(xDe(400));
  // Dragging left of the anchor still gives start below end: 400 to 600.
  EXPECT_EQ(barra->SelStart(), 400);
  EXPECT_EQ(barra->SelEnd(), 600);
  QTest::mouseRelease(barra, Qt::LeftButton, {}, QPoint(xDe(400), meio));

  EXPECT_EQ(barra->tag, 0);
  EXPECT_FALSE(janela->demarcandoSelecao());
  EXPECT_TRUE(barra->thumbVisible());
  for (QWidget* w :
       {static_cast<QWidget*>(janela->grdMarcacoes), static_cast<QWidget*>(janela->navMarcacoes),
        static_cast<QWidget*>(janela->btnTocar), static_cast<QWidget*>(janela->btnParar)})
    EXPECT_TRUE(w->isEnabled());
  EXPECT_EQ(trechos(),
            (QStringList{QStringLiteral("Completo 0 10"), QStringLiteral("Abertura 4 6")}));
  EXPECT_TRUE(tocaDe(4)) << "plays the new segment";
}

TEST_F(MarcacoesTest, WithoutALengthTheBarStandsAndADragChangesNoTimes) {
  // Not reachable through the recording folder: no length, though the listening folder plays.
  QFile::remove(som + QStringLiteral("gravacao.mp3"));
  trecho(QStringLiteral("Abertura"), 1, 3);
  abre();
  // With the recording-folder copy gone, the window gets no length; this assertion guards the
  // premise of the rest.
  ASSERT_EQ(janela->TotalTime, 0);
  escolhe(QStringLiteral("Abertura"));
  EXPECT_EQ(janela->trkProgresso->SelEnd(), 0);
  // Playback from the listening copy starts and is paused at its first tick, after which the timer
  // is no longer running.
  EXPECT_TRUE(waitFor([&] { return janela->audioOut->Status() == audio::tosPaused; }, 2000))
      << "paused at the first tick";
  EXPECT_FALSE(janela->tmrSom->isActive());
  // A whole drag by the handlers, which must leave selection mode without changing the stored
  // times or the bar.
  janela->btnDemarcarSelecaoClick();
  janela->trkProgressoMouseDown(xDe(600));
  janela->trkProgressoMouseMove(xDe(400));
  janela->trkProgressoMouseUp(xDe(400));
  EXPECT_FALSE(janela->demarcandoSelecao());
  EXPECT_EQ(trechos(), QStringList{QStringLiteral("Abertura 1 3")});
  EXPECT_EQ(janela->trkProgresso->value(), 0);
}

TEST_F(MarcacoesTest, MarkingTakesTheTimeShownAndPostsTheSegment) {
  trecho(QStringLiteral("Completo"), 0, 10);
  // The segment spans the whole recording, so playback runs long enough for both marks to fall
  // inside it.
  trecho(QStringLiteral("Abertura"), 0, 10);
  abre();
  escolhe(QStringLiteral("Abertura"));
  // The label moves once a second by whole seconds; a late tick may skip one.
  auto mostrado = [&] { return segundosDoTexto(janela->lblTempo->text()); };
  // Waiting for at least 2 s shown keeps the start off zero, so a start wrongly taken as 0 would
  // fail.
  ASSERT_TRUE(waitFor([&] { return mostrado() >= 2; }, 5000));
  const int inicio = mostrado();
  janela->btnDemarcarInicio->click();
  // At least two shown seconds after the start, so the end lies after it.
  ASSERT_TRUE(waitFor([&] { return mostrado() >= inicio + 2; }, 5000));
  const int fim = mostrado();
  janela->btnDemarcarFim->click();
  // Marking an existing segment's end posts the row at once.
  EXPECT_EQ(janela->tblMarcacoes->state(), DatasetState::Browse);
  EXPECT_EQ(trechos(), (QStringList{QStringLiteral("Completo 0 10"),
                                    QStringLiteral("Abertura %1 %2").arg(inicio).arg(fim)}));
  // The bar follows the new times at 100 units per second.
  EXPECT_EQ(janela->trkProgresso->SelStart(), inicio * 100);
  EXPECT_EQ(janela->trkProgresso->SelEnd(), fim * 100);
}

// "^" takes where the player stands while nothing plays as well: stopped at the start, 0; paused,
// where it paused. A new segment takes it too and waits for its description to be posted.
TEST_F(MarcacoesTest, MarkingANewSegmentTakesThePositionWhileNothingPlays) {
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  // Stopped at the start, so the position is 0 and the start mark below takes 00:00:00.
  janela->btnParar->click();
  ASSERT_EQ(janela->audioOut->Status(), audio::tosIdle);
  Dataset& t = *janela->tblMarcacoes;
  janela->navMarcacoes->button(DBNavigator::Insert)->click();
  // A new row starts with no start time.
  EXPECT_TRUE(t.value(QStringLiteral("inicio")).isNull());
  janela->btnDemarcarInicio->click();
  EXPECT_EQ(t.state(), DatasetState::Insert) << "not posted without its description";
  EXPECT_EQ(janela->edtInicio->text(), QStringLiteral("00:00:00"));
  // The new row belongs to the window's record.
  EXPECT_EQ(t.value(QStringLiteral("ata_id")).toInt(), ataId);

  janela->btnTocar->click();
  auto mostrado = [&] { return segundosDoTexto(janela->lblTempo->text()); };
  ASSERT_TRUE(waitFor([&] { return mostrado() >= 3; }, 6000));
  janela->btnPausar->click();
  ASSERT_EQ(janela->audioOut->Status(), audio::tosPaused);
  const int pausa = mostrado();
  janela->btnDemarcarFim->click();
  // The end takes the paused position, the same whole seconds the label showed.
  EXPECT_EQ(janela->edtFim->text(), formatSecsToHMS(pausa));
  EXPECT_EQ(janela->trkProgresso->SelEnd(), pausa * 100) << "the bar shows the new segment";
  QTest::keyClicks(janela->edtDescricao, QStringLiteral("Fala"));
  janela->navMarcacoes->button(DBNavigator::Post)->click();
  EXPECT_EQ(trechos(),
            (QStringList{QStringLiteral("Completo 0 10"), QStringLiteral("Fala 0 %1").arg(pausa)}));

  // On a posted segment, paused, the start moves to where it paused and is posted at once.
  janela->btnParar->click();
  // Stop, then play from the beginning, so the second pause lands before the first segment's end.
  janela->btnTocar->click();
  ASSERT_TRUE(waitFor([&] { return mostrado() >= 1; }, 5000));
  janela->btnPausar->click();
  const int segunda = mostrado();
  // Guards that the new start stays before the end, so the posted row is valid.
  ASSERT_LT(segunda, pausa);
  janela->btnDemarcarInicio->click();
  EXPECT_EQ(t.state(), DatasetState::Browse);
  EXPECT_EQ(trechos(), (QStringList{QStringLiteral("Completo 0 10"),
                                    QStringLiteral("Fala %1 %2").arg(segunda).arg(pausa)}));
}

// The output itself stops at the segment's end, at any speed: nothing past it is heard.
TEST_F(MarcacoesTest, ASegmentPlaysFromItsStartAndPausesAtItsEnd) {
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 3, 5);
  abre();
  // Each speed starts from a stop, and choosing the segment then plays it from its start.
  for (const double v : {1.0, 2.0}) {
    SCOPED_TRACE(v);
    janela->setVelocidade(v);
    janela->btnPararClick();
    QElapsedTimer relogio;
    relogio.start();
    escolhe(QStringLiteral("Abertura"));
    EXPECT_TRUE(tocaDe(3));
    ASSERT_TRUE(waitFor([&] { return janela->audioOut->Status() == audio::tosPaused; }, 30000));
    // Two seconds of the recording: about one of the clock at 2.0x.
    EXPECT_LT(relogio.elapsed(), 2000 / v + 1000);
    EXPECT_GT(relogio.elapsed(), 2000 / v - 400);
    // Paused at 5 s, within 50 ms.
    EXPECT_NEAR(segundosTocados(), 5.0, 0.05);
    // The position is watched 300 ms longer so drift after the pause would show.
    waitFor([] { return false; }, 300);
    EXPECT_NEAR(segundosTocados(), 5.0, 0.05) << "it stays there";
    EXPECT_FALSE(janela->tmrSom->isActive());
    EXPECT_EQ(janela->lblTempo->text(), QStringLiteral("00:00:05"));
    // The label and bar read 5 s, 500 of 1000 units.
    EXPECT_EQ(janela->trkProgresso->value(), 500);
  }

  janela->btnTocar->click();
  // Play after the automatic pause goes on past the segment's end rather than stopping there
  // again.
  EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying) << "play resumes past the end";
  EXPECT_TRUE(waitFor([&] { return segundosTocados() > 5.3; }, 3000));
  janela->btnPausar->click();
  EXPECT_EQ(janela->audioOut->Status(), audio::tosPaused);
  janela->btnParar->click();
  EXPECT_EQ(janela->audioOut->Status(), audio::tosIdle);
  // Stop brings the position back to the segment's start: 3 s and 300 units.
  EXPECT_EQ(janela->lblTempo->text(), QStringLiteral("00:00:03"));
  EXPECT_EQ(janela->trkProgresso->value(), 300);
  janela->btnAvancarClick();
  EXPECT_EQ(janela->audioOut->Status(), audio::tosIdle) << "forward only while playing";
}

// At every speed, a pause holds the position, and a resume goes on from it, or from the set
// seconds earlier: within 50 ms of the expected second. Playback runs at the speed chosen.
TEST_F(MarcacoesTest, PauseAndResumeKeepThePositionAtEverySpeed) {
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  PreferenciasTranscricao p;
  // Speeds from 0.5 to 2.0 in tenths, sixteen in all, each with the step back off first.
  for (int decimos = 5; decimos <= 20; ++decimos) {
    const double v = decimos / 10.0;
    SCOPED_TRACE(v);
    p.recuoSegundos = 0;
    janela->aplicaPreferencias(p);
    janela->setVelocidade(v);
    EXPECT_DOUBLE_EQ(janela->velocidade(), v);
    // Playback from 4 s; the wait for 4.2 s makes sure it is moving before the rate is measured.
    janela->play(4);
    ASSERT_TRUE(waitFor([&] { return segundosTocados() >= 4.2; }, 3000));
    // The rate: the position moves v seconds per second of the clock.
    const double antes = segundosTocados();
    QElapsedTimer medida;
    medida.start();
    waitFor([] { return false; }, 700);
    // Seconds of recording advanced per second of clock over about 700 ms. The tolerance is 12% of
    // v, so at 1.5 anything from 1.32 to 1.68 passes.
    const double taxa = (segundosTocados() - antes) / (medida.nsecsElapsed() / 1e9);
    EXPECT_NEAR(taxa, v, 0.12 * v);

    janela->btnPausarClick();
    ASSERT_EQ(janela->audioOut->Status(), audio::tosPaused);
    // A short wait lets the pause settle before the position is read.
    waitFor([] { return false; }, 150);
    const double pausa = segundosTocados();
    waitFor([] { return false; }, 250);
    EXPECT_NEAR(segundosTocados(), pausa, 0.005) << "a pause holds the position";

    // The same button resumes, from the paused position while the step back is off.
    janela->btnPausarClick();
    EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying);
    EXPECT_NEAR(segundosTocados(), pausa, 0.05) << "no step back when it is off";

    // With the step back on, the resume starts two seconds earlier, in the recording's time.
    p.recuoSegundos = 2;
    janela->aplicaPreferencias(p);
    // Pausing again, then resuming with Tocar, so the 2-second step back applies to this resume.
    janela->btnPausarClick();
    waitFor([] { return false; }, 150);
    const double segunda = segundosTocados();
    janela->btnTocarClick();
    // The wait ends once the position has jumped more than 1 s back, then the jump is checked to
    // be 2 s of recording.
    ASSERT_TRUE(waitFor([&] { return segundosTocados() < segunda - 1; }, 2000));
    EXPECT_NEAR(segundosTocados(), segunda - 2, 0.05);
  }
}

TEST_F(MarcacoesTest, TheStepBackStopsAtTheRecordingsStart) {
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  PreferenciasTranscricao p;
  p.recuoSegundos = 5;
  janela->aplicaPreferencias(p);
  janela->play(0);
  ASSERT_TRUE(waitFor([&] { return segundosTocados() >= 1.0; }, 3000));
  janela->btnPausarClick();
  // Paused before 4 s, so a 5-second step back would go below zero.
  ASSERT_LT(segundosTocados(), 4.0);
  janela->btnTocarClick();
  // The step back stops at 0 and playback goes on from there.
  ASSERT_TRUE(waitFor([&] { return segundosTocados() < 0.5; }, 2000));
  EXPECT_NEAR(segundosTocados(), 0.0, 0.05);
  EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying);
}

TEST_F(MarcacoesTest, KeysChangeTheSpeedWithinItsRangeAndMoveFiveSeconds) {
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  // The speed label uses a comma decimal separator and the × sign.
  EXPECT_EQ(janela->lblVelocidade->text(), QStringLiteral("1,0×"));
  using A = AcaoTranscricao;
  // Each step is a tenth: three steps from 1.0 give 1.3, and the slider holds tenths, 13.
  for (int i = 0; i < 3; ++i)
    janela->executa(A::MaisRapido);
  EXPECT_DOUBLE_EQ(janela->velocidade(), 1.3);
  EXPECT_EQ(janela->trkVelocidade->value(), 13);
  // Twenty steps down stop at the 0.5 floor.
  for (int i = 0; i < 20; ++i)
    janela->executa(A::MaisDevagar);
  EXPECT_DOUBLE_EQ(janela->velocidade(), 0.5);
  EXPECT_EQ(janela->lblVelocidade->text(), QStringLiteral("0,5×"));
  janela->trkVelocidade->setValue(20);
  EXPECT_DOUBLE_EQ(janela->audioOut->Velocidade(), 2.0) << "the slider sets it too";
  // A step above 2.0 is ignored.
  janela->executa(A::MaisRapido);
  EXPECT_DOUBLE_EQ(janela->velocidade(), 2.0);

  janela->setVelocidade(1.0);
  janela->play(2);
  ASSERT_TRUE(waitFor([&] { return segundosTocados() >= 2.1; }, 3000));
  janela->executa(A::TocarPausar);
  ASSERT_EQ(janela->audioOut->Status(), audio::tosPaused);
  // Playback from 2 s, paused just after 2.1 s: the base for the moves below.
  const double parado = segundosTocados();
  // Moves while paused too: back, then resume from there.
  janela->executa(A::Avancar);
  janela->executa(A::TocarPausar);
  EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying);
  // The step back (2 s by default) comes on top of the move.
  ASSERT_TRUE(waitFor([&] { return segundosTocados() >= parado + 2.5; }, 3000));
  EXPECT_LT(segundosTocados(), parado + 3.5);
  janela->executa(A::Voltar);
  EXPECT_TRUE(waitFor([&] { return segundosTocados() < parado; }, 2000));
}

// A USB pedal: its reports drive the player. A FIFO stands in for /dev/hidrawN, fed the bytes
// the three-pedal device sends.
TEST_F(MarcacoesTest, ThePedalPlaysWhileTheMiddleIsHeld) {
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  janela->btnPararClick();
  const QString fifo = folder.file(QStringLiteral("hidraw7"));
  // A FIFO at a path in the test folder, readable and writable only by the owner.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  PreferenciasTranscricao p;
  p.recuoSegundos = 0;
  p.pedal = fifo;
  // The pedal path goes to the window through its preferences, with the step back off so pedal
  // moves are exact.
  janela->aplicaPreferencias(p);
  // Opening a FIFO for writing waits until a reader has it open, so this returns once something
  // reads the pedal path.
  const int pedal = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
  ASSERT_GE(pedal, 0);
  // One report per read, as hidraw gives them (a FIFO would join reports written at once).
  auto pisa = [&](const char* relatorio) {
    ASSERT_EQ(::write(pedal, relatorio, 2), 2);
    // Every report is two bytes, followed by 40 ms so the window reads it on its own.
    waitFor([] { return false; }, 40);
  };
  pisa("\x02\x00");
  EXPECT_TRUE(waitFor([&] { return janela->audioOut->Status() == audio::tosPlaying; }, 2000));
  ASSERT_TRUE(waitFor([&] { return segundosTocados() >= 0.5; }, 3000));
  pisa("\x06\x00");  // right pressed, middle still held: 5 s on
  EXPECT_TRUE(waitFor([&] { return segundosTocados() >= 5.4; }, 2000));
  pisa("\x02\x00");
  pisa("\x00\x00");
  EXPECT_TRUE(waitFor([&] { return janela->audioOut->Status() == audio::tosPaused; }, 2000));
  const double parado = segundosTocados();
  pisa("\x01\x00");  // left: 5 s back
  pisa("\x00\x00");
  pisa("\x02\x00");
  // Moved back by more than 4 s and playing again.
  EXPECT_TRUE(waitFor([&] { return segundosTocados() < parado - 4; }, 2000));
  EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying);
  ::close(pedal);
  EXPECT_TRUE(waitFor(
      [&] {
        return janela->lblAtalhos->text().contains(
            QStringLiteral("Pedal: o pedal foi desconectado."));
      },
      2000));
}

// A recording made here knows the time of day it started: the label and the waveform under the
// mouse show it beside the elapsed time; across midnight the clock wraps. An imported recording
// shows elapsed time only.
TEST_F(MarcacoesTest, TheClockOfTheRecordingIsShownBesideTheElapsedTime) {
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 3, 6);
  // The recording started at 23:59:57, three seconds before midnight, and was not imported.
  query(QStringLiteral("update ata set hora_inicio = '23:59:57', importado = 0, hora_retomadas = "
                       "'' where ATA_ID = %1")
            .arg(ataId));
  abre();
  ASSERT_TRUE(janela->relogio().valido());
  escolhe(QStringLiteral("Abertura"));
  janela->btnPararClick();
  // The label shows the time of day first, then the elapsed time in brackets: 23:59:57 + 3 s wraps
  // to 00:00:00.
  EXPECT_EQ(janela->lblTempo->text(), QStringLiteral("00:00:00 (00:00:03)"));
  janela->play(3);
  ASSERT_TRUE(waitFor(
      [&] { return janela->lblTempo->text().endsWith(QLatin1String("(00:00:04)")); }, 4000));
  // One second later: 00:00:01 by the clock, 4 s elapsed.
  EXPECT_EQ(janela->lblTempo->text(), QStringLiteral("00:00:01 (00:00:04)"));
  janela->btnPausarClick();

  TFormaOnda& onda = *janela->ondaProgresso;
  // 0.2 of the width is 2 s into 10 s; the half pixel keeps x inside that pixel. The clock reads
  // 23:59:59.
  QMouseEvent sobre(QEvent::MouseMove, QPointF(onda.width() * 0.2 + 0.5, 10),
                    onda.mapToGlobal(QPointF(onda.width() * 0.2 + 0.5, 10)), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&onda, &sobre);
  EXPECT_EQ(onda.textoSobCursor(), QStringLiteral("23:59:59 (00:00:02)"));
  // Leaving the waveform clears its text.
  QEvent saida(QEvent::Leave);
  QCoreApplication::sendEvent(&onda, &saida);
  EXPECT_TRUE(onda.textoSobCursor().isEmpty());
  janela.reset();

  // The same record marked as imported: no valid clock, and the label shows elapsed time only.
  query(QStringLiteral("update ata set importado = 1 where ATA_ID = %1").arg(ataId));
  abre();
  EXPECT_FALSE(janela->relogio().valido());
  escolhe(QStringLiteral("Abertura"));
  janela->btnPararClick();
  EXPECT_EQ(janela->lblTempo->text(), QStringLiteral("00:00:03"));
}

TEST_F(MarcacoesTest, AClickOnTheBarPlaysFromWithinTheSegment) {
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 3, 6);
  abre();
  escolhe(QStringLiteral("Abertura"));
  const struct {
    int clique;
    int segundos;
    // From 6, paused at the end, back to 3: the new start is not taken for the old position.
  } casos[] = {{900, 6}, {100, 3}, {400, 4}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.clique);
    // Whether playback ran before the press, since a press pauses only running playback.
    const bool tocava = janela->audioOut->Status() == audio::tosPlaying;
    janela->trkProgressoMouseDown(xDe(c.clique));
    if (tocava) {
      EXPECT_EQ(janela->audioOut->Status(), audio::tosPaused) << "the press pauses";
    }
    janela->trkProgressoMouseUp(xDe(c.clique));
    // Playback resumes on release from the case's second.
    EXPECT_TRUE(tocaDe(c.segundos));
  }
}

TEST_F(MarcacoesTest, VolumeBarSetsTheOutputLevel) {
  abre();
  // The bar opens at 50, giving an output level of -2000.
  EXPECT_EQ(janela->trkVolume->value(), 50);
  EXPECT_EQ(janela->audioOut->Volume(), -2000);
  const struct {
    int posicao, centesimos;
    const char* dica;
  } casos[] = {{0, -10000, "Volume 0%"},
               {1, -3960, "Volume 1%"},
               {75, -1000, "Volume 75%"},
               {100, 0, "Volume 100%"}};
  // Each bar position gives the output level and the tooltip in the table; 0 gives -10000 and 100
  // gives 0.
  for (const auto& c : casos) {
    janela->trkVolume->setValue(c.posicao);
    EXPECT_EQ(janela->audioOut->Volume(), c.centesimos) << c.posicao;
    EXPECT_EQ(janela->trkVolume->toolTip(), QString::fromLatin1(c.dica));
  }
}

TEST_F(MarcacoesTest, ExportOffersTheNamedFileOfTheChosenFormat) {
  const struct {
    const char* padrao;
    const char* extensao;
    const char* numero;
    const char* nome;
  } nomes[] = {
      {"Sessão Nº [...].extensão", "mp3", "012-2015", "Sessão Nº 012-2015.mp3"},
      {"[...]-[...].EXTENSÃO.extensão", "wav", "7", "7-[...].wav.extensão"},
      {"ata [..].Extensão", "wma", "7", "ata [..].wma"},
      {"sem marcas", "mp3", "7", "sem marcas"},
      {"", "mp3", "7", ""},
  };
  // As the table expects: the first "[...]" becomes the number, and the first "extensão" in any
  // case becomes the extension. Later marks stay as written, so "[...]-[...].EXTENSÃO.extensão"
  // gives "7-[...].wav.extensão". A pattern with no marks, or an empty one, is returned unchanged.
  for (const auto& n : nomes)
    EXPECT_EQ(nomeExportacao(QString::fromUtf8(n.padrao), QString::fromLatin1(n.extensao),
                             QString::fromLatin1(n.numero)),
              QString::fromUtf8(n.nome))
        << n.padrao;

  abre();
  const struct {
    // A member pointer per radio button, so one loop can click each format's button.
    QRadioButton* TfrmMarcacoes::*botao;
    const char* filtro;
    const char* extensao;
  } formatos[] = {{&TfrmMarcacoes::rdoMp3, "Arquivos MP3|*.mp3", "mp3"},
                  {&TfrmMarcacoes::rdoWma, "Arquivos WMA|*.wma", "wma"},
                  {&TfrmMarcacoes::rdoWav, "Arquivos WAV|*.wav", "wav"}};
  EXPECT_TRUE(janela->rdoMp3->isChecked());
  for (const auto& f : formatos) {
    (janela.get()->*f.botao)->click();
    // The next file request answers with an empty name, as a cancelled dialog would, so nothing is
    // exported.
    dialogs->file(QString());  // cancelled
    janela->btnExportar->click();
    ASSERT_FALSE(dialogs->fileRequests().empty());
    const FileRequest& pedido = dialogs->fileRequests().back();
    EXPECT_EQ(pedido.caption, QStringLiteral("Selecione o arquivo a ser exportado"));
    EXPECT_EQ(pedido.folder, exportar);
    EXPECT_EQ(pedido.filter, QString::fromLatin1(f.filtro));
    EXPECT_EQ(pedido.defaultExtension, QString::fromLatin1(f.extensao));
    // The default name uses the session number with its slash turned into a dash, as "012-2015"
    // shows.
    EXPECT_EQ(pedido.fileName,
              QStringLiteral("Sessão Nº 012-2015.") + QString::fromLatin1(f.extensao));
  }
  // Cancelling every request wrote nothing and showed no box.
  EXPECT_TRUE(QDir(exportar).isEmpty());
  EXPECT_TRUE(dialogs->shown().empty());
  janela.reset();

  // An empty and a null name pattern both give an empty default name.
  for (const char* vazio : {"''", "NULL"}) {
    query(QStringLiteral("update proprietario set expo_nome = %1").arg(QString::fromLatin1(vazio)));
    abre();
    dialogs->file(QString());
    janela->btnExportarClick();
    EXPECT_TRUE(dialogs->fileRequests().back().fileName.isEmpty()) << vazio;
    janela.reset();
  }
}

TEST_F(MarcacoesTest, EncodersTakeTheExportSettings) {
  const struct {
    int mp3, wma, bloco;
    audio::TMP3BitRate mp3Esperado;
    int wmaEsperado, blocoEsperado;
  } casos[] = {{2, 2, 512, audio::mbr48, 48, 512},
               {8, 11, 1024, audio::mbr128, 192, 1024},
               {14, 0, 6, audio::mbr320, 32, 512},
               // Outside the list: the encoders keep their own rates.
               {15, -1, 0, audio::mbr128, 16, 512}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mp3);
    query(QStringLiteral("update proprietario set expo_mp3_bitrate = %1, expo_wma_bitrate = %2, "
                         "expo_wav_blocksize = %3")
              .arg(c.mp3)
              .arg(c.wma)
              .arg(c.bloco));
    abre();
    EXPECT_EQ(janela->mp3out->BitRate(), c.mp3Esperado);
    EXPECT_EQ(janela->wmaout->DesiredBitrate(), c.wmaEsperado);
    EXPECT_EQ(janela->wavout->BlockSize(), c.blocoEsperado);
    // The name pattern read from the same owner row on every pass.
    EXPECT_EQ(janela->exportacaoNome(), QStringLiteral("Sessão Nº [...].extensão"));
    janela.reset();
  }
}

TEST_F(MarcacoesTest, ExportHoldsExactlyTheFramesOfTheSegment) {
  // Not a whole number of seconds: the segment's seconds still fall on the same frames.
  escreveVarredura(som + QStringLiteral("gravacao.wav"), 10.6);
  QFile::copy(som + QStringLiteral("gravacao.wav"), ouvir + QStringLiteral("gravacao.wav"));
  enum class Comparacao { Exata, Codificada, Wma };
  const struct {
    const char* fonte;
    QRadioButton* TfrmMarcacoes::*botao;
    const char* extensao;
    Comparacao comparacao;
  } casos[] = {
      {"gravacao.mp3", &TfrmMarcacoes::rdoWav, "wav", Comparacao::Exata},
      {"gravacao.mp3", &TfrmMarcacoes::rdoMp3, "mp3", Comparacao::Codificada},
      {"gravacao.mp3", &TfrmMarcacoes::rdoWma, "wma", Comparacao::Wma},
      {"gravacao.wav", &TfrmMarcacoes::rdoWav, "wav", Comparacao::Exata},
      {"gravacao.wav", &TfrmMarcacoes::rdoMp3, "mp3", Comparacao::Codificada},
  };
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 2, 5);
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.fonte) + " -> " + c.extensao);
    // Fresh dialogs per case, so the single "Exportação Concluída!" expected below belongs to this
    // case.
    novosDialogos();
    abre(true, QString::fromLatin1(c.fonte));
    escolhe(QStringLiteral("Abertura"));
    (janela.get()->*c.botao)->click();
    // A folder that is not there yet is made.
    const QString destino = exportar + QStringLiteral("nova/") + QString::fromLatin1(c.fonte) +
                            QLatin1Char('.') + QString::fromLatin1(c.extensao);
    dialogs->file(destino);
    janela->btnExportar->click();
    // The export runs in the background: the flag and progress bar are on right after the click,
    // and off when it ends.
    EXPECT_TRUE(janela->FExportando);
    EXPECT_TRUE(janela->barExportar->isVisibleTo(janela.get()));
    ASSERT_TRUE(waitFor([&] { return !janela->FExportando; }, 60000));
    EXPECT_EQ(dialogs->texts(Kind::Inform), QStringList{QStringLiteral("Exportação Concluída!")});
    EXPECT_FALSE(janela->barExportar->isVisibleTo(janela.get()));

    const Decoded fonte = audio::test::decodeAll(ouvir + QString::fromLatin1(c.fonte));
    const Decoded saida = audio::test::decodeAll(destino);
    // The length is whole seconds even for the 10.6-second WAV.
    ASSERT_EQ(janela->audioFileIn->TotalTime(), 10);
    const qint64 primeiro = 2 * kTaxa;
    const qint64 ultimo = 5 * kTaxa;
    // The end frame is included: 220500 − 88200 + 1 = 132301 frames for 2 to 5 s.
    const qint64 quadros = ultimo - primeiro + 1;
    // Every export is mono, so frames and samples count the same.
    ASSERT_EQ(saida.format.channels, 1);
    switch (c.comparacao) {
      case Comparacao::Exata: {
        ASSERT_EQ(saida.frames(), quadros);
        // The source samples of the segment, end frame included, to compare one for one.
        const std::vector<int16_t> trecho(fonte.samples.begin() + primeiro,
                                          fonte.samples.begin() + ultimo + 1);
        EXPECT_TRUE(saida.samples == trecho) << "sample for sample the source's frames";
        break;
      }
      case Comparacao::Codificada:
        ASSERT_EQ(saida.frames(), quadros);
        // Lossy, but in place: a shift of a few samples would sink this ratio.
        EXPECT_GT(relacaoSinalErro(saida, fonte, primeiro), 15.0);
        break;
      case Comparacao::Wma:
        // wmav2 codes whole frames; the header's length (in milliseconds) ends the sound inside
        // the last one, so the segment comes back within a millisecond, in place.
        EXPECT_NEAR(saida.frames(), quadros, kTaxa / 1000);
        EXPECT_GT(relacaoSinalErro(saida, fonte, primeiro), 10.0);
        break;
    }
    janela.reset();
  }
}

// The record keeps whole seconds (3 for a recording of 3.7 s); a segment that ends at the last
// of them, the whole recording or the last mark's, plays and exports to the end of the file.
TEST_F(MarcacoesTest, ASegmentEndingAtTheLastWholeSecondRunsToTheEndOfTheFile) {
  const QString arquivo = QStringLiteral("fracao.mp3");
  // A 3.7-second sweep, written under a new name in both folders and set on the record with a
  // length of 3.
  escreveVarredura(som + arquivo, 3.7);
  QFile::copy(som + arquivo, ouvir + arquivo);
  query(QStringLiteral("update ata set NOMEARQUIVO = 'fracao.mp3', TEMPO = 3 where ATA_ID = %1")
            .arg(ataId));
  trecho(QStringLiteral("Completo"), 0, 3);
  trecho(QStringLiteral("Final"), 2, 3);
  trecho(QStringLiteral("Meio"), 1, 2);
  abre(true, arquivo, 3);
  ASSERT_EQ(janela->TotalTime, 3);
  const Decoded fonte = audio::test::decodeAll(ouvir + arquivo);
  ASSERT_EQ(fonte.frames(), qint64(3.7 * kTaxa));
  // The input reports every decoded frame, not just the whole seconds.
  ASSERT_EQ(janela->audioFileIn->TotalSamples(), fonte.frames());

  // Paused by itself at the end, the timer's ticks notwithstanding (one is forced half a second
  // before it); the whole recording at twice the speed, to be quick.
  const struct {
    const char* trecho;
    double velocidade, inicio, fim;
  } tocados[] = {{"Final", 1.0, 2.0, 3.7}, {"Completo", 2.0, 0.0, 3.7}, {"Meio", 1.0, 1.0, 2.0}};
  for (const auto& t : tocados) {
    SCOPED_TRACE(t.trecho);
    janela->btnPararClick();
    janela->setVelocidade(t.velocidade);
    escolhe(QString::fromLatin1(t.trecho));
    EXPECT_TRUE(tocaDe(t.inicio));
    // Wait until half a second before the end.
    ASSERT_TRUE(waitFor([&] { return segundosTocados() >= t.fim - 0.5; }, 5000));
    // A forced timer tick there must not pause early.
    janela->updateControlesProgressoSom();
    EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying) << "at " << segundosTocados();
    ASSERT_TRUE(waitFor([&] { return janela->audioOut->Status() == audio::tosPaused; }, 10000));
    // The pause lands at the expected end within 10 ms.
    EXPECT_NEAR(segundosTocados(), t.fim, 0.01);
  }
  // Back to normal speed, so it does not carry into the exports.
  janela->setVelocidade(1.0);

  // Read back with the decoder: every frame from the segment's start to the file's end.
  const struct {
    const char* trecho;
    QRadioButton* TfrmMarcacoes::*botao;
    const char* extensao;
    qint64 primeiro;
  } exportados[] = {{"Completo", &TfrmMarcacoes::rdoWav, "wav", 0},
                    {"Final", &TfrmMarcacoes::rdoWav, "wav", 2 * kTaxa},
                    {"Final", &TfrmMarcacoes::rdoMp3, "mp3", 2 * kTaxa}};
  for (const auto& e : exportados) {
    SCOPED_TRACE(std::string(e.trecho) + "." + e.extensao);
    escolhe(QString::fromLatin1(e.trecho));
    (janela.get()->*e.botao)->click();
    const QString destino = exportar + QString::fromLatin1(e.trecho) + QLatin1Char('.') +
                            QString::fromLatin1(e.extensao);
    dialogs->file(destino);
    janela->btnExportar->click();
    ASSERT_TRUE(waitFor([&] { return !janela->FExportando; }, 30000));
    const Decoded saida = audio::test::decodeAll(destino);
    // Every frame from the start to the file's end: Final from 2 s gives 163170 − 88200 frames if
    // the fraction is 163170 frames.
    EXPECT_EQ(saida.frames(), fonte.frames() - e.primeiro);
    if (e.extensao == std::string("wav")) {
      const std::vector<int16_t> esperado(fonte.samples.begin() + e.primeiro, fonte.samples.end());
      EXPECT_TRUE(saida.samples == esperado) << "the source's own frames";
    } else {
      EXPECT_GT(relacaoSinalErro(saida, fonte, e.primeiro), 15.0);
    }
  }
  // One success message for each of the three exports.
  EXPECT_EQ(dialogs->texts(Kind::Inform), QStringList(3, QStringLiteral("Exportação Concluída!")));
}

TEST_F(MarcacoesTest, ExportOntoTheRecordingOrAFolderIsRefusedBeforeEncoding) {
  abre();
  QFile fonte(som + QStringLiteral("gravacao.mp3"));
  ASSERT_TRUE(fonte.open(QIODevice::ReadOnly));
  // The recording's bytes before the attempts, to prove none of them touched it.
  const QByteArray antes = fonte.readAll();
  fonte.close();
  // A folder that bears a file name, to stand in as a destination.
  QDir().mkpath(exportar + QStringLiteral("ocupado.mp3"));
  // The file being played, the record's recording, and a folder under the chosen name.
  for (const QString& destino :
       {ouvir + QStringLiteral("gravacao.mp3"), som + QStringLiteral("gravacao.mp3"),
        som + QStringLiteral("../som/gravacao.mp3"), exportar + QStringLiteral("ocupado.mp3")}) {
    SCOPED_TRACE(destino.toStdString());
    dialogs->file(destino);
    janela->btnExportarClick();
    // Each refusal comes before any encoding starts.
    EXPECT_FALSE(janela->FExportando);
  }
  const QStringList erros = dialogs->texts(Kind::Error);
  ASSERT_EQ(erros.size(), 4);
  // The three paths to the recording are refused as the sound file itself, the folder as a folder.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(erros[i].contains(QStringLiteral("próprio arquivo de som"))) << i;
  EXPECT_TRUE(erros[3].contains(QStringLiteral("é uma pasta")));
  EXPECT_TRUE(dialogs->texts(Kind::Inform).isEmpty());
  // The four refusals become the expected errors for TearDown.
  errosEsperados = erros;
  // Playback works again after the refusals.
  janela->btnTocarClick();
  EXPECT_EQ(janela->audioOut->Status(), audio::tosPlaying) << "playback is free again";
  ASSERT_TRUE(fonte.open(QIODevice::ReadOnly));
  EXPECT_EQ(fonte.readAll(), antes);
  // Nothing besides the recording, hidden files included, was left in the recording folder.
  EXPECT_EQ(QDir(som).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("gravacao.mp3")});
}

TEST_F(MarcacoesTest, AnExportStoppedByClosingLeavesNoFile) {
  abre();
  // WAV, so the export is still running when the window is destroyed just after.
  janela->rdoWav->setChecked(true);
  dialogs->file(exportar + QStringLiteral("parado.wav"));
  janela->btnExportarClick();
  ASSERT_TRUE(janela->FExportando);
  // Destroying the window mid-export must stop it and remove everything it started, hidden files
  // too.
  janela.reset();
  EXPECT_TRUE(
      QDir(exportar).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A disk that fills up half-way through the encode: the earlier file of that name stays as it
// was and nothing partial is left beside it.
TEST_F(MarcacoesTest, AnExportThatFailsWhileEncodingKeepsTheEarlierFileAndLeavesNoPart) {
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  const QString destino = exportar + QStringLiteral("cheio.wav");
  {
    QFile anterior(destino);
    ASSERT_TRUE(anterior.open(QIODevice::WriteOnly));
    // An earlier file under the chosen name, with known contents to compare afterwards.
    anterior.write("anterior");
  }
  janela->rdoWav->setChecked(true);
  dialogs->file(destino);
  // Writes past 256 KB fail as on a full disk (EFBIG, its signal ignored); ten seconds of WAV
  // need more.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit antes{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
  rlimit limite = antes;
  limite.rlim_cur = 256 * 1024;
  // A 256 KiB limit, below ten seconds of mono 16-bit WAV at 44100 Hz (about 882000 bytes).
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
  janela->btnExportarClick();
  const bool terminou = waitFor([&] { return !janela->FExportando; }, 60000);
  // The limit and the signal are restored before the assertion, so a timeout does not leave them
  // on for later tests.
  setrlimit(RLIMIT_FSIZE, &antes);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(terminou);

  EXPECT_TRUE(dialogs->texts(Kind::Inform).isEmpty()) << "no success is reported";
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  errosEsperados = dialogs->texts(Kind::Error);
  // The error names the destination in quotes.
  EXPECT_TRUE(errosEsperados[0].contains(QStringLiteral("\"") + destino + QStringLiteral("\"")))
      << "the name chosen, not the hidden part: " << errosEsperados[0].toStdString();
  QFile depois(destino);
  ASSERT_TRUE(depois.open(QIODevice::ReadOnly));
  EXPECT_EQ(depois.readAll(), QByteArray("anterior"));
  // The folder holds only the earlier file, with no partial file beside it.
  EXPECT_EQ(QDir(exportar).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("cheio.wav")});
  EXPECT_FALSE(janela->barExportar->isVisibleTo(janela.get()));
}

TEST_F(MarcacoesTest, WhileExportingNothingPlaysAndNoSecondExportStarts) {
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 2, 5);
  abre();
  dialogs->file(exportar + QStringLiteral("um.mp3"));
  janela->btnExportarClick();
  ASSERT_TRUE(janela->FExportando);
  // The second click during the export must not ask for another file.
  janela->btnExportarClick();
  EXPECT_EQ(dialogs->fileRequests().size(), 1u) << "the second click is ignored";
  QTest::keyClick(janela.get(), Qt::Key_Escape);
  EXPECT_TRUE(janela->isVisible()) << "Esc waits for the export";
  janela->btnTocarClick();
  janela->trkProgressoMouseDown(xDe(500));
  janela->trkProgressoMouseUp(xDe(500));
  escolhe(QStringLiteral("Abertura"));
  // Playing, clicking the bar and choosing a segment all leave the player idle while the export
  // runs.
  EXPECT_EQ(janela->audioOut->Status(), audio::tosIdle);
  ASSERT_TRUE(waitFor([&] { return !janela->FExportando; }, 30000));
  EXPECT_EQ(dialogs->texts(Kind::Inform), QStringList{QStringLiteral("Exportação Concluída!")});
  // After the export, Escape closes the window.
  QTest::keyClick(janela.get(), Qt::Key_Escape);
  EXPECT_FALSE(janela->isVisible());
}

TEST_F(MarcacoesTest, ASegmentWithNothingToExportIsRefusedBeforeAskingForAFile) {
  const struct {
    const char* descricao;
    int inicio, fim;
    const char* motivo;
  } casos[] = {
      {"Ao contrário", 6, 4, "o trecho não tem duração: vai de 00:00:06 a 00:00:04"},
      {"Um instante", 5, 5, "o trecho não tem duração: vai de 00:00:05 a 00:00:05"},
      {"Depois do fim", 12, 15,
       "o trecho começa em 00:00:12, depois do fim da gravação (00:00:10)"},
  };
  trecho(QStringLiteral("Completo"), 0, 10);
  // Three segments with no sound to export: reversed, zero length and starting after the 10-second
  // recording.
  for (const auto& c : casos)
    trecho(QString::fromUtf8(c.descricao), c.inicio, c.fim);
  abre();
  for (const auto& c : casos) {
    escolhe(QString::fromUtf8(c.descricao));
    // Each export attempt fails with its reason before any file dialog.
    janela->btnExportarClick();
    errosEsperados << QStringLiteral("Ocorreu um erro durante a exportação do áudio: ") +
                          QString::fromUtf8(c.motivo);
  }
  EXPECT_EQ(dialogs->texts(Kind::Error), errosEsperados);
  EXPECT_TRUE(dialogs->fileRequests().empty());
  EXPECT_FALSE(janela->FExportando);
}

// The pixel x of the waveform that it reads as `unidades`.
int xDaOnda(const TFormaOnda& onda, int unidades) {
  // Same rounding up as `xDe`, but for the waveform's width, and with the same round-trip check.
  const int x = (unidades * onda.width() + 999) / 1000;
  EXPECT_EQ(unidadesTrilha(x, onda.width()), unidades);
  return x;
}

// A move with the left button held, as a drag sends it.
void arrasta(TFormaOnda& onda, int x) {
  // The event's buttons include the left button, held, with no button changing, which is how a
  // drag move arrives.
  QMouseEvent evento(QEvent::MouseMove, QPointF(x, onda.height() / 2),
                     onda.mapToGlobal(QPointF(x, onda.height() / 2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
  QCoreApplication::sendEvent(&onda, &evento);
}

TEST_F(MarcacoesTest, TheWaveformFillsInAndActsAsTheTrackBar) {
  trecho(QStringLiteral("Completo"), 0, 10);
  trecho(QStringLiteral("Abertura"), 3, 6);
  abre();
  TFormaOnda& onda = *janela->ondaProgresso;
  // The envelope is computed in the background; up to 20 s is allowed, and on failure the
  // waveform's message is printed.
  ASSERT_TRUE(waitFor([&] { return onda.envoltoria() != nullptr; }, 20000))
      << onda.mensagem().toStdString();
  EXPECT_TRUE(onda.mensagem().isEmpty());
  EXPECT_NEAR(onda.envoltoria()->segundos(), 10, 0.1);
  // The cache is a hidden file named after the listening copy, in the listening folder.
  EXPECT_TRUE(QFileInfo::exists(ouvir + QStringLiteral(".gravacao.mp3.onda")))
      << "cached beside the recording that plays";
  escolhe(QStringLiteral("Abertura"));
  // Only the chosen segment's 3 and 6 are marked; the whole recording's 0 and 10 are not.
  EXPECT_EQ(onda.limites(), (std::vector<int>{3, 6}))
      << "the whole recording's ends are not marked";

  // The sweep keeps one level, its loudest, which fills the height: at 1.5 s (away from marks
  // and position) the picture spans it, centred.
  const QImage imagem = onda.grab().toImage();
  // 15% of the width is 1.5 s into 10 s, away from both marks and the position.
  const int x = onda.width() * 15 / 100;
  int alto = imagem.height(), baixo = -1;
  for (int y = 0; y < imagem.height(); ++y)
    if (imagem.pixelColor(x, y) == QColor(38, 104, 150)) {
      alto = std::min(alto, y);
      baixo = std::max(baixo, y);
    }
  ASSERT_GE(baixo, 0) << "nothing drawn";
  // The drawing spans the height less about 4 pixels, centred within 3.
  EXPECT_NEAR(baixo - alto, imagem.height() - 4, 4);
  EXPECT_NEAR((alto + baixo) / 2.0, imagem.height() / 2.0, 3);

  // A click places the position and plays from within the segment, as on the bar.
  const int meio = onda.height() / 2;
  const struct { int clique, segundos; } cliques[] = {{900, 6}, {400, 4}};
  for (const auto& c : cliques) {
    SCOPED_TRACE(c.clique);
    QTest::mousePress(&onda, Qt::LeftButton, {}, QPoint(xDaOnda(onda, c.clique), meio));
    // Pressing on the waveform moves the bar at once to the same units.
    EXPECT_EQ(janela->trkProgresso->value(), c.clique);
    QTest::mouseRelease(&onda, Qt::LeftButton, {}, QPoint(xDaOnda(onda, c.clique), meio));
    EXPECT_TRUE(tocaDe(c.segundos));
  }

  // A drag in selection mode sets the segment, as on the bar.
  janela->btnDemarcarSelecaoClick();
  ASSERT_TRUE(janela->demarcandoSelecao());
  // A drag from 600 to 200 units sets the selection from 200 to 600.
  QTest::mousePress(&onda, Qt::LeftButton, {}, QPoint(xDaOnda(onda, 600), meio));
  arrasta(onda, xDaOnda(onda, 500));
  arrasta(onda, xDaOnda(onda, 200));
  EXPECT_EQ(janela->trkProgresso->SelStart(), 200);
  EXPECT_EQ(janela->trkProgresso->SelEnd(), 600);
  QTest::mouseRelease(&onda, Qt::LeftButton, {}, QPoint(xDaOnda(onda, 200), meio));
  EXPECT_FALSE(janela->demarcandoSelecao());
  // Posted as 2 to 6 s, the waveform's marks follow, and playback starts at the new start.
  EXPECT_EQ(trechos(),
            (QStringList{QStringLiteral("Completo 0 10"), QStringLiteral("Abertura 2 6")}));
  EXPECT_EQ(onda.limites(), (std::vector<int>{2, 6}));
  EXPECT_TRUE(tocaDe(2));

  // Opened again, the window takes the cache as it is (an aged copy would be written anew).
  janela.reset();
  const QString cache = ouvir + QStringLiteral(".gravacao.mp3.onda");
  QFile arquivo(cache);
  ASSERT_TRUE(arquivo.open(QIODevice::ReadWrite));
  const QDateTime antigo = QDateTime::currentDateTime().addDays(-1);
  // The cache's time is set a day back; an unchanged time after reopening shows the window read it
  // without writing it again.
  ASSERT_TRUE(arquivo.setFileTime(antigo, QFileDevice::FileModificationTime));
  arquivo.close();
  abre();
  ASSERT_TRUE(waitFor([&] { return janela->ondaProgresso->envoltoria() != nullptr; }, 20000));
  EXPECT_EQ(QFileInfo(cache).lastModified(), antigo);
}

TEST_F(MarcacoesTest, ARecordingThatCannotBeDecodedOpensWithoutAWaveformAndSaysWhy) {
  // The listening copy damaged: the record's length still comes from the recordings folder.
  QFile::remove(ouvir + QStringLiteral("gravacao.mp3"));
  QFile danificado(ouvir + QStringLiteral("gravacao.mp3"));
  ASSERT_TRUE(danificado.open(QIODevice::WriteOnly));
  danificado.write(QByteArray("Ata da sessão ordinária\n").repeated(200));
  danificado.close();
  trecho(QStringLiteral("Completo"), 0, 10);
  abre();
  TFormaOnda& onda = *janela->ondaProgresso;
  ASSERT_TRUE(waitFor([&] { return !onda.mensagem().isEmpty(); }, 20000));
  EXPECT_EQ(onda.mensagem(), QStringLiteral("Forma de onda indisponível: o arquivo não é um "
                                            "áudio que se possa ler."));
  EXPECT_FALSE(onda.envoltoria());
  EXPECT_TRUE(janela->isVisible());
  // The window stays open and usable without a waveform.
  EXPECT_TRUE(janela->grdMarcacoes->isEnabled());
  // The player tells its own failure in a box of its own.
  EXPECT_TRUE(waitFor([&] { return !dialogs->texts(Kind::Error).isEmpty(); }, 5000));
  // The player's error is expected after it is seen, so TearDown's comparison matches.
  errosEsperados
      << QStringLiteral(
             "Ocorreu um erro enquanto reproduzíamos o som: Não foi "
             "possível abrir o arquivo de áudio \"%1gravacao.mp3\": o arquivo não é um áudio "
             "válido ou está danificado")
             .arg(ouvir);
}

TEST(TrackBarSelecao, DrawsTheSelectionAndHidesTheThumbWhenAsked) {
  TTrackBarSelecao barra;
  // 1000 units over 400 pixels: 2.5 units per pixel.
  barra.setRange(0, 1000);
  barra.resize(400, 40);
  // The selection 400–600 and the thumb at 900 are apart, so the thumb does not affect the colour
  // checks.
  barra.setSelection(400, 600);
  barra.setValue(900);
  const QColor destaque = barra.palette().color(QPalette::Highlight);
  auto pintado = [&](int unidades) {
    const QImage imagem = barra.grab().toImage();
    // Pixel column for units: 500 units → 200 px, inside the selection; 200 units → 80 px, outside
    // it.
    const int x = barra.width() * unidades / 1000;
    for (int y = 0; y < imagem.height(); ++y)
      if (imagem.pixelColor(x, y) == destaque)
        return true;
    return false;
  };
  EXPECT_TRUE(pintado(500));
  EXPECT_FALSE(pintado(200));
  const QImage comPolegar = barra.grab().toImage();
  barra.setThumbVisible(false);
  // Hiding the thumb must change the picture.
  EXPECT_NE(barra.grab().toImage(), comPolegar) << "the thumb is gone";
}

}  // namespace
}  // namespace tavex::test
