#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using TableQrWindow = WindowTest;

// The shop pane's table QR box: the owner types table labels, presses the
// print button, and the sheet is written to the Desktop and handed to the
// opener (here a script that notes what it was given).
const std::string kTableQrProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const pane = () => document.querySelector('#page-settings [data-group="phone"]');
    document.querySelector('[data-page="settings"]').click();
    seen.mounted = await until(() => pane() && document.querySelector('#page-settings [data-group="sweep"]'));
    document.querySelector('.pane-link[data-pane="shop"]').click();
    seen.box = await until(() => pane()?.querySelector('.table-qr-box #table-labels'));
    const input = pane()?.querySelector('#table-labels');
    if (input) input.value = TABLE_LABELS;
    pane()?.querySelector('#table-qr')?.click();
    const out = () => pane()?.querySelector('.table-qr-out');
    seen.done = await until(() => out()?.textContent && out().textContent !== '만드는 중…');
    seen.out = out()?.textContent ?? null;
    seen.error = out()?.classList.contains('error') ?? null;
    pane()?.querySelector('.table-qr-box')?.scrollIntoView({ block: 'center' });
    await shot('table-qr');
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST_F(TableQrWindow, the_shop_pane_prints_the_table_sheet_with_its_labels_as_text) {
  standin::Node node;
  // Spaces part the labels, so this line makes three cards: "3", "<b>창가</b>" and "룸'1". The last
  // two bring a tag and an apostrophe for the sheet to escape.
  const std::string labels = "3 <b>창가</b> 룸'1";
  std::string script = kTableQrProbe;
  const std::string mark = "TABLE_LABELS";
  // The JSON dump adds the double quotes and any escapes, so the labels become a valid JavaScript
  // string. Only the first mark is replaced, and the probe has just one. If the mark were gone
  // from the probe, replace would throw std::out_of_range.
  script.replace(script.find(mark), mark.size(), Json(labels).dump());
  Options options;
  options.script = script;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8",
                 "SABLEWICK_PHONE_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_PHONE_BIND=127.0.0.1"};
  // The opener the sheet is handed to: it writes down the file it got.
  const testing_support::TempDir outside;
  const fs::path opened = outside.path() / "opened.txt";
  const fs::path opener = outside.path() / "opener.sh";
  // printf with '%s' adds no newline, so the note can be compared with the path byte for byte.
  // Only the first argument is written down.
  testing_support::write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
  // A freshly written file has no execute bit, and without it the script could not be started by
  // its path.
  fs::permissions(opener, fs::perms::owner_all);
  options.env.push_back("SABLEWICK_FILE_OPENER=" + opener.string());
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "wallet", node);
    fs::create_directories(home / "Desktop");
    // The name holds "<", ">", "&" and double quotes, each of which must come out as an entity in
    // the sheet's title.
    testing_support::write_file(app / "shop.json", Json{{"name", "봄 <카페> & \"집\""}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"table-qr"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["mounted"], true) << seen.dump();
  EXPECT_EQ(seen["box"], true) << seen.dump();
  EXPECT_EQ(seen["error"], false) << seen.dump();

  const fs::path sheet = session.home() / "Desktop" / "테이블QR.html";
  // The whole message is compared, path included, so it must name the very file that is read
  // below.
  EXPECT_EQ(seen["out"], "브라우저에서 열었습니다. ⌘P 를 누르면 인쇄됩니다. (" + sheet.string() + ")")
      << seen.dump();
  ASSERT_TRUE(fs::exists(sheet)) << seen.dump();
  EXPECT_EQ(testing_support::read_file(opened), sheet.string());
  const std::string html = testing_support::read_file(sheet);
  for (const char* card : {"<div class=\"t\">3</div>", "<div class=\"t\">&lt;b&gt;창가&lt;/b&gt;</div>",
                           "<div class=\"t\">룸&#39;1</div>"})
    EXPECT_NE(html.find(card), std::string::npos) << card << "\n" << html;
  // This covers the whole sheet, so a label put in raw somewhere other than its card is found too.
  // It also means the sheet's own markup cannot use a plain b element.
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("<title>테이블 QR — 봄 &lt;카페&gt; &amp; &quot;집&quot;</title>"), std::string::npos)
      << html;
  // The sheet as a browser draws it, beside the box that made it.
  if (proc::find_in_path("chromium")) {
    const fs::path shot = testing_support::binary_dir() / "artifacts" / "table-qr-sheet.png";
    const auto drawn =
        proc::run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                   "--window-size=900,1200", "--screenshot=" + shot.string(), "file://" + sheet.string()});
    EXPECT_TRUE(drawn && drawn->exit_code == 0 && fs::exists(shot)) << (drawn ? drawn->err : "");
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
