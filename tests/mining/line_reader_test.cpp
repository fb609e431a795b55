#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "common/text.h"
#include "mining/miner.h"

namespace {

using mining::kLastLineMax;
using mining::LineReader;

std::vector<std::string> lines_of(const std::vector<std::string>& chunks, bool finish = false) {
  std::vector<std::string> lines;
  LineReader reader([&](std::string line) { lines.push_back(std::move(line)); });
  for (const auto& c : chunks)
    reader.feed(c);
  if (finish) reader.finish();
  return lines;
}

TEST(MinerLines, line_ends) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"newline", {"a\nb\n"}, {"a", "b"}},
      {"return before newline dropped", {"a\r\nb\r\n"}, {"a", "b"}},
      {"return and newline in two reads", {"a\r", "\nb\n"}, {"a", "b"}},
      {"lone returns end progress lines",
       {"\rspeed 1\rspeed 2\rspeed 3\n"},
       {"speed 1", "speed 2", "speed 3"}},
      {"a return at the end waits for the next byte", {"speed 1\r"}, {}},
      {"an empty newline line counts", {"a\n\n"}, {"a", ""}},
      {"no end yet", {"partial"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lines_of(c.chunks), c.want) << c.name;
}

TEST(MinerLines, the_end_of_output_ends_the_last_line) {
  EXPECT_EQ(lines_of({"bad arguments"}, true), (std::vector<std::string>{"bad arguments"}));
  EXPECT_EQ(lines_of({"speed 9\r"}, true), (std::vector<std::string>{"speed 9"}));
  EXPECT_EQ(lines_of({"done\n"}, true), (std::vector<std::string>{"done"}));
}

TEST(MinerLines, a_long_line_keeps_its_tail_whole_characters_only) {
  // "가" is three bytes: 2000 of them are 6000 bytes, and the cut must not split one.
  std::string line;
  for (int i = 0; i < 2000; ++i)
    line += "가";
  line += "END";
  const auto got = lines_of({line + "\n"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LE(got[0].size(), kLastLineMax);
  EXPECT_GE(got[0].size(), kLastLineMax - 3);
  EXPECT_TRUE(text::utf8_valid(got[0]));
  EXPECT_TRUE(got[0].ends_with("가가END"));
}

TEST(MinerLines, bytes_that_are_not_utf8_become_replacement_characters) {
  const auto got = lines_of({std::string("\xff ok \xc3(\n")});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "\xEF\xBF\xBD ok \xEF\xBF\xBD(");
  // Every byte bad: the replacements triple the size, and the cut still holds.
  const auto wide = lines_of({std::string(10000, '\xff') + "\n"});
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_LE(wide[0].size(), kLastLineMax);
  EXPECT_TRUE(text::utf8_valid(wide[0]));
}

// Any bytes, cut into reads anywhere: every line handed on is valid UTF-8 of
// at most the kept length, and the cutting changes nothing.
RC_GTEST_PROP(MinerLinesProperty, any_bytes_any_reads, (const std::vector<std::string>& chunks)) {
  std::string all;
  for (const auto& c : chunks)
    all += c;
  // Often a run far longer than the kept length, so the cut is reached.
  if (*rc::gen::arbitrary<bool>()) {
    const auto fill = *rc::gen::arbitrary<char>();
    const auto where = *rc::gen::inRange<std::size_t>(0, all.size() + 1);
    all.insert(where, std::string(*rc::gen::inRange<std::size_t>(kLastLineMax, 3 * kLastLineMax), fill));
  }
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < all.size()) {
    const auto n = *rc::gen::inRange<std::size_t>(1, 64);
    pieces.push_back(all.substr(at, n));
    at += n;
  }
  const auto split = lines_of(pieces, true);
  for (const auto& line : split) {
    RC_ASSERT(line.size() <= kLastLineMax);
    RC_ASSERT(text::utf8_valid(line));
  }
  RC_ASSERT(split == lines_of({all}, true));
}

}  // namespace
