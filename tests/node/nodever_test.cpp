// The node version check: the reading of "-version" output, and the check
// against real programs on PATH (the stand-in node, and small scripts for an old
// node and one that never ends).
#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/nodever.h"
#include "services_testing.h"
#include "shell/lib.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services_testing::write_program;
using testing_support::EnvGuard;
using testing_support::TempDir;

// These three texts are compared whole with the "say" member, so a changed word, space or digit on
// either side fails the tests that use them.
const std::string kOk = "이 판으로 끝까지 따라잡을 수 있습니다.";
const std::string kTooOld =
    "🔴 이 판은 블록 4,489,527 에서 멈춥니다. 4.8.0 이상이 필요합니다 — 이 프로그램에 4.8.0 이 같이 들어 있으니 "
    "그것으로 바꾸실 수 있습니다.";
const std::string kUnknown = "판을 읽지 못했습니다. 그대로 씁니다.";

// One program output and the reading expected of it. A line without a verdict means a line was
// picked but no usable major number was found in it; both empty means that no line qualified.
struct OutputCase {
  std::string name;
  std::string output;
  // Expected without surrounding blanks or a carriage return: "  Daemon v4.6.0.  " must come back
  // as "Daemon v4.6.0.".
  std::optional<std::string> line;
  std::optional<bool> ok;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OutputCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class VersionOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(VersionOutput, reads_the_first_version_line_and_its_verdict) {
  const auto& c = GetParam();
  const auto r = nodever::read_version_output(c.output);
  EXPECT_EQ(r.line, c.line);
  EXPECT_EQ(r.ok, c.ok);
}

// Major and minor are compared as numbers: 4.10 passes because 10 is more than 8, though as text
// "10" sorts before "8". A missing, empty or oversized minor counts as 0, so v5 alone passes and
// v4 alone fails. A major of 4294967295 still fits 32 bits; one more leaves the line without a
// verdict. The case names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionOutput,
    ::testing::Values(
        OutputCase{"old_build_tag", "Ravencoin Core Daemon version v4.6.1-7864c39\nCopyright (C) 2025\n",
                   "Ravencoin Core Daemon version v4.6.1-7864c39", false},
        OutputCase{"v4_8_0", "version v4.8.0\n", "version v4.8.0", true},
        OutputCase{"v4_8", "version v4.8\n", "version v4.8", true},
        OutputCase{"minor_compared_as_a_number", "version v4.10.2\n", "version v4.10.2", true},
        OutputCase{"next_major", "version v5.0.0\n", "version v5.0.0", true},
        OutputCase{"v4_7_9", "version v4.7.9\n", "version v4.7.9", false},
        OutputCase{"v3_9_9", "version v3.9.9\n", "version v3.9.9", false},
        OutputCase{"no_minor_major_5", "build v5 (see notes.txt)", "build v5 (see notes.txt)", true},
        OutputCase{"no_minor_major_4", "build v4 (see notes.txt)", "build v4 (see notes.txt)", false},
        OutputCase{"empty_minor_counts_as_0", "version v4..9", "version v4..9", false},
        OutputCase{"unreadable_minor_counts_as_0", "version v4.99999999999.0", "version v4.99999999999.0",
                   false},
        OutputCase{"no_v_followed_by_a_digit", "Ravencoin version vX.y\n", "Ravencoin version vX.y",
                   std::nullopt},
        OutputCase{"major_past_32_bits", "version v4294967296.9", "version v4294967296.9", std::nullopt},
        OutputCase{"largest_32_bit_major", "version v4294967295.0", "version v4294967295.0", true},
        OutputCase{"no_line_with_v_and_dot", "Ravencoin Core\nversion 4\nno dots here\n", std::nullopt,
                   std::nullopt},
        OutputCase{"empty_output", "", std::nullopt, std::nullopt},
        OutputCase{"first_qualifying_line_wins", "banner\n  Daemon v4.6.0.  \nDaemon v4.8.0.\n",
                   "Daemon v4.6.0.", false},
        OutputCase{"crlf_lines", "Daemon version v4.8.1\r\nmore.v\r\n", "Daemon version v4.8.1", true},
        OutputCase{"later_v_with_digit", "vendor build, v4.8.0", "vendor build, v4.8.0", true},
        OutputCase{"bad_utf8_replaced", "version \xff v4.8.0\n", "version \xEF\xBF\xBD v4.8.0", true}),
    [](const auto& c) { return c.param.name; });

