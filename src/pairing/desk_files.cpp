/*
 * Turns the desk's peers, requests and settings into JSON text and back, and keeps each as a
 * private file in the pairing folder. Loading runs from read_file through a parse function; a file
 * that fails is moved aside by set_aside and an empty record takes its place. Saving runs from a
 * text function through save to write_private. Both directions share g_damage, which remembers
 * damaged files that could not be moved, so that write_private does not write over them.
 * payment_hold reads the same map and the names of moved copies to decide whether automatic
 * payments must wait. load_files clears the folder's entry in that map, so it has to run before
 * the saves and checks that rely on it.
 */
#include "pairing/desk_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/secret.h"

namespace fs = std::filesystem;

namespace pairing::desk {
namespace {

// Creating, renaming, reading and replacing files go through this slot, which use_file_ops can
// point elsewhere; stat, lstat, chmod and the folder listing go straight to the system.
file_ops::Slot g_ops;

// Files found damaged, by pairing folder: what was told, and which of them
// still lie where they were because they could not be moved aside.
struct Damage {
  // In the order they were told; damage_reports hands out a copy.
  std::vector<std::string> reports;
  // Bare file names without the folder. A name stays here until write_private has moved the file
  // or found it gone.
  std::set<std::string> in_place;
};
// Guards g_damage. It is held for map access only, not during file work.
std::mutex g_damage_mutex;
std::map<std::string, Damage> g_damage;

// Whether `at` lies `span` ms or more before `now`, for any two times a file holds.
bool at_least_before(std::int64_t now, std::int64_t at, std::int64_t span) {
  std::int64_t diff = 0;
  // A stored time may be any 64-bit number, so the subtraction can overflow. The real distance is
  // then larger than any span and only its direction matters: at = INT64_MIN with now = 1000 gives
  // true, at = INT64_MAX with now = -2 gives false.
  if (__builtin_sub_overflow(now, at, &diff)) return at < now;
  // A time ahead of `now` gives a negative difference, so for a positive span it does not count as
  // past.
  return diff >= span;
}

// Compares spelling only, without asking the disk: "a/./b" and "a/b" share one entry, while a
// symbolic link and its target do not.
std::string folder_key(const fs::path& dir) { return dir.lexically_normal().string(); }

// One line without spaces. Bytes that are not valid UTF-8 become the replacement character; the
// library's default would throw in the middle of a save.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- the strict reader ----

// The whole text as one JSON value with no object key twice, or none.
std::optional<Json> strict_parse(std::string_view text, std::size_t max_bytes) {
  // Size and nesting are checked on the raw text, before any value is built from it.
  if (text.size() > max_bytes || !json_in::shallow_enough(text)) return std::nullopt;
  // A stack with one key set for each object still open, so only keys of the same object are
  // compared: {"a":{"a":1}} passes, {"a":1,"a":2} does not. Without this the library would
  // silently keep just one of the two values.
  std::vector<std::unordered_set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, nlohmann::detail::parse_event_t event, Json& parsed) {
    using E = nlohmann::detail::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == E::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    // True keeps the parsed part; the callback only watches and filters nothing out.
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  } catch (...) {
    // Syntax errors come back as a discarded value, so this catches what else may be thrown, such
    // as a failed allocation.
    return std::nullopt;
  }
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

// The pointer leads into `object` and lives no longer than it does. A key holding null gives a
// pointer to a null value, not nullptr, so callers that accept null test for both.
const Json* field(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool text_of(const Json* value, std::string& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// The parser stores non-negative whole numbers as unsigned, so that case is checked first:
// 9223372036854775808 is refused here, where a plain cast would turn it negative. Numbers written
// as 1.0 or 1e3 are floating point and are refused too.
bool int64_of(const Json* value, std::int64_t& out) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (!value->is_number_integer()) return false;
  out = value->get<std::int64_t>();
  return true;
}

bool uint64_of(const Json* value, std::uint64_t& out) {
  // is_number_integer is true for signed and unsigned values alike, so this line turns away only
  // fractions and other types.
  if (value == nullptr || !value->is_number_integer()) return false;
  if (value->is_number_unsigned()) {
    out = value->get<std::uint64_t>();
    return true;
  }
  const auto n = value->get<std::int64_t>();
  if (n < 0) return false;
  out = static_cast<std::uint64_t>(n);
  return true;
}

// A key that may be absent or null; false only for a value of the wrong type.
template <class T, class Read>
bool optional_of(const Json& object, std::string_view key, std::optional<T>& out, Read read) {
  const Json* value = field(object, key);
  if (value == nullptr || value->is_null()) {
    out.reset();
    return true;
  }
  // Read into a local first, so `out` keeps its old value when the type is wrong.
  T got{};
  if (!read(value, got)) return false;
  out = std::move(got);
  return true;
}

// The four keys are required and others ignored, unlike the exact shape
// asked of permissions that arrive from a phone.
std::optional<proto::Perms> perms_of(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const Json* view = field(*value, "view");
  const Json* request = field(*value, "request");
  proto::Perms perms;
  if (view == nullptr || !view->is_boolean() || request == nullptr || !request->is_boolean()) return std::nullopt;
  perms.view = view->get<bool>();
  perms.request = request->get<bool>();
  if (!text_of(field(*value, "money"), perms.money)) return std::nullopt;
  // Any other word refuses the whole record; no default is put in its place.
  if (perms.money != "phone" && perms.money != "desktop") return std::nullopt;
  if (!uint64_of(field(*value, "daily_limit_rvn"), perms.daily_limit_rvn)) return std::nullopt;
  return perms;
}

// Keys, rooms and the fingerprint are only checked to be texts, not for their form. One missing or
// mistyped field refuses the record, and with it the whole file in parse_peers.
std::optional<host::Peer> peer_of(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  host::Peer peer;
  if (!text_of(field(record, "sign"), peer.sign) || !text_of(field(record, "dh"), peer.dh) ||
      !text_of(field(record, "name"), peer.name) || !text_of(field(record, "fingerprint"), peer.fingerprint) ||
      !text_of(field(record, "ch_key"), peer.ch_key) || !text_of(field(record, "ch_room"), peer.ch_room))
    return std::nullopt;
  auto perms = perms_of(field(record, "perms"));
  if (!perms) return std::nullopt;
  peer.perms = std::move(*perms);
  if (!int64_of(field(record, "paired_at"), peer.paired_at) || !int64_of(field(record, "last_used"), peer.last_used) ||
      !int64_of(field(record, "tx_seq"), peer.tx_seq) || !int64_of(field(record, "rx_last_seq"), peer.rx_last_seq))
    return std::nullopt;
  const Json* seen = field(record, "rx_seen");
  if (seen == nullptr || !seen->is_array()) return std::nullopt;
  for (const Json& entry : *seen) {
    // Each entry is a pair [id, time], as peer_value writes it.
    if (!entry.is_array() || entry.size() != 2) return std::nullopt;
    std::string id;
    std::int64_t at = 0;
    if (!text_of(&entry[0], id) || !int64_of(&entry[1], at)) return std::nullopt;
    peer.rx_seen.emplace_back(std::move(id), at);
  }
  return peer;
}

std::optional<PhoneRequest> request_of(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  PhoneRequest request;
  std::string mode;
  std::string status;
  if (!text_of(field(record, "id"), request.id) || !text_of(field(record, "peer"), request.peer) ||
      !text_of(field(record, "peer_name"), request.peer_name) || !text_of(field(record, "t"), request.t) ||
      !text_of(field(record, "mode"), mode) || !text_of(field(record, "status"), status))
    return std::nullopt;
  const Json* body = field(record, "body");
  // The body must be present but may be any JSON value; nothing here looks inside it.
  if (body == nullptr) return std::nullopt;
  request.body = *body;
  // A mode or status this program does not know cannot be acted on safely.
  const auto decision = decision_from(mode);
  const auto state = status_from(status);
  if (!decision || !state) return std::nullopt;
  request.mode = *decision;
  request.status = *state;
  if (!int64_of(field(record, "received_at"), request.received_at) ||
      !int64_of(field(record, "expires_at"), request.expires_at))
    return std::nullopt;
  // request_value writes null for an absent value, and optional_of reads null as absent, so an
  // amount of 0 stays distinct from no amount.
  if (!optional_of(record, "amount_sats", request.amount_sats, uint64_of) ||
      !optional_of(record, "txid", request.txid, text_of) || !optional_of(record, "note", request.note, text_of))
    return std::nullopt;
  return request;
}

// ---- moving a damaged file aside ----

std::string aside_prefix(std::string_view name) { return std::string(name) + ".damaged-"; }

// "<name>.damaged-<now>", then "-2", "-3", ... beside an earlier copy; the
// name it got, or the system's words. The name is claimed first by creating
// it exclusively, so the rename over it can never replace a kept copy.
Result<fs::path> move_aside(const fs::path& file, std::int64_t now) {
  auto& ops = g_ops.get();
  const std::string base = (file.parent_path() / aside_prefix(file.filename().string())).string() +
                           std::to_string(now);
  // Starting with EEXIST lets the loop begin. It goes on only while the name tried was taken; any
  // other error ends it and is the one reported. After 100 taken names the answer is the EEXIST
  // text.
  int error = EEXIST;
  for (int n = 1; n <= 100 && error == EEXIST; ++n) {
    const fs::path name = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    const int fd = ops.create(name, 0600, file_ops::Create::exclusive);
    if (fd < 0) {
      error = -fd;
      continue;
    }
    // The descriptor was needed only to claim the name.
    ops.close(fd);
    if (const int r = ops.rename(file, name); r != 0) {
      // Takes the empty claim away again. payment_hold goes by file names alone, so a leftover
      // claim for the request list would hold payments for a day although nothing was moved.
      ops.unlink(name);
      return fail(file_ops::describe(-r));
    }
    // Should the rename not survive a power cut, the next start finds the
    // damaged file again and sets it aside again.
    (void)ops.sync_dir(file.parent_path());
    return name;
  }
  return fail(file_ops::describe(error));
}

// Locks g_damage_mutex itself, so the caller must not hold it: the mutex is not recursive.
void tell(const fs::path& dir, std::string sentence) {
  std::cerr << "[pairing] " << sentence << "\n";
  std::lock_guard hold(g_damage_mutex);
  g_damage[folder_key(dir)].reports.push_back(std::move(sentence));
}

// Keeps an unreadable file out of the way of the next write and tells the owner.
void set_aside(const fs::path& file, std::int64_t now, std::string_view why) {
  const fs::path dir = file.parent_path();
  const std::string name = file.filename().string();
  auto moved = move_aside(file, now);
  if (moved) {
    tell(dir, "연결 기록 「" + name + "」을 읽지 못해(" + std::string(why) + ") 「" + moved->filename().string() +
                  "」로 옮겨 두고 새로 시작해요.");
    return;
  }
  {
    // Released at the end of this block, before tell locks the same mutex.
    std::lock_guard hold(g_damage_mutex);
    g_damage[folder_key(dir)].in_place.insert(name);
  }
  tell(dir, "연결 기록 「" + name + "」을 읽지 못했고(" + std::string(why) + ") 옮겨 두지도 못했어요(" +
                moved.error() + "). 그 파일은 덮어쓰지 않아요.");
}

// The text of one pairing file: none when missing, "" with `damaged` set
// when it is there but cannot be taken.
std::optional<std::string> read_file(const fs::path& file, std::size_t max_bytes, std::string& damaged) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    // A missing file is a normal first start and is not reported. Any other error, such as denied
    // access, counts as damage, because the file may still hold records.
    if (errno == ENOENT) return std::nullopt;
    damaged = std::error_code(errno, std::system_category()).message();
    return std::string();
  }
  // Read only a plain file of bounded size: a pipe put in its place would
  // never end, a huge file would fill memory.
  if (!S_ISREG(st.st_mode)) {
    damaged = "일반 파일이 아님";
    return std::string();
  }
  // Should the file grow between this check and the read, strict_parse applies the same limit to
  // the text it gets.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    damaged = "너무 큼";
    return std::string();
  }
  std::string text;
  const int r = g_ops.get().read(file, &text);
  // The file may have gone since the stat above; that too counts as missing.
  if (r == -ENOENT) return std::nullopt;
  if (r != 0) {
    damaged = file_ops::describe(-r);
    return std::string();
  }
  return text;
}

