// The IPFS daemon's settings through its API: the offered table, reading,
// writing, profiles, and the storage link of the wallet's assets to the pins.
#include "assets/ipfsconf.h"

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/standin.h"
#include "support/testing.h"

namespace ipfsconf_test {
namespace {

using doubles::IpfsApiDouble;
using Mode = IpfsApiDouble::Mode;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Lets a test compare the method, target and version exactly without depending on which headers
// the client adds.
std::string first_line(const std::string& head) {
  return head.substr(0, head.find("\r\n"));
}

// A double on the API port for the test's life.
struct Api {
  // The status is the answer to any request that has no script of its own.
  explicit Api(int status = 200) : api(status), port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port())) {}
  // Takes a complete answer as the fallback, with its mode and trailers, so one object can close,
  // cut or hang the requests for the settings while repo/stat is scripted separately.
  explicit Api(IpfsApiDouble::Answer fallback)
      : api(std::move(fallback)), port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port())) {}
  // Has to be declared before port, because members are initialised in this order and port reads
  // the number the double listens on.
  IpfsApiDouble api;
  EnvGuard port;
};

// A daemon that holds a request without answering is waited out within a
// second per request rather than the real limits.
struct ShortLimits {
  // The limits are set through a free function and outlive this object, so the destructor has to
  // put them back. It restores the defaults, not the values that were there before, so these
  // objects should not be nested.
  ShortLimits() {
    ipfsconf::Limits l;
    l.read = l.stat = l.write = l.apply = std::chrono::seconds(1);
    ipfsconf::set_limits(l);
  }
  ~ShortLimits() { ipfsconf::set_limits({}); }
};

// Trailers are used here only together with Mode::Chunked, because HTTP can carry them only after
// a chunked body.
IpfsApiDouble::Answer answer(int status, std::string body, Mode mode = Mode::Whole,
                             std::vector<std::string> trailers = {}) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.mode = mode;
  a.trailers = std::move(trailers);
  return a;
}

// The caller owns the table, so a test can register once and then run several commands on it.
lib::Answer run(lib::Table& table, const std::string& name, Json args) {
  return testing_support::command(table, name, std::move(args));
}

// ---------------------------------------------------------------------------
// The table

TEST(IpfsOptions, the_five_settings_in_order_with_their_texts) {
  // The keys matter beyond their texts: a read asks the daemon for them in this order, and a write
  // accepts no other key. A change to the table therefore also touches the tests for reading and
  // writing below.
  const Json want = Json::parse(R"json([
    {"key": "Datastore.StorageMax", "label": "저장 한도", "type": "size",
     "what": "IPFS 파일창고가 이 컴퓨터에서 쓸 수 있는 최대 용량입니다.",
     "cost": "보존한 자산 파일이 여기 들어갑니다. 꽉 차면 새 파일을 못 받습니다.",
     "warn": "보존(핀)한 것은 한도를 넘어도 지워지지 않습니다. 대신 새로 못 받습니다."},
    {"key": "Datastore.GCPeriod", "label": "정리 주기", "type": "duration",
     "what": "보존하지 않은 파일을 얼마마다 지울지.",
     "cost": "짧게 잡는다고 안전해지지 않습니다. 보존 안 한 것을 더 빨리 잃을 뿐입니다.",
     "warn": "보존한 파일은 이 청소에 걸리지 않습니다."},
    {"key": "Swarm.ConnMgr.HighWater", "label": "최대 연결", "type": "number",
     "what": "다른 IPFS 파일창고 노드와 몇 개까지 연결할지.",
     "cost": "오래된 컴퓨터는 낮추세요 (40 정도). 기본은 96입니다.", "warn": ""},
    {"key": "Swarm.ConnMgr.LowWater", "label": "최소 연결", "type": "number",
     "what": "이 아래로 떨어지면 다시 연결을 찾습니다.", "cost": "최대의 절반쯤이 적당합니다.", "warn": ""},
    {"key": "Pubsub.Enabled", "label": "서버끼리 대화", "type": "switch",
     "what": "다른 가게와 직접 메시지를 주고받는 기능입니다.", "cost": "",
     "warn": "실험 기능입니다. 켜려면 IPFS 파일창고를 다시 시작해야 합니다."}
  ])json");
  // The dump compares member order as well.
  EXPECT_EQ(ipfsconf::ipfs_options().dump(), want.dump());

  // The command has to pass on the same table, in the same order, as the direct call above.
  lib::Table table;
  ipfsconf::register_commands(table);
  const auto got = run(table, "ipfs_options", Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), want.dump());
}

