/*
 * Tests how a promotion request becomes drafts for four channels, first through the separate steps
 * and then through the whole command. The step tests classify the request as app, shop or custom,
 * build the JSON sheet for that target, and parse the provider's reply. The command tests then run
 * the same steps against provider doubles, with a usage budget kept in a file under the test
 * world's app directory. Saved keys, queued replies and any settings file must be in place before
 * the command is called, because each test sets them up and then reads back the requests sent and
 * the budget counts.
 */
#include "assistant/ai_promo.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_provider_world.h"
#include "assistant/ai_budget.h"
#include "assistant/ai_promo_input.h"
#include "common/json.h"
#include "shell/lib.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using doubles::ProviderDouble;

// ---------------------------------------------------------------------------
// The subject of a promotion.

TEST(PromoTarget, app_words_win_over_shop_words_and_blank_is_the_shop) {
  // The first row holds both an app word (앱) and a shop word (가게) and must give app, which fixes
  // the order of the checks. Blank includes the ideographic space U+3000. The last row has two
  // spaces inside the name, so it matches no keyword and falls through to custom.
  const struct {
    const char* request;
    const char* target;
  } cases[] = {
      {"이 앱으로 가게 홍보", "app"},
      {"오늘 특가 알려 주세요", "shop"},
      {"   ", "shop"},
      {"", "shop"},
      {"봄 축제 소식", "custom"},
      {"SableWick 소개", "app"},
      {"Our MENU today", "shop"},
      {"TODAY'S SPECIAL", "shop"},
      {"このアプリを紹介", "app"},
      {"菜单推荐", "shop"},
      {"钱包", "app"},
      {"\u3000\n", "shop"},
      {"sable  wick", "custom"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::promo_target(c.request), c.target) << c.request;
}

// Runs the same texts through the C++ functions and through a script, and requires equal results.
// The lower-cased text is compared as well as the target, so a casing difference shows up even
// where it would not change the chosen target.
TEST(PromoTarget, lower_cases_and_chooses_as_the_browser_language_does) {
  // Capitals that lower-case to ASCII from elsewhere in Unicode, the dotted
  // capital I that keeps its dot, a final sigma, full-width letters, scripts
  // without case, and mixtures around every keyword.
  std::vector<std::string> texts = {
      "SABLEWICK",      "SABLEWİCK", "\u212Aelvin wallet", "WAL\u212AET",    "ΟΔΟΣ ΣΑΣ",
      "ＳＨＯＰ",       "ÀÉÎÕÜ Ÿ ẞ", "THIS APP",           "this\u00a0app",  "Σ",
      "가게 메뉴 MENU", "오늘특가!", "ウォレット",         "お店のメニュー", "店舗",
      "这个应用很好",   "\u2028",    "\u00a0\u1680\u205f", "Ǆ ǅ ǆ",          "ﬀ ﬁ",
      "İstanbul shop",  "Menü",      "TODAY’S SPECIAL",    "Sable Wick",     "",
  };
  // Random mixtures of keyword pieces, capitals and other letters.
  const std::vector<std::string> pieces = {"SABLE",    "wick", " ",    "WALLET", "Sh",     "OP",
                                           "메뉴",     "이",   "앱",   "MENU",   "Σ",      "İ",
                                           "\u212A",   "특가", "오늘", "'",      "TODAY",  "S SPECIAL",
                                           "프로그램", "가",   "게",   "x",      "\u3000", "店"};
  // A fixed seed makes the 300 mixtures the same on every run, so a failing text can be
  // reproduced.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // Gives one to six pieces. On the first pass 12345 % 6 is 3, so the first text has four
    // pieces.
    const int n = 1 + static_cast<int>(seed % 6);
    for (int k = 0; k < n; ++k) {
      // The seed is unsigned and 32 bits wide, so the multiplication wraps modulo 2^32 by
      // definition instead of overflowing.
      seed = seed * 1103515245u + 12345u;
      // The low bits of this kind of generator repeat quickly: the lowest one simply flips at each
      // step. With 24 pieces, an unshifted seed would alternate between even and odd indices, so
      // the low eight bits are dropped first.
      t += pieces[(seed >> 8) % pieces.size()];
    }
    texts.push_back(t);
  }
  // One script run takes the whole list and answers with parallel arrays, so position i in the
  // answer belongs to texts[i].
  const Json seen = oracle::run("promo_target.mjs", Json{{"texts", texts}});
  // Stops here if the counts differ, since the loop below pairs input and answer by index.
  ASSERT_EQ(seen["target"].size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ai::promo_lower(texts[i]), seen["lower"][i].get<std::string>()) << texts[i];
    EXPECT_EQ(ai::promo_target(texts[i]), seen["target"][i].get<std::string>()) << texts[i];
  }
}

