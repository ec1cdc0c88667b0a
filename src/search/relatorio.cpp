#include "search/relatorio.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>

#include "core/errors.h"

namespace tavex {

namespace {

// The page inside its margins, in millimetres.
constexpr double kLargura = 190.0;
constexpr double kAltura = 277.0;
constexpr double kRodapePagina = 8.0;
constexpr double kLimiteConteudo = kAltura - kRodapePagina;
constexpr double kTitulo = 45.0;
constexpr double kCabecalhoColunas = 9.1;
constexpr double kDetalhe = 5.0;
constexpr double kTotal = 8.0;
// Text sits this far inside its box (two and one pixels of the screen the layout was drawn on).
constexpr double kFolgaX = 2 * 25.4 / 96;
constexpr double kFolgaY = 1 * 25.4 / 96;
// A criterion longer than this many lines is cut with an ellipsis, so the title fits its page.
constexpr int kLinhasCriterio = 6;
const QColor kPrata(0xC0, 0xC0, 0xC0);

struct Coluna {
  double x;
  double largura;
};
constexpr Coluna kNumero{2, 27}, kData{30, 21}, kClassificacao{52, 25}, kObservacoes{78, 111};

QFont fonte(double pontos, bool negrito = false, bool italico = false) {
  // Arial where it exists; fontconfig gives Liberation Sans, which has its metrics.
  QFont f(QStringLiteral("Arial"));
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(pontos);
  f.setBold(negrito);
  f.setItalic(italico);
  return f;
}

using Linhas = std::vector<std::pair<int, int>>;  // start and length of each line

// Draws in millimetres on a device measured in pixels.
class Pagina {
 public:
  explicit Pagina(QPaintDevice& device)
      : device_(device), k_(device.logicalDpiY() / 25.4), kx_(device.logicalDpiX() / 25.4) {}

  double px(double mm) const { return mm * k_; }
  double pxX(double mm) const { return mm * kx_; }
  double mm(double px) const { return px / k_; }
  QPaintDevice& device() { return device_; }

  // Breaks `texto` into lines that fit `largura` mm: at word boundaries, anywhere inside a word
  // wider than the line; the text's own line breaks kept.
  Linhas quebra(const QString& texto, const QFont& f, double largura) const {
    Linhas linhas;
    const double maximo = pxX(std::max(0.1, largura - 2 * kFolgaX));
    const QFontMetricsF fm(f, &device_);
    if (!texto.contains(QLatin1Char('\n')) && !texto.contains(QLatin1Char('\r')) &&
        fm.horizontalAdvance(texto) <= maximo) {
      linhas.emplace_back(0, texto.size());
      return linhas;
    }
    // One character for one, so the lines' offsets hold in the original text.
    QString semQuebras = texto;
    for (QChar& c : semQuebras)
      if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
        c = QChar::LineSeparator;
    QTextLayout layout(semQuebras, f, &device_);
    QTextOption opcao;
    opcao.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opcao);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    for (QTextLine linha = layout.createLine(); linha.isValid(); linha = layout.createLine()) {
      linha.setLineWidth(maximo);
      linhas.emplace_back(linha.textStart(), linha.textLength());
    }
    layout.endLayout();
    if (linhas.empty())
      linhas.emplace_back(0, 0);
    return linhas;
  }

  double alturaLinha(const QFont& f) const { return mm(QFontMetricsF(f, &device_).lineSpacing()); }
  double altura(const Linhas& linhas, const QFont& f) const {
    return static_cast<double>(linhas.size()) * alturaLinha(f) + 2 * kFolgaY;
  }

