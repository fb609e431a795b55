// The owner's side of phone pairing on the desktop: the commands that show
// and withdraw the pairing QR code, approve or refuse the phone that answered
// it, unpair a phone, handle the requests paired phones send, and switch the
// public relay backup; with the clock and the desk name they share with the
// state view (pairing/view.h).
//
// Every command reaches the one desk through `with_desk`, which holds the desk
// lock for one short job; nothing here waits on the network while it holds
// it. Routes are computed on a waiting thread between two jobs, and events
// are published, queued work carried out and relay clients reconciled only
// after the lock is released.
//
// Only the QR command opens a desk that was never set up (it makes the
// pairing folder and keys); every other command acts as if pairing were
// switched off until then, and touches no file.
//
// Writes that decide whether a phone keeps its rights are reported: an
// unpairing or approval whose file could not be written answers the failure,
// while the change holds in memory for this run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "pairing/desk.h"
#include "pairing/proto.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace pairing {

// The owner's sentences.
inline constexpr std::string_view kPairingOff = "연결 기능이 켜져 있지 않아요.";
inline constexpr std::string_view kBadMoney = "돈이 나가는 일의 방식을 다시 골라 주세요.";
inline constexpr std::string_view kLimitTooLarge = "하루 한도가 너무 커요.";
inline constexpr std::string_view kPendingExpired = "허락할 수 있는 5분이 지났어요. 새 QR 로 다시 연결해 주세요.";
inline constexpr std::string_view kNoPending = "기다리는 연결 요청이 없어요. 새 QR 로 다시 연결해 주세요.";
inline constexpr std::string_view kNoSuchRequest = "그 요청을 찾지 못했어요.";
inline constexpr std::string_view kRequestFinished = "이미 처리한 요청이에요.";
inline constexpr std::string_view kBadTxid = "거래 번호 모양이 아니에요.";
// "QR 을 만들지 못했어요 ({0})." with the pairing error's code.
std::string qr_failed_text(std::string_view code);
// The route look-up's worker ended by throwing instead of answering.
inline constexpr std::string_view kRoutesFailed = "연결 경로를 알아보지 못했어요. 잠시 뒤 다시 해 주세요.";
// Prefixes of a write failure after the change was made in memory.
inline constexpr std::string_view kUnpairNotSaved =
    "폰 연결은 끊었지만 기록을 남기지 못했어요. 프로그램을 다시 켜기 전에 한 번 더 끊어 주세요. ";
inline constexpr std::string_view kApproveNotSaved =
    "폰과 연결했지만 기록을 남기지 못해 프로그램을 다시 켜면 이 연결이 없어져요. ";

inline constexpr std::string_view kDefaultDeskName = "Sablewick Desktop";
inline constexpr std::size_t kShopNameChars = 20;

// Milliseconds since the Unix epoch; 0 while the clock reads earlier.
std::int64_t now_ms();

// The shop name of these shop settings for pairing: "name" when it is a text,
// trimmed and cut to its first 20 characters; else none.
std::optional<std::string> shop_name_of(const Json& shop);
// The same over the saved shop settings.
std::optional<std::string> shop_name();
// The name the desk shows phones: the shop name when the name rule takes it,
// else "Sablewick Desktop".
std::string desk_name(const std::optional<std::string>& shop);

// Waiting for the owner or the wallet, or opened by the owner: the requests
// the card lists and the owner may still act on.
bool unfinished(desk::Status status);

// What pairing::net::routes answers: the LAN relay and the outside relays.
struct Routes {
  std::optional<std::string> lan;
  std::vector<std::string> outside;
};

// What the commands reach the desk, the network and their neighbours through.
// The program's is `real_env()`; tests give their own desk and clocks.
struct Env {
  // Runs `job` on the desk under its lock (opening it from disk when `open`,
  // or when pairing was set up before): true when it ran, false when there is
  // no desk, or the opening failure's text.
  std::function<Result<bool>(bool open, const std::function<void(desk::Desk&)>& job)> with_desk;
  // May wait on the system and on the tunnel: called on a waiting thread.
  std::function<Routes(const std::vector<std::string>& extra)> routes;
  std::function<void(const proto::ChatEvent&)> publish;
  std::function<rt::Task<void>(desk::WorkList)> process;
  std::function<void()> reconcile_clients;
  std::function<void()> start;
  std::function<Result<std::string>(std::string_view text)> qr_svg;
  std::function<std::optional<std::string>()> shop_name;
  std::function<bool()> relay_live;
  std::function<std::int64_t()> now;
};

// Over pairing::net, the phone server and the shop settings.
std::shared_ptr<const Env> real_env();

// The commands, with the answers the screen reads.
rt::Task<Result<Json>> show_qr(std::shared_ptr<const Env> env);
Result<void> cancel_qr(const Env& env);
rt::Task<Result<Json>> approve(std::shared_ptr<const Env> env, bool view, bool request, std::string money,
                               std::uint64_t daily_limit_rvn);
Result<void> reject(const Env& env);
Result<void> unpair(const Env& env, const std::string& sign);
Result<Json> request_open(const Env& env, const std::string& id);
rt::Task<Result<void>> request_done(std::shared_ptr<const Env> env, std::string id, std::optional<std::string> txid);
rt::Task<Result<void>> request_decline(std::shared_ptr<const Env> env, std::string id);
Result<void> set_public_backup(const Env& env, bool on);

// The eleven pairing commands, the two views among them, over `env`.
void register_commands(lib::Table& table, std::shared_ptr<const Env> env);
// The same over real_env().
void register_commands(lib::Table& table);

}  // namespace pairing
