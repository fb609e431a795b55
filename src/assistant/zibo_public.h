// The balance of any address, read from the public explorer.
//
// Only the address itself leaves the computer: no provider, consent, budget or
// audit row is involved. The answer is the public projection of the
// explorer's reply (status, rvn, assets_unknown, source), never its raw body.
// The explorer's base address is the setting SABLEWICK_EXPLORER_URL
// (publicbook::base).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// The command's own sentences.
inline constexpr std::string_view kNotAnAddress = "레이븐코인 주소 형식이 아니에요.";
inline constexpr std::string_view kExplorerSlow = "공개 조회처가 늦게 답해 멈췄어요.";
inline constexpr std::string_view kExplorerFailed = "공개 조회처에 묻지 못했어요. 잠시 뒤 다시 해 주세요.";

// How long the explorer may take, 15 s. Tests shorten it; the program never changes it.
inline constexpr std::chrono::milliseconds kPublicLimit{15'000};
void set_public_limit_for_tests(std::chrono::milliseconds limit);

// An address's shape, on text already trimmed: 26 to 35 bytes, "R" first,
// every byte Base58. The checksum is the explorer's business.
bool address_shape(std::string_view text);

// One look-up: trims `address`, checks its shape, asks the explorer within
// the limit and answers the public projection, or one of the sentences above.
rt::Task<Result<Json>> public_address(std::string address);

// Registers zibo_public_address.
void register_zibo_public_commands(lib::Table& table);

}  // namespace zibo_agent
