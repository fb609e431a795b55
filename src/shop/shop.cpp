#include "shop/shop.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <glib.h>

#include "common/atomic_file.h"
#include "common/file_stamp.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shop/shop_fee.h"
#include "shop/shop_hours.h"
#include "shop/shop_menu.h"
#include "shop/shop_theme.h"
#include "shop/stock.h"

namespace shop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveFailed = "저장하지 못했습니다: ";

// The keys the desk's settings page writes on every save. A stored key outside
// this list belongs to another writer (the theme editor, the owner's hand, the
// phone's publish) and must survive the desk's periodic whole-document save.
constexpr std::array<std::string_view, 22> kDeskKeys = {
    "name",       "name_en",     "name_ja", "name_zh",    "description",     "location", "phone", "order_url",
    "asset",      "chain_asset", "pickup",  "delivery",   "payment_address", "lat",      "lon",   "icon",
    "photos_cid", "currency",    "hours",   "closed_now", "closed_note",     "menu"};

// Kept from the stored file only while it holds a value there (null is no value).
constexpr std::array<const char*, 3> kCarried = {"menu_cid", "photos_cid", "icon"};

bool carried_key(std::string_view key) {
  for (const auto k : kCarried)
    if (k == key) return true;
  return false;
}

bool desk_key(std::string_view key) {
  for (const auto k : kDeskKeys)
    if (k == key) return true;
  return false;
}

// The one lock of "shop.json": every reader that may set a damaged file aside
// and every writer take it.
std::mutex g_file_lock;

// Counts this process's writes of the file (under g_file_lock), so the kept
// view is dropped even when a write leaves the file's stamp as it was.
std::atomic<std::uint64_t> g_writes{0};

// The document as last read, with what it was read under. Customers' pages
// read it on every request; the file changes a few times a day.
file_stamp::KeptCopy<Json>& view() {
  static auto* kept = new file_stamp::KeptCopy<Json>;
  return *kept;
}

fs::path file_path() {
  return paths::app_file("shop.json");
}

fs::path sibling(const fs::path& file, std::string_view suffix) {
  return file.parent_path() / (file.filename().string() + std::string(suffix));
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Moves an unparsable file out of the writers' way, keeping its bytes for the owner.
void set_aside(const fs::path& file) {
  const std::string stamp = std::to_string(unix_now());
  for (int n = 0; n < 100; ++n) {
    std::string suffix = ".damaged-";
    suffix += stamp;
    if (n != 0) {
      suffix += '-';
      suffix += std::to_string(n);
    }
    const fs::path aside = sibling(file, suffix);
    const auto moved = atomic_file::rename_no_replace(file, aside);
    if (moved) {
      std::fprintf(stderr, "가게 설정 파일 %s 을 읽을 수 없어 %s 으로 옮겨 두었습니다.\n",
                   file.filename().string().c_str(), aside.filename().string().c_str());
      return;
    }
    if (moved.error() != std::errc::file_exists) break;
  }
  std::fprintf(stderr, "가게 설정 파일 %s 을 읽을 수 없는데 옮겨 두지도 못했습니다.\n",
               file.filename().string().c_str());
}

// Another process of ours (a second window's program, a helper run) may write
// the file too: writers also hold an advisory lock on the folder that holds it,
// so a read, change and write of one process never interleaves with another's.
// The folder rather than a lock file of its own: the data folder's list of
// files stays what the features that read it expect. When the folder cannot
// be opened (not made yet) the write goes on and fails or succeeds as it would have.
class ProcessLock {
 public:
  explicit ProcessLock(const fs::path& file) {
    const fs::path folder = file.parent_path();
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~ProcessLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
  }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  int fd_ = -1;
};

// What the file holds, read under the lock.
struct Stored {
  std::optional<std::string> bytes;  // the file's text, when it could be read
  std::optional<Json> value;         // its JSON value, when it parsed
  bool set_aside = false;            // it did not parse and was moved aside
};

Stored read_locked(const fs::path& file) {
  Stored out;
  auto text = atomic_file::read(file);
  if (!text) return out;
  Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    set_aside(file);
    out.set_aside = true;
    return out;
  }
  out.bytes = std::move(*text);
  out.value = std::move(parsed);
  return out;
}

Result<std::string> pretty(const Json& doc) {
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

// The one writer: "shop.json.tmp", flushed, renamed over the file, folder flushed.
Result<void> write_locked(const fs::path& file, const Json& doc) {
  auto text = pretty(doc);
  if (!text) return fail(std::move(text.error()));
  (void)atomic_file::make_dirs(file.parent_path());  // a failed write below says what matters
  // Readable by others as it always was: it holds nothing secret, and tools read it.
  const auto written = atomic_file::write_via(file, sibling(file, ".tmp"), *text, 0644);
  // Even a failed write may have replaced the file before its last step.
  g_writes.fetch_add(1);
  if (!written) return fail(std::string(kSaveFailed) + written.error().message());
  return {};
}

// Keeps what the desk's page may not know about: the three carried keys, and
// every stored key that the page does not own.
void carry_over(Json& doc, const Json& stored) {
  if (!doc.is_object() || !stored.is_object()) return;
  for (const char* key : kCarried) {
    const auto from = stored.find(key);
    if (from == stored.end() || from->is_null()) continue;
    const auto to = doc.find(key);
    if (to == doc.end() || to->is_null()) doc[key] = *from;
  }
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (desk_key(it.key()) || carried_key(it.key()) || doc.contains(it.key())) continue;
    doc[it.key()] = it.value();
  }
}

}  // namespace

