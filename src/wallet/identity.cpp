/*
 * Turns the node wallet's recovery words into keys and checks typed words against them.
 * words_async fetches the words, seed_from_words stretches them into a 64-byte seed, and derive
 * walks a path from that seed to one secp256k1 key; artist_key runs all three in that order. The
 * fetch is a race between the node call and a timer, which meet in one shared WordsRace. The curve
 * context and the HMAC algorithm are built on first use and kept for the life of the process.
 */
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
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <secp256k1.h>

#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "node/vezav.h"
#include "wallet/words.h"

namespace identity {
namespace {

namespace asio = boost::asio;

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Ends the process because hmac_sha512 has no way to report a failure to its callers.
[[noreturn]] void broken_build(const char* what) {
  std::fprintf(stderr, "sablewick: OpenSSL offers no %s\n", what);
  std::abort();
}

// Fetched once, since a single seed takes 2048 HMACs and would otherwise repeat the lookup each
// time.
EVP_MAC* hmac_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) broken_build("HMAC");
  return mac;
}

// Counts separators, so it relies on normalise leaving single spaces: 11 spaces make 12 words.
// Empty text needs its own answer or it would count as one word.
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
    // The last piece is stored before the loop ends, so "m/" yields "m" and an empty step, which
    // is refused below.
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 2 || parts[0] != "m") return std::nullopt;
  constexpr std::uint64_t kHard = 0x80000000u;
  std::vector<std::uint32_t> out;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    std::string_view step = parts[k];
    bool hardened = false;
    // "44'" and "44h" mean the same. A lone mark leaves an empty step and is refused.
    if (!step.empty() && (step.back() == '\'' || step.back() == 'h')) {
      hardened = true;
      step.remove_suffix(1);
    }
    if (step.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : step) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after every digit, so the value is below 2^31 before each multiplication and
      // cannot overflow. 2147483647 passes; 2147483648 is refused because the top bit is reserved
      // for hardening.
      if (value >= kHard) return std::nullopt;
    }
    // For example "44'" becomes 0x8000002C and "44" stays 0x0000002C.
    out.push_back(static_cast<std::uint32_t>(hardened ? value + kHard : value));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading the words: the node call races a clock of its own, and whichever
// ends first answers. A call that loses is abandoned; its answer is wiped
// when it arrives.

std::atomic<std::int64_t> g_words_limit_ms{25'000};

// Owned jointly by words_async and both contenders, so the slower one can still finish after the
// caller has gone. The mutex guards `outcome`; `settled` wakes the waiter.
struct WordsRace {
  std::mutex mutex;
  std::optional<std::expected<Words, SeedFailure>> outcome;
  rt::detail::Wakeup settled;
};

// While an outcome stands, a later result is dropped, and the destructor of Words wipes any words
// in it. The wake comes after the lock is released, so the waiter does not run into it.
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
  // split_words has copied what it needs by now. Wiping before the check covers a rejected answer
  // too.
  secret::wipe(*answer);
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
  // A cancelled wait arrives as an error code instead of an exception and settles nothing; only a
  // timer that ran out reports OTHER.
  if (!ec) settle(*race, std::unexpected(SeedFailure{SeedFailure::OTHER}));
}

}  // namespace

// ---------------------------------------------------------------------------

