/*
 * Checks that caminhoNaPasta joins a folder and a file name only when the name is a bare file
 * name. On refusal it returns a CaminhoArquivo with an empty caminho and a recusa text, and
 * caminhoNaPastaOuErro throws NomeArquivoInvalido for the same names. It also covers a name
 * holding a NUL, a folder with no trailing separator, and a folder that is not set. The thrown
 * error is a project Error whose box text is the prefix followed by the message.
 */
#include <gtest/gtest.h>

#include "core/caminhoseguro.h"

namespace tavex::test {
namespace {

TEST(CaminhoSeguro, AcceptsOnlyBareFileNamesInsideTheFolder) {
  struct Caso {
    const char* nome;
    bool aceito;
  };
  // Accepted names vary only letter case or hold dots inside one path component. Refused ones are
  // empty, are a single or double dot, or hold a separator of either kind.
  const Caso casos[] = {
      {"57.mp3", true},
      {"57.MP3", true},
      {"57.Mp3", true},
      {"a..b.mp3", true},  // dots inside a name go nowhere
      {"..mp3", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x.mp3", false},
      {"../../etc/passwd", false},
      {"sub/57.mp3", false},
      {"/etc/passwd", false},
      {"..\\x.mp3", false},  // a Windows terminal's separator on the shared folder
      {"C:\\Windows\\x.mp3", false},
      {"57.mp3/", false},
  };
  for (const Caso& c : casos) {
    const QString nome = QString::fromUtf8(c.nome);
    const CaminhoArquivo r = caminhoNaPasta(QStringLiteral("/srv/som/"), nome);
    EXPECT_EQ(r.aceito(), c.aceito) << c.nome;
    if (c.aceito) {
      EXPECT_EQ(r.caminho, QStringLiteral("/srv/som/") + nome);
    } else {
      EXPECT_TRUE(r.caminho.isEmpty()) << c.nome;
      EXPECT_TRUE(r.recusa.contains(QStringLiteral("nenhum arquivo foi"))) << c.nome;
      EXPECT_THROW(caminhoNaPastaOuErro(QStringLiteral("/srv/som/"), nome), NomeArquivoInvalido);
    }
  }
}

TEST(CaminhoSeguro, NameWithANulCharacterIsRefused) {
  // The NUL comes before a traversal suffix, so reading up to the NUL would show only 57.mp3.
  const QString nome = QStringLiteral("57.mp3") + QChar(0) + QStringLiteral("/../x");
  EXPECT_FALSE(caminhoNaPasta(QStringLiteral("/srv/som/"), nome).aceito());
}

TEST(CaminhoSeguro, FolderWithoutTrailingSeparatorGetsOne) {
  EXPECT_EQ(caminhoNaPastaOuErro(QStringLiteral("/srv/som"), QStringLiteral("57.mp3")),
            QStringLiteral("/srv/som/57.mp3"));
}

TEST(CaminhoSeguro, FolderNotConfiguredIsRefusedWithItsOwnMessage) {
  const CaminhoArquivo r = caminhoNaPasta(QString(), QStringLiteral("57.mp3"));
  EXPECT_FALSE(r.aceito());
  EXPECT_TRUE(r.recusa.contains(QStringLiteral("não está configurada")));
}

TEST(CaminhoSeguro, RefusalIsAProjectErrorWhoseBoxShowsOnlyTheMessage) {
  try {
    caminhoNaPastaOuErro(QStringLiteral("/srv/som/"), QStringLiteral("../x.mp3"));
    FAIL() << "accepted ../x.mp3";
  } catch (const Error& e) {
    EXPECT_EQ(errorKind(e), QStringLiteral("NomeArquivoInvalido"));
    EXPECT_EQ(errorBoxText(QStringLiteral("Falhou: "), e),
              QStringLiteral("Falhou: ") + e.message());
  }
}

}  // namespace
}  // namespace tavex::test
