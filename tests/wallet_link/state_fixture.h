// Small records for the state tests, every member set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wallet_link/state.h"

namespace wallet_link_fixture {

inline wallet_link::Link link(std::string id, std::string name = "n", std::uint64_t daily_sats = 1000,
                              std::vector<std::string> addresses = {}) {
  wallet_link::Link l;
  l.link_id = std::move(id);
  // Built from the member, because the parameter has already been moved from.
  l.phone_key = "K-" + l.link_id;
  l.phone_addresses = std::move(addresses);
  l.name = std::move(name);
  l.daily_sats = daily_sats;
  return l;
}

// Leaves the optional members at their defaults.
inline wallet_link::Req request(std::string link_id, std::string status, std::uint64_t sats = 5,
                                std::uint64_t fee = 0) {
  wallet_link::Req q;
  q.link_id = std::move(link_id);
  q.kind = "send";
  q.to = "Rto";
  q.sats = sats;
  // Three different times, so a reader or writer that swaps two of them breaks equality. With one
  // shared value the mix-up would go unnoticed.
  q.created = 11;
  q.expires = 22;
  q.received = 33;
  q.status = std::move(status);
  q.fee = fee;
  return q;
}

}  // namespace wallet_link_fixture