// ---------------------------------------------------------------------------
// The promotion sheet.

Json menu_item(const std::string& name, Json price) {
  // The price is a Json value, not a number, so tests can also pass a string, zero or a negative
  // price.
  return Json{{"name", name}, {"price", std::move(price)}};
}

// The menu may be any Json value. The shop name is Korean text that is easy to recognise when it
// reaches a sheet.
Json shop_with(Json menu) {
  return Json{{"name", "별빛 카페"}, {"menu", std::move(menu)}};
}

// The settings passed here hold a usable menu, yet the key list has no shop member, so shop data
// is not copied into a custom sheet.
TEST(PromoInput, custom_gets_the_request_and_the_public_page_only) {
  const auto sheet =
      ai::promo_input("custom", "en", "봄 축제", shop_with(Json::array({menu_item("라떼", 4500)})));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(testing_support::keys_in_order(*sheet),
            (std::vector<std::string>{"target", "language", "request", "public_url"}));
  EXPECT_EQ((*sheet)["public_url"], ai::promo_public_url("en"));
  // The other languages' page is the Korean address plus a path. The base must not end in a slash,
  // or the joined address would contain a double one.
  EXPECT_EQ(ai::promo_public_url("en"), ai::promo_public_url("ko") + "/en/");
  EXPECT_FALSE(ai::promo_public_url("ko").ends_with("/"));
  EXPECT_TRUE(ai::promo_public_url("ko").starts_with("https://"));
}

// A shop with a menu is supplied on purpose: searching the dumped sheet for the item's name shows
// that it did not leak into any member.
TEST(PromoInput, app_gets_nine_facts_in_the_language_and_no_shop) {
  for (const char* language : {"ko", "en", "ja", "zh"}) {
    const auto sheet =
        ai::promo_input("app", language, "", shop_with(Json::array({menu_item("라떼", 4500)})));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(testing_support::keys_in_order(*sheet),
              (std::vector<std::string>{"target", "language", "request", "public_url", "app_facts"}));
    ASSERT_TRUE((*sheet)["app_facts"].is_array()) << language;
    EXPECT_EQ((*sheet)["app_facts"].size(), 9u) << language;
    EXPECT_EQ(sheet->dump().find("라떼"), std::string::npos);
  }
  // Empty settings are enough for the app target. The refusal for a missing menu applies to the
  // shop target.
  const auto ko = *ai::promo_input("app", "ko", "", Json::object());
  EXPECT_EQ(ko["app_facts"][0],
            "살아 있는 AI 지보: AI 키를 넣으면 깨어나고 말로 물어볼 수 있습니다. 음성으로 돈을 승인할 수 "
            "없습니다.");
  EXPECT_EQ(ko["app_facts"][8], "RVN 값은 변동합니다. 보낸 돈은 되돌릴 수 없습니다.");
  const auto en = *ai::promo_input("app", "en", "", Json::object());
  EXPECT_EQ(
      en["app_facts"][6],
      "Ordinary transfers have no developer fee. Payments, sales, swaps, auctions and used goods have a 1% "
      "developer fee with no setting to disable it.");
  // A language the command would refuse has no list.
  EXPECT_TRUE((*ai::promo_input("app", "fr", "", Json::object()))["app_facts"].is_null());
}

