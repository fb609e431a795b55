/*
 * Cuts a tool's raw answer down to the small object that may be shown. project copies the
 * allow-listed numbers and booleans, adds labels if that copied anything, then builds the parts
 * special to a tool, such as recent rows or a currency code. Text from a raw answer gets through
 * only when it equals one of a few fixed words. Missing or mistyped members read as null, and an
 * answer that holds nothing besides its status becomes no_data. public_projection is a separate,
 * simpler path for the public balance.
 */
#include "assistant/zibo_tool_view.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "common/json.h"

namespace zibo_agent {

namespace {

using Fields = std::initializer_list<std::string_view>;

// An initializer_list refers to its elements without owning them. Those written in the initializer
// of the static table live as long as the table; a list assigned later would dangle.
struct AllowList {
  std::string_view tool;
  Fields fields;
};

// The only raw fields that may leave, per tool. A field missing here never
// reaches the model or the page, whatever the source puts into its answer.
const std::array<AllowList, 13>& allow_lists() {
  // An empty list means that project builds the whole answer for that tool itself.
  static const std::array<AllowList, 13> lists = {{
      {"wallet_balance", {"confirmed", "unconfirmed"}},
      {"recent_transactions", {}},
      {"rvn_price_krw", {"rate", "unstable", "direct"}},
      {"shop_sales", {"from", "to", "sales", "refunds", "total", "total_rvn", "mixed_currency", "unreadable_rows"}},
      {"shop_orders", {}},
      {"node_status", {"blocks", "headers", "progress", "peers", "synced", "behind_honest"}},
      {"backup_status", {}},
      {"fee_status", {"owed", "sent_total", "count", "rate", "ready"}},
      {"chain_overview",
       {"blocks", "headers", "progress", "synced", "peers", "tip_time", "hashrate_hs", "difficulty", "mempool_count",
        "mempool_bytes", "as_of"}},
      {"security_rank",
       {"attack_cost_usd_hour", "hashrate_hs", "market_cap_usd", "nicehash_ratio", "rank", "coin_count", "as_of",
        "fetched_at", "refresh_failed"}},
      {"node_reach", {"inbound", "total"}},
      {"settings_status", {"upnp", "maxconnections", "dbcache", "maxmempool", "prune", "assetindex", "addressindex"}},
      {"groupbuy_status", {"items", "problems", "to_ship", "refund_due"}},
  }};
  return lists;
}

// A missing member, or a parent that is no object, yields one shared null, so look-ups can be
// nested without checks in between, as in field(field(raw, "pending"), "orders"). A reference to a
// found member lasts only as long as object.
const Json& field(const Json& object, std::string_view key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  const auto it = object.find(key);
  return it == object.end() ? absent : *it;
}

bool is_text(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

bool is_one_of(const Json& v, std::initializer_list<std::string_view> texts) {
  for (const std::string_view t : texts)
    if (is_text(v, t)) return true;
  return false;
}

// An integer time or count as the answer carries it: any signed 64-bit
// integer; unsigned values past that range, decimals and the rest are null.
Json integer_or_null(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return nullptr;
}

Json count_or_null(const Json& v) {
  const Json n = integer_or_null(v);
  if (n.is_null() || n.get<std::int64_t>() < 0) return nullptr;
  return n;
}

// The count argument as the list tools read it; validation keeps it within 1 to 10.
std::size_t list_count(const Json& args) {
  const Json n = count_or_null(field(args, "count"));
  return n.is_null() ? 5 : static_cast<std::size_t>(n.get<std::int64_t>());
}

bool positive_integer(const Json& v) {
  const Json n = integer_or_null(v);
  return !n.is_null() && n.get<std::int64_t>() > 0;
}

// Merges ledger rows and unpaid orders into one list, newest first, and keeps the first count. A
// sale at 100, a refund at 300 and a pending order at 200 with count 2 give the refund, then the
// pending order. Other kinds of row are skipped.
Json shop_orders_recent(const Json& raw, std::size_t count) {
  struct Row {
    std::string_view status;
    Json at;
  };
  std::vector<Row> rows;
  if (const Json& list = field(raw, "rows"); list.is_array()) {
    for (const Json& row : list) {
      const Json& kind = field(row, "kind");
      if (is_text(kind, "sale")) rows.push_back({"sale", integer_or_null(field(row, "at"))});
      else if (is_text(kind, "refund")) rows.push_back({"refund", integer_or_null(field(row, "at"))});
    }
  }
  if (const Json& orders = field(field(raw, "pending"), "orders"); orders.is_array()) {
    for (const Json& order : orders)
      rows.push_back({"awaiting_payment", integer_or_null(field(order, "quoted_at"))});
  }
  // A row without a usable time sorts as 0, behind those with positive times, but still shows its
  // time as null. The stable sort leaves equal times in order of insertion, ledger rows before
  // pending orders.
  const auto key = [](const Row& r) { return r.at.is_null() ? std::int64_t{0} : r.at.get<std::int64_t>(); };
  std::stable_sort(rows.begin(), rows.end(), [&key](const Row& a, const Row& b) { return key(a) > key(b); });
  Json recent = Json::array();
  for (std::size_t i = 0; i < rows.size() && i < count; ++i) {
    Json row = Json::object();
    row["status"] = rows[i].status;
    row["at"] = rows[i].at;
    recent.push_back(std::move(row));
  }
  return recent;
}

// Reads the list from its end, so the last entry comes out first: with 8 entries and count 5 the
// indexes are 7, 6, 5, 4, 3. The caller has checked that list is an array.
Json transactions_recent(const Json& list, std::size_t count) {
  Json recent = Json::array();
  const std::size_t n = std::min(count, list.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Json& entry = list[list.size() - 1 - k];
    const Json& category = field(entry, "category");
    const Json& amount = field(entry, "amount");
    Json row = Json::object();
    row["category"] = is_one_of(category, {"send", "orphan", "receive", "generate", "immature"})
                          ? category.get<std::string>()
                          : std::string("unknown");
    row["amount"] = amount.is_number() ? Json(amount.get<double>()) : Json(nullptr);
    row["confirmations"] = integer_or_null(field(entry, "confirmations"));
    row["time"] = integer_or_null(field(entry, "time"));
    recent.push_back(std::move(row));
  }
  return recent;
}

Json no_data() {
  Json answer = Json::object();
  answer["status"] = "no_data";
  return answer;
}

}  // namespace

Json project(std::string_view tool, const Json& raw, const Json& args, std::int64_t now) {
  if (is_text(field(raw, "status"), "no_data")) return no_data();
  Json answer = Json::object();
  answer["status"] = "ok";

  std::size_t copied = 0;
  for (const AllowList& list : allow_lists()) {
    if (list.tool != tool) continue;
    for (const std::string_view name : list.fields) {
      const Json& v = field(raw, name);
      // A listed name is not enough: text, lists, objects and nulls under it are dropped.
      if (!v.is_number() && !v.is_boolean()) continue;
      answer[std::string(name)] = v;
      ++copied;
    }
  }

  // Labels go on only after a copied figure. Otherwise they would raise the member count, and the
  // size test at the end would take an empty read for an answer.
  if (copied > 0) {
    if (tool == "rvn_price_krw") {
      answer["as_of"] = std::max<std::int64_t>(now, 0);
      answer["source"] = "exchanges";
    } else if (tool == "security_rank") {
      answer["source"] = "crypto51";
      // A stale grade replaces the ok set above; another status text leaves ok in place.
      const Json& grade = field(raw, "status");
      if (is_one_of(grade, {"stale", "very_stale"})) answer["status"] = grade;
    } else if (tool == "chain_overview") {
      answer["source"] = "own_node";
      answer["not_yet_readable"] = Json::array({"rich_list", "asset_holders", "address_rank"});
    }
  }

  if (tool == "node_reach") {
    const Json& state = field(raw, "state");
    if (is_one_of(state, {"unknown", "not_seen", "receiving"})) answer["state"] = state;
  } else if (tool == "shop_sales") {
    // A total summed over mixed currencies or over unreadable lines would be a wrong figure.
    if (field(raw, "mixed_currency") == true || positive_integer(field(raw, "unreadable_rows")))
      answer["total"] = nullptr;
    const Json& currency = field(raw, "currency");
    if (is_one_of(currency, {"KRW", "USD", "JPY", "CNY", "EUR", "RVN"})) answer["currency"] = currency;
  }

  const std::size_t count = list_count(args);
  if (tool == "shop_orders") {
    Json counts = Json::object();
    // These are today's figures because the schema of shop_orders takes no dates and Local::get
    // then falls back to the current local day.
    counts["paid_today"] = count_or_null(field(raw, "sales"));
    counts["refunded_today"] = count_or_null(field(raw, "refunds"));
    counts["awaiting_payment"] = count_or_null(field(field(raw, "pending"), "count"));
    answer["counts"] = std::move(counts);
    answer["recent"] = shop_orders_recent(raw, count);
  } else if (tool == "recent_transactions") {
    // An empty array still gives ok with an empty recent list; a value that is no array gives
    // no_data.
    if (!raw.is_array()) return no_data();
    answer["recent"] = transactions_recent(raw, count);
  } else if (tool == "backup_status") {
    const Json at = integer_or_null(field(field(raw, "last"), "at"));
    answer["last_success_at"] = at;
    // The null last_success_at is a member of its own, so the size test below would not catch this
    // case.
    if (at.is_null()) answer["status"] = "no_data";
  }

  if (answer.size() == 1) answer["status"] = "no_data";
  return answer;
}

Json project(std::string_view tool, const Json& raw, const Json& args) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return project(tool, raw, args, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Takes a single number from answer, and the host name comes from the caller. A missing rvn, the
// string "5", -1 or an infinity gives no_data, while 0 is a valid balance.
Json public_projection(const Json& answer, std::string_view source_host) {
  const Json& rvn = field(answer, "rvn");
  if (!rvn.is_number()) return no_data();
  const double value = rvn.get<double>();
  // Negative zero passes: it is a zero balance.
  if (!std::isfinite(value) || value < 0) return no_data();
  Json out = Json::object();
  out["status"] = "ok";
  out["rvn"] = value;
  out["assets_unknown"] = true;
  out["source"] = std::string(source_host);
  return out;
}

}  // namespace zibo_agent
