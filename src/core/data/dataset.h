#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>
#include <deque>
#include <functional>
#include <vector>

#include "core/errors.h"

namespace tavex {

// Another station deleted or changed the record since this one read it; nothing was written.
class ConcurrentChangeError : public Error {
 public:
  ConcurrentChangeError(QString message, bool deleted)
      : Error(std::move(message)), deleted_(deleted) {}
  QString kind() const override { return QStringLiteral("ConcurrentChangeError"); }
  // The record is gone (otherwise it holds another station's values).
  bool deleted() const { return deleted_; }

 private:
  bool deleted_;
};

enum class DatasetState { Inactive, Browse, Edit, Insert };

struct FieldDef {
  QString name;
  QMetaType type;
  int length = -1;  // characters of a text column, -1 when not a text
  bool required = false;
  bool hasDefault = false;  // the server fills it when an insert leaves it out
  QString label;            // how messages name the field
  // Display text of a value; empty function: the value as text.
  std::function<QString(const QVariant&)> getText;
  // Value of a text typed for the field; empty function: the text itself. Throwing refuses the
  // text and leaves the field as it was.
  std::function<QVariant(const QString&)> setText;
};

// A table as the windows edit it: one current record, the states browse/edit/insert, the
// before/after events, required fields and read-only use. Rows are fetched by key a page at a
// time, so a table of a million rows costs no more than a small one; a table whose rows all fit
// in one page is held whole (grids use that).
//
// Event handlers may throw to abort what is under way; the error then reaches the caller.
class Dataset : public QObject {
  Q_OBJECT
 public:
  Dataset(QSqlDatabase db, QString table, QString keyField, QObject* parent = nullptr);
  ~Dataset() override;

  void setPageSize(int rows) { pageSize_ = rows; }
  void setReadOnly(bool readOnly);
  bool readOnly() const { return readOnly_; }
  // Only the rows whose `field` equals `value` (sent as a bound parameter); an empty field name
  // shows every row. Takes effect when the table opens.
  void setFilter(const QString& field, const QVariant& value);
  QString filterField() const { return filterField_; }
  QVariant filterValue() const { return filterValue_; }

  void open();
  void close();
  bool active() const { return state_ != DatasetState::Inactive; }
  DatasetState state() const { return state_; }
  bool editing() const { return state_ == DatasetState::Edit || state_ == DatasetState::Insert; }

  // Moving posts a pending edit first (or drops an untouched new record).
  void first();
  void prior();
  void next();
  void last();
  // Makes the first record whose `field` equals `value` current; false (and no move) when none.
  bool locate(const QString& field, const QVariant& value);
  // Moves to a row of the rows held (grids).
  void moveToHeld(int index);
  // Reads the current record again from the server.
  void refresh();

  // `identifier` quoted for a statement, backquotes doubled.
  static QString quoted(const QString& identifier);

  bool isEmpty() const { return rows_.empty() && state_ != DatasetState::Insert; }
  bool canMovePrior() const;
  bool canMoveNext() const;
  qint64 recordCount() const;

  void insert();
  void edit();
  void post();
  void cancel();
  void remove();

  // Fields, by name ignoring case.
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  int fieldIndex(const QString& name) const;  // -1 when there is none
  FieldDef& field(const QString& name);
  const FieldDef& field(const QString& name) const;
  const std::vector<FieldDef>& fields() const { return fields_; }

  QVariant value(const QString& name) const;
  // Needs edit or insert state.
  void setValue(const QString& name, const QVariant& value);
  // Writes a typed text through the field's setText (needs edit or insert state).
  void setText(const QString& name, const QString& text);
  QString displayText(const QString& name) const;
  bool modified() const { return modified_; }

  // Rows held now, in key order, and which of them is current (-1 for none or a new record).
  int heldCount() const { return static_cast<int>(rows_.size()); }
  int heldCurrent() const { return state_ == DatasetState::Insert ? -1 : cur_; }
  QVariant heldValue(int row, int field) const { return rows_[row][field]; }
  QString heldDisplayText(int row, int field) const;

  std::function<void()> BeforeOpen, AfterOpen, BeforeInsert, AfterInsert, BeforeEdit, AfterEdit,
      BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll;

 signals:
  void stateChanged();
  // The current record, or its values, changed: bound controls show it again.
  void recordChanged();
  // The rows held changed (grids reload).
  void rowsChanged();
  // A value of the record being edited changed (index of the field).
  void fieldChanged(int field);
  // A post is starting: controls still holding typed text write it now (they may throw, which
  // stops the post).
  void updateRecord();

 private:
  using Row = QVector<QVariant>;
  void requireActive() const;
  void checkBrowseMode();
  void setState(DatasetState state);
  void fire(const std::function<void()>& handler) {
    if (handler)
      handler();
  }
  QString columnList() const;
  // "where" conditions of the filter and of `extra`, bound by bindFilter.
  QString whereClause(const QString& extra) const;
  void bindFilter(QSqlQuery& query) const;
  std::vector<Row> fetch(const QString& where, const QVariant& key, bool ascending, int limit);
  struct Page {
    std::deque<Row> rows;
    int current = -1;
    bool atStart = true;
    bool atEnd = true;
  };
  // Reads the rows around `key` (current = key); false when the key is gone.
  bool loadAround(const QVariant& key, Page& page);
  void applyPage(Page&& page);
  bool holdAround(const QVariant& key);
  void trimHeld();
  const Row& current() const;
  void checkRequired() const;
  // "where" conditions that hold only while the row still has the values `original` holds:
  // another station's change since then makes an update or delete touch nothing.
  QString unchangedSince(const Row& original) const;
  void bindUnchangedSince(QSqlQuery& query, const Row& original) const;
  // After an update or delete that touched no row: what the server holds now under `key`
  // (empty when the row is gone).
  std::vector<Row> rowNow(const QVariant& key);
  // Drops the current row from the rows held (deleted here or by another station).
  void dropCurrent(const QVariant& key);
  // An update touched no row: tells why, keeping the operator's edit.
  [[noreturn]] void refuseConcurrentEdit(const QVariant& key);

  QSqlDatabase db_;
  QString table_;
  QString keyField_;
  int keyIndex_ = -1;
  int pageSize_ = 200;
  bool readOnly_ = false;
  QString filterField_;
  QVariant filterValue_;
  DatasetState state_ = DatasetState::Inactive;
  std::vector<FieldDef> fields_;
  std::deque<Row> rows_;
  int cur_ = -1;
  bool atStart_ = true;       // nothing before the rows held
  bool atEnd_ = true;         // nothing after the rows held
  Row buffer_;                // the record being edited or inserted
  Row original_;              // the record as read when the edit began
  bool currentGone_ = false;  // another station deleted the record under edit
  // Per field, how a value read is compared with the column's value now.
  struct Comparison {
    QString binaryCollation;  // texts: exact, letter case included
    bool singleFloat = false;
  };
  std::vector<Comparison> comparison_;
  std::vector<bool> assigned_;
  bool modified_ = false;
};

}  // namespace tavex
