#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using ShopWindow = WindowTest;

// The shop's own pane, driven like an owner: a café template fills the menu,
// the owner names the shop, changes a price, has a too-bright colour refused
// and then saves a readable pair. `again` is the second start on the same
// home: the page only looks whether everything came back as saved.
std::string shop_probe(bool again) {
  std::string body = R"js(  (async () => {
    const seen = {};
    const rows = () => [...document.querySelectorAll('.menu-row')];
    const price = (row) => row?.querySelector('input[data-key="price"]')?.value;
    const note = () => document.querySelector('.theme-note')?.textContent ?? '';

    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return document.querySelector('#shop-name')?.offsetParent && document.querySelector('#trade-pick option') &&
             document.querySelector('#theme-save');
    });
)js";
  if (!again) {
    body += R"js(
    const pick = document.querySelector('#trade-pick');
    pick.value = 'cafe';
    pick.dispatchEvent(new Event('change', { bubbles: true }));
    seen.template = await until(() => (document.querySelector('.trade-why')?.textContent ?? '').includes('테이블 QR 로 자리에서 주문받습니다.'));
    document.querySelector('#trade-use').click();
    seen.filled = await until(() => rows().length === 4);
    type('#shop-name', '  소나무 카페  ');
    type('.menu-row input[data-key="price"]', '4200');

    type('#theme-accent', '#ffffff');
    document.querySelector('#theme-save').click();
    seen.refused = await until(() => note().startsWith('색을 못 바꿨습니다.'));
    seen.refusal = note();
    document.querySelector('[data-group="theme"]').scrollIntoView({ block: 'start' });
    await shot('shop-theme-refused');
    type('#theme-accent', '#1f3a5f');
    type('#theme-tint', '#fff4e0');
    document.querySelector('#theme-save').click();
    seen.themeSaved = await until(() => note() === '가게 색을 저장했습니다.');

    seen.saved = await until(() => document.querySelector('.shop-save-status')?.textContent === '저장했어요.');
    document.querySelector('[data-group="menu"]').scrollIntoView({ block: 'start' });
    await shot('shop-filled');
)js";
  } else {
    body += R"js(
    seen.back = await until(() => document.querySelector('#shop-name')?.value === '소나무 카페' && rows().length === 4 &&
                                  price(rows()[0]) === '4200');
    seen.name = document.querySelector('#shop-name')?.value;
    seen.menu = rows().map((r) => r.querySelector('.menu-name')?.value);
    seen.prices = rows().map(price);
    seen.stock = rows()[3]?.querySelector('input[data-key="stock"]')?.value;
    seen.accent = document.querySelector('#theme-accent')?.value;
    seen.tint = document.querySelector('#theme-tint')?.value;
    document.querySelector('[data-group="menu"]').scrollIntoView({ block: 'start' });
    await shot('shop-restarted');
    document.querySelector('[data-group="theme"]').scrollIntoView({ block: 'start' });
    await shot('shop-restarted-theme');
)js";
  }
  body += "    document.title = 'PROBE ' + JSON.stringify(seen);\n" + kQuitWhenAsked;
  return quitting_probe(body);
}

// The shop settings the owner made survive a restart of the program: what the
// first start saved is on disk and the second start's pane shows it again.
TEST_F(ShopWindow, a_shop_filled_from_a_template_comes_back_after_a_restart) {
  standin::Node node;
  testing_support::TempDir home;
  const fs::path app = home / "app";
  const auto run = [&](bool again, std::initializer_list<const char*> screens) -> Json {
    Options options;
    options.script = shop_probe(again);
    options.env = korean_env();
    options.home = home.path();
    options.prepare = [&](const fs::path& at) {
      if (!again) make_app(at, "wallet", node);
    };
    Session session(options);
    Json seen = Json::object();
    EXPECT_TRUE(session.ready());
    if (!session.ready()) return seen;
    // A screen that never comes means the probe stopped; the rest would only wait.
    const auto shots = take_shots(session, screens, "shop-");
    EXPECT_TRUE(shots);
    if (!shots) return seen;
    EXPECT_TRUE(session.report(seen));
    EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
    return seen;
  };

  Json first = run(false, {"shop-theme-refused", "shop-filled"});
  EXPECT_EQ(first["pane"], true) << first.dump();
  EXPECT_EQ(first["template"], true) << first.dump();
  EXPECT_EQ(first["filled"], true) << first.dump();
  EXPECT_EQ(first["refusal"],
            "색을 못 바꿨습니다. 강조색이 너무 밝습니다. 흰 글자를 얹으면 매장 조명 아래서 안 보입니다.")
      << first.dump();
  EXPECT_EQ(first["themeSaved"], true) << first.dump();
  EXPECT_EQ(first["saved"], true) << first.dump();

  // On disk between the two starts: the trimmed name, the café's four lines
  // with the changed price and the counted cake, and the colours beside them.
  Json stored = Json::parse(testing_support::read_file(app / "shop.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << testing_support::read_file(app / "shop.json");
  EXPECT_EQ(stored["name"], "소나무 카페");
  EXPECT_EQ(stored["currency"], "KRW");
  ASSERT_TRUE(stored["menu"].is_array()) << stored.dump(2);
  ASSERT_EQ(stored["menu"].size(), 4u) << stored.dump(2);
  EXPECT_EQ(stored["menu"][0]["name"], "아메리카노");
  EXPECT_EQ(stored["menu"][0]["price"], 4200);
  EXPECT_EQ(stored["menu"][3]["name"], "치즈케이크");
  EXPECT_EQ(stored["menu"][3]["stock"], 8);
  EXPECT_FALSE(stored["menu"][3].contains("stock_seen")) << stored.dump(2);
  EXPECT_EQ(stored["theme"], (Json{{"accent", "#1f3a5f"}, {"tint", "#fff4e0"}})) << stored.dump(2);

  Json second = run(true, {"shop-restarted", "shop-restarted-theme"});
  EXPECT_EQ(second["back"], true) << second.dump();
  EXPECT_EQ(second["name"], "소나무 카페") << second.dump();
  EXPECT_EQ(second["menu"], (Json::array({"아메리카노", "카페라떼", "오늘의 드립", "치즈케이크"})))
      << second.dump();
  EXPECT_EQ(second["prices"], (Json::array({"4200", "4500", "6000", "6500"}))) << second.dump();
  EXPECT_EQ(second["stock"], "8") << second.dump();
  EXPECT_EQ(second["accent"], "#1f3a5f") << second.dump();
  EXPECT_EQ(second["tint"], "#fff4e0") << second.dump();
}

}  // namespace
}  // namespace window_testing
