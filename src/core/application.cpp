#include "core/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>

#include "core/dialogs.h"
#include "core/errors.h"

namespace tavex {

TavexApplication::TavexApplication(int& argc, char** argv) : QApplication(argc, argv) {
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
  // Without the translations installed Qt's English texts remain; nothing else changes.
  auto* qt = new QTranslator(qApp);
  if (qt->load(brasil, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
  else
    delete qt;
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
