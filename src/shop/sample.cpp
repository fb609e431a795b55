#include "shop/sample.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shop/shop.h"

namespace sample {

namespace {

namespace fs = std::filesystem;

file_ops::Slot g_ops;

file_ops::Ops& ops() { return g_ops.get(); }

std::string reason(int error) { return file_ops::describe(error); }

constexpr std::string_view kCopySuffix = ".덮기전";

// Everything a fill may replace, and the two class files beside them that a
// forced fill saves too, so the owner's copies of one moment sit together.
// The member book's visits journal goes with the book: the book's copy
// without it would miss the visits not yet written into it.
constexpr std::array<const char*, 6> kDataFiles = {"shop.json",    "passes.json",   "passes.json.visits",
                                                   "sessions.json", "tickets.json", "bookings.json"};

// Days since 1970-01-01 to the calendar day as YYYYMMDD (proleptic Gregorian).
// Plain integers all the way, so no `now` a caller can pass overflows.
std::int64_t ymd_of_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return y * 10000 + m * 100 + d;
}

// The UTC day `days_later` whole days after the day of `now`, as YYYYMMDD.
std::int64_t date_after(std::int64_t now, std::int64_t days_later) {
  std::int64_t day = now / 86400;
  if (now % 86400 < 0) --day;
  return ymd_of_days(day + days_later);
}

Json sample_shop() {
  const auto row = [](const char* name, Json price, Json image) {
    Json r = Json::object();
    r["name"] = name;
    r["price"] = std::move(price);
    r["image"] = std::move(image);
    return r;
  };
  Json shop = Json::object();
  shop["name"] = kShopName;
  shop["name_en"] = "Sample Roastery";
  shop["description"] = "샘플입니다 — 실제 가게가 아닙니다";
  shop["location"] = "서울 어딘가 1층";
  shop["phone"] = "";
  shop["pickup"] = true;
  shop["delivery"] = false;
  shop["payment_address"] = "";
  shop["lat"] = 37.498095;
  shop["lon"] = 127.02761;
  shop["icon"] = "QmZYRLyTXskYN89TSrhELMm5CCHRi3RyXCjSyABz8tRbvK";
  shop["currency"] = "KRW";
  shop["menu"] = Json::array({
      row("샘플 아메리카노", 4500, "Qmd23gcQWAZTKZrstpnXTPyUo4VsbtVL5bcuXmks4JQuCC"),
      row("샘플 카페라떼", 5000, "QmbibWRDaWKyJKQPKjAr7N83ckz3eAyU34vKdWss1eUQF6"),
      row("샘플 치즈케이크", 6500, "QmZ7vS5KRg9AT3ZkBMCo6TH8AV8gLauokonW3PbMuv1XHd"),
      row("샘플 오늘의 원두", nullptr, nullptr),
  });
  return shop;
}

Json sample_passes(std::int64_t now) {
  struct Pass {
    const char* asset;
    const char* name;
    const char* kind;
    std::int64_t days;  // valid this many days after today; -1 for a punch pass
    std::int64_t visits_total, visits_used;
    bool frozen;
  };
  static constexpr Pass kPasses[] = {
      {"GYM/M#SAMPLE1", "김샘플", "period", 40, 0, 0, false},
      {"GYM/M#SAMPLE2", "이곧만료", "period", 3, 0, 0, false},
      {"GYM/M#SAMPLE3", "박정지", "period", 60, 0, 0, true},
      {"GYM/M#SAMPLE4", "최횟수", "punch", -1, 10, 8, false},
  };
  Json passes = Json::array();
  for (const auto& p : kPasses) {
    Json pass = Json::object();
    pass["asset"] = p.asset;
    pass["name"] = p.name;
    pass["phone"] = "";
    pass["kind"] = p.kind;
    pass["expires"] = p.days < 0 ? 0 : date_after(now, p.days);
    pass["visits_total"] = p.visits_total;
    pass["visits_used"] = p.visits_used;
    pass["visits"] = Json::array();
    pass["frozen_at"] = p.frozen ? now : 0;
    pass["note"] = "샘플";
    pass["issued"] = now;
    pass["updated"] = now;
    passes.push_back(std::move(pass));
  }
  return passes;
}

Json sample_sessions(std::int64_t now) {
  const auto booking = [now](const char* name, std::int64_t people) {
    Json b = Json::object();
    b["name"] = name;
    b["phone"] = "";
    b["people"] = people;
    b["at"] = now;
    return b;
  };
  const auto session = [now](const char* id, const char* title, const char* starts, std::int64_t minutes,
                             std::int64_t seats, std::int64_t price, const char* place, Json booked,
                             Json waiting) {
    Json s = Json::object();
    s["id"] = id;
    s["title"] = title;
    s["starts"] = starts;
    s["minutes"] = minutes;
    s["seats"] = seats;
    s["price"] = price;
    s["currency"] = "KRW";
    s["place"] = place;
    s["note"] = "샘플";
    s["booked"] = std::move(booked);
    s["waiting"] = std::move(waiting);
    s["updated"] = now;
    return s;
  };
  return Json::array({
      session("s-sample-1", "샘플 무료 뜨개질 교실", "2026-08-25T19:30", 90, 10, 0, "2층",
              Json::array({booking("김샘플", 1)}), Json::array()),
      session("s-sample-2", "샘플 원두 클래스", "2026-08-27T14:00", 60, 2, 20000, "1층",
              Json::array({booking("이곧만료", 2)}), Json::array({booking("박대기", 1)})),
  });
}

Json fill_answer() {
  Json answer = Json::object();
  answer["filled"] = true;
  answer["menu"] = 4;
  answer["members"] = 4;
  answer["sessions"] = 2;
  answer["note"] = "공개 장부와 지갑은 건드리지 않았습니다. 전부 이 컴퓨터의 파일뿐입니다.";
  answer["walk"] = Json::array({
      "내 가게 → 메뉴판: 가격 없는 줄이 어떻게 보이나",
      "내 가게 → 가게 정보: 좌표가 들어갔으니 지도에서 확인이 열리나",
      "출입·회원: 정상·곧만료·정지·횟수 네 가지가 다르게 보이나",
      "수업: 마감된 회차에서 취소하면 대기자가 올라오나",
      "손님 폰 QR: 사진 네 장이 실제로 뜨나",
  });
  return answer;
}

std::string copy_name(const std::string& file, int n) {
  std::string name = file + std::string(kCopySuffix);
  if (n > 1) name += "." + std::to_string(n);
  return name;
}

// Highest further number tried for a copy; past it the owner has a folder
// full of copies to look at before another forced fill.
constexpr int kMaxCopies = 100;

// Copies every data file that exists aside before the fill replaces it. An
// earlier copy is never replaced (it may hold the only real data, when the
// files now are themselves a sample); a copy with the same bytes already there
// is enough. All or nothing: on a failure the copies made here are removed
// again and the fill must not go on.
Result<void> copy_aside() {
  auto& o = ops();
  std::vector<fs::path> made;
  const auto undo = [&o, &made](const std::string& file, const std::string& why) {
    for (const auto& p : made)
      o.unlink(p);
    if (!made.empty()) o.sync_dir(made.front().parent_path());
    return fail("덮어쓰기 전에 \"" + file + "\" 파일을 따로 보관하지 못해 샘플을 넣지 않았습니다: " + why);
  };
  for (const char* file : kDataFiles) {
    const fs::path source = paths::app_file(file);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) continue;
    std::string bytes;
    if (const int r = o.read(source, &bytes); r < 0) return undo(file, reason(-r));
    bool kept = false;
    fs::path target;
    for (int n = 1; n <= kMaxCopies; ++n) {
      const fs::path candidate = paths::app_file(copy_name(file, n));
      if (!fs::exists(fs::symlink_status(candidate, ec))) {
        target = candidate;
        break;
      }
      std::string earlier;
      if (fs::is_regular_file(candidate, ec) && o.read(candidate, &earlier) >= 0 && earlier == bytes) {
        kept = true;
        break;
      }
    }
    if (kept) continue;
    if (target.empty()) return undo(file, "이전 사본이 너무 많습니다");
    fs::path temp = target;
    temp += ".tmp";
    auto r = file_ops::replace(o, target, temp, bytes, 0600, file_ops::Create::truncate);
    // Past the rename the copy is there even when the folder flush failed.
    if (r || r.error().step == file_ops::Failure::sync_dir) made.push_back(target);
    if (!r) return undo(file, reason(r.error().error));
  }
  return {};
}

