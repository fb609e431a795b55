#include "market/market.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "shop/refund.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"

namespace market {

Slot PENDING;

namespace {

constexpr std::string_view kBadAsset = "상품 이름이 올바르지 않아요.";
constexpr std::string_view kNoFeeAddress = "수수료 주소가 없어요.";
constexpr std::string_view kBadAddressText = "주소가 올바르지 않아요.";
constexpr std::string_view kNotBuilt = "거래를 만들지 못했어요.";
constexpr std::string_view kShort =
    "잔액이 모자라요(가격과 네트워크 수수료를 합친 금액이 필요해요). 돈은 나가지 않았어요.";
constexpr std::string_view kNotFunded = "거래를 채우지 못했어요.";
constexpr std::string_view kFeeUnknown = "네트워크 수수료를 알 수 없어요.";
constexpr std::string_view kFeeTooLarge = "네트워크 수수료가 이상하게 커서 만들지 않았어요.";
constexpr std::string_view kUnreadable = "거래를 읽지 못했어요.";
constexpr std::string_view kBadValue = "거래 금액을 읽지 못했어요.";
constexpr std::string_view kMemoDiffers = "거래의 기록(메모)이 약속과 달라서 만들지 않았어요.";
constexpr std::string_view kBadOutputAddress = "출력 주소를 읽지 못했어요.";
constexpr std::string_view kSellerDiffers = "판매자에게 가는 금액이 약속과 달라서 만들지 않았어요.";
constexpr std::string_view kFeeDiffers = "수수료 금액이 약속과 달라서 만들지 않았어요.";
constexpr std::string_view kForeignChange = "거스름이 내 지갑이 아닌 곳으로 가서 만들지 않았어요.";
constexpr std::string_view kUnexpectedOutput = "거래에 예상하지 못한 출력이 있어서 만들지 않았어요.";
constexpr std::string_view kWrongShape = "거래의 받는 곳 구성이 약속과 달라서 만들지 않았어요.";
constexpr std::string_view kNotSigned = "서명을 마치지 못했어요. 돈은 나가지 않았어요.";
constexpr std::string_view kSignedUnreadable = "서명한 거래를 읽지 못했어요.";
constexpr std::string_view kNoTxid = "sendrawtransaction did not return a txid";

Clock& clock_seam() {
  static Clock clock;
  return clock;
}

std::chrono::steady_clock::time_point now() {
  if (const auto& c = clock_seam()) return c();
  return std::chrono::steady_clock::now();
}

std::string trim_blanks(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

bool lower_hex_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string atoms_text(Atoms a) {
  return std::to_string(a);
}

// Decimal text "[+-]digits[.digits][e[+-]digits]" as atoms (10^-8 units), the
// ninth decimal and below rounding halves away from zero. Saturates at the
// largest unsigned value; nothing for a negative value or a text of another form.
std::optional<Atoms> atoms_of_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  long exponent = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (point) --exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) eneg = text[i++] == '-';
    long e = 0;
    const std::size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      e = std::min(e * 10 + (text[i] - '0'), 100000L);
    if (i == start) return std::nullopt;
    exponent += eneg ? -e : e;
  }
  if (i != text.size()) return std::nullopt;
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return Atoms{0};  // zero, negative zero too
  if (negative) return std::nullopt;
  digits.erase(0, first);
  exponent += 8;
  // Cut below the atom; the first digit cut decides the rounding.
  bool round_up = false;
  if (exponent < 0) {
    const auto cut = static_cast<std::size_t>(-exponent);
    if (cut > digits.size()) {
      digits.clear();
    } else {
      round_up = digits[digits.size() - cut] >= '5';
      digits.resize(digits.size() - cut);
    }
    exponent = 0;
  }
  constexpr Atoms kTop = std::numeric_limits<Atoms>::max();
  if (digits.size() + static_cast<std::size_t>(exponent) > 20) return kTop;
  Atoms v = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(v, Atoms{10}, &v) || __builtin_add_overflow(v, Atoms(c - '0'), &v))
      return kTop;
  }
  for (long k = 0; k < exponent; ++k)
    if (__builtin_mul_overflow(v, Atoms{10}, &v)) return kTop;
  if (round_up && __builtin_add_overflow(v, Atoms{1}, &v)) return kTop;
  return v;
}

// The own-address test as a sorted set.
struct OwnSet {
  std::set<std::string> addresses;
  bool operator()(const std::string& a) const { return addresses.contains(a); }
};

