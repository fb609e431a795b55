/*
 * Lists the dated backup folders, grades each by its completion record, and joins them with what
 * the finder reports for the backup places. The listing keeps all graded rows; the join then
 * splits them, offering complete and legacy ones as items and moving invalid ones to the rejects.
 * The same completeness check is handed to the listing and to the finder. The registered command
 * runs this on the blocking pool and falls back to empty lists if anything throws.
 */
#include "backup/recover_list.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "backup/backup_folders.h"
#include "backup/backup_places.h"
#include "backup/recover.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/rt.h"

namespace recover {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Helpers of this file alone, apart from the neighbours built in one unit with it.
namespace list_detail {
namespace {

constexpr std::string_view kHere = "이 컴퓨터";
constexpr std::string_view kLegacyWarning =
    "이전 형식의 백업입니다. 완전한 백업인지 아직 검증되지 않았습니다.";
constexpr std::string_view kInvalidWarning = "백업 내용이 완료 기록과 다릅니다. 다른 백업을 골라 주세요.";

// A plain range test, because std::isdigit is undefined for negative char values, which the bytes
// of a Korean file name can be.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Tests the shape only, not the calendar: "2024-13-40" passes. The fixed width with leading zeros
// is what lets the listing sort names as text and get date order.
bool is_date(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !is_digit(s[i])) return false;
  }
  return true;
}

// "YYYY-MM-DD", or that and "-retry-" with at least one hex digit.
bool is_generation_name(std::string_view name) {
  if (name.size() == 10) return is_date(name);
  constexpr std::string_view kRetry = "-retry-";
  // The shortest retry name has 10 + 7 + 1 = 18 bytes, so "2024-05-01-retry-" with 17 is refused
  // for lacking a digit. The length must be tested first, since substr throws when its start lies
  // past the end.
  if (name.size() < 10 + kRetry.size() + 1 || !is_date(name.substr(0, 10))) return false;
  if (name.substr(10, kRetry.size()) != kRetry) return false;
  const auto digits = name.substr(10 + kRetry.size());
  return std::all_of(digits.begin(), digits.end(), is_hex);
}

// 0 stands both for a failed stat and for a time before 1970; only `ok` tells them apart. Links
// are followed.
std::uint64_t mtime_seconds(const fs::path& p, bool& ok) {
  struct stat st {};
  ok = ::stat(p.c_str(), &st) == 0;
  if (!ok || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// The record's time when it can be read, else the folder's; 0 when neither.
std::uint64_t generation_time(const fs::path& folder) {
  bool ok = false;
  const auto record = mtime_seconds(folder / ".backup-complete.json", ok);
  // Tests `ok` and not the number, so a record that exists with time 0 still counts and the
  // folder's time is not used.
  if (ok) return record;
  return mtime_seconds(folder, ok);
}

// The date part of a generation name: its first 10 bytes, unless byte 11
// continues a character (then the whole name).
Json date_of(const Json& day) {
  if (!day.is_string()) return nullptr;
  const auto& s = day.get_ref<const std::string&>();
  if (s.size() <= 10) return s;
  // UTF-8 continuation bytes have the form 10xxxxxx. In "2024-05-01-retry-a1" the byte at index 10
  // is "-", 0x2D, and 0x2D & 0xC0 is 0, so the name is cut to "2024-05-01".
  if ((static_cast<unsigned char>(s[10]) & 0xC0) == 0x80) return s;
  return s.substr(0, 10);
}

// Copies the value whatever its type; a missing key, or a row that is no object, gives null and
// not an empty string.
Json text_or_empty(const Json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  const auto v = row.find(key);
  return v == row.end() ? Json(nullptr) : *v;
}

// Turns a listing row into an item the finder can take in among its own. The kind, place, scheme
// and both flags are fixed, because such a row is a plain folder on this computer.
Json offered_item(const Json& row) {
  const Json path = text_or_empty(row, "path");
  const Json day = text_or_empty(row, "day");
  Json item = Json::object();
  item["kind"] = "folder";
  item["path"] = path;
  item["name"] = day;
  item["day"] = date_of(day);
  item["place"] = std::string(kHere);
  item["scheme"] = "app";
  item["previous"] = false;
  item["locked"] = false;
  // A row without a path gets time 0, the same as a folder whose time cannot be read.
  item["at"] = path.is_string() ? generation_time(fs::path(path.get<std::string>())) : 0;
  item["verification"] = text_or_empty(row, "verification");
  return item;
}

std::vector<backup_find::Place> default_places() {
  std::vector<backup_find::Place> places;
  for (auto& place : backup::backup_places())
    places.emplace_back(std::move(place));
  return places;
}

}  // namespace
}  // namespace list_detail

namespace restore_files {

Json backup_list(const fs::path& folder, const backup_find::CompleteCheck& complete) {
  std::vector<Json> rows;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Uses the error code forms so that nothing is thrown here. A folder that cannot be opened gives
  // no rows, and an error midway ends the loop with the rows found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!list_detail::is_generation_name(name)) continue;
    const fs::path path = folder / name;
    struct stat st {};
    // A link to a folder is not a generation of ours.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    struct stat wallet {};
    // Follows links, unlike the folder test above: a wallet.dat that links to a regular file
    // counts, while a directory of that name does not.
    const bool has_wallet = ::stat((path / "wallet.dat").c_str(), &wallet) == 0 && S_ISREG(wallet.st_mode);
    struct stat record {};
    std::string_view grade = "legacy";
    // lstat sees the name itself, so even a dangling link counts as a record and goes to the check
    // instead of passing as "legacy". Without a check function, a folder with a record is graded
    // "invalid". Legacy folders are not checked at all.
    if (::lstat((path / ".backup-complete.json").c_str(), &record) == 0)
      grade = complete && complete(path) ? "complete" : "invalid";
    Json row = Json::object();
    row["day"] = name;
    row["path"] = text::path_text(path);
    row["wallet"] = has_wallet;
    row["complete"] = grade == "complete";
    row["verification"] = std::string(grade);
    row["warning"] = grade == "complete" ? std::string()
                                         : std::string(grade == "legacy" ? list_detail::kLegacyWarning
                                                                         : list_detail::kInvalidWarning);
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    const auto day = [](const Json& r) {
      return r["day"].is_string() ? r["day"].get<std::string>() : std::string();
    };
    // Compares bytes in descending order. A longer name beats its own prefix, so
    // "2024-05-01-retry-a1" comes before "2024-05-01", and both come after "2024-05-02".
    return day(a) > day(b);
  });
  Json folders = Json::array();
  for (auto& r : rows)
    folders.push_back(std::move(r));
  Json out = Json::object();
  out["root"] = text::path_text(folder);
  out["folders"] = std::move(folders);
  return out;
}

}  // namespace restore_files

