#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <cstring>

#include "common/programfolder.h"
#include "common/programversion.h"
#include "common/traducaoqt.h"
#include "common/vendorsettings.h"
#include "common/versionnote.h"
#include "updater/atualizacao.h"
#include "updater/frmprincipal.h"

TAVEX_VERSION_NOTE(TAVEX_STR_VERSAO);

namespace {
// A light, cool look for the updater.
void aplicaEstilo(QApplication& app) {
  const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
  QLocale::setDefault(brasil);
  // Sim/Não in the message boxes; Qt's English stays when the translations are not installed.
  tavex::instalaTraducoesDoQt();
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p = app.palette();
  p.setColor(QPalette::Window, QColor(0xe9, 0xf0, 0xf7));
  p.setColor(QPalette::Button, QColor(0xee, 0xf3, 0xf9));
  p.setColor(QPalette::Highlight, QColor(0x3b, 0x7d, 0xc4));
  p.setColor(QPalette::WindowText, QColor(0x1d, 0x2b, 0x3a));
  app.setPalette(p);
}
}  // namespace

int main(int argc, char** argv) {
  // The main program's start test of a downloaded updater: it starts, and answers.
  if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0)
    return 42;
  // The copy over an installed system's program, run as administrator through polkit.
  if (argc == 4 && std::strcmp(argv[1], "--instala") == 0) {
    QCoreApplication app(argc, argv);
    return tavex::updater::executaInstalacaoElevada(
        tavex::programFolder(), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Tavex Update - Veltrania"));
  aplicaEstilo(app);
  tavex::updater::TfrmPrincipal janela(tavex::readVendorSettings(tavex::vendorIniPath()),
                                       tavex::programFolder());
  janela.setAttribute(Qt::WA_QuitOnClose);
  janela.show();
  return app.exec();
}
