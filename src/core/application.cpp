#include "core/application.h"

#include <QLocale>
#include <QPalette>
#include <QStyleFactory>

#include "common/traducaoqt.h"
#include "core/dialogs.h"
#include "core/errors.h"

namespace tavex {

namespace {
// The file dialog writes dates ("16 dez 2026") in the system locale's words, which Qt reads from
// the environment once, when the application starts: Brazilian dates unless LC_ALL says
// otherwise. Numbers and messages keep the caller's locale.
int& comDatasBrasileiras(int& argc) {
  if (qEnvironmentVariableIsEmpty("LC_ALL"))
    qputenv("LC_TIME", "pt_BR.UTF-8");
  return argc;
}
}  // namespace

TavexApplication::TavexApplication(int& argc, char** argv)
    : QApplication(comDatasBrasileiras(argc), argv) {
  useWidgetDialogs();
}

bool TavexApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    showError(e);
  } catch (...) {
    showError(Error(QStringLiteral("Erro desconhecido")));
  }
  return false;
}

void TavexApplication::applyStyle() {
  const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
  QLocale::setDefault(brasil);
  // Without Qt's catalogue installed its English texts remain; nothing else changes.
  instalaTraducoesDoQt();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // A calm blue-grey look, readable on the chamber's desktops.
  QPalette p;
  const QColor window(0xE8, 0xEE, 0xF4);
  const QColor base(0xFF, 0xFF, 0xFF);
  const QColor text(0x1B, 0x26, 0x33);
  const QColor accent(0x2F, 0x5D, 0x8A);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF6, 0xFA));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0xD9, 0xE3, 0xEE));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Link, accent);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8A, 0x94, 0x9E));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8A, 0x94, 0x9E));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8A, 0x94, 0x9E));
  QApplication::setPalette(p);
}

}  // namespace tavex
