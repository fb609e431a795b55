/*
 * Picks the data folder out of two sibling names under one base, moving the old name to the new
 * one where nothing stands in the way, and tells what came of it. resolve hands over to decide,
 * which reads both folders through facts_of and asks for the process list only when a move is the
 * one choice left. The result then drives the start-up line and, for two outcomes, the owner's
 * notice. The disk is changed only by the last steps of decide, after its checks have passed.
 * rebase_path_str stands apart: it works on path text alone and never looks at the disk.
 */
#include "host/app_dir_move.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/json.h"
#include "common/proc.h"
#include "common/text.h"

namespace app_dir_move {
namespace {

namespace fs = std::filesystem;

// Both are names on disk. Changing the old one would make existing folders under it go unnoticed,
// and the new one also appears in the owner's messages.
constexpr std::string_view kNewName = "Sablewick";
constexpr std::string_view kLegacyName = "ZultoVezav";

// Files and folders that other stores keep in the app folder. Finding any of
// them tells a folder with the owner's data from an empty or foreign one.
constexpr std::array<std::string_view, 30> kKnownData = {
    "shop.json",
    "shopkey.json",
    "passes.json",
    "tickets.json",
    "bookings.json",
    "sessions.json",
    "orders.json",
    "fills.json",
    "sweep.json",
    "create_history.json",
    "shop-seal-key.json",
    "shop-seal-settings.json",
    "cloud-backup.key",
    "backup-key-envelope",
    "lock-keys",
    "talkkey.json",
    "devfee.json",
    "tokens.json",
    "member_groups.json",
    "groupbuy.json",
    "map.json",
    "peers.json",
    "order-state.json",
    "order-state.log",
    "vezav-datadir.txt",
    "backups",
    "create-photos",
    "payouts",
    "remote-sales",
    "pairing",
};

// Joins several lambdas into one callable for std::visit. The visits here have no catch-all case,
// so a new alternative in Why or Outcome does not compile until each of them handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A path that cannot be examined, for example inside a folder without search permission, counts as
// absent.
bool exists_no_follow(const Path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  return !ec && fs::exists(st);
}

std::string shown(const Path& path) {
  return text::utf8_lossy(path.string());
}

// The error text as a quoted, escaped string literal, the way the start-up line
// has always printed it.
std::string as_literal(std::string_view raw) {
  // Valid UTF-8 first, so the loop can go byte by byte: bytes of longer characters match no case
  // and are copied unchanged, apart from the C1 pair below.
  const std::string s = text::utf8_lossy(raw);
  std::string out = "\"";
  auto hex = [&out](unsigned cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
    out += buf;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The continue in a case moves the for loop to the next byte. Only bytes without a short
    // escape reach the tests after the switch.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      hex(c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // C1 control characters (U+0080..U+009F) are invisible too.
      hex(static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string why_form(const Why& why) {
  return std::visit(Overloaded{
                        [](const NewIsNotAFolder&) { return std::string("NewIsNotAFolder"); },
                        [](const NewHasNoData&) { return std::string("NewHasNoData"); },
                        [](const ProgramRunning&) { return std::string("ProgramRunning"); },
                        [](const RenameFailed& r) { return "RenameFailed(" + as_literal(r.error) + ")"; },
                    },
                    why);
}

// Gives a clause ending in "because", not a whole sentence; notice() sets it in the middle of its
// own. A new text must end the same way.
std::string why_text(const Why& why) {
  const std::string name(kNewName);
  return std::visit(
      Overloaded{
          [&](const NewIsNotAFolder&) { return name + " 자리에 폴더가 아닌 것이 있어서"; },
          [&](const NewHasNoData&) { return "새 폴더(" + name + ")에 다른 파일이 이미 있어서"; },
          [](const ProgramRunning&) { return std::string("노드나 IPFS 파일창고가 아직 돌고 있어서"); },
          // The system's words mean little to the owner; the cause nearly always is this.
          [](const RenameFailed&) { return std::string("다른 프로그램이 폴더를 쓰고 있어서"); },
      },
      why);
}

// A process whose command line reaches inside the old folder (a node or IPFS
// daemon started from its "run" copy) would lose its files under a rename.
bool runs_inside(const std::string& ps_output, const std::string& folder) {
  // An empty text is found at every position, so any slash in a command line would count as a hit.
  if (folder.empty()) return false;
  std::string_view all(ps_output);
  while (!all.empty()) {
    const auto eol = all.find('\n');
    const std::string_view line = all.substr(0, eol);
    all = eol == std::string_view::npos ? std::string_view() : all.substr(eol + 1);
    // A hit counts only with a separator right behind it: "/d/Old" matches "/d/Old/run/ipfs" but
    // not "/d/Old2/run". The search goes on along the line because a longer name may come before
    // the real one.
    for (auto at = line.find(folder); at != std::string_view::npos; at = line.find(folder, at + 1)) {
      const auto next = at + folder.size();
      if (next < line.size() && (line[next] == '/' || line[next] == '\\')) return true;
    }
  }
  return false;
}

Resolved decide(const Path& base, const std::function<std::optional<std::string>()>& list_processes) {
  const Path fresh = base / kNewName;
  const Path legacy = base / kLegacyName;
  const Facts old_f = facts_of(legacy);
  const Facts new_f = facts_of(fresh);

  // Both helpers keep the old path in the result, so notice() can name it even when the new folder
  // is in use.
  auto use_new = [&](Outcome o) { return Resolved{fresh, legacy, std::move(o)}; };
  auto keep_legacy = [&](Why why) { return Resolved{legacy, legacy, Legacy{std::move(why)}}; };

  // The order of these checks matters, as each relies on those before it. With no old folder there
  // is nothing to move, and the new path is the answer even if it does not exist yet; it is not
  // created here.
  if (!old_f.is_dir) return use_new(InUse{});
  if (new_f.exists && !new_f.is_dir) return keep_legacy(NewIsNotAFolder{});
  if (new_f.is_dir && !old_f.has_data) return use_new(InUse{});
  if (new_f.is_dir && new_f.has_data) return use_new(BothHaveData{});
  // Here the old folder has known data and the new one has none. A new folder that cannot be
  // listed has empty == false and so lands here too.
  if (new_f.is_dir && !new_f.empty) return keep_legacy(NewHasNoData{});

  // Reached only when the new name is free or an empty folder. shown() converts the path the way
  // running_command_lines converts its output, so the two texts compare alike. Without a list the
  // move goes on unchecked.
  if (const auto ps_output = list_processes(); ps_output && runs_inside(*ps_output, shown(legacy)))
    return keep_legacy(ProgramRunning{});
  // rmdir, not a general remove: a link standing at the new name is left alone.
  if (new_f.exists && ::rmdir(fresh.c_str()) != 0) return keep_legacy(NewHasNoData{});
  std::error_code ec;
  // If this fails after the rmdir, the new name is simply free, and the next start comes back to
  // this step. Where the old name is a link, the link is renamed and its target stays.
  fs::rename(legacy, fresh, ec);
  if (ec) return keep_legacy(RenameFailed{ec.message()});
  return use_new(Renamed{});
}

}  // namespace

// A dangling link gives exists without is_dir, which decide reports as NewIsNotAFolder when it
// stands at the new name. Without is_dir the last two facts stay false.
Facts facts_of(const Path& path) {
  Facts f;
  f.exists = exists_no_follow(path);
  std::error_code ec;
  f.is_dir = fs::is_directory(path, ec);
  if (!f.is_dir) return f;
  fs::directory_iterator it(path, ec);
  // A failed listing also yields the end iterator, so only the error code tells an unreadable
  // folder from an empty one.
  f.empty = !ec && it == fs::directory_iterator();
  for (const auto name : kKnownData) {
    if (exists_no_follow(path / name)) {
      f.has_data = true;
      break;
    }
  }
  return f;
}

// InUse and Renamed give no notice, as the owner has nothing to decide. For a kept old folder,
// "using" and "old_folder" hold the same path.
std::optional<Json> Resolved::notice() const {
  const std::string in_use = shown(folder);
  const std::string old = shown(legacy);
  auto make = [&](const char* kind, std::string message) {
    Json n = Json::object();
    n["kind"] = kind;
    n["message"] = std::move(message);
    n["using"] = in_use;
    n["old_folder"] = old;
    return n;
  };
  if (const auto* l = std::get_if<Legacy>(&outcome)) {
    return make("using-old-folder",
                "자료 폴더 이름을 " + std::string(kNewName) + "로 바꾸려 했지만 " + why_text(l->why) +
                    " 이번에는 옛 폴더(" + in_use +
                    ")를 그대로 써요. 자료는 그대로 안전하고, 프로그램을 다시 켜면 한 번 더 시도해요.");
  }
  if (std::holds_alternative<BothHaveData>(outcome)) {
    return make("both-have-data",
                "옛 폴더(" + old + ")에도 가게 자료가 있어요. 지금은 새 폴더(" + in_use +
                    ")만 쓰고, 옛 폴더는 지우지도 합치지도 않고 그대로 두었어요. 어느 쪽 자료를 "
                    "쓸지는 직접 정해 주세요.");
  }
  return std::nullopt;
}

// Reasons nest, as in Legacy(RenameFailed("...")), and the system's text is escaped so that it
// cannot break the line.
std::string debug_form(const Outcome& outcome) {
  return std::visit(Overloaded{
                        [](const InUse&) { return std::string("InUse"); },
                        [](const Renamed&) { return std::string("Renamed"); },
                        [](const Legacy& l) { return "Legacy(" + why_form(l.why) + ")"; },
                        [](const BothHaveData&) { return std::string("BothHaveData"); },
                    },
                    outcome);
}

Resolved resolve(const Path& base, const std::optional<std::string>& ps_output) {
  return resolve(base, std::function<std::optional<std::string>()>([&ps_output] { return ps_output; }));
}

Resolved resolve(const Path& base, const std::function<std::optional<std::string>()>& ps_output) {
  Resolved r = decide(base, ps_output);
  const std::string line = "앱 자료 폴더: " + shown(r.folder) + " (" + debug_form(r.outcome) + ")\n";
  // One write, so the line is not split by another thread's output.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return r;
}

std::optional<std::string> running_command_lines() {
  // The empty title after "command=" keeps ps from printing a header line.
  auto out = proc::run({"ps", "-axo", "command="});
  if (!out) return std::nullopt;
  return text::utf8_lossy(out->out);
}

namespace {

// Compares two paths component by component, so "/a//b/" equals "/a/b".
bool same_components(const Path& a, const Path& b) {
  // Repeated and trailing slashes and inner "." parts drop out, but a leading "." counts, so "./a"
  // differs from "a". ".." is not resolved.
  auto parts = [](const Path& p) {
    std::vector<Path> out;
    bool first = true;
    for (const auto& c : p) {
      const auto& s = c.native();
      if (s.empty() || (s == "." && !first)) continue;
      out.push_back(c);
      first = false;
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

std::string rebase_path_str(const std::string& text, const Path& from, const Path& to) {
  if (same_components(from, to)) return text;
  const std::string& prefix = from.native();
  // An empty prefix would match every text and graft `to` in front of it.
  if (prefix.empty() || !text.starts_with(prefix)) return text;
  // From "/d/Old" to "/d/New", "/d/Old/x" becomes "/d/New/x" while "/d/Old2/x" stays as it is. The
  // prefix is compared as plain text, so `from` must be spelled as in the stored path and carry no
  // trailing slash.
  const std::string_view rest = std::string_view(text).substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') return text;
  return to.native() + std::string(rest);
}

}  // namespace app_dir_move
