#include "updater/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>

#include "common/ftpdownload.h"
#include "common/processes.h"
#include "common/publishersignature.h"
#include "common/recordinglock.h"
#include "common/vendordb.h"
#include "common/versionnote.h"
#include "updater/frmprincipal.h"

namespace tavex::updater {
namespace {

const QString kPastaAtualizacoes = QStringLiteral("Updates");
const QString kFalhaAtualizar = QStringLiteral("Não foi possível atualizar. Tente novamente");
const QString kTentarNovamente = QStringLiteral("Tentar Novamente");

bool escreveTudo(int fd, const char* dados, qint64 tamanho) {
  while (tamanho > 0) {
    const ssize_t n = ::write(fd, dados, size_t(tamanho));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    dados += n;
    tamanho -= n;
  }
  return true;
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

}  // namespace

bool substituiArquivo(const QString& origem, const QString& destino,
                      const std::function<bool(const QString&)>& aceita) {
  QFile entrada(origem);
  if (!entrada.open(QIODevice::ReadOnly))
    return false;
  const QFileInfo instalado(destino);
  QByteArray modelo = QFile::encodeName(instalado.absolutePath() + QStringLiteral("/.") +
                                        instalado.fileName() + QStringLiteral(".novo-XXXXXX"));
  const int fd = ::mkstemp(modelo.data());
  if (fd < 0)
    return false;
  const QString temporario = QFile::decodeName(modelo);
  // The installed file's mode, or an executable's when there is none yet.
  struct stat st {};
  const mode_t modo = ::stat(QFile::encodeName(destino).constData(), &st) == 0
                          ? (st.st_mode & 07777) | S_IXUSR
                          : 0755;
  bool ok = true;
  QByteArray bloco(1 << 16, '\0');
  for (;;) {
    const qint64 n = entrada.read(bloco.data(), bloco.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0)
      break;
    if (!escreveTudo(fd, bloco.constData(), n)) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fchmod(fd, modo) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && (!aceita || aceita(temporario));
  ok = ok && ::rename(modelo.constData(), QFile::encodeName(destino).constData()) == 0;
  if (!ok) {
    ::unlink(modelo.constData());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int pasta = ::open(QFile::encodeName(instalado.absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pasta >= 0) {
    ::fsync(pasta);
    ::close(pasta);
  }
  return true;
}

Tdownload::Tdownload(const QString& pHost, int pPort, const QString& pUser, const QString& pSenha,
                     const QString& pArquivo, const QString& pTempPath, const QString& pLocalPath,
                     const VendorSettings& vendor, TfrmPrincipal* janela)
    : Servidor(pHost),
      Porta(pPort),
      Usuario(pUser),
      Senha(pSenha),
      Arquivo(pArquivo),
      Temporario(pTempPath),
      CaminhoLocal(pLocalPath),
      vendor_(vendor),
      janela_(janela) {
  if (!CaminhoLocal.endsWith(QLatin1Char('/')))
    CaminhoLocal += QLatin1Char('/');
  connect(this, &QThread::finished, this, [this] {
    // DoTerminate: an installed and started new version closes the window.
    if (FpodeFechar == 999 && janela_)
      janela_->fechar();
    deleteLater();
  });
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
      requestInterruption();
      // The run may be waiting for this thread: serve it until it ends.
      while (!wait(20))
        QCoreApplication::processEvents();
    });
}

void Tdownload::run() {
  Execute();
}

void Tdownload::naJanela(const std::function<void()>& acao) {
  if (!janela_ || interrompida())
    return;
  if (QThread::currentThread() == janela_->thread())
    acao();
  else
    QMetaObject::invokeMethod(janela_, acao, Qt::BlockingQueuedConnection);
}

void Tdownload::status(const QString& msg, int parcial) {
  Fmsg = msg;
  Fparcial = parcial;
  naJanela([this, msg, parcial] { janela_->status(msg, parcial); });
}

void Tdownload::delay() {
  QDeadlineTimer prazo(EsperaMs);
  while (!prazo.hasExpired() && !interrompida())
    QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, prazo.remainingTime())));
}

