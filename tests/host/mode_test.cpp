/*
 * Drives the mode functions through files: a test writes mode.json or shop.json into a temporary
 * app folder, calls into mode::, then compares the answer and the file left behind.
 * ZULTO_VEZAV_HOME leads the code under test to that folder, so the guard must be alive before the
 * first call. Tests of side effects hand real child processes to services and check which ones a
 * change of mode stops. The last group goes through a command table instead of direct calls, which
 * adds the checking of arguments.
 */
#include "host/mode.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host_testing.h"
#include "node/services.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Compared with == as whole text, so a change of wording or punctuation in the refusal fails the
// tests that use it.
constexpr const char* kRefusal = "고를 수 있는 것은 「돕기」·「지갑」·「장사」 셋뿐입니다.";

class ModeTest : public testing::Test {
 protected:
  // Must stay above app_env_, whose initializer reads its path. Members are destroyed in reverse
  // order, so the variable's guard ends before the folder it names.
  TempDir app_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};
  // Choosing "shop" asks to keep the computer awake: a refusing stand-in for
  // the system's inhibitor keeps the tests from holding a real sleep lock.
  TempDir bin_;
  // bin_ comes first, so the script there is found ahead of a systemd-inhibit installed in
  // /usr/bin.
  EnvGuard path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};

  // Done in the constructor rather than in SetUp, because ModeCommands overrides SetUp without
  // calling the base; a stub written there would be missing from its tests.
  ModeTest() {
    write_file(bin_ / "systemd-inhibit", "#!/bin/sh\nexit 1\n");
    // Without the execute bit the PATH lookup would pass over the script and go on to the system's
    // own program.
    fs::permissions(bin_.path() / "systemd-inhibit", fs::perms::owner_all);
  }

  fs::path mode_file() const { return app_.path() / "mode.json"; }
  void shop_settings(const std::string& content) { write_file(app_ / "shop.json", content); }
};

// Builds the expected answer with its keys in the order mode, chosen, inferred, which counts
// wherever dump() texts are compared.
Json report(const char* mode, bool chosen, bool inferred) {
  return Json{{"mode", mode}, {"chosen", chosen}, {"inferred", inferred}};
}

// ---------------------------------------------------------------------------
// The report

