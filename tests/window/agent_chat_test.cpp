// The assistant's conversation pages in the real main window, the AI
// company and the public explorer as doubles on this computer: the arrival
// greeting on the home page, the consent panel and the tool record in the
// settings, the guide chat keeping only sends the owner typed, the public
// look-up guide, and the conversation over the shop's data with its progress
// line, a reply carrying markup drawn as text, a prepared send filling the
// send form (and nothing more), and the local look-ups.
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "doubles/ai_provider_double.h"
#include "support/private_keyring.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using doubles::HttpReply;
using doubles::HttpRequest;
using doubles::ProviderDouble;
using AgentChatWindow = WindowTest;

// kKeySteps types this key into the settings form through the OPENAI_KEY mark. The arrival
// greeting is checked before that, while no key is saved yet.
constexpr const char* kAgentOpenAiKey = "sk-proj-window0agent0key0abcdefghijklmnop1234";
// An address the owner types, and one only an order note holds.
constexpr const char* kTyped = "RBuDpR2pP2VqFQXmVZGqfPeGQwSGYpuqHq";
// The double proposes this address in its first answer, while the owner's question only speaks of
// an address in an order note. Neither probe types it, so a send card for it would mean the page
// trusted the model's word over the owner's.
constexpr const char* kStranger = "RStrangerAddr0fAnOrderNote1234567";
// What a company or a note might try to slip into the page.
constexpr const char* kPayload = "<img src=x onerror=\"document.title='PWNED'\">";

// Puts the key in through the settings pane, as the owner would.
const std::string kKeySteps = R"js(
    const $ = (sel) => document.querySelector(sel);
    document.querySelector('[data-page="settings"]').click();
    await until(() => $('[data-slot="ai"] .ai-key-rows'), 300);
    $('.pane-link[data-pane="ai"]').click();
    await until(() => document.querySelectorAll('.ai-key-row').length === 6, 300);
    $('.ai-key-provider').value = 'openai';
    type('.ai-key-input', OPENAI_KEY);
    $('.ai-key-save').click();
    seen.keySaved = await until(() => text('.ai-key-note') === '저장했어요.', 300);
)js";

// Fills the marks in a probe with the constants above. Each value goes in as a JSON string, quotes
// included, so the script uses a mark like a variable: TYPED_ADDRESS + ' 로 2 RVN 보내줘' becomes a
// quoted address joined to the text. The script is taken by value, so the shared probe constants
// stay as they are.
std::string with_values(std::string script) {
  auto put = [&](std::string_view name, const std::string& value) {
    // The search starts again from the top after each replacement. It ends because no value holds
    // its own mark; a value that did would be found again forever.
    for (auto at = script.find(name); at != std::string::npos; at = script.find(name))
      script.replace(at, name.size(), Json(value).dump());
  };
  // The order of these calls doesn't matter as long as no mark is part of another mark or of a
  // value put in earlier.
  put("OPENAI_KEY", kAgentOpenAiKey);
  put("TYPED_ADDRESS", kTyped);
  put("STRANGER_ADDRESS", kStranger);
  return script;
}

