/*
 * Builds and checks what the desk and a phone exchange: the QR link, the hello, signed and
 * encrypted events, and the decision on what a phone may do. hello_room makes a first room from
 * the code, and derive_channel_desktop makes the lasting one from the key exchange. Outgoing JSON
 * passes seal_message, which checks names, encrypts, hashes and signs; open_message undoes this
 * after checking layout and signature. parse_channel_message then judges version, type and shape,
 * and authorize the phone's rights. Failures come back as error codes, and secret material sits in
 * holders that wipe themselves.
 */
#include "pairing/proto.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <secp256k1.h>
#include <secp256k1_schnorrsig.h>
#include <sodium.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/secret.h"
#include "common/text.h"
#include "wallet/relay.h"

namespace pairing::proto {
namespace {

// 2^53 - 1, or 9007199254740991: up to here a double holds each integer exactly, so a JSON reader
// that keeps numbers as doubles sees the same value.
constexpr std::int64_t kMaxSafeInt = (std::int64_t{1} << 53) - 1;
// Counted in bytes of the serialised JSON, not in characters.
constexpr std::size_t kMaxPlaintext = 4096;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// One byte of plaintext plus the 16-byte tag is the least a ciphertext can hold: 2 * 17 = 34 hex
// digits. The upper bound is 2 * (4096 + 16) = 8224.
constexpr std::size_t kMinCtHex = 2 * (1 + kTagBytes);
constexpr std::size_t kMaxCtHex = 2 * (kMaxPlaintext + kTagBytes);
// The longest content that seal_message makes is 8 for the prefix, 48 for the nonce, 1 colon and
// 8224 digits, 8281 in total, so it fits under this bound.
constexpr std::size_t kMaxContent = 8300;
constexpr std::size_t kMaxDepth = 16;
constexpr std::string_view kContentPrefix = "swchat1:";
constexpr std::string_view kTagT = "sablewick";
// "device.json" holds two keys; anything much larger is not ours.
constexpr std::size_t kMaxDeviceFile = 4096;

// Arrays of these sizes are handed to libsodium as bare pointers, so a library with other sizes
// has to stop the build instead of running past them.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);
static_assert(kNonceBytes == 24);
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);

// sodium_init answers 1 when the library was already set up, hence >= 0 and not == 0. The first
// answer is kept for the whole run, a failure included.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The one signing context; randomised once against side channels. Signing
// and key creation only read it, so every thread may share it.
const secp256k1_context* sign_context() {
  // The context is made on first use and not destroyed, so it stays valid for threads that are
  // still signing while the program ends.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<std::uint8_t, 32> seed{};
    if (sodium_ready()) randombytes_buf(seed.data(), seed.size());
    if (!secp256k1_context_randomize(c, seed.data())) {
      // A context left unrandomised still signs correctly.
    }
    secret::wipe(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

// Holds secret bytes for one scope and wipes them on the way out, early returns included.
template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};
  ~Wiped() { secret::wipe(bytes.data(), bytes.size()); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
};

// Capitals are refused on purpose: a key or id then has one spelling and can be compared as plain
// text.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Expects a digit that is_hex_digit accepts, such as 'c' for 12; other characters give a
// meaningless number.
int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Decodes lower-case hex already checked by `lower_hex`.
void decode_checked(std::string_view text, std::uint8_t* out) {
  // The output must have room for half as many bytes as there are digits. "4f" becomes 4 << 4 |
  // 15, which is 79.
  for (std::size_t i = 0; i < text.size() / 2; ++i)
    out[i] = static_cast<std::uint8_t>((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
}

// N counts bytes, so N = 32 asks for exactly 64 digits. On failure out keeps what it held.
template <std::size_t N>
bool decode_fixed(std::string_view text, std::array<std::uint8_t, N>& out) {
  if (!lower_hex(text, 2 * N)) return false;
  decode_checked(text, out.data());
  return true;
}

// Null stands for both a missing member and one that is not a string. The pointer leads into the
// object and lasts only as long as that member does.
const std::string* string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A JSON number equal to 1 (1 and 1.0 both).
bool is_one(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  return false;
}

bool member_is_one(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && is_one(*it);
}

// An equal count together with the presence of each listed name leaves no room for an extra
// member, provided the listed names differ.
bool exact_keys(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::ranges::all_of(keys, [&](const char* k) { return object.contains(k); });
}

// Derives out_len bytes from ikm with OpenSSL's HKDF over SHA-256. The info label separates the
// uses of one secret: another label gives unrelated bytes.
bool hkdf_sha256(ByteView salt, ByteView ikm, std::string_view info, std::uint8_t* out, std::size_t out_len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the algorithm, so this one can go at once. Freeing null
  // is allowed, which covers a failed fetch.
  EVP_KDF_free(kdf);
  if (!kctx) return false;
  char digest_name[] = "SHA256";
  // Digest, key, salt, info and the end mark fill five entries. Without a salt the later ones move
  // up, and the end mark lands at index 3.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                                  ikm.size());
  // An empty salt is HMAC's all-zero key, which is what HKDF uses when none
  // is given.
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                    salt.size());
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  const bool done = EVP_KDF_derive(kctx, out, out_len, params) == 1;
  EVP_KDF_CTX_free(kctx);
  // A failed derivation may have written part of the output, so nothing of it is left for the
  // caller.
  if (!done) secret::wipe(out, out_len);
  return done;
}

// Runs through the whole input without an early exit, so the time taken does not tell where the
// first set byte stands.
bool all_zero(ByteView bytes) {
  std::uint8_t acc = 0;
  for (const auto b : bytes) acc |= b;
  return acc == 0;
}

// The next code point of valid UTF-8 at `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Reads the following bytes without a bounds check, so the text must have passed utf8_valid;
  // is_valid_name and open_message see to that first.
  const auto c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) {
    ++i;
    return c0;
  }
  // U+AC00 is stored as EA B0 80: 0xEA gives length 3 and payload 0xA, the next byte makes it
  // 0x2B0, and the last one 0xAC00.
  const int len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : 2;
  char32_t cp = c0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

// Refuses control characters, zero-width and direction marks, embeddings, isolates and the byte
// order mark, which could make a name look different from what it contains. U+200D lies in the
// range, so emoji joined with it are refused as well.
bool forbidden_in_name(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The same characters that JavaScript's encodeURIComponent leaves as they are.
bool unreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!'()*-._~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // Without the unsigned cast a byte above 0x7F could be negative and index before the digit
    // table. Encoding goes byte by byte, so a space becomes %20 and "é" becomes %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kUpper[c >> 4];
      out += kUpper[c & 15];
    }
  }
  return out;
}

