/*
 * Carries out the owner's commands for linking phones on the local network: offering a pairing,
 * showing who waits, approving or disconnecting a device, and reserving certificate serials. An
 * offer makes sure a key record exists and the slot is armed, then opens a nonce in the server's
 * pairing book; approval later picks the waiting device out of that same book. Approval and
 * disconnection each gather their inputs, ask the owner, sign a plan with the store key, and only
 * then save new keys through the slot. A process-wide mutex keeps those two flows apart, while the
 * book has its own lock, held only briefly. Failures come back as finished sentences for the
 * owner.
 */
#include "lan/lan_commands.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <sodium.h>

#include "common/hex.h"
#include "common/secret.h"
#include "host/paths.h"
#include "lan/lan_cert.h"
#include "lan/lan_handler.h"
#include "lan/lan_issue.h"
#include "lan/lan_keys.h"
#include "lan/lan_mount.h"
#include "lan/lan_pair.h"
#include "lan/lan_proof.h"
#include "lan/lan_rotate.h"
#include "lan/lan_save.h"
#include "shell/lib.h"

namespace lan_commands {
namespace {

// ---- The owner's sentences ----

constexpr std::string_view kOff = "같은 와이파이 자동 복사가 꺼져 있어요.";
constexpr std::string_view kNoKeys =
    "기기끼리 나눌 열쇠를 준비하지 못했어요. 「기기 연결」에서 확인 목록을 먼저 새로 만들어 주세요.";
constexpr std::string_view kBookBroken = "연결 안내를 열지 못했어요.";
constexpr std::string_view kBadStoreName = "가게 이름을 1~40자로 적어 주세요.";
constexpr std::string_view kSayFirst =
    "처음 연결이라 기기끼리 나눌 열쇠를 만들었어요. 폰 연결 서버를 한 번 껐다 켜 주세요.";
// The sentence promises ten minutes, while the real end of an offer comes from
// lan_pair::kOfferLifeMs, so the two have to change together.
constexpr std::string_view kSayScan = "폰에서 이 QR 을 읽어 주세요. 10분 동안 쓸 수 있어요.";

constexpr std::string_view kNoWaiting = "확인 번호를 맞춘 기기가 없어요. 폰에서 QR 을 다시 읽어 주세요.";
constexpr std::string_view kNoList = "기기 확인 목록이 없어요. 「기기 연결」에서 목록을 새로 만들어 주세요.";
constexpr std::string_view kHistoryOther = "기기 이력이 이 가게 것이 아니에요.";
// Shown both for a list that is too old and for a missing one, see is_stale_word. The "one day" in
// the text matches lan_cert::kListLifeMs, 86,400,000 ms.
constexpr std::string_view kStaleList = "기기 확인 목록이 하루가 지났어요. 목록을 새로 확인한 뒤 다시 허락해 주세요.";
constexpr std::string_view kApproveFailed = "새 기기를 허락하지 못했어요. 아무것도 바뀌지 않았어요.";
constexpr std::string_view kApproved = "새 기기를 연결했어요. 폰 화면에서 「완료」를 눌러 주세요.";
constexpr std::string_view kApproveTitle = "새 기기 연결 확인";

constexpr std::string_view kBadKeys = "데이터 열쇠 기록이 망가져 있어요.";
constexpr std::string_view kRotated = "기기를 끊고 새 열쇠로 바꿨어요. 남은 기기는 같은 와이파이에서 앱을 열면 새 열쇠를 받아요.";
constexpr std::string_view kDisconnectTitle = "기기 끊기 확인";

constexpr std::string_view kJobEnded = "서명하지 못했어요.";
// Approval and disconnection never run side by side (see the header).
constexpr std::string_view kBusy = "다른 기기의 연결이나 끊기가 아직 진행 중이에요. 끝난 뒤 다시 해 주세요.";

// Stands in front of the base64url text in "offerText" and is not itself encoded.
constexpr std::string_view kOfferPrefix = "SWDV1.";

// The one owner flow of the process that signs with the store key for LAN sync.
std::mutex g_owner_flow;

Result<Json> failure(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so the buffer is cut back
// to the text afterwards. The two bytes "Hi" need a buffer of 4 and leave "SGk", 3 characters
// without padding.
std::string b64url(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// approve_plan reports refusals as words, so the match goes through reason_word instead of
// repeating the spelling here. Both words mean the owner must renew the list first; other refusals
// get the general sentence.
bool is_stale_word(std::string_view word) {
  return word == lan_cert::reason_word(lan_cert::CertReason::no_revocation_list) ||
         word == lan_cert::reason_word(lan_cert::CertReason::stale_revocation_list);
}

bool on(const lan_mount::LanSlot& slot) { return slot.mount() == lan_mount::MountState::on; }

// The slot's clock when a test set one, else the wall clock.
std::uint64_t now_of(const lan_mount::LanSlot& slot) {
  const auto clock = slot.clock();
  return clock ? clock() : lan_mount::wall_ms();
}

// Answers 0 when the serial is missing or no integer. Callers feed the result into std::max with
// the mark, where 0 changes nothing.
std::uint64_t serial_of(const Json& cert) {
  const auto it = cert.find("serial");
  if (it == cert.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() ? it->get<std::uint64_t>() : static_cast<std::uint64_t>(it->get<std::int64_t>());
}

// Step 3 of the offer: the first key record, made from the owner's signed list.
bool make_first_record(const lan_mount::FileLanKeys& keys) {
  // Nothing is written until the list on disk has verified under this store's key and id. That
  // check never looks at the clock, so an old but genuine list is enough to start from.
  const auto identity = keys.store_identity();
  if (!identity) return false;
  auto doc = lan_mount::FileLanKeys::read(keys.dir(), lan_mount::kRevocationFile);
  if (!doc || !doc->is_object()) return false;
  const auto info = lan_cert::verify_revocation_list(*doc, identity->store_key, identity->store_id);
  if (!info) return false;
  auto data_key = lan_keys::create_data_key(1);
  if (!data_key) return false;
  lan_keys::LanKeyRecord record;
  // `info` owns its values, so moving the document into the record last leaves the seq and the
  // revoked ids intact. The three have to describe the same list.
  record.data_key = std::move(*data_key);
  record.revocation_seq = static_cast<std::uint64_t>(info->seq);
  record.revoked_at_rotation = info->revoked;
  record.revocations = std::move(*doc);
  if (!record.check(identity->store_key, identity->store_id)) return false;
  Json file = record.to_json();
  // The outcome is kept before the wipe, so the JSON copy holding the data key is wiped whether or
  // not the save worked.
  const bool saved = keys.save_key_record(file).has_value();
  secret::wipe(file);
  return saved;
}

}  // namespace

// The registered commands all work in this directory; the functions below take it as a parameter,
// so they can run against another one.
std::filesystem::path lan_dir() { return paths::app_dir() / "lan"; }

// Builds the text that the phone reads as a QR code. The steps run in a fixed order: setting, key
// record, arming, nonce, name. Since the name is tested late, a call refused for its name may
// already have created the key record and armed the slot.
Result<Json> pair_offer(lan_mount::LanSlot& slot, const std::filesystem::path& dir, std::string_view store_name) {
  if (!lan_mount::read_config(dir)) return failure(kOff);
  const lan_mount::FileLanKeys keys(dir);
  bool created = false;
  // An existing file must parse, and an unreadable one is refused instead of being treated as
  // missing. Otherwise make_first_record would go on to save a fresh data key in place of a record
  // that devices may still depend on.
  const auto present = lan_mount::FileLanKeys::read(dir, lan_mount::kKeysFile);
  if (present) {
    if (!lan_keys::LanKeyRecord::parse(*present)) return failure(kNoKeys);
  } else if (present.error() == lan_mount::FileLanKeys::ReadFault::unreadable) {
    return failure(kNoKeys);
  } else {
    if (!make_first_record(keys)) return failure(kNoKeys);
    created = true;
  }
  // A record made just now has to be loaded even when the slot is already on; otherwise an armed
  // slot is left as it is.
  if (created || !on(slot)) {
    const auto state = lan_mount::arm_from_disk(slot, dir, now_of(slot));
    if (state != lan_mount::MountState::on) return failure(lan_mount::mount_say(state));
  }

  const auto server = slot.state();
  if (!server) return failure(kOff);
  const auto auth = server->auth();
  const auto now = static_cast<std::int64_t>(server->now_ms());
  // 16 random bytes become 32 hex characters. The same nonce goes into the book and into the
  // offer, which ties the scanned text to this opening.
  std::array<std::uint8_t, 16> nonce_bytes{};
  lan_keys::os_random()(nonce_bytes);
  const std::string nonce = hex::encode(nonce_bytes);
  {
    // The inner block releases the book before the offer text is built.
    auto book = server->lock_book();
    if (!book) return failure(kBookBroken);
    (*book)->open_with(auth->store_id, nonce, now);
  }
  // A refused name leaves the fresh offer open: nobody can read it.
  const auto name = lan_pair::clean_name(store_name);
  if (!name) return failure(kBadStoreName);

  Json offer = Json::object();
  offer["v"] = 1;
  offer["storeId"] = auth->store_id;
  offer["storeKey"] = auth->store_key;
  offer["storeName"] = *name;
  offer["nonce"] = nonce;
  // The name is the one field here that comes from the caller, so an offer without canonical text
  // is reported as a bad name.
  const auto text = lan_proof::canonical_string(offer);
  if (!text) return failure(kBadStoreName);

  // Also when this run's router was built before LAN sync armed: the routes
  // join only when the phone server starts again.
  const bool restart = created || !slot.routes_mounted();
  Json out = Json::object();
  out["offerText"] = std::string(kOfferPrefix) + b64url(*text);
  // Counted from the same `now` that opened the book, so the shown end and the book's own clock
  // start together.
  out["expiresAt"] = now + lan_pair::kOfferLifeMs;
  out["restartNeeded"] = restart;
  out["say"] = std::string(restart ? kSayFirst : kSayScan);
  return out;
}

// Having no armed server or no readable book is answered with an empty array, not an error. The
// view is built while the book is still locked.
Json pair_pending(lan_mount::LanSlot& slot) {
  const auto server = slot.state();
  if (!server) return Json::array();
  const auto now = static_cast<std::int64_t>(server->now_ms());
  auto book = server->lock_book();
  if (!book) return Json::array();
  return (*book)->pending_view(now);
}

// Links one waiting device. The certificate enters the device history first and the session keys
// are saved second, so a failed save has to take the certificate out again. The book hears of the
// approval last, once both are stored.
Result<Json> pair_approve(lan_mount::LanSlot& slot, const std::filesystem::path& dir, const Owner& owner,
                          std::string_view device_pub_key, std::string_view role, const std::vector<Json>& known_certs) {
  // try_to_lock makes a second request answer at once; waiting could last as long as the owner
  // leaves the dialog open. The mutex is held until this function returns.
  std::unique_lock flow(g_owner_flow, std::try_to_lock);
  if (!flow.owns_lock()) return failure(kBusy);

  const lan_mount::FileLanKeys keys(dir);
  const auto server = slot.state();
  if (!server || !on(slot)) return failure(kOff);
  const auto now = static_cast<std::int64_t>(server->now_ms());
  std::optional<lan_pair::Pending> pending;
  {
    // The entry is copied out so the book is not locked while the owner reads the dialog.
    auto book = server->lock_book();
    if (!book) return failure(kNoWaiting);
    pending = (*book)->waiting(device_pub_key, now);
  }
  if (!pending) return failure(kNoWaiting);

  const auto auth = server->auth();
  if (!auth->revocation) return failure(kNoList);
  // A copy, so the plan is signed against the list that was in force when the flow began, even if
  // the slot moves on during the dialog.
  const Json held = *auth->revocation;

  // This early read lets a damaged or foreign history stop the flow before the owner is asked. The
  // file is read again under its lock before anything is written.
  auto devices = lan_serials::read(dir);
  if (!devices) return failure(devices.error());
  std::vector<Json> history = devices->certs;
  history.insert(history.end(), known_certs.begin(), known_certs.end());
  auto cleaned = lan_rotate::clean_history(history, auth->store_key, auth->store_id);
  if (!cleaned) return failure(kHistoryOther);

  // The dialog shows the name and code from the book's entry, not anything the caller passed in.
  const std::string body = lan_pair::approve_reason(pending->name, pending->code);
  // The serial is chosen and the certificate written into "devices.json"
  // under the file's lock, so a serial the page reserved meanwhile is never
  // issued here too.
  struct Outcome {
    // Starts as a refusal with an empty word, so if the file step ends early, or never runs, the
    // outcome still reads as "no plan".
    std::expected<lan_pair::Approval, std::string> plan = std::unexpected(std::string());
    lan_serials::DeviceFile before;
    std::optional<std::string> history_error;
  };
  auto signed_step = lan_pair::with_store_key_bundle(
      [&] { return lan_mount::owner_confirm(owner.ask, kApproveTitle, body); }, owner.read_words,
      [&](const lan_cert::Signer& signer) {
        Outcome o;
        (void)lan_serials::with_file_lock([&]() -> Result<void> {
          auto file = lan_serials::read(dir);
          if (!file) {
            o.history_error = file.error();
            return {};
          }
          lan_pair::ApprovalInput input;
          input.store_key = auth->store_key;
          input.store_id = auth->store_id;
          input.list = held;
          input.known_certs = *cleaned;
          input.device_pub_key = std::string(device_pub_key);
          input.role = std::string(role);
          input.keys = auth->keys;
          input.lifetime = lan_pair::kApprovalLifetimeMs;
          input.now = now;
          // Taken from the file as just read under the lock. The earlier `devices` may be out of
          // date, because serials can be reserved while the dialog is open.
          input.serial_floor = lan_serials::highest(*file);
          o.plan = lan_pair::approve_plan(input, signer);
          if (!o.plan) return {};
          // `before` is kept for the rollback further down. The mark may only rise: with mark 9
          // and new serial 12 it becomes 12, with mark 15 it stays 15.
          o.before = *file;
          lan_serials::DeviceFile after = *file;
          after.certs.push_back(o.plan->cert);
          after.mark = std::max(after.mark, serial_of(o.plan->cert));
          if (auto written = lan_serials::write(dir, after); !written) o.history_error = written.error();
          return {};
        });
        return o;
      });
  if (!signed_step) return failure(signed_step.error());
  Outcome& outcome = *signed_step;
  // Three failures are told apart here. An unreadable file gives a history error and no plan; a
  // refused plan gives only its word; a failed write gives both a plan and a history error. In
  // each case the function returns before the key record is touched.
  if (outcome.history_error && !outcome.plan) return failure(*outcome.history_error);
  if (!outcome.plan) return failure(is_stale_word(outcome.plan.error()) ? kStaleList : kApproveFailed);
  if (outcome.history_error) return failure(*outcome.history_error);

  Json record = outcome.plan->keys.to_json();
  const Json saved = lan_mount::save_rotation(slot, keys, record);
  secret::wipe(record);
  // A missing "ok" counts as failure too.
  if (saved.value("ok", false) != true) {
    // A certificate without a session leaves the history again, unless the
    // refusal came after "keys.json" took its session (the armed state then
    // refused the new keys; the next arming takes them in). The mark keeps
    // the serial either way: it is never handed out again.
    const std::string cert_id = lan_cert::device_cert_id(auth->store_id, serial_of(outcome.plan->cert));
    const auto on_disk = keys.key_record();
    // A key record that cannot be read counts as having no session, so the certificate is
    // withdrawn then as well. If the mark was 6 and serial 7 was issued, the restored file has the
    // old certificates and mark 7.
    if (!on_disk || !on_disk->sessions.contains(cert_id)) {
      lan_serials::DeviceFile restored = outcome.before;
      restored.mark = std::max(restored.mark, serial_of(outcome.plan->cert));
      (void)lan_serials::write(dir, restored);
    }
    return failure(kApproveFailed);
  }

  {
    // Failing to open the book does not undo the approval, since the certificate and keys are
    // already saved.
    auto book = server->lock_book();
    if (book) (void)(*book)->mark_approved(device_pub_key, outcome.plan->cert);
  }
  Json out = Json::object();
  out["ok"] = true;
  out["cert"] = outcome.plan->cert;
  out["keyVersion"] = saved["keyVersion"];
  out["say"] = std::string(kApproved);
  return out;
}

// Cuts one device off by rotating to a new key record. It starts from the files, not the armed
// slot, so it also works while LAN sync is not armed. Without a store identity or a data key there
// is nothing to rotate, and it answers ok with "noDataKey" before asking the owner.
Result<Json> device_disconnect(lan_mount::LanSlot& slot, const std::filesystem::path& dir, const Owner& owner,
                               std::string_view device_id, std::string_view device_name,
                               const std::vector<Json>& known_certs, const std::optional<Json>& known_list) {
  std::unique_lock flow(g_owner_flow, std::try_to_lock);
  if (!flow.owns_lock()) return failure(kBusy);

  const lan_mount::FileLanKeys keys(dir);
  Json no_data_key = Json::object();
  no_data_key["ok"] = true;
  no_data_key["noDataKey"] = true;

  const auto identity = keys.store_identity();
  if (!identity) return no_data_key;
  auto on_disk = keys.key_record();
  if (!on_disk) {
    if (on_disk.error() == lan_mount::MountState::no_data_key) return no_data_key;
    return failure(kBadKeys);
  }
  lan_keys::LanKeyRecord record = std::move(*on_disk);
  // The armed record wins when its key version is equal or higher. With version 3 on disk and 3
  // armed the armed one is used; with 4 on disk and 3 armed the disk record stays.
  if (const auto server = slot.state()) {
    const auto armed = server->auth();
    if (armed && armed->keys.data_key.key_version >= record.data_key.key_version) record = armed->keys;
  }
  const auto list = lan_mount::newest_list(slot, keys, *identity, known_list);
  if (!list) return failure(kNoList);

  const auto history_file = keys.device_history_checked();
  // Refused before the dialog, because both the count shown to the owner and the rotation plan are
  // built from this history.
  if (history_file.status == lan_mount::DeviceHistory::Status::damaged)
    return failure(lan_mount::damaged_history_say(history_file.kept));
  std::vector<Json> history = history_file.certs;
  history.insert(history.end(), known_certs.begin(), known_certs.end());

  const auto now = static_cast<std::int64_t>(now_of(slot));

  std::size_t remaining = 0;
  // The count only feeds the dialog text; rotate_plan receives the history itself. Given the
  // device being cut, one expired certificate and one still valid under the list, `remaining` is
  // 1. No scope is required, so the role does not matter.
  if (auto cleaned = lan_rotate::clean_history(history, identity->store_key, identity->store_id)) {
    for (const auto& cert : *cleaned) {
      const auto id = cert.find("deviceId");
      if (id != cert.end() && id->is_string() && id->get<std::string>() == device_id) continue;
      if (lan_cert::verify_device_cert(cert, identity->store_key, now, *list, {})) ++remaining;
    }
  }
  const std::string body = lan_rotate::disconnect_reason(device_name, remaining);

  auto signed_step = lan_pair::with_store_key_bundle(
      [&] { return lan_mount::owner_confirm(owner.ask, kDisconnectTitle, body); }, owner.read_words,
      [&](const lan_cert::Signer& signer) {
        lan_rotate::RotationInput input;
        input.store_key = identity->store_key;
        input.store_id = identity->store_id;
        input.list = *list;
        input.history = history;
        input.device_id = std::string(device_id);
        input.keys = record;
        input.now = now;
        return lan_rotate::rotate_plan(input, signer);
      });
  // Two layers of failure: the outer one already holds a sentence, while the inner one holds a
  // reason word that disconnect_say turns into one.
  if (!signed_step) return failure(signed_step.error());
  auto& plan = *signed_step;
  if (!plan) return failure(lan_rotate::disconnect_say(plan.error()));
  // Only a Full plan carries a complete key record to save, so another form ends here with nothing
  // written.
  auto* full = std::get_if<lan_rotate::Full>(&plan->form);
  if (!full) return failure(lan_rotate::disconnect_say("failed"));

  Json file = full->keys.to_json();
  const Json saved = lan_mount::save_rotation(slot, keys, file);
  secret::wipe(file);
  if (saved.value("ok", false) != true) {
    // The save's own error word is used when it is a string, else the general "failed".
    const auto error = saved.find("error");
    return failure(lan_rotate::disconnect_say(error != saved.end() && error->is_string() ? error->get<std::string>()
                                                                                          : std::string("failed")));
  }
  Json out = Json::object();
  out["ok"] = true;
  out["rotated"] = true;
  out["keyVersion"] = saved["keyVersion"];
  // Taken from the record just saved, so the caller gets the list that belongs to the new key
  // version.
  out["list"] = full->keys.revocations;
  out["sealed"] = full->sealed;
  out["say"] = std::string(kRotated);
  return out;
}

// The reservation is made in the device file, which pair_approve reads again under the lock for
// its serial floor.
Result<Json> serial_next(const std::filesystem::path& dir) {
  auto serial = lan_serials::reserve(dir);
  if (!serial) return failure(serial.error());
  Json out = Json::object();
  out["ok"] = true;
  out["serial"] = *serial;
  return out;
}

// `slot_of` is called anew on each command, not once here, so a slot that does not exist yet or is
// gone yields the "off" answer or an empty array. The handlers hold their own copies of `slot_of`
// and the owner callbacks, so they outlive this call's locals.
void register_commands(lib::Table& table, SlotOf slot_of, storesign::Ask ask) {
  Owner owner{std::move(ask), lan_pair::read_words_blocking};
  // The offer writes the first key record and arms: file work, off the window thread.
  table.sync_blocking("lan_pair_offer", {"storeName"}, [slot_of](std::string store_name) -> Result<Json> {
    const auto slot = slot_of();
    if (!slot) return failure(kOff);
    return pair_offer(*slot, lan_dir(), store_name);
  });
  table.sync("lan_pair_pending", {}, [slot_of]() -> Json {
    const auto slot = slot_of();
    return slot ? pair_pending(*slot) : Json::array();
  });
  table.sync_blocking("lan_serial_next", {}, []() -> Result<Json> { return serial_next(lan_dir()); });
  // The dialog holds its thread until the owner answers: a waiting thread,
  // not one of the blocking pool's few.
  table.task("lan_pair_approve", {"devicePubKey", "role", "knownCerts"},
             [slot_of, owner](std::string device_pub_key, std::string role,
                              std::vector<Json> known_certs) -> rt::Task<Result<Json>> {
               // The job borrows the coroutine's parameters by reference. They live in the
               // coroutine frame, which stays suspended at co_await until the job is done, so the
               // job must not be started without being awaited.
               auto job = [&]() -> Result<Json> {
                 const auto slot = slot_of();
                 if (!slot) return failure(kOff);
                 return pair_approve(*slot, lan_dir(), owner, device_pub_key, role, known_certs);
               };
               try {
                 co_return co_await rt::waiting(std::move(job));
               } catch (const std::exception&) {
                 co_return failure(kJobEnded);
               }
             });
  table.task("lan_device_disconnect", {"deviceId", "deviceName", "knownCerts", "knownList"},
             [slot_of, owner](std::string device_id, std::string device_name, std::vector<Json> known_certs,
                              std::optional<Json> known_list) -> rt::Task<Result<Json>> {
               auto job = [&]() -> Result<Json> {
                 const auto slot = slot_of();
                 if (!slot) return failure(kOff);
                 return device_disconnect(*slot, lan_dir(), owner, device_id, device_name, known_certs, known_list);
               };
               // A standard exception from the job becomes an ordinary failure sentence instead of
               // leaving the task.
               try {
                 co_return co_await rt::waiting(std::move(job));
               } catch (const std::exception&) {
                 co_return failure(kJobEnded);
               }
             });
}

}  // namespace lan_commands
