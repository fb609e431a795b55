// The staff refund: its journal on disk, the repeated-request check, the
// limits and the amount conversion, the address test against an independent
// Base58Check, and the flow with a backend the test stages, so that every
// outcome of a verification and a send can be shown.
#include "shop/refund_staff.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "shop/ledger.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/journal_files.h"

namespace staff_refund_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Two valid main-network key-hash addresses, a test-network one and a
// script-hash one (payloads 0x11… and 0x22…).
const std::string kPayer = "RAqS1bAuWqW2f6ufsU5H4XpKfy5Pqj2oHz";
// Serves as an address that passes the format check but is not where the payment came from, so a
// refusal of it must come from comparing payers.
const std::string kOther = "RCPfwfTXRrCVFCT9GmAS2YJSafhC2XqEbD";
const std::string kTestnet = "mh5CE8Nbj38iND267s4XnvhSmhDW7yWc6Q";
const std::string kScriptHash = "r7nq4KemY2EMMyZ3PUj38Jh6hF3swuA21m";
// 64 lower-case hex digits, the form the flow accepts for a payment; the same string with 63
// digits is refused in the flow's table of checks.
const std::string kPaymentTxid = std::string(64, 'e');
// 32 lower-case hex digits. Dropping one, adding one or using capitals makes the flow refuse the
// request before it reserves anything.
const std::string kRequest = "0123456789abcdef0123456789abcdef";

template <class T>
std::string error_of(const Result<T>& r) {
  // Folds success and failure into one string, so a single table can hold both accepted and
  // refused inputs.
  return r ? std::string("(went through)") : r.error();
}

refund::Reservation reservation(std::string id, const char* state, std::int64_t day = 0, double usd = 10) {
  // The entries share one payment and one order, so in the flow tests they all weigh on the same
  // sale. The default 100 units are only 0.000001 RVN; tests about what is left of a payment set
  // larger amounts themselves.
  return {std::move(id), kPaymentTxid, "Rorder", kPayer, day, usd, 1000, "KRW", 100, state, std::nullopt, 140.0,
          std::nullopt};
}

// A journal file with one reservation whose members are patched.
std::string journal_with(const Json& patch, const std::vector<std::string>& drop = {}) {
  // Starts from an entry that loads, so whatever the caller patches or drops is the only possible
  // reason for a refusal. Patches go in first and drops after them, so a key named in both ends up
  // missing.
  Json entry = refund::reservation_json(reservation("a1", "complete"));
  for (const auto& [k, v] : patch.items()) entry[k] = v;
  for (const auto& k : drop) entry.erase(k);
  return Json{{"reservations", Json::array({entry})}}.dump();
}

// ---------------------------------------------------------------------------
// The journal file.

class StaffJournal : public testing::Test {
 protected:
  TempDir tmp;
  // The app folder does not exist yet when a test begins, so the first save must succeed without
  // it. The member order matters too: path is built from tmp, and store from path.
  fs::path path = tmp.path() / "app" / "staff-refund-reservations.json";
  refund::FileJournal store{path};
};

// Bad files fall into two groups. Bytes that do not have the journal's shape (broken JSON, a
// repeated key, a missing or wrongly typed member) count as damaged. A well-shaped entry with an
// impossible value, such as a zero amount or an unknown state, counts as not verified.
TEST_F(StaffJournal, reading_answers_each_kind_of_bad_file_with_its_sentence) {
  const std::string kDamaged = "환불 기록이 손상되었습니다. 사장님이 기록을 확인하기 전에는 다시 보내지 마세요.";
  const std::string kInvalid = "환불 기록을 검증하지 못했습니다. 사장님께 부탁하세요.";
  const std::string kFine = "(went through)";
  // One syllable is three bytes in UTF-8, so 100 of them make 300 bytes and the 101st makes 303.
  // The flow puts the same bound on a new request's reason: 300 bytes pass and 301 do not.
  const std::string syllables100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "가";
    return s;
  }();
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;
  };
  // The repeated-key entry is made by inserting a second state pair just before the real one. Both
  // copies hold valid words, so only the repetition itself can be refused; a parser that quietly
  // kept the last value would let it through.
  const Case kCases[] = {
      {"not JSON", "{", kDamaged},
      {"no list", R"({"entries":[]})", kDamaged},
      {"a key twice", R"({"reservations":[],"reservations":[]})", kDamaged},
      {"a key twice in an entry", journal_with({}).replace(journal_with({}).find("\"state\""), 0, R"("state":"complete",)"),
       kDamaged},
      {"no sats", journal_with({}, {"sats"}), kDamaged},
      {"negative sats", journal_with({{"sats", -1}}), kDamaged},
      {"day as text", journal_with({{"day", "0"}}), kDamaged},
      {"reason as number", journal_with({{"reason", 3}}), kDamaged},
      {"another state word", journal_with({{"state", "sent"}}), kInvalid},
      {"state in capitals", journal_with({{"state", "COMPLETE"}}), kInvalid},
      {"empty state", journal_with({{"state", ""}}), kInvalid},
      {"usd 0", journal_with({{"usd", 0}}), kInvalid},
      {"amount -1", journal_with({{"amount", -1}}), kInvalid},
      {"sats 0", journal_with({{"sats", 0}}), kInvalid},
      {"rate 0", journal_with({{"rate", 0}}), kInvalid},
      {"reason of 101 syllables", journal_with({{"reason", syllables100 + "가"}}), kInvalid},
      {"reason of 100 syllables", journal_with({{"reason", syllables100}}), kFine},
      {"no txid, rate or reason", journal_with({}, {"txid", "rate", "reason"}), kFine},
      {"an unknown key", journal_with({{"note", "x"}}), kFine},
  };
  for (const Case& c : kCases) {
    testing_support::write_file(path, c.bytes);
    EXPECT_EQ(error_of(store.load()), c.answer) << c.what;
  }
  // The three optional members may be missing from the file, and they must come back as absent
  // rather than as an empty text or a zero rate.
  testing_support::write_file(path, journal_with({}, {"txid", "rate", "reason"}));
  const auto bare = store.load().value().reservations.at(0);
  EXPECT_FALSE(bare.txid || bare.rate || bare.reason);
}

