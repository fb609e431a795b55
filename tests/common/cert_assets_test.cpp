// Base64 and data URLs: RFC 4648's vectors, a generated corpus and malformed
// texts against @scure/base, the lenient padding and leftover rules, and the
// data-URL reader's refusals in their order.
#include "common/cert_assets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "support/oracle.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace cert_assets_test {
namespace {

using cert_assets::b64_decode;
using cert_assets::b64_encode;

std::string hex_of(const std::string& bytes) {
  return hex::encode(std::string_view(bytes));
}

const std::string kPngHead("\x89PNG\r\n\x1a\n", 8);
const std::string kJpegHead("\xff\xd8\xff", 3);

TEST(Base64, pads_every_tail_length) {
  // RFC 4648's own test vectors.
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(b64_encode(in), out) << in;
    EXPECT_EQ(b64_decode(out), in) << out;
  }
  EXPECT_EQ(b64_encode(std::string_view("\0\xff", 2)), "AP8=");
}

// Every length from 0 to 99 and a few large ones, encoded by both sides; the
// encodings and a set of malformed texts decoded by both. The oracle is strict,
// so each text it accepts must give the same bytes here, and each text refused
// here for a foreign character must be refused there too.
TEST(Base64, matches_scure_base_over_a_generated_corpus) {
  std::vector<std::string> corpus;
  for (std::size_t n = 0; n < 100; ++n)
    corpus.push_back(testing_support::pattern_bytes(n, static_cast<unsigned>(n)));
  corpus.push_back(testing_support::pattern_bytes(65'537, 3));
  corpus.push_back(std::string(300, '\xff'));
  corpus.push_back(std::string(301, '\0'));
  Json bytes = Json::array();
  Json texts = Json::array();
  for (const auto& b : corpus) {
    bytes.push_back(hex_of(b));
    texts.push_back(b64_encode(b));
  }
  const std::vector<std::string> malformed = {
      "Zm9v YmFy",
      "Zm9v\nYmFy",
      "Zm9v\r\n",
      " Zm9v",
      "Zm-v",
      "Zm_v",
      "Zm9=YmFy",
      "Zg==Zg==",
      "Zm9v\xc3\xa9",
      "Zm9v%3D",
      "Zm9v.",
      "Zm9v\t",
      std::string("Zm\0v", 4),
  };
  for (const auto& t : malformed)
    texts.push_back(t);
  const Json oracle = oracle::run("b64.mjs", Json{{"bytes", bytes}, {"texts", texts}});
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    EXPECT_EQ(texts[i], oracle["encoded"][i]) << corpus[i].size();
    EXPECT_EQ(texts[i].get<std::string>().size(), 4 * ((corpus[i].size() + 2) / 3));
    const auto back = b64_decode(texts[i].get<std::string>());
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(hex_of(*back), oracle["decoded"][i]) << corpus[i].size();
  }
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    EXPECT_EQ(b64_decode(malformed[i]), std::nullopt) << malformed[i];
    EXPECT_TRUE(oracle["decoded"][corpus.size() + i].is_null()) << malformed[i];
  }
}

TEST(Base64, decoding_is_lenient_about_padding_and_leftover_bits) {
  EXPECT_EQ(b64_decode(""), std::string());
  EXPECT_EQ(b64_decode("="), std::string());
  EXPECT_EQ(b64_decode("===="), std::string());
  // The same text with zero, two or five "=" at its end.
  for (const char* text : {"Zm9vYg", "Zm9vYg==", "Zm9vYg====="})
    EXPECT_EQ(b64_decode(text), "foob") << text;
  // Length 4k + 1: the lone last character yields nothing.
  EXPECT_EQ(b64_decode("Zm9vY"), "foo");
  EXPECT_EQ(b64_decode("Z"), std::string());
  // Leftover bits need not be zero ("Zh" carries 0b0001 after the "f").
  EXPECT_EQ(b64_decode("Zh=="), "f");
  EXPECT_EQ(b64_decode("Zm9="), "fo");
  // The URL-safe alphabet and a stray byte that is no UTF-8 are not accepted.
  EXPECT_EQ(b64_decode("-_-_"), std::nullopt);
  EXPECT_EQ(b64_decode("Zm9v\x80"), std::nullopt);
}

