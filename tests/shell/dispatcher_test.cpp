/*
 * Checks the command table from payload to answer: arguments are read from JSON or bytes, the
 * command runs on the delivering thread, off it, or on the runtime, and a Responder carries the
 * result back. Most tests build a small lib::Table, send calls through call(), which waits for the
 * answer, and compare the text from error_of(). Tests about timing dispatch by hand and hold work
 * at a shared gate, which they must release before waiting for the held answer. The last group
 * covers channels, which pass texts from a running command to a listener until the call answers or
 * they are closed.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/lib.h"

namespace {

using namespace std::chrono_literals;

// Dispatches one call and waits for its answer (tasks answer later).
struct Outcome {
  // What dispatch returned: whether the table knew the name, whatever became of the arguments.
  bool taken = false;
  // Empty when the name was not taken or when nothing arrived within ten seconds.
  std::optional<lib::Answer> answer;
};

Outcome call(const lib::Table& table, std::string name, std::variant<Json, lib::Bytes> payload) {
  // Shared with the responder so that an answer arriving after the wait below has given up still
  // finds a live promise. A second answer to the same call would make set_value throw.
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto fut = promise->get_future();
  Outcome out;
  out.taken = table.dispatch(
      lib::Call{"main", std::move(name), std::move(payload),
                lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })});
  if (out.taken && fut.wait_for(10s) == std::future_status::ready) out.answer = fut.get();
  return out;
}

// Turns the outcomes that are not errors into marked texts, so a failed comparison prints what
// happened instead of dereferencing an empty answer. A success carrying 2 reads "<value 2>".
std::string error_of(const Outcome& o) {
  if (!o.answer) return "<no answer>";
  if (o.answer->has_value()) return "<value " + o.answer->value().dump() + ">";
  return o.answer->error();
}

// One command for each kind of parameter or result under test. The key list is matched to the
// function's parameters by position, and the keys are the names the caller sends: minConf is the
// argument, while min_conf is just a name in the answer.
lib::Table probe_table() {
  lib::Table t;
  t.sync("probe_ints", {"count", "minConf"}, [](std::int64_t a, std::uint32_t b) {
    return Json{{"count", a}, {"min_conf", b}};
  });
  t.sync("probe_optional", {"block"},
         [](std::optional<std::string> block) { return block ? Json(*block) : Json(nullptr); });
  t.sync("probe_any", {"conf", "ipfsProfile"}, [](Json conf, std::string profile) {
    return Json{{"conf", conf}, {"profile", profile}};
  });
  t.sync("probe_bytes", {"audio"}, [](lib::Bytes audio) { return audio.size(); });
  t.sync("probe_failing", {}, []() -> Result<Json> { return fail("노드에 연결하지 못했습니다."); });
  // A function that returns nothing still answers, with null.
  t.sync("probe_nothing", {}, []() {});
  t.task("probe_task", {"nowUnix"}, [](std::int64_t now) -> rt::Task<Result<Json>> {
    co_return Json{{"thread_is_runtime", rt::inside()}, {"now", now}};
  });
  return t;
}

struct ArgCase {
  const char* command;
  Json args;
  const char* error;  // exact, or a prefix when it ends in "…"
};

TEST(Dispatcher, argument_errors_have_the_shells_exact_texts) {
  const lib::Table t = probe_table();
  // Keys are read in declared order, so count is reported before minConf, and min_conf is no
  // substitute for minConf. A value of the wrong kind is an "invalid type"; an integer that does
  // not fit is an "invalid value": 4294967296 is 2^32, one above the largest u32, and
  // 18446744073709551615 is 2^64 - 1, beyond i64.
  const ArgCase cases[] = {
      {"probe_ints", Json::object(), "command probe_ints missing required key count"},
      {"probe_ints", Json{{"count", 1}}, "command probe_ints missing required key minConf"},
      {"probe_ints", Json{{"count", 1}, {"min_conf", 1}}, "command probe_ints missing required key minConf"},
      {"probe_ints", Json{{"count", 1.5}, {"minConf", 1}},
       "invalid args `count` for command `probe_ints`: invalid type: floating point `1.5`, expected i64"},
      {"probe_ints", Json{{"count", "1"}, {"minConf", 1}},
       "invalid args `count` for command `probe_ints`: invalid type: string \"1\", expected i64"},
      {"probe_ints", Json{{"count", nullptr}, {"minConf", 1}},
       "invalid args `count` for command `probe_ints`: invalid type: null, expected i64"},
      {"probe_ints", Json{{"count", 1}, {"minConf", -1}},
       "invalid args `minConf` for command `probe_ints`: invalid value: integer `-1`, expected u32"},
      {"probe_ints", Json{{"count", 1}, {"minConf", 4294967296ULL}},
       "invalid args `minConf` for command `probe_ints`: invalid value: integer `4294967296`, expected u32"},
      {"probe_ints", Json{{"count", 18446744073709551615ULL}, {"minConf", 1}},
       "invalid args `count` for command `probe_ints`: invalid value: integer `18446744073709551615`, "
       "expected i64"},
      // The first unreadable parameter ends the reading.
      {"probe_ints", Json{{"count", true}, {"minConf", "x"}},
       "invalid args `count` for command `probe_ints`: invalid type: boolean `true`, expected i64"},
      // A payload that is not an object has no keys at all.
      {"probe_ints", Json::array({1, 2}), "command probe_ints missing required key count"},
      {"probe_ints", Json("count"), "command probe_ints missing required key count"},
      {"probe_any", Json{{"conf", nullptr}}, "command probe_any missing required key ipfsProfile"},
      {"probe_bytes", Json{{"audio", {1, 256}}},
       "invalid args `audio` for command `probe_bytes`: invalid value: integer `256`, expected u8"},
      {"probe_optional", Json{{"block", 5}},
       "invalid args `block` for command `probe_optional`: invalid type: integer `5`, expected a string"},
      {"probe_task", Json{{"nowUnix", "soon"}},
       "invalid args `nowUnix` for command `probe_task`: invalid type: string \"soon\", expected i64"},
  };
  for (const auto& c : cases) {
    const auto o = call(t, c.command, c.args);
    // Unreadable arguments still count as taken: the error is the command's answer, not a refusal
    // of the name.
    EXPECT_TRUE(o.taken);
    EXPECT_EQ(error_of(o), c.error) << c.command << " " << c.args.dump();
  }
}

TEST(Dispatcher, a_bytes_payload_is_refused_for_the_first_declared_key) {
  const lib::Table t = probe_table();
  EXPECT_EQ(error_of(call(t, "probe_ints", lib::Bytes{1, 2, 3})),
            "command probe_ints expected a value for key count but the IPC call used a bytes payload");
  // A command that reads nothing has nothing to refuse.
  EXPECT_TRUE(call(t, "probe_nothing", lib::Bytes{1}).answer->has_value());
}

TEST(Dispatcher, values_reach_the_command_and_answers_come_back) {
  const lib::Table t = probe_table();
  // Extra keys are ignored; null is none for an optional and passes as-is for any-JSON.
  EXPECT_EQ(
      call(t, "probe_ints", Json{{"count", -7}, {"minConf", 4294967295ULL}, {"extra", 1}}).answer->value(),
      (Json{{"count", -7}, {"min_conf", 4294967295ULL}}));
  EXPECT_EQ(call(t, "probe_optional", Json::object()).answer->value(), Json(nullptr));
  EXPECT_EQ(call(t, "probe_optional", Json{{"block", nullptr}}).answer->value(), Json(nullptr));
  EXPECT_EQ(call(t, "probe_optional", Json{{"block", "00ab"}}).answer->value(), Json("00ab"));
  EXPECT_EQ(call(t, "probe_any", Json{{"conf", nullptr}, {"ipfsProfile", "lowpower"}}).answer->value(),
            (Json{{"conf", nullptr}, {"profile", "lowpower"}}));
  EXPECT_EQ(call(t, "probe_bytes", Json{{"audio", {0, 255, 7}}}).answer->value(), Json(3));
  EXPECT_EQ(call(t, "probe_nothing", Json::object()).answer->value(), Json(nullptr));
  EXPECT_EQ(call(t, "probe_failing", Json::object()).answer->error(), "노드에 연결하지 못했습니다.");
}

TEST(Dispatcher, sync_commands_answer_before_dispatch_returns_and_tasks_after) {
  const lib::Table t = probe_table();
  bool answered = false;
  // Catching the flag by reference and reading it right after dispatch is the point: a sync
  // command has no later moment to answer in.
  EXPECT_TRUE(t.dispatch(lib::Call{"main", "probe_nothing", Json::object(),
                                   lib::Responder([&](lib::Answer) { answered = true; })}));
  EXPECT_TRUE(answered);

  // The task's arguments are not even read on the delivering thread: hold the
  // only runtime thread busy and the task cannot have answered yet.
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Blocks the runtime thread inside a task until the gate opens, so a task dispatched in the
  // meantime has to queue behind it.
  rt::spawn([gate]() -> rt::Task<void> {
    gate.wait();
    co_return;
  });
  // Atomic because the runtime thread sets it while this thread reads it.
  std::atomic<bool> task_answered{false};
  std::promise<lib::Answer> done;
  // Sent without nowUnix on purpose. If arguments were read during dispatch, the missing key error
  // would arrive while the gate is still shut.
  EXPECT_TRUE(t.dispatch(lib::Call{"main", "probe_task", Json::object(), lib::Responder([&](lib::Answer a) {
                                     // Set before the promise, so the flag is already true by the
                                     // time the future is ready.
                                     task_answered = true;
                                     done.set_value(std::move(a));
                                   })}));
  EXPECT_FALSE(task_answered);
  // Must come before the get() below, which has no timeout and would wait forever behind the held
  // runtime thread.
  release.set_value();
  const auto a = done.get_future().get();
  EXPECT_EQ(a.error(), "command probe_task missing required key nowUnix");

  const auto ok = call(t, "probe_task", Json{{"nowUnix", 5}});
  EXPECT_EQ(ok.answer->value(), (Json{{"thread_is_runtime", true}, {"now", 5}}));
}

// If the command ran on the delivering thread, dispatch would block at the gate and never reach
// the release below, so a regression shows as a hang rather than a failed check.
TEST(Dispatcher, a_sync_command_that_may_wait_answers_from_off_the_delivering_thread) {
  lib::Table t;
  std::promise<void> release;
  auto gate = release.get_future().share();
  t.sync_blocking("probe_slow", {"address"}, [gate](std::string address) {
    gate.wait();  // a slow outside server
    // A thread id has no JSON form, so its hash travels in the answer to be compared with this
    // thread's.
    return Json{{"address", address}, {"thread", std::hash<std::thread::id>{}(std::this_thread::get_id())}};
  });
  std::promise<lib::Answer> done;
  EXPECT_TRUE(t.dispatch(lib::Call{"main", "probe_slow", Json{{"address", "RXabc"}},
                                   lib::Responder([&](lib::Answer a) { done.set_value(std::move(a)); })}));
  // dispatch returned while the work still waits.
  release.set_value();
  const auto a = done.get_future().get();
  EXPECT_EQ(a.value()["address"], "RXabc");
  EXPECT_NE(a.value()["thread"].get<std::size_t>(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// A command that throws still answers, whichever way it runs: on the window
// thread an escaping exception would end the program, on the blocking pool the
// pool's thread, and the page's promise would never settle.
TEST(Dispatcher, a_command_that_throws_answers_the_unexpected_failure_sentence) {
  lib::Table t;
  t.sync("sync_throws", {}, []() -> Json { throw std::runtime_error("bad json"); });
  t.sync("sync_throws_other", {}, []() -> Json { throw 7; });
  t.sync_blocking("blocking_throws", {}, []() -> Json { throw std::runtime_error("bad json"); });
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it, the throw would happen in an ordinary function call instead of inside a running task.
  t.task("task_throws", {}, []() -> rt::Task<Result<Json>> {
    throw std::runtime_error("bad json");
    co_return Json(nullptr);
  });
  t.task("task_throws_other", {}, []() -> rt::Task<Result<Json>> {
    throw 7;
    co_return Json(nullptr);
  });
  // An exception derived from std::exception adds a colon and its what() text; anything else, such
  // as the thrown 7, gives the bare sentence with a full stop.
  const std::string with_detail = "작업 중 예상하지 못한 문제가 생겼습니다: bad json";
  const std::string without = "작업 중 예상하지 못한 문제가 생겼습니다.";
  const std::pair<const char*, std::string> cases[] = {
      {"sync_throws", with_detail},      {"sync_throws_other", without}, {"blocking_throws", with_detail},
      {"task_throws", with_detail},      {"task_throws_other", without},
  };
  for (const auto& [name, text] : cases) {
    Outcome o;
    // A sync command runs inside dispatch, so an exception it let out would surface here, in the
    // caller. Assigning inside the macro keeps the outcome for the text check.
    EXPECT_NO_THROW(o = call(t, name, Json::object())) << name;
    EXPECT_EQ(error_of(o), text) << name;
  }
}

// Synchronous commands that wait on outside servers (the ElectrumX look-ups,
// a child's version) can hang for minutes; more of them than the quick pool
// has threads must not hold back a quick one such as a settings change.
TEST(Dispatcher, a_quick_command_answers_while_slow_ones_wait) {
  constexpr int kSlow = 8;
  lib::Table t;
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Counts the slow commands that got a thread. It serves the failure message alone, since the
  // test does not require all eight to have started.
  std::atomic<int> waiting{0};
  t.sync_blocking("probe_slow", {}, [gate, &waiting] {
    ++waiting;
    gate.wait();
    return 1;
  });
  t.sync_blocking("probe_quick", {}, [] { return 2; });
  std::vector<std::future<lib::Answer>> slow;
  for (int i = 0; i < kSlow; ++i) {
    // Each call needs its own promise, kept alive by its responder because the loop variable is
    // gone before the answer comes.
    auto done = std::make_shared<std::promise<lib::Answer>>();
    slow.push_back(done->get_future());
    t.dispatch(lib::Call{"main", "probe_slow", Json::object(),
                         lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
  }
  // call() gives up after ten seconds, so if the slow commands hold this one back the outcome is
  // "<no answer>" and the test still goes on to open the gate.
  const auto quick = call(t, "probe_quick", Json::object());
  // Read before the release, after which queued commands could start and raise the count.
  const int slow_waiting = waiting.load();
  release.set_value();
  // Waiting for every slow answer also keeps the counter alive for as long as those commands use
  // it by reference.
  for (auto& s : slow)
    EXPECT_EQ(s.get().value(), Json(1));
  EXPECT_EQ(error_of(quick), "<value 2>") << slow_waiting << " slow commands were waiting";
}

// A pass phrase reaches the command as its argument, and the payload that
// brought it is overwritten once read instead of living as long as the task.
TEST(Dispatcher, a_pass_phrase_is_wiped_from_the_call_payload_once_read) {
  lib::Table t;
  std::promise<void> inside;
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Signals once its body runs, by which time the argument has been read, then stays at the gate
  // so the test can look at the payload in between.
  t.task("probe_unlock", {"passphrase"}, [&inside, gate](std::string passphrase) -> rt::Task<Result<Json>> {
    inside.set_value();
    gate.wait();  // the command is still running while the test looks
    co_return Json(passphrase);
  });
  // The length matters: a short string is stored inside the string object, and moving it would
  // copy the characters elsewhere, leaving the saved pointer aimed at the wrong place.
  const std::string phrase = "a pass phrase long enough to live on the heap";
  Json args{{"passphrase", phrase}};
  // Moves keep the text where it is: the payload's own bytes can be read back.
  const std::string& held = args["passphrase"].get_ref<const std::string&>();
  // Taken before args is moved away. The reference above must not be used after that, but the heap
  // buffer this points to moves along with the payload.
  const char* bytes = held.data();
  std::promise<lib::Answer> done;
  ASSERT_TRUE(t.dispatch(lib::Call{"main", "probe_unlock", std::move(args),
                                   lib::Responder([&](lib::Answer a) { done.set_value(std::move(a)); })}));
  // Stops the test if the command never started, because the payload might not have been read yet
  // and the bytes would prove nothing.
  ASSERT_EQ(inside.get_future().wait_for(60s), std::future_status::ready);
  // Copied while the command is still held. Once the gate opens the task can finish and free the
  // buffer, and the pointer would dangle.
  const std::string left(bytes, phrase.size());
  release.set_value();
  // The command answers with the phrase intact, so the wipe reached the payload and not the
  // argument made from it.
  EXPECT_EQ(done.get_future().get().value(), Json(phrase));
  // Expects the same length in zero bytes, so a partial wipe fails too.
  EXPECT_EQ(left, std::string(phrase.size(), '\0'));
}

TEST(Dispatcher, unknown_names_are_not_taken_and_get_the_not_found_text) {
  // The program's own table, not a probe. The names are close to real ones: wrong case, a trailing
  // space, a letter missing or added, and an empty string.
  const auto& table = lib::commands();
  for (const char* name : {"Add_months", "add_months ", "add_month", "inbo", "abcd",
                           "voice_open_microphone_settingsx", "", "no_such_command"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
    std::optional<lib::Answer> got;
    // find() merely reports that there is no such name; deliver() is what turns that into an
    // answer, and it does so before returning, as the check right after it requires.
    lib::deliver(lib::Call{"main", name, Json::object(), lib::Responder([&](lib::Answer a) { got = a; })});
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(got->error(), "Command " + std::string(name) + " not found");
  }
  // Without this, an empty table would pass the loop above.
  EXPECT_NE(table.find("add_months"), nullptr);
}

// Registration itself throws, before a call is made. The causes are a repeated name, a name as
// short as four letters, and a key list that does not match the function: one key for a function
// without parameters.
TEST(Dispatcher, registering_a_name_twice_or_out_of_range_is_a_programming_error) {
  lib::Table t;
  t.sync("probe_once", {}, [] { return 1; });
  EXPECT_THROW(t.sync("probe_once", {}, [] { return 2; }), std::logic_error);
  EXPECT_THROW(t.sync("tiny", {}, [] { return 2; }), std::logic_error);
  EXPECT_THROW(t.sync("probe_keys", {"a"}, [] { return 2; }), std::logic_error);
}

}  // namespace

namespace {

// What one call's channels delivered, in order.
struct Heard {
  // Guards texts, since a command may send from a different thread than the one reading.
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> texts;
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<std::pair<std::uint64_t, std::string>> all() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

// The callback shares ownership of the log, so a late send cannot write to one that has been
// destroyed.
std::shared_ptr<lib::Channels> listening(const std::shared_ptr<Heard>& heard) {
  return std::make_shared<lib::Channels>([heard](std::uint64_t id, const std::string& text) {
    std::lock_guard lock(heard->mutex);
    heard->texts.emplace_back(id, text);
  });
}

// A task that sends twice, answers, and keeps its channel to send once more.
lib::Table channel_table(std::shared_ptr<std::promise<lib::Channel>> kept) {
  lib::Table t;
  t.task("probe_progress", {"note", "progress"},
         [kept](std::string note, lib::Channel progress) -> rt::Task<Result<Json>> {
           const bool first = progress.send("wallet_balance");
           const bool second = progress.send(note);
           // Set before the answer is returned, so a test that has the answer can fetch the
           // channel without waiting.
           kept->set_value(progress);
           co_return Json{{"first", first}, {"second", second}};
         });
  return t;
}

}  // namespace

TEST(Dispatcher, a_channel_argument_carries_texts_to_the_page_until_the_call_answers) {
  auto kept = std::make_shared<std::promise<lib::Channel>>();
  auto kept_future = kept->get_future();
  const lib::Table t = channel_table(kept);
  auto heard = std::make_shared<Heard>();
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto answered = promise->get_future();
  // A channel argument is an object with a single member holding the page's number for it. That
  // number, 7 here, comes back with each text the listener hears.
  lib::Call c{"main", "probe_progress", Json{{"note", "잔액"}, {"progress", {{"__sablewick_channel", 7}}}},
              lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })};
  // Has to be attached before dispatch moves the call away; without it the channel would be read
  // but send nowhere.
  c.channels = listening(heard);
  ASSERT_TRUE(t.dispatch(std::move(c)));
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  const lib::Answer answer = answered.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (Json{{"first", true}, {"second", true}}));

  // After the answer the same channel sends nothing.
  const lib::Channel late = kept_future.get();
  // Runs as soon as the answer is in, so the call has to close its channels no later than it
  // answers. Closing them afterwards would let this send through now and then.
  EXPECT_FALSE(late.send("node_status"));
  const std::vector<std::pair<std::uint64_t, std::string>> want = {{7, "wallet_balance"}, {7, "잔액"}};
  EXPECT_EQ(heard->all(), want);
}

// The refused oversized text must not use up the allowance: one text of full size plus
// kChannelMaxMessages - 1 short ones are accepted, and the next one fails. That is why the loop
// starts at 1.
TEST(Dispatcher, a_channel_is_bounded_in_texts_and_in_length) {
  auto heard = std::make_shared<Heard>();
  lib::Channels channels(
      [heard](std::uint64_t id, const std::string& text) { heard->texts.emplace_back(id, text); });
  const lib::Channel c = channels.open(3);
  EXPECT_FALSE(c.send(std::string(lib::kChannelMaxBytes + 1, 'x')));
  EXPECT_TRUE(c.send(std::string(lib::kChannelMaxBytes, 'x')));
  for (std::size_t i = 1; i < lib::kChannelMaxMessages; ++i)
    ASSERT_TRUE(c.send("t")) << i;
  EXPECT_FALSE(c.send("one too many"));
  // Shows that refused texts never reached the listener, beyond send() having returned false.
  EXPECT_EQ(heard->all().size(), lib::kChannelMaxMessages);
  // A channel nobody passed sends nowhere.
  EXPECT_FALSE(lib::Channel{}.send("x"));
}

// Eight threads sending 20 texts each make 160. The message limit has to be at least that high, or
// some sends would be refused and both totals would fall short.
TEST(Dispatcher, sends_from_many_threads_are_each_delivered_once_and_none_after_close) {
  auto heard = std::make_shared<Heard>();
  auto channels = listening(heard);
  const lib::Channel c = channels->open(1);
  std::atomic<std::size_t> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k)
        if (c.send("x")) ++accepted;
    });
  }
  // Joined before close() so that no send races with it; otherwise the accepted total could not be
  // fixed at exactly 160.
  for (auto& th : threads)
    th.join();
  channels->close();
  EXPECT_FALSE(c.send("after"));
  EXPECT_EQ(accepted.load(), 160u);
  EXPECT_EQ(heard->all().size(), 160u);
}

TEST(Dispatcher, a_channel_argument_must_be_the_pages_channel) {
  lib::Table t;
  // Returns what send() reported, so the answer itself tells whether the text went anywhere.
  t.sync("probe_channel", {"progress"}, [](lib::Channel progress) { return progress.send("x"); });
  struct Case {
    Json args;
    const char* error;
  };
  // The object must hold the channel member and nothing else, with a number that is not negative.
  // Both -1 and an extra member are reported as a "map", the same words as for an unrelated
  // object.
  const Case cases[] = {
      {Json::object(), "command probe_channel missing required key progress"},
      {Json{{"progress", "7"}},
       "invalid args `progress` for command `probe_channel`: invalid type: string \"7\", expected a channel"},
      {Json{{"progress", {{"__sablewick_channel", -1}}}},
       "invalid args `progress` for command `probe_channel`: invalid type: map, expected a channel"},
      {Json{{"progress", {{"__sablewick_channel", 1}, {"more", 1}}}},
       "invalid args `progress` for command `probe_channel`: invalid type: map, expected a channel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call(t, "probe_channel", c.args)), c.error) << c.args.dump();
  }
  // Passed by a caller without a page, the channel is read and sends nowhere.
  const Outcome o = call(t, "probe_channel", Json{{"progress", {{"__sablewick_channel", 1}}}});
  // Guards the double dereference below: the first star opens the optional, the second the
  // answer's value.
  ASSERT_TRUE(o.answer && o.answer->has_value());
  EXPECT_EQ(**o.answer, Json(false));
}
