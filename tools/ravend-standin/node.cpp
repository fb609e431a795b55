#include "node.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "datadir.h"
#include "keys.h"

namespace node {
namespace {

constexpr int kFormat = 1;

// The journal is folded into the state file once it outgrows it (or this floor),
// so a change costs what it touched and the folding stays a share of the saves.
constexpr std::uintmax_t kJournalFloor = 1 << 20;

std::filesystem::path journal_path(const std::filesystem::path& state_path) {
  return state_path.string() + ".journal";
}

// The lists that grow with the node's history, by their place in the state file.
struct ListPlace {
  const char* name;
  const char* section;
};
constexpr ListPlace kLists[] = {{"transactions", "ledger"},
                                {"coins", "ledger"},
                                {"keys", "wallet"},
                                {"mined_times", "chain"}};

// Everything of the state file but its growing lists. The wallet is not in
// it: it lives in "wallet.dat" (older state files held it, and their journals
// may still name its "wallet" section and "keys" list; they load as before).
Json rest_json(const State& s) {
  return {{"format", kFormat},
          {"chain", chain::to_json_without_times(s.chain)},
          {"ledger", ledger::to_json_without_lists(s.ledger)},
          {"indexes", {{"asset", s.indexes.asset}, {"address", s.indexes.address}}},
          {"rewards", snapshots::to_json(s.rewards)}};
}

// What turns the saved list into the current one: drop these places of the saved
// list, then replace these places of what is left, then append these. Brings
// `saved` up to `now`. Changes keep the order of what stays (an entry is only
// ever removed, changed in place or added at the end); anything else still comes
// out right, as a longer change. Nothing when the lists are the same.
template <class T, class Id, class ToJson>
std::optional<Json> list_change(std::vector<T>& saved, const std::vector<T>& now, Id id, ToJson to_json) {
  std::vector<std::size_t> drop;
  Json put = Json::array();
  std::size_t j = 0;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (j < now.size() && id(saved[i]) == id(now[j])) {
      if (!(saved[i] == now[j])) {
        put.push_back({j, to_json(now[j])});
        saved[i] = now[j];
      }
      ++j;
    } else {
      drop.push_back(i);
    }
  }
  if (drop.empty() && put.empty() && j == now.size()) return std::nullopt;
  if (!drop.empty()) {
    std::size_t kept = 0;
    std::size_t d = 0;
    for (std::size_t r = 0; r < saved.size(); ++r) {
      if (d < drop.size() && drop[d] == r) {
        ++d;
        continue;
      }
      if (kept != r) saved[kept] = std::move(saved[r]);
      ++kept;
    }
    saved.resize(kept);
  }
  Json add = Json::array();
  for (std::size_t k = j; k < now.size(); ++k) {
    add.push_back(to_json(now[k]));
    saved.push_back(now[k]);
  }
  return Json{{"drop", drop}, {"put", std::move(put)}, {"add", std::move(add)}};
}

void apply_list(Json& list, const Json& change) {
  if (!list.is_array()) throw std::runtime_error("journal names a list the state file lacks");
  const auto& drop = change.at("drop");
  if (!drop.empty()) {
    Json kept = Json::array();
    std::size_t d = 0;
    for (std::size_t r = 0; r < list.size(); ++r) {
      if (d < drop.size() && drop[d].get<std::size_t>() == r) {
        ++d;
        continue;
      }
      kept.push_back(std::move(list[r]));
    }
    if (d != drop.size()) throw std::runtime_error("journal drops an entry the list lacks");
    list = std::move(kept);
  }
  for (const auto& p : change.at("put"))
    list.at(p.at(0).get<std::size_t>()) = p.at(1);
  for (const auto& v : change.at("add"))
    list.push_back(v);
}

void apply_change(Json& state, const Json& change) {
  if (const auto it = change.find("rest"); it != change.end()) {
    for (const auto& [section, value] : it->items()) {
      Json fresh = value;
      for (const auto& place : kLists) {
        if (section == place.section) fresh[place.name] = std::move(state.at(section).at(place.name));
      }
      state[section] = std::move(fresh);
    }
  }
  if (const auto it = change.find("lists"); it != change.end()) {
    for (const auto& place : kLists) {
      if (const auto one = it->find(place.name); one != it->end())
        apply_list(state.at(place.section).at(place.name), *one);
    }
  }
}

struct Loaded {
  Json state;
  std::int64_t seq = 0;  // the last change it holds
  bool journal = false;  // whether the journal held anything
};

// The state file with the journal's later changes applied. A last line cut short
// by a kill was never answered, so it is left out.
Loaded load(const std::string& state_text, const std::filesystem::path& journal) {
  Loaded out{Json::parse(state_text), 0, false};
  out.seq = out.state.value("journal", std::int64_t{0});
  auto text = atomic_file::read(journal);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return out;
    throw std::runtime_error("journal cannot be read: " + text.error().message());
  }
  out.journal = !text->empty();
  std::size_t from = 0;
  while (from < text->size()) {
    const auto end = text->find('\n', from);
    if (end == std::string::npos) break;
    const Json change = Json::parse(std::string_view(*text).substr(from, end - from));
    from = end + 1;
    const auto seq = change.at("seq").get<std::int64_t>();
    if (seq <= out.seq) continue;  // folded into the state file before the journal was emptied
    apply_change(out.state, change);
    out.seq = seq;
  }
  return out;
}

