#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include "backup/arquivozip.h"
#include "backup/execucaobackup.h"
#include "backup/threadbackup.h"
#include "backupfixture.h"
#include "common/recordinglock.h"
#include "common/textosistema.h"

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

// A file changed since the last backup into the same archive replaces its member, whether its
// size, its date or only its content changed; an unchanged file is not rewritten; the message
// names what was replaced. Earlier dumps stay as they were.
TEST_F(BackupJobTest, AppendingReplacesChangedMembersAndKeepsTheRest) {
  const QString zip = folder.file(QStringLiteral("backup/sempre.zip"));
  const QString senha = QStringLiteral("s");
  folder.write(QStringLiteral("som/tamanho.mp3"), QByteArray(3000, 't'));
  folder.write(QStringLiteral("som/data.mp3"), QByteArray(3000, 'd'));
  const QString crc = folder.write(QStringLiteral("som/crc.mp3"), QByteArray(3000, 'c'));
  folder.write(QStringLiteral("som/igual.mp3"), QByteArray(3000, 'i'));
  for (const char* nome : {"som/tamanho.mp3", "som/data.mp3", "som/crc.mp3", "som/igual.mp3"})
    test::envelhece(folder.file(QString::fromLatin1(nome)), 7200);
  EventosGravados eventos;
  ASSERT_TRUE(executaBackup(pedido(zip, true, true, senha), eventos, kInicio).sucesso);

  folder.write(QStringLiteral("som/tamanho.mp3"), QByteArray(3001, 't'));
  test::envelhece(folder.file(QStringLiteral("som/tamanho.mp3")), 7200);
  test::envelhece(folder.file(QStringLiteral("som/data.mp3")), 60);
  // Same size and date, other bytes: only the CRC tells.
  const QDateTime antes = QFileInfo(crc).lastModified();
  QByteArray outro(3000, 'c');
  outro[1500] = 'X';
  folder.write(QStringLiteral("som/crc.mp3"), outro);
  {
    QFile f(crc);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(antes, QFileDevice::FileModificationTime));
  }
  insereAta(2, QStringLiteral("Segunda"));
  const ResultadoBackup r =
      executaBackup(pedido(zip, true, true, senha), eventos, kInicio.addSecs(60));
  ASSERT_TRUE(r.sucesso) << eventos.erros.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(r.substituidos, (QStringList{QStringLiteral("crc.mp3"), QStringLiteral("data.mp3"),
                                         QStringLiteral("tamanho.mp3")}));
  QStringList escritos;
  for (const auto& m : r.membros)
    escritos << m.nome;
  EXPECT_EQ(escritos,
            (QStringList{QStringLiteral("tsbasebak20260504101212.tbk"), QStringLiteral("crc.mp3"),
                         QStringLiteral("data.mp3"), QStringLiteral("tamanho.mp3")}));
  ASSERT_EQ(eventos.oks.size(), 2);
  EXPECT_TRUE(eventos.oks[1].endsWith(
      QStringLiteral("Foram substituídos no arquivo, por terem mudado desde a cópia anterior: "
                     "\"crc.mp3\", \"data.mp3\", \"tamanho.mp3\".")))
      << eventos.oks[1].toStdString();

  EXPECT_EQ(test::nomes7z(zip, senha),
            (QStringList{QStringLiteral("tsbasebak20260504101112.tbk"), QStringLiteral("1.mp3"),
                         QStringLiteral("crc.mp3"), QStringLiteral("data.mp3"),
                         QStringLiteral("igual.mp3"), QStringLiteral("tamanho.mp3"),
                         QStringLiteral("tsbasebak20260504101212.tbk")}));
  EXPECT_EQ(test::membro7z(zip, QStringLiteral("crc.mp3"), senha), outro);
  EXPECT_EQ(test::membro7z(zip, QStringLiteral("tamanho.mp3"), senha), QByteArray(3001, 't'));
  EXPECT_EQ(test::membro7z(zip, QStringLiteral("igual.mp3"), senha), QByteArray(3000, 'i'));
  EXPECT_EQ(
      test::roda(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-ps"), zip}).codigo,
      0);
  EXPECT_TRUE(test::membro7z(zip, QStringLiteral("tsbasebak20260504101212.tbk"), senha)
                  .contains("Segunda"));
  EXPECT_FALSE(test::membro7z(zip, QStringLiteral("tsbasebak20260504101112.tbk"), senha)
                   .contains("Segunda"));

  // Nothing changed: nothing is written, and the operator is told so.
  EventosGravados nada;
  const ResultadoBackup denovo = executaBackup(pedido(zip, false, true, senha), nada, kInicio);
  EXPECT_TRUE(denovo.sucesso);
  EXPECT_TRUE(denovo.membros.empty());
  EXPECT_TRUE(nada.oks.value(0).startsWith(QStringLiteral("Não havia nada novo para copiar")));
}

