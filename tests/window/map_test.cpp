/*
 * Drives the page with a script that publishes a shop on the map, closes the shop and withdraws
 * it, then compares what was recorded in three places: the page, map.json on disk and three relay
 * doubles. The script collects its readings in one object and puts them out as JSON in the window
 * title after its last screenshot, so the C++ side takes the shots first and reads the report
 * second. The issuer address read from the page ties the sides together, because the card on each
 * relay must carry the same one.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/relay_double.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using MapWindow = WindowTest;

// The shop map from the desk, like an owner: the sidebar's map row leads to the
// map card, which is filled from the shop settings and published; the shop is
// then closed in the settings pane and finally taken off the map. Each state
// is kept as a screenshot and the relays hold what went out.
const std::string kMapProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const status = () => text('#map-card .map-status');
    const row = () => document.querySelector('.status-row[data-row="map"]');
    const rowState = () => row()?.querySelector('.row-state')?.textContent;

    seen.row = await until(() => row()?.offsetParent && rowState() === '지도: 안 올림');
    row().click();
    seen.card = await until(() => document.querySelector('#map-name')?.offsetParent && status() === '지도: 안 올림');
    seen.filled = await until(() => document.querySelector('#map-name').value === '소나무 카페' &&
                                    document.querySelector('#map-link').value === 'https://sonamu.example.com');
    seen.fixedNote = text('#map-card .map-link-note');
    document.querySelector('[data-category="cafe"]').click();
    document.querySelector('[data-area="wydk8"]').click();
    seen.ready = await until(() => document.querySelector('#map-publish') && !document.querySelector('#map-publish').disabled);
    seen.preview = text('#map-card .map-preview');
    seen.issuer = text('#map-card .map-issuer-address');
    await shot('map-draft');
    document.querySelector('#map-publish').click();
    seen.published = await until(() => text('#map-card .map-result') !== '');
    seen.publishedText = text('#map-card .map-result');
    seen.beat = await until(() => status().startsWith('지도: 올림 · 영업 중 신호 '));
    seen.beatLine = status();
    seen.rowOn = rowState();
    seen.again = text('#map-publish');
    await shot('map-published');

    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return document.querySelector('#shop-closed_now')?.offsetParent;
    });
    document.querySelector('#shop-closed_now').click();
    seen.saved = await until(() => document.querySelector('.shop-save-status')?.textContent === '저장했어요.');
    document.querySelector('[data-page="shop"]').click();
    seen.closed = await until(() => status() === '지도: 올림 · 지금 닫음 — 손님 지도에는 「쉬는 중」으로 보여요');
    await shot('map-closed');

    document.querySelector('#map-withdraw').click();
    seen.asked = await until(() => document.querySelector('.modal:not([hidden]) .modal-actions button:last-child'));
    seen.question = text('.modal:not([hidden])');
    document.querySelector('.modal:not([hidden]) .modal-actions button:last-child').click();
    seen.withdrawn = await until(() => text('#map-card .map-result') === '지도에서 내렸어요.' && status() === '지도: 안 올림');
    seen.withdrawHidden = document.querySelector('#map-withdraw').hidden;
    await shot('map-withdrawn');

    seen.rowAfter = rowState();
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Writes each stored event out as text and parses it again, so the checks work on Json whatever
// type the double keeps. The order of stored() is preserved, and the checks on the first and the
// last event depend on it.
std::vector<Json> stored_events(const doubles::RelayDouble& relay) {
  std::vector<Json> out;
  for (const auto& e : relay.stored())
    out.push_back(Json::parse(e.dump()));
  return out;
}

TEST_F(MapWindow, the_map_card_publishes_then_the_shop_closes_and_leaves_the_map) {
  // The node and the relays are declared before the session, so they are destroyed after it and
  // stay up for as long as the session lives.
  standin::Node node;
  doubles::RelayDouble secure{true};
  doubles::RelayDouble plain_a;
  doubles::RelayDouble plain_b;

  Options options;
  options.script = kMapProbe;
  // The three relays go into one comma-separated variable. The CA file comes from the secure
  // double, the one built with true.
  options.env =
      desk_env({"SABLEWICK_NOSTR_RELAYS=" + secure.url() + "," + plain_a.url() + "," + plain_b.url(),
                "SABLEWICK_EXTRA_CA=" + secure.ca_file().string()});
  // Empty until prepare fills it in; the check of map.json at the end needs this path.
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "shop", node);
    // The probe waits for exactly this name and order address in the card's fields, so a change
    // here has to be made in the script as well.
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 카페"},
                                                        {"order_url", "https://sonamu.example.com"},
                                                        {"chain_asset", "SW.S.SONAMU"}}
                                                       .dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // These are the names the script passes to shot(), in the same order. The report comes after the
  // last of them.
  ASSERT_TRUE(take_shots(session, {"map-draft", "map-published", "map-closed", "map-withdrawn"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["row"], true) << seen.dump();
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["filled"], true) << seen.dump();
  EXPECT_EQ(seen["fixedNote"], "고정 주소예요. 손님 지도의 [가게 열기]가 이 주소를 엽니다.") << seen.dump();
  EXPECT_EQ(seen["ready"], true) << seen.dump();
  // The preview may hold more than the area, so this looks for the area's line inside it instead
  // of comparing the whole text.
  EXPECT_NE(seen["preview"].get<std::string>().find("안양 만안구 · 안양 동안구 · 군포시 (wydk8) 약 5km 칸"),
            std::string::npos)
      << seen.dump();
  // Stands in for a check of the script's "published" flag: if no result had appeared, the text
  // would be empty and differ here.
  EXPECT_EQ(seen["publishedText"],
            "올렸어요. 손님 지도에 곧 보입니다 — 이 컴퓨터가 켜져 있는 동안 「영업 중」으로 떠요.")
      << seen.dump();
  EXPECT_EQ(seen["beat"], true) << seen.dump();
  // The script reads the line as soon as its prefix appears, and the comparison includes the age,
  // so a beat that was just sent must read as one minute.
  EXPECT_EQ(seen["beatLine"], "지도: 올림 · 영업 중 신호 1분 전 보냄") << seen.dump();
  EXPECT_EQ(seen["again"], "고친 내용 다시 올리기") << seen.dump();
  EXPECT_EQ(seen["saved"], true) << seen.dump();
  // True means the whole status line matched, since the script waits for the exact text that says
  // the shop is closed but still on the map.
  EXPECT_EQ(seen["closed"], true) << seen.dump();
  EXPECT_NE(seen["question"].get<std::string>().find("지도에서 내릴까요?"), std::string::npos) << seen.dump();
  EXPECT_NE(seen["question"].get<std::string>().find("손님 지도에서 가게와 「영업 중」 표시가 사라집니다."),
            std::string::npos)
      << seen.dump();
  // Needs two things at once: the result text of the withdrawal and a status line back at "not on
  // the map".
  EXPECT_EQ(seen["withdrawn"], true) << seen.dump();
  EXPECT_EQ(seen["withdrawHidden"], true) << seen.dump();
  EXPECT_EQ(seen["rowOn"], "지도: 올림") << seen.dump();
  EXPECT_EQ(seen["rowAfter"], "지도: 안 올림") << seen.dump();

  // The file says the shop left the map and keeps the card's fields.
  const Json file = Json::parse(testing_support::read_file(app / "map.json"), nullptr, false);
  // Parsing with exceptions off turns a broken or empty file into a discarded value, which is no
  // object, so the test stops here and prints the raw text.
  ASSERT_TRUE(file.is_object()) << testing_support::read_file(app / "map.json");
  EXPECT_EQ(file["registered"], false) << file.dump();
  EXPECT_EQ(file["name"], "소나무 카페") << file.dump();
  EXPECT_EQ(file["category"], "cafe") << file.dump();
  EXPECT_EQ(file["area"], "wydk8") << file.dump();

  // Every relay got the card signed by the address the page showed, a beat,
  // the withdrawal of the presence when the shop closed and, last, the one
  // naming both.
  const std::string issuer = seen["issuer"].get<std::string>();
  // With an empty address the issuer comparison below would prove nothing.
  ASSERT_FALSE(issuer.empty()) << seen.dump();
  for (const auto* relay : {&secure, &plain_a, &plain_b}) {
    const auto events = stored_events(*relay);
    std::vector<int> kinds;
    for (const auto& e : events)
      kinds.push_back(e["kind"].get<int>());
    // Four is the least the steps produce: card, beat, closing, leaving. More is allowed, as
    // further beats may go out. The assertion also keeps front() and back() off an empty list.
    ASSERT_GE(events.size(), 4u) << relay->url();
    EXPECT_EQ(kinds.front(), 31402) << relay->url();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 31403), kinds.end()) << relay->url();
    // The event's content is itself JSON in a string, so it takes a second parse.
    const Json card = Json::parse(events.front()["content"].get<std::string>());
    EXPECT_EQ(card["issuer"], issuer);
    EXPECT_EQ(card["name"], "소나무 카페");
    EXPECT_EQ(card["category"], "cafe");
    EXPECT_EQ(card["area"], "wydk8");
    EXPECT_EQ(card["shopUrl"], "https://sonamu.example.com");
    std::vector<std::size_t> card_tags;
    for (const auto& e : events) {
      // Kind 5 is Nostr's deletion request, and its "a" tags name the addressable events to
      // remove. Counting them tells the two withdrawals apart: for kinds 31402, 31403, 5, 5 the
      // list becomes 1, 2.
      if (e["kind"] != 5) continue;
      std::size_t a_tags = 0;
      for (const auto& t : e["tags"])
        if (t[0] == "a") ++a_tags;
      card_tags.push_back(a_tags);
    }
    // The closing names the presence only; leaving the map names both, and comes last.
    ASSERT_GE(card_tags.size(), 2u) << relay->url();
    EXPECT_EQ(card_tags.front(), 1u) << relay->url();
    EXPECT_EQ(card_tags.back(), 2u) << relay->url();
    // A beat sent after the withdrawal would put 31403 last and fail here.
    EXPECT_EQ(kinds.back(), 5) << relay->url();
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
