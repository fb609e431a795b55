// The graphics card survey: it looks at the display-class PCI devices under
// the sysfs root and names them from the PCI id list; it answers {chipset,
// can_mine, why, apple_silicon}, the shape the machine survey (setup.h) passes
// on under "gpu" and whose "can_mine" its sizing advice reads. Mining's card
// presets and power curve build on it (mining/gpu.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/core.h"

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

}  // namespace mining
