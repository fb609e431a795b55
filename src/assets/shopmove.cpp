/*
 * Reads the shop asset and its profile from the chain, compares the key named there with the one
 * derived from the wallet's words, and reports the result as a plan. The move draws up that plan
 * again, puts the new key into the document, uploads it, reissues the asset with the new content
 * identifier and installs the key last. Nothing is burned before the reissue, so an earlier
 * failure costs no coins. Once the reissue is out, a journal entry keyed by asset and public key
 * lets a repeated call go straight to the install. One atomic flag, shared by the whole process,
 * keeps moves from overlapping.
 */
#include "assets/shopmove.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/beast/http.hpp>

#include "assets/ipfs.h"
#include "assets/upload.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/secret.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shop_chain.h"
#include "shop/shopkey.h"
#include "wallet/identity.h"
#include "wallet/journal_send.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"
#include "wallet/whose.h"
#include "wallet/words.h"

namespace shopmove {
namespace {

namespace http = boost::beast::http;

// Applies to one source; chain_profile tries up to three in turn, so its fetches can take about 36
// s together.
constexpr auto kSourceLimit = std::chrono::seconds(12);
// 4 << 20 is 4,194,304 bytes. Only the local gateway can use the part of this range above kChunk,
// because a larger body from an outside gateway cannot be matched to its identifier here.
constexpr std::uint64_t kDocumentMax = 4 << 20;
// The daemon's default chunk: a file up to this size is one block.
constexpr std::size_t kChunk = 262144;
// The plan's max_add is this minus the amount already issued: with 20,999,999,000 in issue, 1,000
// may still be added.
constexpr double kSupplyCeiling = 21'000'000'000.0;
// Build settings; SABLEWICK_MAKER_URL and SABLEWICK_PUBLIC_IPFS_URL in the
// environment override them at run time.
constexpr std::string_view kMakerBase = SABLEWICK_MAKER_URL_DEFAULT;
constexpr std::string_view kPublicBase = SABLEWICK_PUBLIC_IPFS_URL_DEFAULT;

constexpr std::string_view kNoShop = "이 지갑에 가게 자산이 없습니다.";
constexpr std::string_view kNoHash = "이 가게에는 아직 정보가 붙어 있지 않습니다.";
constexpr std::string_view kLockedAsset = "이 자산은 재발행이 잠겨 있습니다. 간판 열쇠를 바꿀 수 없습니다.";
constexpr std::string_view kNotObject = "가게 정보의 모양이 다릅니다.";
constexpr std::string_view kNoCid = "새 가게 정보를 IPFS 파일창고에 올리지 못했습니다.";
constexpr std::string_view kPlanNote =
    "수량은 안 늘려도 됩니다(0). 늘리면 그만큼 단골에게 나눠 줄 수 있습니다 — 값은 어느 쪽이든 100 RVN 한 "
    "번입니다.";
constexpr std::string_view kDoneNote =
    "공개 장부에 새겼습니다. 확인되기까지 몇 분 걸리고, 그동안 손님 화면은 옛 정보를 볼 수 있습니다.";
constexpr std::string_view kUnknownAdvice =
    " 재발행이 나갔는지 알 수 없습니다. 다시 누르지 말고 거래 내역을 먼저 확인해 주세요.";

std::atomic<bool> g_moving{false};

// Held for the whole of one move; a second press meanwhile is refused.
class MoveTurn {
 public:
  // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
  // just one sees false and holds the turn.
  MoveTurn() : held_(!g_moving.exchange(true)) {}
  ~MoveTurn() {
    // A refused turn must leave the flag alone, or its destruction would end the turn of the move
    // still running.
    if (held_) g_moving.store(false);
  }
  // A copy would carry held_ along, and whichever copy died first would clear the flag too early.
  MoveTurn(const MoveTurn&) = delete;
  MoveTurn& operator=(const MoveTurn&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Writes seven bits per byte, lowest first, with the high bit set while more bytes follow: 300
// becomes AC 02. Zero still writes one byte, 00.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::string status_text(unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string out = std::to_string(status);
  // Beast returns this marker for a code it has no phrase for; the number then stands alone. 404
  // gives "404 Not Found".
  if (!reason.empty() && reason != "<unknown-status>") {
    out += ' ';
    out.append(reason.data(), reason.size());
  }
  return out;
}

// The identifier comes from the chain: it goes into a request path only when
// it is plain letters and digits, as every content identifier is.
bool plain_identifier(std::string_view hash) {
  // The empty case needs its own test because all_of is true for an empty range. The cast is
  // needed because isalnum is undefined for a negative char.
  return !hash.empty() && hash.size() <= 128 && std::all_of(hash.begin(), hash.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c));
  });
}

