// Content inspection against a scripted gateway and API, and against the real
// daemon and its gateway.
#include "assets/content_kind.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/upload.h"
#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/gateway_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/testing.h"

namespace content_kind_test {
namespace {

using namespace std::chrono_literals;
using doubles::GatewayDouble;
using doubles::IpfsApiDouble;
using testing_support::EnvGuard;

// Made of letters and digits and well under 100 characters, so it passes the identifier check that
// the cases further down are rejected by.
constexpr const char* kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
// Serves both as the key under which answers are scripted in the gateway double and as the path
// expected in its request log, so the two must stay the same string.
const std::string kPath = std::string("/ipfs/") + kCid;

// Builds the label printed when a table row fails: the headers {"A: 1", "B: 2"} become "A: 1 | B:
// 2 | ". It takes no part in what is tested.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines)
    out += line + " | ";
  return out;
}

// Answers of the doubles, by the fields that matter.
GatewayDouble::Answer gw(int status, std::vector<std::string> headers, std::string body = "") {
  GatewayDouble::Answer a;
  a.status = status;
  a.headers = std::move(headers);
  a.body = std::move(body);
  return a;
}
IpfsApiDouble::Answer api_answer(int status, std::string body) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// A scripted gateway and API whose ports the client uses while the object lives.
struct Local {
  GatewayDouble gateway;
  // Until a test calls listing(), the API answers 500, so an inspection that asks for a listing by
  // mistake gets no entries and its request still shows up in api.requests().
  IpfsApiDouble api{api_answer(500, R"({"Message":"no link","Code":0})")};
  // Members are built in declaration order, so both doubles must stay above the guards that read
  // their ports. The guards also go first on destruction, while the doubles still exist. The
  // variables are shared by the whole process: when several Local objects live in one test, the
  // newest one's ports are in force, so each must be inspected before the next is created.
  EnvGuard gateway_port{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway.port())};
  EnvGuard api_port{"SABLEWICK_IPFS_API_PORT", std::to_string(api.port())};

  std::string url() const { return "http://127.0.0.1:" + std::to_string(gateway.port()) + kPath; }
  // One script entry serves the path for every method: the HEAD gets the headers, and a later GET
  // of the same path gets the body. That is why a JSON test can set up both requests with one
  // call.
  void head(std::vector<std::string> headers, std::string body = "") {
    gateway.script(kPath, gw(200, std::move(headers), std::move(body)));
  }
  void listing(std::string body, int status = 200) { api.script("ls", api_answer(status, std::move(body))); }
  // For inspections expected to succeed. A non-fatal expectation is used because a function that
  // returns a value cannot use gtest's ASSERT macros; on failure the error text is recorded and a
  // null Json comes back. Tests that expect a failure call ipfs::content_kind directly instead.
  Json inspect(std::string cid = kCid, std::chrono::seconds limit = ipfs::kInspectLimit) {
    auto got = rt::block(ipfs::content_kind(std::move(cid), limit));
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  }
};

// Link Type 1 is expected to come out as a folder and Type 2 as a file, so the pair covers both
// values of is_dir.
constexpr const char* kTwoLinks = R"({"Objects":[{"Hash":"QmDir","Links":[)"
                                  R"({"Name":"cover.png","Hash":"QmA","Size":1200,"Type":2},)"
                                  R"({"Name":"pages","Hash":"QmB","Size":0,"Type":1}]}]})";

// ---------------------------------------------------------------------------
// Headers

TEST(ContentKind, an_answer_has_every_key_in_order_with_the_url_of_the_identifier) {
  Local local;
  local.head({"Content-Type: image/png", "Content-Length: 5120"});
  const Json got = local.inspect();
  EXPECT_EQ(testing_support::keys_in_order(got),
            (std::vector<std::string>{"available", "mime", "size", "is_image", "is_video", "is_audio",
                                      "is_pdf", "is_dir", "entries", "metadata", "url"}));
  // Comparing the dumped text is stricter than comparing values: key order counts, and so does
  // 5120 being a number and not a string. It also fixes what a plain file carries in the fields it
  // has no use for: an empty array for entries and null for metadata.
  EXPECT_EQ(got.dump(), Json({{"available", true},
                              {"mime", "image/png"},
                              {"size", 5120},
                              {"is_image", true},
                              {"is_video", false},
                              {"is_audio", false},
                              {"is_pdf", false},
                              {"is_dir", false},
                              {"entries", Json::array()},
                              {"metadata", nullptr},
                              {"url", local.url()}})
                            .dump());
  EXPECT_EQ(local.gateway.requests(), std::vector<std::string>{"HEAD " + kPath});
  EXPECT_TRUE(local.api.requests().empty()) << "a picture needs no listing";
}

