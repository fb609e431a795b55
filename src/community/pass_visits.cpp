/*
 * Runs the daily operations on the pass book and answers them as JSON. extend, set_frozen and
 * add_visits each hand a small edit to change_pass, which holds STORE_LOCK from loading to saving;
 * the memo functions follow the same sequence themselves, without stamping "updated". check_in
 * instead gives record_visit a callback that judges the pass and describes the visit. The look-up
 * and the list decorate the passes that book() returns, and register_visit_commands binds the
 * operations to command names.
 */
#include "community/pass_visits.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <glib.h>

#include "assets/member_privacy.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "community/pass.h"
#include "community/pass_view.h"
#include "shell/lib.h"

namespace pass {

namespace {

using member_privacy::trimmed;

// The match is exact, letter case included, unlike the look-up. The type is tested before get_ref,
// which needs a string.
bool is_pass_of(const Json& pass, const std::string& asset) {
  if (!pass.is_object()) return false;
  auto it = pass.find("asset");
  return it != pass.end() && it->is_string() && it->get_ref<const std::string&>() == asset;
}

// With duplicate assets the first in book order wins. The pointer leads into the book, so it must
// not be used once the book has been moved into save.
Json* held_pass(Json& book, const std::string& asset) {
  for (Json& p : book)
    if (is_pass_of(p, asset)) return &p;
  return nullptr;
}

// Returns a reference into the pass, or to a shared empty string, so the pass must outlive the
// result.
const std::string& text_or_empty(const Json& pass, const char* key) {
  static const std::string kEmpty;
  if (!pass.is_object()) return kEmpty;
  auto it = pass.find(key);
  return it != pass.end() && it->is_string() ? it->get_ref<const std::string&>() : kEmpty;
}

// Lowers by Unicode rules, not just ASCII. GLib allocates the result, and the unique_ptr gives it
// back through g_free on every path.
std::string lower(std::string_view s) {
  std::unique_ptr<gchar, decltype(&g_free)> l(g_utf8_strdown(s.data(), static_cast<gssize>(s.size())),
                                              &g_free);
  return l ? std::string(l.get()) : std::string(s);
}

// Hands out a copy: a caller that edits it must store it back in the pass for the change to count.
Json array_or_empty(const Json& pass, const char* key) {
  if (!pass.is_object()) return Json::array();
  auto it = pass.find(key);
  return it != pass.end() && it->is_array() ? *it : Json::array();
}

// One change of one pass: under the lock, the book loaded for a change, the
// pass found, changed and stamped, the book saved; the pass decorated for today.
Result<Json> change_pass(const std::string& asset, std::int64_t now,
                         const std::function<Result<void>(Json& pass, std::int64_t today)>& change) {
  // Held until the function returns. If the lock covered only the save, two changes could start
  // from the same book and the later save would drop the earlier change.
  std::lock_guard hold(STORE_LOCK);
  const std::int64_t today = lib::today_ymd(now);
  auto book = load_for_change();
  if (!book) return fail(book.error());
  Json* p = held_pass(*book, asset);
  if (!p) return fail(std::string(kNotRegistered));
  // A refused change leaves before the save, so whatever it had already edited goes away with the
  // loaded book.
  if (auto changed = change(*p, today); !changed) return fail(changed.error());
  (*p)["updated"] = now;
  // Built before the save, because the save takes the book by move and p points into it.
  Json answer = decorate(*p, today);
  if (auto saved = save(std::move(*book)); !saved) return fail(saved.error());
  return answer;
}

Json memo_answer(const std::string& asset, Json memos) {
  Json out = Json::object();
  out["code"] = asset;
  out["memos"] = std::move(memos);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Check-in

Result<Json> check_in(const std::string& asset, std::int64_t now) {
  const std::int64_t today = lib::today_ymd(now);
  // The verdict and the new count both come from the pass record_visit hands to the callback, not
  // from an earlier read. A failure returned by the callback is the refusal.
  auto after = record_visit(asset, [now, today](const Json& p) -> Result<Visit> {
    const Validity validity = member_validity(p, today);
    if (!validity.valid) return fail(validity.why.empty() ? std::string(kCannotEnter) : validity.why);
    // The visit carries the resulting count, not a step: a punch pass with 3 used gets 4. For
    // other kinds visits_used is left untouched.
    Visit visit;
    visit.at = now;
    // Valid means fewer used than bought, so one more still fits.
    if (text_or_empty(p, "kind") == "punch") visit.visits_used = int_field(p, "visits_used") + 1;
    return visit;
  });
  if (!after) return fail(after.error());
  return decorate(*after, today);
}

Json check_in_lookup(std::string_view query, std::int64_t now) {
  const std::string q = lower(trimmed(query));
  Json matches = Json::array();
  Json out = Json::object();
  // Every string contains and ends with the empty string, so without this return a blank query
  // would list the whole book.
  if (q.empty()) {
    out["matches"] = std::move(matches);
    return out;
  }
  const std::int64_t today = lib::today_ymd(now);
  const Book passes = book();
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const Json& p = passes[i];
    // The phone is compared as stored, with no separators removed, so a query of "78" finds a
    // phone ending in those two characters. A missing field reads as empty and cannot match, since
    // q is not empty here.
    const bool found = lower(text_or_empty(p, "name")).find(q) != std::string::npos ||
                       text_or_empty(p, "phone").ends_with(q) ||
                       lower(text_or_empty(p, "asset")).find(q) != std::string::npos;
    if (found) matches.push_back(decorate(p, today));
  }
  out["matches"] = std::move(matches);
  out["today"] = today;
  return out;
}

// ---------------------------------------------------------------------------
// Pass changes

Result<Json> extend(const std::string& asset, std::int64_t days, std::int64_t months, std::int64_t now) {
  return change_pass(asset, now, [days, months](Json& p, std::int64_t today) -> Result<void> {
    // A lapsed pass restarts from today and a running one keeps its remaining days: with today
    // 20240510, an end of 20240301 plus one month becomes 20240610, while 20240520 becomes
    // 20240620.
    std::optional<std::int64_t> end = std::max(today, int_field(p, "expires"));
    // Months go before days, and the order matters: 20240130 plus one month is held to 20240229,
    // and one day more gives 20240301. Days first would give 20240131 and then 20240229. An empty
    // result skips the day step and is refused below.
    if (months != 0) end = shift_months(*end, months);
    if (end) end = add_days(*end, days);
    if (!end) return fail(std::string(kOutOfRange));
    p["expires"] = *end;
    return {};
  });
}

Result<Json> set_frozen(const std::string& asset, bool frozen, std::int64_t now) {
  return change_pass(asset, now, [frozen](Json& p, std::int64_t today) -> Result<void> {
    // Freezing leaves "expires" alone; the lost days are worked out only on resuming, from the
    // date noted here.
    if (frozen) {
      p["frozen_at"] = today;
      return {};
    }
    const std::int64_t since = int_field(p, "frozen_at"), expires = int_field(p, "expires");
    // Without a freeze date there is nothing to give back, and without an end date nothing to
    // lengthen; in both cases only "frozen_at" is cleared.
    if (since > 0 && expires > 0) {
      // Frozen on 20240501 and resumed on 20240510 gives 9 days, so an end of 20240531 moves to
      // 20240609. The floor of 0 keeps a freeze date later than today from shortening the pass.
      const std::int64_t paused = std::max<std::int64_t>(0, days_between(since, today));
      const auto later = add_days(expires, paused);
      if (!later) return fail(std::string(kOutOfRange));
      p["expires"] = *later;
    }
    // Zero is what member_validity reads as not frozen. When the new end does not fit, this line
    // is not reached and the stored pass stays frozen.
    p["frozen_at"] = 0;
    return {};
  });
}

Result<Json> add_visits(const std::string& asset, std::int64_t count, std::int64_t now) {
  return change_pass(asset, now, [count](Json& p, std::int64_t) -> Result<void> {
    std::int64_t total = 0;
    // The builtin reports overflow instead of letting signed addition run into undefined
    // behaviour. A negative count may take the total below the visits used: 10 minus 5 with 8 used
    // leaves 5, which is judged used up and shown with 0 left.
    if (__builtin_add_overflow(int_field(p, "visits_total"), count, &total))
      return fail(std::string(kOutOfRange));
    p["visits_total"] = total;
    return {};
  });
}

Json list_members(std::int64_t now) {
  const std::int64_t today = lib::today_ymd(now);
  const Book passes = book();
  // Each pass's time read once, not at every comparison of the sort.
  std::vector<std::pair<std::int64_t, const Json*>> by_time;
  // The entries point into passes, which therefore has to stay alive and unchanged until the last
  // pass is decorated.
  by_time.reserve(passes.size());
  for (std::size_t i = 0; i < passes.size(); ++i)
    by_time.emplace_back(int_field(passes[i], "updated"), &passes[i]);
  // Stable, so passes with equal times keep their book order. A pass without "updated" sorts as
  // time 0.
  std::stable_sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const Json*> order;
  order.reserve(by_time.size());
  for (const auto& [updated, p] : by_time)
    order.push_back(p);
  Json members = Json::array();
  for (const Json* p : order)
    members.push_back(decorate(*p, today));
  Json out = Json::object();
  out["members"] = std::move(members);
  out["today"] = today;
  return out;
}

// ---------------------------------------------------------------------------
// Memos and the member card

Result<std::string> clean_memo(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The pair is taken as one break, so "a\r\nb" becomes "a b" with a single space; a lone return
    // or newline also gives one.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line += ' ';
      ++i;
    } else if (text[i] == '\r' || text[i] == '\n') {
      line += ' ';
    } else {
      line += text[i];
    }
  }
  // Runs after the breaks have become spaces, so a memo of several lines is not refused for them.
  if (member_privacy::has_control(line)) return fail(std::string(kMemoControl));
  // g_utf8_strlen below expects valid UTF-8, so broken bytes are turned away first, with the
  // length message.
  if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr))
    return fail(std::string(kMemoLength));
  // Trimmed before counting, so a memo of spaces alone has length 0 and is refused. The limit
  // counts characters, not bytes: 300 Hangul syllables take 900 bytes and still fit.
  std::string kept = trimmed(line);
  const auto length = g_utf8_strlen(kept.data(), static_cast<gssize>(kept.size()));
  if (length < 1 || length > 300) return fail(std::string(kMemoLength));
  return kept;
}

