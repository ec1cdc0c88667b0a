#pragma once

#include <QList>
#include <QString>

namespace tavex {

// Processes found by the name of their executable (the base name of /proc/PID/exe, compared
// ignoring case), the way the update check and the updater find the programs. The calling
// process itself never matches.
QList<int> findProcesses(const QString& executableName);
bool isProcessRunning(const QString& executableName);

enum class Termination { Polite, Kill };

// Signals every matching process (TERM for Polite, KILL for Kill). True when at least one
// process matched and the last signal was delivered; false when none matched or one refused.
bool KillTask(const QString& executableName, Termination how = Termination::Kill);

}  // namespace tavex
