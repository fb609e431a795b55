// The window's reader of call texts: the same value as plain JSON reading,
// except that file bytes are held as one binary value.
#include "shell/call_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "shell/lib.h"

namespace call_text_test {
namespace {

using Binary = std::vector<std::uint8_t>;

// The cases cover an empty list, nested objects, lists inside arrays, and a repeated key, where
// the last one wins: {"bytes":[1],"bytes":[2,3]} must end as {2, 3}, just as Json::parse keeps the
// later member.
TEST(CallText, holds_each_bytes_list_of_byte_values_as_binary) {
  const struct {
    const char* text;
    const char* pointer;  // where a binary value must stand
    Binary bytes;
  } cases[] = {
      {R"({"bytes":[0,1,255]})", "/bytes", {0, 1, 255}},
      {R"({"bytes":[]})", "/bytes", {}},
      {R"({"cmd":"ipfs_add_file","args":{"file":{"name":"a","bytes":[104,105]}}})",
       "/args/file/bytes",
       {104, 105}},
      {R"({"args":{"files":[{"bytes":[7]},{"bytes":[8,9]}]}})", "/args/files/1/bytes", {8, 9}},
      {R"({"bytes":[1],"bytes":[2,3]})", "/bytes", {2, 3}},
  };
  for (const auto& c : cases) {
    const Json got = call_text::read(c.text);
    const Json::json_pointer at(c.pointer);
    // These checks must stop the test before the reads below: at() throws on a missing path and
    // get_binary() throws on a value that is not binary.
    ASSERT_TRUE(got.contains(at)) << c.text;
    ASSERT_TRUE(got.at(at).is_binary()) << c.text;
    EXPECT_EQ(Binary(got.at(at).get_binary().begin(), got.at(at).get_binary().end()), c.bytes) << c.text;
    // plain() turns binary values back into number lists, so this also shows that nothing around
    // the bytes was changed.
    EXPECT_EQ(call_text::plain(got), Json::parse(c.text)) << c.text;
  }
}

// Near misses. One element that is not a whole number from 0 to 255 keeps the whole list plain, so
// [1,256] must come back with its leading 1 intact. The name counts for its direct value alone: in
// {"a":[1],"bytes":5,"b":[2]} the list after the scalar stays plain, and so do the lists nested in
// [[1,2],[3]].
TEST(CallText, leaves_everything_else_as_plain_json_reads_it) {
  const char* cases[] = {
      R"({"bytes":[1,256]})",
      R"({"bytes":[1,-1]})",
      R"({"bytes":[1,2.5]})",
      R"({"bytes":[1,"2"]})",
      R"({"bytes":[1,[2]]})",
      R"({"bytes":[1,{"a":2}]})",
      R"({"bytes":[null]})",
      R"({"bytes":[true]})",
      R"({"bytes":"AQ=="})",
      R"({"bytes":{"bytes":5}})",
      R"([1,2,3])",
      R"({"bites":[1,2]})",
      R"({"a":[1],"bytes":5,"b":[2]})",
      R"([{"x":1},[1,2]])",
      R"("bytes")",
      R"({"bytes":[[1,2],[3]]})",
      "5",
  };
  for (const char* text : cases) {
    const Json got = call_text::read(text);
    const Json want = Json::parse(text, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << text;
    // Compared without plain(), because a list wrongly held as binary does not equal an array and
    // would show up here.
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(got.dump(), want.dump()) << text;  // member order too
  }
}

// Bad input gives a discarded value and no exception. The texts break off inside a bytes list,
// carry on after a complete value, hold a byte that is not UTF-8, or hold a number too large for a
// double.
TEST(CallText, refuses_what_is_not_json) {
  for (const char* text :
       {"", "{", R"({"bytes":[1,2)", R"({"bytes":[1]} x)", "[1,]", "{\"a\":\"\xff\"}", R"({"n":1e400})"})
    EXPECT_TRUE(call_text::read(text).is_discarded()) << text;
}

// Commands that take any JSON value, or raw bytes, see what the page sent.
TEST(CallText, commands_see_lists_or_bytes_as_they_declare) {
  lib::Table table;
  Json seen;
  lib::Bytes raw;
  table.sync("take_any", {"doc"}, [&seen](Json doc) -> Result<Json> {
    seen = doc;
    return Json(nullptr);
  });
  table.sync("take_bytes", {"bytes"}, [&raw](lib::Bytes b) -> Result<Json> {
    raw = b;
    return Json(nullptr);
  });
  // The responder writes to a local by reference. That holds because both commands are registered
  // with sync and answer before dispatch returns; a task here could write after the local is gone.
  auto run = [&table](std::string name, const char* text) {
    lib::Answer answer;
    table.dispatch(lib::Call{"main", std::move(name), call_text::read(text),
                             lib::Responder([&answer](lib::Answer a) { answer = std::move(a); })});
    return answer;
  };
  ASSERT_TRUE(run("take_any", R"({"doc":{"bytes":[1,2],"k":"v"}})"));
  EXPECT_EQ(seen.dump(), R"({"bytes":[1,2],"k":"v"})");
  ASSERT_TRUE(run("take_bytes", R"({"bytes":[9,8,7]})"));
  EXPECT_EQ(raw, (lib::Bytes{9, 8, 7}));
}

// Any value the pages can send reads back the same, bytes lists included.
rc::Gen<Json> any_value(int depth) {
  // The small integers run from 0 to 299, so generated lists fall on both sides of the 255 limit.
  auto scalar = rc::gen::oneOf(
      // Text as a page can send it: valid UTF-8.
      rc::gen::map(rc::gen::arbitrary<std::string>(),
                   [](const std::string& s) {
                     // A generated string can hold arbitrary bytes, and a plain dump() throws on
                     // invalid UTF-8. Dumping with replace and parsing the result gives a string
                     // that can be dumped again.
                     return Json::parse(Json(s).dump(-1, ' ', false, Json::error_handler_t::replace));
                   }),
      rc::gen::map(rc::gen::arbitrary<std::int64_t>(), [](std::int64_t v) { return Json(v); }),
      rc::gen::map(rc::gen::inRange<int>(0, 300), [](int v) { return Json(static_cast<std::uint64_t>(v)); }),
      rc::gen::map(rc::gen::arbitrary<bool>(), [](bool b) { return Json(b); }), rc::gen::just(Json(nullptr)));
  // Each level passes depth - 1 down, so this is where the recursion ends.
  if (depth <= 0) return scalar;
  auto bytes_list = rc::gen::map(
      rc::gen::resize(200, rc::gen::container<std::vector<std::uint8_t>>(rc::gen::arbitrary<std::uint8_t>())),
      [](std::vector<std::uint8_t> b) {
        // Built as a list of numbers because the property needs text with a JSON list in it; a
        // binary value dumps as something else.
        Json out = Json::array();
        for (const auto v : b)
          out.push_back(static_cast<std::uint64_t>(v));
        return out;
      });
  auto member_name = rc::gen::element<std::string>("bytes", "name", "args", "b");
  auto object = rc::gen::map(
      rc::gen::resize(6, rc::gen::container<std::vector<std::pair<std::string, Json>>>(
                             rc::gen::pair(member_name, rc::gen::oneOf(bytes_list, rc::gen::lazy([depth] {
                                                                         return any_value(depth - 1);
                                                                       }))))),
      [](std::vector<std::pair<std::string, Json>> members) {
        Json out = Json::object();
        // With four names to draw from, repeats are common. Assigning by key keeps the last one,
        // so the dumped text has no duplicate members.
        for (auto& [k, v] : members)
          out[k] = std::move(v);
        return out;
      });
  auto array = rc::gen::map(rc::gen::resize(6, rc::gen::container<std::vector<Json>>(
                                                   rc::gen::lazy([depth] { return any_value(depth - 1); }))),
                            [](std::vector<Json> items) { return Json(std::move(items)); });
  return rc::gen::oneOf(scalar, object, array);
}

// Looks for a list that read() should have converted and did not, at whatever depth it sits.
bool bytes_members_are_binary(const Json& v) {
  if (v.is_object()) {
    for (const auto& [k, m] : v.items()) {
      if (k == "bytes" && m.is_array()) {
        // Starting from true makes an empty list count as bytes, matching the {"bytes":[]} case
        // above.
        bool all_bytes = true;
        for (const auto& e : m)
          all_bytes = all_bytes && e.is_number_unsigned() && e.get<std::uint64_t>() <= 255;
        if (all_bytes) return false;  // should have been binary
      }
      // Also descends into a bytes list that rightly stayed plain, since its elements may be
      // objects with bytes members of their own.
      if (!bytes_members_are_binary(m)) return false;
    }
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (!bytes_members_are_binary(e)) return false;
  }
  return true;
}

RC_GTEST_PROP(CallTextProperty, reads_back_any_value_with_bytes_lists_held_as_binary, ()) {
  const Json value = *any_value(3);
  const std::string text = value.dump();
  const Json got = call_text::read(text);
  RC_ASSERT_FALSE(got.is_discarded());
  RC_ASSERT(bytes_members_are_binary(got));
  // Comparing dumps rather than values also checks member order and how numbers are written.
  RC_ASSERT(call_text::plain(got).dump() == Json::parse(text).dump());
}

// Random text is rarely valid JSON, so this mainly checks that both readers refuse the same
// inputs.
RC_GTEST_PROP(CallTextProperty, reads_any_text_as_plain_json_decides, (const std::string& text)) {
  const Json got = call_text::read(text);
  const Json want = Json::parse(text, nullptr, false);
  RC_ASSERT(got.is_discarded() == want.is_discarded());
  if (!want.is_discarded()) RC_ASSERT(call_text::plain(got) == want);
}

}  // namespace
}  // namespace call_text_test
