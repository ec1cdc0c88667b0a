/*
 * Chooses the mode from the raw arguments: command-line use runs under a QCoreApplication with no
 * windows, and anything else styles a TavexApplication and shows the creation dialog until the
 * event loop ends.
 */
#include <QApplication>
#include <QCoreApplication>

#include "common/programversion.h"
#include "common/versionnote.h"
#include "core/application.h"
#include "varerido/frmvarerido.h"
#include "varerido/lote.h"

TAVEX_VERSION_NOTE(TAVEX_STR_VERSAO);

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  if (tavex::isCommandLineUse(arguments)) {
    QCoreApplication app(argc, argv);
    return tavex::runCommandLine(arguments);
  }
  tavex::TavexApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavex Sound - Vare Rido"));
  tavex::TavexApplication::applyStyle();
  tavex::TfrmVareRido window;
  window.show();
  return app.exec();
}
