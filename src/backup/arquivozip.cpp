/*
 * Builds and reads the backup's zip archives through libzip, with zlib for CRCs and for the
 * compression test. EscritorZip gives libzip two callback sources. Fonte streams each added file
 * while counting its CRC and length. Destino reads the existing archive and writes the new one
 * into a temporary file, which is synced and renamed over it. adiciona() only queues members;
 * grava() runs libzip's close, which pulls every Fonte and drives Destino's write commands, then
 * copies each Fonte's counts into membros_. The reading functions open the finished archive
 * read-only through LeitorZip and read members with leMembro.
 */
#include "backup/arquivozip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "backup/processo.h"
#include "common/escritaatomica.h"
#include "common/textosistema.h"

namespace tavex {

// Maps each libzip error code to a Portuguese phrase; a code with no case of its own falls to the
// default branch, which keeps the number in the text.
QString textoErroZip(int codigo, int erroSistema) {
  QString texto;
  switch (codigo) {
    case ZIP_ER_OK:
      texto = QStringLiteral("sem erro");
      break;
    case ZIP_ER_MULTIDISK:
      texto = QStringLiteral("arquivos zip em vários volumes não são aceitos");
      break;
    case ZIP_ER_RENAME:
      texto = QStringLiteral("não foi possível renomear o arquivo temporário");
      break;
    case ZIP_ER_CLOSE:
      texto = QStringLiteral("não foi possível fechar o arquivo");
      break;
    case ZIP_ER_SEEK:
      texto = QStringLiteral("erro ao posicionar a leitura");
      break;
    case ZIP_ER_READ:
      texto = QStringLiteral("erro de leitura");
      break;
    case ZIP_ER_WRITE:
      texto = QStringLiteral("erro de gravação");
      break;
    case ZIP_ER_CRC:
      texto = QStringLiteral("o conteúdo não confere com o que foi gravado");
      break;
    case ZIP_ER_ZIPCLOSED:
      texto = QStringLiteral("o arquivo zip já foi fechado");
      break;
    case ZIP_ER_NOENT:
      texto = QStringLiteral("o arquivo não existe");
      break;
    case ZIP_ER_EXISTS:
      texto = QStringLiteral("o arquivo já existe");
      break;
    case ZIP_ER_OPEN:
      texto = QStringLiteral("não foi possível abrir o arquivo");
      break;
    case ZIP_ER_TMPOPEN:
      texto = QStringLiteral("não foi possível criar o arquivo temporário");
      break;
    case ZIP_ER_ZLIB:
      texto = QStringLiteral("os dados comprimidos estão danificados");
      break;
    case ZIP_ER_MEMORY:
      texto = QStringLiteral("falta memória");
      break;
    case ZIP_ER_CHANGED:
      texto = QStringLiteral("o membro foi alterado");
      break;
    case ZIP_ER_COMPNOTSUPP:
      texto = QStringLiteral("método de compressão não suportado");
      break;
    case ZIP_ER_EOF:
      texto = QStringLiteral("o arquivo termina antes do esperado");
      break;
    case ZIP_ER_INVAL:
      texto = QStringLiteral("argumento inválido");
      break;
    case ZIP_ER_NOZIP:
      texto = QStringLiteral("não é um arquivo zip");
      break;
    case ZIP_ER_INTERNAL:
      texto = QStringLiteral("erro interno da biblioteca de arquivos zip");
      break;
    case ZIP_ER_INCONS:
      texto = QStringLiteral("o arquivo zip está danificado");
      break;
    case ZIP_ER_REMOVE:
      texto = QStringLiteral("não foi possível apagar o arquivo");
      break;
    case ZIP_ER_DELETED:
      texto = QStringLiteral("o membro foi apagado");
      break;
    case ZIP_ER_ENCRNOTSUPP:
      texto = QStringLiteral("método de criptografia não suportado");
      break;
    case ZIP_ER_RDONLY:
      texto = QStringLiteral("o arquivo zip só pode ser lido");
      break;
    case ZIP_ER_NOPASSWD:
      texto = QStringLiteral("falta a senha");
      break;
    case ZIP_ER_WRONGPASSWD:
      texto = QStringLiteral("a senha não confere");
      break;
    case ZIP_ER_OPNOTSUPP:
      texto = QStringLiteral("operação não suportada");
      break;
    case ZIP_ER_INUSE:
      texto = QStringLiteral("o arquivo ainda está em uso");
      break;
    case ZIP_ER_TELL:
      texto = QStringLiteral("erro ao obter a posição de leitura");
      break;
    case ZIP_ER_COMPRESSED_DATA:
      texto = QStringLiteral("os dados comprimidos são inválidos");
      break;
    default:
      texto = QStringLiteral("erro %1 da biblioteca de arquivos zip").arg(codigo);
      break;
  }
  // A nonzero erroSistema is an errno value, and its system text follows a colon: ZIP_ER_OPEN on a
  // missing file gives the open phrase, then the system's reason.
  if (erroSistema != 0)
    texto += QStringLiteral(": ") + textoDoSistema(erroSistema);
  return texto;
}

namespace {

// Bytes sampled by compensaComprimir: 256 KiB.
constexpr qsizetype kAmostra = 256 * 1024;
// The same level serves the sample test and the members, so the test predicts what the archive
// will actually get.
constexpr int kNivelDeflate = 6;
// 1 MiB block, shared by Fonte, crcDoArquivo and leMembro.
constexpr qsizetype kBlocoLeitura = 1 << 20;

QString textoDe(zip_error_t* erro) {
  // Only an error of kind ZIP_ET_SYS carries an errno. Other kinds, zlib's for one, carry numbers
  // of their own, so they pass 0 and no system text is added.
  const int sistema = zip_error_system_type(erro) == ZIP_ET_SYS ? zip_error_code_system(erro) : 0;
  return textoErroZip(zip_error_code_zip(erro), sistema);
}

QString textoDe(zip_t* zip) {
  return textoDe(zip_get_error(zip));
}

// Missing and wrong password both mean the configured password did not open a member.
bool senhaRecusada(int codigo) {
  return codigo == ZIP_ER_NOPASSWD || codigo == ZIP_ER_WRONGPASSWD;
}

}  // namespace

// Deflates the first kAmostra bytes in memory and compares sizes. Every doubtful case answers
// true: a file that cannot be opened (adiciona's own open check reports that), a sample under 512
// bytes, or a compress2 failure.
bool compensaComprimir(const QString& arquivo) {
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly))
    return true;
  const QByteArray amostra = f.read(kAmostra);
  // A sample this small says little about the file, so deflate is kept.
  if (amostra.size() < 512)
    return true;
  // compressBound is the largest size deflate can produce, so compress2 has room enough; it then
  // rewrites tamanho with the size actually produced.
  uLongf tamanho = compressBound(amostra.size());
  QByteArray saida(static_cast<qsizetype>(tamanho), Qt::Uninitialized);
  // Worked numbers: a full 262144-byte sample must deflate to under 254279.68 bytes, at least 7865
  // bytes smaller, for the file to be deflated.
  if (compress2(reinterpret_cast<Bytef*>(saida.data()), &tamanho,
                reinterpret_cast<const Bytef*>(amostra.constData()), amostra.size(),
                kNivelDeflate) != Z_OK)
    return true;
  // Under 3% saved is not worth deflating the whole file.
  return static_cast<double>(tamanho) < amostra.size() * 0.97;
}

