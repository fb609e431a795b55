// The phone server's fixed answers through the whole router (both gates in
// front): the built files with their content types and cache headers, the
// face images, the QR picture, the retired move route, the wallet page's
// loopback gate, the integrity manifest against the served bytes, and the
// content policies the built pages carry.
#include "server/phone_static.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cert_assets.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/text.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/phone_routes.h"
#include "server/server_state.h"
#include "support/testing.h"

namespace phone_static_test {
namespace {

using server::Header;
using server::Request;
using server::Response;

// The expiry is the largest value the type holds, so the owner token cannot run out during a test.
server::ServerState live_state() {
  server::ServerState state;
  **state.owner_token->lock() = std::string(64, 'a');
  **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
  return state;
}

// A phone on the shop network.
Request inside(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = {{"Host", "192.168.0.5:8790"}};
  // Both the Host and the peer are on the shop network, so neither the Host check nor the peer
  // check can take this for the desk.
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

// The desk's own web view.
Request desk(std::string target) {
  Request request;
  request.method = "GET";
  request.target = std::move(target);
  // Host and peer both name loopback and no forwarding header is present. The wallet page needs
  // all of this at once, and its test changes one part at a time.
  request.headers = {{"Host", "127.0.0.1:8790"}};
  request.peer = server::Peer{"127.0.0.1", 41000};
  return request;
}

// A missing header gives "(none)" and not an empty string, so the tables can state that a header
// must be absent, and a header sent with an empty value still differs.
std::string header_of(const Response& response, std::string_view name) {
  const auto value = server::first_header(response.headers, name);
  return value ? std::string(*value) : std::string("(none)");
}

// Reads from the build folder in binary mode, so the bytes compare exactly with what the router
// serves, pictures included. A file that cannot be opened reads as an empty string.
std::string built(std::string_view name) {
  std::ifstream in(testing_support::binary_dir() / "phone-dist" / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Encodes the 32 raw digest bytes, not their hex form, as the browser's integrity format wants.
// That gives 44 characters, the last one "=".
std::string sri(std::string_view bytes) {
  const auto d = digest::sha256(bytes);
  return "sha256-" + cert_assets::b64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// The policy of a page's meta element.
std::string page_policy(const std::string& html) {
  // The raw string has its own delimiter because the pattern contains a bracket followed by a
  // quote, which would end a plain one. The two attributes must stand in this order; a page
  // written otherwise yields an empty policy.
  static const std::regex meta(R"re(<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)")re");
  std::smatch m;
  return std::regex_search(html, m, meta) ? m[1].str() : std::string();
}

// Gives the value of one directive: from "default-src 'none'; img-src 'self'" the name "img-src"
// gives "'self'". A name that is absent, or stands without a value, gives "(none)".
std::string directive(const std::string& policy, std::string_view name) {
  std::size_t from = 0;
  while (from <= policy.size()) {
    // With no further ";" the search result is cut to the length of the policy, so the last piece
    // runs to the end, and the step past it ends the loop.
    const std::size_t end = std::min(policy.find(';', from), policy.size());
    const std::string_view trimmed = text::trim(std::string_view(policy).substr(from, end - from));
    // The space after the name keeps "script-src" from matching a longer name such as
    // "script-src-elem".
    if (trimmed.starts_with(std::string(name) + " ")) return std::string(trimmed.substr(name.size() + 1));
    from = end + 1;
  }
  return "(none)";
}

// Each test gets a router of its own over a live state. Requests enter through run(), so they pass
// the gates before they reach a route.
class PhoneStatic : public testing::Test {
 protected:
  Response run(Request request) { return rt::block(router->run(std::move(request))); }

  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(live_state());
};

TEST_F(PhoneStatic, serves_each_built_file_with_its_type_and_cache) {
  // One address, the built file behind it and the two headers expected with it; "(none)" in cache
  // means the header must not be sent.
  struct Case {
    std::string path;
    std::string file;
    std::string type;
    std::string cache;
  };
  const std::string js = "application/javascript; charset=utf-8";
  const std::string html = "text/html; charset=utf-8";
  // The two integrity files are marked no-store so that a stored copy is not checked against newer
  // scripts. "/wallet" is not in the table because a phone on the shop network is refused there.
  const std::vector<Case> cases = {
      {"/admin", "admin.html", html, "(none)"},
      {"/staff", "staff.html", html, "(none)"},
      {"/scan", "scan.html", html, "(none)"},
      {"/shops", "shops.html", html, "(none)"},
      {"/wallet.bundle.js", "wallet.bundle.js", js, "(none)"},
      {"/shop-seal.bundle.js", "shop-seal.bundle.js", js, "(none)"},
      {"/shops.bundle.js", "shops.bundle.js", js, "(none)"},
      {"/wallet-boot.js", "wallet-boot.js", js, "(none)"},
      {"/wallet-integrity.js", "wallet-integrity.js", js, "no-store"},
      {"/wallet-integrity.json", "wallet-integrity.json", "application/json", "no-store"},
      {"/i18n.js", "i18n.js", js, "public, max-age=3600"},
      {"/zibo.js", "zibo.js", js, "(none)"},
      {"/help.js", "help.js", js, "(none)"},
      {"/tabs.js", "tabs.js", js, "(none)"},
      {"/report.js", "report.js", js, "(none)"},
      {"/icon.svg", "icon.svg", "image/svg+xml; charset=utf-8", "(none)"},
      {"/favicon-32.png", "favicon-32.png", "image/png", "(none)"},
      {"/rvn-icon-192.png", "rvn-icon-192.png", "image/png", "(none)"},
      {"/manifest.json", "manifest.json", "application/manifest+json; charset=utf-8", "(none)"},
  };
  for (const Case& c : cases) {
    Request request = inside("GET", c.path);
    const Response answer = run(request);
    EXPECT_EQ(answer.status, 200u) << c.path;
    EXPECT_EQ(header_of(answer, "content-type"), c.type) << c.path;
    EXPECT_EQ(header_of(answer, "cache-control"), c.cache) << c.path;
    // Byte for byte, so a router that altered or cut a built file would fail here.
    EXPECT_EQ(answer.body, built(c.file)) << c.path;
    // The pages declare their own policies; the server sends none.
    EXPECT_EQ(header_of(answer, "content-security-policy"), "(none)") << c.path;
  }
}

TEST_F(PhoneStatic, head_answers_the_headers_of_get_without_a_body) {
  const Response get = run(inside("GET", "/i18n.js"));
  const Response head = run(inside("HEAD", "/i18n.js"));
  EXPECT_EQ(head.status, 200u);
  // Compared with the GET answer, so the two methods cannot drift apart.
  EXPECT_EQ(header_of(head, "content-type"), header_of(get, "content-type"));
  EXPECT_EQ(header_of(head, "cache-control"), "public, max-age=3600");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(PhoneStatic, the_integrity_manifest_holds_the_digests_of_the_served_scripts_in_order) {
  const Json manifest = Json::parse(run(inside("GET", "/wallet-integrity.json")).body);
  EXPECT_EQ(manifest["version"], 1);
  EXPECT_TRUE(std::regex_match(manifest["sourceDigest"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  // The order is not alphabetical, so the comparison below holds only if the manifest lists its
  // assets in this order and the parser keeps it.
  const std::vector<std::string> six = {"/report.js",        "/i18n.js", "/shop-seal.bundle.js",
                                        "/wallet.bundle.js", "/help.js", "/wallet-boot.js"};
  std::vector<std::string> listed;
  for (const auto& [path, value] : manifest["assets"].items())
    listed.push_back(path);
  EXPECT_EQ(listed, six);
  // Hashes the body the router serves and not the file on disk, since a browser checks the bytes
  // it receives.
  for (const auto& path : six)
    EXPECT_EQ(manifest["assets"][path], sri(run(inside("GET", path)).body)) << path;
}

TEST_F(PhoneStatic, face_names_reduce_to_the_seven_pictures) {
  const std::string sleep = built("vezav-sleep.webp");
  // The container marks at bytes 0 and 8 show that the file was found and is a WebP picture. An
  // empty read would make the comparisons below say nothing.
  ASSERT_EQ(sleep.substr(0, 4), "RIFF");
  ASSERT_EQ(sleep.substr(8, 4), "WEBP");
  // Different spellings that must all come down to "sleep". In the last one the prefix stands
  // twice and two endings follow each other, and both are taken off.
  for (const std::string path :
       {"/vezav-sleep.webp", "/vezav-sleep.png", "/sleep", "/vezav-vezav-sleep.png.webp"}) {
    const Response answer = run(inside("GET", path));
    EXPECT_EQ(answer.status, 200u) << path;
    EXPECT_EQ(header_of(answer, "content-type"), "image/webp") << path;
    EXPECT_EQ(header_of(answer, "cache-control"), "public, max-age=604800, immutable") << path;
    EXPECT_EQ(answer.body, sleep) << path;
  }
  // With "sleep" these make up the seven. Each must differ from the sleeping face, so a router
  // that gave one picture for all of them would fail.
  for (const std::string name : {"face", "head", "hello", "wait", "happy", "worry"}) {
    const Response answer = run(inside("GET", "/vezav-" + name + ".webp"));
    EXPECT_EQ(answer.status, 200u) << name;
    EXPECT_EQ(answer.body, built("vezav-" + name + ".webp")) << name;
    EXPECT_NE(answer.body, sleep) << name;
  }
}

TEST_F(PhoneStatic, other_single_segments_answer_404_with_an_empty_body) {
  // Names that do not reduce to a picture. Case counts, so "Sleep" is unknown, and "/vezav-" and
  // "/.webp" leave nothing. "sleep.webp.png" fails although "sleep.png.webp" works, which fits
  // taking ".webp" off first and ".png" after it: here that leaves "sleep.webp".
  for (const std::string path :
       {"/vezav-Sleep.webp", "/vezav-", "/favicon.ico", "/sw.js", "/apple-touch-icon.png", "/.webp",
        "/vezav-sleepy.webp", "/vezav-sleep.webp.png"}) {
    const Response answer = run(inside("GET", path));
    EXPECT_EQ(answer.status, 404u) << path;
    EXPECT_EQ(header_of(answer, "content-type"), "text/plain") << path;
    // A name that is missing now may be served later, so the refusal must not be kept.
    EXPECT_EQ(header_of(answer, "cache-control"), "no-store") << path;
    EXPECT_TRUE(answer.body.empty()) << path;
  }
}

// Every icon the web-app manifest names is served (the large one included).
TEST_F(PhoneStatic, every_icon_the_manifest_names_is_served_as_png) {
  const Json manifest = Json::parse(run(inside("GET", "/manifest.json")).body);
  EXPECT_EQ(manifest["start_url"], "/wallet");
  EXPECT_EQ(manifest["description"], "Ravencoin wallet, shop and rooms — 레이븐 지갑·가게·이야기");
  ASSERT_EQ(manifest["icons"].size(), 3u);
  for (const auto& icon : manifest["icons"]) {
    const std::string src = icon["src"];
    const Response answer = run(inside("GET", src));
    // Stops at an icon that is not served, because the checks below read bytes from its body.
    ASSERT_EQ(answer.status, 200u) << src;
    EXPECT_EQ(header_of(answer, "content-type"), "image/png") << src;
    // The width stands in bytes 16 to 19 of a PNG, after the 8-byte signature and the length and
    // type of the first chunk, so the body must be long enough to read it.
    ASSERT_GT(answer.body.size(), 24u);
    EXPECT_EQ(answer.body.substr(1, 3), "PNG");
    // The IHDR width matches the size the manifest claims.
    const auto* b = reinterpret_cast<const unsigned char*>(answer.body.data());
    // The four bytes run from high to low: 0, 0, 0, 192 gives 192. They are read as unsigned,
    // since a plain char may turn 192 into a negative number.
    const unsigned width = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
    // The claimed size must be square: a width of 192 is compared with "192x192".
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(width), icon["sizes"].get<std::string>()) << src;
  }
}

TEST_F(PhoneStatic, qr_takes_a_text_of_1_to_512_bytes) {
  // Each letter takes nine characters in the query but three bytes once decoded: 170 * 3 + 2 =
  // 512. The query text itself is 1532 characters long, so accepting it shows that the limit
  // counts decoded bytes.
  std::string encoded_512;  // 170 three-byte letters and two more bytes
  for (int i = 0; i < 170; ++i)
    encoded_512 += "%EA%B0%80";
  encoded_512 += "ab";
  struct Case {
    std::string query;
    unsigned status;
  };
  // Both sides of the limit, plain and encoded: 512 bytes pass and 513 do not. An empty text,
  // another parameter and no query at all are refused alike.
  const std::vector<Case> cases = {
      {"text=hello", 200},
      {"text=" + std::string(512, 'x'), 200},
      {"text=" + encoded_512, 200},
      {"text=" + encoded_512 + "c", 400},
      {"text=" + std::string(513, 'x'), 400},
      {"text=", 400},
      {"other=1", 400},
      {"", 400},
  };
  for (const Case& c : cases) {
    const Response answer = run(inside("GET", "/api/qr?" + c.query));
    // The message is cut to 40 characters because some of these queries run to hundreds.
    EXPECT_EQ(answer.status, c.status) << c.query.substr(0, 40);
    if (c.status == 200) {
      EXPECT_EQ(header_of(answer, "content-type"), "image/svg+xml");
      EXPECT_NE(answer.body.find("<svg"), std::string::npos);
    } else {
      EXPECT_EQ(header_of(answer, "content-type"), "text/plain");
      EXPECT_TRUE(answer.body.empty());
    }
  }
  // A query the router cannot read gets the router's own refusal, not the route's.
  const Response malformed = run(inside("GET", "/api/qr?text=%zz"));
  EXPECT_EQ(malformed.status, 400u);
  // The route's own 400 has an empty body, so a body here shows that the refusal came from
  // elsewhere.
  EXPECT_FALSE(malformed.body.empty());
}

TEST_F(PhoneStatic, move_is_refused_whatever_the_code) {
  // One code of six digits and one that is no number get the same answer, so the route does not
  // look at the code.
  for (const std::string code : {"123456", "x"}) {
    const Response answer = run(inside("GET", "/move/" + code));
    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(header_of(answer, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(
        answer.body,
        "와이파이 숫자 이사는 백업 암호를 안전하게 전달할 수 없어 중단했습니다. 옛 컴퓨터에서 암호화 백업 "
        "파일(예: 이사.zip.ztlock)을 만들고 USB로 새 컴퓨터에 옮긴 뒤 복구하세요. 백업 암호는 파일과 따로 "
        "전달하세요. 자산을 새로 만들지 마세요.");
  }
}

TEST_F(PhoneStatic, only_the_desks_web_view_gets_the_wallet_page) {
  const std::string page = built("wallet.html");
  for (const std::string path : {"/wallet", "/legacy-wallet"}) {
    // Three ways to write loopback, all with the port 8790 and from the same loopback peer.
    for (const std::string host : {"127.0.0.1:8790", "localhost:8790", "[::1]:8790"}) {
      Request request = desk(path);
      request.headers = {{"Host", host}};
      const Response answer = run(request);
      EXPECT_EQ(answer.status, 200u) << path << " " << host;
      EXPECT_EQ(answer.body, page) << path;
    }
  }

  Request tunnel = desk("/wallet");  // the quick tunnel's child connects from loopback
  tunnel.headers = {{"Host", "quiet-fox.trycloudflare.com"}, {"X-Forwarded-For", "203.0.113.7"}};
  // Differs from the accepted request only by the added header, so a forwarding header is enough
  // to be refused even with a loopback Host and peer.
  Request forwarded = desk("/wallet");
  forwarded.headers.push_back({"X-Forwarded-For", "192.168.0.20"});
  // The Host must name the port 8790 as well; loopback with 8791 is refused.
  Request other_port = desk("/wallet");
  other_port.headers = {{"Host", "127.0.0.1:8791"}};
  // Two requests come from the shop network and three from loopback, each of those with one sign
  // that it is not the desk's own view.
  for (const Request& request :
       {inside("GET", "/wallet"), inside("GET", "/legacy-wallet"), tunnel, forwarded, other_port}) {
    const Response answer = run(request);
    EXPECT_EQ(answer.status, 403u) << request.target;
    EXPECT_EQ(header_of(answer, "content-type"), "text/html; charset=utf-8");
    EXPECT_NE(answer.body.find("<h1>안전한 지갑 연결이 필요합니다</h1>"), std::string::npos);
    EXPECT_NE(answer.body.find("<p>가게 와이파이의 HTTP 주소에는 복구 단어를 넣지 마세요."),
              std::string::npos);
    // The refusal page tells the reader which address to open on the computer itself.
    EXPECT_NE(answer.body.find("http://127.0.0.1:8790/wallet"), std::string::npos);
    // This attribute belongs to the real wallet page, so the refusal must not carry it.
    EXPECT_EQ(answer.body.find("data-wallet-src"), std::string::npos);
  }
}

// The role pages share the wallet's origin: no inline code runs unless its
// hash is listed, and pictures come only from the server itself.
TEST_F(PhoneStatic, built_pages_carry_strict_content_policies) {
  for (const std::string name : {"admin.html", "staff.html", "scan.html", "shops.html"}) {
    const std::string policy = page_policy(built(name));
    // Stops at a page without a policy, or with one written in another form, before its directives
    // are read.
    ASSERT_FALSE(policy.empty()) << name;
    EXPECT_EQ(directive(policy, "default-src"), "'none'") << name;
    const std::string scripts = directive(policy, "script-src");
    EXPECT_TRUE(scripts.starts_with("'self'")) << name;
    EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << name;
    // Allows "'self'" followed by hashes and nothing else, so another host fails too. A SHA-256
    // digest in base64 is 43 characters and one "=".
    EXPECT_TRUE(std::regex_match(scripts, std::regex(R"('self'( 'sha256-[A-Za-z0-9+/]{43}=')*)"))) << name;
    // The directory draws other shops' pictures (https: and inline data:);
    // the role pages draw only the server's own.
    EXPECT_EQ(directive(policy, "img-src"), name == "shops.html" ? "'self' data: https:" : "'self'") << name;
    EXPECT_EQ(directive(policy, "base-uri"), "'none'") << name;
    EXPECT_EQ(directive(policy, "form-action"), "'none'") << name;
  }
  EXPECT_EQ(directive(page_policy(built("admin.html")), "connect-src"), "'self'");
  EXPECT_EQ(directive(page_policy(built("shops.html")), "connect-src"),
            "'self' wss://relay.damus.io wss://nos.lol wss://relay.primal.net");
  const std::string wallet = page_policy(built("wallet.html"));
  // Stricter than the pages above: no hash is listed, so the wallet page cannot run inline scripts
  // at all.
  EXPECT_EQ(directive(wallet, "script-src"), "'self'");
  EXPECT_EQ(directive(wallet, "connect-src"), "'self'");
}

// Role links carry their token in the fragment; no page tells another site,
// or the shop's own server, which address it was opened from. The setting
// comes before anything the page loads.
TEST_F(PhoneStatic, every_page_sends_no_referrer_from_its_first_load_on) {
  for (const std::string name :
       {"admin.html", "staff.html", "scan.html", "shops.html", "wallet.html", "customer.html", "buy.html"}) {
    const std::string html = built(name);
    const std::size_t meta = html.find(R"(<meta name="referrer" content="no-referrer">)");
    // Must stop here: a missing element gives the largest position, and the comparisons below
    // would then fail with a misleading message.
    ASSERT_NE(meta, std::string::npos) << name;
    // A page without such an element gives the largest position, so the comparison holds for it.
    EXPECT_LT(meta, html.find("<link")) << name;
    EXPECT_LT(meta, html.find("<script")) << name;
  }
}

// A page that names a file no route serves asks for it on every load and
// gets nothing (a service worker, an icon, a photo route that was dropped).
TEST_F(PhoneStatic, every_local_file_a_page_names_is_served) {
  // Takes paths on this server: "/" alone, or a slash not followed by a second one. "//host/x"
  // names another site and is left out, as is an address with a scheme.
  static const std::regex reference(R"re(\b(?:src|href|data-wallet-src)="(/[^/"][^"]*|/)")re");
  for (const std::string name : {"admin.html", "staff.html", "scan.html", "shops.html", "wallet.html"}) {
    const std::string html = built(name);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
      // A fragment stays in the browser; the server is asked for the path.
      const std::string named = (*it)[1].str();
      // "/staff#t" becomes "/staff"; without a "#" the whole name is kept.
      const std::string path = named.substr(0, named.find('#'));
      // Asked as the desk, because a phone would be refused the wallet page even though the route
      // exists.
      EXPECT_EQ(run(desk(path)).status, 200u) << name << " names " << named;
    }
  }
}

// Scripts build their addresses from pieces, so only the quoted path before
// a query, a fragment or the closing quote is read.
TEST_F(PhoneStatic, every_route_and_file_a_built_script_names_is_served) {
  // "/api/qr?text=" gives "/api/qr". A piece such as "/api/x/" that a script goes on to extend
  // ends in a slash before the quote, so it is not read as a route.
  static const std::regex route(R"re(["'`](/api/[A-Za-z0-9_/-]*[A-Za-z0-9_-])(?=[?#"'`]))re");
  static const std::regex file(R"re(["'`](/[A-Za-z0-9_.-]+\.(?:js|json|png|webp|svg|html))(?=[?#"'`]))re");
  // The index works on pointers to the rows, so the table must live as long as the index does.
  std::vector<const server::RouteRow*> rows;
  for (const server::RouteRow& row : server::phone_route_table())
    rows.push_back(&row);
  const server::RouteIndex index(std::move(rows));
  // The sets let each name be checked once, at the first file that has it, and are kept for the
  // final checks.
  std::set<std::string> routes;
  std::set<std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(testing_support::binary_dir() / "phone-dist")) {
    const std::string name = entry.path().filename().string();
    // Pages are read along with scripts, since they can name routes too; pictures and other files
    // are skipped.
    if (!name.ends_with(".js") && !name.ends_with(".html")) continue;
    const std::string code = built(name);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), route); it != std::sregex_iterator();
         ++it) {
      if (routes.insert((*it)[1].str()).second) {
        // Looks the path up in the index and does not run it, so no route does its work during the
        // reading.
        EXPECT_TRUE(index.match("GET", (*it)[1].str()).has_value()) << name << " names " << (*it)[1].str();
      }
    }
    for (auto it = std::sregex_iterator(code.begin(), code.end(), file); it != std::sregex_iterator(); ++it) {
      // The problem report names the page it was sent from; "/index.html"
      // is compared there, never asked for.
      if ((*it)[1].str() == "/index.html" && name == "report.js") continue;
      if (files.insert((*it)[1].str()).second) {
        // Files are really requested, as the desk, so pages open only to loopback answer as well.
        EXPECT_EQ(run(desk((*it)[1].str())).status, 200u) << name << " names " << (*it)[1].str();
      }
    }
  }
  // The reading finds what the wallet and the directory ask for.
  for (const std::string named :
       {"/api/chain/address", "/api/chain/send", "/api/nostr/query", "/api/chain/shops"}) {
    // If a pattern stopped matching, the loop above would pass with nothing to check; these known
    // names make that fail.
    EXPECT_TRUE(routes.contains(named)) << named;
  }
  EXPECT_TRUE(files.contains("/wallet-integrity.json"));
}

}  // namespace
}  // namespace phone_static_test
