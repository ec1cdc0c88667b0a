#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "web/consultas.h"
#include "web/pedido.h"

namespace tavex::web {

// The site's pages, rendered on the server in Portuguese. Every value that came from the
// database or the visitor passes through escapa() on its way into the page.

// Text safe inside HTML text and inside a double- or single-quoted attribute.
QString escapa(const QString& texto);
// The same for XML (the sitemap).
QString escapaXml(const QString& texto);

// "https://camara.example" without a trailing slash: for the canonical link, the sitemap and
// robots.txt.
struct Site {
  Organizacao organizacao;
  QString base;
};

QByteArray paginaInicial(const Site& site, const std::vector<AtaPublica>& ultimas, qint64 total);
QByteArray paginaResultados(const Site& site, const PedidoPesquisa& pedido,
                            const Resultado& resultado);
QByteArray paginaAta(const Site& site, const AtaPublica& ata,
                     const std::vector<TrechoPublico>& trechos, std::optional<double> inicio);
// An error page: status and a sentence for the visitor, no detail of the fault.
QByteArray paginaErro(const QString& nomeOrganizacao, int status);
QString mensagemDoStatus(int status);

QByteArray robots(const QString& base);
// The public records in one urlset (`parte` 0: up to kPorSitemap), or an index of parts.
QByteArray sitemap(const QString& base, const std::vector<std::pair<qint64, QDate>>& atas);
QByteArray indiceSitemap(const QString& base, int partes);
inline constexpr int kPorSitemap = 50000;

QByteArray estilo();
QByteArray script();

// "Sessão Ordinária nº 012/2026" as the site names a record.
QString tituloDaAta(const AtaPublica& ata);

}  // namespace tavex::web
