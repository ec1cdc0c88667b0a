// Runs one restore, as the program does, so that the crash-safety test of the restore can kill it
// at a chosen point.
//
// usage: restauracao_kill_helper PROGRAM_FOLDER DATABASE ARCHIVE [POINT]
// Prints "ponto NAME" at each named point of the restore's steps; at POINT it prints
// "parado NAME" and waits there until it is killed. At the end it prints "fim restaurado" or
// "fim aviso" and the message, and exits 0 only when the database was restored.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "backup/restauracao.h"
#include "common/programfolder.h"
#include "core/dados.h"
#include "core/database.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s PROGRAM_FOLDER DATABASE ARCHIVE [POINT]\n", argv[0]);
    return 2;
  }
  const QString pasta = QString::fromLocal8Bit(argv[1]);
  const QString parada = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
  tavex::setProgramFolder(pasta);
  tavex::setDatabaseNameForTests(QString::fromLocal8Bit(argv[2]));
  tavex::TdmDados data;
  if (!data.configuraConexao()) {
    std::fprintf(stderr, "no database connection\n");
    return 3;
  }
  tavex::Restauracao restauracao(data.con, pasta, {});
  restauracao.pontoDeControle = [&](const QString& ponto) {
    std::printf("ponto %s\n", qPrintable(ponto));
    std::fflush(stdout);
    if (ponto != parada)
      return;
    std::printf("parado %s\n", qPrintable(ponto));
    std::fflush(stdout);
    for (;;)
      ::pause();
  };
  try {
    const tavex::ResultadoRestauracao r =
        restauracao.executa(QString::fromLocal8Bit(argv[3]), QDateTime::currentDateTime());
    const bool ok = r.fim == tavex::ResultadoRestauracao::Fim::Restaurado;
    std::printf("fim %s\n%s\n", ok ? "restaurado" : "aviso", qPrintable(r.mensagem));
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("fim erro\n%s\n", qPrintable(tavex::errorMessage(e)));
    return 1;
  }
}
