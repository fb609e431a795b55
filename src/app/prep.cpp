/*
 * Runs the preparation steps one after another and turns each outcome into a row, so a failed
 * memory step does not keep the login step from running. pc_prepare gathers the rows, counts the
 * failures among them and adds the fixed note and the folder. The row helpers turn errors into
 * sentences for the owner, and nothing is kept between calls.
 */
#include "app/prep.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/json.h"
#include "common/text.h"
#include "host/autostart.h"
#include "host/paths.h"
#include "node/conf.h"
#include "shell/lib.h"

namespace prep {
namespace {

constexpr std::string_view kAlreadyOn = "이미 켜져 있습니다.";
constexpr std::string_view kTurnedOn = "이제 따로 실행 안 하셔도 됩니다 — 설정에서 끄실 수 있습니다.";
// The installer's own sentence is left out: the owner can act only on where to retry.
constexpr std::string_view kNotTurnedOn =
    "이 컴퓨터에서는 못 켰습니다. 「이 컴퓨터 → 쉬운 설정」에서 다시 해 보십시오.";

Json memory_row(const Result<Json>& boosted) {
  if (!boosted) return step(kMemoryWhat, false, boosted.error());
  const Json& a = *boosted;
  std::int64_t mb = 0;
  if (const auto it = a.find("mb"); it != a.end() && it->is_number_integer()) {
    if (it->is_number_unsigned())
      mb = static_cast<std::int64_t>(it->get<std::uint64_t>());
    else
      mb = it->get<std::int64_t>();
  }
  // Only a value stored as unsigned counts as a reading. Otherwise the last sentence is used,
  // still with ok true, because the boost itself succeeded.
  if (const auto it = a.find("free_mb"); it != a.end() && it->is_number_unsigned()) {
    return step(kMemoryWhat, true,
                "이 컴퓨터 빈 메모리가 약 " + std::to_string(it->get<std::uint64_t>()) + "MB 라서 " +
                    std::to_string(mb) + " MB 로 맞췄습니다. 노드를 껐다 켜야 적용됩니다.");
  }
  return step(kMemoryWhat, true,
              "빈 메모리를 못 읽어서 " + std::to_string(mb) + " MB 로 맞췄습니다. 노드를 껐다 켜야 적용됩니다.");
}

// A folder where the agent file should be does not count as installed.
Json login_row() {
  try {
    std::error_code ec;
    // With the error code a failed lookup does not throw: it reads as not installed, and turning
    // on is tried.
    if (std::filesystem::is_regular_file(autostart::agent_path(), ec)) return step(kLoginWhat, true, kAlreadyOn);
    const auto on = autostart::autostart_set(true);
    // An error, a plain false and a caught exception all end in the same failed row.
    if (on && *on) return step(kLoginWhat, true, kTurnedOn);
  } catch (const std::exception&) {
  }
  return step(kLoginWhat, false, kNotTurnedOn);
}

}  // namespace

Json step(std::string_view what, bool ok, std::string_view say) {
  Json row = Json::object();
  row["what"] = std::string(what);
  row["ok"] = ok;
  row["say"] = std::string(say);
  return row;
}

rt::Task<Json> pc_prepare(bool boost) {
  Json steps = Json::array();
  if (boost) {
    const auto boosted = co_await conf::dbcache_boost();
    steps.push_back(memory_row(boosted));
  }
  auto job = [] { return login_row(); };
  steps.push_back(co_await rt::waiting(std::move(job)));

  std::int64_t failed = 0;
  for (const auto& row : steps) {
    const auto ok = row.find("ok");
    // With boost, a failed memory row and a good login row give failed = 1. The count must come
    // before steps is moved into the answer.
    if (ok == row.end() || !ok->is_boolean() || !ok->get<bool>()) ++failed;
  }
  Json out = Json::object();
  out["steps"] = std::move(steps);
  out["failed"] = failed;
  out["manual"] = std::string(kManual);
  out["folder"] = text::utf8_lossy(paths::vezav_dir().string());
  co_return out;
}

void register_commands(lib::Table& table) {
  table.task("pc_prepare", {"boost"}, [](bool boost) { return pc_prepare(boost); });
}

}  // namespace prep
