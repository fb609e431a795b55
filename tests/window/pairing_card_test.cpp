#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/desk_files.h"
#include "pairing/host.h"
#include "pairing/pairing.h"
#include "pairing/proto.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using PairingCardWindow = WindowTest;

// A phone name that would run script if it ever became markup.
const std::string kHostileMarkup = R"(<img src=x onerror="window.__pwned=1">)";

std::string hex_id(char c) { return std::string(32, c); }

// A payee this wallet does not know.
constexpr const char* kPhonePayee = "RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa";

// The ages of the two waiting requests when the folder is laid out.
constexpr std::int64_t kSendAgeMs = 120'000;
constexpr std::int64_t kCertAgeMs = 30'000;

// The pairing folder of a computer that has paired one phone, which has sent
// a payment request and a certificate request and had one request finished.
// `laid_out` is set to the time the requests' ages count from.
void lay_out_pairing(const fs::path& app, std::int64_t* laid_out = nullptr) {
  using namespace pairing;
  const fs::path dir = app / "pairing";
  fs::create_directories(dir);
  auto desk = proto::DeviceKeys::generate();
  auto phone = proto::DeviceKeys::generate();
  ASSERT_TRUE(desk && phone);
  ASSERT_TRUE(desk::write_private(dir / desk::kDeviceFile, desk->encode_local()));

  const std::int64_t now = now_ms();
  if (laid_out) *laid_out = now;
  host::PeerBook book;
  host::Peer peer;
  peer.sign = phone->sign_pub;
  peer.dh = phone->dh_pub;
  peer.name = kHostileMarkup;
  peer.fingerprint = *proto::fingerprint(phone->sign_pub, phone->dh_pub);
  peer.ch_key = std::string(64, '7');
  peer.ch_room = std::string(64, '8');
  peer.perms = proto::Perms{true, true, "phone", 50};
  peer.paired_at = now - 3 * 86'400'000;
  peer.last_used = now - 600'000;
  peer.tx_seq = 3;
  peer.rx_last_seq = 2;
  book.peers.push_back(peer);
  ASSERT_TRUE(desk::save_peers(dir, book));

  std::vector<desk::PhoneRequest> requests;
  auto request = [&](char id, std::string type, Json body, desk::Status status, std::int64_t age) {
    desk::PhoneRequest r;
    r.id = hex_id(id);
    r.peer = phone->sign_pub;
    r.peer_name = kHostileMarkup;
    r.t = std::move(type);
    r.body = std::move(body);
    r.status = status;
    r.received_at = now - age;
    r.expires_at = r.received_at + 86'400'000;
    requests.push_back(std::move(r));
  };
  request('1', "req.cert", Json{{"title", "done before"}}, desk::Status::done, 7'200'000);
  request('2', "req.send", Json{{"to", kPhonePayee}, {"amount_rvn", 1.5}}, desk::Status::waiting, kSendAgeMs);
  request('3', "req.cert", Json{{"title", kHostileMarkup}, {"count", 3}}, desk::Status::waiting, kCertAgeMs);
  ASSERT_TRUE(desk::save_requests(dir, requests));
}

// Whether a request's line names an age it had at some moment between being
// `age_ms` old and `waited_ms` later: "방금" under a minute, then whole minutes.
bool said_within(const Json& line, std::int64_t age_ms, std::int64_t waited_ms) {
  const auto words = [](std::int64_t s) { return s < 60 ? std::string("방금") : std::to_string(s / 60) + "분 전"; };
  for (std::int64_t s = age_ms / 1000; s <= (age_ms + waited_ms) / 1000; ++s)
    if (line == words(s) + " · 24시간 안에 정해 주세요") return true;
  return false;
}

