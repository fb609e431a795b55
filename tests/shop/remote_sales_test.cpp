// Web orders: the record and binding files that make one payment output serve
// one order, recovery of a transfer from the payout journal, power cuts of the
// record writer, and the report run against the maker's delivery service.
#include "shop/remote_sales.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../wallet/journal_files.h"
#include "common/json.h"
#include "doubles/maker_double.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"

namespace remote_sales_test {
namespace {

namespace fs = std::filesystem;
using doubles::MakerDouble;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// 64 lower-case hex digits, the length a payment txid must have. The binding file of an output
// takes its name from this text.
const std::string kTxid = "aa11bb22cc33dd44ee55ff6600112233445566778899aabbccddeeff00112233";
// The same 32 bytes as kTxid with the letters in upper case, so the two differ as text but name
// one transaction.
const std::string kTxidUpper = "AA11BB22CC33DD44EE55FF6600112233445566778899AABBCCDDEEFF00112233";

// A valid order by default, so a test changes just the field it is about. The literal values
// reappear in the expected record text, in kIntent and in the JSON forms, so a change here must be
// carried to those places. The members are filled by position and must follow the field order of
// remote_sales::Order.
remote_sales::Order order(std::string id = "web-1", std::string txid = kTxid, std::uint32_t vout = 1) {
  return {std::move(id), "SHOP/TICKET", 1, "RbuyerAddress", "RorderAddress", 2.5, std::move(txid), vout};
}

class WebOrderStore : public ::testing::Test {
 protected:
  // Declared first because dir_ and journal_ are built from it, and members are initialised in
  // order of declaration. Neither subdirectory is created here: a test starts with no web orders
  // and no journal.
  TempDir tmp_;
  fs::path dir_ = tmp_ / "remote-sales";
  fs::path journal_ = tmp_ / "payouts";
};

// ---------------------------------------------------------------------------
// The order as the web shop describes it.

TEST(WebOrder, reads_the_object_and_the_array_form_alike_and_nothing_else) {
  // The quantity is the whole number 1 here, while a stored record shows 1.0; both read as an
  // equal Order.
  const Json object = Json::parse(R"({"id":"web-1","asset":"SHOP/TICKET","qty":1,"to":"RbuyerAddress",
    "order_addr":"RorderAddress","paid_rvn":2.5,"payment_txid":")" + kTxid + R"(","payment_vout":1})");
  const Json array = Json::parse(R"(["web-1","SHOP/TICKET",1,"RbuyerAddress","RorderAddress",2.5,")" + kTxid +
                                 R"(",1])");
  ASSERT_TRUE(remote_sales::order_from_json(object));
  ASSERT_TRUE(remote_sales::order_from_json(array));
  EXPECT_EQ(*remote_sales::order_from_json(object), order());
  EXPECT_EQ(*remote_sales::order_from_json(array), order());

  // Each bad value is a copy of a form accepted above with one change, so a refusal can come only
  // from that change: an unknown ninth key, a missing key, an output number below zero, a quantity
  // given as text, and an array that is too short.
  Json ninth = object;
  ninth["title"] = "표";
  Json missing = object;
  missing.erase("to");
  Json negative_vout = object;
  negative_vout["payment_vout"] = -1;
  Json text_qty = object;
  text_qty["qty"] = "1";
  Json seven = array;
  // Index 7 is the last of the eight places, the output number, so seven elements remain and the
  // first seven are still right.
  seven.erase(7);
  for (const Json& bad : {ninth, missing, negative_vout, text_qty, seven})
    EXPECT_FALSE(remote_sales::order_from_json(bad)) << bad.dump();
}

// ---------------------------------------------------------------------------
// Binding.