TEST_F(StaffJournal, a_missing_file_is_empty_and_the_size_limit_is_eight_mebibytes) {
  EXPECT_TRUE(store.load().value().reservations.empty());
  std::string bytes = R"({"reservations":[]})";
  // 8388608 is 8 × 1024 × 1024. Trailing spaces are legal JSON whitespace, so the padded file
  // still parses, and the one extra byte below can only be refused for its size.
  bytes.resize(8388608, ' ');
  testing_support::write_file(path, bytes);
  EXPECT_EQ(error_of(store.load()), "(went through)");
  testing_support::write_file(path, bytes + " ");
  EXPECT_EQ(error_of(store.load()), "환불 기록이 너무 큽니다. 사장님이 기록을 확인해 주세요.");
  fs::remove(path);
  // A folder in the journal's place exists but cannot be read as a file. It must not be taken for
  // a missing journal, because an empty answer would forget earlier refunds and allow them to be
  // paid again.
  fs::create_directories(path);
  EXPECT_EQ(error_of(store.load()), "환불 기록을 읽지 못했습니다. 사장님이 저장소를 확인해 주세요.");
}

TEST_F(StaffJournal, saves_compact_private_and_whole_with_every_key_in_order) {
  refund::RefundJournal journal;
  journal.reservations = {reservation("a1", "complete"), reservation("b2", "reserved")};
  journal.reservations[0].txid = std::string(64, 'c');
  // The second entry has neither rate, txid nor reason, so the key list below shows that absent
  // values are still written, as null, rather than left out.
  journal.reservations[1].rate = std::nullopt;
  ASSERT_TRUE(store.save(journal));
  const std::string bytes = testing_support::read_file(path);
  // No string in these two entries contains a space or a newline, so finding one would mean the
  // writer had added formatting.
  EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos) << bytes;
  const Json doc = Json::parse(bytes);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["reservations"][1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "payment_txid", "order_address", "to", "day", "usd",
                                            "amount", "currency", "sats", "state", "txid", "rate", "reason"}));
  EXPECT_TRUE(doc["reservations"][1]["rate"].is_null());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner of the file may read or write it; the mask keeps the permission bits and drops
  // the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The journal must be the folder's only entry, which shows that the file used for writing was
  // renamed into place or removed.
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path().filename(), path.filename()) << "left behind: " << e.path();
  const auto back = store.load();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(refund::reservation_json(back->reservations[0]), doc["reservations"][0]);
}

TEST_F(StaffJournal, a_failed_save_keeps_the_old_journal_and_leaves_no_temporary_file) {
  refund::RefundJournal old;
  old.reservations = {reservation("a1", "complete")};
  ASSERT_TRUE(store.save(old));
  const std::string before = testing_support::read_file(path);
  refund::RefundJournal next = old;
  next.reservations.push_back(reservation("b2", "reserved"));
  // Fail each call of the write in turn, up to the rename.
  for (long call = 1;; ++call) {
    // The n-th file call of this one save fails with an input/output error. Each round uses a
    // fresh counter, so the fault moves one call further along the write.
    journal_test::FailAt failing(call, EIO);
    refund::use_journal_ops(&failing);
    const auto saved = store.save(next);
    // The hook holds a pointer to a local object, so it is taken back before that object ends, and
    // also before the checks and the restoring save below use the files.
    refund::use_journal_ops(nullptr);
    // Once the chosen number lies beyond the last call of a save, nothing fails, the save
    // succeeds, and every step has had its turn.
    if (saved) break;
    EXPECT_EQ(saved.error(),
              "환불 기록을 안전하게 저장하지 못했습니다. 사장님이 저장소를 확인하기 전에는 다시 보내지 마세요.");
    const std::string now = testing_support::read_file(path);
    // Only a failed folder flush comes after the new journal is in place.
    if (failing.log().at(call - 1).find("sync_dir") == std::string::npos) {
      EXPECT_EQ(now, before) << failing.log().at(call - 1);
    }
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      EXPECT_EQ(e.path().filename(), path.filename()) << "call " << call << " left " << e.path();
    // Keeps a save that never succeeds from looping for ever.
    ASSERT_LT(call, 20);
    // A failed folder flush may have left the new journal in place. Writing the old one back makes
    // the comparison with the earlier bytes valid for the next round.
    ASSERT_TRUE(store.save(old));
  }
}

TEST_F(StaffJournal, a_power_cut_anywhere_in_a_save_leaves_the_old_or_the_new_journal) {
  refund::RefundJournal old;
  old.reservations = {reservation("a1", "complete")};
  ASSERT_TRUE(store.save(old));
  refund::RefundJournal next = old;
  next.reservations.push_back(reservation("b2", "dispatching"));
  const Json old_json = refund::reservation_json(old.reservations[0]);

  // Created after the old journal is on disk, so that the old journal is the state every simulated
  // cut starts from.
  journal_test::PowerModel power(path.parent_path());
  refund::use_journal_ops(&power);
  const auto saved = store.save(next);
  refund::use_journal_ops(nullptr);
  ASSERT_TRUE(saved) << saved.error();
  bool saw_new = false;
  // Runs from 0 calls, a cut before the save has done anything, up to and including the last call.
  // One point in time can yield several images, since a cut may or may not keep what was not yet
  // flushed.
  for (long calls = 0; calls <= power.calls(); ++calls) {
    for (const auto& image : power.after_calls(calls)) {
      TempDir after;
      // Each image is laid out in a folder of its own and read through a new store, as a program
      // would after the restart.
      journal_test::materialize(image, after.path() / "app");
      refund::FileJournal back(after.path() / "app" / path.filename());
      const auto loaded = back.load();
      ASSERT_TRUE(loaded) << "after " << calls << " calls: " << loaded.error();
      ASSERT_GE(loaded->reservations.size(), 1u);
      // The old refund must survive in either outcome; losing it would free its payment and its
      // share of the day's limit.
      EXPECT_EQ(refund::reservation_json(loaded->reservations[0]), old_json);
      if (loaded->reservations.size() == 2) saw_new = true;
    }
  }
  // Without this the loop would also pass if the new journal never appeared in any image.
  EXPECT_TRUE(saw_new);
}

