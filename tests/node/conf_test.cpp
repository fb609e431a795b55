// "vezav.conf": reading the managed values, rewriting only the managed lines,
// and the literal index wishes.
#include "node/conf.h"

#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The code under test finds the file in two steps: the environment variable names the application
// directory, and vezav-datadir.txt in there names the data directory. SetUp writes that pointer
// but no vezav.conf, so a test that wants one calls put() first.
class Conf : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_);
    write_file(app_ / "vezav-datadir.txt", data_.string());
  }
  void put(const std::string& content) { write_file(file_, content); }
  std::string content() const { return read_file(file_); }
  // For writes that should succeed. An error is recorded as a test failure and a null Json comes
  // back, so the test goes on without dereferencing an empty result. Tests that expect a refusal
  // call conf_write themselves.
  Json written(const Json& values) {
    auto r = conf::conf_write(values);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  // Members are initialised in declaration order and the paths below build on one another, so tmp_
  // has to stay first and app_env_, which reads app_, after app_.
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path data_ = tmp_ / "node";
  fs::path file_ = data_ / "vezav.conf";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
};

// The first write into an empty data directory: it creates the file, and the answer names the
// backup path although there was nothing to copy there.
TEST_F(Conf, no_file_reads_empty_and_a_write_creates_just_the_given_lines) {
  const Json view = conf::conf_read();
  // Comparing dump() texts instead of Json values makes the order of the members part of the
  // check.
  EXPECT_EQ(view.dump(), Json({{"path", file_.string()},
                               {"exists", false},
                               {"values", Json::object()},
                               {"others", Json::array()}})
                             .dump());

  const Json r = written({{"server", 1}, {"dbcache", 450}});
  // server was passed first but dbcache is written first: lines follow a fixed key order, not the
  // order of the argument. The "wrote" list follows the same order.
  EXPECT_EQ(content(), "dbcache=450\nserver=1\n");
  EXPECT_FALSE(fs::exists(data_ / "vezav.conf.bak"));
  Json expected = Json::object();
  expected["wrote"] =
      Json::array({Json{{"key", "dbcache"}, {"value", 450}}, Json{{"key", "server"}, {"value", 1}}});
  expected["backup"] = (data_ / "vezav.conf.bak").string();
  expected["needs_restart"] = true;
  EXPECT_EQ(r.dump(), expected.dump());
  EXPECT_EQ(conf::conf_read()["exists"], true);
}

