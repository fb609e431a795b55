/*
 * Answers two questions through a replaceable node interface: the confirmed sum of given receive
 * addresses, and the extended public key of one hardened account. The balance path only reads: it
 * checks the addresses, notes the tip of a synced chain, asks for the sum and accepts it if the
 * tip has not moved. The reveal path has the wallet to itself while it locks, opens, reads the
 * recovery words, derives the key and locks again, in that order. Pass phrase and words travel in
 * self-wiping holders, and a failure on either path becomes that path's one fixed text.
 */
#include "shop/sales_account.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include <secp256k1.h>

#include "common/digest.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/secret.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/send.h"
#include "wallet/words.h"

namespace sales_account {

// ---------------------------------------------------------------------------
// Holders.

Text::Text(std::string text) noexcept : text_(std::move(text)) {
  secret::wipe(text);
}

Text::Text(Text&& other) noexcept : text_(std::move(other.text_)) {
  other.wipe();
}

Text& Text::operator=(Text&& other) noexcept {
  // Without this test a self-move would wipe the text it is meant to keep.
  if (this != &other) {
    // The old secret must be zeroed before the assignment, which may free or hand over its buffer
    // with the bytes still in it.
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

Text::~Text() {
  wipe();
}

void Text::wipe() noexcept {
  secret::wipe(text_);
}

SecretJson::SecretJson(Json value) noexcept : value_(std::move(value)) {
  secret::wipe(value);
}

SecretJson::SecretJson(SecretJson&& other) noexcept : value_(std::move(other.value_)) {
  other.wipe();
}

SecretJson& SecretJson::operator=(SecretJson&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

SecretJson::~SecretJson() {
  wipe();
}

void SecretJson::wipe() noexcept {
  secret::wipe(value_);
}

// ---------------------------------------------------------------------------
// The seam over the local node.

rt::Task<Result<Json>> NativeRpc::call(std::string method, Json params) {
  // Routing goes by exact method name, so a new call that carries a secret must be added here or
  // it passes through the shared gateway. "walletlock" carries none and takes the ordinary route.
  if (method == "walletpassphrase" || method == "getmywords") {
    auto r = co_await vezav::sales_secret_rpc::call(std::move(method), std::move(params));
    co_return r;
  }
  auto r = co_await vezav::call_rpc(std::move(method), std::move(params));
  co_return r;
}

// ---------------------------------------------------------------------------
// Balance.

namespace {

// 21 000 000 000 RVN in satoshis: more than the chain can ever hold.
constexpr std::uint64_t kMaxSats = 2'100'000'000'000'000'000ULL;

// Checks the shape only: 26 to 35 ASCII letters or digits starting with "R". The checksum is not
// verified, and characters outside base58 such as "0" or "l" pass. The length test comes first, so
// front() never sees an empty text.
bool well_formed(const std::string& address) {
  if (address.size() < 26 || address.size() > 35 || address.front() != 'R') return false;
  return std::all_of(address.begin(), address.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// A JSON integer of 0 or more (never a fraction).
std::optional<std::uint64_t> whole(const Json& v) {
  // Unsigned goes first because is_number_integer() is also true for unsigned values, and reading
  // one above the int64 range as signed would turn it negative. 5 is accepted; 5.0 is stored as a
  // float and gives nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The pointer leads into obj, so it holds only while obj lives unchanged. A missing key and a
// value that is not an object both give null.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The tip hash of a synced main chain, or nothing.
std::optional<std::string> main_tip(const Json& info) {
  const Json* chain = member(info, "chain");
  const Json* ibd = member(info, "initialblockdownload");
  const Json* blocks = member(info, "blocks");
  const Json* headers = member(info, "headers");
  const Json* best = member(info, "bestblockhash");
  if (!chain || !chain->is_string() || chain->get_ref<const std::string&>() != "main") return std::nullopt;
  // A missing or non-boolean flag counts as still syncing.
  if (!ibd || !ibd->is_boolean() || ibd->get<bool>()) return std::nullopt;
  if (!blocks || !headers) return std::nullopt;
  const auto b = whole(*blocks);
  const auto h = whole(*headers);
  // Blocks 100 with headers 101 is refused: a known but unprocessed block could still change the
  // sum.
  if (!b || !h || *b != *h) return std::nullopt;
  if (!best || !best->is_string() || best->get_ref<const std::string&>().size() != 64) return std::nullopt;
  return best->get<std::string>();
}

// Builds one positional argument, [{"addresses": ["R…", "R…"]}].
Json balance_params(const std::vector<std::string>& addresses) {
  Json list = Json::array();
  for (const auto& a : addresses)
    list.push_back(a);
  Json query = Json::object();
  query["addresses"] = std::move(list);
  Json params = Json::array();
  params.push_back(std::move(query));
  return params;
}

Json balance_answer(std::uint64_t sats, std::size_t checked) {
  Json out = Json::object();
  // Sent as text because sums may reach 2.1e18, while a reader that keeps numbers as doubles is
  // exact only up to 2^53, about 9.0e15.
  out["confirmedSats"] = std::to_string(sats);
  out["checked"] = checked;
  return out;
}

}  // namespace

rt::Task<Result<Json>> balance_with(SalesRpc& rpc, std::vector<std::string> addresses) {
  auto failed = [] { return fail(std::string(kBalanceFailure)); };
  if (addresses.empty() || addresses.size() > kMaxAddresses) co_return failed();
  std::set<std::string> seen;
  for (const auto& a : addresses) {
    // A duplicate refuses the whole request instead of being dropped, so "checked" is always the
    // number of distinct addresses. This runs before the first node call.
    if (!well_formed(a) || !seen.insert(a).second) co_return failed();
  }

  auto info = co_await rpc.call("getblockchaininfo", Json::array());
  if (!info) co_return failed();
  const auto tip = main_tip(*info);
  if (!tip) co_return failed();

  auto balance = co_await rpc.call("getaddressbalance", balance_params(addresses));
  if (!balance) co_return failed();
  const Json* sats_field = member(*balance, "balance");
  const auto sats = sats_field ? whole(*sats_field) : std::nullopt;
  if (!sats || *sats > kMaxSats) co_return failed();

  // The sum must belong to the tip that was checked, not to a newer one.
  auto best = co_await rpc.call("getbestblockhash", Json::array());
  // If a block arrives during the three calls, the hashes differ and the check fails even when the
  // sum would be right. Nothing is retried here; the caller has to ask again.
  if (!best || !best->is_string() || best->get_ref<const std::string&>() != *tip) co_return failed();

  co_return balance_answer(*sats, addresses.size());
}

// ---------------------------------------------------------------------------
// Key derivation.

namespace {

constexpr std::uint32_t kHardened = 0x80000000u;

// Most significant byte first, as BIP32 serialises numbers: hardened account 100 is 0x80000064 and
// becomes 80 00 00 64.
void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// The first 4 bytes of HASH160 of the compressed public key of k.
std::optional<std::array<std::uint8_t, 4>> fingerprint(const Secret<32>& k) {
  const auto pub = identity::public_key(k.span());
  if (!pub) return std::nullopt;
  const auto sha = digest::sha256(std::span<const std::uint8_t>(*pub));
  const auto h160 = words::ripemd160(sha);
  std::array<std::uint8_t, 4> out{};
  std::copy_n(h160.begin(), 4, out.begin());
  return out;
}

}  // namespace

// Builds the BIP32 master key from the seed, then walks three hardened steps, updating k and chain
// in place. Negative accounts are refused so that adding the hardened bit cannot overflow: the
// largest, 2^31 - 1, gives 0xFFFFFFFF.
std::optional<std::string> account_xpub_at(std::span<const std::uint8_t, 64> seed, std::int32_t account) {
  if (account < 0) return std::nullopt;
  static constexpr std::string_view kSeedKey = "Bitcoin seed";
  const std::span<const std::uint8_t> seed_key(reinterpret_cast<const std::uint8_t*>(kSeedKey.data()),
                                               kSeedKey.size());
  Secret<64> working;
  std::copy(seed.begin(), seed.end(), working.bytes.begin());
  Secret<64> i = identity::hmac_sha512(seed_key, {working.span()});
  working = Secret<64>();
  Secret<32> k;
  Secret<32> chain;
  // The left 32 bytes of the HMAC are the key, the right 32 the chain code.
  std::copy_n(i.bytes.begin(), 32, k.bytes.begin());
  std::copy_n(i.bytes.begin() + 32, 32, chain.bytes.begin());
  i = Secret<64>();

  std::array<std::uint8_t, 4> parent{};
  const std::uint32_t path[] = {44, 175, static_cast<std::uint32_t>(account)};
  for (const std::uint32_t step : path) {
    if (!identity::valid_key(k.span())) return std::nullopt;
    // Taken before the tweak changes k, since a child records its parent's fingerprint. After the
    // last step, parent belongs to m/44'/175'.
    const auto fp = fingerprint(k);
    if (!fp) return std::nullopt;
    parent = *fp;
    Secret<37> data;
    // A hardened child hashes a zero byte, the 32 key bytes and the 4-byte index. Byte 0 is not
    // written here, so this relies on a new Secret starting zeroed.
    std::copy_n(k.bytes.begin(), 32, data.bytes.begin() + 1);
    put_be32(data.bytes.data() + 33, step + kHardened);
    i = identity::hmac_sha512(chain.span(), {data.span()});
    data = Secret<37>();
    // Refuses a left half of n or more and a zero sum, as BIP32 asks.
    if (secp256k1_ec_seckey_tweak_add(identity::curve(), k.bytes.data(), i.bytes.data()) != 1) return std::nullopt;
    // The chain code may be replaced only now: the HMAC above needed the parent's.
    std::copy_n(i.bytes.begin() + 32, 32, chain.bytes.begin());
    i = Secret<64>();
  }
  if (!identity::valid_key(k.span())) return std::nullopt;
  const auto pub = identity::public_key(k.span());
  if (!pub) return std::nullopt;

  // Version 04 88 B2 1E: the version byte goes first, the other 77 bytes after.
  std::array<std::uint8_t, 77> payload{};
  payload[0] = 0x88;
  payload[1] = 0xB2;
  payload[2] = 0x1E;
  payload[3] = 3;  // depth
  // Offsets are one lower than in the 78-byte BIP32 layout because the first version byte is
  // passed separately: 3 version + 1 depth + 4 fingerprint + 4 index + 32 chain code + 33 public
  // key = 77.
  std::copy(parent.begin(), parent.end(), payload.begin() + 4);
  put_be32(payload.data() + 8, static_cast<std::uint32_t>(account) + kHardened);
  std::copy(chain.bytes.begin(), chain.bytes.end(), payload.begin() + 12);
  std::copy(pub->begin(), pub->end(), payload.begin() + 44);
  return words::base58check(0x04, payload);
}

// ---------------------------------------------------------------------------
// Reveal.

namespace {

// ASCII is unchanged by the NFKD normalisation BIP39 asks for, so such a text can enter the seed
// as it stands.
bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Steps 3 and 4 past the first lock: open, read the words, derive. The pass
// phrase is wiped as soon as the opening call returned.
rt::Task<std::optional<std::string>> open_and_derive(SalesRpc& rpc, Text& passphrase, std::int32_t account) {
  Json unlock = Json::array();
  std::string copy(passphrase.view());
  unlock.push_back(std::move(copy));
  secret::wipe(copy);  // a short text leaves its bytes behind in the moved-from object
  unlock.push_back(kUnlockSeconds);
  auto opened = co_await rpc.call("walletpassphrase", std::move(unlock));
  passphrase.wipe();
  secret::wipe(unlock);  // what the move left behind
  if (!opened) co_return std::nullopt;

  auto answer = co_await rpc.call("getmywords", Json::array());
  if (!answer) co_return std::nullopt;
  // Must live to the end of this function: list and extension point into it.
  const SecretJson words_answer(std::move(*answer));
  secret::wipe(*answer);
  const Json& found = words_answer.value();
  const Json* list = member(found, "word_list");
  if (!list || !list->is_string()) co_return std::nullopt;
  std::string_view extension;
  if (const Json* p = member(found, "passphrase"); p && p->is_string()) extension = p->get_ref<const std::string&>();
  if (!ascii(extension)) co_return std::nullopt;
  const auto phrase = words::check(list->get_ref<const std::string&>());
  if (!phrase) co_return std::nullopt;
  const auto seed = identity::seed_from_words(phrase->text(), extension);
  if (!seed) co_return std::nullopt;
  co_return account_xpub_at(seed->span(), account);
}

// The reveal's five node calls in order; the key text or nothing.
rt::Task<Result<Json>> reveal_steps(SalesRpc& rpc, Text& passphrase, std::int32_t account) {
  auto failed = [] { return fail(std::string(kRevealFailure)); };
  auto info = co_await rpc.call("getwalletinfo", Json::array());
  if (!info) co_return failed();
  // An unencrypted wallet has no "unlocked_until", and no pass phrase to check.
  if (!jsonnum::member_i64(*info, "unlocked_until") || passphrase.empty()) co_return failed();

  // Locked first, even when it was open, so a wrong pass phrase leaves it shut.
  if (!co_await rpc.call("walletlock", Json::array())) co_return failed();
  // Failure comes back as an empty optional, so control still reaches the closing lock below.
  auto key = co_await open_and_derive(rpc, passphrase, account);
  // Locked again whatever happened; should this fail, the 20 s bound the opening.
  const bool locked = static_cast<bool>(co_await rpc.call("walletlock", Json::array()));
  // A derived key is withheld when the closing lock failed. After success the wallet is locked,
  // even if it was open before.
  if (!key || !locked) co_return failed();
  co_return Json(std::move(*key));
}

}  // namespace

rt::Task<Result<std::string>> reveal_account_with(SalesRpc& rpc, Text passphrase, std::int32_t account) {
  if (account < 0) co_return fail(std::string(kRevealFailure));
  // Its own locks must not fall under another operation holding the wallet
  // open: it waits for the last one out and keeps other openings off meanwhile.
  sends::Operation op = [&rpc, &passphrase, account] { return reveal_steps(rpc, passphrase, account); };
  // The operation refers to the pass phrase in this coroutine's frame and to the caller's rpc, so
  // the job must be awaited here to its end.
  auto job = sends::with_wallet_alone(std::move(op));
  auto r = co_await std::move(job);
  // Covers runs that stopped before the opening call, such as a failed "getwalletinfo", where the
  // inner wipe was not reached.
  passphrase.wipe();
  if (!r || !r->is_string()) co_return fail(std::string(kRevealFailure));
  co_return r->get<std::string>();
}

rt::Task<Result<std::string>> reveal_with(SalesRpc& rpc, Text passphrase) {
  auto job = reveal_account_with(rpc, std::move(passphrase), kSalesAccount);
  auto r = co_await std::move(job);
  co_return r;
}

// One permit, taken by the desk command and not by reveal_with, so direct callers are not
// serialised by it.
rt::Semaphore GATE(1);

void register_commands(lib::Table& table) {
  table.task("sales_account_balance", {"addresses"},
             [](std::vector<std::string> addresses) -> rt::Task<Result<Json>> {
               NativeRpc rpc;
               auto r = co_await balance_with(rpc, std::move(addresses));
               co_return r;
             });
  table.task("sales_account_reveal", {"passphrase"}, [](std::string passphrase) -> rt::Task<Result<Json>> {
    // Moved into the holder before waiting for the permit, so the pass phrase does not sit in a
    // plain string while another reveal runs.
    Text held(std::move(passphrase));
    auto permit = co_await GATE.acquire();
    NativeRpc rpc;
    auto r = co_await reveal_with(rpc, std::move(held));
    if (!r) co_return fail(std::move(r.error()));
    co_return Json(std::move(*r));
  });
}

}  // namespace sales_account