// ---------------------------------------------------------------------------
// Reading

TEST(IpfsConfigRead, takes_each_value_as_the_daemon_gave_it_and_leaves_out_the_unreported) {
  // Each setting is a request of its own, so each gets its own script, told apart by the key in
  // the query.
  Api a;
  a.api.script("config?arg=Datastore.StorageMax",
               answer(200, R"({"Key":"Datastore.StorageMax","Value":"10GB"})"));
  // An error object has no "Value".
  a.api.script("config?arg=Datastore.GCPeriod",
               answer(500, R"({"Message":"failed to get config value: key has no attributes","Code":0})"));
  a.api.script("config?arg=Swarm.ConnMgr.HighWater",
               answer(200, R"({"Key":"Swarm.ConnMgr.HighWater","Value":96})"));
  // An explicit null stays in the result as null. That differs from the period above, whose answer
  // has no Value member and which is therefore left out of values.
  a.api.script("config?arg=Swarm.ConnMgr.LowWater",
               answer(200, R"({"Key":"Swarm.ConnMgr.LowWater","Value":null})"));
  a.api.script("config?arg=Pubsub.Enabled", answer(200, R"({"Key":"Pubsub.Enabled","Value":true})"));
  // js-ipfs writes the figures as texts; they pass unchanged.
  a.api.script("repo/stat",
               answer(200, R"({"NumObjects":"42","RepoSize":"123456","StorageMax":"10000000000"})"));

  const auto got = rt::block(ipfsconf::ipfs_config_read());
  ASSERT_TRUE(got) << got.error();
  // Parsing and dumping the expected text removes its line breaks but keeps the member order. The
  // three repository figures stay texts here, while ipfs::repo_size turns the same texts into
  // numbers.
  EXPECT_EQ(got->dump(), Json::parse(R"({"values":{"Datastore.StorageMax":"10GB","Swarm.ConnMgr.HighWater":96,
    "Swarm.ConnMgr.LowWater":null,"Pubsub.Enabled":true},"repo_size":"123456","storage_max":"10000000000",
    "objects":"42"})")
                             .dump());
  // Six requests for one read: the five settings in table order, then the statistics.
  const std::vector<std::string> want = {
      "POST /api/v0/config?arg=Datastore.StorageMax",    "POST /api/v0/config?arg=Datastore.GCPeriod",
      "POST /api/v0/config?arg=Swarm.ConnMgr.HighWater", "POST /api/v0/config?arg=Swarm.ConnMgr.LowWater",
      "POST /api/v0/config?arg=Pubsub.Enabled",          "POST /api/v0/repo/stat"};
  EXPECT_EQ(a.api.requests(), want);
  EXPECT_NE(a.api.heads()[0].find("Content-Length: 0\r\n"), std::string::npos) << a.api.heads()[0];
}