// A file read for libzip that keeps the CRC and length of what was actually read.
struct EscritorZip::Fonte {
  // The file to stream, as given to adiciona().
  QString caminho;
  // Length announced to libzip through STAT, taken when the file was added; READ never delivers
  // beyond it.
  qint64 tamanho = 0;
  time_t mtime = 0;
  // Open only between libzip's OPEN and CLOSE commands; -1 otherwise.
  int fd = -1;
  // Running CRC-32 of the bytes handed to libzip; grava() copies it into MembroGravado.
  uLong crc = 0;
  qint64 lidos = 0;
  // Last failure of this source; grava() inspects it to name the file that broke the write.
  zip_error_t erro;
  // Read block; the range [inicio, fim) is the part not yet handed to libzip.
  QByteArray buffer;
  qsizetype inicio = 0;
  qsizetype fim = 0;

  // The error must be initialised before libzip can ask for it through ZIP_SOURCE_ERROR; the
  // destructor also closes a descriptor left open.
  Fonte() { zip_error_init(&erro); }
  ~Fonte() {
    if (fd >= 0)
      ::close(fd);
    zip_error_fini(&erro);
  }

  // C trampoline that libzip calls with the Fonte pointer given to zip_source_function.
  static zip_int64_t chamada(void* estado, void* dados, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<Fonte*>(estado)->executa(dados, len, cmd);
  }