// One GET of the local daemon's gateway: the body, or why not.
rt::Task<std::expected<std::string, std::string>> local_get(std::string hash) {
  ipfs::Request request;
  request.to = ipfs::Request::To::Gateway;
  request.target = "ipfs/" + hash;
  request.limit = kSourceLimit;
  request.body_max = kDocumentMax;
  auto asking = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(reply.error());
  // A body that could not be read is reported with its own error before the status is considered.
  if (!reply->body) co_return std::unexpected(reply->body_error);
  if (!reply->ok()) co_return std::unexpected(status_text(reply->status));
  co_return std::move(*reply->body);
}

// One GET of an outside gateway over TLS, on the blocking pool.
std::expected<std::string, std::string> remote_get(const std::string& url) {
  https::Options options;
  options.timeout = kSourceLimit;
  options.max_body = kDocumentMax;
  auto client = https::build(options);
  if (!client) return std::unexpected(client.error());
  auto got = client->get(url);
  if (!got) return std::unexpected(got.error().text);
  if (got->status < 200 || got->status > 299)
    return std::unexpected(status_text(static_cast<unsigned>(got->status)));
  return std::move(got->body);
}

// The node's "reissue" answer: its transaction id, a text or the first of a list.
std::string txid_of(const Json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  if (answer.is_array() && !answer.empty() && answer[0].is_string()) return answer[0].get<std::string>();
  return {};
}

// Depends on asset and key alone, so a second press finds the same journal entry even with another
// quantity. The newline keeps the two parts apart: "AB" with "C" hashes differently from "A" with
// "BC". The first 16 digest bytes give 32 hex digits after the kind.
std::string request_id(const std::string& asset, const std::string& pubkey) {
  const auto d = digest::sha256(asset + '\n' + pubkey);
  return std::string(kJournalKind) + "-" + hex::encode(std::span<const std::uint8_t>(d.data(), 16));
}

// The lookup in reissued_before must pass the same text as the sending call, so both build it
// here. A change of layout would affect the entries already written.
std::string intent_of(const std::string& asset, const std::string& pubkey) {
  Json what = Json::array();
  what.push_back(std::string(kJournalKind));
  what.push_back(asset);
  what.push_back(pubkey);
  return what.dump();
}

Json move_result(const std::string& txid, const std::string& asset, double qty, const std::string& cid,
                 const std::string& pubkey, Json owner_pinned) {
  Json out = Json::object();
  out["txid"] = txid;
  out["asset"] = asset;
  out["qty"] = qty;
  out["cid"] = cid;
  out["pubkey"] = pubkey;
  out["owner_pinned"] = std::move(owner_pinned);
  out["note"] = std::string(kDoneNote);
  return out;
}

// The reissue, journaled: a definite refusal closes the payout as unsent; an
// unknown outcome leaves it open, so nothing burns twice.
rt::Task<Result<Json>> journaled_reissue(std::string asset, double qty, std::string address,
                                         std::string change, std::string cid, std::string pubkey) {
  // These arguments are positional: adding or moving one shifts the meaning of those after it.
  Json params = Json::array();
  params.push_back(asset);
  params.push_back(qty);
  params.push_back(address);
  params.push_back(change);
  params.push_back(true);
  params.push_back(-1);
  params.push_back(cid);
  // The reissue burns coins: it holds the quit guard like every other moving call.
  auto called = co_await journal_send::call_once(sends::ledger_folder(), std::string(kJournalKind),
                                                 request_id(asset, pubkey), intent_of(asset, pubkey),
                                                 "reissue", std::move(params), std::string(kUnknownAdvice));
  if (!called) co_return fail(std::move(called.error()));
  // This outcome brings a transaction id and no pending entry, so there is nothing left to record.
  if (auto* paid = std::get_if<journal_send::Finished>(&*called)) co_return Json(paid->txid);
  auto& answered = std::get<journal_send::Answered>(*called);
  payout_guard::Pending& pending = answered.pending;
  const std::string txid = txid_of(answered.answer);
  // The references stay valid on the other thread because this coroutine is suspended, with its
  // frame intact, until the job ends. Completing consumes the pending entry, so it can be done
  // once.
  auto record = [&pending, &txid]() -> Result<void> { return std::move(pending).complete(txid); };
  // The reissue has already gone out here, so a failed journal write must still hand the owner the
  // transaction id.
  if (auto r = co_await rt::blocking(std::move(record)); !r)
    co_return fail(std::string(sends::kSentNotRecorded) + txid + " (" + r.error() + ")");
  co_return Json(txid);
}

