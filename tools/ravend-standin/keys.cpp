/*
 * Turns recovery words into a seed, the seed into a tree of secp256k1 keys, and those keys into
 * signatures over transaction digests and text messages. Entropy becomes words, the words are
 * stretched into 64 bytes, master splits these into a key and chain code, and derive walks down
 * with child. Signing and checking share one curve context and the same hash helpers, so both
 * sides work on identical bytes. Failures inside the crypto libraries throw, while words,
 * signatures or child indexes that don't work out mostly come back as nullopt or false.
 */
#include "keys.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace keys {
namespace {

// The include supplies the string literal itself: words separated by newlines, which word_list
// splits.
constexpr std::string_view kEnglish =
#include "bip39_english.inc"
    ;

// Hashed in front of each text by message_hash, so a message signature can't double as one over a
// transaction. Changing a byte here makes earlier signatures recover a different key.
constexpr std::string_view kMessagePrefix = "Dirad Signed Message:\n";

// One context for the whole process, blinded once against timing side channels.
const secp256k1_context* context() {
  // The static is set up on first use, once even with several threads. If the lambda throws, it
  // stays unset and the next call tries again. The context is kept until the process ends.
  static const secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const auto seed = codec::random_bytes(32);
    if (secp256k1_context_randomize(c, seed.data()) != 1)
      throw std::runtime_error("secp256k1 blinding failed");
    return c;
  }();
  return ctx;
}

// The key derivation below uses the 64 bytes in two halves: the left 32 as key or tweak, the right
// 32 as chain code.
std::array<std::uint8_t, 64> hmac_sha512(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int size = 0;
  if (HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
           &size) == nullptr) {
    throw std::runtime_error("HMAC-SHA512 failed");
  }
  return out;
}

// Key derivation hashes the child index high byte first: 0x80000001 goes out as 80 00 00 01. This
// is the opposite order to put_size.
void put_u32_be(codec::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Bitcoin's compact size: one byte below 253, otherwise a marker and the number low byte first.
// 252 gives FC, 253 gives FD FD 00, and 65536 gives FE 00 00 01 00.
void put_size(codec::Bytes& out, std::size_t n) {
  if (n < 0xFD) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(0xFD);
    for (int i = 0; i < 2; ++i)
      out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  } else if (n <= 0xFFFFFFFFU) {
    out.push_back(0xFE);
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  } else {
    out.push_back(0xFF);
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i)));
  }
}

// Throws on a malformed key, so it suits keys the program holds itself; verify_der parses on its
// own to answer false instead.
secp256k1_pubkey parse_pub(const PubKey& key) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_parse(context(), &pub, key.data(), key.size()) != 1)
    throw std::runtime_error("bad public key");
  return pub;
}

PubKey serialize_pub(const secp256k1_pubkey& pub) {
  PubKey out{};
  std::size_t size = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &size, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace

codec::Hash256 sha256(std::span<const std::uint8_t> data) {
  codec::Hash256 out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return out;
}

address::Hash160 hash160(std::span<const std::uint8_t> data) {
  const auto once = sha256(data);
  address::Hash160 out{};
  unsigned int size = 0;
  if (EVP_Digest(once.data(), once.size(), out.data(), &size, EVP_ripemd160(), nullptr) != 1)
    throw std::runtime_error("RIPEMD-160 failed");
  return out;
}

// ---------------------------------------------------------------------------

const std::vector<std::string>& word_list() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < kEnglish.size()) {
      auto end = kEnglish.find('\n', start);
      if (end == std::string_view::npos) end = kEnglish.size();
      if (end > start) out.emplace_back(kEnglish.substr(start, end - start));
      start = end + 1;
    }
    // A word stands for 11 bits, and 2 to the 11th is 2048, so with this count no index in
    // words_from_entropy can run past the list.
    if (out.size() != 2048) throw std::runtime_error("the embedded word list does not hold 2048 words");
    return out;
  }();
  return words;
}

std::string words_from_entropy(std::span<const std::uint8_t> entropy) {
  if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4 != 0)
    throw std::invalid_argument("entropy must be 16 to 32 bytes in steps of 4");
  const auto check = sha256(entropy);
  // One checksum bit per 32 bits of entropy. 16 bytes give 128 + 4 = 132 bits, or 12 words; 32
  // bytes give 256 + 8 = 264 bits, or 24 words.
  const std::size_t bits = entropy.size() * 8 + entropy.size() / 4;
  auto bit = [&](std::size_t i) {
    // Bits are read high bit first, running on from the entropy into the start of its SHA-256.
    const std::uint8_t byte = i < entropy.size() * 8 ? entropy[i / 8] : check[(i - entropy.size() * 8) / 8];
    return (byte >> (7 - i % 8)) & 1;
  };
  std::string out;
  for (std::size_t w = 0; w < bits / 11; ++w) {
    unsigned index = 0;
    for (std::size_t k = 0; k < 11; ++k)
      index = (index << 1) | static_cast<unsigned>(bit(w * 11 + k));
    if (!out.empty()) out += ' ';
    out += word_list()[index];
  }
  return out;
}