// Two backups into one archive within the same second: the second dump takes a name of its own
// and comes last, where the restore looks for it; the first stays.
TEST_F(BackupJobTest, ASecondDumpWithinTheSameSecondIsKept) {
  const QString zip = folder.file(QStringLiteral("backup/mesmo-segundo.zip"));
  EventosGravados eventos;
  ASSERT_TRUE(executaBackup(pedido(zip, true, false), eventos, kInicio).sucesso);
  insereAta(2, QStringLiteral("Depois da primeira"));
  ASSERT_TRUE(executaBackup(pedido(zip, true, false), eventos, kInicio).sucesso);
  EXPECT_EQ(test::nomes7z(zip), (QStringList{QStringLiteral("tsbasebak20260504101112.tbk"),
                                             QStringLiteral("tsbasebak20260504101112-2.tbk")}));
  const QString extraido = folder.file(QStringLiteral("extraido.tbk"));
  EXPECT_EQ(extraiUltimoDump(zip, {}, extraido), QStringLiteral("tsbasebak20260504101112-2.tbk"));
  EXPECT_TRUE(test::readBytes(extraido).contains("Depois da primeira"));
  EXPECT_FALSE(test::membro7z(zip, QStringLiteral("tsbasebak20260504101112.tbk"), {})
                   .contains("Depois da primeira"));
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

// A dump that fails is reported in Portuguese, naming the server and the reason, and the
// recordings chosen are archived all the same: the run is a failure, never a success. With
// the dump alone nothing is written.
TEST_F(BackupJobTest, AFailedDumpStillArchivesTheAudioAndIsAFailure) {
  const ConexaoBanco boa = ConexaoBanco::de(data->con);
  struct Caso {
    const char* nome;
    std::function<void(ConexaoBanco&)> estraga;
    QString motivo;
  };
  const std::vector<Caso> casos = {
      {"senha", [](ConexaoBanco& c) { c.senha = QStringLiteral("senha-errada"); },
       QStringLiteral("recusou o usuário \"%1\" ou a sua senha").arg(boa.usuario)},
      {"banco", [](ConexaoBanco& c) { c.banco = QStringLiteral("nao_existe_nunca"); },
       QStringLiteral("o banco de dados \"nao_existe_nunca\" não existe no servidor")},
      {"servidor", [](ConexaoBanco& c) { c.porta = 1; },
       QStringLiteral("o servidor \"%1:1\" não respondeu").arg(boa.host)},
  };
  int n = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    for (const bool anexos : {true, false}) {
      const QString zip = folder.file(QStringLiteral("backup/falha%1.zip").arg(++n));
      PedidoBackup p = pedido(zip, true, anexos);
      caso.estraga(p.conexao);
      EventosGravados eventos;
      EXPECT_FALSE(executaBackup(p, eventos, kInicio).sucesso);
      EXPECT_TRUE(eventos.oks.isEmpty());
      ASSERT_EQ(eventos.erros.size(), 1);
      const QString& texto = eventos.erros[0];
      EXPECT_TRUE(texto.contains(caso.motivo)) << texto.toStdString();
      EXPECT_TRUE(texto.contains(QStringLiteral("A cópia dos dados do banco")))
          << texto.toStdString();
      for (const char* estrangeiro :
           {"ErroBackup", "Access denied", "Unknown database", "Can't connect", "Got error"})
        EXPECT_FALSE(texto.contains(QLatin1String(estrangeiro))) << texto.toStdString();
      if (anexos) {
        EXPECT_TRUE(texto.startsWith(
            QStringLiteral("A cópia de segurança foi gravada no arquivo \"falha%1.zip\"").arg(n)))
            << texto.toStdString();
        EXPECT_EQ(test::nomes7z(zip), QStringList{QStringLiteral("1.mp3")});
      } else {
        EXPECT_TRUE(texto.startsWith(QStringLiteral("A cópia de segurança não foi feita.")));
        EXPECT_FALSE(QFile::exists(zip));
      }
    }
  }
  EXPECT_TRUE(sobras().isEmpty());
}