// The key install after the reissue (it reads the words: off the runtime).
rt::Task<Result<std::string>> install_key() {
  auto job = [] { return shopkey::install_seed_key(); };
  co_return co_await rt::waiting(std::move(job));
}

// Whether the journal holds the finished reissue of this asset and key.
rt::Task<std::optional<std::string>> reissued_before(std::string asset, std::string pubkey) {
  // The folder, id and intent are computed before the job starts and owned by it, so the reading
  // thread shares nothing with this coroutine.
  auto read = [folder = sends::ledger_folder(), id = request_id(asset, pubkey),
               intent = intent_of(asset, pubkey)] {
    return payout_guard::receipt(folder, kJournalKind, id, intent);
  };
  auto r = co_await rt::blocking(std::move(read));
  // A journal that cannot be read counts the same as one without the entry; the caller then
  // answers with the plan's blocked sentence.
  if (!r || !*r) co_return std::nullopt;
  co_return **r;
}

rt::Task<Result<Json>> move_now(double qty, std::optional<std::string> passphrase) {
  // The plan is made afresh instead of being taken from the caller, since the chain or the wallet
  // may have changed after the owner looked at it.
  auto plan = co_await shop_key_move_plan();
  if (!plan) co_return fail(plan.error());
  const std::string asset = (*plan)["asset"];
  // References into the plan, which stays in the coroutine frame across every await below; the
  // plan must not be reassigned while they are in use.
  const Json& blocked = (*plan)["blocked"];
  const Json& new_key = (*plan)["new_pubkey"];
  if (blocked.is_string()) {
    // The chain already names the word-derived key. When that is our own
    // journaled reissue whose key install did not happen, install it now.
    if (blocked == kAlready && new_key.is_string() && shopkey::shopkey_origin()["from"] != "seed") {
      const std::string pubkey = new_key;
      if (auto txid = co_await reissued_before(asset, pubkey)) {
        auto installed = co_await install_key();
        if (!installed) co_return fail(installed.error());
        // No reissue is sent on this path and no address is pinned, hence the null for
        // owner_pinned.
        co_return move_result(*txid, asset, qty, (*plan)["cid"], *installed, nullptr);
      }
    }
    co_return fail(blocked.get<std::string>());
  }
  // Reached only when blocked is null, and the plan leaves it null only if a key was derived, so
  // new_key is a text here.
  const std::string pubkey = new_key;
  const double max_add = (*plan)["max_add"];
  // Written as a negation so that NaN is refused too; both qty < 0 and qty > max_add are false for
  // NaN.
  if (!(qty >= 0)) co_return fail("수량은 0보다 작을 수 없습니다.");
  // The comparison keeps fractions while the message cuts them off: with a max_add of 12.75, a
  // quantity of 12.8 is refused and the message says 12.
  if (qty > max_add) {
    co_return fail("너무 많습니다. 지금 넣을 수 있는 최대는 " +
                   std::to_string(static_cast<std::int64_t>(std::trunc(max_add))) +
                   "개입니다 — 이미 있는 것까지 더하면 상한(210억)을 넘습니다.");
  }

  // The plan carries only the key out of the document, so the whole document is read again here;
  // its other members go into the new version unchanged.
  auto profile = co_await chain_profile(asset);
  if (!profile) co_return fail(profile.error());
  if (!profile->doc.is_object()) co_return fail(std::string(kNotObject));
  Json doc = std::move(profile->doc);
  doc["nostr_pubkey"] = pubkey;  // keeps its place when present, else goes last
  std::string bytes;
  // dump throws when a text holds invalid UTF-8; the catch turns that into an ordinary failure
  // before anything is uploaded.
  try {
    bytes = doc.dump();
  } catch (const std::exception& e) {
    co_return fail(std::string(kNotObject) + " (" + e.what() + ")");
  }

  // The upload has to precede the reissue, which needs the new content identifier as an argument.
  upload::Incoming file;
  file.name = "shop.json";
  file.bytes = std::move(bytes);
  auto adding = upload::ipfs_add_file(std::move(file));
  auto added = co_await std::move(adding);
  if (!added) co_return fail(added.error());
  const auto cid_it = added->find("cid");
  if (cid_it == added->end() || !cid_it->is_string() || cid_it->get_ref<const std::string&>().empty())
    co_return fail(std::string(kNoCid));
  const std::string cid = *cid_it;

  // The answer itself is not used: a node that cannot give it stops the move before a new address
  // is requested.
  auto chain = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  if (!chain) co_return fail(chain.error());
  auto fresh = co_await vezav::call_rpc("getnewaddress", Json::array());
  if (!fresh) co_return fail(fresh.error());
  const std::string address = fresh->is_string() ? fresh->get<std::string>() : std::string();

  // The ownership token comes back to the address that holds it now, not to
  // a change address the owner never saw.
  auto pinning = whose::owner_pin("reissue", asset);
  const whose::Pin pin = co_await std::move(pinning);
  const std::string change = pin.address.value_or("");
  const Json owner_pinned = pin.report()["owner_pinned"];

  // The operation owns copies of all it needs, because with_unlocked takes it over and decides
  // when it runs. The passphrase goes to with_unlocked alone.
  sends::Operation op = [asset, qty, address, change, cid, pubkey] {
    return journaled_reissue(asset, qty, address, change, cid, pubkey);
  };
  auto reissuing = sends::with_unlocked(std::move(passphrase), std::move(op));
  auto sent = co_await std::move(reissuing);
  if (!sent) co_return fail(sent.error());
  const std::string txid = sent->is_string() ? sent->get<std::string>() : std::string();

  // Installed last, so a failed reissue does not leave this machine on a key the chain's profile
  // does not name. If the install fails, a later call takes the kAlready branch above once the
  // chain shows the new document.
  auto installed = co_await install_key();
  if (!installed) co_return fail(installed.error());
  co_return move_result(txid, asset, qty, cid, *installed, owner_pinned);
}

}  // namespace