// A managed value must be a whole signed 64-bit integer once the blanks around key and value are
// gone. A line that fails this still counts as present and reads as 0; it is not dropped from
// "values".
TEST_F(Conf, managed_values_read_as_plain_integers_else_0) {
  // The two long numbers sit at the edge of the range: the lowest 64-bit value is accepted, while
  // 9223372036854775808 is one above the highest and becomes 0. "450MB" and "1 2" show that a
  // leading number is not enough.
  const struct {
    std::string line;
    std::int64_t value;
  } cases[] = {
      {"dbcache=450", 450},
      {"   dbcache = 1000  ", 1000},
      {"\xE3\x80\x80"
       "dbcache\xC2\xA0=\xE2\x80\x83"
       "77\xE3\x80\x80",
       77},  // Unicode blanks around
      {"dbcache=+5", 5},
      {"dbcache=-5", -5},
      {"dbcache=-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"dbcache=9223372036854775808", 0},
      {"dbcache=abc", 0},
      {"dbcache=450MB", 0},
      {"dbcache=1.5", 0},
      {"dbcache=true", 0},
      {"dbcache=", 0},
      {"dbcache=-", 0},
      {"dbcache=+-1", 0},
      {"dbcache=1 2", 0},
  };
  for (const auto& c : cases) {
    put(c.line + "\n");
    EXPECT_EQ(conf::conf_read()["values"], Json({{"dbcache", c.value}})) << c.line;
  }
}

// dbcache appears as 300 and later as 600. The view gives 600, but still ahead of prune, because
// the first line fixes the place and the last one the value. Keys match by case, so DBCACHE=5
// lands among the other lines, while comments and blank lines are listed nowhere. The [test]
// header does not end the reading: the dbcache line below it counts.
TEST_F(Conf, read_keeps_first_places_last_values_and_lists_other_lines_masked) {
  put("# node settings\r\n"
      "#dbcache=300\n"
      "dbcache=300\n"
      "  rpcport = 8766  \n"
      "\n"
      "prune=550\n"
      "[test]\n"
      "rpcpassword=hunter2\n"
      "rpcauth = shop:abc$def\n"
      "Mnemonic=abandon ability able\n"
      "mnemonicpassphrase=salt\n"
      "DBCACHE=5\n"
      "dbcache=600\n"
      "just words");
  const Json view = conf::conf_read();
  EXPECT_EQ(view["exists"], true);
  EXPECT_EQ(view["values"].dump(), R"({"dbcache":600,"prune":550})");
  // Unmasked lines are trimmed at the ends and keep their inner blanks, as "rpcport = 8766" does.
  // Masked lines are rebuilt as key, equals sign and stars, so the blanks around the sign go too.
  // Masking ignores the case of the key, hence "Mnemonic".
  EXPECT_EQ(view["others"], Json::array({"rpcport = 8766", "[test]", "rpcpassword=********",
                                         "rpcauth=********", "Mnemonic=********",
                                         "mnemonicpassphrase=********", "DBCACHE=5", "just words"}));
  // The whole dumped view is searched, so a secret that slipped into any other member would fail
  // the test as well.
  EXPECT_EQ(view.dump().find("hunter2"), std::string::npos);
  EXPECT_EQ(view.dump().find("abandon"), std::string::npos);
}

// Neither a network prefix such as "regtest." nor upper case lets a key escape the mask. rpcuser
// and torcontrol are the counterexamples that stay readable.
TEST_F(Conf, every_password_and_login_secret_is_masked_and_kept_in_the_file) {
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"torpassword=onion-secret", "torpassword=********"},
      {"regtest.rpcpassword=net-secret", "regtest.rpcpassword=********"},
      {"RPCPASSWORD = upper-secret", "RPCPASSWORD=********"},
      {"rpcauth=shop:salt$hash-secret", "rpcauth=********"},
      {"walletpassphrase=phrase-secret", "walletpassphrase=********"},
      {"rpcuser=shop", "rpcuser=shop"},
      {"torcontrol=127.0.0.1:9051", "torcontrol=127.0.0.1:9051"},
  };
  std::string file;
  Json shown = Json::array();
  for (const auto& c : cases) {
    file += std::string(c.line) + "\n";
    shown.push_back(c.shown);
  }
  put(file);
  const Json view = conf::conf_read();
  EXPECT_EQ(view["others"], shown);
  // Each masked sample value contains the word "secret" and no key does, so this one search covers
  // them all.
  EXPECT_EQ(view.dump().find("secret"), std::string::npos);
  written(Json{{"server", 1}});
  // Masking belongs to the view alone. The write must work from the real file text, or saving a
  // setting would replace the owner's passwords with stars.
  EXPECT_EQ(content(), file + "server=1\n");
}

