// The desk's problem reports: what the node-log preview hides, what a report
// sent from the desk carries, when it is kept instead (the service answers an
// error or never answers), and sending the kept ones again while new ones
// are kept meanwhile.
#include "update/report.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "common/json.h"
#include "doubles/https_double.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace report_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using doubles::HttpReply;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kPath = "/reports";
// Both are unbroken hex runs, well past the 32 characters from which redaction hides one.
const std::string kHash = "00000000000000000f3a9c2b7d1e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4";
const std::string kCookie = "8d3f0a9b2c7e4d1f6a5b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b";

// Registered on first use, then shared by all tests and by the thread that flushes in the
// background; a function's static is initialised once even when threads race for it.
const lib::Table& table() {
  static const lib::Table t = [] {
    lib::Table made;
    report::register_commands(made);
    return made;
  }();
  return t;
}

lib::Answer command(const std::string& name, Json args = Json::object()) {
  return testing_support::command(table(), name, std::move(args));
}

// Gives each test its own home folder, node folder and HTTPS service, and points the program at
// them through the environment. Tests act through command() and then compare what reached the
// service, relayed(), with what stayed on disk, unsent().
class Reports : public ::testing::Test {
 protected:
  Reports() {
    fs::create_directories(node_dir);
    // The constructor body runs after all members exist, so the folder, the service and the
    // environment are in place before a test issues its first command.
    write_file(home / "vezav-datadir.txt", node_dir.string());
    service.on("POST", kPath, HttpReply::json({{"stored", true}}));
  }
  // The limit is held by the report code, not by this fixture, so a test that shortens it would
  // otherwise pass the short limit on to the next test in the process.
  ~Reports() override { report::set_post_limit_for_tests(std::nullopt); }

  std::string unsent() const {
    const auto path = home / "보내지못한신고.jsonl";
    // A missing file and an empty one both read as ""; a test that must tell them apart looks at
    // the file itself.
    return fs::exists(path) ? read_file(path) : std::string();
  }
  std::vector<Json> relayed() const {
    std::vector<Json> out;
    // Requests are listed whatever the service answered, so a report that was refused and later
    // sent again appears twice.
    for (const auto& request : service.requests())
      out.push_back(Json::parse(request.body));
    return out;
  }
  void log(const std::string& text) const { write_file(node_dir / "debug.log", text); }

  // The order of these members matters: node_dir is built from home, and the guards from home and
  // service. Destruction runs in reverse, so the environment is restored before the service ends
  // and the folder is removed.
  TempDir home;
  fs::path node_dir = home / "node";
  doubles::HttpsDouble service;
  EnvGuard app{"ZULTO_VEZAV_HOME", home.path().string()};
  EnvGuard ca{"SABLEWICK_EXTRA_CA", service.ca_file().string()};
  EnvGuard url{"SABLEWICK_BUG_REPORT_URL", service.base_url() + kPath};
};

// ---------------------------------------------------------------------------
// The preview

TEST_F(Reports, preview_hides_recovery_words_keys_and_hashes_and_keeps_the_rest) {
  log("2026-12-28T10:00:00Z Loading wallet...\n"
      "2026-12-28T10:00:01Z init: MNEMONIC given in the configuration\n"
      "2026-12-28T10:00:02Z RPC cookie __cookie__:" + kCookie + " written\n"
      "2026-12-28T10:00:03Z restore: 1. legal 2. winner 3. thank 4. year 5. wave 6. sausage 7. worth "
      "8. useful 9. legal 10. winner 11. thank 12. yellow -- done\r\n"
      "2026-12-28T10:00:04Z UpdateTip: new best=" + kHash +
      " height=2001 version=0x30000000 log2_work=70.123 tx=2100 date='2026-12-28T09:59:58Z' progress=1.000000\n");
  const auto answer = command("report_log_preview");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["hidden"], false);
  // The word MNEMONIC costs its whole line, while a secret in the other lines is cut out and its
  // surroundings stay. In the numbered list the run starts at the first word, so "1." survives and
  // the numbers between the words go. The carriage return before the newline is dropped too.
  EXPECT_EQ((*answer)["lines"],
            (Json{"2026-12-28T10:00:00Z Loading wallet...",
                  "(복구 단어가 들어 있을 수 있는 줄이라 가렸습니다)",
                  "2026-12-28T10:00:02Z RPC cookie __cookie__:[가림] written",
                  "2026-12-28T10:00:03Z restore: 1. [단어 가림] -- done",
                  "2026-12-28T10:00:04Z UpdateTip: new best=[가림] height=2001 version=0x30000000 log2_work=70.123 "
                  "tx=2100 date='2026-12-28T09:59:58Z' progress=1.000000"}));
  // Four of the five lines were changed; the first holds nothing to hide.
  EXPECT_EQ((*answer)["redacted"], 4);
}

