// The owner's yes and the store key for one signing step.
//
// Admitting and disconnecting a device both sign with the store key. The key
// is never kept: after the owner agreed in a native dialog the wallet's words
// are read, the key is derived, the step's plan signs with it, and the key is
// erased again whatever the plan answered. The app lock is read before the
// dialog and again before the key is used: a lock that came while the dialog
// was open stops the signing even when the app was unlocked again meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "lan/lan_cert.h"
#include "shop/storesign.h"
#include "wallet/identity.h"

struct secp256k1_context_struct;

namespace lan_owner {

inline constexpr std::string_view kLocked = "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.";
inline constexpr std::string_view kDeclined = "사장님이 서명을 허락하지 않았어요.";
inline constexpr std::string_view kNoKey = "가게 열쇠를 만들지 못했어요.";
// What the dialog adds under the caller's text.
inline constexpr std::string_view kConfirmTail = "맞으면 「확인」을 눌러 주세요.";

// The store key while one plan runs: deterministic ECDSA (RFC 6979, lower S)
// over a 32-byte digest, answering r then s. It owns its own signing context.
// Neither copied nor moved: the plan only borrows it.
class StoreSigner {
 public:
  // Takes the secret's bytes (the caller's copy is wiped); nothing when they
  // are not a valid secp256k1 secret key or no context could be made.
  static std::unique_ptr<StoreSigner> make(identity::Key&& secret);
  ~StoreSigner();
  StoreSigner(const StoreSigner&) = delete;
  StoreSigner& operator=(const StoreSigner&) = delete;

  // Never fails for a valid key; nothing only when the library refuses.
  std::optional<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t, 32> digest) const;

  // The signer the document signing takes; it borrows this one.
  lan_cert::Signer as_signer() const;

  // The compressed public key, 66 lower-case hex digits.
  std::string public_key_hex() const;

  // For tests: the key's bytes are the erase pattern (all 0x01) once released.
  static void observe_release_for_tests(std::function<void(std::span<const std::uint8_t, 32>)> seen);

 private:
  StoreSigner() = default;
  std::array<std::uint8_t, 32> key_{};
  secp256k1_context_struct* ctx_ = nullptr;
};

}  // namespace lan_owner

namespace lan_mount {

// The dialog's whole text: the caller's body, a blank line, kConfirmTail.
std::string confirm_text(std::string_view body);

// Shows the OK/Cancel dialog through `ask` and waits for it; true only for OK.
bool owner_confirm(const storesign::Ask& ask, std::string_view title, std::string_view body);

}  // namespace lan_mount

namespace lan_pair {

// The three steps a caller hands in: the owner's dialog (true for OK), the
// wallet's words read to their end, and the plan that signs.
using Confirm = std::function<bool()>;
using ReadWords = storesign::ReadWords;

// Runs the sequence and lets `plan` sign with the store key; the first
// refusal's sentence otherwise. `plan` runs at most once, and the key is
// erased when it returns (or throws).
Result<void> with_store_key(const Confirm& confirm, const ReadWords& read_words,
                            const std::function<void(const lan_cert::Signer&)>& plan);

// The same for a plan with an answer of its own.
template <class Plan>
auto with_store_key_bundle(const Confirm& confirm, const ReadWords& read_words, Plan&& plan)
    -> Result<std::invoke_result_t<Plan&, const lan_cert::Signer&>> {
  using R = std::invoke_result_t<Plan&, const lan_cert::Signer&>;
  std::optional<R> answer;
  auto ran = with_store_key(confirm, read_words,
                            [&](const lan_cert::Signer& signer) { answer.emplace(plan(signer)); });
  if (!ran) return std::unexpected(ran.error());
  return std::move(*answer);
}

// The words read through rt::block, as the commands do it: a job that stopped
// halfway counts as the case OTHER.
std::expected<identity::Words, identity::SeedFailure> read_words_blocking();

}  // namespace lan_pair
