/*
 * Parses dates typed as text and wraps that parser in a line edit with a calendar pop-up.
 * dataDigitada is the only parser: dateValue uses it to read or refuse the text, and calendar uses
 * it to open on the typed date. The text is the only stored value. setDateValue and pick write it
 * in the dd/MM/yyyy form, which dataDigitada reads back. The pop-up and its calendar are built on
 * first use and kept as children of the edit.
 */
#include "core/data/dateedit.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"

namespace tavex {

namespace {
const QString kFormato = QStringLiteral("dd/MM/yyyy");

int anoCompleto(int ano, int digitos) {
  // Two digits are this century: a chamber files its meetings, not the 1900s.
  return digitos == 2 ? 2000 + ano : ano;
}
}  // namespace

std::optional<QDate> dataDigitada(const QString& text) {
  const QString t = text.trimmed();
  // Blank text is an accepted value, not a failure: the result is an engaged optional holding a
  // null QDate.
  if (t.isEmpty())
    return QDate();
  static const QRegularExpression separada(
      QStringLiteral("^(\\d{1,2})\\s*[/.-]\\s*(\\d{1,2})\\s*[/.-]\\s*(\\d{2}|\\d{4})$"));
  // Digits only, two for the day and two for the month, and the whole string must match: "051126"
  // gives 05, 11, 26, and "05112026" gives 05, 11, 2026.
  static const QRegularExpression junta(QStringLiteral("^(\\d{2})(\\d{2})(\\d{2}|\\d{4})$"));
  QRegularExpressionMatch m = separada.match(t);
  if (!m.hasMatch())
    m = junta.match(t);
  if (!m.hasMatch())
    return std::nullopt;
  const QDate d(anoCompleto(m.captured(3).toInt(), int(m.captured(3).size())),
                m.captured(2).toInt(), m.captured(1).toInt());
  // QDate rejects impossible days, so "31/02/26" matches a pattern but yields nothing.
  if (!d.isValid())
    return std::nullopt;
  return d;
}

NullableDateEdit::NullableDateEdit(QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(QStringLiteral("dd/mm/aaaa"));
  setMaxLength(10);
  calendarAction_ =
      addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  calendarAction_->setToolTip(QStringLiteral("Calendário"));
  connect(calendarAction_, &QAction::triggered, this, &NullableDateEdit::showCalendar);
  // Wide enough for "00/00/0000" and the calendar button.
  setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00/00/00000")) + 40);
}

QVariant NullableDateEdit::dateValue() const {
  const std::optional<QDate> d = dataDigitada(text());
  if (!d)
    throw Error(QStringLiteral("\"%1\" não é uma data válida. Digite a data como dia/mês/ano, "
                               "por exemplo %2.")
                    .arg(text().trimmed(), QDate::currentDate().toString(kFormato)));
  // Empty text arrives here as a null QDate and becomes a null QVariant.
  return d->isNull() ? QVariant() : QVariant(*d);
}

void NullableDateEdit::setDateValue(const QVariant& value) {
  const QDate d = value.toDate();
  // A null or invalid value clears the text, which dateValue reads back as no date.
  setText(value.isNull() || !d.isValid() ? QString() : d.toString(kFormato));
}

QCalendarWidget* NullableDateEdit::calendar() {
  if (!calendar_) {
    popup_ = new QWidget(this, Qt::Popup);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(0, 0, 0, 0);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setGridVisible(true);
    layout->addWidget(calendar_);
    connect(calendar_, &QCalendarWidget::clicked, this, &NullableDateEdit::pick);
    connect(calendar_, &QCalendarWidget::activated, this, &NullableDateEdit::pick);
  }
  // Building happens once, but the selection is reset on every call. Blank or unreadable text
  // opens on today, because a blank text's null date is not valid.
  const std::optional<QDate> shown = dataDigitada(text());
  const QDate d = shown && shown->isValid() ? *shown : QDate::currentDate();
  calendar_->setSelectedDate(d);
  calendar_->setCurrentPage(d.year(), d.month());
  return calendar_;
}

void NullableDateEdit::showCalendar() {
  if (isReadOnly())
    return;
  calendar();
  popup_->adjustSize();
  QPoint at = mapToGlobal(QPoint(0, height()));
  if (const QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    // The pop-up opens below the edit. If that would cross the screen's bottom, it opens above
    // instead, with its bottom at the edit's top. It is also shifted left so its right edge stays
    // on screen.
    if (at.y() + popup_->height() > area.bottom())
      at.setY(mapToGlobal(QPoint(0, 0)).y() - popup_->height());
    at.setX(std::min(at.x(), area.right() - popup_->width()));
  }
  popup_->move(at);
  popup_->show();
  calendar_->setFocus();
}

void NullableDateEdit::pick(QDate date) {
  if (popup_)
    popup_->hide();
  setText(date.toString(kFormato));
  emit datePicked();
}

void NullableDateEdit::keyPressEvent(QKeyEvent* event) {
  // The keys of a drop-down: F4 or Alt+Down open the calendar.
  if (event->key() == Qt::Key_F4 ||
      (event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::AltModifier))) {
    showCalendar();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void NullableDateEdit::setReadOnly(bool readOnly) {
  QLineEdit::setReadOnly(readOnly);
  calendarAction_->setEnabled(!readOnly);
}

}  // namespace tavex