std::string new_words() {
  return words_from_entropy(codec::random_bytes(16));
}

// Reverses words_from_entropy and compares the checksum. The result is in lower case with single
// spaces; seed_from_words hashes its input byte for byte, so it needs this form to give the same
// seed however the words were typed.
std::optional<std::string> checked_words(std::string_view words) {
  std::vector<unsigned> indexes;
  std::string normal;
  std::size_t start = 0;
  const auto& list = word_list();
  while (start < words.size()) {
    const auto space = words.find_first_of(" \t\r\n", start);
    const auto end = space == std::string_view::npos ? words.size() : space;
    if (end > start) {
      std::string word(words.substr(start, end - start));
      for (auto& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The binary search relies on the word list being in byte order; the position found is the
      // word's 11-bit value.
      const auto it = std::lower_bound(list.begin(), list.end(), word);
      if (it == list.end() || *it != word) return std::nullopt;
      indexes.push_back(static_cast<unsigned>(it - list.begin()));
      if (!normal.empty()) normal += ' ';
      normal += word;
    }
    start = end + 1;
  }
  if (indexes.size() < 12 || indexes.size() > 24 || indexes.size() % 3 != 0) return std::nullopt;
  const std::size_t bits = indexes.size() * 11;
  // 12 words: 132 / 33 = 4 checksum bits, leaving 128 bits or 16 bytes of entropy. The count test
  // above keeps both divisions exact.
  const std::size_t check_bits = bits / 33;
  codec::Bytes entropy((bits - check_bits) / 8, 0);
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < bits; ++i) {
    const unsigned b = (indexes[i / 11] >> (10 - i % 11)) & 1;
    if (i < entropy.size() * 8) {
      entropy[i / 8] = static_cast<std::uint8_t>(entropy[i / 8] | (b << (7 - i % 8)));
    } else {
      check = static_cast<std::uint8_t>((check << 1) | b);
    }
  }
  const auto digest = sha256(entropy);
  // The checksum is the top check_bits of the digest: 12 words shift by 4 and compare four bits,
  // 24 words shift by 0 and compare the whole byte.
  if ((digest[0] >> (8 - check_bits)) != check) return std::nullopt;
  return normal;
}

// Doesn't check the words, so any text gives a seed. An empty pass phrase leaves "mnemonic" alone
// as the salt, and a different pass phrase gives a different seed rather than an error.
std::array<std::uint8_t, 64> seed_from_words(std::string_view words, std::string_view passphrase) {
  // Byte for byte, without Unicode normalisation: the program derives its own
  // keys from these words the same way, so a non-ASCII pass phrase must agree.
  const std::string password(words);
  const std::string salt = "mnemonic" + std::string(passphrase);
  std::array<std::uint8_t, 64> out{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        2048, EVP_sha512(), static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

// ---------------------------------------------------------------------------

ExtKey master(std::span<const std::uint8_t> seed) {
  // Fixed by BIP32; another value would give other keys for the same words.
  static constexpr std::string_view kKey = "Bitcoin seed";
  const auto i =
      hmac_sha512(std::span(reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size()), seed);
  ExtKey out;
  std::copy(i.begin(), i.begin() + 32, out.key.begin());
  std::copy(i.begin() + 32, i.end(), out.chain.begin());
  if (!valid_secret(out.key)) throw std::runtime_error("this seed gives no master key");
  return out;
}

// A hardened index hashes a zero byte and the secret key, any other the 33-byte public key, so
// both hash 37 bytes with the index. Only the second kind can be followed from the public side.
std::optional<ExtKey> child(const ExtKey& parent, std::uint32_t index) {
  codec::Bytes data;
  if (index >= kHardened) {
    data.push_back(0);
    data.insert(data.end(), parent.key.begin(), parent.key.end());
  } else {
    const auto pub = public_key(parent.key);
    data.insert(data.end(), pub.begin(), pub.end());
  }
  put_u32_be(data, index);
  const auto i = hmac_sha512(parent.chain, data);
  ExtKey out;
  // The tweak is added in place, so out must start as the parent's key.
  out.key = parent.key;
  // Fails when the left half is not below the group order or the sum is zero.
  if (secp256k1_ec_seckey_tweak_add(context(), out.key.data(), i.data()) != 1) return std::nullopt;
  std::copy(i.begin() + 32, i.end(), out.chain.begin());
  return out;
}

// Hashes the same bytes as the secret version does for a plain index, so it reaches the public key
// of that same child. Hardened children need the secret and give nullopt.
std::optional<ExtPub> child(const ExtPub& parent, std::uint32_t index) {
  if (index >= kHardened) return std::nullopt;
  codec::Bytes data(parent.key.begin(), parent.key.end());
  put_u32_be(data, index);
  const auto i = hmac_sha512(parent.chain, data);
  secp256k1_pubkey pub = parse_pub(parent.key);
  if (secp256k1_ec_pubkey_tweak_add(context(), &pub, i.data()) != 1) return std::nullopt;
  ExtPub out;
  out.key = serialize_pub(pub);
  std::copy(i.begin() + 32, i.end(), out.chain.begin());
  return out;
}

ExtPub neuter(const ExtKey& key) {
  return ExtPub{public_key(key.key), key.chain};
}

// An empty path returns the root itself. A step without a valid key ends the walk with nullopt; no
// neighbouring index is tried in its place.
std::optional<ExtKey> derive(const ExtKey& root, std::span<const std::uint32_t> path) {
  ExtKey k = root;
  for (const auto index : path) {
    auto next = child(k, index);
    if (!next) return std::nullopt;
    k = *next;
  }
  return k;
}

// ---------------------------------------------------------------------------

bool valid_secret(const Secret& secret) {
  return secp256k1_ec_seckey_verify(context(), secret.data()) == 1;
}

Secret random_secret() {
  // A draw of zero or not below the group order is thrown away and redrawn, which almost never
  // happens.
  for (;;) {
    Secret s{};
    const auto bytes = codec::random_bytes(s.size());
    std::copy(bytes.begin(), bytes.end(), s.begin());
    if (valid_secret(s)) return s;
  }
}

PubKey public_key(const Secret& secret) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(context(), &pub, secret.data()) != 1)
    throw std::runtime_error("bad secret key");
  return serialize_pub(pub);
}

