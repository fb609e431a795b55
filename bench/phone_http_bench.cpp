// What the phone server's HTTP path costs beside a bare Beast server, all in
// one run on loopback with `wrk` (a fixed 64 connections): GET "/api/shop"
// through the phone router, the same answer's bytes through the serve task
// with a router that only hands them back, and a bare Beast server built here
// answering the same bytes. All three run on the program's own runtime
// threads. The ratios to the bare server are the figures to read.
//
// wrk shares the machine with the servers, so one run of each is at the
// mercy of a busy moment. Three things keep that moment from falling on one
// side only:
//  - wrk runs on a core of its own, the last of the cores this process was
//    given, and the servers (and a stand-in node) on the others: sharing the
//    cores, wrk and the runtime threads crowded each other differently from
//    one run to the next, and a bare run could come out slower than ours;
//  - the measurement goes in rounds, and each round is cut into one-second
//    slices in which the three servers take turns in a rotated order, so a
//    busy moment of a second or two is shared out instead of landing on one
//    server's whole run;
//  - each ratio is taken within its round: the median of its slices' ratios,
//    each slice's from the three runs that followed one another, so a slice
//    that a busy moment hit on either side (ours or the bare server's) weighs
//    no more than any other. The medians (and the lowest) of the rounds'
//    ratios are the figures. Each round also shows how far the bare server's
//    own slices spread, which tells a dip of the machine from one of ours.
//
// With "node" as the fourth argument the shop's node is a stand-in that is
// ready; without, no node answers (the program finds no credentials).
//
//   phone_http_bench [seconds per server and round, default 10]
//                    [wrk threads, default 1] [rounds, default 5] [node]
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "server/server_state.h"
#include "shell/rt.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A shop of realistic size: a dozen menu lines with the usual fields.
Json sample_shop() {
  Json shop = Json::object();
  shop["name"] = "라벤 커피";
  shop["currency"] = "KRW";
  shop["address"] = "서울시 마포구 와우산로 1";
  Json menu = Json::array();
  for (int i = 0; i < 12; ++i) {
    Json item = Json::object();
    item["name"] = "메뉴 " + std::to_string(i + 1);
    item["price"] = 3000 + 500 * i;
    item["currency"] = "KRW";
    item["image"] = "";
    item["kind"] = "item";
    item["stock"] = nullptr;
    item["group"] = i < 6 ? "커피" : "차";
    menu.push_back(item);
  }
  shop["menu"] = menu;
  return shop;
}

// Hands back one fixed answer for every request: the serve task's own cost.
class StaticRouter : public server::PhoneRouter {
 public:
  explicit StaticRouter(server::Response answer) : answer_(std::move(answer)) {}
  std::variant<server::Response, server::Admitted> admit(server::Request&) const override {
    return server::Admitted{};
  }
  rt::Task<server::Response> handle(server::Request) const override { co_return answer_; }

 private:
  server::Response answer_;
};

tcp::acceptor listen_free() {
  tcp::acceptor listener(rt::io());
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  listener.open(at.protocol());
  listener.set_option(asio::socket_base::reuse_address(true));
  listener.bind(at);
  listener.listen(asio::socket_base::max_listen_connections);
  return listener;
}

using BareAnswer = http::response<http::string_body>;

rt::Task<void> bare_connection(tcp::socket socket, std::shared_ptr<const BareAnswer> answer) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request<http::string_body> request;
    co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    BareAnswer out = *answer;
    out.keep_alive(request.keep_alive());
    co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !request.keep_alive()) break;
  }
  stream.close();
}

rt::Task<void> bare_server(tcp::acceptor listener, std::shared_ptr<const BareAnswer> answer) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(listener.get_executor(), bare_connection(std::move(socket), answer), [](std::exception_ptr) {});
  }
}

struct Figures {
  double requests = 0;
  double seconds = 0;
  double requests_per_second = 0;
  double p99_ms = 0;
  std::string raw;
};

double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000.0;
  if (unit == "ms") return value;
  if (unit == "s") return value * 1000.0;
  if (unit == "m") return value * 60'000.0;
  return -1;
}

