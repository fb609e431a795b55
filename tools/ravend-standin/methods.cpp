/*
 * Answers the node's JSON-RPC calls and offers helpers that mine blocks and put payments into the
 * ledger. A request enters through call(), which brings the node up to date, finds the method's
 * row in the table, turns named parameters into positions and runs the handler. Handlers read
 * parameters through the arg helpers, work on the chain, wallet and ledger in n.state, and return
 * JSON or an RpcError. After a successful reply call() saves the node if the row is marked as
 * writing. The mining and payment helpers at the end change the same state but leave saving to
 * their caller.
 */
#include "methods.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "common/atomic_file.h"
#include "common/hex.h"
#include "drafts.h"
#include "issue.h"
#include "keys.h"
#include "moves.h"
#include "rawtx.h"
#include "rewardrpc.h"
#include "snapshots.h"
#include "spendcheck.h"
#include "tx.h"
#include "walletrpc.h"

namespace methods {
namespace {

using node::Node;
using node::Reply;
using node::RpcError;
namespace code = node::code;

using node::refuse;

// Reads past the end as null, so a left-out trailing parameter and an explicit null look the same
// to the arg helpers. The params must be an array, as nlohmann's numeric index throws on an
// object. The reference points into params or at the static null, so it must not outlive params.
const Json& slot(const Json& params, std::size_t i) {
  static const Json kNull;
  return i < params.size() ? params[i] : kNull;
}

std::int64_t tip(const Node& n) {
  return n.state.chain.tip();
}

// The block reward starts at 5000 coins and is halved by one right shift per full interval. On
// regtest height 149 gives 149 / 150 = 0 halvings and 5000 coins, while height 150 gives one
// halving and 2500.
std::int64_t subsidy(address::Network network, std::int64_t height) {
  const std::int64_t interval = network == address::Network::regtest ? 150 : 2'100'000;
  const std::int64_t halvings = height / interval;
  // A 64-bit shift by 64 or more is undefined in C++, so very tall chains leave before the shift.
  // Nothing is lost at 63, since a non-negative 64-bit value shifted that far is already zero.
  if (halvings >= 63) return 0;
  return (5000 * amount::kCoin) >> halvings;
}

// Total work is modelled as a fixed amount per block, with the genesis block counted too, hence
// height + 1. Height 0 ends in 100010001 and height 1 in 200020002, so the value rises strictly
// with the height.
std::string chainwork_hex(std::int64_t height) {
  // Room for 64 hex digits and the closing NUL that snprintf writes.
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064" PRIx64,
                static_cast<std::uint64_t>(static_cast<std::uint64_t>(height + 1) * 0x100010001ULL));
  return buf;
}

// ---------------------------------------------------------------------------
// Chain

Reply getblockchaininfo(Node& n, const Json&) {
  const auto& c = n.state.chain;
  // The reported height feeds "blocks" and the best hash, and during a rebuild the median time as
  // well, so these fields describe the same block. The chain work and the disk size are reckoned
  // from the chain's own tip instead.
  const auto blocks = n.reported_tip();
  return Json{{"chain", chain::network_name(c.network)},
              {"blocks", blocks},
              {"headers", std::max(c.headers, c.tip())},
              {"bestblockhash", c.hash_of(blocks)},
              {"difficulty", c.difficulty},
              {"mediantime", n.rebuilding() ? c.median_time_of(blocks) : c.median_time()},
              {"verificationprogress", n.reported_progress()},
              {"initialblockdownload", n.rebuilding() || c.initial_download()},
              {"chainwork", chainwork_hex(c.tip())},
              {"size_on_disk", c.tip() * 1200},
              {"pruned", false},
              {"softforks", Json::array()},
              {"bip9_softforks", Json::object()},
              {"warnings", ""}};
}

// Gives the same height as "blocks" in getblockchaininfo, so a caller comparing the two sees one
// value during a rebuild as well.
Reply getblockcount(Node& n, const Json&) {
  return n.reported_tip();
}

Reply getbestblockhash(Node& n, const Json&) {
  return n.state.chain.hash_of(tip(n));
}

Reply getblockhash(Node& n, const Json& p) {
  TAKE(height, arg::integer(p, 0));
  // Height 0 and the tip itself are both valid; anything outside is refused before hash_of is
  // asked.
  if (height < 0 || height > tip(n)) return refuse(code::kInvalidParameter, "Block height out of range");
  return n.state.chain.hash_of(height);
}

// Builds an 80-byte header: version 4, previous hash 32, merkle root 32, time 4, bits 4, nonce 4.
// getblockheader cuts the merkle root out at offset 36, so the order and widths here must stay in
// step with it.
codec::Bytes header_bytes(const chain::Chain& c, std::int64_t height) {
  codec::Bytes out;
  // Writes the low byte first, as block headers store integers: 0x30000000 goes out as 00 00 00
  // 30.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // Hashes are shown with their bytes reversed, so the text is turned back before it goes into the
  // header. The result is dereferenced without a test: the caller must pass a well-formed hash.
  auto put_hash = [&](const std::string& shown) {
    const auto h = codec::from_reversed_hex(shown);
    out.insert(out.end(), h->begin(), h->end());
  };
  put32(0x30000000);
  if (height > 0) {
    put_hash(c.hash_of(height - 1));
  } else {
    // The genesis block has no parent. The 32 zero bytes stand in for its hash and keep the merkle
    // root at offset 36.
    out.insert(out.end(), 32, 0);
  }
  // The root is not computed from transactions. It is the double SHA-256 of the chain's seed, the
  // letter m and the height as eight little-endian bytes, so a given chain and height give the
  // same root whatever the ledger holds for that block.
  codec::Bytes seed = c.seed;
  seed.push_back('m');
  for (int k = 0; k < 8; ++k)
    seed.push_back(static_cast<std::uint8_t>(height >> (8 * k)));
  const auto merkle = codec::sha256d(seed);
  out.insert(out.end(), merkle.begin(), merkle.end());
  put32(static_cast<std::uint32_t>(c.time_of(height)));
  put32(0x1e00ffff);
  // The product is cut to its low 32 bits: height 1 gives 2654435761, height 2 gives 5308871522 -
  // 4294967296 = 1013904226. getblockheader repeats this expression for its "nonce" field, so a
  // change here must be made there too.
  put32(static_cast<std::uint32_t>(height * 2654435761U));
  return out;
}

Reply getblockheader(Node& n, const Json& p) {
  TAKE(hash, arg::text(p, 0));
  TAKE(verbose, arg::boolean(p, 1, true));
  const auto& c = n.state.chain;
  const auto height = c.height_of(hash);
  if (!height) return refuse(code::kInvalidAddress, "Block not found");
  const auto raw = header_bytes(c, *height);
  // The plain form is the hex of the same 80 bytes from which the detailed form takes its merkle
  // root.
  if (!verbose) return hex::encode(raw);
  // Confirmations count the block itself: with the tip at 10, a block at height 8 has 10 - 8 + 1 =
  // 3. The version, bits and nonce are written out again here and must match what header_bytes
  // packs.
  Json j{{"hash", c.hash_of(*height)},
         {"confirmations", c.tip() - *height + 1},
         {"height", *height},
         {"version", 0x30000000},
         {"versionHex", "30000000"},
         {"merkleroot", codec::reversed_hex(std::span(raw).subspan(36, 32))},
         {"time", c.time_of(*height)},
         {"mediantime", *height == c.tip() ? c.median_time() : c.median_time_of(*height)},
         {"nonce", static_cast<std::uint32_t>(*height * 2654435761U)},
         {"bits", "1e00ffff"},
         {"difficulty", c.difficulty},
         {"chainwork", chainwork_hex(*height)}};
  // The genesis block has no previous block and the tip has no next one. The key is then left out
  // rather than set to null, and hash_of is not asked for a height outside the chain.
  if (*height > 0) j["previousblockhash"] = c.hash_of(*height - 1);
  if (*height < c.tip()) j["nextblockhash"] = c.hash_of(*height + 1);
  return j;
}

// The block with its header fields and the txids the ledger knows in it.
Reply getblock(Node& n, const Json& p) {
  TAKE(hash, arg::text(p, 0));
  TAKE(verbosity, arg::integer(p, 1, 1));
  // Levels 1 and 2 get the same answer, with bare txids in both. Level 0, the raw block, is
  // refused because no full block is put together here.
  if (verbosity < 1 || verbosity > 2)
    return refuse(code::kInvalidParameter, "only verbosity 1 and 2 are modelled by the stand-in");
  // Reuses the detailed header reply by calling its handler with a hand-made parameter array. An
  // unknown hash therefore comes back with that handler's own error.
  auto header = getblockheader(n, Json::array({hash, true}));
  if (!header) return header;
  const auto height = (*header)["height"].get<std::int64_t>();
  Json txids = Json::array();
  // Transactions are not grouped by block, so the whole ledger is walked and matched on height.
  // The txids come out in the ledger's order.
  for (const auto& t : n.state.ledger.txs()) {
    if (t.height == height) txids.push_back(t.txid);
  }
  (*header)["tx"] = std::move(txids);
  return header;
}

Reply getdifficulty(Node& n, const Json&) {
  return n.state.chain.difficulty;
}

Reply getnetworkhashps(Node& n, const Json& p) {
  // Both parameters are still read, so a value of the wrong type is refused, but they have no
  // effect on the fixed figure that is returned.
  TAKE(blocks, arg::integer(p, 0, 120));
  TAKE(height, arg::integer(p, 1, -1));
  (void)blocks;
  (void)height;
  return n.state.chain.networkhashps;
}

Reply getmininginfo(Node& n, const Json&) {
  const auto& c = n.state.chain;
  return Json{{"blocks", c.tip()},
              {"currentblockweight", 0},
              {"currentblocktx", 0},
              {"difficulty", c.difficulty},
              {"networkhashps", c.networkhashps},
              {"pooledtx", n.state.ledger.mempool_count() + c.foreign_mempool_count},
              {"chain", chain::network_name(c.network)},
              {"warnings", ""},
              {"errors", ""}};
}

Reply getmempoolinfo(Node& n, const Json&) {
  const auto& c = n.state.chain;
  // The pool is the ledger's own waiting transactions plus a configured number of foreign ones
  // that exist as totals and not as entries. "usage" is simply three times the bytes: 1000 bytes
  // give 3000.
  const auto bytes = n.state.ledger.mempool_bytes() + c.foreign_mempool_bytes;
  return Json{{"size", n.state.ledger.mempool_count() + c.foreign_mempool_count},
              {"bytes", bytes},
              {"usage", bytes * 3},
              {"maxmempool", 300'000'000},
              {"mempoolminfee", amount::to_json(wallet::kFeePerKb)},
              {"minrelaytxfee", amount::to_json(wallet::kFeePerKb)}};
}

Reply gettxout(Node& n, const Json& p) {
  TAKE(txid, arg::text(p, 0));
  TAKE(vout, arg::integer(p, 1));
  TAKE(mempool, arg::boolean(p, 2, true));
  // The length is tested before the digits so that a short txid and a non-hex one get different
  // messages.
  if (txid.size() != 64) {
    return refuse(code::kInvalidParameter,
                  "txid must be of length 64 (not " + std::to_string(txid.size()) + ", for '" + txid + "')");
  }
  if (!codec::from_reversed_hex(txid))
    return refuse(code::kInvalidParameter, "txid must be hexadecimal string (not '" + txid + "')");
  const auto& l = n.state.ledger;
  const ledger::Coin* coin = nullptr;
  // Looks for the output among the coins the ledger holds. The pointer refers into the ledger,
  // which this handler does not change.
  for (const auto& c : l.coins()) {
    if (c.vout == vout && c.txid == txid) coin = &c;
  }
  // Without the mempool, an output made by a transaction that is still waiting does not count as
  // existing yet, so the answer is null.
  if (coin != nullptr && coin->height == ledger::kMempool && !mempool) return Json(nullptr);
  if (coin == nullptr && !mempool) {
    // Without the mempool, a block's output that a waiting transaction spends is still there.
    for (const auto& t : l.txs()) {
      // A waiting transaction carries the coins it spends in "spent", which is how an output
      // already gone from the coin list can still be found.
      if (!t.waiting()) continue;
      for (const auto& c : t.spent) {
        // The height test leaves out a coin that was itself made in the mempool: with the mempool
        // ignored, neither its creation nor its spending has happened.
        if (c.vout == vout && c.txid == txid && c.height != ledger::kMempool) coin = &c;
      }
    }
  }
  if (coin == nullptr) return Json(nullptr);
  // A script that is not valid hex is shown as an empty one instead of failing the call.
  const auto script = hex::decode(coin->script).value_or(codec::Bytes{});
  Json spk{{"asm", tx::script_asm(script)}, {"hex", coin->script}};
  if (!coin->address.empty()) spk["reqSigs"] = 1;
  spk["type"] = tx::script_type(script);
  if (!coin->asset.empty()) spk["asset"] = {{"name", coin->asset}, {"amount", amount::to_json(coin->amount)}};
  if (!coin->address.empty()) spk["addresses"] = Json::array({coin->address});
  // For an asset coin the amount counts asset units, so "value", which is RVN, is set to 0 and the
  // quantity appears under "asset" in the script part.
  return Json{{"bestblock", n.state.chain.hash_of(tip(n))},
              {"confirmations", wallet::confirmations(coin->height, tip(n))},
              {"value", amount::to_json(coin->asset.empty() ? coin->amount : 0)},
              {"scriptPubKey", std::move(spk)},
              {"coinbase", coin->coinbase}};
}

// ---------------------------------------------------------------------------
// Network

Reply getconnectioncount(Node& n, const Json&) {
  return n.state.chain.peers_in + n.state.chain.peers_out;
}

Reply getpeerinfo(Node& n, const Json&) {
  const auto& c = n.state.chain;
  Json peers = Json::array();
  const auto now = n.now();
  for (int i = 0; i < c.peers_out + c.peers_in; ++i) {
    const bool inbound = i >= c.peers_out;
    const int k = inbound ? i - c.peers_out : i;
    // Documentation address ranges (and made-up hidden-service names): they
    // look like peers and can never be dialled. The first outbound peers go
    // over IPv6, Tor and I2P as the test asked, the rest over IPv4.
    std::string addr = inbound ? "198.51.100." + std::to_string(k % 254 + 1) + ":" + std::to_string(49152 + k)
                               : "203.0.113." + std::to_string(k % 254 + 1) + ":8767";
    std::string network = "ipv4";
    // The limits add up from one branch to the next, so the order of the branches matters. With 1
    // IPv6 and 2 onion peers, k = 0 is IPv6, k = 1 and 2 are onion, and k = 3 falls to I2P or
    // IPv4. More than the outbound count cannot show up, because the loop ends there.
    if (!inbound && k < c.peers_ipv6) {
      addr = "[2001:db8::" + std::to_string(k + 1) + "]:8767";
      network = "ipv6";
    } else if (!inbound && k < c.peers_ipv6 + c.peers_onion) {
      // 55 letters and one digit make 56 characters, the length of a version 3 onion name.
      addr = std::string(55, 'a') + std::to_string(k % 10) + ".onion:8767";
      network = "onion";
    } else if (!inbound && k < c.peers_ipv6 + c.peers_onion + c.peers_i2p) {
      // 51 letters and one digit make 52 characters, the length of an I2P base32 name.
      addr = std::string(51, 'b') + std::to_string(k % 10) + ".b32.i2p:0";
      network = "i2p";
    }
    // Traffic figures are derived from the index and the times from one reading of the clock, so
    // two peers in a reply differ in a predictable way: peer 2 has sent 1000 + 74 bytes.
    peers.push_back({{"id", i},
                     {"addr", addr},
                     {"network", network},
                     {"services", "000000000000000d"},
                     {"relaytxes", true},
                     {"lastsend", now},
                     {"lastrecv", now},
                     {"bytessent", 1000 + 37 * i},
                     {"bytesrecv", 5000 + 91 * i},
                     {"conntime", now - 600},
                     {"timeoffset", 0},
                     {"pingtime", 0.05},
                     {"minping", 0.04},
                     {"version", 70028},
                     {"subver", "/Ravencoin:4.8.0/"},
                     {"inbound", inbound},
                     {"addnode", false},
                     {"startingheight", c.tip()},
                     {"banscore", 0},
                     {"synced_headers", std::max(c.headers, c.tip())},
                     {"synced_blocks", c.tip()},
                     {"inflight", Json::array()},
                     {"whitelisted", false},
                     {"bytessent_per_msg", Json::object()},
                     {"bytesrecv_per_msg", Json::object()}});
  }
  return peers;
}

Reply getnetworkinfo(Node& n, const Json&) {
  Json networks = Json::array();
  for (const char* name : {"ipv4", "ipv6", "onion"}) {
    networks.push_back({{"name", name},
                        {"limited", std::string(name) == "onion"},
                        {"reachable", std::string(name) != "onion"},
                        {"proxy", ""},
                        {"proxy_randomize_credentials", false}});
  }
  return Json{{"version", node::kVersionNumber},
              {"subversion", "/Ravencoin:4.8.0/"},
              {"protocolversion", 70028},
              {"localservices", "000000000000000d"},
              {"localrelay", true},
              {"timeoffset", 0},
              {"networkactive", true},
              {"connections", n.state.chain.peers_in + n.state.chain.peers_out},
              {"networks", std::move(networks)},
              {"relayfee", amount::to_json(wallet::kFeePerKb)},
              {"incrementalfee", amount::to_json(wallet::kFeePerKb)},
              {"localaddresses", Json::array()},
              {"warnings", ""}};
}

// ---------------------------------------------------------------------------
// Wallet

Reply getwalletinfo(Node& n, const Json&) {
  const auto& s = n.state;
  const auto b = wallet::balances(s.wallet, s.ledger, tip(n));
  // Starts at the present time and is lowered by older keys, so a wallet without keys reports now
  // instead of some extreme value.
  std::int64_t oldest = n.now();
  for (const auto& k : s.wallet.keys())
    oldest = std::min(oldest, k.created);
  Json j{{"walletname", "wallet.dat"},
         {"walletversion", 169900},
         {"balance", amount::to_json(b.trusted)},
         {"unconfirmed_balance", amount::to_json(b.untrusted)},
         {"immature_balance", amount::to_json(b.immature)},
         {"txcount", wallet::tx_count(s.wallet, s.ledger)},
         {"keypoololdest", oldest},
         {"keypoolsize", s.wallet.keypool_size(false)},
         {"keypoolsize_hd_internal", s.wallet.keypool_size(true)}};
  // Only an encrypted wallet has this member: 0 while locked.
  if (s.wallet.encrypted()) j["unlocked_until"] = s.wallet.locked(n.now()) ? 0 : s.wallet.unlocked_until;
  j["paytxfee"] = amount::to_json(s.wallet.paytxfee);
  return j;
}

// Copies the wallet file to the path, or into a folder there as its own name.
Reply backupwallet(Node& n, const Json& p) {
  TAKE(destination, arg::text(p, 0));
  std::filesystem::path target(destination);
  std::error_code ec;
  // With the error_code form a path that does not exist is no exception: it counts as "not a
  // folder" and is taken as the name of the file to write.
  if (std::filesystem::is_directory(target, ec)) target /= n.wallet_path().filename();
  // When empty_backup is set, an empty file is written and the call still reports success, which
  // lets a caller be tested against a backup that looks done but holds nothing.
  const std::string copy = n.empty_backup ? std::string() : n.wallet_text();
  // Mode 0600 keeps the copy readable by its owner alone, since it holds the wallet's contents.
  // The cause of a failure goes to the log, while the caller gets the general message.
  if (auto done = atomic_file::write(target, copy, 0600); !done) {
    n.log("backupwallet: cannot write " + target.string() + ": " + done.error().message());
    return refuse(code::kWallet, "Error: Wallet backup failed!");
  }
  n.log("copied " + n.wallet_path().filename().string() + " to " + target.string());
  return Json(nullptr);
}

Reply getbalance(Node& n, const Json& p) {
  TAKE(account, arg::text(p, 0, "*"));
  TAKE(min_conf, arg::integer(p, 1, 1));
  TAKE(watch_only, arg::boolean(p, 2, false));
  (void)account;
  (void)watch_only;
  const auto& s = n.state;
  // With neither account nor minconf the answer is the trusted balance. Giving either one, even
  // the account "*" alone, switches to counting by confirmations, with a minimum of 1 unless the
  // caller sets another.
  if (slot(p, 0).is_null() && slot(p, 1).is_null())
    return amount::to_json(wallet::balances(s.wallet, s.ledger, tip(n)).trusted);
  return amount::to_json(wallet::balance_with(s.wallet, s.ledger, tip(n), min_conf));
}

Reply getunconfirmedbalance(Node& n, const Json&) {
  return amount::to_json(wallet::balances(n.state.wallet, n.state.ledger, tip(n)).untrusted);
}

Reply getnewaddress(Node& n, const Json& p) {
  TAKE(label, arg::text(p, 0, ""));
  // A null key means the wallet had no address to hand out, which is reported as an exhausted key
  // pool. The table marks this method as writing, so a new address is saved before the reply
  // leaves call().
  const auto* key = n.state.wallet.add(label, false, n.now());
  if (key == nullptr)
    return refuse(code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first");
  return key->address;
}

// Decodes an address for the node's own network and turns a failure into the RPC error, so that
// handlers can pass it straight on. It says nothing about whether the wallet owns the address.
std::expected<address::Decoded, RpcError> wallet_address(const Node& n, const std::string& text) {
  const auto decoded = address::decode(n.network(), text);
  if (!decoded) return refuse(code::kInvalidAddress, "Invalid Ravencoin address");
  return *decoded;
}

Reply getreceivedbyaddress(Node& n, const Json& p) {
  TAKE(addr, arg::text(p, 0));
  TAKE(min_conf, arg::integer(p, 1, 1));
  // The decoded form is not used; the call is here so that a malformed address gets "Invalid
  // Ravencoin address" and a valid foreign one gets the wallet error below.
  TAKE(decoded, wallet_address(n, addr));
  (void)decoded;
  if (!n.state.wallet.is_mine(addr)) return refuse(code::kWallet, "Address not found in wallet");
  std::int64_t sum = 0;
  for (const auto& t : n.state.ledger.txs()) {
    // Leaves out mining rewards, transactions at heights the wallet does not see, and those with
    // fewer confirmations than asked for. With minconf 0 waiting transactions can count too.
    if (t.coinbase || !n.state.wallet.sees(t.height) || wallet::confirmations(t.height, tip(n)) < min_conf)
      continue;
    for (const auto& o : t.outputs) {
      // An output slot may be empty and is then skipped. Asset outputs are left out because their
      // amounts are asset units and must not be added to RVN.
      if (o && o->asset.empty() && o->address == addr) sum += o->amount;
    }
  }
  return amount::to_json(sum);
}

Reply validateaddress(Node& n, const Json& p) {
  TAKE(addr, arg::text(p, 0));
  const auto decoded = address::decode(n.network(), addr);
  // A bad address is a normal answer here, not an error, and carries no field but "isvalid".
  if (!decoded) return Json{{"isvalid", false}};
  const auto& w = n.state.wallet;
  const auto* key = w.find(addr);
  Json j{{"isvalid", true},
         {"address", addr},
         {"scriptPubKey", address::script_hex(*decoded)},
         {"ismine", w.is_mine(addr)},
         {"iswatchonly", w.is_watched(addr)},
         {"isscript", decoded->script}};
  // The fields below come from the wallet's entry for the address. An address without one ends
  // here with the general facts.
  if (key == nullptr) return j;
  // An entry can lack its public key, in which case both key fields are left out rather than given
  // as empty text.
  if (!key->pubkey.empty()) {
    j["pubkey"] = key->pubkey;
    j["iscompressed"] = true;
  }
  j["account"] = key->label;
  j["timestamp"] = key->created;
  if (const auto path = w.path_of(*key); !path.empty()) j["hdkeypath"] = path;
  return j;
}

// Position of a transaction in its block: the coinbase first, then arrival order.
std::int64_t block_index(const ledger::Ledger& l, const ledger::Tx& t) {
  // The coinbase takes index 0 and the others start at 1, even in a block without a known
  // coinbase. With a coinbase, A and B at one height, A gets 1 and B gets 2.
  if (t.coinbase) return 0;
  std::int64_t index = 1;
  for (const auto& other : l.txs()) {
    // Compares addresses, not txids, so t must be a reference to the element inside this ledger. A
    // copy would not be met, and the count would run on to the end.
    if (&other == &t) break;
    if (other.height == t.height && !other.coinbase) ++index;
  }
  return index;
}

// How deep a transaction is: negative for one whose place another took in a block.
std::int64_t depth(const Node& n, const ledger::Tx& t) {
  // If the transaction that won the place has 3 confirmations, the answer is -3. If the ledger no
  // longer finds it, the answer is 0, the same as for a transaction that is not in a block.
  if (t.status == ledger::Status::conflicted) {
    const auto* other = n.state.ledger.find(t.conflict);
    return other == nullptr ? 0 : -wallet::confirmations(other->height, tip(n));
  }
  return wallet::confirmations(t.height, tip(n));
}

// Adds the fields that rows for coins, rows for assets and gettransaction have in common, so the
// three replies describe a transaction alike. It writes into the caller's object and would replace
// keys of the same name.
void add_tx_fields(const Node& n, const ledger::Tx& t, Json& j) {
  const auto conf = depth(n, t);
  j["confirmations"] = conf;
  if (t.coinbase) j["generated"] = true;
  // A positive depth means the transaction sits in a block, so its height can be used to look up a
  // hash and a time. Waiting, conflicted and abandoned ones must not reach those look-ups and get
  // "trusted" instead.
  if (conf > 0) {
    j["blockhash"] = n.state.chain.hash_of(t.height);
    j["blockindex"] = block_index(n.state.ledger, t);
    j["blocktime"] = n.state.chain.time_of(t.height);
  } else {
    // An unconfirmed transaction is trusted when it is still waiting and was sent from this
    // wallet. A payment from someone else stays untrusted until it is in a block.
    j["trusted"] = t.waiting() && wallet::from_me(n.state.wallet, t);
  }
  j["txid"] = t.txid;
  // Conflicts are gathered from both sides: the transaction that displaced this one, and those
  // that this one displaced. The link is stored on the loser alone, hence the walk over the
  // ledger.
  Json conflicts = Json::array();
  if (!t.conflict.empty()) conflicts.push_back(t.conflict);
  for (const auto& other : n.state.ledger.txs()) {
    if (other.conflict == t.txid) conflicts.push_back(other.txid);
  }
  j["walletconflicts"] = std::move(conflicts);
  j["time"] = t.time;
  j["timereceived"] = t.time;
  if (!t.comment.empty()) j["comment"] = t.comment;
  if (!t.comment_to.empty()) j["to"] = t.comment_to;
  if (!t.message.empty()) {
    // The expiry belongs to the message: it is shown when there is a message and the stored value
    // is not zero.
    j["message"] = t.message;
    if (t.expire != 0) j["expire_time"] = t.expire;
  }
  j["bip125-replaceable"] = "no";
}

bool abandoned(const ledger::Tx& t) {
  return t.status == ledger::Status::abandoned;
}

// Makes one row for a coin or asset movement. "account" is present in any case, but "label"
// appears when the wallet has an entry for the address, so the two keys are not interchangeable.
Json coin_entry_json(const Node& n, const wallet::Entry& e) {
  Json j = Json::object();
  if (n.state.wallet.is_watched(e.address)) j["involvesWatchonly"] = true;
  j["account"] = e.label;
  j["address"] = e.address;
  j["category"] = e.category;
  j["amount"] = amount::to_json(e.amount);
  if (!e.asset.empty()) j["asset_name"] = e.asset;
  if (n.state.wallet.find(e.address) != nullptr) j["label"] = e.label;
  j["vout"] = e.vout;
  if (e.fee) j["fee"] = amount::to_json(*e.fee);
  add_tx_fields(n, *e.tx, j);
  // Here "abandoned" is given on outgoing rows alone, while asset_entry_json puts it on its rows
  // whatever their category.
  if (e.category == "send") j["abandoned"] = abandoned(*e.tx);
  return j;
}

// The kind of asset payload the entry's output carries ("new_asset" for an
// issue and its ownership token, "reissue_asset", "transfer_asset"), read from
// the transaction itself as the node's wallet does.
std::string asset_type_of(const wallet::Entry& e) {
  // Each step that can fail, from hex to parsing to the script, falls back to the transfer type,
  // so a row still gets a type when the stored transaction cannot be read.
  const auto raw = hex::decode(e.tx->hex);
  if (!raw) return tx::asset_type(tx::AssetKind::transfer);
  const auto parsed = tx::parse(*raw);
  // The bounds test must stay ahead of the next line, which indexes the outputs by the entry's
  // position.
  if (!parsed || e.vout >= parsed->outputs.size()) return tx::asset_type(tx::AssetKind::transfer);
  const auto d = tx::read_script(parsed->outputs[e.vout].script);
  return tx::asset_type(d && d->asset ? d->asset_kind : tx::AssetKind::transfer);
}

// The asset counterpart of coin_entry_json. The address is called "destination" and the row has an
// asset type, but the transaction fields come from the same helper.
Json asset_entry_json(const Node& n, const wallet::Entry& e) {
  Json j{{"asset_type", asset_type_of(e)}, {"asset_name", e.asset}, {"amount", amount::to_json(e.amount)},
         {"destination", e.address},       {"vout", e.vout},        {"category", e.category}};
  add_tx_fields(n, *e.tx, j);
  j["abandoned"] = abandoned(*e.tx);
  return j;
}

Reply listtransactions(Node& n, const Json& p) {
  TAKE(label, arg::text(p, 0, "*"));
  TAKE(count, arg::integer(p, 1, 10));
  TAKE(skip, arg::integer(p, 2, 0));
  TAKE(watch_only, arg::boolean(p, 3, false));
  if (count < 0) return refuse(code::kInvalidParameter, "Negative count");
  // Besides being meaningless, a negative skip would put the end of the window past the last row
  // and make the loop below read outside the vector.
  if (skip < 0) return refuse(code::kInvalidParameter, "Negative from");
  std::vector<Json> rows;
  // Asset rows stand among the coin rows, named by "asset_name".
  for (const auto& e : wallet::entries(n.state.wallet, n.state.ledger, tip(n), watch_only)) {
    // The label filter runs before the window is cut, so count and skip refer to matching rows and
    // not to the whole history.
    if (label != "*" && e.label != label) continue;
    rows.push_back(coin_entry_json(n, e));
  }
  // The newest `count` after skipping the newest `skip`, oldest first.
  const auto total = static_cast<std::int64_t>(rows.size());
  // With 25 rows, skip 5 and count 10, end is 20 and begin is 10, so rows 10 to 19 are returned. A
  // skip of 30 brings end to 0 and gives an empty list, and a count above what is left stops at
  // row 0.
  const auto end = std::max<std::int64_t>(0, total - skip);
  const auto begin = std::max<std::int64_t>(0, end - count);
  Json out = Json::array();
  for (auto i = begin; i < end; ++i)
    out.push_back(std::move(rows[static_cast<std::size_t>(i)]));
  return out;
}

Reply listsinceblock(Node& n, const Json& p) {
  TAKE(block, arg::text(p, 0, ""));
  TAKE(target, arg::integer(p, 1, 1));
  TAKE(watch_only, arg::boolean(p, 2, false));
  // A target of 0 would place "lastblock" one height above the tip, where there is no block.
  if (target < 1) return refuse(code::kInvalidParameter, "Invalid parameter");
  const auto& c = n.state.chain;
  // Entries whose block lies after `since` (or that are still waiting); everything without a block.
  std::int64_t since = -1;
  // Without a block hash "since" stays at -1, which lies below the genesis block, so no height is
  // left out. An unknown hash is refused and not treated as "from the start".
  if (!block.empty()) {
    const auto h = c.height_of(block);
    if (!h) return refuse(code::kInvalidAddress, "Block not found");
    since = *h;
  }
  Json txs = Json::array();
  Json asset_txs = Json::array();
  for (const auto& e : wallet::entries_after(n.state.wallet, n.state.ledger, tip(n), watch_only, since)) {
    if (e.asset.empty()) {
      txs.push_back(coin_entry_json(n, e));
    } else {
      asset_txs.push_back(asset_entry_json(n, e));
    }
  }
  // The block that has exactly "target" confirmations, meant to be handed back on the next call.
  // With the tip at 100 and target 6 it is 95, and 100 - 95 + 1 = 6. A target deeper than the
  // chain gives the genesis block.
  const auto last = std::max<std::int64_t>(0, c.tip() + 1 - target);
  return Json{{"transactions", std::move(txs)},
              {"asset_transactions", std::move(asset_txs)},
              {"removed", Json::array()},
              {"lastblock", c.hash_of(last)}};
}

Reply gettransaction(Node& n, const Json& p) {
  TAKE(txid, arg::text(p, 0));
  // The node reads a txid as a number: either letter case names the same one.
  const auto* t = n.state.ledger.find(rawtx::lower_hex(txid));
  Json details = Json::array();
  Json asset_details = Json::array();
  std::int64_t net = 0;
  std::optional<std::int64_t> fee;
  // A txid the ledger does not know skips this block, leaves both lists empty and so ends in the
  // same refusal as a transaction that does not concern the wallet.
  if (t != nullptr) {
    for (const auto& e : wallet::entries(n.state.wallet, n.state.ledger, tip(n))) {
      // The entries point at the ledger's own transactions, so comparing pointers picks out the
      // rows of this one.
      if (e.tx != t) continue;
      if (!e.asset.empty()) {
        if (e.fee) fee = e.fee;
        asset_details.push_back({{"asset_type", asset_type_of(e)},
                                 {"asset_name", e.asset},
                                 {"amount", amount::to_json(e.amount)},
                                 {"destination", e.address},
                                 {"vout", e.vout},
                                 {"category", e.category},
                                 {"abandoned", abandoned(*t)}});
        continue;
      }
      // The net sum covers RVN entries alone. Asset entries left through the "continue" above,
      // because their amounts are in other units.
      net += e.amount;
      if (e.fee) fee = e.fee;
      Json d{{"account", e.label},
             {"address", e.address},
             {"category", e.category},
             {"amount", amount::to_json(e.amount)}};
      if (n.state.wallet.find(e.address) != nullptr) d["label"] = e.label;
      d["vout"] = e.vout;
      if (e.fee) d["fee"] = amount::to_json(*e.fee);
      if (e.category == "send") d["abandoned"] = abandoned(*t);
      details.push_back(std::move(d));
    }
  }
  // This test also protects the code below it: a row can exist only if t was found, so t may be
  // dereferenced from here on.
  if (details.empty() && asset_details.empty())
    return refuse(code::kInvalidAddress, "Invalid or non-wallet transaction id");
  Json j{{"amount", amount::to_json(net)}};
  if (fee) j["fee"] = amount::to_json(*fee);
  add_tx_fields(n, *t, j);
  j["details"] = std::move(details);
  j["asset_details"] = std::move(asset_details);
  j["hex"] = t->hex;
  return j;
}

// ---------------------------------------------------------------------------
// Assets

bool name_matches(const std::string& pattern, const std::string& name) {
  // Only a star at the end works as a wildcard. "GOLD*" matches GOLD and GOLD/BAR, while "G*D"
  // matches nothing but that exact text. An empty pattern matches an empty name and no other.
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*')
    return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

Reply listmyassets(Node& n, const Json& p) {
  TAKE(pattern, arg::text(p, 0, "*"));
  TAKE(verbose, arg::boolean(p, 1, false));
  TAKE(count, arg::integer(p, 2, INT32_MAX));
  TAKE(start, arg::integer(p, 3, 0));
  TAKE(confs, arg::integer(p, 4, 0));
  if (count < 0 || start < 0) return refuse(code::kInvalidParameter, "count and start must not be negative");
  const auto& s = n.state;
  Json out = Json::object();
  std::int64_t index = 0;
  for (const auto& [name, held] : wallet::asset_balances(s.wallet, s.ledger, tip(n), confs)) {
    if (!name_matches(pattern, name)) continue;
    // The index counts matching names, including the skipped ones, while the size of the reply
    // counts those taken. With start 2 and count 3, matches 0 and 1 are passed over and 2, 3 and 4
    // are kept. A count of 0 gives an empty reply.
    if (index++ < start || static_cast<std::int64_t>(out.size()) >= count) continue;
    if (!verbose) {
      out[name] = amount::to_json(held);
      continue;
    }
    Json outpoints = Json::array();
    // The detailed form walks the coins again for each listed asset and gives the outputs at the
    // wallet's own addresses, with amounts per output instead of a sum.
    for (const auto& c : s.ledger.coins()) {
      if (c.asset == name && s.wallet.is_mine(c.address)) {
        outpoints.push_back({{"txid", c.txid}, {"vout", c.vout}, {"amount", amount::to_json(c.amount)}});
      }
    }
    out[name] = {{"balance", amount::to_json(held)}, {"outpoints", std::move(outpoints)}};
  }
  return out;
}

// The block an asset came in, or nothing while its issue waits.
std::optional<std::int64_t> asset_height(const Node& n, const ledger::Asset& a) {
  std::int64_t height = a.height;
  // An asset that names its issuing transaction takes its height from there, so it follows that
  // transaction from the mempool into a block. One without a txid uses the height stored with the
  // asset. A txid the ledger cannot find counts as still waiting.
  if (!a.txid.empty()) {
    const auto* t = n.state.ledger.find(a.txid);
    height = t ? t->height : ledger::kMempool;
  }
  // A height above the present tip is treated like a waiting issue: hash_of could not be asked for
  // that block.
  if (height == ledger::kMempool || height > n.state.chain.tip()) return std::nullopt;
  return height;
}

Reply getassetdata(Node& n, const Json& p) {
  TAKE(name, arg::text(p, 0));
  const auto& assets = n.state.ledger.assets();
  const auto it = assets.find(name);
  // The node's "no such asset" is a null result, not an error: callers tell a
  // free name from a failed look-up by that.
  if (it == assets.end()) return Json(nullptr);
  const auto& a = it->second;
  // The node's asset database learns of an asset from the block that holds
  // its issue: while the issue waits in the mempool the name is not known.
  if (!asset_height(n, a)) return Json(nullptr);
  // "reissuable" and "has_ipfs" are the numbers 1 and 0, not JSON booleans, so a caller testing
  // for true would miss them. "ipfs_hash" is left out when there is none.
  Json j{{"name", name},
         {"amount", amount::to_json(a.amount)},
         {"units", a.units},
         {"reissuable", a.reissuable ? 1 : 0},
         {"has_ipfs", a.ipfs_hash.empty() ? 0 : 1}};
  if (!a.ipfs_hash.empty()) j["ipfs_hash"] = a.ipfs_hash;
  return j;
}

// The chain's asset registry: names, or with details {name, amount, units,
// reissuable, has_ipfs, ipfs_hash, block_height, blockhash}; an asset whose
// issue waits in the mempool has neither block key.
Reply listassets(Node& n, const Json& p) {
  TAKE(pattern, arg::text(p, 0, "*"));
  TAKE(verbose, arg::boolean(p, 1, false));
  TAKE(count, arg::integer(p, 2, INT32_MAX));
  TAKE(start, arg::integer(p, 3, 0));
  if (count < 0 || start < 0) return refuse(code::kInvalidParameter, "count and start must not be negative");
  // The reply is an object keyed by name in the detailed form and a plain array otherwise. Both
  // have size(), so the same paging test works for either.
  Json out = verbose ? Json::object() : Json::array();
  std::int64_t index = 0;
  for (const auto& [name, a] : n.state.ledger.assets()) {
    if (!name_matches(pattern, name)) continue;
    if (index++ < start || static_cast<std::int64_t>(out.size()) >= count) continue;
    if (!verbose) {
      out.push_back(name);
      continue;
    }
    Json j{{"name", name},
           {"amount", amount::to_json(a.amount)},
           {"units", a.units},
           {"reissuable", a.reissuable ? 1 : 0},
           {"has_ipfs", a.ipfs_hash.empty() ? 0 : 1}};
    if (!a.ipfs_hash.empty()) j["ipfs_hash"] = a.ipfs_hash;
    // Unlike getassetdata, which hides a waiting asset, the list still shows it and leaves out the
    // two block keys.
    if (const auto height = asset_height(n, a)) {
      j["block_height"] = *height;
      j["blockhash"] = n.state.chain.hash_of(*height);
    }
    out[name] = std::move(j);
  }
  return out;
}

// One address or {addresses: [...]}, each a valid address of this network.
std::expected<std::vector<std::string>, RpcError> wanted_addresses(const Node& n, const Json& first) {
  std::vector<std::string> wanted;
  if (first.is_string()) {
    wanted.push_back(first.get<std::string>());
  } else if (first.is_object() && first.contains("addresses") && first["addresses"].is_array()) {
    for (const auto& a : first["addresses"]) {
      if (!a.is_string()) return refuse(code::kInvalidAddress, "Invalid address");
      wanted.push_back(a.get<std::string>());
    }
  } else {
    return refuse(code::kInvalidAddress, "Invalid address");
  }
  // One bad address refuses the whole request, so a caller does not get a partial answer without
  // noticing. An empty list passes and later matches no coin.
  for (const auto& a : wanted) {
    if (!address::decode(n.network(), a)) return refuse(code::kInvalidAddress, "Invalid address");
  }
  return wanted;
}

Reply getaddressutxos(Node& n, const Json& p) {
  if (!n.settings().addressindex) return refuse(code::kInvalidAddress, "Address index not enabled");
  const Json& first = slot(p, 0);
  TAKE(wanted, wanted_addresses(n, first));
  std::string asset = "RVN";
  bool chain_info = false;
  // The asset filter and the chain flag exist in the object form alone. A bare address string
  // keeps the defaults: RVN and no chain data.
  if (first.is_object()) {
    if (first.contains("assetName")) {
      if (!first["assetName"].is_string())
        return refuse(code::kInvalidParameter, "assetName must be a string");
      asset = first["assetName"].get<std::string>();
    }
    // A "chainInfo" that is not a boolean counts as false, whereas an "assetName" of the wrong
    // type is refused.
    if (first.contains("chainInfo"))
      chain_info = first["chainInfo"].is_boolean() && first["chainInfo"].get<bool>();
  }
  std::vector<const ledger::Coin*> found;
  for (const auto& c : n.state.ledger.coins()) {
    if (c.height == ledger::kMempool) continue;  // the index holds confirmed outputs only
    if (std::find(wanted.begin(), wanted.end(), c.address) == wanted.end()) continue;
    // The ledger marks plain coins with an empty asset name. It is replaced by "RVN" so that one
    // comparison serves for coins and assets, with "*" letting both through.
    const std::string name = c.asset.empty() ? "RVN" : c.asset;
    if (asset != "*" && name != asset) continue;
    found.push_back(&c);
  }
  // A stable sort keeps the ledger's order among outputs of the same height, so repeated calls
  // list them alike. The sort moves pointers, and the ledger's own list stays as it is.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto* a, const auto* b) { return a->height < b->height; });
  Json utxos = Json::array();
  for (const auto* c : found) {
    utxos.push_back({{"address", c->address},
                     {"assetName", c->asset.empty() ? "RVN" : c->asset},
                     {"txid", c->txid},
                     {"outputIndex", c->vout},
                     {"script", c->script},
                     {"satoshis", c->amount},
                     {"height", c->height}});
  }
  // The shape of the reply depends on the flag: a bare array without it, an object with the tip's
  // hash and height around the array with it.
  if (!chain_info) return utxos;
  return Json{{"utxos", std::move(utxos)}, {"hash", n.state.chain.hash_of(tip(n))}, {"height", tip(n)}};
}

// The confirmed transactions that paid to or spent from the addresses, by
// height and then in the order the node saw them, each once.
Reply getaddresstxids(Node& n, const Json& p) {
  if (!n.settings().addressindex) return refuse(code::kInvalidAddress, "Address index not enabled");
  TAKE(wanted, wanted_addresses(n, slot(p, 0)));
  // True when one of the movements, inputs or outputs, names a wanted address. Empty slots stand
  // for sides without a known movement and are passed over.
  auto touches = [&](const std::vector<std::optional<ledger::Movement>>& sides) {
    return std::any_of(sides.begin(), sides.end(), [&](const auto& m) {
      return m && std::find(wanted.begin(), wanted.end(), m->address) != wanted.end();
    });
  };
  std::vector<const ledger::Tx*> found;
  for (const auto& t : n.state.ledger.txs()) {
    // Leaves out waiting transactions and those whose status is not active, so abandoned and
    // conflicted ones do not appear.
    if (t.height == ledger::kMempool || t.status != ledger::Status::active) continue;
    // One test for both sides adds a transaction once, even when it spends from an address and
    // pays change back to it.
    if (touches(t.outputs) || touches(t.inputs)) found.push_back(&t);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto* a, const auto* b) { return a->height < b->height; });
  Json out = Json::array();
  for (const auto* t : found)
    out.push_back(t->txid);
  return out;
}

// The address index (with the rest of the index methods above) and the asset
// index answer only once switched on and built by a finished rebuild.
Reply getaddressbalance(Node& n, const Json& p) {
  if (!n.address_index_ready()) return refuse(code::kMisc, "Address index not enabled");
  TAKE(wanted, wanted_addresses(n, slot(p, 0)));
  TAKE(with_assets, arg::boolean(p, 1, false));
  std::map<std::string, std::int64_t> by_name;  // raw units, RVN in satoshis
  // Seeded with zero so that RVN has a figure even when the addresses hold nothing or hold assets
  // alone.
  by_name["RVN"] = 0;
  for (const auto& c : n.state.ledger.coins()) {
    if (c.height == ledger::kMempool) continue;
    if (std::find(wanted.begin(), wanted.end(), c.address) == wanted.end()) continue;
    by_name[c.asset.empty() ? "RVN" : c.asset] += c.amount;
  }
  // Spent outputs are not kept, so what was received is what is left.
  if (!with_assets) return Json{{"balance", by_name["RVN"]}, {"received", by_name["RVN"]}};
  Json out = Json::array();
  out.push_back({{"assetName", "RVN"}, {"balance", by_name["RVN"]}, {"received", by_name["RVN"]}});
  // RVN was put first by hand, so the loop has to skip it or it would be listed twice. The assets
  // follow in the map's sorted order.
  for (const auto& [name, amount] : by_name)
    if (name != "RVN") out.push_back({{"assetName", name}, {"balance", amount}, {"received", amount}});
  return out;
}

Reply listaddressesbyasset(Node& n, const Json& p) {
  // A node started without the asset index answers this text as its result.
  if (!n.settings().assetindex) return Json(std::string(kAssetIndexOff));
  if (!n.asset_index_ready()) return refuse(code::kMisc, "Asset index not enabled");
  TAKE(name, arg::text(p, 0));
  TAKE(only_total, arg::boolean(p, 1, false));
  TAKE(count, arg::integer(p, 2, 50000));
  TAKE(start, arg::integer(p, 3, 0));
  // Tested before the total is looked at, so a count of 0 is refused even when the caller asks for
  // the number of holders alone.
  if (count < 1) return refuse(code::kInvalidParameter, "count must be 1 or greater.");
  std::map<std::string, std::int64_t> held;
  for (const auto& c : n.state.ledger.coins()) {
    // Adds up the confirmed coins of the asset per address. The map joins several outputs of one
    // holder and keeps the addresses sorted, which gives the paging below a steady order.
    if (c.height != ledger::kMempool && c.asset == name && !c.address.empty()) held[c.address] += c.amount;
  }
  // The number of distinct holders, not of outputs. Count and start have no influence on it.
  if (only_total) return Json(static_cast<std::int64_t>(held.size()));
  // A negative start counts back from the end, as the node's paging does.
  const auto total = static_cast<std::int64_t>(held.size());
  // With 10 holders a start of -3 gives 7 and so the last three. A start of -20 would go below
  // zero and is held at 0, which lists from the beginning.
  std::int64_t from = start < 0 ? std::max<std::int64_t>(0, total + start) : start;
  Json out = Json::object();
  std::int64_t index = 0;
  for (const auto& [addr, sats] : held) {
    if (index++ < from) continue;
    if (static_cast<std::int64_t>(out.size()) >= count) break;
    out[addr] = amount::to_json(sats);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Sending

// What a transaction spends against what it pays, as the chain weighs it:
// no more RVN out than in, and every asset moved on whole, name by name.
// Judged only when the node holds every coin spent; a transaction that makes
// or reissues an asset is left to the rules of its issue.
std::optional<std::string> balance_refusal(const ledger::Ledger& book, const tx::Transaction& t) {
  std::int64_t rvn_in = 0;
  std::map<std::string, std::int64_t> assets;  // in minus out
  for (const auto& in : t.inputs) {
    const auto* coin = book.coin(in.prevout);
    // One unknown input makes the sum of what goes in unknown, so the transaction is not judged at
    // all rather than judged on half of its inputs.
    if (coin == nullptr) return std::nullopt;
    if (coin->asset.empty()) {
      rvn_in += coin->amount;
    } else {
      assets[coin->asset] += coin->amount;
    }
  }
  std::int64_t rvn_out = 0;
  for (const auto& out : t.outputs) {
    // The RVN value is added for asset outputs too, before the script is looked at, since such an
    // output may carry RVN of its own.
    rvn_out += out.value;
    const auto dest = tx::read_script(out.script);
    if (!dest || !dest->asset) continue;
    if (dest->asset_kind != tx::AssetKind::transfer) return std::nullopt;
    // Inputs add and outputs subtract under the asset's name. With 10 in and 7 + 2 out, 1 is left
    // and the transaction is refused as burning it. An asset that no input brought starts at 0 and
    // goes negative.
    assets[*dest->asset] -= dest->asset_amount;
  }
  // Equal sums pass; whatever goes in beyond the outputs is the fee.
  if (rvn_in < rvn_out) return "16: bad-txns-in-belowout";
  for (const auto& [name, left] : assets) {
    if (left < 0)
      return "16: bad-tx-inputs-outputs-mismatch Bad Transaction - Trying to create outpoint for asset that you "
             "don't have: " +
             name;
    if (left > 0) return "16: bad-tx-inputs-outputs-mismatch Bad Transaction - Assets would be burnt " + name;
  }
  return std::nullopt;
}

Reply sendrawtransaction(Node& n, const Json& p) {
  TAKE(text, arg::text(p, 0));
  const auto raw = hex::decode(text);
  if (!raw) return refuse(code::kDeserialization, "TX decode failed");
  const auto parsed = tx::parse(*raw);
  if (!parsed) return refuse(code::kDeserialization, "TX decode failed");
  const std::string txid = tx::txid(*raw);
  // A repeated transaction is recognised before its inputs are examined, so sending the same hex
  // twice is answered by its txid or its place in the chain and not by a complaint about spent
  // coins.
  if (const auto* known = n.state.ledger.find(txid)) {
    if (known->height != ledger::kMempool)
      return refuse(code::kAlreadyInChain, "transaction already in block chain");
    return txid;  // already waiting: the node relays it again and answers the same id
  }
  // A coinbase makes new coins and may come into being only with a block, as in mine(), so one
  // sent in by a caller is turned away.
  if (tx::is_coinbase(*parsed)) return refuse(code::kVerifyRejected, "16: coinbase");
  if (const auto odd = spendcheck::nonstandard_script_sig(*parsed))
    return refuse(code::kVerifyRejected, "64: " + *odd);
  // Tells two cases apart for the caller: the coin is already taken by a waiting transaction, or
  // it is not there to be spent.
  if (const auto taken = n.state.ledger.spend_refusal(*parsed)) {
    if (*taken == ledger::Refusal::conflict) return refuse(code::kVerifyRejected, "258: txn-mempool-conflict");
    return refuse(code::kVerify, "Missing inputs");
  }
  // Every output the node holds is checked against the input's signature; an
  // output it never saw stands for coins beyond the practice chain, which it
  // takes on trust.
  for (std::size_t i = 0; i < parsed->inputs.size(); ++i) {
    const auto* coin = n.state.ledger.coin(parsed->inputs[i].prevout);
    if (coin == nullptr) continue;
    const auto script = hex::decode(coin->script).value_or(codec::Bytes{});
    if (const auto refused = spendcheck::refuse_input(*parsed, i, script))
      return refuse(code::kVerifyRejected, *refused);
  }
  if (const auto unbalanced = balance_refusal(n.state.ledger, *parsed))
    return refuse(code::kVerifyRejected, *unbalanced);
  // Nothing is stored until the checks above have passed. The mempool height marks the transaction
  // as waiting, and the next mined block confirms it. Its refusals are given the same texts as the
  // earlier spend check.
  const auto accepted = n.state.ledger.accept(*parsed, n.network(), ledger::kMempool, n.now());
  if (!accepted) {
    if (accepted.error() == ledger::Refusal::conflict)
      return refuse(code::kVerifyRejected, "258: txn-mempool-conflict");
    return refuse(code::kVerify, "Missing inputs");
  }
  return (*accepted)->txid;
}

Reply sendtoaddress(Node& n, const Json& p) {
  TAKE(addr, arg::text(p, 0));
  TAKE(to, wallet_address(n, addr));
  TAKE(value, arg::amount(p, 1));
  TAKE(comment, arg::text(p, 2, ""));
  TAKE(comment_to, arg::text(p, 3, ""));
  TAKE(subtract, arg::boolean(p, 4, false));
  if (value <= 0) return refuse(code::kType, "Invalid amount for send");
  auto& s = n.state;
  // Checked before any coins are chosen, so a locked wallet gets the unlock error even if it could
  // not have paid the amount anyway.
  if (auto open = require_unlocked(n); !open) return std::unexpected(open.error());
  wallet::SendRequest request;
  request.outputs.push_back(tx::Output{value, tx::pay_to(to)});
  // Index 0 is the recipient, the one output in the request, so the fee comes out of what the
  // recipient gets.
  if (subtract) request.subtract_from.push_back(0);
  auto sent = commit_send(n, wallet::build_send(s.wallet, s.ledger, tip(n), request, n.now()));
  if (sent) {
    // The comments are stored under the txid, which exists only once the send has been accepted. A
    // failed send leaves none behind.
    const std::string txid = sent->get<std::string>();
    if (!comment.empty()) s.ledger.set_comment(txid, comment);
    if (!comment_to.empty()) s.ledger.set_comment_to(txid, comment_to);
  }
  return sent;
}

Reply generatetoaddress(Node& n, const Json& p) {
  TAKE(blocks, arg::integer(p, 0));
  TAKE(addr, arg::text(p, 1));
  const auto to = address::decode(n.network(), addr);
  if (!to) return refuse(code::kInvalidAddress, "Error: Invalid address");
  // Zero blocks is allowed and gives an empty array. The upper limit bounds how long one call can
  // hold the node, since the blocks are mined in a single loop.
  if (blocks < 0 || blocks > 100'000) return refuse(code::kInvalidParameter, "Invalid number of blocks");
  Json hashes = Json::array();
  for (auto& h : mine(n, blocks, *to))
    hashes.push_back(std::move(h));
  return hashes;
}

Reply abortrescan(Node& n, const Json&) {
  // False means there was nothing to stop. Otherwise the flag is only a request: the running
  // rescan ends when it looks at it, which may be after this reply.
  if (!n.rescan.running) return false;
  n.rescan.abort = true;
  return true;
}

// Run whole at once: what a call inside a batch gets. A single call runs over
// the server's clock (see server.cpp), so that it can be watched and aborted.
Reply rescanblockchain(Node& n, const Json& p) {
  TAKE(range, rescan_range(n, p));
  // No time passes between the range check and the finish. rescan_done saves the node itself when
  // something changed, which is why the table does not mark this method as writing.
  return rescan_done(n, range.first, range.second);
}

Reply stop(Node& n, const Json&) {
  n.log("Shutdown requested over RPC");
  // This asks for the shutdown and returns, so the caller still gets its reply. call() lets this
  // one method through during warm-up.
  n.request_stop();
  return "Ravencoin server stopping";
}

// ---------------------------------------------------------------------------

struct Method {
  // A view of a string literal in the table, so it stays valid for the whole run.
  std::string_view name;
  std::vector<std::string_view> params;  // for callers that name their parameters
  Reply (*run)(Node&, const Json&);
  // Tells call() to save the node after a successful run. A handler that changes lasting state
  // needs true here or must save on its own, or the change is lost at the next start.
  bool writes;
};

// Built at the first call and then shared by reference. Parameter names must stand in the order in
// which the handler reads its positions, because positional() uses their place in the list as the
// index.
const std::vector<Method>& table() {
  static const std::vector<Method> kTable = {
      {"getblockchaininfo", {}, getblockchaininfo, false},
      {"getblockcount", {}, getblockcount, false},
      {"getbestblockhash", {}, getbestblockhash, false},
      {"getblockhash", {"height"}, getblockhash, false},
      {"getblockheader", {"blockhash", "verbose"}, getblockheader, false},
      {"getblock", {"blockhash", "verbosity"}, getblock, false},
      {"getdifficulty", {}, getdifficulty, false},
      {"getnetworkhashps", {"nblocks", "height"}, getnetworkhashps, false},
      {"getmininginfo", {}, getmininginfo, false},
      {"getmempoolinfo", {}, getmempoolinfo, false},
      {"gettxout", {"txid", "n", "include_mempool"}, gettxout, false},
      {"getconnectioncount", {}, getconnectioncount, false},
      {"getpeerinfo", {}, getpeerinfo, false},
      {"getnetworkinfo", {}, getnetworkinfo, false},
      {"getwalletinfo", {}, getwalletinfo, false},
      {"backupwallet", {"destination"}, backupwallet, false},
      {"getbalance", {"account", "minconf", "include_watchonly"}, getbalance, false},
      {"getunconfirmedbalance", {}, getunconfirmedbalance, false},
      {"getnewaddress", {"account"}, getnewaddress, true},
      {"getreceivedbyaddress", {"address", "minconf"}, getreceivedbyaddress, false},
      {"validateaddress", {"address"}, validateaddress, false},
      {"listtransactions", {"account", "count", "skip", "include_watchonly"}, listtransactions, false},
      {"listsinceblock", {"blockhash", "target_confirmations", "include_watchonly"}, listsinceblock, false},
      {"gettransaction", {"txid", "include_watchonly"}, gettransaction, false},
      {"getrawtransaction", {"txid", "verbose"}, rawtx::getrawtransaction, false},
      {"decoderawtransaction", {"hexstring"}, rawtx::decoderawtransaction, false},
      {"listmyassets", {"asset", "verbose", "count", "start", "confs"}, listmyassets, false},
      {"getassetdata", {"asset_name"}, getassetdata, false},
      {"listassets", {"asset", "verbose", "count", "start"}, listassets, false},
      {"getaddressutxos", {"addresses"}, getaddressutxos, false},
      {"getaddresstxids", {"addresses"}, getaddresstxids, false},
      {"getaddressbalance", {"addresses", "includeAssets"}, getaddressbalance, false},
      {"listaddressesbyasset", {"asset_name", "onlytotal", "count", "start"}, listaddressesbyasset, false},
      {"sendrawtransaction", {"hexstring", "allowhighfees"}, sendrawtransaction, true},
      {"sendtoaddress",
       {"address", "amount", "comment", "comment_to", "subtractfeefromamount"},
       sendtoaddress,
       true},
      {"generatetoaddress", {"nblocks", "address", "maxtries"}, generatetoaddress, true},
      {"sendmany",
       {"fromaccount", "amounts", "minconf", "comment", "subtractfeefrom"},
       moves::sendmany,
       true},
      {"transfer",
       {"asset_name", "qty", "to_address", "message", "expire_time", "change_address",
        "asset_change_address"},
       moves::transfer,
       true},
      {"reissue",
       {"asset_name", "qty", "to_address", "change_address", "reissuable", "new_units", "new_ipfs"},
       moves::reissue,
       true},
      {"sendmessage", {"channel_name", "ipfs_hash", "expire_time"}, moves::sendmessage, true},
      {"createrawtransaction", {"inputs", "outputs", "locktime"}, drafts::createrawtransaction, false},
      {"fundrawtransaction", {"hexstring", "options"}, drafts::fundrawtransaction, true},
      {"signrawtransaction", {"hexstring", "prevtxs", "privkeys", "sighashtype"}, drafts::signrawtransaction, false},
      {"combinerawtransaction", {"txs"}, drafts::combinerawtransaction, false},
      {"listreceivedbyaddress",
       {"minconf", "include_empty", "include_watchonly"},
       walletrpc::listreceivedbyaddress,
       false},
      {"setaccount", {"address", "account"}, walletrpc::setaccount, true},
      {"issue",
       {"asset_name", "qty", "to_address", "change_address", "units", "reissuable", "has_ipfs", "ipfs_hash"},
       issue::issue,
       true},
      {"issueunique",
       {"root_name", "asset_tags", "ipfs_hashes", "to_address", "change_address"},
       issue::issueunique,
       true},
      {"issuequalifierasset",
       {"asset_name", "qty", "to_address", "change_address", "has_ipfs", "ipfs_hash"},
       issue::issuequalifierasset,
       true},
      {"issuerestrictedasset",
       {"asset_name", "qty", "verifier", "to_address", "change_address", "units", "reissuable", "has_ipfs",
        "ipfs_hash"},
       issue::issuerestrictedasset,
       true},
      {"addtagtoaddress", {"tag_name", "to_address", "change_address"}, issue::addtagtoaddress, true},
      {"removetagfromaddress",
       {"tag_name", "to_address", "change_address"},
       issue::removetagfromaddress,
       true},
      {"freezeaddress", {"asset_name", "address", "change_address"}, issue::freezeaddress, true},
      {"unfreezeaddress", {"asset_name", "address", "change_address"}, issue::unfreezeaddress, true},
      {"freezerestrictedasset", {"asset_name", "change_address"}, issue::freezerestrictedasset, true},
      {"unfreezerestrictedasset", {"asset_name", "change_address"}, issue::unfreezerestrictedasset, true},
      {"checkaddressrestriction", {"address", "restricted_name"}, issue::checkaddressrestriction, false},
      {"listtagsforaddress", {"address"}, issue::listtagsforaddress, false},
      {"listaddressrestrictions", {"address"}, issue::listaddressrestrictions, false},
      {"listaddressesfortag", {"tag_name"}, issue::listaddressesfortag, false},
      {"encryptwallet", {"passphrase"}, walletrpc::encryptwallet, true},
      {"walletpassphrase", {"passphrase", "timeout"}, walletrpc::walletpassphrase, false},
      {"walletpassphrasechange", {"oldpassphrase", "newpassphrase"}, walletrpc::walletpassphrasechange, true},
      {"walletlock", {}, walletrpc::walletlock, false},
      {"getmywords", {"account"}, walletrpc::getmywords, false},
      {"settxfee", {"amount"}, walletrpc::settxfee, false},
      {"listunspent",
       {"minconf", "maxconf", "addresses", "include_unsafe", "query_options"},
       walletrpc::listunspent,
       false},
      {"importaddress", {"address", "label", "rescan", "p2sh"}, walletrpc::importaddress, true},
      {"signmessage", {"address", "message"}, walletrpc::signmessage, false},
      {"verifymessage", {"address", "signature", "message"}, walletrpc::verifymessage, false},
      {"sendfromaddress",
       {"from_address", "to_address", "amount", "comment", "comment_to", "subtractfeefromamount"},
       walletrpc::sendfromaddress,
       true},
      {"abandontransaction", {"txid"}, walletrpc::abandontransaction, true},
      {"viewallmessagechannels", {}, walletrpc::viewallmessagechannels, false},
      {"viewallmessages", {}, walletrpc::viewallmessages, false},
      {"subscribetochannel", {"channel_name"}, walletrpc::subscribetochannel, true},
      {"unsubscribefromchannel", {"channel_name"}, walletrpc::unsubscribefromchannel, true},
      {"keypoolrefill", {"newsize"}, walletrpc::keypoolrefill, true},
      {"abortrescan", {}, abortrescan, false},
      {"rescanblockchain", {"start_height", "stop_height"}, rescanblockchain, false},
      {"requestsnapshot", {"asset_name", "block_height"}, rewardrpc::requestsnapshot, true},
      {"listsnapshotrequests", {"asset_names", "block_heights"}, rewardrpc::listsnapshotrequests, false},
      {"cancelsnapshotrequest", {"asset_name", "block_height"}, rewardrpc::cancelsnapshotrequest, true},
      {"getsnapshot", {"asset_name", "block_height"}, rewardrpc::getsnapshot, false},
      {"distributereward",
       {"asset_name", "snapshot_height", "distribution_asset_name", "gross_distribution_amount",
        "exception_addresses", "change_address", "dry_run"},
       rewardrpc::distributereward,
       true},
      {"getdistributestatus",
       {"asset_name", "snapshot_height", "distribution_asset_name", "gross_distribution_amount",
        "exception_addresses"},
       rewardrpc::getdistributestatus,
       false},
      {"stop", {}, stop, false},
  };
  return kTable;
}

std::expected<Json, RpcError> positional(const Method& m, const Json& params) {
  // A request without parameters is the same as one with an empty list.
  if (params.is_null()) return Json::array();
  if (params.is_array()) return params;
  // Puts each named value at its parameter's index. For gettxout with include_mempool false and a
  // txid, the first makes [null, null, false] and the second turns it into [txid, null, false].
  // The gap at "n" is then reported as missing parameter 2.
  Json out = Json::array();
  for (const auto& [key, value] : params.items()) {
    const auto it = std::find(m.params.begin(), m.params.end(), key);
    if (it == m.params.end()) return refuse(code::kInvalidParameter, "Unknown named parameter " + key);
    const auto index = static_cast<std::size_t>(it - m.params.begin());
    // Fills the places before the index with null, which the arg helpers treat as left out, so
    // skipped optional parameters get their defaults.
    while (out.size() <= index)
      out.push_back(nullptr);
    out[index] = value;
  }
  return out;
}


}  // namespace

namespace arg {

// Null or absent gives the fallback if there is one, otherwise an error that counts from 1, so
// index 0 is "parameter 1". An empty string as fallback is a real default and not the same as
// having none.
std::expected<std::string, RpcError> text(const Json& params, std::size_t index,
                                          std::optional<std::string> fallback) {
  const Json& v = slot(params, index);
  if (v.is_null()) {
    if (fallback) return *fallback;
    return refuse(code::kMisc, "missing parameter " + std::to_string(index + 1));
  }
  if (!v.is_string()) return refuse(code::kMisc, "JSON value is not a string as expected");
  return v.get<std::string>();
}

std::expected<std::int64_t, RpcError> integer(const Json& params, std::size_t index,
                                              std::optional<std::int64_t> fallback) {
  const Json& v = slot(params, index);
  if (v.is_null()) {
    if (fallback) return *fallback;
    return refuse(code::kMisc, "missing parameter " + std::to_string(index + 1));
  }
  // A JSON number above the signed 64-bit maximum would turn negative in the conversion below and
  // could slip past range checks, so it is refused first.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return refuse(code::kMisc, "JSON integer out of range");
  }
  // The type decides, not the value: 5 is accepted, 5.0 is a floating-point number and is refused,
  // and so is "5".
  if (!v.is_number_integer()) return refuse(code::kMisc, "JSON value is not an integer as expected");
  return v.get<std::int64_t>();
}

// Takes true and false alone. The numbers 1 and 0 and the text "true" are refused, so a slip in
// the order of parameters shows up.
std::expected<bool, RpcError> boolean(const Json& params, std::size_t index, std::optional<bool> fallback) {
  const Json& v = slot(params, index);
  if (v.is_null()) {
    if (fallback) return *fallback;
    return refuse(code::kMisc, "missing parameter " + std::to_string(index + 1));
  }
  if (!v.is_boolean()) return refuse(code::kMisc, "JSON value is not a boolean as expected");
  return v.get<bool>();
}

// Reads an amount given as a number or as text and returns it in satoshis. There is no fallback,
// so the parameter is required. The sign is left to the caller: sendtoaddress refuses zero and
// less itself.
std::expected<std::int64_t, RpcError> amount(const Json& params, std::size_t index) {
  const Json& v = slot(params, index);
  if (v.is_null()) return refuse(code::kMisc, "missing parameter " + std::to_string(index + 1));
  if (!v.is_number() && !v.is_string()) return refuse(code::kType, "Amount is not a number or string");
  const auto sats = amount::from_json(v, true);
  if (!sats) return refuse(code::kType, "Invalid amount");
  return *sats;
}

}  // namespace arg

std::expected<std::pair<std::int64_t, std::int64_t>, RpcError> rescan_range(const Node& n, const Json& params) {
  // Accepts the named form as well, for callers that do not come through call(). A name that is
  // not given becomes null and so takes its default: 0 for the start, the tip for the stop.
  Json p = params.is_object() ? Json::array({params.value("start_height", Json()), params.value("stop_height", Json())})
                              : params;
  if (n.rescan.running)
    return refuse(code::kWallet, "Wallet is currently rescanning. Abort existing rescan or wait.");
  const std::int64_t top = n.state.chain.tip();
  const auto start_arg = arg::integer(p, 0, 0);
  if (!start_arg) return std::unexpected(start_arg.error());
  const auto stop_arg = arg::integer(p, 1, top);
  if (!stop_arg) return std::unexpected(stop_arg.error());
  const std::int64_t start = *start_arg;
  const std::int64_t stop = *stop_arg;
  // Both ends are part of the range, so start and stop may be equal. Since stop is at least start
  // and start at least 0, a negative stop is refused too.
  if (start < 0 || start > top) return refuse(code::kInvalidParameter, "Invalid start_height");
  if (stop < start || stop > top) return refuse(code::kInvalidParameter, "Invalid stop_height");
  return std::pair{start, stop};
}

Reply rescan_done(Node& n, std::int64_t start, std::int64_t stop) {
  auto& w = n.state.wallet;
  // The wallet sees blocks from seen_from on, and the range must join up with that. With seen_from
  // at 100, a rescan of 40 to 99 moves it to 40. A rescan of 40 to 98 leaves block 99 unread, so
  // nothing changes, as with one that starts at 100 or later.
  if (start < w.seen_from && stop + 1 >= w.seen_from) {
    w.seen_from = start;
    n.save();
  }
  return Json{{"start_height", start}, {"stop_height", stop}};
}

// The shared last step of a send: turns a failure to build into its RPC error, or puts the
// transaction into the mempool and answers its txid. Failures without a text of their own fall
// through to "Insufficient funds".
Reply commit_send(Node& n, const std::expected<tx::Transaction, wallet::SendFailure>& built) {
  if (!built) {
    if (built.error() == wallet::SendFailure::keypool)
      return refuse(code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first");
    if (built.error() == wallet::SendFailure::asset_insufficient)
      return refuse(code::kInsufficientFunds, "Insufficient asset funds");
    if (built.error() == wallet::SendFailure::fee_exceeds_amount)
      return refuse(code::kWallet, "The transaction amount is too small to pay the fee");
    return refuse(code::kInsufficientFunds, "Insufficient funds");
  }
  const auto accepted = n.state.ledger.accept(*built, n.network(), ledger::kMempool, n.now());
  if (!accepted) return refuse(code::kWallet, "Error: The transaction was rejected!");
  return (*accepted)->txid;
}

// Whether the wallet is locked is judged against the node's clock at this moment, so an unlock
// that has run out counts as locked without anyone having locked it.
std::expected<void, RpcError> require_unlocked(const Node& n) {
  if (n.state.wallet.locked(n.now())) return refuse(code::kUnlockNeeded, std::string(kUnlockText));
  return {};
}

// The single way in for a request. An empty optional means no such method exists, which the caller
// has to answer itself, and is kept apart from a Reply that holds an error.
std::optional<Reply> call(Node& n, const std::string& method, const Json& params) {
  // Runs first so that what depends on the clock, such as the warm-up tested below, is current
  // before the method looks at it.
  n.advance();
  // Snapshots that have fallen due are settled before the method runs and saved at once, because
  // the method may be one that does not save or may fail.
  if (snapshots::settle(n)) n.save();
  // During warm-up this comes before the look-up, so even an unknown method name gets the warm-up
  // error.
  if (n.warming_up() && method != "stop") return Reply(refuse(code::kInWarmup, "Loading block index..."));
  const auto& t = table();
  const auto it = std::find_if(t.begin(), t.end(), [&](const Method& m) { return m.name == method; });
  if (it == t.end()) return std::nullopt;
  const auto args = positional(*it, params);
  if (!args) return Reply(std::unexpected(args.error()));
  Reply reply = it->run(n, *args);
  // A failed reply is not followed by a save, even for a writing method.
  if (reply && it->writes) n.save();
  return reply;
}

// Adds blocks one at a time and returns their hashes, oldest first. Without a reward address the
// blocks get no coinbase transaction in the ledger, but they still confirm what was waiting.
std::vector<std::string> mine(Node& n, std::int64_t count, const std::optional<address::Decoded>& reward_to) {
  auto& s = n.state;
  std::vector<std::string> hashes;
  for (std::int64_t i = 0; i < count; ++i) {
    // The chain grows first, so that the tip is the new block's height. The waiting transactions
    // and the coinbase are then both booked at that height.
    s.chain.mine(1);
    const auto height = s.chain.tip();
    s.ledger.confirm_mempool(height);
    if (reward_to) {
      tx::Transaction cb;
      tx::Input in;
      // An all-ones output index is how the protocol marks an input that spends no earlier output.
      in.prevout.index = 0xFFFFFFFF;
      // The height first, as blocks must state it; random bytes keep every coinbase unique.
      in.script_sig = {8};
      // The leading 8 is the length of the push, and the height follows low byte first. With the
      // second push of 8 random bytes the script is 1 + 8 + 1 + 8 = 18 bytes long.
      for (int k = 0; k < 8; ++k)
        in.script_sig.push_back(static_cast<std::uint8_t>(height >> (8 * k)));
      const auto extra = codec::random_bytes(8);
      in.script_sig.push_back(8);
      in.script_sig.insert(in.script_sig.end(), extra.begin(), extra.end());
      cb.inputs.push_back(std::move(in));
      // The reward is the subsidy for this height alone; fees of the transactions just confirmed
      // are not added.
      cb.outputs.push_back(tx::Output{subsidy(n.network(), height), tx::pay_to(*reward_to)});
      (void)s.ledger.accept(cb, n.network(), height, s.chain.time_of(height));
    }
    hashes.push_back(s.chain.hash_of(height));
  }
  return hashes;
}

// Books a payment from outside into the ledger. No block is mined: the transaction is placed as
// far back in the existing chain as the confirmations ask for, or in the mempool for 0.
Reply pay_in(Node& n, const std::vector<std::string>& to_texts, std::int64_t value, const std::string& asset,
             std::int64_t confirmations, std::int64_t each) {
  auto& s = n.state;
  if (to_texts.empty()) return refuse(code::kInvalidAddress, "Invalid Ravencoin address");
  if (value <= 0) return refuse(code::kType, "Invalid amount");
  // The upper limit is the payment in the genesis block: with the tip at 10, 11 confirmations give
  // height 10 - 11 + 1 = 0. One more would be below the chain.
  if (confirmations < 0 || confirmations > s.chain.tip() + 1) {
    return refuse(code::kInvalidParameter, "confirmations must be between 0 and the chain height + 1");
  }
  if (!asset.empty() && !s.ledger.assets().contains(asset))
    return refuse(code::kInvalidParameter, "Asset not found: " + asset);
  tx::Transaction t;
  tx::Input in;
  // A coin from before anything this node keeps: the payer's wallet, not ours.
  const auto prev = codec::random_bytes(32);
  std::copy(prev.begin(), prev.end(), in.prevout.hash.begin());
  t.inputs.push_back(std::move(in));
  for (const auto& to_text : to_texts) {
    const auto to = address::decode(n.network(), to_text);
    if (!to) return refuse(code::kInvalidAddress, "Invalid Ravencoin address");
    // asset_transfer is given the bare hash, which does not say that it came from a script
    // address, so such addresses are refused.
    if (!asset.empty() && to->script)
      return refuse(code::kInvalidAddress, "Assets go to key-hash addresses only");
    // Each address gets "each" separate outputs of the full value, in one transaction: 2 addresses
    // with each at 3 make 6 outputs.
    for (std::int64_t k = 0; k < each; ++k) {
      // An asset output carries no RVN; the quantity stands in the script instead.
      t.outputs.push_back(asset.empty() ? tx::Output{value, tx::pay_to(*to)}
                                        : tx::Output{0, tx::asset_transfer(to->hash, asset, value)});
    }
  }
  // One confirmation means the tip itself: with the tip at 10 that is 10 - 1 + 1 = 10, and 3
  // confirmations give height 8.
  const auto height = confirmations == 0 ? ledger::kMempool : s.chain.tip() - confirmations + 1;
  const auto accepted = s.ledger.accept(t, n.network(), height, n.now());
  if (!accepted) return refuse(code::kVerify, "Missing inputs");
  return (*accepted)->txid;
}

// Like pay_in, but with senders the ledger can show: either the coinbase of a new block or a list
// of payers whose coins are made first. Each recipient gets the full value in an output of its
// own.
Reply pay_from(Node& n, const std::vector<std::string>& to_texts, std::int64_t value,
               std::int64_t confirmations, const Json& from) {
  auto& s = n.state;
  if (value <= 0) return refuse(code::kType, "Invalid amount");
  if (confirmations < 0 || confirmations > s.chain.tip() + 1)
    return refuse(code::kInvalidParameter, "confirmations must be between 0 and the chain height + 1");
  std::vector<tx::Output> outputs;
  for (const auto& to_text : to_texts) {
    const auto to = address::decode(n.network(), to_text);
    if (!to) return refuse(code::kInvalidAddress, "Invalid Ravencoin address");
    outputs.push_back(tx::Output{value, tx::pay_to(*to)});
  }
  // What the payers together have to cover; the coinbase branch does not need it.
  const std::int64_t total = value * static_cast<std::int64_t>(outputs.size());

  if (from.is_string() && from.get<std::string>() == "coinbase") {
    // A miner paying straight out of a new block's coinbase.
    if (confirmations == 0) return refuse(code::kInvalidParameter, "a coinbase payment is always in a block");
    // This branch extends the chain instead of reaching back, in the same order as mine(): grow
    // the chain, confirm what waits, then book the coinbase at the new tip.
    s.chain.mine(1);
    const auto height = s.chain.tip();
    s.ledger.confirm_mempool(height);
    tx::Transaction cb;
    tx::Input in;
    in.prevout.index = 0xFFFFFFFF;
    in.script_sig = {8};
    for (int k = 0; k < 8; ++k)
      in.script_sig.push_back(static_cast<std::uint8_t>(height >> (8 * k)));
    const auto extra = codec::random_bytes(8);
    in.script_sig.push_back(8);
    in.script_sig.insert(in.script_sig.end(), extra.begin(), extra.end());
    cb.inputs.push_back(std::move(in));
    // The coinbase pays exactly the requested outputs, so its sum follows from the request and not
    // from the subsidy.
    cb.outputs = std::move(outputs);
    const auto accepted = s.ledger.accept(cb, n.network(), height, s.chain.time_of(height));
    if (!accepted) return refuse(code::kVerify, "Missing inputs");
    const std::string txid = (*accepted)->txid;
    // The new block already gives one confirmation, so 3 confirmations need two more blocks. These
    // are mined without a reward address and add no coinbase entries.
    if (confirmations > 1) (void)mine(n, confirmations - 1, std::nullopt);
    return txid;
  }

  // Refusing an empty list also keeps the division by the number of payers further down from
  // dividing by zero.
  if (!from.is_array() || from.empty() || from.size() > 200)
    return refuse(code::kInvalidParameter, "from is \"coinbase\" or a list of 1 to 200 payers");
  // Each payer's coin comes from a funding transaction of its own, a block
  // before the payment (or in the mempool beside it), so the payment's
  // inputs spend real outputs the node can show.
  std::vector<codec::Bytes> scripts;
  for (const auto& payer : from) {
    if (payer.is_string()) {
      const auto decoded = address::decode(n.network(), payer.get<std::string>());
      if (!decoded) return refuse(code::kInvalidAddress, "Invalid Ravencoin address");
      scripts.push_back(tx::pay_to(*decoded));
    } else if (payer.is_object() && payer.contains("multisig") && payer["multisig"].is_number_integer() &&
               payer["multisig"].get<std::int64_t>() >= 1 && payer["multisig"].get<std::int64_t>() <= 3) {
      // Builds a bare multisig script in which one signature is enough: the required number, each
      // key behind its length byte, the number of keys, and the check itself. For 3 keys the
      // number is written as 0x50 + 3 = 0x53.
      const auto count = payer["multisig"].get<std::int64_t>();
      codec::Bytes script{0x51};
      for (std::int64_t k = 0; k < count; ++k) {
        // The secret is dropped as soon as its public key is made, so nothing here could sign for
        // this script later. The payment below is booked without signatures.
        const auto key = keys::public_key(keys::random_secret());
        script.push_back(static_cast<std::uint8_t>(key.size()));
        script.insert(script.end(), key.begin(), key.end());
      }
      script.push_back(static_cast<std::uint8_t>(0x50 + count));
      script.push_back(0xae);
      scripts.push_back(std::move(script));
    } else {
      return refuse(code::kInvalidParameter, "a payer is an address or {multisig: 1 to 3 keys}");
    }
  }
  // Each payer gets an equal share and a margin that covers the fee and what the division cuts
  // off. A total of 1000000 from 3 payers gives 333333 + 100000 = 433333 each, or 1299999
  // together.
  const auto each = total / static_cast<std::int64_t>(scripts.size()) + 100000;
  // One block below the payment: with the tip at 10 and 1 confirmation, the funding is at 9 and
  // the payment at 10. For 0 confirmations both wait in the mempool.
  const auto fund_height = confirmations == 0 ? ledger::kMempool : s.chain.tip() - confirmations;
  // With confirmations at tip + 1 the payment would be in the genesis block and its funding at -1,
  // so this case passes the first check and is refused here.
  if (confirmations > 0 && fund_height < 0)
    return refuse(code::kInvalidParameter, "the chain is too short for payers a block before the payment");
  tx::Transaction t;
  // Each funding transaction must be in the ledger before the payment is booked, because the
  // payment's inputs name its txid.
  for (auto& script : scripts) {
    tx::Transaction fund;
    tx::Input in;
    // A random previous hash gives every funding transaction a txid of its own, even when two
    // payers share an address.
    const auto prev = codec::random_bytes(32);
    std::copy(prev.begin(), prev.end(), in.prevout.hash.begin());
    fund.inputs.push_back(std::move(in));
    fund.outputs.push_back(tx::Output{each, std::move(script)});
    const auto time = fund_height == ledger::kMempool ? n.now() : s.chain.time_of(fund_height);
    const auto funded = s.ledger.accept(fund, n.network(), fund_height, time);
    if (!funded) return refuse(code::kVerify, "Missing inputs");
    tx::Input spend;
    // The txid is text in display order, so it is reversed back into the byte order that an input
    // uses. The funding transaction has one output, hence index 0.
    spend.prevout.hash = *codec::from_reversed_hex((*funded)->txid);
    spend.prevout.index = 0;
    t.inputs.push_back(std::move(spend));
  }
  t.outputs = std::move(outputs);
  // The same rule as in pay_in, one block above the funding height, so the coins exist before the
  // block that spends them.
  const auto height = confirmations == 0 ? ledger::kMempool : s.chain.tip() - confirmations + 1;
  const auto accepted = s.ledger.accept(t, n.network(), height, n.now());
  if (!accepted) return refuse(code::kVerify, "Missing inputs");
  return (*accepted)->txid;
}

}  // namespace methods
