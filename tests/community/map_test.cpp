// The shop on the map: "map.json", the tick's state table with a scripted
// publisher and tunnel, the loop, the withdrawal at exit, the desk commands,
// and the events on relay doubles.
#include "community/map.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "doubles/relay_double.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace map_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The scripted clock starts here, in seconds. Tests move it by setting script().now, so five
// minutes between two ticks cost no real time.
constexpr std::int64_t kNow = 1'760'000'000;
// Written to shopkey.json before each test. With a fixed key the issuer and the map keys derived
// from it do not change between ticks or commands.
constexpr const char* kSk = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
// An upper bound for waits that normally end at once. It is long so that a slow machine does not
// fail a test, and it is not added to a passing run.
constexpr auto kPatience = 60s;

// ---------------------------------------------------------------------------
// The scripted world of a tick: the clock, the tunnel, the sleeps and a
// publisher that records what it is given and answers as told.

struct Script {
  // Taken by the fakes because a command's tick and the loop run beside the test's own thread.
  // Tests set answers and during before they start a tick. The clock is atomic, so the now hook
  // reads it without this lock.
  std::mutex mutex;
  // Notified after each publish and each sleep is recorded; wait_until waits on it.
  std::condition_variable changed;
  std::vector<Json> events;
  std::vector<std::string> pubkeys;
  // Used up from the front, one per publish, whatever the kind: with a pending card the first
  // answer goes to the card and the second to the beat. Once the queue is empty, publishes are
  // accepted.
  std::deque<std::string> answers;  // "" accepted, "hang" never answers, else the error
  // Publishes waiting without an answer. TearDown wakes them, so that no coroutine of one test is
  // left suspended on this script when the next begins.
  std::vector<std::shared_ptr<rt::detail::Wakeup>> hanging;
  std::function<void(const Json&)> during;  // runs inside the publish, before its answer
  std::atomic<std::int64_t> now{kNow};
  std::optional<std::string> tunnel;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> order;  // "publish <kind>" and "sleep <ms>", as they happened
  // The pauses of the loop, which end when the test wakes them. SetUp leaves this list alone; the
  // loop's test expects its own first pause to be entry number one.
  std::vector<std::shared_ptr<rt::detail::Wakeup>> long_sleeps;
};

// Never destroyed: the loop's test leaves the loop in its pause, which holds on
// to the script, for the rest of the program.
Script& script() {
  // A reference to a heap object: the static holds just the reference, so no destructor runs at
  // exit while a suspended loop still points here.
  static Script& s = *new Script;
  return s;
}

// The parameters are taken by value because this is a coroutine: its frame has to own them while
// it is suspended, long after the caller's arguments may be gone.
rt::Task<Result<Json>> fake_publish(Json event, std::string pubkey) {
  Script& s = script();
  std::string answer;
  std::function<void(const Json&)> during;
  std::shared_ptr<rt::detail::Wakeup> hang;
  {
    // The lock covers the recording alone and is released before the callback and before any
    // co_await. A callback may then use helpers that lock, and a suspended publish does not keep
    // the mutex from the other tasks.
    std::lock_guard lock(s.mutex);
    s.events.push_back(event);
    s.pubkeys.push_back(pubkey);
    s.order.push_back("publish " + event["kind"].dump());
    if (!s.answers.empty()) {
      answer = s.answers.front();
      s.answers.pop_front();
    }
    // Copied under the lock and called outside it, so the test may reset during while this publish
    // is still running.
    during = s.during;
    if (answer == "hang") {
      hang = std::make_shared<rt::detail::Wakeup>();
      s.hanging.push_back(hang);
    }
  }
  s.changed.notify_all();
  // Runs after the event is recorded and before the answer is given. This is the moment when a
  // publish is under way, and tests use it to change map.json beneath a running tick.
  if (during) during(event);
  if (hang) {
    co_await hang->wait();
    // Reached when TearDown wakes the publish. It ends as a failure, so a tick still waiting for
    // it would not count the event as accepted.
    co_return fail("woken at the end of the test");
  }
  if (!answer.empty()) co_return fail(answer);
  // The shape of a success: the relays that took the event and the ones that did not. An own relay
  // in "ok" with nothing in "failed" is the plain good case.
  co_return Json{{"ok", Json::array({"ws://127.0.0.1:8790/api/relay"})}, {"failed", Json::array()}};
}

rt::Task<void> fake_sleep(std::chrono::milliseconds d) {
  Script& s = script();
  std::shared_ptr<rt::detail::Wakeup> wait;
  {
    // Recorded before the wait begins, so a test sees a pause as soon as the loop enters it and
    // not when the loop leaves it.
    std::lock_guard lock(s.mutex);
    s.sleeps.push_back(d);
    s.order.push_back("sleep " + std::to_string(d.count()));
    // The loop's pause waits for the test; BUSY's second-long tries do not.
    if (d >= 300s) {
      wait = std::make_shared<rt::detail::Wakeup>();
      s.long_sleeps.push_back(wait);
    }
  }
  s.changed.notify_all();
  if (wait) co_await wait->wait();
}

template <class Pred>
bool wait_until(Pred pred) {
  // The predicate runs with the mutex held and gets the script as its argument. It must not call
  // kinds() or event_at(), which lock the same non-recursive mutex.
  Script& s = script();
  std::unique_lock lock(s.mutex);
  // Returns the predicate's last value, so false means that the time ran out. Callers assert on it
  // instead of waiting for good.
  return s.changed.wait_for(lock, kPatience, [&] { return pred(s); });
}