// Managed lines are taken out wherever they stood and the new ones are appended at the end in the
// fixed order. All other lines keep their order and inner text, including the commented-out
// "#dbcache=300", but their line ends become plain line feeds.
TEST_F(Conf, a_write_replaces_managed_lines_keeps_the_rest_and_backs_up) {
  const std::string old =
      "# node settings\r\n"
      "#dbcache=300\r\n"
      "  dbcache = 1000\r\n"
      "rpcpassword=hunter2\r\n"
      "[test]\r\n"
      "  rpcport = 8766  \r\n"
      "prune=550\r\n"
      "upnp=1\r\n"
      "dbcache=600\r\n"
      "addnode=1.2.3.4";
  put(old);
  // null removes the line and the unknown key "bogus" is skipped. Anything else that is not an
  // integer fitting 64 signed bits is written as 0: true, 450.5, the string "1", an array, and
  // 18446744073709551615, which is above the signed maximum. A negative integer such as -5 is
  // kept.
  const Json r = written({{"upnp", true},
                          {"prune", nullptr},
                          {"bogus", 7},
                          {"maxconnections", -5},
                          {"maxmempool", 450.5},
                          {"assetindex", "1"},
                          {"addressindex", Json::array({1})},
                          {"server", 18446744073709551615ULL},
                          {"dbcache", 450}});
  EXPECT_EQ(content(),
            "# node settings\n"
            "#dbcache=300\n"
            "rpcpassword=hunter2\n"
            "[test]\n"
            "  rpcport = 8766  \n"
            "addnode=1.2.3.4\n"
            "dbcache=450\n"
            "maxconnections=-5\n"
            "maxmempool=0\n"
            "assetindex=0\n"
            "addressindex=0\n"
            "server=0\n"
            "upnp=0\n");
  // The backup has the old bytes, carriage returns included, not the normalised text.
  EXPECT_EQ(read_file(data_ / "vezav.conf.bak"), old);
  std::vector<std::string> keys;
  for (const auto& w : r["wrote"])
    keys.push_back(w["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"dbcache", "maxconnections", "maxmempool", "assetindex",
                                            "addressindex", "server", "upnp"}));
  // The new text passes through this temporary file, which must be gone once the write has
  // succeeded.
  EXPECT_FALSE(fs::exists(data_ / "vezav.conf.tmp"));

  // The next write keeps the file before it as the backup.
  const std::string before = content();
  written({{"server", 1}});
  EXPECT_EQ(read_file(data_ / "vezav.conf.bak"), before);
}

// conf_update hands the current managed values to the callback and merges what it returns: a
// number sets a key, null removes it, and keys left out keep their value. conf_write differs,
// since there a managed key that is not passed loses its line.
TEST_F(Conf, an_update_changes_only_the_keys_it_names) {
  put("# mine\nprune=5000\nrpcport=8766\ndbcache=300\nserver=1\n");
  Json seen;
  const auto r = conf::conf_update([&seen](const Json& values) -> Result<Json> {
    seen = values;
    return Json{{"dbcache", 600}, {"upnp", 1}, {"prune", nullptr}, {"rpcport", 9999}};
  });
  ASSERT_TRUE(r) << r.error();
  // The callback sees the values in file order (prune, dbcache, server) and no unmanaged key such
  // as rpcport.
  EXPECT_EQ(seen.dump(), R"({"prune":5000,"dbcache":300,"server":1})");
  EXPECT_EQ(content(), "# mine\nrpcport=8766\ndbcache=600\nserver=1\nupnp=1\n");
  EXPECT_EQ(read_file(data_ / "vezav.conf.bak"), "# mine\nprune=5000\nrpcport=8766\ndbcache=300\nserver=1\n");
  // server is listed although the callback did not name it, because the managed lines are written
  // again as a whole. The returned rpcport is ignored, and its line in the file stays 8766.
  EXPECT_EQ((*r)["wrote"].dump(),
            R"([{"key":"dbcache","value":600},{"key":"server","value":1},{"key":"upnp","value":1}])");
  EXPECT_EQ((*r)["needs_restart"], true);
}

