// Reading a photo's address: the browser URL parser against Node's own over
// the edges that matter and a generated corpus, the narrow HTTPS-443 form the
// desk accepts, and a property over any text at all.
#include "assets/photo_url.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "support/oracle.h"

namespace photo_url_test {
namespace {

// Pieces the corpus is built from: each one an edge of some step of the parser.
const std::vector<std::string> kSchemes = {"https",  "HTTPS", "HtTpS",  "http",    "ftp",
                                           "wss",    "foo",   "mailto", "https+x", "h.t-t+p",
                                           "1https", "",      "ht tps", "file",    "data"};
// For schemes such as https and http the parser reads a backslash as a slash and takes any number
// of slashes, while foo or mailto get no such leniency. Crossing these entries with every scheme
// exercises both readings.
const std::vector<std::string> kSeparators = {"://", ":", ":/", ":///", ":\\\\", ":/\\", "://///", ":\\"};
// Repeated empty entries act as weights: 3 of the 14 picks here give no userinfo. The same trick
// is used in the lists of ports, queries, fragments and pads.
const std::vector<std::string> kUserinfo = {"",     "",           "",     "user@",   "user:pw@",
                                            ":pw@", "@",          "a@b@", "%75ser@", "u:@",
                                            ":@",   "us er:p:w@", "ü:ß@", "a%40b@"};
const std::vector<std::string> kHosts = {"photos.example",
                                         "PHOTOS.Example.COM",
                                         "127.0.0.1",
                                         "2130706433",
                                         "0x7f.1",
                                         "0177.0.0.1",
                                         "1.2.3.4.5",
                                         "256.1.1.1",
                                         "1.2.3.256",
                                         "4294967296",
                                         "0xffffffff",
                                         "[::1]",
                                         "[::ffff:192.168.1.1]",
                                         "[2001:DB8::1]",
                                         "[1:2:3:4:5:6:7:8:9]",
                                         "[::1",
                                         "[1::2::3]",
                                         "[::1.2.3.4]",
                                         "[0:0:0:0:0:0:0:0]",
                                         "[1:0:0:2:0:0:0:3]",
                                         "bücher.example",
                                         "BÜCHER.example",
                                         "한국.example",
                                         "ＰＨＯＴＯＳ.example",
                                         "a。b.example",
                                         "exa mple.com",
                                         "ex%41mple.com",
                                         "ex%2fample",
                                         "a..b",
                                         "example.com.",
                                         "",
                                         "host^name",
                                         "under_score.example",
                                         "%",
                                         "1.2.3.09",
                                         "0x.0x.0",
                                         "09.1.1.1",
                                         "1.2.3.4.",
                                         "1.2.3.",
                                         "0.0.0.0",
                                         "foo.0x",
                                         "foo.09",
                                         "foo.1",
                                         "exa<mple",
                                         "a|b",
                                         "%zz",
                                         "ex%C3%BCample",
                                         "[v1.x]",
                                         "x:y"};
// 65535 is the highest port and 65536 the first out of range. Leading zeros do not count, so :0443
// is still 443, and a default port such as :443 on https reads as no port at all.
const std::vector<std::string> kPorts = {"",       "",       "",     ":443", ":0443", ":8443",          ":",
                                         ":65535", ":65536", ":44a", ":80",  ":21",   ":00000000000443"};
// The last entry has no leading slash, so it runs into whatever precedes it: after :443 it gives
// :443photos, and after an empty port it lengthens the host.
const std::vector<std::string> kPaths = {"",        "/",     "/photos/cat.jpg", "/a/../b/./c", "/%2e%2E/x",
                                         "/sp ace", "/ü",    "/a\\b",           "/{}`^|\"<>",  "/..",
                                         "/a/%2e",  "/C|/x", "photos"};
const std::vector<std::string> kQueries = {"", "", "?", "?w=800", "?a='b'&c=\"d\"", "?ü<>`", "?%zz"};
const std::vector<std::string> kFragments = {"", "", "", "#", "#frag", "#a b`<"};
const std::vector<std::string> kPads = {"", "", "", " ", "\t", "\n", "\x01", " \r\n"};

// The three shaped lists lean towards acceptance without guaranteeing it: :8443 is still refused,
// and the host may be one that does not parse.
const std::vector<std::string> kShapedSchemes = {"https", "HTTPS", "HtTpS"};
const std::vector<std::string> kShapedSeparators = {"://", ":\\\\", ":/", ":"};
const std::vector<std::string> kShapedPorts = {"", "", ":443", ":0443", ":8443"};

// A xorshift generator. Its state must not be zero, because zero would only ever produce zero;
// from a nonzero seed it never gets there.
struct Rng {
  std::uint64_t x;
  // The remainder keeps the result in 0 to n - 1, so n must be at least 1 and a list handed to
  // of() must not be empty.
  std::size_t pick(std::size_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::size_t>(x % n);
  }
  const std::string& of(const std::vector<std::string>& v) { return v[pick(v.size())]; }
};

// The seed is fixed, so one build produces the same texts on each run. The order in which the
// operands of + draw from rng is left to the compiler, so another compiler may produce other
// texts. Adding an entry to a list also changes what later draws select.
std::vector<std::string> corpus(std::size_t n) {
  Rng rng{0x9E3779B97F4A7C15ULL};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Half of them shaped like a photo address, so that every host and path
    // edge is also met where the desk would accept the address.
    const bool shaped = rng.pick(2) == 0;
    // Shaped texts leave out userinfo and fragment, since a name, a password or a fragment would
    // be enough to have the address refused.
    std::string s = rng.of(kPads) + (shaped ? rng.of(kShapedSchemes) : rng.of(kSchemes)) +
                    (shaped ? rng.of(kShapedSeparators) : rng.of(kSeparators)) +
                    (shaped ? "" : rng.of(kUserinfo)) + rng.of(kHosts) +
                    (shaped ? rng.of(kShapedPorts) : rng.of(kPorts)) + rng.of(kPaths) + rng.of(kQueries) +
                    (shaped ? "" : rng.of(kFragments)) + rng.of(kPads);
    // Now and then a tab or line break inside, which the parser drops.
    if (rng.pick(8) == 0 && !s.empty()) {
      std::size_t at = rng.pick(s.size());
      // Bytes of the form 10xxxxxx continue a UTF-8 character. For ü (C3 BC), landing on BC steps
      // back to C3. The text must stay valid UTF-8 because it travels to the oracle as JSON.
      while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        --at;  // not inside a character
      s.insert(at, rng.pick(2) == 0 ? "\t" : "\n");
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The edges of the photo address rules, and the parser's own.
const std::vector<std::string> kEdges = {
    "https://photos.example/cat.jpg",
    "HTTPS://PHOTOS.EXAMPLE/cat.jpg",
    "https://photos.example:443/cat.jpg",
    "https://photos.example:8443/cat.jpg",
    "http://photos.example/cat.jpg",
    "https://user@photos.example/cat.jpg",
    "https://user:pw@photos.example/cat.jpg",
    "https://:pw@photos.example/cat.jpg",
    "https://photos.example/cat.jpg#",
    "https://photos.example/cat.jpg#x",
    "https://2130706433/cat.jpg",
    "https://0x7F.0.0.1/",
    "https://[::1]/cat.jpg",
    "https://[::ffff:c0a8:101]/",
    "https://photos.example/photos/cat.jpg?w=800",
    "https://photos.example/",
    "https://photos.example",
    "not an address",
    "",
    "https://",
    "https://exa mple/",
    "https:photos.example/cat.jpg",
    "https:\\\\photos.example\\cat.jpg",
    "  https://photos.example/\t",
    "https://bücher.example/ü?ü#ü",
};

// The whole batch goes to Node in one run and answers are matched by position, with null standing
// for an address Node refused. A failed ASSERT leaves this function at once, so later texts go
// unchecked, while a failed EXPECT carries on.
void expect_like_node(const std::vector<std::string>& texts) {
  const Json node = oracle::run("weburl.mjs", Json(texts));
  ASSERT_EQ(node.size(), texts.size());
  std::size_t parsed = 0;
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& text = texts[i];
    const auto& want = node[i];
    const auto ours = weburl::parse(text);
    SCOPED_TRACE("address: " + Json(text).dump());
    // Agreement on whether the text parses has to be settled first: below, ours is dereferenced
    // and want is read by key.
    ASSERT_EQ(ours.has_value(), !want.is_null()) << (ours ? ours->href() : std::string("(no parse)"));
    const auto judged = upload::photo_url(text);
    if (!ours) {
      EXPECT_EQ(judged.error(), upload::kPhotoUrlUnreadable);
      continue;
    }
    ++parsed;
    EXPECT_EQ(ours->href(), want["href"].get<std::string>());
    // The parser stores the scheme without its colon; Node's protocol includes it.
    EXPECT_EQ(ours->scheme + ":", want["protocol"].get<std::string>());
    EXPECT_EQ(ours->username, want["username"].get<std::string>());
    EXPECT_EQ(ours->password, want["password"].get<std::string>());
    EXPECT_EQ(ours->host.value_or(""), want["hostname"].get<std::string>());
    EXPECT_EQ(ours->port ? std::to_string(*ours->port) : std::string(), want["port"].get<std::string>());
    // Only presence is compared here; the fragment's text is already covered by the href
    // comparison.
    EXPECT_EQ(ours->fragment.has_value(), want["fragment"].get<bool>());
    // The rule of the desk, read from Node's answer.
    const bool ok = text.size() <= 2048 && want["protocol"] == "https:" && want["username"] == "" &&
                    want["password"] == "" && want["port"] == "" && !want["fragment"].get<bool>();
    ASSERT_EQ(judged.has_value(), ok) << (judged ? "accepted" : judged.error());
    if (!judged) {
      EXPECT_EQ(judged.error(), upload::kPhotoUrlRefused);
    } else {
      ++accepted;
      EXPECT_EQ("https://" + *judged->host + judged->target(), want["href"].get<std::string>());
    }
  }
  // The corpus must reach both sides of every rule, not only refusals.
  if (texts.size() > 100) {
    // For 4000 texts this demands more than 800 parsed and more than 80 accepted. The short edge
    // list stays under the 100 threshold and skips the check.
    EXPECT_GT(parsed, texts.size() / 5);
    EXPECT_GT(accepted, texts.size() / 50);
  }
}

TEST(PhotoUrlOracle, edges_read_as_node_reads_them) {
  expect_like_node(kEdges);
}

TEST(PhotoUrlOracle, a_generated_corpus_reads_as_node_reads_it) {
  expect_like_node(corpus(4000));
}

TEST(PhotoUrl, length_limit_counts_the_text_as_received) {
  const std::string head = "https://photos.example/";
  // The head is 23 bytes, so 2025 letters fill it up to exactly 2048, the last length accepted.
  const std::string at_limit = head + std::string(2048 - head.size(), 'a');
  ASSERT_EQ(at_limit.size(), 2048U);
  EXPECT_TRUE(upload::photo_url(at_limit).has_value());
  // The message is spelled out instead of using the constant, so a change of wording fails here.
  EXPECT_EQ(upload::photo_url(at_limit + "a").error(),
            "인증정보 없는 공개 HTTPS 사진 주소(443 포트)를 사용해 주세요.");
  // Spaces the parser trims still count.
  EXPECT_EQ(upload::photo_url(at_limit + " ").error(),
            "인증정보 없는 공개 HTTPS 사진 주소(443 포트)를 사용해 주세요.");
  // Whatever the length, an address that does not parse says so.
  EXPECT_EQ(upload::photo_url(std::string(5000, 'x')).error(), "사진 HTTPS 주소를 확인해 주세요.");
}

TEST(PhotoUrl, hosts_come_out_in_the_form_the_resolver_is_given) {
  struct Case {
    const char* text;
    const char* host;
    bool ipv4;
    bool ipv6;
  };
  const Case cases[] = {
      {"https://PHOTOS.Example/x.jpg", "photos.example", false, false},
      {"https://2130706433/x.jpg", "127.0.0.1", true, false},
      {"https://0x7f.1/x.jpg", "127.0.0.1", true, false},
      {"https://[::FFFF:192.168.1.1]/x.jpg", "[::ffff:c0a8:101]", false, true},
      {"https://bücher.example/x.jpg", "xn--bcher-kva.example", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = upload::photo_url(c.text);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(*url->host, c.host);
    EXPECT_EQ(url->host_ipv4, c.ipv4);
    EXPECT_EQ(url->host_ipv6, c.ipv6);
  }
}

// Outside text of any shape: never a crash, and what is accepted is already
// in its final form (reading it again changes nothing) and is HTTPS on 443.
void accepted_is_final(const std::string& text) {
  const auto url = upload::photo_url(text);
  if (!url) {
    // RC_ASSERT reports failure to the running property, so this helper belongs inside one.
    RC_ASSERT(url.error() == upload::kPhotoUrlUnreadable || url.error() == upload::kPhotoUrlRefused);
    return;
  }
  RC_ASSERT(text.size() <= upload::kPhotoUrlMaxBytes);
  RC_ASSERT(url->scheme == "https");
  // No port means 443 here, as the parser drops the default port of https.
  RC_ASSERT(!url->port.has_value());
  RC_ASSERT(url->username.empty() && url->password.empty() && !url->fragment.has_value());
  RC_ASSERT(url->host.has_value() && !url->host->empty());
  const std::string href = url->href();
  RC_ASSERT(href == "https://" + *url->host + url->target());
  const auto again = upload::photo_url(href);
  RC_ASSERT(again.has_value());
  RC_ASSERT(again->href() == href);
  RC_ASSERT(*again->host == *url->host);
}

RC_GTEST_PROP(PhotoUrlProperty, any_text_is_refused_or_accepted_in_final_form, (const std::string& tail)) {
  // Each head drops the tail into a different place: inside a host, inside an IPv6 literal, after
  // userinfo, or, with the empty head, at the very start.
  const auto head = *rc::gen::elementOf(
      std::vector<std::string>{"https://", "HTTPS://a", "https://[", "http://", "https://u@", "", "https:"});
  accepted_is_final(head + tail);
}

RC_GTEST_PROP(PhotoUrlProperty, address_shaped_text_is_refused_or_accepted_in_final_form, ()) {
  // The last two bytes form ü together but are drawn separately, so broken UTF-8 also occurs.
  // Nothing here passes through JSON, so that is allowed.
  static const std::string kAlphabet = "aZ09.-_~:/?#[]@!$&'()*+,;=% \t\\^`{}|<>\"\x01\x7f\xc3\xbc";
  const auto piece = rc::gen::container<std::string>(rc::gen::elementOf(kAlphabet));
  const auto host =
      *rc::gen::oneOf(rc::gen::just(std::string("photos.example")), piece,
                      rc::gen::just(std::string("1.2.3.4")), rc::gen::just(std::string("[::1]")));
  // Each *piece draws a new value, so the two differ. The first may hold an @ and become userinfo,
  // or a / that ends the host early and pushes the chosen host into the path.
  accepted_is_final("https://" + *piece + host + *piece);
}

}  // namespace
}  // namespace photo_url_test
