/*
 * Checks, suggests and signs what a shop publishes on the map: a card, a presence beat and a
 * deletion. Two secrets made from the signboard key do the signing: one signs the text inside a
 * card or beat, the other signs the Nostr event around it, and a deletion carries the Nostr
 * signature alone. A card is normalised before it is checked, signed and written, so the signature
 * covers the same values the content shows. The address and slug joined by a slash name the shop
 * in the tags of all three events, which is how a deletion finds what it withdraws.
 */
#include "community/map_format.h"

#include <algorithm>

#include <secp256k1.h>

#include "common/cert_assets.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "host/tunnel.h"
#include "shop/shopkey.h"
#include "wallet/words.h"

namespace map_format {

namespace {

constexpr std::size_t kSlugMax = 40;
constexpr std::size_t kNameMax = 40;
constexpr std::size_t kContactMax = 80;
constexpr std::size_t kUrlMax = 200;
// 2^53 - 1, the largest whole number up to which a JSON reader that keeps numbers as doubles loses
// nothing.
constexpr std::int64_t kTimeMax = (std::int64_t{1} << 53) - 1;
constexpr std::uint8_t kAddressVersion = 60;
// The first byte, 0x16 = 22, is the length of the text after it, newline included. The literal is
// split because D is a hexadecimal digit and would otherwise be read as part of the \x escape.
constexpr std::string_view kMessagePrefix =
    "\x16"
    "Dirad Signed Message:\n";
constexpr std::string_view kOutOfRange = "malformed or out-of-range secret key";

// One code point of UTF-8 text and its length in bytes; a byte that starts no
// well-formed sequence reads as U+FFFD of length 1.
struct CodePoint {
  char32_t c;
  std::size_t length;
};

// The index must lie inside the text. The lead byte gives the length and the first bits, then each
// following byte adds six.
CodePoint code_point_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    c = b0 & 0x1F;
    least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    c = b0 & 0x0F;
    least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    c = b0 & 0x07;
    least = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text counts as one bad byte, so nothing past the end is
  // read.
  if (i + length > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above Unicode's range. C0 80 decodes to 0, below
  // the least value 0x80 for two bytes, and so reads as U+FFFD.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
  return {c, length};
}

// Each step moves on by at least one byte, so the walk ends on malformed text too; a sequence cut
// short, such as E2 82 at the end, yields one U+FFFD per byte.
template <class Fn>
void each_code_point(std::string_view s, Fn fn) {
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = code_point_at(s, i);
    fn(cp.c);
    i += cp.length;
  }
}

// Lengths are counted as JavaScript counts them: a Hangul syllable is 1 unit though it takes 3
// bytes, an emoji above U+FFFF is 2.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  each_code_point(s, [&](char32_t c) { units += c >= 0x10000 ? 2 : 1; });
  return units;
}

// Characters that would hide or reorder what the reader of a card sees.
bool forbidden(char32_t c) {
  return c <= 0x1F || c == 0x7F || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool has_forbidden(std::string_view s) {
  bool found = false;
  each_code_point(s, [&](char32_t c) { found = found || forbidden(c); });
  return found;
}

// Tab and the line breaks below 0x20 are not listed, because is_shop_url has already refused them
// through has_forbidden.
bool is_url_space(char32_t c) {
  return c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string trimmed(std::string_view s) {
  return std::string(words::trim(s));
}

// Compact JSON as the signed texts and contents are written: only quotes,
// backslashes and control characters escaped, everything else as UTF-8.
std::string compact(const Json& value) {
  // With the replace handler a malformed byte becomes U+FFFD; the default handler would throw.
  // Signed texts and contents both pass through here, so they are altered alike.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> sign_event(std::span<const std::uint8_t, 32> nostr_key, std::int64_t kind, Json tags,
                        const std::string& content, std::int64_t at) {
  return shopkey::sign_with(nostr_key, kind, std::move(tags), content, at);
}

Json tag(std::string_view name, std::string_view value) {
  return Json::array({std::string(name), std::string(value)});
}

}  // namespace

// ---------------------------------------------------------------------------

Card Card::normalized() const {
  // Slug, category, area and time are copied as they are. A blank contact or link becomes absent,
  // so card_problems does not check it and the content leaves it out.
  Card out = *this;
  out.name = trimmed(name);
  auto optional_trimmed = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string t = trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
  };
  out.contact = optional_trimmed(contact);
  out.shop_url = optional_trimmed(shop_url);
  return out;
}

bool is_slug(std::string_view slug) {
  return slug.size() >= 2 && slug.size() <= kSlugMax && is_lower_alnum(slug.front()) &&
         std::all_of(slug.begin(), slug.end(), [](char c) { return is_lower_alnum(c) || c == '-'; });
}

// The limit counts the text as given, surrounding blanks included, so a caller that wants them
// ignored trims first, as normalized does.
bool is_text(std::string_view text, std::size_t max_units) {
  return !words::trim(text).empty() && utf16_units(text) <= max_units && !has_forbidden(text);
}