// Two ways to leave the file untouched. Naming just unmanaged keys is a success with an empty
// "wrote" and no restart needed; an error from the callback is passed on unchanged. The missing
// backup shows that neither path began a write.
TEST_F(Conf, an_update_that_names_no_managed_key_or_fails_writes_nothing) {
  put("dbcache=300\n");
  const auto none = conf::conf_update([](const Json&) -> Result<Json> { return Json{{"rpcport", 1}}; });
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["wrote"], Json::array());
  EXPECT_EQ((*none)["needs_restart"], false);
  const auto refused = conf::conf_update([](const Json&) -> Result<Json> { return fail("아니요"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "아니요");
  EXPECT_EQ(content(), "dbcache=300\n");
  EXPECT_FALSE(fs::exists(data_ / "vezav.conf.bak"));
}

// Reading, calling the callback and writing must be one step. Otherwise one thread could read
// dbcache=7, the other store 8, and the first write 7 back along with its own key.
TEST_F(Conf, two_updates_of_different_keys_at_once_both_land) {
  put("server=1\n");
  constexpr int kRounds = 40;
  // The key is captured by value because the returned closure runs after setter() has returned.
  // The ASSERT inside ends just the thread it fails in, not the test.
  auto setter = [](const char* key) {
    return [key] {
      for (int i = 1; i <= kRounds; ++i) {
        const auto r = conf::conf_update([key, i](const Json&) -> Result<Json> { return Json{{key, i}}; });
        ASSERT_TRUE(r) << r.error();
      }
    };
  };
  {
    // Both jthreads join at the closing brace, so the read below sees the finished state: 40, the
    // last round, for both keys, and server untouched.
    std::jthread a(setter("dbcache"));
    std::jthread b(setter("maxconnections"));
  }
  EXPECT_EQ(conf::conf_read()["values"].dump(), R"({"dbcache":40,"maxconnections":40,"server":1})");
}

// null, an array, a string and a number all act like an empty object. None is an error, and since
// no managed key is named, all managed lines go while a=1 stays.
TEST_F(Conf, values_that_are_no_object_remove_every_managed_line) {
  for (const Json& values : {Json(nullptr), Json::array({{"server", 1}}), Json("server=1"), Json(1)}) {
    put("a=1\nserver=1\ndbcache=450\n");
    const Json r = written(values);
    EXPECT_EQ(content(), "a=1\n") << values;
    EXPECT_EQ(r["wrote"], Json::array());
  }
}

// Blank lines at the end are kept as they are when managed lines follow them. With no managed
// lines to write they are cut, and the text ends in a single line feed; a file that held just
// server=1 therefore becomes one line feed, not an empty file.
TEST_F(Conf, trailing_blank_lines_stay_before_the_managed_lines_and_go_without_them) {
  put("a=1\n\n  \n");
  written({{"server", 1}});
  EXPECT_EQ(content(), "a=1\n\n  \nserver=1\n");
  put("a=1\n\n  \n");
  written(Json::object());
  EXPECT_EQ(content(), "a=1\n");
  put("server=1\n");
  written(Json::object());
  EXPECT_EQ(content(), "\n");
}

// The bytes FF FE are not valid UTF-8. A rewrite could not carry such a line over faithfully, so
// conf_write refuses the whole file, even though the managed line in it is readable.
TEST_F(Conf, a_file_that_is_no_text_is_left_alone) {
  put("rpcport=8766\n\xff\xfe\nserver=1\n");
  const auto r = conf::conf_write({{"server", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "vezav.conf 에 글자로 읽을 수 없는 부분이 있어 바꾸지 않았습니다. 파일을 직접 살펴봐 주세요.");
  EXPECT_EQ(content(), "rpcport=8766\n\xff\xfe\nserver=1\n");
  // Reading it gives the empty view, and no index wish.
  EXPECT_EQ(conf::conf_read()["values"], Json::object());
  // "exists" stays true, which tells an unreadable file from an absent one: both give empty
  // values.
  EXPECT_EQ(conf::conf_read()["exists"], true);
}

// A directory at the temporary path makes opening that file for writing fail on any platform,
// without touching permissions. The real file is replaced after the temporary one is complete, so
// server=1 survives.
TEST_F(Conf, a_temporary_file_that_cannot_be_written_fails_and_leaves_the_file) {
  put("server=1\n");
  fs::create_directories(data_ / "vezav.conf.tmp");
  const auto r = conf::conf_write({{"server", 0}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("쓰지 못했습니다: ")) << r.error();
  // Longer than the prefix means that a reason follows it.
  EXPECT_GT(r.error().size(), std::string("쓰지 못했습니다: ").size());
  EXPECT_EQ(content(), "server=1\n");
}

// These two read the text more strictly than conf_read. Blanks around the line are ignored, but
// "assetindex = 1" with inner blanks does not count, nor does another case of key or value. One
// matching line is enough: with =1 followed by =0 the wish stands, whereas conf_read would take
// the last value.
TEST_F(Conf, index_wishes_read_the_literal_line) {
  const struct {
    std::string file;
    bool asset;
    bool address;
  } cases[] = {
      {"assetindex=1\n", true, false},       {"assetindex=true\naddressindex=true\n", true, true},
      {"  assetindex=1  \r\n", true, false}, {"assetindex = 1\n", false, false},
      {"#assetindex=1\n", false, false},     {"assetindex=1\nassetindex=0\n", true, false},
      {"assetindex=0\n", false, false},      {"Assetindex=1\naddressindex=TRUE\n", false, false},
      {"addressindex=1", false, true},
  };
  for (const auto& c : cases) {
    put(c.file);
    EXPECT_EQ(conf::wants_assetindex(), c.asset) << c.file;
    EXPECT_EQ(conf::wants_addressindex(), c.address) << c.file;
  }
  // No file means no wish, not an error.
  fs::remove(file_);
  EXPECT_FALSE(conf::wants_assetindex());
  EXPECT_FALSE(conf::wants_addressindex());
}

// The same functions reached through the command table, as the page calls them: the values arrive
// under the "values" key of the payload, and a payload without that key is refused with the
// table's common text.
TEST_F(Conf, the_commands_take_values_and_refuse_a_call_without_them) {
  lib::Table table;
  conf::register_commands(table);
  auto call = [&](const std::string& name, Json args) {
    // The promise is shared with the responder, so it stays alive until set_value has returned,
    // even when get() wakes this thread earlier.
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto answer = done->get_future();
    table.dispatch(lib::Call{"main", name, std::move(args),
                             lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
    return answer.get();
  };
  const auto refused = call("conf_write", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), lib::missing_key_text("conf_write", "values"));

  const auto wrote = call("conf_write", {{"values", {{"dbcache", 300}}}});
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_EQ(content(), "dbcache=300\n");
  const auto read = call("conf_read", Json::object());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["values"], Json({{"dbcache", 300}}));
}

// ---------------------------------------------------------------------------
// Database cache advice

TEST(ConfOptions, eight_explained_keys_in_the_card_order_with_members_in_order) {
  const Json options = conf::conf_options();
  ASSERT_EQ(options.size(), 8u);
  std::vector<std::string> keys;
  for (const Json& o : options) {
    keys.push_back(o["key"].get<std::string>());
    std::vector<std::string> members;
    for (const auto& [name, value] : o.items()) members.push_back(name);
    std::vector<std::string> expected{"key", "label", "unit", "type", "recommended", "off", "what", "cost"};
    // assetindex alone has the extra member, and it sits between "cost" and "warn", so it must be
    // added before those two.
    if (o["key"] == "assetindex") expected.push_back("needs_reindex");
    expected.insert(expected.end(), {"warn", "danger"});
    EXPECT_EQ(members, expected) << o["key"];
    EXPECT_EQ(o["off"], 0);
    // Compares two conditions: the unit is empty exactly when the type is a switch, so a number
    // without a unit fails as well.
    EXPECT_EQ(o["unit"] == "", o["type"] == "switch") << o["key"];
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"prune", "dbcache", "maxconnections", "maxmempool", "assetindex",
                                            "addressindex", "upnp", "server"}));
  // The switches the card confirms before saving.
  std::vector<std::string> danger;
  for (const Json& o : options)
    if (o["danger"] == true) danger.push_back(o["key"]);
  EXPECT_EQ(danger, (std::vector<std::string>{"prune", "assetindex", "addressindex", "server"}));
  EXPECT_EQ(conf::conf_options(), options);
}

// Collects the texts of options and presets into one list and looks for Markdown and HTML marks,
// which would be shown to the owner literally.
TEST(ConfOptions, every_text_the_owner_reads_is_plain_words_without_markup) {
  Json texts = Json::array();
  for (const Json& o : conf::conf_options())
    for (const char* member : {"label", "what", "cost", "warn"}) texts.push_back(o[member]);
  for (const Json& p : conf::conf_templates())
    for (const char* member : {"name", "why", "note"}) texts.push_back(p[member]);
  for (const Json& t : texts) {
    const std::string text = t.get<std::string>();
    for (const char* mark : {"**", "__", "`", "<"}) EXPECT_EQ(text.find(mark), std::string::npos) << text;
  }
  // Index 5 is addressindex in the key order checked above; moving an option means changing this
  // index.
  EXPECT_EQ(conf::conf_options()[5]["cost"], "색인 디스크가 늘고, 이미 다 받아 놓은 노드에서 켜면 재색인에 몇 시간 걸립니다");
}

// The dumped values show the absent keys too. That matters because saving a preset with conf_write
// removes the managed lines it leaves out.
TEST(ConfOptions, three_presets_with_only_their_listed_keys) {
  const Json presets = conf::conf_templates();
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0]["id"], "lowspec");
  EXPECT_EQ(presets[0]["values"].dump(),
            R"({"prune":5000,"dbcache":300,"maxconnections":16,"maxmempool":100,"server":1})");
  EXPECT_EQ(presets[1]["id"], "normal");
  EXPECT_EQ(presets[1]["values"].dump(), R"({"dbcache":450,"maxconnections":40,"server":1})");
  EXPECT_EQ(presets[2]["id"], "shop");
  EXPECT_EQ(presets[2]["values"].dump(),
            R"({"dbcache":600,"maxconnections":40,"assetindex":1,"addressindex":1,"server":1})");
}

