/*
 * Answers the node's wallet commands over RPC. Each handler reads its arguments from the JSON
 * parameters, checks them, then reads or changes the wallet and ledger held in the node's state;
 * the first check that fails decides the refusal, which is returned as a value. For an encrypted
 * wallet, walletpassphrase sets the unlock deadline and walletlock clears it, and the handlers
 * that show the words, refill the key pool, sign or send call methods::require_unlocked before
 * they go on. The listings are worked out afresh from the wallet and ledger on each call, so they
 * hold no state of their own.
 */
#include "walletrpc.h"

#include <algorithm>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "chain.h"
#include "codec.h"
#include "keys.h"
#include "methods.h"

namespace walletrpc {
namespace {

using node::Node;
using node::Reply;
using node::RpcError;
namespace code = node::code;
namespace arg = methods::arg;

using node::refuse;

constexpr std::string_view kIncorrect = "Error: The wallet passphrase entered was incorrect.";
// The real node keeps a wallet open at most this long.
constexpr std::int64_t kMaxUnlockSeconds = 100'000'000;

// Reads a pass phrase argument for the three commands that take one. Refusing the empty text here
// keeps it from reaching encrypt(), unlock() or change_passphrase().
std::expected<std::string, RpcError> passphrase(const Json& p, std::size_t index) {
  TAKE(text, arg::text(p, index));
  if (text.empty()) return refuse(code::kInvalidParameter, "passphrase can not be empty");
  return text;
}

// An empty result means go on. Callers wrap the error again because Reply carries a different
// value type; the method name serves only the message.
std::expected<void, RpcError> require_encrypted(const Node& n, const char* method) {
  if (n.state.wallet.encrypted()) return {};
  return refuse(code::kWrongEncState,
                std::string("Error: running with an unencrypted wallet, but ") + method + " was called.");
}

}  // namespace

Reply encryptwallet(Node& n, const Json& p) {
  auto& w = n.state.wallet;
  // Checked before the argument is read, so an already encrypted wallet answers with the
  // wrong-state error even when the pass phrase is empty.
  if (w.encrypted())
    return refuse(code::kWrongEncState,
                  "Error: running with an encrypted wallet, but encryptwallet was called.");
  TAKE(pass, passphrase(p, 0));
  w.encrypt(pass);
  n.log("Wallet encrypted; shutting down so that it restarts with the encrypted wallet");
  n.request_stop();
  return "wallet encrypted; Ravencoin server stopping, restart to run with encrypted wallet. The keypool has "
         "been "
         "flushed, you need to make a new backup.";
}

Reply walletpassphrase(Node& n, const Json& p) {
  if (auto e = require_encrypted(n, "walletpassphrase"); !e) return std::unexpected(e.error());
  TAKE(pass, passphrase(p, 0));
  TAKE(seconds, arg::integer(p, 1));
  // A timeout of 0 passes: the pass phrase is still checked, but the deadline then equals the
  // present moment, and locked() needs one later than that to count as open.
  if (seconds < 0) return refuse(code::kInvalidParameter, "Timeout cannot be negative.");
  auto& w = n.state.wallet;
  // A wrong pass phrase returns before the deadline is touched, so an earlier unlock keeps
  // running. A right one replaces the deadline, even with a sooner one: 600 seconds at time 1000
  // gives 1600, and 10 more at time 1100 cuts that to 1110. Capping the seconds before adding also
  // keeps a huge argument from overflowing the sum.
  if (!w.unlock(pass)) return refuse(code::kPassphraseIncorrect, std::string(kIncorrect));
  // The lock comes back by itself once the node's clock passes this moment.
  w.unlocked_until = n.now() + std::min(seconds, kMaxUnlockSeconds);
  return Json(nullptr);
}

// Does not ask for an unlocked wallet: knowing the old pass phrase is enough, and this handler
// leaves the unlock deadline as it is.
Reply walletpassphrasechange(Node& n, const Json& p) {
  if (auto e = require_encrypted(n, "walletpassphrasechange"); !e) return std::unexpected(e.error());
  TAKE(old_pass, passphrase(p, 0));
  TAKE(new_pass, passphrase(p, 1));
  if (!n.state.wallet.change_passphrase(old_pass, new_pass))
    return refuse(code::kPassphraseIncorrect, std::string(kIncorrect));
  return Json(nullptr);
}

Reply walletlock(Node& n, const Json&) {
  if (auto e = require_encrypted(n, "walletlock"); !e) return std::unexpected(e.error());
  // Zero lies before any present time, so the wallet counts as locked at once. Only the deadline
  // changes here, so code that wants to know whether keys may be used must ask locked(), not
  // secret_known().
  n.state.wallet.unlocked_until = 0;
  return Json(nullptr);
}

Reply getmywords(Node& n, const Json& p) {
  TAKE(account, arg::text(p, 0, ""));
  (void)account;
  // Must come before secret() is used below, which answers null while the secret is unknown and is
  // dereferenced without a further test.
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  const auto& w = n.state.wallet;
  if (!w.has_words()) return refuse(code::kWallet, "This wallet doesn't have 12 words.");
  const auto* secret = w.secret();
  Json j{{"word_list", secret->words}};
  // This is the pass phrase that belongs to the recovery words, not the one that encrypts the
  // wallet. Without it the words alone would restore different keys, so it is shown whenever there
  // is one.
  if (!secret->passphrase.empty()) j["passphrase"] = secret->passphrase;
  return j;
}

Reply settxfee(Node& n, const Json& p) {
  TAKE(rate, arg::amount(p, 0));
  if (rate < 0) return refuse(code::kType, "Amount out of range");
  // Zero goes back to the default rate. A rate under the relay fee is stored as given and raised
  // only when a send asks fee_rate(): 0.001 RVN is kept as 100'000, while sends use 1'000'000.
  n.state.wallet.paytxfee = rate;
  return true;
}

Reply keypoolrefill(Node& n, const Json& p) {
  TAKE(size, arg::integer(p, 0, 0));
  if (size < 0 || size > INT32_MAX)
    return refuse(code::kInvalidParameter, "Invalid parameter, expected valid size.");
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  // Size 0, also the default, stands for 1000 keys. The size is a target for each of the two
  // pools, not a number to add, so asking for fewer keys than already wait changes nothing.
  n.state.wallet.refill(size == 0 ? wallet::kKeypoolSize : size);
  return Json(nullptr);
}

Reply listunspent(Node& n, const Json& p) {
  TAKE(min_conf, arg::integer(p, 0, 1));
  TAKE(max_conf, arg::integer(p, 1, 9'999'999));
  std::vector<std::string> wanted;
  // A missing, null or empty list leaves `wanted` empty, which the loop below takes as no filter
  // at all.
  if (p.size() > 2 && !p[2].is_null()) {
    if (!p[2].is_array())
      return refuse(code::kType, "Expected type array, got " + std::string(p[2].type_name()));
    for (const auto& item : p[2]) {
      if (!item.is_string()) return refuse(code::kType, "Expected type string");
      const auto a = item.get<std::string>();
      if (!address::decode(n.network(), a))
        return refuse(code::kInvalidAddress, "Invalid Ravencoin address: " + a);
      if (std::find(wanted.begin(), wanted.end(), a) != wanted.end())
        return refuse(code::kInvalidParameter, "Invalid parameter, duplicated address: " + a);
      wanted.push_back(a);
    }
  }
  TAKE(include_unsafe, arg::boolean(p, 3, true));
  const auto& s = n.state;
  const auto tip = s.chain.tip();
  Json rows = Json::array();
  for (const auto& c : s.ledger.coins()) {
    if (!c.asset.empty()) continue;  // assets are listed by listmyassets
    // find() also knows watched addresses and pool keys not handed out yet, so coins on those are
    // listed too.
    const auto* key = s.wallet.find(c.address);
    if (key == nullptr || !s.wallet.sees(c.height)) continue;
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.address) == wanted.end()) continue;
    const auto conf = wallet::confirmations(c.height, tip);
    // A young coinbase is left out whatever include_unsafe says. The tip's own block counts as one
    // confirmation: a coin at height 100 with the tip at 105 has 6.
    if (c.coinbase && (conf == 0 || conf < chain::kCoinbaseMaturity)) continue;
    if (conf < min_conf || conf > max_conf) continue;
    const auto* made = s.ledger.find(c.txid);
    // A waiting coin is safe only when the wallet itself made the transaction, as with its own
    // change; one whose transaction is not found counts as unsafe.
    const bool safe = conf > 0 || (made != nullptr && made->waiting() && wallet::from_me(s.wallet, *made));
    if (!safe && !include_unsafe) continue;
    const bool mine = s.wallet.is_mine(c.address);
    Json row{{"txid", c.txid}, {"vout", c.vout}, {"address", c.address}};
    row["account"] = key->label;
    row["scriptPubKey"] = c.script;
    row["amount"] = amount::to_json(c.amount);
    row["confirmations"] = conf;
    // False for a watched address, whose coins are listed though the wallet has no key to spend
    // them.
    row["spendable"] = mine;
    row["solvable"] = mine;
    row["safe"] = safe;
    rows.push_back(std::move(row));
  }
  return rows;
}

