// The backup key, its paper text and envelope, and locked files: checked
// against independent encoders (tests/oracle/lockbox.mjs) both ways, against
// damaged and hostile inputs, and against writers killed at every file call.
#include "backup/lockbox.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "support/killed_at.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace lockbox_test {
namespace {

namespace fs = std::filesystem;
using lockbox::Key;
using testing_support::EnvGuard;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The sentences as the owner reads them.
constexpr const char* kShort = "열쇠가 짧습니다. 종이에 적힌 것을 다시 봐 주세요.";
constexpr const char* kTooShortPass = "암호는 10글자 이상이어야 합니다.";
constexpr const char* kNoPassWay = "이 백업에는 암호로 여는 길이 없습니다.";
constexpr const char* kWrongPass = "암호가 맞지 않습니다.";
constexpr const char* kKeyDamaged = "이 백업의 열쇠가 손상됐습니다.";
constexpr const char* kDamagedEnvelope =
    "저장된 백업 암호 정보가 손상됐습니다. 기존 백업 열쇠와 파일을 보존하고 암호 설정을 확인하세요.";
constexpr const char* kNotOurs = "이 프로그램이 잠근 파일이 아닙니다.";
constexpr const char* kCut = "백업 파일이 잘렸거나 손상됐습니다. 이전 백업 파일을 골라 주세요.";
constexpr const char* kWrongKey = "열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요.";
// Expected whenever an envelope exists without a key file. A new key could not open backups locked
// with the lost one, so none may be made.
constexpr const char* kOrphan =
    "기존 백업 암호 정보는 남아 있지만 백업 열쇠가 없습니다. 새 열쇠를 만들지 않았습니다. 기존 백업 파일과 암호 "
    "정보를 보존하고, 종이에 적어 둔 백업 열쇠 또는 기존 백업 암호로 복구해 주세요.";
// Only the beginning of the message: the system's reason follows the colon, so tests compare this
// as a prefix.
constexpr const char* kKeyUnread =
    "기존 백업 열쇠를 읽지 못했습니다. 파일 권한을 확인하세요. 열쇠는 바꾸지 않았습니다: ";
// Ten Korean syllables (30 bytes) with a space at each end, which count.
constexpr const char* kPass = " 가나다라마바사아자차 ";

// The loop variable is unsigned because a negative char shifted right would index before the
// digits. For example, byte 0x9C gives 9 and then 12, written "9c".
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads two digits at a time, so "0a1f" becomes the bytes 10 and 31. A single digit left at the
// end is ignored.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string hex(const Key& k) {
  return hex(std::string_view(reinterpret_cast<const char*>(k.span().data()), k.span().size()));
}

Key key_from(std::array<std::uint8_t, 32> bytes) {
  return Key(std::span<const std::uint8_t, 32>(bytes));
}

// Byte i is first + step * i, kept to its low eight bits. patterned(0x98, 37) therefore begins
// 152, 189, 226 and then 7, since 263 wraps past 255.
Key patterned(std::uint8_t first, std::uint8_t step) {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + step * i);
  return key_from(b);
}

// Sorted because a directory is listed in no fixed order; the result can then be compared with a
// literal list or an earlier listing. Folders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A success turns into a text that equals none of the expected sentences, so a call that should
// have been refused fails the comparison with a readable message instead of reading an error that
// isn't there.
std::string error_of(const auto& r) {
  return r ? std::string("(went through)") : r.error();
}

// Gives each test its own root, with the program's home pointed at app through the environment.
// Tests put files into app directly to set up a state, then let the library find them there.
class Lockbox : public testing::Test {
 protected:
  // app is not created, because one test checks the mode the library gives that folder when it
  // makes it.
  void SetUp() override { fs::create_directories(work); }
  fs::path envelope() const { return app / "backup-key-envelope"; }
  fs::path key_file() const { return app / "cloud-backup.key"; }
  // A file locked by our own code with `key`; with a stored envelope when `with_pass`.
  fs::path locked(const std::string& plain, const Key& key, bool with_pass, const std::string& name = "f.ztlock") {
    // lock_file takes no envelope argument; it picks up whatever is stored in the app folder.
    // Storing or removing the envelope first is thus what decides whether the locked file gets a
    // pass trailer.
    if (with_pass) {
      fs::create_directories(app);
      auto env = lockbox::wrap_key(key, kPass);
      EXPECT_TRUE(env) << env.error();
      EXPECT_TRUE(lockbox::pass_store(*env));
    } else {
      fs::remove(envelope());
    }
    // The source stays behind as "plain" and is overwritten on each call. Tests that compare
    // folder listings have to remove it or count it.
    write_file(work / "plain", plain);
    const auto out = work / name;
    auto r = lockbox::lock_file(work / "plain", out, key);
    EXPECT_TRUE(r) << r.error();
    return out;
  }

