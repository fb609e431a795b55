// The public root certificates the program trusts for Nostr relays, built in at
// build time from the build machine's certificate bundle, so that a relay's
// certificate is judged the same way on every computer whatever its own trust
// store holds.
#pragma once

#include <string_view>

namespace tls_roots {

// The built-in roots as concatenated PEM certificates; empty when the build
// had no bundle to take them from.
std::string_view pem();

}  // namespace tls_roots
