#include "issue.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "methods.h"
#include "tx.h"
#include "wallet.h"

namespace issue {
namespace {

using node::Reply;
using node::RpcError;
namespace code = node::code;

using node::refuse;

bool punct(char c) {
  return c == '.' || c == '_';
}

// A main asset name: 3 to 30 of A-Z, 0-9, "." and "_", punctuation neither at
// either end nor twice in a row, and none of the network's own names.
bool main_name(const std::string& name) {
  if (name.size() < 3 || name.size() > 30) return false;
  if (name == "RVN" || name == "RAVEN" || name == "RAVENCOIN") return false;
  if (punct(name.front()) || punct(name.back())) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || punct(c))) return false;
    if (i > 0 && punct(c) && punct(name[i - 1])) return false;
  }
  return true;
}

// Nobody holds the key of an all-zero hash: what is paid there is gone.
address::Decoded burn_address() {
  return address::Decoded{};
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
  if (!main_name(*name)) return refuse(code::kInvalidParameter, "Invalid asset name: " + *name);
  if (s.ledger.assets().contains(*name))
    return refuse(code::kInvalidParameter,
                  "Invalid parameter: asset_name '" + *name + "' has already been used");
  if (*units < 0 || *units > 8) return refuse(code::kInvalidParameter, "Units must be between 0 and 8");
  std::int64_t step = 1;
  for (auto k = *units; k < 8; ++k)
    step *= 10;
  if (*qty <= 0 || *qty % step != 0)
    return refuse(code::kInvalidParameter, "Invalid quantity for these units");
  if (*has_ipfs && ipfs_hash->empty()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
  if (!change_text->empty() && !address::decode(n.network(), *change_text))
    return refuse(code::kInvalidAddress,
                  "Invalid Change Address: Invalid Ravencoin Address: " + *change_text);

  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  std::string to_address = *to_text;
  if (to_address.empty()) {
    const auto* key = s.wallet.add("", false, n.now());
    if (key == nullptr)
      return refuse(code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first");
    to_address = key->address;
  }
  const auto to = address::decode(n.network(), to_address);
  if (!to || to->script) return refuse(code::kInvalidAddress, "Invalid address: " + to_address);

  wallet::SendRequest request;
  request.outputs.push_back(tx::Output{kBurn, tx::pay_to(burn_address())});
  request.outputs.push_back(tx::Output{0, tx::asset_transfer(to->hash, *name + "!", amount::kCoin)});
  request.outputs.push_back(tx::Output{0, tx::asset_transfer(to->hash, *name, *qty)});
  if (!change_text->empty()) request.change_to = *change_text;
  const auto sent =
      methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now()));
  if (!sent) return std::unexpected(sent.error());
  s.ledger.assets()[*name] = ledger::Asset{*qty, static_cast<int>(*units), *reissuable, *ipfs_hash};
  // The owner of a new asset follows its channel, as the node's wallet does.
  const std::string channel = *name + "!";
  if (std::find(s.wallet.channels.begin(), s.wallet.channels.end(), channel) == s.wallet.channels.end())
    s.wallet.channels.push_back(channel);
  return Json::array({*sent});
}

}  // namespace issue