// prune, maxmempool, both indexes and upnp are not in the "normal" preset, so their lines
// disappear. rpcport is not managed and stays.
TEST_F(Conf, saving_the_normal_preset_leaves_only_its_keys) {
  put("prune=5000\nmaxmempool=100\nassetindex=1\naddressindex=1\nupnp=1\nrpcport=8766\n");
  written(conf::conf_templates()[1]["values"]);
  EXPECT_EQ(content(), "rpcport=8766\ndbcache=450\nmaxconnections=40\nserver=1\n");
}

// With free memory known, the suggestion is a quarter of it, held between 450 and 4096: 6000 gives
// 1500, 1000 gives 250 and so 450, 20000 gives 4096. Without it, the total decides in steps: 4 GB
// gives 512, 6 gives 1024, 8 gives 2048, 16 gives 4096. "lower" needs the current value to be more
// than 512 above the suggestion; "worth_it" holds then, or when the suggestion is more than 512
// above the current value.
TEST(DbcacheAdvice, suggestion_follows_free_memory_else_total_memory) {
  // The two extreme current values guard the arithmetic: adding 512 to the largest would overflow,
  // and so would subtracting the most negative one from the suggestion.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::optional<std::uint64_t> memory_gb;
    std::int64_t now;
    std::optional<std::uint64_t> free_mb;
    std::int64_t suggest;
    bool lower;
    bool worth_it;
  } cases[] = {
      {8, 450, std::nullopt, 2048, false, true},
      {std::nullopt, 450, std::nullopt, 2048, false, true},  // 8 GB assumed
      {16, 5000, 8000, 2000, true, true},                    // 5000 > 2512
      {16, 1900, 8000, 2000, false, false},                  // 2000 is not more than 2412
      {16, 1487, 8000, 2000, false, true},                   // 2000 > 1999
      {16, 1488, 8000, 2000, false, false},                  // strict: 2000 is not more than 2000
      {16, 2512, 8000, 2000, false, false},                  // strict: 2512 is not more than 2512
      {16, 450, 1000, 450, false, false},                    // a quarter is 250, raised to 450
      {16, 450, 6000, 1500, false, true},
      {16, 450, 20000, 4096, false, true},
      {16, 450, std::numeric_limits<std::uint64_t>::max(), 4096, false, true},
      {4, 450, std::nullopt, 512, false, false},
      {3, 450, std::nullopt, 512, false, false},
      {6, 450, std::nullopt, 1024, false, true},
      {16, 450, std::nullopt, 4096, false, true},
      {std::numeric_limits<std::uint64_t>::max(), 450, std::nullopt, 4096, false, true},
      {8, kMax, std::nullopt, 2048, true, true},
      {8, -kMax, std::nullopt, 2048, false, true},
  };
  for (const auto& c : cases) {
    const Json a = conf::dbcache_advice(c.memory_gb, c.now, c.free_mb);
    const std::string where = "memory " + std::to_string(c.memory_gb.value_or(0)) + " now " + std::to_string(c.now) +
                              " free " + std::to_string(c.free_mb.value_or(0));
    EXPECT_EQ(a["suggest"], c.suggest) << where;
    EXPECT_EQ(a["lower"], c.lower) << where;
    EXPECT_EQ(a["worth_it"], c.worth_it) << where;
    EXPECT_EQ(a["now"], c.now) << where;
    // "measured" speaks of the total memory alone. A missing free figure shows as a null "free_mb"
    // instead.
    EXPECT_EQ(a["measured"], c.memory_gb.has_value()) << where;
    EXPECT_EQ(a["free_mb"], c.free_mb ? Json(*c.free_mb) : Json(nullptr)) << where;
  }
}

