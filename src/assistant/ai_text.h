// Fixed texts of the assistant's tasks and the cleaning of their replies.
//
// Every request in which the assistant speaks about Ravencoin, this program or
// the shop carries the same background text and one stance, so that every
// model answers from one set of facts. The texts here are constants of the
// program: no request changes them, and the owner never sees them.
//
// Nothing in this module calls out or keeps state beyond the once-built
// "chat" task text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/text.h"

namespace ai {

inline constexpr std::string_view kUnknownTask = "알 수 없는 작업입니다.";

// The background knowledge about Ravencoin, the maker, this program, paying
// out to asset holders and why a shop would take RVN. Begins and ends with a
// line feed.
std::string_view rvn_background();

// "YOUR STANCE (owner-facing only)": works for the owner, weighs drawbacks,
// never invents numbers or claims to have done anything. Begins and ends with
// a line feed.
std::string_view owner_stance();

// "YOUR STANCE (customer-facing only)": plain answers from the shop's own
// information, no selling, no promises for the shop. Begins with a line feed.
std::string_view customer_stance();

// The seven lines that open the system text of every shop answer, each ended
// by a line feed.
std::string_view customer_instruction();

// The background, one line feed and `stance`: what every owner- and
// customer-facing request carries.
std::string background_block(std::string_view stance);

// The whole system text of a customer's question about the shop: the
// customer instruction, then the background block with the customer stance.
std::string customer_system();

// The system text of the owner's own question. `owner` is the owner's figures
// as the caller collected them; only an object with at least one member
// counts, anything else (null included) is written as "(none available)".
std::string owner_system(const Json& owner);

// The fixed English instruction of a form-filling task ("shop", "menu",
// "issue", "asset", "cert_phrases", "chat", "cert_roster_photo"; exact case),
// or kUnknownTask. The "chat" text carries the action lines of the
// capabilities catalogue, pasted in once on first use.
Result<std::string_view> instructions(std::string_view task);

// The assistant capabilities catalogue: one JSON document (categories, the
// guide mode's translations, guides, the setup chat's actions, screens).
std::string_view capabilities_catalogue();

// The action lines of the catalogue joined by line feeds, as the "chat" text
// carries them.
const std::string& capability_lines();

// The text without Unicode white space at both ends (a slice of `s`).
inline std::string_view trim_white(std::string_view s) { return text::trim_white_space(s); }

// The JSON inside a Markdown code fence of a reply, else the reply trimmed.
// Never fails; the result is a slice of `reply`.
std::string_view unfence(std::string_view reply);

// Whether a text holds one of the praise phrases that models add by habit
// ("최고의", "정성껏", ...) and the owner never wrote.
bool is_slop(std::string_view text);

// Removes from `object` every listed member whose value is a text holding a
// praise phrase. Does nothing to a value that is not an object.
void strip_slop_fields(Json& object, std::initializer_list<std::string_view> fields);

// A parsed reply cleaned of praise: the descriptions and "reply" holding one
// are dropped, "phrases" keeps at most three clean trimmed texts, and menu
// "items" lose praising descriptions. Values that are not objects come back
// unchanged.
Json strip_slop(Json value);

}  // namespace ai