// Polls what no condition variable announces (BUSY, the status).
template <class Pred>
bool poll_until(Pred pred) {
  // Uses the steady clock, which a change of the system time does not move. The 60 seconds are a
  // limit; the check repeats every 5 ms until the condition holds.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

map::Hooks scripted_hooks() {
  // Starts from a default Hooks and replaces the clock, the sleep, the tunnel and the publisher.
  // publish_limit and exit_limit keep their defaults; tests about limits set them on the returned
  // copy before they install it.
  map::Hooks h;
  h.now = [] { return script().now.load(); };
  h.sleep = [](std::chrono::milliseconds d) { return fake_sleep(d); };
  h.tunnel_url = [] {
    std::lock_guard lock(script().mutex);
    return script().tunnel;
  };
  h.publish = [](Json event, std::string pubkey) {
    return fake_publish(std::move(event), std::move(pubkey));
  };
  return h;
}

std::vector<std::int64_t> kinds() {
  // Gives back a copy made under the lock, so the caller can compare it at leisure while a
  // background tick goes on recording.
  std::lock_guard lock(script().mutex);
  std::vector<std::int64_t> out;
  for (const auto& e : script().events)
    out.push_back(e["kind"].get<std::int64_t>());
  return out;
}

Json event_at(std::size_t i) {
  std::lock_guard lock(script().mutex);
  // at() throws for a missing index, so a test that expects more events than were sent fails there
  // instead of reading past the end.
  return script().events.at(i);
}

Json content_of(const Json& event) {
  // The content of an event is itself JSON inside a string, hence a second parse.
  return Json::parse(event["content"].get<std::string>());
}

map::MapConfig registered(bool card_pending) {
  // A record as it looks after an earlier publish: its stamp lies 100 seconds before the scripted
  // clock, so a newly sent card gets the clock's time and not the old stamp plus one.
  // follow_tunnel keeps its default, false.
  map::MapConfig c;
  c.registered = true;
  c.slug = "my-cafe";
  c.name = "골목 카페";
  c.category = "cafe";
  c.area = "wydm7";
  c.shop_url = "https://cafe.example.kr";
  c.created_at = kNow - 100;
  c.card_pending = card_pending;
  return c;
}

class MapTick : public ::testing::Test {
 protected:
  // Declared before home_, which needs its path. Members are destroyed in reverse, so the
  // environment guard goes first and the folder after it.
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};

  void SetUp() override {
    // The tick and the commands derive their keys from this file. Tests about a broken key write
    // over it.
    write_file(app_ / "shopkey.json", std::string(R"({"sk": ")") + kSk + R"(", "from": "random"})");
    Script& s = script();
    {
      std::lock_guard lock(s.mutex);
      s.events.clear();
      s.pubkeys.clear();
      s.answers.clear();
      s.during = nullptr;
      s.tunnel.reset();
      s.sleeps.clear();
      s.order.clear();
    }
    s.now = kNow;
    // Hooks, BUSY, CLOSED_SENT and STATUS are global to the program, so each test has to put them
    // back; otherwise a closed period or an error of the previous test would show up here.
    map::set_hooks(scripted_hooks());
    // The loop has a test of its own; elsewhere a command's start() must not begin one.
    map::RUNNING = true;
    map::BUSY = false;
    map::CLOSED_SENT = false;
    std::lock_guard lock(map::STATUS.mutex);
    map::STATUS.value = map::Status{};
  }

  void TearDown() override {
    // A background tick started by a command ends before the folder goes.
    std::vector<std::shared_ptr<rt::detail::Wakeup>> hanging;
    {
      std::lock_guard lock(script().mutex);
      // The list is moved out under the lock and woken after it is released. A woken publish lets
      // its tick go on, perhaps to another publish that takes the same mutex.
      hanging.swap(script().hanging);
      script().during = nullptr;
    }
    for (auto& h : hanging)
      h->wake();
    // BUSY falls when the background tick is done. Waiting for it keeps the tick from writing
    // map.json into a folder that is being removed.
    EXPECT_TRUE(poll_until([] { return !map::BUSY.load(); }));
  }

  // Runs one tick to its end on the calling thread, so a test can look at the events and the file
  // right after it.
  static void tick() { rt::block(map::tick()); }
  void shop(const std::string& text) { write_file(app_ / "shop.json", text); }
  static map::MapConfig file() { return map::load(); }
};

// ---------------------------------------------------------------------------
// The file.

TEST_F(MapTick, the_file_is_written_in_its_order_for_this_user_only) {
  ASSERT_TRUE(map::save(registered(true)));
  // The text is compared as a whole: two-space indent, keys in this order, Hangul unescaped and no
  // line feed at the end. 1759999900 is kNow - 100.
  EXPECT_EQ(read_file(app_ / "map.json"),
            "{\n"
            "  \"registered\": true,\n"
            "  \"slug\": \"my-cafe\",\n"
            "  \"name\": \"골목 카페\",\n"
            "  \"category\": \"cafe\",\n"
            "  \"area\": \"wydm7\",\n"
            "  \"shop_url\": \"https://cafe.example.kr\",\n"
            "  \"follow_tunnel\": false,\n"
            "  \"created_at\": 1759999900,\n"
            "  \"card_pending\": true\n"
            "}");
  // Readable and writable by the owner alone. The save goes through map.json.tmp, so the test also
  // looks that no temporary file remains.
  EXPECT_EQ(testing_support::mode_of(app_ / "map.json"), 0600u);
  EXPECT_FALSE(fs::exists(app_ / "map.json.tmp"));
  EXPECT_EQ(file(), registered(true));
}

TEST_F(MapTick, a_file_that_is_not_a_valid_record_reads_as_not_registered) {
  // One bad known key spoils the whole record: a shop is not taken as registered with the rest
  // defaulted. The number 18446744073709551615 is 2^64 - 1; it fits an unsigned 64-bit integer, so
  // it has to be refused by range and not wrapped to -1.
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
  } cases[] = {
      {"missing", nullptr},
      {"not JSON", "{\"registered\": true"},
      {"an array", "[true]"},
      {"registered as text", R"({"registered": "true", "slug": "my-cafe"})"},
      {"created_at with a fraction", R"({"registered": true, "created_at": 1.5})"},
      {"created_at past 64 bits", R"({"registered": true, "created_at": 18446744073709551615})"},
      {"a name that is null", R"({"registered": true, "name": null})"},
      {"a known key twice", R"({"registered": true, "registered": true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(app_ / "map.json");
    if (c.text) write_file(app_ / "map.json", c.text);
    EXPECT_EQ(file(), map::MapConfig{});
    if (c.text) {
      // Loading must not repair or overwrite a file it cannot use, so the owner's text is still
      // there to be looked at.
      EXPECT_EQ(read_file(app_ / "map.json"), c.text);  // left as it was
    }
  }
  // Missing keys take their defaults; unknown ones, even twice, are ignored.
  write_file(app_ / "map.json", R"({"registered": true, "extra": 1, "extra": {"x": [1]}, "slug": "ab"})");
  // Starts from the defaults and sets the two known keys that the text holds. The repeated "extra"
  // does not count as a fault, unlike a repeated known key.
  map::MapConfig expected;
  expected.registered = true;
  expected.slug = "ab";
  EXPECT_EQ(file(), expected);
}

TEST_F(MapTick, a_save_that_cannot_write_says_so_and_leaves_the_file) {
  ASSERT_TRUE(map::save(registered(false)));
  fs::create_directory(app_ / "map.json.tmp");  // the temporary name is taken by a folder
  // A file inside keeps the folder from being removed as an empty one, so the temporary name stays
  // blocked.
  write_file(app_ / "map.json.tmp" / "x", "x");
  const auto saved = map::save(registered(true));
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), testing::StartsWith("지도 설정을 저장하지 못했습니다: "));
  // The old record survives because the failure comes before map.json itself is replaced.
  EXPECT_EQ(file(), registered(false));
}

// ---------------------------------------------------------------------------
// The tick's state table.

TEST_F(MapTick, a_shop_that_is_not_registered_sends_nothing) {
  // The first tick finds no file, the second a file with registered set to false. That record
  // still has card_pending true, which shows that registered is decided first and a leftover flag
  // sends nothing.
  tick();
  map::MapConfig left = registered(true);
  left.registered = false;
  ASSERT_TRUE(map::save(left));
  tick();
  EXPECT_TRUE(kinds().empty());
  EXPECT_FALSE(map::BUSY);
  EXPECT_EQ(file(), left);
}