template <class T, class Parse>
T load_one(const fs::path& dir, std::string_view name, std::size_t max_bytes, std::int64_t now, Parse parse) {
  const fs::path file = dir / std::string(name);
  std::string damaged;
  auto text = read_file(file, max_bytes, damaged);
  if (!text) return T{};
  if (damaged.empty()) {
    auto value = parse(*text);
    // Wiped whether or not it parsed, since the peers file holds channel keys.
    secret::wipe(*text);
    if (value) return std::move(*value);
    damaged = "형식이 맞지 않음";
  }
  // Has to come before the empty record is returned: the next save of that record goes to this
  // same name and would replace the damaged file.
  set_aside(file, now, damaged);
  return T{};
}

// The time in a moved-aside name's "<ms>" or "<ms>-<n>", or none.
std::optional<std::int64_t> aside_time(std::string_view rest) {
  // Reading stops at the first character that is not part of the number, so "5000-2" gives 5000. A
  // name without a number, or with one too large for 64 bits, gives none.
  std::int64_t at = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), at);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return at;
}

Result<void> save(const fs::path& dir, std::string_view name, std::string text, std::size_t max_bytes) {
  // The readers refuse anything above the same limit, so a larger file would be saved now and set
  // aside as damaged at the next start.
  if (text.size() > max_bytes)
    return fail(std::string(kWriteFailed) + std::error_code(EFBIG, std::system_category()).message());
  return write_private(dir / std::string(name), text);
}

}  // namespace

