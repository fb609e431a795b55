/*
 * Turns typed text into shop asset names, checks them against the naming rules, and picks shop
 * assets out of node listings. normalize_shop_name builds a name under the current prefix for
 * shop_name_problems to judge, whereas full_shop_name completes a name for look-up and leaves an
 * older prefix alone. is_shop_asset is the filter that owned_shops and shops_from_listings share.
 */
#include "shop/shop_names.h"

#include <algorithm>
#include <array>
#include <memory>

#include <glib.h>

#include "common/json.h"
#include "common/text.h"

namespace shop {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Lower case is refused, so a typed name has to be normalised before it is checked.
bool body_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool separator(char c) {
  return c == '.' || c == '_';
}

bool has_prefix(std::string_view s) {
  return s.starts_with(kShopPrefix) || s.starts_with(kOldShopPrefix);
}

// Full Unicode upper-casing ("ß" becomes "SS"); ill-formed bytes become U+FFFD first.
std::string unicode_upper(std::string_view s) {
  // GLib's upper-casing expects valid UTF-8, and so does the character stepping in
  // normalize_shop_name, which works on this result.
  const std::string valid = text::utf8_lossy(s);
  std::unique_ptr<gchar, decltype(&g_free)> up(g_utf8_strup(valid.data(), static_cast<gssize>(valid.size())),
                                               &g_free);
  return up ? std::string(up.get()) : valid;
}

}  // namespace

std::string normalize_shop_name(std::string_view typed) {
  std::string upper = unicode_upper(text::trim(typed));
  std::string_view rest = upper;
  // Strips repeated prefixes too, so the result carries just one. The same length is cut for
  // either prefix, which requires both constants to be equally long.
  while (has_prefix(rest))
    rest.remove_prefix(kShopPrefix.size());
  std::string name(kShopPrefix);
  // One "_" per character, however many bytes it takes.
  for (std::size_t i = 0; i < rest.size();) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (ascii_alnum(c) || c == '.') {
      name.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A typed "_" also lands here and stays as it is. "café 1" is upper-cased to "CAFÉ 1" and
    // gives the body "CAF__1".
    name.push_back('_');
    const char* next = g_utf8_next_char(rest.data() + i);
    i = std::min(rest.size(), static_cast<std::size_t>(next - rest.data()));
  }
  return name;
}

// The order of the checks matters to callers: shop_name_free reports only the first problem.
std::vector<std::string> shop_name_problems(std::string_view name) {
  std::vector<std::string> problems;
  constexpr std::size_t kMaxBytes = 30;
  if (!name.starts_with(kShopPrefix)) {
    problems.emplace_back(kNameNotCurrentPrefix);
  } else if (name.size() == kShopPrefix.size()) {
    problems.emplace_back(kNameEmptyBody);
  } else {
    const std::string_view body = name.substr(kShopPrefix.size());
    if (!std::all_of(body.begin(), body.end(), body_byte)) problems.emplace_back(kNameBadCharacter);
    // The body is not empty in this branch, so front and back are valid. Mixed pairs count as
    // doubled too: "A._B" is refused just like "A..B".
    bool doubled = separator(body.front()) || separator(name.back());
    for (std::size_t i = 1; i < body.size() && !doubled; ++i)
      doubled = separator(body[i - 1]) && separator(body[i]);
    if (doubled) problems.emplace_back(kNameBadSeparator);
    constexpr std::array<std::string_view, 3> kReserved{"RVN", "DIRAD", "RAVENCOIN"};
    std::size_t start = 0;
    // Only a whole part between dots counts as reserved: "RVN.CAFE" is refused, while "RVN_CAFE"
    // is a single part and passes this check.
    while (true) {
      const auto dot = body.find('.', start);
      const auto part =
          body.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (std::find(kReserved.begin(), kReserved.end(), part) != kReserved.end()) {
        problems.emplace_back(kNameReservedWord);
        break;
      }
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  // Applies to every name, whatever was found above, and counts the prefix within the 30 bytes.
  if (name.size() > kMaxBytes) problems.emplace_back(kNameTooLong);
  return problems;
}

// Characters inside the name are kept, not replaced by "_", so that the look-up asks for what was
// typed, in upper case.
std::string full_shop_name(std::string_view typed) {
  std::string name = unicode_upper(text::trim(typed));
  if (has_prefix(name)) return name;
  return std::string(kShopPrefix) + name;
}

bool is_shop_asset(std::string_view name) {
  const auto t = text::trim(name);
  if (t.size() < 6) return false;
  if (t.find_first_of("!#$/~") != std::string_view::npos) return false;
  return has_prefix(t);
}

std::vector<std::string> owned_shops(const std::vector<Json>& listings) {
  std::vector<std::string> names;
  for (const auto& listing : listings) {
    if (!listing.is_object()) continue;
    for (const auto& [key, balance] : listing.items()) {
      if (!key.ends_with('!')) continue;
      std::string name = key.substr(0, key.size() - 1);
      if (is_shop_asset(name)) names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::vector<Json>> shops_from_listings(const std::vector<Json>& listings, std::int64_t limit) {
  std::vector<Json> rows;
  std::vector<std::string> seen;
  for (const auto& listing : listings) {
    // One bad listing fails the whole call, whereas owned_shops skips it.
    if (!listing.is_object()) return fail(std::string(kListingNotObject));
    for (const auto& [name, details] : listing.items()) {
      if (!is_shop_asset(name)) continue;
      // A name found in two listings keeps the row of the first, so the order of `listings`
      // decides.
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      auto field = [&details](const char* key) -> Json {
        // Missing details become null, so each row has the same set of keys.
        if (!details.is_object()) return nullptr;
        const auto it = details.find(key);
        return it == details.end() ? Json(nullptr) : *it;
      };
      Json row = Json::object();
      row["asset"] = name;
      const Json hash = field("ipfs_hash");
      row["ipfs_hash"] =
          hash.is_string() && !hash.get_ref<const std::string&>().empty() ? hash : Json(nullptr);
      row["units"] = field("units");
      row["reissuable"] = field("reissuable");
      row["block"] = field("block_height");
      rows.push_back(std::move(row));
    }
  }
  // Sorting comes before the cut below, so the limit keeps the first names in byte order across
  // all listings, not the first ones listed.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["asset"].get_ref<const std::string&>() < b["asset"].get_ref<const std::string&>();
  });
  // A negative limit means no cut and is tested before the cast, which would turn it into a huge
  // number. With 5 rows, a limit of 2 keeps two and a limit of 0 keeps none.
  if (limit >= 0 && static_cast<std::uint64_t>(limit) < rows.size())
    rows.resize(static_cast<std::size_t>(limit));
  return rows;
}

}  // namespace shop
