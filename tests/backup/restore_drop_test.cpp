// Restoring from a dropped file: which files are taken, the answers of the
// four steps, the ticket's life, the back-off on wrong secrets, and that a
// file replaced between the checks is never what is opened or restored.
// The neighbours (owner check, survey, import, restore) are stand-ins here
// that record what they were handed; restore_drop_flow_test.cpp runs the real
// ones on real locked backups.
#include "backup/restore_drop.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "backup/walletfile.h"
#include "common/digest.h"
#include "common/json.h"
#include "support/command.h"
#include "support/testing.h"

namespace restore_drop_test {
namespace {

namespace fs = std::filesystem;
using restore_drop::Checked;
using testing_support::TempDir;
using testing_support::write_file;

// Lowercase, high half of the byte first, so a byte 0xA7 becomes "a7". The digest kept in a
// checked file is compared with this text, so both must be written the same way.
std::string hex_of(const std::string& bytes) {
  const auto sum = digest::sha256(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : sum) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// What a descriptor holds from its start.
std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  // Reading at an explicit offset leaves the descriptor's own position where it was, so the same
  // checked file can be read again later. An error ends the loop like the end of the file, and the
  // comparison in the test then fails on the shorter text.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

// "empty" follows from the rows, so an empty list of keys gives the answer of a backup with
// nothing in it. The keys come back later as the ones handed to the restore.
Json survey_of(std::vector<std::string> keys) {
  Json items = Json::array();
  for (auto& k : keys) {
    Json row = Json::object();
    row["key"] = k;
    row["what"] = "항목";
    items.push_back(std::move(row));
  }
  Json out = Json::object();
  out["folder"] = "x";
  out["day"] = "2026-12-01";
  out["items"] = items;
  out["empty"] = items.empty();
  out["note"] = "되돌리기 전에 위 숫자가 맞는지 봐 주세요.";
  return out;
}

class DropFlow : public testing::Test {
 protected:
  void SetUp() override {
    saved = restore_drop::use_calls(fake());
    (void)restore_drop::cancel_all();
    restore_drop::KEY_FAILS = 0;
    restore_drop::KEY_NEXT = 0;
    cleanups = 0;
    import_cancels = 0;
  }
  void TearDown() override {
    (void)restore_drop::cancel_all();
    restore_drop::KEY_FAILS = 0;
    restore_drop::KEY_NEXT = 0;
    restore_drop::use_calls(std::move(saved));
  }

  // The lambdas hold the fixture and read its fields when they are called, so a test can move the
  // clock, start the node or change an answer after the set-up. They must not outlive the fixture,
  // which is why the tear-down puts the saved calls back.
  restore_drop::Calls fake() {
    restore_drop::Calls c;
    c.now = [this] { return clock; };
    c.node_answers = [this]() -> rt::Task<bool> { co_return node_up; };
    c.reauth = [this](std::string pass, std::string words_pass) -> rt::Task<Result<std::string>> {
      wallet_passes.push_back(pass);
      words_passes.push_back(words_pass);
      co_return owner;
    };
    c.survey = [this](const Checked& file, const std::string& secret) -> Result<Json> {
      secrets.push_back(secret);
      // The bytes are recorded through the descriptor before the hook runs, so a hook that
      // replaces the file cannot change what this opening is seen to have read.
      surveyed.push_back(read_fd(file.file.fd()));
      if (during_survey) during_survey();
      return survey_answer;
    };
    c.import_prepare = [this](const Checked& file, const std::string& mode,
                              const std::string& secret) -> Result<Json> {
      // Mode and secret are recorded as one text, such as "key:9agn-paper", so a single comparison
      // covers both.
      secrets.push_back(mode + ":" + secret);
      surveyed.push_back(read_fd(file.file.fd()));
      return import_answer;
    };
    c.restore = [this](const Checked& file, std::vector<std::string> keys,
                       std::string secret) -> rt::Task<Result<Json>> {
      // Here the hook runs before the read, the other way round from the survey. Whatever it does
      // to the path, the bytes recorded next show which file the descriptor still leads to.
      if (during_restore) during_restore();
      restored.push_back(read_fd(file.file.fd()));
      restored_keys = keys;
      secrets.push_back(secret);
      Json answer = Json::object();
      answer["ok"] = true;
      co_return answer;
    };
    c.import_apply = [this](std::string id) -> rt::Task<Result<Json>> {
      applied_imports.push_back(id);
      Json answer = Json::object();
      answer["ok"] = true;
      answer["import"] = id;
      co_return answer;
    };
    c.wallet_here = [this] { return wallet_here; };
    c.import_cancel = [this] { ++import_cancels; };
    c.cleanup = [this] { ++cleanups; };
    return c;
  }

  // Puts the eight-byte mark in front of the body, which is all the file check asks of the
  // contents. Calling it again with the same name replaces what lies at that path, and the tests
  // on swapped files rely on this.
  std::string locked(const std::string& name, const std::string& body = "body") {
    const std::string bytes = "ZTRLOCK1" + body;
    write_file(dir.path() / name, bytes);
    return (dir.path() / name).string();
  }
  Result<Json> open(const std::string& path, std::string mode = "key", std::string secret = "",
                    std::string wallet_pass = "지갑암호") {
    return rt::block(restore_drop::open(path, std::move(mode), std::move(secret), std::move(wallet_pass)));
  }
  Result<Json> apply(const std::string& ticket, std::string secret = "", bool confirmed = true) {
    return rt::block(restore_drop::apply(ticket, std::move(secret), confirmed));
  }

  TempDir dir;
  restore_drop::Calls saved;
  std::int64_t clock = 1'800'000'000;
  bool node_up = false;
  bool wallet_here = false;
  // What the owner check answers. On success this text reaches the page as "verified_by", and
  // "fresh" stands for a computer without a wallet.
  Result<std::string> owner = std::string("wallet");
  Result<Json> survey_answer = survey_of({"wallet", "shop"});
  Result<Json> import_answer =
      Json({{"ok", true}, {"id", "imp-1"}, {"size", 4096}, {"fingerprint", "ab12"}, {"same_as_current", false}});
  std::function<void()> during_survey;
  std::function<void()> during_restore;
  std::vector<std::string> wallet_passes, words_passes, secrets, surveyed, restored, applied_imports;
  std::vector<std::string> restored_keys;
  int cleanups = 0;
  int import_cancels = 0;
};

TEST_F(DropFlow, takes_files_by_name_and_kind) {
  fs::create_directories(dir.path() / "folder.ztlock");
  // The link leads to a good backup, so its refusal is about being a link and not about what it
  // points to.
  fs::create_symlink(locked("real.ztlock"), dir.path() / "link.ztlock");
  write_file(dir.path() / "short.ztlock", "ZTR");
  write_file(dir.path() / "plain.ztlock", "PK\x03\x04 not locked");
  write_file(dir.path() / "empty.ztlock", "");
  const std::string pick = "백업 파일을 창에 끌어다 놓거나 파일 선택창에서 골라 주세요.";
  const std::string not_ours = "세이블윅 백업 파일(.ztlock · .swwallet)이 아니에요.";
  const std::string not_regular = "일반 파일이 아니에요(바로가기·폴더는 받지 않아요). 원래 백업 파일을 놓아 주세요.";
  const std::string not_locked = "잠근 백업 형식이 아니에요. 파일이 손상됐거나 다른 파일이에요.";
  struct Case {
    std::string path;
    std::string answer;  // a kind, or the refusal
  };
  // Blanks around the path are dropped and the ending is matched in any case. A name that is
  // nothing but ".ztlock" is taken here, unlike in recover::locked_by_name, while ".ztloc" is one
  // letter short. The path must be absolute. Folder and link carry a good ending, so they are
  // refused for their kind alone.
  const std::vector<Case> cases = {
      {"  " + locked("backup.zip.ZTLOCK") + " \n", "full"},
      {locked("x.잠김"), "full"},
      {locked("a.swwallet"), "wallet"},
      {locked(".ztlock"), "full"},
      {locked(".ztloc"), not_ours},
      {locked("x.zip"), not_ours},
      {"", pick},
      {"   ", pick},
      {"relative/x.ztlock", pick},
      {(dir.path() / "missing.ztlock").string(), "그 파일을 열 수 없어요. 다시 놓아 주세요."},
      {(dir.path() / "folder.ztlock").string(), not_regular},
      {(dir.path() / "link.ztlock").string(), not_regular},
      {(dir.path() / "empty.ztlock").string(), "빈 파일이에요."},
      {(dir.path() / "short.ztlock").string(), not_locked},
      {(dir.path() / "plain.ztlock").string(), not_locked},
  };
  for (const auto& c : cases) {
    const auto record = restore_drop::check_file(c.path);
    if (c.answer == "full" || c.answer == "wallet") {
      ASSERT_TRUE(record) << c.path << ": " << record.error();
      EXPECT_EQ(restore_drop::kind_text(record->kind), c.answer) << c.path;
    } else {
      ASSERT_FALSE(record) << c.path;
      EXPECT_EQ(record.error(), c.answer) << c.path;
    }
  }
}

TEST_F(DropFlow, caps_each_kind_at_its_size_and_takes_exactly_the_cap) {
  const std::string too_big = "백업 파일로 보기에는 너무 커요. 다른 파일을 놓아 주세요.";
  // Stretching the file keeps the mark at its start, so the size is the one thing that can be
  // wrong with it. The added part is a hole that reads as zeros, which makes even a file over the
  // larger cap cheap to create.
  auto sized = [this](const std::string& name, std::uint64_t size) {
    const std::string path = locked(name);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
  };
  const auto at_cap = restore_drop::check_file(sized("cap.swwallet", restore_drop::kWalletCap));
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->size, restore_drop::kWalletCap);
  // One byte past the cap is refused, where exactly the cap was taken just above.
  EXPECT_EQ(restore_drop::check_file(sized("over.swwallet", restore_drop::kWalletCap + 1)).error(), too_big);
  EXPECT_EQ(restore_drop::check_file(sized("over.ztlock", restore_drop::kFullCap + 1)).error(), too_big);
  // A wallet-sized backup is far below its own cap.
  EXPECT_TRUE(restore_drop::check_file(sized("big.ztlock", restore_drop::kWalletCap + 1)));
}

TEST_F(DropFlow, inspects_a_file_without_changing_anything) {
  const std::string path = locked("가게 백업.zip.ztlock", "contents");
  struct utimbuf times {};
  times.actime = times.modtime = 1797771845;  // 2026-12-20 13:04:05 UTC
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  // The blank in front is dropped, and the path in the answer is the one without it.
  const auto answer = restore_drop::inspect(" " + path);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(testing_support::keys_in_order(*answer),
            (std::vector<std::string>{"kind", "name", "path", "size", "modified", "day", "scope"}));
  EXPECT_EQ((*answer)["kind"], "full");
  EXPECT_EQ((*answer)["name"], "가게 백업.zip.ztlock");
  EXPECT_EQ((*answer)["path"], path);
  // Eight bytes of mark and eight of "contents". The digest below covers the mark as well, so it
  // stands for the whole file and not just the locked part.
  EXPECT_EQ((*answer)["size"], 16);
  EXPECT_EQ((*answer)["modified"], 1797771845);
  EXPECT_EQ((*answer)["day"], "2026-12-20");
  EXPECT_EQ((*answer)["scope"], "wallet_and_shop");

  const auto record = restore_drop::check_file(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->digest, hex_of("ZTRLOCK1contents"));

  const std::string old = locked("old.swwallet");
  // One day before 1970. Such a time is answered as 0, and the day follows the adjusted value, not
  // the 1969 date the file carries.
  times.actime = times.modtime = -86400;
  ASSERT_EQ(::utime(old.c_str(), &times), 0);
  const auto before_1970 = restore_drop::inspect(old);
  ASSERT_TRUE(before_1970);
  EXPECT_EQ((*before_1970)["modified"], 0);
  EXPECT_EQ((*before_1970)["day"], "1970-01-01");
  EXPECT_EQ((*before_1970)["scope"], "wallet_only");
}

TEST_F(DropFlow, a_file_dated_past_every_calendar_year_shows_no_day) {
  // tmpfs keeps any 64-bit time, as btrfs does: a file can carry a time whose
  // year no calendar date holds, and no day is better than a made-up one.
  std::string folder = "/dev/shm/sablewick-day-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) GTEST_SKIP() << "no tmpfs folder on this machine";
  // Removes the folder on every way out of the test, including the skip below and a failed
  // assertion, both of which return early. The error code keeps the destructor from throwing.
  const struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{folder};
  const fs::path path = removed.dir / "far.swwallet";
  write_file(path, "ZTRLOCK1body");
  // About 3.17 billion years in seconds, more than a 32-bit year can count. The time itself is
  // still answered unchanged; only the day is left blank.
  const timespec far[2] = {{100'000'000'000'000'000, 0}, {100'000'000'000'000'000, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), far, 0) != 0) GTEST_SKIP() << "this machine keeps no such time";
  const auto answer = restore_drop::inspect(path.string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["modified"], 100'000'000'000'000'000);
  EXPECT_EQ((*answer)["day"], "");
}

TEST_F(DropFlow, opens_a_locked_backup_and_applies_it_through_one_ticket) {
  const std::string path = locked("shop.ztlock", "A");
  const auto opened = open(path, "pass", "백업 암호입니다", "지갑암호");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(testing_support::keys_in_order(*opened),
            (std::vector<std::string>{"items", "day", "empty", "note", "ticket", "kind", "verified_by",
                                      "expires_in"}));
  const std::string ticket = (*opened)["ticket"];
  EXPECT_EQ(ticket.size(), 32u);
  EXPECT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*opened)["kind"], "full");
  EXPECT_EQ((*opened)["verified_by"], "wallet");
  EXPECT_EQ((*opened)["expires_in"], 600);
  EXPECT_EQ((*opened)["day"], "2026-12-01");
  EXPECT_EQ(wallet_passes, (std::vector<std::string>{"지갑암호"}));
  EXPECT_EQ(secrets, (std::vector<std::string>{"백업 암호입니다"}));

