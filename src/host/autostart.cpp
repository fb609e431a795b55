/*
 * Keeps the program's login item as a property list file whose presence is the on/off state:
 * reading, setting and auditing all answer by looking for it. Switching also installs or removes a
 * matching entry through the platform layer, whose result does not change the answer. The audit
 * looks at the separate node agent as well, and tidying removes only that one.
 */
#include "host/autostart.h"

#include <cstdlib>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/health.h"
#include "host/platform.h"
#include "shell/lib.h"

#ifndef SABLEWICK_APP_AGENT_LABEL
// A build may define its own label. It serves as file name, Label key and name of the platform
// entry, so a build with another label does not see this one's login item.
#define SABLEWICK_APP_AGENT_LABEL "kr.sablewick.desktop"
#endif

namespace autostart {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBoth =
    "자동 시작에 두 개가 올라가 있습니다 — 프로그램과 서버. 프로그램만 있으면 됩니다(켜지면서 서버를 같이 "
    "켭니다). 서버가 따로 뜨면 프로그램을 끝내도 서버가 남습니다.";
constexpr const char* kNodeOnly = "서버만 자동 시작에 올라가 있습니다. 프로그램을 켜 두는 편이 낫습니다.";
constexpr const char* kTidied = "프로그램 하나만 남았습니다. 프로그램이 켜지면 서버도 같이 켭니다.";

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace

// One pass over the input, so the ampersands it writes are not escaped again. Quotes stay, since
// plist_text uses the result only as element text.
std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string label() {
  return SABLEWICK_APP_AGENT_LABEL;
}

fs::path agent_path() {
  fs::path dir;
  // Read anew on each call: switching and reading meet at the same file only while the variable
  // keeps its value.
  const char* v = std::getenv("ZULTO_VEZAV_LAUNCHAGENTS");
  if (v != nullptr && text::utf8_valid(v) && !text::is_blank(v)) {
    dir = v;
  } else {
    dir = health::agents_dir();
  }
  return dir / (label() + ".plist");
}

bool autostart_get() {
  return file_exists(agent_path());
}

std::string plist_text(const std::string& agent_label, const std::vector<std::string>& arguments) {
  std::string out = std::string(kPlistHead) +
                    "<dict>\n"
                    "  <key>Label</key>\n"
                    "  <string>" +
                    xml_escape(agent_label) +
                    "</string>\n"
                    "  <key>ProgramArguments</key>\n"
                    "  <array>\n";
  // One element per argument, so a path with spaces needs no quoting.
  for (const auto& a : arguments)
    out += "    <string>" + xml_escape(a) + "</string>\n";
  out +=
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

std::vector<std::string> program_arguments(const fs::path& executable) {
  // Climbs from the executable: "/Apps/X.app/Contents/MacOS/x" stops at "/Apps/X.app", and of
  // nested bundles the innermost wins. The root is its own parent, so without the second test the
  // loop would never end there.
  for (fs::path p = executable; p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
    if (p.extension() == ".app") return {"/usr/bin/open", "-a", text::path_text(p)};
  }
  return {text::path_text(executable)};
}

Result<bool> autostart_set(bool on) {
  const fs::path file = agent_path();
  if (on) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail("로그인 항목 폴더를 만들지 못했습니다: " + ec.message());
    const auto exe = running_executable();
    const auto args = program_arguments(exe.value_or(fs::path("/")));
    // The file comes first; if it cannot be written, the platform entry is left untouched and the
    // owner gets the reason.
    if (auto w = atomic_file::write(file, plist_text(label(), args), 0644); !w) {
      return fail("자동 시작을 켜지 못했습니다: " + w.error().message());
    }
    // launchd is not here to read the list; the desktop session's autostart
    // folder is. Whether that took is the platform layer's to tell, not ours.
    if (exe) (void)platform::login_entry_install(label(), *exe);
  } else {
    // Switching off twice is no error, and the platform entry is removed even when the file is
    // already gone.
    if (file_exists(file)) {
      std::error_code ec;
      fs::remove(file, ec);
      if (ec) return fail("자동 시작을 끄지 못했습니다: " + ec.message());
    }
    (void)platform::login_entry_remove(label());
  }
  // Read back from the disk instead of repeating `on`.
  return file_exists(file);
}

Json autostart_audit() {
  const bool app = file_exists(agent_path());
  const bool node = file_exists(health::node_agent_path());
  Json out = Json::object();
  out["app"] = app;
  out["node"] = node;
  // A node agent is surplus whether or not the program's own is installed; only the advice
  // differs.
  out["extra"] = node;
  out["why"] = !node ? "" : app ? kBoth : kNodeOnly;
  return out;
}

Result<Json> autostart_tidy() {
  const fs::path file = health::node_agent_path();
  std::error_code ec;
  // Nothing to remove is a normal answer, given without a note.
  if (!fs::is_regular_file(file, ec)) {
    Json none = Json::object();
    none["removed"] = false;
    return none;
  }
  (void)platform::node_unit_remove(health::node_label());
  // The file goes last. If its removal fails it is still there, so another call passes the check
  // above and repeats both steps.
  fs::remove(file, ec);
  if (ec) return fail("걷어내지 못했습니다: " + ec.message());
  Json out = Json::object();
  out["removed"] = true;
  out["note"] = kTidied;
  return out;
}

void register_commands(lib::Table& table) {
  table.sync("autostart_get", {}, [] { return autostart_get(); });
  table.sync("autostart_set", {"on"}, [](bool on) { return autostart_set(on); });
  table.sync("autostart_audit", {}, [] { return autostart_audit(); });
  table.sync_blocking("autostart_tidy", {}, [] { return autostart_tidy(); });
}

}  // namespace autostart
