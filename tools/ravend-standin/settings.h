// The node's settings: its command line over its configuration file "vezav.conf".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "address.h"

namespace settings {

// "-key=value" switches and "key=value" file lines, by key. A later command-line
// switch wins over an earlier one and over the file; in the file the first line wins.
class Args {
 public:
  // argv without the program name. "-key" alone means "1", "-nokey" means "0".
  void add_command_line(const std::vector<std::string>& args);
  // "key=value" lines; "#" starts a comment; "[section]" lines are passed over.
  void add_file(const std::string& text);

  std::optional<std::string> get(const std::string& key) const;
  bool flag(const std::string& key, bool fallback) const;
  bool has(const std::string& key) const { return get(key).has_value(); }

 private:
  std::map<std::string, std::string> command_line_;
  std::map<std::string, std::string> file_;
};

struct Settings {
  std::filesystem::path datadir;
  address::Network network = address::Network::main;
  bool server = true;
  bool daemon = false;
  std::uint16_t rpc_port = 0;
  std::string rpc_user;
  std::string rpc_password;  // empty: a fresh cookie authenticates
  bool addressindex = false;
  bool assetindex = false;
  // The transaction index: on unless "txindex=0" (see rawtx.h).
  bool txindex = true;
  // Recovery words (and their pass phrase) for the wallet a first start makes;
  // new random words when empty. Checked by resolve().
  std::string mnemonic;
  std::string mnemonic_passphrase;
  // "bip44=0": a wallet made at start has no words, whatever -mnemonic says.
  bool bip44 = true;
  bool reindex = false;  // -reindex or -reindex-chainstate
  bool reindex_chainstate = false;
  // Test knobs (command line or "vezav.conf"): how long a rebuild takes to grow
  // the chain back ("standinreindexms"), and how long after the start every node
  // method but "stop" answers -28 ("standinwarmupms").
  std::int64_t reindex_ms = 3000;
  std::int64_t warmup_ms = 0;
  // How long a rescanblockchain takes from its first block to its last
  // ("standinrescanms").
  std::int64_t rescan_ms = 0;
  // A rebuild stays at its first block until the control releases it, so a
  // test sees it under way however loaded the machine is.
  bool reindex_hold = false;
};

// Everything from the command line and the configuration file it points to, or
// the sentence the real daemon would print before giving up.
std::optional<std::string> resolve(const std::vector<std::string>& args, Settings& out);

}  // namespace settings