std::string fresh_purchase_id() {
  std::array<std::uint8_t, 12> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return hex::encode(std::span<const std::uint8_t>(bytes));
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The outputs of "createrawtransaction": seller, fee (when planned), memo bytes.
Json outputs_of(const Expected& plan) {
  Json out = Json::object();
  out[plan.seller_address] = rvn_text(plan.seller_atoms);
  if (plan.fee_address) out[*plan.fee_address] = rvn_text(plan.fee_atoms);
  out["data"] = plan.memo_script.substr(4);
  return out;
}

Json json_of(const std::vector<Outpoint>& coins) {
  Json out = Json::array();
  for (const auto& c : coins)
    out.push_back(Json{{"txid", c.txid}, {"vout", c.vout}});
  return out;
}

// [{"txid", "vout"}, ...] as written by json_of, or by the node in a decoded
// transaction's "vin"; nothing for any other shape.
std::optional<std::vector<Outpoint>> outpoints_of(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<Outpoint> out;
  for (const auto& in : list) {
    if (!in.is_object()) return std::nullopt;
    const auto txid = in.find("txid");
    const auto vout = jsonnum::member_i64(in, "vout");
    if (txid == in.end() || !txid->is_string() || txid->get_ref<const std::string&>().size() != 64 ||
        !lower_hex_only(txid->get_ref<const std::string&>()) || !vout || *vout < 0 || *vout > 0xFFFFFFFFLL)
      return std::nullopt;
    out.push_back(Outpoint{txid->get<std::string>(), static_cast<std::uint32_t>(*vout)});
  }
  return out;
}

bool shares_a_coin(const std::vector<Outpoint>& a, const std::vector<Outpoint>& b) {
  return std::any_of(a.begin(), a.end(), [&](const Outpoint& c) { return std::find(b.begin(), b.end(), c) != b.end(); });
}

// --- purchases closed as not sent ---------------------------------------------
//
// "market-unsent.json" beside the payout journal: every purchase closed as not
// sent whose coins no sent purchase has spent yet, {"lost": [{"txid",
// "inputs"}]}. Written only under the journal kind's mutation guard.

struct Lost {
  std::string txid;
  std::vector<Outpoint> inputs;
};

std::filesystem::path lost_path() {
  return sends::ledger_folder() / "market-unsent.json";
}

// The list; empty without a file. A file that cannot be read or understood
// may hide a purchase that can still be mined: kUnconfirmed, as the journal
// answers for its own unreadable records.
Result<std::vector<Lost>> read_lost() {
  const auto path = lost_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return fail(std::string(payout_guard::kUnconfirmed));
    return std::vector<Lost>{};
  }
  const auto bytes = atomic_file::read(path);
  if (!bytes) return fail(std::string(payout_guard::kUnconfirmed));
  const Json doc = Json::parse(*bytes, nullptr, false);
  const auto list = doc.is_object() ? doc.find("lost") : doc.end();
  if (!doc.is_object() || list == doc.end() || !list->is_array()) return fail(std::string(payout_guard::kUnconfirmed));
  std::vector<Lost> out;
  for (const auto& entry : *list) {
    const auto txid = entry.is_object() ? entry.find("txid") : entry.end();
    const auto inputs = entry.is_object() && entry.contains("inputs") ? outpoints_of(entry["inputs"]) : std::nullopt;
    if (!entry.is_object() || txid == entry.end() || !txid->is_string() || !inputs || inputs->empty())
      return fail(std::string(payout_guard::kUnconfirmed));
    out.push_back(Lost{txid->get<std::string>(), std::move(*inputs)});
  }
  return out;
}

Result<void> write_lost(const std::vector<Lost>& lost) {
  Json list = Json::array();
  for (const auto& l : lost)
    list.push_back(Json{{"txid", l.txid}, {"inputs", json_of(l.inputs)}});
  return payout_guard::atomic_write(lost_path(), Json{{"lost", std::move(list)}}.dump());
}

// Removes the entries `gone` picks; the caller holds the mutation guard.
Result<void> drop_lost_where(const std::function<bool(const Lost&)>& gone) {
  auto lost = read_lost();
  if (!lost) return fail(std::move(lost.error()));
  const auto before = lost->size();
  std::erase_if(*lost, gone);
  if (lost->size() == before) return {};
  return write_lost(*lost);
}

