#pragma once

#include <QWidget>
#include <array>

class QToolButton;

namespace tavex {

class Dataset;

// The nine buttons that move through and change a dataset. On a read-only dataset only the
// moving buttons are shown.
class DBNavigator : public QWidget {
  Q_OBJECT
 public:
  enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, ButtonCount };

  explicit DBNavigator(QWidget* parent = nullptr);
  void setDataset(Dataset* dataset);
  QToolButton* button(Button which) const { return buttons_[which]; }

  // Delete asks this first.
  static QString deleteQuestion();

 private:
  void click(Button which);
  void update();

  Dataset* dataset_ = nullptr;
  std::array<QToolButton*, ButtonCount> buttons_{};
};

}  // namespace tavex
