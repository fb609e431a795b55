/*
 * Issues assets and changes address tags and freezes by building wallet transactions, then mirrors
 * the result in the ledger. Each issuing or changing call validates its parameters first, then
 * needs an open wallet holding any token the operation spends, then settles its addresses, and
 * sends. The ledger is updated only after the send succeeds, because its records need the
 * transaction id. issue does all this itself, the three other issuing methods share make, and tag
 * and freeze changes share restrict. The remaining methods only read the ledger.
 */
#include "issue.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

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

// The kinds issue() accepts, kept apart from the wider names::Kind so that code switching on it
// has only these three to handle.
enum class Kind { root, sub, unique };

struct Name {
  // A root name has no parent, so the other field stays empty for it.
  Kind kind = Kind::root;
  std::string parent;  // sub and unique: the asset whose token "PARENT!" the issue needs
};

// A main, sub or unique asset name; qualifiers and restricted assets have
// methods of their own.
std::optional<Name> read_name(const std::string& name) {
  // A malformed name and a well-formed name of another kind both give nothing, so issue() answers
  // "Invalid asset name" for either.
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

// Root leaves the switch and takes the final return. With no default label, a compiler can warn
// when a new kind is added without a case.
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

// The balance is in the smallest units, so callers compare it with amount::kCoin to ask for one
// whole token. An asset the wallet has never held counts as 0.
std::int64_t held(const node::Node& n, const std::string& asset) {
  const auto all = wallet::asset_balances(n.state.wallet, n.state.ledger, n.state.chain.tip(), 0);
  const auto it = all.find(asset);
  return it == all.end() ? 0 : it->second;
}

// Adds a key to the wallet, so it changes state. Callers use it after the name, quantity and
// unlock checks, so that a request refused there uses up no key. A null result is reported as an
// exhausted key pool.
std::expected<std::string, RpcError> fresh_address(node::Node& n, bool change) {
  const auto* key = n.state.wallet.add("", change, n.now());
  if (key == nullptr)
    return refuse(code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first");
  return key->address;
}

}  // namespace

// The parameters are read in their positional order before anything is judged, so the first
// malformed one decides the error.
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
  // Assets are entered here as soon as their transaction is sent, so a name is taken before any
  // block confirms it.
  if (s.ledger.assets().contains(*name))
    return refuse(code::kInvalidParameter,
                  "Invalid parameter: asset_name '" + *name + "' has already been used");
  if (*units < 0 || *units > 8) return refuse(code::kInvalidParameter, "Units must be between 0 and 8");
  // The reissuable parameter defaults to true, so a caller issuing a unique asset has to pass
  // false explicitly.
  if (kind->kind == Kind::unique && (*qty != amount::kCoin || *units != 0 || *reissuable))
    return refuse(code::kInvalidParameter,
                  "Invalid parameters for issuing a unique asset: qty 1, units 0, reissuable false");
  // The smallest step the units allow, counted in 8 decimals. Units 2 runs the loop six times and
  // gives 1,000,000: a quantity of 1.5 (150,000,000) divides evenly, while 1.005 (100,500,000)
  // leaves 500,000 and is refused. The range check on units must come first, because a large
  // negative value would overflow the step.
  std::int64_t step = 1;
  for (auto k = *units; k < 8; ++k)
    step *= 10;
  if (*qty <= 0 || *qty % step != 0)
    return refuse(code::kInvalidParameter, "Invalid quantity for these units");
  if (*has_ipfs && ipfs_hash->empty()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
  // A script address can take plain RVN change, so a root issue allows it. The other kinds also
  // return the parent's token to this address, and that output is built from a key hash.
  if (!change_text->empty()) {
    const auto change = address::decode(n.network(), *change_text);
    if (!change || (change->script && kind->kind != Kind::root))
      return refuse(code::kInvalidAddress,
                    "Invalid Change Address: Invalid Ravencoin Address: " + *change_text);
  }

  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  // For a unique name such as "ROOT#TAG" this is "ROOT!". For a root name it is a bare "!" that
  // the tests on the kind below keep from being used.
  const std::string parent_token = kind->parent + "!";
  if (kind->kind != Kind::root && held(n, parent_token) < amount::kCoin)
    return refuse(code::kInvalidRequest, "Wallet doesn't have asset: " + parent_token);
  std::string to_address = *to_text;
  if (to_address.empty()) {
    auto fresh = fresh_address(n, false);
    if (!fresh) return std::unexpected(fresh.error());
    to_address = *fresh;
  }
  // A newly made address is decoded as well, since the outputs need its hash and not its text.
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

  // The outputs are added in a fixed order: the burn, the parent's token going back, the new owner
  // token, and the new asset last.
  wallet::SendRequest request;
  request.outputs.push_back(tx::Output{burn_of(kind->kind), tx::pay_to(burn_address())});
  if (kind->kind != Kind::root) {
    // Dereferenced below without a test. For these kinds change_to is either a caller's address
    // that passed the key-hash check above or one the wallet has just made.
    const auto token_to = address::decode(n.network(), change_to);
    request.outputs.push_back(tx::Output{0, tx::asset_transfer(token_to->hash, parent_token, amount::kCoin)});
    // Makes the wallet pick a coin holding the parent's token as an input. The output above pays
    // the same single token back, so the wallet's balance of it does not change.
    request.assets.push_back(wallet::AssetSpend{parent_token, amount::kCoin, change_to});
  }
  // A unique asset has no ownership token of its own.
  if (kind->kind != Kind::unique)
    request.outputs.push_back(tx::Output{0, tx::asset_owner(to->hash, *name + "!")});
  const tx::AssetTerms terms{static_cast<int>(*units), *reissuable, *ipfs_hash};
  request.outputs.push_back(tx::Output{0, tx::asset_new(to->hash, *name, *qty, terms)});
  request.change_to = change_to;
  // A failed build goes straight into commit_send, so one check below covers both building and
  // sending. Returning there leaves the asset list untouched.
  const auto sent =
      methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now()));
  if (!sent) return std::unexpected(sent.error());
  // Written only now, because the entry stores the id of the transaction that created it. It is
  // marked kMempool, as no block holds it yet.
  s.ledger.assets()[*name] = ledger::Asset{*qty,       static_cast<int>(*units), *reissuable,
                                           *ipfs_hash, sent->get<std::string>(), ledger::kMempool};
  if (kind->kind == Kind::unique) return Json::array({*sent});
  // The owner of a new asset follows its channel, as the node's wallet does.
  const std::string channel = *name + "!";
  // The search keeps the channel from being listed twice.
  if (std::find(s.wallet.channels.begin(), s.wallet.channels.end(), channel) == s.wallet.channels.end())
    s.wallet.channels.push_back(channel);
  return Json::array({*sent});
}

