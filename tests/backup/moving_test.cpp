// The retired move commands: the two that moved a shop over Wi-Fi refuse with
// the sentence that explains the safe way, and the cancel has nothing to do.
#include "backup/moving.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/command.h"

namespace moving_test {
namespace {

// The refusal of an answer; an answer that is a value shows as such, so a
// command that wrongly succeeds fails the comparison instead of the test.
std::string refusal(const lib::Answer& answer) {
  return answer ? "answered " + answer->dump() : answer.error();
}

constexpr const char* kRetired =
    "와이파이 숫자 이사는 백업 암호를 안전하게 전달할 수 없어 중단했습니다. 옛 컴퓨터에서 암호화 백업 "
    "파일(예: "
    "이사.zip.ztlock)을 만들고 USB로 새 컴퓨터에 옮긴 뒤 복구하세요. 백업 암호는 파일과 따로 전달하세요. "
    "자산을 "
    "새로 만들지 마세요.";

TEST(RetiredMove, offer_and_fetch_always_refuse_and_cancel_always_confirms) {
  lib::Table table;
  moving::register_commands(table);
  for (const Json& what : {Json(""), Json("wallet"), Json("전부")})
    EXPECT_EQ(refusal(testing_support::command(table, "move_offer", {{"what", what}})), kRetired);
  // Any host, even one that listens nowhere: no connection is tried.
  EXPECT_EQ(
      refusal(testing_support::command(table, "move_fetch", {{"host", "127.0.0.1:9"}, {"code", "123456"}})),
      kRetired);
  EXPECT_EQ(refusal(testing_support::command(table, "move_fetch", {{"host", ""}, {"code", ""}})), kRetired);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(testing_support::command(table, "move_cancel").value(), Json({{"ok", true}}));
  // The arguments are still read: a missing one is the shell's refusal, not the sentence.
  EXPECT_NE(refusal(testing_support::command(table, "move_offer")), kRetired);
  EXPECT_NE(refusal(testing_support::command(table, "move_fetch", {{"host", "h"}})), kRetired);
}

}  // namespace
}  // namespace moving_test
