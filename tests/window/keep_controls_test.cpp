/*
 * Runs the wallet's keep controls against two scripted HTTP servers, one playing the local file
 * store and one playing the owner's other computer. The page script releases a file, undoes that,
 * keeps the received files and then takes over the other computer's list, reporting what it saw
 * through the document title. The outcome is checked from three sides: the texts on the page, the
 * requests that reached each server, and the decisions saved in the keep file. Both servers must
 * be running before the session starts, because their ports go into its script and environment.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/ipfs_api_double.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using KeepControlsWindow = WindowTest;

// The keep controls with a file store that answers (a scripted daemon): the
// bar about two newly received files, the release of the wallet's own file
// with its tick and its undo, keeping the received files from the bar, and
// on the status page the field that holds another computer's files.
const std::string kKeepControlsProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const row = (name) => document.querySelector(`.asset-row[data-asset="${name}"] .keep-btn`);
    const panel = () => document.querySelector('.modal:not([hidden]) .modal-panel');

    document.querySelector('[data-page="assets"]').click();
    seen.pinned = await until(() => row('SHOP.ART')?.textContent === '보관 중' && row('GIFT.MUG'));
    seen.bar = await until(() => !document.querySelector('.keep-ask').hidden);
    seen.barText = text('.keep-ask .keep-ask-text');
    seen.all = text('#keep-all');
    document.querySelector('#keep-all-received').click();
    seen.allReceived = text('#keep-all');
    await shot('assets-keep-bar');

    row('SHOP.ART').focus();
    row('SHOP.ART').dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    seen.dialog = await until(() => panel()?.querySelector('.confirm-tick'));
    seen.tick = text('.modal:not([hidden]) .confirm-tick');
    const yes = [...panel().querySelectorAll('button')].find((b) => b.textContent === '보관 풀기');
    seen.lockedUntilTick = yes.disabled;
    panel().querySelector('.confirm-tick input').click();
    await shot('assets-keep-release');
    yes.click();
    seen.released = await until(() => document.querySelector('.keep-card .keep-undo'));
    seen.releasedText = text('.keep-card .keep-message');
    seen.releasedButton = row('SHOP.ART').textContent;
    document.querySelector('.keep-card .keep-undo').click();
    seen.undone = await until(() => text('.keep-card .keep-message') === '되돌렸어요. 다시 보관 중이에요.');
    seen.undoneButton = row('SHOP.ART').textContent;

    document.querySelector('#keep-ask-all').click();
    seen.keptAll = await until(() => text('.keep-card .keep-message') === '2개 보관');
    seen.rows = ['SHOP.ART', 'GIFT.TEA', 'GIFT.MUG'].map((n) => row(n).textContent);
    seen.barAfter = document.querySelector('.keep-ask').hidden;
    await shot('assets-keep-all');

    document.querySelector('.status-row[data-row="node"]').click();
    seen.card = await until(() => document.querySelector('.pin-card') && !document.querySelector('.pin-card').hidden);
    const field = document.querySelector('#pin-peer-url');
    const peer = document.querySelector('.pin-card .pin-peer');
    seen.placeholder = field?.getAttribute('placeholder');
    peer.click();
    seen.empty = text('.pin-card .pin-message');
    seen.emptyIsError = document.querySelector('.pin-card .pin-message').classList.contains('error');
    field.value = window.__PEER__ + '/ ';
    peer.click();
    seen.busy = peer.textContent;
    seen.peer = await until(() => peer.textContent === '저 컴퓨터 파일도 내가 들기' && text('.pin-card .pin-message') !== seen.empty);
    seen.peerText = text('.pin-card .pin-message');
    document.querySelector('.pin-card')?.scrollIntoView({ block: 'center' });
    await shot('status-peer');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// The steps build on each other: the own file has to be pinned before it can be released, and the
// undo has to finish before the rest is kept, or the request counts and the saved decisions at the
// end would differ.
TEST_F(KeepControlsWindow, releases_keeps_all_and_holds_another_computers_files_in_the_window) {
  // These three roots link the node's assets, the store's answers, the expected requests and the
  // keep file, so a change to one has to go through the constant.
  constexpr const char* kOwn = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  constexpr const char* kTea = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";
  constexpr const char* kMug = "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ";
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  // The wallet's own SHOP.ART (its owner token held) and two received assets.
  node.rpc("standin_set",
           Json::array({Json{
               {"assets",
                {{"SHOP.ART", {{"amount", 1}, {"units", 0}, {"reissuable", 1}, {"ipfs_hash", kOwn}}},
                 {"SHOP.ART!", {{"amount", 1}}},
                 {"GIFT.TEA", {{"amount", 2}, {"units", 0}, {"reissuable", 0}, {"ipfs_hash", kTea}}},
                 {"GIFT.MUG", {{"amount", 1}, {"units", 0}, {"reissuable", 0}, {"ipfs_hash", kMug}}}}}}}));

  // The file store: the own file pinned, a fifth of the space used, every
  // root found and every pin change accepted.
  const auto answer = [](std::string body) {
    // Only the body is set; the other fields of the answer keep the double's defaults.
    doubles::IpfsApiDouble::Answer a;
    a.body = std::move(body);
    return a;
  };
  doubles::IpfsApiDouble daemon;
  // The listing names the own file alone, so SHOP.ART starts as 보관 중 while GIFT.TEA and GIFT.MUG
  // count as new files that still need a decision.
  daemon.script("pin/ls", answer(std::string(R"({"Keys":{")") + kOwn + R"(":{"Type":"recursive"}}})"));
  daemon.script("repo/stat",
                answer(R"({"RepoSize":"2147483648","StorageMax":"10737418240","NumObjects":"40"})"));
  daemon.script("swarm/peers", answer(R"({"Peers":[]})"));
  daemon.script("pin/add", answer(R"({"Pins":[]})"));
  daemon.script("pin/rm", answer(R"({"Pins":[]})"));
  // The owner's other computer lists the wallet's own file.
  doubles::IpfsApiDouble other(
      answer(std::string(R"({"items":[{"asset":"SHOP.ART","cid":")") + kOwn + R"("}]})"));

  fs::path app;
  Options options;
  // The port is known only at run time, so the address is put in front of the fixed script as a
  // global that the script reads later.
  options.script =
      "window.__PEER__ = 'http://127.0.0.1:" + std::to_string(other.port()) + "';\n" + kKeepControlsProbe;
  // The API port leads to the scripted store, while the gateway port is a free one with no double
  // behind it.
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(daemon.port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  options.prepare = [&](const fs::path& home) { app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The script sets its title after the last of these four shots, so the report is read
  // afterwards.
  ASSERT_TRUE(
      take_shots(session, {"assets-keep-bar", "assets-keep-release", "assets-keep-all", "status-peer"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["pinned"], true) << seen.dump();
  EXPECT_EQ(seen["barText"], "새로 받은 파일 2개 · 보관할까요?") << seen.dump();
  // Three assets have files, yet the count starts at 0: the own file is already kept, and received
  // files are left out until their box is ticked. Ticking it brings the count to 2.
  EXPECT_EQ(seen["all"], "파일 있는 0개 모두 보관") << seen.dump();
  EXPECT_EQ(seen["allReceived"], "파일 있는 2개 모두 보관") << seen.dump();
  EXPECT_EQ(seen["tick"], "마지막 사본일 수 있음을 이해했어요") << seen.dump();
  // The button is sampled before the tick is clicked, which shows that the warning has to be
  // accepted first.
  EXPECT_EQ(seen["lockedUntilTick"], true) << seen.dump();
  // The message's text includes the label of the undo button inside it. The offer lasts five
  // seconds, so the script clicks undo without taking a screenshot in between; a slow step added
  // there could let it run out.
  EXPECT_EQ(seen["releasedText"], "보관을 풀었어요. 5초 안에 되돌릴 수 있어요. 되돌리기") << seen.dump();
  EXPECT_EQ(seen["releasedButton"], "보관 안 함🔒") << seen.dump();
  EXPECT_EQ(seen["undone"], true) << seen.dump();
  EXPECT_EQ(seen["undoneButton"], "보관 중") << seen.dump();
  // The message says 2 and not 3, because the own file is pinned again by the undo before
  // everything else is kept.
  EXPECT_EQ(seen["keptAll"], true) << seen.dump();
  EXPECT_EQ(seen["rows"], Json::parse(R"(["보관 중","보관 중","보관 중"])")) << seen.dump();
  EXPECT_EQ(seen["barAfter"], true) << seen.dump();
  EXPECT_EQ(seen["placeholder"], "http://192.168.0.5:9111") << seen.dump();
  EXPECT_EQ(seen["empty"], "그 컴퓨터의 주소를 적어 주세요.") << seen.dump();
  EXPECT_EQ(seen["emptyIsError"], true) << seen.dump();
  // Read in the same turn as the click, so the label has to change before the other computer
  // answers.
  EXPECT_EQ(seen["busy"], "받는 중…") << seen.dump();
  // The script waits for the button's normal label and also for a message other than the
  // empty-address error, since that old error would otherwise pass for the result.
  EXPECT_EQ(seen["peer"], true) << seen.dump();
  EXPECT_EQ(seen["peerText"], "1개를 이 컴퓨터가 지킵니다 — SHOP.ART.") << seen.dump();

  // The daemon saw the release, the pin again and the two received files kept.
  const auto asked = daemon.requests();
  // Targets are compared as whole strings, method and query included, so a request with an extra
  // parameter would not be counted.
  const auto count = [&](const std::string& target) {
    return std::count(asked.begin(), asked.end(), target);
  };
  EXPECT_EQ(count(std::string("POST /api/v0/pin/rm?arg=") + kOwn), 1) << testing::PrintToString(asked);
  // At least one is asked for, not exactly one: the undo pins this root again, and the other
  // computer's list names the same root, which may lead to another request.
  EXPECT_GE(count(std::string("POST /api/v0/pin/add?arg=") + kOwn), 1) << testing::PrintToString(asked);
  // The received files are pinned by the keep-all step alone, so a second request for either would
  // mean repeated work.
  EXPECT_EQ(count(std::string("POST /api/v0/pin/add?arg=") + kTea), 1) << testing::PrintToString(asked);
  EXPECT_EQ(count(std::string("POST /api/v0/pin/add?arg=") + kMug), 1) << testing::PrintToString(asked);
  // The script types the address with a slash and a space after it. This exact path shows that
  // both were dropped, since otherwise the request could read //api/pins, and that the list was
  // fetched just once.
  EXPECT_EQ(other.requests(), std::vector<std::string>{"GET /api/pins"});
  // The keep file holds the three decisions, in ascending order.
  const Json kept = Json::parse(testing_support::read_file(app / "asset-keep.json"), nullptr, false);
  // The roots sort by their third character, T before W before Y, which puts GIFT.TEA first and
  // SHOP.ART last. The own file ends as keep although it was released along the way, so the undo
  // must also reach the saved decision.
  EXPECT_EQ(kept.value("decisions", Json()), (Json{{kTea, "keep"}, {kMug, "keep"}, {kOwn, "keep"}}))
      << kept.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
