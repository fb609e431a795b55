#include "host/paths.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/app_dir_move.h"
#include "shell/lib.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChoiceFile = "vezav-datadir.txt";
constexpr const char* kStartedInFile = "node-started-in.txt";

// An environment value counts only when it is valid UTF-8 and not blank; the
// value itself is kept untrimmed, so a path with deliberate spaces survives.
std::optional<std::string_view> env_view(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!text::utf8_valid(value) || text::is_blank(value)) return std::nullopt;
  return value;
}

std::optional<std::string> env_text(const char* name) {
  if (auto v = env_view(name)) return std::string(*v);
  return std::nullopt;
}

// Whether a path is the one a text names: equal texts need no path built.
bool names(const Path& path, std::string_view text) {
  return path.native() == text || path == Path(std::string(text));
}

std::optional<std::string_view> app_dir_override_view() {
  return env_view("ZULTO_VEZAV_HOME");
}

std::optional<std::string> app_dir_override() {
  return env_text("ZULTO_VEZAV_HOME");
}

// Where ravend keeps its data on this platform when not told otherwise, so
// an owner's existing node is found where it already is.
Path default_datadir() {
  return home() / ".raven";
}

bool is_file(const Path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const Path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string shown(const Path& path) {
  return text::utf8_lossy(path.string());
}

// The value of one "XDG_…_DIR" line of a user-dirs file, as the shell that
// reads the file would see it: a double-quoted text starting "$HOME" or "/",
// with backslash escapes. Anything else names no folder.
std::optional<Path> user_dir_value(std::string_view value) {
  value = text::trim(value);
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  bool closed = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (c == '"') {
      closed = i + 1 == value.size();
      break;
    } else {
      out += c;
    }
  }
  if (!closed || !text::utf8_valid(out)) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (out == kHome) return home();
  if (out.starts_with("$HOME/")) return home() / out.substr(kHome.size() + 1);
  if (out.starts_with('/')) return Path(out);
  return std::nullopt;
}

// XDG_<name>_DIR of the user-dirs file; the last line naming it wins, as
// when the file is sourced.
std::optional<Path> xdg_user_dir(std::string_view name) {
  Path config = home() / ".config";
  if (auto v = env_text("XDG_CONFIG_HOME"); v && Path(*v).is_absolute()) config = Path(*v);
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  // The file is a dozen short lines; more than this is not one a desktop wrote.
  constexpr std::size_t kMaxBytes = 64 * 1024;
  std::string content(kMaxBytes, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::optional<Path> found;
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with(key)) continue;
    found = user_dir_value(line.substr(key.size()));
  }
  return found;
}

}  // namespace

Path home() {
  if (auto v = env_text("HOME")) return Path(*v);
  if (auto v = env_text("USERPROFILE")) return Path(*v);
  std::error_code ec;
  Path tmp = fs::temp_directory_path(ec);
  return ec ? Path("/tmp") : tmp;
}

Path data_home() {
  // The base directory rules: a relative value is to be ignored.
  if (auto v = env_text("XDG_DATA_HOME")) {
    Path p(*v);
    if (p.is_absolute()) return p;
  }
  return home() / ".local" / "share";
}

const app_dir_move::Resolved& resolved_default() {
  // Never destroyed: the runtime's threads may still ask for the app folder
  // while the process exits.
  static const app_dir_move::Resolved* value =
      new app_dir_move::Resolved(app_dir_move::resolve(data_home(), std::function(app_dir_move::running_command_lines)));
  return *value;
}

namespace {

// The folder the desktop names, else the home folder's English one.
std::optional<Path> named_or_english(std::string_view xdg_name, std::string_view english_name) {
  if (auto named = xdg_user_dir(xdg_name); named && is_folder(*named)) return named;
  if (Path english = home() / english_name; is_folder(english)) return english;
  return std::nullopt;
}

}  // namespace

std::optional<Path> download_dir() {
  return named_or_english("DOWNLOAD", "Downloads");
}

std::optional<Path> desktop_dir() {
  return named_or_english("DESKTOP", "Desktop");
}

Path app_dir() {
  if (auto v = app_dir_override()) return Path(*v);
  return resolved_default().folder;
}

bool is_app_dir(const Path& folder) {
  if (auto v = app_dir_override_view()) return names(folder, *v);
  return names(folder, resolved_default().folder.native());
}

bool is_home(const Path& folder) {
  if (auto v = env_view("HOME")) return names(folder, *v);
  if (auto v = env_view("USERPROFILE")) return names(folder, *v);
  return folder == home();
}

Path app_file(const std::string& name) {
  return app_dir() / name;
}

Path choice_file() {
  return app_file(kChoiceFile);
}