// Splits "authority/path" at the first "/"; false when there is none.
bool split_authority(std::string_view rest, std::string_view& authority, std::string_view& path) {
  // The path keeps its slash: "host:80/relay" splits into "host:80" and "/relay". Both parts are
  // views into the input.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  authority = rest.substr(0, slash);
  path = rest.substr(slash);
  return true;
}

// Accepts four decimal parts within the private ranges, and nothing looser such as short or
// hexadecimal forms.
bool private_ipv4(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    const auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Testing the count before storing keeps the write below within its four places, so a fifth
    // part is refused here. Three digits at most keep the value under 1000.
    if (count == 4 || part.empty() || part.size() > 3) return false;
    if (!std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Some parsers read a leading zero as octal, so "010" is refused rather than given two
    // meanings.
    if (part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    for (const char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 4) return false;
  // With a first part of 172, the second may be 16 to 31: 31 passes, 32 does not. Loopback
  // addresses are not in the list.
  return parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
         (parts[0] == 192 && parts[1] == 168);
}

// Takes lower-case names within the DNS limits: 253 characters in total and 63 for one label.
bool dns_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (!std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
      }))
    return false;
  std::size_t labels = 0;
  std::string_view last;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The test for an empty label also refuses two dots in a row and a dot at the start or end.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single label such as "localhost" is not enough.
  if (labels < 2) return false;
  // Asking for a letter in the last label keeps out numeric IPv4 addresses, which otherwise pass
  // as four labels.
  return std::ranges::any_of(last, [](char c) { return c >= 'a' && c <= 'z'; });
}

// Must describe the same tags as canonical_tags: verify_chat_event compares incoming tags with
// this form and then rebuilds them with the other.
Json tags_json(std::string_view room) {
  return Json::array({Json::array({"e", room}), Json::array({"t", kTagT})});
}

std::vector<std::vector<std::string>> canonical_tags(std::string_view room) {
  return {{"e", std::string(room)}, {"t", std::string(kTagT)}};
}

// The lower-case form the secret-key test compares: ASCII capitals, and the
// Kelvin sign, which lower-cases to "k" and would otherwise slip an "sk" by.
std::string fold_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // Together with the loop's own step this passes the three bytes of the sign.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The words match anywhere in a name, so "walletSeed" is caught and so is a harmless "seed_count".
// "sk" counts just as the whole name or as a "_sk" ending, since a search inside names would also
// hit "task".
bool secret_looking(std::string_view key) {
  const std::string k = fold_key(key);
  static constexpr std::array<std::string_view, 9> kWords = {"mnemonic", "seed",       "priv",   "wif", "password",
                                                              "passphrase", "passwd", "secret", "xprv"};
  for (const auto w : kWords)
    if (k.find(w) != std::string::npos) return true;
  return k == "sk" || k.ends_with("_sk");
}

// True for empty text as well. The text must be valid UTF-8, because next_code_point reads it
// unchecked.
bool blank_or_bom(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_code_point(s, i);
    if (!text::is_white_space(c) && c != 0xFEFF) return false;
  }
  return true;
}

struct TypeRule {
  std::string_view type;
  bool from_phone;
  bool from_desk;
};

// A type missing from this table is refused in both directions. A new one also needs a look at
// valid_body, which accepts an object of whatever content for types it does not single out, and at
// authorize, which answers unknown_type until it has a rule.
constexpr std::array<TypeRule, 15> kTypes = {{
    {"ping", true, true},
    {"pong", true, true},
    {"unpair", true, true},
    {"req.cert", true, false},
    {"req.send", true, false},
    {"view.certs", true, false},
    {"view.sales", true, false},
    {"view.wallet", true, false},
    {"req.guestqr", true, false},
    {"req.status", false, true},
    {"view.certs.r", false, true},
    {"view.sales.r", false, true},
    {"view.wallet.r", false, true},
    {"denied", false, true},
    {"relays", false, true},
}};

// Finds the exact name, then asks whether the given side may send it: "req.send" is valid from a
// phone but not from the desk. Direction::either tests just that the type exists.
bool type_allowed(std::string_view type, Direction direction) {
  for (const auto& rule : kTypes) {
    if (rule.type != type) continue;
    switch (direction) {
      case Direction::from_phone:
        return rule.from_phone;
      case Direction::from_desk:
        return rule.from_desk;
      case Direction::either:
        return true;
    }
  }
  return false;
}

bool base58_char(char c) {
  if (c >= '1' && c <= '9') return true;
  if (c >= 'A' && c <= 'Z') return c != 'I' && c != 'O';
  if (c >= 'a' && c <= 'z') return c != 'l';
  return false;
}

bool asset_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._#/$~-").find(c) != std::string_view::npos;
}

// Checks the shape of a payment, not its truth: the address is tested for length and alphabet but
// not for its checksum. Members not named here are let through.
bool valid_send_body(const Json& body) {
  const std::string* to = string_member(body, "to");
  if (!to || to->size() < 25 || to->size() > 64 || !std::ranges::all_of(*to, base58_char)) return false;
  const auto amount = body.find("amount_rvn");
  if (amount == body.end() || !amount->is_number()) return false;
  const double rvn = amount->get<double>();
  if (!std::isfinite(rvn) || !(rvn > 0)) return false;
  // The asset is optional, but when present it must be usable text: null or an empty string fails
  // the body instead of counting as absent.
  if (const auto asset = body.find("asset"); asset != body.end()) {
    if (!asset->is_string()) return false;
    const auto& a = asset->get_ref<const std::string&>();
    if (a.empty() || a.size() > 64 || !std::ranges::all_of(a, asset_char)) return false;
  }
  // Must be a real JSON boolean when present; the text "true" is refused and not taken as
  // approval.
  if (const auto approved = body.find("approved_on_phone"); approved != body.end() && !approved->is_boolean())
    return false;
  return true;
}

// The types that answer an earlier message; valid_body asks for the "re" member in them.
bool is_re_type(std::string_view type) {
  return type == "denied" || type == "req.status" || type == "view.certs.r" || type == "view.sales.r" ||
         type == "view.wallet.r";
}

