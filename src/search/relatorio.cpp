#include "search/relatorio.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLocale>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
// The date criterion's box: wide enough for a period on one line.
constexpr double kLarguraData = 60.0;
// A criterion longer than this many lines is cut with an ellipsis, so the title fits its page.
constexpr int kLinhasCriterio = 6;
const QColor kPrata(0xC0, 0xC0, 0xC0);

struct Coluna {
  double x;
  double largura;
};
constexpr Coluna kNumero{2, 27}, kData{30, 21}, kClassificacao{52, 25}, kObservacoes{78, 111};

// A font and the metrics the layout reads, taken once for the device.
struct Fonte {
  QFont font;
  double ascent = 0;       // px
  double entrelinhas = 0;  // px from one baseline to the next
};

QFont fonte(double pontos, bool negrito = false, bool italico = false) {
  // Arial where it exists; fontconfig gives Liberation Sans, which has its metrics.
  QFont f(QStringLiteral("Arial"));
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(pontos);
  f.setBold(negrito);
  f.setItalic(italico);
  return f;
}

// A text laid out: its lines, kept by the page that laid it out.
struct Texto {
  quint32 primeiraLinha = 0;
  quint32 linhas = 0;
  bool glifos = false;  // its glyphs kept, or drawn from its text
};

// Glyphs kept at most (12 bytes each): a list far longer than usual is drawn from its text past
// this, shaped again but without its memory growing by that much.
constexpr size_t kMaximoGlifos = size_t{4} << 20;

// Draws in millimetres on a device measured in pixels. On a PDF every text is shaped once, when it
// is laid out, and its glyphs are kept until they are drawn, since shaping was most of the cost
// of a long list. The preview's pages record text, not glyphs, so there the lines are drawn as
// text.
class Pagina {
 public:
  Pagina(QPaintDevice& device, bool glifos)
      : device_(device),
        k_(device.logicalDpiY() / 25.4),
        kx_(device.logicalDpiX() / 25.4),
        glifos_(glifos) {}

  double px(double mm) const { return mm * k_; }
  double pxX(double mm) const { return mm * kx_; }
  double mm(double px) const { return px / k_; }
  QPaintDevice& device() const { return device_; }

  Fonte fonte(double pontos, bool negrito = false, bool italico = false) const {
    Fonte f{tavex::fonte(pontos, negrito, italico)};
    const QFontMetricsF fm(f.font, &device_);
    f.ascent = fm.ascent();
    f.entrelinhas = fm.lineSpacing();
    return f;
  }

  // Breaks `texto` into lines that fit `largura` mm: at word boundaries, anywhere inside a word
  // wider than the line; the text's own line breaks kept. With `quebra` false, one line (its
  // breaks read as spaces) that may run past the box.
  Texto diagrama(const QString& texto, const Fonte& f, double largura, bool quebra = true) {
    const double maximo = pxX(std::max(0.1, largura - 2 * kFolgaX));
    // One character for one, so the lines' offsets hold in the original text.
    QString semQuebras = texto;
    for (QChar& c : semQuebras)
      if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
        c = quebra ? QChar(QChar::LineSeparator) : QChar(QLatin1Char(' '));
    QTextLayout layout(semQuebras, f.font, &device_);
    QTextOption opcao;
    opcao.setWrapMode(quebra ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    opcao.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(opcao);
    Texto t{static_cast<quint32>(linhas_.size()), 0,
            glifos_ && indices_.size() + static_cast<size_t>(texto.size()) <= kMaximoGlifos};
    // The shaping stays with the layout until its glyphs are read below.
    layout.setCacheEnabled(t.glifos);
    layout.beginLayout();
    for (QTextLine linha = layout.createLine(); linha.isValid(); linha = layout.createLine())
      linha.setLineWidth(maximo);
    layout.endLayout();
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine linha = layout.lineAt(i);
      Linha l{linha.textStart(), linha.textLength(), linha.horizontalAdvance(),
              static_cast<quint32>(trechos_.size()), 0};
      if (t.glifos) {
        const QPointF base(linha.x(), linha.y() + linha.ascent());
        for (const QGlyphRun& run : linha.glyphRuns()) {
          const QList<quint32> indices = run.glyphIndexes();
          const QList<QPointF> posicoes = run.positions();
          trechos_.push_back({static_cast<quint32>(indices_.size()),
                              static_cast<quint32>(indices.size()), indiceFonte(run.rawFont())});
          for (qsizetype g = 0; g < indices.size(); ++g) {
            indices_.push_back(indices[g]);
            // Exact: positions are multiples of 1/64 px well inside a float's precision.
            posicoes_.push_back({static_cast<float>(posicoes[g].x() - base.x()),
                                 static_cast<float>(posicoes[g].y() - base.y())});
          }
          ++l.trechos;
        }
      }
      linhas_.push_back(l);
      ++t.linhas;
    }
    if (t.linhas == 0) {
      linhas_.push_back({0, 0, 0, static_cast<quint32>(trechos_.size()), 0});
      t.linhas = 1;
    }
    return t;
  }

