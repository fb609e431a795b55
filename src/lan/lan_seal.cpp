/*
 * Seals log entries into an encrypted JSON chunk and opens such chunks again, and derives the id
 * of a pushed chunk. Both directions rebuild the associated data from the caller's header instead
 * of sending it, so a header that differs at the two ends shows up as an authentication failure.
 * Opening goes from shape to key generation, Base64, decryption, strict parsing and finally the
 * entries, and each step relies on what the one before has established.
 */
#include "lan/lan_seal.h"

#include <algorithm>
#include <utility>

#include <sodium.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"
#include "lan/lan_cert.h"
#include "lan/lan_proof.h"

namespace lan_seal {

namespace {

// First element of both the associated data and the chunk id text, so changing it makes sealed
// chunks unopenable and gives the same entries new ids.
constexpr std::string_view kChunkTag = "SABLEWICK-LAN-CHUNK-V1";
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// libsodium takes nonce and key as bare pointers without lengths; these checks tie the array sizes
// used here to the number of bytes it reads.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

// libsodium picks its fastest code on first use; sodium_init is safe to call
// from any thread and any number of times.
void sodium_ready() {
  static const int once = sodium_init();
  (void)once;
}

ChunkError malformed(std::string word) { return {ChunkError::Kind::malformed, std::move(word)}; }
ChunkError too_large(std::string word) { return {ChunkError::Kind::too_large, std::move(word)}; }

// Upper-case digits are refused, so a value has one spelling. Equal limits demand an exact length.
bool lower_hex_of(const Json& value, std::size_t min_chars, std::size_t max_chars) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() < min_chars || s.size() > max_chars) return false;
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The JSON library may hold a non-negative integer as signed or unsigned, so both are accepted. A
// signed 5 passes; -1 and the float 1.0 do not.
bool integer_up_to_max(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMaxKeyVersion;
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) <= kMaxKeyVersion;
  }
  return false;
}

// UTF-16 code units of a UTF-8 text, counted from its lead bytes: a four-byte
// sequence is a surrogate pair, continuation bytes add nothing.
std::size_t utf16_units(std::string_view s) {
  // For example, "a" followed by one four-byte emoji counts 1 + 2 = 3 units.
  std::size_t units = 0;
  for (const unsigned char b : s) {
    if (b < 0x80 || (b >= 0xC0 && b < 0xF0))
      units += 1;
    else if (b >= 0xF0)
      units += 2;
  }
  return units;
}

