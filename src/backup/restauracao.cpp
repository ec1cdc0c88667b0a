#include "backup/restauracao.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>

#include "backup/arquivozip.h"
#include "backup/processo.h"
#include "backup/threadbackup.h"
#include "core/dados.h"
#include "core/database.h"

namespace tavex {

using namespace textos_restauracao;

QByteArray primeirasLinhasDump(const QString& arquivo) {
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly))
    throw ErroBackup(
        QStringLiteral("Não foi possível ler \"%1\": %2").arg(arquivo, f.errorString()));
  QByteArray texto;
  for (int i = 0; i < 30 && !f.atEnd(); ++i) {
    QByteArray linha = f.readLine(64 * 1024);
    while (linha.endsWith('\n') || linha.endsWith('\r'))
      linha.chop(1);
    texto += linha;
  }
  return texto;
}

QString bancoDoDump(const QByteArray& primeirasLinhas, const QString& atual) {
  const qsizetype create = primeirasLinhas.indexOf("CREATE DATABASE");
  const QByteArray trecho = primeirasLinhas.mid(create < 0 ? 0 : create, 201);
  const qsizetype abre = trecho.indexOf('`');
  const qsizetype fecha = abre < 0 ? -1 : trecho.indexOf('`', abre + 1);
  if (fecha < 0 || fecha == abre + 1)
    return atual;
  return QString::fromUtf8(trecho.mid(abre + 1, fecha - abre - 1)).toLower();
}

bool bancoDoSistema(const QString& nome) {
  const QString n = nome.toLower();
  return n == QLatin1String("mysql") || n == QLatin1String("information_schema") ||
         n == QLatin1String("performance_schema") || n == QLatin1String("sys");
}

Restauracao::Restauracao(QSqlDatabase& con, QString pastaPrograma, QString senha)
    : con_(con), pastaPrograma_(std::move(pastaPrograma)), senha_(std::move(senha)) {}

namespace {

QString identificador(const QString& nome) {
  QString n = nome;
  n.replace(QLatin1Char('`'), QStringLiteral("``"));
  return QLatin1Char('`') + n + QLatin1Char('`');
}

// Bytes the child has read of its standard input so far.
qint64 posicaoEntrada(qint64 pid) {
  if (pid <= 0)
    return -1;
  QFile f(QStringLiteral("/proc/%1/fdinfo/0").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray texto = f.readAll();
  const qsizetype i = texto.indexOf("pos:");
  if (i < 0)
    return -1;
  return texto.mid(i + 4, texto.indexOf('\n', i) - i - 4).trimmed().toLongLong();
}

// A connection of its own, without a database, for dropping and checking databases.
class ConexaoServidor {
 public:
  explicit ConexaoServidor(const QSqlDatabase& modelo) {
    static std::atomic<int> contador{0};
    nome_ = QStringLiteral("tavex_restauracao_%1").arg(++contador);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), nome_);
    db.setHostName(modelo.hostName());
    db.setPort(modelo.port());
    db.setUserName(modelo.userName());
    db.setPassword(modelo.password());
    db.setConnectOptions(modelo.connectOptions());
    if (!db.open()) {
      const QSqlError erro = db.lastError();
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(nome_);
      throw DatabaseError(erro);
    }
  }
  ~ConexaoServidor() {
    { QSqlDatabase::database(nome_, false).close(); }
    QSqlDatabase::removeDatabase(nome_);
  }
  QSqlDatabase db() const { return QSqlDatabase::database(nome_, false); }

  bool existe(const QString& banco, const QString& tabela = {}) const {
    QSqlQuery q(db());
    prepareOrThrow(q, tabela.isEmpty()
                          ? QStringLiteral("select count(*) from information_schema.schemata "
                                           "where schema_name = ?")
                          : QStringLiteral("select count(*) from information_schema.tables "
                                           "where table_schema = ? and table_name = ?"));
    q.addBindValue(banco);
    if (!tabela.isEmpty())
      q.addBindValue(tabela);
    execOrThrow(q);
    return q.next() && q.value(0).toInt() > 0;
  }

  void apaga(const QString& banco) const {
    QSqlQuery q(db());
    execOrThrow(q, QStringLiteral("drop database if exists ") + identificador(banco));
  }

 private:
  QString nome_;
};

}  // namespace

