/*
 * Draws a recording's envelope as a waveform under a TTrackBarSelecao and hands mouse presses,
 * drags and releases to the onMouse callbacks in the bar's units. The bar's valueChanged and mudou
 * signals repaint the widget, so its selection and thumb stay in step with the bar. Two horizontal
 * scales meet here: bar units (0 to kUnidades) for the selection and thumb, and seconds over
 * segundosTotais for the envelope and segment limits. Until an envelope is set, a message or the
 * reading progress is drawn in its place.
 */
#include "audio/formaonda.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "audio/envoltoria.h"
#include "audio/marcacoes.h"

namespace tavex {

namespace {
// The bar's full range; xDasUnidades maps it linearly onto the width.
constexpr int kUnidades = 1000;
}

TFormaOnda::TFormaOnda(TTrackBarSelecao* trilha, QWidget* parent)
    : QWidget(parent), trilha_(trilha) {
  setAccessibleName(QStringLiteral("Forma de onda"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  connect(trilha_, &QSlider::valueChanged, this, qOverload<>(&QWidget::update));
  connect(trilha_, &TTrackBarSelecao::mudou, this, qOverload<>(&QWidget::update));
}

void TFormaOnda::setEnvoltoria(std::shared_ptr<const audio::Envoltoria> envoltoria) {
  envoltoria_ = std::move(envoltoria);
  // A meeting is often recorded well below full scale: the loudest moment fills the height, so
  // that pauses and speech are told apart by eye. A recording of near silence is not blown up.
  int pico = 32768 / 32;
  if (envoltoria_) {
    for (const int16_t v : envoltoria_->maximos)
      pico = std::max(pico, int(v));
    for (const int16_t v : envoltoria_->minimos)
      pico = std::max(pico, -int(v));
  }
  pico_ = pico;
  update();
}

void TFormaOnda::setMensagem(const QString& texto) {
  mensagem_ = texto;
  setToolTip(texto);
  update();
}

void TFormaOnda::setProgresso(int milesimos) {
  if (milesimos != progresso_) {
    progresso_ = milesimos;
    update();
  }
}

void TFormaOnda::setDuracao(int segundos) {
  duracao_ = segundos;
  update();
}

void TFormaOnda::setLimites(std::vector<int> segundos) {
  // Sorted and deduplicated first, so a list differing only in order or repeats compares equal to
  // the stored one and triggers no repaint.
  std::sort(segundos.begin(), segundos.end());
  segundos.erase(std::unique(segundos.begin(), segundos.end()), segundos.end());
  if (segundos != limites_) {
    limites_ = std::move(segundos);
    update();
  }
}

double TFormaOnda::segundosTotais() const {
  if (duracao_ > 0)
    return duracao_;
  return envoltoria_ ? envoltoria_->segundos() : 0;
}

// The same linear scale the bar reads a press with (unidadesTrilha), so that what is under the
// pointer is what a click there takes.
int TFormaOnda::xDasUnidades(int unidades) const {
  // Widened to 64 bits before the multiply; 500 units on a width of 800 gives x 400.
  return int(qint64(std::clamp(unidades, 0, kUnidades)) * width() / kUnidades);
}

int TFormaOnda::xDosSegundos(double segundos) const {
  const double total = segundosTotais();
  // 0 while no length is known, which puts every limit at the left edge.
  return total > 0 ? int(segundos / total * width()) : 0;
}

void TFormaOnda::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = rect();
  p.fillRect(area, palette().color(QPalette::Base));
  const int w = width();
  const int h = height();
  const int meio = h / 2;

  if (trilha_->SelEnd() != trilha_->SelStart()) {
    const int x1 = xDasUnidades(std::min(trilha_->SelStart(), trilha_->SelEnd()));
    const int x2 = xDasUnidades(std::max(trilha_->SelStart(), trilha_->SelEnd()));
    QColor selecao = palette().color(QPalette::Highlight);
    selecao.setAlpha(50);
    p.fillRect(QRect(x1, 0, std::max(1, x2 - x1), h), selecao);
  }

  if (envoltoria_ && mensagem_.isEmpty()) {
    const audio::Envoltoria& e = *envoltoria_;
    // Taken from segundosTotais, so when setDuracao makes the bar longer than the recording, the
    // envelope fills only the left part and the loop below stops at its end.
    const double quadrosTotais = segundosTotais() * e.taxa;
    // Leaves a 2-pixel margin and is never below 1.
    const double meiaAltura = std::max(1, h / 2 - 2);
    p.setPen(QColor(38, 104, 150));
    for (int x = 0; x < w; ++x) {
      // Column x covers frames [x*N/w, (x+1)*N/w), at least one; 48000 frames on 400 pixels gives
      // column 10 frames 1200 to 1320.
      const qint64 de = qint64(x * quadrosTotais / w);
      const qint64 ate = std::max(de + 1, qint64((x + 1) * quadrosTotais / w));
      if (de >= e.quadros)
        break;
      const auto [lo, hi] = e.faixa(de, ate);
      // Screen y grows downward, so sample values are subtracted from the middle line.
      const int yAlto = meio - int(hi * meiaAltura / pico_);
      const int yBaixo = meio - int(lo * meiaAltura / pico_);
      p.drawLine(x, yAlto, x, std::max(yAlto, yBaixo));
    }
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawLine(0, meio, w, meio);
  } else {
    // Why there is no picture yet, or none at all.
    p.setPen(palette().color(mensagem_.isEmpty() ? QPalette::PlaceholderText : QPalette::Text));
    QString texto = mensagem_;
    if (texto.isEmpty()) {
      texto = QStringLiteral("Calculando a forma de onda...");
      if (progresso_ >= 0)
        texto += QStringLiteral(" %1%").arg(progresso_ / 10);
    }
    p.drawText(area.adjusted(8, 4, -8, -4), Qt::AlignCenter | Qt::TextWordWrap, texto);
  }

  QPen limite(QColor(200, 120, 0), 1, Qt::DashLine);
  p.setPen(limite);
  for (const int s : limites_) {
    // Kept at w - 1 so a limit at the very end stays visible.
    const int x = std::min(xDosSegundos(s), w - 1);
    p.drawLine(x, 0, x, h);
  }

  if (trilha_->thumbVisible()) {
    const int x = std::min(xDasUnidades(trilha_->value()), w - 1);
    p.setPen(QPen(QColor(200, 30, 30), 2));
    p.drawLine(x, 0, x, h);
  }
  const QString instante = textoSobCursor();
  if (!instante.isEmpty()) {
    // Beside the cursor, on the side with room for it.
    const QRect caixa = p.fontMetrics().boundingRect(instante).adjusted(-4, -2, 4, 2);
    // Right of the cursor when the box fits, else left: width 400, cursor 350 and box 80 give 350
    // + 8 + 80 > 400, so x = 262.
    const int x = xCursor_ + 8 + caixa.width() <= w ? xCursor_ + 8 : xCursor_ - 8 - caixa.width();
    const QRect onde(std::max(0, x), 3, caixa.width(), caixa.height());
    p.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
    p.drawLine(xCursor_, 0, xCursor_, h);
    p.fillRect(onde, palette().color(QPalette::ToolTipBase));
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawText(onde, Qt::AlignCenter, instante);
  }
  p.setPen(palette().color(QPalette::Mid));
  p.setBrush(Qt::NoBrush);
  p.drawRect(area.adjusted(0, 0, -1, -1));
}

QString TFormaOnda::textoSobCursor() const {
  const double total = segundosTotais();
  // Empty while the pointer is outside, no text callback is set, the length is unknown or the
  // widget has no width.
  if (xCursor_ < 0 || !textoDoInstante || total <= 0 || width() <= 0)
    return QString();
  return textoDoInstante(std::clamp(xCursor_ * total / width(), 0.0, total));
}

void TFormaOnda::leaveEvent(QEvent* event) {
  // -1 marks the pointer as outside, which hides the cursor label.
  xCursor_ = -1;
  update();
  QWidget::leaveEvent(event);
}

void TFormaOnda::mousePressEvent(QMouseEvent* event) {
  // Other buttons, or any press while disabled, go to the base class unaccepted.
  if (event->button() != Qt::LeftButton || !isEnabled())
    return QWidget::mousePressEvent(event);
  event->accept();
  if (onMouseDown)
    onMouseDown(unidadesTrilha(qRound(event->position().x()), width()));
}

void TFormaOnda::mouseMoveEvent(QMouseEvent* event) {
  // Tracked on every move, with or without a button held, for the label; only a left-button drag
  // is passed on.
  xCursor_ = std::clamp(qRound(event->position().x()), 0, std::max(0, width() - 1));
  update();
  if (!(event->buttons() & Qt::LeftButton))
    return QWidget::mouseMoveEvent(event);
  event->accept();
  if (onMouseMove)
    onMouseMove(unidadesTrilha(qRound(event->position().x()), width()));
}

void TFormaOnda::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return QWidget::mouseReleaseEvent(event);
  event->accept();
  if (onMouseUp)
    onMouseUp(unidadesTrilha(qRound(event->position().x()), width()));
}

}  // namespace tavex
