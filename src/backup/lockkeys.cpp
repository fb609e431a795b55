/*
 * Keeps product secrets by key id in a JSON store in the app folder, moves them in and out as
 * locked key files, and answers two read-only questions: a byte range of an IPFS object and a
 * summary of a transaction. Each change to the store runs under StoreLock from the read to the
 * write: read_store parses the file, merge_into adds entries without replacing a secret, and
 * write_store puts the whole text back. Import feeds the same parser and merge as a single put,
 * while export locks a snapshot and opens it again before publishing it. Buffers that hold secrets
 * are wiped as their scopes end, so a new early return needs no clean-up of its own.
 */
#include "backup/lockkeys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <exception>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/ipfs.h"
#include "backup/backup_storage.h"
#include "backup/lockbox.h"
#include "common/atomic_file.h"
#include "common/cert_assets.h"
#include "common/file_name.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/save_grant.h"

namespace lockkeys {
namespace {

namespace fs = std::filesystem;

// The raw length; in Base64 it takes 44 characters, which secret_ok checks before decoding.
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kMaxAsset = 64;
constexpr std::size_t kMaxCid = 128;

using secret::WipeText;

fs::path store_path() {
  return paths::app_dir() / kStoreFile;
}

std::string sys_text(int error) {
  return std::string(std::strerror(error));
}

// True for an empty text as well, so callers check the length too.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A key id in its stored form, or none.
std::optional<std::string> normal_id(std::string_view id) {
  // 16 or 32 bytes written as hex. Upper case is folded below, so that "AB…" and "ab…" cannot
  // become two entries for one key.
  if ((id.size() != 32 && id.size() != 64) || !is_hex(id)) return std::nullopt;
  std::string out(id);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Exactly 32 bytes in canonical standard Base64 (44 characters, one "=").
bool secret_ok(const std::string& text) {
  // 32 bytes make ten full groups of 3 (40 characters) and a last group of 2 bytes, written as
  // three characters and one "=".
  if (text.size() != 44) return false;
  auto bytes = cert_assets::b64_decode(text);
  if (!bytes) return false;
  WipeText wipe_bytes{&*bytes};
  if (bytes->size() != kSecretBytes) return false;
  std::string again = cert_assets::b64_encode(*bytes);
  WipeText wipe_again{&again};
  // The last three characters carry 18 bits for 16 bits of data, so different texts could decode
  // to the same bytes. Encoding again admits just one of them, which lets merge_into compare
  // secrets as text.
  return again == text;
}

// An asset name as a product carries it: printable ASCII without blanks.
bool asset_ok(const std::string& name) {
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they are not above
  // the blank, as positive ones not below 0x7f.
  return !name.empty() && name.size() <= kMaxAsset &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// One stored key. Only the secret is secret; ids and asset names are not.
struct Entry {
  std::string secret;
  std::optional<std::string> asset;

  // Declaring the destructor would suppress the implicit moves, and each move would then quietly
  // copy the secret. The moves are therefore spelled out, and the copies with them.
  Entry() = default;
  Entry(const Entry&) = default;
  Entry& operator=(const Entry&) = default;
  Entry(Entry&&) noexcept = default;
  Entry& operator=(Entry&&) noexcept = default;
  ~Entry() { secret::wipe(secret); }
};

// The keys by id: a look-up or an insert costs the logarithm of the count,
// so a store read, an import's merge and a look-up stay one pass each.
using Keys = std::map<std::string, Entry, std::less<>>;

// One entry of a store or of a key file, checked.
bool entry_ok(const std::string& id, const Entry& entry) {
  // An id must already be in its stored form: upper-case hex is refused here, not folded, so that
  // look-ups by a normal id find each entry that was read.
  const auto normal = normal_id(id);
  if (!normal || *normal != id || !secret_ok(entry.secret)) return false;
  return !entry.asset || asset_ok(*entry.asset);
}

// Kept apart so that a caller can word "too many" differently from text that is no store at all.
enum class Refusal : std::uint8_t { not_store, too_many };

// Reads a store's text straight into its entries, as the parser reads it.
// The document has one fixed shape three levels deep, so an array, a fourth
// level, an unknown or repeated name or a wrong value ends the read at once;
// an id given twice keeps its last entry, as a JSON object does.
class StoreReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Null has one legal place, an entry's asset, where it means that no name is known.
  bool null() { return depth_ == 3 && field_ == Field::asset && take_asset(std::nullopt); }
  bool boolean(bool) { return false; }
  // The version must be the integer 1. The parser reports 1.0 as a float, which is refused below.
  bool number_integer(number_integer_t v) { return number(v == 1); }
  bool number_unsigned(number_unsigned_t v) { return number(v == 1); }
  bool number_float(number_float_t, const string_t&) { return false; }
  bool binary(binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }

  // The parser's own buffer: a secret is wiped there once copied out.
  bool string(string_t& value) {
    // Stays false for a string in a place where none belongs, which ends the read.
    bool ok = false;
    if (depth_ == 1 && field_ == Field::format) {
      ok = value == kFormat;
      seen_format_ = ok;
    } else if (depth_ == 3 && field_ == Field::secret) {
      // A second "secret" in the same entry is caught here, by its value, because key() checks for
      // repeats only at the first level.
      ok = !has_secret_;
      entry_.secret = value;
      has_secret_ = true;
    } else if (depth_ == 3 && field_ == Field::asset) {
      ok = take_asset(value);
    }
    // Done for refused strings as well, since a secret in the wrong place is still a secret.
    secret::wipe(value);
    field_ = Field::none;
    return ok;
  }

  bool start_object(std::size_t) {
    // Objects open in a fixed order: the document at depth 0, "keys" at depth 1, one entry at
    // depth 2. Reading {"keys":{"ab":{ takes depth_ from 0 to 3, and one more brace is refused.
    if (depth_ == 0 || (depth_ == 1 && field_ == Field::keys && !seen_keys_)) {
      if (depth_ == 1) seen_keys_ = true;
    } else if (depth_ == 2) {
      entry_ = Entry();
      // Each entry starts with clear flags; otherwise one without a secret would pass on the
      // strength of the entry before it.
      has_secret_ = has_asset_ = false;
    } else {
      return false;
    }
    ++depth_;
    field_ = Field::none;
    return true;
  }

  bool key(string_t& name) {
    if (depth_ == 1) {
      field_ = name == "format" ? Field::format : name == "version" ? Field::version : name == "keys" ? Field::keys
                                                                                                        : Field::none;
      // A first-level name is refused when it is unknown or its value has already been read.
      return field_ != Field::none && !seen(field_);
    }
    if (depth_ == 2) {
      // Any name is accepted for now; entry_ok judges the id when its entry closes.
      id_ = name;
      return true;
    }
    field_ = name == "secret" ? Field::secret : name == "asset" ? Field::asset : Field::none;
    return field_ != Field::none;
  }

  bool end_object() {
    if (depth_ == 3) {
      // Both names must be present, so an entry without "asset" is refused while one with "asset":
      // null passes.
      if (!has_secret_ || !has_asset_ || !entry_ok(id_, entry_)) return false;
      keys_.insert_or_assign(id_, std::move(entry_));
      entry_ = Entry();
      // Checked after the insert, so that an id given twice counts once. The read stops at the
      // first entry over the limit instead of holding a huge file's worth.
      if (keys_.size() > kMaxKeys) {
        too_many_ = true;
        return false;
      }
    } else if (depth_ == 1) {
      // Set only as the outermost object closes, so a document that lacks one of the three names
      // is never taken.
      done_ = seen_format_ && seen_version_ && seen_keys_;
    }
    --depth_;
    return true;
  }

  // Returning false makes sax_parse report failure through its result instead of an exception.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  std::expected<Keys, Refusal> take(bool parsed) {
    // Asked first: going over the limit also ends the parse with false, and would otherwise be
    // told as a damaged store.
    if (too_many_) return std::unexpected(Refusal::too_many);
    if (!parsed || !done_) return std::unexpected(Refusal::not_store);
    return std::move(keys_);
  }

 private:
  enum class Field : std::uint8_t { none, format, version, keys, secret, asset };

  bool seen(Field f) const {
    return (f == Field::format && seen_format_) || (f == Field::version && seen_version_) ||
           (f == Field::keys && seen_keys_);
  }
  // Numbers belong only to "version"; anywhere else they end the read.
  bool number(bool one) {
    const bool ok = depth_ == 1 && field_ == Field::version && one;
    seen_version_ = ok;
    field_ = Field::none;
    return ok;
  }
  // Shared by null and string values, so a repeated "asset" is refused whichever kind comes
  // second.
  bool take_asset(std::optional<std::string> asset) {
    if (has_asset_) return false;
    entry_.asset = std::move(asset);
    has_asset_ = true;
    field_ = Field::none;
    return true;
  }

  // The number of objects now open: 1 inside the document, 2 inside "keys", 3 inside one entry.
  int depth_ = 0;
  // The name whose value is awaited. It is cleared after each value, so a value cannot be taken
  // for the name before it.
  Field field_ = Field::none;
  bool seen_format_ = false, seen_version_ = false, seen_keys_ = false, done_ = false, too_many_ = false;
  std::string id_;
  Entry entry_;
  bool has_secret_ = false, has_asset_ = false;
  Keys keys_;
};

// The whole store read from its text, checked entry by entry. Measured for
// depth first, as every text from outside is, though the reader itself
// never goes below the third level.
std::expected<Keys, Refusal> parse_store(std::string_view text) {
  if (!json_in::shallow_enough(text)) return std::unexpected(Refusal::not_store);
  StoreReader reader;
  bool parsed = false;
  // Anything thrown while parsing counts as "not a store"; the entries read so far go away with
  // the reader, each wiping its secret.
  try {
    parsed = Json::sax_parse(text, &reader);
  } catch (const std::exception&) {
    parsed = false;
  }
  return reader.take(parsed);
}

// The stored keys: none yet when there is no file, kStoreDamaged when the
// file cannot be read or is not a store.
Result<Keys> read_store() {
  auto text = atomic_file::read(store_path());
  if (!text) {
    // Only a missing file means an empty store. Treating other read errors the same way would let
    // the next write replace keys that are still there.
    if (text.error() == std::errc::no_such_file_or_directory) return Keys();
    return fail(std::string(kStoreDamaged));
  }
  WipeText wipe{&*text};
  auto keys = parse_store(*text);
  if (!keys) return fail(std::string(keys.error() == Refusal::too_many ? kTooManyKeys : kStoreDamaged));
  // Moved out, so the secrets are not copied on the way to the caller.
  return std::move(*keys);
}

// A text for the JSON writer: ids are hex, secrets Base64 and asset names
// printable ASCII, so only a quote and a backslash need escaping.
void append_quoted(std::string& out, std::string_view text) {
  // The name a"b becomes "a\"b" in the output.
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Must count exactly what append_quoted writes, or store_text reserves too little. For a"b that is
// 2 outer quotes, 3 characters and 1 backslash: 6.
std::size_t quoted_size(std::string_view text) {
  return 2 + text.size() + static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
           return c == '"' || c == '\\';
         }));
}

