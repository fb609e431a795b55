#include "wallet/identity.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <secp256k1.h>

#include "common/hex.h"
#include "common/text.h"
#include "community/nostrpub.h"
#include "community/talk.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shopkey.h"
#include "wallet/words.h"

namespace identity {
namespace {

namespace asio = boost::asio;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

[[noreturn]] void broken_build(const char* what) {
  std::fprintf(stderr, "sablewick: OpenSSL offers no %s\n", what);
  std::abort();
}

EVP_MAC* hmac_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) broken_build("HMAC");
  return mac;
}

std::size_t word_count(const std::string& normalised) {
  if (normalised.empty()) return 0;
  return static_cast<std::size_t>(std::count(normalised.begin(), normalised.end(), ' ')) + 1;
}

// The indices of a path text; nothing when it is not "m" and one or more steps.
std::optional<std::vector<std::uint32_t>> parse_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 2 || parts[0] != "m") return std::nullopt;
  constexpr std::uint64_t kHard = 0x80000000u;
  std::vector<std::uint32_t> out;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    std::string_view step = parts[k];
    bool hardened = false;
    if (!step.empty() && (step.back() == '\'' || step.back() == 'h')) {
      hardened = true;
      step.remove_suffix(1);
    }
    if (step.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : step) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value >= kHard) return std::nullopt;
    }
    out.push_back(static_cast<std::uint32_t>(hardened ? value + kHard : value));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading the words: the node call races a clock of its own, and whichever
// ends first answers. A call that loses is abandoned; its answer is wiped
// when it arrives.

std::atomic<std::int64_t> g_words_limit_ms{25'000};

struct WordsRace {
  std::mutex mutex;
  std::optional<std::expected<Words, SeedFailure>> outcome;
  rt::detail::Wakeup settled;
};

void settle(WordsRace& race, std::expected<Words, SeedFailure> result) {
  {
    std::lock_guard lock(race.mutex);
    if (race.outcome) return;
    race.outcome.emplace(std::move(result));
  }
  race.settled.wake();
}

rt::Task<void> ask_node(std::shared_ptr<WordsRace> race) {
  auto answer = co_await vezav::call_rpc_detailed("getmywords", Json::array());
  if (!answer) {
    settle(*race, std::unexpected(classify_seed_rpc(answer.error())));
    co_return;
  }
  auto words = split_words(*answer);
  vezav::sales_secret_rpc::wipe(*answer);
  if (!words) {
    settle(*race, std::unexpected(SeedFailure{SeedFailure::OTHER}));
    co_return;
  }
  settle(*race, std::move(*words));
}

// Runs on the timer's strand, where its cancel is posted too.
rt::Task<void> watch_clock(std::shared_ptr<WordsRace> race, std::shared_ptr<asio::steady_timer> timer) {
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) settle(*race, std::unexpected(SeedFailure{SeedFailure::OTHER}));
}

}  // namespace

// ---------------------------------------------------------------------------

