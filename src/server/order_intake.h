// Taking a customer's menu order (POST "/api/order"): the cart is cut down to
// real menu items and priced by the menu itself, the shop-wide intake limit and
// the opening hours are applied, the order is quoted in RVN for 300 s, and only
// when every check has passed does it get a fresh payment address of the node
// wallet and its records (order book, side maps, stock and booking holds,
// pending ledger entry, order-state file). The payment address is the order's
// only identity.
//
// What this module promises:
// - the menu's own price is the price: a posted total that differs from it is
//   never charged;
// - every refusal (no items, bad amount, intake limit, closed shop, node not
//   ready, group-buy deadline, stock, booking, rate, minimum amount) is decided
//   before anything is recorded, and all but a booking slot taken by another
//   order in the meantime before the node is asked for an address (stock is
//   held under a provisional key until the address is known);
// - a failed ledger entry or order-state write refuses the order and releases
//   what it held; an order answered 200 has every record;
// - the intake limit keeps half of its places for the shop's own network:
//   no outside client, nor all of them together, can close ordering for the
//   customers inside the shop, and no one client inside it can either;
// - a cart line keeps only what is read of it ("name", "qty", and "price"
//   when it is a number), and the cart, its lines and the note are bounded,
//   so no page can make the stored order, or its echo, any larger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/rt.h"