struct GetCase {
  const char* name;
  // nullopt leaves the file absent, which is a different case from a file with broken or empty
  // content.
  std::optional<std::string> mode_json;
  std::optional<std::string> shop_json;
  Json want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GetCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes WithParamInterface, not TestWithParam, because ModeTest already brings in testing::Test
// and a second copy of that base would be ambiguous.
class ModeGet : public ModeTest, public testing::WithParamInterface<GetCase> {};

TEST_P(ModeGet, reports_the_saved_mode_else_infers_a_shop_from_its_settings) {
  const auto& c = GetParam();
  if (c.mode_json) write_file(mode_file(), *c.mode_json);
  if (c.shop_json) shop_settings(*c.shop_json);
  const Json got = mode::mode_get();
  EXPECT_EQ(got.dump(), c.want.dump());  // the key order is part of the answer
}

// An empty mode counts as no choice: {"mode":"","theme":"dark"} beside a shop name gives "shop"
// with inferred true. Any other string stands, even the unknown "fly". For the shop settings, a
// name of only " \t" with an empty menu counts as nothing filled in, while one menu entry or an
// asset is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeGet,
    testing::Values(GetCase{"nothing", std::nullopt, std::nullopt, report("", false, false)},
                    GetCase{"saved", R"({"mode":"help"})", std::nullopt, report("help", true, false)},
                    GetCase{"saved_beats_shop_settings", R"({"mode":"wallet"})", R"({"name":"가게"})",
                            report("wallet", true, false)},
                    GetCase{"unknown_word_is_reported_as_is", R"({"mode":"fly"})", std::nullopt,
                            report("fly", true, false)},
                    GetCase{"empty_mode_lets_the_shop_decide", R"({"mode":"","theme":"dark"})",
                            R"({"name":"가게"})", report("shop", true, true)},
                    GetCase{"non_string_mode_is_not_saved", R"({"mode":3})", std::nullopt,
                            report("", false, false)},
                    GetCase{"corrupt_file", "{\"mode\":\"shop\"", std::nullopt, report("", false, false)},
                    GetCase{"not_an_object", R"(["shop"])", std::nullopt, report("", false, false)},
                    GetCase{"asset_named", std::nullopt, R"({"asset":"ZIBO"})", report("shop", true, true)},
                    GetCase{"menu_only", std::nullopt, R"({"menu":[{"id":1}]})", report("shop", true, true)},
                    GetCase{"blank_name_empty_menu", std::nullopt, R"({"name":" \t","menu":[]})",
                            report("", false, false)},
                    GetCase{"name_not_a_string", std::nullopt, R"({"name":7,"asset":null,"menu":{}})",
                            report("", false, false)},
                    GetCase{"corrupt_shop_settings", std::nullopt, "{name", report("", false, false)}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Start flags

TEST_F(ModeTest, only_wallet_mode_holds_back_ipfs_tunnel_and_phone_server) {
  const struct {
    const char* name;
    std::optional<std::string> mode_json;
    std::optional<std::string> shop_json;
    bool all_on;
  } cases[] = {
      {"wallet", R"({"mode":"wallet"})", std::nullopt, false},
      {"help", R"({"mode":"help"})", std::nullopt, true},
      {"shop", R"({"mode":"shop"})", std::nullopt, true},
      {"unknown_word", R"({"mode":"fly"})", std::nullopt, true},
      {"nothing_chosen", std::nullopt, std::nullopt, true},
      {"inferred_shop", std::nullopt, R"({"menu":[1]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so both files go first; otherwise the "fly" file would still be
    // there for nothing_chosen. Removing a file that does not exist is no error.
    fs::remove(mode_file());
    fs::remove(app_ / "shop.json");
    if (c.mode_json) write_file(mode_file(), *c.mode_json);
    if (c.shop_json) shop_settings(*c.shop_json);
    const auto flags = mode::autostart_now();
    // Expected in each row, wallet included, so it does not follow all_on.
    EXPECT_TRUE(flags.node);
    EXPECT_EQ(flags.ipfs, c.all_on);
    EXPECT_EQ(flags.tunnel, c.all_on);
    EXPECT_EQ(flags.phone_server, c.all_on);
  }
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(ModeTest, refuses_anything_but_the_three_exact_words_and_keeps_the_file) {
  // A valid earlier choice on disk lets the loop tell a plain refusal from one that also emptied
  // or rewrote the file.
  write_file(mode_file(), R"({"mode":"help"})");
  // Matching is exact in case and length. "돕기" is a label shown in the refusal itself, yet it is
  // not an accepted word.
  for (const char* bad : {"Shop", "WALLET", "", "   ", "helps", "돕기", "shop wallet"}) {
    SCOPED_TRACE(bad);
    const auto r = mode::mode_set(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kRefusal);
    EXPECT_EQ(read_file(mode_file()), R"({"mode":"help"})");
  }
}

TEST_F(ModeTest, saves_the_trimmed_word_pretty_printed_and_private) {
  const auto r = mode::mode_set(" \tshop\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(), report("shop", true, false).dump());
  // Two-space indent and no line break at the end; the comparison is byte for byte.
  EXPECT_EQ(read_file(mode_file()), "{\n  \"mode\": \"shop\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(mode_file().c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving owner read and write
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ModeTest, keeps_every_other_key_in_place) {
  write_file(mode_file(), R"({"mode":"","theme":"dark","seen":[1]})");
  shop_settings(R"({"name":"가게"})");
  // Shows the starting point: the empty mode lets shop.json decide. After the explicit choice the
  // report says inferred false, although shop.json is still there.
  ASSERT_EQ(mode::mode_get()["inferred"], true);
  const auto r = mode::mode_set("wallet");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(), report("wallet", true, false).dump());
  EXPECT_EQ(read_file(mode_file()),
            "{\n  \"mode\": \"wallet\",\n  \"theme\": \"dark\",\n  \"seen\": [\n    1\n  ]\n}");
}

TEST_F(ModeTest, a_corrupt_file_is_replaced_by_one_holding_only_the_mode) {
  // Cut off in the middle of a value, so nothing of "theme" can be carried over, and saving still
  // has to succeed.
  write_file(mode_file(), "{\"theme\": ");
  ASSERT_TRUE(mode::mode_set("help").has_value());
  EXPECT_EQ(read_file(mode_file()), "{\n  \"mode\": \"help\"\n}");
}

TEST_F(ModeTest, creates_a_missing_app_folder) {
  // Two levels are missing, so creating just the last folder would not be enough.
  const fs::path nested = app_.path() / "a" / "b";
  EnvGuard z("ZULTO_VEZAV_HOME", nested.string());
  ASSERT_TRUE(mode::mode_set("help").has_value());
  EXPECT_EQ(read_file(nested / "mode.json"), "{\n  \"mode\": \"help\"\n}");
}

TEST_F(ModeTest, a_failed_write_reports_the_system_reason_and_changes_nothing) {
  // A regular file in the place of a parent folder makes the write fail with "not a directory"
  // even for root, which a permission-based failure would not.
  write_file(app_ / "plain-file", "x");
  EnvGuard z("ZULTO_VEZAV_HOME", (app_.path() / "plain-file" / "app").string());
  const auto ipfs = host_testing::spawn_sleeper();
  // Ends the test on a failed spawn, before the value is handed on as a process id.
  ASSERT_GT(ipfs, 0);
  services::adopt_child("ipfs", ipfs);

  const auto r = mode::mode_set("wallet");

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "고르신 것을 저장하지 못했습니다: " + std::make_error_code(std::errc::not_a_directory).message());
  // The wallet-mode stops belong to a saved change only.
  EXPECT_TRUE(host_testing::still_running(ipfs));
  // The refused change left the child alive, so the test has to end it here.
  services::stop_ours("ipfs");
}

// ---------------------------------------------------------------------------
// Side effects

TEST_F(ModeTest, switching_to_wallet_stops_our_ipfs_and_leaves_the_node) {
  const auto ipfs = host_testing::spawn_sleeper();
  const auto node = host_testing::spawn_sleeper();
  ASSERT_GT(ipfs, 0);
  ASSERT_GT(node, 0);
  services::adopt_child("ipfs", ipfs);
  services::adopt_child("node", node);

  ASSERT_TRUE(mode::mode_set("wallet").has_value());

  EXPECT_TRUE(host_testing::reaped_elsewhere(ipfs));
  EXPECT_TRUE(host_testing::still_running(node));
  // The node outlives the switch, so the test ends it; ipfs needs no such step, being stopped by
  // mode_set already.
  host_testing::kill_and_reap(node);
}

TEST_F(ModeTest, other_modes_leave_ipfs_running) {
  const auto ipfs = host_testing::spawn_sleeper();
  ASSERT_GT(ipfs, 0);
  services::adopt_child("ipfs", ipfs);
  // Both words are tried on the same child, so it has to survive the first change and then the
  // second.
  for (const char* m : {"help", "shop"}) {
    ASSERT_TRUE(mode::mode_set(m).has_value());
    EXPECT_TRUE(host_testing::still_running(ipfs)) << m;
  }
  services::stop_ours("ipfs");
  EXPECT_TRUE(host_testing::reaped_elsewhere(ipfs));
}

// ---------------------------------------------------------------------------
// Commands

class ModeCommands : public ModeTest {
 protected:
  lib::Table table_;
  void SetUp() override { mode::register_commands(table_); }
};

TEST_F(ModeCommands, argument_errors_are_answered_by_the_table) {
  const struct {
    Json payload;
    std::string error_start;
    // False compares only the start of the error, leaving the detail after the colon open.
    bool whole;
  } cases[] = {
      {Json::object(), "command mode_set missing required key mode", true},
      {Json{{"mode", 5}}, "invalid args `mode` for command `mode_set`: ", false},
      {Json{{"mode", nullptr}}, "invalid args `mode` for command `mode_set`: ", false},
      {Json{{"mode", "fly"}}, kRefusal, true},
  };
  // The first three payloads fail on the argument itself. "fly" is a proper string, so it gets as
  // far as the mode's own refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto a = host_testing::dispatch(table_, "mode_set", c.payload);
    ASSERT_FALSE(a.has_value());
    if (c.whole) {
      EXPECT_EQ(a.error(), c.error_start);
    } else {
      EXPECT_TRUE(a.error().starts_with(c.error_start)) << a.error();
    }
  }
  // Checked once after the loop: if one of the refused calls had written the file, it would still
  // be here.
  EXPECT_FALSE(fs::exists(mode_file()));
}

TEST_F(ModeCommands, set_then_get_answer_the_report) {
  const auto set = host_testing::dispatch(table_, "mode_set", Json{{"mode", "shop"}});
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(set->dump(), report("shop", true, false).dump());
  const auto got = host_testing::dispatch(table_, "mode_get", Json::object());
  ASSERT_TRUE(got.has_value()) << got.error();
  // The second answer is read back from what the first call saved, so equality also shows that the
  // choice was stored.
  EXPECT_EQ(*got, *set);
}

}  // namespace