Result<Json> append_memo(const std::string& asset, std::string_view author, std::string_view text,
                         std::int64_t at) {
  // The author and the text are checked before the lock is taken, so a bad memo never makes others
  // wait or loads the book.
  if (author != "owner" && author != "staff" && author != "scanner") return fail(std::string(kMemoAuthor));
  auto cleaned = clean_memo(text);
  if (!cleaned) return fail(cleaned.error());
  std::lock_guard hold(STORE_LOCK);
  auto book = load_for_change();
  if (!book) return fail(book.error());
  Json* p = held_pass(*book, asset);
  if (!p) return fail(std::string(kNotMember));
  if (jsonnum::member_true(*p, "redacted")) return fail(std::string(kRedacted));
  Json memos = array_or_empty(*p, "memos");
  // A full list refuses the new memo and does not push out the oldest: with 49 held one more is
  // accepted, with 50 it is not.
  if (memos.size() >= kMemosKept) return fail(std::string(kMemoLimit));
  Json memo = Json::object();
  memo["at"] = at;
  memo["by"] = author;
  memo["text"] = std::move(*cleaned);
  // The extended list is then copied into the pass, not moved, because it is also the answer after
  // the book has been moved into save.
  memos.push_back(std::move(memo));
  (*p)["memos"] = memos;
  if (auto saved = save(std::move(*book)); !saved) return fail(saved.error());
  return memos;
}

