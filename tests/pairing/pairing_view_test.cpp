// The pairing card's and banner's views over a desk of their own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/desk_files.h"
#include "pairing/pairing.h"
#include "pairing/pairing_desk_env.h"
#include "pairing/view.h"
#include "support/testing.h"

namespace {

using namespace pairing;
using pairing_testing::DeskEnv;
using pairing_testing::Phone;
using pairing_testing::rid;
namespace fs = std::filesystem;

// Drives pairing_state and pairing_waiting over a DeskEnv that each test builds for itself, and
// time passes by assigning e.now. A test first runs show_qr or pair so that e.desk holds an open
// desk, then changes the desk, the clock or a file in the pairing folder and asks for the views
// again. The views are not pure reads: they can store the time zone and drop an expired code, so
// the order of calls inside a test matters. state() turns a failed view into a test failure plus
// null JSON, and settings_file() shows what reached the disk.
Json state(DeskEnv& e, std::optional<std::int64_t> tz = std::nullopt) {
  auto r = pairing_state(*e.env(), tz);
  // The streamed text is evaluated only when the expectation fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Json();
}

// Empty text becomes null JSON here because Json::parse throws on it.
Json settings_file(const DeskEnv& e) {
  const std::string text = testing_support::read_file(e.dir / "settings.json");
  return text.empty() ? Json() : Json::parse(text);
}

TEST(PairingView, an_open_desk_answers_every_key_in_order) {
  DeskEnv e;
  e.shop = "달빛 커피";
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  const Json s = state(e);
  // Comparing the ordered key list catches a missing, an extra and a moved key alike.
  EXPECT_EQ(testing_support::keys_in_order(s),
            (std::vector<std::string>{"ready", "fingerprint", "desk_name", "qr_live_until", "pending", "devices",
                                      "requests", "recent", "public_backup", "server_running"}));
  EXPECT_EQ(s["ready"], true);
  EXPECT_EQ(s["fingerprint"], *proto::fingerprint(e.desk->keys.sign_pub, e.desk->keys.dh_pub));
  EXPECT_EQ(s["desk_name"], "달빛 커피");
  // With a code shown but no hello yet, the key is still present and holds null.
  EXPECT_EQ(s["pending"], nullptr);
  EXPECT_EQ(s["public_backup"], false);
  EXPECT_EQ(s["server_running"], true);
}

TEST(PairingView, a_corrupt_keys_file_fails_the_card_and_leaves_the_banner_at_zero) {
  DeskEnv e;
  // The file has to be there before the first view, so that opening the desk is what meets the
  // unreadable keys.
  testing_support::write_file(e.dir / "device.json", "not keys");
  auto s = pairing_state(*e.env(), std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "이 컴퓨터의 연결 열쇠 파일이 망가졌어요. 「연결 다시 시작」으로 새로 만들 수 있어요.");
  // The card returns the error, while the banner has no error path and answers with its usual
  // three keys at rest.
  EXPECT_EQ(pairing_waiting(*e.env()).dump(), R"({"requests":0,"pending":false,"guestqr":[]})");
}

TEST(PairingView, keeps_the_screens_time_zone_when_it_is_one_the_settings_take) {
  DeskEnv e;
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  // Called for its side effect: the offset passed in is saved to settings.json.
  state(e, 540);
  EXPECT_EQ(settings_file(e)["tz_offset_min"], 540);
  // The same offset again writes nothing.
  fs::remove(e.dir / "settings.json");
  // With the file deleted, a second save would bring it back, so its absence shows that an
  // unchanged offset is not written.
  state(e, 540);
  EXPECT_FALSE(fs::exists(e.dir / "settings.json"));
  // 841 and -721 lie one minute outside the accepted range of -720 to 840. Like a missing offset,
  // they are passed over without an error and 540 stays.
  for (std::optional<std::int64_t> ignored : {std::optional<std::int64_t>(841), std::optional<std::int64_t>(-721),
                                              std::optional<std::int64_t>()}) {
    state(e, ignored);
    EXPECT_EQ(e.desk->settings.tz_offset_min, 540);
  }
  // Both ends of the range are accepted. Each differs from the value before it (540, then -720),
  // so each causes a write.
  for (std::int64_t kept : {-720, 840}) {
    state(e, kept);
    EXPECT_EQ(settings_file(e)["tz_offset_min"], kept);
  }
}

TEST(PairingView, the_code_is_live_until_its_expiry_and_dropped_five_minutes_later) {
  DeskEnv e;
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  // The expiry is counted in whole seconds: 1'700'000'000'123 / 1000 drops the 123 ms, and adding
  // 120 gives 1'700'000'120'000. The code therefore lives 119'877 ms from kStart, not a full
  // 120'000.
  const std::int64_t expiry_ms = (pairing_testing::kStart / 1000 + 120) * 1000;
  const std::int64_t shown = e.now;
  e.now = shown + 100'000;
  EXPECT_EQ(state(e)["qr_live_until"], expiry_ms);
  // This is 1'123 ms past the expiry: the card stops showing the code as live, but the slot is
  // still held.
  e.now = shown + 121'000;
  EXPECT_EQ(state(e)["qr_live_until"], nullptr);
  EXPECT_TRUE(e.desk->slot);
  // This is 301'123 ms past the expiry, just over five minutes. The banner's view alone is enough
  // to drop the slot.
  e.now = shown + 421'000;
  (void)pairing_waiting(*e.env());
  EXPECT_FALSE(e.desk->slot);
}

TEST(PairingView, a_hello_shows_for_five_minutes_and_then_only_the_slot_keeps_it) {
  DeskEnv e;
  // The markup in the name must come out of the view character for character, since the view
  // passes names on as plain text.
  Phone phone("<img src=x onerror=alert(1)>", {"view", "money"});
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  // The hello is sealed into the shown code's room, so show_qr has to come first. A fatal failure
  // inside a helper ends only the helper; the macro ends this test too.
  ASSERT_NO_FATAL_FAILURE(pairing_testing::say_hello(e, phone));
  const std::int64_t hello_at = e.now;

  Json s = state(e);
  // Used codes are not shown as live, even before their expiry.
  EXPECT_EQ(s["qr_live_until"], nullptr);
  ASSERT_TRUE(s["pending"].is_object()) << s.dump();
  EXPECT_EQ(testing_support::keys_in_order(s["pending"]),
            (std::vector<std::string>{"name", "sas", "fingerprint", "want", "left_secs"}));
  EXPECT_EQ(s["pending"]["name"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(s["pending"]["sas"], e.desk->slot->pending->approval.sas);
  EXPECT_EQ(s["pending"]["fingerprint"], *proto::fingerprint(phone.keys.sign_pub, phone.keys.dh_pub));
  EXPECT_EQ(s["pending"]["want"].dump(), R"(["view","money"])");
  EXPECT_EQ(s["pending"]["left_secs"], 300);
  EXPECT_EQ(pairing_waiting(*e.env())["pending"], true);

  // The limit is inclusive: at exactly 300'000 ms the hello still shows with 0 seconds left, and
  // one millisecond later it is null.
  e.now = hello_at + 300'000;
  EXPECT_EQ(state(e)["pending"]["left_secs"], 0);
  e.now = hello_at + 300'001;
  EXPECT_EQ(state(e)["pending"], nullptr);
  EXPECT_EQ(pairing_waiting(*e.env())["pending"], false);
  // Hiding the hello does not erase it. The slot is timed from the code's expiry, and 300'001 ms
  // after the hello that expiry is only about three minutes old.
  EXPECT_TRUE(e.desk->slot && e.desk->slot->pending);
}

TEST(PairingView, a_phone_shows_what_it_may_still_send_today) {
  struct Case {
    std::string money;
    std::uint64_t limit;
    std::uint64_t spent_sats;
    double left;
  };
  // 250'000'000 satoshis are 2.5 RVN, so 10 - 2.5 leaves 7.5. Spending 12 RVN against 10 gives 0,
  // not -2. A limit above 1000 and money set to "desktop" both leave nothing to send, whatever was
  // spent.
  const std::vector<Case> cases = {
      {"phone", 10, 250'000'000, 7.5},
      {"phone", 10, 1'200'000'000, 0},
      {"phone", 1001, 0, 0},
      {"desktop", 10, 0, 0},
  };
  for (const auto& c : cases) {
    DeskEnv e;
    Phone phone("민지 폰");
    proto::Perms perms;
    perms.view = true;
    perms.request = true;
    perms.money = c.money;
    // Pairing runs with a limit of 10 in the 1001 case; the real case value is put straight into
    // the peer record afterwards.
    perms.daily_limit_rvn = c.limit > 1000 ? 10 : c.limit;
    ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone, perms));
    // A limit above 1000 can only come from an older record.
    e.desk->peers.get_mut(phone.keys.sign_pub)->perms.daily_limit_rvn = c.limit;
    if (c.spent_sats) {
      // An hour back from kStart (22:13 UTC) is still the same UTC day, so the payment counts
      // towards today.
      auto paid = pairing_testing::request(phone, "a1", "req.send", desk::Status::done, e.now - 3'600'000);
      // request() takes neither a mode nor an amount, so the fields that make this an automatic
      // payment are filled in here.
      paid.mode = proto::Decision::automatic;
      paid.amount_sats = c.spent_sats;
      e.desk->requests.push_back(paid);
    }
    const Json dev = state(e)["devices"][0];
    EXPECT_EQ(testing_support::keys_in_order(dev),
              (std::vector<std::string>{"sign", "name", "fingerprint", "perms", "paired", "last_used",
                                        "limit_left_rvn"}));
    EXPECT_EQ(dev["sign"], phone.keys.sign_pub);
    EXPECT_DOUBLE_EQ(dev["limit_left_rvn"].get<double>(), c.left) << c.money << " " << c.limit;
  }
}

// A damaged request list hides what the phones sent today: none may send on its own.
TEST(PairingView, no_phone_has_a_limit_left_while_the_days_requests_are_unknown) {
  DeskEnv e;
  Phone phone("민지 폰");
  proto::Perms perms;
  perms.view = true;
  perms.request = true;
  perms.money = "phone";
  perms.daily_limit_rvn = 10;
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone, perms));
  // The full limit before the damage shows that the 0 below comes from the broken list and not
  // from the permissions.
  EXPECT_DOUBLE_EQ(state(e)["devices"][0]["limit_left_rvn"].get<double>(), 10);
  // Dropping the open desk makes the next view load the folder again, which is how it meets the
  // damaged file.
  e.desk.reset();
  testing_support::write_file(e.dir / "requests.json", "[{\"id\":");
  const Json dev = state(e)["devices"][0];
  // The phone itself is still listed: a broken request list does not take the paired phones with
  // it.
  EXPECT_EQ(dev["sign"], phone.keys.sign_pub);
  EXPECT_DOUBLE_EQ(dev["limit_left_rvn"].get<double>(), 0);
}

