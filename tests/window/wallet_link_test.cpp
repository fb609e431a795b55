// The phone wallet link in the real main window: the owner links a phone on
// the card "폰과 지갑 연결" (the QR read back off the screen by the test phone,
// tests/oracle/wallet_link_phone.mjs, which answers over the relay doubles),
// approves a "send" and a "fill" request in the dialog, changes the daily
// limit, is asked for attention while the window is hidden, and unlinks the
// phone. The desk behind it is the real program with the stand-in node's
// encrypted wallet and a private keyring for the link key.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/proc.h"
#include "doubles/tray_watcher_double.h"
#include "line_child.h"
#include "support/four_relays.h"
#include "support/oracle.h"
#include "support/private_keyring.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using pairing_e2e::LineChild;

// kLinkProbe holds the same phrase again as PASS. The test encrypts the node's wallet with this
// one and the page types the other, so a change must be made in both places.
constexpr const char* kPassphrase = "가게 지갑 암호 1234";
// Fixed words for the phone's account. The test counts on the phone answering with four addresses
// for them.
constexpr const char* kPhoneWords = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The owner's side. Every step waits for what the desk shows; the test acts
// as the phone in between, on the titles OFFER, LINKED, SENT, FILLED and
// HIDDEN.
const std::string kLinkProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const $ = (sel) => document.querySelector(sel);
    const PASS = '가게 지갑 암호 1234';
    const message = () => text('#wl-message');
    // A title the test waits for stays a moment: titles set in quick turn
    // reach the program as the last one only.
    const signal = async (name) => {
      document.title = name;
      await sleep(600);
    };
    // Long texts go out through the title in numbered pieces: the program
    // hears only about the first thousand or so characters of a title, and a
    // title loses white space at its ends, so spaces travel as "~".
    const sendPieces = async (tag, whole) => {
      const flat = whole.replace(/ /g, '~');
      const count = Math.ceil(flat.length / 900);
      for (let i = 0; i < count; i++) {
        document.title = `${tag} ${i + 1}/${count} ` + flat.slice(i * 900, (i + 1) * 900);
        await sleep(120);
      }
    };
    // The program's own pass-phrase dialog, answered as the owner would.
    const answerPass = async () => {
      const field = '.modal:not([hidden]) .prompt-form input[type="password"]';
      if (!(await until(() => $(field)))) return false;
      $(field).value = PASS;
      $('.modal:not([hidden]) .prompt-form button[type="submit"]').click();
      return true;
    };
    const dialogReviewed = () => $('.wl-dialog') && (text('.wl-dialog .wl-total') !== '' || text('.wl-dialog .wl-fee') !== '계산 중…');
    const approveShown = async (name) => {
      seen[name + 'Title'] = text('.wl-dialog .modal-title');
      seen[name + 'Lead'] = text('.wl-dialog .modal-text');
      seen[name + 'Amount'] = text('.wl-dialog .wl-amount');
      seen[name + 'Fee'] = text('.wl-dialog .wl-fee');
      seen[name + 'Before'] = $('.wl-dialog .wl-approve').disabled;
      seen[name + 'Label'] = text('.wl-dialog .wl-approve');
      seen[name + 'Tail'] = Boolean($('.wl-dialog .wl-tail'));
      await shot('wallet-link-' + name);
      if ($('.wl-dialog .wl-tail')) type('.wl-dialog .wl-tail', text('.wl-dialog .wl-full').slice(-4).toUpperCase());
      if (!$('.wl-dialog .wl-pass-row').hidden) type('.wl-dialog .wl-pass', PASS);
      seen[name + 'Ready'] = !$('.wl-dialog .wl-approve').disabled;
      $('.wl-dialog .wl-approve').click();
      seen[name + 'Sent'] = await until(() => message().startsWith('보냈어요. 거래 번호 '), 600);
      seen[name + 'Message'] = message();
    };

    document.querySelector('[data-page="settings"]').click();
    seen.card = await until(() => $('#wallet-link'));
    $('#page-settings .pane-link[data-pane="keys"]').click();
    $('#wallet-link').scrollIntoView({ block: 'start' });
    seen.makeOff = $('#wl-make').disabled;
    seen.tile = text('#wl-tile');
    await sleep(2000);
    $('#wallet-link').scrollIntoView({ block: 'start' });
    await shot('wallet-link-start');

    $('#wl-consent').click();
    $('#wl-make').click();
    seen.passAsked = await answerPass();
    seen.qr = await until(() => {
      const img = $('#wl-qr-img');
      return img && img.complete && img.naturalWidth > 0;
    }, 600);
    seen.scanNote = message();
    seen.countdown = text('.wl-countdown');
    $('#wl-qr').scrollIntoView({ block: 'start' });
    await shot('wallet-link-offer');
    const svg = decodeURIComponent(($('#wl-qr-img')?.src ?? '').replace(/^data:image\/svg\+xml;charset=utf-8,/, ''));
    await sendPieces('OFFER', svg.replace(/\s+/g, ' '));
    await signal('OFFER SENT');

    seen.confirm = await until(() => !$('#wl-confirm').hidden || message() !== seen.scanNote, 900);
    seen.code = text('#wl-code');
    seen.addresses = [...document.querySelectorAll('#wl-confirm .wl-address')].map((a) => a.textContent);
    type('#wl-phone-name', '사장님 폰');
    $('#wl-confirm').scrollIntoView({ block: 'start' });
    await shot('wallet-link-code');
    $('#wl-same').click();
    seen.linked = await until(() => message().startsWith('연결했어요'), 600);
    seen.linkedMessage = message();
    seen.consentAfter = $('#wl-consent').checked;
    // The list is read again after the message shows.
    await until(() => text('.wl-link .wl-link-name') !== '', 600);
    seen.rowName = text('.wl-link .wl-link-name');
    seen.left = text('.wl-link .wl-left');
    await signal('LINKED');

    seen.sendDialog = await until(dialogReviewed, 900);
    await approveShown('send');
    seen.tileAfterSend = text('#wl-tile');
    await signal('SENT');

    seen.fillDialog = await until(dialogReviewed, 900);
    await approveShown('fill');
    seen.leftAfterFill = text('.wl-link .wl-left');
    await signal('FILLED');

    $('.wl-link .wl-change').click();
    const field = '.wl-editor input[type="text"]';
    seen.limitPreset = $(field)?.value;
    type(field, '0');
    $('.wl-edit-save').click();
    seen.zeroRefused = message();
    type(field, '2,500');
    $('.wl-link').scrollIntoView({ block: 'start' });
    await shot('wallet-link-limit-editor');
    $('.wl-edit-save').click();
    seen.limitPass = await answerPass();
    seen.limitChanged = await until(() => message().startsWith('「사장님 폰」 하루 한도를'), 600);
    seen.limitMessage = message();
    seen.limitLine = text('.wl-link .wl-link-line');
    await shot('wallet-link-limits');

    seen.hide = (await call('zibo_hide_main')).ok;
    seen.hidden = await until(() => document.visibilityState === 'hidden', 100);
    await signal('HIDDEN');
    // The request the test sends now opens the dialog while nobody looks.
    seen.hiddenDialog = await until(dialogReviewed, 900);
    seen.shownAgain = await until(() => document.visibilityState === 'visible', 900);
    seen.statusRow = text('.status-row[data-row="phone"] .row-name');
    $('.wl-dialog .wl-refuse').click();
    seen.refused = await until(() => message() === '거절했어요. 폰에 알렸어요.', 600);

    $('.wl-link .wl-revoke').click();
    seen.revoked = await until(() => message().startsWith('「사장님 폰」 연결을 끊었어요'), 600);
    seen.revokeMessage = message();
    // The list is read again after the message shows.
    await until(() => text('#wl-links') === '아직 연결된 폰이 없어요.', 600);
    seen.linksAfter = text('#wl-links');
    $('#wallet-link').scrollIntoView({ block: 'start' });
    await shot('wallet-link-revoked');
    await sendPieces('SEEN', JSON.stringify(seen));
    document.title = 'PROBE {"done":true}';

)js" + kQuitWhenAsked);

