// Free loopback ports for tests, kept from every other test process on the
// machine for a while. Built into the test support library and into the test
// reaper, which hands each test its own ports for the program's port settings.
#pragma once

#include <cstdint>

namespace testing_support {

// A TCP socket bound to 127.0.0.1 on a free port below the kernel's range for
// outgoing connections, which is written to *port; listening when asked. The
// caller closes it. Throws std::runtime_error.
int bind_loopback(std::uint16_t* port, bool listen);

}  // namespace testing_support
