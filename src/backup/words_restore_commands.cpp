#include "backup/words_restore_commands.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "backup/lockbox.h"
#include "backup/restore_lock.h"
#include "backup/walletfile.h"
#include "backup/words_restore.h"
#include "common/atomic_file.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/proc.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/mode.h"
#include "host/paths.h"
#include "node/reindex_run.h"
#include "node/services.h"
#include "node/vezav.h"
#include "wallet/words.h"

namespace words_restore {
namespace {

namespace fs = std::filesystem;

using WipeAtEnd = secret::WipeText;

// A configuration switch as the node reads one: an empty value is on, a
// number is on when not 0, "true"/"yes" on, "false"/"no" off.
bool switched_on(std::optional<std::string> value) {
  if (!value) return false;
  const std::string v = text::ascii_lower(std::string(text::trim(*value)));
  if (v.empty() || v == "true" || v == "yes") return true;
  if (v == "false" || v == "no") return false;
  return std::atoi(v.c_str()) != 0;
}

std::string network_of_conf() {
  if (switched_on(vezav::conf_value("regtest"))) return "regtest";
  if (switched_on(vezav::conf_value("testnet"))) return "test";
  return "main";
}

// The refusal of a node configuration the restore cannot work with.
std::optional<std::string> conf_refusal() {
  if (switched_on(vezav::conf_value("disablewallet"))) return std::string(kWalletDisabled);
  if (const auto wallet = vezav::conf_value("wallet")) {
    const std::string name(text::trim(*wallet));
    if (!name.empty() && name != "wallet.dat") {
      std::string said(kOtherWalletFile);
      said.replace(said.find("{name}"), 6, name);
      return said;
    }
  }
  return std::nullopt;
}

Json list_of(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& a : items)
    out.push_back(a);
  return out;
}

}  // namespace

rt::Task<Result<Json>> preflight(std::string words_text, std::optional<std::string> passphrase) {
  WipeAtEnd wipe_words{&words_text};
  std::string pass = passphrase.value_or(std::string());
  WipeAtEnd wipe_pass{&pass};
  if (passphrase) secret::wipe(*passphrase);

  auto phrase = words::check(words_text);
  secret::wipe(words_text);
  if (!phrase) co_return fail(phrase.error().message());
  if (!passphrase_fits(pass)) co_return fail(std::string(kBadPassphrase));
  if (auto refused = conf_refusal()) co_return fail(std::move(*refused));

  const std::string network = network_of_conf();
  const std::string plan = plan_for(vezav::conf_value("prune"));
  const std::uint8_t version = network == "main" ? words::kMainVersion : words::kTestVersion;
  auto deriving = [&phrase, &pass, version] { return words::addresses(phrase->text(), pass, 20, 20, version); };
  const auto addresses = co_await rt::blocking(std::move(deriving));
  secret::wipe(pass);
  if (!addresses) co_return fail(std::string("복구 단어에서 주소를 만들지 못했습니다."));

  auto asking = vezav::call_rpc("validateaddress", Json::array({addresses->receive.front()}));
  const auto answer = co_await std::move(asking);
  const bool running = answer.has_value();
  const bool already = running && answer->is_object() && answer->value("ismine", false) == true;

  std::string proof = "unavailable";
  bool plain = false;
  if (running) {
    auto locking = vezav::wallet_lock_state();
    const auto lock = co_await std::move(locking);
    if (lock && lock->is_object() && lock->value("encrypted", false) == true) proof = "wallet";
    plain = lock && lock->is_object() && lock->value("encrypted", true) == false;
  }
  bool proof_words = false;
  if (proof != "wallet") {
    // The same judgement as the owner check start makes.
    auto reading = [] {
      return std::pair(walletfile::backup_pass_in_the_way(), !lockbox::pass_read_checked().has_value());
    };
    const auto [in_the_way, damaged] = co_await rt::blocking(std::move(reading));
    if (in_the_way) {
      proof = "backup";
      proof_words = damaged && plain;
    } else if (running) {
      proof = "none";
    }
  }

  std::error_code ec;
  const bool wallet_exists = fs::exists(paths::vezav_dir() / "wallet.dat", ec);
  const auto saved = read_saved(paths::app_dir());

  Json out = Json::object();
  out["receive"] = list_of(addresses->receive);
  out["change"] = list_of(addresses->change);
  out["plan"] = plan;
  out["network"] = network;
  out["node_running"] = running;
  out["wallet_exists"] = wallet_exists;
  out["already_this_wallet"] = already;
  out["proof"] = proof;
  out["stage"] = saved ? saved->stage : std::string();
  out["proof_words"] = proof_words;
  co_return out;
}