// A purchase that spends `spent` reached the node: every purchase closed as
// not sent that shares a coin with it can no longer be mined beside it.
// Best effort: an entry left behind only makes a later purchase wait for a
// block (kWaitForBlock) until the chain shows its coin spent.
void forget_covered(const std::vector<Outpoint>& spent) {
  auto guard = payout_guard::MutationGuard::take(sends::ledger_folder(), kJournalKind);
  if (!guard) return;
  (void)drop_lost_where([&](const Lost& l) { return shares_a_coin(l.inputs, spent); });
}

}  // namespace

void set_clock_for_tests(Clock clock) {
  clock_seam() = std::move(clock);
}

std::string rvn_text(Atoms atoms) {
  std::string frac = std::to_string(atoms % kAtomsPerRvn);
  frac.insert(0, 8 - frac.size(), '0');
  return std::to_string(atoms / kAtomsPerRvn) + "." + frac;
}

std::optional<Atoms> atoms_of_rvn(const Json& value) {
  if (value.is_number_unsigned()) return atoms_of_decimal(std::to_string(value.get<std::uint64_t>()));
  if (value.is_number_integer()) return atoms_of_decimal(std::to_string(value.get<std::int64_t>()));
  // The exact reading of a node answer keeps every number with a fraction as
  // the node's own text; a double here would already have lost atoms.
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return std::nullopt;
  return atoms_of_decimal(text);
}

std::optional<std::string> txid_of_hex(std::string_view text) {
  const auto bytes = hex::decode(text);
  if (!bytes) return std::nullopt;
  const auto once = digest::sha256(std::span<const std::uint8_t>(*bytes));
  auto twice = digest::sha256(std::span<const std::uint8_t>(once));
  std::reverse(twice.begin(), twice.end());
  return hex::encode(std::span<const std::uint8_t>(twice));
}

Result<Atoms> parse_atoms(std::string_view text, bool allow_zero) {
  std::string t = trim_blanks(text);
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail(std::string(kBadAmount));
  Atoms v = 0;
  for (char c : t) {
    if (__builtin_mul_overflow(v, Atoms{10}, &v) || __builtin_add_overflow(v, Atoms(c - '0'), &v))
      return fail(std::string(kBadAmount));
  }
  if (v > kMaxAtoms || (v == 0 && !allow_zero)) return fail(std::string(kBadAmount));
  return v;
}

Result<void> validate_plan_inputs(const std::string& seller, const std::optional<std::string>& fee,
                                  const std::string& memo) {
  bool memo_ok = memo.size() >= 8 && memo.size() <= 154 && starts_with(memo, "6a") && lower_hex_only(memo);
  if (memo_ok) {
    const auto n = std::stoul(memo.substr(2, 2), nullptr, 16);
    memo_ok = memo.size() == 2 * n + 4;
  }
  if (!memo_ok) return fail(std::string(kBadMemo));
  if (fee && *fee == seller) return fail(std::string(kSameAddresses));
  return {};
}

Result<Json> inspect_decoded(const Json& decoded, const Expected& plan,
                             const std::function<bool(const std::string&)>& is_own) {
  const Json* vout = decoded.is_object() && decoded.contains("vout") ? &decoded["vout"] : nullptr;
  if (vout == nullptr || !vout->is_array()) return fail(std::string(kUnreadable));
  Json described = Json::array();
  int sellers = 0, fees = 0, memos = 0, changes = 0;
  auto describe = [&described](const char* role, Json address, Atoms atoms) {
    Json d = Json::object();
    d["role"] = role;
    d["address"] = std::move(address);
    d["atoms"] = atoms_text(atoms);
    described.push_back(std::move(d));
  };
  for (const auto& out : *vout) {
    if (!out.is_object() || !out.contains("scriptPubKey") || !out["scriptPubKey"].is_object())
      return fail(std::string(kUnreadable));
    const Json& spk = out["scriptPubKey"];
    const std::string type =
        spk.contains("type") && spk["type"].is_string() ? spk["type"].get<std::string>() : "";
    const std::string script =
        spk.contains("hex") && spk["hex"].is_string() ? spk["hex"].get<std::string>() : "";
    const auto atoms = out.contains("value") ? atoms_of_rvn(out["value"]) : std::nullopt;
    if (!atoms) return fail(std::string(kBadValue));
    if (type == "nulldata") {
      if (script != plan.memo_script || *atoms != 0) return fail(std::string(kMemoDiffers));
      describe("memo", nullptr, 0);
      ++memos;
    } else if (type == "pubkeyhash") {
      const Json* addresses = spk.contains("addresses") ? &spk["addresses"] : nullptr;
      if (addresses == nullptr || !addresses->is_array() || addresses->size() != 1 ||
          !(*addresses)[0].is_string())
        return fail(std::string(kBadOutputAddress));
      const std::string address = (*addresses)[0].get<std::string>();
      if (address == plan.seller_address) {
        if (*atoms != plan.seller_atoms) return fail(std::string(kSellerDiffers));
        describe("seller", address, plan.seller_atoms);
        ++sellers;
      } else if (plan.fee_address && address == *plan.fee_address) {
        if (plan.fee_atoms == 0 || *atoms != plan.fee_atoms) return fail(std::string(kFeeDiffers));
        describe("fee", address, plan.fee_atoms);
        ++fees;
      } else {
        if (!is_own(address)) return fail(std::string(kForeignChange));
        describe("change", address, *atoms);
        ++changes;
      }
    } else {
      return fail(std::string(kUnexpectedOutput));
    }
  }
  const int fees_wanted = plan.fee_atoms > 0 ? 1 : 0;
  if (sellers != 1 || memos != 1 || changes > 1 || fees != fees_wanted) return fail(std::string(kWrongShape));
  return described;
}

