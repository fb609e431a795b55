/*
 * Presses the paper-roster button twice, before and after an AI key is saved, and follows the
 * second press to the provider. The probe draws a roster on a canvas and hands it to the file
 * input as a PNG, agrees to send it and waits for the table to fill. The double answers with rows
 * fixed in advance, so the test proves the asking, the request and the handling of the reply, not
 * that the drawn names were recognised.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/cert_assets.h"
#include "common/json.h"
#include "doubles/ai_provider_double.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using RosterPhotoWindow = WindowTest;
using doubles::ProviderDouble;

// Used in two places that must agree: pasted into the probe between single quotes, so it must
// contain no quote, and expected in the request's x-api-key header.
constexpr const char* kKey = "test-anthropic-key-0123456789abcdefXYZ";

// The certificate form's paper-roster button: first with no AI key (it only
// says how to get one), then with a key saved, reading a drawn roster photo
// through the real bridge and the program to the provider double.
const std::string kRosterProbe = quitting_probe(std::string(R"js(  (async () => {
    const seen = {};
    const view = () => document.querySelector('.create-page')?.dataset.view;
    const modal = () => document.querySelector('.modal:not([hidden])');
    const sendButton = () => [...(modal()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === '보내고 읽기');

    document.querySelector('[data-page="create"]').click();
    seen.kinds = await until(() => view() === 'kinds');
    document.querySelector('[data-kind="certificate"]').click();
    seen.button = await until(() => document.querySelector('.roster-paper')?.offsetParent !== null);
    await sleep(500);
    document.querySelector('.roster-paper').click();
    seen.noAi = await until(() => text('.roster-notice').length > 0);
    seen.noAiText = text('.roster-notice');
    seen.noAsk = !modal();
    await shot('roster-no-ai');

    seen.saved = (await call('save_device_api_key', { provider: 'anthropic', key: ')js") +
                                                kKey +
                                                R"js(', consent: true })).ok;
    // The next press knows the key.
    document.querySelector('.roster-paper').click();
    await sleep(1500);

    // The owner picks a photo of a paper roster.
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 400;
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, 640, 400);
    g.fillStyle = '#000';
    g.font = '32px sans-serif';
    g.fillText('김하나  요가', 40, 80);
    g.fillText('이두리  요가', 40, 140);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const input = document.querySelector('.roster-paper-input');
    const files = new DataTransfer();
    files.items.add(new File([blob], 'roster.png', { type: 'image/png' }));
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
    seen.asked = await until(() => sendButton());
    seen.askText = modal()?.textContent ?? '';
    await shot('roster-ask');
    sendButton().click();
    seen.read = await until(() => /^지보가 \d/.test(text('.roster-notice')));
    seen.notice = text('.roster-notice');
    seen.lines = document.querySelectorAll('tr[data-index]').length;
    seen.table = text('.roster-summary');
    await shot('roster-read');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(RosterPhotoWindow, the_paper_roster_button_asks_no_ai_without_a_key_and_reads_with_the_chosen_one) {
  standin::Node node;
  ProviderDouble provider;
  // The reply is set before the window starts. Its two rows and single unsure entry are the source
  // of the counts checked below: 2 lines read, 1 marked as uncertain.
  provider.anthropic(doubles::HttpReply::json(ProviderDouble::anthropic_message(
      R"({"rows": [{"recipient": "김하나", "course": "요가"}, {"recipient": "이두리", "course": "요가"}], "unsure": [1], "why": ""})")));

  Options options;
  options.script = kRosterProbe;
  // Points the program at the double in place of the real service and names the double's CA file.
  // The double is declared before the session, so it is destroyed after it and can answer for as
  // long as the window runs.
  options.env = desk_env({"SABLEWICK_AI_ANTHROPIC_BASE=" + provider.base_url(),
                          "SABLEWICK_EXTRA_CA=" + provider.ca_file().string()});
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"roster-no-ai", "roster-ask", "roster-read"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["button"], true) << seen.dump();
  EXPECT_EQ(
      seen["noAiText"],
      "설정에서 AI 열쇠를 넣으면 지보가 종이 명단·출석부 사진을 읽어 확인 표에 넣어 드려요. 사진은 누를 때 "
      "한 번, 고른 AI로만 가요.")
      << seen.dump();
  // Without a key the press must end at the notice; a dialog offering to send the photo would be
  // wrong here.
  EXPECT_EQ(seen["noAsk"], true) << seen.dump();
  EXPECT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_NE(seen["askText"].get<std::string>().find("명단 사진을 지보에게 보낼까요?"), std::string::npos)
      << seen.dump();
  // The owner is told which provider gets the photo, and it has to be the one whose key the probe
  // has just saved.
  EXPECT_NE(seen["askText"].get<std::string>().find("설정에서 고른 AI(anthropic)로 한 번 나가요."),
            std::string::npos)
      << seen.dump();
  EXPECT_EQ(seen["read"], true) << seen.dump();
  EXPECT_EQ(seen["notice"],
            "지보가 2줄을 읽었어요. 확실히 못 읽은 줄 1개는 노란 표시 — 사진과 맞춰 고쳐 주세요.")
      << seen.dump();
  EXPECT_EQ(seen["lines"], 2) << seen.dump();

  // One request, with the key, carrying the page's photo as a JPEG.
  ASSERT_EQ(provider.count(ProviderDouble::kMessages), 1u);
  // The count above is exactly one, so the last request is also the only one, and the first press
  // sent nothing.
  const auto request = provider.last(ProviderDouble::kMessages);
  EXPECT_EQ(request.header("x-api-key"), kKey);
  const Json body = Json::parse(request.body);
  const Json& image = body["messages"][0]["content"][0];
  // The probe picked a PNG, so the picture must have been converted on its way. The message is cut
  // to 200 characters because the dump holds the whole photo in base64.
  EXPECT_EQ(image["source"]["media_type"], "image/jpeg") << image.dump().substr(0, 200);
  const auto bytes = cert_assets::b64_decode(image["source"]["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  // FF D8 FF are the bytes a JPEG starts with, so this checks the picture itself and not only the
  // type the request claims for it.
  EXPECT_TRUE(bytes->starts_with("\xFF\xD8\xFF"));
  // The instruction follows the picture as the second part of the same message.
  EXPECT_EQ(body["messages"][0]["content"][1]["text"], "이 명단을 표로 옮겨 주세요.");

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
