#include "community/ticket.h"

#include <nlohmann/json.hpp>

namespace ticket {

std::mutex LOCK;

Json issue_for_order(const std::string&, const Json&, const Json&, std::int64_t) { return Json::array(); }
Json for_order(const std::string&, std::int64_t) { return Json{{"tickets", Json::array()}}; }

}  // namespace ticket