namespace {

// One new asset of a transaction: its name, amount and terms, and whether it
// gets an ownership token of its own.
struct NewAsset {
  std::string name;
  // In the smallest units, so one whole asset is amount::kCoin.
  std::int64_t qty = 0;
  tx::AssetTerms terms;
  bool own_token = false;
};

// What every issue shares once its names are judged: the wallet open, the
// spent token held, the addresses settled; the burn, the spent token back to
// the change address, the new assets at `to_text` (a new address when empty).
Reply make(node::Node& n, const std::vector<NewAsset>& assets, std::int64_t burn,
           const std::optional<std::string>& spent_token, const std::string& to_text,
           const std::string& change_text, bool script_change_ok) {
  // The callers have already judged names, quantities and terms. What is left are the checks that
  // depend on the ledger and the wallet.
  auto& s = n.state;
  // Every name is checked before anything changes, so one taken name refuses the whole batch.
  for (const auto& a : assets)
    if (s.ledger.assets().contains(a.name))
      return refuse(code::kInvalidParameter,
                    "Invalid parameter: asset_name '" + a.name + "' has already been used");
  if (!change_text.empty()) {
    const auto change = address::decode(n.network(), change_text);
    if (!change || (change->script && !script_change_ok))
      return refuse(code::kInvalidAddress,
                    "Invalid Change Address: Invalid Ravencoin Address: " + change_text);
  }
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  // No spent token means the asset has no parent to prove, as with a main qualifier. Otherwise one
  // whole token must be in the wallet.
  if (spent_token && held(n, *spent_token) < amount::kCoin)
    return refuse(code::kInvalidRequest, "Wallet doesn't have asset: " + *spent_token);
  std::string to_address = to_text;
  if (to_address.empty()) {
    auto fresh = fresh_address(n, false);
    if (!fresh) return std::unexpected(fresh.error());
    to_address = *fresh;
  }
  const auto to = address::decode(n.network(), to_address);
  if (!to || to->script) return refuse(code::kInvalidAddress, "Invalid address: " + to_address);
  std::string change_to = change_text;
  if (change_to.empty()) {
    auto fresh = fresh_address(n, true);
    if (!fresh) return std::unexpected(fresh.error());
    change_to = *fresh;
  }
  wallet::SendRequest request;
  // One output carries the burn for the whole batch; the caller has already multiplied it by the
  // number of assets.
  request.outputs.push_back(tx::Output{burn, tx::pay_to(burn_address())});
  if (spent_token) {
    // change_to decodes here because it was either checked above or just made by the wallet. The
    // token is spent and returned in the same transaction, so holding it is proved without losing
    // it.
    const auto token_to = address::decode(n.network(), change_to);
    request.outputs.push_back(tx::Output{0, tx::asset_transfer(token_to->hash, *spent_token, amount::kCoin)});
    request.assets.push_back(wallet::AssetSpend{*spent_token, amount::kCoin, change_to});
  }
  // All assets of the batch go to the same address, and an owner token comes directly before the
  // asset it belongs to.
  for (const auto& a : assets) {
    if (a.own_token) request.outputs.push_back(tx::Output{0, tx::asset_owner(to->hash, a.name + "!")});
    request.outputs.push_back(tx::Output{0, tx::asset_new(to->hash, a.name, a.qty, a.terms)});
  }
  request.change_to = change_to;
  const auto sent =
      methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now()));
  if (!sent) return std::unexpected(sent.error());
  // Every asset of the batch is recorded under the same transaction id. A failed send has already
  // returned, so the ledger never gets part of a batch.
  for (const auto& a : assets)
    s.ledger.assets()[a.name] = ledger::Asset{
        a.qty,           a.terms.units, a.terms.reissuable, a.terms.ipfs_hash, sent->get<std::string>(),
        ledger::kMempool};
  return Json::array({*sent});
}

