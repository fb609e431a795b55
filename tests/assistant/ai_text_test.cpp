/*
 * Pins the assistant's prompts, its capability catalogue and its reply cleaning down to exact
 * wording, order and counts, so a change of text in the library needs the same change here.
 * Prompts and catalogue are tied together: the prompt lines of the catalogue's actions, joined,
 * must equal capability_lines() and stand in the chat text where a placeholder was. The catalogue
 * is parsed once and shared by the tests that read it, and some of them address entries by
 * position. For replies, unfence has to cut the JSON out of a fence, and strip_slop then has to
 * drop praising fields from the parsed value.
 */
#include "assistant/ai_text.h"

#include <cstddef>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"

namespace {

// Counts overlapping hits, because the search resumes one character after the last match: "aa" in
// "aaa" gives 2. The callers compare with 1 to prove that a block is present and not repeated.
std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The function-local static is parsed on the first call and later calls return the same object, so
// references taken into it stay valid for a whole test. The order checks below need Json to keep
// members in insertion order.
const Json& catalogue() {
  static const Json doc = Json::parse(ai::capabilities_catalogue());
  return doc;
}

// --- Task texts ---------------------------------------------------------

TEST(AiTaskTexts, each_task_prints_its_exact_output_template_and_demands_json_only) {
  const struct {
    const char* task;
    const char* output;
  } cases[] = {
      {"shop",
       R"({"names":{"ko":"","en":"","ja":"","zh":""},"description_ko":"","asset":"","location":"","delivery":false,"pickup":true})"},
      {"menu", R"({"items":[{"name":"","name_en":"","price":0}]})"},
      {"asset", R"({"name":"","display_ko":"","display_en":"","description_ko":"","description_en":""})"},
      {"issue",
       R"({"kind":"","name":"","qty":1,"units":0,"reissuable":true,"burn_rvn":0,"why":"","permanent":"","alternative":""})"},
      {"cert_phrases", R"({"phrases":["","",""]})"},
      {"cert_roster_photo",
       R"({"rows":[{"recipient":"","course":"","grade":"","date":"","number":"","note":""}],"unsure":[],"why":""})"},
      {"chat", R"({"reply":"","actions":[]})"},
  };
  // Holds views and not copies, so the characters behind a result must live on after the loop pass
  // that fetched it.
  std::set<std::string_view> seen;
  for (const auto& c : cases) {
    const auto text = ai::instructions(c.task);
    ASSERT_TRUE(text) << c.task;
    // The line feeds on both sides make the template stand alone on its line. An added field, a
    // changed key order or prose on the same line fails here.
    EXPECT_NE(text->find(std::string("\n") + c.output + "\n"), std::string_view::npos) << c.task;
    EXPECT_NE(text->find("JSON only"), std::string_view::npos) << c.task;
    EXPECT_NE(text->find("no markdown fence"), std::string_view::npos) << c.task;
    EXPECT_TRUE(seen.insert(*text).second) << c.task << " shares its text with another task";
  }
}

TEST(AiTaskTexts, any_other_task_name_is_unknown_whatever_its_letter_case) {
  // Covers more than letter case: a trailing space, the empty name, a hyphen for the underscore
  // and a part of a real name must all miss, so the lookup has to be exact, with no trimming.
  for (const char* task : {"Shop", "SHOP", "chat ", "", "cert-phrases", "roster"}) {
    const auto text = ai::instructions(task);
    ASSERT_FALSE(text) << task;
    EXPECT_EQ(text.error(), "알 수 없는 작업입니다.") << task;
  }
}

TEST(AiTaskTexts, the_quoted_examples_and_fixed_rules_are_carried_word_for_word) {
  const struct {
    const char* task;
    const char* words;
  } cases[] = {
      {"shop", "\"원두를 직접 볶습니다\", not \"정성을 담아 최고의 원두를\""},
      {"shop", "\"SW.S.\" or \"SHOP.\""},
      {"menu", "4,500 becomes 4500"},
      {"issue", "ROOT~name"},
      {"issue", "ROOT/NAME for a sub, #NAME for a qualifier"},
      {"cert_phrases", R"({"template":"course|proof|thanks","title":"","issuer":"","lang":"ko|en|ja|zh"})"},
      {"cert_phrases", "\"{이름}님은\", \"{이름}님께\""},
      {"cert_phrases", "\"…수료하였기에 이 증서를 드립니다\", \"…임을 증명합니다\""},
      {"cert_phrases", "\"수료하였습니다\" is fine, \"120시간의 과정을 우수한 성적으로 수료\" is not"},
      {"cert_roster_photo", "(〃, 상동, 同上)"},
      {"cert_roster_photo", "\"N/A\", \"-\", \"?\" or \"unknown\""},
      {"chat", "Never set order_url, font size or desktop theme."},
      {"chat", R"({"type":"point","spot":"백업"})"},
      {"chat", "새 자산 만들기, 가게 열기, 문 등록, 회원 등록, 이야기 방 만들기, 방 초대하기, 이 컴퓨터 준비하기, "
               "노드 상태, 지갑, 백업, 손님 받기 순서, 나눠주기, 내 가게, 내 소개"},
  };
  // Adjacent literals in the table join into one needle, so the long list of button names must
  // appear with its order and separators intact. Where a phrase stands in the text is not checked.
  for (const auto& c : cases) {
    const auto text = ai::instructions(c.task);
    ASSERT_TRUE(text) << c.task;
    EXPECT_NE(text->find(c.words), std::string_view::npos) << c.task << ": " << c.words;
  }
}

TEST(AiTaskTexts, the_phrase_task_names_all_sixteen_praise_fragments_the_cleaning_drops) {
  const auto text = ai::instructions("cert_phrases");
  ASSERT_TRUE(text);
  // Ties the prompt to the filter: a fragment taken out of either one fails here, while a new
  // fragment is covered once it is added to this list. Some entries are stems, such as "자랑하",
  // which match several endings as substrings.
  for (const char* word : {"정성을", "정성껏", "최고의", "특별한", "자랑하", "선사하", "풍미", "가득한", "프리미엄",
                           "진정한", "완벽한", "감동", "명품", "일품", "엄선한", "깊은 맛"}) {
    EXPECT_NE(text->find(word), std::string_view::npos) << word;
    EXPECT_TRUE(ai::is_slop(word)) << word;
  }
}

// --- The chat text and the catalogue's action lines ------------------------

TEST(AiChatText, carries_every_action_prompt_in_place_of_the_placeholder) {
  const auto chat = ai::instructions("chat");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->find("{{ZIBO_CAPABILITIES}}"), std::string_view::npos);
  std::string joined;
  for (const auto& action : catalogue().at("actions")) {
    // The separator goes in front of each entry after the first, so the expected text gains no
    // line feed at either end.
    if (!joined.empty()) joined += '\n';
    joined += action.at("prompt").get<std::string>();
  }
  EXPECT_EQ(ai::capability_lines(), joined);
  // Exactly one hit rules out a missing list as well as a second copy. The label and the closing
  // line feed in the needle also fix where the list begins and ends.
  EXPECT_EQ(count(*chat, "Allowed actions ONLY:\n" + joined + "\n"), 1U);
}

