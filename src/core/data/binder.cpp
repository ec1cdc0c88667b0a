/*
 * Keeps widgets and the fields of a dataset's current record in step. Each bind stores a Binding
 * whose show closure copies the record into the widget and whose setReadOnly closure follows the
 * dataset's state. It also connects the widget's signals to write or, for text read once complete,
 * to markPending and commit. In the other direction, the dataset's signals redraw the controls,
 * update the read-only look and write pending text. showing_ stops a widget being filled from
 * writing back, and writing_ stops the control being typed into from being redrawn.
 */
#include "core/data/binder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>

#include "core/data/dataset.h"
#include "core/data/dateedit.h"

namespace tavex {

// Only a line edit is made read-only here; any other widget just gets the colour, taken from the
// application palette for that widget.
void mostraSomenteLeitura(QWidget* widget, bool readOnly) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget))
    edit->setReadOnly(readOnly);
  // A field that ignores typing must not look like one that takes it.
  QPalette p = widget->palette();
  const QPalette app = QApplication::palette(widget);
  p.setColor(QPalette::Base, readOnly ? app.color(QPalette::Window) : app.color(QPalette::Base));
  widget->setPalette(p);
}

DataBinder::DataBinder(Dataset& dataset, QObject* parent) : QObject(parent), dataset_(dataset) {
  connect(&dataset_, &Dataset::recordChanged, this, &DataBinder::refresh);
  connect(&dataset_, &Dataset::fieldChanged, this, &DataBinder::showField);
  connect(&dataset_, &Dataset::stateChanged, this, &DataBinder::applyReadOnly);
  // Writing pending text on updateRecord means a post stores what is still pending in a line edit.
  connect(&dataset_, &Dataset::updateRecord, this, &DataBinder::commitPending);
}

bool DataBinder::controlsReadOnly() const {
  return !dataset_.active() || dataset_.readOnly();
}

void DataBinder::add(QWidget* widget, const QString& field, std::function<void()> show,
                     std::function<void(bool)> setReadOnly) {
  bindings_.push_back({widget, field, std::move(show), std::move(setReadOnly)});
  if (bindings_.back().setReadOnly)
    bindings_.back().setReadOnly(controlsReadOnly());
  // Filling the widget can fire its own change signal, and showing_ makes write ignore it.
  showing_ = true;
  bindings_.back().show();
  showing_ = false;
}

bool DataBinder::beginEdit(QWidget* source) {
  // writing_ names the source only while edit() runs, and the guard clears it on every exit,
  // exceptions included, so that refresh skips the control being typed into if the edit redraws
  // the record. editing() is checked afterwards because a handler may refuse the edit.
  writing_ = source;
  struct Reset {
    QWidget*& w;
    ~Reset() { w = nullptr; }
  } reset{writing_};
  if (!dataset_.editing())
    dataset_.edit();
  return dataset_.editing();
}

void DataBinder::write(const QString& field, const QVariant& value, QWidget* source) {
  if (showing_ || !dataset_.active())
    return;
  // After a refused edit writing_ is already clear, so refresh redraws the source too and the
  // keystroke is undone.
  if (!beginEdit(source)) {
    refresh();
    return;
  }
  // Set again around setValue so that fieldChanged does not redraw the control over what the
  // operator is typing.
  writing_ = source;
  struct Reset {
    QWidget*& w;
    ~Reset() { w = nullptr; }
  } reset{writing_};
  dataset_.setValue(field, value);
}

namespace {
// The text a line edit last had refused: leaving the edit because the error box took the focus
// must not refuse it a second time.
const char* const kRecusado = "tavexTextoRecusado";
}  // namespace