  TempDir root;
  fs::path app = root / "app";
  fs::path work = root / "work";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
};

// ---------------------------------------------------------------------------
// Paper text.

TEST(PaperText, matches_an_independent_base32_encoder_and_reads_back) {
  // Constant, counting and wrapping byte patterns; the 0xff and 0x01 keys have an odd last byte,
  // which sets the one key bit in the final symbol.
  std::vector<Key> keys = {patterned(0, 0), patterned(0xff, 0), patterned(0, 1), patterned(0x98, 37),
                           patterned(0x01, 0)};
  Json ask = {{"paper", Json::array()}};
  for (const auto& k : keys) ask["paper"].push_back(hex(k));
  const Json said = oracle::run("lockbox.mjs", ask);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string paper = lockbox::to_paper(keys[i]);
    EXPECT_EQ(paper, said["paper"][i].get<std::string>());
    ASSERT_EQ(paper.size(), 64u);
    // 52 symbols of 5 bits hold 260 bits, four more than the key. The last symbol is one key bit
    // followed by four zero bits, so its value is 0 or 16, written '0' or 'g'.
    EXPECT_TRUE(paper.back() == '0' || paper.back() == 'g') << paper;
    auto back = lockbox::from_paper(paper);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, keys[i]);
  }
}

TEST(PaperText, reads_the_text_as_the_owner_may_write_it_down) {
  const Key key = patterned(0x98, 37);  // its text starts with 'k' and holds 0s and 1s
  const std::string paper = lockbox::to_paper(key);
  // These three checks guard the variants below: without a 'k', a '0' and a '1' in the text, the
  // Kelvin sign and the swapped letters would test nothing.
  ASSERT_EQ(paper[0], 'k');
  ASSERT_NE(paper.find('0'), std::string::npos);
  ASSERT_NE(paper.find('1'), std::string::npos);
  auto upper = paper;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto bare = paper;
  std::erase(bare, '-');
  auto spaced = paper;
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  spaced.insert(20, "\r\n  ");
  auto letters = upper;  // O for zero, I and L for one
  bool i_next = true;
  for (auto& c : letters) {
    if (c == '0') c = 'O';
    if (c == '1') {
      c = i_next ? 'I' : 'l';
      i_next = !i_next;
    }
  }
  // A 'u' is not in the alphabet, so it has to be skipped like punctuation. If it were given a
  // value, every later bit would shift and the key would come out different.
  auto skipped = paper;  // a 'u', punctuation and Korean between the symbols
  skipped.insert(4, "u.,!");
  skipped.insert(0, "열쇠: ");
  // If only ASCII letters were folded, this sign would be skipped, leaving 51 symbols and a "too
  // short" answer.
  const std::string kelvin = "\xE2\x84\xAA" + paper.substr(1);  // the Kelvin sign lower-cases to 'k'
  // The eight symbols after the 52nd are more than a key needs and must not change the result.
  const std::string longer = paper + "-zzzz-9999";
  for (const std::string& text : {upper, bare, spaced, letters, skipped, kelvin, longer}) {
    auto r = lockbox::from_paper(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, key) << text;
  }
}

TEST(PaperText, fewer_than_32_bytes_of_symbols_is_too_short) {
  auto bare = lockbox::to_paper(patterned(3, 5));
  std::erase(bare, '-');
  // 51 symbols give 255 bits, one short of the 256 in a key. The last text is 54 characters long,
  // but its three 'u's count for nothing, so length has to be measured in symbols and not in
  // characters.
  for (const std::string& text : {bare.substr(0, 51), std::string(), std::string("----"), bare.substr(0, 51) + "uuu"}) {
    auto r = lockbox::from_paper(text);
    EXPECT_EQ(error_of(r), kShort) << text;
  }
}

// ---------------------------------------------------------------------------
// The key file.

TEST_F(Lockbox, makes_the_key_once_in_a_private_file_and_reads_it_after) {
  auto first = lockbox::key_get_or_make();
  ASSERT_TRUE(first) << first.error();
  const std::string text = read_file(key_file());
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text, lockbox::to_paper(*first));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  // The folder did not exist before the call, so this is the mode the library itself gives it.
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(names_in(app), std::vector<std::string>{"cloud-backup.key"});  // no temporary left
  auto second = lockbox::key_get_or_make();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
}

TEST_F(Lockbox, a_key_file_with_white_space_around_its_text_is_accepted) {
  const Key key = patterned(9, 11);
  write_file(key_file(), "  " + lockbox::to_paper(key) + "\r\n");
  auto r = lockbox::key_get_or_make();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, key);
}

