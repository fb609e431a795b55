// Places: pasted coordinates, the distance between two points and the route
// links of six map services.
#include "community/place.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace place_test {
namespace {

std::string ok(const char* lat, const char* lon, const char* link_lat, const char* link_lon) {
  return std::string(R"({"ok":true,"lat":)") + lat + R"(,"lon":)" + lon +
         R"(,"check_url":"https://www.openstreetmap.org/?mlat=)" + link_lat + "&mlon=" + link_lon +
         "#map=17/" + link_lat + "/" + link_lon + R"("})";
}

// A refusal carries its reason in "why". Blank input is the exception: it answers {"ok":false}
// alone, so the table spells that out by hand.
std::string refused(const char* why) {
  return std::string(R"({"ok":false,"why":")") + why + R"("})";
}

TEST(PlaceCoordinates, reads_what_owners_paste) {
  const struct {
    const char* input;
    // Compared as dumped text, so key order and number formatting are part of what is checked.
    std::string answer;
  } cases[] = {
      {"37.5665, 126.9780", ok("37.5665", "126.978", "37.5665", "126.978")},
      {"https://www.google.com/maps/place/x/@37.5665,126.9780,17z",
       ok("37.5665", "126.978", "37.5665", "126.978")},
      {"geo:37.5,127.0", ok("37.5", "127.0", "37.5", "127")},
      {"37.5 S 127 W", ok("-37.5", "-127.0", "-37.5", "-127")},
      {"-37.5 S, 127 E", ok("-37.5", "127.0", "-37.5", "127")},
      {"37.5 s 127 w", ok("-37.5", "-127.0", "-37.5", "-127")},
      {"33°52′S 151°12′E", ok("-33.0", "52.0", "-33", "52")},
      {"@1e1,2", ok("10.0", "2.0", "10", "2")},
      {"1e1 2", ok("1.0", "1.0", "1", "1")},
      {"  37.1234567, 127 \u3000", ok("37.123457", "127.0", "37.1234567", "127")},
      {"1.2.3 -- + . 37 127", ok("37.0", "127.0", "37", "127")},
      {"@37.5 127", ok("37.5", "127.0", "37.5", "127")},  // one piece: the numbers are read again
      {"@37.5", refused("좌표를 찾지 못했습니다")},
      {"@ 37.5 , 127 ", ok("37.5", "127.0", "37.5", "127")},
      {"@+.5,5.", ok("0.5", "5.0", "0.5", "5")},
      {"37.5ſ 127", ok("-37.5", "127.0", "-37.5", "127")},  // the long s is an S in capitals
      {"0.0001, 0", ok("0.0001", "0.0", "0.0001", "0")},
      {"90, 180", ok("90.0", "180.0", "90", "180")},
      {"-90, -180", ok("-90.0", "-180.0", "-90", "-180")},
      {"0, 0", refused("좌표가 비어 있습니다")},
      {"0.00005, -0.00009", refused("좌표가 비어 있습니다")},
      {"90.0000001, 0", refused("좌표 범위를 벗어났습니다")},
      {"0, 180.5", refused("좌표 범위를 벗어났습니다")},
      {"@nan,1", refused("좌표 범위를 벗어났습니다")},
      {"@1,Infinity", refused("좌표 범위를 벗어났습니다")},
      {"@-inf,1", refused("좌표 범위를 벗어났습니다")},
      {"@1e999,1", refused("좌표 범위를 벗어났습니다")},
      {"서울 시청", refused("좌표를 찾지 못했습니다")},
      {"37.5", refused("좌표를 찾지 못했습니다")},
      {"geo:", refused("좌표를 찾지 못했습니다")},
      {"", R"({"ok":false})"},
      {" \t\u3000\u00a0", R"({"ok":false})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place::parse_coords(c.input).dump(), c.answer) << c.input;
}

// Map links need plain decimals, so 1e-7 is written out as 0.0000001 and 1e21 with all its zeros.
// The sign of negative zero survives.
TEST(PlaceCoordinates, numbers_in_links_are_shortest_and_never_exponents) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {127.0, "127"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {37.1234567, "37.1234567"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place::number_text(c.value), c.text);
  // The smallest positive double is about 4.94e-324, and its shortest digit that reads back is 5.
  // Written out, that is "0." plus 323 zeros plus "5", or 326 characters.
  const std::string tiny = place::number_text(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 6), "0.0000");
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(tiny.size(), 326u);
}

TEST(PlaceDistance, measures_the_great_circle_on_the_program_sphere) {
  // One degree along the equator is radius × π / 180, which for a radius of 6371000 m gives this
  // value. Comparing the text pins every digit, so another radius or a reordered formula can fail
  // here.
  EXPECT_EQ(Json(place::distance_m(0, 0, 0, 1)).dump(), "111194.92664455874");
  EXPECT_EQ(place::distance_m(37.5665, 126.978, 37.5665, 126.978), 0.0);
  EXPECT_NEAR(place::distance_m(37.5665, 126.978, 35.1796, 129.0756), 325'000, 1'000);  // Seoul to Busan
  // Nothing is clamped or tested: what is not a distance comes out as not a number.
  EXPECT_TRUE(std::isnan(place::distance_m(std::numeric_limits<double>::infinity(), 0, 0, 0)));
}

TEST(PlaceDirections, six_services_in_order_with_the_label_encoded) {
  const Json links = place::directions_links(37.5665, 126.978, "A&B 카페");
  // "&" must become %26 or it would end the query parameter it sits in. A space becomes %20, not
  // "+", and each Hangul syllable becomes its three UTF-8 bytes.
  const std::string l = "A%26B%20%EC%B9%B4%ED%8E%98";
  // Coordinate order differs between services: the naver web link puts longitude first, and tmap
  // takes longitude as goalx and latitude as goaly, while the others use latitude first.
  const Json expected = Json::array({
      {{"id", "default"},
       {"name", "기본 지도 앱"},
       {"app", "geo:37.5665,126.978?q=37.5665,126.978(" + l + ")"},
       {"web", "https://www.openstreetmap.org/directions?to=37.5665,126.978"},
       {"note", "폰에 설정된 지도 앱이 열립니다"}},
      {{"id", "naver"},
       {"name", "네이버 지도"},
       {"app", "nmap://route/car?dlat=37.5665&dlng=126.978&dname=" + l + "&appname=kr.sablewick.desktop"},
       {"web", "https://map.naver.com/p/directions/-/126.978,37.5665," + l + "/-/car"},
       {"note", ""}},
      {{"id", "kakao"},
       {"name", "카카오맵"},
       {"app", "kakaomap://route?ep=37.5665,126.978&by=CAR"},
       {"web", "https://map.kakao.com/link/to/" + l + ",37.5665,126.978"},
       {"note", ""}},
      {{"id", "tmap"},
       {"name", "티맵"},
       {"app", "tmap://route?goalname=" + l + "&goalx=126.978&goaly=37.5665"},
       {"web", "https://tmap.life/route?goalx=126.978&goaly=37.5665&goalname=" + l},
       {"note", ""}},
      {{"id", "google"},
       {"name", "구글 지도"},
       {"app", "comgooglemaps://?daddr=37.5665,126.978&directionsmode=driving"},
       {"web", "https://www.google.com/maps/dir/?api=1&destination=37.5665,126.978"},
       {"note", ""}},
      {{"id", "apple"},
       {"name", "애플 지도"},
       {"app", "maps://?daddr=37.5665,126.978&q=" + l},
       {"web", "https://maps.apple.com/?daddr=37.5665,126.978&q=" + l},
       {"note", ""}},
  });
  EXPECT_EQ(links, expected);
  for (const auto& entry : links)
    EXPECT_EQ(testing_support::keys_in_order(entry),
              (std::vector<std::string>{"id", "name", "app", "web", "note"}));

  // An empty label keeps its slot, leaving "()" or a bare "q=", and negative zero reaches the
  // links as "-0".
  const Json empty = place::directions_links(-0.0, 127, "");
  // Stops the test on a wrong count, before the indexing below.
  ASSERT_EQ(empty.size(), 6u);
  EXPECT_EQ(empty[0]["app"], "geo:-0,127?q=-0,127()");
  EXPECT_EQ(empty[5]["web"], "https://maps.apple.com/?daddr=-0,127&q=");
}

TEST(PlaceCommands, answer_through_the_table_and_refuse_missing_arguments) {
  lib::Table table;
  place::register_commands(table);
  auto run = [&](const char* name, Json args) {
    return testing_support::command(table, name, std::move(args));
  };
  // The same answers as the direct calls are expected through the command table, with arguments
  // passed by name.
  const auto parsed = run("parse_coords", {{"input", "37.5665, 126.9780"}});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->dump(), ok("37.5665", "126.978", "37.5665", "126.978"));
  const auto d = run("distance_m", {{"lat1", 0}, {"lon1", 0}, {"lat2", 0}, {"lon2", 1}});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dump(), "111194.92664455874");
  // An infinite latitude makes the distance not a number. The command still succeeds, but its
  // result is null.
  const auto nan =
      run("distance_m",
          {{"lat1", std::numeric_limits<double>::infinity()}, {"lon1", 0}, {"lat2", 0}, {"lon2", 0}});
  ASSERT_TRUE(nan);
  EXPECT_TRUE(nan->is_null());
  const auto links = run("directions_links", {{"lat", 37.5}, {"lon", 127}, {"label", "가게"}});
  ASSERT_TRUE(links);
  EXPECT_EQ(links->size(), 6u);
  // Refused in turn: a missing input, a number given as the string "0", and a missing label. An
  // absent label is thus different from the empty one accepted by directions_links above.
  EXPECT_FALSE(run("parse_coords", Json::object()));
  EXPECT_FALSE(run("distance_m", {{"lat1", 0}, {"lon1", 0}, {"lat2", "0"}, {"lon2", 1}}));
  EXPECT_FALSE(run("directions_links", {{"lat", 37.5}, {"lon", 127}}));
}

}  // namespace
}  // namespace place_test