QString Tdownload::pastaTrabalho() const {
  return QDir(Temporario).filePath(QStringLiteral("TavexUpdate")) + QLatin1Char('/');
}

QString Tdownload::conectaEverifica() {
  VendorConnection banco(vendor_, vendor_.versionDatabase);
  status(QStringLiteral("Conectando-se ao banco de dados"), 5);
  delay();
  if (banco.open()) {
    status(QStringLiteral("Conectado.Verificando a versão do arquivo"), 10);
  } else {
    status(QStringLiteral("Erro ao conectar. Nova Tentativa"), 13);
    delay();
    if (interrompida() || !banco.open()) {
      status(QStringLiteral("Não foi possível conectar no Banco de Dados. Verifique sua conexão"),
             100);
      naJanela([this] { janela_->habilitabotao(kTentarNovamente); });
      return kVersaoIlegivel;
    }
  }
  const std::optional<QString> versao = banco.newestVersion(QStringLiteral("Sound"));
  banco.close();
  if (!versao) {
    // Read nothing: say so and offer the button again instead of leaving it disabled.
    status(QStringLiteral("Não foi possível ler a versão publicada. Tente novamente"), 100);
    naJanela([this] { janela_->habilitabotao(kTentarNovamente); });
    return kVersaoIlegivel;
  }
  Fversao = *versao;
  return Fversao;
}

bool Tdownload::getFile() {
  const QString pasta = pastaTrabalho();
  const QString destino = pasta + Arquivo;
  if (!pastaPropria(pasta)) {
    status(QStringLiteral("Não foi possível usar a pasta temporária %1").arg(pasta), 100);
    naJanela([this] { janela_->habilitabotao(kTentarNovamente); });
    return false;
  }
  QFile::remove(destino);
  QFile::remove(signaturePath(destino));

  const FtpEndpoint ftp{Servidor, Porta, Usuario, Senha};
  FtpOptions opcoes;
  opcoes.connectTimeoutMs = TempoConexaoMs;
  opcoes.stallSeconds = SilencioSegundos;
  opcoes.cancelled = [this] { return interrompida(); };
  FtpOptions assinatura = opcoes;
  qint64 mostrado = -1;
  opcoes.onBegin = [this](qint64 tamanho) {
    FFileZize = tamanho;
    naJanela([this, tamanho] { janela_->inicioDownload(tamanho); });
  };
  opcoes.onProgress = [this, &mostrado](qint64 bytes) {
    if (bytes == mostrado)
      return;
    mostrado = bytes;
    naJanela([this, bytes] { janela_->progressoDownload(bytes); });
  };
  opcoes.onEnd = [this] {
    const QString v = Fversao;
    naJanela([this, v] { janela_->fimDownload(v); });
  };

  naJanela([this] { janela_->versao(Fversao); });
  status(QStringLiteral("Aguarde enquanto a atualização é transferida"), 25);
  const QList<QPair<QString, int>> novasTentativas = {
      {QStringLiteral("Falha ao baixar a atualização. Nova tentativa de conexão"), 30},
      {QStringLiteral("Ainda tentando solicitar o arquivo"), 35}};
  for (int tentativa = 0;; ++tentativa) {
    if (interrompida())
      return false;
    if (ftpFetch(ftp, kPastaAtualizacoes, Arquivo, destino, opcoes).ok &&
        ftpFetch(ftp, kPastaAtualizacoes, Arquivo + QStringLiteral(".minisig"),
                 signaturePath(destino), assinatura)
            .ok)
      return true;
    if (tentativa == novasTentativas.size())
      break;
    status(novasTentativas[tentativa].first, novasTentativas[tentativa].second);
    delay();
  }
  status(QStringLiteral("Não foi  possível efetuado o download do arquivo."), 100);
  naJanela([this] { janela_->habilitabotao(kTentarNovamente); });
  return false;
}