// The store's text, written into room reserved for all of it so that no
// growing leaves a copy of a secret behind.
std::string store_text(const Keys& keys) {
  static constexpr std::string_view kHead = "{\"format\":\"sw-product-keys\",\"version\":1,\"keys\":{";
  static constexpr std::string_view kSecret = ":{\"secret\":";
  static constexpr std::string_view kAsset = ",\"asset\":";
  // The 2 is for the closing "}}". Each entry below adds 1 for a comma, 4 for null when it has no
  // asset name, and 1 for its closing brace. The first entry writes no comma, so a store with
  // entries reserves one byte more than it uses. A change to the format must change this sum as
  // well.
  std::size_t size = kHead.size() + 2;
  for (const auto& [id, entry] : keys)
    size += 1 + quoted_size(id) + kSecret.size() + quoted_size(entry.secret) + kAsset.size() +
            (entry.asset ? quoted_size(*entry.asset) : 4) + 1;
  std::string out;
  out.reserve(size);
  out.append(kHead);
  bool first = true;
  for (const auto& [id, entry] : keys) {
    if (!first) out.push_back(',');
    first = false;
    append_quoted(out, id);
    out.append(kSecret);
    append_quoted(out, entry.secret);
    out.append(kAsset);
    if (entry.asset)
      append_quoted(out, *entry.asset);
    else
      out.append("null");
    out.push_back('}');
  }
  out.append("}}");
  return out;
}