TEST(ReportRedaction, hides_runs_from_their_bound_on_and_not_below) {
  struct Case {
    std::string line;
    std::string shown;
  };
  // Mixed letters beyond a to f keep the hex rule out of it, so these cases test the base64 bound
  // alone.
  const std::string base64_40 = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";  // 40 characters
  // The first cases sit on either side of a bound: 31 and 32 hex digits, 39 and 40 base64
  // characters, five and six recovery words. The rpc cases need a whole setting name followed by a
  // value, so "rpcuserx=1" and the prose "incorrect password attempt" stay, while quoted values
  // are hidden with their spaces. The last two hide the home folder as a whole path component, so
  // /home/owner2 stays.
  const std::vector<Case> cases = {
      {"hex " + std::string(31, 'a') + " end", "hex " + std::string(31, 'a') + " end"},
      {"hex " + std::string(32, 'a') + " end", "hex [가림] end"},
      {"b64 " + base64_40.substr(0, 39) + " end", "b64 " + base64_40.substr(0, 39) + " end"},
      {"b64 " + base64_40 + "== end", "b64 [가림] end"},
      {"key=" + base64_40 + "/+x9", "key=[가림]"},
      {"five: legal winner thank year wave typed", "five: legal winner thank year wave typed"},
      {"typed: legal, winner, thank, year, wave, sausage!", "typed: [단어 가림]!"},
      {"Six In Capitals: LEGAL WINNER THANK YEAR WAVE SAUSAGE", "Six In Capitals: [단어 가림]"},
      {"no mnemonic here", "(복구 단어가 들어 있을 수 있는 줄이라 가렸습니다)"},
      {"Config file arg: rpcpassword=hunter2horse", "Config file arg: rpcpassword=[가림]"},
      {"Config file arg: rpcuser=alice", "Config file arg: rpcuser=[가림]"},
      {"-regtest.rpcauth=alice:6f1c$9a2b torpassword = x1", "-regtest.rpcauth=[가림] torpassword = [가림]"},
      {R"({"rpcuser": "alice smith", "RPCPassword":'s3 cret'} done)", R"({"rpcuser": [가림], "RPCPassword":[가림]} done)"},
      {"ThreadRPCServer incorrect password attempt from 127.0.0.1:38800",
       "ThreadRPCServer incorrect password attempt from 127.0.0.1:38800"},
      {"rpcuserx=1 rpcport=8766", "rpcuserx=1 rpcport=8766"},
      {"Using data directory /home/owner/.vezav", "Using data directory ~/.vezav"},
      {"Opened /home/owner and /home/owner2/x", "Opened ~ and /home/owner2/x"},
  };
  // The trailing slash is deliberate input: the cases expect /home/owner to be shortened to ~ all
  // the same.
  EnvGuard home("HOME", "/home/owner/");
  for (const Case& c : cases) {
    const report::Shown shown = report::redact_line(c.line);
    EXPECT_EQ(shown.text, c.shown) << c.line;
    // The flag must agree with the text both ways: set when something was hidden, clear when the
    // line came back as it was.
    EXPECT_EQ(shown.changed, c.shown != c.line) << c.line;
  }
}