TEST_F(Lockbox, a_short_key_file_is_reported_on_every_use_and_never_replaced) {
  write_file(key_file(), "0123-4567");
  // The second round shows that the first did not quietly put a fresh key in place. Eight symbols
  // make 5 bytes, which is why the text is short.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(error_of(lockbox::key_get_or_make()), kShort);
  EXPECT_EQ(read_file(key_file()), "0123-4567");
}

TEST_F(Lockbox, no_key_is_made_beside_an_envelope_of_any_kind) {
  fs::create_directories(app);
  // The envelope's name alone must stop a new key, whatever stands under it. The last case is a
  // link to nothing: a check that follows links would report it as absent and go on to make a key.
  const std::vector<std::function<void()>> orphans = {
      [&] { write_file(envelope(), std::string(80, 'x')); },
      [&] { fs::create_directory(envelope()); },
      [&] { fs::create_symlink(app / "nowhere", envelope()); },
  };
  for (std::size_t i = 0; i < orphans.size(); ++i) {
    fs::remove_all(envelope());
    orphans[i]();
    EXPECT_EQ(error_of(lockbox::key_get_or_make()), kOrphan) << i;
    EXPECT_FALSE(fs::exists(key_file())) << i;
  }
}

TEST_F(Lockbox, a_key_file_that_cannot_be_read_is_reported_and_left_alone) {
  // A folder fails to read for any user, whereas taking away permissions would not stop a test run
  // as root.
  fs::create_directories(key_file());  // a folder where the key should be
  const auto r = lockbox::key_get_or_make();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(kKeyUnread, 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(key_file()));
}

TEST_F(Lockbox, processes_making_the_key_at_the_same_moment_all_get_the_one_key) {
  constexpr int kChildren = 8;
  // This file is the starting gate: the children poll for it, so that they all reach the key code
  // at nearly the same moment, after the last fork.
  const auto go = root / "go";
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit, so it never returns into the test framework or runs the fixture's
    // teardown on the folder it shares with the parent. Its answer travels through a file of its
    // own.
    if (pid == 0) {
      while (!fs::exists(go)) ::usleep(200);
      auto k = lockbox::key_get_or_make();
      write_file(root / ("child-" + std::to_string(i)), k ? hex(*k) : "error: " + k.error());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  write_file(go, "");
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A process that loses the race must return the stored key and not the one it had prepared;
  // otherwise it would lock a backup with a key that is kept nowhere.
  auto stored = lockbox::from_paper(read_file(key_file()));
  ASSERT_TRUE(stored) << stored.error();
  for (int i = 0; i < kChildren; ++i) EXPECT_EQ(read_file(root / ("child-" + std::to_string(i))), hex(*stored)) << i;
}

TEST_F(Lockbox, a_key_write_killed_at_any_file_call_leaves_no_key_or_the_whole_key) {
  // Walks the kill point forward one file call at a time until the action runs to its end without
  // being stopped. The second pass repeats the walk with torn writes. The limit of 60 only keeps
  // the loop from running on if the action never finishes.
  for (const bool tear : {false, true}) {
    bool finished = false;
    long at = 1;
    for (; !finished && at < 60; ++at) {
      SCOPED_TRACE("call " + std::to_string(at) + (tear ? ", torn" : ""));
      // Each kill point starts from nothing, so that remains of the previous round can neither
      // help nor hinder it.
      fs::remove_all(app);
      finished = testing_support::killed_at(
          &lockbox::use_file_ops, [] { (void)lockbox::key_get_or_make(); }, at, tear);
      // A key file that exists must be whole, because a partial one would be reported as short on
      // every later use and block backups.
      const bool made = fs::exists(key_file());
      std::string left;
      if (made) {
        left = read_file(key_file());
        EXPECT_EQ(left.size(), 64u);
      }
      // Whatever the crash left, the next backup gets a key, the stored one if any.
      auto next = lockbox::key_get_or_make();
      ASSERT_TRUE(next) << next.error();
      if (made) {
        EXPECT_EQ(lockbox::to_paper(*next), left);
      }
      if (finished) {
        EXPECT_TRUE(made);
      }
    }
    EXPECT_TRUE(finished);
    // The loop adds one after the finishing round, so a value above 4 means the action finished at
    // call 4 or later, with at least three rounds killed. This fails if the file calls are not
    // really being intercepted.
    EXPECT_GT(at, 4);
  }
}

// ---------------------------------------------------------------------------
// The envelope.

TEST(Envelope, opens_with_an_independent_argon2id_and_gcm_both_ways) {
  const Key key = patterned(42, 3);
  auto ours = lockbox::wrap_key(key, kPass);
  ASSERT_TRUE(ours) << ours.error();
  // The 80 bytes are 4 of magic, 16 of salt, 12 of nonce, 32 of encrypted key and 16 of tag.
  ASSERT_EQ(ours->size(), 80u);
  EXPECT_EQ(ours->substr(0, 4), "ZTW1");
  // Each side opens what the other made. Reading back only our own envelope would not notice a
  // mistake made the same way in both wrapping and unwrapping.
  const Json said = oracle::run("lockbox.mjs", {{"unwrap", {{{"envelope", hex(*ours)}, {"pass", kPass}}}},
                                                {"wrap", {{{"key", hex(key)}, {"pass", kPass}}}}});
  EXPECT_EQ(said["unwrap"][0].value("key", ""), hex(key));
  auto theirs = lockbox::unwrap_key(unhex(said["wrap"][0]), kPass);
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(*theirs, key);
  // The spaces at the ends are part of the pass phrase.
  EXPECT_EQ(error_of(lockbox::unwrap_key(*ours, "가나다라마바사아자차")), kWrongPass);
  // A fresh salt and nonce every time.
  auto again = lockbox::wrap_key(key, kPass);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *ours);
}

