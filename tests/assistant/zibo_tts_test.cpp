/*
 * Checks how the voice pack's files are reported and handed out in byte ranges. A test builds a
 * World, which holds the expected bytes and the pack's folder, and either installs the pack or
 * leaves it absent. It then asks through the command table, or calls zibo_tts directly where the
 * command's own completeness check would get in the way. Files are altered only after the install,
 * so the tests see how a pack that was once whole is judged later.
 */
#include "assistant/zibo_tts.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/command.h"
#include "voice_pack_world.h"

namespace tts_test {
namespace {

using voice_world::World;
namespace fs = std::filesystem;

// Positions in kAllKeys; the same numbers index World::bytes and World::file.
constexpr std::size_t kCfg = 4, kLicense = 7;
// The order is part of the contract: status lists missing keys and sizes in it, and the tests use
// a key's position to find its size and bytes.
const std::vector<std::string> kAllKeys = {"dp", "enc", "vec", "voc", "cfg", "indexer", "style", "license"};

lib::Table tts_table() {
  lib::Table t;
  zibo_tts::register_commands(t);
  return t;
}

lib::Answer read(const lib::Table& t, const std::string& key, std::uint64_t offset, std::uint64_t len) {
  return testing_support::command(t, "zibo_tts_read", Json{{"key", key}, {"offset", offset}, {"len", len}});
}

// An error or a plain JSON answer becomes a marker text, so a comparison with the expected bytes
// fails instead of reading an answer that isn't there.
std::string bytes_of(const lib::Answer& a) {
  if (!a || !lib::is_raw(*a)) return "not raw";
  const auto& b = a->get_binary();
  return std::string(b.begin(), b.end());
}

TEST(TtsFiles, before_any_download_only_the_bundled_licence_is_served) {
  World w;
  testing_support::TempDir resources;
  // The pack is not installed, so this copy under the resource directory is the only licence there
  // is.
  voice_world::write_file(resources.path() / "resources" / "zibo-voice" / "LICENSE", w.bytes[kLicense]);
  testing_support::EnvGuard res("SABLEWICK_RESOURCE_DIR", resources.path().string());
  const auto t = tts_table();
  const auto status = testing_support::command(t, "zibo_tts_status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (Json{{"ok", false}, {"missing", kAllKeys}}));
  EXPECT_EQ(bytes_of(read(t, "license", 0, 100)), w.bytes[kLicense].substr(0, 100));
  // With the pack incomplete even a key outside the table answers "missing"; the "key" error shows
  // up only once the pack is whole.
  for (const std::string key : {"dp", "cfg", "nope"})
    EXPECT_EQ(read(t, key, 0, 10), lib::Answer(std::unexpected(std::string("missing")))) << key;
}

TEST(TtsFiles, a_licence_of_the_wrong_size_is_not_served) {
  World w;
  testing_support::TempDir resources;
  voice_world::write_file(resources.path() / "zibo-voice" / "LICENSE", "short");
  testing_support::EnvGuard res("SABLEWICK_RESOURCE_DIR", resources.path().string());
  EXPECT_EQ(read(tts_table(), "license", 0, 10), lib::Answer(std::unexpected(std::string("missing"))));
}

TEST(TtsFiles, a_complete_pack_lists_the_sizes_in_table_order) {
  World w;
  w.install();
  const auto status = testing_support::command(tts_table(), "zibo_tts_status");
  ASSERT_TRUE(status.has_value());
  Json sizes = Json::array();
  // Pairs in a list rather than an object, so the order takes part in the comparison.
  for (std::size_t i = 0; i < kAllKeys.size(); ++i) sizes.push_back(Json::array({kAllKeys[i], voice_world::kSizes[i]}));
  EXPECT_EQ(*status, (Json{{"ok", true}, {"sizes", sizes}}));
}

struct RangeCase {
  const char* name;
  std::string key;
  std::uint64_t offset;
  std::uint64_t len;
  std::string error;         // empty: bytes answered
  std::uint64_t answered{};  // their count
};

class TtsRead : public testing::TestWithParam<RangeCase> {};

TEST_P(TtsRead, answers_the_range_cut_at_the_end_or_its_word) {
  const RangeCase& c = GetParam();
  World w;
  w.install();
  const auto answer = read(tts_table(), c.key, c.offset, c.len);
  if (!c.error.empty()) {
    EXPECT_EQ(answer, lib::Answer(std::unexpected(c.error)));
    return;
  }
  // Rows that expect bytes need a key from the table, since an unknown one would give an index
  // past the end. The "Dp" row has already returned above.
  const std::size_t index = static_cast<std::size_t>(
      std::find(kAllKeys.begin(), kAllKeys.end(), c.key) - kAllKeys.begin());
  EXPECT_EQ(bytes_of(answer), w.bytes[index].substr(c.offset, c.answered));
}

// The limit of 33,554,432 bytes applies to the length asked for, not to what is left: vec has only
// 300,000 bytes, yet asking one byte more is refused instead of cut. For cfg, 8,253 bytes from
// offset 100 leave 8,153.
INSTANTIATE_TEST_SUITE_P(
    Cases, TtsRead,
    testing::Values(RangeCase{"nothing_asked", "cfg", 0, 0, "range"},
                    RangeCase{"largest_piece", "vec", 0, 33'554'432, "", 300000},
                    RangeCase{"one_past_the_largest", "vec", 0, 33'554'433, "range"},
                    RangeCase{"offset_at_the_end", "cfg", 8253, 1, "range"},
                    RangeCase{"past_the_end_is_cut", "cfg", 100, 1'000'000, "", 8153},
                    RangeCase{"last_byte", "dp", 2999, 1, "", 1},
                    RangeCase{"a_middle_piece", "vec", 70000, 5000, "", 5000},
                    RangeCase{"key_outside_the_table", "Dp", 0, 1, "key"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(TtsFiles, a_file_one_byte_too_long_makes_the_pack_incomplete) {
  World w;
  w.install();
  voice_world::write_file(w.file(kCfg), w.bytes[kCfg] + "!");
  EXPECT_EQ(zibo_tts::missing_in(w.folder()), std::vector<std::string>{"cfg"});
  EXPECT_EQ(zibo_tts::status(), (Json{{"ok", false}, {"missing", {"cfg"}}}));
  // The dp file itself is intact; one bad file withholds the others too.
  EXPECT_EQ(read(tts_table(), "dp", 0, 10), lib::Answer(std::unexpected(std::string("missing"))));
}

TEST(TtsFiles, a_file_that_shrank_fails_the_pieces_past_its_new_end) {
  World w;
  w.install();
  const fs::path vec = w.file(2);
  fs::resize_file(vec, 1000);
  // Bytes 900 to 1,100 lie within the size the table gives for vec but past the 1,000 left on
  // disk. That is an error, not a shorter answer.
  EXPECT_EQ(zibo_tts::read_range(w.folder(), "vec", 900, 200),
            (std::expected<std::vector<std::uint8_t>, std::string>(std::unexpected(std::string("read")))));
  fs::remove(vec);
  EXPECT_EQ(zibo_tts::read_range(w.folder(), "vec", 0, 10),
            (std::expected<std::vector<std::uint8_t>, std::string>(std::unexpected(std::string("open")))));
}

}  // namespace
}  // namespace tts_test
