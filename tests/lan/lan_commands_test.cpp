// The owner's device-connection commands over a real "lan" folder and slot:
// the offer code and the pending list, approval, disconnection with key
// rotation, saving a rotation, the serial reservation, one owner flow at a
// time, and the owner's sentences as the desk must say them.
#include "lan/lan_commands.h"

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/hex.h"
#include "desktop/app_lock.h"
#include "lan/lan_cert.h"
#include "lan/lan_handler.h"
#include "lan/lan_issue.h"
#include "lan/lan_keys.h"
#include "lan/lan_mount.h"
#include "lan/lan_pair.h"
#include "lan/lan_save.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/standin.h"
#include "support/testing.h"

namespace lan_commands_test {
namespace {

namespace fs = std::filesystem;
using testing_support::kLegalWords;
using testing_support::TempDir;

// The fixture's clock starts here, and its lists and certificates are dated relative to it, so an
// age such as ten minutes or one day is an exact sum. The integration test near the end uses the
// wall clock instead.
constexpr std::uint64_t kNow = 1'800'000'000'000;  // milliseconds
const std::string kStoreId(64, 'a');

// ---- sentences as the desk says them ----
constexpr const char* kOff = "같은 와이파이 자동 복사가 꺼져 있어요.";
// Covers a signed list that is missing or fails its signature, and also a key record that cannot
// be read: the owner gets one sentence for all of them.
constexpr const char* kNoKeys =
    "기기끼리 나눌 열쇠를 준비하지 못했어요. 「기기 연결」에서 확인 목록을 먼저 새로 만들어 주세요.";
constexpr const char* kBadStoreName = "가게 이름을 1~40자로 적어 주세요.";
// Not tied to the first offer alone: it comes whenever restartNeeded is true, so also when the
// keys exist but the running router has no device routes.
constexpr const char* kSayFirst = "처음 연결이라 기기끼리 나눌 열쇠를 만들었어요. 폰 연결 서버를 한 번 껐다 켜 주세요.";
// The ten minutes promised here are the 600'000 ms checked through expiresAt and the pending list;
// a change to one needs the other.
constexpr const char* kSayScan = "폰에서 이 QR 을 읽어 주세요. 10분 동안 쓸 수 있어요.";
constexpr const char* kNoWaiting = "확인 번호를 맞춘 기기가 없어요. 폰에서 QR 을 다시 읽어 주세요.";
constexpr const char* kHistoryOther = "기기 이력이 이 가게 것이 아니에요.";
constexpr const char* kStale = "기기 확인 목록이 하루가 지났어요. 목록을 새로 확인한 뒤 다시 허락해 주세요.";
constexpr const char* kApproveFailed = "새 기기를 허락하지 못했어요. 아무것도 바뀌지 않았어요.";
constexpr const char* kApproved = "새 기기를 연결했어요. 폰 화면에서 「완료」를 눌러 주세요.";
constexpr const char* kDeclined = "사장님이 서명을 허락하지 않았어요.";
constexpr const char* kLocked = "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.";
constexpr const char* kBadKeys = "데이터 열쇠 기록이 망가져 있어요.";
constexpr const char* kNoList = "기기 확인 목록이 없어요. 「기기 연결」에서 목록을 새로 만들어 주세요.";
constexpr const char* kRotated = "기기를 끊고 새 열쇠로 바꿨어요. 남은 기기는 같은 와이파이에서 앱을 열면 새 열쇠를 받아요.";
constexpr const char* kUnknownDevice = "이 컴퓨터가 연결해 준 기기가 아니에요. 기기 목록을 다시 확인해 주세요.";
constexpr const char* kDisconnectFailed = "끊지 못했어요. 아무것도 바뀌지 않았어요. 다시 해 주세요.";

// The id is derived from the public key, so the two must be set together. The first eight
// characters of the id are what the pending list shows as the fingerprint.
struct Device {
  identity::Key secret;
  std::string pub;
  std::string id;
};

Device make_device() {
  Device d;
  d.secret = *identity::random_key();
  d.pub = hex::encode(*identity::public_key(d.secret.span()));
  d.id = *lan_issue::device_id_of(d.pub);
  return d;
}

// The output buffer starts as long as the text, which is enough because four Base64 characters
// hold three bytes, and is cut to the real length afterwards. With no end pointer given, libsodium
// fails unless it consumes the whole text, so trailing characters or padding give "undecodable",
// which then fails the caller's parse or comparison.
std::string b64url_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return "undecodable";
  out.resize(len);
  return out;
}

std::uint64_t serial_of(const Json& cert) { return cert.at("serial").get<std::uint64_t>(); }

// The id comes from the store and the serial, not from the device. Two certificates of one device
// therefore have two ids, and cutting the device off means revoking both.
std::string cert_id_of(const Json& cert) { return lan_cert::device_cert_id(kStoreId, serial_of(cert)); }

// Fixture with a real folder holding the settings, the store and a signed list, but no
// "keys.json": the first offer makes that and arms the slot. Tests steer the clock, the owner's
// answer and what happens during a dialog through the fields at the end.
class LanCommands : public ::testing::Test {
 protected:
  // The table tests also call this by hand to restore the three files between cases. It derives
  // the same store key each time from the same words, but does not reset the clock, the dialogs,
  // the owner's answer or the slot object; those are left to the caller.
  void SetUp() override {
    auto secret = storesign::store_secret(kLegalWords, "가게");
    store_signer = lan_owner::StoreSigner::make(identity::Key(*secret));
    store_key = store_signer->public_key_hex();
    fs::create_directories(dir);
    testing_support::write_file(dir / "settings.json", R"({"lanSync": true})");
    testing_support::write_file(
        dir / "store.json",
        Json{{"v", 1}, {"storeId", kStoreId}, {"storeKey", store_key}}.dump(2));
    // One second old and sequence 1: the first key record is built from this list, a disconnect
    // continues from it with sequence 2, and the one-day limit on approvals counts from its date.
    write_list(signed_list(1, {}, kNow - 1000));
    slot->use_clock([this] { return clock_ms.load(); });
    // With the routes reported as mounted, a needed restart in the first offer can come only from
    // the key record having just been made.
    slot->note_routes_mounted(true);
  }
  // The lock belongs to the process and not to the fixture, so a test that leaves it set would
  // make the next one fail with the locked sentence.
  void TearDown() override { app_lock::set_locked(false); }

  // Builds a list with a valid signature of the store key, so a test that feeds an old, future or
  // higher list is refused or accepted for its sequence and dates, not for its signature.
  Json signed_list(std::int64_t seq, std::vector<std::string> revoked, std::uint64_t issued_at,
                   std::uint64_t pruned_before = 0) {
    // Sorting has to come before signing, since the signature covers the body as it stands. The
    // lists the desk makes hold their ids in sorted order as well.
    std::sort(revoked.begin(), revoked.end());
    Json body = Json::object();
    body["v"] = 1;
    body["storeId"] = kStoreId;
    body["seq"] = seq;
    body["revoked"] = revoked;
    body["issuedAt"] = issued_at;
    body["prunedBefore"] = pruned_before;
    auto doc = lan_cert::sign_doc(lan_cert::kRevokeTag, body, store_key, store_signer->as_signer());
    EXPECT_TRUE(doc);
    return doc ? *doc : Json();
  }
  // Writes whatever it is given without signing it again, which lets a test put a list on disk
  // whose signature no longer fits.
  void write_list(const Json& list) { testing_support::write_file(dir / "revocation.json", list.dump()); }

