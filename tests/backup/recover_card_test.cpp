// The recovery card and the lost-phone plan: their fixed texts, the sheet's
// escaping and fall-backs, where the sheet is written and what a failing
// write or opener answers.
#include "backup/recover_card.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"

namespace recover_card_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Each test gets its own temporary root, with the home folder and the app folder both pointed
// inside it. The root must stay the first data member: the guards' initialisers read its path, and
// members are built in declaration order and destroyed in reverse.
class RecoveryCard : public testing::Test {
 protected:
  fs::path app() const { return root.path() / "app"; }
  TempDir root;
  EnvGuard home{"HOME", root.path().string()};
  EnvGuard app_env{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
  // /bin/true exits 0 whatever it is given, so printing can reach its success answer without a
  // browser appearing.
  EnvGuard opener{"SABLEWICK_FILE_OPENER", "/bin/true"};
};

TEST_F(RecoveryCard, holds_this_computer_the_shop_and_the_fixed_advice) {
  write_file(app() / "shop.json", R"({"name":"달빛 공방","menu":[]})");
  write_file(app() / "node.json", R"({"id":"0123456789ab","name":"계산대"})");
  const Json card = recover::recovery_card();
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(testing_support::keys_in_order(card),
            (std::vector<std::string>{"node", "shop_name", "backup_folder", "steps", "warnings"}));
  EXPECT_EQ(card["node"], Json({{"id", "0123456789ab"}, {"name", "계산대"}}));
  EXPECT_EQ(card["shop_name"], "달빛 공방");
  EXPECT_EQ(card["backup_folder"], (app() / "backups").string());
  // Array order counts in this comparison. The node has to stay off until the restore is done, so
  // swapping those steps would change the advice and fail here.
  EXPECT_EQ(card["steps"], Json::parse(R"([
    "새 컴퓨터에 레이븐 노드와 이 프로그램을 설치합니다.",
    "노드를 아직 켜지 마세요.",
    "이 프로그램을 열고 [이 컴퓨터] → [되돌리기]에서 백업 폴더를 고릅니다.",
    "회원 수와 메뉴 개수가 맞는지 눈으로 확인하고 되돌립니다.",
    "노드를 켭니다. 장부를 따라잡는 동안에도 주문은 받을 수 있습니다.",
    "폰 QR을 다시 뽑아 직원들에게 나눠 줍니다 — 옛 QR은 더 이상 안 됩니다."])"));
  EXPECT_EQ(card["warnings"], Json::parse(R"([
    "지갑 암호와 12단어는 이 종이에 적지 마세요. 따로, 다른 장소에 두세요.",
    "백업 폴더가 이 컴퓨터 안에만 있으면 컴퓨터와 함께 사라집니다. USB나 다른 컴퓨터에도 옮겨 두세요."])"));
}

TEST_F(RecoveryCard, copies_the_shop_name_whatever_its_type_and_blank_without_one) {
  write_file(app() / "shop.json", R"({"name":7})");
  // The value goes through with its JSON type kept: 7 stays a number and does not become "7".
  EXPECT_EQ(recover::recovery_card()["shop_name"], 7);
  write_file(app() / "shop.json", R"({"menu":[]})");
  EXPECT_EQ(recover::recovery_card()["shop_name"], "");
  write_file(app() / "shop.json", "not json");
  // An unparsable file answers the same blank as a file without a name, and no error reaches the
  // caller.
  EXPECT_EQ(recover::recovery_card()["shop_name"], "");
}

TEST_F(RecoveryCard, the_sheet_shows_markup_characters_as_text_and_falls_back_for_missing_names) {
  Json card = recover::recovery_card();
  // Overwriting the card's fields feeds the sheet exact values, independent of what the files on
  // disk hold.
  card["shop_name"] = "<b>R&D</b> \"카페\"";
  card["node"] = Json({{"id", "abc"}, {"name", ""}});
  const std::string sheet = recover::recovery_card_html(card, "2026-12-20");
  // The ampersand must be escaped once and not after the angle brackets: "<b>" becomes
  // "&lt;b&gt;", where a late pass would give "&amp;lt;b&amp;gt;". Double quotes stay as they are,
  // since the name is placed in element text here.
  EXPECT_NE(sheet.find("<title>복구 카드 — &lt;b&gt;R&amp;D&lt;/b&gt; \"카페\"</title>"), std::string::npos);
  // This searches the whole sheet, so a raw copy of the name in any other place fails too.
  EXPECT_EQ(sheet.find("<b>R&D"), std::string::npos);
  EXPECT_NE(sheet.find("<td>&lt;b&gt;R&amp;D&lt;/b&gt; \"카페\"</td>"), std::string::npos);
  EXPECT_NE(sheet.find("(이름 없음)"), std::string::npos);
  EXPECT_NE(sheet.find("2026-12-20 만듦 · 이 종이를 서랍에 두세요"), std::string::npos);
  EXPECT_NE(sheet.find("<li>노드를 아직 켜지 마세요.</li>"), std::string::npos);
  EXPECT_NE(sheet.find("lang=\"ko\""), std::string::npos);
  EXPECT_NE(sheet.find("size: A4; margin: 18mm"), std::string::npos);

  card["shop_name"] = "";
  // An array where the node object belongs must still yield a sheet, with no exception from
  // looking up keys in it.
  card["node"] = Json::array();
  const std::string blank = recover::recovery_card_html(card, "");
  EXPECT_NE(blank.find("<title>복구 카드 — -</title>"), std::string::npos);
  EXPECT_NE(blank.find("<td>-</td>"), std::string::npos);
  // The two literals join into one, so an empty date leaves nothing between the closing bracket of
  // the tag and the space before the word.
  EXPECT_NE(blank.find(">" " 만듦 · 이 종이를 서랍에 두세요"), std::string::npos);
}

TEST_F(RecoveryCard, prints_to_the_desktop_and_replaces_the_earlier_card) {
  fs::create_directories(root.path() / "Desktop");
  write_file(root.path() / "Desktop" / "복구카드.html", "old card, longer than nothing at all");
  const auto printed = recover::recovery_card_print("2026-12-20");
  // ASSERT leaves the test on failure, which matters because the following lines dereference the
  // result.
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(testing_support::keys_in_order(*printed), (std::vector<std::string>{"path", "say"}));
  EXPECT_EQ((*printed)["path"], (root.path() / "Desktop" / "복구카드.html").string());
  EXPECT_EQ((*printed)["say"], "브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다.");
  const std::string sheet = read_file(root.path() / "Desktop" / "복구카드.html");
  EXPECT_TRUE(sheet.starts_with("<!doctype html>"));
  // Together with the check on the opening doctype, this rules out both appending to the old file
  // and leaving it in place.
  EXPECT_EQ(sheet.find("old card"), std::string::npos);
}

// No Desktop folder is created under the temporary home, and that absence alone selects the app
// folder.
TEST_F(RecoveryCard, without_a_desktop_prints_into_the_app_folder) {
  const auto printed = recover::recovery_card_print("2026-12-20");
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ((*printed)["path"], (app() / "복구카드.html").string());
  EXPECT_TRUE(fs::exists(app() / "복구카드.html"));
}

TEST_F(RecoveryCard, a_card_that_cannot_be_written_is_reported) {
  // A directory occupying the card's own name makes the write fail even for a superuser, whom
  // permission bits would not stop.
  fs::create_directories(app() / "복구카드.html");
  const auto printed = recover::recovery_card_print("2026-12-20");
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().starts_with("파일을 쓰지 못했습니다: ")) << printed.error();
}

