#include "update/tavexupdate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "common/processes.h"
#include "common/publishersignature.h"
#include "common/vendordb.h"
#include "common/versionnote.h"

namespace tavex {

TTavexUpdate::TTavexUpdate(const QString& pHost, int pPort, const QString& pUser,
                           const QString& pSenha, const QString& pArquivo,
                           const QString& pLocalPath, bool pUpdate, const VendorSettings& vendor,
                           QObject* parent)
    : QThread(parent),
      Servidor(pHost),
      Porta(pPort),
      Usuario(pUser),
      Senha(pSenha),
      Arquivo(pArquivo),
      CaminhoLocal(pLocalPath),
      AutoUpdate(pUpdate),
      vendor_(vendor) {
  if (!CaminhoLocal.endsWith(QLatin1Char('/')))
    CaminhoLocal += QLatin1Char('/');
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  // The program may close while the check waits or downloads: it stops at the next step.
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
      requestInterruption();
      wait();
    });
}

TTavexUpdate::~TTavexUpdate() = default;

void TTavexUpdate::setAlerta(QObject* contexto, std::function<void()> alerta) {
  contextoAlerta_ = contexto;
  alerta_ = std::move(alerta);
}

void TTavexUpdate::run() {
  Execute();
  banco_.reset();  // the connection belongs to this thread
}

bool TTavexUpdate::interrompida() const {
  return isInterruptionRequested();
}

void TTavexUpdate::delay() {
  QDeadlineTimer prazo(EsperaMs);
  while (!prazo.hasExpired() && !interrompida())
    QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, prazo.remainingTime())));
}

QString TTavexUpdate::GetVersion(const QString& fileName) {
  return fileVersionText(fileName);
}

std::optional<QString> TTavexUpdate::conectaEverifica() {
  VendorConnection conexao(vendor_, vendor_.versionDatabase);
  delay();
  if (interrompida())
    return std::nullopt;
  if (!conexao.open()) {
    delay();
    if (interrompida() || !conexao.open())
      return std::nullopt;
  }
  return conexao.newestVersion(QStringLiteral("SoundUpdate"));
}

bool TTavexUpdate::conectarBanco() {
  banco_ = std::make_unique<VendorConnection>(vendor_, vendor_.versionDatabase);
  return banco_->open();
}

QString TTavexUpdate::VersaoRemota() {
  if (!banco_ || !banco_->isOpen())
    return kVersaoIlegivel;
  return banco_->newestVersion(QStringLiteral("Sound")).value_or(kVersaoIlegivel);
}

bool TTavexUpdate::getFile() {
  const FtpEndpoint ftp{Servidor, Porta, Usuario, Senha};
  FtpOptions opcoes;
  opcoes.connectTimeoutMs = TempoConexaoMs;
  opcoes.stallSeconds = SilencioSegundos;
  opcoes.cancelled = [this] { return interrompida(); };
  const QString destino = CaminhoLocal + Arquivo;
  for (int tentativa = 1; tentativa <= 3; ++tentativa) {
    if (interrompida())
      return false;
    // The program and its signature, each resumed where an earlier attempt stopped.
    if (ftpFetch(ftp, kPastaAtualizacoes, Arquivo, destino, opcoes).ok &&
        ftpFetch(ftp, kPastaAtualizacoes, Arquivo + QStringLiteral(".minisig"),
                 signaturePath(destino), opcoes)
            .ok) {
      QFile::setPermissions(destino, QFile::permissions(destino) | QFile::ExeOwner |
                                         QFile::ExeGroup | QFile::ExeOther);
      return true;
    }
    if (tentativa < 3)
      delay();
  }
  return false;
}