// These words are what the request file holds. Changing one makes files written earlier
// unreadable, since request_of refuses a status it does not know.
std::string_view status_text(Status status) noexcept {
  switch (status) {
    case Status::waiting: return "waiting";
    case Status::waiting_unlock: return "waiting_unlock";
    case Status::opened: return "opened";
    case Status::sending: return "sending";
    case Status::done: return "done";
    case Status::failed: return "failed";
    case Status::unknown: return "unknown";
    case Status::declined: return "declined";
    case Status::expired: return "expired";
  }
  return "unknown";
}

std::optional<Status> status_from(std::string_view text) noexcept {
  // A status added to the enum must be added to this list too; otherwise it can be saved but not
  // read back, and the whole request list is set aside at the next start.
  for (Status s : {Status::waiting, Status::waiting_unlock, Status::opened, Status::sending, Status::done,
                   Status::failed, Status::unknown, Status::declined, Status::expired}) {
    if (status_text(s) == text) return s;
  }
  return std::nullopt;
}

// The rest (waiting, waiting_unlock, opened and sending) can still move on to another status.
bool is_final(Status status) noexcept {
  return status == Status::done || status == Status::failed || status == Status::unknown ||
         status == Status::declined || status == Status::expired;
}

// The reverse of mode_text; the two must keep the same words.
std::optional<proto::Decision> decision_from(std::string_view text) noexcept {
  if (text == "auto") return proto::Decision::automatic;
  if (text == "desktop_confirm") return proto::Decision::desktop_confirm;
  if (text == "process") return proto::Decision::process;
  return std::nullopt;
}

