#include "mining/miner.h"

namespace mining {

void LineReader::feed(std::string_view) {}
void LineReader::push(char) {}
void LineReader::end_line(bool) {}

Result<Json> miner_start(const std::string&, const std::string&, const std::string&, const std::string&,
                         std::uint32_t) {
  return fail(std::string(kStartFailed));
}

Json miner_running() {
  Json out = Json::object();
  out["running"] = false;
  return out;
}

Json miner_stop() {
  Json out = Json::object();
  out["running"] = false;
  out["was_running"] = false;
  return out;
}

void register_miner_commands(lib::Table& /*table*/) {}

}  // namespace mining
