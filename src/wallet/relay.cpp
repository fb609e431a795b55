#include "wallet/relay.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <openssl/evp.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "common/json.h"
#include "common/text.h"

namespace relay {

namespace {

// Whether the text is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short.
bool utf8_ok(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto cont = [&](const unsigned char* at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return at < end && *at >= lo && *at <= hi;
  };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      // Most text is ASCII: eight bytes at a time while no high bit is set.
      std::uint64_t word;
      while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0))
        p += 8;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(p + 1)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
      if (!cont(p + 1, lo, hi) || !cont(p + 2)) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(p + 1, lo, hi) || !cont(p + 2) || !cont(p + 3)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

// A string as the id text wants it: only the quote, the backslash and the
// characters below U+0020 are escaped, with lower-case \u00xx, as
// nlohmann's writer does. Text that is not UTF-8 goes through that writer
// after all, so that the refusal carries its message.
void put_string(std::string& out, std::string_view text) {
  if (!utf8_ok(text)) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
    return;
  }
  text::append_json_string(out, text);
}

template <typename Int>
void put_int(std::string& out, Int v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// A fraction as JavaScript writes it (shortest digits that read back, plain
// decimal between 1e-7 and 1e21, exponent form outside), so that an event
// whose tags carry a number hashes the same here as in the clients that made it.
void put_double(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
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
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exp10);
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
    case Json::value_t::number_integer:
      put_int(out, v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      put_int(out, v.get<std::uint64_t>());
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    default:
      out += v.dump();
      return;
  }
}

// A signed 64-bit integer member, or 0 for anything else.
std::int64_t int_or_zero(const Json& event, const char* name) {
  auto it = event.find(name);
  if (it == event.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

const std::string* text_member(const Json& event, const char* name) {
  auto it = event.find(name);
  if (it == event.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The id text into `out`; throws the JSON writer's error on text that is
// not UTF-8.
void write_for_id(std::string& out, std::string_view pubkey, std::int64_t created_at, std::int64_t kind,
                  const Json& tags, std::string_view content) {
  out += "[0,";
  put_string(out, pubkey);
  out += ',';
  put_int(out, created_at);
  out += ',';
  put_int(out, kind);
  out += ',';
  put_value(out, tags);
  out += ',';
  put_string(out, content);
  out += ']';
}

// The bytes of a hex text of exactly 2 × N digits, either letter case.
template <std::size_t N>
bool unhex(std::string_view text, std::array<std::uint8_t, N>& out) {
  static constexpr auto kNibble = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c)
      t[static_cast<std::size_t>('0' + c)] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) {
      t[static_cast<std::size_t>('a' + c)] = static_cast<std::int8_t>(10 + c);
      t[static_cast<std::size_t>('A' + c)] = static_cast<std::int8_t>(10 + c);
    }
    return t;
  }();
  if (text.size() != 2 * N) return false;
  int bad = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = kNibble[static_cast<unsigned char>(text[2 * i])];
    const int lo = kNibble[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= hi | lo;  // negative once any digit is not hex
    out[i] = static_cast<std::uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F));
  }
  return bad >= 0;
}

// SHA-256 with the digest fetched once and a context per thread: a fresh
// context and an implicit fetch per call cost more than hashing a note.
struct Hasher {
  Hasher() : md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx(EVP_MD_CTX_new()) {}
  ~Hasher() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  std::optional<std::array<std::uint8_t, 32>> digest(std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    if (!md || !ctx || EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 ||
        len != out.size())
      return std::nullopt;
    return out;
  }

  EVP_MD* md;
  EVP_MD_CTX* ctx;
};

using KeyBytes = std::array<std::uint8_t, 32>;

struct KeyBytesHash {
  std::size_t operator()(const KeyBytes& k) const {
    std::size_t h;
    std::memcpy(&h, k.data() + 8, sizeof h);
    return h;
  }
};

