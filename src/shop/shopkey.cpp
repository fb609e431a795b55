/*
 * Makes, stores and reads the shop's secp256k1 key, and signs Nostr events with a key the caller
 * passes in. load_or_make prefers the stored file, then the key derived from the wallet's words,
 * and draws a random one only when the wallet has no mnemonic. install_seed_key is the path that
 * gives up a stored key, and it moves the old file aside before writing. Both read the words
 * before taking g_file_lock, which then covers their check and write within this process. xonly
 * turns a secret key into the public half used by shop_pubkey, install_seed_key and sign_with.
 */
#include "shop/shopkey.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shop.h"
#include "wallet/relay.h"
#include "wallet/words.h"

namespace shopkey {
namespace {

namespace fs = std::filesystem;
using identity::Key;
using identity::SeedFailure;

constexpr std::string_view kBroken = "가게 열쇠 파일이 깨졌습니다. 백업에서 shopkey.json 을 되살려 주세요.";
constexpr std::string_view kSaveFailed = "가게 열쇠를 저장하지 못했습니다: ";
constexpr std::string_view kOutOfRange = "malformed or out-of-range secret key";
// This note and the next are written into the key file itself, so whoever opens it learns whether
// the words can restore the key.
constexpr std::string_view kSeedNote =
    "가게 간판 열쇠입니다. 12단어에서 나왔으므로 12단어만 있으면 되살릴 수 있습니다.";
constexpr std::string_view kRandomNote =
    "가게 간판 열쇠입니다. 무작위로 만들었으므로 이 파일이 유일한 사본입니다 — 백업을 잃으면 간판을 못 "
    "고칩니다.";

// Serialises the first making of the key and the move-aside of an install, so
// two first calls cannot leave two different random keys behind. Held for the
// check and the write only, never while the node is asked for the words.
std::mutex g_file_lock;

fs::path key_file() {
  return paths::app_dir() / "shopkey.json";
}

// The difference decides whether a new key may be made: Missing allows it, Broken stops it,
// because a damaged file may still be the only trace of a random key.
enum class Unread : std::uint8_t { Missing, Broken };

std::expected<Key, Unread> read_key_file(const fs::path& file) {
  auto content = atomic_file::read(file);
  if (!content) {
    // Any other read error, such as a denied permission, counts as Broken, so an existing key is
    // not taken for an absent one.
    return std::unexpected(content.error() == std::errc::no_such_file_or_directory ? Unread::Missing
                                                                                   : Unread::Broken);
  }
  // Parsing without exceptions gives a discarded value on bad JSON. That is no object, so it ends
  // as Broken, like text that is not valid UTF-8.
  Json doc = text::utf8_valid(*content) ? Json::parse(*content, nullptr, false) : Json();
  secret::wipe(*content);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (doc.is_object()) {
    if (const auto sk = doc.find("sk"); sk != doc.end() && sk->is_string())
      bytes = hex::decode(sk->get_ref<const std::string&>());
  }
  // Wiped before the first return that follows, so the parsed secret is cleared on the failing
  // paths too.
  vezav::sales_secret_rpc::wipe(doc);
  if (!bytes) return std::unexpected(Unread::Broken);
  Key key;
  const bool sized = bytes->size() == key.bytes.size();
  // Copied only when the length matches; a longer "sk" would run past the end of the key's array.
  if (sized) std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  secret::wipe(bytes->data(), bytes->size());
  if (!sized || !identity::valid_key(key)) return std::unexpected(Unread::Broken);
  return key;
}

// Writes {sk, from, note} crash-safe with mode 0600; or the save sentence.
// Without `replace` a file already at that name is left as it is and refused.
Result<void> write_key_file(const fs::path& file, const Key& key, bool from_words, bool replace = true) {
  Json doc = Json::object();
  doc["sk"] = hex::encode(key.span());
  doc["from"] = from_words ? "seed" : "random";
  doc["note"] = from_words ? kSeedNote : kRandomNote;
  std::string body = doc.dump(2);
  vezav::sales_secret_rpc::wipe(doc);
  const auto written = replace ? atomic_file::write(file, body, 0600) : atomic_file::write_new(file, body, 0600);
  // The result is looked at only after the wipe, so a failed write clears the text as well.
  secret::wipe(body);
  if (!written) return fail(std::string(kSaveFailed) + written.error().message());
  ::chmod(file.c_str(), 0600);  // the writer made it so already; a failure here changes nothing
  return {};
}

// Looks at the name itself without following a link, so a dangling symbolic link counts as present
// and is moved aside too.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<Key> derive_with(std::string_view tag, std::string_view words, std::string_view extra) {
  std::string norm = words::normalise(words);
  // Normalised words are parted by single spaces, so 11 spaces mean 12 words. Empty text counts as
  // one word and is refused.
  if (static_cast<std::size_t>(std::count(norm.begin(), norm.end(), ' ')) + 1 < 12) {
    secret::wipe(norm);
    return std::nullopt;
  }
  Key key;
  static constexpr char kZero = '\0';
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  // The zero bytes mark where one field ends: without them "ab" then "c" would hash like "a" then
  // "bc". The tag, the field order and the separators all fix the resulting key, so changing one
  // means the same words no longer restore existing keys. The chain stops at the first failing
  // step.
  const bool hashed =
      ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(ctx, tag.data(), tag.size()) == 1 && EVP_DigestUpdate(ctx, &kZero, 1) == 1 &&
      EVP_DigestUpdate(ctx, norm.data(), norm.size()) == 1 && EVP_DigestUpdate(ctx, &kZero, 1) == 1 &&
      EVP_DigestUpdate(ctx, extra.data(), extra.size()) == 1 &&
      EVP_DigestFinal_ex(ctx, key.bytes.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);  // clears the hash state
  secret::wipe(norm);
  if (!hashed || !identity::valid_key(key)) return std::nullopt;
  return key;
}

// Blocks until the node has answered, so callers must not hold g_file_lock here.
std::expected<Key, SeedFailure> from_seed() {
  std::optional<std::expected<identity::Words, SeedFailure>> words;
  try {
    words.emplace(rt::block(identity::words_async()));
  } catch (const std::exception&) {
    // An exception becomes OTHER, which load_or_make reports; it must not look like a wallet
    // without words, or a random key would be stored.
    return std::unexpected(SeedFailure{SeedFailure::OTHER});
  }
  if (!*words) return std::unexpected((*words).error());
  // The pass phrase goes in as the extra bytes, so the same words with another pass phrase give
  // another key.
  auto key = derive_with(kShopTag, (*words)->words, (*words)->passphrase);
  if (!key) return std::unexpected(SeedFailure{SeedFailure::OTHER});
  return *key;
}

Result<Key> load_or_make() {
  const fs::path file = key_file();
  // The usual case ends here, without the lock and without asking the node.
  if (auto stored = read_key_file(file))
    return *stored;
  else if (stored.error() == Unread::Broken)
    return fail(std::string(kBroken));

  // Missing: read the words without holding the lock (the node may take a while).
  auto from_words = from_seed();
  Key key;
  bool seeded = true;
  // Only NOT_MNEMONIC leads to a random key. Other failures may pass, and a random key stored
  // meanwhile would stay in use although the words could have given a recoverable one.
  if (from_words) {
    key = *from_words;
  } else if (from_words.error().which == SeedFailure::NOT_MNEMONIC) {
    auto drawn = identity::random_key();
    if (!drawn) return fail(std::string(kSaveFailed) + "무작위 수를 얻지 못했습니다.");
    key = *drawn;
    seeded = false;
  } else {
    return fail(from_words.error().public_error());
  }

  std::lock_guard lock(g_file_lock);
  // Another caller may have made the file while the words were read: theirs stays.
  if (auto stored = read_key_file(file))
    return *stored;
  else if (stored.error() == Unread::Broken)
    return fail(std::string(kBroken));
  (void)atomic_file::make_dirs(file.parent_path());  // the write below reports what matters
  if (auto written = write_key_file(file, key, seeded); !written) return fail(written.error());
  return key;
}

Result<std::array<std::uint8_t, 32>> xonly(std::span<const std::uint8_t, 32> key) {
  secp256k1_keypair pair;
  // Creation fails for zero or a value not below the curve's order, which is why the sentence
  // speaks of the range.
  if (secp256k1_keypair_create(identity::curve(), &pair, key.data()) != 1)
    return fail(std::string(kBadKey) + std::string(kOutOfRange));
  secp256k1_xonly_pubkey pub;
  std::array<std::uint8_t, 32> out{};
  // The null argument drops the parity of the point; BIP340 public keys are the 32-byte x
  // coordinate alone.
  const bool made = secp256k1_keypair_xonly_pub(identity::curve(), &pub, nullptr, &pair) == 1 &&
                    secp256k1_xonly_pubkey_serialize(identity::curve(), out.data(), &pub) == 1;
  // The pair holds the secret key, so it is wiped before the outcome is tested.
  secret::wipe(&pair, sizeof pair);
  if (!made) return fail(std::string(kBadKey) + std::string(kOutOfRange));
  return out;
}

Result<std::string> shop_pubkey() {
  // Asking for the public key can therefore create the key file on first use.
  auto key = load_or_make();
  if (!key) return fail(key.error());
  auto pub = xonly(*key);
  if (!pub) return fail(pub.error());
  return hex::encode(*pub);
}

Result<std::string> install_seed_key() {
  // Done before any file is touched: when the words cannot be read, the current key stays in
  // place.
  auto made = from_seed();
  if (!made) return fail(made.error().public_error());
  const fs::path file = key_file();
  std::lock_guard lock(g_file_lock);
  if (present(file)) {
    // Set aside in the same folder, so the move is a plain rename; at second 1000 the name is
    // "shopkey-old-1000.json".
    const fs::path aside = file.parent_path() / ("shopkey-old-" + std::to_string(identity::now()) + ".json");
    // A second install within the same second, in this process or another,
    // would put its key at the same name, and the one set aside may be the
    // only copy of a random key: the move never replaces what is there.
    if (auto moved = atomic_file::rename_no_replace(file, aside); !moved) {
      if (moved.error() == std::errc::file_exists) {
        return fail(std::string(kSaveFailed) + "옛 열쇠를 옮겨 둘 이름(" + aside.filename().string() +
                    ")이 이미 있습니다. 잠시 뒤 다시 해 주세요.");
      }
      // Gone in between (another process set it aside): nothing is left to keep.
      if (moved.error() != std::errc::no_such_file_or_directory)
        return fail(std::string(kSaveFailed) + moved.error().message());
    }
  }
  // Only into an empty place: a key another process wrote since is kept.
  if (auto written = write_key_file(file, *made, true, /*replace=*/false); !written) return fail(written.error());
  auto pub = xonly(*made);
  if (!pub) return fail(pub.error());
  return hex::encode(*pub);
}

Json shopkey_origin() {
  auto content = atomic_file::read(key_file());
  Json out = Json::object();
  // Any read error is answered as "exists" false, not just a missing file.
  if (!content) {
    out["exists"] = false;
    return out;
  }
  Json doc = text::utf8_valid(*content) ? Json::parse(*content, nullptr, false) : Json();
  secret::wipe(*content);
  // The cautious default: a file that does not parse or has no text "from" is reported as not
  // recoverable. The key itself is not checked here.
  std::string from = "random";
  if (doc.is_object()) {
    if (const auto f = doc.find("from"); f != doc.end() && f->is_string()) from = f->get<std::string>();
  }
  // `from` is a copy, so it outlives the wiped document.
  vezav::sales_secret_rpc::wipe(doc);
  const bool recoverable = from == "seed";
  out["exists"] = true;
  out["from"] = from;
  out["recoverable"] = recoverable;
  out["why"] = recoverable
                   ? "12단어만 있으면 이 열쇠를 되살릴 수 있습니다."
                   : "이 열쇠는 무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다 — 잃으면 간판을 못 "
                     "고칩니다.";
  return out;
}

std::vector<std::pair<std::string, Json>> living_profile() {
  const Json settings = shop::shop_load();
  std::vector<std::pair<std::string, Json>> out;
  if (!settings.is_object()) return out;
  static constexpr const char* kTexts[] = {"name",        "name_en",    "name_ja",    "name_zh",
                                           "description", "location",   "phone",      "icon",
                                           "menu_cid",    "photos_cid", "closed_note"};
  // Missing or wrongly typed settings are left out rather than sent as null, and the order of the
  // result is fixed by these lists, not by the settings file.
  for (const char* key : kTexts) {
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) continue;
    const std::string_view value = words::trim(it->get_ref<const std::string&>());
    // Values go out trimmed. Pictures embedded as data addresses are left out, which leaves links
    // and content identifiers for "icon".
    if (!value.empty() && !value.starts_with("data:")) out.emplace_back(key, std::string(value));
  }
  for (const char* key : {"lat", "lon"}) {
    const auto it = settings.find(key);
    // Whole numbers are turned into doubles too, so a stored 37 goes out as 37.0.
    if (it != settings.end() && it->is_number()) out.emplace_back(key, Json(it->get<double>()));
  }
  for (const char* key : {"pickup", "delivery", "closed_now"}) {
    const auto it = settings.find(key);
    if (it != settings.end() && it->is_boolean()) out.emplace_back(key, *it);
  }
  // Passed on as stored, whatever its type.
  if (const auto it = settings.find("hours"); it != settings.end()) out.emplace_back("hours", *it);
  return out;
}