rt::Task<Result<Json>> status() {
  const Saved saved = read_saved(paths::app_dir()).value_or(Saved{});
  const bool busy = BUSY.load();
  const bool rescan = RESCAN.load();
  const bool rescanning = rescan || saved.stage == "rescanning";
  const Can can = can_now(saved, busy, rescan);

  Json out = Json::object();
  out["stage"] = saved.stage;
  out["plan"] = saved.plan.empty() ? Json(nullptr) : Json(saved.plan);
  out["busy"] = busy;
  out["rescanning"] = rescanning;
  out["interrupted"] = interrupted(saved, busy, rescan);
  // How the last rescan ended, so a failure or a stop never reads as a
  // wallet waiting for its first search.
  out["aborted"] = saved.aborted;
  out["last_error"] = saved.last_error;
  // A rescan this process no longer waits for goes on as long as the node
  // runs: only a node that is down has surely stopped searching. Told by the
  // node folder's lock, without a call.
  out["node_running"] = nullptr;
  if (interrupted(saved, busy, rescan) && saved.stage == "rescanning") {
    auto looking = [] { return !recover::datadir_free(paths::vezav_dir()); };
    out["node_running"] = co_await rt::blocking(std::move(looking));
  }
  out["progress"] = nullptr;
  out["at_block"] = nullptr;
  out["wallet_encrypted"] = nullptr;
  if (rescanning) {
    // The node is busy rescanning: its log tells how far, without a call.
    const fs::path log = paths::vezav_dir() / "debug.log";
    const std::uint64_t offset = saved.log_offset;
    auto reading = [log, offset] { return rescan_progress(log, offset); };
    if (const auto p = co_await rt::blocking(std::move(reading))) {
      out["progress"] = p->progress;
      out["at_block"] = p->at_block;
    }
  } else {
    auto asking = vezav::wallet_lock_state();
    const auto lock = co_await std::move(asking);
    if (lock && lock->is_object()) out["wallet_encrypted"] = lock->value("encrypted", false);
  }
  out["aside"] = saved.aside ? Json(*saved.aside) : Json(nullptr);
  const auto hold = node_start_hold();
  out["hold"] = hold ? Json(*hold) : Json(nullptr);
  out["can"] = {{"start", can.start}, {"check", can.check}, {"rescan", can.rescan},
                {"undo", can.undo},   {"abort", can.abort}, {"close", can.close}};
  co_return out;
}

Result<Json> close(const std::function<std::time_t()>& now) {
  // Claimed for the close's few steps, so no start begins halfway through.
  bool idle = false;
  if (!BUSY.compare_exchange_strong(idle, true)) return fail(std::string(kAlreadyRunning));
  struct Release {
    ~Release() { BUSY = false; }
  } release;
  Saved saved = read_saved(paths::app_dir()).value_or(Saved{});
  if (!can_now(saved, false, RESCAN.load()).close) return fail(std::string(kCannotClose));
  // The agent first: a crash right after leaves the restore unclosed and the
  // next close loads the agent again, never an agent left out for good.
  if (saved.agent_held) reindex_run::agent_release();
  saved.stage = "closed";
  saved.agent_held = false;
  saved.stage_at = now ? now() : std::time(nullptr);
  if (auto written = write_saved(paths::app_dir(), saved); !written) return std::unexpected(written.error());
  Json out = Json::object();
  out["stage"] = "closed";
  return out;
}

// ---------------------------------------------------------------------------
// The restore flow: start, check, rescan, abort, undo.

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoProgram = "레이븐 노드 프로그램을 찾지 못해 되살릴 수 없습니다.";
constexpr std::string_view kAlreadyThis = "지금 지갑이 이미 이 복구 단어의 지갑입니다. 되살릴 필요가 없습니다.";
constexpr std::string_view kNotStopped =
    "노드가 2분 안에 멈추지 않아 되살리기를 시작하지 않았습니다. 노드를 끈 뒤 다시 해 주세요.";
constexpr std::string_view kMismatch =
    "새로 만든 지갑의 첫 주소가 복구 단어의 첫 주소와 다릅니다. 단어와 비밀 문구를 확인해 「다시 하기」를 "
    "누르거나 옛 지갑으로 되돌려 주세요.";
constexpr std::string_view kPruneNoRescan =
    "가지치기(prune) 노드라 체인을 다시 받으며 옛 거래를 찾습니다. 따로 찾을 필요가 없습니다.";
constexpr std::string_view kNoOldWallet = "되돌릴 옛 지갑이 없습니다(처음부터 지갑이 없던 노드였습니다).";
constexpr std::string_view kRescanBlocksUndo =
    "옛 거래를 찾는 중이라 되돌리지 못했습니다. 「찾기 멈추기」를 먼저 눌러 주세요.";