// The content's nonce and ciphertext hex, when the layout is right.
bool split_content(std::string_view content, std::string_view& nonce, std::string_view& ct) {
  if (!content.starts_with(kContentPrefix)) return false;
  const auto rest = content.substr(kContentPrefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  nonce = rest.substr(0, colon);
  // A second colon would end up in ct and fail the hex test below.
  ct = rest.substr(colon + 1);
  // decode_checked would drop the last digit of an odd length, hence the even test. The minimum
  // leaves at least one byte of plaintext, which open_message relies on when it subtracts the tag.
  // Both results are views into content.
  return lower_hex(nonce, 2 * kNonceBytes) && ct.size() % 2 == 0 && ct.size() >= kMinCtHex &&
         ct.size() <= kMaxCtHex && lower_hex(ct, ct.size());
}

}  // namespace

Key32::Key32(std::span<const std::uint8_t, 32> from) noexcept { std::ranges::copy(from, bytes.begin()); }

Key32::~Key32() { secret::wipe(bytes.data(), bytes.size()); }

// Checks length and alphabet together. Passing the text's own size, as split_content does for the
// ciphertext, checks the alphabet alone.
bool lower_hex(std::string_view text, std::size_t chars) noexcept {
  return text.size() == chars && std::ranges::all_of(text, is_hex_digit);
}

// ---- device keys ----

DeviceKeys::~DeviceKeys() { secret::wipe(&sign_pair, sizeof sign_pair); }

// Random bytes fail as a signing secret when they are zero or not below the curve's order, a
// chance of about 2^-128. The bounded retry covers that and still ends if from_secrets fails for
// another reason.
Res<DeviceKeys> DeviceKeys::generate() {
  if (!sodium_ready()) return std::unexpected(err::random_failed);
  for (int round = 0; round < 16; ++round) {
    Wiped<32> sign_sk;
    Wiped<32> dh_sk;
    randombytes_buf(sign_sk.data(), 32);
    randombytes_buf(dh_sk.data(), 32);
    auto keys = from_secrets(sign_sk.bytes, dh_sk.bytes);
    if (keys) return keys;
  }
  return std::unexpected(err::random_failed);
}

// Computes both public keys from the secrets, so the two halves cannot disagree. The copies made
// here are the object's own; the caller still has to wipe its inputs.
Res<DeviceKeys> DeviceKeys::from_secrets(std::span<const std::uint8_t, 32> sign_sk,
                                         std::span<const std::uint8_t, 32> dh_sk) {
  if (!sodium_ready()) return std::unexpected(err::bad_device_key);
  DeviceKeys keys;
  // Refuses zero and values not below the curve's order. The second secret needs no such test,
  // because X25519 takes every 32-byte string.
  if (!secp256k1_keypair_create(sign_context(), &keys.sign_pair, sign_sk.data()))
    return std::unexpected(err::bad_device_key);
  secp256k1_xonly_pubkey xonly;
  std::array<std::uint8_t, 32> xonly_bytes{};
  // Keeps just the x coordinate, the 32-byte form that Schnorr signatures on this curve use; the
  // null argument says that the parity is not wanted.
  if (!secp256k1_keypair_xonly_pub(secp256k1_context_static, &xonly, nullptr, &keys.sign_pair) ||
      !secp256k1_xonly_pubkey_serialize(secp256k1_context_static, xonly_bytes.data(), &xonly))
    return std::unexpected(err::bad_device_key);
  keys.sign_pub = hex::encode(xonly_bytes);
  std::ranges::copy(dh_sk, keys.dh_secret.bytes.begin());
  std::array<std::uint8_t, 32> dh_pub{};
  // libsodium clamps the scalar internally, so the stored secret stays as given and encode_local
  // writes back the same bytes.
  crypto_scalarmult_base(dh_pub.data(), keys.dh_secret.data());
  keys.dh_pub = hex::encode(dh_pub);
  return keys;
}

// The JSON is put together by hand so that the two hex copies of the secrets can be wiped here.
// The returned text still holds both keys, and wiping it falls to the caller.
std::string DeviceKeys::encode_local() const {
  Wiped<32> sign_sk;
  // Only fails for a pair that never held a key; its file then says so.
  if (!secp256k1_keypair_sec(secp256k1_context_static, sign_sk.data(), &sign_pair)) sign_sk.bytes.fill(0);
  std::string sign_hex = hex::encode(sign_sk.bytes);
  std::string dh_hex = hex::encode(dh_secret.bytes);
  std::string out;
  // The text is 18 + 64 + 11 + 64 + 2 = 159 characters long, so the string does not grow while it
  // is filled. Growing would leave an unwiped copy of a key in freed memory.
  out.reserve(160);
  out += R"({"v":1,"sign_sk":")";
  out += sign_hex;
  out += R"(","dh_sk":")";
  out += dh_hex;
  out += "\"}";
  secret::wipe(sign_hex);
  secret::wipe(dh_hex);
  return out;
}

Res<DeviceKeys> DeviceKeys::decode_local(std::string_view text_in) {
  // Size and encoding are checked before parsing, which bounds the work spent on a foreign file.
  if (text_in.size() > kMaxDeviceFile || !text::utf8_valid(text_in)) return std::unexpected(err::bad_device_key);
  Json doc = Json::parse(text_in, nullptr, false);
  // Declared after doc, so it is destroyed first and wipes the parsed secrets while they still
  // exist, on each way out.
  struct WipeDoc {
    Json& doc;
    ~WipeDoc() { secret::wipe(doc); }
  } wipe_doc{doc};
  // A text that does not parse gives a discarded value, which is no object, and so it ends here
  // too.
  if (!doc.is_object() || !member_is_one(doc, "v")) return std::unexpected(err::bad_device_key);
  const std::string* sign_hex = string_member(doc, "sign_sk");
  const std::string* dh_hex = string_member(doc, "dh_sk");
  Wiped<32> sign_sk;
  Wiped<32> dh_sk;
  if (!sign_hex || !decode_fixed(*sign_hex, sign_sk.bytes) || !dh_hex || !decode_fixed(*dh_hex, dh_sk.bytes))
    return std::unexpected(err::bad_device_key);
  // The public keys are computed again and not read from the text, so stray members in it have no
  // effect.
  return from_secrets(sign_sk.bytes, dh_sk.bytes);
}

// ---- small helpers ----

Res<std::vector<std::uint8_t>> unhex(std::size_t n, std::string_view text, PairingError on_error) {
  // n counts bytes, so 32 asks for 64 digits. The caller chooses the error code because the same
  // failure means different things to different callers.
  if (!lower_hex(text, 2 * n)) return std::unexpected(on_error);
  std::vector<std::uint8_t> out(n);
  decode_checked(text, out.data());
  return out;
}

