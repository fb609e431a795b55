/*
 * Converts figures between decimal text and whole units of 10^-8, and builds and signs the selling
 * side of a swap on top of them. The table commands read the page's figures with figure_of, then
 * run swap_ready, swap_make_lot or swap_offer, each of which looks for a lot with exact_outpoint.
 * Making a lot sends the quantity to a fresh address; an offer spends a lot that already exists.
 * The work that sends or signs runs as a closure inside with_wallet_open, after the lookup, so a
 * missing lot is reported without opening the wallet. Node answers whose figures get compared come
 * through call_rpc_exact, because atoms_or_zero reads a double as 0.
 */
#include "market/swap.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "common/json.h"
#include "common/korean.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/refund.h"
#include "wallet/wallet.h"

namespace swap {
namespace {

constexpr std::string_view kLotNote =
    "묶음을 만드는 중입니다. 공개 장부에 들어가면(보통 1~2분) 제안을 만들 수 있습니다.";
constexpr std::string_view kNotPositive = "수량과 값은 0보다 커야 합니다.";
constexpr std::string_view kNoLot =
    "파는 양과 딱 맞는 묶음이 없습니다. 「묶음 만들기」를 먼저 해 주세요 — 그대로 팔면 사는 쪽이 남는 것까지 "
    "가져갈 수 있습니다.";
constexpr std::string_view kNotSigned = "서명하지 못했습니다. 지갑이 잠겨 있는지 확인해 주세요.";
// A figure the page sent that is not a number of at most eight decimals in range.
constexpr std::string_view kBadFigure = "수량이나 값을 숫자로 읽지 못했습니다.";

constexpr Atoms kMaxAtoms = std::numeric_limits<Atoms>::max();

// The one-time address of a lot or an offer.
rt::Task<Result<std::string>> fresh_address() {
  auto r = co_await vezav::call_rpc("getnewaddress", Json::array());
  if (!r) co_return fail(std::move(r.error()));
  // An empty or non-text answer is refused here, so callers can use the result directly as an
  // output key.
  if (!r->is_string() || r->get<std::string>().empty()) co_return fail(std::string(kNoAddress));
  co_return r->get<std::string>();
}

// Anything but an array counts as not holding the text, so an output without an address list fails
// check_offer_shape instead of passing it.
bool holds_text(const Json& list, std::string_view text) {
  if (!list.is_array()) return false;
  for (const auto& item : list)
    if (item.is_string() && item.get<std::string>() == text) return true;
  return false;
}

// Figures reach the commands as raw JSON, so a number and a text such as "12.5" both work. The
// sign is not judged here; swap_offer refuses zero and negative figures itself.
Result<Atoms> figure_of(const Json& value) {
  if (auto a = atoms_of(value)) return *a;
  return fail(std::string(kBadFigure));
}

}  // namespace

// Collects the digits without their point, works out where the point belongs, then takes the
// digits up to eight places past it as one integer. No double is involved. "1.5e-3" gives digits
// "15" and a shift of -3, so the point sits at 1 - 3 = -2; the first -2 + 8 = 6 digits, padded
// with zeros, are 150000, which is 0.0015.
std::optional<Atoms> atoms_of_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The exponent moves the point; the digits are taken as written.
  long shift = 0;
  if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    text = text.substr(0, e);
    bool down = false;
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) {
      down = exp.front() == '-';
      exp.remove_prefix(1);
    }
    // Four exponent digits at most keep shift within 9999 either way, which bounds both the sum
    // and the padding loop below.
    if (exp.empty() || exp.size() > 4) return std::nullopt;
    for (char c : exp) {
      if (c < '0' || c > '9') return std::nullopt;
      shift = shift * 10 + (c - '0');
    }
    if (down) shift = -shift;
  }
  const auto point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text. A second point would land in
  // part and be refused there as a non-digit.
  const std::string_view whole = text.substr(0, point);
  const std::string_view part = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // "5." and ".5" are both accepted; a lone point, a lone sign or an empty text is not.
  if (whole.empty() && part.empty()) return std::nullopt;
  std::string digits;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  // Where the point falls among the digits, counted from their start.
  const long at = static_cast<long>(whole.size()) + shift;
  Atoms total = 0;
  // Positions past the written digits count as 0, which pads "3" to 300000000. When the point lies
  // more than eight places left of the digits, the loop does not run and total stays 0.
  for (long i = 0; i < at + 8; ++i) {
    const int d = i >= 0 && i < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(i)] - '0' : 0;
    if (__builtin_mul_overflow(total, Atoms{10}, &total) || __builtin_add_overflow(total, Atoms{d}, &total))
      return std::nullopt;
  }
  // Beyond the eighth decimal: half away from zero.
  const long next = at + 8;
  // Only the first dropped digit decides. "5e-9" has next = 0 and rounds up to 1, while "5e-10"
  // has next = -1, meaning the dropped digit is an implied zero, and stays 0.
  if (next >= 0 && next < static_cast<long>(digits.size()) && digits[static_cast<std::size_t>(next)] >= '5') {
    if (__builtin_add_overflow(total, Atoms{1}, &total)) return std::nullopt;
  }
  // The total was built as a positive number within range, so negating it cannot overflow.
  return negative ? -total : total;
}

