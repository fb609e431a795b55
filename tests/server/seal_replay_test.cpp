// The sealed channel's replay memory file: what loads (each role's group, and
// a file from before the grouping), what is damage, how a damaged file is
// moved aside and blocks for one replay window only, and a property test that
// no file content crashes the reader.
#include "server/seal_replay.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "common/core.h"
#include "common/json.h"
#include "support/testing.h"

namespace seal_replay_test {
namespace {

namespace fs = std::filesystem;
using server::load_seal_seen;
using server::SealSeen;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string nonce(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", i);
  return buf;
}

std::string replay_file(const TempDir& dir) {
  return (dir / "shop-seal-replay.json").string();
}

TEST(SealReplayLoad, a_missing_file_gives_an_empty_memory) {
  TempDir tmp;
  EXPECT_TRUE(load_seal_seen(tmp.path(), kNow).empty());
}

// A file written before the grouping holds only nonces; they load as the
// group of no known role.
TEST(SealReplayLoad, keeps_entries_up_to_600_seconds_old) {
  TempDir tmp;
  write_file(replay_file(tmp),
             Json{{nonce(1), kNow - 601}, {nonce(2), kNow - 600}, {nonce(3), kNow + 900}}.dump());
  EXPECT_EQ(load_seal_seen(tmp.path(), kNow),
            (SealSeen{{"", {{nonce(2), kNow - 600}, {nonce(3), kNow + 900}}}}));
}

// Each token's share beside what older files hold: nonces at the top, and
// groups named by a role alone.
TEST(SealReplayLoad, reads_each_tokens_share_beside_an_older_files_groups) {
  TempDir tmp;
  write_file(replay_file(tmp), "{\"" + nonce(1) + "\":" + std::to_string(kNow) +  //
                                   ",\"owner\":{\"" + nonce(2) + "\":" + std::to_string(kNow - 600) + ",\"" +
                                   nonce(3) + "\":" + std::to_string(kNow - 601) + "}" +  //
                                   ",\"scanner\":{\"" + nonce(4) + "\":" + std::to_string(kNow - 700) + "}" +
                                   ",\"staff-0123456789abcdef\":{\"" + nonce(5) + "\":" + std::to_string(kNow) +
                                   "},\"staff\":{}}");
  // Old entries go; a group left empty is not kept.
  EXPECT_EQ(load_seal_seen(tmp.path(), kNow), (SealSeen{{"", {{nonce(1), kNow}}},
                                                        {"owner", {{nonce(2), kNow - 600}}},
                                                        {"staff-0123456789abcdef", {{nonce(5), kNow}}}}));
}

TEST(SealReplayLoad, saves_compact_private_json_that_loads_back) {
  TempDir tmp;
  // Only nonces of no known role: written exactly as before the grouping.
  const SealSeen older = {{"", {{nonce(7), kNow - 5}, {nonce(8), kNow}}}};
  ASSERT_TRUE(server::save_seal_seen(tmp.path(), older));
  EXPECT_EQ(read_file(replay_file(tmp)), "{\"" + nonce(7) + "\":" + std::to_string(kNow - 5) + ",\"" +
                                             nonce(8) + "\":" + std::to_string(kNow) + "}");
  EXPECT_EQ(mode_of(replay_file(tmp)) & 0777, 0600u);
  EXPECT_EQ(load_seal_seen(tmp.path(), kNow), older);

  const SealSeen grouped = {{"", {{nonce(7), kNow}}},
                            {"owner-00000000000000ff", {{nonce(8), kNow - 1}, {nonce(9), kNow}}},
                            {"scanner", {{nonce(10), kNow}}}};
  ASSERT_TRUE(server::save_seal_seen(tmp.path(), grouped));
  const std::string t = std::to_string(kNow);
  EXPECT_EQ(read_file(replay_file(tmp)), "{\"" + nonce(7) + "\":" + t + ",\"owner-00000000000000ff\":{\"" +
                                             nonce(8) + "\":" + std::to_string(kNow - 1) + ",\"" + nonce(9) +
                                             "\":" + t + "},\"scanner\":{\"" + nonce(10) + "\":" + t + "}}");
  EXPECT_EQ(load_seal_seen(tmp.path(), kNow), grouped);
  ASSERT_TRUE(server::save_seal_seen(tmp.path(), SealSeen{}));
  EXPECT_EQ(read_file(replay_file(tmp)), "{}");
}

TEST(SealReplayLoad, a_damaged_file_is_moved_aside_reported_and_blocks_for_one_window) {
  Json many = Json::object();
  for (int i = 0; i < 4097; ++i)
    many[nonce(i)] = kNow;
  // 4,097 entries spread over the groups and the top.
  Json spread = Json::object();
  for (int i = 0; i < 4097; ++i) {
    const char* group = i % 4 == 0 ? "owner" : i % 4 == 1 ? "staff" : i % 4 == 2 ? "scanner" : "";
    if (*group)
      spread[group][nonce(i)] = kNow;
    else
      spread[nonce(i)] = kNow;
  }
  std::string big = "{\"" + nonce(1) + "\":" + std::to_string(kNow) + std::string(300001, ' ') + "}";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{"},
      {"an array", "[]"},
      {"4097 entries", many.dump()},
      {"a key of 31 digits", Json{{nonce(1).substr(1), kNow}}.dump()},
      {"an upper-case key", Json{{"ABCDEF0123456789ABCDEF0123456789", kNow}}.dump()},
      {"a float value", "{\"" + nonce(1) + "\":1700000000.0}"},
      {"a text value", Json{{nonce(1), "1700000000"}}.dump()},
      {"a value past the signed range", "{\"" + nonce(1) + "\":9223372036854775808}"},
      {"300,001 bytes", big},
      {"the marker itself", Json{{"storage-error", kMax}}.dump()},
      {"4097 entries over the groups", spread.dump()},
      {"a nonce in two groups", Json{{"owner", {{nonce(1), kNow}}}, {"staff", {{nonce(1), kNow}}}}.dump()},
      {"a nonce both in a group and at the top",
       Json{{nonce(1), kNow}, {"owner", {{nonce(1), kNow}}}}.dump()},
      {"a group name in capitals", Json{{"Owner", {{nonce(1), kNow}}}}.dump()},
      {"a group name of 17 letters", Json{{std::string(17, 'a'), {{nonce(1), kNow}}}}.dump()},
      {"a share of 15 hex digits", Json{{"staff-0123456789abcde", {{nonce(1), kNow}}}}.dump()},
      {"a share in capitals", Json{{"staff-0123456789ABCDEF", {{nonce(1), kNow}}}}.dump()},
      {"a share without a role", Json{{"-0123456789abcdef", {{nonce(1), kNow}}}}.dump()},
      {"a share of two dashes", Json{{"staff-0123456789abcdef-", {{nonce(1), kNow}}}}.dump()},
      {"a group holding a text", Json{{"owner", {{nonce(1), "1700000000"}}}}.dump()},
      {"a group inside a group", Json{{"owner", {{"staff", {{nonce(1), kNow}}}}}}.dump()},
      {"a group holding a short key", Json{{"owner", {{nonce(1).substr(1), kNow}}}}.dump()},
  };
  for (const auto& [what, content] : cases) {
    TempDir tmp;
    write_file(replay_file(tmp), content);
    testing::internal::CaptureStderr();
    SealSeen seen = load_seal_seen(tmp.path(), kNow);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, (SealSeen{{"", {{"storage-error", kNow}}}})) << what;
    EXPECT_FALSE(fs::exists(replay_file(tmp))) << what;
    EXPECT_EQ(read_file(replay_file(tmp) + ".damaged-" + std::to_string(kNow)), content) << what;
    EXPECT_NE(said.find("shop-seal-replay.json"), std::string::npos) << said;

    // Refused for the replay window, then an empty memory.
    EXPECT_TRUE(server::seal_storage_blocked(seen, kNow)) << what;
    EXPECT_TRUE(server::seal_storage_blocked(seen, kNow + 600)) << what;
    EXPECT_FALSE(server::seal_storage_blocked(seen, kNow + 601)) << what;
    EXPECT_TRUE(seen.empty()) << what;
  }
}

TEST(SealReplayLoad, a_file_that_cannot_be_moved_aside_blocks_until_mended) {
  TempDir tmp;
  write_file(replay_file(tmp), "{");
  write_file(replay_file(tmp) + ".damaged-" + std::to_string(kNow), "earlier");
  testing::internal::CaptureStderr();
  SealSeen seen = load_seal_seen(tmp.path(), kNow);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, (SealSeen{{"", {{"storage-error", kMax}}}}));
  EXPECT_EQ(read_file(replay_file(tmp)), "{");
  EXPECT_FALSE(said.empty());
  EXPECT_TRUE(server::seal_storage_blocked(seen, kMax));
}

