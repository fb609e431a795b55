/*
 * Works out which folders a backup can go to and how their paths read to the owner, and keeps the
 * one saved setting, the drive-lock switch. Cloud candidates from the environment, Dropbox
 * settings, fixed names and folder listings pass through one Finder, so the order of the probes
 * decides which name a folder found twice will carry. Drives come from the parsed mount table,
 * filtered by the drive roots and by device number. The labelled lists and the place texts are
 * built on these scans, so a change in discovery order also changes the labels. Probes that fail
 * mostly just shorten a list, while an unreadable switch counts as locked.
 */
#include "backup/backup_places.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "backup/backup.h"
#include "common/atomic_file.h"
#include "common/https.h"
#include "common/json_in.h"
#include "common/text.h"
#include "host/paths.h"

namespace backup {
namespace {
// Named apart: the library compiles its files in batches, one unnamed namespace for all.
namespace places_ {

namespace fs = std::filesystem;

constexpr std::string_view kUsbFile = "backup-usb.json";
// Ends in a colon and a space because the writer's own error message is appended to it.
constexpr std::string_view kSaveFailed = "저장하지 못했습니다: ";
constexpr std::string_view kDocumentsLabel = "내 서류함";
constexpr std::string_view kDesktopLabel = "바탕화면";
constexpr std::string_view kHomeLabel = "내 폴더";

// Settings files and the mount table are small; anything larger is not theirs.
constexpr std::uintmax_t kMaxInfoBytes = 1 << 20;
// A mount table above 8388608 bytes is not cut short but treated as unreadable, which leaves the
// drive list empty.
constexpr std::uintmax_t kMaxMountTableBytes = 8 << 20;

// A small file read whole, or nothing when it is missing, unreadable or larger than `cap`.
std::optional<std::string> read_capped(const fs::path& file, std::uintmax_t cap) {
  // The file is read to its end instead of being sized first, because files under /proc report a
  // size of 0.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[16384];
  // The last read of a file usually fails for want of a full buffer yet still delivers bytes; the
  // gcount test keeps that tail. Without it a 20000-byte file would lose its last 3616 bytes.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so an oversized file costs at most the cap plus one 16384-byte
    // buffer of memory.
    if (out.size() > cap) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return out;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Resolves links and dots, and hands the path back as given when it cannot be resolved, for
// example because it does not exist yet.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Full Unicode lower case, so "Dropbox" and "DROPBOX" are one folder.
std::string unicode_lower(const std::string& s) {
  gchar* low = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
  if (low == nullptr) return s;
  std::string out(low);
  // GLib allocated the lowered text, so it has to go back through g_free once it is copied.
  g_free(low);
  return out;
}

// The variable's value when it is set and not blank (the value itself untrimmed).
std::optional<std::string> env_set(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || text::is_blank(v)) return std::nullopt;
  return std::string(v);
}

// True when `target`, compared component by component, begins with `base`;
// `rest` gets what follows.
bool starts_with_path(const fs::path& target, const fs::path& base, fs::path* rest = nullptr) {
  // Normalising is purely textual: it folds "." and ".." but does not look at links. Callers that
  // care about links canonicalise first.
  auto t = target.lexically_normal();
  auto b = base.lexically_normal();
  // A trailing separator leaves an empty last component; ignore it on both sides.
  auto strip = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& c : p) {
      if (!c.empty()) parts.push_back(c);
    }
    return parts;
  };
  const auto tp = strip(t);
  const auto bp = strip(b);
  // An empty base would be a prefix of everything, so it matches nothing.
  if (bp.empty() || bp.size() > tp.size()) return false;
  // Whole components are compared, so "/home/ann/Dropbox" is a prefix of "/home/ann/Dropbox/a" but
  // not of "/home/ann/Dropbox2".
  if (!std::equal(bp.begin(), bp.end(), tp.begin())) return false;
  if (rest != nullptr) {
    fs::path r;
    // Rebuilds the remainder as a relative path. For target "/m/usb/a/b.zip" and base "/m/usb" it
    // is "a/b.zip"; for equal paths it stays empty, which callers use to recognise the base
    // itself.
    for (auto it = tp.begin() + static_cast<std::ptrdiff_t>(bp.size()); it != tp.end(); ++it) r /= *it;
    *rest = r;
  }
  return true;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Collects folders in the order offered and keeps the first name given to each. A path that is not
// an existing folder is dropped silently, so callers may offer guesses freely.
class Finder {
 public:
  void take(std::string name, const fs::path& path) {
    if (!is_folder(path)) return;
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    // The key is the resolved path in lower case, so a link and its target, or two spellings
    // differing in case, count as one folder. The stored path stays as it was offered.
    const auto key = unicode_lower(text::path_text(ec ? path : c));
    if (!keys_.insert(key).second) return;
    out_.push_back(CloudPlace{std::move(name), path});
  }
  // Moves the list out, so it is meant to be the last call on a Finder.
  std::vector<CloudPlace> done() { return std::move(out_); }