// Replaces the whole store, so the caller must hold StoreLock since before its read_store;
// otherwise keys written in between would be lost.
Result<void> write_store(const Keys& keys) {
  std::string text = store_text(keys);
  WipeText wipe{&text};
  if (auto made = atomic_file::make_dirs(paths::app_dir()); !made)
    return fail(std::string(kWriteFailed) + made.error().message());
  // Mode 0600, because the text holds the secrets in the clear.
  if (auto written = atomic_file::write(store_path(), text, 0600); !written)
    return fail(std::string(kWriteFailed) + written.error().message());
  return {};
}

// The store's lock: this process's threads in turn, then every other process
// on the same app folder through flock on the lock file.
std::mutex g_store_mutex;

// Holds both locks while it lives. The destructor's body closes the file first and the mutex is
// released after it, as a member, so the next thread in this process finds the flock already free.
class StoreLock {
 public:
  static Result<StoreLock> take() {
    std::unique_lock held(g_store_mutex);
    if (auto made = atomic_file::make_dirs(paths::app_dir()); !made)
      return fail(std::string(kWriteFailed) + made.error().message());
    const fs::path file = paths::app_dir() / kStoreLock;
    // O_CLOEXEC matters for the lock itself: a child program that inherited the descriptor would
    // keep the flock after this process closed its own. O_NOFOLLOW refuses a lock file that is a
    // symbolic link.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(std::string(kWriteFailed) + sys_text(errno));
    int r = 0;
    // A signal can end the wait early without the lock being held, so the call is repeated.
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      // Saved first, since close may change errno.
      const int e = errno;
      ::close(fd);
      return fail(std::string(kWriteFailed) + sys_text(e));
    }
    return StoreLock(std::move(held), fd);
  }
  // The source is left with -1, so only one of the two objects closes the descriptor.
  StoreLock(StoreLock&& o) noexcept : held_(std::move(o.held_)), fd_(std::exchange(o.fd_, -1)) {}
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing ends the flock
  }

 private:
  StoreLock(std::unique_lock<std::mutex> held, int fd) : held_(std::move(held)), fd_(fd) {}
  std::unique_lock<std::mutex> held_;
  int fd_ = -1;
};

