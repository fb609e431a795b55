/*
 * Drives json_in's readers with texts built around a nesting limit of 512 and compares what they
 * return with the JSON library itself. Small builders make texts of a known depth. The same text
 * often goes to parse, which hands back a value or an error in words, and to read, which signals
 * failure by a discarded value, so the two have to agree. Later tests cover parse_exact, which
 * keeps fractional numbers as text, and a property test wraps random strings in random layers
 * close to the limit.
 */
#include "common/json_in.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// arrays(3) gives [[[]]], three levels deep; arrays(0) gives an empty text, which is not JSON.
std::string arrays(std::size_t levels) {
  return repeat("[", levels) + repeat("]", levels);
}

// Objects and arrays taking turns: {"k":[{"k":[ ... 1 ... ]}]}.
std::string mixed(std::size_t levels) {
  // Openers depend on whether the index is even, so the closers must be added from the last index
  // down to pair up with them. mixed(3) gives {"k":[{"k":1}]}: the object opened at index 2 closes
  // first, then the array, then the outer object.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i)
    text += i % 2 == 0 ? R"({"k":)" : "[";
  text += "1";
  // The index is tested before it is lowered, so the body sees levels - 1 down to 0 and the
  // unsigned counter does not wrap inside it.
  for (std::size_t i = levels; i-- > 0;)
    text += i % 2 == 0 ? "}" : "]";
  return text;
}

