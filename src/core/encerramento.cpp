/*
 * Turns SIGTERM and SIGHUP into the Qt signal pedido through a socket pair. The handler writes one
 * byte holding the signal number, and a notifier on the other end drains it in the event loop.
 */
#include "core/encerramento.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace tavex {

namespace {

int g_par[2] = {-1, -1};  // [0] read by the event loop, [1] written by the handler

void aoSinal(int sinal) {
  // errno is saved and restored so the interrupted code does not see the write's error.
  const int erro = errno;
  const char byte = static_cast<char>(sinal);
  // Async-signal-safe; a full pipe already holds a request.
  [[maybe_unused]] const ssize_t n = ::write(g_par[1], &byte, 1);
  errno = erro;
}

}  // namespace

PedidoDeEncerramento::PedidoDeEncerramento(QObject* parent) : QObject(parent) {
  // If the pair cannot be made, no notifier or handler is installed and pedido never fires.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_par) != 0)
    return;
  notificador_ = new QSocketNotifier(g_par[0], QSocketNotifier::Read, this);
  connect(notificador_, &QSocketNotifier::activated, this, &PedidoDeEncerramento::le);
  struct sigaction acao {};
  acao.sa_handler = aoSinal;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &acao, nullptr);
  ::sigaction(SIGHUP, &acao, nullptr);
}

PedidoDeEncerramento::~PedidoDeEncerramento() {
  struct sigaction padrao {};
  padrao.sa_handler = SIG_DFL;
  sigemptyset(&padrao.sa_mask);
  ::sigaction(SIGTERM, &padrao, nullptr);
  ::sigaction(SIGHUP, &padrao, nullptr);
  for (int& fd : g_par) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}

void PedidoDeEncerramento::le() {
  char bytes[16];
  ssize_t n;
  bool houve = false;
  // The read end is non-blocking, so the loop drains every pending byte and stops when the pipe is
  // empty. Several signals give one emission, which keeps the last number.
  while ((n = ::read(g_par[0], bytes, sizeof bytes)) > 0) {
    sinal_ = bytes[n - 1];
    houve = true;
  }
  if (houve)
    emit pedido();
}

}  // namespace tavex