// Parsed x-only keys. Parsing takes a square root, about a tenth of the
// whole check, and keys repeat: the shop's own, its regular visitors. Senders
// choose the keys, so the cache is bounded and split so that one-off keys
// cannot push out the ones in steady use: a key enters a small trial part
// only once it has signed a valid event, and moves to the kept part only when
// it is used again. A stream of new keys cycles through the trial part; the
// kept part gives way only to keys that are themselves reused.
class KeyCache {
 public:
  std::optional<secp256k1_xonly_pubkey> find(const KeyBytes& key) {
    Shard& s = shard_of(key);
    std::lock_guard lock(s.mutex);
    auto it = s.index.find(key);
    if (it == s.index.end()) return std::nullopt;
    Where& w = it->second;
    if (w.kept) {
      s.kept.splice(s.kept.begin(), s.kept, w.at);
    } else {
      s.kept.splice(s.kept.begin(), s.trial, w.at);
      w.kept = true;
      if (s.kept.size() > kKept) {
        // The least used of the kept goes back on trial.
        auto last = std::prev(s.kept.end());
        s.index[last->key].kept = false;
        s.trial.splice(s.trial.begin(), s.kept, last);
        trim_trial(s);
      }
    }
    return w.at->parsed;
  }

  void add(const KeyBytes& key, const secp256k1_xonly_pubkey& parsed) {
    Shard& s = shard_of(key);
    std::lock_guard lock(s.mutex);
    if (s.index.contains(key)) return;
    s.trial.push_front(Entry{key, parsed});
    s.index.emplace(key, Where{s.trial.begin(), false});
    trim_trial(s);
  }

 private:
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kTrial = 32;
  static constexpr std::size_t kKept = 96;

  struct Entry {
    KeyBytes key;
    secp256k1_xonly_pubkey parsed;
  };
  struct Where {
    std::list<Entry>::iterator at;
    bool kept;
  };
  struct Shard {
    std::mutex mutex;
    std::list<Entry> trial;  // most recent first
    std::list<Entry> kept;   // most recently used first
    std::unordered_map<KeyBytes, Where, KeyBytesHash> index;
  };

  Shard& shard_of(const KeyBytes& key) { return shards_[key[0] % kShards]; }

  static void trim_trial(Shard& s) {
    while (s.trial.size() > kTrial) {
      s.index.erase(s.trial.back().key);
      s.trial.pop_back();
    }
  }

  std::array<Shard, kShards> shards_;
};

KeyCache& key_cache() {
  static KeyCache& cache = *new KeyCache;  // never destroyed: checks may run while statics go
  return cache;
}

}  // namespace

std::expected<std::string, std::string> serialise_for_id(std::string_view pubkey, std::int64_t created_at,
                                                         std::int64_t kind, const Json& tags,
                                                         std::string_view content) {
  try {
    std::string out;
    write_for_id(out, pubkey, created_at, kind, tags, content);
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

  static const Json kNoTags = Json::array();
  auto tags_it = event.find("tags");
  const Json& tags = tags_it == event.end() ? kNoTags : *tags_it;
  const std::string* content = text_member(event, "content");
  // One text buffer per thread: after the first events it no longer grows.
  thread_local std::string text;
  thread_local Hasher hasher;
  text.clear();
  try {
    write_for_id(text, *pubkey, int_or_zero(event, "created_at"), int_or_zero(event, "kind"), tags,
                 content ? std::string_view(*content) : std::string_view());
  } catch (const std::exception&) {
    return false;
  }
  // A rare huge event should not pin its buffer to the thread.
  struct Shrink {
    ~Shrink() {
      if (text.capacity() > 65536) std::string().swap(text);
    }
  } shrink;
  const auto digest = hasher.digest(text);
  if (!digest) return false;

  std::array<std::uint8_t, 32> claimed{};
  if (!unhex(*id, claimed) || claimed != *digest) return false;

  KeyBytes key{};
  std::array<std::uint8_t, 64> signature{};
  if (!unhex(*pubkey, key) || !unhex(*sig, signature)) return false;
  KeyCache& cache = key_cache();
  const auto cached = cache.find(key);
  secp256k1_xonly_pubkey xonly;
  if (cached) {
    xonly = *cached;
  } else if (!secp256k1_xonly_pubkey_parse(secp256k1_context_static, &xonly, key.data())) {
    return false;
  }
  const bool ok = secp256k1_schnorrsig_verify(secp256k1_context_static, signature.data(), digest->data(),
                                              digest->size(), &xonly) == 1;
  if (ok && !cached) cache.add(key, xonly);
  return ok;
}

}  // namespace relay
