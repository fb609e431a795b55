// The practice node: a second run of the node program on a private regtest
// chain in the app folder's "연습" folder, where the owner can try an asset
// issue for nothing before doing it for real.
//
// It is reached only through rpc() below, on its own port with its own
// credential, never through the real node's gateway; nothing of the real node,
// its folder or its wallet is touched here. Before anything is mined or issued
// the answering node must say it is on regtest, so that a real node that
// happens to answer on the practice port never spends real coins.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace rehearse {

// Settings: the practice RPC port and the one word that is the practice node's
// RPC user, password and request id.
inline constexpr std::string_view kPortSetting = "SABLEWICK_REHEARSE_RPC_PORT";
inline constexpr std::uint16_t kDefaultPort = 19766;
inline constexpr std::string_view kCredentialSetting = "SABLEWICK_REHEARSE_CREDENTIAL";
inline constexpr std::string_view kDefaultCredential = "ploughed";

inline constexpr std::string_view kNoNodeProgram =
    "레이븐 노드가 깔려 있어야 연습도 할 수 있습니다. 연습은 진짜와 같은 프로그램을 씁니다 — 그래야 연습이 "
    "됩니다.";
inline constexpr std::string_view kFolderFailed = "연습 폴더를 만들지 못했습니다: ";
inline constexpr std::string_view kConfFailed = "연습 설정을 쓰지 못했습니다: ";
inline constexpr std::string_view kStartFailed = "연습용 노드를 켜지 못했습니다: ";
inline constexpr std::string_view kStartTimedOut = "연습용 노드가 15초 안에 켜지지 않았습니다.";
inline constexpr std::string_view kNoAddress = "연습용 주소를 만들지 못했습니다.";
inline constexpr std::string_view kNotPracticeFolder = "연습 폴더가 아닙니다. 지우지 않았습니다.";
inline constexpr std::string_view kDeleteFailed = "지우지 못했습니다: ";
inline constexpr std::string_view kUnreachable = "연습용 노드에 닿지 못했습니다: ";
inline constexpr std::string_view kStrangeAnswer = "연습용 노드가 이상한 답을 했습니다: ";
inline constexpr std::string_view kPracticeError = "연습 중 오류";
inline constexpr std::string_view kNotRegtest =
    "연습용 자리에서 연습용이 아닌 노드가 답했습니다. 진짜 돈이 움직일 수 있어 아무것도 하지 않았습니다.";

// The practice port and credential as set (defaults when unset or unusable).
std::uint16_t port();
std::string credential();

// The practice folder: the app folder joined with "연습".
std::filesystem::path practice_dir();

// One JSON-RPC call to the practice node (127.0.0.1, the practice port, a fresh
// connection, 120 s for the whole exchange): its "result" (null when absent), or
// the sentence for a transport failure, a body that is not JSON, or the node's
// error "message".
rt::Task<Result<Json>> rpc(std::string method, Json params);

// -datadir=<practice folder>, -regtest, -rpcuser=, -rpcpassword=, -rpcport=.
std::vector<std::string> cli_args();

// Mines one block into the practice wallet: {ok: true}.
rt::Task<Result<Json>> rehearse_confirm();

// {running: true, already} once the practice node answers; starts it when it does not.
rt::Task<Result<Json>> rehearse_start();
// Mines 501 blocks into the practice wallet: {balance}.
rt::Task<Result<Json>> rehearse_fund();
// Issues the asset on the practice chain and confirms it: {txid, name, spent, balance}.
rt::Task<Result<Json>> rehearse_issue(std::string name, double qty, std::int64_t units, bool reissuable);
// {running: false}, or {running: true, blocks, balance, assets}. Never fails.
rt::Task<Json> rehearse_status();
// Asks the practice node to stop: {running: false}. Never fails.
rt::Task<Json> rehearse_stop();
// Stops the practice node and deletes the practice folder: {reset: true}.
rt::Task<Result<Json>> rehearse_reset();

// The pause before each of the 30 start checks (0.5 s) and the pause between the
// stop and the deletion of a reset (1.5 s). Tests shorten them.
void set_pauses_for_tests(std::chrono::milliseconds start_check, std::chrono::milliseconds reset);

// Registers the seven rehearse_* commands.
void register_commands(lib::Table& table);

}  // namespace rehearse