// Whether an address carries a qualifier tag.
bool tagged(const node::Node& n, const std::string& address, const std::string& qualifier) {
  return n.state.ledger.restricted(ledger::Restriction::Kind::tag, qualifier, address);
}

// A verifier: "true", or qualifier names (with or without "#") joined by "&"
// and "|", with "!" and parentheses. Every name must be a qualifier the chain
// has; `met` tells whether the address meets it.
struct Verifier {
  // Parses and evaluates in one pass, by recursive descent: either() handles "|", both() handles
  // "&", primary() handles the rest. An empty optional means the text is malformed, while false
  // means it is well formed but not met. The node, the address and the text are only referred to,
  // so they must outlive this object.
  const node::Node& n;
  const std::string& address;
  std::string_view text;
  // The read position shared by all the parsing methods; it only moves forward.
  std::size_t at = 0;
  // The first problem found, for the caller's error message.
  std::string problem;

  // Skips plain spaces only; a tab ends up as a fault.
  void space() {
    while (at < text.size() && text[at] == ' ')
      ++at;
  }
  // "!" binds to the next primary alone, so "!A & B" means (!A) & B, and "!!A" is A again.
  std::optional<bool> primary() {
    space();
    if (at < text.size() && text[at] == '!') {
      ++at;
      auto v = primary();
      if (!v) return std::nullopt;
      return !*v;
    }
    if (at < text.size() && text[at] == '(') {
      ++at;
      // Starts again at the loosest level, so parentheses may hold a full expression. If that
      // expression has already failed, the fault below does not replace its message, since the
      // first one is kept.
      auto v = either();
      space();
      if (!v || at >= text.size() || text[at] != ')') return fault("unbalanced parentheses");
      ++at;
      return v;
    }
    const std::size_t begin = at;
    // The cast matters because std::isalnum is undefined for negative char values. The word ends
    // at the first other character, which the calling level then has to accept.
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '#' ||
                                text[at] == '/' || text[at] == '.' || text[at] == '_'))
      ++at;
    std::string word(text.substr(begin, at - begin));
    if (word.empty()) return fault("expected a qualifier");
    if (word == "true") return true;
    // "TAG" and "#TAG" therefore name the same qualifier. The word "true" was taken out before
    // this point.
    const std::string qualifier = word.front() == '#' ? word : "#" + word;
    const auto read = names::read(qualifier);
    if (!read || (read->kind != names::Kind::qualifier && read->kind != names::Kind::sub_qualifier))
      return fault("not a qualifier: " + word);
    if (!n.state.ledger.assets().contains(qualifier))
      return fault("qualifier " + qualifier + " does not exist");
    return tagged(n, address, qualifier);
  }
  // The right side is parsed even when the left is already false. Short-circuiting would leave the
  // position in the middle of the text and let an unknown qualifier there go unreported.
  std::optional<bool> both() {
    auto v = primary();
    for (;;) {
      space();
      if (!v || at >= text.size() || text[at] != '&') return v;
      ++at;
      auto w = primary();
      if (!w) return std::nullopt;
      v = *v && *w;
    }
  }
  // Calls both() for its operands, so "&" binds tighter than "|". With A met and B and C not, "A |
  // B & C" is true, where plain left-to-right reading would give false.
  std::optional<bool> either() {
    auto v = both();
    for (;;) {
      space();
      if (!v || at >= text.size() || text[at] != '|') return v;
      ++at;
      auto w = both();
      if (!w) return std::nullopt;
      v = *v || *w;
    }
  }
  // Returns the empty result so that a caller can write "return fault(...)". Later faults met
  // while unwinding do not overwrite the first message.
  std::optional<bool> fault(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return std::nullopt;
  }
  // The entry point. Parsing must use up the whole text: in "A B" either() stops at B, and that
  // leftover is a fault. The position is not reset, so an object serves one evaluation.
  std::optional<bool> met() {
    auto v = either();
    space();
    if (v && at != text.size()) return fault("unexpected text");
    return v;
  }
};

}  // namespace

