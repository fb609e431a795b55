/*
 * Builds the node calls for restricted, qualifier and bulk unique issues, reissues, tags and
 * freezes, and sends them down one path. A command checks its input, asks whose::owner_pin() about
 * the owner token and passes its positional parameters to gated_send(), which runs send_once()
 * inside with_wallet()'s unlock and turns the transaction id into a report. The issues and the
 * reissue first call refuse_open(), so a name whose earlier send has an open outcome is not sent
 * again. The queries near the end need no unlock and go straight to the node.
 */
#include "assets/issue2.h"

#include <utility>

#include "assets/issue.h"
#include "assets/issue_unknown.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/refund.h"
#include "wallet/wallet.h"
#include "wallet/whose.h"

namespace issue2 {
namespace {

bool blank(std::string_view s) {
  return whose::trim_space(s).empty();
}

// Adding the mark twice changes nothing: "KYC" and "#KYC" both give "#KYC". An empty name becomes
// the bare mark.
std::string marked(const std::string& name, char mark) {
  if (!name.empty() && name.front() == mark) return name;
  return std::string(1, mark) + name;
}

// One sending call of an asset method: the pin's address in the change
// place, the node asked once, the id taken from its answer.
rt::Task<Result<Json>> send_once(std::string method, Json params, std::string change) {
  // Stands in a statement of its own because method is still read here; the next line moves it
  // away.
  Json call = whose::with_change(method, std::move(params), change);
  auto answer = co_await vezav::call_rpc(std::move(method), std::move(call));
  if (!answer) co_return fail(std::move(answer.error()));
  // The node has answered by now, so a missing id is reported as an unknown outcome and not as a
  // plain failure: the transaction may well be out.
  auto txid = sent_txid(*answer);
  if (!txid) co_return fail(std::move(txid.error()));
  co_return Json(std::move(*txid));
}

}  // namespace

rt::Task<Result<Json>> with_wallet(std::optional<std::string> passphrase, sends::Operation operation) {
  // Still needed after the pass phrase is moved on below: a moved-from optional keeps a string
  // whose content is unspecified.
  wallet::Scrub scrub(&passphrase);
  sends::UnlockPolicy policy;
  policy.seconds = kUnlockSeconds;
  policy.locked_refusal = std::string(kLocked);
  // The node's own refusal of the pass phrase is the answer.
  policy.plain_wrong_pass = false;
  // The operation is only handed over here, not started; sends::with_unlocked_as() is what runs it
  // under the policy.
  auto job = sends::with_unlocked_as(std::move(passphrase), std::move(operation), std::move(policy));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> gated_send(std::string method, Json params, whose::Pin pin,
                                  std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  // Copied out because the closure needs the address while the whole pin is needed again for the
  // report after the send. A pin without an address gives an empty text.
  const std::string change = pin.address.value_or("");
  // The lambda is no coroutine itself. It passes its captures by value to send_once(), so the
  // returned task owns its arguments and does not depend on how long the closure lives.
  sends::Operation operation = [method = std::move(method), params = std::move(params), change]() {
    return send_once(method, params, change);
  };
  auto job = with_wallet(std::move(passphrase), std::move(operation));
  auto sent = co_await std::move(job);
  if (!sent) co_return fail(std::move(sent.error()));
  // Relies on send_once() answering a JSON string on success; get<std::string>() throws on another
  // type.
  co_return whose::issued(sent->get<std::string>(), pin);
}

std::string first_txid(Json answer) {
  std::string id;
  // Takes a bare id or the first element of an array, so "ab12" and ["ab12"] both give "ab12".
  // Other shapes, an empty array among them, leave the id empty, which sent_txid() turns into an
  // error.
  if (answer.is_string())
    id = answer.get<std::string>();
  else if (answer.is_array() && !answer.empty() && answer.front().is_string())
    id = answer.front().get<std::string>();
  refund::remember_ours(id);
  return id;
}

Result<std::string> sent_txid(const Json& answer) {
  std::string id = first_txid(answer);
  // The text starts with the unknown-outcome words so that the caller does not take this for a
  // send that never happened and simply repeat it.
  if (id.empty()) return fail(std::string(vezav::kSentUnknown) + std::string(kNoTxid));
  return id;
}

Result<void> refuse_open(std::string_view name, std::string_view marked_name) {
  // Both spellings are tested because a record may stand under the name as typed or under the
  // marked one, such as "GOLD" and "$GOLD". An empty spelling is skipped.
  for (const std::string_view one : {name, marked_name}) {
    if (one.empty()) continue;
    // A name the record cannot hold has no record; the name rules or the
    // node judge it.
    const auto record = issue_unknown::record_of(one);
    // Only an open record stops the send; a name without a record, or with one in another state,
    // goes on.
    if (record && *record == issue_unknown::Record::Open)
      return fail(std::string(vezav::kSentUnknown) + std::string(kStillOpen));
  }
  return {};
}

rt::Task<Result<Json>> issue_restricted(std::string name, double qty, std::string verifier,
                                        std::string to_address, std::uint8_t units, bool reissuable,
                                        std::optional<std::string> ipfs_hash,
                                        std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  (void)co_await issue::ensure_issue_allowed();
  // From here on the marked name is used for the pin and the node; the typed one is kept only for
  // refuse_open().
  const std::string asset = marked(name, '$');
  if (blank(verifier)) co_return fail(std::string(kBlankVerifier));
  auto checked = co_await sends::check_address(to_address);
  // A check that could not be made and an address found invalid are two refusals: the first passes
  // on the error as it came, the second has a sentence of its own.
  if (!checked) co_return fail(std::move(checked.error()));
  if (!jsonnum::member_true(*checked, "valid")) co_return fail(std::string(kBadAddress));
  auto pin = co_await whose::owner_pin("issuerestrictedasset", asset);
  // Follows the last co_await before the send is built, so a record opened during the questions
  // above is still noticed. The other issuing methods and reissue() keep the same order.
  if (auto open = refuse_open(name, asset); !open) co_return fail(std::move(open.error()));
  // An empty text counts as no file, so the flag and the hash pushed below always agree.
  const bool has_file = ipfs_hash && !ipfs_hash->empty();
  Json params = Json::array();
  params.push_back(asset);
  params.push_back(qty);
  params.push_back(verifier);
  params.push_back(to_address);
  // The change place, left empty for send_once() to fill from the pin. Its position differs from
  // method to method, which is why whose::with_change() is told the method's name.
  params.push_back("");
  params.push_back(units);
  params.push_back(reissuable);
  params.push_back(has_file);
  params.push_back(has_file ? *ipfs_hash : std::string());
  auto job = gated_send("issuerestrictedasset", std::move(params), std::move(pin), std::move(passphrase));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> issue_qualifier(std::string name, double qty, std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  (void)co_await issue::ensure_issue_allowed();
  const std::string asset = marked(name, '#');
  auto pin = co_await whose::owner_pin("issuequalifierasset", asset);
  if (auto open = refuse_open(name, asset); !open) co_return fail(std::move(open.error()));
  // By position: name, quantity, receiver, change address, has-file flag, file hash. This method
  // takes neither a receiver nor a file, so their places hold an empty text, false and an empty
  // text.
  Json params = Json::array();
  params.push_back(asset);
  params.push_back(qty);
  params.push_back("");
  params.push_back("");
  params.push_back(false);
  params.push_back("");
  auto job = gated_send("issuequalifierasset", std::move(params), std::move(pin), std::move(passphrase));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> issue_many_unique(std::string root, std::vector<std::string> tags,
                                         std::optional<std::string> to_address,
                                         std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  (void)co_await issue::ensure_issue_allowed();
  // Both ends of the range are refused before the pin is looked up; exactly kMaxTags tags still
  // pass.
  if (tags.empty()) co_return fail(std::string(kNoTags));
  if (tags.size() > kMaxTags) co_return fail(std::string(kTooManyTags));
  auto pin = co_await whose::owner_pin("issueunique", root);
  if (auto open = refuse_open(root); !open) co_return fail(std::move(open.error()));
  Json params = Json::array();
  params.push_back(root);
  // One call issues the whole list: root "GOLD" with the tags ["1", "2"] asks for "GOLD#1" and
  // "GOLD#2".
  params.push_back(Json(tags));
  // Holds the place of the per-tag file hashes, so that the receiver and the change address after
  // it keep their positions.
  params.push_back(nullptr);
  params.push_back(to_address.value_or(""));
  params.push_back("");
  auto job = gated_send("issueunique", std::move(params), std::move(pin), std::move(passphrase));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> reissue(std::string asset, double qty, std::optional<std::string> to_address,
                               bool keep_reissuable, std::optional<std::string> new_ipfs,
                               std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  (void)co_await issue::ensure_issue_allowed();
  if (qty < 0) co_return fail(std::string(kNegativeQty));
  // A quantity of 0 is valid when there is a new file to record; it is refused only when new_ipfs
  // is missing or blank as well, since the call would then change nothing.
  if (qty == 0 && (!new_ipfs || blank(*new_ipfs))) co_return fail(std::string(kNothingToReissue));
  if (asset.ends_with('!')) co_return fail(std::string(kOwnerToken));
  auto data = co_await vezav::call_rpc("getassetdata", vezav::array_of(asset));
  if (!data) co_return fail(std::move(data.error()));
  if (data->is_object()) {
    const auto it = data->find("reissuable");
    // Only a "reissuable" that reads as 0 refuses here. A missing key, another type or an answer
    // that is no object goes on, and the node decides.
    if (it != data->end() && jsonnum::as_i64(*it) == std::optional<std::int64_t>(0))
      co_return fail(std::string(kNotReissuable));
  }
  std::string receiver;
  if (to_address && !blank(*to_address)) {
    receiver = *to_address;
  } else {
    // The node's "reissue" requires a receiver, so the wallet is asked for a new address when none
    // was given. That question uses up an address, so it comes after the refusals above.
    auto fresh = co_await vezav::call_rpc("getnewaddress", vezav::array_of(""));
    if (!fresh) co_return fail(std::move(fresh.error()));
    if (fresh->is_string()) receiver = fresh->get<std::string>();
  }
  auto pin = co_await whose::owner_pin("reissue", asset);
  if (auto open = refuse_open(asset); !open) co_return fail(std::move(open.error()));
  Json params = Json::array();
  params.push_back(asset);
  params.push_back(qty);
  params.push_back(receiver);
  params.push_back("");
  // With false this is the asset's last reissue: later attempts meet the "reissuable" test above.
  params.push_back(keep_reissuable);
  params.push_back(-1);
  params.push_back(new_ipfs.value_or(""));
  auto job = gated_send("reissue", std::move(params), std::move(pin), std::move(passphrase));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

namespace {

// Tag and untag share everything but the address check and the method.
rt::Task<Result<Json>> tag_change(std::string method, std::string tag, std::string address,
                                  std::optional<std::string> passphrase, bool check_first) {
  wallet::Scrub scrub(&passphrase);
  // Only tagging asks for the check; for an untag the address goes to the node as given.
  if (check_first) {
    auto checked = co_await sends::check_address(address);
    if (!checked) co_return fail(std::move(checked.error()));
    if (!jsonnum::member_true(*checked, "valid")) co_return fail(std::string(kBadTagAddress));
  }
  const std::string name = marked(tag, '#');
  auto pin = co_await whose::owner_pin(method, name);
  Json params = Json::array();
  params.push_back(name);
  params.push_back(address);
  params.push_back("");
  // method may be moved only here, because owner_pin() above still needed it to find the right
  // token.
  auto job = gated_send(std::move(method), std::move(params), std::move(pin), std::move(passphrase));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

// What differs between freezing and unfreezing: the two refusals and the two node methods. The
// members only point at their texts, so these have to outlive the coroutine, as the constants and
// literals passed in do.
struct FreezeWords {
  std::string_view needs_mark;
  std::string_view needs_address;
  const char* address_method;
  const char* whole_method;
};

rt::Task<Result<Json>> freeze_change(FreezeWords words, std::string asset, std::optional<std::string> address,
                                     bool whole_asset, std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  // Unlike marked(), this does not add the mark: "GOLD" is refused and only "$GOLD" goes on. The
  // test for an empty name has to come first, since front() needs a character.
  if (asset.empty() || asset.front() != '$') co_return fail(std::string(words.needs_mark));
  if (!whole_asset && !address) co_return fail(std::string(words.needs_address));
  // whole_asset wins over an address: if both are given, the address is ignored and the whole
  // asset is changed.
  std::string method = whole_asset ? words.whole_method : words.address_method;
  auto pin = co_await whose::owner_pin(method, asset);
  Json params = Json::array();
  params.push_back(asset);
  // The address is present only for the single-address method, which shifts the change place:
  // ["$GOLD", address, ""] for one address, ["$GOLD", ""] for the whole asset.
  if (!whole_asset) params.push_back(*address);
  params.push_back("");
  auto job = gated_send(std::move(method), std::move(params), std::move(pin), std::move(passphrase));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

// The one question of a read-only query, answered unchanged.
rt::Task<Result<Json>> ask(std::string method, std::string param) {
  auto job = vezav::call_rpc(std::move(method), vezav::array_of(std::move(param)));
  auto answer = co_await std::move(job);
  co_return answer;
}

}  // namespace

rt::Task<Result<Json>> tag_address(std::string tag, std::string address,
                                   std::optional<std::string> passphrase) {
  // Hands back the inner task without being a coroutine itself. The arguments are moved into
  // tag_change()'s own frame, so nothing refers to this call once it has returned.
  return tag_change("addtagtoaddress", std::move(tag), std::move(address), std::move(passphrase), true);
}

rt::Task<Result<Json>> untag_address(std::string tag, std::string address,
                                     std::optional<std::string> passphrase) {
  return tag_change("removetagfromaddress", std::move(tag), std::move(address), std::move(passphrase), false);
}

rt::Task<Result<Json>> freeze(std::string asset, std::optional<std::string> address, bool whole_asset,
                              std::optional<std::string> passphrase) {
  // The words go in the order of FreezeWords: the two refusals, then the method for one address,
  // then the one for the whole asset. Swapping the last two would still compile.
  return freeze_change({kFreezeNeedsMark, kFreezeNeedsAddress, "freezeaddress", "freezerestrictedasset"},
                       std::move(asset), std::move(address), whole_asset, std::move(passphrase));
}

rt::Task<Result<Json>> unfreeze(std::string asset, std::optional<std::string> address, bool whole_asset,
                                std::optional<std::string> passphrase) {
  return freeze_change(
      {kUnfreezeNeedsMark, kUnfreezeNeedsAddress, "unfreezeaddress", "unfreezerestrictedasset"},
      std::move(asset), std::move(address), whole_asset, std::move(passphrase));
}

rt::Task<Json> can_receive(std::string address, std::string asset) {
  // The mark is added when missing, so "GOLD" asks about "$GOLD"; the answer shows the marked
  // name.
  const std::string name = marked(asset, '$');
  Json pair = Json::array();
  pair.push_back(address);
  pair.push_back(name);
  auto check = co_await vezav::call_rpc("checkaddressrestriction", std::move(pair));
  std::optional<bool> verdict;
  // The node says whether the address is restricted, so its true means "may not receive" and is
  // turned round. A failed call or an answer that is no boolean leaves the verdict empty.
  if (check && check->is_boolean()) verdict = !check->get<bool>();
  auto tags = co_await vezav::call_rpc("listtagsforaddress", vezav::array_of(address));
  Json out = Json::object();
  out["address"] = address;
  out["asset"] = name;
  // An unknown verdict becomes null and never false, so it cannot be mistaken for a refusal by the
  // chain.
  out["can_receive"] = verdict ? Json(*verdict) : Json(nullptr);
  // A failed question about the tags gives an empty list and does not touch the verdict, which
  // rests on the restriction check alone.
  out["tags"] = tags ? std::move(*tags) : Json::array();
  // The empty verdict is tested first, since reading it in the second condition requires a value.
  out["why"] = std::string(!verdict ? kCannotTellReceive : *verdict ? kMayReceive : kMayNotReceive);
  co_return out;
}

rt::Task<Result<Json>> tags_for_address(std::string address) {
  return ask("listtagsforaddress", std::move(address));
}

rt::Task<Result<Json>> address_restrictions(std::string address) {
  return ask("listaddressrestrictions", std::move(address));
}

rt::Task<Result<Json>> addresses_with_tag(std::string tag) {
  // The tag may be typed with or without "#": "KYC" is asked as "#KYC".
  return ask("listaddressesfortag", marked(tag, '#'));
}

// The argument names stand in the order of each lambda's parameters, "toAddress" for to_address,
// so a new argument has to go into the same place in both lists.
void register_commands(lib::Table& table) {
  table.task(
      "issue_restricted",
      {"name", "qty", "verifier", "toAddress", "units", "reissuable", "ipfsHash", "passphrase"},
      [](std::string name, double qty, std::string verifier, std::string to_address, std::uint8_t units,
         bool reissuable, std::optional<std::string> ipfs_hash, std::optional<std::string> passphrase) {
        return issue_restricted(std::move(name), qty, std::move(verifier), std::move(to_address), units,
                                reissuable, std::move(ipfs_hash), std::move(passphrase));
      });
  table.task("issue_qualifier", {"name", "qty", "passphrase"},
             [](std::string name, double qty, std::optional<std::string> passphrase) {
               return issue_qualifier(std::move(name), qty, std::move(passphrase));
             });
  table.task("issue_many_unique", {"root", "tags", "toAddress", "passphrase"},
             [](std::string root, std::vector<std::string> tags, std::optional<std::string> to_address,
                std::optional<std::string> passphrase) {
               return issue_many_unique(std::move(root), std::move(tags), std::move(to_address),
                                        std::move(passphrase));
             });
  table.task("reissue", {"asset", "qty", "toAddress", "keepReissuable", "newIpfs", "passphrase"},
             [](std::string asset, double qty, std::optional<std::string> to_address, bool keep_reissuable,
                std::optional<std::string> new_ipfs, std::optional<std::string> passphrase) {
               return reissue(std::move(asset), qty, std::move(to_address), keep_reissuable,
                              std::move(new_ipfs), std::move(passphrase));
             });
  table.task("tag_address", {"tag", "address", "passphrase"},
             [](std::string tag, std::string address, std::optional<std::string> passphrase) {
               return tag_address(std::move(tag), std::move(address), std::move(passphrase));
             });
  table.task("untag_address", {"tag", "address", "passphrase"},
             [](std::string tag, std::string address, std::optional<std::string> passphrase) {
               return untag_address(std::move(tag), std::move(address), std::move(passphrase));
             });
  table.task("freeze", {"asset", "address", "wholeAsset", "passphrase"},
             [](std::string asset, std::optional<std::string> address, bool whole_asset,
                std::optional<std::string> passphrase) {
               return freeze(std::move(asset), std::move(address), whole_asset, std::move(passphrase));
             });
  table.task("unfreeze", {"asset", "address", "wholeAsset", "passphrase"},
             [](std::string asset, std::optional<std::string> address, bool whole_asset,
                std::optional<std::string> passphrase) {
               return unfreeze(std::move(asset), std::move(address), whole_asset, std::move(passphrase));
             });
  table.task("can_receive", {"address", "asset"}, [](std::string address, std::string asset) {
    return can_receive(std::move(address), std::move(asset));
  });
  table.task("tags_for_address", {"address"},
             [](std::string address) { return tags_for_address(std::move(address)); });
  table.task("address_restrictions", {"address"},
             [](std::string address) { return address_restrictions(std::move(address)); });
  table.task("addresses_with_tag", {"tag"},
             [](std::string tag) { return addresses_with_tag(std::move(tag)); });
}

}  // namespace issue2
