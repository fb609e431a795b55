// The device history "devices.json": read, saved, and a damaged one kept
// aside rather than read as empty and saved over.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "lan/lan_mount.h"
#include "lan/lan_status.h"
#include "slot_fixture.h"

namespace lan_history_test {
namespace {

namespace fs = std::filesystem;
using lan_mount::DeviceHistory;
using slot_fixture::Folder;
using slot_fixture::read_text;
using slot_fixture::write_text;

// Collects the names of the copies set aside in the folder. Directory iteration has no fixed
// order, so the names are sorted before they are compared with an expected list.
std::vector<std::string> kept_copies(const Folder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.dir())) {
    const std::string name = entry.path().filename().string();
    // The prefix goes past "devices.json" itself, so a live history in the same folder is not
    // counted as a kept copy.
    if (name.starts_with("devices.json.corrupt-")) names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

TEST(LanDeviceHistory, a_sound_history_reads_back_what_was_saved) {
  Folder folder;
  const auto keys = folder.keys();
  // An absent file has a status of its own: a first start must be told apart from a damaged
  // history, because only the first may be saved over.
  EXPECT_EQ(keys.device_history_checked().status, DeviceHistory::Status::missing);
  EXPECT_TRUE(keys.device_history().empty());
  const std::vector<Json> certs = {lan_doc_fixture::signed_cert(1), lan_doc_fixture::signed_cert(2)};
  ASSERT_TRUE(keys.save_device_history(certs));
  // Compares the text on disk rather than parsed values, so a change of spacing or of member order
  // fails here even when the content is equal.
  EXPECT_EQ(read_text(folder.file(lan_mount::kDevicesFile)), Json({{"v", 1}, {"certs", certs}}).dump());
  const auto read = keys.device_history_checked();
  EXPECT_EQ(read.status, DeviceHistory::Status::ok);
  EXPECT_EQ(read.certs, certs);
  EXPECT_EQ(keys.device_history(), certs);
}

TEST(LanDeviceHistory, a_damaged_history_is_kept_aside_and_never_saved_over) {
  // Each text breaks one rule of the reader: it must parse, "v" must be the integer 1 (so 1.0 is
  // refused too), "certs" must be an array, the top level must be an object, and no member name
  // may come twice.
  const char* kDamaged[] = {
      "{\"v\":1,\"certs\":[{\"serial\":1}",  // cut short
      "{\"v\":2,\"certs\":[]}",
      "{\"v\":1,\"certs\":{}}",
      "{\"v\":1.0,\"certs\":[]}",
      "[]",
      "{\"v\":1,\"v\":1,\"certs\":[]}",
  };
  for (const char* text : kDamaged) {
    SCOPED_TRACE(text);
    // A fresh folder for each text. Copies left by an earlier text would otherwise show up in
    // kept_copies and break the comparison with a single name.
    Folder folder;
    const auto keys = folder.keys();
    write_text(folder.file(lan_mount::kDevicesFile), text);

    // The checked read is what moves the damaged file; no save has run yet.
    const auto read = keys.device_history_checked();
    EXPECT_EQ(read.status, DeviceHistory::Status::damaged);
    EXPECT_TRUE(read.certs.empty());
    // Exactly one copy, under the name the read reported. The check is an ASSERT because that name
    // is used as a file name in the lines after it.
    ASSERT_EQ(kept_copies(folder), std::vector<std::string>{read.kept});
    EXPECT_EQ(read_text(folder.file(read.kept)), text) << "the damaged bytes are kept as they were";
    EXPECT_FALSE(fs::exists(folder.file(lan_mount::kDevicesFile)));

    // Still damaged on the next read, and no save writes a fresh history.
    EXPECT_EQ(keys.device_history_checked().status, DeviceHistory::Status::damaged);
    // A repeated read names the same copy. If it made another one or lost the name, the owner
    // would be pointed at the wrong file.
    EXPECT_EQ(keys.device_history_checked().kept, read.kept);
    const auto saved = keys.save_device_history({lan_doc_fixture::signed_cert(3)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "기기 이력을 저장하지 못했어요.");
    EXPECT_FALSE(fs::exists(folder.file(lan_mount::kDevicesFile)));
    EXPECT_NE(lan_mount::damaged_history_say(read.kept).find(read.kept), std::string::npos);

    // The owner puts a sound history back: it is read and saved again.
    write_text(folder.file(lan_mount::kDevicesFile), "{\"v\":1,\"certs\":[]}");
    // The test leaves the kept copy in the folder, so this shows that a sound devices.json takes
    // precedence over it and lifts the block on saving.
    EXPECT_EQ(keys.device_history_checked().status, DeviceHistory::Status::ok);
    EXPECT_TRUE(keys.save_device_history({lan_doc_fixture::signed_cert(3)}));
  }
}

TEST(LanDeviceHistory, a_second_damaged_history_gets_a_name_of_its_own) {
  Folder folder;
  const auto keys = folder.keys();
  write_text(folder.file(lan_mount::kDevicesFile), "first");
  const auto first = keys.device_history_checked();
  // The second damaged file is read right after the first, so a name built from a coarse clock
  // alone would repeat and the first copy would be lost.
  write_text(folder.file(lan_mount::kDevicesFile), "second");
  const auto second = keys.device_history_checked();
  ASSERT_EQ(first.status, DeviceHistory::Status::damaged);
  ASSERT_EQ(second.status, DeviceHistory::Status::damaged);
  EXPECT_NE(first.kept, second.kept);
  EXPECT_EQ(read_text(folder.file(first.kept)), "first");
  EXPECT_EQ(read_text(folder.file(second.kept)), "second");
  // Removing every kept copy is the owner's other way out: the history starts empty.
  for (const auto& name : kept_copies(folder))
    fs::remove(folder.file(name));
  // With no devices.json and no copies the answer turns from damaged to missing, using the same
  // keys object: the damaged state follows what lies in the folder.
  EXPECT_EQ(keys.device_history_checked().status, DeviceHistory::Status::missing);
  EXPECT_TRUE(keys.save_device_history({}));
}

}  // namespace
}  // namespace lan_history_test

namespace lan_history_test {
namespace {

TEST(LanDeviceHistory, the_status_tells_the_owner_of_a_damaged_history) {
  Folder folder;
  lan_mount::LanSlot slot;
  const auto keys = folder.keys();
  // A missing history adds nothing to the status; "devices" appears only for a damaged one.
  EXPECT_FALSE(lan_status::sync_status(slot, 0, keys).contains("devices"));
  write_text(folder.file(lan_mount::kDevicesFile), "{");
  // No checked read comes before this call, so sync_status has to find the damage itself and have
  // the file set aside under a name it can report.
  const Json status = lan_status::sync_status(slot, 0, keys);
  // Stops the test here if the member is absent, because the const lookups below need "devices" to
  // exist.
  ASSERT_TRUE(status.contains("devices"));
  const std::string kept = status["devices"]["kept"];
  EXPECT_TRUE(kept.starts_with("devices.json.corrupt-"));
  EXPECT_EQ(status["devices"]["damaged"], true);
  EXPECT_EQ(status["devices"]["say"], lan_mount::damaged_history_say(kept));
  EXPECT_TRUE(lan_status::sync_status(slot, 0, keys).contains("devices")) << "until the owner deals with it";
}

}  // namespace
}  // namespace lan_history_test