Reply issueunique(node::Node& n, const Json& p) {
  auto root = methods::arg::text(p, 0);
  if (!root) return std::unexpected(root.error());
  if (p.size() < 2 || !p[1].is_array() || p[1].empty())
    return refuse(code::kInvalidParameter, "Invalid parameter: asset_tags must be a non-empty array");
  const Json& tags = p[1];
  const Json hashes = p.size() > 2 ? p[2] : Json(nullptr);
  // Hashes may be left out or null; otherwise there must be one for each tag, since they are
  // matched by index.
  if (!hashes.is_null() && (!hashes.is_array() || hashes.size() != tags.size()))
    return refuse(code::kInvalidParameter,
                  "Invalid parameter: ipfs_hashes must be the same size as asset_tags");
  auto to_text = methods::arg::text(p, 3, "");
  if (!to_text) return std::unexpected(to_text.error());
  auto change_text = methods::arg::text(p, 4, "");
  if (!change_text) return std::unexpected(change_text.error());
  const auto root_read = names::read(*root);
  if (!root_read || root_read->kind == names::Kind::unique || root_read->kind == names::Kind::qualifier ||
      root_read->kind == names::Kind::sub_qualifier || root_read->kind == names::Kind::restricted)
    return refuse(code::kInvalidParameter, "Invalid asset name: " + *root);
  std::vector<NewAsset> assets;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (!tags[i].is_string()) return refuse(code::kInvalidParameter, "Invalid parameter: asset_tags");
    // Root "ROOT" with tag "A1" gives "ROOT#A1". Reading the joined name checks the tag by the
    // same rules as a full unique name.
    const std::string name = *root + "#" + tags[i].get<std::string>();
    const auto read = names::read(name);
    if (!read || read->kind != names::Kind::unique)
      return refuse(code::kInvalidParameter, "Unique asset tag is invalid: " + name);
    // The ledger check in make would not catch this, because none of the batch's names is recorded
    // until all are sent.
    for (const auto& a : assets)
      if (a.name == name) return refuse(code::kInvalidParameter, "Invalid parameter: duplicate tag " + name);
    std::string hash;
    if (hashes.is_array()) {
      if (!hashes[i].is_string()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
      hash = hashes[i].get<std::string>();
    }
    // One whole piece, no decimals and never reissuable: the same terms issue() demands for a
    // unique asset.
    assets.push_back(NewAsset{name, amount::kCoin, tx::AssetTerms{0, false, hash}, false});
  }
  // Three tags burn three times kUniqueBurn in one output, but the owner token of the root is
  // spent only once for all of them.
  return make(n, assets, kUniqueBurn * static_cast<std::int64_t>(assets.size()), *root + "!", *to_text,
              *change_text, false);
}