TEST_F(WebOrderStore, refuses_an_order_without_a_proper_payment_proof) {
  struct Case {
    const char* what;
    remote_sales::Order o;
  };
  std::vector<Case> cases;
  // Starts from the valid order and applies one change, which ties each refusal to a single broken
  // field.
  auto with = [](auto change) {
    auto o = order();
    change(o);
    return o;
  };
  // Takes the txid from 64 characters to 63, one short of the required length.
  cases.push_back({"63-character txid", with([](auto& o) { o.payment_txid.pop_back(); })});
  cases.push_back({"a g in the txid", with([](auto& o) { o.payment_txid[5] = 'g'; })});
  cases.push_back({"quantity 0", with([](auto& o) { o.qty = 0; })});
  cases.push_back({"nothing paid", with([](auto& o) { o.paid_rvn = -1; })});
  cases.push_back({"ownership token", with([](auto& o) { o.asset = "SHOP!"; })});
  cases.push_back({"empty id", with([](auto& o) { o.id.clear(); })});
  cases.push_back({"129-byte id", with([](auto& o) { o.id = std::string(129, 'x'); })});
  cases.push_back({"no buyer", with([](auto& o) { o.to.clear(); })});
  cases.push_back({"no order address", with([](auto& o) { o.order_addr.clear(); })});
  // All nine cases must give the same text, so the caller learns that the proof is unfit but not
  // which field failed. The case name in the message tells them apart when the test fails.
  for (const auto& c : cases) {
    auto r = remote_sales::bind(dir_, c.o);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "주문 결제 증빙이 없습니다.") << c.what;
  }
  // Must stand before the accepted bind on the next line, which creates the directory. It shows
  // that the checks on the order come before the first write.
  EXPECT_FALSE(fs::exists(dir_)) << "a refused order leaves nothing behind";
  // The other side of the length limit: 128 bytes are accepted where 129 were refused above.
  EXPECT_TRUE(remote_sales::bind(dir_, with([](auto& o) { o.id = std::string(128, 'x'); })));
}

TEST_F(WebOrderStore, writes_one_compact_record_named_by_the_hash_of_the_id) {
  auto bound = remote_sales::bind(dir_, order("abc"));
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_TRUE(bound->fresh);
  // SHA-256 of "abc" (the standard test vector).
  const fs::path file = dir_ / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";
  // The text is compared byte for byte: key order, no spaces, no final newline. The quantity comes
  // out as 1.0 because it is kept as a floating-point number, and the transfer is an explicit null
  // until one is known.
  EXPECT_EQ(read_file(file), R"({"order":{"id":"abc","asset":"SHOP/TICKET","qty":1.0,"to":"RbuyerAddress",)"
                             R"("order_addr":"RorderAddress","paid_rvn":2.5,"payment_txid":")" +
                                 kTxid + R"(","payment_vout":1},"state":"prepared","txid":null})");
  // The binding is named by payment txid and output number and holds just the order id. That is
  // how a later bind finds out which order owns the output.
  EXPECT_EQ(read_file(dir_ / "outpoints" / (kTxid + "-1.binding")), "abc");
}

TEST_F(WebOrderStore, binding_the_same_order_again_answers_its_record_and_writes_nothing) {
  ASSERT_TRUE(remote_sales::bind(dir_, order()));
  const fs::path file = remote_sales::path(dir_, "web-1");
  // Time and inode are both compared: two writes close together could carry the same time, and a
  // file replaced by rename would still get another inode.
  const auto written = fs::last_write_time(file);
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  auto again = remote_sales::bind(dir_, order());
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->fresh);
  EXPECT_EQ(again->record.state, "prepared");
  EXPECT_EQ(fs::last_write_time(file), written);
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a rewrite would have renamed a new file over it";
}

TEST_F(WebOrderStore, one_payment_output_pays_for_one_order_whatever_the_letter_case) {
  ASSERT_TRUE(remote_sales::bind(dir_, order("web-1")));
  // The lower-case round is a plain second use of the output. The upper-case round shows that the
  // binding name is formed without regard to letter case; otherwise AA11… would get a binding of
  // its own and one payment would serve two orders.
  for (const std::string& txid : {kTxid, kTxidUpper}) {
    auto second = remote_sales::bind(dir_, order("web-2", txid));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "이미 다른 주문에 고정된 결제 출력입니다.");
  }
  // The output is checked before the record is written, so the refused order has no record that a
  // report run could pick up.
  EXPECT_FALSE(fs::exists(remote_sales::path(dir_, "web-2")));
  // What is bound is the pair of txid and output number: output 1 belongs to web-1, output 2 of
  // the same transaction is still free.
  EXPECT_TRUE(remote_sales::bind(dir_, order("web-2", kTxid, 2))) << "another output of the same payment";
}