// The reason text depends on which figure was used: 6000 MB free is quoted with its quarter, 1500,
// while the estimate quotes the assumed 8 GB and 2048.
TEST(DbcacheAdvice, answers_its_members_in_order_with_the_matching_reason) {
  const Json measured = conf::dbcache_advice(16, 450, 6000);
  std::vector<std::string> keys;
  for (const auto& [k, v] : measured.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"memory_gb", "measured", "free_mb", "now", "suggest", "lower",
                                            "worth_it", "why"}));
  EXPECT_EQ(measured["memory_gb"], 16);
  EXPECT_EQ(measured["why"],
            "이 컴퓨터 빈 메모리가 약 6000MB 라서 1500MB 로 맞췄습니다. 다 따라잡은 뒤에는 되돌리는 편이 좋습니다 — "
            "계산대 메모리를 노드가 계속 물고 있으면 주문 화면이 느려집니다.");
  const Json estimated = conf::dbcache_advice(std::nullopt, 450, std::nullopt);
  EXPECT_EQ(estimated["memory_gb"], 8);
  EXPECT_EQ(estimated["why"], "빈 메모리를 못 읽어서, 이 컴퓨터 전체 메모리(8GB)를 기준으로 2048MB 로 맞췄습니다.");
}

// Adds fake memory probes to the fixture, so that suggestions do not depend on the machine running
// the tests. The default of 8 GB total and unreadable free memory gives 2048.
class Dbcache : public Conf {
 protected:
  void SetUp() override {
    Conf::SetUp();
    probe(8, std::nullopt);
  }
  // The probes live outside the fixture object, so they would stay in place for later tests if
  // they were not taken back here.
  void TearDown() override { conf::set_memory_probes_for_tests({}, {}); }
  // Both figures are captured by value, since the probes are called after this method has
  // returned.
  void probe(std::optional<std::uint64_t> total_gb, std::optional<std::uint64_t> free_mb) {
    conf::set_memory_probes_for_tests([total_gb] { return total_gb; }, [free_mb] { return free_mb; });
  }
  // Sends a command without arguments through a fresh table and blocks until the answer arrives,
  // whichever thread gives it.
  lib::Answer call(const std::string& name) {
    lib::Table table;
    conf::register_commands(table);
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto answer = done->get_future();
    table.dispatch(lib::Call{"main", name, Json::object(),
                             lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
    return answer.get();
  }

  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
};

// 2048 is more than 450 + 512 = 962, so the change is worth making. The 450 stands in for a
// setting that has no line.
TEST_F(Dbcache, without_a_file_and_free_memory_unread_suggests_2048_over_450) {
  const auto a = call("dbcache_suggest");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["now"], 450);
  EXPECT_EQ((*a)["suggest"], 2048);
  EXPECT_EQ((*a)["lower"], false);
  EXPECT_EQ((*a)["worth_it"], true);
  EXPECT_EQ((*a)["free_mb"], nullptr);
}

// Two fallbacks must not be mixed up. A dbcache line that is no integer has already been read as 0
// and stays 0; 450 applies when there is no such line, or when the given Json holds something
// other than an integer.
TEST_F(Dbcache, the_current_value_is_an_integer_line_else_450) {
  const struct {
    const char* file;
    std::int64_t now;
  } cases[] = {{"dbcache=5000\n", 5000}, {"dbcache=abc\n", 0}, {"server=1\n", 450}, {"dbcache=-3\n", -3}};
  for (const auto& c : cases) {
    put(c.file);
    EXPECT_EQ(conf::dbcache_now(conf::conf_read()), c.now) << c.file;
  }
  EXPECT_EQ(conf::dbcache_now(Json::object()), 450);
  EXPECT_EQ(conf::dbcache_now(Json{{"values", {{"dbcache", "900"}}}}), 450);
  EXPECT_EQ(conf::dbcache_now(Json{{"values", {{"dbcache", 2.5}}}}), 450);
}

// A quarter of 8000 is 2000, so "boost" may also lower a value, here from 5000. The other managed
// values survive, but their lines move behind "# mine" in the fixed order, with prune first.
TEST_F(Dbcache, boost_writes_the_suggestion_and_keeps_every_other_line) {
  put("rpcuser=shop\nprune=5000\ndbcache=5000\nassetindex=1\naddressindex=1\nserver=1\nupnp=0\n# mine\n");
  probe(16, 8000);
  const auto a = call("dbcache_boost");
  ASSERT_TRUE(a) << a.error();
  Json want = Json::object();
  want["set"] = 2000;
  want["mb"] = 2000;
  want["free_mb"] = 8000;
  want["note"] = std::string(conf::kBoostNote);
  EXPECT_EQ(a->dump(), want.dump());
  EXPECT_EQ(content(),
            "rpcuser=shop\n# mine\nprune=5000\ndbcache=2000\nassetindex=1\naddressindex=1\nserver=1\nupnp=0\n");
}

// Calls the function directly instead of through the table. With neither figure readable, 8 GB is
// assumed, which gives 2048, and the file is created with that single line.
TEST_F(Dbcache, boost_without_free_memory_answers_null_free_mb) {
  probe(std::nullopt, std::nullopt);
  const auto a = rt::block(conf::dbcache_boost());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["set"], 2048);
  EXPECT_EQ((*a)["free_mb"], nullptr);
  EXPECT_EQ(content(), "dbcache=2048\n");
}

