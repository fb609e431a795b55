// How many connections the phone server keeps open at once, and for whom.
//
// Every connection takes a place when it is accepted and gives it back when
// it ends (a relay WebSocket keeps its place for its whole life). The places
// are bounded three ways, all below the process's descriptor limit so that
// files, node calls, the IPFS gateway and child pipes keep descriptors of
// their own:
//  - in total;
//  - per client address, so one phone or one outside host cannot take them
//    all (loopback is not counted per address: the desk's own web view and
//    every client of the quick tunnel arrive from it);
//  - an outside share: connections from outside, whether straight from a
//    public address or through the tunnel (loopback with an outside Host,
//    as the outer gate judges it), never hold more than this, so the rest
//    always stays for the shop network.
// A tunnel connection is only known once its first request head is read;
// until then it holds a place of the shop network's kind, and it moves to the
// outside share (or is refused) at that head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace server {

// Raises the soft limit on open descriptors to the hard limit, once, early at
// start; answers the soft limit in force afterwards.
std::uint64_t raise_descriptor_limit();
// The soft limit on open descriptors now.
std::uint64_t descriptor_limit();

struct ConnCaps {
  std::size_t total = 0;
  std::size_t outside = 0;
  std::size_t per_address = 0;
  // The caps that fit a process allowed `limit` open descriptors.
  static ConnCaps for_descriptors(std::uint64_t limit);
};

class ConnBudget : public std::enable_shared_from_this<ConnBudget> {
 public:
  // One connection's place; given back when destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&&) = delete;
    ~Place();
    bool outside() const { return outside_; }
    // Counts the place in the outside share from now on; false (the place
    // unchanged) when that share is full.
    bool to_outside();

   private:
    friend class ConnBudget;
    Place(std::shared_ptr<ConnBudget> budget, std::string address, bool counted, bool outside)
        : budget_(std::move(budget)), address_(std::move(address)), counted_(counted), outside_(outside) {}
    std::shared_ptr<ConnBudget> budget_;
    std::string address_;
    bool counted_;  // counted against its address
    bool outside_;
  };

  static std::shared_ptr<ConnBudget> make(ConnCaps caps);

  // A place for a connection from client address `ip`, or nothing when a cap
  // is reached: the connection is then closed unread.
  std::optional<Place> admit(const std::string& ip);
  std::size_t open() const;
  std::size_t open_outside() const;
  const ConnCaps& caps() const { return caps_; }

 private:
  explicit ConnBudget(ConnCaps caps) : caps_(caps) {}
  void release(const Place& place);

  const ConnCaps caps_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::size_t outside_ = 0;
  std::map<std::string, std::size_t> per_address_;
};

}  // namespace server
