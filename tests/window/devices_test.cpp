/*
 * Drives the device page of the real program with one injected script and checks what that script
 * saw. The script clicks through the store key, a certificate, a new signature on the list, the
 * QR, a disconnect and the phone offer, gathering its findings in one object that it returns as
 * JSON in the document title. Meanwhile the test answers the native signing questions and collects
 * the screenshots. Each step of the script builds on the state left by the one before, so their
 * order matters. After quitting, the test compares the files on disk with the store id and serial
 * that the page reported.
 */
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/hex.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/native_dialog.h"
#include "window/session.h"

namespace window_testing {
namespace {

using DevicesPageWindow = WindowTest;

// A device name that would run script if it ever became markup.
const std::string kHostile = R"(<img src=x onerror="window.__pwned=1">)";

// The desk's own question before every store signature.
constexpr const char* kSignTitle = "가게 서명 확인";

// The page "기기 연결" from the first visit: the store number, a certificate
// issued by hand, the list signed again, the phone QR, a disconnect, and the
// phone card's offer. The desk behind it is the real program; its native
// signing questions are answered by the test.
const std::string kDevicesProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const HOSTILE = '<img src=x onerror="window.__pwned=1">';
    // The generator point: a valid compressed key for the new device.
    const DEVICE_KEY = '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798';
    const $ = (sel) => document.querySelector(sel);
    const line = () => text('#dev-key-line');

    // The page belongs to the seller features, which the games hub opens;
    // here the seller features are on.
    const section = $('#page-devices');
    section.hidden = false;
    section.inert = false;
    const link = document.createElement('a');
    link.dataset.goto = 'devices';
    document.body.append(link);
    link.click();
    link.remove();

    seen.key = await until(() => line().startsWith('가게 키 있음'));
    seen.phoneStateShown = await until(() => text('#dev-phone-state') !== '');
    await shot('devices-first');

    $('#dev-store-make').click();
    seen.connected = await until(() => line().startsWith('가게 키 연결됨'));
    seen.keyLine2 = line();
    seen.storeId = text('.dev-store-id');

    type('#dev-name', HOSTILE);
    type('#dev-pubkey', DEVICE_KEY);
    $('#dev-issue').click();
    seen.issued = await until(() => $('#dev-cert-text')?.value);
    // The report goes through the window title: the certificate's facts only.
    const cert = seen.issued ? JSON.parse($('#dev-cert-text').value) : null;
    seen.cert = cert && { serial: cert.serial, role: cert.role, days: (cert.notAfter - cert.issuedAt) / 86400000, store: cert.storeId === seen.storeId, key: cert.devicePubKey === DEVICE_KEY };
    seen.issueNote = text('#dev-hand-note');
    seen.rowName = text('.dev-row .dev-name');
    seen.rowStatus = text('.dev-row .badge');
    seen.listAfterIssue = text('#dev-list-line');
    $('#dev-devices-card').scrollIntoView({ block: 'start' });
    await shot('devices-issued');

    $('#dev-resign').click();
    seen.resigned = await until(() => text('.dev-resign-note') === '철회 목록을 새로 서명했어요.');
    seen.listAfterResign = text('#dev-list-line');

    $('#dev-qr-make').click();
    seen.qr = await until(() => {
      const img = $('#dev-qr-img');
      return img && img.complete && img.naturalWidth > 0;
    }, 150);
    seen.qrFingerprint = text('.dev-fp');
    seen.qrNote = text('#dev-hand-note');
    $('#dev-hand-card').scrollIntoView({ block: 'start' });
    await shot('devices-qr');
    $('#dev-qr-close')?.click();

    $('.dev-cut').click();
    seen.asked = await until(() => $('.modal:not([hidden]) .danger-btn'));
    seen.askTitle = text('.modal:not([hidden]) .modal-title');
    await shot('devices-ask');
    $('.modal:not([hidden]) .danger-btn').click();
    seen.cut = await until(() => text('#dev-hand-note').startsWith('기기를'));
    seen.cutNote = text('#dev-hand-note');
    seen.cutStatus = text('.dev-row .badge');
    seen.listAfterCut = text('#dev-list-line');
    $('#dev-devices-card').scrollIntoView({ block: 'start' });
    await shot('devices-cut');

