/*
 * Turns the node's answers into mining figures: status, expected income against electricity, coins
 * received lately and a payout address. The two calculating tasks gather their answers first and
 * hand them to reality_from or income_from, which do no I/O and so give the same result for the
 * same input. A failed main node call ends the task with that error, while a missing price or
 * height does not. The payout label ties two parts together: mining_address puts it on new
 * addresses and counted looks for it in the listing.
 */
#include "mining/mining_econ.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/sat.h"
#include "node/vezav.h"
#include "shop/price.h"
#include "shop/shop.h"

namespace mining {

namespace {

constexpr std::string_view kNoNetworkRate = "네트워크 해시레이트를 읽지 못했습니다.";
constexpr std::string_view kAlready =
    "노드를 켜 두신 것만으로 이미 기여하고 계십니다. 거래를 스스로 검증하고 이웃에게 전파합니다.";
constexpr std::string_view kHashNoteHead = "채굴을 켜면 네트워크 해시의 약 ";
constexpr std::string_view kHashNoteTail = " 백만분율을 보탭니다.";
constexpr std::string_view kSoloVsPool =
    "풀에 붙으면 해시는 보태지만 블록에 어떤 거래를 담을지는 풀이 정합니다. 탈중앙에 온전히 보태려면 자기 "
    "노드에 "
    "대고 캐는 솔로여야 합니다.";

// Empty means no test source is set, and shop_rate then asks the price module. Setter and reader
// share this one object without a lock, so it must be set before tasks run.
RateSource& rate_seam() {
  static RateSource source;
  return source;
}

std::function<std::int64_t()>& now_seam() {
  static std::function<std::int64_t()> now;
  return now;
}

std::int64_t unix_now() {
  if (const auto& n = now_seam()) return n();
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : s;
}

// Every figure of the answers: a JSON number, null when not finite.
Json number(double v) {
  // JSON has no form for NaN or infinity, so such a result becomes an explicit null.
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

std::optional<double> as_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

std::optional<std::int64_t> as_integer(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(sat::kMax) ? sat::kMax : static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// The RVN price in the shop's currency, none when no rate can be formed.
rt::Task<std::optional<double>> shop_rate() {
  if (const auto& source = rate_seam()) {
    auto seam_job = source();
    co_return co_await std::move(seam_job);
  }
  auto answer = co_await price::rvn_rate(shop::currency());
  // Failures end as none instead of an error, so a price outage doesn't stop the answers that use
  // the rate.
  if (!answer || !answer->is_object()) co_return std::nullopt;
  co_return as_number(member_or_null(*answer, "rate"));
}

// An amount of the exactly read listing in 10^-8 RVN: an integer, or the
// node's decimal text; none for anything else.
std::optional<std::int64_t> atoms_of(const Json& v) {
  // A JSON integer counts whole coins, so 3 becomes 300000000.
  if (v.is_number_integer()) return sat::mul(v.get<std::int64_t>(), 100'000'000);
  if (!v.is_string()) return std::nullopt;
  std::string_view t = v.get_ref<const std::string&>();
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  const auto point = t.find('.');
  const std::string_view whole = t.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  const auto digits = [](std::string_view d) {
    return d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Plain decimals pass, nothing else: "1e-8", "+1" and "1.2.3" give none, while "5." reads as 5
  // because the fraction may be empty.
  if (whole.empty() || !digits(whole) || !digits(frac)) return std::nullopt;
  std::int64_t atoms = 0;
  for (char c : whole)
    atoms = sat::add(sat::mul(atoms, 10), c - '0');
  // Pads or cuts the fraction to eight places: "0.25" gives 25000000, and "0.123456785" gives
  // 12345678, which the ninth digit then rounds up to 12345679. The sign is put on last, so the
  // rounding works on the magnitude.
  for (std::size_t k = 0; k < 8; ++k)
    atoms = sat::add(sat::mul(atoms, 10), k < frac.size() ? frac[k] - '0' : 0);
  if (frac.size() > 8 && frac[8] >= '5') atoms = sat::add(atoms, 1);  // halves away from zero
  return negative ? -atoms : atoms;
}

// Coins mined straight into the wallet are listed as "generate" or, before they mature,
// "immature". A pool's payout is an ordinary "receive" entry, so the label is what tells it from
// other incoming payments.
bool counted(const Json& entry) {
  if (!entry.is_object()) return false;
  const Json category = member_or_null(entry, "category");
  if (category == "generate" || category == "immature") return true;
  return category == "receive" && member_or_null(entry, "label") == kPayoutLabel;
}

}  // namespace

void set_rate_source_for_tests(RateSource source) {
  rate_seam() = std::move(source);
}

void set_now_for_tests(std::function<std::int64_t()> now) {
  now_seam() = std::move(now);
}

rt::Task<Result<Json>> mining_status() {
  auto info = co_await vezav::call_rpc("getmininginfo", Json::array());
  if (!info) co_return fail(std::move(info.error()));
  Json status = Json::object();
  status["blocks"] = member_or_null(*info, "blocks");
  status["difficulty"] = member_or_null(*info, "difficulty");
  status["network_hps"] = member_or_null(*info, "networkhashps");
  status["errors"] = member_or_null(*info, "errors");
  co_return status;
}

Result<Json> reality_from(const Json& mininginfo, std::optional<std::int64_t> height_in,
                          std::optional<double> rate_in, double hashrate_mh, double watts,
                          double krw_per_kwh) {
  const auto network = as_number(member_or_null(mininginfo, "networkhashps"));
  // Written as a negated test so that NaN fails as well; the division below needs a rate above
  // zero.
  if (!network || !(*network > 0)) return fail(std::string(kNoNetworkRate));
  // Worked through: 30 MH/s against 6e12 H/s is a share of 0.000005, or 5.0 ppm. At height 4300000
  // two halvings have passed, the reward is 5000 / 4 = 1250, and a day brings 1250 * 1440 *
  // 0.000005 = 9 RVN.
  const double share = hashrate_mh * 1'000'000.0 / *network;
  const std::int64_t height = height_in.value_or(0);
  // The lower bound keeps a negative height from raising the reward above its base.
  const std::int64_t halvings = std::clamp<std::int64_t>(height / kBlocksPerHalving, 0, kMostHalvings);
  const double block_reward = kBaseReward / std::ldexp(1.0, static_cast<int>(halvings));
  const double rvn_per_day = block_reward * kBlocksPerDay * share;
  // Without a price the income is 0 and the net figure is the power cost as a loss; income_from
  // leaves its money total null in the same case.
  const double rate = rate_in.value_or(0.0);
  const double income = rvn_per_day * rate;
  // 200 W at 150 per kWh costs 0.2 * 24 * 150 = 720 a day.
  const double power = watts / 1000.0 * 24.0 * krw_per_kwh;

  Json contribution = Json::object();
  contribution["already"] = kAlready;
  const double ppm = share * 1'000'000.0;
  char ppm_text[64];
  std::snprintf(ppm_text, sizeof ppm_text, "%.1f", std::isfinite(ppm) ? ppm : 0.0);
  contribution["hash_note"] = std::string(kHashNoteHead) + ppm_text + std::string(kHashNoteTail);
  contribution["solo_vs_pool"] = kSoloVsPool;
  // The inverse of the blocks expected per day: a share of 0.000005 finds 0.0072 a day, or one in
  // about 139 days. A share of zero would divide by zero, hence null.
  contribution["solo_days_per_block"] = share > 0 ? number(1.0 / (share * kBlocksPerDay)) : Json(nullptr);
  contribution["solo_block_krw"] = number(rate * block_reward);

  Json r = Json::object();
  r["height"] = height;
  r["halvings"] = halvings;
  r["block_reward"] = number(block_reward);
  r["network_hps"] = number(*network);
  r["share"] = number(share);
  r["share_ppm"] = number(ppm);
  r["rvn_per_day"] = number(rvn_per_day);
  r["income_krw"] = number(income);
  r["power_krw"] = number(power);
  r["net_krw"] = number(income - power);
  r["profitable"] = income > power;
  r["contribution"] = std::move(contribution);
  return r;
}

rt::Task<Result<Json>> mining_reality(double hashrate_mh, double watts, double krw_per_kwh) {
  auto info = co_await vezav::call_rpc("getmininginfo", Json::array());
  if (!info) co_return fail(std::move(info.error()));
  // The same test as in reality_from, made early so that an unusable rate costs no further node or
  // price calls.
  const auto network = as_number(member_or_null(*info, "networkhashps"));
  if (!network || !(*network > 0)) co_return fail(std::string(kNoNetworkRate));
  std::optional<std::int64_t> height;
  // A failure here is tolerated: the height stays empty and reality_from counts it as 0.
  if (auto chain = co_await vezav::call_rpc("getblockchaininfo", Json::array()))
    height = as_integer(member_or_null(*chain, "blocks"));
  const auto rate = co_await shop_rate();
  co_return reality_from(*info, height, rate, hashrate_mh, watts, krw_per_kwh);
}

Json income_from(const Json& listing, std::int64_t days, std::int64_t now, std::optional<double> rate) {
  // The window rolls back from now and ignores calendar days: with days 1 and now 1000000 it
  // starts at 913600, and an entry at exactly that second still counts.
  const std::int64_t since = sat::sub(now, sat::mul(days, kSecondsPerDay));
  // Summed in 10^-8 units from the node's own texts, so a hundred small
  // payouts add up to what the wallet shows.
  std::int64_t total_atoms = 0;
  std::int64_t count = 0;
  std::int64_t last = 0;
  Json recent = Json::array();
  if (listing.is_array()) {
    for (const auto& entry : listing) {
      if (!counted(entry)) continue;
      const std::int64_t time = as_integer(member_or_null(entry, "time")).value_or(0);
      if (time < since) continue;
      // An unreadable amount adds nothing to the total, yet its entry still raises the count.
      const std::int64_t atoms = atoms_of(member_or_null(entry, "amount")).value_or(0);
      total_atoms = sat::add(total_atoms, atoms);
      ++count;
      if (time > last) last = time;
      if (recent.size() < kRecentEntries) {
        Json row = Json::object();
        row["time"] = time;
        row["amount"] = static_cast<double>(atoms) / 1e8;
        row["confirmations"] = member_or_null(entry, "confirmations");
        row["address"] = member_or_null(entry, "address");
        recent.push_back(std::move(row));
      }
    }
  }
  const double total_rvn = static_cast<double>(total_atoms) / 1e8;
  Json r = Json::object();
  r["days"] = days;
  r["total_rvn"] = number(total_rvn);
  r["total_krw"] = rate ? number(total_rvn * *rate) : Json(nullptr);
  r["count"] = count;
  r["last"] = last > 0 ? Json(last) : Json(nullptr);
  r["recent"] = std::move(recent);
  return r;
}

rt::Task<Result<Json>> mining_income(std::int64_t days) {
  // Asks for up to 500 entries with none skipped, watch-only ones included. The sum can't reach
  // past those entries, however many days are asked for. The exact call keeps amounts as text,
  // which atoms_of needs.
  auto listing =
      co_await vezav::call_rpc_exact("listtransactions", vezav::array_of("*", kIncomeTransactions, 0, true));
  if (!listing) co_return fail(std::move(listing.error()));
  const auto rate = co_await shop_rate();
  co_return income_from(*listing, days, unix_now(), rate);
}

rt::Task<Result<Json>> mining_address() {
  auto address = co_await vezav::new_address(kPayoutLabel);
  if (!address) co_return fail(std::move(address.error()));
  co_return Json(std::move(*address));
}

void register_econ_commands(lib::Table& table) {
  table.task("mining_status", {}, []() { return mining_status(); });
  // All three arguments are doubles, so swapping two of them would still compile.
  table.task("mining_reality", {"hashrateMh", "watts", "krwPerKwh"},
             [](double hashrate_mh, double watts, double krw_per_kwh) {
               return mining_reality(hashrate_mh, watts, krw_per_kwh);
             });
  table.task("mining_income", {"days"}, [](std::int64_t days) { return mining_income(days); });
  table.task("mining_address", {}, []() { return mining_address(); });
}

}  // namespace mining
