// Checking an asset and a dropped file against the chain: the name rule, the
// verdict and index readings, the owner token and shortening, the
// fingerprint and creation-history neighbours, the daemon's only-hash answer
// against the IPFS API double, the two commands against the stand-in node with
// real issued assets, and (Integration) the real daemon's address of a file.
#include "assets/asset_verify.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/create.h"
#include "assets/create_history.h"
#include "assets/ipfs.h"
#include "assets/issue.h"
#include "assets/upload.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/text.h"
#include "doubles/ipfs_api_double.h"
#include "node/vezav.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace asset_verify_test {
namespace {

using doubles::IpfsApiDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Builds a fresh table for each call and registers only this module's commands in it, so no
// registration carries over between calls. The result holds either the JSON answer or the error
// text.
lib::Answer call(const std::string& name, Json args) {
  lib::Table table;
  asset_verify::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// An unexpected answer becomes a text that contains it, so comparing with the expected refusal
// fails and prints what came back, instead of reading an error that is not there.
std::string error_of(const lib::Answer& a) {
  return a ? "(answered " + a->dump() + ")" : a.error();
}

// Equal arguments have to give equal bytes: the daemon test writes pattern(1000, 8) to a file and
// later builds it again to look for it in the request.
std::string pattern(std::size_t size, unsigned seed) {
  return testing_support::pattern_bytes(size, seed);
}

// The fingerprint of the bytes as multiformats builds it from their SHA-256.
std::string oracle_fingerprint(const std::string& bytes) {
  // The bytes travel as base64 because JSON text cannot carry arbitrary bytes. One file goes in,
  // so the first address is the answer.
  return oracle::run("cid_v0.mjs", Json{{"files", {cert_assets::b64_encode(bytes)}}})["cids"][0];
}

// ---------------------------------------------------------------------------
// Pure readings

TEST(AssetVerifyName, trims_unicode_white_space_and_refuses_inner_space_controls_and_length) {
  // The longest name allowed, 64 bytes. One more letter is refused, while the same 64 letters
  // between two pairs of spaces pass, so the length is measured after trimming. It counts bytes,
  // not characters: the long Korean row has only 38 characters but 72 bytes and is refused.
  const std::string b64(64, 'A');
  // The row with a zero byte gives its length, 9, because a plain literal would end at that byte
  // and test "SHOP" instead. The row ending in \xff is not valid UTF-8 and is refused as well.
  const struct {
    std::string name;
    bool valid;
    std::string trimmed;
  } cases[] = {
      {" SHOP.CAFE ", true, "SHOP.CAFE"},
      {"\u3000\u00a0SHOP.CAFE\t\n", true, "SHOP.CAFE"},
      {"", false, ""},
      {"   ", false, ""},
      {b64, true, b64},
      {b64 + "A", false, b64 + "A"},
      {"  " + b64 + "  ", true, b64},
      {"SHOP CAFE", false, "SHOP CAFE"},
      {"SHOP\tCAFE", false, "SHOP\tCAFE"},
      {"SHOP\u00a0CAFE", false, "SHOP\u00a0CAFE"},
      {"SHOP\u3000CAFE", false, "SHOP\u3000CAFE"},
      {"SHOP\u200bCAFE", true, "SHOP\u200bCAFE"},  // zero-width space is no white space
      {std::string("SHOP\0CAFE", 9), false, std::string("SHOP\0CAFE", 9)},
      {"SHOP\x7f", false, "SHOP\x7f"},
      {"SHOP\u0085CAFE", false, "SHOP\u0085CAFE"},
      {"SHOP\u009f", false, "SHOP\u009f"},
      {"가게#표", true, "가게#표"},
      {std::string(21, 'X') + "가나다라마바사아자차카파하거너더러", false, ""},  // 21 + 17 * 3 = 72 bytes
      {"SHOP\xff", false, "SHOP\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_verify::valid_name(c.name), c.valid) << c.name;
    // An empty trimmed field means the trimmed form is not compared for that row, which is the
    // case for the blank names and the 72-byte one.
    if (!c.trimmed.empty()) {
      EXPECT_EQ(asset_verify::trim_name(c.name), c.trimmed) << c.name;
    }
  }
}

TEST(AssetVerifyChain, caught_up_only_with_the_download_done_and_blocks_equal_to_headers) {
  // Each false row breaks one condition. The download flag must be a real false, so a missing flag
  // or 0 does not count. The heights must be integers, which rules out 10.0 and "10", must be
  // above zero and must be equal. A status that is no object gives false rather than an exception.
  const struct {
    Json status;
    bool caught_up;
  } cases[] = {
      {{{"initialblockdownload", false}, {"blocks", 10}, {"headers", 10}}, true},
      {{{"initialblockdownload", true}, {"blocks", 10}, {"headers", 10}}, false},
      {{{"blocks", 10}, {"headers", 10}}, false},
      {{{"initialblockdownload", 0}, {"blocks", 10}, {"headers", 10}}, false},
      {{{"initialblockdownload", false}, {"blocks", 0}, {"headers", 0}}, false},
      {{{"initialblockdownload", false}, {"blocks", 10}, {"headers", 11}}, false},
      {{{"initialblockdownload", false}, {"blocks", 10.0}, {"headers", 10}}, false},
      {{{"initialblockdownload", false}, {"blocks", -1}, {"headers", -1}}, false},
      {{{"initialblockdownload", false}, {"blocks", "10"}, {"headers", "10"}}, false},
      {{{"initialblockdownload", false}, {"blocks", 10}}, false},
      {Json::array(), false},
      {nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(issue::chain_caught_up(c.status), c.caught_up) << c.status.dump();
}

TEST(AssetVerifyClassify, follows_the_verdict_table_in_order) {
  // The three chain readings the rows combine with an asset answer: caught up, still downloading
  // with 50 of 90 blocks, and no answer at all.
  const Json up{{"initialblockdownload", false}, {"blocks", 50}, {"headers", 50}};
  const Json behind{{"initialblockdownload", true}, {"blocks", 50}, {"headers", 90}};
  const Result<Json> down = std::unexpected(std::string("노드에 닿지 못했습니다"));
  // Only the name decides whether a record counts as found. It must equal the asked name exactly,
  // so "shop.cafe" is not accepted for "SHOP.CAFE".
  const Json record{{"name", "SHOP.CAFE"}, {"amount", 1}};
  const struct {
    const char* what;
    Result<Json> chain;
    Result<Json> asset;
    const char* status;
    // Set only for "unknown". With no usable record the chain reading picks it: a failed status
    // gives node_down, a syncing node gives syncing and a caught-up node gives error. The one
    // exception is a null answer from a caught-up node, which is a definite not_found.
    std::optional<std::string> reason;
  } cases[] = {
      {"found, chain any", down, record, "found", std::nullopt},
      {"found while syncing", behind, record, "found", std::nullopt},
      {"both failed", down, down, "unknown", "node_down"},
      {"asset call failed, caught up", up, down, "unknown", "error"},
      {"asset call failed, syncing", behind, down, "unknown", "syncing"},
      {"null, chain failed", down, Json(nullptr), "unknown", "node_down"},
      {"null, caught up", up, Json(nullptr), "not_found", std::nullopt},
      {"null, syncing", behind, Json(nullptr), "unknown", "syncing"},
      {"other case, caught up", up, Json{{"name", "shop.cafe"}}, "unknown", "error"},
      {"other case, syncing", behind, Json{{"name", "shop.cafe"}}, "unknown", "syncing"},
      {"no name", up, Json{{"amount", 1}}, "unknown", "error"},
      {"name not text", up, Json{{"name", 5}}, "unknown", "error"},
      {"a string", up, Json("SHOP.CAFE"), "unknown", "error"},
      {"an array", up, Json::array({record}), "unknown", "error"},
      {"a boolean", behind, Json(false), "unknown", "syncing"},
  };
  // The first two rows show the precedence: a matching record is "found" even when the chain
  // status failed or the node is still syncing, because absence is what needs a complete chain,
  // not presence.
  for (const auto& c : cases) {
    const auto v = asset_verify::classify("SHOP.CAFE", c.chain, c.asset);
    EXPECT_EQ(v.status, c.status) << c.what;
    EXPECT_EQ(v.reason, c.reason) << c.what;
  }
}

TEST(AssetVerifyIndex, reads_counts_lists_and_the_index_off_text) {
  using Addrs = std::optional<std::vector<std::string>>;
  const struct {
    const char* what;
    Result<Json> answer;
    const char* state;
    // For an object this is the number of addresses, not the sum of the amounts: {"RB": 1, "RA":
    // 2} gives 2, not 3. A number is taken as the count itself, but -1 and 2.5 leave it unset
    // while the state stays "on".
    std::optional<std::uint64_t> count;
    // Addresses keep the order of the answer, so RB comes before RA. An empty object gives an
    // empty list, whereas a bare count gives no list at all, since no addresses were listed.
    Addrs addresses;
  } cases[] = {
      {"failure naming the index",
       std::unexpected(std::string("listaddressesbyasset: -assetindex is off")),
       "off",
       {},
       {}},
      {"other failure", std::unexpected(std::string("시간이 지났습니다")), "unknown", {}, {}},
      {"object", Json{{"RB", 1}, {"RA", 2}}, "on", 2, Addrs{{"RB", "RA"}}},
      {"empty object", Json::object(), "on", 0, Addrs{std::vector<std::string>{}}},
      {"count", Json(7), "on", 7, {}},
      {"zero", Json(0), "on", 0, {}},
      {"negative", Json(-1), "on", {}, {}},
      {"fraction", Json(2.5), "on", {}, {}},
      {"node's text", Json("_This rpc call is not functional unless -assetindex is enabled."), "off", {}, {}},
      {"only the prefix", Json("_This rpc call is not functional"), "off", {}, {}},
      {"text naming the index", Json("needs assetindex"), "off", {}, {}},
      {"other text", Json("nothing"), "unknown", {}, {}},
      {"null", Json(nullptr), "unknown", {}, {}},
      {"boolean", Json(true), "unknown", {}, {}},
      {"array", Json::array({"RA"}), "unknown", {}, {}},
  };
  // The index can be reported off in two ways, as a failure or as a successful answer that is
  // plain text. Both read as "off", and other failures or shapes read as "unknown" instead of
  // being taken for an empty holder list.
  for (const auto& c : cases) {
    const auto got = asset_verify::read_index(c.answer);
    EXPECT_EQ(got.state, c.state) << c.what;
    EXPECT_EQ(got.count, c.count) << c.what;
    EXPECT_EQ(got.addresses, c.addresses) << c.what;
  }
}

TEST(AssetVerifyNames, owner_tokens_and_shortened_addresses) {
  // The name is cut at its last # or ~, so "SHOP/T#A#B" keeps "SHOP/T#A". A slash is not a cut,
  // because a sub asset has its own owner token. Marks already at the end are dropped before one
  // is added, which makes "SHOP.CAFE!!" end in a single one.
  const std::pair<const char*, const char*> tokens[] = {
      {"SHOP.CAFE#A1", "SHOP.CAFE!"},
      {"SHOP.CAFE~ROOM", "SHOP.CAFE!"},
      {"SHOP.CAFE/TICKET", "SHOP.CAFE/TICKET!"},
      {"SHOP.CAFE!", "SHOP.CAFE!"},
      {"SHOP.CAFE!!", "SHOP.CAFE!"},
      {"SHOP/T#A#B", "SHOP/T#A!"},
      {"SHOP", "SHOP!"},
  };
  for (const auto& [name, token] : tokens)
    EXPECT_EQ(asset_verify::owner_token_for(name), token) << name;

  EXPECT_EQ(asset_verify::shorten("RABCDEFGHIJK"), "RABCDEFGHIJK") << "12 bytes stay whole";
  EXPECT_EQ(asset_verify::shorten("RABCDEFGHIJKL"), "RABC…IJKL") << "13 bytes are shortened";
  const std::string address = "RKvqQ8Fh7hW7bN3PXsYJy3kFhwZ9CbTmVe";  // 34 characters
  const std::string s = asset_verify::shorten(address);
  EXPECT_EQ(s, "RKvq…TmVe");
  // size() counts bytes and the ellipsis takes three in UTF-8, so the nine characters make 8 + 3 =
  // 11 bytes.
  EXPECT_EQ(s.size(), 8u + std::string("…").size()) << "nine characters";
  EXPECT_EQ(asset_verify::shorten("가나다라마"), "가나다라마") << "15 bytes but 5 characters";
  // Nine characters in 27 bytes lose only the middle one, keeping four on each side. The cuts fall
  // between characters, so no syllable is split, and the row above shows that more than 12 bytes
  // alone is not enough to shorten a text.
  EXPECT_EQ(asset_verify::shorten("가나다라마바사아자"), "가나다라…바사아자");
}

// ---------------------------------------------------------------------------
// The fingerprint and the creation history

class AssetVerifyFiles : public ::testing::Test {
 protected:
  // Declared before home_, whose initializer builds a path from it. Members are destroyed in
  // reverse order, so the guard goes before the directory it points into.
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
};

TEST_F(AssetVerifyFiles, a_dropped_files_fingerprint_is_the_cidv0_of_its_sha256) {
  const std::string bytes = pattern(200'000, 3);
  const auto file = tmp_ / "증명서 원본.pdf";
  testing_support::write_file(file, bytes);
  // The file exists and is readable here, so the refusal comes only from its path not having been
  // remembered as dropped.
  EXPECT_EQ(rt::block(create::create_dropped_fingerprint(file.string())).error(),
            "이 파일은 창에 떨어뜨린 것이 아닙니다.");
  // The directory is remembered too, so that the last check gets past the dropped test and reaches
  // the refusal for folders.
  dropbox::remember({file.string(), tmp_.path().string()});
  const auto got = rt::block(create::create_dropped_fingerprint(file.string()));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["fingerprint"], oracle_fingerprint(bytes));
  // A CIDv0 is the base58 form of a 34-byte multihash, two prefix bytes and the 32-byte SHA-256
  // digest, which comes to 46 characters.
  EXPECT_EQ((*got)["fingerprint"].get<std::string>().size(), 46u);
  EXPECT_EQ((*got)["name"], "증명서 원본.pdf");
  EXPECT_EQ((*got)["size"], 200'000u);
  EXPECT_EQ(rt::block(create::create_dropped_fingerprint(tmp_.path().string())).error(),
            "폴더가 아니라 파일 하나를 놓아 주세요.");
}

TEST_F(AssetVerifyFiles, fingerprints_up_to_512_mib_and_refuses_one_byte_more) {
  const auto big = tmp_ / "big.bin";
  testing_support::write_file(big, "");
  // Sets the size one byte over the limit without writing any data, so the test does not have to
  // fill half a gibibyte of disk.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(create::kMaxBytes) + 1), 0);  // sparse
  EXPECT_EQ(create::fingerprint_file(big.string()).error(), "512MB 이하 파일만 붙일 수 있어요.");
  EXPECT_EQ(create::fingerprint_file((tmp_ / "none").string()).error(), "파일을 읽지 못했어요.");
  // A file of zero bytes is not an error: it has the fingerprint of empty input.
  const auto empty = tmp_ / "empty";
  testing_support::write_file(empty, "");
  const auto got = create::fingerprint_file(empty.string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["fingerprint"], oracle_fingerprint(""));
}

TEST_F(AssetVerifyFiles, the_fingerprint_set_reads_only_a_healthy_history) {
  // Lies below the directory that the fixture sets as the program's home, which is where
  // fingerprint_set looks for it.
  const auto history = tmp_ / "app" / "create_history.json";
  const struct {
    const char* what;
    // No value means that no file is written for the row.
    std::optional<std::string> file;
    // In the healthy row the five entries give two results: the repeated QmA collapses in the set,
    // and 5 and null are skipped without spoiling the rest. A flaw in the frame, such as version
    // 1.0 instead of the integer 1 or a missing entries list, empties the whole set.
    std::set<std::string> want;
  } cases[] = {
      {"missing", std::nullopt, {}},
      {"healthy", R"({"version":1,"fingerprints":["QmA","QmB",5,null,"QmA"],"entries":[]})", {"QmA", "QmB"}},
      {"version 1.0", R"({"version":1.0,"fingerprints":["QmA"],"entries":[]})", {}},
      {"version 2", R"({"version":2,"fingerprints":["QmA"],"entries":[]})", {}},
      {"no entries", R"({"version":1,"fingerprints":["QmA"]})", {}},
      {"fingerprints not a list", R"({"version":1,"fingerprints":"QmA","entries":[]})", {}},
      {"broken", R"({"version":1,"fingerprints":["QmA")", {}},
  };
  for (const auto& c : cases) {
    // Clears what the previous row wrote, so a row never reads an older file. Removing a file that
    // does not exist is no error.
    std::filesystem::remove(history);
    if (c.file) testing_support::write_file(history, *c.file);
    EXPECT_EQ(create_history::fingerprint_set(), c.want) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The daemon's only-hash add, against the API double

class AssetVerifyDaemon : public ::testing::Test {
 protected:
  TempDir tmp_;
  // Built from tmp_, so it has to stay declared after it. SetUp then fills the file with the 1000
  // bytes that the request is searched for.
  std::filesystem::path file_ = tmp_ / "photo.jpg";
  void SetUp() override { testing_support::write_file(file_, pattern(1000, 8)); }
};

// Wraps a body and status as a scripted reply. The defaults give a plain success, so rows name a
// status only when they want a refusal.
IpfsApiDouble::Answer answer(std::string body, int status = 200) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

TEST_F(AssetVerifyDaemon, reads_the_last_non_empty_line_and_asks_for_the_hash_only) {
  const std::string hash = "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ";
  const struct {
    const char* what;
    IpfsApiDouble::Answer reply;
    // No value stands for "no address". Only the last line that is not blank is read: when it
    // lacks a Hash or is no JSON, a good Hash on an earlier line is not used instead. A 500 reply
    // gives nothing either, even with a well-formed body.
    std::optional<std::string> cid;
  } cases[] = {
      {"one line", answer(R"({"Name":"file","Hash":")" + hash + R"("})"), hash},
      {"progress and trailing empty lines",
       answer("{\"Name\":\"file\",\"Bytes\":1000}\r\n{\"Name\":\"file\",\"Hash\":\"" + hash +
              "\"}\r\n\r\n  \n"),
       hash},
      {"only Hash", answer(R"({"Hash":"QmX"})"), "QmX"},
      {"last line without Hash", answer("{\"Hash\":\"" + hash + "\"}\n{\"Name\":\"file\"}\n"), std::nullopt},
      {"Hash not text", answer(R"({"Hash":5})"), std::nullopt},
      {"last line not JSON", answer("{\"Hash\":\"" + hash + "\"}\nnot json\n"), std::nullopt},
      {"empty", answer(""), std::nullopt},
      {"refused", answer(R"({"Hash":"QmX"})", 500), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new double for each row starts with an empty request list, so the count of one below
    // covers this row alone. The guard then points the program at this double's port.
    IpfsApiDouble api(c.reply);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    EXPECT_EQ(rt::block(asset_verify::ipfs_style_cid(file_.string())), c.cid) << c.what;
    ASSERT_EQ(api.requests().size(), 1u) << c.what;
    // The query is compared in full because it carries the promise of the call: only-hash=true
    // computes the address without storing the blocks, and pin=false asks for no pin.
    EXPECT_EQ(api.requests()[0], "POST /api/v0/add?only-hash=true&pin=false&cid-version=0&quieter=true");
    // Searches for the bytes rather than comparing the whole body, which leaves room for whatever
    // the upload format puts around them.
    EXPECT_NE(api.bodies()[0].find(pattern(1000, 8)), std::string::npos) << "the whole file travels";
  }
}

TEST_F(AssetVerifyDaemon, no_daemon_or_no_file_gives_no_address) {
  // Binding yields a port number, and closing the socket at once leaves nobody listening there, so
  // the program meets a refused connection.
  std::uint16_t free_port = 0;
  ::close(testing_support::bind_loopback(&free_port, false));
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(free_port));
  EXPECT_EQ(rt::block(asset_verify::ipfs_style_cid(file_.string())), std::nullopt);
  IpfsApiDouble api(answer(R"({"Hash":"QmX"})"));
  // Takes over from the first guard while both are in scope. A working daemon is reachable now, so
  // the missing file is the only reason left for getting no address.
  EnvGuard port2("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  EXPECT_EQ(rt::block(asset_verify::ipfs_style_cid((tmp_ / "gone").string())), std::nullopt);
  EXPECT_TRUE(api.requests().empty()) << "an unreadable file is never sent";
}

// ---------------------------------------------------------------------------
// The commands against the stand-in node, with assets issued on its chain

constexpr const char* kFileCid = "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ";

class AssetVerifyIntegration : public ::testing::Test {
 protected:
  // Lets a derived fixture start the node with other options. By default the node runs without the
  // asset index.
  explicit AssetVerifyIntegration(standin::Node::Options options = {}) : node_(options) {}
  void SetUp() override {
    // The limits are set through a free function and outlive the fixture object, which is why
    // TearDown puts the defaults back.
    vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
    node_.point_program_here(app_);
    // Blocks are needed before any verdict: a node with zero blocks and zero headers does not
    // count as caught up, so a missing asset would read as unknown instead of not_found.
    node_.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node_.rpc("getnewaddress", {"till"});
    // Gives the wallet confirmed funds before a test issues anything.
    node_.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
    pins(kFileCid);
  }
  void TearDown() override { vezav::set_limits_for_tests({}); }

  // Issues an asset (with a file address when given) and mines it in.
  void issue(const std::string& name, const std::string& hash = "", double qty = 10) {
    // A # in the name marks a unique asset, which is issued with quantity 1 and not reissuable,
    // whatever qty says. Other names get qty and stay reissuable, so "SHOP.CAFE" has 10 and
    // "SHOP.CAFE#A1" has 1.
    const bool unique = name.find('#') != std::string::npos;
    Json p = Json::array({name, unique ? 1 : qty, "", "", 0, !unique, !hash.empty(), hash});
    node_.rpc("issue", p);
    // The new block confirms the issue transaction, so the asset is on the chain when the helper
    // returns.
    node_.rpc("standin_mine", {{{"blocks", 1}}});
  }
  // The daemon's recursive pins as the double answers them.
  void pins(const std::string& cid, IpfsApiDouble::Mode mode = IpfsApiDouble::Mode::Whole) {
    // Scripts a pin list that holds this one address. With another mode, such as Close, the same
    // list is prepared but the connection breaks, which tests a daemon that gives no usable
    // answer.
    IpfsApiDouble::Answer a;
    a.mode = mode;
    a.body = R"({"Keys":{")" + cid + R"(":{"Type":"recursive"}}})";
    api_.script("pin/ls", a);
  }
  // For calls that are expected to succeed, even with "unknown" as the verdict: the command
  // reports node trouble inside its answer, and an error from it fails the test here.
  Json verify(const std::string& name) {
    const auto got = call("asset_verify", Json{{"name", name}});
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  }
  // Lists the calls the node received, in order, without the standin_ ones that tests use to
  // control it. Setup and issue() leave entries as well, so a test clears the record before the
  // call it wants to watch.
  std::vector<std::string> node_methods() {
    std::vector<std::string> out;
    for (const auto& r : node_.rpc("standin_requests")) {
      const std::string m = r["method"];
      if (!m.starts_with("standin_")) out.push_back(m);
    }
    return out;
  }

  // The order of these members matters. The paths come from tmp_, the port guard needs a running
  // api_, and node_ comes last, so it starts after both guards are set and stops before they are
  // undone.
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  IpfsApiDouble api_;
  EnvGuard api_port_{"SABLEWICK_IPFS_API_PORT", std::to_string(api_.port())};
  standin::Node node_;
};

TEST_F(AssetVerifyIntegration, a_found_asset_without_the_asset_index_tells_the_file_side) {
  issue("SHOP.CAFE", kFileCid);
  // Asked before the record is cleared, or getblockcount would show up among the command's own
  // calls.
  const Json height = node_.rpc("getblockcount");
  node_.rpc("standin_requests_clear");
  // Whole seconds, cut off the same way as "at", so an answer within the same second still passes
  // the "not earlier" check.
  const std::int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const Json got = verify(" SHOP.CAFE ");
  // The complete key list also proves an absence: there is no "holders" key while the index is
  // off.
  EXPECT_EQ(testing_support::keys_in_order(got),
            (std::vector<std::string>{"name", "status", "reason", "height", "caught_up", "at", "unique",
                                      "amount", "units", "reissuable", "has_ipfs", "ipfs_hash", "index",
                                      "owner_token", "owner_count", "owner_sample", "local"}))
      << got.dump();
  // Comparing dumps checks the JSON type along with the value, so 0 does not pass for 0.0 or for
  // false. The name comes back without the spaces it was asked with.
  EXPECT_EQ(got["name"].dump(), Json("SHOP.CAFE").dump());
  EXPECT_EQ(got["status"].dump(), Json("found").dump());
  EXPECT_TRUE(got["reason"].is_null());
  EXPECT_EQ(got["height"].dump(), height.dump());
  EXPECT_EQ(got["caught_up"].dump(), Json(true).dump());
  EXPECT_GE(got["at"].get<std::int64_t>(), before);
  EXPECT_EQ(got["unique"].dump(), Json(false).dump());
  EXPECT_EQ(got["amount"].dump(), "10.0") << "copied as the node wrote it";
  EXPECT_EQ(got["units"].dump(), Json(0).dump());
  EXPECT_EQ(got["reissuable"].dump(), Json(true).dump());
  EXPECT_EQ(got["has_ipfs"].dump(), Json(true).dump());
  EXPECT_EQ(got["ipfs_hash"].dump(), Json(kFileCid).dump());
  EXPECT_EQ(got["index"].dump(), Json("off").dump());
  EXPECT_EQ(got["owner_token"].dump(), Json("SHOP.CAFE!").dump());
  EXPECT_TRUE(got["owner_count"].is_null());
  EXPECT_EQ(got["owner_sample"].dump(), Json(Json::array()).dump());
  EXPECT_EQ(got["local"].dump(), Json("pinned").dump());
  // One call each for the chain, the asset and the owner token. The "off" answer to the third
  // makes a fourth call, for the asset's own holders, pointless.
  EXPECT_EQ(node_methods(),
            (std::vector<std::string>{"getblockchaininfo", "getassetdata", "listaddressesbyasset"}))
      << "no holder count while the index is off";

  // The same asset is now read against other local states. A list without its address says
  // not_pinned, but a broken connection says unknown, because a list that was not read proves
  // nothing.
  pins("QmOther");
  EXPECT_EQ(verify("SHOP.CAFE")["local"].dump(), Json("not_pinned").dump());
  pins(kFileCid, IpfsApiDouble::Mode::Close);
  EXPECT_EQ(verify("SHOP.CAFE")["local"].dump(), Json("unknown").dump());
  // The scripted pin list still breaks the connection, so an answer other than "unknown" shows
  // that the creation history is looked at first.
  testing_support::write_file(app_ / "create_history.json", std::string(R"({"version":1,"fingerprints":[")") +
                                                                kFileCid + R"("],"entries":[]})");
  EXPECT_EQ(verify("SHOP.CAFE")["local"].dump(), Json("fingerprint_made_here").dump())
      << "the pin list is not consulted";

  // Issued without a file address, so there is nothing to look for locally and "local" is "none",
  // although the history still holds a fingerprint. Its owner token is that of the parent name.
  issue("SHOP.CAFE#A1");
  const Json unique = verify("SHOP.CAFE#A1");
  EXPECT_EQ(unique["unique"].dump(), Json(true).dump());
  EXPECT_EQ(unique["reissuable"].dump(), Json(false).dump());
  EXPECT_EQ(unique["owner_token"].dump(), Json("SHOP.CAFE!").dump());
  EXPECT_EQ(unique["has_ipfs"].dump(), Json(false).dump());
  EXPECT_EQ(unique["ipfs_hash"].dump(), Json("").dump());
  EXPECT_EQ(unique["local"].dump(), Json("none").dump());
}

TEST_F(AssetVerifyIntegration, not_found_only_from_a_caught_up_node) {
  const Json missing = verify("NOPE");
  EXPECT_EQ(missing["status"].dump(), Json("not_found").dump());
  EXPECT_TRUE(missing["reason"].is_null());
  // A verdict other than found stops after these six keys, so readers of the answer must not
  // expect the asset fields there.
  EXPECT_EQ(testing_support::keys_in_order(missing),
            (std::vector<std::string>{"name", "status", "reason", "height", "caught_up", "at"}));

  const std::int64_t blocks = node_.rpc("getblockcount");
  // Puts the header height 20 above the block height, for example 25 against 5. The same missing
  // name is then only unknown, since the asset may be in a block that the node has not read yet.
  node_.rpc("standin_set", Json::array({{{"headers", blocks + 20}}}));
  const Json syncing = verify("NOPE");
  EXPECT_EQ(syncing["status"].dump(), Json("unknown").dump());
  EXPECT_EQ(syncing["reason"].dump(), Json("syncing").dump());
  EXPECT_EQ(syncing["caught_up"].dump(), Json(false).dump());
}

TEST_F(AssetVerifyIntegration, a_node_that_does_not_answer_is_node_down_and_no_failure) {
  // Each fault breaks the connection once. Both calls have to fail for node_down, and both faults
  // are used up by the verify below.
  node_.rpc("standin_fault",
            Json::array({{{"method", "getblockchaininfo"}, {"mode", "close"}, {"times", 1}}}));
  node_.rpc("standin_fault", Json::array({{{"method", "getassetdata"}, {"mode", "close"}, {"times", 1}}}));
  const Json got = verify("SHOP.CAFE");
  EXPECT_EQ(got["status"].dump(), Json("unknown").dump());
  EXPECT_EQ(got["reason"].dump(), Json("node_down").dump());
  EXPECT_TRUE(got["height"].is_null());
  EXPECT_TRUE(got["caught_up"].is_null());
  EXPECT_EQ(got.size(), 6u) << got.dump();

  // Only the look-up fails this time. The chain status answers and is caught up, so the reason
  // changes from node_down to error.
  node_.rpc("standin_fault", Json::array({{{"method", "getassetdata"}, {"mode", "close"}, {"times", 1}}}));
  const Json error = verify("SHOP.CAFE");
  EXPECT_EQ(error["status"].dump(), Json("unknown").dump());
  EXPECT_EQ(error["reason"].dump(), Json("error").dump()) << "a caught-up node whose look-up failed";
}

TEST_F(AssetVerifyIntegration, refuses_a_bad_name_before_any_node_call) {
  node_.rpc("standin_requests_clear");
  for (const std::string& name :
       std::vector<std::string>{"", "SHOP CAFE", std::string(65, 'A'), "SHOP\u3000CAFE"}) {
    EXPECT_EQ(error_of(call("asset_verify", Json{{"name", name}})), "자산 이름이 올바르지 않습니다.") << name;
    // This path does not exist and was not dropped, yet the message is about the name, which shows
    // that the name is checked before the path.
    EXPECT_EQ(error_of(call("asset_verify_file", Json{{"name", name}, {"path", "/nowhere"}})),
              "자산 이름이 올바르지 않습니다.")
        << name;
  }
  // Covers all eight calls of the loop, four names with two commands each.
  EXPECT_TRUE(node_methods().empty());
}

class AssetVerifyIndexIntegration : public AssetVerifyIntegration {
 protected:
  AssetVerifyIndexIntegration() : AssetVerifyIntegration(standin::Node::Options{.assetindex = true}) {}
};

TEST_F(AssetVerifyIndexIntegration, counts_the_owner_tokens_holders_and_the_assets) {
  // A second node has a wallet of its own, so its address is a holder distinct from the issuer's.
  standin::Node other;
  const std::string outside = other.rpc("getnewaddress");
  issue("SHOP.CAFE", kFileCid);
  // Sends 4 of the 10 units away and leaves 6 behind, which makes two holders of the asset. The
  // owner token does not move and keeps its single holder.
  node_.rpc("transfer", Json::array({"SHOP.CAFE", 4, outside}));
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  node_.rpc("standin_requests_clear");
  const Json got = verify("SHOP.CAFE");
  // Read out before the test itself calls listaddressesbyasset further down, as that call would
  // otherwise join the list.
  Json asked = Json::array();
  for (const auto& r : node_.rpc("standin_requests"))
    if (r["method"] == "listaddressesbyasset") asked.push_back(r["params"]);
  EXPECT_EQ(got["index"].dump(), Json("on").dump());
  EXPECT_EQ(got["owner_count"].dump(), Json(1).dump());
  const Json owners = node_.rpc("listaddressesbyasset", {"SHOP.CAFE!"});
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(got["owner_sample"].dump(),
            Json(Json::array({asset_verify::shorten(owners.begin().key())})).dump());
  EXPECT_EQ(got["owner_sample"][0].get<std::string>().size(), 8u + std::string("…").size());
  EXPECT_EQ(got["holders"].dump(), Json(2).dump());
  const auto keys = testing_support::keys_in_order(got);
  // "holders" sits just before "local" and exists only with the index on. The list without the
  // index has no such key.
  EXPECT_EQ(keys[keys.size() - 2], "holders");
  EXPECT_EQ(keys.back(), "local");
  // The owner token is asked for its addresses, which the sample needs. The asset itself is asked
  // with true, for a total only, so a widely held asset does not send its whole holder list.
  EXPECT_EQ(asked.dump(), Json::array({Json::array({"SHOP.CAFE!"}), Json::array({"SHOP.CAFE", true})}).dump())
      << got.dump();
}

// The file check, with the daemon's only-hash add on the API double.
class AssetVerifyFileIntegration : public AssetVerifyIntegration {
 protected:
  // Writes the file and remembers its path as dropped. Without the second step the file command
  // refuses the path.
  std::filesystem::path drop(const std::string& name, const std::string& bytes) {
    const auto path = tmp_ / name;
    testing_support::write_file(path, bytes);
    dropbox::remember({path.string()});
    return path;
  }
  void daemon_hash(const std::string& cid) {
    api_.script("add", answer(R"({"Name":"file","Hash":")" + cid + R"("})"));
  }
  // Counts only add requests, since the double may also have been asked for the pin list. Each
  // comparison adds 1 or 0.
  std::size_t adds() {
    std::size_t n = 0;
    for (const auto& r : api_.requests())
      n += r.starts_with("POST /api/v0/add?");
    return n;
  }
  Json check(const std::string& name, const std::filesystem::path& path) {
    const auto got = call("asset_verify_file", Json{{"name", name}, {"path", path.string()}});
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  }
};

TEST_F(AssetVerifyFileIntegration, refuses_in_order_and_passes_the_fingerprint_failure_on) {
  issue("SHOP.CAFE", kFileCid);
  issue("SHOP.BARE");
  const auto file = drop("원본.pdf", "certificate");
  // Has the same content as the dropped file, so the path and not the bytes decides the refusal.
  const auto undropped = tmp_ / "다른.pdf";
  testing_support::write_file(undropped, "certificate");
  node_.rpc("standin_requests_clear");
  EXPECT_EQ(error_of(call("asset_verify_file", Json{{"name", "SHOP.CAFE"}, {"path", undropped.string()}})),
            "이 파일은 창에 떨어뜨린 것이 아닙니다.");
  EXPECT_TRUE(node_methods().empty()) << "an undropped path is refused before the node is asked";
  // An asset that is not found gives the same message as a node that does not answer, which the
  // fault below brings about. An asset that exists without a file address has its own message.
  EXPECT_EQ(error_of(call("asset_verify_file", Json{{"name", "NOPE"}, {"path", file.string()}})),
            "내 노드에서 이 자산의 파일 주소를 읽지 못했어요.");
  EXPECT_EQ(error_of(call("asset_verify_file", Json{{"name", "SHOP.BARE"}, {"path", file.string()}})),
            "이 자산에는 파일 주소가 새겨져 있지 않아서 대조할 수 없어요.");
  node_.rpc("standin_fault", Json::array({{{"method", "getassetdata"}, {"mode", "close"}, {"times", 1}}}));
  EXPECT_EQ(error_of(call("asset_verify_file", Json{{"name", "SHOP.CAFE"}, {"path", file.string()}})),
            "내 노드에서 이 자산의 파일 주소를 읽지 못했어요.");
  // The folder counts as dropped, the asset has a file address and the one fault is used up, so
  // only the fingerprint step can fail. Its message reaches the caller unchanged.
  dropbox::remember({tmp_.path().string()});
  EXPECT_EQ(error_of(call("asset_verify_file", Json{{"name", "SHOP.CAFE"}, {"path", tmp_.path().string()}})),
            "폴더가 아니라 파일 하나를 놓아 주세요.");
  EXPECT_EQ(adds(), 0u);
}

TEST_F(AssetVerifyFileIntegration, matches_by_fingerprint_or_by_the_daemons_address) {
  const std::string bytes = pattern(5000, 1);
  // SHOP.PRINT carries the fingerprint of this very file, while SHOP.CAFE carries an address that
  // the bytes do not hash to directly. The first can match without the daemon, the second only
  // through it.
  const std::string print = oracle_fingerprint(bytes);
  issue("SHOP.PRINT", print);
  issue("SHOP.CAFE", kFileCid);
  const auto file = drop("원본.pdf", bytes);

  // This address differs from the one in SHOP.PRINT, so a match there cannot have come from the
  // daemon's answer.
  daemon_hash(kFileCid);
  const Json by_print = check(" SHOP.PRINT ", file);
  // Comparing the whole dump allows no further field and checks each type as well as each value.
  EXPECT_EQ(by_print.dump(), Json({{"name", "SHOP.PRINT"},
                                   {"file_name", "원본.pdf"},
                                   {"size", 5000},
                                   {"match_kind", "fingerprint"},
                                   {"ipfs_checked", false},
                                   {"ipfs_too_big", false}})
                                 .dump());
  EXPECT_EQ(adds(), 0u) << "a fingerprint match does not ask the daemon";

  const Json by_cid = check("SHOP.CAFE", file);
  EXPECT_EQ(by_cid["match_kind"].dump(), Json("ipfs").dump());
  EXPECT_EQ(by_cid["ipfs_checked"].dump(), Json(true).dump());
  EXPECT_EQ(adds(), 1u);

  // The daemon answers with another address, so the comparison took place and failed: no match,
  // but checked.
  daemon_hash("QmSomethingElse");
  const Json other = check("SHOP.CAFE", file);
  EXPECT_EQ(other["match_kind"].dump(), Json("none").dump());
  EXPECT_EQ(other["ipfs_checked"].dump(), Json(true).dump());

  // With a refusal there is no address to compare. The match is "none" as before, and ipfs_checked
  // being false is what tells "could not compare" from "is a different file".
  api_.script("add", answer("busy", 500));
  const Json refused = check("SHOP.CAFE", file);
  EXPECT_EQ(refused["match_kind"].dump(), Json("none").dump());
  EXPECT_EQ(refused["ipfs_checked"].dump(), Json(false).dump());
}

TEST_F(AssetVerifyFileIntegration, sends_files_up_to_64_mib_and_never_one_byte_more) {
  // Exactly the limit, which still counts as small enough to send. The next file is this one plus
  // a single byte.
  const std::string limit_bytes = pattern(asset_verify::kIpfsMaxBytes, 5);
  const auto at_limit = drop("limit.bin", limit_bytes);
  issue("SHOP.LIMIT", kFileCid);
  daemon_hash(kFileCid);
  const Json sent = check("SHOP.LIMIT", at_limit);
  EXPECT_EQ(sent["size"].dump(), Json(asset_verify::kIpfsMaxBytes).dump());
  EXPECT_EQ(sent["match_kind"].dump(), Json("ipfs").dump());
  EXPECT_EQ(sent["ipfs_too_big"].dump(), Json(false).dump());
  EXPECT_EQ(adds(), 1u);

  const std::string over_bytes = limit_bytes + "x";
  const auto over = drop("over.bin", over_bytes);
  // Carries the fingerprint of the larger file, which needs no daemon, so the size limit for
  // sending does not prevent this match. SHOP.OVER2 carries an address that only the daemon could
  // confirm.
  issue("SHOP.OVER", oracle_fingerprint(over_bytes));
  issue("SHOP.OVER2", kFileCid);
  const Json matched = check("SHOP.OVER", over);
  EXPECT_EQ(matched["match_kind"].dump(), Json("fingerprint").dump());
  EXPECT_EQ(matched["ipfs_too_big"].dump(), Json(true).dump()) << "computed from the size, whatever matched";
  // Nothing was sent, so the answer is no match and not checked, with ipfs_too_big giving the
  // reason.
  const Json too_big = check("SHOP.OVER2", over);
  EXPECT_EQ(too_big["match_kind"].dump(), Json("none").dump());
  EXPECT_EQ(too_big["ipfs_checked"].dump(), Json(false).dump());
  EXPECT_EQ(too_big["ipfs_too_big"].dump(), Json(true).dump());
  EXPECT_EQ(adds(), 1u) << "a file over 64 MiB is not sent";
}

// ---------------------------------------------------------------------------
// The real daemon

TEST(AssetVerifyDaemonIntegration, the_daemons_address_of_a_dropped_file_matches_an_independent_import) {
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  ipfs_testing::Daemon daemon;
  // No fixture is used here, so the home directory, the limits, the node, its blocks and its funds
  // are set up by hand in the same order.
  TempDir tmp;
  EnvGuard home("ZULTO_VEZAV_HOME", (tmp / "app").string());
  vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
  standin::Node node;
  node.point_program_here(tmp / "app");
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});

  // With the daemon's usual chunks of 262,144 bytes, two are full and 75,712 bytes remain for the
  // third. The address is then that of a root node over the chunks and differs from the plain
  // SHA-256 fingerprint of the file.
  const std::string bytes = pattern(600'000, 21);  // three chunks: a tree, not one leaf
  // Computed outside the daemon, so the check below compares two separate imports instead of the
  // daemon with itself.
  const std::string expected =
      oracle::run("unixfs_cid.mjs", Json{{"files", {cert_assets::b64_encode(bytes)}}})["cids"][0];
  const auto file = tmp / "작품.png";
  testing_support::write_file(file, bytes);
  dropbox::remember({file.string()});
  EXPECT_EQ(rt::block(asset_verify::ipfs_style_cid(file.string())), expected);

  // Records the independently computed address in the asset, so the file command can report "ipfs"
  // only if the daemon arrives at the same one.
  node.rpc("issue", Json::array({"SHOP.ART", 1, "", "", 0, false, true, expected}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const auto checked = call("asset_verify_file", Json{{"name", "SHOP.ART"}, {"path", file.string()}});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["match_kind"].dump(), Json("ipfs").dump());
  EXPECT_EQ((*checked)["ipfs_checked"].dump(), Json(true).dump());

  // Only the address was computed: the daemon neither pinned nor kept the file.
  const auto pins = rt::block(ipfs::pin_list());
  ASSERT_TRUE(pins) << pins.error();
  EXPECT_EQ(std::find(pins->begin(), pins->end(), expected), pins->end());
  // Has to run before the real add below. It shows that the check left no pin behind, and it gives
  // the state that the add then changes.
  const auto before = call("asset_verify", Json{{"name", "SHOP.ART"}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["local"].dump(), Json("not_pinned").dump());

  // Adds the same bytes for real. The address must equal the one from the hash-only call, and the
  // asset's "local" then turns from not_pinned to pinned.
  const auto added = rt::block(upload::ipfs_add_file(upload::Incoming{"작품.png", bytes}));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["cid"].dump(), Json(expected).dump());
  const auto after = call("asset_verify", Json{{"name", "SHOP.ART"}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["local"].dump(), Json("pinned").dump());
  vezav::set_limits_for_tests({});
}

}  // namespace
}  // namespace asset_verify_test