  // A certificate of this store signed by hand, as the page issues them.
  Json page_cert(const Device& d, std::uint64_t serial, std::string_view role = "remote") {
    // Issued five seconds before the fixture's start and valid for 604'800'000 ms, which is seven
    // days, so it is current at kNow. The serial is the caller's choice, to place it above what
    // the desk has counted.
    auto body = lan_issue::cert_body(kStoreId, d.pub, role, static_cast<std::int64_t>(kNow - 5000), 604'800'000,
                                     serial);
    EXPECT_TRUE(body);
    auto doc = lan_cert::sign_doc(lan_cert::kCertTag, *body, store_key, store_signer->as_signer());
    EXPECT_TRUE(doc);
    return *doc;
  }

  // The two callbacks an owner flow needs: the question and the wallet words. The dialog is
  // recorded before in_dialog runs, so a blocked dialog is already counted, and say_yes is read
  // only afterwards. The word counter shows whether a flow reached the wallet at all.
  lan_commands::Owner owner() {
    return lan_commands::Owner{
        [this](std::string_view title, std::string_view text) {
          dialogs.emplace_back(std::string(title), std::string(text));
          in_dialog();
          return say_yes;
        },
        [this]() -> std::expected<identity::Words, identity::SeedFailure> {
          ++word_reads;
          return identity::Words(kLegalWords, "가게");
        }};
  }

  Result<Json> offer(std::string_view name = "우리 가게") { return lan_commands::pair_offer(*slot, dir, name); }

  // The first six characters are the "SWDV1." prefix; the rest decodes to the offer's JSON.
  std::string nonce_of(const Json& offer_answer) {
    const std::string text = offer_answer.at("offerText");
    return Json::parse(b64url_decode(text.substr(6))).at("nonce");
  }

  // The device greets the open offer as the hello route does.
  std::string hello(const std::string& nonce, const Device& d, std::string_view name = "폰") {
    // The book's lock is held by the local guard and let go on return, so a command called next
    // can take it.
    auto server = slot->state();
    auto book = server->lock_book();
    auto code = (*book)->hello(kStoreId, nonce, d.pub, name, static_cast<std::int64_t>(clock_ms.load()));
    EXPECT_TRUE(code) << (code ? "" : code.error());
    return code ? *code : "";
  }

  // The known certificates stand for the history the page keeps itself; the desk checks their
  // signatures and counts their serials.
  Result<Json> approve(const Device& d, std::vector<Json> known = {}, std::string_view role = "remote") {
    return lan_commands::pair_approve(*slot, dir, owner(), d.pub, role, known);
  }
  Result<Json> disconnect(const Device& d, std::vector<Json> known = {}, std::optional<Json> list = std::nullopt) {
    return lan_commands::device_disconnect(*slot, dir, owner(), d.id, "계산대 폰", known, list);
  }

  // An armed slot with an open offer that `devices` greeted; the offer's answer.
  Json armed_with(const std::vector<const Device*>& devices) {
    // Arming happens through the offer itself, not by a separate call. The devices greet in the
    // order given, and the pending list shows them in that order.
    auto answer = offer();
    EXPECT_TRUE(answer) << answer.error();
    const std::string nonce = nonce_of(*answer);
    for (const auto* d : devices)
      hello(nonce, *d);
    return *answer;
  }

  // The result is taken without a check, so use it only where the file must be whole. Tests that
  // damage the record compare the raw text instead.
  lan_keys::LanKeyRecord keys_on_disk() {
    return *lan_keys::LanKeyRecord::parse(Json::parse(testing_support::read_file(dir / "keys.json")));
  }
  // Before the first approval or reserved serial there is no history file; it reads as empty text
  // and counts as no certificates.
  std::vector<Json> devices_on_disk() {
    const auto text = testing_support::read_file(dir / "devices.json");
    if (text.empty()) return {};
    return Json::parse(text).at("certs").get<std::vector<Json>>();
  }

  // Declared before the slot, so the folder object is destroyed after it. The path below is built
  // from it and depends on this order too.
  TempDir tmp;
  fs::path dir = tmp / "lan";
  std::shared_ptr<lan_mount::LanSlot> slot = std::make_shared<lan_mount::LanSlot>();
  // Atomic because an approval may run on a second thread, and the slot reads its time through
  // this field.
  std::atomic<std::uint64_t> clock_ms{kNow};
  std::unique_ptr<lan_owner::StoreSigner> store_signer;
  std::string store_key;
  std::vector<std::pair<std::string, std::string>> dialogs;
  // Runs while the question is open, between recording the dialog and giving the answer. Tests use
  // it to hold a flow there or to lock the app in the middle of it.
  std::function<void()> in_dialog = [] {};
  bool say_yes = true;
  int word_reads = 0;
};

// ---------------------------------------------------------------------------
// The offer

TEST_F(LanCommands, the_first_offer_makes_the_key_record_from_the_signed_list_and_arms) {
  ASSERT_FALSE(fs::exists(dir / "keys.json"));
  const auto answer = offer();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(testing_support::keys_in_order(*answer),
            (std::vector<std::string>{"offerText", "expiresAt", "restartNeeded", "say"}));
  EXPECT_EQ((*answer)["expiresAt"], kNow + 600'000);
  // True although the routes count as mounted: the key record was made by this very call. The
  // second offer below, with the record in place, answers false.
  EXPECT_EQ((*answer)["restartNeeded"], true);
  EXPECT_EQ((*answer)["say"], kSayFirst);
  EXPECT_EQ(slot->mount(), lan_mount::MountState::on);

  const auto record = keys_on_disk();
  EXPECT_EQ(record.data_key.key_version, 1u);
  EXPECT_TRUE(record.sessions.empty());
  EXPECT_EQ(record.revocation_seq, 1u);
  // The key record carries the whole signed list and not just its sequence. The disconnect that is
  // cut short relies on this: the record alone can tell who is revoked.
  EXPECT_EQ(record.revocations, Json::parse(testing_support::read_file(dir / "revocation.json")));

  // The code: "SWDV1." and unpadded URL-safe Base64 of the canonical offer.
  const std::string text = (*answer)["offerText"];
  ASSERT_TRUE(text.starts_with("SWDV1."));
  EXPECT_EQ(text.find('='), std::string::npos);
  const std::string nonce = nonce_of(*answer);
  ASSERT_EQ(nonce.size(), 32u);
  // Compared as text and not as parsed JSON, which pins the sorted keys, the absence of spaces and
  // the raw UTF-8 name. A parsed comparison would let a change of the canonical form through.
  EXPECT_EQ(b64url_decode(text.substr(6)), R"({"nonce":")" + nonce + R"(","storeId":")" + kStoreId +
                                               R"(","storeKey":")" + store_key +
                                               R"(","storeName":"우리 가게","v":1})");

  // With the key record there and the routes mounted, the next offer needs no restart.
  const auto second = offer();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["restartNeeded"], false);
  EXPECT_EQ((*second)["say"], kSayScan);
  EXPECT_NE(nonce_of(*second), nonce);
}

