// The owner's receive-address book, kept as the node wallet's own address
// labels so that names show in any wallet software opening the same wallet;
// watch-only addresses; and the payment-request text with its QR code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace addrbook {

inline constexpr std::string_view kEmptyAddress = "주소가 비어 있습니다.";
inline constexpr std::string_view kInvalidAddress = "올바른 레이븐 주소가 아닙니다.";
inline constexpr std::string_view kNotOurs = "이 지갑의 주소가 아닙니다. 받을 주소록에는 내 주소만 넣습니다.";
inline constexpr std::string_view kAlreadyOurs = "이미 이 지갑의 주소입니다. 감시로 넣을 필요가 없습니다.";
inline constexpr std::string_view kNoNewAddress = "주소를 만들지 못했습니다.";

// One node question, so every command can run against a substitute node.
using NodeCall = std::function<rt::Task<Result<Json>>(std::string, Json)>;

// The program's node gateway as a NodeCall.
NodeCall gateway();

// Labels the program's own features give the addresses they make; an address
// carrying one drops out of the book once it is empty.
bool is_machine_label(std::string_view label);

// Percent-encoding of a label for a payment request: letters, digits and
// "-._~" stay, every other UTF-8 byte becomes %XX.
std::string urlish(std::string_view text);

// The amount as the shortest decimal that reads back as the same double,
// without exponent or trailing zeros.
std::string plain_decimal(double amount);

// {rows, total, count} from the node's receive list and unspent outputs.
Json book_from(const Json& listreceivedbyaddress, const Json& listunspent);

rt::Task<Result<Json>> addr_book(NodeCall node);
rt::Task<Result<Json>> addr_label(NodeCall node, std::string address, std::string label);
rt::Task<Result<Json>> addr_new(NodeCall node, std::string label);
rt::Task<Result<Json>> watch_add(NodeCall node, std::string address, std::string label);

// {address, uri, svg, mine, watching} for a valid address.
rt::Task<Result<Json>> recv_qr(NodeCall node, std::string address, std::optional<double> amount,
                               std::optional<std::string> label);

void register_commands(lib::Table& table);

}  // namespace addrbook
