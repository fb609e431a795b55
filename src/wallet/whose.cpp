/*
 * Finds out from the node whose an address is, what the wallet holds there, and which single
 * address holds the token an asset call needs. Wallet listings become Outpoint lists, gettxout
 * answers become Seen records at the same index, and pure functions join the two into rows or one
 * Pin. owner_pin_ready() looks a pin up ahead of time and stores it; owner_pin() takes it out
 * once, or searches afresh. The store and the replaceable clock are the only shared state, each
 * behind its own mutex.
 */
#include "wallet/whose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "common/json.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace whose {

namespace {

// Smallest units in one coin: sums are kept in these integers, so adding many amounts gathers no
// floating-point error.
constexpr std::int64_t kUnit = 100'000'000;
// Given by outpoints_of() when the asset listing is not an object. holdings() and
// owner_tokens_where() pass it on as their error text, while locate() turns it into "unknown".
constexpr std::string_view kAssetListUnreadable = "지갑의 자산 목록을 읽지 못했어요.";
// A token spread this wide is answered "many" without asking about each output.
constexpr std::size_t kLocateLimit = 20;
// Age limit of a prepared pin in whole seconds: at 299 it is still used, at 300 it is dropped.
constexpr auto kReadyLife = std::chrono::seconds(300);

// --- UTF-8 at the ends of a text -------------------------------------------

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// Reads one code point starting at byte i; a stray continuation byte, a bad lead or a sequence cut
// short gives nullopt. E3 80 80 starts with 0x3 from the lead, then takes six bits from each
// following byte and ends as 0x3000, the wide space.
std::optional<CodePoint> decode_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    return CodePoint{lead, 1};
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Must come before the loop below, which reads up to len - 1 bytes past the lead.
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  return CodePoint{cp, len};
}

// UTF-8 cannot be read backwards directly, so this tries the last 1, 2, 3 and 4 bytes until one
// start decodes to exactly the end. For EA B0 80 the first two tries land on continuation bytes
// and fail; the third fits.
std::optional<CodePoint> decode_last(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto cp = decode_at(s, s.size() - len);
    if (cp && cp->length == len) return cp;
  }
  return std::nullopt;
}

// Unicode white space by code point, independent of the locale, so no-break (0xA0) and ideographic
// (0x3000) spaces from pasted text are trimmed too.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// What people wrap an address in when they paste it.
bool is_wrapping(char32_t c) {
  return is_white(c) || c == U'"' || c == U'\'' || c == U'(' || c == U')' || c == U'<' || c == U'>' ||
         c == U'`' || c == U'「' || c == U'」';
}

// Trims whole code points from both ends, never part of one. Bytes that do not decode stop the
// trimming at that end and stay in the text. The result is a view into s, so the text behind it
// must outlive it.
template <class Pred>
std::string_view trim_if(std::string_view s, Pred pred) {
  while (!s.empty()) {
    auto cp = decode_at(s, 0);
    if (!cp || !pred(cp->value)) break;
    s.remove_prefix(cp->length);
  }
  while (!s.empty()) {
    auto cp = decode_last(s);
    if (!cp || !pred(cp->value)) break;
    s.remove_suffix(cp->length);
  }
  return s;
}

// --- JSON readings ----------------------------------------------------------

using jsonnum::as_i64;
using jsonnum::member_i64;

// A missing, non-numeric or misplaced value counts 0, so one odd entry does not end a whole
// listing.
double number_or_zero(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// Addition can overflow only when both numbers have the same sign, so the sign of b alone tells
// which limit to return.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Turns summed units back into coins for the answers: 150000000 becomes 1.5. Call it after the
// adding is done, not between the steps.
double whole(std::int64_t units) {
  return static_cast<double>(units) / static_cast<double>(kUnit);
}

bool is_owner_name(std::string_view name) {
  return !name.empty() && name.back() == '!';
}

// Digits only, after at most one leading plus; empty text, other characters and values above 64
// bits give nullopt. hd_chain() relies on the empty case to refuse a path that ends in a slash.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(out, 10u, &out) ||
        __builtin_add_overflow(out, static_cast<std::uint64_t>(c - '0'), &out))
      return std::nullopt;
  }
  return out;
}