TEST(IpfsConfigRead, settings_that_cannot_be_read_are_only_missing) {
  // Needed for the hung case, where each request that gets no answer has to run into its limit.
  ShortLimits short_limits;
  // Each kind of failure drops the setting and leaves the read successful. In the trailer case the
  // status is 200 and the body is complete, yet the X-Stream-Error sent after it marks the answer
  // as failed, so its Value must not be used.
  const struct {
    const char* what;
    IpfsApiDouble::Answer config;
  } cases[] = {
      {"not JSON", answer(200, "Value: 10GB")},
      {"not an object", answer(200, R"(["Value"])")},
      {"closed", answer(200, "", Mode::Close)},
      {"cut short", answer(200, R"({"Value":"10GB"})", Mode::Truncate)},
      {"hung", answer(200, "", Mode::Silent)},
      {"failed in the trailer", answer(200, R"({"Value":"10GB"})", Mode::Chunked, {"X-Stream-Error: boom"})},
  };
  for (const auto& c : cases) {
    // The faulty answer is the fallback and so reaches the settings, while the statistics get a
    // good one. That separates the two parts of the read.
    Api a(c.config);
    a.api.script("repo/stat", answer(200, R"({"RepoSize":1,"StorageMax":2,"NumObjects":3})"));
    const auto got = rt::block(ipfsconf::ipfs_config_read());
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(got->dump(), R"({"values":{},"repo_size":1,"storage_max":2,"objects":3})") << c.what;
  }
}

TEST(IpfsConfigRead, fails_only_at_the_repository_statistics) {
  ShortLimits short_limits;
  // The lead for an answer that did not arrive properly. It covers a closed, cut or hung
  // connection and also an error in the trailer, where the daemon's own words follow.
  const std::string unreachable = "IPFS 파일창고에 연결하지 못했습니다: ";
  // Only the trailer text is scripted, so only that case can be compared in full: the lead plus
  // "disk gone". The other details come from the HTTP client or the JSON library. The last case
  // shows that a complete answer which is not JSON reports the parser's message without the
  // connection lead.
  const struct {
    const char* what;
    IpfsApiDouble::Answer stat;
    std::string starts;  // the error begins so
    std::string is;      // and, when given, is exactly this
  } cases[] = {
      {"closed", answer(200, "", Mode::Close), unreachable, ""},
      {"cut short", answer(200, R"({"RepoSize":1)", Mode::Truncate), unreachable, ""},
      {"hung", answer(200, "", Mode::Silent), unreachable, ""},
      {"failed in the trailer",
       answer(200, R"({"RepoSize":1})", Mode::Chunked, {"X-Stream-Error: disk gone"}), unreachable,
       unreachable + "disk gone"},
      {"not JSON", answer(200, "<html>busy</html>"), "[json.exception.parse_error.", ""},
  };
  for (const auto& c : cases) {
    // The settings get a usable value here, so the failure can come only from the statistics.
    Api a(answer(200, R"({"Value":"x"})"));
    a.api.script("repo/stat", c.stat);
    const auto got = rt::block(ipfsconf::ipfs_config_read());
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().starts_with(c.starts)) << c.what << ": " << got.error();
    EXPECT_GT(got.error().size(), c.starts.size()) << c.what;
    if (!c.is.empty()) {
      EXPECT_EQ(got.error(), c.is);
    }
  }
}

TEST(IpfsConfigRead, a_daemon_that_is_not_running_is_an_error_sentence) {
  // The settings fail as well in this case, but those failures are passed over. The error the
  // caller sees is the one from the statistics.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const auto got = rt::block(ipfsconf::ipfs_config_read());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("IPFS 파일창고에 연결하지 못했습니다: ")) << got.error();
}

TEST(IpfsConfigRead, the_statistics_status_is_not_looked_at) {
  // The same error object answers all six requests. It is valid JSON, so the read succeeds, and
  // members that are not in it come out as null, while the settings without a Value are left out.
  Api a(answer(500, R"({"Message":"no repo","Code":0,"Type":"error"})"));
  const auto got = rt::block(ipfsconf::ipfs_config_read());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"({"values":{},"repo_size":null,"storage_max":null,"objects":null})");
}

// ---------------------------------------------------------------------------
// Writing