namespace {
std::string_view mode_text(proto::Decision mode) noexcept {
  switch (mode) {
    case proto::Decision::automatic: return "auto";
    case proto::Decision::desktop_confirm: return "desktop_confirm";
    case proto::Decision::process: return "process";
  }
  return "process";
}
}  // namespace

// peer_of requires each key written here, so the two have to change together. The result holds the
// channel key, and wiping it is left to the caller.
Json peer_value(const host::Peer& peer) {
  Json out = Json::object();
  out["sign"] = peer.sign;
  out["dh"] = peer.dh;
  out["name"] = peer.name;
  out["fingerprint"] = peer.fingerprint;
  out["ch_key"] = peer.ch_key;
  out["ch_room"] = peer.ch_room;
  out["perms"] = peer.perms.to_value();
  out["paired_at"] = peer.paired_at;
  out["last_used"] = peer.last_used;
  out["tx_seq"] = peer.tx_seq;
  out["rx_last_seq"] = peer.rx_last_seq;
  Json seen = Json::array();
  for (const auto& [id, at] : peer.rx_seen) seen.push_back(Json::array({id, at}));
  out["rx_seen"] = std::move(seen);
  return out;
}

// The returned text holds the channel keys in the clear.
std::string peers_text(const host::PeerBook& book) {
  Json list = Json::array();
  for (const host::Peer& peer : book.peers) list.push_back(peer_value(peer));
  Json doc = Json::object();
  doc["peers"] = std::move(list);
  std::string text = compact(doc);
  // The channel keys went through these values; the text is what is kept.
  secret::wipe(doc);
  return text;
}