  // Cleared so that the next comparison sees only what applying handed on. The secret is given
  // again at that step and passed to the restore from there.
  secrets.clear();
  const auto applied = apply(ticket, "백업 암호입니다");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, Json({{"ok", true}}));
  EXPECT_EQ(restored, (std::vector<std::string>{"ZTRLOCK1A"}));
  // The page never names these keys when it applies: they are the ones the survey listed, kept
  // with the ticket.
  EXPECT_EQ(restored_keys, (std::vector<std::string>{"wallet", "shop"}));
  EXPECT_EQ(secrets, (std::vector<std::string>{"백업 암호입니다"}));
  // Used once.
  EXPECT_EQ(apply(ticket).error(), "되살리기 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.");
}

TEST_F(DropFlow, opens_a_wallet_file_through_the_import) {
  const std::string path = locked("mine.swwallet", "W");
  // An empty secret stands for this computer's key only with a full backup. For a wallet file it
  // is refused before the import is asked, and it does not count as a wrong secret.
  EXPECT_EQ(open(path, "key", "").error(), "종이의 52글자 열쇠 또는 백업 암호를 넣어 주세요.");
  EXPECT_EQ(restore_drop::KEY_FAILS.load(), 0u);
  const auto opened = open(path, "key", "9agn-paper");
  ASSERT_TRUE(opened) << opened.error();
  // The import's "ok" and "id" are left out of the answer. The ticket carries the id instead, and
  // applying hands "imp-1" on from there. The row under "items" is added by the opening, since the
  // import's answer has none.
  EXPECT_EQ(testing_support::keys_in_order(*opened),
            (std::vector<std::string>{"fingerprint", "size", "same_as_current", "items", "ticket", "kind",
                                      "verified_by", "expires_in"}));
  EXPECT_EQ((*opened)["items"], Json::parse(R"([{"key":"wallet","what":"지갑","why":"잔액과 자산의 열쇠입니다"}])"));
  EXPECT_EQ((*opened)["fingerprint"], "ab12");
  EXPECT_EQ((*opened)["kind"], "wallet");
  EXPECT_EQ(secrets, (std::vector<std::string>{"key:9agn-paper"}));
  const auto applied = apply((*opened)["ticket"], "ignored");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied_imports, (std::vector<std::string>{"imp-1"}));
  EXPECT_TRUE(restored.empty());
}

