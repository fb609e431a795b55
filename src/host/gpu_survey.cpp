#include "host/gpu_survey.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/https.h"
#include "common/json.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace mining {
namespace {

// Runs of exactly this many spaces join the explanation's pieces: the page
// shows them as one paragraph.
const std::string kJoin(18, ' ');

constexpr std::string_view kNvidia = "10de";
constexpr std::string_view kAmd = "1002";
constexpr std::string_view kIntel = "8086";

// A sysfs attribute is a short line; anything longer is not one.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<char, 64> buf{};
  in.read(buf.data(), buf.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got == 0 || got == buf.size()) return std::nullopt;
  return text::ascii_lower(text::trim(std::string_view(buf.data(), got)));
}

// "0x10de" -> "10de"; nothing unless four hex digits follow.
std::optional<std::string> hex_id(const std::optional<std::string>& attr, std::size_t digits) {
  if (!attr) return std::nullopt;
  std::string_view v = *attr;
  if (v.starts_with("0x")) v.remove_prefix(2);
  if (v.size() != digits ||
      !std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::string(v);
}

struct Card {
  std::string slot;  // the PCI address, the folder's name
  std::string vendor;
  std::string device;
  bool boot = false;
};

std::vector<Card> display_cards(const fs::path& root) {
  std::vector<Card> cards;
  std::error_code ec;
  const fs::path devices = root / "bus" / "pci" / "devices";
  fs::directory_iterator it(devices, ec), end;
  // A bound on what one folder may hold: a real bus has tens of devices.
  for (std::size_t seen = 0; !ec && it != end && seen < 4096; it.increment(ec), ++seen) {
    const fs::path dir = it->path();
    const auto cls = hex_id(read_attribute(dir / "class"), 6);
    if (!cls || !cls->starts_with("03")) continue;
    const auto vendor = hex_id(read_attribute(dir / "vendor"), 4);
    const auto device = hex_id(read_attribute(dir / "device"), 4);
    if (!vendor || !device) continue;
    if (*vendor != kNvidia && *vendor != kAmd && *vendor != kIntel) continue;
    const auto boot = read_attribute(dir / "boot_vga");
    cards.push_back({dir.filename().string(), *vendor, *device, boot && *boot == "1"});
  }
  // The card the firmware started the screen on first, then bus order, so the
  // answer does not hang on the folder's listing order.
  std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
    if (a.boot != b.boot) return a.boot;
    return a.slot < b.slot;
  });
  return cards;
}

struct Names {
  std::string vendor;
  std::string device;
};

// Looks the ids up in a pci.ids list: "vvvv  Vendor" lines, each followed by
// its "\tdddd  Device" lines. Read line by line, each line bounded, and only
// up to the class section that follows the vendors.
Names lookup_names(const fs::path& pci_ids, const std::string& vendor, const std::string& device) {
  Names names;
  std::ifstream in(pci_ids, std::ios::binary);
  if (!in) return names;
  std::string line;
  bool in_vendor = false;
  constexpr std::size_t kLongest = 1024;
  while (std::getline(in, line)) {
    if (line.size() > kLongest) line.resize(kLongest);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("C ")) break;
    if (line.front() != '\t') {
      if (in_vendor) break;  // past our vendor's devices
      if (line.size() > 6 && text::ascii_lower(line.substr(0, 4)) == vendor && line[4] == ' ') {
        in_vendor = true;
        names.vendor = std::string(text::trim(std::string_view(line).substr(5)));
      }
      continue;
    }
    if (!in_vendor || line.size() < 7 || line[1] == '\t') continue;
    if (text::ascii_lower(line.substr(1, 4)) == device && line[5] == ' ') {
      names.device = std::string(text::trim(std::string_view(line).substr(6)));
      break;
    }
  }
  return names;
}

std::string chip_name(const Card& card, const fs::path& pci_ids) {
  const Names names = lookup_names(pci_ids, card.vendor, card.device);
  std::string out;
  if (!names.vendor.empty() && !names.device.empty()) {
    out = names.vendor + " " + names.device;
  } else if (!names.vendor.empty()) {
    out = names.vendor + " [" + card.vendor + ":" + card.device + "]";
  } else {
    out = "PCI [" + card.vendor + ":" + card.device + "]";
  }
  return text::utf8_lossy(out);
}

Json survey(std::string chipset, bool can_mine, std::string why) {
  Json out = Json::object();
  out["chipset"] = std::move(chipset);
  out["can_mine"] = can_mine;
  out["why"] = std::move(why);
  // No Apple chip runs this build.
  out["apple_silicon"] = false;
  return out;
}

}  // namespace

std::string why_apple_silicon() {
  return "애플 실리콘은 그래픽 성능은 좋지만, 레이븐(KAWPOW)을 캘 프로그램이 없습니다." + kJoin +
         "T-Rex·NBMiner·GMiner는 전부 NVIDIA·AMD 전용입니다. 하드웨어가 아니라" + kJoin +
         "소프트웨어가 없는 것이라, 설정을 바꾼다고 되지 않습니다.";
}

std::string why_can_mine() {
  return "이 카드로 캘 수 있습니다. 다만 이 컴퓨터가 노드도 돌리고 있으면" + kJoin +
         "가게 화면이 느려집니다 — 채굴은 다른 기계에서 하세요.";
}

std::string why_no_card() {
  return "레이븐 채굴에는 NVIDIA나 AMD 그래픽카드가 필요합니다." + kJoin +
         "소형 PC·노트북 내장 그래픽으로는 안 됩니다.";
}

fs::path sysfs_root() {
  return https::setting("SABLEWICK_SYSFS_ROOT", "/sys");
}

fs::path pci_ids_file() {
  const std::string given = https::setting("SABLEWICK_PCI_IDS", "");
  if (!given.empty()) return given;
  std::error_code ec;
  if (fs::is_regular_file("/usr/share/misc/pci.ids", ec)) return "/usr/share/misc/pci.ids";
  return "/usr/share/hwdata/pci.ids";
}

Json survey_cards(const fs::path& root, const fs::path& pci_ids) {
  const auto cards = display_cards(root);
  if (cards.empty()) return survey(std::string(kUnknownChip), false, why_no_card());
  const Card& card = cards.front();
  // The ids decide, not the words of the name: the list may be missing, and
  // NVIDIA and AMD cards are the ones the KAWPOW miners support.
  const bool capable = card.vendor == kNvidia || card.vendor == kAmd;
  return survey(chip_name(card, pci_ids), capable, capable ? why_can_mine() : why_no_card());
}

Json detect_gpu_uncached() {
  return survey_cards(sysfs_root(), pci_ids_file());
}

Json detect_gpu() {
  static std::once_flag once;
  static Json gpu;
  std::call_once(once, [] { gpu = detect_gpu_uncached(); });
  return gpu;
}

}  // namespace mining