Json request_value(const PhoneRequest& request) {
  Json out = Json::object();
  out["id"] = request.id;
  out["peer"] = request.peer;
  out["peer_name"] = request.peer_name;
  out["t"] = request.t;
  out["body"] = request.body;
  out["mode"] = mode_text(request.mode);
  out["status"] = status_text(request.status);
  out["received_at"] = request.received_at;
  out["expires_at"] = request.expires_at;
  out["amount_sats"] = request.amount_sats ? Json(*request.amount_sats) : Json(nullptr);
  out["txid"] = request.txid ? Json(*request.txid) : Json(nullptr);
  out["note"] = request.note ? Json(*request.note) : Json(nullptr);
  return out;
}

// The file is a bare array, oldest request first, unlike the peers file with its outer object.
std::string requests_text(const std::vector<PhoneRequest>& requests) {
  Json list = Json::array();
  for (const PhoneRequest& request : requests) list.push_back(request_value(request));
  return compact(list);
}

std::string settings_text(const Settings& settings) {
  Json out = Json::object();
  out["public_backup"] = settings.public_backup;
  out["extra_relays"] = settings.extra_relays;
  out["last_routes"] = settings.last_routes ? *settings.last_routes : Json(nullptr);
  out["tz_offset_min"] = settings.tz_offset_min ? Json(*settings.tz_offset_min) : Json(nullptr);
  return compact(out);
}

std::optional<host::PeerBook> parse_peers(std::string_view text) {
  auto doc = strict_parse(text, kPeersMaxBytes);
  if (!doc) return std::nullopt;
  // The parsed copy holds every channel key; it goes before the answer does.
  struct Wipe {
    Json& doc;
    // Runs on each way out below, the refusals included. It is declared after `doc` and so is
    // destroyed first, while the value it refers to still exists.
    ~Wipe() { secret::wipe(doc); }
  } wipe{*doc};
  if (!doc->is_object()) return std::nullopt;
  const Json* list = field(*doc, "peers");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  host::PeerBook book;
  for (const Json& record : *list) {
    auto peer = peer_of(record);
    // One bad record refuses the whole book. Skipping it would drop that phone for good at the
    // next save, while a refused file is kept aside.
    if (!peer) return std::nullopt;
    book.peers.push_back(std::move(*peer));
  }
  return book;
}

std::optional<std::vector<PhoneRequest>> parse_requests(std::string_view text) {
  auto doc = strict_parse(text, kRequestsMaxBytes);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<PhoneRequest> out;
  out.reserve(doc->size());
  for (const Json& record : *doc) {
    auto request = request_of(record);
    // A list with a gap would make the day's spending look smaller than it was, so a single
    // unreadable record refuses all of them.
    if (!request) return std::nullopt;
    out.push_back(std::move(*request));
  }
  return out;
}