// The dump is one snapshot of the InnoDB tables, however the stations write meanwhile: the server
// saw the dump's own session start a consistent-snapshot transaction before it read the tables.
TEST_F(BackupJobTest, TheDumpReadsOneSnapshot) {
  test::adminExec(QStringLiteral("set global log_output = 'TABLE'"));
  test::adminExec(QStringLiteral("set global general_log = 1"));
  EventosGravados eventos;
  const bool feito =
      executaBackup(pedido(folder.file(QStringLiteral("backup/instante.zip")), true, false),
                    eventos, kInicio)
          .sucesso;
  test::adminExec(QStringLiteral("set global general_log = 0"));
  ASSERT_TRUE(feito) << eventos.erros.join(QLatin1Char('\n')).toStdString();
  QSqlQuery q(test::adminConnection());
  ASSERT_TRUE(q.exec(
      QStringLiteral("select convert(argument using utf8mb4) from mysql.general_log where "
                     "command_type = 'Query' "
                     "and thread_id = (select thread_id from mysql.general_log where argument like "
                     "'SHOW CREATE DATABASE%%%1%%' limit 1) order by event_time")
          .arg(dbName)));
  QStringList comandos;
  while (q.next())
    comandos << q.value(0).toString();
  const auto indice = [&](const QString& inicio, const QString& fim = {}) {
    for (qsizetype i = 0; i < comandos.size(); ++i)
      if (comandos[i].startsWith(inicio) && comandos[i].endsWith(fim))
        return i;
    return qsizetype(-1);
  };
  const qsizetype transacao =
      indice(QStringLiteral("START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT"));
  const qsizetype leitura =
      indice(QStringLiteral("SELECT /*!40001 SQL_NO_CACHE */"), QStringLiteral("FROM `ata`"));
  EXPECT_GE(transacao, 0) << comandos.join(QLatin1Char('\n')).toStdString();
  EXPECT_GT(leitura, transacao) << comandos.join(QLatin1Char('\n')).toStdString();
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

  // Without its recordings folder the dump is still written; the run is a failure.
  PedidoBackup p = pedido(zip, true, true);
  p.pastaAnexos = folder.file(QStringLiteral("nao-existe/"));
  EventosGravados semPasta;
  EXPECT_FALSE(executaBackup(p, semPasta, kInicio).sucesso);
  ASSERT_EQ(semPasta.erros.size(), 1);
  EXPECT_TRUE(semPasta.erros[0].contains(QStringLiteral("não foi encontrada")));
  EXPECT_EQ(test::nomes7z(zip), QStringList{QStringLiteral("tsbasebak20260504101112.tbk")});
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
    try {
      verificaArquivo(zip, senha, membros);
      ADD_FAILURE() << "no error";
    } catch (const ErroBackup& e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("\"dados.bin\"")))
          << e.message().toStdString();
      for (const char* ingles : {"error", "Zlib", "CRC error", "Wrong password"})
        EXPECT_FALSE(e.message().contains(QLatin1String(ingles))) << e.message().toStdString();
    }
  }
}

// A file in the archive's place that is not a zip archive is refused in Portuguese, naming it,
// and left as it was.
TEST_F(BackupJobTest, AFileThatIsNotAnArchiveIsRefusedInPortuguese) {
  const QString zip = folder.write(QStringLiteral("backup/nao-e-zip.zip"), "apenas texto");
  EventosGravados eventos;
  EXPECT_FALSE(executaBackup(pedido(zip, true, true), eventos, kInicio).sucesso);
  EXPECT_EQ(eventos.erros,
            QStringList{kExcecao + QStringLiteral("O arquivo \"%1\" já existe e não é uma cópia de "
                                                  "segurança que o sistema consiga ler (não é um "
                                                  "arquivo zip).")
                                       .arg(zip)});
  EXPECT_EQ(test::readBytes(zip), QByteArray("apenas texto"));
  EXPECT_TRUE(sobras().isEmpty());
}

