/*
 * A row of tool buttons that drives a Dataset: each click calls one dataset operation, and every
 * change the dataset signals recomputes which buttons are visible and enabled. The buttons are
 * built once in the order of the Button enum. The lookup table, the captured indexes and the
 * Insert-to-Cancel loop in update all depend on that order. Without a dataset, every button is
 * disabled and the editing ones are hidden.
 */
#include "core/data/navigator.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "core/data/dataset.h"
#include "core/dialogs.h"

namespace tavex {

QString DBNavigator::deleteQuestion() {
  return QStringLiteral("Excluir o registro?");
}

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
  struct ButtonLook {
    const char* text;
    const char* tip;
  };
  static constexpr ButtonLook looks[ButtonCount] = {
      {"|◀", "Primeiro"}, {"◀", "Anterior"}, {"▶", "Próximo"}, {"▶|", "Último"},  {"+", "Inserir"},
      {"−", "Excluir"},   {"✎", "Editar"},   {"✔", "Salvar"},  {"✖", "Cancelar"},
  };
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (int i = 0; i < ButtonCount; ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(looks[i].text));
    b->setToolTip(QString::fromUtf8(looks[i].tip));
    b->setAccessibleName(QString::fromUtf8(looks[i].tip));
    b->setMinimumWidth(30);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(b);
    buttons_[i] = b;
    // The index is captured by value, so each button reports its own position in the enum.
    connect(b, &QToolButton::clicked, this, [this, i] { click(static_cast<Button>(i)); });
  }
  update();
}

void DBNavigator::setDataset(Dataset* dataset) {
  // Drops every connection from the old dataset to this widget, so the old dataset no longer
  // refreshes the buttons.
  if (dataset_)
    disconnect(dataset_, nullptr, this, nullptr);
  dataset_ = dataset;
  if (dataset_) {
    connect(dataset_, &Dataset::stateChanged, this, &DBNavigator::update);
    connect(dataset_, &Dataset::recordChanged, this, &DBNavigator::update);
    connect(dataset_, &Dataset::rowsChanged, this, &DBNavigator::update);
    connect(dataset_, &Dataset::fieldChanged, this, &DBNavigator::update);
  }
  update();
}

void DBNavigator::click(Button which) {
  if (!dataset_)
    return;
  switch (which) {
    case First:
      dataset_->first();
      break;
    case Prior:
      dataset_->prior();
      break;
    case Next:
      dataset_->next();
      break;
    case Last:
      dataset_->last();
      break;
    case Insert:
      dataset_->insert();
      break;
    case Delete:
      // Removal only follows a Yes. With the log-only dialogs the question is answered No, so
      // nothing is deleted.
      if (dialogs().askDestructive(deleteQuestion()))
        dataset_->remove();
      break;
    case Edit:
      dataset_->edit();
      break;
    case Post:
      dataset_->post();
      break;
    case Cancel:
      dataset_->cancel();
      break;
    case ButtonCount:
      break;
  }
}

void DBNavigator::update() {
  const bool active = dataset_ && dataset_->active();
  const bool readOnly = !dataset_ || dataset_->readOnly();
  const bool editing = active && dataset_->editing();
  const bool hasRecord = active && !dataset_->isEmpty();
  // Relies on Insert through Cancel being contiguous in the enum.
  for (int i = Insert; i <= Cancel; ++i)
    buttons_[i]->setVisible(!readOnly);
  // First shares Prior's test and Last shares Next's, so both buttons at one end disable together
  // on the first or last record.
  buttons_[First]->setEnabled(active && dataset_->canMovePrior());
  buttons_[Prior]->setEnabled(active && dataset_->canMovePrior());
  buttons_[Next]->setEnabled(active && dataset_->canMoveNext());
  buttons_[Last]->setEnabled(active && dataset_->canMoveNext());
  buttons_[Insert]->setEnabled(active && !readOnly && !editing);
  buttons_[Delete]->setEnabled(active && !readOnly && hasRecord && !editing);
  buttons_[Edit]->setEnabled(active && !readOnly && hasRecord && !editing);
  buttons_[Post]->setEnabled(active && !readOnly && editing);
  buttons_[Cancel]->setEnabled(active && !readOnly && editing);
}

}  // namespace tavex