// The cores given to this process, split: the last for wrk, the rest for this
// process's threads (and the children it starts). Called before any thread
// starts, since a thread keeps the cores it was started with. Answers what
// goes before the wrk command, and says how the cores went.
std::pair<std::string, std::string> split_cores() {
  cpu_set_t given;
  CPU_ZERO(&given);
  if (::sched_getaffinity(0, sizeof given, &given) != 0) return {"", "wrk and the servers on the same cores"};
  std::vector<int> cores;
  for (int core = 0; core < CPU_SETSIZE; ++core)
    if (CPU_ISSET(core, &given)) cores.push_back(core);
  if (cores.size() < 2) return {"", "wrk and the servers on one core"};
  cpu_set_t servers = given;
  CPU_CLR(cores.back(), &servers);
  if (::sched_setaffinity(0, sizeof servers, &servers) != 0) return {"", "wrk and the servers on the same cores"};
  std::string rest;
  for (std::size_t i = 0; i + 1 < cores.size(); ++i) rest += (i ? "," : "") + std::to_string(cores[i]);
  const std::string wrk_core = std::to_string(cores.back());
  return {"taskset -c " + wrk_core + " ", "servers on core " + rest + ", wrk on core " + wrk_core};
}

Figures run_wrk(const std::string& prefix, std::uint16_t port, int seconds, int threads) {
  const std::string command = prefix + "wrk -t" + std::to_string(threads) + " -c64 -d" + std::to_string(seconds) +
                              "s --latency http://127.0.0.1:" + std::to_string(port) + "/api/shop 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("wrk could not be started");
  Figures out;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out.raw += chunk.data();
  if (::pclose(pipe) != 0) throw std::runtime_error("wrk failed:\n" + out.raw);
  std::smatch m;
  if (std::regex_search(out.raw, m, std::regex(R"(([0-9]+) requests in ([0-9.]+)(ms|s|m)\b)"))) {
    out.requests = std::stod(m[1]);
    out.seconds = to_ms(std::stod(m[2]), m[3]) / 1000.0;
  }
  if (std::regex_search(out.raw, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    out.requests_per_second = std::stod(m[1]);
  if (out.requests <= 0 || out.seconds <= 0) throw std::runtime_error("wrk said no count:\n" + out.raw);
  if (std::regex_search(out.raw, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s|m)\b)")))
    out.p99_ms = to_ms(std::stod(m[1]), m[2]);
  if (out.raw.find("Non-2xx") != std::string::npos) throw std::runtime_error("a server answered errors:\n" + out.raw);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const bool with_node = argc > 4 && std::string(argv[4]) == "node";
  if (seconds <= 0 || threads <= 0 || rounds <= 0 || (argc > 4 && !with_node)) {
    std::fprintf(stderr, "usage: phone_http_bench [seconds] [wrk threads] [rounds] [node]\n");
    return 2;
  }
  const auto [wrk_prefix, cores_said] = split_cores();
  try {
    // The program's folder is a fresh one either way, so what a run finds
    // does not hang on the machine's own files.
    testing_support::TempDir tmp;
    const auto app = tmp.path() / "app";
    ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
    std::optional<standin::Node> node;
    if (with_node) {
      node.emplace();
      node->point_program_here(app);
    }
    server::ServerState state;
    **state.shop->lock() = sample_shop();
    const auto router = server::build_phone_router(state);

    // The answer's bytes as the router gives them.
    server::Request probe;
    probe.method = "GET";
    probe.target = "/api/shop";
    probe.headers.push_back({"Host", "127.0.0.1"});
    probe.peer = server::Peer{"127.0.0.1", 40000};
    const server::Response shop = rt::block(router->run(probe));
    if (shop.status != 200) throw std::runtime_error("GET /api/shop answered " + std::to_string(shop.status));

    auto bare = std::make_shared<BareAnswer>();
    bare->version(11);
    bare->result(shop.status);
    for (const auto& h : shop.headers) bare->insert(h.name, h.value);
    bare->body() = shop.body;
    bare->prepare_payload();

    tcp::acceptor phone_listener = listen_free();
    tcp::acceptor static_listener = listen_free();
    tcp::acceptor bare_listener = listen_free();
    const std::uint16_t phone_port = phone_listener.local_endpoint().port();
    const std::uint16_t static_port = static_listener.local_endpoint().port();
    const std::uint16_t bare_port = bare_listener.local_endpoint().port();
    rt::spawn(server::serve_phone(std::move(phone_listener), router));
    rt::spawn(server::serve_phone(std::move(static_listener), std::make_shared<const StaticRouter>(shop)));
    rt::spawn(bare_server(std::move(bare_listener), bare));

    std::printf(
        "answer: %u, %zu body bytes; wrk -t%d -c64, %d one-second slices per server in each of %d rounds, "
        "runtime threads as the program uses; %s; %s\n",
        shop.status, shop.body.size(), threads, seconds, rounds, cores_said.c_str(),
        with_node ? "a ready node" : "no node");
    // One short run of each first: connections, caches and the node's memo warm.
    for (const std::uint16_t port : {bare_port, static_port, phone_port})
      (void)run_wrk(wrk_prefix, port, 1, threads);

    constexpr int kBare = 0, kStatic = 1, kPhone = 2;
    const std::array<std::uint16_t, 3> ports = {bare_port, static_port, phone_port};
    std::array<std::vector<double>, 3> rates;
    std::array<std::vector<double>, 3> p99s;
    std::vector<double> static_ratio, phone_ratio;
    for (int round = 0; round < rounds; ++round) {
      std::array<double, 3> requests{}, spent{};
      std::array<std::vector<double>, 3> slice_p99s;
      std::vector<double> bare_slices, static_slices, phone_slices;
      // Each slice rotates the order anew, so no server always runs right
      // after the same one (nor always first in the round).
      for (int slice = 0; slice < seconds; ++slice) {
        std::array<double, 3> slice_rate{};
        for (int i = 0; i < 3; ++i) {
          const int which = (round + slice + i) % 3;
          const Figures got = run_wrk(wrk_prefix, ports[which], 1, threads);
          requests[which] += got.requests;
          spent[which] += got.seconds;
          slice_p99s[which].push_back(got.p99_ms);
          slice_rate[which] = got.requests / got.seconds;
        }
        bare_slices.push_back(slice_rate[kBare]);
        static_slices.push_back(slice_rate[kStatic] / slice_rate[kBare]);
        phone_slices.push_back(slice_rate[kPhone] / slice_rate[kBare]);
      }
      std::array<double, 3> rate{};
      for (int which = 0; which < 3; ++which) {
        rate[which] = requests[which] / spent[which];
        rates[which].push_back(rate[which]);
        p99s[which].push_back(median(slice_p99s[which]));
      }
      static_ratio.push_back(median(static_slices));
      phone_ratio.push_back(median(phone_slices));
      const auto [low, high] = std::minmax_element(bare_slices.begin(), bare_slices.end());
      std::printf("round %d: bare %.0f (slices %.0f..%.0f), static %.0f (%.3f), phone %.0f (%.3f) req/s\n",
                  round + 1, rate[kBare], *low, *high, rate[kStatic], static_ratio.back(), rate[kPhone],
                  phone_ratio.back());
      std::fflush(stdout);
    }
    const auto line = [&](const char* name, int which, const std::vector<double>* ratio) {
      std::printf("%-34s %10.0f req/s   p99 %7.2f ms", name, median(rates[which]), median(p99s[which]));
      if (ratio != nullptr)
        std::printf("   rate %.3f of bare (lowest %.3f)", median(*ratio),
                    *std::min_element(ratio->begin(), ratio->end()));
      std::printf("\n");
    };
    std::printf("medians of %d rounds:\n", rounds);
    line("bare Beast server", kBare, nullptr);
    line("serve task, static router", kStatic, &static_ratio);
    line("serve task, phone router /api/shop", kPhone, &phone_ratio);
    std::fflush(stdout);
    node.reset();
    std::error_code gone;
    std::filesystem::remove_all(tmp.path(), gone);
    std::_Exit(0);  // the serve tasks have no stop; the process ends them
  } catch (const std::exception& e) {
    std::fprintf(stderr, "phone_http_bench: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
}