  // Serves libzip's source commands for one member. The source offers no seeking, so libzip reads
  // it from start to end after OPEN.
  zip_int64_t executa(void* dados, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        fd = ::open(QFile::encodeName(caminho).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          zip_error_set(&erro, ZIP_ER_OPEN, errno);
          return -1;
        }
        // Only a hint to the kernel that the read goes front to back; its result is not needed.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Counters restart on each OPEN, so the CRC and length describe one complete pass.
        crc = crc32(0, nullptr, 0);
        lidos = 0;
        inicio = fim = 0;
        buffer.resize(kBlocoLeitura);
        return 0;
      // Fills libzip's len bytes from the block and refills the block when it runs out. A 2.5 MiB
      // file is read as 1 MiB, 1 MiB and 0.5 MiB. Once lidos reaches tamanho the loop stops, a
      // short count is returned, and the next call returns 0, which libzip takes as the end.
      case ZIP_SOURCE_READ: {
        auto* destino = static_cast<char*>(dados);
        zip_uint64_t entregues = 0;
        while (entregues < len) {
          if (inicio == fim) {
            // Never more than the length announced: a file that grows meanwhile is cut there.
            const qint64 restante = tamanho - lidos - (fim - inicio);
            if (restante <= 0)
              break;
            ssize_t n;
            do {
              // EINTR only means a signal interrupted the read, so the read is retried.
              n = ::read(fd, buffer.data(), std::min<qint64>(buffer.size(), restante));
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
              zip_error_set(&erro, ZIP_ER_READ, errno);
              return -1;
            }
            // The file ended before its announced length: what was read is delivered, and libzip
            // sees the end early.
            if (n == 0)
              break;
            inicio = 0;
            fim = n;
          }
          const auto parte = std::min<zip_uint64_t>(len - entregues, fim - inicio);
          memcpy(destino + entregues, buffer.constData() + inicio, parte);
          // The CRC is taken over the bytes as delivered, so it describes what entered the
          // archive, not the file as it may be later.
          crc = crc32_z(crc, reinterpret_cast<const Bytef*>(destino + entregues), parte);
          inicio += parte;
          entregues += parte;
          lidos += parte;
        }
        return static_cast<zip_int64_t>(entregues);
      }
      // Releases the descriptor and the 1 MiB block until a new OPEN.
      case ZIP_SOURCE_CLOSE:
        if (fd >= 0)
          ::close(fd);
        fd = -1;
        buffer = QByteArray();
        return 0;
      // Size and time come from the values adiciona() set, not from a fresh stat, so they agree
      // with READ's limit.
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, dados, len, &erro);
        if (!st)
          return -1;
        zip_stat_init(st);
        st->size = tamanho;
        st->mtime = mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&erro, dados, len);
      // Nothing is freed: the Fonte lives in fontes_, so its counts are still there after grava().
      case ZIP_SOURCE_FREE:
        return 0;  // the writer owns this
      // SEEK and TELL are left out, which keeps libzip reading the source as a stream.
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&erro, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// The archive file as libzip sees it: read where it lies, written into a hidden temporary file
// beside it that is synced and renamed over it on commit. libzip's own file source neither
// syncs nor keeps the archive private while it is written.
struct EscritorZip::Destino {
  // Archive path as given; local is the same path encoded for system calls.
  QString caminho;
  QByteArray local;
  int leitura = -1;
  // Descriptor of the temporary file between BEGIN_WRITE and COMMIT_WRITE or ROLLBACK_WRITE; -1
  // otherwise.
  int escrita = -1;
  // Temporary file's path while it exists under its own name. It is cleared once renamed, so it is
  // never unlinked afterwards.
  QString temporario;
  zip_error_t erro;
  // Caller's hook from setRegistroParcial, given the temporary path right after the file is
  // created.
  std::function<void(const QString&)> registroParcial;

  explicit Destino(const QString& c) : caminho(c), local(QFile::encodeName(c)) {
    zip_error_init(&erro);
  }
  // A writer destroyed in the middle of a write closes and removes the temporary file, leaving the
  // archive untouched.
  ~Destino() {
    fechaLeitura();
    descartaEscrita();
    zip_error_fini(&erro);
  }

  void fechaLeitura() {
    if (leitura >= 0)
      ::close(leitura);
    leitura = -1;
  }
  void descartaEscrita() {
    if (escrita >= 0)
      ::close(escrita);
    escrita = -1;
    if (!temporario.isEmpty())
      ::unlink(QFile::encodeName(temporario).constData());
    temporario.clear();
  }
  // Records the failure for ZIP_SOURCE_ERROR and returns libzip's failure value. The default
  // argument reads errno at the call, so the call must come before anything else can change errno.
  zip_int64_t falha(int codigo, int sistema = errno) {
    zip_error_set(&erro, codigo, sistema);
    return -1;
  }

  static zip_int64_t chamada(void* estado, void* dados, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<Destino*>(estado)->executa(dados, len, cmd);
  }

