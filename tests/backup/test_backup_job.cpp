#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "backup/arquivozip.h"
#include "backup/threadbackup.h"
#include "backupfixture.h"

namespace tavex {
namespace {

using namespace textos_backup;
using test::BackupTest;
using test::EventosGravados;

const QDateTime kInicio(QDate(2026, 5, 4), QTime(10, 11, 12));

class BackupJobTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    insereAta(1, QStringLiteral("Sessão de abertura"));
    folder.write(QStringLiteral("som/1.mp3"), QByteArray(5000, 'a'));
    QDir().mkpath(pastaSom + QStringLiteral("sub"));
    folder.write(QStringLiteral("som/sub/2.mp3"), "dentro de uma subpasta");
    folder.write(QStringLiteral("som/.oculto.mp3"), "oculto");
  }

  // No dump left behind anywhere under the program folder, but in archives.
  QStringList sobras() const {
    QStringList achados;
    QDirIterator it(folder.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      if (p.endsWith(QStringLiteral(".tbk")) || p.contains(QStringLiteral(".bruto")) ||
          p.contains(QStringLiteral(".tavex-backup")))
        achados << p;
    }
    return achados;
  }
};

TEST_F(BackupJobTest, EveryCombinationOfTheThreeBoxes) {
  for (int caixas = 0; caixas < 8; ++caixas) {
    const bool estrutura = caixas & 1, dados = caixas & 2, anexos = caixas & 4;
    SCOPED_TRACE(caixas);
    const QString zip = folder.file(QStringLiteral("backup/c%1.zip").arg(caixas));
    PedidoBackup p = pedido(zip, dados, anexos);
    p.estrutura = estrutura;
    EventosGravados eventos;
    const ResultadoBackup r = executaBackup(p, eventos, kInicio);
    EXPECT_TRUE(eventos.erros.isEmpty()) << eventos.erros.join(QLatin1Char('\n')).toStdString();
    if (!dados && !anexos) {
      EXPECT_EQ(eventos.oks, QStringList{kNadaSelecionado});
      EXPECT_FALSE(QFile::exists(zip));
      EXPECT_FALSE(r.sucesso);
      continue;
    }
    ASSERT_TRUE(r.sucesso);
    QStringList esperado;
    if (dados)
      esperado << QStringLiteral("tsbasebak20260504101112.tbk");
    if (anexos)
      esperado << QStringLiteral("1.mp3");
    EXPECT_EQ(test::nomes7z(zip), esperado);
    ASSERT_EQ(eventos.oks.size(), 1);
    EXPECT_EQ(eventos.oks[0],
              QStringLiteral("A cópia de segurança foi terminada com sucesso, e foi gravada no "
                             "arquivo \"c%1.zip\", dentro da pasta \"%2/\"")
                  .arg(caixas)
                  .arg(folder.file(QStringLiteral("backup"))));
  }
  EXPECT_TRUE(sobras().isEmpty()) << sobras().join(QLatin1Char(' ')).toStdString();
}

TEST_F(BackupJobTest, AppendingKeepsEarlierMembersAsTheyWere) {
  const QString zip = folder.file(QStringLiteral("backup/sempre.zip"));
  EventosGravados eventos;
  ASSERT_TRUE(
      executaBackup(pedido(zip, true, true, QStringLiteral("s")), eventos, kInicio).sucesso);
  folder.write(QStringLiteral("som/1.mp3"), QByteArray(7000, 'b'));
  folder.write(QStringLiteral("som/3.mp3"), QByteArray(3000, 'c'));
  insereAta(2, QStringLiteral("Segunda"));
  ASSERT_TRUE(
      executaBackup(pedido(zip, true, true, QStringLiteral("s")), eventos, kInicio.addSecs(60))
          .sucesso);
  EXPECT_EQ(test::nomes7z(zip, QStringLiteral("s")),
            (QStringList{QStringLiteral("tsbasebak20260504101112.tbk"), QStringLiteral("1.mp3"),
                         QStringLiteral("tsbasebak20260504101212.tbk"), QStringLiteral("3.mp3")}));
  EXPECT_EQ(test::membro7z(zip, QStringLiteral("1.mp3"), QStringLiteral("s")),
            QByteArray(5000, 'a'));
  EXPECT_TRUE(
      test::membro7z(zip, QStringLiteral("tsbasebak20260504101212.tbk"), QStringLiteral("s"))
          .contains("Segunda"));
  EXPECT_FALSE(
      test::membro7z(zip, QStringLiteral("tsbasebak20260504101112.tbk"), QStringLiteral("s"))
          .contains("Segunda"));
}

