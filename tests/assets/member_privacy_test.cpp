// The member-data policy as its readers get it.
#include "assets/member_privacy.h"

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "community/member_book.h"
#include "community/pass.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace member_privacy_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A missing file is a normal state, not an error: a new shop starts with name_last4 and six
// months.
TEST(MemberPrivacy, a_missing_file_gives_the_default_policy) {
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  const auto got = member_privacy::member_privacy_get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->level, "name_last4");
  EXPECT_EQ(got->retention_months, 6u);
}

// The form is judged before the values. Wrong JSON, a missing field or a wrong type gives the
// "damaged" sentence, while a well-formed file with an unknown level or month count gets the
// sentence for that field. Unknown extra fields and another field order are accepted.
TEST(MemberPrivacy, reads_a_valid_policy_and_refuses_every_other_file_with_its_sentence) {
  // The number cases mark the edges of an unsigned 32-bit integer: -6 is below it, 6.0 is a float
  // even though its value is whole, and 4294967296 is one past the largest value, so a careless
  // narrowing would turn it into 0.
  struct Case {
    std::string text;
    std::string error;  // empty: read
  } cases[] = {
      {R"({"level":"name","retention_months":12,"extra":1})", ""},
      {R"({"retention_months":3,"level":"none"})", ""},
      {"{not json", "회원 정보 설정이 손상되었습니다."},
      {"[]", "회원 정보 설정이 손상되었습니다."},
      {R"({"level":"name"})", "회원 정보 설정이 손상되었습니다."},
      {R"({"level":"name","retention_months":-6})", "회원 정보 설정이 손상되었습니다."},
      {R"({"level":"name","retention_months":6.0})", "회원 정보 설정이 손상되었습니다."},
      {R"({"level":"name","retention_months":4294967296})", "회원 정보 설정이 손상되었습니다."},
      {R"({"level":7,"retention_months":6})", "회원 정보 설정이 손상되었습니다."},
      {R"({"level":"Name","retention_months":6})", "회원 정보 수집 범위가 올바르지 않습니다."},
      {R"({"level":"name","retention_months":5})", "회원 정보 보관 개월 수가 올바르지 않습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh folder for each case, so no earlier file can be read in place of this one.
    TempDir app;
    EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
    write_file(app / "member_privacy.json", c.text);
    const auto got = member_privacy::member_privacy_get();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  // A folder under the file's name exists but cannot be read as text. That must be told apart from
  // a missing file, which would quietly give the default policy, and from a damaged one.
  fs::create_directories(app / "member_privacy.json");
  EXPECT_EQ(member_privacy::member_privacy_get().error(), "회원 정보 설정을 읽지 못했습니다.");
}

// ---------------------------------------------------------------------------
// Consent texts

TEST(ConsentText, reads_as_the_shop_promises_in_every_language) {
  const Json name_last4 = member_privacy::consent_text({"name_last4", 6});
  // The order of the languages is part of the answer, so the keys are compared as a sequence and
  // not as a set.
  EXPECT_EQ(testing_support::keys_in_order(name_last4), (std::vector<std::string>{"ko", "en", "ja", "zh"}));
  EXPECT_EQ(name_last4["ko"],
            "이름과 전화번호 끝 4자리를 받습니다. 출입과 회원 확인에 사용합니다. 기간권의 회원 정보는 종료 "
            "후 6개월 뒤 "
            "자동 삭제합니다. 횟수권과 종료일이 없는 이용권의 회원 정보는 마지막 이용 후 6개월 뒤 자동 "
            "삭제합니다. 이 "
            "가게 컴퓨터와 그 백업에 저장됩니다. 언제든 가게에 삭제를 요청할 수 있습니다.\n직원이 적는 "
            "메모(이용 관련 "
            "사항)도 받습니다.\n건강 상태 같은 민감한 정보는 적지 마세요.");
  const Json full = member_privacy::consent_text({"name_phone", 12});
  EXPECT_EQ(
      full["en"],
      "We collect your name, full phone number and, if provided, birth year, gender and emergency contact. "
      "We "
      "use it for entry and member identification. Member information for period passes is automatically "
      "deleted 12 months after the pass ends. Member information for punch cards and passes without an end "
      "date "
      "is automatically deleted 12 months after last use. Information is stored on this shop's computer and "
      "its "
      "backups. You can ask the shop to delete it at any time.\nWe also collect notes written by staff "
      "(about "
      "your use of the shop).\nDo not write sensitive information such as health conditions.");
  EXPECT_EQ(full["ja"],
            "氏名と電話番号全体、（記入した場合）生年・性別・緊急連絡先を収集します。 "
            "入退場と会員確認に使用します。期間券の会員情報は終了から12か月後に自動削除します。回数券と終了日"
            "のない利用券"
            "の会員情報は最終利用から12か月後に自動削除します。この店のコンピューターとそのバックアップに保存"
            "します。いつ"
            "でも店に削除を依頼できます。\nスタッフが記入するメモ（利用に関する事項）も収集します。\n健康状態"
            "などの機微な"
            "情報は記入しないでください。");
  EXPECT_EQ(
      member_privacy::consent_text({"name", 3})["zh"],
      "收集姓名。 "
      "用于出入和会员身份确认。期限卡的会员信息在到期3个月后自动删除。次卡和无到期日的卡的会员信息在最后"
      "使用3个月后自动删除。信息保存在本店电脑及其备份中。您可以随时要求本店删除。\n也收集员工填写的备注（与"
      "使用相关的"
      "事项）。\n请勿填写健康状况等敏感信息。");
  // With level "none" the retention and storage sentences stay, but the two closing lines on staff
  // notes and health details are dropped.
  EXPECT_EQ(member_privacy::consent_text({"none", 6})["ko"],
            "이 가게는 회원 정보를 받지 않습니다. 출입과 회원 확인에 사용합니다. 기간권의 회원 정보는 종료 "
            "후 6개월 뒤 "
            "자동 삭제합니다. 횟수권과 종료일이 없는 이용권의 회원 정보는 마지막 이용 후 6개월 뒤 자동 "
            "삭제합니다. 이 "
            "가게 컴퓨터와 그 백업에 저장됩니다. 언제든 가게에 삭제를 요청할 수 있습니다.");
  for (const std::string level : {"none", "name", "name_last4", "name_phone"}) {
    const Json texts = member_privacy::consent_text({level, 12});
    for (const auto& [lang, text] : texts.items()) {
      SCOPED_TRACE(level + " " + lang);
      const std::string t = text.get<std::string>();
      // Levels that collect something have three lines, hence two line breaks: the main text, the
      // staff notes and the health warning. "none" has the main text alone.
      EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), level == "none" ? 0 : 2);
      // The retention time must appear twice in each language, once for period passes and once for
      // passes without an end date. Twelve months is used because "12" occurs nowhere else in
      // these texts; with name_last4, a retention of 4 would also match the digits sentence.
      std::size_t twelve = 0;
      for (auto at = t.find("12"); at != std::string::npos; at = t.find("12", at + 2))
        ++twelve;
      EXPECT_EQ(twelve, 2u);
    }
  }
}

