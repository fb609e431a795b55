/*
 * Lets the owner have a photo kept from a web address, with a bound on how many keeps run at once.
 * api_keep_photo() judges the caller first and takes a KeepPermit only then, so refused callers
 * never use one up. The permit lives in the coroutine until the keep has ended, by an exception
 * too.
 */
#include "server/keep_photo_route.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "assets/photo_keep.h"
#include "common/json.h"
#include "server/gates.h"

namespace server {
namespace {
namespace keep_detail {

constexpr std::string_view kBusyBody =
    R"({"kept":false,"why":"다른 사진 보관이 끝난 뒤 다시 시도해 주세요."})";

std::atomic<std::size_t> g_running{0};

std::mutex g_net_lock;
std::optional<upload::PhotoNet> g_net;

upload::PhotoNet keep_net() {
  std::lock_guard lock(g_net_lock);
  return g_net.value_or(upload::PhotoNet{});
}

// One of the keep permits, returned however the keep ends.
class KeepPermit {
 public:
  KeepPermit() : held_(take()) {}
  ~KeepPermit() {
    if (held_) g_running.fetch_sub(1);
  }
  KeepPermit(const KeepPermit&) = delete;
  KeepPermit& operator=(const KeepPermit&) = delete;
  bool held() const { return held_; }

 private:
  // A failed exchange reloads `now` and the bound is tested again, so two threads cannot both take
  // the last permit.
  static bool take() {
    std::size_t now = g_running.load();
    while (now < kKeepsRunning)
      if (g_running.compare_exchange_weak(now, now + 1)) return true;
    return false;
  }
  bool held_;
};

Response refused(AuthFail kind) {
  return json_response(401, auth_fail_json(kind).dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace keep_detail
}  // namespace

rt::Task<Response> api_keep_photo(const ServerState& state, Request request,
                                  order_routes::RouteInputs inputs) {
  using keep_detail::refused;
  if (outside_blocked(state, request, "/api/keepphoto")) co_return refused(AuthFail::RemoteOff);
  const auto role = role_of(state, request);
  if (!role) co_return refused(AuthFail::BadToken);
  if (*role != "owner") co_return refused(AuthFail::ForbiddenRole);
  const keep_detail::KeepPermit permit;
  if (!permit.held()) co_return json_response(429, std::string(keep_detail::kBusyBody));
  // A body without a text "url" is not refused here; the keep is started with an empty address.
  std::string url;
  if (inputs.body.is_object()) {
    if (const auto it = inputs.body.find("url"); it != inputs.body.end() && it->is_string())
      url = it->get<std::string>();
  }
  auto keeping = upload::ipfs_keep_url(std::move(url), keep_detail::keep_net());
  const Json answer = co_await std::move(keeping);
  // The status is 200 however the keep went; its outcome is in the JSON.
  co_return json_response(200, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void set_keep_net_for_tests(std::optional<upload::PhotoNet> net) {
  std::lock_guard lock(keep_detail::g_net_lock);
  keep_detail::g_net = std::move(net);
}

}  // namespace server
