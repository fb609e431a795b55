// What the relay's event check costs beside the bare BIP340 verification it
// wraps, over the same 256 signed notes: the difference is the serialisation,
// the SHA-256 of it and the hex decoding. The ratio of the two rates is the
// figure to read.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "common/hex.h"
#include "wallet/relay.h"
#include "shop/shopkey.h"

namespace {

// Holds one event already decoded for the bare check, so hex decoding and key parsing stay out of
// that benchmark's timed loop.
struct Prepared {
  std::vector<std::uint8_t> sig;
  std::vector<std::uint8_t> id;
  secp256k1_xonly_pubkey key;
};

// Signs the events once, on the first call, and returns the same vector from then on, so both
// benchmarks walk identical notes in the same order.
const std::vector<Json>& events() {
  static const std::vector<Json> all = [] {
    std::vector<Json> out;
    std::array<std::uint8_t, 32> secret{};
    secret[0] = 0x42;
    for (int i = 0; i < 256; ++i) {
      // Gives each event its own key: the last byte runs 1, 2, ... 255, and at i = 255 the cast
      // wraps 256 to 0, a value no other event has.
      secret[31] = static_cast<std::uint8_t>(i + 1);
      auto e = shopkey::sign_with(secret, 1, Json::parse(R"([["t","ravencoin"],["e","00ff"]])"),
                                  "레이븐 이야기 " + std::to_string(i) + std::string(200, 'x'),
                                  1'800'000'000 + i);
      out.push_back(e.value_or(Json::object()));
    }
    return out;
  }();
  return all;
}

const std::vector<Prepared>& prepared() {
  static const std::vector<Prepared> all = [] {
    std::vector<Prepared> out;
    for (const Json& e : events()) {
      Prepared p{};
      p.sig = hex::decode(e["sig"].get<std::string>()).value_or(std::vector<std::uint8_t>{});
      p.id = hex::decode(e["id"].get<std::string>()).value_or(std::vector<std::uint8_t>{});
      // The 32-byte fallback matters because the parser takes no length and reads 32 bytes from
      // the pointer.
      const auto key = hex::decode(e["pubkey"].get<std::string>()).value_or(std::vector<std::uint8_t>(32));
      if (!secp256k1_xonly_pubkey_parse(secp256k1_context_static, &p.key, key.data())) p.sig.clear();
      out.push_back(std::move(p));
    }
    return out;
  }();
  return all;
}

void BM_bare_schnorr_verify(benchmark::State& state) {
  // Fetched before the loop so that signing and decoding on first use are not timed.
  const auto& all = prepared();
  std::size_t i = 0;
  for (auto _ : state) {
    const Prepared& p = all[i++ % all.size()];
    // The signed message is the 32-byte id as the event states it; nothing here recomputes it from
    // the other fields.
    const int ok = secp256k1_schnorrsig_verify(secp256k1_context_static, p.sig.data(), p.id.data(), p.id.size(), &p.key);
    if (ok != 1) state.SkipWithError("a prepared event did not verify");
    benchmark::DoNotOptimize(ok);
  }
  // One item per iteration makes the library report events per second, which is the rate to
  // compare.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_relay_verify(benchmark::State& state) {
  const auto& all = events();
  std::size_t i = 0;
  for (auto _ : state) {
    // Starts from the JSON event, so its text fields are handled anew on every pass; after event
    // 255 the index returns to 0.
    const bool ok = relay::verify(all[i++ % all.size()]);
    if (!ok) state.SkipWithError("an event did not verify");
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_bare_schnorr_verify);
BENCHMARK(BM_relay_verify);

}  // namespace

BENCHMARK_MAIN();
