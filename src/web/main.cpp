// TavexSoundWeb: the public archive of the meetings on the web, read-only, from the same database
// and listening folder as the stations. Runs in the foreground until SIGTERM or SIGINT (a systemd
// service, behind nginx).
#include <pthread.h>
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

#include "common/cfgini.h"
#include "core/database.h"
#include "web/consultas.h"
#include "web/servidor.h"

using namespace tavex;
using namespace tavex::web;

namespace {
void diz(const QString& texto) {
  std::fprintf(stderr, "%s\n", texto.toLocal8Bit().constData());
}
}  // namespace

int main(int argc, char** argv) {
  // The server's threads inherit this mask: only the main thread takes the signals that end it.
  sigset_t fim;
  sigemptyset(&fim);
  sigaddset(&fim, SIGTERM);
  sigaddset(&fim, SIGINT);
  pthread_sigmask(SIG_BLOCK, &fim, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  QCoreApplication app(argc, argv);
  QString cfg = cfgIniPath();
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--cfg") && i + 1 < args.size()) {
      cfg = args[++i];
    } else {
      diz(
          QStringLiteral("Uso: TavexSoundWeb [--cfg ARQUIVO]   (padrão: o cfg.ini da pasta do "
                         "programa)"));
      return 2;
    }
  }
  ServidorWeb::Opcoes opcoes;
  opcoes.config = leConfiguracaoWeb(cfg);
  opcoes.banco = databaseName();
  opcoes.enderecoPublico = opcoes.config.enderecoPublico;

  {
    // Without a database selected: the account's rights are what is asked here.
    ConexaoWeb inicio(opcoes.config.banco, QString(), QStringLiteral("tavexweb-inicio"));
    try {
      if (contaPodeEscrever(inicio.db(), opcoes.banco))
        diz(QStringLiteral("Aviso: a conta \"%1\" pode alterar o banco de dados. O site só "
                           "precisa de SELECT em %2; crie uma conta só de leitura (veja o "
                           "README) e informe-a na seção [Web] do cfg.ini.")
                .arg(opcoes.config.banco.user, opcoes.banco));
    } catch (const std::exception& e) {
      diz(QStringLiteral("Aviso: não foi possível consultar o banco de dados agora (%1). As "
                         "páginas responderão com erro até que ele volte.")
              .arg(QString::fromUtf8(e.what())));
    }
  }

  ServidorWeb servidor(opcoes);
  try {
    servidor.inicia();
  } catch (const std::exception& e) {
    diz(QString::fromUtf8(e.what()));
    return 1;
  }
  diz(QStringLiteral("TavexSoundWeb atendendo em %1, porta %2")
          .arg(opcoes.config.endereco)
          .arg(servidor.porta()));
  int sinal = 0;
  sigwait(&fim, &sinal);
  servidor.para();
  return 0;
}