rt::Task<std::string> ensure_sales_allowed() {
  auto info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  if (!info || !info->is_object()) co_return std::string();
  const auto it = info->find("chain");
  if (it == info->end() || !it->is_string()) co_return std::string();
  co_return it->get<std::string>();
}

namespace {

// Whether the node holds the coin unspent, in its memory pool's view when
// `with_pool`; the node's failure when it cannot say.
rt::Task<Result<bool>> unspent(const Outpoint& coin, bool with_pool) {
  auto out = co_await vezav::call_rpc("gettxout", vezav::array_of(coin.txid, coin.vout, with_pool));
  if (!out) co_return fail(std::move(out.error()));
  co_return !out->is_null();
}

// Whether the transaction that made the coin is in a block.
rt::Task<Result<bool>> made_in_a_block(const Outpoint& coin) {
  auto tx = co_await vezav::call_rpc("gettransaction", vezav::array_of(coin.txid));
  if (!tx) co_return fail(std::move(tx.error()));
  co_return tx->is_object() && jsonnum::member_i64(*tx, "confirmations").value_or(0) >= 1;
}

// The coins of the purchases closed as not sent that the next purchase must
// spend: each such purchase shares at least one coin with it, so at most one
// of the two can ever be mined. A purchase whose coins a block has already
// spent elsewhere can never be mined and is forgotten; one whose coins only
// a waiting transaction spends is refused with kWaitForBlock.
rt::Task<Result<std::vector<Outpoint>>> coins_to_respend() {
  auto lost = read_lost();
  if (!lost) co_return fail(std::move(lost.error()));
  std::vector<Outpoint> must;
  std::vector<std::string> dead;
  for (const Lost& l : *lost) {
    bool covered = false;
    for (const Outpoint& coin : l.inputs) {
      auto free = co_await unspent(coin, true);
      if (!free) co_return fail(std::move(free.error()));
      if (!*free) continue;
      covered = true;
      if (std::find(must.begin(), must.end(), coin) == must.end()) must.push_back(coin);
    }
    if (covered) continue;
    bool spent_in_a_block = false;
    for (const Outpoint& coin : l.inputs) {
      auto in_chain = co_await unspent(coin, false);
      if (!in_chain) co_return fail(std::move(in_chain.error()));
      if (*in_chain) continue;
      // Missing from the chain's coins: spent in a block, or made by a
      // transaction still waiting itself.
      auto made = co_await made_in_a_block(coin);
      if (!made) co_return fail(std::move(made.error()));
      if (*made) {
        spent_in_a_block = true;
        break;
      }
    }
    if (!spent_in_a_block) co_return fail(std::string(kWaitForBlock));
    dead.push_back(l.txid);
  }
  if (!dead.empty()) {
    // Best effort: a dead entry left behind is only looked at again.
    if (auto guard = payout_guard::MutationGuard::take(sends::ledger_folder(), kJournalKind))
      (void)drop_lost_where([&](const Lost& l) { return std::find(dead.begin(), dead.end(), l.txid) != dead.end(); });
  }
  co_return must;
}

}  // namespace

