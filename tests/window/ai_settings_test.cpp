// The AI settings pane 「지보와 AI」 in the real main window: the owner saves
// provider keys into a private login keyring, sees where each is kept and
// how each company answered the connection check, reorders the companies
// and, with the keyring locked, follows the help card to the device file.
// The companies are provider doubles on this computer.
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
using AiSettingsWindow = WindowTest;

// The key list shows only the end of this key, so the row is expected to read …1234, while the
// authorization header must carry it whole.
constexpr const char* kOpenAiKey = "sk-proj-window0test0key0abcdefghijklmnop1234";
// The Google double refuses this key with a 401, which gives the pane one accepted and one
// rejected company to show.
constexpr const char* kGoogleKey = "AIzaWindowTestKey0123456789abcdefghijk";

// Steps shared by the probes: open the pane, and save a key through the form.
const std::string kPaneSteps = R"js(
    const $ = (sel) => document.querySelector(sel);
    const row = (id) => $(`.ai-key-row[data-provider="${id}"]`);
    const rowText = (id, sel) => row(id)?.querySelector(sel)?.textContent ?? '';
    document.querySelector('[data-page="settings"]').click();
    // The pane's buttons answer once the settings chunk has mounted it.
    await until(() => document.querySelector('[data-slot="ai"] .ai-key-rows'));
    document.querySelector('.pane-link[data-pane="ai"]').click();
    seen.rows = await until(() => document.querySelectorAll('.ai-key-row').length === 6, 300);
    const saveKey = async (provider, key) => {
      $('.ai-key-provider').value = provider;
      type('.ai-key-input', key);
      $('.ai-key-save').click();
      return until(() => !$('.ai-key-note').textContent.startsWith('저장 중…'));
    };
)js";

// The page's half of the unlocked test. kPaneSteps writes to seen, so seen is declared before it.
// saveKey returns once the note stops saying it is saving, whether the save worked or not, so the
// note is recorded for the test to judge. The connection check finishes later than the save and
// gets a wait of its own; for Google the wait is for a line that is neither empty nor still
// checking, because the answer there is a refusal.
const std::string kUnlockedProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
)js" + kPaneSteps + R"js(
    await saveKey('openai', OPENAI_KEY);
    seen.saved = text('.ai-key-note');
    // The rows are read again after the note: wait for that read, not a time.
    await until(() => rowText('openai', '.ai-key-where') === '로그인 키링에 있음');
    seen.where = rowText('openai', '.ai-key-where');
    seen.last4 = rowText('openai', '.ai-key-last4');
    seen.checked = await until(() => rowText('openai', '.ai-check-line').includes('연결됐어요'), 300);
    seen.openaiCheck = rowText('openai', '.ai-check-line');
    await saveKey('google', GOOGLE_KEY);
    await until(() => rowText('google', '.ai-check-line') && !rowText('google', '.ai-check-line').includes('확인하는 중'), 300);
    seen.googleCheck = rowText('google', '.ai-check-line');
    seen.rejected = localStorage.getItem('sw-ai-rejected-keys');
    seen.models = [...document.querySelectorAll('.ai-model-input')].map((i) => i.dataset.provider + '=' + i.placeholder);
    const owner = '.ai-order[data-audience="owner"]';
    seen.skip = document.querySelector(`${owner} .ai-order-row[data-provider="anthropic"] .ai-order-skip`)?.textContent ?? '';
    document.querySelector(`${owner} .ai-order-row[data-provider="openai"] .ai-order-up`).click();
    seen.orderSaved = await until(() => text('.ai-order-note') === '저장했습니다.');
    seen.ownerFirst = document.querySelector(`${owner} .ai-order-row .ai-order-name`)?.textContent ?? '';
    $('.pane[data-pane-id="ai"]').scrollIntoView({ block: 'start' });
    await shot('ai-settings-keys');
    document.querySelector('[data-group="ai-order"]').scrollIntoView({ block: 'start' });
    await shot('ai-settings-order');
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// The page's half of the locked test. The first save has to fail and open the help card; the
// card's device button then saves without the key being typed again. where becomes the row's text
// if it appears in time and false if it doesn't, so a failed check tells the two apart.
const std::string kLockedProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
)js" + kPaneSteps + R"js(
    await saveKey('openai', OPENAI_KEY);
    seen.help = await until(() => !$('.ai-help').hidden);
    seen.failed = text('.ai-key-note');
    seen.steps = [...document.querySelectorAll('.ai-help-line')].map((l) => l.textContent);
    seen.keychainButton = Boolean($('.ai-help-keychain'));
    $('.ai-help').scrollIntoView({ block: 'center' });
    await shot('ai-settings-locked');
    $('.ai-help-device').click();
    seen.device = await until(() => text('.ai-key-note') === '키체인 대신 기기 암호화로 저장됨(덜 안전)');
    seen.where = await until(() => rowText('openai', '.ai-key-where') === '이 앱 안에 암호화해서 있음') && rowText('openai', '.ai-key-where');
    await shot('ai-settings-device');
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// Puts the keys into a probe as JSON strings, quotes included, so the script can pass OPENAI_KEY
// to saveKey like a variable.
std::string with_keys(std::string script) {
  // Both pairs hold plain C strings, so they share one type and fit in one list. That is also why
  // the mark's length is taken through a string_view below.
  for (const auto& [mark, value] : {std::pair{"OPENAI_KEY", kOpenAiKey}, std::pair{"GOOGLE_KEY", kGoogleKey}}) {
    // Starts again from the top after each replacement, and ends because neither key contains its
    // own mark.
    for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark))
      script.replace(at, std::string_view(mark).size(), Json(value).dump());
  }
  return script;
}