TEST_F(DropFlow, refuses_before_opening_on_a_bad_mode_or_the_owner_check) {
  const std::string path = locked("shop.ztlock");
  // The mode is matched exactly, so a capital letter is enough to refuse it.
  EXPECT_EQ(open(path, "Key").error(), "여는 방법이 올바르지 않아요.");
  owner = fail("지갑 암호가 맞지 않습니다.");
  EXPECT_EQ(open(path).error(), "지갑 암호가 맞지 않습니다.");
  // The survey was never reached, so a failed owner check reads nothing from the backup. It also
  // leaves the count of wrong secrets alone, because that count is about the backup's secret.
  EXPECT_TRUE(surveyed.empty());
  EXPECT_EQ(restore_drop::KEY_FAILS.load(), 0u);
}

// A computer the node has never run on: nothing is there to protect, and the
// secret typed to open the file proves the owner. This computer's own key (an
// empty secret) is no proof, and a wallet made between opening and applying
// stops the restore.
TEST_F(DropFlow, on_a_computer_without_a_wallet_the_files_own_secret_proves_the_owner) {
  owner = std::string("fresh");
  const std::string full = locked("shop.ztlock", "F");
  const std::string needs =
      "이 컴퓨터에는 아직 지갑이 없어서, 백업을 여는 종이의 52글자 열쇠나 백업 암호가 본인 확인이 돼요. 그 열쇠나 "
      "암호를 넣어 주세요.";
  // The wallet pass phrase is empty too, so nothing typed proves anything, and the refusal comes
  // before the file is surveyed.
  EXPECT_EQ(open(full, "key", "", "").error(), needs);
  EXPECT_TRUE(surveyed.empty());

  const auto opened = open(full, "pass", "그 백업의 암호", "");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["verified_by"], "fresh");
  const auto applied = apply((*opened)["ticket"], "그 백업의 암호");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(restored, (std::vector<std::string>{"ZTRLOCK1F"}));

  const auto again = open(locked("mine.swwallet", "W"), "key", "9agn-paper", "");
  ASSERT_TRUE(again) << again.error();
  // The wallet appears between opening and applying. The refusal also drops the prepared import
  // and the ticket, so trying again has to start from the file.
  wallet_here = true;
  EXPECT_EQ(apply((*again)["ticket"]).error(),
            "백업을 연 뒤에 이 컴퓨터에 지갑이 생겨서 되살리지 않았어요. 아무것도 바꾸지 않았어요. 백업 파일을 다시 놓고 "
            "본인 확인부터 해 주세요.");
  EXPECT_TRUE(applied_imports.empty());
  EXPECT_EQ(import_cancels, 1);
  EXPECT_FALSE((restore_drop::cancel_all())["had"].get<bool>());
}

