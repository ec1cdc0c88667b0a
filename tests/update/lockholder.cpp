// Holds the recording lock until it is killed, as a recording window that crashes would.
#include <unistd.h>

#include <cstdio>

#include "common/recordinglock.h"

int main() {
  tavex::RecordingLock lock;
  std::puts(lock.held() ? "held" : "not held");
  std::fflush(stdout);
  for (;;)
    pause();
}
