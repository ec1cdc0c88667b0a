#include "common/traducaoqt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

namespace tavex {

namespace {

struct Texto {
  const char* contexto;
  const char* ingles;
  const char* portugues;
};

// What Qt 6.4's qtbase_pt_BR leaves in English: the file dialog's type column calls every
// folder "Folder" and every root "Drive".
constexpr Texto kTextos[] = {
    {"QAbstractFileIconProvider", "Folder", "Pasta"},
    {"QAbstractFileIconProvider", "Directory", "Pasta"},
    {"QAbstractFileIconProvider", "Drive", "Unidade"},
    {"QAbstractFileIconProvider", "File", "Arquivo"},
};

// Asked after Qt's catalogue (installed before it), so it only fills the gaps.
class TextosQueFaltam : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* contexto, const char* texto, const char* /*desambiguacao*/,
                    int /*n*/) const override {
    return textoQtQueFalta(contexto, texto);
  }
};

}  // namespace

QString textoQtQueFalta(const char* contexto, const char* texto) {
  if (!contexto || !texto)
    return {};
  for (const Texto& t : kTextos)
    if (std::strcmp(t.contexto, contexto) == 0 && std::strcmp(t.ingles, texto) == 0)
      return QString::fromUtf8(t.portugues);
  return {};
}

bool instalaTraducoesDoQt() {
  QCoreApplication* app = QCoreApplication::instance();
  // The last one installed is asked first: ours go in before Qt's.
  QCoreApplication::installTranslator(new TextosQueFaltam(app));
  const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
  auto* qt = new QTranslator(app);
  if (qt->load(brasil, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt);
    return true;
  }
  delete qt;
  return false;
}

}  // namespace tavex
