#include "core/data/dateedit.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>

namespace tavex {

namespace {
// Shown as an empty field: the minimum stands for "no date".
const QDate kEmpty(1752, 9, 14);
}  // namespace

NullableDateEdit::NullableDateEdit(QWidget* parent) : QDateEdit(parent) {
  setCalendarPopup(true);
  setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  setMinimumDate(kEmpty);
  setSpecialValueText(QStringLiteral(" "));
  setDate(kEmpty);
  showTodayPage();
}

QVariant NullableDateEdit::dateValue() const {
  return isEmpty() ? QVariant() : QVariant(date());
}

void NullableDateEdit::setDateValue(const QVariant& value) {
  const QDate d = value.toDate();
  setDate(value.isNull() || !d.isValid() ? kEmpty : d);
  if (isEmpty())
    showTodayPage();
}

void NullableDateEdit::showTodayPage() {
  // Opening the calendar on an empty field starts at this month, not at 1752. Selecting a date
  // in the calendar would set the field, so only the page changes.
  const QDate today = QDate::currentDate();
  calendarWidget()->setCurrentPage(today.year(), today.month());
}

void NullableDateEdit::keyPressEvent(QKeyEvent* event) {
  // Delete or Backspace on a wholly selected field empties it.
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
      (lineEdit()->selectedText() == lineEdit()->text() || isEmpty())) {
    setDate(kEmpty);
    event->accept();
    return;
  }
  if (isEmpty() && event->text().size() == 1 && event->text().at(0).isDigit()) {
    setDate(QDate::currentDate());
    lineEdit()->selectAll();
  }
  QDateEdit::keyPressEvent(event);
}

}  // namespace tavex
