// The member-data policy as its readers get it.
#include "community/member_privacy.h"

#include <string>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace member_privacy_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// The fresh directory holds no member_privacy.json, so the absence itself has to come back as a
// usable policy, not as an error.
TEST(MemberPrivacy, a_missing_file_gives_the_default_policy) {
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  const auto got = member_privacy::member_privacy_get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->level, "name_last4");
  EXPECT_EQ(got->retention_months, 6u);
}

// The damaged sentence covers broken JSON, a non-object, a missing key and a value of the wrong
// kind: 6.0 is refused although it equals 6, and 4294967296 is 2^32, one past 32 unsigned bits.
// Well-formed values outside the accepted set, such as "Name" or 5 months, get a sentence of their
// own.
TEST(MemberPrivacy, reads_a_valid_policy_and_refuses_every_other_file_with_its_sentence) {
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
    // A new directory per row keeps one row's file from answering for the next.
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
  // A directory under the file's name exists but cannot be read as a file, which must be told
  // apart from a missing file and its default.
  fs::create_directories(app / "member_privacy.json");
  EXPECT_EQ(member_privacy::member_privacy_get().error(), "회원 정보 설정을 읽지 못했습니다.");
}

}  // namespace
}  // namespace member_privacy_test
