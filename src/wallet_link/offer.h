// The link offer: proving with the pass phrase that the node wallet is a
// 12-word BIP44 wallet, the offer the desk shows as a QR code (the wallet's
// account key m/44'/175'/0', its first receive address, the desk's link key
// and a fresh nonce), and the owner's confirmation once a phone answered it.
//
// The open offer lives in SESSION only; a confirmed link goes to the state
// file. Every body here runs under GATE (the command layer holds it);
// wallet_link_cancel takes the session lock alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// sales_account.h holds a Json by value without including the library.

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/session.h"

namespace wallet_link {

// Pass phrase, node or wallet words unusable.
inline constexpr std::string_view kWalletOpenFailure =
    "지갑을 열지 못했어요. 암호가 설정된 12단어 지갑인지, 노드가 켜져 있는지 확인해 주세요.";
// The node does not hold the first receive address, or holds it at another path.
inline constexpr std::string_view kAddressFailure =
    "이 지갑의 받는 주소를 확인하지 못해 연결하지 않았어요. 12단어(BIP44)로 만든 지갑에서만 연결할 수 있어요.";

// Offer again later than this after the pass phrase, or without a session.
inline constexpr std::string_view kAuthExpired = "인증한 지 5분이 지났어요. 다시 인증해 주세요.";
// The session slot could not be locked.
inline constexpr std::string_view kSessionUnusable = "x";
inline constexpr std::string_view kNoOffer = "연결 QR 이 없어요.";
inline constexpr std::string_view kNoAnswer = "폰의 응답을 아직 받지 못했어요.";
inline constexpr std::string_view kConfirmTooLate = "시간이 지났어요. QR 을 새로 만들어 주세요.";
inline constexpr std::string_view kAlreadyLinked = "이미 연결된 폰이에요.";
inline constexpr std::string_view kPhoneWithdrew =
    "폰에서 연결을 취소했어요. 연결하지 않았어요. 처음부터 다시 해 주세요.";
// A daily limit text that is unreadable, zero or above 21 000 000 000 RVN.
inline constexpr std::string_view kBadDailyLimit =
    "하루 한도는 0보다 큰 RVN 수로 적어 주세요. 제한을 두지 않으려면 「한도 없음」을 고르세요.";
// No random bytes for the nonce (the system's source failed).
inline constexpr std::string_view kNoNonce = "연결 QR 을 만들지 못했어요. 잠시 뒤 다시 해 주세요.";

inline constexpr std::string_view kDefaultDeskName = "데스크탑 지갑";
inline constexpr std::string_view kDefaultPhoneName = "내 폰";

// Daily limits in satoshis: the highest (21 000 000 000 RVN, shown as no
// limit) and what a blank limit at confirmation means (1 000 RVN).
inline constexpr std::uint64_t kMaxDailySats = 2'100'000'000'000'000'000ULL;
inline constexpr std::uint64_t kDefaultDailySats = 100'000'000'000ULL;

// How long things stay usable, in ms: the offer for a phone; an answer and
// its confirmation after the offer's expiry; offering again after the pass phrase.
inline constexpr std::int64_t kOfferLifeMs = 60'000;
inline constexpr std::int64_t kAnswerGraceMs = 300'000;
inline constexpr std::int64_t kAuthLifeMs = 300'000;

// The account-level key of the node wallet and the receive address at index 0 under it.
struct MainAccount {
  std::string xpub;
  std::string first_address;
};

// The receive address m/…/0/index below an account key m/44'/175'/0' given
// as "xpub" text (public derivation only); nothing for a negative index, a
// text that is not such a key (alphabet, check, version, depth 3, child 0')
// or a step that gives no valid key.
std::optional<std::string> receive_address(std::string_view xpub, std::int32_t index);

// Opens the wallet for one read with the pass phrase (locked again after),
// derives the account key and its first address, and has the node confirm
// the address as its own ("validateaddress"; a path, when the node names one,
// must be m/44'/175'/0'/0/0). kWalletOpenFailure or kAddressFailure otherwise.
// The pass phrase is wiped on every path.
rt::Task<Result<MainAccount>> reveal_main_with(sales_account::SalesRpc& rpc, sales_account::Text passphrase);

// A daily limit the owner typed, in satoshis: parse_rvn's reading, 1 to
// kMaxDailySats; nothing otherwise (the caller answers kBadDailyLimit).
std::optional<std::uint64_t> daily_limit(std::string_view rvn);

// A new offer from the session at `now_ms` (fresh nonce, expiry now + 60 s),
// put in place of the session's offer with any answer dropped, so an answer
// to an earlier offer can never be confirmed. kNoNonce when the system gives
// no random bytes.
Result<Offer> new_offer(Session& session, std::string desktop_key, std::int64_t now_ms);

// Records the link the phone's answer to the session's offer asked for, with
// the daily limit (blank: 1 000 RVN) and the phone's name (blank: "내 폰"),
// in the state of `folder`; {"linkId", "dailySats": decimal text}. The
// session is left as it was; the caller empties it on success.
Result<Json> confirm_in(const std::filesystem::path& folder, const Session& session, std::string_view daily_rvn,
                        std::string_view phone_name, std::int64_t now_ms);

// ---------------------------------------------------------------------------
// The command bodies. The command layer holds GATE around each of them.

// What the bodies take from the program; tests give their own.
struct Desk {
  std::function<Result<Secret>()> link_key;  // the link key from the keyring
  std::function<std::int64_t()> now_ms;      // Unix ms, 0 before 1970
  std::filesystem::path folder;              // the "wallet-link" folder
};

// The keyring's link key, the system clock and state_folder().
Desk program_desk();

// wallet_link_offer: checks the wallet with the pass phrase, reads the link
// key, opens a new session (replacing any earlier one) and answers its offer.
rt::Task<Result<Json>> offer_body(sales_account::SalesRpc& rpc, sales_account::Text passphrase, std::string name,
                                  Desk desk);
rt::Task<Result<Json>> offer_body(sales_account::SalesRpc& rpc, sales_account::Text passphrase, std::string name);

// wallet_link_offer_again: a fresh offer for the open session while the pass
// phrase is less than 5 minutes old; kAuthExpired otherwise.
rt::Task<Result<Json>> offer_again_body(Desk desk);
rt::Task<Result<Json>> offer_again_body();

// wallet_link_cancel: forgets the session, if any. Takes the session lock
// alone, never GATE.
Result<void> wallet_link_cancel();

// wallet_link_confirm: confirm_in on the open session; the session ends on
// success and stays on failure, so the owner can correct the limit.
rt::Task<Result<Json>> confirm_body(std::string daily_rvn, std::string phone_name, Desk desk);
rt::Task<Result<Json>> confirm_body(std::string daily_rvn, std::string phone_name);

}  // namespace wallet_link