rt::Task<Result<Json>> market_purchase_prepare(PrepareArgs args) {
  const std::string chain = co_await ensure_sales_allowed();
  if (args.asset.size() < 3 || args.asset.size() > 40 || !starts_with(args.asset, "SW."))
    co_return fail(std::string(kBadAsset));
  const auto seller_atoms = parse_atoms(args.seller_atoms, false);
  if (!seller_atoms) co_return fail(seller_atoms.error());
  const auto fee_atoms = parse_atoms(args.fee_atoms, true);
  if (!fee_atoms) co_return fail(fee_atoms.error());
  if (auto ok = validate_plan_inputs(args.seller_address, args.fee_address, args.memo_script); !ok)
    co_return fail(ok.error());

  Expected plan;
  plan.seller_address = args.seller_address;
  plan.memo_script = args.memo_script;
  plan.seller_atoms = *seller_atoms;
  plan.fee_atoms = *fee_atoms;
  if (*fee_atoms > 0) {
    if (!args.fee_address) co_return fail(std::string(kNoFeeAddress));
    plan.fee_address = args.fee_address;
  }

  std::vector<std::string> to_check;
  to_check.push_back(plan.seller_address);
  if (plan.fee_address) to_check.push_back(*plan.fee_address);
  for (const auto& address : to_check) {
    auto v = co_await vezav::call_rpc("validateaddress", vezav::array_of(address));
    if (!v) co_return fail(std::move(v.error()));
    if (!v->is_object() || !v->contains("isvalid") || (*v)["isvalid"] != true)
      co_return fail(std::string(kBadAddressText));
  }

  auto must = co_await coins_to_respend();
  if (!must) co_return fail(std::move(must.error()));

  auto raw = co_await vezav::call_rpc("createrawtransaction", vezav::array_of(json_of(*must), outputs_of(plan)));
  if (!raw) co_return fail(std::move(raw.error()));
  if (!raw->is_string()) co_return fail(std::string(kNotBuilt));

  Json options = Json::object();
  options["lockUnspents"] = false;
  auto funded =
      co_await vezav::call_rpc_exact("fundrawtransaction", vezav::array_of(raw->get<std::string>(), options));
  if (!funded) {
    std::string lower = funded.error();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("insufficient") != std::string::npos) co_return fail(std::string(kShort));
    co_return fail(std::move(funded.error()));
  }
  if (!funded->is_object() || !funded->contains("hex") || !(*funded)["hex"].is_string())
    co_return fail(std::string(kNotFunded));
  const std::string funded_hex = (*funded)["hex"].get<std::string>();
  const auto fee_value = funded->contains("fee") ? atoms_of_rvn((*funded)["fee"]) : std::nullopt;
  if (!fee_value) co_return fail(std::string(kFeeUnknown));
  if (*fee_value > kMaxNetworkFee) co_return fail(std::string(kFeeTooLarge));

  auto decoded = co_await vezav::call_rpc_exact("decoderawtransaction", vezav::array_of(funded_hex));
  if (!decoded) co_return fail(std::move(decoded.error()));

  OwnSet own;
  if (decoded->is_object() && decoded->contains("vout") && (*decoded)["vout"].is_array()) {
    for (const auto& out : (*decoded)["vout"]) {
      if (!out.is_object() || !out.contains("scriptPubKey")) continue;
      const Json& spk = out["scriptPubKey"];
      if (!spk.is_object() || !spk.contains("addresses") || !spk["addresses"].is_array() ||
          spk["addresses"].empty() || !spk["addresses"][0].is_string())
        continue;
      const std::string address = spk["addresses"][0].get<std::string>();
      if (address == plan.seller_address || (plan.fee_address && address == *plan.fee_address)) continue;
      auto v = co_await vezav::call_rpc("validateaddress", vezav::array_of(address));
      if (!v) co_return fail(std::move(v.error()));
      if (v->is_object() && v->contains("ismine") && (*v)["ismine"] == true) own.addresses.insert(address);
    }
  }
  auto outputs = inspect_decoded(*decoded, plan, own);
  if (!outputs) co_return fail(std::move(outputs.error()));
  const auto inputs =
      decoded->is_object() && decoded->contains("vin") ? outpoints_of((*decoded)["vin"]) : std::nullopt;
  if (!inputs || inputs->empty()) co_return fail(std::string(kUnreadable));
  for (const auto& coin : *must)
    if (std::find(inputs->begin(), inputs->end(), coin) == inputs->end()) co_return fail(std::string(kNotFunded));

  const std::string id = fresh_purchase_id();
  if (id.empty()) co_return fail(std::string(kInternal));
  Json answer = Json::object();
  answer["id"] = id;
  answer["asset"] = args.asset;
  answer["outputs"] = std::move(*outputs);
  answer["network_fee_atoms"] = atoms_text(*fee_value);
  answer["total_atoms"] = atoms_text(plan.seller_atoms + plan.fee_atoms + *fee_value);
  answer["seller_atoms"] = atoms_text(plan.seller_atoms);
  answer["fee_atoms"] = atoms_text(plan.fee_atoms);
  answer["chain"] = chain;
  answer["expires_secs"] = kHoldFor.count();

  Pending held;
  held.id = id;
  held.funded_hex = funded_hex;
  held.chain = chain;
  held.summary = answer;
  held.created = now();
  held.inputs = *inputs;
  {
    std::lock_guard lock(PENDING.lock);
    PENDING.held = std::move(held);
  }
  co_return answer;
}

