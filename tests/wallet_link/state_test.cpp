// The state file: what the reader takes and refuses, the writer's exact
// text, the refusal that never overwrites, and the screen's view.
#include "wallet_link/state.h"

#include <chrono>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "state_fixture.h"
#include "support/testing.h"
#include "wallet_link/amounts.h"

namespace wallet_link_state_test {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using wallet_link::Link;
using wallet_link::parse_state;
using wallet_link::Req;
using wallet_link::State;

// The two messages keep two cases apart: kBroken is for a state.json whose content is refused, its
// size included, and kUnreadable for something at that path that is no readable file. Tests
// compare the whole text, so a changed wording in the loader has to change here too.
constexpr const char* kBroken = "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.";
constexpr const char* kUnreadable = "연결 기록을 읽지 못했어요.";

// The smallest records the reader takes, with `extra` spliced in as further members.
std::string link_text(const std::string& extra = "") {
  // `extra` lands after the last member and before the closing brace, so it has to bring its own
  // leading comma, as in `,"revoked_at":null`. Left empty, it gives the bare record with the
  // required members alone.
  return R"({"link_id":"L1","phone_key":"K1","phone_addresses":["Raddr"],"name":"n","daily_sats":5,)"
         R"("created":1,"revoked":false)" +
         extra + "}";
}
std::string req_text(const std::string& extra = "") {
  // Follows the same splicing rule as link_text. Naming a member again through `extra`, such as
  // `,"sats":8`, gives a record with that key twice, which one of the cases below relies on.
  return R"({"link_id":"L1","kind":"send","to":"Rto","sats":7,"created":1,"expires":2,"received":3,)"
         R"("status":"pending")" +
         extra + "}";
}
std::string with_link(const std::string& link) { return R"({"links":[)" + link + "]}"; }
// The request is filed under the id "a", which is the key the tests look up afterwards.
std::string with_req(const std::string& req) { return R"({"requests":{"a":)" + req + "}}"; }
// nested(2) gives `[[]]`. The depth must not be negative, because it becomes the length of a
// std::string.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One row of the reading table: `what` names the row in a failure trace, `text` is the whole file,
// and `reads` says whether parse_state must give a value.
struct ReadCase {
  const char* what;
  std::string text;
  bool reads;
};

// Pins the rules by acceptance alone; the values that come out are checked in the tests after it.
// A refusal is for the whole file: one bad link or request leaves no state at all, rather than a
// state without that record.
TEST(WalletLinkStateRead, takes_and_refuses_files_by_the_reading_rules) {
  // Number rows sit on the edges of the types: 18446744073709551616 is one past an unsigned 64-bit
  // amount, 9223372036854775808 one past a signed 64-bit time, while -9223372036854775808 still
  // fits. 1e3 is refused though its value is whole, so the spelling counts too. A repeated key is
  // refused in the state object and in a record, known or not, but let through inside a request's
  // `result` or an unknown value. The enclosing object adds a level to nested(), so 61 levels pass
  // and 65 do not.
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", true},
      {"white space around", " \n\t{}\r\n ", true},
      {"text after the object", "{} x", false},
      {"a byte-order mark before it", "\xEF\xBB\xBF{}", false},
      {"a second object", "{}{}", false},
      {"not an object", "[]", false},
      {"nothing", "", false},
      {"not JSON", "{links:[]}", false},
      {"minimal link", with_link(link_text()), true},
      {"link without revoked",
       with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n","daily_sats":5,"created":1})"),
       false},
      {"link with revoked_at null", with_link(link_text(R"(,"revoked_at":null,"revoke_out":null)")), true},
      {"link with a revoke_out object", with_link(link_text(R"(,"revoke_out":{"body":{"v":1},"sig":"s"})")), true},
      {"daily_sats -1", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                  R"("daily_sats":-1,"created":1,"revoked":false})"),
       false},
      {"daily_sats 1.5", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                   R"("daily_sats":1.5,"created":1,"revoked":false})"),
       false},
      {"daily_sats 1e3", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                   R"("daily_sats":1e3,"created":1,"revoked":false})"),
       false},
      {"daily_sats 2^64", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                    R"("daily_sats":18446744073709551616,"created":1,"revoked":false})"),
       false},
      {"created 2^63", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                 R"("daily_sats":1,"created":9223372036854775808,"revoked":false})"),
       false},
      {"created -2^63", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                  R"("daily_sats":1,"created":-9223372036854775808,"revoked":false})"),
       true},
      {"created -2^63-1", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                    R"("daily_sats":1,"created":-9223372036854775809,"revoked":false})"),
       false},
      {"name null", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":null,)"
                              R"("daily_sats":1,"created":1,"revoked":false})"),
       false},
      {"revoked as text", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                    R"("daily_sats":1,"created":1,"revoked":"false"})"),
       false},
      {"an address that is no text", with_link(R"({"link_id":"L1","phone_key":"K1","phone_addresses":[1],)"
                                               R"("name":"n","daily_sats":1,"created":1,"revoked":false})"),
       false},
      {"revoked_at as text", with_link(link_text(R"(,"revoked_at":"1")")), false},
      {"a link key named twice", with_link(link_text(R"(,"revoked":true)")), false},
      {"an unknown key named twice in a link", with_link(link_text(R"(,"x":1,"x":2)")), false},
      {"links as an object", R"({"links":{}})", false},
      {"a link that is no object", R"({"links":[1]})", false},
      {"minimal request", with_req(req_text()), true},
      {"request without received",
       with_req(R"({"link_id":"L1","kind":"send","to":"Rto","sats":7,"created":1,"expires":2,"status":"pending"})"),
       false},
      {"request naming sats twice", with_req(req_text(R"(,"sats":8)")), false},
      {"request fee null", with_req(req_text(R"(,"fee":null,"result_published":null)")), true},
      {"request fee -1", with_req(req_text(R"(,"fee":-1)")), false},
      {"request txid number", with_req(req_text(R"(,"txid":5)")), false},
      {"request result of any kind", with_req(req_text(R"(,"result":[1.5,"x",{"a":{"a":1,"a":2}}])")), true},
      {"request with an unknown key", with_req(req_text(R"(,"note":{"deep":[1,2,{"x":null}]})")), true},
      {"requests as an array", R"({"requests":[]})", false},
      {"a request that is no object", R"({"requests":{"a":1}})", false},
      {"a state key named twice", R"({"links":[],"links":[]})", false},
      {"an unknown state key named twice", R"({"x":1,"x":1})", false},
      {"an unknown state key of any value", R"({"future":{"a":[1,{"b":null}],"a":2}})", true},
      {"spend", R"({"spends":{"a":{"link_id":"L1","at":5,"sats":1}}})", true},
      {"spend without at", R"({"spends":{"a":{"link_id":"L1","sats":1}}})", false},
      {"seen time", R"({"seen":{"a":1},"wraps":{"b":-2}})", true},
      {"seen time as text", R"({"seen":{"a":"1"}})", false},
      {"wrap time with a fraction", R"({"wraps":{"a":1.5}})", false},
      {"last_fetch", R"({"last_fetch":1700000000})", true},
      {"last_fetch as text", R"({"last_fetch":"1"})", false},
      {"orphan revoke", R"({"orphan_revokes":{"L":["K",5]}})", true},
      {"orphan revoke of one element", R"({"orphan_revokes":{"L":["K"]}})", false},
      {"orphan revoke of three elements", R"({"orphan_revokes":{"L":["K",5,6]}})", false},
      {"orphan revoke with a number for the key", R"({"orphan_revokes":{"L":[1,5]}})", false},
      {"orphan revoke as an object", R"({"orphan_revokes":{"L":{"k":"K"}}})", false},
      {"a text that is not UTF-8", "{\"links\":[" + link_text(",\"x\":\"\xff\"") + "]}", false},
      {"deep unknown value within the bound", R"({"x":)" + nested(60) + "}", true},
      {"unknown value nested too deep", R"({"x":)" + nested(64) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Prints the text on a mismatch, since the row's name alone does not show what was spliced
    // together.
    EXPECT_EQ(parse_state(c.text).has_value(), c.reads) << c.text;
  }
}

