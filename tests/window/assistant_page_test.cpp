// The assistant page 「지보」 in the real main window, its company a provider
// double on this computer: the guide chat sends the owner's words with the
// page's state, shows the reply and its proposals as cards, asks before a
// picture costs money (and makes none when the owner says no), and a
// proposal's button opens the screen it names.
#include <filesystem>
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
using doubles::ProviderDouble;
using AssistantWindow = WindowTest;

constexpr const char* kAssistantOpenAiKey = "sk-proj-window0test0key0abcdefghijklmnop1234";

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

TEST_F(AssistantWindow, the_guide_chat_shows_proposals_and_asks_before_a_picture_costs_money) {
  testing_support::PrivateKeyring keyring;
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  ProviderDouble openai;
  const Json reply = {{"reply", "포스터로 쓸 그림을 만들어 볼게요."},
                      {"actions", Json::array({Json{{"type", "go"}, {"screen", "wallet"}},
                                               Json{{"type", "image_prepare"}, {"prompt", "가게 앞 따뜻한 조명의 원두 사진"}}})}};
  openai.chat(HttpReply::json(ProviderDouble::chat_completion(reply.dump())));
  openai.on("GET", ProviderDouble::models_path(), HttpReply::json(ProviderDouble::openai_models({"gpt-4o"})));
  standin::Node node;

  std::string script = kChatProbe;
  script.replace(script.find("OPENAI_KEY"), std::string_view("OPENAI_KEY").size(), Json(kAssistantOpenAiKey).dump());
  Options options;
  options.script = script;
  const std::string base = openai.base_url();
  options.env = desk_env({"SABLEWICK_AI_OPENAI_BASE=" + base + "/v1", "SABLEWICK_AI_XAI_BASE=" + base + "/v1",
                          "SABLEWICK_AI_META_BASE=" + base + "/v1", "SABLEWICK_AI_GROQ_BASE=" + base + "/openai/v1",
                          "SABLEWICK_AI_ANTHROPIC_BASE=" + base, "SABLEWICK_AI_GEMINI_BASE=" + base,
                          "SABLEWICK_EXTRA_CA=" + openai.ca_file().string()});
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"zibo-chat-ask", "zibo-chat-proposals"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["keySaved"], true) << seen.dump();
  EXPECT_EQ(seen["chosen"], "openai") << seen.dump();
  EXPECT_EQ(seen["fold"], true) << "the tools fold stays on the page";
  EXPECT_EQ(seen["agentSlot"], true) << seen.dump();
  EXPECT_EQ(seen["reply"], "포스터로 쓸 그림을 만들어 볼게요.") << seen.dump();
  EXPECT_EQ(seen["proposals"], Json::array({"go", "image_prepare"})) << seen.dump();
  EXPECT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["askText"], "「가게 앞 따뜻한 조명의 원두 사진」 — 내 AI 키(구글 또는 OpenAI)로 만들고, 한 장마다 요금이 나갑니다.");
  EXPECT_EQ(seen["modalGone"], true) << seen.dump();
  EXPECT_EQ(seen["opened"], true) << seen.dump();
  // The owner said no: no picture was asked for.
  EXPECT_EQ(openai.count(ProviderDouble::images_path()), 0u);
  // One turn went out, carrying what the owner said and the page's state.
  const auto bodies = openai.bodies(ProviderDouble::chat_path());
  ASSERT_EQ(bodies.size(), 1u);
  const std::string sent = bodies[0].dump();
  EXPECT_NE(sent.find("OWNER SAYS:\\n포스터 하나 만들어 줘"), std::string::npos) << sent.substr(0, 400);
  EXPECT_NE(sent.find("\\\"screen\\\": \\\"zibo\\\""), std::string::npos) << "the page's state is sent";
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
