#include "update/tavexupdate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "common/escritaatomica.h"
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
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &TTavexUpdate::encerraNaSaida);
}

void TTavexUpdate::encerraNaSaida() {
  requestInterruption();
  // Nothing of the check waits for this thread, whose event loop has ended by now: the wait
  // lasts until the check's next step at most, and never longer than EsperaSaidaMs.
  wait(QDeadlineTimer(EsperaSaidaMs));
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

QString TTavexUpdate::novoAtualizador() const {
  return CaminhoLocal + QLatin1Char('.') + Arquivo + QStringLiteral(".novo");
}

// Into a hidden name beside the installed updater, which stays as it is until the download has
// passed its check (baixaAtualizador).
bool TTavexUpdate::getFile() {
  const FtpEndpoint ftp{Servidor, Porta, Usuario, Senha};
  FtpOptions opcoes;
  opcoes.connectTimeoutMs = TempoConexaoMs;
  opcoes.stallSeconds = SilencioSegundos;
  opcoes.cancelled = [this] { return interrompida(); };
  const QString destino = novoAtualizador();
  // A part left by an earlier check may be of another version: not resumed.
  QFile::remove(destino);
  QFile::remove(signaturePath(destino));
  for (int tentativa = 1; tentativa <= 3; ++tentativa) {
    if (interrompida())
      break;
    // The program and its signature, each resumed where an earlier attempt stopped.
    if (ftpFetch(ftp, kPastaAtualizacoes, Arquivo, destino, opcoes).ok &&
        ftpFetch(ftp, kPastaAtualizacoes, Arquivo + QStringLiteral(".minisig"),
                 signaturePath(destino), opcoes)
            .ok)
      return true;
    if (tentativa < 3)
      delay();
  }
  QFile::remove(destino);
  QFile::remove(signaturePath(destino));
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
  if (processo.waitForStarted(10000)) {
    // In short waits, so that the program's quit is not held by a start test.
    QDeadlineTimer prazo(10000);
    while (!processo.waitForFinished(100) && !prazo.hasExpired() && !interrompida()) {
    }
    passou = processo.state() == QProcess::NotRunning &&
             processo.exitStatus() == QProcess::NormalExit &&
             processo.exitCode() == kCodigoAutoTeste;
  }
  if (processo.state() != QProcess::NotRunning) {
    processo.kill();
    processo.waitForFinished(5000);
  }
  // Only copies of this folder's updater, started by this user.
  endProgram(caminho, Termination::Kill);
  return passou;
}

void TTavexUpdate::removeAtualizador() {
  const QString caminho = CaminhoLocal + Arquivo;
  QFile::remove(caminho);
  QFile::remove(signaturePath(caminho));
}

// Downloads the updater under a hidden name and puts it in place only once the publisher's
// signature of the published version checks out: a bad file on the server never costs the
// folder its good updater.
bool TTavexUpdate::baixaAtualizador() {
  if (!getFile()) {
    fim_ = interrompida() ? Fim::Interrompida : Fim::DownloadFalhou;
    return false;
  }
  const QString novo = novoAtualizador();
  QString comentario;
  const bool assinado = checkSignature(novo, signaturePath(novo), vendor_.publicKey, Arquivo,
                                       versaoAtualizador_, &comentario) == SignatureCheck::Valid;
  // An updater older than the one here, as for the main program, only on the publisher's word.
  const auto publicada = parseVersion(versaoAtualizador_);
  const auto local = parseVersion(versaoLocalAtualizador_);
  const bool maisAntigo = publicada && local && *publicada < *local;
  if (!assinado || (maisAntigo && !allowsRollback(comentario))) {
    QFile::remove(novo);
    QFile::remove(signaturePath(novo));
    fim_ = Fim::AssinaturaInvalida;
    return false;
  }
  const QString caminho = CaminhoLocal + Arquivo;
  try {
    // Irreversible: the signature, then the program, each renamed over the installed one. Dying
    // between the two leaves an updater whose signature does not match it: it is never started,
    // and the next start's check downloads it again.
    substituiAtomico(signaturePath(novo), signaturePath(caminho), 0644);
    substituiAtomico(novo, caminho, 0755);
  } catch (const ErroGravacao&) {
    QFile::remove(novo);
    QFile::remove(signaturePath(novo));
    fim_ = Fim::DownloadFalhou;
    return false;
  }
  return true;
}

void TTavexUpdate::ativaAlerta() {
  if (antesDoAlerta)
    antesDoAlerta();
  if (!alerta_ || !contextoAlerta_ || interrompida())
    return;
  if (QThread::currentThread() == contextoAlerta_->thread())
    alerta_();
  else
    // Not waited for: the main thread may be quitting, and then waiting for this one.
    QMetaObject::invokeMethod(contextoAlerta_, alerta_, Qt::QueuedConnection);
}

TTavexUpdate::Publicacao TTavexUpdate::assinaturaPublicada(const QString& versao,
                                                           const QString& instalada) {
  QTemporaryDir pasta;
  if (!pasta.isValid())
    return Publicacao::Inacessivel;
  const QString assinatura =
      QDir(pasta.path()).filePath(kArquivoPrograma + QStringLiteral(".minisig"));
  const FtpEndpoint ftp{Servidor, Porta, Usuario, Senha};
  FtpOptions opcoes;
  opcoes.connectTimeoutMs = TempoConexaoMs;
  opcoes.stallSeconds = SilencioSegundos;
  opcoes.cancelled = [this] { return interrompida(); };
  const FtpResult r = ftpFetch(ftp, kPastaAtualizacoes,
                               kArquivoPrograma + QStringLiteral(".minisig"), assinatura, opcoes);
  if (!r.ok)
    return r.notFound ? Publicacao::NaoConfere : Publicacao::Inacessivel;
  QString comentario;
  if (checkSignedComment(assinatura, vendor_.publicKey, kArquivoPrograma, versao, &comentario) !=
      SignatureCheck::Valid)
    return Publicacao::NaoConfere;
  const auto publicada = parseVersion(versao);
  const auto atual = parseVersion(instalada);
  if (publicada && atual && *publicada < *atual && !allowsRollback(comentario))
    return Publicacao::MaisAntiga;
  return Publicacao::Confere;
}

void TTavexUpdate::Execute() {
  fim_ = Fim::SemAlerta;
  const QString versaoPrograma = GetVersion(CaminhoLocal + kArquivoPrograma);
  const QString caminhoAtualizador = CaminhoLocal + Arquivo;
  const QString versaoLocalAtualizador = GetVersion(caminhoAtualizador);
  versaoLocalAtualizador_ = versaoLocalAtualizador;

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
    // Only this folder's updater, started by this user.
    if (isProgramRunning(caminhoAtualizador)) {
      endProgram(caminhoAtualizador, Termination::Kill);
      delay();
    }
    if (!baixaAtualizador())
      return;
  } else if (!integrityFile(Arquivo)) {
    // It cannot serve: replaced when the download passes, else removed.
    if (!baixaAtualizador()) {
      if (fim_ != Fim::Interrompida)
        removeAtualizador();
      return;
    }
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
  if (versaoRemota == kVersaoIlegivel || versaoRemota == versaoPrograma)
    return;
  // An alert only for what the updater would install: the publisher's signed version.
  switch (assinaturaPublicada(versaoRemota, versaoPrograma)) {
    case Publicacao::Confere:
      registraVersaoPublicadaSemAssinatura({});
      ativaAlerta();
      fim_ = interrompida() ? Fim::Interrompida : Fim::Alertou;
      break;
    case Publicacao::NaoConfere:
      registraVersaoPublicadaSemAssinatura(versaoRemota);
      fim_ = Fim::NovaSemAssinatura;
      break;
    case Publicacao::MaisAntiga:
    case Publicacao::Inacessivel:
      fim_ = interrompida() ? Fim::Interrompida : Fim::SemAlerta;
      break;
  }
}

namespace {
QMutex& travaSemAssinatura() {
  static QMutex trava;
  return trava;
}
QString& semAssinatura() {
  static QString versao;
  return versao;
}
}  // namespace

QString versaoPublicadaSemAssinatura() {
  QMutexLocker trava(&travaSemAssinatura());
  return semAssinatura();
}

void registraVersaoPublicadaSemAssinatura(const QString& versao) {
  QMutexLocker trava(&travaSemAssinatura());
  semAssinatura() = versao;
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