Json combined_backups(const Json& listing, const std::vector<backup_find::Place>& places,
                      const backup_find::CompleteCheck& complete) {
  Json items = Json::array();
  Json refused = Json::array();
  const auto folders = listing.is_object() ? listing.find("folders") : listing.end();
  if (listing.is_object() && folders != listing.end() && folders->is_array()) {
    for (const auto& row : *folders) {
      const Json verification = list_detail::text_or_empty(row, "verification");
      // Only the exact grade "invalid" refuses a row. A legacy row, or one without a grade, is
      // offered with its verification carried along, so the reader of the item can still tell.
      if (verification.is_string() && verification.get<std::string>() == "invalid") {
        Json r = Json::object();
        r["path"] = list_detail::text_or_empty(row, "path");
        r["place"] = std::string(list_detail::kHere);
        r["why"] = list_detail::text_or_empty(row, "warning");
        refused.push_back(std::move(r));
      } else {
        items.push_back(list_detail::offered_item(row));
      }
    }
  }
  // The local items go in with the call, so the finder builds its answer with them; the refused
  // rows wait and are added to that answer afterwards.
  Json answer = backup_find::find(places, complete, std::move(items));
  if (auto rejected = answer.find("rejected"); rejected != answer.end() && rejected->is_array())
    for (auto& r : refused)
      rejected->push_back(std::move(r));
  return answer;
}

// The generations folder is read once and its listing serves twice: "folders" shows all rows,
// invalid ones included, while "items" leaves those out and "rejected" names them with the reason.
Json backup_folders_at(const fs::path& generations, const std::vector<backup_find::Place>& places,
                       const backup_find::CompleteCheck& complete) {
  const Json listing = restore_files::backup_list(generations, complete);
  Json combined = combined_backups(listing, places, complete);
  const auto member = [](const Json& v, const char* key) {
    const auto it = v.find(key);
    return it == v.end() ? Json(nullptr) : *it;
  };
  Json out = Json::object();
  out["root"] = member(listing, "root");
  out["folders"] = member(listing, "folders");
  out["items"] = member(combined, "items");
  out["rejected"] = member(combined, "rejected");
  return out;
}

void register_list_commands(lib::Table& t) {
  t.task("backup_folders", {}, []() -> rt::Task<Result<Json>> {
    // Grading reads whole generations and the finder whole archives: off the
    // runtime's threads.
    auto job = []() -> std::optional<Json> {
      try {
        // The places are looked up inside the job, so that work too happens off the runtime's
        // threads and inside the try.
        return backup_folders_at(paths::app_file("backups"), list_detail::default_places(),
                                 [](const fs::path& p) { return backup::complete_snapshot(p); });
      } catch (...) {
        // An exception becomes an empty optional here and never crosses the pool; the code after
        // the wait turns it into an answer.
        return std::nullopt;
      }
    };
    auto answer = co_await rt::blocking(std::move(job));
    if (answer) co_return std::move(*answer);
    // After a failure the caller still finds the three arrays, so it can loop over them without a
    // check; "root" is absent in this answer.
    Json empty = Json::object();
    empty["folders"] = Json::array();
    empty["items"] = Json::array();
    empty["rejected"] = Json::array();
    co_return empty;
  });
  // Both may write "node.json" (flushed to disk): off the window thread.
  t.sync_blocking("node_identity", {}, []() { return node_identity(); });
  t.sync_blocking("node_rename", {"name"}, [](std::string name) { return node_rename(name); });
}

}  // namespace recover