// The identifier of a list entry: its "asset" when it has one, else its "id";
// a value that is not text counts as empty.
std::string_view identifier(const Json& entry) {
  if (!entry.is_object()) return {};
  const auto it = entry.contains("asset") ? entry.find("asset") : entry.find("id");
  if (it == entry.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

Json removal(std::string what, std::int64_t n) {
  Json r = Json::object();
  r["what"] = std::move(what);
  r["count"] = n;
  return r;
}

}  // namespace

file_ops::Ops* use_file_ops(file_ops::Ops* o) {
  return g_ops.use(o);
}

std::int64_t count(const std::string& file, std::string_view key) {
  const auto doc = atomic_file::read_json(paths::app_file(file));
  if (!doc || !doc->is_object()) return 0;
  const auto it = doc->find(key);
  if (it == doc->end() || !it->is_array()) return 0;
  return static_cast<std::int64_t>(it->size());
}

Result<void> write(const std::string& file, const Json& value) {
  std::error_code ignored;
  fs::create_directories(paths::app_dir(), ignored);
  std::string text;
  try {
    text = value.dump(2);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  const fs::path target = paths::app_file(file);
  fs::path temp = target;
  temp += ".tmp";
  if (auto w = atomic_file::write_via(target, temp, text); !w) return fail(file + ": " + w.error().message());
  return {};
}

Json sample_check() {
  const Json shop = shop::shop_load();
  std::int64_t menu = 0;
  if (shop.is_object()) {
    const auto it = shop.find("menu");
    if (it != shop.end() && it->is_array()) menu = static_cast<std::int64_t>(it->size());
  }
  const std::int64_t members = count("passes.json", "passes");
  const std::int64_t sessions = count("sessions.json", "sessions");
  Json answer = Json::object();
  answer["menu"] = menu;
  answer["members"] = members;
  answer["sessions"] = sessions;
  answer["has_real_work"] = menu > 0 || members > 0 || sessions > 0;
  return answer;
}

Result<Json> sample_fill(std::int64_t now, bool force) {
  const Json check = sample_check();
  if (check["has_real_work"].get<bool>() && !force) {
    return fail("이미 메뉴 " + std::to_string(check["menu"].get<std::int64_t>()) + "개, 회원 " +
                std::to_string(check["members"].get<std::int64_t>()) + "명, 수업 " +
                std::to_string(check["sessions"].get<std::int64_t>()) +
                "개가 있습니다. 샘플을 넣으면 덮어씁니다.");
  }
  // Copies even when nothing was counted: a file that cannot be parsed, or
  // settings without a menu, count as empty and are still the owner's.
  if (auto copied = copy_aside(); !copied) return fail(std::move(copied.error()));
  std::error_code ignored;
  fs::create_directories(paths::app_dir(), ignored);
  if (auto saved = shop::shop_save(sample_shop()); !saved) return fail(std::move(saved.error()));
  Json passes = Json::object();
  passes["passes"] = sample_passes(now);
  if (auto w = write("passes.json", passes); !w) return fail(std::move(w.error()));
  Json sessions = Json::object();
  sessions["sessions"] = sample_sessions(now);
  if (auto w = write("sessions.json", sessions); !w) return fail(std::move(w.error()));
  return fill_answer();
}

Result<Json> sample_clear() {
  struct List {
    const char* file;
    const char* key;
    std::string_view prefix;
  };
  static constexpr List kLists[] = {{"passes.json", "passes", kPassPrefix},
                                    {"sessions.json", "sessions", kSessionPrefix}};
  Json removed = Json::array();
  for (const auto& l : kLists) {
    const auto doc = atomic_file::read_json(paths::app_file(l.file));
    if (!doc) continue;
    Json kept = Json::array();
    std::int64_t dropped = 0;
    if (doc->is_object()) {
      const auto it = doc->find(l.key);
      if (it != doc->end() && it->is_array()) {
        for (const auto& entry : *it) {
          if (identifier(entry).starts_with(l.prefix)) {
            ++dropped;
          } else {
            kept.push_back(entry);
          }
        }
      }
    }
    if (dropped == 0) continue;
    Json rewritten = Json::object();
    // The member book's generation names the visits journal beside it, which
    // still holds the kept members' latest visits.
    if (doc->is_object())
      if (auto g = doc->find("generation"); g != doc->end()) rewritten["generation"] = *g;
    rewritten[l.key] = std::move(kept);
    if (auto w = write(l.file, rewritten); !w) return fail(std::move(w.error()));
    removed.push_back(removal(l.file, dropped));
  }
  const Json shop = shop::shop_load();
  if (shop.is_object()) {
    const auto it = shop.find("name");
    if (it != shop.end() && it->is_string() && it->get_ref<const std::string&>() == kShopName) {
      if (auto saved = shop::shop_save(Json::object()); !saved) return fail(std::move(saved.error()));
      removed.push_back(removal("shop.json", 1));
    }
  }
  Json answer = Json::object();
  answer["removed"] = std::move(removed);
  return answer;
}

void register_commands(lib::Table& table) {
  table.sync("sample_check", {}, [] { return sample_check(); });
  table.sync("sample_fill", {"nowUnix", "force"},
             [](std::int64_t now, bool force) { return sample_fill(now, force); });
  table.sync("sample_clear", {}, [] { return sample_clear(); });
}

}  // namespace sample
