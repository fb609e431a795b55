#include "issue.h"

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

std::unexpected<RpcError> refuse(int c, std::string message) {
  return std::unexpected(RpcError{c, std::move(message)});
}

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
    return refuse(code::kInvalidParameter, "Invalid parameter: asset_name '" + *name + "' has already been used");
  if (*units < 0 || *units > 8) return refuse(code::kInvalidParameter, "Units must be between 0 and 8");
  std::int64_t step = 1;
  for (auto k = *units; k < 8; ++k)
    step *= 10;
  if (*qty <= 0 || *qty % step != 0) return refuse(code::kInvalidParameter, "Invalid quantity for these units");
  if (*has_ipfs && ipfs_hash->empty()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
  if (!change_text->empty() && !address::decode(n.network(), *change_text))
    return refuse(code::kInvalidAddress, "Invalid Change Address: Invalid Ravencoin Address: " + *change_text);

  std::string to_address = *to_text;
  if (to_address.empty()) to_address = s.wallet.add(n.network(), "", false, n.now()).address;
  const auto to = address::decode(n.network(), to_address);
  if (!to || to->script) return refuse(code::kInvalidAddress, "Invalid address: " + to_address);

  if (s.wallet.encrypted && s.wallet.unlocked_until <= n.now()) {
    return refuse(code::kUnlockNeeded, "Error: Please enter the wallet passphrase with walletpassphrase first.");
  }
  auto built = wallet::build_send(s.wallet, s.ledger, n.network(), s.chain.tip(), burn_address(), kBurn, n.now());
  if (!built) return refuse(code::kInsufficientFunds, "Insufficient funds");
  built->outputs.push_back(tx::Output{0, tx::asset_transfer(to->hash, *name + "!", amount::kCoin)});
  built->outputs.push_back(tx::Output{0, tx::asset_transfer(to->hash, *name, *qty)});
  const auto accepted = s.ledger.accept(*built, n.network(), ledger::kMempool, n.now());
  if (!accepted) return refuse(code::kWallet, "Error: The transaction was rejected!");
  s.ledger.assets()[*name] = ledger::Asset{*qty, static_cast<int>(*units), *reissuable, *ipfs_hash};
  return Json::array({(*accepted)->txid});
}

}  // namespace issue