TEST_F(LanCommands, an_offer_tells_to_restart_while_the_running_router_lacks_the_lan_routes) {
  // Makes the key record first, so that the next offer has only one possible reason to ask for a
  // restart: the routes.
  ASSERT_TRUE(offer());
  slot->note_routes_mounted(false);
  const auto answer = offer();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["restartNeeded"], true);
  EXPECT_EQ((*answer)["say"], kSayFirst);
}

TEST_F(LanCommands, offers_refused_before_anything_is_written) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    const char* sentence;
  };
  // In the first case the setting is the text "true", not the boolean, and must count as off. The
  // remaining cases go from missing files to damaged ones, and each sentence names the step where
  // the offer stops.
  const Case cases[] = {
      {"sync off", [this] { testing_support::write_file(dir / "settings.json", R"({"lanSync": "true"})"); }, kOff},
      {"no settings", [this] { fs::remove(dir / "settings.json"); }, kOff},
      {"no list", [this] { fs::remove(dir / "revocation.json"); }, kNoKeys},
      {"list of another key",
       [this] {
         Json list = signed_list(1, {}, kNow);
         list["seq"] = 2;  // the signature no longer holds
         write_list(list);
       },
       kNoKeys},
      {"damaged keys", [this] { testing_support::write_file(dir / "keys.json", "{not json"); }, kNoKeys},
      {"keys of another shape", [this] { testing_support::write_file(dir / "keys.json", R"({"v": 2})"); }, kNoKeys},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts back the files the case before damaged. The key record is not among them, so it is
    // removed separately. The slot can stay, because a refused offer does not arm it.
    SetUp();
    fs::remove(dir / "keys.json");
    c.setup();
    // Taken after the setup, so a damaged record must stay exactly as damaged. Where the file is
    // absent the text is empty, and an offer that made a record before refusing would show here.
    const auto before_keys = testing_support::read_file(dir / "keys.json");
    const auto answer = offer();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
    EXPECT_EQ(testing_support::read_file(dir / "keys.json"), before_keys);
  }
}

TEST_F(LanCommands, the_store_name_must_be_one_to_forty_characters_without_control_characters) {
  ASSERT_TRUE(offer());
  // Forty Korean syllables take 120 bytes in UTF-8 and must pass, while 41 ASCII letters take 41
  // bytes and must not. The limit therefore counts characters, not bytes.
  std::string forty_korean;
  for (int i = 0; i < 40; ++i)
    forty_korean += "가";
  const struct {
    std::string name;
    // Three spaces fail because the name is trimmed before its length is checked, which leaves
    // nothing. The tab inside a name fails as a control character.
    bool ok;
  } cases[] = {{std::string(41, 'a'), false}, {"   ", false}, {"우리\t가게", false}, {"", false},
               {forty_korean, true},          {"  빵집  ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = offer(c.name);
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), kBadStoreName);
    }
  }
  const auto trimmed = offer("  빵집  ");
  const std::string text = (*trimmed)["offerText"];
  EXPECT_EQ(Json::parse(b64url_decode(text.substr(6)))["storeName"], "빵집");
}

TEST_F(LanCommands, the_pending_list_shows_greeted_devices_for_exactly_ten_minutes) {
  EXPECT_EQ(lan_commands::pair_pending(*slot), Json::array());  // never armed
  const Device a = make_device(), b = make_device();
  const auto first = armed_with({&a, &b});
  auto pending = lan_commands::pair_pending(*slot);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(testing_support::keys_in_order(pending[0]),
            (std::vector<std::string>{"name", "code", "fingerprint", "approved", "devicePubKey"}));
  EXPECT_EQ(pending[0]["devicePubKey"], a.pub);
  EXPECT_EQ(pending[0]["fingerprint"], a.id.substr(0, 8));
  EXPECT_EQ(pending[0]["approved"], false);
  EXPECT_EQ(pending[1]["devicePubKey"], b.pub);

  // The last millisecond still counts: an offer made at kNow is open at an age of 600'000 and
  // closed at 600'001.
  clock_ms = kNow + 600'000;
  EXPECT_EQ(lan_commands::pair_pending(*slot).size(), 2u);
  clock_ms = kNow + 600'001;
  EXPECT_EQ(lan_commands::pair_pending(*slot), Json::array());

  // A new offer drops the old one with its devices; the old nonce is dead.
  clock_ms = kNow;
  // The clock is back at kNow, where the first offer would still be open, so the empty list comes
  // from its replacement and not from its age.
  const auto second = offer();
  ASSERT_TRUE(second);
  EXPECT_EQ(lan_commands::pair_pending(*slot), Json::array());
  auto book = slot->state()->lock_book();
  EXPECT_FALSE((*book)->hello(kStoreId, nonce_of(first), a.pub, "폰", static_cast<std::int64_t>(kNow)));
}

// ---------------------------------------------------------------------------
// Approval

TEST_F(LanCommands, an_approval_issues_the_certificate_seals_the_key_and_marks_the_device) {
  const Device a = make_device();
  const auto offered = armed_with({&a});
  // The device greets the same offer a second time, because armed_with drops the code it got. The
  // code returned here is the one the dialog must show the owner.
  const auto code = hello(nonce_of(offered), a);

  const auto answer = approve(a, {}, "staff-pc");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(testing_support::keys_in_order(*answer), (std::vector<std::string>{"ok", "cert", "keyVersion", "say"}));
  EXPECT_EQ((*answer)["ok"], true);
  // An approval hands out the current data key and does not change it; only a disconnect raises
  // the version.
  EXPECT_EQ((*answer)["keyVersion"], 1);
  EXPECT_EQ((*answer)["say"], kApproved);
  const Json cert = (*answer)["cert"];
  EXPECT_EQ(cert["devicePubKey"], a.pub);
  EXPECT_EQ(cert["role"], "staff-pc");
  EXPECT_EQ(cert["serial"], 1);
  EXPECT_EQ(cert["issuedAt"], kNow);
  EXPECT_EQ(cert["notAfter"], kNow + 604'800'000);
  // Checked against the list the slot has in force, so this also shows that the certificate is not
  // revoked at the moment it is issued.
  EXPECT_TRUE(lan_cert::verify_device_cert(cert, store_key, static_cast<std::int64_t>(kNow),
                                           *slot->state()->auth()->revocation, {}));

  // The dialog, then the words: once each.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].first, "새 기기 연결 확인");
  EXPECT_EQ(dialogs[0].second,
            "새 기기 「폰」 연결 허락 (확인 번호 " + code + ") — 서명 2번을 한 번에 해요\n\n맞으면 「확인」을 눌러 주세요.");
  EXPECT_EQ(word_reads, 1);

  // "devices.json" holds it, "keys.json" its session with the envelope, and
  // the armed verifier serves the same record.
  EXPECT_EQ(devices_on_disk(), std::vector<Json>{cert});
  const auto record = keys_on_disk();
  ASSERT_EQ(record.sessions.size(), 1u);
  // Sessions are keyed by certificate id, not by device id. That keeps the sessions of a device
  // approved twice apart.
  const auto& session = record.sessions.at(cert_id_of(cert));
  EXPECT_EQ(session.device_id, a.id);
  EXPECT_EQ(session.cert_sig, cert["sig"]);
  EXPECT_TRUE(session.envelope);
  EXPECT_EQ(slot->state()->auth()->keys.sessions.size(), 1u);

  // The page sees it approved, the grant waits for the device.
  const auto pending = lan_commands::pair_pending(*slot);
  EXPECT_EQ(pending[0]["approved"], true);
  auto book = slot->state()->lock_book();
  // The device's own way to its certificate. The result has two layers, and both must hold a value
  // before the certificate can be read.
  const auto grant = (*book)->granted(kStoreId, nonce_of(offered), a.pub, static_cast<std::int64_t>(kNow));
  ASSERT_TRUE(grant && *grant);
  EXPECT_EQ(**grant, cert);
}

