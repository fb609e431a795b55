/*
 * Checks the text helpers and the hex codec with literal inputs and results. Much of it concerns
 * bytes that are not valid UTF-8: trimming must leave them alone, while the lossy conversion
 * replaces them. Hex is also used to label failures, so broken bytes stay readable in a message.
 */
#include "common/text.h"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "common/hex.h"

namespace {

TEST(Text, trim_removes_ascii_white_space_at_both_ends_only) {
  EXPECT_EQ(text::trim(" \t/Users/shop/Dirad \r\n"), "/Users/shop/Dirad");
  EXPECT_EQ(text::trim("a b"), "a b");
  EXPECT_TRUE(text::is_blank(" \t\n"));
  EXPECT_TRUE(text::is_blank(""));
  EXPECT_FALSE(text::is_blank(" x "));
}

struct Utf8Case {
  std::string in;
  bool valid;
  std::string lossy;
};

TEST(Text, trim_white_space_removes_unicode_white_space_but_never_broken_bytes) {
  // White space is recognised as whole, valid characters. \xc0\xa0 would decode to a plain space
  // if overlong forms were accepted, so it has to stay.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" \t\u3000\u00a0 \n", ""},
      {"\u2003가\u2003나\u2003", "가\u2003나"},
      {"\u0085x\u2029", "x"},
      {"\xe3\x80 x \xe3", "\xe3\x80 x \xe3"},  // cut sequences stay
      {"\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},  // an overlong space is no space
      {"\xed\xa0\x80", "\xed\xa0\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, utf8_checks_and_replaces_each_maximal_bad_subpart) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // The number of replacements depends on how far a sequence could still have been valid. \xE2\x82
  // is a proper beginning and gives one; \xED cannot be followed by \xA0, so those three bytes
  // give three.
  const Utf8Case cases[] = {
      {"가게 shop", true, "가게 shop"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\xE2\x82", false, r},                      // truncated at the end: one subpart
      {"\xE2\x82x", false, r + "x"},
      {"\xF0\x9F\x98", false, r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_valid(c.in), c.valid) << hex::encode(c.in);
    EXPECT_EQ(text::utf8_lossy(c.in), c.lossy) << hex::encode(c.in);
  }
}

TEST(Text, markup_escape_writes_the_five_markup_characters_as_entities) {
  // An ampersand that already begins an entity is escaped like any other: &amp; becomes &amp;amp;.
  // Entities written for the other characters must not be escaped again.
  EXPECT_EQ(text::markup_escape("a&<b>\"c'&amp;"), "a&amp;&lt;b&gt;&quot;c&#39;&amp;amp;");
  EXPECT_EQ(text::markup_escape("봄 카페 1"), "봄 카페 1");
  EXPECT_EQ(text::markup_escape(""), "");
}

TEST(Hex, round_trips_and_refuses_odd_or_foreign_text) {
  const std::uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(hex::encode(bytes), "007f80ff");
  // Both letter cases are read, while encode writes lower case.
  EXPECT_EQ(hex::decode("007F80ff"), (std::vector<std::uint8_t>{0x00, 0x7f, 0x80, 0xff}));
  EXPECT_EQ(hex::decode(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(hex::decode("abc"));
  EXPECT_FALSE(hex::decode("zz"));
  // No 0x prefix is skipped: x is simply not a hex digit.
  EXPECT_FALSE(hex::decode("0x"));
}

}  // namespace
