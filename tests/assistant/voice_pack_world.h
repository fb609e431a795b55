// One test's voice-pack world: a private app folder, the model hub double the
// hub setting points at, our tiny pack (eight small files of the TTS table's
// paths, their digests taken from the independent SHA-256 oracle) as the
// pack's description and table sizes, short pauses, and the windows' events
// recorded.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/zibo_tts.h"
#include "assistant/zibo_voice_pack.h"
#include "common/json.h"
#include "doubles/model_hub_double.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace voice_world {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kRevision = "aafc6e32416a594460b32413efc49d7fe4ce6d46";

// The tiny pack's sizes, in table order: dp, enc, vec, voc, cfg, indexer,
// style, license. "vec" is the large one (several pieces of body); "cfg"
// and the licence keep the real sizes.
inline constexpr std::array<std::uint64_t, 8> kSizes = {3000, 5000, 300000, 7000, 8253, 2000, 3000, 15007};

inline std::string file_bytes(std::size_t index, std::uint64_t size) {
  std::mt19937 gen(static_cast<unsigned>(1000 + index));
  std::string out(size, '\0');
  for (auto& c : out)
    c = static_cast<char>(gen() & 0xff);
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
T run_blocking(rt::Task<T> task) {
  return rt::block(std::move(task));
}

class World {
 public:
  World()
      : home_("ZULTO_VEZAV_HOME", app_.path().string()),
        ca_("SABLEWICK_EXTRA_CA", hub.ca_file().string()),
        base_("SABLEWICK_MODEL_HUB_BASE", hub.base_url()) {
    zibo_tts::set_sizes_for_tests(kSizes);
    Json ask = Json::object();
    ask["hex"] = Json::array();
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
      bytes.push_back(file_bytes(i, kSizes[i]));
      ask["hex"].push_back(to_hex(bytes.back()));
    }
    const Json digests = oracle::run("sha256.mjs", ask);
    Json files = Json::array();
    // One entry the table does not name comes first: it is listed, never fetched.
    files.push_back(Json{{"path", "README.md"}, {"size", 10}, {"sha256", std::string(64, '0')}});
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
      const auto& f = zibo_tts::FILES()[i];
      sha.push_back(digests["hex"][i].get<std::string>());
      files.push_back(Json{{"path", std::string(f.path)}, {"size", kSizes[i]}, {"sha256", sha.back()}});
      hub.put(kRevision, std::string(f.path), bytes[i]);
    }
    manifest = Json{{"version", "3"}, {"sourceRevision", kRevision}, {"files", files}};
    zibo_voice_pack::set_manifest_for_tests(manifest.dump());
    zibo_voice_pack::Settings timing;
    timing.pause = 20ms;
    timing.stall = 1s;
    timing.connect = 5s;
    zibo_voice_pack::set_timing_for_tests(timing);
    zibo_voice_pack::set_sender([this](const std::string& event, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(event, payload);
      changed_.notify_all();
    });
  }
  ~World() {
    // A download still running would write into the folder going away.
    zibo_voice_pack::voice_cancel();
    wait_idle();
    zibo_voice_pack::set_sender({});
    zibo_voice_pack::set_manifest_for_tests(std::nullopt);
    zibo_voice_pack::set_timing_for_tests(std::nullopt);
    zibo_tts::set_sizes_for_tests(std::nullopt);
    std::lock_guard lock(zibo_voice_pack::LAST.mutex);
    zibo_voice_pack::LAST.value.reset();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  fs::path folder() const { return app_.path() / "zibo-voice"; }
  fs::path file(std::size_t index) const { return folder() / std::string(zibo_tts::FILES()[index].path); }
  std::string path(std::size_t index) const { return std::string(zibo_tts::FILES()[index].path); }

  // Lays the whole pack in place as a finished download would have left it.
  void install() {
    Json started = zibo_voice_pack::voice_download();
    if (started.value("started", false)) wait_done();
  }

  // The payload of the next "zibo-voice-done" after `from` events.
  Json wait_done(std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    for (;;) {
      for (std::size_t i = from; i < events_.size(); ++i)
        if (events_[i].first == "zibo-voice-done") return events_[i].second;
      // A safety net for a hung task, not a time the test relies on.
      if (changed_.wait_for(lock, 120s) == std::cv_status::timeout) return Json("no outcome");
    }
  }
  // Starts a download and waits for its outcome.
  Json download() {
    const std::size_t from = event_count();
    const Json started = zibo_voice_pack::voice_download();
    if (!started.value("started", false)) return started;
    return wait_done(from);
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void wait_idle() {
    for (int i = 0; i < 12'000; ++i) {
      {
        std::lock_guard lock(zibo_voice_pack::RUN.mutex);
        if (!zibo_voice_pack::RUN.value) return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  // Waits until the hub has been asked for the file.
  void wait_asked(std::size_t index, std::size_t times = 1) {
    for (int i = 0; i < 12'000 && hub.asked(path(index)) < times; ++i)
      std::this_thread::sleep_for(5ms);
  }

  doubles::ModelHubDouble hub;
  std::vector<std::string> bytes;
  std::vector<std::string> sha;
  Json manifest;

 private:
  testing_support::TempDir app_;
  testing_support::EnvGuard home_;
  testing_support::EnvGuard ca_;
  testing_support::EnvGuard base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace voice_world
