/*
 * Builds the wallet's address list and handles labelling, creating, watching and sharing addresses
 * through calls to the node. Each command is a coroutine that takes the node call as a parameter,
 * and register_commands supplies the real one. Input is trimmed first, and commands given an
 * address have the node validate it before they act on it. The list itself comes from book_from, a
 * plain function over two node replies, so its filtering and ordering need no node. Amounts are
 * summed as whole hundred-millionths and become decimals only in the answer.
 */
#include "wallet/addrbook.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/server_files.h"
#include "wallet/whose.h"

namespace addrbook {

namespace {

std::string trimmed(std::string_view s) {
  return std::string(whose::trim_space(s));
}

// The label of a receive-list entry: "label" when the key is there, else "account".
std::string entry_label(const Json& entry) {
  // A "label" key wins even when its value is empty or not text; "account" is read only when
  // "label" is absent.
  const auto it = entry.contains("label") ? entry.find("label") : entry.find("account");
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

struct Row {
  std::string address;
  std::string label;
  std::int64_t received = 0;  // hundred-millionths
  std::int64_t balance = 0;
  // Set for an address that holds coins but has no row from the receive list.
  bool change = false;
};

// For output only: 150000000 units become 1.5. Sums and comparisons stay in integers, where
// fractions can't drift.
double whole(std::int64_t units) {
  return static_cast<double>(units) / 100000000.0;
}

}  // namespace

NodeCall gateway() {
  return
      [](std::string method, Json params) { return vezav::call_rpc(std::move(method), std::move(params)); };
}

// Three labels match exactly and three by prefix: "sell:42" and "order-test7" match, while
// "orders" and "shop 2" don't. book_from hides such addresses only once they are empty.
bool is_machine_label(std::string_view label) {
  if (label == "shop" || label == "order" || label == "sw-receive") return true;
  for (std::string_view prefix : {"sell:", "pass:", "order-test"}) {
    if (label.starts_with(prefix)) return true;
  }
  return false;
}

// Works byte by byte, so a UTF-8 letter becomes several escapes: "é" turns into "%C3%A9" and a
// space into "%20".
std::string urlish(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Where char is signed, a byte above 127 would be negative and the shift below would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string plain_decimal(double amount) {
  char buf[512];
  // Fixed form keeps small amounts free of exponents: 0.00000001 is written out in full instead of
  // as 1e-08. The decimal point doesn't depend on the locale.
  const auto r = std::to_chars(buf, buf + sizeof buf, amount, std::chars_format::fixed);
  if (r.ec != std::errc{}) return "0";
  return std::string(buf, r.ptr);
}

// Joins the receive list with the balances found in the unspent outputs. A reply that isn't an
// array counts as empty. Entries dropped in the first pass have no balance, so the second pass
// doesn't bring them back as change.
Json book_from(const Json& received, const Json& unspent) {
  std::map<std::string, std::int64_t> balance;
  std::vector<std::string> seen_order;
  if (unspent.is_array()) {
    for (const auto& out : unspent) {
      if (!out.is_object()) continue;
      const auto asset = out.find("assetName");
      // Outputs of other assets are left out, since their amounts can't be added to coins. An
      // output without an asset name counts as coins.
      if (asset != out.end() && asset->is_string() && asset->get<std::string>() != "RVN") continue;
      const auto addr = out.find("address");
      const auto amount = out.find("amount");
      if (addr == out.end() || !addr->is_string() || amount == out.end() || !amount->is_number()) continue;
      const auto key = addr->get<std::string>();
      auto [it, fresh] = balance.emplace(key, 0);
      // The map sorts by address, so the order of first appearance is kept apart; it decides how
      // change rows with equal balances are listed.
      if (fresh) seen_order.push_back(key);
      it->second += whose::hundred_millionths(amount->get<double>());
    }
  }
  std::vector<Row> rows;
  std::map<std::string, bool> listed;
  if (received.is_array()) {
    for (const auto& entry : received) {
      if (!entry.is_object() || !entry.contains("address")) continue;
      Row row;
      if (entry["address"].is_string()) row.address = entry["address"].get<std::string>();
      row.label = entry_label(entry);
      if (auto a = entry.find("amount"); a != entry.end() && a->is_number()) {
        row.received = whose::hundred_millionths(a->get<double>());
      }
      if (auto b = balance.find(row.address); b != balance.end()) row.balance = b->second;
      const bool has_label = !row.label.empty();
      // An unlabelled address that has received nothing and holds nothing is noise and is skipped.
      if (!(row.received > 0 || has_label || row.balance > 0)) continue;
      // A "shop" address that received 5 and now holds 0 is hidden; while it still holds 2 it
      // stays, so that its money remains visible.
      if (row.balance <= 0 && has_label && is_machine_label(row.label)) continue;
      listed[row.address] = true;
      rows.push_back(std::move(row));
    }
  }
  // Whatever still holds coins but got no row above is added as change, which keeps those coins in
  // the total.
  for (const auto& address : seen_order) {
    const auto units = balance[address];
    if (units <= 0 || listed.contains(address)) continue;
    Row row;
    row.address = address;
    row.balance = units;
    row.change = true;
    rows.push_back(std::move(row));
  }
  // Labelled rows come first, then larger balances. The sort is stable, so ties keep the order in
  // which the rows were added.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const bool la = !a.label.empty();
    const bool lb = !b.label.empty();
    if (la != lb) return la;
    return a.balance > b.balance;
  });
  Json out_rows = Json::array();
  std::int64_t total = 0;
  for (const auto& row : rows) {
    Json r = Json::object();
    r["address"] = row.address;
    r["label"] = row.label;
    r["received"] = row.change ? 0.0 : whole(row.received);
    r["balance"] = whole(row.balance);
    r["used"] = !row.change && row.received > 0;
    if (row.change) r["change"] = true;
    total += row.balance;
    out_rows.push_back(std::move(r));
  }
  Json out = Json::object();
  out["rows"] = std::move(out_rows);
  out["total"] = whole(total);
  out["count"] = rows.size();
  return out;
}

rt::Task<Result<Json>> addr_book(NodeCall node) {
  Json listed_params = Json::array();
  listed_params.push_back(0);
  // In Bitcoin-style RPC this asks for addresses that have received nothing too; without it a
  // freshly labelled address would be missing from the list.
  listed_params.push_back(true);
  auto received = co_await node("listreceivedbyaddress", std::move(listed_params));
  if (!received) co_return fail(received.error());
  Json unspent_params = Json::array();
  // A minimum of 0 confirmations also counts coins that are not yet confirmed, matching the 0
  // given to the receive list.
  unspent_params.push_back(0);
  unspent_params.push_back(9999999);
  auto unspent = co_await node("listunspent", std::move(unspent_params));
  if (!unspent) co_return fail(unspent.error());
  co_return book_from(*received, *unspent);
}

// The texts are taken by value because the coroutine keeps using them after it suspends, when the
// caller's own strings may be gone. An empty label is passed on to the node; only an empty address
// is refused.
rt::Task<Result<Json>> addr_label(NodeCall node, std::string address, std::string label) {
  address = trimmed(address);
  label = trimmed(label);
  if (address.empty()) co_return fail(std::string(kEmptyAddress));
  auto reply = co_await node("validateaddress", vezav::array_of(address));
  if (!reply) co_return fail(reply.error());
  if (!jsonnum::member_true(*reply, "isvalid")) co_return fail(std::string(kInvalidAddress));
  if (!jsonnum::member_true(*reply, "ismine")) co_return fail(std::string(kNotOurs));
  Json params = Json::array();
  params.push_back(address);
  params.push_back(label);
  if (auto set = co_await node("setaccount", std::move(params)); !set) co_return fail(set.error());
  Json out = Json::object();
  out["address"] = address;
  out["label"] = label;
  co_return out;
}

rt::Task<Result<Json>> addr_new(NodeCall node, std::string label) {
  label = trimmed(label);
  auto reply = co_await node("getnewaddress", vezav::array_of(label));
  if (!reply) co_return fail(reply.error());
  // A reply that isn't text, or is empty, becomes an error, so the answer carries an address
  // whenever it succeeds.
  if (!reply->is_string() || reply->get<std::string>().empty()) co_return fail(std::string(kNoNewAddress));
  Json out = Json::object();
  out["address"] = reply->get<std::string>();
  out["label"] = label;
  co_return out;
}

rt::Task<Result<Json>> watch_add(NodeCall node, std::string address, std::string label) {
  address = trimmed(address);
  label = trimmed(label);
  if (address.empty()) co_return fail(std::string(kEmptyAddress));
  auto reply = co_await node("validateaddress", vezav::array_of(address));
  if (!reply) co_return fail(reply.error());
  if (!jsonnum::member_true(*reply, "isvalid")) co_return fail(std::string(kInvalidAddress));
  if (jsonnum::member_true(*reply, "ismine")) co_return fail(std::string(kAlreadyOurs));
  Json out = Json::object();
  out["address"] = address;
  // An address already watched is a success, not an error. Nothing is imported, the given label is
  // not applied, and the answer has no "label" key.
  if (jsonnum::member_true(*reply, "iswatchonly")) {
    out["already"] = true;
    co_return out;
  }
  Json params = Json::array();
  params.push_back(address);
  params.push_back(label);
  // In Bitcoin-style RPC this turns off the rescan, so the import returns quickly but doesn't
  // search older blocks for the address.
  params.push_back(false);
  if (auto imported = co_await node("importaddress", std::move(params)); !imported) {
    co_return fail(imported.error());
  }
  out["label"] = label;
  out["already"] = false;
  co_return out;
}

// Makes a payment link and its QR picture for any valid address, not only the wallet's own; "mine"
// and "watching" in the answer tell the caller which it is.
rt::Task<Result<Json>> recv_qr(NodeCall node, std::string address, std::optional<double> amount,
                               std::optional<std::string> label) {
  address = trimmed(address);
  auto reply = co_await node("validateaddress", vezav::array_of(address));
  if (!reply) co_return fail(reply.error());
  if (!jsonnum::member_true(*reply, "isvalid")) co_return fail(std::string(kInvalidAddress));
  std::vector<std::string> parts;
  // A missing, zero or negative amount is left out, so the payer chooses it.
  if (amount && *amount > 0) parts.push_back("amount=" + plain_decimal(*amount));
  if (label) {
    const auto name = trimmed(*label);
    if (!name.empty()) parts.push_back("label=" + urlish(name));
  }
  std::string uri = "vezav:" + address;
  // The first part follows "?" and later ones "&". For address X, amount 1.5 and label "my shop"
  // this gives "vezav:X?amount=1.5&label=my%20shop"; urlish keeps an "&" inside a label from
  // starting a new part.
  for (std::size_t i = 0; i < parts.size(); ++i)
    uri += (i == 0 ? "?" : "&") + parts[i];
  auto svg = server::qr_svg(uri);
  if (!svg) co_return fail(svg.error());
  Json out = Json::object();
  out["address"] = address;
  out["uri"] = uri;
  out["svg"] = std::move(*svg);
  out["mine"] = jsonnum::member_true(*reply, "ismine");
  out["watching"] = jsonnum::member_true(*reply, "iswatchonly");
  co_return out;
}

void register_commands(lib::Table& table) {
  // These lambdas only start a coroutine and hand it its arguments by value, so nothing in the
  // task refers back to the lambda.
  table.task("addr_book", {}, [] { return addr_book(gateway()); });
  table.task("addr_label", {"address", "label"}, [](std::string address, std::string label) {
    return addr_label(gateway(), std::move(address), std::move(label));
  });
  table.task("addr_new", {"label"}, [](std::string label) { return addr_new(gateway(), std::move(label)); });
  table.task("watch_add", {"address", "label"}, [](std::string address, std::string label) {
    return watch_add(gateway(), std::move(address), std::move(label));
  });
  table.task("recv_qr", {"address", "amount", "label"},
             [](std::string address, std::optional<double> amount, std::optional<std::string> label) {
               return recv_qr(gateway(), std::move(address), amount, std::move(label));
             });
}

}  // namespace addrbook