TEST(JsonIn, reads_nesting_up_to_512_levels_and_refuses_deeper_before_parsing) {
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  // The pairs at 512 and 513 pin the limit to one level. The side-by-side text has over 20,000
  // opening brackets but is three levels deep. In the last case the outer bracket adds one level:
  // 1 + 511 is still allowed, then 1 + 512 is not, so the depth has to be followed to the end of
  // the text.
  const Case cases[] = {
      {"512 arrays", arrays(512), true},
      {"513 arrays", arrays(513), false},
      {"512 objects and arrays", mixed(512), true},
      {"513 objects and arrays", mixed(513), false},
      {"100,000 arrays", arrays(100'000), false},
      // Refused for its depth, not for the missing ends.
      {"100,000 objects never closed", repeat(R"({"a":)", 100'000), false},
      // Depth, not the count of brackets.
      {"10,000 arrays side by side in one", "[" + repeat("[[]],", 10'000) + "[]]", true},
      {"513 levels reached again after closing 512", "[" + arrays(511) + "," + arrays(512) + "]", false},
  };
  for (const Case& c : cases) {
    const auto parsed = json_in::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.read) << c.what;
    if (!parsed) {
      // Comparing the error itself shows which check refused the text. The unclosed objects would
      // also fail as JSON, with a syntax message instead of this one.
      EXPECT_EQ(parsed.error(), json_in::kTooDeep) << c.what;
    }
    EXPECT_EQ(json_in::read(c.text).is_discarded(), !c.read) << c.what;
  }
}

TEST(JsonIn, brackets_inside_strings_do_not_count_and_escapes_are_honoured) {
  // 600 is above the limit, so a scan that counted even one of these runs inside a string would
  // refuse a text that should be read.
  const std::string deep = repeat("[", 600);
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  // An odd run of backslashes escapes the quote after it and an even run does not. In the refused
  // case the string has ended, so its 512 arrays count on top of the outer one and make 513
  // levels.
  const Case cases[] = {
      {"brackets in a string", R"([")" + deep + repeat("{", 600) + R"("])", true},
      {"brackets in a key", R"({")" + deep + R"(":1})", true},
      {"an escaped quote keeps the string open", R"([" \")" + deep + R"("])", true},
      {"an escaped backslash before the quote ends the string", R"([" \\",)" + arrays(512) + "]", false},
      {"three backslashes: the quote is escaped", R"([" \\\")" + deep + R"("])", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_in::shallow_enough(c.text), c.read) << c.what;
    EXPECT_EQ(json_in::parse(c.text).has_value(), c.read) << c.what;
  }
}

TEST(JsonIn, a_text_that_is_not_json_gets_the_parsers_words) {
  // The texts are empty, cut short, with a trailing comma, with a byte that is not UTF-8, and with
  // something after the value. They are all shallow, so none may be refused for its depth.
  for (const std::string text : {"", "{\"a\":", "[1,]", "\"\xff\"", "[1] x"}) {
    const auto parsed = json_in::parse(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error(), json_in::kTooDeep) << text;
    EXPECT_FALSE(parsed.error().empty()) << text;
    EXPECT_TRUE(json_in::read(text).is_discarded()) << text;
  }
}

TEST(JsonIn, keeps_the_order_of_object_keys) {
  const auto parsed = json_in::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(parsed.has_value());
  // Comparing the written text checks the order as well as the values: sorted keys would put a
  // before z.
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

// The library's own builder is the reference: the same value, the same
// member order, and for a text that is not JSON the same words.
TEST(JsonIn, builds_what_the_librarys_own_builder_builds) {
  // Neighbouring literals with no comma between them join into one text, as the two lines holding
  // result and error do. The long list carries the largest unsigned and the smallest signed 64-bit
  // integer, where a builder that took the wrong number type would change the value.
  const char* const texts[] = {
      "5",
      "\"\\u00e9\\ud83d\\ude00\"",
      "[]",
      "{}",
      R"({"result":{"chain":"main","blocks":10,"softforks":[{"id":"bip34","reject":{"status":true}}]},)"
      R"("error":null,"id":"kestrel-desk"})",
      R"([{"a":1},{"b":[2,3,{"c":[]}]},-4,18446744073709551615,-9223372036854775808,1.5e300,true,false,null])",
      // A repeated key keeps its first place and takes its last value,
      // whatever the kinds of the two values.
      R"({"a":1,"b":{"x":[1,2]},"a":{"deep":[3]},"c":3,"b":2})",
      R"({"k":[1],"k":[]})",
      R"({"":0,"":{"":""}})",
      "",
      "{\"a\":",
      "[1,]",
      "{\"a\" 1}",
      "\"\xff\"",
      "[1] x",
      "{\"a\":1}}",
  };
  for (const std::string text : texts) {
    SCOPED_TRACE(text);
    const auto ours = json_in::parse(text);
    try {
      // With its default arguments the library throws on bad input, so the reference itself
      // decides which branch applies. No list of expected results has to be kept beside the texts.
      const Json theirs = Json::parse(text);
      ASSERT_TRUE(ours.has_value()) << ours.error();
      EXPECT_EQ(*ours, theirs);
      EXPECT_EQ(ours->dump(), theirs.dump());
    } catch (const Json::exception& e) {
      ASSERT_FALSE(ours.has_value()) << ours->dump();
      EXPECT_EQ(ours.error(), e.what());
    }
  }
}

TEST(JsonIn, an_exact_reading_keeps_fractional_numbers_as_written_and_integers_as_numbers) {
  const auto parsed = json_in::parse_exact(
      R"({"amount": 0.10000000, "fee": -1e-8, "big": 21000000000.00000001, "n": 3, "list": [1.5, "1.5"],)"
      R"( "deep": {"x": 2E3}})");
  ASSERT_TRUE(parsed) << parsed.error();
  // Compared with text, not with a number: as a double, 0.10000000 would lose its trailing zeros.
  EXPECT_EQ((*parsed)["amount"], "0.10000000");
  EXPECT_EQ((*parsed)["fee"], "-1e-8");
  EXPECT_EQ((*parsed)["big"], "21000000000.00000001");  // beyond a double's digits
  EXPECT_EQ((*parsed)["n"], 3);
  EXPECT_EQ((*parsed)["list"][0], "1.5");
  EXPECT_EQ((*parsed)["deep"]["x"], "2E3");
  EXPECT_EQ(testing_support::keys_in_order(*parsed),
            (std::vector<std::string>{"amount", "fee", "big", "n", "list", "deep"}));
  // The key a first holds a fraction and then an object. It stays ahead of b but takes the later
  // value, and fractions inside nested values become text too.
  const auto repeated = json_in::parse_exact(R"({"a": 1.50, "b": [0.1], "a": {"c": 2.000}})");
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->dump(), R"({"a":{"c":"2.000"},"b":["0.1"]})");
  // A point with no digit after it is not a JSON number, so keeping numbers as written does not
  // loosen the grammar. The depth limit holds for this reader as well.
  EXPECT_FALSE(json_in::parse_exact("{\"a\": 1.}"));
  EXPECT_FALSE(json_in::parse_exact(std::string(600, '[') + std::string(600, ']')));
}

// Any document, whatever its strings hold, reads back as itself when it nests
// 512 levels or fewer and is refused when it nests deeper.
RC_GTEST_PROP(JsonInAnyDocument, reads_back_exactly_when_no_deeper_than_the_limit, ()) {
  // The alphabet is made of characters that could mislead a depth scan: brackets, quotes,
  // backslashes and a line break, which the writer has to escape.
  const auto chars = rc::gen::container<std::string>(
      rc::gen::element('[', ']', '{', '}', '"', '\\', ',', ':', 'a', ' ', '\n'));
  // The upper bounds are excluded, so the levels run from 0 to 7 or from 508 to 517, on both sides
  // of 512.
  const std::size_t levels =
      *rc::gen::oneOf(rc::gen::inRange<std::size_t>(0, 8), rc::gen::inRange<std::size_t>(508, 518));
  Json value = *chars;
  // The value is wrapped from the inside out. The neighbours added beside it are a string or a
  // number, so each round adds exactly one level and the final depth equals levels.
  for (std::size_t i = 0; i < levels; ++i) {
    if (*rc::gen::arbitrary<bool>()) {
      Json array = Json::array();
      if (*rc::gen::arbitrary<bool>()) array.push_back(*chars);
      array.push_back(std::move(value));
      if (*rc::gen::arbitrary<bool>()) array.push_back(7);
      value = std::move(array);
    } else {
      Json object = Json::object();
      object[*chars] = std::move(value);
      value = std::move(object);
    }
  }
  // An indent of -1 writes the text on one line and 1 spreads it over several, so white space
  // between brackets is covered too.
  const std::string text = value.dump(*rc::gen::element(-1, 1));
  const auto parsed = json_in::parse(text);
  RC_ASSERT(parsed.has_value() == (levels <= json_in::kMaxDepth));
  if (parsed) {
    RC_ASSERT(*parsed == value);
  }
}

}  // namespace
