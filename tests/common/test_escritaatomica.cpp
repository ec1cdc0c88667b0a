/*
 * Tests atomic file writes. gravaArquivoAtomico and EscritaAtomica write into a hidden temporary
 * beside the target, and they replace the target only once the content is complete and any check
 * has passed. substituiAtomico moves an already written file over the target, and
 * removeTemporariosEsquecidos clears stale temporaries. The tests read the folder listing, hidden
 * files included, to show that no temporary is left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/escritaatomica.h"
#include "support/tempfolder.h"

using namespace tavex;
using tavex::test::envelhece;
using tavex::test::readBytes;
using tavex::test::TempFolder;

namespace {

// Hidden files are listed too, since the temporaries start with a dot.
QStringList ocultos(const QString& pasta) {
  return QDir(pasta).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Keeps the permission bits plus setuid, setgid and sticky; st starts zeroed, so a failed stat
// reports 0.
mode_t modo(const QString& caminho) {
  struct stat st {};
  ::stat(QFile::encodeName(caminho).constData(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(EscritaAtomica, ReplacesTheTargetWholeWithItsModeAndLeavesNothingBeside) {
  TempFolder pasta;
  const QString alvo = pasta.write(QStringLiteral("cfg.ini"), "antigo");
  gravaArquivoAtomico(alvo, "novo conteúdo", 0600);
  EXPECT_EQ(readBytes(alvo), QByteArray("novo conteúdo"));
  EXPECT_EQ(modo(alvo), mode_t(0600));
  EXPECT_EQ(ocultos(pasta.path()), QStringList{QStringLiteral("cfg.ini")});
}

TEST(EscritaAtomica, ARefusedCheckOrAnAbandonedWriteLeavesTheOldFile) {
  TempFolder pasta;
  const QString alvo = pasta.write(QStringLiteral("1.mp3"), "gravação antiga");
  {
    EscritaAtomica escrita(alvo);
    escrita.escreve(QByteArray("metade"));
    // The temporary sits in the same folder, named after the target with a leading dot and a
    // suffix.
    EXPECT_TRUE(QFileInfo(escrita.temporario()).fileName().startsWith(QStringLiteral(".1.mp3.")));
    // conclui hands the temporary's path to the check before replacing the target; when the check
    // throws, the target must stay as it was and the exception must reach the caller.
    EXPECT_THROW(escrita.conclui([](const QString& temporario) {
      EXPECT_EQ(readBytes(temporario), QByteArray("metade"));
      throw ErroGravacao(QStringLiteral("não confere"));
    }),
                 ErroGravacao);
  }
  {
    // Leaving scope without calling conclui discards what was written.
    EscritaAtomica abandonada(alvo);
    abandonada.escreve(QByteArray("outra metade"));
  }
  EXPECT_EQ(readBytes(alvo), QByteArray("gravação antiga"));
  EXPECT_EQ(ocultos(pasta.path()), QStringList{QStringLiteral("1.mp3")});
}

TEST(EscritaAtomica, AFolderThatTakesNoFileIsReportedInPortugueseWithTheName) {
  // Root bypasses folder permissions, so the refusal cannot be provoked.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into any folder";
  TempFolder pasta;
  QFile::setPermissions(pasta.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  try {
    gravaArquivoAtomico(pasta.file(QStringLiteral("x.txt")), "x");
    FAIL() << "written into a read-only folder";
  } catch (const ErroGravacao& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("x.txt")));
    // The error names the file and gives the system's reason in Portuguese.
    EXPECT_TRUE(e.message().contains(QStringLiteral("Permissão negada")));
  }
  // Write permission is given back so TempFolder can delete the folder.
  QFile::setPermissions(pasta.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(EscritaAtomica, SubstituiMovesACompleteFileOverTheTarget) {
  TempFolder pasta;
  const QString alvo = pasta.write(QStringLiteral("4.mp3"), "velho");
  const QString pronto = pasta.write(QStringLiteral(".4.mp3.import"), "novo");
  substituiAtomico(pronto, alvo, 0644);
  EXPECT_EQ(readBytes(alvo), QByteArray("novo"));
  EXPECT_FALSE(QFileInfo::exists(pronto));
  EXPECT_EQ(modo(alvo), mode_t(0644));
}

TEST(EscritaAtomica, OnlyOldLeftoversOfAtomicWritesAreCleared) {
  TempFolder pasta;
  const QString esquecido = pasta.write(QStringLiteral(".7.mp3.Ab12Cd"), "resto");
  const QString recente = pasta.write(QStringLiteral(".8.mp3.Xy98Zw"), "outra estação");
  const QString onda = pasta.write(QStringLiteral(".7.mp3.onda"), "cache");
  const QString gravacao = pasta.write(QStringLiteral("7.mp3"), "audio");
  // Only these three files are aged by two hours; the .8.mp3 temporary stays recent.
  for (const QString& caminho : {esquecido, onda, gravacao})
    envelhece(caminho, 2 * 3600);
  // Exactly one file goes: the recent temporary is kept for its age, .7.mp3.onda for its name, and
  // the recording because it is not a temporary.
  EXPECT_EQ(removeTemporariosEsquecidos(pasta.path()), 1);
  EXPECT_FALSE(QFileInfo::exists(esquecido));
  for (const QString& caminho : {recente, onda, gravacao})
    EXPECT_TRUE(QFileInfo::exists(caminho)) << caminho.toStdString();
}