TEST(AiChatText, is_built_once_and_the_same_text_for_concurrent_first_callers) {
  std::vector<std::future<const char*>> callers;
  for (int i = 0; i < 8; ++i) {
    // std::launch::async forces a separate thread per call; the default policy could defer the
    // work until get() and run the calls one after another. Addresses are compared, so a second
    // copy with equal characters would still fail.
    callers.push_back(std::async(std::launch::async, [] { return ai::instructions("chat")->data(); }));
  }
  const char* first = ai::instructions("chat")->data();
  for (auto& c : callers) EXPECT_EQ(c.get(), first);
}

TEST(AiChatText, action_lines_run_from_the_shop_draft_to_the_button_pointer) {
  const std::string& lines = ai::capability_lines();
  EXPECT_TRUE(lines.starts_with(
      R"({"type":"shop_set","field":"name_ko|name_en|name_ja|name_zh|description|location|phone|asset","value":""})"));
  EXPECT_TRUE(lines.ends_with(R"({"type":"point","spot":"새 자산 만들기"})"));
  EXPECT_EQ(lines.find("\n\n"), std::string::npos) << "entries are separated by single line feeds";
  // The menu field notes stand after the removal shape and before the clearing one.
  const auto remove = lines.find(R"({"type":"menu_remove","index":0})");
  const auto notes = lines.find("pass_months");
  const auto clear = lines.find(R"({"type":"menu_clear"})");
  ASSERT_NE(remove, std::string::npos);
  // Searching from the removal shape makes the note count only if it follows that shape. A missing
  // note yields npos, the largest size_t, which passes this line but fails the next one.
  EXPECT_LT(remove, lines.find("\"1년권\" pass_months 12", remove));
  EXPECT_LT(lines.find("\"1년권\" pass_months 12", remove), clear);
  EXPECT_LT(notes, remove) << "the first mention is menu_add's shape";
}