TEST_F(DropFlow, wrong_secrets_back_off_from_the_fifth_up_to_fifteen_minutes) {
  EXPECT_EQ(restore_drop::wait_after(1), 0);
  const std::string path = locked("shop.ztlock");
  survey_answer = fail("열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요.");
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(open(path).error(), "열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요.");
  // Four wrong ones cost nothing.
  EXPECT_EQ(restore_drop::KEY_NEXT.load(), clock);
  // From the fifth failure on, the wait starts at 30 seconds and doubles. After 480 it would be
  // 960, which is held at 900 from then on.
  const std::int64_t waits[] = {30, 60, 120, 240, 480, 900, 900, 900};
  // Each round opens twice. The first attempt is wrong and counted; the second meets the wait and
  // must not be counted, or the next wait would skip a step. The clock then moves by exactly the
  // wait, so the following attempt comes in the first second that is allowed.
  for (std::int64_t wait : waits) {
    EXPECT_EQ(open(path).error(), "열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요.");
    EXPECT_EQ(open(path).error(),
              "열쇠·암호를 여러 번 틀려서 잠시 기다려야 해요. " + std::to_string(wait) + "초 뒤에 다시 해 주세요.");
    clock += wait;
  }
  // Another restore under way is not a wrong secret.
  const std::uint32_t counted = restore_drop::KEY_FAILS.load();
  survey_answer = fail("다른 복원이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.");
  EXPECT_EQ(open(path).error(), "다른 복원이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.");
  EXPECT_EQ(restore_drop::KEY_FAILS.load(), counted);
  // One good opening clears both.
  survey_answer = survey_of({"shop"});
  ASSERT_TRUE(open(path));
  EXPECT_EQ(restore_drop::KEY_FAILS.load(), 0u);
  EXPECT_EQ(restore_drop::KEY_NEXT.load(), 0);
}