Json tx_out_params(const Outpoint& o) {
  Json p = Json::array();
  p.push_back(o.txid);
  p.push_back(o.vout);
  p.push_back(true);  // an output spent in the mempool counts as gone
  return p;
}

// The true asks for the detailed form, the one that carries the "outpoints" lists outpoints_of()
// reads.
Json verbose_list_params(std::string filter) {
  Json p = Json::array();
  p.push_back(std::move(filter));
  p.push_back(true);
  return p;
}

// A pin with a reason and no address: report() then shows the token as known but not pinned.
Pin failed(std::string token, std::string why) {
  Pin p;
  p.token = std::move(token);
  p.why = std::move(why);
  return p;
}

// --- The prepared-pin store -------------------------------------------------

using Moment = std::chrono::steady_clock::time_point;

// Prepared pins by token name, each with the moment it was stored. Touch entries and broken only
// while holding lock. Nothing clears broken, so once it is set every call looks up afresh until
// the program ends.
struct ReadyStore {
  std::mutex lock;
  std::map<std::string, std::pair<Pin, Moment>> entries;
  // Set when an update failed half-way; the store then holds nothing trustworthy.
  bool broken = false;
};

// Built on first use, which the language makes safe even when several threads arrive at once.
ReadyStore& ready_store() {
  static ReadyStore store;
  return store;
}

// Guards g_clock, which now() calls while holding this lock: a clock set here must not call now()
// or set_clock_for_tests() itself, or it would wait for itself.
std::mutex g_clock_lock;
std::function<Moment()> g_clock;

Moment now() {
  std::lock_guard guard(g_clock_lock);
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

}  // namespace

// ---------------------------------------------------------------------------