TEST(IpfsConfigWrite, sends_the_key_and_the_value_encoded_and_json_only_when_asked) {
  // The flag decides how the daemon takes the value: with json=true, 40 is stored as a number,
  // without it as text. In the last case the space becomes %20, & %26, = %3D, / %2F and 한 its
  // three UTF-8 bytes %ED%95%9C, while ~ . _ - stay as they are.
  const struct {
    std::string key, value;
    bool is_json;
    std::string target;
  } cases[] = {
      {"Swarm.ConnMgr.HighWater", "40", true, "config?arg=Swarm.ConnMgr.HighWater&arg=40&json=true"},
      {"Swarm.ConnMgr.HighWater", "40", false, "config?arg=Swarm.ConnMgr.HighWater&arg=40"},
      {"Pubsub.Enabled", "true", true, "config?arg=Pubsub.Enabled&arg=true&json=true"},
      {"Datastore.StorageMax", "10GB", false, "config?arg=Datastore.StorageMax&arg=10GB"},
      {"Datastore.GCPeriod", "1 h&x=y/z 한~._-", false,
       "config?arg=Datastore.GCPeriod&arg=1%20h%26x%3Dy%2Fz%20%ED%95%9C~._-"},
  };
  for (const auto& c : cases) {
    Api a(answer(200, R"({"Key":"k","Value":"v"})"));
    const auto got = rt::block(ipfsconf::ipfs_config_write(c.key, c.value, c.is_json));
    ASSERT_TRUE(got) << c.target << ": " << got.error();
    // A write is a single request. The setting is not read first or checked afterwards.
    ASSERT_EQ(a.api.heads().size(), 1u);
    EXPECT_EQ(first_line(a.api.heads()[0]), "POST /api/v0/" + c.target + " HTTP/1.1");
    EXPECT_NE(a.api.heads()[0].find("Content-Length: 0\r\n"), std::string::npos) << a.api.heads()[0];
  }
}

// Any key would reach the daemon's API and gateway addresses and its
// cross-origin headers, opening it to every web page the owner visits.
TEST(IpfsConfigWrite, keys_outside_the_table_are_refused_before_any_request) {
  Api a;
  // Beside foreign keys the list holds near misses: other capitals, a trailing space, an extra
  // argument glued on, a parent section and a name one level deeper. The key has to equal a table
  // entry exactly, since a looser match by prefix or without regard to case would let some of
  // these through.
  for (const std::string key : {"API.HTTPHeaders.Access-Control-Allow-Origin", "Addresses.Gateway",
                                "Addresses.API", "", "datastore.storagemax", "Datastore.StorageMax ",
                                "Datastore.StorageMax&arg=x", "Datastore", "Pubsub.Enabled.Extra"}) {
    const auto got = rt::block(ipfsconf::ipfs_config_write(key, "*", false));
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error(), "이 설정은 여기서 바꿀 수 없습니다.") << key;
  }
  // The double would have answered 200, so a key that slipped through would show up here as a
  // recorded request.
  EXPECT_TRUE(a.api.heads().empty());
}

