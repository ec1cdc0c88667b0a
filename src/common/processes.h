#pragma once

#include <QList>
#include <QString>

namespace tavex {

// The running copies of one program file: processes whose executable (/proc/PID/exe, with the
// " (deleted)" the kernel adds once the file was replaced dropped) is that very file, and whose
// real user is this process's user. A copy of the same name started from another folder, or by
// another user, is never found, so never ended. The calling process itself never matches.
QList<int> findProgram(const QString& executablePath);
bool isProgramRunning(const QString& executablePath);

enum class Termination {
  Polite,  // SIGTERM: the program closes as if the operator closed it
  Kill,    // SIGKILL: the last resort
};

// Signals every copy findProgram finds. True when at least one matched and every signal was
// delivered; false when none matched or one refused.
bool endProgram(const QString& executablePath, Termination how);

// Signals one process found by findProgram, after checking again that it still runs that file
// (a PID reused since the lookup is never signalled).
bool endProcess(int pid, const QString& executablePath, Termination how);

}  // namespace tavex