  // Shared by SEEK on the archive and SEEK_WRITE on the temporary file; libzip's offset and whence
  // go to lseek as they are.
  zip_int64_t posiciona(int fd, void* dados, zip_uint64_t len) {
    auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, dados, len, &erro);
    if (!args)
      return -1;
    if (::lseek(fd, args->offset, args->whence) < 0)
      return falha(ZIP_ER_SEEK);
    return 0;
  }

  zip_int64_t posicao(int fd) {
    const off_t p = ::lseek(fd, 0, SEEK_CUR);
    return p < 0 ? falha(ZIP_ER_TELL) : static_cast<zip_int64_t>(p);
  }

  // Creates the temporary file in the archive's own folder, so the later rename stays on one file
  // system and swaps the name in one step. For /x/backup/copia.zip the template is
  // /x/backup/.copia.zip.XXXXXX, and mkostemp replaces the six X with a unique suffix.
  zip_int64_t comecaEscrita() {
    const QFileInfo alvo(caminho);
    QByteArray modelo = QFile::encodeName(alvo.absolutePath() + QStringLiteral("/.") +
                                          alvo.fileName() + QStringLiteral(".XXXXXX"));
    escrita = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (escrita < 0)
      return falha(ZIP_ER_TMPOPEN);
    temporario = QFile::decodeName(modelo);
    // Private before the first byte: the members may be plain text with every user's row.
    // A medium without permissions (a FAT stick) refuses the mode; nothing can be done there.
    if (::fchmod(escrita, 0600) != 0 && errno != EPERM && errno != ENOTSUP) {
      const int e = errno;
      descartaEscrita();
      return falha(ZIP_ER_TMPOPEN, e);
    }
    // A hook that throws aborts the write: the file is removed, so no temporary file is left
    // unrecorded.
    if (registroParcial) {
      try {
        registroParcial(temporario);
      } catch (const std::exception&) {
        const int e = errno;
        descartaEscrita();
        return falha(ZIP_ER_TMPOPEN, e);
      }
    }
    return 0;
  }

  // write() may take fewer bytes than asked; the loop goes on from where it stopped and retries on
  // EINTR. Either all len bytes are written or the failure is reported.
  zip_int64_t escreve(const void* dados, zip_uint64_t len) {
    const char* p = static_cast<const char*>(dados);
    zip_uint64_t resta = len;
    while (resta > 0) {
      const ssize_t n = ::write(escrita, p, resta);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return falha(ZIP_ER_WRITE);
      }
      p += n;
      resta -= static_cast<zip_uint64_t>(n);
    }
    return static_cast<zip_int64_t>(len);
  }

  // The order is sync, close, rename, then sync the folder. fsync's EINVAL is let through, since
  // it only says this file cannot be synced at all.
  zip_int64_t conclui() {
    // On the disk before it takes the archive's name: a power cut after the rename must find
    // the whole new archive there, never a short one.
    if (::fsync(escrita) != 0 && errno != EINVAL)
      return falha(ZIP_ER_WRITE);
    // escrita is cleared before close, so descartaEscrita in the destructor never closes it a
    // second time, whether close succeeds or not.
    const int fd = escrita;
    escrita = -1;
    if (::close(fd) != 0)
      return falha(ZIP_ER_CLOSE);
    // The switch. Dying right here leaves the old archive or the whole new one under the name,
    // never a mixture; the temporary file, if the rename did not happen, is removed at the next
    // start (the run recorded it).
    if (::rename(QFile::encodeName(temporario).constData(), local.constData()) != 0)
      return falha(ZIP_ER_RENAME);
    // The temporary name no longer exists; clearing it keeps descartaEscrita from unlinking the
    // new archive.
    temporario.clear();
    try {
      // Syncing the folder makes the rename itself survive a power cut.
      sincronizaPasta(QFileInfo(caminho).absolutePath());
    } catch (const ErroGravacao&) {
      return falha(ZIP_ER_WRITE);
    }
    return 0;
  }

  // Serves libzip's commands on the archive: reads, seeks and stat on the existing file, and the
  // write commands on the temporary one.
  zip_int64_t executa(void* dados, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        // Opened anew on each OPEN, so the read side sees whatever file currently has the
        // archive's name.
        leitura = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
        return leitura < 0 ? falha(ZIP_ER_OPEN) : 0;
      case ZIP_SOURCE_READ: {
        ssize_t n;
        do {
          n = ::read(leitura, dados, len);
        } while (n < 0 && errno == EINTR);
        return n < 0 ? falha(ZIP_ER_READ) : n;
      }
      case ZIP_SOURCE_CLOSE:
        fechaLeitura();
        return 0;
      case ZIP_SOURCE_SEEK:
        return posiciona(leitura, dados, len);
      case ZIP_SOURCE_TELL:
        return posicao(leitura);
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, dados, len, &erro);
        if (!st)
          return -1;
        struct stat info {};
        // libzip takes a read error with ENOENT as "no archive yet".
        if (::stat(local.constData(), &info) != 0)
          return falha(ZIP_ER_READ);
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(info.st_size);
        st->mtime = info.st_mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_BEGIN_WRITE:
        return comecaEscrita();
      case ZIP_SOURCE_WRITE:
        return escreve(dados, len);
      case ZIP_SOURCE_SEEK_WRITE:
        return posiciona(escrita, dados, len);
      case ZIP_SOURCE_TELL_WRITE:
        return posicao(escrita);
      case ZIP_SOURCE_COMMIT_WRITE:
        return conclui();
      case ZIP_SOURCE_ROLLBACK_WRITE:
        descartaEscrita();
        return 0;
      // Called when libzip wants the archive gone; an archive that does not exist already counts
      // as removed.
      case ZIP_SOURCE_REMOVE:
        if (::unlink(local.constData()) != 0 && errno != ENOENT)
          return falha(ZIP_ER_REMOVE);
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&erro, dados, len);
      // Destino belongs to destino_, which outlives the zip handle because the writer's destructor
      // discards the handle first.
      case ZIP_SOURCE_FREE:
        return 0;  // the writer owns this
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
            ZIP_SOURCE_STAT, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_REMOVE, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return falha(ZIP_ER_OPNOTSUPP, 0);
    }
  }
};

