/*
 * Builds a small frameless, always-on-top tool window with a bold heading and a wrapped message.
 * mostra sizes it, places it at the lower right of the primary screen's free area and starts a
 * single-shot five-second timer that closes it. A left-button release on the message is caught by
 * the event filter, which stops the timer, closes the window and emits messageClicked. The flag
 * mostrado_ is set on the first call and never cleared, so a closed alert is not shown again.
 */
#include "update/alertupdate.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tavex {
namespace {
// A fallback list of families at a fixed 12 pixels, not points, for both the heading and the
// message.
QFont fonteAlerta(bool negrito) {
  QFont f;
  f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"),
                 QStringLiteral("DejaVu Sans")});
  f.setPixelSize(12);
  f.setBold(negrito);
  return f;
}
}  // namespace

TAlertUpdate::TAlertUpdate(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("AlertUpdate"));
  // Together with WindowDoesNotAcceptFocus, showing the alert leaves focus with whatever window
  // the operator is using.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setStyleSheet(QStringLiteral(
      "#AlertUpdate { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, "
      "stop:1 #dbe6f3); border: 1px solid #5a7fa8; }"));
  lblCabecalho = new QLabel(QStringLiteral("Tavex Sound"));
  lblCabecalho->setFont(fonteAlerta(true));
  lblMensagem =
      new QLabel(QStringLiteral("Há uma nova versão do TavexSound. Clique aqui para atualizar."));
  lblMensagem->setFont(fonteAlerta(false));
  lblMensagem->setWordWrap(true);
  lblMensagem->setCursor(Qt::PointingHandCursor);
  // QLabel has no click signal, so the label's mouse events are routed through this widget's
  // eventFilter.
  lblMensagem->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(6);
  layout->addWidget(lblCabecalho);
  layout->addWidget(lblMensagem);
  // The width is fixed and the message wraps; adjustSize in mostra then works out the height.
  setFixedWidth(260);
  tmrFecha = new QTimer(this);
  tmrFecha->setSingleShot(true);
  tmrFecha->setInterval(5000);
  connect(tmrFecha, &QTimer::timeout, this, &QWidget::close);
}

void TAlertUpdate::mostra() {
  if (mostrado_)
    return;
  mostrado_ = true;
  // Sizes the window before it is moved, so width() and height() are final. For example, an area
  // whose right edge is 1919 and a width of 260 gives x = 1651.
  adjustSize();
  // The lower right corner of the desktop, above the task bar.
  if (const QScreen* tela = QGuiApplication::primaryScreen()) {
    const QRect area = tela->availableGeometry();
    move(area.right() - width() - 8, area.bottom() - height() - 8);
  }
  show();
  tmrFecha->start();
}

bool TAlertUpdate::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lblMensagem && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    tmrFecha->stop();
    close();
    emit messageClicked();
    // Returning true consumes the release so the label does not handle it again.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavex
