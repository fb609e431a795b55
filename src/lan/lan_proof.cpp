/*
 * Turns outside bytes into one JSON value, writes a value back as the single text that gets signed
 * or hashed, and computes keyed proofs over that text. On the way in, parse_strict screens the raw
 * bytes and drives the library's event parser into StrictBuilder, which grows the value on a stack
 * of open containers and records the first refusal. On the way out, write recurses through the
 * value, and both canonical functions and the proofs rest on it. The push and pull proofs differ
 * only in the direction word and the further values they hand to mac. Nothing is shared between
 * calls.
 */
#include "lan/lan_proof.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/secret.h"
#include "common/text.h"

namespace lan_proof {

namespace {

// Builds the value itself instead of letting the library's parser do it: that
// parser keeps the last of two equal keys silently, and the value of a text
// two devices read differently must not exist.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  // A float is accepted here and keeps its type, so reading 1.0 succeeds and only write refuses it
  // later.
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  // JSON text has no binary values; the parser interface merely demands this callback.
  bool binary(binary_t&) { return refuse(StrictError::not_json); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    Frame& top = frames_.back();
    if (!top.keys.insert(k).second) return refuse(StrictError::duplicate_key);
    top.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return refuse(StrictError::not_json);
  }

  std::optional<StrictError> error() const { return error_; }
  bool done() const { return done_; }
  // Moves the root out, so it is called once, after error() and done() have been checked.
  Json take() { return std::move(root_); }

 private:
  // An open array or object. Its node stays put while it is open: only the
  // innermost open container grows, so no outer one reallocates under it.
  struct Frame {
    Json* node;
    // Every key seen so far in this object; stays empty for an array.
    std::unordered_set<std::string> keys;
    // The key whose value comes next; place reads it when that value arrives.
    std::string key;
  };

  // Keeps the first reason only. The false answer makes the parser stop, and it travels back
  // through the callback that called this.
  bool refuse(StrictError e) {
    if (!error_) error_ = e;
    return false;
  }