TEST_F(Reports, preview_reads_only_the_end_of_a_long_log_and_shows_its_last_200_whole_lines) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "2026-12-28T10:00:00Z line " + std::to_string(i) + " " + std::string(60, '.') + "\n";
  log(text);
  const auto answer = command("report_log_preview");
  ASSERT_TRUE(answer);
  const Json& lines = (*answer)["lines"];
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.back(), "2026-12-28T10:00:00Z line 4999 " + std::string(60, '.'));
  EXPECT_EQ(lines.front(), "2026-12-28T10:00:00Z line 4800 " + std::string(60, '.'));

  // Fewer whole lines than 200 in the last 64 KiB: the cut first one is left out.
  log(std::string(70000, 'x') + "\nlast line\n");
  // The log is 70,011 bytes long, so its last 65,536 begin 4,475 bytes into the run of x. That
  // line has lost its start and is dropped, though far fewer than 200 lines remain.
  EXPECT_EQ((*command("report_log_preview"))["lines"], (Json{"last line"}));
}

TEST_F(Reports, preview_shows_nothing_while_a_restore_from_recovery_words_is_unfinished) {
  log("2026-12-28T10:00:00Z Rescanning...\n");
  write_file(home / "words-restore.json", R"({"stage":"rescanning"})");
  const auto answer = command("report_log_preview");
  ASSERT_TRUE(answer);
  // The log has a line to show, yet none comes back; "hidden" tells this state from an empty or
  // missing log, where it is false.
  EXPECT_EQ(*answer, (Json{{"hidden", true}, {"lines", Json::array()}, {"redacted", 0}}));

  // The restore file is still there; it is the stage "closed" that lets the log be shown again.
  write_file(home / "words-restore.json", R"({"stage":"closed"})");
  EXPECT_EQ((*command("report_log_preview"))["lines"], (Json{"2026-12-28T10:00:00Z Rescanning..."}));

  // No log at all is no error.
  fs::remove(node_dir / "debug.log");
  EXPECT_EQ(*command("report_log_preview"), (Json{{"hidden", false}, {"lines", Json::array()}, {"redacted", 0}}));
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(Reports, a_desk_report_goes_out_stamped_with_the_preview_when_asked) {
  log("2026-12-28T10:00:00Z cookie " + kCookie + "\n");
  ASSERT_TRUE(command("report_log_preview"));  // as the sheet shows it on opening
  const auto answer = command("report_send", {{"description", "주문 화면이 멈춰요"},
                                              {"category", "ui"},
                                              {"includeLog", true},
                                              {"context", {{"page", "orders"}, {"surface", "phone"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"sent", true}, {"parked", false}}));
  ASSERT_EQ(relayed().size(), 1u);
  const Json sent = relayed()[0];
  EXPECT_EQ(sent["description"], "주문 화면이 멈춰요");
  EXPECT_EQ(sent["category"], "ui");
  EXPECT_EQ(sent["context"]["page"], "orders");
  // The caller said "phone", but the desk's own stamp wins, while the page it passed is kept.
  EXPECT_EQ(sent["context"]["surface"], "desk");
  EXPECT_TRUE(sent["context"]["version"].is_string() && !sent["context"]["version"].get<std::string>().empty());
  EXPECT_EQ(sent["log"], (Json{"2026-12-28T10:00:00Z cookie [가림]"}));
  EXPECT_EQ(unsent(), "");

  // Without the log nothing of it goes.
  ASSERT_TRUE(command("report_send", {{"description", "또"}, {"includeLog", false}}));
  EXPECT_FALSE(relayed()[1].contains("log"));
  // With no context from the caller, the two stamped fields are all there is.
  EXPECT_EQ(relayed()[1]["context"], (Json{{"surface", "desk"}, {"version", sent["context"]["version"]}}));
}

TEST_F(Reports, a_report_the_service_refuses_or_never_answers_is_kept_as_one_line) {
  service.on("POST", kPath, HttpReply::text("down", 500));
  auto answer = command("report_send", {{"description", "결제가 안 돼요"}, {"includeLog", false}});
  ASSERT_TRUE(answer) << answer.error();
  // A report that could not be delivered is still a successful command: the answer says it was
  // kept instead of raising an error.
  EXPECT_EQ(*answer, (Json{{"sent", false}, {"parked", true}}));
  const std::string first = unsent();
  ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
  // The kept line equals the body that was posted, stamp included, so a later flush can send it as
  // it stands.
  EXPECT_EQ(Json::parse(first), relayed()[0]);

  // A service that takes the request and never answers: the post's own time
  // limit ends it (shortened here), and the report is kept all the same.
  service.on("POST", kPath, HttpReply::stall());
  report::set_post_limit_for_tests(1s);
  answer = command("report_send", {{"description", "두 번째"}, {"includeLog", false}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"sent", false}, {"parked", true}}));
  const std::string both = unsent();
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
  // The byte count is the size of the whole file, newlines included.
  EXPECT_EQ(*command("report_parked"), (Json{{"count", 2}, {"bytes", both.size()}}));
}