  void escreve(QPainter& p, double x, double y, double largura, const QFont& f,
               const QString& texto, const Linhas& linhas, Qt::Alignment alinhamento) {
    p.setFont(f);
    const QFontMetricsF fm(f, &device_);
    double base = px(y + kFolgaY) + fm.ascent();
    for (const auto& [inicio, tamanho] : linhas) {
      QString linha = texto.mid(inicio, tamanho);
      while (!linha.isEmpty() &&
             (linha.back() == QLatin1Char('\n') || linha.back() == QLatin1Char('\r')))
        linha.chop(1);
      double dx = pxX(x + kFolgaX);
      const double livre = pxX(largura - 2 * kFolgaX) - fm.horizontalAdvance(linha);
      if (alinhamento & Qt::AlignRight)
        dx += livre;
      else if (alinhamento & Qt::AlignHCenter)
        dx += livre / 2;
      p.drawText(QPointF(dx, base), linha);
      base += fm.lineSpacing();
    }
  }
  // One line, no wrapping (cut at the box's edge).
  void escreveLinha(QPainter& p, double x, double y, double largura, const QFont& f,
                    const QString& texto, Qt::Alignment alinhamento = Qt::AlignLeft) {
    escreve(p, x, y, largura, f, texto, Linhas{{0, static_cast<int>(texto.size())}}, alinhamento);
  }

  void regua(QPainter& p, double x, double y, double largura, const QColor& cor = Qt::black) {
    QPen pen(cor);
    pen.setWidthF(px(0.26));
    p.setPen(pen);
    p.drawLine(QPointF(pxX(x), px(y)), QPointF(pxX(x + largura), px(y)));
    p.setPen(Qt::black);
  }

 private:
  QPaintDevice& device_;
  double k_;
  double kx_;
};

// A criterion's value, cut to kLinhasCriterio lines.
Linhas linhasCriterio(const Pagina& pg, QString& texto, const QFont& f, double largura) {
  Linhas linhas = pg.quebra(texto, f, largura);
  if (static_cast<int>(linhas.size()) > kLinhasCriterio) {
    linhas.resize(kLinhasCriterio);
    auto& [inicio, tamanho] = linhas.back();
    const QFontMetricsF fm(f, &const_cast<Pagina&>(pg).device());
    texto = texto.left(inicio) +
            fm.elidedText(texto.mid(inicio), Qt::ElideRight, pg.pxX(largura - 2 * kFolgaX));
    tamanho = static_cast<int>(texto.size()) - inicio;
  }
  return linhas;
}

struct Detalhe {
  Linhas numero, data, classificacao, observacao;
  double altura = kDetalhe;
};

}  // namespace

std::optional<std::vector<LinhaRelatorio>> linhasDoRelatorio(QSqlDatabase db,
                                                             const CriteriosPesquisa& criterios,
                                                             const ProgressoRelatorio& progresso) {
  const qint64 total = progresso ? contaRegistros(db, criterios) : 0;
  if (progresso && !progresso(0, total))
    return std::nullopt;
  std::vector<LinhaRelatorio> linhas;
  CursorPesquisa cursor(db, criterios);
  while (!cursor.fim()) {
    for (LinhaAta& l : cursor.proximas(2000))
      linhas.push_back({std::move(l.numero), textoData(l.data), std::move(l.classificacao),
                        std::move(l.observacao)});
    if (progresso && !progresso(static_cast<qint64>(linhas.size()), total))
      return std::nullopt;
  }
  return linhas;
}