TEST_F(MapTick, a_pending_card_goes_out_then_the_beat_and_the_card_is_no_longer_pending) {
  ASSERT_TRUE(map::save(registered(true)));
  // The record's stamp is kNow - 100, so the card gets the later of kNow + 7 and kNow - 99, which
  // is kNow + 7. The new stamp is also written back to the file.
  script().now = kNow + 7;
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403));
  const Json card = event_at(0);
  // Stamped anew when sent: the later of now and the old stamp plus one.
  EXPECT_EQ(card["created_at"], kNow + 7);
  EXPECT_EQ(content_of(card)["shopUrl"], "https://cafe.example.kr");
  EXPECT_EQ(event_at(1)["created_at"], kNow + 7);
  map::MapConfig expected = registered(false);
  expected.created_at = kNow + 7;
  EXPECT_EQ(file(), expected);
  const auto st = map::status();
  EXPECT_EQ(st.card_ok_at, kNow + 7);
  EXPECT_EQ(st.beat_ok_at, kNow + 7);
  EXPECT_EQ(st.last_error, "");
  // Every event is signed by the map's own Nostr key.
  std::lock_guard lock(script().mutex);
  // Card and beat carry one and the same author. The publisher is given that public key next to
  // the event, and the test compares it with the one inside.
  EXPECT_EQ(script().pubkeys, (std::vector<std::string>{card["pubkey"], card["pubkey"]}));
}

TEST_F(MapTick, an_open_shop_sends_one_beat_a_tick_with_that_ticks_time) {
  ASSERT_TRUE(map::save(registered(false)));
  tick();
  script().now = kNow + 300;
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31403, 31403));
  EXPECT_EQ(event_at(0)["created_at"], kNow);
  EXPECT_EQ(event_at(1)["created_at"], kNow + 300);
  EXPECT_EQ(content_of(event_at(1))["at"], kNow + 300);
  EXPECT_EQ(map::status().beat_ok_at, kNow + 300);
  // No card was pending, so this time stays 0: a beat's success is noted apart from a card's.
  EXPECT_EQ(map::status().card_ok_at, 0);
}

TEST_F(MapTick, a_card_that_waited_past_the_gates_week_is_stamped_now) {
  map::MapConfig old = registered(true);
  // Eight days are 691,200 seconds, past the 604,800 the gate allows. Sent with its old stamp, the
  // card would be refused on each tick and stay pending for good.
  old.created_at = kNow - 8 * 86'400;
  ASSERT_TRUE(map::save(old));
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403));
  EXPECT_EQ(event_at(0)["created_at"], kNow);
  // Two cards in one second still get distinct stamps.
  map::MapConfig again = file();
  // The file now holds the stamp kNow and the clock has not moved, so the later of kNow and kNow +
  // 1 is taken. Relays keep the newer of two events at one address, and equal stamps would leave
  // it unclear which card wins.
  again.card_pending = true;
  ASSERT_TRUE(map::save(again));
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403, 31402, 31403));
  EXPECT_EQ(event_at(2)["created_at"], kNow + 1);
  EXPECT_EQ(file().created_at, kNow + 1);
}

TEST_F(MapTick, a_followed_tunnel_that_moved_makes_a_new_card) {
  map::MapConfig followed = registered(false);
  followed.shop_url = "https://old-name.trycloudflare.com";
  followed.follow_tunnel = true;
  ASSERT_TRUE(map::save(followed));
  // The order of the cases matters. The first three must leave the file as it was, and the last
  // one rewrites it, so a case added after that would start from a different record.
  const struct {
    const char* name;
    std::optional<std::string> tunnel;
    bool new_card;
  } cases[] = {
      {"no tunnel", std::nullopt, false},
      {"the same address", "https://old-name.trycloudflare.com", false},
      {"an address the link rule refuses", "http://new-name.trycloudflare.com", false},
      {"a new address", "https://new-name.trycloudflare.com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(script().mutex);
      script().events.clear();
      script().tunnel = c.tunnel;
    }
    tick();
    if (!c.new_card) {
      EXPECT_THAT(kinds(), ElementsAre(31403));
      // A tunnel that is missing, unchanged or unfit for the card neither clears the old link nor
      // marks the card as pending.
      EXPECT_EQ(file(), followed);
      continue;
    }
    ASSERT_THAT(kinds(), ElementsAre(31402, 31403));
    EXPECT_EQ(content_of(event_at(0))["shopUrl"], "https://new-name.trycloudflare.com");
    const map::MapConfig now = file();
    EXPECT_EQ(now.shop_url, "https://new-name.trycloudflare.com");
    // The new link has to come with a newer stamp, or relays would keep the card that has the old
    // address.
    EXPECT_GT(now.created_at, followed.created_at);
    EXPECT_FALSE(now.card_pending);
    EXPECT_TRUE(now.follow_tunnel);
  }
}

TEST_F(MapTick, closing_withdraws_the_presence_once_per_closed_period) {
  ASSERT_TRUE(map::save(registered(true)));
  {
    std::lock_guard lock(map::STATUS.mutex);
    // Seeded so that the test can tell the two outcomes apart: a failed withdrawal leaves this
    // time standing, a successful one sets it to 0.
    map::STATUS.value.beat_ok_at = kNow - 300;
  }
  shop(R"({"closed_now": true})");
  // The first withdrawal fails; it is not tried again while the shop stays closed.
  script().answers = {"relays down"};
  tick();
  tick();
  tick();
  // Three ticks, one deletion. CLOSED_SENT is set even though the publish failed, and it keeps the
  // later ticks quiet until the shop opens.
  ASSERT_THAT(kinds(), ElementsAre(5));
  const Json deletion = event_at(0);
  // Two tags mean that the presence alone is withdrawn. The card stays on the map while the shop
  // is closed.
  ASSERT_EQ(deletion["tags"].size(), 2u);
  EXPECT_EQ(deletion["tags"][1], Json::array({"k", "31403"}));
  EXPECT_TRUE(map::CLOSED_SENT);
  EXPECT_EQ(map::status().last_error, "relays down");
  EXPECT_EQ(map::status().beat_ok_at, kNow - 300);  // not withdrawn after all
  // The pending card waits for the shop to open.
  EXPECT_TRUE(file().card_pending);

  shop(R"({"closed_now": false})");
  tick();
  ASSERT_THAT(kinds(), ElementsAre(5, 31402, 31403));
  // Opening clears the flag, and that is what allows the next closing to send a deletion again.
  EXPECT_FALSE(map::CLOSED_SENT);
  shop(R"({"closed_now": true})");
  tick();
  ASSERT_THAT(kinds(), ElementsAre(5, 31402, 31403, 5));
  EXPECT_EQ(map::status().beat_ok_at, 0);  // this withdrawal went out
}

