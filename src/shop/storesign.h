// Store identity signing: the shop's long-term key towards its own devices.
//
// The store identity key is derived from the wallet's recovery words at
// "m/44'/175'/7'/1'/0'" for every use and wiped again; nothing is stored.
// Its compressed public key (the store key) is what the shop's devices check
// certificates and revocation lists against. The desk signs a 32-byte digest
// the front end made only after the owner has seen the digest and the reason
// in a native dialog and agreed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace storesign {

inline constexpr std::string_view kStorePath = "m/44'/175'/7'/1'/0'";
inline constexpr std::string_view kNoKey = "가게 열쇠를 만들지 못했어요.";
inline constexpr std::string_view kBadDigest = "서명할 내용의 모양이 맞지 않아요.";
inline constexpr std::string_view kBadReason = "서명 사유가 비었거나 맞지 않아요.";
inline constexpr std::string_view kRefused = "사장님이 서명을 허락하지 않았어요.";
inline constexpr std::string_view kAppLocked = "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.";
inline constexpr std::string_view kJobEnded = "서명하지 못했어요.";
inline constexpr std::string_view kDialogTitle = "가게 서명 확인";

// The compressed public key of a secret, 66 lower-case hex digits; or kNoKey.
Result<std::string> pubkey_hex(std::span<const std::uint8_t, 32> secret);

// SHA-256 of the bytes a hex text decodes to (either case), lower-case hex;
// the empty text for an odd length or a non-hex character. Never fails.
std::string fingerprint(std::string_view hex_text);

// The store identity secret of the words and pass phrase; nothing for fewer
// than 12 words or a failed derivation. The caller wipes its words.
std::optional<identity::Key> store_secret(std::string_view words, std::string_view passphrase);

// Exactly 64 hex digits (either case, no trimming) as 32 bytes; or kBadDigest.
Result<std::array<std::uint8_t, 32>> parse_digest(std::string_view digest);

// The reason trimmed of Unicode white space: 1..80 characters, no control
// character (below U+0020, U+007F..U+009F); or kBadReason.
Result<std::string> clean_reason(std::string_view reason);

// ECDSA (RFC 6979 nonce, lower S) over the 32 bytes as given, compact r|s in
// lower-case hex; or kNoKey.
Result<std::string> sign_compact_hex(std::span<const std::uint8_t, 32> secret,
                                     std::span<const std::uint8_t, 32> digest);

// Asks the owner: title and message of the dialog; true only for OK.
using Ask = std::function<bool(std::string_view title, std::string_view message)>;
// Reads the wallet's words and pass phrase (blocking).
using ReadWords = std::function<std::expected<identity::Words, identity::SeedFailure>()>;

// The dialog text: what the owner reads before agreeing. It shows the digest
// itself, so what is signed is what was seen.
std::string confirm_message(std::string_view reason, std::span<const std::uint8_t, 32> digest);

// The whole signing: lock, digest, reason, the owner's yes, the words, the key,
// the signature. {store_key, sig} or the first refusal. The words are read only
// after the owner agreed.
Result<Json> sign_flow(bool app_locked, std::string_view digest, std::string_view reason, const Ask& ask,
                       const ReadWords& read_words);

// Registers `store_key_info` and `store_sign_digest`; `ask` is the native
// confirmation dialog, called on a thread of the blocking pool.
void register_commands(lib::Table& table, Ask ask);

}  // namespace storesign