bool append(const std::filesystem::path& path, std::string_view line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !line.empty()) {
    const auto n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else line.remove_prefix(static_cast<std::size_t>(n));
  }
  if (ok && ::fdatasync(fd) != 0) ok = false;
  ::close(fd);
  return ok;
}

void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string state_file_name(address::Network network) {
  // One file per network, as the real node keeps each chain in its own place.
  if (network == address::Network::main) return "standin-state.json";
  return "standin-state-" + chain::network_name(network) + ".json";
}

// The state file's content without the wallet, which the file no longer holds.
Json file_json(const State& s) {
  return {{"format", kFormat},
          {"chain", chain::to_json(s.chain)},
          {"ledger", ledger::to_json(s.ledger)},
          {"indexes", {{"asset", s.indexes.asset}, {"address", s.indexes.address}}},
          {"rewards", snapshots::to_json(s.rewards)}};
}

// "wallet.dat" on every chain: the program's wallet moves (restore, words
// restore, wallet files) all name the node folder's "wallet.dat".
std::string wallet_file_name(address::Network) {
  return "wallet.dat";
}

// `wallet` is the one "wallet.dat" held, else the one an older state file
// kept; with neither the chain gets a new wallet, as a node whose wallet file
// was taken away makes one.
State state_from_json(const Json& j, address::Network network, std::optional<wallet::Wallet>& wallet) {
  if (j.at("format").get<int>() != kFormat) throw std::runtime_error("unknown state format");
  if (!wallet && j.contains("wallet")) wallet = wallet::wallet_from_json(j.at("wallet"), network);
  Indexes indexes;
  if (const auto it = j.find("indexes"); it != j.end()) {
    indexes.asset = it->value("asset", false);
    indexes.address = it->value("address", false);
  }
  // Files from before the reward calls have no "rewards".
  snapshots::Book rewards;
  if (const auto it = j.find("rewards"); it != j.end()) rewards = snapshots::from_json(*it);
  return State{chain::chain_from_json(j.at("chain")), ledger::ledger_from_json(j.at("ledger")),
               wallet ? *wallet : wallet::Wallet{}, indexes, std::move(rewards)};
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
  // The wallet file first: one the node cannot read stops the start, as the
  // real node's does, so nobody's wallet is replaced by a new one.
  std::optional<wallet::Wallet> wallet;
  const auto wallet_file = wallet_path();
  if (auto held = atomic_file::read(wallet_file)) {
    if (!held->empty()) {
      try {
        wallet = wallet::wallet_from_json(Json::parse(*held), settings_.network);
      } catch (const std::exception& e) {
        start_error_ = "Error loading " + wallet_file.filename().string() + ": Wallet corrupted";
        log(*start_error_ + " (" + e.what() + ")");
        writable_ = false;
        return;
      }
    }
  } else if (held.error() != std::errc::no_such_file_or_directory) {
    start_error_ = "Error loading " + wallet_file.filename().string() + ": " + held.error().message();
    log(*start_error_);
    writable_ = false;
    return;
  }

  const auto path = settings_.datadir / file_name_;
  auto text = atomic_file::read(path);
  if (text) {
    try {
      auto loaded = load(*text, journal_path(path));
      std::optional<wallet::Wallet> chosen = wallet;
      state = state_from_json(loaded.state, settings_.network, chosen);
      if (state.chain.network != settings_.network) throw std::runtime_error("state of another network");
      if (!chosen) {
        state.wallet = fresh_wallet();
        // Made from recovery words on a chain that already has blocks, as a
        // restored wallet is: it knows nothing older until a rescan.
        if (!settings_.mnemonic.empty() && settings_.bip44) state.wallet.seen_from = state.chain.tip() + 1;
      }
      saved_.seq = loaded.seq;
      settle_indexes();
      // Start on a state file that holds everything, with an empty journal;
      // one that still held the wallet gives it to "wallet.dat".
      if (loaded.journal || loaded.state.contains("wallet") || !wallet) {
        compact();
      } else {
        remember_saved(text->size());
      }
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
        set_aside_journal("its state file was unreadable");
      }
    }
  } else if (text.error() != std::errc::no_such_file_or_directory) {
    log("State file " + path.string() + " cannot be read: " + text.error().message());
  } else {
    set_aside_journal("it has no state file");
  }
  // A new chain has nothing to index yet: a switched-on index is built as it grows.
  // The wallet file's wallet runs on it; without one a new wallet takes the
  // words the start named (-mnemonic), or new ones.
  state = State{chain::Chain::fresh(settings_.network, static_cast<std::int64_t>(std::time(nullptr))),
                {},
                wallet ? std::move(*wallet) : fresh_wallet(),
                Indexes{settings_.assetindex, settings_.addressindex},
                {}};
  settle_indexes();
  compact();
}