// ---------------------------------------------------------------------------
// Changing the policy

class PrivacyPolicy : public ::testing::Test {
 protected:
  // The folder must be declared before the guard that reads its path. Each test of this fixture
  // gets its own folder and so starts without a policy, catalogue or clean-up record.
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  fs::path file(const std::string& name = "member_privacy.json") const { return app_ / name; }
};

TEST_F(PrivacyPolicy, a_save_keeps_the_policy_before_it_open_to_this_user_only) {
  ASSERT_TRUE(member_privacy::member_privacy_set("name", 3));
  // The first save has no earlier policy to keep, so no backup may appear. Only the second save
  // makes one, holding name and 3 months.
  EXPECT_FALSE(fs::exists(file("member_privacy.json.bak")));
  const auto second = member_privacy::member_privacy_set("name_phone", 12);
  ASSERT_TRUE(second) << second.error();
  // The stored form is fixed to the byte: level first, two spaces of indent and no newline at the
  // end. The backup is compared by content only.
  EXPECT_EQ(read_file(file()), "{\n  \"level\": \"name_phone\",\n  \"retention_months\": 12\n}");
  EXPECT_EQ(Json::parse(read_file(file("member_privacy.json.bak"))),
            Json::parse(R"({"level":"name","retention_months":3})"));
  // Masking with 0777 leaves just the permission bits. Both files must be closed to group and
  // others, so the backup needs the same care as the policy itself.
  EXPECT_EQ(mode_of(file()) & 0777, 0600u);
  EXPECT_EQ(mode_of(file("member_privacy.json.bak")) & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file("member_privacy.json.tmp")));
  EXPECT_EQ(member_privacy::member_privacy_get()->level, "name_phone");
}

