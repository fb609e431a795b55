// A damaged request list as the desk meets it when it opens: kept aside,
// told to the owner, and no automatic payment until a day has passed.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desk_phone.h"
#include "pairing/desk_files.h"
#include "support/testing.h"

namespace desk_files_hold_test {
namespace {

using desk_testing::DeskRig;
using desk_testing::Phone;
namespace desk = pairing::desk;

TEST(PairingDamagedFilesAtTheDesk, payments_wait_for_the_owner_while_the_days_requests_are_unknown) {
  DeskRig rig;
  Phone phone;
  rig.pair(phone, desk_testing::phone_money(100));
  (void)rig->save_peers();
  testing_support::write_file(rig.dir / "requests.json", "[{\"id\":");
  rig.reopen();
  ASSERT_EQ(rig->reports.size(), 1u);
  EXPECT_NE(rig->reports[0].find("requests.json"), std::string::npos);
  ASSERT_EQ(rig->peers.peers.size(), 1u) << "the phone stays paired";

  rig.now = desk_testing::kT0 + 1000;
  rig.run(rig->handle_event(phone.message("req.send", desk_testing::send_body(1), rig.now), rig.now));
  const auto* request = rig.request(phone.last_id);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->mode, pairing::proto::Decision::desktop_confirm);
  EXPECT_EQ(request->status, desk::Status::waiting);
  EXPECT_EQ(rig.backend.sends, 0);
  auto told = rig.take(phone);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["body"]["status"], "desktop_confirm");

  // A restart on the rewritten list still holds them; a day later they go alone again.
  rig.reopen();
  EXPECT_TRUE(rig->reports.empty());
  EXPECT_TRUE(rig->payments_held(rig.now));
  // The copy is stamped with the wall clock of the opening that moved it.
  const std::int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  EXPECT_FALSE(rig->payments_held(wall + desk::kDayMs + 60'000));
}

}  // namespace
}  // namespace desk_files_hold_test