bool is_area(std::string_view area) {
  return area.size() == 5 && std::all_of(area.begin(), area.end(), [](char c) {
           return kAreaAlphabet.find(c) != std::string_view::npos;
         });
}

bool is_shop_url(std::string_view url) {
  if (utf16_units(url) > kUrlMax || has_forbidden(url)) return false;
  if (url.size() <= 8 || text::ascii_lower(url.substr(0, 8)) != "https://") return false;
  const std::string_view rest = url.substr(8);
  bool spaced = false;
  each_code_point(rest, [&](char32_t c) { spaced = spaced || is_url_space(c); });
  if (spaced) return false;
  const std::string_view host = rest.substr(0, rest.find('/'));
  // The host needs a dot that is not its first character and has something after it: "a.b" passes,
  // "localhost" and "a." do not.
  for (std::size_t i = 1; i < host.size(); ++i) {
    if (host[i] == '.' && i + 1 < rest.size()) return true;
  }
  return false;
}

bool is_temporary_url(std::string_view url) {
  const std::string suffix = text::ascii_lower(tunnel::temporary_suffix());
  // An empty suffix would be found in every text, hence the first test.
  return !suffix.empty() && text::ascii_lower(url).find(suffix) != std::string::npos;
}

// The order matters: build_card_event reports only the first problem, so a card with a bad slug
// and a bad link fails with the slug's message.
std::vector<std::string> card_problems(const Card& card) {
  std::vector<std::string> out;
  if (!is_slug(card.slug)) out.emplace_back(kBadSlug);
  if (!is_text(card.name, kNameMax)) out.emplace_back(kBadName);
  if (std::find(kCategories.begin(), kCategories.end(), card.category) == kCategories.end())
    out.emplace_back(kBadCategory);
  if (!is_area(card.area)) out.emplace_back(kBadArea);
  if (card.contact && !is_text(*card.contact, kContactMax)) out.emplace_back(kBadContact);
  if (card.shop_url && !is_shop_url(*card.shop_url)) out.emplace_back(kBadUrl);
  if (card.created_at < 1 || card.created_at > kTimeMax) out.emplace_back(kBadTime);
  return out;
}

