/*
 * Keeps the book of asset snapshots and pays rewards from it. A request books an asset and a
 * height; settle(), which the server runs after each call, counts the holders once the chain gets
 * there, and distributereward() splits an amount among them. What was paid is stored under a key
 * built from the call's arguments, which both stops a second payment and lets
 * getdistributestatus() find the first. to_json() and from_json() carry the three parts of the
 * book to and from JSON.
 */
#include "snapshots.h"

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "methods.h"
#include "node.h"
#include "rewardrpc.h"
#include "wallet.h"

namespace snapshots {

// A snapshot's key is a pair of asset and height, which cannot be a JSON object key, so `taken`
// becomes an array. Snapshots without holders are written too: their presence is what keeps
// settle() from counting them again.
Json to_json(const Book& book) {
  Json requests = Json::array();
  for (const auto& [asset, height] : book.requests)
    requests.push_back({{"asset", asset}, {"height", height}});
  Json taken = Json::array();
  for (const auto& [key, holders] : book.taken) {
    Json h = Json::object();
    for (const auto& [address, units] : holders)
      h[address] = units;
    taken.push_back({{"asset", key.first}, {"height", key.second}, {"holders", std::move(h)}});
  }
  Json paid = Json::object();
  for (const auto& [key, record] : book.paid)
    paid[key] = record;
  return {{"requests", std::move(requests)}, {"taken", std::move(taken)}, {"paid", std::move(paid)}};
}

// Must use the same names as to_json(): at() throws when a part or field is missing.
Book from_json(const Json& j) {
  Book book;
  for (const auto& r : j.at("requests"))
    book.requests.emplace(r.at("asset").get<std::string>(), r.at("height").get<std::int64_t>());
  for (const auto& t : j.at("taken")) {
    // Creates the entry even if no holders follow, so an empty snapshot survives the round trip.
    auto& holders = book.taken[{t.at("asset").get<std::string>(), t.at("height").get<std::int64_t>()}];
    for (const auto& [address, units] : t.at("holders").items())
      holders[address] = units.get<std::int64_t>();
  }
  for (const auto& [key, record] : j.at("paid").items())
    book.paid[key] = record;
  return book;
}

// Answers whether a snapshot was taken, which tells the caller to save. The request stays in the
// book afterwards, and the test on `taken` makes sure each is counted once.
bool settle(node::Node& n) {
  auto& book = n.state.rewards;
  const auto tip = n.state.chain.tip();
  bool changed = false;
  for (const auto& key : book.requests) {
    if (key.second > tip || book.taken.contains(key)) continue;
    // Taken as soon as the chain reaches the height, so what is counted is
    // what the confirmed coins held at that block.
    auto& holders = book.taken[key];
    // The entry already exists here, so a height at which nobody held the asset is still recorded,
    // as empty. For a snapshot at 120, coins of 5 and 7 units from blocks 100 and 118 at one
    // address add up to 12; a coin from block 121 or one still in the mempool is left out.
    for (const auto& c : n.state.ledger.coins()) {
      if (c.height == ledger::kMempool || c.height > key.second || c.asset != key.first || c.address.empty())
        continue;
      holders[c.address] += c.amount;
    }
    changed = true;
  }
  return changed;
}

}  // namespace snapshots

