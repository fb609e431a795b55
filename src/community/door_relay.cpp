/*
 * Talks to door relays over HTTP and turns that into openings by hand, openings for a member and a
 * connection test. Each of these loads the stored door first, then sends one command, which takes
 * one request or a second one with credentials if the relay answers 401. For a member, the
 * check-in comes between loading the door and asking the relay, and its result stands whatever the
 * relay does. Both kinds of opening write their log entry before they answer, whether the door
 * opened or not. File access and the check-in are handed to rt::blocking, while the network steps
 * are awaited under a single deadline per request.
 */
#include "community/door_relay.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>

#include "common/json.h"
#include "common/korean.h"
#include "common/text.h"
#include "community/door.h"
#include "shell/lib.h"

namespace door {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A relay's answers are a few hundred bytes; anything past this is not read.
constexpr std::uint64_t kBodyLimit = 1 << 20;
// These two limits count code points, not bytes: 120 Hangul syllables take 360 bytes.
constexpr std::size_t kErrorBodyChars = 120;
constexpr std::size_t kProbeRawChars = 400;

// --- How the exchange reads a stored door ------------------------------------

std::string text_field(const Json& door, const char* key) {
  if (!door.is_object()) return {};
  auto it = door.find(key);
  return it != door.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A non-negative integer field, or nothing.
std::optional<std::uint64_t> count_field(const Json& door, const char* key) {
  if (!door.is_object()) return std::nullopt;
  auto it = door.find(key);
  if (it == door.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Only the integer 1 selects the first generation. A missing or odd "gen" is treated as second
// generation, which is also the default in DoorFields.
bool first_generation(const Json& door) {
  if (!door.is_object()) return false;
  auto it = door.find("gen");
  return it != door.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

std::string user_of(const Json& door) {
  std::string user = text_field(door, "user");
  return user.empty() ? std::string("admin") : user;
}

std::uint64_t channel_of(const Json& door) {
  return count_field(door, "channel").value_or(0);
}

// The cap is applied again here because the file may hold a value that door_save would have
// refused: a stored 45 is sent as 30. A missing or negative value becomes the default.
std::uint64_t seconds_of(const Json& door) {
  const auto s = count_field(door, "seconds");
  return s ? std::min<std::uint64_t>(*s, kMaxSeconds) : kDefaultSeconds;
}

bool has_password(const Json& door) {
  return !text_field(door, "password").empty();
}

// The door's "seconds" as stored, for the answers; null when absent.
Json stored_seconds(const Json& door) {
  if (door.is_object())
    if (auto it = door.find("seconds"); it != door.end()) return *it;
  return nullptr;
}

// --- One request -------------------------------------------------------------

struct Target {
  std::string host;  // for the look-up: an IPv6 address without its brackets
  std::string port;
  std::string host_field;  // the Host header: the address as stored
};

// The address is checked again because the stored file can be edited by hand, and the slicing
// below relies on the shape that address_ok guarantees.
std::optional<Target> target_of(const std::string& address) {
  if (!address_ok(address)) return std::nullopt;
  Target t{address, "80", address};
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    t.host = address.substr(1, close - 1);
    // For [fe80::1]:8080 the bracket closes at 8, so the host is fe80::1 and the port starts at
    // 10, past the colon. Without a port the bracket is the last character and 80 stays.
    if (close + 1 < address.size()) t.port = address.substr(close + 2);
  } else if (const auto colon = address.find(':'); colon != std::string::npos) {
    t.host = address.substr(0, colon);
    t.port = address.substr(colon + 1);
  }
  return t;
}

struct Answer {
  unsigned status = 0;
  std::string challenge;  // the WWW-Authenticate value, when it is plain text
  std::string body;
};

// True for a header value of visible ASCII, spaces and tabs only.
bool plain_header(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7F);
  });
}

// Running out of time can surface either as Beast's timeout or as a cancelled operation, and both
// get the same message.
std::string error_text(const beast::error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted) return std::string(kTimedOut);
  return ec.message();
}

// The first `count` characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < s.size() && n < count; ++n) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
      ++at;
  }
  return s.substr(0, at);
}

std::string basic_credentials(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  // Base64 gives 4 characters for every started group of 3 bytes, and EVP_EncodeBlock adds a
  // terminating zero, hence the extra byte. For admin:pass, 10 bytes make 4 groups, so 17 bytes
  // are reserved and 16 remain after the resize.
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return "Basic " + out;
}