codec::Bytes sign_der(const Secret& secret, const codec::Hash256& digest) {
  secp256k1_ecdsa_signature sig;
  // RFC 6979 nonces; the library always answers the low-S form.
  if (secp256k1_ecdsa_sign(context(), &sig, digest.data(), secret.data(), nullptr, nullptr) != 1)
    throw std::runtime_error("signing failed");
  // 72 bytes is the longest DER form: 6 of framing and two numbers of up to 33. The serializer
  // sets size to the length used, and the rest is cut off.
  codec::Bytes der(72);
  std::size_t size = der.size();
  secp256k1_ecdsa_signature_serialize_der(context(), der.data(), &size, &sig);
  der.resize(size);
  return der;
}

bool verify_der(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> der,
                const codec::Hash256& digest) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_parse(context(), &pub, pubkey.data(), pubkey.size()) != 1) return false;
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_der(context(), &sig, der.data(), der.size()) != 1) return false;
  // The library's verify accepts only low-S signatures, so a high-S one is brought to its low form
  // first and can still pass. Callers that care about the difference ask high_s.
  secp256k1_ecdsa_signature_normalize(context(), &sig, &sig);
  return secp256k1_ecdsa_verify(context(), &sig, digest.data(), &pub) == 1;
}

// Also false when the bytes don't parse, so false alone doesn't mean a well-formed low-S
// signature.
bool high_s(std::span<const std::uint8_t> der) {
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_der(context(), &sig, der.data(), der.size()) != 1) return false;
  return secp256k1_ecdsa_signature_normalize(context(), nullptr, &sig) == 1;
}

// Prefix and message each go in behind their length, then the whole is hashed twice. For "hi" the
// data is 16 (22 bytes of prefix), the prefix, 02, 68 69.
codec::Hash256 message_hash(std::string_view message) {
  codec::Bytes data;
  put_size(data, kMessagePrefix.size());
  data.insert(data.end(), kMessagePrefix.begin(), kMessagePrefix.end());
  put_size(data, message.size());
  data.insert(data.end(), message.begin(), message.end());
  return codec::sha256d(data);
}

std::array<std::uint8_t, 65> sign_message(const Secret& secret, std::string_view message) {
  const auto digest = message_hash(message);
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), secret.data(), nullptr, nullptr) != 1)
    throw std::runtime_error("signing failed");
  std::array<std::uint8_t, 65> out{};
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data() + 1, &recid, &sig);
  // The header byte carries the recovery id, 0 to 3, and 4 for a compressed key, so it runs from
  // 31 to 34; id 1 gives 32.
  out[0] = static_cast<std::uint8_t>(27 + recid + 4);  // the wallet's keys are compressed
  return out;
}

// Recovers the key from the signature and answers its hash. A signature over another text usually
// still recovers some key, so a result proves nothing until the caller compares it with the
// expected address.
std::optional<address::Hash160> message_signer(std::span<const std::uint8_t> signature,
                                               std::string_view message) {
  if (signature.size() != 65 || signature[0] < 27 || signature[0] > 34) return std::nullopt;
  // Undoes sign_message's header: 32 - 27 = 5, so id 1 and the compressed bit set. Headers 27 to
  // 30 mean an uncompressed key.
  const int recid = (signature[0] - 27) & 3;
  const bool compressed = ((signature[0] - 27) & 4) != 0;
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, signature.data() + 1, recid) != 1)
    return std::nullopt;
  const auto digest = message_hash(message);
  secp256k1_pubkey pub;
  if (secp256k1_ecdsa_recover(context(), &pub, &sig, digest.data()) != 1) return std::nullopt;
  std::array<std::uint8_t, 65> raw{};
  // The two forms of one key hash to different addresses, so the form the header names must be the
  // one hashed.
  std::size_t size = compressed ? 33 : 65;
  secp256k1_ec_pubkey_serialize(context(), raw.data(), &size, &pub,
                                compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
  return hash160(std::span(raw.data(), size));
}

}  // namespace keys