// Private settings sit beside public ones in the input, and the exact key lists prove that only
// named members are copied. The order of the keys is part of the contract as well.
TEST(PromoInput, the_shop_sheet_holds_public_facts_in_order) {
  Json settings = {
      {"name", "기본 이름"},
      {"name_ko", "별빛 카페"},
      {"description", std::string(450, 'd')},
      {"business_type", "카페"},
      {"location", "서울 마포구"},
      {"currency", "KRW"},
      {"menu", Json::array({menu_item("아메리카노", 4500), menu_item("쿠키", 2.5)})},
      {"hours",
       {{"0", {{"open", "09:00"}, {"close", "18:00"}}}, {"3", {{"open", "99:99"}, {"close", "00:00"}}}}},
      {"order_url", "https://Shop.Example"},
      {"wallet_pass", "secret"},
      {"xpub", "xpub-secret"},
  };
  const auto sheet = ai::promo_input("shop", "en", "요청", settings);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(testing_support::keys_in_order(*sheet),
            (std::vector<std::string>{"target", "language", "request", "public_url", "shop"}));
  const Json& shop = (*sheet)["shop"];
  EXPECT_EQ(testing_support::keys_in_order(shop),
            (std::vector<std::string>{"name", "description", "category", "location", "currency", "menu",
                                      "hours", "order_url"}));
  EXPECT_EQ(shop["name"], "별빛 카페");
  // 450 characters go in and 400 come out: a long description is cut, not refused.
  EXPECT_EQ(shop["description"], std::string(400, 'd'));
  EXPECT_EQ(shop["category"], "카페");
  // Prices are written as floating-point numbers, so the integer 4500 appears as 4500.0 in the
  // text.
  EXPECT_EQ(shop["menu"].dump(), R"([{"name":"아메리카노","price":4500.0},{"name":"쿠키","price":2.5}])");
  // The settings key hours by weekday digit, and the sheet turns them into a list with a numeric
  // day. Times are matched by their two-digit form, so 99:99 passes through here while 9:00 is
  // dropped in the next test.
  EXPECT_EQ(shop["hours"].dump(),
            R"([{"day":0,"open":"09:00","close":"18:00"},{"day":3,"open":"99:99","close":"00:00"}])");
  // The address comes out normalised, with the host in lower case and a slash for the empty path.
  // The same address then replaces the default public page.
  EXPECT_EQ(shop["order_url"], "https://shop.example/");
  EXPECT_EQ((*sheet)["public_url"], "https://shop.example/");
  // Both private values contain this word, so one search over the dumped sheet covers the two of
  // them.
  EXPECT_EQ(sheet->dump().find("secret"), std::string::npos);
}

TEST(PromoInput, settings_fall_back_and_odd_ones_come_out_empty) {
  // With language en the name is taken from name_en, then name_ko, then name, skipping blank ones.
  // Blankness is judged on trimmed text but the value is kept as written, as " 기본 " shows.
  // Unusable values become an empty string or list, so the member stays in the sheet. The long
  // address has 21 + 480 = 501 characters and is dropped.
  const struct {
    Json settings;
    const char* member;
    Json expected;
  } cases[] = {
      {{{"name_en", "Starlight"}, {"name_ko", "별빛"}}, "name", "Starlight"},
      {{{"name_en", "  "}, {"name_ko", "별빛"}, {"name", "x"}}, "name", "별빛"},
      {{{"name_ko", ""}, {"name", " 기본 "}}, "name", " 기본 "},
      {{{"name", 5}}, "name", ""},
      {{{"category", "식당"}, {"business_type", "카페"}}, "category", "식당"},
      {{{"currency", "krw"}}, "currency", ""},
      {{{"currency", "BTC"}}, "currency", ""},
      {{{"currency", "RVN"}}, "currency", "RVN"},
      {{{"order_url", "ftp://shop.example/"}}, "order_url", ""},
      {{{"order_url", "https://me:pw@shop.example/"}}, "order_url", ""},
      {{{"order_url", "https://shop.example/" + std::string(480, 'a')}}, "order_url", ""},
      {{{"order_url", "http://192.168.0.5:8790/s/1"}}, "order_url", "http://192.168.0.5:8790/s/1"},
      {{{"order_url", "not a url"}}, "order_url", ""},
      {{{"hours", {{"0", {{"open", "9:00"}, {"close", "18:00"}}}}}}, "hours", Json::array()},
      {{{"hours", {{"mon", {{"open", "09:00"}, {"close", "18:00"}}}}}}, "hours", Json::array()},
      {{{"hours", Json::array({{{"open", "09:00"}, {"close", "18:00"}}})}}, "hours", Json::array()},
  };
  for (const auto& c : cases) {
    Json settings = c.settings;
    // Without one usable item the shop sheet would be refused and there would be no member to
    // inspect.
    settings["menu"] = Json::array({menu_item("라떼", 4500)});
    const auto sheet = ai::promo_input("shop", "en", "", settings);
    ASSERT_TRUE(sheet) << settings.dump();
    EXPECT_EQ((*sheet)["shop"][c.member], c.expected) << settings.dump();
  }
}

