// A Shelly relay on loopback as the door commands see one: a first-generation
// relay (HTTP Basic login, "/relay/N?turn=on&timer=S", "/status") or a second-
// generation one (HTTP Digest with SHA-256, "/rpc/Switch.Set",
// "/rpc/Switch.GetStatus"). It checks each login with its own SHA-256 and its
// own reading of the Authorization header, and keeps every request it got.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "doubles/loopback_server.h"

namespace doubles {

class ShellyDouble : public LoopbackServer {
 public:
  // How a second-generation relay writes its login challenge.
  enum class Challenge {
    Quoted,   // realm="…", nonce="…"
    Bare,     // realm="…", nonce=… (no quotes around the nonce)
    NoNonce,  // realm="…" and no nonce at all
  };
  struct Options {
    int gen = 2;
    std::string user = "admin";
    std::string password{};  // empty: no login asked
    Challenge challenge = Challenge::Quoted;
    std::string realm = "shellyplus1-a8032ab1c2d3";
    std::string nonce = "6772fa1b";
    int switch_status = 200;  // the status of a switch request that passed the login
    std::string refusal{};    // the body of a switch answer that is not 200 (a Shelly error when empty)
    std::string location{};   // when set, a switch request is answered 302 to it
    bool silent = false;      // requests are read and never answered
  };

  explicit ShellyDouble(Options options) : options_(std::move(options)) { start(); }
  ~ShellyDouble() override { stop(); }

  // "127.0.0.1:<port>", as a door stores it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

  // The whole head of each request received, in order.
  std::vector<std::string> heads() const;
  // "GET /target" of each request received.
  std::vector<std::string> requests() const;
  // The targets of switch requests that passed the login and switched.
  std::vector<std::string> switched() const;

 private:
  void serve(int fd) override;
  bool logged_in(const std::string& target, const std::string& authorization) const;
  std::string challenge() const;

  const Options options_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::string> switched_;
};

}  // namespace doubles