// The parts run together without lengths between them, so "ab" + "c" hashes like "a" + "bc". The
// callers here avoid that by putting a fixed label before parts of fixed size; keep to this when
// adding one.
std::array<std::uint8_t, 32> sha256(std::initializer_list<ByteView> parts) {
  digest::Sha256 hasher;
  for (const auto part : parts)
    hasher.update(std::string_view(reinterpret_cast<const char*>(part.data()), part.size()));
  return hasher.finish();
}

// Reads a JSON number as an integer within plus or minus kMaxSafeInt. 5 and 5.0 both give 5, while
// 5.5 and 2^53 give none.
std::optional<std::int64_t> safe_int(const Json& value) {
  // The unsigned test must come first: the JSON library also calls an unsigned number an integer,
  // and a huge one read as signed could turn negative and pass.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMaxSafeInt)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i > kMaxSafeInt || i < -kMaxSafeInt) return std::nullopt;
    return i;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The range is tested before the cast, because converting a double that does not fit the
    // integer type is undefined in C++.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > static_cast<double>(kMaxSafeInt))
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Runs X25519 between our secret and the other side's public key. The result is raw key agreement
// output; derive_channel_desktop passes it through HKDF before it serves as a key.
Res<Key32> derive_shared(std::span<const std::uint8_t, 32> our_secret, std::string_view peer_pub) {
  std::array<std::uint8_t, 32> peer{};
  if (!sodium_ready() || !decode_fixed(peer_pub, peer)) return std::unexpected(err::bad_peer_key);
  Key32 shared;
  Wiped<32> scalar;
  std::ranges::copy(our_secret, scalar.bytes.begin());
  // libsodium refuses a result of all zeros itself; the second test keeps
  // that promise whatever the library's version.
  if (crypto_scalarmult(shared.data(), scalar.data(), peer.data()) != 0 || all_zero(shared.bytes))
    return std::unexpected(err::bad_peer_key);
  return shared;
}

// ---- link and hello ----

Room hello_room(std::span<const std::uint8_t, 16> code) {
  Room room;
  // The room name and the key come from the same code under different labels, so the name, which
  // relays see, does not reveal the key.
  room.room = hex::encode(sha256({bytes_of("sw-pair-room-v1"), code}));
  if (!hkdf_sha256({}, code, "sw-pair-hello-v1", room.key.data(), room.key.size())) {
    // OpenSSL without HKDF cannot happen on a supported system; a zero key
    // then opens nothing the phone sealed.
  }
  return room;
}

bool is_valid_name(std::string_view name) {
  // These tests come first because the decoder below trusts its input, and front() and back() need
  // at least one character.
  if (name.empty() || name.size() > 40 || !text::utf8_valid(name)) return false;
  const auto cps = code_points(name);
  if (text::is_white_space(cps.front()) || text::is_white_space(cps.back())) return false;
  // White space inside the name is allowed apart from control characters such as tab; the line
  // above concerns just the two ends.
  return std::ranges::none_of(cps, forbidden_in_name);
}

bool valid_port(std::string_view port) {
  // At most five digits keep the value below 100000, so it fits an int before the final test
  // refuses, say, 65536. Refusing a leading zero also refuses port 0.
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
  int value = 0;
  for (const char c : port) value = value * 10 + (c - '0');
  return value <= 65535;
}

// An exact match, so a trailing slash or a query string is not accepted.
bool relay_path(std::string_view path) { return path == "/api/relay" || path == "/relay"; }

// The LAN form is plain ws, a private IPv4 address and an explicit port.
bool is_lan_relay_url(std::string_view url) {
  if (url.size() < 5 || url.size() > 64 || !url.starts_with("ws://")) return false;
  std::string_view authority;
  std::string_view path;
  if (!split_authority(url.substr(5), authority, path)) return false;
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) return false;
  // The split is at the first colon, so a second one falls into the port and fails its digit test.
  return private_ipv4(authority.substr(0, colon)) && valid_port(authority.substr(colon + 1)) && relay_path(path);
}

// The outside form must be encrypted and name a host by DNS. Numeric addresses fail in dns_host,
// and so does a user name before "@", since that sign is not in its alphabet.
bool is_remote_relay_url(std::string_view url) {
  if (url.size() < 6 || url.size() > 200 || !url.starts_with("wss://")) return false;
  std::string_view authority;
  std::string_view path;
  if (!split_authority(url.substr(6), authority, path)) return false;
  std::string_view host = authority;
  // Unlike on the LAN, the port may be left out; a colon with nothing after it is still refused.
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!valid_port(authority.substr(colon + 1))) return false;
  }
  return dns_host(host) && relay_path(path);
}

// An empty list is valid. Duplicates are compared as text, which works because the URL check
// allows a single letter case.
bool valid_relay_list(const std::vector<std::string>& urls) {
  if (urls.size() > 3) return false;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (!is_remote_relay_url(urls[i])) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (urls[j] == urls[i]) return false;
  }
  return true;
}

// The same rule for a JSON value. The count is tested before any text is copied, so an oversized
// list costs nothing.
bool valid_relay_value(const Json& value) {
  if (!value.is_array() || value.size() > 3) return false;
  std::vector<std::string> urls;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    urls.push_back(item.get<std::string>());
  }
  return valid_relay_list(urls);
}

Res<std::string> build_pair_qr(std::string_view sign_pub, std::string_view dh_pub, std::string_view code_hex,
                               std::string_view name, const std::vector<std::string>& relays,
                               std::int64_t expiry_s, const std::optional<std::string>& lan) {
  // After this check just the name needs percent-encoding: keys and code are hex, and the relay
  // URLs consist of characters that may stand in a query. The code's 32 digits are the 16 bytes
  // that hello_room takes.
  if (!lower_hex(sign_pub, 64) || !lower_hex(dh_pub, 64) || !lower_hex(code_hex, 32) || expiry_s <= 0 ||
      !is_valid_name(name) || (lan && !is_lan_relay_url(*lan)) || !valid_relay_list(relays))
    return std::unexpected(err::qr_invalid);
  std::string link = "sablewick://pair?v=1&s=";
  link += sign_pub;
  link += "&x=";
  link += dh_pub;
  link += "&c=";
  link += code_hex;
  link += "&e=";
  link += std::to_string(expiry_s);
  link += "&n=";
  link += percent_encode(name);
  if (lan) {
    link += "&l=";
    link += *lan;
  }
  // The key "r" repeats once for each relay, up to three times, in the list's order.
  for (const auto& relay : relays) {
    link += "&r=";
    link += relay;
  }
  return link;
}