// Adds the entries of `incoming` missing from `store`; those already there
// with the same secret are `same` (a missing asset name filled in), with
// another one `conflicts`.
struct Merge {
  std::size_t added = 0;
  std::size_t same = 0;
  // True when an entry was added or an asset name filled in; callers write the store only then.
  bool changed = false;
  // The ids alone, never the secrets; key_import hands this list to its caller.
  Json conflicts = Json::array();
};

// A stored secret is never replaced. If the store has A and B, and the incoming keys are A with
// the same secret, B with another and C, the result is one same, one conflict (B) and one added.
Merge merge_into(Keys& store, Keys&& incoming) {
  Merge m;
  for (auto& [id, entry] : incoming) {
    const auto here = store.find(id);
    if (here == store.end()) {
      store.emplace_hint(here, id, std::move(entry));
      ++m.added;
      m.changed = true;
    } else if (here->second.secret == entry.secret) {
      // Only a missing name is filled in; when both sides have one, the stored name stays, even if
      // they differ.
      if (!here->second.asset && entry.asset) {
        here->second.asset = entry.asset;
        m.changed = true;
      }
      ++m.same;
    } else {
      m.conflicts.push_back(id);
    }
  }
  return m;
}

// The plain text of a locked key file opened with `key`, read from a private
// workspace in the app folder that goes away at once.
Result<std::string> open_key_file(int fd, const lockbox::Key& key) {
  // Works on the caller's descriptor and leaves closing it to the caller.
  auto layout = lockbox::read_layout(fd);
  if (!layout) return fail(std::move(layout.error()));
  // The size is judged from the layout before anything is unlocked, so an oversized file never
  // puts its plain text on the disk. LOCK_EMPTY_BYTES is allowed on top of the limit for the plain
  // text.
  if (layout->body_size > kMaxImport + lockbox::LOCK_EMPTY_BYTES) return fail(std::string(kNotKeyFile));
  if (auto made = atomic_file::make_dirs(paths::app_dir()); !made)
    return fail(std::string(kWriteFailed) + made.error().message());
  auto space = backup_storage::Workspace::make(paths::app_dir());
  if (!space) return fail(std::move(space.error()));
  auto opened = lockbox::unlock_into(fd, key, space->path(), "product-keys.json");
  if (!opened) return fail(std::move(opened.error()));
  auto text = atomic_file::read(*opened);
  if (!text) return fail(std::string(kNotKeyFile));
  return std::move(*text);
}