  // Room for about `caracteres` glyphs and `textos` texts, so the glyphs of a long list are not
  // copied over and over as they grow.
  void reserva(size_t caracteres, size_t textos) {
    linhas_.reserve(linhas_.size() + textos * 2);
    if (!glifos_)
      return;
    trechos_.reserve(trechos_.size() + textos * 2);
    caracteres = std::min(caracteres, kMaximoGlifos - std::min(kMaximoGlifos, indices_.size()));
    indices_.reserve(indices_.size() + caracteres);
    posicoes_.reserve(posicoes_.size() + caracteres);
  }

  double altura(const Texto& t, const Fonte& f) const {
    return mm(static_cast<double>(t.linhas) * f.entrelinhas) + 2 * kFolgaY;
  }
  // Start and length in the text of line `i` of `t`.
  std::pair<int, int> linha(const Texto& t, quint32 i) const {
    const Linha& l = linhas_[t.primeiraLinha + i];
    return {l.inicio, l.tamanho};
  }

  void escreve(QPainter& p, double x, double y, double largura, const Fonte& f,
               const QString& texto, const Texto& t, Qt::Alignment alinhamento) const {
    if (!t.glifos)
      p.setFont(f.font);
    double base = px(y + kFolgaY) + f.ascent;
    for (quint32 i = 0; i < t.linhas; ++i) {
      const Linha& l = linhas_[t.primeiraLinha + i];
      double dx = pxX(x + kFolgaX);
      if (alinhamento & (Qt::AlignRight | Qt::AlignHCenter)) {
        const double livre = pxX(largura - 2 * kFolgaX) - l.avanco;
        dx += (alinhamento & Qt::AlignRight) ? livre : livre / 2;
      }
      if (t.glifos) {
        for (quint32 r = l.primeiroTrecho; r < l.primeiroTrecho + l.trechos; ++r)
          p.drawGlyphRun(QPointF(dx, base), glifos(trechos_[r]));
      } else {
        QString linha = texto.mid(l.inicio, l.tamanho);
        while (!linha.isEmpty() &&
               (linha.back() == QLatin1Char('\n') || linha.back() == QLatin1Char('\r') ||
                linha.back() == QChar(QChar::LineSeparator)))
          linha.chop(1);
        linha.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
        p.drawText(QPointF(dx, base), linha);
      }
      base += f.entrelinhas;
    }
  }
  // One line, no wrapping (it may run past the box's edge).
  void escreveLinha(QPainter& p, double x, double y, double largura, const Fonte& f,
                    const QString& texto, Qt::Alignment alinhamento = Qt::AlignLeft) {
    escreve(p, x, y, largura, f, texto, diagrama(texto, f, largura, false), alinhamento);
  }

