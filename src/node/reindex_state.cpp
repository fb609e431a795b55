#include "node/reindex_state.h"

#include "common/json.h"
#include "node/conf.h"
#include "node/services.h"

namespace reindex_run {

Json reindex_state() {
  Json out = Json::object();
  out["armed"] = services::marker::exists(services::marker::kReindexArmed);
  out["running"] = RUNNING.load();
  out["wanted"] = conf::wants_addressindex();
  out["done"] = services::marker::exists(services::marker::kReindexedAddressIndex);
  return out;
}

}  // namespace reindex_run
