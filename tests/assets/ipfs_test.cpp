// The IPFS daemon client against a scripted API and against nothing at all,
// its commands, and the link opener with a fake desktop opener.
#include "assets/ipfs.h"

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/testing.h"

namespace ipfs_client_test {
namespace {

using doubles::IpfsApiDouble;
using testing_support::EnvGuard;
using Mode = IpfsApiDouble::Mode;

// Letters and digits only, so query encoding leaves it as it is and the expected request lines
// below can join it in unencoded.
constexpr const char* kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// Gives the request line with its HTTP version but without the headers. A head with no line break
// comes back whole, since find then gives npos and substr takes the rest.
std::string first_line(const std::string& head) {
  return head.substr(0, head.find("\r\n"));
}

// A scripted API whose port the client uses while the object lives.
struct Api {
  // Members are built in the order they are declared, so api must stay above port: the guard's
  // value is read from api.port(). On the way out the guard goes first, while the double still
  // exists.
  explicit Api(int status = 200, bool silent = false)
      : api(status, silent), port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port())) {}
  IpfsApiDouble api;
  EnvGuard port;
};

// Mode and trailers keep the double's defaults. Tests that need a cut or closed answer set the
// mode on the returned copy.
IpfsApiDouble::Answer body(std::string text, int status = 200) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(text);
  return a;
}

// Goes through registration and argument decoding instead of calling the operation directly. The
// table is new for each call, so nothing registered carries over to the next one.
lib::Answer call(const std::string& name, Json args) {
  lib::Table table;
  ipfs::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// ---------------------------------------------------------------------------
// Requests

TEST(IpfsClient, every_operation_posts_its_endpoint_with_an_empty_body) {
  // Only the endpoints whose bodies the client parses are scripted. The others (pin/add, pin/rm,
  // cat, config) get the double's plain 200, which is enough because those operations decide on
  // the status.
  Api a;
  a.api.script("id", body(R"({"ID":"x"})"));
  a.api.script("swarm/peers", body(R"({"Peers":[]})"));
  a.api.script("pin/ls", body(R"({"Keys":{}})"));
  a.api.script("repo/stat", body(R"({"RepoSize":1})"));
  ASSERT_TRUE(rt::block(ipfs::pin_add(kCid)));
  ASSERT_TRUE(rt::block(ipfs::pin_remove(kCid)));
  ASSERT_TRUE(rt::block(ipfs::pin_list()));
  ASSERT_TRUE(rt::block(ipfs::ipfs_status()));
  ASSERT_TRUE(rt::block(ipfs::repo_size()));
  ASSERT_TRUE(rt::block(ipfs::check_alive(kCid, 5)));
  ASSERT_TRUE(rt::block(ipfs::ipfs_set_storage_max(20)));
  // Seven calls make eight requests, because ipfs_status asks id and then swarm/peers. Comparing
  // the vectors also fixes the order. The cat request carries length=1, so an aliveness check asks
  // for one byte and not for the whole file.
  const std::vector<std::string> expected = {
      "POST /api/v0/pin/add?arg=" + std::string(kCid),
      "POST /api/v0/pin/rm?arg=" + std::string(kCid),
      "POST /api/v0/pin/ls?type=recursive",
      "POST /api/v0/id",
      "POST /api/v0/swarm/peers",
      "POST /api/v0/repo/stat",
      "POST /api/v0/cat?arg=" + std::string(kCid) + "&length=1",
      "POST /api/v0/config?arg=Datastore.StorageMax&arg=20GB",
  };
  EXPECT_EQ(a.api.requests(), expected);
  // The length has to be stated as zero even though nothing is sent, and no content type may be
  // claimed for a body that does not exist.
  for (const auto& head : a.api.heads()) {
    EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
  }
  for (const auto& b : a.api.bodies())
    EXPECT_TRUE(b.empty());
}

TEST(IpfsClient, a_cid_argument_is_percent_encoded_as_a_query_value) {
  Api a;
  // Without encoding, the & would end the value and start a second arg. Traced: space becomes %20,
  // & %26, = %3D, / %2F, ? %3F, and é its two UTF-8 bytes %C3%A9, while the letters stay.
  ASSERT_TRUE(rt::block(ipfs::pin_add("Qm a&arg=/x?é")));
  EXPECT_EQ(first_line(a.api.heads().at(0)),
            "POST /api/v0/pin/add?arg=Qm%20a%26arg%3D%2Fx%3F%C3%A9 HTTP/1.1");
  // An identifier in the lowercase form is letters and digits as well, so encoding must hand it
  // back unchanged.
  EXPECT_EQ(ipfs::query_value("bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi"),
            "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi");
}

// ---------------------------------------------------------------------------
// Failures

TEST(IpfsClient, with_nothing_listening_each_operation_answers_as_agreed) {
  // For the status, a daemon that is not running is a normal answer with running false, not an
  // error. The operations in the table below do report an error in the same situation.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const auto status = rt::block(ipfs::ipfs_status());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(), R"({"running":false})");
  EXPECT_FALSE(rt::block(ipfs::check_alive(kCid, 5)));

  // The operations return different result types, so the lambdas turn a list or a flag into
  // Result<Json> and one loop can check them. repo_size and ipfs_set_storage_max already have that
  // type. The requests are made while this array is being filled, before the loop starts.
  const struct {
    const char* what;
    Result<Json> got;
    std::string lead;
  } cases[] = {
      {"pin_list",
       [] {
         auto r = rt::block(ipfs::pin_list());
         return r ? Result<Json>(Json(*r)) : fail(r.error());
       }(),
       "IPFS daemon is not reachable: "},
      {"pin_remove",
       [] {
         auto r = rt::block(ipfs::pin_remove(kCid));
         return r ? Result<Json>(Json(*r)) : fail(r.error());
       }(),
       "IPFS daemon is not reachable: "},
      {"repo_size", rt::block(ipfs::repo_size()), "IPFS daemon is not reachable: "},
      {"pin_add",
       [] {
         auto r = rt::block(ipfs::pin_add(kCid));
         return r ? Result<Json>(Json(*r)) : fail(r.error());
       }(),
       "Pinning failed: "},
      {"ipfs_set_storage_max", rt::block(ipfs::ipfs_set_storage_max(20)),
       "IPFS 파일창고에 닿지 못했습니다: "},
  };
  // Only the lead is compared word for word, because the rest comes from the client and depends on
  // how the connection failed. The size check makes sure that some detail does follow the lead.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(c.got.error().starts_with(c.lead)) << c.what << ": " << c.got.error();
    EXPECT_GT(c.got.error().size(), c.lead.size()) << c.what << ": the client's words follow";
  }
}