// Refusing doubles makes an answer that was not read exactly show up as unreadable, rather than as
// a figure that may already have been rounded.
std::optional<Atoms> node_atoms(const Json& value) {
  if (value.is_number_float()) return std::nullopt;
  return atoms_of(value);
}

std::optional<Atoms> atoms_of(const Json& value) {
  // Unsigned is tested first because is_number_integer is true for it as well, and reading a huge
  // unsigned value as int64_t would wrap.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // The quotient is 92233720368, the largest whole number that still fits after multiplying by
    // kCoin.
    if (u > static_cast<std::uint64_t>(kMaxAtoms / kCoin)) return std::nullopt;
    return static_cast<Atoms>(u) * kCoin;
  }
  if (value.is_number_integer()) {
    Atoms out = 0;
    if (__builtin_mul_overflow(value.get<std::int64_t>(), kCoin, &out)) return std::nullopt;
    return out;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // The shortest text that reads back as this double is the decimal the
    // node wrote, for every figure it writes with eight decimals.
    char buf[400];
    // Fixed notation is needed in full here: the largest double has 309 digits before its point,
    // which the buffer holds with room to spare.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc()) return std::nullopt;
    return atoms_of_text(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }
  if (value.is_string()) return atoms_of_text(value.get<std::string>());
  return std::nullopt;
}

// Zero stands for missing, unreadable and truly zero alike, so a caller that must tell them apart
// should use node_atoms, as offer_facts does for the asset amount.
Atoms atoms_or_zero(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  return node_atoms(*it).value_or(0);
}