TEST_F(MapTick, closed_now_that_is_not_the_value_true_counts_as_open) {
  ASSERT_TRUE(map::save(registered(false)));
  // A shop.json that cannot be read as an object with a boolean true must not take the shop off
  // the map, so text, a number, broken JSON and an array all count as open.
  for (const char* text : {R"({"closed_now": "true"})", R"({"closed_now": 1})", "not json", "[true]"}) {
    SCOPED_TRACE(text);
    shop(text);
    {
      std::lock_guard lock(script().mutex);
      script().events.clear();
    }
    tick();
    EXPECT_THAT(kinds(), ElementsAre(31403));
  }
}

TEST_F(MapTick, a_card_that_cannot_be_built_stops_the_tick_before_the_beat) {
  map::MapConfig bad = registered(true);
  // map::save stores the record without checking the card, so the unknown category comes to light
  // when the tick builds the event. Nothing goes out then, not even the beat.
  bad.category = "cafeteria";
  ASSERT_TRUE(map::save(bad));
  tick();
  EXPECT_TRUE(kinds().empty());
  EXPECT_EQ(map::status().last_error, "업종을 골라 주세요.");
  EXPECT_TRUE(file().card_pending);
}

TEST_F(MapTick, a_card_that_was_not_taken_keeps_its_error_past_a_good_beat) {
  ASSERT_TRUE(map::save(registered(true)));
  // The first answer goes to the card, the second, empty one to the beat. The beat is still sent
  // after a failed card, but its success must not wipe out the card's error, which the owner would
  // otherwise not see.
  script().answers = {"3곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: 답이 없습니다",
                      ""};
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403));
  const auto st = map::status();
  EXPECT_EQ(st.last_error,
            "3곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: 답이 없습니다");
  EXPECT_EQ(st.card_ok_at, 0);
  EXPECT_EQ(st.beat_ok_at, kNow);
  // The flag stays set after a failure; this alone makes the next tick send the card again.
  EXPECT_TRUE(file().card_pending);
  // The next tick sends the card again; its success clears the error.
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403, 31402, 31403));
  EXPECT_EQ(map::status().last_error, "");
  EXPECT_FALSE(file().card_pending);
}

TEST_F(MapTick, a_long_error_is_kept_cut_to_200_characters) {
  std::string korean;
  for (int i = 0; i < 250; ++i)
    korean += "가";
  map::note_error(korean);
  std::string expected;
  for (int i = 0; i < 200; ++i)
    expected += "가";
  // Each of these syllables takes three bytes in UTF-8, so 200 of them are 600 bytes. A cut at 200
  // bytes would keep 66 syllables and break the next one apart.
  EXPECT_EQ(map::status().last_error, expected);  // characters, not bytes
}

TEST_F(MapTick, a_tick_waits_for_a_running_one_and_gives_up_after_thirty_tries) {
  ASSERT_TRUE(map::save(registered(false)));
  map::BUSY = true;  // a tick of someone else
  tick();
  EXPECT_TRUE(kinds().empty());
  // The flag belongs to the tick that set it. One that gives up must leave it, or a third tick
  // could start beside the one still running.
  EXPECT_TRUE(map::BUSY);  // still theirs
  {
    std::lock_guard lock(script().mutex);
    // Thirty tries have 29 pauses of one second between them; there is none after the last try.
    // The fake sleep returns at once for these.
    EXPECT_EQ(script().sleeps, std::vector<std::chrono::milliseconds>(29, 1000ms));
  }
  EXPECT_EQ(map::status().last_error, "");
  map::BUSY = false;
}

TEST_F(MapTick, a_publish_that_never_answers_does_not_hold_the_tick) {
  map::Hooks h = scripted_hooks();
  // This limit runs on the real clock, so it is kept short. Both publishes hang, and the tick has
  // to sit out the limit for the card and then again for the beat.
  h.publish_limit = 2s;
  map::set_hooks(h);
  ASSERT_TRUE(map::save(registered(true)));
  script().answers = {"hang", "hang"};
  tick();
  EXPECT_THAT(kinds(), ElementsAre(31402, 31403));
  // Checked although both publishes are still suspended: the tick lets BUSY go when it ends, not
  // when they do. TearDown wakes them.
  EXPECT_FALSE(map::BUSY);
  EXPECT_EQ(map::status().last_error, "릴레이가 제때 답하지 않아 지도 소식을 보내지 못했습니다.");
  EXPECT_TRUE(file().card_pending);
}

// ---------------------------------------------------------------------------
// What the owner does while a tick runs is never undone by it.

TEST_F(MapTick, a_new_card_published_during_a_tick_stays_pending) {
  ASSERT_TRUE(map::save(registered(true)));
  map::MapConfig newer = registered(true);
  newer.name = "새 이름";
  newer.created_at = kNow + 50;
  // Saves the newer record while the older card is on its way. The check on the kind keeps the
  // beat of the same tick from saving it a second time.
  script().during = [&newer](const Json& event) {
    if (event["kind"] == 31402) {
      EXPECT_TRUE(map::save(newer));
    }
  };
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403));
  // After the publish the tick has to look at the file again and see that the record is no longer
  // the one it sent. Writing back its own copy would lose the new name and the pending flag.
  EXPECT_EQ(file(), newer);  // the old card's success did not clear the new one
  EXPECT_EQ(map::status().last_error, "");
  // Removed before the second tick, whose card would otherwise trigger the save again and come out
  // pending once more.
  script().during = nullptr;
  // The stored stamp is kNow + 50 and the clock still shows kNow, so the stamp rule gives this
  // card kNow + 51.
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403, 31402, 31403));
  EXPECT_EQ(content_of(event_at(2))["name"], "새 이름");
  EXPECT_FALSE(file().card_pending);
}

TEST_F(MapTick, a_shop_taken_off_the_map_during_a_tick_gets_no_beat) {
  ASSERT_TRUE(map::save(registered(true)));
  map::MapConfig gone = registered(false);
  gone.registered = false;
  // The owner leaves the map while the card is under way. The tick has to notice before its beat,
  // since a beat would show a shop that has just been taken off.
  script().during = [&gone](const Json& event) {
    if (event["kind"] == 31402) {
      EXPECT_TRUE(map::save(gone));
    }
  };
  tick();
  EXPECT_THAT(kinds(), ElementsAre(31402));
  EXPECT_EQ(file(), gone);
}

TEST_F(MapTick, a_tunnel_link_followed_during_a_republish_does_not_replace_the_owners_link) {
  map::MapConfig followed = registered(false);
  followed.shop_url = "https://old-name.trycloudflare.com";
  followed.follow_tunnel = true;
  ASSERT_TRUE(map::save(followed));
  // The owner's own link is saved while this tick has read the old record.
  map::Hooks h = scripted_hooks();
  // The tick asks for the tunnel after it has read the record, so this hook is a place to slip in
  // a save between its reading and its writing. It then answers with a new address to tempt the
  // tick into following it.
  h.tunnel_url = [] {
    map::MapConfig mine = registered(true);
    mine.created_at = kNow + 1;
    EXPECT_TRUE(map::save(mine));
    return std::optional<std::string>("https://new-name.trycloudflare.com");
  };
  map::set_hooks(h);
  tick();
  ASSERT_THAT(kinds(), ElementsAre(31402, 31403));
  // The card sent is the owner's, built from the record in the file and not from the copy that the
  // tick read first. follow_tunnel is off in it, so the new tunnel address no longer concerns it.
  EXPECT_EQ(content_of(event_at(0))["shopUrl"], "https://cafe.example.kr");
  EXPECT_EQ(file().shop_url, "https://cafe.example.kr");
  EXPECT_FALSE(file().follow_tunnel);
}