TEST_F(PrivacyPolicy, a_refused_policy_touches_no_file) {
  ASSERT_TRUE(member_privacy::member_privacy_set("name", 3));
  // Two saves are needed so that both a policy and a backup exist, with different contents (6 and
  // 3 months), before the refusals start. A refusal that still rotated the files would then show
  // in either one.
  ASSERT_TRUE(member_privacy::member_privacy_set("name", 6));
  const auto before = fs::last_write_time(file());
  const std::string text = read_file(file()), backup = read_file(file("member_privacy.json.bak"));
  // Levels are matched exactly, with neither case folding nor trimming. Month counts come from a
  // short set, of which these tests accept 3, 6 and 12, so 7 and 24 fail although they lie near or
  // beyond accepted values.
  const struct {
    std::string level;
    std::uint32_t months;
    std::string error;
  } cases[] = {
      {"NAME", 6, "회원 정보 수집 범위가 올바르지 않습니다."},
      {" name", 6, "회원 정보 수집 범위가 올바르지 않습니다."},
      {"name", 0, "회원 정보 보관 개월 수가 올바르지 않습니다."},
      {"name", 1, "회원 정보 보관 개월 수가 올바르지 않습니다."},
      {"name", 7, "회원 정보 보관 개월 수가 올바르지 않습니다."},
      {"name", 24, "회원 정보 보관 개월 수가 올바르지 않습니다."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(member_privacy::member_privacy_set(c.level, c.months).error(), c.error);
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(read_file(file("member_privacy.json.bak")), backup);
    // The write time catches a save that puts the same bytes back, which the two content checks
    // cannot see.
    EXPECT_EQ(fs::last_write_time(file()), before);
  }
}

TEST_F(PrivacyPolicy, the_state_answers_the_consent_version_and_the_last_clean_up_even_with_a_damaged_policy) {
  write_file(file(), "{");
  write_file(file("member_privacy_cleanup.json"),
             R"({"at":5,"ok":false,"redacted":0,"error":"정리 중 오류가 났습니다."})");
  // The state never fails as a whole: a damaged policy leaves policy and consent_text null and
  // puts a sentence in policy_error, while the other fields are still filled. That sentence says
  // "설정 파일이", unlike the one from member_privacy_get, so the two must not be merged carelessly.
  const Json state = member_privacy::member_privacy_state();
  EXPECT_EQ(state, Json::parse(R"({"consent_version":"member-privacy-v4","consent_text":null,"policy":null,
    "policy_error":"회원 정보 설정 파일이 손상되었습니다.",
    "last_cleanup":{"at":5,"ok":false,"redacted":0,"error":"정리 중 오류가 났습니다."}})"));
  EXPECT_EQ(testing_support::keys_in_order(state),
            (std::vector<std::string>{"consent_version", "consent_text", "policy", "policy_error",
                                      "last_cleanup"}));
  fs::remove(file());
  // This record lacks redacted and error. An incomplete record counts as none, so last_cleanup
  // becomes null instead of being answered half filled.
  write_file(file("member_privacy_cleanup.json"), R"({"at":5,"ok":true})");
  const Json fresh = member_privacy::member_privacy_state();
  EXPECT_EQ(fresh["policy"], Json::parse(R"({"level":"name_last4","retention_months":6})"));
  // With the policy file gone the state falls back to the default policy, and the consent text
  // follows that same policy, so the two cannot disagree.
  EXPECT_EQ(fresh["consent_text"], member_privacy::consent_text({"name_last4", 6}));
  EXPECT_EQ(fresh["policy_error"], nullptr);
  EXPECT_EQ(fresh["last_cleanup"], nullptr);
}

// ---------------------------------------------------------------------------
// The group catalogue's rules

TEST(GroupRules, a_catalogue_holds_twenty_distinct_names_of_one_to_twelve_characters) {
  const std::string bad_name = "GROUP_INVALID: 분류 이름은 제어문자 없이 1~12자로 적어 주세요.";
  // Outer spaces are trimmed before names are compared, so "PT" and "PT " clash. A trailing line
  // break is refused rather than trimmed, and a name of spaces alone is empty once trimmed. The
  // accepted long name has exactly 12 characters, 36 bytes in UTF-8, so length is counted in
  // characters. Twenty-one bad names get the count sentence, which shows that the count is checked
  // first.
  const struct {
    std::vector<std::string> names;
    std::string error;
    std::vector<std::string> kept;
  } cases[] = {
      {{" 성인반 ", "PT"}, "", {"성인반", "PT"}},
      {{"PT", "PT "}, "GROUP_INVALID: 같은 분류 이름을 두 번 쓸 수 없습니다.", {}},
      {{"열두글자를넘는분류이름입니다"}, bad_name, {}},
      {{"열두글자까지는되는이름이"}, "", {"열두글자까지는되는이름이"}},
      {{"PT\n"}, bad_name, {}},
      {{"  "}, bad_name, {}},
      {std::vector<std::string>(21, "\n"), "GROUP_INVALID: 분류는 20개까지 만들 수 있습니다.", {}},
  };
  for (const auto& c : cases) {
    const auto got = member_privacy::validate_group_list(c.names);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.kept);
    }
  }
}

