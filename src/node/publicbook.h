// The public Ravencoin block explorer (Blockbook API), the last resort when
// neither the node nor a local ElectrumX server can answer: the balance and
// unspent outputs of any address, and relaying a signed transaction.
// Its answers are never trusted and carry no asset balances.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/https.h"
#include "shell/rt.h"

namespace publicbook {

inline constexpr std::string_view kClientFailed = "연결을 준비하지 못했습니다: ";
inline constexpr std::string_view kBadAddress = "주소 형식이 올바르지 않습니다.";
inline constexpr std::string_view kUnreachable = "공개 조회처에 닿지 못했습니다: ";
inline constexpr std::string_view kUnreadable = "공개 조회처의 답을 읽지 못했습니다: ";
inline constexpr std::string_view kRefused = "공개 조회처가 거절했습니다: ";
inline constexpr std::string_view kNoTxid = "공개 조회처가 거래 번호를 주지 않았습니다.";
inline constexpr std::string_view kBadTxid = "거래 번호 형식이 올바르지 않습니다.";

// The explorer's base address, "https://" and host, without a trailing slash
// (SABLEWICK_EXPLORER_URL, read at each use).
std::string base();

// A fresh client for one look-up or one broadcast, or the owner's sentence.
Result<https::Client> client();

// {address, rvn, utxo, assets, assets_unknown, source, trusted} of any address.
rt::Task<Result<Json>> address(std::string address);

// Hands a signed transaction to the explorer; its transaction id, or the owner's sentence.
rt::Task<Result<std::string>> broadcast(https::Client client, std::string hex);

// Who paid one transaction, as the explorer tells it ("/api/v2/tx/<txid>"):
// for each input in order, the text addresses it names (an input naming none,
// or naming something other than texts, keeps what texts it has, and a
// non-text entry as an empty text, so it never passes for a single payer).
// The HTTP status is not looked at: an error body simply names no inputs.
struct TxPayers {
  std::vector<std::vector<std::string>> inputs;
};
rt::Task<Result<TxPayers>> payer_of(std::string txid);

// 64 hexadecimal digits, either case.
bool plausible_txid(std::string_view txid);

// 26 to 42 Base58 characters (no checksum test).
bool plausible_address(std::string_view address);

// An unsigned decimal text ("+" allowed once in front); 0 for any other form or past 64 bits.
std::uint64_t read_decimal(std::string_view text);

// The per-request time-out, 12 s. Tests shorten it; the program never changes it.
void set_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace publicbook
