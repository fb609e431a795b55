// The fingerprint list of the creation history, as the asset screens read it.
#include "assets/create_history.h"

#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/lib.h"
#include "support/testing.h"

namespace create_history_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

lib::Answer fingerprints() {
  lib::Table table;
  create_history::register_fingerprint_commands(table);
  std::promise<lib::Answer> done;
  auto answer = done.get_future();
  table.dispatch(lib::Call{"main", "create_fingerprints", Json::object(),
                           lib::Responder([&done](lib::Answer a) { done.set_value(std::move(a)); })});
  return answer.get();
}

TEST(CreateFingerprints, lists_the_recorded_fingerprints_in_ascending_order) {
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  testing_support::write_file(
      app / "create_history.json",
      R"({"version":1,"fingerprints":["QmZz","QmAa",7,null,"QmAa","Qm가"],"entries":[]})");
  const auto got = fingerprints();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"(["QmAa","QmZz","Qm가"])");
}

TEST(CreateFingerprints, a_missing_or_unreadable_history_gives_an_empty_list) {
  const char* files[] = {nullptr,
                         "{not json",
                         R"([1,2])",
                         R"({"version":1})",
                         R"({"fingerprints":{"QmA":1}})",
                         "{\"fingerprints\":[\"\xff\"]}"};
  for (const char* text : files) {
    TempDir app;
    EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
    if (text != nullptr) testing_support::write_file(app / "create_history.json", text);
    const auto got = fingerprints();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), "[]") << (text ? text : "(no file)");
    EXPECT_TRUE(create_history::fingerprint_set().empty());
  }
  // A folder where the file should be.
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  std::filesystem::create_directory(app / "create_history.json");
  EXPECT_TRUE(create_history::fingerprint_set().empty());
}

}  // namespace
}  // namespace create_history_test
