// What of a tool's raw answer the model and the page may see.
//
// A raw answer holds transaction ids, addresses, order items, the fee address
// and its history, source lists and notes. The projection keeps a fixed
// allow-list of numbers and booleans per tool, a few derived records and a
// status, and nothing else, so whatever the node, a file or an exchange put
// into a raw answer cannot reach a provider unless it is on the list.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/core.h"

namespace zibo_agent {

// The small answer of one tool: an object whose first member "status" is
// "ok", "no_data", or for security_rank "stale"/"very_stale". Pure; never
// fails. `now` is the Unix time in seconds that rvn_price_krw stamps as
// "as_of".
Json project(std::string_view tool, const Json& raw, const Json& args, std::int64_t now);

// The same with the current clock (0 before 1970).
Json project(std::string_view tool, const Json& raw, const Json& args);

// The public balance look-up's answer: {"status":"ok","rvn","assets_unknown":true,
// "source": source_host} when "rvn" is a finite non-negative number, else
// {"status":"no_data"}. `source_host` is the public explorer's host name.
Json public_projection(const Json& answer, std::string_view source_host);

}  // namespace zibo_agent
