#include "common/escritaatomica.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>

#include "common/textosistema.h"

namespace tavex {

namespace {

QByteArray local(const QString& caminho) {
  return QFile::encodeName(caminho);
}

ErroGravacao erroDe(const QString& caminho, int erro) {
  return ErroGravacao(QStringLiteral("Não foi possível gravar \"%1\": %2")
                          .arg(QDir::toNativeSeparators(caminho), textoDoSistema(erro)));
}

void sincroniza(const QString& caminho, int flags) {
  const int fd = ::open(local(caminho).constData(), flags | O_CLOEXEC);
  if (fd < 0)
    throw erroDe(caminho, errno);
  const bool falhou = ::fsync(fd) != 0 && errno != EINVAL;
  const int erro = errno;
  ::close(fd);
  if (falhou)
    throw erroDe(caminho, erro);
}

}  // namespace

EscritaAtomica::EscritaAtomica(QString destino, mode_t modo)
    : destino_(QFileInfo(destino).absoluteFilePath()), modo_(modo) {
  const QFileInfo alvo(destino_);
  QByteArray modelo = local(alvo.absolutePath() + QStringLiteral("/.") + alvo.fileName() +
                            QStringLiteral(".XXXXXX"));
  fd_ = ::mkostemp(modelo.data(), O_CLOEXEC);
  if (fd_ < 0)
    falha(errno);
  temporario_ = QFile::decodeName(modelo);
}

EscritaAtomica::~EscritaAtomica() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!concluido_ && !temporario_.isEmpty())
    ::unlink(local(temporario_).constData());
}

void EscritaAtomica::falha(int erro) const {
  throw erroDe(destino_, erro);
}

void EscritaAtomica::escreve(const char* dados, qint64 n) {
  while (n > 0) {
    const ssize_t escritos = ::write(fd_, dados, static_cast<size_t>(n));
    if (escritos < 0) {
      if (errno == EINTR)
        continue;
      falha(errno);
    }
    dados += escritos;
    n -= escritos;
  }
}

void EscritaAtomica::conclui(const std::function<void(const QString&)>& checa) {
  // On the disk before it takes the target's name: a power cut must never leave a short or
  // empty file under the real name.
  if (::fchmod(fd_, modo_) != 0 || ::fsync(fd_) != 0)
    falha(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    falha(errno);
  if (checa)
    checa(temporario_);
  // The switch. Dying right here leaves either the old file or the new one under the name,
  // never a mixture; at worst the folder's entry is not yet on the disk and the old file
  // comes back after a power cut.
  if (::rename(local(temporario_).constData(), local(destino_).constData()) != 0)
    falha(errno);
  concluido_ = true;
  sincronizaPasta(QFileInfo(destino_).absolutePath());
}

void gravaArquivoAtomico(const QString& destino, const QByteArray& dados, mode_t modo) {
  EscritaAtomica escrita(destino, modo);
  escrita.escreve(dados);
  escrita.conclui();
}

void substituiAtomico(const QString& pronto, const QString& destino, mode_t modo) {
  const QByteArray origem = local(pronto);
  if (::chmod(origem.constData(), modo) != 0)
    throw erroDe(destino, errno);
  sincronizaArquivo(pronto);
  // Dying here leaves the old target untouched and the complete file under its own name.
  if (::rename(origem.constData(), local(QFileInfo(destino).absoluteFilePath()).constData()) != 0)
    throw erroDe(destino, errno);
  sincronizaPasta(QFileInfo(destino).absolutePath());
}

void sincronizaArquivo(const QString& arquivo) {
  sincroniza(arquivo, O_RDONLY);
}

void sincronizaPasta(const QString& pasta) {
  sincroniza(pasta, O_RDONLY | O_DIRECTORY);
}

void descartaCache(const QString& arquivo) {
  const int fd = ::open(local(arquivo).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

int removeTemporariosEsquecidos(const QString& pasta, int idadeMinimaSegundos) {
  static const QRegularExpression kNome(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
  const QDateTime limite = QDateTime::currentDateTimeUtc().addSecs(-idadeMinimaSegundos);
  int removidos = 0;
  const QFileInfoList arquivos =
      QDir(pasta).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
  for (const QFileInfo& info : arquivos) {
    if (!kNome.match(info.fileName()).hasMatch() || info.lastModified().toUTC() > limite)
      continue;
    if (QFile::remove(info.absoluteFilePath()))
      ++removidos;
  }
  return removidos;
}

}  // namespace tavex
