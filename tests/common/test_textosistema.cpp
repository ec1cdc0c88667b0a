/*
 * Tests emPortugues and textoDoSistema. emPortugues replaces known English error texts inside a
 * message with Portuguese ones; these come from the C library, Qt, libzip and the database client
 * and server. textoDoSistema gives the Portuguese text for an errno code. English inputs are taken
 * from this system's strerror and from libzip itself where possible, so the cases follow the
 * wording those libraries really produce. Text around a known phrase, such as the program's own
 * lead-in or a quoted path, must come through unchanged.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include <zip.h>
#include <zlib.h>

#include "common/textosistema.h"

namespace tavex::test {
namespace {

// Uses the C library's own wording on this machine, so a case fails if its strerror text stops
// matching a phrase emPortugues knows.
QString ingles(int erro) {
  return QString::fromUtf8(std::strerror(erro));
}

TEST(TextoSistema, TheSystemsReasonsReadInPortuguese) {
  struct Caso {
    QString mensagem;
    QString esperado;
  };
  // A lead-in of the program's own words with a quoted path. It must pass through untouched while
  // only the reason after it is translated.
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
  // Each case is checked on its own, and the streamed input names the one that failed.
  for (const Caso& c : casos)
    EXPECT_EQ(emPortugues(c.mensagem), c.esperado) << c.mensagem.toStdString();
}

TEST(TextoSistema, CodesAndQtsOwnFileErrors) {
  EXPECT_EQ(textoDoSistema(ENOSPC), QStringLiteral("Não há espaço livre no disco"));
  EXPECT_EQ(textoDoSistema(EACCES), QStringLiteral("Permissão negada"));
  // 99999 is no known errno, so the text falls back to a generic phrase followed by the number.
  EXPECT_EQ(textoDoSistema(99999), QStringLiteral("Erro desconhecido 99999"))
      << "an unlisted code keeps its number";

  QTemporaryDir pasta;
  QFile ausente(pasta.filePath(QStringLiteral("ausente.mp3")));
  // Opening a missing file yields Qt's missing-file text. The ASSERT stops the test if the open
  // unexpectedly succeeds.
  ASSERT_FALSE(ausente.open(QIODevice::ReadOnly));
  EXPECT_EQ(emPortugues(ausente.errorString()), QStringLiteral("Arquivo ou pasta inexistente"));
  QFile pastaComoArquivo(pasta.path());
  // Opening a directory for writing fails, and Qt's reason must read as the Portuguese for a
  // folder.
  ASSERT_FALSE(pastaComoArquivo.open(QIODevice::WriteOnly));
  EXPECT_EQ(emPortugues(pastaComoArquivo.errorString()), QStringLiteral("É uma pasta"));
}

// libzip's texts, produced by libzip itself (an archive that is no zip, a wrong password on a
// real encrypted member, then each code as zip_error_strerror writes it), as they reach a
// message after the program's own words.
TEST(TextoSistema, LibzipsTextsReadInPortuguese) {
  QTemporaryDir pasta;
  // encodeName turns the path into the local 8-bit bytes that libzip's C API takes.
  const QByteArray naoZip = QFile::encodeName(pasta.filePath(QStringLiteral("copia.zip")));
  {
    QFile f(QString::fromLocal8Bit(naoZip));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("isto não é um arquivo zip\n");
  }
  int codigoAbertura = 0;
  // Opening a file that is not a zip fails. zip_open leaves its error code in codigoAbertura, and
  // texto turns that code into libzip's message below.
  ASSERT_EQ(zip_open(naoZip.constData(), ZIP_RDONLY, &codigoAbertura), nullptr);

  // A member encrypted with one password, read with another.
  const QByteArray cifrado = QFile::encodeName(pasta.filePath(QStringLiteral("cifrado.zip")));
  {
    // Builds a real archive, so libzip itself reports the wrong-password error and the test does
    // not have to invent its text.
    zip_t* z = zip_open(cifrado.constData(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    ASSERT_NE(z, nullptr);
    static const char kDados[] = "ata da sessão ordinária";
    // The final 0 tells libzip not to free the buffer. The buffer is static, so it outlives the
    // archive until zip_close. sizeof counts the terminating NUL.
    zip_source_t* fonte = zip_source_buffer(z, kDados, sizeof kDados, 0);
    const zip_int64_t i = zip_file_add(z, "ata.txt", fonte, ZIP_FL_OVERWRITE);
    ASSERT_GE(i, 0);
    // The member is encrypted with AES-256 under the password certa, so opening it with errada
    // below must fail.
    ASSERT_EQ(zip_file_set_encryption(z, zip_uint64_t(i), ZIP_EM_AES_256, "certa"), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  QString senhaErrada;
  {
    zip_t* z = zip_open(cifrado.constData(), ZIP_RDONLY, nullptr);
    ASSERT_NE(z, nullptr);
    // Reading member 0 with the wrong password fails and leaves the error on the archive.
    ASSERT_EQ(zip_fopen_index_encrypted(z, 0, 0, "errada"), nullptr);
    // The message belongs to the archive, so it is copied before zip_discard closes it.
    senhaErrada = QString::fromLocal8Bit(zip_strerror(z));
    zip_discard(z);
  }

  // Builds libzip's message for a libzip code plus a second system or zlib code, as
  // zip_error_strerror writes it.
  const auto texto = [](int codigo, int sistema) {
    zip_error_t erro;
    zip_error_init(&erro);
    zip_error_set(&erro, codigo, sistema);
    // Copied into a QString before zip_error_fini releases the error object that owns the message.
    const QString t = QString::fromLocal8Bit(zip_error_strerror(&erro));
    zip_error_fini(&erro);
    return t;
  };
  struct Caso {
    QString ingles;
    const char* portugues;
  };
  // A reason after a colon is translated as well. The read error with EIO becomes the read-error
  // phrase plus the errno phrase. The same code with 0 keeps only the first phrase.
  const Caso casos[] = {
      {texto(codigoAbertura, 0), "Não é um arquivo zip"},
      {senhaErrada, "Senha incorreta"},
      {texto(ZIP_ER_ZLIB, Z_DATA_ERROR), "Erro na descompactação: dados corrompidos"},
      {texto(ZIP_ER_READ, EIO), "Erro de leitura: Erro de leitura ou gravação no dispositivo"},
      {texto(ZIP_ER_READ, 0), "Erro de leitura"},
      {texto(ZIP_ER_WRITE, ENOSPC), "Erro de gravação: Não há espaço livre no disco"},
      {texto(ZIP_ER_OPEN, ENOENT),
       "Não foi possível abrir o arquivo: Arquivo ou pasta inexistente"},
      {texto(ZIP_ER_EOF, 0), "O arquivo termina antes do esperado"},
      {texto(ZIP_ER_INCONS, 0), "O arquivo zip está danificado"},
      {texto(ZIP_ER_CRC, 0), "O conteúdo não confere com o seu CRC"},
      {texto(ZIP_ER_NOPASSWD, 0), "Nenhuma senha foi informada"},
      {texto(ZIP_ER_COMPNOTSUPP, 0), "Método de compactação não suportado"},
      {texto(ZIP_ER_ENCRNOTSUPP, 0), "Método de criptografia não suportado"},
      {texto(ZIP_ER_COMPRESSED_DATA, 0), "Os dados compactados são inválidos"},
      {texto(ZIP_ER_NOENT, 0), "Arquivo inexistente"},
      {texto(ZIP_ER_TMPOPEN, EACCES),
       "Não foi possível criar o arquivo temporário: Permissão negada"},
      {texto(ZIP_ER_RENAME, EXDEV),
       "Não foi possível renomear o arquivo temporário: Não é possível mover entre discos "
       "diferentes"},
  };
  // Each libzip text is placed after the program's own lead-in, as it reaches a real message, and
  // only the part after the colon may change.
  const QString lead = QStringLiteral("Não foi possível abrir a cópia de segurança \"/b/x.zip\": ");
  for (const Caso& c : casos)
    EXPECT_EQ(emPortugues(lead + c.ingles), lead + QString::fromUtf8(c.portugues))
        << c.ingles.toStdString();
}

// The database client's texts with a name or a number in them, as it writes them.
TEST(TextoSistema, DatabaseClientTextsReadInPortuguese) {
  struct Caso {
    const char* ingles;
    const char* portugues;
  };
  // The address or name in quotes is kept, and the number in parentheses becomes a reason. For
  // example, 111 reads as Conexão recusada, 2 as a missing file, and -2 as an unknown name.
  const Caso casos[] = {
      {"Can't connect to server on '10.0.0.5' (115)",
       "Não foi possível conectar ao servidor de banco de dados \"10.0.0.5\" (nenhum servidor "
       "respondeu nesse endereço)"},
      {"Can't connect to MySQL server on 'db' (111)",
       "Não foi possível conectar ao servidor de banco de dados \"db\" (Conexão recusada)"},
      {"Can't connect to local server through socket '/run/mysqld/mysqld.sock' (2)",
       "Não foi possível conectar ao servidor de banco de dados local pelo soquete "
       "\"/run/mysqld/mysqld.sock\" (Arquivo ou pasta inexistente)"},
      {"Unknown server host 'camara-db' (-2)",
       "O servidor de banco de dados \"camara-db\" não foi encontrado na rede (nome "
       "desconhecido)"},
      {"Access denied for user 'tavex'@'10.0.0.9' (using password: YES)",
       "O servidor de banco de dados recusou o usuário \"tavex\" (de 10.0.0.9): usuário ou senha "
       "incorretos"},
      {"MySQL server has gone away", "O servidor de banco de dados encerrou a conexão"},
      {"Server has gone away", "O servidor de banco de dados encerrou a conexão"},
      {"Lost connection to server during query",
       "A conexão com o servidor de banco de dados foi perdida"},
      {"Lost connection to MySQL server at 'reading initial communication packet', system error: "
       "104",
       "A conexão com o servidor de banco de dados foi perdida"},
      {"Unknown database 'tavex_sound'", "O banco de dados \"tavex_sound\" não existe"},
      {"INSERT command denied to user 'vr'@'127.0.0.1' for table `tavex_sound`.`usuario`",
       "O usuário \"vr\" não tem permissão de INSERT na tabela `tavex_sound`.`usuario`"},
  };
  // Client texts appear with and without the server product's name, and with extra system-error
  // detail; each form maps to the same short Portuguese text. The access-denied form splits user
  // from host and reads the password note as a wrong user or password.
  for (const Caso& c : casos)
    EXPECT_EQ(emPortugues(QString::fromUtf8(c.ingles)), QString::fromUtf8(c.portugues)) << c.ingles;
}

// What the server answers when a database and its tables are created, as MariaDB 10.11 writes
// it (its errmsg.sys), with the names and numbers a real refusal carries.
TEST(TextoSistema, ServerRefusalsOfACreationReadInPortuguese) {
  // Names in quotes or backticks are kept, but reasons are handled differently. The
  // database-creation refusal translates its quoted errno reason, while the table-creation one
  // keeps only the errno number. The disk-full one keeps its path and drops the waiting clause.
  const struct {
    const char* ingles;
    const char* portugues;
  } casos[] = {
      {"Can't create database 'tavex_sound'; database exists",
       "O banco de dados \"tavex_sound\" já existe neste servidor"},
      {"Can't create database 'tavex_sound' (errno: 13 \"Permission denied\")",
       "O servidor não conseguiu criar o banco de dados \"tavex_sound\" (Permissão negada)"},
      {"Can't create table `tavex_sound`.`ata` (errno: 28 \"No space left on device\")",
       "O servidor não conseguiu criar a tabela `tavex_sound`.`ata` (erro 28)"},
      {"Table 'ata' already exists", "A tabela \"ata\" já existe"},
      {"Access denied for user 'root'@'localhost'",
       "O servidor de banco de dados recusou o usuário \"root\" (de localhost)"},
      {"Access denied; you need (at least one of) the SUPER, READ_ONLY ADMIN privilege(s) for "
       "this operation",
       "Acesso negado: esta operação exige o direito SUPER, READ_ONLY ADMIN no servidor de banco "
       "de dados"},
      {"You are not allowed to create a user with GRANT",
       "Este usuário não tem permissão para criar contas no servidor"},
      {"Host '10.0.0.7' is not allowed to connect to this MariaDB server",
       "O servidor de banco de dados não aceita conexões vindas de \"10.0.0.7\""},
      {"Host '10.0.0.7' is blocked because of many connection errors; unblock with "
       "'mariadb-admin flush-hosts'",
       "O servidor de banco de dados bloqueou \"10.0.0.7\" depois de muitos erros de conexão; "
       "desbloqueie com \"mariadb-admin flush-hosts\""},
      {"The MariaDB server is running with the --read-only option so it cannot execute this "
       "statement",
       "O servidor de banco de dados está funcionando com a opção --read-only e não pode "
       "executar esta operação"},
      {"Unknown storage engine 'MyISAM'",
       "O servidor de banco de dados não tem o mecanismo de tabelas \"MyISAM\""},
      {"Disk full (/var/tmp/#sql-1.MAI); waiting for someone to free some space... (errno: 28 "
       "\"No space left on device\")",
       "O disco do servidor de banco de dados está cheio (/var/tmp/#sql-1.MAI)"},
      {"Got error 28 \"No space left on device\" from storage engine MyISAM",
       "O mecanismo de tabelas MyISAM do servidor informou o erro 28"},
      {"Authentication plugin 'caching_sha2_password' cannot be loaded: cannot open shared "
       "object file",
       "O método de autenticação \"caching_sha2_password\" que o servidor exige não está "
       "disponível neste computador"},
      {"Lock wait timeout exceeded; try restarting transaction",
       "O servidor de banco de dados esperou demais por outra operação que ocupava os mesmos "
       "dados"},
      // The other forms of "Access denied" keep their own, fuller texts.
      {"Access denied for user 'vr'@'%' to database 'tavex_sound'",
       "O usuário \"vr\" não tem acesso ao banco de dados \"tavex_sound\""},
  };
  // The access-denied refusal without the password note gets no trailing reason, unlike the client
  // form.
  for (const auto& c : casos)
    EXPECT_EQ(emPortugues(QString::fromUtf8(c.ingles)), QString::fromUtf8(c.portugues)) << c.ingles;
}

}  // namespace
}  // namespace tavex::test