// Opens the archive, or creates it, through Destino; with ZIP_CREATE a missing file starts as an
// empty archive. On success the zip handle owns the source, whose callbacks point at destino_.
EscritorZip::EscritorZip(const QString& caminho, const QString& senha)
    : caminho_(caminho), destino_(std::make_unique<Destino>(caminho)), senha_(senha.toUtf8()) {
  zip_error_t erro;
  zip_error_init(&erro);
  zip_source_t* fonte = zip_source_function_create(&Destino::chamada, destino_.get(), &erro);
  if (!fonte) {
    const QString texto = textoDe(&erro);
    zip_error_fini(&erro);
    throw ErroBackup(
        QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2").arg(caminho, texto));
  }
  zip_ = zip_open_from_source(fonte, ZIP_CREATE, &erro);
  if (!zip_) {
    const int codigo = zip_error_code_zip(&erro);
    const QString texto = textoDe(&erro);
    zip_error_fini(&erro);
    // A failed open does not take the source, so it is freed here.
    zip_source_free(fonte);
    // These codes mean a file exists under the name but is not a readable zip, and the message
    // says so instead of a bare open error.
    if (codigo == ZIP_ER_NOZIP || codigo == ZIP_ER_INCONS)
      throw ErroBackup(
          QStringLiteral("O arquivo \"%1\" já existe e não é uma cópia de segurança que o "
                         "sistema consiga ler (%2).")
              .arg(caminho, texto));
    throw ErroBackup(
        QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2").arg(caminho, texto));
  }
  zip_error_fini(&erro);
}

// descarta() runs in the destructor body, before destino_ and fontes_ are destroyed, so libzip's
// last calls still find them. After a successful grava() there is nothing left to discard.
EscritorZip::~EscritorZip() {
  descarta();
}

// Must be set before grava(), since the temporary file is created during it.
void EscritorZip::setRegistroParcial(std::function<void(const QString&)> registro) {
  destino_->registroParcial = std::move(registro);
}

bool EscritorZip::contem(const QString& nome) const {
  return zip_name_locate(zip_, nome.toUtf8().constData(), ZIP_FL_ENC_GUESS) >= 0;
}

namespace {

// The CRC-32 of a whole file; empty when it cannot be read.
std::optional<quint32> crcDoArquivo(const QString& caminho) {
  // Reads the file in 1 MiB blocks; a failed open or read returns empty, which adiciona counts as
  // a difference.
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly))
    return std::nullopt;
  QByteArray bloco(kBlocoLeitura, Qt::Uninitialized);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    const qint64 n = f.read(bloco.data(), bloco.size());
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      break;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bloco.constData()), static_cast<z_size_t>(n));
  }
  return static_cast<quint32>(crc);
}

}  // namespace

