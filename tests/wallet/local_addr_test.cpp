/*
 * Checks how the program finds this computer's own addresses, at three depths: the parser alone on
 * fixed tool output, the route probe steered through an environment variable, and the whole lookup
 * in a network namespace with known interfaces. For the last, an outer test starts this same
 * binary again inside the namespace, filtered to one inner test. An environment variable carries
 * the scenario's name across: outer tests skip when it is set, and inner tests skip unless it
 * holds their own scenario. On a machine that refuses unprivileged namespaces the outer tests skip
 * instead of failing.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/proc.h"
#include "shell/lib.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace {

using testing_support::EnvGuard;
using List = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Reading the tool's output

TEST(LocalAddrParse, private_addresses_in_order_with_the_wifi_or_first_ethernet_first) {
  struct Case {
    std::string name;
    std::string output;
    // The address the route probe reported; nullopt stands for a probe that found nothing.
    std::optional<std::string> probe;
    List expected;
  };
  const Case cases[] = {
      {"en0 before a bridge",
       "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n"
       "\tinet 127.0.0.1 netmask 0xff000000\n"
       "\tinet6 ::1 prefixlen 128\n"
       "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
       "\tinet6 fe80::1c8f:aa%en0 prefixlen 64 secured scopeid 0x4\n"
       "\tinet 192.168.0.20 netmask 0xffffff00 broadcast 192.168.0.255\n"
       "bridge100: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
       "\tinet 10.0.0.1 netmask 0xffffff00 broadcast 10.0.0.255\n",
       std::nullopt,
       {"192.168.0.20", "10.0.0.1"}},
      {"en0 after other private addresses changes places with the first",
       "bridge100: flags=8863<UP> mtu 1500\n"
       "\tinet 10.0.0.1 netmask 0xffffff00\n"
       "utun3: flags=8051<UP> mtu 1380\n"
       "\tinet 172.16.5.5 --> 172.16.5.1 netmask 0xffff0000\n"
       "en0: flags=8863<UP> mtu 1500\n"
       "\tinet 192.168.0.20 netmask 0xffffff00\n",
       "10.0.0.1",
       {"192.168.0.20", "172.16.5.5", "10.0.0.1"}},
      {"a Linux wireless interface is preferred",
       "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
       "        inet 192.168.1.2  netmask 255.255.255.0  broadcast 192.168.1.255\n"
       "\n"
       "wlp3s0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
       "        inet 10.0.0.5  netmask 255.255.255.0  broadcast 10.0.0.255\n",
       std::nullopt,
       {"10.0.0.5", "192.168.1.2"}},
      {"addresses outside the private ranges and inet6 lines add nothing",
       "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
       "        inet 127.0.0.1  netmask 255.0.0.0\n"
       "a: flags=1\n"
       "        inet 172.15.0.1  netmask 255.255.0.0\n"
       "        inet 172.32.0.1  netmask 255.255.0.0\n"
       "        inet 169.254.3.4  netmask 255.255.0.0\n"
       "        inet 203.0.113.5  netmask 255.255.255.0\n"
       "        inet6 fd00::10  prefixlen 64\n"
       "        inet6 fe80::1  prefixlen 64\n"
       "        inet 172.16.5.5  netmask 255.255.0.0\n"
       "        inet 172.31.0.9  netmask 255.255.0.0\n"
       "b: flags=1\n"
       "        inet 172.16.5.5  netmask 255.255.0.0\n",
       std::nullopt,
       {"172.16.5.5", "172.31.0.9"}},
      {"the ip tool's prefix length is cut off",
       "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
       "    inet 127.0.0.1/8 scope host lo\n"
       "2: wlp2s0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen "
       "1000\n"
       "    inet 192.168.1.7/24 brd 192.168.1.255 scope global dynamic wlp2s0\n"
       "    inet6 fe80::aa/64 scope link\n",
       std::nullopt,
       {"192.168.1.7"}},
      {"old-style lines with inet addr:",
       "eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55\r\n"
       "          inet addr:10.1.1.2  Bcast:10.1.1.255  Mask:255.255.255.0\r\n"
       "lo        Link encap:Local Loopback\r\n"
       "          inet addr:127.0.0.1  Mask:255.0.0.0\r\n",
       std::nullopt,
       {"10.1.1.2"}},
      {"without a preferred interface the probe's address leads",
       "eth0: flags=1\n        inet 10.0.0.2  netmask 255.0.0.0\n"
       "eth1: flags=1\n        inet 192.168.5.5  netmask 255.255.255.0\n"
       "eth2: flags=1\n        inet 172.20.0.3  netmask 255.255.0.0\n",
       "172.20.0.3",
       {"172.20.0.3", "192.168.5.5", "10.0.0.2"}},
      {"a probe address off the list changes nothing",
       "eth0: flags=1\n        inet 10.0.0.2  netmask 255.0.0.0\n"
       "eth1: flags=1\n        inet 192.168.5.5  netmask 255.255.255.0\n",
       "192.0.2.7",
       {"10.0.0.2", "192.168.5.5"}},
      {"a preferred address off the list leaves the order and the probe alone",
       "eth0: flags=1\n        inet 10.0.0.2  netmask 255.0.0.0\n"
       "eth1: flags=1\n        inet 192.168.5.5  netmask 255.255.255.0\n"
       "en0: flags=1\n        inet 172.40.0.1  netmask 255.255.0.0\n",
       "192.168.5.5",
       {"10.0.0.2", "192.168.5.5"}},
      {"without any private address the probe's address is the list, public or not",
       "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n        inet 127.0.0.1  netmask 255.0.0.0\n"
       "eth0: flags=4163<UP>  mtu 1400\n        inet 192.0.2.2  netmask 255.255.255.0\n",
       "192.0.2.2",
       {"192.0.2.2"}},
      {"without any private address nor a probe the list is empty",
       "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n        inet 127.0.0.1  netmask 255.0.0.0\n",
       std::nullopt,
       {}},
      {"empty output", "", std::nullopt, {}},
      {"bad bytes in a name do not hide the address",
       "wl\xff\xfe: flags=1\n        inet 192.168.9.9  netmask 255.255.255.0\n"
       "eth0: flags=1\n        inet 10.2.2.2  netmask 255.0.0.0\n",
       "10.2.2.2",
       {"192.168.9.9", "10.2.2.2"}},
  };
  for (const auto& c : cases) {
    // Comparing whole vectors checks the order as well as the members.
    EXPECT_EQ(server::local_ips_from(c.output, c.probe), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The probe

TEST(LocalAddrProbe, the_probe_reports_the_local_end_of_its_route) {
  {
    // A route to loopback also starts at loopback, so the answer does not depend on the machine's
    // real network.
    EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "127.0.0.1");
    EXPECT_EQ(server::route_probe_address(), "127.0.0.1");
    EXPECT_EQ(server::local_ip(), "127.0.0.1");
  }
  {
    EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "not an address");
    // Text that is no address gives an empty result; no other target is tried in its place.
    EXPECT_EQ(server::local_ip(), std::nullopt);
  }
  {
    EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", std::nullopt);
    // Without an override there must still be a target; the test does not pin down which one.
    EXPECT_FALSE(server::route_probe_address().empty());
  }
}

// ---------------------------------------------------------------------------
// This computer's own list, in a network of the test's own making

lib::Answer call_addr_command(const lib::Table& table, std::string name) {
  // A std::promise cannot be copied, so the responder's lambda shares it through a pointer. That
  // also keeps it alive for as long as the responder exists.
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto answer = promise->get_future();
  EXPECT_TRUE(table.dispatch(
      lib::Call{"main", std::move(name), Json::object(),
                lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })}));
  // Blocks until the responder is called, so a command may answer at once or later from another
  // thread.
  return answer.get();
}

constexpr const char* kScenarioVar = "SABLEWICK_LOCAL_ADDR_SCENARIO";

std::optional<std::string> scenario() {
  const char* set = std::getenv(kScenarioVar);
  // Building a string from a null pointer is undefined, so an unset variable is turned into
  // nullopt first. A variable set to empty text still counts as a scenario.
  if (set == nullptr) return std::nullopt;
  return std::string(set);
}

// Runs this test binary again, filtered to `test`, inside a new network
// namespace prepared by `setup`; answers whether the inner run passed, or
// nothing when this machine refuses unprivileged namespaces.
std::optional<proc::Output> run_in_namespace(const std::string& setup, const std::string& name,
                                             const std::string& test) {
  // A trial run that does nothing inside the namespace, so that a refusal by the machine is told
  // apart from a failing inner test.
  const auto can = proc::run({"unshare", "-rn", "true"});
  if (!can || can->exit_code != 0) return std::nullopt;
  // Resolved here because in the child /proc/self/exe would name the shell.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Set in this process for the child to inherit, so the guard has to outlive the run below.
  EnvGuard mark(kScenarioVar, name);
  proc::Options options;
  options.timeout = std::chrono::seconds(120);
  // The first word after the script becomes $0 and the rest "$@", so the shell ends in: exec <this
  // binary> --gtest_filter=<test>. With -r the user is root inside the namespace and may set up
  // interfaces. A failed setup step stops the && chain and shows as a nonzero exit code, while
  // exec passes on the test's own.
  const auto ran = proc::run(
      {"unshare", "-rn", "sh", "-c", setup + " && exec \"$0\" \"$@\"", self, "--gtest_filter=" + test},
      options);
  if (!ran) return std::nullopt;
  return *ran;
}

TEST(LocalAddrMachine, the_shop_network_address_of_a_wifi_interface_leads) {
  if (scenario()) GTEST_SKIP() << "outer run only";
  // The two ends of one veth pair play both interfaces; only the name wlx0 makes one of them
  // wireless to the lookup.
  const auto ran = run_in_namespace(
      "ip link add wlx0 type veth peer name br7 && ip addr add 192.168.77.5/24 dev wlx0 && "
      "ip addr add 10.9.8.7/8 dev br7 && ip link set wlx0 up && ip link set br7 up && ip link set lo up",
      "wifi", "LocalAddrInNamespace.wifi_and_bridge");
  if (!ran) GTEST_SKIP() << "this machine refuses unprivileged network namespaces (unshare -rn)";
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  // The exit code is 0 for a skipped test too, so the count shows that the inner test really ran.
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

TEST(LocalAddrMachine, a_computer_without_a_network_names_loopback) {
  if (scenario()) GTEST_SKIP() << "outer run only";
  const auto ran = run_in_namespace("ip link set lo up", "bare", "LocalAddrInNamespace.no_network");
  if (!ran) GTEST_SKIP() << "this machine refuses unprivileged network namespaces (unshare -rn)";
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

TEST(LocalAddrInNamespace, wifi_and_bridge) {
  // An empty optional also differs from "wifi", so an ordinary run of the whole binary skips here.
  if (scenario() != "wifi") GTEST_SKIP() << "runs inside the namespace its outer test makes";
  // No route leads out of this namespace, so the probe finds nothing.
  EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "192.0.2.1");
  EXPECT_EQ(server::local_ip(), std::nullopt);
  // With no probe result, the wireless name alone decides who leads. The parentheses keep the
  // macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(server::all_local_ips(), (List{"192.168.77.5", "10.9.8.7"}));
  EXPECT_EQ(server::now_ip(), "192.168.77.5");

  // The same answers again through the command table, as the JSON a caller receives.
  lib::Table table;
  server::register_commands(table);
  const auto list = call_addr_command(table, "all_local_ips");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, Json::parse(R"(["192.168.77.5","10.9.8.7"])"));
  const auto now = call_addr_command(table, "now_ip");
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(*now, Json("192.168.77.5"));
}

TEST(LocalAddrInNamespace, no_network) {
  if (scenario() != "bare") GTEST_SKIP() << "runs inside the namespace its outer test makes";
  {
    EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "192.0.2.1");
    EXPECT_EQ(server::all_local_ips(), List{});
    // Only the single address falls back to loopback; the list above stays empty.
    EXPECT_EQ(server::now_ip(), "127.0.0.1");
    lib::Table table;
    server::register_commands(table);
    const auto list = call_addr_command(table, "all_local_ips");
    ASSERT_TRUE(list) << list.error();
    // No addresses must come out as an empty array, not null.
    EXPECT_EQ(*list, Json::array());
  }
  {
    // A probe that does find a route lends its address, even loopback.
    EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "127.0.0.1");
    EXPECT_EQ(server::all_local_ips(), List{"127.0.0.1"});
  }
}

}  // namespace