std::shared_ptr<const Json> shop_view_if_current() {
  const fs::path file = file_path();
  const auto stamp = file_stamp::seen(file);
  if (!stamp) return nullptr;
  return view().get(file, *stamp, g_writes.load());
}

std::shared_ptr<const Json> shop_view() {
  if (auto kept = shop_view_if_current()) return kept;
  const fs::path file = file_path();
  std::lock_guard guard(g_file_lock);
  // Stamped before the read and under the writers' lock: a change after the
  // stamp only makes the next reader read again.
  const auto stamp = file_stamp::seen(file);
  const std::uint64_t writes = g_writes.load();
  auto stored = read_locked(file);
  auto doc = std::make_shared<const Json>(stored.value ? std::move(*stored.value) : Json::object());
  // A file set aside is gone: the next reader stamps its absence.
  if (stamp && !stored.set_aside) {
    view().put(file, *stamp, writes, doc);
  }
  return doc;
}

Json shop_load() {
  return *shop_view();
}

std::uint64_t shop_writes() {
  return g_writes.load();
}

Result<void> shop_save(Json doc) {
  const fs::path file = file_path();
  std::lock_guard guard(g_file_lock);
  const ProcessLock others(file);
  const Stored stored = read_locked(file);
  const Json old = stored.value.value_or(Json::object());
  if (doc.is_object() && doc.contains("menu")) {
    const auto menu = old.is_object() ? old.find("menu") : old.end();
    stock::merge_seen(doc["menu"], menu != old.end() ? *menu : Json(nullptr));
  }
  if (stored.value) carry_over(doc, *stored.value);
  if (stored.bytes) {
    (void)atomic_file::make_dirs(file.parent_path());
    (void)atomic_file::write(sibling(file, ".bak"), *stored.bytes, 0644);  // a lost backup never stops a save
  }
  return write_locked(file, doc);
}

Result<void> shop_update(const std::function<Result<void>(Json&)>& change) {
  const fs::path file = file_path();
  std::lock_guard guard(g_file_lock);
  const ProcessLock others(file);
  Json doc = read_locked(file).value.value_or(Json::object());
  if (auto changed = change(doc); !changed) return changed;
  return write_locked(file, doc);
}

std::string currency() {
  const auto kept = shop_view();
  const Json& settings = *kept;
  const auto it = settings.find("currency");
  if (it == settings.end() || !it->is_string()) return "KRW";
  const auto& code = it->get_ref<const std::string&>();
  std::string upper;
  if (g_utf8_validate(code.data(), static_cast<gssize>(code.size()), nullptr)) {
    // Full case mapping, so a text like "uß" is judged by what it becomes ("USS").
    gchar* mapped = g_utf8_strup(code.data(), static_cast<gssize>(code.size()));
    upper = mapped;
    g_free(mapped);
  } else {
    upper = code;
    for (auto& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.size() == 3 ? upper : "KRW";
}

std::uint32_t ticket_cap() {
  const auto cap = jsonnum::member_i64(*shop_view(), "ticket_cap");
  if (cap && *cap >= 100 && *cap <= 999999) return static_cast<std::uint32_t>(*cap);
  return 9999;
}

void register_commands(lib::Table& table) {
  table.sync("shop_load", {}, [] { return shop_load(); });
  table.sync("shop_save", {"shop"}, [](Json doc) { return shop_save(std::move(doc)); });
  table.sync("theme_read", {}, [] { return theme_read(); });
  table.sync("theme_save", {"accent", "tint"},
             [](std::string accent, std::string tint) { return theme_save(accent, tint); });
  table.sync("fee_read", {}, [] { return fee_read(); });
  table.sync("unsellable", {"menu"}, [](Json menu) { return Json(unsellable(menu)); });
  table.sync("build_menu", {"items", "currency"},
             [](Json items, std::string code) { return build_menu(items, code); });
  table.sync("shop_open_now", {"nowUnix", "tzOffsetMin"}, [](std::int64_t now, std::int64_t tz_offset_min) {
    return open_at(shop_load(), now, tz_offset_min);
  });
  table.sync("split_payment", {"total", "feeRate", "feeAddress"},
             [](double total, double fee_rate, std::string fee_address) {
               return split_payment(total, fee_rate, fee_address);
             });
  table.sync("counter_confirmations", {"krw", "online"},
             [](double krw, bool online) { return counter_confirmations(krw, online); });
}

}  // namespace shop
