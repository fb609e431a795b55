// The assistant's settings in the real main window: the companion's
// preferences form at the end of the settings page saves the whole record
// with the page's language and offset, and the start-greeting switch turns
// the greeting off in the record and in the key the home page reads, so the
// next start shows no arrival greeting.
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using ZiboSettingsWindow = WindowTest;

const std::string kSettingsProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const $ = (sel) => document.querySelector(sel);
    seen.greeted = await until(() => $('.zibo-arrival'), 100);
    $('.arrival-close')?.click();
    document.querySelector('[data-page="settings"]').click();
    seen.form = await until(() => $('#companion-preferences form'), 300);
    seen.formTitle = text('#companion-preferences .setting-title');
    const form = $('#companion-preferences form');
    form.elements.daily_limit.value = '3';
    form.elements.always_visible.checked = true;
    form.elements.size.value = '200';
    form.querySelector('.companion-save').click();
    seen.saved = await until(() => text('.companion-status') !== '', 100);
    seen.savedText = text('.companion-status');
    $('#companion-preferences').scrollIntoView({ block: 'start' });
    await shot('zibo-companion-form');
    $('.pane-link[data-pane="ai"]').click();
    const off = $('.start-off-box');
    off.checked = true;
    off.dispatchEvent(new Event('change'));
    seen.switched = await until(() => text('.start-off-note') !== '', 100);
    seen.switchText = text('.start-off-note');
    seen.key = localStorage.getItem('sw-zibo-start-off');
    await shot('zibo-ai-pane');
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST_F(ZiboSettingsWindow, saves_the_companion_preferences_and_the_start_greeting_switch) {
  standin::Node node;
  Options options;
  options.script = kSettingsProbe;
  options.env = desk_env();
  fs::path app;
  options.prepare = [&](const fs::path& home) { app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"zibo-companion-form", "zibo-ai-pane"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["greeted"], true) << seen.dump();
  EXPECT_EQ(seen["form"], true) << seen.dump();
  EXPECT_EQ(seen["formTitle"], "지보 · 트레이와 알림") << seen.dump();
  EXPECT_EQ(seen["savedText"], "저장했어요.") << seen.dump();
  EXPECT_EQ(seen["switchText"], "저장했어요.") << seen.dump();
  EXPECT_EQ(seen["key"], "1") << seen.dump();
  const Json file = Json::parse(testing_support::read_file(app / "zibo-companion.json"), nullptr, false);
  ASSERT_TRUE(file.is_object()) << testing_support::read_file(app / "zibo-companion.json");
  EXPECT_EQ(file["daily_limit"], 3);
  EXPECT_EQ(file["always_visible"], true);
  EXPECT_EQ(file["size"], 200);
  EXPECT_EQ(file["greeting"], false);
  EXPECT_EQ(file["locale"], "ko");
  EXPECT_EQ(file["timezone"], 0) << "the desk runs in UTC";
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
