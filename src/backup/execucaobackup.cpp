/*
 * Gives each backup run a private working folder under the user's cache directory and clears what
 * dead runs leave. ExecucaoBackup creates a uniquely named "execucao-XXXXXX" folder with mkdtemp
 * and holds an open-file-description lock on its "trava" file for as long as the object lives. At
 * start-up, removeSobrasDoBackup tries that same lock on every such folder. It removes only
 * folders whose lock it gets, along with the partial archive path recorded in their "parcial"
 * file. It then tightens and sweeps the program's backup folder.
 */
#include "backup/execucaobackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>

#include "backup/processo.h"
#include "common/escritaatomica.h"
#include "common/programfolder.h"
#include "common/textosistema.h"

namespace tavex {
namespace {

const QString kPrefixo = QStringLiteral("execucao-");
const QString kTrava = QStringLiteral("trava");
const QString kParcial = QStringLiteral("parcial");

QByteArray local(const QString& caminho) {
  return QFile::encodeName(caminho);
}

// An exclusive lock on the whole file, without waiting; false when another process holds it.
bool travaExclusiva(int fd) {
  // A zero l_start and l_len lock the whole file, however long it grows.
  struct flock trava {};
  trava.l_type = F_WRLCK;
  trava.l_whence = SEEK_SET;
  // An OFD lock belongs to the open file description. A second open of the same file, even in this
  // process, conflicts with it, and the lock goes away when the descriptor closes or the process
  // dies.
  return ::fcntl(fd, F_OFD_SETLK, &trava) == 0;
}

// The name EscritaAtomica and the archive writer give a file while it is written.
bool nomeTemporario(const QString& nome) {
  // The pattern is a leading dot, any name, a dot and six letters or digits, for example
  // ".copia.zip.a1B2c3".
  static const QRegularExpression kNome(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
  return kNome.match(nome).hasMatch();
}

}  // namespace

QString pastaBaseExecucoesBackup() {
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules require, and ~/.cache is
  // used instead.
  if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
    cache = QDir::home().filePath(QStringLiteral(".cache"));
  return QDir(cache).filePath(QStringLiteral("tavexSound/backup"));
}

void criaPastaPrivada(const QString& pasta) {
  const QString absoluta = QDir::cleanPath(QFileInfo(pasta).absoluteFilePath());
  QStringList faltando;
  QString atual = absoluta;
  // Walks up to the first existing ancestor, prepending each missing folder. The mkdir loop then
  // creates parents before their children.
  while (!QFileInfo(atual).exists()) {
    faltando.prepend(atual);
    const QString pai = QFileInfo(atual).absolutePath();
    if (pai == atual)
      break;
    atual = pai;
  }
  for (const QString& p : faltando) {
    // EEXIST is tolerated because another process may create the folder in between. An existing
    // folder keeps its mode.
    if (::mkdir(local(p).constData(), 0700) != 0 && errno != EEXIST)
      throw ErroBackup(QStringLiteral("Não foi possível criar a pasta \"%1\": %2")
                           .arg(QDir::toNativeSeparators(p), textoDoSistema(errno)));
  }
  if (!QFileInfo(absoluta).isDir())
    throw ErroBackup(
        QStringLiteral("\"%1\" não é uma pasta.").arg(QDir::toNativeSeparators(absoluta)));
}

ExecucaoBackup::ExecucaoBackup() {
  const QString base = pastaBaseExecucoesBackup();
  criaPastaPrivada(base);
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
  QByteArray modelo = local(QDir(base).filePath(kPrefixo + QStringLiteral("XXXXXX")));
  if (!::mkdtemp(modelo.data()))
    throw ErroBackup(QStringLiteral("Não foi possível criar uma pasta temporária em \"%1\": %2")
                         .arg(base, textoDoSistema(errno)));
  pasta_ = QFile::decodeName(modelo);
  trava_ =
      ::open(local(arquivo(kTrava)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (trava_ < 0 || !travaExclusiva(trava_)) {
    // errno is saved before removeRecursively, which may change it.
    const int erro = errno;
    QDir(pasta_).removeRecursively();
    throw ErroBackup(QStringLiteral("Não foi possível criar uma pasta temporária em \"%1\": %2")
                         .arg(base, textoDoSistema(erro)));
  }
}

ExecucaoBackup::~ExecucaoBackup() {
  // The folder is removed while the lock is still held. A cleaner at start-up can take the lock
  // only after both are gone.
  QDir(pasta_).removeRecursively();
  if (trava_ >= 0)
    ::close(trava_);
}

QString ExecucaoBackup::arquivo(const QString& nome) const {
  return QDir(pasta_).filePath(nome);
}

void ExecucaoBackup::registraParcial(const QString& temporario) {
  try {
    // An atomic write means a cleaner never reads half a path.
    gravaArquivoAtomico(arquivo(kParcial), QFile::encodeName(temporario), 0600);
  } catch (const ErroGravacao& e) {
    throw ErroBackup(e.message());
  }
}

QStringList removeSobrasDoBackup(const QString& pastaPrograma) {
  QStringList removidos;
  const QDir base(pastaBaseExecucoesBackup());
  const QFileInfoList execucoes =
      base.entryInfoList({kPrefixo + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QFileInfo& execucao : execucoes) {
    const QString pasta = execucao.absoluteFilePath();
    const int fd =
        ::open(local(QDir(pasta).filePath(kTrava)).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // A run dies before its lock exists only in the instant after it made the folder.
      if (execucao.lastModified().secsTo(QDateTime::currentDateTime()) < 60)
        continue;
    } else if (!travaExclusiva(fd)) {
      ::close(fd);  // a run still at work
      continue;
    }
    QFile registro(QDir(pasta).filePath(kParcial));
    if (registro.open(QIODevice::ReadOnly)) {
      const QString parcial = QFile::decodeName(registro.readAll());
      // Only a file name matching the temporary pattern is removed. Any other path recorded in
      // "parcial" is left where it is.
      if (nomeTemporario(QFileInfo(parcial).fileName()) && QFile::remove(parcial))
        removidos << parcial;
    }
    if (QDir(pasta).removeRecursively())
      removidos << pasta;
    // The lock is released only after the folder is gone.
    if (fd >= 0)
      ::close(fd);
  }
  const QString pastaBackup = backupFolderIn(pastaPrograma);
  if (QFileInfo(pastaBackup).isDir()) {
    // An installed system's folder is the group's (setgid, made by the package): left as it is.
    if (!instalacao(pastaPrograma).instalada())
      ::chmod(local(pastaBackup).constData(), 0700);
    // The listing taken before the sweep, checked against what still exists afterwards, gives the
    // paths the sweep removed.
    const QFileInfoList antes =
        QDir(pastaBackup).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    removeTemporariosEsquecidos(pastaBackup);
    for (const QFileInfo& f : antes) {
      if (!QFileInfo::exists(f.absoluteFilePath()))
        removidos << f.absoluteFilePath();
    }
  }
  return removidos;
}

}  // namespace tavex