bool TTavexUpdate::integrityFile(const QString& fileName) {
  const QString caminho = CaminhoLocal + fileName;
  if (checkSignature(caminho, vendor_.publicKey, fileName, versaoAtualizador_) !=
      SignatureCheck::Valid)
    return false;
  QProcess processo;
  processo.setProgram(caminho);
  processo.setArguments({QStringLiteral("--self-test")});
  processo.setStandardOutputFile(QProcess::nullDevice());
  processo.setStandardErrorFile(QProcess::nullDevice());
  processo.start();
  bool passou = false;
  if (processo.waitForStarted(10000) && processo.waitForFinished(10000))
    passou =
        processo.exitStatus() == QProcess::NormalExit && processo.exitCode() == kCodigoAutoTeste;
  if (processo.state() != QProcess::NotRunning) {
    processo.kill();
    processo.waitForFinished(5000);
  }
  KillTask(fileName);
  return passou;
}

void TTavexUpdate::removeAtualizador() {
  const QString caminho = CaminhoLocal + Arquivo;
  QFile::remove(caminho);
  QFile::remove(signaturePath(caminho));
}

// Downloads the updater; one that the publisher did not sign for the published version does
// not stay in the program folder.
bool TTavexUpdate::baixaAtualizador() {
  if (!getFile()) {
    fim_ = interrompida() ? Fim::Interrompida : Fim::DownloadFalhou;
    return false;
  }
  if (checkSignature(CaminhoLocal + Arquivo, vendor_.publicKey, Arquivo, versaoAtualizador_) !=
      SignatureCheck::Valid) {
    removeAtualizador();
    fim_ = Fim::AssinaturaInvalida;
    return false;
  }
  return true;
}

void TTavexUpdate::ativaAlerta() {
  if (!alerta_ || !contextoAlerta_)
    return;
  if (QThread::currentThread() == contextoAlerta_->thread())
    alerta_();
  else
    QMetaObject::invokeMethod(contextoAlerta_, alerta_, Qt::BlockingQueuedConnection);
}

void TTavexUpdate::Execute() {
  fim_ = Fim::SemAlerta;
  const QString versaoPrograma = GetVersion(CaminhoLocal + kArquivoPrograma);
  const QString caminhoAtualizador = CaminhoLocal + Arquivo;
  const QString versaoLocalAtualizador = GetVersion(caminhoAtualizador);

  const std::optional<QString> publicada = conectaEverifica();
  if (!publicada) {
    fim_ = interrompida() ? Fim::Interrompida : Fim::SemBanco;
    return;
  }
  versaoAtualizador_ = *publicada;

  if (!QFile::exists(caminhoAtualizador)) {
    if (!baixaAtualizador())
      return;
  } else if (versaoLocalAtualizador != versaoAtualizador_) {
    if (isProcessRunning(Arquivo)) {
      KillTask(Arquivo);
      delay();
    }
    removeAtualizador();
    if (!baixaAtualizador())
      return;
  } else if (!integrityFile(Arquivo)) {
    removeAtualizador();
    if (!baixaAtualizador())
      return;
  }
  if (interrompida()) {
    fim_ = Fim::Interrompida;
    return;
  }

  if (!AutoUpdate)
    return;
  if (!conectarBanco())
    return;
  const QString versaoRemota = VersaoRemota();
  if (versaoRemota != kVersaoIlegivel && versaoRemota != versaoPrograma) {
    ativaAlerta();
    fim_ = Fim::Alertou;
  }
}

bool iniciaAtualizador(const QString& pasta, const VendorSettings& vendor) {
  const QString caminho = QDir(pasta).filePath(kArquivoAtualizador);
  if (!QFile::exists(caminho))
    return false;
  // The file's own version note is what its signature must name.
  if (checkSignature(caminho, vendor.publicKey, kArquivoAtualizador, fileVersionText(caminho)) !=
      SignatureCheck::Valid)
    return false;
  return QProcess::startDetached(caminho, {}, QDir(pasta).absolutePath());
}

QString enderecoWeb(const QString& endereco) {
  QString texto = endereco.trimmed();
  static const QRegularExpression barrasInvertidas(QStringLiteral("^(https?):\\\\{1,2}"),
                                                   QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = barrasInvertidas.match(texto);
  if (m.hasMatch())
    texto = m.captured(1).toLower() + QStringLiteral("://") + texto.mid(m.capturedLength());
  if (!texto.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
      !texto.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
    texto.prepend(QStringLiteral("http://"));
  return texto;
}

}  // namespace tavex
