#include "community/booking.h"

#include <nlohmann/json.hpp>

namespace booking {

std::mutex LOCK;

std::int64_t minutes_for(const Json&, const Json&) { return 0; }
Result<void> hold(const std::string&, std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return {}; }
Result<void> confirm(const std::string&) { return {}; }
std::optional<Json> for_order(const std::string&) { return std::nullopt; }
Json taken(std::int64_t) { return Json::array(); }
Json booking_slots(const Json&, const Json&, std::int64_t minutes, std::int64_t, std::int64_t) {
  return Json{{"minutes", minutes < 15 ? 15 : minutes}, {"days", Json::array()}};
}

}  // namespace booking