TEST(GroupRules, a_member_takes_five_catalogue_names_once_each) {
  const std::vector<std::string> catalogue{"PT", "요가", "A", "B", "C", "D"};
  // Names are trimmed, then repeats are dropped with the first place kept: {"PT", " PT", "요가",
  // "PT"} becomes {"PT", "요가"}.
  EXPECT_EQ(member_privacy::clean_member_groups({"PT", " PT", "요가", "PT"}, catalogue).value(),
            (std::vector<std::string>{"PT", "요가"}));
  // The limit of five applies to the names as sent, before repeats are dropped, so six times "PT"
  // is refused though it would come down to one.
  EXPECT_EQ(member_privacy::clean_member_groups({"PT", "PT", "PT", "PT", "PT", "PT"}, catalogue).error(),
            "GROUP_INVALID: 회원 분류는 5개까지 지정할 수 있습니다.");
  EXPECT_EQ(member_privacy::clean_member_groups({"pt"}, catalogue).error(),
            "GROUP_INVALID: 가게 목록에 있는 분류를 골라 주세요.");
  EXPECT_EQ(member_privacy::clean_member_groups({}, {}).value(), std::vector<std::string>{});
  for (const Json& bad : {Json(nullptr), Json(3), Json("PT"), Json::object(), Json::parse(R"(["PT",1])")})
    EXPECT_EQ(member_privacy::parse_member_groups(bad).error(),
              "GROUP_INVALID: 분류는 문자열 배열로 보내 주세요.");
  // Parsing checks types only and hands the string on with its space. Trimming and the comparison
  // with the catalogue belong to clean_member_groups, so both steps are needed for input from
  // outside.
  EXPECT_EQ(member_privacy::parse_member_groups(Json::parse(R"([" PT"])")).value(),
            std::vector<std::string>{" PT"});
}

