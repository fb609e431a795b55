#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/lib.h"

namespace {

struct ManifestEntry {
  int subsystem = 0;
  lib::Kind kind = lib::Kind::Sync;
};

std::map<std::string, ManifestEntry> load_manifest() {
  std::ifstream in(std::string(SABLEWICK_SOURCE_DIR) + "/src/shell/command_manifest.tsv");
  std::map<std::string, ManifestEntry> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name, kind;
    ManifestEntry e;
    row >> name >> e.subsystem >> kind;
    EXPECT_TRUE(kind == "sync" || kind == "task") << line;
    e.kind = kind == "task" ? lib::Kind::Task : lib::Kind::Sync;
    EXPECT_TRUE(out.emplace(name, e).second) << "listed twice: " << name;
  }
  return out;
}

// The designed 571, the listing's two native tasks (the page cannot reach an
// outside HTTPS service or the keyring itself), and the desk's reservation of
// certificate serials for the device page (one source of serials), the
// main window's urgency hint for the wallet link's requests, the market
// page's look at, and acknowledgement of, a purchase whose send answer was
// lost, the node's own stop for the dropped-backup restore, which needs
// the node off, the sale box's look at the payments of its offers' claims,
// and the sales page's opening of the folder its tax export went to.
TEST(Manifest, lists_580_distinct_commands_262_sync_and_318_tasks_with_valid_names) {
  const auto manifest = load_manifest();
  ASSERT_EQ(manifest.size(), 580u);
  int sync = 0;
  for (const auto& [name, e] : manifest) {
    sync += e.kind == lib::Kind::Sync;
    EXPECT_GE(name.size(), 5u) << name;
    EXPECT_LE(name.size(), 30u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << name;
    EXPECT_TRUE(e.subsystem >= 1 && e.subsystem <= 39 && e.subsystem != 24) << name;
  }
  EXPECT_EQ(sync, 262);
}

TEST(Manifest, every_registered_command_is_listed_with_the_same_kind) {
  const auto manifest = load_manifest();
  for (const auto& entry : lib::commands().entries()) {
    const std::string name(entry.name.data(), entry.length);
    const auto it = manifest.find(name);
    ASSERT_NE(it, manifest.end()) << "not in the manifest: " << name;
    EXPECT_EQ(it->second.kind, entry.kind) << name;
  }
}

// Every listed command is registered.
TEST(Manifest, every_listed_command_is_registered) {
  const auto manifest = load_manifest();
  for (const auto& [name, e] : manifest) {
    EXPECT_NE(lib::commands().find(name), nullptr) << name;
  }
}

}  // namespace
