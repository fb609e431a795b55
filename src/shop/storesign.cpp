/*
 * Two desktop commands share one path here: the wallet's words and pass phrase go through
 * store_secret to a key, and pubkey_hex turns that key into the public one. store_key_info stops
 * there and adds a fingerprint; store_sign_digest runs sign_flow, which checks its input, asks the
 * owner and then reads the words and signs. The helpers keep no state between calls, so each
 * command derives the key afresh. Refusals travel as fixed sentences or as the word reader's
 * public error.
 */
#include "shop/storesign.h"

#include <algorithm>

#include <secp256k1.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "desktop/app_lock.h"
#include "shell/lib.h"
#include "wallet/words.h"

namespace storesign {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Runs the asynchronous word read to its end on the calling thread, so it belongs on a thread that
// may wait, as in store_sign_digest's job. An exception becomes the failure OTHER, which leaves
// sign_flow a single kind of error to pass on.
std::expected<identity::Words, identity::SeedFailure> read_words_blocking() {
  try {
    return rt::block(identity::words_async());
  } catch (const std::exception&) {
    return std::unexpected(identity::SeedFailure{identity::SeedFailure::OTHER});
  }
}

}  // namespace

Result<std::string> pubkey_hex(std::span<const std::uint8_t, 32> secret) {
  if (!identity::valid_key(secret)) return fail(std::string(kNoKey));
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(identity::curve(), &pub, secret.data()) != 1)
    return fail(std::string(kNoKey));
  std::array<std::uint8_t, 33> out{};
  // In and out: the room in the buffer before the call, the bytes written after it.
  std::size_t len = out.size();
  if (secp256k1_ec_pubkey_serialize(identity::curve(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED) != 1)
    return fail(std::string(kNoKey));
  return hex::encode(out);
}

std::string fingerprint(std::string_view hex_text) {
  if (hex_text.size() % 2 != 0 || !std::all_of(hex_text.begin(), hex_text.end(), is_hex_digit)) return {};
  const auto bytes = hex::decode(hex_text);
  if (!bytes) return {};
  // The hash runs over the decoded bytes, not the text, so AB and ab give the same fingerprint.
  return hex::encode(digest::sha256(*bytes));
}

std::optional<identity::Key> store_secret(std::string_view words, std::string_view passphrase) {
  const auto seed = identity::seed_from_words(words, passphrase);
  if (!seed) return std::nullopt;
  return identity::derive(seed->span(), kStorePath);
}

Result<std::array<std::uint8_t, 32>> parse_digest(std::string_view digest) {
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), is_hex_digit))
    return fail(std::string(kBadDigest));
  const auto bytes = hex::decode(digest);
  if (!bytes || bytes->size() != 32) return fail(std::string(kBadDigest));
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Result<std::string> clean_reason(std::string_view reason) {
  const std::string_view trimmed = words::trim(reason);
  // The loop below relies on valid UTF-8: it counts lead bytes and takes the byte after C2 as the
  // rest of that character.
  if (trimmed.empty() || !text::utf8_valid(trimmed)) return fail(std::string(kBadReason));
  std::size_t characters = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto b = static_cast<unsigned char>(trimmed[i]);
    // Continuation bytes look like 10xxxxxx and are not counted, so the limit is in characters: 가
    // is EA B0 80 and counts once, and 80 such syllables pass although they fill 240 bytes.
    if ((b & 0xC0) != 0x80) ++characters;
    if (b < 0x20 || b == 0x7F) return fail(std::string(kBadReason));
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F)
      return fail(std::string(kBadReason));
  }
  if (characters > 80) return fail(std::string(kBadReason));
  return std::string(trimmed);
}