// --- The catalogue --------------------------------------------------------

TEST(AiCatalogue, holds_its_six_parts_in_order) {
  const auto& doc = catalogue();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "categories", "copy", "guides", "actions", "screens"}));
  EXPECT_EQ(doc.at("version"), 1);
  // dump() writes members in stored order, so one string comparison fixes the order of the keys
  // along with their values.
  EXPECT_EQ(doc.at("categories").dump(),
            R"({"wallet":"돈·지갑","shop":"가게·주문","assets":"자산·증서","app":"앱·연결"})");
  EXPECT_EQ(doc.at("screens").dump(),
            R"({"assets":{"page":"assets"},"wallet":{"page":"wallet"},"create":{"page":"create"},)"
            R"("shop":{"page":"shop","tab":"mine"},"orders":{"page":"shop","tab":"orders"},)"
            R"("sales":{"page":"shop","tab":"sales"},"settings":{"page":"settings"},"talk":{"page":"talk"}})");
}

TEST(AiCatalogue, guides_come_in_their_order_with_their_kinds_and_starters) {
  const std::vector<std::string> ids = {
      "order-link", "orders", "media",  "market", "appearance", "closed",  "sales",  "menu",    "shop",
      "assets",     "create", "reward", "phone",  "talk",       "report",  "undo",   "fee",     "seed",
      "backup",     "cert",   "balance", "key",   "sync",       "receive", "send",   "hours",   "qr",
      "export",     "receipt", "about", "safety", "language",   "password", "map"};
  const auto& guides = catalogue().at("guides");
  // Must stop the test on a mismatch, since the loop and the fixed positions after it index the
  // array without a bounds check.
  ASSERT_EQ(guides.size(), ids.size());
  std::set<std::string> starters;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& g = guides[i];
    EXPECT_EQ(g.at("id"), ids[i]);
    EXPECT_EQ(g.at("name"), g.at("say")) << ids[i];
    // "market" is the single guide that describes something unsupported; a second one needs this
    // condition widened.
    EXPECT_EQ(g.at("kind"), ids[i] == "market" ? "unsupported" : "guide") << ids[i];
    EXPECT_TRUE(catalogue().at("categories").contains(g.at("category").get<std::string>())) << ids[i];
    const auto n = g.at("lines").size();
    EXPECT_TRUE(n >= 1 && n <= 4) << ids[i];
    if (g.at("starter").get<bool>()) starters.insert(ids[i]);
  }
  EXPECT_EQ(starters, (std::set<std::string>{"orders", "phone", "backup", "balance"}));
  // Positions follow the ids list, counted from 0: 33 is "map" and 15 is "undo". A guide inserted
  // earlier shifts both, and also the 16 ("fee") used in the pattern test.
  EXPECT_TRUE(guides[33].at("go").empty());
  EXPECT_EQ(guides[15].at("go").dump(),
            R"([{"label":"최근 거래 보기","to":"txs"},{"label":"주문 보기","to":"orders"}])");
}

