// The node's reward calls: snapshot requests of an asset's holders at a block
// height, the snapshots taken once the chain reaches those heights, and the
// distributions paid against them. All of it lives in the node's state file.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/core.h"

namespace node {
class Node;
}

namespace snapshots {

using Key = std::pair<std::string, std::int64_t>;  // asset, block height

struct Book {
  std::set<Key> requests;
  // Holdings (address -> 1e-8 units) as they stood when the tip reached the height.
  std::map<Key, std::map<std::string, std::int64_t>> taken;
  // Finished distributions by their five defining parameters.
  std::map<std::string, Json> paid;
};

Json to_json(const Book& book);
Book from_json(const Json& j);

// Takes the snapshot of every request whose height the chain has reached;
// answers whether anything was taken (the caller saves).
bool settle(node::Node& n);

}  // namespace snapshots