TEST_F(LanCommands, approvals_refused_change_no_file) {
  const Device a = make_device(), stranger = make_device();
  struct Case {
    const char* what;
    std::function<void()> setup;
    const Device* device;
    const char* sentence;
    // How many dialogs the owner must have seen before the refusal. It pins the order of the
    // checks: an unknown device is turned away without a question, while a bad role or an old list
    // is found only after the answer.
    int dialogs;
    std::vector<Json> known = {};
    // When the offer is made. The day-old case needs it: the offer is made with the list exactly
    // 86'400'000 ms old, then the clock moves on by 1 ms. The offer itself is then 1 ms old, so
    // only the age of the list can refuse the approval.
    std::uint64_t offer_at = kNow;
    std::string role = "remote";
  };
  // The same words with another passphrase give another key. The body still names this store's id,
  // so the signature is the only thing that gives it away.
  auto other_store_cert = [&] {
    // A certificate signed by another key: not this store's history.
    auto other = lan_owner::StoreSigner::make(identity::Key(*storesign::store_secret(kLegalWords, "다른 가게")));
    auto body = lan_issue::cert_body(kStoreId, stranger.pub, "remote", static_cast<std::int64_t>(kNow), 1000, 9);
    return *lan_cert::sign_doc(lan_cert::kCertTag, *body, other->public_key_hex(), other->as_signer());
  };
  const std::vector<Case> cases = {
      {"unknown device", [] {}, &stranger, kNoWaiting, 0},
      {"offer too old", [this] { clock_ms = kNow + 600'001; }, &a, kNoWaiting, 0},
      {"history of another key", [] {}, &a, kHistoryOther, 0, {other_store_cert()}},
      {"no such role", [] {}, &a, kApproveFailed, 1, {}, kNow, "owner"},
      {"owner said no", [this] { say_yes = false; }, &a, kDeclined, 1},
      {"app locked", [] { app_lock::set_locked(true); }, &a, kLocked, 0},
      // Locked and unlocked again while the dialog was open.
      {"locked meanwhile",
       [this] {
         // By the time the dialog is answered the app is unlocked again, so looking at the lock's
         // present state would find nothing. The approval has to notice that a lock happened in
         // between, and the expected answer is the locked sentence.
         in_dialog = [] {
           app_lock::set_locked(true);
           app_lock::set_locked(false);
         };
       },
       &a, kLocked, 1},
      // The list in force was issued at kNow - 1000.
      {"list a day old", [this] { clock_ms = kNow - 1000 + 86'400'001; }, &a, kStale, 1, {},
       kNow - 1000 + 86'400'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    fs::remove_all(dir);
    SetUp();
    // SetUp wired the slot of the previous case, which may still be armed. The fresh slot
    // therefore needs its clock and its mounted routes set again here, before the offer.
    slot = std::make_shared<lan_mount::LanSlot>();
    slot->use_clock([this] { return clock_ms.load(); });
    slot->note_routes_mounted(true);
    clock_ms = c.offer_at;
    dialogs.clear();
    say_yes = true;
    in_dialog = [] {};
    armed_with({&a});
    const auto keys_before = testing_support::read_file(dir / "keys.json");
    // Runs after the offer, so each case disturbs a slot that is armed and has a waiting device.
    // The key record was read before it and must not have changed.
    c.setup();
    const auto answer = approve(*c.device, c.known, c.role);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
    EXPECT_EQ(dialogs.size(), static_cast<std::size_t>(c.dialogs));
    EXPECT_EQ(testing_support::read_file(dir / "keys.json"), keys_before);
    EXPECT_FALSE(fs::exists(dir / "devices.json"));
    app_lock::set_locked(false);
  }
}

TEST_F(LanCommands, a_device_declined_once_can_be_approved_again_but_not_twice) {
  const Device a = make_device();
  armed_with({&a});
  say_yes = false;
  // A refusal leaves the device waiting in the book, which is why the same offer serves again.
  // After a successful approval it no longer counts as waiting.
  EXPECT_EQ(approve(a).error(), kDeclined);
  EXPECT_EQ(word_reads, 0);  // a refused dialog never touches the wallet
  say_yes = true;
  ASSERT_TRUE(approve(a));
  EXPECT_EQ(approve(a).error(), kNoWaiting);
}

TEST_F(LanCommands, approvals_take_serials_above_every_serial_the_desk_handed_out) {
  const Device a = make_device(), b = make_device(), c = make_device();
  armed_with({&a, &b, &c});
  // The page reserved serials 1 and 2 and issued with them; then its storage was cleared.
  EXPECT_EQ(lan_commands::serial_next(dir).value(), (Json{{"ok", true}, {"serial", 1}}));
  // Reserving raises the mark even though no certificate follows. The approval below then takes 3,
  // not 1, and the reservation after it gets 4: both draw from one counter.
  EXPECT_EQ(lan_commands::serial_next(dir).value()["serial"], 2);
  const auto first = approve(a);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["cert"]["serial"], 3);
  EXPECT_EQ(lan_commands::serial_next(dir).value()["serial"], 4);
  // A page certificate with a higher serial, offered as known, raises it too.
  const auto second = approve(b, {page_cert(c, 10)});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["cert"]["serial"], 11);
  const auto on_disk = devices_on_disk();
  // Only the two certificates approved here are in the file: the one passed as known raised the
  // serial but was not added to the history.
  ASSERT_EQ(on_disk.size(), 2u);
  std::set<std::string> ids;
  for (const auto& cert : on_disk)
    ids.insert(cert_id_of(cert));
  EXPECT_EQ(ids.size(), 2u);
}

// Two approvals at once: the second is refused while the first waits in its
// dialog, writes nothing, and what follows works.
TEST_F(LanCommands, two_approvals_at_once_one_is_refused_and_the_files_stay_whole) {
  const Device a = make_device(), b = make_device(), c = make_device();
  armed_with({&a, &b, &c});
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // Only the first dialog waits. The later approvals and the disconnect in this test go through
  // the same hook and would block or set the promise twice without it.
  bool first_dialog = true;
  in_dialog = [&] {
    if (!first_dialog) return;
    first_dialog = false;
    entered.set_value();
    released.wait();
  };
  auto running = std::async(std::launch::async, [&] { return approve(a); });
  // Let the first one go however this test ends, so a failure cannot hang it
  // (declared after the future: it goes first).
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      // A promise may be set only once, and a second set_value throws. The flag lets the explicit
      // call and the destructor both run.
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { now(); }
  } let_go{release};
  // From here the first approval is known to be inside its dialog, so the second is sure to
  // collide with it and does not depend on timing.
  entered.get_future().wait();
  const auto devices_before = testing_support::read_file(dir / "devices.json");
  const auto keys_before = testing_support::read_file(dir / "keys.json");
  const auto second = approve(b);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "다른 기기의 연결이나 끊기가 아직 진행 중이에요. 끝난 뒤 다시 해 주세요.");
  // Approval and disconnect share one guard, so a disconnect is refused with the same sentence
  // while an approval is open.
  const auto cut = disconnect(a);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), second.error());
  EXPECT_EQ(testing_support::read_file(dir / "devices.json"), devices_before);
  EXPECT_EQ(testing_support::read_file(dir / "keys.json"), keys_before);
  let_go.now();
  const auto first = running.get();
  ASSERT_TRUE(first) << first.error();

  // Later approvals and a disconnect go through.
  const auto later = approve(b);
  ASSERT_TRUE(later) << later.error();
  // The first approval took serial 1 and this one takes 2: the attempt refused above spent no
  // serial.
  EXPECT_EQ((*later)["cert"]["serial"], 2);
  const auto cut_now = disconnect(a);
  ASSERT_TRUE(cut_now) << cut_now.error();
  EXPECT_EQ((*cut_now)["rotated"], true);
  // The offer outlives the rotation: the third device joins the new key generation.
  const auto after = approve(c);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["keyVersion"], 2);
  EXPECT_EQ((*after)["cert"]["serial"], 3);
}