TEST(IpfsConfigWrite, failures_name_the_client_or_the_daemon) {
  ShortLimits short_limits;
  // 170 characters, with x at the even places and 값 at the odd ones. 값 takes three bytes in UTF-8,
  // so counting bytes gives another result than counting characters.
  std::string long_reason;
  for (int i = 0; i < 170; ++i)
    long_reason += i % 2 ? "값" : "x";
  // The part that may be quoted: 160 characters, which is 80 of one byte and 80 of three, or 320
  // bytes. A cut at 160 bytes would keep only half of them.
  std::string first_160;
  for (int i = 0; i < 160; ++i)
    first_160 += i % 2 ? "값" : "x";
  // Two leads for two situations: this one when the daemon answered and said no, the next when no
  // usable answer came, so it is not known to have refused.
  const std::string refused = "IPFS 파일창고가 거부했습니다: ";
  const std::string not_changed = "바꾸지 못했습니다: ";
  // The bytes FF and FE cannot occur in UTF-8, so each is replaced by U+FFFD, written EF BF BD. A
  // reason that was cut off is dropped whole and leaves only the lead. An error in the trailer
  // counts as a refusal in spite of the status 200, with the trailer's text as the reason.
  const struct {
    const char* what;
    IpfsApiDouble::Answer reply;
    std::string starts;
    std::string is;  // exactly, when given
  } cases[] = {
      {"refused", answer(500, "failed to set config value: bad value"), refused,
       refused + "failed to set config value: bad value"},
      {"a long reason, cut by characters", answer(400, long_reason), refused, refused + first_160},
      {"an unreadable reason", answer(400, "short", Mode::Truncate), refused, refused},
      // The sentence goes into JSON answers, which take only well-formed UTF-8.
      {"ill-formed bytes", answer(500, "bad \xff\xfe value"), refused,
       refused + "bad \xEF\xBF\xBD\xEF\xBF\xBD value"},
      {"a refusal without a body", answer(404, ""), refused, refused},
      {"failed in the trailer", answer(200, R"({"Key":"k"})", Mode::Chunked, {"X-Stream-Error: repo locked"}),
       refused, refused + "repo locked"},
      {"closed", answer(200, "", Mode::Close), not_changed, ""},
      {"hung", answer(200, "", Mode::Silent), not_changed, ""},
  };
  for (const auto& c : cases) {
    Api a(c.reply);
    const auto got = rt::block(ipfsconf::ipfs_config_write("Datastore.GCPeriod", "1h", false));
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().starts_with(c.starts)) << c.what << ": " << got.error();
    // Where the daemon's words are scripted the sentence is compared exactly. For a closed or hung
    // connection the words come from the client, so the test asks only that some follow.
    if (!c.is.empty()) {
      EXPECT_EQ(got.error(), c.is) << c.what;
    } else {
      EXPECT_GT(got.error().size(), c.starts.size()) << c.what;
    }
  }

  // The doubles from the loop are gone by now, so this guard alone sets the port. A connection
  // that cannot be made uses the same lead as one that breaks.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const auto down = rt::block(ipfsconf::ipfs_config_write("Datastore.GCPeriod", "1h", false));
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with(not_changed)) << down.error();
}

TEST(IpfsConfigWrite, the_command_takes_key_value_and_the_json_flag) {
  Api a;
  lib::Table table;
  ipfsconf::register_commands(table);
  const auto got = run(table, "ipfs_config_write",
                       Json{{"key", "Swarm.ConnMgr.LowWater"}, {"value", "20"}, {"isJson", true}});
  ASSERT_TRUE(got) << got.error();
  // Success has no value to report, so the command answers null.
  EXPECT_TRUE(got->is_null());
  EXPECT_EQ(a.api.requests().at(0), "POST /api/v0/config?arg=Swarm.ConnMgr.LowWater&arg=20&json=true");

  // The flag has no default. A caller who forgets it gets an error that names it, instead of a
  // number quietly written as text.
  const auto missing =
      run(table, "ipfs_config_write", Json{{"key", "Swarm.ConnMgr.LowWater"}, {"value", "20"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("isJson"), std::string::npos) << missing.error();
  // Still the one request from the first call, so the incomplete arguments were refused before the
  // daemon was asked.
  EXPECT_EQ(a.api.requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Profiles

TEST(IpfsApplyProfile, posts_each_accepted_profile_to_the_local_api) {
  // One double for the three names, so that the order of the requests can be checked together
  // after the loop.
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  for (const std::string name : {"server", "default-networking", "lowpower"}) {
    const auto got = rt::block(ipfsconf::ipfs_apply_profile(name));
    ASSERT_TRUE(got) << got.error();
    // The answer repeats the profile's name and tells the caller that the daemon must be
    // restarted.
    EXPECT_EQ(got->dump(), Json({{"applied", name}, {"needs_restart", true}}).dump());
  }
  const auto heads = api.heads();
  // This has to stop the test when the count is wrong, because the lines below index the heads
  // without checking.
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(first_line(heads[0]), "POST /api/v0/config/profile/apply?arg=server HTTP/1.1");
  EXPECT_EQ(first_line(heads[1]), "POST /api/v0/config/profile/apply?arg=default-networking HTTP/1.1");
  EXPECT_EQ(first_line(heads[2]), "POST /api/v0/config/profile/apply?arg=lowpower HTTP/1.1");
  EXPECT_NE(heads[0].find("Content-Length: 0\r\n"), std::string::npos) << heads[0];
}

TEST(IpfsApplyProfile, other_names_are_refused_without_a_request) {
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  // The name must match exactly, as with the setting keys. "test" is refused although the daemon
  // itself knows a profile of that name, and "lowpower&arg=test" would add a second argument if it
  // were sent as it is.
  for (const std::string name : {"Server", "low-power", "", "lowpower ", "test", "lowpower&arg=test"}) {
    const auto got = rt::block(ipfsconf::ipfs_apply_profile(name));
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), "알 수 없는 프로파일입니다.") << name;
  }
  EXPECT_TRUE(api.heads().empty());
}

TEST(IpfsApplyProfile, a_refusal_names_the_status) {
  // A redirect is not followed but counts as a refusal, like 400 and 500. The text after the lead
  // is the code with its standard phrase, or the code alone where none exists, as for 555.
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {500, "IPFS 파일창고가 거부했습니다: 500 Internal Server Error"},
      {400, "IPFS 파일창고가 거부했습니다: 400 Bad Request"},
      {302, "IPFS 파일창고가 거부했습니다: 302 Found"},
      {555, "IPFS 파일창고가 거부했습니다: 555"},
  };
  for (const auto& c : cases) {
    IpfsApiDouble api(c.status);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    const auto got = rt::block(ipfsconf::ipfs_apply_profile("lowpower"));
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error(), c.text);
  }
}

