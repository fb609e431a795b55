// The shop profile document: the metadata document of the shop asset that
// tells other shops and customers the shop's names, picture, payment address,
// signboard key, place and ordering link, and its reading back into a row of
// the shop directory.
//
// What comes back from another shop's document is outside input shown on the
// phones and the desk: links keep only web schemes, pictures only what a page
// can load without running anything, and content identifiers only their
// well-formed text, before any of it reaches a page or the IPFS gateway.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace shop {

// The owner's entries on the registration page.
struct ProfileEntries {
  Json display_names;  // normally {"ko", "en", "ja", "zh"} to text
  Json descriptions;   // same shape
  std::string payment_address;
  std::optional<std::string> location;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::string> phone;
  bool delivery = false;
  bool pickup = false;
  std::optional<std::string> menu_cid;
  std::optional<std::string> icon;
  std::optional<std::string> photos_cid;
  std::optional<std::string> order_url;
};

// {"rip0014": {"metadata": {"asset_data", "other_data"}}} from the entries,
// with the signboard key's public key when it can be had (which may make
// and store that key). Never fails.
Json build_shop_profile(const ProfileEntries& entries);

// A shop row with its profile's fields added; `document` is the fetched
// document, or nothing when there was none. Never fails.
Json merge_profile(Json row, const std::optional<Json>& document);

// Whether the text is a well-formed content identifier: base58 "Qm…" (v0),
// or a version-1 identifier in base32 ("b"/"B"), base58 ("z") or base16
// ("f"/"F") whose bytes decode to version, codec and a whole multihash.
bool is_content_id(std::string_view text);

// Whether another shop's icon may be shown: an https address, a content
// identifier with an optional plain path ("<cid>/icon.jpg"), or a base64
// data address of a PNG, JPEG, GIF or WebP picture.
bool is_safe_icon(std::string_view icon);

// The profile step of the public shop list: fetches each row's document from
// the local IPFS gateway (4 s, at most 262144 bytes, rows whose "ipfs_hash" is
// not a content identifier are not fetched), merges it, and answers the rows
// sorted by "asset".
rt::Task<std::vector<Json>> shop_profiles(std::vector<Json> rows);

}  // namespace shop
