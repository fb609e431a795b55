// The companion's settings file: reading it back, its damaged forms and the
// value rules, and how it is written.
#include <string>

#include <gtest/gtest.h>

#include "assistant/zibo_companion_settings.h"
#include "common/json.h"
#include "support/testing.h"

namespace {

using namespace zibo_companion;
using testing_support::EnvGuard;
using testing_support::TempDir;

class CompanionSettingsFile : public ::testing::Test {
 protected:
  // Replaces the whole file and reads it straight back, so one test can try many texts in a row
  // without any of them affecting the next.
  Settings read_text(const std::string& text) {
    testing_support::write_file(tmp_ / "zibo-companion.json", text);
    return read_settings(tmp_.path());
  }
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
};

TEST_F(CompanionSettingsFile, missing_file_gives_the_defaults) {
  const Settings s = read_settings(tmp_.path());
  EXPECT_EQ(s, Settings{});
  // The defaults are spelled out one by one, because the comparison with Settings{} would still
  // hold if a default were changed by mistake.
  EXPECT_FALSE(s.always_visible);
  EXPECT_EQ(s.quiet_start, 22);
  EXPECT_EQ(s.quiet_end, 8);
  EXPECT_EQ(s.daily_limit, 5);
  EXPECT_EQ(s.timezone, 0);
  EXPECT_EQ(s.locale, "ko");
  EXPECT_EQ(s.alert_day, -1);
  EXPECT_EQ(s.muted_day, -1);
  EXPECT_EQ(s.size, 160);
  EXPECT_TRUE(s.greeting);
  EXPECT_FALSE(s.resident_start);
  EXPECT_EQ(s.shortcut, "Alt+Space");
  EXPECT_FALSE(s.x.has_value());
  EXPECT_FALSE(s.y.has_value());
}

// Each field is given a value other than its default, many at the end of their range, so a field
// that is dropped on writing or reading breaks the comparison.
TEST_F(CompanionSettingsFile, every_field_is_read_back_from_the_written_file) {
  Settings s;
  s.always_visible = true;
  s.quiet_start = 23;
  s.quiet_end = 0;
  s.daily_limit = 20;
  s.timezone = -840;
  s.locale = "zh";
  s.notice_seen = true;
  s.alert_day = 20000;
  s.alert_count = 255;
  s.muted_day = -5;
  s.size = 200;
  s.greeting = false;
  s.sound = true;
  s.reduced = true;
  s.battery = true;
  s.resident_start = true;
  s.simple_window = true;
  s.shortcut = "Control+Shift+Space";
  // The smallest 32-bit value is written as a subtraction, because 2147483648 on its own doesn't
  // fit an int before the minus sign is applied.
  s.x = -2147483647 - 1;
  s.y = 2147483647;
  ASSERT_TRUE(persist(s));
  EXPECT_EQ(read_settings(tmp_.path()), s);
  EXPECT_EQ(testing_support::mode_of(tmp_ / "zibo-companion.json"), 0600u);
}

// The order of the keys matters beyond looks: the array form assigns its values by position, in
// this same order. An unset position is written as null, not left out.
TEST_F(CompanionSettingsFile, default_record_is_written_with_twenty_keys_and_no_spaces) {
  ASSERT_TRUE(persist(Settings{}));
  const std::string text = testing_support::read_file(tmp_ / "zibo-companion.json");
  EXPECT_EQ(text,
            R"({"always_visible":false,"quiet_start":22,"quiet_end":8,"daily_limit":5,"timezone":0,)"
            R"("locale":"ko","notice_seen":false,"alert_day":-1,"alert_count":0,"muted_day":-1,"size":160,)"
            R"("greeting":true,"sound":false,"reduced":false,"battery":false,"resident_start":false,)"
            R"("simple_window":false,"shortcut":"Alt+Space","x":null,"y":null})");
}

TEST_F(CompanionSettingsFile, a_file_of_2048_bytes_is_ignored_and_2047_is_read) {
  std::string text = R"({"size":200})";
  // Trailing spaces keep the JSON valid, so the single space added later changes nothing but the
  // length. At 2048 bytes the file is ignored and size falls back to 160.
  text.resize(2047, ' ');
  EXPECT_EQ(read_text(text).size, 200);
  text.push_back(' ');
  EXPECT_EQ(read_text(text).size, 160);
}

TEST_F(CompanionSettingsFile, a_partial_object_keeps_the_other_defaults) {
  Settings want;
  want.size = 200;
  EXPECT_EQ(read_text(R"({"size": 200})"), want);

  const Settings s = read_text(R"({"x": null, "y": 40})");
  EXPECT_FALSE(s.x.has_value());
  EXPECT_EQ(s.y, 40);
}

TEST_F(CompanionSettingsFile, the_array_form_fills_fields_in_order) {
  const Settings s = read_text(R"([true, 1, 2, 3, 60, "en"])");
  EXPECT_TRUE(s.always_visible);
  EXPECT_EQ(s.quiet_start, 1);
  EXPECT_EQ(s.quiet_end, 2);
  EXPECT_EQ(s.daily_limit, 3);
  EXPECT_EQ(s.timezone, 60);
  EXPECT_EQ(s.locale, "en");
  EXPECT_EQ(s.size, 160);

  Json full = to_json(Settings{});
  Json values = Json::array();
  for (const auto& [k, v] : full.items()) values.push_back(v);
  // Position 10 is size, counting always_visible as 0. With all 20 values the record is read; a
  // 21st makes the whole file invalid, so even this 120 is lost.
  values[10] = 120;
  EXPECT_EQ(read_text(values.dump()).size, 120);
  values.push_back(0);
  EXPECT_EQ(read_text(values.dump()), Settings{}) << "21 values";
}

TEST_F(CompanionSettingsFile, damaged_or_out_of_range_files_fall_back_to_all_defaults) {
  // Each would otherwise change size to 120, so a partial read would show.
  const char* cases[] = {
      R"({"size":120,"extra":1})",
      R"({"size":150})",
      R"({"size":120,"locale":"KO"})",
      R"({"size":120,"locale":"kor"})",
      R"({"size":120,"locale":"de"})",
      R"({"size":120,"timezone":841})",
      R"({"size":120,"timezone":-841})",
      R"({"size":120,"daily_limit":21})",
      R"({"size":120,"quiet_end":24})",
      R"({"size":120,"quiet_start":24})",
      R"({"size":120,"alert_count":256})",
      R"({"size":120,"alert_count":-1})",
      R"({"size":120,"quiet_start":1.5})",
      R"({"size":120,"quiet_start":1.0})",
      R"({"size":120,"timezone":"60"})",
      R"({"size":120,"greeting":1})",
      R"({"size":120,"x":2147483648})",
      R"({"size":120,"x":1.5})",
      R"({"size":120,"locale":null})",
      R"({"size":120,"shortcut":"Alt+space"})",
      R"({"size":120,"size":120})",
      R"({"size":120} {})",
      R"({"size":120)",
      R"("size")",
      R"(null)",
      "",
      "\xff\xfe",
  };
  // Reading is all or nothing: one bad value, a repeated or unknown key, or text after the object
  // discards the fields that were fine as well. Numbers must be written as integers, so 1.0 is
  // refused like 1.5.
  for (const char* text : cases) EXPECT_EQ(read_text(text), Settings{}) << text;
}

// The last accepted value at several limits, next to the refusals above: 840 passes where 841
// doesn't, and 20 where 21 doesn't. Blank space around the object is also allowed.
TEST_F(CompanionSettingsFile, edge_values_are_accepted) {
  const struct {
    const char* text;
    bool (*check)(const Settings&);
  } cases[] = {
      {R"({"timezone":-840})", [](const Settings& s) { return s.timezone == -840; }},
      {R"({"timezone":840})", [](const Settings& s) { return s.timezone == 840; }},
      {R"({"daily_limit":20})", [](const Settings& s) { return s.daily_limit == 20; }},
      {R"({"quiet_start":23})", [](const Settings& s) { return s.quiet_start == 23; }},
      {R"({"quiet_end":0})", [](const Settings& s) { return s.quiet_end == 0; }},
      {R"({"shortcut":"Alt+Shift+Space"})", [](const Settings& s) { return s.shortcut == "Alt+Shift+Space"; }},
      {R"({"locale":"ja"})", [](const Settings& s) { return s.locale == "ja"; }},
      {R"({"alert_day":-9223372036854775808})", [](const Settings& s) { return s.alert_day == INT64_MIN; }},
      {" \n\t{\"size\":120}\n ", [](const Settings& s) { return s.size == 120; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check(read_text(c.text))) << c.text;
}

TEST_F(CompanionSettingsFile, a_write_that_cannot_land_fails_with_the_shared_text) {
  // The app folder is a file here, so no settings file can be made in it.
  const auto blocked = tmp_ / "blocked";
  testing_support::write_file(blocked, "x");
  EnvGuard home{"ZULTO_VEZAV_HOME", blocked.string()};
  const auto written = persist(Settings{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "지보 창 설정을 적용하지 못했어요.");
}

// The offset is taken off before dividing, and the division must round down. At 1800 with 60
// minutes west, 1800 - 3600 = -1800 belongs to day -1, where plain integer division would give 0.
// At 54000 with -540, 54000 + 32400 = 86400 is exactly the start of day 1.
TEST(CompanionLocalDay, days_turn_at_local_midnight) {
  const struct {
    std::int64_t now;
    std::int32_t timezone;
    std::int64_t day;
  } cases[] = {
      {1800, 60, -1},          // 1970-01-01 00:30 UTC is still 23:30 of the day before, one hour west
      {1800, 0, 0},            //
      {0, -540, 0},            // 09:00 of the first day in UTC+9
      {86400 - 1, 0, 0},       //
      {86400, 0, 1},           //
      {54000 - 1, -540, 0},    // 23:59:59 local in UTC+9
      {54000, -540, 1},        // local midnight in UTC+9 is 15:00 UTC
      {0, 840, -1},            //
  };
  for (const auto& c : cases) EXPECT_EQ(local_day(c.now, c.timezone), c.day) << c.now << " " << c.timezone;
}

}  // namespace
