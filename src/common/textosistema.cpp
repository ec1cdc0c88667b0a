/*
 * Turns the system's and the libraries' English error texts into Portuguese. textoDoSistema looks
 * an errno up in kRazoes and, for any other code, hands the C library's own text to emPortugues.
 * emPortugues makes two passes over one string. First every regular expression of padroes()
 * rewrites the texts that carry names or numbers. Then the fixed phrases of traducoes() are
 * replaced wherever they stand as whole phrases: the C library's English for each kRazoes code,
 * kFrasesDeBibliotecas and Qt's "Unknown error". Both lists are built once, on first use, and only
 * read afterwards.
 */
#include "common/textosistema.h"

#include <locale.h>

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace tavex {

namespace {

// One errno value and the Portuguese that replaces it. textoDoSistema searches kRazoes in order,
// so a value listed twice would only ever yield its first text.
struct Razao {
  int erro;
  const char* texto;
};

// The reasons a clerk can meet: disks, folders, shares and the network.
constexpr Razao kRazoes[] = {
    {EPERM, "Operação não permitida"},
    {ENOENT, "Arquivo ou pasta inexistente"},
    {EIO, "Erro de leitura ou gravação no dispositivo"},
    {EACCES, "Permissão negada"},
    {EEXIST, "O arquivo já existe"},
    {ENOTDIR, "Não é uma pasta"},
    {EISDIR, "É uma pasta"},
    {EINVAL, "Argumento inválido"},
    {EMFILE, "Arquivos abertos demais"},
    {ENFILE, "Arquivos abertos demais no sistema"},
    {EFBIG, "Arquivo grande demais"},
    {ENOSPC, "Não há espaço livre no disco"},
    {EROFS, "O disco só permite leitura"},
    {ENAMETOOLONG, "Nome de arquivo longo demais"},
    {ENOTEMPTY, "A pasta não está vazia"},
    {EBUSY, "Dispositivo ou recurso ocupado"},
    {EXDEV, "Não é possível mover entre discos diferentes"},
    {EDQUOT, "Cota de disco excedida"},
    {ENOMEM, "Memória insuficiente"},
    {ETIMEDOUT, "Tempo de conexão esgotado"},
    {ECONNREFUSED, "Conexão recusada"},
    {EHOSTUNREACH, "Não há rota para o servidor"},
    {EHOSTDOWN, "O servidor está desligado"},
    {ENETUNREACH, "Rede inalcançável"},
    {ENETDOWN, "A rede está desligada"},
    {ECONNRESET, "Conexão encerrada pelo outro lado"},
    {ECONNABORTED, "Conexão interrompida"},
    {EPIPE, "Conexão interrompida"},
    {ESTALE, "O arquivo de rede não está mais disponível"},
    {ENODEV, "Dispositivo inexistente"},
    {ENXIO, "Dispositivo ou endereço inexistente"},
    {EAGAIN, "Recurso temporariamente indisponível"},
    {ETXTBSY, "Arquivo em uso"},
    {ELOOP, "Ligações simbólicas demais"},
    {ENOMEDIUM, "Nenhuma mídia na unidade"},
    {EINTR, "Operação interrompida"},
};

// An exact English phrase and its Portuguese. emPortugues matches it as a whole phrase of plain
// text, not as a regular expression.
struct Frase {
  const char* ingles;
  const char* portugues;
};

// The texts of the libraries as they reach the program's messages: libzip's
// (zip_error_strerror, followed by the system's or zlib's reason), zlib's, and the few fixed ones
// of the database client. Those that carry a name or a number are in kPadroes.
constexpr Frase kFrasesDeBibliotecas[] = {
    {"Multi-disk zip archives not supported",
     "Arquivos zip divididos em vários discos não são aceitos"},
    {"Renaming temporary file failed", "Não foi possível renomear o arquivo temporário"},
    {"Closing zip archive failed", "Não foi possível concluir o arquivo zip"},
    {"Seek error", "Erro ao posicionar a leitura no arquivo"},
    {"Read error", "Erro de leitura"},
    {"Write error", "Erro de gravação"},
    {"CRC error", "O conteúdo não confere com o seu CRC"},
    {"Containing zip archive was closed", "O arquivo zip que o contém foi fechado"},
    {"No such file", "Arquivo inexistente"},
    {"File already exists", "O arquivo já existe"},
    {"Can't open file", "Não foi possível abrir o arquivo"},
    {"Failure to create temporary file", "Não foi possível criar o arquivo temporário"},
    {"Zlib error", "Erro na descompactação"},
    {"Malloc failure", "Memória insuficiente"},
    {"Entry has been changed", "O membro foi alterado"},
    {"Compression method not supported", "Método de compactação não suportado"},
    {"Premature end of file", "O arquivo termina antes do esperado"},
    {"Invalid argument", "Argumento inválido"},
    {"Not a zip archive", "Não é um arquivo zip"},
    {"Internal error", "Erro interno"},
    {"Zip archive inconsistent", "O arquivo zip está danificado"},
    {"Can't remove file", "Não foi possível remover o arquivo"},
    {"Entry has been deleted", "O membro foi excluído"},
    {"Encryption method not supported", "Método de criptografia não suportado"},
    {"Read-only archive", "O arquivo zip só permite leitura"},
    {"No password provided", "Nenhuma senha foi informada"},
    {"Wrong password provided", "Senha incorreta"},
    {"Operation not supported", "Operação não suportada"},
    {"Resource still in use", "Recurso ainda em uso"},
    {"Tell error", "Erro ao ler a posição no arquivo"},
    {"Compressed data invalid", "Os dados compactados são inválidos"},
    {"Operation cancelled", "Operação cancelada"},
    // zlib's reasons after "Zlib error: ".
    {"stream error", "fluxo inválido"},
    {"data error", "dados corrompidos"},
    {"buffer error", "espaço de trabalho insuficiente"},
    {"insufficient memory", "memória insuficiente"},
    {"incompatible version", "versão incompatível"},
    // The database client and server.
    {"MySQL server has gone away", "O servidor de banco de dados encerrou a conexão"},
    {"MariaDB server has gone away", "O servidor de banco de dados encerrou a conexão"},
    {"Server has gone away", "O servidor de banco de dados encerrou a conexão"},
    {"Connection was killed", "A conexão foi encerrada no servidor de banco de dados"},
    {"Too many connections", "O servidor de banco de dados atingiu o limite de conexões"},
};

// The system's reason in a client's "(111)": connection errors only, where the code is errno.
QString razaoDeConexao(const QString& numero) {
  // toInt gives 0 for text it cannot read, for example a number too large for int, so such a code
  // falls into the unknown-name case below.
  const int erro = numero.toInt();
  // The client connects without blocking: a port where no server listens, or one that does
  // not answer, reads EINPROGRESS.
  if (erro == EINPROGRESS || erro == EALREADY)
    return QStringLiteral("nenhum servidor respondeu nesse endereço");
  // Zero and negative codes are not errno values and are reported as a name the network does not
  // know. For example, "(-1)" reads "(nome desconhecido na rede)".
  if (erro <= 0)
    return QStringLiteral("nome desconhecido na rede");
  // A positive code goes through textoDoSistema: a listed one comes from kRazoes, and any other is
  // the C library's text put through emPortugues.
  return textoDoSistema(erro);
}

// One regular expression over the English text and the function that builds the Portuguese from
// its match. The function receives the captures, so names and numbers are carried into the
// translation.
struct Padrao {
  QRegularExpression ingles;
  std::function<QString(const QRegularExpressionMatch&)> portugues;
};

// Texts with a name or a number in them, as the MariaDB client and server write them.
const std::vector<Padrao>& padroes() {
  // Built once on the first call. emPortugues applies the entries in this order, and an earlier
  // rewrite changes the text that later patterns see.
  static const std::vector<Padrao> lista = [] {
    std::vector<Padrao> l;
    auto padrao = [&](const char* re, std::function<QString(const QRegularExpressionMatch&)> f) {
      // Each expression uses Qt's default options: matching is case-sensitive and a dot does not
      // cross a newline.
      l.push_back({QRegularExpression(QString::fromLatin1(re)), std::move(f)});
    };
    // The captured code goes to razaoDeConexao. For example, "Can't connect to server on 'db1'
    // (-1)" becomes "Não foi possível conectar ao servidor de banco de dados "db1" (nome
    // desconhecido na rede)".
    padrao("Can't connect to (?:MySQL |MariaDB )?server on '([^']*)' \\((-?\\d+)\\)",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral(
                        "Não foi possível conectar ao servidor de banco de dados "
                        "\"%1\" (%2)")
                 .arg(m.captured(1), razaoDeConexao(m.captured(2)));
           });
    padrao(
        "Can't connect to local (?:MySQL |MariaDB )?server through socket '([^']*)' "
        "\\((-?\\d+)\\)",
        [](const QRegularExpressionMatch& m) {
          return QStringLiteral(
                     "Não foi possível conectar ao servidor de banco de dados "
                     "local pelo soquete \"%1\" (%2)")
              .arg(m.captured(1), razaoDeConexao(m.captured(2)));
        });
    // The number after the host is matched but not shown; the sentence always says the name is
    // unknown.
    padrao("Unknown (?:MySQL |MariaDB )?server host '([^']*)' \\((-?\\d+)\\)",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral(
                        "O servidor de banco de dados \"%1\" não foi encontrado na "
                        "rede (nome desconhecido)")
                 .arg(m.captured(1));
           });
    // Every optional tail, including a system error number, is consumed into the match and
    // dropped, so all these forms give the same sentence.
    padrao(
        "Lost connection to (?:MySQL |MariaDB )?server(?: at '[^']*'| during query)?"
        "(?:, system error: (\\d+))?",
        [](const QRegularExpressionMatch&) {
          return QStringLiteral("A conexão com o servidor de banco de dados foi perdida");
        });
    // The third capture chooses the wording. YES means a password was sent and refused, NO that
    // none was sent; the second capture, the host, appears in parentheses.
    padrao("Access denied for user '([^']*)'@'([^']*)' \\(using password: (YES|NO)\\)",
           [](const QRegularExpressionMatch& m) {
             return m.captured(3) == QLatin1String("YES")
                        ? QStringLiteral(
                              "O servidor de banco de dados recusou o usuário \"%1\" "
                              "(de %2): usuário ou senha incorretos")
                              .arg(m.captured(1), m.captured(2))
                        : QStringLiteral(
                              "O servidor de banco de dados recusou o usuário \"%1\" "
                              "(de %2) sem senha")
                              .arg(m.captured(1), m.captured(2));
           });
    // Only the user and the database are shown; the host capture is matched and left out.
    padrao("Access denied for user '([^']*)'@'([^']*)' to database '([^']*)'",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral("O usuário \"%1\" não tem acesso ao banco de dados \"%2\"")
                 .arg(m.captured(1), m.captured(3));
           });
    // The command is one or more upper-case words. For example, "SELECT command denied to user
    // 'u'@'h' for table `db`.`t`" gives the user u, the right SELECT and the table `db`.`t` with
    // its quotes as written.
    padrao(
        "([A-Z][A-Z ]*[A-Z]) command denied to user '([^']*)'@'([^']*)' for table "
        "([`'][^`']*[`'](?:\\.[`'][^`']*[`'])?)",
        [](const QRegularExpressionMatch& m) {
          return QStringLiteral("O usuário \"%1\" não tem permissão de %2 na tabela %3")
              .arg(m.captured(2), m.captured(1), m.captured(4));
        });
    padrao("Unknown database '([^']*)'", [](const QRegularExpressionMatch& m) {
      return QStringLiteral("O banco de dados \"%1\" não existe").arg(m.captured(1));
    });
    padrao("Table '([^']*)' doesn't exist", [](const QRegularExpressionMatch& m) {
      return QStringLiteral("A tabela \"%1\" não existe no banco de dados").arg(m.captured(1));
    });
    // What the server answers when a database or its tables are created (the creation tool,
    // a restore, the upgrade steps).
    padrao("Can't create database '([^']*)'; database exists",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral("O banco de dados \"%1\" já existe neste servidor")
                 .arg(m.captured(1));
           });
    // Unlike the table form below, this errno is translated with textoDoSistema. Anything after
    // the number up to the closing parenthesis is dropped.
    padrao("Can't create database '([^']*)' \\(errno: (\\d+)[^)]*\\)",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral("O servidor não conseguiu criar o banco de dados \"%1\" (%2)")
                 .arg(m.captured(1), textoDoSistema(m.captured(2).toInt()));
           });
    // Here the errno is kept as a bare number, as "(erro N)".
    padrao("Can't create table ([`'][^`']*[`'](?:\\.[`'][^`']*[`'])?) \\(errno: (\\d+)[^)]*\\)",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral("O servidor não conseguiu criar a tabela %1 (erro %2)")
                 .arg(m.captured(1), m.captured(2));
           });
    padrao("Table '([^']*)' already exists", [](const QRegularExpressionMatch& m) {
      return QStringLiteral("A tabela \"%1\" já existe").arg(m.captured(1));
    });
    // Denied without a password question: on Debian the server's root enters only through the
    // system's own account (unix_socket).
    padrao("Access denied for user '([^']*)'@'([^']*)'(?! \\(using password| to database)",
           [](const QRegularExpressionMatch& m) {
             // The lookahead leaves to the two earlier patterns the forms that go on with a
             // password note or a database. Those are already in Portuguese by the time this one
             // runs, so it only meets the bare form.
             return QStringLiteral("O servidor de banco de dados recusou o usuário \"%1\" (de %2)")
                 .arg(m.captured(1), m.captured(2));
           });
    // The capture is greedy up to " privilege(s)", so a list of several rights is shown whole.
    padrao(
        "Access denied; you need \\(at least one of\\) the (.+) privilege\\(s\\) for this "
        "operation",
        [](const QRegularExpressionMatch& m) {
          return QStringLiteral(
                     "Acesso negado: esta operação exige o direito %1 no servidor de banco de "
                     "dados")
              .arg(m.captured(1));
        });
    padrao("You are not allowed to create a user with GRANT", [](const QRegularExpressionMatch&) {
      return QStringLiteral("Este usuário não tem permissão para criar contas no servidor");
    });
    padrao(
        "Host '([^']*)' is not allowed to connect to this (?:MySQL|MariaDB) server",
        [](const QRegularExpressionMatch& m) {
          return QStringLiteral("O servidor de banco de dados não aceita conexões vindas de \"%1\"")
              .arg(m.captured(1));
        });
    // Both captures are kept verbatim: the blocked host and the command the server suggests.
    padrao(
        "Host '([^']*)' is blocked because of many connection errors; unblock with "
        "'([^']*)'",
        [](const QRegularExpressionMatch& m) {
          return QStringLiteral(
                     "O servidor de banco de dados bloqueou \"%1\" depois de muitos erros de "
                     "conexão; desbloqueie com \"%2\"")
              .arg(m.captured(1), m.captured(2));
        });
    padrao(
        "The (?:MySQL|MariaDB) server is running with the ([-\\w]+) option so it cannot "
        "execute this statement",
        [](const QRegularExpressionMatch& m) {
          return QStringLiteral(
                     "O servidor de banco de dados está funcionando com a opção %1 e não pode "
                     "executar esta operação")
              .arg(m.captured(1));
        });
    padrao("Unknown storage engine '([^']*)'", [](const QRegularExpressionMatch& m) {
      return QStringLiteral("O servidor de banco de dados não tem o mecanismo de tabelas \"%1\"")
          .arg(m.captured(1));
    });
    // Only the text inside the first parentheses is kept; what follows, including any errno group,
    // is consumed and dropped.
    padrao("Disk full \\(([^)]*)\\)[^(]*(?:\\(errno: \\d+[^)]*\\))?",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral("O disco do servidor de banco de dados está cheio (%1)")
                 .arg(m.captured(1));
           });
    // The sentence swaps the captures, naming the engine first and the error number second. Any
    // quoted reason between them is dropped.
    padrao("Got error (\\d+)[^)]*?(?: \"[^\"]*\")? from storage engine (\\w+)",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral("O mecanismo de tabelas %1 do servidor informou o erro %2")
                 .arg(m.captured(2), m.captured(1));
           });
    // Anything after the colon on the same line is consumed and dropped.
    padrao("Authentication plugin '([^']*)' cannot be loaded(?:: [^\n]*)?",
           [](const QRegularExpressionMatch& m) {
             return QStringLiteral(
                        "O método de autenticação \"%1\" que o servidor exige não está "
                        "disponível neste computador")
                 .arg(m.captured(1));
           });
    padrao("Lock wait timeout exceeded; try restarting transaction",
           [](const QRegularExpressionMatch&) {
             return QStringLiteral(
                 "O servidor de banco de dados esperou demais por outra operação que ocupava os "
                 "mesmos dados");
           });
    // libzip's reason after a call that set no errno.
    padrao("(?<=[a-z]): Success(?![A-Za-z])",
           [](const QRegularExpressionMatch&) { return QString(); });
    // The last pattern deletes ": Success" after a lower-case letter. "Read error: Success"
    // becomes "Read error", and the phrase pass then makes it "Erro de leitura". Being last, it
    // runs after every other rewrite.
    return l;
  }();
  return lista;
}

