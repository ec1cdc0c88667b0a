#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

class QTableView;

namespace tavex {

class Dataset;

// A grid over the rows a dataset holds (small tables, held whole). Choosing a row in the view
// moves the dataset; moving the dataset selects its row.
class DatasetTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Column {
    QString field;
    QString title;
    int width = 100;
  };
  DatasetTableModel(Dataset& dataset, std::vector<Column> columns, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Sets the model on `view`, its column widths, and keeps its current row in step.
  void attach(QTableView* view);

 private:
  void syncView();
  Dataset& dataset_;
  std::vector<Column> columns_;
  std::vector<int> fieldIndexes_;
  QTableView* view_ = nullptr;
  bool syncing_ = false;
};

}  // namespace tavex
