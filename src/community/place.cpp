/*
 * Turns loose coordinate text into one checked point, measures between points and builds route
 * links for map services. Text runs from parse_coords through read_number to finish, which alone
 * judges whether a pair is usable, so both ways of reading the text end in the same answer shape
 * and the same refusals. number_text writes the coordinates into the links, which keeps exponents
 * out of the addresses. distance_m and directions_links take their numbers as given and make no
 * range test. The calls share no state and need no order.
 */
#include "community/place.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <glib.h>

#include "common/json.h"
#include "common/text.h"
#include "host/tunnel.h"
#include "shell/lib.h"
#include "wallet/words.h"

#ifndef SABLEWICK_BUNDLE_ID
// Fallback for a build that defines no id of its own; directions_links sends it as appname in the
// naver app link.
#define SABLEWICK_BUNDLE_ID "kr.sablewick.desktop"
#endif

namespace place {

namespace {

constexpr std::string_view kOsm = "https://www.openstreetmap.org";
constexpr std::string_view kNaverWeb = "https://map.naver.com";
constexpr std::string_view kKakaoWeb = "https://map.kakao.com";
constexpr std::string_view kTmapWeb = "https://tmap.life";
constexpr std::string_view kGoogleWeb = "https://www.google.com";
constexpr std::string_view kAppleWeb = "https://maps.apple.com";

// Haversine needs twice the radius, so the diameter is kept and distance_m multiplies once.
constexpr double kEarthDiameter = 12'742'000.0;
constexpr double kRadian = 0.017453292519943295;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// Meant for raw UTF-8 bytes: std::isdigit is undefined for negative values, which bytes from 0x80
// up become where char is signed.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal floating-point number and nothing else: an optional sign, digits
// with an optional point (at least one digit), an optional exponent; or
// "inf", "infinity" or "nan" in any case. Values past the range of a double
// become infinite, those below it zero.
std::optional<double> read_number(std::string_view s) {
  // The sign comes off by hand because std::from_chars accepts no leading plus. A second sign is
  // then not a digit, so "--5" is refused. Multiplying by the sign at the end keeps "-0" a
  // negative zero.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (ascii_iequal(s, "inf") || ascii_iequal(s, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (ascii_iequal(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t whole = 0;  // digits before the point, leading zeros left out
  bool leading = true;
  std::int64_t fraction_zeros = 0;  // zeros after the point before the first other digit, when whole is 0
  bool any_digit = false;
  bool nonzero = false;
  while (i < s.size() && is_digit(s[i])) {
    any_digit = true;
    if (s[i] != '0') {
      leading = false;
      nonzero = true;
    }
    if (!leading) ++whole;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      any_digit = true;
      if (s[i] != '0') {
        nonzero = true;
      } else if (!nonzero) {
        ++fraction_zeros;
      }
      ++i;
    }
  }
  // Text such as "." or "e5" stops here: a point or an exponent needs a digit before or beside it.
  if (!any_digit) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) {
      // Growth stops once the value reaches 1,000,000,000, so a long run of digits cannot
      // overflow; the remaining digits are still stepped over so that the end test below holds.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  // from_chars would accept a numeric prefix, so "12abc" has to be turned away by checking that
  // the scan reached the end.
  if (i != s.size()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // from_chars leaves value untouched here and does not say which side was missed. "1e400" has
  // whole 1 and exponent 400, and 401 gives infinity; "0.001e-400" has two zeros after the point,
  // and -400 - 2 = -402 gives zero.
  if (ec == std::errc::result_out_of_range) {
    // Where the first significant digit stands decides: far left is too large, far right too small.
    const std::int64_t magnitude =
        whole > 0 ? static_cast<std::int64_t>(whole) + exponent : exponent - fraction_zeros;
    value = nonzero && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return sign * value;
}

double round6(double v) {
  return std::round(v * 1'000'000.0) / 1'000'000.0;
}

// Whether the text, upper-cased by Unicode's full rules, holds `letter`.
bool holds_upper(std::string_view text_in, char letter) {
  // g_utf8_strup requires valid UTF-8, so broken bytes are replaced first. Lower-case letters
  // count as well, and one character may grow into several: "ß" becomes "SS" and so holds an S.
  const std::string valid = text::utf8_lossy(text_in);
  gchar* upper = g_utf8_strup(valid.c_str(), static_cast<gssize>(valid.size()));
  const bool found = upper != nullptr && std::string_view(upper).find(letter) != std::string_view::npos;
  g_free(upper);
  return found;
}

Json link(std::string_view id, std::string_view name, std::string app, std::string web,
          std::string_view note) {
  Json entry = Json::object();
  entry["id"] = std::string(id);
  entry["name"] = std::string(name);
  entry["app"] = std::move(app);
  entry["web"] = std::move(web);
  entry["note"] = std::string(note);
  return entry;
}

}  // namespace

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest fixed form of a double is a few hundred characters (5e-324).
  std::array<char, 400> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer.data(), end);
}