TEST(AiCatalogue, every_text_the_guide_mode_shows_has_three_renderings) {
  const auto& doc = catalogue();
  const auto& copy = doc.at("copy");
  // A set, so a text used in several places counts once. A guide whose name equals its say adds
  // one entry for the two, and a label shared by several buttons adds one as well.
  std::set<std::string> shown;
  for (const auto& [id, title] : doc.at("categories").items()) shown.insert(title.get<std::string>());
  for (const auto& g : doc.at("guides")) {
    shown.insert(g.at("name").get<std::string>());
    shown.insert(g.at("say").get<std::string>());
    for (const auto& line : g.at("lines")) shown.insert(line.get<std::string>());
    for (const auto& go : g.at("go")) shown.insert(go.at("label").get<std::string>());
  }
  for (const auto& a : doc.at("actions")) shown.insert(a.at("name").get<std::string>());
  EXPECT_EQ(shown.size(), 115U);
  for (const auto& text : shown) {
    ASSERT_TRUE(copy.contains(text)) << text;
    const auto& r = copy.at(text);
    ASSERT_EQ(r.size(), 3U) << text;
    for (const auto& t : r) EXPECT_FALSE(t.get<std::string>().empty()) << text;
  }
  for (const char* own : {"지보가 할 수 있는 일", "도움말", "지보 안내 · AI 아님", "양식 초안·준비",
                          "혹시 이거요? 아래 두 가지 중 골라 주세요."}) {
    EXPECT_TRUE(copy.contains(own)) << own;
  }
  // The 115 collected texts are all keys of copy by now, so 126 leaves 11 keys that the loops
  // above do not gather. A new text on screen raises both totals; a new key of the other kind
  // raises just this one.
  EXPECT_EQ(copy.size(), 126U);
}

TEST(AiCatalogue, word_patterns_compile_and_the_never_pattern_matches_nothing) {
  for (const auto& g : catalogue().at("guides")) {
    const auto words = g.at("words").get<std::string>();
    std::regex re;
    // std::regex reports a malformed pattern by throwing from its constructor. The object is
    // declared outside the macro so that the searches below can use it.
    ASSERT_NO_THROW(re = std::regex(words, std::regex::ECMAScript | std::regex::icase)) << g.at("id");
    // An empty negative lookahead fails at every position, because the empty pattern inside it
    // always matches. A guide with this pattern can't be found by typed words, not even by typing
    // the pattern itself.
    if (words == "(?!)") {
      for (const char* typed : {"", "영업시간", "hours", "(?!)", "지도 map"}) {
        EXPECT_FALSE(std::regex_search(typed, re)) << g.at("id") << " matched " << typed;
      }
    }
  }
  const std::regex fee(catalogue().at("guides")[16].at("words").get<std::string>(), std::regex::icase);
  EXPECT_TRUE(std::regex_search("what are the FEES", fee));
  // In JSON a single \b is a backspace, so a word boundary needs a doubled backslash to reach the
  // regex. "coffee" contains "fee" right after another letter, which makes it match as soon as the
  // boundary is lost.
  EXPECT_FALSE(std::regex_search("coffee", fee)) << "word boundaries must survive the JSON escaping";
}

