// The easy-setup advisor: its arithmetic from processors, memory and free space.
#include "host/spec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "host_testing.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// The advisor counts a GB as 2^30 bytes. With 10^9 here, the 8 GB case below would read back as
// about 7.5 and fail.
constexpr double kGiB = 1073741824.0;

// The cast drops any fraction of a byte. Quarter and half steps such as 7.25 and 68.5 are exact,
// so they lose nothing.
std::uint64_t gb(double v) {
  return static_cast<std::uint64_t>(v * kGiB);
}

const char* const kUnknownSpace =
    "빈 공간을 읽지 못했습니다. 안전하게 전부 받는 쪽으로 두었습니다. 도중에 공간이 부족하면 알려 드립니다.";
const char* const kNoMining =
    "채굴은 꺼 두었습니다. 전기를 많이 쓰고 컴퓨터가 느려져서, 장사하는 컴퓨터에는 권하지 않습니다. 나중에 고급 "
    "설정에서 켜실 수 있습니다.";

// `free` is the figure as shown to the user, already rounded to a whole number, so each row has to
// pass the rounded text.
std::string little_space(const std::string& free) {
  return "빈 공간이 " + free +
         "GB 뿐입니다. 전부 받으면 34GB 가 필요해서 도중에 꽉 찰 수 있습니다. 우선 가볍게 시작하고, 공간을 비우신 "
         "뒤에 바꾸셔도 됩니다.";
}

std::string enough_space(const std::string& free) {
  return "빈 공간이 " + free +
         "GB 있어서, 공개 장부 전부를 이 컴퓨터에 두기로 했습니다. 그래야 남에게 묻지 않고 스스로 결제를 확인합니다.";
}

std::string workers(int cores, int used) {
  return "이 컴퓨터는 일꾼이 " + std::to_string(cores) + "명입니다. 그중 " + std::to_string(used) +
         "명만 쓰고 나머지는 계산대에 남겨 둡니다. 주문 화면이 느려지면 손님이 기다리게 되니까요.";
}

TEST(SuggestSetup, free_space_decides_the_chain_and_the_ipfs_limit) {
  const struct {
    // No value means the space could not be read, which differs from 0: unknown keeps the full
    // chain, while 0 turns it off.
    std::optional<double> free_gb;
    bool full_chain;
    // Held as Json because the limit is null when the space is unknown. The other rows fit a tenth
    // of the free space kept within 5 to 50: 30 gives 5, 123 gives 12, 1000 gives 50.
    Json ipfs_gb;
    Json seen_free;
    std::string reason;
  } cases[] = {
      {std::nullopt, true, nullptr, nullptr, kUnknownSpace},
      {30, false, 5.0, 30.0, little_space("30")},
      {65, false, 7.0, 65.0, little_space("65")},  // 6.5 rounds away from zero
      {68, false, 7.0, 68.0, little_space("68")},
      {68.5, true, 7.0, 69.0, enough_space("69")},
      {123, true, 12.0, 123.0, enough_space("123")},
      {1000, true, 50.0, 1000.0, enough_space("1000")},
      {0, false, 5.0, 0.0, little_space("0")},
  };
  for (const auto& c : cases) {
    // The condition asks whether a value is present, not whether it is nonzero, so the row with 0
    // still passes zero bytes and not nullopt.
    const auto free = c.free_gb ? std::optional<std::uint64_t>(gb(*c.free_gb)) : std::nullopt;
    const Json s = spec::suggestion(8, gb(16), free);
    const std::string where = "free " + std::to_string(c.free_gb.value_or(-1));
    EXPECT_EQ(s["suggest"]["full_chain"], c.full_chain) << where;
    EXPECT_EQ(s["suggest"]["ipfs_gb"], c.ipfs_gb) << where;
    EXPECT_EQ(s["seen"]["free_gb"], c.seen_free) << where;
    // Ends the test here on an empty list, since the next line reads its first element.
    ASSERT_FALSE(s["why"].empty());
    EXPECT_EQ(s["why"][0], c.reason) << where;
  }
}

