// Sablewick Desktop: the program's entry.
#include <cstdio>
#include <cstdlib>

#include "server/conn_caps.h"
#include "shell/app_gtk.h"
#include "shell/lib.h"

int main(int argc, char** argv) {
  // The windows are GTK's. Only the program links them: the libraries reach
  // them through app.h, so the test programs that link those carry no GTK.
  app::use_window_system(app::gtk_window_system());
  // Before any thread or server starts: the phone server's connection caps
  // are sized from the limit in force when it begins serving.
  server::raise_descriptor_limit();
  const int code = lib::run(argc, argv);
  // Threads that outlive the runtime (detached long waits, the web engine's
  // own) may still be running here. Ending without static destructors keeps
  // them from calling into objects already destroyed, which aborted a quit
  // now and then; every store is written and flushed when it changes.
  std::fflush(nullptr);
  std::_Exit(code);
}