  void regua(QPainter& p, double x, double y, double largura, const QColor& cor = Qt::black) {
    QPen pen(cor);
    pen.setWidthF(px(0.26));
    p.setPen(pen);
    p.drawLine(QPointF(pxX(x), px(y)), QPointF(pxX(x + largura), px(y)));
    p.setPen(Qt::black);
  }

 private:
  struct Linha {
    int inicio;
    int tamanho;
    double avanco;  // px, the whole line's advance, for the aligned texts
    quint32 primeiroTrecho;
    quint32 trechos;
  };
  // Glyphs of one font, a run of `indices_` and `posicoes_`.
  struct Trecho {
    quint32 primeiro;
    quint32 quantos;
    quint16 fonte;
  };
  struct Posicao {
    float x, y;  // from the line's start on its baseline
  };

  quint16 indiceFonte(const QRawFont& f) {
    for (size_t i = 0; i < fontes_.size(); ++i)
      if (fontes_[i] == f)
        return static_cast<quint16>(i);
    fontes_.push_back(f);
    return static_cast<quint16>(fontes_.size() - 1);
  }

  QGlyphRun glifos(const Trecho& t) const {
    QList<quint32> indices(indices_.begin() + t.primeiro,
                           indices_.begin() + t.primeiro + t.quantos);
    QList<QPointF> posicoes;
    posicoes.reserve(t.quantos);
    for (quint32 g = t.primeiro; g < t.primeiro + t.quantos; ++g)
      posicoes.append(QPointF(posicoes_[g].x, posicoes_[g].y));
    QGlyphRun run;
    run.setRawFont(fontes_[t.fonte]);
    run.setGlyphIndexes(indices);
    run.setPositions(posicoes);
    return run;
  }

  QPaintDevice& device_;
  double k_;
  double kx_;
  bool glifos_;
  std::vector<Linha> linhas_;
  std::vector<Trecho> trechos_;
  std::vector<quint32> indices_;
  std::vector<Posicao> posicoes_;
  std::vector<QRawFont> fontes_;
};

// A criterion's value, cut to kLinhasCriterio lines.
Texto textoCriterio(Pagina& pg, QString& texto, const Fonte& f, double largura) {
  Texto t = pg.diagrama(texto, f, largura);
  if (static_cast<int>(t.linhas) > kLinhasCriterio) {
    const int inicio = pg.linha(t, kLinhasCriterio - 1).first;
    const QFontMetricsF fm(f.font, &pg.device());
    texto = texto.left(inicio) +
            fm.elidedText(texto.mid(inicio), Qt::ElideRight, pg.pxX(largura - 2 * kFolgaX));
    t = pg.diagrama(texto, f, largura);
    t.linhas = std::min<quint32>(t.linhas, kLinhasCriterio);
  }
  return t;
}

struct Detalhe {
  Texto numero, data, classificacao, observacao;
  double altura = kDetalhe;
};

