/*
 * Turns JSON parameter arrays into wallet sends: several RVN payees, an asset transfer, a reissue
 * or a channel message. Each entry point fills a wallet::SendRequest, has wallet::build_send make
 * the transaction and hands the result to methods::commit_send, which puts it in the mempool.
 * Arguments are read and mostly checked before the lock test, so a malformed call gets its own
 * error even on a locked wallet. Comments, messages and changed asset terms are recorded in the
 * node's state only after the send succeeded.
 */
#include "moves.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "methods.h"
#include "tx.h"
#include "wallet.h"

namespace moves {
namespace {

using node::Node;
using node::Reply;
using node::RpcError;
namespace code = node::code;
namespace arg = methods::arg;

using node::refuse;

// One whole token, as amounts here are integers counting hundred-millionths.
constexpr std::int64_t kOneToken = 100'000'000;

std::int64_t tip(const Node& n) {
  return n.state.chain.tip();
}

// Assets travel to key-hash addresses only.
std::expected<address::Decoded, RpcError> asset_address(const Node& n, const std::string& text) {
  const auto decoded = address::decode(n.network(), text);
  // A script address decodes well but is refused too: the asset outputs below are built from the
  // bare hash, which would lose that distinction.
  if (!decoded || decoded->script) return refuse(code::kInvalidAddress, "Invalid address: " + text);
  return *decoded;
}

// An empty text, or a valid address of this network.
std::expected<std::string, RpcError> optional_address(const Node& n, const std::string& text,
                                                      const std::string& what) {
  // Empty means "not given" and passes, so callers still have to test for it. Script addresses
  // pass as well; whoever sends an asset there needs asset_address on top.
  if (!text.empty() && !address::decode(n.network(), text))
    return refuse(code::kInvalidAddress, "Invalid " + what + ": Invalid Ravencoin Address: " + text);
  return text;
}

std::int64_t held(const Node& n, const std::string& asset) {
  const auto all = wallet::asset_balances(n.state.wallet, n.state.ledger, tip(n), 0);
  const auto it = all.find(asset);
  // An asset the wallet has no entry for counts as 0, which lets transfer tell a missing asset
  // from too small a balance.
  return it == all.end() ? 0 : it->second;
}

// The wallet's address holding a coin of the asset (the largest one).
std::string holder_of(const Node& n, const std::string& asset) {
  const ledger::Coin* best = nullptr;
  for (const auto& c : n.state.ledger.coins()) {
    // The strict comparison keeps the first of equal coins: with amounts 5, 7 and 7 the second
    // coin wins. An empty answer means that no coin of the asset is the wallet's.
    if (c.asset == asset && n.state.wallet.is_mine(c.address) && (best == nullptr || c.amount > best->amount))
      best = &c;
  }
  return best == nullptr ? std::string() : best->address;
}

bool known_asset(const Node& n, const std::string& name) {
  const auto& assets = n.state.ledger.assets();
  if (assets.contains(name)) return true;
  // An ownership token is also known through its asset: "ABC!" passes when "ABC" is listed.
  return name.ends_with("!") && assets.contains(name.substr(0, name.size() - 1));
}

// Handing out an address changes the wallet, so reissue calls this only once the lock test has
// passed.
std::expected<std::string, RpcError> new_address(Node& n, bool change) {
  const auto* key = n.state.wallet.add("", change, n.now());
  if (key == nullptr)
    return refuse(code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first");
  return key->address;
}

// Wraps a txid as ["txid"]; a refusal passes through unchanged, so callers need not test first.
Reply as_array(Reply sent) {
  if (!sent) return sent;
  return Json::array({*sent});
}

}  // namespace

Reply sendmany(Node& n, const Json& p) {
  TAKE(account, arg::text(p, 0, ""));
  (void)account;
  // A missing argument becomes null here and is refused by the object test just below.
  const Json amounts = p.size() > 1 ? p[1] : Json();
  if (!amounts.is_object())
    return refuse(code::kType, "Expected type object, got " + std::string(amounts.type_name()));
  TAKE(min_conf, arg::integer(p, 2, 1));
  (void)min_conf;  // the wallet spends confirmed coins and its own change either way
  TAKE(comment, arg::text(p, 3, ""));
  // Only types are checked at this point; the addresses can be matched once the payees are known.
  std::vector<std::string> subtract;
  if (p.size() > 4 && !p[4].is_null()) {
    if (!p[4].is_array())
      return refuse(code::kType, "Expected type array, got " + std::string(p[4].type_name()));
    for (const auto& a : p[4]) {
      if (!a.is_string()) return refuse(code::kType, "Expected type string");
      subtract.push_back(a.get<std::string>());
    }
  }
  if (amounts.empty()) return refuse(code::kWallet, "Transaction must have at least one recipient");
  wallet::SendRequest request;
  // Runs parallel to request.outputs: entry i is the address output i pays. Both must grow
  // together, because subtract_from holds positions.
  std::vector<std::string> payees;
  for (const auto& [addr, value] : amounts.items()) {
    const auto to = address::decode(n.network(), addr);
    if (!to) return refuse(code::kInvalidAddress, "Invalid Ravencoin address: " + addr);
    if (std::find(payees.begin(), payees.end(), addr) != payees.end())
      return refuse(code::kInvalidParameter, "Invalid parameter, duplicated address: " + addr);
    // The amount reader takes an array and an index, so the single value is wrapped to go through
    // the same parsing as other amounts.
    TAKE(sats, arg::amount(Json::array({value}), 0));
    if (sats <= 0) return refuse(code::kType, "Invalid amount for send");
    payees.push_back(addr);
    request.outputs.push_back(tx::Output{sats, tx::pay_to(*to)});
  }
  for (const auto& a : subtract) {
    const auto it = std::find(payees.begin(), payees.end(), a);
    if (it == payees.end())
      return refuse(code::kInvalidParameter,
                    "Invalid parameter, subtractfeefrom address not in amounts: " + a);
    // The position found among the payees is the output's index: with payees A and B, naming B
    // stores 1.
    request.subtract_from.push_back(static_cast<std::size_t>(it - payees.begin()));
  }
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  auto& s = n.state;
  auto sent = methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, tip(n), request, n.now()));
  // The comment is filed under the txid, which exists only after a successful send.
  if (sent && !comment.empty()) s.ledger.set_comment(sent->get<std::string>(), comment);
  return sent;
}

