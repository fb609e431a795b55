/*
 * Keeps a small JSON record of the owner's other computers, works out which files this computer
 * offers them, and takes over the files another one offers. A change to the record runs under one
 * lock: the file is loaded, or moved aside when unusable, then changed in memory and written back
 * whole. Taking over goes from a cleaned base address to one size-limited GET, from its JSON
 * answer to item texts, and from those to the pinning. The address check, asset list and pinning
 * are replaceable functions, copied out under a second mutex before they are awaited.
 */
#include "assets/peer_computers.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <curl/curl.h>

#include "assets/create_history.h"
#include "assets/pin_mine.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace peers {
namespace {

namespace fs = std::filesystem;

// Around every load-change-save of the list.
std::mutex g_list_lock;

// The replaceable functions and the mutex that guards them. The mutex is held only long enough to
// store or copy one, never while one runs, so a slow call cannot block a setter.
struct Seams {
  std::mutex mutex;
  AddressCheck check;
  AssetList assets;
  PinThese pin;
};

Seams& seams() {
  static Seams s;
  return s;
}

fs::path list_path() {
  return fs::path(paths::app_dir()) / std::string(kPeersFile);
}

// The list inside a parsed file, or nothing when the file has no usable list.
std::optional<Json> list_of(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find("peers");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  return *it;
}

std::string system_words(const std::error_code& ec) {
  return ec.message();
}

// The list a change starts from. A file that is there but holds no usable list
// is moved aside first, so the change cannot silently write over what the
// owner had; when it cannot be moved the change is refused.
Result<Json> load_for_change() {
  const fs::path path = list_path();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present. A status that
  // fails for another reason than absence is not not_found either, so the code goes on to the read
  // and the move instead of starting an empty list over a file it could not look at.
  const bool present = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
  if (!present) return Json::array();
  if (auto text = atomic_file::read(path)) {
    // With exceptions turned off, broken JSON comes back as a discarded value, which falls through
    // to the move below like a file without a "peers" array.
    const Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_discarded())
      if (auto list = list_of(doc)) return std::move(*list);
  }
  const auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The stamp has whole seconds, so two moves in one second want the same name. With stamp
  // 1700000000 the names tried are "peers.json.bad-1700000000", then
  // "peers.json.bad-1700000000-1", and so on up to "-99".
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kPeersAside) + std::to_string(stamp);
    if (attempt > 0) name += "-" + std::to_string(attempt);
    auto moved = atomic_file::rename_no_replace(path, path.parent_path() / name);
    if (moved) return Json::array();
    // Only a taken name is worth another attempt. Any other error would meet the next name too, so
    // it ends the change with the list file still in place.
    if (moved.error() != std::errc::file_exists)
      return std::unexpected(std::string(kSaveFailed) + system_words(moved.error()));
  }
  return std::unexpected(std::string(kSaveFailed) +
                         system_words(std::make_error_code(std::errc::file_exists)));
}

// ---------------------------------------------------------------------------
// The GET to the other computer.

struct Fetched {
  std::string body;
  bool too_long = false;
};

// libcurl calls this for each piece of the body, and a return value other than the piece's size
// makes it stop. The limit is tested before the append, so a body of exactly 1,048,576 bytes is
// kept and one more byte ends the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<Fetched*>(user);
  const size_t n = size * count;
  if (out->body.size() + n > kPinsBodyMax) {
    out->too_long = true;
    return 0;  // aborts the transfer
  }
  out->body.append(data, n);
  return n;
}

// Three outcomes are told apart: not reached with an error, reached with an error (the body broke
// off or was too long), and reached without one, where alone the body is filled.
struct Got {
  bool reached = false;  // a response came
  std::string body;
  std::string error;  // the client's words when not reached or not read whole
};

// Blocks until the transfer ends or the time limit passes, so peer_help runs it through
// rt::waiting. The HTTP status is not judged: a 404 counts as reached, and its body goes on to the
// JSON parser.
Got fetch(const std::string& url) {
  Got got;
  // A static local is initialised once even when several threads arrive together, so libcurl's
  // global setup runs a single time from here and its outcome is remembered.
  static const bool global_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(global_ok ? curl_easy_init() : nullptr,
                                                           &curl_easy_cleanup);
  if (!curl) {
    got.error = "HTTP client unavailable";
    return got;
  }
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Fetched fetched;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Without this libcurl may use signals for its time limits, and signals act on the whole
  // process, which has other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; the 3xx answer itself is what gets read.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(kPeerLimitSecs));
  // This stops a transfer whose announced length is over the limit before the body is read. An
  // answer that announces no length is caught by the count in on_body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kPinsBodyMax));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &fetched);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The code stays 0 until a response head has arrived, which separates "no contact" from
  // "contact, but the body failed".
  got.reached = status != 0;
  if (rc != CURLE_OK) {
    got.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // A stop by on_body reaches us as a write error, whose own words would mislead, so both ways
    // of being too long get the same plain sentence.
    if (fetched.too_long || rc == CURLE_FILESIZE_EXCEEDED) got.error = "answer longer than allowed";
    return got;
  }
  got.body = std::move(fetched.body);
  return got;
}

}  // namespace