// A program folder first on PATH and a home of the test's own, so the locator
// finds only what a test puts there.
class NodeVersionIntegration : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(bin_); }
  // The limit outlives the fixture object, so the 3 seconds set by the cut-off test would
  // otherwise carry over into later tests of the same process.
  void TearDown() override { nodever::set_version_limit_for_tests(10s); }

  // Builds the whole object expected once a program is found, so a missing or extra member fails
  // the comparison too. An empty verdict becomes a JSON null, not an absent member.
  Json answer(std::string line, std::optional<bool> ok, const std::string& say) const {
    Json a = Json::object();
    a["known"] = true;
    a["path"] = (bin_ / "ravend").string();
    a["line"] = std::move(line);
    a["ok"] = ok ? Json(*ok) : Json(nullptr);
    a["say"] = say;
    return a;
  }

  // Declared first because the members below build their paths from it. Destruction runs in
  // reverse, so the environment is restored before this object goes.
  TempDir tmp_;
  fs::path bin_ = tmp_ / "bin";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
  // The test's own folder comes first, so its ravend wins; the system folders stay because a
  // script here needs sleep.
  EnvGuard path_env_{"PATH", bin_.string() + ":/usr/bin:/bin"};
};

TEST_F(NodeVersionIntegration, the_standin_node_is_recent_enough) {
  // The expected path is that of this link in bin_, not of the program it points to.
  fs::create_symlink(standin::program(), bin_ / "ravend");
  const Json a = nodever::node_version();
  EXPECT_EQ(a, answer("Ravencoin Core Daemon version v4.8.0-standin", true, kOk)) << a;
}

TEST_F(NodeVersionIntegration, an_old_node_that_exits_with_an_error_is_judged_by_its_line) {
  // Any other first argument exits with 3 and prints nothing, so the expected line also shows that
  // -version was passed.
  write_program(bin_ / "ravend",
                "#!/bin/sh\n"
                "[ \"$1\" = -version ] || exit 3\n"
                "printf 'Ravencoin Core Daemon version v4.6.1-7864c39\\nCopyright (C) 2025.\\n'\n"
                "exit 1\n");
  EXPECT_EQ(nodever::node_version(), answer("Ravencoin Core Daemon version v4.6.1-7864c39", false, kTooOld));
}

// With exec the sleep takes the shell's place, so there is a single process to end and no child
// left holding the output open.
TEST_F(NodeVersionIntegration, a_node_that_never_ends_is_cut_off_at_the_limit_and_counts_as_unread) {
  // It prints a good line first: a run cut off by the limit is still not trusted.
  // The limit leaves a busy machine ample time to start it and print; the sleep
  // outlasts the limit many times over, and the bound lies between the two.
  write_program(bin_ / "ravend", "#!/bin/sh\necho 'Daemon version v4.8.0.'\nexec sleep 300\n");
  nodever::set_version_limit_for_tests(3s);
  const auto began = std::chrono::steady_clock::now();
  const Json a = nodever::node_version();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
  EXPECT_EQ(a["line"], nullptr) << a;
  EXPECT_EQ(a["ok"], nullptr);
  EXPECT_EQ(a["say"], kUnknown);
}

TEST_F(NodeVersionIntegration, a_program_that_cannot_run_counts_as_unread) {
  // The file is there and executable, so it is found, but its interpreter is missing and it cannot
  // start. That is a different answer from no program at all: "known" stays true and the readings
  // are null.
  testing_support::write_file(bin_ / "ravend", "#!/nonexistent/interpreter\n");
  fs::permissions(bin_ / "ravend", fs::perms(0755));
  const Json a = nodever::node_version();
  EXPECT_EQ(a["known"], true);
  EXPECT_EQ(a["line"], nullptr);
  EXPECT_EQ(a["ok"], nullptr);
}

TEST_F(NodeVersionIntegration, no_node_program_gives_exactly_known_false) {
  EXPECT_EQ(nodever::node_version(), Json::parse(R"({"known":false,"why":"노드 프로그램을 찾지 못했습니다."})"));
}

TEST_F(NodeVersionIntegration, the_command_answers_the_same_object) {
  fs::create_symlink(standin::program(), bin_ / "ravend");
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto future = done->get_future();
  // A refused dispatch has to stop the test here: the local pointer keeps the unanswered promise
  // alive, so the get() below would wait forever.
  ASSERT_TRUE(lib::commands().dispatch(lib::Call{"main", "node_version", Json::object(),
                                                 lib::Responder([done](lib::Answer a) { done->set_value(a); })}));
  const lib::Answer a = future.get();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["ok"], true);
}

}  // namespace
