// The easy-setup suggestion's button in the settings page's general pane: it
// sets the IPFS file store's limit to the advised size through the daemon's
// API; and the store's figures as the panes show them when the daemon gives
// its figure for no limit.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/ipfs_api_double.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using SizingWindow = WindowTest;

// Walks the settings page, the IPFS pane and the status page in turn, keeping what it reads in one
// object. The title that carries that object is set last, so the report holds the figures of each
// stage. A missing element reads as empty text, which makes "soon" false too; "button" is what
// shows that the suggestion was really there.
const std::string kSizingProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-page="settings"]').click();
    seen.button = await until(() => document.querySelector('#page-settings .suggest-apply')?.offsetParent, 300);
    seen.soon = (document.querySelector('#page-settings [data-group="suggest"]')?.textContent ?? '').includes('곧 열려요');
    seen.advised = [...document.querySelectorAll('#page-settings [data-group="suggest"] .fact')]
      .find((f) => f.querySelector('dt')?.textContent === 'IPFS 파일창고 크기')?.querySelector('dd')?.textContent ?? '';
    document.querySelector('#page-settings .suggest-apply')?.click();
    seen.applied = await until(() => document.querySelector('#page-settings .suggest-applied .setting-note'));
    seen.appliedSays = text('#page-settings .suggest-applied');
    document.querySelector('#page-settings [data-group="suggest"]')?.scrollIntoView({ block: 'center' });
    await shot('suggest-applied');

    // Pressed until the pane shows (the page wires its links once loaded),
    // then left to read its figures: each press reads them again.
    await until(() => {
      document.querySelector('.pane-link[data-pane="ipfs"]')?.click();
      return document.querySelector('.pane[data-pane-id="ipfs"]')?.offsetParent;
    });
    await until(() => text('.ipfs-note'));
    seen.ipfsNote = text('.ipfs-note');
    document.querySelector('.ipfs-note')?.scrollIntoView({ block: 'center' });
    await shot('ipfs-pane');

    document.querySelector('.status-row[data-row="node"]').click();
    seen.statusUse = await until(() => /쓰는 중/.test(text('#page-parts')));
    seen.statusText = [...document.querySelectorAll('#page-parts p')].map((p) => p.textContent).filter((t) => t.includes('쓰는 중'));
    document.querySelector('.part[data-part="ipfs"]')?.scrollIntoView({ block: 'center' });
    await shot('status-ipfs');

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Joins two checks in one run: pressing the suggestion must send a new limit to the daemon, and a
// daemon that reports no limit must not have its huge figure printed as terabytes.
TEST_F(SizingWindow, the_suggestion_sets_the_ipfs_limit_and_no_limit_is_never_shown_as_a_size) {
  standin::Node node;
  // Only the body is set; the other fields of the answer keep the double's defaults.
  const auto answer = [](std::string body) {
    doubles::IpfsApiDouble::Answer a;
    a.body = std::move(body);
    return a;
  };
  // The daemon's figure for no limit, as the program passes it on (2^53).
  doubles::IpfsApiDouble daemon;
  // The store uses 1048576 bytes, 1 MiB. Printed as a size, the limit of 9007199254740992 bytes
  // would be about 9007 TB, which is why the checks below look for "TB".
  daemon.script("repo/stat", answer(R"({"RepoSize":1048576,"StorageMax":9007199254740992,"NumObjects":12})"));
  // Answers the read of the current limit. The request that sets it starts with the same text and
  // goes on with a second "&arg=", and the search below tells the two apart by that.
  daemon.script("config?arg=Datastore.StorageMax", answer(R"({"Key":"Datastore.StorageMax","Value":"5GB"})"));
  daemon.script("swarm/peers", answer(R"({"Peers":[]})"));
  daemon.script("pin/ls", answer(R"({"Keys":{}})"));

  Options options;
  options.script = kSizingProbe;
  // The expected texts below are Korean, so the language is fixed here and not taken from the
  // machine running the test.
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC", "SABLEWICK_IPFS_API_PORT=" + std::to_string(daemon.port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  // The callback holds a reference to the node, which is declared before the session and so is
  // destroyed after it.
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"suggest-applied", "ipfs-pane", "status-ipfs"}, "sizing-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // A fatal failure inside a helper only leaves the helper; the macro makes it end this test as
  // well.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["button"], true) << seen.dump();
  EXPECT_EQ(seen["soon"], false) << seen.dump();
  EXPECT_EQ(seen["applied"], true) << seen.dump();
  // The limit the daemon was asked to take is the advised size, rounded.
  const auto requests = daemon.requests();
  // Takes the first request that carries a value. "requests" is a copy kept in a local, so both
  // iterators belong to the same vector.
  const auto set = std::find_if(requests.begin(), requests.end(), [](const std::string& r) {
    return r.find("config?arg=Datastore.StorageMax&arg=") != std::string::npos;
  });
  ASSERT_NE(set, requests.end()) << seen.dump();
  // The key's own argument follows a "?", so the first "&arg=" is the value's, and 5 is the length
  // of that mark. A request ending in "&arg=20GB" gives "20GB" here and "20" below.
  const std::string limit = set->substr(set->find("&arg=") + 5);
  ASSERT_TRUE(limit.ends_with("GB")) << *set;
  // Cutting two characters cannot run below zero, as the text was just shown to end with "GB".
  const std::string gb = limit.substr(0, limit.size() - 2);
  EXPECT_NE(seen["appliedSays"].get<std::string>().find("IPFS 파일창고 크기를 " + gb + " GB로 정했어요."),
            std::string::npos)
      << seen.dump();
  EXPECT_NE(seen["ipfsNote"].get<std::string>().find("한도 없음"), std::string::npos) << seen.dump();
  // The wording for no limit is not enough by itself: the note must not show the raw figure beside
  // it either.
  EXPECT_EQ(seen["ipfsNote"].get<std::string>().find("TB"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["statusUse"], true) << seen.dump();
  for (const auto& line : seen["statusText"])
    EXPECT_EQ(line.get<std::string>().find("TB"), std::string::npos) << seen.dump();
}

}  // namespace
}  // namespace window_testing