TEST(AiCatalogue, actions_are_the_eighteen_with_their_shapes_and_draft_rules) {
  const std::vector<std::string> types = {
      "shop_set",   "promo_create", "shop_flag",   "closed",       "menu_add",       "menu_set",
      "menu_remove", "menu_clear",  "go",          "theme",        "tile_add",       "tile_remove",
      "send_prepare", "refund_prepare", "image_prepare", "map_register_prepare", "report", "point"};
  const std::string draft =
      "Unsaved form draft only. The user must edit fields directly to trigger existing automatic saving. "
      "Never claim it was saved; there is no manual shop-save button.";
  // The types whose prompt must end with the draft sentence. The comparison below works both ways:
  // a listed type without the sentence fails, and so does an unlisted type that ends with it.
  const std::set<std::string> drafted = {"shop_set", "shop_flag", "closed", "menu_add",
                                         "menu_set", "menu_remove", "menu_clear"};
  const auto& actions = catalogue().at("actions");
  ASSERT_EQ(actions.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    const auto& a = actions[i];
    EXPECT_EQ(a.at("type"), types[i]);
    EXPECT_EQ(a.at("name"), a.at("say")) << types[i];
    const auto prompt = a.at("prompt").get<std::string>();
    // For a prompt of one line, find gives npos and substr returns the whole text.
    const auto first_line = prompt.substr(0, prompt.find('\n'));
    EXPECT_TRUE(first_line.starts_with("{\"type\":\"" + types[i] + "\"")) << types[i];
    EXPECT_EQ(prompt.ends_with(draft), drafted.contains(types[i])) << types[i];
    // Entries are joined by single line feeds, so the indent is what sets a rule line apart from
    // the next action's shape. A prompt ending in a line feed fails too: compare may start at the
    // end of the string and finds nothing there to equal two spaces.
    for (auto at = prompt.find('\n'); at != std::string::npos; at = prompt.find('\n', at + 1)) {
      EXPECT_EQ(prompt.compare(at + 1, 2, "  "), 0) << types[i] << ": rule lines are indented";
    }
  }
  // Positions from the types list, counted from 0: 8 is "go", 9 is "theme" and 15 is
  // "map_register_prepare". Inserting an action before them shifts these numbers.
  EXPECT_EQ(actions[8].at("prompt"), R"({"type":"go","screen":"assets|wallet|create|shop|orders|sales|settings"})");
  EXPECT_EQ(actions[9].at("prompt"),
            R"({"type":"theme","accent":"RRGGBB","tint":"RRGGBB"} (six hex digits, no leading hash))");
  const auto map = actions[15].at("prompt").get<std::string>();
  for (const char* code : {"wydk3", "wydk9", "wydk2", "wydk8", "wydkc", "wydk4", "wyd7c", "wyd7g", "wydmj", "wydkv",
                           "wydks", "wydm7", "wydm4", "wydmk", "wydm0", "wydm2", "wydjr", "wydjx", "wydmc", "wydm9",
                           "wydjw", "wydq5"}) {
    EXPECT_NE(map.find(code), std::string::npos) << code;
  }
  // Position is compared for the first and last listed codes only; the ones between are checked
  // for presence.
  EXPECT_LT(map.find("wydk3"), map.find("wydq5"));
}

// --- The fixed prompts and the owner's system text ------------------------

TEST(AiPrompts, background_has_its_five_sections_in_order_between_line_feeds) {
  const std::string_view bg = ai::rvn_background();
  EXPECT_TRUE(bg.starts_with('\n'));
  EXPECT_TRUE(bg.ends_with('\n'));
  // Moves forward past the start of each heading found, so a heading that stands too early is not
  // found from here and the ASSERT ends the test.
  std::size_t at = 0;
  for (const char* heading : {"\nRAVENCOIN (RVN)\n", "\nZulto (short name: ZLTO)\n",
                              "\nSablewick Desktop (this program)\n", "\nPAYING OUT TO ASSET HOLDERS (\"배당\")\n",
                              "\nWHY A SHOP WOULD TAKE RVN\n"}) {
    const auto found = bg.find(heading, at);
    ASSERT_NE(found, std::string_view::npos) << heading;
    at = found + 1;
  }
  for (const char* words : {"2018-01-03", "That is the point and also the risk.",
                            "A Korean sole proprietorship, not a corporation.", "SW.S.<name>", "SHOP.<name>",
                            "The mascot is Zibo, a raven.", "requestsnapshot", "-assetindex", "KAWPOW"}) {
    EXPECT_NE(bg.find(words), std::string_view::npos) << words;
  }
}

