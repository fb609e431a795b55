/*
 * Checks which storage scripts main_start_scripts returns, and in what order, by running a table
 * of start situations through it and comparing the whole list.
 */
#include "assistant/companion_window.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zibo_companion {
namespace {

constexpr const char* kSeen = "try { sessionStorage.setItem('sw-zibo-start-seen','1'); } catch {}";
// The stored key says "off", so the value is inverted: greeting on writes 0.
constexpr const char* kGreetOn = "try { localStorage.setItem('sw-zibo-start-off','0'); } catch {}";
constexpr const char* kGreetOff = "try { localStorage.setItem('sw-zibo-start-off','1'); } catch {}";

struct ScriptCase {
  const char* what;
  bool built_before, resident_start, file, greeting;
  std::vector<std::string> scripts;
};

// Either a window built before or a resident start calls for the seen script; the greeting script
// depends on the file being there. With no file, greeting true adds nothing.
TEST(MainStartScripts, tell_the_page_whether_it_greeted_and_what_the_settings_file_chose) {
  const ScriptCase cases[] = {
      {"a first start without a settings file", false, false, false, true, {}},
      {"a first start with the greeting on in the file", false, false, true, true, {kGreetOn}},
      {"a first start with the greeting off in the file", false, false, true, false, {kGreetOff}},
      {"a window made again, no file", true, false, false, true, {kSeen}},
      {"a resident start, the session key first", false, true, true, false, {kSeen, kGreetOff}},
      {"made again after a resident start", true, true, true, true, {kSeen, kGreetOn}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(main_start_scripts(c.built_before, c.resident_start, c.file, c.greeting), c.scripts) << c.what;
}

}  // namespace
}  // namespace zibo_companion
