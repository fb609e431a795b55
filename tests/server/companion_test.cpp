// The companion's strict transaction reader, its transaction ids (against the
// oracle), the phone's wording of node refusals, and the browser boundary's
// origin and preflight rules.
#include "server/companion.h"
#include "server/companion_phone.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "support/oracle.h"

namespace companion_test {
namespace {

using server::Request;

// Version 1, one input (unknown previous output, empty script), one output
// of `value` (16 hex digits, little-endian) paying OP_TRUE, lock time 0.
std::string tx(const std::string& value = "00e1f50500000000", const std::string& input_script = "00",
               const std::string& tail = "") {
  // The fields stand in wire order, so input_script must bring its own length prefix: "00" is an
  // empty script, and "fdfd00" plus 253 bytes is a wide one. The prefix is not checked against the
  // bytes behind it, which lets callers build false lengths on purpose. The default value
  // 00e1f50500000000 reads from its low byte as 0x05f5e100, or 100,000,000 satoshis.
  return "01000000"
         "01" +
         std::string(64, 'a') + "00000000" + input_script +
         "ffffffff"
         "01" +
         value +
         "0151"
         "00000000" +
         tail;
}

// Takes a count of bytes, not digits: each byte becomes "55", so hex_bytes(253) is 506 digits
// long.
std::string hex_bytes(std::size_t n) {
  return std::string(2 * n, '5');
}

// Each row is handed to companion::outputs, and a refusal must carry exactly the named reason, so
// the rows also fix which reason wins for a given defect.
TEST(StrictReader, refuses_every_malformed_form_with_its_reason) {
  struct Case {
    const char* what;
    std::string hex;
    std::string_view reason;  // empty: accepted
  };
  const std::string base = tx();
  // The length rows sit on both sides of each bound: fdfd00 is 253, the smallest length that needs
  // the wide form, and fd1027 is 0x2710 = 10,000, the largest accepted here. In the row with
  // length 05 and one byte aa, a field-by-field read takes aa and the ffffffff as the script. The
  // next field then takes 0100e1f5, 05 becomes the output count, and the bytes run out at the
  // second output. The 18 digits are valid hex and even in number, yet nine bytes are refused
  // before any field is named.
  const std::vector<Case> cases = {
      {"a plain transaction", base, ""},
      {"a script length of 253 in the wide form", tx("00e1f50500000000", "fdfd00" + hex_bytes(253)), ""},
      {"a script length of 10 000 in the wide form", tx("00e1f50500000000", "fd1027" + hex_bytes(10000)), ""},
      {"252 in the wide form", tx("00e1f50500000000", "fdfc00" + hex_bytes(252)),
       companion::kUnsupportedSize},
      {"10 001 in the wide form", tx("00e1f50500000000", "fd1127" + hex_bytes(10001)),
       companion::kUnsupportedSize},
      {"the four-byte form", tx("00e1f50500000000", "fe01000000" + hex_bytes(1)),
       companion::kUnsupportedSize},
      {"the eight-byte form", tx("00e1f50500000000", "ff0100000000000000" + hex_bytes(1)),
       companion::kUnsupportedSize},
      {"a trailing byte", tx("00e1f50500000000", "00", "00"), companion::kTrailing},
      {"no output",
       "01000000"
       "01" +
           std::string(64, 'a') +
           "00000000"
           "00"
           "ffffffff"
           "00"
           "00000000",
       companion::kNoOutputs},
      {"no input",
       "01000000"
       "00"
       "01"
       "00e1f50500000000"
       "0151"
       "00000000",
       companion::kNoInputs},
      {"2^53 - 1 satoshis", tx("ffffffffffff1f00"), ""},
      {"2^53 satoshis", tx("0000000000002000"), companion::kAmountRange},
      {"the largest value", tx("ffffffffffffffff"), companion::kAmountRange},
      {"a lock time cut short", base.substr(0, base.size() - 2), companion::kTruncated},
      {"a script longer than the bytes",
       tx("00e1f50500000000",
          "05"
          "aa"),
       companion::kTruncated},
      {"an odd number of digits", base + "0", companion::kInvalidBytes},
      {"a letter that is no hex digit", "zz" + base.substr(2), companion::kInvalidBytes},
      {"18 digits", std::string(18, '0'), companion::kInvalidBytes},
  };
  for (const Case& c : cases) {
    const auto got = companion::outputs(c.hex);
    // An empty reason marks a row that must be accepted. The error text is streamed only when the
    // expectation fails, so error() is not called on a successful result.
    if (c.reason.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error();
    } else {
      // ASSERT and not EXPECT, because the next line reads error(), which needs a refusal. A
      // wrongly accepted row therefore ends the test and the rows after it do not run.
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.reason) << c.what;
    }
  }
}

TEST(StrictReader, gives_each_output_value_and_script) {
  // The two outputs differ in value and in script length, so a reader that mixed them up or lost
  // its place would show. The first pays 1 satoshi to a one-byte script, the second 2^53 - 1, the
  // largest accepted amount, to a three-byte script.
  const std::string two =
      "01000000"
      "01" +
      std::string(64, 'b') +
      "01000000"
      "00"
      "ffffffff"
      "02"
      "0100000000000000"
      "0151"
      "ffffffffffff1f00"
      "03"
      "76a988"
      "00000000";
  const auto got = companion::outputs(two);
  ASSERT_TRUE(got) << got.error();
  // The size has to hold before the indexing below, so a wrong count stops the test here.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].value, 1u);
  EXPECT_EQ((*got)[0].script, std::vector<std::uint8_t>({0x51}));
  EXPECT_EQ((*got)[1].value, (std::uint64_t{1} << 53) - 1);
  EXPECT_EQ((*got)[1].script, std::vector<std::uint8_t>({0x76, 0xa9, 0x88}));
}

TEST(TransactionId, matches_the_oracle_in_either_letter_case) {
  // The last entry is ten bytes of 0xaa and no transaction at all. It still gets an id, so txid
  // must hash the bytes without reading them as fields.
  const std::vector<std::string> raws = {tx(), tx("ffffffffffff1f00", "fdfd00" + hex_bytes(253)),
                                         std::string(20, 'a')};
  // One oracle run answers for the whole list, and its ids are matched to the raws by index.
  const Json oracle = oracle::run("txid.mjs", {{"raw_transactions", raws}});
  for (std::size_t i = 0; i < raws.size(); ++i) {
    EXPECT_EQ(companion::txid(raws[i]), oracle["txids"][i].get<std::string>()) << i;
    std::string upper = raws[i];
    // Only the text changes here, not the bytes it spells, so the same oracle id must come back.
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(companion::txid(upper), oracle["txids"][i].get<std::string>()) << i;
  }
  // 2,000,002 digits are 1,000,001 bytes. The count is even and the digits are valid, so only the
  // length can be the cause of the refusal.
  EXPECT_FALSE(companion::txid(std::string(2'000'002, 'a')));
}

TEST(RelayError, words_each_node_refusal_for_the_phone) {
  struct Case {
    // Empty when the failure carries no node code, as in the timeout row. The message alone then
    // has to pick the wording.
    std::optional<std::int64_t> code;
    std::string message;
    std::string_view want;
  };
  // The message counts before the code: -26 gives "already known to the network, check by
  // transaction id" when the text says so, and otherwise "the server refused it, check signature,
  // balance and fee". The same text without a code still gives the first wording. Codes -24 and
  // -23 and the timeout fall to "result not confirmed, check by transaction id before sending
  // again", which does not claim that the send failed.
  const std::vector<Case> cases = {
      {-27, "transaction already in block chain", "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요."},
      {-26, "18: txn-already-in-mempool", "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요."},
      {std::nullopt, "already in block chain", "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요."},
      {-26, "16: mandatory-script-verify-flag-failed",
       "서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요."},
      {-25, "Missing inputs",
       "입력을 찾을 수 없습니다. 이미 사용했거나 아직 서버가 확인하지 못한 입력입니다."},
      {-22, "TX decode failed",
       "거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요."},
      {-24, "x", "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요."},
      {-23, "x", "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요."},
      {std::nullopt, "시간 초과", "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요."},
  };
  for (const Case& c : cases) {
    vezav::RpcFailure failure;
    failure.code = c.code;
    failure.message = c.message;
    EXPECT_EQ(companion::phone::relay_error(failure), c.want) << c.message;
  }
}

TEST(Origins, accept_the_fixed_origins_and_the_servers_own_only) {
  struct Case {
    std::string origin;
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://sablewick.shop", "anything", true},
      {"https://wallet.sablewick.shop", "", true},
      {"https://wallet.sablewick.shop/", "", false},
      {"http://192.168.0.5:8790", "192.168.0.5:8790", true},
      {"https://shop.example:8790", "shop.example:8790", true},
      {"http://[::1]:8790", "[::1]:8790", true},
      {"http://192.168.0.5:8790", "192.168.0.6:8790", false},
      {"ftp://192.168.0.5:8790", "192.168.0.5:8790", false},
      {"http://Shop.example:8790", "Shop.example:8790", false},  // a browser writes the host in lower case
      {"http://shop.example:80", "shop.example:80", false},      // and drops the default port
      {"http://shop.example:08790", "shop.example:08790", false},
      {"http://shop.example:8790/x", "shop.example:8790/x", false},
      {"http://evil@shop.example", "evil@shop.example", false},
      {"null", "shop.example", false},
      {"http://", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(companion::origin_allowed(c.origin, c.host), c.allowed) << c.origin << " / " << c.host;
}

// Lowers ASCII letters only and leaves other bytes alone, whatever the locale. It is used to
// compare header names, so the name compared against must already be in lower case.
std::string text_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Request head(std::string method, std::vector<server::Header> headers) {
  Request r;
  r.method = std::move(method);
  // The target is the same for all requests built here, so the cases differ only in method and
  // headers.
  r.target = "/api/chain/send";
  r.headers = std::move(headers);
  return r;
}

TEST(Boundary, answers_preflights_and_refuses_the_rest) {
  const server::Header own_host{"Host", "192.168.0.5:8790"};
  const server::Header own_origin{"Origin", "http://192.168.0.5:8790"};
  struct Case {
    const char* what;
    Request request;
    std::optional<unsigned> status;  // nothing: goes on
  };
  // A missing origin lets a POST go on but makes a preflight a 400. The requested method is
  // compared exactly, so "get" fails, while header names are compared without regard to case,
  // trimmed, and skipped when empty: " Content-Type ,, " asks for content-type only, and " , ,"
  // for nothing. One name outside the allowed set refuses the whole list. An Authorization header
  // is a 403 even without an origin.
  const std::vector<Case> cases = {
      {"no origin", head("POST", {own_host}), std::nullopt},
      {"its own origin", head("POST", {own_host, own_origin}), std::nullopt},
      {"another origin", head("POST", {own_host, {"Origin", "http://evil.example"}}), 403},
      {"an origin with a control byte", head("POST", {own_host, {"Origin", "http://192.168.0.5:8790\x01"}}),
       403},
      {"an origin beyond ASCII", head("POST", {own_host, {"Origin", "http://\xc3\xa9.example"}}), 403},
      {"an authorization header", head("GET", {own_host, {"Authorization", "Bearer x"}}), 403},
      {"a preflight for POST with content-type",
       head("OPTIONS", {own_host,
                        own_origin,
                        {"Access-Control-Request-Method", "POST"},
                        {"Access-Control-Request-Headers", " Content-Type ,, "}}),
       204},
      {"a preflight for GET without headers",
       head("OPTIONS", {own_host, own_origin, {"Access-Control-Request-Method", "GET"}}), 204},
      {"a preflight without an origin", head("OPTIONS", {own_host, {"Access-Control-Request-Method", "GET"}}), 400},
      {"a preflight for PUT", head("OPTIONS", {own_host, own_origin, {"Access-Control-Request-Method", "PUT"}}), 400},
      {"a preflight for get in lower case",
       head("OPTIONS", {own_host, own_origin, {"Access-Control-Request-Method", "get"}}), 400},
      {"a preflight without a method", head("OPTIONS", {own_host, own_origin}), 400},
      {"a preflight asking for another header",
       head("OPTIONS", {own_host,
                        own_origin,
                        {"Access-Control-Request-Method", "POST"},
                        {"Access-Control-Request-Headers", "content-type, authorization"}}),
       400},
      {"a preflight asking for commas and spaces only",
       head("OPTIONS", {own_host,
                        own_origin,
                        {"Access-Control-Request-Method", "POST"},
                        {"Access-Control-Request-Headers", " , ,"}}),
       204},
      {"a preflight from another origin",
       head("OPTIONS",
            {own_host, {"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}),
       403},
      {"an allowed origin with an unreadable host",
       head("GET", {{"Host", "192.168.0.5:8790\x7f"}, own_origin}), 403},
  };
  for (const Case& c : cases) {
    const auto got = companion::browser_boundary(c.request);
    // Both sides must agree on whether there is an answer, because the lines below dereference the
    // expected status as soon as one exists.
    ASSERT_EQ(got.has_value(), c.status.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->status, *c.status) << c.what;
    // The 204 answers may have an empty body, which is not JSON, so it becomes a null value and is
    // not parsed.
    const Json body = got->body.empty() ? Json() : Json::parse(got->body);
    if (*c.status == 403) {
      EXPECT_EQ(body["error"], "Open Sablewick at its configured origin and retry.") << c.what;
    }
    if (*c.status == 400) {
      EXPECT_EQ(body["error"], "Check the address, asset name or transaction ID and retry.") << c.what;
    }
    // Refusals go out bare: a page of a foreign origin must not read them.
    if (*c.status != 204) {
      EXPECT_FALSE(server::first_header(got->headers, "access-control-allow-origin")) << c.what;
      EXPECT_FALSE(server::first_header(got->headers, "vary")) << c.what;
    }
    // The allowed origin is the sent one, not a wildcard, and Vary: Origin tells caches not to
    // reuse the answer for another origin. The private-network header is what a browser asks for
    // when a public page calls an address such as 192.168.0.5.
    if (*c.status == 204) {
      const auto& h = got->headers;
      EXPECT_EQ(server::first_header(h, "access-control-allow-origin"), "http://192.168.0.5:8790") << c.what;
      EXPECT_EQ(server::first_header(h, "vary"), "Origin") << c.what;
      EXPECT_EQ(server::first_header(h, "access-control-allow-methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(server::first_header(h, "access-control-allow-headers"), "content-type");
      EXPECT_EQ(server::first_header(h, "access-control-allow-private-network"), "true");
    }
  }
}

TEST(Boundary, marks_every_answer_past_it_and_echoes_only_a_sent_origin) {
  struct Case {
    const char* what;
    std::vector<server::Header> request;
    std::optional<std::string> echoed;
  };
  const std::vector<Case> cases = {
      {"no origin", {{"Host", "192.168.0.5:8790"}}, std::nullopt},
      {"its own origin", {{"Host", "192.168.0.5:8790"}, {"Origin", "http://192.168.0.5:8790"}},
       "http://192.168.0.5:8790"},
  };
  for (const Case& c : cases) {
    // A route's own headers of the same names give way, whatever their case.
    server::Response answer = server::json_response(503, R"({"error":"x"})");
    // Written in mixed case and with other values on purpose: decorate has to find both by name
    // without regard to case and replace them.
    answer.headers.push_back({"Cache-Control", "max-age=60"});
    answer.headers.push_back({"Vary", "Accept"});
    // decorate changes the answer in place and takes the origin from the request, so the route's
    // headers must already be there.
    companion::decorate(head("GET", c.request), answer);
    // Collects each value under a name in any letter case, so a header that was added beside the
    // old one shows up as a second element.
    const auto all = [&](std::string_view name) {
      std::vector<std::string> values;
      for (const server::Header& h : answer.headers)
        if (text_lower(h.name) == name) values.push_back(h.value);
      return values;
    };
    EXPECT_EQ(all("vary"), std::vector<std::string>{"Origin"}) << c.what;
    EXPECT_EQ(all("cache-control"), std::vector<std::string>{"no-store"}) << c.what;
    EXPECT_EQ(all("x-content-type-options"), std::vector<std::string>{"nosniff"}) << c.what;
    // Without a sent origin the header must be absent altogether; one with an empty value would
    // fail here too.
    EXPECT_EQ(all("access-control-allow-origin"),
              c.echoed ? std::vector<std::string>{*c.echoed} : std::vector<std::string>{})
        << c.what;
  }
}

}  // namespace
}  // namespace companion_test

namespace origin_oracle {
namespace {

// The origin rule against the URL parser browsers use: every host a phone
// could send, and the forms the parser rewrites (octal, hex and short IPv4,
// long IPv6, upper case, default ports), are allowed exactly when the
// parser's origin is the text the page sent.
void expect_as_the_url_parser(const std::vector<std::pair<std::string, std::string>>& cases) {
  Json input = Json::array();
  for (const auto& [origin, host] : cases) input.push_back({{"origin", origin}, {"host", host}});
  // The whole list goes over in one run, and the answers are read back by index, so their order
  // must be that of the cases.
  const Json want = oracle::run("origin.mjs", {{"cases", input}});
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(companion::origin_allowed(cases[i].first, cases[i].second), want["allowed"][i].get<bool>())
        << cases[i].first << " / " << cases[i].second << " (parsed " << want["serialised"][i] << ")";
}

TEST(OriginsOracle, agree_with_the_url_parser_on_written_hosts) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string host :
       {"192.168.0.10:8790", "192.168.0.10", "192.168.0.10:80", "192.168.0.10:443", "01.2.3.4", "1.2.3.04",
        "0x7f.1", "0x7f.0.0.1", "1234", "1.2.3", "256.1.1.1", "1.2.3.4.", "1.2.3.4.5", "[::1]:8790", "[::1]",
        "[0:0::1]", "[::0001]", "[2001:db8::1]:8790", "[2001:DB8::1]", "[2001:db8:0:0:1:0:0:1]",
        "[2001:db8::1:0:0:1]", "[::ffff:1.2.3.4]", "[::ffff:102:304]", "[1:0:0:2::3]", "[1::2:0:0:3]",
        "abc-123.trycloudflare.com", "Shop.example", "shop.example:08790", "shop.example:", "shop.example:65536",
        "shop.example:65535", "a..b", "a_b", "xn--abc", "shop.", ".shop", "a%41", "a b", "a@b", "x:1:2",
        "0x", "0xg.1", "09.1.1.1", "1.2.3.0x4"}) {
    cases.emplace_back("http://" + host, host);
    cases.emplace_back("https://" + host, host);
  }
  // The loop above always pairs an origin with its own host; these add a trailing slash, a host
  // without the port, a scheme in upper case and the "null" origin.
  cases.emplace_back("http://192.168.0.10:8790/", "192.168.0.10:8790");
  cases.emplace_back("http://192.168.0.10:8790", "192.168.0.10");
  cases.emplace_back("HTTP://192.168.0.10:8790", "192.168.0.10:8790");
  cases.emplace_back("null", "");
  expect_as_the_url_parser(cases);
}

// Names in their international "xn--" form are refused whole (the shop's own
// addresses never take it), so the generator leaves them out.
RC_GTEST_PROP(OriginsOracle, agree_with_the_url_parser_on_generated_hosts, ()) {
  // The pieces are parts of addresses, ports and brackets, so that joining them often gives
  // something close to a valid host. None holds the letter n, so "xn--" cannot arise.
  const auto piece = rc::gen::element<std::string>("0", "1", "01", "255", "256", "0x7f", "0X1", "a", "Z", "-", "_",
                                                   ".", ":", "::", "[", "]", "ff", "8790", "80", "%", "@");
  // The sizes 30 and 8 keep down the number of hosts and the pieces in each. Drawing a list of
  // hosts lets one oracle run judge them all.
  const auto hosts = *rc::gen::resize(
      30, rc::gen::container<std::vector<std::string>>(rc::gen::map(
              rc::gen::resize(8, rc::gen::container<std::vector<std::string>>(piece)), [](const auto& parts) {
                std::string host;
                for (const auto& p : parts) host += p;
                return host;
              })));
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& h : hosts) cases.emplace_back("http://" + h, h);
  // Starts as an array because the drawn list may be empty, and the oracle should then still get a
  // list and not null.
  Json input = Json::array();
  for (const auto& [origin, host] : cases) input.push_back({{"origin", origin}, {"host", host}});
  const Json want = oracle::run("origin.mjs", {{"cases", input}});
  // RC_ASSERT fails the property itself, which is what makes RapidCheck shrink the hosts to a
  // smaller failing list.
  for (std::size_t i = 0; i < cases.size(); ++i)
    RC_ASSERT(companion::origin_allowed(cases[i].first, cases[i].second) == want["allowed"][i].get<bool>());
}

}  // namespace
}  // namespace origin_oracle
