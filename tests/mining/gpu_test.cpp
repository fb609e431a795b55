#include "mining/gpu.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// A small list in the Debian file's layout: vendors, their devices (tab),
// subsystems (two tabs), and the class section after them.
const std::string kPciIds =
    "# comment line\n"
    "10de  NVIDIA Corporation\n"
    "\t1f08  TU106 [GeForce RTX 2060 Rev. A]\n"
    "\t2503  GA106 [GeForce RTX 3060]\n"
    "\t\t1043 87f3  a subsystem that must not be taken for a device\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73df  Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT]\n"
    "8086  Intel Corporation\n"
    "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

struct Dev {
  std::string slot, cls, vendor, device;
  std::string boot_vga;  // empty: no such file
};

void make_tree(const fs::path& root, const std::vector<Dev>& devs) {
  for (const auto& d : devs) {
    const fs::path dir = root / "bus" / "pci" / "devices" / d.slot;
    write_file(dir / "class", d.cls + "\n");
    write_file(dir / "vendor", d.vendor + "\n");
    write_file(dir / "device", d.device + "\n");
    if (!d.boot_vga.empty()) write_file(dir / "boot_vga", d.boot_vga + "\n");
  }
}

const std::string kJoin(18, ' ');
const std::string kWhyCanMine = "이 카드로 캘 수 있습니다. 다만 이 컴퓨터가 노드도 돌리고 있으면" + kJoin +
                                "가게 화면이 느려집니다 — 채굴은 다른 기계에서 하세요.";
const std::string kWhyNoCard = "레이븐 채굴에는 NVIDIA나 AMD 그래픽카드가 필요합니다." + kJoin +
                               "소형 PC·노트북 내장 그래픽으로는 안 됩니다.";

const Dev kBridge{"0000:00:00.0", "0x060000", "0x8086", "0x9a14", ""};
const Dev kNvidia{"0000:01:00.0", "0x030000", "0x10de", "0x2503", "0"};
const Dev kAmd{"0000:03:00.0", "0x030000", "0x1002", "0x73df", ""};
const Dev kIntel{"0000:00:02.0", "0x030000", "0x8086", "0x9a49", "1"};
const Dev kVirtual{"0000:00:01.0", "0x030000", "0x1234", "0x1111", "1"};

TEST(GpuSurvey, judges_the_boot_card_and_names_it_from_the_list) {
  struct Case {
    const char* name;
    std::vector<Dev> devs;
    std::string chipset;
    bool can_mine;
    std::string why;
  };
  Dev nvidia_boot = kNvidia;
  nvidia_boot.boot_vga = "1";
  Dev intel_not_boot = kIntel;
  intel_not_boot.boot_vga = "0";
  Dev intel_late = kIntel;
  intel_late.slot = "0000:07:00.0";
  const std::vector<Case> cases = {
      {"NVIDIA", {kBridge, kNvidia}, "NVIDIA Corporation GA106 [GeForce RTX 3060]", true, kWhyCanMine},
      {"AMD",
       {kAmd},
       "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT]",
       true,
       kWhyCanMine},
      {"Intel", {kIntel}, "Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]", false, kWhyNoCard},
      {"no card", {kBridge}, "알 수 없음", false, kWhyNoCard},
      {"another vendor's display only", {kVirtual}, "알 수 없음", false, kWhyNoCard},
      // The card that drives the screen is judged, wherever it sits on the bus.
      {"two cards, Intel boots",
       {kNvidia, intel_late},
       "Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]",
       false,
       kWhyNoCard},
      {"two cards, NVIDIA boots",
       {nvidia_boot, intel_not_boot},
       "NVIDIA Corporation GA106 [GeForce RTX 3060]",
       true,
       kWhyCanMine},
      {"a device the list lacks",
       {{"0000:01:00.0", "0x030200", "0x10de", "0xffff", ""}},
       "NVIDIA Corporation [10de:ffff]",
       true,
       kWhyCanMine},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_tree(dir / "sys", c.devs);
    write_file(dir / "pci.ids", kPciIds);
    const Json got = mining::survey_cards(dir / "sys", dir / "pci.ids");
    EXPECT_EQ(testing_support::keys_in_order(got),
              (std::vector<std::string>{"chipset", "can_mine", "why", "apple_silicon"}))
        << c.name;
    EXPECT_EQ(got["chipset"], c.chipset) << c.name;
    EXPECT_EQ(got["can_mine"], c.can_mine) << c.name;
    EXPECT_EQ(got["why"], c.why) << c.name;
    EXPECT_EQ(got["apple_silicon"], false) << c.name;
  }
}