// The pairing card in the "가게" pane: the paired phone, its requests, the
// last finished one, a pairing QR shown, a request opened; then the banner on
// another page. Every phone text is checked to have stayed text.
const std::string kPairingProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const card = () => document.querySelector('#page-settings [data-group="pairing"]');
    const banner = () => document.querySelector('.pair-banner');
    const bannerShown = () => banner() && !banner().hidden && banner().offsetParent !== null;

    // The banner greets the owner on the first page already.
    seen.bannerHome = await until(() => bannerShown());
    seen.bannerText = banner()?.querySelector('.pair-banner-text')?.textContent ?? null;
    await shot('pairing-banner');

    banner().querySelector('.pair-banner-open').click();
    seen.card = await until(() => card()?.querySelector('.pair-device') && card().querySelectorAll('.pair-request').length === 2);
    seen.bannerOnSettings = bannerShown();
    card().scrollIntoView({ block: 'start' });
    seen.names = [...card().querySelectorAll('.pair-phone-name')].map((el) => el.textContent);
    seen.images = card().querySelectorAll('img').length;
    seen.readAt = Date.now();
    seen.lines = [...card().querySelectorAll('.pair-request .pair-line')].map((el) => el.textContent);
    seen.limit = card().querySelector('.pair-device .badge.warn')?.textContent ?? null;
    seen.recent = card().querySelector('.pair-recent-item .badge')?.textContent ?? null;
    await shot('pairing-card');

    // The certificate request opened: its fields as the phone wrote them.
    card().querySelectorAll('.pair-request .pair-open')[1].click();
    seen.opened = await until(() => card().querySelector('.pair-opened .pair-body dd'));
    seen.fields = [...card().querySelectorAll('.pair-opened .pair-body dd')].map((el) => el.textContent);
    card().querySelector('.pair-opened').scrollIntoView({ block: 'center' });
    await shot('pairing-request');

    card().querySelector('#pair-show-qr').click();
    seen.qr = await until(() => {
      const img = card().querySelector('#pair-qr-img');
      return img && img.complete && img.naturalWidth > 0;
    }, 150);
    seen.qrError = card().querySelector('.pair-note.error')?.textContent ?? null;
    seen.qrFingerprint = card().querySelector('.pair-qr .pair-fp')?.textContent ?? null;
    seen.deskFingerprint = card().querySelector('.pair-status .pair-fp')?.textContent ?? null;
    seen.countdown = card().querySelector('.pair-countdown')?.textContent ?? null;
    card().querySelector('.pair-qr').scrollIntoView({ block: 'center' });
    await shot('pairing-qr');

    seen.pwned = window.__pwned === 1;
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST_F(PairingCardWindow, shows_the_paired_phone_its_requests_and_a_qr_and_the_banner_with_phone_texts_as_text) {
  standin::Node node;
  const std::uint16_t phone_port = standin::free_port();
  Options options;
  options.script = kPairingProbe;
  options.env = desk_env({"SABLEWICK_PHONE_PORT=" + std::to_string(phone_port), "SABLEWICK_PHONE_BIND=127.0.0.1"});
  std::int64_t laid_out = 0;
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "wallet", node);
    lay_out_pairing(app, &laid_out);
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"pairing-banner", "pairing-card", "pairing-request", "pairing-qr"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["bannerHome"], true) << seen.dump();
  EXPECT_EQ(seen["bannerText"], "폰 요청 2건이 기다려요.") << seen.dump();
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["bannerOnSettings"], false) << seen.dump();
  // The device, both requests and the finished one, each under the phone's own name.
  EXPECT_EQ(seen["names"], Json::array({kHostileMarkup, kHostileMarkup, kHostileMarkup, kHostileMarkup})) << seen.dump();
  EXPECT_EQ(seen["images"], 0) << seen.dump();
  // The card counts the ages when it read the list, at most as late as the
  // probe read the lines: on a quick start "2분 전" and "방금", on a slow
  // one what the ages had grown to by then.
  const std::int64_t waited = seen.value("readAt", std::int64_t{0}) - laid_out;
  ASSERT_GE(waited, 0) << seen.dump();
  ASSERT_EQ(seen["lines"].size(), 2u) << seen.dump();
  EXPECT_TRUE(said_within(seen["lines"][0], kSendAgeMs, waited)) << seen.dump();
  EXPECT_TRUE(said_within(seen["lines"][1], kCertAgeMs, waited)) << seen.dump();
  EXPECT_EQ(seen["limit"], "폰 승인 하루 50 RVN") << seen.dump();
  EXPECT_EQ(seen["recent"], "끝남") << seen.dump();
  EXPECT_EQ(seen["fields"], Json::array({kHostileMarkup, "3"})) << seen.dump();
  EXPECT_EQ(seen["qr"], true) << seen.dump();
  EXPECT_EQ(seen["qrError"], nullptr) << seen.dump();
  EXPECT_TRUE(seen["qrFingerprint"].is_string() && seen["qrFingerprint"].get<std::string>().size() == 12) << seen.dump();
  EXPECT_EQ(seen["qrFingerprint"], seen["deskFingerprint"]) << seen.dump();
  EXPECT_EQ(seen["countdown"].get<std::string>().find("초 남았어요") != std::string::npos, true) << seen.dump();
  EXPECT_EQ(seen["pwned"], false) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// A phone's payment request carried out by the owner: opening it fills the