Reply transfer(Node& n, const Json& p) {
  TAKE(name, arg::text(p, 0));
  TAKE(qty, arg::amount(p, 1));
  TAKE(to_text, arg::text(p, 2));
  TAKE(message, arg::text(p, 3, ""));
  TAKE(expire, arg::integer(p, 4, 0));
  TAKE(change_text, arg::text(p, 5, ""));
  TAKE(asset_change_text, arg::text(p, 6, ""));
  if (!known_asset(n, name))
    return refuse(code::kInvalidParameter, "Invalid parameter: asset not found: " + name);
  if (qty <= 0) return refuse(code::kInvalidParameter, "Invalid parameter: amount must be greater than 0");
  // A quantity of 1 arrives as 100000000 and passes; 0.5 or 2 of an ownership token is refused.
  if (name.ends_with("!") && qty != kOneToken)
    return refuse(code::kInvalidParameter, "Invalid parameter: an ownership token moves as exactly 1");
  TAKE(to, asset_address(n, to_text));
  TAKE(change, optional_address(n, change_text, "Change Address"));
  TAKE(asset_change, optional_address(n, asset_change_text, "Asset Change Address"));
  // This address receives an asset, so it must also pass the stricter key-hash test.
  if (!asset_change.empty() && !asset_address(n, asset_change))
    return refuse(code::kInvalidAddress, "Invalid Asset Change Address: " + asset_change);
  if (expire < 0) return refuse(code::kInvalidParameter, "Expire time must be a positive number");
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  // The two refusals below differ: holding nothing at all, or holding less than was asked.
  const auto have = held(n, name);
  if (have == 0) return refuse(code::kInsufficientFunds, "Wallet doesn't have asset: " + name);
  if (have < qty) return refuse(code::kInsufficientFunds, "Insufficient asset funds");

  auto& s = n.state;
  wallet::SendRequest request;
  // The output carries 0 RVN because the asset and its quantity are in the script. The AssetSpend
  // below must name the same asset and quantity, as it says what the inputs have to supply.
  request.outputs.push_back(tx::Output{0, tx::asset_transfer(to.hash, name, qty)});
  // Asset change falls back to the RVN change address; with neither given, build_send gets an
  // empty text.
  request.assets.push_back(wallet::AssetSpend{name, qty, asset_change.empty() ? change : asset_change});
  if (!change.empty()) request.change_to = change;
  auto sent = methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, tip(n), request, n.now()));
  if (sent && !message.empty()) s.ledger.set_message(sent->get<std::string>(), message, expire);
  return as_array(std::move(sent));
}

