// An executable that carries a version note and nothing else, for the note reader's tests.
#include "common/versionnote.h"

TAVEX_VERSION_NOTE("9.8.7");

int main() {
  return 0;
}
