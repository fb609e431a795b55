// The assistant page 「지보」 in the real main window, its companies provider
// doubles on this computer: the guide chat sends the owner's words with the
// page's state, shows the reply and its proposals as cards, asks before a
// picture costs money (and makes none when the owner says no), and a
// proposal's button opens the screen it names; a picture the owner agrees to
// is made and saved through the system's save dialog, two companies answer
// one question side by side, and the four promotion drafts are laid out.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "doubles/ai_provider_double.h"
#include "support/private_keyring.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/native_dialog.h"
#include "window/session.h"

namespace window_testing {
namespace {

using doubles::HttpReply;
using doubles::HttpRequest;
using doubles::ProviderDouble;
using AssistantWindow = WindowTest;

// Both tests put this in place of the bare word OPENAI_KEY in their scripts, which then type it
// into the settings pane.
constexpr const char* kAssistantOpenAiKey = "sk-proj-window0test0key0abcdefghijklmnop1234";

// Not runnable as it stands: OPENAI_KEY is a bare word that the test replaces first. The key is
// saved before the assistant page opens, and the picker must then hold exactly one provider. The
// reply brings up the picture question, which is photographed and then cancelled. Only after the
// question is gone does the script take the second picture and press the `go` proposal, which
// should bring up the wallet page.
const std::string kChatProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const $ = (sel) => document.querySelector(sel);
    // The key goes in through the settings pane, as the owner would put it.
    document.querySelector('[data-page="settings"]').click();
    // The pane's buttons answer once the settings chunk has mounted it.
    await until(() => $('[data-slot="ai"] .ai-key-rows'), 300);
    $('.pane-link[data-pane="ai"]').click();
    await until(() => document.querySelectorAll('.ai-key-row').length === 6, 300);
    $('.ai-key-provider').value = 'openai';
    type('.ai-key-input', OPENAI_KEY);
    $('.ai-key-save').click();
    seen.keySaved = await until(() => text('.ai-key-note') === '저장했어요.', 300);