// The addresses of the relay's host, within the request's limit. A name
// look-up cannot be cut short (the system's resolver runs on to its own
// time-out), so the request stops waiting for it instead; its late answer is
// dropped.
rt::Task<std::expected<tcp::resolver::results_type, beast::error_code>> look_up(const Target& target,
                                                                                Clock::time_point deadline) {
  // Shared by the two handlers and the waiting coroutine. Whichever handler sets finished first
  // decides the result, and the other one must leave everything as it is.
  struct Lookup {
    std::mutex mutex;
    bool finished = false;
    beast::error_code ec;
    tcp::resolver::results_type found;
    rt::detail::Wakeup done;
  };
  // Shared ownership is required: the losing handler may run after this coroutine has returned and
  // its locals are gone.
  auto state = std::make_shared<Lookup>();
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  asio::steady_timer limit(ex, deadline);
  // The port is always digits, so numeric_service spares a look-up of service names.
  resolver.async_resolve(target.host, target.port, tcp::resolver::numeric_service,
                         [state](const beast::error_code& ec, tcp::resolver::results_type found) {
                           {
                             std::lock_guard lock(state->mutex);
                             if (state->finished) return;
                             state->finished = true;
                             state->ec = ec;
                             state->found = std::move(found);
                           }
                           // Woken after the inner block has released the mutex, because the
                           // resumed coroutine takes the same mutex to read the result.
                           state->done.wake();
                         });
  limit.async_wait([state](const beast::error_code& ec) {
    // An error here means the timer was cancelled, as happens when the look-up wins and the timer
    // is destroyed on return.
    if (ec) return;
    {
      std::lock_guard lock(state->mutex);
      if (state->finished) return;
      state->finished = true;
      state->ec = beast::error::timeout;
    }
    state->done.wake();
  });
  co_await state->done.wait();
  std::lock_guard lock(state->mutex);
  if (state->ec) co_return std::unexpected(state->ec);
  co_return state->found;
}

// One GET with a fresh connection and one limit for all of it; the error text
// when no answer came.
static rt::Task<std::expected<Answer, std::string>> exchange_on_strand(const Target& target, const std::string& path,
                                                      const std::optional<std::string>& authorization) {
  // Fixed once, before the look-up, so a slow name look-up leaves less time for connecting and
  // reading instead of extending the total.
  const auto deadline = Clock::now() + kRequestLimit;
  auto ex = co_await asio::this_coro::executor;
  beast::error_code ec;

  auto found = co_await look_up(target, deadline);
  if (!found) co_return std::unexpected(error_text(found.error()));

  beast::tcp_stream stream(ex);
  // Set as a point in time, this covers the connect, the write and both reads together. Setting a
  // duration before each step would give every step its own full limit.
  stream.expires_at(deadline);
  // The resolver may return several addresses; they are tried in turn until one connects, still
  // within the deadline.
  co_await stream.async_connect(*found, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(error_text(ec));

  http::request<http::empty_body> req{http::verb::get, path, 11};
  req.set(http::field::host, target.host_field);
  // Every exchange opens its own connection, so the relay is told not to keep this one open.
  req.set(http::field::connection, "close");
  if (authorization) req.set(http::field::authorization, *authorization);
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(error_text(ec));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  // The header is read on its own so that the status is known even if the body then fails or is
  // cut short.
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(error_text(ec));

  Answer answer;
  answer.status = parser.get().result_int();
  if (auto it = parser.get().find(http::field::www_authenticate); it != parser.get().end()) {
    const std::string_view value(it->value().data(), it->value().size());
    if (plain_header(value)) answer.challenge = std::string(value);
  }
  // A body that cannot be read whole counts as none: the status has answered.
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) answer.body = text::utf8_lossy(parser.get().body());
  // The answer is already complete, so an error while closing changes nothing.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return answer;
}

// The arguments are passed on as references, so they must outlive the request. Callers await the
// call within the same expression, which also keeps alive a temporary optional made from a string
// or nullopt.
rt::Task<std::expected<Answer, std::string>> exchange(const Target& target, const std::string& path,
                                                      const std::optional<std::string>& authorization) {
  co_return co_await rt::on_own_strand(exchange_on_strand(target, path, authorization));
}

// The log entry of an opening for a member: the pass code, never the name.
Json member_entry(std::int64_t now, const std::string& asset, const Json& door, bool opened,
                  const std::string& why) {
  Json e = Json::object();
  e["at"] = now;
  e["asset"] = asset;
  e["door"] = text_field(door, "name");
  e["opened"] = opened;
  e["why"] = why;
  return e;
}