std::int64_t hundred_millionths(double amount) {
  // NaN passes neither limit check below, and converting it to an integer is undefined, so it is
  // caught first.
  if (std::isnan(amount)) return 0;
  // Rounds instead of cutting off: 0.29 times 100000000 comes out just under 29000000 in a double,
  // and a plain cast would lose one unit.
  const double scaled = std::round(amount * static_cast<double>(kUnit));
  // 2^63 is exactly representable; anything at or past it saturates.
  constexpr double kTop = 9223372036854775808.0;
  if (scaled >= kTop) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, because -2^63 itself still fits in the integer type.
  if (scaled < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

std::string_view trim_space(std::string_view s) {
  return trim_if(s, is_white);
}

std::string clean_input(std::string_view pasted) {
  std::string out(trim_if(pasted, is_wrapping));
  if (out.size() >= 6) {
    std::string scheme = out.substr(0, 6);
    for (auto& c : scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme == "vezav:" || scheme == "raven:") {
      std::size_t cut = 6;
      while (cut < out.size() && out[cut] == '/')
        ++cut;
      out.erase(0, cut);
    }
  }
  if (auto q = out.find_first_of("?&#"); q != std::string::npos) out.erase(q);
  // Trims again, since removing the scheme or the query can bare new white space or quotes, as in
  // "raven: ABC ?x".
  return std::string(trim_if(out, is_wrapping));
}

// Sorts a validateaddress answer into "invalid", "mine", "watch" or "not_mine". Only "mine" gets a
// kind, and only a readable key path gets an index too.
Verdict judge(const Json& v) {
  Verdict out;
  if (!jsonnum::member_true(v, "isvalid")) {
    out.state = "invalid";
    return out;
  }
  if (jsonnum::member_true(v, "ismine")) {
    out.state = "mine";
    auto path = v.find("hdkeypath");
    if (path != v.end() && path->is_string()) {
      if (auto place = hd_chain(path->get_ref<const std::string&>())) {
        // hd_chain() lets through only 0 and 1, so anything but 0 here is the change chain.
        out.kind = place->chain == 0 ? "receive" : "change";
        out.index = place->index;
      } else {
        // The wallet gave a path but not in a shape hd_chain() reads, so the address is known as
        // derived without a place in a chain.
        out.kind = "hd";
      }
    } else {
      out.kind = "imported";
    }
    return out;
  }
  out.state = jsonnum::member_true(v, "iswatchonly") ? "watch" : "not_mine";
  return out;
}

// Takes chain and index from the last two steps of a key path, whatever its depth:
// "m/44'/175'/0'/1/7" gives chain 1, index 7. Hardening marks are ignored, so "m/0'/1'/5'" gives
// chain 1, index 5.
std::optional<HdPlace> hd_chain(std::string_view path) {
  path = trim_space(path);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Three parts are needed so that the last two are real steps: in "m/5" the chain would otherwise
  // be the "m".
  if (parts.size() < 3 || parts.front() != "m") return std::nullopt;
  auto hardless = [](std::string_view p) {
    while (!p.empty() && (p.back() == '\'' || p.back() == 'h' || p.back() == 'H'))
      p.remove_suffix(1);
    return p;
  };
  const auto chain = parse_u64(hardless(parts[parts.size() - 2]));
  const auto index = parse_u64(hardless(parts.back()));
  if (!chain || !index || *chain > 1) return std::nullopt;
  return HdPlace{*chain, *index};
}

// Flattens the listing, an object keyed by asset name, into one entry per output. Malformed
// entries are skipped one by one; only an answer that is no object at all is an error, so an empty
// wallet gives an empty list.
Result<std::vector<Outpoint>> outpoints_of(const Json& answer) {
  if (!answer.is_object()) return fail(std::string(kAssetListUnreadable));
  std::vector<Outpoint> out;
  for (const auto& [name, value] : answer.items()) {
    if (!value.is_object()) continue;
    auto list = value.find("outpoints");
    if (list == value.end() || !list->is_array()) continue;
    for (const auto& e : *list) {
      if (!e.is_object()) continue;
      auto txid = e.find("txid");
      auto vout = e.find("vout");
      if (txid == e.end() || !txid->is_string() || vout == e.end()) continue;
      std::uint64_t index = 0;
      // An index may be held as a signed or an unsigned number; both are taken, while negatives,
      // fractions and text drop the entry.
      if (vout->is_number_unsigned()) {
        index = vout->get<std::uint64_t>();
      } else if (vout->is_number_integer() && vout->get<std::int64_t>() >= 0) {
        index = static_cast<std::uint64_t>(vout->get<std::int64_t>());
      } else {
        continue;
      }
      out.push_back(Outpoint{name, txid->get<std::string>(), index, number_or_zero(e, "amount")});
    }
  }
  // Owner tokens go first because follow() may cut the list: under the limit they are looked up
  // before ordinary assets. Name, txid and vout settle the rest, so the same outputs are chosen
  // each time whatever order the node used.
  std::stable_sort(out.begin(), out.end(), [](const Outpoint& a, const Outpoint& b) {
    const bool ao = is_owner_name(a.asset);
    const bool bo = is_owner_name(b.asset);
    if (ao != bo) return ao;
    if (a.asset != b.asset) return a.asset < b.asset;
    if (a.txid != b.txid) return a.txid < b.txid;
    return a.vout < b.vout;
  });
  return out;
}

// An output already spent is answered with null, which ends here as nullopt, like any answer
// without an address list. A missing confirmation count reads as 0, thus as unconfirmed.
std::optional<Seen> seen_of(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto script = answer.find("scriptPubKey");
  if (script == answer.end() || !script->is_object()) return std::nullopt;
  auto list = script->find("addresses");
  if (list == script->end() || !list->is_array()) return std::nullopt;
  Seen seen;
  for (const auto& a : *list)
    if (a.is_string()) seen.addresses.push_back(a.get<std::string>());
  seen.confirmations = member_i64(answer, "confirmations").value_or(0);
  return seen;
}

// Asks for all outputs together, up to kFollowLimit. seen[i] belongs to outputs[i], and a failed
// call leaves nullopt in its place instead of shifting the rest. The caller sees a cut list when
// outputs is shorter than given.
rt::Task<Followed> follow(std::vector<Outpoint> outputs) {
  Followed out;
  // Counted before the cut below; otherwise the callers could not report a partial result.
  out.given = outputs.size();
  if (outputs.size() > kFollowLimit) outputs.resize(kFollowLimit);
  std::vector<rt::Task<Result<Json>>> jobs;
  jobs.reserve(outputs.size());
  for (const auto& o : outputs)
    jobs.push_back(vezav::call_rpc("gettxout", tx_out_params(o)));
  auto answers = co_await rt::when_all(std::move(jobs));
  out.seen.reserve(answers.size());
  for (const auto& a : answers)
    out.seen.push_back(a ? seen_of(*a) : std::nullopt);
  out.outputs = std::move(outputs);
  co_return out;
}

// Sums the coins at exactly this address as {confirmed, unconfirmed}; one confirmation is enough
// for the first. An answer that is not an array gives two zeros.
std::pair<double, double> rvn_at(const Json& listunspent, std::string_view address) {
  std::int64_t confirmed = 0;
  std::int64_t unconfirmed = 0;
  if (listunspent.is_array()) {
    for (const auto& e : listunspent) {
      if (!e.is_object()) continue;
      auto a = e.find("address");
      if (a == e.end() || !a->is_string() || a->get_ref<const std::string&>() != address) continue;
      const auto units = hundred_millionths(number_or_zero(e, "amount"));
      if (member_i64(e, "confirmations").value_or(0) > 0) {
        confirmed = add_saturating(confirmed, units);
      } else {
        unconfirmed = add_saturating(unconfirmed, units);
      }
    }
  }
  return {whole(confirmed), whole(unconfirmed)};
}

// Joins each output with its gettxout answer and adds up those that name the address, one row per
// asset. Outputs without an answer are left out, and a single unconfirmed output marks its whole
// row.
std::vector<AssetRow> holdings_at(std::string_view address, const std::vector<Outpoint>& outputs,
                                  const std::vector<std::optional<Seen>>& seen) {
  std::vector<AssetRow> rows;
  for (std::size_t i = 0; i < outputs.size() && i < seen.size(); ++i) {
    if (!seen[i]) continue;
    const auto& where = seen[i]->addresses;
    if (std::find(where.begin(), where.end(), address) == where.end()) continue;
    const auto& o = outputs[i];
    auto row = std::find_if(rows.begin(), rows.end(), [&](const AssetRow& r) { return r.name == o.asset; });
    if (row == rows.end()) {
      rows.push_back(AssetRow{is_owner_name(o.asset), o.asset, 0, false});
      // push_back may move the rows in memory, so the iterator is taken anew.
      row = rows.end() - 1;
    }
    row->units = add_saturating(row->units, hundred_millionths(o.amount));
    if (seen[i]->confirmations <= 0) row->unconfirmed = true;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const AssetRow& a, const AssetRow& b) {
    if (a.owner != b.owner) return a.owner;
    return a.name < b.name;
  });
  return rows;
}

Json to_json(const AssetRow& row) {
  Json out = Json::object();
  out["owner"] = row.owner;
  out["name"] = row.name;
  out["amount"] = whole(row.units);
  out["unconfirmed"] = row.unconfirmed;
  return out;
}

// Coins and assets are asked for separately, and a failure of one still leaves the other in the
// answer. That is why this returns plain Json with an "error" member rather than a Result.
rt::Task<Json> holdings(std::string address) {
  std::vector<std::string> notes;

  Json unspent_params = Json::array();
  // Lowest and highest number of confirmations: starting at 0 brings in the unconfirmed coins that
  // rvn_at() counts apart.
  unspent_params.push_back(0);
  unspent_params.push_back(9999999);
  Json only = Json::array();
  only.push_back(address);
  unspent_params.push_back(std::move(only));
  auto unspent = co_await vezav::call_rpc("listunspent", std::move(unspent_params));
  std::pair<double, double> rvn{0, 0};
  if (unspent) {
    rvn = rvn_at(*unspent, address);
  } else {
    notes.push_back(std::move(unspent.error()));
  }

  Json assets = Json::array();
  std::size_t checked = 0;
  std::size_t total = 0;
  auto listed = co_await vezav::call_rpc("listmyassets", verbose_list_params("*"));
  if (!listed) {
    notes.push_back(std::move(listed.error()));
  } else if (auto outputs = outpoints_of(*listed); !outputs) {
    notes.push_back(std::move(outputs.error()));
  } else {
    auto followed = co_await follow(std::move(*outputs));
    for (const auto& row : holdings_at(address, followed.outputs, followed.seen))
      assets.push_back(to_json(row));
    checked = followed.outputs.size();
    total = followed.given;
  }

  Json coins = Json::object();
  coins["confirmed"] = rvn.first;
  coins["unconfirmed"] = rvn.second;
  Json out = Json::object();
  out["rvn"] = std::move(coins);
  out["assets"] = std::move(assets);
  out["partial"] = checked < total;
  out["checked"] = checked;
  out["total"] = total;
  // Only the first note is passed on; when both calls fail, that is the one about the coins.
  out["error"] = notes.empty() ? Json(nullptr) : Json(notes.front());
  co_return out;
}

// Cleans the text, checks its form and only then asks the node, so plainly wrong input is answered
// "invalid" without a call. Every successful answer has the same five members, with null where
// nothing applies; holdings are fetched only for an address of this wallet.
rt::Task<Result<Json>> addr_whose(std::string pasted) {
  const std::string address = clean_input(pasted);
  Json out = Json::object();
  out["address"] = address;
  const bool plain =
      !address.empty() && address.size() <= 100 && std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      });
  if (!plain) {
    out["state"] = "invalid";
    out["kind"] = nullptr;
    out["index"] = nullptr;
    out["holdings"] = nullptr;
    co_return out;
  }
  Json params = Json::array();
  params.push_back(address);
  auto answer = co_await vezav::call_rpc("validateaddress", std::move(params));
  if (!answer) co_return fail(std::move(answer.error()));
  const Verdict v = judge(*answer);
  out["state"] = v.state;
  out["kind"] = v.kind ? Json(*v.kind) : Json(nullptr);
  out["index"] = v.index ? Json(*v.index) : Json(nullptr);
  out["holdings"] = nullptr;
  if (v.state == "mine") out["holdings"] = co_await holdings(address);
  co_return out;
}

