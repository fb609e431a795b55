// The phone server's port, the one number every address of it is built from:
// the listener, the links and QR codes the desk prints, the shop's published
// address, the desk view's loopback check and the relay this program talks to.
#pragma once

#include <cstdint>

namespace phone_port {

inline constexpr std::uint16_t kDefault = 8790;

// SABLEWICK_PHONE_PORT when it is a decimal number from 1 to 65535, else
// kDefault. Read at each call, like the other outside settings.
std::uint16_t configured();

}  // namespace phone_port
