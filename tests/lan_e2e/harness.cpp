/*
 * Runs each test twice over: the outer run starts the same test binary again inside a network
 * namespace, and the inner run does the work. There, SetUp() fixes the port and environment, takes
 * the store key from the wallet's words and starts the desk and the devices as child processes
 * that answer commands with JSON. Tests then call open_shop() before offer() or join(), because
 * the LAN routes exist only after the restart it makes. The keys, the port and the data folder
 * outlive a desk, so start_desk() can replace it in the middle of a test.
 */
#include "harness.h"

#include <cstdlib>
#include <thread>

#include "common/digest.h"
#include "common/hex.h"
#include "common/proc.h"

namespace lan_e2e {

namespace {

// Marks the inner run. SetUp() sets it around the nested call and tests it first; without it the
// inner run would open yet another namespace, and so on without end.
constexpr const char* kInsideVariable = "SABLEWICK_LAN_E2E_INSIDE";

// The namespace's shop network: the desk's address on the loopback device and
// two more that devices send from.
const std::string kNetworkSetup = std::string("ip link set lo up && ip addr add ") + kDeskIp +
                                  "/24 dev lo && ip addr add " + kPeerB + "/32 dev lo && ip addr add " + kPeerC +
                                  "/32 dev lo";

}  // namespace

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Desk::Desk(const std::filesystem::path& log)
    : child_({(testing_support::binary_dir() / "tests" / "doubles" / "phone-server-for-tests").string(), "--lan"}, log) {
  // The desk's first line reports its start. It is read here so that the first command doesn't
  // take it for its own answer.
  const Json started = child_.read_json(60s);
  if (started.contains("error")) throw std::runtime_error("the phone server did not start: " + started.dump());
}

Result<Json> Desk::command(const std::string& name, const Json& args) {
  return child_.command(name, args, 180s);
}

Json Desk::must(const std::string& name, const Json& args) { return child_.must(name, args, 180s); }

void Desk::owner_says(bool yes) {
  // The reply is read and dropped to keep lines and answers in step; left unread, it would be
  // taken as the answer to the next command.
  child_.write_line(yes ? "owner yes" : "owner no");
  (void)child_.read_json(30s);
}

Json Desk::dialogs() {
  child_.write_line("dialogs");
  return child_.read_json(30s).value("dialogs", Json::array());
}

Devices::Devices(const std::filesystem::path& log)
    : child_({"node", (testing_support::source_dir() / "tests" / "oracle" / "lan_device.mjs").string()}, log) {}

Json Devices::ask(const Json& command, std::chrono::milliseconds timeout) { return child_.ask(command, timeout); }

Json Devices::must(const Json& command, std::chrono::milliseconds timeout) {
  return child_.ask_ok(command, timeout, "device");
}

// Asks before it looks at the clock, so `ready` runs at least once even with a zero limit. With
// 250 ms and a quick `ready`, it asks at about 0, 100, 200 and 300 ms, then gives up. A null value
// from `ready` looks the same as a timeout.
Json wait_for(const std::function<std::optional<Json>()>& ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto v = ready()) return *v;
    if (std::chrono::steady_clock::now() > until) return Json();
    std::this_thread::sleep_for(100ms);
  }
}

void LanE2E::SetUp() {
  if (!std::getenv(kInsideVariable)) {
    // Set before the probe, so that TearDown() also returns early when the test is skipped: no
    // child or device log exists then.
    outer_ = true;
    const auto probe = proc::run({"unshare", "-rn", "true"});
    if (!probe || probe->exit_code != 0) {
      GTEST_SKIP() << "this machine refuses unprivileged network namespaces (unshare -rn)";
    }
    testing_support::EnvGuard mark(kInsideVariable, "1");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    proc::Options options;
    options.timeout = std::chrono::minutes(10);
    // After `sh -c`, the first argument becomes $0 and the rest $@, so exec replaces the shell
    // with this binary and its filter. The link is resolved here because inside the shell
    // /proc/self/exe would name the shell.
    const auto ran = proc::run({"unshare", "-rn", "sh", "-c", kNetworkSetup + " && exec \"$0\" \"$@\"",
                                std::filesystem::read_symlink("/proc/self/exe").string(), filter},
                               options);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
    // GoogleTest also exits with 0 when the test was skipped or the filter matched nothing, so the
    // exit code alone doesn't prove that the test ran.
    EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out << ran->err;
    return;
  }
  // Chosen once per test: a restarted desk must come back at the URL the devices already hold. The
  // variables below must be set before start_desk() runs.
  port_ = standin::free_port();
  home_.emplace("ZULTO_VEZAV_HOME", app_.string());
  bind_.emplace("SABLEWICK_PHONE_BIND", kDeskIp);
  port_env_.emplace("SABLEWICK_PHONE_PORT", std::to_string(port_));
  node_.emplace();
  node_->point_program_here(app_);
  devices_ = std::make_unique<Devices>(tmp_ / "devices.log");
  const Json words = node_->rpc("getmywords");
  const Json key = devices_->must({{"do", "store_key"}, {"words", words["word_list"]}, {"passphrase", words.value("passphrase", "")}});
  store_sk_ = key.value("sk", "");
  store_pub_ = key.value("pub", "");
  // The store document the page keeps: its id is the SHA-256 of its canonical
  // text, and its seller is the store key.
  const Json doc = devices_->must({{"do", "canonical"}, {"value", {{"name", "시험 가게"}, {"seller", store_pub_}}}});
  store_id_ = hex::encode(digest::sha256(doc.value("text", "")));
  start_desk();
}