TEST(ContentKind, the_type_and_length_fields_are_read_as_sent_and_odd_ones_count_as_absent) {
  // The size column is a Json so that a row can expect null, which is different from 0:
  // "content-length: 0" gives 0, while "-5", "12a", "+" and an empty value give null. A leading
  // plus is accepted, so "+1234" gives 1234. The limit is 64 bits unsigned: 18446744073709551615
  // is kept and one more is null. For the type, the text before the first ";" is kept in its own
  // case, the first of two fields wins, and ";image/png" yields an empty mime, not the
  // octet-stream default used when the field is absent or holds a byte outside ASCII.
  const struct {
    std::vector<std::string> headers;
    std::string mime;
    Json size;
    bool image, video, audio, pdf;
  } cases[] = {
      {{"Content-Type: IMAGE/PNG", "Content-Length: 10"}, "IMAGE/PNG", 10, false, false, false, false},
      {{"Content-Length: 10"}, "application/octet-stream", 10, false, false, false, false},
      {{"Content-Type: image/png\x80", "Content-Length: 3"},
       "application/octet-stream",
       3,
       false,
       false,
       false,
       false},
      {{"Content-Type: video/mp4;\tcodecs=avc1", "Content-Length: +1234"},
       "video/mp4",
       1234,
       false,
       true,
       false,
       false},
      {{"content-type: audio/mpeg", "content-length: 0"}, "audio/mpeg", 0, false, false, true, false},
      {{"Content-Type: application/pdf;x=y"}, "application/pdf", nullptr, false, false, false, true},
      {{"Content-Type: application/pdfx"}, "application/pdfx", nullptr, false, false, false, false},
      {{"Content-Type: image/gif", "Content-Type: text/plain"},
       "image/gif",
       nullptr,
       true,
       false,
       false,
       false},
      {{"Content-Type: ;image/png"}, "", nullptr, false, false, false, false},
      {{"Content-Type: image/png", "Content-Length: -5"}, "image/png", nullptr, true, false, false, false},
      {{"Content-Type: image/png", "Content-Length: 12a"}, "image/png", nullptr, true, false, false, false},
      {{"Content-Type: image/png", "Content-Length:"}, "image/png", nullptr, true, false, false, false},
      {{"Content-Type: image/png", "Content-Length: +"}, "image/png", nullptr, true, false, false, false},
      {{"Content-Type: image/png", "Content-Length: 1 2"}, "image/png", nullptr, true, false, false, false},
      {{"Content-Type: image/png", "Content-Length: 18446744073709551616"},
       "image/png",
       nullptr,
       true,
       false,
       false,
       false},
      {{"Content-Type: image/png", "Content-Length: 18446744073709551615"},
       "image/png",
       18446744073709551615ull,
       true,
       false,
       false,
       false},
      {{"Content-Type: image/png", "Content-Length: 1\x81"}, "image/png", nullptr, true, false, false, false},
  };
  // A fresh Local per row starts both request logs empty, which the count of one request below
  // depends on.
  for (const auto& c : cases) {
    Local local;
    local.head(c.headers);
    const Json got = local.inspect();
    const std::string what = joined(c.headers);
    EXPECT_EQ(got["mime"], c.mime) << what;
    EXPECT_EQ(got["size"], c.size) << what;
    EXPECT_EQ(got["is_image"], c.image) << what;
    EXPECT_EQ(got["is_video"], c.video) << what;
    EXPECT_EQ(got["is_audio"], c.audio) << what;
    EXPECT_EQ(got["is_pdf"], c.pdf) << what;
    EXPECT_EQ(got["is_dir"], false) << what;
    EXPECT_EQ(got["metadata"], nullptr) << what;
    // No row announces HTML or JSON, so each inspection must end after the single HEAD.
    EXPECT_TRUE(local.api.requests().empty()) << what;
    EXPECT_EQ(local.gateway.requests().size(), 1u) << what;
  }
}

