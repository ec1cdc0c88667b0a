// Holds a lock of the kind named by its argument ("recording" when none, "backup", "restore")
// until it is killed, as a recording window or a backup that crashes would.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/recordinglock.h"

int main(int argc, char** argv) {
  const char* kind = argc > 1 ? argv[1] : "recording";
  const tavex::LockedWork work = std::strcmp(kind, "backup") == 0    ? tavex::LockedWork::Backup
                                 : std::strcmp(kind, "restore") == 0 ? tavex::LockedWork::Restore
                                                                     : tavex::LockedWork::Recording;
  tavex::RecordingLock lock(work);
  std::puts(lock.held() ? "held" : "not held");
  std::fflush(stdout);
  for (;;)
    pause();
}