// Every company the pane may ask points at a double on this computer.
std::vector<std::string> provider_env(const ProviderDouble& openai, const ProviderDouble& google) {
  // Five companies share the first double, and only Gemini gets its own, so that it can refuse a
  // key while the others don't. One CA file is passed for both, which works only if the second
  // double was made with the first one's authority.
  const std::string base = openai.base_url();
  return desk_env({"SABLEWICK_AI_OPENAI_BASE=" + base + "/v1", "SABLEWICK_AI_XAI_BASE=" + base + "/v1",
                   "SABLEWICK_AI_META_BASE=" + base + "/v1", "SABLEWICK_AI_GROQ_BASE=" + base + "/openai/v1",
                   "SABLEWICK_AI_ANTHROPIC_BASE=" + base, "SABLEWICK_AI_GEMINI_BASE=" + google.base_url(),
                   "SABLEWICK_EXTRA_CA=" + openai.ca_file().string()});
}

// Saves one key that is accepted and one that is refused, then moves OpenAI up in the owner's
// order. What the pane says is checked against the request the double received and the order file
// on disk.
TEST_F(AiSettingsWindow, saves_keys_into_the_keyring_checks_each_company_and_saves_a_new_order) {
  testing_support::PrivateKeyring keyring;
  // An empty string means the keyring is running; otherwise the text is the reason shown for the
  // skip.
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  ProviderDouble openai;
  // Shares the first double's authority, because provider_env gives the app only that one CA file.
  // With an authority of its own, this double would fail the TLS check instead of answering 401.
  ProviderDouble google{doubles::SameCaAs{openai}};
  // Two models are offered, and the placeholder checked below must still be gpt-4o.
  openai.on("GET", ProviderDouble::models_path(), HttpReply::json(ProviderDouble::openai_models({"gpt-4o", "gpt-5"})));
  // This one answer feeds three checks: the advice in the row, the (401) at its end and the entry
  // in the rejected list.
  google.on("GET", ProviderDouble::kGeminiModels, ProviderDouble::gemini_error(401, "API key not valid.", "UNAUTHENTICATED"));
  standin::Node node;

  Options options;
  options.script = with_keys(kUnlockedProbe);
  options.env = provider_env(openai, google);
  fs::path app;
  options.prepare = [&](const fs::path& home) { app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"ai-settings-keys", "ai-settings-order"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["rows"], true) << seen.dump();
  EXPECT_EQ(seen["saved"], "저장했어요.") << seen.dump();
  EXPECT_EQ(seen["where"], "로그인 키링에 있음") << seen.dump();
  EXPECT_EQ(seen["last4"], "…1234") << seen.dump();
  EXPECT_EQ(seen["openaiCheck"], "OpenAI: 연결됐어요.") << seen.dump();
  // A missing entry becomes an empty string, so the checks below fail with a readable line instead
  // of an exception.
  const std::string google_line = seen.value("googleCheck", "");
  EXPECT_TRUE(google_line.starts_with("Google (Gemini): 키가 거절됐어요. 회사가 맞는지, 키를 처음부터 다시 복사했는지 확인하고 다시 넣어 주세요."))
      << google_line;
  // Only the start and the end of the line are fixed; what stands between the advice and the
  // status code is left open.
  EXPECT_TRUE(google_line.ends_with("(401)")) << google_line;
  // Google is the only entry, so the accepted OpenAI key must not have left one.
  EXPECT_EQ(seen["rejected"], R"({"google":401})") << seen.dump();
  // Only the two companies with a saved key have a model field, and the refused Google key still
  // counts as saved.
  EXPECT_EQ(seen["models"], Json::array({"openai=gpt-4o", "google=gemini-3.8-flash"})) << seen.dump();
  EXPECT_EQ(seen["skip"], "키 없음 — 건너뜁니다") << seen.dump();
  EXPECT_EQ(seen["orderSaved"], true) << seen.dump();
  EXPECT_EQ(seen["ownerFirst"], "OpenAI") << seen.dump();
  // The connection check and the key reached the company as the owner typed it.
  EXPECT_EQ(openai.last(ProviderDouble::models_path()).header("authorization"), std::string("Bearer ") + kOpenAiKey);
  const Json order = Json::parse(testing_support::read_file(app / "ai-order.json"), nullptr, false);
  // The probe presses OpenAI's up button once, and the file must have it ahead of anthropic with
  // the other four behind them. This shows the new order was written to disk and not just redrawn.
  EXPECT_EQ(order.value("owner", Json()), Json::array({"openai", "anthropic", "xai", "google", "groq", "meta"})) << order.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// Follows the other way a key can be kept: the locked keyring refuses it, the help card explains
// why, and the device button stores it in the app's own folder.
TEST_F(AiSettingsWindow, with_the_keyring_locked_the_help_card_shows_the_linux_steps_and_saves_to_the_device_file) {
  testing_support::PrivateKeyring keyring;
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  // Locked before the app starts, so the app meets a locked keyring from its first try. Like
  // start, this returns an empty string on success, and with the keyring open the rest of the test
  // would prove nothing.
  ASSERT_EQ(keyring.lock_login(), "");
  ProviderDouble openai;
  // No Google key is saved here, so this double gets no answers of its own; provider_env still
  // needs an address for Gemini.
  ProviderDouble google{doubles::SameCaAs{openai}};
  openai.on("GET", ProviderDouble::models_path(), HttpReply::json(ProviderDouble::openai_models({"gpt-4o"})));
  standin::Node node;

  Options options;
  options.script = with_keys(kLockedProbe);
  options.env = provider_env(openai, google);
  fs::path app;
  options.prepare = [&](const fs::path& home) { app = make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"ai-settings-locked", "ai-settings-device"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["help"], true) << seen.dump();
  // The text is checked only up to the opening bracket, since the detail inside it is not fixed.
  EXPECT_TRUE(seen.value("failed", "").starts_with("로그인 키링이 잠겨 있어 키를 저장하지 못했어요. (")) << seen.dump();
  // Has to be an ASSERT, because the next check reads the first step and needs a list that isn't
  // empty.
  ASSERT_TRUE(seen["steps"].is_array() && !seen["steps"].empty()) << seen.dump();
  EXPECT_EQ(seen["steps"][0], "로그인 키링이 잠겨 있어 키를 저장하지 못했어요.") << seen.dump();
  EXPECT_EQ(seen["keychainButton"], false) << "Linux has no Keychain Access to open";
  EXPECT_EQ(seen["device"], true) << seen.dump();
  EXPECT_EQ(seen["where"], "이 앱 안에 암호화해서 있음") << seen.dump();
  // Checks the pane's words against the disk: the encrypted file must really be in the app's
  // folder.
  EXPECT_TRUE(fs::is_regular_file(app / "openai.aead"));
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
