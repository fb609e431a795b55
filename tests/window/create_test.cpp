#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using CreateWindow = WindowTest;

// The create screen from the maker's name to printed sheets: a certificate
// batch under a brand the wallet does not own yet. The brand is registered,
// waited out until the test mines its block, then the three certificates
// are made, their photos saved and all sheets printed.
const std::string kCreateProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const type = (sel, value) => {
      const el = document.querySelector(sel);
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const view = () => document.querySelector('.create-page')?.dataset.view;

    document.querySelector('[data-page="create"]').click();
    seen.kinds = await until(() => view() === 'kinds');
    document.querySelector('[data-kind="certificate"]').click();
    // No brand yet: the maker's name is asked instead of a brand list.
    seen.maker = await until(() => document.querySelector('select[name="brand"]')?.closest('label')?.hidden === true);
    type('[name="title"]', '수료증 2026');
    type('[name="maker"]', '가나다');
    type('[name="recipients"]', '김하늘\n이바다\n박나래');
    document.querySelector('[name="photo_slot"]').click();
    document.querySelector('.create-check').click();
    seen.review = await until(() => view() === 'review');
    seen.reviewText = text('.create-facts');
    seen.bill = text('.create-bill');
    seen.lockedUntilTyped = document.querySelector('.create-make').disabled;
    type('.create-brand-typed', 'ganada');
    seen.enabled = !document.querySelector('.create-make').disabled;
    await shot('create-review');
    document.querySelector('.create-make').click();
    seen.hold = await until(() => document.querySelector('.modal:not([hidden]) .hold-count'));
    seen.holdTitle = text('.modal:not([hidden]) .modal-title');
    seen.brandWait = await until(() => view() === 'brand-wait');
    seen.draft = JSON.parse(localStorage.getItem('zulto-raven-create-draft') || 'null');
    await shot('create-brand-wait');

    // The test mines the brand's block once the shot is taken.
    seen.ready = await until(() => document.querySelector('.create-go-on'), 1500);
    document.querySelector('.create-go-on').click();
    seen.done = await until(() => view() === 'done', 1500);
    seen.made = [...document.querySelectorAll('.create-made-row .mono')].map((el) => el.textContent);
    seen.id = seen.draft?.historyId ?? null;

    // One photo for each recipient, as data URLs.
    const photo = (color) => {
      const canvas = document.createElement('canvas');
      canvas.width = 120;
      canvas.height = 160;
      const g = canvas.getContext('2d');
      g.fillStyle = color;
      g.fillRect(0, 0, 120, 160);
      return canvas.toDataURL('image/png');
    };
    seen.photos = (await call('create_photos_save', { id: seen.id, photos: [photo('#c33'), photo('#3c3'), photo('#33c')] })).value;

    seen.qr = await until(() => document.querySelector('.create-qr-img'), 25);
    seen.link = text('.create-link');
    await shot('create-done');
    document.querySelector('.create-print-all').click();
    seen.printed = await until(() => text('.create-done-out').startsWith('브라우저에서 열었어요'));
    seen.printText = text('.create-done-out');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// The page's own answers are only half of the proof here: the test also reads the printout from
// disk, the opener's notes, and the calls that reached the node.
TEST_F(CreateWindow, registers_a_brand_waits_for_its_block_then_makes_and_prints_three_certificates) {
  standin::Node node;
  // The node and the folder below are declared before the session, so they are destroyed after it
  // and the program has both for as long as it runs.
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  // 700 RVN covers the estimated 515.1 and leaves 184.9, so the batch does not stop for lack of
  // money.
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 700}, {"confirmations", 6}}}));

  testing_support::TempDir outside;
  const fs::path opened = outside.path() / "opened.txt";
  const fs::path opener = outside.path() / "opener.sh";
  // Stands in for the browser: it appends its first argument as one line to opened.txt, where the
  // test can read which file was handed over. The path sits in single quotes in the shell line, so
  // it must not contain one itself.
  testing_support::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  // The program can run the script as a command only with the execute bit set.
  fs::permissions(opener, fs::perms::owner_all);

  // Filled in by the prepare callback through its reference capture, and needed again at the end
  // to find the printout inside the program's folder.
  fs::path app;
  Options options;
  options.script = kCreateProbe;
  options.env = desk_env({"SABLEWICK_FILE_OPENER=" + opener.string()});
  options.prepare = [&](const fs::path& home) { app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The names stand in the order in which the probe takes its shots.
  for (const char* name : {"create-review", "create-brand-wait", "create-done"}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: main title SHOT ") + name, 300s))
        << name << session.err();
    // The title tells that the page reached the step, not that the screen has already been
    // painted, so the picture waits a little.
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string(name) + ".png");
    // Mining comes after the picture, so that it still shows the waiting view. This one block is
    // what lets the probe find the button to go on.
    if (std::string_view(name) == "create-brand-wait")
      node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));
  }
  Json seen;
  // Fatal on failure, since the checks below all draw on this report.
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["maker"], true) << seen.dump();
  EXPECT_EQ(seen["review"], true) << seen.dump();
  // The review text was read before anything was typed into the brand field, so GANADA here comes
  // from the maker's name 가나다.
  EXPECT_NE(seen["reviewText"].get<std::string>().find("새 브랜드 「GANADA」를 먼저 등록해요."),
            std::string::npos)
      << seen.dump();
  // 3 certificates (15 + the larger of 0.05 and 0.019) and the brand's 500.05.
  EXPECT_NE(seen["bill"].get<std::string>().find("드는 돈(어림): 515.1 RVN"), std::string::npos)
      << seen.dump();
  // The make button stays locked until the brand is typed out. The probe types it in small
  // letters, which is enough to unlock it.
  EXPECT_EQ(seen["lockedUntilTyped"], true) << seen.dump();
  EXPECT_EQ(seen["enabled"], true) << seen.dump();
  EXPECT_EQ(seen["holdTitle"], "이름 「GANADA」을(를) 등록해요") << seen.dump();
  EXPECT_EQ(seen["brandWait"], true) << seen.dump();
  // The draft was read from the page's storage in the waiting view, before the block was mined.
  // Its historyId is the id used for the photos and the printout.
  EXPECT_EQ(seen["draft"]["stage"], "brand-sent") << seen.dump();
  EXPECT_EQ(seen["ready"], true) << seen.dump();
  EXPECT_EQ(seen["done"], true) << seen.dump();
  // Must hold before the loop, which reads entries 0 to 2.
  ASSERT_EQ(seen["made"].size(), 3U) << seen.dump();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = seen["made"][i].get<std::string>();
    EXPECT_TRUE(name.starts_with("GANADA#SURYO")) << name;
    // The names end in a number counted from 1 in list order: the second entry, i = 1, has to end
    // in "-2".
    EXPECT_TRUE(name.ends_with("-" + std::to_string(i + 1))) << name;
  }
  EXPECT_EQ(seen["photos"], 3) << seen.dump();
  // The QR code and the link need the build's verification page.
  EXPECT_EQ(seen["qr"], seen["link"].get<std::string>().starts_with("https://")) << seen.dump();
  EXPECT_EQ(seen["printed"], true) << seen.dump();

  // The printout: the three sheets, each with its photo, and it was handed to the opener.
  ASSERT_TRUE(seen["id"].is_string()) << seen.dump();
  // The draft's id is part of the file name, so this finds the printout of this very batch.
  const fs::path printout =
      app / "printouts" / ("certificate-" + seen["id"].get<std::string>() + "-all.html");
  ASSERT_TRUE(fs::exists(printout)) << printout;
  const std::string sheets = testing_support::read_file(printout);
  // Counts hits that do not overlap, by searching on from the end of the last one. The needle must
  // not be empty: the search would then stay in one place and never end.
  const auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = sheets.find(needle); at != std::string::npos; at = sheets.find(needle, at + needle.size()))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<section class=\"sheet"), 3U);
  // The needle reaches into the data URL, so a photo counts only when it is embedded in the sheet
  // as a PNG and not linked.
  EXPECT_EQ(count("<figure class=\"photo\"><img src=\"data:image/png;base64,"), 3U);
  for (const char* who : {"김하늘", "이바다", "박나래"})
    EXPECT_NE(sheets.find(who), std::string::npos) << who;
  EXPECT_NE(testing_support::read_file(opened).find(printout.string()), std::string::npos);

  // Each burn went to the node exactly once.
  const Json requests = node.rpc("standin_requests");
  // The two kinds of issue are counted apart: the brand itself, and the certificates under it.
  std::size_t brand_issues = 0;
  std::size_t unique_issues = 0;
  for (const auto& r : requests) {
    const std::string method = r.value("method", "");
    // Other issue calls are passed over; the array test comes first because params is indexed
    // right after it.
    if (method == "issue" && r["params"].is_array() && r["params"][0] == "GANADA") ++brand_issues;
    if (method == "issueunique") {
      ++unique_issues;
      EXPECT_EQ(r["params"][0], "GANADA") << r.dump();
      // The three certificates travel in a single request, as a list of three tags.
      EXPECT_EQ(r["params"][1].size(), 3U) << r.dump();
    }
  }
  // A count of 2 would mean the brand's 500 RVN were burned twice, and 0 that the page claimed a
  // registration it never sent.
  EXPECT_EQ(brand_issues, 1U) << requests.dump();
  EXPECT_EQ(unique_issues, 1U) << requests.dump();

  // Comes last, as it ends the program. The macro is needed because a fatal failure inside a
  // helper leaves only the helper, not the test.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
