// What the phone is told about a transaction it signed: the node's refusals
// of a broadcast in the phone user's words.
#pragma once

#include <string>
#include <string_view>

#include "node/vezav.h"

namespace companion::phone {

inline constexpr std::string_view kKnown = "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요.";
inline constexpr std::string_view kRejected =
    "서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요.";
inline constexpr std::string_view kMissingInputs =
    "입력을 찾을 수 없습니다. 이미 사용했거나 아직 서버가 확인하지 못한 입력입니다.";
inline constexpr std::string_view kMalformed =
    "거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요.";

// The phone's sentence for a node failure of "sendrawtransaction". Anything
// it cannot place may have been sent, so it says to check the id first.
std::string relay_error(const vezav::RpcFailure& failure);

}  // namespace companion::phone
