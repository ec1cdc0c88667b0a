/*
 * Adapts a Dataset's held rows to a Qt table model and keeps a QTableView's current row and the
 * dataset's current record in step both ways. A row reset in the dataset resets the model and
 * empties the cached field indexes, which data rebuilds on its next call. The syncing_ flag stops
 * the selection change made by syncView from being fed back to the dataset as a move.
 */
#include "core/data/tablemodel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include "core/data/dataset.h"

namespace tavex {

DatasetTableModel::DatasetTableModel(Dataset& dataset, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), dataset_(dataset), columns_(std::move(columns)) {
  connect(&dataset_, &Dataset::rowsChanged, this, [this] {
    beginResetModel();
    fieldIndexes_.clear();
    endResetModel();
    syncView();
  });
  connect(&dataset_, &Dataset::recordChanged, this, &DatasetTableModel::syncView);
}

int DatasetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !dataset_.active() ? 0 : dataset_.heldCount();
}

int DatasetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DatasetTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || !dataset_.active())
    return {};
  if (fieldIndexes_.empty()) {
    // The cache is filled lazily from a const method, hence the cast. It holds one field index per
    // column, in column order.
    auto& indexes = const_cast<std::vector<int>&>(fieldIndexes_);
    for (const Column& c : columns_)
      indexes.push_back(dataset_.fieldIndex(c.field));
  }
  const int field = fieldIndexes_[index.column()];
  // A negative index gives an empty cell instead of a read.
  return field < 0 ? QVariant() : QVariant(dataset_.heldDisplayText(index.row(), field));
}

QVariant DatasetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal)
    return columns_[section].title;
  return {};
}

void DatasetTableModel::attach(QTableView* view) {
  view_ = view;
  view->setModel(this);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  for (size_t i = 0; i < columns_.size(); ++i)
    view->setColumnWidth(static_cast<int>(i), columns_[i].width);
  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!syncing_ && current.isValid())
              dataset_.moveToHeld(current.row());
          });
  syncView();
}

void DatasetTableModel::syncView() {
  if (!view_ || syncing_)
    return;
  // Setting the current index emits currentRowChanged, whose handler would move the dataset again;
  // this flag makes that handler skip.
  syncing_ = true;
  const int row = dataset_.active() ? dataset_.heldCurrent() : -1;
  if (row >= 0)
    view_->selectionModel()->setCurrentIndex(
        index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    view_->selectionModel()->clearSelection();
  syncing_ = false;
}

}  // namespace tavex