Reply issuequalifierasset(node::Node& n, const Json& p) {
  auto name = methods::arg::text(p, 0);
  if (!name) return std::unexpected(name.error());
  auto qty = methods::arg::amount(p, 1);
  if (!qty) return std::unexpected(qty.error());
  auto to_text = methods::arg::text(p, 2, "");
  if (!to_text) return std::unexpected(to_text.error());
  auto change_text = methods::arg::text(p, 3, "");
  if (!change_text) return std::unexpected(change_text.error());
  auto has_ipfs = methods::arg::boolean(p, 4, false);
  if (!has_ipfs) return std::unexpected(has_ipfs.error());
  auto ipfs_hash = methods::arg::text(p, 5, "");
  if (!ipfs_hash) return std::unexpected(ipfs_hash.error());
  const auto read = names::read(*name);
  if (!read || (read->kind != names::Kind::qualifier && read->kind != names::Kind::sub_qualifier))
    return refuse(code::kInvalidParameter, "Invalid asset name: " + *name);
  // The bounds are 1 and 10 whole units, both included. The remainder test refuses fractions
  // inside the range, such as 2.5.
  if (*qty < amount::kCoin || *qty > 10 * amount::kCoin || *qty % amount::kCoin != 0)
    return refuse(code::kInvalidParameter, "Invalid parameter: qty must be a whole number from 1 to 10");
  if (*has_ipfs && ipfs_hash->empty()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
  const bool sub = read->kind == names::Kind::sub_qualifier;
  // A sub-qualifier spends its parent qualifier and gives it back.
  const std::optional<std::string> spent = sub ? std::optional<std::string>(read->parent) : std::nullopt;
  const std::vector<NewAsset> assets{
      NewAsset{*name, *qty, tx::AssetTerms{0, false, *has_ipfs ? *ipfs_hash : ""}, false}};
  // A sub-qualifier proves its parent with the parent qualifier itself, not with a token ending in
  // "!".
  return make(n, assets, sub ? kSubQualifierBurn : kQualifierBurn, spent, *to_text, *change_text, false);
}

Reply issuerestrictedasset(node::Node& n, const Json& p) {
  auto name = methods::arg::text(p, 0);
  if (!name) return std::unexpected(name.error());
  auto qty = methods::arg::amount(p, 1);
  if (!qty) return std::unexpected(qty.error());
  // The verifier and the receiving address have no default, because the one is tested against the
  // other before anything is sent.
  auto verifier = methods::arg::text(p, 2);
  if (!verifier) return std::unexpected(verifier.error());
  auto to_text = methods::arg::text(p, 3);
  if (!to_text) return std::unexpected(to_text.error());
  auto change_text = methods::arg::text(p, 4, "");
  if (!change_text) return std::unexpected(change_text.error());
  auto units = methods::arg::integer(p, 5, 0);
  if (!units) return std::unexpected(units.error());
  auto reissuable = methods::arg::boolean(p, 6, true);
  if (!reissuable) return std::unexpected(reissuable.error());
  auto has_ipfs = methods::arg::boolean(p, 7, false);
  if (!has_ipfs) return std::unexpected(has_ipfs.error());
  auto ipfs_hash = methods::arg::text(p, 8, "");
  if (!ipfs_hash) return std::unexpected(ipfs_hash.error());
  const auto read = names::read(*name);
  if (!read || read->kind != names::Kind::restricted)
    return refuse(code::kInvalidParameter, "Invalid asset name: " + *name);
  if (*units < 0 || *units > 8) return refuse(code::kInvalidParameter, "Units must be between 0 and 8");
  // The same step rule as in issue(): units 0 needs whole amounts, units 8 takes any positive
  // amount.
  std::int64_t step = 1;
  for (auto k = *units; k < 8; ++k)
    step *= 10;
  if (*qty <= 0 || *qty % step != 0)
    return refuse(code::kInvalidParameter, "Invalid quantity for these units");
  if (*has_ipfs && ipfs_hash->empty()) return refuse(code::kInvalidParameter, "Invalid IPFS hash");
  // Decoded before the verifier runs, so tags are looked up only for an address that can receive
  // the asset.
  const auto to = address::decode(n.network(), *to_text);
  if (!to || to->script) return refuse(code::kInvalidAddress, "Invalid address: " + *to_text);
  // The verifier is judged by the tags the ledger holds now. An address missing a required tag has
  // to be given it with addtagtoaddress first.
  Verifier check{n, *to_text, *verifier, 0, {}};
  const auto met = check.met();
  // Malformed text and an unmet condition are told apart here; only the first has a problem to
  // report.
  if (!met) return refuse(code::kInvalidParameter, "Invalid verifier string: " + check.problem);
  if (!*met)
    return refuse(code::kInvalidParameter, "To address does not meet the verifier string: " + *verifier);
  const std::vector<NewAsset> assets{
      NewAsset{*name, *qty,
               tx::AssetTerms{static_cast<int>(*units), *reissuable, *has_ipfs ? *ipfs_hash : ""}, false}};
  // Spends the owner token of the asset the restricted name belongs to, the same token that
  // restricted_token gives for freezing.
  return make(n, assets, kRestrictedBurn, read->parent + "!", *to_text, *change_text, false);
}

namespace {

using Change = ledger::Restriction::Kind;

// Both levels count, so a sub-qualifier can be used as a tag like its parent.
bool is_qualifier(const std::string& name) {
  const auto read = names::read(name);
  return read && (read->kind == names::Kind::qualifier || read->kind == names::Kind::sub_qualifier);
}

// The owner token of a restricted asset name, or nothing when it is not one.
std::optional<std::string> restricted_token(const std::string& name) {
  const auto read = names::read(name);
  if (!read || read->kind != names::Kind::restricted) return std::nullopt;
  return read->parent + "!";
}

// Script addresses pass here, unlike the receiving addresses of an issue. On success the text
// comes back only to fill the Reply; callers look at the error alone.
Reply checked_address(const node::Node& n, const std::string& text) {
  const auto decoded = address::decode(n.network(), text);
  if (!decoded) return refuse(code::kInvalidAddress, "Invalid Ravencoin address: " + text);
  return Json(text);
}

// One restriction change: the burn (when any), `token` spent back to the
// change address, the change recorded under the new transaction.
Reply restrict(node::Node& n, std::int64_t burn, const std::string& token, const std::string& change_text,
               ledger::Restriction change) {
  // Callers have already checked that the change makes sense. This part needs the wallet, and it
  // enters the change in the ledger last.
  auto& s = n.state;
  if (!change_text.empty()) {
    const auto decoded = address::decode(n.network(), change_text);
    // Script addresses are refused for every change, since the token always returns to this
    // address by key hash.
    if (!decoded || decoded->script)
      return refuse(code::kInvalidAddress,
                    "Invalid Change Address: Invalid Ravencoin Address: " + change_text);
  }
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  if (held(n, token) < amount::kCoin)
    return refuse(code::kInvalidRequest, "Wallet doesn't have asset: " + token);
  std::string change_to = change_text;
  if (change_to.empty()) {
    auto fresh = fresh_address(n, true);
    if (!fresh) return std::unexpected(fresh.error());
    change_to = *fresh;
  }
  wallet::SendRequest request;
  // Freezing passes a burn of 0 and gets no burn output at all; tagging passes kTagBurn.
  if (burn > 0) request.outputs.push_back(tx::Output{burn, tx::pay_to(burn_address())});
  // Dereferenced without a test, because change_to has either passed the check above or come from
  // the wallet.
  const auto token_to = address::decode(n.network(), change_to);
  request.outputs.push_back(tx::Output{0, tx::asset_transfer(token_to->hash, token, amount::kCoin)});
  request.assets.push_back(wallet::AssetSpend{token, amount::kCoin, change_to});
  request.change_to = change_to;
  const auto sent =
      methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now()));
  if (!sent) return std::unexpected(sent.error());
  // Accepts the sent id either bare or as the first element of an array, and returns it bare,
  // where the issuing methods wrap it in an array.
  const Json id = sent->is_array() ? (*sent)[0] : *sent;
  // Callers leave the id empty, as it is known only now. A failed send has returned above, so no
  // restriction is recorded without a transaction.
  change.txid = id.get<std::string>();
  s.ledger.add_restriction(std::move(change));
  return id;
}