void DataBinder::commit(QLineEdit* edit, const QString& field) {
  const auto it = std::find(pending_.begin(), pending_.end(), edit);
  // Only an edit listed in pending_ is written; if the dataset has left edit, the edit is dropped
  // with its text unwritten.
  if (it == pending_.end())
    return;
  if (!dataset_.active() || !dataset_.editing()) {
    pending_.erase(it);
    return;
  }
  // A refused text stays pending, so posting refuses it again rather than storing the old value
  // behind the operator's back.
  edit->setProperty(kRecusado, edit->text());
  if (auto* date = qobject_cast<NullableDateEdit*>(edit)) {
    const QVariant value = date->dateValue();
    dataset_.setValue(field, value);
    date->setDateValue(value);
  } else {
    dataset_.setText(field, edit->text());
  }
  edit->setProperty(kRecusado, QVariant());
  // Searches again rather than erasing `it`, because the write may have run showField or refresh,
  // which erase from pending_ and leave `it` stale.
  pending_.erase(std::remove(pending_.begin(), pending_.end(), edit), pending_.end());
}

void DataBinder::commitTyped(QLineEdit* edit, const QString& field) {
  connect(edit, &QLineEdit::returnPressed, this, [this, edit, field] { commit(edit, field); });
  // Qt also emits editingFinished on Return, so commit can run twice. The second call either finds
  // the edit no longer pending or, after a refusal, meets the refused text and is skipped.
  connect(edit, &QLineEdit::editingFinished, this, [this, edit, field] {
    const QVariant recusado = edit->property(kRecusado);
    if (!recusado.isValid() || recusado.toString() != edit->text())
      commit(edit, field);
  });
}

void DataBinder::markPending(QLineEdit* edit) {
  if (!beginEdit(edit)) {
    refresh();
    return;
  }
  if (std::find(pending_.begin(), pending_.end(), edit) == pending_.end())
    pending_.push_back(edit);
}

void DataBinder::commitPending() {
  // Walks the bindings rather than pending_ in order to know each edit's field; commit erases from
  // pending_ as it goes.
  for (const Binding& b : bindings_) {
    auto* edit = qobject_cast<QLineEdit*>(b.widget.data());
    if (edit && std::find(pending_.begin(), pending_.end(), edit) != pending_.end())
      commit(edit, b.field);
  }
}

void DataBinder::refresh() {
  showing_ = true;
  // The control being typed into keeps what the operator sees (the first key on an empty table
  // turns into an insert, which redraws the record).
  for (const Binding& b : bindings_)
    if (b.widget && b.widget != writing_) {
      b.show();
      pending_.erase(std::remove(pending_.begin(), pending_.end(), b.widget.data()),
                     pending_.end());
    }
  showing_ = false;
}

void DataBinder::showField(int fieldIndex) {
  showing_ = true;
  const QString& name = dataset_.fields()[fieldIndex].name;
  for (const Binding& b : bindings_)
    if (b.widget && b.widget != writing_ && b.field.compare(name, Qt::CaseInsensitive) == 0) {
      b.show();
      pending_.erase(std::remove(pending_.begin(), pending_.end(), b.widget.data()),
                     pending_.end());
    }
  showing_ = false;
}

void DataBinder::applyReadOnly() {
  const bool readOnly = controlsReadOnly();
  for (const Binding& b : bindings_)
    if (b.widget && b.setReadOnly)
      b.setReadOnly(readOnly);
}

namespace {
QVariant currentValue(const Dataset& ds, const QString& field) {
  return ds.active() ? ds.value(field) : QVariant();
}
QString currentText(const Dataset& ds, const QString& field) {
  return ds.active() ? ds.displayText(field) : QString();
}
}  // namespace

void DataBinder::bind(QLineEdit* edit, const QString& field) {
  // textEdited comes only from typing, not from the setText in show.
  connect(edit, &QLineEdit::textEdited, this, [this, edit, field](const QString& text) {
    if (showing_ || !dataset_.active())
      return;
    // A time or a number is read only once complete: each key would be a refused half.
    if (dataset_.field(field).setText)
      markPending(edit);
    else
      write(field, text, edit);
  });
  commitTyped(edit, field);
  add(
      edit, field,
      [this, edit, field] {
        if (dataset_.active() && dataset_.field(field).length > 0)
          edit->setMaxLength(dataset_.field(field).length);
        edit->setText(currentText(dataset_, field));
      },
      [edit](bool readOnly) { mostraSomenteLeitura(edit, readOnly); });
}