TEST_F(Reports, a_desk_report_keeps_the_phone_reports_limits) {
  struct Case {
    Json args;
    std::string why;
  };
  // A blank description is refused even when its blanks include the ideographic space U+3000. The
  // third case has a short description but a 64,000-character context, so the size of the report
  // counts as well as the length of its text.
  const std::vector<Case> cases = {
      {{{"description", " \n\u3000 "}, {"includeLog", false}}, "무엇이 잘못됐는지 한 줄만 적어 주세요."},
      {{{"description", std::string(2001, 'x')}, {"includeLog", false}}, "신고가 너무 깁니다. 짧게 줄여 주세요."},
      {{{"description", "짧아요"}, {"includeLog", false}, {"context", {{"state", std::string(64000, 's')}}}},
       "신고가 너무 깁니다. 짧게 줄여 주세요."},
  };
  for (const Case& c : cases) {
    const auto answer = command("report_send", c.args);
    ASSERT_FALSE(answer) << c.args.dump().substr(0, 60);
    EXPECT_EQ(answer.error(), c.why);
  }
  // Refused input is neither posted nor kept, so it cannot come back in a later flush.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(unsent(), "");
  // The edge itself passes, and a long log does not count against it.
  log(std::string(60000, 'y') + "\n" + std::string(3000, 'z') + "\n");
  EXPECT_EQ(*command("report_send", {{"description", std::string(2000, 'x')}, {"includeLog", true}}),
            (Json{{"sent", true}, {"parked", false}}));
}

// What the owner saw is what goes: the preview's lines, secrets and home
// folder hidden, and not a later read of a log that has grown meanwhile.
TEST_F(Reports, a_desk_report_carries_exactly_the_lines_the_preview_showed) {
  // Makes the test's own folder the home folder, so the data directory in the log has to appear as
  // ~/node.
  EnvGuard owner_home{"HOME", home.path().string()};
  const std::string folder = home.path().string();
  log("2026-12-28T10:00:00Z Config file arg: rpcuser=\"shopkeeper\"\n"
      "2026-12-28T10:00:00Z Config file arg: rpcpassword=hunter2horse\n"
      "2026-12-28T10:00:00Z Config file arg: rpcauth=shop:8f3e$c0ffee\n"
      "2026-12-28T10:00:01Z Using data directory " + folder + "/node\n");
  const auto preview = command("report_log_preview");
  ASSERT_TRUE(preview) << preview.error();
  const Json shown = (*preview)["lines"];
  EXPECT_EQ(shown, (Json{"2026-12-28T10:00:00Z Config file arg: rpcuser=[가림]",
                         "2026-12-28T10:00:00Z Config file arg: rpcpassword=[가림]",
                         "2026-12-28T10:00:00Z Config file arg: rpcauth=[가림]",
                         "2026-12-28T10:00:01Z Using data directory ~/node"}));
  EXPECT_EQ((*preview)["redacted"], 4);

  // Rewrites the log as its old text plus one new line after the preview was taken. A send that
  // read the log again would carry a fifth line.
  log(read_file(node_dir / "debug.log") + "2026-12-28T10:00:02Z rpcpassword=later-secret seen after the preview\n");
  ASSERT_TRUE(command("report_send", {{"description", "노드가 안 켜져요"}, {"includeLog", true}}));
  ASSERT_EQ(service.requests().size(), 1u);
  const std::string body = service.requests()[0].body;
  EXPECT_EQ(Json::parse(body)["log"], shown);
  // Searches the raw body and not just its log field, so a secret that slipped into another field
  // would be found too. The home folder's path counts as one of them.
  for (const std::string& secret : {std::string("shopkeeper"), std::string("hunter2horse"), std::string("c0ffee"),
                                    std::string("later-secret"), folder})
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
}

