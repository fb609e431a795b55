#include "wallet/nostr_query.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/json.h"
#include "common/jsonnum.h"
#include "wallet/nostrpub.h"

namespace nostrpub {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTagValuesMax = 8;
constexpr std::int64_t kLimitMax = 200;
constexpr std::int64_t kPageLimit = 200;
constexpr std::size_t kPagesMax = 50;
// A read of one second alone: as many events as a page read takes.
constexpr std::int64_t kSecondLimit = 800;

const std::string* id_of(const Json& v) {
  if (!v.is_object()) return nullptr;
  auto it = v.find("id");
  if (it == v.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool is_ascii_letter(const std::string& s) {
  return s.size() == 1 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

bool is_lower_hex_key(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// What one relay's page loop has read so far, shared with the inbox so that
// the pages a relay finished before it was cut off still count.
struct RelayRead {
  std::mutex mutex;
  bool taken = false;  // the inbox has taken the pages; later ones are dropped
  std::vector<Json> events;
  // Walking: where this relay's next read goes on (nothing: from the newest).
  std::optional<std::int64_t> until;
};

Json inbox_filter(const std::string& recipient, std::int64_t since, std::optional<std::int64_t> until,
                 std::int64_t limit = kPageLimit) {
  Json filter = Json::object();
  filter["kinds"] = Json::array();
  filter["kinds"].push_back(1059);
  filter["#p"] = Json::array();
  filter["#p"].push_back(recipient);
  filter["since"] = std::max<std::int64_t>(since, 0);
  filter["limit"] = limit;
  if (until) filter["until"] = *until;
  return filter;
}

// Hands a page's new events to the inbox with the place to go on from.
// False once the inbox has stopped taking pages.
bool record(RelayRead& read, std::vector<Json>& events, std::optional<std::int64_t> until) {
  std::lock_guard lock(read.mutex);
  if (read.taken) return false;
  for (Json& event : events)
    read.events.push_back(std::move(event));
  read.until = until;
  return true;
}

// The page's events not read before.
std::vector<Json> fresh_of(nostrpub::Page& page, std::unordered_set<std::string>& held) {
  std::vector<Json> fresh;
  for (Json& event : page.events) {
    const std::string* id = id_of(event);
    if (id == nullptr || !held.insert(*id).second) continue;
    fresh.push_back(std::move(event));
  }
  return fresh;
}

// Reads one relay's pages, from `start` when given, each ending no later than
// the oldest event of the page before, that oldest taken from every event the
// relay sent, signed or not, so a page of forgeries cannot end the read. A
// relay's "until" takes that second in again, so its events come twice and
// are known; the relay not saying "EOSE" ends the loop short of complete.
//
// A full page that brings nothing new ends the loop short of complete, unless
// `walking`. Then a page that lies within one second is followed by a read of
// that second alone with the largest page a read takes, since anyone can pile
// wraps onto a second whose wraps the relay shows newest first; the read then
// steps past that second, so everything older stays in reach, and stays whole
// when the relay showed the second to its end. Complete only when the read
// began at the newest, skipped nothing and reached the end.
rt::Task<Result<bool>> page_loop(std::string url, std::string recipient, std::int64_t since,
                                 std::shared_ptr<ReadStop> stop, std::shared_ptr<RelayRead> read, bool walking,
                                 std::optional<std::int64_t> start) {
  const std::int64_t floor = std::max<std::int64_t>(since, 0);
  std::unordered_set<std::string> held;
  std::optional<std::int64_t> cursor = start;
  bool whole = !start;
  for (std::size_t pages = 0; pages < kPagesMax; ++pages) {
    auto request = request_text("wl1", inbox_filter(recipient, since, cursor));
    if (!request) co_return std::unexpected(request.error());
    auto page =
        co_await read_one_eose(url, std::make_shared<const std::string>(std::move(*request)), "wl1", stop);
    if (!page) {
      if (pages == 0) co_return std::unexpected(page.error());
      co_return false;
    }
    std::vector<Json> fresh = fresh_of(*page, held);
    const bool added = !fresh.empty();
    // A page the relay did not finish is read again next time.
    if (!page->ended) {
      record(*read, fresh, cursor);
      co_return false;
    }
    // Whether the page was full goes by what the relay sent: dropping a forged
    // event must not make a full page look like the last one.
    if (page->sent < static_cast<std::size_t>(kPageLimit)) {
      if (!record(*read, fresh, std::nullopt)) co_return false;
      co_return whole;
    }
    const std::optional<std::int64_t> oldest = page->oldest;
    if (!oldest) {
      record(*read, fresh, cursor);
      co_return false;
    }
    if (!walking) {
      if (!added) {
        record(*read, fresh, cursor);
        co_return false;
      }
      cursor = oldest;
    } else if (*page->newest != *oldest) {
      cursor = oldest;
    } else {
      // The whole page lies in one second.
      const std::int64_t second = *oldest;
      if (!record(*read, fresh, cursor)) co_return false;
      if (++pages == kPagesMax) co_return false;
      auto alone = request_text("wl1", inbox_filter(recipient, second, second, kSecondLimit));
      if (!alone) co_return std::unexpected(alone.error());
      auto rest = co_await read_one_eose(url, std::make_shared<const std::string>(std::move(*alone)), "wl1", stop);
      if (!rest) co_return false;
      fresh = fresh_of(*rest, held);
      if (!rest->ended || rest->sent >= static_cast<std::size_t>(kSecondLimit)) whole = false;
      if (second <= floor) {
        if (!record(*read, fresh, std::nullopt)) co_return false;
        co_return whole;
      }
      cursor = second - 1;
    }
    if (!record(*read, fresh, cursor)) co_return false;
  }
  co_return false;
}

// The page loops' completions as they finish, kept on the inbox's strand; the
// bell wakes the inbox for each one.
struct Arrivals {
  explicit Arrivals(const asio::any_io_executor& ex) : bell(ex) {}
  asio::steady_timer bell;
  std::deque<Result<bool>> arrived;
  std::size_t running = 0;
};

// The first relay that is complete starts the grace. With `every`, the inbox
// is complete only when every relay that answered was and none was still
// being read when the grace ran out; otherwise the first complete relay makes
// it complete. With a `walk`, each relay goes on where its last read stopped.
rt::Task<Result<Inbox>> inbox_on_strand(std::vector<std::string> urls, std::string recipient,
                                        std::int64_t since, std::chrono::milliseconds grace, bool every,
                                        InboxWalk* walk) {
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<Arrivals>(ex);
  if (walk != nullptr && walk->recipient != recipient) {
    walk->recipient = recipient;
    walk->until.clear();
  }
  std::vector<std::shared_ptr<ReadStop>> stops;
  std::vector<std::shared_ptr<RelayRead>> reads;
  for (const auto& url : urls) {
    auto stop = std::make_shared<ReadStop>();
    stops.push_back(stop);
    auto read = std::make_shared<RelayRead>();
    if (walk != nullptr)
      if (const auto at = walk->until.find(url); at != walk->until.end()) read->until = at->second;
    reads.push_back(read);
    ++state->running;
    asio::co_spawn(asio::make_strand(rt::io()),
                   page_loop(url, recipient, since, stop, read, walk != nullptr, read->until),
                   [state, ex](std::exception_ptr failure, Result<bool> result) {
                     if (failure) result = std::unexpected(std::string("읽는 중 멈췄습니다"));
                     asio::post(ex, [state, result = std::move(result)]() mutable {
                       state->arrived.push_back(std::move(result));
                       --state->running;
                       state->bell.cancel();
                     });
                   });
  }

  bool answered = false;
  bool complete = false;
  bool every_complete = true;
  std::optional<Clock::time_point> grace_end;
  for (;;) {
    while (!state->arrived.empty()) {
      auto result = std::move(state->arrived.front());
      state->arrived.pop_front();
      if (!result) continue;
      answered = true;
      if (!*result) every_complete = false;
      if (*result && !complete) {
        complete = true;
        grace_end = Clock::now() + grace;
      }
    }
    if (state->running == 0 || (grace_end && Clock::now() >= *grace_end)) break;
    // Arrivals are posted to this strand, so none can slip in between the
    // checks above and the wait.
    state->bell.expires_at(grace_end ? *grace_end : Clock::time_point::max());
    boost::system::error_code ignored;
    co_await state->bell.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  const bool cut_off = state->running != 0;
  // Taken before the reads are stopped, so that a page a stopped read still
  // hands over is neither half kept nor counted as read.
  Inbox inbox;
  std::unordered_set<std::string> held;
  if (walk != nullptr) walk->until.clear();
  for (std::size_t i = 0; i < reads.size(); ++i) {
    std::lock_guard lock(reads[i]->mutex);
    reads[i]->taken = true;
    for (Json& event : reads[i]->events) {
      const std::string* id = id_of(event);
      if (id != nullptr && held.insert(*id).second) inbox.events.push_back(std::move(event));
    }
    if (walk != nullptr && reads[i]->until) walk->until[urls[i]] = *reads[i]->until;
  }
  for (const auto& stop : stops)
    stop->stop();
  if (!answered) co_return std::unexpected(std::string("릴레이에 닿지 못했습니다. 인터넷을 확인해 주세요."));
  inbox.complete = every ? every_complete && !cut_off : complete;
  co_return inbox;
}

}  // namespace

rt::Task<Result<std::vector<Json>>> nostr_query_tag(std::vector<std::int64_t> kinds, std::string letter,
                                                    std::vector<std::string> values, std::int64_t limit) {
  if (kinds.empty()) co_return std::unexpected(std::string("무엇을 읽을지 알려 주세요."));
  if (!is_ascii_letter(letter)) co_return std::unexpected(std::string("태그가 올바르지 않습니다."));
  Json wanted = Json::array();
  for (const auto& value : values) {
    if (wanted.size() == kTagValuesMax) break;
    if (!value.empty()) wanted.push_back(value);
  }
  if (wanted.empty()) co_return std::unexpected(std::string("무엇으로 좁힐지 알려 주세요."));
  Json filter = Json::object();
  filter["kinds"] = Json::array();
  for (auto kind : kinds)
    filter["kinds"].push_back(kind);
  filter["#" + letter] = std::move(wanted);
  filter["limit"] = std::clamp<std::int64_t>(limit, 1, kLimitMax);
  auto request = request_text("t1", filter);
  if (!request) co_return std::unexpected(request.error());
  const auto text = std::make_shared<const std::string>(std::move(*request));
  std::vector<rt::Task<Result<std::vector<Json>>>> reads;
  for (const auto& url : targets())
    reads.push_back(read_one(url, text, "t1"));
  auto results = co_await rt::when_all(std::move(reads));

  std::vector<Json> taken;
  std::unordered_set<std::string> seen;
  for (auto& result : results) {
    if (!result) continue;
    for (Json& value : *result) {
      const std::string* id = id_of(value);
      if (id != nullptr && seen.insert(*id).second) taken.push_back(std::move(value));
    }
  }
  std::stable_sort(taken.begin(), taken.end(), [](const Json& a, const Json& b) {
    return jsonnum::member_i64(a, "created_at").value_or(0) >
           jsonnum::member_i64(b, "created_at").value_or(0);
  });
  co_return taken;
}

rt::Task<Result<Inbox>> nostr_query_inbox(std::string recipient, std::int64_t since) {
  return nostr_query_inbox_within(std::move(recipient), since, kInboxGrace);
}

rt::Task<Result<Inbox>> nostr_query_inbox_within(std::string recipient, std::int64_t since,
                                                 std::chrono::milliseconds grace) {
  if (!is_lower_hex_key(recipient)) co_return std::unexpected(std::string("받는 열쇠가 올바르지 않습니다."));
  auto strand = asio::make_strand(rt::io());
  co_return co_await asio::co_spawn(
      strand, inbox_on_strand(targets(), std::move(recipient), since, grace, false, nullptr), asio::use_awaitable);
}

rt::Task<Result<Inbox>> nostr_query_public_inbox(std::string recipient, std::int64_t since, InboxWalk& walk) {
  return nostr_query_public_inbox_within(std::move(recipient), since, kPublicInboxGrace, walk);
}

rt::Task<Result<Inbox>> nostr_query_public_inbox(std::string recipient, std::int64_t since) {
  return nostr_query_public_inbox_within(std::move(recipient), since, kPublicInboxGrace);
}

rt::Task<Result<Inbox>> nostr_query_public_inbox_within(std::string recipient, std::int64_t since,
                                                        std::chrono::milliseconds grace) {
  InboxWalk once;
  co_return co_await nostr_query_public_inbox_within(std::move(recipient), since, grace, once);
}

rt::Task<Result<Inbox>> nostr_query_public_inbox_within(std::string recipient, std::int64_t since,
                                                        std::chrono::milliseconds grace, InboxWalk& walk) {
  if (!is_lower_hex_key(recipient)) co_return std::unexpected(std::string("받는 열쇠가 올바르지 않습니다."));
  auto urls = targets();
  urls.erase(urls.begin());  // the own relay: it takes no gift wraps, so it holds none
  auto strand = asio::make_strand(rt::io());
  co_return co_await asio::co_spawn(
      strand, inbox_on_strand(std::move(urls), std::move(recipient), since, grace, true, &walk),
      asio::use_awaitable);
}

}  // namespace nostrpub
