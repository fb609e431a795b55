// The owner's receive address: one address of this very wallet, confirmed by
// the node just before it is shown, reused while nothing has arrived on it,
// and its QR picture saved as SVG.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace receive {

// The node-side label of every address the receive screen makes.
inline constexpr std::string_view kLabel = "sw-receive";

inline constexpr std::string_view kNotConfirmed =
    "노드가 이 주소를 이 지갑의 받는 주소로 확인해 주지 않았어요. 보여 드리지 않을게요.";
inline constexpr std::string_view kPickAgain = "저장할 곳을 다시 골라 주세요.";
inline constexpr std::string_view kNameTaken = "같은 이름의 파일이 이미 있어요. 다른 이름으로 저장해 주세요.";

using NodeCall = std::function<rt::Task<Result<Json>>(std::string, Json)>;

// Up to 20 earlier "sw-receive" addresses that never received anything, in byte order.
std::vector<std::string> unused_receive(const Json& listreceivedbyaddress);

// The HD index (or none) when the node confirms a receiving address of this wallet.
rt::Task<Result<std::optional<std::uint64_t>>> checked(std::string address, NodeCall node);

// {address, reused, mine}.
rt::Task<Result<Json>> receive_with(bool fresh, NodeCall node);
rt::Task<Result<Json>> receive_address(bool fresh);

// The path to write the QR picture to.
Result<std::string> svg_path(std::string_view chosen);

// {path} once the QR picture of a confirmed address is written.
rt::Task<Result<Json>> receive_qr_save_with(std::string address, std::string path, NodeCall node);
rt::Task<Result<Json>> receive_qr_save(std::string address, std::string path);

void register_commands(lib::Table& table);

}  // namespace receive
