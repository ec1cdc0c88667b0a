#pragma once

#include <QDate>
#include <QLineEdit>
#include <QVariant>
#include <optional>

class QCalendarWidget;

namespace tavex {

// Reads a date as a clerk types it: "05/11/2026", "5/11/26", "05112026", "051126" (dashes and
// dots also separate). Empty or blank text is "no date" (a null QDate); text that is no date
// gives nothing.
std::optional<QDate> dataDigitada(const QString& text);

// A date box: typed as text from the first key, with a calendar drop-down, and empty when the
// field holds no date. Text that is no date is kept as typed and refused when read.
class NullableDateEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit NullableDateEdit(QWidget* parent = nullptr);
  // The date shown; a null QVariant when empty. Throws Error naming the text when it is no date.
  QVariant dateValue() const;
  void setDateValue(const QVariant& value);
  bool isEmpty() const { return text().trimmed().isEmpty(); }
  // The calendar as it would open now: on the date shown, or today.
  QCalendarWidget* calendar();
  void showCalendar();
  void setReadOnly(bool readOnly);

 signals:
  // A date was chosen in the calendar (typing reports through textEdited).
  void datePicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void pick(QDate date);
  QAction* calendarAction_ = nullptr;
  QWidget* popup_ = nullptr;
  QCalendarWidget* calendar_ = nullptr;
};

}  // namespace tavex