// Serves both adding and removing, with `on` choosing the direction. The token spent and returned
// is the qualifier itself, so the wallet must hold one whole unit of it in either case.
Reply tag_change(node::Node& n, const Json& p, bool on) {
  auto tag = methods::arg::text(p, 0);
  if (!tag) return std::unexpected(tag.error());
  auto to_text = methods::arg::text(p, 1);
  if (!to_text) return std::unexpected(to_text.error());
  auto change_text = methods::arg::text(p, 2, "");
  if (!change_text) return std::unexpected(change_text.error());
  if (!is_qualifier(*tag))
    return refuse(code::kInvalidParameter, "Invalid parameter: tag_name must be a qualifier: " + *tag);
  if (auto ok = checked_address(n, *to_text); !ok) return ok;
  // A change that would alter nothing is refused before the wallet is touched, so it costs no
  // burn.
  const bool has = n.state.ledger.restricted(Change::tag, *tag, *to_text);
  if (on && has) return refuse(code::kInvalidRequest, "Address already has tag: " + *tag);
  if (!on && !has) return refuse(code::kInvalidRequest, "Address doesn't have tag: " + *tag);
  return restrict(n, kTagBurn, *tag, *change_text, ledger::Restriction{Change::tag, *tag, *to_text, on, ""});
}