// English as the C library and the libraries write it, longest first so that "Too many open
// files in system" is not taken for "Too many open files".
const std::vector<std::pair<QString, QString>>& traducoes() {
  // Built once. The C library's text comes from strerror_l in the "C" locale, so each key is the
  // English text whatever the session's language.
  static const std::vector<std::pair<QString, QString>> lista = [] {
    std::vector<std::pair<QString, QString>> l;
    const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    for (const Razao& r : kRazoes)
      l.emplace_back(QString::fromUtf8(strerror_l(r.erro, c)), QString::fromUtf8(r.texto));
    // Each text was already copied into a QString, so the locale can be freed before the list is
    // used.
    freelocale(c);
    for (const Frase& f : kFrasesDeBibliotecas)
      l.emplace_back(QString::fromUtf8(f.ingles), QString::fromUtf8(f.portugues));
    // Qt's own words for a device that set no reason.
    l.emplace_back(QStringLiteral("Unknown error"), QStringLiteral("Erro desconhecido"));
    // stable_sort keeps table order among keys of equal length. Where a key is repeated, such as
    // an errno text also listed in kFrasesDeBibliotecas, the kRazoes entry replaces it first and
    // the second finds nothing left.
    std::stable_sort(l.begin(), l.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return l;
  }();
  return lista;
}

}  // namespace