// ---------------------------------------------------------------------------
// The loop and the exit.

TEST_F(MapTick, the_loop_starts_once_ticks_at_once_and_pauses_300_s_after_each_tick) {
  ASSERT_TRUE(map::save(registered(false)));
  // SetUp sets the flag to keep loops from starting; here it is cleared so that the first start()
  // begins one. The second start() finds it set and must do nothing.
  map::RUNNING = false;
  map::start();
  map::start();
  ASSERT_TRUE(wait_until([](Script& s) { return s.long_sleeps.size() == 1; }));
  script().now = kNow + 300;
  std::shared_ptr<rt::detail::Wakeup> first;
  {
    std::lock_guard lock(script().mutex);
    // Both the count and the order matter. One publish shows that a second loop was not started,
    // and its place before the pause shows that the shop appears at once and not after five
    // minutes.
    EXPECT_EQ(script().order, (std::vector<std::string>{"publish 31403", "sleep 300000"}));
    // The pointer is copied out under the lock and woken after the block, because the resumed loop
    // takes the same mutex to record its next beat.
    first = script().long_sleeps.back();
  }
  first->wake();
  ASSERT_TRUE(wait_until([](Script& s) { return s.long_sleeps.size() == 2; }));
  {
    std::lock_guard lock(script().mutex);
    EXPECT_EQ(script().order,
              (std::vector<std::string>{"publish 31403", "sleep 300000", "publish 31403", "sleep 300000"}));
  }
  EXPECT_EQ(event_at(1)["created_at"], kNow + 300);
  EXPECT_TRUE(map::RUNNING);
  // The loop stays in its pause for the rest of this program.
}

TEST_F(MapTick, exit_withdraws_the_presence_of_a_registered_shop_even_if_already_closed) {
  // No map.json exists yet, so exit has nothing to withdraw and sends nothing.
  map::stop_on_exit();
  EXPECT_TRUE(kinds().empty());

  ASSERT_TRUE(map::save(registered(false)));
  shop(R"({"closed_now": true})");
  // Set as if a tick had already sent the withdrawal for this closed period. Exit does not rely on
  // it and sends one more, for the flag is set even when a withdrawal failed.
  map::CLOSED_SENT = true;
  map::stop_on_exit();
  ASSERT_THAT(kinds(), ElementsAre(5));
  EXPECT_EQ(event_at(0)["tags"].size(), 2u);
  EXPECT_EQ(map::status().beat_ok_at, 0);
}

TEST_F(MapTick, exit_does_not_wait_past_its_limit) {
  map::Hooks h = scripted_hooks();
  // Bounds the whole withdrawal at exit on the real clock, so a relay that does not answer cannot
  // keep the program from closing.
  h.exit_limit = 3s;
  map::set_hooks(h);
  ASSERT_TRUE(map::save(registered(false)));
  script().answers = {"hang"};
  const auto started = std::chrono::steady_clock::now();
  map::stop_on_exit();
  // Compared with the 60-second patience and not with the 3-second limit itself, which leaves room
  // for a slow machine while still catching an endless wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
  EXPECT_THAT(kinds(), ElementsAre(5));
}

// ---------------------------------------------------------------------------
// The desk commands.

class MapCommands : public MapTick {
 protected:
  // The command table of the desk, filled anew for each test; run() looks the commands up in it by
  // name.
  lib::Table table_;
  void SetUp() override {
    // The base comes first: it writes the key file and installs the scripted hooks that the
    // commands use when they run.
    MapTick::SetUp();
    map::register_commands(table_);
  }
  lib::Answer run(const std::string& name, Json args = Json::object()) {
    return testing_support::command(table_, name, std::move(args));
  }
  static Json draft(const char* name, const char* category, const char* area, const char* url = nullptr) {
    Json d = {{"name", name}, {"category", category}, {"area", area}};
    // A null pointer leaves the key out altogether. An explicit JSON null is something else, and
    // the commands refuse it.
    if (url) d["shop_url"] = url;
    return Json{{"draft", d}};
  }
  // The background tick a command started has finished.
  static void settle(std::size_t events) {
    // The count is the total since SetUp, not the number since the last command, so a second
    // publish waits for 4. The events are awaited before BUSY because the flag may still be false
    // just after the command returns, before its tick has begun.
    ASSERT_TRUE(wait_until([events](Script& s) { return s.events.size() >= events; }));
    ASSERT_TRUE(poll_until([] { return !map::BUSY.load(); }));
  }
};

TEST_F(MapCommands, check_of_an_empty_draft_lists_its_problems_and_an_empty_preview) {
  const auto a = run("map_check", draft("", "", ""));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(
      a->dump(),
      R"({"problems":["가게 이름은 1~40자여야 해요.","업종을 골라 주세요.",)"
      R"("동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요."],)"
      R"("preview":{"name":"","category":"","area":"","shopUrl":null},"temporary_url":false,"no_url":true})");
  // The draft is trimmed before it is checked. A link of spaces thereby counts as none: shopUrl is
  // null in the preview and no_url is true.
  const auto spaced = run("map_check", draft(" 골목 ", "cafe", " wydm7 ", "  \u3000"));
  ASSERT_TRUE(spaced);
  EXPECT_EQ((*spaced)["problems"], Json::array());
  EXPECT_EQ((*spaced)["preview"],
            Json::parse(R"({"name":"골목","category":"cafe","area":"wydm7","shopUrl":null})"));
  EXPECT_EQ((*spaced)["no_url"], true);
  const auto temporary = run("map_check", draft("골목", "cafe", "wydm7", "https://x.trycloudflare.com"));
  EXPECT_EQ((*temporary)["temporary_url"], true);
  EXPECT_EQ((*temporary)["no_url"], false);
}

TEST_F(MapCommands, a_draft_that_cannot_be_read_is_refused_before_the_command) {
  // In turn: no draft, a missing area, an area that is a number, a link that is null, and a draft
  // that is text. These are faults of shape, refused while the arguments are read, and so with an
  // error naming the draft and not one of the card sentences.
  const Json cases[] = {
      Json::object(),
      Json{{"draft", {{"name", "a"}, {"category", "cafe"}}}},
      Json{{"draft", {{"name", "a"}, {"category", "cafe"}, {"area", 5}}}},
      Json{{"draft", {{"name", "a"}, {"category", "cafe"}, {"area", "wydm7"}, {"shop_url", nullptr}}}},
      Json{{"draft", "a"}},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.dump());
    for (const char* name : {"map_check", "map_publish"}) {
      const auto a = run(name, args);
      ASSERT_FALSE(a);
      EXPECT_THAT(a.error(), HasSubstr("draft"));
    }
  }
  EXPECT_FALSE(fs::exists(app_ / "map.json"));
}

