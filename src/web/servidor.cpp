/*
 * Runs the public site on libmicrohttpd, with a pool of worker threads. For each request
 * registraUri() creates an Estado holding the raw address, atende() is called once when the
 * headers are read, again for any body piece, which is discarded, and finally calls responde(),
 * and terminado() frees the Estado. responde() refuses other methods, long or odd addresses and
 * too many arguments, serves the stylesheet, script and robots.txt without the database, and sends
 * every other known route through the worker thread's own ConexaoWeb. envia() turns a Resposta
 * into a microhttpd response with the same security headers on every reply, streaming long
 * recordings through a reader that keeps checking the record is still public.
 */
#include "web/servidor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/caminhoseguro.h"
#include "core/errors.h"
#include "web/consultas.h"
#include "web/paginas.h"
#include "web/pedido.h"

namespace tavex::web {

// Lives for one request: created in registraUri(), passed to atende() through the estado pointer,
// deleted in terminado().
struct ServidorWeb::Estado {
  QByteArray uri;  // as received, query string included
  // 0 on the first call to atende(), when only the headers have been read; it counts up on every
  // call after that.
  int chamadas = 0;
  bool corpo = false;  // the request carried a body, which nothing here takes
};

namespace {

// Each ServidorWeb takes a distinct id, which the per-thread connection uses to tell servers
// apart.
std::atomic<int> proximoId{1};
// Numbers connection names across all servers and threads, so no two names are the same.
std::atomic<long> proximaConexao{1};

// The worker thread's own connection, for the server that runs the thread.
ConexaoWeb& conexaoDaThread(const ServidorWeb& s) {
  // One connection per worker thread and server; it is replaced when the same thread serves a
  // server with another id. The old connection is released before the new one is opened. A name
  // looks like tavexweb-1-3.
  thread_local std::unique_ptr<ConexaoWeb> conexao;
  thread_local int dono = 0;
  if (!conexao || dono != s.id()) {
    conexao.reset();
    conexao = std::make_unique<ConexaoWeb>(
        s.opcoes().config.banco, s.opcoes().banco,
        QStringLiteral("tavexweb-%1-%2").arg(s.id()).arg(proximaConexao++));
    dono = s.id();
  }
  return *conexao;
}

// Either a body in corpo or, with fd >= 0, tamanho bytes of the file starting at inicio; status
// 304 has neither.
struct Resposta {
  int status = 200;
  QByteArray corpo;
  QByteArray tipo = "text/html; charset=utf-8";
  QByteArray cache = "public, max-age=60";
  std::vector<std::pair<QByteArray, QByteArray>> cabecalhos;
  // A file's bytes instead of corpo: fd owned by the response.
  int fd = -1;
  qint64 inicio = 0;
  qint64 tamanho = 0;
  qint64 ataId = 0;  // whose publication a long body checks as it goes
};

// Error pages carry no-store, so a proxy or browser never keeps a 404 for a record that may be
// published later.
Resposta erro(int status, const QString& organizacao = QString()) {
  Resposta r;
  r.status = status;
  r.corpo = paginaErro(organizacao, status);
  r.cache = "no-store";
  return r;
}

Resposta texto(const QByteArray& corpo, const QByteArray& tipo, const QByteArray& cache) {
  Resposta r;
  r.corpo = corpo;
  r.tipo = tipo;
  r.cache = cache;
  return r;
}

// A body longer than this is read in pieces that stop when its record stops being public;
// shorter ones go out in one sendfile.
constexpr qint64 kCorpoVigiado = 1 << 20;
// At most one publication check per second for each download in progress.
constexpr int kVerificaMs = 1000;

// The state of one long download, owned by microhttpd from creation until liberaLeitor().
struct Leitor {
  const ServidorWeb* servidor;
  int fd;
  qint64 inicio;
  qint64 tamanho;
  qint64 ataId;
  QElapsedTimer desdeVerificacao;
};

// pos is the offset within the range; reading starts at file offset inicio + pos, and at most what
// remains is read. Example: inicio 1000, tamanho 5000, pos 4096, max 65536: 904 bytes are read
// from offset 5096.
ssize_t le(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* l = static_cast<Leitor*>(cls);
  if (static_cast<qint64>(pos) >= l->tamanho)
    return MHD_CONTENT_READER_END_OF_STREAM;
  if (l->desdeVerificacao.elapsed() >= kVerificaMs) {
    // A record made private while a visitor downloads it: the download stops here.
    try {
      ConexaoWeb& c = conexaoDaThread(*l->servidor);
      if (!ehPublica(c, l->ataId))
        return MHD_CONTENT_READER_END_WITH_ERROR;
    } catch (const std::exception&) {
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    // The timer restarts only after a check passes, so the next check comes a second later.
    l->desdeVerificacao.restart();
  }
  const size_t quanto =
      static_cast<size_t>(std::min<qint64>(static_cast<qint64>(max), l->tamanho - pos));
  const ssize_t n = ::pread(l->fd, buf, quanto, static_cast<off_t>(l->inicio + pos));
  // A short read of zero bytes, meaning the file ended early, or a read error ends the response
  // with an error instead of sending fewer bytes than were announced.
  return n > 0 ? n : MHD_CONTENT_READER_END_WITH_ERROR;
}

// Called by microhttpd when it destroys the response, or directly by envia() when the response
// could not be created; either way the file and the reader are freed together.
void liberaLeitor(void* cls) {
  auto* l = static_cast<Leitor*>(cls);
  ::close(l->fd);
  delete l;
}

// A missing value reads as empty bytes, so callers test isEmpty() instead of checking for null.
QByteArray valor(MHD_Connection* c, MHD_ValueKind tipo, const char* nome) {
  const char* v = MHD_lookup_connection_value(c, tipo, nome);
  return v ? QByteArray(v) : QByteArray();
}

struct ColetaArgumentos {
  Argumentos args;
  int quantos = 0;
};

// Every argument is counted, repeats included, for the limit of 20 in responde(); only the first
// value of a repeated name is kept, so ?t=1&t=2 gives t=1 with a count of 2.
MHD_Result coleta(void* cls, MHD_ValueKind, const char* chave, const char* v) {
  auto* c = static_cast<ColetaArgumentos*>(cls);
  ++c->quantos;
  const QByteArray k(chave);
  if (!c->args.contains(k))
    c->args.insert(k, v ? QByteArray(v) : QByteArray());
  return MHD_YES;
}

// Scheme and host of the site for absolute addresses: the configured one, else the request's
// Host (only when it looks like a host name), with the scheme nginx says it received.
QString baseDoPedido(MHD_Connection* c, const QString& configurada) {
  // A configured address always wins over the request headers.
  if (!configurada.isEmpty())
    return configurada;
  static const QRegularExpression host(
      QStringLiteral("^([A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*|\\[[0-9A-Fa-f:.]+\\])(:\\d{1,5})?$"));
  const QString h = QString::fromLatin1(valor(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST));
  // A Host that is not a name, a bracketed IPv6 address or either of those with a port gives an
  // empty base. That removes the canonical link and the Sitemap line, and makes /sitemap.xml
  // answer 400.
  if (!host.match(h).hasMatch())
    return {};
  const QByteArray proto = valor(c, MHD_HEADER_KIND, "X-Forwarded-Proto");
  // Only the exact value "https" gives the https scheme; a missing or any other header gives http.
  return (proto == "https" ? QStringLiteral("https://") : QStringLiteral("http://")) + h;
}

// Three ways to build the body: a reading callback for file bodies over 1 MiB, the file descriptor
// at an offset for smaller ones, or a copy of corpo. With MUST_COPY, corpo may be freed as soon as
// this function returns.
MHD_Result envia(MHD_Connection* c, const ServidorWeb* s, Resposta& r) {
  MHD_Response* resposta = nullptr;
  if (r.fd >= 0 && r.tamanho > kCorpoVigiado) {
    auto* l = new Leitor{s, r.fd, r.inicio, r.tamanho, r.ataId, {}};
    l->desdeVerificacao.start();
    resposta = MHD_create_response_from_callback(static_cast<uint64_t>(r.tamanho), 64 * 1024, &le,
                                                 l, &liberaLeitor);
    if (!resposta)
      liberaLeitor(l);
  } else if (r.fd >= 0) {
    resposta = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(r.tamanho), r.fd,
                                                       static_cast<uint64_t>(r.inicio));
    // The descriptor is closed here only when the response could not be created.
    if (!resposta)
      ::close(r.fd);
  } else {
    resposta = MHD_create_response_from_buffer(static_cast<size_t>(r.corpo.size()), r.corpo.data(),
                                               MHD_RESPMEM_MUST_COPY);
  }
  if (!resposta)
    return MHD_NO;
  auto poe = [&](const char* nome, const QByteArray& v) {
    MHD_add_response_header(resposta, nome, v.constData());
  };
  // A 304 carries no body, so it gets no content type either.
  if (!r.tipo.isEmpty() && r.status != 304)
    poe(MHD_HTTP_HEADER_CONTENT_TYPE, r.tipo);
  poe(MHD_HTTP_HEADER_CACHE_CONTROL, r.cache);
  // Every reply, error pages included, allows only the site's own script, stylesheet and media,
  // and refuses framing; this is why player.js is a separate file and not inline script.
  poe("Content-Security-Policy",
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
      "media-src 'self'; connect-src 'self'; form-action 'self'; base-uri 'none'; "
      "frame-ancestors 'none'");
  poe("X-Content-Type-Options", "nosniff");
  poe("Referrer-Policy", "strict-origin-when-cross-origin");
  poe("X-Frame-Options", "DENY");
  for (const auto& [nome, v] : r.cabecalhos)
    poe(nome.constData(), v);
  const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(r.status), resposta);
  // microhttpd keeps its own reference to a queued response, so this call releases only the one
  // held by this function.
  MHD_destroy_response(resposta);
  return ok;
}

// The record's recording: MP3 and WAV as they lie in the listening folder, WMA converted once.
Resposta audio(MHD_Connection* c, const Organizacao& org, const ArquivoPublico& ata,
               CacheMp3& cache) {
  // A listening folder of "/" means none is set, and every recording answers 404.
  if (org.pastaOuvir == QStringLiteral("/"))
    return erro(404, org.nome);  // no listening folder set
  // Only the record's own bare file name, inside the folder: never a path from the request.
  const CaminhoArquivo arquivo = caminhoNaPasta(org.pastaOuvir, ata.nomeArquivo);
  QByteArray tipo = tipoPorExtensao(ata.nomeArquivo);
  if (!arquivo.aceito() || tipo.isEmpty())
    return erro(404, org.nome);
  QString caminho = arquivo.caminho;
  // A WMA file must exist before conversion; what goes out is the converted MP3 under audio/mpeg.
  if (tipo == "audio/x-ms-wma") {
    if (!descreve(caminho, {}))
      return erro(404, org.nome);
    caminho = cache.mp3De(caminho, ata.id);
    tipo = "audio/mpeg";
  }
  const std::optional<ArquivoServido> a = descreve(caminho, tipo);
  if (!a)
    return erro(404, org.nome);

  Resposta r;
  r.tipo = a->tipo;
  // Browsers ask again each time (a 304 costs nothing), so a record made private stops playing.
  r.cache = "no-cache";
  r.cabecalhos.emplace_back("ETag", a->etag);
  r.cabecalhos.emplace_back("Last-Modified", dataHttp(a->modificado));
  r.cabecalhos.emplace_back("Accept-Ranges", "bytes");
  const QByteArray seNenhum = valor(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
  const QByteArray seModificado = valor(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
  bool igual = false;
  // If-None-Match takes precedence: when it is present, If-Modified-Since is not consulted.
  if (!seNenhum.isEmpty()) {
    igual = etagCoincide(seNenhum, a->etag);
  } else if (!seModificado.isEmpty()) {
    const std::optional<QDateTime> d = leDataHttp(seModificado);
    igual = d && a->modificado <= *d;
  }
  // The 304 returns before the file is opened, so no descriptor is left to close.
  if (igual) {
    r.status = 304;
    return r;
  }
  Faixa f;
  const QByteArray range = valor(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
  const QByteArray seFaixa = valor(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_RANGE);
  // A range of another version of the file would mix two recordings: the whole file instead.
  if (!range.isEmpty() && (seFaixa.isEmpty() || seFaixa.trimmed() == a->etag))
    f = leFaixa(range, a->tamanho);
  if (f.tipo == Faixa::Tipo::Impossivel) {
    r = erro(416, org.nome);
    r.cabecalhos.emplace_back("Content-Range", "bytes */" + QByteArray::number(a->tamanho));
    return r;
  }
  // Opened only after all early returns; from here the Resposta owns the descriptor, and envia()
  // passes it to microhttpd.
  r.fd = ::open(QFile::encodeName(caminho).constData(), O_RDONLY | O_CLOEXEC);
  if (r.fd < 0)
    return erro(404, org.nome);
  r.ataId = ata.id;
  if (f.tipo == Faixa::Tipo::Parcial) {
    r.status = 206;
    r.inicio = f.inicio;
    // The end of the range is inclusive: bytes 100-199 give tamanho 100 and the header "bytes
    // 100-199/N".
    r.tamanho = f.fim - f.inicio + 1;
    r.cabecalhos.emplace_back("Content-Range", "bytes " + QByteArray::number(f.inicio) + '-' +
                                                   QByteArray::number(f.fim) + '/' +
                                                   QByteArray::number(a->tamanho));
  } else {
    r.tamanho = a->tamanho;
  }
  return r;
}

// A search: on the index when there is one (the rows shown are read from the database, public
// now), else by the database alone.
Resultado procura(ConexaoWeb& conexao, const std::shared_ptr<const IndicePublico>& indice,
                  const PedidoPesquisa& p) {
  // Without an index, the database does the whole search and the paging.
  if (!indice)
    return pesquisa(conexao, p.filtro, p.pagina, p.apos, kPorPagina);
  Resultado r;
  // A filter that filtroCabe() refuses gets a default Resultado, without touching the index.
  if (!filtroCabe(p.filtro))
    return r;
  const IndicePublico::Achado a = indice->procura(p.filtro, p.pagina, p.apos, kPorPagina);
  r.atas = atasPorChave(conexao, a.chaves);
  // A record made private since the index was built is not shown, nor counted.
  r.total = a.total - static_cast<qint64>(a.chaves.size() - r.atas.size());
  r.pagina = a.pagina;
  r.paginas = a.paginas;
  return r;
}

MHD_Result atende(void* cls, MHD_Connection* conexao, const char* url, const char* metodo,
                  const char*, const char*, size_t* tamanhoDados, void** estado) {
  auto* s = static_cast<ServidorWeb*>(cls);
  auto* e = static_cast<ServidorWeb::Estado*>(*estado);
  // Without an Estado from registraUri(), the connection is refused.
  if (!e)
    return MHD_NO;
  if (e->chamadas++ == 0)
    return MHD_YES;  // headers read; a body, if any, comes next
  // A body is consumed by setting the size to zero; the Estado records that there was one, and
  // responde() answers 400.
  if (*tamanhoDados != 0) {
    e->corpo = true;  // read and dropped: a page request takes no body
    *tamanhoDados = 0;
    return MHD_YES;
  }
  // The final call, with no more data, is where the page is built and queued.
  return static_cast<MHD_Result>(s->responde(conexao, QByteArray(url), metodo, *e));
}

// Runs before atende() and before the query string is split into arguments; its return value
// becomes *estado. That lets responde() measure and inspect the query exactly as it was received.
void* registraUri(void*, const char* uri, MHD_Connection*) {
  auto* e = new ServidorWeb::Estado;
  e->uri = QByteArray(uri ? uri : "");
  return e;
}

void terminado(void*, MHD_Connection*, void** estado, MHD_RequestTerminationCode) {
  delete static_cast<ServidorWeb::Estado*>(*estado);
  *estado = nullptr;
}

}  // namespace

ServidorWeb::ServidorWeb(Opcoes opcoes)
    : opcoes_(std::move(opcoes)), cache_(opcoes_.config.pastaCache), id_(proximoId++) {}

ServidorWeb::~ServidorWeb() {
  // para() may already have run; it checks daemon_ and does nothing twice.
  para();
}

void ServidorWeb::inicia() {
  const ConfiguracaoWeb& c = opcoes_.config;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* endereco = nullptr;
  // Internal polling with a thread pool: each request is served on one of the pool's threads, and
  // conexaoDaThread() relies on that.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
  const QByteArray texto = c.endereco.toLatin1();
  // The address is tried as IPv4, then as IPv6; text that is neither, such as a host name, stops
  // startup with an error.
  if (inet_pton(AF_INET, texto.constData(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(c.porta));
    endereco = reinterpret_cast<const sockaddr*>(&v4);
  } else if (inet_pton(AF_INET6, texto.constData(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(c.porta));
    endereco = reinterpret_cast<const sockaddr*>(&v6);
    flags |= MHD_USE_IPv6;
  } else {
    throw ErroServidor(QStringLiteral("O endereço \"%1\" da seção [Web] do cfg.ini não é um "
                                      "endereço IP.")
                           .arg(c.endereco));
  }
  // The socket address carries the port, so the port argument is only the fallback. The 32 KiB
  // memory limit per connection bounds the headers and address a client can send.
  daemon_ =
      MHD_start_daemon(flags, static_cast<uint16_t>(c.porta), nullptr, nullptr, &atende, this,
                       MHD_OPTION_SOCK_ADDR, endereco, MHD_OPTION_THREAD_POOL_SIZE,
                       static_cast<unsigned>(c.threads), MHD_OPTION_CONNECTION_LIMIT,
                       static_cast<unsigned>(c.conexoes), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                       static_cast<unsigned>(c.conexoesPorIp), MHD_OPTION_CONNECTION_TIMEOUT,
                       static_cast<unsigned>(c.tempoLimite), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                       static_cast<size_t>(32 * 1024), MHD_OPTION_URI_LOG_CALLBACK, &registraUri,
                       this, MHD_OPTION_NOTIFY_COMPLETED, &terminado, this, MHD_OPTION_END);
  // The renewal thread starts only when the daemon is running and a positive interval is set.
  if (daemon_ && c.renovacao > 0)
    renovador_ = std::make_unique<Renovador>(c.banco, opcoes_.banco, c.renovacao);
  if (!daemon_)
    throw ErroServidor(QStringLiteral("Não foi possível atender em %1, porta %2: o endereço está "
                                      "em uso ou não pertence a esta máquina.")
                           .arg(c.endereco)
                           .arg(c.porta));
}

void ServidorWeb::para() {
  if (daemon_) {
    // Stopping the daemon comes before the renewal is released.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  renovador_.reset();
}

int ServidorWeb::porta() const {
  if (!daemon_)
    return 0;
  // Reports the port actually bound, which is how a caller learns it when port 0 was configured.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : 0;
}

int ServidorWeb::responde(MHD_Connection* c, const QByteArray& caminho, const char* metodo,
                          Estado& estado) {
  const QByteArray m(metodo);
  Resposta r;
  // Only GET and HEAD are served; anything else gets 405 with an Allow header.
  if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD) {
    r = erro(405);
    r.cabecalhos.emplace_back("Allow", "GET, HEAD");
    return envia(c, this, r);
  }
  const qsizetype interrogacao = estado.uri.indexOf('?');
  const QByteArray consulta = interrogacao < 0 ? QByteArray() : estado.uri.mid(interrogacao + 1);
  // Over 2048 bytes of query string or 256 of path gives 414, checked before any argument is
  // parsed.
  if (consulta.size() > kMaxConsulta || caminho.size() > 256) {
    r = erro(414);
    return envia(c, this, r);
  }
  // A body, a NUL or a control character anywhere in the address: not a request a browser sends.
  static const QRegularExpression controle(QStringLiteral("%(0[0-9A-Fa-f]|1[0-9A-Fa-f]|7[Ff])"));
  if (estado.corpo || controle.match(QString::fromLatin1(estado.uri)).hasMatch()) {
    r = erro(400);
    return envia(c, this, r);
  }
  ColetaArgumentos args;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &coleta, &args);
  // More than 20 arguments, counting repeats, is refused as malformed.
  if (args.quantos > 20) {
    r = erro(400);
    return envia(c, this, r);
  }

  // Files of the site itself, no database.
  if (caminho == "/estilo.css") {
    r = texto(estilo(), "text/css; charset=utf-8", "public, max-age=3600");
    return envia(c, this, r);
  }
  if (caminho == "/player.js") {
    r = texto(script(), "text/javascript; charset=utf-8", "public, max-age=3600");
    return envia(c, this, r);
  }
  // The base address is needed from robots.txt onwards; the stylesheet and the script do not use
  // it.
  const QString base = baseDoPedido(c, opcoes_.enderecoPublico);
  if (caminho == "/robots.txt") {
    r = texto(robots(base), "text/plain; charset=utf-8", "public, max-age=3600");
    return envia(c, this, r);
  }

  static const QRegularExpression rotaAta(QStringLiteral("^/ata/([^/]+)(/audio)?$"));
  const QRegularExpressionMatch ata = rotaAta.match(QString::fromUtf8(caminho));
  // Unknown paths get 404 before a database connection is opened for this thread.
  const bool conhecida =
      caminho == "/" || caminho == "/atas" || caminho == "/sitemap.xml" || ata.hasMatch();
  if (!conhecida) {
    r = erro(404);
    return envia(c, this, r);
  }

  ConexaoWeb& conexao = conexaoDaThread(*this);
  QString organizacaoNome;
  try {
    // The recordings: one statement, the hot path of a player asking for ranges.
    if (ata.hasMatch() && !ata.captured(2).isEmpty()) {
      const std::optional<qint64> id = leChave(ata.captured(1));
      std::optional<ArquivoPublico> arquivo;
      if (id)
        arquivo = arquivoPublico(conexao, *id);
      // The name is kept so that an exception in audio() still gives an error page with the
      // organisation's name.
      if (arquivo)
        organizacaoNome = arquivo->organizacao.nome;
      r = arquivo ? audio(c, arquivo->organizacao, *arquivo, cache_) : erro(404);
      return envia(c, this, r);
    }
    const Organizacao org = organizacao(conexao);
    organizacaoNome = org.nome;
    const Site site{org, base};

    if (caminho == "/") {
      const std::shared_ptr<const IndicePublico> i = indice();
      // The count shown comes from the index when there is one, and from the database otherwise.
      r.corpo =
          paginaInicial(site, ultimas(conexao, 10), i ? i->tamanho() : contaPublicas(conexao));
    } else if (caminho == "/atas") {
      const std::optional<PedidoPesquisa> p = lePesquisa(args.args);
      if (!p)
        r = erro(400, org.nome);
      else
        r.corpo = paginaResultados(site, *p, procura(conexao, indice(), *p));
    } else if (caminho == "/sitemap.xml") {
      if (base.isEmpty()) {
        r = erro(400, org.nome);
      } else {
        const qint64 total = contaPublicas(conexao);
        // Sitemap parts hold kPorSitemap records each, with at least one part: 120000 records give
        // 3 parts, and 0 records give 1.
        const int partes =
            static_cast<int>(std::max<qint64>(1, (total + kPorSitemap - 1) / kPorSitemap));
        const QByteArray parte = args.args.value("parte");
        // Without a parte argument, several parts get the index and a single part is served
        // directly as part 1.
        if (parte.isEmpty() && partes > 1) {
          r = texto(indiceSitemap(base, partes), "application/xml; charset=utf-8",
                    "public, max-age=3600");
        } else {
          const std::optional<qint64> n =
              parte.isEmpty() ? std::optional<qint64>(1) : leChave(QString::fromLatin1(parte));
          // parte must be a key from 1 to partes: "0" fails leChave(), and "4" of 3 is past the
          // end; both give 404.
          if (!n || *n > partes)
            r = erro(404, org.nome);
          else
            r = texto(sitemap(base, publicasPorChave(conexao, static_cast<int>(*n), kPorSitemap)),
                      "application/xml; charset=utf-8", "public, max-age=3600");
        }
      }
    } else {
      const std::optional<qint64> id = leChave(ata.captured(1));
      std::optional<AtaPublica> registro;
      if (id)
        registro = ataPublica(conexao, *id);
      if (!registro) {
        r = erro(404, org.nome);
      } else {
        std::optional<double> t;
        const QByteArray segundo = args.args.value("t");
        // A missing t leaves the page without a start time, while a t that does not parse is a
        // malformed request.
        if (!segundo.isEmpty())
          t = leSegundo(QString::fromLatin1(segundo));
        if (!segundo.isEmpty() && !t)
          r = erro(400, org.nome);
        else
          r.corpo = paginaAta(site, *registro, trechos(conexao, *id), t);
      }
    }
  } catch (const std::exception& e) {
    // The visitor learns that something failed, never what: the detail goes to the log.
    std::fprintf(stderr, "TavexSoundWeb: %s %s: %s\n", metodo, caminho.constData(),
                 errorMessage(e).toLocal8Bit().constData());
    // The thread's connection is marked as failed after any exception, and falhas_ counts the
    // failure.
    conexao.falhou();
    ++falhas_;
    // organizacaoNome is empty when the failure came before the organisation was read, and the
    // error page then shows the site name.
    r = erro(500, organizacaoNome);
  }
  return envia(c, this, r);
}

}  // namespace tavex::web
