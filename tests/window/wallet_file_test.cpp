#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using WalletFileWindow = WindowTest;

// The owner opens the wallet page, reads the 지갑 파일 card, exports the
// wallet into a folder ("usb"), opens the export again with the paper key,
// and prints the key sheet from the card.
std::string wallet_file_probe(const fs::path& target) {
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const card = '[data-card="wallet-file"]';
    const button = (label) => [...document.querySelectorAll(card + ' .setting-actions button')].find((b) => b.textContent === label);

    document.querySelector('[data-page="wallet"]').click();
    seen.card = await until(() => document.querySelector(card + ' .wf-status'));
    seen.rows = [...document.querySelectorAll(card + ' .wf-row')].map((r) => r.textContent);
    seen.buttons = [...document.querySelectorAll(card + ' .setting-actions button')].map((b) => b.textContent);
    seen.coreClosed = button('Ravencoin Core용 사본')?.disabled === true;
    seen.keys = document.querySelector('[data-card="key-move"]') != null;

    const exported = await call('wallet_export', { path: )js" +
                        Json(target.string()).dump() + R"js(, walletPass: '' });
    seen.exported = exported.ok ? exported.value : { error: exported.value };
    const key = await call('cloud_key_show', {});
    const opened = await call('wallet_import_prepare', { path: seen.exported.path, mode: 'key', secret: key.value?.key ?? '', walletPass: '' });
    seen.opened = opened.ok ? opened.value : { error: opened.value };
    await call('wallet_import_cancel', {});

    button('백업 열쇠 종이 인쇄').click();
    seen.asked = await until(() => document.querySelector('.modal-panel.prompt input'));
    await shot('ask');
    document.querySelector('.modal-panel.prompt form').requestSubmit();
    seen.printed = await until(() => text(card + ' .wf-result').includes('Ctrl+P'));
    seen.say = text(card + ' .wf-result p');
    seen.last = await until(() => text(card + ' .wf-last').includes('.swwallet'));
    document.querySelector(card).scrollIntoView({ block: 'center' });
    await shot('card');

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

TEST_F(WalletFileWindow, the_card_exports_the_wallet_opens_the_export_again_and_prints_the_key_sheet) {
  standin::Node node;
  testing_support::TempDir home;
  const fs::path target = home.path() / "usb" / "가게 지갑";
  Options options;
  options.script = wallet_file_probe(target);
  options.env = korean_env();
  // The sheet is opened in no browser here: the opener only has to succeed.
  options.env.push_back("SABLEWICK_FILE_OPENER=/bin/true");
  options.home = home.path();
  options.prepare = [&](const fs::path& at) {
    make_app(at, "wallet", node);
    fs::create_directories(at / "usb");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"ask", "card"}, "wallet-file-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["buttons"], Json::array({"잠근 지갑 파일로 내보내기", "Ravencoin Core용 사본",
                                          "백업 열쇠 종이 인쇄", "지갑 파일 가져오기"}))
      << seen.dump();
  // The stand-in's wallet has no pass phrase: no plain copy.
  EXPECT_EQ(seen["coreClosed"], true) << seen.dump();
  // The product keys move on their own card beside it.
  EXPECT_EQ(seen["keys"], true) << seen.dump();

  const fs::path file = home.path() / "usb" / "가게 지갑.swwallet";
  EXPECT_EQ(seen["exported"]["path"], file.string()) << seen.dump();
  ASSERT_TRUE(fs::is_regular_file(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(seen["opened"]["fingerprint"], seen["exported"]["fingerprint"]) << seen.dump();

  EXPECT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["printed"], true) << seen.dump();
  EXPECT_EQ(seen["say"], "브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다. 이 파일은 2분 뒤 지워집니다.")
      << seen.dump();
  EXPECT_EQ(seen["last"], true) << seen.dump();
}

}  // namespace
}  // namespace window_testing