// Trimming zeros stops at the point, so "10.00000000" becomes "10." and then "10", never "1". The
// point also guarantees that the loop ends before the text is empty.
std::string decimal_text(Atoms value) {
  std::string out = decimal_text8(value);
  while (out.back() == '0')
    out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

std::string decimal_text8(Atoms value) {
  const bool negative = value < 0;
  // The magnitude as unsigned, so the smallest figure has one too.
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string frac = std::to_string(m % static_cast<std::uint64_t>(kCoin));
  // Left padding keeps the place value: -1 has frac "1", padded to "00000001", and gives
  // "-0.00000001".
  frac.insert(0, 8 - frac.size(), '0');
  std::string out = negative ? "-" : "";
  out += std::to_string(m / static_cast<std::uint64_t>(kCoin));
  out += '.';
  out += frac;
  return out;
}

Json number_of(Atoms value) {
  // One correctly rounded division: the double nearest to the decimal.
  return Json(static_cast<double>(value) / static_cast<double>(kCoin));
}

rt::Task<Result<Json>> with_wallet_open(std::optional<std::string> passphrase, sends::Operation step) {
  sends::UnlockPolicy policy;
  policy.seconds = 60;
  policy.locked_refusal = std::string(kLocked);
  // The node's own refusal goes to the owner unchanged.
  policy.plain_wrong_pass = false;
  auto job = sends::with_unlocked_as(std::move(passphrase), std::move(step), std::move(policy));
  auto done = co_await std::move(job);
  co_return done;
}

// The answer is an object keyed by asset name, with the outpoints inside the entry. A missing
// entry or an unexpected shape leaves the list empty and ends in null, so callers must keep apart
// an error (the node refused), null (no lot) and an object (the lot).
rt::Task<Result<Json>> exact_outpoint(std::string asset, Atoms amount) {
  auto listed = co_await vezav::call_rpc_exact("listmyassets", vezav::array_of(asset, true));
  if (!listed) co_return fail(std::move(listed.error()));
  Json outpoints = Json::array();
  if (listed->is_object()) {
    const auto entry = listed->find(asset);
    if (entry != listed->end() && entry->is_object()) {
      const auto list = entry->find("outpoints");
      if (list != entry->end() && list->is_array()) outpoints = *list;
    }
  }
  for (const auto& o : outpoints) {
    // Equality, not "at least": 5 units in one outpoint are no lot for 3. Both sides are integers,
    // so the comparison has no tolerance.
    if (atoms_or_zero(o, "amount") == amount) co_return o;
  }
  co_return Json(nullptr);
}

// Run between assembling and signing, because the SINGLE signature commits to the output with the
// same index as its input, here 0. A missing value reads as 0 and so differs from the positive
// price swap_offer requires.
Result<void> check_offer_shape(const Json& decoded, std::string_view own_address, Atoms price) {
  const Json* outs = decoded.is_object() && decoded.contains("vout") ? &decoded["vout"] : nullptr;
  if (outs == nullptr || !outs->is_array() || outs->empty()) return fail("출력이 없습니다 — 조립이 잘못됐습니다.");
  const Json& first = (*outs)[0];
  const Atoms value = atoms_or_zero(first, "value");
  if (value != price) {
    const std::string wanted = decimal_text(price);
    return fail("0번 출력의 값이 " + wanted + korean::particle(wanted, korean::Particle::subject) + " 아니라 " +
                decimal_text(value) +
                "입니다. 조립 순서가 어긋났습니다 — 이대로 서명하면 안 됩니다.");
  }
  // value() throws on anything that is not an object, hence the test before each step down.
  const Json script = first.is_object() ? first.value("scriptPubKey", Json()) : Json();
  const Json addresses = script.is_object() ? script.value("addresses", Json()) : Json();
  if (!holds_text(addresses, own_address)) return fail("0번 출력이 내 주소가 아닙니다. 조립 순서가 어긋났습니다.");
  return {};
}

// Two questions go to the node: the outpoints, for a lot of the exact size, and the total held.
// The total is judged first, so asking for 10 while holding 4 answers "only 4" rather than
// advising to make a lot.
rt::Task<Result<Json>> swap_ready(std::string asset, Atoms amount) {
  auto lot = co_await exact_outpoint(asset, amount);
  if (!lot) co_return fail(std::move(lot.error()));
  Atoms have = 0;
  // A failure here is not passed on; have stays 0, and a positive amount is then reported as more
  // than is held.
  if (auto held = co_await vezav::call_rpc_exact("listmyassets", vezav::array_of(asset, false)); held && held->is_object())
    have = atoms_or_zero(*held, asset);
  Json out = Json::object();
  if (amount > have) {
    out["ready"] = false;
    out["have"] = number_of(have);
    out["why"] = "가진 것이 " + decimal_text(have) + " 개뿐입니다.";
    co_return out;
  }
  const bool ready = !lot->is_null();
  out["ready"] = ready;
  out["have"] = number_of(have);
  const std::string n = decimal_text(amount);
  out["why"] = ready ? std::string()
                     : n +
                           "개짜리 묶음을 먼저 만들어야 합니다. 지금은 다른 크기로 뭉쳐 있어서, 그대로 팔면 사는 쪽이 "
                           "남는 것까지 가져갈 수 있습니다. 「묶음 만들기」를 누르면 자기 지갑으로 " +
                           n + "개를 보내 묶음을 만듭니다.";
  co_return out;
}

// An existing lot ends the call before anything is sent, so repeating the request once the lot is
// listed does not make a second one. Otherwise the quantity goes to a fresh address of the same
// wallet, where that output holds exactly the amount.
rt::Task<Result<Json>> swap_make_lot(std::string asset, Atoms amount, std::optional<std::string> passphrase) {
  // Declared before the first co_return, so the early exits are covered as well as the path that
  // hands the phrase on.
  wallet::Scrub scrub(&passphrase);
  auto lot = co_await exact_outpoint(asset, amount);
  if (!lot) co_return fail(std::move(lot.error()));
  if (!lot->is_null()) {
    Json already = Json::object();
    already["already"] = true;
    co_return already;
  }
  sends::Operation step = [asset, amount]() -> rt::Task<Result<Json>> {
    auto to = co_await fresh_address();
    if (!to) co_return fail(std::move(to.error()));
    // The node picks the asset inputs, the asset change and the network fee.
    co_return co_await vezav::call_rpc("transfer", vezav::array_of(asset, decimal_text(amount), *to));
  };
  auto job = with_wallet_open(std::move(passphrase), std::move(step));
  auto sent = co_await std::move(job);
  if (!sent) co_return fail(std::move(sent.error()));
  const std::string txid = sends::first_txid(*sent).value_or("");
  // Recorded so that the spend watch does not take this transfer for somebody else's.
  refund::remember_ours(txid);
  Json out = Json::object();
  out["already"] = false;
  out["txid"] = txid;
  out["note"] = std::string(kLotNote);
  co_return out;
}

rt::Task<Result<Json>> swap_offer(std::string asset, Atoms amount, Atoms price,
                                  std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  // Tested before the lookup, since an outpoint with an unreadable amount reads as 0 and would
  // match a quantity of 0.
  if (amount <= 0 || price <= 0) co_return fail(std::string(kNotPositive));
  auto lot = co_await exact_outpoint(asset, amount);
  if (!lot) co_return fail(std::move(lot.error()));
  // The signature gives away the whole input and fixes only output 0. Selling 3 from an outpoint
  // of 5 would leave the other 2 to whoever completes the transaction.
  if (lot->is_null()) co_return fail(std::string(kNoLot));
  const Json outpoint = *lot;
  // The outpoint and price are captured by value, so the closure does not depend on this
  // function's variables while it runs.
  sends::Operation step = [outpoint, price]() -> rt::Task<Result<Json>> {
    auto to = co_await fresh_address();
    if (!to) co_return fail(std::move(to.error()));
    Json input = Json::object();
    input["txid"] = outpoint.value("txid", Json());
    input["vout"] = outpoint.value("vout", Json());
    Json outputs = Json::object();
    // The price goes out as decimal text, so 1250000000 is sent as "12.5".
    outputs[*to] = decimal_text(price);
    auto made = co_await vezav::call_rpc("createrawtransaction", vezav::array_of(vezav::array_of(input), outputs));
    if (!made) co_return fail(std::move(made.error()));
    const std::string unsigned_hex = made->is_string() ? made->get<std::string>() : std::string();
    // Read exactly because check_offer_shape compares the value; as a double it would count as 0
    // and fail the check.
    auto decoded = co_await vezav::call_rpc_exact("decoderawtransaction", vezav::array_of(unsigned_hex));
    if (!decoded) co_return fail(std::move(decoded.error()));
    if (auto shape = check_offer_shape(*decoded, *to, price); !shape) co_return fail(std::move(shape.error()));
    // No previous outputs and no keys: the node signs with the wallet's own key.
    auto signed_tx = co_await vezav::call_rpc(
        "signrawtransaction", vezav::array_of(unsigned_hex, nullptr, nullptr, "SINGLE|ANYONECANPAY"));
    if (!signed_tx) co_return fail(std::move(signed_tx.error()));
    const Json hex = signed_tx->is_object() ? signed_tx->value("hex", Json()) : Json();
    if (!hex.is_string() || hex.get<std::string>().empty()) co_return fail(std::string(kNotSigned));
    Json out = Json::object();
    out["hex"] = hex;
    out["pay_to"] = *to;
    co_return out;
  };
  auto job = with_wallet_open(std::move(passphrase), std::move(step));
  auto made = co_await std::move(job);
  if (!made) co_return fail(std::move(made.error()));
  Json out = Json::object();
  out["hex"] = (*made)["hex"];
  out["asset"] = asset;
  out["amount"] = number_of(amount);
  out["price"] = number_of(price);
  out["pay_to"] = (*made)["pay_to"];
  // outpoint is const, and operator[] on a const object needs the key to exist, so contains is
  // asked first.
  out["txid"] = outpoint.contains("txid") ? outpoint["txid"] : Json(nullptr);
  out["vout"] = outpoint.contains("vout") ? outpoint["vout"] : Json(nullptr);
  co_return out;
}

namespace {

// Takes its arguments by value so that they live in the coroutine's own frame, independent of the
// table handler that started it.
rt::Task<Result<Json>> make_lot_command(std::string asset, Json amount, std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  auto n = figure_of(amount);
  if (!n) co_return fail(std::move(n.error()));
  co_return co_await swap_make_lot(std::move(asset), *n, std::move(passphrase));
}

rt::Task<Result<Json>> offer_command(std::string asset, Json amount, Json price,
                                     std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  auto n = figure_of(amount);
  if (!n) co_return fail(std::move(n.error()));
  auto p = figure_of(price);
  if (!p) co_return fail(std::move(p.error()));
  co_return co_await swap_offer(std::move(asset), *n, *p, std::move(passphrase));
}

}  // namespace

void register_offer_commands(lib::Table& table) {
  table.task("swap_ready", {"asset", "amount"}, [](std::string asset, Json amount) -> rt::Task<Result<Json>> {
    auto n = figure_of(amount);
    if (!n) co_return fail(std::move(n.error()));
    co_return co_await swap_ready(std::move(asset), *n);
  });
  // Pass phrases are copied into the job and wiped here; the job wipes its copy.
  table.task("swap_make_lot", {"asset", "amount", "passphrase"},
             [](std::string asset, Json amount, std::optional<std::string>&& passphrase) {
               // A named rvalue reference is an lvalue, so the phrase is copied into the job's
               // frame at the call. Wiping the original afterwards does not touch that copy.
               auto job = make_lot_command(std::move(asset), std::move(amount), passphrase);
               wallet::wipe_secret(passphrase);
               return job;
             });
  table.task("swap_offer", {"asset", "amount", "price", "passphrase"},
             [](std::string asset, Json amount, Json price, std::optional<std::string>&& passphrase) {
               auto job = offer_command(std::move(asset), std::move(amount), std::move(price), passphrase);
               wallet::wipe_secret(passphrase);
               return job;
             });
}

}  // namespace swap