wallet::Wallet Node::fresh_wallet() const {
  if (!settings_.bip44) return wallet::Wallet::without_words(settings_.network);
  if (settings_.mnemonic.empty())
    return wallet::Wallet::from_words(settings_.network, keys::new_words(), settings_.mnemonic_passphrase);
  auto restored = wallet::Wallet::from_words(settings_.network, settings_.mnemonic, settings_.mnemonic_passphrase);
  restored.know_first_keys(static_cast<std::int64_t>(std::time(nullptr)));
  return restored;
}

std::filesystem::path Node::wallet_path() const { return settings_.datadir / wallet_file_name(settings_.network); }

std::string Node::wallet_text() const { return wallet::to_json(state.wallet).dump(1); }

std::string Node::wallet_text_from(const std::string& rest) {
  const auto& keys = state.wallet.keys();
  if (key_texts_version_ != state.wallet.keys_version()) {
    key_texts_.resize(std::min(key_texts_.size(), keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i < key_texts_.size() && key_texts_[i].key == keys[i]) continue;
      // One element of the "keys" list, two levels in.
      const std::string flat = wallet::key_json(keys[i]).dump(1);
      std::string text = "  ";
      text.reserve(flat.size() + 64);
      for (const char c : flat) {
        text += c;
        if (c == '\n') text += "  ";
      }
      if (i < key_texts_.size())
        key_texts_[i] = KeyText{keys[i], std::move(text)};
      else
        key_texts_.push_back(KeyText{keys[i], std::move(text)});
    }
    key_texts_version_ = state.wallet.keys_version();
  }
  // The keys are the object's last member: `rest` up to its closing line,
  // then the list as the library lays it out at that depth.
  std::string text = rest.substr(0, rest.size() - 2);
  text += ",\n \"keys\": ";
  if (key_texts_.empty()) return text + "[]\n}";
  text += "[\n";
  for (std::size_t i = 0; i < key_texts_.size(); ++i) {
    if (i > 0) text += ",\n";
    text += key_texts_[i].text;
  }
  return text + "\n ]\n}";
}

void Node::save_wallet() {
  if (!writable_) return;
  // The keys grow with every address handed out: their text is made again
  // only when they changed, and the file is written only when it would differ.
  std::string rest = wallet::to_json_without_keys(state.wallet).dump(1);
  if (!saved_.wallet.empty() && saved_.wallet_keys == state.wallet.keys_version() && rest == saved_.wallet_rest)
    return;
  auto text = wallet_text_from(rest);
  if (text != saved_.wallet) {
    if (auto done = atomic_file::write(wallet_path(), text, 0600); !done) {
      log("Cannot write " + wallet_path().string() + ": " + done.error().message());
      return;
    }
    saved_.wallet = std::move(text);
  }
  saved_.wallet_rest = std::move(rest);
  saved_.wallet_keys = state.wallet.keys_version();
}

void Node::set_aside_journal(const char* why) {
  const auto journal = journal_path(settings_.datadir / file_name_);
  std::error_code ec;
  if (!std::filesystem::exists(journal, ec)) return;
  const auto aside = journal.string() + ".unreadable-" + std::to_string(std::time(nullptr));
  std::filesystem::rename(journal, aside, ec);
  if (ec) {
    writable_ = false;
    log("State journal " + journal.string() + " cannot be moved aside (" + ec.message() +
        "); this run will not save");
  } else {
    log(std::string("State journal ") + journal.string() + " moved to " + aside + ": " + why);
  }
}