Result<std::string> sign_compact_hex(std::span<const std::uint8_t, 32> secret,
                                     std::span<const std::uint8_t, 32> digest) {
  if (!identity::valid_key(secret)) return fail(std::string(kNoKey));
  secp256k1_ecdsa_signature sig;
  // The default nonce function is RFC 6979 without extra entropy; libsecp256k1 signs lower-S.
  if (secp256k1_ecdsa_sign(identity::curve(), &sig, digest.data(), secret.data(), nullptr, nullptr) != 1)
    return fail(std::string(kNoKey));
  std::array<std::uint8_t, 64> out{};
  secp256k1_ecdsa_signature_serialize_compact(identity::curve(), out.data(), &sig);
  return hex::encode(out);
}

// Expects the reason as clean_reason returned it: line feeds are refused there, so it cannot push
// extra lines into the dialog.
std::string confirm_message(std::string_view reason, std::span<const std::uint8_t, 32> digest) {
  return "가게 열쇠로 서명합니다.\n\n사유: " + std::string(reason) + "\n서명할 값: " + hex::encode(digest) +
         "\n요청한 곳: 이 프로그램의 큰 화면";
}

// The checks that need no owner come first, so a locked app or malformed input never opens the
// dialog. The digest shown and later signed is the parsed 32 bytes, not the caller's text, so
// upper-case input appears in lower case.
Result<Json> sign_flow(bool app_locked, std::string_view digest_text, std::string_view reason_text,
                       const Ask& ask, const ReadWords& read_words) {
  if (app_locked) return fail(std::string(kAppLocked));
  const auto digest = parse_digest(digest_text);
  if (!digest) return fail(digest.error());
  const auto reason = clean_reason(reason_text);
  if (!reason) return fail(reason.error());
  if (!ask(kDialogTitle, confirm_message(*reason, *digest))) return fail(std::string(kRefused));

  // Declared outside the block so that the key outlives the words, which are gone before signing
  // starts.
  std::optional<identity::Key> secret;
  {
    auto words = read_words();
    if (!words) return fail(words.error().public_error());
    secret = store_secret(words->words, words->passphrase);
    // identity::Words wipes both texts when it goes.
  }
  if (!secret) return fail(std::string(kNoKey));
  // Both results are computed before either is checked, so the key is wiped in one place, ahead of
  // the error returns.
  auto store_key = pubkey_hex(secret->span());
  auto sig = sign_compact_hex(secret->span(), *digest);
  secret.reset();  // the key wipes itself
  if (!store_key) return fail(store_key.error());
  if (!sig) return fail(sig.error());
  Json out = Json::object();
  out["store_key"] = *store_key;
  out["sig"] = *sig;
  return out;
}

void register_commands(lib::Table& table, Ask ask) {
  table.task("store_key_info", {}, []() -> rt::Task<Result<Json>> {
    if (app_lock::is_locked()) co_return fail(std::string(kAppLocked));
    auto words = co_await identity::words_async();
    if (!words) co_return fail(words.error().public_error());
    auto secret = store_secret(words->words, words->passphrase);
    words = std::unexpected(identity::SeedFailure{identity::SeedFailure::OTHER});  // wipes the words now
    if (!secret) co_return fail(std::string(kNoKey));
    auto store_key = pubkey_hex(secret->span());
    secret.reset();
    if (!store_key) co_return fail(store_key.error());
    Json out = Json::object();
    out["store_key"] = *store_key;
    out["fingerprint"] = fingerprint(*store_key);
    co_return out;
  });
  table.task("store_sign_digest", {"digest", "reason"},
             [ask](std::string digest, std::string reason) -> rt::Task<Result<Json>> {
               // The dialog holds its thread until the owner answers, which may
               // take minutes: a waiting thread, not one of the blocking pool's few.
               auto job = [&ask, &digest, &reason]() -> Result<Json> {
                 // Borrows digest and reason from the coroutine's frame, which stays alive while
                 // co_await waits for the job. The lock state is read when the job runs, not when
                 // the command arrives.
                 return sign_flow(app_lock::is_locked(), digest, reason, ask, read_words_blocking);
               };
               try {
                 co_return co_await rt::waiting(std::move(job));
               } catch (const std::exception&) {
                 co_return fail(std::string(kJobEnded));
               }
             });
}

}  // namespace storesign
