#include "backup/restauracao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "backup/arquivozip.h"
#include "backup/threadbackup.h"
#include "common/escritaatomica.h"
#include "common/programfolder.h"
#include "common/recordinglock.h"
#include "common/textosistema.h"
#include "core/errors.h"

namespace tavex {

using namespace textos_restauracao;

QByteArray primeirasLinhasDump(const QByteArray& inicio) {
  QByteArray texto;
  qsizetype pos = 0;
  for (int i = 0; i < 30 && pos < inicio.size(); ++i) {
    qsizetype fim = inicio.indexOf('\n', pos);
    const qsizetype proxima = fim < 0 ? inicio.size() : fim + 1;
    if (fim < 0)
      fim = inicio.size();
    while (fim > pos && (inicio[fim - 1] == '\r' || inicio[fim - 1] == '\n'))
      --fim;
    texto.append(inicio.constData() + pos, fim - pos);
    pos = proxima;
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

bool ajudaOfereceSandbox(const QString& ajuda) {
  static const QRegularExpression opcao(QStringLiteral("(^|\\s)--sandbox(\\s|$)"),
                                        QRegularExpression::MultilineOption);
  return opcao.match(ajuda).hasMatch();
}

bool clienteTemSandbox(const QString& cliente) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(cliente, {QStringLiteral("--no-defaults"), QStringLiteral("--help")});
  if (!p.waitForStarted(-1) || !p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(-1);
    return false;
  }
  return ajudaOfereceSandbox(QString::fromLocal8Bit(p.readAll()));
}

QString comandoDoCliente(const QByteArray& linha) {
  // Backslash commands are read anywhere on a line. The dump program escapes a backslash in
  // the data as "\\", so an odd run of backslashes before one of these letters is a command.
  for (qsizetype i = 0; i < linha.size(); ++i) {
    if (linha[i] != '\\')
      continue;
    qsizetype j = i;
    while (j < linha.size() && linha[j] == '\\')
      ++j;
    if ((j - i) % 2 == 1 && j < linha.size()) {
      const char c = linha[j];
      if (c == '!' || c == '.' || c == 'P' || c == 'T')
        return QStringLiteral("\\") + QLatin1Char(c);
    }
    i = j - 1;
  }
  // Long commands stand at the start of a line, in any case.
  static const QRegularExpression longo(QStringLiteral("^\\s*(system|source|pager|tee)(\\s|;|$)"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = longo.match(QString::fromLatin1(linha.left(64)));
  return m.hasMatch() ? m.captured(1) : QString();
}

namespace {

constexpr int kNomeMaximo = 64;  // the server's limit for a database name

QString carimbo(const QDateTime& agora) {
  return agora.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString nomeDerivado(const QString& alvo, const QString& meio, const QDateTime& agora) {
  const QString fim = QLatin1Char('_') + meio + QLatin1Char('_') + carimbo(agora);
  return alvo.left(kNomeMaximo - fim.size()) + fim;
}

QString identificador(const QString& nome) {
  QString n = nome;
  n.replace(QLatin1Char('`'), QStringLiteral("``"));
  return QLatin1Char('`') + n + QLatin1Char('`');
}

QString nomeDaCopia(const QDateTime& agora) {
  return carimbo(agora) + QStringLiteral("-antes-da-restauracao.zip");
}

QString pastaDeBackup(const QString& pastaPrograma) {
  return backupFolderIn(pastaPrograma);
}

}  // namespace

QString bancoDePreparo(const QString& alvo, const QDateTime& agora) {
  return nomeDerivado(alvo, QStringLiteral("restaurando"), agora);
}

QString bancoAnterior(const QString& alvo, const QDateTime& agora) {
  return nomeDerivado(alvo, QStringLiteral("antes"), agora);
}

namespace {

// The statements that name or change a database, and those that carry rows.
const QRegularExpression& criaBanco() {
  static const QRegularExpression r(
      QStringLiteral("^(\\s*CREATE\\s+DATABASE\\s+(?:/\\*!\\d+\\s+IF\\s+NOT\\s+EXISTS\\s*\\*/\\s*|"
                     "IF\\s+NOT\\s+EXISTS\\s+)?)(`(?:[^`]|``)+`|\\w+)(.*)$"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return r;
}
const QRegularExpression& usa() {
  static const QRegularExpression r(
      QStringLiteral("^(\\s*USE\\s+)(`(?:[^`]|``)+`|\\w+)(\\s*;?\\s*)$"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return r;
}
const QRegularExpression& alteraBanco() {
  static const QRegularExpression r(
      QStringLiteral("^(.*\\bALTER\\s+(?:DATABASE|SCHEMA)\\s+)(`(?:[^`]|``)+`|\\w+)(.*)$"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return r;
}

// Whether a line starts a data statement ("INSERT " or "REPLACE " after blanks, any case).
bool comecaDados(const char* b, qsizetype n) {
  auto branco = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  // Looked for within the first 16 bytes, blanks included.
  n = std::min<qsizetype>(n, 16);
  qsizetype i = 0;
  while (i < n && branco(b[i]))
    ++i;
  auto palavra = [&](const char* p) {
    const qsizetype t = qsizetype(std::strlen(p));
    if (n - i < t + 1)
      return false;
    for (qsizetype k = 0; k < t; ++k)
      if ((b[i + k] | 0x20) != p[k])
        return false;
    return branco(b[i + t]);
  };
  return palavra("insert") || palavra("replace");
}

}  // namespace

struct PreparoDump::Estado {
  QString alvo;
  QByteArray nomePreparo;  // the staging database as an identifier
  bool recusaComandosDoCliente = false;
  EscreveEntrada saida;
  QRegularExpression qualificado;
  bool comecou = false;
  qint64 numero = 0;    // lines read
  QByteArray pendente;  // the start of a line the previous block cut
  // The rows of an INSERT run over many lines (one row a line). Their values are scanned the
  // way the client splits statements (quotes, backslash escapes), never matched as statements:
  // a clerk's text that reads "DROP DATABASE" or "ALTER DATABASE ..." is data, passes unchanged
  // and refuses nothing. Outside the quotes a row holds only values; anything the client would
  // read as a comment, an identifier, a client command or a second statement refuses the dump.
  bool dentro = false;  // inside the VALUES of a data statement
  bool aspas = false;   // inside a quoted value
  bool escapa = false;  // the last byte of the previous line was an escaping backslash

  [[noreturn]] void recusa(const QString& motivo) const {
    throw DumpRecusado(QStringLiteral("A cópia de segurança não pode ser restaurada: a linha %1 "
                                      "do arquivo de dados %2.")
                           .arg(numero)
                           .arg(motivo));
  }

  void comeca() {
    if (comecou)
      return;
    comecou = true;
    // A dump whose statements never name a database loads into the staging one all the same.
    const QByteArray inicio = "CREATE DATABASE " + nomePreparo + ";\nUSE " + nomePreparo + ";\n";
    saida(inicio.constData(), inicio.size());
  }

  // Returns a reason when the rest of the line from `i` is not only values, null otherwise.
  const char* varreValores(const char* b, qsizetype n, qsizetype i) {
    if (escapa && i < n) {
      escapa = false;
      ++i;
    }
    while (i < n) {
      if (aspas) {
        // Inside a quoted value only a backslash or a quote matter.
        while (i < n && b[i] != '\'' && b[i] != '\\')
          ++i;
        if (i == n)
          break;
        if (b[i] == '\\') {
          if (i + 1 == n)
            escapa = true;
          i += 2;
        } else if (i + 1 < n && b[i + 1] == '\'') {
          i += 2;
        } else {
          aspas = false;
          ++i;
        }
        continue;
      }
      switch (b[i]) {
        case '\'':
          aspas = true;
          break;
        case ';':
          // The end of the statement: nothing but the line break may follow.
          for (qsizetype j = i + 1; j < n; ++j)
            if (b[j] != ' ' && b[j] != '\t' && b[j] != '\r' && b[j] != '\n')
              return "traz outro comando depois dos dados";
          dentro = false;
          return nullptr;
        case '-':
          if (i + 1 < n && b[i + 1] == '-')
            return "traz um comentário entre os dados";
          break;
        case '/':
        case '#':
          return "traz um comentário entre os dados";
        case '"':
        case '`':
        case '\\':
          return "traz nos dados algo que não é um valor";
        default:
          break;
      }
      ++i;
    }
    return nullptr;
  }

  // One line, with its line break. Returns the text to send in its place, or nothing when it
  // passes unchanged.
  std::optional<QByteArray> trata(const char* b, qsizetype n) {
    ++numero;
    const QByteArray linha = QByteArray::fromRawData(b, n);
    if (recusaComandosDoCliente) {
      const QString comando = comandoDoCliente(linha);
      if (!comando.isEmpty())
        recusa(QStringLiteral("traz o comando \"%1\", que executaria programas ou "
                              "leria arquivos deste computador")
                   .arg(comando));
    }
    if (dentro) {
      if (const char* motivo = varreValores(b, n, 0))
        recusa(QString::fromUtf8(motivo));
      return std::nullopt;
    }
    if (linha.startsWith("-- "))  // a comment
      return std::nullopt;
    if (comecaDados(b, n)) {
      // Rows: the table they go into is looked at, and the values are scanned to the end of
      // the statement.
      const qsizetype valores = linha.indexOf(" VALUES");
      if (valores >= 0) {
        const QByteArray cabeca = linha.left(valores);
        if (qualificado.match(QString::fromLatin1(cabeca)).hasMatch() || cabeca.contains('\\'))
          recusa(QStringLiteral("escreve diretamente no banco de dados \"%1\"").arg(alvo));
        dentro = true;
        aspas = false;
        escapa = false;
        if (const char* motivo = varreValores(b, n, valores + 7))
          recusa(QString::fromUtf8(motivo));
        return std::nullopt;
      }
      // Without VALUES on its first line it is read as any other statement below.
    }
    const QString texto = QString::fromLatin1(linha);
    static const QRegularExpression semEscape(QStringLiteral("NO_BACKSLASH_ESCAPES"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (semEscape.match(texto).hasMatch())
      recusa(QStringLiteral("muda a forma como os dados são lidos (NO_BACKSLASH_ESCAPES)"));
    static const QRegularExpression apagaBanco(QStringLiteral("\\bDROP\\s+(DATABASE|SCHEMA)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (apagaBanco.match(texto).hasMatch())
      recusa(QStringLiteral("apaga um banco de dados"));
    auto nomeLido = [](QString nome) {
      if (nome.startsWith(QLatin1Char('`')))
        nome = nome.mid(1, nome.size() - 2).replace(QStringLiteral("``"), QStringLiteral("`"));
      return nome;
    };
    auto confereNome = [&](const QRegularExpressionMatch& m) {
      const QString nome = nomeLido(m.captured(2));
      if (nome.compare(alvo, Qt::CaseInsensitive) != 0)
        recusa(QStringLiteral("muda para outro banco de dados (\"%1\")").arg(nome.left(80)));
    };
    const QString preparo = QString::fromUtf8(nomePreparo);
    if (const auto m = criaBanco().match(texto); m.hasMatch()) {
      confereNome(m);
      // The staging database was created first: the dump's own line only gives it its
      // character set, as an ALTER DATABASE; without options it has nothing to say.
      static const QRegularExpression opcoes(QStringLiteral("CHARACTER|CHARSET|COLLATE"),
                                             QRegularExpression::CaseInsensitiveOption);
      if (opcoes.match(m.captured(3)).hasMatch())
        return ("ALTER DATABASE " + preparo + m.captured(3)).toLatin1();
      return "-- " + linha;
    }
    if (const auto m = usa().match(texto); m.hasMatch()) {
      confereNome(m);
      return (m.captured(1) + preparo + m.captured(3)).toLatin1();
    }
    // The client's other ways to change the current database ("\u", "\r", "connect", a
    // "use" with more on its line) would send the next statements into the live database.
    static const QRegularExpression trocaPeloCliente(
        QStringLiteral("(^|[^\\\\])(\\\\\\\\)*\\\\[ur]|^\\s*(connect|use)(\\s|;|$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (trocaPeloCliente.match(texto).hasMatch())
      recusa(QStringLiteral("muda de banco de dados por um comando do cliente"));
    static const QRegularExpression semNome(
        QStringLiteral("^(CHARACTER|CHARSET|COLLATE|DEFAULT|UPGRADE|COMMENT)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = alteraBanco().match(texto);
        m.hasMatch() && !semNome.match(m.captured(2)).hasMatch()) {
      confereNome(m);
      return (m.captured(1) + preparo + m.captured(3)).toLatin1();
    }
    if (qualificado.match(texto).hasMatch())
      recusa(QStringLiteral("escreve diretamente no banco de dados \"%1\"").arg(alvo));
    return std::nullopt;
  }
};

PreparoDump::PreparoDump(const QString& alvo, const QString& preparo, bool recusaComandosDoCliente,
                         EscreveEntrada saida)
    : e_(std::make_unique<Estado>()) {
  e_->alvo = alvo;
  e_->nomePreparo = identificador(preparo).toUtf8();
  e_->recusaComandosDoCliente = recusaComandosDoCliente;
  e_->saida = std::move(saida);
  QString a = alvo;
  a.replace(QLatin1Char('`'), QStringLiteral("``"));
  e_->qualificado =
      QRegularExpression(QStringLiteral("(`%1`|(^|[^\\w`$])%2)\\s*\\.")
                             .arg(QRegularExpression::escape(a), QRegularExpression::escape(alvo)),
                         QRegularExpression::CaseInsensitiveOption);
}

PreparoDump::~PreparoDump() = default;

qint64 PreparoDump::linhas() const {
  return e_->numero;
}

void PreparoDump::alimenta(const char* dados, qint64 tamanho) {
  Estado& e = *e_;
  e.comeca();
  // Lines that pass unchanged and follow one another in the block go out as one piece.
  qsizetype inicio = 0;
  qsizetype corrido = 0;  // start of the unchanged lines not yet sent
  auto envia = [&](qsizetype ate) {
    if (ate > corrido)
      e.saida(dados + corrido, ate - corrido);
  };
  while (inicio < tamanho) {
    const void* quebra = std::memchr(dados + inicio, '\n', size_t(tamanho - inicio));
    if (!quebra) {
      envia(inicio);
      e.pendente.append(dados + inicio, tamanho - inicio);
      return;
    }
    const qsizetype fim = static_cast<const char*>(quebra) - dados + 1;
    if (!e.pendente.isEmpty()) {
      // The line began in the previous block: it is sent on its own.
      e.pendente.append(dados + inicio, fim - inicio);
      const std::optional<QByteArray> troca = e.trata(e.pendente.constData(), e.pendente.size());
      const QByteArray& linha = troca ? *troca : e.pendente;
      e.saida(linha.constData(), linha.size());
      e.pendente.clear();
      corrido = fim;
    } else if (const std::optional<QByteArray> troca = e.trata(dados + inicio, fim - inicio)) {
      envia(inicio);
      e.saida(troca->constData(), troca->size());
      corrido = fim;
    }
    inicio = fim;
  }
  envia(tamanho);
}

void PreparoDump::termina() {
  Estado& e = *e_;
  e.comeca();
  if (e.pendente.isEmpty())
    return;
  const std::optional<QByteArray> troca = e.trata(e.pendente.constData(), e.pendente.size());
  const QByteArray& linha = troca ? *troca : e.pendente;
  e.saida(linha.constData(), linha.size());
  e.pendente.clear();
}

void preparaDumpParaCarga(const QString& origem, const QString& destino, const QString& alvo,
                          const QString& preparo, bool recusaComandosDoCliente) {
  QFile entrada(origem);
  if (!entrada.open(QIODevice::ReadOnly))
    throw ErroBackup(
        QStringLiteral("Não foi possível ler \"%1\": %2").arg(origem, entrada.errorString()));
  QFile saida(destino);
  if (!saida.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw ErroBackup(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  PreparoDump preparoDump(alvo, preparo, recusaComandosDoCliente, [&](const char* dados, qint64 n) {
    if (saida.write(dados, n) != n)
      throw ErroBackup(
          QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
  });
  constexpr qint64 kBloco = 1 << 20;
  QByteArray bloco(kBloco, Qt::Uninitialized);
  for (;;) {
    const qint64 n = entrada.read(bloco.data(), kBloco);
    if (n < 0)
      throw ErroBackup(
          QStringLiteral("Não foi possível ler \"%1\": %2").arg(origem, entrada.errorString()));
    if (n == 0)
      break;
    preparoDump.alimenta(bloco.constData(), n);
  }
  preparoDump.termina();
  if (!saida.flush())
    throw ErroBackup(
        QStringLiteral("Não foi possível gravar \"%1\": %2").arg(destino, saida.errorString()));
}

qint64 proximaChaveAta(qint64 maiorNaTabela, const QString& pastaGravacoes) {
  qint64 maior = std::max<qint64>(0, maiorNaTabela);
  if (!pastaGravacoes.isEmpty()) {
    static const QRegularExpression numero(QStringLiteral("^(\\d{1,18})\\.[^.]+$"));
    for (const QString& nome : QDir(pastaGravacoes).entryList(QDir::Files | QDir::Hidden)) {
      const QRegularExpressionMatch m = numero.match(nome);
      if (m.hasMatch())
        maior = std::max(maior, m.captured(1).toLongLong());
    }
  }
  return maior + 1;
}

namespace {

// A server error in Portuguese, with the server named when the connection itself failed.
QString textoDoServidor(const DatabaseError& e, const QString& servidor) {
  switch (e.code()) {
    case 1045:
      return QStringLiteral("o servidor de banco de dados \"%1\" recusou o usuário ou a senha")
          .arg(servidor);
    case 2002:
    case 2003:
    case 2005:
      return QStringLiteral("não foi possível conectar ao servidor de banco de dados \"%1\"")
          .arg(servidor);
    case 2006:
    case 2013:
      return QStringLiteral("a conexão com o servidor de banco de dados \"%1\" foi perdida")
          .arg(servidor);
    default:
      return e.message();
  }
}

// The client program's error output in the operator's words: the server's own text (in
// Portuguese, see kMensagensDoServidor) and the line of the dump it stopped at.
QString textoDoCliente(const ResultadoProcesso& r, const QString& programa,
                       const QString& servidor) {
  if (!r.iniciado)
    return QStringLiteral("o programa \"%1\" não pôde ser iniciado").arg(programa);
  if (!r.terminouNormalmente)
    return QStringLiteral("o programa \"%1\" foi interrompido").arg(programa);
  static const QRegularExpression erro(
      QStringLiteral("^ERROR(?: (\\d+) \\([^)]*\\))? at line (\\d+)(?:: (.*))?$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = erro.match(r.erros);
  if (m.hasMatch()) {
    const QString motivo = m.captured(3).trimmed();
    // The staging copy has two lines of its own in front.
    const qint64 linha = std::max<qint64>(1, m.captured(2).toLongLong() - 2);
    if (motivo.isEmpty() || motivo.contains(QStringLiteral("sandbox"), Qt::CaseInsensitive))
      return QStringLiteral(
                 "o programa \"%1\" recusou a linha %2 do arquivo de dados: ela traz "
                 "um comando que executaria programas ou leria arquivos deste "
                 "computador.")
          .arg(programa)
          .arg(linha);
    return QStringLiteral("o programa \"%1\" parou na linha %2 do arquivo de dados: %3")
        .arg(programa)
        .arg(linha)
        .arg(motivo);
  }
  static const QRegularExpression codigo(QStringLiteral("^ERROR (\\d+)"),
                                         QRegularExpression::MultilineOption);
  if (const QRegularExpressionMatch c = codigo.match(r.erros); c.hasMatch()) {
    const DatabaseError e(r.erros, c.captured(1).toInt());
    const QString texto = textoDoServidor(e, servidor);
    if (texto != r.erros)
      return QStringLiteral("o programa \"%1\" falhou: %2").arg(programa, texto);
  }
  if (!r.erros.isEmpty())
    return QStringLiteral("o programa \"%1\" terminou com erro: %2").arg(programa, r.erros);
  return QStringLiteral("o programa \"%1\" terminou com o código %2")
      .arg(programa)
      .arg(r.codigoSaida);
}

const QString kMensagensDoServidor = QStringLiteral("--init-command=SET lc_messages='pt_BR'");

// A connection of its own, without a database, on the thread that made it.
class ConexaoServidor {
 public:
  ConexaoServidor(const ConexaoBanco& c, const QString& opcoes) : servidor_(c.host) {
    static std::atomic<int> contador{0};
    nome_ = QStringLiteral("tavex_restauracao_%1").arg(++contador);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), nome_);
    db.setHostName(c.host);
    db.setPort(c.porta);
    db.setUserName(c.usuario);
    db.setPassword(c.senha);
    db.setConnectOptions(opcoes);
    if (!db.open()) {
      const DatabaseError erro(db.lastError());
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(nome_);
      throw ErroBackup(textoDoServidor(erro, servidor_));
    }
    QSqlQuery q(db);
    q.exec(QStringLiteral("set lc_messages = 'pt_BR'"));
  }
  ~ConexaoServidor() {
    { QSqlDatabase::database(nome_, false).close(); }
    QSqlDatabase::removeDatabase(nome_);
  }
  ConexaoServidor(const ConexaoServidor&) = delete;
  ConexaoServidor& operator=(const ConexaoServidor&) = delete;

  QSqlDatabase db() const { return QSqlDatabase::database(nome_, false); }

  QSqlQuery exec(const QString& sql, const QVariantList& valores = {}) const {
    QSqlQuery q(db());
    bool ok = q.prepare(sql);
    if (ok) {
      for (const QVariant& v : valores)
        q.addBindValue(v);
      ok = q.exec();
    }
    if (!ok)
      throw ErroBackup(textoDoServidor(DatabaseError(q.lastError()), servidor_));
    return q;
  }
  // Statements the server will not prepare (USE, SHOW CREATE, CREATE TRIGGER...).
  QSqlQuery direto(const QString& sql) const {
    QSqlQuery q(db());
    if (!q.exec(sql))
      throw ErroBackup(textoDoServidor(DatabaseError(q.lastError()), servidor_));
    return q;
  }

  bool existe(const QString& banco, const QString& tabela = {}) const {
    QSqlQuery q = tabela.isEmpty()
                      ? exec(QStringLiteral("select count(*) from information_schema.schemata "
                                            "where schema_name = ?"),
                             {banco})
                      : exec(QStringLiteral("select count(*) from information_schema.tables "
                                            "where table_schema = ? and table_name = ?"),
                             {banco, tabela});
    return q.next() && q.value(0).toInt() > 0;
  }

  void apaga(const QString& banco) const {
    direto(QStringLiteral("drop database if exists ") + identificador(banco));
  }

  // Tables (not views) of a database: what RENAME TABLE moves.
  QStringList tabelas(const QString& banco) const {
    QSqlQuery q = exec(QStringLiteral("select table_name from information_schema.tables where "
                                      "table_schema = ? and table_type <> 'VIEW' order by 1"),
                       {banco});
    QStringList nomes;
    while (q.next())
      nomes << q.value(0).toString();
    return nomes;
  }
  QStringList visoes(const QString& banco) const {
    QSqlQuery q = exec(QStringLiteral("select table_name from information_schema.tables where "
                                      "table_schema = ? and table_type = 'VIEW' order by 1"),
                       {banco});
    QStringList nomes;
    while (q.next())
      nomes << q.value(0).toString();
    return nomes;
  }

  // Who holds the restore of `banco`: one restore at a time, across every station.
  // `espera` seconds: the lock of a process that just died is freed when the server notices.
  bool travaRestauracao(const QString& banco, int espera = 0) const {
    QSqlQuery q = exec(QStringLiteral("select get_lock(?, ?)"), {nomeTrava(banco), espera});
    return q.next() && q.value(0).toInt() == 1;
  }
  void liberaRestauracao(const QString& banco) const {
    QSqlQuery q(db());
    q.prepare(QStringLiteral("select release_lock(?)"));
    q.addBindValue(nomeTrava(banco));
    q.exec();
  }
  const QString& servidor() const { return servidor_; }

 private:
  static QString nomeTrava(const QString& banco) {
    return QStringLiteral("tavex_restauracao_") + banco.left(40);
  }
  QString nome_;
  QString servidor_;
};

// A view, trigger or routine as the server gives it back, to create it again elsewhere.
struct Objeto {
  enum class Tipo { Visao, Gatilho, Procedimento, Funcao } tipo;
  QString nome;
  QString criacao;
  QString modoSql;
};

// SHOW CREATE of every view, trigger and routine of `banco`, read with `banco` as the current
// database so that names in the same database come back unqualified.
std::vector<Objeto> objetosDe(const ConexaoServidor& s, const QString& banco,
                              bool soGatilhos = false) {
  std::vector<Objeto> objetos;
  s.direto(QStringLiteral("use ") + identificador(banco));
  for (const QString& v : soGatilhos ? QStringList() : s.visoes(banco)) {
    QSqlQuery q = s.direto(QStringLiteral("show create view ") + identificador(v));
    if (q.next()) {
      QString texto = q.value(1).toString();
      texto.replace(QRegularExpression(QStringLiteral("^CREATE\\s+")),
                    QStringLiteral("CREATE OR REPLACE "));
      objetos.push_back({Objeto::Tipo::Visao, v, texto, {}});
    }
  }
  QSqlQuery t = s.exec(QStringLiteral("select trigger_name from information_schema.triggers "
                                      "where trigger_schema = ? order by action_order"),
                       {banco});
  QStringList gatilhos;
  while (t.next())
    gatilhos << t.value(0).toString();
  for (const QString& g : gatilhos) {
    QSqlQuery q = s.direto(QStringLiteral("show create trigger ") + identificador(g));
    if (q.next())
      objetos.push_back({Objeto::Tipo::Gatilho, g, q.value(2).toString(), q.value(1).toString()});
  }
  if (soGatilhos)
    return objetos;
  QSqlQuery r = s.exec(QStringLiteral("select routine_name, routine_type from "
                                      "information_schema.routines where routine_schema = ?"),
                       {banco});
  std::vector<std::pair<QString, QString>> rotinas;
  while (r.next())
    rotinas.emplace_back(r.value(0).toString(), r.value(1).toString());
  for (const auto& [nome, tipo] : rotinas) {
    const bool funcao = tipo.compare(QStringLiteral("FUNCTION"), Qt::CaseInsensitive) == 0;
    QSqlQuery q = s.direto(QStringLiteral("show create ") +
                           (funcao ? QStringLiteral("function ") : QStringLiteral("procedure ")) +
                           identificador(nome));
    if (q.next())
      objetos.push_back({funcao ? Objeto::Tipo::Funcao : Objeto::Tipo::Procedimento, nome,
                         q.value(2).toString(), q.value(1).toString()});
  }
  return objetos;
}

// Creates the objects in `banco` (the current database of the statements). Views may stand on
// one another: they are retried until none is left or none more can be made.
void criaObjetos(const ConexaoServidor& s, const QString& banco,
                 const std::vector<Objeto>& objetos) {
  s.direto(QStringLiteral("use ") + identificador(banco));
  std::vector<const Objeto*> pendentes;
  for (const Objeto& o : objetos)
    pendentes.push_back(&o);
  while (!pendentes.empty()) {
    std::vector<const Objeto*> falharam;
    QString ultimoErro;
    for (const Objeto* o : pendentes) {
      try {
        if (!o->modoSql.isNull())
          s.exec(QStringLiteral("set session sql_mode = ?"), {o->modoSql});
        if (o->tipo == Objeto::Tipo::Gatilho)
          s.direto(QStringLiteral("drop trigger if exists ") + identificador(o->nome));
        else if (o->tipo == Objeto::Tipo::Procedimento)
          s.direto(QStringLiteral("drop procedure if exists ") + identificador(o->nome));
        else if (o->tipo == Objeto::Tipo::Funcao)
          s.direto(QStringLiteral("drop function if exists ") + identificador(o->nome));
        s.direto(o->criacao);
      } catch (const ErroBackup& e) {
        falharam.push_back(o);
        ultimoErro = QStringLiteral("\"%1\": %2").arg(o->nome, errorMessage(e));
      }
    }
    if (falharam.size() == pendentes.size())
      throw ErroBackup(
          QStringLiteral("não foi possível recriar no banco \"%1\" %2").arg(banco, ultimoErro));
    pendentes = std::move(falharam);
  }
  s.direto(QStringLiteral("set session sql_mode = default"));
}

// After a switch: the live views point at the live tables by name, which now are the restored
// ones; the restored database's own views replace them and those it lacks go. Its routines
// replace the live ones; its triggers go onto the restored tables.
void poeObjetos(const ConexaoServidor& s, const QString& alvo, const std::vector<Objeto>& novos) {
  for (const QString& v : s.visoes(alvo)) {
    bool fica = false;
    for (const Objeto& o : novos)
      fica = fica || (o.tipo == Objeto::Tipo::Visao && o.nome == v);
    if (!fica)
      s.direto(
          QStringLiteral("drop view if exists %1.%2").arg(identificador(alvo), identificador(v)));
  }
  QSqlQuery r = s.exec(QStringLiteral("select routine_name, routine_type from "
                                      "information_schema.routines where routine_schema = ?"),
                       {alvo});
  QStringList rotinas;
  while (r.next())
    rotinas << QStringLiteral("drop %1 if exists %2.%3")
                   .arg(r.value(1).toString(), identificador(alvo),
                        identificador(r.value(0).toString()));
  for (const QString& sql : rotinas)
    s.direto(sql);
  criaObjetos(s, alvo, novos);
}

std::map<QString, qint64> contagens(const ConexaoServidor& s, const QString& banco) {
  std::map<QString, qint64> linhas;
  for (const QString& t : s.tabelas(banco)) {
    QSqlQuery q = s.direto(
        QStringLiteral("select count(*) from %1.%2").arg(identificador(banco), identificador(t)));
    linhas[t] = q.next() ? q.value(0).toLongLong() : 0;
  }
  return linhas;
}

QString charsetDe(const ConexaoServidor& s, const QString& banco) {
  QSqlQuery q = s.exec(QStringLiteral("select default_character_set_name, "
                                      "default_collation_name from information_schema.schemata "
                                      "where schema_name = ?"),
                       {banco});
  if (!q.next())
    return {};
  return QStringLiteral(" character set %1 collate %2")
      .arg(q.value(0).toString(), q.value(1).toString());
}

}  // namespace

struct Restauracao::Plano {
  std::unique_ptr<QTemporaryDir> privada;  // option files, the safety copy's dump
  QString arquivoZip;
  DumpNoArquivo dump;  // the member found, with its first bytes
  QString cliente;
  bool sandbox = false;
  QString anterior;  // the database the shared connection was on
  QString alvo;      // the live database the dump replaces
  QString preparo;   // staging database
  QString antes;     // dated database that receives the live tables at the switch
  bool alvoExiste = false;
  std::unique_ptr<ConexaoServidor> servidor;
  bool travado = false;
  std::map<QString, qint64> linhasCarregadas;
  std::vector<Objeto> objetosNovos;    // of the staged database
  std::vector<Objeto> gatilhosAtuais;  // of the live database, put back if the switch fails
  bool trocou = false;
  bool semCopia = false;  // the operator chose to go on without a safety copy
  std::optional<RecordingLock> trava;
};

Restauracao::Restauracao(QSqlDatabase& con, QString pastaPrograma, QString senha)
    : con_(con),
      conexao_(ConexaoBanco::de(con)),
      opcoesConexao_(con.connectOptions()),
      pastaPrograma_(std::move(pastaPrograma)),
      senha_(std::move(senha)) {}

void Restauracao::ponto(const QString& nome) {
  if (pontoDeControle)
    pontoDeControle(nome);
}

void Restauracao::marca(const char* etapa) {
  if (!resultado_)
    return;
  const qint64 agora = relogio_.nsecsElapsed();
  resultado_->etapas.emplace_back(QString::fromLatin1(etapa), (agora - ultimaMarca_) / 1e9);
  ultimaMarca_ = agora;
}

void Restauracao::informa(const QString& etapa, qint64 feito, qint64 total) {
  if (progresso)
    progresso(etapa, feito, total);
}

void Restauracao::reabre(const QString& banco) {
  // The shared connection belongs to the main thread: a restore on a worker hands it over.
  auto abre = [&] {
    if (!trocou_ && con_.isOpen() && con_.databaseName() == banco)
      return;  // nothing changed under it
    con_.close();
    con_.setDatabaseName(banco);
    con_.open();
  };
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread())
    abre();
  else
    QMetaObject::invokeMethod(app, abre, Qt::BlockingQueuedConnection);
}

// Step 1: nothing on the server changes here.
bool Restauracao::planeja(Plano& p, const QString& arquivoZip, const QDateTime& agora,
                          ResultadoRestauracao& r) {
  ponto(QStringLiteral("plano"));
  // A folder only this user can read (0700), on the local disk, for the option files with the
  // password and the dump of the safety copy; the dump restored never reaches a disk. A process
  // killed from here on leaves this folder, which limpaRestosDeRestauracao removes at the next
  // start.
  p.privada = std::make_unique<QTemporaryDir>(
      QDir::temp().filePath(QStringLiteral("tavex-restauracao-XXXXXX")));
  if (!p.privada->isValid())
    throw ErroBackup(QStringLiteral("Não foi possível criar uma pasta temporária em \"%1\": %2")
                         .arg(QDir::tempPath(), p.privada->errorString()));
  QFile::setPermissions(p.privada->path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  informa(
      QStringLiteral("Lendo a cópia de segurança \"%1\"...").arg(QFileInfo(arquivoZip).fileName()),
      0, 0);
  {
    // Said here in the operator's words; the archive library would answer in English.
    QFile zip(arquivoZip);
    if (!zip.open(QIODevice::ReadOnly))
      throw ErroBackup(QStringLiteral("Não foi possível abrir a cópia de segurança \"%1\": %2")
                           .arg(arquivoZip, zip.exists() ? textoDoSistema(errno)
                                                         : QStringLiteral("o arquivo não existe")));
    if (!zip.read(2).startsWith("PK"))
      throw ErroBackup(QStringLiteral("O arquivo \"%1\" não é uma cópia de segurança: não é um "
                                      "arquivo zip.")
                           .arg(arquivoZip));
  }
  // Only the start of the dump is read here (which checks the password): the whole of it is
  // read once, by the load, straight into the client program.
  p.arquivoZip = arquivoZip;
  p.dump = localizaUltimoDump(arquivoZip, senha_);
  if (p.dump.nome.isEmpty())
    return false;
  marca("localiza");

  p.cliente = localizaCliente(pastaPrograma_);
  if (p.cliente.isEmpty()) {
    r.fim = ResultadoRestauracao::Fim::Aviso;
    r.mensagem = kClienteAusente;
    return false;
  }
  p.anterior = conexao_.banco;
  p.alvo = bancoDoDump(primeirasLinhasDump(p.dump.inicio), p.anterior.toLower());
  if (bancoDoSistema(p.alvo)) {
    r.fim = ResultadoRestauracao::Fim::Aviso;
    r.mensagem = QStringLiteral(
                     "Esta cópia de segurança não pode ser restaurada: ela recriaria o "
                     "banco de dados \"%1\", que é do próprio servidor.")
                     .arg(p.alvo);
    return false;
  }
  p.preparo = bancoDePreparo(p.alvo, agora);
  p.antes = bancoAnterior(p.alvo, agora);
  // A client with --sandbox refuses its own commands while it loads; without it, a dump that
  // has one is refused on the way, before the line reaches the client.
  p.sandbox = clienteTemSandbox(p.cliente);
  marca("cliente");

  p.servidor = std::make_unique<ConexaoServidor>(conexao_, opcoesConexao_);
  if (!p.servidor->travaRestauracao(p.alvo)) {
    r.fim = ResultadoRestauracao::Fim::Aviso;
    r.mensagem = QStringLiteral(
                     "Outra restauração do banco de dados \"%1\" está em andamento no "
                     "servidor \"%2\". Aguarde o seu término.")
                     .arg(p.alvo, p.servidor->servidor());
    return false;
  }
  p.travado = true;
  p.alvoExiste = p.servidor->existe(p.alvo);
  marca("conexao");
  return true;
}

// Step 3: the live database as it is now, into an archive in backup/. Nothing on the server
// changes here; the staging database is loaded and checked by now.
bool Restauracao::copiaDeSeguranca(Plano& p, const QDateTime& agora, ResultadoRestauracao& r) {
  ponto(QStringLiteral("copia"));
  if (!p.alvoExiste)
    return true;
  QElapsedTimer relogio;
  relogio.start();
  QString falha;
  const QString pasta = pastaDeBackup(pastaPrograma_);
  QString destino = QDir(pasta).filePath(nomeDaCopia(agora));
  for (int n = 2; QFileInfo::exists(destino); ++n)
    destino = QDir(pasta).filePath(carimbo(agora) +
                                   QStringLiteral("-antes-da-restauracao-%1.zip").arg(n));
  const QString parcial = QDir(pasta).filePath(QLatin1Char('.') + QFileInfo(destino).fileName() +
                                               QStringLiteral(".parcial"));
  try {
    const QString programaDump = localizaDump(pastaPrograma_);
    if (programaDump.isEmpty())
      throw ErroBackup(textos_backup::kDumpAusente);
    if (!QDir().mkpath(pasta))
      throw ErroBackup(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(pasta));
    // An installed system's folder is the group's (setgid, made by the package): left as it is.
    if (!instalacao(pastaPrograma_).instalada())
      ::chmod(QFile::encodeName(pasta).constData(), 0700);
    ConexaoBanco conexao = conexao_;
    conexao.banco = p.alvo;
    const QString nome = nomeDump(agora);
    const QString dump = p.privada->filePath(nome);
    geraDump(conexao, programaDump, dump, [&](qint64 n) {
      informa(QStringLiteral("Copiando o banco de dados atual para \"%1\"...")
                  .arg(QFileInfo(destino).fileName()),
              n, 0);
    });
    ponto(QStringLiteral("copia-gravada"));
    // Written under a hidden name, synced, read back from the disk and only then renamed into
    // place: a copy under its final name is a verified copy. A process killed before the
    // rename leaves the hidden file, which the next start removes.
    QFile::remove(parcial);
    std::vector<MembroGravado> membros;
    {
      EscritorZip zip(parcial, senha_);
      zip.adiciona(dump, nome, true);
      zip.grava();
      membros = zip.membros();
    }
    QFile::remove(dump);
    ::chmod(QFile::encodeName(parcial).constData(), 0600);
    sincronizaArquivo(parcial);
    descartaCache(parcial);
    verificaArquivo(parcial, senha_, membros);
    // The copy takes its final name: from here on it is the one the messages name, and the
    // one the next start trusts before it drops a dated database.
    substituiAtomico(parcial, destino, 0600);
    r.copiaAnterior = destino;
  } catch (const std::exception& e) {
    QFile::remove(parcial);
    falha = errorMessage(e);
  }
  r.segundosCopiaAnterior = relogio.nsecsElapsed() / 1e9;
  marca("copia");
  if (falha.isEmpty())
    return true;
  const QString pergunta =
      QStringLiteral(
          "Não foi possível copiar antes o banco de dados \"%1\", que a restauração "
          "substituiria: %2\n\nSe ele está danificado, a restauração pode ser feita "
          "mesmo assim, mas sem cópia de segurança: as tabelas atuais serão "
          "guardadas no banco \"%3\" do servidor, e não em um arquivo.\n\n"
          "Deseja restaurar mesmo assim?")
          .arg(p.alvo, falha, p.antes);
  if (confirma && confirma(pergunta)) {
    p.semCopia = true;
    return true;
  }
  r.fim = ResultadoRestauracao::Fim::Aviso;
  r.mensagem = QStringLiteral(
                   "A restauração não foi feita: não foi possível copiar antes o "
                   "banco de dados \"%1\", que ela substituiria. Nenhuma cópia de "
                   "segurança foi gravada e nada foi alterado.\n\n%2")
                   .arg(p.alvo, falha);
  return false;
}

// Step 2: the dump into the staging database, then checked. The live database is untouched;
// a process killed here leaves a partial staging database, which the next start drops.
QString Restauracao::carrega(Plano& p, ResultadoRestauracao& r) {
  ponto(QStringLiteral("carga"));
  p.servidor->apaga(p.preparo);
  QElapsedTimer relogio;
  relogio.start();
  ResultadoProcesso carga;
  {
    ConexaoBanco conexao = conexao_;
    ArquivoOpcoes opcoes(conexao, p.privada->path());
    QStringList argumentos{opcoes.argumento()};
    if (p.sandbox)
      argumentos << QStringLiteral("--sandbox");
    argumentos << kMensagensDoServidor;
    argumentos += argumentosConexao(conexao);
    Comando comando{p.cliente, argumentos, {}, {}};
    // Read from the archive, pointed at the staging database and fed to the client as it goes:
    // the client and the server load while the rest is read. A refused line, or a member that
    // fails its check at the end, throws here, and the client is killed before it ends: what
    // it loaded stays in the staging database, which the roll-back drops.
    comando.produtor = [&](const EscreveEntrada& escreve) {
      PreparoDump preparo(p.alvo, p.preparo, !p.sandbox, escreve);
      qint64 lidos = 0;
      const QString texto = QStringLiteral("Carregando a cópia de segurança...");
      informa(texto, 0, p.dump.tamanho);
      leUltimoDump(p.arquivoZip, senha_, [&](const char* dados, qint64 n) {
        preparo.alimenta(dados, n);
        lidos += n;
        informa(texto, lidos, p.dump.tamanho);
      });
      preparo.termina();
    };
    carga = CriaProcessoSimples(comando);
  }
  if (carga.falhaDoProdutor)
    std::rethrow_exception(carga.falhaDoProdutor);
  r.segundosCarga = relogio.nsecsElapsed() / 1e9;
  marca("carga");
  if (!carga.sucesso())
    return textoDoCliente(carga, QFileInfo(p.cliente).fileName(), conexao_.host);
  if (!p.servidor->existe(p.preparo, QStringLiteral("ata")))
    return QStringLiteral("a cópia de segurança não tem a tabela das atas.");
  informa(QStringLiteral("Conferindo o banco de dados carregado..."), 0, 0);
  // Every table read to its end: a table the server cannot read stops the restore here.
  p.linhasCarregadas = contagens(*p.servidor, p.preparo);
  marca("contagens");
  p.objetosNovos = objetosDe(*p.servidor, p.preparo);
  marca("objetos-lidos");
  // The next record key starts above every recording in the folder.
  QSqlQuery q = p.servidor->direto(
      QStringLiteral("select coalesce(max(ATA_ID), 0) from %1.ata").arg(identificador(p.preparo)));
  const qint64 proxima = proximaChaveAta(q.next() ? q.value(0).toLongLong() : 0, pastaGravacoes);
  // The table's own counter, as the dump left it: altered only when it is below (an ALTER
  // TABLE is a statement the server takes its time over, for nothing when it would not move).
  QSqlQuery contador =
      p.servidor->exec(QStringLiteral("select auto_increment from information_schema.tables where "
                                      "table_schema = ? and table_name = 'ata'"),
                       {p.preparo});
  if (!contador.next() || contador.value(0).isNull() || contador.value(0).toLongLong() < proxima)
    p.servidor->direto(QStringLiteral("alter table %1.ata auto_increment = %2")
                           .arg(identificador(p.preparo))
                           .arg(proxima));
  marca("auto-increment");
  return {};
}

// Step 4: the switch. Returns the reason when it could not be made (nothing moved then).
QString Restauracao::troca(Plano& p) {
  ponto(QStringLiteral("troca"));
  const ConexaoServidor& s = *p.servidor;
  // A rename across databases refuses tables that carry triggers ("Trigger in wrong schema"):
  // they are dropped on both sides here and created again on the live tables after the switch.
  // Those of the live database are kept in memory to be put back if the switch fails. A
  // process killed between here and the switch leaves the live tables without their triggers
  // (their definitions stay in the safety copy); the application's own schema has none.
  if (p.alvoExiste) {
    p.gatilhosAtuais = objetosDe(s, p.alvo, true);
  }
  for (const Objeto& o : p.objetosNovos)
    if (o.tipo == Objeto::Tipo::Gatilho)
      s.direto(QStringLiteral("drop trigger if exists %1.%2")
                   .arg(identificador(p.preparo), identificador(o.nome)));
  for (const Objeto& o : p.gatilhosAtuais)
    s.direto(QStringLiteral("drop trigger if exists %1.%2")
                 .arg(identificador(p.alvo), identificador(o.nome)));

  const QStringList novas = s.tabelas(p.preparo);
  const QStringList velhas = p.alvoExiste ? s.tabelas(p.alvo) : QStringList();
  if (!p.alvoExiste) {
    // Nothing was there: the database is created empty under its name, then filled by the
    // rename below.
    s.direto(
        QStringLiteral("create database %1%2").arg(identificador(p.alvo), charsetDe(s, p.preparo)));
  } else {
    // A live view with the name of a staged table would block the rename: it goes now (the
    // staged database's own views are created after the switch).
    for (const QString& v : s.visoes(p.alvo))
      if (novas.contains(v, Qt::CaseInsensitive))
        s.direto(QStringLiteral("drop view if exists %1.%2")
                     .arg(identificador(p.alvo), identificador(v)));
  }
  s.apaga(p.antes);
  s.direto(
      QStringLiteral("create database %1%2").arg(identificador(p.antes), charsetDe(s, p.alvo)));
  QStringList pares;
  for (const QString& t : velhas)
    pares << QStringLiteral("%1.%3 to %2.%3")
                 .arg(identificador(p.alvo), identificador(p.antes), identificador(t));
  for (const QString& t : novas)
    pares << QStringLiteral("%1.%3 to %2.%3")
                 .arg(identificador(p.preparo), identificador(p.alvo), identificador(t));
  // Other stations holding a table make the rename wait; it gives up after a while rather than
  // hang the restore.
  s.direto(QStringLiteral("set session lock_wait_timeout = 60"));
  marca("antes-da-troca");
  // IRREVERSIBLE: one RENAME TABLE, atomic on the server (crash-safe from MariaDB 10.6 on):
  // either every live table is in the dated database and every staged one in the live database,
  // or nothing moved. A process killed right before it leaves the live database whole; right
  // after it, the live database holds the restored tables and the old ones wait in the dated
  // database (kept by the next start unless the safety copy holds them).
  try {
    s.direto(QStringLiteral("rename table ") + pares.join(QStringLiteral(", ")));
  } catch (const ErroBackup& e) {
    return QStringLiteral(
               "não foi possível colocar o banco de dados carregado no lugar do "
               "atual: %1")
        .arg(errorMessage(e));
  }
  p.trocou = true;
  marca("troca");
  ponto(QStringLiteral("trocado"));
  return {};
}

// After the switch: views, triggers and routines of the restored database, the check, and the
// dated database dropped when the safety copy holds it. A failure here is reported, but the
// restored tables stay: they are complete.
QString Restauracao::conclui(Plano& p, ResultadoRestauracao& r) {
  const ConexaoServidor& s = *p.servidor;
  QString falha;
  try {
    poeObjetos(s, p.alvo, p.objetosNovos);
    if (!s.existe(p.alvo, QStringLiteral("ata")))
      throw ErroBackup(
          QStringLiteral("o banco de dados \"%1\" ficou sem a tabela das atas.").arg(p.alvo));
  } catch (const std::exception& e) {
    falha = errorMessage(e);
  }
  marca("objetos");
  // The staging database holds only the views and routines read above now.
  try {
    s.apaga(p.preparo);
    marca("apaga-preparo");
    // IRREVERSIBLE: the dated database is dropped when the safety copy (verified on the disk,
    // under its final name in backup/) holds its tables, or when it got none; kept, and named
    // in the message, when the operator went on without a copy: then it is the only one. A
    // process that dies before this line leaves it, and the next start drops it on finding the
    // safety copy of the same time.
    if (!p.semCopia)
      s.apaga(p.antes);
    marca("apaga-anterior");
  } catch (const std::exception&) {
    // Left for the clean-up at the next start.
  }
  Q_UNUSED(r);
  return falha;
}

// Roll back, before the switch: the staging database and the empty dated one go; the live
// database was never touched. Triggers dropped for a switch that failed are put back.
void Restauracao::desfaz(Plano& p) {
  if (!p.servidor)
    return;
  try {
    if (!p.gatilhosAtuais.empty())
      criaObjetos(*p.servidor, p.alvo, p.gatilhosAtuais);
  } catch (const std::exception&) {
  }
  try {
    p.servidor->apaga(p.preparo);
    if (p.servidor->existe(p.antes) && p.servidor->tabelas(p.antes).isEmpty())
      p.servidor->apaga(p.antes);
    if (!p.alvoExiste && p.servidor->existe(p.alvo) && p.servidor->tabelas(p.alvo).isEmpty())
      p.servidor->apaga(p.alvo);
  } catch (const std::exception&) {
    // Left for the clean-up at the next start.
  }
}

ResultadoRestauracao Restauracao::executa(const QString& arquivoZip, const QDateTime& agora) {
  ResultadoRestauracao r;
  resultado_ = &r;
  relogio_.start();
  ultimaMarca_ = 0;
  Plano p;
  // The updater waits while this lock is held.
  p.trava.emplace(LockedWork::Restore);
  struct Libera {
    Plano& p;
    ~Libera() {
      if (p.servidor && p.travado)
        p.servidor->liberaRestauracao(p.alvo);
    }
  } libera{p};

  auto comCopia = [&](QString texto) {
    if (!r.copiaAnterior.isEmpty())
      texto += QStringLiteral(
                   "\n\nA cópia do banco de dados como estava antes da restauração "
                   "está no arquivo \"%1\".")
                   .arg(r.copiaAnterior);
    else if (p.semCopia)
      texto += QStringLiteral(
          "\n\nNão foi feita cópia de segurança do banco de dados anterior "
          "em arquivo.");
    else if (!p.alvoExiste && !p.alvo.isEmpty())
      texto += QStringLiteral(
                   "\n\nO banco de dados \"%1\" não existia antes: nenhuma cópia "
                   "dele foi necessária.")
                   .arg(p.alvo);
    return texto;
  };

  if (!planeja(p, arquivoZip, agora, r)) {
    r.banco = p.anterior.isEmpty() ? conexao_.banco : p.anterior;
    return r;
  }
  QString falha;
  try {
    falha = carrega(p, r);
  } catch (const DumpRecusado& e) {
    desfaz(p);
    r.fim = ResultadoRestauracao::Fim::Aviso;
    r.mensagem = errorMessage(e) + QStringLiteral(" Nada foi alterado.");
    r.banco = p.anterior;
    return r;
  } catch (const std::exception& e) {
    falha = errorMessage(e);
  }
  if (falha.isEmpty()) {
    // The copy is taken once the dump proved whole and loadable, right before the switch.
    if (!copiaDeSeguranca(p, agora, r)) {
      desfaz(p);
      r.banco = p.anterior;
      return r;
    }
    try {
      falha = troca(p);
    } catch (const std::exception& e) {
      falha = errorMessage(e);
    }
  }
  trocou_ = p.trocou;
  if (!falha.isEmpty() && !p.trocou) {
    desfaz(p);
    r.fim = ResultadoRestauracao::Fim::Aviso;
    r.mensagem = comCopia(QStringLiteral("A restauração falhou: %1\n\nO banco de dados \"%2\" "
                                         "continua como estava antes da restauração.")
                              .arg(falha, p.alvo));
    r.banco = p.anterior;
    reabre(p.anterior);
    return r;
  }

  const QString aviso = conclui(p, r);
  reabre(p.alvo);
  marca("reabre");
  r.banco = p.alvo;
  if (p.semCopia) {
    r.bancoGuardado = p.antes;
  }
  ponto(QStringLiteral("fim"));
  r.fim = ResultadoRestauracao::Fim::Restaurado;
  QString texto = kSucesso;
  if (!aviso.isEmpty())
    texto += QStringLiteral("\n\nPorém: %1").arg(aviso);
  if (p.semCopia)
    texto += QStringLiteral(
                 "\n\nAs tabelas do banco de dados anterior foram guardadas no "
                 "banco \"%1\" do servidor.")
                 .arg(p.antes);
  r.mensagem = comCopia(texto);
  return r;
}

RestosRemovidos limpaRestosDeRestauracao(const QSqlDatabase& con, const QString& pastaPrograma,
                                         const QString& pastaTemporaria) {
  RestosRemovidos removidos;
  // Files on this machine: only when no backup or restore of this user runs here.
  if (!RecordingLock::isHeld(LockedWork::Restore) && !RecordingLock::isHeld(LockedWork::Backup)) {
    const QDir temp(pastaTemporaria.isEmpty() ? QDir::tempPath() : pastaTemporaria);
    for (const QFileInfo& f :
         temp.entryInfoList({QStringLiteral("tavex-restauracao-*")},
                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
      if (f.ownerId() != ::getuid())
        continue;
      if (QDir(f.absoluteFilePath()).removeRecursively())
        removidos.arquivos << f.absoluteFilePath();
    }
    for (const QFileInfo& f :
         temp.entryInfoList({QStringLiteral("tavex-cliente-*.cnf")}, QDir::Files | QDir::Hidden)) {
      if (f.ownerId() == ::getuid() && QFile::remove(f.absoluteFilePath()))
        removidos.arquivos << f.absoluteFilePath();
    }
    const QDir backup(pastaDeBackup(pastaPrograma));
    static const QRegularExpression parcial(
        QStringLiteral("^\\.\\d{14}-antes-da-restauracao(-\\d+)?\\.zip\\.parcial.*$"));
    for (const QFileInfo& f : backup.entryInfoList(QDir::Files | QDir::Hidden)) {
      if (parcial.match(f.fileName()).hasMatch() && QFile::remove(f.absoluteFilePath()))
        removidos.arquivos << f.absoluteFilePath();
    }
  }

  // Databases on the server: only when no restore of this database runs at any station.
  const QString alvo = con.databaseName();
  if (alvo.isEmpty() || !con.isOpen())
    return removidos;
  ConexaoServidor s(ConexaoBanco::de(con), con.connectOptions());
  if (!s.travaRestauracao(alvo, 3))
    return removidos;
  try {
    const QString base = alvo.left(kNomeMaximo - 27);  // "_restaurando_" + 14 digits
    const QRegularExpression preparo(
        QStringLiteral("^%1_restaurando_\\d{14}$").arg(QRegularExpression::escape(base)),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression antes(
        QStringLiteral("^%1_antes_(\\d{14})$")
            .arg(QRegularExpression::escape(alvo.left(kNomeMaximo - 21))),
        QRegularExpression::CaseInsensitiveOption);
    QSqlQuery q = s.exec(QStringLiteral("select schema_name from information_schema.schemata"));
    QStringList bancos;
    while (q.next())
      bancos << q.value(0).toString();
    const QDir backup(pastaDeBackup(pastaPrograma));
    for (const QString& b : bancos) {
      if (!preparo.match(b).hasMatch())
        continue;
      // A staging database never switched in; or one whose tables were switched in by a
      // process that died before the views and routines followed (the dated database of the
      // same time holds the old tables): they follow now. Its triggers were dropped before the
      // switch and are not in it any more.
      const QString anterior =
          alvo.left(kNomeMaximo - 21) + QStringLiteral("_antes_") + b.right(14);
      if (s.tabelas(b).isEmpty() && bancos.contains(anterior, Qt::CaseInsensitive) &&
          !s.tabelas(anterior).isEmpty()) {
        try {
          std::vector<Objeto> objetos = objetosDe(s, b);
          // Its views lost their tables at the switch: the server now writes their columns
          // qualified with the staging database, which must not stay in them.
          for (Objeto& o : objetos)
            if (o.tipo == Objeto::Tipo::Visao)
              o.criacao.replace(identificador(b) + QLatin1Char('.'), QString());
          poeObjetos(s, alvo, objetos);
        } catch (const std::exception&) {
          // The restored tables are whole; a view or routine that cannot be made stays out.
        }
      }
      s.apaga(b);
      removidos.bancos << b;
    }
    for (const QString& b : bancos) {
      const QRegularExpressionMatch m = antes.match(b);
      if (!m.hasMatch())
        continue;
      // A dated database: the live tables of before a switch. Dropped when empty (the restore
      // died before its switch) or when the finished safety copy of that restore holds them.
      const bool copiado =
          !backup
               .entryList({m.captured(1) + QStringLiteral("-antes-da-restauracao*.zip")},
                          QDir::Files)
               .isEmpty();
      if (s.tabelas(b).isEmpty() || copiado) {
        s.apaga(b);
        removidos.bancos << b;
      } else {
        removidos.mantidos << b;
      }
    }
  } catch (...) {
    s.liberaRestauracao(alvo);
    throw;
  }
  s.liberaRestauracao(alvo);
  return removidos;
}

}  // namespace tavex