TEST(ContentKind, a_status_outside_2xx_answers_only_that_the_content_is_unavailable) {
  // The 3xx rows carry no Location header, so there is nothing to follow and they count as final
  // answers. The scripted type is HTML, which would lead to a listing request under a 2xx status;
  // the empty API log shows that the status is judged first.
  for (const int status : {404, 500, 300, 304, 999}) {
    Local local;
    local.gateway.script(kPath, gw(status, {"Content-Type: text/html"}));
    EXPECT_EQ(local.inspect().dump(), R"({"available":false})") << status;
    EXPECT_TRUE(local.api.requests().empty()) << status;
  }
}

// ---------------------------------------------------------------------------
// Folders

TEST(ContentKind, an_html_answer_asks_the_listing_and_maps_its_links_in_order) {
  Local local;
  // The charset parameter has to be cut off before the type is compared, or this answer would not
  // be recognised as HTML and no listing would be asked for.
  local.head({"Content-Type: text/html; charset=utf-8"});
  local.listing(kTwoLinks);
  const Json got = local.inspect();
  EXPECT_EQ(got["mime"], "text/html");
  EXPECT_EQ(got["is_dir"], true);
  EXPECT_EQ(got["entries"].dump(), R"([{"name":"cover.png","hash":"QmA","size":1200,"is_dir":false},)"
                                   R"({"name":"pages","hash":"QmB","size":0,"is_dir":true}])");
  // The listing is asked for with the bare identifier as the query argument, without the "/ipfs/"
  // prefix. It is a POST, the method the daemon's API requires, and its body stays empty because
  // the argument travels in the URL.
  EXPECT_EQ(local.api.requests(), std::vector<std::string>{std::string("POST /api/v0/ls?arg=") + kCid});
  EXPECT_EQ(local.api.bodies(), std::vector<std::string>{""});
}

TEST(ContentKind, a_redirect_on_the_gateway_is_followed_and_one_elsewhere_is_not) {
  Local local;
  // The path with the trailing slash is a separate script key, so the second answer can be reached
  // only by following the Location. Each hop is asked with HEAD again.
  local.gateway.script(kPath, gw(301, {"Location: " + kPath + "/"}));
  local.gateway.script(kPath + "/", gw(200, {"Content-Type: text/html"}));
  local.listing(kTwoLinks);
  Json got = local.inspect();
  EXPECT_EQ(got["is_dir"], true);
  EXPECT_EQ(got["url"], local.url()) << "the identifier as passed, not where the gateway sent us";
  EXPECT_EQ(local.gateway.requests(), (std::vector<std::string>{"HEAD " + kPath, "HEAD " + kPath + "/"}));

  Local away;
  away.gateway.script(kPath, gw(302, {"Location: http://127.0.0.2:1/x"}));
  EXPECT_EQ(away.inspect().dump(), R"({"available":false})");
  EXPECT_EQ(away.gateway.requests().size(), 1u);

  // A target the request line could not carry as it is.
  Local odd;
  // The space in the target would end the path early in an HTTP request line, so this redirect is
  // not followed although it stays on the gateway.
  odd.gateway.script(kPath, gw(301, {"Location: /ipfs/" + std::string(kCid) + "/ x"}));
  EXPECT_EQ(odd.inspect().dump(), R"({"available":false})");
  EXPECT_EQ(odd.gateway.requests().size(), 1u);

  Local loop;
  // The path redirects to itself, so following stops only at the limit. Unlike a refused redirect,
  // running out of hops is a failure with an error text, not an "available": false answer.
  loop.gateway.script(kPath, gw(307, {"Location: " + kPath}));
  const auto looped = rt::block(ipfs::content_kind(kCid));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), std::string(ipfs::kGatewayUnreachable) + "too many redirects");
  // The first request is not a redirect, so it comes on top of the kMaxRedirects that were
  // followed.
  EXPECT_EQ(loop.gateway.requests().size(), static_cast<std::size_t>(ipfs::kMaxRedirects + 1));
}

