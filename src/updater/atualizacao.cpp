#include "updater/atualizacao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <cstdio>
#include <optional>

#include "common/escritaatomica.h"
#include "common/ftpdownload.h"
#include "common/processes.h"
#include "common/programfolder.h"
#include "common/publishersignature.h"
#include "common/recordinglock.h"
#include "common/vendordb.h"
#include "common/versionnote.h"

namespace tavex::updater {
namespace {

const QString kPastaAtualizacoes = QStringLiteral("Updates");
const QString kTitulo = QStringLiteral("Tavex Update");
const QString kFalhaAtualizar = QStringLiteral("Não foi possível atualizar. Tente novamente");

QString recusa(const QString& motivo) {
  return QStringLiteral("Não foi possível atualizar: %1.").arg(motivo);
}

// The work folder lies in a folder other users may write to: it must be ours and no link.
bool pastaPropria(const QString& pasta) {
  QDir().mkpath(pasta);
  struct stat st {};
  if (::lstat(QFile::encodeName(pasta).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::getuid())
    return false;
  ::chmod(QFile::encodeName(pasta).constData(), 0700);
  return true;
}

// A file shorter than the size the server announced.
bool incompleto(const FtpResult& r, const QString& local) {
  return r.size > 0 && QFileInfo(local).size() < r.size;
}

}  // namespace

Atualizacao::Atualizacao(const VendorSettings& fornecedor, const QString& arquivo,
                         const QString& temporario, const QString& caminhoLocal, Ouvinte ouvinte)
    : fornecedor_(fornecedor),
      Arquivo(arquivo),
      Temporario(temporario),
      CaminhoLocal(caminhoLocal),
      ouvinte_(std::move(ouvinte)) {
  if (!CaminhoLocal.endsWith(QLatin1Char('/')))
    CaminhoLocal += QLatin1Char('/');
}

QString Atualizacao::programa() const {
  return CaminhoLocal + Arquivo;
}

QString Atualizacao::pastaTrabalho() const {
  return QDir(Temporario).filePath(QStringLiteral("TavexUpdate")) + QLatin1Char('/');
}

QString Atualizacao::arquivoBaixado() const {
  return pastaTrabalho() + Arquivo;
}

void Atualizacao::status(const QString& msg, int parcial) {
  ultimoStatus_ = msg;
  if (ouvinte_.status)
    ouvinte_.status(msg, parcial);
}

bool Atualizacao::pergunta(const QString& texto, bool padraoNao) {
  return ouvinte_.pergunta && ouvinte_.pergunta(kTitulo, texto, padraoNao);
}

void Atualizacao::pausa(int ms) {
  QDeadlineTimer prazo(ms);
  while (!prazo.hasExpired() && !interrompida())
    QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, prazo.remainingTime())));
}

void Atualizacao::delay() {
  pausa(EsperaMs);
}

QString Atualizacao::versaoInstalada() const {
  return fileVersionText(programa());
}

QString Atualizacao::conectaEverifica() {
  VendorConnection banco(fornecedor_, fornecedor_.versionDatabase);
  status(QStringLiteral("Conectando-se ao banco de dados"), 5);
  delay();
  if (interrompida())
    return kVersaoIlegivel;
  if (banco.open()) {
    status(QStringLiteral("Conectado.Verificando a versão do arquivo"), 10);
  } else {
    status(QStringLiteral("Erro ao conectar. Nova Tentativa"), 13);
    delay();
    if (interrompida() || !banco.open()) {
      status(QStringLiteral("Não foi possível conectar no Banco de Dados. Verifique sua conexão"),
             100);
      return kVersaoIlegivel;
    }
  }
  const std::optional<QString> versao = banco.newestVersion(QStringLiteral("Sound"));
  banco.close();
  if (!versao) {
    status(QStringLiteral("Não foi possível ler a versão publicada. Tente novamente"), 100);
    return kVersaoIlegivel;
  }
  Fversao = *versao;
  return Fversao;
}

bool Atualizacao::maisAntiga() const {
  // An installed program without a readable version is offered any published one.
  const auto publicada = parseVersion(Fversao);
  const auto instalada = parseVersion(Finstalada);
  return publicada && instalada && *publicada < *instalada;
}