void LanE2E::TearDown() {
  if (outer_) return;
  if (HasFailure()) {
    // The log is read through desk_, so this must come before the resets below.
    if (desk_) std::cerr << "--- the program said:\n" << desk_->log() << "\n";
    std::cerr << "--- the devices said:\n" << testing_support::read_file(tmp_ / "devices.log") << "\n";
  }
  devices_.reset();
  desk_.reset();
}

void LanE2E::start_desk() {
  // Ends the old desk first. Assignment alone would build the new one while the old one still held
  // the port.
  desk_.reset();
  // Each run keeps its own log: SetUp() writes desk-0.log, the restart in open_shop() desk-1.log.
  desk_ = std::make_unique<Desk>(tmp_ / ("desk-" + std::to_string(desk_runs_++) + ".log"));
}

std::string LanE2E::url() const { return std::string("http://") + kDeskIp + ":" + std::to_string(port_); }

Json LanE2E::signed_list(std::int64_t seq, const std::vector<std::string>& revoked, std::int64_t issued_at_ms) {
  // Signed in the device process; the desk doesn't know the list until the caller hands it over.
  return devices_->must({{"do", "make_list"},
                         {"sk", store_sk_},
                         {"storeId", store_id_},
                         {"seq", seq},
                         {"revoked", revoked},
                         {"issuedAt", issued_at_ms}})["doc"];
}

void LanE2E::open_shop(std::optional<std::int64_t> first_list_at) {
  testing_support::write_file(lan_dir() / "settings.json", R"({"lanSync": true})");
  const Json set = desk_->must("lan_store_set", {{"storeId", store_id_}});
  EXPECT_EQ(set["storeId"], store_id_);
  // The desk derived the same store key from the words as the device did.
  EXPECT_EQ(set["fingerprint"], hex::encode(digest::sha256(
                                    [&] {
                                      // The fingerprint covers the 33 raw key bytes, not their 66
                                      // hex digits. A key that can't be decoded shows up as a
                                      // failed comparison.
                                      const auto b = hex::decode(store_pub_).value_or(std::vector<std::uint8_t>{});
                                      return std::string(b.begin(), b.end());
                                    }())));
  // Must come before the first offer, which makes the data key. Later lists count on from seq 1.
  const Json update = desk_->must("lan_revocation_update", {{"list", signed_list(1, {}, first_list_at.value_or(now_ms()))}});
  EXPECT_EQ(update["ok"], true) << update.dump();
  EXPECT_EQ(update["changed"], true) << update.dump();
  const Json first = desk_->must("lan_pair_offer", {{"storeName", "시험 가게"}});
  EXPECT_EQ(first["restartNeeded"], true) << first.dump();
  EXPECT_TRUE(std::filesystem::exists(lan_dir() / "keys.json"));
  // The key exists now, but the router still running was built without the
  // LAN routes: the owner is still told to restart.
  const Json unserved = desk_->must("lan_pair_offer", {{"storeName", "시험 가게"}});
  EXPECT_EQ(unserved["restartNeeded"], true) << unserved.dump();
  // The routes join the phone router only when it is built: start it again.
  start_desk();
  const Json status = desk_->must("lan_sync_status");
  EXPECT_EQ(status["state"], "on") << status.dump();
}

std::string LanE2E::offer() {
  const Json o = desk_->must("lan_pair_offer", {{"storeName", "시험 가게"}});
  EXPECT_EQ(o["restartNeeded"], false) << o.dump();
  return o.value("offerText", "");
}

Json LanE2E::join(const std::string& as, const std::string& role, const std::string& from) {
  // A new offer drops the devices waiting on the one before, so finish one join before starting
  // the next.
  const std::string text = offer();
  const Json dev = devices_->must({{"do", "device"}, {"as", as}, {"url", url()}, {"local", from}, {"name", as + " 기기"}});
  const Json read = devices_->must({{"do", "read_offer"}, {"as", as}, {"text", text}});
  // The offer names the store key the device derived apart from the desk.
  EXPECT_EQ(read["offer"]["storeKey"], store_pub_);
  EXPECT_EQ(read["offer"]["storeId"], store_id_);
  const Json hello = devices_->must({{"do", "hello"}, {"as", as}});
  EXPECT_EQ(hello["status"], 200) << hello.dump();
  EXPECT_EQ(hello["problems"], Json::array()) << hello.dump();
  // The owner compares the code on the device with the one the desk lists.
  const Json pending = desk_->must("lan_pair_pending");
  Json listed;
  for (const auto& p : pending)
    if (p.value("devicePubKey", "") == dev["pub"]) listed = p;
  EXPECT_EQ(listed.value("code", "?"), hello["code"]) << pending.dump();
  EXPECT_EQ(listed.value("fingerprint", "?"), dev["deviceId"].get<std::string>().substr(0, 8));
  // The default is true so that a missing field fails the check.
  EXPECT_EQ(listed.value("approved", true), false);
  // Asked before the approval, to show that hello alone grants nothing.
  const Json waiting = devices_->must({{"do", "grant"}, {"as", as}});
  EXPECT_EQ(waiting["pending"], true) << waiting.dump();
  const Json approved = desk_->must("lan_pair_approve", {{"devicePubKey", dev["pub"]}, {"role", role}, {"knownCerts", Json::array()}});
  EXPECT_EQ(approved["ok"], true) << approved.dump();
  const Json grant = devices_->must({{"do", "wait_grant"}, {"as", as}});
  EXPECT_EQ(grant["approved"], true) << grant.dump();
  EXPECT_EQ(grant["problems"], Json::array()) << grant.dump();
  EXPECT_EQ(grant["role"], role);
  EXPECT_EQ(grant["cert"], approved["cert"]);
  Json answer = grant;
  answer["helloCode"] = hello["code"];
  return answer;
}

}  // namespace lan_e2e
