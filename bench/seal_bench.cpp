// What the sealed channel costs beside the same request in the clear, in one
// process through the phone router (no sockets): GET "/api/ai-status" run
// plain, then the same inner request sealed by the phone's sealer
// (tests/oracle/seal.mjs) through POST "/api/scan/sealed". The sealed requests
// run twice, over an empty replay memory and over one already holding 3000
// entries, so the last ones admit beside nearly 4096; then the replay memory's
// own costs near 4096 entries: one save of the whole file beside the bare
// crash-safe write of the same bytes, the file's size, and a load at start.
//
//   seal_bench [sealed requests per run, default 1000 (at most 1000)]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/phone_router.h"
#include "server/seal_replay.h"
#include "wallet/server_files.h"
#include "server/server_state.h"
#include "shell/rt.h"
#include "shop/shopseal.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kDeskSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kEphSk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string kNonce = "1112131415161718191a1b1c1d1e1f202122232425262728";
const std::string kOwner = std::string(64, '1');

std::string nonce_text(std::uint64_t i) {
  char text[33];
  std::snprintf(text, sizeof text, "%032llx", static_cast<unsigned long long>(i));
  return text;
}

server::Request outer(std::string body) {
  server::Request request;
  request.method = "POST";
  request.target = "/api/scan/sealed";
  request.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

server::Request plain() {
  server::Request request;
  request.method = "GET";
  request.target = "/api/ai-status";
  request.headers = {{"Host", "192.168.0.5:8790"}};
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = std::min(argc > 1 ? std::atoi(argv[1]) : 1000, 1000);
  if (count <= 0) return 2;
  testing_support::TempDir home;
  testing_support::EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  testing_support::write_file(home.path() / "shop-seal-key.json", R"({"v":1,"sk":")" + kDeskSk + "\"}");
  const std::string desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();

  server::ServerState state;
  **state.owner_token->lock() = kOwner;
  **state.role_tokens->lock() = {{"staff", std::string(64, '2')}, {"scanner", std::string(64, '3')}};
  **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
  const auto router = server::build_phone_router(state);

  // Envelopes for two runs, sealed ahead of time by the phone's sealer.
  const std::int64_t ts = shopseal::now();
  Json asks = Json::array();
  for (int i = 0; i < 2 * count; ++i) {
    const Json inner = {{"v", 1},
                        {"m", "GET"},
                        {"path", "/api/ai-status"},
                        {"ts", ts},
                        {"nonce", nonce_text(1'000'000 + i)},
                        {"body", nullptr}};
    asks.push_back({{"desk_pk", desk_pk},
                    {"token", kOwner},
                    {"plaintext", inner.dump()},
                    {"eph_sk", kEphSk},
                    {"n", kNonce}});
  }
  const Json sealed = oracle::run("seal.mjs", {{"seal_request", asks}}, std::chrono::minutes(5));
  std::vector<std::string> envelopes;
  for (const Json& one : sealed["seal_request"])
    envelopes.push_back(one["envelope"].dump());

  // Plain.
  const int plain_count = 20 * count;
  auto start = Clock::now();
  for (int i = 0; i < plain_count; ++i) {
    const auto answer = rt::block(router->run(plain()));
    if (answer.status != 200) {
      std::fprintf(stderr, "plain answer %u: %s\n", answer.status, answer.body.c_str());
      return 1;
    }
  }
  const double plain_rps = plain_count / seconds_since(start);

  const auto sealed_run = [&](int from) {
    const auto began = Clock::now();
    std::string last;
    for (int i = from; i < from + count; ++i) {
      auto answer = rt::block(router->run(outer(envelopes[static_cast<std::size_t>(i)])));
      if (answer.status != 200) {
        std::fprintf(stderr, "sealed answer %u: %s\n", answer.status, answer.body.c_str());
        std::exit(1);
      }
      last = std::move(answer.body);
    }
    const double rps = count / seconds_since(began);
    // The last reply, opened as the phone opens it, is the route's own answer.
    const Json opened =
        oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk},
                                                              {"eph_sk", kEphSk},
                                                              {"token", kOwner},
                                                              {"req_n", kNonce},
                                                              {"reply", Json::parse(last)}}})}});
    if (opened["open_reply"][0].value("inner", Json()).value("status", 0) != 200) {
      std::fprintf(stderr, "sealed inner answer: %s\n", opened.dump().c_str());
      std::exit(1);
    }
    return rps;
  };
  const double sealed_empty = sealed_run(0);
  // Fill the memory to 3000 entries, all of this second, in the group of no
  // known role: they count against the whole memory but no role's share.
  {
    auto held = state.seal_seen->lock();
    (*held)->clear();
    for (int i = 0; i < 3000; ++i)
      (**held)[""][nonce_text(static_cast<std::uint64_t>(i))] = ts;
  }
  const double sealed_full = sealed_run(count);
  std::size_t held_after = 0;
  {
    auto held = state.seal_seen->lock();
    for (const auto& [role, nonces] : **held) held_after += nonces.size();
  }

  std::printf("GET /api/ai-status in the clear:            %10.0f requests/s\n", plain_rps);
  std::printf("the same sealed, replay memory 0..%d:      %10.0f requests/s (ratio %.3f)\n", count,
              sealed_empty, sealed_empty / plain_rps);
  std::printf("the same sealed, replay memory 3000..%zu:  %10.0f requests/s (ratio %.3f)\n", held_after,
              sealed_full, sealed_full / plain_rps);

  // The replay memory itself at 4095 entries.
  server::SealSeen seen;
  for (int i = 0; i < 4095; ++i)
    seen[""][nonce_text(static_cast<std::uint64_t>(i))] = ts;
  const int rounds = 200;
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!server::save_seal_seen(home.path(), seen)) return 1;
  }
  const double save_ms = 1000 * seconds_since(start) / rounds;
  // The same bytes through the private-file writer alone: what is left of a
  // save once its text is built is the crash-safe write itself.
  const std::filesystem::path file = home.path() / std::string(server::kSealReplayFile);
  const std::string saved = testing_support::read_file(file);
  const std::filesystem::path copy = home.path() / "replay-copy.json";
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!server::atomic_write_0600(copy, saved)) return 1;
  }
  const double write_ms = 1000 * seconds_since(start) / rounds;
  const auto bytes = std::filesystem::file_size(home.path() / std::string(server::kSealReplayFile));
  start = Clock::now();
  std::size_t loaded = 0;
  for (int i = 0; i < rounds; ++i)
    loaded += server::load_seal_seen(home.path(), ts).size();
  const double load_ms = 1000 * seconds_since(start) / rounds;
  std::printf(
      "replay file with 4095 entries: %ju bytes; save %.3f ms (the crash-safe write of its bytes alone %.3f "
      "ms); "
      "load %.3f ms (%zu entries)\n",
      static_cast<std::uintmax_t>(bytes), save_ms, write_ms, load_ms, loaded / rounds);
  return 0;
}