void Node::remember_saved(std::uintmax_t state_bytes) {
  saved_.txs = state.ledger.txs();
  saved_.coins = state.ledger.coins();
  saved_.mined_times = state.chain.mined_times;
  saved_.rest = rest_json(state).dump();
  saved_.wallet = wallet_text();
  saved_.encrypted = state.wallet.encrypted();
  saved_.journal_bytes = 0;
  saved_.state_bytes = state_bytes;
}

void Node::settle_indexes() {
  // A run without an index drops it: switched on again later, it needs a rebuild.
  if (!settings_.assetindex) state.indexes.asset = false;
  if (!settings_.addressindex) state.indexes.address = false;
  if (!settings_.reindex) return;
  const auto& c = state.chain;
  rebuild_ = Rebuild{std::chrono::steady_clock::now(), c.tip(), 0, settings_.reindex_hold};
  log(settings_.reindex_chainstate ? "Rebuilding chain state from the block files"
                                   : "Reindexing block file blk00000.dat...");
}

void Node::release_rebuild() {
  if (!rebuild_ || !rebuild_->held) return;
  rebuild_->held = false;
  rebuild_->since = std::chrono::steady_clock::now();
}

void Node::advance() {
  if (!rebuild_ || rebuild_->held) return;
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
  save_wallet();
  Json change = Json::object();
  Json rest = rest_json(state);
  if (auto text = rest.dump(); text != saved_.rest) {
    change["rest"] = std::move(rest);
    saved_.rest = std::move(text);
  }
  Json lists = Json::object();
  const auto by_txid = [](const auto& t) -> const std::string& { return t.txid; };
  const auto by_value = [](std::int64_t v) { return v; };
  const auto as_is = [](std::int64_t v) { return Json(v); };
  if (auto d = list_change(saved_.txs, state.ledger.txs(), by_txid, ledger::tx_json)) lists["transactions"] = *d;
  if (auto d = list_change(saved_.coins, state.ledger.coins(),
                           [](const ledger::Coin& c) { return std::pair<const std::string&, std::uint32_t>(c.txid, c.vout); },
                           ledger::coin_json))
    lists["coins"] = *d;
  if (auto d = list_change(saved_.mined_times, state.chain.mined_times, by_value, as_is)) lists["mined_times"] = *d;
  if (!lists.empty()) change["lists"] = std::move(lists);
  if (change.empty()) return;

  change["seq"] = saved_.seq + 1;
  const auto line = change.dump() + "\n";
  // Once the wallet is sealed, no journal line may still hold its words in the clear.
  if (state.wallet.encrypted() != saved_.encrypted ||
      saved_.journal_bytes + line.size() > std::max(kJournalFloor, saved_.state_bytes)) {
    ++saved_.seq;
    compact();
    return;
  }
  const auto path = journal_path(settings_.datadir / file_name_);
  if (!append(path, line)) {
    // A line cut short would hide every later one: put the whole state down instead.
    log("Cannot append to " + path.string() + ": " + std::error_code(errno, std::generic_category()).message());
    ++saved_.seq;
    compact();
    return;
  }
  if (saved_.journal_bytes == 0) flush_folder(settings_.datadir);
  ++saved_.seq;
  saved_.journal_bytes += line.size();
}

void Node::compact() {
  if (!writable_) return;
  const auto path = settings_.datadir / file_name_;
  // The wallet first: a state file without it must never stand beside no wallet file.
  saved_.wallet.clear();
  save_wallet();
  if (saved_.wallet.empty()) return;
  Json j = file_json(state);
  j["journal"] = saved_.seq;
  const auto text = j.dump(1);
  if (auto done = atomic_file::write(path, text); !done) {
    log("Cannot write " + path.string() + ": " + done.error().message());
    return;
  }
  // The state file now holds every journal line (their numbers are not above
  // its own), so a kill before this leaves nothing to apply twice.
  const auto journal = journal_path(path);
  if (::truncate(journal.c_str(), 0) != 0 && errno != ENOENT)
    log("Cannot empty " + journal.string() + ": " + std::error_code(errno, std::generic_category()).message());
  remember_saved(text.size());
}

Json saved_state(const std::filesystem::path& datadir, address::Network network) {
  const auto path = datadir / state_file_name(network);
  auto text = atomic_file::read(path);
  if (!text) throw std::runtime_error("state file cannot be read: " + text.error().message());
  return load(*text, journal_path(path)).state;
}

void Node::log(std::string_view line) const {
  datadir::log(settings_.datadir, line);
}

}  // namespace node
