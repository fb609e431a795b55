// Notices on chain message channels and IPFS pubsub messages: the notice and
// message texts against JavaScript's own JSON writer, topics against
// multiformats, the node calls against the stand-in node, the IPFS calls
// against a scripted API double and against the real daemon.
#include "community/msg.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/ipfs_api_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "shop/refund.h"
#include "shop/shop_chain.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/send.h"

namespace {

namespace fs = std::filesystem;
using doubles::IpfsApiDouble;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::TempDir;

// These sentences are compared with what the owner is shown, so a change of wording in the program
// has to be made here too. kAddFailed and kSendFailed are beginnings that the client's own words
// follow, and kRefused is completed by the HTTP status, as in "500 Internal Server Error". The
// others are whole errors.
const std::string kEmpty = "내용이 비어 있습니다.";
const std::string kAddFailed = "IPFS 파일창고에 올리지 못했습니다: ";
const std::string kNoHash = "IPFS 파일창고가 해시를 돌려주지 않았습니다";
const std::string kSendFailed = "보내지 못했습니다: ";
const std::string kRefused = "IPFS 파일창고가 거부했습니다: ";
const std::string kDaemonOff = "IPFS 파일창고가 꺼져 있습니다.";
const std::string kUnconfirmed =
    "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";
// Two CIDs of the version-0 form.
const std::string kCidA = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
// A second, different CID lets a test tell the picture named inside a notice from the hash of the
// notice itself.
const std::string kCidB = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";

// The one part of a multipart form body: its head lines and its content.
struct Part {
  // Header lines up to, but without, the blank line that ends them.
  std::string head;
  std::string content;
};
// Takes the boundary from the body's first line and not from the request's Content-Type, then
// strips the opening and closing lines. With "--b\r\nH\r\n\r\nC\r\n--b--\r\n" the boundary is "b",
// 5 bytes go at the front and 9 at the end, and the 6 left split into head "H" and content "C". A
// body of another shape gives nullopt, which the callers turn into a failed assertion.
std::optional<Part> only_part(const std::string& body) {
  if (!body.starts_with("--")) return std::nullopt;
  const std::string boundary = body.substr(2, body.find("\r\n") - 2);
  const std::string open = "--" + boundary + "\r\n";
  const std::string close = "\r\n--" + boundary + "--\r\n";
  if (!body.ends_with(close)) return std::nullopt;
  // The opening and closing lines can share one line break when a body has no part at all.
  // "--b\r\n--b--\r\n" is 12 bytes, less than 5 + 9, so the length wraps round and substr takes
  // the rest, "--b--\r\n". That still holds "--b", and the test for a second part below returns
  // nullopt.
  const std::string inner = body.substr(open.size(), body.size() - open.size() - close.size());
  if (inner.find("--" + boundary) != std::string::npos) return std::nullopt;  // a second part
  const auto split = inner.find("\r\n\r\n");
  if (split == std::string::npos) return std::nullopt;
  // The first blank line ends the head, so blank lines inside the content stay in it. The 4 is the
  // length of that "\r\n\r\n".
  return Part{inner.substr(0, split), inner.substr(split + 4)};
}

// ---------------------------------------------------------------------------
// Texts

TEST(MsgTexts, channel_names_keep_keys_ending_in_marks_without_them_in_the_nodes_order) {
  // The keys cover a mark at the end, two marks at the end, a mark alone and a mark in the middle.
  // "ZED!!" loses both marks, "!" becomes the empty name, and "A!B" is left out because it does
  // not end in a mark.
  const Json assets =
      Json::parse(R"({"SHOP":1,"SHOP!":1,"SHOP/VIP":1,"SHOP/VIP!":1,"ZED!!":1,"!":1,"A!B":1})");
  // The empty name stands last, where its key stood: a sorted list would have put it first.
  EXPECT_EQ(msg::channel_names(assets), (std::vector<std::string>{"SHOP", "SHOP/VIP", "ZED", ""}));
  // An answer that is not an object gives no channels and does not throw.
  for (const char* other : {"[]", "null", R"("SHOP!")", "{}"})
    EXPECT_TRUE(msg::channel_names(Json::parse(other)).empty()) << other;
}

// Title and body are trimmed at their ends the way JavaScript trims, so the ideographic space
// U+3000 goes as well, while line breaks inside the body stay. The image is kept only in the
// 46-character "Qm" form after trimming. A version-1 CID or one cut to 45 characters becomes null
// and does not fail the notice.
TEST(MsgTexts, notices_are_written_as_javascript_writes_them_pretty) {
  const std::string cid46 = kCidA;
  const struct {
    const char* title;
    const char* body;
    std::optional<std::string> image;
    Json want;  // {title, body, image} as the notice must carry them
  } cases[] = {
      {"  이번 주 휴무 안내 ",
       "9월 20일 하루 쉽니다\n",
       std::nullopt,
       {{"title", "이번 주 휴무 안내"}, {"body", "9월 20일 하루 쉽니다"}, {"image", nullptr}}},
      {" \t\u3000", "본문", std::nullopt, {{"title", ""}, {"body", "본문"}, {"image", nullptr}}},
      {"제목", "", "  " + cid46 + "\u00a0", {{"title", "제목"}, {"body", ""}, {"image", cid46}}},
      {"제목",
       "b",
       "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi",
       {{"title", "제목"}, {"body", "b"}, {"image", nullptr}}},
      {"제목", "b", cid46.substr(0, 45), {{"title", "제목"}, {"body", "b"}, {"image", nullptr}}},
      {"\"따옴표\" \\ </script>",
       "줄\r\n바꿈\u0001\u007f 😀",
       "",
       {{"title", "\"따옴표\" \\ </script>"}, {"body", "줄\r\n바꿈\u0001\u007f 😀"}, {"image", nullptr}}},
  };
  // The wrapper is built here by hand, in the order version, title, body, image, so that the
  // expected text does not come from the code under test. Key order counts because the comparison
  // is on text.
  Json values = Json::array();
  for (const auto& c : cases) {
    Json inner = Json::object();
    inner["version"] = 1;
    inner["title"] = c.want["title"];
    inner["body"] = c.want["body"];
    inner["image"] = c.want["image"];
    values.push_back(Json{{"zulto_notice", inner}});
  }
  // One run of the script answers for all rows, and its "pretty" list is in the order of the
  // values sent, which is why the same index serves both sides below.
  const Json theirs = oracle::run("json_text.mjs", {{"pretty", values}});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The texts are compared unparsed, so indentation, key order and the escaping of quotes,
    // control characters and emoji all have to agree with JavaScript.
    EXPECT_EQ(msg::notice_text(cases[i].title, cases[i].body, cases[i].image),
              theirs["pretty"][i].get<std::string>());
  }
}

