// The program's native OK/Cancel questions (GTK message dialogs) answered as
// an owner would, on a display without a window manager: a helper thread
// watches the screen for a top-level window with the given title, keeps a
// screenshot of the first one it sees, and presses OK (or Cancel) through
// the X server's test extension, as keys and, failing that, as a click.
// A file chooser can be given a path to type into its location field first.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace window_testing {

class DialogAnswerer {
 public:
  // `shot`: the screenshot name for the first dialog seen ("" for none).
  // `typed`: a path (ASCII letters, digits and "/._-") typed into a file
  // chooser's location field before OK.
  DialogAnswerer(std::string display, std::string title, bool ok, std::string shot = "", std::string typed = "");
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  // How many dialogs with the title went away after being answered.
  int answered() const { return answered_.load(); }

 private:
  void run();

  std::string display_;
  std::string title_;
  bool ok_;
  std::string shot_;
  std::string typed_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace window_testing
