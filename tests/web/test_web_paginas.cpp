// The site's pages and search against the real server and the test MariaDB.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>

#include "webfixture.h"

namespace tavex::web::test {
namespace {

QString texto(const RespostaHttp& r) {
  return QString::fromUtf8(r.corpo);
}

// The record keys a list page links to, in order.
QList<qint64> atasListadas(const RespostaHttp& r) {
  QList<qint64> v;
  static const QRegularExpression link(QStringLiteral("<h3><a href=\"/ata/(\\d+)\">"));
  for (auto it = link.globalMatch(texto(r)); it.hasNext();)
    v << it.next().captured(1).toLongLong();
  return v;
}

TEST_F(WebTest, ARecordThatIsNotPublicDoesNotExistForTheSite) {
  const qint64 publica =
      ata("001/2026", "2026-03-02", "Ordinária", "Posse da mesa", true, "1.mp3", 60);
  const qint64 privada = ata("002/2026", "2026-03-09", "Solene", "Reservada", false, "2.mp3", 60);
  QFile f1(ouvir + QStringLiteral("/1.mp3")), f2(ouvir + QStringLiteral("/2.mp3"));
  ASSERT_TRUE(f1.open(QIODevice::WriteOnly) && f1.write("ID3 audio") > 0);
  ASSERT_TRUE(f2.open(QIODevice::WriteOnly) && f2.write("ID3 audio") > 0);
  f1.close();
  f2.close();
  inicia();

  const RespostaHttp inicio = get("/");
  ASSERT_EQ(inicio.status, 200);
  EXPECT_EQ(atasListadas(inicio), QList<qint64>{publica});
  EXPECT_TRUE(texto(inicio).contains(QStringLiteral("Câmara Municipal de Teste")));
  const RespostaHttp todas = get("/atas");
  EXPECT_EQ(atasListadas(todas), QList<qint64>{publica});
  EXPECT_TRUE(texto(todas).contains(QStringLiteral("Uma sessão encontrada")));
  // Not even a search for exactly its number or its words finds it.
  EXPECT_TRUE(texto(get("/atas?numero=002%2F2026")).contains(QStringLiteral("Nenhuma sessão")));
  EXPECT_TRUE(texto(get("/atas?texto=Reservada")).contains(QStringLiteral("Nenhuma sessão")));
  EXPECT_EQ(get("/ata/" + QByteArray::number(privada)).status, 404);
  EXPECT_EQ(get("/ata/" + QByteArray::number(privada) + "/audio").status, 404);
  EXPECT_EQ(get("/ata/" + QByteArray::number(publica) + "/audio").status, 200);
  const QString mapa = texto(get("/sitemap.xml"));
  EXPECT_TRUE(
      mapa.contains(QStringLiteral("<loc>https://arquivo.example/ata/%1</loc>").arg(publica)));
  EXPECT_FALSE(mapa.contains(QStringLiteral("/ata/%1<").arg(privada)));

  // Made public on a station: there at once (nothing is cached in the server).
  query(QStringLiteral("update ata set PUBLICA = 'S' where ATA_ID = %1").arg(privada));
  EXPECT_EQ(get("/ata/" + QByteArray::number(privada)).status, 200);
  EXPECT_EQ(atasListadas(get("/")), (QList<qint64>{privada, publica}));
}

TEST_F(WebTest, SearchCriteriaCombineAndWordsIgnoreAccentsAndCase) {
  const qint64 a =
      ata("010/2026", "2026-02-10", "Ordinária", "Votação do orçamento municipal de 2027", true);
  ata("010/2026", "2026-02-10", "Ordinária", "Orçamento reservado", false);
  const qint64 b = ata("011/2026", "2026-02-17", "Extraordinária",
                       "Sessão sobre a iluminação pública e o ORÇAMENTO", true);
  const qint64 c =
      ata("012/2026", "2026-03-03", "Solene", "Entrega de títulos 100% de cidadania", true);
  const qint64 d = ata("013/2026", "2026-03-10", "Ordinária", "Pauta livre", true);
  const struct {
    const char* consulta;
    QList<qint64> esperadas;  // newest first
  } casos[] = {
      {"", {d, c, b, a}},
      {"texto=orcamento", {b, a}},
      {"texto=Or%C3%A7amento", {b, a}},
      {"texto=orcamento+iluminacao", {b}},
      {"texto=%22orcamento%22%2C", {b, a}},  // quotes and a comma around the word
      {"texto=sessao", {b}},
      {"texto=100%25", {c}},  // the visitor's % is a plain character
      {"texto=1_0", {}},      // and so is _
      {"texto=palavra-que-nao-existe", {}},
      {"de=2026-02-17", {d, c, b}},
      {"ate=2026-02-17", {b, a}},
      {"de=2026-02-11&ate=2026-03-09", {c, b}},
      {"numero=012%2F2026", {c}},
      {"numero=012", {}},  // the number as a whole, as the desktop search compares it
      {"classificacao=Ordin%C3%A1ria", {d, a}},
      {"classificacao=Ordin%C3%A1ria&texto=orcamento", {a}},
      {"classificacao=", {d, c, b, a}},
      {"texto=%E2%98%83", {}},  // a character no record can hold finds nothing
      {"texto=ORCAMENTO+municipal", {a}},
      {"texto=amento", {b, a}},     // part of a word, as LIKE finds it
      {"numero=012%2F2026+", {c}},  // trailing spaces compare equal, as in the database
  };
  // The same answers from the search index and from the database alone.
  for (const int renovacao : {0, 1}) {
    SCOPED_TRACE(renovacao ? "index" : "database");
    iniciaBuscando(renovacao);
    for (const auto& caso : casos) {
      SCOPED_TRACE(caso.consulta);
      const RespostaHttp r = get(QByteArray("/atas?") + caso.consulta);
      ASSERT_EQ(r.status, 200) << texto(r).toStdString();
      EXPECT_EQ(atasListadas(r), caso.esperadas);
    }
  }
}

TEST_F(WebTest, PagesGoByKeyNewestFirstWithTheCountAndClampPageNumbers) {
  QList<qint64> todas;
  // 45 records, several on one date, so the order relies on number and key too.
  for (int i = 1; i <= 45; ++i)
    todas.prepend(ata(QStringLiteral("%1/2026").arg(i, 3, 10, QLatin1Char('0')),
                      QStringLiteral("2026-01-%1").arg(1 + i / 4, 2, 10, QLatin1Char('0')),
                      QStringLiteral("Ordinária"), QStringLiteral("Pauta %1").arg(i), true));
  for (const int renovacao : {0, 60}) {
    SCOPED_TRACE(renovacao ? "index" : "database");
    iniciaBuscando(renovacao);
    const RespostaHttp p1 = get("/atas");
    EXPECT_TRUE(texto(p1).contains(QStringLiteral("45 sessões encontradas · página 1 de 3")));
    EXPECT_EQ(atasListadas(p1), todas.mid(0, 20));
    // "Próxima" carries the last key read: the next page starts right after it.
    static const QRegularExpression proxima(QStringLiteral("rel=\"next\" href=\"([^\"]+)\""));
    const QString href =
        proxima.match(texto(p1)).captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    ASSERT_TRUE(href.contains(QStringLiteral("apos=%1").arg(todas[19]))) << href.toStdString();
    const RespostaHttp p2 = get(href.toUtf8());
    EXPECT_EQ(atasListadas(p2), todas.mid(20, 20));
    // A record published meanwhile at the top does not shift what the next page shows.
    const qint64 nova = ata(QStringLiteral("999/2026"), QStringLiteral("2026-12-31"),
                            QStringLiteral("Solene"), QString(), true);
    EXPECT_EQ(atasListadas(get(href.toUtf8())), todas.mid(20, 20));
    // A page number alone counts from the start; past the end it is the last page.
    const RespostaHttp p3 = get("/atas?pagina=3");
    EXPECT_EQ(atasListadas(p3), renovacao ? todas.mid(40) : todas.mid(39));
    const RespostaHttp longe = get("/atas?pagina=999999999999");
    ASSERT_EQ(longe.status, 200);
    EXPECT_TRUE(texto(longe).contains(QStringLiteral("página 3 de 3")));
    EXPECT_EQ(atasListadas(get("/atas?pagina=0")).size(), 20);
    query(QStringLiteral("delete from ata where ATA_ID = %1").arg(nova));
  }
}

TEST_F(WebTest, TheSearchIndexFollowsChangesAndNeverShowsARecordMadePrivate) {
  const qint64 a = ata("1/2026", "2026-01-05", "Solene", "Homenagem à escola", true);
  const qint64 b = ata("2/2026", "2026-01-12", "Solene", "Homenagem ao hospital", true);
  iniciaBuscando(1);
  ASSERT_EQ(atasListadas(get("/atas?texto=homenagem")), (QList<qint64>{b, a}));

  // Unticked on a station: gone from the list and its count at once, before the index knows.
  query(QStringLiteral("update ata set PUBLICA = 'N' where ATA_ID = %1").arg(b));
  RespostaHttp r = get("/atas?texto=homenagem");
  EXPECT_EQ(atasListadas(r), QList<qint64>{a});
  EXPECT_TRUE(texto(r).contains(QStringLiteral("Uma sessão encontrada")));

  // Ticked, or its text changed: in the lists within a few seconds.
  query(QStringLiteral("update ata set PUBLICA = 'S', OBSERVACAO = 'Homenagem ao posto de "
                       "saúde' where ATA_ID = %1")
            .arg(b));
  const qint64 c = ata("3/2026", "2026-01-19", "Ordinária", "Homenagem aos professores", true);
  bool seguiu = false;
  for (int i = 0; i < 100 && !seguiu; ++i) {
    QThread::msleep(100);
    seguiu = atasListadas(get("/atas?texto=homenagem")) == QList<qint64>{c, b, a} &&
             atasListadas(get("/atas?texto=saude")) == QList<qint64>{b};
  }
  EXPECT_TRUE(seguiu);
  EXPECT_TRUE(atasListadas(get("/atas?texto=hospital")).isEmpty());
}

// The index looks at the whole of the public records only when the table's last change moved;
// a change after a quiet while is still followed.
TEST_F(WebTest, TheIndexReadsTheRecordsAgainOnlyWhenTheTableChanged) {
  const qint64 a = ata("1/2026", "2026-01-05", "Solene", "Homenagem à escola", true);
  const tavex::test::ServerAccount conta = tavex::test::testServer();
  ConexaoWeb conexao({conta.host, conta.user, conta.password, conta.port}, dbName,
                     QStringLiteral("teste-alteracao"));
  // Just changed: another change may come within the same second, so the mark is not told.
  EXPECT_FALSE(IndicePublico::ultimaAlteracao(conexao.db()).has_value());
  QThread::sleep(3);
  const std::optional<QString> quieta = IndicePublico::ultimaAlteracao(conexao.db());
  ASSERT_TRUE(quieta.has_value());
  EXPECT_EQ(IndicePublico::ultimaAlteracao(conexao.db()), quieta);

  iniciaBuscando(1);
  QThread::sleep(3);  // several quiet turns: the mark alone is compared
  ASSERT_EQ(atasListadas(get("/atas?texto=escola")), QList<qint64>{a});
  query(QStringLiteral("update ata set OBSERVACAO = 'Homenagem ao hospital' where ATA_ID = %1")
            .arg(a));
  bool seguiu = false;
  for (int i = 0; i < 100 && !seguiu; ++i) {
    QThread::msleep(100);
    seguiu = atasListadas(get("/atas?texto=hospital")) == QList<qint64>{a} &&
             atasListadas(get("/atas?texto=escola")).isEmpty();
  }
  EXPECT_TRUE(seguiu);
  QThread::sleep(3);
  const std::optional<QString> depois = IndicePublico::ultimaAlteracao(conexao.db());
  ASSERT_TRUE(depois.has_value());
  EXPECT_NE(depois, quieta);
}

TEST_F(WebTest, RecordPageShowsItsDataPlayerSegmentsAndSearchTags) {
  const qint64 id = ata("015/2026", "2026-04-07", "Ordinária",
                        "Discussão do PL 12/2026.\nVotação do orçamento.", true, "15.mp3", 3725);
  trecho(id, QStringLiteral("Abertura"), 0, 12);
  trecho(id, QStringLiteral("Votação do orçamento"), 754.6, 3725);
  inicia();
  const RespostaHttp r = get("/ata/" + QByteArray::number(id) + "?t=754");
  ASSERT_EQ(r.status, 200);
  const QString h = texto(r);
  EXPECT_TRUE(
      h.contains(QStringLiteral("<title>Sessão Ordinária nº 015/2026 de 07/04/2026 — "
                                "Câmara Municipal de Teste</title>")));
  EXPECT_TRUE(
      h.contains(QStringLiteral("<meta name=\"description\" content=\"Discussão do PL "
                                "12/2026. Votação do orçamento.\">")));
  EXPECT_TRUE(h.contains(QStringLiteral("<link rel=\"canonical\" href=\"https://arquivo.example/"
                                        "ata/%1\">")
                             .arg(id)));
  EXPECT_TRUE(h.contains(QStringLiteral("<dd>01:02:05</dd>")));
  EXPECT_TRUE(h.contains(QStringLiteral("src=\"/ata/%1/audio#t=754\"").arg(id)));
  EXPECT_TRUE(h.contains(QStringLiteral("href=\"/ata/%1?t=754\"><span class=\"hora\">00:12:34"
                                        "</span> Votação do orçamento</a>")
                             .arg(id)));
  EXPECT_TRUE(h.contains(QStringLiteral("href=\"/ata/%1?t=0\"").arg(id)));
  EXPECT_TRUE(
      h.contains(QStringLiteral("<p>Discussão do PL 12/2026.</p><p>Votação do orçamento."
                                "</p>")));
  // Same page by #t= in the browser; robots and the sitemap lead search engines to it.
  EXPECT_TRUE(texto(get("/robots.txt"))
                  .contains(QStringLiteral("Sitemap: https://arquivo.example/sitemap.xml")));
}

TEST_F(WebTest, EveryResponseCarriesTheSafetyHeaders) {
  const qint64 id = ata("1/2026", "2026-01-05", "Solene", "x", true);
  inicia();
  for (const QByteArray& alvo :
       {QByteArray("/"), QByteArray("/atas?texto=x"), "/ata/" + QByteArray::number(id),
        QByteArray("/estilo.css"), QByteArray("/player.js"), QByteArray("/nada"),
        QByteArray("/atas?de=ontem")}) {
    SCOPED_TRACE(alvo.constData());
    const RespostaHttp r = get(alvo);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.cabecalho("Content-Security-Policy").contains("script-src 'self'"));
    EXPECT_FALSE(r.cabecalho("Content-Security-Policy").contains("unsafe-inline"));
    EXPECT_EQ(r.cabecalho("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.cabecalho("Referrer-Policy"), "strict-origin-when-cross-origin");
  }
  // No script or style is written into a page: the policy forbids it.
  const QString h = texto(get("/ata/" + QByteArray::number(id)));
  EXPECT_FALSE(h.contains(QStringLiteral("<script>")));
  EXPECT_FALSE(h.contains(QStringLiteral("style=")));
}

}  // namespace
}  // namespace tavex::web::test
