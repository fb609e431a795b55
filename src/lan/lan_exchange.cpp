/*
 * Answers the two signed routes of the log exchange. The entry point takes an in-flight place,
 * then push or pull has lan_handler admit the request, which yields the verified certificate, the
 * derived keys and the key snapshot that the rest of the request works with. Push opens and checks
 * the entries before it takes the store lock to append them; pull copies a page out under that
 * lock and seals it after release. In both, the nonce is recorded under the same lock, before the
 * log is appended to or paged.
 */
#include "lan/lan_exchange.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/digest.h"
#include "common/hex.h"
#include "lan/lan_proof.h"
#include "lan/lan_seal.h"

namespace lan_exchange {

namespace {

using lan_handler::deny;
using lan_handler::LanResponse;

constexpr std::string_view kKinds[] = {"draft", "ticket-check", "key-request", "notice-write"};

bool holds(std::span<const std::string> scopes, std::string_view scope) {
  return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
}

lan_proof::ProofBinding binding_of(const lan_cert::VerifiedCert& cert) {
  return lan_proof::ProofBinding{cert.store_id, cert.cert_id, cert.device_id};
}

lan_seal::ChunkHeader header_of(const lan_cert::VerifiedCert& cert, std::string_view direction,
                                std::string chunk_id, std::uint64_t position) {
  return lan_seal::ChunkHeader{cert.store_id, cert.cert_id, cert.device_id, std::string(direction),
                               std::move(chunk_id), position};
}

// The size of an entry as it travels in a page: its compact text.
std::size_t compact_size(const Json& value) {
  try {
    return value.dump().size();
  } catch (...) {
    // dump() throws on text that is not valid UTF-8. One byte over the page limit makes such a
    // value fail for both callers: push answers 413 and pull skips the entry.
    return lan_exchange::kPageBytes + 1;
  }
}

LanResponse push(lan_handler::LanServerState& state, std::string_view body, std::string_view peer) {
  auto admitted = lan_handler::admit(state, true, body, peer);
  if (!admitted) return std::move(admitted.error());
  const auto& verified = admitted->verified;
  const auto& cert = verified.cert;
  const auto& fields = std::get<lan_handler::PushFields>(verified.fields);

  // The header's store, certificate and device come from the verified certificate, not from the
  // body. The chunk id is the request's own claim, so it is recomputed from the opened entries
  // below.
  auto opened = lan_seal::open_chunk(fields.sealed, admitted->keys.seal,
                                     header_of(cert, "push", fields.chunk_id, 0));
  if (!opened) {
    switch (opened.error().kind) {
      case lan_seal::ChunkError::Kind::malformed: return deny(400, "bad-sealed");
      case lan_seal::ChunkError::Kind::key_version: return deny(410, "key-version");
      case lan_seal::ChunkError::Kind::authentication: return deny(403, "bad-seal");
      case lan_seal::ChunkError::Kind::too_large: return deny(413, "chunk-too-big");
    }
    return deny(400, "bad-sealed");
  }
  const std::vector<Json>& entries = *opened;
  // The chunk id is the hash of the entries' canonical text: entries without
  // one (a float anywhere in them) would all share one id, and every such
  // chunk after the first would pass for a duplicate and never be stored.
  const auto computed = lan_seal::chunk_id_of(cert.device_id, entries);
  if (!computed) return deny(400, "bad-sealed");
  if (*computed != fields.chunk_id) return deny(400, "chunk-mismatch");
  // The count was checked for range and signature before the entries could be read, so only here
  // can it be compared with what the chunk holds.
  if (entries.size() != fields.count) return deny(400, "chunk-mismatch");
  // Pull leaves out a device's own entries by this same field, so a device may only write entries
  // that name itself as origin.
  for (const auto& entry : entries) {
    const auto origin = entry.find("origin");
    if (origin == entry.end() || !origin->is_string() || origin->get_ref<const std::string&>() != cert.device_id)
      return deny(403, "bad-origin");
  }
  for (const auto& entry : entries) {
    const auto kind = entry.find("kind");
    if (kind == entry.end() || !kind->is_string()) return deny(403, "kind-scope");
    const auto& name = kind->get_ref<const std::string&>();
    // Both tests are needed: scopes also include names such as "read" that are no entry kind, and
    // an entry of kind "read" would pass the scope test alone.
    if (!known_kind(name) || !holds(cert.scopes, name)) return deny(403, "kind-scope");
  }
  // Measured as one array with its brackets, so a single entry can take at most 65,536 - 2 =
  // 65,534 bytes, which is also the largest one pull will send.
  if (compact_size(Json(entries)) > kPageBytes) return deny(413, "chunk-too-big");

  bool duplicate = false;
  {
    auto store = lan_handler::lock_store(state, admitted->auth->store_id);
    if (!store) return std::move(store.error());
    auto& log = (*store)->store;
    // A chunk stored earlier skips the conflict check and the append but still spends the nonce
    // below, so a device that repeats a push must sign it again with a new nonce.
    const bool already = log.has_chunk(fields.chunk_id);
    if (!already) {
      auto clashes = log.conflicts(entries);
      if (!clashes.empty()) {
        Json answer = Json::object();
        answer["reason"] = "conflict";
        answer["conflicts"] = std::move(clashes);
        return LanResponse{std::move(answer), 422};
      }
    }
    const auto keep = lan_handler::nonce_keep_until(verified.ts, admitted->now_ms);
    // Checking and recording the nonce is one step under the lock, so of two copies of a request
    // that both passed admission only one gets further.
    if (auto used = log.use_nonce(verified.nonce, cert.device_id, admitted->now_ms, keep); !used)
      return lan_handler::store_err(state, used.error());
    if (already) {
      duplicate = true;
    } else {
      auto appended = log.append_chunk(fields.chunk_id, cert.device_id, entries);
      if (!appended) return lan_handler::store_err(state, appended.error());
      duplicate = appended->duplicate;
    }
  }

  // The lock is already released here; the proof needs only the request's own facts and the
  // admitted keys.
  auto proof = lan_proof::push_proof_v2(admitted->keys.proof.key, admitted->auth->keys.data_key.key_version,
                                        binding_of(cert), verified.nonce, fields.chunk_id, entries.size());
  if (!proof) return deny(500, "internal");
  Json answer = Json::object();
  answer["chunkId"] = fields.chunk_id;
  answer["count"] = entries.size();
  answer["duplicate"] = duplicate;
  answer["proof"] = std::move(*proof);
  return LanResponse{std::move(answer), static_cast<std::uint16_t>(duplicate ? 409 : 200)};
}

LanResponse pull(lan_handler::LanServerState& state, std::string_view body, std::string_view peer) {
  auto admitted = lan_handler::admit(state, false, body, peer);
  if (!admitted) return std::move(admitted.error());
  const auto& verified = admitted->verified;
  const auto& cert = verified.cert;
  const std::uint64_t cursor = std::get<lan_handler::PullFields>(verified.fields).cursor;

  std::vector<Json> page;
  std::uint64_t next = cursor;
  bool more = false;
  {
    auto store = lan_handler::lock_store(state, admitted->auth->store_id);
    if (!store) return std::move(store.error());
    auto& log = (*store)->store;
    const std::uint64_t length = log.entry_count();
    // A cursor equal to the length is valid and gives an empty page. One beyond it is refused
    // before the nonce is recorded.
    if (cursor > length) return deny(416, "cursor");
    const auto keep = lan_handler::nonce_keep_until(verified.ts, admitted->now_ms);
    if (auto used = log.use_nonce(verified.nonce, cert.device_id, admitted->now_ms, keep); !used)
      return lan_handler::store_err(state, used.error());

    const auto& entries = log.entries();
    std::size_t total = 2;  // the brackets
    // Skipped entries advance next without filling the page. With cursor 10, length 14 and the
    // device's own entries at 10 and 12, the page holds 11 and 13 and next is 14, so the device
    // does not ask for the skipped ones again.
    while (page.size() < kPageEntries && next < length) {
      const Json& entry = entries[static_cast<std::size_t>(next)];
      const auto origin = entry.find("origin");
      if (origin != entry.end() && origin->is_string() && origin->get_ref<const std::string&>() == cert.device_id) {
        ++next;
        continue;
      }
      const auto kind = entry.find("kind");
      if (kind == entry.end() || !kind->is_string() || !may_pull(cert.scopes, kind->get_ref<const std::string&>())) {
        ++next;
        continue;
      }
      const std::size_t size = compact_size(entry);
      if (size > kEntryMaxBytes) {
        std::fprintf(stderr, "[lan] 64KiB 를 넘는 저장 항목을 건너뜀: 위치 %llu, %zu바이트\n",
                     static_cast<unsigned long long>(next), size);
        ++next;
        continue;
      }
      // The extra byte is the comma, counted for the last entry too, so total is one more than the
      // real array text.
      total += size + 1;
      // The first entry goes in whatever the total: at 65,534 bytes total reads 65,537, yet the
      // text is exactly 65,536. A break leaves next on the entry that did not fit, and the
      // following page starts with it.
      if (!page.empty() && total > kPageBytes) break;
      page.push_back(entry);
      ++next;
    }
    more = next < length;
  }

  // The id names the device and the range covered rather than the entries, so an empty page has
  // one too.
  auto chunk_text = lan_proof::canonical_string(Json::array({"pull", cert.device_id, cursor, next}));
  if (!chunk_text) return deny(500, "internal");
  const std::string chunk_id = hex::encode(digest::sha256(*chunk_text));

  // An empty page is sent with a null seal, and the proof still covers next and more, which may
  // have moved past skipped entries.
  Json sealed = nullptr;
  if (!page.empty()) {
    const std::array<std::uint8_t, lan_seal::kNonceBytes> nonce = state.random_nonce();
    auto made = lan_seal::seal_chunk(page, admitted->keys.seal, header_of(cert, "pull", chunk_id, cursor), nonce);
    if (!made) return deny(500, "internal");
    sealed = std::move(*made);
  }
  auto proof = lan_proof::pull_proof_v2(admitted->keys.proof.key, admitted->auth->keys.data_key.key_version,
                                        binding_of(cert), verified.nonce, cursor, next, more, chunk_id,
                                        sealed.is_null() ? std::nullopt : std::optional<Json>(sealed));
  if (!proof) return deny(500, "internal");

  Json answer = Json::object();
  answer["from"] = cursor;
  answer["next"] = next;
  answer["more"] = more;
  answer["chunkId"] = chunk_id;
  answer["sealed"] = std::move(sealed);
  answer["proof"] = std::move(*proof);
  return LanResponse{std::move(answer), 200};
}

}  // namespace

bool known_kind(std::string_view kind) noexcept {
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

// "replicate" opens every known kind, a kind's own scope opens that kind, and "read" opens only
// "notice-write". A certificate with just "read" therefore gets no "draft" entries.
bool may_pull(std::span<const std::string> scopes, std::string_view kind) noexcept {
  if (!known_kind(kind)) return false;
  if (holds(scopes, "replicate") || holds(scopes, kind)) return true;
  return kind == "notice-write" && holds(scopes, "read");
}

LanResponse handle(lan_handler::LanServerState& state, bool is_push, std::string_view body, std::string_view peer) {
  // The ticket must stay a named local: its destructor gives the place back once push or pull has
  // returned.
  auto ticket = lan_handler::InFlight::enter(state);
  if (!ticket) return deny(503, "busy");
  return is_push ? push(state, body, peer) : pull(state, body, peer);
}

}  // namespace lan_exchange
