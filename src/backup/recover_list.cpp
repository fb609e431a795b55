#include "backup/recover_list.h"

#include "backup/recover.h"

namespace recover {

namespace restore_files {
Json backup_list(const std::filesystem::path& folder, const backup_find::CompleteCheck&) {
  Json out = Json::object();
  out["root"] = folder.string();
  out["folders"] = Json::array();
  return out;
}
}  // namespace restore_files

Json combined_backups(const Json&, const std::vector<backup_find::Place>& places,
                      const backup_find::CompleteCheck& complete) {
  return backup_find::find(places, complete);
}

Json backup_folders_at(const std::filesystem::path& generations, const std::vector<backup_find::Place>& places,
                       const backup_find::CompleteCheck& complete) {
  auto listing = restore_files::backup_list(generations, complete);
  auto combined = combined_backups(listing, places, complete);
  Json out = Json::object();
  out["root"] = listing["root"];
  out["folders"] = listing["folders"];
  out["items"] = combined["items"];
  out["rejected"] = combined["rejected"];
  return out;
}

void register_list_commands(lib::Table& t) {
  t.sync("node_identity", {}, []() { return node_identity(); });
  t.sync("node_rename", {"name"}, [](std::string name) { return node_rename(name); });
}

}  // namespace recover
