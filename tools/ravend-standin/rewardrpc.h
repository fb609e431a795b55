// The reward methods of the node, by position as methods::call hands them over.
// With the asset index off each answers the node's "not functional" text as its
// result; while the index is being built, -1.
#pragma once

#include "common/core.h"
#include "node.h"

namespace rewardrpc {

// [asset_name, block_height] -> {"request_status": "Added"}
node::Reply requestsnapshot(node::Node& n, const Json& params);
// [asset_name | [asset_name, ...], block_height] -> [{"asset_name", "block_height"}, ...]
node::Reply listsnapshotrequests(node::Node& n, const Json& params);
// [asset_name, block_height] -> {"request_status": "Removed"}
node::Reply cancelsnapshotrequest(node::Node& n, const Json& params);
// [asset_name, block_height] -> {"name", "height", "owners": [{"address", "amount_owned"}, ...]}
node::Reply getsnapshot(node::Node& n, const Json& params);
// [asset_name, snapshot_height, distribution_asset_name, gross_distribution_amount,
//  exception_addresses, change_address, dry_run]
node::Reply distributereward(node::Node& n, const Json& params);
// [asset_name, snapshot_height, distribution_asset_name, gross_distribution_amount, exception_addresses]
node::Reply getdistributestatus(node::Node& n, const Json& params);

}  // namespace rewardrpc
