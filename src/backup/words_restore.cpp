#include "backup/words_restore.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "host/paths.h"

namespace words_restore {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAsidePrefix = "wallet.dat.";
constexpr std::string_view kFromWords = "wallet.dat.from-words-";
// Past this the node folder is full of leftovers, not of our names.
constexpr int kMaxSuffix = 1000;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::optional<State> current_state() {
  return read_state(paths::app_dir());
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool aside_name_ok(std::string_view name) {
  if (name.size() < 11 || name.size() > 79 || !name.starts_with(kAsidePrefix)) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

std::optional<State> read_state(const fs::path& data_folder) {
  const auto doc = atomic_file::read_json(data_folder / kStateFile);
  if (!doc || !doc->is_object()) return std::nullopt;
  State state;
  if (const auto it = doc->find("stage"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    state.stage = it->get<std::string>();
  }
  if (const auto it = doc->find("aside"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    std::string aside = it->get<std::string>();
    if (!aside_name_ok(aside)) return std::nullopt;
    state.aside = std::move(aside);
  }
  return state;
}

std::optional<std::string> node_start_hold() {
  if (RESCAN.load()) return std::string(kRescanHold);
  const auto state = current_state();
  if (!state) return std::nullopt;
  const std::string& s = state->stage;
  if (s == "creating" || s == "undoing" || s == "set_aside" || (s == "stopping" && BUSY.load()))
    return std::string(kStageHold);
  return std::nullopt;
}

std::string mask_line(std::string line) {
  if (masks_node_error(line)) return std::string(kMaskedLine);
  return line;
}

bool log_hidden() {
  // The rescan is part of a restore under way, also when no flow of this
  // process started it.
  if (BUSY.load() || RESCAN.load()) return true;
  const auto state = current_state();
  if (!state) return false;
  const std::string& s = state->stage;
  return !(s.empty() || s == "closed" || s == "undone");
}

Result<void> move_no_clobber(const fs::path& from, const fs::path& to) {
  if (auto moved = atomic_file::rename_no_replace(from, to); !moved)
    return fail("지갑 파일을 옮기지 못했습니다(" + text::path_text(from.filename()) + " → " +
                text::path_text(to.filename()) + "): " + moved.error().message());
  return {};
}

std::string from_words_name(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%d-%02d%02d%02d",
                (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return std::string(kFromWords) + stamp;
}

Result<void> undo_in(const fs::path& dir, std::string_view aside, const Clock& now) {
  const Clock clock = now ? now : Clock([] { return std::time(nullptr); });
  if (!aside_name_ok(aside)) return fail("옛 지갑 이름이 올바르지 않아 되돌리지 않았습니다.");
  const fs::path wallet = dir / "wallet.dat";
  const fs::path kept = dir / std::string(aside);
  // Without the old wallet to bring back, moving the restored one away would
  // leave the node no wallet at all, and it would make a new empty one.
  struct stat st {};
  if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("옛 지갑(" + std::string(aside) + ")이 노드 폴더에 없어 되돌리지 않았습니다. 노드 폴더를 확인해 주세요.");
  if (exists_no_follow(wallet)) {
    fs::path target = dir / from_words_name(clock());
    for (int n = 2; exists_no_follow(target); ++n) {
      if (n > kMaxSuffix) return fail("지갑을 옆에 둘 이름을 찾지 못했습니다. 노드 폴더를 정리해 주세요.");
      target = dir / (from_words_name(clock()) + "-" + std::to_string(n));
    }
    if (auto moved = move_no_clobber(wallet, target); !moved) return moved;
  }
  return move_no_clobber(kept, wallet);
}

}  // namespace words_restore
