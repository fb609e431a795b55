#include "backup/words_restore_commands.h"

#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "backup/lockbox.h"
#include "backup/words_restore.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/reindex_run.h"
#include "node/vezav.h"
#include "wallet/words.h"

namespace words_restore {
namespace {

namespace fs = std::filesystem;

struct WipeAtEnd {
  std::string* text;
  ~WipeAtEnd() { secret::wipe(*text); }
};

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
  if (running) {
    auto locking = vezav::wallet_lock_state();
    const auto lock = co_await std::move(locking);
    if (lock && lock->is_object() && lock->value("encrypted", false) == true) proof = "wallet";
  }
  if (proof != "wallet") {
    auto reading = [] { return lockbox::backup_pass_state(); };
    const Json pass_state = co_await rt::blocking(std::move(reading));
    if (pass_state.value("set", false) == true) {
      proof = "backup";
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

void register_commands(lib::Table& t) {
  t.task("words_restore_preflight", {"words", "passphrase"},
         [](std::string words, std::optional<std::string> passphrase) {
           return preflight(std::move(words), std::move(passphrase));
         });
  t.task("words_restore_status", {}, [] { return status(); });
  t.sync_blocking("words_restore_close", {}, [] { return close(); });
}

}  // namespace words_restore
