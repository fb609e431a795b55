#include "backup/backup_find.h"

namespace backup_find {

Json find(const std::vector<Place>&, const CompleteCheck&, Json known) {
  Json out = Json::object();
  out["items"] = known.is_array() ? std::move(known) : Json::array();
  out["rejected"] = Json::array();
  return out;
}

std::optional<Digest> digest(const std::filesystem::path&) { return std::nullopt; }
std::optional<Digest> digest_fd(int) { return std::nullopt; }

void reject(Json& rejects, std::string_view path, std::string_view place, std::string_view why) {
  Json r = Json::object();
  r["path"] = std::string(path);
  r["place"] = std::string(place);
  r["why"] = std::string(why);
  rejects.push_back(std::move(r));
}

}  // namespace backup_find