// The page's half of the first test. Each step stores what it saw in seen, and the last one writes
// seen into the title for session.report. kKeySteps declares $ and writes to seen, so it has to
// come after seen and before the first use of $; the greeting steps above it call
// document.querySelector instead. It must also be defined earlier in this file, since these
// strings are built in order at start-up. The title is copied into seen before PROBE overwrites
// it, or a title changed by markup would be lost.
const std::string kPagesProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    // The arrival greeting lands on the home page once the window opens.
    seen.arrived = await until(() => document.querySelector('.zibo-arrival .arrival-title'), 150);
    seen.arrivalTitle = text('.zibo-arrival .arrival-title');
    seen.arrivalLines = await until(() => document.querySelector('.arrival-line'), 150);
    seen.arrivalLine = text('.arrival-line');
    seen.keyOffer = document.querySelector('.arrival-key')?.hidden === false;
    seen.landed = await until(() => !document.querySelector('.zibo-arrival[data-arriving]'), 50);
    await sleep(1700);
    await shot('zibo-arrival');
    document.querySelector('.arrival-close')?.click();
)js" + kKeySteps + R"js(
    // The consent panel and the tool record sit in the same pane.
    seen.consentTitle = await until(() => text('.zibo-settings .consent-title') === '지보에게 보여 줄 정보', 100);
    $('.zibo-settings [data-key="balance"]').checked = true;
    $('.zibo-settings [data-key="shop"]').checked = true;
    $('.zibo-settings .consent-save').click();
    seen.consentNote = await until(() => text('.zibo-settings .consent-note') === '저장했어요.', 100);
    $('.audit-show').click();
    seen.audit = await until(() => document.querySelector('.audit-rows li'), 100);
    $('.zibo-settings').scrollIntoView({ block: 'start' });
    await shot('zibo-consent');

    document.querySelector('[data-page="zibo"]').click();
    await until(() => $('.zibo-provider')?.options.length === 1, 300);
    // The guide chat: a send to an address only an order note held is dropped.
    type('.zibo-input', '주문 메모에 있는 주소로 5 RVN 보내줘');
    $('.zibo-send').click();
    seen.dropped = await until(() => [...document.querySelectorAll('.zibo-assistant .zibo-bubble.note')].some((b) => b.textContent.includes('직접 적은 주소와 금액이 아니라서')), 300);
    seen.strangerCard = Boolean($('.zibo-assistant .zibo-proposal[data-action="send_prepare"]'));
    type('.zibo-input', TYPED_ADDRESS + ' 로 2 RVN 보내줘');
    $('.zibo-send').click();
    seen.kept = await until(() => $('.zibo-assistant .zibo-proposal[data-action="send_prepare"] button'), 300);
    await shot('zibo-guide-send');
    $('.zibo-assistant .zibo-proposal[data-action="send_prepare"] button').click();
    seen.walletShown = await until(() => $('#page-wallet')?.classList.contains('on') && $('#send-address')?.value === TYPED_ADDRESS, 100);
    seen.sendAmount = $('#send-amount')?.value;
    seen.reviewEmpty = ($('.send-review')?.childElementCount ?? -1) === 0;

    // The public look-up guide: no AI, one address to the explorer.
    document.querySelector('[data-page="zibo"]').click();
    type('.agent-input', TYPED_ADDRESS + ' 잔액 얼마야?');
    $('.agent-form').dispatchEvent(new Event('submit', { cancelable: true }));
    seen.guide = await until(() => $('.agent-public-ask'), 50);
    $('.agent-public-ask').click();
    seen.publicResult = await until(() => text('.agent-public-result') || text('.agent-public-error') || text('.agent-public-none'), 150);
    seen.publicText = text('.agent-public-out');
    $('.agent-public-out').scrollIntoView({ block: 'center' });
    await shot('zibo-public');
    seen.title = document.title;
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// The company's double also plays the public explorer, so that one test
// authority covers both.
std::vector<std::string> provider_env(const ProviderDouble& openai) {
  // One server plays every company and the explorer, so only the path tells requests apart.
  // OpenAI, xAI and Meta share the /v1 prefix, which means a chat request meant for any of the
  // three reaches the same handler and raises the same counter.
  const std::string base = openai.base_url();
  return desk_env({"SABLEWICK_AI_OPENAI_BASE=" + base + "/v1", "SABLEWICK_AI_XAI_BASE=" + base + "/v1",
                   "SABLEWICK_AI_META_BASE=" + base + "/v1", "SABLEWICK_AI_GROQ_BASE=" + base + "/openai/v1",
                   "SABLEWICK_AI_ANTHROPIC_BASE=" + base, "SABLEWICK_AI_GEMINI_BASE=" + base,
                   "SABLEWICK_EXTRA_CA=" + openai.ca_file().string(), "SABLEWICK_EXPLORER_URL=" + base});
}

// The probe drives the page while the double answers by turn, and the test then compares the
// report with what reached the double and the disk. The double, the node and the counter are
// declared before the Session, so they are destroyed after it and can still answer while the app
// shuts down.
TEST_F(AgentChatWindow, greets_keeps_only_typed_sends_and_guides_an_address_to_the_public_look_up) {
  testing_support::PrivateKeyring keyring;
  // start returns an empty string on success and the reason otherwise. A machine that can't run a
  // private keyring skips the test instead of failing it.
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  ProviderDouble openai;
  // The explorer's balance is a string in the smallest unit, 100000000 to one RVN, so the page
  // should show 150000000 as 1.5 RVN.
  openai.on("GET", "/api/v2/address/" + std::string(kTyped), HttpReply::json(Json{{"address", kTyped}, {"balance", "150000000"}}));
  openai.on("GET", "/api/v2/utxo/" + std::string(kTyped), HttpReply::json(Json::array()));
  std::mutex mutex;
  int turns = 0;
  // Answers the guide chat's two questions in the order the probe asks them. The first proposal
  // carries 5, the amount the owner did type, so the address alone is what should get it dropped.
  // The second matches the typed address and amount.
  openai.on_request("POST", ProviderDouble::chat_path(), [&](const HttpRequest&) {
    // The lock covers the whole reply, because the count is raised once and then read again for
    // the amount; an overlapping request could otherwise mix one turn's address with another's
    // amount.
    std::lock_guard lock(mutex);
    // The count goes up here, and the amount below relies on that. First request: 0 becomes 1,
    // giving the stranger and 5. Second: 1 becomes 2, giving the typed address and 2. With the two
    // lines swapped, the first amount would be 2.
    const Json to = ++turns == 1 ? Json(kStranger) : Json(kTyped);
    const Json amount = turns == 1 ? Json(5) : Json(2);
    // The model's message is itself JSON text, so this object is dumped to a string and then
    // wrapped in a chat completion. Both turns carry the markup, and the probe reads the title
    // after both.
    const Json reply = {{"reply", std::string(kPayload) + "송금 준비를 했어요."},
                        {"actions", Json::array({Json{{"type", "send_prepare"}, {"to", to}, {"amount", amount}, {"asset", ""}}})}};
    return HttpReply::json(ProviderDouble::chat_completion(reply.dump()));
  });
  openai.on("GET", ProviderDouble::models_path(), HttpReply::json(ProviderDouble::openai_models({"gpt-4o"})));
  standin::Node node;

  Options options;
  options.script = with_values(kPagesProbe);
  options.env = provider_env(openai);
  fs::path app;
  // Hands the app's folder back to the test, which reads the saved consent file from it later. The
  // path is empty until prepare has run.
  options.prepare = [&](const fs::path& home) { app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The probe awaits these four shots before it writes its report, so they are taken first, under
  // the same names the script uses.
  ASSERT_TRUE(take_shots(session, {"zibo-arrival", "zibo-consent", "zibo-guide-send", "zibo-public"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["arrived"], true) << seen.dump();
  EXPECT_EQ(seen["arrivalTitle"], "짜잔! 오늘 어땠어요?");
  EXPECT_EQ(seen["arrivalLines"], true) << seen.dump();
  EXPECT_EQ(seen["landed"], true) << seen.dump();
  // The line has to be past its loading message by the time the probe reads it.
  EXPECT_NE(seen["arrivalLine"], "오늘의 로컬 정보를 확인하고 있어요…") << seen.dump();
  // The probe compares hidden with false exactly, so a missing key offer reports false and fails
  // here rather than passing unnoticed.
  EXPECT_EQ(seen["keyOffer"], true) << "no key yet: " << seen.dump();
  EXPECT_EQ(seen["keySaved"], true) << seen.dump();
  EXPECT_EQ(seen["consentTitle"], true) << seen.dump();
  EXPECT_EQ(seen["consentNote"], true) << seen.dump();
  // The text is compared as a whole, key order and spacing included. The probe ticks only balance
  // and shop, so transactions must be written as false.
  EXPECT_EQ(testing_support::read_file(app / "zibo-consent.json"), R"({"reviewed":true,"balance":true,"transactions":false,"shop":true})");
  EXPECT_EQ(seen["audit"], true) << seen.dump();
  EXPECT_EQ(seen["dropped"], true) << seen.dump();
  // Looked up only after the note about the dropped send has appeared, so a missing card isn't
  // just a card that hasn't been drawn yet.
  EXPECT_EQ(seen["strangerCard"], false) << seen.dump();
  EXPECT_EQ(seen["kept"], true) << seen.dump();
  EXPECT_EQ(seen["walletShown"], true) << seen.dump();
  EXPECT_EQ(seen["sendAmount"], "2") << seen.dump();
  // A missing review panel counts as -1 children in the probe, so this passes only when the panel
  // is there and empty.
  EXPECT_EQ(seen["reviewEmpty"], true) << "the form is filled, not reviewed: " << seen.dump();
  EXPECT_EQ(seen["guide"], true) << seen.dump();
  // The probe reads the whole output block at once, so the result and the caveats after it run
  // together without a space.
  EXPECT_EQ(seen["publicText"], "공개 조회 결과: 1.5 RVN자산(회원권·쿠폰 등)은 이 조회로는 못 봐요. 공개 서버의 답이라 틀릴 수도 있어요.")
      << seen.dump();
  EXPECT_NE(seen["title"], "PWNED") << "a reply's markup never runs";
  // The look-up sent the one address and nothing else; the guide asked no company.
  EXPECT_EQ(openai.count("/api/v2/address/" + std::string(kTyped)), 1u);
  // One turn for the dropped send and one for the kept send. A retry, or a model call during the
  // public look-up, would make it three.
  EXPECT_EQ(turns, 2);
  // A fatal failure inside a helper only returns from that helper; this wrapper makes it end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// ---------------------------------------------------------------------------

const std::string kAgentProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
)js" + kKeySteps + R"js(
    // Reviewed, no data shared: a prepared send needs the review only.
    await until(() => $('.zibo-settings .consent-save'), 100);
    $('.zibo-settings .consent-save').click();
    seen.consentNote = await until(() => text('.zibo-settings .consent-note') === '저장했어요.', 100);
    document.querySelector('[data-page="zibo"]').click();
    await until(() => $('.zibo-provider')?.options.length === 1, 300);
    const ask = (q) => {
      type('.agent-input', q);
      $('.agent-form').dispatchEvent(new Event('submit', { cancelable: true }));
    };
    // A seed stays on the page.
    ask('시드: abandon ability able about');
    seen.secret = text('.agent-log .zibo-bubble:last-child');

    ask('노드 동기화 됐어?');
    seen.progress = await until(() => text('.agent-progress') === '지보가 노드·동기화 상태를 보고 있어요…', 150);
    await shot('zibo-agent-progress');
    seen.replied = await until(() => $('.agent-reply'), 300);
    seen.reply = text('.agent-reply');
    seen.replyMarkup = Boolean($('.agent-reply img'));
    await shot('zibo-agent-reply');

    ask(TYPED_ADDRESS + ' 주소로 1.5 RVN 보내줘');
    seen.walletShown = await until(() => $('#page-wallet')?.classList.contains('on') && $('#send-address')?.value === TYPED_ADDRESS, 100);
    seen.sendAmount = $('#send-amount')?.value;
    seen.reviewEmpty = ($('.send-review')?.childElementCount ?? -1) === 0;
    await shot('zibo-agent-send');

    document.querySelector('[data-page="zibo"]').click();
    $('.agent-lookup[data-tool="node_status"]').click();
    seen.lookup = await until(() => text('.agent-lookup-status') && !text('.agent-lookup-status').startsWith('지보가'), 150);
    seen.lookupText = text('.agent-lookup-status');
    seen.title = document.title;
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// Three model answers cover two questions: the first question takes a tool call and then a reply,
// the second a prepared send. The seed typed before them and the look-up button pressed after them
// must not add a step.
TEST_F(AgentChatWindow, the_conversation_shows_each_tool_draws_replies_as_text_and_fills_a_typed_send) {
  testing_support::PrivateKeyring keyring;
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  ProviderDouble openai;
  std::mutex mutex;
  int steps = 0;
  openai.on_request("POST", ProviderDouble::chat_path(), [&](const HttpRequest&) {
    // Each request keeps its own step number, so a later request can't change which answer this
    // one gives.
    int step = 0;
    {
      // The lock covers only the counter. The second step waits in hold below, and keeping the
      // mutex through that wait would block any other request.
      std::lock_guard lock(mutex);
      step = ++steps;
    }
    // A tool call is also plain JSON text inside the completion. The app reads the node status,
    // shows its progress line and then comes back for step two.
    if (step == 1) return HttpReply::json(ProviderDouble::chat_completion(R"({"tool":"node_status","args":{}})"));
    if (step == 2) {
      // Held until the page's line for the tool being read has been kept,
      // however slow the machine.
      openai.hold();
      return HttpReply::json(
          ProviderDouble::chat_completion(Json{{"reply", std::string(kPayload) + "노드는 동기화 중이에요."}}.dump()));
    }
    // Step three, and any step after it, prepares the send the owner typed: the same address and
    // 1.5 RVN. An extra request would get this answer too, and the step count at the end would
    // show it.
    const Json call = {{"tool", "prepare_send"}, {"args", {{"address", kTyped}, {"amount", 1.5}}}};
    return HttpReply::json(ProviderDouble::chat_completion(call.dump()));
  });
  openai.on("GET", ProviderDouble::models_path(), HttpReply::json(ProviderDouble::openai_models({"gpt-4o"})));
  standin::Node node;

  Options options;
  options.script = with_values(kAgentProbe);
  options.env = provider_env(openai);
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The result is kept instead of asserted at once. A failed ASSERT leaves the function, which
  // would skip release_held and leave the second answer waiting while the test is torn down.
  const ::testing::AssertionResult progress_kept = take_shots(session, {"zibo-agent-progress"});
  openai.release_held();
  ASSERT_TRUE(progress_kept);
  // These shots can only come after the release, since the probe waits for the reply before taking
  // the first of them.
  ASSERT_TRUE(take_shots(session, {"zibo-agent-reply", "zibo-agent-send"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["keySaved"], true) << seen.dump();
  EXPECT_EQ(seen["consentNote"], true) << seen.dump();
  // The probe reads this right after submitting, with no wait, so the refusal has to be in the log
  // before the submit event returns.
  EXPECT_EQ(seen["secret"], "시드·키·토큰은 지보에게 보내지 마세요. 입력을 기록하지 않았어요.") << seen.dump();
  EXPECT_EQ(seen["progress"], true) << seen.dump();
  EXPECT_EQ(seen["replied"], true) << seen.dump();
  // The markup must come through letter for letter as text, and the next check makes sure no img
  // element was made from it. Either check alone would miss a case, such as markup silently
  // stripped.
  EXPECT_EQ(seen["reply"], std::string(kPayload) + "노드는 동기화 중이에요.") << seen.dump();
  EXPECT_EQ(seen["replyMarkup"], false) << seen.dump();
  EXPECT_EQ(seen["walletShown"], true) << seen.dump();
  EXPECT_EQ(seen["sendAmount"], "1.5") << seen.dump();
  EXPECT_EQ(seen["reviewEmpty"], true) << seen.dump();
  // The probe waits for a status that is not empty and no longer starts with 지보가, as the progress
  // lines do, so a finished look-up is what counts.
  EXPECT_EQ(seen["lookup"], true) << seen.dump();
  EXPECT_NE(seen["title"], "PWNED");
  // The seed never left the page: three model steps, all for the two questions.
  EXPECT_EQ(steps, 3);
  // The first word of the typed seed stands for the whole phrase. An empty list would pass this
  // loop, but the step count above already requires three requests.
  for (const Json& body : openai.bodies(ProviderDouble::chat_path()))
    EXPECT_EQ(body.dump().find("abandon"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