// Request ids are the exception to the rule on repeated keys: the same id twice in `requests` is
// read, and the later record stands.
TEST(WalletLinkStateRead, fills_the_optional_members_and_keeps_the_last_of_two_request_ids) {
  // The first "a" comes from req_text with to "Rto", sats 7 and no fee; the second has "Rsecond",
  // 9 and 3. Every value differs, so the checks below show which record won.
  const auto st = parse_state(R"({"links":[)" + link_text() + R"(],"requests":{"a":)" + req_text() + R"(,"a":)" +
                              R"({"link_id":"L1","kind":"fill","to":"Rsecond","sats":9,"created":1,"expires":2,)"
                              R"("received":3,"status":"pending","fee":3,"result_published":true}}})");
  // The ASSERT forms end the test here, so the lines below never look into a state or a link that
  // is not there.
  ASSERT_TRUE(st);
  ASSERT_EQ(st->links.size(), 1u);
  EXPECT_FALSE(st->links[0].revoked_at);
  EXPECT_FALSE(st->links[0].revoke_out);
  ASSERT_EQ(st->requests.size(), 1u);
  const Req& q = st->requests.at("a");
  EXPECT_EQ(q.to, "Rsecond");
  EXPECT_EQ(q.sats, 9u);
  EXPECT_EQ(q.fee, 3u);
  EXPECT_TRUE(q.result_published);

  // The same request without its optional members shows the defaults. A missing fee reads as the
  // number 0 and a missing result_published as false, while txid and result stay unset.
  const auto bare = parse_state(with_req(req_text()));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->requests.at("a").fee, 0u);
  EXPECT_FALSE(bare->requests.at("a").result_published);
  EXPECT_FALSE(bare->requests.at("a").txid);
  EXPECT_FALSE(bare->requests.at("a").result);
}

