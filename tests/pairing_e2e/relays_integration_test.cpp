// Pairing over outside relays: two relays over TLS (tests/doubles/relay_double.mjs,
// passing events on live) named relay-a.test and relay-b.test, which the
// desk's settings list. The names resolve through a hosts file of the test's
// own, so each test runs itself again inside a mount namespace
// (`unshare -rm`) that lays that file over /etc/hosts; every address is
// still 127.0.0.1. The phone finds the relays in the pairing link and never
// touches the shop's own relay.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/proc.h"
#include "harness.h"

namespace pairing_e2e {
namespace {

constexpr const char* kHostsVariable = "SABLEWICK_TEST_HOSTS_FILE";

// A certificate authority and a server certificate for both relay names,
// made with the openssl tool.
struct RelayCerts {
  std::string ca_pem, cert_pem, key_pem;
  std::filesystem::path ca_file;
};

RelayCerts make_certs(const std::filesystem::path& dir) {
  const auto run = [](std::vector<std::string> argv) {
    auto r = proc::run(argv, {.timeout = std::chrono::seconds(30), .input = std::nullopt});
    if (!r || r->exit_code != 0) throw std::runtime_error("openssl failed: " + (r ? r->err : r.error().message()));
  };
  const auto p = [&](const char* name) { return (dir / name).string(); };
  testing_support::write_file(dir / "leaf.ext",
                              "subjectAltName=DNS:relay-a.test,DNS:relay-b.test\nbasicConstraints=CA:FALSE\n"
                              "extendedKeyUsage=serverAuth\n");
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=pairing test authority"});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       p("leaf.key"), "-out", p("leaf.csr"), "-subj", "/CN=relay-a.test"});
  run({"openssl", "x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
       "-CAcreateserial", "-out", p("leaf.pem"), "-days", "2", "-extfile", p("leaf.ext")});
  return {testing_support::read_file(dir / "ca.pem"), testing_support::read_file(dir / "leaf.pem"),
          testing_support::read_file(dir / "leaf.key"), dir / "ca.pem"};
}

// One relay double over TLS that passes events on to its subscriptions.
class Relay {
 public:
  Relay(const RelayCerts& certs, const std::filesystem::path& dir, const std::string& name)
      : log_(dir / (name + ".jsonl")),
        child_({"node", (testing_support::source_dir() / "tests" / "doubles" / "relay_double.mjs").string()},
               dir / (name + ".err")) {
    child_.write_line(Json{{"cert", certs.cert_pem}, {"key", certs.key_pem}, {"log", log_.string()}, {"live", true}}
                          .dump());
    child_.close_input();
    port_ = child_.read_json(30s).at("port").get<int>();
  }
  int port() const { return port_; }
  // Every message the relay received, one JSON object each.
  std::vector<Json> received() const {
    std::vector<Json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }

 private:
  std::filesystem::path log_;
  LineChild child_;
  int port_ = 0;
};

class OutsideRelaysIntegration : public PairingE2E {
 protected:
  void SetUp() override {
    if (!std::getenv(kHostsVariable)) return;  // the outer run only starts the inner one
    certs_ = make_certs(tmp_.path());
    ca_env_.emplace("SABLEWICK_EXTRA_CA", certs_.ca_file.string());
    a_ = std::make_unique<Relay>(certs_, tmp_.path(), "relay-a");
    b_ = std::make_unique<Relay>(certs_, tmp_.path(), "relay-b");
    a_url_ = "wss://relay-a.test:" + std::to_string(a_->port()) + "/relay";
    b_url_ = "wss://relay-b.test:" + std::to_string(b_->port()) + "/relay";
    testing_support::write_file(app_ / "pairing" / "settings.json",
                                Json{{"extra_relays", {a_url_, b_url_}}}.dump());
    node_.point_program_here(app_);
    node_.rpc("standin_set", Json::array({{{"blocks", 300}}}));
    start_desk_on_a_free_port();
    phone_ = std::make_unique<TestPhone>(tmp_ / "phone.log");
  }

  // Runs the current test again inside its own mount namespace; answers
  // whether it passed there.
  bool ran_inside() {
    if (std::getenv(kHostsVariable)) return false;
    // Without user namespaces the names cannot be laid over /etc/hosts here.
    const auto probe = proc::run({"unshare", "-rm", "true"}, {.timeout = std::chrono::seconds(10), .input = std::nullopt});
    if (!probe || probe->exit_code != 0) {
      // As the other namespace tests do: a machine without user namespaces
      // cannot run this road at all, and says so in the skip.
      refused_ = true;
      return true;
    }
    const auto hosts = tmp_ / "hosts";
    testing_support::write_file(hosts, "127.0.0.1 localhost relay-a.test relay-b.test\n");
    testing_support::EnvGuard marker(kHostsVariable, hosts.string());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    auto r = proc::run({"unshare", "-rm", "sh", "-c", "mount --bind \"$SABLEWICK_TEST_HOSTS_FILE\" /etc/hosts && exec \"$0\" \"$@\"",
                        std::filesystem::read_symlink("/proc/self/exe").string(), filter},
                       {.timeout = std::chrono::minutes(5), .input = std::nullopt});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->out + r->err : r.error().message());
    return true;
  }