Result<Json> sign_with(std::span<const std::uint8_t, 32> key, std::int64_t kind, Json tags,
                       std::string_view content, std::int64_t created_at) {
  const auto pub = xonly(key);
  if (!pub) return fail(pub.error());
  const std::string pub_hex = hex::encode(*pub);
  // The id is the SHA-256 of this serialised form, so the event below must carry the very same
  // values. That is why `tags` is moved only after this call.
  const auto body = relay::serialise_for_id(pub_hex, created_at, kind, tags, content);
  if (!body) return fail("서명할 것을 만들지 못했습니다: " + body.error());
  const auto id = digest::sha256(*body);

  secp256k1_keypair pair;
  if (secp256k1_keypair_create(identity::curve(), &pair, key.data()) != 1)
    return fail(std::string(kBadKey) + std::string(kOutOfRange));
  static constexpr std::array<std::uint8_t, 32> kNoAux{};
  std::array<std::uint8_t, 64> sig{};
  // The signature covers the 32-byte id, and through it every field that was serialised.
  const bool signed_ok =
      secp256k1_schnorrsig_sign32(identity::curve(), sig.data(), id.data(), &pair, kNoAux.data()) == 1;
  secret::wipe(&pair, sizeof pair);
  if (!signed_ok) return fail(std::string(kBadKey) + std::string(kOutOfRange));

  Json event = Json::object();
  event["id"] = hex::encode(id);
  event["pubkey"] = pub_hex;
  event["created_at"] = created_at;
  event["kind"] = kind;
  event["tags"] = std::move(tags);
  event["content"] = std::string(content);
  event["sig"] = hex::encode(sig);
  return event;
}

void register_commands(lib::Table& table) {
  table.sync("shopkey_origin", {}, [] { return shopkey_origin(); });
  // Makes the key when the file is missing, which waits for the node's words.
  table.sync_blocking("shop_pubkey", {}, [] { return shop_pubkey(); });
}

}  // namespace shopkey