TEST(PromoInput, sample_and_unusable_menu_items_are_left_out) {
  // A sample word counts only at the start of the trimmed name, in any letter case, so "라떼 샘플" is
  // kept. The flags count only as the boolean true, not as the string "true". A known sample image
  // marks the item even after it is renamed. The price must be a number above zero.
  const struct {
    Json item;
    bool kept;
  } cases[] = {
      {menu_item("라떼", 4500), true},
      {menu_item("  Sample latte", 4500), false},
      {menu_item("SAMPLE", 4500), false},
      {menu_item("  예시 메뉴", 4500), false},
      {menu_item("샘플 쿠키", 4500), false},
      {menu_item("라떼 샘플", 4500), true},
      {{{"name", "라떼"}, {"price", 4500}, {"sample", true}}, false},
      {{{"name", "라떼"}, {"price", 4500}, {"is_sample", true}}, false},
      {{{"name", "라떼"}, {"price", 4500}, {"example", true}}, false},
      {{{"name", "라떼"}, {"price", 4500}, {"example", "true"}}, true},
      {{{"name", "renamed"}, {"price", 4500}, {"image", "QmbibWRDaWKyJKQPKjAr7N83ckz3eAyU34vKdWss1eUQF6"}},
       false},
      {menu_item("라떼", "4500"), false},
      {menu_item("라떼", 0), false},
      {menu_item("라떼", -1), false},
      {menu_item("   ", 4500), false},
      {{{"price", 4500}}, false},
      {Json("라떼"), false},
  };
  for (const auto& c : cases) {
    const auto sheet =
        ai::promo_input("shop", "ko", "", shop_with(Json::array({c.item, menu_item("기준", 1000)})));
    ASSERT_TRUE(sheet);
    // The second item is usable in every case, so a dropped item leaves one entry instead of
    // causing a refusal, and the size alone tells whether it was kept.
    EXPECT_EQ((*sheet)["shop"]["menu"].size(), c.kept ? 2u : 1u) << c.item.dump();
  }
  // The shop's own sample flag makes every item a sample.
  Json settings = shop_with(Json::array({menu_item("라떼", 4500)}));
  settings["is_sample"] = true;
  const auto sample_shop = ai::promo_input("shop", "ko", "", settings);
  ASSERT_FALSE(sample_shop);
  EXPECT_EQ(sample_shop.error(), "Register your menu first");
}

TEST(PromoInput, a_shop_without_real_menu_items_is_refused) {
  // The first name has been edited, but its image still marks it as an example. With three
  // examples and nothing else, the shop counts as having no menu.
  const Json example_menu = Json::array({
      {{"name", "아이스 아메리카노 (바꿈)"},
       {"price", 4500},
       {"image", "Qmd23gcQWAZTKZrstpnXTPyUo4VsbtVL5bcuXmks4JQuCC"}},
      {{"name", "카페 라떼"}, {"price", 5000}, {"image", "QmbibWRDaWKyJKQPKjAr7N83ckz3eAyU34vKdWss1eUQF6"}},
      {{"name", "치즈케이크"}, {"price", 6500}, {"image", "QmZ7vS5KRg9AT3ZkBMCo6TH8AV8gLauokonW3PbMuv1XHd"}},
  });
  // Missing, empty, example-only and wrongly typed menus, and settings that are not an object,
  // must give the same error.
  for (const Json& settings : {Json::object(), shop_with(Json::array()), shop_with(example_menu),
                               Json{{"menu", "라떼 4500"}}, Json("not an object")}) {
    const auto sheet = ai::promo_input("shop", "ko", "", settings);
    ASSERT_FALSE(sheet) << settings.dump();
    EXPECT_EQ(sheet.error(), "Register your menu first");
  }
}

