/*
 * Burns a list of files to a disc or to an ISO image file, then reads the result back to compare
 * each file with its source. libisofs builds the image tree from files_, and libburn finds, grabs
 * and writes the drives; the caller activates the instance, scans devices, then works with them by
 * 1-based index. Burn only starts libburn's writer: timer_ polls it until finishBurn emits
 * OnBurnDone, and Verify's worker thread is polled the same way until OnVerifyDone. Slow library
 * calls run through aguarda, and library messages become Portuguese texts while the English goes
 * to g_originais.
 */
#include "burn/discwriter.h"

// libisofs declares `struct burn_source` at global scope and libburn wraps its own (the same C
// struct) in namespace burn: the two meet only through one reinterpret_cast below.
#include <libburn/libburn.h>
#include <libisofs/libisofs.h>
#include <openssl/evp.h>
#include <cstdint>

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/escritaatomica.h"
#include "common/filedigest.h"
#include "common/textosistema.h"

namespace tavex::burn {
namespace {

// Also the name Verify expects on the volume it reads back.
constexpr char kVolumeId[] = "tavexSound";
// A 64 MB ring buffer between the image builder and the drive, in 2 KiB blocks: with the default
// of 2 MB a 2 GiB image takes several times as long. It is libisofs's own buffer: a libburn fifo
// adds a thread that outlives an aborted burn and then blocks the next one.
constexpr size_t kFifoBlocks = 32768;
// Verification reads at most 4 MiB at a time; the last read of an extent is shorter.
constexpr qint64 kReadBlock = 4 * 1024 * 1024;

// Held by one DiscWriter at a time across the process. setActive(true) claims it with
// compare_exchange and deactivation clears it, so a second instance gets AlreadyActive.
std::atomic<bool> g_instanceActive{false};
// libburn's write thread goes on for a while after the drive reads idle (an aborted or failed
// run sleeps half a second): a new write before it is gone is refused. Its last message says
// when it ends.
constexpr int kWriteThreadEnded = 0x00020178;
// True while no write thread is known to run. Burn clears it just before burn_disc_write, and
// drainMessages sets it when kWriteThreadEnded arrives; poll and setActive wait on it.
std::atomic<bool> g_writeThreadEnded{true};

// The index in the list, lowest first; an unknown name ranks 0 like DEBUG, so drainMessages drops
// it. "WARNING" gives 4, below "SORRY" at 5.
int severityRank(const char* severity) {
  static const char* const ranks[] = {"DEBUG", "UPDATE",  "NOTE",  "HINT", "WARNING",
                                      "SORRY", "FAILURE", "FATAL", "ABORT"};
  for (int i = 0; i < int(std::size(ranks)); ++i)
    if (std::strcmp(severity, ranks[i]) == 0)
      return i;
  return 0;
}

// Runs once per process whatever the number of instances. libisofs queues messages from SORRY up
// and libburn queues every severity, and neither prints any. drainMessages then filters libburn's
// queue itself after looking for kWriteThreadEnded.
void initLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    iso_init();
    iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
    iso_set_msgs_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                            const_cast<char*>(""));
    ::burn::burn_initialize();
    ::burn::burn_msgs_set_severities(const_cast<char*>("DEBUG"), const_cast<char*>("NEVER"),
                                     const_cast<char*>(""));
    // A write past a file-size limit must fail like a full disk, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
  });
}

// The English of libburn and libisofs as they last said it, for the burn log: the clerk reads
// the Portuguese of textoDoLibburn and textoDoLibisofs.
std::mutex g_originaisMutex;
QStringList g_originais;

// Keeps only the 20 most recent texts, dropping the oldest. Messages may be drained on the
// verification thread as well, hence the mutex.
void guardaOriginal(const QString& texto) {
  const std::lock_guard<std::mutex> lock(g_originaisMutex);
  g_originais << texto;
  while (g_originais.size() > 20)
    g_originais.removeFirst();
}

// libisofs's codes that can reach the clerk while the image is built, written or read back.
QString textoDoLibisofs(int codigo, const QString& original = {}) {
  // The text taken from libisofs's queue is preferred; a bare code gets the library's own message
  // for it.
  const QString ingles =
      original.isEmpty() ? QString::fromUtf8(iso_error_to_msg(codigo)) : original;
  // The code is logged as unsigned upper-case hex, so a negative code such as -1 shows as
  // FFFFFFFF.
  guardaOriginal(
      QStringLiteral("libisofs %1: %2").arg(QString::number(uint(codigo), 16).toUpper(), ingles));
  struct Par {
    int codigo;
    const char* texto;
  };
  static const Par kTextos[] = {
      {int(ISO_CANCELED), "a operação foi cancelada"},
      {int(ISO_OUT_OF_MEM), "memória insuficiente"},
      {int(ISO_WRITE_ERROR), "erro ao gravar a imagem"},
      {int(ISO_BUF_READ_ERROR), "erro ao ler os dados da imagem"},
      {int(ISO_THREAD_ERROR), "não foi possível iniciar a gravação em segundo plano"},
      {int(ISO_NODE_NAME_NOT_UNIQUE), "já existe no disco um arquivo com esse nome"},
      {int(ISO_FILE_ERROR), "erro ao acessar o arquivo"},
      {int(ISO_FILE_ACCESS_DENIED), "não há permissão para ler o arquivo"},
      {int(ISO_FILE_BAD_PATH), "o caminho do arquivo é inválido"},
      {int(ISO_FILE_DOESNT_EXIST), "o arquivo não existe"},
      {int(ISO_FILE_IS_DIR), "é uma pasta, não um arquivo"},
      {int(ISO_FILE_READ_ERROR), "erro ao ler o arquivo"},
      {int(ISO_FILE_TOO_BIG), "o arquivo é grande demais para um disco de dados deste formato"},
      {int(ISO_FILE_CANT_WRITE), "erro ao ler um arquivo enquanto a imagem era gravada"},
      {int(ISO_FILENAME_WRONG_CHARSET), "o nome do arquivo tem caracteres que o disco não aceita"},
      {int(ISO_FILE_CANT_ADD), "o arquivo não pôde ser incluído"},
      {int(ISO_MD5_STREAM_CHANGE), "um arquivo mudou enquanto era gravado"},
      {int(ISO_WRONG_PVD), "o disco não tem um sistema de arquivos válido"},
      {int(ISO_WRONG_ECMA119), "o sistema de arquivos do disco está danificado"},
      {int(ISO_DATA_SOURCE_SORRY), "erro de leitura do disco"},
      {int(ISO_DATA_SOURCE_MISHAP), "erro de leitura do disco"},
      {int(ISO_DATA_SOURCE_FAILURE), "erro de leitura do disco"},
      {int(ISO_DATA_SOURCE_FATAL), "erro de leitura do disco"},
  };
  for (const Par& p : kTextos)
    if (p.codigo == codigo)
      return QString::fromUtf8(p.texto);
  // A code outside the table still reaches the clerk, with its hex number so the log entry can be
  // matched.
  return QStringLiteral("erro na montagem da imagem (código %1)")
      .arg(QString::number(uint(codigo), 16).toUpper());
}

// What libburn's messages are about, as the clerk knows it: the image file chosen (not the
// hidden name it is written under), the file of a pseudo-drive, or a drive's name. libburn's
// own texts name no path, or the wrong one.
struct Destino {
  QString nome;
  bool arquivo = false;
};
std::mutex g_destinoMutex;
// Set by acquire before every grab and read by textoDoLibburn on whichever thread drains messages,
// hence the mutex.
Destino g_destino;

