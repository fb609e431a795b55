/*
 * Computes what disconnecting one device requires and words the result for the owner. rotate_plan
 * verifies the current list and the certificate history, gathers the device's certificate ids, and
 * signs a new list that names them. Without a key record it ends there; otherwise it makes the
 * next data key, seals it for each other certificate that still verifies against the new list, and
 * checks the finished record. Any failure returns a word and drops everything computed so far.
 */
#include "lan/lan_rotate.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/json.h"
#include "lan/lan_issue.h"
#include "lan/lan_pair.h"
#include "lan/lan_proof.h"
#include "lan/lan_seal.h"

namespace lan_rotate {

namespace {

bool is_hash_text(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::unexpected<std::string> fail(std::string_view word) { return std::unexpected(std::string(word)); }

std::string_view fault_word(lan_keys::KeyFault fault) {
  switch (fault) {
    case lan_keys::KeyFault::list: return "keys-list";
    case lan_keys::KeyFault::meta: return "keys-meta";
    case lan_keys::KeyFault::revoked_session: return "keys-revoked-session";
    case lan_keys::KeyFault::envelope: return "keys-envelope";
  }
  // Reached for any fault without a case of its own above.
  return "keys-shape";
}

}  // namespace

// The reference points into this plan, so it must not outlive the plan or a move out of it.
const Json& RotatePlan::list() const {
  if (const auto* only = std::get_if<ListOnly>(&form)) return only->list;
  return std::get<Full>(form).keys.revocations;
}

std::expected<std::vector<Json>, std::string> clean_history(const std::vector<Json>& history,
                                                            std::string_view store_key,
                                                            std::string_view store_id) {
  // Keyed by serial, which gives both the ascending order and the duplicate test. The pointers
  // refer to elements of history, which must stay unchanged until they are copied out.
  std::map<std::uint64_t, std::pair<const Json*, std::string>> by_serial;
  for (const auto& doc : history) {
    auto shaped = lan_cert::validate_cert_with(doc, true);
    if (!shaped || shaped->cert.store_id != store_id || !lan_cert::signed_by(lan_cert::kCertTag, doc, store_key)) {
      return fail(kFailHistory);
    }
    auto text = lan_proof::canonical_string(doc);
    if (!text) return fail(kFailHistory);
    auto [at, inserted] = by_serial.try_emplace(shaped->cert.serial, &doc, *text);
    // Comparing canonical texts ignores member order. Serials 5, 3, 5 with two equal documents for
    // 5 give 3, 5; two different documents for 5 fail the whole history.
    if (!inserted && at->second.second != *text) return fail(kFailHistory);
  }
  std::vector<Json> out;
  out.reserve(by_serial.size());
  for (const auto& [serial, entry] : by_serial) out.push_back(*entry.first);
  return out;
}

std::expected<RotatePlan, std::string> rotate_plan(const RotationInput& in, const lan_cert::Signer& signer) {
  if (!is_hash_text(in.device_id) || !is_hash_text(in.store_id)) return fail(kFailRotation);

  auto list = lan_cert::verify_revocation_list(in.list, in.store_key, in.store_id);
  if (!list) return fail(kFailList);
  // The new list is dated now, so without this test it could be dated further before the list it
  // replaces than the allowed skew.
  if (list->issued_at > in.now + lan_cert::kSkewMs) return fail(kFailListTime);

  auto cleaned = clean_history(in.history, in.store_key, in.store_id);
  if (!cleaned) return fail(kFailHistory);

  std::vector<std::string> cut;
  // Certificates that expired by now: "prunedBefore" at now covers them.
  std::set<std::string> lapsed;
  for (const auto& doc : *cleaned) {
    auto shaped = lan_cert::validate_cert_with(doc, true);
    if (!shaped) continue;
    // The device is tested first, so even its expired certificates land in cut and get named.
    // Already revoked ones count as well, which makes disconnecting the same device again
    // possible.
    if (shaped->cert.device_id == in.device_id) {
      cut.push_back(shaped->cert.cert_id);
    } else if (shaped->not_after <= in.now) {
      lapsed.insert(shaped->cert.cert_id);
    }
  }
  if (cut.empty()) return fail(kFailUnknownDevice);

  // Raising prunedBefore lets ids leave the list without the "shrunk" rule
  // refusing it; without raising it no id may go.
  const std::int64_t old_pruned = list->pruned_before;
  const bool raise = in.now > old_pruned;
  // The mark never moves back. With now 1000 and an old mark of 400 it becomes 1000, and the id of
  // a certificate that ended at 900 may go; with an old mark of 1200 it stays 1200 and every id is
  // kept.
  const std::int64_t pruned = raise ? in.now : old_pruned;

  std::vector<std::string> revoked;
  for (const auto& id : list->revoked) {
    // An id that the history does not know is never in lapsed, so it stays listed.
    if (raise && lapsed.contains(id)) continue;
    revoked.push_back(id);
  }
  revoked.insert(revoked.end(), cut.begin(), cut.end());
  // unique removes only neighbours, so the sort must come first. Duplicates arise when the old
  // list already names an id from cut.
  std::sort(revoked.begin(), revoked.end());
  revoked.erase(std::unique(revoked.begin(), revoked.end()), revoked.end());
  // Counted after pruning and merging, and before the first signature is requested: 900 ids pass,
  // 901 fail.
  if (revoked.size() > kMaxRevoked) return fail(kFailPruneRequired);

  Json body = Json::object();
  body["v"] = 1;
  body["storeId"] = in.store_id;
  body["seq"] = list->seq + 1;
  body["revoked"] = revoked;
  body["issuedAt"] = in.now;
  body["prunedBefore"] = pruned;
  auto signed_list = lan_cert::sign_doc(lan_cert::kRevokeTag, body, in.store_key, signer);
  if (!signed_list) return fail(kFailSign);

  if (!in.keys) return RotatePlan{ListOnly{std::move(*signed_list), cut.size()}};

  const auto& old = *in.keys;
  auto fresh = lan_keys::create_data_key(old.data_key.key_version + 1);
  if (!fresh) return std::unexpected(fresh.error());
  // A repeated key would shut out nobody who already holds the old one.
  if (fresh->key == old.data_key.key) return fail(kFailRepeatedRng);

  lan_keys::LanKeyRecord record;
  record.data_key = std::move(*fresh);
  for (const auto& doc : *cleaned) {
    auto shaped = lan_cert::validate_cert_with(doc, true);
    if (!shaped || shaped->cert.device_id == in.device_id) continue;
    // Verified against the new list, not in.list, so the result agrees with the list stored in the
    // record.
    auto ok = lan_cert::verify_device_cert(doc, in.store_key, in.now, *signed_list, {});
    if (!ok) {
      const auto reason = ok.error();
      // An expired or revoked certificate simply gets no new key; any other reason aborts the plan
      // instead of quietly leaving a device out.
      if (reason == lan_cert::CertReason::expired || reason == lan_cert::CertReason::revoked) continue;
      return fail(lan_cert::reason_word(reason));
    }
    auto sealed = lan_keys::seal_data_key_os(record.data_key, doc, in.store_key, signer);
    if (!sealed) return fail(kFailSeal);
    lan_keys::SessionEntry session;
    session.device_id = shaped->cert.device_id;
    session.cert_sig = doc["sig"].get<std::string>();
    session.envelope = std::move(sealed->envelope);
    session.key = std::move(sealed->session_key);
    // Keyed by certificate id, so a device with two valid certificates gets two entries, and the
    // sealed count is one of certificates, not devices.
    record.sessions.insert_or_assign(shaped->cert.cert_id, std::move(session));
  }
  record.revocation_seq = static_cast<std::uint64_t>(list->seq) + 1;
  record.revoked_at_rotation = revoked;
  // Moved only now because the loop above reads the signed list on every pass. Its seq and ids
  // match the two fields set just before.
  record.revocations = std::move(*signed_list);

  auto check = record.check(in.store_key, in.store_id);
  if (!check) return fail(fault_word(check.error()));

  // Read before the record is moved into the result, since its sessions can no longer be relied on
  // afterwards.
  const std::size_t sealed = record.sessions.size();
  return RotatePlan{Full{std::move(record), cut.size(), sealed}};
}

std::string disconnect_reason(std::string_view device_name, std::size_t remaining) {
  const std::string name = lan_pair::first_chars(device_name, 16);
  if (remaining == 0) return "「" + name + "」 연결 끊기 — 남은 기기가 없어요 (서명 2번을 한 번에 해요)";
  // Three remaining certificates announce four signatures: one for the list and one for each
  // sealed key.
  return "「" + name + "」 연결 끊기 — 남은 기기 " + std::to_string(remaining) + "대에 새 열쇠를 나눠요 (서명 " +
         std::to_string(remaining + 1) + "번을 한 번에 해요)";
}

// Matches codes by their text, so "unknown-device" must stay equal to kFailUnknownDevice. Codes
// without a sentence of their own, such as "list" or "seal", get the general one at the end.
std::string disconnect_say(std::string_view code) {
  if (code == "declined") return "끊지 않았어요. 사장님이 허락하지 않았어요.";
  if (code == "unknown-device") return "이 컴퓨터가 연결해 준 기기가 아니에요. 기기 목록을 다시 확인해 주세요.";
  if (code == "rotation-required") {
    return "끊은 기기가 있는데 열쇠를 아직 바꾸지 않아 자동 복사를 멈췄어요. 「끊기」를 다시 눌러 열쇠를 바꿔 주세요.";
  }
  return "끊지 못했어요. 아무것도 바뀌지 않았어요. 다시 해 주세요.";
}

}  // namespace lan_rotate