// The test phone, spoken to in JSON lines.
class Phone {
 public:
  // The script's path is built from the source directory, so the test does not depend on the
  // directory it is started in. The child lives as long as this object.
  explicit Phone(const fs::path& log)
      : child_({"node", (testing_support::source_dir() / "tests" / "oracle" / "wallet_link_phone.mjs").string()}, log) {}
  // Sends one command and reads one answer, so calls must not overlap. A missing "ok" counts as a
  // failure. The failure is recorded without ending the test, and the answer is returned either
  // way, so callers check the fields they need. For commands with a timeout_ms of their own, pass
  // a longer timeout here, as with 240000 ms inside 300 s, so that the phone can still report that
  // its wait ran out.
  Json must(const Json& command, std::chrono::milliseconds timeout = 120s) {
    // dump() without an indent writes no line breaks and escapes those inside strings, so a
    // command stays one line, as the phone's protocol needs.
    child_.write_line(command.dump());
    Json answer = child_.read_json(timeout);
    if (!answer.value("ok", false)) ADD_FAILURE() << "the phone's " << command.value("do", "?") << " failed: " << answer.dump();
    return answer;
  }

 private:
  LineChild child_;
};

// Turns hex into raw bytes held in a string: "4142" becomes "AB". Text that does not decode gives
// "", the same as empty input; the caller's check for the offer's prefix then fails on it.
std::string from_hex(const std::string& hex) {
  const auto bytes = hex::decode(hex);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A text the probe sent in pieces through the window title ("TAG i/n
// text"), joined; "" when a piece is missing.
std::string from_pieces(const std::string& err, const std::string& tag) {
  // The tag goes into the pattern as it is, so it must hold no characters with a meaning in a
  // regex; OFFER and SEEN are plain letters. The digits after the tag keep the title "OFFER SENT"
  // from being taken for a piece.
  const std::regex piece("sablewick: main title " + tag + R"re( (\d+)/(\d+) ([^\n]*))re");
  std::vector<std::string> pieces;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), piece); it != std::sregex_iterator(); ++it) {
    const std::size_t at = std::stoul((*it)[1].str());
    const std::size_t of = std::stoul((*it)[2].str());
    // The first piece found sets how many are expected. Later pieces are measured against that
    // size, not against their own count.
    if (pieces.empty()) pieces.resize(of);
    // Pieces count from 1, so "2/3" lands at index 1. A 0 would wrap around in the subtraction
    // below, and a number past the end would write outside the vector.
    if (at == 0 || at > pieces.size()) return "";
    // A title logged twice writes the same slot again, so repeats and a changed order do no harm.
    pieces[at - 1] = (*it)[3].str();
  }
  std::string joined;
  for (const auto& p : pieces) {
    // An empty slot means its piece did not arrive. The probe sends no empty pieces: 2000
    // characters go out as 900, 900 and 200. With no piece at all the loop does not run and the
    // result is "" too.
    if (p.empty()) return "";
    joined += p;
  }
  // Undoes the probe's swap of spaces for "~". A text sent this way must have no "~" of its own,
  // since it would come back as a space.
  std::replace(joined.begin(), joined.end(), '~', ' ');
  return joined;
}