namespace {

// Signs the held transaction and sends it through the payout journal, its id
// known to the program as its own before the node hears of it. The journal's
// intent names the coins it spends, so a purchase closed later as not sent
// can be kept from being paid a second time beside its successor.
rt::Task<Result<Json>> sign_and_send(std::string funded_hex, std::string asset, std::vector<Outpoint> inputs) {
  auto signed_answer = co_await vezav::call_rpc("signrawtransaction", vezav::array_of(funded_hex));
  if (!signed_answer) co_return fail(std::move(signed_answer.error()));
  if (!signed_answer->is_object() || !signed_answer->contains("complete") ||
      (*signed_answer)["complete"] != true)
    co_return fail(std::string(kNotSigned));
  if (!signed_answer->contains("hex") || !(*signed_answer)["hex"].is_string())
    co_return fail(std::string(kSignedUnreadable));
  const std::string signed_hex = (*signed_answer)["hex"].get<std::string>();
  const auto txid = txid_of_hex(signed_hex);
  if (!txid) co_return fail(std::string(kSignedUnreadable));
  // The wallet's watch for spends must know this one before it can appear.
  refund::remember_ours(*txid);
  Json intent_parts = Json::array();
  intent_parts.push_back("market");
  intent_parts.push_back(asset);
  intent_parts.push_back(*txid);
  intent_parts.push_back(json_of(inputs));
  auto txid_reader = [](const Json& a) -> std::optional<std::string> {
    if (a.is_string()) return a.get<std::string>();
    return std::nullopt;
  };
  auto sent =
      co_await sends::journaled_once(std::string(kJournalKind), intent_parts.dump(), "sendrawtransaction",
                                     vezav::array_of(signed_hex), txid_reader, std::string(kNoTxid));
  if (sent) forget_covered(inputs);
  co_return sent;
}

// The open purchase of the journal, with what its intent names.
struct OpenPurchase {
  payout_guard::OpenRecord record;
  std::string asset;
  std::string txid;
  std::vector<Outpoint> inputs;  // empty in a record written before they were kept
};

Result<std::optional<OpenPurchase>> open_purchase() {
  auto record = payout_guard::open_record(sends::ledger_folder(), kJournalKind);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return std::optional<OpenPurchase>();
  // The intent sign_and_send writes: ["market", asset, txid, inputs]; older
  // records lack the inputs.
  const Json parts = Json::parse((*record)->intent, nullptr, false);
  if (!parts.is_array() || (parts.size() != 3 && parts.size() != 4) || parts[0] != "market" ||
      !parts[1].is_string() || !parts[2].is_string())
    return fail(std::string(payout_guard::kUnconfirmed));
  std::vector<Outpoint> inputs;
  if (parts.size() == 4) {
    auto read = outpoints_of(parts[3]);
    if (!read) return fail(std::string(payout_guard::kUnconfirmed));
    inputs = std::move(*read);
  }
  return std::optional<OpenPurchase>(OpenPurchase{std::move(**record), parts[1].get<std::string>(),
                                                  parts[2].get<std::string>(), std::move(inputs)});
}

// What the node can say of a transaction.
enum class Seen {
  knows,       // in its wallet or its memory pool, or in a block
  conflicted,  // in its wallet, another spend of its coins in a block
  unknown,     // the node answered: neither in its wallet nor in its memory pool
  silent,      // the node could not be asked, or gave no readable answer
};

struct Sighting {
  Seen seen = Seen::silent;
  std::int64_t confirmations = 0;  // for knows and conflicted
  std::string why;                 // for silent: the node's reason
};

// The node's "Invalid or non-wallet transaction id" and "No such mempool or
// blockchain transaction".
constexpr std::int64_t kNoSuchTransaction = -5;

rt::Task<Sighting> sighting_of(std::string txid) {
  auto tx = co_await vezav::call_rpc_detailed("gettransaction", vezav::array_of(txid));
  if (tx) {
    const auto confirmations = tx->is_object() ? jsonnum::member_i64(*tx, "confirmations") : std::nullopt;
    if (!confirmations) co_return Sighting{Seen::silent, 0, std::string(kUnreadable)};
    co_return Sighting{*confirmations < 0 ? Seen::conflicted : Seen::knows, *confirmations, {}};
  }
  if (tx.error().code != kNoSuchTransaction) co_return Sighting{Seen::silent, 0, std::move(tx.error().message)};
  // Not the wallet's: the memory pool (and, with an index, the chain) may
  // still hold it.
  auto raw = co_await vezav::call_rpc_detailed("getrawtransaction", vezav::array_of(txid, true));
  if (raw) {
    const auto confirmations = raw->is_object() ? jsonnum::member_i64(*raw, "confirmations") : std::nullopt;
    co_return Sighting{Seen::knows, std::max<std::int64_t>(confirmations.value_or(0), 0), {}};
  }
  if (raw.error().code != kNoSuchTransaction) co_return Sighting{Seen::silent, 0, std::move(raw.error().message)};
  co_return Sighting{Seen::unknown, 0, {}};
}

const char* seen_name(Seen seen) {
  switch (seen) {
    case Seen::knows:
      return "knows";
    case Seen::conflicted:
      return "conflicted";
    case Seen::unknown:
      return "unknown";
    case Seen::silent:
      break;
  }
  return "silent";
}

// Closes `open` as sent (its transaction recorded) or not, under the kind's
// mutation guard and only while it is still the open purchase: between the
// reading and now another call may have closed it, and a new purchase opened.
// A purchase closed as not sent is kept in "market-unsent.json" first, so no
// crash between the two steps lets a later purchase skip its coins.
Result<void> close_open(const OpenPurchase& open, bool sent) {
  const std::filesystem::path folder = sends::ledger_folder();
  auto guard = payout_guard::MutationGuard::take(folder, kJournalKind);
  if (!guard) return fail(std::move(guard.error()));
  auto now = payout_guard::open_record(folder, kJournalKind);
  if (!now) return fail(std::move(now.error()));
  if (!*now) return {};
  if ((*now)->id != open.record.id) return fail(std::string(kOtherOpen));
  payout_guard::Pending pending = payout_guard::pending_of(folder, kJournalKind, **now);
  if (sent) {
    if (auto done = std::move(pending).complete(open.txid); !done) return done;
    (void)drop_lost_where([&](const Lost& l) { return shares_a_coin(l.inputs, open.inputs); });
    return {};
  }
  if (!open.inputs.empty()) {
    auto lost = read_lost();
    if (!lost) return fail(std::move(lost.error()));
    if (std::none_of(lost->begin(), lost->end(), [&](const Lost& l) { return l.txid == open.txid; })) {
      lost->push_back(Lost{open.txid, open.inputs});
      if (auto kept = write_lost(*lost); !kept) return kept;
    }
  }
  return std::move(pending).abandon_unsent();
}

}  // namespace