TEST(GpuSurvey, without_the_id_list_or_the_tree_it_still_answers) {
  TempDir dir;
  make_tree(dir / "sys", {kNvidia});
  const Json named_by_ids = mining::survey_cards(dir / "sys", dir / "missing.ids");
  EXPECT_EQ(named_by_ids["chipset"], "PCI [10de:2503]");
  EXPECT_EQ(named_by_ids["can_mine"], true);

  const Json nothing = mining::survey_cards(dir / "no-such-root", dir / "missing.ids");
  EXPECT_EQ(nothing["chipset"], "알 수 없음");
  EXPECT_EQ(nothing["can_mine"], false);
}

TEST(GpuSurvey, damaged_attributes_are_no_card) {
  TempDir dir;
  const fs::path d = dir / "sys" / "bus" / "pci" / "devices" / "0000:01:00.0";
  write_file(d / "class", "0x030000\n");
  write_file(d / "vendor", std::string(100000, '1'));  // no attribute is this long
  write_file(d / "device", "0x2503\n");
  EXPECT_EQ(mining::survey_cards(dir / "sys", dir / "pci.ids")["chipset"], "알 수 없음");
}

TEST(GpuSurvey, the_settings_choose_the_tree_and_the_list) {
  TempDir dir;
  make_tree(dir / "sys", {kAmd});
  write_file(dir / "pci.ids", kPciIds);
  testing_support::EnvGuard root("SABLEWICK_SYSFS_ROOT", (dir / "sys").string());
  testing_support::EnvGuard ids("SABLEWICK_PCI_IDS", (dir / "pci.ids").string());
  const Json got = mining::detect_gpu_uncached();
  EXPECT_EQ(got["can_mine"], true);
  EXPECT_TRUE(got["chipset"].get<std::string>().starts_with("Advanced Micro Devices"));
  // The cached survey is worked out once and then answered as it was.
  EXPECT_EQ(mining::detect_gpu(), mining::detect_gpu());
}

TEST(GpuPresets, twelve_rows_and_manual_entry_last) {
  const Json rows = mining::gpu_presets();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0].dump(), R"({"name":"RTX 3060","mh":22.0,"watts":115.0})");
  EXPECT_EQ(rows[10].dump(), R"j({"name":"맥 M1 Max (Metal)","mh":1.5,"watts":25.0})j");
  EXPECT_EQ(rows[11].dump(), R"({"name":"직접 입력","mh":0.0,"watts":0.0})");
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    EXPECT_GT(rows[i]["mh"].get<double>(), 0.0) << i;
}

TEST(PowerCurve, bands_and_clamping) {
  struct Case {
    std::uint32_t power;
    double level, ratio, efficiency;
    const char* noise;
  };
  const char* loud = "시끄럽습니다 — 카운터 옆에 두면 손님이 압니다";
  const std::vector<Case> cases = {
      {100, 100, 1.0, 1.0, loud},
      {250, 100, 1.0, 1.0, loud},
      {99, 99, 0.98, 0.98 / 0.99, loud},
      {90, 90, 0.98, 0.98 / 0.9, loud},
      {89, 89, 0.95, 0.95 / 0.89, "들립니다"},
      {75, 75, 0.9, 1.2, "들립니다"},
      {74, 74, 0.9, 0.9 / 0.74, "조용한 편입니다"},
      {70, 70, 0.9, 0.9 / 0.7, "조용한 편입니다"},
      {60, 60, 0.82, 0.82 / 0.6, "조용한 편입니다"},
      {50, 50, 0.7, 1.4, "거의 안 들립니다"},
      {40, 40, 0.55, 1.375, "거의 안 들립니다"},
      {0, 40, 0.55, 1.375, "거의 안 들립니다"},
  };
  for (const auto& c : cases) {
    const Json got = mining::power_curve(c.power);
    EXPECT_EQ(testing_support::keys_in_order(got),
              (std::vector<std::string>{"power", "hash_ratio", "efficiency", "noise"}));
    EXPECT_TRUE(got["power"].is_number_float()) << c.power;
    EXPECT_DOUBLE_EQ(got["power"].get<double>(), c.level) << c.power;
    EXPECT_DOUBLE_EQ(got["hash_ratio"].get<double>(), c.ratio) << c.power;
    EXPECT_NEAR(got["efficiency"].get<double>(), c.efficiency, 1e-12) << c.power;
    EXPECT_EQ(got["noise"], c.noise) << c.power;
  }
}

}  // namespace
