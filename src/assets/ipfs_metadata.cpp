/*
 * Flattens a metadata document into one fixed set of display fields by following pointers that may
 * be null, so a missing or misshapen level turns into nulls further down instead of an error.
 */
#include "assets/ipfs_metadata.h"

#include <string>

#include "common/json.h"
#include "shell/lib.h"

namespace ipfs {
namespace {

// The member `key` of an object, or null when `v` is no object or lacks it.
const Json* member(const Json* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  const auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

Json text_or_null(const Json* v) {
  return v != nullptr && v->is_string() ? *v : Json(nullptr);
}

}  // namespace

Json read_metadata(const Json& doc, std::string_view lang) {
  // The frame when it is whole; otherwise the document itself.
  const Json* metadata = member(member(&doc, "rip0014"), "metadata");
  // This also covers a "rip0014" without "metadata" inside. A "metadata" that is present but no
  // object is kept, and then the texts come out null and the attachments empty.
  if (metadata == nullptr) metadata = &doc;
  const Json* asset = member(metadata, "asset_data");
  const Json* other = member(metadata, "other_data");
  const Json* admin = member(metadata, "admin_data");

  // With lang "ko" the key "name" first looks for "name_ko" in other_data. A value there that is
  // no text is passed over, and asset_data's plain "name" decides between a text and null.
  const auto localised = [&](std::string_view key) {
    std::string own(key);
    own += '_';
    own += lang;
    if (const Json* v = member(other, own); v != nullptr && v->is_string()) return *v;
    return text_or_null(member(asset, key));
  };

  Json out = Json::object();
  out["name"] = localised("name");
  out["description"] = localised("description");
  out["icon"] = text_or_null(member(asset, "icon"));
  out["keywords"] = text_or_null(member(asset, "keywords"));
  out["website"] = text_or_null(member(admin, "website_url"));
  out["issuer"] = text_or_null(member(admin, "issuer"));
  const Json* attachments = member(metadata, "ipfs_attachments");
  out["attachments"] = attachments != nullptr ? *attachments : Json::array();
  return out;
}

void register_metadata_commands(lib::Table& table) {
  table.sync("read_metadata", {"doc", "lang"},
             [](Json doc, std::string lang) { return read_metadata(doc, lang); });
}

}  // namespace ipfs
