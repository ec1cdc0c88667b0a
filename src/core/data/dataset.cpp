/*
 * Keeps one server table open as a window onto its rows. open reads the column shape from an empty
 * select and the information_schema catalogue, then holds one page of rows ordered by the key
 * field in a deque. Navigation fetches further pages by comparing keys with the first or last key
 * held, and trimHeld caps what is held at four pages. Edits live in a separate buffer. post writes
 * an insert, or an update guarded by unchangedSince. remove deletes under the same guard, so a row
 * changed elsewhere since it was read is left alone and reported as a ConcurrentChangeError. Table
 * and column names go through quoted, and values are bound as parameters.
 */
#include "core/data/dataset.h"

#include <QDate>
#include <QHash>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>

#include "core/database.h"
#include "core/errors.h"

namespace tavex {
namespace {

// Keys compare as text, so the same number read back as a different numeric type still matches. A
// null on either side never matches, so a missing or not-yet-generated key counts as not found.
bool sameKey(const QVariant& a, const QVariant& b) {
  return !a.isNull() && !b.isNull() && a.toString() == b.toString();
}

// Only these types get a character length and a binary collation in open. Any other driver type is
// compared plainly.
bool isText(const QMetaType& type) {
  return type.id() == QMetaType::QString || type.id() == QMetaType::QByteArray;
}

// Required-field test. Null or an empty string counts as not filled; a zero number or a false bool
// counts as filled.
bool isMissing(const QVariant& v) {
  return v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

}  // namespace

// Wraps the name in backquotes and doubles any backquote inside, so a`b becomes `a``b` and the
// name cannot end the quoting early.
QString Dataset::quoted(const QString& identifier) {
  QString inner = identifier;
  inner.replace(QLatin1Char('`'), QStringLiteral("``"));
  return QLatin1Char('`') + inner + QLatin1Char('`');
}

Dataset::Dataset(QSqlDatabase db, QString table, QString keyField, QObject* parent)
    : QObject(parent),
      db_(std::move(db)),
      table_(std::move(table)),
      keyField_(std::move(keyField)) {}

Dataset::~Dataset() = default;

// Turning read-only on discards a pending edit or insert rather than posting it. stateChanged is
// emitted even when the flag keeps its value.
void Dataset::setReadOnly(bool readOnly) {
  if (readOnly && editing())
    cancel();
  readOnly_ = readOnly;
  emit stateChanged();
}

// Only stores the pair. whereClause checks the field against the columns, so a bad name throws at
// the next query, not here.
void Dataset::setFilter(const QString& field, const QVariant& value) {
  filterField_ = field;
  filterValue_ = value;
}

// Joins the filter condition and `extra` with "and". For example, a filter on col plus `id` >
// :chave gives " where `col` = :filtro and `id` > :chave". Returns an empty string when neither
// applies, so callers can always append it.
QString Dataset::whereClause(const QString& extra) const {
  QStringList conditions;
  if (!filterField_.isEmpty()) {
    // Only a column of the table may name the filter: the name goes into the statement.
    const int index = fieldIndex(filterField_);
    if (index < 0)
      throw Error(QStringLiteral("A tabela %1 não tem a coluna %2.").arg(table_, filterField_));
    // Uses the column's own spelling, found ignoring case, so the statement names the real column.
    conditions << QStringLiteral("%1 = :filtro").arg(quoted(fields_[index].name));
  }
  if (!extra.isEmpty())
    conditions << extra;
  return conditions.isEmpty()
             ? QString()
             : QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
}

// Must be applied to a query built with whereClause. The :filtro placeholder exists exactly when
// filterField_ is non-empty, the same test used there.
void Dataset::bindFilter(QSqlQuery& query) const {
  if (!filterField_.isEmpty())
    query.bindValue(QStringLiteral(":filtro"), filterValue_);
}

void Dataset::requireActive() const {
  if (!active())
    throw Error(QStringLiteral("A tabela %1 não está aberta.").arg(table_));
}

// Emits only on a real change, so repeated setState calls with the same state stay silent.
void Dataset::setState(DatasetState state) {
  if (state_ == state)
    return;
  state_ = state;
  emit stateChanged();
}

// Lists fields_ in order, so position i of every fetched row lines up with fields_[i] and
// comparison_[i].
QString Dataset::columnList() const {
  QStringList names;
  for (const FieldDef& f : fields_)
    names << quoted(f.name);
  return names.join(QStringLiteral(", "));
}

// A table already active returns without firing BeforeOpen.
void Dataset::open() {
  if (active())
    return;
  fire(BeforeOpen);
  QSqlQuery describe(db_);
  // limit 0 returns no rows, but its record still gives the column names and driver types in table
  // order.
  execOrThrow(describe, QStringLiteral("select * from %1 limit 0").arg(quoted(table_)));
  const QSqlRecord record = describe.record();
  // The driver reports lengths in bytes of its own encoding; the catalogue knows characters.
  QSqlQuery catalogue(db_);
  prepareOrThrow(catalogue,
                 QStringLiteral("select column_name, character_maximum_length, column_default, "
                                "is_nullable, character_set_name, data_type from "
                                "information_schema.columns "
                                "where table_schema = database() and table_name = :tabela"));
  catalogue.bindValue(QStringLiteral(":tabela"), table_);
  execOrThrow(catalogue);
  struct ColumnInfo {
    int length = -1;
    bool hasDefault = false;
    QString charset;
    QString dataType;
  };
  QHash<QString, ColumnInfo> columns;
  while (catalogue.next()) {
    ColumnInfo info;
    // A null length, which non-text columns have, becomes -1, matching FieldDef's meaning.
    info.length = catalogue.value(1).isNull() ? -1 : catalogue.value(1).toInt();
    const QVariant def = catalogue.value(2);
    // A default the catalogue reports as the text NULL counts as no default, so such a required
    // field still needs a value on insert.
    info.hasDefault = !def.isNull() && def.toString() != QStringLiteral("NULL");
    info.charset = catalogue.value(4).toString();
    info.dataType = catalogue.value(5).toString().toLower();
    // Keyed by lower-cased name because the catalogue and the driver may spell names in different
    // case; the lookup below lowers too.
    columns.insert(catalogue.value(0).toString().toLower(), info);
  }
  std::vector<FieldDef> fields;
  // comparison_ is rebuilt in step with the new field list, one entry per column.
  comparison_.clear();
  for (int i = 0; i < record.count(); ++i) {
    const QSqlField column = record.field(i);
    FieldDef f;
    // A reopened table (after a restore) keeps what the window said about its fields.
    const int previous = fieldIndex(column.name());
    if (previous >= 0)
      f = fields_[previous];
    f.name = column.name();
    f.type = column.metaType();
    // A column missing from the catalogue gets length -1 and no default. Its charset and data type
    // also pick the comparison: a text column with charset cs compares under cs_bin, and a float
    // column compares after narrowing.
    const ColumnInfo info = columns.value(f.name.toLower());
    f.length = isText(f.type) ? info.length : -1;
    f.hasDefault = info.hasDefault;
    if (f.label.isEmpty())
      f.label = f.name;
    // The table's own collation ignores case: "ata" and "ATA" would count as unchanged.
    // The table's own collation ignores case: "ata" and "ATA" would count as unchanged.
    comparison_.push_back({isText(f.type) && !info.charset.isEmpty()
                               ? info.charset + QStringLiteral("_bin")
                               : QString(),
                           info.dataType == QStringLiteral("float")});
    fields.push_back(std::move(f));
  }
  // fields_ changes only once every column has been read, so a throw inside the loop leaves the
  // old fields in place.
  fields_ = std::move(fields);
  // A missing key column throws with the state still Inactive, although fields_ already holds the
  // new columns.
  keyIndex_ = fieldIndex(keyField_);
  if (keyIndex_ < 0)
    throw Error(QStringLiteral("A tabela %1 não tem a coluna %2.").arg(table_, keyField_));

  // A short first page means the whole table is held. For example, 150 rows with a page of 200
  // sets atEnd_.
  std::vector<Row> page = fetch({}, {}, true, pageSize_);
  rows_.assign(page.begin(), page.end());
  cur_ = rows_.empty() ? -1 : 0;
  atStart_ = true;
  atEnd_ = static_cast<int>(page.size()) < pageSize_;
  setState(DatasetState::Browse);
  emit rowsChanged();
  emit recordChanged();
  fire(AfterOpen);
  fire(AfterScroll);
}

// Fires no events. fields_ is kept, so a later open carries labels and text functions over.
void Dataset::close() {
  rows_.clear();
  cur_ = -1;
  buffer_.clear();
  modified_ = false;
  setState(DatasetState::Inactive);
  emit rowsChanged();
  emit recordChanged();
}

// Builds "select cols from table [where filter and key op :chave] order by key asc|desc limit n";
// an empty `where` ignores `key`. Descending results are reversed, so the result is always in
// ascending key order. For example, rows before key 50 with limit 3 are read as 49, 48, 47 and
// returned as 47, 48, 49.
std::vector<Dataset::Row> Dataset::fetch(const QString& where, const QVariant& key, bool ascending,
                                         int limit) {
  QSqlQuery q(db_);
  q.setForwardOnly(true);
  QString sql = QStringLiteral("select %1 from %2").arg(columnList(), quoted(table_));
  sql += whereClause(
      where.isEmpty() ? QString()
                      : QStringLiteral("%1 %2 :chave").arg(quoted(fields_[keyIndex_].name), where));
  sql += QStringLiteral(" order by %1 %2 limit %3")
             .arg(quoted(fields_[keyIndex_].name),
                  ascending ? QStringLiteral("asc") : QStringLiteral("desc"))
             .arg(limit);
  prepareOrThrow(q, sql);
  bindFilter(q);
  if (!where.isEmpty())
    q.bindValue(QStringLiteral(":chave"), key);
  execOrThrow(q);
  std::vector<Row> rows;
  // Values are taken by column position, as columnList listed them.
  const int n = fieldCount();
  while (q.next()) {
    Row row(n);
    for (int i = 0; i < n; ++i)
      row[i] = q.value(i);
    rows.push_back(std::move(row));
  }
  if (!ascending)
    std::reverse(rows.begin(), rows.end());
  return rows;
}

// Reads up to a page from the key onward and up to half a page before it. With a page of 200 and
// key 500 deep in a long table, that is 100 rows before, 200 from 500 on, and current 100. Fails
// when the first row at or after the key is not the key itself.
bool Dataset::loadAround(const QVariant& key, Page& page) {
  std::vector<Row> after = fetch(QStringLiteral(">="), key, true, pageSize_);
  if (after.empty() || !sameKey(after.front()[keyIndex_], key))
    return false;
  // max keeps at least one row looked for before the key, so a page size of 1 still learns whether
  // anything precedes it.
  const int behind = std::max(1, pageSize_ / 2);
  std::vector<Row> before = fetch(QStringLiteral("<"), key, false, behind);
  page.current = static_cast<int>(before.size());
  page.atStart = static_cast<int>(before.size()) < behind;
  page.atEnd = static_cast<int>(after.size()) < pageSize_;
  page.rows.assign(before.begin(), before.end());
  page.rows.insert(page.rows.end(), after.begin(), after.end());
  return true;
}

// Emits nothing; callers send rowsChanged and recordChanged themselves.
void Dataset::applyPage(Page&& page) {
  rows_ = std::move(page.rows);
  cur_ = page.current;
  atStart_ = page.atStart;
  atEnd_ = page.atEnd;
}

bool Dataset::holdAround(const QVariant& key) {
  Page page;
  if (!loadAround(key, page))
    return false;
  applyPage(std::move(page));
  return true;
}

// Drops rows from the end farther from cur_ until at most four pages remain. With a page of 200,
// 801 rows and cur_ 700, the front row goes and cur_ becomes 699. Dropping an end clears its flag,
// so navigation fetches those rows again later.
void Dataset::trimHeld() {
  const size_t limit = static_cast<size_t>(pageSize_) * 4;
  while (rows_.size() > limit) {
    if (cur_ > static_cast<int>(rows_.size()) / 2) {
      rows_.pop_front();
      --cur_;
      atStart_ = false;
    } else {
      rows_.pop_back();
      atEnd_ = false;
    }
  }
}

// Runs before each move. A modified buffer is posted, and may throw, which stops the move; an
// untouched one is cancelled.
void Dataset::checkBrowseMode() {
  if (!editing())
    return;
  if (modified_)
    post();
  else
    cancel();
}

// In Insert the new record is not among the held rows, so moving off it is allowed whenever any
// row is held.
bool Dataset::canMovePrior() const {
  if (rows_.empty())
    return false;
  if (state_ == DatasetState::Insert)
    return true;
  return cur_ > 0 || !atStart_;
}

bool Dataset::canMoveNext() const {
  if (rows_.empty())
    return false;
  if (state_ == DatasetState::Insert)
    return true;
  return cur_ + 1 < static_cast<int>(rows_.size()) || !atEnd_;
}

// The fetch runs before BeforeScroll, so a failing query leaves the held rows and position as they
// were.
void Dataset::first() {
  requireActive();
  checkBrowseMode();
  std::vector<Row> page = fetch({}, {}, true, pageSize_);
  fire(BeforeScroll);
  rows_.assign(page.begin(), page.end());
  cur_ = rows_.empty() ? -1 : 0;
  atStart_ = true;
  atEnd_ = static_cast<int>(page.size()) < pageSize_;
  emit rowsChanged();
  emit recordChanged();
  fire(AfterScroll);
}

// The descending fetch comes back in ascending order, so the last held row has the highest key. A
// short page means the start was reached too.
void Dataset::last() {
  requireActive();
  checkBrowseMode();
  std::vector<Row> page = fetch({}, {}, false, pageSize_);
  fire(BeforeScroll);
  rows_.assign(page.begin(), page.end());
  cur_ = static_cast<int>(rows_.size()) - 1;
  atEnd_ = true;
  atStart_ = static_cast<int>(page.size()) < pageSize_;
  emit rowsChanged();
  emit recordChanged();
  fire(AfterScroll);
}

// Within the held rows this only moves cur_. Past the last row it fetches the page after the last
// held key.
void Dataset::next() {
  requireActive();
  checkBrowseMode();
  // No current row means an empty table, so there is nothing to move from.
  if (cur_ < 0)
    return;
  if (cur_ + 1 < static_cast<int>(rows_.size())) {
    fire(BeforeScroll);
    ++cur_;
    emit recordChanged();
    fire(AfterScroll);
    return;
  }
  if (atEnd_)
    return;
  std::vector<Row> page = fetch(QStringLiteral(">"), rows_.back()[keyIndex_], true, pageSize_);
  // atEnd_ is set before the empty check, so an empty fetch records the end without moving.
  atEnd_ = static_cast<int>(page.size()) < pageSize_;
  if (page.empty())
    return;
  fire(BeforeScroll);
  rows_.insert(rows_.end(), page.begin(), page.end());
  // cur_ lands on the first appended row. trimHeld may then drop front rows and lower cur_.
  ++cur_;
  trimHeld();
  emit rowsChanged();
  emit recordChanged();
  fire(AfterScroll);
}

void Dataset::prior() {
  requireActive();
  checkBrowseMode();
  if (cur_ < 0)
    return;
  if (cur_ > 0) {
    fire(BeforeScroll);
    --cur_;
    emit recordChanged();
    fire(AfterScroll);
    return;
  }
  if (atStart_)
    return;
  std::vector<Row> page = fetch(QStringLiteral("<"), rows_.front()[keyIndex_], false, pageSize_);
  atStart_ = static_cast<int>(page.size()) < pageSize_;
  if (page.empty())
    return;
  fire(BeforeScroll);
  rows_.insert(rows_.begin(), page.begin(), page.end());
  // New rows go in front, so cur_ lands on the row just before the old first row. For example, 200
  // rows prepended with cur_ 0 gives cur_ 199.
  cur_ += static_cast<int>(page.size()) - 1;
  trimHeld();
  emit rowsChanged();
  emit recordChanged();
  fire(AfterScroll);
}

// For a non-key field, this first asks the server for the lowest key with that value within the
// filter, then searches by key. A key already held only moves cur_; otherwise a page is loaded
// around it.
bool Dataset::locate(const QString& fieldName, const QVariant& wanted) {
  requireActive();
  checkBrowseMode();
  const int index = fieldIndex(fieldName);
  if (index < 0)
    throw Error(QStringLiteral("Campo desconhecido: %1").arg(fieldName));
  QVariant key = wanted;
  if (index != keyIndex_) {
    QSqlQuery q(db_);
    prepareOrThrow(
        q, QStringLiteral("select %1 from %2%3 order by %1 limit 1")
               .arg(quoted(fields_[keyIndex_].name), quoted(table_),
                    whereClause(QStringLiteral("%1 = :valor").arg(quoted(fields_[index].name)))));
    bindFilter(q);
    q.bindValue(QStringLiteral(":valor"), wanted);
    execOrThrow(q);
    if (!q.next())
      return false;
    key = q.value(0);
  }
  // Linear search of the held rows, so a hit costs no query.
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (sameKey(rows_[i][keyIndex_], key)) {
      fire(BeforeScroll);
      cur_ = i;
      emit recordChanged();
      fire(AfterScroll);
      return true;
    }
  }
  Page page;
  if (!loadAround(key, page))
    return false;
  fire(BeforeScroll);
  applyPage(std::move(page));
  emit rowsChanged();
  emit recordChanged();
  fire(AfterScroll);
  return true;
}

// Goes through locate with the row's key, which posts or cancels a pending edit first. The key is
// read before that call, because posting may reload the held rows and shift indices.
void Dataset::moveToHeld(int index) {
  requireActive();
  if (index < 0 || index >= static_cast<int>(rows_.size()))
    return;
  if (index == cur_ && !editing())
    return;
  const QVariant key = rows_[index][keyIndex_];
  locate(keyField_, key);
}

// Rereads only the current row by its key. When the server no longer has it, the held copy stays
// unchanged, and the edit buffer is never touched.
void Dataset::refresh() {
  requireActive();
  if (cur_ < 0)
    return;
  std::vector<Row> row = fetch(QStringLiteral(">="), rows_[cur_][keyIndex_], true, 1);
  if (!row.empty() && sameKey(row.front()[keyIndex_], rows_[cur_][keyIndex_])) {
    rows_[cur_] = row.front();
    emit rowsChanged();
    emit recordChanged();
  }
}

// Counts on the server within the filter, not the held rows, so it costs a query on each call.
qint64 Dataset::recordCount() const {
  requireActive();
  QSqlQuery q(db_);
  prepareOrThrow(q,
                 QStringLiteral("select count(*) from %1%2").arg(quoted(table_), whereClause({})));
  bindFilter(q);
  execOrThrow(q);
  return q.next() ? q.value(0).toLongLong() : 0;
}

// The new record lives only in buffer_, all nulls, without a held row, and heldCurrent reports -1
// meanwhile. The scroll events fire because the record shown changes.
void Dataset::insert() {
  requireActive();
  if (readOnly_)
    throw Error(QStringLiteral("Os registros desta tabela não podem ser alterados."));
  checkBrowseMode();
  fire(BeforeInsert);
  fire(BeforeScroll);
  buffer_ = Row(fieldCount());
  // Marks which fields the operator sets; only those go into the insert.
  assigned_.assign(fields_.size(), false);
  modified_ = false;
  setState(DatasetState::Insert);
  emit recordChanged();
  fire(AfterInsert);
  fire(AfterScroll);
}

// Already editing returns without events. On an empty table, edit becomes insert.
void Dataset::edit() {
  requireActive();
  if (editing())
    return;
  if (readOnly_)
    throw Error(QStringLiteral("Os registros desta tabela não podem ser alterados."));
  if (rows_.empty()) {
    insert();
    return;
  }
  fire(BeforeEdit);
  buffer_ = current();
  // Snapshot of the row as read; post and remove guard their statements with it.
  original_ = buffer_;
  currentGone_ = false;
  assigned_.assign(fields_.size(), false);
  modified_ = false;
  setState(DatasetState::Edit);
  fire(AfterEdit);
}

// In Edit or Insert this returns the buffer, otherwise the held row at cur_. With no current row
// it returns a static empty row, so value() gives a null QVariant.
const Dataset::Row& Dataset::current() const {
  static const Row empty;
  if (state_ == DatasetState::Insert || state_ == DatasetState::Edit)
    return buffer_;
  return cur_ >= 0 ? rows_[cur_] : empty;
}

// In Insert, an unassigned required field is skipped when it is the key, so the server may number
// it, or when it has a server default. Once assigned, even to empty, it must hold a value.
void Dataset::checkRequired() const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    if (!f.required)
      continue;
    if (state_ == DatasetState::Insert && !assigned_[i] &&
        (static_cast<int>(i) == keyIndex_ || f.hasDefault))
      continue;
    if (isMissing(buffer_[i]))
      throw Error(QStringLiteral("O campo \"%1\" deve ser preenchido.").arg(f.label));
  }
}