// ---------------------------------------------------------------------------
// The list.

Json load() {
  const auto doc = atomic_file::read_json(list_path());
  if (!doc) return Json::array();
  if (auto list = list_of(*doc)) return std::move(*list);
  return Json::array();
}

// Takes no lock itself. The temporary file has one fixed name, so saves must not overlap; peer_add
// and peer_remove hold g_list_lock around the call.
Result<void> save(const Json& list) {
  const fs::path path = list_path();
  // A failure here is not reported separately: if the folder is really missing, the write below
  // fails and gives the reason.
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  const Json doc = Json{{"peers", list}};
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw out of
  // the save.
  const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  auto written = atomic_file::write_via(path, path.parent_path() / std::string(kPeersTemp), text, 0644);
  if (!written) return std::unexpected(std::string(kSaveFailed) + system_words(written.error()));
  return {};
}

Json peer_list() {
  return Json{{"peers", load()}};
}

void use_address_check(AddressCheck check) {
  std::lock_guard lock(seams().mutex);
  seams().check = std::move(check);
}

void use_asset_list(AssetList list) {
  std::lock_guard lock(seams().mutex);
  seams().assets = std::move(list);
}

void use_pin_these(PinThese pin) {
  std::lock_guard lock(seams().mutex);
  seams().pin = std::move(pin);
}

// Runs the cheap checks first, then awaits the address check, and only then takes the list lock. A
// name that is blank after trimming is refused before anything is asked, and so is every address
// while no check has been set.
rt::Task<Result<Json>> peer_add(std::string name, std::string address, std::string note,
                                std::int64_t now_unix) {
  const std::string trimmed_name(text::trim(name));
  if (trimmed_name.empty()) co_return std::unexpected(std::string(kNameNeeded));
  const std::string trimmed_address(text::trim(address));
  AddressCheck check;
  {
    std::lock_guard lock(seams().mutex);
    check = seams().check;
  }
  if (!check) co_return std::unexpected(std::string(kBadAddress));
  const Result<Json> checked = co_await check(trimmed_address);
  if (!checked) co_return std::unexpected(checked.error());
  // A key that is missing or not a boolean reads as false. An answer without "valid" is therefore
  // refused, while one without "is_mine" is treated as another wallet's address.
  const auto flag = [&](const char* key) {
    if (!checked->is_object()) return false;
    const auto it = checked->find(key);
    return it != checked->end() && it->is_boolean() && it->get<bool>();
  };
  if (!flag("valid")) co_return std::unexpected(std::string(kBadAddress));
  if (flag("is_mine")) co_return std::unexpected(std::string(kOwnAddress));

  // Taken after the last co_await, because a coroutine may resume on another thread and a
  // std::mutex must be unlocked by the thread that locked it. Keep awaits out of the rest of this
  // function. peer_list takes no lock, so it can be called while this one is held.
  std::lock_guard lock(g_list_lock);
  Result<Json> list = load_for_change();
  if (!list) co_return std::unexpected(list.error());
  for (const Json& entry : *list) {
    // Entries of an unexpected shape are passed over here but stay in the list and are written
    // back as they were.
    if (!entry.is_object()) continue;
    const auto it = entry.find("address");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == trimmed_address)
      co_return std::unexpected(std::string(kKnownAddress));
  }
  list->push_back(Json{{"name", trimmed_name},
                       {"address", trimmed_address},
                       {"note", std::string(text::trim(note))},
                       {"added", now_unix}});
  if (auto saved = save(*list); !saved) co_return std::unexpected(saved.error());
  co_return peer_list();
}

// Drops every entry whose address equals the argument byte for byte and keeps the others in order.
// An address that is not in the list is no error: the list is saved again and returned.
Result<Json> peer_remove(std::string address) {
  std::lock_guard lock(g_list_lock);
  Result<Json> list = load_for_change();
  if (!list) return std::unexpected(list.error());
  Json kept = Json::array();
  for (Json& entry : *list) {
    bool drop = false;
    if (entry.is_object()) {
      const auto it = entry.find("address");
      drop = it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == address;
    }
    if (!drop) kept.push_back(std::move(entry));
  }
  if (auto saved = save(kept); !saved) return std::unexpected(saved.error());
  return peer_list();
}

// ---------------------------------------------------------------------------
// This computer's file items.