// ---------------------------------------------------------------------------

Json Pin::report() const {
  // Three outcomes: no token needed (both members null), token pinned (true with the address), or
  // token not pinned (false with the reason). The address and reason members appear only when
  // there is a token.
  Json out = Json::object();
  if (!token) {
    out["owner_token"] = nullptr;
    out["owner_pinned"] = nullptr;
    return out;
  }
  out["owner_token"] = *token;
  out["owner_pinned"] = address.has_value();
  out["owner_address"] = address ? Json(*address) : Json(nullptr);
  out["owner_why"] = why ? Json(*why) : Json(nullptr);
  return out;
}

// Names the token the wallet must hold for an asset call, or nullopt when the call needs none or
// the name shows none. Most are owner tokens ending in "!"; qualifier and tag calls use the "#"
// name itself.
std::optional<std::string> parent_token(std::string_view method, std::string_view raw) {
  const std::string_view name = trim_space(raw);
  if (name.empty()) return std::nullopt;
  auto without_dollars = [&] {
    // A name made only of dollar signs gives npos, which min() turns into the length, so substr()
    // yields an empty text instead of throwing.
    return std::string(name.substr(std::min(name.find_first_not_of('$'), name.size())));
  };
  auto before = [&](std::size_t pos) { return std::string(name.substr(0, pos)); };

  // The marks are tried from the innermost part outwards: "A/B#C" needs "A/B!", and taking the
  // slash first would give "A!". For "A/B/C" the last slash counts, giving "A/B!". A plain root
  // name has no parent.
  if (method == "issue") {
    if (name.front() == '#' || name.front() == '$') return std::nullopt;
    if (auto p = name.find('#'); p != std::string_view::npos) return before(p) + "!";
    if (auto p = name.find('~'); p != std::string_view::npos) return before(p) + "!";
    if (auto p = name.rfind('/'); p != std::string_view::npos) return before(p) + "!";
    return std::nullopt;
  }
  if (method == "issueunique") return std::string(name) + "!";
  if (method == "reissue" || method == "issuerestrictedasset") return without_dollars() + "!";
  if (method == "freezeaddress" || method == "unfreezeaddress" || method == "freezerestrictedasset" ||
      method == "unfreezerestrictedasset") {
    auto base = without_dollars();
    if (base.empty()) return std::nullopt;
    return base + "!";
  }
  // The parent is a qualifier, not an owner token, so no "!" is added: "#A/#B" needs "#A". Without
  // a slash there is no parent.
  if (method == "issuequalifierasset") {
    const auto p = name.rfind('/');
    if (p == std::string_view::npos || p == 0) return std::nullopt;
    return before(p);
  }
  if (method == "addtagtoaddress" || method == "removetagfromaddress") {
    if (name.front() == '#') return std::string(name);
    std::string tag = "#" + std::string(name);
    // Each level of a qualifier carries its own mark, so "A/B" becomes "#A/#B".
    if (auto p = tag.find('/'); p != std::string::npos) tag.replace(p, 1, "/#");
    return tag;
  }
  return std::nullopt;
}