// Accepts a hello only in its exact form and gives one error code whatever was wrong. The time is
// checked for shape here, not against a clock.
Res<Hello> parse_hello(const Json& value) {
  const auto bad = std::unexpected(err::bad_hello);
  if (!value.is_object()) return bad;
  const auto want = value.find("want");
  if (want == value.end() || !want->is_array() || want->size() > 3) return bad;
  std::vector<std::string> wants;
  for (const auto& w : *want) {
    if (!w.is_string()) return bad;
    const auto& s = w.get_ref<const std::string&>();
    if (s != "view" && s != "request" && s != "money") return bad;
    // Each wish may appear once; together with the three allowed words this makes the list a set.
    // An empty list passes.
    if (std::ranges::find(wants, s) != wants.end()) return bad;
    wants.push_back(s);
  }
  // Must come before value.at("ts") below, which throws when the member is missing.
  if (!exact_keys(value, {"v", "t", "phone_sign", "phone_dh", "name", "want", "ts"})) return bad;
  if (!member_is_one(value, "v")) return bad;
  const std::string* t = string_member(value, "t");
  const std::string* phone_sign = string_member(value, "phone_sign");
  const std::string* phone_dh = string_member(value, "phone_dh");
  const std::string* name = string_member(value, "name");
  if (!t || *t != "hello" || !phone_sign || !lower_hex(*phone_sign, 64) || !phone_dh || !lower_hex(*phone_dh, 64) ||
      !name || !is_valid_name(*name))
    return bad;
  const auto ts = safe_int(value.at("ts"));
  if (!ts || *ts < 0) return bad;
  return Hello{*phone_sign, *phone_dh, *name, std::move(wants), *ts};
}

// Gives a short text for comparing keys by eye: the first 5 bytes of the digest as ten hex digits.
// Bytes 1A 2B 3C 4D 5E read "1A2B-3C4D-5E".
Res<std::string> fingerprint(std::string_view sign_pub, std::string_view dh_pub) {
  std::array<std::uint8_t, 32> sign{};
  std::array<std::uint8_t, 32> dh{};
  if (!decode_fixed(sign_pub, sign) || !decode_fixed(dh_pub, dh)) return std::unexpected(err::bad_hex);
  const auto d = sha256({bytes_of("sw-pair-fp-v1"), sign, dh});
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string hexed;
  for (std::size_t i = 0; i < 5; ++i) {
    hexed += kUpper[d[i] >> 4];
    hexed += kUpper[d[i] & 15];
  }
  return hexed.substr(0, 4) + "-" + hexed.substr(4, 4) + "-" + hexed.substr(8, 2);
}

Res<Json> build_accept(const Perms& perms, std::string_view desk_name, const std::optional<std::string>& lan,
                       const std::vector<std::string>& relays, std::int64_t ts_ms, std::int64_t seq) {
  Json accept = Json::object();
  accept["v"] = 1;
  accept["t"] = "accept";
  accept["perms"] = perms.to_value();
  accept["desk_name"] = desk_name;
  accept["lan"] = lan ? Json(*lan) : Json(nullptr);
  accept["relays"] = relays;
  accept["ts"] = ts_ms;
  accept["seq"] = seq;
  // The finished object is checked rather than the arguments, so what leaves here has passed the
  // rules for its JSON form. "accept" is not a channel type, so parse_channel_message could not do
  // this job.
  if (!is_perms(accept["perms"]) || !is_valid_name(desk_name) || (lan && !is_lan_relay_url(*lan)) ||
      !valid_relay_value(accept["relays"]) || ts_ms < 0 || seq < 1)
    return std::unexpected(err::bad_accept);
  return accept;
}

Res<Json> build_reject(const std::optional<std::string>& re, const std::optional<std::string>& reason) {
  // Here "re" has 64 digits, the length of an event id; the "re" of a channel message has 32.
  if (re && !lower_hex(*re, 64)) return std::unexpected(err::bad_reject);
  if (reason && *reason != "code_used" && *reason != "expired" && *reason != "denied")
    return std::unexpected(err::bad_reject);
  Json reject = Json::object();
  reject["v"] = 1;
  reject["t"] = "reject";
  // Absent values are written as null, so the object has the same members in each case.
  reject["re"] = re ? Json(*re) : Json(nullptr);
  reject["reason"] = reason ? Json(*reason) : Json(nullptr);
  return reject;
}

// ---- sealed channel and chat events ----

Json ChatEvent::to_json() const {
  Json event = Json::object();
  event["id"] = id;
  event["pubkey"] = pubkey;
  event["created_at"] = created_at;
  event["kind"] = kind;
  event["tags"] = tags;
  event["content"] = content;
  event["sig"] = sig;
  return event;
}

// The room is the second text of the first tag, or empty when there is none. The view points into
// this event and must not outlive it.
std::string_view ChatEvent::room() const noexcept {
  if (tags.empty() || tags.front().size() < 2) return {};
  return tags.front()[1];
}

// Computes the desk's end of the channel. The phone must feed in the same code and keys in the
// same order to reach the same key, room name and check number.
Res<Channel> derive_channel_desktop(std::span<const std::uint8_t, 32> desk_dh_secret,
                                    std::span<const std::uint8_t, 16> code, std::string_view desk_sign,
                                    std::string_view desk_dh, std::string_view phone_sign,
                                    std::string_view phone_dh) {
  auto shared = derive_shared(desk_dh_secret, phone_dh);
  if (!shared) return std::unexpected(err::bad_peer_key);
  std::array<std::uint8_t, 32> desk_sign_b{};
  std::array<std::uint8_t, 32> desk_dh_b{};
  std::array<std::uint8_t, 32> phone_sign_b{};
  std::array<std::uint8_t, 32> phone_dh_b{};
  if (!decode_fixed(desk_sign, desk_sign_b) || !decode_fixed(desk_dh, desk_dh_b) ||
      !decode_fixed(phone_sign, phone_sign_b) || !decode_fixed(phone_dh, phone_dh_b))
    return std::unexpected(err::bad_peer_key);
  // This digest covers the code and all four public keys and becomes the HKDF salt, so a
  // difference in a single one of them gives another key and another check number. The order is
  // part of the protocol.
  const auto th = sha256({bytes_of("sw-pair-th-v1"), code, desk_sign_b, desk_dh_b, phone_sign_b, phone_dh_b});
  Channel channel;
  Wiped<32> sas_bytes;
  // Two labels give two unrelated outputs, so showing the check number on a screen does not expose
  // the channel key.
  if (!hkdf_sha256(th, shared->bytes, "sw-pair-channel-v1", channel.key.data(), 32) ||
      !hkdf_sha256(th, shared->bytes, "sw-pair-sas-v1", sas_bytes.data(), 32))
    return std::unexpected(err::bad_peer_key);
  channel.room = hex::encode(sha256({bytes_of("sw-pair-chroom-v1"), channel.key.bytes}));
  // The first four bytes are read with the highest first: 00 0F 42 41 is 1000001, and modulo
  // 1000000 that leaves 1, shown as "000001".
  const std::uint32_t number = (std::uint32_t{sas_bytes.bytes[0]} << 24) | (std::uint32_t{sas_bytes.bytes[1]} << 16) |
                               (std::uint32_t{sas_bytes.bytes[2]} << 8) | std::uint32_t{sas_bytes.bytes[3]};
  char sas[8];
  std::snprintf(sas, sizeof sas, "%06u", static_cast<unsigned>(number % 1000000u));
  channel.sas = sas;
  return channel;
}

