// The open link offer, held in memory only: quitting forgets it. The
// asynchronous commands lock SESSION inside GATE; the cancel command locks it
// alone.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core.h"

namespace wallet_link {

// The link offer the QR code carries. to_json gives its nine members in the
// order the phone reads them.
struct Offer {
  std::uint8_t v = 1;
  std::string chain = "rvn-main";
  std::uint32_t account = 0;
  std::string desktop_key;
  std::string name;
  std::string xpub;
  std::string first_address;
  std::string nonce;
  std::int64_t expires = 0;

  Json to_json() const;
  bool operator==(const Offer&) const = default;
};

// The first valid phone answer to the current offer.
struct Accept {
  std::string link_id;
  std::string phone_key;
  std::vector<std::string> phone_addresses;

  bool operator==(const Accept&) const = default;
};

// What the owner's pass phrase opened, and the offer made from it.
struct Session {
  std::string xpub;           // m/44'/175'/0'
  std::string first_address;  // index 0 of its receiving chain
  std::string name;           // the desk name shown to the phone
  std::optional<Offer> offer;
  std::optional<Accept> accept;
  std::int64_t started = 0;  // Unix ms of the pass phrase

  bool operator==(const Session&) const = default;
};

// The process-wide slot of the open offer; empty at start. Take `mutex`
// before touching `session`.
struct SessionSlot {
  std::mutex mutex;
  std::optional<Session> session;
};

extern SessionSlot SESSION;

}  // namespace wallet_link