TEST(IpfsClient, an_answer_that_ends_early_is_an_unreadable_body) {
  Api a;
  // The same cut answer serves two endpoints. Here an answer had begun, so each operation reports
  // its own reading error instead of "not reachable", which is kept for the case where no answer
  // came at all.
  IpfsApiDouble::Answer cut = body(R"({"Keys":{)");
  cut.mode = Mode::Truncate;
  a.api.script("pin/ls", cut);
  a.api.script("repo/stat", cut);
  const auto pins = rt::block(ipfs::pin_list());
  ASSERT_FALSE(pins);
  EXPECT_TRUE(pins.error().starts_with("Could not read the pin list: ")) << pins.error();
  const auto repo = rt::block(ipfs::repo_size());
  ASSERT_FALSE(repo);
  EXPECT_TRUE(repo.error().starts_with("Could not read repo stats: ")) << repo.error();
}

TEST(IpfsClient, a_connection_closed_without_an_answer_is_not_reachable) {
  Api a;
  // The counterpart of the cut answer above: the connection is accepted but closed before a status
  // arrives. pin_list and ipfs_status then behave just as they do when nothing listens on the
  // port.
  IpfsApiDouble::Answer close;
  close.mode = Mode::Close;
  a.api.script("", close);
  const auto pins = rt::block(ipfs::pin_list());
  ASSERT_FALSE(pins);
  EXPECT_TRUE(pins.error().starts_with("IPFS daemon is not reachable: ")) << pins.error();
  const auto status = rt::block(ipfs::ipfs_status());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), R"({"running":false})");
  EXPECT_FALSE(rt::block(ipfs::check_alive(kCid, 5)));
}

// ---------------------------------------------------------------------------
// Status

