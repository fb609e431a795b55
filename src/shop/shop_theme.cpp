/*
 * Judges the shop's two theme colours by relative luminance and keeps them under "theme" in the
 * shop settings. Saving and reading use the same two tests: theme_save refuses a colour that
 * fails, while theme_of puts the default in its place, so an unreadable stored value does not
 * reach the caller. theme_save answers with a fresh read of the settings.
 */
#include "shop/shop_theme.h"

#include <cmath>

#include "common/json.h"
#include "shop/shop.h"
#include "wallet/words.h"

namespace shop {
namespace {

constexpr const char* kDefaultAccent = "#3b3f8f";
constexpr const char* kDefaultTint = "#fdf1e7";
constexpr const char* kAccentTooLight =
    "강조색이 너무 밝습니다. 흰 글자를 얹으면 매장 조명 아래서 안 보입니다.";
constexpr const char* kTintTooDark = "옅은 바탕이 너무 진합니다. 그 위의 글자가 죽습니다.";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the sRGB curve, since luminance weights apply to linear light: 0 gives 0, 255 gives 1,
// and 128 gives about 0.216.
double linear(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A malformed colour has no luminance and fails here, as it does in readable_tint.
bool readable_accent(std::string_view c) {
  const auto l = luminance(c);
  return l && *l < 0.3;
}

bool readable_tint(std::string_view c) {
  const auto l = luminance(c);
  return l && *l > 0.8;
}

// The stored colour under `key` when it is a text passing `ok`, else `fallback`.
Json pick(const Json& theme, const char* key, bool (*ok)(std::string_view), const char* fallback) {
  // For anything but an object, `it` equals end() and the default is taken.
  const auto it = theme.is_object() ? theme.find(key) : theme.end();
  if (it != theme.end() && it->is_string() && ok(it->get_ref<const std::string&>())) return *it;
  return fallback;
}

}  // namespace

std::optional<double> luminance(std::string_view colour) {
  std::string_view s = words::trim(colour);
  while (s.starts_with('#'))
    s.remove_prefix(1);
  // Short forms are refused: "#fff" leaves three digits.
  if (s.size() != 6) return std::nullopt;
  int channel[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(s[2 * i]);
    const int lo = hex_digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channel[i] = hi * 16 + lo;
  }
  // The weights add up to 1 and green counts most: "#00ff00" gives 0.7152, too light for an accent
  // and too dark for a tint.
  return 0.2126 * linear(channel[0]) + 0.7152 * linear(channel[1]) + 0.0722 * linear(channel[2]);
}

Json theme_read() {
  return theme_of(*shop_view());
}

Json theme_of(const Json& settings) {
  const auto it = settings.is_object() ? settings.find("theme") : settings.end();
  // Static, so the reference below stays valid when no theme is stored.
  static const Json kNone = Json::object();
  const Json& theme = it != settings.end() ? *it : kNone;
  Json out = Json::object();
  out["accent"] = pick(theme, "accent", readable_accent, kDefaultAccent);
  out["tint"] = pick(theme, "tint", readable_tint, kDefaultTint);
  return out;
}

Result<Json> theme_save(const std::string& accent, const std::string& tint) {
  if (!readable_accent(accent)) return fail(kAccentTooLight);
  if (!readable_tint(tint)) return fail(kTintTooDark);
  auto saved = shop_update([&](Json& doc) -> Result<void> {
    if (doc.is_null()) doc = Json::object();
    // The program writes only objects; anything else is the owner's and stays untouched.
    if (!doc.is_object()) return fail("저장하지 못했습니다: shop.json 이 설정 객체가 아닙니다.");
    Json theme = Json::object();
    theme["accent"] = accent;
    theme["tint"] = tint;
    // Replaces this one member; the other settings keep their values.
    doc["theme"] = std::move(theme);
    return {};
  });
  if (!saved) return fail(std::move(saved.error()));
  return theme_read();
}

}  // namespace shop