bool Atualizacao::permiteVoltar() {
  // The trusted comment is signed on its own, so the small signature file tells before anything
  // else is downloaded whether the publisher meant this older version to replace a newer one.
  const QString pasta = pastaTrabalho();
  if (!pastaPropria(pasta))
    return false;
  const QString assinatura = signaturePath(arquivoBaixado());
  QFile::remove(assinatura);
  FtpOptions opcoes;
  opcoes.connectTimeoutMs = TempoConexaoMs;
  opcoes.stallSeconds = SilencioSegundos;
  opcoes.cancelled = [this] { return interrompida(); };
  const FtpEndpoint ftp{fornecedor_.ftpHost, fornecedor_.ftpPort, fornecedor_.ftpUser,
                        fornecedor_.ftpPassword};
  QString comentario;
  const bool permite =
      ftpFetch(ftp, kPastaAtualizacoes, Arquivo + QStringLiteral(".minisig"), assinatura, opcoes)
          .ok &&
      checkSignedComment(assinatura, fornecedor_.publicKey, Arquivo, Fversao, &comentario) ==
          SignatureCheck::Valid &&
      allowsRollback(comentario);
  QFile::remove(assinatura);
  return permite;
}

bool Atualizacao::getFile() {
  const QString pasta = pastaTrabalho();
  const QString destino = arquivoBaixado();
  if (!pastaPropria(pasta)) {
    status(QStringLiteral("Não foi possível usar a pasta temporária %1").arg(pasta), 100);
    return false;
  }
  // A part left by an earlier run is not resumed: it may be of another version.
  QFile::remove(destino);
  QFile::remove(signaturePath(destino));

  const FtpEndpoint ftp{fornecedor_.ftpHost, fornecedor_.ftpPort, fornecedor_.ftpUser,
                        fornecedor_.ftpPassword};
  FtpOptions opcoes;
  opcoes.connectTimeoutMs = TempoConexaoMs;
  opcoes.stallSeconds = SilencioSegundos;
  opcoes.cancelled = [this] { return interrompida(); };
  FtpOptions assinatura = opcoes;
  qint64 mostrado = -1;
  opcoes.onBegin = [this, &mostrado](qint64 tamanho) {
    mostrado = -1;  // the bar starts again at 0
    if (ouvinte_.tamanho)
      ouvinte_.tamanho(tamanho);
  };
  opcoes.onProgress = [this, &mostrado](qint64 bytes) {
    if (bytes == mostrado || !ouvinte_.progresso)
      return;
    mostrado = bytes;
    ouvinte_.progresso(bytes);
  };
  opcoes.onEnd = [this] {
    if (ouvinte_.baixado)
      ouvinte_.baixado(Fversao);
  };

  if (ouvinte_.baixando)
    ouvinte_.baixando(Fversao);
  status(QStringLiteral("Aguarde enquanto a atualização é transferida"), 25);
  const QList<QPair<QString, int>> novasTentativas = {
      {QStringLiteral("Falha ao baixar a atualização. Nova tentativa de conexão"), 30},
      {QStringLiteral("Ainda tentando solicitar o arquivo"), 35}};
  for (int tentativa = 0;; ++tentativa) {
    if (interrompida())
      return false;
    const FtpResult programa = ftpFetch(ftp, kPastaAtualizacoes, Arquivo, destino, opcoes);
    FtpResult sig;
    if (programa.ok) {
      sig = ftpFetch(ftp, kPastaAtualizacoes, Arquivo + QStringLiteral(".minisig"),
                     signaturePath(destino), assinatura);
      if (sig.ok)
        return true;
    }
    // What the last attempt found, for the refusal.
    motivo_ = incompleto(programa, destino)             ? kArquivoIncompleto
              : programa.ok && sig.notFound             ? kAssinaturaNaoConfere
              : incompleto(sig, signaturePath(destino)) ? kArquivoIncompleto
                                                        : QString();
    if (tentativa == novasTentativas.size())
      break;
    status(novasTentativas[tentativa].first, novasTentativas[tentativa].second);
    delay();
  }
  status(QStringLiteral("Não foi  possível efetuado o download do arquivo."), 100);
  return false;
}