// A JSON integer from 0 to `max`, or none.
std::optional<std::uint64_t> whole(const Json& v, std::uint64_t max) {
  // Unsigned comes first because is_number_integer is true for it too, and reading a value above
  // 2^63-1 as signed would change it. A float gives none, even 5.0.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= max) return u;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
    if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// Letters and digits only, so the text cannot bring a slash or another query field into the
// daemon's request.
bool cid_ok(std::string_view cid) {
  return !cid.empty() && cid.size() <= kMaxCid && std::all_of(cid.begin(), cid.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The object's size as the daemon tells it, or none.
rt::Task<std::optional<std::uint64_t>> object_size(std::string cid) {
  ipfs::Request request;
  request.target = "files/stat?arg=" + ipfs::query_value("/ipfs/" + cid);
  request.body_max = 64 << 10;
  auto asking = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(asking);
  // Each failure here gives none, which cid_range takes as "size unknown" and not as the end of
  // the object.
  if (!reply || !reply->ok() || !reply->body) co_return std::nullopt;
  const Json doc = json_in::read(*reply->body);
  if (!doc.is_object()) co_return std::nullopt;
  const auto size = doc.find("Size");
  if (size == doc.end()) co_return std::nullopt;
  co_return whole(*size, ~0ull);
}

// The data bytes of a null-data output's script ("6a" and pushes), joined.
std::optional<std::string> null_data(std::string_view script_hex) {
  // "6a0548656c6c6f" is 6a, a push of 5 bytes and those bytes, so the result is "48656c6c6f". A
  // bare "6a" gives an empty text, not none.
  auto bytes = hex::decode(script_hex);
  if (!bytes || bytes->empty() || (*bytes)[0] != 0x6a) return std::nullopt;
  std::vector<std::uint8_t> data;
  std::size_t i = 1;
  while (i < bytes->size()) {
    const std::uint8_t op = (*bytes)[i++];
    std::size_t len = 0;
    // Opcodes 1 to 75 are their own push length. 0x4c has the length in the next byte and 0x4d in
    // the next two, low byte first: 4d 00 01 pushes 256 bytes. An opcode of 0 pushes nothing, and
    // any other one makes the script unreadable here.
    if (op >= 1 && op <= 75) {
      len = op;
    } else if (op == 0x4c && i < bytes->size()) {
      len = (*bytes)[i++];
    } else if (op == 0x4d && i + 1 < bytes->size()) {
      len = (*bytes)[i] | ((*bytes)[i + 1] << 8);
      i += 2;
    } else if (op == 0) {
      continue;
    } else {
      return std::nullopt;
    }
    // A push that claims more bytes than the script has left is refused before the copy could run
    // past the end.
    if (i + len > bytes->size()) return std::nullopt;
    data.insert(data.end(), bytes->begin() + static_cast<std::ptrdiff_t>(i),
                bytes->begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
  }
  return hex::encode(data);
}

// An amount of a node answer read exactly: an integer or its decimal text.
std::optional<std::string> atoms_of(const Json& v) {
  // Integers are whole units, so 5 becomes "500000000". A negative one fails in atoms_text on its
  // minus sign, and a floating-point value gives none because it may already be rounded.
  if (v.is_number_unsigned()) return atoms_text(std::to_string(v.get<std::uint64_t>()));
  if (v.is_number_integer()) return atoms_text(std::to_string(v.get<std::int64_t>()));
  if (v.is_string()) return atoms_text(v.get_ref<const std::string&>());
  return std::nullopt;
}

// The first address of an output's script, or null.
Json first_address(const Json& spk) {
  // Accepts both shapes of an answer, a list under "addresses" or a single "address", and prefers
  // the list.
  const auto list = spk.find("addresses");
  if (list != spk.end() && list->is_array() && !list->empty() && list->front().is_string()) return list->front();
  const auto one = spk.find("address");
  if (one != spk.end() && one->is_string()) return *one;
  return nullptr;
}

}  // namespace

// Moves the decimal point eight places by text alone, so there is no rounding and no overflow.
// "12.5" splits into "12" and "5", the fraction is padded to "50000000", and the result is
// "1250000000".
std::optional<std::string> atoms_text(std::string_view rvn) {
  if (rvn.empty() || rvn.size() > 40) return std::nullopt;
  const auto point = rvn.find('.');
  const std::string_view whole_part = rvn.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : rvn.substr(point + 1);
  // Digits are required before the point, and after it if there is one: ".5", "5." and "-5" all
  // give none.
  if (whole_part.empty() || !std::all_of(whole_part.begin(), whole_part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (!std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Surplus zeros carry no value, so "1.100000000" is accepted, while "1.000000001" is finer than
  // one atom and gives none.
  while (fraction.size() > 8 && fraction.back() == '0')
    fraction.remove_suffix(1);
  if (fraction.size() > 8) return std::nullopt;
  std::string out(whole_part);
  out += fraction;
  out.append(8 - fraction.size(), '0');
  // "0.00000001" has become "000000001" by now and leaves as "1"; a text of zeros only leaves as
  // "0".
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : out.substr(first);
}

Result<Json> secret_put(const std::string& id, const std::string& secret, const std::optional<std::string>& asset) {
  const auto key_id = normal_id(id);
  // An empty asset name is allowed and means the same as none.
  if (!key_id || !secret_ok(secret) || (asset && !asset->empty() && !asset_ok(*asset)))
    return fail(std::string(kBadShape));
  // Held until the function returns, so a put from another thread or process cannot fall between
  // the read and the write.
  auto lock = StoreLock::take();
  if (!lock) return fail(std::move(lock.error()));
  auto store = read_store();
  if (!store) return fail(std::move(store.error()));
  Keys incoming;
  Entry& entry = incoming[*key_id];
  entry.secret = secret;
  if (asset && !asset->empty()) entry.asset = *asset;
  const bool known = store->contains(*key_id);
  // A known id adds no entry, so putting it again still works when the store is full.
  if (!known && store->size() >= kMaxKeys) return fail(std::string(kTooManyKeys));
  const Merge m = merge_into(*store, std::move(incoming));
  // Returns before the write, so the stored secret stays as it was.
  if (!m.conflicts.empty()) return fail(std::string(kOtherKey));
  if (m.changed) {
    if (auto written = write_store(*store); !written) return fail(std::move(written.error()));
  }
  Json out = Json::object();
  out["id"] = *key_id;
  out["new"] = m.added == 1;
  return out;
}

Result<Json> secret_get(const std::string& id) {
  const auto key_id = normal_id(id);
  if (!key_id) return fail(std::string(kBadShape));
  // Read afresh on each call, so a key that another process has put is found as soon as it is in
  // the file.
  auto store = read_store();
  if (!store) return fail(std::move(store.error()));
  const auto found = store->find(*key_id);
  if (found == store->end()) return fail(std::string(kNoKey));
  Json out = Json::object();
  out["id"] = *key_id;
  out["secret"] = found->second.secret;
  // The field is there even without a name, as null.
  out["asset"] = found->second.asset ? Json(*found->second.asset) : Json(nullptr);
  return out;
}

// Runs in a fixed order: snapshot the store, write it in plain into a private workspace, lock it
// into a second one, open the result again, publish. The target is touched only by the last step,
// so a failure before it leaves nothing under the chosen name.
Result<Json> key_export(const std::string& path) {
  const fs::path target(path);
  if (!target.is_absolute() || !target.has_filename())
    return fail(std::string(kWriteFailed) + "저장할 곳을 전체 경로로 정해 주세요.");
  if (file_name::has_control(path)) return fail(std::string(file_name::kHasControl));
  auto key = lockbox::key_get_or_make();
  if (!key) return fail(std::move(key.error()));

  // The store as it is now, taken under its lock; the slow part (two
  // Argon2id derivations) runs on a private copy, so a put from the window
  // never waits for it.
  std::string text;
  // Set up before the text is filled in, so that each later return wipes it.
  WipeText wipe_text{&text};
  std::size_t count = 0;
  {
    auto lock = StoreLock::take();
    if (!lock) return fail(std::move(lock.error()));
    auto store = read_store();
    if (!store) return fail(std::move(store.error()));
    count = store->size();
    text = store_text(*store);
  }
  // The plain copy stays in a workspace of the app folder; only the locked copy goes into the
  // target's folder below.
  auto own = backup_storage::Workspace::make(paths::app_dir());
  if (!own) return fail(std::move(own.error()));
  const fs::path plain = own->path() / kStoreFile;
  if (auto written = atomic_file::write(plain, text, 0600); !written)
    return fail(std::string(kWriteFailed) + written.error().message());

  auto beside = backup_storage::Workspace::make(target.parent_path());
  if (!beside) return fail(std::move(beside.error()));
  const fs::path locked = beside->path() / "product-keys.locked";
  if (auto made = lockbox::lock_file(plain, locked, *key); !made) return fail(std::move(made.error()));

  // Read back: the locked copy must open to the same text.
  {
    const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(std::string(kWriteFailed) + sys_text(errno));
    auto back = open_key_file(fd, *key);
    ::close(fd);
    if (!back) return fail(std::move(back.error()));
    WipeText wipe_back{&*back};
    // Compared before publishing, so a locked file that would not give the keys back never reaches
    // the owner.
    if (*back != text) return fail(std::string(kWriteFailed) + "잠근 파일을 다시 열어 보니 원본과 달랐습니다.");
  }
  if (auto published = backup_storage::publish_file(locked, target); !published)
    return fail(std::move(published.error()));
  Json out = Json::object();
  out["path"] = text::path_text(target);
  out["count"] = count;
  return out;
}

// Unlocks and parses the file before taking the store's lock, so the slow key derivation does not
// hold up other users of the store.
Result<Json> key_import(const std::string& path, const std::string& mode, const std::string& secret) {
  if (mode != "key" && mode != "pass") return fail(std::string(kBadMode));
  // Opening a pipe for reading would wait for a writer; O_NONBLOCK returns at once, and the check
  // for a regular file then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::string(kNotKeyFile));
  // Closes the descriptor on each of the returns below; open_key_file does not close it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kNotKeyFile));

  // `secret` is the paper key's text in one mode and the pass phrase in the other. The pass phrase
  // alone is not enough, so key_from_pass is given the open file too.
  auto key = mode == "key" ? lockbox::from_paper(secret) : lockbox::key_from_pass(fd, secret);
  if (!key) return fail(std::move(key.error()));
  auto text = open_key_file(fd, *key);
  if (!text) return fail(std::move(text.error()));
  WipeText wipe_text{&*text};
  auto incoming = parse_store(*text);
  if (!incoming) return fail(std::string(incoming.error() == Refusal::too_many ? kTooManyKeys : kNotKeyFile));

  auto lock = StoreLock::take();
  if (!lock) return fail(std::move(lock.error()));
  auto store = read_store();
  if (!store) return fail(std::move(store.error()));
  Merge m = merge_into(*store, std::move(*incoming));
  // Checked after the merge, as only then is it known how many ids were new. Nothing has been
  // written yet, so the store file stays unchanged.
  if (store->size() > kMaxKeys) return fail(std::string(kTooManyKeys));
  if (m.changed) {
    if (auto written = write_store(*store); !written) return fail(std::move(written.error()));
  }
  Json out = Json::object();
  out["added"] = m.added;
  out["same"] = m.same;
  // Conflicts do not fail the import: the other keys are kept, and these ids are reported with
  // their stored secrets untouched.
  out["conflicts"] = std::move(m.conflicts);
  return out;
}

rt::Task<Result<Json>> cid_range(std::string cid, Json offset_value, Json length_value) {
  if (!cid_ok(cid)) co_return fail(std::string(kBadCid));
  // Offsets beyond 2^53 are not whole numbers a page can send.
  const auto offset = whole(offset_value, 1ull << 53);
  const auto length = whole(length_value, kMaxRange);
  // Zero is refused with the other bad lengths, so a good answer with no data can only mean the
  // end of the object.
  if (!offset || !length || *length == 0) co_return fail(std::string(kBadRange));

  ipfs::Request request;
  // One byte more than asked tells whether the object goes on.
  request.target = "cat?arg=" + ipfs::query_value(cid) + "&offset=" + std::to_string(*offset) +
                   "&length=" + std::to_string(*length + 1);
  // With a length of 100 the request asks for 101 bytes. If 101 arrive, there is more and the last
  // one is cut off; if 60 arrive, they are all returned with eof true.
  request.body_max = *length + 1;
  auto asking = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::string(ipfs::kNotReachable) + reply.error());

  Json out = Json::object();
  out["offset"] = *offset;
  if (!reply->ok()) {
    // A start past the end is refused by the daemon: that is the end.
    auto sizing = object_size(cid);
    const auto size = co_await std::move(sizing);
    // For an object of 500 bytes, an offset of 500 or more is the end. With a smaller offset or an
    // unknown size, the daemon's refusal is a real error and is passed on.
    if (size && *offset >= *size) {
      out["data"] = "";
      out["length"] = 0;
      out["eof"] = true;
      co_return out;
    }
    co_return fail(std::string(ipfs::kUnexpected) + reply->status_text + " " +
                   text::utf8_lossy(std::string_view(reply->body.value_or(reply->body_error)).substr(0, 300)));
  }
  // Must come before the end test: a body cut short by a broken stream would otherwise look like
  // the end of the object.
  if (!reply->stream_error.empty()) co_return fail(std::string(ipfs::kUnexpected) + reply->stream_error);
  if (!reply->body) co_return fail(std::string(ipfs::kUnexpected) + reply->body_error);
  std::string& body = *reply->body;
  const bool eof = body.size() <= *length;
  if (!eof) body.resize(*length);
  // Counts raw bytes, not Base64 characters, so a caller can add it to the offset to get the next
  // one.
  out["length"] = body.size();
  out["data"] = cert_assets::b64_encode(body);
  out["eof"] = eof;
  co_return out;
}

// Strict about the transaction's own outputs, where one wrong shape fails the whole answer, but
// lenient about its inputs, which are skipped when they cannot be looked up.
rt::Task<Result<Json>> tx_info(std::string txid) {
  if (txid.size() != 64 || !is_hex(txid)) co_return fail(std::string(kBadTxid));
  // Folded to lower case, which is also how the id comes back in the answer.
  for (char& c : txid)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  auto asking = vezav::call_rpc_exact("getrawtransaction", vezav::array_of(txid, true));
  auto tx = co_await std::move(asking);
  if (!tx) co_return fail(std::move(tx.error()));
  if (!tx->is_object()) co_return fail(std::string(kNodeShape));

  Json outputs = Json::array();
  Json memo = nullptr;
  const auto vout = tx->find("vout");
  if (vout == tx->end() || !vout->is_array()) co_return fail(std::string(kNodeShape));
  for (const auto& o : *vout) {
    if (!o.is_object()) co_return fail(std::string(kNodeShape));
    const Json spk = o.value("scriptPubKey", Json::object());
    if (!spk.is_object()) co_return fail(std::string(kNodeShape));
    const Json n = o.value("n", Json());
    if (!n.is_number_integer()) co_return fail(std::string(kNodeShape));
    Json entry = Json::object();
    entry["n"] = n;
    entry["address"] = first_address(spk);
    const auto asset = spk.find("asset");
    std::optional<std::string> atoms;
    // An output that names an asset is counted in that asset; any other is counted in coins with
    // "asset" null. Either way the amount becomes atoms, so 1.5 is "150000000".
    if (asset != spk.end() && asset->is_object() && asset->value("name", Json()).is_string()) {
      entry["asset"] = (*asset)["name"];
      atoms = atoms_of(asset->value("amount", Json()));
    } else {
      entry["asset"] = nullptr;
      atoms = atoms_of(o.value("value", Json()));
    }
    if (!atoms) co_return fail(std::string(kNodeShape));
    entry["atoms"] = *atoms;
    // The first null-data output that can be read gives the memo. If one cannot, the memo stays
    // null and the next is tried.
    if (memo.is_null() && spk.value("type", "") == "nulldata" && spk.value("hex", Json()).is_string()) {
      if (auto data = null_data(spk["hex"].get_ref<const std::string&>())) memo = *data;
    }
    outputs.push_back(std::move(entry));
  }

  // Where the money came from: the outputs the inputs spent, as far as the
  // node still finds their transactions.
  Json from = Json::array();
  // Keeps each address once in `from`, in the order first met, when several inputs spent from the
  // same one.
  std::set<std::string> seen;
  std::size_t asked = 0;
  const auto vin = tx->find("vin");
  if (vin != tx->end() && vin->is_array()) {
    for (const auto& in : *vin) {
      // A coinbase input spends no earlier output and has no txid, so it is passed over without
      // using up a look-up.
      if (!in.is_object() || !in.value("txid", Json()).is_string() || !in.value("vout", Json()).is_number_unsigned())
        continue;
      if (asked == kMaxInputLookups) break;
      // Counted before the call, so failed look-ups also use up the limit and a transaction with
      // many inputs cannot cause endless node calls.
      ++asked;
      const std::string prev = in["txid"];
      const auto index = in["vout"].get<std::uint64_t>();
      auto looking = vezav::call_rpc_exact("getrawtransaction", vezav::array_of(prev, true));
      auto spent = co_await std::move(looking);
      if (!spent || !spent->is_object()) continue;
      const auto outs = spent->find("vout");
      // The index comes from another answer, so it is checked against the list before it is used.
      if (outs == spent->end() || !outs->is_array() || index >= outs->size()) continue;
      const Json address = first_address((*outs)[index].value("scriptPubKey", Json::object()));
      if (address.is_string() && seen.insert(address.get<std::string>()).second) from.push_back(address);
    }
  }

  Json out = Json::object();
  out["txid"] = txid;
  // A transaction not yet in a block may lack both fields: its confirmations then read 0 and its
  // time null.
  out["confirmations"] = tx->value("confirmations", Json(0)).is_number_integer() ? (*tx)["confirmations"] : Json(0);
  out["time"] = tx->value("time", Json()).is_number_integer() ? (*tx)["time"] : Json(nullptr);
  out["outputs"] = std::move(outputs);
  out["memo_hex"] = std::move(memo);
  out["from"] = std::move(from);
  co_return out;
}

void register_commands(lib::Table& t) {
  t.sync("lock_secret_put", {"id", "secret", "asset"},
         [](std::string id, std::string secret, std::optional<std::string> asset) {
           return secret_put(id, secret, asset);
         });
  t.sync("lock_secret_get", {"id"}, [](std::string id) { return secret_get(id); });
  // Only where the owner has just chosen in this window's save dialog: a page
  // cannot name a file of its own to replace.
  t.sync_blocking_from("lock_key_export", {"path"}, [](std::string_view window, const std::string& path) {
    const auto granted = save_grant::take(window);
    // Compared character for character, so another spelling of the granted path is refused as
    // well.
    if (!granted || *granted != path) return Result<Json>(fail(std::string(kWriteFailed) + std::string(kNotChosen)));
    return key_export(path);
  });
  t.sync_blocking("lock_key_import", {"path", "mode", "secret"},
                  [](std::string path, std::string mode, std::string secret) {
                    return key_import(path, mode, secret);
                  });
  t.task("lock_cid_range", {"cid", "offset", "length"}, [](std::string cid, Json offset, Json length) {
    return cid_range(std::move(cid), std::move(offset), std::move(length));
  });
  t.task("lock_tx_info", {"txid"}, [](std::string txid) { return tx_info(std::move(txid)); });
}

}  // namespace lockkeys
