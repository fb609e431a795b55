/*
 * Runs the daily backup in stages: backup_auto() takes the gate, lists the places, hands them to
 * auto_to(), stores the answer and raises a notice if something went wrong. auto_to() plans first
 * and returns early when the day's copies are all there; otherwise it prepares one backup that
 * serves the local generation and the outside copies alike. The local generation must succeed
 * before an outside copy is tried, while a failure at one outside place does not stop the others.
 * File work goes through rt::blocking, and outcomes travel as JSON objects marked by "skipped",
 * "error" or the run's own fields.
 */
#include "backup/backup_auto.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "backup/backup.h"
#include "backup/backup_folders.h"
#include "backup/backup_places.h"
#include "backup/backup_zip.h"
#include "common/atomic_file.h"
#include "common/civil.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/rt.h"
#include "shell/zibo_companion.h"

namespace backup {
namespace {
// Named apart: the library compiles its files in batches, one unnamed namespace for all.
namespace auto_ {

namespace fs = std::filesystem;

constexpr std::string_view kStatusFile = "backup-auto-status.json";
constexpr std::string_view kDone = "오늘의 검증된 백업이 있습니다";
// The system's message is appended after the colon.
constexpr std::string_view kNoFolder = "백업 폴더를 만들지 못했습니다. 여유 공간과 권한을 확인하세요: ";
// One sentence for drives and cloud folders together; the reason for each place stands in that
// entry's "why".
constexpr std::string_view kSomeFailed =
    "일부 외부 백업을 저장하지 못했습니다. 연결과 여유 공간을 확인하고 다시 백업하세요.";
constexpr std::string_view kStatusFailed =
    "백업 상태를 저장하지 못했습니다. 설정 폴더의 여유 공간과 권한을 확인하세요.";
constexpr std::string_view kNoteBoth =
    "이 컴퓨터·외장 디스크·클라우드 동기화 폴더에 저장했습니다. 클라우드 업로드 완료는 동기화 앱에서 확인하세요.";
constexpr std::string_view kNoteDrive = "이 컴퓨터와 외장 디스크에 백업을 저장했습니다.";
constexpr std::string_view kNoteCloud =
    "이 컴퓨터와 클라우드 동기화 폴더에 저장했습니다. 클라우드 업로드 완료는 동기화 앱에서 확인하세요.";
constexpr std::string_view kNoteLocal = "이 컴퓨터의 백업만 확인했습니다. USB 등 별도 기기에도 백업하세요.";

// What the run decided before asking the node for anything.
struct Plan {
  std::string day;
  fs::path backups;
  // The complete folder already found when local_complete is true, otherwise the name that
  // write_run() will create.
  fs::path generation;
  bool local_complete = false;
  std::vector<Json> drives;  // the writable ones, in order
  std::vector<Json> clouds;
  // Can be true only together with local_complete.
  bool nothing_to_do = false;
};

// The pointer leads into the entry itself, so it holds only while the entry lives unchanged. Null
// means no object, no such key, or a value that is not a string.
const std::string* text_at(const Json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

Json name_of(const Json& entry) {
  const auto* n = text_at(entry, "name");
  return n != nullptr ? Json(*n) : Json(nullptr);
}

Json error_object(std::string sentence, bool local_complete) {
  Json out = Json::object();
  out["error"] = std::move(sentence);
  out["local_complete"] = local_complete;
  return out;
}

// Only looks and decides; it creates nothing. The clock value is turned into a day once here, so a
// run that crosses midnight keeps to one day throughout.
Plan plan_run(const Json& drives, const Json& clouds, std::int64_t now) {
  Plan p;
  p.day = day_of(now);
  p.backups = paths::app_dir() / "backups";
  const auto found = complete_day(p.backups, p.day);
  p.local_complete = found.has_value();
  if (found) {
    p.generation = *found;
  } else {
    std::error_code ec;
    // Links are not followed, so even a dangling link at the day's name counts as taken.
    const auto st = fs::symlink_status(p.backups / p.day, ec);
    // A free name, or one whose state cannot be read, gives the plain day. Something already there
    // that is not a complete backup is left untouched and a fresh name is asked for: with
    // "2024-05-01" taken, the new one is built from "2024-05-01-retry".
    if (ec || st.type() == fs::file_type::not_found) {
      p.generation = p.backups / p.day;
    } else {
      p.generation = unique_generation(p.backups, p.day + "-retry");
    }
  }
  if (drives.is_array()) {
    for (const auto& d : drives) {
      const auto w = d.is_object() ? d.find("writable") : d.end();
      // Only a real boolean true lets a drive in; a missing, null or text "writable" leaves it out
      // of the plan.
      if (d.is_object() && w != d.end() && w->is_boolean() && w->get<bool>()) p.drives.push_back(d);
    }
  }
  if (clouds.is_array()) {
    for (const auto& c : clouds) p.clouds.push_back(c);
  }
  // Outside copies are checked only when the local one is complete, since otherwise a run is
  // needed anyway. With no drives and no clouds the flag stays true, so a complete local
  // generation alone is enough to stop.
  if (p.local_complete) {
    bool all = true;
    for (const auto& d : p.drives) {
      const auto* path = text_at(d, "path");
      if (path == nullptr || !daily_copy_complete(*path, usb_should_lock(), p.day)) {
        all = false;
        break;
      }
    }
    for (const auto& c : p.clouds) {
      if (!all) break;
      const auto* path = text_at(c, "path");
      if (path == nullptr || !daily_copy_complete(*path, true, p.day)) all = false;
    }
    p.nothing_to_do = all;
  }
  return p;
}

Json nothing_to_do(const Plan& p) {
  Json out = Json::object();
  out["skipped"] = kDone;
  out["dest"] = text::path_text(p.generation);
  out["local_complete"] = true;
  return out;
}

// Everything after preparing: today's generation when missing, then the copies.
Json write_run(const Plan& p, const PreparedBackup& prepared) {
  // Stays null when today's generation was already there, so a reader can tell a new folder from
  // one merely confirmed.
  Json made = nullptr;
  if (!p.local_complete) {
    if (auto mk = atomic_file::make_dirs(p.backups); !mk) {
      return error_object(std::string(kNoFolder) + mk.error().message(), false);
    }
    // A failure here ends the run before any outside copy, with "local_complete" false.
    if (auto stored = store_folder(prepared, p.generation); !stored) return error_object(stored.error(), false);
    // Comes after the store has succeeded, so a failed run removes none of the older generations.
    prune_complete_generations(p.backups);
    made = p.day;
  }
  Json outside = Json::array();
  bool drive_ok = false;
  bool any_failed = false;
  for (const auto& d : p.drives) {
    const auto* path = text_at(d, "path");
    if (path == nullptr) continue;
    // Asked again for each drive and not carried over from the plan.
    const bool lock = usb_should_lock();
    auto published = publish_daily(prepared, *path, lock, p.day);
    Json entry = Json::object();
    entry["ok"] = published.has_value();
    entry["drive"] = name_of(d);
    if (published) {
      entry["path"] = published->value("path", Json(nullptr));
      entry["locked"] = published->value("locked", Json(nullptr));
      // One success is enough to set this, even when other drives fail; any_failed records the
      // failures separately.
      drive_ok = true;
    } else {
      entry["why"] = published.error();
      any_failed = true;
    }
    outside.push_back(std::move(entry));
  }
  Json cloud = Json::array();
  bool cloud_ok = false;
  for (const auto& c : p.clouds) {
    const auto* path = text_at(c, "path");
    if (path == nullptr) continue;
    // Cloud copies are locked whatever the USB setting says, which is why the entry below can
    // state "locked" as true.
    auto published = publish_daily(prepared, *path, true, p.day);
    Json entry = Json::object();
    entry["ok"] = published.has_value();
    entry["where"] = name_of(c);
    if (published) {
      entry["path"] = published->value("path", Json(nullptr));
      entry["wallet"] = true;
      entry["locked"] = true;
      cloud_ok = true;
    } else {
      entry["wallet"] = false;
      entry["why"] = published.error();
      any_failed = true;
    }
    cloud.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["made"] = std::move(made);
  out["dest"] = text::path_text(p.generation);
  out["local_complete"] = true;
  out["outside"] = std::move(outside);
  out["cloud"] = std::move(cloud);
  // Written even when all went well, as empty text; worth_a_notice() relies on empty meaning no
  // warning.
  out["warning"] = any_failed ? kSomeFailed : std::string_view();
  // Chosen by what succeeded, not by what was tried: with one drive stored and the only cloud
  // failed, the note is kNoteDrive while the warning reports the failure.
  out["note"] = drive_ok ? (cloud_ok ? kNoteBoth : kNoteDrive) : (cloud_ok ? kNoteCloud : kNoteLocal);
  return out;
}

Json busy_object() {
  Json out = Json::object();
  out["skipped"] = kBusy;
  return out;
}

// Busy and nothing-to-do answers hold neither key and so stay silent, unless
// remember_auto_result() has added a warning to them.
bool worth_a_notice(const Json& result) {
  if (result.contains("error")) return true;
  const auto w = result.find("warning");
  return w != result.end() && w->is_string() && !w->get_ref<const std::string&>().empty();
}

// The drive and cloud lists as the commands answer them (they read the file system).
std::pair<Json, Json> places_now() {
  auto drives = external_drives();
  auto clouds = cloud_folders();
  auto d = drives.contains("drives") && drives["drives"].is_array() ? drives["drives"] : Json::array();
  auto c = clouds.contains("folders") && clouds["folders"].is_array() ? clouds["folders"] : Json::array();
  return {std::move(d), std::move(c)};
}

}  // namespace auto_
}  // namespace

namespace fs = std::filesystem;

// Unlike day_text(), this does not clamp times before 1970 to 0. For 172800 the division gives day
// 2, which is 1970-01-03.
std::string day_of(std::int64_t now_unix) {
  const auto days = civil::floor_div(now_unix, 86400);
  const auto date = civil::civil_from_days(days);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(date.y),
                static_cast<long long>(date.m), static_cast<long long>(date.d));
  return out;
}

Result<Json> publish_daily(const PreparedBackup& prepared, const fs::path& place, bool locked,
                           std::string_view day) {
  // A copy already in place counts as a success, marked "skipped". A rerun after a partial failure
  // therefore writes only the places still lacking the day's copy, yet reports the others as ok.
  if (daily_copy_complete(place, locked, day)) {
    Json out = Json::object();
    out["path"] = text::path_text(daily_archive_paths(place, locked).archive);
    out["locked"] = locked;
    out["skipped"] = true;
    return out;
  }
  return publish_archive(prepared, place, "", locked, day);
}

Json remember_auto_result(Json result) {
  using namespace auto_;
  const auto dir = paths::app_dir();
  (void)atomic_file::make_dirs(dir);
  // The added warning exists only in the returned answer, since the file that would have held it
  // is the one that failed.
  if (auto w = atomic_file::write(dir / kStatusFile, result.dump()); !w) {
    std::string warning;
    if (const auto it = result.find("warning"); it != result.end() && it->is_string()) warning = *it;
    warning += " ";
    warning += kStatusFailed;
    // Trimming removes the joining space when there was no earlier warning to put in front of it.
    result["warning"] = std::string(text::trim(warning));
  }
  return result;
}

// The lists are taken by value so that they live in the coroutine's frame; the lambdas below refer
// to them and to other locals across a co_await, which is sound only because the frame outlives
// the awaited work.
rt::Task<Json> auto_to(Json drives, Json clouds, std::int64_t now_unix) {
  using namespace auto_;
  auto check = [&drives, &clouds, now_unix] { return plan_run(drives, clouds, now_unix); };
  const Plan plan = co_await rt::blocking(std::move(check));
  if (plan.nothing_to_do) co_return nothing_to_do(plan);
  auto prepared = co_await prepare_backup(true);
  // The plan's local_complete is passed on, so a failed preparation still tells whether today's
  // local generation exists.
  if (!prepared) co_return error_object(std::move(prepared.error()), plan.local_complete);
  // The copies are removed here too, with the other file work, off the I/O threads.
  auto write = [&plan, &prepared] {
    const PreparedBackup done = std::move(*prepared);
    return write_run(plan, done);
  };
  Json result = co_await rt::blocking(std::move(write));
  co_return result;
}

rt::Task<Json> backup_auto(std::int64_t now_unix) {
  using namespace auto_;
  // The permit lives until the coroutine ends, so the gate stays shut through the run, the status
  // write and the notice.
  auto permit = GatePermit::try_take();
  // Returned without being remembered, so a refused call does not overwrite the status file.
  if (!permit) co_return busy_object();
  auto look = [] { return places_now(); };
  auto places = co_await rt::blocking(std::move(look));
  Json result = co_await auto_to(std::move(places.first), std::move(places.second), now_unix);
  auto keep = [&result] { return remember_auto_result(std::move(result)); };
  // Nothing-to-do answers and errors are stored as well, replacing the earlier status.
  result = co_await rt::blocking(std::move(keep));
  // Raised before the gate opens; notify only queues the notice.
  if (worth_a_notice(result)) zibo_companion::notify("backup");
  co_return result;
}

void register_auto_commands(lib::Table& t) {
  t.task("backup_auto", {"nowUnix"}, [](std::int64_t now_unix) -> rt::Task<Json> {
    co_return co_await backup_auto(now_unix);
  });
}

}  // namespace backup
