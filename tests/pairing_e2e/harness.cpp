#include "harness.h"

#include <exception>
#include <string_view>
#include <thread>

#include "support/oracle.h"

namespace pairing_e2e {

namespace {

std::vector<std::string> desk_argv() {
  return {(testing_support::binary_dir() / "tests" / "doubles" / "phone-server-for-tests").string(),
          "--pairing", "--pairing-period-ms=250"};
}

std::vector<std::string> phone_argv() {
  return {"node", (testing_support::source_dir() / "tests" / "oracle" / "phone" / "phone.mjs").string()};
}

}  // namespace

DeskProgram::DeskProgram(const std::filesystem::path& app_dir, std::uint16_t port, const std::filesystem::path& log)
    : child_(desk_argv(), log) {
  (void)app_dir;
  (void)port;
  // The child's first JSON is its start report. An error in it becomes an exception carrying the
  // whole report, and start_desk_on_a_free_port searches that text to tell a taken port from other
  // failures.
  started_ = child_.read_json(60s);
  if (started_.contains("error")) throw std::runtime_error("the phone server did not start: " + started_.dump());
}

Result<Json> DeskProgram::command(const std::string& name, const Json& args) {
  return child_.command(name, args, 120s);
}

Json DeskProgram::must(const std::string& name, const Json& args) { return child_.must(name, args, 120s); }

void DeskProgram::advance(std::int64_t seconds) {
  child_.write_line("advance " + std::to_string(seconds));
  (void)child_.read_json(30s);
}

void DeskProgram::wait_cycles(std::uint64_t n) {
  const auto count = [&] {
    child_.write_line("cycles");
    return child_.read_json(30s).value("cycles", std::uint64_t{0});
  };
  // Counted from now: at 12 cycles with n = 2 it waits for 14. Cycles can pass between two polls,
  // so reaching or passing the target both count.
  const std::uint64_t until = count() + n;
  wait_for([&]() -> std::optional<Json> {
    if (count() >= until) return Json(true);
    return std::nullopt;
  });
}

TestPhone::TestPhone(const std::filesystem::path& log) : child_(phone_argv(), log) {}

Json TestPhone::ask(Json command, std::chrono::milliseconds timeout) {
  child_.write_line(command.dump());
  // Waits ten seconds longer than asked: a timeout of 5 s allows 15 s here.
  return child_.read_json(timeout + 10s);
}

Json TestPhone::must(Json command, std::chrono::milliseconds timeout) {
  // Taken before the command is moved away, so a failure can still name it.
  const std::string what = command.value("do", "?");
  Json answer = ask(std::move(command), timeout);
  // Marks the test as failed but does not stop it. A caller that cannot go on has to check the
  // answer itself, as SetUp does.
  if (!answer.value("ok", false)) ADD_FAILURE() << "the phone's " << what << " failed: " << answer.dump();
  return answer;
}

// Returns the first value that is ready, or null once the limit has passed, so a ready value
// should never be null itself. The check runs at least once, even with a limit of zero.
Json wait_for(const std::function<std::optional<Json>()>& ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto v = ready()) return *v;
    if (std::chrono::steady_clock::now() > until) return Json();
    std::this_thread::sleep_for(100ms);
  }
}

void PairingE2E::SetUp() {
  node_.point_program_here(app_);
  node_.rpc("standin_set", Json::array({{{"blocks", 300}}}));
  start_desk_on_a_free_port();
  phone_ = std::make_unique<TestPhone>(tmp_ / "phone.log");
  ASSERT_TRUE(phone_->must({{"do", "connect"}, {"as", "lan"}, {"url", relay_url()}}).value("ok", false));
}

void PairingE2E::TearDown() {
  if (HasFailure()) {
    if (desk_) std::cerr << "--- the program said:\n" << desk_->log() << "\n";
    std::cerr << "--- the phone said:\n" << testing_support::read_file(tmp_ / "phone.log") << "\n";
  }
  // The phone goes first, as it is connected to the relay that the desk runs.
  phone_.reset();
  desk_.reset();
}