const secp256k1_context_struct* curve() {
  static secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char blind[32];
    // Blinding guards against side channels; signing stays correct without it.
    if (RAND_priv_bytes(blind, sizeof blind) == 1) {
      // Randomising writes to the context, so it happens inside the static's initialiser, before
      // another thread can use it. Afterwards the context is handed out as const.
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
    // A draw falls outside the valid range about once in 2^128, so the limit of 64 tries merely
    // bounds the loop.
    if (RAND_priv_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) return std::nullopt;
    if (valid_key(key)) return key;
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 33>> public_key(std::span<const std::uint8_t, 32> key) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(curve(), &pub, key.data()) != 1) return std::nullopt;
  std::array<std::uint8_t, 33> out{};
  // Goes in as the room available and comes back as the bytes written, 33 for the compressed form.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(curve(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

// ---------------------------------------------------------------------------

std::optional<Seed> seed_from_words(std::string_view words, std::string_view passphrase) {
  std::string norm = words::normalise(words);
  if (word_count(norm) < 12) {
    secret::wipe(norm);
    return std::nullopt;
  }
  std::string salt;
  // 8 bytes for "mnemonic" and 4 for the block number. Reserving them all keeps a reallocation
  // from leaving the pass phrase behind in freed memory.
  salt.reserve(8 + passphrase.size() + 4);
  // The explicit length 4 is needed because the text starts with zero bytes. It is PBKDF2's
  // big-endian block number 1; one block is enough, as an HMAC-SHA512 result already fills the
  // 64-byte seed.
  salt.append("mnemonic").append(passphrase).append("\0\0\0\1", 4);

  const auto key = as_bytes(norm);
  Secret<64> u = hmac_sha512(key, {as_bytes(salt)});
  Seed seed;
  seed.bytes = u.bytes;
  // The HMAC above was the first round, so 2047 more make 2048. Each round hashes the previous
  // result and is XORed into the seed.
  for (int round = 1; round < 2048; ++round) {
    u = hmac_sha512(key, {u.span()});
    for (std::size_t i = 0; i < 64; ++i)
      seed.bytes[i] ^= u.bytes[i];
  }
  secret::wipe(norm);
  secret::wipe(salt);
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
  // An empty span may hold a null pointer, which OpenSSL would read as no key given, not as a key
  // of length zero.
  if (ctx == nullptr || EVP_MAC_init(ctx, key.empty() ? &kNoKey : key.data(), key.size(), params) != 1)
    broken_build("HMAC-SHA512");
  // Parts are joined without lengths or separators: {"ab", "c"} gives the same result as {"a",
  // "bc"}. A caller for whom the boundaries matter must encode them.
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
  // BIP32's fixed key for the master step. The left 32 bytes of the result become the key, the
  // right 32 the chain code.
  Secret<64> i = hmac_sha512(as_bytes("Bitcoin seed"), {seed});
  Key k;
  Secret<32> chain;
  std::copy_n(i.bytes.begin(), 32, k.bytes.begin());
  std::copy_n(i.bytes.begin() + 32, 32, chain.bytes.begin());
  if (!valid_key(k)) return std::nullopt;
  for (const std::uint32_t step : *steps) {
    Secret<37> data;
    // A hardened step hashes a zero byte, left over from the buffer's initialisation, and then the
    // secret key; a plain step hashes the 33-byte public key instead. The last two steps of
    // kPersonPath are plain, while kStorePath and kArtistPath are hardened throughout.
    if (step & 0x80000000u) {
      std::copy_n(k.bytes.begin(), 32, data.bytes.begin() + 1);
    } else {
      const auto pub = public_key(k);
      if (!pub) return std::nullopt;
      std::copy_n(pub->begin(), 33, data.bytes.begin());
    }
    // The index goes in big-endian: 7' is 0x80000007 and is written as 80 00 00 07.
    data.bytes[33] = static_cast<std::uint8_t>(step >> 24);
    data.bytes[34] = static_cast<std::uint8_t>(step >> 16);
    data.bytes[35] = static_cast<std::uint8_t>(step >> 8);
    data.bytes[36] = static_cast<std::uint8_t>(step);
    i = hmac_sha512(chain.bytes, {data.bytes});
    // Fails for a left half of n or more and for a zero sum, as BIP32 wants.
    if (secp256k1_ec_seckey_tweak_add(curve(), k.bytes.data(), i.bytes.data()) != 1) return std::nullopt;
    // Replaced only now, because the HMAC above needs the parent's chain code.
    std::copy_n(i.bytes.begin() + 32, 32, chain.bytes.begin());
  }
  return k;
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
    // Leaves the switch instead of returning, so a value outside the enum also ends up as "OTHER".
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
  // A missing or non-text pass phrase is taken as empty, meaning a wallet made without one.
  if (const auto p = answer.find("passphrase"); p != answer.end() && p->is_string())
    pass = p->get_ref<const std::string&>();
  return Words(text, std::move(pass));
}

// A code means the node itself answered; without one, only the message text can tell an
// unreachable node from other trouble.
SeedFailure classify_seed_rpc(const vezav::RpcFailure& failure) {
  if (failure.code && *failure.code == -13) return {SeedFailure::LOCKED};
  const std::string message = text::ascii_lower(failure.message);
  if (failure.code) {
    // Code -4 alone is not enough, so the message decides. It was lower-cased above, so the text
    // searched for must stay in lower case.
    if (*failure.code == -4 && message.find("wallet doesn't have 12 words") != std::string::npos)
      return {SeedFailure::NOT_MNEMONIC};
    return {SeedFailure::OTHER};
  }
  // Matches the wording of the gateway's own messages: if that wording changes without this line,
  // an unreachable node is reported as OTHER.
  if (failure.message.find("노드에 닿지 못했습니다") != std::string::npos ||
      failure.message.find(vezav::kNodeOff) != std::string::npos)
    return {SeedFailure::UNAVAILABLE};
  return {SeedFailure::OTHER};
}

rt::Task<std::expected<Words, SeedFailure>> words_async() {
  auto race = std::make_shared<WordsRace>();
  // The strand keeps the wait and the cancel, which may come from different threads, from touching
  // the timer at the same time.
  auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(rt::io()),
                                                    std::chrono::milliseconds(g_words_limit_ms.load()));
  asio::co_spawn(timer->get_executor(), watch_clock(race, timer), asio::detached);
  rt::spawn(ask_node(race));
  co_await race->settled.wait();
  // The lambda holds the timer until the cancel has run. The node call is not cancelled, only no
  // longer waited for.
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  std::lock_guard lock(race->mutex);
  std::expected<Words, SeedFailure> out = std::move(*race->outcome);
  // A contender finishing after this finds the slot empty and fills it. Nobody reads that result,
  // and it is wiped when the last owner lets the race go.
  race->outcome.reset();
  co_return out;
}

