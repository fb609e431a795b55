// One inbox poll of the wallet link beside its bare floor, in interleaved
// repetitions of one run:
//   - poll: wallet_link::process over 5,200 fetched wraps, 5,000 of them
//     already examined (skipped by id) and 200 new, against the state on disk
//     (loaded, changed, saved crash-safe);
//   - bare: what those 200 new wraps cannot do without: libsecp256k1's BIP340
//     check of each wrap and of its seal, the ECDH of each conversation key
//     (own key with the wrap's key, own key with the seal's), and one
//     payout_guard::atomic_write of the state the poll leaves.
// The new wraps carry requests of a phone whose link the owner revoked (the
// phone keeps asking): each is opened and read to its link, and costs no
// message signature check and no save of its own. The state lives in a
// folder beside this program (the temporary folder may be in memory, where a
// flush is free). Prints the medians and the ratio bare/poll.
//   taskset -c 10,11 build/bench/bench/wallet_link_inbox_bench
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "common/hex.h"
#include "wallet/payout_guard.h"
#include "wallet_link/giftwrap.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/process.h"
#include "wallet_link/state.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr int kSeen = 5'000;
constexpr int kNew = 200;

wallet_link::Secret key_of(std::uint8_t fill) {
  wallet_link::Secret s;
  for (std::size_t i = 0; i < s.bytes.size(); ++i)
    s.bytes[i] = static_cast<std::uint8_t>(fill + i);
  return s;
}

