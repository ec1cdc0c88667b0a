#pragma once

#include <QString>
#include <functional>

namespace tavex {

struct FtpEndpoint {
  QString host;
  int port = 21;
  QString user;
  QString password;
};

struct FtpOptions {
  int connectTimeoutMs = 10000;  // also covers the server's greeting and the login
  int stallSeconds = 10;         // a transfer silent this long fails
  // The file's size on the server, once known.
  std::function<void(qint64 size)> onBegin;
  // Bytes of the file held locally so far (a resumed part included).
  std::function<void(qint64 bytes)> onProgress;
  std::function<void()> onEnd;
  // Polled during the transfer; true abandons it.
  std::function<bool()> cancelled;
};

struct FtpResult {
  bool ok = false;
  QString error;          // never holds the password
  qint64 size = -1;       // the file's size on the server, once known
  bool notFound = false;  // the server has no such file (as opposed to no answer)
};

// One attempt: passive mode, binary transfer, SIZE, then RETR of folder/name into localPath.
// A partial localPath from an earlier attempt is resumed; one longer than the server's file is
// fetched again. Succeeds only when the local file ends with the server's size.
FtpResult ftpFetch(const FtpEndpoint& endpoint, const QString& folder, const QString& name,
                   const QString& localPath, const FtpOptions& options = {});

}  // namespace tavex