// A JSON null held inside the optional would still count as present, and code that asks
// has_value() would then take the link as having something to send out. The reader therefore has
// to turn null into an unset member.
TEST(WalletLinkStateRead, a_null_revoke_out_is_absent_not_a_json_null) {
  const auto st = parse_state(with_link(link_text(R"(,"revoke_out":null)")));
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->links[0].revoke_out.has_value());
}

// The writing rules, written out by hand: every key in record order, null
// for what is absent, two spaces a level, maps in byte order.
TEST(WalletLinkStateWrite, writes_every_key_in_record_order) {
  // The input is scrambled on purpose: top-level keys run backwards, "b" stands before "a", link
  // members are out of order, and "unknown" and "extra" have no place in the record. Any order
  // copied from the input would show up in the comparison.
  const auto st = parse_state(R"({
    "orphan_revokes": {"Lx": ["Kx", 9]},
    "last_fetch": 1700000000,
    "wraps": {"w": 4},
    "spends": {"b": {"sats": 12, "at": 10, "link_id": "L1"}},
    "seen": {"b": 8},
    "requests": {
      "b": {"link_id": "L1", "kind": "fill", "to": "Rb", "sats": 10, "created": 1, "expires": 2, "received": 3,
            "status": "sent", "txid": "t", "fee": 2, "result": {"sig": "s", "body": {"v": 1}}, "extra": true},
      "a": {"link_id": "L2", "kind": "send", "to": "Ra", "sats": 18446744073709551615, "created": 4, "expires": 5,
            "received": 6, "status": "pending"}
    },
    "links": [{"revoked": true, "created": 7, "daily_sats": 100, "name": "폰", "phone_addresses": ["R1", "R2"],
               "phone_key": "K1", "link_id": "L1", "revoked_at": 8}],
    "unknown": 1
  })");
  ASSERT_TRUE(st);
  // Whitespace inside this literal is part of the check, and the text ends at the closing brace
  // with no final newline. The members of `result` keep the order they came in, "sig" before
  // "body", so the key ordering of the maps does not reach into stored JSON. The amount
  // 18446744073709551615 has to come out as a plain whole number.
  const std::string expected = R"({
  "links": [
    {
      "link_id": "L1",
      "phone_key": "K1",
      "phone_addresses": [
        "R1",
        "R2"
      ],
      "name": "폰",
      "daily_sats": 100,
      "created": 7,
      "revoked": true,
      "revoked_at": 8,
      "revoke_out": null
    }
  ],
  "requests": {
    "a": {
      "link_id": "L2",
      "kind": "send",
      "to": "Ra",
      "sats": 18446744073709551615,
      "created": 4,
      "expires": 5,
      "received": 6,
      "status": "pending",
      "txid": null,
      "refused": null,
      "result": null,
      "result_published": false,
      "fee": 0,
      "seen_out": null
    },
    "b": {
      "link_id": "L1",
      "kind": "fill",
      "to": "Rb",
      "sats": 10,
      "created": 1,
      "expires": 2,
      "received": 3,
      "status": "sent",
      "txid": "t",
      "refused": null,
      "result": {
        "sig": "s",
        "body": {
          "v": 1
        }
      },
      "result_published": false,
      "fee": 2,
      "seen_out": null
    }
  },
  "seen": {
    "b": 8
  },
  "spends": {
    "b": {
      "link_id": "L1",
      "at": 10,
      "sats": 12
    }
  },
  "wraps": {
    "w": 4
  },
  "last_fetch": 1700000000,
  "orphan_revokes": {
    "Lx": [
      "Kx",
      9
    ]
  }
})";
  const auto text = wallet_link::state_text(*st);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  // Reading the written text back must give an equal state, which also proves that the nulls
  // written for absent members are read as absent again.
  EXPECT_EQ(parse_state(*text), st);
}