Reply listreceivedbyaddress(Node& n, const Json& p) {
  TAKE(min_conf, arg::integer(p, 0, 1));
  TAKE(include_empty, arg::boolean(p, 1, false));
  TAKE(watch_only, arg::boolean(p, 2, false));
  const auto& s = n.state;
  const auto tip = s.chain.tip();
  Json rows = Json::array();
  // The address book: receiving addresses, imported keys and watched addresses,
  // never the change the wallet made for itself.
  for (const auto& k : s.wallet.keys()) {
    if (k.change) continue;
    const bool watched = s.wallet.is_watched(k.address);
    if (watched && !watch_only) continue;
    std::int64_t sum = 0;
    std::optional<std::int64_t> least;
    Json txids = Json::array();
    // Sums the outputs of transactions rather than unspent coins, so a payment still counts after
    // the wallet has spent it.
    for (const auto& t : s.ledger.txs()) {
      if (t.coinbase) continue;
      std::int64_t depth = wallet::confirmations(t.height, tip);
      // Puts conflicted transactions below waiting ones, which have 0: a min_conf of 0 takes the
      // waiting ones and still drops these.
      if (t.status == ledger::Status::conflicted) depth = -1;
      if (depth < min_conf) continue;
      bool pays = false;
      for (const auto& o : t.outputs) {
        // Output slots may be empty, hence the first test. A transaction paying the address twice
        // adds both amounts but lists its id once.
        if (o && o->asset.empty() && o->address == k.address) {
          sum += o->amount;
          pays = true;
        }
      }
      if (!pays) continue;
      txids.push_back(t.txid);
      // Keeps the depth of the newest payment: payments 12 and 3 deep give 3.
      least = least ? std::min(*least, depth) : depth;
    }
    if (txids.empty() && !include_empty) continue;
    Json row = Json::object();
    if (watched) row["involvesWatchonly"] = true;
    row["address"] = k.address;
    row["account"] = k.label;
    row["amount"] = amount::to_json(sum);
    row["confirmations"] = least.value_or(0);
    row["label"] = k.label;
    row["txids"] = std::move(txids);
    rows.push_back(std::move(row));
  }
  return rows;
}