TEST(Envelope, a_pass_phrase_counts_characters_not_bytes) {
  // Tries both sides of the limit, nine and ten characters, in one-byte and in three-byte letters.
  const Key key = patterned(1, 1);
  EXPECT_EQ(error_of(lockbox::wrap_key(key, "123456789")), kTooShortPass);
  EXPECT_EQ(error_of(lockbox::wrap_key(key, "가나다라마바사아자")), kTooShortPass);  // 27 bytes, 9 characters
  EXPECT_TRUE(lockbox::wrap_key(key, "가나다라마바사아자차"));
  EXPECT_TRUE(lockbox::wrap_key(key, "1234567890"));
}

TEST(Envelope, damaged_or_foreign_envelopes_are_refused_with_their_own_sentence) {
  const Key key = patterned(7, 7);
  auto good = lockbox::wrap_key(key, kPass);
  ASSERT_TRUE(good);
  // Changes one bit in a copy, leaving the good envelope for the next case. Offsets 5, 21, 40 and
  // 79 fall into the salt, nonce, ciphertext and tag in turn.
  auto flipped = [&](std::size_t at) {
    auto e = *good;
    e[at] = static_cast<char>(e[at] ^ 0x01);
    return e;
  };
  // A key of 31 bytes wrapped properly: authentic, but not a key.
  const Json said = oracle::run("lockbox.mjs", {{"wrap", {{{"key", hex(key).substr(2)}, {"pass", kPass}}}}});
  // 31 bytes is one short of the magic, salt and nonce together, so there is nothing to try a pass
  // phrase on. At 40 bytes that head is complete, and the failure shows up only in decryption,
  // where damage and a wrong pass phrase cannot be told apart.
  const struct {
    std::string envelope;
    std::string pass;
    const char* error;
  } cases[] = {
      {"", kPass, kNoPassWay},
      {good->substr(0, 31), kPass, kNoPassWay},
      {"ZTW2" + good->substr(4), kPass, kNoPassWay},
      {good->substr(0, 40), kPass, kWrongPass},
      {flipped(5), kPass, kWrongPass},    // salt
      {flipped(21), kPass, kWrongPass},   // nonce
      {flipped(40), kPass, kWrongPass},   // ciphertext
      {flipped(79), kPass, kWrongPass},   // tag
      {*good, "another pass phrase", kWrongPass},
      {unhex(said["wrap"][0]), kPass, kKeyDamaged},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(lockbox::unwrap_key(c.envelope, c.pass)), c.error) << hex(c.envelope);
}

TEST_F(Lockbox, the_stored_envelope_answers_each_check_consistently) {
  using lockbox::PassVerdict;
  const Key key = patterned(5, 9);
  auto good = lockbox::wrap_key(key, kPass);
  ASSERT_TRUE(good);
  // One row for each state of the stored file, checked through every function that reads it. In
  // these rows "set" stays true for a damaged file unless it is empty, so the state alone does not
  // promise that a pass phrase can be checked. The value 2 covers both absent and damaged; only
  // pass_verdict and the read error separate them.
  const struct {
    const char* what;
    // No value means no file at all, which reads as empty without an error. An empty string means
    // a file of zero bytes, which counts as damaged.
    std::optional<std::string> file;
    const char* read_error;  // nullptr: reads (empty when absent)
    bool set;
    int right, wrong;
    PassVerdict verdict_right, verdict_wrong;
  } cases[] = {
      {"absent", std::nullopt, nullptr, false, 2, 2, PassVerdict::none, PassVerdict::none},
      {"empty", std::string(), kDamagedEnvelope, false, 2, 2, PassVerdict::damaged, PassVerdict::damaged},
      {"short", good->substr(0, 79), kDamagedEnvelope, true, 2, 2, PassVerdict::damaged, PassVerdict::damaged},
      {"long", *good + "x", kDamagedEnvelope, true, 2, 2, PassVerdict::damaged, PassVerdict::damaged},
      {"magic", "ZTW0" + good->substr(4), kDamagedEnvelope, true, 2, 2, PassVerdict::damaged,
       PassVerdict::damaged},
      {"good", *good, nullptr, true, 1, 0, PassVerdict::matches, PassVerdict::mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app);
    if (c.file) write_file(envelope(), *c.file);
    const auto read = lockbox::pass_read_checked();
    if (c.read_error) {
      EXPECT_EQ(error_of(read), c.read_error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.file.value_or(""));
    }
    EXPECT_EQ(lockbox::backup_pass_state(), (Json{{"set", c.set}, {"min", 10}}));
    EXPECT_EQ(lockbox::pass_matches(kPass), c.right);
    EXPECT_EQ(lockbox::pass_matches("another pass phrase"), c.wrong);
    EXPECT_EQ(lockbox::pass_verdict(kPass), c.verdict_right);
    EXPECT_EQ(lockbox::pass_verdict("another pass phrase"), c.verdict_wrong);
  }
}