// Goes through the disk instead of state_text, so it covers load, save and the file's permissions
// together.
TEST(WalletLinkStateWrite, an_empty_object_writes_back_all_seven_keys) {
  TempDir dir;
  write_file(dir / "state.json", "{}");
  auto st = wallet_link::load(dir.path());
  ASSERT_TRUE(st);
  ASSERT_TRUE(wallet_link::save(dir.path(), *st));
  EXPECT_EQ(read_file(dir / "state.json"), R"({
  "links": [],
  "requests": {},
  "seen": {},
  "spends": {},
  "wraps": {},
  "last_fetch": 0,
  "orphan_revokes": {}
})");
  // The mask drops the file type bits and leaves the permissions. 0600 lets the owner alone read
  // and write the record.
  EXPECT_EQ(testing_support::mode_of(dir / "state.json") & 0777, 0600u);
}

// The byte 0xff can't occur in UTF-8, so it has no valid JSON text. The save must fail before it
// leaves anything at the path, as a half-written file would be refused at the next load.
TEST(WalletLinkStateWrite, a_text_that_is_not_utf8_cannot_be_written) {
  TempDir dir;
  State st;
  st.links.push_back(wallet_link_fixture::link("L", "\xff"));
  EXPECT_EQ(wallet_link::save(dir.path(), st).error(), "기록 오류");
  EXPECT_FALSE(fs::exists(dir / "state.json"));

  State deep;  // the same deep inside a stored signed part
  deep.requests["a"] = wallet_link_fixture::request("L", "refused");
  // `result` is free-form JSON, so the bad byte is two objects down, where a check of the record's
  // own text members would not meet it.
  deep.requests["a"].result = Json::object({{"body", Json::object({{"note", "\xff"}})}});
  EXPECT_EQ(wallet_link::save(dir.path(), deep).error(), "기록 오류");
  EXPECT_FALSE(fs::exists(dir / "state.json"));
}

