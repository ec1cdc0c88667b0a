/*
 * Helpers shared by the backup tests: a recorder of a job's messages, a runner for external tools,
 * readers of 7z's listing and extraction, and the BackupTest fixture. The fixture's SetUp builds
 * and upgrades the database, makes the recordings folder and points XDG_CACHE_HOME at the test's
 * own folder, and TearDown puts the old value back; pedido then builds a request against that
 * database and folder.
 */
#pragma once

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <vector>

#include "backup/threadbackup.h"
#include "support/dbfixture.h"

namespace tavex::test {

// What a job said, in order.
struct EventosGravados : EventosBackup {
  QStringList erros;
  QStringList oks;
  // Messages are appended in the order the job sends them.
  void erro(const QString& texto) override { erros << texto; }
  void ok(const QString& texto) override { oks << texto; }
};

struct Saida {
  // Stays -1 when the tool did not end normally.
  int codigo = -1;
  QString texto;
};

// Runs a real tool and returns its exit status and output (both streams).
inline Saida roda(const QString& programa, const QStringList& argumentos,
                  const QString& entrada = {}) {
  QProcess p;
  // Both streams merged, so error text and output come back as one.
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!entrada.isEmpty())
    p.setStandardInputFile(entrada);
  p.start(programa, argumentos);
  // No timeout: waits for as long as the tool runs.
  p.waitForFinished(-1);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromLocal8Bit(p.readAll())};
}

// A member as 7z lists it.
struct Membro7z {
  QString nome;
  QString metodo;
  bool cifrado = false;
};

// With -slt, 7z prints each member as "Key = value" lines after a dashed line; lines before it
// describe the archive and are skipped, "Path = " starts a member, and Method and Encrypted fill
// the last one.
inline std::vector<Membro7z> lista7z(const QString& zip,
                                     const QString& senha = QStringLiteral("x")) {
  const Saida s = roda(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"),
                                              QStringLiteral("-p") + senha, zip});
  std::vector<Membro7z> membros;
  bool dentro = false;
  for (const QString& linha : s.texto.split(QLatin1Char('\n'))) {
    if (linha.startsWith(QStringLiteral("----------")))
      dentro = true;
    if (!dentro)
      continue;
    if (linha.startsWith(QStringLiteral("Path = ")))
      membros.push_back({linha.mid(7).trimmed(), {}, false});
    else if (linha.startsWith(QStringLiteral("Method = ")) && !membros.empty())
      membros.back().metodo = linha.mid(9).trimmed();
    else if (linha.startsWith(QStringLiteral("Encrypted = ")) && !membros.empty())
      membros.back().cifrado = linha.mid(12).trimmed() == QLatin1String("+");
  }
  return membros;
}

inline QStringList nomes7z(const QString& zip, const QString& senha = QStringLiteral("x")) {
  QStringList nomes;
  for (const auto& m : lista7z(zip, senha))
    nomes << m.nome;
  return nomes;
}

// A member's bytes, read by 7z.
inline QByteArray membro7z(const QString& zip, const QString& nome, const QString& senha) {
  QProcess p;
  p.start(QStringLiteral("7z"),
          {QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-p") + senha, zip, nome});
  p.waitForFinished(-1);
  return p.readAllStandardOutput();
}

// A database made by the base script at its final schema, connected through cfg.ini on the
// test server's own (non-default) port, and a recordings folder.
class BackupTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
    // Ends with a slash, as pastaAnexos is given.
    pastaSom = folder.file(QStringLiteral("som")) + QLatin1Char('/');
    QDir().mkpath(pastaSom);
    // Each test's backup runs keep their private folders in its own cache folder.
    cacheAnterior_ = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", folder.file(QStringLiteral("cache")).toUtf8());
  }

  void TearDown() override {
    qputenv("XDG_CACHE_HOME", cacheAnterior_);
    DatabaseTest::TearDown();
  }

  // The values go into the SQL text as they are, so observacao must hold no single quote.
  void insereAta(int numero, const QString& observacao) {
    query(QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO) values "
                         "('%1', '2026-03-01', 'Ordinária', '%2')")
              .arg(numero)
              .arg(observacao));
  }

  PedidoBackup pedido(const QString& arquivo, bool dados, bool anexos,
                      const QString& senha = {}) const {
    // estrutura keeps its default; callers that vary it set it on the result.
    PedidoBackup p;
    p.dados = dados;
    p.anexos = anexos;
    p.local = arquivo;
    p.pastaPrograma = folder.path() + QLatin1Char('/');
    p.pastaAnexos = pastaSom;
    p.conexao = ConexaoBanco::de(data->con);
    p.senha = senha;
    return p;
  }

  QString pastaSom;

 private:
  QByteArray cacheAnterior_;
};

}  // namespace tavex::test
