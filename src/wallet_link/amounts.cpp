/*
 * Reads and adds RVN amounts as whole hundred-millionths, totals what a link has spent in the last
 * 24 hours, and tidies or tests text from outside. The text helpers share one UTF-8 reader that
 * moves forward on any input. Only mark_sent touches stored state: it loads it, settles the
 * messages that were delivered, matched by content through same_json, and saves it. The other
 * functions work on their arguments alone.
 */
#include "wallet_link/amounts.h"

#include <limits>

#include "common/json.h"
#include "common/text.h"

namespace wallet_link {

namespace {

constexpr std::uint64_t kSatsPerRvn = 100'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

// True for an empty text, which parse_rvn uses for a missing fraction; where a digit is required
// the caller tests for emptiness itself.
bool all_digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Neither checks the characters nor guards against overflow. Callers test for digits first and
// pass at most 18.
std::uint64_t digits_value(std::string_view s) {
  std::uint64_t v = 0;
  for (const char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// One code point from `s` at `i`, moving `i` past it; an ill-formed
// sequence reads as U+FFFD and moves one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 upwards only values beyond Unicode, so they
  // fall through to the malformed case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot show: E0 80 80 gives 0, below the 0x800 minimum, and
  // ED A0 80 gives the surrogate D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// `s` without Unicode white space at both ends.
std::string_view trim_white(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    // Reads ahead on a copy, so start stays on the first character that is not white space.
    std::size_t next = start;
    if (!text::is_white_space(next_code_point(s, next))) break;
    start = next;
  }
  std::size_t end = start;  // one past the last character that is not white space
  for (std::size_t i = start; i < s.size();) {
    const bool white = text::is_white_space(next_code_point(s, i));
    if (!white) end = i;
  }
  return s.substr(start, end - start);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Commas are dropped wherever they stand. "1,234.5" becomes 1234 and "50000000", which gives
// 123450000000. "12." is accepted, ".5" is not, and a sign or a second dot fails the digit test.
std::optional<std::uint64_t> parse_rvn(std::string_view text) {
  std::string s;
  for (const char c : trim_white(text))
    if (c != ',') s.push_back(c);
  const auto dot = s.find('.');
  const std::string_view all(s);
  const std::string_view whole = all.substr(0, dot);
  const std::string_view fraction = dot == std::string::npos ? std::string_view() : all.substr(dot + 1);
  // With 11 whole digits and 8 decimals the largest result is 19 nines, which fits an unsigned
  // 64-bit integer but not a signed one.
  if (whole.empty() || whole.size() > 11 || fraction.size() > 8) return std::nullopt;
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  std::string padded(fraction);
  // Zeros go on the right because these are decimals: "5" means 50000000 units, "05" means
  // 5000000.
  padded.resize(8, '0');
  return digits_value(whole) * kSatsPerRvn + digits_value(padded);
}

// Refusing a leading zero rules out "0" itself and leaves each amount a single spelling. 18 digits
// also fit a signed 64-bit integer.
std::optional<std::uint64_t> sats_of(std::string_view text) {
  if (text.empty() || text.size() > 18 || text.front() == '0' || !all_digits(text)) return std::nullopt;
  return digits_value(text);
}

std::uint64_t add_sats(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Compares before adding, since the sum itself could wrap round to a small number and make a
  // large total look low.
  return a > max - b ? max : a + b;
}

// Covers a sliding 24 hours, not a calendar day. Recorded spends come first, then requests still
// under way that have no spend record yet.
std::uint64_t spent_today(const State& state, std::string_view link_id, std::int64_t now_ms,
                          std::string_view excluded) {
  // Near the smallest time there is no "a day ago": every spend is younger.
  const bool all_young = now_ms < std::numeric_limits<std::int64_t>::min() + kDayMs;
  std::uint64_t total = 0;
  for (const auto& [id, spend] : state.spends) {
    if (spend.link_id != link_id || id == excluded) continue;
    // A spend exactly one day old no longer counts, and one dated after now does.
    if (!all_young && spend.at <= now_ms - kDayMs) continue;
    total = add_sats(total, spend.sats);
  }
  for (const auto& [id, req] : state.requests) {
    // A request that has a spend record is left to the loop above, so it is not counted twice, nor
    // again once that record is over a day old.
    if (req.link_id != link_id || id == excluded || state.spends.contains(id)) continue;
    // An unknown outcome may have spent the money, so it counts like one being sent, fee included
    // and whatever its age.
    if (req.status != "sending" && req.status != "unknown") continue;
    total = add_sats(total, add_sats(req.sats, req.fee));
  }
  return total;
}

bool same_json(const Json& a, const Json& b) {
  // Comes before the type test because signed and unsigned integers are different types and may
  // still hold the same number.
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b proves the key sets equal; members only b has
    // would otherwise go unnoticed. Key order does not matter.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Matches on the signed content, so a message replaced by a different one since the delivery stays
// pending. Nothing is loaded or saved for an empty list.
Result<void> mark_sent(const std::filesystem::path& folder, const std::vector<Delivered>& delivered) {
  if (delivered.empty()) return {};
  auto state = load(folder);
  if (!state) return fail(state.error());
  for (const auto& d : delivered) {
    if (d.kind == "seen") {
      for (auto& [id, req] : state->requests)
        if (req.seen_out && same_json(*req.seen_out, d.signed_part)) req.seen_out.reset();
    } else if (d.kind == "result") {
      // A result stays stored and is only flagged as published, unlike the other two kinds, which
      // are cleared.
      for (auto& [id, req] : state->requests)
        if (req.result && same_json(*req.result, d.signed_part)) req.result_published = true;
    } else if (d.kind == "revoke") {
      for (auto& link : state->links)
        if (link.revoke_out && same_json(*link.revoke_out, d.signed_part)) link.revoke_out.reset();
    }
  }
  return save(folder, *state);
}

// The limit counts characters, not bytes, and dropped controls do not use it up: "a", tab, "b"
// with a limit of 2 gives "ab". A malformed byte becomes U+FFFD and counts as one.
std::string printable(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max;) {
    const char32_t c = next_code_point(text, i);
    if (is_control(c)) continue;
    text::append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::string clean_name(std::string_view text, std::string_view fallback) {
  // Trimmed before the cut, so leading spaces do not use up the 40 characters.
  std::string out = printable(trim_white(text), 40);
  // Spaces that only controls kept apart are no name either; a blank name
  // would also fail the check every reader of the offer text makes.
  if (trim_white(out).empty()) return std::string(fallback);
  return out;
}

// Tests the form only and does not compute the checksum, so a pass does not prove that the address
// exists. The length test comes first because front() needs a non-empty text.
bool address_ok(std::string_view text) {
  static constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  if (text.size() < 26 || text.size() > 35 || text.front() != 'R') return false;
  for (const char c : text)
    if (kBase58.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace wallet_link
