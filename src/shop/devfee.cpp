#include "shop/devfee.h"

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "host/paths.h"

namespace devfee {
namespace {

Json fresh() {
  Json ledger = Json::object();
  ledger["owed"] = 0.0;
  ledger["sent_total"] = 0.0;
  ledger["history"] = Json::array();
  return ledger;
}

// An amount as the ledger holds it; anything but a number counts as 0.
Json amount(const Json& ledger, const char* key) {
  if (ledger.is_object()) {
    if (auto it = ledger.find(key); it != ledger.end() && it->is_number()) return *it;
  }
  return 0.0;
}

}  // namespace

Json read() {
  // The JSON parser refuses text that is not UTF-8, so that case reads as fresh too.
  auto stored = atomic_file::read_json(paths::app_file("devfee.json"));
  return stored ? std::move(*stored) : fresh();
}

Json snapshot() {
  const Json ledger = read();
  const Json* history = nullptr;
  if (ledger.is_object()) {
    if (auto it = ledger.find("history"); it != ledger.end() && it->is_array()) history = &*it;
  }
  const std::size_t count = history != nullptr ? history->size() : 0;
  Json last_at = nullptr;
  if (count > 0) {
    const Json& last = history->back();
    if (last.is_object()) {
      if (auto at = last.find("at"); at != last.end()) last_at = *at;
    }
  }
  Json out = Json::object();
  out["owed"] = amount(ledger, "owed");
  out["sent_total"] = amount(ledger, "sent_total");
  out["count"] = count;
  out["last_at"] = std::move(last_at);
  out["why"] =
      count > 0 ? "걷히고 있습니다."
                : "아직 한 번도 안 걷혔습니다. 판 것이 없으면 정상이고, 팔았는데도 0 이면 걷는 길이 끊어진 "
                  "것입니다.";
  return out;
}

}  // namespace devfee