void DataBinder::bind(QComboBox* combo, const QString& field) {
  combo->setEditable(true);
  // Text typed and confirmed with Enter is the field's value, not a new item of the list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  connect(combo, &QComboBox::currentTextChanged, this,
          [this, combo, field](const QString& text) { write(field, text, combo); });
  add(
      combo, field, [this, combo, field] { combo->setCurrentText(currentText(dataset_, field)); },
      [combo](bool readOnly) { combo->setEnabled(!readOnly); });
}

void DataBinder::bind(QPlainTextEdit* memo, const QString& field) {
  connect(memo, &QPlainTextEdit::textChanged, this,
          [this, memo, field] { write(field, memo->toPlainText(), memo); });
  add(
      memo, field,
      [this, memo, field] {
        const QString text = currentText(dataset_, field);
        // Leaves the memo untouched when it already shows the text, so a redraw does not replace
        // what it holds.
        if (memo->toPlainText() != text)
          memo->setPlainText(text);
      },
      [memo](bool readOnly) {
        memo->setReadOnly(readOnly);
        mostraSomenteLeitura(memo, readOnly);
      });
}

void DataBinder::bind(NullableDateEdit* date, const QString& field) {
  // Read once complete, like a time: "05/1" is no date yet.
  connect(date, &QLineEdit::textEdited, this, [this, date] {
    if (!showing_ && dataset_.active())
      markPending(date);
  });
  // A picked date is complete input, so it is marked and written at once.
  connect(date, &NullableDateEdit::datePicked, this, [this, date, field] {
    if (showing_ || !dataset_.active())
      return;
    markPending(date);
    commit(date, field);
  });
  commitTyped(date, field);
  add(
      date, field, [this, date, field] { date->setDateValue(currentValue(dataset_, field)); },
      [date](bool readOnly) {
        date->setReadOnly(readOnly);
        mostraSomenteLeitura(date, readOnly);
      });
}

void DataBinder::bind(QLabel* label, const QString& field) {
  add(label, field, [this, label, field] { label->setText(currentText(dataset_, field)); }, {});
}

void DataBinder::bind(QButtonGroup* group, const QString& field,
                      const QMap<QAbstractButton*, QString>& values) {
  connect(group, &QButtonGroup::buttonClicked, this,
          [this, group, field, values](QAbstractButton* button) {
            // The source passed is the first button, the same widget the binding holds, so
            // writing_ skips the group during the write. A button missing from `values` writes an
            // empty string.
            write(field, values.value(button), group->buttons().value(0));
          });
  // With no buttons the binding has no widget, so refresh, showField and applyReadOnly skip it.
  QWidget* anchor = group->buttons().isEmpty() ? nullptr : group->buttons().first();
  add(
      anchor, field,
      [this, group, field, values] {
        const QString stored = currentValue(dataset_, field).toString();
        // An exclusive group cannot uncheck its checked button, so exclusivity is turned off while
        // a stored value that matches no button clears them all. An empty stored value checks
        // none.
        group->setExclusive(false);
        for (auto it = values.begin(); it != values.end(); ++it)
          it.key()->setChecked(!stored.isEmpty() && it.value() == stored);
        group->setExclusive(true);
      },
      [group](bool readOnly) {
        for (QAbstractButton* b : group->buttons())
          b->setEnabled(!readOnly);
      });
}

void DataBinder::bind(QCheckBox* check, const QString& field, const QString& ligado,
                      const QString& desligado) {
  // clicked fires only on activation by the user or click(), not on the setChecked in show.
  connect(check, &QCheckBox::clicked, this, [this, check, field, ligado, desligado](bool marcado) {
    write(field, marcado ? ligado : desligado, check);
  });
  add(
      check, field,
      [this, check, field, ligado] {
        check->setChecked(currentValue(dataset_, field).toString() == ligado);
      },
      [check](bool readOnly) { check->setEnabled(!readOnly); });
}

}  // namespace tavex