std::optional<Path> saved_datadir() {
  auto content = atomic_file::read(choice_file());
  // Text that is not UTF-8 is as unreadable as a missing file.
  if (!content || !text::utf8_valid(*content)) return std::nullopt;
  Path chosen(std::string(text::trim(*content)));
  if (!chosen.is_absolute() || !is_folder(chosen)) return std::nullopt;
  return chosen;
}

std::vector<Path> datadir_candidates() {
  std::vector<Path> out;
  for (Path p : {default_datadir(), home() / ".vezav"}) {
    if (!p.is_absolute()) continue;
    bool seen = false;
    for (const auto& q : out)
      seen = seen || q == p;
    if (!seen) out.push_back(std::move(p));
  }
  return out;
}

bool has_wallet(const Path& folder) {
  if (is_file(folder / "wallet.dat")) return true;
  const Path wallets = folder / "wallets";
  if (is_file(wallets / "wallet.dat")) return true;
  std::error_code ec;
  fs::directory_iterator it(wallets, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_file(it->path() / "wallet.dat")) return true;
  }
  return false;
}

namespace {

Path node_folder(const std::optional<Path>& saved) {
  if (saved) return *saved;
  for (const auto& candidate : datadir_candidates()) {
    if (has_wallet(candidate)) return candidate;
  }
  return default_datadir();
}

}  // namespace

Path vezav_dir() {
  return node_folder(saved_datadir());
}

void note_node_folder(const Path& folder) {
  const Path dir = app_dir();
  (void)atomic_file::make_dirs(dir);
  // Only a help for the card: a note that cannot be written names nothing.
  (void)atomic_file::write(dir / kStartedInFile, text::path_text(folder), 0600);
}

bool node_holds(const Path& folder) {
  const int fd = ::open((folder / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no lock file: no node has ever run here
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

std::uint64_t dir_gb(const Path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t bytes = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // symlink_status: a link is neither counted nor followed.
    const auto st = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(st)) continue;
    const auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    bytes += size;
  }
  return bytes >> 30;
}

Json datadir_status() {
  // One read of the choice file, so path and source cannot disagree.
  const auto saved_choice = saved_datadir();
  const Path folder = node_folder(saved_choice);
  const bool saved = saved_choice.has_value();
  const bool wallet = has_wallet(folder);
  const std::uint64_t chain_gb = dir_gb(folder / "blocks") + dir_gb(folder / "chainstate");

  Json notice = nullptr;
  if (!app_dir_override()) {
    if (auto n = resolved_default().notice()) notice = std::move(*n);
  }

  Json candidates = Json::array();
  // The folder a running node holds, when it is this one or a candidate: a
  // node started before the folder was chosen keeps its own until it restarts.
  Json running = node_holds(folder) ? Json(shown(folder)) : Json(nullptr);
  for (const auto& c : datadir_candidates()) {
    candidates.push_back(shown(c));
    if (running.is_null() && c != folder && node_holds(c)) running = shown(c);
  }
  if (running.is_null()) {
    const auto noted = atomic_file::read(app_dir() / kStartedInFile);
    if (noted && text::utf8_valid(*noted)) {
      const Path started(std::string(text::trim(*noted)));
      if (started.is_absolute() && node_holds(started)) running = shown(started);
    }
  }

  Json out = Json::object();
  out["path"] = shown(folder);
  out["has_wallet"] = wallet;
  out["source"] = saved ? "saved" : (wallet ? "found" : "default");
  out["note"] = wallet ? "기존 레이븐 코어 지갑을 찾았습니다. 이 폴더를 그대로 씁니다."
                       : "이 폴더에 wallet.dat 이 없습니다. 코어가 쓰는 폴더를 골라 주세요.";
  out["chain_gb"] = chain_gb;
  out["has_chain"] = chain_gb != 0;
  out["app_folder_notice"] = std::move(notice);
  out["candidates"] = std::move(candidates);
  out["node_folder"] = std::move(running);
  return out;
}

Result<Json> datadir_set(const std::string& path) {
  const std::string trimmed(text::trim(path));
  const Path chosen(trimmed);
  if (!chosen.is_absolute()) return fail("폴더 주소가 올바르지 않습니다.");
  if (!is_folder(chosen)) return fail("그런 폴더가 없습니다.");
  if (!has_wallet(chosen)) {
    return fail("이 폴더에 wallet.dat 이 없습니다. 레이븐 코어의 데이터 폴더를 골라 주세요.");
  }
  const Path dir = app_dir();
  (void)atomic_file::make_dirs(dir);  // the write below reports what matters
  if (auto w = atomic_file::write(dir / kChoiceFile, trimmed, 0600); !w) {
    return fail("폴더를 기억하지 못했습니다: " + w.error().message());
  }
  return datadir_status();
}

void register_commands(lib::Table& table) {
  table.sync("datadir_status", {}, [] { return datadir_status(); });
  table.sync("datadir_set", {"path"}, [](std::string path) { return datadir_set(path); });
}

}  // namespace paths
