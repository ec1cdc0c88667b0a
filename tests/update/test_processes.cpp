// Runs in a PID namespace of its own (see CMakeLists.txt): it ends processes by name.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "common/processes.h"
#include "common/recordinglock.h"
#include "support/tempfolder.h"
#include "update/updatetestsupport.h"

using namespace tavex;
using namespace tavex::test;

namespace {

struct Running {
  QProcess process;
  explicit Running(const QString& path) {
    process.start(path, {});
    EXPECT_TRUE(process.waitForStarted(5000));
  }
  ~Running() {
    process.kill();
    process.waitForFinished(5000);
  }
  int pid() const { return int(process.processId()); }
};

TEST(Processes, FindsARunningProgramByItsExecutableNameIgnoringCase) {
  TempFolder folder;
  const QString path = folder.file(QStringLiteral("TavexSound"));
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), path);
  EXPECT_FALSE(isProcessRunning(QStringLiteral("TavexSound")));
  Running program(path);
  for (const char* name : {"TavexSound", "tavexsound", "TAVEXSOUND"})
    EXPECT_EQ(findProcesses(QString::fromLatin1(name)), QList<int>{program.pid()}) << name;
  for (const char* name : {"TavexSoun", "TavexSoundUpdate", "TavexSound.exe", ""})
    EXPECT_TRUE(findProcesses(QString::fromLatin1(name)).isEmpty()) << name;
}

TEST(Processes, AProgramWhoseFileWasReplacedStillCountsAsRunning) {
  TempFolder folder;
  const QString path = folder.file(QStringLiteral("TavexSound"));
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), path);
  Running program(path);
  // What the updater does to the installed file while the old program still runs.
  copyExecutable(standin(QStringLiteral("sound-2.0.4")), folder.file(QStringLiteral("novo")));
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::rename(folder.file(QStringLiteral("novo")), path));
  EXPECT_EQ(findProcesses(QStringLiteral("TavexSound")), QList<int>{program.pid()});
}

TEST(Processes, KillTaskEndsEveryCopyAndOnlyThose) {
  TempFolder folder;
  const QString a = folder.file(QStringLiteral("a/TavexSound"));
  const QString b = folder.file(QStringLiteral("b/TavexSound"));
  const QString other = folder.file(QStringLiteral("TavexSoundUpdate"));
  folder.write(QStringLiteral("a/x"), "");
  folder.write(QStringLiteral("b/x"), "");
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), a);
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), b);
  copyExecutable(standin(QStringLiteral("update-2.0.4")), other);
  Running first(a), second(b), updater(other);

  EXPECT_TRUE(KillTask(QStringLiteral("tavexSound"), Termination::Polite));
  EXPECT_TRUE(first.process.waitForFinished(5000));
  EXPECT_TRUE(second.process.waitForFinished(5000));
  EXPECT_EQ(first.process.exitStatus(), QProcess::CrashExit);  // ended by a signal
  EXPECT_EQ(updater.process.state(), QProcess::Running);
  EXPECT_FALSE(isProcessRunning(QStringLiteral("TavexSound")));
  EXPECT_FALSE(KillTask(QStringLiteral("TavexSound")));  // none left

  EXPECT_TRUE(KillTask(QStringLiteral("TavexSoundUpdate"), Termination::Kill));
  EXPECT_TRUE(updater.process.waitForFinished(5000));
}

TEST(RecordingLock, IsHeldWhileAnyRecordingHoldsIt) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  EXPECT_FALSE(RecordingLock::isHeld());
  {
    RecordingLock first;
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(RecordingLock::isHeld());
    {
      RecordingLock second;  // two stations' windows on one machine
      EXPECT_TRUE(second.held());
    }
    EXPECT_TRUE(RecordingLock::isHeld());
  }
  EXPECT_FALSE(RecordingLock::isHeld());
  qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(RecordingLock, EachKindOfWorkIsToldApart) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  {
    RecordingLock backup(LockedWork::Backup);
    ASSERT_TRUE(backup.held());
    EXPECT_TRUE(RecordingLock::isHeld(LockedWork::Backup));
    EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Restore));
    EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Recording));
  }
  EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Backup));
  qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(RecordingLock, EndsWithTheProcessThatHeldIt) {
  QTemporaryDir runtime;
  QProcess holder;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  holder.setProcessEnvironment(env);
  // A process of its own, killed the way a crashing recording window would end.
  holder.start(QStringLiteral(TAVEX_LOCK_HOLDER), {});
  ASSERT_TRUE(holder.waitForReadyRead(5000));
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  EXPECT_TRUE(RecordingLock::isHeld());
  holder.kill();
  holder.waitForFinished(5000);
  EXPECT_FALSE(RecordingLock::isHeld());
  qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