  // Places a value in the open container (or as the root) and answers where it went.
  Json* place(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *frames_.back().node;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[frames_.back().key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json v) {
    place(std::move(v));
    // With no container open, the value just placed was the root itself, as in the text 42, so the
    // document is complete.
    if (frames_.empty()) done_ = true;
    return true;
  }

  bool open(Json container) {
    // Checked before the container is placed. With a limit of 2, [[1]] passes, while a third
    // opening bracket finds two frames and is refused. This also bounds how deep write recurses on
    // a parsed value.
    if (frames_.size() >= max_depth_) return refuse(StrictError::too_deep);
    // The node must be the placed copy inside the tree, not the local container, because later
    // children are written through this pointer.
    Json* node = place(std::move(container));
    frames_.push_back(Frame{node, {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    if (frames_.empty()) done_ = true;
    return true;
  }

  std::size_t max_depth_;
  std::vector<Frame> frames_;
  Json root_;
  std::optional<StrictError> error_;
  // Needed because root_ starts as null: without it, a finished text "null" and a text with no
  // value would look alike.
  bool done_ = false;
};


// Appends as it goes and stops at the first value it cannot express, at whatever depth, so a false
// answer leaves unfinished text in out.
bool write(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    // The library's reader delivers non-negative integers as unsigned, while a value built from a
    // signed integer stays signed. Both cases apply the same upper limit and write 5 as the same
    // text, so the origin of a number does not change a signature.
    case Json::value_t::number_integer: {
      const auto n = v.get<std::int64_t>();
      if (n > kMaxSafeInteger || n < -kMaxSafeInteger) return false;
      out += std::to_string(n);
      return true;
    }
    case Json::value_t::number_unsigned: {
      const auto n = v.get<std::uint64_t>();
      // Compared as unsigned: casting n to signed instead could turn a huge value negative and let
      // it pass.
      if (n > static_cast<std::uint64_t>(kMaxSafeInteger)) return false;
      out += std::to_string(n);
      return true;
    }
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!text::utf8_valid(s)) return false;
      text::append_json_string(out, s);
      return true;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!write(e, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::object: {
      // Sorts pointers to the members, so no value is copied and the input stays untouched.
      std::vector<std::pair<std::string_view, const Json*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      // std::string_view compares as unsigned bytes, a proper prefix first.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [k, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        if (!text::utf8_valid(k)) return false;
        text::append_json_string(out, k);
        out.push_back(':');
        if (!write(*value, out)) return false;
      }
      out.push_back('}');
      return true;
    }
    // Even a float with a whole value, such as 1.0, is refused, since programs differ in how they
    // print floats.
    case Json::value_t::number_float:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::string_view strict_error_word(StrictError error) {
  switch (error) {
    case StrictError::too_large: return "too-large";
    case StrictError::too_deep: return "too-deep";
    case StrictError::duplicate_key: return "duplicate-key";
    case StrictError::not_json: return "not-json";
  }
  return "not-json";
}

std::expected<Json, StrictError> parse_strict(std::string_view bytes, std::size_t max_bytes, std::size_t max_depth) {
  // The size is tested first, so an oversized text costs no scan and no parsing.
  if (bytes.size() > max_bytes) return std::unexpected(StrictError::too_large);
  // The library's reader skips a byte order mark; a device's may not.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(StrictError::not_json);
  // It also takes a NUL byte for the end of the text and never looks at what
  // follows. No JSON text holds one (not even inside a string, where control
  // characters must be escaped), so any NUL refuses the whole text.
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(StrictError::not_json);
  StrictBuilder builder(max_depth);
  bool ok = false;
  try {
    // The last two arguments demand that the input ends after the one value and that comments
    // count as errors.
    ok = Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (...) {
    // An exception, such as a failed allocation, ends as not_json unless the builder had already
    // recorded a reason.
    ok = false;
  }
  // Asked before ok, because a refusal by the builder also makes the parser answer false; the
  // other order would report a duplicate key as not_json.
  if (const auto e = builder.error()) return std::unexpected(*e);
  if (!ok || !builder.done()) return std::unexpected(StrictError::not_json);
  return builder.take();
}

std::expected<void, std::string> canonical(const Json& value, std::string& out) {
  if (!write(value, out)) return std::unexpected(std::string(kCanonical));
  return {};
}

std::expected<std::string, std::string> canonical_string(const Json& value) {
  std::string out;
  if (!write(value, out)) return std::unexpected(std::string(kCanonical));
  return out;
}

bool is_lan_nonce(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Builds one array of all bound values, writes it canonically and hashes that text. Besides a
// further that is no array, kCanonical also covers a key_version above kMaxSafeInteger, ids that
// are not valid UTF-8 and a failing HMAC call.
std::expected<std::string, std::string> mac(ProofKey key, std::string_view direction, std::uint64_t key_version,
                                            const ProofBinding& binding, std::string_view nonce,
                                            const Json& further) {
  if (!is_lan_nonce(nonce)) return std::unexpected(std::string(kBadNonce));
  if (!further.is_array()) return std::unexpected(std::string(kCanonical));
  // Each value is its own array element, so store id "ab" with certificate id "c" cannot yield the
  // same text as "a" with "bc". Order and types are part of the proof: changing either breaks
  // agreement with every device.
  Json message = Json::array({"SABLEWICK-LAN-PROOF-V2", direction, key_version, binding.store_id, binding.cert_id,
                              binding.device_id, nonce});
  for (const auto& v : further) message.push_back(v);
  auto text = canonical_string(message);
  if (!text) return std::unexpected(text.error());
  // The buffer has room for the library's largest digest; SHA-256 fills the first 32 bytes, and
  // only those are encoded.
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text->data()), text->size(), out.data(), &len) == nullptr ||
      len != 32) {
    return std::unexpected(std::string(kCanonical));
  }
  std::string proof = hex::encode(std::span<const std::uint8_t>(out.data(), 32));
  // Clears the raw bytes once the hex copy exists.
  secret::wipe(out.data(), out.size());
  return proof;
}

std::expected<std::string, std::string> push_proof_v2(ProofKey key, std::uint64_t key_version,
                                                      const ProofBinding& binding, std::string_view nonce,
                                                      std::string_view chunk_id, std::uint64_t entry_count) {
  return mac(key, "push", key_version, binding, nonce, Json::array({chunk_id, entry_count}));
}

std::expected<std::string, std::string> pull_proof_v2(ProofKey key, std::uint64_t key_version,
                                                      const ProofBinding& binding, std::string_view nonce,
                                                      std::uint64_t cursor, std::uint64_t next_cursor, bool more,
                                                      const std::optional<std::string>& chunk_id,
                                                      const std::optional<Json>& sealed_chunk) {
  // mac checks this too, but testing it here makes a bad nonce win over a chunk that has no
  // canonical text, and spares hashing the chunk.
  if (!is_lan_nonce(nonce)) return std::unexpected(std::string(kBadNonce));
  // Stays null without a chunk, so the array keeps five elements in fixed places: cursor 7, next
  // cursor 7 and no chunk give 7, 7, false, null, null when more is false.
  Json sealed_digest(nullptr);
  if (sealed_chunk && !sealed_chunk->is_null()) {
    auto text = canonical_string(*sealed_chunk);
    if (!text) return std::unexpected(text.error());
    sealed_digest = hex::encode(digest::sha256(*text));
  }
  Json id = chunk_id ? Json(*chunk_id) : Json(nullptr);
  return mac(key, "pull", key_version, binding, nonce,
             Json::array({cursor, next_cursor, more, std::move(id), std::move(sealed_digest)}));
}

}  // namespace lan_proof