TEST(StaffPriorRequest, a_cancelled_twin_is_handed_back_anything_else_is_held) {
  refund::RefundJournal j;
  // The id c1 stands here twice, cancelled first and complete later. The cancelled entry decides
  // the answer when the request matches it, and the later one does not change that.
  j.reservations = {reservation("c1", "cancelled"), reservation("d1", "complete"), reservation("c1", "complete")};
  j.reservations[1].order_address = "Rorder";
  const std::string kHeld =
      "이 요청은 이미 환불 기록에 있습니다. 사장님이 거래 결과를 확인해 주세요. 같은 환불을 다시 보내지 마세요.";
  const std::string kTwin = "전송 전에 환불이 취소되었습니다. 주소와 금액을 확인한 뒤 새 요청으로 다시 진행하세요.";
  // An id the journal does not know yields no answer at all, which lets the flow carry on.
  EXPECT_FALSE(refund::prior_request(j, "n1", "Rorder", 1000, kPayer, ""));

  // No stored reason: any reason of the new request matches.
  const auto twin = refund::prior_request(j, "c1", "Rorder", 1000, kPayer, "아무 사유");
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->body(), Json({{"error", kTwin},
                                {"refund_outcome", "not_sent"},
                                {"request_id", "c1"},
                                {"request", {{"order_address", "Rorder"}, {"to", kPayer}, {"amount", 1000.0},
                                             {"reason", nullptr}}}}));
  // The amounts must agree far more closely than any currency needs: a difference of 0.0000000001
  // already makes this another request under a used id, so it is held instead of handed back.
  EXPECT_EQ(refund::prior_request(j, "c1", "Rorder", 1000.0000000001, kPayer, "")->body(),
            Json({{"error", kHeld}, {"refund_outcome", "unresolved"}}));
  EXPECT_EQ(refund::prior_request(j, "c1", "Rorder", 1000, kOther, "")->message, kHeld);
  // Everything matches here except the state. Only a cancelled refund surely sent nothing; for a
  // complete one a hand-back would invite a second payment.
  EXPECT_EQ(refund::prior_request(j, "d1", "Rorder", 1000, kPayer, "")->body(),
            Json({{"error", kHeld}, {"refund_outcome", "unresolved"}}));
  // Once a reason is stored it becomes part of the match, unlike the absent one above. The request
  // member is filled only in a hand-back, which is what the last line tests.
  j.reservations[0].reason = "변심";
  EXPECT_EQ(refund::prior_request(j, "c1", "Rorder", 1000, kPayer, "다른 사유")->message, kHeld);
  EXPECT_TRUE(refund::prior_request(j, "c1", "Rorder", 1000, kPayer, "변심")->request);
}

// ---------------------------------------------------------------------------
// Limits and amounts.

TEST(StaffLimits, dollars_turn_into_round_figures_of_the_shop_currency) {
  // The limits are 25 dollars for one refund and 80 for a day, converted and then rounded to a
  // step that grows with the raw figure: 5 below 100, 10 below 1 000, 1 000 below 10 000, and 10
  // 000 from there on.
  struct Case {
    const char* currency;
    std::optional<double> per_usd;
    double once, day;
  };
  // At 1 380 won, 25 dollars are 34 500, or 3.45 steps of 10 000, giving 30 000; 80 dollars are
  // 110 400, giving 110 000. At 150 yen the two figures use different steps: 3 750 becomes 4 000
  // and 12 000 becomes 10 000. A missing, zero or negative rate falls back to fixed won figures,
  // while the euro without a rate gets limits of 0, which allow no refund.
  const Case kCases[] = {
      {"KRW", 1380, 30000, 110000}, {"KRW", 1450, 40000, 120000}, {"KRW", std::nullopt, 30000, 100000},
      {"JPY", 150, 4000, 10000},    {"EUR", 0.92, 25, 75},        {"GBP", 0.79, 20, 65},
      {"CNY", 7.2, 180, 580},       {"MXN", 20, 500, 2000},       {"XXX", 0.01, 5, 5},
      {"EUR", std::nullopt, 0, 0},  {"KRW", 0, 30000, 100000},    {"KRW", -3, 30000, 100000},
      {"KRW", 1300, 30000, 100000},  // 32 500: 3.25 steps round down
      {"KRW", 1400, 40000, 110000},  // 35 000: 3.5 steps round up
      {"AAA", 3.9996, 100, 320},     // raw 99.99 in steps of 5, 319.97 in tens
      {"AAA", 4, 100, 320},          // raw 100 in steps of 10
      {"AAA", 39.96, 1000, 3000},    // raw 999 in tens
      {"AAA", 40, 1000, 3000},       // raw 1 000 in thousands
      {"AAA", 400, 10000, 30000},    // raw 10 000 in ten thousands
      {"AAA", 0.096, 5, 10},         // raw 2.4 is never below one step
  };
  for (const Case& c : kCases) {
    const auto limits = refund::limits_from_fx(c.currency, c.per_usd);
    EXPECT_EQ(limits.once, c.once) << c.currency << " " << c.per_usd.value_or(-1);
    EXPECT_EQ(limits.day, c.day) << c.currency << " " << c.per_usd.value_or(-1);
    EXPECT_EQ(limits.currency, c.currency);
  }
}

TEST(StaffLimits, amounts_in_rvn_become_whole_units_within_the_supply) {
  struct Case {
    double rvn;
    std::string answer;
  };
  // One RVN is 100 000 000 units. 0.000000004 RVN is 0.4 of a unit and rounds to nothing, while
  // 0.000000005 is half a unit and rounds up to 1. The largest accepted amount gives 2.1 × 10^18
  // units, which still fits in 64 bits. NaN needs its own check, because every ordered comparison
  // with it is false.
  const Case kCases[] = {
      {0, "환불 금액을 확인해 주세요."},
      {-1, "환불 금액을 확인해 주세요."},
      {std::numeric_limits<double>::quiet_NaN(), "환불 금액을 확인해 주세요."},
      {std::numeric_limits<double>::infinity(), "환불 금액을 확인해 주세요."},
      {0.000000004, "환불 금액이 너무 작거나 큽니다."},
      {0.000000005, "1"},
      {21000000000, "2100000000000000000"},
      {21000000001, "환불 금액을 확인해 주세요."},
      {50, "5000000000"},
  };
  for (const Case& c : kCases) {
    const auto units = refund::sats(c.rvn);
    EXPECT_EQ(units ? std::to_string(*units) : units.error(), c.answer) << c.rvn;
  }
}

