// Arming and the revocation list update killed (SIGKILL) at every file call
// they make: each file is left whole, old or new, and the next arming never
// puts in force a list that lets a revoked device back.
#include <csignal>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "lan/lan_cert.h"
#include "lan/lan_handler.h"
#include "lan/lan_mount.h"
#include "lan/lan_store.h"
#include "slot_fixture.h"
#include "support/file_calls.h"

namespace lan_slot_crash_test {
namespace {

namespace fs = std::filesystem;
using lan_doc_fixture::kNow;
using lan_doc_fixture::signed_list;
using lan_mount::MountState;
using slot_fixture::Folder;
using slot_fixture::read_text;
using slot_fixture::record;

constexpr auto kAt = static_cast<std::uint64_t>(kNow);
const std::string kRevoked = std::string(63, '0') + "a";

// Runs `work` in a child killed at its file call numbered `stop` (the slot's
// writers and the log store counted together); true when the kill came.
bool killed_at(long stop, const std::function<void()>& before, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    before();
    testing_support::LoggingOps ops([stop](long number, const std::string&, const fs::path&, std::string_view,
                                           int) -> std::optional<long> {
      if (number == stop) ::kill(::getpid(), SIGKILL);
      return std::nullopt;
    });
    lan_mount::file_ops_slot().use(&ops);
    lan_store::LanStore::ops().use(&ops);
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return false;
}

// Arms a fresh slot on the folder as the next start would, and answers the
// list it put in force.
Json list_after_restart(const Folder& folder) {
  lan_mount::LanSlot slot;
  EXPECT_EQ(lan_mount::arm_from_disk(slot, folder.dir(), kAt), MountState::on);
  const auto state = slot.state();
  if (!state || !state->auth()->revocation) return Json();
  return *state->auth()->revocation;
}

TEST(LanSlotCrash, arming_killed_at_any_file_call_leaves_whole_files_and_the_revoking_list_in_force) {
  const Json old_list = signed_list(1, {}, kNow - 60'000);
  const Json revoking = signed_list(2, {kRevoked}, kNow);
  long stop = 1;
  for (; stop < 200; ++stop) {
    SCOPED_TRACE("killed at call " + std::to_string(stop));
    Folder folder;
    folder.switch_on();
    folder.store();
    folder.list_file(old_list);
    folder.keys_file(record(1, revoking));
    const bool killed = killed_at(
        stop, [] {},
        [&] {
          lan_mount::LanSlot slot;
          (void)lan_mount::arm_from_disk(slot, folder.dir(), kAt);
        });
    const auto held = folder.keys().revocation_list();
    ASSERT_TRUE(held) << "revocation.json torn: " << read_text(folder.file(lan_mount::kRevocationFile));
    EXPECT_TRUE(*held == old_list || *held == revoking);
    const Json in_force = list_after_restart(folder);
    EXPECT_EQ(in_force, revoking) << "the older list file came back into force";
    if (!killed) break;
  }
  EXPECT_LT(stop, 200) << "arming never finished";
  EXPECT_GT(stop, 3) << "arming made almost no file calls: the kill points were not reached";
}

TEST(LanSlotCrash, a_list_update_killed_at_any_file_call_keeps_the_old_list_or_the_new_one) {
  const Json first = signed_list(2, {kRevoked}, kNow - 60'000);
  const Json newer = signed_list(3, {kRevoked}, kNow);
  long stop = 1;
  for (; stop < 200; ++stop) {
    SCOPED_TRACE("killed at call " + std::to_string(stop));
    Folder folder;
    folder.switch_on();
    folder.store();
    folder.keys_file(record(1, first));
    folder.list_file(first);
    lan_mount::LanSlot slot;
    const bool killed = killed_at(
        stop, [&] { ASSERT_EQ(lan_mount::arm_from_disk(slot, folder.dir(), kAt), MountState::on); },
        [&] { (void)lan_mount::update_revocation(slot, folder.keys(), newer, kAt); });
    const auto held = folder.keys().revocation_list();
    ASSERT_TRUE(held) << "revocation.json torn: " << read_text(folder.file(lan_mount::kRevocationFile));
    EXPECT_TRUE(*held == first || *held == newer);
    const Json in_force = list_after_restart(folder);
    EXPECT_TRUE(in_force == first || in_force == newer);
    EXPECT_TRUE(in_force.contains("revoked") && in_force["revoked"] == Json::array({kRevoked}));
    if (!killed) {
      EXPECT_EQ(*held, newer);
      break;
    }
  }
  EXPECT_LT(stop, 200) << "the update never finished";
  EXPECT_GT(stop, 2) << "the update made almost no file calls";
}

}  // namespace
}  // namespace lan_slot_crash_test