// The key record cannot be saved: the certificate leaves "devices.json" again
// (a history entry without a session would be issued twice), its serial stays
// spent, and the device can be approved once the disk takes writes again.
TEST_F(LanCommands, a_refused_save_takes_the_certificate_out_of_the_history_again) {
  const Device a = make_device();
  armed_with({&a});
  const auto keys_before = testing_support::read_file(dir / "keys.json");
  // Returning a value replaces the file call's result, and an empty one lets the call go through.
  // Only the rename of "keys.json" fails here, which comes after the certificate has been written
  // to the history.
  testing_support::LoggingOps full([](long, const std::string& op, const fs::path& path, std::string_view,
                                      int) -> std::optional<long> {
    if (op == "rename" && path.filename() == "keys.json") return -ENOSPC;
    return std::nullopt;
  });
  lan_serials::use_file_ops(&full);
  const auto refused = approve(a);
  // Taken off before the first assertion: a failed ASSERT leaves the test at once, and the global
  // pointer would then refer to a destroyed local object.
  lan_serials::use_file_ops(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kApproveFailed);
  EXPECT_EQ(testing_support::read_file(dir / "keys.json"), keys_before);
  // The certificate is gone but the mark stays at 1. The second attempt below therefore gets
  // serial 2 and no serial is handed out twice.
  EXPECT_EQ(Json::parse(testing_support::read_file(dir / "devices.json")),
            (Json{{"v", 1}, {"certs", Json::array()}, {"serialMark", 1}}));
  EXPECT_EQ(lan_commands::pair_pending(*slot)[0]["approved"], false);

  const auto again = approve(a);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["cert"]["serial"], 2);
  EXPECT_EQ(devices_on_disk(), std::vector<Json>{(*again)["cert"]});
}

TEST_F(LanCommands, a_broken_book_lock_opens_no_offer_and_lists_nobody) {
  const Device a = make_device();
  armed_with({&a});
  try {
    // The guard is alive when the exception leaves the block, and this is what breaks the lock for
    // later holders. The commands must then answer in their ordinary sentences and not throw.
    auto held = slot->state()->book_mutex().lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(offer().error(), "연결 안내를 열지 못했어요.");
  EXPECT_EQ(lan_commands::pair_pending(*slot), Json::array());
  EXPECT_EQ(approve(a).error(), kNoWaiting);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(LanCommands, nothing_is_approved_or_offered_while_the_slot_is_not_armed) {
  const Device a = make_device();
  // The settings say on, but arming is done by an offer and none was made here. The approval
  // answers with the sentence for a switched-off copy and asks nothing.
  EXPECT_EQ(approve(a).error(), kOff);
  EXPECT_EQ(lan_commands::pair_pending(*slot), Json::array());
  EXPECT_TRUE(dialogs.empty());
}

// ---------------------------------------------------------------------------
// Disconnection

TEST_F(LanCommands, without_a_data_key_there_is_nothing_to_rotate_and_no_dialog) {
  const Device a = make_device();
  const auto answer = disconnect(a);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"ok", true}, {"noDataKey", true}}));
  // The answer stays the same without the store file, so the absent key record decides before the
  // store is needed.
  fs::remove(dir / "store.json");
  EXPECT_EQ(disconnect(a).value(), (Json{{"ok", true}, {"noDataKey", true}}));
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(LanCommands, a_disconnect_revokes_the_device_and_moves_the_others_to_a_new_data_key) {
  const Device a = make_device(), b = make_device();
  armed_with({&a, &b});
  const Json cert_a = approve(a).value()["cert"];
  const Json cert_b = approve(b).value()["cert"];
  const auto devices_before = testing_support::read_file(dir / "devices.json");
  // Kept for comparison: a higher version number alone would not shut the device out, the key
  // itself has to be a different one.
  const auto old_key = keys_on_disk().data_key.key;
  dialogs.clear();

  const auto answer = disconnect(a);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(testing_support::keys_in_order(*answer),
            (std::vector<std::string>{"ok", "rotated", "keyVersion", "list", "sealed", "say"}));
  EXPECT_EQ((*answer)["keyVersion"], 2);
  // Counts the envelopes made for devices that stay, here only b. The dialog told the owner the
  // same number before anything was signed.
  EXPECT_EQ((*answer)["sealed"], 1);
  EXPECT_EQ((*answer)["say"], kRotated);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].first, "기기 끊기 확인");
  EXPECT_EQ(dialogs[0].second,
            "「계산대 폰」 연결 끊기 — 남은 기기 1대에 새 열쇠를 나눠요 (서명 2번을 한 번에 해요)\n\n맞으면 「확인」을 눌러 "
            "주세요.");

  const Json list = (*answer)["list"];
  EXPECT_EQ(list["seq"], 2);
  const auto revoked = list["revoked"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(revoked.begin(), revoked.end(), cert_id_of(cert_a)), revoked.end());
  EXPECT_EQ(std::find(revoked.begin(), revoked.end(), cert_id_of(cert_b)), revoked.end());

  // On disk and in force: the next key version, sealed for b alone.
  const auto record = keys_on_disk();
  EXPECT_EQ(record.data_key.key_version, 2u);
  EXPECT_NE(record.data_key.key, old_key);
  ASSERT_EQ(record.sessions.size(), 1u);
  EXPECT_TRUE(record.sessions.contains(cert_id_of(cert_b)));
  EXPECT_EQ(Json::parse(testing_support::read_file(dir / "revocation.json")), list);
  // The history keeps the certificate of the disconnected device. What cuts it off is the
  // revocation list, and the entry is still needed to count serials and find its id.
  EXPECT_EQ(testing_support::read_file(dir / "devices.json"), devices_before);
  const auto auth = slot->state()->auth();
  EXPECT_EQ(auth->keys.data_key.key_version, 2u);
  EXPECT_TRUE(auth->fresh);
  const auto now = static_cast<std::int64_t>(kNow);
  // The certificate is unchanged and within its dates, so asking for the exact reason shows that
  // the new list refuses it and not some other check.
  const auto cut = lan_cert::verify_device_cert(cert_a, store_key, now, *auth->revocation, {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), lan_cert::CertReason::revoked);
  EXPECT_TRUE(lan_cert::verify_device_cert(cert_b, store_key, now, *auth->revocation, {}));
}

