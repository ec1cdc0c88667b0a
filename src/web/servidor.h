#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

#include "web/audioweb.h"
#include "web/configweb.h"
#include "web/indice.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tavex::web {

TAVEX_ERROR_CLASS(ErroServidor, Error);

// The public archive's HTTP/1.1 server on GNU libmicrohttpd: a pool of worker threads, each with
// its own database connection; GET and HEAD only; connections, idle time and request size
// bounded. Nothing here assumes it is the only server on the database or the cache folder.
class ServidorWeb {
 public:
  struct Opcoes {
    ConfiguracaoWeb config;
    QString banco;            // the database, "tavex_sound" for the program
    QString enderecoPublico;  // "https://camara.example"; empty: taken from the Host header
  };
  explicit ServidorWeb(Opcoes opcoes);
  ~ServidorWeb();
  ServidorWeb(const ServidorWeb&) = delete;
  ServidorWeb& operator=(const ServidorWeb&) = delete;

  // Starts listening; throws ErroServidor with a Portuguese message when it cannot.
  void inicia();
  void para();
  // The port listened on (the one chosen by the system when the configuration asks for 0).
  int porta() const;

  // The search index, once built (null before, and without one).
  std::shared_ptr<const IndicePublico> indice() const {
    return renovador_ ? renovador_->atual() : nullptr;
  }
  // Waits for the first index (tests); false when there is none after `ms`.
  bool esperaIndice(int ms) const { return renovador_ && renovador_->espera(ms); }

  // Requests answered with 500 so far (tests and the log).
  long falhas() const { return falhas_.load(); }

  struct Estado;  // of one request, between MHD's calls
  // Called on the worker threads for each complete request.
  int responde(MHD_Connection* conexao, const QByteArray& caminho, const char* metodo,
               Estado& estado);
  const Opcoes& opcoes() const { return opcoes_; }
  int id() const { return id_; }

 private:
  Opcoes opcoes_;
  MHD_Daemon* daemon_ = nullptr;
  CacheMp3 cache_;
  std::unique_ptr<Renovador> renovador_;
  std::atomic<long> falhas_{0};
  std::atomic<int> geracao_{0};
  int id_;
};

}  // namespace tavex::web