// Missing keys keep their defaults here, while a wrong type refuses the file. Null reads as unset
// for last_routes and tz_offset_min, but is refused for the other two keys.
std::optional<Settings> parse_settings(std::string_view text) {
  auto doc = strict_parse(text, kSettingsMaxBytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  Settings settings;
  if (const Json* on = field(*doc, "public_backup")) {
    if (!on->is_boolean()) return std::nullopt;
    settings.public_backup = on->get<bool>();
  }
  if (const Json* relays = field(*doc, "extra_relays")) {
    if (!relays->is_array()) return std::nullopt;
    for (const Json& url : *relays) {
      if (!url.is_string()) return std::nullopt;
      settings.extra_relays.push_back(url.get<std::string>());
    }
  }
  if (const Json* routes = field(*doc, "last_routes"); routes != nullptr && !routes->is_null()) {
    if (!routes->is_object()) return std::nullopt;
    settings.last_routes = *routes;
  }
  if (const Json* tz = field(*doc, "tz_offset_min"); tz != nullptr && !tz->is_null()) {
    std::int64_t minutes = 0;
    if (!int64_of(tz, minutes)) return std::nullopt;
    // Only offsets a real clock can have are kept; another reads as unset.
    if (minutes >= kTzMin && minutes <= kTzMax) settings.tz_offset_min = minutes;
  }
  return settings;
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) { return g_ops.use(ops); }

Result<void> write_private(const fs::path& target, std::string_view bytes) {
  const fs::path dir = target.parent_path();
  const std::string name = target.filename().string();
  bool in_place = false;
  {
    // Only the answer is copied out under the lock; the move and the write below run without it.
    std::lock_guard hold(g_damage_mutex);
    const auto found = g_damage.find(folder_key(dir));
    in_place = found != g_damage.end() && found->second.in_place.contains(name);
  }
  if (in_place) {
    // The damaged file is the only copy of what it held: never write over it.
    struct stat st{};
    // lstat looks at the name itself, so a link whose target is gone still counts as present. So
    // does a name that cannot be examined for a reason other than ENOENT.
    const bool gone = ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
    if (!gone) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      auto moved = move_aside(target, now);
      // The write fails and the name stays in in_place, so the next save tries the move again.
      if (!moved) return fail(std::string(kWriteFailed) + moved.error());
      tell(dir, "연결 기록 「" + name + "」을 「" + moved->filename().string() + "」로 옮겨 두었어요.");
    }
    std::lock_guard hold(g_damage_mutex);
    // Cleared only once the file has been moved or is known to be gone. From here on payment_hold
    // goes by the time in the moved copy's name.
    g_damage[folder_key(dir)].in_place.erase(name);
  }
  fs::path temp = target;
  // Lies beside the target and swaps only the extension, "x.json" to "x.tmp", so two files in the
  // folder that differ only in extension would share one temporary name.
  temp.replace_extension(".tmp");
  auto written = file_ops::replace(g_ops.get(), target, temp, bytes, 0600, file_ops::Create::truncate);
  if (!written) return fail(std::string(kWriteFailed) + file_ops::describe(written.error().error));
  return {};
}

Result<void> save_peers(const fs::path& dir, const host::PeerBook& book) {
  std::string text = peers_text(book);
  auto saved = save(dir, kPeersFile, text, kPeersMaxBytes);
  secret::wipe(text);
  return saved;
}

Result<void> save_requests(const fs::path& dir, const std::vector<PhoneRequest>& requests) {
  return save(dir, kRequestsFile, requests_text(requests), kRequestsMaxBytes);
}

Result<void> save_settings(const fs::path& dir, const Settings& settings) {
  return save(dir, kSettingsFile, settings_text(settings), kSettingsMaxBytes);
}

Result<void> make_folder(const fs::path& dir) {
  if (auto made = atomic_file::make_dirs(dir); !made) return fail(std::string(kFolderFailed) + made.error().message());
  // Kept private even when it was there before with wider rights.
  (void)::chmod(dir.c_str(), 0700);
  return {};
}

Loaded load_files(const fs::path& dir, std::int64_t now) {
  {
    std::lock_guard hold(g_damage_mutex);
    // Keeps a second load from repeating old reports. A file still lying damaged in its place is
    // found again by the reads below.
    g_damage.erase(folder_key(dir));
  }
  Loaded out;
  out.peers = load_one<host::PeerBook>(dir, kPeersFile, kPeersMaxBytes, now, parse_peers);
  out.requests = load_one<std::vector<PhoneRequest>>(dir, kRequestsFile, kRequestsMaxBytes, now, parse_requests);
  // A payment under way when the program stopped may have gone out.
  for (PhoneRequest& request : out.requests) {
    // Changed in memory only; this function does not save the list. "unknown" is final, so the
    // payment is not taken up again, and counts_today still counts it against the day.
    if (request.status == Status::sending) request.status = Status::unknown;
  }
  out.settings = load_one<Settings>(dir, kSettingsFile, kSettingsMaxBytes, now, parse_settings);
  // Read last, so that it covers all three files.
  out.reports = damage_reports(dir);
  return out;
}

std::vector<std::string> damage_reports(const fs::path& dir) {
  std::lock_guard hold(g_damage_mutex);
  const auto found = g_damage.find(folder_key(dir));
  return found == g_damage.end() ? std::vector<std::string>{} : found->second.reports;
}