rt::Task<Result<Json>> find_door(const std::string& id) {
  // The job holds only a reference to the id, so it must be awaited before this coroutine ends.
  // The same applies to the entry in log.
  auto job = [&id] { return find(id); };
  co_return co_await rt::blocking(std::move(job));
}

rt::Task<void> log(Json entry) {
  auto job = [&entry] { log_open(entry); };
  co_await rt::blocking(std::move(job));
}

}  // namespace

// Sends at most two requests and passes on any status it ends with, so the caller has to check for
// 200. An error means that no usable answer came or that no login could be made. The cnonce is
// used only for a second-generation login.
rt::Task<Result<Reply>> call(Json door, std::string path, std::string cnonce) {
  const auto target = target_of(text_field(door, "ip"));
  if (!target) co_return fail(std::string(kUnreachable) + std::string(kAddressShape));

  auto first = co_await exchange(*target, path, std::nullopt);
  if (!first) co_return fail(std::string(kUnreachable) + first.error());
  // Without a login requirement the relay has already carried out the command with this first
  // request. Sending it again would pulse the door twice, so only a 401 leads to a second request.
  if (first->status != 401)
    co_return Reply{static_cast<std::uint16_t>(first->status), std::move(first->body)};

  const std::string password = text_field(door, "password");
  if (password.empty()) co_return fail(std::string(kPasswordNeeded));
  const std::string user = user_of(door);
  std::string authorization;
  if (first_generation(door)) {
    authorization = basic_credentials(user, password);
  } else {
    auto digest = digest_header(first->challenge, user, password, "GET", path, cnonce);
    // Also reached when the 401 had no challenge or one that was not plain text, since the stored
    // challenge is then empty.
    if (!digest) co_return fail(std::string(kBadChallenge) + first->challenge);
    authorization = std::move(*digest);
  }
  // A line break in a login value would end the header and start another.
  if (!plain_header(authorization)) co_return fail(std::string(kBadLogin));

  auto second = co_await exchange(*target, path, authorization);
  if (!second) co_return fail(std::string(kUnreachable) + second.error());
  // A second 401 is returned like any other status; there is no third attempt.
  co_return Reply{static_cast<std::uint16_t>(second->status), std::move(second->body)};
}

// Switching on and the time until switching off travel in one request, so the relay closes by
// itself even if the connection is lost afterwards. With channel 0 and 5 seconds, the first
// generation gets /relay/0?turn=on&timer=5 and the second
// /rpc/Switch.Set?id=0&on=true&toggle_after=5.
std::string pulse_path(const Json& door) {
  const std::string channel = std::to_string(channel_of(door));
  const std::string seconds = std::to_string(seconds_of(door));
  if (first_generation(door)) return "/relay/" + channel + "?turn=on&timer=" + seconds;
  return "/rpc/Switch.Set?id=" + channel + "&on=true&toggle_after=" + seconds;
}

rt::Task<Result<void>> pulse(Json door, std::string cnonce) {
  // Built before the call because the door is moved into it.
  const std::string path = pulse_path(door);
  auto reply = co_await call(std::move(door), path, std::move(cnonce));
  if (!reply) co_return fail(reply.error());
  if (reply->status != 200)
    co_return fail("셸리가 " + std::to_string(reply->status) +
                   " 로 거절했습니다: " + first_chars(reply->body, kErrorBodyChars));
  co_return Result<void>{};
}

rt::Task<Result<Json>> door_open(std::string door_id, std::string reason, std::int64_t now,
                                 std::string cnonce) {
  // An unknown door ends here without a log entry, since nothing was asked of a relay.
  auto door = co_await find_door(door_id);
  if (!door) co_return fail(door.error());
  // The door is copied, not moved, because its name and seconds are still needed for the log and
  // the answer.
  auto pulsed = co_await pulse(*door, std::move(cnonce));
  Json entry = Json::object();
  entry["at"] = now;
  entry["door"] = text_field(*door, "name");
  entry["opened"] = pulsed.has_value();
  entry["why"] = pulsed ? std::string() : pulsed.error();
  entry["by"] = std::string(kByHand);
  entry["reason"] = std::move(reason);
  // Logged before the result is looked at, so a failed opening leaves its entry too.
  co_await log(std::move(entry));
  if (!pulsed) co_return fail(pulsed.error());
  Json answer = Json::object();
  answer["opened"] = true;
  answer["seconds"] = stored_seconds(*door);
  co_return answer;
}

