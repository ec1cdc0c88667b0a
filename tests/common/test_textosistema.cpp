#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "common/textosistema.h"

namespace tavex::test {
namespace {

QString ingles(int erro) {
  return QString::fromUtf8(std::strerror(erro));
}

TEST(TextoSistema, TheSystemsReasonsReadInPortuguese) {
  struct Caso {
    QString mensagem;
    QString esperado;
  };
  const QString disco = QStringLiteral("Não foi possível gravar \"/m/1.mp3\": ");
  const Caso casos[] = {
      {disco + ingles(ENOSPC), disco + QStringLiteral("Não há espaço livre no disco")},
      {disco + ingles(EROFS), disco + QStringLiteral("O disco só permite leitura")},
      // The longer phrase wins over the shorter one it starts with.
      {ingles(ENFILE), QStringLiteral("Arquivos abertos demais no sistema")},
      {ingles(ENXIO) + QStringLiteral(" / ") + ingles(ENODEV),
       QStringLiteral("Dispositivo ou endereço inexistente / Dispositivo inexistente")},
      // Every occurrence, and Qt's word for a device without a reason.
      {ingles(EIO) + QStringLiteral("; ") + ingles(EIO) + QStringLiteral("; Unknown error"),
       QStringLiteral("Erro de leitura ou gravação no dispositivo; Erro de leitura ou gravação no "
                      "dispositivo; Erro desconhecido")},
      // Only whole phrases, and the program's own words stay as they are.
      {QStringLiteral("Unknown errors"), QStringLiteral("Unknown errors")},
      {QStringLiteral("Ata 12 gravada"), QStringLiteral("Ata 12 gravada")},
      {QString(), QString()},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(emPortugues(c.mensagem), c.esperado) << c.mensagem.toStdString();
}

TEST(TextoSistema, CodesAndQtsOwnFileErrors) {
  EXPECT_EQ(textoDoSistema(ENOSPC), QStringLiteral("Não há espaço livre no disco"));
  EXPECT_EQ(textoDoSistema(EACCES), QStringLiteral("Permissão negada"));
  EXPECT_EQ(textoDoSistema(99999), QStringLiteral("Erro desconhecido 99999"))
      << "an unlisted code keeps its number";

  QTemporaryDir pasta;
  QFile ausente(pasta.filePath(QStringLiteral("ausente.mp3")));
  ASSERT_FALSE(ausente.open(QIODevice::ReadOnly));
  EXPECT_EQ(emPortugues(ausente.errorString()), QStringLiteral("Arquivo ou pasta inexistente"));
  QFile pastaComoArquivo(pasta.path());
  ASSERT_FALSE(pastaComoArquivo.open(QIODevice::WriteOnly));
  EXPECT_EQ(emPortugues(pastaComoArquivo.errorString()), QStringLiteral("É uma pasta"));
}

}  // namespace
}  // namespace tavex::test
