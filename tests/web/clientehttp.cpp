/*
 * Runs raw HTTP/1.1 exchanges over loopback TCP sockets for the web tests. envia writes the
 * request bytes unchanged, reads until the server closes, reading fails or the time limit passes,
 * then splits what arrived into status, lower-cased headers and body. pede builds a request with a
 * fixed Host and Connection: close and passes it to envia. conectaOcioso only opens a connection
 * and hands the open descriptor back to the caller.
 */
#include "clientehttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

namespace tavex::web::test {

int conectaOcioso(int porta) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

RespostaHttp envia(int porta, const QByteArray& bruto, int limiteMs,
                   const std::function<void(qint64)>& aoLer) {
  RespostaHttp r;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The buffer is set before connect, since the TCP window scale is agreed during the handshake.
  if (aoLer) {
    // A slow reader's small window: what the server sends piles up on its side.
    const int janela = 32 * 1024;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &janela, sizeof janela);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return r;
  }
  qsizetype enviados = 0;
  while (enviados < bruto.size()) {
    const ssize_t n =
        ::send(s, bruto.constData() + enviados, bruto.size() - enviados, MSG_NOSIGNAL);
    if (n <= 0)
      break;  // the server may answer and close before reading everything
    enviados += n;
  }
  QByteArray tudo;
  qsizetype fimCabecalho = -1;
  QElapsedTimer t;
  t.start();
  char buf[65536];
  // Polling for 100 ms at a time lets the deadline be checked even while nothing arrives; recv
  // returning 0 (server closed) or an error ends the loop early.
  while (t.elapsed() < limiteMs) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    tudo.append(buf, n);
    // The whole buffer is searched each time until the blank line is found, so a "\r\n\r\n" split
    // across two reads is still caught.
    if (fimCabecalho < 0)
      fimCabecalho = tudo.indexOf("\r\n\r\n");
    if (fimCabecalho >= 0 && aoLer)
      aoLer(tudo.size() - fimCabecalho - 4);
  }
  ::close(s);
  // Without a complete header block, the response keeps status 0 and no headers or body.
  if (fimCabecalho < 0)
    return r;
  const QList<QByteArray> linhas = tudo.left(fimCabecalho).split('\n');
  // "HTTP/1.1 206 Partial Content" splits on spaces into items whose second is "206"; a missing
  // item gives an empty value and status 0.
  const QList<QByteArray> status = linhas.value(0).trimmed().split(' ');
  r.status = status.value(1).toInt();
  for (qsizetype i = 1; i < linhas.size(); ++i) {
    const qsizetype doisPontos = linhas[i].indexOf(':');
    // A line with no colon, or one starting with a colon, is skipped; a repeated header name keeps
    // only its last value.
    if (doisPontos > 0)
      r.cabecalhos.insert(linhas[i].left(doisPontos).trimmed().toLower(),
                          linhas[i].mid(doisPontos + 1).trimmed());
  }
  // The body is everything after the blank line, with no Content-Length check or chunked decoding.
  r.corpo = tudo.mid(fimCabecalho + 4);
  return r;
}

RespostaHttp pede(int porta, const QByteArray& alvo, const QList<QByteArray>& cabecalhos,
                  const QByteArray& metodo) {
  // The Host value is fixed; only the method, target and extra lines vary.
  QByteArray req = metodo + ' ' + alvo + " HTTP/1.1\r\nHost: arquivo.example\r\n";
  for (const QByteArray& c : cabecalhos)
    req += c + "\r\n";
  req += "Connection: close\r\n\r\n";
  return envia(porta, req);
}

}  // namespace tavex::web::test
