/*
 * Collects switches and file lines as text in Args, then turns them into typed Settings in
 * resolve(). The command line is parsed first because it says where the configuration file is; the
 * file then fills in whatever the command line left open. resolve() stops at the first invalid
 * value and returns its message, leaving the Settings only partly filled.
 */
#include "settings.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/text.h"
#include "keys.h"

namespace settings {
namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool truthy(const std::string& value) {
  // As the daemon reads booleans: a number, non-zero is true; an empty value is true.
  if (value.empty()) return true;
  const std::string v = lower(value);
  if (v == "true" || v == "yes") return true;
  if (v == "false" || v == "no") return false;
  // Text that does not start with a number reads as 0, so "on" is false while "2" and "-1" are
  // true.
  return std::atoi(value.c_str()) != 0;
}

std::filesystem::path default_datadir() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/") / ".vezav";
}

}  // namespace

void Args::add_command_line(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') continue;  // positional words are commands for a client, not us
    // One dash or two give the same key.
    std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    std::string key = body;
    std::string value = "1";
    // Split at the first "=", so a value may itself contain further ones.
    if (const auto eq = body.find('='); eq != std::string::npos) {
      key = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    // "-noserver" becomes server=0, while "-noserver=1" has a value and stays under the key
    // "noserver". The size test leaves a bare "-no" alone.
    if (key.size() > 2 && key.starts_with("no") && body.find('=') == std::string::npos) {
      key = key.substr(2);
      value = "0";
    }
    command_line_[key] = value;
  }
}

void Args::add_file(const std::string& text) {
  std::size_t start = 0;
  // The last line needs no newline: `end` then becomes the text's size and `start` goes one past
  // it, which ends the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Cuts at the first "#" wherever it stands, so a value in the file cannot contain one.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    const std::string_view trimmed = text::trim(line);
    // Only the header line is skipped. Lines below it apply whatever section they are in.
    if (trimmed.empty() || trimmed.front() == '[') continue;
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(text::trim(trimmed.substr(0, eq)));
    std::string value(text::trim(trimmed.substr(eq + 1)));
    // "noserver=1" is stored as server=0 and "noserver=0" as server=1. If "server" already has a
    // line, that one stands and this one is kept under its own name, where it does not affect it.
    if (key.size() > 2 && key.starts_with("no") && !file_.contains(key.substr(2))) {
      file_.emplace(key.substr(2), truthy(value) ? "0" : "1");
      continue;
    }
    // emplace() leaves an existing key alone, which is how the first line wins.
    file_.emplace(std::move(key), std::move(value));
  }
}

std::optional<std::string> Args::get(const std::string& key) const {
  if (auto it = command_line_.find(key); it != command_line_.end()) return it->second;
  if (auto it = file_.find(key); it != file_.end()) return it->second;
  return std::nullopt;
}

bool Args::flag(const std::string& key, bool fallback) const {
  const auto v = get(key);
  return v ? truthy(*v) : fallback;
}

std::optional<std::string> resolve(const std::vector<std::string>& argv, Settings& out) {
  Args args;
  args.add_command_line(argv);

  // Looked up before the file is read, so a "datadir" or "conf" line inside the file comes too
  // late to have an effect.
  out.datadir = args.get("datadir") ? std::filesystem::path(*args.get("datadir")) : default_datadir();
  std::error_code ec;
  if (!std::filesystem::is_directory(out.datadir, ec)) {
    return "Error: Specified data directory \"" + out.datadir.string() + "\" does not exist.";
  }
  // Made absolute so that a later change of working directory does not move it.
  out.datadir = std::filesystem::absolute(out.datadir, ec);

  std::filesystem::path conf = args.get("conf").value_or("vezav.conf");
  if (conf.is_relative()) conf = out.datadir / conf;
  // Read once, here, before the node detaches: the file may be a named pipe
  // that a launcher writes once, and it may carry recovery words, so its text
  // is wiped after reading and never logged.
  if (auto text = atomic_file::read(conf)) {
    args.add_file(*text);
    std::fill(text->begin(), text->end(), '\0');
  } else if (args.has("conf") && text.error() != std::errc::no_such_file_or_directory) {
    return "Error reading configuration file: " + text.error().message();
  }

  const bool regtest = args.flag("regtest", false);
  const bool testnet = args.flag("testnet", false);
  if (regtest && testnet) return "Error: Invalid combination of -regtest and -testnet.";
  out.network = regtest   ? address::Network::regtest
                : testnet ? address::Network::test
                          : address::Network::main;

  out.server = args.flag("server", true);
  out.daemon = args.flag("daemon", false);
  out.addressindex = args.flag("addressindex", false);
  out.assetindex = args.flag("assetindex", false);
  out.txindex = args.flag("txindex", true);
  out.reindex_chainstate = args.flag("reindex-chainstate", false);
  // Needs reindex_chainstate from the line above: rebuilding the chain state counts as a reindex
  // too.
  out.reindex = args.flag("reindex", false) || out.reindex_chainstate;
  out.reindex_hold = args.flag("standinreindexhold", false);
  for (auto [key, target] :
       {std::pair{"standinreindexms", &out.reindex_ms}, std::pair{"standinwarmupms", &out.warmup_ms},
        std::pair{"standinrescanms", &out.rescan_ms}}) {
    const auto v = args.get(key);
    if (!v) continue;
    char* end = nullptr;
    const long long ms = std::strtoll(v->c_str(), &end, 10);
    // strtoll() reads "" as 0 with nothing left over, hence the separate test for empty. "1500ms"
    // fails on the leftover "m", and a number too large for the type comes back as the maximum,
    // above the limit of one day.
    if (v->empty() || *end != '\0' || ms < 0 || ms > 86'400'000)
      return "Error: Invalid value for -" + std::string(key) + ": '" + *v + "'";
    *target = ms;
  }
  if (const auto words = args.get("mnemonic")) {
    const auto checked = keys::checked_words(*words);
    if (!checked) return "Error: Invalid mnemonic: the words are not a valid recovery phrase.";
    // Stores what the check returned, not the text as it was typed.
    out.mnemonic = *checked;
  }
  out.mnemonic_passphrase = args.get("mnemonicpassphrase").value_or("");
  out.bip44 = args.flag("bip44", true);
  out.rpc_user = args.get("rpcuser").value_or("");
  out.rpc_password = args.get("rpcpassword").value_or("");

  // The default depends on the network, so the network must be settled first.
  out.rpc_port = address::params(out.network).rpc_port;
  if (const auto port = args.get("rpcport")) {
    char* end = nullptr;
    const long p = std::strtol(port->c_str(), &end, 10);
    // The range check also makes the cast to 16 bits below lossless.
    if (port->empty() || *end != '\0' || p < 1 || p > 65535)
      return "Error: Invalid port specified in -rpcport: '" + *port + "'";
    out.rpc_port = static_cast<std::uint16_t>(p);
  }
  return std::nullopt;
}

}  // namespace settings