mode_t modo(const QString& caminho) {
  struct stat st {};
  return ::stat(QFile::encodeName(caminho).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Everything under `pasta`, hidden files included.
QStringList tudoEm(const QString& pasta) {
  QStringList achados;
  QDirIterator it(pasta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    achados << it.next();
  return achados;
}

// Watches the job while it runs.
struct Observador : EventosGravados {
  std::function<void()> aCada;
  void progresso(qint64, qint64) override {
    if (aCada)
      aCada();
  }
};

// The archive and the folders made for it are its owner's only; the plain dump never lies on
// the target medium, but in a private folder of this machine that is gone afterwards; the
// updater sees the backup lock while the job runs.
TEST_F(BackupJobTest, ThePlainDumpStaysInAPrivateFolderAndTheArchiveIsPrivate) {
  ::umask(022);
  const QString destino = folder.file(QStringLiteral("pendrive/novas/pasta"));
  const QString zip = destino + QStringLiteral("/privado.zip");
  const QString cache = pastaBaseExecucoesBackup();
  EXPECT_TRUE(cache.startsWith(folder.file(QStringLiteral("cache/")))) << cache.toStdString();
  Observador eventos;
  int vistas = 0;
  eventos.aCada = [&] {
    ++vistas;
    EXPECT_TRUE(RecordingLock::isHeld(LockedWork::Backup));
    for (const QString& p : tudoEm(folder.file(QStringLiteral("pendrive"))))
      EXPECT_FALSE(p.contains(QStringLiteral(".tbk")) || p.contains(QStringLiteral(".cnf")))
          << p.toStdString();
    const QStringList execucoes = QDir(cache).entryList({QStringLiteral("execucao-*")}, QDir::Dirs);
    ASSERT_EQ(execucoes.size(), 1);
    EXPECT_EQ(modo(QDir(cache).filePath(execucoes[0])), 0700u);
    EXPECT_EQ(modo(cache), 0700u);
  };
  EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Backup));
  ASSERT_TRUE(executaBackup(pedido(zip, true, true), eventos, kInicio).sucesso)
      << eventos.erros.join(QLatin1Char('\n')).toStdString();
  EXPECT_GT(vistas, 0);
  EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Backup));
  EXPECT_EQ(modo(zip), 0600u);
  for (const QString& p : {folder.file(QStringLiteral("pendrive")),
                           folder.file(QStringLiteral("pendrive/novas")), destino})
    EXPECT_EQ(modo(p), 0700u) << p.toStdString();
  EXPECT_TRUE(QDir(cache).entryList({QStringLiteral("execucao-*")}, QDir::Dirs).isEmpty());
  EXPECT_EQ(tudoEm(destino), QStringList{zip});

  // An archive an older version left readable by everyone, in the program's own backup folder
  // (0755 then): both are closed when the next backup adds to it.
  const QString pastaBackup = folder.file(QStringLiteral("backup"));
  QDir().mkpath(pastaBackup);
  ::chmod(QFile::encodeName(pastaBackup).constData(), 0755);
  const QString antigo = pastaBackup + QStringLiteral("/antigo.zip");
  ASSERT_TRUE(QFile::copy(zip, antigo));
  ::chmod(QFile::encodeName(antigo).constData(), 0644);
  insereAta(2, QStringLiteral("Outra"));
  EventosGravados mais;
  ASSERT_TRUE(executaBackup(pedido(antigo, true, false), mais, kInicio.addSecs(5)).sucesso);
  EXPECT_EQ(modo(antigo), 0600u);
  EXPECT_EQ(modo(pastaBackup), 0700u);
}

