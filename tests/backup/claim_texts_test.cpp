// A claims document read entry by entry as text: the document set again from
// the texts is byte for byte what the JSON library writes for the whole
// document, however the file was laid out, and the shapes the texts cannot
// stand for are said.
#include "backup/claim_texts.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"

namespace claim_texts_test {
namespace {

// The deepest nesting read() is asked to accept: 512 levels must pass and 513 must fail.
constexpr int kNesting = 512;

// The document as dump(2) sets it, from what read() kept.
std::string set_again(const claim_texts::Claims& c) {
  // A document that is no object has no order list to keep as texts, so doc holds it whole.
  if (!c.doc.is_object()) return c.doc.dump(2);
  std::string list;
  for (std::size_t i = 0; i < c.size(); ++i) {
    // Entries stand four spaces in, inside the list and the document. Their texts are joined as
    // they are, so their inner lines must already carry that indent.
    list += i ? ",\n    " : "\n    ";
    list += c.text(i);
  }
  std::string out = "{";
  bool first = true;
  for (auto it = c.doc.begin(); it != c.doc.end(); ++it) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += Json(it.key()).dump() + ": ";
    // The list goes back at the place where its name stands among the members, so the members
    // before and after it keep their order.
    if (it.key() == "orders" && it->is_array()) {
      out += c.size() ? "[" + list + "\n  ]" : "[]";
    } else {
      // Another member, set where dump(2) sets it: two spaces in.
      std::string value = it->dump(2);
      // Moves every line after the first two spaces in. Line ends inside strings are written as
      // escapes, so each raw one found here is layout.
      for (std::size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 1))
        value.insert(at + 1, "  ");
      out += value;
    }
  }
  return out + (first ? "}" : "\n}");
}

// The value address(i) has to match: empty when the entry is no object, has no address, or has one
// that is no text.
std::string address_of(const Json& entry) {
  if (!entry.is_object()) return "";
  const auto a = entry.find("address");
  return a != entry.end() && a->is_string() ? a->get<std::string>() : "";
}