TEST(IpfsStatus, reads_identity_and_counts_peers) {
  // The peer count is the length of Peers when that is an array, so three entries give 3 and an
  // empty array gives 0. With null, an absent member, an object or text that is not JSON the count
  // is null, meaning unknown, not zero. An ID or version that is not a string becomes an empty
  // text, and running stays true even when the identity is an array such as [1,2].
  const struct {
    const char* id;
    const char* peers;
    const char* expected;
  } cases[] = {
      {R"({"ID":"12D3KooWabc","AgentVersion":"js-ipfs/0.66.1","Addresses":[]})",
       R"({"Peers":[{"Peer":"a"},{"Peer":"b"},{"Peer":"c"}]})",
       R"({"running":true,"peers":3,"id":"12D3KooWabc","version":"js-ipfs/0.66.1"})"},
      {R"({"ID":"x","AgentVersion":"v"})", R"({"Peers":[]})",
       R"({"running":true,"peers":0,"id":"x","version":"v"})"},
      {R"({"ID":"x","AgentVersion":"v"})", R"({"Peers":null})",
       R"({"running":true,"peers":null,"id":"x","version":"v"})"},
      {R"({"ID":"x","AgentVersion":"v"})", R"({"Other":1})",
       R"({"running":true,"peers":null,"id":"x","version":"v"})"},
      {R"({"ID":"x","AgentVersion":"v"})", R"({"Peers":{"a":1}})",
       R"({"running":true,"peers":null,"id":"x","version":"v"})"},
      {R"({"ID":"x","AgentVersion":"v"})", "not json",
       R"({"running":true,"peers":null,"id":"x","version":"v"})"},
      {R"({"ID":7,"AgentVersion":null})", R"({"Peers":[]})",
       R"({"running":true,"peers":0,"id":"","version":""})"},
      {R"({})", R"({"Peers":[]})", R"({"running":true,"peers":0,"id":"","version":""})"},
      {R"([1,2])", R"({"Peers":[]})", R"({"running":true,"peers":0,"id":"","version":""})"},
  };
  for (const auto& c : cases) {
    // A new double for each case, so that no scripted answer from the case before is left behind.
    Api a;
    a.api.script("id", body(c.id));
    a.api.script("swarm/peers", body(c.peers));
    const auto got = rt::block(ipfs::ipfs_status());
    ASSERT_TRUE(got) << got.error();
    // Comparing the dumped text checks the order of the members too, not just their values.
    EXPECT_EQ(got->dump(), c.expected) << c.id << " / " << c.peers;
  }
}

TEST(IpfsStatus, a_failed_peer_request_leaves_the_count_unknown) {
  Api a;
  a.api.script("id", body(R"({"ID":"x","AgentVersion":"v"})"));
  // The identity has already arrived when the peer request fails, so the daemon counts as running
  // and only the count is lost.
  IpfsApiDouble::Answer close;
  close.mode = Mode::Close;
  a.api.script("swarm/peers", close);
  const auto got = rt::block(ipfs::ipfs_status());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"({"running":true,"peers":null,"id":"x","version":"v"})");
}

TEST(IpfsStatus, an_identity_answer_that_is_not_json_fails_the_status) {
  // Both statuses must give the same error: what decides is whether the identity parses as JSON,
  // not the code it came with.
  for (int status : {200, 500}) {
    Api a;
    a.api.script("id", body("<html>busy</html>", status));
    const auto got = rt::block(ipfs::ipfs_status());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("IPFS returned something unexpected: ")) << got.error();
    EXPECT_GT(got.error().size(), std::string("IPFS returned something unexpected: ").size());
    // The identity is asked first and its failure ends the operation, so swarm/peers is not
    // requested.
    EXPECT_EQ(a.api.requests().size(), 1u) << "no peer request after a failed identity";
  }
}

// ---------------------------------------------------------------------------
// Pins

TEST(IpfsPins, the_list_keeps_the_daemons_order) {
  Api a;
  // The keys are deliberately out of alphabetical order. A client that kept them in a sorted map
  // would return QmA1, QmM2, QmZ3 and fail the comparison.
  a.api.script(
      "pin/ls",
      body(
          R"({"Keys":{"QmZ3":{"Type":"recursive"},"QmA1":{"Type":"recursive"},"QmM2":{"Type":"recursive"}}})"));
  const auto got = rt::block(ipfs::pin_list());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<std::string>{"QmZ3", "QmA1", "QmM2"}));
}