// updateRecord lets controls push typed text first. It, BeforePost and the required check may each
// throw with the buffer intact.
void Dataset::post() {
  requireActive();
  if (!editing())
    return;
  emit updateRecord();
  fire(BeforePost);
  checkRequired();
  QSqlQuery q(db_);
  const QString key = quoted(fields_[keyIndex_].name);
  try {
    if (state_ == DatasetState::Insert) {
      QStringList columns, parameters;
      for (size_t i = 0; i < fields_.size(); ++i) {
        // Unassigned fields are left out so server defaults apply. A null key is left out so the
        // server can generate it.
        if (!assigned_[i] || (static_cast<int>(i) == keyIndex_ && buffer_[i].isNull()))
          continue;
        columns << quoted(fields_[i].name);
        parameters << QStringLiteral(":p%1").arg(i);
      }
      prepareOrThrow(q, QStringLiteral("insert into %1 (%2) values (%3)")
                            .arg(quoted(table_), columns.join(QStringLiteral(", ")),
                                 parameters.join(QStringLiteral(", "))));
      for (size_t i = 0; i < fields_.size(); ++i)
        if (assigned_[i])
          q.bindValue(QStringLiteral(":p%1").arg(i), buffer_[i]);
      execOrThrow(q);
      // A key typed in is used as is; otherwise the id the insert generated.
      const QVariant newKey = buffer_[keyIndex_].isNull() ? q.lastInsertId() : buffer_[keyIndex_];
      buffer_.clear();
      modified_ = false;
      setState(DatasetState::Browse);
      // Loads the rows around the new key so it becomes current. If it cannot be found, for
      // instance because it falls outside the filter, the table goes to its last page.
      if (!holdAround(newKey))
        last();
    } else {
      QStringList sets;
      for (size_t i = 0; i < fields_.size(); ++i)
        if (assigned_[i])
          sets << QStringLiteral("%1 = :p%2").arg(quoted(fields_[i].name)).arg(i);
      // With no field assigned, no statement runs, but the edit still ends.
      if (!sets.isEmpty()) {
        // The key comes from the snapshot, so the row is matched as it was read.
        const QVariant keyValue = original_[keyIndex_];
        // The where clause is key = :chave followed by the unchangedSince conditions, so a row
        // changed elsewhere matches nothing.
        prepareOrThrow(q, QStringLiteral("update %1 set %2 where %3 = :chave%4")
                              .arg(quoted(table_), sets.join(QStringLiteral(", ")), key,
                                   unchangedSince(original_)));
        for (size_t i = 0; i < fields_.size(); ++i)
          if (assigned_[i])
            q.bindValue(QStringLiteral(":p%1").arg(i), buffer_[i]);
        q.bindValue(QStringLiteral(":chave"), keyValue);
        bindUnchangedSince(q, original_);
        execOrThrow(q);
        // The connection counts the rows matched (CLIENT_FOUND_ROWS), so an update that
        // writes the values already there still counts one.
        if (q.numRowsAffected() < 1)
          refuseConcurrentEdit(keyValue);
      }
      // Reached only after a successful statement. A failed one throws first, keeping state and
      // buffer for another try.
      buffer_.clear();
      original_.clear();
      modified_ = false;
      setState(DatasetState::Browse);
      refresh();
    }
  } catch (const DatabaseError& e) {
    // Database errors are rethrown with two lookups by column name: the field's label for
    // messages, and its character length, which is -1 for unknown or non-text columns.
    rethrowExplained(
        e,
        [this](const QString& column) {
          const int i = fieldIndex(column);
          return i < 0 ? column : fields_[i].label;
        },
        [this](const QString& column) {
          const int i = fieldIndex(column);
          return i < 0 ? -1 : fields_[i].length;
        });
  }
  emit rowsChanged();
  emit recordChanged();
  fire(AfterPost);
}