// Compares with any member of the same name first and returns Igual, queueing nothing, when size,
// time and CRC all match. Otherwise it queues a Fonte that libzip reads only in grava(). Each
// queued member appends one entry to membros_ and one to fontes_, keeping their indexes paired.
Inclusao EscritorZip::adiciona(const QString& arquivo, const QString& nome,
                               std::optional<bool> comprimir) {
  const QFileInfo info(arquivo);
  {
    // A file that cannot be read is refused here, with its own reason, and not when the whole
    // archive is written.
    const int fd = ::open(QFile::encodeName(arquivo).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw ErroBackup(QStringLiteral("Não foi possível ler \"%1\": %2")
                           .arg(QDir::toNativeSeparators(arquivo), textoDoSistema(errno)));
    ::close(fd);
  }
  const QByteArray nomeUtf8 = nome.toUtf8();
  const qint64 mtime = info.lastModified().toSecsSinceEpoch();
  const zip_int64_t existente = zip_name_locate(zip_, nomeUtf8.constData(), ZIP_FL_ENC_GUESS);
  Inclusao inclusao = Inclusao::Nova;
  if (existente >= 0) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Only a member whose size, time and CRC are all known can be judged equal; any other member
    // is replaced.
    const bool conhecido = zip_stat_index(zip_, existente, 0, &st) == 0 &&
                           (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_CRC)) ==
                               (ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_CRC);
    // Zip dates count in steps of two seconds.
    const bool igual = conhecido && static_cast<qint64>(st.size) == info.size() &&
                       qAbs(static_cast<qint64>(st.mtime) - mtime) <= 1 &&
                       crcDoArquivo(arquivo) == std::optional<quint32>(st.crc);
    // The CRC is computed last, only when size and time already match, so the whole file is read
    // only for likely matches. A file modified at second 1001 against a member stored at 1000
    // differs by 1 and still counts as the same.
    if (igual)
      return Inclusao::Igual;
    inclusao = Inclusao::Substituida;
  }
  // The Fonte stays in this local pointer and moves into fontes_ only once the member is fully
  // prepared.
  auto fonte = std::make_unique<Fonte>();
  fonte->caminho = arquivo;
  fonte->tamanho = info.size();
  fonte->mtime = static_cast<time_t>(mtime);
  zip_source_t* source = zip_source_function(zip_, &Fonte::chamada, fonte.get());
  if (!source)
    throw ErroBackup(
        QStringLiteral("Não foi possível incluir \"%1\": %2").arg(arquivo, textoDe(zip_)));
  zip_int64_t indice = existente;
  if (existente >= 0) {
    // Only in memory until grava(): the earlier member stays on the disk until then.
    if (zip_file_replace(zip_, existente, source, 0) != 0)
      indice = -1;
  } else {
    indice = zip_file_add(zip_, nomeUtf8.constData(), source, ZIP_FL_ENC_UTF_8);
  }
  // On failure libzip has not taken the source, so it is freed here before the error is reported.
  if (indice < 0) {
    zip_source_free(source);
    throw ErroBackup(
        QStringLiteral("Não foi possível incluir \"%1\": %2").arg(arquivo, textoDe(zip_)));
  }
  // An explicit comprimir wins; with none, the sample test decides.
  const bool deflate = comprimir.value_or(compensaComprimir(arquivo));
  // Deflate uses level 6 and store uses 0. An empty password leaves the member unencrypted; any
  // other password means AES-256, with the password in UTF-8.
  if (zip_set_file_compression(zip_, indice, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                               deflate ? kNivelDeflate : 0) != 0 ||
      zip_file_set_encryption(zip_, indice, senha_.isEmpty() ? ZIP_EM_NONE : ZIP_EM_AES_256,
                              senha_.isEmpty() ? nullptr : senha_.constData()) != 0)
    throw ErroBackup(
        QStringLiteral("Não foi possível preparar \"%1\": %2").arg(nome, textoDe(zip_)));
  // crc and tamanho stay 0 until grava() fills them from the Fonte at the same index.
  membros_.push_back({nome, arquivo, 0, 0, deflate});
  fontes_.push_back(std::move(fonte));
  // Counts the file's size at the time it is added, for new and replaced members alike; Igual
  // returned earlier and adds nothing.
  bytesNovos_ += info.size();
  return inclusao;
}

namespace {
// Passes libzip's progress to the std::function given to grava(); the state pointer is that
// function.
void chamaProgresso(zip_t*, double fracao, void* estado) {
  (*static_cast<const std::function<void(double)>*>(estado))(fracao);
}
}  // namespace

// zip_close makes libzip read every Fonte and write the whole archive through Destino; only after
// that are the counts in fontes_ final.
void EscritorZip::grava(const std::function<void(double)>& progresso) {
  // progresso is registered with precision 0.002; the pointer stays valid because zip_close runs
  // inside this call.
  if (progresso)
    zip_register_progress_callback_with_state(zip_, 0.002, chamaProgresso, nullptr,
                                              const_cast<std::function<void(double)>*>(&progresso));
  // On failure zip_ is kept, so descarta() can still discard it.
  if (zip_close(zip_) != 0) {
    // A file that failed while it was read names itself; the archive stays as it was.
    for (const auto& fonte : fontes_) {
      // A Fonte with a recorded error is the file that broke the write, and the first one found is
      // reported instead of libzip's general error.
      if (zip_error_code_zip(&fonte->erro) != ZIP_ER_OK)
        throw ErroBackup(QStringLiteral("Não foi possível ler \"%1\": %2")
                             .arg(QDir::toNativeSeparators(fonte->caminho), textoDe(&fonte->erro)));
    }
    throw ErroBackup(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                         .arg(QDir::toNativeSeparators(caminho_), textoDe(zip_)));
  }
  // A successful zip_close frees the handle; clearing the pointer keeps descarta() from touching
  // it.
  zip_ = nullptr;
  // membros_[i] and fontes_[i] were appended together in adiciona(), so one index pairs a member
  // with the Fonte that read it.
  for (std::size_t i = 0; i < membros_.size(); ++i) {
    membros_[i].crc = static_cast<quint32>(fontes_[i]->crc);
    membros_[i].tamanho = fontes_[i]->lidos;
  }
}