 private:
  std::set<std::string> keys_;
  std::vector<CloudPlace> out_;
};

// "personal"."path" and "business"."path" of one Dropbox settings file.
void dropbox_paths(const fs::path& info, std::vector<std::string>& out) {
  const auto body = read_capped(info, kMaxInfoBytes);
  if (!body) return;
  auto parsed = json_in::parse(*body);
  if (!parsed || !parsed->is_object()) return;
  // The two accounts are independent: a missing or malformed "personal" entry does not stop
  // "business" from being read.
  for (const char* kind : {"personal", "business"}) {
    const auto it = parsed->find(kind);
    if (it == parsed->end() || !it->is_object()) continue;
    const auto p = it->find("path");
    if (p == it->end() || !p->is_string()) continue;
    const auto& s = p->get_ref<const std::string&>();
    if (!text::is_blank(s)) out.push_back(s);
  }
}

// The name a cloud-storage entry is shown under.
std::string storage_name(const std::string& entry) {
  // The tests run in order and the first hit wins. "google" may stand anywhere in the entry, while
  // the other names must begin it; "OneDrive-Personal" becomes "OneDrive", and an unknown provider
  // keeps its folder name.
  const auto low = text::ascii_lower(entry);
  if (low.starts_with("icloud")) return "iCloud Drive";
  if (low.starts_with("onedrive")) return "OneDrive";
  if (low.find("google") != std::string::npos) return "Google Drive";
  if (low.starts_with("dropbox")) return "Dropbox";
  return entry;
}

// The folder whose entries name cloud-storage providers.
fs::path cloud_storage_root() {
  const auto home = paths::home();
  const auto set = https::setting("SABLEWICK_CLOUD_STORAGE", "");
  if (!set.empty()) return fs::path(set);
  return home / "Library" / "CloudStorage";
}

// Every entry of a folder in listing order, unreadable ones skipped.
template <class F>
void each_entry(const fs::path& dir, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    f(*it);
  }
}

// ---- Drives ----

std::string user_name() {
  // The environment wins over the password database, which is asked when USER is unset or blank.
  // An empty answer means the name is unknown and drive_roots then offers no default roots.
  if (auto u = env_set("USER")) return *u;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return {};
}

std::vector<fs::path> drive_roots() {
  const auto set = https::setting("SABLEWICK_DRIVE_ROOTS", "");
  std::vector<fs::path> roots;
  // A non-empty setting replaces the defaults entirely, even when no part of it is usable.
  if (!set.empty()) {
    std::size_t start = 0;
    while (start <= set.size()) {
      const auto end = set.find(':', start);
      const auto part = set.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Empty and relative parts are ignored: "/mnt/a::usb:/mnt/b" yields "/mnt/a" and "/mnt/b".
      if (!part.empty() && part.front() == '/') roots.emplace_back(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return roots;
  }
  const auto user = user_name();
  // An empty name would make all of "/media" a root, and a slash in the name would point the roots
  // at some other folder.
  if (user.empty() || user.find('/') != std::string::npos) return roots;
  roots.push_back(fs::path("/media") / user);
  roots.push_back(fs::path("/run/media") / user);
  return roots;
}

// A mount-table field with its octal escapes (\040 for a space) undone.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit stops at 3 so the value fits one byte: \377 is 255. For \040 the sum is
      // 0*64 + 4*8 + 0 = 32, a space. Anything that does not fit the pattern is copied literally,
      // backslash included.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// One line of the mount table. The flag is set when either the mount itself or the file system
// beneath it is read-only.
struct Mount {
  dev_t dev;
  fs::path point;
  bool read_only;
};

bool has_option(std::string_view options, std::string_view word) {
  std::size_t start = 0;
  while (start <= options.size()) {
    const auto end = options.find(',', start);
    // Options are compared as whole words, so "ro" is not found inside "errors=remount-ro".
    if (options.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == word) {
      return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The mounts of this process, the later of two at one point winning (it hides
// the earlier), in table order.
std::vector<Mount> mounts() {
  std::vector<Mount> out;
  const auto table = read_capped("/proc/self/mountinfo", kMaxMountTableBytes);
  if (!table) return out;
  // The line and field views below point into the table text, which must therefore outlive the
  // loop.
  std::string_view rest(*table);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    std::vector<std::string_view> f;
    std::size_t s = 0;
    while (s < line.size()) {
      const auto e = line.find(' ', s);
      f.push_back(line.substr(s, e == std::string_view::npos ? std::string_view::npos : e - s));
      if (e == std::string_view::npos) break;
      s = e + 1;
    }
    // id parent major:minor root point options [optional...] - type source super
    if (f.size() < 10) continue;
    // The number of optional fields varies, so the part after them is located by the separator. In
    // "36 35 8:17 / /media/ann/USB rw shared:1 - vfat /dev/sdb1 ro" the separator is field 7 and
    // the file system's options are field 10, which makes this mount read-only.
    const auto sep = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (sep == f.end() || std::distance(sep, f.end()) < 4) continue;
    unsigned major = 0, minor = 0;
    const std::string devtext(f[2]);
    if (std::sscanf(devtext.c_str(), "%u:%u", &major, &minor) != 2) continue;
    Mount m{makedev(major, minor), fs::path(unescape(f[4])),
            has_option(f[5], "ro") || has_option(*(sep + 3), "ro")};
    // Dropping the earlier entry and appending the new one puts the visible mount at its own,
    // later position in the order.
    std::erase_if(out, [&](const Mount& o) { return o.point == m.point; });
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

}  // namespace places_
}  // namespace

namespace fs = std::filesystem;

// ---- The USB switch ----

Result<Json> usb_lock_set(bool lock) {
  using namespace places_;
  // The outcome of making the folder is not reported by itself; the write below decides whether
  // the call succeeds.
  const auto dir = paths::app_dir();
  (void)atomic_file::make_dirs(dir);
  Json saved = Json::object();
  saved["lock"] = lock;
  // Replaced whole through the crash-safe writer: a torn file would read as
  // locked, but a cut mid-write should not turn the owner's choice around.
  if (auto w = atomic_file::write(dir / kUsbFile, saved.dump()); !w) {
    return fail(std::string(kSaveFailed) + w.error().message());
  }
  return saved;
}

bool usb_should_lock() {
  using namespace places_;
  const auto body = read_capped(paths::app_dir() / kUsbFile, kMaxInfoBytes);
  // Each doubtful case answers true: no file, one over the cap, broken JSON, a missing key, or a
  // value such as 0 that is not a boolean.
  if (!body) return true;
  auto parsed = json_in::parse(*body);
  if (!parsed || !parsed->is_object()) return true;
  const auto it = parsed->find("lock");
  if (it == parsed->end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

Json usb_lock_read() {
  Json out = Json::object();
  out["lock"] = usb_should_lock();
  return out;
}

// ---- Cloud folders ----

std::vector<CloudPlace> cloud_folder_list() {
  using namespace places_;
  // Environment variables come first, then Dropbox's settings, fixed names and listings. Moving a
  // step can rename a folder: if OneDriveConsumer and OneDriveCommercial name the same folder, it
  // is listed as plain "OneDrive".
  Finder found;
  const auto home = paths::home();
  if (auto v = env_set("OneDrive")) found.take("OneDrive", *v);
  if (auto v = env_set("OneDriveConsumer")) found.take("OneDrive", *v);
  if (auto v = env_set("OneDriveCommercial")) found.take("OneDrive 회사", *v);

  std::vector<std::string> dropbox;
  dropbox_paths(home / ".dropbox" / "info.json", dropbox);
  if (auto v = env_set("APPDATA")) dropbox_paths(fs::path(*v) / "Dropbox" / "info.json", dropbox);
  if (auto v = env_set("LOCALAPPDATA")) dropbox_paths(fs::path(*v) / "Dropbox" / "info.json", dropbox);
  for (const auto& p : dropbox) found.take("Dropbox", p);

  // Guesses relative to the home folder; several may exist at once under the same label, and those
  // that do not exist are dropped by the Finder.
  static constexpr std::pair<const char*, const char*> kFixed[] = {
      {"iCloud Drive", "Library/Mobile Documents/com~apple~CloudDocs"},
      {"iCloud Drive", "iCloudDrive"},
      {"iCloud Drive", "iCloud Drive"},
      {"OneDrive", "OneDrive"},
      {"Dropbox", "Dropbox"},
      {"Google Drive", "Google Drive"},
      {"Google Drive", "GoogleDrive"},
      {"Google Drive", "My Drive"},
      {"Nextcloud", "Nextcloud"},
      {"pCloud", "pCloudDrive"},
      {"MEGA", "MEGA"},
      {"MEGA", "MEGAsync"},
      {"Box", "Box"},
      {"Box", "Box Sync"},
  };
  for (const auto& [name, sub] : kFixed) found.take(name, home / sub);

  each_entry(home, [&](const fs::directory_entry& e) {
    const auto name = text::path_text(e.path().filename());
    if (name.size() >= 11 && name.starts_with("OneDrive - ")) found.take("OneDrive 회사", e.path());
  });

  each_entry(cloud_storage_root(), [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (!e.is_directory(ec) || ec) return;
    found.take(storage_name(text::path_text(e.path().filename())), e.path());
  });
  return found.done();
}

Json cloud_folders() {
  using namespace places_;
  Json folders = Json::array();
  for (const auto& place : cloud_folder_list()) {
    Json row = Json::object();
    row["name"] = place.name;
    row["path"] = text::path_text(place.path);
    folders.push_back(std::move(row));
  }
  const auto parent = default_backup_parent();
  // Stays null when the default backup folder lies in no known cloud folder; otherwise it names
  // the first one that contains it.
  Json via = nullptr;
  const auto parent_c = canonical_or_same(parent);
  for (const auto& place : cloud_folder_list()) {
    // The resolved comparison catches a documents folder linked into a cloud folder. The literal
    // one catches a parent that does not exist yet, and so could not be resolved, beneath a cloud
    // folder that is itself a link.
    if (starts_with_path(parent_c, canonical_or_same(place.path)) || starts_with_path(parent, place.path)) {
      via = place.name;
      break;
    }
  }
  Json def = Json::object();
  def["path"] = text::path_text(parent);
  def["label"] = kDocumentsLabel;
  def["via"] = std::move(via);
  Json out = Json::object();
  out["folders"] = std::move(folders);
  out["default"] = std::move(def);
  return out;
}

// ---- Drives ----

Json list_external() {
  using namespace places_;
  Json out = Json::array();
  const auto roots = drive_roots();
  if (roots.empty()) return out;
  // Either device number may be missing when its stat fails; the comparison with that device is
  // then skipped.
  const auto root_dev = device_of("/");
  const auto home_dev = device_of(paths::home());
  for (const auto& m : mounts()) {
    bool under = false;
    for (const auto& r : roots) {
      fs::path rest;
      // The remainder must not be empty: a mount on the drive root itself is not a drive, while
      // "/media/ann/USB" under "/media/ann" is.
      if (starts_with_path(m.point, r, &rest) && !rest.empty()) under = true;
    }
    if (!under) continue;
    // A folder of the system disk or of the home folder bound under a drive
    // root is not a separate device: a copy there dies with this computer.
    if ((root_dev && m.dev == *root_dev) || (home_dev && m.dev == *home_dev)) continue;
    if (!is_folder(m.point)) continue;
    Json row = Json::object();
    row["name"] = text::path_text(m.point.filename());
    row["path"] = text::path_text(m.point);
    // The mode bits of a read-only mount still carry write bits; the mount
    // flags and the kernel's own answer are what tell.
    row["writable"] = !m.read_only && ::access(m.point.c_str(), W_OK) == 0;
    out.push_back(std::move(row));
  }
  return out;
}

Json external_drives() {
  Json out = Json::object();
  out["drives"] = list_external();
  return out;
}

// ---- Places and how they read ----

std::vector<std::pair<std::string, fs::path>> backup_places() {
  using namespace places_;
  std::vector<std::pair<std::string, fs::path>> out;
  const auto home = paths::home();
  out.emplace_back(std::string(kDocumentsLabel), documents_dir());
  // Falls back to a guessed path without checking that it exists, so callers must not assume the
  // desktop entry is a real folder.
  out.emplace_back(std::string(kDesktopLabel), paths::desktop_dir().value_or(home / "Desktop"));
  for (auto& place : cloud_folder_list()) out.emplace_back(std::move(place.name), std::move(place.path));
  for (const auto& d : list_external()) {
    const auto n = d.find("name");
    const auto p = d.find("path");
    if (n == d.end() || p == d.end() || !n->is_string() || !p->is_string()) continue;
    out.emplace_back(n->get<std::string>(), fs::path(p->get<std::string>()));
  }
  return out;
}

std::string pretty_place(const fs::path& path) {
  using namespace places_;
  const auto target = canonical_or_same(path);
  const auto home = paths::home();
  // The first base that contains the path wins, so order matters: the home folder contains most of
  // the others and has to come last. With home "/home/ann", "/home/ann/Dropbox/x.zip" reads
  // "Dropbox/x.zip", but "/home/ann/x.zip" reads "내 폴더/x.zip".
  std::vector<std::pair<std::string, fs::path>> bases;
  bases.emplace_back(std::string(kDocumentsLabel), documents_dir());
  if (auto named = paths::desktop_dir()) bases.emplace_back(std::string(kDesktopLabel), std::move(*named));
  bases.emplace_back(std::string(kDesktopLabel), home / "Desktop");
  bases.emplace_back(std::string(kDesktopLabel), home / "바탕화면");
  for (auto& place : cloud_folder_list()) bases.emplace_back(std::move(place.name), std::move(place.path));
  bases.emplace_back(std::string(kHomeLabel), home);
  for (const auto& [label, base] : bases) {
    fs::path rest;
    if (!starts_with_path(target, canonical_or_same(base), &rest)) continue;
    if (rest.empty()) return label;
    // The result is text for display, with backslashes turned into slashes, and must not be opened
    // as a path.
    return label + "/" + slashes(text::path_text(rest));
  }
  return slashes(text::path_text(target));
}

void register_place_commands(lib::Table& t) {
  // Answered directly, but off the window thread: a sleeping USB disk or a
  // stalled network folder under home can hold a scan or a flush for seconds.
  t.sync_blocking("usb_lock_set", {"lock"}, [](bool lock) { return usb_lock_set(lock); });
  t.sync("usb_lock_read", {}, [] { return usb_lock_read(); });
  t.sync_blocking("cloud_folders", {}, [] { return cloud_folders(); });
  t.sync_blocking("external_drives", {}, [] { return external_drives(); });
}

}  // namespace backup
