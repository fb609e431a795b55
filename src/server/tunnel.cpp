#include "server/tunnel.h"

#include <nlohmann/json.hpp>

namespace tunnel {

// No tunnel program ships with this build yet, so none of ours is ever held.

Json tunnel_status() {
  Json out = Json::object();
  out["running"] = false;
  out["installed"] = false;
  return out;
}

Result<Json> tunnel_start(std::uint16_t /*port*/) {
  return fail("바깥 연결 프로그램이 이 컴퓨터에 없습니다");
}

bool ours_running() {
  return false;
}

Json tunnel_stop() {
  return Json{{"running", false}};
}

}  // namespace tunnel