// The topics "", "x", "xy" and "xyz" run through the lengths 0 to 3, which meet each remainder of
// base64's three-byte groups, and the others bring in multi-byte letters and characters that have
// a meaning in a URL.
TEST(MsgTexts, pubsub_messages_and_topics_are_written_as_javascript_and_multiformats_write_them) {
  const std::vector<std::string> topics = {
      "zulto-도매-2026", "a b/c?d&e=f%", "AZaz09-._~", "", "x", "xy", "xyz"};
  const Json theirs = oracle::run(
      "json_text.mjs",
      {{"compact", Json::array({Json{{"from", "  가게 이름 "}, {"text", "원두 20kg \"다음 주\"에?"}},
                                Json{{"from", ""}, {"text", "t"}}})},
       {"base64url", topics}});
  // The sender's name keeps its outer spaces while the text loses its own. The expected JSON above
  // has the name with spaces and the text already trimmed.
  EXPECT_EQ(msg::pubsub_text("  가게 이름 ", " \n원두 20kg \"다음 주\"에?\u3000"),
            theirs["compact"][0].get<std::string>());
  EXPECT_EQ(msg::pubsub_text("", "t"), theirs["compact"][1].get<std::string>());
  for (std::size_t i = 0; i < topics.size(); ++i)
    EXPECT_EQ(msg::topic_arg(topics[i]), theirs["base64url"][i].get<std::string>()) << topics[i];
}

