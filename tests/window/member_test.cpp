/*
 * Registers a gym member on a number the wallet already holds and lets them in through a door,
 * then checks the page, the relay double, the pass file and the node's request log against each
 * other. The assets are issued on the chain before the program starts, and the request log is
 * cleared afterwards so that it speaks for the program alone. The script sets policy, group and
 * door through the bridge first, because the member sheet and the check-in build on them. Its
 * readings come back as one JSON report after the last screenshot.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/shelly_double.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using MemberWindow = WindowTest;

// The member page at the counter, like an owner with a door on a Shelly relay:
// the member-data policy and a group are set, the door is registered, a member
// is registered on a member number the wallet already holds (nothing is
// issued), and then found and let in. The relay gets one switch request, the
// pass one visit and the door log one entry.
const std::string kMemberProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const type = (sel, value) => { const el = document.querySelector(sel); el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
    document.querySelector('[data-goto="door"]').click();
    seen.page = await until(() => document.querySelector('.member-roster')?.offsetParent);

    // The policy, a group and the door, through the bridge as the panels send them.
    seen.policy = (await call('member_privacy_set', { level: 'name_last4', retentionMonths: 3 })).value;
    seen.groups = (await call('member_groups_set', { groups: ['아침반'] })).value;
    seen.saveDoor = await call('door_save', { id: '정문', name: '정문', ip: SHELLY, gen: 2, channel: 0, seconds: 5, user: 'admin', password: 'door-pass' });
    // The door panel loads the list, and check-in takes its first door.
    document.querySelector('[data-act="panel-doors"]').click();
    seen.door = await until(() => [...document.querySelectorAll('.door-list *')].some((e) => e.textContent === '정문'));
    seen.doors = (await call('door_list')).value;
    await shot('member-panels');
    document.querySelector('[data-act="panel-doors"]').click();
    document.querySelector('[data-act="new-member"]').click();
    const number = () => document.querySelector('.member-sheet [data-f="number"]');
    seen.numbers = await until(() => [...(number()?.options ?? [])].some((o) => o.value === 'GYM/M#GM7C'));
    seen.offered = [...number().options].map((o) => o.textContent);
    number().value = 'GYM/M#GM7C';
    number().dispatchEvent(new Event('change'));
    seen.numberNote = text('.member-sheet .member-number-note');
    seen.range = await until(() => text('.member-sheet .member-range').includes(' ~ '));
    document.querySelector('.member-sheet [data-f="name"]').value = '김하늘';
    document.querySelector('.member-sheet [data-f="phone"]').value = '010-1234-5678';
    document.querySelector('.member-sheet [data-f="consent"]').checked = true;
    seen.consentText = text('.member-sheet .member-consent-text');
    seen.chips = [...document.querySelectorAll('.member-sheet [data-group]')].map((b) => b.dataset.group);
    document.querySelector('.member-sheet [data-group="아침반"]')?.click();
    await shot('member-sheet');
    document.querySelector('.member-sheet [data-act="save"]').click();
    seen.saved = await until(() => text('.member-sheet .card-title') === '회원 고치기');
    seen.savedLine = text('.member-sheet .member-sheet-line');
    seen.listed = await until(() => document.querySelector('.member-row[data-asset="GYM/M#GM7C"]'));
    const search = document.querySelector('.member-search');
    search.value = '하늘';
    search.dispatchEvent(new Event('input'));
    const card = () => document.querySelector('.member-card[data-asset="GYM/M#GM7C"]');
    seen.found = await until(() => card()?.querySelector('[data-act="enter"]'));
    seen.verdict = card().querySelector('.member-verdict').textContent;
    card().querySelector('[data-act="enter"]').click();
    seen.entered = await until(() => text('.member-line').startsWith('입장'));
    seen.line = text('.member-line');
    await shot('member-entered');
    seen.log = (await call('door_log')).value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(MemberWindow, registers_a_member_on_a_held_number_and_lets_them_in_through_the_door_once) {
  standin::Node node;
  // The nested braces make an array holding one object, [{"blocks":3}], which is the parameter
  // list of the call.
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  // By Ravencoin's rules the issues below burn 500 for GYM, 100 for GYM/M and 5 for each of two
  // numbers, 610 RVN together, so 3000 covers them with room for fees.
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  // Parents come before children: GYM, then GYM/M, then the numbers below it. A block after each
  // step confirms the parent before the next issue builds on it.
  node.rpc("issue", Json::array({"GYM", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("issue", Json::array({"GYM/M", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  // The tags become GYM/M#GM7C and GYM/M#TEQ6. The probe registers the first and leaves the other
  // unused.
  node.rpc("issueunique", Json::array({"GYM/M", Json::array({"GM7C", "TEQ6"})}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  // Has to follow the last issue and precede the session. Otherwise the setup's own "issue" calls
  // would still be in the log and fail the check at the end of the test.
  node.rpc("standin_requests_clear");

  doubles::ShellyDouble::Options relay_options;
  // The same password as in the script's door_save call; the two must change together.
  relay_options.password = "door-pass";
  doubles::ShellyDouble relay(relay_options);

  Options options;
  // The relay's address is known just at run time, while the probe is a constant, so the address
  // goes in front as a script constant that door_save reads.
  options.script = "const SHELLY = '" + relay.address() + "';\n" + kMemberProbe;
  options.env = desk_env();
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "shop", node);
    // The shop's asset is GYM, the root above the member numbers issued earlier.
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 짐"}, {"asset", "GYM"}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The last shot comes after the entry, and the script then still reads the door log, so the
  // report is complete when it arrives.
  ASSERT_TRUE(take_shots(session, {"member-panels", "member-sheet", "member-entered"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["page"], true) << seen.dump();
  // The script sends retentionMonths and the answer carries retention_months. The level decides
  // how much of the phone number is kept, as the pass check below shows.
  EXPECT_EQ(seen["policy"], Json::parse(R"({"level":"name_last4","retention_months":3})")) << seen.dump();
  EXPECT_EQ(seen["groups"], Json::array({"아침반"})) << seen.dump();
  EXPECT_EQ(seen["door"], true) << seen.dump();
  // Stops unless there is exactly one door, since the next line reads the first entry and check-in
  // uses the first door.
  ASSERT_EQ(seen["doors"]["doors"].size(), 1u) << seen.dump();
  EXPECT_EQ(seen["doors"]["doors"][0]["ip"], relay.address()) << seen.dump();
  // The group was stored before the sheet was opened, and the sheet must offer it as a button.
  EXPECT_EQ(seen["chips"], Json::array({"아침반"})) << seen.dump();
  ASSERT_EQ(seen["numbers"], true) << seen.dump();
  const Json offered = seen["offered"];
  // The offered texts are Json values, so the text searched for is wrapped in Json as well.
  EXPECT_NE(std::find(offered.begin(), offered.end(), Json("GM7C · 여분")), offered.end()) << seen.dump();
  // Issuing a new number is the last choice and would burn RVN. The script picks GYM/M#GM7C by its
  // value, so it doesn't depend on the order.
  EXPECT_EQ(offered.back(), "새로 발급 (5 RVN 소각)") << seen.dump();
  EXPECT_EQ(seen["numberNote"], "이미 있는 번호를 씁니다 — 소각되는 RVN이 없습니다") << seen.dump();
  EXPECT_EQ(seen["range"], true) << seen.dump();
  // Looks just for the digit, which has to come from the three months set in the policy.
  EXPECT_NE(seen["consentText"].get<std::string>().find("3"), std::string::npos) << seen.dump();
  // The sheet's title changes to the editing one after saving. Without that there is no pass to
  // find or let in, so the test stops here.
  ASSERT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_EQ(seen["savedLine"], "저장했습니다") << seen.dump();
  EXPECT_EQ(seen["listed"], true) << seen.dump();
  ASSERT_EQ(seen["found"], true) << seen.dump();
  // Read before the enter button is pressed, so it is the verdict on a pass without visits.
  EXPECT_EQ(seen["verdict"], "들어오세요") << seen.dump();
  ASSERT_EQ(seen["entered"], true) << seen.dump();
  EXPECT_EQ(seen["line"], "입장 · 문 열렸습니다") << seen.dump();

  // One pulse at the relay, after its Digest login.
  EXPECT_EQ(relay.switched(), std::vector<std::string>{"/rpc/Switch.Set?id=0&on=true&toggle_after=5"});

  // One visit on the pass, which was saved on the held number.
  const Json book = Json::parse(testing_support::read_file(app / "passes.json"), nullptr, false);
  // A missing or broken file fails here and prints its raw text, because parsing runs with
  // exceptions off.
  ASSERT_TRUE(book.is_object()) << testing_support::read_file(app / "passes.json");
  ASSERT_EQ(book["passes"].size(), 1u) << book.dump();
  const Json& pass = book["passes"][0];
  EXPECT_EQ(pass["asset"], "GYM/M#GM7C") << pass.dump();
  EXPECT_EQ(pass["name"], "김하늘") << pass.dump();
  // The script typed 010-1234-5678. Under name_last4 the last four digits are stored and the rest
  // is not.
  EXPECT_EQ(pass["phone"], "5678") << pass.dump();
  // A single press of the enter button must count as one visit, just as it gave the relay one
  // request.
  EXPECT_EQ(pass["visits"].size(), 1u) << pass.dump();
  EXPECT_EQ(pass["groups"], Json::array({"아침반"})) << pass.dump();

  // One log entry: the door opened for that member.
  ASSERT_EQ(seen["log"]["log"].size(), 1u) << seen.dump();
  const Json& entry = seen["log"]["log"][0];
  // Asset, door and result together tie the entry to this member and this door.
  EXPECT_EQ(entry["asset"], "GYM/M#GM7C") << entry.dump();
  EXPECT_EQ(entry["door"], "정문") << entry.dump();
  EXPECT_EQ(entry["opened"], true) << entry.dump();

  // Nothing was issued: the number was already on the chain.
  for (const Json& r : node.rpc("standin_requests"))
    EXPECT_NE(r.value("method", ""), "issue") << r.dump();

  // Keeps a fatal failure inside the helper from passing unnoticed here: an ASSERT in a called
  // function returns from that function alone.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