// Cancelling an insert fires scroll events, since the shown record goes back to the held row.
void Dataset::cancel() {
  if (!editing())
    return;
  fire(BeforeCancel);
  const bool wasInsert = state_ == DatasetState::Insert;
  if (wasInsert)
    fire(BeforeScroll);
  buffer_.clear();
  original_.clear();
  modified_ = false;
  setState(DatasetState::Browse);
  if (currentGone_) {
    // Another station deleted the record meanwhile: it leaves the rows held now.
    currentGone_ = false;
    fire(BeforeScroll);
    // currentGone_ is set by refuseConcurrentEdit. The held row at cur_ still carries the deleted
    // key, which dropCurrent uses to fetch neighbours.
    dropCurrent(rows_[cur_][keyIndex_]);
    emit rowsChanged();
    emit recordChanged();
    fire(AfterCancel);
    fire(AfterScroll);
    return;
  }
  emit recordChanged();
  fire(AfterCancel);
  if (wasInsert)
    fire(AfterScroll);
}

// In Insert this only discards the buffer. In Edit the pending edit is dropped first, and the
// delete is guarded by the values it started from.
void Dataset::remove() {
  requireActive();
  if (state_ == DatasetState::Insert) {
    cancel();
    return;
  }
  if (readOnly_)
    throw Error(QStringLiteral("Os registros desta tabela não podem ser alterados."));
  if (cur_ < 0)
    throw Error(QStringLiteral("Não há registro para excluir."));
  // The values the operator saw: a pending edit began from them.
  const Row seen = state_ == DatasetState::Edit ? original_ : rows_[cur_];
  if (state_ == DatasetState::Edit) {
    buffer_.clear();
    original_.clear();
    modified_ = false;
    setState(DatasetState::Browse);
  }
  fire(BeforeDelete);
  const QVariant key = seen[keyIndex_];
  QSqlQuery q(db_);
  prepareOrThrow(q,
                 QStringLiteral("delete from %1 where %2 = :chave%3")
                     .arg(quoted(table_), quoted(fields_[keyIndex_].name), unchangedSince(seen)));
  q.bindValue(QStringLiteral(":chave"), key);
  bindUnchangedSince(q, seen);
  execOrThrow(q);
  // Nothing deleted: rowNow tells a vanished row from a changed one. A vanished row leaves the
  // held rows and the error has deleted true. A changed row is replaced by its current values and
  // nothing is deleted, with deleted false.
  if (q.numRowsAffected() < 1) {
    // Deleted by another station already, or changed there since it was read: a record
    // that just got a recording must not go on the strength of what it held before.
    const std::vector<Row> now = rowNow(key);
    if (now.empty()) {
      fire(BeforeScroll);
      dropCurrent(key);
      emit rowsChanged();
      emit recordChanged();
      fire(AfterScroll);
      throw ConcurrentChangeError(
          QStringLiteral("Este registro já havia sido excluído por outra estação."), true);
    }
    rows_[cur_] = now.front();
    emit rowsChanged();
    emit recordChanged();
    throw ConcurrentChangeError(
        QStringLiteral("Este registro foi alterado por outra estação depois que você o abriu, "
                       "e não foi excluído. Ele agora mostra os dados atuais: confira-os e, "
                       "se ainda quiser, exclua-o novamente."),
        false);
  }
  fire(BeforeScroll);
  dropCurrent(key);
  emit rowsChanged();
  emit recordChanged();
  fire(AfterDelete);
  fire(AfterScroll);
}