TEST_F(Lockbox, an_envelope_write_killed_at_any_file_call_leaves_the_old_or_the_new) {
  const Key key = patterned(8, 1);
  // Both are wrapped once, before the loop. Every wrapping uses a new salt and nonce, so the
  // comparison below needs these very bytes.
  auto old_env = lockbox::wrap_key(key, "the old pass phrase");
  auto new_env = lockbox::wrap_key(key, "the new pass phrase");
  ASSERT_TRUE(old_env && new_env);
  for (const bool tear : {false, true}) {
    bool finished = false;
    long at = 1;
    for (; !finished && at < 40; ++at) {
      SCOPED_TRACE("call " + std::to_string(at) + (tear ? ", torn" : ""));
      fs::remove_all(app);
      fs::create_directories(app);
      // The old envelope is stored again before every kill, since an earlier round may have got as
      // far as replacing it.
      ASSERT_TRUE(lockbox::pass_store(*old_env));
      finished = testing_support::killed_at(
          &lockbox::use_file_ops, [&] { (void)lockbox::pass_store(*new_env); }, at, tear);
      const auto now = read_file(envelope());
      // A missing, partial or mixed envelope would take away the way in by pass phrase, so only
      // the two complete versions are allowed.
      EXPECT_TRUE(now == *old_env || now == *new_env);
      EXPECT_EQ(mode_of(envelope()), 0600u);
      if (finished) {
        EXPECT_EQ(now, *new_env);
      }
    }
    EXPECT_TRUE(finished);
    // As with the key, one is added after the finishing round: above 3 means at least two rounds
    // were really killed.
    EXPECT_GT(at, 3);
  }
}

// ---------------------------------------------------------------------------
// Locked files.

TEST_F(Lockbox, locked_files_open_with_an_independent_argon2id_and_gcm_both_ways) {
  const Key key = patterned(17, 29);
  // 2,097,169 bytes; being odd, the length cannot end on the boundary of a power-of-two buffer.
  const std::string big = testing_support::pattern_bytes((1 << 20) * 2 + 17, 3);  // crosses our pieces
  for (const bool with_pass : {false, true}) {
    for (const std::string& plain : {std::string(), std::string("x"), big}) {
      SCOPED_TRACE(std::to_string(plain.size()) + (with_pass ? " with pass" : ""));
      const auto ours = locked(plain, key, with_pass);
      const std::string stored_env = with_pass ? read_file(envelope()) : "";
      // The independent encoder makes a file from the same source and key. It gets the stored
      // envelope only when there is one, so both sides describe the same kind of file.
      Json lock = {{"key", hex(key)}, {"source", (work / "plain").string()}, {"out", (work / "theirs").string()}};
      if (with_pass) lock["envelope"] = hex(stored_env);
      const Json said = oracle::run(
          "lockbox.mjs",
          {{"unlock", {{{"key", hex(key)}, {"file", ours.string()}, {"out", (work / "opened").string()}}}},
           {"lock", {lock}}});
      ASSERT_FALSE(said["unlock"][0].contains("error")) << said.dump();
      EXPECT_TRUE(read_file(work / "opened") == plain);
      // Opening by key must also give back the envelope from the trailer byte for byte, or null
      // when the file has no trailer.
      EXPECT_EQ(said["unlock"][0]["envelope"], with_pass ? Json(hex(stored_env)) : Json(nullptr));

      // Removed so that the content checked below cannot be left from an earlier round.
      fs::remove(work / "mine");
      auto r = lockbox::unlock_file(work / "theirs", work / "mine", key);
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(read_file(work / "mine") == plain);
      auto into = lockbox::unlock_into(work / "theirs", key, work, "into");
      ASSERT_TRUE(into) << into.error();
      EXPECT_TRUE(read_file(*into) == plain);
      // unlock_into refuses a name that is taken, so its output has to go before the next round.
      fs::remove(*into);
    }
  }
}