TEST(SealReplayLoad, only_the_marker_blocks) {
  SealSeen seen = {{"", {{nonce(1), kNow}}}};
  EXPECT_FALSE(server::seal_storage_blocked(seen, kNow));
  EXPECT_EQ(seen, (SealSeen{{"", {{nonce(1), kNow}}}}));
}

RC_GTEST_PROP(SealReplayProperties, any_file_content_loads_cleanly, ()) {
  TempDir tmp;
  std::string content;
  if (*rc::gen::arbitrary<bool>()) {
    content = *rc::gen::arbitrary<std::string>();
  } else {
    Json doc = Json::object();
    const auto count = *rc::gen::inRange(0, 6);
    for (int i = 0; i < count; ++i) {
      const std::string key = *rc::gen::oneOf(rc::gen::just(nonce(i)), rc::gen::just(std::string("staff")),
                                              rc::gen::arbitrary<std::string>());
      const Json value = *rc::gen::oneOf(
          rc::gen::map(rc::gen::arbitrary<std::int64_t>(), [](std::int64_t v) { return Json(v); }),
          rc::gen::just(Json(kNow)), rc::gen::just(Json(1.5)), rc::gen::just(Json("x")));
      if (*rc::gen::arbitrary<bool>()) {
        doc[key] = value;
      } else {
        Json& group = doc[key];
        if (!group.is_object()) group = Json::object();
        group[nonce(i + 10)] = value;
      }
    }
    content = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  write_file(tmp / "shop-seal-replay.json", content);
  testing::internal::CaptureStderr();
  const SealSeen seen = load_seal_seen(tmp.path(), kNow);
  testing::internal::GetCapturedStderr();
  if (seen.contains("") && seen.at("").contains("storage-error")) {
    RC_ASSERT(seen.size() == 1u);
    RC_ASSERT(seen.at("").size() == 1u);
    RC_ASSERT(!fs::exists(tmp / "shop-seal-replay.json"));
  } else {
    for (const auto& [group, entries] : seen) {
      RC_ASSERT(!entries.empty());
      for (const auto& [key, at] : entries) {
        RC_ASSERT(key.size() == 32u);
        RC_ASSERT(kNow - at <= 600);
      }
    }
  }
}

}  // namespace
}  // namespace seal_replay_test
