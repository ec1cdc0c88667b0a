#pragma once

#include <QString>
#include <QStringList>

namespace tavex {

// Where backup runs keep what no other user may read while they work: under the user's cache
// folder on this machine's disk ($XDG_CACHE_HOME or ~/.cache, then "tavexSound/backup"), never
// beside the archive, whose medium (a USB stick) may have no permissions at all.
QString pastaBaseExecucoesBackup();

// Creates `pasta` and any missing parents with mode 0700 (a folder already there keeps its
// mode). Throws ErroBackup naming the folder.
void criaPastaPrivada(const QString& pasta);

// The private folder of one backup run: the plain dump and the client's option file with the
// password wait there, and it records the partial archive while it is written. Created 0700 and
// locked for the life of the object; removed with everything in it when the object goes. A run
// killed midway leaves the folder behind, unlocked: `removeSobrasDoBackup` clears it.
class ExecucaoBackup {
 public:
  ExecucaoBackup();  // throws ErroBackup
  ~ExecucaoBackup();
  ExecucaoBackup(const ExecucaoBackup&) = delete;
  ExecucaoBackup& operator=(const ExecucaoBackup&) = delete;

  const QString& pasta() const { return pasta_; }
  QString arquivo(const QString& nome) const;
  // The hidden temporary file the archive is being written into, for the next start to remove
  // when this run dies before it is renamed. Throws ErroBackup.
  void registraParcial(const QString& temporario);

 private:
  QString pasta_;
  int trava_ = -1;
};

// What killed backup runs left, removed at start-up: their private folders (plain dumps, option
// files with the password) and the partial archives they recorded, and, in the program folder's
// "backup" (tightened to 0700: older versions made it readable by everyone), hidden temporary
// archives older than an hour. Runs still alive are left alone. Returns the paths removed.
QStringList removeSobrasDoBackup(const QString& pastaPrograma);

}  // namespace tavex