// The card before any link, then the hint on the hidden window: raised by
// the page's request and taken down again.
const std::string kAttentionProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const $ = (sel) => document.querySelector(sel);
    document.querySelector('[data-page="settings"]').click();
    seen.card = await until(() => $('#wallet-link'));
    $('#page-settings .pane-link[data-pane="keys"]').click();
    $('#wallet-link').scrollIntoView({ block: 'start' });
    seen.makeOff = $('#wl-make').disabled;
    seen.hint = text('.wl-hint');
    $('#wl-consent').click();
    seen.makeOn = !$('#wl-make').disabled;
    seen.hintHidden = $('.wl-hint').hidden;
    seen.links = text('#wl-links');
    seen.rowHidden = $('.status-row[data-row="phone"]').hidden;
    // The pane's other groups fill in first and push the card down.
    await sleep(2000);
    $('#wallet-link').scrollIntoView({ block: 'start' });
    await shot('wallet-link-card');
    seen.hide = (await call('zibo_hide_main')).ok;
    seen.hidden = await until(() => document.visibilityState === 'hidden', 100);
    seen.raise = (await call('window_attention', { critical: true })).ok;
    document.title = 'RAISED';
    await until(() => document.visibilityState === 'visible', 900);
    seen.lower = (await call('window_attention', { critical: false })).ok;
    seen.shownAgain = document.visibilityState === 'visible';
    // Titles set in quick turn reach the program as the last one only.
    document.title = 'LOWERED';
    await sleep(1500);
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// The X window id of the main window, hidden or shown ("" when none): with
// no window manager the program's windows are the root's children.
std::string main_window_id(const std::string& display) {
  // When xwininfo cannot be run the result is "", the same as when no window matches. Callers
  // assert on a non-empty id before they use it.
  const auto tree = proc::run({"xwininfo", "-display", display, "-root", "-children"});
  if (!tree) return "";
  std::smatch m;
  // The tray's icon window bears the same name, under the class "sablewick".
  static const std::regex line(R"re((0x[0-9a-f]+) "Sablewick Desktop": \("sablewick" "Sablewick"\))re");
  // Gives the first match's id, for example 0x400003 from a line starting with that number. The
  // match points into tree->out, so the id is copied out as a string while `tree` is still alive.
  return std::regex_search(tree->out, m, line) ? m[1].str() : "";
}