// Needs a valid cur_. It erases that row. If it was the last held row and more lie after, the page
// after `key` is appended. If nothing is left and rows lie before, the page before is loaded and
// its last row made current. For example, keys 10, 20, 30 with cur_ on 30 and atEnd_ set leave
// cur_ 1, on 20.
void Dataset::dropCurrent(const QVariant& key) {
  rows_.erase(rows_.begin() + cur_);
  if (cur_ >= static_cast<int>(rows_.size()) && !atEnd_) {
    std::vector<Row> page = fetch(QStringLiteral(">"), key, true, pageSize_);
    atEnd_ = static_cast<int>(page.size()) < pageSize_;
    rows_.insert(rows_.end(), page.begin(), page.end());
  }
  if (cur_ >= static_cast<int>(rows_.size()))
    cur_ = static_cast<int>(rows_.size()) - 1;
  if (rows_.empty() && !atStart_) {
    std::vector<Row> page = fetch(QStringLiteral("<"), key, false, pageSize_);
    atStart_ = static_cast<int>(page.size()) < pageSize_;
    rows_.assign(page.begin(), page.end());
    cur_ = static_cast<int>(rows_.size()) - 1;
  }
}

// One condition per non-key field. A null read becomes "is null", since "= null" never matches.
// Text compares under the binary collation, so a change of case counts. Single floats compare with
// the bound value cast to float. Placeholders :oN use the field index.
QString Dataset::unchangedSince(const Row& original) const {
  QString where;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (static_cast<int>(i) == keyIndex_)
      continue;
    const QString column = quoted(fields_[i].name);
    const QString value = QStringLiteral(":o%1").arg(i);
    if (original[i].isNull())
      where += QStringLiteral(" and ") + column + QStringLiteral(" is null");
    else if (!comparison_[i].binaryCollation.isEmpty())
      where += QStringLiteral(" and ") + column + QStringLiteral(" collate ") +
               comparison_[i].binaryCollation + QStringLiteral(" = ") + value;
    else if (comparison_[i].singleFloat)
      // Read back widened (or rounded to its decimals); narrowed again, it is the value stored.
      where += QStringLiteral(" and ") + column + QStringLiteral(" = cast(") + value +
               QStringLiteral(" as float)");
    else
      where += QStringLiteral(" and ") + column + QStringLiteral(" = ") + value;
  }
  return where;
}