// The author is fixed here, so a caller of this function cannot write under another role.
Result<Json> member_memo_add(const std::string& asset, std::string_view text, std::int64_t now) {
  auto memos = append_memo(asset, "owner", text, now);
  if (!memos) return fail(memos.error());
  return memo_answer(asset, std::move(*memos));
}

Result<Json> member_memo_delete(const std::string& asset, std::int64_t at, std::uint64_t index) {
  std::lock_guard hold(STORE_LOCK);
  auto book = load_for_change();
  if (!book) return fail(book.error());
  Json* p = held_pass(*book, asset);
  if (!p) return fail(std::string(kNotMember));
  Json memos = array_or_empty(*p, "memos");
  // The position and the time together: a list changed by another desk or
  // phone in between never loses the wrong memo.
  const bool same = index < memos.size() && memos[index].is_object() && memos[index].contains("at") &&
                    memos[index]["at"].is_number_integer() && jsonnum::member_i64(memos[index], "at") == at;
  // If another memo now sits at the index, its time differs and nothing is written. The bounds
  // test comes first in the chain above because the later tests read memos[index].
  if (!same) return fail(std::string(kMemoChanged));
  // Later memos move down one place, so indexes a caller held before are stale; the returned list
  // has the current ones.
  memos.erase(memos.begin() + static_cast<std::ptrdiff_t>(index));
  (*p)["memos"] = memos;
  // Passed without a move, unlike the other saves, because rewrite_backup still needs the book.
  if (auto saved = save(*book); !saved) return fail(saved.error());
  // An error here comes after the save, so the memo is already gone from the book itself although
  // the call reports a failure.
  if (auto backup = rewrite_backup(*book); !backup) return fail(backup.error());
  return memo_answer(asset, std::move(memos));
}

