// A stand-in for the programs the updates replace: a real process with the right name that
// carries a version note. Started with --self-test it answers like the updater's start test;
// otherwise it runs until it is ended. Either way it notes how it was started, its version and
// its PID in $TAVEX_STANDIN_LOG.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/versionnote.h"

TAVEX_VERSION_NOTE(STANDIN_VERSION);

int main(int argc, char** argv) {
  const bool selfTest = argc > 1 && std::strcmp(argv[1], "--self-test") == 0;
  if (const char* log = std::getenv("TAVEX_STANDIN_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s %s %d\n", selfTest ? "self-test" : "run", STANDIN_VERSION, int(getpid()));
      std::fclose(f);
    }
  }
  if (selfTest)
    return STANDIN_SELF_TEST;
  for (;;)
    pause();
}
