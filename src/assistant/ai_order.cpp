#include "assistant/ai_order.h"

namespace ai {

const std::vector<std::string>& default_order(Audience) {
  static const std::vector<std::string> none;
  return none;
}
std::vector<std::string> saved_order(Audience) { return {}; }
std::vector<std::string> merged_order(Audience) { return {}; }
bool provider_available(std::string_view) { return false; }
std::vector<std::string> try_order(std::string_view, Audience) { return {}; }
Json ai_order_read() { return Json::object(); }
Result<Json> ai_order_save(bool, const std::vector<std::string>&) { return Json::object(); }
Json to_json(const ConnectionError& error) {
  Json out = Json::object();
  out["kind"] = error.kind;
  if (error.status) out["status"] = *error.status;
  return out;
}
ConnectionError classify_status(long) { return {"http", std::nullopt}; }
Result<ConnectionRequest> connection_request(std::string_view, const std::string&) {
  return std::unexpected(std::string("알 수 없는 제공자입니다."));
}
std::expected<void, ConnectionError> ai_check_connection(std::string_view) {
  return std::unexpected(ConnectionError{"setup", std::nullopt});
}
void register_endpoint_commands(lib::Table&) {}

}  // namespace ai
