#include "issue.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "methods.h"
#include "names.h"
#include "tx.h"
#include "wallet.h"

namespace issue {
namespace {

using node::Reply;
using node::RpcError;
namespace code = node::code;

using node::refuse;

enum class Kind { root, sub, unique };

struct Name {
  Kind kind = Kind::root;
  std::string parent;  // sub and unique: the asset whose token "PARENT!" the issue needs
};

// A main, sub or unique asset name; qualifiers and restricted assets have
// methods of their own.
std::optional<Name> read_name(const std::string& name) {
  const auto read = names::read(name);
  if (!read) return std::nullopt;
  switch (read->kind) {
    case names::Kind::root:
      return Name{Kind::root, ""};
    case names::Kind::sub:
      return Name{Kind::sub, read->parent};
    case names::Kind::unique:
      return Name{Kind::unique, read->parent};
    default:
      return std::nullopt;
  }
}

std::int64_t burn_of(Kind kind) {
  switch (kind) {
    case Kind::sub:
      return kSubBurn;
    case Kind::unique:
      return kUniqueBurn;
    case Kind::root:
      break;
  }
  return kBurn;
}

// Nobody holds the key of an all-zero hash: what is paid there is gone.
address::Decoded burn_address() {
  return address::Decoded{};
}

std::int64_t held(const node::Node& n, const std::string& asset) {
  const auto all = wallet::asset_balances(n.state.wallet, n.state.ledger, n.state.chain.tip(), 0);
  const auto it = all.find(asset);
  return it == all.end() ? 0 : it->second;
}

std::expected<std::string, RpcError> fresh_address(node::Node& n, bool change) {
  const auto* key = n.state.wallet.add("", change, n.now());
  if (key == nullptr)
    return refuse(code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first");
  return key->address;
}

}  // namespace

Reply issue(node::Node& n, const Json& p) {
  auto name = methods::arg::text(p, 0);
  if (!name) return std::unexpected(name.error());
  auto qty = methods::arg::amount(p, 1);
  if (!qty) return std::unexpected(qty.error());
  auto to_text = methods::arg::text(p, 2, "");
  if (!to_text) return std::unexpected(to_text.error());
  auto change_text = methods::arg::text(p, 3, "");
  if (!change_text) return std::unexpected(change_text.error());
  auto units = methods::arg::integer(p, 4, 0);
  if (!units) return std::unexpected(units.error());
  auto reissuable = methods::arg::boolean(p, 5, true);
  if (!reissuable) return std::unexpected(reissuable.error());
  auto has_ipfs = methods::arg::boolean(p, 6, false);
  if (!has_ipfs) return std::unexpected(has_ipfs.error());
  auto ipfs_hash = methods::arg::text(p, 7, "");
  if (!ipfs_hash) return std::unexpected(ipfs_hash.error());

  auto& s = n.state;
  const auto kind = read_name(*name);
  if (!kind) return refuse(code::kInvalidParameter, "Invalid asset name: " + *name);
  if (s.ledger.assets().contains(*name))
    return refuse(code::kInvalidParameter,
                  "Invalid parameter: asset_name '" + *name + "' has already been used");
  if (*units < 0 || *units > 8) return refuse(code::kInvalidParameter, "Units must be between 0 and 8");
  if (kind->kind == Kind::unique && (*qty != amount::kCoin || *units != 0 || *reissuable))
    return refuse(code::kInvalidParameter,
                  "Invalid parameters for issuing a unique asset: qty 1, units 0, reissuable false");
  std::int64_t step = 1;
  for (auto k = *units; k < 8; ++k)
    step *= 10;
  if (*qty <= 0 || *qty % step != 0)
    return refuse(code::kInvalidParameter, "Invalid quantity for these units");
  if (*has_ipfs && ipfs_hash->empty()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
  if (!change_text->empty()) {
    const auto change = address::decode(n.network(), *change_text);
    if (!change || (change->script && kind->kind != Kind::root))
      return refuse(code::kInvalidAddress,
                    "Invalid Change Address: Invalid Ravencoin Address: " + *change_text);
  }

  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  const std::string parent_token = kind->parent + "!";
  if (kind->kind != Kind::root && held(n, parent_token) < amount::kCoin)
    return refuse(code::kInvalidRequest, "Wallet doesn't have asset: " + parent_token);
  std::string to_address = *to_text;
  if (to_address.empty()) {
    auto fresh = fresh_address(n, false);
    if (!fresh) return std::unexpected(fresh.error());
    to_address = *fresh;
  }
  const auto to = address::decode(n.network(), to_address);
  if (!to || to->script) return refuse(code::kInvalidAddress, "Invalid address: " + to_address);
  // As the node's wallet: the RVN change, and the parent's ownership token a
  // sub or unique issue spends, go to the change address given, else to a new
  // change address.
  std::string change_to = *change_text;
  if (change_to.empty()) {
    auto fresh = fresh_address(n, true);
    if (!fresh) return std::unexpected(fresh.error());
    change_to = *fresh;
  }

  wallet::SendRequest request;
  request.outputs.push_back(tx::Output{burn_of(kind->kind), tx::pay_to(burn_address())});
  if (kind->kind != Kind::root) {
    const auto token_to = address::decode(n.network(), change_to);
    request.outputs.push_back(tx::Output{0, tx::asset_transfer(token_to->hash, parent_token, amount::kCoin)});
    request.assets.push_back(wallet::AssetSpend{parent_token, amount::kCoin, change_to});
  }
  // A unique asset has no ownership token of its own.
  if (kind->kind != Kind::unique)
    request.outputs.push_back(tx::Output{0, tx::asset_owner(to->hash, *name + "!")});
  const tx::AssetTerms terms{static_cast<int>(*units), *reissuable, *ipfs_hash};
  request.outputs.push_back(tx::Output{0, tx::asset_new(to->hash, *name, *qty, terms)});
  request.change_to = change_to;
  const auto sent =
      methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now()));
  if (!sent) return std::unexpected(sent.error());
  s.ledger.assets()[*name] = ledger::Asset{*qty, static_cast<int>(*units), *reissuable, *ipfs_hash,
                                           sent->get<std::string>(), ledger::kMempool};
  if (kind->kind == Kind::unique) return Json::array({*sent});
  // The owner of a new asset follows its channel, as the node's wallet does.
  const std::string channel = *name + "!";
  if (std::find(s.wallet.channels.begin(), s.wallet.channels.end(), channel) == s.wallet.channels.end())
    s.wallet.channels.push_back(channel);
  return Json::array({*sent});
}

}  // namespace issue
