#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "common/error.h"

namespace tavex::web {

// A recording as the site serves it.
struct ArquivoServido {
  QString caminho;
  QByteArray tipo;  // Content-Type
  qint64 tamanho = 0;
  QDateTime modificado;
  QByteArray etag;  // strong: size, modification time and inode of the file served
};

// Stat of a file to serve; nullopt when it is not a regular file.
std::optional<ArquivoServido> descreve(const QString& caminho, const QByteArray& tipo);

// The Range header against a file of `tamanho` bytes. One range of bytes only; anything else
// (several ranges, other units, a malformed header) is ignored and the whole file is sent, as
// HTTP allows.
struct Faixa {
  enum class Tipo { Inteiro, Parcial, Impossivel } tipo = Tipo::Inteiro;
  qint64 inicio = 0;
  qint64 fim = 0;  // inclusive
};
Faixa leFaixa(const QByteArray& range, qint64 tamanho);

// If-None-Match against a strong tag: "*" or any tag of the list (weak ones compare weakly).
bool etagCoincide(const QByteArray& ifNoneMatch, const QByteArray& etag);
// RFC 7231 date: "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray dataHttp(const QDateTime& quando);
std::optional<QDateTime> leDataHttp(const QByteArray& texto);

// Content type by the file's extension; empty for a format the site does not serve.
QByteArray tipoPorExtensao(const QString& nome);

TAVEX_ERROR_CLASS(ErroConversao, Error);

// WMA recordings are served as MP3, converted once with the project's own encoder into a cache
// folder. The cached name carries the record, the source's size and modification time: a
// replaced recording gets a new conversion and the old one is removed. Several processes may
// share the folder: each conversion is written under a temporary name and renamed into place.
class CacheMp3 {
 public:
  explicit CacheMp3(QString pasta);
  // The MP3 of `wma` for record `ataId`, converting it when the cache has none. Blocks while
  // this or another thread converts the same file. Throws ErroConversao.
  QString mp3De(const QString& wma, qint64 ataId);
  const QString& pasta() const { return pasta_; }

 private:
  QString pasta_;
  std::mutex mutex_;
  std::condition_variable pronto_;
  std::set<QString> convertendo_;
};

// Decodes `origem` and writes it as MP3 to `destino` (128 kbps); throws ErroConversao.
void converteParaMp3(const QString& origem, const QString& destino);

}  // namespace tavex::web