TEST_F(LanCommands, every_certificate_of_a_re_approved_device_is_revoked) {
  const Device a = make_device();
  armed_with({&a});
  const Json first = approve(a).value()["cert"];
  // A device approved once cannot be approved again under the same offer, so a second certificate
  // needs a new offer and a new greeting.
  const auto again = offer();
  hello(nonce_of(*again), a);
  const Json second = approve(a).value()["cert"];
  ASSERT_NE(serial_of(first), serial_of(second));
  const auto answer = disconnect(a);
  ASSERT_TRUE(answer) << answer.error();
  const auto revoked = (*answer)["list"]["revoked"].get<std::vector<std::string>>();
  std::vector<std::string> want = {cert_id_of(first), cert_id_of(second)};
  // The ids are compared as a whole list, so the expected ones need the sorted order the signed
  // list uses.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(revoked, want);
  EXPECT_EQ((*answer)["sealed"], 0);
  EXPECT_EQ(dialogs.back().second,
            "「계산대 폰」 연결 끊기 — 남은 기기가 없어요 (서명 2번을 한 번에 해요)\n\n맞으면 「확인」을 눌러 주세요.");
}

TEST_F(LanCommands, disconnects_refused_change_no_file) {
  const Device a = make_device(), stranger = make_device();
  struct Case {
    const char* what;
    std::function<void()> setup;
    const Device* device;
    std::string sentence;
    int dialogs;
  };
  const std::vector<Case> cases = {
      // The dialog still comes: it counts the devices that stay.
      {"unknown device", [] {}, &stranger, kUnknownDevice, 1},
      {"owner said no", [this] { say_yes = false; }, &a, kDeclined, 1},
      {"app locked", [] { app_lock::set_locked(true); }, &a, kLocked, 0},
      {"damaged keys", [this] { testing_support::write_file(dir / "keys.json", "[1, 2"); }, &a, kBadKeys, 0},
      // Not armed, and no list on disk or from the page.
      {"no list anywhere",
       [this] {
         // The armed slot holds its own list, so deleting the file alone would not be enough. The
         // fresh slot has none, and the copy inside "keys.json" is not taken as a replacement.
         slot = std::make_shared<lan_mount::LanSlot>();
         fs::remove(dir / "revocation.json");
       },
       &a, kNoList, 0},
      {"a list that goes back",
       [this] {
         // A list in force dated ahead of the desk's clock: the new list is older.
         write_list(signed_list(2, {}, kNow + 20'000));
         // The list has to change in the armed slot as well as on disk. The next one would carry a
         // higher sequence but be dated kNow, 20 seconds before the list in force, and the
         // sequence alone does not make it acceptable.
         slot->state()->set_revocation(signed_list(2, {}, kNow + 20'000));
       },
       &a, kDisconnectFailed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    fs::remove_all(dir);
    SetUp();
    slot = std::make_shared<lan_mount::LanSlot>();
    slot->use_clock([this] { return clock_ms.load(); });
    slot->note_routes_mounted(true);
    say_yes = true;
    armed_with({&a});
    ASSERT_TRUE(approve(a));
    dialogs.clear();
    c.setup();
    // Read after the setup, unlike in the approval cases: several setups change these files
    // themselves, and the refusal must leave them as the setup did.
    const auto keys_before = testing_support::read_file(dir / "keys.json");
    const auto list_before = testing_support::read_file(dir / "revocation.json");
    const auto answer = disconnect(*c.device);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
    EXPECT_EQ(dialogs.size(), static_cast<std::size_t>(c.dialogs));
    EXPECT_EQ(testing_support::read_file(dir / "keys.json"), keys_before);
    EXPECT_EQ(testing_support::read_file(dir / "revocation.json"), list_before);
    app_lock::set_locked(false);
  }
}

TEST_F(LanCommands, a_damaged_device_history_stops_approval_and_disconnect) {
  const Device a = make_device(), b = make_device();
  armed_with({&a, &b});
  ASSERT_TRUE(approve(a));
  // The file is valid JSON, but the certificates are a text and not an array. Treating this as an
  // empty history would lose serials and leave certificates of a device unrevoked, so both
  // commands stop.
  testing_support::write_file(dir / "devices.json", R"({"v": 1, "certs": "nope"})");
  const auto approval = approve(b);
  ASSERT_FALSE(approval);
  const auto cut = disconnect(a);
  ASSERT_FALSE(cut);
  EXPECT_EQ(approval.error(), cut.error());
  EXPECT_NE(approval.error().find("기기"), std::string::npos) << approval.error();
  // One session, as before: neither the refused approval nor the refused disconnect touched the
  // key record.
  EXPECT_EQ(keys_on_disk().sessions.size(), 1u);
}

// "keys.json" fell behind the armed record (an older copy put back): the
// armed record is the one rotated.
TEST_F(LanCommands, the_armed_record_is_rotated_when_it_is_newer_than_the_file) {
  const Device a = make_device(), b = make_device();
  armed_with({&a, &b});
  ASSERT_TRUE(approve(a));
  ASSERT_TRUE(approve(b));
  const auto version_one = testing_support::read_file(dir / "keys.json");
  ASSERT_EQ(disconnect(b).value()["keyVersion"], 2);
  // The file is back at version 1 while the slot has version 2 in force. Rotating the file would
  // give version 2 a second time with another key; rotating the armed record gives 3.
  testing_support::write_file(dir / "keys.json", version_one);
  const auto answer = disconnect(a);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["keyVersion"], 3);
  EXPECT_EQ(keys_on_disk().data_key.key_version, 3u);
}

TEST_F(LanCommands, a_newer_list_the_page_holds_becomes_the_base_of_the_rotation) {
  const Device a = make_device();
  armed_with({&a});
  ASSERT_TRUE(approve(a));
  // Sequence 5 is above the 1 in force and correctly signed, so the rotation continues from it and
  // issues 6. Starting from the desk's own list would give 2, which the page would see as older
  // than its own.
  const Json newer = signed_list(5, {}, kNow - 500);
  const auto answer = disconnect(a, {}, newer);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["list"]["seq"], 6);
}

// ---------------------------------------------------------------------------
// Saving a rotation

TEST_F(LanCommands, saving_a_rotation_checks_the_record_against_the_one_in_force) {
  ASSERT_TRUE(offer());
  const Json record = keys_on_disk().to_json();
  // Nothing armed: the files are written and nothing applied.
  lan_mount::LanSlot unarmed;
  const lan_mount::FileLanKeys keys(dir);
  EXPECT_EQ(lan_mount::save_rotation(unarmed, keys, record),
            (Json{{"ok", true}, {"keyVersion", 1}, {"sessions", 0}, {"listSaved", true}, {"applied", false}}));
  // The very same record is accepted again. Equal version and equal sequence are no step back,
  // which lets a save be repeated.
  EXPECT_EQ(lan_mount::save_rotation(*slot, keys, record)["applied"], true);

  EXPECT_EQ(lan_mount::save_rotation(*slot, keys, Json{{"v", 2}}), (Json{{"ok", false}, {"error", "keys-shape"}}));
  fs::rename(dir / "store.json", dir / "store.kept");
  EXPECT_EQ(lan_mount::save_rotation(*slot, keys, record), (Json{{"ok", false}, {"error", "no-store"}}));
  fs::rename(dir / "store.kept", dir / "store.json");
}

TEST_F(LanCommands, the_same_key_version_with_a_lower_list_sequence_is_a_rollback) {
  write_list(signed_list(2, {}, kNow - 500));
  ASSERT_TRUE(offer());
  auto lower = keys_on_disk();
  ASSERT_EQ(lower.revocation_seq, 2u);
  lower.revocation_seq = 1;
  // The number and the embedded list are lowered together and the list has a valid signature. The
  // record is consistent in itself, so only the comparison with the one in force can refuse it.
  lower.revocations = signed_list(1, {}, kNow - 1000);
  const auto keys_before = testing_support::read_file(dir / "keys.json");
  const auto list_before = testing_support::read_file(dir / "revocation.json");
  EXPECT_EQ(lan_mount::save_rotation(*slot, lan_mount::FileLanKeys(dir), lower.to_json()),
            (Json{{"ok", false}, {"error", "keys-rollback"}}));
  EXPECT_EQ(testing_support::read_file(dir / "keys.json"), keys_before);
  EXPECT_EQ(testing_support::read_file(dir / "revocation.json"), list_before);
}

// ---------------------------------------------------------------------------
// Serials

TEST_F(LanCommands, serials_are_reserved_above_the_mark_and_the_history_and_survive_in_the_file) {
  EXPECT_EQ(lan_commands::serial_next(dir).value()["serial"], 1);
  EXPECT_EQ(lan_commands::serial_next(dir).value()["serial"], 2);
  const auto file = Json::parse(testing_support::read_file(dir / "devices.json"));
  // Reserving creates the history file when there is none, with no certificates in it. Only the
  // mark remembers the serials, so they survive a restart.
  EXPECT_EQ(file, (Json{{"v", 1}, {"certs", Json::array()}, {"serialMark", 2}}));
  // The mask drops the file type bits and leaves the permissions: reading and writing for the
  // owner alone.
  EXPECT_EQ(testing_support::mode_of(dir / "devices.json") & 0777, 0600u);
  // A history with a higher serial than the mark.
  const Device a = make_device();
  testing_support::write_file(dir / "devices.json",
                              Json{{"v", 1}, {"certs", Json::array({page_cert(a, 7)})}, {"serialMark", 2}}.dump());
  // One above the larger of the two: the mark is 2 and the highest certificate has 7, so the
  // result is 8.
  EXPECT_EQ(lan_commands::serial_next(dir).value()["serial"], 8);
}

// ---------------------------------------------------------------------------
// Cut short at every file call

struct Snapshot {
  // A file that did not exist is kept as empty text, and put_back then leaves it absent instead of
  // creating an empty one, which would not parse.
  std::map<std::string, std::string> files;
  static Snapshot of(const fs::path& dir) {
    Snapshot s;
    for (const char* name : {"keys.json", "revocation.json", "devices.json"})
      s.files[name] = testing_support::read_file(dir / name);
    return s;
  }
  void put_back(const fs::path& dir) const {
    for (const auto& [name, text] : files) {
      fs::remove(dir / name);
      if (!text.empty()) testing_support::write_file(dir / name, text);
    }
    // What a cut left behind beside them goes too.
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".tmp") != std::string::npos) fs::remove(e.path());
  }
};

TEST_F(LanCommands, an_approval_cut_at_any_file_call_leaves_whole_files_before_or_after) {
  const Device a = make_device();
  armed_with({&a});
  const auto before = Snapshot::of(dir);
  bool finished = false;
  // Each round cuts the approval at a later file call, until one runs through to its end. The
  // limit of 200 stops a loop that would not end, and the last check then fails.
  for (long at = 1; at < 200 && !finished; ++at) {
    // Every call is tried twice, first cut cleanly and then torn. Once a round has finished, the
    // break skips the torn one.
    for (const bool tear : {false, true}) {
      SCOPED_TRACE("call " + std::to_string(at) + (tear ? " torn" : ""));
      before.put_back(dir);
      finished = testing_support::killed_at(&lan_serials::use_file_ops, [&] { (void)approve(a); }, at, tear);
      // The record must parse after every cut, so a half-written file may not become visible under
      // its real name.
      const auto record = lan_keys::LanKeyRecord::parse(Json::parse(testing_support::read_file(dir / "keys.json")));
      ASSERT_TRUE(record);
      const auto history = devices_on_disk();
      // One certificate without a session is an allowed state, since the history is written first.
      // The opposite, a session without its certificate, would hide that device from a later
      // disconnect.
      ASSERT_LE(history.size(), 1u);
      ASSERT_LE(record->sessions.size(), 1u);
      // A session never lacks its certificate in the history.
      if (record->sessions.size() == 1) {
        ASSERT_EQ(history.size(), 1u);
        EXPECT_TRUE(record->sessions.contains(cert_id_of(history[0])));
      }
      EXPECT_TRUE(Json::parse(testing_support::read_file(dir / "revocation.json")).is_object());
      if (finished) {
        EXPECT_EQ(record->sessions.size(), 1u);
        break;
      }
    }
  }
  EXPECT_TRUE(finished);
}

TEST_F(LanCommands, a_disconnect_cut_at_any_file_call_never_brings_the_device_back) {
  const Device a = make_device(), b = make_device();
  armed_with({&a, &b});
  const Json cert_a = approve(a).value()["cert"];
  ASSERT_TRUE(approve(b));
  const auto before = Snapshot::of(dir);
  bool finished = false;
  for (long at = 1; at < 200 && !finished; ++at) {
    for (const bool tear : {false, true}) {
      SCOPED_TRACE("call " + std::to_string(at) + (tear ? " torn" : ""));
      before.put_back(dir);
      finished = testing_support::killed_at(&lan_serials::use_file_ops, [&] { (void)disconnect(a); }, at, tear);
      const auto record = lan_keys::LanKeyRecord::parse(Json::parse(testing_support::read_file(dir / "keys.json")));
      ASSERT_TRUE(record);
      const Json list = Json::parse(testing_support::read_file(dir / "revocation.json"));
      // What the next start arms from these files (in a copy: this process
      // holds the log of the folder open).
      const fs::path copy = tmp / ("armed-" + std::to_string(at) + (tear ? "t" : ""));
      fs::create_directories(copy);
      for (const char* name : {"settings.json", "store.json", "keys.json", "revocation.json", "devices.json"})
        if (fs::exists(dir / name)) fs::copy_file(dir / name, copy / name);
      lan_mount::LanSlot fresh;
      // Judged by what a new slot arms from the files, not by the files alone, because after a cut
      // "keys.json" and "revocation.json" may be from different moments.
      ASSERT_EQ(lan_mount::arm_from_disk(fresh, copy, kNow), lan_mount::MountState::on);
      const auto auth = fresh.state()->auth();
      // The key version marks the switch. With version 2 on disk the device must be refused even
      // if "revocation.json" is still the old one, since the record carries its own list. With
      // version 1 the list file must be old too, which forces the key record to be written first.
      if (record->data_key.key_version == 2) {
        ASSERT_TRUE(auth->revocation);
        const auto cut = lan_cert::verify_device_cert(cert_a, store_key, static_cast<std::int64_t>(kNow),
                                                      *auth->revocation, {});
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error(), lan_cert::CertReason::revoked);
        EXPECT_TRUE(auth->fresh);
      } else {
        // Not cut yet: the old files, the old list.
        EXPECT_EQ(testing_support::read_file(dir / "keys.json"), before.files.at("keys.json"));
        EXPECT_EQ(list, Json::parse(before.files.at("revocation.json")));
      }
      if (finished) {
        EXPECT_EQ(record->data_key.key_version, 2u);
        break;
      }
    }
  }
  EXPECT_TRUE(finished);
}