constexpr std::string_view kNoRescan = "멈출 찾기가 없습니다.";
// The other restores' refusal, asked before the node is stopped for nothing.
constexpr std::string_view kOtherRestore = "다른 복원이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.";
// Refusals of a step the saved stage does not offer (the dialog offers only
// what `can` allows, so these meet a second window or a stale dialog).
constexpr std::string_view kNothingToCheck = "확인할 새 지갑이 없습니다. 되살리기를 먼저 시작해 주세요.";
constexpr std::string_view kNotReadyToRescan = "지금은 옛 거래를 찾을 단계가 아닙니다. 먼저 새 지갑을 확인해 주세요.";
constexpr std::string_view kNothingToUndo = "되돌릴 되살리기가 없습니다.";
constexpr std::string_view kNotStoppedUndo =
    "노드가 2분 안에 멈추지 않아 옛 지갑으로 되돌리지 않았습니다. 노드를 끈 뒤 다시 해 주세요.";
constexpr std::string_view kNotStoppedCheck =
    "노드가 2분 안에 멈추지 않아 다시 켜지 못했습니다. 노드를 끈 뒤 「확인」을 다시 눌러 주세요.";
constexpr std::string_view kNewWalletSilent =
    "새 지갑으로 켠 노드가 답하지 않았습니다. 「다시 하기」를 누르거나 옛 지갑으로 되돌려 주세요.";
constexpr std::string_view kNodeNotBack = "노드가 다시 뜨지 않았습니다. 「이 컴퓨터」에서 상태를 봐 주세요.";
constexpr std::string_view kRescanUnreachable = "노드에 옛 거래 찾기를 부탁하지 못했습니다: ";

constexpr std::string_view kBeforeWords = "wallet.dat.before-words-";

