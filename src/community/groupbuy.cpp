#include "community/groupbuy.h"

#include <nlohmann/json.hpp>

namespace groupbuy {

std::mutex LOCK;

Json load() {
  return Json{{"wait", Json::array()}, {"next_id", 1}, {"paid", Json::array()}, {"ship", Json::object()}};
}
Json adjusted_menu_with(const Json&, const Json& menu) { return menu; }
Result<void> can_order(const Json&, const Json&, std::int64_t) { return {}; }
void link_order(const std::string&, std::int64_t, const std::string&) {}
Result<void> record_paid(const Json&, const Json&) { return {}; }
Result<Json> public_wait_add(const Json&, const std::string&, std::int64_t, const std::string&,
                             const std::string&, std::int64_t, std::int64_t) {
  return fail("공동구매 품목이 아니에요.");
}
std::optional<Json> public_wait_state(std::int64_t, const std::string&) { return std::nullopt; }
Result<void> public_wait_cancel(std::int64_t, const std::string&) { return fail("그런 대기 신청이 없어요."); }
std::optional<Json> public_ship(const std::string&) { return std::nullopt; }

}  // namespace groupbuy