// "SHOP.Blue Cafe!" gives "blue-cafe": one prefix is dropped, letters are lowered, and each run of
// other characters becomes one hyphen, never at the start. A text with fewer than two usable
// characters, such as a name wholly in Hangul, gives "shop".
std::string suggest_slug(std::string_view text) {
  std::string_view t = words::trim(text);
  for (std::string_view prefix : {"SW.S.", "sw.s.", "SHOP.", "shop."}) {
    if (t.starts_with(prefix)) {
      t.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < t.size() && out.size() < kSlugMax;) {
    const CodePoint cp = code_point_at(t, i);
    i += cp.length;
    char32_t c = cp.c;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    // The range test must come before the cast: U+0161 cut down to a char would pass for "a".
    if (c < 0x80 && is_lower_alnum(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-')
    out.pop_back();
  return is_slug(out) ? out : std::string("shop");
}

// ---------------------------------------------------------------------------

MapKeys derive_map_keys(std::span<const std::uint8_t, 32> signboard) {
  // Each key is the SHA-256 of its label followed by the signboard key, so the same signboard
  // always gives the same pair. Changing a label would give the shop a new key, and events already
  // published would no longer match it.
  auto derive = [&](std::string_view label) {
    std::string input(label);
    input.append(reinterpret_cast<const char*>(signboard.data()), signboard.size());
    identity::Key key;
    key.bytes = digest::sha256(std::string_view(input));
    // The buffer holds a copy of the signboard key.
    identity::wipe(input);
    return key;
  };
  return MapKeys{derive(kRvnKeyLabel), derive(kNostrKeyLabel)};
}

// The signer keeps its own copy of the secret, so the caller's may go away. The address is the
// Base58Check form of the version byte and the RIPEMD-160 of the SHA-256 of the public key.
Result<RvnSigner> RvnSigner::make(std::span<const std::uint8_t, 32> secret) {
  const auto pub = identity::public_key(secret);
  if (!identity::valid_key(secret) || !pub)
    return fail(std::string(kBadSignerKey) + std::string(kOutOfRange));
  RvnSigner signer;
  std::copy(secret.begin(), secret.end(), signer.secret_.bytes.begin());
  signer.public_key_ = hex::encode(*pub);
  const auto hash = words::ripemd160(digest::sha256(std::span<const std::uint8_t>(*pub)));
  signer.address_ = words::base58check(kAddressVersion, hash);
  return signer;
}

// Hashes prefix, length and message twice with SHA-256. The length takes one byte below 253, else
// a marker and 2, 4 or 8 bytes, lowest first: 300 = 0x012C is written 253, 0x2C, 0x01.
std::array<std::uint8_t, 32> message_hash(std::string_view message) {
  std::string bytes(kMessagePrefix);
  const std::uint64_t n = message.size();
  auto little = [&](int count) {
    for (int k = 0; k < count; ++k)
      bytes.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
  };
  if (n < 253) {
    bytes.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    bytes.push_back(static_cast<char>(253));
    little(2);
  } else if (n <= 0xFFFFFFFF) {
    bytes.push_back(static_cast<char>(254));
    little(4);
  } else {
    bytes.push_back(static_cast<char>(255));
    little(8);
  }
  bytes.append(message);
  const auto once = digest::sha256(std::string_view(bytes));
  return digest::sha256(std::span<const std::uint8_t>(once));
}

std::string RvnSigner::sign(std::string_view message) const {
  const auto hash = message_hash(message);
  secp256k1_ecdsa_signature sig;
  // The default nonce function is RFC 6979 without extra entropy, and
  // libsecp256k1 always signs with the lower S. The key was checked when the
  // signer was made, so signing cannot fail.
  (void)secp256k1_ecdsa_sign(identity::curve(), &sig, hash.data(), secret_.bytes.data(), nullptr, nullptr);
  // These 64 bytes are r and s with no recovery byte, so the public key cannot be read from the
  // signature alone; the contents carry it beside the signature.
  std::array<std::uint8_t, 64> compact_sig{};
  secp256k1_ecdsa_signature_serialize_compact(identity::curve(), compact_sig.data(), &sig);
  return cert_assets::b64_encode(
      std::string_view(reinterpret_cast<const char*>(compact_sig.data()), compact_sig.size()));
}

// ---------------------------------------------------------------------------

std::string map_name(std::string_view address, std::string_view slug) {
  return std::string(address) + "/" + std::string(slug);
}

// Whoever verifies a card must rebuild this array byte for byte, so order and spelling are fixed.
// An absent contact or link is signed as "", which keeps the array at nine entries, although the
// content omits that key.
std::string card_signed_text(const Card& n, std::string_view address) {
  return compact(Json::array({"sw.merchant/1", std::string(address), n.slug, n.name, n.category, n.area,
                              n.contact.value_or(""), n.shop_url.value_or(""), n.created_at}));
}

Result<Json> build_card_event(const Card& card, const RvnSigner& signer,
                              std::span<const std::uint8_t, 32> nostr_key) {
  const Card n = card.normalized();
  if (auto problems = card_problems(n); !problems.empty()) return fail(std::move(problems.front()));
  Json content = Json::object();
  content["kind"] = "sw.merchant/1";
  content["slug"] = n.slug;
  content["name"] = n.name;
  content["category"] = n.category;
  content["area"] = n.area;
  content["createdAt"] = n.created_at;
  if (n.contact) content["contact"] = *n.contact;
  if (n.shop_url) content["shopUrl"] = *n.shop_url;
  content["issuer"] = signer.address();
  content["signature"] = signer.sign(card_signed_text(n, signer.address()));
  content["pubkey"] = signer.public_key();
  // The "d" value is the name that build_delete_event later puts in its "a" tags; both must come
  // from map_name or a deletion would miss the card.
  Json tags = Json::array(
      {tag("d", map_name(signer.address(), n.slug)), tag("t", "sablewick-merchant"), tag("g", n.area)});
  return sign_event(nostr_key, kCardKind, std::move(tags), compact(content), n.created_at);
}

Result<Json> build_beat_event(const RvnSigner& signer, std::span<const std::uint8_t, 32> nostr_key,
                              std::string_view slug, std::string_view area, std::int64_t at) {
  if (!is_slug(slug)) return fail(std::string(kBadSlug));
  if (!is_area(area)) return fail(std::string(kBadArea));
  if (at < 1) return fail(std::string(kBadTime));
  // The null is part of the signed text and has no key in the content, so a verifier has to add
  // it: the array ends in the time, then null.
  const std::string signed_text =
      compact(Json::array({"sw.shop-presence/1", signer.address(), std::string(slug), at, nullptr}));
  Json content = Json::object();
  content["kind"] = "sw.shop-presence/1";
  content["issuer"] = signer.address();
  content["slug"] = std::string(slug);
  content["at"] = at;
  content["signature"] = signer.sign(signed_text);
  content["pubkey"] = signer.public_key();
  Json tags = Json::array(
      {tag("d", map_name(signer.address(), slug)), tag("t", "sablewick-presence"), tag("g", area)});
  return sign_event(nostr_key, kBeatKind, std::move(tags), compact(content), at);
}

// Each "a" tag reads kind:pubkey:name. The public key must be that of the signing key, since
// relays honour a deletion only from the events' own author, and the time should not lie before
// the events withdrawn, as later versions are left standing.
Result<Json> build_delete_event(std::span<const std::uint8_t, 32> nostr_key, std::string_view pubkey_hex,
                                std::string_view address, std::string_view slug, bool card_too,
                                std::int64_t at) {
  const std::string name = map_name(address, slug);
  const std::string tail = ":" + std::string(pubkey_hex) + ":" + name;
  Json tags = Json::array({tag("a", std::to_string(kBeatKind) + tail), tag("k", std::to_string(kBeatKind))});
  if (card_too) {
    tags.push_back(tag("a", std::to_string(kCardKind) + tail));
    tags.push_back(tag("k", std::to_string(kCardKind)));
  }
  return sign_event(nostr_key, kDeleteKind, std::move(tags), "", at);
}

}  // namespace map_format