bool Atualizacao::verificaArquivo() {
  QString comentario;
  if (checkSignature(arquivoBaixado(), fornecedor_.publicKey, Arquivo, Fversao, &comentario) !=
      SignatureCheck::Valid) {
    motivo_ = kAssinaturaNaoConfere;
    return false;
  }
  if (maisAntiga() && !allowsRollback(comentario)) {
    motivo_ = kVersaoMaisAntiga;
    return false;
  }
  return true;
}

bool Atualizacao::esperaTrabalhoTerminar() {
  for (;;) {
    const bool backup = RecordingLock::isHeld(LockedWork::Backup);
    const bool restauracao = RecordingLock::isHeld(LockedWork::Restore);
    if (!backup && !restauracao)
      return true;
    if (interrompida())
      return false;
    const QString msg =
        backup ? QStringLiteral("Aguardando o fim da cópia de segurança em andamento...")
               : QStringLiteral("Aguardando o fim da restauração em andamento...");
    if (msg != ultimoStatus_)
      status(msg, 45);
    pausa(100);
  }
}

Atualizacao::Encerramento Atualizacao::encerraPrograma() {
  const QString prog = programa();
  if (!isProgramRunning(prog))
    return Encerramento::NaoRodava;
  if (RecordingLock::isHeld(LockedWork::Recording) &&
      !pergunta(QStringLiteral(
                    "Há uma gravação em andamento neste computador. Encerrá-la para atualizar?"),
                true))
    return Encerramento::Desistiu;
  status(QStringLiteral("Encerrando aplicações em execução..."), 45);
  // A backup or a restore under way is never cut: the program is asked to close once it ends.
  if (!esperaTrabalhoTerminar())
    return Encerramento::Interrompida;

  // Irreversible: the main program is asked to close, as if the operator closed it (a pending
  // edit posted, its exit backup run). If this process dies from here on, the program closes
  // by itself and nobody starts it again; the old version stays installed and whole.
  encerrou_ = true;
  QSet<int> avisados;
  QDeadlineTimer prazo(PrazoEncerramentoMs);
  for (bool primeira = true;; primeira = false) {
    const QList<int> rodando = findProgram(prog);
    if (rodando.isEmpty())
      return Encerramento::Encerrado;
    // A copy started while this waits is asked too, once.
    for (int pid : rodando)
      if (!avisados.contains(pid)) {
        endProcess(pid, prog, Termination::Polite);
        avisados.insert(pid);
      }
    if (RecordingLock::isHeld(LockedWork::Backup) || RecordingLock::isHeld(LockedWork::Restore)) {
      // Its exit backup: waited for, however long it takes.
      if (!esperaTrabalhoTerminar())
        return Encerramento::Interrompida;
      prazo = QDeadlineTimer(PrazoEncerramentoMs);
      continue;
    }
    if (!primeira && ultimoStatus_ != QStringLiteral("Encerrando o tavex. Aguarde..."))
      status(QStringLiteral("Encerrando o tavex. Aguarde..."), 45);
    if (interrompida())
      return Encerramento::Interrompida;
    if (prazo.hasExpired())
      break;
    pausa(100);
  }

  // The last resort, and only on the operator's word.
  if (!pergunta(QStringLiteral("O TavexSound não fechou quando solicitado. Encerrá-lo à força? O "
                               "que não tiver sido salvo nele será perdido."),
                true))
    return Encerramento::NaoEncerrou;
  status(QStringLiteral("Encerrando o tavex. Aguarde..."), 45);
  // Irreversible: whatever the program had not saved is lost. Dying here leaves the old
  // version installed and nothing running.
  endProgram(prog, Termination::Kill);
  QDeadlineTimer fim(10000);
  while (isProgramRunning(prog) && !fim.hasExpired())
    QThread::msleep(20);
  return isProgramRunning(prog) ? Encerramento::NaoEncerrou : Encerramento::Forcado;
}