TEST_F(WebOrderStore, an_order_keeps_the_terms_it_was_first_bound_with) {
  ASSERT_TRUE(remote_sales::bind(dir_, order()));
  auto changed = order();
  // Differs from 2.5 by 0.00000001, one unit in the eighth decimal place. The amounts are compared
  // exactly, with no tolerance.
  changed.paid_rvn = 2.50000001;
  auto r = remote_sales::bind(dir_, changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "고정된 주문 조건과 다릅니다.");
  // Letter case is ignored when looking for the owner of an output, but the terms of an order are
  // compared as written. The same id with the txid in upper case is therefore refused, not taken
  // as a repeat.
  auto upper = order("web-1", kTxidUpper);
  EXPECT_FALSE(remote_sales::bind(dir_, upper)) << "another letter case is another order";
}

TEST_F(WebOrderStore, a_binding_left_without_its_record_is_finished_by_the_next_bind) {
  // The state after a stop between the two writes of a bind: the output is already held for web-1
  // but no record exists. Since the binding names this very order, bind goes on and writes the
  // record, and answers fresh because there was none before.
  write_file(dir_ / "outpoints" / (kTxid + "-1.binding"), "web-1");
  auto bound = remote_sales::bind(dir_, order());
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_TRUE(bound->fresh);
  EXPECT_TRUE(fs::exists(remote_sales::path(dir_, "web-1")));
}

TEST_F(WebOrderStore, a_damaged_record_stops_the_order_instead_of_counting_as_new) {
  // Four kinds of damage: JSON that breaks off, an order without its fields, valid JSON of the
  // wrong shape, and an order that is not the one being bound, with a state the other tests never
  // see. None may be treated as a missing record, since a new one would forget a transfer already
  // made.
  for (const char* text : {"{", R"({"order":{},"state":"prepared"})", "[]",
                           R"({"order":["web-1","SHOP/TICKET",1,"RbuyerAddress","RorderAddress",2.5,"x",1],"state":"sent"})"}) {
    write_file(remote_sales::path(dir_, "web-1"), text);
    auto r = remote_sales::bind(dir_, order());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "주문 기록 손상: 전달 중단") << text;
  }
}

// ---------------------------------------------------------------------------
// Recovery from the payout journal.