// Drops every queued change and leaves the archive on disk as it was; a second call finds zip_
// null and does nothing.
void EscritorZip::descarta() {
  if (zip_)
    zip_discard(zip_);
  zip_ = nullptr;
}

namespace {

// Owns a read-only handle on a finished archive and discards it on every exit, thrown or not.
struct LeitorZip {
  zip_t* zip = nullptr;
  explicit LeitorZip(const QString& caminho, const QString& senha) {
    int codigo = 0;
    zip = zip_open(QFile::encodeName(caminho).constData(), ZIP_RDONLY, &codigo);
    if (!zip)
      throw ErroBackup(QStringLiteral("Não foi possível abrir a cópia de segurança \"%1\": %2")
                           .arg(caminho, textoErroZip(codigo)));
    // The default password applies to every member; an empty one sets none.
    if (!senha.isEmpty())
      zip_set_default_password(zip, senha.toUtf8().constData());
  }
  ~LeitorZip() {
    if (zip)
      zip_discard(zip);
  }
};

// Turns a libzip code from reading a member into a message; password refusals and CRC mismatches
// get explanations of their own.
QString mensagemLeitura(const QString& nome, int codigo) {
  if (senhaRecusada(codigo))
    return QStringLiteral(
               "A senha dos arquivos de backup configurada não abre o membro \"%1\" desta "
               "cópia de segurança.")
        .arg(nome);
  if (codigo == ZIP_ER_CRC)
    return QStringLiteral(
               "O conteúdo do membro \"%1\" não confere com o que foi gravado: o arquivo está "
               "danificado ou a senha dos arquivos de backup não é a dele.")
        .arg(nome);
  return QStringLiteral("Não foi possível ler o membro \"%1\": %2").arg(nome, textoErroZip(codigo));
}

// Reads member `indice` to its end, passing each block to `bloco`; throws on any failure,
// including the CRC and authentication checks libzip makes at the end.
void leMembro(zip_t* zip, zip_uint64_t indice, const QString& nome,
              const std::function<void(const char*, qint64)>& bloco) {
  zip_file_t* arquivo = zip_fopen_index(zip, indice, 0);
  if (!arquivo)
    throw ErroBackup(mensagemLeitura(nome, zip_error_code_zip(zip_get_error(zip))));
  QByteArray buffer(kBlocoLeitura, Qt::Uninitialized);
  for (;;) {
    const zip_int64_t n = zip_fread(arquivo, buffer.data(), buffer.size());
    if (n < 0) {
      const int codigo = zip_error_code_zip(zip_file_get_error(arquivo));
      zip_fclose(arquivo);
      throw ErroBackup(mensagemLeitura(nome, codigo));
    }
    if (n == 0)
      break;
    // A callback that throws still closes the member before the exception goes on.
    try {
      bloco(buffer.constData(), n);
    } catch (...) {
      zip_fclose(arquivo);
      throw;
    }
  }
  // zip_fclose returns the verdict of the final checks, so a member can hand on every block and
  // still fail here.
  const int codigo = zip_fclose(arquivo);
  if (codigo != 0)
    throw ErroBackup(mensagemLeitura(nome, codigo));
}

}  // namespace

// Finds each member by name in the archive as written, reads it in full and requires the length
// and CRC that Fonte counted while writing. Progress is bytes read over the sum of all tamanho:
// with members of 3 MB and 1 MB it reaches 0.75 after the first.
void verificaArquivo(const QString& caminho, const QString& senha,
                     const std::vector<MembroGravado>& membros,
                     const std::function<void(double)>& progresso) {
  // What was just written may still be in the cache: the check reads the disk.
  descartaCache(caminho);
  LeitorZip leitor(caminho, senha);
  qint64 total = 0;
  for (const auto& m : membros)
    total += m.tamanho;
  qint64 feito = 0;
  for (const auto& m : membros) {
    const zip_int64_t indice = zip_name_locate(leitor.zip, m.nome.toUtf8().constData(), 0);
    if (indice < 0)
      throw ErroBackup(QStringLiteral("O membro \"%1\" não está no arquivo gravado.").arg(m.nome));
    uLong crc = crc32(0, nullptr, 0);
    qint64 tamanho = 0;
    leMembro(leitor.zip, indice, m.nome, [&](const char* dados, qint64 n) {
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(dados), n);
      tamanho += n;
      feito += n;
      // With zero bytes in total no progress is reported, so there is no division by zero.
      if (progresso && total > 0)
        progresso(static_cast<double>(feito) / total);
    });
    if (tamanho != m.tamanho || static_cast<quint32>(crc) != m.crc)
      throw ErroBackup(
          QStringLiteral("O membro \"%1\" lido de volta não confere com o arquivo copiado.")
              .arg(m.nome));
  }
}