QString instalaVerificado(const VendorSettings& fornecedor, const QString& baixado,
                          const QString& destino, const QString& arquivo, const QString& versao) {
  QFile entrada(baixado);
  if (!entrada.open(QIODevice::ReadOnly))
    return kArquivoIncompleto;
  const auto publicada = parseVersion(versao);
  const auto instalada = parseVersion(fileVersionText(destino));
  const bool maisAntiga = publicada && instalada && *publicada < *instalada;
  // The installed file's mode, or an executable's when there is none yet.
  struct stat st {};
  const mode_t modo = ::stat(QFile::encodeName(destino).constData(), &st) == 0
                          ? (st.st_mode & 07777) | S_IXUSR
                          : 0755;
  try {
    EscritaAtomica copia(destino, modo);
    QByteArray bloco(1 << 16, '\0');
    for (;;) {
      const qint64 n = entrada.read(bloco.data(), bloco.size());
      if (n < 0)
        throw ErroGravacao(entrada.errorString());
      if (n == 0)
        break;
      copia.escreve(bloco.constData(), n);
    }
    // Irreversible: the rename over the installed program, inside `conclui`. Dying before it
    // leaves the old program whole and a hidden ".TavexSound.XXXXXX" beside it (cleared by a
    // later run); after it, the new one whole. The bytes that land are checked again, so
    // nothing swapped in the work folder after the first check can be installed.
    copia.conclui([&](const QString& temporario) {
      QString comentario;
      if (checkSignature(temporario, signaturePath(baixado), fornecedor.publicKey, arquivo, versao,
                         &comentario) != SignatureCheck::Valid)
        throw ErroGravacao(kAssinaturaNaoConfere);
      if (maisAntiga && !allowsRollback(comentario))
        throw ErroGravacao(kVersaoMaisAntiga);
    });
  } catch (const ErroGravacao& e) {
    return e.message();
  }
  return {};
}

bool precisaAdministrador(const QString& pasta) {
  return ::access(QFile::encodeName(pasta).constData(), W_OK) != 0;
}

QStringList comandoInstalacaoElevada(const QString& pasta, const QString& baixado,
                                     const QString& versao) {
  // Tests stand a program of their own in for polkit's, which needs a desktop session.
  QString elevador = qEnvironmentVariable("TAVEX_ELEVADOR");
  if (elevador.isEmpty())
    elevador = QStringLiteral("pkexec");
  return {elevador, QDir(pasta).filePath(QStringLiteral("TavexSoundUpdate")),
          QStringLiteral("--instala"), baixado, versao};
}

int executaInstalacaoElevada(const QString& pasta, const QString& baixado, const QString& versao) {
  const QString arquivo = QStringLiteral("TavexSound");
  // Nothing from the clerk's side is trusted here but the file to check: the key is read from
  // the installation's own settings, and the target is this updater's own folder.
  const std::optional<VendorSettings> fornecedor =
      readVendorSettings(settingsFileIn(pasta, QStringLiteral("fornecedor.ini")));
  if (!fornecedor || fornecedor->publicKey.isEmpty()) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(kAssinaturaNaoConfere));
    return 1;
  }
  const QString motivo =
      instalaVerificado(*fornecedor, baixado, QDir(pasta).filePath(arquivo), arquivo, versao);
  if (!motivo.isEmpty()) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(motivo));
    return 1;
  }
  return 0;
}

bool Atualizacao::substrfile() {
  if (!precisaAdministrador(CaminhoLocal)) {
    motivo_ = instalaVerificado(fornecedor_, arquivoBaixado(), programa(), Arquivo, Fversao);
    return motivo_.isEmpty();
  }
  // An installed system: the administrator's password, asked by polkit, for this copy alone.
  status(QStringLiteral("Aguardando a senha do administrador para instalar..."), 90);
  const QStringList comando = comandoInstalacaoElevada(CaminhoLocal, arquivoBaixado(), Fversao);
  QProcess elevado;
  elevado.start(comando.first(), comando.mid(1));
  if (!elevado.waitForStarted() || !elevado.waitForFinished(-1)) {
    motivo_ = QStringLiteral("não foi possível pedir a senha do administrador");
    return false;
  }
  if (elevado.exitStatus() == QProcess::NormalExit && elevado.exitCode() == 0)
    return true;
  // pkexec: 126 when the password was not given, 127 when it was refused.
  const int codigo = elevado.exitCode();
  const QString texto = QString::fromUtf8(elevado.readAllStandardError()).trimmed();
  motivo_ = codigo == 126 || codigo == 127
                ? kSemSenhaAdministrador
                : (texto.isEmpty() ? kFalhaAtualizar : texto.section(QLatin1Char('\n'), -1));
  return false;
}

