/*
 * Writes the claims map out as one JSON document and merges such a document back into the map.
 * Both directions first judge what is on disk: content without an orders list is renamed, and
 * saving stops if that rename fails. Saving locks `claims` and then `offers` and keeps both
 * through the write, while restoring locks `claims` only after the file has been read and judged.
 */
#include "server/offer_file.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "wallet/server_files.h"

namespace server {
namespace {
namespace offer_file_detail {

namespace fs = std::filesystem;

fs::path orders_path() {
  return paths::app_dir() / std::string(kOrdersFile);
}

// What a written file holds: one object with an "orders" list.
bool ours(const Json& doc) {
  // Judges the outer shape only: {"orders": []} passes and {"orders": {}} does not. Single entries
  // are judged in `restore_orders`.
  if (!doc.is_object()) return false;
  const auto list = doc.find("orders");
  return list != doc.end() && list->is_array();
}

// Moves the file aside under a name no other file has; false when it stays.
bool move_aside(const fs::path& file, std::string_view why) {
  // At second 1000 the names tried end in ".damaged-1000", then ".damaged-1000-2", up to "-20".
  // The rename refuses a taken name, so a file set aside earlier is not overwritten.
  const std::string stem = file.string() + ".damaged-" + std::to_string(now_unix());
  std::error_code last;
  for (int n = 1; n <= 20; ++n) {
    const fs::path aside = n == 1 ? fs::path(stem) : fs::path(stem + "-" + std::to_string(n));
    const auto moved = atomic_file::rename_no_replace(file, aside);
    if (moved) {
      std::cerr << "[phone] " << kOrdersFile << " (" << why << ") moved to " << text::path_text(aside)
                << std::endl;
      return true;
    }
    last = moved.error();
    // Only a taken name is worth another try; a different error would not go away with a new
    // number.
    if (last != std::errc::file_exists) break;
  }
  std::cerr << "[phone] " << kOrdersFile << " (" << why << ") could not be moved aside: " << last.message()
            << std::endl;
  return false;
}

// Before the file is replaced: a file there that is not ours goes aside
// first, so that a person can still read what it held. False when it stays.
bool clear_for_write(const fs::path& file) {
  const auto content = atomic_file::read(file);
  // A missing file leaves nothing to keep, so writing may go on. With other read errors the
  // content is unknown, and replacing it could lose claims.
  if (!content) return content.error() == std::errc::no_such_file_or_directory;
  const Json doc = Json::parse(*content, nullptr, false);
  if (!doc.is_discarded() && ours(doc)) return true;
  return move_aside(file, doc.is_discarded() ? "not JSON" : "no orders list");
}

}  // namespace offer_file_detail
}  // namespace

Result<void> persist_orders(const ServerState& state) {
  using namespace offer_file_detail;
  auto claims = state.claims->lock();
  if (!claims) return fail(std::string(kOrdersNotSaved));
  // A broken offers map only loses the copied asset names.
  auto offers = state.offers->lock();

  Json list = Json::array();
  for (const auto& [address, claim] : **claims) {
    Json entry = Json::object();
    entry["address"] = address;
    entry["id"] = claim.first;
    entry["deliver_to"] = claim.second;
    // Stays null when the offer is gone, is not an object, or the `offers` lock failed; the claim
    // itself is still written.
    Json asset = nullptr;
    if (offers) {
      const auto offer = (*offers)->find(claim.first);
      if (offer != (*offers)->end() && offer->second.is_object())
        asset = offer->second.value("asset", Json());
    }
    entry["asset"] = std::move(asset);
    list.push_back(std::move(entry));
  }
  Json doc = Json::object();
  doc["orders"] = std::move(list);

  const fs::path file = orders_path();
  // Must come before the write, which replaces whatever stands under this name.
  if (!clear_for_write(file)) return fail(std::string(kOrdersNotSaved));
  if (const auto written = atomic_write_0600(file, doc.dump(2)); !written) {
    std::cerr << "[phone] " << kOrdersFile << " 저장 실패: " << written.error().message() << std::endl;
    return fail(std::string(kOrdersNotSaved));
  }
  return {};
}

Json restore_orders(const ServerState& state) {
  using namespace offer_file_detail;
  const fs::path file = orders_path();
  Json answer = Json::object();
  answer["orders"] = Json::array();
  const auto content = atomic_file::read(file);
  if (!content) return answer;
  const Json doc = Json::parse(*content, nullptr, false);
  if (doc.is_discarded()) {
    move_aside(file, "not JSON");
    return answer;
  }
  // Copied before the shape check, so the caller sees the member as found: {"orders": 5} answers
  // 5, while the file is moved aside and no claim is read from it.
  if (doc.is_object() && doc.contains("orders")) answer["orders"] = doc["orders"];
  if (!ours(doc)) {
    move_aside(file, "no orders list");
    return answer;
  }
  // When the lock fails nothing is merged, yet the answer still carries the file's list.
  if (auto claims = state.claims->lock()) {
    // Claims under addresses the file does not name stay as they are. For an address it does name,
    // the file's pair is taken, and of two entries with one address the later wins.
    for (const Json& entry : doc["orders"]) {
      if (!entry.is_object()) continue;
      const auto address = entry.find("address");
      const auto id = entry.find("id");
      const auto to = entry.find("deliver_to");
      if (address == entry.end() || id == entry.end() || to == entry.end()) continue;
      if (!address->is_string() || !id->is_string() || !to->is_string()) continue;
      (**claims)[address->get<std::string>()] = {id->get<std::string>(), to->get<std::string>()};
    }
  }
  return answer;
}

}  // namespace server