// This text is authenticated but not encrypted. Sealing and opening must build it byte for byte
// alike; it ties a ciphertext to its room, sender and time, so one copied into another event does
// not open.
std::string aad(std::string_view room, std::string_view pubkey, std::int64_t created_at) {
  return Json::array({1, room, pubkey, created_at}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::array<std::uint8_t, 32>> hash_event(std::string_view pubkey, std::int64_t created_at,
                                                       const std::vector<std::vector<std::string>>& tags,
                                                       std::string_view content) {
  // The kind is fixed at 42, the one kind that verify_chat_event accepts. No digest comes back
  // when the parts cannot be serialised.
  const auto text = relay::serialise_for_id(pubkey, created_at, 42, Json(tags), content);
  if (!text) return std::nullopt;
  return digest::sha256(*text);
}

Sealed::~Sealed() { secret::wipe(plaintext); }

// Encrypts the message for the room and signs the result as an event. The steps build on each
// other: the time goes into the authenticated text, the ciphertext into the id, and the id into
// the signature.
Res<Sealed> seal_message(const Room& room, const DeviceKeys& keys, const Json& message, std::int64_t now_ms,
                         const SealOptions& options) {
  if (auto guard = assert_no_secret_fields(message, 0); !guard) return std::unexpected(guard.error());
  Sealed sealed;
  try {
    // Serialising throws when a string in the message is not valid UTF-8; that becomes an ordinary
    // error here.
    sealed.plaintext = message.dump();
  } catch (const std::exception&) {
    return std::unexpected(err::bad_message);
  }
  if (sealed.plaintext.empty() || sealed.plaintext.size() > kMaxPlaintext)
    return std::unexpected(err::message_too_large);
  // Rounded toward negative infinity, so a time before 1970 stays negative.
  const std::int64_t created_at = now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0);
  // Thanks to the rounding, -1 ms gives -1 second and is refused; plain division would have given
  // 0 and let it pass.
  if (created_at < 0 || created_at > kMaxSafeInt) return std::unexpected(err::bad_time);
  if (!sodium_ready()) return std::unexpected(err::seal_failed);

  std::array<std::uint8_t, kNonceBytes> nonce{};
  // A caller may fix the nonce, but it must not repeat under the same key, or the encryption loses
  // its protection. The random 24 bytes are long enough that repeats are not a practical concern.
  if (options.nonce)
    nonce = *options.nonce;
  else
    randombytes_buf(nonce.data(), nonce.size());
  const std::string& pubkey = keys.sign_pub;
  const std::string ad = aad(room.room, pubkey, created_at);
  std::vector<std::uint8_t> ct(sealed.plaintext.size() + kTagBytes);
  unsigned long long ct_len = 0;
  Key32 key = room.key;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          ct.data(), &ct_len, reinterpret_cast<const std::uint8_t*>(sealed.plaintext.data()), sealed.plaintext.size(),
          reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size(), nullptr, nonce.data(), key.data()) != 0)
    return std::unexpected(err::seal_failed);
  ct.resize(ct_len);

  ChatEvent& event = sealed.event;
  event.pubkey = pubkey;
  event.created_at = created_at;
  event.kind = 42;
  event.tags = canonical_tags(room.room);
  event.content.reserve(kContentPrefix.size() + 2 * kNonceBytes + 1 + 2 * ct.size());
  event.content += kContentPrefix;
  event.content += hex::encode(nonce);
  event.content += ':';
  event.content += hex::encode(ct);
  // The id covers the content, so it can be computed only once the content is complete.
  const auto id = hash_event(pubkey, created_at, event.tags, event.content);
  if (!id) return std::unexpected(err::bad_message);
  event.id = hex::encode(*id);

  std::array<std::uint8_t, 32> aux{};
  if (options.aux_rand)
    aux = *options.aux_rand;
  else
    randombytes_buf(aux.data(), aux.size());
  std::array<std::uint8_t, 64> sig{};
  if (!secp256k1_schnorrsig_sign32(sign_context(), sig.data(), id->data(), &keys.sign_pair, aux.data()))
    return std::unexpected(err::seal_failed);
  secret::wipe(aux.data(), aux.size());
  event.sig = hex::encode(sig);
  // The plaintext travels with the event inside Sealed and is wiped when that object is destroyed.
  return sealed;
}

Opened::~Opened() { secret::wipe(message); }