TEST(PromoInput, only_the_first_hundred_menu_elements_are_looked_at) {
  Json menu = Json::array();
  for (int i = 0; i < 150; ++i)
    menu.push_back(i < 10 ? Json("not an item") : menu_item("메뉴 " + std::to_string(i), 1000 + i));
  const auto sheet = ai::promo_input("shop", "ko", "", shop_with(menu));
  ASSERT_TRUE(sheet);
  // The limit applies to elements examined, not items kept: the first 100 include 10 strings that
  // are skipped, leaving 90. A limit on kept items would have given 100.
  EXPECT_EQ((*sheet)["shop"]["menu"].size(), 90u);
  // Names are cut to 100 characters, not bytes.
  std::string long_name;
  for (int i = 0; i < 120; ++i)
    long_name += "맛";
  const auto cut = ai::promo_input("shop", "ko", "", shop_with(Json::array({menu_item(long_name, 1)})));
  // Each 맛 takes three bytes in UTF-8, so 100 characters are 300 bytes. A cut by bytes would leave
  // 100.
  EXPECT_EQ((*cut)["shop"]["menu"][0]["name"].get<std::string>().size(), 300u);
}

// ---------------------------------------------------------------------------
// The drafts that come back.

TEST(PromoDrafts, four_channels_come_back_as_they_were_written) {
  // The reply is wrapped in a code fence, lists the channels in another order and has an extra
  // key. The result has just the four channels in fixed order, with the leading spaces of the
  // local text untouched.
  const auto drafts = ai::promo_drafts(
      "```json\n{\"local\": \"  동네 소식\", \"x\": \"X 글\", \"kakao\": \"카톡\", \"instagram\": "
      "\"인스타\", "
      "\"tiktok\": \"extra\"}\n```");
  ASSERT_TRUE(drafts) << drafts.error();
  EXPECT_EQ(drafts->dump(), R"({"x":"X 글","instagram":"인스타","kakao":"카톡","local":"  동네 소식"})");
}

TEST(PromoDrafts, one_bad_channel_fails_the_whole_reply) {
  // The starting reply is valid, and each case below damages a copy of it in one channel, so a
  // refusal can only come from that channel.
  const Json good = {{"x", "a"}, {"instagram", "b"}, {"kakao", "c"}, {"local", "d"}};
  std::vector<std::string> replies = {"not json", "[]", "\"x\""};
  for (const char* channel : {"x", "instagram", "kakao", "local"}) {
    // Covers a wrong type, null, text that is blank including U+3000, and one character over the
    // limit of 10000.
    for (const Json& bad : {Json(5), Json(nullptr), Json("   \u3000"), Json(std::string(10001, 'a'))}) {
      Json r = good;
      r[channel] = bad;
      replies.push_back(r.dump());
    }
    Json r = good;
    r.erase(channel);
    replies.push_back(r.dump());
  }
  for (const auto& reply : replies) {
    const auto drafts = ai::promo_drafts(reply);
    ASSERT_FALSE(drafts) << reply;
    EXPECT_EQ(drafts.error(), "Invalid promotion draft");
  }
  Json longest = good;
  // Exactly 10000 characters is still accepted, the other side of the 10001 case above.
  longest["x"] = std::string(10000, 'a');
  EXPECT_TRUE(ai::promo_drafts(longest.dump()));
}

// ---------------------------------------------------------------------------
// The command, against the provider doubles.

class Promo : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: the world must exist before its app directory
  // can be used for the path, and the path before the budget is loaded from it. GoogleTest builds
  // a new fixture for each test, so counts do not carry over.
  ai_world::World world;
  const std::string owner_path = (world.app() / "promo-usage.json").string();
  std::shared_ptr<ai_budget::Budget> budget = ai_budget::Budget::load(owner_path);

  // Runs the command to completion on the fixture's budget, so a test can read the counts
  // afterwards. Leaving out the target makes the command choose one from the request text, which
  // differs from passing an empty string.
  Result<Json> promo(std::string language, std::string request,
                     std::optional<std::string> target = std::nullopt, std::string provider = "anthropic") {
    return ai_world::run(ai::ai_promo_on(budget, std::move(provider), std::move(language), std::move(request),
                                         std::move(target)));
  }
  // Adds up the requests received on both provider endpoints, so zero means that neither was
  // contacted.
  std::size_t asked() {
    return world.provider.bodies(ProviderDouble::kMessages).size() +
           world.provider.bodies(ProviderDouble::chat_path()).size();
  }
  static std::string drafts_text() {
    return Json{{"x", "x"}, {"instagram", "i"}, {"kakao", "k"}, {"local", "l"}}.dump();
  }
};

