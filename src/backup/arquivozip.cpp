#include "backup/arquivozip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>

#include "backup/processo.h"

namespace tavex {
namespace {

constexpr qsizetype kAmostra = 256 * 1024;
constexpr int kNivelDeflate = 6;
constexpr qsizetype kBlocoLeitura = 1 << 20;

QString textoErroZip(zip_error_t* erro) {
  return QString::fromLocal8Bit(zip_error_strerror(erro));
}

QString textoErroZip(int codigo) {
  zip_error_t erro;
  zip_error_init_with_code(&erro, codigo);
  QString texto = textoErroZip(&erro);
  zip_error_fini(&erro);
  return texto;
}

bool senhaRecusada(int codigo) {
  return codigo == ZIP_ER_NOPASSWD || codigo == ZIP_ER_WRONGPASSWD;
}

}  // namespace

bool compensaComprimir(const QString& arquivo) {
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly))
    return true;
  const QByteArray amostra = f.read(kAmostra);
  if (amostra.size() < 512)
    return true;
  uLongf tamanho = compressBound(amostra.size());
  QByteArray saida(static_cast<qsizetype>(tamanho), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(saida.data()), &tamanho,
                reinterpret_cast<const Bytef*>(amostra.constData()), amostra.size(),
                kNivelDeflate) != Z_OK)
    return true;
  // Under 3% saved is not worth deflating the whole file.
  return static_cast<double>(tamanho) < amostra.size() * 0.97;
}

// A file read for libzip that keeps the CRC and length of what was actually read.
struct EscritorZip::Fonte {
  QString caminho;
  qint64 tamanho = 0;
  time_t mtime = 0;
  int fd = -1;
  uLong crc = 0;
  qint64 lidos = 0;
  zip_error_t erro;
  QByteArray buffer;
  qsizetype inicio = 0;
  qsizetype fim = 0;

  Fonte() { zip_error_init(&erro); }
  ~Fonte() {
    if (fd >= 0)
      ::close(fd);
    zip_error_fini(&erro);
  }

  static zip_int64_t chamada(void* estado, void* dados, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<Fonte*>(estado)->executa(dados, len, cmd);
  }

  zip_int64_t executa(void* dados, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        fd = ::open(QFile::encodeName(caminho).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          zip_error_set(&erro, ZIP_ER_OPEN, errno);
          return -1;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        crc = crc32(0, nullptr, 0);
        lidos = 0;
        inicio = fim = 0;
        buffer.resize(kBlocoLeitura);
        return 0;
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
              n = ::read(fd, buffer.data(), std::min<qint64>(buffer.size(), restante));
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
              zip_error_set(&erro, ZIP_ER_READ, errno);
              return -1;
            }
            if (n == 0)
              break;
            inicio = 0;
            fim = n;
          }
          const auto parte = std::min<zip_uint64_t>(len - entregues, fim - inicio);
          memcpy(destino + entregues, buffer.constData() + inicio, parte);
          crc = crc32_z(crc, reinterpret_cast<const Bytef*>(destino + entregues), parte);
          inicio += parte;
          entregues += parte;
          lidos += parte;
        }
        return static_cast<zip_int64_t>(entregues);
      }
      case ZIP_SOURCE_CLOSE:
        if (fd >= 0)
          ::close(fd);
        fd = -1;
        buffer = QByteArray();
        return 0;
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
      case ZIP_SOURCE_FREE:
        return 0;  // the writer owns this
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

EscritorZip::EscritorZip(const QString& caminho, const QString& senha)
    : caminho_(caminho), senha_(senha.toUtf8()) {
  int codigo = 0;
  zip_ = zip_open(QFile::encodeName(caminho).constData(), ZIP_CREATE, &codigo);
  if (!zip_) {
    if (codigo == ZIP_ER_NOZIP || codigo == ZIP_ER_INCONS)
      throw ErroBackup(
          QStringLiteral("O arquivo \"%1\" já existe e não é uma cópia de segurança que o "
                         "sistema consiga ler (%2).")
              .arg(caminho, textoErroZip(codigo)));
    throw ErroBackup(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2")
                         .arg(caminho, textoErroZip(codigo)));
  }
}

EscritorZip::~EscritorZip() {
  descarta();
}

bool EscritorZip::contem(const QString& nome) const {
  return zip_name_locate(zip_, nome.toUtf8().constData(), ZIP_FL_ENC_GUESS) >= 0;
}