// Characters of a UTF-8 text: every byte that is not a continuation byte.
std::size_t utf8_chars(std::string_view s) {
  return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string base64_of(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// The bytes of a canonical padded Base64 text: decoding must take every
// character, and encoding the bytes again must give the text back, which also
// refuses non-zero spare bits in the last character.
std::optional<std::vector<std::uint8_t>> canonical_base64(std::string_view text) {
  // Four characters give three bytes; the extra three leave room for an incomplete last group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // With an end pointer given, libsodium stops at a foreign character and still reports success,
  // so trailing text is caught only here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  if (base64_of(out) != text) return std::nullopt;
  return out;
}

// The compact JSON text of the entry array, keys in the order they hold; the
// chunk's plain text, not its canonical form.
std::optional<std::string> compact_array(std::span<const Json> entries) {
  try {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) out += ',';
      // The strict handler throws on invalid UTF-8 instead of replacing it, which would silently
      // alter the entry.
      out += entries[i].dump(-1, ' ', false, Json::error_handler_t::strict);
    }
    out += ']';
    return out;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// ---- DataKey ----

DataKey::DataKey(std::span<const std::uint8_t, 32> bytes, std::uint64_t version) noexcept : key_version(version) {
  std::ranges::copy(bytes, key.begin());
}

// Moving an array copies its bytes, so the source has to be wiped explicitly. It keeps its version
// but is no longer usable, being all zero.
DataKey::DataKey(DataKey&& other) noexcept : key(other.key), key_version(other.key_version) { other.wipe(); }

DataKey& DataKey::operator=(DataKey&& other) noexcept {
  // Without this test, moving a key onto itself would wipe it.
  if (this != &other) {
    key = other.key;
    key_version = other.key_version;
    other.wipe();
  }
  return *this;
}

DataKey::~DataKey() { wipe(); }

bool DataKey::all_zero() const noexcept {
  std::uint8_t acc = 0;
  for (const auto b : key) acc |= b;
  return acc == 0;
}

// A default-constructed key fails on its version 0 as well as on its zero bytes.
bool DataKey::usable() const noexcept { return key_version >= 1 && key_version <= kMaxKeyVersion && !all_zero(); }

void DataKey::wipe() noexcept { secret::wipe(key.data(), key.size()); }

bool operator==(const DataKey& a, const DataKey& b) noexcept {
  // The version is compared openly; the key bytes go through a comparison whose time does not
  // depend on where they differ.
  return a.key_version == b.key_version && sodium_memcmp(a.key.data(), b.key.data(), a.key.size()) == 0;
}

// ---- chunks ----

std::expected<std::vector<std::uint8_t>, ChunkError> aad_of(const ChunkHeader& header, std::uint64_t key_version) {
  // The order of the elements is part of the format: both ends must build identical bytes. The
  // position is bound too, so a chunk sealed for position 0 does not open at 50.
  const Json array = Json::array({std::string(kChunkTag), header.store_id, header.cert_id, header.device_id, header.direction,
                                  header.chunk_id, header.position, key_version});
  auto text = lan_proof::canonical_string(array);
  if (!text) return std::unexpected(malformed("aad"));
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::optional<std::string> chunk_id_of(std::string_view device_id, std::span<const Json> entries) {
  // Written piece by piece, the canonical text of [tag, device id, entries]
  // without copying the entries into one more array.
  std::string text = "[";
  // Each call appends to text. The brackets and commas written by hand must match the canonical
  // form exactly; an empty list ends as ",[]]".
  if (!lan_proof::canonical(Json(std::string(kChunkTag)), text)) return std::nullopt;
  text += ',';
  if (!lan_proof::canonical(Json(std::string(device_id)), text)) return std::nullopt;
  text += ",[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ',';
    if (!lan_proof::canonical(entries[i], text)) return std::nullopt;
  }
  text += "]]";
  return hex::encode(digest::sha256(text));
}

bool is_log_entry(const Json& value) {
  // Six members plus the presence of all six names means no others. Presence must be settled
  // first, since reading a missing key of a const object is undefined.
  if (!value.is_object() || value.size() != 6) return false;
  for (const char* key : {"id", "kind", "origin", "seq", "ts", "data"})
    if (!value.contains(key)) return false;
  if (!lower_hex_of(value["id"], 16, 64) || !lower_hex_of(value["origin"], 16, 64)) return false;
  if (!integer_up_to_max(value["seq"]) || !integer_up_to_max(value["ts"])) return false;
  const Json& kind = value["kind"];
  if (!kind.is_string()) return false;
  const auto units = utf16_units(kind.get_ref<const std::string&>());
  if (units < 1 || units > 32) return false;
  // Without a canonical form the entry has no chunk id of its own.
  std::string scratch;
  // The scratch text is thrown away; only whether it could be made counts.
  return lan_proof::canonical(value, scratch).has_value();
}

// The caller must not repeat a nonce under the same key: two such chunks would reveal the XOR of
// their plain texts.
std::expected<Json, ChunkError> seal_chunk(std::span<const Json> entries, const DataKey& seal_key,
                                           const ChunkHeader& header,
                                           std::span<const std::uint8_t, kNonceBytes> nonce) {
  sodium_ready();
  // 50 entries pass and 51 do not; the count is tested before any text is built.
  if (entries.size() > kMaxChunkEntries) return std::unexpected(too_large("chunk-size"));
  auto plain = compact_array(entries);
  if (!plain) return std::unexpected(malformed("plain"));
  if (plain->size() > kMaxPlainBytes) return std::unexpected(too_large("chunk-bytes"));
  auto aad = aad_of(header, seal_key.key_version);
  if (!aad) return std::unexpected(aad.error());

  // The tag is appended to the ciphertext: the empty list "[]" is 2 bytes, 18 once sealed, and 24
  // Base64 characters.
  std::vector<std::uint8_t> sealed(plain->size() + kTagBytes);
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          sealed.data(), &sealed_len, reinterpret_cast<const unsigned char*>(plain->data()), plain->size(),
          aad->data(), aad->size(), nullptr, nonce.data(), seal_key.key.data()) != 0)
    return std::unexpected(malformed("seal"));
  sealed.resize(sealed_len);

  // open_chunk demands exactly these four members, so adding one here makes it refuse the chunk.
  Json out = Json::object();
  out["v"] = 1;
  out["keyVersion"] = seal_key.key_version;
  out["nonce"] = hex::encode(nonce);
  out["ct"] = base64_of(sealed);
  return out;
}