TEST_F(Lockbox, an_empty_file_locks_to_52_bytes_or_144_with_the_pass_trailer) {
  const Key key = patterned(2, 2);
  // With no plaintext, what remains is 8 bytes of magic, 16 of salt, 12 of nonce and 16 of tag:
  // 52. The trailer adds the 80-byte envelope, a 4-byte length and 8 bytes of end mark, 92 more,
  // which makes 144.
  EXPECT_EQ(fs::file_size(locked("", key, false, "bare")), 52u);
  const auto with = locked("", key, true, "with");
  EXPECT_EQ(fs::file_size(with), 144u);
  EXPECT_EQ(mode_of(with), 0600u);
  // Two lockings of the same source differ.
  EXPECT_NE(read_file(locked("", key, true, "again")), read_file(with));
}

TEST_F(Lockbox, a_locked_file_opens_by_its_pass_phrase_and_without_its_trailer_by_key) {
  const Key key = patterned(4, 6);
  const auto file = locked("the shop's wallet", key, true);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto by_pass = lockbox::key_from_pass(fd, kPass);
  ASSERT_TRUE(by_pass) << by_pass.error();
  EXPECT_EQ(*by_pass, key);
  // The same descriptor is used a second time. The answer is "wrong pass phrase" and not "no way
  // in by pass phrase", so the trailer was found again after the first call.
  EXPECT_EQ(error_of(lockbox::key_from_pass(fd, "not the pass phrase")), kWrongPass);
  ::close(fd);

  const std::string whole = read_file(file);
  // 92 bytes is the whole trailer. The rest is a complete locked file that still opens by key but
  // no longer by pass phrase.
  write_file(work / "cut", whole.substr(0, whole.size() - 92));
  auto r = lockbox::unlock_into(work / "cut", key, work, "from-cut");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), "the shop's wallet");
  const int cut = ::open((work / "cut").c_str(), O_RDONLY);
  EXPECT_EQ(error_of(lockbox::key_from_pass(cut, kPass)), kNoPassWay);
  ::close(cut);
}

TEST_F(Lockbox, damaged_files_are_refused_and_leave_the_output_as_it_was) {
  const Key key = patterned(6, 13);
  const std::string plain = "0123456789abcdef0123456789";
  const std::string good = read_file(locked(plain, key, true));
  const std::size_t L = good.size();
  // The 26 bytes of plaintext make a body of 78 and a file of 170. Bytes 0 to 35 are the head, 36
  // to 61 the ciphertext, 62 to 77 the tag, and the trailer begins at 78.
  const std::size_t body = L - 92;
  auto flip = [&](std::size_t at) {
    auto f = good;
    f[at] = static_cast<char>(f[at] ^ 0x40);
    return f;
  };
  // Writes the length lowest byte first into the four bytes before the end mark, offsets 158 to
  // 161 here. A length of 80 is stored as 0x50 and three zero bytes.
  auto with_length = [&](std::uint32_t m) {
    auto f = good;
    for (int i = 0; i < 4; ++i) f[L - 12 + i] = static_cast<char>((m >> (8 * i)) & 0xFF);
    return f;
  };
  // A trailer whose length does not fit is taken as part of the body, so the tag fails and the
  // answer is "wrong key". L - 11 is 159, and with the 12 closing bytes that is 171, one more than
  // the file has. Damage inside the envelope still opens, since the key does not depend on it.
  // Under 36 bytes the head is incomplete; from 36 to 51 there is no room for the tag.
  const struct {
    const char* what;
    std::string file;
    const char* error;  // nullptr: opens
  } cases[] = {
      {"salt", flip(10), kWrongKey},
      {"nonce", flip(30), kWrongKey},
      {"ciphertext", flip(40), kWrongKey},
      {"tag", flip(body - 1), kWrongKey},
      {"envelope in the trailer", flip(body + 40), nullptr},
      {"trailer length 0", with_length(0), kWrongKey},
      {"trailer length past the start", with_length(static_cast<std::uint32_t>(L - 11)), kWrongKey},
      {"cut inside the ciphertext", good.substr(0, 60), kWrongKey},
      {"cut inside the trailer", good.substr(0, L - 5), kWrongKey},
      {"35 bytes", good.substr(0, 35), kNotOurs},
      {"another magic", "ZTRLOCK2" + good.substr(8), kNotOurs},
      {"36 bytes", good.substr(0, 36), kCut},
      {"51 bytes", good.substr(0, 51), kCut},
      {"body of 40 with a trailer", good.substr(0, 40) + good.substr(body), kCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(work / "case", c.file);
    write_file(work / "out", "what was there");
    // Listed after the case and the old output are written, so any further name seen later was
    // left by a refused attempt.
    const auto before = names_in(work);
    const auto r = lockbox::unlock_file(work / "case", work / "out", key);
    const auto into = lockbox::unlock_into(work / "case", key, work, "into");
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(work / "out"), plain);
      ASSERT_TRUE(into) << into.error();
      // Taken away so that a later case can use the name "into" again.
      fs::remove(*into);
      continue;
    }
    EXPECT_EQ(error_of(r), c.error);
    EXPECT_EQ(error_of(into), c.error);
    EXPECT_EQ(read_file(work / "out"), "what was there");
    EXPECT_EQ(names_in(work), before);  // no temporary, no "into"
  }
  // The right file with the wrong key.
  write_file(work / "case", good);
  EXPECT_EQ(error_of(lockbox::unlock_into(work / "case", patterned(6, 14), work, "into")), kWrongKey);
  EXPECT_FALSE(fs::exists(work / "into"));
}