// The waits: the stop of the node (120 s), the reader of the named pipe
// (30 s), the offline node's launcher, and the calls awaiting a started node
// (a node on a long chain verifies its last blocks for minutes first).
std::atomic<std::int64_t> g_stop_limit_ms{120'000};
constexpr auto kFeedLimit = 30s;
constexpr auto kLauncherLimit = 120s;
constexpr auto kPollPause = 250ms;
constexpr int kAnswerTries = 300;

// Set by the abort, read when the rescan ends.
std::atomic<bool> ABORT_ASKED{false};

// This process's claim on BUSY for one flow, given back on every way out.
class BusyClaim {
 public:
  bool take() {
    bool idle = false;
    owned_ = BUSY.compare_exchange_strong(idle, true);
    return owned_;
  }
  BusyClaim() = default;
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  ~BusyClaim() {
    if (owned_) BUSY = false;
  }

 private:
  bool owned_ = false;
};

std::time_t now_utc() {
  return std::time(nullptr);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A free "wallet.dat.before-words-YYYYMMDD-HHMMSS" name in `dir` (with "-2",
// "-3", ... when the second is taken).
std::optional<std::string> before_words_name(const fs::path& dir, std::time_t t) {
  const std::string stamp = from_words_name(t).substr(std::string_view("wallet.dat.from-words-").size());
  std::string name = std::string(kBeforeWords) + stamp;
  for (int n = 2; present(dir / name); ++n) {
    if (n > 1000) return std::nullopt;
    name = std::string(kBeforeWords) + stamp + "-" + std::to_string(n);
  }
  return name;
}

// A free "from-words" name in `dir` for an unchecked words wallet.
std::optional<std::string> free_from_words_name(const fs::path& dir, std::time_t t) {
  std::string name = from_words_name(t);
  for (int n = 2; present(dir / name); ++n) {
    if (n > 1000) return std::nullopt;
    name = from_words_name(t) + "-" + std::to_string(n);
  }
  return name;
}

rt::Task<Result<void>> save(Saved saved) {
  auto writing = [&saved] { return write_saved(paths::app_dir(), saved); };
  co_return co_await rt::blocking(std::move(writing));
}

// Sends "stop" and waits until the node folder is free (at most 120 s).
rt::Task<bool> stop_and_wait() {
  auto stopping = vezav::call_rpc("stop", Json::array());
  (void)co_await std::move(stopping);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_stop_limit_ms.load());
  for (;;) {
    auto checking = [] { return recover::datadir_free(paths::vezav_dir()); };
    if (co_await rt::blocking(std::move(checking))) co_return true;
    if (std::chrono::steady_clock::now() >= until) co_return false;
    co_await rt::sleep(kPollPause);
  }
}

// Asks the node until it answers (about five minutes at most).
rt::Task<bool> await_answer() {
  for (int i = 0; i < kAnswerTries; ++i) {
    auto asking = vezav::call_rpc("getblockcount", Json::array());
    if ((co_await std::move(asking)).has_value()) co_return true;
    co_await rt::sleep(1s);
  }
  co_return false;
}

rt::Task<void> hold_agent(Saved& saved) {
  if (saved.agent_held) co_return;
  auto holding = [] { return reindex_run::agent_hold(); };
  saved.agent_held = co_await rt::waiting(std::move(holding));
}

rt::Task<void> release_agent(Saved& saved) {
  if (!saved.agent_held) co_return;
  auto releasing = [] { reindex_run::agent_release(); };
  co_await rt::waiting(std::move(releasing));
  saved.agent_held = false;
}

// A start again over an unchecked words wallet ("다시 하기"): the saved stage
// is set_aside, creating or created, or a stopping of such a start again (its
// aside, still on disk, names the owner's old wallet).
bool starts_again(const Saved& saved) {
  const std::string& s = saved.stage;
  if (s == "set_aside" || s == "creating" || s == "created") return true;
  return s == "stopping" && saved.aside && present(paths::vezav_dir() / *saved.aside);
}

// The set-aside step in the held node folder `dir`: the owner's wallet moves to
// a "before-words" name (a start again moves an unchecked words wallet to a
// "from-words" name instead and keeps the old aside), then the state says
// set_aside. The state is written before the rename it names.
Result<void> set_aside_in(const fs::path& dir, Saved& saved, bool again) {
  const std::time_t t = now_utc();
  if (again) {
    Saved probe = saved;
    if (probe.stage == "stopping") probe.stage = "set_aside";
    auto settled = settle_after_crash(dir, probe, [t] { return t; });
    if (!settled) return std::unexpected(settled.error());
    // The set-aside rename never happened: "wallet.dat" is still the owner's.
    if (settled->empty()) again = false;
  }
  const fs::path wallet = dir / "wallet.dat";
  if (again) {
    if (present(wallet)) {
      const auto name = free_from_words_name(dir, t);
      if (!name) return fail(std::string("지갑을 옆에 둘 이름을 찾지 못했습니다. 노드 폴더를 정리해 주세요."));
      if (auto moved = move_no_clobber(wallet, dir / *name); !moved) return moved;
    }
    saved.stage = "set_aside";
    saved.stage_at = t;
    return write_saved(paths::app_dir(), saved);
  }
  saved.aside.reset();
  if (present(wallet)) {
    const auto name = before_words_name(dir, t);
    if (!name) return fail(std::string("지갑을 옆에 둘 이름을 찾지 못했습니다. 노드 폴더를 정리해 주세요."));
    saved.aside = *name;
  }
  saved.stage = "set_aside";
  saved.stage_at = t;
  if (auto written = write_saved(paths::app_dir(), saved); !written) return written;
  if (saved.aside) return move_no_clobber(wallet, dir / *saved.aside);
  return {};
}

// Starts the node offline on the named pipe's configuration `conf` (wiped
// here): the launcher runs while a writer hands the pipe its text once.
Result<void> launch_offline(const std::string& program, std::string& conf) {
  secret::WipeText wipe{&conf};
  auto pipe = ConfPipe::make(paths::app_dir());
  if (!pipe) return std::unexpected(pipe.error());
  const fs::path node_dir = paths::vezav_dir();
  paths::note_node_folder(node_dir);
  const std::vector<std::string> argv{program, "-datadir=" + text::path_text(node_dir), "-server=1",
                                      "-conf=" + text::path_text(pipe->path()), "-daemon"};
  std::atomic<bool> launcher_runs{true};
  Result<void> fed;
  std::thread feeder([&] {
    fed = feed_pipe(pipe->path(), conf, [&launcher_runs] { return launcher_runs.load(); },
                    std::chrono::steady_clock::now() + kFeedLimit);
  });
  proc::Options options;
  options.timeout = kLauncherLimit;
  options.max_output = 64 * 1024;
  auto ran = proc::run(argv, options);
  launcher_runs = false;
  feeder.join();
  if (!ran) return fail(services::node_why(ran.error().message()));
  const int code = ran->exit_code;
  std::string why = code == 0 ? std::string() : services::launcher_why(*ran);
  // The node's own words may quote its configuration.
  secret::wipe(ran->out);
  secret::wipe(ran->err);
  if (code != 0) return fail(std::move(why));
  if (!fed) return fed;
  return {};
}

// The node's "validateaddress" says the address is its own, at the path the
// words give it.
bool own_at(const Result<Json>& answer, const std::string& path) {
  if (!answer || !answer->is_object()) return false;
  if (answer->value("ismine", false) != true) return false;
  const auto it = answer->find("hdkeypath");
  return it != answer->end() && it->is_string() && it->get<std::string>() == path;
}

// rescanblockchain [0] posted to the node straight, with its credentials and
// without a time limit: it lasts as long as the node rescans. Blocking.
Result<Json> post_rescan(std::uint16_t port, std::string credentials) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  using tcp = asio::ip::tcp;
  secret::WipeText wipe{&credentials};
  Json request = Json::object();
  request["jsonrpc"] = "1.0";
  request["id"] = "kestrel-desk";
  request["method"] = "rescanblockchain";
  request["params"] = Json::array({0});
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return fail(std::string(kRescanUnreachable) + ec.message());
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  std::string authorization = "Basic " + cert_assets::b64_encode(credentials);
  req.set(http::field::authorization, authorization);
  secret::wipe(authorization);
  req.set(http::field::content_type, "application/json");
  req.keep_alive(false);
  req.body() = request.dump();
  req.prepare_payload();
  http::write(socket, req, ec);
  if (ec) return fail(std::string(kRescanUnreachable) + ec.message());
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  http::read(socket, buffer, parser, ec);
  if (ec) return fail(std::string(kRescanUnreachable) + ec.message());
  auto parsed = json_in::parse(parser.get().body());
  if (!parsed || !parsed->is_object()) return fail(std::string(kRescanUnreachable) + "알 수 없는 답");
  const auto error = parsed->find("error");
  if (error != parsed->end() && !error->is_null()) {
    std::string message = error->is_object() ? error->value("message", std::string()) : std::string();
    if (message.empty()) message = "알 수 없는 오류";
    return fail(std::move(message));
  }
  return parsed->value("result", Json(nullptr));
}

// The detached end of the rescan: the node's answer settles the stage, then
// RESCAN is cleared.
void rescan_job(std::uint16_t port, std::string credentials) {
  const auto answer = post_rescan(port, std::move(credentials));
  Saved saved = read_saved(paths::app_dir()).value_or(Saved{});
  saved.stage_at = now_utc();
  if (answer) {
    saved.stage = "rescanned";
    saved.aborted = false;
    saved.last_error.clear();
  } else {
    saved.stage = "waiting_rescan";
    saved.aborted = ABORT_ASKED.load() || text::ascii_lower(answer.error()).find("aborted") != std::string::npos;
    saved.last_error = saved.aborted ? std::string() : answer.error();
  }
  (void)write_saved(paths::app_dir(), saved);
  RESCAN = false;
}

}  // namespace

