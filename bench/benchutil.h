#pragma once

#include <sys/resource.h>

#include <QString>
#include <QTextStream>
#include <cstdlib>

// Small measures shared by the benchmark programs.
namespace tavex::bench {

inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

inline double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

[[noreturn]] inline void fail(const char* program, const QString& what) {
  QTextStream(stderr) << program << ": " << what << '\n';
  std::exit(1);
}

}  // namespace tavex::bench