    // The phone connection server arms LAN sync when it starts; the page
    // reads the LAN status again when it is entered again.
    seen.serverStarted = (await call('start_phone_server')).ok;
    $('[data-page="home"]').click();
    await until(() => $('#page-home.on'));
    document.body.append(link);
    link.click();
    link.remove();
    await until(() => text('#dev-phone-state') === '폰 연결을 쓸 수 있어요.', 50);
    seen.phoneState = text('#dev-phone-state');
    if (!$('.dev-phone-body').hidden) {
      type('#dev-store-name', '달빛 커피');
      $('#dev-phone-start').click();
      seen.offer = await until(() => {
        const img = $('#dev-offer-img');
        return (img && img.complete && img.naturalWidth > 0) || text('#dev-phone-note') !== '';
      });
      seen.offerShown = Boolean($('#dev-offer-img'));
      seen.restart = text('.dev-restart');
      seen.phoneNote = text('#dev-phone-note');
      seen.pending = await until(() => text('.dev-pending-empty') !== '', 50);
    }
    $('#dev-phone-card').scrollIntoView({ block: 'start' });
    await shot('devices-phone');

    seen.pwned = window.__pwned === 1;
    seen.markup = document.querySelectorAll('#page-devices img[src="x"]').length;
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// Rebuilds a certificate's id apart from the program: the hex SHA-256 of a compact JSON array of a
// fixed tag, the store id and the serial. For store id "ab" and serial 5 the hashed text is
// ["SABLEWICK-DEVICE-CERT-V1","ab",5]. The store id goes in unescaped, so it must not hold a quote
// or a backslash.
std::string cert_id(const std::string& store_id, std::int64_t serial) {
  // The bytes must match exactly: no spaces, the store id in quotes, the serial as a bare number.
  // The raw literal already ends with the quote that opens the store id.
  const std::string canonical = R"(["SABLEWICK-DEVICE-CERT-V1",")" + store_id + "\"," + std::to_string(serial) + "]";
  return hex::encode(digest::sha256(canonical));
}

TEST_F(DevicesPageWindow, issues_re_signs_shows_the_phone_qr_and_disconnects_with_device_names_as_text) {
  standin::Node node;
  const std::uint16_t phone_port = standin::free_port();
  Options options;
  options.script = kDevicesProbe;
  options.env = desk_env({"SABLEWICK_PHONE_PORT=" + std::to_string(phone_port), "SABLEWICK_PHONE_BIND=127.0.0.1"});
  // Filled in by the prepare callback through its reference capture and used again at the end to
  // find the files under lan, so it has to live outside the callback.
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "wallet", node);
    // The installation's opt-in to LAN sync; nothing in the program writes it.
    fs::create_directories(app / "lan");
    testing_support::write_file(app / "lan" / "settings.json", R"({"lanSync": true})");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // Has to exist before the shots are collected: the script's signing steps lie between them, and
  // the page does not get past those steps without an answer to the desk's question.
  DialogAnswerer answer(session.display(), kSignTitle, true, "devices-sign-dialog.png");
  // The names stand in the order in which the script calls shot, so a new shot in the script needs
  // its name at the same place here.
  ASSERT_TRUE(take_shots(session, {"devices-first", "devices-issued", "devices-qr", "devices-ask", "devices-cut", "devices-phone"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["key"], true) << seen.dump();
  EXPECT_EQ(seen["connected"], true) << seen.dump();
  // The default turns a missing storeId into an empty string, which the length check below reports
  // together with the whole probe.
  const std::string store_id = seen.value("storeId", "");
  ASSERT_EQ(store_id.size(), 64u) << seen.dump();
  EXPECT_EQ(seen["issued"], true) << seen.dump();
  // The script leaves cert null when no certificate text appeared. Stopping here keeps the serial
  // lookup at the end from reading a number out of null.
  ASSERT_TRUE(seen["cert"].is_object()) << seen.dump();
  EXPECT_EQ(seen["cert"]["store"], true);
  EXPECT_EQ(seen["cert"]["key"], true);
  EXPECT_EQ(seen["cert"]["role"], "remote");
  // The script divides notAfter minus issuedAt by the 86400000 milliseconds of a day, so a
  // lifetime of 604800000 gives 7.
  EXPECT_EQ(seen["cert"]["days"], 7);
  EXPECT_EQ(seen["issueNote"], kHostile + " 증서를 만들었어요. 아직 자동으로 보내지 못해요(연결 전) — 아래 글을 새 기기에 옮겨 주세요.");
  EXPECT_EQ(seen["rowName"], kHostile);
  EXPECT_EQ(seen["rowStatus"], "쓰는 중");
  // The list's edition number is followed through the whole run: 1 after the issue, 2 after
  // signing again, 3 after the disconnect. The count of cut devices stays 0 until that last step.
  EXPECT_EQ(seen["listAfterIssue"], "철회 목록 1번째 판 · 끊은 기기 0대");
  EXPECT_EQ(seen["resigned"], true) << seen.dump();
  EXPECT_EQ(seen["listAfterResign"], "철회 목록 2번째 판 · 끊은 기기 0대");
  EXPECT_EQ(seen["qr"], true) << seen.dump();
  // Checks just that a fingerprint is shown beside the QR, not its value.
  EXPECT_FALSE(seen.value("qrFingerprint", "").empty()) << seen.dump();
  EXPECT_EQ(seen["askTitle"], "이 기기를 끊을까요?");
  EXPECT_EQ(seen["cut"], true) << seen.dump();
  EXPECT_EQ(seen["cutNote"], "기기를 끊었어요. 이미 복사된 지난 데이터는 되돌릴 수 없어요. 기기끼리 나눈 열쇠는 아직 없어서 바꿀 것이 없어요.");
  EXPECT_EQ(seen["cutStatus"], "끊음");
  EXPECT_EQ(seen["listAfterCut"], "철회 목록 3번째 판 · 끊은 기기 1대");
  EXPECT_EQ(seen["serverStarted"], true) << seen.dump();
  EXPECT_EQ(seen["phoneState"], "폰 연결을 쓸 수 있어요.") << seen.dump();
  // The script fills restart, offerShown and pending only when the phone part of the page is
  // visible. Were it hidden, these keys would be absent, read as null and fail here.
  EXPECT_EQ(seen["restart"], "처음 연결이라 기기끼리 나눌 열쇠를 만들었어요. 폰 연결 서버를 한 번 껐다 켜 주세요.") << seen.dump();
  EXPECT_EQ(seen["offerShown"], true) << seen.dump();
  EXPECT_EQ(seen["pending"], true) << seen.dump();
  // Two separate traces of the hostile name: pwned shows that its handler ran, markup counts image
  // elements made from it, which would be caught even if the handler had not fired.
  EXPECT_EQ(seen["pwned"], false);
  EXPECT_EQ(seen["markup"], 0);
  // One question for each signature: the first list and the certificate, the
  // list again, the list with the cut device.
  EXPECT_GE(answer.answered(), 4);

  // A fatal assertion inside a helper returns from the helper alone; the wrapper makes the test
  // stop too.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  // The desk holds the page's store id and the newest list the page signed,
  // which names the cut device's certificate.
  const Json store = Json::parse(testing_support::read_file(app / "lan" / "store.json"));
  EXPECT_EQ(store["storeId"], store_id);
  const Json list = Json::parse(testing_support::read_file(app / "lan" / "revocation.json"));
  // The same edition the page showed after the disconnect.
  EXPECT_EQ(list["seq"], 3);
  // The whole array is compared, so a second revoked id would fail as surely as a missing one. The
  // serial comes from the page's certificate and the id is computed here.
  EXPECT_EQ(list["revoked"], Json::array({cert_id(store_id, seen["cert"]["serial"].get<std::int64_t>())}));
}

}  // namespace
}  // namespace window_testing
