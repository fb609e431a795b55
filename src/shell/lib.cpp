#include "shell/lib.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <pthread.h>

#include "assets/ipfsconf.h"
#include "assistant/zibo_companion.h"
#include "desktop/app_lock.h"
#include "desktop/mini.h"
#include "host/app_dir_move.h"
#include "host/app_folder.h"
#include "host/autostart.h"
#include "host/awake.h"
#include "host/boot.h"
#include "host/health.h"
#include "host/resources.h"
#include "host/setup.h"
#include "host/prep.h"
#include "host/spec.h"
#include "host/setupflow.h"
#include "community/door.h"
#include "community/nostrpub.h"
#include "community/talk.h"
#include "shop/autodeliver.h"
#include "shop/refund.h"
#include "shop/shopkey.h"
#include "wallet/identity.h"
#include "wallet/send.h"
#include "wallet/sendfee.h"
#include "wallet/wallet.h"
#include "wallet/walletx.h"
#include "wallet/whose.h"
#include "wallet/addrbook.h"
#include "wallet/receive.h"
#include "wallet/sweep.h"
#include "shop/shop.h"
#include "host/mode.h"
#include "host/paths.h"
#include "node/chain_info.h"
#include "node/conf.h"
#include "node/electrum.h"
#include "node/nodever.h"
#include "node/rehearse.h"
#include "node/reindex.h"
#include "node/reindex_run.h"
#include "node/services.h"
#include "server/server_files.h"
#include "server/tunnel.h"
#include "node/vezav.h"
#include "shell/app.h"