// With `whole` set, the address is left empty and the change covers the asset itself. The change
// address then moves from position 1 back one place only when counted against the address form,
// where it sits at 2.
Reply freeze_change(node::Node& n, const Json& p, bool whole, bool on) {
  auto name = methods::arg::text(p, 0);
  if (!name) return std::unexpected(name.error());
  std::string address;
  if (!whole) {
    auto given = methods::arg::text(p, 1);
    if (!given) return std::unexpected(given.error());
    address = *given;
  }
  auto change_text = methods::arg::text(p, whole ? 1 : 2, "");
  if (!change_text) return std::unexpected(change_text.error());
  // Freezing is controlled by the owner token, whereas tagging is controlled by the qualifier.
  const auto token = restricted_token(*name);
  if (!token)
    return refuse(code::kInvalidParameter,
                  "Invalid parameter: asset_name must be a restricted asset: " + *name);
  if (!n.state.ledger.assets().contains(*name))
    return refuse(code::kInvalidParameter, "Asset doesn't exist: " + *name);
  if (!whole)
    if (auto ok = checked_address(n, address); !ok) return ok;
  // For a whole asset the lookup uses the same empty address that is recorded below, so freezing
  // and unfreezing find the same entry.
  const bool frozen = n.state.ledger.restricted(Change::freeze, *name, address);
  if (on && frozen) return refuse(code::kInvalidRequest, "Already frozen: " + *name);
  if (!on && !frozen) return refuse(code::kInvalidRequest, "Not frozen: " + *name);
  return restrict(n, 0, *token, *change_text, ledger::Restriction{Change::freeze, *name, address, on, ""});
}

}  // namespace