TEST_F(DropFlow, a_backup_with_nothing_to_restore_issues_no_ticket) {
  survey_answer = survey_of({});
  const std::string path = locked("shop.ztlock");
  EXPECT_EQ(open(path).error(), "이 백업에는 되돌릴 것이 없어요. 다른 백업을 놓아 주세요.");
  // Nothing can be applied from this opening, so what it unpacked is cleaned up at once instead of
  // waiting for a cancel.
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(restore_drop::cancel_all()["had"], false);
}

TEST_F(DropFlow, a_file_replaced_while_it_is_opened_is_refused_with_everything_cancelled) {
  const std::string path = locked("shop.ztlock", "A");
  // The new body has the same length as the old one, so the size cannot give the change away. It
  // happens while the survey runs, before the opening checks the file for the last time.
  during_survey = [this] { locked("shop.ztlock", "B"); };
  EXPECT_EQ(open(path).error(),
            "확인하는 사이에 파일이 바뀌었어요. 아무것도 바꾸지 않았어요. 처음부터 다시 해 주세요.");
  EXPECT_EQ(import_cancels, 1);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(restore_drop::cancel_all()["had"], false);
}

TEST_F(DropFlow, a_file_replaced_after_opening_is_refused_at_apply) {
  const std::string path = locked("shop.ztlock", "A");
  const auto opened = open(path);
  ASSERT_TRUE(opened);
  // Again the same name and the same length. The refusal uses up the ticket, as the last line
  // shows, and the restore is never entered.
  locked("shop.ztlock", "B");
  EXPECT_EQ(apply((*opened)["ticket"]).error(),
            "확인한 뒤에 파일이 바뀌었어요. 아무것도 바꾸지 않았어요. 처음부터 다시 해 주세요.");
  EXPECT_TRUE(restored.empty());
  EXPECT_EQ(restore_drop::cancel_all()["had"], false);
}