// Qt's PDF writer takes two 10 MB buffers to compress each page and frees them; with glibc's
// moving thresholds the heap is handed back and taken again on every page, which cost a quarter
// of the time of a long list. The thresholds are fixed where glibc's own adjustment would take
// them after one 32 MB buffer, so the heap keeps them.
void reservaMemoriaDoPdf() {
#ifdef __GLIBC__
  static std::once_flag feito;
  std::call_once(feito, [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  });
#endif
}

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
  // Fonts and the texts of every page, laid out once.
  Pagina pg(device, device.paintEngine() && device.paintEngine()->type() == QPaintEngine::Pdf);
  const Fonte f10 = pg.fonte(10), f10b = pg.fonte(10, true), f10i = pg.fonte(10, false, true);
  const Fonte f12 = pg.fonte(12), f12i = pg.fonte(12, false, true);
  const Fonte f20b = pg.fonte(20, true), f18b = pg.fonte(18, true);
  const qint64 total = static_cast<qint64>(linhas_.size());
  // Progress counts the layout and the drawing of every row.
  auto avisa = [&](qint64 feito) { return !progresso || progresso(feito, 2 * total); };

  // Title block: the criteria may wrap and push what follows down.
  QString numero = cabecalho_.numero, data = cabecalho_.data,
          classificacao = cabecalho_.classificacao, palavra = cabecalho_.palavraChave;
  const Texto lNumero = textoCriterio(pg, numero, f10i, 38);
  const Texto lData = textoCriterio(pg, data, f10i, kLarguraData);
  const Texto lClasse = textoCriterio(pg, classificacao, f10i, 38);
  const Texto lPalavra = textoCriterio(pg, palavra, f10i, 38);
  const double linhaCriterio = 6.0;
  const double desloca =
      std::max(0.0, std::max(pg.altura(lNumero, f10i), pg.altura(lData, f10i)) - linhaCriterio);
  const double fimTitulo =
      38 + desloca + std::max(pg.altura(lClasse, f10i), pg.altura(lPalavra, f10i));
  const double alturaTitulo = std::max(kTitulo, fimTitulo + 2);
  struct Fixo {
    double x, largura;
    const Fonte& f;
    QString texto;
    Texto t;
  };
  auto fixo = [&](double x, double largura, const Fonte& f, const QString& texto) {
    return Fixo{x, largura, f, texto, pg.diagrama(texto, f, largura, false)};
  };
  const Fixo cabecalhoColunas[] = {
      fixo(kNumero.x, kNumero.largura, f10b, QStringLiteral("Número")),
      fixo(kData.x, kData.largura, f10b, QStringLiteral("Data")),
      fixo(kClassificacao.x, kClassificacao.largura, f10b, QStringLiteral("Classificação")),
      fixo(kObservacoes.x, kObservacoes.largura, f10b, QStringLiteral("Observações"))};
  const Fixo rodape = fixo(0, 128.7, f12i, QStringLiteral("tavex Sound"));

  // Layout: the detail rows of each page.
  std::vector<Detalhe> detalhes(linhas_.size());
  size_t caracteres = 0;
  for (const LinhaRelatorio& l : linhas_)
    caracteres += static_cast<size_t>(l.numero.size() + l.data.size() + l.classificacao.size() +
                                      l.observacao.size());
  pg.reserva(caracteres, 4 * linhas_.size());
  std::vector<std::pair<size_t, size_t>> paginas;  // first and end row of each page
  double y = alturaTitulo + kCabecalhoColunas;
  size_t inicioPagina = 0;
  for (size_t i = 0; i < linhas_.size(); ++i) {
    const LinhaRelatorio& l = linhas_[i];
    Detalhe& d = detalhes[i];
    d.numero = pg.diagrama(l.numero, f10, kNumero.largura);
    d.data = pg.diagrama(l.data, f10, kData.largura);
    d.classificacao = pg.diagrama(l.classificacao, f10, kClassificacao.largura);
    d.observacao = pg.diagrama(l.observacao, f10, kObservacoes.largura);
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
      pg.escreve(p, 78, 32, kLarguraData, f10i, data, lData, Qt::AlignLeft);
      pg.escreveLinha(p, 6, 38 + desloca, 23, f10, QStringLiteral("Classificação:"));
      pg.escreve(p, 29, 38 + desloca, 38, f10i, classificacao, lClasse, Qt::AlignLeft);
      pg.escreveLinha(p, 68, 38 + desloca, 25, f10, QStringLiteral("Palavra-chave:"));
      pg.escreve(p, 93, 38 + desloca, 38, f10i, palavra, lPalavra, Qt::AlignLeft);
      y = alturaTitulo;
    }
    // Column header.
    for (const Fixo& c : cabecalhoColunas)
      pg.escreve(p, c.x, y + 4, c.largura, c.f, c.texto, c.t, Qt::AlignLeft);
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
    pg.escreve(p, rodape.x, kLimiteConteudo + 1, rodape.largura, rodape.f, rodape.texto, rodape.t,
               Qt::AlignLeft);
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
    reservaMemoriaDoPdf();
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