std::vector<FileItem> own_file_items(const std::vector<vezav::AssetEntry>& entries,
                                     const std::set<std::string>& fingerprints,
                                     const asset_keep::Prefs& prefs) {
  // One name may occur in several entries, so it counts as issued when any of them is ours.
  // Entries for "A" with mine false and then true leave issued["A"] true, in either order.
  std::map<std::string, bool, std::less<>> issued;
  for (const vezav::AssetEntry& entry : entries)
    issued[entry.name] = issued[entry.name] || entry.mine;
  std::vector<FileItem> out;
  for (PinItem& item : file_cids(entries, fingerprints)) {
    bool offered = issued[item.asset];
    if (!offered) {
      // An asset that was not issued here needs an explicit keep decision, looked up by CID and
      // not by name; no decision means not offered.
      const auto it = prefs.decisions.find(item.cid);
      offered = it != prefs.decisions.end() && it->second == asset_keep::Decision::keep;
    }
    if (offered) out.push_back(FileItem{std::move(item.asset), std::move(item.cid)});
  }
  return out;
}

rt::Task<Result<Json>> my_cids() {
  AssetList list;
  {
    std::lock_guard lock(seams().mutex);
    list = seams().assets;
  }
  // Awaited apart: GCC 12 mishandles a conditional between two awaits.
  Result<std::vector<vezav::AssetEntry>> entries = std::unexpected(std::string());
  if (list)
    entries = co_await list();
  else
    entries = co_await vezav::list_assets();
  if (!entries) co_return std::unexpected(entries.error());
  // The lambda captures nothing, so it depends on no local of this coroutine wherever rt::blocking
  // runs it. The wallet is asked first, and an error there returns before this work starts.
  auto job = [] { return std::pair{create_history::fingerprint_set(), asset_keep::load()}; };
  auto [fingerprints, prefs] = co_await rt::blocking(std::move(job));
  Json out = Json::array();
  for (FileItem& item : own_file_items(*entries, fingerprints, prefs))
    out.push_back(Json{{"asset", std::move(item.asset)}, {"cid", std::move(item.cid)}});
  co_return out;
}

// ---------------------------------------------------------------------------
// Taking over the other computer's files.

std::optional<std::string> peer_base(std::string_view url) {
  std::string_view base = text::trim(url);
  while (base.ends_with('/'))
    base.remove_suffix(1);
  if (base.size() < 7 || !(base.starts_with("http://") || base.starts_with("https://"))) return std::nullopt;
  return std::string(base);
}

std::vector<std::string> item_texts(const Json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  const auto items = answer.find("items");
  if (items == answer.end() || !items->is_array()) return out;
  for (const Json& element : *items) {
    if (!element.is_object()) continue;
    const auto asset = element.find("asset");
    const auto cid = element.find("cid");
    if (asset == element.end() || cid == element.end() || !asset->is_string() || !cid->is_string()) continue;
    out.push_back(
        item_text(PinItem{asset->get_ref<const std::string&>(), cid->get_ref<const std::string&>()}));
  }
  return out;
}

// Fetches, parses and hands over in one pass, with a different sentence for each stage that fails.
// An answer without usable items is a success carrying a note, and the pinning is then not called
// at all.
rt::Task<Result<Json>> peer_help(std::string url) {
  const std::optional<std::string> base = peer_base(url);
  if (!base) co_return std::unexpected(std::string(kBadUrl));
  // The job owns its copy of the target text, so it needs nothing from this coroutine while it
  // runs.
  auto job = [target = *base + "/api/pins"] { return fetch(target); };
  const Got got = co_await rt::waiting(std::move(job));
  // An unreached computer also carries an error text, so this test has to come before the one for
  // an unreadable answer.
  if (!got.reached) co_return std::unexpected(std::string(kUnreached) + got.error);
  if (!got.error.empty()) co_return std::unexpected(std::string(kUnreadable) + got.error);
  auto parsed = json_in::parse(got.body);
  if (!parsed) co_return std::unexpected(std::string(kUnreadable) + parsed.error());
  Json answer = std::move(*parsed);
  std::vector<std::string> items = item_texts(answer);
  if (items.empty())
    co_return Json{{"pinned", Json::array()},
                   {"failed", Json::array()},
                   {"skipped", 0},
                   {"note", std::string(kNothingThere)}};
  PinThese pin;
  {
    std::lock_guard lock(seams().mutex);
    pin = seams().pin;
  }
  // An unset function means the built-in pinning. The copy was made under the mutex, which is
  // released by now, so nothing is locked during the long await.
  if (!pin) co_return co_await pin_these(std::move(items));
  co_return co_await pin(std::move(items));
}

// The listed names are the callers' argument keys and match the lambda parameters by position, so
// "nowUnix" fills now_unix; keep both orders the same.
void register_peer_commands(lib::Table& table) {
  table.sync("peer_list", {}, []() { return peer_list(); });
  table.task("peer_add", {"name", "address", "note", "nowUnix"},
             [](std::string name, std::string address, std::string note, std::int64_t now_unix) {
               return peer_add(std::move(name), std::move(address), std::move(note), now_unix);
             });
  table.sync("peer_remove", {"address"}, [](std::string address) { return peer_remove(std::move(address)); });
  table.task("peer_help", {"url"}, [](std::string url) { return peer_help(std::move(url)); });
}

}  // namespace peers