TEST(IpfsApplyProfile, a_daemon_that_is_not_running_is_an_error_sentence) {
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const auto got = rt::block(ipfsconf::ipfs_apply_profile("lowpower"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("적용하지 못했습니다: ")) << got.error();
  // The sentence has to carry the client's reason after the lead, not the lead alone.
  EXPECT_GT(got.error().size(), std::string("적용하지 못했습니다: ").size());
}

TEST(IpfsApplyProfile, a_daemon_that_never_answers_is_waited_out) {
  ShortLimits short_limits;
  // Silent ends when the shortened limit runs out, Close as soon as the connection drops. Both
  // must give the same lead, because in neither case did the daemon say anything.
  for (const Mode mode : {Mode::Silent, Mode::Close}) {
    Api a(answer(200, "", mode));
    const auto got = rt::block(ipfsconf::ipfs_apply_profile("lowpower"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("적용하지 못했습니다: ")) << got.error();
  }
}

TEST(IpfsApplyProfile, the_command_takes_the_name) {
  // An answer of 204 has no body, so this also shows that success does not depend on reading one.
  IpfsApiDouble api(204);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  lib::Table table;
  ipfsconf::register_commands(table);
  const auto got = run(table, "ipfs_apply_profile", Json{{"name", "server"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["applied"], "server");
}

// ---------------------------------------------------------------------------
// Storage link

const std::string kMeaning =
    "공개 장부는 '이 자산이 저 파일을 가리킨다'만 기록합니다. 파일 자체는 누군가 보관해야 남고, 보존하지 "
    "않은 것은 청소 때 "
    "이 컴퓨터에서 사라집니다.";

class IpfsLinkIntegration : public ::testing::Test {
 protected:
  // Runs after the members are built, so the node is there to be told which directory the program
  // reads.
  void SetUp() override { node_.point_program_here(app_); }

  // Twelve assets with a file (A01..A12, of which A02, A05 and A11 are pinned,
  // A07 under another form of its identifier), two without one, and the
  // ownership tokens the wallet also lists.
  void hold_assets() {
    // The number is padded so that the order by name is also the order by number: 7 gives "A07"
    // with the file "QmA07". Each also gets a token "A07!" without a file. Together with the two
    // plain assets that makes 26 names, of which the link may count only 14.
    Json assets = Json::object();
    for (int i = 1; i <= 12; ++i) {
      const std::string n = (i < 10 ? "A0" : "A") + std::to_string(i);
      assets[n] = {{"amount", 1}, {"units", 0}, {"reissuable", 1}, {"ipfs_hash", "Qm" + n}};
      assets[n + "!"] = {{"amount", 1}};
    }
    assets["PLAIN"] = {{"amount", 3}, {"units", 0}, {"reissuable", 1}};
    assets["b/lower"] = {{"amount", 3}, {"units", 0}, {"reissuable", 1}};
    node_.rpc("standin_set", Json::array({Json{{"assets", assets}}}));
  }

  static std::string pins() {
    // Four pins, of which only three match an asset. Identifiers are compared as text, so
    // "bafyA07" does not count for the asset whose file is "QmA07".
    return R"({"Keys":{"QmA02":{"Type":"recursive"},"QmA05":{"Type":"recursive"},"QmA11":{"Type":"recursive"},
      "bafyA07":{"Type":"recursive"}}})";
  }

  Json link() {
    lib::Table table;
    ipfsconf::register_commands(table);
    const auto got = run(table, "chain_ipfs_link", Json::object());
    // ASSERT_TRUE cannot be used here, because it leaves with a bare return and this function
    // gives back a value. On an error the caller gets a null Json, so its own comparisons fail
    // instead of a missing value being read.
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  }

  TempDir tmp_;
  // The order of these members matters: the path is made from tmp_, the variable is set from the
  // path, and the node is started last. They are taken down in reverse, so the node goes before
  // its directory does.
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(IpfsLinkIntegration, counts_the_assets_whose_file_this_daemon_keeps_pinned) {
  hold_assets();
  Api a;
  a.api.script("pin/ls", answer(200, pins()));
  a.api.script("config?arg=Datastore.GCPeriod", answer(200, R"({"Key":"Datastore.GCPeriod","Value":"1h"})"));
  // 12 numbered assets and 2 plain ones make 14. Kept are A02, A05 and A11, which leaves 12 - 3 =
  // 9 at risk. The list of names stops at eight, so A12 is missing from it although it is included
  // in the count.
  const Json want = {{"assets", 14},
                     {"with_file", 12},
                     {"kept", 3},
                     {"at_risk", 9},
                     {"at_risk_names", {"A01", "A03", "A04", "A06", "A07", "A08", "A09", "A10"}},
                     {"gc_period", "1h"},
                     {"meaning", kMeaning}};
  EXPECT_EQ(link().dump(), want.dump());
  // The pins are fetched once as a list and matched here, with no request per asset.
  const std::vector<std::string> asked = {"POST /api/v0/pin/ls?type=recursive",
                                          "POST /api/v0/config?arg=Datastore.GCPeriod"};
  EXPECT_EQ(a.api.requests(), asked);
}

TEST_F(IpfsLinkIntegration, the_period_is_unknown_unless_the_daemon_gives_a_text) {
  hold_assets();
  // A number, a null, an error object and text that is not JSON all lead to the same "unknown"
  // text. The pins are asked separately, so the count of 3 must not suffer.
  for (const std::string body :
       {R"({"Value":3600})", R"({"Value":null})", R"({"Message":"no key"})", "nonsense"}) {
    Api a;
    a.api.script("pin/ls", answer(200, pins()));
    a.api.script("config?arg=Datastore.GCPeriod", answer(200, body));
    const Json got = link();
    EXPECT_EQ(got["gc_period"], "알 수 없음") << body;
    EXPECT_EQ(got["kept"], 3) << body;
  }
}

TEST_F(IpfsLinkIntegration, without_the_daemon_every_asset_with_a_file_is_at_risk) {
  hold_assets();
  // A daemon that does not answer is no error here: the pin list counts as empty. That makes 12 -
  // 0 = 12 at risk, with the names again limited to eight.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const Json got = link();
  EXPECT_EQ(got["assets"], 14);
  EXPECT_EQ(got["with_file"], 12);
  EXPECT_EQ(got["kept"], 0);
  EXPECT_EQ(got["at_risk"], 12);
  EXPECT_EQ(got["at_risk_names"].size(), 8u);
  EXPECT_EQ(got["gc_period"], "알 수 없음");
}

TEST(IpfsLinkNoNodeIntegration, with_the_node_down_there_are_no_assets) {
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  // The node's directory is complete, with a cookie and a port in its settings, so the program
  // gets as far as connecting. It fails there, because nothing listens on the chosen port.
  std::filesystem::create_directories(tmp / "node");
  testing_support::write_file(tmp / "app" / "vezav-datadir.txt", (tmp / "node").string());
  testing_support::write_file(tmp / "node" / ".cookie", "__cookie__:abc");
  testing_support::write_file(tmp / "node" / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()));
  Api a;
  // A file is pinned although no asset is known. Kept is counted from the assets, so it has to be
  // 0 and not 1.
  a.api.script("pin/ls", answer(200, R"({"Keys":{"QmA02":{"Type":"recursive"}}})"));
  a.api.script("config?arg=Datastore.GCPeriod", answer(200, R"({"Value":"1h"})"));
  const Json got = rt::block(ipfsconf::chain_ipfs_link());
  // The empty list is written as Json::array() because an empty pair of braces would become null.
  // The period is still "1h": the daemon is asked even when the node gives no assets.
  const Json want = {{"assets", 0},
                     {"with_file", 0},
                     {"kept", 0},
                     {"at_risk", 0},
                     {"at_risk_names", Json::array()},
                     {"gc_period", "1h"},
                     {"meaning", kMeaning}};
  EXPECT_EQ(got.dump(), want.dump());
}

// ---------------------------------------------------------------------------
// The real daemon

TEST(IpfsConfigIntegration, writes_a_setting_and_reads_it_back_from_the_daemon) {
  // A missing package fails the test and does not skip it, and the check comes before the daemon
  // is started.
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  ipfs_testing::Daemon daemon;

  const auto before = rt::block(ipfsconf::ipfs_config_read());
  ASSERT_TRUE(before) << before.error();
  // The starting point for the writes below: one setting the daemon already reports as a number,
  // and one that it does not have yet and that is therefore absent from values.
  EXPECT_TRUE((*before)["values"]["Swarm.ConnMgr.HighWater"].is_number()) << before->dump();
  EXPECT_FALSE((*before)["values"].contains("Datastore.GCPeriod")) << before->dump();
  EXPECT_FALSE((*before)["repo_size"].is_null()) << before->dump();

  // Sent as the text "77" with the JSON flag, so it must come back as the number 77. The period
  // goes without the flag and comes back as a text. One write changes a value, the other creates
  // it.
  auto wrote = rt::block(ipfsconf::ipfs_config_write("Swarm.ConnMgr.HighWater", "77", true));
  ASSERT_TRUE(wrote) << wrote.error();
  wrote = rt::block(ipfsconf::ipfs_config_write("Datastore.GCPeriod", "2h", false));
  ASSERT_TRUE(wrote) << wrote.error();

  const auto after = rt::block(ipfsconf::ipfs_config_read());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["values"]["Swarm.ConnMgr.HighWater"], 77) << after->dump();
  EXPECT_EQ((*after)["values"]["Datastore.GCPeriod"], "2h") << after->dump();

  // With a real daemon running, which could take such a setting, the key is still refused, by the
  // same sentence as in the test against the double.
  const auto refused =
      rt::block(ipfsconf::ipfs_config_write("Addresses.API", "/ip4/0.0.0.0/tcp/5001", false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "이 설정은 여기서 바꿀 수 없습니다.");
}

}  // namespace
}  // namespace ipfsconf_test