// Checks an untrusted event from the outside in: members, kind, hex lengths, time, tags, content
// layout, then id and signature. What it returns is rebuilt from the checked values, so further
// members of the input are left behind.
Res<ChatEvent> verify_chat_event(const Json& event) {
  const auto bad = std::unexpected(err::bad_event);
  if (!event.is_object()) return bad;
  const std::string* id = string_member(event, "id");
  const std::string* pubkey = string_member(event, "pubkey");
  const std::string* sig = string_member(event, "sig");
  const std::string* content = string_member(event, "content");
  if (!id || !pubkey || !sig || !content) return bad;
  const auto kind_it = event.find("kind");
  if (kind_it == event.end()) return bad;
  const auto kind = safe_int(*kind_it);
  if (!kind || *kind != 42) return bad;
  if (!lower_hex(*id, 64) || !lower_hex(*pubkey, 64) || !lower_hex(*sig, 128)) return bad;
  const auto created_it = event.find("created_at");
  if (created_it == event.end()) return bad;
  const auto created_at = safe_int(*created_it);
  if (!created_at || *created_at < 0) return bad;
  const auto tags = event.find("tags");
  if (tags == event.end() || !tags->is_array() || tags->empty()) return bad;
  const Json& first = tags->front();
  if (!first.is_array() || first.size() < 2 || !first[1].is_string()) return bad;
  const auto& room = first[1].get_ref<const std::string&>();
  if (!lower_hex(room, 64)) return bad;
  // Compares the whole tag list, so an additional tag, another order or a third element in a tag
  // is refused.
  if (*tags != tags_json(room)) return bad;
  if (content->size() > kMaxContent) return bad;
  // The layout check is cheap and refuses most junk before any hashing or
  // curve arithmetic; every failure gives the same code whatever its order.
  std::string_view nonce;
  std::string_view ct;
  if (!split_content(*content, nonce, ct)) return bad;

  ChatEvent checked;
  checked.id = *id;
  checked.pubkey = *pubkey;
  checked.created_at = *created_at;
  checked.kind = 42;
  checked.tags = canonical_tags(room);
  checked.content = *content;
  checked.sig = *sig;
  // The relay's own test: id as the digest of its serialisation, a valid key
  // and a valid signature. Given the canonical form, so a kind of 42.0 or a
  // created_at of 5.0 hashes as the integers they are.
  if (!relay::verify(checked.to_json())) return bad;
  return checked;
}

// Verifies, decrypts and parses in one go. A wrong room, a bad signature, a wrong key and broken
// JSON share one error code, so a caller learns nothing about the stage that failed.
Res<Opened> open_message(const Room& room, const Json& event) {
  const auto fail = std::unexpected(err::open_failed);
  auto checked = verify_chat_event(event);
  // The event must name the room whose key is about to be used.
  if (!checked || checked->room() != room.room) return fail;
  std::string_view nonce_hex;
  std::string_view ct_hex;
  if (!split_content(checked->content, nonce_hex, ct_hex) || !sodium_ready()) return fail;
  std::array<std::uint8_t, kNonceBytes> nonce{};
  decode_checked(nonce_hex, nonce.data());
  std::vector<std::uint8_t> ct(ct_hex.size() / 2);
  decode_checked(ct_hex, ct.data());
  const std::string ad = aad(room.room, checked->pubkey, checked->created_at);
  // split_content guarantees at least 17 bytes of ciphertext, so the subtraction cannot wrap below
  // zero and at least one byte remains.
  std::string plain(ct.size() - kTagBytes, '\0');
  unsigned long long plain_len = 0;
  Key32 key = room.key;
  // Erases the decrypted text on each way out, including the failures after decryption.
  struct WipePlain {
    std::string& text;
    ~WipePlain() { secret::wipe(text); }
  } wipe_plain{plain};
  // Decryption also checks the tag over the ciphertext and ad, so an altered byte or a wrong key
  // fails here.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<std::uint8_t*>(plain.data()), &plain_len, nullptr,
                                                 ct.data(), ct.size(), reinterpret_cast<const std::uint8_t*>(ad.data()),
                                                 ad.size(), nonce.data(), key.data()) != 0)
    return fail;
  plain.resize(plain_len);
  if (plain.empty() || !text::utf8_valid(plain) || blank_or_bom(plain)) return fail;
  // The parser would skip a leading byte order mark, but no JSON text starts
  // with one and the phone's own parser refuses it.
  if (plain.starts_with("\xEF\xBB\xBF")) return fail;
  Opened opened;
  opened.message = json_in::read(plain);
  if (opened.message.is_discarded()) return fail;
  // Moved last, because nonce_hex and ct_hex are views into the content of checked.
  opened.event = std::move(*checked);
  return opened;
}

// Walks arrays and objects and looks at member names, not at values: a secret stored under a
// harmless name is not noticed. Depth 16 passes and 17 fails, which also bounds the recursion.
Res<void> assert_no_secret_fields(const Json& value, int depth) {
  if (depth > static_cast<int>(kMaxDepth)) return std::unexpected(err::message_too_deep);
  if (value.is_array()) {
    for (const auto& item : value)
      if (auto r = assert_no_secret_fields(item, depth + 1); !r) return r;
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (secret_looking(key)) return std::unexpected(err::secret_field);
      if (auto r = assert_no_secret_fields(item, depth + 1); !r) return r;
    }
  }
  return {};
}

Res<Json> build_channel_message(std::string_view type, std::string_view id, std::int64_t seq, std::int64_t ts_ms,
                                const Json& body) {
  Json message = Json::object();
  message["v"] = 1;
  message["t"] = type;
  message["id"] = id;
  message["seq"] = seq;
  message["ts"] = ts_ms;
  message["body"] = body;
  // The new message goes through the same parser that incoming ones meet, so a wrong id, sequence
  // number or body is caught before sending. The direction is left open because the sender's side
  // is not known here.
  return parse_channel_message(message, Direction::either);
}

// Version and type are tested before the exact member list, so a message from another version is
// reported as such even if its members differ. Whether seq follows the last one is not judged
// here.
Res<Json> parse_channel_message(const Json& message, Direction direction) {
  if (!message.is_object()) return std::unexpected(err::bad_message);
  if (!member_is_one(message, "v")) return std::unexpected(err::bad_version);
  const std::string* type = string_member(message, "t");
  if (!type || !type_allowed(*type, direction)) return std::unexpected(err::unknown_type);
  const auto bad = std::unexpected(err::bad_message);
  // Must precede the at() calls below, which throw when a member is missing.
  if (!exact_keys(message, {"v", "t", "id", "seq", "ts", "body"})) return bad;
  const std::string* id = string_member(message, "id");
  if (!id || !lower_hex(*id, 32)) return bad;
  const auto seq = safe_int(message.at("seq"));
  if (!seq || *seq < 1) return bad;
  const auto ts = safe_int(message.at("ts"));
  if (!ts || *ts < 0) return bad;
  const Json& body = message.at("body");
  if (!body.is_object() || !valid_body(*type, body)) return bad;
  return message;
}

// ---- requests and permissions ----

Json Perms::to_value() const {
  // These four names must match the list in is_perms, which refuses both a missing and an
  // additional member.
  Json value = Json::object();
  value["view"] = view;
  value["request"] = request;
  value["money"] = money;
  value["daily_limit_rvn"] = daily_limit_rvn;
  return value;
}