ResultadoRestauracao Restauracao::executa(const QString& arquivoZip, const QDateTime& agora) {
  ResultadoRestauracao r;
  auto aviso = [&](const QString& texto) {
    r.fim = ResultadoRestauracao::Fim::Aviso;
    r.mensagem = texto;
    r.banco = con_.databaseName();
    return r;
  };
  auto informa = [&](const QString& etapa, qint64 feito, qint64 total) {
    if (progresso)
      progresso(etapa, feito, total);
  };

  // Unpacked under a fixed name in a folder only this user can read: nothing the archive says
  // about names or paths reaches the disk.
  QTemporaryDir temporaria(QDir::temp().filePath(QStringLiteral("tavex-restauracao-XXXXXX")));
  if (!temporaria.isValid())
    throw ErroBackup(QStringLiteral("Não foi possível criar uma pasta temporária: %1")
                         .arg(temporaria.errorString()));
  const QString dump = temporaria.filePath(QStringLiteral("restauracao.tbk"));
  informa(QStringLiteral("Lendo a cópia de segurança..."), 0, 0);
  if (extraiUltimoDump(arquivoZip, senha_, dump).isEmpty())
    return r;

  const QString cliente = localizaCliente(pastaPrograma_);
  if (cliente.isEmpty())
    return aviso(kClienteAusente);
  QByteArray linhas;
  try {
    linhas = primeirasLinhasDump(dump);
  } catch (const std::exception& e) {
    return aviso(kErroDados + errorKind(e) + QStringLiteral(": ") + errorMessage(e));
  }
  const QString anterior = con_.databaseName();
  const QString alvo = bancoDoDump(linhas, anterior.toLower());
  if (bancoDoSistema(alvo))
    return aviso(QStringLiteral("Esta cópia de segurança não pode ser restaurada: ela recriaria o "
                                "banco de dados \"%1\", que é do próprio servidor.")
                     .arg(alvo));

  ConexaoBanco conexao = ConexaoBanco::de(con_);
  conexao.banco = alvo;
  ConexaoServidor servidor(con_);

  // The database as it is now, kept in the backup folder whatever happens next.
  QString copia;
  if (servidor.existe(alvo)) {
    const QString programaDump = localizaDump(pastaPrograma_);
    if (programaDump.isEmpty())
      return aviso(QStringLiteral("Não foi possível restaurar a cópia dos dados. ") +
                   textos_backup::kDumpAusente);
    QElapsedTimer relogio;
    relogio.start();
    const QString nome = nomeDump(agora);
    copia = temporaria.filePath(nome);
    try {
      geraDump(conexao, programaDump, copia, [&](qint64 n) {
        informa(QStringLiteral("Copiando o banco de dados atual..."), n, 0);
      });
      const QString pasta = QDir(pastaPrograma_).filePath(QStringLiteral("backup"));
      QDir().mkpath(pasta);
      r.copiaAnterior = QDir(pasta).filePath(agora.toString(QStringLiteral("yyyyMMddHHmmss")) +
                                             QStringLiteral("-antes-da-restauracao.zip"));
      EscritorZip zip(r.copiaAnterior, senha_);
      zip.adiciona(copia, nome, true);
      zip.grava();
      verificaArquivo(r.copiaAnterior, senha_, zip.membros());
    } catch (const std::exception& e) {
      return aviso(QStringLiteral("A restauração não foi feita: não foi possível copiar antes o "
                                  "banco de dados \"%1\", que ela substituiria. Nada foi "
                                  "alterado.\n\n%2")
                       .arg(alvo, errorMessage(e)));
    }
    r.segundosCopiaAnterior = relogio.nsecsElapsed() / 1e9;
  }

  auto carrega = [&](const QString& arquivo, const QString& etapa) {
    ArquivoOpcoes opcoes(conexao);
    QStringList argumentos{opcoes.argumento()};
    argumentos += argumentosConexao(conexao);
    const qint64 total = QFileInfo(arquivo).size();
    return executaAguardando({cliente, argumentos, arquivo}, [&](qint64 pid) {
      informa(etapa, std::max<qint64>(0, posicaoEntrada(pid)), total);
    });
  };

  con_.close();
  QString falha;
  try {
    servidor.apaga(alvo);
    QElapsedTimer relogio;
    relogio.start();
    const ResultadoProcesso carga =
        carrega(dump, QStringLiteral("Restaurando o banco de dados..."));
    r.segundosCarga = relogio.nsecsElapsed() / 1e9;
    if (!carga.sucesso())
      falha = carga.descricao(QFileInfo(cliente).fileName());
    else if (!servidor.existe(alvo, QStringLiteral("ata")))
      falha =
          QStringLiteral("o banco de dados \"%1\" restaurado não tem a tabela das atas.").arg(alvo);
  } catch (const std::exception& e) {
    falha = errorMessage(e);
  }

  if (falha.isEmpty()) {
    con_.setDatabaseName(alvo);
    if (!con_.open())
      throw DatabaseError(con_.lastError());
    r.fim = ResultadoRestauracao::Fim::Restaurado;
    r.mensagem = kSucesso;
    r.banco = alvo;
    return r;
  }

  // Put back what was there.
  QString volta;
  try {
    servidor.apaga(alvo);
    if (!copia.isEmpty()) {
      const ResultadoProcesso carga =
          carrega(copia, QStringLiteral("Recolocando o banco de dados anterior..."));
      if (!carga.sucesso())
        volta = carga.descricao(QFileInfo(cliente).fileName());
    }
  } catch (const std::exception& e) {
    volta = errorMessage(e);
  }
  con_.setDatabaseName(anterior);
  con_.open();
  QString texto = QStringLiteral("A restauração falhou: %1\n\n").arg(falha);
  if (!volta.isEmpty())
    texto += QStringLiteral(
                 "Não foi possível recolocar o banco de dados anterior: %1\n\nA cópia "
                 "dele feita antes da restauração está em \"%2\"; restaure-a por esta "
                 "janela.")
                 .arg(volta, r.copiaAnterior);
  else if (!copia.isEmpty())
    texto += QStringLiteral(
                 "O banco de dados \"%1\" foi recolocado como estava antes da "
                 "restauração.")
                 .arg(alvo);
  else
    texto +=
        QStringLiteral("O banco de dados \"%1\", que não existia antes, foi removido.").arg(alvo);
  r.fim = ResultadoRestauracao::Fim::Aviso;
  r.mensagem = texto;
  r.banco = con_.databaseName();
  return r;
}

}  // namespace tavex
