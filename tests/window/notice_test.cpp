#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/ipfs_api_double.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using NoticeWindow = WindowTest;

// The notices page: reached from the shop page's tab, a notice sent on the
// shop's channel, the inbox with another sender's notice whose title is
// markup, and a pubsub message.
const std::string kNoticeProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('#page-shop [data-goto="msg"]').click();
    seen.page = await until(() => document.querySelector('#msg-channel')?.offsetParent && document.querySelector('#msg-channel').options.length > 0);
    seen.channels = [...document.querySelector('#msg-channel').options].map((o) => o.value);
    seen.note = text('.msg-channel-note');
    document.querySelector('#msg-title').value = ' 이번 주 휴무 안내 ';
    document.querySelector('#msg-body').value = '9월 20일 하루 쉽니다';
    document.querySelector('#msg-send').click();
    seen.sent = await until(() => document.querySelector('.msg-sent, .msg-failed'));
    seen.sentText = text('.msg-result');
    seen.emptied = document.querySelector('#msg-title').value === '' && document.querySelector('#msg-body').value === '';
    await shot('notice-sent');

    document.querySelector('[data-msg-tab="inbox"]').click();
    seen.listed = await until(() => document.querySelectorAll('.msg-entry').length >= 2);
    seen.count = text('.msg-count');
    seen.entries = [...document.querySelectorAll('.msg-entry')].map((e) => [
      e.querySelector('.msg-heading').textContent,
      (e.querySelector('.msg-text') ?? e.querySelector('.msg-missing')).textContent,
    ]);
    seen.markup = document.querySelectorAll('.msg-inbox img, .msg-inbox b').length;
    await shot('notice-inbox');

    document.querySelector('[data-msg-tab="pubsub"]').click();
    seen.ready = await until(() => text('.msg-ready') !== '');
    seen.readyText = text('.msg-ready');
    document.querySelector('#msg-ps-topic').value = 'zulto-도매-2026';
    document.querySelector('#msg-ps-text').value = '원두 20kg 다음 주에 가능할까요?';
    document.querySelector('#msg-ps-send').click();
    seen.spoken = await until(() => text('.msg-ps-note') !== '');
    seen.spokenText = text('.msg-ps-note');
    await shot('notice-pubsub');

    // The assets page's button for an asset the wallet owns opens the send tab on its channel.
    document.querySelector('[data-page="assets"]').click();
    seen.button = await until(() => document.querySelector('.asset-notice[data-notice="SHOP"]')?.offsetParent);
    document.querySelector('.asset-notice[data-notice="SHOP"]')?.click();
    seen.reopened = await until(() => document.getElementById('page-msg').classList.contains('on') &&
      document.querySelector('[data-msg-tab="send"]').classList.contains('on'));
    seen.chosen = document.querySelector('#msg-channel').value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(NoticeWindow, sends_a_notice_reads_the_inbox_as_text_and_publishes_on_pubsub) {
  // `mine` is the hash the double hands out for the notice the page adds; `theirs` is already on
  // the channel before the window opens. Keeping them different tells the two inbox entries apart.
  const std::string mine = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";
  const std::string theirs = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  const std::string evil = "<img src=x onerror=alert(1)>";
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  // The wallet needs coins before it can issue the asset, and the block mined after `issue`
  // confirms it.
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  node.rpc("issue", Json::array({"SHOP", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("standin_message", {{{"channel", "SHOP!"}, {"ipfs_hash", theirs}}});
  // Forgets the calls made by the setup above, so the list read back later starts with the
  // program's own.
  node.rpc("standin_requests_clear");

  auto answer = [](int status, std::string body) {
    doubles::IpfsApiDouble::Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  };
  // The 404 is for requests without a script below. Nothing is scripted for reading `mine` back,
  // so the notice just sent shows up in the inbox with its content missing.
  doubles::IpfsApiDouble ipfs(answer(404, "404 page not found"));
  ipfs.script("add", answer(200, R"({"Name":"notice.json","Hash":")" + mine + R"(","Size":"120"})"));
  // Title and body both carry markup, so either one would leave an `img` or `b` element in the
  // inbox if it were inserted as HTML.
  const Json their_notice = {
      {"zulto_notice", {{"version", 1}, {"title", evil}, {"body", "<b>굵게?</b>"}, {"image", nullptr}}}};
  ipfs.script("/ipfs/" + theirs, answer(200, their_notice.dump()));
  ipfs.script("pubsub/ls", answer(200, R"({"Strings":[]})"));
  ipfs.script("pubsub/pub", answer(200, ""));

  Options options;
  options.script = kNoticeProbe;
  // The expected sentences are Korean, so the language is fixed here. One double plays both the
  // API and the gateway, hence the same port twice.
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(ipfs.port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(ipfs.port())};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop", node);
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 카페"}, {"asset", "SHOP"}}.dump());
  };
  // Declared after the node and the double, so it is destroyed before them and they outlast the
  // window.
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The names stand in the order of the script's `shot` calls.
  ASSERT_TRUE(take_shots(session, {"notice-sent", "notice-inbox", "notice-pubsub"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  ASSERT_EQ(seen["page"], true) << seen.dump();
  EXPECT_EQ(seen["channels"], Json::array({"SHOP"})) << seen.dump();
  EXPECT_EQ(seen["note"], "이 자산을 가진 사람 전원에게 갑니다") << seen.dump();
  ASSERT_EQ(seen["sent"], true) << seen.dump();
  const std::string sent = seen["sentText"];
  EXPECT_TRUE(sent.starts_with("보냈습니다트랜잭션 ")) << sent;
  EXPECT_NE(sent.find("되돌릴 수 없습니다. 고칠 것이 있으면 정정 공지를 하나 더 보내야 합니다."),
            std::string::npos)
      << sent;
  EXPECT_EQ(seen["emptied"], true) << seen.dump();

  // The notice went to the daemon as one part, and its hash on the channel as the page named it.
  const auto requests = ipfs.requests();
  const auto bodies = ipfs.bodies();
  // Requests and bodies share their index: the position of the add call picks its form. The
  // assertion has to come before that, as `end()` would give an index past the last body.
  const auto add = std::find(requests.begin(), requests.end(), "POST /api/v0/add?pin=true&cid-version=0");
  ASSERT_NE(add, requests.end());
  const std::string form = bodies.at(static_cast<std::size_t>(add - requests.begin()));
  // The script types the title with a space at each end; the stored one has neither.
  EXPECT_NE(form.find("\"title\": \"이번 주 휴무 안내\""), std::string::npos) << form;
  std::vector<Json> messages;
  for (const Json& r : node.rpc("standin_requests"))
    if (r["method"] == "sendmessage") messages.push_back(r["params"]);
  // Comparing the whole list also catches a second send. The hash must be the one the add call
  // answered with.
  EXPECT_EQ(messages, (std::vector<Json>{Json::array({"SHOP", mine})}));

  ASSERT_EQ(seen["listed"], true) << seen.dump();
  EXPECT_EQ(seen["count"], "2건") << seen.dump();
  // The explicit `Json::array` matters: bare braces around pairs that begin with a string would be
  // read as an object. The second entry has no title to show, so its heading is the channel,
  // `SHOP!`, although the send named `SHOP`.
  EXPECT_EQ(seen["entries"], Json::array({Json::array({evil, "<b>굵게?</b>"}),
                                          Json::array({"SHOP!", "내용을 불러오지 못했습니다"})}))
      << seen.dump();
  EXPECT_EQ(seen["markup"], 0) << seen.dump();

  ASSERT_EQ(seen["ready"], true) << seen.dump();
  EXPECT_EQ(seen["readyText"], "서버끼리 직접 대화할 수 있습니다. 서버도 수수료도 없습니다.") << seen.dump();
  ASSERT_EQ(seen["spoken"], true) << seen.dump();
  EXPECT_EQ(seen["spokenText"], "보냈습니다. 상대가 켜져 있어야 받습니다.") << seen.dump();
  ASSERT_EQ(seen["button"], true) << seen.dump();
  ASSERT_EQ(seen["reopened"], true) << seen.dump();
  EXPECT_EQ(seen["chosen"], "SHOP") << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