void defineDestino(const Destino& destino) {
  const std::lock_guard<std::mutex> lock(g_destinoMutex);
  g_destino = destino;
}

Destino destinoAtual() {
  const std::lock_guard<std::mutex> lock(g_destinoMutex);
  return g_destino;
}

// libburn's texts that can reach the clerk: the drive, the writing.
QString textoDoLibburn(int codigo, const QString& ingles) {
  guardaOriginal(
      QStringLiteral("libburn %1: %2").arg(QString::number(uint(codigo), 16).toUpper(), ingles));
  const Destino destino = destinoAtual();
  // With a known destination, the two texts about a missing path or a short write name it: the
  // file's folder or the file for an image, the drive by name otherwise.
  if (!destino.nome.isEmpty()) {
    const QString nome = QDir::toNativeSeparators(destino.nome);
    if (ingles.startsWith(QLatin1String("Neither stdio-path nor its directory exist")))
      return destino.arquivo
                 ? QStringLiteral("a pasta %1 não existe")
                       .arg(QDir::toNativeSeparators(QFileInfo(destino.nome).absolutePath()))
                 : QStringLiteral("a unidade %1 não existe").arg(nome);
    if (ingles.startsWith(QLatin1String("Cannot write desired amount of")))
      return destino.arquivo
                 ? QStringLiteral("não foi possível gravar o arquivo %1").arg(nome)
                 : QStringLiteral("não foi possível gravar no disco da unidade %1").arg(nome);
  }
  struct Padrao {
    const char* ingles;
    const char* portugues;
  };
  // Tried in order and the first match wins, so "^Cannot open busy device" comes before the bare
  // "busy". The first two serve when no destination is known; unanchored patterns match anywhere
  // in the text.
  static const Padrao kPadroes[] = {
      {"^Neither stdio-path nor its directory exist", "o caminho da unidade não existe"},
      {"^Cannot write desired amount of", "não foi possível gravar na unidade"},
      {"^Burn run failed", "a gravação não foi concluída"},
      {"^Cannot open busy device", "a unidade está em uso por outro programa"},
      {"busy", "a unidade está ocupada"},
      {"^Failed to open device", "não foi possível abrir a unidade"},
      {"^Premature end of input", "os dados terminaram antes do esperado"},
      {"[Mm]edium not present|[Nn]o medium", "não há disco na unidade"},
      {"[Ww]rite.protect", "o disco está protegido contra gravação"},
      {"[Nn]ot enough space|[Ii]nsufficient space|exceeds.*capacity",
       "o disco não tem espaço suficiente"},
      {"^Drive is not grabbed|^No drive", "a unidade não está acessível"},
      {"[Ww]rite error|WRITE ERROR", "erro de gravação no disco"},
      {"[Rr]ead error|READ ERROR|[Rr]ead failure", "erro de leitura no disco"},
      {"[Ii]ncompatible medium|[Cc]annot write.*medi|[Uu]nsuitable media",
       "o disco da unidade não aceita esta gravação"},
  };
  for (const Padrao& p : kPadroes)
    if (QRegularExpression(QString::fromLatin1(p.ingles)).match(ingles).hasMatch())
      return QString::fromUtf8(p.portugues);
  return QStringLiteral("falha informada pela unidade (código %1)")
      .arg(QString::number(uint(codigo), 16).toUpper());
}

// The texts libburn and libisofs queued since the last call, most serious last, in Portuguese.
QString drainMessages() {
  QStringList texts;
  int code = 0;
  int osErrno = 0;
  char text[BURN_MSGS_MESSAGE_LEN];
  char severity[80];
  // The minimum "DEBUG" takes every queued message, so the end of the write thread is seen
  // whatever its severity; only SORRY and above become text.
  while (::burn::burn_msgs_obtain(const_cast<char*>("DEBUG"), &code, text, &osErrno, severity) >
         0) {
    if (code == kWriteThreadEnded)
      g_writeThreadEnded = true;
    if (severityRank(severity) < severityRank("SORRY"))
      continue;
    QString line = textoDoLibburn(code, QString::fromLocal8Bit(text).trimmed());
    // A full disk, a file-size limit (SIGXFSZ is ignored, so it arrives as EFBIG) and a quota all
    // read as lack of room.
    if (osErrno == ENOSPC || osErrno == EFBIG || osErrno == EDQUOT)
      line = QStringLiteral("Sem espaço no destino: ") + line;
    if (osErrno != 0)
      line += QStringLiteral(" (%1)").arg(textoDoSistema(osErrno));
    texts << line;
  }
  int imageId = 0;
  // libisofs's queue was set to hold only SORRY and above, and it is read with the same minimum.
  while (iso_obtain_msgs(const_cast<char*>("SORRY"), &code, &imageId, text, severity) > 0)
    texts << textoDoLibisofs(code, QString::fromLocal8Bit(text).trimmed());
  // The same text from both libraries, or repeated by one, is kept once at its first place.
  texts.removeDuplicates();
  return texts.join(QStringLiteral("; "));
}

QByteArray localPath(const QString& path) {
  return QFile::encodeName(path);
}

// As the window shows sizes: the locale's decimal comma.
QString megabytes(qint64 bytes) {
  // Example: 1572864 bytes is 1.5 MiB, shown as "1,5" under a locale with a decimal comma.
  return QLocale().toString(double(bytes) / 1024.0 / 1024.0, 'f', 1);
}

bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  // canonicalFilePath is empty for a file that does not exist; then only identical path strings
  // count as the same file.
  return !ca.isEmpty() ? ca == QFileInfo(b).canonicalFilePath() : a == b;
}

struct IsoImageDeleter {
  void operator()(IsoImage* image) const { iso_image_unref(image); }
};
using IsoImagePtr = std::unique_ptr<IsoImage, IsoImageDeleter>;

struct IsoWriteOptsDeleter {
  void operator()(IsoWriteOpts* opts) const { iso_write_opts_free(opts); }
};

// The project as a libisofs tree; throws std::runtime_error with a Portuguese text.
IsoImagePtr buildTree(const QList<ProjectFile>& files) {
  IsoImage* raw = nullptr;
  if (iso_image_new(kVolumeId, &raw) < 0)
    throw std::runtime_error("Não foi possível criar a imagem: " + drainMessages().toStdString());
  IsoImagePtr image(raw);
  iso_tree_set_follow_symlinks(image.get(), 1);
  iso_image_set_ignore_aclea(image.get(), 1 | 2);
  for (const ProjectFile& f : files) {
    const int r = iso_tree_add_new_node(image.get(), iso_image_get_root(image.get()),
                                        f.name.toUtf8().constData(),
                                        localPath(f.source).constData(), nullptr);
    if (r < 0)
      throw std::runtime_error(QStringLiteral("O arquivo %1 não pôde ser incluído na imagem: %2")
                                   .arg(f.source, textoDoLibisofs(r))
                                   .toStdString());
  }
  return image;
}

