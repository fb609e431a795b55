// The program's own relay and three public ones, the first public one over
// TLS with the tests' certificate authority, and the environment that points
// the Nostr client at them for as long as the fixture lives.
#pragma once

#include <string>
#include <vector>

#include "doubles/relay_double.h"
#include "support/testing.h"

namespace community_testing {

struct FourRelays {
  doubles::RelayDouble own_;
  doubles::RelayDouble tls_{true};
  doubles::RelayDouble b_;
  doubles::RelayDouble c_;
  testing_support::EnvGuard port_{"SABLEWICK_PHONE_PORT", std::to_string(own_.port())};
  testing_support::EnvGuard relays_{"SABLEWICK_NOSTR_RELAYS", tls_.url() + "," + b_.url() + "," + c_.url()};
  testing_support::EnvGuard ca_{"SABLEWICK_EXTRA_CA", tls_.ca_file().string()};

  std::vector<doubles::RelayDouble*> all() { return {&own_, &tls_, &b_, &c_}; }
};

}  // namespace community_testing
