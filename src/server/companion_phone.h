// Transactions the owner's phone signed, brought to the desk as a transaction
// code ("sablewick://transaction?v=1&hex=…", one text or QR code, or split
// over several QR codes), read strictly, reviewed against the shop's node and
// sent through it only on the owner's confirmation; and the node's refusals
// of a broadcast in the phone user's words.
//
// The phone's keys never reach this computer: the code carries a signed
// transaction only. The reader never says which rule a code broke; the owner
// is always asked to copy it from the phone again. A transaction is never
// sent twice by the program: an unknown outcome says to check its id first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "node/vezav.h"
#include "server/companion.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace companion::phone {

inline constexpr std::string_view kKnown = "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요.";
inline constexpr std::string_view kRejected =
    "서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요.";
inline constexpr std::string_view kMissingInputs =
    "입력을 찾을 수 없습니다. 이미 사용했거나 아직 서버가 확인하지 못한 입력입니다.";
inline constexpr std::string_view kMalformed =
    "거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요.";
inline constexpr std::string_view kMissingPieces =
    "거래 조각이 부족합니다. 모든 조각을 한 줄에 하나씩 붙여넣으세요.";
inline constexpr std::string_view kNoServer = "서버에 연결하지 못했습니다. 이 컴퓨터에서 서버 상태를 확인하세요.";
inline constexpr std::string_view kMainnetOnly = "메인넷 서버와 메인넷 받는 주소만 사용할 수 있습니다.";
inline constexpr std::string_view kSyncing = "서버가 동기화 중입니다. 완료한 뒤 다시 확인하세요.";
inline constexpr std::string_view kNotConfirmed = "거래 내용을 확인한 뒤 보내기 단추를 눌러 주세요.";

inline constexpr std::string_view kCodePrefix = "sablewick://transaction?v=1&hex=";
// The longest code text, and the longest pasted text the split form may fill.
inline constexpr std::size_t kCodeMax = 200100;
inline constexpr std::size_t kPasteMax = 600000;

struct Input {
  std::string txid;  // 64 lower-case hex digits, display order
  std::uint32_t vout = 0;
};

struct SignedOutput {
  std::uint64_t value = 0;  // satoshis, below 2^53
  std::vector<std::uint8_t> script;
};

// A code read: the transaction's hex in lower case, what it spends and pays.
struct Signed {
  std::string hex;
  std::vector<Input> inputs;
  std::vector<SignedOutput> outputs;
};

// A cursor over the transaction's bytes for the code's compact sizes.
struct Cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// A compact size in its shortest form, at most 100 000 (the 5-byte form only
// from 65 536); kMalformed otherwise or when bytes run out.
Result<std::uint64_t> compact(Cursor& cursor);

// The code, strictly: a signed legacy transaction of version 1 or 2, 1 to
// 1 000 inputs each with a signature script and spending a distinct output,
// 1 to 1 000 outputs. Any failure is kMalformed.
Result<Signed> parse(std::string_view code);

// The code text a paste holds: the split form's fragments (one per line, in
// any order) joined, or the text unchanged when it is not in that form.
// kMissingPieces when fragments are missing, kMalformed for anything else
// wrong with them.
Result<std::string> join(std::string_view pasted);

// How an output is shown to the owner: nothing for plain coins and
// pay-to-script-hash, {"name", "quantity"} for an asset the program reads,
// kUnsupportedOutput for a script it cannot.
Result<std::optional<Json>> displayed_asset(std::span<const std::uint8_t> script);

// Satoshis as "whole.eight digits".
std::string amount_text(std::uint64_t sats);

// The phone's sentence for a node failure of "sendrawtransaction". Anything
// it cannot place may have been sent, so it says to check the id first.
std::string relay_error(const vezav::RpcFailure& failure);

// The time limits of a review: the whole review, and the fee's look-ups
// within it. Tests shorten them.
struct Limits {
  std::chrono::milliseconds review{18'000};
  std::chrono::milliseconds fee{3'000};
};

// What the code's transaction does, checked against the node; nothing is sent.
// {"hex", "txid", "outputs": [{"index", "addresses", "rvn", "assetKnown",
// "asset"}], "fee"}.
rt::Task<Result<Json>> review(ChainRpc node, std::string code, Limits limits = {});

// Sends the reviewed code once, when the owner confirmed and its id is the
// reviewed one; {"txid"}.
rt::Task<Result<Json>> send(ChainRpc node, std::string code, std::string expected_txid, bool confirmed);

// phone_transaction_review, phone_transaction_send.
void register_commands(lib::Table& table);

}  // namespace companion::phone