// A first run has no folder and no file, and that is not an error: load gives a default State and
// the view two empty lists.
TEST(WalletLinkStateLoad, a_missing_file_is_the_empty_state_and_the_empty_view) {
  TempDir dir;
  const auto st = wallet_link::load(dir / "wallet-link");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, State{});
  const auto v = wallet_link::view(dir / "wallet-link", 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"pending":[],"links":[]})");
  // Looking must leave no trace: neither load nor view may create the folder.
  EXPECT_FALSE(fs::exists(dir / "wallet-link"));
}

// Something does exist at the path here, so it must not pass for a missing file. Taken as the
// empty state, it would hide the problem from the caller.
TEST(WalletLinkStateLoad, a_file_that_cannot_be_read_says_so) {
  TempDir dir;
  // A directory with the file's name exists but has no bytes to read.
  fs::create_directories(dir / "state.json");
  EXPECT_EQ(wallet_link::load(dir.path()).error(), kUnreadable);

  TempDir other;  // a pipe in its place is no file either, and must not hang the reader
  // Nothing ever opens the other end, so a plain blocking open for reading would wait forever and
  // the test would never finish.
  ASSERT_EQ(::mkfifo((other / "state.json").c_str(), 0600), 0);
  EXPECT_EQ(wallet_link::load(other.path()).error(), kUnreadable);
}

// The record is well-formed JSON but lacks all of a link's required members except link_id, so it
// is the reading rules that refuse it, not the JSON parser.
TEST(WalletLinkStateLoad, a_broken_file_stops_every_loading_operation_and_keeps_its_bytes) {
  TempDir dir;
  const std::string broken = with_link(R"({"link_id":"L1"})");
  write_file(dir / "state.json", broken);
  EXPECT_EQ(wallet_link::load(dir.path()).error(), kBroken);
  EXPECT_EQ(wallet_link::view(dir.path(), 0).error(), kBroken);
  // mark_sent is the one call of the three that would write. It has to hand on the load error
  // instead of starting from an empty state and saving over the file.
  EXPECT_EQ(wallet_link::mark_sent(dir.path(), {{"seen", Json::object()}}).error(), kBroken);
  // Compared after all three calls, so a rewrite by any of them would be seen.
  EXPECT_EQ(read_file(dir / "state.json"), broken);
}

TEST(WalletLinkStateLoad, a_file_past_the_size_bound_is_refused_unread) {
  TempDir dir;
  write_file(dir / "state.json", "{}");
  // The file ends up one byte longer than kStateMaxBytes, and the bytes added by resize_file read
  // as zeros.
  fs::resize_file(dir / "state.json", wallet_link::kStateMaxBytes + 1);  // sparse: "{}" then zeros
  // Too large counts as broken, not as unreadable, though the file itself could be opened.
  EXPECT_EQ(wallet_link::load(dir.path()).error(), kBroken);
  // The unchanged size shows that the refusal did not truncate or replace the file.
  EXPECT_EQ(fs::file_size(dir / "state.json"), wallet_link::kStateMaxBytes + 1);
}

// 18446744073709551615 is the largest unsigned 64-bit value. A detour through a double would round
// it to 18446744073709551616, and one through a signed 64-bit integer could not hold it, so any
// such step on the way from file to view fails here.
TEST(WalletLinkStateLoad, the_largest_amount_survives_a_load_and_save_and_shows_whole) {
  TempDir dir;
  write_file(dir / "state.json", R"({"links":[{"link_id":"L1","phone_key":"K1","phone_addresses":[],"name":"n",)"
                                 R"("daily_sats":18446744073709551615,"created":1,"revoked":false}],)"
                                 R"("requests":{"a":{"link_id":"L1","kind":"send","to":"Rto",)"
                                 R"("sats":18446744073709551615,"created":1,"expires":2,"received":3,)"
                                 R"("status":"pending"}}})");
  auto st = wallet_link::load(dir.path());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->links[0].daily_sats, 18446744073709551615u);
  EXPECT_EQ(st->requests.at("a").sats, 18446744073709551615u);
  ASSERT_TRUE(wallet_link::save(dir.path(), *st));
  const auto again = wallet_link::load(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *st);
  const auto v = wallet_link::view(dir.path(), 0);
  ASSERT_TRUE(v);
  // The view gives amounts as text, so a consumer that holds JSON numbers as doubles still gets
  // every digit.
  EXPECT_EQ((*v)["links"][0]["dailySats"], "18446744073709551615");
  EXPECT_EQ((*v)["pending"][0]["sats"], "18446744073709551615");
}

