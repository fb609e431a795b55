#include "community/talk.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shop/shopkey.h"

namespace talk {
namespace {

namespace fs = std::filesystem;
using identity::Key;

constexpr std::string_view kFile = "talkkey.json";
constexpr std::string_view kDamaged =
    "이야기 열쇠 파일이 깨졌습니다. 백업에서 talkkey.json 을 되살려 주세요.";
constexpr std::string_view kNotSaved = "이야기 열쇠를 저장하지 못했습니다: ";
constexpr std::string_view kNotKept =
    "옛 이야기 열쇠를 옆에 남기지 못했습니다. 그래서 아무것도 바꾸지 않았습니다: ";
constexpr std::string_view kWordsNote =
    "이야기 열쇠입니다. 12단어에서 나왔으므로 12단어만 있으면 되살릴 수 있습니다.";
constexpr std::string_view kRandomNote =
    "이야기 열쇠입니다. 무작위로 만들었으므로 이 파일이 유일한 사본입니다.";

// Held while the key file is looked at and, when missing, written; never while
// the node is asked for the words, so the file is checked again after that.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

fs::path file_path() {
  return paths::app_dir() / kFile;
}

// The key of an "sk" member: hex of either case, 32 bytes, a valid secret.
std::optional<Key> key_of(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("sk");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  auto bytes = hex::decode(it->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  const bool sized = bytes->size() == 32;
  Key key;
  if (sized) std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  secret::wipe(bytes->data(), bytes->size());
  if (!sized || !identity::valid_key(key)) return std::nullopt;
  return key;
}

std::string text_or(const Json& doc, const char* name, std::string fallback) {
  if (!doc.is_object()) return fallback;
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : fallback;
}

enum class Found { Missing, Damaged, Present };

struct Read {
  Found found = Found::Missing;
  Json doc;
};

Read read_file() {
  const auto content = atomic_file::read(file_path());
  if (!content) {
    return {content.error() == std::errc::no_such_file_or_directory ? Found::Missing : Found::Damaged,
            Json()};
  }
  if (!text::utf8_valid(*content)) return {Found::Damaged, Json()};
  Json doc = Json::parse(*content, nullptr, false);
  if (doc.is_discarded()) return {Found::Damaged, Json()};
  return {Found::Present, std::move(doc)};
}

std::string key_file_text(std::span<const std::uint8_t, 32> key, std::string_view from, std::string_view path,
                          std::string_view note) {
  Json doc = Json::object();
  doc["sk"] = hex::encode(key);
  doc["from"] = std::string(from);
  doc["path"] = std::string(path);
  doc["note"] = std::string(note);
  return doc.dump(2);
}

// Writes the file whole through a temporary sibling, so a cut-off write never
// leaves a damaged key behind.
Result<void> write_key_file(std::span<const std::uint8_t, 32> key, std::string_view from,
                            std::string_view path, std::string_view note) {
  (void)atomic_file::make_dirs(paths::app_dir());  // the write below reports what matters
  std::string text = key_file_text(key, from, path, note);
  auto written = atomic_file::write(file_path(), text, 0600);
  secret::wipe(text);
  if (!written) return fail(std::string(kNotSaved) + written.error().message());
  return {};
}

// A new key and how it came about, or the words failure to answer.
struct Made {
  Key key;
  bool from_words = false;
};

Result<Made> make_key() {
  const std::string other = identity::SeedFailure{identity::SeedFailure::OTHER}.public_error();
  std::optional<std::expected<identity::Words, identity::SeedFailure>> read;
  try {
    read.emplace(rt::block(identity::words_async()));
  } catch (const std::exception&) {
    return fail(other);
  }
  auto& words = *read;
  if (!words) {
    if (words.error().which != identity::SeedFailure::NOT_MNEMONIC) return fail(words.error().public_error());
    auto drawn = identity::random_key();
    if (!drawn) return fail(other);
    return Made{*drawn, false};
  }
  const auto seed = identity::seed_from_words(words->words, words->passphrase);
  std::optional<Key> derived;
  if (seed) derived = identity::derive(seed->span(), identity::kPersonPath);
  if (!derived) return fail(other);
  return Made{*derived, true};
}

// A name in the same folder that no kept file has yet: "talkkey-old-<secs>.json",
// then "-2", "-3", … before ".json" for keys replaced within the same second.
// Hard-linking fails instead of replacing when the name is taken, so a kept
// file is never overwritten even by a racing caller.
Result<void> keep_current() {
  const fs::path current = file_path();
  const std::string stamp = std::to_string(now());
  for (int n = 1; n < 1000; ++n) {
    const std::string name = "talkkey-old-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    const fs::path kept = current.parent_path() / name;
    if (::link(current.c_str(), kept.c_str()) == 0) {
      (void)atomic_file::sync_dir(current.parent_path());
      return {};
    }
    const int error = errno;
    if (error == EEXIST) continue;
    if (error == ENOENT) return {};  // nothing to keep after all
    // A file system without hard links: rename, after checking the name is free.
    if (error == EPERM || error == ENOTSUP || error == EXDEV || error == EMLINK) {
      std::error_code ec;
      if (fs::exists(kept, ec)) continue;
      fs::rename(current, kept, ec);
      if (ec) return fail(std::string(kNotKept) + ec.message());
      return {};
    }
    return fail(std::string(kNotKept) + std::generic_category().message(error));
  }
  return fail(std::string(kNotKept) + std::make_error_code(std::errc::file_exists).message());
}

}  // namespace

std::uint64_t now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Result<Key> key() {
  {
    std::lock_guard lock(file_mutex());
    const Read r = read_file();
    if (r.found == Found::Damaged) return fail(std::string(kDamaged));
    if (r.found == Found::Present) {
      auto k = key_of(r.doc);
      if (!k) return fail(std::string(kDamaged));
      return *k;
    }
  }
  auto made = make_key();
  if (!made) return fail(made.error());
  std::lock_guard lock(file_mutex());
  // Another caller may have made the key while the node was asked: its file
  // stands, and everyone signs with that one key.
  const Read again = read_file();
  if (again.found == Found::Damaged) return fail(std::string(kDamaged));
  if (again.found == Found::Present) {
    auto k = key_of(again.doc);
    if (!k) return fail(std::string(kDamaged));
    return *k;
  }
  const bool words = made->from_words;
  auto written = write_key_file(made->key, words ? "seed" : "random",
                                words ? identity::kPersonPath : "random", words ? kWordsNote : kRandomNote);
  if (!written) return fail(written.error());
  return made->key;
}

Result<std::string> install_key(std::span<const std::uint8_t, 32> key, std::string_view from,
                                std::string_view path) {
  const auto pub = shopkey::xonly(key);
  if (!pub) return fail(pub.error());
  std::lock_guard lock(file_mutex());
  std::error_code ec;
  if (fs::exists(file_path(), ec)) {
    if (auto kept = keep_current(); !kept) return fail(kept.error());
  }
  // The kept name holds the earlier key; the new file replaces the current name
  // in one step, so a failed write leaves the earlier key in place as well.
  if (auto written = write_key_file(key, from, path, kWordsNote); !written) return fail(written.error());
  return hex::encode(*pub);
}

std::optional<DiskKey> key_on_disk() {
  std::lock_guard lock(file_mutex());
  const Read r = read_file();
  if (r.found != Found::Present) return std::nullopt;
  auto k = key_of(r.doc);
  if (!k) return std::nullopt;
  return DiskKey{*k, text_or(r.doc, "from", "random"), text_or(r.doc, "path", "")};
}

bool key_file_exists() {
  std::lock_guard lock(file_mutex());
  std::error_code ec;
  return fs::exists(file_path(), ec);
}

std::optional<std::string> key_file_from() {
  std::lock_guard lock(file_mutex());
  const Read r = read_file();
  if (r.found != Found::Present || !r.doc.is_object()) return std::nullopt;
  const auto it = r.doc.find("from");
  if (it == r.doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Json> talk_me() {
  auto k = key();
  if (!k) return fail(k.error());
  const auto pub = shopkey::xonly(*k);
  if (!pub) return fail(pub.error());
  std::string from = "random";
  {
    std::lock_guard lock(file_mutex());
    const Read r = read_file();
    if (r.found == Found::Present) from = text_or(r.doc, "from", "random");
  }
  const auto disk = key_on_disk();
  const std::string path = disk ? disk->path : "";
  const bool recoverable = from == "seed";
  const bool same = path == identity::kPersonPath;
  std::string why;
  if (!recoverable) {
    why = "이 이름은 무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다.";
  } else if (same) {
    why = "12단어만 있으면 이 이름을 되살릴 수 있습니다. 폰·웹 지갑과 같은 이름입니다.";
  } else {
    why =
        "12단어만 있으면 이 이름을 되살릴 수 있습니다. "
        "다만 옛 방식이라 폰·웹 지갑에서는 다른 이름으로 보입니다.";
  }
  Json answer = Json::object();
  answer["pubkey"] = hex::encode(*pub);
  answer["recoverable"] = recoverable;
  answer["path"] = path;
  answer["same_as_wallet"] = same;
  answer["why"] = why;
  return answer;
}

void register_commands(lib::Table& table) {
  // May wait for the node's words when the key is made.
  table.sync_blocking("talk_me", {}, [] { return talk_me(); });
}

}  // namespace talk
