#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace tavex {

// The desktop alert of a new version: a small window in the corner of the screen for five
// seconds, without buttons; a click on its message asks for the update.
class TAlertUpdate : public QWidget {
  Q_OBJECT
 public:
  explicit TAlertUpdate(QWidget* parent = nullptr);

  // Shows it at its place; at most once for the life of the window that owns it.
  void mostra();
  bool jaMostrado() const { return mostrado_; }

  QLabel* lblCabecalho = nullptr;
  QLabel* lblMensagem = nullptr;
  QTimer* tmrFecha = nullptr;

 signals:
  void messageClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool mostrado_ = false;
};

}  // namespace tavex
