#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>

#include "common/vendorsettings.h"
#include "support/tempfolder.h"

namespace tavex::test {

// The FTP server of scripts/services. Its "Updates" folder is shared by the update tests, which
// therefore hold the ctest resource lock "ftp".
struct FtpServer {
  QString host;
  int port = 0;
  QString user;
  QString password;
  QString root;

  static FtpServer fromEnvironment();  // throws when scripts/services did not start it
  QString updates() const;             // the folder, emptied
  void clear() const;
  void put(const QString& name, const QByteArray& bytes) const;
  void putFile(const QString& name, const QString& source) const;
};

// A minisign key pair made with Debian's minisign, and signatures made with it.
class Signer {
 public:
  explicit Signer(const QString& folder);
  QString publicKey() const { return publicKey_; }
  // Signs `file` into `signature` (default: beside it) with the trusted comment given.
  void sign(const QString& file, const QString& trustedComment, const QString& signature = {},
            bool legacy = false) const;
  // The comment the publisher writes.
  static QString comment(const QString& name, const QString& version);

 private:
  QString secret_;
  QString publicKey_;
};

// The stand-in programs built with the tests.
QString standin(const QString& which);  // "sound-2.0.3", "sound-2.0.4", "update-2.0.4", ...
void copyExecutable(const QString& from, const QString& to);

// A server that accepts and stalls; counts the connections it accepted.
class StallServer {
 public:
  explicit StallServer(const QString& mode = QStringLiteral("silent"));
  ~StallServer();
  int port() const { return port_; }
  int accepted();

 private:
  QProcess process_;
  int port_ = 0;
  int accepted_ = 0;
};

// A real FTP server over `folder` that announces every file longer than it is.
class LyingFtpServer {
 public:
  LyingFtpServer(const QString& folder, const QString& user, const QString& password);
  ~LyingFtpServer();
  int port() const { return port_; }

 private:
  QProcess process_;
  int port_ = 0;
};

// The vendor's version and machine databases, on the private MariaDB.
class VendorDatabases {
 public:
  VendorDatabases();
  ~VendorDatabases();
  void publish(const QString& tipo, const QString& versao);
  void addMachine(const QString& cnpj, const QString& mac, const QString& versao);
  QString machineVersion(const QString& cnpj, const QString& mac) const;
  // Settings for these databases and the FTP server, with `publicKey`.
  VendorSettings settings(const QString& publicKey) const;
  QString versions;
  QString machines;
};

// What the stand-ins started while it lives noted ($TAVEX_STANDIN_LOG); those still running
// when it goes are killed.
class StandinLog {
 public:
  struct Start {
    QString mode;  // "run" or "self-test"
    QString version;
    int pid = 0;
  };
  StandinLog();
  ~StandinLog();
  QList<Start> starts() const;
  int count(const QString& mode) const;

 private:
  QString path_;
};

bool processAlive(int pid);

// A copy of `path` run by another user (nobody), started through setpriv; null where this
// process may not start one (not root, or a user namespace).
std::unique_ptr<QProcess> startAsOtherUser(const QString& path);

// A process of its own that holds a lock of `kind` ("recording", "backup", "restore") in the
// current XDG_RUNTIME_DIR until release() or its end.
class LockHolder {
 public:
  explicit LockHolder(const QString& kind);
  ~LockHolder();
  void release();

 private:
  QProcess process_;
};

// Spins the event loop until `done` or the time is up.
bool waitFor(const std::function<bool()>& done, int ms);

}  // namespace tavex::test