namespace lib {

void Responder::operator()(Answer answer) const {
  if (!state_) return;
  if (state_->done.exchange(true)) return;
  if (state_->fn) state_->fn(std::move(answer));
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string missing_key_text(std::string_view name, std::string_view key) {
  return "command " + std::string(name) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: " + std::string(reason);
}

std::string bytes_payload_text(std::string_view name, std::string_view key) {
  return "command " + std::string(name) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string unexpected_failure_text(std::string_view detail) {
  std::string text(kUnexpectedFailure);
  if (detail.empty()) return text + ".";
  return text + ": " + std::string(detail);
}

namespace detail {

void wipe_payload(std::variant<Json, Bytes>& payload) noexcept {
  if (auto* json = std::get_if<Json>(&payload)) {
    secret::wipe(*json);
  } else if (auto* bytes = std::get_if<Bytes>(&payload)) {
    secret::wipe(bytes->data(), bytes->size());
    bytes->clear();
  }
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Gate

std::optional<std::string_view> gate_refusal(std::string_view window, std::string_view name) {
  // Moving the calling window by its drag region touches nothing else: the
  // mini window moves so, and the window stays movable while the app is locked.
  if (name == kDragService) return std::nullopt;
  if (!zibo_companion::command_allowed(window, name)) return kCompanionRefusal;
  if (!mini::command_allowed(window, name)) return kMiniRefusal;
  if (window == "standby" && name != "standby_exit" && name != "standby_state") return kStandbyRefusal;
  if (!app_lock::command_allowed(name)) return kLockRefusal;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Table

namespace {

// Loads a name into a zero-padded 32-byte block so it compares as four words.
struct Block {
  std::uint64_t w[4] = {0, 0, 0, 0};
  explicit Block(const char* p, std::size_t n) { std::memcpy(w, p, n); }
};

}  // namespace

void Table::check_arity(std::string_view name, const std::vector<std::string>& keys, std::size_t n) {
  if (keys.size() != n)
    throw std::logic_error("command " + std::string(name) + " declares " + std::to_string(keys.size()) +
                           " keys for " + std::to_string(n) + " parameters");
}

void Table::add(std::string_view name, Kind kind, std::vector<std::string> keys, Runner run) {
  if (name.size() < kMinName || name.size() > kMaxName)
    throw std::logic_error("command name out of range: " + std::string(name));
  if (find(name) != nullptr) throw std::logic_error("command registered twice: " + std::string(name));
  Entry e;
  std::memcpy(e.name.data(), name.data(), name.size());
  e.length = static_cast<std::uint8_t>(name.size());
  e.kind = kind;
  e.keys = std::move(keys);
  e.run = std::move(run);
  by_length_[name.size()].push_back(static_cast<std::uint16_t>(entries_.size()));
  entries_.push_back(std::move(e));
}

const Table::Entry* Table::find(std::string_view name) const noexcept {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  const Block want(name.data(), name.size());
  for (const std::uint16_t i : by_length_[name.size()]) {
    const Entry& e = entries_[i];
    std::uint64_t have[4];
    std::memcpy(have, e.name.data(), sizeof have);
    if (((have[0] ^ want.w[0]) | (have[1] ^ want.w[1]) | (have[2] ^ want.w[2]) | (have[3] ^ want.w[3])) == 0)
      return &e;
  }
  return nullptr;
}

bool Table::dispatch(Call&& call) const {
  const Entry* e = find(call.name);
  if (e == nullptr) return false;
  e->run(std::move(call));
  return true;
}

const Table& commands() {
  static const Table table = [] {
    Table t;
    register_commands(t);
    paths::register_commands(t);
    mode::register_commands(t);
    vezav::register_commands(t);
    chain_info::register_commands(t);
    electrum::register_commands(t);
    boot::register_commands(t);
    autostart::register_commands(t);
    health::register_commands(t);
    awake::register_commands(t);
    setup::register_commands(t);
    spec::register_commands(t);
    prep::register_commands(t);
    ipfsconf::register_commands(t);
    setupflow::register_commands(t);
    shop::register_commands(t);
    door::register_commands(t);
    resources::register_commands(t);
    services::register_commands(t);
    conf::register_commands(t);
    nodever::register_commands(t);
    reindex::register_commands(t);
    rehearse::register_commands(t);
    reindex_run::register_commands(t);
    identity::register_commands(t);
    wallet::register_commands(t);
    walletx::register_commands(t);
    sends::register_commands(t);
    sendfee::register_commands(t);
    refund::register_commands(t);
    autodeliver::register_commands(t);
    whose::register_commands(t);
    receive::register_commands(t);
    server::register_commands(t);
    addrbook::register_commands(t);
    sweep::register_commands(t);
    shopkey::register_commands(t);
    talk::register_commands(t);
    nostrpub::register_commands(t);
    app::register_commands(t);
    return t;
  }();
  return table;
}

bool handle(Call&& call) {
  if (auto refusal = gate_refusal(call.window, call.name)) {
    call.respond(std::unexpected(std::string(*refusal)));
    return true;
  }
  return commands().dispatch(std::move(call));
}

void deliver(Call&& call) {
  const std::string name = call.name;
  Responder respond = call.respond;
  if (!handle(std::move(call))) respond(std::unexpected(not_found_text(name)));
}

// ---------------------------------------------------------------------------
// Calendar. Arithmetic wraps like two's complement: far-out inputs are not
// refused, and signed overflow must not happen, so sums go through unsigned.

namespace {

std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
bool leap(std::int64_t y) {
  return (y % 400 == 0) || (y % 4 == 0 && y % 100 != 0);
}

}  // namespace

std::int64_t add_months(std::int64_t ymd_in, std::int64_t months) {
  const std::int64_t y = ymd_in / 10000;
  const std::int64_t m = (ymd_in / 100) % 100;
  const std::int64_t d = ymd_in % 100;
  const std::int64_t t = wrap_add(wrap_add(wrap_mul(y, 12), m - 1), months);
  const std::int64_t y2 = floor_div(t, 12);
  const std::int64_t k = wrap_add(t, wrap_mul(-12, y2));
  static constexpr std::int64_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::int64_t length = (k == 1 && leap(y2)) ? 29 : kLength[k];
  const std::int64_t day = d < length ? d : length;
  return wrap_add(wrap_add(wrap_mul(y2, 10000), (k + 1) * 100), day);
}

std::int64_t today_ymd(std::int64_t now_unix) {
  // Days since 1970-01-01 to a civil date, in 400-year eras of 146 097 days.
  const std::int64_t z = now_unix / 86400 + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11], March first
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = wrap_add(wrap_add(yoe, wrap_mul(era, 400)), month <= 2 ? 1 : 0);
  return wrap_add(wrap_mul(year, 10000), month * 100 + day);
}

void register_commands(Table& table) {
  table.sync("add_months", {"ymdIn", "months"},
             [](std::int64_t ymd, std::int64_t months) { return add_months(ymd, months); });
  table.sync("today_ymd", {"nowUnix"}, [](std::int64_t now) { return today_ymd(now); });
}

SetupSteps default_setup_steps() {
  SetupSteps s;
  s.harden = [] { return app_folder::harden(); };
  // Taking the sleep lock waits for the system's answer; the window does not.
  s.keep_awake = [] { rt::post_waiting([] { awake::sync_with_mode(); }); };
  s.companion = [] { return zibo_companion::setup(); };
  s.mini = [] { mini::setup(); };
  s.fit_main = [] { app::fit_main_window(); };
  // The phone server and the restore clean-up arrive with their own modules;
  // until then neither has anything to start or to tidy.
  s.start_phone_server = [] {};
  s.restore_cleanup = [] {};
  s.phone_server_wanted = [] { return mode::autostart_now().phone_server; };
  s.start_boot = [] { rt::spawn(boot::run()); };
  return s;
}

Result<void> setup(const SetupSteps& steps) {
  if (auto hardened = steps.harden(); !hardened) return hardened;
  steps.keep_awake();
  if (auto companion = steps.companion(); !companion) return companion;
  steps.mini();
  steps.fit_main();
  if (steps.phone_server_wanted()) {
    steps.start_phone_server();
  } else {
    steps.restore_cleanup();
  }
  steps.start_boot();
  return {};
}

void final_exit() {
  // The node was started as a daemon of its own and keeps running; only the
  // children of this program are stopped.
  services::stop_on_exit();
  (void)tunnel::tunnel_stop();
}

int run(int /*argc*/, char** /*argv*/) {
  // Every later app_dir() sees the folder settled here, before anything reads a store.
  const auto& resolved = paths::resolved_default();

  // The stop signals are blocked before the runtime's threads exist so they
  // inherit the mask: either this thread waits for them, or, with windows,
  // the GTK loop takes them as a close request.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  (void)commands();
  rt::io();

  if (app::init()) {
    app::on_main([] {
      if (auto ok = setup(default_setup_steps()); !ok) {
        std::fprintf(stderr, "시작 준비에 실패했습니다: %s\n", ok.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
    app::close_on_stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    app::run();
    final_exit();
    rt::shutdown();
    return 0;
  }

  // Without a display there are no windows: the folders, keep-awake and the
  // boot sequence still run, and a stop signal is the final exit.
  SetupSteps headless = default_setup_steps();
  headless.companion = [] { return Result<void>{}; };
  headless.mini = [] {};
  headless.fit_main = [] {};
  if (auto ok = setup(headless); !ok) {
    std::fprintf(stderr, "시작 준비에 실패했습니다: %s\n", ok.error().c_str());
    std::fflush(stderr);
    final_exit();
    rt::shutdown();
    return 1;
  }
  std::fprintf(stderr, "Sablewick Desktop 실행 중 (자료 폴더: %s). 끝내려면 Ctrl+C 를 누르세요.\n",
               resolved.folder.c_str());
  int sig = 0;
  sigwait(&stop, &sig);
  final_exit();
  rt::shutdown();
  return 0;
}

}  // namespace lib
