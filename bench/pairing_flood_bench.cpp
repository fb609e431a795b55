// A flood of foreign events into the room of a shown pairing code: each one
// signed well by a stranger but sealed under a key the desk does not hold, as
// anyone who has seen the code could send. The desk's way of taking such an
// event (the check outside the lock, then the lock, the repeat memory and the
// failed opening) is
// measured beside the bare check and opening of the same events, in
// interleaved rounds; the ratio of the two rates is the figure to read.
// Meanwhile another thread asks for the state view, as the settings page
// does, and its waits are reported too.
//
// Run pinned, for example:  taskset -c 8,9 build/bench/bench/pairing_flood_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "pairing/desk.h"
#include "pairing/net.h"
#include "pairing/pairing.h"
#include "pairing/proto.h"
#include "pairing/view.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int events_per_round = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

  const auto dir = std::filesystem::temp_directory_path() / ("pairing-flood-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto opened = pairing::desk::Desk::open(dir / "pairing");
  if (!opened) {
    std::fprintf(stderr, "desk: %s\n", opened.error().c_str());
    return 1;
  }
  pairing::desk::Desk desk = std::move(*opened);
  const std::int64_t start = now_ms();
  if (!desk.show_qr("플러드 가게", std::nullopt, {}, start)) return 1;
  const pairing::proto::Room room = desk.slot->hello;

  // Strangers' events in the code's room, sealed under keys of their own.
  std::vector<Json> events;
  events.reserve(static_cast<std::size_t>(events_per_round));
  for (int i = 0; i < events_per_round; ++i) {
    auto stranger = pairing::proto::DeviceKeys::generate();
    pairing::proto::Room theirs = room;
    // Any key but the code's own.
    theirs.key.bytes[i % 32] ^= static_cast<std::uint8_t>(1 + i % 255);
    const Json hello = {{"v", 1}, {"t", "hello"}, {"n", i}};
    auto sealed = pairing::proto::seal_message(theirs, *stranger, hello, start);
    if (!sealed) return 1;
    events.push_back(sealed->event.to_json());
  }

  std::mutex desk_lock;
  std::atomic<bool> flooding{false};
  std::atomic<bool> done{false};
  std::vector<double> state_waits_us;
  // The state view's reader: the lock, then the card's picture as
  // pairing_state builds it.
  std::thread viewer([&] {
    while (!done) {
      if (!flooding) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const auto t = Clock::now();
      {
        std::lock_guard lock(desk_lock);
        const Json view = pairing::state_of(desk, start, std::nullopt, "플러드 가게", true);
        if (!view.contains("ready")) std::fprintf(stderr, "state view without \"ready\"\n");
      }
      state_waits_us.push_back(seconds_since(t) * 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::vector<double> desk_rates;
  std::vector<double> bare_rates;
  std::vector<double> ratios;
  std::size_t dropped_ok = 0;
  for (int r = 0; r < rounds; ++r) {
    // The desk's path as the intake runs it: each event checked outside the
    // lock, then taken by the desk under it.
    {
      std::lock_guard lock(desk_lock);
      desk.seen.clear();
      desk.seen_order.clear();
    }
    flooding = true;
    auto t = Clock::now();
    for (const Json& e : events) {
      auto chat = pairing::proto::verify_chat_event(e);
      if (!chat) continue;
      std::lock_guard lock(desk_lock);
      const auto handled = desk.receive_checked(e, *chat, start);
      dropped_ok += handled.work.empty();
    }
    const double desk_rate = static_cast<double>(events.size()) / seconds_since(t);
    flooding = false;

    // The bare check and opening of the same events.
    t = Clock::now();
    std::size_t refused = 0;
    for (const Json& e : events) {
      const bool checked = pairing::proto::verify_chat_event(e).has_value();
      const bool opens = pairing::proto::open_message(room, e).has_value();
      refused += checked && !opens;
    }
    const double bare_rate = static_cast<double>(events.size()) / seconds_since(t);
    if (refused != events.size()) std::fprintf(stderr, "round %d: %zu events not as meant\n", r, events.size() - refused);
    desk_rates.push_back(desk_rate);
    bare_rates.push_back(bare_rate);
    ratios.push_back(desk_rate / bare_rate);
  }
  done = true;
  viewer.join();

  std::sort(state_waits_us.begin(), state_waits_us.end());
  const auto pct = [&](double p) {
    return state_waits_us.empty() ? 0.0
                                  : state_waits_us[static_cast<std::size_t>(p * (state_waits_us.size() - 1))];
  };
  std::printf("events per round %d, rounds %d (interleaved: desk path, then bare)\n", events_per_round, rounds);
  std::printf("desk path   median %.0f events/s\n", median(desk_rates));
  std::printf("bare check  median %.0f events/s\n", median(bare_rates));
  std::printf("ratio       median of rounds %.3f\n", median(ratios));
  std::printf("state view during the flood: %zu reads, median %.1f us, p99 %.1f us, max %.1f us\n",
              state_waits_us.size(), pct(0.5), pct(0.99), pct(1.0));
  std::printf("events dropped with no work: %zu of %zu\n", dropped_ok, events.size() * rounds);

  // The same strangers through the program's own intake (the phone server
  // relay's road, its bounded queue and its check before the lock), while the
  // card's state is asked for through pairing_state as the page asks.
  const auto app = dir / "app";
  ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
  const auto env = pairing::real_env();
  if (auto shown = rt::block(pairing::show_qr(env)); !shown) {
    std::fprintf(stderr, "show_qr: %s\n", shown.error().c_str());
    return 1;
  }
  pairing::proto::Room live_room;
  (void)env->with_desk(false, [&](pairing::desk::Desk& d) { live_room = d.slot->hello; });
  std::vector<double> command_waits_us;
  std::atomic<bool> intake_done{false};
  std::thread asker([&] {
    while (!intake_done) {
      const auto t = Clock::now();
      const auto answer = pairing::pairing_state(*env, std::nullopt);
      command_waits_us.push_back(seconds_since(t) * 1e6);
      if (!answer) std::fprintf(stderr, "pairing_state: %s\n", answer.error().c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto flood_start = Clock::now();
  std::size_t offered = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < events_per_round; ++i) {
      auto stranger = pairing::proto::DeviceKeys::generate();
      pairing::proto::Room theirs = live_room;
      theirs.key.bytes[i % 32] ^= static_cast<std::uint8_t>(1 + i % 255);
      auto sealed = pairing::proto::seal_message(theirs, *stranger, Json{{"n", r * events_per_round + i}},
                                                 pairing::net::clock_ms());
      if (!sealed) continue;
      pairing::net::on_event(sealed->event.to_json());
      ++offered;
    }
  }
  const double flood_s = seconds_since(flood_start);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  intake_done = true;
  asker.join();
  std::sort(command_waits_us.begin(), command_waits_us.end());
  const auto cpct = [&](double p) {
    return command_waits_us.empty() ? 0.0
                                    : command_waits_us[static_cast<std::size_t>(p * (command_waits_us.size() - 1))];
  };
  std::printf("intake: %zu events offered in %.2f s (sealing each on the way), %llu dropped by the full queue\n",
              offered, flood_s, static_cast<unsigned long long>(pairing::net::test_seam::inbox_dropped()));
  std::printf("pairing_state during the intake flood: %zu calls, median %.1f us, p99 %.1f us, max %.1f us\n",
              command_waits_us.size(), cpct(0.5), cpct(0.99), cpct(1.0));
  pairing::net::test_seam::reset();
  std::filesystem::remove_all(dir);
  return 0;
}