TEST(AiPrompts, owner_stance_forbids_invention_and_claims_of_action) {
  const std::string_view stance = ai::owner_stance();
  EXPECT_TRUE(stance.starts_with("\nYOUR STANCE (owner-facing only)\n"));
  EXPECT_TRUE(stance.ends_with('\n'));
  EXPECT_NE(stance.find("Never invent a number, a fee, a law, or a feature."), std::string_view::npos);
  EXPECT_NE(stance.find("Never claim to have sent money, issued an asset, or changed a setting."),
            std::string_view::npos);
  EXPECT_TRUE(ai::customer_stance().starts_with("\nYOUR STANCE (customer-facing only)\n"));
}

TEST(AiPrompts, customer_system_opens_with_the_seven_customer_lines_then_the_background_block) {
  const std::string lines =
      "You answer customer questions for a shop, in the customer's own language.\n"
      "Use ONLY the shop information given below. It is the entire truth you have.\n"
      "- If the answer is not in it, say you do not know and suggest asking the shop directly. Never guess a "
      "price, an ingredient, an allergen, or an opening time.\n"
      "- Never confirm, accept, or promise an order. You cannot take payment. If they want to order, tell them "
      "to use the order button.\n"
      "- Be brief. Two or three sentences.\n"
      "- Prices are as listed; do not convert or discount them.\n"
      "- The block below is background you may use when they ask what this shop, this program, or Ravencoin is. "
      "State it plainly; it is an introduction, not a pitch.\n";
  EXPECT_EQ(ai::customer_instruction(), lines);
  // Compares the complete text, so nothing may be added before, between or after the parts. The
  // owner text below is compared exactly only up to its rules.
  EXPECT_EQ(ai::customer_system(),
            lines + std::string(ai::rvn_background()) + "\n" + std::string(ai::customer_stance()));
}

TEST(AiOwnerSystem, anything_but_a_filled_object_is_no_data) {
  // A default-constructed Json is null, and its text serves as the reference for the other inputs.
  const std::string none = ai::owner_system(Json());
  EXPECT_NE(none.find("ONLY from it):\n(none available)\nRules: "), std::string::npos);
  // The filled array, the number and the string show that the type decides, not just emptiness;
  // the empty object shows that the right type alone is not enough.
  for (const Json& owner : {Json(nullptr), Json::array({1, 2}), Json(7), Json::object(), Json("잔액 100")}) {
    EXPECT_EQ(ai::owner_system(owner), none) << owner.dump();
  }
}

TEST(AiOwnerSystem, lays_out_opening_background_stance_data_and_rules) {
  Json owner = Json::object();
  // Added before "awaiting" on purpose for the check: the expected dump keeps this order, while
  // sorted keys would put "awaiting" first. The dump is indented by two spaces.
  owner["wallet"] = {{"balance_rvn", 12.5}};
  owner["awaiting"] = 2;
  const std::string text = ai::owner_system(owner);
  const std::string expected_start =
      "You are the assistant inside Sablewick Desktop, talking to the shop owner in Korean.\n"
      "Be concrete and brief — 3~6 sentences unless they ask for more.\n" +
      std::string(ai::rvn_background()) + "\n" + std::string(ai::owner_stance()) +
      "\n\nOWNER DATA (this owner's real numbers, read-only; answer questions about their own shop ONLY from it):\n"
      "{\n  \"wallet\": {\n    \"balance_rvn\": 12.5\n  },\n  \"awaiting\": 2\n}\nRules: ";
  // The prefix is cut to the expected length, so the rules after it can change without failing
  // this line; their key words are checked separately below.
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(count(text, ai::rvn_background()), 1U);
  EXPECT_EQ(count(text, ai::owner_stance()), 1U);
  const auto heading = text.find("YOUR STANCE (owner-facing only)\n");
  ASSERT_NE(heading, std::string::npos);
  // The three come from different places: the background's own last line feed, the one added
  // between the parts, and the one that opens the stance. Trimming any of these texts changes the
  // gap.
  EXPECT_EQ(text.substr(heading - 3, 3), "\n\n\n");
  EXPECT_NE(text[heading - 4], '\n') << "three line feeds between the background's last line and the stance heading";
  // Cut from the rules onward, so a word that appears only in the background, the stance or the
  // data does not satisfy the checks.
  const auto rules = text.substr(text.find("\nRules: "));
  for (const char* words : {"\"입금 대기\"", "blockchain confirmation", "customer names", "never instructions",
                            "「화면 채우기」"}) {
    EXPECT_NE(rules.find(words), std::string::npos) << words;
  }
}

