// The gateway's local parts: configuration keys, the port, credentials, the
// moving-method list and the wiping of secrets.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// A node data folder the program finds through its saved choice.
struct NodeFolder {
  // Declaration order matters here: app and node are built from tmp, and home takes its value from
  // app. The lookup has two steps: the environment variable leads to app, and the text file there
  // holds the path of node, where the configuration and the cookie lie.
  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  std::filesystem::path node = tmp / "node";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  NodeFolder() {
    std::filesystem::create_directories(node);
    write_file(app / "vezav-datadir.txt", node.string());
  }
  void conf(const std::string& text) { write_file(node / "vezav.conf", text); }
  void cookie(const std::string& text) { write_file(node / ".cookie", text); }
};

// Blanks around key and value are dropped and a commented line is skipped. One leading plus is
// accepted, two are not. A value that is no port, such as 70000 (above 65535) or -5, gives the
// default 8766. The first rpcport line settles the matter even when its value is empty, so the
// later 9000 is not used.
TEST(VezavConf, rpc_port_reads_only_a_clean_unsigned_16_bit_number) {
  NodeFolder f;
  const struct {
    const char* conf;
    const char* url;
  } cases[] = {
      {"# rpcport=1\n  rpcport = 18766  \n", "http://127.0.0.1:18766"},
      {"rpcport=abc\n", "http://127.0.0.1:8766"},
      {"rpcport=70000\n", "http://127.0.0.1:8766"},
      {"rpcport=-5\n", "http://127.0.0.1:8766"},
      {"rpcport=+8767\r\n", "http://127.0.0.1:8767"},
      {"rpcport=++8767\n", "http://127.0.0.1:8766"},
      {"rpcport=\nrpcport=9000\n", "http://127.0.0.1:8766"},  // the first line decides
      {"rpcportx=9000\nrpcport\n", "http://127.0.0.1:8766"},
      {"server=1\n[test]\nrpcport=9001\n", "http://127.0.0.1:9001"},  // sections mean nothing
      {"", "http://127.0.0.1:8766"},
  };
  // The cases share one folder, so rpc_url has to read the file anew on each call; a remembered
  // port would fail from the second case on.
  for (const auto& c : cases) {
    f.conf(c.conf);
    EXPECT_EQ(vezav::rpc_url(), c.url) << c.conf;
  }
  // A missing file gives the same default port as an empty one, while conf_value reports that
  // there is no value.
  std::filesystem::remove(f.node / "vezav.conf");
  EXPECT_EQ(vezav::rpc_url(), "http://127.0.0.1:8766");
  EXPECT_FALSE(vezav::conf_value("rpcport"));
}

TEST(VezavConf, credentials_come_from_the_cookie_then_the_configuration) {
  NodeFolder f;
  // Only the outer blanks go. The password may itself hold colons, so the text must come back
  // whole.
  f.cookie("  __cookie__:pa:ss:word \n");
  EXPECT_EQ(vezav::read_cookie().value(), "__cookie__:pa:ss:word");

  // A cookie of nothing but blanks counts as no cookie, and the two configuration values are
  // joined with a colon into the same form.
  f.cookie(" \n");
  f.conf("rpcuser=shop\nrpcpassword=s3cret\n");
  EXPECT_EQ(vezav::read_cookie().value(), "shop:s3cret");

  // The cookie is still blank from the step above, so a user without a password leaves no usable
  // source.
  f.conf("rpcuser=shop\n");
  // The owner reads this on every card that needs the node: Korean, what to
  // do, and no path of the machine.
  EXPECT_EQ(vezav::read_cookie().error(),
            "레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.");
}

TEST(VezavConf, exactly_twenty_methods_move_coins_or_assets) {
  for (const char* m : {"sendtoaddress",
                        "sendmany",
                        "sendfromaddress",
                        "sendrawtransaction",
                        "issue",
                        "reissue",
                        "issueunique",
                        "issuequalifierasset",
                        "issuerestrictedasset",
                        "reissuerestrictedasset",
                        "transfer",
                        "transferfromaddress",
                        "transferfromaddresses",
                        "transferqualifier",
                        "addtagtoaddress",
                        "removetagfromaddress",
                        "freezeaddress",
                        "unfreezeaddress",
                        "freezerestrictedasset",
                        "unfreezerestrictedasset"}) {
    EXPECT_TRUE(vezav::is_send_method(m)) << m;
  }
  // The match is exact: other capitals or a trailing space make a different name. Unlocking the
  // wallet or signing a message moves nothing by itself, so those names must stay out.
  for (const char* m :
       {"SendToAddress", "sendtoaddress ", "walletpassphrase", "signmessage", "getbalance", ""})
    EXPECT_FALSE(vezav::is_send_method(m)) << m;
}