// Maps the kinds used for preparing to the method rules in parent_token(). Both ways must lead to
// the same token text, since that text is the key under which owner_pin() finds the prepared pin.
std::optional<std::string> ready_token(std::string_view kind, std::string_view name) {
  if (kind == "sub" || kind == "unique") return parent_token("issue", name);
  if (kind == "bulk") return parent_token("issueunique", name);
  if (kind == "reissue") return parent_token("reissue", name);
  if (kind == "qualifier") {
    if (!name.empty() && name.front() == '#') return parent_token("issuequalifierasset", name);
    // The mark is added when left out: "A/B" becomes "#A/B" and gives "#A", while "A" alone gives
    // nothing.
    return parent_token("issuequalifierasset", "#" + std::string(name));
  }
  if (kind == "restricted") return parent_token("issuerestrictedasset", name);
  return std::nullopt;
}

// Uses up a prepared pin if a fresh one exists, else searches now. The prepared one may also be a
// firm refusal such as "many" or "not_mine", which is handed over without a new search.
rt::Task<Pin> owner_pin(std::string method, std::string name) {
  auto token = parent_token(method, name);
  if (!token) co_return Pin{};
  if (auto prepared = take_ready(*token)) co_return std::move(*prepared);
  co_return co_await locate(std::move(*token));
}