namespace {

// The words one space apart, in lower case.
std::string spelled(std::string_view text) {
  std::string out;
  out.reserve(text.size());  // no reallocation leaves a copy behind
  bool gap = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // Set only once something has been written, so leading space vanishes, and trailing space is
      // never followed by a letter that would write it: " Abandon  ABLE " becomes "abandon able".
      // Bytes outside ASCII pass unchanged.
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace

rt::Task<std::optional<bool>> words_match(std::string typed, std::string typed_passphrase) {
  secret::WipeText wipe_typed{&typed};
  secret::WipeText wipe_typed_pass{&typed_passphrase};
  auto words = co_await words_async();
  // Nothing means the check could not be made, which callers must keep apart from false.
  if (!words) co_return std::nullopt;
  std::string want = spelled(words->words);
  std::string got = spelled(typed);
  secret::WipeText wipe_want{&want};
  secret::WipeText wipe_got{&got};
  const auto same = [](const std::string& a, const std::string& b) {
    // CRYPTO_memcmp reads the same number of bytes from both, so the sizes must be equal first; it
    // does not stop at the first difference.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
  };
  // Both compared whatever the first gives, so the time taken tells neither.
  const bool words_same = !want.empty() && same(want, got);
  const bool pass_same = same(words->passphrase, typed_passphrase);
  co_return words_same && pass_same;
}

// The limit is read when words_async builds its timer, so a call already waiting keeps its old
// one.
void set_words_limit_for_tests(std::chrono::milliseconds limit) {
  g_words_limit_ms.store(limit.count());
}

Result<Key> artist_key() {
  const std::string other = SeedFailure{SeedFailure::OTHER}.public_error();
  // Optional so that the result can be built inside the try and read after it.
  std::optional<std::expected<Words, SeedFailure>> words;
  try {
    words.emplace(rt::block(words_async()));
  } catch (const std::exception&) {
    return fail(other);
  }
  if (!*words) return fail((*words).error().public_error());
  const auto seed = seed_from_words((*words)->words, (*words)->passphrase);
  // Failures after the words were read, including too few words or an invalid derived key, share
  // the OTHER text.
  if (!seed) return fail(other);
  auto key = derive(*seed, kArtistPath);
  if (!key) return fail(other);
  return *key;
}

}  // namespace identity