// wallet's send form, the owner checks and sends, and the request is done
// with the transaction the node made, which the phone is told.
const std::string kPhoneSendProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const card = () => document.querySelector('#page-settings [data-group="pairing"]');
    document.querySelector('[data-page="settings"]').click();
    seen.card = await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return card()?.querySelector('.pair-request .pair-open');
    });
    card().querySelector('.pair-request .pair-open').click();
    seen.filled = await until(() => document.querySelector('#page-wallet.on') && document.querySelector('#send-address')?.value === 'PAYEE');
    seen.amount = document.querySelector('#send-amount')?.value ?? null;
    document.querySelector('#send-review').click();
    seen.review = await until(() => document.querySelector('#send-last4'));
    type('#send-last4', 'PAYEE'.slice(-4));
    seen.ready = await until(() => {
      const button = document.querySelector('#send-confirm');
      return button && !button.disabled;
    });
    document.querySelector('[data-card="send"]').scrollIntoView({ block: 'start' });
    await shot('phone-send-review');
    document.querySelector('#send-confirm').click();
    seen.sent = await until(() => document.querySelector('.send-done .send-txid')?.textContent);
    seen.txid = document.querySelector('.send-done .send-txid')?.textContent?.trim() ?? null;
    seen.told = await until(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('폰에 보냈다고 알렸어요.')));
    document.querySelector('[data-page="settings"]').click();
    seen.recent = await until(() => [...(card()?.querySelectorAll('.pair-recent-item') ?? [])].some((item) => item.textContent.includes(seen.txid)));
    seen.left = card()?.querySelectorAll('.pair-request').length ?? null;
    card()?.querySelector('.pair-recent')?.scrollIntoView({ block: 'center' });
    await shot('phone-send-done');
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST_F(PairingCardWindow, a_phone_send_opened_on_the_card_is_sent_from_the_wallet_form_and_finished_with_its_txid) {
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 100}, {"confirmations", 1}}}));
  std::string script = kPhoneSendProbe;
  for (auto at = script.find("PAYEE"); at != std::string::npos; at = script.find("PAYEE", at))
    script.replace(at, 5, kPhonePayee);
  Options options;
  options.script = script;
  options.env = korean_env();
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "wallet", node);
    lay_out_pairing(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"phone-send-review", "phone-send-done"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["filled"], true) << seen.dump();
  EXPECT_EQ(seen["amount"], "1.5") << seen.dump();
  EXPECT_EQ(seen["sent"], true) << seen.dump();
  EXPECT_EQ(seen["told"], true) << seen.dump();
  EXPECT_EQ(seen["recent"], true) << seen.dump();
  EXPECT_EQ(seen["left"], 1) << seen.dump();  // the certificate request still waits
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  // Paid once, and the request holds the node's transaction.
  const Json sends = node.rpc("standin_sends", Json::array({Json{{"address", kPhonePayee}, {"txids", true}}}));
  ASSERT_EQ(sends.size(), 1u) << sends.dump();
  EXPECT_EQ(sends[0], seen["txid"]);
  const Json requests = Json::parse(testing_support::read_file(app / "pairing" / "requests.json"));
  bool done = false;
  for (const auto& r : requests)
    done = done || (r["id"] == hex_id('2') && r["status"] == "done" && r["txid"] == seen["txid"]);
  EXPECT_TRUE(done) << requests.dump();
}

}  // namespace
}  // namespace window_testing
