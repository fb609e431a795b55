/*
 * Builds one fixed refusal on the first call and hands each caller a copy.
 */
#include "node/mining.h"

#include <nlohmann/json.hpp>

namespace mining {

Json detect_gpu() {
  static const Json survey = [] {
    Json out = Json::object();
    out["can_mine"] = false;
    out["reason"] = "이 컴퓨터에서는 그래픽카드를 살피지 않아 채굴을 할 수 없습니다.";
    return out;
  }();
  return survey;
}

}  // namespace mining
