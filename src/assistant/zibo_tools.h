// The assistant's tools: their names and argument schemas, the check of a tool call's arguments, and which tools a turn may offer and run.
//
// The agent reads the shop through a fixed set of 18 tools. Thirteen read
// data; five only prepare an action that the owner confirms in the page.
// Everything a model sends is outside input: `validate` is the one check of a
// tool call, and the gates below are pure functions of the owner's consent,
// the owner's own words and the call, so a model cannot widen what it may do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/zibo_consent.h"
#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// The one refusal of a tool call; it never says which rule failed.
inline constexpr std::string_view kBadToolCall = "도구 이름이나 인자가 올바르지 않아요.";

// Every tool answer is at most this many bytes of compact JSON.
inline constexpr int kMaxResultBytes = 4096;

// What a tool needs of the owner's consent before it may run.
enum class Category : std::uint8_t {
  Open,          // always
  Reviewed,      // the consent was reviewed
  Balance,       // reviewed and the balance flag
  Transactions,  // reviewed and the transactions flag
  Shop,          // reviewed and the shop flag
};

struct ToolInfo {
  std::string_view name;
  Category category;
  bool prepare_only;  // never run by the agent: the page confirms it
};

// The 18 tools in registry order: the order of the registry command, of each
// step's offered list, and of the page's labels.
inline constexpr std::array<ToolInfo, 18> kTools = {{
    {"wallet_balance", Category::Balance, false},
    {"recent_transactions", Category::Transactions, false},
    {"rvn_price_krw", Category::Open, false},
    {"shop_sales", Category::Shop, false},
    {"shop_orders", Category::Shop, false},
    {"node_status", Category::Open, false},
    {"backup_status", Category::Reviewed, false},
    {"fee_status", Category::Shop, false},
    {"chain_overview", Category::Open, false},
    {"security_rank", Category::Open, false},
    {"node_reach", Category::Open, false},
    {"settings_status", Category::Open, false},
    {"groupbuy_status", Category::Shop, false},
    {"prepare_send", Category::Reviewed, true},
    {"open_screen", Category::Open, true},
    {"prepare_promo", Category::Open, true},
    {"prepare_node", Category::Reviewed, true},
    {"prepare_setting", Category::Reviewed, true},
}};

// The tool of that exact name (byte for byte), or null.
const ToolInfo* find_tool(std::string_view name);

// True for one of the 18 names, compared byte for byte.
bool is_tool(std::string_view name);

// True for open_screen, prepare_send, prepare_node, prepare_promo and prepare_setting.
bool is_prepare_tool(std::string_view name);

// ---------------------------------------------------------------------------
// Registry

// {"name", "args": {"type":"object","properties","required","additionalProperties":false},
// "max_result_bytes": 4096, "prepare_only"}. A name outside the list gets an
// object with that name, no properties, nothing required and "prepare_only"
// false. Never fails.
Json schema(std::string_view name);

// The member names of the capabilities catalogue's "screens" object, in the
// catalogue's order; parsed at each call, empty when the catalogue or its
// "screens" member is unusable.
std::vector<std::string> screens();

// The same read of any catalogue text.
std::vector<std::string> screens_in(std::string_view catalogue);

// The 18 schema objects in registry order, without any consent or relevance filter.
Json zibo_tool_registry();

// Registers zibo_tool_registry (called by zibo_agent::register_commands).
void register_zibo_tools_commands(lib::Table& table);

// ---------------------------------------------------------------------------
// Validation

// Nothing when the call may run, else kBadToolCall. Reads nothing but the
// embedded catalogue (for open_screen's screen ids).
Result<void> validate(std::string_view name, const Json& args);

// The day number (days since 1970-01-01) of a JSON integer YYYYMMDD naming a
// real date from 19700101 to 21001231; none for anything else.
std::optional<std::int64_t> date_days(const Json& value);

// The inclusive (minimum, maximum) of a node setting the agent may prepare
// (upnp, maxconnections, dbcache); none for any other key.
std::optional<std::pair<std::int64_t, std::int64_t>> setting_range(std::string_view key);

// ---------------------------------------------------------------------------
// Gates: pure, no file, no state.

// Whether the consent lets the tool run. Without `reviewed` only open tools;
// a name outside the list only with `reviewed`.
bool permitted(const Consent& consent, std::string_view name);

// True when `now` allows less than `start`: `reviewed` lost, or a data flag
// that was set at the start is clear now. Never true when `start` was not
// reviewed; flags gained are ignored.
bool narrowed(const Consent& start, const Consent& now);

// Whether the owner's message touches the tool's subject (keyword substrings
// of the fully lower-cased message). Tools without a keyword list, and names
// outside the list, are always relevant.
bool relevant(std::string_view name, std::string_view message);

// Whether the owner's own message asks for exactly this prepare action.
// False for every tool that is not a prepare tool. `args` has passed validate.
bool write_allowed(std::string_view name, const Json& args, std::string_view message);

// The message lower-cased with full Unicode case mapping, as the gates read it.
std::string lower(std::string_view message);

// ---------------------------------------------------------------------------
// Prepared sends and tiles: a model fed with order text or a stranger's note
// must not be able to aim a send at an address the owner never typed, nor
// plant one in a tile whose "say" is later sent as the owner's own words.

// True when the text holds a run of 26 or more Base58 characters: something
// that can be an address, wherever it sits in the text.
bool holds_address(std::string_view text);

// What the page needs to keep a prepared send: {"to": the address is a text
// found byte for byte in the message with no Base58 character glued to it,
// "amount": the amount is a positive number and the message states a decimal
// figure equal to it, not glued after a letter or digit (so the digits inside
// an address or an order code never count)}. The page keeps the send
// only when both hold (or the address is the wallet's own receive address and
// the amount holds) and the message was typed by the owner.
Json send_evidence(const Json& to, const Json& amount, std::string_view message);

// The setup chat's answer as the page may act on it: "tile_add" actions whose
// "say" holds an address are dropped, and every "send_prepare" action gains
// "typed" = send_evidence of its "to" and "amount" against the message. A
// value without an "actions" array comes back unchanged.
Json screen_chat_answer(Json answer, std::string_view message);

}  // namespace zibo_agent