TEST(DataUrl, names_the_type_by_the_signature) {
  const std::string jpeg7 = kJpegHead + std::string("\x00\x01\x02\x03", 4);
  EXPECT_EQ(cert_assets::data_url(jpeg7), "data:image/jpeg;base64," + b64_encode(jpeg7));
  const std::string png = kPngHead + "IHDR";
  EXPECT_EQ(cert_assets::data_url(png), "data:image/png;base64," + b64_encode(png));
  // Too short for either signature, a PNG signature cut short, GIF and WebP.
  for (const std::string& other :
       {std::string(), std::string("\xff\xd8", 2), kPngHead.substr(0, 7), std::string("GIF89a\x01\x00", 8),
        std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)})
    EXPECT_EQ(cert_assets::data_url(other), std::nullopt) << hex_of(other);
}

TEST(ImageFromDataUrl, takes_a_png_or_jpeg_of_the_declared_type) {
  const std::string png = kPngHead + testing_support::pattern_bytes(1000, 1);
  const auto got = cert_assets::image_from_data_url(*cert_assets::data_url(png), 1'572'864);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->bytes, png);
  EXPECT_EQ(got->media_type, "image/png");
  const std::string jpeg = kJpegHead + "\xe0";
  const auto j = cert_assets::image_from_data_url("data:image/jpeg;base64," + b64_encode(jpeg), 4);
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->bytes, jpeg);
  EXPECT_EQ(j->media_type, "image/jpeg");
}

TEST(ImageFromDataUrl, refuses_in_the_documented_order) {
  const std::string png = kPngHead + "rest";
  const std::string jpeg = kJpegHead + "rest";
  const std::string b64png = b64_encode(png);
  const std::pair<std::string, const char*> cases[] = {
      {"", "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"data:image/png;base6", "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"data:image/PNG;base64," + b64png, "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"Data:image/png;base64," + b64png, "PNG 나 JPG 그림만 넣을 수 있어요."},
      {" data:image/png;base64," + b64png, "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"data:image/png;charset=utf-8;base64," + b64png, "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"data:image/gif;base64,R0lGODlh", "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"data:image/jpeg;base64", "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"data:image/png;base64,", "그림 파일이 아니거나 너무 커요."},
      {"data:image/png;base64,iVBO R0go", "그림을 읽지 못했어요."},
      // Two joined Base64 texts: "=" inside.
      {"data:image/jpeg;base64," + b64_encode(jpeg.substr(0, 4)) + b64_encode("x"), "그림을 읽지 못했어요."},
      // The declared type decides the signature checked.
      {"data:image/jpeg;base64," + b64png, "그림 파일이 아니거나 너무 커요."},
      {"data:image/png;base64," + b64_encode(jpeg), "그림 파일이 아니거나 너무 커요."},
      {"data:image/png;base64," + b64_encode(kPngHead.substr(0, 7)), "그림 파일이 아니거나 너무 커요."},
  };
  for (const auto& [text, message] : cases) {
    const auto got = cert_assets::image_from_data_url(text, 1'572'864);
    EXPECT_EQ(got ? "(taken)" : got.error(), message) << text;
  }
}

TEST(ImageFromDataUrl, checks_the_size_before_decoding_and_after) {
  const std::size_t limit = 1'572'864;
  const std::size_t most = limit * 4 / 3 + 8;  // 2,097,160 Base64 characters
  // At the bound: passes the length check, then judged on its decoded size.
  const std::string at_bound =
      "data:image/png;base64," + b64_encode(kPngHead + '\0') + std::string(most - 12, 'A');
  EXPECT_EQ(cert_assets::image_from_data_url(at_bound, limit).error(), "그림 파일이 아니거나 너무 커요.");
  // One more character is refused unread, even though it would not decode.
  const std::string over = "data:image/png;base64," + std::string(most + 1, '*');
  EXPECT_EQ(cert_assets::image_from_data_url(over, limit).error(), "그림이 너무 커요(1536KB 까지).");
  // Decoded size exactly the limit is taken; one byte over is not.
  const std::string png = kPngHead + std::string(92, 'p');
  EXPECT_TRUE(cert_assets::image_from_data_url(*cert_assets::data_url(png), 100));
  EXPECT_EQ(cert_assets::image_from_data_url(*cert_assets::data_url(png + "p"), 100).error(),
            "그림 파일이 아니거나 너무 커요.");
  EXPECT_EQ(cert_assets::image_from_data_url("data:image/png;base64," + std::string(2000, 'A'), 1000).error(),
            "그림이 너무 커요(0KB 까지).");
}

}  // namespace
}  // namespace cert_assets_test