std::expected<std::vector<Json>, ChunkError> open_chunk(const Json& sealed, const DataKey& seal_key,
                                                        const ChunkHeader& header) {
  sodium_ready();
  if (!sealed.is_object() || sealed.size() != 4 || !sealed.contains("v") || !sealed.contains("keyVersion") ||
      !sealed.contains("nonce") || !sealed.contains("ct"))
    return std::unexpected(malformed("sealed"));
  const Json& ct = sealed["ct"];
  // The longest chunk sealed here, 65,536 + 16 bytes, takes 87,404 Base64 characters and so fits
  // the limit.
  if (lan_cert::int_in(sealed["v"], 1, 1) != 1 || !integer_up_to_max(sealed["keyVersion"]) ||
      !lower_hex_of(sealed["nonce"], 2 * kNonceBytes, 2 * kNonceBytes) || !ct.is_string() ||
      utf8_chars(ct.get_ref<const std::string&>()) > kMaxCtChars)
    return std::unexpected(malformed("sealed"));

  const auto key_version = sealed["keyVersion"].get<std::uint64_t>();
  // Answered before decryption, so the caller can tell another key generation from a damaged
  // chunk.
  if (key_version != seal_key.key_version) return std::unexpected(ChunkError{ChunkError::Kind::key_version, {}});

  const auto bytes = canonical_base64(ct.get_ref<const std::string&>());
  // Fewer bytes than a tag would make the size subtraction below wrap around.
  if (!bytes || bytes->size() < kTagBytes) return std::unexpected(ChunkError{ChunkError::Kind::authentication, {}});
  auto aad = aad_of(header, key_version);
  if (!aad) return std::unexpected(aad.error());
  // Used below without a test because the shape check has already fixed it at 48 lower-case hex
  // characters.
  const auto nonce = hex::decode(sealed["nonce"].get_ref<const std::string&>());

  std::string plain(bytes->size() - kTagBytes, '\0');
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_len,
                                                 nullptr, bytes->data(), bytes->size(), aad->data(), aad->size(),
                                                 nonce->data(), seal_key.key.data()) != 0)
    return std::unexpected(ChunkError{ChunkError::Kind::authentication, {}});
  plain.resize(plain_len);
  // Still needed after the limit on "ct": 87,480 characters decode to 65,610 bytes, which leaves
  // 65,594 of plain text.
  if (plain.size() > kMaxPlainBytes) return std::unexpected(too_large("chunk-bytes"));

  auto value = lan_proof::parse_strict(plain, kMaxPlainBytes, kChunkMaxDepth);
  if (!value) return std::unexpected(malformed("plain"));
  // The tag proves that the sender held the key, not that the text is well formed, so the limits
  // of sealing are checked again.
  if (!value->is_array() || value->size() > kMaxChunkEntries) return std::unexpected(malformed("entries"));
  auto& array = value->get_ref<Json::array_t&>();
  // One bad entry refuses the whole chunk. The check comes before the entries are moved out; an
  // empty list passes.
  if (!std::ranges::all_of(array, is_log_entry)) return std::unexpected(malformed("entries"));
  return std::vector<Json>(std::make_move_iterator(array.begin()), std::make_move_iterator(array.end()));
}

}  // namespace lan_seal