bool Tdownload::substrfile() {
  const QString origem = pastaTrabalho() + Arquivo;
  // The bytes that land are checked again, so nothing swapped in the work folder after the
  // first check can be installed.
  return substituiArquivo(origem, CaminhoLocal + Arquivo, [this](const QString& copia) {
    return checkSignature(copia, signaturePath(pastaTrabalho() + Arquivo), vendor_.publicKey,
                          Arquivo, Fversao) == SignatureCheck::Valid;
  });
}

void Tdownload::encerraComNao() {
  naJanela([this] {
    janela_->habilitabotao(QStringLiteral("Atualizar"));
    janela_->downloadcontrols(false);
    janela_->status(QString(), 0);
  });
}

void Tdownload::falhou(const QString& msg, int parcial) {
  status(msg, parcial);
  naJanela([this] { janela_->habilitabotao(kTentarNovamente); });
}

void Tdownload::Execute() {
  FpodeFechar = -1;
  naJanela([this] { janela_->desabilitabotao(); });
  const QString instalado = fileVersionText(CaminhoLocal + Arquivo);

  const QString publicada = conectaEverifica();
  if (interrompida())
    return;
  if (publicada == instalado) {
    naJanela([this] {
      janela_->informa(QStringLiteral("Update"), QStringLiteral("Não há novas atualizações"));
      janela_->status(QString(), 0);
      janela_->Ativabotaofechar();
      janela_->fechar();
    });
    return;
  }
  if (publicada == kVersaoIlegivel)
    return;

  bool sim = false;
  const QString pergunta = QStringLiteral("A versão TavexSound-") + Fversao +
                           QStringLiteral(
                               " está disponível.\r\n\r\nAVISO: Outros computadores que "
                               "utilizam o tavex também deverão ser atualizados. Deseja "
                               "atualizar agora?");
  naJanela([this, &sim, pergunta] {
    sim = janela_->pergunta(QStringLiteral("Tavex Update"), pergunta, false);
  });
  if (!sim) {
    encerraComNao();
    return;
  }

  if (!getFile()) {
    if (!interrompida())
      falhou(kFalhaAtualizar, 100);
    return;
  }
  // Nothing is stopped for a file the publisher did not sign as this version.
  if (checkSignature(pastaTrabalho() + Arquivo, vendor_.publicKey, Arquivo, Fversao) !=
      SignatureCheck::Valid) {
    falhou(kFalhaAtualizar, 100);
    return;
  }

  const bool rodando = isProcessRunning(Arquivo);
  if (rodando && RecordingLock::isHeld()) {
    bool encerrar = false;
    naJanela([this, &encerrar] {
      encerrar = janela_->pergunta(
          QStringLiteral("Tavex Update"),
          QStringLiteral(
              "Há uma gravação em andamento neste computador. Encerrá-la para atualizar?"),
          true);
    });
    if (!encerrar) {
      encerraComNao();
      return;
    }
  }

  int parcialFalha = 100;
  if (!rodando) {
    status(QStringLiteral("Atualizando arquivo TavexSound-") + Fversao, 85);
    delay();
  } else {
    status(QStringLiteral("Encerrando aplicações em execução..."), 45);
    KillTask(Arquivo, Termination::Polite);
    delay();
    if (!isProcessRunning(Arquivo)) {
      status(QStringLiteral("Atualizando arquivo Tavex-") + Fversao, 60);
      parcialFalha = 60;
      delay();
    } else {
      status(QStringLiteral("Encerrando o tavex. Aguarde..."), 45);
      KillTask(Arquivo, Termination::Kill);
      delay();
      status(QStringLiteral("Tentando atualizar para Tavex-") + Fversao, 60);
    }
  }
  if (interrompida())
    return;
  if (!substrfile()) {
    falhou(kFalhaAtualizar, parcialFalha);
    return;
  }
  status(QStringLiteral("Atualização realizada com sucesso!."), 100);
  delay();
  status(QStringLiteral("Abrindo o tavexSound-") + Fversao, 100);
  delay();
  if (interrompida())
    return;
  QProcess::startDetached(CaminhoLocal + Arquivo, {}, CaminhoLocal);
  FpodeFechar = 999;
}

}  // namespace tavex::updater
