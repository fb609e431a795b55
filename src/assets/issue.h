// Asset issuance: the asset name rules with their burn costs, the look-up
// that tells whether a name is taken on the chain, the node's readiness test
// that decides whether such an answer can be believed, and the gate every
// issuing path passes before it builds its node call.
//
// Asset names are permanent and issuing one burns coins, so a look-up that
// gives no clear answer is never taken for a free name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace issue {

// The problems validate_name() lists, in the order it checks them.
inline constexpr std::string_view kRootTooShort = "루트 이름은 3글자 이상이어야 합니다";
inline constexpr std::string_view kRootCharacters = "루트 이름에는 영문 대문자·숫자·점·밑줄만 쓸 수 있습니다";
inline constexpr std::string_view kSubMissing = "/ 뒤에 하위 이름이 필요합니다";
inline constexpr std::string_view kSubCharacters = "하위 이름에는 영문 대문자·숫자·점·밑줄만 쓸 수 있습니다";
inline constexpr std::string_view kTagMissing = "# 뒤에 고유 태그가 필요합니다";
inline constexpr std::string_view kQualifierShape =
    "자격 증명은 「#이름」 하나입니다 — / 나 # 를 더 붙일 수 없습니다";
inline constexpr std::string_view kRestrictedShape =
    "제한 자산은 「$이름」 하나입니다 — / 나 # 를 더 붙일 수 없습니다";
inline constexpr std::string_view kTooLong =
    "이름은 30자를 넘을 수 없습니다 (주인 표시 `!` 자리를 한 칸 비웁니다)";

// name_taken()'s answer when the chain could not be asked or not believed.
inline constexpr std::string_view kCannotTell =
    "확인 불가: 이 이름이 체인에 이미 있는지 노드에 묻지 못했어요. 노드가 다 따라잡았는지 확인한 뒤 「다시 "
    "조회」를 눌러 주세요.";

// The longest whole name, in bytes: one place short of the chain's 31 keeps
// room for the owner token's "!".
inline constexpr std::size_t kMaxNameBytes = 30;
// The longest name a look-up sends to the node at all.
inline constexpr std::size_t kMaxLookupBytes = 64;

// {"valid", "problems", "kind", "burn"} for the name exactly as typed (no
// trimming, no case change; lengths count UTF-8 bytes). "kind" is one of
// "qualifier", "restricted", "unique", "sub", "root" and "burn" the RVN that
// issuing it burns, as a floating-point number. Local only; never fails.
Json validate_name(std::string_view name);

// True when the node's "getblockchaininfo" answer says it has caught up with
// the chain: "initialblockdownload" is the boolean false, "blocks" is an
// integer above 0 and "headers" is the same non-negative integer. A missing
// key, a fraction, a negative number or another type gives false.
bool chain_caught_up(const Json& status);

enum class NameVerdict : std::uint8_t {
  Exists,      // the chain has an asset of exactly that name
  Free,        // it has none, and the node is caught up
  CannotTell,  // anything else
};

// Sorts the node's answers to "getblockchaininfo" (status) and "getassetdata"
// of the name (answer), each the result or its error text. Only an object
// whose "name" is byte for byte the asked one exists; only a null answer from
// a caught-up node is free.
NameVerdict classify_name_answer(std::string_view name, const Result<Json>& status,
                                 const Result<Json>& answer);

// Asks the node both questions and classifies the answers. An empty name or
// one longer than kMaxLookupBytes asks nothing. Never fails: a failed call
// is CannotTell.
rt::Task<NameVerdict> lookup_name(std::string name);

// True when taken, false when free, kCannotTell otherwise.
rt::Task<Result<bool>> name_taken(std::string name);

// The gate every issuing path passes first. It asks the node for its chain
// status and lets the issue go on whatever the answer: any chain may be
// issued on, and a failed question stops nothing.
rt::Task<Result<void>> ensure_issue_allowed();

inline constexpr std::string_view kBadRules = "이름 규칙에 맞지 않습니다: ";
inline constexpr std::string_view kNotHereRestricted =
    "제한 자산($)은 여기서 만들 수 없습니다. 「제한 자산」으로 골라 주세요.";
inline constexpr std::string_view kNotHereQualifier =
    "자격 증명(#)은 여기서 만들 수 없습니다. 「자격 증명」으로 골라 주세요.";
inline constexpr std::string_view kExists =
    "이미 존재하는 이름입니다. 자산 이름은 영구적이라 다시 쓸 수 없습니다.";

// Issues one new root, sub or unique asset with the node's "issue": the name
// (as typed) passes the rules and must be free on a caught-up chain; the
// parent's owner token stays at the one address that holds it. The send runs
// inside the shared one-operation wallet unlock (issue2::with_wallet) with
// the pass phrase, if one is given. Answers the owner-token report with the
// "txid"; an answer without an id is an open outcome, never a success.
rt::Task<Result<Json>> issue_asset(std::string name, double qty, std::uint8_t units, bool reissuable,
                                   std::optional<std::string> ipfs_hash,
                                   std::optional<std::string> to_address,
                                   std::optional<std::string> passphrase);

// Registers "validate_name" {name}, "name_taken" {name} and "issue_asset"
// {name, qty, units, reissuable, ipfsHash, toAddress, passphrase}.
void register_commands(lib::Table& table);

}  // namespace issue
