/*
 * Works out how far a shop has got with its set-up by asking three sources in turn: which asset is
 * detected, what the chain says about that asset, and which doors are registered. Every answer is
 * reduced to a Row, a state word with a sentence to show, and checklist joins the rows into one
 * JSON object. The chain question needs the name from the first answer, so the order in shop_setup
 * matters. A failed asset or chain question becomes an "unknown" row instead of ending the run.
 */
#include "app/setupflow.h"

#include <array>
#include <utility>

#include "common/json.h"
#include "common/korean.h"
#include "community/door.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shop_chain.h"

namespace setupflow {

namespace {

constexpr const char* kDone = "done";
constexpr const char* kTodo = "todo";
constexpr const char* kUnknown = "unknown";

const std::string kCannotCheck = "지금은 확인할 수 없습니다 — ";

struct Row {
  std::string state;
  std::string note;
};

struct AssetAnswer {
  Row row;
  std::string name;  // empty when none is known
};

// A name comes back only with a "done" row; shop_setup takes an empty name to mean there is
// nothing to look up on the chain.
AssetAnswer asset_row(const Result<Json>& detected) {
  if (!detected) return {{kUnknown, kCannotCheck + detected.error()}, ""};
  const auto it = detected->find("asset");
  if (it != detected->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    std::string name = it->get<std::string>();
    return {{kDone, korean::with_particle(name, korean::Particle::object) + " 갖고 계십니다."}, name};
  }
  return {{kTodo, "아직 없습니다. 아래 「가게 정보」에서 이름을 적고 등록하시면 됩니다."}, ""};
}

Row shop_row_from(const Result<Json>& data) {
  if (!data) return {kUnknown, kCannotCheck + data.error()};
  if (data->is_object()) {
    const auto it = data->find("ipfs_hash");
    if (it != data->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return {kDone, "손님이 폰으로 볼 수 있습니다."};
  }
  return {kTodo, "가게 이름·사진·파는 것을 아직 안 올리셨습니다."};
}

Row door_row() {
  const Json listed = door::door_list();
  std::size_t count = 0;
  if (const auto it = listed.find("doors"); it != listed.end() && it->is_array()) count = it->size();
  if (count > 0) return {kDone, "문 " + std::to_string(count) + "개가 등록돼 있습니다."};
  return {kTodo, "회원이 스스로 들어오게 하시려면 문을 등록하세요."};
}

Json getassetdata_params(const std::string& name) {
  Json params = Json::array();
  params.push_back(name);
  return params;
}

Json checklist(const Row& asset, const Row& shop_step, const Row& door_step, const std::string& asset_name) {
  Json steps = Json::array();
  steps.push_back(step("asset", "가게 이름 만들기",
                       "가게 이름을 공개 장부에 냅니다. 이게 있어야 손님이 찾아옵니다. 한 번만 하면 됩니다.",
                       "shop", asset.state, asset.note));
  steps.push_back(step("shop", "가게 열기", "손님이 폰으로 보고 살 수 있는 화면이 열립니다.", "shop",
                       shop_step.state, shop_step.note));
  steps.push_back(step("door", "입구에 문 달기 (선택)",
                       "회원권을 가진 분이 스스로 들어오게 합니다. 헬스장·스터디카페에 씁니다.", "door",
                       door_step.state, door_step.note));
  std::string next;
  for (const auto& row : steps) {
    if (row["state"] == kTodo && row["key"] != "door") {
      next = row["key"].get<std::string>();
      break;
    }
  }
  // An unknown row is never the next step, so with the node unreachable "next"
  // stays empty; that must not read as a shop ready to serve.
  const bool ready = next.empty() && asset.state != kUnknown && shop_step.state != kUnknown;
  Json answer = Json::object();
  answer["steps"] = std::move(steps);
  answer["next"] = next;
  answer["asset"] = asset_name;
  answer["ready"] = ready;
  return answer;
}

}  // namespace

Json step(std::string key, std::string title, std::string why, std::string go, std::string state,
          std::string note) {
  Json row = Json::object();
  row["key"] = std::move(key);
  row["title"] = std::move(title);
  row["why"] = std::move(why);
  row["go"] = std::move(go);
  row["state"] = std::move(state);
  row["note"] = std::move(note);
  return row;
}

rt::Task<Json> shop_setup() {
  const auto detected = co_await shop::shop_detect_asset();
  const AssetAnswer asset = asset_row(detected);

  Row shop_step;
  if (asset.name.empty()) {
    shop_step = asset.row.state == kUnknown ? Row{kUnknown, "먼저 팔 것을 확인해야 합니다."}
                                       : Row{kTodo, "팔 것을 먼저 만드셔야 합니다."};
  } else {
    const auto data = co_await vezav::call_rpc("getassetdata", getassetdata_params(asset.name));
    shop_step = shop_row_from(data);
  }

  const Row door_step = door_row();
  co_return checklist(asset.row, shop_step, door_step, asset.name);
}

void register_commands(lib::Table& table) {
  table.task("shop_setup", {}, [] { return shop_setup(); });
}

}  // namespace setupflow