std::optional<std::string> payment_hold(const fs::path& dir, std::int64_t now) {
  {
    std::lock_guard hold(g_damage_mutex);
    const auto found = g_damage.find(folder_key(dir));
    // A request list still lying in its place holds payments whatever its age; the one-day limit
    // below applies only to moved copies.
    if (found != g_damage.end() && found->second.in_place.contains(std::string(kRequestsFile)))
      return std::string(kPaymentsHeld);
  }
  const std::string prefix = aside_prefix(kRequestsFile);
  std::error_code ec;
  // The error_code forms do not throw. A failure ends the loop and stays in `ec` for the check
  // after it.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const auto at = aside_time(std::string_view(name).substr(prefix.size()));
    // A copy set aside within the last day may hold payments that still count.
    if (at && !at_least_before(now, *at, kDayMs)) return std::string(kPaymentsHeld);
  }
  // A folder that cannot be listed cannot show the day's payments are known.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::string(kPaymentsHeld);
  return std::nullopt;
}

bool counts_today(const PhoneRequest& request, std::int64_t now) noexcept {
  if (request.mode != proto::Decision::automatic) return false;
  // The day is a sliding window that starts when the request was received, not a calendar day.
  if (at_least_before(now, request.received_at, kDayMs)) return false;
  // Payments under way, of unknown outcome or waiting for the unlock count as spent, because the
  // money may have left or may still leave. Failed, declined and expired ones free their share
  // again.
  return request.status == Status::done || request.status == Status::sending || request.status == Status::unknown ||
         request.status == Status::waiting_unlock;
}

std::uint64_t spent_sats(const std::vector<PhoneRequest>& requests, std::string_view peer, std::int64_t now) {
  std::uint64_t total = 0;
  for (const PhoneRequest& request : requests) {
    if (request.peer != peer || !counts_today(request, now)) continue;
    // An automatic request without an amount adds nothing.
    const std::uint64_t amount = request.amount_sats.value_or(0);
    // Stops at the largest value. With total = max - 5 and amount = 10 a plain sum would wrap to 4
    // and make the phone look as if it had hardly spent anything.
    total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + amount;
  }
  return total;
}

void trim_requests(std::vector<PhoneRequest>& requests, std::int64_t now) {
  std::erase_if(requests, [&](const PhoneRequest& request) {
    return at_least_before(now, request.received_at, kRequestKeepMs);
  });
  // The newest stays even when only it could go: it has just been stored
  // and answered, and the next one lets it go in turn.
  while (requests.size() > kMaxRequests) {
    const auto last = std::prev(requests.end());
    // The list runs oldest first, so this finds the oldest request that no longer counts toward
    // the day. Removing one that does count would lower the phone's tally and let it send more.
    const auto oldest = std::find_if(requests.begin(), last,
                                     [&](const PhoneRequest& request) { return !counts_today(request, now); });
    // Everything but the newest still counts, so the list stays above kMaxRequests for now. This
    // also ends the loop, as each other pass removes one entry.
    if (oldest == last) break;
    requests.erase(oldest);
  }
}

// Shortens the list under `key` from its end until the whole value fits into kFitBytes. A value
// that is not an object comes back unchanged.
Json fit_list(Json value, std::string_view key) {
  if (!value.is_object()) return value;
  const auto list_size = [&]() -> std::size_t {
    const auto found = value.find(key);
    return found != value.end() && found->is_array() ? found->size() : 0;
  };
  // The length before any cut, so that "more" gives the total left out and not just the last cut.
  const std::size_t start = list_size();
  while (true) {
    const std::size_t n = list_size();
    // An empty list ends the loop even when the rest of the value is still too large.
    if (n == 0 || compact(value).size() <= kFitBytes) return value;
    Json& list = *value.find(key);
    // Keeps the first three quarters, rounded down: 100 entries become 75, then 56, and a single
    // one becomes none. The rounding makes each pass remove at least one entry, so the loop ends.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(3 * n / 4), list.end());
    // Overwritten on each pass: 25 after the first cut of 100 entries, 44 after the second. The
    // next size check includes this field.
    value["more"] = start - list.size();
  }
}

}  // namespace pairing::desk
