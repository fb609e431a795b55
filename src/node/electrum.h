// The owner's optional local ElectrumX server, and the look-ups of any address
// that fall back from the node to it and then to the public explorer.
//
// The server answers what the node can answer only with its address index on:
// the unspent coins and asset balances of any address. It is never required;
// when it is off the views fail with a sentence and callers try elsewhere.
// The ElectrumX functions block their thread (one short TCP connection per
// request to 127.0.0.1, never longer than the read limits below).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace electrum {

// Sentences, where they arise.
inline constexpr std::string_view kNotRunning = "ElectrumX가 켜져 있지 않습니다.";
inline constexpr std::string_view kSendFailed = "보내지 못했습니다: ";
inline constexpr std::string_view kReadFailed = "응답을 읽지 못했습니다: ";
inline constexpr std::string_view kNotJson = "응답이 JSON이 아닙니다: ";
inline constexpr std::string_view kNoResult = ": 결과가 없습니다";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kBadCharacter = "주소에 쓸 수 없는 글자가 있습니다.";
inline constexpr std::string_view kTooShort = "주소가 너무 짧습니다.";
inline constexpr std::string_view kBadChecksum = "주소 검사값이 맞지 않습니다. 잘못 옮겨 적으신 것 같습니다.";
inline constexpr std::string_view kBadLength = "주소 길이가 올바르지 않습니다.";
inline constexpr std::string_view kNoServer =
    "자산을 조회할 수 있는 서버가 없습니다. ElectrumX를 켜거나 인터넷을 확인하세요.";
inline constexpr std::string_view kNodeInvalid = "주소가 올바르지 않습니다.";
inline constexpr std::string_view kNoScript = "scriptPubKey를 얻지 못했습니다";
inline constexpr std::string_view kBadHexDigit = "invalid digit found in string";
inline constexpr std::string_view kOddHex = "odd number of hexadecimal digits";
inline constexpr std::string_view kRunningWhat =
    "주소별 자산 조회가 됩니다. 출입 확인을 파일이 아니라 공개 장부에서 합니다.";
inline constexpr std::string_view kStoppedWhat =
    "없어도 다 돌아갑니다. 켜면 회원 확인이 공개 장부에서 직접 되고, 손님 폰의 경량 지갑도 이 서버에 붙을 수 "
    "있습니다.";

// Between two failure texts when a command tried two sources.
inline constexpr std::string_view kSeparator = " / ";
inline constexpr std::string_view kNodeSource = "이 가게 서버";
inline constexpr std::string_view kNodeSentNote = "이 가게 서버가 네트워크에 알렸습니다.";
inline constexpr std::string_view kPublicSentNote =
    "이 가게 서버가 답하지 않아 공개 조회처를 통해 알렸습니다.";

// The server's port on 127.0.0.1: 50001, or SABLEWICK_ELECTRUM_PORT (read at each use).
std::uint16_t port();

// "127.0.0.1:" and the port, as views name their source.
std::string source();

// Where the owner can get an ElectrumX server for Ravencoin (SABLEWICK_ELECTRUM_HOW_URL).
std::string how_url();

// One request and its "result", or the sentence.
Result<Json> call(std::string_view method, const Json& params);

// The payload of a Base58Check address (version byte first, checksum removed).
Result<std::vector<std::uint8_t>> base58check(std::string_view address);

// The Electrum script hash of an output script given in hexadecimal.
Result<std::string> scripthash(std::string_view script_hex);

// {address, rvn, utxo, source, trusted} from the server's unspent list.
Result<Json> wallet_view(const std::string& address);

// {address, assets} with the server's asset balances; the script comes from the node.
Result<Json> address_assets(const std::string& address);

// {address, asset, amount, holds, source}: the confirmed amount of one asset.
Result<Json> holds_asset(const std::string& address, const std::string& asset);

// {running, server, what} or {running, why, what, how}; never fails.
Json electrum_status();

// The node-shaped address answer {address, rvn, assets, utxo, source, trusted}
// from a "getaddressutxos" result.
Json node_address_view(const std::string& address, const Json& entries);

// Coins and assets of any address: the node's address index, else the local
// ElectrumX server, else the public explorer.
rt::Task<Result<Json>> chain_address(std::string address);

// The phone wallet's form of an address view: the same members in the same
// order, the unspent outputs under "utxos" instead of "utxo".
Json phone_view(Json view);

// Relays a signed transaction through the node, else through the public explorer.
rt::Task<Result<Json>> wallet_send_signed(std::string hex);

// How long a request may wait: each read for silence_limit, the whole answer
// for answer_limit, the connect for connect_limit. Tests shorten them; the
// program never changes them.
struct Limits {
  std::chrono::milliseconds connect_limit{5'000};
  std::chrono::milliseconds silence_limit{12'000};
  std::chrono::milliseconds answer_limit{60'000};
};
void set_limits_for_tests(Limits limits);

// Registers wallet_view, address_assets, holds_asset, electrum_status,
// chain_address and wallet_send_signed.
void register_commands(lib::Table& table);

}  // namespace electrum
