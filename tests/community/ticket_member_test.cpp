// Turning a ticket into a member pass: the checks in their order, what the
// pass and the ticket hold afterwards, repeats and races, and the command.
#include "community/ticket_member.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/member_privacy.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "community/pass.h"
#include "community/ticket.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/testing.h"

namespace ticket_member_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A fixed clock handed in with the request. It lies after the until date of all three seeded
// tickets, so the successful promotions below also show that an ended period is no obstacle.
constexpr std::int64_t kNow = 1'780'000'000;

class Promotion : public testing::Test {
 protected:
  // Writes three tickets: an ordinary one carrying a customer name, one with no item, and one
  // already promoted. Tests may call it again to put the tickets back, but it leaves passes.json
  // alone and resets the policy to name_last4.
  void SetUp() override {
    write_file(app_ / "tickets.json", R"({"tickets": [
      {"code": "K7M2QX9A", "item": "한달권", "months": 1, "days": 0, "order": "Raddr", "issued": 1,
       "from": 20260101, "until": 20260131, "visits": [], "name": "손님"},
      {"code": "NOITEM22", "months": 0, "days": 1, "order": "Rb", "issued": 1, "from": 20250101,
       "until": 20250101, "visits": []},
      {"code": "DONE2222", "item": "하루권", "promoted": true, "until": 20260101}]})");
    policy("name_last4");
    write_file(app_ / "member_groups.json", R"({"groups": ["PT", "요가", "아침", "저녁", "주말", "평일"]})");
  }
  // An ASSERT inside a helper ends just the helper, so after a failure here the calling test
  // carries on with the earlier policy.
  void policy(const std::string& level) const { ASSERT_TRUE(member_privacy::member_privacy_set(level, 6)); }

  // A request that passes every check under name_last4. Tests change just the fields they are
  // about, so a refusal can be traced to that change. The consent version has to equal the one the
  // program currently expects.
  static ticket::Promotion asked(std::string code = "K7M2QX9A") {
    ticket::Promotion p;
    p.code = std::move(code);
    p.name = "김하늘";
    p.phone = "010-1234-5678";
    p.consent = true;
    p.consent_version = "member-privacy-v4";
    p.by = "staff";
    p.now = kNow;
    return p;
  }
  // A book that was not yet written reads as empty, so tests can count passes without caring
  // whether the file exists. Where nothing may be written at all, they check for the file itself.
  Json book() const {
    if (!fs::exists(app_ / "passes.json")) return Json::array();
    return Json::parse(read_file(app_ / "passes.json"))["passes"];
  }
  Json tickets() const { return Json::parse(read_file(app_ / "tickets.json"))["tickets"]; }

  // Declared before the guard, which needs its path, and so also destroyed after it.
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
};

TEST_F(Promotion, a_ticket_becomes_a_period_pass_and_is_marked) {
  // Blanks and lower case around the code are deliberate: the answer must carry K7M2QX9A, trimmed
  // and in capitals.
  ticket::Promotion p = asked(" k7m2qx9a ");
  p.memo = "  아침반 희망  ";
  // Three entries become two: the blank before the second is trimmed and the repeated PT is
  // dropped, with the order kept.
  p.groups = Json::parse(R"(["PT", " 요가", "PT"])");
  // The consent time comes from the real clock and not from p.now, so it can only be bounded from
  // below by a reading taken before the call.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const Json answer = ticket::ticket_to_member(p).value();
  EXPECT_EQ(answer, Json::parse(R"({"code": "K7M2QX9A", "name": "김하늘", "until": 20260131})"));
  EXPECT_EQ(testing_support::keys_in_order(answer), (std::vector<std::string>{"code", "name", "until"}));

  const Json passes = book();
  ASSERT_EQ(passes.size(), 1u);
  const Json& m = passes[0];
  EXPECT_EQ(m["asset"], "K7M2QX9A");
  EXPECT_EQ(m["name"], "김하늘");
  // Under name_last4 just the final four digits of 010-1234-5678 reach the book.
  EXPECT_EQ(m["phone"], "5678");
  EXPECT_EQ(m["kind"], "period");
  EXPECT_EQ(m["expires"], 20260131);
  EXPECT_EQ(m["visits_total"], 0);
  EXPECT_EQ(m["note"], "카운터에서 산 한달권");
  EXPECT_EQ(m["extra"]["consent_version"], "member-privacy-v4");
  EXPECT_GE(m["extra"]["consent_at"].get<std::int64_t>(), before);
  EXPECT_EQ(m["groups"], Json::parse(R"(["PT", "요가"])"));
  EXPECT_EQ(m["memos"], Json::parse(R"([{"at": 1780000000, "by": "staff", "text": "아침반 희망"}])"));
  EXPECT_EQ(m["issued"], kNow);

  const Json t = tickets()[0];
  EXPECT_EQ(t["promoted"], true);
  // The customer's name leaves the ticket once the pass holds it. The row itself stays, marked as
  // promoted, which lets a repeat be told from an unknown code; a plain lookup reports it as no
  // ticket.
  EXPECT_FALSE(t.contains("name"));
  EXPECT_EQ(ticket::ticket_find("K7M2QX9A", kNow).error(), "그런 표가 없습니다.");

  // Once more: refused, and the staff page takes that text as done.
  EXPECT_EQ(ticket::ticket_to_member(asked()).error(), "이미 회원으로 등록된 표입니다.");
  EXPECT_EQ(book().size(), 1u);
}