// The journal's done record of the order's delivery, its intent written out by
// hand in the agreed order: [order_addr, payment_txid, payment_vout, paid_rvn, asset, qty, to].
void journal_done(const fs::path& journal, const std::string& txid, const std::string& intent) {
  // The file name is fixed to output 1 of kTxid, so this entry can belong only to the order that
  // order() builds by default. The txid argument is the outgoing transfer, not the payment: it
  // fills the first line, and the intent follows it.
  write_file(journal / ("sale-" + kTxid + "-1.done"), txid + "\n" + intent);
}
// Must equal the text built from the default order, including the quantity as 1.0. A different
// number format would make recovery see other terms.
const std::string kIntent =
    R"(["RorderAddress",")" + kTxid + R"(",1,2.5,"SHOP/TICKET",1.0,"RbuyerAddress"])";
// Stands for the transfer that delivered the asset; 64 characters long and different from the
// payment txid, so a mix-up of the two shows.
const std::string kSent = std::string(64, 'e');

TEST_F(WebOrderStore, recovery_takes_the_transfer_the_journal_shows_done) {
  auto bound = remote_sales::bind(dir_, order());
  ASSERT_TRUE(bound);
  remote_sales::Record record = bound->record;
  // Finding no entry is a success that leaves the record as it was. A failure is kept for an entry
  // that contradicts the order, as the next test shows.
  ASSERT_TRUE(remote_sales::recover(dir_, journal_, record)) << "an empty journal: nothing to recover";
  EXPECT_FALSE(record.txid);

  journal_done(journal_, kSent, kIntent);
  auto r = remote_sales::recover(dir_, journal_, record);
  ASSERT_TRUE(r) << r.error();
  // Recovery changes the record passed in and also stores it. The load below reads the file again,
  // so a change made in memory alone would not pass.
  EXPECT_EQ(record.txid, kSent);
  EXPECT_EQ(record.state, "completion_pending");
  auto stored = remote_sales::load(dir_, "web-1");
  // Two separate questions: whether the load succeeded, and whether there is a record at all. A
  // missing record is a successful load with an empty value.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->txid, kSent);
  EXPECT_EQ((*stored)->state, "completion_pending");
}

TEST_F(WebOrderStore, recovery_never_asks_the_journal_once_the_record_has_its_transfer) {
  auto bound = remote_sales::bind(dir_, order());
  ASSERT_TRUE(bound);
  // An entry for the right output but with another intent. It makes the journal give an error
  // whenever it is consulted, which the second half of the test relies on.
  journal_done(journal_, kSent, R"(["other terms"])");
  remote_sales::Record record = bound->record;
  auto differs = remote_sales::recover(dir_, journal_, record);
  ASSERT_FALSE(differs) << "a done record of other terms is not this order's";
  // The journal still holds the contradicting entry. Success here, with the txid unchanged,
  // therefore means that a record with a transfer is answered without comparing it to the journal.
  record.txid = std::string(64, 'f');
  EXPECT_TRUE(remote_sales::recover(dir_, journal_, record));
  EXPECT_EQ(record.txid, std::string(64, 'f'));
}

// ---------------------------------------------------------------------------
// Power cuts of the record writer.

TEST_F(WebOrderStore, a_power_cut_anywhere_in_a_bind_or_save_leaves_whole_files_that_bind_again) {
  // Made before the model exists, so the creation of this directory is not among the steps at
  // which the power is cut.
  fs::create_directories(dir_);
  journal_test::PowerModel model(tmp_.path());
  {
    // Lives just for this block: the calls of one bind and one save are recorded, and the binds in
    // the loop below run without the model.
    journal_test::Installed installed(model);
    auto bound = remote_sales::bind(dir_, order());
    ASSERT_TRUE(bound) << bound.error();
    bound->record.txid = kSent;
    bound->record.state = "completion_pending";
    ASSERT_TRUE(remote_sales::save(dir_, bound->record));
  }
  // Guards against an empty test: if the writer went past the model there would be no calls, and
  // the loop would try nothing but the starting state.
  ASSERT_GT(model.calls(), 0);
  // Runs from 0, a cut before the first call, up to and including calls(), a cut after the last
  // one. One cut can leave several possible disk states, and each is laid out in a directory of
  // its own.
  for (long k = 0; k <= model.calls(); ++k) {
    for (const auto& image : model.after_calls(k)) {
      TempDir after;
      journal_test::materialize(image, after.path());
      const fs::path dir = after / "remote-sales";
      auto stored = remote_sales::load(dir, "web-1");
      // A torn record would make the load fail, so success means the file is either whole or
      // absent. Absent is allowed, for a cut that came before the record reached its place.
      ASSERT_TRUE(stored) << "cut after call " << k << ": " << stored.error();
      if (*stored) {
        // Just the two states that were written may appear, and completion_pending must come with
        // its transfer: both are stored in one file, so neither can survive without the other.
        EXPECT_TRUE((*stored)->state == "prepared" || ((*stored)->state == "completion_pending" &&
                                                       (*stored)->txid == kSent))
            << k;
      }
      // Whatever survived, the same order binds again and no other order can
      // take its payment output once its binding is on disk.
      auto again = remote_sales::bind(dir, order());
      ASSERT_TRUE(again) << "cut after call " << k << ": " << again.error();
      // Holds for every image because the bind just above has finished whatever was missing, so
      // the output belongs to web-1 by now.
      EXPECT_FALSE(remote_sales::bind(dir, order("web-2")));
    }
  }
}

// ---------------------------------------------------------------------------
// The report run.

class WebOrderReports : public ::testing::Test {
 protected:
  // The limit is shared by the whole process, so TearDown sets it to 15 seconds for the tests that
  // follow, also after a test that chose its own. The longer limit keeps a slow machine from
  // turning an answer into a timeout.
  void SetUp() override { remote_sales::set_report_timeout_for_tests(std::chrono::seconds(30)); }
  void TearDown() override { remote_sales::set_report_timeout_for_tests(std::chrono::seconds(15)); }

  // A delivered order waiting for the maker's acknowledgement.
  void delivered(const std::string& id, std::uint32_t vout, const std::string& txid) {
    // Orders made here share kTxid, so each needs its own vout; a repeated one would be refused as
    // an output already bound.
    auto bound = remote_sales::bind(dir_, order(id, kTxid, vout));
    ASSERT_TRUE(bound) << bound.error();
    bound->record.txid = txid;
    bound->record.state = "completion_pending";
    ASSERT_TRUE(remote_sales::save(dir_, bound->record));
    maker_.add(remote_sales::to_json(order(id, kTxid, vout)));
  }
  // Gives "(none)" both for a missing record and for one that cannot be read, so a comparison with
  // a real state fails in either case.
  std::string state_of(const std::string& id) {
    auto r = remote_sales::load(dir_, id);
    return r && *r ? (*r)->state : "(none)";
  }
  // The default is the key the double was built with; another token plays a desk with the wrong
  // key.
  Result<Json> run(const std::string& token = "key-1") {
    return rt::block(remote_sales::retry_remote_completions(token));
  }

  // The order of the members matters: the paths come from tmp_, and the guards need app_ and a
  // double that already has its address. On the way out the guards are undone first, while the
  // double still exists.
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path dir_ = app_ / "remote-sales";
  MakerDouble maker_{"key-1"};
  // The run takes no directory, just a token. It finds the records and the payout journal through
  // this variable, which is why dir_ must be "remote-sales" under app_.
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard base_{"SABLEWICK_MAKER_URL", maker_.base_url()};
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", maker_.ca_file().string()};
};

// Here not even the records directory exists, and the run still succeeds instead of reporting a
// missing path.
TEST_F(WebOrderReports, with_no_records_nothing_is_pending) {
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["pending"], 0);
  EXPECT_EQ((*r)["completed"], 0);
  EXPECT_EQ(maker_.report_requests(), 0u);
}