void set_stop_limit_for_tests(std::chrono::milliseconds limit) {
  g_stop_limit_ms = limit.count();
}

rt::Task<Json> start_normal(std::string plan) {
  if (plan == "prune") {
    auto marking = [] { (void)services::marker::set(services::marker::kWordsReindex); };
    co_await rt::blocking(std::move(marking));
  }
  auto starting = services::start_parts(mode::autostart_now().ipfs);
  co_return co_await std::move(starting);
}

rt::Task<Result<Json>> start(std::string words_text, std::optional<std::string> passphrase_arg,
                             std::optional<std::string> wallet_pass_arg, std::optional<std::string> words_pass_arg) {
  WipeAtEnd wipe_words{&words_text};
  std::string passphrase = passphrase_arg.value_or(std::string());
  WipeAtEnd wipe_pass{&passphrase};
  if (passphrase_arg) secret::wipe(*passphrase_arg);
  std::string wallet_pass = wallet_pass_arg.value_or(std::string());
  WipeAtEnd wipe_wallet_pass{&wallet_pass};
  if (wallet_pass_arg) secret::wipe(*wallet_pass_arg);
  std::string words_pass = words_pass_arg.value_or(std::string());
  WipeAtEnd wipe_words_pass{&words_pass};
  if (words_pass_arg) secret::wipe(*words_pass_arg);
  BusyClaim claim;
  if (RESCAN.load() || !claim.take()) co_return fail(std::string(kAlreadyRunning));

  auto phrase = words::check(words_text);
  secret::wipe(words_text);
  if (!phrase) co_return fail(phrase.error().message());
  if (!passphrase_fits(passphrase)) co_return fail(std::string(kBadPassphrase));
  if (auto refused = conf_refusal()) co_return fail(std::move(*refused));
  const Saved before = read_saved(paths::app_dir()).value_or(Saved{});
  if (!can_now(before, false, false).start) co_return fail(std::string(kAlreadyRunning));
  if (recover::RESTORE_BUSY.load()) co_return fail(std::string(kOtherRestore));
  auto locating = [] { return services::which("ravend"); };
  const auto program = co_await rt::waiting(std::move(locating));
  if (!program) co_return fail(std::string(kNoProgram));

  Saved saved;
  saved.network = network_of_conf();
  saved.plan = plan_for(vezav::conf_value("prune"));
  const std::uint8_t version = saved.network == "main" ? words::kMainVersion : words::kTestVersion;
  auto deriving = [&phrase, &passphrase, version] {
    return words::addresses(phrase->text(), passphrase, 1, 1, version);
  };
  const auto first = co_await rt::blocking(std::move(deriving));
  if (!first) co_return fail(std::string("복구 단어에서 주소를 만들지 못했습니다."));
  saved.first_receive = first->receive.front();
  saved.first_change = first->change.front();

  const bool again = starts_again(before);
  auto asking = vezav::call_rpc("validateaddress", vezav::array_of(saved.first_receive));
  const auto mine = co_await std::move(asking);
  const bool running = mine.has_value();
  if (!again && running && mine->is_object() && mine->value("ismine", false) == true)
    co_return fail(std::string(kAlreadyThis));
  // The owner proves the wallet that is to be set aside. A start again finds
  // the old wallet set aside already and the node down: what it replaces is an
  // unchecked words wallet, so a silent node asks for no proof then.
  if (!again || running) {
    auto proving = walletfile::reauth_for_restore(std::move(wallet_pass), std::move(words_pass));
    auto proved = co_await std::move(proving);
    secret::wipe(wallet_pass);
    secret::wipe(words_pass);
    if (!proved) co_return std::unexpected(std::move(proved.error()));
  }

  // stopping: the agent held, "stop", the folder awaited free.
  saved.aside = again ? before.aside : std::optional<std::string>{};
  saved.agent_held = before.agent_held;
  saved.stage = "stopping";
  saved.stage_at = now_utc();
  auto saving1 = save(saved);
  if (auto written = co_await std::move(saving1); !written) co_return std::unexpected(written.error());
  const bool held_before = saved.agent_held;
  auto holding = hold_agent(saved);
  co_await std::move(holding);
  auto saving2 = save(saved);
  if (auto written = co_await std::move(saving2); !written) co_return std::unexpected(written.error());
  auto stopping = stop_and_wait();
  if (!co_await std::move(stopping)) {
    // Nothing was moved: the restore stays where it was.
    if (!held_before) {
      auto releasing = release_agent(saved);
      co_await std::move(releasing);
    }
    Saved back = before;
    back.agent_held = saved.agent_held;
    auto saving3 = save(back);
    (void)co_await std::move(saving3);
    co_return fail(std::string(kNotStopped));
  }

  // set_aside, under the restore locks and the node folder's own lock.
  auto setting_aside = [&saved, again] {
    return recover::with_datadir_locked(paths::app_dir(), paths::vezav_dir(),
                                        [&](const recover::restore_lock::DataDirGuard& guard) {
                                          return set_aside_in(guard.canonical(), saved, again);
                                        });
  };
  if (auto aside = co_await rt::blocking(std::move(setting_aside)); !aside)
    co_return std::unexpected(aside.error());

  // creating: the node started offline on the named pipe.
  saved.stage = "creating";
  saved.stage_at = now_utc();
  saved.last_error.clear();
  auto saving4 = save(saved);
  if (auto written = co_await std::move(saving4); !written) co_return std::unexpected(written.error());
  auto reading = [] { return atomic_file::read(paths::vezav_dir() / "vezav.conf"); };
  auto conf = co_await rt::blocking(std::move(reading));
  std::string conf_text = conf ? std::move(*conf) : std::string();
  if (conf) secret::wipe(*conf);
  std::string piped = pipe_conf(conf_text, phrase->text(), passphrase);
  secret::wipe(conf_text);
  secret::wipe(passphrase);
  WipeAtEnd wipe_piped{&piped};
  std::string node_program = *program;
  auto launching = [&node_program, &piped] { return launch_offline(node_program, piped); };
  Result<void> launched = co_await rt::waiting(std::move(launching));
  if (launched) {
    auto answering = await_answer();
    if (!co_await std::move(answering)) launched = fail(std::string(kNewWalletSilent));
  }
  if (!launched) {
    // The offline node goes down again; its unchecked wallet, if it made one,
    // is moved away by the next start.
    auto stopping_again = stop_and_wait();
    (void)co_await std::move(stopping_again);
    saved.stage = "set_aside";
    saved.stage_at = now_utc();
    saved.last_error = launched.error();
    auto saving5 = save(saved);
    (void)co_await std::move(saving5);
    co_return std::unexpected(launched.error());
  }

  saved.stage = "created";
  saved.stage_at = now_utc();
  auto saving6 = save(saved);
  if (auto written = co_await std::move(saving6); !written) co_return std::unexpected(written.error());
  Json out = Json::object();
  out["stage"] = "created";
  out["first_receive"] = saved.first_receive;
  out["first_change"] = saved.first_change;
  co_return out;
}

