// The delivered set "fills.json": what a mark leaves on disk, and how the set
// is kept bounded without losing the newest deliveries.
#include "shop/autodeliver.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/testing.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

std::int64_t today() {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return now - now % 86400;
}

class Fills : public ::testing::Test {
 protected:
  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

TEST_F(Fills, a_mark_is_kept_on_disk_with_the_start_of_its_day) {
  EXPECT_FALSE(autodeliver::already_filled("Rpaid"));
  autodeliver::mark_filled("Rpaid");
  autodeliver::mark_filled("Rpaid");
  EXPECT_TRUE(autodeliver::already_filled("Rpaid"));
  // Compact, one key per address, the day a multiple of 86 400.
  EXPECT_EQ(read_file(app_ / "fills.json"), R"({"Rpaid":)" + std::to_string(today()) + "}");
}

TEST_F(Fills, beyond_five_thousand_marks_the_four_thousand_newest_stay) {
  // 5 000 older marks: 1 000 of a week ago, 4 000 of the day before.
  Json file = Json::object();
  for (int i = 0; i < 1000; ++i)
    file["Rold" + std::to_string(i)] = today() - 7 * 86400;
  for (int i = 0; i < 4000; ++i)
    file["Rnew" + std::to_string(i)] = today() - 86400;
  write_file(app_ / "fills.json", file.dump());
  EXPECT_TRUE(autodeliver::already_filled("Rold0"));

  autodeliver::mark_filled("Rtoday");
  const Json kept = Json::parse(read_file(app_ / "fills.json"));
  EXPECT_EQ(kept.size(), 4000u);
  EXPECT_EQ(kept["Rtoday"], today());
  EXPECT_FALSE(kept.contains("Rold0"));
  EXPECT_FALSE(autodeliver::already_filled("Rold999"));
  // One of the day-old marks gives way to today's.
  std::size_t day_old = 0;
  for (const auto& [key, day] : kept.items())
    day_old += key.starts_with("Rnew") ? 1 : 0;
  EXPECT_EQ(day_old, 3999u);
}

}  // namespace