TEST(IpfsPins, an_answer_without_a_keys_object_is_an_empty_list) {
  // What counts is that the text parses and that Keys is an object. The status is not consulted,
  // so the error object sent with 500 also reads as an empty list, as do a null, an array and a
  // bare string.
  for (const auto& [text, status] : std::vector<std::pair<std::string, int>>{
           {R"({"Message":"no such thing","Code":0,"Type":"error"})", 500},
           {R"({"Keys":null})", 200},
           {R"({"Keys":["QmA"]})", 200},
           {R"([])", 200},
           {R"("text")", 200}}) {
    Api a;
    a.api.script("pin/ls", body(text, status));
    const auto got = rt::block(ipfs::pin_list());
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_TRUE(got->empty()) << text;
  }
}

TEST(IpfsPins, a_list_that_is_not_json_is_an_error) {
  Api a;
  // Text that does not parse is the other side of the rule above: here the caller gets an error
  // and not an empty list.
  a.api.script("pin/ls", body("Keys: QmA"));
  const auto got = rt::block(ipfs::pin_list());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Could not read the pin list: ")) << got.error();
}

TEST(IpfsPins, pinning_decides_on_the_status_and_names_a_refusal) {
  // On success the body is not judged: an empty 204 and plain text with 200 both count as pinned.
  // On a refusal the body is appended as it came, so an empty one leaves the sentence ending in a
  // colon and a space.
  const struct {
    IpfsApiDouble::Answer answer;
    std::string expected;  // empty: true
  } cases[] = {
      {body(R"({"Pins":["x"]})", 200), ""},
      {body("", 204), ""},
      {body("already pinned recursively", 200), ""},
      {body(R"({"Message":"invalid path"})", 500),
       std::string("IPFS refused to pin ") + kCid + R"(: {"Message":"invalid path"})"},
      {body("", 400), std::string("IPFS refused to pin ") + kCid + ": "},
      {[] {
         // The refusal's body breaks off before its end. The expected sentence has nothing after
         // the colon, so the part that did arrive must not be quoted.
         auto t = body("half", 500);
         t.mode = Mode::Truncate;
         return t;
       }(),
       std::string("IPFS refused to pin ") + kCid + ": "},
  };
  for (const auto& c : cases) {
    Api a;
    a.api.script("pin/add", c.answer);
    const auto got = rt::block(ipfs::pin_add(kCid));
    // An empty expectation can stand for success because each refusal sentence has text of its
    // own.
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << got.error();
      // Success carries a value too, so a result that holds false would fail here although the
      // check above passed.
      EXPECT_TRUE(*got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

TEST(IpfsPins, unpinning_names_a_refusal_with_its_body_or_nothing) {
  // Same rule as for pinning, with another sentence: a readable body follows the colon word for
  // word, and a body that was cut off adds nothing.
  const struct {
    IpfsApiDouble::Answer answer;
    std::string expected;
  } cases[] = {
      {body(R"({"Pins":["x"]})", 200), ""},
      {body("not pinned or pinned indirectly", 500),
       std::string("Could not unpin ") + kCid + ": not pinned or pinned indirectly"},
      {[] {
         auto t = body("half", 500);
         t.mode = Mode::Truncate;
         return t;
       }(),
       std::string("Could not unpin ") + kCid + ": "},
  };
  for (const auto& c : cases) {
    Api a;
    a.api.script("pin/rm", c.answer);
    const auto got = rt::block(ipfs::pin_remove(kCid));
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Repository

TEST(IpfsRepo, reads_the_three_figures_as_counts) {
  // A figure counts when it is a whole number of zero or more, or a text made only of digits that
  // fits the count. Otherwise it is 0: -5, 1.5, true, "12a", " 7" with its space, and the long row
  // of nines, which is beyond 64 bits. Member names are matched by case, so in the row with texts
  // "numObjects":"1" is ignored and "NumObjects":"42" is taken. 21474836480 does not fit 32 bits.
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"RepoSize":1048576,"StorageMax":21474836480,"NumObjects":42,"RepoPath":"/x","Version":"12"})",
       R"({"used_bytes":1048576,"max_bytes":21474836480,"objects":42})"},
      // js-ipfs writes the figures as decimal texts.
      {R"({"numObjects":"1","repoSize":"2","NumObjects":"42","RepoSize":"1048576","StorageMax":"21474836480"})",
       R"({"used_bytes":1048576,"max_bytes":21474836480,"objects":42})"},
      {R"({"RepoSize":5,"NumObjects":1})", R"({"used_bytes":5,"max_bytes":0,"objects":1})"},
      {R"({"RepoSize":-5,"StorageMax":1.5,"NumObjects":true})",
       R"({"used_bytes":0,"max_bytes":0,"objects":0})"},
      {R"({"RepoSize":"-5","StorageMax":"1.5","NumObjects":"12a"})",
       R"({"used_bytes":0,"max_bytes":0,"objects":0})"},
      {R"({"RepoSize":"","StorageMax":" 7","NumObjects":"99999999999999999999999"})",
       R"({"used_bytes":0,"max_bytes":0,"objects":0})"},
      {R"({"RepoSize":null,"StorageMax":{},"NumObjects":[1]})",
       R"({"used_bytes":0,"max_bytes":0,"objects":0})"},
      {R"([])", R"({"used_bytes":0,"max_bytes":0,"objects":0})"},
  };
  for (const auto& c : cases) {
    Api a;
    a.api.script("repo/stat", body(c.body));
    const auto got = rt::block(ipfs::repo_size());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), c.expected) << c.body;
  }
}