TEST_F(RecoveryCard, a_failing_opener_is_reported_and_the_card_stays) {
  fs::create_directories(root.path() / "Desktop");
  // This second guard overrides the fixture's opener for the test body and is destroyed before the
  // fixture's own guard. /bin/false always exits non-zero.
  EnvGuard failing{"SABLEWICK_FILE_OPENER", "/bin/false"};
  const auto printed = recover::recovery_card_print("2026-12-20");
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().starts_with("브라우저를 열지 못했습니다: ")) << printed.error();
  // The file is written before the opener runs, and a failed opener does not remove it, so the
  // user can still open it by hand.
  EXPECT_TRUE(fs::exists(root.path() / "Desktop" / "복구카드.html"));
}

TEST(PhoneLostPlan, says_what_a_lost_phone_risks_and_the_three_things_to_do) {
  // The whole object is compared, so an added, missing or reworded entry fails.
  EXPECT_EQ(recover::phone_lost_plan(), Json::parse(R"({
    "calm": "지갑은 안전합니다. 폰에는 열쇠가 들어 있지 않습니다.",
    "risk": "잃어버린 폰으로 가게 화면을 열 수 있습니다 — 주문 보기, 상태 바꾸기, 문 열기까지.",
    "steps": [
      {"do": "출입 문을 잠시 수동으로 돌립니다", "why": "가장 급한 것은 문입니다"},
      {"do": "[모든 폰 로그아웃]을 누릅니다", "why": "잃어버린 폰의 주소가 즉시 무효가 됩니다"},
      {"do": "새 QR을 뽑아 직원 폰에 다시 붙입니다", "why": "직원 폰도 같이 끊기므로 다시 연결해야 합니다"}],
    "not_needed": ["지갑 암호를 바꿀 필요는 없습니다 — 폰은 암호를 모릅니다.", "자산을 옮길 필요도 없습니다."]})"));
}

}  // namespace
}  // namespace recover_card_test
