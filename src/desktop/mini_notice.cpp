/*
 * Condenses a batch of waiting events into one short notice in Korean or English, and formats coin
 * amounts as text. The most urgent kind present supplies the title and body; events of other kinds
 * are merely counted at the end of the body. Amounts come as doubles or as whole units of
 * 1/100000000, and both forms share the same trimming and digit grouping. Nothing is kept between
 * calls.
 */
#include "desktop/mini_notice.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace mini_feed {

namespace {

int priority(Kind kind) {
  switch (kind) {
    case Kind::deposit_dropped: return 0;
    case Kind::node_down:
    case Kind::node_disconnected:
    case Kind::node_stalled:
    case Kind::awake_lost: return 1;
    case Kind::deposit_confirmed: return 2;
    case Kind::deposit_seen: return 3;
    case Kind::order: return 4;
    case Kind::node_recovered: return 5;
  }
  return 5;
}

struct Text {
  const char* ko;
  const char* en;
  const char* pick(bool english) const { return english ? en : ko; }
};

Text title_of(Kind kind, bool all_sale) {
  switch (kind) {
    case Kind::deposit_seen:
      return all_sale ? Text{"판매 입금 감지", "Sale payment incoming"} : Text{"입금 감지", "Incoming payment"};
    case Kind::deposit_confirmed:
      return all_sale ? Text{"판매 입금 확인됨", "Sale payment confirmed"} : Text{"입금 확인됨", "Payment confirmed"};
    case Kind::deposit_dropped: return {"입금이 취소됐을 수 있어요", "A payment may have been reversed"};
    case Kind::order: return {"새 주문", "New order"};
    case Kind::node_down: return {"노드가 답하지 않아요", "Node not responding"};
    case Kind::node_disconnected: return {"인터넷 연결이 끊겼어요", "Disconnected from network"};
    case Kind::node_stalled: return {"동기화가 멈췄어요", "Sync has stalled"};
    case Kind::node_recovered: return {"노드가 다시 정상이에요", "Node is back"};
    case Kind::awake_lost: return {"컴퓨터가 잠들 수 있어요", "This computer may sleep"};
  }
  return {"", ""};
}

// A value here makes notice() skip both counting and masking, as these texts hold no amounts.
std::optional<Text> fixed_body(Kind kind) {
  switch (kind) {
    case Kind::node_down:
      return Text{"입금 감지가 멈췄어요. 큰 화면에서 확인해 주세요.",
                  "Payment detection has paused. Check the main window."};
    case Kind::node_disconnected:
      return Text{"0확인 입금은 믿지 마세요. 확인될 때까지 기다리세요.",
                  "Do not trust unconfirmed payments until it reconnects."};
    case Kind::node_stalled: return Text{"15분 넘게 새 블록이 없어요.", "No new block for over 15 minutes."};
    case Kind::node_recovered: return Text{"입금 감지를 다시 하고 있어요.", "Payment detection resumed."};
    case Kind::awake_lost:
      return Text{"잠들면 밤사이 입금 확인이 멈춰요.", "If it sleeps, overnight payments won't be checked."};
    default: return std::nullopt;
  }
}

// The texts carry one "{}" at most; replaces the first with `value`.
std::string fill(std::string_view pattern, std::string_view value) {
  const auto at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out += value;
  out += pattern.substr(at + 2);
  return out;
}

// Wording for masked notices, which may give a count but no amount or asset. Expects k of at least
// 1; a dropped deposit gets the default text whatever k is.
std::string masked_body(Kind kind, std::size_t k, bool english) {
  const std::string count = std::to_string(k);
  switch (kind) {
    case Kind::deposit_seen:
      if (k == 1) return english ? "You have an incoming payment." : "입금이 있어요.";
      return fill(english ? "You have {} incoming payments." : "입금 {}건이 있어요.", count);
    case Kind::deposit_confirmed:
      if (k == 1) return english ? "A payment was confirmed." : "입금이 확인됐어요.";
      return fill(english ? "{} payments were confirmed." : "입금 {}건이 확인됐어요.", count);
    default: return english ? "Please check in the main window." : "큰 화면에서 확인해 주세요.";
  }
}

// Integer digits with "," every three from the right.
std::string grouped(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // "1234567" gets commas where 6 and 3 digits remain: "1,234,567". The i > 0 test keeps "123"
    // from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "123.45000000" → "123.45", grouped; the text has no sign.
std::string tidy(std::string text) {
  // Zeros are stripped just when there is a point; otherwise "100" would shrink to "1".
  // "100.00000000" becomes "100." and then "100".
  if (auto point = text.find('.'); point != std::string::npos) {
    while (!text.empty() && text.back() == '0')
      text.pop_back();
    while (!text.empty() && text.back() == '.')
      text.pop_back();
  }
  const auto point = text.find('.');
  if (point == std::string::npos) return grouped(text);
  return grouped(std::string_view(text).substr(0, point)) + text.substr(point);
}

}  // namespace

Json to_json(const Notice& notice) {
  Json out = Json::object();
  out["kind"] = std::string(kind_name(notice.kind));
  out["count"] = notice.count;
  out["title"] = notice.title;
  out["body"] = notice.body;
  return out;
}

std::optional<Notice> notice(std::span<const Event> events, bool mask, std::string_view locale) {
  if (events.empty()) return std::nullopt;
  // "en" and "en-US" give English; every other locale, an empty one included, gives Korean.
  const bool english = locale.size() >= 2 && locale.starts_with("en");

  const Event* lead = &events.front();
  // The strict comparison keeps the earliest event among equals, so node_down followed by
  // awake_lost is led by node_down.
  for (const auto& e : events)
    if (priority(e.kind) < priority(lead->kind)) lead = &e;

  const Event* first = nullptr;
  std::size_t k = 0;
  bool all_sale = true;
  for (const auto& e : events) {
    if (e.kind != lead->kind) continue;
    // lead itself matches, so k ends at 1 or more and first can be read below without a null
    // check.
    if (!first) first = &e;
    ++k;
    all_sale = all_sale && e.sale;
  }
  const std::size_t others = events.size() - k;

  std::string body;
  // Order matters: node texts and orders are settled before mask is looked at, so they read the
  // same masked or not.
  if (auto fixed = fixed_body(lead->kind)) {
    body = fixed->pick(english);
  } else if (lead->kind == Kind::order) {
    body = k == 1 ? std::string(english ? "A customer placed an order." : "손님 주문이 들어왔어요.")
                  : fill(english ? "Customers placed {} orders." : "손님 주문 {}건이 들어왔어요.", std::to_string(k));
  } else if (mask) {
    body = masked_body(lead->kind, k, english);
  } else {
    // Names the first payment and counts the rest, as a sum could mix assets. Payments of 1.5 and
    // 2 RVN give "1.5 RVN and 1 more".
    std::string amount = first->amount ? fmt_amount(*first->amount) : std::string();
    amount += ' ';
    amount += first->asset ? *first->asset : std::string("RVN");
    if (k == 1) {
      body = std::move(amount);
    } else {
      // Joined in place, not by filling patterns: an asset name may hold "{}".
      const std::string more = std::to_string(k - 1);
      body = english ? amount + " and " + more + " more" : amount + " 외 " + more + "건";
    }
  }
  // In English and unmasked, one confirmed deposit of 1.5 RVN among two orders reads "1.5 RVN (+2
  // other)".
  if (others > 0) {
    body += english ? " (+" + std::to_string(others) + " other)" : " (다른 소식 " + std::to_string(others) + "건)";
  }
  return Notice{lead->kind, events.size(), title_of(lead->kind, all_sale).pick(english), std::move(body)};
}

std::string fmt_amount(double amount) {
  if (!std::isfinite(amount)) return "0";
  // Negative zero is excluded here, and the check at the end drops the sign from values that round
  // to zero, such as -0.000000001.
  const bool negative = std::signbit(amount) && amount != 0;
  // Plain fixed notation with 8 decimals, rounded from the exact binary value.
  char buffer[400];
  // The largest double needs 309 digits, a point and 8 decimals, 318 characters, so the buffer
  // suffices. to_chars ignores the locale, which keeps "." as the point that tidy looks for.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(amount), std::chars_format::fixed, 8);
  if (ec != std::errc()) return "0";
  std::string text = tidy(std::string(buffer, end));
  if (negative && text != "0") text.insert(0, "-");
  return text;
}

std::string fmt_units(std::int64_t units) {
  const bool negative = units < 0;
  // The magnitude of INT64_MIN does not fit in int64.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  std::string digits = std::to_string(magnitude / 100000000);
  std::string fraction = std::to_string(magnitude % 100000000);
  // Restores leading zeros lost by to_string: 100000005 units split into 1 and 5, which without
  // padding would read 1.5 and not 1.00000005.
  fraction.insert(0, 8 - fraction.size(), '0');
  std::string text = tidy(digits + "." + fraction);
  if (negative && text != "0") text.insert(0, "-");
  return text;
}

std::int64_t to_units(double amount) {
  if (!std::isfinite(amount)) return 0;
  // Rounded because the product may land just under a whole number and the cast truncates; 1.5
  // gives 150000000.
  const double units = std::round(amount * 1e8);
  constexpr double kTop = 9.2e18;  // below INT64_MAX, above any RVN amount in units
  // Clamped before the cast, as converting a double outside the int64 range is undefined. A
  // product that overflowed to infinity is caught here too.
  if (units >= kTop) return static_cast<std::int64_t>(kTop);
  if (units <= -kTop) return -static_cast<std::int64_t>(kTop);
  return static_cast<std::int64_t>(units);
}

}  // namespace mini_feed
