// "vezav.conf": reading the managed values, rewriting only the managed lines,
// and the literal index wishes.
#include "node/conf.h"

#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/lib.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class Conf : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_);
    write_file(app_ / "vezav-datadir.txt", data_.string());
  }
  void put(const std::string& content) { write_file(file_, content); }
  std::string content() const { return read_file(file_); }
  Json written(const Json& values) {
    auto r = conf::conf_write(values);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path data_ = tmp_ / "node";
  fs::path file_ = data_ / "vezav.conf";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
};

TEST_F(Conf, no_file_reads_empty_and_a_write_creates_just_the_given_lines) {
  const Json view = conf::conf_read();
  EXPECT_EQ(view.dump(), Json({{"path", file_.string()},
                               {"exists", false},
                               {"values", Json::object()},
                               {"others", Json::array()}})
                             .dump());

  const Json r = written({{"server", 1}, {"dbcache", 450}});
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

TEST_F(Conf, managed_values_read_as_plain_integers_else_0) {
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
  EXPECT_EQ(view["others"], Json::array({"rpcport = 8766", "[test]", "rpcpassword=********",
                                         "rpcauth=********", "Mnemonic=********",
                                         "mnemonicpassphrase=********", "DBCACHE=5", "just words"}));
  EXPECT_EQ(view.dump().find("hunter2"), std::string::npos);
  EXPECT_EQ(view.dump().find("abandon"), std::string::npos);
}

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
  EXPECT_EQ(read_file(data_ / "vezav.conf.bak"), old);
  std::vector<std::string> keys;
  for (const auto& w : r["wrote"])
    keys.push_back(w["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"dbcache", "maxconnections", "maxmempool", "assetindex",
                                            "addressindex", "server", "upnp"}));
  EXPECT_FALSE(fs::exists(data_ / "vezav.conf.tmp"));

  // The next write keeps the file before it as the backup.
  const std::string before = content();
  written({{"server", 1}});
  EXPECT_EQ(read_file(data_ / "vezav.conf.bak"), before);
}

TEST_F(Conf, values_that_are_no_object_remove_every_managed_line) {
  for (const Json& values : {Json(nullptr), Json::array({{"server", 1}}), Json("server=1"), Json(1)}) {
    put("a=1\nserver=1\ndbcache=450\n");
    const Json r = written(values);
    EXPECT_EQ(content(), "a=1\n") << values;
    EXPECT_EQ(r["wrote"], Json::array());
  }
}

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

TEST_F(Conf, a_file_that_is_no_text_is_left_alone) {
  put("rpcport=8766\n\xff\xfe\nserver=1\n");
  const auto r = conf::conf_write({{"server", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "vezav.conf 에 글자로 읽을 수 없는 부분이 있어 바꾸지 않았습니다. 파일을 직접 살펴봐 주세요.");
  EXPECT_EQ(content(), "rpcport=8766\n\xff\xfe\nserver=1\n");
  // Reading it gives the empty view, and no index wish.
  EXPECT_EQ(conf::conf_read()["values"], Json::object());
  EXPECT_EQ(conf::conf_read()["exists"], true);
}

TEST_F(Conf, a_temporary_file_that_cannot_be_written_fails_and_leaves_the_file) {
  put("server=1\n");
  fs::create_directories(data_ / "vezav.conf.tmp");
  const auto r = conf::conf_write({{"server", 0}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("쓰지 못했습니다: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("쓰지 못했습니다: ").size());
  EXPECT_EQ(content(), "server=1\n");
}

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
  fs::remove(file_);
  EXPECT_FALSE(conf::wants_assetindex());
  EXPECT_FALSE(conf::wants_addressindex());
}

TEST_F(Conf, the_commands_take_values_and_refuse_a_call_without_them) {
  lib::Table table;
  conf::register_commands(table);
  auto call = [&](const std::string& name, Json args) {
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

}  // namespace
