// Nostr events made and checked by nostr-tools (tests/oracle/nostr.mjs), so
// tests hold what we sign against an implementation that is not ours.
// Header only.
#pragma once

#include <cstdint>
#include <string>

#include "common/core.h"
#include "common/json.h"
#include "support/oracle.h"

namespace nostr_oracle {

// Whether nostr-tools accepts the event's id and signature.
inline bool verified(const Json& event) {
  Json ask = Json::object();
  ask["verify"] = Json::array({event});
  return oracle::run("nostr.mjs", ask)["verify"][0].get<bool>();
}

// A talk room (kind 40 with the topic tag) signed with the secret key `sk`
// (hex), its content {"name", "about": "", "asset"}.
inline Json room(const std::string& sk, const std::string& name, const std::string& asset,
                 std::int64_t created_at) {
  Json content = Json::object();
  content["name"] = name;
  content["about"] = "";
  content["asset"] = asset;
  Json one = Json::object();
  one["sk"] = sk;
  one["kind"] = 40;
  one["tags"] = Json::array({Json::array({"t", "ravencoin"})});
  one["content"] = content.dump();
  one["created_at"] = created_at;
  Json ask = Json::object();
  ask["finalize"] = Json::array({one});
  return oracle::run("nostr.mjs", ask)["finalize"][0];
}

}  // namespace nostr_oracle
