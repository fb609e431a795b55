// Key redaction: the cases a provider's text can take (whole key, its ends,
// short keys, non-ASCII keys, JSON trees), and properties over any text.
#include "assistant/ai_redact.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"

namespace ai_redact_test {
namespace {

const std::string kMask = "[키 가림]";

TEST(RedactExternalError, MasksTheKeyAndItsEnds) {
  struct Case {
    const char* what;
    std::string text;
    std::string key;
    std::string want;
  };
  const std::string k20 = "sk-ABCDEFGHIJKLMNOPQ";  // 20 characters
  const std::vector<Case> cases = {
      {"empty key", "sk-abc anything", "", "sk-abc anything"},
      {"whole key twice", "a sk-ABCDEFGHIJKLMNOPQ b sk-ABCDEFGHIJKLMNOPQ", k20, "a " + kMask + " b " + kMask},
      {"only the last 8", "...JKLMNOPQ", k20, "..." + kMask},
      {"only the first 8", "key sk-ABCDE... refused", k20, "key " + kMask + "... refused"},
      {"both ends apart", "sk-ABCDE|JKLMNOPQ", k20, kMask + "|" + kMask},
      {"7 characters, whole", "x 1234567 y", "1234567", "x " + kMask + " y"},
      {"7 characters, first 7 kept", "x 123456 y", "1234567", "x 123456 y"},
      {"exactly 8", "12345678 and 1234567", "12345678", kMask + " and 1234567"},
      // Non-overlapping, left to right: "aaaaaaaaa" holds one "aaaaaaaa" once.
      {"overlapping ends", "aaaaaaaaaa", "aaaaaaaaa", kMask + "a"},
      {"no key in text", "Rate limit reached.", k20, "Rate limit reached."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai::redact_external_error(c.text, c.key), c.want) << c.what;
  }
}

TEST(RedactExternalError, CutsANonAsciiKeyByCharactersNotBytes) {
  const std::string key = "가나다라마바사아자차";  // 10 characters, 30 bytes
  const std::string first8 = "가나다라마바사아";
  const std::string last8 = "다라마바사아자차";
  EXPECT_EQ(ai::redact_external_error("[" + first8 + "]", key), "[" + kMask + "]");
  EXPECT_EQ(ai::redact_external_error("(" + last8.substr(0, last8.size()) + ")", key), "(" + kMask + ")");
  // The first 8 bytes of the key are not 8 characters: they stay.
  const std::string bytes8 = key.substr(0, 8);
  EXPECT_EQ(ai::redact_external_error("<" + bytes8 + ">", key), "<" + bytes8 + ">");
  // Seven characters that are more than 8 bytes are a short key.
  const std::string k7 = "가나다라마바사";
  EXPECT_EQ(ai::redact_external_error("가나다라마바 " + k7, k7), "가나다라마바 " + kMask);
}

TEST(RedactValue, MasksEveryTextAtAnyDepthAndKeepsNames) {
  const std::string key = "secret-key-0123456789";
  Json value = Json::parse(R"({"secret-key-0123456789": {"a": ["x secret-key-0123456789", 5, true, null,
                              {"b": "0123456789"}], "n": 1.5}, "s": "secret-k"})");
  ai::redact_value(value, key);
  EXPECT_EQ(value.dump(),
            R"({"secret-key-0123456789":{"a":["x [키 가림]",5,true,null,{"b":"01[키 가림]"}],"n":1.5},)"
            R"("s":"[키 가림]"})");
  Json text = "secret-key-0123456789";
  ai::redact_value(text, key);
  EXPECT_EQ(text, kMask);
}

TEST(RedactValue, SurvivesATreeDeeperThanTheStackAllows) {
  Json deep = "k-0123456789abc";
  for (int i = 0; i < 100'000; ++i) {
    Json wrap = Json::array();
    wrap.push_back(std::move(deep));
    deep = std::move(wrap);
  }
  ai::redact_value(deep, "k-0123456789abc");
  const Json* at = &deep;
  while (at->is_array())
    at = &(*at)[0];
  EXPECT_EQ(*at, kMask);
  // nlohmann destroys nested values iteratively, so the tree can go.
}

// Keys as providers issue them: letters, digits, "-" and "_".
rc::Gen<std::string> key_gen() {
  return rc::gen::container<std::string>(
      rc::gen::elementOf(std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")));
}

// Texts that quote the key, its ends and other pieces of it among anything.
rc::Gen<std::string> text_around(const std::string& key) {
  std::vector<std::string> pieces = {key, "", " ", "\n", "\"", "error: ", "가림", "[키", "]"};
  if (key.size() >= 1) pieces.push_back(key.substr(1));
  if (key.size() >= 8) {
    pieces.push_back(key.substr(0, 8));
    pieces.push_back(key.substr(key.size() - 8));
    pieces.push_back(key.substr(0, 7));
  }
  return rc::gen::map(rc::gen::container<std::vector<std::string>>(
                          rc::gen::oneOf(rc::gen::elementOf(pieces), rc::gen::arbitrary<std::string>())),
                      [](const std::vector<std::string>& parts) {
                        std::string out;
                        for (const auto& p : parts)
                          out += p;
                        return out;
                      });
}

RC_GTEST_PROP(RedactExternalErrorProp, LeavesNoKeyAndNoEndOfIt, ()) {
  const auto key = *key_gen().as("key");
  RC_PRE(!key.empty());
  const auto text = *text_around(key).as("text");
  const std::string out = ai::redact_external_error(text, key);
  RC_ASSERT(out.find(key) == std::string::npos);
  if (key.size() >= 8) {
    RC_ASSERT(out.find(key.substr(0, 8)) == std::string::npos);
    RC_ASSERT(out.find(key.substr(key.size() - 8)) == std::string::npos);
  }
}

RC_GTEST_PROP(RedactExternalErrorProp, ChangesNothingWithoutTheKey, (const std::string& text)) {
  RC_ASSERT(ai::redact_external_error(text, "") == text);
  // A key none of whose characters is in the text cannot match anywhere.
  std::string key = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
  RC_PRE(text.find_first_of(key) == std::string::npos);
  RC_ASSERT(ai::redact_external_error(text, key) == text);
}

RC_GTEST_PROP(RedactExternalErrorProp, IsTheSameTextOnceRedacted, ()) {
  const auto key = *key_gen().as("key");
  const auto text = *text_around(key).as("text");
  const std::string once = ai::redact_external_error(text, key);
  RC_ASSERT(ai::redact_external_error(once, key) == once);
}

RC_GTEST_PROP(RedactValueProp, MasksEachTextAsTheTextRedactionDoes, (const std::vector<std::string>& texts)) {
  const auto key = *key_gen().as("key");
  Json value = Json::object();
  Json list = Json::array();
  for (std::size_t i = 0; i < texts.size(); ++i)
    list.push_back(texts[i] + key);
  value[key] = list;
  // A space keeps this member apart from every generated key.
  value["a count"] = 7;
  ai::redact_value(value, key);
  if (key.empty()) return;
  RC_ASSERT(value.begin().key() == key);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    RC_ASSERT(value[key][i].get<std::string>() == ai::redact_external_error(texts[i] + key, key));
  }
  RC_ASSERT(value["a count"] == 7);
}

}  // namespace
}  // namespace ai_redact_test