// The file is swapped for another one after the last check and swapped back
// before anyone looks again: what is restored is still the checked file.
TEST_F(DropFlow, restores_the_checked_bytes_when_the_path_is_swapped_during_the_restore) {
  const std::string path = locked("shop.ztlock", "A");
  const auto opened = open(path);
  ASSERT_TRUE(opened);
  const fs::path original = dir.path() / "keep-A";
  during_restore = [&] {
    fs::rename(path, original);
    locked("shop.ztlock", "B");
  };
  ASSERT_TRUE(apply((*opened)["ticket"]));
  EXPECT_EQ(restored, (std::vector<std::string>{"ZTRLOCK1A"}));
  fs::rename(original, path);
}

TEST_F(DropFlow, a_ticket_outlives_refusals_that_change_nothing) {
  const std::string path = locked("shop.ztlock");
  const auto opened = open(path);
  ASSERT_TRUE(opened);
  const std::string ticket = (*opened)["ticket"];
  // None of these refusals spends the ticket: not the missing confirmation, not the running node,
  // and not a request with some other ticket. The owner can stop the node and press again without
  // opening the backup anew.
  EXPECT_EQ(apply(ticket, "", false).error(), "되살리기 전에 확인이 필요해요.");
  node_up = true;
  EXPECT_EQ(apply(ticket).error(),
            "레이븐 노드가 아직 켜져 있어요. 노드를 완전히 끈 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.");
  EXPECT_EQ(apply("0123456789abcdef0123456789abcdef").error(),
            "되살리기 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.");
  node_up = false;
  // One second short of the 600 a ticket lives, so it is still good.
  clock += 599;
  ASSERT_TRUE(apply(ticket));
  EXPECT_EQ(restored.size(), 1u);
}