// Skips the key and null values, exactly as unchangedSince omits their placeholders, so each
// placeholder written there gets a value.
void Dataset::bindUnchangedSince(QSqlQuery& query, const Row& original) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (static_cast<int>(i) != keyIndex_ && !original[i].isNull())
      query.bindValue(QStringLiteral(":o%1").arg(i), original[i]);
}

// Fetches the first row at or after the key. A different key means the row is gone, and the result
// is emptied.
std::vector<Dataset::Row> Dataset::rowNow(const QVariant& key) {
  std::vector<Row> row = fetch(QStringLiteral(">="), key, true, 1);
  if (!row.empty() && !sameKey(row.front()[keyIndex_], key))
    row.clear();
  return row;
}

// Always throws. A vanished row sets currentGone_ so cancel removes it, while the buffer stays for
// copying. A changed row becomes the new original_, so the next post is guarded against that
// version and overwrites only the assigned fields.
void Dataset::refuseConcurrentEdit(const QVariant& key) {
  const std::vector<Row> now = rowNow(key);
  if (now.empty()) {
    currentGone_ = true;
    throw ConcurrentChangeError(
        QStringLiteral("Este registro foi excluído por outra estação enquanto você o editava, e "
                       "suas alterações não foram gravadas. Elas continuam na tela para que "
                       "você possa copiá-las; cancele a edição para retirá-lo da lista."),
        true);
  }
  // What the operator typed stays; every other field now shows what the other station saved,
  // and saving again writes the typed fields over it.
  rows_[cur_] = now.front();
  original_ = now.front();
  for (size_t i = 0; i < fields_.size(); ++i)
    if (!assigned_[i])
      buffer_[i] = now.front()[i];
  emit recordChanged();
  throw ConcurrentChangeError(
      QStringLiteral("Este registro foi alterado por outra estação enquanto você o editava, e "
                     "suas alterações não foram gravadas. Elas continuam na tela, e os demais "
                     "campos já mostram os dados atuais: salve novamente para gravar suas "
                     "alterações sobre eles, ou cancele a edição para descartá-las."),
      false);
}

