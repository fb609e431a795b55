// The graphics card for mining: the card presets and the power curve. The
// card survey itself is the machine survey's (host/gpu_survey.h).
#pragma once

#include <cstdint>

#include "common/core.h"
#include "host/gpu_survey.h"
#include "shell/lib.h"

namespace mining {

// The twelve card presets {name, mh, watts}; the last, manual entry, has mh 0.
Json gpu_presets();

// The power level: the percentage clamped to 40..100. The power-limit option
// goes on a miner's command line only when the percentage given is below 100.
std::uint32_t power_level(std::uint32_t power);

// Hash share, efficiency and a noise word for a power level (clamped to 40..100).
Json power_curve(std::uint32_t power);

// Adds detect_gpu, gpu_presets and power_curve to the table.
void register_gpu_commands(lib::Table& table);

}  // namespace mining
