#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/relay_double.h"
#include "support/nostr_oracle.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using FanclubWindow = WindowTest;

// The fan club box on the talk page, like an owner who issued an album: the
// box mounts in the talk page's slot, folded; opened, it lists the wallet's
// assets with their rooms, says why fans cannot be counted on a node without
// the asset index, sends one announcement into the album's room after asking,
// and opens the room maker for an issued asset without a room. Names from the
// relays stay text.
const std::string kFanclubProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-page="talk"]').click();
    seen.mounted = await until(() => document.querySelector('#fanclub-box .fan-card'));
    seen.folded = !document.querySelector('#fanclub-box details').open;
    document.querySelector('#fan-toggle').click();
    seen.rows = await until(() => document.querySelectorAll('#fanclub-box .fan-row').length === 3);
    seen.say = text('#fanclub-box .fan-say');
    // The cautions are long: only a difference comes back.
    const limits = [...document.querySelectorAll('#fanclub-box .fan-limit-lines li')].map((li) => li.textContent);
    seen.limits = JSON.stringify(limits) === JSON.stringify(LIMITS) ? 'same' : limits;
    seen.mine = text('.fan-row[data-asset="SABLE"] .fan-mine');
    seen.roomNames = text('.fan-row[data-asset="SABLE"] .fan-room-names');
    seen.quiet = text('.fan-row[data-asset="QUIET"] .fan-room-line');
    document.querySelector('.fan-row[data-asset="SABLE"] .fan-count').click();
    seen.counted = await until(() => text('.fan-row[data-asset="SABLE"] .fan-holders') !== '');
    seen.count = text('.fan-row[data-asset="SABLE"] .fan-holders');
    document.querySelector('.fan-row[data-asset="SABLE"] input[type=checkbox]').click();
    document.querySelector('#fan-text').value = '새 음반이 나왔어요 <b>굵게</b>';
    document.querySelector('#fan-link').value = 'https://sable.example/album';
    document.querySelector('#fan-send').click();
    seen.asked = await until(() => text('.modal:not([hidden]) .modal-title') === '이 글을 보낼까요?');
    seen.question = text('.modal:not([hidden]) .confirm-lines');
    await shot('fanclub-confirm');
    document.querySelector('.modal:not([hidden]) .modal-actions .primary-btn').click();
    seen.sent = await until(() => text('#fanclub-box .fan-sent-say') !== '', 1500);
    seen.sentSay = text('#fanclub-box .fan-sent-say');
    seen.went = [...document.querySelectorAll('#fanclub-box .fan-went li .fan-place')].map((e) => e.textContent);
    seen.markup = document.querySelectorAll('#fanclub-box img, #fanclub-box b').length;
    document.querySelector('#fanclub-box .fan-result').scrollIntoView({ block: 'end' });
    await shot('fanclub-sent');
    // An issued asset without a room opens the talk page's room maker for it.
    seen.mineLine = text('.fan-row[data-asset="MINE"] .fan-room-line p');
    document.querySelector('.fan-row[data-asset="MINE"] .fan-make-room').click();
    const maker = () => document.querySelector('.talk-maker');
    seen.maker = await until(() => maker() && !maker().hidden && maker().querySelector('[data-field="room-asset"]').value === 'MINE');
    seen.makerName = maker().querySelector('[data-field="room-name"]').value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(FanclubWindow, the_box_lists_the_assets_and_sends_one_announcement_into_the_album_room) {
  standin::Node node;
  // Five entries make three rows: SABLE, QUIET and MINE. The names ending in "!" get no row of
  // their own. SABLE has such a partner and is expected to be shown as issued by the owner, while
  // QUIET has none and is expected to be shown as someone else's.
  Json assets = Json::object();
  assets["SABLE"] = Json{{"amount", 10}};
  assets["SABLE!"] = Json{{"amount", 1}};
  assets["QUIET"] = Json{{"amount", 1}};
  assets["MINE"] = Json{{"amount", 3}};
  assets["MINE!"] = Json{{"amount", 1}};
  node.rpc("standin_set", Json::array({Json{{"assets", assets}}}));

  // Would become an image element if it were inserted as markup. The same string is expected back
  // unchanged in the room list and in the list of places the post went to.
  const std::string room_name = "<img src=x onerror=alert(1)>";
  // Dated ten minutes back, so the room is older than the announcement sent into it.
  const Json room = nostr_oracle::room("0000000000000000000000000000000000000000000000000000000000000007",
                                       room_name, "SABLE", static_cast<std::int64_t>(::time(nullptr)) - 600);

  doubles::RelayDouble secure{true};
  doubles::RelayDouble plain;
  // Both relays return the same room event, so the counts of one room below also show that it is
  // not counted once for each relay.
  for (auto* relay : {&secure, &plain})
    relay->store(doubles::RelayJson::parse(room.dump()));

  Options options;
  // The four cautions every answer carries, as the box must show them.
  const Json limits = Json::array(
      {"「1년 회원권」처럼 기간을 정할 수는 없습니다. 자산은 한 번 보내면 그분 것이고, 우리가 도로 "
       "가져올 수 없습니다. 해마다 끊고 싶으시면 새 자산(예: FANCLUB.2026 → FANCLUB.2027)을 내고 그 "
       "해의 방을 새 자산으로 거는 방법뿐입니다.",
       "자산으로 잠근 방은 「쓰기」만 막습니다. 「읽기」는 누구나 됩니다 — 자산이 없는 분도 이 방의 "
       "글을 전부 볼 수 있습니다. 팬을 모으는 데는 그게 나을 수 있지만, 비밀 이야기는 여기 쓰시면 안 "
       "됩니다.",
       "이 규칙은 우리 앱과 우리 릴레이가 지킵니다. 다른 Nostr 프로그램으로는 자산 없이도 그 방에 글을 "
       "쓸 수 있습니다. 「비밀방」이 아니라 「단골 방」입니다.",
       "방에 붙은 자산 이름은 그 방을 만든 분이 스스로 적은 것입니다. 남이 같은 자산 이름으로 방을 하나 "
       "더 만들 수도 있으니, 보내시기 전에 방 이름을 확인해 주세요."});
  // The probe compares the cautions on the page with a constant named LIMITS, so the definition
  // has to come before it. The dumped JSON array serves directly as a JavaScript literal.
  options.script = "const LIMITS = " + limits.dump() + ";\n" + kFanclubProbe;
  // The program is pointed at both relays, and the secure one's CA file is passed along with their
  // addresses.
  options.env = desk_env({"SABLEWICK_PHONE_PORT=" + std::to_string(standin::free_port()),
                          "SABLEWICK_NOSTR_RELAYS=" + secure.url() + "," + plain.url(),
                          "SABLEWICK_EXTRA_CA=" + secure.ca_file().string()});
  options.prepare = [&](const fs::path& home) { const fs::path app = make_app(home, "wallet", node); };
  // Declared after the node and the relays, so it is destroyed before them and they outlive the
  // program that talks to them.
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"fanclub-confirm", "fanclub-sent"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["mounted"], true) << seen.dump();
  EXPECT_EQ(seen["folded"], true) << seen.dump();
  ASSERT_EQ(seen["rows"], true) << seen.dump();
  // Three rows, of which SABLE alone has a room on the relays.
  EXPECT_EQ(seen["say"], "자산 3개 중 1개에 팬 방이 있습니다.") << seen.dump();
  EXPECT_EQ(seen["limits"], "same") << seen.dump();
  EXPECT_EQ(seen["mine"], "내가 낸 자산") << seen.dump();
  EXPECT_EQ(seen["roomNames"], room_name) << seen.dump();
  EXPECT_EQ(seen["quiet"],
            "제가 낸 자산이 아닙니다 — 팬 방은 낸 분이 엽니다. "
            "그래도 여시려면 「이야기 → 방 만들기」에서 이 자산을 고르세요.")
      << seen.dump();
  // The holder count was requested for SABLE; the expected answer is the reason it cannot be
  // given, not a number or an empty line.
  EXPECT_EQ(
      seen["count"],
      "자산 색인이 꺼져 있어 몇 분이 가졌는지 셀 수 없습니다. 「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 "
      "노드를 다시 시작하세요. 이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 "
      "켜세요.")
      << seen.dump();
  ASSERT_EQ(seen["asked"], true) << seen.dump();
  // Just SABLE's checkbox was ticked, and it has one room.
  EXPECT_EQ(seen["question"],
            "자산 1개, 방 1곳에 갑니다. 올린 글은 되돌릴 수 없고, 자산이 없는 분도 읽을 수 있습니다.")
      << seen.dump();
  ASSERT_EQ(seen["sent"], true) << seen.dump();
  // Counts rooms, not relays: the post reaches two relays and the answer is still 1.
  EXPECT_EQ(seen["sentSay"], "1곳에 보냈습니다.") << seen.dump();
  EXPECT_EQ(seen["went"], Json::array({room_name})) << seen.dump();
  // Counts img and b elements inside the box. The room name would add the first kind and the
  // announcement's text the second if either were parsed as markup.
  EXPECT_EQ(seen["markup"], 0) << seen.dump();
  EXPECT_EQ(seen["mineLine"],
            "아직 방이 없습니다. 「방 만들기」를 누르면 「이야기」로 가고, 이 자산이 골라져 있습니다.")
      << seen.dump();
  // True only when the maker is visible and its asset field already holds MINE; the suggested name
  // below is built from that asset.
  EXPECT_EQ(seen["maker"], true) << seen.dump();
  EXPECT_EQ(seen["makerName"], "MINE 팬 방") << seen.dump();

  // The relays got one post in the room, as nostr-tools checks it.
  for (const auto* relay : {&secure, &plain}) {
    std::vector<Json> posts;
    // The relay also stores the room event itself, so the posts are picked out by kind 42, the
    // channel message.
    for (const auto& e : relay->stored())
      if (e["kind"] == 42) posts.push_back(Json::parse(e.dump()));
    // A post sent twice under different ids would make this 2, and a lost one 0. It must hold
    // before posts[0] is read.
    ASSERT_EQ(posts.size(), 1u) << relay->url();
    // Text and link are joined by one line break, and the angle brackets travel unescaped; keeping
    // them as text is left to the page that displays them.
    EXPECT_EQ(posts[0]["content"], "새 음반이 나왔어요 <b>굵게</b>\nhttps://sable.example/album");
    // Ties the post to the room by its event id, marked as the root, with the relay hint left
    // empty.
    EXPECT_EQ(posts[0]["tags"][0], Json::array({"e", room["id"], "", "root"}));
    EXPECT_TRUE(nostr_oracle::verified(posts[0])) << posts[0].dump();
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