TEST(ContentKind, a_listing_that_cannot_be_used_leaves_no_entries_and_the_inspection_stands) {
  // Spaces between the brackets are legal JSON, so this body stays well formed while its padding
  // alone takes up kListingMax bytes and the surrounding text pushes it over.
  const std::string big = R"({"Objects":[{"Links":[)" + std::string(ipfs::kListingMax, ' ') + "]}]}";
  const struct {
    std::string body;
    int status;
  } cases[] = {
      {R"({"Objects":[]})", 200},
      {R"({"Message":"this dag node is not a directory","Code":0,"Type":"error"})", 500},
      {R"({"Objects":{"Links":[]}})", 200},
      {R"({"Objects":[{"Hash":"QmDir"}]})", 200},
      {R"({"Objects":[{"Links":{}}]})", 200},
      {R"({"Objects":[{"Links":[]}]})", 200},
      {R"([1,2])", 200},
      {"<html>not json</html>", 200},
      {"", 200},
      {big, 200},
  };
  for (const auto& c : cases) {
    Local local;
    local.head({"Content-Type: text/html"});
    local.listing(c.body, c.status);
    const Json got = local.inspect();
    // The label is cut to 80 characters so that a failure on the oversized row does not print the
    // whole padding.
    EXPECT_EQ(got["available"], true) << c.body.substr(0, 80);
    // The folder flag follows from having at least one entry, not from the HTML type: the row with
    // an empty "Links" array is a good listing and still gives false.
    EXPECT_EQ(got["is_dir"], false) << c.body.substr(0, 80);
    EXPECT_EQ(got["entries"], Json::array()) << c.body.substr(0, 80);
  }
  // The daemon's API not listening at all.
  GatewayDouble gateway;
  gateway.script(kPath, gw(200, {"Content-Type: text/html"}));
  EnvGuard gateway_port{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway.port())};
  // Built by hand and not through Local, because Local would start an API double that listens;
  // here the port must have nobody behind it.
  EnvGuard api_port{"SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port())};
  const auto got = rt::block(ipfs::content_kind(kCid));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["is_dir"], false);
}

TEST(ContentKind, links_with_missing_or_odd_fields_take_the_defaults) {
  Local local;
  local.head({"Content-Type: text/html"});
  // Each field falls back on its own, so one odd value does not drop the link. A name or hash that
  // is not a string becomes "", a size that is not a non-negative integer (-3, "12", 2.5) becomes
  // 0, and a Type other than the number 1 ("1", 1.5) means not a folder. Even the bare string
  // yields an entry made entirely of defaults, so positions match the listing.
  local.listing(R"({"Objects":[{"Links":[)"
                R"({"Hash":"QmA","Size":5,"Type":2},)"
                R"({"Name":7,"Hash":null,"Size":-3,"Type":"1"},)"
                R"({"Name":"x","Size":"12","Type":1.5},)"
                R"({"Name":"d","Size":2.5,"Type":1},)"
                R"("not an object"]}]})");
  const Json got = local.inspect();
  EXPECT_EQ(got["entries"].dump(), R"([{"name":"","hash":"QmA","size":5,"is_dir":false},)"
                                   R"({"name":"","hash":"","size":0,"is_dir":false},)"
                                   R"({"name":"x","hash":"","size":0,"is_dir":false},)"
                                   R"({"name":"d","hash":"","size":0,"is_dir":true},)"
                                   R"({"name":"","hash":"","size":0,"is_dir":false}])");
  EXPECT_EQ(got["is_dir"], true);
}

// ---------------------------------------------------------------------------
// Small JSON files

