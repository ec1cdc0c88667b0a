/*
 * Tests a worker thread that checks a sound file: it hashes the file and reports either a digest
 * with whole seconds of audio or that the path is not found, stays silent on read failure or
 * cancellation, and is awaited when its window goes away. Each case builds a Verificacao, starts
 * it, waits until the thread object has deleted itself, then inspects what was delivered to the
 * main thread. A second test drives guardThreadTop on real threads and checks it turns uncaught
 * exceptions into a reported message and a false return.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "audio/basesom.h"
#include "audio/platform/ffmpegutil.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/verificasom.h"
#include "audiotesthelpers.h"
#include "common/threadtop.h"
#include "support/tempfolder.h"

namespace tavex::test {
namespace {

using audio::test::waitFor;

// One delivered signal; for naoEncontrado only id is set and segundos stays -1.
struct Relato {
  QString tipo;  // "resultado" or "naoEncontrado"
  qint64 id = 0;
  QString md5Original;
  QString md5;
  int segundos = -1;
};

// Runs one check to its end and collects what it reported on the main thread.
class Verificacao {
 public:
  Verificacao(const QString& path, qint64 id, const QString& original, TfrmBaseSom* form = nullptr)
      : thread(new TVerificaSomThread(path, id, original, form)) {
    // The context object lives on the main thread, so these handlers run queued and relatos fills
    // only when that thread processes events.
    QObject::connect(thread, &TVerificaSomThread::resultado, &contexto,
                     [this](qint64 i, const QString& o, const QString& m, int s) {
                       relatos.push_back({QStringLiteral("resultado"), i, o, m, s});
                     });
    QObject::connect(thread, &TVerificaSomThread::naoEncontrado, &contexto, [this](qint64 i) {
      relatos.push_back({QStringLiteral("naoEncontrado"), i, {}, {}, -1});
    });
    // Seen on the worker itself: a report that is queued but never delivered still counts.
    QObject::connect(
        thread, &TVerificaSomThread::resultado, thread, [this] { emitidos++; },
        Qt::DirectConnection);
    QObject::connect(
        thread, &TVerificaSomThread::naoEncontrado, thread, [this] { emitidos++; },
        Qt::DirectConnection);
  }
  // Once started, the thread deletes itself when done, which is what ateOFim watches for through
  // the QPointer.
  void start() { thread->start(QThread::LowPriority); }
  // Until the thread has freed itself and its reports are in.
  void ateOFim() {
    // Waits up to 60000 ms for the QPointer to go null.
    ASSERT_TRUE(waitFor([&] { return thread.isNull(); }, 60000)) << "the thread never ended";
    // Delivers reports still queued after the last wait.
    QCoreApplication::processEvents();
  }

  QObject contexto;
  // Becomes null when the worker object is deleted; never deleted by this class.
  QPointer<TVerificaSomThread> thread;
  std::vector<Relato> relatos;
  // Atomic because it is incremented on the worker thread and read on the main thread.
  std::atomic<int> emitidos{0};
};

// Upper-case hex, the form the thread's reported digest is compared against.
QString md5sum(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
      .toUpper();
}

// A file of `bytes` zeros that takes no disk space.
QString esparso(const TempFolder& dir, const QString& name, qint64 bytes) {
  QFile f(dir.file(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  // resize extends the file without writing data, so 4 GiB costs almost no space yet is slow to
  // hash.
  EXPECT_TRUE(f.resize(bytes));
  return f.fileName();
}

class VerificaSomTest : public ::testing::Test {
 protected:
  void SetUp() override { audio::silenceCodecLogs(); }
  TempFolder dir;
};

TEST_F(VerificaSomTest, ReportsTheDigestAndWholeSecondsOfWhatItFinds) {
  audio::TPcmIn pcm;
  // At 44100 frames per second this is 158760 frames, 3.6 s, and the expected 3 shows seconds are
  // truncated, not rounded.
  pcm.setTotalFrames(qint64(3.6 * 44100));
  audio::TMP3Out mp3;
  mp3.setInput(&pcm);
  mp3.setFileName(dir.file(QStringLiteral("1.mp3")));
  audio::test::runToEnd(mp3);
  QFile f(mp3.FileName());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray audio = f.readAll();

  struct Case {
    QString path;
    QString digest;
    int segundos;
  };
  const QByteArray texto("não é som\n");
  // A non-audio file and an empty one still get a digest, with 0 seconds.
  const Case cases[] = {
      {mp3.FileName(), md5sum(audio), 3},
      {dir.write(QStringLiteral("texto.mp3"), texto), md5sum(texto), 0},
      {dir.write(QStringLiteral("vazio.wav"), {}),
       QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"), 0},
  };
  // Pre-incremented per case, giving ids 11, 12 and 13, so each report is matched to its own run.
  qint64 id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    Verificacao v(c.path, ++id, QStringLiteral("guardado"));
    v.start();
    v.ateOFim();
    ASSERT_EQ(v.relatos.size(), 1u);
    EXPECT_EQ(v.relatos[0].tipo, QStringLiteral("resultado"));
    EXPECT_EQ(v.relatos[0].id, id);
    EXPECT_EQ(v.relatos[0].md5Original, QStringLiteral("guardado"));
    EXPECT_EQ(v.relatos[0].md5, c.digest);
    EXPECT_EQ(v.relatos[0].segundos, c.segundos);
  }
}

TEST_F(VerificaSomTest, AMissingFileOrAFolderIsNotFound) {
  QDir().mkpath(dir.file(QStringLiteral("pasta.mp3")));
  // A missing file, a path ending in a slash and a folder with an audio-like name are all reported
  // as not found.
  for (const QString& path : {dir.file(QStringLiteral("nenhum.mp3")), dir.path() + QLatin1Char('/'),
                              dir.file(QStringLiteral("pasta.mp3"))}) {
    SCOPED_TRACE(path.toStdString());
    Verificacao v(path, 5, QString());
    v.start();
    v.ateOFim();
    ASSERT_EQ(v.relatos.size(), 1u);
    EXPECT_EQ(v.relatos[0].tipo, QStringLiteral("naoEncontrado"));
    EXPECT_EQ(v.relatos[0].id, 5);
  }
}

TEST_F(VerificaSomTest, AFileThatCannotBeReadReportsNothing) {
  // A regular file that opens but whose first read fails, even for root.
  const QString ilegivel = QStringLiteral("/proc/self/mem");
  ASSERT_TRUE(QFileInfo(ilegivel).isFile());
  Verificacao v(ilegivel, 5, QString());
  v.start();
  v.ateOFim();
  EXPECT_TRUE(v.relatos.empty());
  // Checking emitidos too catches a report that was emitted but whose queued delivery never ran.
  EXPECT_EQ(v.emitidos, 0);
}

TEST_F(VerificaSomTest, ACancelledCheckReportsNothing) {
  Verificacao v(esparso(dir, QStringLiteral("grande.wav"), qint64(4) << 30), 5, QString());
  v.start();
  // Cancelled at once, long before a 4 GiB file can be hashed to the end.
  v.thread->cancelar();
  v.ateOFim();
  EXPECT_TRUE(v.relatos.empty());
  EXPECT_EQ(v.emitidos, 0) << "stopped before the whole file was hashed";
}

TEST_F(VerificaSomTest, AWindowThatGoesStopsAndAwaitsItsChecks) {
  const QString grande = esparso(dir, QStringLiteral("grande.wav"), qint64(4) << 30);
  auto janela = std::make_unique<TfrmBaseSom>();
  Verificacao v(grande, 5, QString(), janela.get());
  Verificacao outra(grande, 6, QString(), janela.get());
  v.start();
  outra.start();
  // Gives both threads time to start hashing; the assert confirms they have not finished.
  QThread::msleep(50);
  ASSERT_FALSE(v.thread.isNull());
  // Destroying the window must cancel and wait for both checks, so their objects are already gone
  // on the next line without any event processing.
  janela.reset();
  EXPECT_TRUE(v.thread.isNull()) << "awaited and freed with the window";
  EXPECT_TRUE(outra.thread.isNull());
  EXPECT_EQ(v.emitidos + outra.emitidos, 0) << "cancelled, not hashed to the end";
  QCoreApplication::processEvents();
  EXPECT_TRUE(v.relatos.empty());
}

// An exception no one expected, thrown on a real thread, ends that thread and not the program,
// and its text reaches whoever shows it.
TEST(ThreadTop, AnUnexpectedExceptionEndsOnlyItsThreadAndIsReported) {
  struct Caso {
    const char* nome;
    std::function<void()> trabalho;
    QString relato;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"std::runtime_error", [] { throw std::runtime_error("disco sumiu"); },
            QStringLiteral("disco sumiu")},
           {"an int", [] { throw 42; }, QStringLiteral("erro desconhecido")},
           {"a project error", [] { throw audio::AudioError(QStringLiteral("codificador")); },
            QStringLiteral("codificador")},
       }) {
    SCOPED_TRACE(c.nome);
    QObject janela;
    QString relatado;
    std::atomic<bool> terminou{false};
    QThread* thread = QThread::create([&] {
      // guardThreadTop returns false when the work threw, so terminou is true exactly in the
      // failure case.
      terminou = !guardThreadTop("teste", c.trabalho, [&](const QString& mensagem) {
        // Called on the worker; the call is posted to janela's thread, so relatado is written only
        // on the main thread.
        QMetaObject::invokeMethod(&janela, [&relatado, mensagem] { relatado = mensagem; });
      });
    });
    thread->start();
    // Requires the message to have arrived, not just the thread to end, since delivery is queued.
    ASSERT_TRUE(waitFor([&] { return thread->isFinished() && !relatado.isEmpty(); }, 10000));
    thread->wait();
    delete thread;
    EXPECT_TRUE(terminou.load()) << "guardThreadTop says the work failed";
    EXPECT_EQ(relatado, c.relato);
  }
  // Work that ends normally reports nothing.
  bool chamado = false;
  // A plain std::thread shows guardThreadTop needs no QThread; work that returns normally yields
  // true and never calls the reporter.
  std::thread normal([&] {
    EXPECT_TRUE(guardThreadTop(
        "teste", [] {}, [&](const QString&) { chamado = true; }));
  });
  normal.join();
  EXPECT_FALSE(chamado);
}

}  // namespace
}  // namespace tavex::test