// Linear and case-insensitive; the first match wins.
int Dataset::fieldIndex(const QString& name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

FieldDef& Dataset::field(const QString& name) {
  const int i = fieldIndex(name);
  if (i < 0)
    throw Error(QStringLiteral("Campo desconhecido: %1").arg(name));
  return fields_[i];
}

// Shares the non-const lookup, so an unknown name throws here too.
const FieldDef& Dataset::field(const QString& name) const {
  return const_cast<Dataset*>(this)->field(name);
}

QVariant Dataset::value(const QString& name) const {
  const int i = fieldIndex(name);
  if (i < 0)
    throw Error(QStringLiteral("Campo desconhecido: %1").arg(name));
  const Row& row = current();
  // An index beyond the row, as with the empty row when nothing is current, yields a null value.
  return i < row.size() ? row[i] : QVariant();
}

// Marks the field assigned and modified even when the value equals the old one, so post still
// writes it.
void Dataset::setValue(const QString& name, const QVariant& value) {
  if (!editing())
    throw Error(QStringLiteral("O registro não está em edição."));
  const int i = fieldIndex(name);
  if (i < 0)
    throw Error(QStringLiteral("Campo desconhecido: %1").arg(name));
  // An empty text is no value, so required fields catch it and optional ones store NULL.
  QVariant v = value;
  if (v.typeId() == QMetaType::QString && v.toString().isEmpty())
    v = QVariant();
  buffer_[i] = v;
  assigned_[i] = true;
  modified_ = true;
  emit fieldChanged(i);
}

// If the field's setText throws, setValue is never reached and the buffer keeps its old value.
void Dataset::setText(const QString& name, const QString& text) {
  if (!editing())
    throw Error(QStringLiteral("O registro não está em edição."));
  const FieldDef& f = field(name);
  setValue(name, f.setText ? f.setText(text) : QVariant(text));
}

namespace {
// Dates show as dd/MM/yyyy, null as empty, anything else through QVariant's string conversion.
QString plainText(const QVariant& v) {
  if (v.isNull())
    return {};
  if (v.typeId() == QMetaType::QDate)
    return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
  return v.toString();
}
}  // namespace

QString Dataset::displayText(const QString& name) const {
  const FieldDef& f = field(name);
  const QVariant v = value(name);
  return f.getText ? f.getText(v) : plainText(v);
}

// Reads the held rows directly, not the edit buffer, so a grid shows stored values while a pending
// edit is shown through displayText.
QString Dataset::heldDisplayText(int row, int fieldIndexValue) const {
  const FieldDef& f = fields_[fieldIndexValue];
  const QVariant& v = rows_[row][fieldIndexValue];
  return f.getText ? f.getText(v) : plainText(v);
}

}  // namespace tavex