TEST(StaffLimits, the_day_is_the_utc_day_and_cancelled_refunds_count_nowhere) {
  // A UTC midnight, a whole multiple of 86 400, so the last second of the day maps back to it and
  // the next second starts a new day.
  const std::int64_t today = 1'760'054'400;
  EXPECT_EQ(refund::day_key(today + 86399), today);
  EXPECT_EQ(refund::day_key(today + 86400), today + 86400);
  // Times before 1970 must round down. Plain integer division rounds towards zero and would put -1
  // into day 0.
  EXPECT_EQ(refund::day_key(-1), -86400);
  refund::RefundJournal j;
  j.reservations = {reservation("a", "complete", today, 20), reservation("b", "cancelled", today, 30),
                    reservation("c", "complete", today - 86400, 50), reservation("d", "dispatching", today, 5),
                    reservation("e", "reserved", today, 1)};
  // 20 + 5 + 1: the complete, dispatching and reserved refunds of today. An unfinished refund
  // already takes its share, or several open ones could together pass the limit. The cancelled 30
  // and yesterday's 50 stay out.
  EXPECT_EQ(refund::used_usd(j, today), 26);
  EXPECT_EQ(refund::used_usd({}, today), 0);
}

TEST(StaffAddress, only_main_network_key_hash_addresses_pass_as_an_independent_decoder_reads_them) {
  // Payloads: main-network key hash (60), script hash (122), test network
  // (111), and 60 with a short and a long hash.
  const std::vector<std::string> payloads = {
      "3c" + std::string(40, '1'), "3c" + std::string(40, 'a'), "7a" + std::string(40, '1'),
      "6f" + std::string(40, '1'), "3c" + std::string(38, '1'), "3c" + std::string(42, '1'),
      "00" + std::string(40, '1')};
  // The expected answers come from a separate program, so a mistake in the shop's own Base58Check
  // code cannot hide by appearing on both sides.
  const Json encoded = oracle::run("address.mjs", Json{{"encode", payloads}})["encode"];
  std::vector<std::string> corpus;
  for (const auto& a : encoded) {
    const std::string text = a.get<std::string>();
    corpus.push_back(text);
    std::string changed = text;
    // Swaps the middle character for another one of the Base58 alphabet, and never for itself. The
    // text stays well formed, so only the checksum can expose it.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'x' ? 'y' : 'x';
    corpus.push_back(changed);
    corpus.push_back(text.substr(0, text.size() - 1));
  }
  // Adds the empty text, a lone letter, the four characters Base58 leaves out, and a good address
  // with a space in front, which must not be trimmed away.
  corpus.insert(corpus.end(), {"", "R", "0OIl", " " + encoded[0].get<std::string>()});
  const Json decoded = oracle::run("address.mjs", Json{{"decode", corpus}})["decode"];
  int passing = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    // 42 hex digits are 21 bytes: one version byte and a 20-byte hash. 3c is 60, the main
    // network's key-hash version. The 19-byte and 21-byte hashes have the right version but come
    // to 40 and 44 digits.
    const bool expected = decoded[i].is_string() && decoded[i].get<std::string>().size() == 42 &&
                          decoded[i].get<std::string>().starts_with("3c");
    passing += expected;
    EXPECT_EQ(refund::mainnet_address(corpus[i]), expected) << corpus[i];
  }
  // Only the first two payloads qualify. The count also catches an oracle that decodes nothing,
  // with which a checker refusing everything would agree.
  EXPECT_EQ(passing, 2);
  EXPECT_TRUE(refund::mainnet_address(kPayer));
  EXPECT_FALSE(refund::mainnet_address(kTestnet));
  EXPECT_FALSE(refund::mainnet_address(kScriptHash));
}

// ---------------------------------------------------------------------------
// The verification against the stand-in node: payments from real outside
// payers, whose spent outputs the node can show.

class StaffVerify : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    node.rpc("standin_mine", Json::array({20}));
    order = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
  }
  // A payment of `rvn` to the order from `from`, and its sale row.
  Json paid(double rvn, const Json& from, int confirmations = 2, double order_rvn = 10) {
    const std::string txid =
        node.rpc("standin_pay", Json::array({{{"address", order}, {"amount", rvn}, {"confirmations", confirmations},
                                              {"from", from}}}))
            .get<std::string>();
    // The row states what the order cost, 10 RVN by default, independently of what was paid, so
    // paying less than that makes a short payment.
    return Json{{"kind", "sale"}, {"address", order}, {"txid", txid}, {"rvn", order_rvn}};
  }
  std::string verify(const Json& row, const std::string& to) {
    refund::LocalStaffBackend backend;
    const auto r = rt::block(backend.verify(row, to));
    return r ? "(verified)" : r.error();
  }
  std::size_t raw_reads() {
    std::size_t n = 0;
    // Reads the node's own record of requests, so it counts what really went out rather than what
    // the backend reports.
    for (const auto& r : node.rpc("standin_requests"))
      if (r["method"] == "getrawtransaction") ++n;
    return n;
  }

  TempDir tmp;
  fs::path app = tmp.path() / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  std::string order;
};