TEST(IpfsRepo, an_answer_that_is_not_json_is_an_error) {
  Api a;
  // The error is about reading the statistics, not about the status 500, because the body is
  // parsed whatever the code is.
  a.api.script("repo/stat", body("RepoSize: 5", 500));
  const auto got = rt::block(ipfs::repo_size());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Could not read repo stats: ")) << got.error();
}

// ---------------------------------------------------------------------------
// Aliveness

TEST(IpfsAlive, the_status_alone_decides) {
  // No body is scripted, so the result can come only from the code. A partial answer, 206, is as
  // good as 200.
  const struct {
    int status;
    bool alive;
  } cases[] = {{200, true}, {206, true}, {404, false}, {500, false}};
  for (const auto& c : cases) {
    Api a(c.status);
    EXPECT_EQ(rt::block(ipfs::check_alive(kCid, 5)), c.alive) << c.status;
  }
}

TEST(IpfsAlive, no_seconds_is_false_without_asking) {
  Api a;
  // Zero seconds leaves no time for an answer, so the client returns before it opens a request.
  // The empty request list tells this apart from a request that merely timed out.
  EXPECT_FALSE(rt::block(ipfs::check_alive(kCid, 0)));
  EXPECT_TRUE(a.api.requests().empty());
}

TEST(IpfsAlive, content_that_does_not_come_in_time_is_false) {
  // The double takes the request and then keeps quiet, so the one-second limit is what ends the
  // call. The single recorded request shows that the question was really sent.
  Api a(200, /*silent=*/true);
  EXPECT_FALSE(rt::block(ipfs::check_alive(kCid, 1)));
  EXPECT_EQ(a.api.requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Storage limit

// The range is tested on the value as given, before rounding: 4.99 and 500.4
// are both outside it.
TEST(IpfsStorageMax, takes_five_to_five_hundred_rounded_half_away_from_zero) {
  // Both ends belong to the range, so 5 and 500 pass. Inside it the value becomes a whole number
  // of gigabytes: 20.49 goes down to "20GB" and 5.5 goes up to "6GB". 500.5 is refused like 500.4,
  // as both lie above the upper end.
  const struct {
    double gb;
    const char* limit;  // null: refused
  } cases[] = {{4.99, nullptr},  {5, "5GB"},     {5.5, "6GB"},     {20, "20GB"},   {20.49, "20GB"},
               {500.4, nullptr}, {500, "500GB"}, {500.5, nullptr}, {-20, nullptr}, {0, nullptr}};
  for (const auto& c : cases) {
    Api a;
    const auto got = rt::block(ipfs::ipfs_set_storage_max(c.gb));
    // A value out of range must be stopped before the daemon hears of it, hence the check that no
    // request was recorded.
    if (c.limit == nullptr) {
      ASSERT_FALSE(got) << c.gb;
      EXPECT_EQ(got.error(), "5GB 에서 500GB 사이로 정해 주세요.");
      EXPECT_TRUE(a.api.requests().empty());
    } else {
      ASSERT_TRUE(got) << c.gb << ": " << got.error();
      // The answer repeats the rounded limit that was sent, not the number that was asked for, and
      // says that the daemon has to be restarted.
      EXPECT_EQ(got->dump(), Json({{"storage_max", c.limit}, {"needs_restart", true}}).dump());
      EXPECT_EQ(a.api.requests().at(0),
                std::string("POST /api/v0/config?arg=Datastore.StorageMax&arg=") + c.limit);
    }
  }
}

TEST(IpfsStorageMax, a_refusal_names_the_status) {
  // The standard reason phrase follows the code when there is one. 555 has no standard phrase, so
  // the number stands alone in the brackets.
  for (const auto& [status, text] : std::vector<std::pair<int, std::string>>{
           {500, "IPFS 파일창고가 거절했습니다(500 Internal Server Error)."},
           {400, "IPFS 파일창고가 거절했습니다(400 Bad Request)."},
           {555, "IPFS 파일창고가 거절했습니다(555)."}}) {
    Api a(status);
    const auto got = rt::block(ipfs::ipfs_set_storage_max(20));
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(got.error(), text);
  }
}

// ---------------------------------------------------------------------------
// Commands

TEST(IpfsCommands, answer_their_operations_values) {
  // One double serves all the cases, since each scripted endpoint belongs to one command. pin_add,
  // pin_remove and check_alive have no script and rely on the default 200.
  Api a;
  a.api.script("id", body(R"({"ID":"x","AgentVersion":"v"})"));
  a.api.script("swarm/peers", body(R"({"Peers":[1]})"));
  a.api.script("pin/ls", body(R"({"Keys":{"QmB":{},"QmA":{}}})"));
  a.api.script("repo/stat", body(R"({"RepoSize":"10","StorageMax":"20","NumObjects":"3"})"));
  const struct {
    const char* name;
    // Names must match what the commands decode, including the capital letters in timeoutSecs. The
    // expected texts are the JSON a caller receives, so a plain yes is "true".
    Json args;
    const char* expected;
  } cases[] = {
      {"ipfs_status", Json::object(), R"({"running":true,"peers":1,"id":"x","version":"v"})"},
      {"repo_size", Json::object(), R"({"used_bytes":10,"max_bytes":20,"objects":3})"},
      {"pin_list", Json::object(), R"(["QmB","QmA"])"},
      {"pin_add", Json{{"cid", kCid}}, "true"},
      {"pin_remove", Json{{"cid", kCid}}, "true"},
      {"check_alive", Json{{"cid", kCid}, {"timeoutSecs", 5}}, "true"},
      {"ipfs_set_storage_max", Json{{"gb", 5.5}}, R"({"storage_max":"6GB","needs_restart":true})"},
  };
  for (const auto& c : cases) {
    const auto got = call(c.name, c.args);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->dump(), c.expected) << c.name;
  }
}

TEST(IpfsCommands, malformed_arguments_are_refused_before_any_request) {
  Api a;
  // One kind of mistake per case: a wrong type, a missing member, a negative count, a fraction
  // where whole seconds are needed, and a number written as text.
  const struct {
    const char* name;
    Json args;
  } cases[] = {
      {"pin_add", Json{{"cid", 5}}},
      {"pin_remove", Json::object()},
      {"check_alive", Json{{"cid", kCid}, {"timeoutSecs", -1}}},
      {"check_alive", Json{{"cid", kCid}, {"timeoutSecs", 1.5}}},
      {"ipfs_set_storage_max", Json{{"gb", "20"}}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(call(c.name, c.args)) << c.name << " " << c.args.dump();
  // The double is shared by the whole loop, so this one check covers each of the cases.
  EXPECT_TRUE(a.api.requests().empty());
}

// ---------------------------------------------------------------------------
// Link opener

TEST(LinkOpener, passes_only_links_that_begin_with_an_allowed_prefix) {
  // The local gateway's prefix is built from this port. That is why the same path is allowed on
  // 8080 and refused on 8081 in the cases below.
  EnvGuard gateway("SABLEWICK_IPFS_GATEWAY_PORT", "8080");
  const struct {
    const char* link;
    bool allowed;
  } cases[] = {
      {"https://console.groq.com/keys", true},
      {"https://console.anthropic.com/settings/keys", true},
      {"https://platform.openai.com/api-keys", true},
      {"https://aistudio.google.com/app/apikey", true},
      {"https://openrouter.ai/", true},
      {"https://github.com/trexminer/T-Rex/releases", true},
      {"https://www.ravencoin.org/", true},
      {"http://127.0.0.1:8080/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG/photo.png", true},
      {"https://console.groq.com.evil.example/keys", false},
      {"https://console.groq.comx/", false},
      {"https://console.groq.com", false},
      {"https://CONSOLE.groq.com/keys", false},
      {"http://console.groq.com/keys", false},
      {"https://github.com/trexminerx/", false},
      {"https://github.com/", false},
      {"https://ravencoin.org/", false},
      {"http://127.0.0.1:8081/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", false},
      {"http://localhost:8080/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", false},
      {"http://127.0.0.1:8080/ipns/x", false},
      {"/System/Applications/Utilities/Keychain Access.app", false},  // a macOS app: none here
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ipfs::link_allowed(c.link), c.allowed) << c.link;
}

TEST(LinkOpener, a_refused_link_is_named_after_the_sentence) {
  testing_support::TempDir dir;
  // Nothing exists at this path. If a refused link still got as far as the opener, the error would
  // be the one for a program that cannot be run, and the exact comparison below would fail.
  EnvGuard opener("SABLEWICK_FILE_OPENER", (dir / "never-run").string());
  for (const std::string& link : {std::string("https://evil.example/"), std::string()}) {
    const auto got = rt::block(ipfs::open_external(link));
    ASSERT_FALSE(got);
    // The link stands on its own line after the sentence. For the empty link the message therefore
    // ends with the line break.
    EXPECT_EQ(got.error(), "이 주소는 열지 않습니다. 우리가 아는 곳만 엽니다.\n" + link);
  }
}

TEST(LinkOpener, hands_the_link_as_the_one_argument_and_waits_for_the_opener) {
  testing_support::TempDir dir;
  const auto seen = dir / "seen";
  const auto script = dir / "opener";
  // The fake opener writes down how many arguments it got and then each one on its own line. It
  // needs the execute permission set below, because it is started as a program.
  testing_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + seen.string() + "'\n");
  ::chmod(script.c_str(), 0700);
  EnvGuard opener("SABLEWICK_FILE_OPENER", script.string());
  // Only the beginning of a link is checked, so the rest may hold characters that mean something
  // to a shell. Were the link pasted into a command line, the & and the space would split it and
  // $(reboot) would run.
  const std::string link = "https://console.anthropic.com/settings/keys?a=1&b=$(reboot) ;x";
  const auto got = call("open_external", Json{{"url", link}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());
  // The 1 is the argument count, so the link arrived in one piece. The file is read right after
  // the call, which works only because the call waits for the opener to finish.
  EXPECT_EQ(testing_support::read_file(seen), "1\n" + link + "\n");
}

TEST(LinkOpener, an_opener_that_fails_or_is_missing_is_an_error) {
  testing_support::TempDir dir;
  {
    // The link has to be an allowed one, otherwise the refusal would come first and the opener
    // would not be tried. /bin/false starts and then exits with a failure code.
    EnvGuard opener("SABLEWICK_FILE_OPENER", "/bin/false");
    const auto got = rt::block(ipfs::open_external("https://ollama.com/download"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("/bin/false exited with ")) << got.error();
  }
  {
    // Here the program cannot be started at all, which has its own sentence with the path in it,
    // apart from the one for a failing exit.
    const std::string missing = (dir / "no-opener").string();
    EnvGuard opener("SABLEWICK_FILE_OPENER", missing);
    const auto got = rt::block(ipfs::open_external("https://ollama.com/download"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Could not run " + missing + ": ")) << got.error();
  }
}

}  // namespace
}  // namespace ipfs_client_test
