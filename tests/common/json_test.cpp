/*
 * Checks that sax_parse_chunks, reading from a stream buffer, gives the same result as the
 * library's parser on the whole text. Two stream buffers hand the bytes over in different ways: in
 * windows of a chosen size, or one character at a time with no window. The events go to the
 * library's DOM builder, and failures on either side become discarded values, so one comparison
 * covers good and bad texts. A read that throws must come out as that exception, not as bad JSON.
 */
#include "common/json.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

namespace {

// A text handed over at most `piece` bytes at a time, as a file read while
// it is written hands it over; with `fail_at`, the read at that offset fails.
class Pieces : public std::streambuf {
 public:
  // A piece of 0 is raised to 1: an empty window would leave underflow reading a character that is
  // not there.
  Pieces(std::string text, std::size_t piece, std::size_t fail_at = std::string::npos)
      : text_(std::move(text)), piece_(std::max<std::size_t>(piece, 1)), fail_at_(fail_at) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Tested before the end of the text, so a failure set at an offset wins over a normal end
    // there.
    if (at_ >= fail_at_) throw std::system_error(EIO, std::generic_category());
    if (at_ >= text_.size()) return traits_type::eof();
    std::size_t n = std::min(piece_, text_.size() - at_);
    // The window is cut at the failing offset, so the bytes before it still arrive. With pieces of
    // 4096 and a failure at 70000, 17 full windows reach 69632, one of 368 bytes follows, and the
    // next read throws.
    if (fail_at_ != std::string::npos) n = std::min(n, fail_at_ - at_);
    char* begin = text_.data() + at_;
    // The window points straight into text_, which must therefore stay unchanged while it is being
    // read.
    setg(begin, begin, begin + n);
    at_ += n;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
};

// No buffer at all: each character is its own read.
class OneByOne : public std::streambuf {
 public:
  explicit OneByOne(std::string text) : text_(std::move(text)) {}

 protected:
  // This looks at the next character without moving on, and uflow takes it. Both are needed: the
  // inherited uflow steps through a window, and none is set here.
  int_type underflow() override {
    return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof();
  }
  int_type uflow() override {
    return at_ < text_.size() ? traits_type::to_int_type(text_[at_++]) : traits_type::eof();
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// The value the events build, or discarded when they are not one value.
Json built(std::streambuf& bytes) {
  Json out;
  // The builder writes into out as events arrive, and false keeps it from throwing. A failed parse
  // can leave out half built, so it is dropped for a discarded value.
  nlohmann::detail::json_sax_dom_parser<Json> builder(out, false);
  if (!sax_parse_chunks(bytes, &builder)) return Json(Json::value_t::discarded);
  return out;
}

Json parsed(const std::string& text) {
  return Json::parse(text, nullptr, false);
}

// Discarded values never compare equal, not even to themselves.
bool same(const Json& a, const Json& b) {
  if (a.is_discarded() || b.is_discarded()) return a.is_discarded() && b.is_discarded();
  return a == b;
}

// Longer than one chunk, with a Korean text cut at every byte somewhere.
std::string long_document() {
  // Record 2 reads {"이름":"회원 2","n":14}; the comma goes before every record but the first.
  std::string text = "[";
  for (int i = 0; i < 6000; ++i)
    text += (i ? "," : "") + std::string(R"({"이름":"회원 )") + std::to_string(i) + R"(","n":)" +
            std::to_string(i * 7) + "}";
  return text + "]";
}

TEST(SaxParseChunks, reads_the_same_value_however_the_bytes_are_handed_over) {
  const std::string doc = long_document();
  ASSERT_GT(doc.size(), 3u * 64 * 1024);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a long document", doc},
      {"white space around it", "  \n" + doc + "\n\t "},
      {"something after the value", doc + " 1"},
      {"cut short", doc.substr(0, doc.size() - 1)},
      {"nothing", ""},
      {"one number", "12"},
      {"a text left open", R"(["abc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json want = parsed(c.text);
    // Pieces of 1 split every multi-byte character, and the largest size hands each text over in
    // one window.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1} << 20}) {
      // A fresh buffer each time, because reading uses it up.
      Pieces bytes(c.text, piece);
      EXPECT_TRUE(same(built(bytes), want)) << "pieces of " << piece;
    }
    OneByOne bytes(c.text);
    EXPECT_TRUE(same(built(bytes), want)) << "no buffer";
  }
}

TEST(SaxParseChunks, a_failed_read_reaches_the_caller_and_is_no_verdict) {
  const std::string doc = long_document();
  // The failures fall on the first read, in the middle, and with just the closing bracket missing.
  for (const std::size_t at : {std::size_t{0}, std::size_t{70000}, doc.size() - 1}) {
    Pieces bytes(doc, 4096, at);
    EXPECT_THROW(built(bytes), std::system_error) << "failing at " << at;
  }
}

RC_GTEST_PROP(SaxParseChunks, agrees_with_the_parser_on_any_text_in_any_pieces, ()) {
  // Lone quotes, a backslash, a stray byte and 0x make many of the joined texts invalid, so
  // agreement on refusal is tested as much as agreement on values.
  const auto parts = *rc::gen::container<std::vector<std::string>>(rc::gen::element<std::string>(
      "[", "]", "{", "}", ",", ":", "\"k\"", "\"회\"", "\"\\u00e9\"", "\"\\\"\"", "1", "-2.5e3", "true",
      "null", " ", "\n", "\"", "\\", "\xed", "0x"));
  std::string text;
  for (const auto& p : parts)
    text += p;
  const std::size_t piece = *rc::gen::inRange<std::size_t>(1, 64);
  Pieces bytes(text, piece);
  RC_ASSERT(same(built(bytes), parsed(text)));
}

}  // namespace