rt::Task<Result<Json>> market_purchase_open() {
  auto open = open_purchase();
  if (!open) co_return fail(std::move(open.error()));
  if (!*open) co_return Json{{"open", false}};
  const std::string txid = (*open)->txid;
  const Sighting seen = co_await sighting_of(txid);
  // In a block, the purchase was sent: nothing is left to look over.
  if (seen.seen == Seen::knows && seen.confirmations >= 1) {
    if (auto closed = close_open(**open, true); !closed) co_return fail(std::move(closed.error()));
    co_return Json{{"open", false}, {"closed", txid}};
  }
  const bool counted = seen.seen == Seen::knows || seen.seen == Seen::conflicted;
  Json answer = Json::object();
  answer["open"] = true;
  answer["asset"] = (*open)->asset;
  answer["txid"] = txid;
  answer["confirmations"] = counted ? Json(seen.confirmations) : Json(nullptr);
  answer["node"] = seen_name(seen.seen);
  co_return answer;
}

rt::Task<Result<Json>> market_purchase_ack(std::string txid) {
  auto open = open_purchase();
  if (!open) co_return fail(std::move(open.error()));
  if (!*open) co_return Json{{"open", false}};
  if ((*open)->txid != txid) co_return fail(std::string(kOtherOpen));
  const Sighting seen = co_await sighting_of(txid);
  switch (seen.seen) {
    case Seen::silent:
      co_return fail(std::string(kNodeSilent) + " (" + seen.why + ")");
    case Seen::conflicted:
      // The node counts a conflicted transaction as minus the depth of the
      // spend that took its place.
      if (seen.confirmations > -kConflictBuried) co_return fail(std::string(kConflicted));
      break;
    case Seen::knows:
    case Seen::unknown:
      break;
  }
  // A transaction the node holds was sent and is recorded so; one it holds
  // nowhere is closed as not sent, its coins kept for the next purchase.
  if (auto closed = close_open(**open, seen.seen == Seen::knows); !closed) co_return fail(std::move(closed.error()));
  co_return Json{{"open", false}};
}