// A listed code returns its kRazoes text directly. Any other takes the C library's text in the
// current locale, which emPortugues changes only where it holds a known English phrase.
QString textoDoSistema(int erro) {
  for (const Razao& r : kRazoes)
    if (r.erro == erro)
      return QString::fromUtf8(r.texto);
  // std::strerror answers in the process locale, hence fromLocal8Bit. On glibc an unknown code
  // gives "Unknown error N", whose first two words become "Erro desconhecido".
  return emPortugues(QString::fromLocal8Bit(std::strerror(erro)));
}

// Takes the text by value and rewrites that copy; a text with no known English comes back
// unchanged.
QString emPortugues(QString texto) {
  for (const Padrao& p : padroes()) {
    // Each search restarts after the translation just inserted. The same pattern therefore never
    // re-reads its own output, yet every occurrence in the text is rewritten.
    for (qsizetype de = 0;;) {
      const QRegularExpressionMatch m = p.ingles.match(texto, de);
      if (!m.hasMatch())
        break;
      const QString portugues = p.portugues(m);
      texto.replace(m.capturedStart(), m.capturedLength(), portugues);
      // With an empty replacement, as for ": Success", the search resumes exactly where the match
      // was removed.
      de = m.capturedStart() + portugues.size();
    }
  }
  for (const auto& [ingles, portugues] : traducoes()) {
    qsizetype de = 0;
    // indexOf is case-sensitive here, so "read error" is not taken for "Read error".
    while ((de = texto.indexOf(ingles, de)) >= 0) {
      // Whole phrases only: a longer word that merely contains one is left alone.
      const qsizetype ate = de + ingles.size();
      const bool inicio = de == 0 || !texto.at(de - 1).isLetterOrNumber();
      // For example, in "Read errors" the s after "Read error" is a letter, so fim is false and
      // that occurrence is skipped.
      const bool fim = ate == texto.size() || !texto.at(ate).isLetterOrNumber();
      if (inicio && fim) {
        texto.replace(de, ingles.size(), portugues);
        // Moving past the inserted Portuguese keeps the same phrase from matching inside it;
        // later, shorter phrases still see it.
        de += portugues.size();
      } else {
        de = ate;
      }
    }
  }
  return texto;
}

}  // namespace tavex