// Asks for the status only and switches nothing, so it can be run without opening the door. An
// unreachable or refusing relay is a normal answer with "ok" false; only an unknown id is an
// error.
rt::Task<Result<Json>> door_probe(std::string id, std::string cnonce) {
  auto door = co_await find_door(id);
  if (!door) co_return fail(door.error());
  const std::string path = first_generation(*door)
                               ? std::string("/status")
                               : "/rpc/Switch.GetStatus?id=" + std::to_string(channel_of(*door));
  auto reply = co_await call(*door, path, std::move(cnonce));
  Json answer = Json::object();
  if (!reply) {
    answer["ok"] = false;
    answer["message"] = reply.error();
  } else if (reply->status == 200) {
    answer["ok"] = true;
    answer["protected"] = has_password(*door);
    answer["message"] = std::string(kProbeOk);
    answer["raw"] = first_chars(reply->body, kProbeRawChars);
  } else {
    answer["ok"] = false;
    const std::string status = std::to_string(reply->status);
    answer["message"] = "셸리가 " + status + " " + korean::particle(status, korean::Particle::toward) + " 답했습니다.";
    answer["raw"] = first_chars(reply->body, kProbeRawChars);
  }
  co_return answer;
}

// The door is looked up first so that an unknown id does not cost the member a visit. After that,
// a refused pass and a silent relay are both answered with "opened" false and a "why", not as
// errors.
rt::Task<Result<Json>> open_for_member(std::string asset, std::string door_id, std::int64_t now,
                                       std::string cnonce, CheckIn check_in) {
  auto door = co_await find_door(door_id);
  if (!door) co_return fail(door.error());

  // The one check-in of this entry: the pass is checked and its visit counted
  // here, before the relay is asked, so a relay failure never undoes it.
  auto job = [&check_in, &asset, now]() -> Result<Json> {
    // An empty check_in counts as a refusal, so nobody enters unchecked and no empty function is
    // called.
    if (!check_in) return fail(std::string(kCannotEnter));
    return check_in(asset, now);
  };
  auto member = co_await rt::blocking(std::move(job));
  Json answer = Json::object();
  if (!member) {
    // A refusal always gets a reason, because an empty "why" in the log is what a successful
    // opening has.
    const std::string why = member.error().empty() ? std::string(kCannotEnter) : member.error();
    co_await log(member_entry(now, asset, *door, false, why));
    answer["opened"] = false;
    answer["why"] = why;
    co_return answer;
  }

  auto pulsed = co_await pulse(*door, std::move(cnonce));
  if (pulsed) {
    co_await log(member_entry(now, asset, *door, true, ""));
    answer["opened"] = true;
    answer["member"] = std::move(*member);
    answer["seconds"] = stored_seconds(*door);
    answer["message"] = text_field(*door, "name") + " 열렸습니다";
    co_return answer;
  }
  Json entry = member_entry(now, asset, *door, false, std::string(kCountedButShut) + pulsed.error());
  // Marks a visit that was counted although the door stayed shut, which sets it apart from a
  // refused pass in the log.
  entry["counted"] = true;
  co_await log(std::move(entry));
  answer["opened"] = false;
  // The member is returned here as well, because the check-in succeeded and remains in force.
  answer["member"] = std::move(*member);
  answer["why"] = pulsed.error() + "\n\n" + std::string(kPassChecked);
  co_return answer;
}

void register_relay_commands(lib::Table& table) {
  // The argument names follow the order of the lambda's parameters. The time and the cnonce come
  // from the caller and are not generated here.
  table.task("door_open", {"doorId", "reason", "nowUnix", "cnonce"},
             [](std::string door_id, std::string reason, std::int64_t now, std::string cnonce) {
               return door_open(std::move(door_id), std::move(reason), now, std::move(cnonce));
             });
  table.task("door_probe", {"id", "cnonce"},
             [](std::string id, std::string cnonce) { return door_probe(std::move(id), std::move(cnonce)); });
}

// Separate from the other commands because it needs the check-in function from its caller. The
// handler keeps that function and passes a copy to each call, so it stays usable for the next one.
void register_member_opening(lib::Table& table, CheckIn check_in) {
  table.task("open_for_member", {"asset", "doorId", "nowUnix", "cnonce"},
             [check_in = std::move(check_in)](std::string asset, std::string door_id, std::int64_t now,
                                              std::string cnonce) {
               return open_for_member(std::move(asset), std::move(door_id), now, std::move(cnonce), check_in);
             });
}

}  // namespace door
