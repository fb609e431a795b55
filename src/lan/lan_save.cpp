#include "lan/lan_save.h"

#include <algorithm>
#include <mutex>

#include "common/atomic_file.h"
#include "common/secret.h"
#include "lan/lan_cert.h"
#include "lan/lan_handler.h"
#include "lan/lan_keys.h"
#include "lan/lan_mount.h"

namespace lan_mount {
namespace {

Json refusal(std::string_view word) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::string(word);
  return out;
}

std::string_view fault_word(lan_keys::KeyFault fault) {
  switch (fault) {
    case lan_keys::KeyFault::list:
      return refusal_word(KeyRefusal::list);
    case lan_keys::KeyFault::meta:
      return refusal_word(KeyRefusal::meta);
    case lan_keys::KeyFault::revoked_session:
      return refusal_word(KeyRefusal::revoked_session);
    case lan_keys::KeyFault::envelope:
      return refusal_word(KeyRefusal::envelope);
  }
  return refusal_word(KeyRefusal::shape);
}

bool verified(const lan_handler::LanAuth& auth) { return auth.list && auth.list->has_value(); }

}  // namespace

Json save_rotation(LanSlot& slot, const LanKeySource& keys, const Json& record_json) {
  // Saving never interleaves with an arming or a list update.
  auto arming = slot.lock_arming();

  const auto identity = keys.store_identity();
  if (!identity) return refusal(identity.error() == MountState::no_store ? "no-store" : "bad-store");
  const std::string& store_key = identity->store_key;
  const std::string& store_id = identity->store_id;

  auto record = lan_keys::LanKeyRecord::parse(record_json);
  if (!record) return refusal(refusal_word(KeyRefusal::shape));
  if (auto checked = record->check(store_key, store_id); !checked) return refusal(fault_word(checked.error()));

  // The record in force: the armed one when it is this store's (the new keys
  // then go to it), else the one on disk.
  std::shared_ptr<lan_handler::LanServerState> live;
  std::shared_ptr<const lan_handler::LanAuth> current;
  if (auto state = slot.state()) {
    auto armed = state->auth();
    if (armed && armed->store_key == store_key && armed->store_id == store_id) {
      live = std::move(state);
      current = std::move(armed);
    }
  }
  if (!current) {
    if (auto on_disk = keys.key_record()) {
      current = std::make_shared<const lan_handler::LanAuth>(
          lan_handler::LanAuth::make(store_key, store_id, std::move(*on_disk), keys.revocation_list()));
    }
  }

  // The list that goes with the new record. It must never take back the one
  // in force: a rotation's list dated before the list in force (one dated
  // ahead of the desk's clock) would be refused by every device as a
  // roll-back, so it is refused here too. At the same key version (an
  // approval) a list that is not newer leaves the one in force; a rotation
  // brings its own freshly signed list.
  Json chosen = record->revocations;
  if (current && current->revocation) {
    const auto outcome = lan_cert::accept_revocation_list(*current->revocation, record->revocations, store_key, store_id);
    if (const auto* reason = std::get_if<lan_cert::CertReason>(&outcome)) return refusal(lan_cert::reason_word(*reason));
    if (current->keys.data_key.key_version == record->data_key.key_version &&
        std::holds_alternative<lan_cert::ListKept>(outcome))
      chosen = *current->revocation;
  }
  const bool list_changed = !(current && current->revocation && *current->revocation == chosen);

  auto candidate = lan_handler::LanAuth::make(store_key, store_id, *record, chosen);
  if (current) {
    if (record->check_against(current->keys) == lan_keys::Succession::rollback)
      return refusal(refusal_word(KeyRefusal::rollback));
    if (verified(*current) && candidate.list) {
      if (!candidate.list->has_value()) return refusal(refusal_word(KeyRefusal::list));
      if ((*candidate.list)->seq < (*current->list)->seq) return refusal(refusal_word(KeyRefusal::list_rollback));
    }
  }
  if (!candidate.fresh) return refusal("rotation-required");

  Json file = record->to_json();
  const auto saved = keys.save_key_record(file);
  secret::wipe(file);
  if (!saved) return refusal("save-failed");
  bool list_saved = true;
  if (list_changed) list_saved = keys.save_revocation_list(chosen).has_value();

  const std::uint64_t key_version = record->data_key.key_version;
  const std::size_t sessions = record->sessions.size();
  if (live) {
    if (auto replaced = live->replace_auth(std::move(candidate)); !replaced) return refusal("other-store");
  }
  slot.set_keys_err(std::nullopt);
  slot.note_loaded_list();

  Json out = Json::object();
  out["ok"] = true;
  out["keyVersion"] = key_version;
  out["sessions"] = sessions;
  out["listSaved"] = list_saved;
  out["applied"] = live != nullptr;
  return out;
}

}  // namespace lan_mount

