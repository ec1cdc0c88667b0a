// A main program whose update check is handing its alert over to the main thread at the very
// moment the program quits, as when the clerk closes the program while the alert comes up.
// Argument: the program folder, with fornecedor.ini and a signed updater. Prints "saiu" and
// ends with 0 once the quit is through; ends with 2 when the check never reached its alert.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "common/vendorsettings.h"
#include "update/tavexupdate.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2)
    return 3;
  const QString pasta = QString::fromLocal8Bit(argv[1]);
  const auto fornecedor = tavex::readVendorSettings(pasta + QStringLiteral("/fornecedor.ini"));
  if (!fornecedor)
    return 3;
  std::atomic<bool> noAlerta{false};
  std::atomic<bool> saindo{false};
  // Connected before the check's own handler, so it runs first.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { saindo = true; });

  QObject contexto;
  auto* check = new tavex::TTavexUpdate(fornecedor->ftpHost, fornecedor->ftpPort,
                                        fornecedor->ftpUser, fornecedor->ftpPassword,
                                        tavex::kArquivoAtualizador, pasta, true, *fornecedor);
  check->EsperaMs = 20;
  check->setAlerta(&contexto, [] { std::puts("alerta"); });
  // Held at the hand-over until the program is quitting.
  check->antesDoAlerta = [&] {
    noAlerta = true;
    while (!saindo)
      QThread::msleep(5);
  };
  QTimer vigia;
  QObject::connect(&vigia, &QTimer::timeout, [&] {
    if (noAlerta)
      app.quit();
  });
  vigia.start(10);
  QTimer::singleShot(60000, &app, [&] { app.exit(2); });
  check->start();
  const int resultado = app.exec();
  std::puts("saiu");
  std::fflush(stdout);
  return resultado;
}