std::optional<std::string> cid_v0_of(std::string_view bytes) {
  // A larger file is split into linked blocks, and its identifier then depends on those links,
  // which are not built here.
  if (bytes.size() > kChunk) return std::nullopt;
  // Rebuilds the daemon's block byte for byte, since one differing byte changes the hash. For the
  // content "hi" the inner message is 08 02 12 02 68 69 18 02, and the node is 0A 08 followed by
  // those eight bytes. Empty content has no data field: 08 02 18 00.
  std::string unixfs = "\x08\x02";  // a file
  if (!bytes.empty()) {
    unixfs += '\x12';
    put_varint(unixfs, bytes.size());
    unixfs.append(bytes);
  }
  unixfs += '\x18';
  put_varint(unixfs, bytes.size());
  std::string node = "\x0a";
  put_varint(node, unixfs.size());
  node += unixfs;
  const auto d = digest::sha256(node);
  // The multihash prefix: 0x12 names SHA-256 and 0x20 is the digest length, 32. With this prefix
  // the base58 text begins with "Qm".
  std::vector<std::uint8_t> multihash = {0x12, 0x20};
  multihash.insert(multihash.end(), d.begin(), d.end());
  return words::base58(multihash);
}

rt::Task<Result<ChainProfile>> chain_profile(std::string asset) {
  auto data = co_await vezav::call_rpc("getassetdata", vezav::array_of(asset));
  if (!data) co_return fail(data.error());
  ChainProfile out;
  // A member that is missing or of another type keeps its default, so an answer without
  // "reissuable" reads as a locked asset.
  if (data->is_object()) {
    if (const auto h = data->find("ipfs_hash"); h != data->end() && h->is_string()) out.ipfs_hash = *h;
    if (const auto a = data->find("amount"); a != data->end() && a->is_number())
      out.amount = a->get<double>();
    if (const auto r = data->find("reissuable"); r != data->end() && r->is_number_integer())
      out.reissuable = r->get<std::int64_t>() == 1;
  }
  // Returning here is what keeps ipfs_hash non-empty in each profile handed out.
  if (out.ipfs_hash.empty()) co_return fail(std::string(kNoHash));
  const std::string& hash = out.ipfs_hash;
  const std::string lead = "가게 정보를 읽지 못했습니다(" + hash + "): ";
  if (!plain_identifier(hash)) co_return fail(lead + "정보 주소의 모양이 맞지 않습니다.");

  std::string why;
  // The first source whose body arrives and parses wins. Each failure overwrites why, so the final
  // message gives the reason of the last source tried.
  for (int source = 0; source < 3; ++source) {
    std::expected<std::string, std::string> body;
    if (source == 0) {
      body = co_await local_get(hash);
    } else {
      const std::string base = source == 1 ? https::setting("SABLEWICK_MAKER_URL", kMakerBase)
                                           : https::setting("SABLEWICK_PUBLIC_IPFS_URL", kPublicBase);
      auto job = [url = base + "/ipfs/" + hash] { return remote_get(url); };
      body = co_await rt::blocking(std::move(job));
      // An outside gateway could send any document: it counts only when its
      // bytes are the ones the identifier names.
      if (body && cid_v0_of(*body) != hash)
        body = std::unexpected(std::string("받은 내용이 정보 주소와 맞지 않습니다."));
    }
    if (!body) {
      why = body.error();
      continue;
    }
    auto parsed = json_in::parse(*body);
    if (!parsed) {
      why = std::move(parsed.error());
      continue;
    }
    out.doc = std::move(*parsed);
    co_return out;
  }
  co_return fail(lead + why);
}

