// Link previews of the customer and buy pages: the text pieces (escaping,
// clipping, identifiers, the safe path, the base address), the tag block and
// its injection, and the two routes through the real router and gates.
#include "server/og.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "server/phone_files.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"

namespace og_test {
namespace {

namespace og = server::og;
using std::nullopt;
using std::optional;
using std::string;

const string kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";  // 46, Base58, "Qm"

// A small page of the shape the shipped documents have.
const string kPage =
    "<html><head>\n<title>Sablewick</title>\n    <!--og--><meta property=\"og:title\" content=\"주문하기\" />\n"
    "    <!--/og-->\n</head><body></body></html>";

// Returns what stands between the first `from` and the first `to` after it. When either is not
// found it returns a readable marker instead of throwing, so a failed comparison names the text
// that was looked for.
string between(const string& text, const string& from, const string& to) {
  const auto a = text.find(from);
  if (a == string::npos) return "(missing " + from + ")";
  const auto b = text.find(to, a + from.size());
  if (b == string::npos) return "(unterminated " + from + ")";
  return text.substr(a + from.size(), b - a - from.size());
}

// Reads the content of the first tag in which `key`, a closing quote and the content attribute
// follow one another. Only the end of the name has to match: "og:title" works without its property
// part, while "description" alone would also match inside "og:description". Callers therefore pass
// the key with a leading quote to reach the plain description row.
string content_of(const string& page, const string& key) {
  return between(page, key + "\" content=\"", "\" />");
}

string title_of(const string& page) {
  return between(page, "<title>", "</title>");
}

TEST(OgText, escapes_attribute_characters_and_drops_controls) {
  // Tab, line feed and carriage return each become one space, while other control characters
  // vanish. The literal with \x01 is split because a hex escape takes every hex digit that
  // follows: "\x01b" would be read as a single character. U+0085 and U+009F take two bytes each in
  // UTF-8, so dropping them needs whole characters, not single bytes.
  struct Case {
    string in;
    string out;
  } cases[] = {
      {"a\"b", "a&quot;b"},
      {"R&D", "R&amp;D"},
      {"it's", "it&#39;s"},
      {"<b>", "&lt;b&gt;"},
      {"a\tb\nc\rd", "a b c d"},
      {string("a\x01") + "b\x1f" + "c\x7f", "abc"},
      {"x\u0085y\u009fz\u00a0", "xyz\u00a0"},  // C1 controls dropped, no-break space kept
      {"봄 카페 ☕", "봄 카페 ☕"},
  };
  for (const auto& c : cases) EXPECT_EQ(og::attr(c.in), c.out) << c.in;
}

TEST(OgText, clips_by_characters_after_trimming) {
  // The limit counts kept characters and the ellipsis comes on top: 70 letters cut at 60 give 61
  // characters.
  EXPECT_EQ(og::clip(string(70, 'a'), 60), string(60, 'a') + "…");
  // Spaces go before counting. The input is 64 characters long, but the 60 left after trimming
  // fit, so no ellipsis is added.
  EXPECT_EQ(og::clip("  " + string(60, 'a') + "  ", 60), string(60, 'a'));
  // One such letter takes three bytes in UTF-8, so 61 of them are 183 bytes. A cut at 60 bytes
  // would keep only 20 letters.
  string korean;
  for (int i = 0; i < 61; ++i) korean += "가";
  string sixty;
  for (int i = 0; i < 60; ++i) sixty += "가";
  EXPECT_EQ(og::clip(korean, 60), sixty + "…");  // letters, never bytes, are counted and kept whole
  EXPECT_EQ(og::clip("   ", 10), "");
}

TEST(OgText, recognises_only_base58_identifiers_beginning_with_qm) {
  EXPECT_TRUE(og::cid_v0(kCid));
  // Each entry breaks one rule: 45 or 47 characters instead of 46, or a wrong second letter. The
  // entries padded with 0, O, I, l or a slash have the right length and prefix, so only the
  // alphabet check can refuse them; Base58 leaves those characters out.
  const string wrong[] = {kCid.substr(0, 45), kCid + "a", "Qn" + kCid.substr(2), "Qm" + string(44, '0'),
                          "Qm" + string(44, 'O'), "Qm" + string(44, 'I'), "Qm" + string(44, 'l'),
                          "Qm" + string(43, 'a') + "/", ""};
  for (const auto& w : wrong) EXPECT_FALSE(og::cid_v0(w)) << w;
}

TEST(OgText, keeps_a_safe_path_of_at_most_200_characters) {
  // Unwanted characters are dropped first, then the leading slash is checked, then the length is
  // cut. In the last case 100 carets vanish and "/" plus 199 letters make 200; cutting before
  // dropping would leave only 99 letters. Percent escapes pass through undecoded, and text that
  // does not begin with a slash becomes "/" as a whole.
  struct Case {
    string in;
    string out;
  } cases[] = {
      {"/?table=3&x=a^b|c", "/?table=3&x=abc"},
      {"/?table=창가<script>", "/?table=script"},
      {"/buy?id=a%20b~c_d.e-f", "/buy?id=a%20b~c_d.e-f"},
      {"", "/"},
      {"table=3", "/"},
      {"^/x", "/x"},  // dropped characters do not count, so the kept text still begins with "/"
      {"/" + string(250, 'a'), "/" + string(199, 'a')},
      {"/" + string(100, '^') + string(250, 'b'), "/" + string(199, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(og::safe_path_q(c.in), c.out) << c.in;
}

TEST(OgBase, prefers_the_tunnel_then_the_host_with_its_scheme) {
  struct Case {
    const char* what;
    optional<string> tunnel, host, proto;
    // Empty when neither input yields a usable address. A blank host counts the same as an absent
    // one.
    optional<string> base;
  } cases[] = {
      {"tunnel with slashes wins over the host", "https://abc-def.trycloudflare.com//", "192.168.0.7:8790", nullopt,
       "https://abc-def.trycloudflare.com"},
      {"tunnel trimmed", "  http://10.0.0.2:8790/ ", nullopt, nullopt, "http://10.0.0.2:8790"},
      {"tunnel of another scheme falls to the host", "ftp://x.example", "shop.example.com", nullopt,
       "https://shop.example.com"},
      {"tunnel with a bad host falls to the host", "https://a_b.example", "localhost:8790", nullopt,
       "http://localhost:8790"},
      {"shop network", nullopt, "192.168.0.7:8790", nullopt, "http://192.168.0.7:8790"},
      {"ten network", nullopt, "10.1.2.3", nullopt, "http://10.1.2.3"},
      {"loopback", nullopt, "127.0.0.1:8790", nullopt, "http://127.0.0.1:8790"},
      {"forwarded HTTPS in capitals", nullopt, "localhost:8790", " HTTPS ", "https://localhost:8790"},
      {"forwarded http", nullopt, "shop.example.com", "http", "http://shop.example.com"},
      {"other forwarded values are ignored", nullopt, "shop.example.com", "wss", "https://shop.example.com"},
      {"public name", nullopt, "shop.example.com", nullopt, "https://shop.example.com"},
      {"underscore", nullopt, "my_shop.example", nullopt, nullopt},
      {"slash", nullopt, "evil.example/x", nullopt, nullopt},
      {"space inside", nullopt, "a b", nullopt, nullopt},
      {"too long", nullopt, string(254, 'a'), nullopt, nullopt},
      {"longest allowed", nullopt, string(253, 'a'), nullopt, "https://" + string(253, 'a')},
      {"blank", nullopt, "  ", nullopt, nullopt},
      {"nothing", nullopt, nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(og::base_from(c.tunnel, c.host, c.proto), c.base) << c.what;
}

TEST(OgBlock, writes_the_rows_in_order_with_the_markers_indent) {
  // Title and description go in raw and come out escaped, so a caller that escaped them first
  // would get "&amp;amp;". The first row has no indent and the text ends in a newline and four
  // spaces, because the block lands right between the two markers: the opening marker's own indent
  // serves the first row, and the last spaces indent the closing marker.
  EXPECT_EQ(og::tags("카페 \"봄\"", "커피 & 빵", "https://s.example/ipfs/" + kCid, "https://s.example/?table=3"),
            "<meta property=\"og:type\" content=\"website\" />\n"
            "    <meta property=\"og:title\" content=\"카페 &quot;봄&quot;\" />\n"
            "    <meta property=\"og:description\" content=\"커피 &amp; 빵\" />\n"
            "    <meta name=\"description\" content=\"커피 &amp; 빵\" />\n"
            "    <meta property=\"og:url\" content=\"https://s.example/?table=3\" />\n"
            "    <meta property=\"og:image\" content=\"https://s.example/ipfs/" +
                kCid +
                "\" />\n"
                "    <meta name=\"twitter:card\" content=\"summary_large_image\" />\n"
                "    ");
  // Without an image and address their two rows are left out entirely, not written empty, and the
  // card type drops from the large one to "summary".
  EXPECT_EQ(og::tags("a", "b", nullopt, nullopt),
            "<meta property=\"og:type\" content=\"website\" />\n"
            "    <meta property=\"og:title\" content=\"a\" />\n"
            "    <meta property=\"og:description\" content=\"b\" />\n"
            "    <meta name=\"description\" content=\"b\" />\n"
            "    <meta name=\"twitter:card\" content=\"summary\" />\n"
            "    ");
}

TEST(OgBlock, injects_between_the_markers_and_into_the_title) {
  // The block is inserted as given, replacing the default rows. Both markers stay in the page.
  const string out = og::inject(kPage, "봄", "[block]");
  EXPECT_EQ(out, "<html><head>\n<title>봄</title>\n    <!--og-->[block]<!--/og-->\n</head><body></body></html>");

  // Closing marker first: the defaults stay, the title is still replaced.
  const string backwards = "<title>Sablewick</title><!--/og-->x<!--og-->";
  EXPECT_EQ(og::inject(backwards, "봄", "[block]"), "<title>봄</title><!--/og-->x<!--og-->");
  // No title element, or a blank title: that part stays.
  EXPECT_EQ(og::inject("<!--og-->d<!--/og-->", "봄", "[b]"), "<!--og-->[b]<!--/og-->");
  // A blank title must not wipe the page's own one, although the block is still given.
  EXPECT_EQ(og::inject(kPage, "  ", "[b]").find("<title>Sablewick</title>") != string::npos, true);
  // A closing tag that stands before the opening one does not count as its end, so nothing is
  // replaced.
  EXPECT_EQ(og::inject("</title><title>", "봄", "[b]"), "</title><title>");
}

TEST(OgCustomer, leaves_the_page_as_embedded_without_a_shop_name) {
  // An absent, blank or non-string name, and a shop that is not an object, all give back the page
  // byte for byte. Knowing the base address is not enough to write a block.
  for (const Json& shop : {Json::object(), Json{{"name", "   "}}, Json{{"name", 5}}, Json::array()})
    EXPECT_EQ(og::customer(kPage, shop, "http://192.168.0.7:8790", "/"), kPage) << shop.dump();
}

TEST(OgCustomer, escapes_and_clips_the_name_and_description) {
  // The line feed in the name becomes a space, and the quotes, ampersand and angle brackets are
  // escaped in the title element as well as in the attributes.
  const string out = og::customer(kPage, Json{{"name", "A \"B\" & <C>\nD"}}, nullopt, "/");
  EXPECT_EQ(title_of(out), "A &quot;B&quot; &amp; &lt;C&gt; D");
  EXPECT_EQ(content_of(out, "og:title"), "A &quot;B&quot; &amp; &lt;C&gt; D");
  // No description: both description rows read the default sentence.
  EXPECT_EQ(content_of(out, "og:description"), "주문·예약 · 레이븐코인 결제");
  EXPECT_EQ(content_of(out, "\"description"), "주문·예약 · 레이븐코인 결제");
  // No base: neither og:url nor og:image, and a small card.
  EXPECT_EQ(out.find("og:url"), string::npos);
  EXPECT_EQ(out.find("og:image"), string::npos);
  EXPECT_EQ(content_of(out, "twitter:card"), "summary");

  // The name is limited to 60 characters and the description to 110, each followed by an ellipsis
  // when cut.
  const string long_out =
      og::customer(kPage, Json{{"name", string(70, 'n')}, {"description", string(200, 'd')}}, nullopt, "/");
  EXPECT_EQ(title_of(long_out), string(60, 'n') + "…");
  EXPECT_EQ(content_of(long_out, "og:title"), string(60, 'n') + "…");
  EXPECT_EQ(content_of(long_out, "og:description"), string(110, 'd') + "…");
  EXPECT_EQ(content_of(long_out, "\"description"), string(110, 'd') + "…");
}

TEST(OgCustomer, points_the_image_at_this_servers_ipfs_route_only_for_a_clean_icon) {
  const string base = "http://192.168.0.7:8790";
  // An icon is an identifier, optionally followed by one file name of up to 40 characters: 36
  // letters plus ".png" is 40 and passes, 37 plus ".png" is 41 and fails. A second path level, an
  // empty name, a space or a full web address is refused. Spaces around the whole value are
  // trimmed.
  struct Case {
    string icon;
    optional<string> image;
  } cases[] = {
      {kCid, base + "/ipfs/" + kCid},
      {" " + kCid + " ", base + "/ipfs/" + kCid},
      {kCid + "/logo.png", base + "/ipfs/" + kCid + "/logo.png"},
      {kCid + "/a/logo.png", nullopt},
      {kCid + "/" + string(37, 'a') + ".png", nullopt},  // 41 characters
      {kCid + "/" + string(36, 'a') + ".png", base + "/ipfs/" + kCid + "/" + string(36, 'a') + ".png"},
      {kCid + "/..png", nullopt},
      {kCid + "/", nullopt},
      {kCid + "/lo go.png", nullopt},
      {"Qn" + kCid.substr(2), nullopt},
      {"https://elsewhere.example/x.png", nullopt},
  };
  for (const auto& c : cases) {
    // A refused icon costs only the image; the page address is still written. The path is filtered
    // first, "a^b|c" becoming "abc", and escaped afterwards.
    const string out = og::customer(kPage, Json{{"name", "봄"}, {"icon", c.icon}}, base, "/?table=3&x=a^b|c");
    // The attribute holds the address escaped: "&" is written "&amp;".
    EXPECT_EQ(content_of(out, "og:url"), base + "/?table=3&amp;x=abc") << c.icon;
    // The image row and the card type change together: a large card is announced only when there
    // is an image to show.
    if (c.image) {
      EXPECT_EQ(content_of(out, "og:image"), *c.image) << c.icon;
      EXPECT_EQ(content_of(out, "twitter:card"), "summary_large_image") << c.icon;
    } else {
      EXPECT_EQ(out.find("og:image"), string::npos) << c.icon;
      EXPECT_EQ(content_of(out, "twitter:card"), "summary") << c.icon;
    }
  }
}

TEST(OgBuy, titles_the_offer_by_quantity_and_asset) {
  const Json offer = {{"asset", "SHOP/COFFEE"}, {"qty", 3}, {"shop", "봄 카페"}, {"image", kCid}};
  const string out = og::buy(kPage, offer, "https://s.example", "/buy?id=o1");
  EXPECT_EQ(title_of(out), "3 × SHOP/COFFEE");
  EXPECT_EQ(content_of(out, "og:title"), "3 × SHOP/COFFEE");
  EXPECT_EQ(content_of(out, "og:description"), "봄 카페 · 레이븐코인으로 바로 삽니다.");
  EXPECT_EQ(content_of(out, "og:url"), "https://s.example/buy?id=o1");
  EXPECT_EQ(content_of(out, "og:image"), "https://s.example/ipfs/" + kCid);

  // The quantity is shown only for a whole number above 1. The largest unsigned 64-bit value does
  // not fit a signed one and would wrap to -1 in a plain conversion; it too gives the bare asset
  // name.
  for (const Json& qty : {Json(1), Json(1.5), Json("3"), Json(), Json(0), Json(-4),
                          Json(std::numeric_limits<std::uint64_t>::max())}) {
    Json o = {{"asset", "SHOP/COFFEE"}};
    // A null entry stands for an offer without the key, so that case tests absence and not a
    // stored null.
    if (!qty.is_null()) o["qty"] = qty;
    EXPECT_EQ(title_of(og::buy(kPage, o, nullopt, "/buy")), "SHOP/COFFEE") << qty.dump();
  }
  // Without a shop name the description loses its separator too. The leading space rules this
  // image out, while a shop icon with the same space is accepted.
  const string plain = og::buy(kPage, Json{{"asset", "X"}, {"image", " " + kCid}}, "https://s.example", "/buy");
  EXPECT_EQ(content_of(plain, "og:description"), "레이븐코인으로 바로 삽니다.");
  EXPECT_EQ(plain.find("og:image"), string::npos);  // the image is taken untrimmed
}

TEST(OgBuy, leaves_the_page_as_embedded_without_an_offer_or_asset) {
  // No offer, a blank asset and an absent asset are treated alike: the embedded defaults stay,
  // even when a quantity and a base address are known.
  EXPECT_EQ(og::buy(kPage, nullopt, "https://s.example", "/buy"), kPage);
  EXPECT_EQ(og::buy(kPage, Json{{"asset", "  "}, {"qty", 2}}, "https://s.example", "/buy"), kPage);
  EXPECT_EQ(og::buy(kPage, Json{{"qty", 2}}, "https://s.example", "/buy"), kPage);
}

// ---------------------------------------------------------------------------
// The routes behind the router.

server::Request get(string target, string host = "192.168.0.7:8790", std::vector<server::Header> extra = {}) {
  server::Request request;
  request.method = "GET";
  request.target = std::move(target);
  request.headers = std::move(extra);
  // Host is added after the extra headers are moved in; the other way round, that assignment would
  // discard it.
  request.headers.push_back({"Host", std::move(host)});
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

// Makes the lock's holder fail: the exception leaves the block while the guard is alive, so the
// guard is destroyed during unwinding. The buy page test shows the effect, as a stored offer can
// no longer be read afterwards.
template <class T>
void poison(server::Shared<T>& field) {
  try {
    // The guard needs a name. As a temporary it would be released at the end of this statement,
    // before the throw.
    auto held = field->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
}

// GoogleTest builds a new fixture for each test, so a state filled or poisoned in one test does
// not reach the next.
class OgRoutes : public testing::Test {
 protected:
  // Builds a new router for each request over the same state, so changes made between two calls
  // are seen by the second. The call blocks until the response is ready.
  server::Response run(server::Request request) {
    return rt::block(server::build_phone_router(state)->run(std::move(request)));
  }
  // A page that is not embedded yields a placeholder text, so the comparisons fail visibly instead
  // of reading an empty optional.
  static string embedded(const char* name) { return string(phone_files::file(name).value_or("(not built)")); }

  server::ServerState state;
};

TEST_F(OgRoutes, customer_page_carries_the_shops_preview_with_one_header) {
  **state.shop->lock() = Json{{"name", "봄 카페"}, {"description", "커피와 빵"}, {"icon", kCid}};
  // The guard that filled in the shop was a temporary and is already released here, so the handler
  // can take the same lock.
  const auto answer = run(get("/?table=3"));
  ASSERT_EQ(answer.status, 200u);
  // Stops the test on a wrong count, because the next lines index the first header.
  ASSERT_EQ(answer.headers.size(), 1u);
  EXPECT_EQ(answer.headers[0].name, "content-type");
  EXPECT_EQ(answer.headers[0].value, "text/html; charset=utf-8");
  EXPECT_EQ(title_of(answer.body), "봄 카페");
  EXPECT_EQ(content_of(answer.body, "og:title"), "봄 카페");
  EXPECT_EQ(content_of(answer.body, "og:description"), "커피와 빵");
  EXPECT_EQ(content_of(answer.body, "og:url"), "http://192.168.0.7:8790/?table=3");
  EXPECT_EQ(content_of(answer.body, "og:image"), "http://192.168.0.7:8790/ipfs/" + kCid);
  EXPECT_EQ(content_of(answer.body, "twitter:card"), "summary_large_image");
  // Only the title and the block changed: the page's code is the embedded one.
  const string page = embedded("/customer.html");
  EXPECT_EQ(answer.body.substr(answer.body.find("<!--/og-->")), page.substr(page.find("<!--/og-->")));
}

TEST_F(OgRoutes, customer_page_goes_out_as_embedded_with_its_defaults_when_nothing_is_known) {
  // The defaults are checked on the embedded page itself first; comparing whole bodies afterwards
  // then proves that visitors get exactly these texts.
  const string page = embedded("/customer.html");
  EXPECT_EQ(title_of(page), "Sablewick");
  EXPECT_EQ(content_of(page, "og:type"), "website");
  EXPECT_EQ(content_of(page, "og:title"), "주문하기");
  EXPECT_EQ(content_of(page, "og:description"), "QR을 찍으면 이 화면이 뜹니다. 앱을 깔지 않으셔도 됩니다.");
  EXPECT_EQ(content_of(page, "twitter:card"), "summary");

  **state.shop->lock() = Json{{"name", "  "}};
  EXPECT_EQ(run(get("/")).body, page);
  // A shop that cannot be read must not take the ordering page down: the answer is still 200 with
  // the defaults.
  poison(state.shop);
  const auto answer = run(get("/"));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, page);
}

TEST_F(OgRoutes, customer_page_builds_its_links_from_the_request_host) {
  **state.shop->lock() = Json{{"name", "봄"}, {"icon", kCid}};
  // The forwarded protocol decides the scheme; one with a control character
  // is not read at all.
  const auto secure = run(get("/", "localhost:8790", {{"X-Forwarded-Proto", "HTTPS"}}));
  // Without the forwarded header localhost would get http, so https here shows that the header
  // reached the base address.
  EXPECT_EQ(content_of(secure.body, "og:url"), "https://localhost:8790/");
  const auto odd = run(get("/", "127.0.0.1:8790", {{"X-Forwarded-Proto", "https\x01"}}));
  // With the header ignored, the loopback address falls back to http.
  EXPECT_EQ(content_of(odd.body, "og:url"), "http://127.0.0.1:8790/");
  // A host the preview cannot use leaves out both links.
  const auto bad = run(get("/", "my_shop.local:8790"));
  ASSERT_EQ(bad.status, 200u);
  EXPECT_EQ(title_of(bad.body), "봄");
  EXPECT_EQ(bad.body.find("og:url"), string::npos);
  EXPECT_EQ(bad.body.find("og:image"), string::npos);
  EXPECT_EQ(content_of(bad.body, "twitter:card"), "summary");
}

TEST_F(OgRoutes, buy_page_shows_the_published_offer_and_nothing_for_others) {
  (*state.offers->lock())->emplace("o1", Json{{"asset", "SHOP/COFFEE"}, {"qty", 3}, {"shop", "봄 카페"}});
  const auto answer = run(get("/buy?id=o1"));
  ASSERT_EQ(answer.status, 200u);
  ASSERT_EQ(answer.headers.size(), 1u);
  EXPECT_EQ(answer.headers[0].value, "text/html; charset=utf-8");
  EXPECT_EQ(title_of(answer.body), "3 × SHOP/COFFEE");
  EXPECT_EQ(content_of(answer.body, "og:description"), "봄 카페 · 레이븐코인으로 바로 삽니다.");
  EXPECT_EQ(content_of(answer.body, "og:url"), "http://192.168.0.7:8790/buy?id=o1");

  const string page = embedded("/buy.html");
  EXPECT_EQ(title_of(page), "Sablewick");
  EXPECT_EQ(content_of(page, "og:title"), "물건 사기");
  EXPECT_EQ(content_of(page, "og:description"), "레이븐코인으로 바로 삽니다.");
  // No id, an unknown id and, after the poisoning, an id that is stored but unreadable all give
  // the same embedded page.
  EXPECT_EQ(run(get("/buy")).body, page);
  EXPECT_EQ(run(get("/buy?id=o2")).body, page);
  poison(state.offers);
  EXPECT_EQ(run(get("/buy?id=o1")).body, page);
}

TEST_F(OgRoutes, buy_page_refuses_a_query_it_cannot_read_in_plain_text) {
  // "%zz" is not a valid percent escape, so the query cannot be decoded. That is answered with an
  // error, unlike an absent or unknown id, which still gets the page.
  const auto answer = run(get("/buy?id=%zz"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "Invalid query string");
}

}  // namespace
}  // namespace og_test