// Searches the wallet for the one address that holds the token. The checks run from listing to
// outputs to owner, and the first that fails ends the search with its reason; any failed node call
// gives "unknown", never a guess.
rt::Task<Pin> locate(std::string token) {
  auto listed = co_await vezav::call_rpc("listmyassets", verbose_list_params(token));
  if (!listed) co_return failed(std::move(token), "unknown");
  auto all = outpoints_of(*listed);
  if (!all) co_return failed(std::move(token), "unknown");
  std::vector<Outpoint> mine;
  for (auto& o : *all)
    if (o.asset == token) mine.push_back(std::move(o));
  if (mine.size() > kLocateLimit) co_return failed(std::move(token), "many");

  std::vector<std::optional<Seen>> seen;
  for (const auto& o : mine) {
    auto answer = co_await vezav::call_rpc("gettxout", tx_out_params(o));
    if (!answer) co_return failed(std::move(token), "unknown");
    seen.push_back(seen_of(*answer));
  }
  auto holder = pin_from(seen);
  if (!holder) co_return failed(std::move(token), std::move(holder.error()));

  Json params = Json::array();
  params.push_back(*holder);
  auto verdict = co_await vezav::call_rpc("validateaddress", std::move(params));
  if (!verdict) co_return failed(std::move(token), "unknown");
  // An address is pinned only if the wallet owns it; watch-only does not count, as judge() calls
  // that "watch".
  if (judge(*verdict).state != "mine") co_return failed(std::move(token), "not_mine");
  Pin pin;
  pin.token = std::move(token);
  pin.address = std::move(*holder);
  co_return pin;
}