bool valid_body(std::string_view type, const Json& body) {
  if (!body.is_object()) return false;
  // The "re" member is required, but further members are left alone, since an answer carries its
  // own data beside it.
  if (is_re_type(type)) {
    const std::string* re = string_member(body, "re");
    return re && lower_hex(*re, 32);
  }
  if (type == "relays") {
    if (!exact_keys(body, {"lan", "relays"})) return false;
    const Json& lan = body.at("lan");
    if (!lan.is_null() && !(lan.is_string() && is_lan_relay_url(lan.get_ref<const std::string&>()))) return false;
    return valid_relay_value(body.at("relays"));
  }
  if (type == "req.send") return valid_send_body(body);
  // Other types, such as "ping" or "view.sales", need just an object.
  return true;
}

bool is_perms(const Json& value) {
  if (!exact_keys(value, {"view", "request", "money", "daily_limit_rvn"})) return false;
  if (!value.at("view").is_boolean() || !value.at("request").is_boolean()) return false;
  const std::string* money = string_member(value, "money");
  if (!money || (*money != "phone" && *money != "desktop")) return false;
  const auto limit = safe_int(value.at("daily_limit_rvn"));
  // No upper limit is applied here: a limit above 1000 is valid in form, and authorize decides
  // what it is worth.
  return limit && *limit >= 0;
}

std::string_view decision_text(Decision decision) noexcept {
  switch (decision) {
    case Decision::process:
      return "process";
    case Decision::desktop_confirm:
      return "desktop_confirm";
    case Decision::automatic:
      return "auto";
  }
  // Reached just for a value outside the enum, which a cast could produce.
  return "process";
}

// Decides what happens to a phone's message: process it, ask the owner on the desktop, pay
// automatically, or refuse. spent_rvn_today is what already counts against the daily limit, and
// the caller has to keep that total.
Res<Decision> authorize(const Json& perms, std::string_view type, const Json& body_in, double spent_rvn_today) {
  if (!is_perms(perms)) return std::unexpected(err::not_permitted);
  const bool view = perms.at("view").get<bool>();
  const bool request = perms.at("request").get<bool>();
  static const Json kEmpty = Json::object();
  // A body that is no object is treated as an empty one, so the look-ups below find nothing and a
  // payment ends as bad_request.
  const Json& body = body_in.is_object() ? body_in : kEmpty;

  // These need no permission, so a phone without rights can still show that it is there and end
  // the pairing.
  if (type == "ping" || type == "pong" || type == "unpair") return Decision::process;
  if (type == "view.certs" || type == "view.sales" || type == "view.wallet") {
    if (!view) return std::unexpected(err::not_permitted);
    return Decision::process;
  }
  if (type == "req.guestqr") {
    if (!request) return std::unexpected(err::not_permitted);
    return Decision::process;
  }
  if (type == "req.cert") {
    if (!request) return std::unexpected(err::not_permitted);
    return Decision::desktop_confirm;
  }
  if (type != "req.send") return std::unexpected(err::unknown_type);

  if (!request) return std::unexpected(err::not_permitted);
  const auto amount = body.find("amount_rvn");
  if (amount == body.end() || !amount->is_number() || !string_member(body, "to"))
    return std::unexpected(err::bad_request);
  const auto amount_sats = rvn_to_sats(amount->get<double>());
  // An amount finer than eight decimals has no exact value in the smallest unit and is refused
  // instead of rounded.
  if (!amount_sats || *amount_sats == 0) return std::unexpected(err::bad_request);
  // With "desktop" the owner confirms each payment, so the daily limit is not consulted.
  if (perms.at("money").get_ref<const std::string&>() == "desktop") return Decision::desktop_confirm;
  const auto approved = body.find("approved_on_phone");
  // An asset transfer goes to the owner as well, because the daily limit is counted in RVN and
  // cannot measure it. A missing approval leads to the question, not to a refusal.
  if (approved == body.end() || !approved->is_boolean() || !approved->get<bool>() || body.contains("asset"))
    return Decision::desktop_confirm;
  const auto spent_sats = rvn_to_sats(spent_rvn_today);
  // A total that cannot be converted leads to refusal; counting it as zero would open the full
  // limit again.
  if (!spent_sats) return std::unexpected(err::not_permitted);
  const auto limit = *safe_int(perms.at("daily_limit_rvn"));
  // A limit of 5 becomes 500000000 units. Above 1000 the cap is 0, and since the amount is at
  // least 1 here, nothing is paid automatically.
  const std::uint64_t cap = limit <= 1000 ? static_cast<std::uint64_t>(limit) * 100'000'000u : 0;
  // The first test keeps the sum from overflowing. With a limit of 5 and 4.5 spent, 0.5 makes
  // exactly 500000000 and passes, while 0.6 is over_limit.
  if (*amount_sats <= std::numeric_limits<std::uint64_t>::max() - *spent_sats && *amount_sats + *spent_sats <= cap)
    return Decision::automatic;
  return std::unexpected(err::over_limit);
}

// Converts by way of decimal text rather than by multiplying, because a product such as 0.29 * 100
// already falls just short of 29 in a double and would be cut to 28.
std::optional<std::uint64_t> rvn_to_sats(double rvn) {
  if (!std::isfinite(rvn) || rvn < 0 || rvn > 21'000'000'000.0) return std::nullopt;
  if (rvn == 0) return 0;  // also -0, whose text would carry a sign
  // to_chars rounds to nearest exactly and ignores the locale.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, rvn, std::chars_format::fixed, 8);
  if (written.ec != std::errc()) return std::nullopt;
  const auto n = static_cast<std::size_t>(written.ptr - text);
  double back = 0;
  // Reading the text back must give the same double. 0.1 is written as 0.10000000 and returns to
  // 0.1; 1.000000001 is written as 1.00000000, returns as 1 and is refused.
  if (const auto r = std::from_chars(text, written.ptr, back); r.ec != std::errc() || r.ptr != written.ptr ||
                                                              back != rvn)
    return std::nullopt;
  const std::string_view s(text, n);
  const auto dot = s.find('.');
  // Exactly eight decimals mean that the digits after the point are already a count of the
  // smallest unit.
  if (dot == std::string_view::npos || s.size() - dot - 1 != 8) return std::nullopt;
  std::uint64_t whole = 0;
  std::uint64_t frac = 0;
  if (std::from_chars(s.data(), s.data() + dot, whole).ec != std::errc() ||
      std::from_chars(s.data() + dot + 1, s.data() + s.size(), frac).ec != std::errc())
    return std::nullopt;
  // 1.05 splits into 1 and "05000000", giving 100000000 + 5000000. The largest accepted amount
  // makes 2.1 * 10^18, which fits in 64 bits.
  return whole * 100'000'000u + frac;
}

}  // namespace pairing::proto
