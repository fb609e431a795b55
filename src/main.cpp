// Sablewick Desktop: the program's entry.
#include <cstdio>
#include <cstdlib>

#include "shell/lib.h"

int main(int argc, char** argv) {
  const int code = lib::run(argc, argv);
  // Threads that outlive the runtime (detached long waits, the web engine's
  // own) may still be running here. Ending without static destructors keeps
  // them from calling into objects already destroyed, which aborted a quit
  // now and then; every store is written and flushed when it changes.
  std::fflush(nullptr);
  std::_Exit(code);
}