namespace {

// The index of the dump member (the last whose name ends in ".tbk" in any case) and its name;
// -1 when there is none.
zip_int64_t indiceDoUltimoDump(zip_t* zip, QString& nome) {
  // Scans every entry and keeps overwriting the choice, so the last match wins: with a.tbk at
  // index 0 and b.TBK at 1, index 1 and b.TBK are returned. Entries whose name cannot be read are
  // skipped.
  const zip_int64_t total = zip_get_num_entries(zip, 0);
  zip_int64_t escolhido = -1;
  for (zip_int64_t i = 0; i < total; ++i) {
    const char* n = zip_get_name(zip, i, ZIP_FL_ENC_GUESS);
    if (!n)
      continue;
    const QString texto = QString::fromUtf8(n);
    if (texto.endsWith(QStringLiteral(".tbk"), Qt::CaseInsensitive)) {
      escolhido = i;
      nome = texto;
    }
  }
  return escolhido;
}

}  // namespace

DumpNoArquivo localizaUltimoDump(const QString& arquivoZip, const QString& senha,
                                 qint64 bytesIniciais) {
  LeitorZip leitor(arquivoZip, senha);
  DumpNoArquivo dump;
  const zip_int64_t indice = indiceDoUltimoDump(leitor.zip, dump.nome);
  // No dump member: an empty result, with no name, size 0 and no bytes.
  if (indice < 0)
    return {};
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(leitor.zip, zip_uint64_t(indice), 0, &info) == 0 &&
      (info.valid & ZIP_STAT_SIZE))
    dump.tamanho = qint64(info.size);
  // Opening the member checks the password (up to the header's chance of a false pass; the
  // full read checks the rest).
  zip_file_t* arquivo = zip_fopen_index(leitor.zip, zip_uint64_t(indice), 0);
  if (!arquivo)
    throw ErroBackup(mensagemLeitura(dump.nome, zip_error_code_zip(zip_get_error(leitor.zip))));
  // Never up to the member's end, where libzip checks the whole: that check belongs to the one
  // full read, which must report it.
  qint64 desejados = std::max<qint64>(0, bytesIniciais);
  // Worked numbers: with the default 65536 and a 100-byte member, desejados becomes 99, leaving
  // the last byte unread; a 0-byte member gives 0. When the size is unknown the request stays as
  // asked.
  if (info.valid & ZIP_STAT_SIZE)
    desejados = std::min(desejados, std::max<qint64>(0, dump.tamanho - 1));
  dump.inicio.resize(qsizetype(desejados));
  qint64 lidos = 0;
  while (lidos < dump.inicio.size()) {
    const zip_int64_t n =
        zip_fread(arquivo, dump.inicio.data() + lidos, zip_uint64_t(dump.inicio.size() - lidos));
    if (n < 0) {
      const int codigo = zip_error_code_zip(zip_file_get_error(arquivo));
      zip_fclose(arquivo);
      throw ErroBackup(mensagemLeitura(dump.nome, codigo));
    }
    if (n == 0)
      break;
    lidos += n;
  }
  // A member that yields fewer bytes than asked leaves the buffer cut to what was read.
  dump.inicio.truncate(qsizetype(lidos));
  // A member read only in part: its CRC is checked by leUltimoDump, which reads it all.
  zip_fclose(arquivo);
  return dump;
}

// Chooses the member as extraiUltimoDump does. The archive is opened again here, so a call after
// localizaUltimoDump reads the member from its start.
QString leUltimoDump(const QString& arquivoZip, const QString& senha,
                     const std::function<void(const char*, qint64)>& bloco) {
  LeitorZip leitor(arquivoZip, senha);
  QString nome;
  const zip_int64_t indice = indiceDoUltimoDump(leitor.zip, nome);
  if (indice < 0)
    return {};
  leMembro(leitor.zip, zip_uint64_t(indice), nome, bloco);
  return nome;
}

QString extraiUltimoDump(const QString& arquivoZip, const QString& senha, const QString& destino) {
  LeitorZip leitor(arquivoZip, senha);
  QString nome;
  const zip_int64_t escolhido = indiceDoUltimoDump(leitor.zip, nome);
  if (escolhido < 0)
    return {};
  // The destination is opened only after a dump member is found, so an archive without one leaves
  // destino untouched; Truncate replaces any earlier content.
  QFile saida(destino);
  if (!saida.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw ErroBackup(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  // A short write throws from inside the callback; leMembro closes the member and passes the
  // exception on.
  leMembro(leitor.zip, zip_uint64_t(escolhido), nome, [&](const char* dados, qint64 n) {
    if (saida.write(dados, n) != n)
      throw ErroBackup(
          QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  });
  // Flushing reports a write failure still held in QFile's buffer before the name is returned.
  if (!saida.flush())
    throw ErroBackup(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  return nome;
}

}  // namespace tavex