TEST_F(DropFlow, a_ticket_expires_after_ten_minutes) {
  const auto opened = open(locked("shop.ztlock"));
  ASSERT_TRUE(opened);
  // At exactly 600 seconds the ticket is already too old, and the attempt to use it also forgets
  // it.
  clock += 600;
  EXPECT_EQ(apply((*opened)["ticket"]).error(), "확인한 지 오래돼서 다시 확인해야 해요. 처음부터 다시 해 주세요.");
  EXPECT_EQ(restore_drop::cancel_all()["had"], false);
}

// Only one ticket is held at a time, so what gets applied is always the backup opened last.
TEST_F(DropFlow, a_second_opening_replaces_the_first_ticket) {
  const auto first = open(locked("one.ztlock"));
  const auto second = open(locked("two.ztlock"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(apply((*first)["ticket"]).error(),
            "되살리기 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.");
  EXPECT_TRUE(apply((*second)["ticket"]));
}

TEST_F(DropFlow, cancel_says_whether_a_ticket_was_held_and_forgets_it) {
  EXPECT_EQ(restore_drop::cancel_all(), Json({{"ok", true}, {"had", false}}));
  const auto opened = open(locked("shop.ztlock"));
  ASSERT_TRUE(opened);
  // Set to zero after the opening, so the two counts below belong to the cancel alone.
  import_cancels = cleanups = 0;
  EXPECT_EQ(restore_drop::cancel_all(), Json({{"ok", true}, {"had", true}}));
  EXPECT_EQ(import_cancels, 1);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(apply((*opened)["ticket"]).error(),
            "되살리기 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.");
}

TEST_F(DropFlow, the_commands_take_the_pages_argument_names) {
  lib::Table table;
  restore_drop::register_commands(table);
  walletfile::register_commands(table);
  const std::string path = locked("shop.ztlock");
  Json args = Json::object();
  args["path"] = path;
  EXPECT_EQ((*testing_support::command(table, "restore_drop_inspect", args))["kind"], "full");
  args["mode"] = "key";
  args["secret"] = "";
  args["walletPass"] = "지갑암호";
  args["wordsPass"] = "단어 암호";
  const auto opened = testing_support::command(table, "restore_drop_open", args);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(wallet_passes, (std::vector<std::string>{"지갑암호"}));
  EXPECT_EQ(words_passes, (std::vector<std::string>{"단어 암호"}));
  Json applying = Json::object();
  applying["ticket"] = (*opened)["ticket"];
  applying["secret"] = "";
  // Left unconfirmed on purpose: the refusal keeps the ticket, and the cancel that follows can
  // then report that it held one.
  applying["confirmed"] = false;
  EXPECT_EQ(testing_support::command(table, "restore_drop_apply", applying).error(), "되살리기 전에 확인이 필요해요.");
  EXPECT_EQ(*testing_support::command(table, "restore_drop_cancel"), Json({{"ok", true}, {"had", true}}));
  TempDir app;
  // The wallet import's cancel is the real command and works on the app folder, so that folder is
  // moved to a temporary one before it runs. It has to remove the whole "wallet-import" folder,
  // even one that no import of this run has made.
  testing_support::EnvGuard app_env{"ZULTO_VEZAV_HOME", app.path().string()};
  write_file(app.path() / "wallet-import" / "x" / "wallet.dat", "left over");
  EXPECT_EQ(*testing_support::command(table, "wallet_import_cancel"), Json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(app.path() / "wallet-import"));
}

}  // namespace
}  // namespace restore_drop_test