void wipe(void* data, std::size_t size) noexcept {
  if (size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) noexcept {
  // Growing to the capacity reaches the bytes past the end too; it never reallocates.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

const secp256k1_context_struct* curve() {
  static secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char blind[32];
    // Blinding guards against side channels; signing stays correct without it.
    if (RAND_priv_bytes(blind, sizeof blind) == 1) {
      [[maybe_unused]] const int blinded = secp256k1_context_randomize(c, blind);
    }
    OPENSSL_cleanse(blind, sizeof blind);
    return c;
  }();
  return ctx;
}

bool valid_key(std::span<const std::uint8_t, 32> key) {
  return secp256k1_ec_seckey_verify(curve(), key.data()) == 1;
}

std::optional<Key> random_key() {
  Key key;
  for (int tries = 0; tries < 64; ++tries) {
    if (RAND_priv_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) return std::nullopt;
    if (valid_key(key)) return key;
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 33>> public_key(std::span<const std::uint8_t, 32> key) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(curve(), &pub, key.data()) != 1) return std::nullopt;
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(curve(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

// ---------------------------------------------------------------------------

std::optional<Seed> seed_from_words(std::string_view words, std::string_view passphrase) {
  std::string norm = words::normalise(words);
  if (word_count(norm) < 12) {
    wipe(norm);
    return std::nullopt;
  }
  std::string salt;
  salt.reserve(8 + passphrase.size() + 4);
  salt.append("mnemonic").append(passphrase).append("\0\0\0\1", 4);

  const auto key = as_bytes(norm);
  Secret<64> u = hmac_sha512(key, {as_bytes(salt)});
  Seed seed;
  seed.bytes = u.bytes;
  for (int round = 1; round < 2048; ++round) {
    u = hmac_sha512(key, {u.span()});
    for (std::size_t i = 0; i < 64; ++i)
      seed.bytes[i] ^= u.bytes[i];
  }
  wipe(norm);
  wipe(salt);
  return seed;
}

Secret<64> hmac_sha512(std::span<const std::uint8_t> key,
                       std::initializer_list<std::span<const std::uint8_t>> parts) {
  // OpenSSL pads the key into its two blocks and wipes them when the context is freed.
  static constexpr std::uint8_t kNoKey = 0;
  char digest[] = "SHA512";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  Secret<64> out;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac_mac());
  if (ctx == nullptr || EVP_MAC_init(ctx, key.empty() ? &kNoKey : key.data(), key.size(), params) != 1)
    broken_build("HMAC-SHA512");
  for (const auto& part : parts) {
    if (!part.empty()) EVP_MAC_update(ctx, part.data(), part.size());
  }
  std::size_t len = 0;
  EVP_MAC_final(ctx, out.bytes.data(), &len, out.bytes.size());
  EVP_MAC_CTX_free(ctx);
  return out;
}

std::optional<Key> derive(std::span<const std::uint8_t> seed, std::string_view path) {
  const auto steps = parse_path(path);
  if (!steps) return std::nullopt;
  Secret<64> i = hmac_sha512(as_bytes("Bitcoin seed"), {seed});
  Key k;
  Secret<32> chain;
  std::copy_n(i.bytes.begin(), 32, k.bytes.begin());
  std::copy_n(i.bytes.begin() + 32, 32, chain.bytes.begin());
  if (!valid_key(k)) return std::nullopt;
  for (const std::uint32_t step : *steps) {
    Secret<37> data;
    if (step & 0x80000000u) {
      std::copy_n(k.bytes.begin(), 32, data.bytes.begin() + 1);
    } else {
      const auto pub = public_key(k);
      if (!pub) return std::nullopt;
      std::copy_n(pub->begin(), 33, data.bytes.begin());
    }
    data.bytes[33] = static_cast<std::uint8_t>(step >> 24);
    data.bytes[34] = static_cast<std::uint8_t>(step >> 16);
    data.bytes[35] = static_cast<std::uint8_t>(step >> 8);
    data.bytes[36] = static_cast<std::uint8_t>(step);
    i = hmac_sha512(chain.bytes, {data.bytes});
    // Fails for a left half of n or more and for a zero sum, as BIP32 wants.
    if (secp256k1_ec_seckey_tweak_add(curve(), k.bytes.data(), i.bytes.data()) != 1) return std::nullopt;
    std::copy_n(i.bytes.begin() + 32, 32, chain.bytes.begin());
  }
  return k;
}

Json identity_paths() {
  const auto row = [](std::string path, const char* what, const char* who, const char* note) {
    Json r = Json::object();
    r["path"] = std::move(path);
    r["what"] = what;
    r["who"] = who;
    r["note"] = note;
    return r;
  };
  const auto tagged = [](std::string_view tag) {
    return "SHA256(\"" + std::string(tag) + "\" \xC2\xB7 12단어)";
  };
  Json rows = Json::array();
  rows.push_back(row("m/44'/175'/0'/0/*", "돈 · 받는 주소", "레이븐코어 · 웹 지갑 (BIP44 표준)",
                     "우리가 정하는 값이 아닙니다. 손대지 않습니다."));
  rows.push_back(row(std::string(kPersonPath), "사람 — 대화 · 쪽지 · 이름표",
                     "웹 지갑이 이미 쓰던 자리 · 이제 이 앱도 같은 자리",
                     "12단어만 있으면 어느 기계에서도 같은 이름이 나옵니다."));
  rows.push_back(
      row(std::string(kArtistPath), "아티스트 이름 — 자산에 박히는 열쇠", "이 앱의 「내 소개」",
          "이 공개키가 공개 장부 자산에 박힙니다. 대화용 사람 열쇠와 일부러 나눴습니다 — 같이 쓰면 "
          "개인 대화와 아티스트 이름이 영원히 묶입니다."));
  rows.push_back(row(std::string(kStorePath), "가게 간판 (v2)", "아직 아무도 안 씀",
                     "지금 가게는 옛 방식 열쇠를 쓰고 그 공개키가 공개 장부에 박혀 있습니다. 옮기려면 "
                     "재발행(100 RVN)이 필요합니다."));
  rows.push_back(row(tagged(kTalkTag), "옛 대화 열쇠", "0.1.32 ~ 이 판 이전에 만든 이름",
                     "지우지 않습니다. 이 이름으로 쓴 글이 세계 릴레이에 남아 있습니다."));
  rows.push_back(row(tagged(shopkey::kShopTag), "가게 간판 (v1 · 지금 쓰는 것)", "지금 모든 가게",
                     "12단어에서 나오므로 복구는 됩니다. 표준 경로가 아닐 뿐입니다."));
  Json out = Json::object();
  out["seed"] = "BIP39 표준 (PBKDF2-HMAC-SHA512, 2048회)";
  out["rows"] = std::move(rows);
  out["hardening"] =
      "계정 자리(7')가 경화라 대화 열쇠가 새도 돈은 안전합니다. 마지막 두 자리는 웹 지갑에 맞추느라 경화가 "
      "아닙니다 — 그래서 확장공개키를 어디에도 내보내지 않습니다.";
  return out;
}

std::int64_t now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// ---------------------------------------------------------------------------

std::string_view SeedFailure::name() const {
  switch (which) {
    case UNAVAILABLE:
      return "UNAVAILABLE";
    case LOCKED:
      return "LOCKED";
    case NOT_MNEMONIC:
      return "NOT_MNEMONIC";
    case OTHER:
      break;
  }
  return "OTHER";
}

std::string_view SeedFailure::sentence() const {
  switch (which) {
    case UNAVAILABLE:
      return "RVN 노드에 연결하지 못했습니다. 「이 컴퓨터 → RVN 노드」에서 켜져 있는지 확인해 주세요.";
    case LOCKED:
      return "지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.";
    case NOT_MNEMONIC:
      return "이 지갑은 12단어로 만든 지갑이 아닙니다. 먼저 설정에서 지갑과 열쇠를 파일로 백업해 주세요. "
             "12단어가 필요한 기능은 12단어 지갑을 새로 만들거나, 가진 12단어로 「설정 → 복구 단어로 "
             "되살리기」를 이용해 주세요. 기존 지갑을 지우거나 덮어쓰지 마세요.";
    case OTHER:
      break;
  }
  return "12단어를 확인하지 못했습니다. 노드가 바쁘거나 지갑 조회에 문제가 있을 수 있습니다. 잠시 뒤 다시 "
         "시도해 "
         "주세요.";
}

std::string SeedFailure::public_error() const {
  return std::string(kSeedMarker) + std::string(name()) + "] " + std::string(sentence());
}

std::optional<Words> split_words(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto list = answer.find("word_list");
  if (list == answer.end() || !list->is_string()) return std::nullopt;
  const auto& text = list->get_ref<const std::string&>();
  if (words::split(text).size() < 12) return std::nullopt;
  std::string pass;
  if (const auto p = answer.find("passphrase"); p != answer.end() && p->is_string())
    pass = p->get_ref<const std::string&>();
  return Words(text, std::move(pass));
}

SeedFailure classify_seed_rpc(const vezav::RpcFailure& failure) {
  if (failure.code && *failure.code == -13) return {SeedFailure::LOCKED};
  const std::string message = text::ascii_lower(failure.message);
  if (failure.code) {
    if (*failure.code == -4 && message.find("wallet doesn't have 12 words") != std::string::npos)
      return {SeedFailure::NOT_MNEMONIC};
    return {SeedFailure::OTHER};
  }
  if (message.find("노드에 닿지 못했습니다") != std::string::npos ||
      message.find("the node is probably not running") != std::string::npos)
    return {SeedFailure::UNAVAILABLE};
  return {SeedFailure::OTHER};
}

rt::Task<std::expected<Words, SeedFailure>> words_async() {
  auto race = std::make_shared<WordsRace>();
  auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(rt::io()),
                                                    std::chrono::milliseconds(g_words_limit_ms.load()));
  asio::co_spawn(timer->get_executor(), watch_clock(race, timer), asio::detached);
  rt::spawn(ask_node(race));
  co_await race->settled.wait();
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  std::lock_guard lock(race->mutex);
  std::expected<Words, SeedFailure> out = std::move(*race->outcome);
  race->outcome.reset();
  co_return out;
}

void set_words_limit_for_tests(std::chrono::milliseconds limit) {
  g_words_limit_ms.store(limit.count());
}

rt::Task<std::expected<PersonKeys, SeedFailure>> both_keys_async() {
  auto words = co_await words_async();
  if (!words) co_return std::unexpected(words.error());
  // 2048 HMAC rounds: off the I/O threads.
  const Words* w = &*words;
  auto job = [w]() -> std::optional<PersonKeys> {
    const auto seed = seed_from_words(w->words, w->passphrase);
    if (!seed) return std::nullopt;
    auto person = derive(*seed, kPersonPath);
    if (!person) return std::nullopt;
    return PersonKeys{*person, shopkey::derive_with(kTalkTag, w->words, w->passphrase)};
  };
  auto keys = co_await rt::blocking(std::move(job));
  if (!keys) co_return std::unexpected(SeedFailure{SeedFailure::OTHER});
  co_return std::move(*keys);
}

Result<Key> artist_key() {
  const std::string other = SeedFailure{SeedFailure::OTHER}.public_error();
  std::optional<std::expected<Words, SeedFailure>> words;
  try {
    words.emplace(rt::block(words_async()));
  } catch (const std::exception&) {
    return fail(other);
  }
  if (!*words) return fail((*words).error().public_error());
  const auto seed = seed_from_words((*words)->words, (*words)->passphrase);
  if (!seed) return fail(other);
  auto key = derive(*seed, kArtistPath);
  if (!key) return fail(other);
  return *key;
}

void register_person_commands(lib::Table& table);

void register_commands(lib::Table& table) {
  table.sync("identity_paths", {}, [] { return identity_paths(); });
  register_person_commands(table);
}

// ===========================================================================
// Person-key commands: identity_status, identity_adopt_person_key,
// identity_restore_legacy_key. Added in this section.
// ===========================================================================

namespace {

constexpr std::string_view kLegacyFilePath = "legacy-talkkey-v1";
constexpr std::string_view kLegacyLabel = "SHA256(\"ZULTO-DIRAD-TALKKEY-v1\" · 12단어)";
constexpr std::string_view kShopNote =
    "가게 간판 열쇠는 옮기지 않습니다. 그 공개키가 공개 장부에 박혀 있어서, "
    "바꾸려면 자산 재발행(100 RVN)이 필요합니다. 지금 열쇠도 12단어에서 나오므로 복구는 됩니다.";
constexpr std::string_view kLinkAlt = "nostr key migration announcement";

// The x-only public key in hex, or nothing when the key is refused.
std::optional<std::string> pub_hex(std::span<const std::uint8_t, 32> key) {
  auto pub = shopkey::xonly(key);
  if (!pub) return std::nullopt;
  return hex::encode(*pub);
}

Json hex_or_null(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json link_tags(const std::string& other) {
  Json tags = Json::array();
  tags.push_back(Json::array({"p", other}));
  tags.push_back(Json::array({"t", "ravencoin"}));
  tags.push_back(Json::array({"alt", kLinkAlt}));
  return tags;
}

// Signs one event and hands it to every relay; the event when a relay took it.
rt::Task<std::optional<Json>> sign_and_publish(Key key, std::int64_t kind, Json tags, std::string content) {
  auto event = shopkey::sign_with(key, kind, std::move(tags), content, now());
  if (!event) co_return std::nullopt;
  Json copy = *event;
  auto published = co_await nostrpub::nostr_publish(std::move(copy));
  if (!published) co_return std::nullopt;
  co_return std::move(*event);
}

}  // namespace

rt::Task<std::vector<Json>> publish_link(std::optional<Key> old_key, Key new_key) {
  std::vector<Json> published;
  if (!old_key) co_return published;
  const auto old_pub = pub_hex(*old_key);
  const auto new_pub = pub_hex(new_key);
  if (old_pub && new_pub) {
    auto a = co_await sign_and_publish(*old_key, 1, link_tags(*new_pub),
                                       "이 이름은 " + *new_pub + " 로 옮겼습니다. 같은 사람입니다.");
    if (a) published.push_back(std::move(*a));
    auto b = co_await sign_and_publish(new_key, 1, link_tags(*old_pub),
                                       "이 이름은 예전에 " + *old_pub + " 였습니다. 같은 사람입니다.");
    if (b) published.push_back(std::move(*b));
  }
  if (!old_pub) co_return published;
  std::vector<std::int64_t> kinds{0};
  std::vector<std::string> authors{*old_pub};
  auto profiles = co_await nostrpub::nostr_query_authors(std::move(kinds), std::move(authors), 5);
  if (!profiles) co_return published;
  for (const Json& profile : *profiles) {
    auto it = profile.is_object() ? profile.find("content") : profile.end();
    if (!profile.is_object() || it == profile.end() || !it->is_string()) continue;
    const std::string content = it->get<std::string>();
    if (text::is_blank(content)) continue;
    auto carried = co_await sign_and_publish(new_key, 0, Json::array(), content);
    if (carried) published.push_back(std::move(*carried));
    break;
  }
  co_return published;
}

rt::Task<Json> identity_status() {
  const auto disk = talk::key_on_disk();
  std::optional<std::string> now_pub;
  if (disk) now_pub = pub_hex(disk->key);

  std::optional<std::string> canonical_pub;
  std::optional<std::string> legacy_pub;
  std::optional<std::string> seed_error;
  auto keys = co_await both_keys_async();
  if (!keys) {
    seed_error = keys.error().public_error();
  } else {
    canonical_pub = pub_hex(keys->person);
    if (keys->legacy_talk) legacy_pub = pub_hex(*keys->legacy_talk);
  }

  std::optional<bool> has_history;
  if (now_pub && legacy_pub && *now_pub != *legacy_pub) {
    std::vector<std::int64_t> kinds{0, 1, 42};
    std::vector<std::string> authors{*legacy_pub};
    auto found = co_await nostrpub::nostr_query_authors(std::move(kinds), std::move(authors), 5);
    if (found) has_history = !found->empty();
  }

  Json now_part = Json::object();
  now_part["pubkey"] = hex_or_null(now_pub);
  now_part["path"] = disk ? disk->path : std::string();
  now_part["from"] = disk ? disk->from : std::string("none");
  Json canonical = Json::object();
  canonical["pubkey"] = hex_or_null(canonical_pub);
  canonical["path"] = std::string(kPersonPath);
  Json legacy = Json::object();
  legacy["pubkey"] = hex_or_null(legacy_pub);
  legacy["path"] = std::string(kLegacyLabel);
  legacy["has_history"] = has_history ? Json(*has_history) : Json(nullptr);
  legacy["history_why"] = !has_history ? "릴레이에 물어보지 못했습니다 — 있는지 없는지 모릅니다."
                          : *has_history ? "옛 이름으로 쓴 글이 릴레이에 있습니다."
                                         : "옛 이름으로 쓴 글을 릴레이에서 못 찾았습니다.";
  std::optional<bool> same;
  if (now_pub && canonical_pub) same = *now_pub == *canonical_pub;

  std::string advice;
  if (!canonical_pub) {
    advice = seed_error ? *seed_error : std::string(SeedFailure{SeedFailure::OTHER}.sentence());
  } else if (!now_pub) {
    advice =
        "아직 이야기 이름이 없습니다. "
        "처음 글을 쓸 때 12단어에서 만들어지고, 그때부터 폰·웹 지갑과 같은 사람이 됩니다.";
  } else if (*same) {
    advice =
        "이 컴퓨터의 이름과 폰·웹 지갑의 이름이 같습니다. 12단어만 있으면 어디서나 이 사람으로 돌아옵니다.";
  } else if (disk && disk->from == "seed") {
    advice =
        "이 컴퓨터의 이름이 폰·웹 지갑과 다릅니다. 옛 방식으로 뽑은 이름이기 때문입니다. "
        "옮기면 하나가 되고, 옛 이름과 새 이름을 잇는 글을 양쪽 열쇠로 서명해 남깁니다. "
        "옛 열쇠 파일은 지우지 않습니다.";
  } else {
    advice =
        "이 이름은 무작위로 만들어져서 12단어로는 되살릴 수 없습니다. "
        "옮기면 12단어로 되살아나지만, 옛 이름으로 쓴 글은 옛 이름에 남습니다 — "
        "옮길 때 「이 글도 나다」를 양쪽 열쇠로 서명해 남깁니다.";
  }

  Json status = Json::object();
  status["now"] = std::move(now_part);
  status["canonical"] = std::move(canonical);
  status["legacy"] = std::move(legacy);
  status["same_as_wallet"] = same ? Json(*same) : Json(nullptr);
  status["advice"] = advice;
  status["seed_error"] = hex_or_null(seed_error);
  status["shop"] = shopkey::shopkey_origin();
  status["shop_note"] = std::string(kShopNote);
  co_return status;
}

rt::Task<Result<Json>> identity_adopt_person_key() {
  auto keys = co_await both_keys_async();
  if (!keys) co_return std::unexpected(keys.error().public_error());
  const auto new_pub = shopkey::xonly(keys->person);
  if (!new_pub) co_return std::unexpected(new_pub.error());
  const bool had_file = talk::key_file_exists();
  const auto disk = talk::key_on_disk();
  std::optional<std::string> old_pub;
  std::optional<Key> old_key;
  if (disk) {
    const auto pub = shopkey::xonly(disk->key);
    if (!pub) co_return std::unexpected(pub.error());
    if (*pub == *new_pub) {
      co_return std::unexpected(
          std::string("이미 폰·웹 지갑과 같은 이름을 쓰고 있습니다. 바꿀 것이 없습니다."));
    }
    old_pub = hex::encode(*pub);
    old_key = disk->key;
  }
  const auto linked = co_await publish_link(old_key, keys->person);
  if (old_key && linked.empty()) {
    co_return std::unexpected(
        std::string("옛 이름과 새 이름을 잇는 글을 릴레이에 올리지 못했습니다. "
                    "그래서 **아무것도 바꾸지 않았습니다.** 인터넷이 연결됐는지 보고 다시 눌러 주세요."));
  }
  auto installed = talk::install_key(keys->person, "seed", kPersonPath);
  if (!installed) co_return std::unexpected(installed.error());

  Json answer = Json::object();
  answer["pubkey"] = *installed;
  answer["path"] = std::string(kPersonPath);
  answer["old_pubkey"] = hex_or_null(old_pub);
  answer["linked"] = linked.size();
  // Without an earlier key there was nothing to link, and without an earlier
  // file nothing was set aside: the sentences say what really happened.
  answer["kept"] = had_file ? "옛 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다."
                            : "이 컴퓨터에는 전에 쓰던 이야기 열쇠 파일이 없어서 옆에 남길 것이 없었습니다.";
  answer["note"] =
      old_key ? "이제 이 컴퓨터와 폰·웹 지갑이 같은 사람입니다. 옛 이름으로 쓴 글은 옛 이름에 그대로 "
                "남아 있고, 두 이름을 잇는 글을 양쪽 열쇠로 서명해 릴레이에 남겼습니다."
              : "이제 이 컴퓨터와 폰·웹 지갑이 같은 사람입니다. 이 컴퓨터에서 전에 쓰던 이름이 없어서 "
                "이을 글은 올리지 않았습니다.";
  co_return answer;
}

rt::Task<Result<Json>> identity_restore_legacy_key() {
  auto keys = co_await both_keys_async();
  if (!keys) co_return std::unexpected(keys.error().public_error());
  if (!keys->legacy_talk) co_return std::unexpected(SeedFailure{SeedFailure::OTHER}.public_error());
  const auto legacy_pub = shopkey::xonly(*keys->legacy_talk);
  if (!legacy_pub) co_return std::unexpected(legacy_pub.error());
  const bool had_file = talk::key_file_exists();
  if (const auto disk = talk::key_on_disk()) {
    const auto pub = shopkey::xonly(disk->key);
    if (!pub) co_return std::unexpected(pub.error());
    if (*pub == *legacy_pub)
      co_return std::unexpected(std::string("이미 옛 이름을 쓰고 있습니다. 바꿀 것이 없습니다."));
  }
  auto installed = talk::install_key(*keys->legacy_talk, "seed", kLegacyFilePath);
  if (!installed) co_return std::unexpected(installed.error());
  Json answer = Json::object();
  answer["pubkey"] = *installed;
  answer["path"] = std::string(kLegacyLabel);
  answer["kept"] = had_file ? "직전 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다."
                            : "이 컴퓨터에는 전에 쓰던 이야기 열쇠 파일이 없어서 옆에 남길 것이 없었습니다.";
  answer["note"] =
      "옛 이름으로 돌아왔습니다. 폰·웹 지갑에서는 다른 이름으로 보입니다 — "
      "하나로 합치려면 「이름 합치기」를 눌러 주세요.";
  co_return answer;
}

void register_person_commands(lib::Table& table) {
  table.task("identity_status", {}, [] { return identity_status(); });
  table.task("identity_adopt_person_key", {}, [] { return identity_adopt_person_key(); });
  table.task("identity_restore_legacy_key", {}, [] { return identity_restore_legacy_key(); });
}

}  // namespace identity
