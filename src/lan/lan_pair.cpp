/*
 * Carries a new device from its first request to a signed certificate. PairBook holds one offer at
 * a time: open_with starts it, hello lists a device under it and answers the confirmation code,
 * and pending_view shows that list to the owner. approve_plan then works apart from the book,
 * turning the checked inputs and a signer into a certificate plus an updated key record.
 * mark_approved puts a grant on the device's entry, and granted hands it out while the offer
 * lives. Time comes in as an argument, so expiry is judged afresh on each call that takes it.
 */
#include "lan/lan_pair.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/digest.h"
#include "common/json.h"
#include "common/text.h"
#include "lan/lan_issue.h"
#include "lan/lan_proof.h"
#include "lan/lan_seal.h"

namespace lan_pair {

namespace {

bool is_nonce(std::string_view s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool offer_live(const Offer& offer, std::int64_t now) {
  // A clock set back before the opening ends the offer rather than
  // stretching it.
  if (now < offer.opened_at) return false;
  // The limit is inclusive: exactly kOfferLifeMs after the opening the offer still counts as live.
  return now - offer.opened_at <= kOfferLifeMs;
}

// The code points of well-formed UTF-8 (the caller validated it).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = 0;
    std::size_t n = 0;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if (b < 0xE0) {
      c = b & 0x1F;
      n = 2;
    } else if (b < 0xF0) {
      c = b & 0x0F;
      n = 3;
    } else {
      c = b & 0x07;
      n = 4;
    }
    // Each continuation byte adds six bits. For "가" (EA B0 80) the lead gives 0xA, then 0x2B0,
    // then 0xAC00. s[i + k] has no bounds check, so a sequence cut short would read past the end;
    // that is why callers validate first.
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

}  // namespace

void PairBook::open_with(std::string store_id, std::string nonce, std::int64_t now) {
  // Replaces the earlier offer together with its pending list, so waiting devices and grants not
  // yet collected go with it.
  offer_ = Offer{std::move(store_id), std::move(nonce), {}, now};
}

// Wrong store, wrong nonce and expired offer all give the same null, which callers answer with the
// one word kBadOffer. The pointer leads into offer_, so don't keep it across open_with.
const Offer* PairBook::live(std::string_view store_id, std::string_view nonce, std::int64_t now) const {
  if (!offer_) return nullptr;
  if (store_id != offer_->store_id) return nullptr;
  if (!is_nonce(nonce) || nonce != offer_->nonce) return nullptr;
  if (!offer_live(*offer_, now)) return nullptr;
  return &*offer_;
}

std::expected<std::string, std::string> PairBook::hello(std::string_view store_id, std::string_view nonce,
                                                        std::string_view device_pub_key,
                                                        std::string_view device_name, std::int64_t now) {
  if (!live(store_id, nonce, now)) return std::unexpected(std::string(kBadOffer));
  if (!lan_cert::is_public_key(device_pub_key)) return std::unexpected(std::string(kBadKey));
  auto name = clean_name(device_name);
  if (!name) return std::unexpected(std::string(kBadName));
  auto& pending = offer_->pending;
  // A key already listed gets its old code back and no second entry. This runs before the
  // kMaxPending check, so a listed device can ask again even when the list is full.
  for (auto& entry : pending) {
    if (entry.device_pub_key != device_pub_key) continue;
    // Once a grant is there the name is frozen, so a later hello can't rename an approved entry.
    if (!entry.grant) entry.name = std::move(*name);
    return entry.code;
  }
  if (pending.size() >= kMaxPending) return std::unexpected(std::string(kPairFull));
  auto code = confirmation_code(offer_->nonce, device_pub_key);
  // A key ground to show a listed device's code would let a stranger pass
  // for that device on the owner's screen.
  for (const auto& entry : pending) {
    if (entry.code == code) return std::unexpected(std::string(kBadKey));
  }
  pending.push_back(Pending{std::string(device_pub_key), std::move(*name), code, std::nullopt});
  return code;
}

// An empty optional inside a success means the device is listed but not yet approved; an unlisted
// key is an error. The grant stays in the entry, so a device that lost the answer can ask again
// while the offer lives.
std::expected<std::optional<Json>, std::string> PairBook::granted(std::string_view store_id,
                                                                  std::string_view nonce,
                                                                  std::string_view device_pub_key,
                                                                  std::int64_t now) const {
  const Offer* offer = live(store_id, nonce, now);
  if (!offer) return std::unexpected(std::string(kBadOffer));
  for (const auto& entry : offer->pending) {
    if (entry.device_pub_key == device_pub_key) return entry.grant;
  }
  return std::unexpected(std::string(kBadOffer));
}

std::optional<Pending> PairBook::waiting(std::string_view device_pub_key, std::int64_t now) const {
  if (!offer_ || !offer_live(*offer_, now)) return std::nullopt;
  for (const auto& entry : offer_->pending) {
    if (entry.device_pub_key == device_pub_key && !entry.grant) return entry;
  }
  return std::nullopt;
}

// No clock is consulted, so a grant can land on an expired offer, but granted will not hand it out
// then. False means no entry has this key, for example after open_with replaced the offer.
bool PairBook::mark_approved(std::string_view device_pub_key, Json grant) {
  if (!offer_) return false;
  for (auto& entry : offer_->pending) {
    if (entry.device_pub_key == device_pub_key) {
      entry.grant = std::move(grant);
      return true;
    }
  }
  return false;
}

Json PairBook::pending_view(std::int64_t now) const {
  Json out = Json::array();
  if (!offer_ || !offer_live(*offer_, now)) return out;
  for (const auto& entry : offer_->pending) {
    auto id = lan_issue::device_id_of(entry.device_pub_key);
    Json view = Json::object();
    view["name"] = entry.name;
    view["code"] = entry.code;
    view["fingerprint"] = id ? id->substr(0, 8) : std::string();
    view["approved"] = entry.grant.has_value();
    view["devicePubKey"] = entry.device_pub_key;
    out.push_back(std::move(view));
  }
  return out;
}

// Length is counted in code points after trimming, so a blank name counts 0 and is refused.
std::optional<std::string> clean_name(std::string_view name) {
  if (!text::utf8_valid(name)) return std::nullopt;
  auto points = code_points(name);
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && text::is_white_space(points[begin])) ++begin;
  while (end > begin && text::is_white_space(points[end - 1])) --end;
  const std::size_t count = end - begin;
  if (count < 1 || count > kMaxNameChars) return std::nullopt;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = points[i];
    // A control character left after trimming refuses the whole name rather than being dropped.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
    text::append_utf8(out, c);
  }
  return out;
}

