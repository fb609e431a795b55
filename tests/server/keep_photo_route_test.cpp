// The owner's photo keep route through the router: who may reach it (sealed
// owner requests only), the two-keep bound and that a refused photo is
// still an ordinary answer. The keeps' network is a resolver that holds
// until the test lets it go, so keeps can be made to run as long as needed.
#include "server/keep_photo_route.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "server/phone_router.h"
#include "support/testing.h"

namespace keep_photo_route_test {
namespace {

using server::Request;
using server::Response;

// Four tokens are in play: these three, which the fixture gives to roles, and 64 times 'd', which
// a test sends as one that belongs to nobody.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');

// A sealed request gets no peer, a plain one gets a shop address. `outside` reaches
// `outer_outside` on the sealed path alone; for a plain request it changes just the Host header.
Request keep(const std::optional<std::string>& token, std::string body, bool sealed = true,
             bool outside = false) {
  Request request;
  request.method = "POST";
  request.target = "/api/keepphoto";
  request.headers = {{"Host", outside ? "shop.trycloudflare.com" : "192.168.0.5:8790"},
                     {"Content-Type", "application/json"}};
  if (token) request.headers.push_back({"x-zulto-token", *token});
  request.body = std::move(body);
  if (sealed) {
    request.sealed_inner = true;
    request.outer_outside = outside;
  } else {
    request.peer = server::Peer{"192.168.0.20", 50000};
  }
  return request;
}

// A resolver that holds every keep until opened.
struct HeldResolver {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Counts arrivals in the resolver and is not lowered when a keep leaves; `mutex` guards it
  // together with `open`.
  std::size_t waiting = 0;
};

class KeepPhoto : public testing::Test {
 protected:
  // The members, router included, are built before this body runs, so the tokens reach a finished
  // router. It must read them from `state` per request, as the expiry change in the first test
  // also needs.
  KeepPhoto() {
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    upload::PhotoNet net;
    // An hour is far longer than a test holds the resolver, so the resolve limit does not end a
    // held keep early.
    net.resolve_limit = std::chrono::hours(1);
    // The lambda copies the shared_ptr, so a resolver call that outlasts the fixture still has its
    // mutex and flag. Returning nullopt gives the keep no endpoint to connect to.
    net.resolve = [held = held](const std::string&) -> std::optional<std::vector<upload::Endpoint>> {
      std::unique_lock lock(held->mutex);
      ++held->waiting;
      held->changed.notify_all();
      held->changed.wait(lock, [&] { return held->open; });
      return std::nullopt;
    };
    server::set_keep_net_for_tests(net);
  }
  // Opening here as well releases a keep that is still held when an ASSERT has ended a test early.
  // The lock is dropped before the notify, so a woken resolver can take it.
  ~KeepPhoto() override {
    {
      std::lock_guard lock(held->mutex);
      held->open = true;
    }
    held->changed.notify_all();
    server::set_keep_net_for_tests(std::nullopt);
  }
  Response run(Request request) { return rt::block(router->run(std::move(request))); }

  std::shared_ptr<HeldResolver> held = std::make_shared<HeldResolver>();
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

TEST_F(KeepPhoto, only_a_sealed_owner_request_reaches_the_keep) {
  struct Case {
    Request request;
    unsigned status;
    std::string code;
  };
  std::vector<Case> cases;
  cases.push_back({keep(std::nullopt, "{}"), 401, "BAD_TOKEN"});
  cases.push_back({keep(std::string(64, 'd'), "{}"), 401, "BAD_TOKEN"});
  cases.push_back({keep(kStaff, "{}"), 401, "FORBIDDEN_ROLE"});
  cases.push_back({keep(kScanner, "{}"), 401, "FORBIDDEN_ROLE"});
  // The owner token is right here; the outside flag alone turns the answer into REMOTE_OFF.
  cases.push_back({keep(kOwner, "{}", true, true), 401, "REMOTE_OFF"});
  cases.push_back({keep(kOwner, "{}", false), 403, "SEAL_REQUIRED"});
  // With both faults, no token and no seal, the answer is BAD_TOKEN: the token is judged before
  // the seal.
  cases.push_back({keep(std::nullopt, "{}", false), 401, "BAD_TOKEN"});
  for (Case& c : cases) {
    const Response answer = run(std::move(c.request));
    EXPECT_EQ(answer.status, c.status) << c.code;
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(body["code"], c.code);
  }

  // Tokens expired: the owner's too.
  **state.tokens_expire_at->lock() = 1;
  EXPECT_EQ(Json::parse(run(keep(kOwner, "{}")).body)["code"], "BAD_TOKEN");
}

TEST_F(KeepPhoto, a_photo_that_is_not_kept_is_still_an_ordinary_answer) {
  for (const std::string& body : std::vector<std::string>{"{}", R"({"url":5})", "[]"}) {
    const Response answer = run(keep(kOwner, body));
    EXPECT_EQ(answer.status, 200u) << body;
    EXPECT_EQ(Json::parse(answer.body), (Json{{"kept", false}, {"why", "사진 HTTPS 주소를 확인해 주세요."}}))
        << body;
  }
}

TEST_F(KeepPhoto, a_third_keep_while_two_run_is_refused_at_once) {
  // Sized before the threads start, so each thread writes its own slot and the vector never
  // reallocates under them.
  std::vector<std::optional<Response>> running(2);
  std::vector<std::thread> phones;
  for (std::size_t i = 0; i < 2; ++i)
    phones.emplace_back(
        [&, i] { running[i] = run(keep(kOwner, R"({"url":"https://photo.example/a.jpg"})")); });
  {
    // Both keeps must be inside the resolver before the third is sent; otherwise the third could
    // arrive while a permit is free and be held itself.
    std::unique_lock lock(held->mutex);
    held->changed.wait(lock, [&] { return held->waiting == 2; });
  }
  const Response busy = run(keep(kOwner, R"({"url":"https://photo.example/b.jpg"})"));
  EXPECT_EQ(busy.status, 429u);
  EXPECT_EQ(Json::parse(busy.body),
            (Json{{"kept", false}, {"why", "다른 사진 보관이 끝난 뒤 다시 시도해 주세요."}}));
  // Refused for access: takes no permit, so it is not told "busy".
  EXPECT_EQ(run(keep(kStaff, "{}")).status, 401u);

  {
    // `open` changes under the mutex, so a keep between testing the flag and going to sleep cannot
    // miss the notify.
    std::lock_guard lock(held->mutex);
    held->open = true;
  }
  held->changed.notify_all();
  // Joining first makes the threads' writes to `running` visible to the checks below.
  for (auto& phone : phones)
    phone.join();
  for (const auto& answer : running) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(Json::parse(answer->body)["kept"], false);
  }
  // The permits came back.
  const Response next = run(keep(kOwner, R"({"url":"https://photo.example/c.jpg"})"));
  // `open` is still true, so this keep is not held. A permit that had leaked would show as 429.
  EXPECT_EQ(next.status, 200u);
}

}  // namespace
}  // namespace keep_photo_route_test
