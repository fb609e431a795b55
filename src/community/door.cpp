#include "community/door.h"

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace door {

namespace {

// The stored doors; empty when the file is missing, unreadable, not JSON or has no "doors" list.
Json load_doors() {
  auto parsed = atomic_file::read_json(paths::app_file("doors.json"));
  if (!parsed || !parsed->is_object()) return Json::array();
  auto it = parsed->find("doors");
  if (it == parsed->end() || !it->is_array()) return Json::array();
  return std::move(*it);
}

}  // namespace

Json door_list() {
  Json listed = Json::array();
  for (auto& stored : load_doors()) {
    // Something other than an object cannot be a door, and its content could be
    // anything the hand that wrote it put there: it is not shown.
    if (!stored.is_object()) continue;
    const auto password = stored.find("password");
    const bool is_protected =
        password != stored.end() && password->is_string() && !password->get_ref<const std::string&>().empty();
    stored.erase("password");
    stored.erase("protected");
    stored.erase("warn");
    stored["protected"] = is_protected;
    stored["warn"] = is_protected ? std::string() : std::string(kNoPasswordWarning);
    listed.push_back(std::move(stored));
  }
  Json answer = Json::object();
  answer["doors"] = std::move(listed);
  return answer;
}

void register_commands(lib::Table& table) {
  table.sync("door_list", {}, [] { return door_list(); });
}

}  // namespace door