namespace {
// A CR LF (as typed on Windows desks) is one line break on paper.
void normaliza(QString& texto) {
  if (texto.contains(QLatin1Char('\r')))
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
}  // namespace

RelatorioAtas::RelatorioAtas(CabecalhoRelatorio cabecalho, std::vector<LinhaRelatorio> linhas)
    : cabecalho_(std::move(cabecalho)), linhas_(std::move(linhas)) {
  for (QString* t : {&cabecalho_.numero, &cabecalho_.palavraChave, &cabecalho_.classificacao})
    normaliza(*t);
  for (LinhaRelatorio& l : linhas_)
    normaliza(l.observacao);
}

std::optional<int> RelatorioAtas::imprime(QPagedPaintDevice& device,
                                          const ProgressoRelatorio& progresso) {
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
  Pagina pg(device);
  const QFont f10 = fonte(10), f10b = fonte(10, true), f10i = fonte(10, false, true);
  const QFont f12 = fonte(12), f12i = fonte(12, false, true);
  const QFont f20b = fonte(20, true), f18b = fonte(18, true);
  const qint64 total = static_cast<qint64>(linhas_.size());
  // Progress counts the layout and the drawing of every row.
  auto avisa = [&](qint64 feito) { return !progresso || progresso(feito, 2 * total); };

  // Title block: the criteria may wrap and push what follows down.
  QString numero = cabecalho_.numero, data = cabecalho_.data,
          classificacao = cabecalho_.classificacao, palavra = cabecalho_.palavraChave;
  const Linhas lNumero = linhasCriterio(pg, numero, f10i, 38);
  const Linhas lData = linhasCriterio(pg, data, f10i, 38);
  const Linhas lClasse = linhasCriterio(pg, classificacao, f10i, 38);
  const Linhas lPalavra = linhasCriterio(pg, palavra, f10i, 38);
  const double linhaCriterio = 6.0;
  const double desloca =
      std::max(0.0, std::max(pg.altura(lNumero, f10i), pg.altura(lData, f10i)) - linhaCriterio);
  const double fimTitulo =
      38 + desloca + std::max(pg.altura(lClasse, f10i), pg.altura(lPalavra, f10i));
  const double alturaTitulo = std::max(kTitulo, fimTitulo + 2);

  // Layout: the detail rows of each page.
  std::vector<Detalhe> detalhes(linhas_.size());
  std::vector<std::pair<size_t, size_t>> paginas;  // first and end row of each page
  double y = alturaTitulo + kCabecalhoColunas;
  size_t inicioPagina = 0;
  for (size_t i = 0; i < linhas_.size(); ++i) {
    const LinhaRelatorio& l = linhas_[i];
    Detalhe& d = detalhes[i];
    d.numero = pg.quebra(l.numero, f10, kNumero.largura);
    d.data = pg.quebra(l.data, f10, kData.largura);
    d.classificacao = pg.quebra(l.classificacao, f10, kClassificacao.largura);
    d.observacao = pg.quebra(l.observacao, f10, kObservacoes.largura);
    d.altura = std::max({kDetalhe, pg.altura(d.numero, f10), pg.altura(d.data, f10),
                         pg.altura(d.classificacao, f10), pg.altura(d.observacao, f10)});
    // A row that would cross the page footer starts the next page (unless it is the page's
    // first, which no page could hold better).
    if (y + d.altura > kLimiteConteudo && i > inicioPagina) {
      paginas.emplace_back(inicioPagina, i);
      inicioPagina = i;
      y = kCabecalhoColunas;
    }
    y += d.altura;
    if ((i % 256) == 0 && !avisa(static_cast<qint64>(i)))
      return std::nullopt;
  }
  bool totalNovaPagina = y + kTotal > kLimiteConteudo;
  paginas.emplace_back(inicioPagina, linhas_.size());
  if (totalNovaPagina)
    paginas.emplace_back(linhas_.size(), linhas_.size());
  const int nPaginas = static_cast<int>(paginas.size());

  QPainter p;
  if (!p.begin(&device))
    throw Error(QStringLiteral("Não foi possível iniciar a impressão."));
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QString emitido = QStringLiteral("Emitido em: ") +
                          QLocale().toString(cabecalho_.emitido.date(), QLocale::ShortFormat) +
                          QLatin1Char(' ') +
                          cabecalho_.emitido.time().toString(QStringLiteral("HH:mm:ss"));
  for (int n = 0; n < nPaginas; ++n) {
    if (n > 0 && !device.newPage())
      throw Error(QStringLiteral("Não foi possível iniciar uma nova página."));
    y = 0;
    if (n == 0) {
      pg.escreveLinha(p, 0, 0, 93.7, f12, cabecalho_.clienteFone);
      pg.escreveLinha(p, kLargura - 95.8, 0, 95.8, f12, emitido, Qt::AlignRight);
      pg.regua(p, 0, 5.6, kLargura);
      pg.escreveLinha(p, 0, 5.6, kLargura, f20b, cabecalho_.clienteNome, Qt::AlignHCenter);
      pg.escreveLinha(p, 0, 13.6, kLargura, f18b, QStringLiteral("Lista de Atas"),
                      Qt::AlignHCenter);
      pg.regua(p, 0, 22.75, kLargura);
      pg.escreveLinha(p, 2, 25, 60, f10, QStringLiteral("Consulta realizada:"));
      pg.escreveLinha(p, 6, 32, 15, f10, QStringLiteral("Número:"));
      pg.escreve(p, 21, 32, 38, f10i, numero, lNumero, Qt::AlignLeft);
      pg.escreveLinha(p, 68, 32, 10, f10, QStringLiteral("Data:"));
      pg.escreve(p, 78, 32, 38, f10i, data, lData, Qt::AlignLeft);
      pg.escreveLinha(p, 6, 38 + desloca, 23, f10, QStringLiteral("Classificação:"));
      pg.escreve(p, 29, 38 + desloca, 38, f10i, classificacao, lClasse, Qt::AlignLeft);
      pg.escreveLinha(p, 68, 38 + desloca, 25, f10, QStringLiteral("Palavra-chave:"));
      pg.escreve(p, 93, 38 + desloca, 38, f10i, palavra, lPalavra, Qt::AlignLeft);
      y = alturaTitulo;
    }
    // Column header.
    pg.escreveLinha(p, kNumero.x, y + 4, kNumero.largura, f10b, QStringLiteral("Número"));
    pg.escreveLinha(p, kData.x, y + 4, kData.largura, f10b, QStringLiteral("Data"));
    pg.escreveLinha(p, kClassificacao.x, y + 4, kClassificacao.largura, f10b,
                    QStringLiteral("Classificação"));
    pg.escreveLinha(p, kObservacoes.x, y + 4, kObservacoes.largura, f10b,
                    QStringLiteral("Observações"));
    pg.regua(p, 0, y + kCabecalhoColunas, kLargura, kPrata);
    y += kCabecalhoColunas;

    const auto [primeira, fim] = paginas[static_cast<size_t>(n)];
    for (size_t i = primeira; i < fim; ++i) {
      const LinhaRelatorio& l = linhas_[i];
      const Detalhe& d = detalhes[i];
      pg.escreve(p, kNumero.x, y, kNumero.largura, f10, l.numero, d.numero, Qt::AlignLeft);
      pg.escreve(p, kData.x, y, kData.largura, f10, l.data, d.data, Qt::AlignLeft);
      pg.escreve(p, kClassificacao.x, y, kClassificacao.largura, f10, l.classificacao,
                 d.classificacao, Qt::AlignLeft);
      pg.escreve(p, kObservacoes.x, y, kObservacoes.largura, f10, l.observacao, d.observacao,
                 Qt::AlignLeft);
      y += d.altura;
      if ((i % 256) == 0 && !avisa(total + static_cast<qint64>(i))) {
        p.end();
        return std::nullopt;
      }
    }
    if (n == nPaginas - 1) {
      pg.regua(p, 0, y + 1, 27, kPrata);
      pg.escreveLinha(p, 1, y + 2, 15, f10b, QStringLiteral("Total:"), Qt::AlignRight);
      pg.escreveLinha(p, 16, y + 2, 13, f10, QString::number(total));
    }
    // Page footer.
    pg.regua(p, 0, kLimiteConteudo, kLargura);
    pg.escreveLinha(p, 0, kLimiteConteudo + 1, 128.7, f12i, QStringLiteral("tavex Sound"));
    pg.escreveLinha(p, 130, kLimiteConteudo + 1, 60, f12,
                    QStringLiteral("Página: %1/%2").arg(n + 1).arg(nPaginas), Qt::AlignRight);
  }
  p.end();
  avisa(2 * total);
  return nPaginas;
}

std::optional<int> RelatorioAtas::salvaPdf(const QString& path,
                                           const ProgressoRelatorio& progresso) {
  std::optional<int> paginas;
  {
    QPdfWriter pdf(path);
    pdf.setResolution(600);
    pdf.setCreator(QStringLiteral("tavex Sound"));
    pdf.setTitle(QStringLiteral("Lista de Atas"));
    paginas = imprime(pdf, progresso);
  }
  QFile arquivo(path);
  if (!paginas) {
    arquivo.remove();
    return paginas;
  }
  if (!arquivo.exists() || arquivo.size() == 0)
    throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\".").arg(path));
  return paginas;
}

QString nomePdfRelatorio(const QDateTime& quando) {
  return QStringLiteral("Lista-de-Atas-") + quando.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) +
         QStringLiteral(".pdf");
}

}  // namespace tavex
