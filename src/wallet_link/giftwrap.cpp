/*
 * Seals a signed message in two NIP-44 layers for the relays, and opens such wraps again. pack
 * works from the inside out: envelope, unsigned rumor, seal under the link key, wrap under a
 * one-time key. open_wrap goes the other way and gives up at the first step that does not hold.
 * Both layers use the same chain: conv_key, then message_keys for the nonce, then chacha and mac,
 * with the tag made after encrypting and checked before decrypting. Failures travel as empty
 * optionals, which pack turns into a sentence for the user.
 */
#include "wallet_link/giftwrap.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json_in.h"
#include "common/jsonnum.h"
#include "common/secret.h"
#include "common/text.h"
#include "shop/shopkey.h"
#include "wallet/relay.h"

namespace wallet_link {

namespace {

constexpr std::string_view kSalt = "nip44-v2";
constexpr std::uint8_t kVersion = 2;
// The smallest payload holds 1 version byte, 32 of nonce, 2 of length, 32 of padded text and 32 of
// tag: 99 bytes, or 132 Base64 characters. The largest text pads to 65 536 bytes, which makes 65
// 603 bytes and 87 472 characters.
constexpr std::size_t kMinPayloadChars = 132;
constexpr std::size_t kMaxPayloadChars = 87'472;
constexpr std::size_t kMinPayloadBytes = 99;

// Fetched once: looking an algorithm up by name on every message costs more
// than the message. The fetched objects are shared read-only by all threads.
EVP_KDF* hkdf() {
  // C++ runs this initialiser once even when several threads arrive together. A failed fetch is
  // kept as null, so callers test for null on every use.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}
EVP_MAC* hmac() {
  static EVP_MAC* const m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return m;
}
EVP_CIPHER* chacha20() {
  static EVP_CIPHER* const c = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  return c;
}

// One HKDF-SHA256 step; `mode` is extract-only or expand-only.
bool hkdf_step(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> extra,
               std::span<std::uint8_t> out) {
  if (hkdf() == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf());
  if (ctx == nullptr) return false;
  char digest_name[] = "SHA256";
  // OSSL_PARAM entries only point at their values, so digest_name, mode and the spans must stay
  // alive until EVP_KDF_derive returns.
  OSSL_PARAM params[5];
  params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
  params[1] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                                key.size());
  params[3] = OSSL_PARAM_construct_octet_string(
      mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
      const_cast<std::uint8_t*>(extra.data()), extra.size());
  params[4] = OSSL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  // Frees and cleanses the key material the context copied.
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// libsecp256k1 hashes the shared point by default; NIP-44 wants its bare x.
int copy_x(unsigned char* output, const unsigned char* x32, const unsigned char*, void*) {
  std::memcpy(output, x32, 32);
  return 1;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock writes a closing NUL after the text, hence the extra byte: 99 input bytes need
  // 133, and the resize below cuts back to 132.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Standard Base64 with "=" padding, taken only in its one canonical form:
// OpenSSL's decoder tolerates white space and stray bits, so the bytes it
// gives must encode back to exactly the same text.
std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  // The decoder counts padding as zero bytes, so they are taken off by hand: "AA==" decodes to 3
  // bytes, has 2 pads and leaves 1.
  std::size_t pads = 0;
  if (text.back() == '=') ++pads;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pads;
  out.resize(out.size() - pads);
  if (base64(out) != text) return std::nullopt;
  return out;
}

// A uniform draw from 0 to kMaxBackdate: values of the top, incomplete run
// of 172 800 are drawn again so that no offset is likelier than another.
std::optional<std::int64_t> backdate() {
  constexpr std::uint64_t kRange = static_cast<std::uint64_t>(kMaxBackdate) + 1;
  // 2^32 holds 24 855 whole runs, so kWhole is 4 294 944 000 and the 23 296 values from there up
  // are redrawn.
  constexpr std::uint64_t kWhole = (std::uint64_t{1} << 32) / kRange * kRange;
  for (int tries = 0; tries < 64; ++tries) {
    std::uint32_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return std::nullopt;
    if (v < kWhole) return static_cast<std::int64_t>(v % kRange);
  }
  return std::nullopt;
}

// Two texts under the same conversation key and nonce would share a key stream, so pack encrypts
// through here, with a new nonce each time.
std::optional<std::string> encrypt_fresh(std::string_view plaintext, const ConvKey& conversation) {
  std::array<std::uint8_t, 32> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::nullopt;
  return nip44_encrypt(plaintext, conversation, nonce);
}

// dump() throws on a string that is not valid UTF-8; the catch turns that into an empty result.
std::optional<std::string> compact(const Json& value) {
  try {
    return value.dump();
  } catch (...) {
    return std::nullopt;
  }
}

// The pointer reaches into `obj` and is good only while that value lives unchanged. A missing key
// gives null, which is_int and text_of accept, so lookups can be nested without checks.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool is_int(const Json* v, std::int64_t want) {
  if (v == nullptr || !v->is_number_integer()) return false;
  const auto n = jsonnum::as_i64(*v);
  return n && *n == want;
}

const std::string* text_of(const Json* v) {
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The first `chars` characters of UTF-8 text (the text already checked).
std::string_view first_chars(std::string_view s, std::size_t chars) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on a
  // character's first byte. With `chars` 2 and three 3-byte characters, seen is 2 at index 6 and
  // the first 6 bytes come back.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return s.substr(0, i);
    ++seen;
  }
  return s;
}

// One layer: the event's content decrypted with the conversation key of
// (own, its author) and parsed.
std::optional<Json> open_layer(const Secret& own, const std::string& author, const std::string& content) {
  // Both parties get the same key: our secret with the author's public key gives the same shared x
  // as the author's secret with ours.
  const auto conversation = conv_key(own, author);
  if (!conversation) return std::nullopt;
  auto plain = nip44_decrypt(content, *conversation);
  if (!plain) return std::nullopt;
  auto parsed = json_in::parse(*plain);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<ConvKey> conv_key(std::span<const std::uint8_t, 32> secret, std::string_view other_key) {
  const auto x = hex::decode(other_key);
  if (!x || x->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 33> compressed{};
  // The key text has only an x coordinate; prefix 0x02 picks the point with even y. If the other
  // party's secret belongs to the odd one, the shared point is merely negated, and its x, all that
  // copy_x keeps, is the same.
  compressed[0] = 0x02;
  std::copy(x->begin(), x->end(), compressed.begin() + 1);
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_parse(identity::curve(), &point, compressed.data(), compressed.size()) != 1)
    return std::nullopt;
  identity::Secret<32> shared_x;
  if (secp256k1_ecdh(identity::curve(), shared_x.bytes.data(), &point, secret.data(), copy_x, nullptr) != 1)
    return std::nullopt;
  ConvKey out;
  const auto salt = std::span(reinterpret_cast<const std::uint8_t*>(kSalt.data()), kSalt.size());
  if (!hkdf_step(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, shared_x.bytes, salt, out.bytes)) return std::nullopt;
  return out;
}

std::optional<MessageKeys> message_keys(const ConvKey& conversation, Nonce nonce) {
  MessageKeys out;
  if (!hkdf_step(EVP_KDF_HKDF_MODE_EXPAND_ONLY, conversation.bytes, nonce, out.bytes)) return std::nullopt;
  return out;
}

// The same call encrypts and decrypts, since XOR with the same key stream undoes itself.
bool chacha(const MessageKeys& keys, std::span<std::uint8_t> bytes) {
  if (chacha20() == nullptr) return false;
  // OpenSSL takes the block counter (little-endian, here 0) and the 12-byte
  // nonce together as one 16-byte IV.
  std::array<std::uint8_t, 16> iv{};
  std::copy(keys.bytes.begin() + 32, keys.bytes.begin() + 44, iv.begin() + 4);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = EVP_EncryptInit_ex2(ctx, chacha20(), keys.bytes.data(), iv.data(), nullptr) == 1;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // The length is an int; the plaintexts here stay far below, but step anyway.
    const int step = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1U << 20));
    int outl = 0;
    // The context keeps its place in the key stream between steps. A stream cipher gives out as
    // many bytes as it takes in, so outl must equal step and no final call is needed.
    ok = EVP_EncryptUpdate(ctx, bytes.data() + done, &outl, bytes.data() + done, step) == 1 && outl == step;
    done += static_cast<std::size_t>(step);
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

Mac::Mac(Mac&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Mac& Mac::operator=(Mac&& other) noexcept {
  // Without this test, assigning a Mac to itself would free the context and then keep the dangling
  // pointer.
  if (this != &other) {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Mac::~Mac() {
  EVP_MAC_CTX_free(ctx_);
}

std::optional<std::array<std::uint8_t, 32>> Mac::finish() {
  if (ctx_ == nullptr) return std::nullopt;
  std::array<std::uint8_t, 32> tag{};
  std::size_t len = 0;
  const bool ok = EVP_MAC_final(ctx_, tag.data(), &len, tag.size()) == 1 && len == tag.size();
  // Frees the context whether or not the final step worked, and clears ctx_ so that neither a
  // second call nor the destructor touches it again.
  EVP_MAC_CTX_free(std::exchange(ctx_, nullptr));
  if (!ok) return std::nullopt;
  return tag;
}

bool Mac::matches(std::span<const std::uint8_t, 32> tag) {
  const auto mine = finish();
  return mine && CRYPTO_memcmp(mine->data(), tag.data(), tag.size()) == 0;
}

std::optional<Mac> mac(const MessageKeys& keys, Nonce nonce, std::span<const std::uint8_t> ciphertext) {
  if (hmac() == nullptr) return std::nullopt;
  // The Mac owns the context from here, so each return below frees it.
  Mac out(EVP_MAC_CTX_new(hmac()));
  if (out.ctx_ == nullptr) return std::nullopt;
  char digest_name[] = "SHA256";
  OSSL_PARAM params[2];
  params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0);
  params[1] = OSSL_PARAM_construct_end();
  // The HMAC key is the last 32 of the 76 key bytes. The nonce goes in before the ciphertext; both
  // ends must keep this order to get the same tag.
  if (EVP_MAC_init(out.ctx_, keys.bytes.data() + 44, 32, params) != 1 ||
      EVP_MAC_update(out.ctx_, nonce.data(), nonce.size()) != 1 ||
      EVP_MAC_update(out.ctx_, ciphertext.data(), ciphertext.size()) != 1)
    return std::nullopt;
  return out;
}

std::size_t padded_len(std::size_t n) {
  if (n <= 32) return 32;
  // p becomes the smallest power of two that is at least n. For n = 257 it is 512, the chunk is 64
  // and the result 320; for n = 33 it is 64, the chunk is 32 and the result 64.
  std::size_t p = 1;
  while (p < n) p <<= 1;
  const std::size_t chunk = p <= 256 ? 32 : p / 8;
  return (n + chunk - 1) / chunk * chunk;
}

std::optional<std::string> nip44_encrypt(std::string_view plaintext, const ConvKey& conversation, Nonce nonce) {
  const std::size_t n = plaintext.size();
  if (n < 1 || n > kMaxPlaintext) return std::nullopt;
  const auto keys = message_keys(conversation, nonce);
  if (!keys) return std::nullopt;
  // version | nonce | ciphertext | mac, the ciphertext written in place.
  std::vector<std::uint8_t> out(1 + 32 + 2 + padded_len(n) + 32, 0);
  out[0] = kVersion;
  std::copy(nonce.begin(), nonce.end(), out.begin() + 1);
  // The body lies between the 33 bytes of version and nonce and the 32-byte tag. A 5-byte text
  // gives a 34-byte body: 2 for the length, 32 for the padded text.
  const auto body = std::span(out).subspan(33, out.size() - 65);
  // The length is big-endian, so 300 becomes 1 and 44. The padding needs no step of its own, as
  // the vector started out all zero.
  body[0] = static_cast<std::uint8_t>(n >> 8);
  body[1] = static_cast<std::uint8_t>(n & 0xFF);
  std::memcpy(body.data() + 2, plaintext.data(), n);
  if (!chacha(*keys, body)) return std::nullopt;
  auto tag = mac(*keys, nonce, body);
  if (!tag) return std::nullopt;
  const auto finished = tag->finish();
  if (!finished) return std::nullopt;
  std::copy(finished->begin(), finished->end(), out.end() - 32);
  return base64(out);
}

std::optional<std::string> nip44_decrypt(std::string_view payload, const ConvKey& conversation) {
  if (payload.size() < kMinPayloadChars || payload.size() > kMaxPayloadChars || payload.front() == '#')
    return std::nullopt;
  auto bytes = unbase64(payload);
  // The byte count needs its own test: 132 characters ending in two "=" decode to only 97 bytes.
  // From 99 bytes on, the fixed-size slices below are in range.
  if (!bytes || bytes->size() < kMinPayloadBytes || (*bytes)[0] != kVersion) return std::nullopt;
  const auto all = std::span<std::uint8_t>(*bytes);
  // nonce, body and tag are views into `bytes`, not copies; chacha later overwrites the body
  // alone.
  const Nonce nonce = all.subspan<1, 32>();
  const auto body = all.subspan(33, all.size() - 65);
  const auto tag = std::span<const std::uint8_t, 32>(all.last<32>());
  const auto keys = message_keys(conversation, nonce);
  if (!keys) return std::nullopt;
  auto check = mac(*keys, nonce, body);
  if (!check || !check->matches(tag)) return std::nullopt;
  if (!chacha(*keys, body)) return std::nullopt;
  const std::size_t n = (static_cast<std::size_t>(body[0]) << 8) | body[1];
  // padded_len(n) is never below n, so this equality also keeps the read below inside the body.
  // Zero needs its own test, as padded_len(0) is 32 and would fit a 34-byte body.
  if (n == 0 || body.size() != padded_len(n) + 2) return std::nullopt;
  std::string plain(reinterpret_cast<const char*>(body.data() + 2), n);
  if (!text::utf8_valid(plain)) return std::nullopt;
  return plain;
}

// pack writes this id and open_wrap computes it again from the fields it read, so both must use
// the same serialisation.
std::optional<std::string> event_id(std::string_view sender, std::int64_t created_at, const Json& tags,
                                    std::string_view content) {
  const auto text = relay::serialise_for_id(sender, created_at, kRumorKind, tags, content);
  if (!text) return std::nullopt;
  return hex::encode(digest::sha256(*text));
}

Result<Json> pack(const Secret& key, std::string_view recipient, std::string_view kind, const Json& signed_part) {
  const auto cannot = [] { return fail(std::string(kCannotSeal)); };
  Json envelope = Json::object();
  envelope["swwl1"] = std::string(kind);
  envelope["s"] = signed_part;
  const auto envelope_text = compact(envelope);
  if (!envelope_text) return cannot();

  const std::int64_t now = identity::now();
  const auto sender = pubkey_of(key);
  if (!sender) return fail(sender.error());
  // A recipient without a conversation key is refused as such before the
  // rumor is hashed: a text that is not UTF-8 cannot even be put in a tag.
  const auto to_recipient = conv_key(key, recipient);
  if (!to_recipient) return fail(std::string(kBadRecipient));
  Json tags = Json::array();
  tags.push_back(Json::array({"p", std::string(recipient)}));
  const auto id = event_id(*sender, now, tags, *envelope_text);
  if (!id) return cannot();
  // The rumor has no signature; the seal around it, signed with the link key, vouches for it.
  Json rumor = Json::object();
  rumor["pubkey"] = *sender;
  rumor["created_at"] = now;
  rumor["kind"] = kRumorKind;
  rumor["tags"] = tags;
  rumor["content"] = *envelope_text;
  rumor["id"] = *id;

  const auto rumor_text = compact(rumor);
  if (!rumor_text || rumor_text->size() > kMaxPlaintext) return cannot();
  const auto seal_content = encrypt_fresh(*rumor_text, *to_recipient);
  const auto r1 = backdate();
  if (!seal_content || !r1) return cannot();
  auto seal = shopkey::sign_with(key, kSealKind, Json::array(), *seal_content, now - *r1);
  if (!seal) return fail(seal.error());

  const auto one_time = identity::random_key();
  if (!one_time) return cannot();
  const auto to_recipient_once = conv_key(*one_time, recipient);
  if (!to_recipient_once) return cannot();
  const auto seal_text = compact(*seal);
  // Base64 grows the text, so this limit bites before the rumor's own. A rumor of 40 960 bytes
  // gives 54 704 characters of seal content, which fits; one byte more pads to 49 152 and gives 65
  // 628, over the 65 535 allowed.
  if (!seal_text || seal_text->size() > kMaxPlaintext) return cannot();
  const auto wrap_content = encrypt_fresh(*seal_text, *to_recipient_once);
  const auto r2 = backdate();
  if (!wrap_content || !r2) return cannot();
  // The one-time key is wiped as its holder goes, whichever way this returns.
  return shopkey::sign_with(*one_time, kWrapKind, std::move(tags), *wrap_content, now - *r2);
}

std::optional<Opened> open_wrap(const Secret& own, const Json& wrap) {
  const auto own_key = pubkey_of(own);
  if (!own_key) return std::nullopt;
  return open_wrap(own, *own_key, wrap);
}

// The pointers taken below reach into wrap, seal, rumor and envelope, so those values must stay in
// place until the result is built.
std::optional<Opened> open_wrap(const Secret& own, std::string_view own_key, const Json& wrap) {
  // The wrap.
  if (!is_int(member(wrap, "kind"), kWrapKind) || !relay::verify(wrap)) return std::nullopt;
  const std::string* wrap_content = text_of(member(wrap, "content"));
  const std::string* wrap_author = text_of(member(wrap, "pubkey"));
  if (wrap_content == nullptr || wrap_author == nullptr) return std::nullopt;
  const auto seal = open_layer(own, *wrap_author, *wrap_content);
  if (!seal) return std::nullopt;

  // The seal: its author is the sender.
  const std::string* sender = text_of(member(*seal, "pubkey"));
  if (!is_int(member(*seal, "kind"), kSealKind) || sender == nullptr || !is_key_text(*sender) ||
      !relay::verify(*seal))
    return std::nullopt;
  const std::string* seal_content = text_of(member(*seal, "content"));
  if (seal_content == nullptr) return std::nullopt;
  const auto rumor = open_layer(own, *sender, *seal_content);
  if (!rumor) return std::nullopt;

  // The rumor.
  const std::string* content = text_of(member(*rumor, "content"));
  const Json* tags = member(*rumor, "tags");
  const Json* created = member(*rumor, "created_at");
  const std::string* author = text_of(member(*rumor, "pubkey"));
  if (content == nullptr || tags == nullptr || created == nullptr) return std::nullopt;
  const auto created_at = safe_int(*created, 0);
  // The rumor is unsigned, so its pubkey counts only when it equals the key that signed the seal.
  if (!created_at || !is_int(member(*rumor, "kind"), kRumorKind) || author == nullptr || *author != *sender ||
      !tags->is_array())
    return std::nullopt;
  // The first "p" tag decides the addressee; later ones are ignored.
  const auto p_tag = std::find_if(tags->begin(), tags->end(), [](const Json& t) {
    return t.is_array() && !t.empty() && t[0].is_string() && t[0].get_ref<const std::string&>() == "p";
  });
  if (p_tag == tags->end() || p_tag->size() < 2) return std::nullopt;
  const std::string* addressee = text_of(&(*p_tag)[1]);
  if (addressee == nullptr || !is_key_text(*addressee)) return std::nullopt;
  const std::string* id = text_of(member(*rumor, "id"));
  const auto expected_id = event_id(*sender, *created_at, *tags, *content);
  if (id == nullptr || !expected_id || *id != *expected_id) return std::nullopt;

  // Addressed to us, or one of our own messages.
  if (*addressee != own_key && *sender != own_key) return std::nullopt;

  // The envelope.
  auto envelope = json_in::parse(first_chars(*content, kEnvelopeChars));
  if (!envelope || !envelope->is_object()) return std::nullopt;
  const std::string* kind = text_of(member(*envelope, "swwl1"));
  Json* signed_part = nullptr;
  if (const auto it = envelope->find("s"); it != envelope->end() && it->is_object()) signed_part = &*it;
  if (kind == nullptr || signed_part == nullptr) return std::nullopt;
  if (*kind != "request" && *kind != "accept" && *kind != "result" && *kind != "revoke") return std::nullopt;
  // The envelope's "s" is moved out as parsed; the one thing checked about it here is that it is
  // an object.
  return Opened{*sender, *kind, std::move(*signed_part)};
}

}  // namespace wallet_link