// ---------------------------------------------------------------------------
// The commands as the page calls them, the words read from the node

std::map<std::string, lib::Kind> listed_kinds(std::string_view subsystem) {
  std::ifstream in(testing_support::source_dir() / "src/shell/command_manifest.tsv");
  std::map<std::string, lib::Kind> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string name, sub, kind;
    if ((row >> name >> sub >> kind) && sub == subsystem)
      out[name] = kind == "task" ? lib::Kind::Task : lib::Kind::Sync;
  }
  return out;
}

TEST(LanCommandTable, registers_the_device_commands_with_their_listed_kinds) {
  lib::Table table;
  // The slot source gives null and the dialog function is empty, which is enough because
  // registering only fills the table and runs no command.
  lan_commands::register_commands(table, [] { return std::shared_ptr<lan_mount::LanSlot>(); }, {});
  std::map<std::string, lib::Kind> registered;
  for (const auto& e : table.entries())
    registered[std::string(e.name.data(), e.length)] = e.kind;
  auto listed = listed_kinds("25");
  // These are listed under the same subsystem but not registered by this function, so they are
  // taken out before the comparison.
  for (const char* other : {"lan_store_set", "lan_sync_status", "lan_revocation_update"})
    listed.erase(other);
  EXPECT_EQ(registered, listed);
  // Guards the comparison above: an unreadable manifest and an empty table would also be equal.
  EXPECT_EQ(registered.size(), 5u);
  // The store key signs only for the main window.
  for (const char* name : {"lan_pair_approve", "lan_device_disconnect"})
    EXPECT_EQ(lib::gate_refusal("settings", name), "이 작업은 큰 화면에서만 할 수 있어요.") << name;
}

