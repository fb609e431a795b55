// Bringing the phone server up: renews expired role tokens, binds the phone
// port and starts the serve task, starts the loops that belong with the server
// (the relay's saver, the token renewal), and answers the links the desk shows
// as QR codes. A start that finds this process's own server already on the
// port opens no second listener and answers the links again, so the desk may
// ask as often as it shows the codes; a port held by anything else is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/phone_port.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace server {

inline constexpr std::string_view kNoOwnerToken =
    "이 컴퓨터에서 안전한 임의 값을 만들지 못해 원격 접속을 켜지 않았습니다.";
// Both follow the port number.
inline constexpr std::string_view kPortHeld = " 포트를 다른 프로그램이 쓰고 있습니다. 그 프로그램을 끄고 다시 켜세요.";
inline constexpr std::string_view kPortNotOpened = " 포트를 열지 못했습니다: ";
inline constexpr std::string_view kCredentialsRenewedNote =
    "연결 열쇠가 만료되어 새로 만들었습니다. Sablewick 폰 앱에서 새 QR을 다시 찍어 주세요.";
// What the program's own start-up writes before a failed start's sentence.
inline constexpr std::string_view kAutoStartFailed = "[phone] 자동 시작 실패: ";

// Where the server listens: SABLEWICK_PHONE_BIND (default every IPv4
// interface) and SABLEWICK_PHONE_PORT (default 8790); the links carry the port.
struct PhoneAddress {
  std::string bind = "0.0.0.0";
  std::uint16_t port = phone_port::kDefault;
  static PhoneAddress from_settings();
};

// The start's calls into other modules, replaceable so a test can run a start
// without a network or a desk key file.
struct StartParts {
  PhoneAddress address = PhoneAddress::from_settings();
  std::function<std::shared_ptr<const PhoneRouter>(ServerState)> build_router;
  // The shop-network address; none without a network.
  std::function<std::optional<std::string>()> local_ip;
  // The desk key's public half in 64 lowercase hex digits, or why there is none.
  std::function<Result<std::string>()> desk_key_hex;
  static StartParts program();
};

// Starts (or finds running) the phone server over `state` and answers
// {"running", "port", "customer_url", "platform_url", "staff_url",
// "credentials_renewed", "connection_note", "scan_url", "admin_url", "ip"},
// or the Korean sentence of what stopped it.
rt::Task<Result<Json>> start_phone_server(const ServerState& state);
rt::Task<Result<Json>> start_phone_server(const ServerState& state, StartParts parts);

// The program's start-up step: starts the server as a task of its own and
// writes a failure to standard error.
void start_phone_server_in_background(std::function<ServerState()> state);

// The desktop command `start_phone_server`; it asks `state` for the shell's record.
void register_start_command(lib::Table& table, std::function<ServerState()> state);

// Phone pairing's network side, which every start starts (it runs once per
// process). Pairing sits above the phone server, so the program's wiring hands
// its start over; until then a start starts no pairing.
void set_pairing_start(std::function<void()> start);

}  // namespace server