Reply setaccount(Node& n, const Json& p) {
  TAKE(addr, arg::text(p, 0));
  TAKE(label, arg::text(p, 1));
  if (!address::decode(n.network(), addr)) return refuse(code::kInvalidAddress, "Invalid Ravencoin address");
  // A watched address is refused here as well, since is_mine() covers only addresses the wallet
  // has a key for.
  if (!n.state.wallet.is_mine(addr))
    return refuse(code::kMisc, "setaccount can only be used with own address");
  n.state.wallet.set_label(addr, label);
  return Json(nullptr);
}

Reply importaddress(Node& n, const Json& p) {
  TAKE(addr, arg::text(p, 0));
  TAKE(label, arg::text(p, 1, ""));
  TAKE(rescan, arg::boolean(p, 2, true));
  TAKE(p2sh, arg::boolean(p, 3, false));
  (void)rescan;  // the node knows every coin already: nothing to rescan for
  (void)p2sh;
  if (!address::decode(n.network(), addr))
    return refuse(code::kInvalidAddress, "Invalid Ravencoin address or script");
  // Null means just one thing here: the wallet already holds a key for the address, and watching
  // would add nothing.
  if (n.state.wallet.watch(addr, label, n.now()) == nullptr)
    return refuse(code::kWallet, "The wallet already contains the private key for this address or script");
  return Json(nullptr);
}