TEST_F(StaffVerify, only_the_single_address_that_paid_may_get_the_money_back) {
  const std::string kStaffOnly =
      "직원은 확인된 원 결제의 보낸 주소로만 환불할 수 있습니다. 거래소 결제·다른 주소 환불은 사장님께 부탁하세요.";
  struct Case {
    const char* what;
    Json from;
    std::string to;
    std::string answer;
  };
  // Several inputs are fine as long as they all spend from the refund address. A second payer or a
  // multisig input makes the source ambiguous, and staff are refused even when the refund address
  // is one of those that paid.
  const Case kCases[] = {
      {"one payer, refunded to it", Json::array({kPayer}), kPayer, "(verified)"},
      {"one payer, refunded elsewhere", Json::array({kPayer}), kOther, kStaffOnly},
      {"two inputs of the payer", Json::array({kPayer, kPayer}), kPayer, "(verified)"},
      {"two payers", Json::array({kPayer, kOther}), kPayer, kStaffOnly},
      {"a multisig input", Json::array({kPayer, Json{{"multisig", 2}}}), kPayer, kStaffOnly},
      {"a test-network refund address", Json::array({kPayer}), kTestnet,
       "원 결제와 환불 주소가 맞지 않습니다. 사장님께 부탁하세요."},
      // A miner's coinbase is generated, not received: no payer to refund.
      {"a coinbase payment", "coinbase", kPayer, "원 결제 금액을 확인하지 못했습니다. 사장님께 부탁하세요."},
  };
  for (const Case& c : kCases) EXPECT_EQ(verify(paid(10, c.from), c.to), c.answer) << c.what;

  // Not even a member of the multisig may be refunded by staff.
  const Json row = paid(10, Json::array({Json{{"multisig", 2}}}));
  // Finds the members by following the payment's first input back to the transaction it spends,
  // whose first output lists the addresses. The size check below makes sure there is a member to
  // try.
  const Json payment = node.rpc("getrawtransaction", Json::array({row["txid"], 1}));
  const Json spent = node.rpc("getrawtransaction", Json::array({payment["vin"][0]["txid"], 1}));
  const Json members = spent["vout"][0]["scriptPubKey"]["addresses"];
  ASSERT_EQ(members.size(), 2u) << spent.dump();
  EXPECT_EQ(verify(row, members[0].get<std::string>()), kStaffOnly);
}

TEST_F(StaffVerify, the_payment_must_be_confirmed_and_pay_the_order_in_full) {
  const std::string kShort = "원 결제 금액을 확인하지 못했습니다. 사장님께 부탁하세요.";
  const Json from = Json::array({kPayer});
  // With no confirmation the answer is to wait, unlike the refusals that send staff to the owner;
  // one confirmation is enough.
  EXPECT_EQ(verify(paid(10, from, 0), kPayer), "원 결제의 확인을 기다린 뒤 다시 환불해 주세요.");
  EXPECT_EQ(verify(paid(10, from, 1), kPayer), "(verified)");
  EXPECT_EQ(verify(paid(9.99999999, from), kPayer), "(verified)") << "one unit short is within the tolerance";
  // Two units short, 0.00000002 RVN, is beyond the tolerance. The same order address has already
  // received full payments above, so the check must look at this row's transaction and not at the
  // address's total.
  EXPECT_EQ(verify(paid(9.99999998, from), kPayer), kShort);
  Json no_price = paid(10, from);
  // Without the order's price nobody can tell whether it was paid in full, so the answer is the
  // same as for a short payment.
  no_price.erase("rvn");
  EXPECT_EQ(verify(no_price, kPayer), kShort);
  Json unknown = paid(10, from);
  unknown["txid"] = std::string(64, '0');
  EXPECT_NE(verify(unknown, kPayer), "(verified)");
}

TEST_F(StaffVerify, a_payment_of_more_than_128_inputs_is_refused_before_any_input_is_read) {
  // All 129 inputs belong to the refund address, so the single-payer rule alone would accept this
  // payment; only the number of inputs can refuse it.
  const Json row = paid(10, Json(std::vector<std::string>(129, kPayer)));
  // Cleared after the payment is made, so that the count holds only what the verification asks
  // for.
  node.rpc("standin_requests_clear");
  EXPECT_EQ(verify(row, kPayer), "원 결제의 보낸 주소를 확인하지 못했습니다.");
  EXPECT_EQ(raw_reads(), 1u) << "the payment itself only";
}

// ---------------------------------------------------------------------------
// The flow, with a staged backend.

struct StagedBackend : refund::StaffBackend {
  double rate = 140;  // won per RVN
  // Both outcomes are switched by presence: left empty, the step succeeds; filled, it fails with
  // what is inside.
  std::optional<std::string> verify_refusal;
  std::optional<refund::PayFailure> pay_failure;
  Json pay_answer = Json{{"txid", std::string(64, 'c')}, {"amount", 0}, {"to", ""}, {"dev_fee_back", 0}};
  std::vector<double> paid;                // RVN asked of each pay
  std::function<void()> on_pay = [] {};    // what the journal says when the send starts

  rt::Task<Result<Json>> quote(std::string currency) override {
    co_return Json{{"currency", currency}, {"rate", rate}};
  }
  rt::Task<Result<void>> verify(Json, std::string) override {
    if (verify_refusal) co_return fail(*verify_refusal);
    co_return Result<void>{};
  }
  rt::Task<std::expected<Json, refund::PayFailure>> pay(std::string, std::string, std::optional<std::string>,
                                                         double rvn, std::string) override {
    // Noted before the outcome is chosen, so a send that fails is counted too. That is how the
    // tests tell a refund stopped before the send from one whose send went wrong.
    paid.push_back(rvn);
    // Runs in the middle of the send, when a test can read the journal exactly as a crash at this
    // moment would leave it.
    on_pay();
    if (pay_failure) co_return std::unexpected(*pay_failure);
    co_return pay_answer;
  }
};

// A store over the real file that can fail its n-th save.
struct FlakyStore : refund::JournalStore {
  explicit FlakyStore(fs::path p) : file(std::move(p)) {}
  Result<refund::RefundJournal> load() override { return file.load(); }
  Result<void> save(const refund::RefundJournal& j) override {
    // Counts from 1, so the default of 0 never matches. The failing save writes nothing, which
    // leaves the previous journal on disk.
    if (++saves == fail_at) return fail("저장 실패");
    return file.save(j);
  }
  refund::FileJournal file;
  int saves = 0;
  int fail_at = 0;
};

class StaffRefundFlow : public testing::Test {
 protected:
  void SetUp() override { testing_support::write_file(app / "shop.json", R"({"name":"카페","currency":"KRW"})"); }

  std::expected<Json, refund::RefundFailure> run(double amount, std::string id = kRequest, Json sale = {}) {
    // Calls the inner part of the flow directly: the sale, the limits and the journal are handed
    // in, so neither the ledger nor a market rate decides what the test sees. The journal is read
    // from disk on each call, so nothing carries over in memory between two requests.
    if (sale.is_null()) sale = row;
    auto journal = store.load();
    EXPECT_TRUE(journal) << journal.error();
    refund::StaffRequest request{"Rorder", std::move(id), to, amount, reason, std::nullopt, now};
    return rt::block(refund::staff_refund_locked(store, backend, *journal, sale, limits, request));
  }
  static std::string refusal(const std::expected<Json, refund::RefundFailure>& r) {
    return r ? "(refunded)" : r.error().message;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    const auto journal = store.load().value();
    for (const auto& r : journal.reservations) out.push_back(r.state);
    return out;
  }
  void reserve(refund::Reservation r) {
    auto j = store.load().value();
    j.reservations.push_back(std::move(r));
    ASSERT_TRUE(store.save(j));
  }

