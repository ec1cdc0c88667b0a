// Hostile and malformed requests against the real server: nothing reaches the file system but a
// record's own file, nothing a clerk typed runs in a page, faults tell nothing, and the server
// survives clients that hold connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QThread>

#include "common/cfgini.h"
#include "common/cripttexto.h"
#include "common/inifile.h"
#include "support/tempfolder.h"
#include "support/testserver.h"
#include "web/configweb.h"
#include "web/consultas.h"
#include "webfixture.h"

namespace tavex::web::test {
namespace {

// Decodes the body as UTF-8 so checks compare characters, including accented ones such as in
// "Câmara", rather than raw bytes.
QString texto(const RespostaHttp& r) {
  return QString::fromUtf8(r.corpo);
}

// A port nothing listens on now.
int portaLivre() {
  // Binding to port 0 on loopback makes the kernel choose an unused port; getsockname reads it
  // back and the socket is closed at once, so the port is only known to be free at the moment of
  // the call.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Hostile markup goes into every field a page shows: the record's number, its observation, a
// passage description and the owner's name. Each page is then fetched and must carry none of it as
// live tags.
TEST_F(WebTest, WhatAClerkTypedIsShownAsTextNeverRunAsMarkup) {
  const QString hostil =
      QStringLiteral("<script>alert('x')</script>\"><img src=x onerror=alert(1)>");
  const qint64 id =
      ata(QStringLiteral("1\"><b>"), "2026-01-05", "Solene", hostil, true, "1.mp3", 10);
  trecho(id, QStringLiteral("</a><script>alert(2)</script>"), 3, 9);
  // The owner's name appears on all four targets, so it is the one string whose escaped form is
  // checked on each of them.
  query(QStringLiteral("update proprietario set nome = '<i>Câmara</i> & Cia'"));
  inicia();
  for (const QByteArray& alvo :
       {QByteArray("/"), QByteArray("/atas"), "/ata/" + QByteArray::number(id),
        QByteArray("/atas?texto=%3Cscript%3E&numero=%22%3E%3Cb%3E")}) {
    SCOPED_TRACE(alvo.constData());
    const QString h = texto(get(alvo));
    ASSERT_FALSE(h.isEmpty());
    EXPECT_FALSE(h.contains(QStringLiteral("<script>"))) << h.toStdString();
    EXPECT_FALSE(h.contains(QStringLiteral("<img")));
    EXPECT_FALSE(h.contains(QStringLiteral("<i>")));
    EXPECT_FALSE(h.contains(QStringLiteral("\"><b>")));
    // In the expected escaping, < becomes &lt;, > becomes &gt; and & becomes &amp;, while the
    // accented letter stays as it is.
    EXPECT_TRUE(h.contains(QStringLiteral("&lt;i&gt;Câmara&lt;/i&gt; &amp; Cia")));
  }
  // On the record's own page the observation must be present fully escaped, apostrophes included
  // as &#39;. This shows it is displayed as text and not silently dropped.
  EXPECT_TRUE(texto(get("/ata/" + QByteArray::number(id)))
                  .contains(QStringLiteral("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;")));
}

// Each case pairs a target with the exact status expected. Whatever the status, no body may
// contain the secret written beside the listening folder.
TEST_F(WebTest, HostileAndMalformedRequestsGetTheirStatusAndNoFile) {
  const qint64 id = ata("1/2026", "2026-01-05", "Solene", "Texto", true, "1.mp3", 10);
  // A real audio file exists under the listening folder, so an audio route would have something to
  // serve if a crafted path slipped through.
  QFile f(ouvir + QStringLiteral("/1.mp3"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("audio") == 5);
  f.close();
  // A file beside the folder that no request may reach.
  QFile s(folder.file(QStringLiteral("cfg.segredo")));
  ASSERT_TRUE(s.open(QIODevice::WriteOnly) && s.write("SEGREDO") == 7);
  s.close();
  inicia();
  const QByteArray n = QByteArray::number(id);
  // A query of 3000 characters is expected to get 414, while the 201-character field below stays
  // within the request length and is expected to get 400.
  const QByteArray longa = "/atas?texto=" + QByteArray(3000, 'a');
  // Thirty repetitions of "a=1&" give a request with more query fields than accepted, which is
  // expected to get 400.
  const QByteArray muitas = "/atas?" + QByteArray("a=1&").repeated(30);
  const struct {
    QByteArray alvo;
    int status;
  } casos[] = {
      // ../ in every part of the path, plain and encoded
      {"/../cfg.segredo", 404},
      {"/ata/../../cfg.segredo", 404},
      {"/ata/" + n + "/../../../cfg.segredo", 404},
      {"/ata/" + n + "/audio/../../../../cfg.segredo", 404},
      {"/ata/..%2F..%2Fcfg.segredo/audio", 404},
      {"/ata/%2e%2e%2f%2e%2e%2fcfg.segredo", 404},
      {"/ata/" + n + "%2F..%2F..%2Fcfg.segredo/audio", 404},
      {"/ata/..\\..\\cfg.segredo/audio", 404},
      {"/ata/" + n + "/audio%00.mp3", 400},
      {"/estilo.css/../../cfg.segredo", 404},
      {"/" + n + ".mp3", 404},
      {"/1.mp3", 404},
      // keys that are not keys
      {"/ata/0", 404},
      {"/ata/-1", 404},
      {"/ata/01", 404},
      {"/ata/1e3", 404},
      {"/ata/99999999999", 404},
      {"/ata/" + n + "/audio/", 404},
      {"/ata/" + n + "?t=abc", 400},
      {"/ata/" + n + "?t=-5", 400},
      {"/ata/" + n + "?t=12", 200},
      // query strings: too long, malformed values, too many fields
      {longa, 414},
      {muitas, 400},
      {"/atas?texto=" + QByteArray(201, 'a'), 400},
      {"/atas?texto=a+b+c+d+e+f+g+h+i+j+k", 400},
      {"/atas?numero=" + QByteArray(21, '1'), 400},
      {"/atas?de=2026-02-30", 400},
      {"/atas?de=05%2F01%2F2026", 400},
      {"/atas?ate=ontem", 400},
      {"/atas?de=0001-01-01", 400},
      {"/atas?classificacao=Secreta", 400},
      {"/atas?pagina=abc", 400},
      {"/atas?pagina=-1", 400},
      {"/atas?apos=x", 400},
      {"/atas?texto=%FF%FE", 400},  // not UTF-8
      {"/atas?texto=a%0Ab", 400},   // a control character
      {"/atas?texto=%", 200},       // a lone % is a character like any other
      {"/atas?texto=%zz", 200},
      {"/atas?apos=999999", 200},  // a key that is no public record: counted from the start
      {"/atas?&&&=&=", 200},
      {"/sitemap.xml?parte=99", 404},
      {"/sitemap.xml?parte=x", 404},
  };
  for (const auto& c : casos) {
    // Only the first 80 bytes of a target go into the trace, so the 3000-byte case does not flood
    // the output.
    SCOPED_TRACE(c.alvo.left(80).constData());
    const RespostaHttp r = get(c.alvo);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.corpo.contains("SEGREDO"));
  }
}

TEST_F(WebTest, OnlyGetAndHeadAreAnsweredAndABodyIsRefused) {
  inicia();
  for (const char* metodo : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(metodo);
    // An empty body is declared, so the 405 can only come from the method, and Allow must name
    // exactly GET and HEAD.
    const RespostaHttp r = pede(porta, "/", {"Content-Length: 0"}, QByteArray(metodo));
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.cabecalho("Allow"), "GET, HEAD");
  }
  // A GET carrying a well-formed five-byte body is still refused with 400.
  const RespostaHttp comCorpo =
      envia(porta,
            "GET /atas HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nConnection: close\r\n\r\nabcde");
  EXPECT_EQ(comCorpo.status, 400);
  // Headers beyond the connection's memory are refused by the server itself.
  const RespostaHttp cabecalhoEnorme =
      envia(porta, "GET / HTTP/1.1\r\nHost: a\r\nX-A: " + QByteArray(40000, 'a') +
                       "\r\nConnection: close\r\n\r\n");
  // Any error status passes, since the exact code is chosen outside the site's own handlers.
  EXPECT_GE(cabecalhoEnorme.status, 400);
  const RespostaHttp lixo = envia(porta, "BLA\r\n\r\n");
  // Either no status (0) or an error status is accepted for a request line that is not HTTP.
  EXPECT_TRUE(lixo.status == 0 || lixo.status >= 400);
  EXPECT_EQ(get("/").status, 200) << "the server goes on";
}

TEST_F(WebTest, AServerFaultTellsTheVisitorNothingOfIt) {
  const qint64 id = ata("1/2026", "2026-01-05", "Solene", "Texto", true);
  inicia();
  // The passage table is dropped after the server has started, so the record page's query fails at
  // run time rather than at start.
  query(QStringLiteral("drop table trecho"));
  const RespostaHttp r = get("/ata/" + QByteArray::number(id));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  const QString h = texto(r);
  EXPECT_TRUE(h.contains(QStringLiteral("Ocorreu um erro no servidor")));
  // The forbidden words are pieces that a database error or the failing query could carry: the
  // table's name, SQL words and the test database's name.
  for (const char* detalhe :
       {"trecho", "select", "SQL", "doesn't exist", "Table", dbName.toUtf8().constData()})
    EXPECT_FALSE(h.contains(QString::fromUtf8(detalhe), Qt::CaseInsensitive)) << detalhe;
  // The single failing request must be counted exactly once.
  EXPECT_EQ(servidor->falhas(), 1);
  EXPECT_EQ(get("/").status, 200) << "the next request is served";
}

TEST_F(WebTest, HeldConnectionsAreBoundedAndIdleOnesDropped) {
  ServidorWeb::Opcoes o = opcoes();
  o.config.conexoes = 8;
  o.config.tempoLimite = 2;
  inicia(o);
  // A slow client opens more connections than the server takes and sends nothing.
  std::vector<int> ociosas;
  // Twenty connections that send nothing exceed the limit of eight, so at most eight are taken at
  // a time.
  for (int i = 0; i < 20; ++i)
    ociosas.push_back(conectaOcioso(porta));
  // The server takes eight at a time and drops each once idle for two seconds: a visitor waits
  // behind them, but is served.
  EXPECT_EQ(get("/robots.txt").status, 200) << "served once idle connections were dropped";
  QElapsedTimer t;
  t.start();
  int abertas = 0;
  // Polls every 200 ms for up to 20 s. A peek that does not wait fails with EAGAIN only on a
  // connection still open with no data; one the server closed returns end of stream or another
  // error. Only EAGAIN counts a connection as still held, and negative descriptors are skipped.
  do {
    QThread::msleep(200);
    abertas = 0;
    for (int s : ociosas) {
      char c;
      if (s >= 0 && ::recv(s, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN)
        ++abertas;
    }
  } while (abertas > 0 && t.elapsed() < 20000);
  EXPECT_EQ(abertas, 0) << "every idle connection was closed by the server";
  // These descriptors are owned by the test and are closed here whatever the polling found.
  for (int s : ociosas)
    if (s >= 0)
      ::close(s);
}

// The site's connection must refuse writes even when its account has them, while contaPodeEscrever
// must still report that the account could write.
TEST_F(WebTest, TheSessionIsReadOnlyAndAnAccountThatCanWriteIsTold) {
  const tavex::test::ServerAccount a = tavex::test::testServer();
  ConexaoWeb conexao({a.host, a.user, a.password, a.port}, dbName, QStringLiteral("web-ro"));
  QSqlQuery q(conexao.db());
  EXPECT_FALSE(q.exec(QStringLiteral("update ata set PUBLICA = 'S'")))
      << "even an account that could write cannot through the site's connection";
  EXPECT_TRUE(contaPodeEscrever(conexao.db(), dbName));

  // The process id in the name keeps concurrent runs from clashing on one account.
  const QString usuario = QStringLiteral("web_%1").arg(QCoreApplication::applicationPid());
  tavex::test::adminExec(QStringLiteral("create or replace user '%1'@'127.0.0.1' identified by "
                                        "'leitura'")
                             .arg(usuario));
  // With select only, on the whole database, contaPodeEscrever must report false.
  tavex::test::adminExec(
      QStringLiteral("grant select on `%1`.* to '%2'@'127.0.0.1'").arg(dbName, usuario));
  {
    ConexaoWeb leitura({a.host, usuario, QStringLiteral("leitura"), a.port}, dbName,
                       QStringLiteral("web-leitura"));
    EXPECT_FALSE(contaPodeEscrever(leitura.db(), dbName));
  }
  // An insert grant on a single table is enough to turn the answer to true.
  tavex::test::adminExec(
      QStringLiteral("grant insert on `%1`.`trecho` to '%2'@'127.0.0.1'").arg(dbName, usuario));
  {
    ConexaoWeb escrita({a.host, usuario, QStringLiteral("leitura"), a.port}, dbName,
                       QStringLiteral("web-escrita"));
    EXPECT_TRUE(contaPodeEscrever(escrita.db(), dbName)) << "one table is enough";
  }
  // The checks above use EXPECT rather than ASSERT, so a failed check still reaches this drop.
  tavex::test::adminExec(QStringLiteral("drop user '%1'@'127.0.0.1'").arg(usuario));
}

// Port "abc" and Threads 0 are rejected in favour of 8080 and 8. Host and port come from the
// stations' [Localizacao] settings. The user falls back to tavexweb with an empty password and
// never takes the root account written there.
TEST(ConfiguracaoWeb, ReadsItsSectionWithDefaultsAndTheDatabaseHostOfTheStations) {
  tavex::test::TempFolder pasta;
  const QString cfg = pasta.write(QStringLiteral("cfg.ini"),
                                  "[Localizacao]\nNomeServer=db.camara\nPorta=3307\nUsuario=root\n"
                                  "[Web]\nPorta=abc\nThreads=0\n");
  writeConnectionSettings(cfg, QStringLiteral("db.camara"), QStringLiteral("root"),
                          QStringLiteral("raiz"), QStringLiteral("3307"));
  ConfiguracaoWeb c = leConfiguracaoWeb(cfg);
  EXPECT_EQ(c.banco.host, QStringLiteral("db.camara"));
  EXPECT_EQ(c.banco.port, 3307);
  EXPECT_EQ(c.banco.user, QStringLiteral("tavexweb")) << "never the stations' account";
  EXPECT_EQ(c.banco.password, QString());
  EXPECT_EQ(c.endereco, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(c.porta, 8080);
  EXPECT_EQ(c.threads, 8);

  IniFile ini = IniFile::read(cfg);
  ini.setValue(QStringLiteral("Web"), QStringLiteral("Usuario"), QStringLiteral("site"));
  // The password is stored in the form CriptTexto(true, ...) produces and must come back in clear,
  // so leConfiguracaoWeb decodes it.
  ini.setValue(QStringLiteral("Web"), QStringLiteral("Senha"),
               CriptTexto(true, QStringLiteral("s3nh@")));
  ini.setValue(QStringLiteral("Web"), QStringLiteral("Endereco"), QStringLiteral("::1"));
  ini.setValue(QStringLiteral("Web"), QStringLiteral("Porta"), QStringLiteral("8181"));
  ini.setValue(QStringLiteral("Web"), QStringLiteral("EnderecoPublico"),
               QStringLiteral("https://camara.example/"));
  ini.save(cfg);
  c = leConfiguracaoWeb(cfg);
  EXPECT_EQ(c.banco.user, QStringLiteral("site"));
  EXPECT_EQ(c.banco.password, QStringLiteral("s3nh@"));
  EXPECT_EQ(c.endereco, QStringLiteral("::1"));
  EXPECT_EQ(c.porta, 8181);
  // The trailing slash of the public address is removed when it is read.
  EXPECT_EQ(c.enderecoPublico, QStringLiteral("https://camara.example"));
}

// Runs the built program as a child process against a real configuration file and a real port.
TEST(ProgramaWeb, WarnsWhenItsAccountCanWriteAndServesUntilTerminated) {
  const tavex::test::ServerAccount a = tavex::test::testServer();
  tavex::test::TempFolder pasta;
  const QString cfg = pasta.file(QStringLiteral("cfg.ini"));
  // The stations get root with no password, while [Web] gets the test account, which can write, so
  // the warning is expected.
  writeConnectionSettings(cfg, a.host, QStringLiteral("root"), QString(), QString::number(a.port));
  IniFile ini = IniFile::read(cfg);
  ini.setValue(QStringLiteral("Web"), QStringLiteral("Usuario"), a.user);
  ini.setValue(QStringLiteral("Web"), QStringLiteral("Senha"), CriptTexto(true, a.password));
  // The program reads its port from the file, so a free one is picked here instead of letting the
  // system choose.
  const int porta = portaLivre();
  ini.setValue(QStringLiteral("Web"), QStringLiteral("Porta"), QString::number(porta));
  ini.setValue(QStringLiteral("Web"), QStringLiteral("PastaCache"),
               pasta.file(QStringLiteral("c")));
  ini.save(cfg);

  QProcess programa;
  programa.setProcessChannelMode(QProcess::SeparateChannels);
  programa.setReadChannel(QProcess::StandardError);
  programa.start(qEnvironmentVariable("TAVEX_BIN_DIR") + QStringLiteral("/TavexSoundWeb"),
                 {QStringLiteral("--cfg"), cfg});
  ASSERT_TRUE(programa.waitForStarted());
  QString saida;
  // Stderr is read for up to 100 waits of 100 ms, stopping as soon as the serving line appears.
  for (int i = 0; i < 100 && !saida.contains(QStringLiteral("atendendo")); ++i) {
    programa.waitForReadyRead(100);
    saida += QString::fromLocal8Bit(programa.readAllStandardError());
  }
  EXPECT_TRUE(saida.contains(
      QStringLiteral("Aviso: a conta \"%1\" pode alterar o banco de dados").arg(a.user)))
      << saida.toStdString();
  EXPECT_TRUE(
      saida.contains(QStringLiteral("TavexSoundWeb atendendo em 127.0.0.1, porta %1").arg(porta)))
      << saida.toStdString();
  // This test has no fixture, so pede is called directly with the port written to the file.
  EXPECT_EQ(pede(porta, "/robots.txt").status, 200);
  // On Unix, terminate sends SIGTERM; the program must handle it and exit normally with code 0
  // within 10 s.
  programa.terminate();
  ASSERT_TRUE(programa.waitForFinished(10000));
  EXPECT_EQ(programa.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(programa.exitCode(), 0);
}

}  // namespace
}  // namespace tavex::web::test
