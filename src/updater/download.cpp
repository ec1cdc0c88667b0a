#include "updater/download.h"

#include <QCoreApplication>

#include "updater/frmprincipal.h"

namespace tavex::updater {
namespace {

const QString kTentarNovamente = QStringLiteral("Tentar Novamente");

VendorSettings comFtp(VendorSettings s, const QString& host, int port, const QString& user,
                      const QString& senha) {
  s.ftpHost = host;
  s.ftpPort = port;
  s.ftpUser = user;
  s.ftpPassword = senha;
  return s;
}

}  // namespace

Tdownload::Tdownload(const QString& pHost, int pPort, const QString& pUser, const QString& pSenha,
                     const QString& pArquivo, const QString& pTempPath, const QString& pLocalPath,
                     const VendorSettings& vendor, TfrmPrincipal* janela)
    : janela_(janela),
      regras_(comFtp(vendor, pHost, pPort, pUser, pSenha), pArquivo, pTempPath, pLocalPath,
              ouvinte()) {
  regras_.cancelada = [this] { return isInterruptionRequested(); };

  connect(this, &QThread::finished, this, [this] {
    DoTerminate();
    deleteLater();
  });
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
      requestInterruption();
      // Every wait of the run ends on the interruption, and a call it already handed to the
      // window is served here rather than left waiting for an event loop that has ended.
      while (!wait(20))
        QCoreApplication::processEvents();
    });
}

void Tdownload::run() {
  if (janela_)
    naJanela([this] { janela_->desabilitabotao(); });
  fim_ = regras_.Execute();
}

void Tdownload::naJanela(const std::function<void()>& acao) {
  if (!janela_ || isInterruptionRequested())
    return;
  if (QThread::currentThread() == janela_->thread()) {
    acao();
    return;
  }
  QMetaObject::invokeMethod(
      janela_,
      [this, &acao] {
        // Closed meanwhile: nothing more is shown or asked (a question answers No).
        if (janela_ && !janela_->fechada())
          acao();
      },
      Qt::BlockingQueuedConnection);
}

Ouvinte Tdownload::ouvinte() {
  Ouvinte o;
  o.status = [this](const QString& msg, int parcial) {
    naJanela([this, msg, parcial] { janela_->status(msg, parcial); });
  };
  o.baixando = [this](const QString& v) { naJanela([this, v] { janela_->versao(v); }); };
  o.tamanho = [this](qint64 n) { naJanela([this, n] { janela_->inicioDownload(n); }); };
  o.progresso = [this](qint64 n) { naJanela([this, n] { janela_->progressoDownload(n); }); };
  o.baixado = [this](const QString& v) { naJanela([this, v] { janela_->fimDownload(v); }); };
  o.pergunta = [this](const QString& titulo, const QString& texto, bool padraoNao) {
    bool sim = false;
    naJanela([&] { sim = janela_->pergunta(titulo, texto, padraoNao); });
    return sim;
  };
  o.informa = [this](const QString& titulo, const QString& texto) {
    naJanela([&] { janela_->informa(titulo, texto); });
  };
  return o;
}

// The window after the run, on its thread.
void Tdownload::DoTerminate() {
  if (!janela_)
    return;
  switch (fim_) {
    case Fim::SemNovidade:
      janela_->status(QString(), 0);
      janela_->Ativabotaofechar();
      janela_->fechar();
      break;
    case Fim::Desistiu:
      janela_->habilitabotao(QStringLiteral("Atualizar"));
      janela_->downloadcontrols(false);
      janela_->status(QString(), 0);
      break;
    case Fim::SemBanco:
    case Fim::Recusada:
    case Fim::NaoEncerrou:
    case Fim::CopiaFalhou:
      janela_->habilitabotao(kTentarNovamente);
      break;
    case Fim::Instalada:
      // The new version runs: the window closes, and with it the updater.
      FpodeFechar = 999;
      janela_->fechar();
      break;
    case Fim::Interrompida:
      break;
  }
}

}  // namespace tavex::updater