bool Atualizacao::iniciaPrograma() {
  return QProcess::startDetached(programa(), {}, CaminhoLocal);
}

Fim Atualizacao::Execute() {
  motivo_.clear();
  Fversao.clear();
  encerrou_ = false;
  // Hidden copies left by a run that died before its rename.
  removeTemporariosEsquecidos(CaminhoLocal);
  Finstalada = versaoInstalada();

  const QString publicada = conectaEverifica();
  if (interrompida())
    return Fim::Interrompida;
  if (publicada == Finstalada) {
    if (ouvinte_.informa)
      ouvinte_.informa(QStringLiteral("Update"), QStringLiteral("Não há novas atualizações"));
    return Fim::SemNovidade;
  }
  if (publicada == kVersaoIlegivel)
    return Fim::SemBanco;

  // Whoever answers for the vendor database must not be able to take a station back to an old
  // signed build: that takes the publisher's own word in the signature.
  const bool voltar = maisAntiga();
  if (voltar && !permiteVoltar()) {
    if (interrompida())
      return Fim::Interrompida;
    motivo_ = kVersaoMaisAntiga;
    status(recusa(motivo_), 100);
    return Fim::Recusada;
  }

  QString texto = QStringLiteral("A versão TavexSound-") + Fversao +
                  QStringLiteral(" está disponível.\r\n\r\n");
  if (voltar)
    texto += QStringLiteral(
                 "Ela é anterior à instalada (%1) e foi publicada pelo fornecedor "
                 "para substituí-la.\r\n\r\n")
                 .arg(Finstalada);
  texto += QStringLiteral(
      "AVISO: Outros computadores que utilizam o tavex também deverão ser atualizados. Deseja "
      "atualizar agora?");
  if (!pergunta(texto, false))
    return Fim::Desistiu;

  if (!getFile()) {
    if (interrompida())
      return Fim::Interrompida;
    status(motivo_.isEmpty() ? kFalhaAtualizar : recusa(motivo_), 100);
    return Fim::Recusada;
  }
  // Nothing is stopped for a file the publisher did not sign as this version.
  if (!verificaArquivo()) {
    status(recusa(motivo_), 100);
    return Fim::Recusada;
  }
  if (interrompida())
    return Fim::Interrompida;

  int parcialFalha = 100;
  switch (encerraPrograma()) {
    case Encerramento::NaoRodava:
      status(QStringLiteral("Atualizando arquivo TavexSound-") + Fversao, 85);
      delay();
      if (interrompida())
        return Fim::Interrompida;
      break;
    case Encerramento::Encerrado:
      status(QStringLiteral("Atualizando arquivo Tavex-") + Fversao, 60);
      parcialFalha = 60;
      delay();
      break;
    case Encerramento::Forcado:
      status(QStringLiteral("Tentando atualizar para Tavex-") + Fversao, 60);
      break;
    case Encerramento::Desistiu:
      return Fim::Desistiu;
    case Encerramento::NaoEncerrou:
      status(QStringLiteral("O TavexSound não foi fechado. Nada foi alterado."), 100);
      return Fim::NaoEncerrou;
    case Encerramento::Interrompida:
      // Asked to close, it closes by itself; the old version stays installed.
      return Fim::Interrompida;
  }

  // From here the run finishes even when cancelled: a program the run ended is started again.
  if (!substrfile()) {
    const bool recusado = motivo_ == kAssinaturaNaoConfere || motivo_ == kVersaoMaisAntiga ||
                          motivo_ == kSemSenhaAdministrador;
    // The copy left the old program installed; one the run ended is started again.
    if (encerrou_ && !isProgramRunning(programa()) && iniciaPrograma())
      status(QStringLiteral("Não foi possível atualizar; o TavexSound anterior foi reaberto."),
             parcialFalha);
    else
      status(recusado ? recusa(motivo_) : kFalhaAtualizar, parcialFalha);
    return Fim::CopiaFalhou;
  }
  status(QStringLiteral("Atualização realizada com sucesso!."), 100);
  delay();
  status(QStringLiteral("Abrindo o tavexSound-") + Fversao, 100);
  delay();
  if (!encerrou_ && interrompida())
    return Fim::Interrompida;
  iniciaPrograma();
  return Fim::Instalada;
}

}  // namespace tavex::updater