Json finish(double lat, double lon) {
  Json out = Json::object();
  // NaN needs its own test because every ordered comparison with it is false; infinities fail the
  // limits. The limits themselves, 90 and 180, are accepted.
  if (std::isnan(lat) || std::isnan(lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) {
    out["ok"] = false;
    out["why"] = std::string(kOutOfRange);
    return out;
  }
  // Both values must be near zero for the point to count as empty, so 0, 127 on the equator
  // passes.
  if (std::fabs(lat) < 0.0001 && std::fabs(lon) < 0.0001) {
    out["ok"] = false;
    out["why"] = std::string(kEmptyPoint);
    return out;
  }
  out["ok"] = true;
  out["lat"] = round6(lat);
  out["lon"] = round6(lon);
  // The link carries the values as received, while lat and lon in the answer are rounded:
  // 37.56651234 is answered as 37.566512 but linked in full.
  const std::string a = number_text(lat);
  const std::string b = number_text(lon);
  out["check_url"] = std::string(kOsm) + "/?mlat=" + a + "&mlon=" + b + "#map=17/" + a + "/" + b;
  return out;
}

Json parse_coords(std::string_view input) {
  const std::string_view t = words::trim(input);
  if (t.empty()) return Json{{"ok", false}};

  // The part after the first "@" is tried first, since a map address may hold other numbers before
  // it. From "@37.5,127.0,17z" the pieces are "37.5" and "127.0", and the zoom is never looked at.
  // If either piece is not a number, the general scan below gets the whole text.
  if (const auto at = t.find('@'); at != std::string_view::npos) {
    std::vector<std::string_view> pieces;
    std::string_view rest = t.substr(at + 1);
    while (pieces.size() < 2) {
      const auto comma = rest.find(',');
      pieces.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (pieces.size() == 2) {
      const auto lat = read_number(words::trim(pieces[0]));
      const auto lon = read_number(words::trim(pieces[1]));
      if (lat && lon) return finish(*lat, *lon);
    }
  }

  std::string_view body = t;
  if (body.starts_with("geo:")) body.remove_prefix(4);
  std::string mapped;
  for (std::size_t i = 0; i < body.size();) {
    const auto b = static_cast<unsigned char>(body[i]);
    std::size_t length = 1;
    if (b >= 0xC0) {
      // One space for the whole character, whatever its length.
      while (i + length < body.size() && (static_cast<unsigned char>(body[i + length]) & 0xC0) == 0x80)
        ++length;
    }
    const char c = body[i];
    // Only digits, signs and points survive, so letters and symbols act as separators:
    // "37.5N,127.0E" yields 37.5 and 127. An "e" is a separator too, so exponents, "inf" and "nan"
    // can reach read_number only through the "@" branch.
    mapped.push_back(length == 1 && (is_digit(c) || c == '+' || c == '-' || c == '.') ? c : ' ');
    i += length;
  }
  std::vector<double> numbers;
  for (std::size_t i = 0; i < mapped.size() && numbers.size() < 2;) {
    while (i < mapped.size() && mapped[i] == ' ')
      ++i;
    std::size_t j = i;
    while (j < mapped.size() && mapped[j] != ' ')
      ++j;
    if (j > i) {
      // A run that is not a number, such as a lone "-", is skipped and the scan goes on. The first
      // two numbers found are latitude and longitude, in that order.
      if (const auto v = read_number(std::string_view(mapped).substr(i, j - i))) numbers.push_back(*v);
    }
    i = j;
  }
  if (numbers.size() < 2) return Json{{"ok", false}, {"why", std::string(kNoCoordinates)}};
  double lat = numbers[0];
  double lon = numbers[1];
  // Only a positive number is turned, so a minus sign and a compass letter together do not cancel
  // out: "33.86S" and "-33.86S" both give -33.86.
  if (lat > 0 && holds_upper(body, 'S')) lat = -lat;
  if (lon > 0 && holds_upper(body, 'W')) lon = -lon;
  return finish(lat, lon);
}

double distance_m(double lat1, double lon1, double lat2, double lon2) {
  const double a = std::sin((lat2 - lat1) * kRadian / 2);
  const double b = std::sin((lon2 - lon1) * kRadian / 2);
  // For 0,0 to 0,1 the first term vanishes and h is the square of sin(0.5°), so the result is the
  // diameter times 0.0087266, about 111,195 m.
  const double h = a * a + std::cos(lat1 * kRadian) * std::cos(lat2 * kRadian) * b * b;
  return kEarthDiameter * std::asin(std::sqrt(h));
}

Json directions_links(double lat_value, double lon_value, std::string_view label_text) {
  const std::string label = tunnel::urlencode(label_text);
  const std::string lat = number_text(lat_value);
  const std::string lon = number_text(lon_value);
  const std::string point = lat + "," + lon;
  Json out = Json::array();
  out.push_back(link("default", "기본 지도 앱", "geo:" + point + "?q=" + point + "(" + label + ")",
                     std::string(kOsm) + "/directions?to=" + point, "폰에 설정된 지도 앱이 열립니다"));
  // Coordinate order differs by service: the naver web path puts longitude first, while its app
  // link names each value.
  out.push_back(link(
      "naver", "네이버 지도",
      "nmap://route/car?dlat=" + lat + "&dlng=" + lon + "&dname=" + label + "&appname=" + SABLEWICK_BUNDLE_ID,
      std::string(kNaverWeb) + "/p/directions/-/" + lon + "," + lat + "," + label + "/-/car", ""));
  out.push_back(link("kakao", "카카오맵", "kakaomap://route?ep=" + point + "&by=CAR",
                     std::string(kKakaoWeb) + "/link/to/" + label + "," + point, ""));
  // Here goalx is the longitude and goaly the latitude, the reverse of the "lat,lon" pair in
  // point.
  out.push_back(link("tmap", "티맵", "tmap://route?goalname=" + label + "&goalx=" + lon + "&goaly=" + lat,
                     std::string(kTmapWeb) + "/route?goalx=" + lon + "&goaly=" + lat + "&goalname=" + label,
                     ""));
  out.push_back(link("google", "구글 지도", "comgooglemaps://?daddr=" + point + "&directionsmode=driving",
                     std::string(kGoogleWeb) + "/maps/dir/?api=1&destination=" + point, ""));
  out.push_back(link("apple", "애플 지도", "maps://?daddr=" + point + "&q=" + label,
                     std::string(kAppleWeb) + "/?daddr=" + point + "&q=" + label, ""));
  return out;
}

void register_commands(lib::Table& table) {
  table.sync("parse_coords", {"input"}, [](std::string input) { return parse_coords(input); });
  table.sync("distance_m", {"lat1", "lon1", "lat2", "lon2"},
             [](double lat1, double lon1, double lat2, double lon2) {
               // JSON has no not-a-number, so an undefined distance is answered as null.
               const double d = distance_m(lat1, lon1, lat2, lon2);
               return std::isnan(d) ? Json(nullptr) : Json(d);
             });
  table.sync("directions_links", {"lat", "lon", "label"},
             [](double lat, double lon, std::string label) { return directions_links(lat, lon, label); });
}

}  // namespace place