rt::Task<Result<Json>> check() {
  BusyClaim claim;
  if (RESCAN.load() || !claim.take()) co_return fail(std::string(kAlreadyRunning));
  Saved saved = read_saved(paths::app_dir()).value_or(Saved{});
  if (!can_now(saved, false, false).check) co_return fail(std::string(kNothingToCheck));

  const std::string coin = saved.network == "main" ? "175" : "1";
  auto asking_receive = vezav::call_rpc("validateaddress", vezav::array_of(saved.first_receive));
  const auto receive = co_await std::move(asking_receive);
  if (!receive) co_return std::unexpected(receive.error());
  auto asking_change = vezav::call_rpc("validateaddress", vezav::array_of(saved.first_change));
  const auto change = co_await std::move(asking_change);
  if (!change) co_return std::unexpected(change.error());
  if (!own_at(receive, "m/44'/" + coin + "'/0'/0/0") || !own_at(change, "m/44'/" + coin + "'/0'/1/0"))
    co_return fail(std::string(kMismatch));

  // Checked: the node comes back normally (a pruned one rebuilding its
  // chain). The stage moves on only once the offline node is down: one that
  // will not stop keeps the restore at created, where 「확인」 is offered again.
  auto stopping = stop_and_wait();
  if (!co_await std::move(stopping)) co_return fail(std::string(kNotStoppedCheck));
  saved.stage = saved.plan == "prune" ? "reindexing" : "waiting_rescan";
  saved.stage_at = now_utc();
  saved.last_error.clear();
  auto saving7 = save(saved);
  if (auto written = co_await std::move(saving7); !written) co_return std::unexpected(written.error());
  auto starting = start_normal(saved.plan);
  (void)co_await std::move(starting);
  auto answering = await_answer();
  if (!co_await std::move(answering)) co_return fail(std::string(kNodeNotBack));

  Json out = Json::object();
  out["match"] = true;
  out["stage"] = saved.stage;
  out["plan"] = saved.plan;
  co_return out;
}