// One unknown key is placed at each level, in the state, in a link and in a request, because each
// is read by its own rules. They are accepted on reading but have no member to live in, so a load
// followed by a save loses them.
TEST(WalletLinkStateLoad, unknown_keys_are_dropped_when_written_back) {
  TempDir dir;
  write_file(dir / "state.json", R"({"future":1,"links":[)" + link_text(R"(,"colour":"red")") + R"(],"requests":{"a":)" +
                                     req_text(R"(,"note":"x")") + "}}");
  auto st = wallet_link::load(dir.path());
  ASSERT_TRUE(st);
  ASSERT_TRUE(wallet_link::save(dir.path(), *st));
  const std::string text = read_file(dir / "state.json");
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  // Without this, an empty file would satisfy the three checks above.
  EXPECT_NE(text.find("\"L1\""), std::string::npos);
}

// ---- the view ----

using wallet_link_fixture::request;

// The expected text holds the view's whole contract: which requests show, the order of the
// members, amounts as text, times as numbers, and a revoked link that is still listed.
TEST(WalletLinkStateView, lists_pending_requests_in_id_order_and_every_link_in_file_order) {
  TempDir dir;
  State st;
  // L2 goes in before L1, so a list sorted by id would come out differently from the file order
  // expected here.
  st.links.push_back(wallet_link_fixture::link("L2", "둘", 2100000000000000000u, {"R2"}));
  st.links.back().created = 5;
  st.links.back().revoked = true;
  st.links.back().revoked_at = 6;
  st.links.push_back(wallet_link_fixture::link("L1", "하나", 1000, {"R1a", "R1b"}));
  st.links.back().created = 4;
  st.requests["b"] = request("L1", "pending", 7);
  // No link is called L9. The request is still listed, with an empty phoneName.
  st.requests["a"] = request("L9", "pending");
  st.requests["c"] = request("L1", "refused");
  // The status is compared exactly, so "Pending" with a capital is not a pending request.
  st.requests["d"] = request("L1", "Pending");
  // A request in "sending" is no longer listed as pending but already weighs on its link's day:
  // 100 plus the fee of 3 gives the "103" below. The pending 7 of "b" and the amounts of "c" and
  // "d" are not counted.
  st.requests["e"] = request("L1", "sending", 100);
  st.requests["e"].fee = 3;
  ASSERT_TRUE(wallet_link::save(dir.path(), st));
  const auto v = wallet_link::view(dir.path(), 1'000'000);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(),
            R"({"pending":[)"
            R"({"id":"a","linkId":"L9","phoneName":"","kind":"send","to":"Rto","sats":"5","created":11,"expires":22},)"
            R"({"id":"b","linkId":"L1","phoneName":"하나","kind":"send","to":"Rto","sats":"7","created":11,"expires":22}],)"
            R"("links":[)"
            R"({"linkId":"L2","name":"둘","phoneAddresses":["R2"],"dailySats":"2100000000000000000","spentToday":"0",)"
            R"("created":5,"revoked":true},)"
            R"({"linkId":"L1","name":"하나","phoneAddresses":["R1a","R1b"],"dailySats":"1000","spentToday":"103",)"
            R"("created":4,"revoked":false}]})");
}

// Link ids are not unique in the stored list by its type alone, so the lookup needs a fixed answer
// when two match. pending_views works on a State in memory, which is why no file is needed.
TEST(WalletLinkStateView, a_pending_request_takes_the_name_of_the_first_matching_link) {
  State st;
  st.links.push_back(wallet_link_fixture::link("L1", "first"));
  st.links.push_back(wallet_link_fixture::link("L1", "second"));
  st.requests["a"] = request("L1", "pending");
  EXPECT_EQ(wallet_link::pending_views(st)[0]["phoneName"], "first");
}