Result<Json> member_info(const std::string& asset) {
  std::lock_guard hold(STORE_LOCK);
  const Book passes = book();
  // Points into passes, which lives until the card is complete.
  const Json* p = passes.find(asset);
  if (!p) return fail(std::string(kNotMember));
  const bool redacted = jsonnum::member_true(*p, "redacted");
  // A missing or non-text kind is shown as "period"; any other text is passed on as it stands.
  const bool kind_is_text = p->contains("kind") && (*p)["kind"].is_string();
  const std::string kind = kind_is_text ? (*p)["kind"].get<std::string>() : "period";
  Json card = Json::object();
  card["code"] = asset;
  card["name"] = redacted ? std::string() : text_or_empty(*p, "name");
  card["until"] = int_field(*p, "expires");
  card["kind"] = kind;
  if (kind == "punch") {
    const std::int64_t total = int_field(*p, "visits_total"), used = int_field(*p, "visits_used");
    // Compared before subtracting so the card never shows a negative number: 12 used of 10 gives
    // 0.
    card["visits_left"] = used >= total ? 0 : total - used;
  } else {
    // Null says that visits are not counted for this kind, which a 0 would confuse with a spent
    // punch pass.
    card["visits_left"] = nullptr;
  }
  // A redacted member keeps the same card fields with empty values, so a reader needs no separate
  // shape for it.
  card["memos"] = redacted ? Json::array() : array_or_empty(*p, "memos");
  Json groups = Json::array();
  if (!redacted)
    for (const Json& g : array_or_empty(*p, "groups"))
      if (g.is_string()) groups.push_back(g);
  card["groups"] = std::move(groups);
  card["redacted"] = redacted;
  return card;
}

// ---------------------------------------------------------------------------
// Commands

void register_visit_commands(lib::Table& table) {
  // The names in braces line up by position with the lambda's parameters, so the two must be
  // changed together. The time comes from the caller as "nowUnix"; no clock is read here.
  table.sync_blocking("check_in", {"asset", "nowUnix"},
                      [](std::string asset, std::int64_t now) { return check_in(asset, now); });
  table.sync_blocking("check_in_lookup", {"query", "nowUnix"},
                      [](std::string query, std::int64_t now) { return check_in_lookup(query, now); });
  table.sync_blocking(
      "add_visits", {"asset", "count", "nowUnix"},
      [](std::string asset, std::int64_t count, std::int64_t now) { return add_visits(asset, count, now); });
  table.sync_blocking("extend", {"asset", "days", "months", "nowUnix"},
                      [](std::string asset, std::int64_t days, std::int64_t months, std::int64_t now) {
                        return extend(asset, days, months, now);
                      });
  table.sync_blocking(
      "set_frozen", {"asset", "frozen", "nowUnix"},
      [](std::string asset, bool frozen, std::int64_t now) { return set_frozen(asset, frozen, now); });
  table.sync_blocking("list_members", {"nowUnix"}, [](std::int64_t now) { return list_members(now); });
  // Registered with sync, unlike the others: it is pure date arithmetic and touches neither the
  // book nor the lock. An empty result becomes the kOutOfRange error.
  table.sync("period_end", {"fromYmd", "months", "extraDays"},
             [](std::int64_t from, std::int64_t months, std::int64_t extra) -> Result<Json> {
               auto period = period_end(from, months, extra);
               if (!period) return fail(std::string(kOutOfRange));
               return *period;
             });
  table.sync_blocking("member_memo_add", {"asset", "text", "nowUnix"},
                      [](std::string asset, std::string text, std::int64_t now) {
                        return member_memo_add(asset, text, now);
                      });
  // Takes no "nowUnix", since deleting stamps nothing; "at" is the stored time of the memo to
  // remove.
  table.sync_blocking("member_memo_delete", {"asset", "at", "index"},
                      [](std::string asset, std::int64_t at, std::uint64_t index) {
                        return member_memo_delete(asset, at, index);
                      });
}

}  // namespace pass