rt::Task<Result<Json>> market_purchase_send(std::string id, std::optional<std::string> passphrase) {
  std::optional<Pending> taken;
  try {
    std::lock_guard lock(PENDING.lock);
    taken = std::exchange(PENDING.held, std::nullopt);
  } catch (const std::system_error&) {
    co_return fail(std::string(kInternal));
  }
  if (!taken || taken->id != id || now() - taken->created > kHoldFor)
    co_return fail(std::string(kNothingHeld));
  const std::string chain = co_await ensure_sales_allowed();
  if (chain != taken->chain) co_return fail(std::string(kChainChanged));

  // A lost answer whose transaction has since been mined no longer blocks
  // this one; any other open purchase is refused by the journal below.
  (void)co_await market_purchase_open();

  const std::string funded_hex = taken->funded_hex;
  const std::string asset = taken->summary.value("asset", std::string());
  const std::vector<Outpoint> inputs = taken->inputs;
  sends::Operation op = [funded_hex, asset, inputs]() { return sign_and_send(funded_hex, asset, inputs); };
  sends::UnlockPolicy policy;
  policy.seconds = 30;
  auto sent = co_await sends::with_unlocked_as(std::move(passphrase), std::move(op), policy);
  if (!sent) {
    if (starts_with(sent.error(), "지갑이 잠겨 있습니다") ||
        starts_with(sent.error(), "암호가 맞지 않습니다")) {
      try {
        std::lock_guard lock(PENDING.lock);
        PENDING.held = std::move(taken);
      } catch (const std::system_error&) {
      }
    }
    co_return fail(std::move(sent.error()));
  }
  Json answer = Json::object();
  answer["txid"] = std::move(*sent);
  answer["summary"] = taken->summary;
  co_return answer;
}

void market_purchase_cancel() {
  try {
    std::lock_guard lock(PENDING.lock);
    PENDING.held.reset();
  } catch (const std::system_error&) {
  }
}

void register_commands(lib::Table& table) {
  table.task("market_purchase_prepare",
             {"asset", "sellerAddress", "sellerAtoms", "feeAddress", "feeAtoms", "memoScript"},
             [](std::string asset, std::string seller_address, std::string seller_atoms,
                std::optional<std::string> fee_address, std::string fee_atoms, std::string memo_script) {
               PrepareArgs a;
               a.asset = std::move(asset);
               a.seller_address = std::move(seller_address);
               a.seller_atoms = std::move(seller_atoms);
               a.fee_address = std::move(fee_address);
               a.fee_atoms = std::move(fee_atoms);
               a.memo_script = std::move(memo_script);
               return market_purchase_prepare(std::move(a));
             });
  table.task("market_purchase_send", {"id", "passphrase"},
             [](std::string id, std::optional<std::string> passphrase) {
               return market_purchase_send(std::move(id), std::move(passphrase));
             });
  table.task("market_purchase_open", {}, [] { return market_purchase_open(); });
  table.task("market_purchase_ack", {"txid"}, [](std::string txid) { return market_purchase_ack(std::move(txid)); });
  table.sync("market_purchase_cancel", {}, []() -> Json {
    market_purchase_cancel();
    return nullptr;
  });
}

}  // namespace market