// "Verified" means read back from the disk: the check drops the archive's cached pages first,
// so the bytes it reads come from the storage (the process's read_bytes grow by the archive's
// size) and not from the cache that the write just filled. The write leaves no temporary file.
TEST_F(BackupJobTest, TheCheckReadsTheArchiveBackFromTheDisk) {
  auto lidosDoDisco = [] {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
      return qint64(-1);
    for (const QByteArray& linha : io.readAll().split('\n'))
      if (linha.startsWith("read_bytes:"))
        return linha.mid(11).trimmed().toLongLong();
    return qint64(-1);
  };
  QByteArray conteudo(8 << 20, Qt::Uninitialized);
  quint32 x = 12345;
  for (char& c : conteudo) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const QString origem = folder.write(QStringLiteral("grande.bin"), conteudo);
  const QString zip = folder.file(QStringLiteral("disco/disco.zip"));
  QDir().mkpath(folder.file(QStringLiteral("disco")));
  EscritorZip escritor(zip, QStringLiteral("senha"));
  EXPECT_EQ(escritor.adiciona(origem, QStringLiteral("grande.bin"), false), Inclusao::Nova);
  escritor.grava();
  EXPECT_EQ(tudoEm(folder.file(QStringLiteral("disco"))), QStringList{zip});
  EXPECT_EQ(modo(zip), 0600u);
  const qint64 antes = lidosDoDisco();
  ASSERT_GE(antes, 0);
  verificaArquivo(zip, QStringLiteral("senha"), escritor.membros());
  EXPECT_GE(lidosDoDisco() - antes, QFileInfo(zip).size() * 9 / 10);

  // A file that is not there is refused by name, in Portuguese, and nothing is added.
  EscritorZip outro(folder.file(QStringLiteral("disco/outro.zip")), {});
  try {
    outro.adiciona(folder.file(QStringLiteral("sumiu.mp3")), QStringLiteral("sumiu.mp3"));
    ADD_FAILURE() << "no error";
  } catch (const ErroBackup& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("Não foi possível ler \"%1\": %2")
                  .arg(folder.file(QStringLiteral("sumiu.mp3")), textoDoSistema(ENOENT)));
  }
  EXPECT_TRUE(outro.membros().empty());
}

// What a killed run leaves (its private folder with the plain dump and the option file, and the
// partial archive it recorded beside the target) is removed at the next start; a run still at
// work, and files that are not temporary, are left alone.
TEST_F(BackupJobTest, TheNextStartRemovesWhatAKilledRunLeft) {
  const QString base = pastaBaseExecucoesBackup();
  criaPastaPrivada(base);
  const QString morta = base + QStringLiteral("/execucao-abc123");
  QDir().mkpath(morta);
  folder.write(QStringLiteral("cache/tavexSound/backup/execucao-abc123/trava"), {});
  folder.write(
      QStringLiteral("cache/tavexSound/backup/execucao-abc123/tsbasebak20260504101112.tbk"),
      "INSERT INTO usuario VALUES ('admin','segredo');");
  folder.write(QStringLiteral("cache/tavexSound/backup/execucao-abc123/tavex-cliente-Ab12Cd.cnf"),
               "[client]\npassword=\"segredo\"\n");
  const QString parcial = folder.write(QStringLiteral("pendrive/.copia.zip.Xy12Zw"), "PK parcial");
  folder.write(QStringLiteral("cache/tavexSound/backup/execucao-abc123/parcial"),
               QFile::encodeName(parcial));
  const QString copia = folder.write(QStringLiteral("pendrive/copia.zip"), "PK inteiro");
  // The program folder's backup/: an old partial archive goes, a fresh one and archives stay.
  const QString velho = folder.write(QStringLiteral("backup/.Backup-auto.zip.Qw34Er"), "PK");
  test::envelhece(velho, 2 * 3600);
  const QString recente = folder.write(QStringLiteral("backup/.Backup-x.zip.Rt56Yu"), "PK");
  const QString arquivo = folder.write(QStringLiteral("backup/Backup-1.zip"), "PK");

  ExecucaoBackup viva;
  QFile::copy(folder.file(QStringLiteral(
                  "cache/tavexSound/backup/execucao-abc123/tsbasebak20260504101112.tbk")),
              viva.arquivo(QStringLiteral("tsbasebak20260504101113.tbk")));
  viva.registraParcial(folder.file(QStringLiteral("pendrive/.viva.zip.Ab12Cd")));
  folder.write(QStringLiteral("pendrive/.viva.zip.Ab12Cd"), "PK");

  const QStringList removidos = removeSobrasDoBackup(folder.path());
  EXPECT_FALSE(QFileInfo::exists(morta));
  EXPECT_FALSE(QFileInfo::exists(parcial));
  EXPECT_FALSE(QFileInfo::exists(velho));
  EXPECT_TRUE(removidos.contains(morta) && removidos.contains(parcial) && removidos.contains(velho))
      << removidos.join(QLatin1Char(' ')).toStdString();
  for (const QString& fica : {copia, recente, arquivo, viva.pasta(),
                              viva.arquivo(QStringLiteral("tsbasebak20260504101113.tbk")),
                              folder.file(QStringLiteral("pendrive/.viva.zip.Ab12Cd"))})
    EXPECT_TRUE(QFileInfo::exists(fica)) << fica.toStdString();
}

}  // namespace
}  // namespace tavex