// A port seen free can be taken by another test before the desk binds it:
// that start is tried again on another port.
void PairingE2E::start_desk_on_a_free_port() {
  for (int attempt = 1;; ++attempt) {
    port_ = standin::free_port();
    // Set before the start, because the child picks up its environment when it is launched. A
    // retry replaces the value with the new port.
    port_env_.emplace("SABLEWICK_PHONE_PORT", std::to_string(port_));
    try {
      start_desk();
      return;
    } catch (const std::exception& e) {
      // The Korean text says that another program is using the port. Any other error is passed on
      // at once, and this one after the fifth attempt.
      if (attempt == 5 || std::string_view(e.what()).find("포트를 다른 프로그램이 쓰고 있습니다") == std::string_view::npos)
        throw;
    }
  }
}

void PairingE2E::start_desk() {
  // The old program must end before the new one starts, since both use the same port; assigning
  // alone would start the new one first. It also leaves no desk behind if the start throws, which
  // TearDown allows for.
  desk_.reset();
  desk_ = std::make_unique<DeskProgram>(app_, port_, tmp_ / ("desk-" + std::to_string(desk_runs_++) + ".log"));
}

std::string PairingE2E::relay_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/api/relay"; }

Json PairingE2E::pair(const Json& perms, TestPhone* other) {
  TestPhone& phone = other ? *other : *phone_;
  const Json qr = desk_->must("pairing_show_qr");
  const Json link = phone.must({{"do", "read_qr"}, {"svg", qr.value("svg", "")}});
  EXPECT_EQ(link["desk_fingerprint"], qr["fingerprint"]);
  EXPECT_EQ(link["fields"]["expires"], qr["expires_at"]);
  // Noted before the hello, so the wait at the end skips older entries: with 3 in the inbox, an
  // accept from an earlier pairing does not count.
  const int before = phone.must({{"do", "state"}}).value("inbox_size", 0);
  const Json hello = phone.must({{"do", "hello"}});
  const Json pending = wait_for([&]() -> std::optional<Json> {
    Json s = state();
    if (s.value("pending", Json()).is_object()) return s["pending"];
    return std::nullopt;
  });
  EXPECT_TRUE(pending.is_object()) << "no hello waits for the owner";
  // The owner compares these two with the phone's screen.
  EXPECT_EQ(pending.value("sas", ""), hello.value("sas", "?"));
  EXPECT_EQ(pending.value("fingerprint", ""), hello.value("phone_fingerprint", "?"));
  desk_->must("pairing_approve", perms);
  const Json accept = phone.must({{"do", "wait"}, {"kind", "accept"}, {"after", before}});
  // Null here means the phone found nothing wrong with the accept.
  EXPECT_EQ(accept["entry"]["problem"], Json()) << accept.dump();
  return hello;
}

Json PairingE2E::stored_request(const std::string& id) {
  const std::string text = testing_support::read_file(app_ / "pairing" / "requests.json");
  // Empty text would not parse, so it gives null, the same answer as for an id that is not found.
  if (text.empty()) return Json();
  for (const auto& r : Json::parse(text))
    if (r.value("id", "") == id) return r;
  return Json();
}

Json PairingE2E::stored_peers() {
  const std::string text = testing_support::read_file(app_ / "pairing" / "peers.json");
  return text.empty() ? Json() : Json::parse(text);
}

std::size_t PairingE2E::node_calls(const std::string& method) {
  std::size_t n = 0;
  for (const auto& r : node_.rpc("standin_requests"))
    n += r.value("method", "") == method;
  return n;
}

bool PairingE2E::wait_held() {
  // Null from wait_for means time ran out; the true inside only serves as a value that is not
  // null.
  return !wait_for([&]() -> std::optional<Json> {
            if (node_.rpc("standin_held").get<int>() > 0) return Json(true);
            return std::nullopt;
          }).is_null();
}

std::string PairingE2E::foreign_address() {
  // The oracle script runs once per process, and later calls return the stored address.
  static const std::string a =
      oracle::run("address.mjs", {{"encode", {"3c8f1e2d3c4b5a69788796a5b4c3d2e1f00112233a"}}})["encode"][0];
  return a;
}

}  // namespace pairing_e2e
