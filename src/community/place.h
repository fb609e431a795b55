// Places: what the owner pastes as coordinates read into a point, the
// straight-line distance between two points, and the links that open a route
// to a point in the common map services. No state, file, network or clock.
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace place {

inline constexpr std::string_view kNoCoordinates = "좌표를 찾지 못했습니다";
inline constexpr std::string_view kOutOfRange = "좌표 범위를 벗어났습니다";
inline constexpr std::string_view kEmptyPoint = "좌표가 비어 있습니다";

// A pasted coordinate text (a pair of numbers, a map address with "@lat,lon",
// a geo: link, numbers with compass letters) read into {"ok": true, "lat",
// "lon" (rounded to six places), "check_url"}; {"ok": false, "why"} when it is
// not a usable point; {"ok": false} for a blank text. Never fails.
Json parse_coords(std::string_view input);

// The answer for one point: the range test, the rounding and the checking link.
Json finish(double lat, double lon);

// The great-circle distance in metres (haversine on a sphere of 12 742 km
// diameter); two opposite points may give not-a-number.
double distance_m(double lat1, double lon1, double lat2, double lon2);

// Six route links, in the order default, naver, kakao, tmap, google, apple:
// [{"id", "name", "app", "web", "note"}...], the label percent-encoded.
Json directions_links(double lat, double lon, std::string_view label);

// A coordinate as links carry it: the shortest decimal that reads back to the
// same double, never with an exponent ("127", "-0", "NaN", "inf").
std::string number_text(double value);

// Registers parse_coords, distance_m and directions_links.
void register_commands(lib::Table& table);

}  // namespace place