TEST(SuggestSetup, full_answer_with_every_reason_in_order) {
  // 7.25 GB shows both roundings of memory: one decimal in `seen` (7.3) and a whole number in the
  // sentence (7).
  const Json s = spec::suggestion(1, gb(7.25), gb(30));
  Json want = Json::object();
  want["seen"] = Json::object();
  want["seen"]["cores"] = 1;
  want["seen"]["memory_gb"] = 7.3;
  want["seen"]["free_gb"] = 30.0;
  want["suggest"] = Json::object();
  want["suggest"]["full_chain"] = false;
  want["suggest"]["mining"] = false;
  want["suggest"]["miner_threads"] = 1;
  want["suggest"]["ipfs_gb"] = 5.0;
  want["why"] = Json::array({little_space("30"), workers(1, 1),
                             "메모리가 7GB 라 넉넉하지 않습니다. 다른 프로그램을 함께 켜 두시면 느려질 수 있습니다.",
                             kNoMining});
  want["must_do"] = Json::array({"가게 이름", "메뉴 한 가지", "돈 받을 주소"});
  // Comparing the printed text is stricter than comparing values: 30 and 30.0 are equal as JSON
  // numbers but print differently.
  EXPECT_EQ(s.dump(), want.dump());
  EXPECT_TRUE(s["seen"]["free_gb"].is_number_float());
  EXPECT_TRUE(s["suggest"]["ipfs_gb"].is_number_float());
  EXPECT_TRUE(s["seen"]["cores"].is_number_integer());
}

TEST(SuggestSetup, processors_give_half_to_the_miner_and_unknowns_stay_null) {
  const struct {
    // Half of the processors, rounded down but at least one: 13 gives 6 and 1 gives 1. Zero stands
    // for an unknown count and gives null.
    unsigned cores;
    Json threads;
  } cases[] = {{0, nullptr}, {1, 1}, {2, 1}, {3, 1}, {8, 4}, {13, 6}};
  for (const auto& c : cases) {
    const Json s = spec::suggestion(c.cores, std::nullopt, std::nullopt);
    EXPECT_EQ(s["suggest"]["miner_threads"], c.threads) << c.cores;
    EXPECT_EQ(s["seen"]["cores"], c.cores == 0 ? Json(nullptr) : Json(c.cores)) << c.cores;
    EXPECT_EQ(s["seen"]["memory_gb"], nullptr);
    std::vector<std::string> why = s["why"].get<std::vector<std::string>>();
    std::vector<std::string> want{kUnknownSpace};
    // With an unknown count the sentence about processors is left out; `threads` is null in that
    // row and could not be read as an int.
    if (c.cores != 0) want.push_back(workers(static_cast<int>(c.cores), c.threads.get<int>()));
    want.push_back(kNoMining);
    EXPECT_EQ(why, want) << c.cores;
  }
}

TEST(SuggestSetup, eight_gb_of_memory_needs_no_warning) {
  const Json s = spec::suggestion(4, gb(8), gb(100));
  EXPECT_EQ(s["seen"]["memory_gb"], 8.0);
  // Space, processors and mining make three reasons; a memory warning would be the fourth.
  EXPECT_EQ(s["why"].size(), 3u);
}

TEST(SuggestSetup, the_command_measures_the_home_folder_while_the_node_folder_is_missing) {
  TempDir tmp;
  EnvGuard home("HOME", tmp.path().string());
  // The path is named but never created, so the measurement has to come from a folder that does
  // exist.
  EnvGuard app("ZULTO_VEZAV_HOME", (tmp / "app").string());
  lib::Table table;
  spec::register_commands(table);
  const auto a = host_testing::dispatch(table, "suggest_setup", Json::object());
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE((*a)["seen"]["free_gb"].is_number_float()) << a->dump();
  EXPECT_EQ((*a)["must_do"].size(), 3u);
}

}  // namespace
