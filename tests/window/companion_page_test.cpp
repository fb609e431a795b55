// The companion page in the real companion window: a resident start with the
// greeting shows Zibo arriving with the "hello" notice; a click on the
// character calls the question form up; a list of recovery words is held
// back, a question that carries markup is answered from the guides as plain
// text, and a guide's answer shows. The tray is the watcher double's, the
// clear window sits over a compositing manager.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "doubles/tray_watcher_double.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using CompanionPage = WindowTest;

// The companion window's probe: it waits for the page to finish arriving,
// then acts as the owner would, reporting in its own title.
constexpr std::string_view kCompanionPageProbe = R"js(
(function companionProbe() {
  if (window.__SABLEWICK_WINDOW__ !== 'zibo-companion') return;
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (test, tries = 300) => {
    for (let i = 0; i < tries; i++) { if (test()) return true; await sleep(200); }
    return false;
  };
  const $ = (id) => document.getElementById(id);
  const text = (id) => $(id)?.textContent ?? '';
  const shot = async (name) => { document.title = 'SHOT ' + name; await sleep(2500); };
  const ask = (question) => {
    $('question').value = question;
    $('ask').requestSubmit();
  };
  (async () => {
    const seen = {};
    seen.ready = await until(() => document.body.classList.contains('ready') && !document.documentElement.hasAttribute('data-zibo-arriving'));
    seen.hello = await until(() => text('status') === '안녕하세요. 필요하면 트레이에서 불러 주세요.');
    seen.helloBubble = !$('bubble').hidden;
    seen.helloForm = !$('ask').hidden;
    seen.helloMood = document.body.dataset.mood;
    seen.lang = document.documentElement.lang;
    await shot('companion-hello');
    // Enter on the character: a click at once.
    $('bird').click();
    seen.called = await until(() => text('status') === '불렀나요? 무엇을 도와드릴까요?' && !$('ask').hidden);
    ask('abandon ability able about above absent absorb abstract absurd abuse access accident');
    seen.secret = text('answer');
    ask('<img src=x onerror="document.title=\'HACKED\'">');
    seen.markupImages = $('answer').querySelectorAll('img').length;
    seen.markupAnswered = text('answer').includes('지보 안내 · AI 아님');
    ask('백업은 어떻게 해요?');
    seen.guideTitle = $('answer').querySelector('.answer-title')?.textContent ?? '';
    seen.guideNote = $('answer').querySelector('.answer-note')?.textContent ?? '';
    await sleep(500);
    await shot('companion-guide');
    seen.title = document.title;
    document.title = 'PROBE ' + JSON.stringify(seen);
  })();
})();
)js";

TEST_F(CompanionPage, the_companion_page_arrives_greets_and_answers_from_the_guides) {
  if (!proc::find_in_path("xcompmgr"))
    GTEST_SKIP() << "xcompmgr is not installed (scripts/setup installs it)";
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Options options;
  // The main window only quits when asked; the companion's probe does the work.
  options.script = quitting_probe("  (async () => {\n    document.title = 'PROBE {}';\n" + kQuitWhenAsked) +
                   std::string(kCompanionPageProbe);
  options.env = korean_env();
  options.env.push_back("DBUS_SESSION_BUS_ADDRESS=" + watcher.address());
  options.compositor = true;
  options.prepare = [](const fs::path& home) {
    fs::create_directories(home / "app");
    // Quiet hours off, so that the greeting shows whatever the hour.
    testing_support::write_file(home / "app" / "zibo-companion.json",
                                R"({"quiet_start":0,"quiet_end":0,"resident_start":true,"greeting":true})");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(watcher.wait_item(120s)) << "no icon registered\n" << session.err();
  for (const char* name : {"companion-hello", "companion-guide"}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: zibo-companion title SHOT ") + name, 300s))
        << session.err();
    std::this_thread::sleep_for(800ms);
    screenshot(session.display(), std::string(name) + ".png");
  }
  ASSERT_TRUE(session.wait_for("sablewick: zibo-companion title PROBE {", 300s)) << session.err();
  const auto seen = session.probe("zibo-companion");
  ASSERT_TRUE(seen.has_value()) << session.err();
  EXPECT_EQ((*seen)["ready"], true) << seen->dump();
  EXPECT_EQ((*seen)["hello"], true) << seen->dump();
  EXPECT_EQ((*seen)["helloBubble"], true) << seen->dump();
  EXPECT_EQ((*seen)["helloForm"], false) << "only a call shows the question form: " << seen->dump();
  EXPECT_EQ((*seen)["helloMood"], "joy") << seen->dump();
  EXPECT_EQ((*seen)["lang"], "ko") << seen->dump();
  EXPECT_EQ((*seen)["called"], true) << seen->dump();
  EXPECT_EQ((*seen)["secret"], "비밀 정보는 대화창에 넣지 마세요. 설정의 전용 입력칸을 사용해 주세요.")
      << seen->dump();
  EXPECT_EQ((*seen)["markupImages"], 0) << seen->dump();
  EXPECT_EQ((*seen)["markupAnswered"], true) << seen->dump();
  EXPECT_EQ((*seen)["guideTitle"], "백업") << seen->dump();
  EXPECT_EQ((*seen)["guideNote"], "지보 안내 · AI 아님") << seen->dump();
  EXPECT_NE((*seen)["title"], "HACKED") << seen->dump();
  EXPECT_FALSE(session.err().contains("title HACKED")) << "the question's markup ran";

  // The tray's last item quits through the main window's dialog.
  const auto quit = watcher.entry("종료 (손님 주문도 멈춥니다)");
  ASSERT_TRUE(quit.has_value());
  ASSERT_TRUE(watcher.click(quit->id));
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

}  // namespace
}  // namespace window_testing