// The answer is read as one JSON value per line, with "\n" or "\r\n" between them. A line that is
// cut off, or whose Hash is not a string, is passed over, so {"Hash":"QmOne"} followed by
// {"Hash":7} still gives "QmOne". An error object has no Hash and therefore gives nullopt.
TEST(MsgTexts, the_add_answer_gives_the_hash_of_the_last_line_that_has_one) {
  const struct {
    std::string answer;
    std::optional<std::string> hash;
  } cases[] = {
      {R"({"Name":"notice.json","Hash":"QmOne","Size":"10"})", "QmOne"},
      {"{\"Hash\":\"QmOne\"}\n{\"Hash\":\"QmTwo\"}\n", "QmTwo"},
      {"{\"Hash\":\"QmOne\"}\r\n{\"Hash\":\"QmTwo\"}\r\n", "QmTwo"},
      {"{\"Hash\":\"QmOne\"}\n{\"Hash\":", "QmOne"},
      {"{\"Hash\":\"QmOne\"}\n{\"Hash\":7}\n", "QmOne"},
      {R"({"Message":"file argument 'path' is required","Code":1,"Type":"error"})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(msg::added_hash(c.answer), c.hash) << c.answer;
}

// The CID comes from a chain message and becomes part of the gateway path "/ipfs/<cid>", so a
// slash, a dot pair or a question mark would ask for something else. Length and alphabet count
// too: 45 or 47 characters fail, and so do 44 zeros after "Qm", as base58 has no zero. Unlike the
// image of a notice, a version-1 CID in lower case is accepted here.
TEST(MsgTexts, only_well_formed_cids_are_read_from_the_gateway) {
  EXPECT_TRUE(msg::readable_cid(kCidA));
  EXPECT_TRUE(msg::readable_cid("bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi"));
  const std::vector<std::string> bad_cids = {std::string(),
                                             kCidA.substr(0, 45),
                                             kCidA + "x",
                                             "Qm" + std::string(44, '0'),
                                             "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnP/../",
                                             "../api/v0/shutdown",
                                             "bafy?x=1",
                                             "BAFYBEIGDYRZT5SFP7UDM7HU76UH7Y26NF3EFUYLQABF3OC"};
  for (const auto& bad : bad_cids)
    EXPECT_FALSE(msg::readable_cid(bad)) << bad;
}

// The spaced key wins whenever it is present, even with an unusable value: "IPFS Hash":7 beside
// "ipfs_hash":"QmB" gives an empty cid, not "QmB". Times pass through as the number or text they
// came as, and an expiry of 0 stays 0 and does not turn into null. A message that is not an object
// still gives an entry with all five keys.
TEST(MsgTexts, inbox_entries_read_each_field_under_either_key) {
  const struct {
    const char* message;
    const char* entry;
  } cases[] = {
      {R"({"Asset Name":"SHOP!","IPFS Hash":"QmA","Time":5,"Expire Time":9})",
       R"({"channel":"SHOP!","cid":"QmA","time":5,"expires":9,"notice":null})"},
      {R"({"asset_name":"SHOP!","ipfs_hash":"QmA","time":"5","expire_time":0})",
       R"({"channel":"SHOP!","cid":"QmA","time":"5","expires":0,"notice":null})"},
      {R"({"Asset Name":"X!","asset_name":"Y!","IPFS Hash":7,"ipfs_hash":"QmB"})",
       R"({"channel":"X!","cid":"","time":null,"expires":null,"notice":null})"},
      // The node's own keys: the hash under "Message", the time as text.
      {R"({"Asset Name":"SHOP!","Message":"QmC","Time":"2023-11-14 22:13:20"})",
       R"({"channel":"SHOP!","cid":"QmC","time":"2023-11-14 22:13:20","expires":null,"notice":null})"},
      {R"({})", R"({"channel":null,"cid":"","time":null,"expires":null,"notice":null})"},
      {R"("text")", R"({"channel":null,"cid":"","time":null,"expires":null,"notice":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(msg::inbox_entry(Json::parse(c.message), nullptr).dump(), c.entry) << c.message;
  // The second argument is the notice already read. It is placed in the entry unchanged, and a
  // null one gives "notice":null, as in the rows above.
  EXPECT_EQ(msg::inbox_entry(Json::parse(R"({"Time":1})"), Json{{"zulto_notice", 1}})["notice"].dump(),
            R"({"zulto_notice":1})");
}

// ---------------------------------------------------------------------------
// Against the stand-in node and the IPFS API double

IpfsApiDouble::Answer reply(int status, std::string body,
                            IpfsApiDouble::Mode mode = IpfsApiDouble::Mode::Whole) {
  // The status and body are what the double sends back. Mode::Close is the one other mode used
  // here, for the rows in which the client must see a broken connection and no HTTP answer.
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.mode = mode;
  return a;
}

class MsgIntegration : public ::testing::Test {
 protected:
  // The wallet starts with a balance of 10, five SHOP and its owner token SHOP!. A test needing
  // other assets has to name all of them again, since standin_set replaces the whole set.
  void SetUp() override {
    node_.point_program_here(app_);
    node_.rpc("standin_mine", Json::array({20}));
    node_.rpc("standin_set",
              Json::array({Json{{"balance", 10},
                                {"assets", {{"SHOP", {{"amount", 5}}}, {"SHOP!", {{"amount", 1}}}}}}}));
  }
  // Arms the node to misbehave for one RPC method. The method name is written into the caller's
  // fault object, so callers give just the mode and its details.
  void fault(const char* method, Json f) {
    f["method"] = method;
    node_.rpc("standin_fault", Json::array({f}));
  }
  // Picks the parameters of one method out of the node's request log, in the order asked. An empty
  // result therefore shows that the method was not called.
  std::vector<Json> asked(const char* method) {
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == method) out.push_back(r["params"]);
    return out;
  }
  // The hash is spliced into the JSON as it is, so it must hold nothing that needs escaping. CIDs
  // do not.
  static IpfsApiDouble::Answer added(const std::string& hash) {
    return reply(200, R"({"Name":"notice.json","Hash":")" + hash + R"(","Size":"120"})");
  }
  // Goes through the command table and not straight to msg::broadcast, so the checks on arguments
  // are tested along with the sending.
  lib::Answer send(Json args) { return command("broadcast", std::move(args)); }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
  // A request nobody scripted gets this 404, so a call to an unexpected address cannot pass for a
  // success.
  IpfsApiDouble ipfs_{reply(404, "404 page not found")};
  // API and gateway share the double's port, which puts the requests for both into one list in the
  // order they were made.
  EnvGuard api_{"SABLEWICK_IPFS_API_PORT", std::to_string(ipfs_.port())};
  EnvGuard gateway_{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(ipfs_.port())};
};

TEST_F(MsgIntegration, my_channels_lists_the_owner_tokens_of_the_wallet) {
  // standin_set replaces the assets: the fixture's SHOP and SHOP! among them.
  node_.rpc("standin_set", Json::array({Json{{"assets",
                                              {{"SHOP", {{"amount", 5}}},
                                               {"SHOP!", {{"amount", 1}}},
                                               {"SHOP/VIP", {{"amount", 1}}},
                                               {"SHOP/VIP!", {{"amount", 1}}}}}}}));
  const auto answer = command("my_channels");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"channels":["SHOP","SHOP/VIP"]})");
  // The filtering is the program's own work: the node is asked for its assets without any
  // argument.
  EXPECT_EQ(asked("listmyassets").back(), Json::array());

  // The node's refusal must reach the owner in the node's words and not turn into an empty list of
  // channels.
  fault("listmyassets", Json{{"mode", "error"}, {"code", -4}, {"message", "node says no"}});
  const auto refused = command("my_channels");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("node says no"), std::string::npos) << refused.error();
}