    document.querySelector('[data-page="zibo"]').click();
    seen.picker = await until(() => $('.zibo-provider')?.options.length === 1, 300);
    seen.chosen = $('.zibo-provider')?.value;
    seen.fold = Boolean($('#zibo-tools'));
    seen.agentSlot = Boolean($('[data-slot="zibo-agent"]'));
    type('.zibo-input', '포스터 하나 만들어 줘');
    $('.zibo-send').click();
    // Other dialogs of the window wait hidden; the question is the open one.
    const ask = () => $('.modal:not([hidden]) .modal-panel.confirm');
    seen.asked = await until(() => ask()?.querySelector('.modal-title')?.textContent === '그림 한 장을 만들까요?', 300);
    seen.askText = ask()?.querySelector('.confirm-lines')?.textContent ?? '';
    seen.reply = text('.zibo-bubble.zibo .zibo-text');
    seen.proposals = [...document.querySelectorAll('.zibo-proposal')].map((p) => p.dataset.action);
    await shot('zibo-chat-ask');
    [...(ask()?.querySelectorAll('.modal-actions button') ?? [])].find((b) => b.textContent === '취소')?.click();
    seen.modalGone = await until(() => !ask(), 25);
    await shot('zibo-chat-proposals');
    $('.zibo-proposal[data-action="go"] button').click();
    seen.opened = await until(() => $('#page-wallet')?.classList.contains('on'), 50);
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// One provider double serves every company here. The test checks the page's report and then the
// double's own record, which shows what really went out.
TEST_F(AssistantWindow, the_guide_chat_shows_proposals_and_asks_before_a_picture_costs_money) {
  testing_support::PrivateKeyring keyring;
  // The key is saved during the run, so the test brings its own keyring. Where none can start, it
  // is skipped and not failed.
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  ProviderDouble openai;
  // The guide's answer is itself JSON: the words to show, and a list of actions that become cards.
  // It is sent as the text of a normal chat completion, hence the `dump()` below.
  const Json reply = {{"reply", "포스터로 쓸 그림을 만들어 볼게요."},
                      {"actions", Json::array({Json{{"type", "go"}, {"screen", "wallet"}},
                                               Json{{"type", "image_prepare"}, {"prompt", "가게 앞 따뜻한 조명의 원두 사진"}}})}};
  openai.chat(HttpReply::json(ProviderDouble::chat_completion(reply.dump())));
  openai.on("GET", ProviderDouble::models_path(), HttpReply::json(ProviderDouble::openai_models({"gpt-4o"})));
  standin::Node node;

  std::string script = kChatProbe;
  // Dumping the key as JSON gives a quoted and escaped string, which is also a valid script
  // literal. Only the first match is replaced, so the script may name the word once. If the word
  // were missing, `find` would return `npos` and `replace` would throw.
  script.replace(script.find("OPENAI_KEY"), std::string_view("OPENAI_KEY").size(), Json(kAssistantOpenAiKey).dump());
  Options options;
  options.script = script;
  const std::string base = openai.base_url();
  // All six provider addresses lead to the double, each with the path its format expects: `/v1`
  // for three, `/openai/v1` for Groq, and none for Anthropic and Gemini. The last entry names the
  // double's CA file.
  options.env = desk_env({"SABLEWICK_AI_OPENAI_BASE=" + base + "/v1", "SABLEWICK_AI_XAI_BASE=" + base + "/v1",
                          "SABLEWICK_AI_META_BASE=" + base + "/v1", "SABLEWICK_AI_GROQ_BASE=" + base + "/openai/v1",
                          "SABLEWICK_AI_ANTHROPIC_BASE=" + base, "SABLEWICK_AI_GEMINI_BASE=" + base,
                          "SABLEWICK_EXTRA_CA=" + openai.ca_file().string()});
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The first picture is taken while the question is open and the second after it was cancelled,
  // so the names must stay in this order.
  ASSERT_TRUE(take_shots(session, {"zibo-chat-ask", "zibo-chat-proposals"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["keySaved"], true) << seen.dump();
  EXPECT_EQ(seen["chosen"], "openai") << seen.dump();
  EXPECT_EQ(seen["fold"], true) << "the tools fold stays on the page";
  EXPECT_EQ(seen["agentSlot"], true) << seen.dump();
  EXPECT_EQ(seen["reply"], "포스터로 쓸 그림을 만들어 볼게요.") << seen.dump();
  // The picture proposal is listed as a card as well as asked about, and the cards keep the order
  // of the reply's actions.
  EXPECT_EQ(seen["proposals"], Json::array({"go", "image_prepare"})) << seen.dump();
  EXPECT_EQ(seen["asked"], true) << seen.dump();
  // The words between the brackets are the `prompt` of the `image_prepare` action, so the owner
  // sees exactly what would be drawn, and that each picture costs money.
  EXPECT_EQ(seen["askText"], "「가게 앞 따뜻한 조명의 원두 사진」 — 내 AI 키(구글 또는 OpenAI)로 만들고, 한 장마다 요금이 나갑니다.");
  EXPECT_EQ(seen["modalGone"], true) << seen.dump();
  EXPECT_EQ(seen["opened"], true) << seen.dump();
  // The owner said no: no picture was asked for.
  EXPECT_EQ(openai.count(ProviderDouble::images_path()), 0u);
  // One turn went out, carrying what the owner said and the page's state.
  const auto bodies = openai.bodies(ProviderDouble::chat_path());
  // Exactly one turn: cancelling the question and opening the wallet page must not send another.
  // The check also guards the index below.
  ASSERT_EQ(bodies.size(), 1u);
  const std::string sent = bodies[0].dump();
  // The body is searched in its dumped form, where a line break inside a string shows as a
  // backslash and an n. That is why the literal doubles the backslash.
  EXPECT_NE(sent.find("OWNER SAYS:\\n포스터 하나 만들어 줘"), std::string::npos) << sent.substr(0, 400);
  // The page's state is JSON text inside a JSON string, so its quotes appear escaped in the dump.
  // The text looked for is `"screen": "zibo"`, with the space after the colon.
  EXPECT_NE(sent.find("\\\"screen\\\": \\\"zibo\\\""), std::string::npos) << "the page's state is sent";
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}


// A one-pixel PNG.
constexpr const char* kAssistantPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
// Takes the place of the bare word GOOGLE_KEY in the second script, in the same way as the key
// above.
constexpr const char* kAssistantGoogleKey = "AIzaWindowTestKey0123456789abcdefghijk";

// Saves two keys, then goes through the picture, the two opinions and the promotion drafts in one
// visit. The note is emptied after each save, since the text left by the first key would otherwise
// satisfy the wait for the second. The picture counts as shown only when it has loaded with a
// width above zero. The wait for drafts also ends on an error, which is then reported in
// `promoError`.
const std::string kModesProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const $ = (sel) => document.querySelector(sel);
    document.querySelector('[data-page="settings"]').click();
    await until(() => $('[data-slot="ai"] .ai-key-rows'), 300);
    $('.pane-link[data-pane="ai"]').click();
    await until(() => document.querySelectorAll('.ai-key-row').length === 6, 300);
    for (const [provider, key] of [['openai', OPENAI_KEY], ['google', GOOGLE_KEY]]) {
      $('.ai-key-provider').value = provider;
      type('.ai-key-input', key);
      $('.ai-key-save').click();
      await until(() => text('.ai-key-note') === '저장했어요.', 300);
      $('.ai-key-note').textContent = '';
    }
    document.querySelector('[data-page="zibo"]').click();
    seen.picker = await until(() => $('.zibo-provider')?.options.length === 2, 300);
    seen.chosen = $('.zibo-provider')?.value;

    $('.zibo-tab[data-mode="image"]').click();
    type('.zibo-image-input', '가게 앞 따뜻한 조명의 원두 사진');
    $('.zibo-mode[data-mode="image"] form button[type="submit"]').click();
    const ask = () => $('.modal:not([hidden]) .modal-panel.confirm');
    seen.asked = await until(() => ask()?.querySelector('.modal-title')?.textContent === '그림 한 장을 만들까요?', 300);
    [...(ask()?.querySelectorAll('.modal-actions button') ?? [])].find((b) => b.textContent === '만들기')?.click();
    seen.picture = await until(() => $('.zibo-picture-img')?.complete && $('.zibo-picture-img').naturalWidth > 0, 300);
    await shot('zibo-picture');
    $('.zibo-picture-save').click();
    seen.saved = await until(() => text('.zibo-picture-note').length > 0, 300);
    seen.savedNote = text('.zibo-picture-note');

    $('.zibo-tab[data-mode="debate"]').click();
    type('.zibo-debate-input', '평일 오후에 할인을 할까요?');
    $('.zibo-debate-ask').click();
    seen.sides = await until(() => document.querySelectorAll('.zibo-side').length === 2, 300);
    seen.sideNames = [...document.querySelectorAll('.zibo-side-name')].map((n) => n.textContent);
    seen.sideTexts = [...document.querySelectorAll('.zibo-side-text')].map((n) => n.textContent);
    await shot('zibo-debate');

    $('.zibo-tab[data-mode="promo"]').click();
    type('.zibo-promo-input', '세이블윅 앱을 알려 주세요');
    $('.zibo-promo-target').value = 'app';
    $('.zibo-promo-make').click();
    seen.drafts = await until(() => document.querySelectorAll('.zibo-draft').length === 4 || $('.zibo-promo-box .error'), 300);
    seen.draftChannels = [...document.querySelectorAll('.zibo-draft')].map((d) => d.dataset.channel);
    seen.promoError = text('.zibo-promo-box .error');
    seen.instagram = text('.zibo-draft[data-channel="instagram"] .zibo-draft-text');
    await shot('zibo-promo');
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// The request's system text, whichever member the provider's format puts it in.
std::string system_of(const HttpRequest& request) {
  // With exceptions off, a body that is not JSON gives a discarded value. That is no object, so
  // the next line returns an empty text.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return "";
  // Takes the first entry of `messages` with the role `system` and plain string content. A body
  // without `messages` falls back to an empty array and the loop is skipped.
  for (const Json& m : body.value("messages", Json::array()))
    if (m.value("role", "") == "system" && m["content"].is_string()) return m["content"];
  return "";
}

// Two doubles play two companies, so the test can tell which of them answered which part of the
// page.
TEST_F(AssistantWindow, makes_and_saves_an_agreed_picture_and_shows_two_opinions_and_four_drafts) {
  testing_support::PrivateKeyring keyring;
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  ProviderDouble openai;
  // The window is given one CA file only, so the second double has to share the first one's CA.
  ProviderDouble google{doubles::SameCaAs{openai}};
  const Json drafts = {{"x", "세이블윅으로 RVN 결제 #Sablewick #세이블윅"},
                       {"instagram", "가게 계산대가 곧 지갑이 됩니다. #세이블윅 #Sablewick"},
                       {"kakao", "세이블윅 앱 소개"},
                       {"local", "동네 가게도 RVN을 받아요 #세이블윅 #RVN"}};
  // Drafts and opinions arrive on the same chat path, and the system text tells them apart. A
  // request that starts with the promotion wording gets the four drafts as JSON, and any other
  // gets the plain opinion.
  openai.on_request("POST", ProviderDouble::chat_path(), [&](const HttpRequest& r) {
    const std::string system = system_of(r);
    if (system.starts_with("You are Zibo, writing promotion drafts"))
      return HttpReply::json(ProviderDouble::chat_completion(drafts.dump()));
    return HttpReply::json(ProviderDouble::chat_completion("할인보다 시간대 한정 메뉴가 낫습니다."));
  });
  openai.on("GET", ProviderDouble::models_path(), HttpReply::json(ProviderDouble::openai_models({"gpt-4o"})));
  // The one-pixel picture is enough for the script, which asks for a width above zero.
  openai.images(HttpReply::json(ProviderDouble::openai_image(kAssistantPng)));
  google.gemini("gemini-3.8-flash", HttpReply::json(ProviderDouble::gemini_content("평일 오후 할인은 단골을 늘립니다.")));
  google.on("GET", ProviderDouble::kGeminiModels, HttpReply::json(ProviderDouble::gemini_models({"gemini-3.8-flash"})));
  standin::Node node;

  std::string script = kModesProbe;
  script.replace(script.find("OPENAI_KEY"), std::string_view("OPENAI_KEY").size(), Json(kAssistantOpenAiKey).dump());
  script.replace(script.find("GOOGLE_KEY"), std::string_view("GOOGLE_KEY").size(), Json(kAssistantGoogleKey).dump());
  Options options;
  options.script = script;
  const std::string base = openai.base_url();
  // As in the test above, except that Gemini goes to the second double.
  options.env = desk_env({"SABLEWICK_AI_OPENAI_BASE=" + base + "/v1", "SABLEWICK_AI_XAI_BASE=" + base + "/v1",
                          "SABLEWICK_AI_META_BASE=" + base + "/v1", "SABLEWICK_AI_GROQ_BASE=" + base + "/openai/v1",
                          "SABLEWICK_AI_ANTHROPIC_BASE=" + base, "SABLEWICK_AI_GEMINI_BASE=" + google.base_url(),
                          "SABLEWICK_EXTRA_CA=" + openai.ca_file().string()});
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  {
    // The owner accepts the suggested name in the system's save dialog.
    DialogAnswerer save(session.display(), "그림 저장", true, "zibo-save-dialog.png");
    // The save dialog opens between the first and the second picture. The answerer must therefore
    // be alive during this call, and the script can't reach the later pictures until the save has
    // left its note.
    ASSERT_TRUE(take_shots(session, {"zibo-picture", "zibo-debate", "zibo-promo"}));
  }
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["chosen"], "openai") << seen.dump();
  EXPECT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["picture"], true) << seen.dump();
  // Asked of the company chosen on the page, once.
  EXPECT_EQ(openai.count(ProviderDouble::images_path()), 1u);
  // A missing note becomes an empty text, so the check below fails with a message instead of the
  // read throwing.
  const std::string note = seen.value("savedNote", "");
  const std::string lead = "그림을 저장했습니다 — ";
  ASSERT_TRUE(note.starts_with(lead)) << note;
  // What follows the lead is the path. Both `size()` and `substr` count bytes, so the Korean
  // letters in the lead don't shift the cut.
  const fs::path saved = note.substr(lead.size());
  EXPECT_TRUE(saved.filename().string().starts_with("zibo-")) << note;
  EXPECT_EQ(saved.extension(), ".png") << note;
  EXPECT_TRUE(fs::is_regular_file(saved)) << saved;
  // The dialog saves where the program runs; the picture is the test's own.
  std::error_code ignored;
  // The overload with an error code doesn't throw, so a failed clean-up can't fail the test.
  fs::remove(saved, ignored);
  EXPECT_EQ(seen["sideNames"], Json::array({"OpenAI", "Google (Gemini)"})) << seen.dump();
  // Same order as the names above: the first text is the default chat reply of the OpenAI double,
  // the second the Gemini one. Swapped answers would fail here.
  EXPECT_EQ(seen["sideTexts"], Json::array({"할인보다 시간대 한정 메뉴가 낫습니다.", "평일 오후 할인은 단골을 늘립니다."})) << seen.dump();
  EXPECT_EQ(seen["draftChannels"], Json::array({"x", "instagram", "kakao", "local"})) << seen.dump();
  // Compared with the draft the double sent, so the hashtags must come through unchanged too.
  EXPECT_EQ(seen["instagram"], drafts["instagram"]) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