namespace {

// A key-hash address of this network, or the refusal signmessage and verifymessage share.
std::expected<address::Hash160, RpcError> key_address(const Node& n, const std::string& text) {
  const auto decoded = address::decode(n.network(), text);
  if (!decoded) return refuse(code::kInvalidAddress, "Invalid address");
  // A script address holds the hash of a script, so there is no single key to sign with or to
  // compare a signer against.
  if (decoded->script) return refuse(code::kType, "Address does not refer to key");
  return decoded->hash;
}

// An owner token ("NAME!") or a message channel ("NAME~CHANNEL").
bool channel_name(const std::string& name) {
  // The length counts the mark too, so "ABC!" is the shortest owner token that passes.
  if (name.size() < 4 || name.size() > 32) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '/' ||
                    c == '#' || c == '~' || c == '!';
    if (!ok) return false;
  }
  const auto tilde = name.find('~');
  const auto bang = name.find('!');
  // find() gives the first '!', so asking for it at the end also rules out a second one. "AB!C"
  // fails, with the mark at 2 instead of 3.
  if (tilde == std::string::npos) return bang == name.size() - 1;
  // A channel needs exactly one '~' with text on both sides and no '!'. "NEWS~ALERTS" passes with
  // the mark at 4 of 11 characters; "NEWS~" fails because nothing follows it.
  return bang == std::string::npos && tilde > 0 && tilde < name.size() - 1 &&
         name.find('~', tilde + 1) == std::string::npos;
}

std::expected<std::string, RpcError> channel_arg(const Json& p) {
  TAKE(name, arg::text(p, 0));
  if (!channel_name(name)) return refuse(code::kInvalidParameter, "Channel Name is not valid.");
  return name;
}

}  // namespace

Reply signmessage(Node& n, const Json& p) {
  TAKE(addr, arg::text(p, 0));
  TAKE(message, arg::text(p, 1));
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  // Called only for its refusals; the key itself is looked up by the address text below.
  TAKE(hash, key_address(n, addr));
  (void)hash;
  const auto key = n.state.wallet.private_key(addr);
  if (!key) return refuse(code::kWallet, "Private key not available");
  return codec::base64_encode(keys::sign_message(*key, message));
}

Reply verifymessage(Node& n, const Json& p) {
  TAKE(addr, arg::text(p, 0));
  TAKE(signature, arg::text(p, 1));
  TAKE(message, arg::text(p, 2));
  TAKE(hash, key_address(n, addr));
  const auto raw = codec::base64_decode(signature);
  if (!raw) return refuse(code::kInvalidAddress, "Malformed base64 encoding");
  // Works out which key hash signed the message and compares it with the address, so no wallet key
  // is needed and any address can be checked. Text that is not base64 is an error, while a
  // signature that yields no signer or another one answers false.
  const auto signer = keys::message_signer(
      std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()), message);
  return signer.has_value() && *signer == hash;
}

