// The survey of a backup: one row per item in a fixed order, each with the
// owner's words, and nothing of the current files touched.
#include "backup/recover_survey.h"

#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore_lock.h"
#include "common/json.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace recover_survey_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// The file is written empty and then stretched to its length, so it has a real size and only zero
// bytes inside. That is enough for "wallet.dat", whose row shows nothing but its size.
void sized(const fs::path& file, std::uintmax_t bytes) {
  write_file(file, "");
  fs::resize_file(file, bytes);
}

// Eleven files give ten rows: "shopkey.json" has no row of its own. The table below is compared by
// position, so a row that moves fails the test just as a changed word does.
TEST(Survey, lists_every_item_in_order_with_the_owners_words) {
  TempDir dir;
  const fs::path g = dir / "2025-03-01";
  fs::create_directory(g);
  // 307200 of 1048576 bytes is 0.293, which the wallet row shows as "0.3 MB".
  sized(g / "wallet.dat", 307200);
  write_file(g / "shop.json", "{\"name\":\"달빛 빵집\",\"menu\":[1,2]}");
  write_file(g / "shopkey.json", "{}");
  write_file(g / "passes.json", "{\"passes\":[1,2,3]}");
  write_file(g / "create_history.json", "{\"entries\":[1]}");
  write_file(g / "tickets.json", "{\"tickets\":[1,2,3,4,5,6,7,8,9,10,11,12]}");
  write_file(g / "bookings.json", "{\"bookings\":[]}");
  write_file(g / "sessions.json", "{\"sessions\":[1,2]}");
  // An empty file, a bare array and text that is no JSON stand here on purpose: the rows for
  // fills, orders and sweep say "있음" for each, so their contents decide nothing.
  write_file(g / "fills.json", "");
  write_file(g / "orders.json", "[]");
  write_file(g / "sweep.json", "not json");

  const Json answer = recover::survey_opened(g.string(), g);
  // Looking values up by key would not notice a changed order, so the order of the keys is
  // compared by itself, here and for each row below.
  EXPECT_EQ(testing_support::keys_in_order(answer),
            (std::vector<std::string>{"folder", "day", "items", "empty", "note"}));
  EXPECT_EQ(answer["folder"], g.string());
  EXPECT_EQ(answer["day"], "2025-03-01");
  EXPECT_EQ(answer["empty"], false);
  EXPECT_EQ(answer["note"], "되돌리기 전에 위 숫자가 맞는지 봐 주세요.");

  const std::vector<std::vector<std::string>> want = {
      {"wallet", "지갑", "0.3 MB", "잔액과 자산의 열쇠입니다"},
      {"shop", "가게", "달빛 빵집 · 메뉴 2개", "간판·메뉴·가격·사진 · 장터에 올리는 열쇠"},
      {"passes", "회원", "3명", "이름·기간·남은 횟수"},
      {"create", "만든 기록", "1건", "증명서 받는 사람 이름·다시 인쇄 — 공개 장부에는 없습니다"},
      {"tickets", "이용권", "12장", "카운터에서 판 표 — 잃으면 손님이 산 표가 사라집니다"},
      {"bookings", "예약", "0건", "잃으면 손님은 오는데 가게가 모릅니다"},
      {"sessions", "수업", "2개 회차", "신청자와 대기자"},
      {"fills", "발송 기록", "있음", "이게 없으면 복구 뒤 같은 자산을 한 번 더 보냅니다"},
      {"orders", "주문 주소", "있음", "손님이 적은 받을 주소"},
      {"sweep", "자동 송금", "있음", "금고로 옮기는 설정"},
  };
  // This has to stop the test when the counts differ, because the loop indexes the answer by the
  // length of the expected table.
  ASSERT_EQ(answer["items"].size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Json& row = answer["items"][i];
    EXPECT_EQ(testing_support::keys_in_order(row), (std::vector<std::string>{"key", "what", "detail", "why"}));
    EXPECT_EQ(row["key"], want[i][0]);
    EXPECT_EQ(row["what"], want[i][1]);
    EXPECT_EQ(row["detail"], want[i][2]);
    EXPECT_EQ(row["why"], want[i][3]);
  }
}