// The starting value of 900 matters: it is above 450, so restore does attempt a write and meets
// the blocked temporary path just as boost does.
TEST_F(Dbcache, a_failing_write_is_the_answer_of_boost_and_restore) {
  put("dbcache=900\n");
  fs::create_directories(data_ / "vezav.conf.tmp");
  for (const char* name : {"dbcache_boost", "dbcache_restore"}) {
    const auto a = call(name);
    ASSERT_FALSE(a) << name;
    EXPECT_TRUE(a.error().starts_with("쓰지 못했습니다: ")) << a.error();
  }
  EXPECT_EQ(content(), "dbcache=900\n");
}

// 451 is the smallest value that triggers a write. At 450 or below the file stays byte for byte
// the same, so "dbcache=abc" is not tidied to 0 and a file without the line does not gain one.
TEST_F(Dbcache, restore_writes_450_only_above_it) {
  const struct {
    const char* file;
    std::string answer;
    const char* after;
  } cases[] = {
      {"server=1\ndbcache=451\n", R"({"changed":true,"from":451,"now":450,"note":")" + std::string(conf::kRestoreNote) + "\"}",
       "dbcache=450\nserver=1\n"},
      {"dbcache=450\nserver=1\n", R"({"changed":false,"now":450})", "dbcache=450\nserver=1\n"},
      {"server=1\n", R"({"changed":false,"now":450})", "server=1\n"},
      {"dbcache=abc\n", R"({"changed":false,"now":0})", "dbcache=abc\n"},
      {"dbcache=-5\n", R"({"changed":false,"now":-5})", "dbcache=-5\n"},
  };
  for (const auto& c : cases) {
    put(c.file);
    const auto a = call("dbcache_restore");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->dump(), c.answer) << c.file;
    EXPECT_EQ(content(), c.after) << c.file;
  }
}

}  // namespace
