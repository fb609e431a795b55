// The shop settings file and finding the shop's asset among the wallet's own.
#include "shop/shop.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing_support::command;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ShopLoad, answers_the_settings_object_or_an_empty_one) {
  TempDir app;
  EnvGuard z("ZULTO_VEZAV_HOME", app.path().string());
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
    Json want;
  } cases[] = {
      {"missing", nullptr, Json::object()},
      {"object", R"({"name":"가게","menu":[1]})", Json{{"name", "가게"}, {"menu", {1}}}},
      {"array", "[1]", Json::array({1})},
      {"string", R"("shop")", Json("shop")},
      {"corrupt", "{\"name\":", Json::object()},
      {"empty", "", Json::object()},
      {"not_utf8", "{\"name\":\"\xff\"}", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(app / "shop.json");
    if (c.content) write_file(app / "shop.json", c.content);
    EXPECT_EQ(shop::shop_load(), c.want);
  }
}

TEST(ShopLoad, a_folder_in_place_of_the_file_reads_as_no_settings) {
  TempDir app;
  EnvGuard z("ZULTO_VEZAV_HOME", app.path().string());
  std::filesystem::create_directories(app / "shop.json");
  EXPECT_EQ(shop::shop_load(), Json::object());
}

}  // namespace
