/*
 * Fetches one file over FTP with libcurl, making two requests on the same handle. The first is a
 * body-less request that learns the file's size. The second is a RETR that resumes from any
 * partial local file and appends to it. Transfer carries the local path, the lazily opened QFile,
 * the resume offset and the caller's options into the write and progress callbacks. The result is
 * ok only when the local file's size equals the server's.
 */
#include "common/ftpdownload.h"

#include <curl/curl.h>

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

namespace tavex {
namespace {

void initCurl() {
  static std::once_flag once;
  // curl_global_init must run once before any handle is used; call_once also covers two threads
  // that arrive first at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  QString path;
  std::unique_ptr<QFile> file;
  qint64 resumeFrom = 0;
  const FtpOptions* options = nullptr;
  bool writeFailed = false;
};

// The local file is opened only once data arrives, so a failed connection leaves what was there.
size_t writeData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // curl expects this many bytes back; returning any other count, such as the 0 below, makes it
  // abort the transfer with a write error.
  const qint64 bytes = qint64(size * count);
  if (!t->file) {
    t->file = std::make_unique<QFile>(t->path);
    // When resuming, appending keeps the bytes already here; when starting from 0, truncating
    // drops whatever the file held.
    const auto mode = t->resumeFrom > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                        : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!t->file->open(mode)) {
      t->writeFailed = true;
      return 0;
    }
  }
  if (t->file->write(data, bytes) != bytes) {
    t->writeFailed = true;
    return 0;
  }
  return size_t(bytes);
}

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

int progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero return makes curl abandon the transfer.
  if (t->options->cancelled && t->options->cancelled())
    return 1;
  // `now` counts only this request's bytes, so the resume offset is added: resuming at 600 with
  // 100 new bytes reports 700. The `now > 0` test skips calls made during the size request, when
  // no data has moved yet.
  if (t->options->onProgress && now > 0)
    t->options->onProgress(t->resumeFrom + qint64(now));
  return 0;
}

// Each path part is escaped on its own, so a slash or a space inside `folder` or `name` stays part
// of that name rather than becoming a separator.
QByteArray escaped(CURL* curl, const QString& part) {
  const QByteArray utf8 = part.toUtf8();
  char* e = curl_easy_escape(curl, utf8.constData(), int(utf8.size()));
  QByteArray out(e);
  curl_free(e);
  return out;
}

QString failure(CURLcode code, const char* detail) {
  QString text = QString::fromUtf8(curl_easy_strerror(code));
  if (detail && *detail)
    text += QStringLiteral(": ") + QString::fromUtf8(detail).trimmed();
  return text;
}

}  // namespace

FtpResult ftpFetch(const FtpEndpoint& endpoint, const QString& folder, const QString& name,
                   const QString& localPath, const FtpOptions& options) {
  initCurl();
  FtpResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  CURL* curl = handle.get();
  if (!curl) {
    result.error = QStringLiteral("não foi possível iniciar o cliente FTP");
    return result;
  }
  QByteArray host = endpoint.host.toUtf8();
  // A bare IPv6 address such as "::1" must be bracketed in the URL, or its colons would be read as
  // the port separator.
  if (host.contains(':') && !host.startsWith('['))
    host = '[' + host + ']';
  const QByteArray url = "ftp://" + host + ':' + QByteArray::number(endpoint.port) + '/' +
                         escaped(curl, folder) + '/' + escaped(curl, name);
  const QByteArray user = endpoint.user.toUtf8();
  const QByteArray password = endpoint.password.toUtf8();
  // Zeroed so that failure() adds no detail when curl wrote none.
  char errors[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);  // passive: EPSV, then PASV
  curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);  // binary (TYPE I)
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
  if (options.stallSeconds > 0) {
    // With a limit of 1 byte per second, a transfer that moves nothing for stallSeconds fails.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(options.stallSeconds));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(options.stallSeconds));
  }

  Transfer transfer;
  transfer.path = localPath;
  transfer.options = &options;
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  // SIZE first: the bar's maximum, and whether a part already here can be resumed.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // What curl makes of SIZE and MDTM as header lines; not part of the file.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  CURLcode code = curl_easy_perform(curl);
  curl_off_t remote = -1;
  if (code == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &remote);
  // A request that succeeds without giving a length (remote stays -1) is also a failure, because
  // the resume decision below needs the size.
  if (code != CURLE_OK || remote < 0) {
    // Only this curl code marks the file as absent, so callers can tell it apart from a server
    // that did not answer.
    result.notFound = code == CURLE_REMOTE_FILE_NOT_FOUND;
    result.error = code != CURLE_OK
                       ? failure(code, errors)
                       : QStringLiteral("o servidor não informou o tamanho do arquivo");
    return result;
  }
  result.size = qint64(remote);
  if (options.onBegin)
    options.onBegin(result.size);

  const QFileInfo local(localPath);
  qint64 have = local.exists() ? local.size() : 0;
  // For example, 1200 local bytes against a 1000-byte server file means the local file is removed
  // and the download restarts at 0.
  if (have > result.size) {
    // Not a part of this file: start over.
    QFile::remove(localPath);
    have = 0;
  }
  // An existing local file of exactly the server's size skips the download. The exists test still
  // downloads when the server's file is empty and nothing is here, so the file gets created.
  if (have < result.size || !QFile::exists(localPath)) {
    transfer.resumeFrom = have;
    // Cleared so text left over from the size request does not become part of this request's
    // message.
    errors[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(have));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    code = curl_easy_perform(curl);
    // Flushed and closed before the size check below, so the size counts every written byte. A
    // failed flush counts as a write failure.
    if (transfer.file) {
      if (!transfer.file->flush())
        transfer.writeFailed = true;
      transfer.file->close();
    }
    // Tested before `code`, because the write callback's 0 also makes curl fail; this way the
    // message names the local file.
    if (transfer.writeFailed) {
      result.error = QStringLiteral("não foi possível gravar %1").arg(localPath);
      return result;
    }
    if (code != CURLE_OK) {
      result.error = failure(code, errors);
      return result;
    }
    if (!transfer.file && have == 0) {
      // An empty file sends no data.
      QFile empty(localPath);
      if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.error = QStringLiteral("não foi possível gravar %1").arg(localPath);
        return result;
      }
    }
  }
  // This check covers both the skipped download and a file that ended short, e.g. 900 of 1000
  // bytes.
  const qint64 got = QFileInfo(localPath).size();
  if (got != result.size) {
    result.error =
        QStringLiteral("transferência incompleta: %1 de %2 bytes").arg(got).arg(result.size);
    return result;
  }
  // Reports the full size even when nothing was downloaded, so a bar reaches its end.
  if (options.onProgress)
    options.onProgress(got);
  if (options.onEnd)
    options.onEnd();
  result.ok = true;
  return result;
}

}  // namespace tavex