TEST_F(Promo, arguments_are_refused_in_order_before_anything_is_asked) {
  // With a key saved, none of the refusals below can be due to a missing key.
  world.save_key("anthropic");
  // Several rows are wrong in more than one way to fix the order: language first, then request
  // length, then target. Targets are case-sensitive, and an empty target is refused instead of
  // being treated as absent.
  const struct {
    std::string language;
    std::string request;
    std::optional<std::string> target;
    const char* error;
  } cases[] = {
      {"KO", std::string(20000, 'a'), "bad", "Unsupported promotion language"},
      {"kor", "", std::nullopt, "Unsupported promotion language"},
      {"", "", std::nullopt, "Unsupported promotion language"},
      {"ko", std::string(10001, 'a'), "bad", "Promotion request too long"},
      {"ko", "", "Shop", "Unsupported promotion target"},
      {"ko", "", "", "Unsupported promotion target"},
      // Without a target an empty request is about the shop, which has no menu here.
      {"ko", "", std::nullopt, "Register your menu first"},
  };
  for (const auto& c : cases) {
    const auto answer = promo(c.language, c.request, c.target);
    ASSERT_FALSE(answer) << c.language << " " << c.request.size();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(asked(), 0u);
  // The second count is the owner's. It stays at zero because a refused argument must not use up
  // the daily allowance.
  EXPECT_EQ(budget->counts().second, 0u);
}

TEST_F(Promo, without_a_key_nothing_is_counted) {
  const auto answer = promo("ko", "봄 축제", "custom");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No owner AI key");
  EXPECT_EQ(budget->counts().second, 0u);
}

TEST_F(Promo, the_sheet_goes_as_compact_json_with_the_fixed_prompt) {
  world.save_key("anthropic");
  world.provider.anthropic(doubles::HttpReply::json(ProviderDouble::anthropic_message(drafts_text())));
  std::string request;
  // 10000 characters of three bytes each make 30000 bytes and are accepted, so the length limit
  // counts characters. The text has no keyword, so the target becomes custom.
  for (int i = 0; i < 10000; ++i)
    request += "봄";
  const auto answer = promo("ja", request);
  ASSERT_TRUE(answer) << answer.error();
  const Json body = world.provider.bodies(ProviderDouble::kMessages).at(0);
  EXPECT_EQ(body["system"], ai::promo_prompt());
  const std::string user = body["messages"][0]["content"].get<std::string>();
  // Rebuilding the sheet and comparing its dump checks the exact text sent, including key order
  // and the lack of extra spaces.
  EXPECT_EQ(user, ai::promo_input("custom", "ja", request, Json::object())->dump());
  EXPECT_EQ(body["max_tokens"], 600);
  EXPECT_EQ(budget->counts().second, 1u);
  // The finished call was counted once and must also have given back its slot, or later calls
  // would find the budget occupied.
  EXPECT_EQ(budget->in_flight().second, 0u);
}

TEST_F(Promo, the_shop_target_reads_the_shop_settings) {
  world.save_key("anthropic");
  world.provider.anthropic(doubles::HttpReply::json(ProviderDouble::anthropic_message(drafts_text())));
  // The command takes the shop from this file, so it is written before the call. The request
  // contains 메뉴, which selects the shop target without an explicit one.
  testing_support::write_file(
      world.app() / "shop.json",
      Json{{"name", "별빛 카페"}, {"menu", Json::array({menu_item("라떼", 4500)})}}.dump());
  ASSERT_TRUE(promo("ko", "메뉴 홍보"));
  const Json user = Json::parse(
      world.provider.bodies(ProviderDouble::kMessages).at(0)["messages"][0]["content"].get<std::string>());
  EXPECT_EQ(user["target"], "shop");
  EXPECT_EQ(user["shop"]["menu"][0]["name"], "라떼");
}

TEST_F(Promo, a_failed_provider_passes_to_the_next_and_both_are_counted) {
  world.save_key("anthropic");
  world.save_key("openai");
  world.provider.anthropic(ProviderDouble::anthropic_error(529, "overloaded_error", "Overloaded"));
  world.provider.chat(
      doubles::HttpReply::json(ProviderDouble::chat_completion("```json\n" + drafts_text() + "\n```")));
  // An explicit target takes precedence over the request, so the empty text is not treated as a
  // shop promotion here.
  const auto answer = promo("en", "", "app");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"x":"x","instagram":"i","kakao":"k","local":"l"})");
  // The budget is charged per attempt, so the failed one and the successful one make two.
  EXPECT_EQ(budget->counts().second, 2u);
}

