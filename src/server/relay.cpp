/*
 * Rebuilds the text a Nostr event's id is made from and checks the id and the Schnorr signature
 * against it. verify() picks the members out of the event, serialise_for_id() writes them through
 * the put_ helpers into one string, and the SHA-256 of that string is compared with the id and
 * then serves as the signed message. Text that cannot be written comes back as an error, which
 * verify() turns into false.
 */
#include "server/relay.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "common/digest.h"
#include "common/hex.h"

namespace relay {

using digest::sha256;
namespace {

// A string as the id text wants it; nlohmann's writer escapes exactly the
// characters the id rule lists, with lower-case \u00xx, and refuses text
// that is not UTF-8.
void put_string(std::string& out, std::string_view text) {
  // The strict handler throws on bad UTF-8, so calls belong inside the try block of
  // serialise_for_id().
  out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
}

// A fraction as JavaScript writes it (shortest digits that read back, plain
// decimal between 1e-7 and 1e21, exponent form outside), so that an event
// whose tags carry a number hashes the same here as in the clients that made it.
void put_double(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // Negative zero also compares equal to 0, so it loses its sign here, as in JavaScript.
  if (x == 0) {
    out += '0';
    return;
  }
  if (x < 0) {
    out += '-';
    x = -x;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp10 = 0;
  const auto exp_text = sci.substr(e_at + 1);
  // std::from_chars takes a minus sign but not a plus, so the plus has to be stepped over.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exp10);
  // For 1234.5 the digits are 12345, k is 5 and n is 4, so the point goes after the fourth digit.
  // 1e20 has n 21 and gets twenty zeros; 0.00001 has n -4 and gets four zeros after the point;
  // 1e-7 has n -6 and keeps its exponent.
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // the value is 0.digits × 10^n
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits.front();
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
}

// Recurses once per nesting level without a limit of its own, so callers must hand in values of
// bounded depth.
void put_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        put_string(out, key);
        out += ':';
        put_value(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        put_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      put_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float:
      put_double(out, v.get<double>());
      return;
    default:
      // null, booleans and integers: nlohmann writes them as JSON does.
      out += v.dump();
      return;
  }
}

// A signed 64-bit integer member, or 0 for anything else.
std::int64_t int_or_zero(const Json& event, const char* name) {
  auto it = event.find(name);
  if (it == event.end()) return 0;
  // is_number_integer() is true for unsigned values too, so this test must come first:
  // 9223372036854775808 does not fit the signed type and gives 0.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// The pointer leads into `event` and holds only while that stays unchanged; a missing or non-text
// member gives null.
const std::string* text_member(const Json& event, const char* name) {
  auto it = event.find(name);
  if (it == event.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::expected<std::string, std::string> serialise_for_id(std::string_view pubkey, std::int64_t created_at,
                                                         std::int64_t kind, const Json& tags,
                                                         std::string_view content) {
  try {
    std::string out = "[0,";
    put_string(out, pubkey);
    out += ',';
    out += std::to_string(created_at);
    out += ',';
    out += std::to_string(kind);
    out += ',';
    put_value(out, tags);
    out += ',';
    put_string(out, content);
    out += ']';
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}


bool verify(const Json& event) {
  if (!event.is_object()) return false;
  const std::string* id = text_member(event, "id");
  const std::string* pubkey = text_member(event, "pubkey");
  const std::string* sig = text_member(event, "sig");
  if (!id || !pubkey || !sig) return false;

  // Missing tags are hashed as an empty list and missing content as empty text, so such an event
  // passes only if its id was computed from the same fallbacks.
  static const Json kNoTags = Json::array();
  auto tags_it = event.find("tags");
  const Json& tags = tags_it == event.end() ? kNoTags : *tags_it;
  const std::string* content = text_member(event, "content");
  auto text = serialise_for_id(*pubkey, int_or_zero(event, "created_at"), int_or_zero(event, "kind"), tags,
                               content ? std::string_view(*content) : std::string_view());
  if (!text) return false;
  const auto digest = sha256(*text);

  // Only the id is lowered. The public key enters the hashed text as it was sent, so its letter
  // case changes the digest.
  std::string id_lower = *id;
  for (char& c : id_lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (id_lower != hex::encode(digest)) return false;

  // The secp256k1 calls below read 32 and 64 bytes through bare pointers, so both lengths must be
  // settled first.
  const auto key = hex::decode(*pubkey);
  const auto signature = hex::decode(*sig);
  if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
  secp256k1_xonly_pubkey xonly;
  if (!secp256k1_xonly_pubkey_parse(secp256k1_context_static, &xonly, key->data())) return false;
  return secp256k1_schnorrsig_verify(secp256k1_context_static, signature->data(), digest.data(),
                                     digest.size(), &xonly) == 1;
}

}  // namespace relay