  TempDir tmp;
  fs::path app = tmp.path() / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  FlakyStore store{app / "staff-refund-reservations.json"};
  StagedBackend backend;
  const std::int64_t now = 1'760'054'400 + 3600;
  // The day's 110 000 won correspond to the 80 units in which the journal counts usage, so 1 000
  // won use about 0.73 of a unit.
  refund::StaffLimits limits{30000, 110000, "KRW"};
  std::string to = kPayer;
  std::string reason = "손님 변심";
  // 10 000 won paid with 71.5 RVN.
  Json row = Json{{"kind", "sale"},      {"address", "Rorder"}, {"txid", kPaymentTxid}, {"amount", 10000},
                  {"currency", "KRW"},   {"rvn", 71.5},         {"confirmations", 2}};
};

TEST_F(StaffRefundFlow, refunds_once_moves_the_reservation_forward_and_answers_a_retry_from_the_journal) {
  // The dispatching state must be on disk before the money moves. If it were written afterwards, a
  // crash during the send would leave an entry that looks as if nothing had been sent.
  backend.on_pay = [&] { EXPECT_EQ(states(), std::vector<std::string>{"dispatching"}); };
  const auto done = run(7000);
  ASSERT_TRUE(done) << refusal(done);
  ASSERT_EQ(backend.paid, std::vector<double>{50});  // 7 000 won at 140 won
  std::vector<std::string> keys;
  for (const auto& [k, v] : done->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"result", "amount", "currency", "rate", "symbol", "rvn", "left", "krw",
                                            "left_krw", "notify_owner"}));
  EXPECT_EQ((*done)["result"], backend.pay_answer);
  EXPECT_EQ((*done)["rvn"], 50.0);
  // 110 000 less 7 000. The figure passes through the daily unit and back, so it is compared with
  // a small tolerance.
  EXPECT_NEAR((*done)["left"].get<double>(), 103000, 1e-6);
  EXPECT_EQ((*done)["left_krw"], (*done)["left"]);
  EXPECT_EQ((*done)["symbol"], "₩");
  EXPECT_EQ((*done)["notify_owner"], true);

  const auto entry = store.load().value().reservations.at(0);
  // The usage is stored as a share of the day's limit, 7 000 / 110 000 × 80, about 5.09, and not
  // by the coin's rate. The 50 RVN become 5 000 000 000 units.
  EXPECT_EQ(refund::reservation_json(entry),
            Json({{"request_id", kRequest}, {"payment_txid", kPaymentTxid}, {"order_address", "Rorder"}, {"to", to},
                  {"day", 1'760'054'400}, {"usd", 7000.0 / 110000 * 80}, {"amount", 7000.0}, {"currency", "KRW"},
                  {"sats", 5'000'000'000u}, {"state", "complete"}, {"txid", std::string(64, 'c')}, {"rate", 140.0},
                  {"reason", "손님 변심"}}));
  // The sale was handed in directly and never written to the ledger, so the one row found is the
  // refund's own.
  const auto rows = ledger::read_rows(20251010, 20251010, 0, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["txid"], std::string(64, 'c'));
  EXPECT_EQ(rows[0]["address"], to) << "the row names where the money went";

  const auto again = run(7000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().body(),
            Json({{"error", "이 요청은 이미 환불 기록에 있습니다. 사장님이 거래 결과를 확인해 주세요. 같은 환불을 다시 "
                            "보내지 마세요."},
                  {"refund_outcome", "unresolved"}}));
  EXPECT_EQ(backend.paid.size(), 1u);
}

TEST_F(StaffRefundFlow, a_refused_verification_cancels_and_hands_the_request_back) {
  backend.verify_refusal = "직원은 확인된 원 결제의 보낸 주소로만 환불할 수 있습니다. 거래소 결제·다른 주소 환불은 "
                           "사장님께 부탁하세요.";
  const auto refused = run(7000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().body(),
            Json({{"error", *backend.verify_refusal},
                  {"refund_outcome", "not_sent"},
                  {"request_id", kRequest},
                  {"request", {{"order_address", "Rorder"}, {"to", to}, {"amount", 7000.0}, {"reason", "손님 변심"}}}}));
  EXPECT_EQ(states(), std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(backend.paid.empty());
  // The phone asks the same again: handed back once more, not sent.
  const auto twin = run(7000);
  EXPECT_EQ(twin.error().body()["refund_outcome"], "not_sent");
  // The sentence now comes from the journal's cancelled entry and not from the verification, which
  // would still refuse with its own words.
  EXPECT_EQ(twin.error().message, "전송 전에 환불이 취소되었습니다. 주소와 금액을 확인한 뒤 새 요청으로 다시 진행하세요.");
  // A new id goes ahead: the cancelled one counts nowhere.
  backend.verify_refusal.reset();
  // 10 000 won is the whole payment, so this passes only if the cancelled 7 000 takes nothing from
  // what is left of it.
  EXPECT_TRUE(run(10000, std::string(32, '1')));
}

// A refusal of the send that surely sent nothing (a locked wallet: the staff
// page has no pass phrase to give) gives the reservation back; only an open
// outcome keeps it and blocks the payment.
TEST_F(StaffRefundFlow, a_send_refused_before_it_left_is_not_sent_an_open_one_blocks_the_payment) {
  // The second value says that nothing was sent. With true the reservation is cancelled; with
  // false it stays dispatching, because the money may be on its way.
  backend.pay_failure = refund::PayFailure{"지갑이 잠겨 있습니다. 암호가 필요합니다.", true};
  const auto locked = run(7000);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "지갑이 잠겨 있습니다. 암호가 필요합니다.");
  EXPECT_EQ(locked.error().body()["refund_outcome"], "not_sent");
  EXPECT_EQ(locked.error().body()["request_id"], kRequest);
  EXPECT_EQ(states(), std::vector<std::string>{"cancelled"});

  backend.pay_failure = refund::PayFailure{"SENT_UNKNOWN: 시간 초과", false};
  // Needs a new id, since the first one is now cancelled and would be handed back before any send.
  const auto open = run(7000, std::string(32, '2'));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().body(),
            Json({{"error", "SENT_UNKNOWN: 이 환불의 전송 결과를 확인하지 못했습니다. 예약 한도는 유지됩니다. 사장님이 "
                            "거래를 확인하기 전에는 다시 보내지 마세요."},
                  {"refund_outcome", "unresolved"}}));
  EXPECT_EQ(states(), (std::vector<std::string>{"cancelled", "dispatching"}));

  // From here a send would succeed, so the next refusal can only come from the open entry. Its 1
  // 000 won would also fit beside the open 7 000 in the payment of 10 000.
  backend.pay_failure.reset();
  const auto blocked = run(1000, std::string(32, '3'));
  EXPECT_EQ(refusal(blocked),
            "이 결제의 이전 환불 결과를 아직 모릅니다. 사장님이 거래를 확인하기 전에는 다시 보내지 마세요.");
  // The locked send and the open one; the blocked request never reached the backend.
  EXPECT_EQ(backend.paid.size(), 2u);
}