TEST_F(WebOrderReports, a_delivered_order_is_reported_once_and_completed) {
  delivered("web-1", 1, kSent);
  ASSERT_TRUE(remote_sales::bind(dir_, order("web-2", kTxid, 2)));  // prepared, no transfer
  // Neither name ends in .json, and the content is not valid JSON. Both files must leave the
  // counts below untouched.
  write_file(dir_ / "notes.json.bak", "{");
  write_file(dir_ / "notes.txt", "{");

  auto r = run();
  ASSERT_TRUE(r) << r.error();
  // The position of "pending" in the answer is part of what is checked, not just its presence.
  EXPECT_EQ(testing_support::keys_in_order(*r)[0], "pending");
  EXPECT_EQ((*r)["pending"], 1) << "the prepared order waits";
  EXPECT_EQ((*r)["completed"], 1);
  EXPECT_EQ(state_of("web-1"), "completed");
  EXPECT_EQ(state_of("web-2"), "prepared");
  ASSERT_EQ(maker_.accepted().size(), 1u);
  EXPECT_EQ(maker_.accepted()[0], std::make_pair(std::string("web-1"), kSent));
  const auto requests = maker_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body carries the order id and the transfer and nothing else; the token travels in a
  // header.
  EXPECT_EQ(requests[0].body, R"({"id":"web-1","txid":")" + kSent + R"("})");
  EXPECT_EQ(requests[0].header("x-rvn-delivery-token"), "key-1");

  auto again = run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["completed"], 0);
  EXPECT_EQ(maker_.report_requests(), 1u) << "a completed record is never reported again";
}