// Whether xprop sees the urgency hint on that window.
bool urgent(const std::string& display, const std::string& id) {
  // Asks the X server about the window itself, not the program, so the answer does not rest on
  // what the page believes. False covers both a window without the hint and an xprop run that
  // failed.
  const auto hints = proc::run({"xprop", "-display", display, "-id", id, "WM_HINTS"});
  return hints && hints->out.contains("urgency hint bit is set");
}

using WalletLinkWindow = WindowTest;

// Script and test take turns. The script hides the window, asks for attention and sets RAISED; the
// test sees the hint and starts the program again; the script waits until it is visible, takes the
// hint down and sets LOWERED. Each side moves on just after the other has done its part.
TEST_F(WalletLinkWindow, the_card_waits_for_consent_and_the_hidden_window_carries_the_urgency_hint) {
  // Both tools are looked for before anything starts, because main_window_id and urgent run them
  // and a machine without them could not give a meaningful result.
  if (!proc::find_in_path("xprop") || !proc::find_in_path("xwininfo")) GTEST_SKIP() << "xprop and xwininfo are needed";
  // Hiding the main window needs a tray the owner can see.
  doubles::TrayWatcher tray;
  // The tray is declared before the session, so it is still there while the window is hidden and
  // goes away after the program. Its bus address is passed on below; without it the program would
  // look for a tray on another bus.
  ASSERT_EQ(tray.error(), "");
  Options options;
  options.script = kAttentionProbe;
  options.env = desk_env({"DBUS_SESSION_BUS_ADDRESS=" + tray.address()});
  options.prepare = [](const fs::path& home) { make_app(home, "wallet"); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"wallet-link-card"}, ""));
  ASSERT_TRUE(session.wait_for("sablewick: main title RAISED", 300s)) << session.err();
  // The id is taken while the window is hidden and used again after it is shown, so both checks
  // look at the same window.
  const std::string id = main_window_id(session.display());
  ASSERT_FALSE(id.empty()) << "no main window on the display";
  bool raised = false;
  // The hint may show up a little after the title reaches the log, so it is polled: 50 tries with
  // 100 ms between them, about 5 seconds.
  for (int i = 0; i < 50 && !raised; ++i) {
    raised = urgent(session.display(), id);
    if (!raised) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(raised) << "the hidden main window does not carry the urgency hint";

  // A second start brings the window back, as the owner would; the page
  // then takes the hint down.
  Options again = options;
  // The shared display and home, with the bus address copied along in the options, make this a
  // second start of the same program and not a separate desk. It is expected to end by itself with
  // 0 while the first one comes forward.
  again.display = session.display();
  again.home = session.home();
  Session second(again);
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.wait_exit(120s), 0) << second.err();
  ASSERT_TRUE(session.wait_for("sablewick: main title LOWERED", 300s)) << session.err();
  bool lowered = false;
  for (int i = 0; i < 50 && !lowered; ++i) {
    // The same polling turned round: it stops as soon as the hint is gone.
    lowered = !urgent(session.display(), id);
    if (!lowered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(lowered) << "the urgency hint stayed up";

  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["card"], true) << seen.dump();
  // `makeOff` is read before the click on the consent box and `makeOn` after it, so together they
  // show that the box controls the button.
  EXPECT_EQ(seen["makeOff"], true) << "the QR button was on before the consent box was ticked";
  EXPECT_EQ(seen["hint"], "체크하면 「연결 QR 만들기」 단추가 켜져요.");
  EXPECT_EQ(seen["makeOn"], true);
  EXPECT_EQ(seen["hintHidden"], true);
  EXPECT_EQ(seen["links"], "아직 연결된 폰이 없어요.");
  // With no phone linked, the status list must not show a phone row.
  EXPECT_EQ(seen["rowHidden"], true);
  EXPECT_EQ(seen["hide"], true) << seen.dump();
  EXPECT_EQ(seen["hidden"], true) << seen.dump();
  EXPECT_EQ(seen["raise"], true) << seen.dump();
  EXPECT_EQ(seen["lower"], true) << seen.dump();
  EXPECT_EQ(seen["shownAgain"], true) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// The page script plays the owner and this function plays the phone, kept in step by titles. Each
// request is sent after the title that says the previous step is finished, since the script looks
// for one dialog at a time. Three requests are made: one to a foreign address, one to the phone's
// own, and one refused after the window was hidden.
TEST_F(WalletLinkWindow, links_a_phone_approves_send_and_fill_changes_the_limit_asks_for_attention_and_unlinks) {
  if (!proc::find_in_path("xprop") || !proc::find_in_path("xwininfo")) GTEST_SKIP() << "xprop and xwininfo are needed";
  testing_support::PrivateKeyring keyring;
  // start() returns the reason it failed, and an empty text means it runs. It comes before the
  // tray, which joins the bus named in the environment.
  if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  testing_support::TempDir tmp;
  // Both the phone and the desk talk through these relays, so they are declared first and outlive
  // both.
  community_testing::FourRelays relays;

  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  // The 500 covers the two approved payments, 1.5 and 0.25, with their fees. The wallet is funded
  // before it is encrypted, while no pass phrase stands in the way.
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 500}, {"confirmations", 6}}}));
  node.rpc("encryptwallet", Json::array({kPassphrase}));
  // encryptwallet ends the node process, so the exit has to be seen before restart() brings it
  // back with the locked wallet.
  ASSERT_TRUE(node.wait_exit(30s)) << "the node stops after the encryption";
  node.restart();

  Phone phone(tmp / "phone.log");
  // The phone gets the same three relays that the desk gets through its environment below, and the
  // CA file for the TLS one. If the lists had no relay in common, the two would not meet.
  phone.must({{"do", "relays"},
              {"urls", Json::array({relays.tls_.url(), relays.b_.url(), relays.c_.url()})},
              {"ca", relays.tls_.ca_file().string()}});
  const Json own = phone.must({{"do", "account"}, {"words", kPhoneWords}});
  std::vector<std::string> addresses = own["addresses"].get<std::vector<std::string>>();
  // Four are needed: three are linked as the phone's own and the last is kept as a foreign
  // address.
  ASSERT_EQ(addresses.size(), 4u) << own.dump();
  // Taken out of the list before linking, so the desk does not know it. A payment to it must raise
  // the "send" dialog with the last four characters to type; one to a linked address raises the
  // plainer "fill" dialog.
  const std::string elsewhere = addresses.back();
  addresses.pop_back();

  // On the keyring's bus, which the program uses for its link key too.
  doubles::TrayWatcher tray(true, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_EQ(tray.error(), "");
  Options options;
  options.script = kLinkProbe;
  options.env = desk_env({"SABLEWICK_PHONE_PORT=" + std::to_string(relays.own_.port()),
                          "SABLEWICK_NOSTR_RELAYS=" + relays.tls_.url() + "," + relays.b_.url() + "," + relays.c_.url(),
                          "SABLEWICK_EXTRA_CA=" + relays.tls_.ca_file().string()});
  options.prepare = [&](const fs::path& home) { make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The names are given in full here, so the prefix is empty.
  ASSERT_TRUE(take_shots(session, {"wallet-link-start", "wallet-link-offer"}, ""));

  // The phone reads the QR off the screen, exactly as the desk drew it.
  ASSERT_TRUE(session.wait_for("sablewick: main title OFFER SENT", 300s)) << session.err();
  // Empty when a piece was lost, in which case no QR code can be read from it and the test ends
  // below.
  const std::string svg = from_pieces(session.err(), "OFFER");
  // The drawing is read back by a separate decoder, so the check covers what is shown on the card
  // and not just what the program meant to encode.
  const Json read = oracle::run("qr.mjs", Json{{"svg", Json::array({svg})}});
  // The drawing is saved before the ASSERT below ends the test, so a code that could not be read
  // can be looked at afterwards.
  if (!read["read"][0].is_object()) testing_support::write_file(testing_support::binary_dir() / "artifacts" / "wallet-link-offer.svg", svg);
  ASSERT_TRUE(read["read"][0].is_object()) << "no QR code on the card (wallet-link-offer.svg)";
  const std::string offer_text = from_hex(read["read"][0]["bytes"].get<std::string>());
  ASSERT_TRUE(offer_text.starts_with("SWWL1.")) << offer_text;
  const Json reading = phone.must({{"do", "read_offer"}, {"text", offer_text}, {"keep", true}});
  // The phone's answer makes the desk show its code and the addresses. The script presses "same"
  // without comparing anything; the comparison is made further down with the code returned here.
  const Json accepted = phone.must({{"do", "accept"}, {"addresses", addresses}});
  ASSERT_TRUE(take_shots(session, {"wallet-link-code"}, ""));

  ASSERT_TRUE(session.wait_for("sablewick: main title LINKED", 300s)) << session.err();
  // Amounts go out in the smallest unit, 100,000,000 to one RVN, so 150000000 is the 1.5 RVN the
  // dialog must show.
  const Json send = phone.must({{"do", "request"}, {"to", elsewhere}, {"sats", "150000000"}});
  // Has to come before the wait for the result: the script takes this shot while the dialog is
  // open and approves afterwards.
  ASSERT_TRUE(take_shots(session, {"wallet-link-send"}, ""));
  const Json send_result = phone.must({{"do", "wait"}, {"kind", "result"}, {"id", send["id"]}, {"timeout_ms", 240000}}, 300s);

  ASSERT_TRUE(session.wait_for("sablewick: main title SENT", 300s)) << session.err();
  // The first linked address as the target is what makes this a "fill". 25000000 is 0.25 RVN.
  const Json fill = phone.must({{"do", "request"}, {"to", addresses[0]}, {"sats", "25000000"}});
  ASSERT_TRUE(take_shots(session, {"wallet-link-fill"}, ""));
  const Json fill_result = phone.must({{"do", "wait"}, {"kind", "result"}, {"id", fill["id"]}, {"timeout_ms", 240000}}, 300s);
  ASSERT_TRUE(session.wait_for("sablewick: main title FILLED", 300s)) << session.err();
  ASSERT_TRUE(take_shots(session, {"wallet-link-limit-editor", "wallet-link-limits"}, ""));

  // Hidden, the window asks for attention when a new request comes in.
  ASSERT_TRUE(session.wait_for("sablewick: main title HIDDEN", 300s)) << session.err();
  const std::string id = main_window_id(session.display());
  ASSERT_FALSE(id.empty()) << "no main window on the display";
  // Shows that hiding alone does not raise the hint, so a hint seen later comes from the request.
  EXPECT_FALSE(urgent(session.display(), id)) << "the hint was up before any request";
  const Json late = phone.must({{"do", "request"}, {"to", elsewhere}, {"sats", "1000000"}});
  bool asked = false;
  // Polls for up to about two minutes, 600 tries with 200 ms between them. This is longer than in
  // the other test because the request first has to cross the relays and open its dialog.
  for (int i = 0; i < 600 && !asked; ++i) {
    asked = urgent(session.display(), id);
    if (!asked) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(asked) << "the hidden main window never asked for attention";
  screenshot(session.display(), "wallet-link-hidden.png");

  // A second start brings the window back, as the owner would.
  Options again = options;
  // The script is waiting for the window to become visible before it refuses the request, so
  // without this second start it would run into its time limit.
  again.display = session.display();
  again.home = session.home();
  Session second(again);
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.wait_exit(120s), 0) << second.err();
  ASSERT_TRUE(take_shots(session, {"wallet-link-revoked"}, ""));

  Json done;
  // The PROBE title says just that the script is done. The findings are too long for one title and
  // came before it in SEEN pieces.
  ASSERT_TRUE(session.report(done));
  const std::string pieces = from_pieces(session.err(), "SEEN");
  // Parsing without exceptions turns broken or empty text into a value that is no object, so the
  // ASSERT below can print the raw pieces.
  Json seen = Json::parse(pieces, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << pieces;
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["makeOff"], true) << "the QR button was on before the consent box";
  EXPECT_EQ(seen["tile"], "폰과 지갑 연결폰에서 이 지갑 잔액을 보고, 돈은 여기서 승인해요");
  EXPECT_EQ(seen["passAsked"], true);
  EXPECT_EQ(seen["qr"], true) << seen.dump();
  EXPECT_EQ(seen["scanNote"], "폰의 지갑 고르기 → 「데스크탑 지갑 연결」에서 이 QR 을 찍어 주세요.");
  // The countdown is read after the QR image has loaded, so up to three seconds may already be
  // gone from the sixty.
  EXPECT_TRUE(std::regex_match(seen.value("countdown", ""), std::regex("남은 시간 (60|59|58|57)초"))) << seen["countdown"];
  EXPECT_EQ(reading.value("offer", Json())["name"], "데스크탑 지갑") << reading.dump();
  EXPECT_EQ(seen["confirm"], true) << seen.dump();
  const std::string code = accepted.value("code", "");
  ASSERT_EQ(code.size(), 6u) << accepted.dump();
  // The desk splits the six characters in the middle: "482913" from the phone must read "482 913"
  // on the card. This is the comparison the owner would make by eye.
  EXPECT_EQ(seen["code"], code.substr(0, 3) + " " + code.substr(3)) << "the two screens show different codes";
  // Compares the order as well, and would fail if the address held back above had slipped in.
  EXPECT_EQ(seen["addresses"], Json(addresses));
  EXPECT_EQ(seen["linked"], true) << seen.dump();
  EXPECT_EQ(seen["linkedMessage"], "연결했어요. 폰에서 이 컴퓨터 지갑의 잔액과 받는 주소를 볼 수 있어요.");
  // The consent box is cleared after a link, so another phone would need a fresh tick.
  EXPECT_EQ(seen["consentAfter"], false);
  EXPECT_EQ(seen["rowName"], "사장님 폰");
  EXPECT_EQ(seen["left"], "오늘 남은 한도 1,000 RVN");

  EXPECT_EQ(seen["sendDialog"], true) << seen.dump();
  EXPECT_EQ(seen["sendTitle"], "폰이 다른 곳으로 보내 달래요");
  EXPECT_EQ(seen["sendLead"], "「사장님 폰」 폰이 이 컴퓨터 지갑에서 연결된 폰이 아닌 주소로 보내 달라고 했어요. 내가 보낸 요청이 아니면 거절하세요.");
  EXPECT_EQ(seen["sendAmount"], "1.5 RVN");
  EXPECT_EQ(seen["sendTail"], true);
  // `sendBefore` holds the button's disabled flag, so true means approval was still shut.
  // `sendReady` holds the opposite, read after the last four characters and the pass phrase were
  // typed.
  EXPECT_EQ(seen["sendBefore"], true) << "approval was possible before the last four characters were typed";
  EXPECT_EQ(seen["sendLabel"], "승인하고 1.5 RVN 보내기");
  EXPECT_EQ(seen["sendReady"], true) << seen.dump();
  EXPECT_EQ(seen["sendSent"], true) << seen.dump();
  const std::string send_txid = send_result["message"]["body"].value("txid", "");
  ASSERT_EQ(send_txid.size(), 64u) << send_result.dump();
  // The page shows the first 16 of the 64 characters of the transaction id. The full id comes from
  // the phone's result, so this also ties both sides to the same payment.
  EXPECT_EQ(seen["sendMessage"], "보냈어요. 거래 번호 " + send_txid.substr(0, 16) + "…");
  EXPECT_EQ(send_result["message"]["problems"], Json::array()) << send_result.dump();

  EXPECT_EQ(seen["fillDialog"], true) << seen.dump();
  EXPECT_EQ(seen["fillTitle"], "내 컴퓨터 → 「사장님 폰」 폰으로 보내기");
  EXPECT_EQ(seen["fillLead"], "「사장님 폰」 폰이 이 컴퓨터 지갑에서 폰으로 채워 달라고 했어요.");
  // A linked address needs no retyping, so the field for the last four characters must be absent.
  EXPECT_EQ(seen["fillTail"], false);
  EXPECT_EQ(seen["fillAmount"], "0.25 RVN");
  EXPECT_EQ(seen["fillSent"], true) << seen.dump();
  EXPECT_EQ(fill_result["message"]["problems"], Json::array()) << fill_result.dump();
  // Both payments, with their fees, count against the day's limit.
  EXPECT_TRUE(seen.value("leftAfterFill", "").starts_with("오늘 남은 한도 998.")) << seen["leftAfterFill"];

  EXPECT_EQ(seen["limitPreset"], "1000");
  // The script reads this message right after the click, without waiting, and the next save is the
  // one that asks for the pass phrase.
  EXPECT_EQ(seen["zeroRefused"], "하루 한도는 0보다 큰 RVN 수로 적어 주세요. 제한을 두지 않으려면 「한도 없음」을 고르세요.");
  EXPECT_EQ(seen["limitPass"], true);
  EXPECT_EQ(seen["limitChanged"], true) << seen.dump();
  EXPECT_EQ(seen["limitMessage"], "「사장님 폰」 하루 한도를 2,500 RVN(으)로 바꿨어요.");
  // Changing the limit must not reset the day's count: 1.5 and 0.25 still stand there as 1.75,
  // with the fee digits left open. The limit was typed with its comma, which the field accepts.
  EXPECT_TRUE(seen.value("limitLine", "").starts_with("하루 한도 2,500 RVN · 오늘 나간 것 1.75")) << seen["limitLine"];

  EXPECT_EQ(seen["hide"], true) << seen.dump();
  EXPECT_EQ(seen["hidden"], true) << seen.dump();
  EXPECT_EQ(seen["hiddenDialog"], true) << seen.dump();
  EXPECT_EQ(seen["shownAgain"], true) << seen.dump();
  // Read while the late request's dialog is still open, so one request is waiting.
  EXPECT_EQ(seen["statusRow"], "폰 요청 1건 승인 대기");
  EXPECT_EQ(seen["refused"], true) << seen.dump();
  // Waits for the answer to this very request by its id. A refusal must reach the phone as a
  // result too, and the phone must find no problem in the message.
  const Json refusal = phone.must({{"do", "wait"}, {"kind", "result"}, {"id", late["id"]}, {"timeout_ms", 120000}}, 180s);
  EXPECT_EQ(refusal["message"]["problems"], Json::array()) << refusal.dump();

  EXPECT_EQ(seen["revoked"], true) << seen.dump();
  EXPECT_EQ(seen["revokeMessage"], "「사장님 폰」 연결을 끊었어요. 기다리던 요청도 모두 버렸어요.");
  EXPECT_EQ(seen["linksAfter"], "아직 연결된 폰이 없어요.");
  // Unlinking has to be told to the phone as well, not just cleared from the desk's list.
  const Json revoke = phone.must({{"do", "wait"}, {"kind", "revoke"}, {"timeout_ms", 120000}}, 180s);
  EXPECT_EQ(revoke["message"]["problems"], Json::array()) << revoke.dump();

  // One broadcast for each approved request, none for the refused one.
  std::size_t broadcasts = 0;
  for (const Json& r : node.rpc("standin_requests"))
    if (r.value("method", "") == "sendrawtransaction") ++broadcasts;
  EXPECT_EQ(broadcasts, 2u);

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
