/*
 * Decides whether an asset name may be issued and starts the issue. validate_name() judges the
 * spelling alone; lookup_name() asks the node for its chain status and for the asset, and
 * classify_name_answer() turns both answers into one verdict. issue_asset() goes through spelling,
 * kind and verdict, fetches the owner-token pin, checks for an earlier issue with an open outcome,
 * and only then hands the parameters to issue2::gated_send(). The order matters: the sending call
 * is reached only by a name that was found free.
 */
#include "assets/issue.h"

#include <cstdint>
#include <optional>

#include "assets/issue2.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/wallet.h"
#include "wallet/whose.h"

namespace issue {
namespace {

// A JSON integer at or above 0 (a number with a fraction is none).
std::optional<std::uint64_t> whole(const Json& status, const char* key) {
  const auto it = status.find(key);
  if (it == status.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A non-negative integer may also be stored as signed, for instance when it was built from an
  // int, so the sign is tested before the cast.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// A byte of a root or sub part; every byte of a non-ASCII character fails.
bool plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// An empty part passes, so callers test for emptiness themselves.
bool all_plain(std::string_view part) {
  for (const char c : part)
    if (!plain(c)) return false;
  return true;
}

struct KindOf {
  const char* text;
  double burn;
};

KindOf kind_of(std::string_view name) {
  // The order of these tests matters. The leading mark comes first, so "#KYC" is a qualifier and
  // not a unique asset; "#" is searched before "/", so "GOLD/BAR#1" is unique and not a sub.
  if (name.starts_with('#')) return {"qualifier", 1000.0};
  if (name.starts_with('$')) return {"restricted", 1500.0};
  if (name.find('#') != std::string_view::npos) return {"unique", 5.0};
  if (name.find('/') != std::string_view::npos) return {"sub", 100.0};
  return {"root", 500.0};
}

// Without its leading marks, cut before the first "/" or "#".
std::string_view root_part(std::string_view name) {
  // "$GOLD" and "GOLD/BAR#1" both give "GOLD"; a name made of marks alone gives an empty part.
  // When no further mark follows, find_first_of() returns npos and substr() takes the whole rest.
  const auto start = name.find_first_not_of("#$");
  if (start == std::string_view::npos) return {};
  const auto rest = name.substr(start);
  return rest.substr(0, rest.find_first_of("/#"));
}

// The text after the first `mark` up to the next one or the end; none
// without the mark.
std::optional<std::string_view> segment_after(std::string_view name, char mark) {
  // "GOLD/" with the mark "/" gives an empty text and "GOLD" gives none; validate_name() reports
  // both as missing.
  const auto at = name.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = name.substr(at + 1);
  return rest.substr(0, rest.find(mark));
}

}  // namespace

Json validate_name(std::string_view name) {
  const KindOf kind = kind_of(name);
  const std::string_view kind_text = kind.text;
  Json problems = Json::array();
  const auto root = root_part(name);
  // The size is in bytes, so "금" (3 bytes in UTF-8) passes this test and is caught by the
  // character rule instead.
  if (root.size() < 3) problems.push_back(kRootTooShort);
  if (!root.empty() && !all_plain(root)) problems.push_back(kRootCharacters);
  if (kind_text == "sub") {
    const auto sub = segment_after(name, '/');
    if (!sub || sub->empty())
      problems.push_back(kSubMissing);
    else if (!all_plain(*sub))
      problems.push_back(kSubCharacters);
  } else if (kind_text == "unique") {
    const auto tag = segment_after(name, '#');
    if (!tag || tag->empty()) problems.push_back(kTagMissing);
  } else if (kind_text == "qualifier" || kind_text == "restricted") {
    // Both kinds start with their mark, so the name is not empty and substr(1) is valid. Skipping
    // that first byte keeps the leading "#" from counting: "#KYC" passes, "#KYC/#A" does not.
    const bool more =
        name.find('/') != std::string_view::npos || name.substr(1).find('#') != std::string_view::npos;
    if (more) problems.push_back(kind_text == "qualifier" ? kQualifierShape : kRestrictedShape);
  }
  if (name.size() > kMaxNameBytes) problems.push_back(kTooLong);
  Json out = Json::object();
  // Has to be read before the list is moved on the next line: a moved-from list is empty and would
  // make any name look valid.
  out["valid"] = problems.empty();
  out["problems"] = std::move(problems);
  out["kind"] = kind_text;
  out["burn"] = kind.burn;
  return out;
}

bool chain_caught_up(const Json& status) {
  if (!status.is_object()) return false;
  const auto ibd = status.find("initialblockdownload");
  if (ibd == status.end() || !ibd->is_boolean() || ibd->get<bool>()) return false;
  const auto blocks = whole(status, "blocks");
  const auto headers = whole(status, "headers");
  // Two zeros are equal as well, so the test above 0 keeps a node that has no blocks yet from
  // counting as caught up.
  return blocks && headers && *blocks > 0 && *blocks == *headers;
}

NameVerdict classify_name_answer(std::string_view name, const Result<Json>& status,
                                 const Result<Json>& answer) {
  if (!answer) return NameVerdict::CannotTell;
  if (answer->is_object()) {
    const auto it = answer->find("name");
    // An object under another name, or without one, does not show that the asked name is free, so
    // it falls through to CannotTell.
    if (it != answer->end() && it->is_string() && it->get_ref<const std::string&>() == name)
      return NameVerdict::Exists;
    return NameVerdict::CannotTell;
  }
  if (answer->is_null()) {
    // The status matters only here: "no such asset" from a node that is still catching up may
    // merely mean that it has not reached the block yet.
    if (!status) return NameVerdict::CannotTell;
    return chain_caught_up(*status) ? NameVerdict::Free : NameVerdict::CannotTell;
  }
  return NameVerdict::CannotTell;
}

rt::Task<NameVerdict> lookup_name(std::string name) {
  // This limit is wider than validate_name()'s 30 bytes, so a name of 31 to 64 bytes is still
  // asked about.
  if (name.empty() || name.size() > kMaxLookupBytes) co_return NameVerdict::CannotTell;
  const auto status = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  // Asked whatever the status gave: an asset that exists is known even from
  // a node that is still catching up.
  const auto answer = co_await vezav::call_rpc("getassetdata", vezav::array_of(name));
  co_return classify_name_answer(name, status, answer);
}

rt::Task<Result<bool>> name_taken(std::string name) {
  // Awaited first, then compared: GCC 12 mishandles a switch over a co_await.
  const NameVerdict verdict = co_await lookup_name(std::move(name));
  if (verdict == NameVerdict::Exists) co_return true;
  if (verdict == NameVerdict::Free) co_return false;
  co_return fail(std::string(kCannotTell));
}

rt::Task<Result<void>> ensure_issue_allowed() {
  (void)co_await vezav::call_rpc("getblockchaininfo", Json::array());
  co_return Result<void>{};
}

rt::Task<Result<Json>> issue_asset(std::string name, double qty, std::uint8_t units, bool reissuable,
                                   std::optional<std::string> ipfs_hash,
                                   std::optional<std::string> to_address,
                                   std::optional<std::string> passphrase) {
  // Stands before the other locals, so it is destroyed after them and covers each early co_return
  // below.
  wallet::Scrub scrub(&passphrase);
  (void)co_await ensure_issue_allowed();
  const Json rules = validate_name(name);
  if (!rules["valid"].get<bool>()) {
    std::string text(kBadRules);
    bool first = true;
    for (const auto& problem : rules["problems"]) {
      if (!first) text += ", ";
      text += problem.get<std::string>();
      first = false;
    }
    co_return fail(std::move(text));
  }
  const std::string kind = rules["kind"].get<std::string>();
  // Both kinds pass the spelling rules but are issued by methods of their own in issue2, so they
  // are turned away before the name is looked up.
  if (kind == "restricted") co_return fail(std::string(kNotHereRestricted));
  if (kind == "qualifier") co_return fail(std::string(kNotHereQualifier));
  const NameVerdict verdict = co_await lookup_name(name);
  if (verdict == NameVerdict::CannotTell) co_return fail(std::string(kCannotTell));
  if (verdict == NameVerdict::Exists) co_return fail(std::string(kExists));
  auto pin = co_await whose::owner_pin("issue", name);
  // Tested after the last wait before the send is built, so a record opened while the node was
  // being asked is still seen.
  if (auto open = issue2::refuse_open(name); !open) co_return fail(std::move(open.error()));
  // The node reads these by position: name, quantity, receiver, change address, units, reissuable,
  // has-file flag, file hash. The empty fourth text is the change place, which send_once() in
  // issue2 fills from the pin.
  Json params = Json::array();
  params.push_back(name);
  params.push_back(qty);
  params.push_back(to_address.value_or(""));
  params.push_back("");
  params.push_back(units);
  params.push_back(reissuable);
  params.push_back(ipfs_hash.has_value());
  params.push_back(ipfs_hash.value_or(""));
  auto job = issue2::gated_send("issue", std::move(params), std::move(pin), std::move(passphrase));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

void register_commands(lib::Table& table) {
  table.task("issue_asset", {"name", "qty", "units", "reissuable", "ipfsHash", "toAddress", "passphrase"},
             [](std::string name, double qty, std::uint8_t units, bool reissuable,
                std::optional<std::string> ipfs_hash, std::optional<std::string> to_address,
                std::optional<std::string> passphrase) {
               return issue_asset(std::move(name), qty, units, reissuable, std::move(ipfs_hash),
                                  std::move(to_address), std::move(passphrase));
             });
  table.sync("validate_name", {"name"}, [](const std::string& name) { return validate_name(name); });
  // An undecided look-up stays an error here and is never flattened to false, which would read as
  // free.
  table.task("name_taken", {"name"}, [](std::string name) -> rt::Task<Result<Json>> {
    auto taken = co_await name_taken(std::move(name));
    if (!taken) co_return fail(std::move(taken.error()));
    co_return Json(*taken);
  });
}

}  // namespace issue