TEST(Survey, wallet_size_rounds_to_a_tenth_with_halves_to_even) {
  // What would read "0.0 MB" is said in KB: a new wallet is not empty.
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {1048576, "1.0 MB"}, {262144, "0.2 MB"}, {786432, "0.8 MB"}, {307200, "0.3 MB"},
      {1572864, "1.5 MB"}, {2621440, "2.5 MB"}, {52429, "0.1 MB"},  {52428, "51.2 KB"},
      {1413, "1.4 KB"},    {1, "0.0 KB"},
  };
  for (const auto& [bytes, detail] : cases) {
    TempDir dir;
    sized(dir / "wallet.dat", bytes);
    const Json answer = recover::survey_opened("g", dir.path());
    ASSERT_EQ(answer["items"].size(), 1u) << bytes;
    EXPECT_EQ(answer["items"][0]["detail"], detail) << bytes;
  }
}

TEST(Survey, a_row_needs_its_own_file_in_its_own_shape) {
  // One folder and the rows it must give. No rows means the survey must also call the folder empty
  // and ask for another one.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> files;
    std::vector<std::pair<std::string, std::string>> rows;  // key, detail
  };
  const Case cases[] = {
      {"empty wallet", {{"wallet.dat", ""}}, {}},
      {"nameless shop", {{"shop.json", "{\"name\":\"\",\"menu\":[1,2,3]}"}}, {{"shop", "(이름 없음) · 메뉴 3개"}}},
      {"shop of another shape", {{"shop.json", "[1]"}}, {{"shop", "(이름 없음) · 메뉴 0개"}}},
      {"shop not JSON", {{"shop.json", "{nope"}, {"shopkey.json", "{}"}}, {}},
      {"shop not UTF-8", {{"shop.json", "\"\xff\""}}, {}},
      {"no passes yet", {{"passes.json", "{\"passes\":[]}"}}, {{"passes", "0명"}}},
      {"passes an object", {{"passes.json", "{\"passes\":{}}"}}, {}},
      {"passes at the top", {{"passes.json", "[1,2]"}}, {}},
      {"passes too deep", {{"passes.json", "{\"passes\":[" + std::string(600, '[') + std::string(600, ']') + "]}"}},
       {}},
      {"empty fills", {{"fills.json", ""}}, {{"fills", "있음"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, body] : c.files) write_file(dir / name, body);
    const Json answer = recover::survey_opened("x", dir.path());
    ASSERT_EQ(answer["items"].size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(answer["items"][i]["key"], c.rows[i].first);
      EXPECT_EQ(answer["items"][i]["detail"], c.rows[i].second);
    }
    if (c.rows.empty()) {
      EXPECT_EQ(answer["empty"], true);
      EXPECT_EQ(answer["note"], "이 폴더에는 되돌릴 것이 없습니다. 다른 폴더를 고르세요.");
    }
  }
}

// Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
// here; "/dev/zero" never comes to an end. A survey that simply read both files would never
// return, so the test finishing at all is part of what it checks.
TEST(Survey, a_folder_surveyed_where_it_lies_never_hangs_on_a_pipe_or_reads_a_device) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "shop.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "passes.json");
  fs::create_symlink("/dev/null", dir / "fills.json");
  const Json answer = recover::survey_opened("x", dir.path());
  ASSERT_EQ(answer["items"].size(), 1u);
  EXPECT_EQ(answer["items"][0]["key"], "fills");  // presence alone, as the file says
}

