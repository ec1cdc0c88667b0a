#pragma once

#include <QObject>

class QSocketNotifier;

namespace tavex {

// The system asking the program to end (SIGTERM: the updater's "close", a shutdown; SIGHUP: the
// terminal or session going away) delivered as a Qt signal on the main thread. The handler
// only writes a byte into a pipe (all a signal handler may safely do); a socket notifier reads
// it in the event loop, so the close runs like any other event, also inside a modal dialog.
class PedidoDeEncerramento : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers for SIGTERM and SIGHUP; one instance per process.
  explicit PedidoDeEncerramento(QObject* parent = nullptr);
  ~PedidoDeEncerramento() override;

  // The signal number of the last request, 0 before any.
  int sinal() const { return sinal_; }

 signals:
  void pedido();

 private:
  void le();

  QSocketNotifier* notificador_ = nullptr;
  int sinal_ = 0;
};

}  // namespace tavex