Reply addtagtoaddress(node::Node& n, const Json& p) {
  return tag_change(n, p, true);
}
Reply removetagfromaddress(node::Node& n, const Json& p) {
  return tag_change(n, p, false);
}
Reply freezeaddress(node::Node& n, const Json& p) {
  return freeze_change(n, p, false, true);
}
Reply unfreezeaddress(node::Node& n, const Json& p) {
  return freeze_change(n, p, false, false);
}
Reply freezerestrictedasset(node::Node& n, const Json& p) {
  return freeze_change(n, p, true, true);
}
Reply unfreezerestrictedasset(node::Node& n, const Json& p) {
  return freeze_change(n, p, true, false);
}

// Read-only, so it works with a locked wallet. The name must be of the restricted kind, but it is
// not looked up among the issued assets.
Reply checkaddressrestriction(node::Node& n, const Json& p) {
  auto address = methods::arg::text(p, 0);
  if (!address) return std::unexpected(address.error());
  auto name = methods::arg::text(p, 1);
  if (!name) return std::unexpected(name.error());
  if (auto ok = checked_address(n, *address); !ok) return ok;
  if (!restricted_token(*name))
    return refuse(code::kInvalidParameter,
                  "Invalid parameter: asset_name must be a restricted asset: " + *name);
  return Json(n.state.ledger.restricted(Change::freeze, *name, *address));
}

Reply listtagsforaddress(node::Node& n, const Json& p) {
  auto address = methods::arg::text(p, 0);
  if (!address) return std::unexpected(address.error());
  if (auto ok = checked_address(n, *address); !ok) return ok;
  return Json(n.state.ledger.names_for(Change::tag, *address));
}

Reply listaddressrestrictions(node::Node& n, const Json& p) {
  auto address = methods::arg::text(p, 0);
  if (!address) return std::unexpected(address.error());
  if (auto ok = checked_address(n, *address); !ok) return ok;
  return Json(n.state.ledger.names_for(Change::freeze, *address));
}

// Checks the kind of the tag, not whether it has been issued, before asking the ledger for its
// addresses.
Reply listaddressesfortag(node::Node& n, const Json& p) {
  auto tag = methods::arg::text(p, 0);
  if (!tag) return std::unexpected(tag.error());
  if (!is_qualifier(*tag))
    return refuse(code::kInvalidParameter, "Invalid parameter: tag_name must be a qualifier: " + *tag);
  return Json(n.state.ledger.addresses_for(Change::tag, *tag));
}

}  // namespace issue
