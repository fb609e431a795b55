// The graphics card: the survey, the card presets and the power curve.
//
// The survey looks at the display-class PCI devices under the sysfs root and
// names them from the PCI id list; it answers {chipset, can_mine, why,
// apple_silicon}, the shape the machine survey passes on under "gpu" and whose
// "can_mine" its sizing advice reads.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/core.h"
#include "shell/lib.h"

namespace mining {

// The chip name when no card was found.
inline constexpr std::string_view kUnknownChip = "알 수 없음";

// The three explanations that go with the survey.
std::string why_apple_silicon();
std::string why_can_mine();
std::string why_no_card();

// Where the survey looks: SABLEWICK_SYSFS_ROOT (default "/sys") and
// SABLEWICK_PCI_IDS (default the Debian list, /usr/share/misc/pci.ids, then
// /usr/share/hwdata/pci.ids).
std::filesystem::path sysfs_root();
std::filesystem::path pci_ids_file();

// The survey of the cards under `sysfs_root`, named from `pci_ids` (a missing
// or unreadable list leaves the ids as names). The boot card comes first; a
// machine with two cards is judged by that one.
Json survey_cards(const std::filesystem::path& sysfs_root, const std::filesystem::path& pci_ids);

// A fresh survey from the configured places.
Json detect_gpu_uncached();

// The survey, worked out once per run by whichever caller comes first (the
// others wait for it); each call answers a copy. Never fails.
Json detect_gpu();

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