// All outputs must sit at one address. One unreadable output makes the result "unknown" even if
// two addresses were already seen, because the count happens only after the whole list has been
// read.
std::expected<std::string, std::string> pin_from(const std::vector<std::optional<Seen>>& seen) {
  if (seen.empty()) return std::unexpected(std::string("not_found"));
  std::vector<std::string> distinct;
  for (const auto& s : seen) {
    if (!s || s->addresses.empty()) return std::unexpected(std::string("unknown"));
    for (const auto& a : s->addresses)
      if (std::find(distinct.begin(), distinct.end(), a) == distinct.end()) distinct.push_back(a);
  }
  if (distinct.size() == 1) return distinct.front();
  return std::unexpected(std::string("many"));
}

// Puts the address into the method's change position, counted from 0: place 2 is the third
// parameter of freezeaddress. It only overwrites a value that is already there, so the caller must
// pass the list filled up to that place; shorter lists and other methods come back unchanged.
Json with_change(std::string_view method, Json params, std::string_view change) {
  std::optional<std::size_t> place;
  if (method == "issue" || method == "reissue" || method == "issuequalifierasset") {
    place = 3;
  } else if (method == "issueunique" || method == "issuerestrictedasset") {
    place = 4;
  } else if (method == "freezeaddress" || method == "unfreezeaddress" || method == "addtagtoaddress" ||
             method == "removetagfromaddress") {
    place = 2;
  } else if (method == "freezerestrictedasset" || method == "unfreezerestrictedasset") {
    place = 1;
  }
  if (place && params.is_array() && params.size() > *place) params[*place] = std::string(change);
  return params;
}

Json issued(std::string_view txid, const Pin& pin) {
  Json out = pin.report();
  out["txid"] = std::string(txid);
  return out;
}

void keep_ready(const Pin& pin) {
  if (!pin.token) return;
  // Read before the store lock is taken, so the clock lock and the store lock are never held
  // together.
  const Moment kept = now();
  auto& store = ready_store();
  std::lock_guard guard(store.lock);
  if (store.broken) return;
  try {
    // A look-up that could not tell (the node may just have been busy) must not
    // stand in for the next one, and neither may the older pin it was meant to
    // renew: the asset call then looks afresh.
    if (pin.why && *pin.why == "unknown") {
      store.entries.erase(*pin.token);
    } else {
      store.entries.insert_or_assign(*pin.token, std::make_pair(pin, kept));
    }
  } catch (...) {
    store.broken = true;
  }
}