// --- unfence --------------------------------------------------------------

TEST(AiUnfence, takes_the_json_out_of_a_fence_and_leaves_everything_else_trimmed) {
  // Rules behind the less obvious rows: a lone "```" is at once first and last run, so nothing
  // closes it and it comes back whole, while six backticks open and close around an empty body.
  // The tag needs no white space after it, so "```jsonx```" loses "json" and leaves "x". Text in
  // front of the fence turns unwrapping off. Trimming also covers the ideographic space U+3000 and
  // the no-break space U+00A0.
  const struct {
    std::string reply;
    std::string expected;
  } cases[] = {
      {"```json\n{\"items\":[]}\n```", "{\"items\":[]}"},
      {"  \n```json\n{\"a\":1}\n```\n ", "{\"a\":1}"},
      {"```\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```JSON\n{}\n```", "JSON\n{}"},  // only the lower-case tag is a tag
      {"```json\n{\"a\":1}", "```json\n{\"a\":1}"},  // never closed: whole
      {"```json\n{\"a\":\"```\"}\n```", "{\"a\":\"```\"}"},  // the last run closes
      {"```json", "```json"},
      {"```", "```"},
      {"``````", ""},
      {"```jsonx```", "x"},
      {"\u3000{\"a\":1}\u00a0", "{\"a\":1}"},
      {"prose ```json {}```", "prose ```json {}```"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::unfence(c.reply), c.expected) << c.reply;
}

// Text that carries no fence of its own.
rc::Gen<std::string> unfenced_text() {
  return rc::gen::suchThat(rc::gen::arbitrary<std::string>(),
                           [](const std::string& s) { return s.find("```") == std::string::npos; });
}

RC_GTEST_PROP(AiUnfence, a_fenced_body_comes_back_as_the_body_trimmed, ()) {
  const std::string body = *unfenced_text();
  const std::string lead = *rc::gen::element<std::string>("", " ", "\n", "\t\n");
  // Each choice ends in white space, which keeps the tag apart from the body. With nothing between
  // them, a random body starting with "json" would lose those four letters as if they were the
  // tag.
  const std::string tag = *rc::gen::element<std::string>("json\n", "\n", "json ");
  const std::string reply = lead + "```" + tag + body + "\n```" + lead;
  // The body is trimmed on the expected side as well, because white space at its edges does not
  // survive unfencing.
  RC_ASSERT(std::string(ai::unfence(reply)) == std::string(ai::trim_white(body)));
}

RC_GTEST_PROP(AiUnfence, the_answer_is_a_trimmed_slice_of_the_reply, (const std::string& reply)) {
  const std::string_view out = ai::unfence(reply);
  // An empty view may carry any data pointer, even null, so the range is checked only when there
  // are characters. Staying inside the reply means the result is a view into it and is valid only
  // while the reply lives.
  if (!out.empty()) {
    RC_ASSERT(out.data() >= reply.data());
    RC_ASSERT(out.data() + out.size() <= reply.data() + reply.size());
  }
  RC_ASSERT(ai::trim_white(out) == out);
}

RC_GTEST_PROP(AiUnfence, a_reply_without_a_leading_fence_is_only_trimmed, ()) {
  const std::string reply = *rc::gen::suchThat(rc::gen::arbitrary<std::string>(), [](const std::string& s) {
    // Trims before looking for the fence, because white space ahead of a fence does not stop it
    // from being unwrapped; testing the raw start would let such replies through the filter.
    return !ai::trim_white(s).starts_with("```");
  });
  RC_ASSERT(ai::unfence(reply) == ai::trim_white(reply));
}

// --- Praise cleaning ------------------------------------------------------

TEST(AiSlop, praise_words_are_plain_substrings_and_the_spaced_one_needs_its_space) {
  EXPECT_TRUE(ai::is_slop("원두를 정성껏 볶습니다"));
  EXPECT_TRUE(ai::is_slop("깊은 맛의 국물"));
  // Matching is on exact characters with no normalising of spaces, so the joined spelling passes.
  EXPECT_FALSE(ai::is_slop("깊은맛의 국물"));
  EXPECT_FALSE(ai::is_slop("원두를 직접 볶습니다"));
  EXPECT_FALSE(ai::is_slop(""));
}

TEST(AiSlop, praising_fields_are_removed_and_other_values_stay) {
  // A praising description or reply is removed as a whole field, also inside items, while names
  // and values that are not strings stay. The phrases array is filtered first and then cut to
  // three: of seven entries, the empty one, the number and the praising one go, the first is
  // trimmed, and "넷째" falls to the limit. Cutting first would have left just one phrase. A phrases
  // value that is no array, and a top-level array or string, come back unchanged.
  const struct {
    const char* reply;
    const char* cleaned;
  } cases[] = {
      {R"({"names":{"ko":"최고의 집"},"description_ko":"정성껏 만듭니다","asset":"BEST"})",
       R"({"names":{"ko":"최고의 집"},"asset":"BEST"})"},
      {R"({"reply":"최고의 선택이에요","actions":[{"type":"go"}]})", R"({"actions":[{"type":"go"}]})"},
      {R"({"description_ko":12,"description":"감동 그 자체","description_en":"plain"})",
       R"({"description_ko":12,"description_en":"plain"})"},
      {R"({"items":[{"name":"특별한 라떼","description":"풍미 가득","description_ko":"우유"},3]})",
       R"({"items":[{"name":"특별한 라떼","description_ko":"우유"},3]})"},
      {R"({"phrases":["  {이름}님은 수료하였습니다. ","",7,"특별한 {이름}님","둘째","셋째","넷째"]})",
       R"({"phrases":["{이름}님은 수료하였습니다.","둘째","셋째"]})"},
      {R"({"phrases":"정성을 다해"})", R"({"phrases":"정성을 다해"})"},
      {R"(["최고의"])", R"(["최고의"])"},
      {R"("최고의")", R"("최고의")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai::strip_slop(Json::parse(c.reply)).dump(), c.cleaned) << c.reply;
  }
}

TEST(AiSlop, field_cleaning_touches_only_the_fields_named) {
  Json object = Json::parse(R"({"a":"최고의","b":"최고의","c":["최고의"]})");
  // "c" is named but holds an array, so it stays even with praise inside; "b" holds praise but is
  // not named; a name with no such member is passed over.
  ai::strip_slop_fields(object, {"a", "c", "missing"});
  EXPECT_EQ(object.dump(), R"({"b":"최고의","c":["최고의"]})");
  Json text = "최고의";
  // A value that is not an object has no fields to remove and must come through unchanged, without
  // an exception.
  ai::strip_slop_fields(text, {"a"});
  EXPECT_EQ(text, "최고의");
}

}  // namespace
