// Which providers are tried, in which order, and the connection check.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/https.h"
#include "shell/lib.h"

namespace ai {

inline constexpr std::string_view kOrderFile = "ai-order.json";

// Who a task answers: customers asking from their phones, or the owner.
enum class Audience : std::uint8_t { Owner, Customer };

// The audience's built-in order ("custom" is in neither).
const std::vector<std::string>& default_order(Audience audience);

// The saved list of an audience in "ai-order.json": its known ids in order,
// repeats kept; empty when nothing usable is saved. Never fails.
std::vector<std::string> saved_order(Audience audience);
// The saved list followed by the default ids it lacks.
std::vector<std::string> merged_order(Audience audience);

// Whether a provider can be used now: a non-empty key, or for "custom" a
// readable, valid endpoint with a key or on plain http. Blocks (key lock,
// keyring): call on rt::waiting.
bool provider_available(std::string_view provider);

// The providers to try, in order, each available now: "custom" alone when it
// is preferred; else the preferred id first, then the audience's merged
// order without repeats. Possibly empty, for the caller to report. Blocks:
// call on rt::waiting.
std::vector<std::string> try_order(std::string_view preferred, Audience audience);

// The body of ai_order_read: {"customer": {"order", "custom"}, "owner": {...}}.
Json ai_order_read();
// The body of ai_order_save: an empty order returns the audience to its
// default. Answers what ai_order_read answers afterwards.
Result<Json> ai_order_save(bool customer, const std::vector<std::string>& order);

// Why a connection check failed; the page turns the kind into advice.
struct ConnectionError {
  std::string kind;  // storage, format, setup, timeout, network, rejected, quota, server, http
  std::optional<std::uint16_t> status;
  bool operator==(const ConnectionError&) const = default;
};
// {"kind"} or {"kind", "status"}.
Json to_json(const ConnectionError& error);
// The kind a status outside 200..299 gives: rejected, quota, server or http.
ConnectionError classify_status(long status);

inline constexpr std::chrono::milliseconds kCheckLimit{20'000};

// A check request ready to send: a GET of the provider's model list.
struct ConnectionRequest {
  https::Client client;
  std::string url;
  https::Headers headers;
};
Result<ConnectionRequest> connection_request(std::string_view provider, const std::string& key);

// The body of ai_check_connection: nothing when the provider answered 2xx.
// Blocks (up to the 20 s limit): call on rt::waiting.
std::expected<void, ConnectionError> ai_check_connection(std::string_view provider);

// Registers save_custom_provider, ai_models_refresh, save_model,
// model_settings, ai_order_read, ai_order_save and ai_check_connection.
void register_endpoint_commands(lib::Table& table);

}  // namespace ai
