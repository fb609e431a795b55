/*
 * Runs the talk page against local Nostr relays and checks both what the page shows and what the
 * program publishes. Events are signed outside the program by the oracle script and served by the
 * relay doubles, while a key file written before the start decides whom the program signs as. Each
 * probe drives the page and reports what it read. Where the program publishes, the relay's log
 * then gives the events as they arrived. The unread case works the other way round: its post is
 * signed and stored only after the probe says that the first read is over.
 */
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/node_relay.h"
#include "doubles/relay_double.h"
#include "doubles/translate_double.h"
#include "support/oracle.h"
#include "window/session.h"

namespace window_testing {
namespace {

using TalkWindow = WindowTest;

// The talk page in the window: rooms from a relay that also serves a forged
// room and posts with markup, which show as text or not at all; a room made
// from the "방 만들기" box, opened, and renamed from its settings. The relay
// checks every event the program signed with nostr-tools.
const std::string kTalkProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const type = (sel, value) => { const el = document.querySelector(sel); el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
    const names = () => [...document.querySelectorAll('#page-talk .talk-room-btn-name')].map((e) => e.textContent);
    document.querySelector('[data-page="talk"]').click();
    seen.rooms = await until(() => names().includes('<img src=x onerror=alert(1)>'));
    seen.names = names();
    seen.post = await until(() => document.querySelector('#page-talk .talk-content'));
    seen.posts = [...document.querySelectorAll('#page-talk .talk-content')].map((e) => e.textContent);
    seen.markupElements = document.querySelectorAll('#page-talk script, #page-talk img, #page-talk b').length;
    await shot('talk-rooms');

    document.querySelector('[data-act="talk-maker"]').click();
    seen.maker = await until(() => document.querySelector('[data-field="room-asset"] option'));
    seen.firstChoice = text('[data-field="room-asset"] option');
    type('[data-field="room-name"]', ' 소나무 이야기 ');
    type('[data-field="room-about"]', '오늘의 빵');
    document.querySelector('[data-act="talk-make"]').click();
    seen.made = await until(() => text('#page-talk .talk-rooms > .talk-line') === '방을 만들었습니다' && names().includes('소나무 이야기'));
    const made = [...document.querySelectorAll('#page-talk .talk-room-btn')].find((b) => b.querySelector('.talk-room-btn-name')?.textContent === '소나무 이야기');
    made.click();
    seen.settings = await until(() => !document.querySelector('[data-act="talk-settings"]').hidden && text('#page-talk .talk-empty') === '아직 글이 없습니다.');
    await shot('talk-made');

    document.querySelector('[data-act="talk-settings"]').click();
    type('[data-field="meta-name"]', '소나무 수다');
    document.querySelector('[data-act="talk-meta-save"]').click();
    seen.renamed = await until(() => document.querySelector('.talk-settings .talk-line p') && names().includes('소나무 수다'));
    seen.renameLines = [...document.querySelectorAll('.talk-settings .talk-line p')].map((e) => e.textContent);
    await shot('talk-renamed');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Follows rooms in both directions: those served by the relay must show as plain text or be left
// out, and the one made in the page must reach the relay correctly signed, first as a new room and
// then as a rename.
TEST_F(TalkWindow, the_talk_page_lists_signed_rooms_as_text_makes_a_room_and_renames_it) {
  // Two fixed keys keep the owner apart from everyone else: this one goes into the key file, and
  // the other signs whatever the relay serves.
  const std::string sk_mine = "0000000000000000000000000000000000000000000000000000000000000003";
  const std::string sk_other = "0000000000000000000000000000000000000000000000000000000000000005";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  Json sign = Json::array();
  // Adds an unsigned kind 40 event, the one that creates a channel in Nostr. An event's content is
  // a string, so the room's fields are dumped to JSON text inside the outer JSON.
  auto room = [&](const std::string& name, const std::string& about, std::int64_t at) {
    sign.push_back({{"sk", sk_other},
                    {"kind", 40},
                    {"created_at", at},
                    {"tags", Json::array({Json::array({"t", "ravencoin"})})},
                    {"content", Json{{"name", name}, {"about", about}, {"asset", ""}}.dump()}});
  };
  // Run as markup, the name would raise an alert and the description would change the title, which
  // is also the channel the probe reports through.
  room("<img src=x onerror=alert(1)>", "<script>document.title='HACKED'</script>", now - 600);
  // This one is signed properly like the others and is only spoiled when it is handed to the relay
  // below.
  room("위조된 방", "", now - 500);
  sign.push_back({{"sk", sk_other},
                  {"kind", 1},
                  {"created_at", now - 300},
                  {"tags", Json::array({Json::array({"t", "ravencoin"})})},
                  {"content", "<b>굵게</b> <script>document.title='HACKED'</script>"}});
  // The results are used by position below, in the order of "sign": the markup room, the room to
  // be forged, then the post.
  const Json events = oracle::run("nostr_event.mjs", Json{{"sign", sign}})["signed"];
  // The "forge" entry asks the relay to serve the second room with a bad signature. The program
  // has to notice that by itself and leave the room out of the list.
  doubles::NodeRelay relay(Json::array(
      {{{"event", events[0]}}, {{"event", events[1]}, {"forge", "sig"}}, {{"event", events[2]}}}));
  doubles::RelayDouble plain_a;
  doubles::RelayDouble plain_b;

  Options options;
  options.script = kTalkProbe;
  // The relays go in as one comma-separated list. The checking relay has a certificate authority
  // of its own, which the program must be told about before it can accept the connection.
  options.env = desk_env({"SABLEWICK_NOSTR_RELAYS=" + relay.url() + "," + plain_a.url() + "," + plain_b.url(),
                          "SABLEWICK_EXTRA_CA=" + relay.ca_file().string()});
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop");
    // Written before the program starts, so it finds a key already there and the test knows which
    // one it signs with.
    testing_support::write_file(app / "talkkey.json",
                                Json{{"sk", sk_mine}, {"from", "random"}, {"path", "random"}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"talk-rooms", "talk-made", "talk-renamed"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  // Later steps build on this one, so the test stops here when the rooms never came; independent
  // readings use EXPECT and let the rest be checked too.
  ASSERT_EQ(seen["rooms"], true) << seen.dump();
  // The first name is in none of the served events, so it is the program's own entry. The forged
  // room must be missing, and the markup name must read exactly as it was sent.
  EXPECT_EQ(seen["names"], Json::array({"레이븐 이야기", "<img src=x onerror=alert(1)>"})) << seen.dump();
  EXPECT_EQ(seen["posts"], Json::array({"<b>굵게</b> <script>document.title='HACKED'</script>"}))
      << seen.dump();
  // The text of a parsed script element would still read like text, so the page is also searched
  // for the elements themselves.
  EXPECT_EQ(seen["markupElements"], 0) << seen.dump();
  EXPECT_EQ(seen["firstChoice"], "누구나 (자산 없이)") << seen.dump();
  ASSERT_EQ(seen["made"], true) << seen.dump();
  EXPECT_EQ(seen["settings"], true) << seen.dump();
  ASSERT_EQ(seen["renamed"], true) << seen.dump();
  // The list is shown to have an entry before its first one is read.
  ASSERT_FALSE(seen["renameLines"].empty()) << seen.dump();
  // The line counts one relay out of one, not out of the three given in the environment.
  EXPECT_EQ(seen["renameLines"][0], "이름을 바꿨어요. 공개 릴레이 1곳 중 1곳이 받았어요.") << seen.dump();

  // What the program signed, as nostr-tools read it at the relay.
  std::vector<Json> published;
  // Going through text turns each log entry into the test's own Json, whatever JSON type the log
  // uses.
  for (const auto& line : relay.logged("EVENT"))
    published.push_back(Json::parse(line.dump()));
  // Making the room and renaming it may publish one event each and nothing more. The exact count
  // also makes the two indexes below valid.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0]["event"]["kind"], 40);
  // Compared as text, so the order of the keys and the lack of spaces between them count. The name
  // was typed with a space at each end, and both must be gone.
  EXPECT_EQ(published[0]["event"]["content"], R"({"name":"소나무 이야기","about":"오늘의 빵","asset":""})");
  EXPECT_EQ(published[1]["event"]["kind"], 41);
  // Kind 41 carries the channel's new details. The description was not touched in the settings, so
  // it has to be carried over from the first event and not sent empty.
  EXPECT_EQ(published[1]["event"]["content"], R"({"name":"소나무 수다","about":"오늘의 빵","picture":""})");
  for (const auto& line : published) {
    // Both flags are the relay's findings: the first that the signature holds, the second that the
    // content is written the way JavaScript's compact JSON would be.
    EXPECT_EQ(line["verified"], true) << line.dump();
    EXPECT_EQ(line["stringified"], true) << line.dump();
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// The talk page's own things, in the window: the owner's talk name read from
// the relays and saved, beside the own post at once; automatic translation
// switched on, which asks the translation service about the English post
// only; a deletion request of the own post after the question; and the
// profile page showing the same name.
const std::string kTalkOwnProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const post = (words) => [...document.querySelectorAll('#page-talk .talk-post')].find((p) => p.querySelector('.talk-content')?.textContent === words);
    const author = (words) => post(words)?.querySelector('.talk-author')?.textContent ?? '';
    document.querySelector('[data-page="talk"]').click();
    seen.loaded = await until(() => post('제 빵집 글입니다') && document.querySelector('#page-talk [data-field="talk-name"]').value === '옛 빵집');
    // The names beside posts come from a read of their own, after the posts.
    await until(() => author('Fresh bread is out') === '<b>이웃</b>');
    seen.otherName = author('Fresh bread is out');
    seen.autoOff = document.querySelector('#page-talk [data-field="talk-auto"]').checked;
    const auto = document.querySelector('#page-talk [data-field="talk-auto"]');
    auto.click();
    seen.translated = await until(() => post('Fresh bread is out')?.querySelector('.talk-translation')?.textContent !== '');
    seen.translation = post('Fresh bread is out').querySelector('.talk-translation').textContent;
    seen.koreanTranslation = post('오늘 새 빵 나왔나요?').querySelector('.talk-translation').textContent;
    seen.switchKept = localStorage.getItem('sablewick-talk-auto-translate');

    const name = document.querySelector('#page-talk [data-field="talk-name"]');
    name.value = ' 소나무 빵집 ';
    document.querySelector('#page-talk [data-act="talk-name-save"]').click();
    seen.saved = await until(() => text('#page-talk .talk-name .talk-line') !== '');
    seen.savedLine = text('#page-talk .talk-name .talk-line');
    seen.ownAuthor = author('제 빵집 글입니다');
    await shot('talk-own');

    seen.deleteButtons = document.querySelectorAll('#page-talk [data-act="delete-request"]').length;
    post('제 빵집 글입니다').querySelector('[data-act="delete-request"]').click();
    seen.asked = await until(() => text('.modal:not([hidden]) .modal-title') === '지워 달라고 요청할까요?');
    seen.question = text('.modal:not([hidden]) .modal-text');
    document.querySelector('.modal:not([hidden]) .modal-actions .primary-btn').click();
    seen.deleted = await until(() => post('제 빵집 글입니다').querySelector('.talk-delete-line').textContent !== '' && !post('제 빵집 글입니다').querySelector('.talk-delete-line').textContent.endsWith('…'));
    seen.deleteSay = post('제 빵집 글입니다').querySelector('.talk-delete-line').textContent;
    post('제 빵집 글입니다').scrollIntoView({ block: 'center' });
    await shot('talk-delete-asked');
    seen.markup = document.querySelectorAll('#page-talk b').length;

    // The profile page reads the name just saved back from the relays.
    document.querySelector('[data-page="profile"]').click();
    const field = (name) => document.querySelector(`#page-profile [data-field="${name}"]`)?.value ?? '';
    seen.profile = await until(() => field('talk-name') !== '');
    seen.profileFields = [field('talk-name'), field('talk-about'), field('talk-picture')];
    await shot('talk-profile-page');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Takes the owner's side of the page in one run: saving a name, translating by itself and asking
// for a deletion. The two publishing steps come in a fixed order, which the checks on the relay's
// log rely on.
TEST_F(TalkWindow, names_the_owner_translates_by_itself_and_asks_to_delete_an_own_post) {
  const std::string sk_mine = "0000000000000000000000000000000000000000000000000000000000000003";
  const std::string sk_other = "0000000000000000000000000000000000000000000000000000000000000005";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const Json tags = Json::array({Json::array({"t", "ravencoin"})});
  Json sign = Json::array();
  auto note = [&](const std::string& sk, const std::string& content, std::int64_t at) {
    sign.push_back({{"sk", sk}, {"kind", 1}, {"created_at", at}, {"tags", tags}, {"content", content}});
  };
  // Adds a kind 0 event, a user's profile. It is dated an hour back so that the name saved during
  // the test is the newer one; for this kind the newest event replaces the older.
  auto profile = [&](const std::string& sk, const std::string& name, const std::string& about) {
    sign.push_back({{"sk", sk},
                    {"kind", 0},
                    {"created_at", now - 3600},
                    {"tags", Json::array()},
                    {"content", Json{{"name", name}, {"about", about}, {"picture", ""}}.dump()}});
  };
  note(sk_other, "Fresh bread is out", now - 400);
  note(sk_other, "오늘 새 빵 나왔나요?", now - 300);
  // This is the third event signed, so its id is events[2]["id"], which the deletion check below
  // uses. A note added before it would shift that index.
  note(sk_mine, "제 빵집 글입니다", now - 200);
  // The description is never edited in the page. It is here to show that saving a new name does
  // not wipe the rest of the profile.
  profile(sk_mine, "옛 빵집", "동네 빵집");
  profile(sk_other, "<b>이웃</b>", "");
  const Json events = oracle::run("nostr_event.mjs", Json{{"sign", sign}})["signed"];
  Json serve = Json::array();
  // Each event is served just as it was signed, with nothing forged in this case.
  for (const auto& event : events)
    serve.push_back({{"event", event}});
  doubles::NodeRelay relay(serve);
  doubles::RelayDouble plain_a;
  doubles::RelayDouble plain_b;
  doubles::TranslateDouble translator;
  // Both authorities in one file: the relay's and the translation service's.
  testing_support::TempDir cas;
  // The program takes a single file of extra authorities, and PEM certificates can simply follow
  // one another in one file. With either half left out, the connection to that service could not
  // be verified.
  const fs::path ca_file = cas.path() / "cas.pem";
  testing_support::write_file(ca_file, testing_support::read_file(relay.ca_file()) +
                                           testing_support::read_file(translator.ca_file()));

  Options options;
  options.script = kTalkOwnProbe;
  // The translation service's address is replaced as well, so the requests go to the double, where
  // they can be counted.
  options.env = desk_env({"SABLEWICK_NOSTR_RELAYS=" + relay.url() + "," + plain_a.url() + "," + plain_b.url(),
                          "SABLEWICK_TRANSLATE_BASE=" + translator.base_url(),
                          "SABLEWICK_EXTRA_CA=" + ca_file.string()});
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop");
    testing_support::write_file(app / "talkkey.json",
                                Json{{"sk", sk_mine}, {"from", "random"}, {"path", "random"}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"talk-own", "talk-delete-asked", "talk-profile-page"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  ASSERT_EQ(seen["loaded"], true) << seen.dump();
  EXPECT_EQ(seen["otherName"], "<b>이웃</b>") << seen.dump();
  // The field holds the box's checked state as it was before the click, so false is the wanted
  // value: translation starts switched off.
  EXPECT_EQ(seen["autoOff"], false) << seen.dump();
  ASSERT_EQ(seen["translated"], true) << seen.dump();
  // The "[ko]" mark comes from the double, so its presence shows that the text went through the
  // service and was not made up by the page.
  EXPECT_EQ(seen["translation"], "[ko] Fresh bread is out") << seen.dump();
  // The post is already in Korean, the language translated into, so its translation line must stay
  // empty even with the switch on.
  EXPECT_EQ(seen["koreanTranslation"], "") << seen.dump();
  // The setting is kept in the page's local storage as text, hence the string and not a number.
  EXPECT_EQ(seen["switchKept"], "1") << seen.dump();
  ASSERT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_EQ(seen["savedLine"], "이름을 저장했어요.") << seen.dump();
  // The probe does not wait for this one: it is read as soon as the save line appears, so the
  // post's author must have changed by then without another read from the relays.
  EXPECT_EQ(seen["ownAuthor"], "소나무 빵집") << seen.dump();
  // Three posts are on the page and only one was signed with the owner's key, so just one may
  // offer the deletion.
  EXPECT_EQ(seen["deleteButtons"], 1) << seen.dump();
  ASSERT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["question"], "이미 본 사람의 화면과, 따르지 않는 릴레이에는 남을 수 있습니다.")
      << seen.dump();
  ASSERT_EQ(seen["deleted"], true) << seen.dump();
  EXPECT_EQ(seen["deleteSay"],
            "지워 달라고 요청했습니다. 따르는 릴레이에서는 사라지지만, 이미 본 사람의 화면과 따르지 않는 "
            "릴레이에는 남을 수 있습니다.")
      << seen.dump();
  // The neighbour's name is a b element in writing; a single real one on the page would mean that
  // a name had been put in as markup.
  EXPECT_EQ(seen["markup"], 0) << seen.dump();
  ASSERT_EQ(seen["profile"], true) << seen.dump();
  // Name, description and picture, in that order. The description comes from the old profile, so
  // this shows that it survived the save and came back with the new name.
  EXPECT_EQ(seen["profileFields"], Json::array({"소나무 빵집", "동네 빵집", ""})) << seen.dump();

  // Only the English post went to the translation service, one request at a time.
  const auto asked = translator.requests();
  // Two other posts were on the page, so a count of one shows that neither the Korean post nor the
  // owner's own was sent. It also guards the index below.
  ASSERT_EQ(asked.size(), 1u);
  // Parsing the body first makes the comparison independent of the order of its keys.
  EXPECT_EQ(Json::parse(asked[0].body), (Json{{"text", "Fresh bread is out"}, {"to", "ko"}}));
  EXPECT_LE(translator.peak_in_flight(), 1u);

  // What the program signed, as nostr-tools read it at the relay.
  std::vector<Json> published;
  for (const auto& line : relay.logged("EVENT"))
    published.push_back(Json::parse(line.dump()));
  // One event for the name and one for the deletion request. Switching translation on must publish
  // nothing.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0]["event"]["kind"], 0);
  EXPECT_EQ(published[0]["event"]["content"], R"({"name":"소나무 빵집","about":"동네 빵집","picture":""})");
  EXPECT_EQ(published[1]["event"]["kind"], 5);
  // A kind 5 event names what it asks to delete by an "e" tag with the event's id. The whole tag
  // list is compared, so a second tag or another post's id fails.
  EXPECT_EQ(published[1]["event"]["tags"], Json::array({Json::array({"e", events[2]["id"]})}));
  EXPECT_EQ(published[1]["event"]["content"], "");
  for (const auto& line : published)
    EXPECT_EQ(line["verified"], true) << line.dump();
  // The profile's content is compact JSON text.
  EXPECT_EQ(published[0]["stringified"], true) << published[0].dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}


// The sidebar's 「이야기」 count before the talk page was ever opened: the
// page starts in the background on a computer that has its talk key, and a
// post that reaches a relay after that first read is counted on the link.
const std::string kTalkUnreadProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const count = () => document.querySelector('.nav-link[data-page="talk"] .count');
    seen.started = await until(() => document.querySelector('#page-talk .talk-empty, #page-talk .talk-content'), 600);
    seen.neverOpened = !document.querySelector('#page-talk').classList.contains('on');
    seen.hiddenBefore = count().hidden;
    document.title = 'WAIT talk-read';
    seen.counted = await until(() => !count().hidden, 900);
    seen.count = count().textContent;
    seen.stillClosed = !document.querySelector('#page-talk').classList.contains('on');
    await shot('badge-talk-unread');
    document.querySelector('[data-page="talk"]').click();
    seen.cleared = await until(() => count().hidden && document.querySelector('#page-talk .talk-content'));
    seen.posts = [...document.querySelectorAll('#page-talk .talk-content')].map((e) => e.textContent);
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Needs its steps in strict order: the page reads an empty room in the background, the test is
// told so, and only then does the post appear. Stored any earlier, the post could be part of the
// first read and would not count as new.
TEST_F(TalkWindow, counts_a_new_post_on_the_talk_link_before_the_page_was_ever_opened) {
  const std::string sk_mine = "0000000000000000000000000000000000000000000000000000000000000003";
  const std::string sk_other = "0000000000000000000000000000000000000000000000000000000000000005";
  // The relay starts with no events, so the first read ends in the empty state that the probe
  // waits for.
  doubles::NodeRelay relay;
  doubles::RelayDouble plain_a;
  doubles::RelayDouble plain_b;

  Options options;
  options.script = kTalkUnreadProbe;
  options.env = desk_env({"SABLEWICK_NOSTR_RELAYS=" + relay.url() + "," + plain_a.url() + "," + plain_b.url(),
                          "SABLEWICK_EXTRA_CA=" + relay.ca_file().string()});
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop");
    // The key file matters here beyond signing: the page starts in the background only on a
    // computer that has its talk key, so without it there would be no count.
    testing_support::write_file(app / "talkkey.json",
                                Json{{"sk", sk_mine}, {"from", "random"}, {"path", "random"}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The page has read the room once in the background; a post comes now.
  ASSERT_TRUE(session.wait_for("main title WAIT talk-read", std::chrono::seconds(180))) << session.page_death();
  // The clock is read after that wait, so the post is dated later than the first read began and
  // not to the start of the test.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const Json sign = Json::array({{{"sk", sk_other},
                                  {"kind", 1},
                                  {"created_at", now},
                                  {"tags", Json::array({Json::array({"t", "ravencoin"})})},
                                  {"content", "새로 온 이야기"}}});
  const Json events = oracle::run("nostr_event.mjs", Json{{"sign", sign}})["signed"];
  // The post is put on one of the plain relays, not on the one that checks signatures, so the
  // count must also work for a post that just one relay has. The double has its own JSON type, so
  // the event is passed to it as text.
  plain_a.store(doubles::RelayJson::parse(events[0].dump()));
  ASSERT_TRUE(take_shots(session, {"badge-talk-unread"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["started"], true) << seen.dump();
  // Taken together with "stillClosed" below: the page is shown to be closed both before the post
  // arrives and when the count appears, so opening it cannot have caused the count.
  EXPECT_EQ(seen["neverOpened"], true) << seen.dump();
  EXPECT_EQ(seen["hiddenBefore"], true) << seen.dump();
  ASSERT_EQ(seen["counted"], true) << seen.dump();
  // The probe reads the badge's text, hence a string. One post was stored, so any other number
  // means that something was counted twice or wrongly.
  EXPECT_EQ(seen["count"], "1") << seen.dump();
  EXPECT_EQ(seen["stillClosed"], true) << seen.dump();
  // Opening the page must both hide the badge and show the post; the probe waits for the two at
  // once.
  EXPECT_EQ(seen["cleared"], true) << seen.dump();
  EXPECT_EQ(seen["posts"], Json::array({"새로 온 이야기"})) << seen.dump();

  // Left to the end so that a failed check above still has the program's report in hand before the
  // dialog is driven.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