// A real MP3 is stored, the dump deflated; with a password every member is AES-256, and 7z
// reads the archive back; without one nothing is encrypted.
TEST_F(BackupJobTest, PasswordsAndMethodsAsSevenZipSeesThem) {
  const test::Saida mp3 = test::roda(
      QStringLiteral("ffmpeg"),
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
       QStringLiteral("-i"), QStringLiteral("anoisesrc=color=pink:duration=20"),
       QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
       QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
       pastaSom + QStringLiteral("1.mp3"), QStringLiteral("-y")});
  ASSERT_EQ(mp3.codigo, 0) << mp3.texto.toStdString();
  int n = 0;
  for (const QString& senha :
       {QString(), QStringLiteral("kotrabel"), QStringLiteral("p#s \"wörd\\")}) {
    SCOPED_TRACE(senha.toStdString());
    const QString zip = folder.file(QStringLiteral("backup/s%1.zip").arg(++n));
    EventosGravados eventos;
    ASSERT_TRUE(executaBackup(pedido(zip, true, true, senha), eventos, kInicio).sucesso)
        << eventos.erros.join(QLatin1Char('\n')).toStdString();
    const auto membros = test::lista7z(zip, senha.isEmpty() ? QStringLiteral("x") : senha);
    ASSERT_EQ(membros.size(), 2u);
    for (const auto& m : membros) {
      EXPECT_EQ(m.cifrado, !senha.isEmpty()) << m.nome.toStdString();
      EXPECT_EQ(m.metodo.contains(QStringLiteral("AES-256")), !senha.isEmpty());
      EXPECT_TRUE(m.metodo.endsWith(m.nome.endsWith(QStringLiteral(".mp3"))
                                        ? QStringLiteral("Store")
                                        : QStringLiteral("Deflate")))
          << m.metodo.toStdString();
    }
    QStringList argumentos{QStringLiteral("t"), zip};
    if (!senha.isEmpty())
      argumentos.insert(1, QStringLiteral("-p") + senha);
    const test::Saida teste = test::roda(QStringLiteral("7z"), argumentos);
    EXPECT_EQ(teste.codigo, 0) << teste.texto.toStdString();
    EXPECT_TRUE(teste.texto.contains(QStringLiteral("Everything is Ok")));
    if (!senha.isEmpty()) {
      EXPECT_NE(
          test::roda(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-perrada"), zip})
              .codigo,
          0);
    }
  }
}

TEST_F(BackupJobTest, AFailedDumpIsAFailureWithTheClientsOwnTextAndNoArchive) {
  const QString zip = folder.file(QStringLiteral("backup/falha.zip"));
  PedidoBackup p = pedido(zip, true, true);
  p.conexao.senha = QStringLiteral("senha-errada");
  EventosGravados eventos;
  EXPECT_FALSE(executaBackup(p, eventos, kInicio).sucesso);
  ASSERT_EQ(eventos.erros.size(), 1);
  EXPECT_TRUE(eventos.erros[0].startsWith(kExcecao + QStringLiteral("ErroBackup - ")));
  EXPECT_TRUE(eventos.erros[0].contains(QStringLiteral("Access denied")))
      << eventos.erros[0].toStdString();
  EXPECT_TRUE(eventos.oks.isEmpty());
  EXPECT_FALSE(QFile::exists(zip));
  EXPECT_TRUE(sobras().isEmpty());

  // A database that is not there: the client fails the same way.
  p = pedido(zip, true, false);
  p.conexao.banco = QStringLiteral("nao_existe_nunca");
  EventosGravados outra;
  EXPECT_FALSE(executaBackup(p, outra, kInicio).sucesso);
  ASSERT_EQ(outra.erros.size(), 1);
  EXPECT_TRUE(outra.erros[0].contains(QStringLiteral("nao_existe_nunca")));
  EXPECT_FALSE(QFile::exists(zip));
}

TEST_F(BackupJobTest, MissingDumpProgramOrFolderIsReported) {
  const QString zip = folder.file(QStringLiteral("backup/x.zip"));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", folder.file(QStringLiteral("vazio")).toUtf8());
  EventosGravados eventos;
  executaBackup(pedido(zip, true, true), eventos, kInicio);
  qputenv("PATH", path);
  EXPECT_EQ(eventos.erros, QStringList{kDumpAusente});
  EXPECT_FALSE(QFile::exists(zip));

  PedidoBackup p = pedido(zip, false, true);
  p.pastaAnexos = folder.file(QStringLiteral("nao-existe/"));
  EventosGravados semPasta;
  EXPECT_FALSE(executaBackup(p, semPasta, kInicio).sucesso);
  ASSERT_EQ(semPasta.erros.size(), 1);
  EXPECT_TRUE(semPasta.erros[0].contains(QStringLiteral("não foi encontrada")));
}

// The read-back check catches a member whose bytes changed on disk, plain or encrypted.
TEST_F(BackupJobTest, ReadBackCatchesADamagedMember) {
  QByteArray conteudo;
  for (int i = 0; i < 20000; ++i)
    conteudo += char((i * 7919) % 251);
  const QString origem = folder.write(QStringLiteral("dados.bin"), conteudo);
  for (const QString& senha : {QString(), QStringLiteral("segredo")}) {
    SCOPED_TRACE(senha.toStdString());
    const QString zip = folder.file(QStringLiteral("dano%1.zip").arg(senha.size()));
    std::vector<MembroGravado> membros;
    {
      EscritorZip escritor(zip, senha);
      escritor.adiciona(origem, QStringLiteral("dados.bin"), false);
      escritor.grava();
      membros = escritor.membros();
    }
    EXPECT_NO_THROW(verificaArquivo(zip, senha, membros));
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_THROW(verificaArquivo(zip, senha, membros), ErroBackup);
  }
}

}  // namespace
}  // namespace tavex
