// A stand-in for the programs the updates replace: a real process with the right name that
// carries a version note. Started with --self-test it answers like the updater's start test;
// otherwise it runs until it is ended. It notes in $TAVEX_STANDIN_LOG how it was started, its
// version and its PID, and how it ended when it ends by itself.
//
// $TAVEX_STANDIN_ON_TERM says what it does with SIGTERM, the updater's request to close:
//   (unset)     the default action: it dies of the signal
//   "close"     closes at once, as the main program does with nothing pending ("closed")
//   "backup:MS" runs an exit backup first: holds the backup lock for MS ms, then closes
//   "ignore"    takes no notice, as a program that hangs
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/recordinglock.h"
#include "common/versionnote.h"

TAVEX_VERSION_NOTE(STANDIN_VERSION);

namespace {

volatile std::sig_atomic_t pedido = 0;

void onTerm(int) {
  pedido = 1;
}

void note(const char* mode) {
  if (const char* log = std::getenv("TAVEX_STANDIN_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s %s %d\n", mode, STANDIN_VERSION, int(getpid()));
      std::fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool selfTest = argc > 1 && std::strcmp(argv[1], "--self-test") == 0;
  note(selfTest ? "self-test" : "run");
  if (selfTest)
    return STANDIN_SELF_TEST;
  const char* onTerm_ = std::getenv("TAVEX_STANDIN_ON_TERM");
  const char* mode = onTerm_ ? onTerm_ : "";
  if (std::strcmp(mode, "ignore") == 0)
    std::signal(SIGTERM, SIG_IGN);
  else if (*mode)
    std::signal(SIGTERM, onTerm);
  while (!pedido)
    pause();
  if (std::strncmp(mode, "backup:", 7) == 0) {
    tavex::RecordingLock backup(tavex::LockedWork::Backup);
    note("backup");
    usleep(useconds_t(std::atoi(mode + 7)) * 1000);
  }
  note("closed");
  return 0;
}