// ---- the coins a reviewed transaction spends ----

TEST(WalletLinkInputs, projects_vin_or_refuses_it_whole) {
  // Both ids have exactly 64 lower-case hex digits, the one form that is taken. The second ends in
  // a different digit, so swapped or repeated entries would show.
  const std::string id(64, 'a');
  const std::string id2 = std::string(63, '0') + "f";
  struct Case {
    const char* what;
    std::string vin;
    bool usable;
  };
  // An empty array is usable and gives no inputs, whereas null or an object is refused. In "good
  // then bad" the valid first entry does not survive, since a partial list would understate what
  // the transaction spends. The output number 4294967296 is one past 32 bits and is still taken.
  const std::vector<Case> cases = {
      {"two inputs", R"([{"txid":")" + id + R"(","vout":0,"scriptSig":{}},{"txid":")" + id2 + R"(","vout":4294967296}])",
       true},
      {"empty", "[]", true},
      {"upper-case txid", R"([{"txid":")" + std::string(64, 'A') + R"(","vout":0}])", false},
      {"short txid", R"([{"txid":")" + std::string(63, 'a') + R"(","vout":0}])", false},
      {"txid not hex", R"([{"txid":")" + std::string(63, 'a') + R"(g","vout":0}])", false},
      {"vout 1.0", R"([{"txid":")" + id + R"(","vout":1.0}])", false},
      {"vout -1", R"([{"txid":")" + id + R"(","vout":-1}])", false},
      {"vout as text", R"([{"txid":")" + id + R"(","vout":"1"}])", false},
      {"missing vout", R"([{"txid":")" + id + R"("}])", false},
      {"coinbase input", R"([{"coinbase":"00","sequence":1}])", false},
      {"good then bad", R"([{"txid":")" + id + R"(","vout":0},{"txid":1,"vout":0}])", false},
      {"not an array", R"({"txid":")" + id + R"(","vout":0})", false},
      {"null", "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wallet_link::inputs_of(Json::parse(c.vin)).has_value(), c.usable);
  }
  // Uses the first row again, so "two inputs" has to stay at the top of the table.
  const auto two = wallet_link::inputs_of(Json::parse(cases[0].vin));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<wallet_link::Outpoint>{{id, 0}, {id2, 4294967296u}}));
}

}  // namespace
}  // namespace wallet_link_state_test

namespace wallet_link_state_test {
namespace {

// Unlike view, wallet_link_list takes neither a folder nor a time: it finds the folder through the
// environment variable and uses the current clock. The spends below are therefore placed relative
// to the real time.
TEST(WalletLinkStateList, answers_the_view_of_the_data_folders_wallet_link_state_now) {
  TempDir home;
  testing_support::EnvGuard app("ZULTO_VEZAV_HOME", home.path().string());
  auto empty = wallet_link::wallet_link_list();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), R"({"pending":[],"links":[]})");

  // A spend made now counts today; one made 25 hours ago does not.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  State st;
  st.links.push_back(wallet_link_fixture::link("L1"));
  st.spends["a"] = wallet_link::Spend{"L1", now, 40};
  // 25 hours are 25 × 3,600,000 = 90,000,000 ms. With 40 and 2 as amounts, a sum of "42" would
  // give away that the old spend was counted.
  st.spends["b"] = wallet_link::Spend{"L1", now - 90'000'000, 2};
  // The test never makes the wallet-link folder itself, so save has to create it.
  ASSERT_TRUE(wallet_link::save(home / "wallet-link", st));
  auto listed = wallet_link::wallet_link_list();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["links"][0]["spentToday"], "40");

  // An opening bracket alone is unfinished JSON; the load error must come through the list call
  // unchanged.
  testing_support::write_file(home / "wallet-link" / "state.json", "[");
  EXPECT_EQ(wallet_link::wallet_link_list().error(), kBroken);
}

}  // namespace
}  // namespace wallet_link_state_test
