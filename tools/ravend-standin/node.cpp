#include "node.h"

#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "datadir.h"

namespace node {
namespace {

constexpr int kFormat = 1;

std::string state_file_name(address::Network network) {
  // One file per network, as the real node keeps each chain in its own place.
  if (network == address::Network::main) return "standin-state.json";
  return "standin-state-" + chain::network_name(network) + ".json";
}

State state_from_json(const Json& j) {
  if (j.at("format").get<int>() != kFormat) throw std::runtime_error("unknown state format");
  return State{chain::chain_from_json(j.at("chain")), ledger::ledger_from_json(j.at("ledger")),
               wallet::wallet_from_json(j.at("wallet"))};
}

}  // namespace

Json to_json(const State& s) {
  return {{"format", kFormat},
          {"chain", chain::to_json(s.chain)},
          {"ledger", ledger::to_json(s.ledger)},
          {"wallet", wallet::to_json(s.wallet)}};
}

Node::Node(settings::Settings settings)
    : settings_(std::move(settings)), file_name_(state_file_name(settings_.network)) {
  const auto path = settings_.datadir / file_name_;
  auto text = atomic_file::read(path);
  if (text) {
    try {
      state = state_from_json(Json::parse(*text));
      if (state.chain.network != settings_.network) throw std::runtime_error("state of another network");
      return;
    } catch (const std::exception& e) {
      const auto aside = path.string() + ".unreadable-" + std::to_string(std::time(nullptr));
      std::error_code ec;
      std::filesystem::rename(path, aside, ec);
      if (ec) {
        // Keeping the old file matters more than keeping this run's changes.
        writable_ = false;
        log("State file " + path.string() + " cannot be read (" + e.what() + ") nor moved aside (" +
            ec.message() + "); this run will not save");
      } else {
        log("State file " + path.string() + " cannot be read (" + e.what() + "); moved to " + aside +
            " and starting a new chain");
      }
    }
  } else if (text.error() != std::errc::no_such_file_or_directory) {
    log("State file " + path.string() + " cannot be read: " + text.error().message());
  }
  state =
      State{chain::Chain::fresh(settings_.network, static_cast<std::int64_t>(std::time(nullptr))), {}, {}};
  save();
}

void Node::save() {
  if (!writable_) return;
  const auto path = settings_.datadir / file_name_;
  if (auto done = atomic_file::write(path, to_json(state).dump(1)); !done) {
    log("Cannot write " + path.string() + ": " + done.error().message());
  }
}

void Node::log(std::string_view line) const {
  datadir::log(settings_.datadir, line);
}

}  // namespace node