Reply reissue(Node& n, const Json& p) {
  TAKE(name, arg::text(p, 0));
  TAKE(qty, arg::amount(p, 1));
  TAKE(to_text, arg::text(p, 2, ""));
  TAKE(change_text, arg::text(p, 3, ""));
  TAKE(reissuable, arg::boolean(p, 4, true));
  TAKE(new_units, arg::integer(p, 5, -1));
  TAKE(new_ipfs, arg::text(p, 6, ""));
  auto& s = n.state;
  const auto found = s.ledger.assets().find(name);
  // An ownership token cannot be reissued itself, so a name ending in "!" is answered like an
  // unknown one.
  if (name.ends_with("!") || found == s.ledger.assets().end())
    return refuse(code::kInvalidParameter, "Invalid parameter: asset not found: " + name);
  const ledger::Asset before = found->second;
  if (!before.reissuable)
    return refuse(code::kInvalidParameter, "Unable to reissue asset: reissuable is set to false");
  if (new_units < -1 || new_units > 8)
    return refuse(code::kInvalidParameter, "Units must be between -1 and 8");
  // -1 keeps the present units. For an asset with 2 units, -1 gives 2 and 4 gives 4, while 0 is
  // refused below: units may only grow.
  const int units = new_units == -1 ? before.units : static_cast<int>(new_units);
  if (units < before.units)
    return refuse(code::kInvalidParameter, "Units must be greater than or equal to the current units");
  // The smallest quantity the units allow. With 2 units the loop runs six times and step is
  // 1000000, so quantities must be multiples of 0.01; with 8 units step stays 1. A quantity of 0
  // passes and changes the terms alone.
  std::int64_t step = 1;
  for (int k = units; k < 8; ++k)
    step *= 10;
  if (qty < 0 || qty % step != 0) return refuse(code::kInvalidParameter, "Invalid quantity for these units");
  TAKE(change, optional_address(n, change_text, "Change Address"));
  if (!to_text.empty()) {
    // Checked early so that a bad address is refused before any new address is handed out; the
    // decoded value is taken again later, when an empty `to` has been filled in.
    TAKE(checked, asset_address(n, to_text));
    (void)checked;
  }
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  const std::string token = name + "!";
  if (holder_of(n, token).empty())
    return refuse(code::kInvalidRequest, "Wallet doesn't have the ownership token(!) for the asset: " + name);
  std::string to_address = to_text;
  if (to_address.empty()) {
    TAKE(fresh, new_address(n, false));
    to_address = fresh;
  }
  // As the node's wallet: the ownership token comes back with the RVN change,
  // to the change address given, else to a new change address. Callers that
  // want it where it was name that address as the change address.
  std::string change_to = change;
  if (change_to.empty()) {
    TAKE(fresh, new_address(n, true));
    change_to = fresh;
  }
  // The text is either one that passed asset_address above or the wallet's own new address, hence
  // no test before its hash is used.
  const auto to = address::decode(n.network(), to_address);
  // The ownership token goes to this address, so a script address is refused here even though
  // optional_address let it through.
  TAKE(token_to, asset_address(n, change_to));

  wallet::SendRequest request;
  // Nobody holds the key of an all-zero hash: what is paid there is gone.
  request.outputs.push_back(tx::Output{kReissueBurn, tx::pay_to(address::Decoded{})});
  // The token is spent and paid out again in the same transaction; this output and the AssetSpend
  // below must agree on one whole token.
  request.outputs.push_back(tx::Output{0, tx::asset_transfer(token_to.hash, token, kOneToken)});
  // The transaction carries new_units as given, -1 included, while the asset record below gets the
  // resolved units.
  const tx::AssetTerms terms{static_cast<int>(new_units), reissuable, new_ipfs};
  request.outputs.push_back(tx::Output{0, tx::asset_reissue(to->hash, name, qty, terms)});
  request.assets.push_back(wallet::AssetSpend{token, kOneToken, change_to});
  request.change_to = change_to;
  auto sent = methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, tip(n), request, n.now()));
  if (!sent) return sent;
  // The record changes as soon as the send is accepted, without waiting for a block. An empty
  // new_ipfs leaves the old hash in place.
  auto& after = s.ledger.assets()[name];
  after.amount += qty;
  after.units = units;
  after.reissuable = reissuable;
  if (!new_ipfs.empty()) after.ipfs_hash = new_ipfs;
  return as_array(std::move(sent));
}

Reply sendmessage(Node& n, const Json& p) {
  TAKE(named, arg::text(p, 0));
  // A root or sub-asset name speaks on its owner channel, as with the real node.
  const bool plain = !named.empty() && named.find_first_of("!~#$") == std::string::npos;
  // "NEWS" becomes "NEWS!", while "NEWS!" and "NEWS~DAILY" stay as they are.
  const std::string channel = plain ? named + "!" : named;
  TAKE(ipfs_hash, arg::text(p, 1));
  TAKE(expire, arg::integer(p, 2, 0));
  if (ipfs_hash.empty()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
  if (expire < 0) return refuse(code::kInvalidParameter, "Expire time must be a positive number");
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  const std::string holder = holder_of(n, channel);
  if (holder.empty()) return refuse(code::kInvalidParameter, "Wallet doesn't have asset: " + channel);
  const auto decoded = address::decode(n.network(), holder);
  auto& s = n.state;
  wallet::SendRequest request;
  // The token returns to the address that held it, so sending a message does not move the right to
  // speak on the channel.
  request.outputs.push_back(tx::Output{0, tx::asset_transfer(decoded->hash, channel, kOneToken)});
  request.assets.push_back(wallet::AssetSpend{channel, kOneToken, holder});
  auto sent = methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, tip(n), request, n.now()));
  if (sent) {
    s.ledger.set_message(sent->get<std::string>(), ipfs_hash, expire);
    // The sender's own node receives the message too.
    s.wallet.messages.push_back(wallet::Wallet::Message{channel, ipfs_hash, n.now(), expire});
  }
  return as_array(std::move(sent));
}


}  // namespace moves
