/*
 * Provides the helpers the update tests share. Server details come from environment variables, and
 * files are written straight into the FTP server's Updates folder on disk. Keys and signatures are
 * made by running the minisign tool, and helper Python servers and a lock-holding program each run
 * as child processes that report on their standard output. Throwaway databases get unique names,
 * and a log file path is exported to child programs and parsed back as "mode version pid" lines.
 * Every setup failure goes through fail(), so a broken environment stops a test with a message.
 */
#include "update/updatetestsupport.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>

#include <csignal>
#include <stdexcept>

#include "support/testserver.h"

namespace tavex::test {
namespace {
// Throws rather than asserting, so it also works inside fixture constructors and non-void helpers;
// [[noreturn]] lets callers skip a return after it.
[[noreturn]] void fail(const QString& what) {
  throw std::runtime_error(what.toStdString());
}
}  // namespace

// Host, port and root are required; user and password may stay empty. qEnvironmentVariableIntValue
// yields 0 for an unset or non-numeric value, so port 0 counts as not configured.
FtpServer FtpServer::fromEnvironment() {
  FtpServer s;
  s.host = qEnvironmentVariable("TAVEX_TEST_FTP_HOST");
  s.port = qEnvironmentVariableIntValue("TAVEX_TEST_FTP_PORT");
  s.user = qEnvironmentVariable("TAVEX_TEST_FTP_USER");
  s.password = qEnvironmentVariable("TAVEX_TEST_FTP_PASSWORD");
  s.root = qEnvironmentVariable("TAVEX_TEST_FTP_DIR");
  if (s.host.isEmpty() || s.port == 0 || s.root.isEmpty())
    fail(QStringLiteral("TAVEX_TEST_FTP_* is not set: run the tests through scripts/test"));
  return s;
}

// Builds the path only and creates nothing: a root of "/srv/ftp" gives "/srv/ftp/Updates".
QString FtpServer::updates() const {
  return QDir(root).filePath(QStringLiteral("Updates"));
}

// Works on the server's folder through the filesystem, not over FTP. It removes and then recreates
// the folder, so the folder exists and is empty afterwards even if it was missing.
void FtpServer::clear() const {
  QDir(updates()).removeRecursively();
  QDir().mkpath(updates());
}

// mkpath makes the write work even when clear() was never called. Truncate lets a shorter file
// replace a longer one, and a short write counts as failure just like a failed open.
void FtpServer::put(const QString& name, const QByteArray& bytes) const {
  QDir().mkpath(updates());
  QFile f(QDir(updates()).filePath(name));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    fail(QStringLiteral("cannot write %1 on the FTP server").arg(name));
}

// Reads the whole source into memory and hands it to put().
void FtpServer::putFile(const QString& name, const QString& source) const {
  put(name, readBytes(source));
}

// Runs minisign with -G to generate a key pair, -W for no password on the secret key and -f to
// overwrite an existing pair, so the same folder can be reused. The process gets 30 seconds.
Signer::Signer(const QString& folder) {
  QDir().mkpath(folder);
  const QString pub = QDir(folder).filePath(QStringLiteral("minisign.pub"));
  secret_ = QDir(folder).filePath(QStringLiteral("minisign.key"));
  QProcess p;
  p.start(QStringLiteral("minisign"),
          {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-f"), QStringLiteral("-p"),
           pub, QStringLiteral("-s"), secret_});
  if (!p.waitForFinished(30000) || p.exitCode() != 0)
    fail(QStringLiteral("minisign -G failed (scripts/deps installs minisign): ") +
         QString::fromLocal8Bit(p.readAllStandardError()));
  // The public key file ends with the key line. Trimming first keeps a final newline from leaving
  // an empty last element.
  const QList<QByteArray> lines = readBytes(pub).trimmed().split('\n');
  publicKey_ = QString::fromLatin1(lines.last().trimmed());
}

void Signer::sign(const QString& file, const QString& trustedComment, const QString& signature,
                  bool legacy) const {
  QStringList args{QStringLiteral("-S"),
                   QStringLiteral("-s"),
                   secret_,
                   QStringLiteral("-m"),
                   file,
                   QStringLiteral("-x"),
                   signature.isEmpty() ? file + QStringLiteral(".minisig") : signature,
                   QStringLiteral("-t"),
                   trustedComment};
  if (legacy)
    args << QStringLiteral("-l");
  QProcess p;
  p.start(QStringLiteral("minisign"), args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0)
    fail(QStringLiteral("minisign -S failed: ") + QString::fromLocal8Bit(p.readAllStandardError()));
}

// For example, ("TavexSound", "2.0.4") gives "file:TavexSound version:2.0.4".
QString Signer::comment(const QString& name, const QString& version) {
  return QStringLiteral("file:%1 version:%2").arg(name, version);
}

// The folder is fixed at build time. For example, which = "sound-2.0.4" gives
// "<dir>/standin-sound-2.0.4", and the program must exist and be executable.
QString standin(const QString& which) {
  const QString path = QStringLiteral(TAVEX_STANDIN_DIR "/standin-") + which;
  if (!QFileInfo(path).isExecutable())
    fail(QStringLiteral("stand-in not built: ") + path);
  return path;
}

// The old target is removed first because QFile::copy does not overwrite. Execute bits for owner,
// group and others are added to whatever mode the copy got.
void copyExecutable(const QString& from, const QString& to) {
  QFile::remove(to);
  if (!QFile::copy(from, to))
    fail(QStringLiteral("cannot copy %1 to %2").arg(from, to));
  QFile::setPermissions(
      to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// python3 -u keeps the output unbuffered, so the port line arrives as soon as the script prints
// it. The constructor waits up to 10 seconds for the first output, then parses the first line as
// the port (toInt gives 0 on anything else).
StallServer::StallServer(const QString& mode) {
  process_.start(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-u"), QStringLiteral(TAVEX_UPDATE_TEST_SOURCE "/stallserver.py"), mode});
  if (!process_.waitForReadyRead(10000))
    fail(QStringLiteral("the stalling server did not start"));
  port_ = process_.readLine().trimmed().toInt();
}

// Kills the script and waits briefly so no server outlives the test.
StallServer::~StallServer() {
  process_.kill();
  process_.waitForFinished(5000);
}

// Keeps a running total across calls. Each call waits up to 200 ms for more output, then counts
// the complete "accepted" lines; any other lines are read and dropped.
int StallServer::accepted() {
  process_.waitForReadyRead(200);
  while (process_.canReadLine())
    if (process_.readLine().trimmed() == "accepted")
      ++accepted_;
  return accepted_;
}

// Uses the same start-up protocol as StallServer: the script's first output line is its port.
LyingFtpServer::LyingFtpServer(const QString& folder, const QString& user,
                               const QString& password) {
  process_.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-u"), QStringLiteral(TAVEX_UPDATE_TEST_SOURCE "/lyingftp.py"),
                  folder, user, password});
  if (!process_.waitForReadyRead(10000))
    fail(QStringLiteral("the lying FTP server did not start"));
  port_ = process_.readLine().trimmed().toInt();
}

LyingFtpServer::~LyingFtpServer() {
  process_.kill();
  process_.waitForFinished(5000);
}

// Both names are made unique, and one table is created in each database with the columns the
// vendor queries use.
VendorDatabases::VendorDatabases()
    : versions(uniqueDatabaseName(QStringLiteral("tavex_vv"))),
      machines(uniqueDatabaseName(QStringLiteral("tavex_vm"))) {
  adminExec(QStringLiteral("CREATE DATABASE `%1`").arg(versions));
  adminExec(QStringLiteral("CREATE TABLE `%1`.tavex_versao (id INT AUTO_INCREMENT PRIMARY KEY, "
                           "tipo VARCHAR(20) NOT NULL, versao_numero VARCHAR(20) NOT NULL) "
                           "ENGINE=InnoDB DEFAULT CHARSET=latin1")
                .arg(versions));
  adminExec(QStringLiteral("CREATE DATABASE `%1`").arg(machines));
  adminExec(QStringLiteral("CREATE TABLE `%1`.maquina (id INT AUTO_INCREMENT PRIMARY KEY, "
                           "cnpj VARCHAR(40), macaddress VARCHAR(40), versao_sound VARCHAR(20)) "
                           "ENGINE=InnoDB DEFAULT CHARSET=latin1")
                .arg(machines));
}

// Errors are swallowed because an exception escaping a destructor would terminate the test run.
VendorDatabases::~VendorDatabases() {
  try {
    dropDatabase(versions);
    dropDatabase(machines);
  } catch (...) {
  }
}

// The database name can't be a bind parameter, so it is spliced in with arg(); the values
// themselves are bound.
void VendorDatabases::publish(const QString& tipo, const QString& versao) {
  QSqlQuery q(adminConnection());
  q.prepare(QStringLiteral("INSERT INTO `%1`.tavex_versao (tipo, versao_numero) VALUES (?, ?)")
                .arg(versions));
  q.addBindValue(tipo);
  q.addBindValue(versao);
  if (!q.exec())
    fail(QStringLiteral("cannot publish a version"));
}

void VendorDatabases::addMachine(const QString& cnpj, const QString& mac, const QString& versao) {
  QSqlQuery q(adminConnection());
  q.prepare(QStringLiteral("INSERT INTO `%1`.maquina (cnpj, macaddress, versao_sound) "
                           "VALUES (?, ?, ?)")
                .arg(machines));
  q.addBindValue(cnpj);
  q.addBindValue(mac);
  q.addBindValue(versao);
  if (!q.exec())
    fail(QStringLiteral("cannot add a machine"));
}

// A failed query and a missing machine both give the text "<no row>", so tests can compare the
// result as a plain string.
QString VendorDatabases::machineVersion(const QString& cnpj, const QString& mac) const {
  QSqlQuery q(adminConnection());
  q.prepare(QStringLiteral("SELECT versao_sound FROM `%1`.maquina WHERE cnpj = ? AND "
                           "macaddress = ?")
                .arg(machines));
  q.addBindValue(cnpj);
  q.addBindValue(mac);
  if (!q.exec() || !q.next())
    return QStringLiteral("<no row>");
  return q.value(0).toString();
}

// The FTP fields stay at their defaults when the FTP environment is missing, so database-only
// settings can still be built. Database details always come from testServer().
VendorSettings VendorDatabases::settings(const QString& publicKey) const {
  const ServerAccount db = testServer();
  VendorSettings s;
  try {
    const FtpServer ftp = FtpServer::fromEnvironment();
    s.ftpHost = ftp.host;
    s.ftpPort = ftp.port;
    s.ftpUser = ftp.user;
    s.ftpPassword = ftp.password;
  } catch (...) {
  }
  s.dbHost = db.host;
  s.dbPort = db.port;
  s.dbUser = db.user;
  s.dbPassword = db.password;
  s.versionDatabase = versions;
  s.machineDatabase = machines;
  s.makerName = QStringLiteral("Desenvolvedora de Teste Ltda.");
  s.makerSite = QStringLiteral("www.example.com");
  s.makerContact = {QStringLiteral("Telefone: (11) 5555-0000"),
                    QStringLiteral("contato@example.com")};
  s.publicKey = publicKey;
  return s;
}

// The static serial keeps two logs in one process apart, and the pid keeps processes apart: for
// pid 1234, the second log is "tavex-standin-1234-2.log" in the temp folder. The path is exported
// through the environment, so only children started afterwards inherit it, and a later log
// replaces an earlier one's variable.
StandinLog::StandinLog() {
  static int serial = 0;
  path_ = QDir::temp().filePath(QStringLiteral("tavex-standin-%1-%2.log")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(++serial));
  QFile::remove(path_);
  qputenv("TAVEX_STANDIN_LOG", QFile::encodeName(path_));
}

// Kills every logged "run" program that is still alive, then unexports and deletes the log.
StandinLog::~StandinLog() {
  for (const Start& s : starts())
    if (s.mode == QStringLiteral("run") && processAlive(s.pid))
      ::kill(s.pid, SIGKILL);
  qunsetenv("TAVEX_STANDIN_LOG");
  QFile::remove(path_);
}

// Each line is expected as "mode version pid" separated by single spaces. Any line without exactly
// three fields is skipped, such as the empty piece after a final newline.
QList<StandinLog::Start> StandinLog::starts() const {
  QList<Start> out;
  for (const QByteArray& line : readBytes(path_).split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() == 3)
      out << Start{QString::fromLatin1(f[0]), QString::fromLatin1(f[1]), f[2].toInt()};
  }
  return out;
}

// Adds the bool comparison directly, counting the entries whose mode matches exactly.
int StandinLog::count(const QString& mode) const {
  int n = 0;
  for (const Start& s : starts())
    n += s.mode == mode;
  return n;
}

// The state letter sits two characters after the last ')', because the command name in parentheses
// may itself contain ')' or spaces. For "12 (a) b) S 1 …" this finds 'S'. A zombie counts as dead,
// and an empty read gives -1 and so false.
bool processAlive(int pid) {
  const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype close = stat.lastIndexOf(')');
  return close > 0 && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Only a process running as root can switch users, so any other process gets null. setpriv
// switches the real and effective ids to the fixed ones below, drops supplementary groups and then
// runs path.
std::unique_ptr<QProcess> startAsOtherUser(const QString& path) {
  if (::getuid() != 0)
    return nullptr;
  auto p = std::make_unique<QProcess>();
  p->start(QStringLiteral("setpriv"),
           {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), path});
  if (!p->waitForStarted(5000))
    return nullptr;
  // Waits until /proc/<pid>/exe names path, meaning setpriv has handed over to the program, or
  // until the process ends. Ending, or a timeout, gives null.
  const QString exe = QStringLiteral("/proc/%1/exe").arg(p->processId());
  if (!waitFor(
          [&] { return QFile::symLinkTarget(exe) == path || p->state() == QProcess::NotRunning; },
          5000) ||
      p->state() == QProcess::NotRunning)
    return nullptr;
  return p;
}

// The holder prints "held" once it has the lock. Any other first line, or no output within 10
// seconds, fails.
LockHolder::LockHolder(const QString& kind) {
  process_.start(QStringLiteral(TAVEX_LOCK_HOLDER), {kind});
  if (!process_.waitForReadyRead(10000) || process_.readLine().trimmed() != "held")
    fail(QStringLiteral("the lock holder did not take the lock"));
}

LockHolder::~LockHolder() {
  release();
}

// Safe to call more than once: after the first kill the process is NotRunning, so the destructor's
// call does nothing.
void LockHolder::release() {
  if (process_.state() == QProcess::NotRunning)
    return;
  process_.kill();
  process_.waitForFinished(5000);
}

// done is checked before the deadline, so a condition that is already true returns true even with
// ms = 0. Processing events lets QProcess state and signals update between checks, and the 5 ms
// sleep keeps the loop from spinning.
bool waitFor(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace tavex::test
