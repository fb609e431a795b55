// Asset transactions the node's wallet signs: the one-operation wallet unlock
// they share, the transaction id taken from the node's answer, and the
// issuing commands for restricted assets, qualifiers and batches of unique
// assets, the reissue of an asset, qualifier tags and freezes, and the
// read-only look-ups of what an address may receive, carries and has frozen.
//
// An asset send that came back without a transaction id may still be on its
// way, so it fails as an open outcome (kNoTxid, marked with the gateway's
// "SENT_UNKNOWN: ") and is never repeated; a name whose last send is still
// open in the record of open issues is refused before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/send.h"
#include "wallet/whose.h"

namespace lib {
class Table;
}

namespace issue2 {

// How long the wallet is opened for one asset transaction.
inline constexpr std::int64_t kUnlockSeconds = 30;

inline constexpr std::string_view kLocked = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
// After the gateway's "SENT_UNKNOWN: ".
inline constexpr std::string_view kNoTxid =
    "노드가 거래 번호를 돌려주지 않았어요. 보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요. 같은 것을 "
    "다시 "
    "보내지 마세요.";
// After the gateway's "SENT_UNKNOWN: ": the record of open issues holds the name.
inline constexpr std::string_view kStillOpen =
    "이 이름의 지난 발행이 체인에 올랐는지 아직 몰라요. 결과가 확인될 때까지 다시 보내지 않아요.";

inline constexpr std::string_view kBlankVerifier =
    "자격 조건이 비어 있습니다. 아무도 가질 수 없는 자산이 됩니다.";
inline constexpr std::string_view kBadAddress = "받는 주소가 올바르지 않습니다.";
inline constexpr std::string_view kNoTags = "만들 태그가 없습니다.";
inline constexpr std::string_view kTooManyTags = "한 번에 60개까지만 만들 수 있습니다. 나눠서 하세요.";
inline constexpr std::size_t kMaxTags = 60;

inline constexpr std::string_view kNegativeQty = "수량은 0보다 작을 수 없습니다.";
inline constexpr std::string_view kNothingToReissue =
    "수량 0 으로 재발행하려면 붙일 파일이 있어야 합니다. 둘 다 없으면 바뀌는 것이 없는데 100 RVN 이 탑니다.";
inline constexpr std::string_view kOwnerToken = "소유권 토큰은 재발행할 수 없습니다.";
inline constexpr std::string_view kNotReissuable =
    "이 자산은 재발행 불가로 발행되었습니다. 더 찍을 수 없습니다.";

// Runs the one wallet-changing call of `operation` with the wallet open: a
// locked wallet is opened for kUnlockSeconds with the pass phrase (kLocked
// without one; the node's refusal of the pass phrase unchanged) and locked
// again afterwards, whatever the operation answered. The unlock is the
// program's shared one (sends::with_unlocked_as), so two operations that
// overlap never lock the wallet under each other: the last one out locks.
// A wallet whose state cannot be read, or without a pass phrase, is used as
// it is.
rt::Task<Result<Json>> with_wallet(std::optional<std::string> passphrase, sends::Operation operation);

// The transaction id in a node's answer: the answer when it is a text, else
// the first element of an array when that is a text, else the empty text.
// A non-empty id is registered as one of the program's own transactions.
std::string first_txid(Json answer);

// The id of first_txid(), or the open-outcome failure ("SENT_UNKNOWN: " and
// kNoTxid) when the answer holds none.
Result<std::string> sent_txid(const Json& answer);

// The open-outcome failure when the record of open issues holds an open
// outcome for the name or its marked form (an empty one is skipped);
// success otherwise.
Result<void> refuse_open(std::string_view name, std::string_view marked_name = {});

// The one send of an asset method inside with_wallet(): the pin's address
// (or the empty text) in the method's change place, the node asked once, the
// id taken by sent_txid(); answers whose::issued() of the id and the pin.
rt::Task<Result<Json>> gated_send(std::string method, Json params, whose::Pin pin,
                                  std::optional<std::string> passphrase);

rt::Task<Result<Json>> issue_restricted(std::string name, double qty, std::string verifier,
                                        std::string to_address, std::uint8_t units, bool reissuable,
                                        std::optional<std::string> ipfs_hash,
                                        std::optional<std::string> passphrase);
rt::Task<Result<Json>> issue_qualifier(std::string name, double qty, std::optional<std::string> passphrase);
rt::Task<Result<Json>> issue_many_unique(std::string root, std::vector<std::string> tags,
                                         std::optional<std::string> to_address,
                                         std::optional<std::string> passphrase);

// Adds to an existing reissuable asset, or attaches a new file to it.
rt::Task<Result<Json>> reissue(std::string asset, double qty, std::optional<std::string> to_address,
                               bool keep_reissuable, std::optional<std::string> new_ipfs,
                               std::optional<std::string> passphrase);

inline constexpr std::string_view kBadTagAddress = "주소가 올바르지 않습니다.";
inline constexpr std::string_view kFreezeNeedsMark = "제한 자산($로 시작하는 것)만 동결할 수 있습니다.";
inline constexpr std::string_view kUnfreezeNeedsMark = "제한 자산($로 시작하는 것)만 해당됩니다.";
inline constexpr std::string_view kFreezeNeedsAddress = "동결할 주소가 필요합니다.";
inline constexpr std::string_view kUnfreezeNeedsAddress = "해제할 주소가 필요합니다.";

// Gives an address a qualifier tag ("#" added when missing), or takes it off;
// only the tag call checks the address first. The qualifier is spent back to
// where it was found.
rt::Task<Result<Json>> tag_address(std::string tag, std::string address,
                                   std::optional<std::string> passphrase);
rt::Task<Result<Json>> untag_address(std::string tag, std::string address,
                                     std::optional<std::string> passphrase);
// Freezes a restricted asset ("$" required) for one address, or as a whole
// (any address given is then dropped), or lifts that freeze. The asset's
// owner token is spent back to where it was found.
rt::Task<Result<Json>> freeze(std::string asset, std::optional<std::string> address, bool whole_asset,
                              std::optional<std::string> passphrase);
rt::Task<Result<Json>> unfreeze(std::string asset, std::optional<std::string> address, bool whole_asset,
                                std::optional<std::string> passphrase);

inline constexpr std::string_view kMayReceive = "이 주소는 받을 수 있습니다.";
inline constexpr std::string_view kMayNotReceive =
    "이 주소는 이 자산을 받을 수 없습니다 — 자격이 없거나 동결돼 있습니다.";
inline constexpr std::string_view kCannotTellReceive =
    "확인하지 못했습니다. 보내 보면 공개 장부가 거절할 수 있습니다.";

// Whether an address may receive a restricted asset ("$" added when missing),
// by the node's freeze check alone, with the tags the address carries. Never
// fails: a node that cannot answer leaves the verdict null and the tags empty.
rt::Task<Json> can_receive(std::string address, std::string asset);
// The node's own answers, unchanged, or its error text.
rt::Task<Result<Json>> tags_for_address(std::string address);
rt::Task<Result<Json>> address_restrictions(std::string address);
// "#" added to the tag when missing.
rt::Task<Result<Json>> addresses_with_tag(std::string tag);

// Registers the issuing commands, "reissue", the tag and freeze commands and
// the restriction queries.
void register_commands(lib::Table& table);

}  // namespace issue2