TEST_F(MapCommands, publish_refuses_a_bad_draft_with_its_first_problem_and_changes_nothing) {
  ASSERT_TRUE(map::save(registered(false)));
  const auto a = run("map_publish", draft("골목", "cafeteria", "wydmo"));
  ASSERT_FALSE(a);
  // The area "wydmo" is wrong as well, but publish answers with the first problem alone, and the
  // category comes before the area.
  EXPECT_EQ(a.error(), "업종을 골라 주세요.");
  EXPECT_EQ(file(), registered(false));
  EXPECT_TRUE(kinds().empty());
}

TEST_F(MapCommands, a_broken_signboard_key_stops_publish_and_ticks_with_its_sentence) {
  const std::string broken = "가게 열쇠 파일이 깨졌습니다. 백업에서 shopkey.json 을 되살려 주세요.";
  // Valid JSON, but the key has one byte where 32 are needed. The same sentence has to reach the
  // owner by both ways, as the command's error and as the tick's last_error.
  write_file(app_ / "shopkey.json", "{\"sk\": \"00\"}");
  const auto a = run("map_publish", draft("골목", "cafe", "wydm7"));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), broken);
  // The key is read before the record is saved, so a publish that could not be signed leaves no
  // registered shop behind.
  EXPECT_FALSE(fs::exists(app_ / "map.json"));
  ASSERT_TRUE(map::save(registered(true)));
  tick();
  EXPECT_TRUE(kinds().empty());
  EXPECT_EQ(map::status().last_error, broken);
  EXPECT_TRUE(file().card_pending);
}

TEST_F(MapCommands, a_link_of_white_space_is_published_as_no_link) {
  const auto a = run("map_publish", draft("골목", "cafe", "wydm7", " \u3000\t"));
  ASSERT_TRUE(a) << a.error();
  // Two events, the card and the beat; the tick that publish started is over when this returns, so
  // the file can be read.
  settle(2);
  EXPECT_EQ(file().shop_url, "");
  EXPECT_FALSE(content_of(event_at(0)).contains("shopUrl"));
}

TEST_F(MapCommands, publish_registers_the_card_and_starts_a_tick) {
  // The slug comes from this setting when it is there: trimmed, its prefix dropped, lowered, and
  // the underscore turned into a hyphen, it gives "my-cafe".
  shop(R"({"chain_asset": " SW.S.MY_CAFE "})");
  const auto a = run("map_publish", draft(" 골목 카페 ", "cafe", "wydm7", " https://cafe.example.kr "));
  ASSERT_TRUE(a) << a.error();
  settle(2);
  const std::string issuer = (*a)["issuer"];
  // The id is the same address-slash-slug that the events carry in their "d" tag.
  EXPECT_EQ(a->dump(), R"({"ok":true,"issuer":")" + issuer + R"(","id":")" + issuer + R"(/my-cafe"})");
  EXPECT_EQ(issuer.front(), 'R');
  EXPECT_THAT(kinds(), ElementsAre(31402, 31403));
  map::MapConfig expected = registered(false);
  expected.created_at = kNow + 1;  // saved at kNow, stamped anew when its tick sent it in that second
  EXPECT_EQ(file(), expected);
  EXPECT_EQ(testing_support::mode_of(app_ / "map.json"), 0600u);
  EXPECT_EQ(content_of(event_at(0))["issuer"], issuer);
}

TEST_F(MapCommands, publishing_twice_in_one_second_keeps_the_slug_and_stamps_anew) {
  const auto first = run("map_publish", draft("골목", "cafe", "wydm7"));
  ASSERT_TRUE(first) << first.error();
  settle(2);
  const map::MapConfig one = file();
  // There is no chain_asset here, and the name has no Latin letter or digit to build a slug from,
  // so the fallback is used.
  EXPECT_EQ(one.slug, "shop");
  const auto second = run("map_publish", draft("골목 2호점", "food", "wydm4"));
  ASSERT_TRUE(second) << second.error();
  settle(4);
  const map::MapConfig two = file();
  // A shop that is already registered keeps its slug under a new name. The slug is part of the
  // card's address on the relays, so a new one would leave the old card standing beside the new.
  EXPECT_EQ(two.slug, "shop");
  EXPECT_EQ(two.name, "골목 2호점");
  EXPECT_NE(two.created_at, one.created_at);
  EXPECT_EQ((*second)["id"], (*first)["id"]);
}

// Following means that later ticks replace the link with the tunnel's current address. That suits
// a link which is the tunnel's own; a fixed link or some other temporary address was chosen by the
// owner and must stay.
TEST_F(MapCommands, a_temporary_link_is_followed_only_while_it_is_the_tunnels_address) {
  const struct {
    const char* name;
    std::optional<std::string> tunnel;
    const char* link;
    bool follow;
  } cases[] = {
      {"the tunnel's address", "https://a-b.trycloudflare.com", "https://a-b.trycloudflare.com", true},
      {"the tunnel stopped", std::nullopt, "https://a-b.trycloudflare.com", false},
      {"another temporary address", "https://c-d.trycloudflare.com", "https://a-b.trycloudflare.com", false},
      {"a fixed link", "https://a-b.trycloudflare.com", "https://cafe.example.kr", false},
  };
  std::size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(script().mutex);
      script().tunnel = c.tunnel;
    }
    const auto a = run("map_publish", draft("골목", "cafe", "wydm7", c.link));
    ASSERT_TRUE(a) << a.error();
    // settle() counts from the start of the test, and each publish adds a card and a beat.
    events += 2;
    settle(events);
    EXPECT_EQ(file().follow_tunnel, c.follow);
  }
}

TEST_F(MapCommands, publishing_while_closed_saves_and_withdraws_the_presence_instead) {
  shop(R"({"closed_now": true})");
  // With the flag left as it is, the tick would take the withdrawal for already sent and stay
  // silent. Publishing has to clear it, and the single deletion below shows that it does.
  map::CLOSED_SENT = true;  // left from an earlier closed period
  const auto a = run("map_publish", draft("골목", "cafe", "wydm7"));
  ASSERT_TRUE(a) << a.error();
  settle(1);
  EXPECT_THAT(kinds(), ElementsAre(5));
  EXPECT_TRUE(file().registered);
  // The card is kept for the opening: once closed_now is false, the next tick sends it and then
  // the beat.
  EXPECT_TRUE(file().card_pending);
  shop(R"({"closed_now": false})");
  tick();
  EXPECT_THAT(kinds(), ElementsAre(5, 31402, 31403));
}