// ISO level 1 with a Joliet tree and no Rock Ridge. With sizeOnly the source is announced as one
// that will never be read, which Prepare needs in order to learn the size and free it. A real
// write gets the kFifoBlocks ring buffer instead.
std::unique_ptr<IsoWriteOpts, IsoWriteOptsDeleter> writeOptions(bool sizeOnly) {
  IsoWriteOpts* opts = nullptr;
  if (iso_write_opts_new(&opts, 0) < 0)
    throw std::runtime_error("Não foi possível configurar a imagem.");
  std::unique_ptr<IsoWriteOpts, IsoWriteOptsDeleter> owned(opts);
  iso_write_opts_set_iso_level(opts, 1);
  iso_write_opts_set_joliet(opts, 1);
  iso_write_opts_set_rockridge(opts, 0);
  // Joliet names as the files had them, without the ";1" of ISO 9660.
  iso_write_opts_set_omit_version_numbers(opts, 2);
  // Keeps "tavexSound" as it is, lower case included, in both volume descriptors.
  iso_write_opts_set_relaxed_vol_atts(opts, 1);
  // Each file keeps its own date (the recording's) in both trees, not the time of the burn.
  iso_write_opts_set_dir_rec_mtime(opts, 1 | 2);
  if (sizeOnly)
    iso_write_opts_set_will_cancel(opts, 1);
  else
    iso_write_opts_set_fifo_size(opts, kFifoBlocks);
  return owned;
}

// Reads a written medium: an image file, or a disc through its drive.
class MediumReader {
 public:
  virtual ~MediumReader() = default;
  // Exactly `size` bytes at `offset`; false with the reason in `error`.
  virtual bool read(qint64 offset, char* data, qint64 size, QString* error) = 0;
};

// Reads the image file written by the last burn, by absolute offset.
class FileReader : public MediumReader {
 public:
  explicit FileReader(const QString& path) : file_(path) {}
  bool open(QString* error) {
    if (file_.open(QIODevice::ReadOnly))
      return true;
    *error = file_.errorString();
    return false;
  }
  bool read(qint64 offset, char* data, qint64 size, QString* error) override {
    // pread reads at the offset without moving the file position; a short count means the file
    // ends before the extent does.
    const qint64 got = ::pread(file_.handle(), data, size_t(size), off_t(offset));
    if (got == size)
      return true;
    *error = got < 0 ? textoDoSistema(errno) : QStringLiteral("a mídia termina antes do esperado");
    return false;
  }

 private:
  QFile file_;
};

// Reads through the drive grabbed for the burn; it neither grabs nor releases it.
class DriveReader : public MediumReader {
 public:
  explicit DriveReader(::burn::burn_drive* drive) : drive_(drive) {}
  bool read(qint64 offset, char* data, qint64 size, QString* error) override {
    off_t count = 0;
    // Success needs a positive return and the whole count. Otherwise the drained library messages,
    // or a plain text when there are none, give the reason.
    if (::burn::burn_read_data(drive_, off_t(offset), data, off_t(size), &count, 0) > 0 &&
        count == off_t(size))
      return true;
    *error = drainMessages();
    if (error->isEmpty())
      *error = QStringLiteral("erro de leitura");
    return false;
  }

 private:
  ::burn::burn_drive* drive_;
};

// libisofs reads the directory structures through this, one block at a time.
IsoDataSource* dataSourceOver(MediumReader* reader) {
  // Block addresses become byte offsets: LBA 16 is read as 2048 bytes at offset 32768. A failed
  // read returns ISO_DATA_SOURCE_FAILURE and its text is dropped. free_data only clears the
  // pointer, so the reader stays with its owner.
  auto* src = new IsoDataSource{};
  src->version = 0;
  src->refcount = 1;
  src->open = [](IsoDataSource*) -> int { return 1; };
  src->close = [](IsoDataSource*) -> int { return 1; };
  src->read_block = [](IsoDataSource* s, uint32_t lba, uint8_t* buffer) -> int {
    QString error;
    return static_cast<MediumReader*>(s->data)->read(qint64(lba) * 2048,
                                                     reinterpret_cast<char*>(buffer), 2048, &error)
               ? 1
               : int(ISO_DATA_SOURCE_FAILURE);
  };
  src->free_data = [](IsoDataSource* s) { s->data = nullptr; };
  src->data = reader;
  return src;
}

// A byte offset on the medium and a length; a file may span several.
struct Extent {
  qint64 offset = 0;
  qint64 size = 0;
};

struct DiscFile {
  qint64 size = 0;
  QList<Extent> extents;
};

// Finalises the context, so it cannot be updated afterwards; MD5 gives 16 bytes, which is 32
// upper-case hex characters.
QString hexDigest(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

}  // namespace

// A drive held through burn_drive_scan_and_grab. address is compared with a device's address to
// reuse the grab, and release frees infos.
struct DiscWriter::Grab {
  ::burn::burn_drive_info* infos = nullptr;
  ::burn::burn_drive* drive = nullptr;
  QString address;
};

// Everything the running write uses, owned by job_ from burn_disc_write until finishBurn. The
// image stays alive while its burn source is being read.
struct DiscWriter::Job {
  ::burn::burn_drive* drive = nullptr;
  ::burn::burn_disc* disc = nullptr;
  ::burn::burn_session* session = nullptr;
  ::burn::burn_track* track = nullptr;
  ::burn::burn_source* isoSource = nullptr;
  ::burn::burn_write_opts* opts = nullptr;
  IsoImagePtr image;
  bool aborted = false;
  bool started = false;
  QElapsedTimer idleFor;
  QString messages;
  bool imageFile = false;
  // The image is written under a hidden temporary name beside the chosen one, and takes that
  // name only when whole and synced.
  std::unique_ptr<EscritaAtomica> escrita;
  QString target;
  qint64 size = 0;

  // Frees only what was created: options and track before the session and disc that hold them, and
  // the source last.
  ~Job() {
    if (opts)
      ::burn::burn_write_opts_free(opts);
    if (track)
      ::burn::burn_track_free(track);
    if (session)
      ::burn::burn_session_free(session);
    if (disc)
      ::burn::burn_disc_free(disc);
    if (isoSource)
      ::burn::burn_source_free(isoSource);
  }
};

// Shared between the worker thread and pollVerify. The flags and counter are atomics, and report
// is read only after done is set. totalBytes never goes below 1, which keeps the percentage from
// dividing by zero.
struct DiscWriter::Verification {
  std::thread thread;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::atomic<qint64> doneBytes{0};
  qint64 totalBytes = 1;
  VerifyReport report;
  // Dropping the state cancels the worker and waits for it to end.
  ~Verification() {
    cancel = true;
    if (thread.joinable())
      thread.join();
  }
};

// One timer serves both the burn and the verification; each tick polls whichever is running.
DiscWriter::DiscWriter(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  qRegisterMetaType<VerifyReport>();
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (job_)
      poll();
    if (verification_)
      pollVerify();
  });
}

// Deactivating aborts and waits for a burn, and ends a verification, before the instance lets go
// of the libraries.
DiscWriter::~DiscWriter() {
  setActive(false);
}

// Hands over the collected texts and leaves the list empty.
QStringList DiscWriter::textosOriginais() {
  const std::lock_guard<std::mutex> lock(g_originaisMutex);
  QStringList textos;
  textos.swap(g_originais);
  return textos;
}

void DiscWriter::setPollInterval(int ms) {
  timer_->setInterval(ms);
}