rt::Task<Result<Json>> rescan() {
  BusyClaim claim;
  if (RESCAN.load() || !claim.take()) co_return fail(std::string(kAlreadyRunning));
  Saved saved = read_saved(paths::app_dir()).value_or(Saved{});
  if (saved.plan == "prune") co_return fail(std::string(kPruneNoRescan));
  if (!can_now(saved, false, false).rescan) co_return fail(std::string(kNotReadyToRescan));

  auto counting = vezav::call_rpc("getblockcount", Json::array());
  const auto height = co_await std::move(counting);
  if (!height) co_return std::unexpected(height.error());
  auto place = [] {
    struct Place {
      Result<std::string> credentials;
      std::string url;
      std::uint64_t log_size = 0;
    } p{vezav::read_cookie(), vezav::rpc_url(), 0};
    std::error_code ec;
    const auto size = fs::file_size(paths::vezav_dir() / "debug.log", ec);
    p.log_size = ec ? 0 : size;
    return p;
  };
  auto found = co_await rt::blocking(std::move(place));
  if (!found.credentials) co_return std::unexpected(found.credentials.error());
  const auto colon = found.url.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(found.url.c_str() + colon + 1);
  if (port <= 0 || port > 65535) {
    secret::wipe(*found.credentials);
    co_return fail(std::string(kRescanUnreachable) + found.url);
  }

  saved.stage = "rescanning";
  saved.stage_at = now_utc();
  saved.log_offset = found.log_size;
  saved.aborted = false;
  saved.last_error.clear();
  auto saving8 = save(saved);
  if (auto written = co_await std::move(saving8); !written) {
    secret::wipe(*found.credentials);
    co_return std::unexpected(written.error());
  }
  ABORT_ASKED = false;
  RESCAN = true;
  std::string credentials = std::move(*found.credentials);
  secret::wipe(*found.credentials);
  rt::post_waiting([port, credentials = std::move(credentials)]() mutable {
    rescan_job(static_cast<std::uint16_t>(port), std::move(credentials));
  });

  Json out = Json::object();
  out["stage"] = "rescanning";
  out["to_height"] = *height;
  co_return out;
}

