/*
 * Small file and text utilities. Accent folding and file-name cleaning work one UTF-16 unit at a
 * time and keep the length. The copy routines stream a source file in blocks into an
 * EscritaAtomica and conclude it only after every byte is written. The folder check tests being
 * set, existence, type and writability in that order, and returns the first failure with a ready
 * message.
 */
#include "core/helpers.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/escritaatomica.h"
#include "common/textosistema.h"
#include "core/errors.h"

namespace tavex {
namespace {

QChar plainLetter(QChar c) {
  struct Accented {
    char16_t first;
    char16_t last;
    char plain;
  };
  static constexpr Accented kAccented[] = {
      {170, 170, 'a'}, {186, 186, 'o'}, {192, 196, 'A'}, {199, 199, 'C'}, {200, 203, 'E'},
      {204, 207, 'I'}, {209, 209, 'N'}, {210, 214, 'O'}, {217, 220, 'U'}, {224, 228, 'a'},
      {231, 231, 'c'}, {232, 235, 'e'}, {236, 239, 'i'}, {241, 241, 'n'}, {242, 246, 'o'},
      {249, 252, 'u'}, {255, 255, 'y'}, {376, 376, 'Y'},
  };
  // A linear scan of inclusive code ranges; the first range holding the unit gives its plain
  // letter, and a unit in none, surrogate halves included, comes back as it is.
  for (const Accented& a : kAccented) {
    if (c.unicode() >= a.first && c.unicode() <= a.last)
      return QLatin1Char(a.plain);
  }
  return c;
}

bool isFileNameSafe(QChar c) {
  const char16_t u = c.unicode();
  return u == u'-' || u == u'.' || u == u'_' || (u >= u'0' && u <= u'9') ||
         (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

}  // namespace

QString RemoveAcentos(const QString& text) {
  QString result = text;
  for (QChar& c : result)
    c = plainLetter(c);
  return result;
}

QString filenameSafe(const QString& text) {
  // Accents go first, so an accented letter keeps its plain form instead of becoming "-": "Ação
  // 1.mp3" becomes "Acao-1.mp3".
  QString result = RemoveAcentos(text);
  for (QChar& c : result) {
    if (!isFileNameSafe(c))
      c = QLatin1Char('-');
  }
  return result;
}

qint64 fileSize(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() ? info.size() : 0;
}

bool copiaPara(const QString& origem, EscritaAtomica& escrita,
               const std::function<bool(qint64 feito, qint64 total)>& progresso) {
  QFile entrada(origem);
  const auto falhaLeitura = [&] {
    return Error(QStringLiteral("Não foi possível ler \"%1\": %2")
                     .arg(QDir::toNativeSeparators(origem), emPortugues(entrada.errorString())));
  };
  if (!entrada.open(QIODevice::ReadOnly))
    throw falhaLeitura();
  const qint64 total = entrada.size();
  qint64 feito = 0;
  // Blocks of 1 MiB; an empty source ends at the first read with true and never calls progresso.
  constexpr qint64 kBloco = 1 << 20;
  const auto buffer = std::make_unique<char[]>(kBloco);
  for (;;) {
    const qint64 lidos = entrada.read(buffer.get(), kBloco);
    if (lidos < 0)
      throw falhaLeitura();
    if (lidos == 0)
      return true;
    escrita.escreve(buffer.get(), lidos);
    feito += lidos;
    // Stopping happens after the block is written; copiaPara never concludes the write, so the
    // caller decides what becomes of it.
    if (progresso && !progresso(feito, total))
      return false;
  }
}

void copiaArquivo(const QString& origem, const QString& destino,
                  const std::function<void(qint64, qint64)>& progresso) {
  try {
    // As a file the program creates itself: listening terminals read the recording folder too.
    EscritaAtomica escrita(destino, 0644);
    // The callback always answers true, so the copy runs to the end of the source.
    copiaPara(origem, escrita, [&](qint64 feito, qint64 total) {
      if (progresso)
        progresso(feito, total);
      return true;
    });
    // On disk before it takes the target's name: a power cut must not leave an empty file there.
    escrita.conclui();
  } catch (const Error& e) {
    // Only Error is rewrapped, with both paths put in front of its message; other exceptions pass
    // through unchanged.
    throw Error(
        QStringLiteral("Não foi possível copiar \"%1\" para \"%2\": %3")
            .arg(QDir::toNativeSeparators(origem), QDir::toNativeSeparators(destino), e.message()));
  }
}

void substituiArquivo(const QString& pronto, const QString& destino) {
  substituiAtomico(pronto, destino, 0644);
}

QString tamanhoLegivel(qint64 bytes) {
  // One decimal and 1024-based units: 1536 bytes gives 1.5 KB, with the locale's decimal
  // separator.
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString formatSecsToHMS(qint32 seconds) {
  // 64 bits: the magnitude of the smallest 32-bit value does not fit in 32.
  const qint64 magnitude = qAbs(qint64(seconds));
  // -3725 seconds: magnitude 3725 gives 3725/3600 = 1 hour, 125/60 = 2 minutes and 5 seconds, so
  // "-01:02:05".
  return QString::asprintf("%s%02lld:%02lld:%02lld", seconds < 0 ? "-" : "", magnitude / 3600,
                           magnitude % 3600 / 60, magnitude % 60);
}

ChecagemPasta verificaPasta(const QString& pasta, const QString& qual) {
  const QString ondeMudar = QStringLiteral(" Escolha a pasta em \"Configurações\".");
  // Blank or whitespace-only counts as not set, before the file system is asked.
  if (pasta.trimmed().isEmpty())
    return {EstadoPasta::NaoDefinida,
            QStringLiteral("A pasta %1 não foi definida.").arg(qual) + ondeMudar};
  const QString nativa = QDir::toNativeSeparators(pasta);
  const QFileInfo info(pasta);
  if (!info.exists())
    return {EstadoPasta::NaoExiste,
            QStringLiteral("A pasta %1, \"%2\", não existe.").arg(qual, nativa) + ondeMudar};
  if (!info.isDir())
    return {EstadoPasta::NaoEPasta,
            QStringLiteral("A pasta %1, \"%2\", não é uma pasta.").arg(qual, nativa) + ondeMudar};
  // A real file is created in the folder under a random name; QTemporaryFile removes it when teste
  // goes out of scope, so a passed check leaves nothing behind.
  QTemporaryFile teste(QDir(pasta).filePath(QStringLiteral(".tavex-teste-XXXXXX")));
  if (!teste.open())
    return {EstadoPasta::SemPermissao,
            QStringLiteral("Não é possível gravar arquivos na pasta %1, \"%2\" (%3).")
                    .arg(qual, nativa, teste.errorString()) +
                ondeMudar};
  return {};
}

}  // namespace tavex