TEST_F(PrivacyPolicy, the_catalogue_file_reads_only_as_a_valid_catalogue) {
  EXPECT_EQ(member_privacy::member_groups_get().value(), std::vector<std::string>{});
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"groups":[" PT "],"x":1})", ""},
      {"{", "회원 분류 설정이 손상되었습니다."},
      {R"({"other":[]})", "회원 분류 설정이 손상되었습니다."},
      {R"({"groups":["PT","PT"]})", "회원 분류 설정이 손상되었습니다."},
      {R"({"groups":[1]})", "회원 분류 설정이 손상되었습니다."},
  };
  for (const auto& c : cases) {
    write_file(file("member_groups.json"), c.text);
    const auto got = member_privacy::member_groups_get();
    if (c.error.empty()) {
      EXPECT_EQ(got.value(), std::vector<std::string>{"PT"});
    } else {
      EXPECT_EQ(got.error(), c.error);
      // A change is refused while the stored catalogue is damaged, with the same sentence as a
      // read. Writing anyway would replace names that might still be rescued by hand.
      EXPECT_EQ(member_privacy::member_groups_set({"PT"}, {}).error(), c.error);
    }
  }
  fs::remove(file("member_groups.json"));
  fs::create_directories(file("member_groups.json"));
  EXPECT_EQ(member_privacy::member_groups_get().error(), "회원 분류 설정을 읽지 못했습니다.");
}

// ---------------------------------------------------------------------------
// The daily clean-up

TEST_F(PrivacyPolicy, a_clean_up_stores_what_it_did) {
  // The pass of A ends on 31 August 2025. Six months later would be 31 February, which does not
  // exist, so the deadline falls on the month's last day, 28 February 2026, and a clean-up on that
  // very day already counts. B has neither an end date nor a last use to count from and is left
  // alone, so one record is redacted.
  write_file(
      app_ / "passes.json",
      R"({"passes":[{"asset":"A","name":"김","kind":"period","expires":20250831},{"asset":"B","name":"이"}]})");
  const std::int64_t now = 1'772'236'800;  // 2026-02-28: six months after the end
  const auto first = member_privacy::run_cleanup_once(now);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.redacted, 1u);
  // Unlike the policy file, the record is written compactly. A successful run stores error as
  // null, not as an empty string.
  EXPECT_EQ(read_file(file("member_privacy_cleanup.json")),
            R"({"at":1772236800,"ok":true,"redacted":1,"error":null})");
  EXPECT_EQ(mode_of(file("member_privacy_cleanup.json")) & 0777, 0600u);

  // The cases run in order in one folder, and each arrange step builds on the state left by the
  // one before. Reordering them would leave an earlier fault in place and change which sentence is
  // answered.
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  } failures[] = {
      {"damaged policy", [&] { write_file(file(), R"({"level":"all","retention_months":6})"); },
       "회원 정보 설정 파일이 손상되었습니다."},
      {"damaged book",
       [&] {
         // Removing the damaged policy brings back the default, so this run gets past the policy
         // and fails at the book.
         fs::remove(file());
         write_file(app_ / "passes.json", "{");
       },
       "회원 장부를 읽지 못했습니다."},
      {"damaged tickets",
       [&] {
         // The book is made readable again with a member already redacted, so no member is left to
         // redact and the tickets are what fails.
         write_file(app_ / "passes.json", R"({"passes":[{"asset":"A","redacted":true}]})");
         write_file(app_ / "tickets.json", "{");
       },
       "정리 중 오류가 났습니다."},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    f.arrange();
    const std::string book = read_file(app_ / "passes.json");
    const auto got = member_privacy::run_cleanup_once(now + 1);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.redacted, 0u);
    EXPECT_EQ(got.error, f.error);
    // A failed run is recorded as well, so the desk can show its sentence later and not just the
    // last success.
    EXPECT_EQ(member_privacy::last_cleanup()->error, f.error);
    // Without a readable policy the retention time is unknown, so the book must stay exactly as it
    // was. The copy was taken after arrange and before the run.
    if (std::string(f.what) == "damaged policy") {
      EXPECT_EQ(read_file(app_ / "passes.json"), book);
    }
  }
}