TEST_F(MsgIntegration, a_notice_is_added_pinned_and_its_hash_sent_on_the_channel_as_given) {
  // One scripted answer serves repeated requests until the same key is scripted again, which the
  // tests that send twice rely on.
  ipfs_.script("add", added(kCidA));
  const auto answer =
      send({{"channel", "SHOP!"}, {"title", " 휴무 "}, {"body", "쉽니다"}, {"imageCid", kCidB}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE((*answer)["txid"].is_string());
  const std::string txid = (*answer)["txid"];
  // A transaction id is 32 bytes written as 64 hexadecimal digits.
  EXPECT_EQ(txid.size(), 64u);
  EXPECT_EQ(answer->dump(), Json({{"txid", txid}, {"cid", kCidA}}).dump());
  // The channel goes out exactly as given, mark included, unlike in subscribe, which adds a mark.
  // The message carries the hash of the added notice, kCidA, and not the picture's.
  EXPECT_EQ(asked("sendmessage"), (std::vector<Json>{Json::array({"SHOP!", kCidA})}));
  // The id is remembered among the program's own transactions, where the refund code looks.
  EXPECT_TRUE(refund::ours_snapshot().contains(txid));
  EXPECT_EQ(node_.rpc("gettransaction", Json::array({txid}))["txid"], txid);

  // The exact query matters: pin=true asks the daemon to keep the notice, and cid-version=0 asks
  // for the 46-character "Qm" form of hash.
  ASSERT_EQ(ipfs_.requests(), (std::vector<std::string>{"POST /api/v0/add?pin=true&cid-version=0"}));
  EXPECT_NE(ipfs_.heads()[0].find("Content-Type: multipart/form-data; boundary="), std::string::npos);
  const auto part = only_part(ipfs_.bodies()[0]);
  ASSERT_TRUE(part) << ipfs_.bodies()[0];
  EXPECT_NE(part->head.find(R"(Content-Disposition: form-data; name="file"; filename="notice.json")"),
            std::string::npos)
      << part->head;
  // The title went in with spaces around it, so this also shows that the uploaded file holds the
  // trimmed text.
  EXPECT_EQ(part->content, msg::notice_text("휴무", "쉽니다", kCidB));
  EXPECT_EQ(Json::parse(part->content)["zulto_notice"]["image"], kCidB);
}

// Equal text gives an equal hash, and the hash must not be used to drop the second sending. The
// second call also passes a null imageCid, which counts the same as leaving the key out.
TEST_F(MsgIntegration, the_same_notice_sent_again_is_a_new_message) {
  ipfs_.script("add", added(kCidA));
  const auto first = send({{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}});
  ASSERT_TRUE(first) << first.error();
  const auto second = send({{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}, {"imageCid", nullptr}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*first)["txid"], (*second)["txid"]);
  EXPECT_EQ(asked("sendmessage").size(), 2u);
}

// Blank means that nothing is left of title and body after trimming. A picture alone does not make
// a notice, as the second row shows.
TEST_F(MsgIntegration, an_empty_notice_is_refused_before_anything_is_sent) {
  for (const Json& args : {Json{{"channel", "SHOP!"}, {"title", " \u3000"}, {"body", "\n\t"}},
                           Json{{"channel", "SHOP!"}, {"title", ""}, {"body", ""}, {"imageCid", kCidA}}}) {
    const auto refused = send(args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kEmpty);
  }
  // Missing or mistyped arguments are the command layer's, naming the key.
  const struct {
    Json args;
    const char* key;
  } bad[] = {{Json{{"channel", "SHOP!"}, {"body", "b"}}, "title"},
             {Json{{"channel", 5}, {"title", "t"}, {"body", "b"}}, "channel"},
             {Json{{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}, {"imageCid", 5}}, "imageCid"}};
  for (const auto& c : bad) {
    const auto refused = send(c.args);
    ASSERT_FALSE(refused) << c.args.dump();
    EXPECT_NE(refused.error().find(c.key), std::string::npos) << refused.error();
  }
  // Both logs are checked because the upload comes before the chain message: a check made too late
  // would leave a useless file pinned even if no message went out.
  EXPECT_TRUE(ipfs_.requests().empty());
  EXPECT_TRUE(asked("sendmessage").empty());
}

// The first row is an HTTP 500 whose body parses but has no Hash, and it is reported as a missing
// hash and not by its status. In the second, a good line before a broken one is enough to go on.
// The third breaks the connection, so the error ends in the client's own words, which are checked
// just for being there.
TEST_F(MsgIntegration, add_failures_are_worded_and_send_nothing) {
  const struct {
    IpfsApiDouble::Answer answer;
    std::string want;  // the whole error, or its beginning when it ends in the client's words
    bool prefix;
  } cases[] = {
      {reply(500, R"({"Message":"no space left","Code":0,"Type":"error"})"), kNoHash, false},
      {reply(200, "{\"Hash\":\"QmOne\"}\nnot json"), "", false},  // the line before it counts
      {reply(200, "", IpfsApiDouble::Mode::Close), kAddFailed, true},
  };
  for (const auto& c : cases) {
    ipfs_.script("add", c.answer);
    const auto answer = send({{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}});
    // An empty expected error marks the row that has to succeed.
    if (c.want.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ((*answer)["cid"], "QmOne");
      continue;
    }
    ASSERT_FALSE(answer);
    if (c.prefix) {
      EXPECT_TRUE(answer.error().starts_with(c.want)) << answer.error();
      EXPECT_GT(answer.error().size(), c.want.size()) << "the client's words follow";
    } else {
      EXPECT_EQ(answer.error(), c.want);
    }
  }
  // Of the three rows just the one with a usable hash reached the chain.
  EXPECT_EQ(asked("sendmessage").size(), 1u);
}

// The node accepted the call but returned null, so there is no id to show. The answer still gives
// the cid, and the set of own transactions stays as it was, so that an empty id is not recorded as
// one of them.
TEST_F(MsgIntegration, an_answer_without_a_transaction_id_is_the_empty_txid) {
  ipfs_.script("add", added(kCidA));
  fault("sendmessage", Json{{"mode", "null_result"}});
  const auto before = refund::ours_snapshot();
  const auto answer = send({{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), Json({{"txid", ""}, {"cid", kCidA}}).dump());
  EXPECT_EQ(refund::ours_snapshot(), before);
}

// A notice is permanent: a "sendmessage" whose answer never came must not
// invite a second one, through this command or the shop's chain message.
TEST_F(MsgIntegration, a_lost_answer_blocks_the_next_notice_and_chain_message) {
  ipfs_.script("add", added(kCidA));
  // The node carries the message out and then drops the connection. From the caller's side this
  // looks the same as a message that was not sent, which is why the outcome has to count as
  // unknown.
  fault("sendmessage", Json{{"mode", "commit_then_drop"}});
  const auto lost = send({{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}});
  ASSERT_FALSE(lost);
  // The owner is told the notice may have gone and what to do before the next.
  EXPECT_TRUE(lost.error().ends_with(sends::kUnknownAdvice)) << lost.error();
  // One call and not two: the lost answer must not set off a retry.
  EXPECT_EQ(asked("sendmessage").size(), 1u);
  EXPECT_EQ(node_.rpc("viewallmessages").size(), 0u) << "no channel followed";

  // The block does not depend on the content: the same notice, one with another title and the
  // shop's own chain message are all refused with the same sentence.
  const auto again = send({{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kUnconfirmed);
  const auto other = send({{"channel", "SHOP!"}, {"title", "other"}, {"body", ""}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kUnconfirmed);
  const auto chain = rt::block(shop::broadcast_message("SHOP!", kCidB));
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error(), kUnconfirmed);
  // The count is still 1, so the three refusals came before the node was asked.
  EXPECT_EQ(asked("sendmessage").size(), 1u);
}

// An error answered by the node is a definite no, unlike a lost answer: nothing went out, so there
// is nothing to wait for. The second sending proves that no block was left behind.
TEST_F(MsgIntegration, a_refused_message_is_the_nodes_sentence_and_blocks_nothing) {
  ipfs_.script("add", added(kCidA));
  const auto refused = send({{"channel", "NOT_MINE!"}, {"title", "t"}, {"body", "b"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Wallet doesn't have asset: NOT_MINE!"), std::string::npos)
      << refused.error();
  EXPECT_TRUE(send({{"channel", "SHOP!"}, {"title", "t"}, {"body", "b"}}));
}

// The mark is added without looking for one already there. "SHOP" becomes "SHOP!", while "SHOP!"
// becomes "SHOP!!", and it is the node that refuses that name.
TEST_F(MsgIntegration, subscribe_appends_one_mark_always) {
  const auto done = command("subscribe", {{"channel", "SHOP"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->is_null());
  const auto twice = command("subscribe", {{"channel", "SHOP!"}});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("Channel Name is not valid."), std::string::npos) << twice.error();
  EXPECT_EQ(asked("subscribetochannel"),
            (std::vector<Json>{Json::array({"SHOP!"}), Json::array({"SHOP!!"})}));
  EXPECT_EQ(node_.rpc("viewallmessagechannels"), Json::array({"SHOP!"}));
}

TEST_F(MsgIntegration, the_inbox_lists_forty_messages_and_reads_each_well_formed_notice) {
  ASSERT_TRUE(command("subscribe", {{"channel", "SHOP"}}));
  // The body is valid JSON of 71,690 bytes: 70 * 1024 = 71,680 of padding and 10 around it. Its
  // refusal can then come from the size and not from a failed parse.
  const std::string big = "{\"pad\":\"" + std::string(70 * 1024, 'x') + "\"}";
  ipfs_.script(
      "/ipfs/" + kCidA,
      reply(200, R"({"zulto_notice":{"version":1,"title":"<b>제목</b>","body":"본문","image":null}})"));
  ipfs_.script("/ipfs/" + kCidB, reply(200, big));
  const std::string v1 = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
  ipfs_.script("/ipfs/" + v1, reply(200, "not json"));
  // The order is used again below: rows 0 to 4 become the first five entries of the inbox, and the
  // loop over 2, 3 and 4 compares by the same index.
  const std::vector<Json> put = {
      {{"channel", "SHOP!"}, {"ipfs_hash", kCidA}, {"time", 1700000000}, {"expire_time", 1800000000}},
      {{"channel", "SHOP!"}, {"time", 1700000001}},                        // no hash: listed, not read
      {{"channel", "SHOP!"}, {"ipfs_hash", kCidB}, {"time", 1700000002}},  // larger than a notice may be
      {{"channel", "SHOP!"}, {"ipfs_hash", v1}, {"time", 1700000003}},     // not JSON
      {{"channel", "SHOP!"}, {"ipfs_hash", "../api/v0/shutdown"}, {"time", 1700000004}},
      {{"channel", "OTHER!"}, {"ipfs_hash", kCidA}},  // not followed
  };
  for (const auto& m : put)
    node_.rpc("standin_message", Json::array({m}));
  // With the five followed messages above this makes 50, ten more than the inbox shows. These have
  // no hash, so they add no gateway requests.
  for (int i = 0; i < 45; ++i)
    node_.rpc("standin_message", Json::array({Json{{"channel", "SHOP!"}, {"time", 1700000100 + i}}}));

  const auto answer = command("inbox");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(asked("viewallmessages").back(), Json::array());
  const Json& list = (*answer)["messages"];
  ASSERT_EQ(list.size(), 40u);
  // The markup in the title comes through as plain data, unescaped. Time is the text the node
  // gives, while the expiry stays a number.
  EXPECT_EQ(
      list[0].dump(),
      Json::parse(
          R"({"channel":"SHOP!","cid":")" + kCidA +
          R"(","time":"2023-11-14 22:13:20","expires":1800000000,"notice":{"zulto_notice":{"version":1,"title":"<b>제목</b>","body":"본문","image":null}}})")
          .dump());
  EXPECT_EQ(list[1].dump(), R"({"channel":"SHOP!","cid":"","time":"2023-11-14 22:13:21","expires":null,"notice":null})");
  // An unreadable notice costs the entry its content but not its place or its hash: the cid is
  // listed even when it is not a well-formed one.
  for (int i : {2, 3, 4}) {
    EXPECT_EQ(list[i]["notice"], nullptr) << i;
    EXPECT_EQ(list[i]["cid"], put[i]["ipfs_hash"]) << i;
  }
  // The first forty in the node's order are kept. Entry 39 is the 35th message of the loop, after
  // the five others, so i is 34 and the time is 134 seconds after 22:13:20.
  EXPECT_EQ(list[39]["time"], "2023-11-14 22:15:34");  // 1700000100 + 34
  // Three requests for forty entries: messages without a hash are not looked up, and
  // "../api/v0/shutdown" did not reach the gateway.
  EXPECT_EQ(ipfs_.requests(),
            (std::vector<std::string>{"GET /ipfs/" + kCidA, "GET /ipfs/" + kCidB, "GET /ipfs/" + v1}));

  fault("viewallmessages", Json{{"mode", "error"}, {"code", -4}, {"message", "node says no"}});
  const auto refused = command("inbox");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("node says no"), std::string::npos);
}

// Being not ready is an answer and not a failure, so the command succeeds in all five rows and
// "how" tells the owner what to do. Both wordings of a 500 that say pubsub is not enabled lead to
// the advice on the setting. Another 500 gives its status, and a broken connection is taken as a
// daemon that is off.
TEST_F(MsgIntegration, pubsub_is_ready_only_on_a_plain_success) {
  const struct {
    IpfsApiDouble::Answer answer;
    bool ready;
    std::string how;
  } cases[] = {
      {reply(200, R"({"Strings":[]})"), true, ""},
      {reply(
           500,
           R"({"Message":"experimental pubsub feature not enabled. Run daemon with --enable-pubsub-experiment to use.","Code":0,"Type":"error"})"),
       false, "IPFS 파일창고 설정에서 Pubsub.Enabled 를 켜고 파일창고를 다시 시작하면 켜집니다."},
      {reply(500, R"({"Message":"pubsub not enabled","Code":0,"Type":"error"})"), false,
       "IPFS 파일창고 설정에서 Pubsub.Enabled 를 켜고 파일창고를 다시 시작하면 켜집니다."},
      {reply(500, R"({"Message":"something else","Code":0,"Type":"error"})"), false,
       kRefused + "500 Internal Server Error"},
      {reply(200, "", IpfsApiDouble::Mode::Close), false, kDaemonOff},
  };
  for (const auto& c : cases) {
    ipfs_.script("pubsub/ls", c.answer);
    // The command takes no arguments, and one it does not know must not make it fail.
    const auto answer = command("pubsub_ready", {{"unexpected", 1}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), Json({{"ready", c.ready}, {"how", c.how}}).dump());
  }
  EXPECT_EQ(ipfs_.requests().back(), "POST /api/v0/pubsub/ls");
}

TEST_F(MsgIntegration, pubsub_messages_go_to_the_topic_and_failures_are_worded) {
  ipfs_.script("pubsub/pub", reply(200, ""));
  const auto sent =
      command("pubsub_send", {{"topic", "zulto-도매 2026"}, {"from", " 가게 "}, {"text", "  원두?  "}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->is_null());
  // The expected topic and body come from JavaScript again: the name keeps its spaces, the text
  // arrives trimmed, and the space inside the topic is hidden by the encoding.
  const Json theirs =
      oracle::run("json_text.mjs", {{"base64url", Json::array({"zulto-도매 2026"})},
                                    {"compact", Json::array({Json{{"from", " 가게 "}, {"text", "원두?"}}})}});
  ASSERT_EQ(ipfs_.requests().size(), 1u);
  EXPECT_EQ(ipfs_.requests()[0], "POST /api/v0/pubsub/pub?arg=" + theirs["base64url"][0].get<std::string>());
  const auto part = only_part(ipfs_.bodies()[0]);
  ASSERT_TRUE(part) << ipfs_.bodies()[0];
  EXPECT_NE(part->head.find(R"(Content-Disposition: form-data; name="file")"), std::string::npos);
  // The part has no filename here, unlike the upload of a notice, which names notice.json.
  EXPECT_EQ(part->head.find("filename"), std::string::npos) << part->head;
  EXPECT_EQ(part->content, theirs["compact"][0].get<std::string>());

  const auto blank = command("pubsub_send", {{"topic", "t"}, {"from", ""}, {"text", " \u3000\n"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), kEmpty);
  EXPECT_EQ(ipfs_.requests().size(), 1u) << "nothing sent for an empty text";

  // An empty topic is not refused by the program. Its encoding is the lone prefix "u", the mark of
  // base64url without padding, and the 403 is worded from the HTTP status and not from the body.
  ipfs_.script("pubsub/pub", reply(403, "no"));
  const auto forbidden = command("pubsub_send", {{"topic", ""}, {"from", ""}, {"text", "t"}});
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), "IPFS 파일창고가 거부했습니다: 403 Forbidden");
  EXPECT_EQ(ipfs_.requests().back(), "POST /api/v0/pubsub/pub?arg=u");

  // The same broken connection that pubsub_ready reads as a daemon that is off is worded here as a
  // failed sending, with the client's words after it.
  ipfs_.script("pubsub/pub", reply(200, "", IpfsApiDouble::Mode::Close));
  const auto closed = command("pubsub_send", {{"topic", "t"}, {"from", ""}, {"text", "t"}});
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().starts_with(kSendFailed)) << closed.error();

  const auto mistyped = command("pubsub_send", {{"topic", "t"}, {"from", ""}, {"text", 5}});
  ASSERT_FALSE(mistyped);
  EXPECT_NE(mistyped.error().find("text"), std::string::npos) << mistyped.error();
}

// ---------------------------------------------------------------------------
// Against the real IPFS daemon

// A raw streaming subscription to a topic on the daemon's API.
class Subscriber {
 public:
  // The answer to a subscription stays open for as long as messages may come, so it is read from a
  // bare socket and not through a client that waits for the end. topic_arg must already be in its
  // encoded form, because it is put into the request line as it is.
  Subscriber(std::uint16_t port, const std::string& topic_arg) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect");
    const std::string request = "POST /api/v0/pubsub/sub?arg=" + topic_arg +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Length: 0\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the daemon into an error here instead of a SIGPIPE
    // that would end the whole test program. A partial send counts as a failure.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("send");
  }
  ~Subscriber() { ::close(fd_); }
  // Reads until `wanted` has arrived or `limit` passed.
  bool heard(const std::string& wanted, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The search runs over all that has arrived so far, headers included, so a message split
    // between two reads is still found, and a later call can succeed without reading again.
    while (received_.find(wanted) == std::string::npos) {
      // The time left is worked out anew on each turn. With the full limit on every poll, a daemon
      // sending small pieces could stretch the wait without end.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // Zero means the time ran out and a negative value an error, and both end the wait as not
      // heard.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is the daemon closing the stream, after which nothing more can arrive.
      if (n <= 0) return false;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Shown when an assertion fails, to tell a silent stream from one with other content.
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

class MsgDaemonIntegration : public ipfs_testing::SharedDaemonTest {};

TEST_F(MsgDaemonIntegration, a_subscriber_on_the_daemon_hears_the_published_message) {
  const std::string topic = "zulto-도매 2026 테스트";
  const Json theirs = oracle::run("json_text.mjs", {{"base64url", Json::array({topic})}});
  const std::string arg = theirs["base64url"][0];
  Subscriber subscriber(daemon_->api_port(), arg);
  // Wait until the daemon lists the subscription, so the message cannot go before it.
  bool listed = false;
  // Asks again every 200 ms for up to 300 seconds. The loop ends early once the topic is seen, and
  // the assertion below separates that from the deadline.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
       !listed && std::chrono::steady_clock::now() < deadline;) {
    std::string body;
    ipfs_testing::post(daemon_->api_port(), "/api/v0/pubsub/ls", &body);
    // Either form of the topic is accepted, encoded or plain, so the wait does not depend on how
    // the daemon lists it.
    listed = body.find(arg) != std::string::npos || body.find(topic) != std::string::npos;
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(listed);

  const Json ready = rt::block(msg::pubsub_ready());
  EXPECT_EQ(ready.dump(), R"({"ready":true,"how":""})");
  // The text is sent with spaces at both ends, and the expected message below has none, so the
  // trimming is checked over the real path too.
  const auto sent = rt::block(msg::pubsub_send(topic, "가게", "  원두 20kg 다음 주에 가능할까요?  "));
  ASSERT_TRUE(sent) << sent.error();
  // The daemon hands the data on as multibase base64url of the message bytes.
  const std::string message = msg::pubsub_text("가게", "원두 20kg 다음 주에 가능할까요?");
  const Json data = oracle::run("json_text.mjs", {{"base64url", Json::array({message})}});
  EXPECT_TRUE(subscriber.heard(data["base64url"][0].get<std::string>(), std::chrono::seconds(300)))
      << subscriber.received();
}

TEST_F(MsgDaemonIntegration, a_notice_added_to_the_daemon_comes_back_through_the_gateway_in_the_inbox) {
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  standin::Node node;
  node.point_program_here(tmp / "app");
  node.rpc("standin_mine", Json::array({20}));
  node.rpc("standin_set", Json::array({Json{{"balance", 10}, {"assets", {{"SHOP!", {{"amount", 1}}}}}}}));
  // Following comes before sending because the inbox shows messages of followed channels. The
  // owner token alone is in the wallet, and the name given here has no mark, as subscribe adds it.
  ASSERT_TRUE(rt::block(msg::subscribe("SHOP")));

  const auto sent =
      rt::block(msg::broadcast("SHOP!", "이번 주 휴무 안내", "9월 20일 하루 쉽니다", std::nullopt));
  ASSERT_TRUE(sent) << sent.error();
  const std::string cid = (*sent)["cid"];
  // A real daemon shows that the request for version 0 is honoured: the hash has the 46-character
  // "Qm" form.
  EXPECT_TRUE(cid.starts_with("Qm")) << cid;
  EXPECT_EQ(cid.size(), 46u);
  // The daemon itself is asked whether the file is pinned, since the answer to the upload does not
  // say so.
  std::string pins;
  ipfs_testing::post(daemon_->api_port(), "/api/v0/pin/ls?arg=" + cid, &pins);
  EXPECT_NE(pins.find(cid), std::string::npos) << pins;

  const auto inbox = rt::block(msg::inbox());
  ASSERT_TRUE(inbox) << inbox.error();
  ASSERT_EQ((*inbox)["messages"].size(), 1u) << inbox->dump();
  const Json& entry = (*inbox)["messages"][0];
  EXPECT_EQ(entry["cid"], cid);
  EXPECT_EQ(entry["channel"], "SHOP!");
  // Both sides are parsed and written again, so the indentation of the stored file does not matter
  // while its keys, their order and their values do.
  EXPECT_EQ(entry["notice"].dump(),
            Json::parse(msg::notice_text("이번 주 휴무 안내", "9월 20일 하루 쉽니다", std::nullopt)).dump());
}

}  // namespace
