#include "mining/gpu.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/json.h"

namespace mining {

Json gpu_presets() {
  struct Preset {
    const char* name;
    double mh;
    double watts;
  };
  static constexpr std::array<Preset, 12> kPresets{{
      {"RTX 3060", 22, 115},
      {"RTX 3060 Ti", 27, 130},
      {"RTX 3070", 30, 135},
      {"RTX 3080", 45, 230},
      {"RTX 3090", 55, 280},
      {"RTX 4070", 38, 145},
      {"RTX 4080", 58, 230},
      {"RTX 4090", 68, 300},
      {"RX 6700 XT", 25, 145},
      {"RX 6800 XT", 35, 200},
      {"맥 M1 Max (Metal)", 1.5, 25},
      {"직접 입력", 0, 0},
  }};
  Json out = Json::array();
  for (const auto& p : kPresets) {
    Json row = Json::object();
    row["name"] = p.name;
    row["mh"] = p.mh;
    row["watts"] = p.watts;
    out.push_back(std::move(row));
  }
  return out;
}

std::uint32_t power_level(std::uint32_t power) {
  return std::clamp<std::uint32_t>(power, 40, 100);
}

Json power_curve(std::uint32_t power) {
  const std::uint32_t p = power_level(power);
  constexpr std::string_view kLoud = "시끄럽습니다 — 카운터 옆에 두면 손님이 압니다";
  double ratio = 1.0;
  std::string_view noise = kLoud;
  if (power < 100) {
    if (p >= 90) {
      ratio = 0.98;
    } else if (p >= 80) {
      ratio = 0.95, noise = "들립니다";
    } else if (p >= 75) {
      ratio = 0.90, noise = "들립니다";
    } else if (p >= 70) {
      ratio = 0.90, noise = "조용한 편입니다";
    } else if (p >= 60) {
      ratio = 0.82, noise = "조용한 편입니다";
    } else if (p >= 50) {
      ratio = 0.70, noise = "거의 안 들립니다";
    } else {
      ratio = 0.55, noise = "거의 안 들립니다";
    }
  }
  const double level = static_cast<double>(p);
  Json out = Json::object();
  out["power"] = level;
  out["hash_ratio"] = ratio;
  out["efficiency"] = ratio / (level / 100.0);
  out["noise"] = std::string(noise);
  return out;
}

void register_gpu_commands(lib::Table& table) {
  // The first survey reads the PCI id list.
  table.sync_blocking("detect_gpu", {}, [] { return detect_gpu(); });
  table.sync("gpu_presets", {}, [] { return gpu_presets(); });
  table.sync("power_curve", {"power"}, [](std::uint32_t power) { return power_curve(power); });
}

}  // namespace mining
