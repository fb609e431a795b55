#include "server/order_intake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "common/text.h"
#include "community/booking.h"
#include "community/groupbuy.h"
#include "node/vezav.h"
#include "server/body_fields.h"
#include "server/gates.h"
#include "server/order_book.h"
#include "server/order_file.h"
#include "shell/zibo_companion.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "shop/shop.h"
#include "shop/shop_fee.h"
#include "shop/shop_hours.h"
#include "shop/shop_menu.h"
#include "shop/shop_rvn.h"
#include "shop/stock.h"
#include "wallet/server_files.h"

namespace server {

namespace asio = boost::asio;

// ---------------------------------------------------------------------------
// The intake limit.

namespace {

// The client an address counts under, or nothing when `text` is no
// address. A v4-mapped IPv6 address is its IPv4 one; any other IPv6 address
// counts by its /64, so one host cannot spread itself over its own block.
std::optional<std::string> client_of_address(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return std::nullopt;
  boost::system::error_code failed;
  const asio::ip::address address = asio::ip::make_address(std::string(text), failed);
  if (failed) return std::nullopt;
  if (!address.is_v6()) return address.to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), static_cast<unsigned char>(0));
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

IntakeFrom intake_from(const Request& request) {
  if (!from_outside(request)) {
    if (!request.peer) return IntakeFrom{true, "unknown"};
    return IntakeFrom{true, client_of_address(request.peer->ip).value_or(request.peer->ip)};
  }
  if (!request.peer) return IntakeFrom{false, "unknown"};
  if (peer_is_loopback(request.peer->ip)) {
    // Only the quick tunnel reaches loopback from outside, and it names the
    // visitor itself; a local program that forges the header gains nothing
    // it did not have.
    const auto visitor = first_header(request.headers, "cf-connecting-ip");
    const auto named = visitor ? client_of_address(*visitor) : std::nullopt;
    return IntakeFrom{false, named ? "tunnel " + *named : "tunnel"};
  }
  return IntakeFrom{false, client_of_address(request.peer->ip).value_or(request.peer->ip)};
}

Admission admit_intake(std::vector<IntakeMark>& marks, const IntakeFrom& from, std::int64_t now) {
  std::erase_if(marks, [now](const IntakeMark& mark) { return now - mark.at >= kIntakeDay; });
  std::size_t recent = 0;
  std::size_t outside_recent = 0;
  std::size_t outside_day = 0;
  std::size_t client_recent = 0;
  std::size_t client_day = 0;
  for (const IntakeMark& mark : marks) {
    const bool is_recent = now - mark.at < kIntakeWindow;
    if (is_recent) ++recent;
    if (!mark.inside) {
      ++outside_day;
      if (is_recent) ++outside_recent;
    }
    if (mark.inside != from.inside || mark.client != from.client) continue;
    ++client_day;
    if (is_recent) ++client_recent;
  }
  if (recent >= kIntakeBurst || marks.size() >= kIntakeDayMax) return Admission::Busy;
  if (from.inside && (client_recent >= kInsideClientBurst || client_day >= kInsideClientDayMax))
    return Admission::Busy;
  if (!from.inside && (outside_recent >= kOutsideBurst || outside_day >= kOutsideDayMax ||
                       client_recent >= kClientBurst || client_day >= kClientDayMax))
    return Admission::Busy;
  marks.push_back(IntakeMark{now, from.inside, from.client});
  return Admission::Admitted;
}

Admission admit_intake(const ServerState& state, const IntakeFrom& from, std::int64_t now) {
  auto marks = state.intake_times->lock();
  if (!marks) return Admission::LockBroken;
  return admit_intake(**marks, from, now);
}

// ---------------------------------------------------------------------------
// The body.

namespace {


// An optional text key: absent or null is nothing, a text is itself, anything
// else does not fit.
bool optional_text(const Json& body, const char* key, std::optional<std::string>& out) {
  if (!body.contains(key) || body[key].is_null()) return true;
  if (!body[key].is_string()) return false;
  out = body[key].get<std::string>();
  return true;
}

}  // namespace

std::optional<OrderBody> read_order_body(const Json& body, std::string_view raw) {
  if (!body.is_object() || body_fields::has_repeated_key(raw, "wait")) return std::nullopt;
  if (!body.contains("items") || !body.contains("total") || !body.contains("currency")) return std::nullopt;
  OrderBody order;
  order.items = body["items"];
  if (!body["total"].is_number()) return std::nullopt;
  order.total = body["total"].get<double>();
  if (!body["currency"].is_string()) return std::nullopt;
  order.currency = body["currency"].get<std::string>();
  if (body.contains("at") && !body["at"].is_null()) {
    const auto at = jsonnum::as_i64(body["at"]);
    if (!at) return std::nullopt;
    order.at = at;
  }
  if (!optional_text(body, "note", order.note) || !optional_text(body, "table", order.table)) return std::nullopt;
  if (body.contains("wait") && !body["wait"].is_null()) {
    const Json& wait = body["wait"];
    if (!wait.is_object() || !wait.contains("id") || !wait.contains("key") || !wait["key"].is_string())
      return std::nullopt;
    const auto id = jsonnum::as_i64(wait["id"]);
    if (!id) return std::nullopt;
    order.wait = WaitRef{*id, wait["key"].get<std::string>()};
  }
  return order;
}

// ---------------------------------------------------------------------------
// The route.

namespace {

std::int64_t clock_now() { return order_routes::now(); }

Response answer_json(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Response refuse(unsigned status, std::string_view sentence) {
  return answer_json(status, Json{{"error", std::string(sentence)}});
}

// The menu as the server holds it; an empty list when the settings have none
// or their lock is broken.
Json menu_of(const ServerState& state) {
  auto shop = state.shop->lock();
  if (!shop) return Json::array();
  const Json& settings = **shop;
  if (settings.is_object() && settings.contains("menu")) return settings["menu"];
  return Json::array();
}

Json settings_of(const ServerState& state) {
  auto shop = state.shop->lock();
  return shop ? **shop : Json::object();
}

std::string shop_name_of(const ServerState& state) {
  auto shop = state.shop->lock();
  if (!shop || !(*shop)->is_object()) return {};
  const Json& settings = **shop;
  return settings.contains("name") && settings["name"].is_string() ? settings["name"].get<std::string>()
                                                                   : std::string();
}

// Every cart line gets a whole quantity from 1 to 999; lines without one, and
// entries that are not objects, leave the cart. A line keeps only what is read
// of it: its name, that quantity and, when it is a number, the page's price
// (the menu's replaces it in the stored order). Whatever else a page sends
// would be carried into "pending.json", the sales ledger and every answer.
Json cart_lines(const Json& items) {
  if (!items.is_array()) return items;
  Json kept = Json::array();
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    std::int64_t qty = 0;
    if (item.contains("qty") && item["qty"].is_number()) {
      const double asked = item["qty"].get<double>();
      if (std::isfinite(asked) && asked >= 1) qty = static_cast<std::int64_t>(std::min(std::floor(asked), 999.0));
    }
    if (qty == 0) continue;
    Json line = Json::object();
    if (item.contains("name")) line["name"] = item["name"];
    line["qty"] = qty;
    if (item.contains("price") && item["price"].is_number()) line["price"] = item["price"];
    kept.push_back(std::move(line));
  }
  return kept;
}

// The number of characters (UTF-8 code points) of a valid UTF-8 text.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `count` characters (UTF-8 code points) of a valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

// Stock is held under a key of its own until the node has given the address,
// so a sold-out item is refused before an address is spent.
std::string provisional_stock_key() {
  static std::atomic<std::uint64_t> next{0};
  return "intake-pending-" + std::to_string(++next);
}

void rename_stock_hold(const std::string& from, const std::string& to) {
  std::lock_guard lock(stock::HOLDS.mutex);
  for (stock::Hold& hold : stock::HOLDS.list)
    if (hold.key == from) hold.key = to;
}

void release_stock_hold(const std::string& key) {
  std::lock_guard lock(stock::HOLDS.mutex);
  std::erase_if(stock::HOLDS.list, [&](const stock::Hold& hold) { return hold.key == key; });
}

// Whether [at, at + minutes) meets a booking that occupies its time at `now`.
bool slot_taken(std::int64_t at, std::int64_t minutes, std::int64_t now) {
  const Json taken = booking::taken(now);
  if (!taken.is_array()) return false;
  for (const Json& booked : taken) {
    const auto start = jsonnum::member_i64(booked, "at");
    const auto length = jsonnum::member_i64(booked, "minutes");
    if (!start || !length) continue;
    if (*start < sat::add(at, sat::mul(minutes, 60)) && at < sat::add(*start, sat::mul(*length, 60))) return true;
  }
  return false;
}

// Copies of the accepted items priced by the menu (the first entry of each
// name; 0 when there is none or it has no price). A broken settings lock
// keeps the posted prices.
Json priced_items(const ServerState& state, const Json& items) {
  Json priced = items;
  auto shop = state.shop->lock();
  if (!shop) return priced;
  const Json& settings = **shop;
  const Json menu = settings.is_object() && settings.contains("menu") ? settings["menu"] : Json::array();
  for (Json& item : priced) {
    Json price = 0;
    if (menu.is_array() && item.contains("name")) {
      for (const Json& entry : menu) {
        if (entry.is_object() && entry.contains("name") && entry["name"] == item["name"]) {
          if (entry.contains("price")) price = entry["price"];
          break;
        }
      }
    }
    item["price"] = price;
  }
  return priced;
}

// Drops the side map's entries of addresses the order book no longer holds,
// once it has grown to kSideMapPrune. The book is held while the side map is
// walked beside it (both in address order), as the sweep takes them: `orders`
// first, then a side map, never the other way.
template <class Map>
void prune_against_book(const ServerState& state, Map& side, const std::string& keep) {
  bool large = false;
  if (auto map = side->lock()) large = (*map)->size() >= kSideMapPrune;
  if (!large) return;
  auto orders = state.orders->read();
  if (!orders) return;
  auto held = (*orders)->begin();
  const auto end = (*orders)->end();
  if (auto map = side->lock())
    erase_if(**map, [&](const auto& entry) {
      while (held != end && held->first < entry.first) ++held;
      return entry.first != keep && (held == end || held->first != entry.first);
    });
}

// The order's entries in the book and its side maps. A broken lock skips its
// field: the order goes on without it.
void record_order(const ServerState& state, const std::string& address, std::int64_t created,
                  const std::optional<std::string>& table, std::int64_t until, double fee, double expect,
                  const std::string& key_hash) {
  if (auto orders = state.orders->lock()) {
    (**orders)[address] = OrderLife{std::string(kWaiting), created, 0};
    prune_old(**orders, kKeepOrders);
  }
  if (table) {
    if (auto tables = state.tables->lock()) (**tables)[address] = *table;
    prune_against_book(state, state.tables, address);
  }
  if (auto ends = state.until->lock()) {
    (**ends)[address] = until;
    if ((*ends)->size() >= kSideMapPrune) erase_if(**ends, [&](const auto& e) { return e.second <= created; });
  }
  if (auto fees = state.fee->lock()) (**fees)[address] = fee;
  prune_against_book(state, state.fee, address);
  if (auto expects = state.expect->lock()) (**expects)[address] = expect;
  prune_against_book(state, state.expect, address);
  if (auto keys = state.order_keys->lock()) (**keys)[address] = key_hash;
  prune_against_book(state, state.order_keys, address);
}

void forget_order(const ServerState& state, const std::string& address) {
  if (auto orders = state.orders->lock()) (*orders)->erase(address);
  if (auto tables = state.tables->lock()) (*tables)->erase(address);
  if (auto ends = state.until->lock()) (*ends)->erase(address);
  if (auto fees = state.fee->lock()) (*fees)->erase(address);
  if (auto expects = state.expect->lock()) (*expects)->erase(address);
  if (auto keys = state.order_keys->lock()) (*keys)->erase(address);
}

// Gives back what a refused order held. A cancelled booking no longer
// occupies its span; should the cancel not be stored, the hold still lapses
// with the quote.
void release_holds(const std::string& address, std::optional<std::int64_t> booked_at) {
  release_stock_hold(address);
  if (booked_at) {
    if (const Result<void> freed = booking::booking_cancel(address); !freed)
      std::cerr << "[phone] order " << address << " keeps its booking until it lapses: " << freed.error() << '\n';
  }
}

double number_or(const Json& object, const char* key, double fallback) {
  return object.is_object() && object.contains(key) && object[key].is_number() ? object[key].get<double>()
                                                                               : fallback;
}

}  // namespace

namespace {

rt::Task<Response> take_order(ServerState state, IntakeFrom from, std::string raw, Json parsed) {
  const std::optional<OrderBody> body = read_order_body(parsed, raw);
  if (!body) co_return text_response(422, kBodyShapeText);

  if (body->items.is_array() && body->items.size() > kCartLinesMax) co_return refuse(400, kTooManyLines);
  if (body->note && char_count(*body->note) > kNoteChars) co_return refuse(400, kNoteTooLong);

  // Only real menu items, each with a whole quantity.
  const Json items = shop::only_menu_items(menu_of(state), cart_lines(body->items));
  if (!items.is_array() || items.empty()) co_return refuse(400, kNothingOrdered);

  // The menu's own price is what the order costs; the total the page posted
  // is never charged, so a tampered or stale page cannot change the price.
  const double total = shop::price_of(menu_of(state), items);
  if (!(total > 0)) co_return refuse(400, kBadAmount);

  switch (admit_intake(state, from, clock_now())) {
    case Admission::Admitted:
      break;
    case Admission::Busy:
      co_return answer_json(429, Json{{"error", std::string(kOrderBusy)}, {"busy", true}});
    case Admission::LockBroken:
      co_return refuse(500, kLockFailed);
  }

  // Read before any lock: it waits for a child process.
  const std::int64_t offset = local_tz_offset_min();
  const Json hours = shop::open_at(settings_of(state), clock_now(), offset);
  if (hours.is_object() && hours.contains("open") && hours["open"] == false) {
    std::string sentence(kNotTaking);
    if (hours.contains("say") && hours["say"].is_string() && !hours["say"].get<std::string>().empty())
      sentence += " " + hours["say"].get<std::string>();
    co_return answer_json(409, Json{{"error", sentence}, {"closed", true}});
  }

  const std::pair<bool, std::string> readiness = co_await node_can_take_orders();
  if (!readiness.first) co_return refuse(503, readiness.second);

  const std::int64_t created = clock_now();
  const Json menu = menu_of(state);
  const Result<void> open = groupbuy::can_order(menu, items, local_date_number(created, offset));
  if (!open) co_return refuse(409, open.error());

  // Units offered to waiting customers are theirs while the offer lasts; an
  // order placed from an offer may take its own.
  std::optional<groupbuy::WaitRef> own_offer;
  if (body->wait) own_offer = groupbuy::WaitRef{body->wait->id, body->wait->key};
  const Json adjusted = groupbuy::menu_for_order(groupbuy::load(), menu, created, own_offer);
  const std::string provisional = provisional_stock_key();
  const Result<void> held = stock::hold(provisional, adjusted, items, created);
  if (!held) co_return refuse(409, held.error());
  // From here every refusal gives the units back.
  const std::int64_t minutes = body->at ? booking::minutes_for(menu, items) : 0;
  if (minutes >= 1 && slot_taken(*body->at, minutes, created)) {
    release_stock_hold(provisional);
    co_return refuse(409, booking::kTaken);
  }

  // Pricing in RVN. The customer is answered `quote`; the ledger is given
  // `for_ledger`, the same order told in the shop's own currency: its amount and
  // what 1 RVN is worth in it.
  const std::string currency = shop::currency();
  Json quote;
  Json for_ledger;
  if (shop::needs_rvn_conversion(menu, currency)) {
    const Result<Json> converted = co_await shop::price_rvn(menu, items, currency, created);
    if (!converted) {
      release_stock_hold(provisional);
      co_return refuse(502, converted.error());
    }
    quote = Json{{"rvn", number_or(*converted, "rvn", 0)}, {"currency", "RVN"}, {"expires_at", created + kQuoteSeconds}};
    for_ledger = quote;
    for (const char* key : {"amount", "currency", "rate"})
      for_ledger[key] = converted->contains(key) ? (*converted)[key] : Json(nullptr);
  } else if (text::ascii_lower(currency) == "rvn") {
    quote = Json{{"rvn", total}, {"currency", "RVN"}, {"expires_at", created + kQuoteSeconds}};
    for_ledger = quote;
    for_ledger["amount"] = total;
    for_ledger["rate"] = 1;
  } else {
    const Result<Json> priced = co_await price::quote_price(total, currency, created);
    if (!priced) {
      release_stock_hold(provisional);
      co_return refuse(502, priced.error());
    }
    quote = *priced;
    for_ledger = quote;
  }

  const double rvn = number_or(quote, "rvn", 0);
  const shop::FeeConfig fee_config = shop::fee_config();
  const Json split = shop::split_payment(rvn, fee_config.rate, fee_config.address);
  const double shop_gets = number_or(split, "shop_gets", rvn);
  const double fee = number_or(split, "fee", 0);
  if (rvn < kMinimumRvn) {
    release_stock_hold(provisional);
    co_return refuse(400, std::string(kTooSmallHead) + ledger::plain_number(rvn) + std::string(kTooSmallTail));
  }

  const std::optional<std::int64_t> quoted_end = jsonnum::member_i64(quote, "expires_at");
  const std::int64_t until = quoted_end.value_or(created + kQuoteSeconds);

  // The phone's proof that the order is its own: the address alone is
  // public on the chain once paid.
  std::string key = random_token();
  if (key.empty()) {
    release_stock_hold(provisional);
    co_return refuse(500, kNoOrderKey);
  }

  // Every check has passed: only now is an address of the wallet spent.
  const Result<std::string> address = co_await vezav::new_address("order");
  if (!address) {
    release_stock_hold(provisional);
    co_return refuse(502, address.error());
  }
  rename_stock_hold(provisional, *address);

  // The slot was free a moment ago; another order may have taken it since.
  const std::optional<std::int64_t> booked_at = minutes >= 1 ? body->at : std::nullopt;
  if (booked_at) {
    const Result<void> booked = booking::hold(*address, *booked_at, minutes, created, until);
    if (!booked) {
      release_stock_hold(*address);
      // A hold that could not be stored keeps nothing: the order is refused
      // rather than taken for a time another customer may be given.
      const bool unstored = booked.error().starts_with(booking::kSaveFailed);
      co_return refuse(unstored ? 500 : 409, booked.error());
    }
  }

  std::optional<std::string> table;
  if (body->table) {
    const std::string_view trimmed = text::trim(*body->table);
    if (!trimmed.empty()) table = first_chars(trimmed, kTableChars);
  }

  const Result<void> opened = ledger::open_order(*address, priced_items(state, items), for_ledger, created, table);
  if (!opened) {
    std::cerr << "[phone] order " << *address << " refused: the pending ledger entry failed: " << opened.error()
              << '\n';
    release_holds(*address, booked_at);
    co_return refuse(500, opened.error());
  }

  record_order(state, *address, created, table, until, fee, shop_gets, order_key_hash(key));
  const Result<void> saved = persist_order_state(state);
  if (!saved) {
    std::cerr << "[phone] order " << *address << " refused: the order-state file failed: " << saved.error() << '\n';
    forget_order(state, *address);
    release_holds(*address, booked_at);
    if (const Result<void> dropped = ledger::drop_order(*address); !dropped)
      std::cerr << "[phone] order " << *address << " stays in pending.json: " << dropped.error() << '\n';
    co_return refuse(500, saved.error());
  }

  if (body->wait) groupbuy::link_order(*address, body->wait->id, body->wait->key);
  zibo_companion::notify("order");

  Json answer = Json::object();
  answer["address"] = *address;
  answer["quote"] = quote;
  answer["fee"] = split;
  answer["items"] = items;
  answer["note"] = body->note ? Json(*body->note) : Json(nullptr);
  answer["shop"] = shop_name_of(state);
  answer["table"] = table ? Json(*table) : Json(nullptr);
  answer["created"] = created;
  answer["key"] = std::move(key);
  co_return answer_json(200, answer);
}

}  // namespace

// Only the body, and who sent it, go on into the order's own task.
rt::Task<Response> api_order(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  IntakeFrom from = intake_from(request);
  return take_order(state, std::move(from), std::move(request.body), std::move(inputs.body));
}

}  // namespace server