TEST_F(MapCommands, unpublish_saves_and_withdraws_card_and_presence) {
  // Asking to leave without being on the map succeeds and does nothing; no record is created for
  // it.
  const auto idle = run("map_unpublish");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->dump(), R"({"ok":true})");
  EXPECT_TRUE(kinds().empty());
  EXPECT_FALSE(fs::exists(app_ / "map.json"));

  ASSERT_TRUE(map::save(registered(true)));
  {
    std::lock_guard lock(map::STATUS.mutex);
    // The fields are last_error, card_ok_at and beat_ok_at, in that order. Both times are set so
    // that the test can see them fall to 0.
    map::STATUS.value = map::Status{"earlier", kNow - 10, kNow - 5};
  }
  const auto a = run("map_unpublish");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->dump(), R"({"ok":true})");
  settle(1);
  // Leaving clears the pending flag along with registered, and keeps name, link and slug in the
  // file.
  map::MapConfig expected = registered(false);
  expected.registered = false;
  EXPECT_EQ(file(), expected);
  const Json deletion = event_at(0);
  EXPECT_EQ(deletion["kind"], 5);
  // Four tags: the presence and the card are withdrawn in one event, unlike the two tags of a
  // closing shop.
  ASSERT_EQ(deletion["tags"].size(), 4u);
  EXPECT_EQ(deletion["tags"][1], Json::array({"k", "31403"}));
  EXPECT_EQ(deletion["tags"][3], Json::array({"k", "31402"}));
  const auto st = map::status();
  EXPECT_EQ(st.card_ok_at, 0);
  EXPECT_EQ(st.beat_ok_at, 0);
  EXPECT_EQ(st.last_error, "earlier");
}

TEST_F(MapCommands, unpublish_that_cannot_save_keeps_the_shop_on_the_map_and_sends_nothing) {
  ASSERT_TRUE(map::save(registered(false)));
  // A folder in the place of the temporary file makes the save fail, as in the test of map::save.
  fs::create_directory(app_ / "map.json.tmp");
  write_file(app_ / "map.json.tmp" / "x", "x");
  const auto a = run("map_unpublish");
  ASSERT_FALSE(a);
  EXPECT_THAT(a.error(), testing::StartsWith("지도 설정을 저장하지 못했습니다: "));
  // The record is saved before anything is sent. In the other order the card would be gone from
  // the relays while the file still said registered, and the next tick would put the shop back.
  EXPECT_TRUE(file().registered);
  EXPECT_TRUE(kinds().empty());
}

TEST_F(MapCommands, status_reads_the_file_the_status_and_for_a_registered_shop_its_door) {
  shop(R"({"closed_now": true})");
  auto a = run("map_status");
  ASSERT_TRUE(a);
  // "closed" is false although shop.json says closed: the door is reported just for a shop that is
  // on the map.
  EXPECT_EQ(a->dump(), R"({"registered":false,"card_pending":false,"card_ok_at":0,"beat_ok_at":0,)"
                       R"("closed":false,"last_error":"","area":"","temporary_url":false})");
  map::MapConfig c = registered(true);
  c.shop_url = "https://x.trycloudflare.com";
  ASSERT_TRUE(map::save(c));
  {
    std::lock_guard lock(map::STATUS.mutex);
    map::STATUS.value = map::Status{"oops", 11, 12};
  }
  a = run("map_status");
  // Now that the shop is registered, the same shop.json gives "closed" true. 11 and 12 also show
  // that the card's and the beat's time are not mixed up.
  EXPECT_EQ(a->dump(), R"({"registered":true,"card_pending":true,"card_ok_at":11,"beat_ok_at":12,)"
                       R"("closed":true,"last_error":"oops","area":"wydm7","temporary_url":true})");
}

TEST_F(MapCommands, presence_now_ticks_only_for_a_registered_shop) {
  auto a = run("map_presence_now");
  ASSERT_TRUE(a);
  // The answer is null whether or not a tick was started, so the caller cannot tell from it; the
  // test looks at BUSY and the events instead.
  EXPECT_TRUE(a->is_null());
  EXPECT_FALSE(map::BUSY);
  EXPECT_TRUE(kinds().empty());
  ASSERT_TRUE(map::save(registered(false)));
  a = run("map_presence_now");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_null());
  settle(1);
  EXPECT_THAT(kinds(), ElementsAre(31403));
}

TEST_F(MapCommands, load_fills_a_new_shops_form_from_its_settings) {
  const struct {
    const char* name;
    const char* shop;
    std::optional<std::string> tunnel;
    const char* shop_url;
  } cases[] = {
      {"an order link", R"({"name":" 골목 카페 ","order_url":" https://order.example.kr/a "})", std::nullopt,
       "https://order.example.kr/a"},
      {"an order link the rule refuses, a tunnel", R"({"name":"골목","order_url":"http://order.example.kr"})",
       "https://a.trycloudflare.com", "https://a.trycloudflare.com"},
      {"nothing", R"({"name":7})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shop(c.shop);
    {
      std::lock_guard lock(script().mutex);
      script().tunnel = c.tunnel;
    }
    const auto a = run("map_load");
    ASSERT_TRUE(a) << a.error();
    EXPECT_THAT(testing_support::keys_in_order(*a),
                ElementsAre("registered", "name", "category", "area", "shop_url", "tunnel_url", "order_url",
                            "issuer", "areas", "categories"));
    EXPECT_EQ((*a)["registered"], false);
    EXPECT_EQ((*a)["category"], "");
    EXPECT_EQ((*a)["area"], "");
    EXPECT_EQ((*a)["shop_url"], c.shop_url);
    // Without a tunnel the key is still there and holds null, so the page finds the same keys in
    // each case.
    EXPECT_EQ((*a)["tunnel_url"], c.tunnel ? Json(*c.tunnel) : Json(nullptr));
    EXPECT_THAT((*a)["issuer"].get<std::string>(), testing::StartsWith("R"));
  }
  shop(R"({"name":" 골목 카페 "})");
  EXPECT_EQ((*run("map_load"))["name"], "골목 카페");
  // A stored card fills the form from itself.
  ASSERT_TRUE(map::save(registered(false)));
  const auto stored = run("map_load");
  EXPECT_EQ((*stored)["name"], "골목 카페");
  EXPECT_EQ((*stored)["shop_url"], "https://cafe.example.kr");
  EXPECT_EQ((*stored)["area"], "wydm7");
  // Without usable keys the issuer is null and nothing fails.
  write_file(app_ / "shopkey.json", "broken");
  // The form has to open even with a broken key file, so load reports null here, where publish
  // would fail.
  EXPECT_TRUE((*run("map_load"))["issuer"].is_null());
}

// The tables as the desk page and the card draft use them, against fixtures
// copied from the tables' own text (their byte lengths guard the copies).
TEST_F(MapCommands, the_area_and_category_tables_are_the_fixed_ones) {
  const fs::path dir = testing_support::source_dir() / "tests" / "community" / "fixtures";
  const std::string areas = read_file(dir / "map_areas.tsv");
  const std::string categories = read_file(dir / "map_categories.tsv");
  // The sizes are in bytes. If a fixture is edited or its line ends are converted, this stops the
  // test before the rows are compared.
  ASSERT_EQ(areas.size(), 796u);
  ASSERT_EQ(categories.size(), 131u);
  // Splits text into lines at line feeds and lines into cells at tabs. A line feed at the very end
  // adds no empty row, because from then equals the size and the loop ends.
  auto rows = [](const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t end = text.find('\n', from);
      const std::string line = text.substr(from, end - from);
      std::vector<std::string> cells;
      std::size_t c = 0;
      for (;;) {
        const std::size_t tab = line.find('\t', c);
        // With no further tab, tab is npos and tab - c is a huge count; substr cuts it to what is
        // left, so the last cell runs to the end of the line. The line above it uses end in the
        // same way.
        cells.push_back(line.substr(c, tab - c));
        if (tab == std::string::npos) break;
        c = tab + 1;
      }
      out.push_back(cells);
      if (end == std::string::npos) break;
      from = end + 1;
    }
    return out;
  };
  const auto a = run("map_load");
  ASSERT_TRUE(a);
  const auto area_rows = rows(areas);
  ASSERT_EQ((*a)["areas"].size(), 25u);
  ASSERT_EQ(area_rows.size(), 25u);
  for (std::size_t i = 0; i < area_rows.size(); ++i) {
    // Dumped text is compared, so the keys have to come in the order name, group, area, and the
    // rows in the order of the fixture.
    EXPECT_EQ(
        (*a)["areas"][i].dump(),
        Json({{"name", area_rows[i][0]}, {"group", area_rows[i][1]}, {"area", area_rows[i][2]}}).dump());
  }
  const auto category_rows = rows(categories);
  ASSERT_EQ((*a)["categories"].size(), 8u);
  ASSERT_EQ(category_rows.size(), 8u);
  for (std::size_t i = 0; i < category_rows.size(); ++i)
    EXPECT_EQ((*a)["categories"][i].dump(),
              Json({{"key", category_rows[i][0]}, {"name", category_rows[i][1]}}).dump());
  // Every area of the table is one a card accepts.
  for (const auto& row : area_rows)
    EXPECT_TRUE(map_format::is_area(row[2])) << row[0];
}