TEST_F(Lockbox, opening_into_a_folder_makes_one_new_private_file_and_nothing_else) {
  const Key key = patterned(3, 3);
  const auto file = locked("plaintext", key, false);
  fs::remove(work / "plain");
  write_file(work / "taken", "the live wallet");
  const auto before = names_in(work);

  // The existing file here plays the live wallet: a name that is taken must be refused, never
  // replaced, unlike unlock_file, which does replace its output.
  EXPECT_NE(error_of(lockbox::unlock_into(file, key, work, "taken")).find("같은 이름의 파일이 이미 있어"),
            std::string::npos);
  EXPECT_EQ(read_file(work / "taken"), "the live wallet");
  // The link points to a file that does not exist. Creating the output through it would make
  // "elsewhere" appear, so the name itself has to count as taken.
  fs::create_symlink(work / "elsewhere", work / "link");
  EXPECT_NE(error_of(lockbox::unlock_into(file, key, work, "link")), "(went through)");
  EXPECT_FALSE(fs::exists(work / "elsewhere"));  // not written through the link
  fs::remove(work / "link");
  // The name must be a single plain file name. An empty one, a dot name or one with a slash could
  // lead to the folder itself or out of it.
  for (const std::string name : {"", ".", "..", "a/b", "../up"})
    EXPECT_FALSE(lockbox::unlock_into(file, key, work, name)) << name;
  EXPECT_EQ(names_in(work), before);

  // A link in place of the locked file is not followed.
  fs::create_symlink(file, work / "locked-link");
  EXPECT_FALSE(lockbox::unlock_into(work / "locked-link", key, work, "via-link"));
  fs::remove(work / "locked-link");

  // The descriptor form reads from the start wherever the descriptor stands.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char sink[64];
  // Reads to the end on purpose: a reader that went on from the current position would find no
  // bytes at all.
  while (::read(fd, sink, sizeof sink) > 0) {
  }
  auto r = lockbox::unlock_into(fd, key, work, "opened");
  ::close(fd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, work / "opened");
  EXPECT_EQ(read_file(*r), "plaintext");
  EXPECT_EQ(mode_of(*r), 0600u);
}

TEST_F(Lockbox, a_damaged_envelope_or_an_unreadable_source_stops_locking) {
  const Key key = patterned(1, 2);
  // Locking must stop here, because going on would either copy a useless envelope into the backup
  // or silently leave out the way in by pass phrase.
  write_file(envelope(), "not an envelope");
  write_file(work / "plain", "x");
  EXPECT_EQ(error_of(lockbox::lock_file(work / "plain", work / "out", key)), kDamagedEnvelope);
  EXPECT_FALSE(fs::exists(work / "out"));
  // A source that cannot be read leaves the old output as it was.
  fs::remove(envelope());
  write_file(work / "out", "the last good lock");
  // The two sources fail at different steps: the missing one cannot be opened, while a folder can
  // be opened for reading but gives an error on the read. Both must end in the same sentence with
  // the old output still in place.
  for (const auto& source : {work / "missing", work}) {
    const auto r = lockbox::lock_file(source, work / "out", key);
    EXPECT_EQ(error_of(r).rfind("읽지 못했습니다: ", 0), 0u) << error_of(r);
  }
  EXPECT_EQ(read_file(work / "out"), "the last good lock");
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"out", "plain"}));
}