TEST(ContentKind, a_json_file_is_read_only_when_announced_below_two_million_bytes) {
  const std::string doc = R"({"rip0014":{"metadata":{"asset_data":{"name":"달빛 떡"}}}})";
  // The fetched column tells two kinds of null metadata apart: a file that was never requested,
  // and one that was read but could not be used. The decision rests on the announced length, not
  // on the body: the same short document is read at 1999999 and skipped at 2000000, and skipped as
  // well when the length is absent or unreadable. The type is compared with its case, so
  // "Application/json" is not read.
  const struct {
    std::vector<std::string> headers;
    std::string body;
    Json metadata;
    bool fetched;
  } cases[] = {
      {{"Content-Type: application/json", "Content-Length: 1999999"}, doc, Json::parse(doc), true},
      {{"Content-Type: application/json; charset=utf-8", "Content-Length: 10"},
       "[1,\"둘\"]",
       Json::parse("[1,\"둘\"]"),
       true},
      {{"Content-Type: application/json", "Content-Length: 2"}, "42", 42, true},
      {{"Content-Type: application/json", "Content-Length: 2000000"}, doc, nullptr, false},
      {{"Content-Type: application/json"}, doc, nullptr, false},
      {{"Content-Type: application/json", "Content-Length: x"}, doc, nullptr, false},
      {{"Content-Type: Application/json", "Content-Length: 10"}, doc, nullptr, false},
      {{"Content-Type: application/json", "Content-Length: 10"}, "{not json", nullptr, true},
      {{"Content-Type: application/json", "Content-Length: 10"}, "", nullptr, true},
      // The read itself is bounded too, whatever the first answer announced.
      {{"Content-Type: application/json", "Content-Length: 10"},
       "\"" + std::string(ipfs::kJsonMax, 'a') + "\"",
       nullptr,
       true},
  };
  for (const auto& c : cases) {
    Local local;
    local.head(c.headers, c.body);
    const Json got = local.inspect();
    const std::string what = joined(c.headers);
    EXPECT_EQ(got["metadata"], c.metadata) << what;
    // Two requests are the HEAD followed by the GET for the body; a single one means the
    // inspection stopped after the headers.
    EXPECT_EQ(local.gateway.requests().size(), c.fetched ? 2u : 1u) << what;
    if (c.fetched) {
      EXPECT_EQ(local.gateway.requests().back(), "GET " + kPath) << what;
    }
    EXPECT_TRUE(local.api.requests().empty()) << what;
  }
}

TEST(ContentKind, a_json_body_is_read_whatever_its_status) {
  Local local;
  local.head({"Content-Type: application/json", "Content-Length: 9"});
  // With value_or a failed read and a JSON null look the same here, so this line settles only that
  // an empty body gives no document.
  const Json got = rt::block(ipfs::fetch_json(local.url())).value_or(Json());
  EXPECT_EQ(got, Json());  // the double answers a GET with the empty body scripted
  local.gateway.script("/ipfs/QmErr", gw(500, {}, R"({"e":1})"));
  const auto err =
      rt::block(ipfs::fetch_json("http://127.0.0.1:" + std::to_string(local.gateway.port()) + "/ipfs/QmErr"));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, Json::parse(R"({"e":1})"));
  // Only the local gateway is read.
  EXPECT_FALSE(rt::block(
      ipfs::fetch_json("http://127.0.0.2:" + std::to_string(local.gateway.port()) + "/ipfs/QmErr")));
  // Everything before the "@" is user information in a URL, so the host here is "evil" although
  // the text begins with the gateway's address and port. Comparing the beginning of the string
  // alone would let it through.
  EXPECT_FALSE(
      rt::block(ipfs::fetch_json("http://127.0.0.1:" + std::to_string(local.gateway.port()) + "@evil/x")));
}

// ---------------------------------------------------------------------------
// The identifier

TEST(ContentKind, an_identifier_that_is_not_letters_and_digits_is_unavailable_and_asks_nothing) {
  // The accepted length is 1 to 100, so 101 letters fail on length alone. The row with a zero byte
  // passes its length of 4 explicitly; built from the plain literal it would stop at "Qm", which
  // is a valid identifier.
  const std::string cases[] = {"",
                               std::string(101, 'a'),
                               "Qm/../../api/v0/shutdown",
                               "QmA?arg=QmB",
                               "QmA&arg=QmB",
                               "QmA#x",
                               "Qm A",
                               "QmA%2F",
                               "Qm-A",
                               "QmA\r\nX: y",
                               std::string("Qm\0A", 4),
                               "Qm달빛"};
  for (const auto& cid : cases) {
    Local local;
    local.head({"Content-Type: text/html"});
    local.listing(kTwoLinks);
    EXPECT_EQ(local.inspect(cid).dump(), R"({"available":false})") << cid;
    // The empty logs matter as much as the answer: a 404 would also give "available": false, so
    // only they show that the identifier was rejected before any request.
    EXPECT_TRUE(local.gateway.requests().empty()) << cid;
    EXPECT_TRUE(local.api.requests().empty()) << cid;
  }
  Local longest;
  // Exactly 100 characters, the longest identifier still accepted, to fix the upper edge from the
  // other side.
  const std::string cid(100, 'z');
  longest.gateway.script("/ipfs/" + cid, gw(200, {"Content-Type: text/plain"}));
  const Json got = longest.inspect(cid);
  EXPECT_EQ(got["mime"], "text/plain");
  EXPECT_EQ(got["url"], "http://127.0.0.1:" + std::to_string(longest.gateway.port()) + "/ipfs/" + cid);
}

