#include "server/conn_caps.h"

#include <algorithm>

#include <sys/resource.h>

#include "server/gates.h"

namespace server {

namespace {

// Descriptors kept back from the connections: the stores and logs, the node
// client's pool, the gateway calls, child processes' pipes and the web
// view's own sockets.
constexpr std::uint64_t kReserveLeast = 256;
// A small shop never needs more at once; each connection may hold a request
// body, so more would only be more memory an outsider can make us hold.
constexpr std::uint64_t kTotalMost = 1024;

}  // namespace

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? kTotalMost * 64 : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the old limit, which still works
  }
  return descriptor_limit();
}

ConnCaps ConnCaps::for_descriptors(std::uint64_t limit) {
  const std::uint64_t reserve = std::max(kReserveLeast, limit / 4);
  const std::uint64_t total =
      limit > 2 * reserve ? std::min(kTotalMost, limit - reserve) : std::max<std::uint64_t>(16, limit / 2);
  ConnCaps caps;
  caps.total = static_cast<std::size_t>(total);
  caps.outside = caps.total / 2;
  caps.per_address = std::clamp<std::size_t>(caps.total / 16, 4, 64);
  return caps;
}

ConnBudget::Place::Place(Place&& other) noexcept
    : budget_(std::move(other.budget_)),
      address_(std::move(other.address_)),
      counted_(other.counted_),
      outside_(other.outside_) {}

ConnBudget::Place::~Place() {
  if (budget_) budget_->release(*this);
}

std::shared_ptr<ConnBudget> ConnBudget::make(ConnCaps caps) {
  return std::shared_ptr<ConnBudget>(new ConnBudget(caps));
}

std::optional<ConnBudget::Place> ConnBudget::admit(const std::string& ip) {
  const bool outside = !peer_is_local(ip);
  const bool counted = !peer_is_loopback(ip);
  std::lock_guard lock(mutex_);
  if (total_ >= caps_.total) return std::nullopt;
  if (outside && outside_ >= caps_.outside) return std::nullopt;
  if (counted) {
    std::size_t& mine = per_address_[ip];
    if (mine >= caps_.per_address) return std::nullopt;
    ++mine;
  }
  ++total_;
  if (outside) ++outside_;
  return Place(shared_from_this(), ip, counted, outside);
}

bool ConnBudget::Place::to_outside() {
  if (outside_) return true;
  if (!budget_) return false;
  std::lock_guard lock(budget_->mutex_);
  if (budget_->outside_ >= budget_->caps_.outside) return false;
  ++budget_->outside_;
  outside_ = true;
  return true;
}

void ConnBudget::release(const Place& place) {
  std::lock_guard lock(mutex_);
  --total_;
  if (place.outside_) --outside_;
  if (place.counted_) {
    const auto it = per_address_.find(place.address_);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }
}

std::size_t ConnBudget::open() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t ConnBudget::open_outside() const {
  std::lock_guard lock(mutex_);
  return outside_;
}

}  // namespace server