// ---------------------------------------------------------------------------
// On relay doubles: the events pass the gate and independent checks.

class MapRelaysIntegration : public MapTick {
 protected:
  // The shop's own relay, found through the port in SABLEWICK_PHONE_PORT. The four relays are
  // declared before the guards, since those read the ports, the URLs and the CA file from them.
  doubles::RelayDouble own_;
  doubles::RelayDouble tls_{true};
  doubles::RelayDouble b_;
  doubles::RelayDouble c_;
  EnvGuard port_{"SABLEWICK_PHONE_PORT", std::to_string(own_.port())};
  EnvGuard relays_{"SABLEWICK_NOSTR_RELAYS", tls_.url() + "," + b_.url() + "," + c_.url()};
  // The relay double with TLS has a certificate of its own making, so its CA file has to be named
  // for the client to accept the connection.
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", tls_.ca_file().string()};

  void SetUp() override {
    MapTick::SetUp();
    // A default Hooks, so the events really go over sockets and are stamped with real time. The
    // sleep and the tunnel stay scripted, which keeps the test from pausing or looking for a
    // tunnel.
    map::Hooks h;  // the program's own publisher and clock
    h.sleep = [](std::chrono::milliseconds d) { return fake_sleep(d); };
    h.tunnel_url = [] { return std::optional<std::string>(); };
    map::set_hooks(h);
  }
  void TearDown() override {
    // The base waits for a running tick first. Changing the hooks before that would swap the
    // publisher beneath it.
    MapTick::TearDown();
    map::set_hooks(scripted_hooks());
  }
};

TEST_F(MapRelaysIntegration, a_tick_puts_a_verifiable_card_and_beat_on_every_relay) {
  map::MapConfig c = registered(true);
  // Taken from the program's clock and not from kNow, because the relays' gate compares an event's
  // time with the real one.
  c.created_at = map::now() - 100;
  ASSERT_TRUE(map::save(c));
  tick();
  EXPECT_EQ(map::status().last_error, "");
  EXPECT_FALSE(file().card_pending);
  for (auto* relay : {&own_, &tls_, &b_, &c_}) {
    const auto stored = relay->stored();
    // The card and the beat reach all four relays, the card first. They are then checked by the
    // independent package in the form in which the relay stored them.
    ASSERT_EQ(stored.size(), 2u);
    Json events = Json::array();
    for (const auto& e : stored)
      events.push_back(Json::parse(e.dump()));
    EXPECT_EQ(events[0]["kind"], 31402);
    EXPECT_EQ(events[1]["kind"], 31403);
    EXPECT_EQ(oracle::run("map_card.mjs", {{"events", events}})["events"], Json::array({true, true}));
  }
  // Closing puts the withdrawal on the relays.
  shop(R"({"closed_now": true})");
  tick();
  // The deletion is added to the card and the beat, which makes three stored events on the own
  // relay.
  EXPECT_EQ(own_.stored().size(), 3u);
  EXPECT_EQ(map::status().beat_ok_at, 0);
}

TEST_F(MapRelaysIntegration, only_the_own_relay_taking_the_events_counts_as_published) {
  doubles::RelayScript refuse;
  // The three outside relays answer but turn the event down. The own relay still takes it, and
  // that is enough for the card to lose its pending flag and for both times to be set.
  refuse.on_event = doubles::OnEvent::Refuse;
  for (auto* relay : {&tls_, &b_, &c_})
    relay->script(refuse);
  map::MapConfig c = registered(true);
  c.created_at = map::now() - 100;
  ASSERT_TRUE(map::save(c));
  tick();
  EXPECT_FALSE(file().card_pending);
  EXPECT_GT(map::status().card_ok_at, 0);
  EXPECT_GT(map::status().beat_ok_at, 0);
  EXPECT_EQ(own_.stored().size(), 2u);
}

// Every relay takes the connection and never reads a byte of it: the tick
// still ends, with the client's own reason, and lets BUSY go.
TEST_F(MapRelaysIntegration, relays_that_never_read_do_not_hold_the_tick) {
  std::uint16_t port = 0;
  // The socket listens but nobody accepts from it. The system completes the TCP handshake by
  // itself, so the client believes it is connected and then waits for an answer that does not
  // come.
  const int deaf = testing_support::bind_loopback(&port, true);
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  // These guards cover the fixture's values until the test ends, and point the own relay and the
  // three outside ones at the same silent port.
  EnvGuard own{"SABLEWICK_PHONE_PORT", std::to_string(port)};
  EnvGuard relays{"SABLEWICK_NOSTR_RELAYS", url + "," + url + "," + url};
  ASSERT_TRUE(map::save(registered(false)));
  tick();
  ::close(deaf);
  EXPECT_FALSE(map::BUSY);
  EXPECT_EQ(map::status().beat_ok_at, 0);
  // The reason at the end is the client's own about a slow connection, not the sentence for a
  // publish past its limit: the client gives up before the tick has to.
  EXPECT_EQ(map::status().last_error,
            "3곳 모두 받지 않았습니다. 인터넷이 되는지 확인해 주세요. 마지막 이유: 연결이 오래 걸립니다");
}

}  // namespace
}  // namespace map_test