namespace lan_serials {
namespace {

// One writer of "devices.json" at a time within the process; the approval
// holds it from choosing its serial until its certificate is in the file.
std::recursive_mutex g_file_lock;

constexpr std::uint64_t kMaxSerial = 9'007'199'254'740'991ULL;
constexpr std::string_view kDevicesFile = "devices.json";

std::uint64_t serial_of(const Json& cert) {
  if (!cert.is_object()) return 0;
  const auto it = cert.find("serial");
  if (it == cert.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxSerial);
  const auto v = it->get<std::int64_t>();
  return v > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(v), kMaxSerial) : 0;
}

}  // namespace

Result<DeviceFile> read(const std::filesystem::path& lan_dir) {
  std::lock_guard lock(g_file_lock);
  const lan_mount::FileLanKeys keys(lan_dir);
  auto history = keys.device_history_checked();
  DeviceFile out;
  switch (history.status) {
    case lan_mount::DeviceHistory::Status::damaged:
      return fail(lan_mount::damaged_history_say(history.kept));
    case lan_mount::DeviceHistory::Status::missing:
      return out;
    case lan_mount::DeviceHistory::Status::ok:
      break;
  }
  out.certs = std::move(history.certs);
  // The mark beside the certificates; one that is no serial counts as none,
  // the certificates' own serials still count.
  if (auto raw = lan_mount::FileLanKeys::read(lan_dir, kDevicesFile); raw && raw->is_object()) {
    const auto it = raw->find(kMarkKey);
    if (it != raw->end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= kMaxSerial)
      out.mark = it->get<std::uint64_t>();
    else if (it != raw->end() && it->is_number_integer() && it->get<std::int64_t>() > 0)
      out.mark = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return out;
}

Result<void> write(const std::filesystem::path& lan_dir, const DeviceFile& file) {
  std::lock_guard lock(g_file_lock);
  if (auto made = atomic_file::make_dirs(lan_dir); !made) return fail(std::string(lan_mount::kSaveHistoryFailed));
  Json doc = Json::object();
  doc["v"] = 1;
  doc["certs"] = Json::array();
  for (const auto& c : file.certs)
    doc["certs"].push_back(c);
  doc[std::string(kMarkKey)] = file.mark;
  const std::string bytes = doc.dump();
  const auto target = lan_dir / kDevicesFile;
  auto tmp = target;
  tmp += ".tmp";
  auto done = file_ops::replace(lan_mount::file_ops_slot().get(), target, tmp, bytes, 0600, file_ops::Create::truncate);
  if (!done) return fail(std::string(lan_mount::kSaveHistoryFailed));
  return {};
}

std::uint64_t highest(const DeviceFile& file) {
  std::uint64_t top = file.mark;
  for (const auto& c : file.certs)
    top = std::max(top, serial_of(c));
  return top;
}

Result<std::uint64_t> reserve(const std::filesystem::path& lan_dir, std::uint64_t floor) {
  std::lock_guard lock(g_file_lock);
  auto file = read(lan_dir);
  if (!file) return fail(file.error());
  const std::uint64_t top = std::max(highest(*file), floor);
  if (top >= kMaxSerial) return fail(std::string(lan_mount::kSaveHistoryFailed));
  file->mark = top + 1;
  if (auto written = write(lan_dir, *file); !written) return fail(written.error());
  return file->mark;
}

Result<void> with_file_lock(const std::function<Result<void>()>& step) {
  std::lock_guard lock(g_file_lock);
  return step();
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) { return lan_mount::file_ops_slot().use(ops); }

}  // namespace lan_serials
