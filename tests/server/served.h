// One serve task on a free port over a recording router, for the tests of
// the serve task and of the start-up.
#pragma once

#include <memory>
#include <string>

#include "recording_router.h"
#include "serving.h"

namespace recording {

// One serve task on 127.0.0.1 (a free port unless one is given) over a recording router. The
// listener is shut at the end, which ends the serve task.
class Served {
 public:
  explicit Served(server::ServeLimits limits = {}, const std::string& ip = "127.0.0.1",
                  std::uint16_t port = 0, Router::Fixed fixed = {},
                  std::optional<server::ConnCaps> caps = std::nullopt)
      : router_(std::make_shared<Router>(std::move(fixed))), serving_(router_, limits, ip.c_str(), port, caps) {}

  std::uint16_t port() const { return serving_.port(); }
  Router& router() { return *router_; }

 private:
  std::shared_ptr<Router> router_;
  serving::Serving serving_;
};

}  // namespace recording