// ---------------------------------------------------------------------------
// The gateway failing

TEST(ContentKind, a_gateway_that_is_not_listening_is_a_failure_with_the_clients_words) {
  EnvGuard port{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(doubles::unused_port())};
  const auto got = rt::block(ipfs::content_kind(kCid));
  ASSERT_FALSE(got);
  // The wording is spelled out here and not taken from the constant, so that a change to the
  // constant's text makes this test fail.
  EXPECT_TRUE(got.error().starts_with("Could not reach the local gateway: ")) << got.error();
  // Something must follow the prefix: the client's own reason for the failure has to be passed on.
  EXPECT_GT(got.error().size(), std::string_view("Could not reach the local gateway: ").size());
}

TEST(ContentKind, a_gateway_that_never_answers_fails_at_the_limit) {
  Local local;
  GatewayDouble::Answer silent;
  silent.silent = true;
  local.gateway.script(kPath, silent);
  const auto start = std::chrono::steady_clock::now();
  // The short limit replaces the default to keep the test quick. Only a lower bound on the elapsed
  // time is checked below, so a slow machine cannot make it fail.
  const auto got = rt::block(ipfs::content_kind(kCid, 1s));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(ipfs::kGatewayUnreachable)) << got.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(local.api.requests().empty());
}

TEST(ContentKind, a_listing_that_never_answers_or_a_cut_json_read_leaves_its_part_empty) {
  Local local;
  local.head({"Content-Type: text/html"});
  IpfsApiDouble::Answer silent;
  silent.mode = IpfsApiDouble::Mode::Silent;
  local.api.script("ls", silent);
  const auto start = std::chrono::steady_clock::now();
  // The gateway answers at once, so the time is spent waiting for the listing. Running out of it
  // there costs the entries only, whereas the same silence from the gateway fails the whole
  // inspection.
  Json got = local.inspect(kCid, 1s);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(got["available"], true);
  EXPECT_EQ(got["entries"], Json::array());

  // The body ends before the length the answer promised.
  Local json;
  // The two bytes "{}" are a complete JSON document by themselves, so null metadata shows that a
  // body shorter than its announced 50 bytes is discarded and not parsed.
  auto cut = gw(200, {"Content-Type: application/json", "Content-Length: 50"}, "{}");
  cut.own_length = false;
  json.gateway.script(kPath, cut);
  got = json.inspect(kCid, 1s);
  EXPECT_EQ(got["available"], true);
  EXPECT_EQ(got["metadata"], nullptr);
  // The second request shows that the GET was really made and that the metadata is not null merely
  // for lack of trying.
  EXPECT_EQ(json.gateway.requests().size(), 2u);
}

// ---------------------------------------------------------------------------
// The command

lib::Answer call(Json args) {
  // A new table holding just the content commands, so the test also covers their registration
  // under the name "content_kind".
  lib::Table table;
  ipfs::register_content_commands(table);
  return testing_support::command(table, "content_kind", std::move(args));
}

