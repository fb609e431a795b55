// The market's signed lists document from the maker's service, the node's
// chain tip for the page, and the chain's market assets with their IPFS hashes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace market {

// The lists document is never larger than this, announced or received.
inline constexpr std::uint64_t kListsMaxBytes = 8ull << 20;
inline constexpr std::string_view kListsPath = "/lists/signed-lists.json";
// Asset listing: pages of 200, at most five.
inline constexpr int kAssetPage = 200;
inline constexpr int kAssetPages = 5;

// The one address market_http_get reaches: SABLEWICK_MARKET_LISTS_URL, else
// the maker's service.
std::string signed_lists_url();

// {ok, status, text} of the lists document, or why it could not be had.
rt::Task<Result<Json>> market_http_get(std::string url);
// {chain, height, synced} of the node.
rt::Task<Result<Json>> market_chain_tip();
// [{name, ipfs_hash}] of the market assets matching the pattern.
rt::Task<Result<Json>> market_list_assets(std::string pattern);

// The same walk over any "listassets" caller: the node's, or a test's.
using AssetPager = std::function<rt::Task<Result<Json>>(Json params)>;
rt::Task<Result<Json>> list_assets_with(std::string pattern, AssetPager page);

// {chain, height, synced} from a "getblockchaininfo" answer.
Json tip_from(const Json& info);
// "SW." ... "*": 3 to 40 bytes, one closing "*", A-Z 0-9 _ . before it.
bool valid_pattern(std::string_view pattern);
// The assets of the "listassets" pages, owner tokens and repeats left out.
Result<Json> assets_from_pages(const std::vector<Json>& pages);

// The whole fetch's time limit (20 s); tests shorten it.
void set_lists_timeout_for_tests(std::chrono::milliseconds timeout);

// Adds this module's commands to the table.
void register_list_commands(lib::Table& table);

}  // namespace market