  Json connect_outside() {
    phone_->must({{"do", "connect"}, {"as", "a"}, {"url", a_url_}, {"ca", certs_.ca_pem}});
    return phone_->must({{"do", "connect"}, {"as", "b"}, {"url", b_url_}, {"ca", certs_.ca_pem}});
  }

  bool refused_ = false;
  RelayCerts certs_;
  std::optional<testing_support::EnvGuard> ca_env_;
  std::unique_ptr<Relay> a_, b_;
  std::string a_url_, b_url_;
};

TEST_F(OutsideRelaysIntegration, pairs_and_talks_over_the_outside_relays_alone) {
  if (ran_inside()) {
    if (refused_) GTEST_SKIP() << "this machine refuses `unshare -rm` (user namespaces are off)";
    return;
  }
  const Json qr = desk_->must("pairing_show_qr");
  const Json link = phone_->must({{"do", "read_qr"}, {"svg", qr["svg"]}});
  EXPECT_EQ(link["fields"]["relays"], Json::array({a_url_, b_url_})) << link.dump();
  EXPECT_EQ(qr["outside"], true);
  connect_outside();
  const Json hello = phone_->must({{"do", "hello"}});
  const Json pending = wait_for([&]() -> std::optional<Json> {
    const Json s = state();
    if (s["pending"].is_object()) return s["pending"];
    return std::nullopt;
  });
  ASSERT_TRUE(pending.is_object()) << "the hello did not reach the desk over the outside relays";
  EXPECT_EQ(pending["sas"], hello["sas"]);
  desk_->must("pairing_approve", {{"view", true}, {"request", true}, {"money", "desktop"}, {"dailyLimitRvn", 0}});
  const Json accept = phone_->must({{"do", "wait"}, {"kind", "accept"}})["entry"];
  EXPECT_EQ(accept["problem"], Json());
  EXPECT_EQ(accept["message"]["relays"], Json::array({a_url_, b_url_}));

  // A request over one relay only; the answer comes back over both.
  const Json sent = phone_->must({{"do", "send"}, {"t", "req.guestqr"}, {"via", {"a"}}});
  const Json answer = phone_->must({{"do", "wait"}, {"re", sent["id"]}})["entry"];
  EXPECT_EQ(answer["message"]["body"]["status"], "queued");
  // The same event again over the other relay takes no second effect.
  phone_->must({{"do", "publish"}, {"event", sent["event"]}, {"via", {"b"}}});
  const Json probe = phone_->must({{"do", "send"}, {"t", "view.certs"}, {"via", {"b"}}});
  phone_->must({{"do", "wait"}, {"re", probe["id"]}});
  std::size_t stored = 0;
  const Json listed = state();
  for (const auto& r : listed["requests"])
    stored += r["id"] == sent["id"];
  EXPECT_EQ(stored, 1u);

  // The desk subscribed with its one id to its rooms on both relays, and
  // every event it published there verifies.
  for (const Relay* relay : {a_.get(), b_.get()}) {
    bool subscribed = false;
    for (const auto& m : relay->received()) {
      if (m["type"] == "REQ" && m["sub"] == "zo6") subscribed = true;
      if (m["type"] == "EVENT" && m["event"]["pubkey"] == link["fields"]["desk_sign"]) {
        EXPECT_TRUE(m["verified"].get<bool>());
      }
    }
    EXPECT_TRUE(subscribed);
  }
  const Json inbox = phone_->must({{"do", "inbox"}});
  EXPECT_EQ(inbox["problems"], Json::array()) << inbox["problems"].dump(1);
}

// A change of the relay routes reaches the paired phone as a "relays" message.
TEST_F(OutsideRelaysIntegration, a_new_outside_relay_is_announced_to_the_paired_phone) {
  if (ran_inside()) {
    if (refused_) GTEST_SKIP() << "this machine refuses `unshare -rm` (user namespaces are off)";
    return;
  }
  phone_->must({{"do", "connect"}, {"as", "lan"}, {"url", relay_url()}});
  pair();
  const int before = phone_->must({{"do", "state"}}).value("inbox_size", 0);
  desk_.reset();  // the program ends; its settings gain a relay meanwhile
  const std::string more = "wss://relay-a.test:" + std::to_string(a_->port()) + "/api/relay";
  Json settings = Json::parse(testing_support::read_file(app_ / "pairing" / "settings.json"));
  settings["extra_relays"] = Json::array({a_url_, b_url_, more});
  testing_support::write_file(app_ / "pairing" / "settings.json", settings.dump());
  start_desk();
  phone_->must({{"do", "connect"}, {"as", "lan"}, {"url", relay_url()}});
  const Json relays = phone_->must({{"do", "wait"}, {"t", "relays"}, {"after", before}})["entry"];
  EXPECT_EQ(relays["problem"], Json());
  EXPECT_EQ(relays["message"]["body"], Json({{"lan", nullptr}, {"relays", Json::array({a_url_, b_url_, more})}}));
  const Json inbox = phone_->must({{"do", "inbox"}});
  EXPECT_EQ(inbox["problems"], Json::array()) << inbox["problems"].dump(1);
}

}  // namespace
}  // namespace pairing_e2e