TEST_F(Promo, when_every_provider_fails_the_count_and_last_reason_come_back) {
  world.save_key("anthropic");
  world.save_key("openai");
  world.provider.anthropic(ProviderDouble::anthropic_error(401, "authentication_error", "bad key"));
  world.provider.chat(ProviderDouble::openai_error(429, "slow down", "rate_limit_exceeded"));
  const auto answer = promo("ko", "봄", "custom");
  ASSERT_FALSE(answer);
  // The message gives the number of providers tried and the reason from the last one, not the "bad
  // key" from the first.
  EXPECT_EQ(answer.error(), "2곳 모두 실패했습니다. 마지막 이유: 제공자 오류: slow down");
}

TEST_F(Promo, the_daily_limit_at_the_second_charge_ends_the_call_with_the_budget_text) {
  // 199 owner requests already today: the first attempt is the 200th.
  ai_budget::Usage usage;
  // Integer division rounds down to the start of the UTC day, for example 90000 becomes 86400, so
  // the stored count belongs to the current day.
  usage.day = (std::time(nullptr) / 86400) * 86400;
  usage.owner = 199;
  testing_support::write_file(owner_path, ai_budget::usage_text(usage));
  // The fixture loaded its budget before this file was written, so it has to be loaded again to
  // see the 199.
  budget = ai_budget::Budget::load(owner_path);
  world.save_key("anthropic");
  world.save_key("openai");
  world.provider.anthropic(ProviderDouble::anthropic_error(500, "api_error", "boom"));
  // This provider would answer properly, so only the budget can stop the call. The limit text must
  // come back in place of the summary of failed providers.
  world.provider.chat(doubles::HttpReply::json(ProviderDouble::chat_completion(drafts_text())));
  const auto answer = promo("ko", "봄", "custom");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ai_budget::kLimitText);
  EXPECT_EQ(world.provider.bodies(ProviderDouble::chat_path()).size(), 0u);
  EXPECT_EQ(budget->counts().second, 200u);
}

TEST_F(Promo, a_refused_permit_answers_the_budget_text) {
  world.save_key("anthropic");
  // The two permits stay in local variables until the test ends. While both are held, the command
  // gets none and must answer before sending anything.
  auto one = budget->begin(ai_budget::Kind::Owner);
  auto two = budget->begin(ai_budget::Kind::Owner);
  ASSERT_TRUE(one && two);
  const auto answer = promo("ko", "봄", "custom");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ai_budget::kLimitText);
  EXPECT_EQ(asked(), 0u);
}

TEST_F(Promo, a_bad_draft_fails_the_call) {
  world.save_key("anthropic");
  // The HTTP exchange succeeds and only the draft inside is wrong, with a number for x. The
  // parser's error comes back unchanged.
  world.provider.anthropic(doubles::HttpReply::json(
      ProviderDouble::anthropic_message(R"({"x": 5, "instagram": "i", "kakao": "k", "local": "l"})")));
  const auto answer = promo("ko", "봄", "custom");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Invalid promotion draft");
}

TEST(PromoCommand, is_a_task_with_an_optional_target) {
  const auto* entry = lib::commands().find("ai_promo");
  // Stops the test before the pointer is dereferenced if the command is not registered.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, lib::Kind::Task);
  // The target is listed among the keys although callers may leave it out. The comparison also
  // fixes their order.
  EXPECT_EQ(entry->keys, (std::vector<std::string>{"provider", "language", "request", "target"}));
}

}  // namespace