// Values of every kind, texts with escapes, other scripts and control bytes.
Json any_value(int depth) {
  // At depth 0 the two container kinds are out of reach, which ends the recursion.
  const int kinds = depth > 0 ? 9 : 7;
  switch (*rc::gen::inRange(0, kinds)) {
    case 0: return nullptr;
    case 1: return *rc::gen::arbitrary<bool>();
    case 2: return *rc::gen::arbitrary<std::int64_t>();
    case 3: return *rc::gen::arbitrary<std::uint64_t>();
    case 4: return *rc::gen::inRange(-1000000, 1000000) / 64.0;
    // Dividing by 64 gives fractions that binary holds exactly, and a whole result stays a
    // floating number: 64 / 64.0 is written 1.0.
    case 5:
      return *rc::gen::element<std::string>("", "주문", "a\"b\\c", "탭\t줄\n끝\u0001", "\u00e9/\u2028", "x",
                                               "\u001f 끝", "지움\u007f ~");
    case 6: return *rc::gen::element<std::string>("R1", "R2", "R3");
    case 7: {
      Json a = Json::array();
      const int n = *rc::gen::inRange(0, 4);
      for (int i = 0; i < n; ++i) a.push_back(any_value(depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      const int n = *rc::gen::inRange(0, 4);
      // A name drawn twice overwrites its earlier value, so no generated object has a doubled
      // name. The property below relies on that when it expects doubled to be false.
      for (int i = 0; i < n; ++i)
        o[*rc::gen::element<std::string>("id", "to", "n", "키", "address")] = any_value(depth - 1);
      return o;
    }
  }
}

Json any_entry() {
  // About one entry in five is any value at all, so the list also holds entries that are no
  // objects. Others may lack an address or have one that is no text.
  if (*rc::gen::inRange(0, 5) == 0) return any_value(2);
  Json entry = Json::object();
  if (*rc::gen::inRange(0, 4) != 0) entry["address"] = any_value(0);
  entry["id"] = any_value(1);
  if (*rc::gen::arbitrary<bool>()) entry["deliver_to"] = any_value(2);
  return entry;
}

RC_GTEST_PROP(ClaimTexts, the_texts_set_the_document_as_the_library_writes_it_and_hold_each_address, ()) {
  Json doc = Json::object();
  if (*rc::gen::arbitrary<bool>()) doc["version"] = any_value(2);
  Json list = Json::array();
  const int n = *rc::gen::inRange(0, 12);
  for (int i = 0; i < n; ++i) list.push_back(any_entry());
  doc["orders"] = list;
  if (*rc::gen::arbitrary<bool>()) doc["note"] = any_value(2);
  // The layout of the input must not show in the result: one line, two or four spaces and tabs all
  // have to give dump(2).
  const std::string layout[] = {doc.dump(), doc.dump(2), doc.dump(4), doc.dump(1, '\t')};
  for (const std::string& text : layout) {
    std::istringstream bytes(text);
    // The same bytes are read once as a string and once as a stream.
    for (const auto& read : {claim_texts::read(text, kNesting), claim_texts::read(bytes, kNesting)}) {
      RC_ASSERT(read.has_value());
      RC_ASSERT(!read->twice);
      RC_ASSERT(!read->doubled);
      RC_ASSERT(read->size() == list.size());
      RC_ASSERT(set_again(*read) == doc.dump(2));
      for (std::size_t i = 0; i < list.size(); ++i) RC_ASSERT(std::string(read->address(i)) == address_of(list[i]));
    }
  }
}

TEST(ClaimTexts, says_what_its_texts_cannot_stand_for_and_refuses_what_is_no_json) {
  // These 510 lists, the document and its order list make 512 levels. The case with one more
  // bracket makes 513.
  const std::string deep = std::string(510, '[') + std::string(510, ']');
  // Names set deeper than a line of 64 spaces reaches, at the end of a member list.
  std::string keys_deep = "1";
  // Members of the innermost object stand 4 + 40 * 2 = 84 spaces in. Each second name holds an
  // escaped control character that must be written as an escape again.
  for (int i = 0; i < 40; ++i)
    keys_deep = R"({"n":0,"k\u0001":)" + keys_deep + "}";
  const struct {
    const char* name;
    std::string text;
    bool read;
    bool twice;
    bool doubled;
    std::size_t entries;
  } cases[] = {
      {"a name twice inside an entry", R"({"orders":[{"address":"R1","id":1,"id":2}]})", true, false, true, 0},
      {"a name twice deep inside an entry", R"({"orders":[{"to":[{"k":1,"k":1}]}]})", true, false, true, 0},
      {"the list named twice", R"({"orders":[],"orders":[{"address":"R1"}]})", true, true, false, 0},
      {"a list after a first \"orders\" that is none", R"({"orders":1,"orders":[{"address":"R1"}]})", true, false,
       false, 1},
      {"another member named twice", R"({"v":1,"orders":[{"address":"R1"}],"v":2})", true, false, false, 1},
      {"\"orders\" that is no list", R"({"orders":{"address":"R1"}})", true, false, false, 0},
      {"a list that is no document", R"([{"address":"R1"}])", true, false, false, 0},
      {"512 deep", R"({"orders":[)" + deep + "]}", true, false, false, 1},
      {"names 40 deep", R"({"orders":[)" + keys_deep + "]}", true, false, false, 1},
      {"513 deep", R"({"orders":[[)" + deep + "]]}", false, false, false, 0},
      {"cut short", R"({"orders":[{"address":"R1")", false, false, false, 0},
      {"bytes after the document", R"({"orders":[]} {})", false, false, false, 0},
      {"empty", "", false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = claim_texts::read(c.text, kNesting);
    ASSERT_EQ(read.has_value(), c.read);
    if (!read) continue;
    EXPECT_EQ(read->twice, c.twice);
    EXPECT_EQ(read->doubled, c.doubled);
    // With a doubled name the texts cannot stand for the document, so neither the number of
    // entries nor the text set again is compared.
    if (c.twice || c.doubled) continue;
    EXPECT_EQ(read->size(), c.entries);
    // The library keeps the last value of a repeated name, so a document with "v" twice, or with a
    // second "orders" that is a list, must come back in that form.
    EXPECT_EQ(set_again(*read), Json::parse(c.text).dump(2));
  }
}

}  // namespace
}  // namespace claim_texts_test
