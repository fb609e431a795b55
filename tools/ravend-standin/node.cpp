#include "node.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "datadir.h"
#include "keys.h"

namespace node {
namespace {

constexpr int kFormat = 1;

std::string state_file_name(address::Network network) {
  // One file per network, as the real node keeps each chain in its own place.
  if (network == address::Network::main) return "standin-state.json";
  return "standin-state-" + chain::network_name(network) + ".json";
}

State state_from_json(const Json& j, address::Network network) {
  if (j.at("format").get<int>() != kFormat) throw std::runtime_error("unknown state format");
  Indexes indexes;
  if (const auto it = j.find("indexes"); it != j.end()) {
    indexes.asset = it->value("asset", false);
    indexes.address = it->value("address", false);
  }
  // Files from before the reward calls have no "rewards".
  snapshots::Book rewards;
  if (const auto it = j.find("rewards"); it != j.end()) rewards = snapshots::from_json(*it);
  return State{chain::chain_from_json(j.at("chain")), ledger::ledger_from_json(j.at("ledger")),
               wallet::wallet_from_json(j.at("wallet"), network), indexes, std::move(rewards)};
}

}  // namespace

Json to_json(const State& s) {
  return {{"format", kFormat},
          {"chain", chain::to_json(s.chain)},
          {"ledger", ledger::to_json(s.ledger)},
          {"wallet", wallet::to_json(s.wallet)},
          {"indexes", {{"asset", s.indexes.asset}, {"address", s.indexes.address}}},
          {"rewards", snapshots::to_json(s.rewards)}};
}

Node::Node(settings::Settings settings)
    : settings_(std::move(settings)), file_name_(state_file_name(settings_.network)) {
  const auto path = settings_.datadir / file_name_;
  auto text = atomic_file::read(path);
  if (text) {
    try {
      state = state_from_json(Json::parse(*text), settings_.network);
      if (state.chain.network != settings_.network) throw std::runtime_error("state of another network");
      settle_indexes();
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
  // A new chain has nothing to index yet: a switched-on index is built as it grows.
  // A new wallet takes the words the start named (-mnemonic), or new ones.
  auto words = settings_.mnemonic.empty() ? keys::new_words() : settings_.mnemonic;
  state = State{chain::Chain::fresh(settings_.network, static_cast<std::int64_t>(std::time(nullptr))),
                {},
                wallet::Wallet::from_words(settings_.network, words, settings_.mnemonic_passphrase),
                Indexes{settings_.assetindex, settings_.addressindex},
                {}};
  settle_indexes();
  save();
}

void Node::settle_indexes() {
  // A run without an index drops it: switched on again later, it needs a rebuild.
  if (!settings_.assetindex) state.indexes.asset = false;
  if (!settings_.addressindex) state.indexes.address = false;
  if (!settings_.reindex) return;
  const auto& c = state.chain;
  rebuild_ = Rebuild{std::chrono::steady_clock::now(), c.tip(), 0};
  log(settings_.reindex_chainstate ? "Rebuilding chain state from the block files"
                                   : "Reindexing block file blk00000.dat...");
}

void Node::advance() {
  if (!rebuild_) return;
  auto& r = *rebuild_;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.since)
          .count();
  const std::int64_t height = settings_.reindex_ms <= 0 || ms >= settings_.reindex_ms
                                  ? r.target
                                  : r.target * ms / settings_.reindex_ms;
  if (height > r.done) {
    r.done = height;
    log("UpdateTip: new best=" + state.chain.hash_of(std::min(height, state.chain.tip())) +
        " height=" + std::to_string(height) + " progress=" + std::to_string(reported_progress()));
  }
  if (height < r.target) return;
  rebuild_.reset();
  state.indexes = Indexes{settings_.assetindex, settings_.addressindex};
  log("Reindexing finished");
  save();
}

std::int64_t Node::reported_tip() const {
  return rebuild_ ? std::min(rebuild_->done, state.chain.tip()) : state.chain.tip();
}

double Node::reported_progress() const {
  if (!rebuild_) return state.chain.verification_progress();
  const double whole = state.chain.verification_progress();
  if (rebuild_->target <= 0) return whole;
  return whole * static_cast<double>(rebuild_->done) / static_cast<double>(rebuild_->target);
}

bool Node::asset_index_ready() const {
  return settings_.assetindex && state.indexes.asset && !rebuild_;
}

bool Node::address_index_ready() const {
  return settings_.addressindex && state.indexes.address && !rebuild_;
}

bool Node::warming_up() const {
  return std::chrono::steady_clock::now() - started_ < std::chrono::milliseconds(settings_.warmup_ms);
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