TEST_F(WebOrderReports, a_report_the_service_does_not_accept_leaves_the_record_waiting) {
  delivered("web-1", 1, kSent);
  // The four rounds work on the same record, so each one also shows that the failure before it
  // left the order ready to be tried again. The run itself succeeds: an unaccepted report counts
  // as pending, not as an error.
  for (auto how : {MakerDouble::Reports::refuse, MakerDouble::Reports::html_error,
                   MakerDouble::Reports::redirect, MakerDouble::Reports::close}) {
    maker_.reports(how);
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["pending"], 1) << static_cast<int>(how);
    EXPECT_EQ((*r)["completed"], 0);
    EXPECT_EQ(state_of("web-1"), "completion_pending");
  }
  auto wrong_key = run("not-the-key");
  ASSERT_TRUE(wrong_key);
  EXPECT_EQ((*wrong_key)["pending"], 1);
  EXPECT_TRUE(maker_.accepted().empty());
}

TEST_F(WebOrderReports, a_silent_service_is_waited_for_once_per_run_not_once_per_record) {
  // Shorter than the limit from SetUp because this test has to sit through one whole timeout.
  // Asking for each record would take three of them, about 9 seconds instead of 3.
  remote_sales::set_report_timeout_for_tests(std::chrono::seconds(3));  // the stall never answers
  delivered("web-1", 1, kSent);
  delivered("web-2", 2, std::string(64, 'f'));
  delivered("web-3", 3, std::string(64, 'd'));
  maker_.reports(MakerDouble::Reports::stall);
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["pending"], 3);
  // After the first timeout the run stops asking, yet the two records it did not try still count
  // as pending.
  EXPECT_EQ(maker_.report_requests(), 1u);
  for (const char* id : {"web-1", "web-2", "web-3"})
    EXPECT_EQ(state_of(id), "completion_pending");
}

TEST_F(WebOrderReports, a_transfer_only_the_journal_knows_is_restored_and_reported_in_one_run) {
  ASSERT_TRUE(remote_sales::bind(dir_, order()));
  maker_.add(remote_sales::to_json(order()));
  // The record is still prepared and has no transfer. The run must first take it from the journal,
  // store it, and then report it, without waiting for a second run.
  journal_done(app_ / "payouts", kSent, kIntent);
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["completed"], 1);
  EXPECT_EQ(state_of("web-1"), "completed");
  EXPECT_EQ(maker_.accepted().at(0).second, kSent);
}

TEST_F(WebOrderReports, a_damaged_record_is_named_and_the_others_are_still_reported) {
  delivered("web-1", 1, kSent);
  write_file(dir_ / "0000damaged.json", "{not json");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["completed"], 1);
  ASSERT_EQ((*r)["damaged"].size(), 1u);
  // The damaged file is named by its file name, since an order id cannot be read from it. It does
  // not turn the run into a failure, and web-1 is completed all the same.
  EXPECT_EQ((*r)["damaged"][0]["file"], "0000damaged.json");
  EXPECT_EQ((*r)["damaged"][0]["why"], "주문 기록 손상");
  EXPECT_EQ(read_file(dir_ / "0000damaged.json"), "{not json") << "a damaged record is left for the owner";
}

TEST_F(WebOrderReports, another_process_working_on_the_web_orders_refuses_the_run_at_once) {
  delivered("web-1", 1, kSent);
  // Two pipes set the order of events: over ready the child says that it has the lock, and over
  // done it learns that the parent has finished.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child closes its own copy of the writing end of done. If it kept that end open, its read
  // would never see the end of the pipe and it would wait forever. It leaves through _exit, so the
  // fixture's destructors do not run in the child and delete the directory the parent still uses.
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    auto lock = payout_guard::ProcessLock::take(dir_, "orders");
    const char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    char end = 0;
    (void)!::read(done[0], &end, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  // Blocks until the child has answered, so the run below cannot start before the lock is taken.
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  // The child is let go and reaped before the first ASSERT on r, because a failed ASSERT returns
  // from the test at once and would leave the child unreaped.
  auto r = run();
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "다른 프로세스가 원장을 처리 중입니다.");
  EXPECT_EQ(maker_.report_requests(), 0u);

  // The child's exit gave the lock back, and the refused run left the record as it was, so the
  // same order is now reported.
  auto after = run();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["completed"], 1);
}

}  // namespace
}  // namespace remote_sales_test