// Reads the first four bytes as a big-endian number and keeps its last six decimal digits,
// zero-padded. A digest starting 00 0F 42 47 is 1000007 and gives "000007".
std::string code_of_digest(const std::array<std::uint8_t, 32>& digest) {
  const std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                          (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(n % 1'000'000u));
  return buf;
}

// Hashing a two-element array keeps the border between nonce and key unambiguous, and the nonce
// ties the code to one offer.
std::string confirmation_code(std::string_view nonce, std::string_view device_pub_key) {
  Json pair = Json::array({std::string(nonce), std::string(device_pub_key)});
  // Two strings always have a canonical text.
  auto text = lan_proof::canonical_string(pair);
  return code_of_digest(digest::sha256(text ? *text : std::string()));
}

// Cuts between code points, never inside a multi-byte character; invalid UTF-8 gives an empty
// text.
std::string first_chars(std::string_view s, std::size_t count) {
  if (!text::utf8_valid(s)) s = {};
  std::string out;
  std::size_t taken = 0;
  for (char32_t c : code_points(s)) {
    if (taken++ == count) break;
    text::append_utf8(out, c);
  }
  return out;
}

// The two signatures it mentions match approve_plan, which passes the signer to issue_device_cert
// and to seal_data_key_os.
std::string approve_reason(std::string_view device_name, std::string_view code) {
  return "새 기기 「" + first_chars(device_name, 16) + "」 연결 허락 (확인 번호 " + std::string(code) +
         ") — 서명 2번을 한 번에 해요";
}

// Works on a copy of the key record and returns it with the certificate, so a failure at any step
// leaves the caller's record as it was.
std::expected<Approval, std::string> approve_plan(const ApprovalInput& in, const lan_cert::Signer& signer) {
  auto fail = [](std::string_view word) { return std::unexpected(std::string(word)); };

  auto list = lan_cert::verify_revocation_list(in.list, in.store_key, in.store_id);
  if (!list) return fail(kFailList);

  // The new serial is one above the highest of the floor and the known certificates: floor 4 with
  // serials 2 and 7 gives 8. One unsound known certificate stops the approval, since skipping it
  // could hide a higher serial.
  std::uint64_t top = in.serial_floor;
  for (const auto& known : in.known_certs) {
    auto shaped = lan_cert::validate_cert_with(known, true);
    if (!shaped || shaped->cert.store_id != in.store_id ||
        !lan_cert::signed_by(lan_cert::kCertTag, known, in.store_key)) {
      return fail(kFailHistory);
    }
    top = std::max<std::uint64_t>(top, shaped->cert.serial);
  }
  auto body = lan_issue::cert_body(in.store_id, in.device_pub_key, in.role, in.now, in.lifetime, top + 1);
  if (!body) return fail(kFailCertShape);

  auto issued = lan_issue::issue_device_cert(*body, in.store_key, signer, in.now, in.list, in.known_certs);
  if (!issued) {
    const auto& err = issued.error();
    using Kind = lan_issue::IssueFailure::Kind;
    switch (err.kind) {
      case Kind::body:
      case Kind::known: return fail(kFailCert);
      case Kind::duplicate_serial: return fail(kFailDuplicateSerial);
      case Kind::sign: return fail(kFailSign);
      case Kind::check: return fail(lan_cert::reason_word(err.reason));
    }
    return fail(kFailCert);
  }
  Json cert = std::move(*issued);

  lan_keys::LanKeyRecord record;
  if (in.keys) {
    record = *in.keys;
  } else {
    // The first approval makes the data key and takes seq, revoked set and list from the same
    // verified list, so the three agree. Later approvals keep the existing data key and sessions.
    auto fresh = lan_keys::create_data_key(1);
    if (!fresh) return std::unexpected(fresh.error());
    record.data_key = std::move(*fresh);
    record.revocation_seq = static_cast<std::uint64_t>(list->seq);
    record.revoked_at_rotation = list->revoked;
    record.revocations = in.list;
  }

  auto shaped = lan_cert::validate_cert_with(cert, true);
  if (!shaped) return fail(kFailCert);

  auto sealed = lan_keys::seal_data_key_os(record.data_key, cert, in.store_key, signer);
  if (!sealed) return fail(kFailSeal);

  lan_keys::SessionEntry session;
  session.device_id = shaped->cert.device_id;
  session.cert_sig = cert["sig"].get<std::string>();
  session.envelope = std::move(sealed->envelope);
  session.key = std::move(sealed->session_key);
  // Keyed by certificate id, not device id, so sessions under other certificates of the same
  // device stay.
  record.sessions.insert_or_assign(shaped->cert.cert_id, std::move(session));

  return Approval{std::move(cert), std::move(record)};
}

}  // namespace lan_pair