namespace rewardrpc {
namespace {

using node::Node;
using node::Reply;
using node::RpcError;
namespace code = node::code;
namespace arg = methods::arg;
using node::refuse;
// Shares of amounts up to the supply ceiling overflow 64 bits before the division.
__extension__ typedef __int128 Wide;

std::expected<void, RpcError> index_ready(const Node& n) {
  if (!n.asset_index_ready()) return refuse(code::kMisc, "Asset index not enabled");
  return {};
}

// Answered as the result, in place of the method's own, by a node without the index.
std::optional<Reply> index_off(const Node& n) {
  // With the setting off, the caller gets a plain text as a successful result; with the setting on
  // but the index not ready, it gets an error. An empty answer means that the method may go on.
  if (!n.settings().assetindex) return Reply(Json(std::string(methods::kAssetIndexOff)));
  if (auto ready = index_ready(n); !ready) return Reply(std::unexpected(ready.error()));
  return std::nullopt;
}

// Used where a request is booked. The other methods take the name as plain text, and an unknown
// one simply finds nothing in the book.
std::expected<std::string, RpcError> asset_name(const Node& n, const Json& p) {
  auto name = arg::text(p, 0);
  if (!name) return std::unexpected(name.error());
  if (name->empty() || !n.state.ledger.assets().contains(*name))
    return refuse(code::kInvalidParameter, "Invalid asset_name: " + *name);
  return *name;
}

// Empty pieces are dropped, so "a,,b," gives a and b. Spaces are kept, and a piece with a space in
// front will not equal an address.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ','))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

// For example "GOLD|120|RVN|5000|". The exceptions go in exactly as written, so a status query
// must repeat them in the same order. The change address and the dry flag are not part of the key.
std::string distribution_key(const std::string& asset, std::int64_t height, const std::string& pay,
                             std::int64_t gross, const std::string& exceptions) {
  return asset + "|" + std::to_string(height) + "|" + pay + "|" + std::to_string(gross) + "|" + exceptions;
}

}  // namespace

Reply requestsnapshot(Node& n, const Json& p) {
  if (auto off = index_off(n)) return *off;
  TAKE(name, asset_name(n, p));
  TAKE(height, arg::integer(p, 1));
  // The height must still lie ahead, because holders are counted from the coins that exist when
  // settle() runs, not from past blocks.
  if (height <= n.state.chain.tip())
    return refuse(code::kInvalidParameter, "Block height must be greater than the current height");
  n.state.rewards.requests.emplace(name, height);
  return Json{{"request_status", "Added"}};
}

Reply listsnapshotrequests(Node& n, const Json& p) {
  if (auto off = index_off(n)) return *off;
  std::vector<std::string> names;
  const Json none;
  const Json& filter = p.size() > 0 ? p[0] : none;
  if (filter.is_string()) {
    // An empty string, an empty array and no filter at all leave `names` empty, which below means
    // every asset.
    if (!filter.get<std::string>().empty()) names.push_back(filter.get<std::string>());
  } else if (filter.is_array()) {
    for (const auto& v : filter) {
      if (!v.is_string()) return refuse(code::kMisc, "JSON value is not a string as expected");
      names.push_back(v.get<std::string>());
    }
  } else if (!filter.is_null()) {
    return refuse(code::kMisc, "JSON value is not an array as expected");
  }
  TAKE(height, arg::integer(p, 1, 0));
  Json out = Json::array();
  for (const auto& [asset, at] : n.state.rewards.requests) {
    if (!names.empty() && std::find(names.begin(), names.end(), asset) == names.end()) continue;
    // Height 0, the default, stands for any height.
    if (height != 0 && at != height) continue;
    out.push_back({{"asset_name", asset}, {"block_height", at}});
  }
  return out;
}

Reply cancelsnapshotrequest(Node& n, const Json& p) {
  if (auto off = index_off(n)) return *off;
  TAKE(name, arg::text(p, 0));
  TAKE(height, arg::integer(p, 1));
  // Removes only the booking. A snapshot already taken for it stays and can still be read and paid
  // from.
  if (n.state.rewards.requests.erase({name, height}) == 0)
    return refuse(code::kInvalidParameter, "Snapshot request not found");
  return Json{{"request_status", "Removed"}};
}

Reply getsnapshot(Node& n, const Json& p) {
  if (auto off = index_off(n)) return *off;
  TAKE(name, arg::text(p, 0));
  TAKE(height, arg::integer(p, 1));
  // Looks only at snapshots taken, so a height that is booked but not yet reached fails in the
  // same way as one never requested.
  const auto it = n.state.rewards.taken.find({name, height});
  if (it == n.state.rewards.taken.end())
    return refuse(code::kInvalidParameter, "Failed to retrieve asset snapshot");
  Json owners = Json::array();
  for (const auto& [address, units] : it->second)
    owners.push_back({{"address", address}, {"amount_owned", amount::to_json(units)}});
  return Json{{"name", name}, {"height", height}, {"owners", std::move(owners)}};
}

// Works out all payments first, and only then needs an unlocked wallet, sends a single transaction
// and records it. A refusal along the way therefore leaves no payment on record, and a dry run
// shows the amounts even while the wallet is locked.
Reply distributereward(Node& n, const Json& p) {
  if (auto off = index_off(n)) return *off;
  TAKE(name, arg::text(p, 0));
  TAKE(height, arg::integer(p, 1));
  TAKE(pay, arg::text(p, 2));
  TAKE(gross, arg::amount(p, 3));
  TAKE(exceptions, arg::text(p, 4, ""));
  TAKE(change_text, arg::text(p, 5, ""));
  TAKE(dry, arg::boolean(p, 6, false));
  auto& s = n.state;
  const auto snap = s.rewards.taken.find({name, height});
  if (snap == s.rewards.taken.end())
    return refuse(code::kInvalidParameter, "Failed to retrieve asset snapshot");
  if (gross <= 0) return refuse(code::kInvalidParameter, "Invalid gross_distribution_amount");
  const bool in_rvn = pay == "RVN";
  // The coin itself has 8 decimals; an asset brings its own number of units.
  int units = 8;
  if (!in_rvn) {
    const auto a = s.ledger.assets().find(pay);
    if (a == s.ledger.assets().end())
      return refuse(code::kInvalidParameter, "Invalid distribution_asset_name: " + pay);
    units = a->second.units;
  }
  std::optional<address::Decoded> change;
  if (!change_text.empty()) {
    // Decoded here only to refuse a bad address early; the text itself is what goes into the
    // request.
    change = address::decode(n.network(), change_text);
    if (!change) return refuse(code::kInvalidAddress, "Invalid change_address: " + change_text);
  }
  const auto key = distribution_key(name, height, pay, gross, exceptions);
  // A dry run may repeat a distribution that was already made, since it pays nothing.
  if (!dry && s.rewards.paid.contains(key))
    return refuse(code::kInvalidParameter, "This distribution has already been made");

  const auto skipped = split_commas(exceptions);
  std::int64_t owned = 0;
  // Excluded holders do not count towards the total, so their part is spread over the others.
  for (const auto& [address, held] : snap->second)
    if (std::find(skipped.begin(), skipped.end(), address) == skipped.end()) owned += held;
  if (owned <= 0) return refuse(code::kInvalidParameter, "No holders to distribute to");
  // Each holder's share of the gross, cut down to what the paid asset's units can carry.
  std::int64_t step = 1;
  // Amounts carry 8 decimals, so the smallest step is 10 to the power of 8 - units: 1 for 8 units,
  // 1,000,000 for 2 and 100,000,000 for 0.
  for (int k = units; k < 8; ++k)
    step *= 10;
  Json payments = Json::array();
  wallet::SendRequest request;
  std::int64_t total = 0;
  for (const auto& [address, held] : snap->second) {
    if (std::find(skipped.begin(), skipped.end(), address) != skipped.end()) continue;
    // Multiplied before dividing to keep precision. With a gross of 100 and holders of 1 and 2
    // units, the shares are 33 and 66; the 1 left over is not paid out.
    auto share = static_cast<std::int64_t>(static_cast<Wide>(gross) * held / owned);
    // Rounds down to a whole step: with 0 units, 250,000,000 becomes 200,000,000. A share that
    // falls to zero gets no output.
    share -= share % step;
    if (share <= 0) continue;
    const auto to = address::decode(n.network(), address);
    // The asset output is built from the hash alone, so script addresses are skipped for assets.
    // The skipped holder still counts in `owned`, so the others' shares do not grow.
    if (!to || (!in_rvn && to->script)) continue;
    payments.push_back({{"address", address}, {"amount", amount::to_json(share)}});
    // For the coin, the share is the output's value; for an asset, the value is 0 and the share
    // sits in the transfer script.
    request.outputs.push_back(in_rvn ? tx::Output{share, tx::pay_to(*to)}
                                     : tx::Output{0, tx::asset_transfer(to->hash, pay, share)});
    total += share;
  }
  if (request.outputs.empty()) return refuse(code::kInvalidParameter, "No holders to distribute to");
  if (dry) {
    return Json{{"asset_name", name},
                {"snapshot_height", height},
                {"distribution_asset_name", pay},
                {"total_amount", amount::to_json(total)},
                {"payments", std::move(payments)}};
  }
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  // Asks for the sum of the rounded shares, not the gross, so the asset spent equals what the
  // outputs carry.
  if (!in_rvn) request.assets.push_back(wallet::AssetSpend{pay, total, change_text});
  if (change) request.change_to = change_text;
  auto sent =
      methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now()));
  // Returns before anything is written to `paid`, so a distribution that failed to send can be
  // tried again.
  if (!sent) return sent;
  const std::string txid = sent->get<std::string>();
  std::int64_t fee = 0;
  if (const auto* t = s.ledger.find(txid)) {
    // The fee is the coin going in minus the coin coming out: 500 in with 300 and 190 out leaves
    // 10. Sides that carry an asset are passed over, as their amounts count asset units.
    for (const auto& side : t->inputs)
      if (side && side->asset.empty()) fee += side->amount;
    for (const auto& side : t->outputs)
      if (side && side->asset.empty()) fee -= side->amount;
  }
  Json batch = {{"transaction_id", txid},
                {"total_amount", amount::to_json(total)},
                {"fee", amount::to_json(std::max<std::int64_t>(fee, 0))},
                {"expected_count", payments.size()},
                {"actual_count", payments.size()}};
  // From here on, the same arguments are refused by the check above and found by
  // getdistributestatus().
  s.rewards.paid[key] = Json{{"status", "Complete"},
                             {"transaction_ids", Json::array({txid})},
                             {"total_amount", amount::to_json(total)},
                             {"payments", payments}};
  return Json{{"batch_results", Json::array({std::move(batch)})}};
}

// Repeats the arguments in the answer and adds the stored record if there is one. A distribution
// that was never made, or only tried dry, is no error but has the status "Not Found".
Reply getdistributestatus(Node& n, const Json& p) {
  if (auto off = index_off(n)) return *off;
  TAKE(name, arg::text(p, 0));
  TAKE(height, arg::integer(p, 1));
  TAKE(pay, arg::text(p, 2));
  TAKE(gross, arg::amount(p, 3));
  TAKE(exceptions, arg::text(p, 4, ""));
  Json out = {{"asset_name", name},
              {"snapshot_height", height},
              {"distribution_asset_name", pay},
              {"gross_distribution_amount", amount::to_json(gross)},
              {"exception_addresses", exceptions}};
  const auto it = n.state.rewards.paid.find(distribution_key(name, height, pay, gross, exceptions));
  if (it == n.state.rewards.paid.end()) {
    out["status"] = "Not Found";
    return out;
  }
  for (const auto& [k, v] : it->second.items())
    out[k] = v;
  return out;
}

}  // namespace rewardrpc
