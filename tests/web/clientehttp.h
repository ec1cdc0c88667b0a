#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>

namespace tavex::web::test {

// A plain HTTP/1.1 client over a socket, so a test can send what no browser would.
struct RespostaHttp {
  int status = 0;                           // 0: no response (connection refused or closed first)
  QMap<QByteArray, QByteArray> cabecalhos;  // names in lower case
  QByteArray corpo;
  QByteArray cabecalho(const QByteArray& nome) const { return cabecalhos.value(nome.toLower()); }
};

// Sends `bruto` as it is and reads until the server closes or `limiteMs` passes. `aoLer` (when
// given) is called with the bytes of the body read so far, each time more arrive; it may sleep.
RespostaHttp envia(int porta, const QByteArray& bruto, int limiteMs = 20000,
                   const std::function<void(qint64 lidos)>& aoLer = {});

// GET (or another method) of `alvo` with Connection: close and extra header lines.
RespostaHttp pede(int porta, const QByteArray& alvo, const QList<QByteArray>& cabecalhos = {},
                  const QByteArray& metodo = "GET");

// A socket connected to the port and left open (-1 when refused); the caller closes it.
int conectaOcioso(int porta);

}  // namespace tavex::web::test