TEST_F(Promotion, what_is_stored_follows_the_policy_level) {
  // Two digits are stored as they are when there are fewer than four. A full phone is trimmed but
  // keeps its punctuation. Under name the phone is dropped without a length check. The long name
  // has 52 characters and is cut to 40, counted in characters and not in UTF-8 bytes. The authors
  // scanner, owner and staff are kept, while manager and an empty author become owner.
  const struct {
    const char* level;
    const char* phone;
    const char* name;
    const char* by;
    const char* stored_phone;
    const char* stored_name;
    const char* author;
  } cases[] = {
      {"name_last4", "010-1234-5678", "김하늘", "scanner", "5678", "김하늘", "scanner"},
      {"name_last4", "12", "김하늘", "owner", "12", "김하늘", "owner"},
      {"name_phone", " +82 10-1234-5678 ", "김하늘", "manager", "+82 10-1234-5678", "김하늘", "owner"},
      {"name", "이 번호는 스무 글자를 훨씬 넘는 전화번호입니다 0101234", "김하늘", "", "", "김하늘", "owner"},
      {"name", "",
       "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아"
       "자차",
       "staff", "", "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아자차카타",
       "staff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.phone);
    // The previous row promoted the ticket, so the seed is written afresh and the old book
    // removed, which makes index 0 this row's pass. The policy call must follow, because SetUp
    // sets its own level.
    SetUp();
    fs::remove(app_ / "passes.json");
    policy(c.level);
    ticket::Promotion p = asked();
    p.phone = c.phone;
    p.name = c.name;
    p.by = c.by;
    p.memo = "메모";
    ASSERT_TRUE(ticket::ticket_to_member(p));
    const Json m = book().at(0);
    EXPECT_EQ(m["phone"], c.stored_phone);
    EXPECT_EQ(m["name"], c.stored_name);
    EXPECT_EQ(m["memos"][0]["by"], c.author);
    EXPECT_FALSE(m.contains("groups") && !m["groups"].empty());
  }
}

TEST_F(Promotion, a_ticket_without_an_item_or_already_over_is_promoted_all_the_same) {
  ASSERT_TRUE(ticket::ticket_to_member(asked("NOITEM22")));
  // With no item on the ticket the note falls back to a general word for a pass. The expiry is
  // copied from until even though that day has passed.
  EXPECT_EQ(book().at(0)["note"], "카운터에서 산 이용권");
  EXPECT_EQ(book().at(0)["expires"], 20250101);
}

// Each refusal in the order the checks run: the first failing check answers,
// and nothing is written anywhere.
TEST_F(Promotion, refusals_come_in_order_and_write_nothing) {
  // Several rows break two rules at once, and the expected error shows which check runs first. The
  // row for level none also sends a number as groups, so the policy must answer before the groups
  // are looked at. The name with U+0085 covers a control character outside ASCII, which takes two
  // bytes in UTF-8.
  const struct {
    const char* what;
    const char* level;
    std::function<void(ticket::Promotion&)> change;
    const char* error;
  } cases[] = {
      {"no consent", "name_last4",
       [](ticket::Promotion& p) {
         // Both consent faults together: the absent consent must answer before the stale version.
         p.consent = false;
         p.consent_version = "old";
       },
       "CONSENT_REQUIRED: 손님의 동의를 확인해 주세요."},
      {"an old consent text", "name_last4",
       [](ticket::Promotion& p) { p.consent_version = "member-privacy-v3"; },
       "CONSENT_VERSION_STALE: 동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요."},
      {"no member data taken", "none", [](ticket::Promotion& p) { p.groups = Json(5); },
       "MEMBER_INFO_OFF: 이 가게는 회원 정보를 받지 않습니다."},
      {"groups not a list", "name_last4", [](ticket::Promotion& p) { p.groups = Json("PT"); },
       "GROUP_INVALID: 분류는 문자열 배열로 보내 주세요."},
      {"groups sent as null", "name_last4", [](ticket::Promotion& p) { p.groups = Json(nullptr); },
       "GROUP_INVALID: 분류는 문자열 배열로 보내 주세요."},
      {"six groups", "name_last4",
       [](ticket::Promotion& p) { p.groups = Json::parse(R"(["PT","요가","아침","저녁","주말","평일"])"); },
       "GROUP_INVALID: 회원 분류는 5개까지 지정할 수 있습니다."},
      {"a group outside the catalogue", "name_last4",
       [](ticket::Promotion& p) {
         p.groups = Json::parse(R"(["수영"])");
         // The name is bad as well, so this row fails if names are checked before groups.
         p.name = "\x01";
       },
       "GROUP_INVALID: 가게 목록에 있는 분류를 골라 주세요."},
      {"a phone past 20 characters", "name_last4",
       [](ticket::Promotion& p) {
         // This is 21 characters, one past the limit. The bad name beside it shows that the phone
         // is checked first.
         p.phone = "010-1234-5678-9999-00";
         p.name = "\x01";
       },
       "전화번호를 확인해 주세요."},
      {"a control character in the name", "name_last4", [](ticket::Promotion& p) { p.name = "김\u0085하늘"; },
       "이름에는 제어문자를 넣을 수 없습니다."},
      {"no digit under last four", "name_last4",
       [](ticket::Promotion& p) {
         p.phone = "없음";
         // A blank name is a fault too, but the phone without digits has to answer before it.
         p.name = " ";
       },
       "전화번호의 숫자를 적어 주세요."},
      {"letters in a full phone", "name_phone", [](ticket::Promotion& p) { p.phone = "010-CALL-ME"; },
       "전화번호를 확인해 주세요."},
      {"a blank full phone", "name_phone", [](ticket::Promotion& p) { p.phone = "   "; },
       "전화번호를 확인해 주세요."},
      {"a blank name", "name", [](ticket::Promotion& p) { p.name = "   "; }, "이름을 적어 주세요."},
      {"a memo with a control character", "name",
       [](ticket::Promotion& p) {
         p.memo = "메\x07모";
         // The code is unknown as well, so the memo must be refused before the ticket is looked
         // up.
         p.code = "NOSUCH00";
       },
       "MEMO_INVALID: 메모에는 제어문자를 넣을 수 없습니다."},
      {"an unknown code", "name", [](ticket::Promotion& p) { p.code = "NOSUCH00"; }, "그런 표가 없습니다."},
      {"a promoted ticket", "name", [](ticket::Promotion& p) { p.code = "done2222"; },
       "이미 회원으로 등록된 표입니다."},
  };
  // One snapshot serves all rows, since no refusal may change the file. A row that wrote something
  // would fail here and in the rows after it.
  const std::string tickets_before = read_file(app_ / "tickets.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    policy(c.level);
    ticket::Promotion p = asked();
    c.change(p);
    const auto answer = ticket::ticket_to_member(p);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(fs::exists(app_ / "passes.json"));
    EXPECT_EQ(read_file(app_ / "tickets.json"), tickets_before);
  }
}

TEST_F(Promotion, a_damaged_policy_is_answered_as_it_comes) {
  // A lone brace is not valid JSON. The request itself is good, so the error can only come from
  // reading the policy, and it is passed on without a prefix.
  write_file(app_ / "member_privacy.json", "{");
  EXPECT_EQ(ticket::ticket_to_member(asked()).error(), "회원 정보 설정이 손상되었습니다.");
  EXPECT_FALSE(fs::exists(app_ / "passes.json"));
}

TEST_F(Promotion, two_promotions_of_one_ticket_at_once_make_one_pass) {
  constexpr int kThreads = 6;
  std::atomic<int> ready{0}, made{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      // A simple barrier: each thread reports in and spins until all six have arrived, so that the
      // calls overlap as far as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads)
        std::this_thread::yield();
      const auto answer = ticket::ticket_to_member(asked());
      if (answer)
        made.fetch_add(1);
      else if (answer.error() == "이미 회원으로 등록된 표입니다.")
        refused.fetch_add(1);
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(made.load(), 1);
  // A thread that got some other error is counted in neither total, so this check also catches
  // unexpected failures.
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(book().size(), 1u);
  EXPECT_EQ(tickets()[0]["promoted"], true);
}

// The pass is made but the ticket cannot be marked: the caller hears of it,
// the pass goes again (the code would otherwise be a pass and a usable ticket
// keeping the name), and a retry makes the member.
TEST_F(Promotion, a_ticket_that_cannot_be_marked_is_reported_and_leaves_no_pass) {
  testing_support::LoggingOps failing([](long, const std::string& op, const fs::path& path, std::string_view,
                                         int) {
    // A negative errno makes the operation fail with that code, and nullopt lets it go ahead. Just
    // the rename for tickets.json is hit, so the failure comes at the moment the ticket is marked.
    return op == "rename" && path.filename() == "tickets.json" ? std::optional<long>(-ENOSPC) : std::nullopt;
  });
  ticket::use_file_ops(&failing);
  const auto answer = ticket::ticket_to_member(asked());
  // Reset before the first ASSERT: a failing one leaves the test at once, and the program would be
  // left with a pointer to the destroyed local object.
  ticket::use_file_ops(nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "표를 저장하지 못했습니다: " + file_ops::describe(ENOSPC));
  // The book may exist here; what counts is that it holds no pass.
  EXPECT_EQ(book().size(), 0u);
  EXPECT_FALSE(tickets()[0].contains("promoted"));
  EXPECT_EQ(tickets()[0]["name"], "손님");
  EXPECT_TRUE(ticket::ticket_find("K7M2QX9A", kNow)) << "still a ticket, and only a ticket";
  // The same request goes through with the real file operations, which it could not if the failed
  // try had left the ticket marked.
  ASSERT_TRUE(ticket::ticket_to_member(asked()));
  EXPECT_EQ(book().size(), 1u);
  EXPECT_EQ(tickets()[0]["promoted"], true);
}

TEST_F(Promotion, the_desk_command_reads_its_arguments) {
  lib::Table table;
  ticket::register_member_commands(table);
  Json args = {{"code", "k7m2qx9a"},
               {"name", "김하늘"},
               {"phone", "010-1234-5678"},
               {"consent", true},
               {"consentVersion", "member-privacy-v4"},
               {"memo", ""},
               {"by", "owner"},
               {"nowUnix", kNow}};
  const struct {
    const char* what;
    const char* key;
    Json value;  // null: the key left out
  } bad[] = {
      {"consent missing", "consent", Json()}, {"consent as text", "consent", "true"},
      {"a fractional time", "nowUnix", 1.5},  {"a numeric phone", "phone", 1012345678},
      {"memo missing", "memo", Json()},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    Json a = args;
    // A null in the table stands for leaving the key out, so each bad row starts from a fresh copy
    // of the good arguments and differs in one key.
    if (b.value.is_null())
      a.erase(b.key);
    else
      a[b.key] = b.value;
    const auto answer = testing_support::command(table, "ticket_to_member", a);
    ASSERT_FALSE(answer);
    // The wording is left open, but the error must name the argument at fault.
    EXPECT_NE(answer.error().find(b.key), std::string::npos) << answer.error();
  }
  EXPECT_FALSE(fs::exists(app_ / "passes.json"));
  Json with_null = args;
  // At the command a null groups counts as not given and is stored as an empty list. The same null
  // placed straight into a Promotion is refused in the table above, so the command has to sort
  // this out before it makes the call.
  with_null["groups"] = nullptr;
  EXPECT_EQ(testing_support::command(table, "ticket_to_member", with_null).value(),
            Json::parse(R"({"code": "K7M2QX9A", "name": "김하늘", "until": 20260131})"));
  EXPECT_EQ(book().at(0)["groups"], Json::array());
  Json other = args;
  other["code"] = "NOITEM22";
  other["groups"] = Json::parse(R"(["저녁"])");
  ASSERT_TRUE(testing_support::command(table, "ticket_to_member", other));
  // Index 1, because the pass from the call before is still in the book and the new one is added
  // after it.
  EXPECT_EQ(book().at(1)["groups"], Json::parse(R"(["저녁"])"));
}

}  // namespace
}  // namespace ticket_member_test
