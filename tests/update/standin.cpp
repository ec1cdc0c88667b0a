// A stand-in for the programs the updates replace: a real process with the right name that
// carries a version note. Started with --self-test it answers like the updater's start test;
// otherwise it notes its version and PID in $TAVEX_STANDIN_LOG and runs until it is ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/versionnote.h"

TAVEX_VERSION_NOTE(STANDIN_VERSION);

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0)
    return STANDIN_SELF_TEST;
  if (const char* log = std::getenv("TAVEX_STANDIN_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s %d\n", STANDIN_VERSION, int(getpid()));
      std::fclose(f);
    }
  }
  for (;;)
    pause();
}