// Hands a pin out at most once: the entry is erased before its age is checked, so an expired one
// goes too. An asset call can move the token, which would make a second use of the same pin stale.
std::optional<Pin> take_ready(const std::string& token) {
  const Moment at = now();
  auto& store = ready_store();
  std::lock_guard guard(store.lock);
  if (store.broken) return std::nullopt;
  auto it = store.entries.find(token);
  if (it == store.entries.end()) return std::nullopt;
  auto [pin, kept] = std::move(it->second);
  store.entries.erase(it);
  if (std::chrono::duration_cast<std::chrono::seconds>(at - kept) >= kReadyLife) return std::nullopt;
  return pin;
}

// An empty function brings the steady clock back.
void set_clock_for_tests(std::function<Moment()> clock) {
  std::lock_guard guard(g_clock_lock);
  g_clock = std::move(clock);
}

// One row per owner token with all addresses it was seen at. Unlike in holdings_at(), an output
// without an answer still adds to the amount and is counted in "unknown", so the reader can tell
// that the address list may be incomplete.
Json owner_places(const std::vector<Outpoint>& outputs, const std::vector<std::optional<Seen>>& seen) {
  struct Row {
    std::string name;
    std::int64_t units = 0;
    std::vector<std::string> addresses;
    bool unconfirmed = false;
    std::uint64_t unknown = 0;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < outputs.size() && i < seen.size(); ++i) {
    const auto& o = outputs[i];
    if (!is_owner_name(o.asset)) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.name == o.asset; });
    if (row == rows.end()) {
      rows.emplace_back().name = o.asset;
      row = rows.end() - 1;
    }
    row->units = add_saturating(row->units, hundred_millionths(o.amount));
    if (!seen[i]) {
      ++row->unknown;
      continue;
    }
    for (const auto& a : seen[i]->addresses)
      if (std::find(row->addresses.begin(), row->addresses.end(), a) == row->addresses.end())
        row->addresses.push_back(a);
    if (seen[i]->confirmations <= 0) row->unconfirmed = true;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  Json out = Json::array();
  for (const auto& r : rows) {
    Json row = Json::object();
    row["name"] = r.name;
    row["amount"] = whole(r.units);
    row["addresses"] = r.addresses;
    row["unconfirmed"] = r.unconfirmed;
    row["unknown"] = r.unknown;
    out.push_back(std::move(row));
  }
  return out;
}

// Always searches anew, even if a pin is already stored, and then replaces it. Tokens are the key,
// so preparing a sub-asset "A/B" and preparing a reissue of "A" share the entry "A!".
rt::Task<Json> owner_pin_ready(std::string kind, std::string name) {
  auto token = ready_token(kind, name);
  if (!token) co_return Pin{}.report();
  Pin pin = co_await locate(std::move(*token));
  keep_ready(pin);
  co_return pin.report();
}

rt::Task<Result<Json>> owner_tokens_where() {
  auto listed = co_await vezav::call_rpc("listmyassets", verbose_list_params("*"));
  if (!listed) co_return fail(std::move(listed.error()));
  auto all = outpoints_of(*listed);
  if (!all) co_return fail(std::move(all.error()));
  std::vector<Outpoint> tokens;
  // Filtered before follow(), so its limit is spent on owner tokens alone and "partial" speaks
  // only of them.
  for (auto& o : *all)
    if (is_owner_name(o.asset)) tokens.push_back(std::move(o));
  auto followed = co_await follow(std::move(tokens));
  Json out = Json::object();
  out["tokens"] = owner_places(followed.outputs, followed.seen);
  out["partial"] = followed.outputs.size() < followed.given;
  co_return out;
}

// The names in braces are the argument names of each command and stand in the same order as the
// lambda's parameters.
void register_commands(lib::Table& table) {
  table.task("addr_whose", {"address"}, [](std::string address) { return addr_whose(std::move(address)); });
  table.task("owner_pin_ready", {"kind", "name"}, [](std::string kind, std::string name) {
    return owner_pin_ready(std::move(kind), std::move(name));
  });
  table.task("owner_tokens_where", {}, [] { return owner_tokens_where(); });
}

}  // namespace whose