// ---------------------------------------------------------------------------
// Sending the kept ones again

TEST_F(Reports, flush_sends_in_order_and_stops_at_the_first_that_does_not_arrive) {
  // Kept directly, without a send, so the service has seen no request before the first flush.
  for (const char* what : {"하나", "둘", "셋"})
    ASSERT_TRUE(report::park(Json{{"description", what}}));
  service.on("POST", kPath, HttpReply::text("down", 503));
  auto answer = command("report_flush");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"sent", 0}, {"left", 3}}));
  EXPECT_EQ(service.requests().size(), 1u);  // stopped at the first
  EXPECT_EQ(*command("report_parked"), (Json{{"count", 3}, {"bytes", unsent().size()}}));

  service.on("POST", kPath, HttpReply::json({{"stored", true}}));
  answer = command("report_flush");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"sent", 3}, {"left", 0}}));
  std::vector<std::string> order;
  for (const Json& sent : relayed())
    order.push_back(sent["description"]);
  // The first report appears twice: once from the flush that met the 503, once from the flush that
  // delivered all three.
  EXPECT_EQ(order, (std::vector<std::string>{"하나", "하나", "둘", "셋"}));
  EXPECT_EQ(unsent(), "");
  // The emptied file stays in place, readable by its owner alone. Were it gone, mode_of would
  // answer 07777 and this would compare 0777 with 0600.
  EXPECT_EQ(testing_support::mode_of(home / "보내지못한신고.jsonl") & 0777, 0600u);
}

TEST_F(Reports, a_report_kept_while_flushing_stays_and_a_line_that_is_no_report_goes_aside) {
  // The torn line is written first, so the flush has to get past it to reach the two real reports.
  write_file(home / "보내지못한신고.jsonl", "{torn\n");
  ASSERT_TRUE(report::park(Json{{"description", "먼저"}}));
  ASSERT_TRUE(report::park(Json{{"description", "그다음"}}));
  service.hold();
  // Runs on a thread of its own because the command does not return while the service holds its
  // post.
  auto flushing = std::async(std::launch::async, [] { return command("report_flush"); });
  // The first post is held at the service: the flush is under way.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (service.in_flight() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // One request and not two, although two reports are waiting: the flush posts them one after
  // another.
  ASSERT_EQ(service.in_flight(), 1u);
  // A second flush is turned away with an error instead of waiting or sending the same reports
  // twice.
  EXPECT_EQ(command("report_flush").error(), "보내지 못한 신고를 이미 보내고 있습니다. 끝난 뒤 다시 해 주세요.");
  // Keeping a report has to work in the middle of a flush, and the flush must not wipe it out when
  // it removes the ones it sent.
  ASSERT_TRUE(report::park(Json{{"description", "보내는 동안"}}));
  service.release_held();

  const auto answer = flushing.get();
  ASSERT_TRUE(answer) << answer.error();
  // Two sent are the reports kept before the flush began; one left is the report kept during it.
  // The torn line is in neither count, as it was moved to the .bad file unchanged.
  EXPECT_EQ(*answer, (Json{{"sent", 2}, {"left", 1}}));
  EXPECT_EQ(unsent(), R"({"description":"보내는 동안"})" "\n");
  EXPECT_EQ(read_file(home / "보내지못한신고.jsonl.bad"), "{torn\n");
  EXPECT_EQ(*command("report_parked"), (Json{{"count", 1}, {"bytes", unsent().size()}}));
}

TEST_F(Reports, nothing_kept_is_nothing_to_send) {
  EXPECT_EQ(*command("report_parked"), (Json{{"count", 0}, {"bytes", 0}}));
  EXPECT_EQ(*command("report_flush"), (Json{{"sent", 0}, {"left", 0}}));
  EXPECT_TRUE(service.requests().empty());
  // Neither asking for the count nor flushing creates the file.
  EXPECT_FALSE(fs::exists(home / "보내지못한신고.jsonl"));
}

}  // namespace
}  // namespace report_test