TEST(ContentKindCommand, answers_the_inspection_or_its_failure_text) {
  {
    // The inner block ends this object, and its port guards with it, before the guard for the
    // unused port is set up below.
    Local local;
    local.head({"Content-Type: image/webp", "Content-Length: 77"});
    const auto got = call({{"cid", kCid}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["mime"], "image/webp");
    EXPECT_EQ((*got)["size"], 77);
  }
  EnvGuard port{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(doubles::unused_port())};
  const auto failed = call({{"cid", kCid}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not reach the local gateway: ")) << failed.error();
  // The identifier is missing in the first case and a number in the second. The gateway port still
  // points at nothing, so an inspection that got under way would fail with the gateway's prefix;
  // an error without it shows that the arguments were refused first.
  for (const Json& args : {Json::object(), Json{{"cid", 5}}}) {
    const auto bad = call(args);
    ASSERT_FALSE(bad) << args.dump();
    EXPECT_FALSE(bad.error().starts_with(ipfs::kGatewayUnreachable)) << bad.error();
  }
}

// ---------------------------------------------------------------------------
// The real daemon

TEST(ContentKindIntegration, tells_a_picture_a_folder_and_a_metadata_document_apart) {
  if (!ipfs_testing::installed()) GTEST_SKIP() << "the IPFS package is not installed";
  // Must outlive every upload and inspection below, since they all talk to this one daemon.
  ipfs_testing::Daemon daemon;
  // The eight-byte PNG signature and a header chunk: enough for any sniffer.
  const std::string png =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33) +
      std::string(4000, '\0');
  const std::string doc =
      R"({"rip0014":{"metadata":{"asset_data":{"name":"달빛 떡","description":"찹쌀"}}}})";

  // The files are first added alone to learn their identifiers. The same bytes go into the folder
  // afterwards, and its entries are expected to carry the same hashes.
  const auto picture = rt::block(upload::ipfs_add_file(upload::Incoming{"cover.png", png}));
  ASSERT_TRUE(picture) << picture.error();
  const auto metadata = rt::block(upload::ipfs_add_file(upload::Incoming{"metadata.json", doc}));
  ASSERT_TRUE(metadata) << metadata.error();
  const auto folder_answer =
      rt::block(upload::post_multipart(upload::Form{{"file", "cover.png", png, "image/png"},
                                                    {"file", "metadata.json", doc, "application/json"}},
                                       "wrap-with-directory=true&pin=true&cid-version=0"));
  ASSERT_TRUE(folder_answer) << folder_answer.error();
  const auto lines = upload::parse_added(*folder_answer);
  ASSERT_FALSE(lines.empty());
  // The wrapping folder has no name of its own and is reported last, after the files in it, so the
  // last line holds the identifier of the folder.
  ASSERT_EQ(lines.back().name, "");
  const std::string folder = lines.back().hash;

  const auto inspect = [](const std::string& cid) {
    auto got = testing_support::command("content_kind", {{"cid", cid}});
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(daemon.repo().gateway_port()) + "/ipfs/";

  // This daemon types content by the path's extension alone: a bare file
  // identifier comes as a plain byte stream of its true length.
  const Json pic = inspect((*picture)["cid"]);
  EXPECT_EQ(pic["available"], true) << pic.dump();
  EXPECT_EQ(pic["mime"], "application/octet-stream") << pic.dump();
  // The length is 33 + 4000 = 4033 bytes. The 33 is given explicitly where the string is built
  // because the literal contains zero bytes, at the first of which it would otherwise end.
  EXPECT_EQ(pic["size"], png.size()) << pic.dump();
  EXPECT_EQ(pic["is_image"], false) << pic.dump();
  EXPECT_EQ(pic["url"], base + (*picture)["cid"].get<std::string>());

  // A folder: a redirect to the trailing "/", an HTML listing page, and the
  // daemon's own listing.
  const Json dir = inspect(folder);
  EXPECT_EQ(dir["mime"], "text/html") << dir.dump();
  EXPECT_EQ(dir["is_dir"], true) << dir.dump();
  EXPECT_EQ(dir["url"], base + folder);
  // The sizes are those of the files' own contents, the same values the gateway announces for them
  // as single objects.
  EXPECT_EQ(
      dir["entries"].dump(),
      Json::array(
          {{{"name", "cover.png"}, {"hash", (*picture)["cid"]}, {"size", png.size()}, {"is_dir", false}},
           {{"name", "metadata.json"},
            {"hash", (*metadata)["cid"]},
            {"size", doc.size()},
            {"is_dir", false}}})
          .dump());

  // The same for the document, so it is not read; the read itself works on
  // this gateway.
  const Json meta = inspect((*metadata)["cid"]);
  EXPECT_EQ(meta["mime"], "application/octet-stream") << meta.dump();
  EXPECT_EQ(meta["size"], doc.size()) << meta.dump();
  EXPECT_EQ(meta["metadata"], nullptr) << meta.dump();
  // Reached through the folder, the document has a path ending in ".json". fetch_json takes a full
  // URL and parses the body without the type and length conditions that content_kind applies
  // first.
  const auto read = rt::block(ipfs::fetch_json(base + folder + "/metadata.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Json::parse(doc));
}

}  // namespace
}  // namespace content_kind_test