// Without a QCoreApplication the work runs inline. Otherwise it runs on a std::thread while a
// local event loop keeps the caller's events going and emits OnWaitProcess every 250 ms with the
// elapsed milliseconds. waiting_ makes requireActive refuse calls made from events handled
// meanwhile. An exception from the work is rethrown here after the thread is joined.
void DiscWriter::aguarda(const QString& what, const std::function<void()>& work) {
  if (!QCoreApplication::instance()) {
    work();
    return;
  }
  waiting_ = true;
  emit OnWaitBegin(what);
  QEventLoop loop;
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;
  tick.setInterval(250);
  connect(&tick, &QTimer::timeout, this, [&] { emit OnWaitProcess(what, elapsed.elapsed()); });
  tick.start();
  std::exception_ptr failure;
  // The end reaches the loop as an event posted after everything already queued, so the loop
  // runs at least once whatever the work takes.
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The worker has already posted the quit; the join only waits for its function to return.
  worker.join();
  tick.stop();
  waiting_ = false;
  emit OnWaitEnd();
  if (failure)
    std::rethrow_exception(failure);
}

// Records the error for the caller to read and returns false, so a method can end with return
// fail(...).
bool DiscWriter::fail(DiscError code, const QString& text) {
  lastError_ = code;
  lastErrorText_ = text;
  return false;
}

bool DiscWriter::succeed() {
  lastError_ = DiscError::Ok;
  lastErrorText_.clear();
  return true;
}

// Asking for the state already held succeeds without doing anything. Activation discards messages
// and texts left by an earlier instance.
void DiscWriter::setActive(bool active) {
  if (active == active_) {
    succeed();
    return;
  }
  if (active) {
    bool expected = false;
    if (!g_instanceActive.compare_exchange_strong(expected, true)) {
      fail(DiscError::AlreadyActive, QStringLiteral("O componente de gravação já está em uso."));
      return;
    }
    initLibraries();
    drainMessages();
    textosOriginais();  // those of an earlier instance are no part of this one's log
    active_ = true;
    succeed();
    return;
  }
  // Deactivating waits for a running burn to stop: libburn's thread uses our buffers.
  if (job_) {
    Abort();
    QElapsedTimer waited;
    waited.start();
    while (job_ && waited.elapsed() < 15000 &&
           (::burn::burn_drive_get_status(job_->drive, nullptr) != ::burn::BURN_DRIVE_IDLE ||
            !g_writeThreadEnded)) {
      usleep(10000);
      drainMessages();
    }
    finishBurn();
  }
  // Resetting joins the verification thread through its destructor.
  verification_.reset();
  release();
  devices_.clear();
  active_ = false;
  g_instanceActive = false;
  succeed();
}

bool DiscWriter::refuseBusy() {
  return fail(DiscError::DeviceBusy, QStringLiteral("Há uma gravação em andamento."));
}

bool DiscWriter::requireActive() {
  // Checked before active_, so a call from an event handled inside aguarda's loop is refused as
  // busy.
  if (waiting_)
    return fail(DiscError::DeviceBusy,
                QStringLiteral("Aguarde: a unidade está ocupada com outra operação."));
  if (active_)
    return true;
  return fail(DiscError::NotActive, QStringLiteral("O componente de gravação não está ativo."));
}

// Requires, in this order, an active instance, nothing running and at least one file, each with
// its own error.
bool DiscWriter::requireProject() {
  if (!requireActive())
    return false;
  if (busy())
    return refuseBusy();
  if (files_.isEmpty())
    return fail(DiscError::EmptyProject, QStringLiteral("Nenhum arquivo foi adicionado ao disco."));
  return true;
}

bool DiscWriter::busy() const {
  return job_ != nullptr || verification_ != nullptr;
}

// Rescans all drives, releasing the current grab first inside the work. burn_drive_scan returns 0
// while still scanning and is polled every 20 ms, and each drive is forgotten after reading so
// none stays held. The list is the image writer when enabled, then the drives found, then the test
// drive named by kTestDriveVariable, cut to kMaxDevices from the end. The scan fails only when
// libburn failed and the list is empty.
bool DiscWriter::GetDevices() {
  if (!requireActive())
    return false;
  if (busy())
    return refuseBusy();
  QList<Device> found;
  int r = 0;
  // libburn's scan opens every drive of the machine and may take seconds: polled off the
  // caller's thread.
  aguarda(QStringLiteral("Procurando as unidades de gravação..."), [&] {
    release();
    ::burn::burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    while ((r = ::burn::burn_drive_scan(&infos, &count)) == 0)
      usleep(20000);
    if (r > 0) {
      for (unsigned int i = 0; i < count; ++i) {
        const ::burn::burn_drive_info& info = infos[i];
        // Only drives that can write CD-R, CD-RW, DVD-R or DVD-RAM are listed.
        if (info.write_cdr || info.write_cdrw || info.write_dvdr || info.write_dvdram) {
          char address[BURN_DRIVE_ADR_LEN] = {};
          if (::burn::burn_drive_d_get_adr(info.drive, address) > 0) {
            const QString name = QStringLiteral("%1 %2 (%3)")
                                     .arg(QString::fromLatin1(info.vendor).trimmed(),
                                          QString::fromLatin1(info.product).trimmed(),
                                          QString::fromLocal8Bit(address));
            // The name, with the address in parentheses, is cut to 50 characters; the address is
            // kept whole for grabbing.
            found << Device{name.left(50), QString::fromLocal8Bit(address), false};
          }
        }
        ::burn::burn_drive_info_forget(&infos[i], 1);
      }
      ::burn::burn_drive_info_free(infos);
    }
    drainMessages();
  });
  // Device numbers are positions in this list, counted from 1, and can change with each scan.
  devices_.clear();
  if (imageEnabled_)
    devices_ << Device{QStringLiteral("Arquivo de imagem ISO"),
                       QStringLiteral("stdio:") + imagePath_, true};
  devices_ << found;
  const QByteArray test = qgetenv(kTestDriveVariable);
  if (!test.isEmpty()) {
    const QString path = QFile::decodeName(test);
    devices_ << Device{(QStringLiteral("Unidade de teste ") + QFileInfo(path).fileName()).left(50),
                       QStringLiteral("stdio:") + path, false};
  }
  while (devices_.size() > kMaxDevices)
    devices_.removeLast();
  if (r < 0 && devices_.isEmpty())
    return fail(DiscError::NoDevice, QStringLiteral("A busca de unidades falhou."));
  return succeed();
}

QString DiscWriter::GetDevicesEntry(int n) const {
  // n counts from 1; out of range gives an empty name.
  return n >= 1 && n <= devices_.size() ? devices_[n - 1].name : QString();
}

QString DiscWriter::deviceAddress(int n) const {
  return n >= 1 && n <= devices_.size() ? devices_[n - 1].address : QString();
}

bool DiscWriter::validDevice(int n) {
  if (!requireActive())
    return false;
  if (n < 1 || n > devices_.size())
    return fail(DiscError::NoDevice, QStringLiteral("O dispositivo %1 não existe.").arg(n));
  return true;
}