TEST(StripWrap, finds_the_trailer_only_where_its_length_fits) {
  // Builds the 12 closing bytes of a trailer: the length, lowest byte first, and the end mark.
  auto tail = [](std::uint32_t m) {
    std::string t;
    for (int i = 0; i < 4; ++i) t += static_cast<char>((m >> (8 * i)) & 0xFF);
    return t + "ZTWEND12";
  };
  const std::string body(40, 'b');
  const std::string env(80, 'e');
  // The number is the expected body size. With 92 bytes, a length of 80 fits exactly and leaves an
  // empty body, while 81 needs 93 and leaves the input whole. A length of 7 would fit its 19 bytes
  // but is still refused; 20 bytes is the smallest input that splits. The split checks neither the
  // size nor the magic of the envelope, as the 8-byte one shows.
  const struct {
    const char* what;
    std::string bytes;
    std::size_t body;
    std::optional<std::string> envelope;
  } cases[] = {
      {"valid", body + env + tail(80), 40, env},
      {"length 0", body + tail(0), 52, std::nullopt},
      {"length reaching the start", env + tail(80), 0, env},
      {"length past the start", env + tail(81), 92, std::nullopt},
      {"no end magic", body + env + tail(80).substr(0, 11) + "3", 132, std::nullopt},
      {"19 bytes", std::string(7, 'x') + tail(7), 19, std::nullopt},
      {"20 bytes", std::string(8, 'x') + tail(8), 0, std::string(8, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = lockbox::strip_wrap(c.bytes);
    EXPECT_EQ(s.body, std::string_view(c.bytes).substr(0, c.body));
    // Both sides become strings of their own, so that content is compared and an absent envelope
    // stays distinct from an empty one.
    EXPECT_EQ(s.envelope ? std::optional<std::string>(std::string(*s.envelope)) : std::nullopt, c.envelope);
  }
}

// Damaged inputs of every shape: the reader never opens anything but the
// original plaintext, never leaves a file behind when it refuses, and its
// trailer split always adds up.
TEST_F(Lockbox, damaged_locked_files_open_as_the_original_or_not_at_all) {
  const Key key = patterned(11, 5);
  const std::string plain = "wallet bytes, a shop file and a readme";
  const std::string good = read_file(locked(plain, key, true));
  // The source and the first locked file are removed because the listing at the end of each round
  // must hold exactly three names.
  fs::remove(work / "plain");
  fs::remove(work / "f.ztlock");
  const auto out = work / "out";
  fs::create_directories(out);
  EXPECT_TRUE(rc::check("damaged copies", [&] {
    std::string f = good;
    // The upper bound is not included: one to three edits, each picked from four kinds.
    const int edits = *rc::gen::inRange(1, 4);
    for (int i = 0; i < edits; ++i) {
      switch (*rc::gen::inRange(0, 4)) {
        case 0:
          // The new size is below the old one, so this edit always cuts at least one byte.
          if (!f.empty()) f.resize(*rc::gen::inRange<std::size_t>(0, f.size()));
          break;
        case 1:
          if (!f.empty()) {
            const auto at = *rc::gen::inRange<std::size_t>(0, f.size());
            // The mask runs from 1 to 255 and never 0, so the byte really changes.
            f[at] = static_cast<char>(f[at] ^ *rc::gen::inRange(1, 256));
          }
          break;
        case 2:
          f += *rc::gen::container<std::string>(*rc::gen::inRange(1, 40), rc::gen::arbitrary<char>());
          break;
        default: {
          // A random length before a genuine end mark takes the split past its first check, so
          // that the length itself is put to the test.
          const auto m = *rc::gen::arbitrary<std::uint32_t>();
          std::string t;
          for (int b = 0; b < 4; ++b) t += static_cast<char>((m >> (8 * b)) & 0xFF);
          f += t + "ZTWEND12";
        }
      }
    }
    const auto split = lockbox::strip_wrap(f);
    // The body must be the front part of the input, and the pieces must add up: body, envelope and
    // the 12 closing bytes, or the body alone when no trailer was found.
    RC_ASSERT(std::string_view(f).substr(0, split.body.size()) == split.body);
    if (split.envelope) RC_ASSERT(split.body.size() + split.envelope->size() + 12 == f.size());
    else RC_ASSERT(split.body.size() == f.size());

    write_file(work / "case", f);
    const auto r = lockbox::unlock_into(work / "case", key, out, "plain");
    // Success is allowed, since an edit may touch only the envelope in the trailer or a later edit
    // may undo an earlier one. What it must never give is any other text.
    if (r) {
      RC_ASSERT(read_file(*r) == plain);
      fs::remove(*r);
    }
    RC_ASSERT(fs::is_empty(out));
    // Written anew in each round, because a successful unlock_file replaces it.
    write_file(work / "kept", "what was there");
    const auto replaced = lockbox::unlock_file(work / "case", work / "kept", key);
    // Both ways of opening must agree on the same bytes. They differ only in the output: one makes
    // a new file, the other replaces an old one and keeps it when refused.
    RC_ASSERT(static_cast<bool>(replaced) == static_cast<bool>(r));
    RC_ASSERT(read_file(work / "kept") == (replaced ? plain : std::string("what was there")));
    RC_ASSERT(names_in(work) == (std::vector<std::string>{"case", "kept", "out"}));
  }));
}

}  // namespace
}  // namespace lockbox_test