bool EscritorZip::adiciona(const QString& arquivo, const QString& nome,
                           std::optional<bool> comprimir) {
  if (contem(nome))
    return false;
  const QFileInfo info(arquivo);
  auto fonte = std::make_unique<Fonte>();
  fonte->caminho = arquivo;
  fonte->tamanho = info.size();
  fonte->mtime = info.lastModified().toSecsSinceEpoch();
  zip_source_t* source = zip_source_function(zip_, &Fonte::chamada, fonte.get());
  if (!source)
    throw ErroBackup(QStringLiteral("Não foi possível incluir \"%1\": %2")
                         .arg(arquivo, QString::fromLocal8Bit(zip_strerror(zip_))));
  const QByteArray nomeUtf8 = nome.toUtf8();
  const zip_int64_t indice = zip_file_add(zip_, nomeUtf8.constData(), source, ZIP_FL_ENC_UTF_8);
  if (indice < 0) {
    zip_source_free(source);
    throw ErroBackup(QStringLiteral("Não foi possível incluir \"%1\": %2")
                         .arg(arquivo, QString::fromLocal8Bit(zip_strerror(zip_))));
  }
  const bool deflate = comprimir.value_or(compensaComprimir(arquivo));
  if (zip_set_file_compression(zip_, indice, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                               deflate ? kNivelDeflate : 0) != 0 ||
      (!senha_.isEmpty() &&
       zip_file_set_encryption(zip_, indice, ZIP_EM_AES_256, senha_.constData()) != 0))
    throw ErroBackup(QStringLiteral("Não foi possível preparar \"%1\": %2")
                         .arg(nome, QString::fromLocal8Bit(zip_strerror(zip_))));
  membros_.push_back({nome, arquivo, 0, 0, deflate});
  fontes_.push_back(std::move(fonte));
  bytesNovos_ += info.size();
  return true;
}

namespace {
void chamaProgresso(zip_t*, double fracao, void* estado) {
  (*static_cast<const std::function<void(double)>*>(estado))(fracao);
}
}  // namespace

void EscritorZip::grava(const std::function<void(double)>& progresso) {
  if (progresso)
    zip_register_progress_callback_with_state(zip_, 0.002, chamaProgresso, nullptr,
                                              const_cast<std::function<void(double)>*>(&progresso));
  if (zip_close(zip_) != 0) {
    const QString texto = QString::fromLocal8Bit(zip_strerror(zip_));
    throw ErroBackup(
        QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(caminho_, texto));
  }
  zip_ = nullptr;
  for (std::size_t i = 0; i < membros_.size(); ++i) {
    membros_[i].crc = static_cast<quint32>(fontes_[i]->crc);
    membros_[i].tamanho = fontes_[i]->lidos;
  }
}

void EscritorZip::descarta() {
  if (zip_)
    zip_discard(zip_);
  zip_ = nullptr;
}

namespace {

struct LeitorZip {
  zip_t* zip = nullptr;
  explicit LeitorZip(const QString& caminho, const QString& senha) {
    int codigo = 0;
    zip = zip_open(QFile::encodeName(caminho).constData(), ZIP_RDONLY, &codigo);
    if (!zip)
      throw ErroBackup(QStringLiteral("Não foi possível abrir a cópia de segurança \"%1\": %2")
                           .arg(caminho, textoErroZip(codigo)));
    if (!senha.isEmpty())
      zip_set_default_password(zip, senha.toUtf8().constData());
  }
  ~LeitorZip() {
    if (zip)
      zip_discard(zip);
  }
};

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
    bloco(buffer.constData(), n);
  }
  const int codigo = zip_fclose(arquivo);
  if (codigo != 0)
    throw ErroBackup(mensagemLeitura(nome, codigo));
}

}  // namespace

void verificaArquivo(const QString& caminho, const QString& senha,
                     const std::vector<MembroGravado>& membros,
                     const std::function<void(double)>& progresso) {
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
      if (progresso && total > 0)
        progresso(static_cast<double>(feito) / total);
    });
    if (tamanho != m.tamanho || static_cast<quint32>(crc) != m.crc)
      throw ErroBackup(
          QStringLiteral("O membro \"%1\" lido de volta não confere com o arquivo copiado.")
              .arg(m.nome));
  }
}

QString extraiUltimoDump(const QString& arquivoZip, const QString& senha, const QString& destino) {
  LeitorZip leitor(arquivoZip, senha);
  const zip_int64_t total = zip_get_num_entries(leitor.zip, 0);
  zip_int64_t escolhido = -1;
  QString nome;
  for (zip_int64_t i = 0; i < total; ++i) {
    const char* n = zip_get_name(leitor.zip, i, ZIP_FL_ENC_GUESS);
    if (!n)
      continue;
    const QString texto = QString::fromUtf8(n);
    if (texto.toLower().endsWith(QStringLiteral(".tbk"))) {
      escolhido = i;
      nome = texto;
    }
  }
  if (escolhido < 0)
    return {};
  QFile saida(destino);
  if (!saida.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw ErroBackup(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  leMembro(leitor.zip, escolhido, nome, [&](const char* dados, qint64 n) {
    if (saida.write(dados, n) != n)
      throw ErroBackup(
          QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  });
  if (!saida.flush())
    throw ErroBackup(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  return nome;
}

}  // namespace tavex