// Sets the destination for message texts first. It then returns the current drive when the same
// address is held and no load is asked; otherwise it releases any grab and grabs anew, loading the
// tray when load is true. Returns the burn_drive, or nullptr with the error recorded.
void* DiscWriter::acquire(int n, bool load) {
  if (!validDevice(n))
    return nullptr;
  const QString address = devices_[n - 1].address;
  // For the image writer the chosen imagePath_ is named, since its address may point at the hidden
  // temporary name Burn set.
  if (devices_[n - 1].image)
    defineDestino({imagePath_, true});
  else if (address.startsWith(QLatin1String("stdio:")))
    defineDestino({address.mid(6), true});
  else
    defineDestino({devices_[n - 1].name, false});
  if (grab_ && grab_->address == address && !load)
    return grab_->drive;
  auto grab = std::make_unique<Grab>();
  grab->address = address;
  QByteArray adr = localPath(address);
  int r = 0;
  QString why;
  // Opening a drive (and loading its tray) takes seconds on a real one.
  aguarda((load ? QStringLiteral("Fechando a bandeja de %1...")
                : QStringLiteral("Acessando a unidade %1..."))
              .arg(devices_[n - 1].name),
          [&] {
            release();
            r = ::burn::burn_drive_scan_and_grab(&grab->infos, adr.data(), load ? 1 : 0);
            // Anything but 1 is a failure; the queued messages give the reason.
            if (r != 1)
              why = drainMessages();
          });
  if (r != 1) {
    fail(DiscError::DeviceNotReady,
         QStringLiteral("Não foi possível acessar o dispositivo %1%2")
             .arg(devices_[n - 1].name, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    return nullptr;
  }
  // The drive grabbed by address is the first entry of infos.
  grab->drive = grab->infos[0].drive;
  grab_ = std::move(grab);
  return grab_->drive;
}

// With eject the tray opens as the drive is let go.
void DiscWriter::release(bool eject) {
  if (!grab_)
    return;
  ::burn::burn_drive_release(grab_->drive, eject ? 1 : 0);
  ::burn::burn_drive_info_free(grab_->infos);
  grab_.reset();
  drainMessages();
}

// The image writer is ready when the image's folder exists and accepts writing. A disc still
// loading is waited for up to 50 times 100 ms, 5 s in all; only a blank or appendable disc is
// ready.
bool DiscWriter::GetDeviceReady(int n) {
  if (!validDevice(n))
    return false;
  if (busy())
    return refuseBusy();
  if (devices_[n - 1].image) {
    const QFileInfo folder(QFileInfo(imagePath_).absolutePath());
    if (!imagePath_.isEmpty() && folder.isDir() && folder.isWritable())
      return succeed();
    return fail(DiscError::DeviceNotReady,
                QStringLiteral("A pasta da imagem não existe ou não aceita gravação."));
  }
  auto* drive = static_cast<::burn::burn_drive*>(acquire(n));
  if (!drive)
    return false;
  ::burn::burn_disc_status status = ::burn::burn_disc_get_status(drive);
  if (status == ::burn::BURN_DISC_UNREADY)
    aguarda(QStringLiteral("Aguardando o disco da unidade %1...").arg(devices_[n - 1].name), [&] {
      for (int i = 0; i < 50 && status == ::burn::BURN_DISC_UNREADY; ++i) {
        usleep(100000);
        status = ::burn::burn_disc_get_status(drive);
      }
    });
  if (status == ::burn::BURN_DISC_BLANK || status == ::burn::BURN_DISC_APPENDABLE)
    return succeed();
  return fail(DiscError::DeviceNotReady,
              status == ::burn::BURN_DISC_EMPTY
                  ? QStringLiteral("Não há disco na unidade.")
                  : QStringLiteral("O disco da unidade não aceita gravação."));
}

void DiscWriter::setBurnDevice(int n) {
  // Checked against kMaxDevices, not the current list; validDevice checks the list when the number
  // is used. Speeds are cleared, so GetSpeeds must run again for the new device.
  if (n < 1 || n > kMaxDevices)
    throw std::out_of_range(QStringLiteral("Dispositivo inválido: %1").arg(n).toStdString());
  burnDevice_ = n;
  speeds_.clear();
  burnSpeed_ = 0;
}

// For the image writer, this is the free space of the image's folder. For a drive, it is the
// medium's profile number and name and the space libburn reports for default write options, which
// Prepare compares with the image size.
bool DiscWriter::GetDeviceInfo(int n) {
  if (!validDevice(n))
    return false;
  if (devices_[n - 1].image) {
    medium_ = QStringLiteral("Arquivo de imagem");
    mediumProfile_ = -1;
    freeBytes_ = QStorageInfo(QFileInfo(imagePath_).absolutePath()).bytesAvailable();
    return succeed();
  }
  auto* drive = static_cast<::burn::burn_drive*>(acquire(n));
  if (!drive)
    return false;
  int profile = 0;
  char name[80] = {};
  if (::burn::burn_disc_get_profile(drive, &profile, name) > 0) {
    mediumProfile_ = profile;
    medium_ = QString::fromLatin1(name);
  } else {
    mediumProfile_ = -1;
    medium_.clear();
  }
  ::burn::burn_write_opts* opts = ::burn::burn_write_opts_new(drive);
  freeBytes_ = qint64(::burn::burn_disc_available_space(drive, opts));
  ::burn::burn_write_opts_free(opts);
  drainMessages();
  return succeed();
}

// The argument is ignored: the speeds are those of burnDevice_, and the fastest becomes
// burnSpeed_.
bool DiscWriter::GetSpeeds(int) {
  if (!validDevice(burnDevice_))
    return false;
  speeds_.clear();
  if (!devices_[burnDevice_ - 1].image) {
    auto* drive = static_cast<::burn::burn_drive*>(acquire(burnDevice_));
    if (!drive)
      return false;
    int profile = 0;
    char name[80] = {};
    if (::burn::burn_disc_get_profile(drive, &profile, name) > 0)
      mediumProfile_ = profile;
    ::burn::burn_speed_descriptor* list = nullptr;
    // Example: the loaded profile lists 11080 and another profile 5540; the first pass keeps 11080
    // only and the second pass never runs.
    if (::burn::burn_drive_get_speedlist(drive, &list) > 0) {
      // Speeds of the medium loaded when it reports any, else every write speed.
      for (int pass = 0; pass < 2 && speeds_.isEmpty(); ++pass)
        for (auto* s = list; s; s = s->next)
          if (s->write_speed > 0 && (pass == 1 || s->profile_loaded == mediumProfile_) &&
              !speeds_.contains(s->write_speed))
            speeds_ << s->write_speed;
      ::burn::burn_drive_free_speedlist(&list);
    }
    std::sort(speeds_.begin(), speeds_.end(), std::greater<int>());
  }
  // With no speed reported, or for the image writer, a single 0 keeps the list usable and is
  // passed to burn_drive_set_speed as it is.
  if (speeds_.isEmpty())
    speeds_ << 0;
  burnSpeed_ = speeds_.first();
  return succeed();
}

int DiscWriter::GetBurnSpeedsEntry(int n) const {
  return n >= 1 && n <= speeds_.size() ? speeds_[n - 1] : 0;
}

// Rounds kB/s to the nearest multiple of 1x. 16620 on a DVD profile (0x10 to 0x2f) gives 12.0 and
// "12x"; 7056 with no medium gives 40 and "40x". Less than half of 1x gives an empty text.
QString DiscWriter::SpeedToText(int speed) const {
  if (speed <= 0)
    return QString();
  // kB/s of 1x: CD 176.4, DVD 1385, BD 4495.5; a drive without a medium counts as CD.
  double unit = 176.4;
  if (mediumProfile_ >= 0x10 && mediumProfile_ <= 0x2f)
    unit = 1385.0;
  else if (mediumProfile_ >= 0x40 && mediumProfile_ <= 0x43)
    unit = 4495.5;
  const int factor = int(speed / unit + 0.5);
  return factor > 0 ? QStringLiteral("%1x").arg(factor) : QString();
}

bool DiscWriter::setBurnSpeed(int position) {
  if (!requireActive())
    return false;
  if (position < 1 || position > speeds_.size())
    return fail(DiscError::NoSpeeds,
                QStringLiteral("A velocidade %1 não está na lista do dispositivo.").arg(position));
  // position counts from 1 into the list GetSpeeds built.
  burnSpeed_ = speeds_[position - 1];
  return succeed();
}

bool DiscWriter::EjectDevice(int n) {
  return tray(n, true);
}

bool DiscWriter::CloseDevice(int n) {
  return tray(n, false);
}

// Opening releases the drive with an eject; closing grabs it again with a load.
bool DiscWriter::tray(int n, bool open) {
  // Opening needs only the current grab, without a load, before releasing with eject; a failed
  // grab on closing becomes TrayFailed with its text. The image writer has no tray and always
  // succeeds.
  if (!validDevice(n))
    return false;
  if (busy())
    return refuseBusy();
  if (devices_[n - 1].image)
    return succeed();
  if (!acquire(n, !open))
    return open ? false : fail(DiscError::TrayFailed, lastErrorText_);
  if (open)
    aguarda(QStringLiteral("Abrindo a bandeja de %1...").arg(devices_[n - 1].name),
            [&] { release(true); });
  return succeed();
}

// Everything goes to the disc's root: any destination but empty, "\\" or "/" is refused. A name
// that differs from a listed one only in case counts as taken, unless the name and the source file
// are both the same. Only a running burn blocks changes; a verification does not.
bool DiscWriter::AddFile(const QString& source, const QString& destination, const QString& name) {
  if (!requireActive())
    return false;
  if (job_)
    return refuseBusy();
  if (!destination.isEmpty() && destination != QLatin1String("\\") &&
      destination != QLatin1String("/"))
    return fail(
        DiscError::NameTaken,
        QStringLiteral("Só a raiz do disco recebe arquivos (destino %1).").arg(destination));
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
      name == QLatin1String(".") || name == QLatin1String(".."))
    return fail(DiscError::NameTaken, QStringLiteral("Nome inválido no disco: %1").arg(name));
  if (!QFileInfo(source).isFile())
    return fail(DiscError::FileMissing, QStringLiteral("Arquivo não encontrado: %1").arg(source));
  for (const ProjectFile& f : files_) {
    if (f.name.compare(name, Qt::CaseInsensitive) != 0)
      continue;
    if (f.name == name && sameFile(f.source, source))
      return succeed();  // already in the project: one copy on the disc
    return fail(
        DiscError::NameTaken,
        QStringLiteral("Já há no disco um arquivo chamado %1 (de %2).").arg(name, f.source));
  }
  files_ << ProjectFile{source, name};
  return succeed();
}

// Clearing also forgets the size Prepare measured.
void DiscWriter::ClearAll() {
  if (job_) {
    refuseBusy();
    return;
  }
  files_.clear();
  imageSize_ = 0;
  succeed();
}

// Builds the image only to measure it: a size-only burn source is created, asked its size and
// freed. The size is then compared with the free space GetDeviceInfo reports; a negative free
// space skips that check.
bool DiscWriter::Prepare() {
  if (!requireProject())
    return false;
  for (const ProjectFile& f : files_)
    if (!QFileInfo(f.source).isFile())
      return fail(DiscError::FileMissing,
                  QStringLiteral("Arquivo não encontrado: %1").arg(f.source));
  if (!validDevice(burnDevice_))
    return false;
  drainMessages();
  try {
    IsoImagePtr image = buildTree(files_);
    auto opts = writeOptions(true);
    ::burn_source* source = nullptr;
    const int r = iso_image_create_burn_source(image.get(), opts.get(), &source);
    if (r < 0) {
      const QString why = drainMessages();
      return fail(DiscError::ImageFailed, QStringLiteral("A imagem não pôde ser montada: %1")
                                              .arg(why.isEmpty() ? textoDoLibisofs(r) : why));
    }
    auto* src = reinterpret_cast<::burn::burn_source*>(source);
    imageSize_ = qint64(src->get_size(src));
    ::burn::burn_source_free(src);
  } catch (const std::exception& e) {
    return fail(DiscError::ImageFailed, QString::fromUtf8(e.what()));
  }
  drainMessages();
  // Room for the image where it goes.
  if (!GetDeviceInfo(burnDevice_))
    return false;
  if (freeBytes_ >= 0 && freeBytes_ < imageSize_) {
    const QString where =
        devices_[burnDevice_ - 1].image
            ? QStringLiteral("Espaço insuficiente em %1").arg(QFileInfo(imagePath_).absolutePath())
            : QStringLiteral("O disco não tem espaço suficiente");
    return fail(DiscError::NoSpace, QStringLiteral("%1: a imagem tem %2 MB e há %3 MB livres.")
                                        .arg(where, megabytes(imageSize_), megabytes(freeBytes_)));
  }
  return succeed();
}

bool DiscWriter::Burn() {
  if (!requireProject())
    return false;
  if (!validDevice(burnDevice_))
    return false;
  // The last written image or address is forgotten first, so Verify never checks an earlier burn
  // after a failed start.
  writtenImage_.clear();
  writtenAddress_.clear();
  auto job = std::make_unique<Job>();
  job->imageFile = devices_[burnDevice_ - 1].image;
  if (job->imageFile) {
    job->target = imagePath_;
    try {
      // The temporary file beside imagePath_ is created before the image is built, and its name
      // becomes the device's address below.
      job->escrita = std::make_unique<EscritaAtomica>(imagePath_);
    } catch (const ErroGravacao& e) {
      return fail(DiscError::StartFailed, e.message());
    }
    // The image writer's address follows the path given last.
    devices_[burnDevice_ - 1].address = QStringLiteral("stdio:") + job->escrita->temporario();
  }
  drainMessages();
  try {
    job->image = buildTree(files_);
    auto opts = writeOptions(false);
    ::burn_source* source = nullptr;
    const int r = iso_image_create_burn_source(job->image.get(), opts.get(), &source);
    if (r < 0)
      throw std::runtime_error(QStringLiteral("A imagem não pôde ser montada: %1")
                                   .arg(textoDoLibisofs(r))
                                   .toStdString());
    job->isoSource = reinterpret_cast<::burn::burn_source*>(source);
  } catch (const std::exception& e) {
    return fail(DiscError::ImageFailed, QString::fromUtf8(e.what()));
  }
  // The image size in bytes, used for progress until the drive reports sectors.
  job->size = qint64(job->isoSource->get_size(job->isoSource));

  auto* drive = static_cast<::burn::burn_drive*>(acquire(burnDevice_));
  // From here every early return resets the job, whose destructor frees the libburn objects built
  // so far.
  if (!drive) {
    const QString why = lastErrorText_;
    job.reset();
    return fail(DiscError::StartFailed, why);
  }
  job->drive = drive;
  job->disc = ::burn::burn_disc_create();
  job->session = ::burn::burn_session_create();
  ::burn::burn_disc_add_session(job->disc, job->session, BURN_POS_END);
  job->track = ::burn::burn_track_create();
  ::burn::burn_track_define_data(job->track, 0, 0, 1, BURN_MODE1);
  if (::burn::burn_track_set_source(job->track, job->isoSource) != ::burn::BURN_SOURCE_OK) {
    job.reset();
    return fail(DiscError::StartFailed, QStringLiteral("A trilha de dados não pôde ser criada."));
  }
  ::burn::burn_session_add_track(job->session, job->track, BURN_POS_END);

  // No power calibration, buffer underrun protection on, and the disc closed after this session.
  job->opts = ::burn::burn_write_opts_new(drive);
  ::burn::burn_write_opts_set_perform_opc(job->opts, 0);
  ::burn::burn_write_opts_set_underrun_proof(job->opts, 1);
  ::burn::burn_write_opts_set_multi(job->opts, 0);  // close the disc
  char reasons[BURN_REASONS_LEN] = {};
  // libburn picks a write type that suits the disc. When none does, its reasons text, or the
  // queued messages, explain why.
  if (::burn::burn_write_opts_auto_write_type(job->opts, job->disc, reasons, 0) ==
      ::burn::BURN_WRITE_NONE) {
    const QString why = QString::fromLocal8Bit(reasons).trimmed();
    job.reset();
    return fail(DiscError::StartFailed, QStringLiteral("O disco não aceita esta gravação: %1")
                                            .arg(why.isEmpty() ? drainMessages() : why));
  }
  ::burn::burn_drive_set_speed(drive, 0, burnSpeed_);
  drainMessages();
  // Cleared just before the write, so only this run's end message sets it again.
  g_writeThreadEnded = false;
  ::burn::burn_disc_write(job->opts, job->disc);
  // The call returns at once; from here poll follows the write on every timer tick.
  job_ = std::move(job);
  timer_->start();
  return succeed();
}

// Ignores the spawning state. At idle, messages are collected and the end of the write thread is
// awaited: the first idle tick starts idleFor and returns, and later ticks return until it reads
// 10 s. finishBurn runs once the end message came or 10 s have passed; otherwise progress is
// reported.
void DiscWriter::poll() {
  ::burn::burn_progress progress{};
  const ::burn::burn_drive_status status = ::burn::burn_drive_get_status(job_->drive, &progress);
  if (status == ::burn::BURN_DRIVE_SPAWNING)
    return;
  if (status == ::burn::BURN_DRIVE_IDLE) {
    const QString more = drainMessages();
    if (!more.isEmpty())
      job_->messages += (job_->messages.isEmpty() ? QString() : QStringLiteral("; ")) + more;
    if (!g_writeThreadEnded && job_->idleFor.isValid() && job_->idleFor.elapsed() < 10000)
      return;
    if (!g_writeThreadEnded && !job_->idleFor.isValid()) {
      job_->idleFor.start();
      return;
    }
    QThread::msleep(20);  // the thread removes itself just after its last message
    finishBurn();
    return;
  }
  job_->started = true;
  // Uses the drive's sector count when it has one, else the image size; written is the sector
  // reached times 2048.
  const double total = progress.sectors > 0 ? double(progress.sectors) * 2048 : double(job_->size);
  const double written = double(progress.sector) * 2048;
  size_t fifoSize = 0;
  size_t fifoFree = 0;
  iso_ring_buffer_get_status(reinterpret_cast<::burn_source*>(job_->isoSource), &fifoSize,
                             &fifoFree);
  // Fill of libisofs's ring buffer: 64 MB with 16 MB free gives 75.
  const float cache = fifoSize > 0 ? float(100.0 * (fifoSize - fifoFree) / fifoSize) : 0.0f;
  // A drive reports its own buffer; a file has none, so the fifo in front of it shows.
  const float buffer = progress.buffer_capacity > 0
                           ? float(100.0 * (progress.buffer_capacity - progress.buffer_available) /
                                   progress.buffer_capacity)
                           : cache;
  // Clamped to 0 to 100.
  const float percent = total > 0 ? float(qBound(0.0, 100.0 * written / total, 100.0)) : 0.0f;
  emit OnProcess(percent, buffer, cache, written, double(job_->size));
}

// job_ is emptied first, so busy() and the timer see no burn while the outcome is worked out.
// burn_drive_wrote_well is read before the job frees its sources. The error is chosen in order: an
// abort, a write that went badly, then any library message at all. An image is kept only when
// there is no error; for a disc, its address is kept for Verify and the drive is re-assessed.
void DiscWriter::finishBurn() {
  if (!job_)
    return;
  std::unique_ptr<Job> job = std::move(job_);
  const bool wroteWell = ::burn::burn_drive_wrote_well(job->drive) > 0;
  QString messages = job->messages;
  const QString more = drainMessages();
  if (!more.isEmpty())
    messages += (messages.isEmpty() ? QString() : QStringLiteral("; ")) + more;
  const bool image = job->imageFile;
  std::unique_ptr<EscritaAtomica> escrita = std::move(job->escrita);
  const QString target = job->target;
  const qint64 size = job->size;
  const QString address = grab_ ? grab_->address : QString();
  job.reset();  // frees the sources, which closes the files libisofs read
  // The timer keeps running while a verification still needs it.
  if (verification_ == nullptr)
    timer_->stop();

  QString error;
  // The image writer's grab is let go at once; a drive stays grabbed so Verify can read it.
  if (image)
    release();  // closes the image file
  if (abortRequested_) {
    error = kAbortedByUser;
  } else if (!wroteWell) {
    error = QStringLiteral("A gravação falhou%1")
                .arg(messages.isEmpty() ? QString() : QStringLiteral(": ") + messages);
  } else if (!messages.isEmpty()) {
    // libisofs goes on over a file it cannot read (filling it with zeros): not a good copy.
    error = QStringLiteral("A gravação terminou com erros: %1").arg(messages);
  }
  // Cleared here so the next burn starts without the abort.
  abortRequested_ = false;
  if (image) {
    if (error.isEmpty()) {
      // Synced, then renamed over the chosen name. Dying before the rename leaves the old
      // file of that name (if any) untouched and a hidden temporary file beside it, which the
      // next clean-up of the folder removes; after it, the whole image.
      try {
        escrita->conclui();
        writtenImage_ = target;
      } catch (const ErroGravacao& e) {
        error = QStringLiteral("A imagem não pôde ser gravada: %1").arg(e.message());
      }
    }
    escrita.reset();  // removes the temporary file unless it became the image
  } else if (error.isEmpty()) {
    writtenAddress_ = address;
    if (grab_)
      ::burn::burn_drive_re_assess(grab_->drive, 0);
  }
  if (error.isEmpty()) {
    emit OnProcess(100.0f, 0.0f, 0.0f, double(size), double(size));
    succeed();
  } else {
    // An abort leaves the error code Ok with the abort text. OnBurnDone comes in every case, with
    // an empty text on success.
    fail(error == kAbortedByUser ? DiscError::Ok : DiscError::WriteFailed, error);
  }
  emit OnBurnDone(error);
}

// Only asks libburn to cancel; the burn ends through poll and finishBurn, which reads
// abortRequested_.
void DiscWriter::Abort() {
  if (!job_) {
    succeed();
    return;
  }
  abortRequested_ = true;
  ::burn::burn_drive_cancel(job_->drive);
  succeed();
}

// Reads back the image file of the last burn, or else the drive still grabbed at the address it
// wrote. The total counts each source twice, as the source hash and the disc read both add to
// doneBytes: 100 MB and 50 MB give 300 MB. The worker owns the reader and a copy of items, and
// pollVerify collects the result.
bool DiscWriter::Verify(const QList<VerifyItem>& items) {
  if (!requireActive())
    return false;
  if (busy())
    return refuseBusy();
  std::unique_ptr<MediumReader> reader;
  if (!writtenImage_.isEmpty()) {
    auto file = std::make_unique<FileReader>(writtenImage_);
    QString error;
    if (!file->open(&error))
      return fail(DiscError::VerifyFailed,
                  QStringLiteral("A imagem %1 não pôde ser lida: %2").arg(writtenImage_, error));
    reader = std::move(file);
  } else if (!writtenAddress_.isEmpty() && grab_ && grab_->address == writtenAddress_) {
    reader = std::make_unique<DriveReader>(grab_->drive);
  } else {
    return fail(DiscError::VerifyFailed, QStringLiteral("Não há gravação a conferir."));
  }

  auto v = std::make_unique<Verification>();
  qint64 total = 0;
  for (const VerifyItem& item : items)
    total += 2 * QFileInfo(item.source).size();
  v->totalBytes = std::max<qint64>(total, 1);
  Verification* state = v.get();
  v->thread = std::thread([state, items, reader = std::move(reader)]() mutable {
    VerifyReport& report = state->report;
    IsoImage* raw = nullptr;
    IsoReadOpts* ropts = nullptr;
    iso_image_new("verify", &raw);
    IsoImagePtr image(raw);
    iso_read_opts_new(&ropts, 0);
    // The Joliet tree is read, as writeOptions wrote one without Rock Ridge; libisofs's own MD5
    // checks are off.
    iso_read_opts_set_no_rockridge(ropts, 1);
    iso_read_opts_set_preferjoliet(ropts, 1);
    iso_read_opts_set_no_md5(ropts, 1);
    IsoDataSource* src = dataSourceOver(reader.get());
    IsoReadImageFeatures* features = nullptr;
    const int r = iso_image_import(image.get(), src, ropts, &features);
    iso_read_opts_free(ropts);
    iso_data_source_unref(src);
    if (features)
      iso_read_image_features_destroy(features);
    // A medium that cannot be imported ends the run with report.error and no per-file problems.
    if (r < 0) {
      report.error =
          QStringLiteral("O disco gravado não pôde ser lido: %1").arg(textoDoLibisofs(r));
      drainMessages();
      state->done = true;
      return;
    }
    const QString volume = QString::fromUtf8(iso_image_get_volume_id(image.get()));
    if (volume != QLatin1String(kVolumeId))
      report.problems << QStringLiteral("O volume gravado se chama \"%1\" em vez de \"%2\".")
                             .arg(volume, QLatin1String(kVolumeId));
    // Only files at the root are indexed, by their name on the disc, as buildTree puts every file
    // there.
    QHash<QString, DiscFile> onDisc;
    IsoDirIter* iter = nullptr;
    if (iso_dir_get_children(iso_image_get_root(image.get()), &iter) == 1) {
      IsoNode* node = nullptr;
      while (iso_dir_iter_next(iter, &node) == 1) {
        if (iso_node_get_type(node) != LIBISO_FILE)
          continue;
        auto* file = reinterpret_cast<IsoFile*>(node);
        DiscFile entry;
        entry.size = qint64(iso_file_get_size(file));
        int count = 0;
        iso_file_section* sections = nullptr;
        // Sections come in blocks of 2048 bytes: block 100 starts at byte 204800.
        if (iso_file_get_old_image_sections(file, &count, &sections, 0) == 1) {
          for (int i = 0; i < count; ++i)
            entry.extents << Extent{qint64(sections[i].block) * 2048, qint64(sections[i].size)};
          free(sections);
        }
        onDisc.insert(QString::fromUtf8(iso_node_get_name(node)), entry);
      }
      iso_dir_iter_free(iter);
    }
    drainMessages();

    std::vector<char> block(kReadBlock);
    for (const VerifyItem& item : items) {
      if (state->cancel)
        break;
      const auto found = onDisc.constFind(item.name);
      if (found == onDisc.constEnd()) {
        report.problems << QStringLiteral("%1: não está no disco.").arg(item.name);
        continue;
      }
      // Read before hashing and compared with the size on the disc only after both hashes.
      const qint64 sourceSize = QFileInfo(item.source).size();
      // The source is hashed on a second thread while the disc is read here.
      QString sourceError;
      // doneBytes gets the growth of each callback's count, so both threads add to the same total;
      // returning false on cancel stops the hash.
      auto sourceDigest = std::async(std::launch::async, [&]() -> QString {
        try {
          qint64 last = 0;
          // Empty when cancelled: the loop below stops on the cancel flag first.
          return md5(item.source,
                     [&](qint64 done, qint64) {
                       state->doneBytes += done - last;
                       last = done;
                       return !state->cancel.load();
                     })
              .value_or(QString());
        } catch (const std::exception& e) {
          sourceError = QString::fromUtf8(e.what());
          return QString();
        }
      });
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
      EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
      QString readError;
      for (const Extent& extent : found->extents) {
        // Each extent is read in blocks of at most kReadBlock; the first read error stops every
        // extent.
        for (qint64 at = 0; at < extent.size && readError.isEmpty() && !state->cancel;) {
          const qint64 n = std::min<qint64>(kReadBlock, extent.size - at);
          if (!reader->read(extent.offset + at, block.data(), n, &readError))
            break;
          EVP_DigestUpdate(context.get(), block.data(), size_t(n));
          at += n;
          state->doneBytes += n;
        }
      }
      const QString discDigest = hexDigest(context.get());
      // Waits for the source hash even after a cancel, which the hash also sees, so the references
      // it holds stay valid.
      const QString sourceMd5 = sourceDigest.get();
      if (state->cancel)
        break;
      // Only the first problem of a file is reported, in this order: reading the disc, reading the
      // source, size, content, then the stored MD5. checked counts the files that pass all of
      // them.
      if (!readError.isEmpty()) {
        report.problems
            << QStringLiteral("%1: erro ao ler do disco (%2).").arg(item.name, readError);
      } else if (!sourceError.isEmpty()) {
        report.problems
            << QStringLiteral("%1: o original não pôde ser lido (%2).").arg(item.name, sourceError);
      } else if (found->size != sourceSize) {
        report.problems << QStringLiteral("%1: tem %2 bytes no disco e %3 no original.")
                               .arg(item.name, QLocale().toString(found->size),
                                    QLocale().toString(sourceSize));
      } else if (discDigest != sourceMd5) {
        report.problems
            << QStringLiteral("%1: o conteúdo no disco difere do original.").arg(item.name);
      } else if (!item.storedMd5.isEmpty() && discDigest != item.storedMd5) {
        report.problems
            << QStringLiteral("%1: o MD5 difere do registrado para a ata.").arg(item.name);
      } else {
        ++report.checked;
      }
    }
    // A cancel that arrives after the last file is still reported as aborted.
    report.aborted = state->cancel;
    state->done = true;
  });
  verification_ = std::move(v);
  timer_->start();
  return succeed();
}

// Only raises the flag; the worker sees it between reads, and pollVerify delivers the end.
void DiscWriter::AbortVerify() {
  if (verification_)
    verification_->cancel = true;
}

// Reports the percentage each tick until done. Then it joins, copies the report, drops the state,
// stops the timer unless a burn runs, and emits 100 followed by OnVerifyDone.
void DiscWriter::pollVerify() {
  Verification* v = verification_.get();
  const float percent =
      float(qBound(0.0, 100.0 * double(v->doneBytes.load()) / double(v->totalBytes), 100.0));
  if (!v->done) {
    emit OnVerifyProcess(percent);
    return;
  }
  v->thread.join();
  const VerifyReport report = v->report;
  verification_.reset();
  if (!job_)
    timer_->stop();
  emit OnVerifyProcess(100.0f);
  emit OnVerifyDone(report);
}

}  // namespace tavex::burn
