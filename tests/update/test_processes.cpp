// Runs in a PID namespace of its own (see CMakeLists.txt): it ends processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "common/processes.h"
#include "common/recordinglock.h"
#include "support/tempfolder.h"
#include "update/updatetestsupport.h"

using namespace tavex;
using namespace tavex::test;

namespace {

// Runs one program for the test's span: the destructor kills it and waits, so no copy outlives the
// test even after a failed expectation.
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
  // The PID the process was given, compared with what findProgram reports.
  int pid() const { return int(process.processId()); }
};

TEST(Processes, FindsOnlyTheCopiesOfThatFileStartedByThisUser) {
  TempFolder folder;
  ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
  const QString program = folder.file(QStringLiteral("a/TavexSound"));
  const QString elsewhere = folder.file(QStringLiteral("b/TavexSound"));
  // These empty files give the two copies their own folders, a and b.
  folder.write(QStringLiteral("a/x"), "");
  folder.write(QStringLiteral("b/x"), "");
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), program);
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), elsewhere);
  EXPECT_FALSE(isProgramRunning(program));

  Running ours(program), otherFolder(elsewhere);
  // Only the copy in a is found, not the identical file running from b.
  EXPECT_EQ(findProgram(program), QList<int>{ours.pid()});
  // Through a link to its folder, the same file.
  ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("a")), folder.file(QStringLiteral("link"))));
  EXPECT_EQ(findProgram(folder.file(QStringLiteral("link/TavexSound"))), QList<int>{ours.pid()});
  // A different case, a shorter name, a longer name and the parent folder each match nothing.
  for (const char* name : {"a/tavexsound", "a/TavexSoun", "a/TavexSoundUpdate", "TavexSound"})
    EXPECT_TRUE(findProgram(folder.file(QString::fromLatin1(name))).isEmpty()) << name;

  const auto otherUser = startAsOtherUser(program);
  if (!otherUser)
    GTEST_SKIP() << "another user's copy cannot be started here (not root)";
  EXPECT_EQ(findProgram(program), QList<int>{ours.pid()});
  otherUser->kill();
  otherUser->waitForFinished(5000);
}

TEST(Processes, AProgramWhoseFileWasReplacedStillCountsAsRunning) {
  TempFolder folder;
  const QString path = folder.file(QStringLiteral("TavexSound"));
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), path);
  Running program(path);
  // What the updater does to the installed file while the old program still runs.
  copyExecutable(standin(QStringLiteral("sound-2.0.4")), folder.file(QStringLiteral("novo")));
  // The rename swaps the directory entry while the running process keeps its old file, yet
  // findProgram still reports it by the path.
  ASSERT_EQ(::rename(QFile::encodeName(folder.file(QStringLiteral("novo"))).constData(),
                     QFile::encodeName(path).constData()),
            0);
  EXPECT_EQ(findProgram(path), QList<int>{program.pid()});
}

TEST(Processes, EndProgramEndsEveryCopyOfItsFolderAndUserAndNoOther) {
  TempFolder folder;
  ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
  const QString program = folder.file(QStringLiteral("a/TavexSound"));
  const QString elsewhere = folder.file(QStringLiteral("b/TavexSound"));
  const QString updater = folder.file(QStringLiteral("a/TavexSoundUpdate"));
  folder.write(QStringLiteral("a/x"), "");
  folder.write(QStringLiteral("b/x"), "");
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), program);
  copyExecutable(standin(QStringLiteral("sound-2.0.3")), elsewhere);
  copyExecutable(standin(QStringLiteral("update-2.0.4")), updater);
  Running first(program), second(program), otherFolder(elsewhere), theUpdater(updater);
  const auto otherUser = startAsOtherUser(program);  // null where it cannot be started

  // A polite end reaches both copies in a; CrashExit shows they died of the signal.
  EXPECT_TRUE(endProgram(program, Termination::Polite));
  EXPECT_TRUE(first.process.waitForFinished(5000));
  EXPECT_TRUE(second.process.waitForFinished(5000));
  EXPECT_EQ(first.process.exitStatus(), QProcess::CrashExit);  // ended by the signal
  EXPECT_EQ(otherFolder.process.state(), QProcess::Running);
  EXPECT_EQ(theUpdater.process.state(), QProcess::Running);
  if (otherUser) {
    EXPECT_EQ(otherUser->state(), QProcess::Running);
  }
  EXPECT_FALSE(isProgramRunning(program));
  // Returns false when no copy is left to end.
  EXPECT_FALSE(endProgram(program, Termination::Kill));  // none left

  // The updater in the same folder is a different file, so it needs its own call.
  EXPECT_TRUE(endProgram(updater, Termination::Kill));
  EXPECT_TRUE(theUpdater.process.waitForFinished(5000));
  EXPECT_EQ(otherFolder.process.state(), QProcess::Running);
  if (otherUser) {
    otherUser->kill();
    otherUser->waitForFinished(5000);
  }
}

TEST(RecordingLock, IsHeldWhileAnyRecordingHoldsIt) {
  // A fresh XDG_RUNTIME_DIR keeps these locks apart from any held on the machine; the old value is
  // put back at the end.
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
    // Still held after the second holder ends, since the first one holds it.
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
    // A backup lock is reported only for its own kind.
    EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Restore));
    EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Recording));
  }
  EXPECT_FALSE(RecordingLock::isHeld(LockedWork::Backup));
  qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(RecordingLock, EndsWithTheProcessThatHeldIt) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  for (const char* kind : {"recording", "restore"}) {
    SCOPED_TRACE(kind);
    const LockedWork work =
        QByteArray(kind) == "restore" ? LockedWork::Restore : LockedWork::Recording;
    // A process of its own, killed the way a crashing window would end.
    LockHolder holder(QString::fromLatin1(kind));
    EXPECT_TRUE(RecordingLock::isHeld(work));
    holder.release();
    // Once the holding process is gone the lock is no longer reported, though the holder never
    // unlocked it.
    EXPECT_FALSE(RecordingLock::isHeld(work));
  }
  qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