rt::Task<Result<Json>> abort_rescan() {
  if (!RESCAN.load()) co_return fail(std::string(kNoRescan));
  ABORT_ASKED = true;
  auto asking = vezav::call_rpc("abortrescan", Json::array());
  const auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(answer.error());
  Json out = Json::object();
  out["aborted"] = answer->is_boolean() && answer->get<bool>();
  co_return out;
}

rt::Task<Result<Json>> undo() {
  if (RESCAN.load()) co_return fail(std::string(kRescanBlocksUndo));
  BusyClaim claim;
  if (!claim.take()) co_return fail(std::string(kAlreadyRunning));
  Saved saved = read_saved(paths::app_dir()).value_or(Saved{});
  if (!can_now(saved, false, false).undo) {
    const std::string& s = saved.stage;
    const bool in_restore = !(s.empty() || s == "closed" || s == "undone" || s == "stopping");
    co_return fail(std::string(in_restore && !saved.aside ? kNoOldWallet : kNothingToUndo));
  }
  if (recover::RESTORE_BUSY.load()) co_return fail(std::string(kOtherRestore));
  // The wallet to bring back must be there before anything is stopped; its
  // inode, saved with "undoing", tells a finished undo from a lost wallet
  // after a crash.
  const fs::path node_dir = paths::vezav_dir();
  auto looking = [&node_dir, &saved] { return inode_of(node_dir / *saved.aside); };
  const std::uint64_t aside_inode = co_await rt::blocking(std::move(looking));
  if (aside_inode != 0) {
    saved.aside_inode = aside_inode;
  } else if (saved.stage != "undoing") {
    auto telling = [&node_dir, &saved] { return kept_wallet_gone(node_dir, *saved.aside); };
    co_return fail(co_await rt::blocking(std::move(telling)));
  }

  auto holding = hold_agent(saved);
  co_await std::move(holding);
  auto saving9 = save(saved);
  if (auto written = co_await std::move(saving9); !written) co_return std::unexpected(written.error());
  auto stopping = stop_and_wait();
  if (!co_await std::move(stopping)) co_return fail(std::string(kNotStoppedUndo));

  saved.stage = "undoing";
  saved.stage_at = now_utc();
  auto saving10 = save(saved);
  if (auto written = co_await std::move(saving10); !written) co_return std::unexpected(written.error());
  std::string kept;
  const std::string aside = *saved.aside;
  auto undoing = [&saved, &kept, &aside] {
    return recover::with_datadir_locked(
        paths::app_dir(), paths::vezav_dir(), [&](const recover::restore_lock::DataDirGuard& guard) -> Result<void> {
          // An undo a crash cut short after its last move has nothing left to do.
          auto settled = settle_after_crash(guard.canonical(), saved);
          if (!settled) return std::unexpected(settled.error());
          if (*settled == "undone") return {};
          return undo_in(guard.canonical(), aside, {}, &kept);
        });
  };
  if (auto undone = co_await rt::blocking(std::move(undoing)); !undone) co_return std::unexpected(undone.error());

  saved.stage = "undone";
  saved.stage_at = now_utc();
  saved.last_error.clear();
  auto saving11 = save(saved);
  if (auto written = co_await std::move(saving11); !written) co_return std::unexpected(written.error());
  auto unmarking = [] { services::marker::clear(services::marker::kWordsReindex); };
  co_await rt::blocking(std::move(unmarking));
  auto starting = start_normal("rescan");
  (void)co_await std::move(starting);
  auto releasing = release_agent(saved);
  co_await std::move(releasing);
  auto saving12 = save(saved);
  (void)co_await std::move(saving12);

  Json out = Json::object();
  out["stage"] = "undone";
  out["kept"] = kept.empty() ? Json(nullptr) : Json(kept);
  co_return out;
}

void register_commands(lib::Table& t) {
  t.task("words_restore_preflight", {"words", "passphrase"},
         [](std::string words, std::optional<std::string> passphrase) {
           return preflight(std::move(words), std::move(passphrase));
         });
  t.task("words_restore_start", {"words", "passphrase", "walletPass", "wordsPass"},
         [](std::string words, std::optional<std::string> passphrase, std::optional<std::string> wallet_pass,
            std::optional<std::string> words_pass) {
           return start(std::move(words), std::move(passphrase), std::move(wallet_pass), std::move(words_pass));
         });
  t.task("words_restore_check", {}, [] { return check(); });
  t.task("words_restore_rescan", {}, [] { return rescan(); });
  t.task("words_restore_abort", {}, [] { return abort_rescan(); });
  t.task("words_restore_undo", {}, [] { return undo(); });
  t.task("words_restore_status", {}, [] { return status(); });
  t.sync_blocking("words_restore_close", {}, [] { return close(); });
}

}  // namespace words_restore