TEST_F(PrivacyPolicy, a_clean_up_that_cannot_store_its_record_keeps_the_earlier_one) {
  ASSERT_TRUE(member_privacy::run_cleanup_once(100).ok);
  const std::string earlier = read_file(file("member_privacy_cleanup.json"));
  fs::create_directories(file("member_privacy_cleanup.json.tmp"));  // the temporary cannot be made
  // A file inside the folder keeps a plain remove from clearing the way, so the temporary stays
  // impossible to create.
  fs::create_directories(file("member_privacy_cleanup.json.tmp") / "x");
  const auto got = member_privacy::run_cleanup_once(200);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "정리 중 오류가 났습니다.");
  // The returned outcome describes the failed run at 200, while the file still holds the run at
  // 100. A caller that needs the newest result must use the returned value.
  EXPECT_EQ(got.at, 200);
  EXPECT_EQ(read_file(file("member_privacy_cleanup.json")), earlier);
}

TEST_F(PrivacyPolicy, the_clean_up_runs_at_once_and_says_so_on_standard_error_when_it_fails) {
  write_file(file(), "{");
  // Standard error goes to a file for the while; the line itself is the event waited for.
  const fs::path err_file = app_ / "stderr.txt";
  // Descriptor 2 is redirected itself, so output is caught whichever way the program writes it.
  // The saved copy is what brings the real standard error back below.
  const int saved = ::dup(2);
  const int into = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(into, 0);
  ::dup2(into, 2);
  ::close(into);
  std::stop_source stop;
  // With a period of 24 hours only the first pass can happen during the test, so the line appears
  // only if the task cleans before its first wait. The fixed clock makes the recorded time
  // predictable: 42.
  rt::spawn(member_privacy::keep_cleaning(
      std::chrono::hours(24), [] { return std::int64_t{42}; }, stop.get_token()));
  const std::string line = "Member privacy cleanup failed; retrying in 24 hours\n";
  std::string err;
  // Waits at most 6000 times 10 ms, about a minute, and goes on as soon as the line is complete.
  for (int i = 0; i < 6000 && err.find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    err = read_file(err_file);
  }
  // The task is told to stop and standard error is put back before the checks, so a failing one
  // cannot leave the rest of the program writing to the file.
  stop.request_stop();
  ::dup2(saved, 2);
  ::close(saved);
  // Full equality, not a search: the line appears once, and nothing else, such as the cause, is
  // printed with it.
  EXPECT_EQ(err, line);
  ASSERT_TRUE(member_privacy::last_cleanup());
  EXPECT_EQ(member_privacy::last_cleanup()->at, 42);
  EXPECT_EQ(member_privacy::last_cleanup()->error, "회원 정보 설정 파일이 손상되었습니다.");
}

// ---------------------------------------------------------------------------
// The desk commands

