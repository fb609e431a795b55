// The sales account: account 100' of the node wallet's own recovery words
// (m/44'/175'/100'), kept apart from the shop's everyday money without a
// second wallet. The desk shows its extended public key, from which an
// outside seller (a game selling for RVN) derives a deposit address per order,
// and the confirmed balance of its first receive addresses. Nothing here
// spends from it.
//
// Reading the key needs the recovery words, so this module also holds the
// node seam that carries secrets: "walletpassphrase" and "getmywords" go
// straight to the node (vezav::sales_secret_rpc::call), never through the
// shared gateway, and every copy of a pass phrase, the words and the keys on
// the way lives in a holder that zeroes its bytes when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace sales_account {

// The one answer of every failed balance check: a failed check is not a zero balance.
inline constexpr std::string_view kBalanceFailure =
    "금액을 확인하지 못했어요. 메인넷 동기화와 주소 색인을 확인해 주세요. 확인 실패는 잔액 0이 아니에요.";
// The one answer of every failed reveal; nothing else of the failure is shown.
inline constexpr std::string_view kRevealFailure =
    "판매 계정을 열지 못했어요. 암호가 설정된 12단어 지갑과 노드 상태를 확인해 주세요.";

// The account of the sales money under m/44'/175'.
inline constexpr std::int32_t kSalesAccount = 100;
// Seconds the reveal opens the wallet for.
inline constexpr std::int64_t kUnlockSeconds = 20;
// The most addresses one balance check sums.
inline constexpr std::size_t kMaxAddresses = 100;

// ---------------------------------------------------------------------------
// Holders of secrets.

// N secret bytes, zeroed when released (the identity keys' holder).
template <std::size_t N>
using Secret = identity::Secret<N>;

// A text zeroed over its whole buffer and emptied when released. Not copyable.
class Text {
 public:
  Text() = default;
  // Takes the text's buffer; what the moved-from text kept inside is wiped.
  explicit Text(std::string text) noexcept;
  Text(Text&& other) noexcept;
  Text& operator=(Text&& other) noexcept;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text();

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Zeroes and empties now.
  void wipe() noexcept;

 private:
  std::string text_;
};

// A JSON value whose texts are zeroed and emptied when released, through
// lists and object values (keys stay). Not copyable.
class SecretJson {
 public:
  SecretJson() = default;
  explicit SecretJson(Json value) noexcept;
  SecretJson(SecretJson&& other) noexcept;
  SecretJson& operator=(SecretJson&& other) noexcept;
  SecretJson(const SecretJson&) = delete;
  SecretJson& operator=(const SecretJson&) = delete;
  ~SecretJson();

  const Json& value() const { return value_; }
  // Zeroes and empties every text now.
  void wipe() noexcept;

 private:
  Json value_;
};

// ---------------------------------------------------------------------------
// The node seam.

// One node call: the node's result, or one error text.
class SalesRpc {
 public:
  virtual ~SalesRpc() = default;
  virtual rt::Task<Result<Json>> call(std::string method, Json params) = 0;
};

// The local node: the two secret-carrying methods on the secret path, every
// other method through the gateway unchanged.
class NativeRpc final : public SalesRpc {
 public:
  rt::Task<Result<Json>> call(std::string method, Json params) override;
};

// ---------------------------------------------------------------------------
// Balance.

// {"confirmedSats": decimal text, "checked": count} of 1 to 100 distinct
// well-formed "R" addresses, read against one unchanged main-chain tip; or
// kBalanceFailure.
rt::Task<Result<Json>> balance_with(SalesRpc& rpc, std::vector<std::string> addresses);

// ---------------------------------------------------------------------------
// Reveal.

// The extended public key ("xpub…", 111 characters) of m/44'/175'/account'
// from a 64-byte seed; nothing for a negative account or an invalid key on the way.
std::optional<std::string> account_xpub_at(std::span<const std::uint8_t, 64> seed, std::int32_t account);

// Locks, opens for 20 s with the pass phrase, reads the words, derives the
// key of m/44'/175'/account' and locks again, all through the seam; the key
// text or kRevealFailure. Waits until no other operation of ours holds the
// wallet open (see sends::with_wallet_alone), so it never locks under one.
rt::Task<Result<std::string>> reveal_account_with(SalesRpc& rpc, Text passphrase, std::int32_t account);

// The reveal of the sales account (account 100).
rt::Task<Result<std::string>> reveal_with(SalesRpc& rpc, Text passphrase);

// Serialises the desk's reveals; held from before the first node call until
// the answer is ready.
extern rt::Semaphore GATE;

// The desk commands sales_account_balance and sales_account_reveal.
void register_commands(lib::Table& table);

}  // namespace sales_account