TEST(LanCommandTable, a_body_that_fails_on_its_worker_answers_that_nothing_was_signed) {
  lib::Table table;
  lan_commands::register_commands(
      table, []() -> std::shared_ptr<lan_mount::LanSlot> { throw std::runtime_error("no slot"); },
      [](std::string_view, std::string_view) { return true; });
  // The arguments are complete, so the commands get as far as asking for the slot, and that call
  // is what throws. The exception must come back as a sentence and not leave the worker.
  const Json approve = {{"devicePubKey", std::string(66, '2')}, {"role", "remote"}, {"knownCerts", Json::array()}};
  EXPECT_EQ(testing_support::command(table, "lan_pair_approve", approve).error(), "서명하지 못했어요.");
  const Json cut = {{"deviceId", std::string(64, 'b')}, {"deviceName", "폰"}, {"knownCerts", Json::array()},
                    {"knownList", nullptr}};
  EXPECT_EQ(testing_support::command(table, "lan_device_disconnect", cut).error(), "서명하지 못했어요.");
}

class LanCommandsIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node.point_program_here(app); }
  TempDir tmp;
  fs::path app = tmp / "app";
  testing_support::EnvGuard home{"HOME", (tmp / "home").string()};
  testing_support::EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
};

TEST_F(LanCommandsIntegration, approves_with_the_store_key_of_the_node_wallet_words) {
  // The node's wallet gets the same words and passphrase the signer below is made from. Otherwise
  // the store key derived during the approval would not match the one in "store.json".
  node.rpc("standin_wallet", Json::array({{{"words", kLegalWords}, {"passphrase", "가게"}}}));
  const fs::path dir = app / "lan";
  auto secret = storesign::store_secret(kLegalWords, "가게");
  auto signer = lan_owner::StoreSigner::make(identity::Key(*secret));
  const std::string key = signer->public_key_hex();
  testing_support::write_file(dir / "settings.json", R"({"lanSync": true})");
  testing_support::write_file(dir / "store.json", Json{{"v", 1}, {"storeId", kStoreId}, {"storeKey", key}}.dump(2));
  // Dated by the wall clock, because the slot in this test is given no other clock. A list dated
  // relative to kNow would have an age that depends on the day the test runs.
  Json body = {{"v", 1}, {"storeId", kStoreId}, {"seq", 1}, {"revoked", Json::array()},
               {"issuedAt", lan_mount::wall_ms() - 1000}, {"prunedBefore", 0}};
  testing_support::write_file(dir / "revocation.json",
                              lan_cert::sign_doc(lan_cert::kRevokeTag, body, key, signer->as_signer())->dump());

  auto slot = std::make_shared<lan_mount::LanSlot>();
  slot->note_routes_mounted(true);
  int dialogs = 0;
  lib::Table table;
  lan_commands::register_commands(table, [slot] { return slot; }, [&](std::string_view, std::string_view) {
    ++dialogs;
    return true;
  });
  const auto offered = testing_support::command(table, "lan_pair_offer", {{"storeName", "우리 가게"}});
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ((*offered)["restartNeeded"], true);
  const std::string text = (*offered)["offerText"];
  const std::string nonce = Json::parse(b64url_decode(text.substr(6)))["nonce"];
  const Device a = make_device(), b = make_device();
  for (const auto* d : {&a, &b}) {
    // The lock lasts for one turn of the loop and is free again before the next command needs the
    // book.
    auto book = slot->state()->lock_book();
    ASSERT_TRUE((*book)->hello(kStoreId, nonce, d->pub, "폰", static_cast<std::int64_t>(lan_mount::wall_ms())));
  }
  const auto pending = testing_support::command(table, "lan_pair_pending");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), 2u);

  const auto approved = testing_support::command(
      table, "lan_pair_approve", {{"devicePubKey", a.pub}, {"role", "scanner"}, {"knownCerts", Json::array()}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ((*approved)["cert"]["role"], "scanner");
  // The key was computed in the test, so a valid signature shows that the approval really derived
  // its signer from the words the node returned.
  EXPECT_TRUE(lan_cert::signed_by(lan_cert::kCertTag, (*approved)["cert"], key));
  EXPECT_EQ(dialogs, 1);

  const auto serial = testing_support::command(table, "lan_serial_next");
  ASSERT_TRUE(serial) << serial.error();
  EXPECT_EQ((*serial)["serial"], 2);

  // A wallet that cannot give its words: the sentence of the words read.
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "lock pass"}}}));
  // The wallet is encrypted now, and the dialog count of 2 shows that the owner was still asked
  // first. The words are read only after the yes, and that failure's own sentence reaches the page
  // unchanged.
  const auto locked = testing_support::command(
      table, "lan_pair_approve", {{"devicePubKey", b.pub}, {"role", "remote"}, {"knownCerts", Json::array()}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), identity::SeedFailure{identity::SeedFailure::LOCKED}.public_error());
  EXPECT_EQ(dialogs, 2);
}

}  // namespace
}  // namespace lan_commands_test
