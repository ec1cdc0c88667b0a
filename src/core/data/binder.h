#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tavex {

class Dataset;
class NullableDateEdit;

// Shows a text field as read-only (the window's colour behind its text) or as taking typing.
void mostraSomenteLeitura(QWidget* widget, bool readOnly);

// Keeps controls and the fields of a dataset's current record in step: the controls show the
// record, and typing into one puts the record in edit and writes the field. A line edit whose
// field reads typed text through setText writes it once the text is complete: when the edit is
// left or the record posted.
class DataBinder : public QObject {
  Q_OBJECT
 public:
  explicit DataBinder(Dataset& dataset, QObject* parent = nullptr);

  void bind(QLineEdit* edit, const QString& field);
  void bind(QComboBox* combo, const QString& field);  // editable text
  void bind(QPlainTextEdit* memo, const QString& field);
  void bind(NullableDateEdit* date, const QString& field);
  void bind(QLabel* label, const QString& field);  // display text, read only
  // A check box that stores `ligado` when ticked and `desligado` otherwise (a NULL or any other
  // value shows unticked).
  void bind(QCheckBox* check, const QString& field, const QString& ligado,
            const QString& desligado);
  // Radio buttons: each button stores its value; none checked when the field holds another.
  void bind(QButtonGroup* group, const QString& field,
            const QMap<QAbstractButton*, QString>& values);

  // Shows the current record again.
  void refresh();

 private:
  struct Binding {
    QPointer<QWidget> widget;
    QString field;
    std::function<void()> show;
    std::function<void(bool readOnly)> setReadOnly;
  };
  void add(QWidget* widget, const QString& field, std::function<void()> show,
           std::function<void(bool)> setReadOnly);
  // Puts the dataset in edit when it is browsing, then writes the field.
  void write(const QString& field, const QVariant& value, QWidget* source);
  // Puts the dataset in edit; false when that was refused (a handler cancelled it), and the
  // control typed into shows the record again.
  bool beginEdit(QWidget* source);
  // Writes the text a line edit holds through the field's setText (a date box: its date).
  void commit(QLineEdit* edit, const QString& field);
  // Return and leaving the edit write its pending text.
  void commitTyped(QLineEdit* edit, const QString& field);
  // Puts the dataset in edit and keeps the edit's text to be written once complete.
  void markPending(QLineEdit* edit);
  void commitPending();
  void showField(int fieldIndex);
  void applyReadOnly();
  bool controlsReadOnly() const;

  Dataset& dataset_;
  std::vector<Binding> bindings_;
  // Line edits holding text not yet written to their field.
  std::vector<QPointer<QLineEdit>> pending_;
  QWidget* writing_ = nullptr;
  bool showing_ = false;
};

}  // namespace tavex
