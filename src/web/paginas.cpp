/*
 * Builds every page of the public site as UTF-8 bytes by string concatenation, along with the
 * robots.txt and sitemap texts. Each page function calls abre() with a Cabeca (title, description,
 * canonical path, index flag) to get the head, the top band and the opening of main, appends its
 * own body, and closes with fecha(). Text that comes from the database or the request goes into
 * the markup through escapa(); fixed texts, dates and formatted numbers go in as they are. The
 * search pages share formulario() and itemDaLista(), and the result page builds its previous/next
 * links with ligacaoPagina().
 */
#include "web/paginas.h"

#include <QLocale>
#include <QUrlQuery>

#include "core/helpers.h"

namespace tavex::web {
namespace {

// Used as the subtitle on every page, and as the organisation name wherever that name is empty.
const QString kNomeSite = QStringLiteral("Arquivo público de sessões");

// An invalid or null date shows as the fixed words instead of an empty string, so a list item
// never has a bare separator.
QString dataBr(const QDate& d) {
  return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("sem data");
}

// Negative values are clamped to 0 before the cast, and the cast drops any fraction: 75.9 seconds
// formats as 75.
QString duracao(double segundos) {
  return formatSecsToHMS(static_cast<qint32>(segundos < 0 ? 0 : segundos));
}

// The first sentence-sized part of the observations, for lists and the description tag.
QString resumo(const QString& texto, int limite) {
  // Example with limite 240 and 300 characters after whitespace is collapsed: cut to 240; if the
  // last space is at 230 (past 120, half the limit) the cut moves back to it, so no word is split.
  // If the last space is at 50, the cut stays mid-word so the summary is not too short. Either way
  // the ellipsis makes the result up to limite + 1 characters.
  QString t = texto.simplified();
  if (t.size() <= limite)
    return t;
  t.truncate(limite);
  const int espaco = t.lastIndexOf(QLatin1Char(' '));
  if (espaco > limite / 2)
    t.truncate(espaco);
  return t + QStringLiteral("…");
}

// What abre() writes into the head of a page.
struct Cabeca {
  QString titulo;
  QString descricao;
  // Joined to Site::base for the canonical link; with either one empty, no canonical link is
  // written.
  QString canonico;  // path, or empty
  // False adds a noindex, follow robots meta, so crawlers still follow the links on the page but
  // do not list it.
  bool indexar = true;
};

// Returns the doctype, the head, the skip link, the top band and the opening of main; every page
// must end with fecha() so that main, body and html are closed.
QString abre(const Site& site, const Cabeca& c) {
  QString h;
  h += QStringLiteral(
      "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  h += QStringLiteral("<title>") + escapa(c.titulo) + QStringLiteral("</title>\n");
  if (!c.descricao.isEmpty())
    h += QStringLiteral("<meta name=\"description\" content=\"") + escapa(c.descricao) +
         QStringLiteral("\">\n");
  if (!c.indexar)
    h += QStringLiteral("<meta name=\"robots\" content=\"noindex, follow\">\n");
  if (!c.canonico.isEmpty() && !site.base.isEmpty())
    h += QStringLiteral("<link rel=\"canonical\" href=\"") + escapa(site.base + c.canonico) +
         QStringLiteral("\">\n");
  h += QStringLiteral(
      "<link rel=\"stylesheet\" href=\"/estilo.css\">\n"
      "<script src=\"/player.js\" defer></script>\n</head>\n<body>\n"
      "<a class=\"pular\" href=\"#conteudo\">Ir para o conteúdo</a>\n"
      "<header class=\"topo\"><div class=\"faixa\">\n");
  // The band's link to the home page shows the organisation's name, or the site name when no name
  // is set.
  const QString nome = site.organizacao.nome.isEmpty() ? kNomeSite : site.organizacao.nome;
  h += QStringLiteral("<p class=\"orgao\"><a href=\"/\">") + escapa(nome) +
       QStringLiteral("</a></p>\n<p class=\"subtitulo\">") + kNomeSite +
       QStringLiteral("</p>\n</div></header>\n<main id=\"conteudo\" class=\"faixa\">\n");
  return h;
}

// Closes what abre() opened; the footer text is fixed.
QString fecha() {
  return QStringLiteral(
      "</main>\n<footer class=\"rodape faixa\"><p>Gravações e atas publicadas pela "
      "própria Câmara, conforme a Lei de Acesso à Informação.</p></footer>\n</body>\n</html>\n");
}

// Marks the option selected when its value equals the current one. A null and an empty QString
// compare equal, so an empty current value selects the empty "Todas" option.
QString opcao(const QString& valor, const QString& rotulo, const QString& atual) {
  return QStringLiteral("<option value=\"") + escapa(valor) + QLatin1Char('"') +
         (valor == atual ? QStringLiteral(" selected") : QString()) + QLatin1Char('>') +
         escapa(rotulo) + QStringLiteral("</option>");
}

// Fills the search form with the values as typed, so a results page shows the search that produced
// it. The maxlength values are the same limits lePesquisa() enforces, so the browser stops input
// that the server would refuse.
QString formulario(const PedidoPesquisa& p) {
  QString h = QStringLiteral(
      "<form class=\"busca\" method=\"get\" action=\"/atas\" role=\"search\" "
      "aria-labelledby=\"titulo-busca\">\n<h2 id=\"titulo-busca\">Pesquisar sessões</h2>\n"
      "<div class=\"campos\">\n");
  h += QStringLiteral(
           "<div class=\"campo largo\"><label for=\"texto\">Palavras nas observações</label>"
           "<input id=\"texto\" name=\"texto\" type=\"search\" maxlength=\"%1\" value=\"")
           .arg(kMaxTexto) +
       escapa(p.texto) + QStringLiteral("\"></div>\n");
  h += QStringLiteral(
           "<div class=\"campo\"><label for=\"de\">Data inicial</label>"
           "<input id=\"de\" name=\"de\" type=\"date\" value=\"") +
       escapa(p.de) + QStringLiteral("\"></div>\n");
  h += QStringLiteral(
           "<div class=\"campo\"><label for=\"ate\">Data final</label>"
           "<input id=\"ate\" name=\"ate\" type=\"date\" value=\"") +
       escapa(p.ate) + QStringLiteral("\"></div>\n");
  h += QStringLiteral(
           "<div class=\"campo\"><label for=\"numero\">Número</label>"
           "<input id=\"numero\" name=\"numero\" type=\"text\" maxlength=\"%1\" "
           "inputmode=\"text\" value=\"")
           .arg(kMaxNumero) +
       escapa(p.numero) + QStringLiteral("\"></div>\n");
  h += QStringLiteral(
      "<div class=\"campo\"><label for=\"classificacao\">Classificação</label>"
      "<select id=\"classificacao\" name=\"classificacao\">");
  // The empty value means "no class"; lePesquisa() accepts it along with the three names below,
  // and no other values.
  h += opcao(QString(), QStringLiteral("Todas"), p.classificacao);
  for (const QString& c :
       {QStringLiteral("Ordinária"), QStringLiteral("Extraordinária"), QStringLiteral("Solene")})
    h += opcao(c, c, p.classificacao);
  h += QStringLiteral(
      "</select></div>\n</div>\n"
      "<button type=\"submit\" class=\"botao\">Pesquisar</button>\n</form>\n");
  return h;
}

// Each list entry links to /ata/<id> and shows the date, the duration when there is one, and a
// summary of the observations of at most 240 characters plus an ellipsis.
QString itemDaLista(const AtaPublica& a) {
  QString h = QStringLiteral("<li class=\"ata\"><h3><a href=\"/ata/%1\">").arg(a.id) +
              escapa(tituloDaAta(a)) + QStringLiteral("</a></h3>\n<p class=\"meta\">");
  // The datetime attribute gets the ISO date for machines, and is left empty when the date is
  // invalid; the visible text shows the Brazilian form.
  h += QStringLiteral("<time datetime=\"") +
       (a.data.isValid() ? a.data.toString(Qt::ISODate) : QString()) + QStringLiteral("\">") +
       dataBr(a.data) + QStringLiteral("</time>");
  // A zero or negative duration is left out rather than shown as zero.
  if (a.tempo > 0)
    h += QStringLiteral(" · duração ") + duracao(a.tempo);
  h += QStringLiteral("</p>\n");
  if (!a.observacao.trimmed().isEmpty())
    h += QStringLiteral("<p>") + escapa(resumo(a.observacao, 240)) + QStringLiteral("</p>\n");
  return h + QStringLiteral("</li>\n");
}

// Zero and one get their own wording; larger counts use Brazilian digit grouping, so 1234 shows as
// "1.234 sessões encontradas".
QString contagem(qint64 total) {
  if (total == 0)
    return QStringLiteral("Nenhuma sessão encontrada");
  if (total == 1)
    return QStringLiteral("Uma sessão encontrada");
  return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(total) +
         QStringLiteral(" sessões encontradas");
}

// Builds the /atas address for another page of the same search. The caller escapes the result
// before putting it in an href, because the & separators must become &amp; inside HTML.
QString ligacaoPagina(const PedidoPesquisa& p, int pagina, std::optional<qint64> apos) {
  QUrlQuery q;
  // Empty fields are left out, so an unused filter adds nothing to the address.
  auto poe = [&](const char* nome, const QString& valor) {
    if (!valor.isEmpty())
      q.addQueryItem(QString::fromLatin1(nome), valor);
  };
  poe("texto", p.texto);
  poe("de", p.de);
  poe("ate", p.ate);
  poe("numero", p.numero);
  poe("classificacao", p.classificacao);
  // The page number is always written, because poe() skips only empty strings.
  poe("pagina", QString::number(pagina));
  // Set only for the "Próxima" link, to the key of the last record on the current page; the
  // "Anterior" link passes nullopt.
  if (apos)
    poe("apos", QString::number(*apos));
  // FullyEncoded percent-encodes the values, so accented letters and reserved characters in the
  // words survive the round trip through the address.
  return QStringLiteral("/atas?") + q.toString(QUrl::FullyEncoded);
}

// Whole seconds print without decimals and the rest with three: 12.0 gives "12", 12.5 gives
// "12.500".
QString segundosTexto(double s) {
  const qint64 inteiro = static_cast<qint64>(s);
  return inteiro == s ? QString::number(inteiro) : QString::number(s, 'f', 3);
}

}  // namespace

// Replaces the five characters that end text or an attribute with entities and copies everything
// else unchanged. For example, Tom & "Ana" becomes Tom &amp; &quot;Ana&quot;.
QString escapa(const QString& texto) {
  QString r;
  // Sixteen spare characters leave room for a few entities before the string has to grow.
  r.reserve(texto.size() + 16);
  for (const QChar c : texto) {
    switch (c.unicode()) {
      case '&':
        r += QStringLiteral("&amp;");
        break;
      case '<':
        r += QStringLiteral("&lt;");
        break;
      case '>':
        r += QStringLiteral("&gt;");
        break;
      case '"':
        r += QStringLiteral("&quot;");
        break;
      case '\'':
        r += QStringLiteral("&#39;");
        break;
      default:
        r += c;
    }
  }
  return r;
}

// The five entities written by escapa() are all valid in XML as well, so the sitemap uses the same
// function.
QString escapaXml(const QString& texto) {
  return escapa(texto);
}

// Pastes the class and the number as stored, without escaping; every caller passes the result
// through escapa().
QString tituloDaAta(const AtaPublica& a) {
  return QStringLiteral("Sessão ") + a.classificacao + QStringLiteral(" nº ") + a.numero;
}

// total is the number of public records, which may be larger than the length of ultimas; ultimas
// are the records shown in the list.
QByteArray paginaInicial(const Site& site, const std::vector<AtaPublica>& ultimas, qint64 total) {
  const QString nome = site.organizacao.nome.isEmpty() ? kNomeSite : site.organizacao.nome;
  QString h = abre(site, {nome + QStringLiteral(" — ") + kNomeSite,
                          QStringLiteral("Gravações e atas das sessões de ") + nome +
                              QStringLiteral(": pesquise por data, número, classificação ou "
                                             "palavras e ouça a partir do trecho que interessa."),
                          QStringLiteral("/"), true});
  h += QStringLiteral("<h1>Sessões gravadas</h1>\n");
  // An empty request gives an empty form with "Todas" selected.
  h += formulario({});
  h += QStringLiteral(
      "<section aria-labelledby=\"titulo-ultimas\">\n"
      "<h2 id=\"titulo-ultimas\">Últimas sessões</h2>\n");
  if (ultimas.empty()) {
    h += QStringLiteral("<p>Nenhuma sessão publicada ainda.</p>\n");
  } else {
    h += QStringLiteral("<ol class=\"lista\">\n");
    for (const AtaPublica& a : ultimas)
      h += itemDaLista(a);
    h += QStringLiteral("</ol>\n");
    // The link to the full list appears only when there are more records than the ones listed.
    if (total > static_cast<qint64>(ultimas.size()))
      h += QStringLiteral("<p><a href=\"/atas\">Ver todas as sessões (") + contagem(total) +
           QStringLiteral(")</a></p>\n");
  }
  h += QStringLiteral("</section>\n") + fecha();
  return h.toUtf8();
}

// The title includes the words as typed and the page position; abre() escapes it.
QByteArray paginaResultados(const Site& site, const PedidoPesquisa& p, const Resultado& r) {
  QString titulo = QStringLiteral("Pesquisa de sessões");
  if (!p.texto.isEmpty())
    titulo += QStringLiteral(": ") + p.texto;
  if (r.paginas > 1)
    titulo += QStringLiteral(" (página %1 de %2)").arg(r.pagina).arg(r.paginas);
  // Result lists are for visitors; search engines find each record through the sitemap.
  QString h = abre(site, {titulo, QString(), QString(), false});
  // No description or canonical path, and indexar false: result lists carry noindex, and robots()
  // also disallows /atas.
  h += QStringLiteral("<h1>Pesquisa de sessões</h1>\n");
  h += formulario(p);
  h += QStringLiteral(
           "<section aria-labelledby=\"titulo-resultados\">\n"
           "<h2 id=\"titulo-resultados\">Resultado</h2>\n<p class=\"contagem\" "
           "role=\"status\">") +
       contagem(r.total);
  if (r.paginas > 1)
    h += QStringLiteral(" · página %1 de %2").arg(r.pagina).arg(r.paginas);
  h += QStringLiteral("</p>\n");
  if (!r.atas.empty()) {
    // The list numbering continues across pages: page 3 with 20 per page starts at 41.
    h += QStringLiteral("<ol class=\"lista\" start=\"%1\">\n").arg((r.pagina - 1) * kPorPagina + 1);
    for (const AtaPublica& a : r.atas)
      h += itemDaLista(a);
    h += QStringLiteral("</ol>\n");
  }
  if (r.paginas > 1) {
    h += QStringLiteral("<nav class=\"paginas\" aria-label=\"Páginas do resultado\">\n");
    // The previous-page link carries no apos key, so it is found by page number alone.
    if (r.pagina > 1)
      h += QStringLiteral("<a rel=\"prev\" href=\"") +
           escapa(ligacaoPagina(p, r.pagina - 1, std::nullopt)) +
           QStringLiteral("\">Anterior</a>\n");
    // No "Próxima" link when the current page is empty, because the key of its last record is
    // needed for the link.
    if (r.pagina < r.paginas && !r.atas.empty())
      h += QStringLiteral("<a rel=\"next\" href=\"") +
           escapa(ligacaoPagina(p, r.pagina + 1, r.atas.back().id)) +
           QStringLiteral("\">Próxima</a>\n");
    h += QStringLiteral("</nav>\n");
  }
  h += QStringLiteral("</section>\n") + fecha();
  return h.toUtf8();
}

// inicio is the second from which the player should start, already checked by leSegundo(); nullopt
// leaves the audio address without a time fragment.
QByteArray paginaAta(const Site& site, const AtaPublica& a,
                     const std::vector<TrechoPublico>& trechos, std::optional<double> inicio) {
  const QString nome = site.organizacao.nome.isEmpty() ? kNomeSite : site.organizacao.nome;
  const QString titulo = tituloDaAta(a) + QStringLiteral(" de ") + dataBr(a.data);
  // The meta description is the observations cut at 155 characters, or, when there are none, the
  // title followed by the organisation name.
  QString descricao = a.observacao.trimmed().isEmpty() ? titulo + QStringLiteral(" — ") + nome
                                                       : resumo(a.observacao, 155);
  QString h = abre(site, {titulo + QStringLiteral(" — ") + nome, descricao,
                          QStringLiteral("/ata/%1").arg(a.id), true});
  h += QStringLiteral(
           "<p class=\"trilha\"><a href=\"/\">Início</a> › <a href=\"/atas\">Sessões"
           "</a></p>\n<h1>") +
       escapa(tituloDaAta(a)) + QStringLiteral("</h1>\n<dl class=\"dados\">\n");
  // The caller must escape valor itself; the labels passed here are fixed text.
  auto item = [&](const QString& rotulo, const QString& valor) {
    h += QStringLiteral("<div><dt>") + rotulo + QStringLiteral("</dt><dd>") + valor +
         QStringLiteral("</dd></div>\n");
  };
  item(QStringLiteral("Número"), escapa(a.numero));
  item(QStringLiteral("Data"), QStringLiteral("<time datetime=\"") +
                                   (a.data.isValid() ? a.data.toString(Qt::ISODate) : QString()) +
                                   QStringLiteral("\">") + dataBr(a.data) +
                                   QStringLiteral("</time>"));
  item(QStringLiteral("Classificação"), escapa(a.classificacao));
  if (a.tempo > 0)
    item(QStringLiteral("Duração"), duracao(a.tempo));
  h += QStringLiteral("</dl>\n");
  // Each non-blank line becomes its own paragraph, with its ends trimmed and its text escaped.
  if (!a.observacao.trimmed().isEmpty()) {
    h += QStringLiteral("<h2>Observações</h2>\n<div class=\"observacoes\">");
    // Paragraphs as the clerk typed them.
    for (const QString& par : a.observacao.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      if (!par.trimmed().isEmpty())
        h += QStringLiteral("<p>") + escapa(par.trimmed()) + QStringLiteral("</p>");
    h += QStringLiteral("</div>\n");
  }
  // The audio address is built only from the numeric id, never from the stored file name.
  const QString audio = QStringLiteral("/ata/%1/audio").arg(a.id);
  // With no file name there is neither a player nor a segment list, only a note that nothing is
  // published.
  if (!a.nomeArquivo.isEmpty()) {
    h += QStringLiteral(
             "<h2 id=\"titulo-gravacao\">Gravação</h2>\n"
             "<audio id=\"gravacao\" controls preload=\"metadata\" "
             "aria-labelledby=\"titulo-gravacao\" src=\"") +
         escapa(audio + (inicio ? QStringLiteral("#t=") + segundosTexto(*inicio) : QString())) +
         QStringLiteral("\"><a href=\"") + escapa(audio) +
         QStringLiteral("\">Baixar a gravação</a></audio>\n");
    h += QStringLiteral("<p class=\"baixar\"><a href=\"") + escapa(audio) +
         QStringLiteral("\" download>Baixar a gravação</a></p>\n");
  } else {
    h += QStringLiteral("<p>Esta sessão não tem gravação publicada.</p>\n");
  }
  // Segments are listed only when there is a recording to jump into.
  if (!trechos.empty() && !a.nomeArquivo.isEmpty()) {
    h += QStringLiteral(
        "<section aria-labelledby=\"titulo-trechos\">\n<h2 id=\"titulo-trechos\">"
        "Trechos</h2>\n<ol class=\"trechos\">\n");
    for (const TrechoPublico& t : trechos) {
      // Seconds are floored for the address: a segment at 75.8 links to /ata/7?t=75 with data-t
      // 75, while the visible time comes from duracao(), which also drops the fraction.
      const QString s = segundosTexto(std::floor(t.inicio));
      const QString href = QStringLiteral("/ata/%1?t=%2").arg(a.id).arg(s);
      h += QStringLiteral("<li><a class=\"trecho\" data-t=\"") + s + QStringLiteral("\" href=\"") +
           escapa(href) + QStringLiteral("\"><span class=\"hora\">") + duracao(t.inicio) +
           QStringLiteral("</span> ") + escapa(t.descricao) +
           QStringLiteral("</a> <button type=\"button\" class=\"copiar\" hidden data-href=\"") +
           escapa(href) + QStringLiteral("\" aria-label=\"Copiar link do trecho ") +
           escapa(t.descricao) + QStringLiteral("\">Copiar link</button></li>\n");
    }
    h += QStringLiteral("</ol>\n</section>\n");
  }
  // An empty live region into which the player script writes the "link copied" notice; the copy
  // buttons above start hidden, and the script shows them.
  h +=
      QStringLiteral("<p id=\"aviso\" class=\"aviso\" role=\"status\" aria-live=\"polite\"></p>\n");
  h += fecha();
  return h.toUtf8();
}

// Any status not listed, 500 included, gets the generic server-error sentence.
QString mensagemDoStatus(int status) {
  switch (status) {
    case 400:
      return QStringLiteral("O endereço pedido não é válido. Confira os dados da pesquisa.");
    case 404:
      return QStringLiteral("Página não encontrada. A sessão pode não estar publicada.");
    case 405:
      return QStringLiteral("Este site só aceita consultas.");
    case 414:
      return QStringLiteral("O endereço pedido é longo demais.");
    case 416:
      return QStringLiteral("O trecho pedido da gravação não existe.");
    default:
      return QStringLiteral("Ocorreu um erro no servidor. Tente novamente em alguns instantes.");
  }
}

// A Site built from scratch has an empty base, so an error page never gets a canonical link; with
// an empty name, the band shows the site name.
QByteArray paginaErro(const QString& nomeOrganizacao, int status) {
  Site site;
  site.organizacao.nome = nomeOrganizacao;
  // The title keeps the text before the first full stop: "Página não encontrada — " followed by
  // the site name.
  QString h = abre(site, {mensagemDoStatus(status).section(QLatin1Char('.'), 0, 0) +
                              QStringLiteral(" — ") + kNomeSite,
                          QString(), QString(), false});
  // The first sentence as the heading, the rest below it.
  const QString m = mensagemDoStatus(status);
  // For 404 the heading is "Página não encontrada" and the paragraph is "A sessão pode não estar
  // publicada."; for 405, whose message has no ". ", the whole sentence becomes the heading.
  const int ponto = m.indexOf(QStringLiteral(". "));
  h += QStringLiteral("<h1>") + (ponto < 0 ? m : m.left(ponto)) + QStringLiteral("</h1>\n");
  if (ponto >= 0)
    h += QStringLiteral("<p>") + m.mid(ponto + 2) + QStringLiteral("</p>\n");
  h += QStringLiteral("<p><a href=\"/\">Voltar ao início</a></p>\n") + fecha();
  return h.toUtf8();
}

QByteArray robots(const QString& base) {
  // Result lists are closed to crawlers, while the home page and the record pages stay open.
  QString r = QStringLiteral("User-agent: *\nAllow: /\nDisallow: /atas\n");
  // The Sitemap line needs an absolute address, so it is left out when the base is unknown.
  if (!base.isEmpty())
    r += QStringLiteral("Sitemap: ") + base + QStringLiteral("/sitemap.xml\n");
  return r.toUtf8();
}

// One urlset with the home page first and then one entry per pair of key and date, in the order
// given.
QByteArray sitemap(const QString& base, const std::vector<std::pair<qint64, QDate>>& atas) {
  QString x = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n");
  x += QStringLiteral("<url><loc>") + escapaXml(base + QStringLiteral("/")) +
       QStringLiteral("</loc></url>\n");
  for (const auto& [id, data] : atas) {
    x += QStringLiteral("<url><loc>") + escapaXml(base + QStringLiteral("/ata/%1").arg(id)) +
         QStringLiteral("</loc>");
    // lastmod is written only for a valid date, in ISO form.
    if (data.isValid())
      x += QStringLiteral("<lastmod>") + data.toString(Qt::ISODate) + QStringLiteral("</lastmod>");
    x += QStringLiteral("</url>\n");
  }
  x += QStringLiteral("</urlset>\n");
  return x.toUtf8();
}

// Lists parts 1 to partes as /sitemap.xml?parte=i; with partes 0 or less the index is empty.
QByteArray indiceSitemap(const QString& base, int partes) {
  QString x = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n");
  for (int i = 1; i <= partes; ++i)
    x += QStringLiteral("<sitemap><loc>") +
         escapaXml(base + QStringLiteral("/sitemap.xml?parte=%1").arg(i)) +
         QStringLiteral("</loc></sitemap>\n");
  x += QStringLiteral("</sitemapindex>\n");
  return x.toUtf8();
}

}  // namespace tavex::web