TEST_F(PrivacyPolicy, the_desk_commands_answer_the_policy_and_the_catalogue) {
  // Both sets of commands share one table because the steps below cross between them: groups are
  // kept in the catalogue but assigned to a member of the book. The steps build on each other, so
  // their order matters.
  lib::Table table;
  member_privacy::register_commands(table);
  pass::register_commands(table);
  using testing_support::command;
  EXPECT_EQ(command(table, "member_privacy_get").value(),
            Json::parse(R"({"level":"name_last4","retention_months":6})"));
  // The argument is spelled retentionMonths, but the answer and the file use retention_months.
  // Mixing them up would break the desk or the stored policy.
  EXPECT_EQ(command(table, "member_privacy_set", {{"level", "name"}, {"retentionMonths", 12}}).value(),
            Json::parse(R"({"level":"name","retention_months":12})"));
  EXPECT_EQ(command(table, "member_privacy_set", {{"level", "name"}, {"retentionMonths", 5}}).error(),
            "회원 정보 보관 개월 수가 올바르지 않습니다.");
  EXPECT_FALSE(command(table, "member_privacy_set", {{"level", "name"}, {"retentionMonths", -1}}));
  EXPECT_EQ(command(table, "member_privacy_state").value()["policy"]["retention_months"], 12);
  EXPECT_EQ(command(table, "member_groups_get").value(), Json::array());
  EXPECT_EQ(command(table, "member_groups_set", {{"groups", {"Yoga"}}, {"renames", nullptr}}).value(),
            Json::array({"Yoga"}));
  // The consent version is the same string that member_privacy_state answers. This member is the
  // one that the later assign and remove steps refer to.
  EXPECT_EQ(command(table, "member_save",
                    {{"asset", "GYM/M#GM7C"},
                     {"name", "김"},
                     {"phone", "010-1234-5678"},
                     {"kind", "period"},
                     {"expires", 20261231},
                     {"visitsTotal", 0},
                     {"note", ""},
                     {"nowUnix", 1000},
                     {"consent", true},
                     {"consentVersion", "member-privacy-v4"}})
                .value(),
            nullptr);
  // A rename is an array pair of old and new name, sent together with the full new catalogue. Yoga
  // is replaced by Pilates, so the new name stands in both places.
  EXPECT_EQ(command(table, "member_groups_set",
                    {{"groups", {"Pilates"}}, {"renames", Json::array({Json::array({"Yoga", "Pilates"})})}})
                .value(),
            Json::array({"Pilates"}));
  // A pair with a single name cannot be read as old and new, and the whole change is refused.
  EXPECT_EQ(command(table, "member_groups_set",
                    {{"groups", {"Pilates"}}, {"renames", Json::array({Json::array({"Yoga"})})}})
                .error(),
            "GROUP_INVALID: 이름 바꾸기의 이전·새 분류와 중복을 확인해 주세요.");
  EXPECT_EQ(command(table, "member_groups_assign",
                    {{"asset", "GYM/M#GM7C"}, {"groups", {"Pilates"}}, {"nowUnix", 1}})
                .value(),
            Json::parse(R"({"code":"GYM/M#GM7C","groups":["Pilates"]})"));
  EXPECT_FALSE(command(table, "member_groups_assign", {{"asset", "GYM/M#GM7C"}, {"groups", {"Pilates"}}}));
  // The same root and seed give the same number, with the root in capitals, which is why the
  // number can stand as a fixed value in the steps above.
  EXPECT_EQ(command(table, "member_number", {{"root", "gym"}, {"seed", "abc"}}).value(), "GYM/M#GM7C");
  // A new name without consent is refused before anything is saved. The code in capitals at the
  // start of the sentence is part of the answer and must stay in front.
  EXPECT_EQ(command(table, "member_save_precheck",
                    {{"name", "김"}, {"phone", ""}, {"extra", nullptr}, {"consent", false}})
                .error(),
            "CONSENT_REQUIRED: 새로 적는 개인정보가 있어요. 회원에게 동의를 받았는지 확인해 주세요.");
  EXPECT_EQ(command(table, "remove_member", {{"asset", "GYM/M#GM7C"}}).value(), nullptr);
  EXPECT_EQ(pass::load(), Json::array());
}

}  // namespace
}  // namespace member_privacy_test