Reply sendfromaddress(Node& n, const Json& p) {
  TAKE(from, arg::text(p, 0));
  TAKE(to_text, arg::text(p, 1));
  TAKE(value, arg::amount(p, 2));
  TAKE(comment, arg::text(p, 3, ""));
  if (!address::decode(n.network(), from))
    return refuse(code::kInvalidAddress, "Invalid from address: " + from);
  const auto to = address::decode(n.network(), to_text);
  if (!to) return refuse(code::kInvalidAddress, "Invalid Ravencoin address");
  if (value <= 0) return refuse(code::kType, "Invalid amount for send");
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  auto& s = n.state;
  wallet::SendRequest request;
  request.outputs.push_back(tx::Output{value, tx::pay_to(*to)});
  // Limits the send to this address's coins and also brings the change back to it, so no new
  // change address is taken.
  request.from = from;
  auto sent =
      methods::commit_send(n, wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now()));
  // The comment is filed under the transaction id the send answered with, so it has to wait until
  // the send has succeeded.
  if (sent && !comment.empty()) s.ledger.set_comment(sent->get<std::string>(), comment);
  return sent;
}

Reply abandontransaction(Node& n, const Json& p) {
  TAKE(txid, arg::text(p, 0));
  if (!codec::from_reversed_hex(txid))
    return refuse(code::kInvalidParameter, "txid must be a 64-digit hexadecimal id");
  auto& s = n.state;
  const auto* t = s.ledger.find(txid);
  // A transaction counts as the wallet's when it spends from the wallet or pays one of its own
  // addresses; paying a watched address is not enough. An unknown id gets the same refusal as a
  // stranger's transaction.
  const bool ours = t != nullptr && (wallet::from_me(s.wallet, *t) ||
                                     std::any_of(t->outputs.begin(), t->outputs.end(), [&](const auto& m) {
                                       return m && s.wallet.is_mine(m->address);
                                     }));
  if (!ours) return refuse(code::kInvalidAddress, "Invalid or non-wallet transaction id");
  if (!s.ledger.abandon(txid))
    return refuse(code::kInvalidAddress, "Transaction not eligible for abandonment");
  return Json(nullptr);
}

Reply viewallmessagechannels(Node& n, const Json&) {
  return Json(n.state.wallet.channels);
}

// "YYYY-MM-DD HH:MM:SS" of a Unix time, in UTC.
static std::string utc_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  // gmtime_r fills the caller's struct, so calls share no buffer. It fails when the year does not
  // fit, and the text is then empty.
  if (gmtime_r(&t, &utc) == nullptr) return {};
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return std::string(text, n);
}

Reply viewallmessages(Node& n, const Json&) {
  const auto& w = n.state.wallet;
  Json out = Json::array();
  for (const auto& m : w.messages) {
    // Filtering happens on reading: following a channel brings up its earlier messages too, and
    // leaving it hides them without deleting them.
    if (std::find(w.channels.begin(), w.channels.end(), m.channel) == w.channels.end()) continue;
    // The node's own keys: the hash under "Message", the time as UTC text.
    Json one{{"Asset Name", m.channel}};
    if (m.ipfs_hash) one["Message"] = *m.ipfs_hash;
    one["Time"] = utc_text(m.time);
    // Unlike the time above, the expiry stays a plain number of seconds; 0 means none and leaves
    // the field out.
    if (m.expire > 0) one["Expire Time"] = m.expire;
    out.push_back(std::move(one));
  }
  return out;
}

Reply subscribetochannel(Node& n, const Json& p) {
  TAKE(name, channel_arg(p));
  auto& channels = n.state.wallet.channels;
  // Following a channel twice keeps one entry and still succeeds.
  if (std::find(channels.begin(), channels.end(), name) == channels.end()) channels.push_back(name);
  return Json(nullptr);
}

Reply unsubscribefromchannel(Node& n, const Json& p) {
  TAKE(name, channel_arg(p));
  // Erasing a name that is not followed does nothing, so this also succeeds when repeated.
  std::erase(n.state.wallet.channels, name);
  return Json(nullptr);
}


}  // namespace walletrpc