rt::Task<Result<Json>> shop_key_move_plan() {
  auto detected = co_await shop::shop_detect_asset();
  if (!detected) co_return fail(detected.error());
  const auto a = detected->find("asset");
  if (a == detected->end() || !a->is_string()) co_return fail(std::string(kNoShop));
  const std::string asset = *a;

  auto profile = co_await chain_profile(asset);
  if (!profile) co_return fail(profile.error());
  // Stays empty when the document is no object or names no key as text; a derived key then counts
  // as a change.
  std::string now_pubkey;
  if (profile->doc.is_object()) {
    if (const auto p = profile->doc.find("nostr_pubkey"); p != profile->doc.end() && p->is_string())
      now_pubkey = *p;
  }

  std::optional<std::string> new_pubkey;
  std::string key_problem;
  {
    // The words and the derived secret live only inside this block and are gone before the plan is
    // built. A failure fills key_problem instead of ending the call, so the owner still sees the
    // shop's state.
    auto words = co_await identity::words_async();
    if (!words) {
      key_problem = words.error().public_error();
    } else if (auto key = shopkey::derive_with(shopkey::kShopTag, words->words, words->passphrase); !key) {
      key_problem = identity::SeedFailure{identity::SeedFailure::OTHER}.public_error();
    } else if (auto pub = shopkey::xonly(key->span()); !pub) {
      key_problem = pub.error();
    } else {
      new_pubkey = hex::encode(*pub);
    }
  }

  // The order decides which reason is shown: a locked asset comes first because no key could help
  // it. Null means the move may go ahead.
  Json blocked = nullptr;
  if (!profile->reissuable)
    blocked = std::string(kLockedAsset);
  else if (!new_pubkey)
    blocked = key_problem;
  else if (*new_pubkey == now_pubkey)
    blocked = std::string(kAlready);

  Json plan = Json::object();
  plan["asset"] = asset;
  plan["cid"] = profile->ipfs_hash;
  plan["amount"] = profile->amount;
  plan["reissuable"] = profile->reissuable;
  // The floor of zero keeps an asset already at or above the ceiling from getting a negative
  // allowance.
  plan["max_add"] = std::max(0.0, kSupplyCeiling - profile->amount);
  plan["now_pubkey"] = now_pubkey;
  plan["new_pubkey"] = new_pubkey ? Json(*new_pubkey) : Json(nullptr);
  plan["blocked"] = std::move(blocked);
  plan["burn"] = 100;
  plan["note"] = std::string(kPlanNote);
  co_return plan;
}

rt::Task<Result<Json>> shop_key_move(double qty, std::optional<std::string> passphrase) {
  // Lives in the coroutine frame, so the turn is held across the awaits below and released on each
  // way out.
  MoveTurn turn;
  if (!turn.held()) {
    // A refused call passes the passphrase on to nobody, so it is wiped here.
    if (passphrase) secret::wipe(*passphrase);
    co_return fail(std::string(kBusy));
  }
  auto job = move_now(qty, std::move(passphrase));
  auto done = co_await std::move(job);
  co_return done;
}

void register_commands(lib::Table& table) {
  table.task("shop_key_move_plan", {}, [] { return shop_key_move_plan(); });
  table.task("shop_key_move", {"qty", "passphrase"}, [](double qty, std::optional<std::string> passphrase) {
    return shop_key_move(qty, std::move(passphrase));
  });
}

}  // namespace shopmove
