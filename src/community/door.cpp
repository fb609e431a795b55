/*
 * Keeps the list of doors and the log of openings as two JSON files, and computes the Digest
 * answer used to log in to a relay. Both files are read through one reader that tells missing,
 * damaged and unreadable apart, and each caller decides what those cases mean: views show nothing,
 * while writers must not overwrite what they could not read. A change takes the file's mutex,
 * reads the whole list, builds a new one and replaces the file, so the mutex has to be held from
 * the read to the rename. Views take no mutex and rely on the rename to see a whole file. Door
 * lists pass through one filter that removes passwords before they are answered.
 */
#include "community/door.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace door {

// No function here takes both mutexes, so there is no order to keep between them. Neither is
// recursive: door_save, door_remove, log_open and forget_member lock for themselves and must not
// be called with their mutex already held.
std::mutex DOORS_LOCK;
std::mutex LOG_LOCK;

namespace {

namespace fs = std::filesystem;

fs::path file_of(std::string_view name) {
  return paths::app_file(std::string(name));
}

// What a store file holds: its list under `key`, nothing when the file is
// missing, or `damaged` when it is there but is not such a document.
struct Read {
  // Empty with both flags false means the file is missing, which callers treat as an empty list.
  std::optional<Json> list;
  bool damaged = false;     // there, readable, but not {key: [...]}
  bool unreadable = false;  // there, but its bytes could not be read
};

// Moves a file that cannot be used out of the way ("<name>.damaged-<unix
// seconds>"), never over another, and says so on standard error.
bool set_aside(const fs::path& file) {
  // A clock set before 1970 gives a negative count, which is written as 0 below.
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  fs::path aside = file;
  aside += ".damaged-" + std::to_string(secs < 0 ? 0 : secs);
  // Two files set aside within the same second would get the same name. The second rename then
  // fails and the file stays where it is, which callers must handle.
  if (!atomic_file::rename_no_replace(file, aside)) return false;
  std::fprintf(stderr, "[door] %s could not be used; kept as %s\n", text::path_text(file.filename()).c_str(),
               text::path_text(aside.filename()).c_str());
  return true;
}

// The three outcomes are kept apart because a writer may start afresh only when the file is
// missing. For example, an empty file or {"doors": 5} is damaged, while {"doors": []} is a valid
// empty list.
Read read_list(const fs::path& file, const char* key) {
  auto bytes = atomic_file::read(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return {std::nullopt, false, true};
  }
  // With exceptions turned off, a syntax error gives a discarded value, which is not an object and
  // so falls into the damaged case.
  Json doc = Json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return {std::nullopt, true, false};
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return {std::nullopt, true, false};
  return {std::move(*it), false, false};
}

bool is_text(const Json& v, const std::string& text) {
  return v.is_string() && v.get_ref<const std::string&>() == text;
}

bool has_id(const Json& door, const std::string& id) {
  if (!door.is_object()) return false;
  auto it = door.find("id");
  return it != door.end() && is_text(*it, id);
}

// Takes the list by value because it strips the doors in place. After a save the caller hands over
// its own list, so the file is not read again.
Json listed(Json doors) {
  Json out = Json::array();
  for (auto& stored : doors) {
    // Something other than an object cannot be a door, and its content could be
    // anything the hand that wrote it put there: it is not shown.
    if (!stored.is_object()) continue;
    // The password is judged before it is erased, since erasing invalidates the iterator. A
    // password that is missing, empty or not a string counts as none, and the door then carries
    // the warning.
    const auto password = stored.find("password");
    const bool is_protected =
        password != stored.end() && password->is_string() && !password->get_ref<const std::string&>().empty();
    stored.erase("password");
    stored.erase("protected");
    stored.erase("warn");
    stored["protected"] = is_protected;
    stored["warn"] = is_protected ? std::string() : std::string(kNoPasswordWarning);
    out.push_back(std::move(stored));
  }
  Json answer = Json::object();
  answer["doors"] = std::move(out);
  return answer;
}

// The doors for a change; the caller holds DOORS_LOCK. A missing file is no
// doors; a damaged one is moved aside and the change refused, so the owner
// learns of it before a one-door list takes its place.
Result<Json> doors_for_change() {
  const fs::path file = file_of(kDoorsFile);
  Read r = read_list(file, "doors");
  if (r.unreadable) return fail(std::string(kDoorsUnreadable));
  if (r.damaged) {
    if (!set_aside(file)) return fail(std::string(kDoorsUnreadable));
    return fail(std::string(kDoorsSetAside));
  }
  return r.list ? std::move(*r.list) : Json::array();
}

// Leaves out "/", "?", "#", "@" and spaces, which could end the host part of a URL or give it
// another meaning.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The dot allows an embedded IPv4 tail such as ::ffff:192.168.0.5. A zone suffix with "%" is
// refused.
bool ipv6_char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

bool port_ok(std::string_view port) {
  // Five digits at most keep the sum below 100000, so it cannot overflow. "65535" passes, "65536"
  // and "0" do not.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The value of the first `name=` in the challenge: quotes after the "="
// skipped, up to the next comma or quote.
std::optional<std::string> challenge_value(std::string_view challenge, std::string_view name) {
  const std::string key = std::string(name) + "=";
  const auto at = challenge.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t from = at + key.size();
  while (from < challenge.size() && challenge[from] == '"')
    ++from;
  std::size_t to = from;
  while (to < challenge.size() && challenge[to] != ',' && challenge[to] != '"')
    ++to;
  return std::string(challenge.substr(from, to - from));
}

std::string compact(const Json& doc) {
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// --- Doors -------------------------------------------------------------------

Json load_doors() {
  Read r = read_list(file_of(kDoorsFile), "doors");
  return r.list ? std::move(*r.list) : Json::array();
}

// The temporary's name is fixed, so DOORS_LOCK also keeps two writers from sharing it. A folder
// that could not be made shows up as a failure of the write.
Result<void> save_doors(const Json& doors) {
  const fs::path file = file_of(kDoorsFile);
  (void)atomic_file::make_dirs(file.parent_path());
  Json doc = Json::object();
  doc["doors"] = doors;
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw in the
  // middle of a save.
  const std::string bytes = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  fs::path temp = file;
  temp += ".tmp";
  if (auto w = atomic_file::write_via(file, temp, bytes, 0600); !w)
    return fail(std::string(kSaveFailed) + w.error().message());
  return {};
}

Json door_list() {
  return listed(load_doors());
}

bool address_ok(std::string_view address) {
  std::string_view host = address;
  std::string_view port;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    // The shortest accepted form is "[::]", with the closing bracket at 3.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : address.substr(1, close - 1))
      if (!ipv6_char(c)) return false;
    const auto rest = address.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return port_ok(rest.substr(1));
  }
  // The split is at the first colon, so an IPv6 address without brackets is refused: fe80::1
  // leaves ":1" as its port, which is not a number.
  if (const auto colon = address.find(':'); colon != std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (!port_ok(port)) return false;
  }
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '.' || host.front() == '-' || host.find("..") != std::string_view::npos) return false;
  for (char c : host)
    if (!host_char(c)) return false;
  return true;
}

// All checks run before the lock is taken, so a refused door touches neither the mutex nor the
// file. Name, address and user are trimmed, while the id and password are stored exactly as given.
Result<Json> door_save(const DoorFields& f) {
  const std::string ip(text::trim(f.ip));
  if (ip.empty()) return fail(std::string(kAddressRequired));
  if (!address_ok(ip)) return fail(std::string(kAddressShape));
  if (f.seconds == 0) return fail(std::string(kZeroSeconds));
  if (f.seconds > kMaxSeconds) return fail(std::to_string(kMaxSeconds) + std::string(kTooManySeconds));
  if (f.gen != 1 && f.gen != 2) return fail(std::string(kBadGeneration));
  const std::string user(text::trim(f.user));

  Json door = Json::object();
  door["id"] = f.id;
  door["name"] = std::string(text::trim(f.name));
  door["ip"] = ip;
  door["gen"] = f.gen;
  door["channel"] = f.channel;
  door["seconds"] = f.seconds;
  door["user"] = user.empty() ? std::string("admin") : user;
  door["password"] = f.password;

  // Held until the function returns, so no other change can come between reading the list and
  // replacing it.
  std::lock_guard lock(DOORS_LOCK);
  auto doors = doors_for_change();
  if (!doors) return fail(doors.error());
  // Every door with this id is dropped, not just the first. Saving a over the list a, b, a leaves
  // b and the new a, in that order.
  Json kept = Json::array();
  for (auto& d : *doors)
    if (!has_id(d, f.id)) kept.push_back(std::move(d));
  kept.push_back(std::move(door));
  if (auto saved = save_doors(kept); !saved) return fail(saved.error());
  // The answer is built from the list just saved, still under the lock, so it shows this change
  // and no later one.
  return listed(std::move(kept));
}

Result<Json> door_remove(const std::string& id) {
  std::lock_guard lock(DOORS_LOCK);
  auto doors = doors_for_change();
  if (!doors) return fail(doors.error());
  Json kept = Json::array();
  for (auto& d : *doors)
    if (!has_id(d, id)) kept.push_back(std::move(d));
  if (auto saved = save_doors(kept); !saved) return fail(saved.error());
  return listed(std::move(kept));
}

// The first door with the id wins. The result still holds the password, so it must not be answered
// to a caller as it is; listed is the form for that.
Result<Json> find(const std::string& id) {
  for (auto& d : load_doors())
    if (has_id(d, id)) return std::move(d);
  return fail(std::string(kNoSuchDoor));
}

// --- The log -----------------------------------------------------------------

Json door_log() {
  Read r = read_list(file_of(kLogFile), "log");
  Json answer = Json::object();
  answer["log"] = r.list ? std::move(*r.list) : Json::array();
  return answer;
}

void log_open(const Json& entry) {
  const fs::path file = file_of(kLogFile);
  std::lock_guard lock(LOG_LOCK);
  Read r = read_list(file, "log");
  if (r.damaged || r.unreadable) {
    // The old log stays beside the new one; the entry starts the new one.
    if (!set_aside(file)) {
      std::fprintf(stderr, "[door] %s cannot be used or moved aside; an opening was not logged\n",
                   std::string(kLogFile).c_str());
      return;
    }
  }
  Json log = r.list ? std::move(*r.list) : Json::array();
  log.push_back(entry);
  // Entries are stored oldest first, so the surplus is cut from the front: 2001 entries lose one,
  // 2005 lose five.
  if (log.size() > kLogLimit) log.erase(log.begin(), log.begin() + static_cast<long>(log.size() - kLogLimit));
  (void)atomic_file::make_dirs(file.parent_path());
  Json doc = Json::object();
  doc["log"] = std::move(log);
  fs::path temp = file;
  temp += ".tmp";
  if (auto w = atomic_file::write_via(file, temp, compact(doc), 0600); !w)
    std::fprintf(stderr, "[door] an opening was not logged: %s\n", w.error().message().c_str());
}

Result<void> forget_member(const std::string& asset) {
  const fs::path file = file_of(kLogFile);
  std::lock_guard lock(LOG_LOCK);
  Read r = read_list(file, "log");
  if (r.unreadable) return fail(std::string(kLogUnreadable));
  if (r.damaged) {
    (void)set_aside(file);
    return fail(std::string(kLogUnreadable));
  }
  // A missing log holds nothing of the member, so this is a success and no file is created.
  if (!r.list) return {};
  Json kept = Json::array();
  bool dropped = false;
  for (auto& e : *r.list) {
    // The order of the tests matters: on a non-const object, the [] operator would add a null
    // "asset" to an entry without one. Entries without an asset, such as openings by hand, are
    // kept.
    const bool of_member = e.is_object() && e.contains("asset") && is_text(e["asset"], asset);
    if (of_member)
      dropped = true;
    else
      kept.push_back(std::move(e));
  }
  // Nothing matched, so the file is left untouched.
  if (!dropped) return {};
  Json doc = Json::object();
  doc["log"] = std::move(kept);
  fs::path temp = file;
  temp += ".tmp";
  if (auto w = atomic_file::write_via(file, temp, compact(doc), 0600); !w)
    return fail(std::string(kSaveFailed) + w.error().message());
  return {};
}

// --- Digest ------------------------------------------------------------------

std::string sha256_hex(std::string_view text) {
  return hex::encode(digest::sha256(text));
}

// The uri must be the very path that the request is sent with, because it is part of the hash the
// relay recomputes. The password enters only through the first hash and does not appear in the
// result.
std::optional<std::string> digest_header(std::string_view challenge, std::string_view user,
                                         std::string_view password, std::string_view method,
                                         std::string_view uri, std::string_view cnonce) {
  const auto realm = challenge_value(challenge, "realm");
  const auto nonce = challenge_value(challenge, "nonce");
  if (!realm || !nonce) return std::nullopt;
  // The count stays at 1 because a nonce is answered once; using the same nonce for another
  // request would need a higher count.
  constexpr std::string_view nc = "00000001";
  const std::string ha1 = sha256_hex(std::string(user) + ":" + *realm + ":" + std::string(password));
  const std::string ha2 = sha256_hex(std::string(method) + ":" + std::string(uri));
  const std::string response =
      sha256_hex(ha1 + ":" + *nonce + ":" + std::string(nc) + ":" + std::string(cnonce) + ":auth:" + ha2);
  return "Digest username=\"" + std::string(user) + "\", realm=\"" + *realm + "\", nonce=\"" + *nonce +
         "\", uri=\"" + std::string(uri) + "\", algorithm=SHA-256, qop=auth, nc=" + std::string(nc) +
         ", cnonce=\"" + std::string(cnonce) + "\", response=\"" + response + "\"";
}

void register_commands(lib::Table& table) {
  table.sync("door_list", {}, [] { return door_list(); });
  // The names are listed in the order of the lambda's parameters, and the two must be changed
  // together.
  table.sync("door_save", {"id", "name", "ip", "gen", "channel", "seconds", "user", "password"},
             [](std::string id, std::string name, std::string ip, std::uint8_t gen, std::uint32_t channel,
                std::uint32_t seconds, std::string user, std::string password) -> Result<Json> {
               // Filled by position, so the order must follow the members of DoorFields. Swapping
               // two strings, such as name and ip, would still compile.
               DoorFields f{std::move(id), std::move(name), std::move(ip),   gen,
                            channel,       seconds,         std::move(user), std::move(password)};
               return door_save(f);
             });
  table.sync("door_remove", {"id"}, [](std::string id) { return door_remove(id); });
  table.sync("door_log", {}, [] { return door_log(); });
}

}  // namespace door