TEST_F(StaffRefundFlow, an_answer_without_a_transaction_id_stays_open) {
  // Capital letters do not count as a transaction id. The backend reported success, so money may
  // have gone out, and the entry must stay open rather than be cancelled.
  backend.pay_answer = Json{{"txid", std::string(64, 'C')}};
  EXPECT_EQ(refusal(run(7000)), "SENT_UNKNOWN: 환불 거래 번호를 확인하지 못했습니다. 다시 보내지 마세요.");
  EXPECT_EQ(states(), std::vector<std::string>{"dispatching"});
}

TEST_F(StaffRefundFlow, a_failed_save_at_each_step_leaves_a_state_that_never_pays_twice) {
  struct Case {
    int fail_at;
    std::string answer;
    std::vector<std::string> states;
    std::size_t paid;
  };
  // A refund saves three times: as reserved, as dispatching just before the send, and as complete
  // after it. Losing the first leaves no entry, and losing the second leaves reserved, both with
  // nothing paid. Losing the third leaves dispatching after one payment, which blocks the payment
  // until the owner has checked it.
  const Case kCases[] = {
      {1, "저장 실패", {}, 0},
      {2, "저장 실패", {"reserved"}, 0},
      {3,
       "SENT_UNKNOWN: 환불 전송 뒤 기록 저장을 확인하지 못했습니다. 예약 기록은 유지됩니다. 다시 보내지 마세요.",
       {"dispatching"},
       1},
  };
  for (const Case& c : kCases) {
    // The cases reuse one request id, so each must start without a journal, or the earlier entry
    // would answer for it.
    fs::remove(store.file.path());
    store.saves = 0;
    store.fail_at = c.fail_at;
    backend.paid.clear();
    EXPECT_EQ(refusal(run(7000)), c.answer) << c.fail_at;
    store.fail_at = 0;
    EXPECT_EQ(states(), c.states) << c.fail_at;
    EXPECT_EQ(backend.paid.size(), c.paid) << c.fail_at;
  }
}

TEST_F(StaffRefundFlow, request_and_sale_checks_refuse_with_their_sentences) {
  const std::string kCheck = "금액·주소·요청 번호를 확인해 주세요. 직원 한도를 넘는 환불은 사장님께 부탁하세요.";
  const std::string kSame = "확인된 같은 통화의 원 결제만 직원이 환불할 수 있습니다. 사장님께 부탁하세요.";
  struct Case {
    const char* what;
    double amount;
    std::string id;
    std::string to;
    std::string reason;
    Json patch;  // onto the sale row
    std::string answer;
  };
  const std::string ok = kRequest;
  // Each row spoils one thing in an otherwise good request, so the sentence names the check that
  // caught it. The last row sits on the bounds, the full 30 000 won with 300 bytes of reason, and
  // shows that 0 confirmations pass here: waiting for one is left to the verification, which is
  // staged.
  const Case kCases[] = {
      {"31 characters", 1000, ok.substr(1), kPayer, "", {}, kCheck},
      {"33 characters", 1000, ok + "0", kPayer, "", {}, kCheck},
      {"upper case", 1000, "0123456789ABCDEF0123456789abcdef", kPayer, "", {}, kCheck},
      {"301 bytes of reason", 1000, ok, kPayer, std::string(301, 'a'), {}, kCheck},
      {"amount 0", 0, ok, kPayer, "", {}, kCheck},
      {"over the limit", 30001, ok, kPayer, "", {}, kCheck},
      {"test network", 1000, ok, kTestnet, "", {}, kCheck},
      {"script hash", 1000, ok, kScriptHash, "", {}, kCheck},
      {"txid short", 1000, ok, kPayer, "", {{"txid", std::string(63, 'e')}}, "원 결제 거래를 확인하지 못했습니다."},
      {"no amount", 1000, ok, kPayer, "", {{"amount", "10000"}}, "원 결제 금액이 없습니다."},
      {"another currency", 1000, ok, kPayer, "", {{"currency", "USD"}}, kSame},
      {"not a sale", 1000, ok, kPayer, "", {{"kind", "refund"}}, kSame},
      {"negative confirmations", 1000, ok, kPayer, "", {{"confirmations", -1}}, kSame},
      {"no rvn", 1000, ok, kPayer, "", {{"rvn", nullptr}}, "환불 금액을 확인해 주세요."},
      {"at the limit", 30000, ok, kPayer, std::string(300, 'a'), {{"confirmations", 0}}, "(refunded)"},
  };
  for (const Case& c : kCases) {
    fs::remove(store.file.path());
    Json sale = row;
    for (const auto& [k, v] : c.patch.items()) sale[k] = v;
    to = c.to;
    reason = c.reason;
    backend.rate = 300;  // 30 000 won is 100 RVN: more than the sale paid in RVN is not what is tested here
    // Raises the sale to 30 000 won and 1 000 RVN unless the row itself is about that member, so
    // that what is left of the payment never refuses first.
    sale["rvn"] = c.patch.contains("rvn") ? sale["rvn"] : Json(1000);
    sale["amount"] = c.patch.contains("amount") ? sale["amount"] : Json(30000);
    EXPECT_EQ(refusal(run(c.amount, c.id, sale)), c.answer) << c.what;
  }
  limits = refund::limits_from_fx("EUR", std::nullopt);
  // The sale's currency is moved along with the limits; otherwise a mismatch of currencies could
  // be the cause of the refusal.
  row["currency"] = "EUR";
  to = kPayer;
  fs::remove(store.file.path());
  EXPECT_EQ(refusal(run(1)), kCheck) << "no rate, no limits";
}