TEST(PairingView, ages_are_whole_seconds_never_below_zero) {
  const std::int64_t now = pairing_testing::kStart;
  // A time in the future keeps its true "at" while "secs" stops at 0.
  EXPECT_EQ(ago_text(now + 5'000, now).dump(), R"({"at":)" + std::to_string(now + 5'000) + R"(,"secs":0})");
  // Seconds are cut, not rounded: 59'999 ms is 59.
  EXPECT_EQ(ago_text(now - 59'999, now)["secs"], 59);
  EXPECT_EQ(ago_text(now - 60'000, now)["secs"], 60);
}

TEST(PairingView, lists_unfinished_requests_and_the_last_five_finished_ones) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  auto& reqs = e.desk->requests;
  reqs.push_back(pairing_testing::request(phone, "w1", "req.send", desk::Status::waiting, e.now - 60'000));
  // The stored order becomes w1, f1, f2, f3, o1, f4 to f7, u1, so open and finished requests are
  // mixed when the view sorts them out.
  for (int i = 1; i <= 7; ++i) {
    auto r = pairing_testing::request(phone, "f" + std::to_string(i), "req.cert", desk::Status::done, e.now);
    if (i == 7) r.txid = std::string(64, 'e');
    reqs.push_back(r);
    if (i == 3) reqs.push_back(pairing_testing::request(phone, "o1", "req.cert", desk::Status::opened, e.now));
  }
  reqs.push_back(pairing_testing::request(phone, "u1", "req.send", desk::Status::waiting_unlock, e.now));

  const Json s = state(e);
  std::vector<std::string> listed;
  for (const auto& r : s["requests"]) listed.push_back(r["id"]);
  // Open requests keep their stored order, whichever of the three unfinished states they are in.
  EXPECT_EQ(listed, (std::vector<std::string>{rid("w1"), rid("o1"), rid("u1")}));
  const Json& w1 = s["requests"][0];
  EXPECT_EQ(testing_support::keys_in_order(w1),
            (std::vector<std::string>{"id", "t", "peer_name", "body", "status", "received", "left_secs"}));
  EXPECT_EQ(w1["status"], "waiting");
  EXPECT_EQ(w1["received"]["secs"], 60);
  // A request lasts a day: 86'400 - 60 seconds already gone.
  EXPECT_EQ(w1["left_secs"], 86'340);

  std::vector<std::string> recent;
  for (const auto& r : s["recent"]) recent.push_back(r["id"]);
  // The finished ones share one received time, so newest first follows from their place in the
  // list; f1 and f2 fall off.
  EXPECT_EQ(recent, (std::vector<std::string>{rid("f7"), rid("f6"), rid("f5"), rid("f4"), rid("f3")}));
  EXPECT_EQ(s["recent"][0].dump(),
            R"({"id":")" + rid("f7") + R"(","t":"req.cert","peer_name":"민지 폰","status":"done","txid":")" + std::string(64, 'e') +
                R"("})");
  EXPECT_EQ(s["recent"][1]["txid"], nullptr);
}

TEST(PairingView, the_banner_counts_what_waits_for_the_owner) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  auto& reqs = e.desk->requests;
  reqs.push_back(pairing_testing::request(phone, "g1", "req.guestqr", desk::Status::waiting, e.now));
  reqs.push_back(pairing_testing::request(phone, "g2", "req.guestqr", desk::Status::opened, e.now));
  reqs.push_back(pairing_testing::request(phone, "s1", "req.send", desk::Status::waiting_unlock, e.now));
  reqs.push_back(pairing_testing::request(phone, "c1", "req.cert", desk::Status::opened, e.now));
  reqs.push_back(pairing_testing::request(phone, "g3", "req.guestqr", desk::Status::waiting, e.now));
  // g1, s1 and g3 are counted. g2 and c1 are already opened, so they no longer wait for the owner,
  // and g2 is missing from the guestqr ids for the same reason.
  EXPECT_EQ(pairing_waiting(*e.env()).dump(), R"({"requests":3,"pending":false,"guestqr":[")" + rid("g1") + R"(",")" + rid("g3") + R"("]})");
  // The card, unlike the banner, also lists the opened requests.
  EXPECT_EQ(state(e)["requests"].size(), 5u);
}

}  // namespace