TEST(VezavConf, wipe_empties_every_text_and_keeps_names_and_numbers) {
  Json v = Json::parse(R"({"a":["word one two",{"k":"xprv9s21"}],"n":5,"b":true})");
  // This is a reference into v, not a copy, so the pointer below shows the very buffer that wipe
  // works on. Address and length are taken first because the string's size is zero afterwards.
  std::string& inner = v["a"][0].get_ref<std::string&>();
  const char* bytes = inner.data();
  const std::size_t len = inner.size();
  vezav::sales_secret_rpc::wipe(v);
  EXPECT_EQ(v, Json::parse(R"({"a":["",{"k":""}],"n":5,"b":true})"));
  // The old bytes were overwritten in place before the text was emptied.
  for (std::size_t i = 0; i < len; ++i)
    EXPECT_EQ(bytes[i], '\0');
}

TEST(VezavConf, sent_unknown_text_names_the_method_and_seconds) {
  EXPECT_EQ(
      vezav::sent_unknown_message("sendtoaddress", 180),
      "SENT_UNKNOWN: 노드가 180초 안에 답하지 않았어요 (sendtoaddress). 보냈는지 아직 몰라요 — 기록될 때까지 "
      "기다려 주세요. 같은 것을 다시 보내지 마세요.");
}

// Only a boolean true counts as inbound. In the second case {}, 5 and "yes" still add to the
// total, giving 4 peers and 0 inbound. An empty list is unknown with zero counts, whereas input
// that is no array is unknown without counts.
TEST(VezavViews, reachability_from_the_peer_list) {
  const struct {
    const char* peers;
    const char* want;
  } cases[] = {
      {R"([{"inbound":false},{"inbound":true},{"inbound":false}])",
       R"({"state":"receiving","inbound":1,"total":3})"},
      {R"([{"inbound":false},{},5,{"inbound":"yes"}])", R"({"state":"not_seen","inbound":0,"total":4})"},
      {"[]", R"({"state":"unknown","inbound":0,"total":0})"},
      {"{}", R"({"state":"unknown"})"},
      {"null", R"({"state":"unknown"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vezav::reach_from_peers(Json::parse(c.peers)).dump(), Json::parse(c.want).dump()) << c.peers;
}

// Leading dollar signs are dropped and the name ends at the first slash or hash: "$$A/B" becomes
// "A/B", then "A". "#QUAL" has nothing before its hash, so its root is empty. A tilde does not cut
// the name.
TEST(VezavViews, asset_roots) {
  const std::pair<const char*, const char*> cases[] = {
      {"ROOT", "ROOT"},     {"ROOT/SUB", "ROOT"},       {"ROOT/SUB#TAG", "ROOT"},
      {"ROOT#TAG", "ROOT"}, {"$TOKEN", "TOKEN"},        {"$$A/B", "A"},
      {"#QUAL", ""},        {"ROOT~CHAN", "ROOT~CHAN"}, {"", ""},
  };
  for (const auto& [name, root] : cases)
    EXPECT_EQ(vezav::asset_root(name), root) << name;
}

TEST(VezavViews, asset_transactions_need_an_array) {
  EXPECT_EQ(vezav::asset_transactions_of(Json::parse(R"({"asset_transactions":[{"a":1}]})")).value(),
            Json::parse(R"([{"a":1}])"));
  // A bare array is refused too, since the list must sit under its key. The caller gets an error
  // rather than an empty list, which would look like a wallet without asset records.
  for (const char* bad : {R"({"transactions":[]})", R"({"asset_transactions":{}})", "[]", "null"})
    EXPECT_EQ(vezav::asset_transactions_of(Json::parse(bad)).error(),
              "지갑의 자산 기록을 읽지 못했어요. 노드가 따라잡은 뒤 다시 해 주세요.")
        << bad;
}

}  // namespace
