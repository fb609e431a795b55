// A phone router for the serve task's tests: fixed answers by path, a small
// body limit on "/small", and a record of every head it judged and every
// request it handled, so a test sees what the serve task passed on.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "server/phone_router.h"

namespace recording {

class Router : public server::PhoneRouter {
 public:
  // Path -> status and body answered at the head.
  using Fixed = std::map<std::string, std::pair<unsigned, std::string>>;

  // "/small" admits 16 bytes of body; "/ws" is the WebSocket upgrade;
  // "/refuse" answers 403 at the head; "/inject" answers with a header
  // value holding a line break;
  // a path in `fixed` answers that status and body; everything else echoes.
  explicit Router(Fixed fixed = {}) : fixed_(std::move(fixed)) {}

  std::variant<server::Response, server::Admitted> admit(server::Request& head) const override {
    std::lock_guard lock(mutex_);
    admitted_.push_back(head);
    const std::string path = head.target.substr(0, head.target.find('?'));
    if (path == "/refuse") return answer(403, "no");
    if (path == "/inject") {
      auto r = answer(200, "ok");
      r.headers.push_back({"x-type", "text/html\r\nSet-Cookie: taken=1"});
      r.headers.push_back({"x-kept", "yes"});
      return r;
    }
    if (auto found = fixed_.find(path); found != fixed_.end()) return answer(found->second.first, found->second.second);
    server::Admitted go;
    if (path == "/small") go.body_limit = 16;
    if (path == "/ws") go.websocket = true;
    return go;
  }

  rt::Task<server::Response> handle(server::Request request) const override {
    {
      std::lock_guard lock(mutex_);
      handled_.push_back(request);
    }
    co_return answer(200, "echo:" + request.method + ":" + request.body);
  }

  std::vector<server::Request> admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_;
  }
  std::vector<server::Request> handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
  }

  static server::Response answer(unsigned status, std::string body) {
    server::Response r;
    r.status = status;
    r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
    r.body = std::move(body);
    return r;
  }

 private:
  const Fixed fixed_;
  mutable std::mutex mutex_;
  mutable std::vector<server::Request> admitted_;
  mutable std::vector<server::Request> handled_;
};

}  // namespace recording