std::string hex_id(int n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

struct World {
  fs::path folder;
  wallet_link::Secret desk = key_of(1);
  wallet_link::Secret phone = key_of(40);
  std::string desk_key;
  std::string state_text;  // the state before the poll
  std::string after_text;  // the state the poll leaves
  std::vector<Json> fetched;
  std::vector<Json> fresh;  // the 200 new wraps
  // For the bare floor: each new wrap's and seal's public key and id, parsed from the events.
  struct Pair {
    std::array<std::uint8_t, 32> wrap_id, seal_id, wrap_key, seal_key;
    std::array<std::uint8_t, 64> wrap_sig, seal_sig;
  };
  std::vector<Pair> pairs;
};

std::array<std::uint8_t, 32> bytes32(const std::string& hex) {
  std::array<std::uint8_t, 32> out{};
  auto raw = hex::decode(hex);
  if (!raw || raw->size() != 32) std::abort();
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

std::array<std::uint8_t, 64> bytes64(const std::string& hex) {
  std::array<std::uint8_t, 64> out{};
  auto raw = hex::decode(hex);
  if (!raw || raw->size() != 64) std::abort();
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

Json request_body(const std::string& link, int n) {
  Json body = Json::object();
  body["v"] = 1;
  body["chain"] = "rvn-main";
  body["account"] = 0;
  body["linkId"] = link;
  body["id"] = hex_id(n);
  body["to"] = "RShopDestinationBBBBBBBBBBBBBBBBBB";
  body["sats"] = "150000000";
  body["created"] = kNow - 1000;
  body["expires"] = kNow + 300'000;
  return body;
}

Json wrap_of(const World& w, const std::string& link, int n) {
  auto part = wallet_link::sign_body("request", request_body(link, n), w.phone);
  if (!part) std::abort();
  auto wrap = wallet_link::pack(w.phone, w.desk_key, "request", *part);
  if (!wrap) std::abort();
  return *wrap;
}

World& world() {
  static World made = [] {
    World w;
    w.folder = fs::read_symlink("/proc/self/exe").parent_path() / "wallet_link_inbox_bench.d" / "wallet-link";
    fs::remove_all(w.folder);
    fs::create_directories(w.folder);
    w.desk_key = *wallet_link::pubkey_of(w.desk);
    const std::string phone_key = *wallet_link::pubkey_of(w.phone);
    const std::string link = wallet_link::link_id(w.desk_key, phone_key, std::string(64, 'b'));

    wallet_link::State s;
    wallet_link::Link l;
    l.link_id = link;
    l.phone_key = phone_key;
    l.phone_addresses = {"RPhoneAddressAAAAAAAAAAAAAAAAAAAAA"};
    l.name = "내 폰";
    l.daily_sats = 100'000'000'000;
    l.created = kNow - 86'400'000;
    l.revoked = true;
    l.revoked_at = kNow - 3'600'000;
    s.links.push_back(l);
    s.last_fetch = kNow / 1000 - 60;
    for (int i = 0; i < kSeen; ++i) {
      Json wrap = wrap_of(w, link, 10'000 + i);
      s.wraps[wrap["id"].get<std::string>()] = kNow - 60'000 - i;
      w.fetched.push_back(std::move(wrap));
    }
    for (int i = 0; i < kNew; ++i) {
      Json wrap = wrap_of(w, link, i);
      w.fresh.push_back(wrap);
      w.fetched.push_back(std::move(wrap));
    }
    // The relays hand the wraps over newest first, mixed.
    std::sort(w.fetched.begin(), w.fetched.end(),
              [](const Json& a, const Json& b) { return a["created_at"].get<std::int64_t>() > b["created_at"].get<std::int64_t>(); });
    w.state_text = *wallet_link::state_text(s);

    for (const Json& wrap : w.fresh) {
      auto opened_seal = [&]() {
        auto conv = wallet_link::conv_key(w.desk.span(), wrap["pubkey"].get<std::string>());
        auto plain = wallet_link::nip44_decrypt(wrap["content"].get<std::string>(), *conv);
        return Json::parse(*plain);
      }();
      World::Pair p;
      p.wrap_id = bytes32(wrap["id"]);
      p.wrap_key = bytes32(wrap["pubkey"]);
      p.wrap_sig = bytes64(wrap["sig"]);
      p.seal_id = bytes32(opened_seal["id"]);
      p.seal_key = bytes32(opened_seal["pubkey"]);
      p.seal_sig = bytes64(opened_seal["sig"]);
      w.pairs.push_back(p);
    }
    // The state the poll leaves, for the bare write.
    payout_guard::atomic_write(w.folder / "state.json", w.state_text);
    std::optional<wallet_link::Session> none;
    if (!wallet_link::process(w.folder, w.desk, w.fetched, kNow, none)) std::abort();
    w.after_text = *wallet_link::state_text(*wallet_link::load(w.folder));
    return w;
  }();
  return made;
}

int copy_x(unsigned char* out, const unsigned char* x, const unsigned char*, void*) {
  std::memcpy(out, x, 32);
  return 1;
}

const secp256k1_context* ctx() {
  static secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return c;
}

bool bip340(const std::array<std::uint8_t, 64>& sig, const std::array<std::uint8_t, 32>& msg,
            const std::array<std::uint8_t, 32>& key) {
  secp256k1_xonly_pubkey pub;
  if (!secp256k1_xonly_pubkey_parse(ctx(), &pub, key.data())) return false;
  return secp256k1_schnorrsig_verify(ctx(), sig.data(), msg.data(), 32, &pub) == 1;
}

bool ecdh(const wallet_link::Secret& own, const std::array<std::uint8_t, 32>& x, unsigned char* shared) {
  std::array<std::uint8_t, 33> compressed{};
  compressed[0] = 0x02;
  std::copy(x.begin(), x.end(), compressed.begin() + 1);
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_parse(ctx(), &pub, compressed.data(), compressed.size())) return false;
  return secp256k1_ecdh(ctx(), shared, &pub, own.bytes.data(), copy_x, nullptr) == 1;
}

void BM_Poll(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    st.PauseTiming();
    if (!payout_guard::atomic_write(w.folder / "state.json", w.state_text)) std::abort();
    std::optional<wallet_link::Session> none;
    st.ResumeTiming();
    auto out = wallet_link::process(w.folder, w.desk, w.fetched, kNow, none);
    if (!out) std::abort();
    benchmark::DoNotOptimize(out);
  }
}

void BM_Bare(benchmark::State& st) {
  World& w = world();
  const fs::path bare = w.folder.parent_path() / "bare-state.json";
  for (auto _ : st) {
    unsigned char shared[32];
    std::size_t ok = 0;
    for (const auto& p : w.pairs) {
      ok += bip340(p.wrap_sig, p.wrap_id, p.wrap_key);
      ok += ecdh(w.desk, p.wrap_key, shared);
      ok += bip340(p.seal_sig, p.seal_id, p.seal_key);
      ok += ecdh(w.desk, p.seal_key, shared);
    }
    if (ok != 4 * w.pairs.size()) std::abort();
    if (!payout_guard::atomic_write(bare, w.after_text)) std::abort();
    benchmark::DoNotOptimize(shared);
  }
}

BENCHMARK(BM_Poll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bare)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the medians of the repetitions and prints the ratio at the end.
class Ratio : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (medians_.contains("BM_Poll") && medians_.contains("BM_Bare"))
      std::printf("median poll %.2f ms, bare %.2f ms, ratio bare/poll %.3f\n", medians_["BM_Poll"],
                  medians_["BM_Bare"], medians_["BM_Bare"] / medians_["BM_Poll"]);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions with their medians unless the caller says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  world();
  Ratio reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
