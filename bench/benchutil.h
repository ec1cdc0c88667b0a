/*
 * Process measures from getrusage and /proc, and a fail routine that prints the program's name and
 * message to stderr and exits with status 1. The functions share no state.
 */
#pragma once

#include <sys/resource.h>

#include <QFile>
#include <QString>
#include <QTextStream>
#include <cstdlib>

// Small measures shared by the benchmark programs.
namespace tavex::bench {

// Sums the user and system CPU time of the whole process so far, in seconds. Callers subtract two
// readings.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// ru_maxrss is in kilobytes here, so 204800 gives 200 MB.
inline double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Resident memory of the process now, in MB.
inline double residentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
}

[[noreturn]] inline void fail(const char* program, const QString& what) {
  QTextStream(stderr) << program << ": " << what << '\n';
  std::exit(1);
}

}  // namespace tavex::bench