namespace server {

// ---------------------------------------------------------------------------
// The shop-wide intake limit, shared by order intake and the wait-list intake.

// At most this many intakes within kIntakeWindow seconds, and kIntakeDayMax
// within a day, for the whole shop.
inline constexpr std::size_t kIntakeBurst = 20;
inline constexpr std::int64_t kIntakeWindow = 60;
inline constexpr std::size_t kIntakeDayMax = 2000;
inline constexpr std::int64_t kIntakeDay = 86400;
// Outside clients (any public address, and the quick tunnel's visitors) share
// at most half of each, so the shop's own network always keeps the other
// half however hard the internet pushes.
inline constexpr std::size_t kOutsideBurst = kIntakeBurst / 2;
inline constexpr std::size_t kOutsideDayMax = kIntakeDayMax / 2;
// One outside client takes at most a quarter of the outside half (2 a minute,
// 250 a day): a customer ordering ahead from home needs one or two, while one
// address flooding the route leaves three quarters of the outside half to
// every other outside customer; filling it takes five addresses at once.
inline constexpr std::size_t kClientBurst = kOutsideBurst / 4;
inline constexpr std::size_t kClientDayMax = kOutsideDayMax / 4;
// One client of the shop's network takes at most a quarter of what the shop
// network may fill (5 a minute, 500 a day): a table ordering again, or the
// shared tablet at the counter taking one customer after another, stays well
// inside it, while one phone flooding the route leaves three quarters of the
// minute and the day to the other phones and to outside.
inline constexpr std::size_t kInsideClientBurst = kIntakeBurst / 4;
inline constexpr std::size_t kInsideClientDayMax = kIntakeDayMax / 4;

// Who an intake comes from: the shop's network or outside, as the outer gate
// judges the request (`from_outside`), and the client it counts under. Inside,
// that is the phone's address ("unknown" when the request has none); outside,
// the client address, or for the quick tunnel (loopback) the visitor's address
// it names in "cf-connecting-ip" ("tunnel" alone when it names none). An IPv6
// client counts by its /64, the block one line or one host is given, so a
// phone cannot spread itself over its own block.
struct IntakeFrom {
  bool inside = true;
  std::string client;
};
IntakeFrom intake_from(const Request& request);

enum class Admission {
  Admitted,    // `now` was appended: the intake counts whatever happens next
  Busy,        // the limit is reached; answer 429 with "busy": true
  LockBroken,  // the list's lock was poisoned; answer 500 kLockFailed
};

// The rule on one list: drops marks a day old or more, then admits `now`
// (appending it) unless kIntakeBurst marks lie within the last kIntakeWindow
// seconds or the list still holds kIntakeDayMax; an inside intake also unless
// its client's inside marks reach kInsideClientBurst or kInsideClientDayMax;
// an outside intake also unless the outside marks reach kOutsideBurst or
// kOutsideDayMax, or its client's reach kClientBurst or kClientDayMax.
Admission admit_intake(std::vector<IntakeMark>& marks, const IntakeFrom& from, std::int64_t now);

// The rule on `state.intake_times`, under one hold of its lock, so two
// intakes never both take the last free place.
Admission admit_intake(const ServerState& state, const IntakeFrom& from, std::int64_t now);

// ---------------------------------------------------------------------------
// The order body.

// The waiting-list entry whose turn the order pays for.
struct WaitRef {
  std::int64_t id = 0;
  std::string key;
};

struct OrderBody {
  Json items;                         // any JSON value; normally the cart's array
  double total = 0;                   // what the page computed, in the shop's currency
  std::optional<std::int64_t> at;     // chosen booking start, Unix seconds
  std::string currency;               // required, never used: the shop's currency prices
  std::optional<std::string> note;    // echoed only
  std::optional<std::string> table;   // the table the order comes from
  std::optional<WaitRef> wait;
};

// The body as the route reads it, or nothing when it does not fit: not an
// object, "items", "total" or "currency" missing, a key of the wrong type, or
// a key of the body (or of "wait") given twice in `raw`.
std::optional<OrderBody> read_order_body(const Json& body, std::string_view raw);

// The refusal of a body that does not fit (plain text, 422).
inline constexpr std::string_view kBodyShapeText = "The JSON body does not have the fields this request needs";

// ---------------------------------------------------------------------------
// The route.

// Customer sentences of this route.
inline constexpr std::string_view kNothingOrdered = "주문할 것을 골라 주세요.";
inline constexpr std::string_view kBadAmount = "금액이 올바르지 않습니다.";
inline constexpr std::string_view kOrderBusy = "주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.";
inline constexpr std::string_view kNotTaking = "지금은 주문을 받지 않습니다.";
// The minimum-amount sentence is kTooSmallHead, the amount, kTooSmallTail.
inline constexpr std::string_view kTooSmallHead = "이 금액(";
inline constexpr std::string_view kTooSmallTail =
    " RVN)은 너무 작아 보낼 수 없습니다. 레이븐이 나를 수 있는 제일 작은 값은 0.01 RVN 입니다. 가게에 말씀해 "
    "주세요 — 값이 잘못 적혀 있습니다.";

// A cart holds at most this many lines, and the note this many characters;
// longer ones are refused with these sentences.
inline constexpr std::size_t kCartLinesMax = 100;
inline constexpr std::size_t kNoteChars = 200;
inline constexpr std::string_view kTooManyLines = "한 번에 주문할 수 있는 줄은 100줄까지입니다.";
inline constexpr std::string_view kNoteTooLong = "요청 사항은 200자까지 쓸 수 있습니다.";
// The order's key could not be made (the random source failed).
inline constexpr std::string_view kNoOrderKey = "주문 열쇠를 만들지 못했습니다. 다시 눌러 주세요.";

// How long a quote runs, in seconds, and the least RVN an order may ask.
inline constexpr std::int64_t kQuoteSeconds = 300;
inline constexpr double kMinimumRvn = 0.01;
// Side maps are pruned against the order book once they reach this size.
inline constexpr std::size_t kSideMapPrune = 501;
// A table label keeps at most this many characters.
inline constexpr std::size_t kTableChars = 12;

// The handler of "server::api_order". Besides the order's records it answers
// "key", a random text only the ordering phone receives: the status route
// shows the order's pass codes only to a request that carries it.
rt::Task<Response> api_order(const ServerState& state, Request request, order_routes::RouteInputs inputs);

}  // namespace server