TEST_F(StaffRefundFlow, the_day_limit_and_what_is_left_of_the_payment) {
  // 82 500 of 110 000 used today: 60 in the daily unit.
  reserve(reservation("u1", "complete", 1'760'054'400, 60));
  // The cancelled 20 and yesterday's 80 must both be ignored; counting either would leave no room
  // for the 27 500 won below.
  reserve(reservation("u2", "cancelled", 1'760'054'400, 20));
  reserve(reservation("u3", "complete", 1'760'054'400 - 86400, 80));
  // The sale is made large so that only the day's limit can refuse. Both amounts tried are also
  // below the 30 000 allowed at once.
  row["amount"] = 100000;
  row["rvn"] = 1000;
  EXPECT_EQ(refusal(run(27510)), "오늘 직원 환불 한도를 넘습니다. 사장님께 부탁하세요.");
  // Exactly the rest of the day: 110 000 - 82 500. It reuses the id of the refused request, so a
  // refusal over the limit must not have left an entry in the journal.
  const auto last = run(27500);
  ASSERT_TRUE(last) << refusal(last);
  EXPECT_EQ((*last)["left"], 0.0);
}

TEST_F(StaffRefundFlow, no_more_than_the_payment_in_money_or_in_rvn) {
  // Dated day 0, so it weighs on the payment but not on today's limit.
  auto first = reservation("p1", "complete", 0, 10);
  first.amount = 6000;
  first.sats = 4'000'000'000;  // 40 of the 71.5 RVN paid
  reserve(first);
  // 10 000 - 6 000 leaves 4 000 won, so this is over by one.
  EXPECT_EQ(refusal(run(4001)), "원 결제의 남은 환불 금액을 넘습니다. 사장님께 부탁하세요.");
  backend.rate = 100;  // a fallen rate: 4 000 won is now 40 RVN, more than the 31.5 left
  EXPECT_EQ(refusal(run(4000)), "원 결제의 남은 환불 금액을 넘습니다. 사장님께 부탁하세요.");
  backend.rate = 140;
  // 4 000 won at 140 are about 28.6 RVN, within the 31.5 left, and exactly the won that are left.
  // Both bounds hold, and neither earlier refusal used up the id.
  EXPECT_TRUE(run(4000));

  // Refunds whose units cannot be summed.
  fs::remove(store.file.path());
  auto huge = reservation("h1", "complete");
  // Adding the second entry's 100 units to the largest 64-bit number would wrap round to 99, as if
  // almost nothing had been refunded. The sum must be refused instead.
  huge.sats = std::numeric_limits<std::uint64_t>::max();
  reserve(huge);
  reserve(reservation("h2", "complete"));
  EXPECT_EQ(refusal(run(1000)), "환불 금액 합계를 확인하지 못했습니다.");
}

// Two refunds asked at once from two phones: the gate lets one finish its
// reservation before the other reads the journal, so together they never pass
// the day's limit.
TEST_F(StaffRefundFlow, two_refunds_at_once_never_pass_the_daily_limit) {
  testing_support::write_file(app / "shop.json", R"({"name":"카페","currency":"USD"})");
  // Two sales of 25 dollars; 60 of the 80 already used today.
  for (const char* order : {"Rone", "Rtwo"}) {
    // This test takes the whole flow, which looks the sale up itself, so the sales have to be in
    // the ledger. Their transaction ids differ, so neither refund can be refused because of the
    // other one's payment.
    ASSERT_TRUE(ledger::append({{"kind", "sale"}, {"at", now - 600}, {"address", order},
                                {"txid", std::string(64, order[1] == 'o' ? 'a' : 'b')}, {"items", Json::array()},
                                {"amount", 25}, {"currency", "USD"}, {"rvn", 1000}}));
  }
  auto used = reservation("u1", "complete", 1'760'054'400, 60);
  used.currency = "USD";
  // Goes into the same file the whole flow reads; the 60 used dollars are what makes the two
  // requests compete.
  reserve(used);
  // Counts how many refunds are fetching a rate at the same moment and remembers the highest
  // number, which shows directly whether the gate held.
  struct SlowBackend : StagedBackend {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    rt::Task<Result<Json>> quote(std::string currency) override {
      most = std::max(most.load(), ++inside);
      // Long enough for the other phone's refund to arrive meanwhile.
      co_await rt::sleep(std::chrono::milliseconds(50));
      --inside;
      co_return Json{{"currency", currency}, {"rate", 0.02}};
    }
  } slow;
  // Each request is for 15 dollars, which fits alone in the 20 left and within the 25 allowed at
  // once, while both together would need 30. The coroutines use the lambda's captures after it has
  // returned, so the lambda must outlive them; it does, because the test waits for both below.
  auto one = [&](const char* order, char id) -> rt::Task<bool> {
    refund::StaffRequest request{order, std::string(32, id), kPayer, 15, "", std::nullopt, now};
    const auto done = co_await refund::staff_refund_with(slow, std::move(request));
    co_return done.has_value();
  };
  std::vector<rt::Task<bool>> asks;
  asks.push_back(one("Rone", '1'));
  asks.push_back(one("Rtwo", '2'));
  const auto answers = rt::block(rt::when_all(std::move(asks)));
  const bool a = answers.at(0), b = answers.at(1);
  EXPECT_NE(a, b) << "exactly one of the two fits in the 20 left";
  // The second refund did not even ask for its rate while the first was waiting for one, so the
  // gate covers the quote as well as the reservation.
  EXPECT_EQ(slow.most.load(), 1);
  // The 60 and the winner's 15 make 75; the tiny margin only allows for rounding in the stored
  // shares.
  EXPECT_LE(refund::used_usd(store.load().value(), 1'760'054'400), 80.000000001);
}

}  // namespace
}  // namespace staff_refund_test
