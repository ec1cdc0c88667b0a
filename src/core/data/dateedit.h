#pragma once

#include <QDateEdit>
#include <QVariant>

namespace tavex {

// A date box with a calendar drop-down that can also be empty (no date).
class NullableDateEdit : public QDateEdit {
  Q_OBJECT
 public:
  explicit NullableDateEdit(QWidget* parent = nullptr);
  // A null QVariant when empty.
  QVariant dateValue() const;
  void setDateValue(const QVariant& value);
  bool isEmpty() const { return date() == minimumDate(); }

 protected:
  void showTodayPage();
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tavex