// The day comes from the text of the first argument, not from the folder that is surveyed, which
// stays empty throughout. A trailing "/" or "/." is passed over, only the last extension goes, a
// leading dot starts no extension, and a byte that is not UTF-8 becomes U+FFFD so that the answer
// can still be written as JSON.
TEST(Survey, day_is_the_last_component_without_its_last_extension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/b/2025-03-01", "2025-03-01"},
      {"/b/2025-03-01/", "2025-03-01"},
      {"/b/2025-03-01/.", "2025-03-01"},
      {"/d/Sablewick-가게.zip.ztlock", "Sablewick-가게.zip"},
      {"/d/.hidden", ".hidden"},
      {"/", ""},
      {"/b/..", ""},
      {"/b/\xff.zip", "\xEF\xBF\xBD"},
  };
  TempDir dir;
  for (const auto& [folder, day] : cases) EXPECT_EQ(recover::survey_opened(folder, dir.path())["day"], day) << folder;
}

class SurveyCommand : public testing::Test {
 protected:
  // It has to stay above the guard: members are initialized in the order they are declared, and
  // the guard's value is built from this path.
  TempDir root;
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
  fs::path scratch() const { return root.path() / "app" / "restore-open"; }
};

TEST_F(SurveyCommand, opens_a_zip_backup_and_surveys_what_it_unpacked) {
  Json ask = Json::object();
  ask["out"] = (root / "b.zip").string();
  Json shop = Json::object();
  shop["name"] = "data/shop.json";
  shop["text"] = "{\"name\":\"가게\",\"menu\":[]}";
  ask["entries"] = Json::array({shop});
  oracle::run("zip_corpus.mjs", ask);

  auto answer = recover::restore_survey((root / "b.zip").string(), std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  // "b" comes from "b.zip", the path the owner chose, although the files surveyed lie in the
  // scratch folder.
  EXPECT_EQ((*answer)["day"], "b");
  ASSERT_EQ((*answer)["items"].size(), 1u);
  EXPECT_EQ((*answer)["items"][0]["detail"], "가게 · 메뉴 0개");
  EXPECT_TRUE(fs::exists(scratch() / "shop.json"));  // left for the restore step
}

TEST_F(SurveyCommand, stands_back_while_another_restore_operation_runs) {
  Json ask = Json::object();
  ask["out"] = (root / "b.zip").string();
  Json fills = Json::object();
  fills["name"] = "fills.json";
  fills["text"] = "{}";
  ask["entries"] = Json::array({fills});
  oracle::run("zip_corpus.mjs", ask);
  // Held until the end of the test, so the survey meets it. The archive itself is a good one,
  // which leaves the running operation as the reason for the refusal.
  auto held = recover::RestoreOperation::begin();
  ASSERT_TRUE(held) << held.error();
  auto refused = recover::restore_survey((root / "b.zip").string(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "다른 복원이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.");
  EXPECT_FALSE(fs::exists(scratch()));  // opened nothing
}

TEST_F(SurveyCommand, releases_the_admission_after_a_refused_opening) {
  auto missing = recover::restore_survey((root / "missing").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "파일도 폴더도 아닙니다.");
  write_file(root / "g" / "orders.json", "");
  // If the refused call had kept its admission, this one would be told that another restore is
  // running. A plain folder needs no pass phrase, so the one given makes no difference.
  auto again = recover::restore_survey((root / "g").string(), std::string("ignored"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["items"][0]["key"], "orders");
  EXPECT_FALSE(fs::exists(scratch()));
}

TEST_F(SurveyCommand, answers_the_page_and_wants_a_folder) {
  lib::Table table;
  recover::register_survey_commands(table);
  write_file(root / "2025-03-01" / "sweep.json", "{}");
  Json args = Json::object();
  args["folder"] = (root / "2025-03-01").string();
  // A null pass has to be taken as no pass phrase; a missing folder, checked below, is refused.
  args["pass"] = nullptr;
  const auto answer = testing_support::command(table, "restore_survey", args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["day"], "2025-03-01");
  EXPECT_EQ((*answer)["items"][0]["key"], "sweep");

  const auto missing = testing_support::command(table, "restore_survey", Json::object());
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace recover_survey_test
