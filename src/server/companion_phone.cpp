/*
 * Turns a transaction code into a checked transaction, shows what it would pay and sends it once
 * confirmed. join puts a split code back into one text; parse reads such a text as a URL and walks
 * the raw bytes with a Cursor; review_body compares the result with the node's own decoding, then
 * adds assets and fee. send parses the code again and relays it only when its ID equals the one
 * the caller expects, so review and send share no state. The review and its fee look-up each run
 * under a time limit through within, while the broadcast does not.
 */
#include "server/companion_phone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <sodium.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "node/electrum.h"
#include "shell/lib.h"

namespace companion::phone {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kHexDigitsMax = 200000;
// The byte count of 200000 hex digits, so a greater length could not fit into an accepted
// transaction anyway.
constexpr std::uint64_t kCompactMax = 100000;
constexpr std::uint64_t kCountMax = 1000;
constexpr std::uint64_t kValueLimit = std::uint64_t{1} << 53;
// fee_of makes one node call for each input, so this bounds the calls spent on a fee.
constexpr std::size_t kFeeInputsMax = 20;
constexpr std::uint64_t kSatsPerRvn = 100'000'000;
// The head of a fragment's data is 8 bytes of code ID, one byte of index and one byte of total;
// that single byte is also why a code has at most 255 fragments.
constexpr std::size_t kFragmentHead = 10;
constexpr std::size_t kFragmentsMax = 255;

std::string malformed() {
  return std::string(kMalformed);
}

// ---------------------------------------------------------------------------
// The URL forms, read as a browser's URL parser reads them

// The parts of "<scheme>://<authority><rest>" that the two code forms allow:
// a host and a query, nothing else.
struct Url {
  std::string scheme;  // lower case
  // Kept in the case it was written, so "Transaction" does not pass for "transaction" in parse.
  std::string host;
  std::string query;  // after "?", without it
};

bool c0_or_space(char c) {
  // Where char is signed, a byte of 0x80 or more would be negative and count as a space without
  // the cast.
  return static_cast<unsigned char>(c) <= 0x20;
}

// The text as a URL parser reads it: C0 controls and spaces trimmed at both
// ends, tabs and line breaks inside dropped.
std::string url_text(std::string_view text) {
  while (!text.empty() && c0_or_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back()))
    text.remove_suffix(1);
  std::string s;
  s.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  return s;
}

// The lower-case scheme before the first ":", when there is one.
std::optional<std::string> scheme_of(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A digit, "+", "-" or "." may follow the first letter but not open the scheme, so "1a:" has
    // none.
    if (!alpha && (i == 0 || !other)) return std::nullopt;
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return scheme;
}

// Nothing when the text is not of that form (a path, a fragment, a port or
// credentials that are not empty, no "//" after the scheme).
std::optional<Url> read_url(std::string_view text) {
  // The views below look into s, so host and query are copied out before it goes.
  const std::string s = url_text(text);
  auto scheme = scheme_of(s);
  if (!scheme) return std::nullopt;
  Url url;
  url.scheme = std::move(*scheme);
  // scheme_of keeps one character for each it reads, so the scheme's length is also the position
  // of the ":" in s.
  std::string_view rest = std::string_view(s).substr(url.scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // "@host" and ":@host" pass as having no credentials; "user@host" does not.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto credentials = authority.substr(0, at);
    if (!credentials.empty() && credentials != ":") return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
    // An empty port is no port; any other is one, or no URL at all.
    if (port + 1 != authority.size()) return std::nullopt;
    authority.remove_suffix(1);
  }
  url.host = std::string(authority);
  if (!rest.starts_with('?')) return std::nullopt;
  rest.remove_prefix(1);
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  url.query = std::string(rest);
  return url;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space; "%" and two hex digits is that byte, any other "%" stays.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A Base64 "+" in a query must therefore be written "%2B": a bare one arrives as a space,
    // which base64_decode refuses.
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits first and decodes after, so an escaped "%26" or "%3D" stays inside its value. Empty items
// vanish and a missing "=" gives an empty value: "a&&b=1=2" gives ("a", "") and ("b", "1=2").
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const auto amp = query.find('&');
    const auto item = query.substr(0, amp);
    if (!item.empty()) {
      // Only the first "=" splits, which leaves the Base64 padding of "d=QUI=" in the value.
      const auto eq = item.find('=');
      pairs.emplace_back(form_decode(item.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

// Standard Base64 with "=" padding, whole groups only and canonical: the
// bits a padded group leaves over are zero, as every encoder writes them.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // libsodium reads a byte above 0x7F as the character of its low seven bits
  // (0xAF as "/"), so a damaged code would decode to other bytes unnoticed.
  for (const char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
  // Room for whole groups: 8 characters need at most 6 bytes, and the resize below drops what
  // padding left unused.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still return 0, so the end
  // has to be compared as well.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// A decimal of at most three digits.
std::optional<std::size_t> small_number(std::string_view text) {
  // Three digits leave no room for overflow. Leading zeros are accepted, so "007" is 7.
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// ---------------------------------------------------------------------------
// The transaction

std::optional<std::uint64_t> little_endian(Cursor& c, std::size_t n) {
  // Callers pass n of at most 8, the width of the result. pos never passes the end, so the
  // subtraction cannot wrap, and a short read leaves the cursor where it was.
  if (c.bytes.size() - c.pos < n) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= std::uint64_t{c.bytes[c.pos + i]} << (8 * i);
  c.pos += n;
  return v;
}

// Compares n with the bytes left instead of adding it to pos, so a huge n cannot overflow the
// test.
bool skip(Cursor& c, std::uint64_t n) {
  if (c.bytes.size() - c.pos < n) return false;
  c.pos += static_cast<std::size_t>(n);
  return true;
}

// Walks version, inputs, outputs and lock time in wire order. The text is taken by value and ends
// up unchanged in the result, so the bytes checked here are the ones that send relays.
Result<Signed> read_transaction(std::string hex_text) {
  Signed out;
  const auto bytes = hex::decode(hex_text);
  if (!bytes || bytes->size() < 4) return fail(malformed());
  Cursor c{*bytes, 0};
  const auto version = little_endian(c, 4);
  // The length test above guarantees these four bytes, so version holds a value.
  if (*version != 1 && *version != 2) return fail(malformed());
  const auto inputs = compact(c);
  // Refusing a count of zero also turns away the segregated-witness form, whose marker byte is 0
  // at this place.
  if (!inputs || *inputs < 1 || *inputs > kCountMax) return fail(malformed());
  std::set<std::pair<std::string, std::uint32_t>> seen;
  for (std::uint64_t i = 0; i < *inputs; ++i) {
    // 36 bytes are the previous transaction's ID and its 4-byte output index; with them present,
    // the little_endian below cannot come back empty.
    if (c.bytes.size() - c.pos < 36) return fail(malformed());
    std::array<std::uint8_t, 32> id{};
    std::copy_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(c.pos), 32, id.begin());
    c.pos += 32;
    // The wire holds the ID in the reverse of the byte order in which the node's calls take it.
    std::ranges::reverse(id);
    Input input{hex::encode(std::span<const std::uint8_t>(id)),
                static_cast<std::uint32_t>(*little_endian(c, 4))};
    const auto script = compact(c);
    // An input with an empty script is refused as unsigned; the four bytes skipped after the
    // script are the sequence number.
    if (!script || *script == 0 || !skip(c, *script) || !skip(c, 4)) return fail(malformed());
    // The same output listed twice would have its value added twice in fee_of.
    if (!seen.emplace(input.txid, input.vout).second) return fail(malformed());
    out.inputs.push_back(std::move(input));
  }
  const auto outputs = compact(c);
  if (!outputs || *outputs < 1 || *outputs > kCountMax) return fail(malformed());
  for (std::uint64_t i = 0; i < *outputs; ++i) {
    const auto value = little_endian(c, 8);
    if (!value || *value >= kValueLimit) return fail(malformed());
    const auto length = compact(c);
    if (!length) return fail(malformed());
    const std::size_t from = c.pos;
    if (!skip(c, *length)) return fail(malformed());
    out.outputs.push_back(SignedOutput{*value, std::vector<std::uint8_t>(c.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                                         c.bytes.begin() + static_cast<std::ptrdiff_t>(c.pos))});
  }
  // The last four bytes are the lock time, and a single byte left over refuses the whole
  // transaction.
  if (!skip(c, 4) || c.pos != c.bytes.size()) return fail(malformed());
  out.hex = std::move(hex_text);
  return out;
}

// ---------------------------------------------------------------------------
// Time limits

template <class T>
struct Race {
  // A piece of work and its timer race here: whichever calls settle first fixes value and wakes
  // the waiter. Both coroutines and within hold the race by shared_ptr, so the loser can still
  // finish after within has returned.
  explicit Race(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  // Declared before timer, because members are built in this order and timer is built from the
  // strand.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::mutex mutex;
  bool settled = false;
  std::optional<T> value;
  rt::detail::Wakeup wakeup;

  void settle(std::optional<T> given) {
    {
      std::lock_guard lock(mutex);
      // The later caller must change nothing: within may already have moved value out.
      if (settled) return;
      settled = true;
      value = std::move(given);
    }
    // Wakes outside the lock, since within takes the same mutex once it resumes.
    wakeup.wake();
  }
};

template <class T>
rt::Task<void> race_work(std::shared_ptr<Race<T>> race, rt::Task<T> work) {
  std::optional<T> got;
  // An exception becomes an empty result, so the waiter is woken at once instead of sitting out
  // the limit.
  try {
    got.emplace(co_await std::move(work));
  } catch (...) {
    got.reset();
  }
  race->settle(std::move(got));
  // The cancel goes through the strand because race_timer uses the timer there, and a steady_timer
  // must not be used from two threads at once.
  asio::post(race->strand, [race] { race->timer.cancel(); });
}

template <class T>
rt::Task<void> race_timer(std::shared_ptr<Race<T>> race) {
  boost::system::error_code ec;
  co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // A cancelled wait carries an error and settles nothing.
  if (!ec) race->settle(std::nullopt);
}

// The work's result, or nothing when the limit came first (or it failed
// unexpectedly). Work cut off runs on to its own end unseen: its node calls
// only read and carry the gateway's own time limits.
template <class T>
rt::Task<std::optional<T>> within(std::chrono::milliseconds limit, rt::Task<T> work) {
  auto race = std::make_shared<Race<T>>(rt::io().get_executor());
  // Set before the timer coroutine starts, as a new expiry would cancel a wait already in
  // progress.
  race->timer.expires_after(limit);
  asio::co_spawn(race->strand, race_timer(race), asio::detached);
  rt::spawn(race_work(race, std::move(work)));
  co_await race->wakeup.wait();
  std::lock_guard lock(race->mutex);
  co_return std::move(race->value);
}

// ---------------------------------------------------------------------------
// The review

bool mainnet_address(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < 26 || text.size() > 35) return false;
  const auto payload = electrum::base58check(text);
  // The decoded payload is one version byte and a 20-byte hash, and the version must be one of the
  // two values accepted here.
  return payload && payload->size() == 21 && ((*payload)[0] == 60 || (*payload)[0] == 122);
}

// The inputs' total from the node's unspent outputs, less the outputs: nothing
// when any input is unknown, spent or odd, or the sums do not fit.
rt::Task<std::optional<std::uint64_t>> fee_of(ChainRpc node, Signed tx) {
  // node and tx are the coroutine's own copies, which it needs because within may return first and
  // leave it running.
  if (tx.inputs.size() > kFeeInputsMax) co_return std::nullopt;
  std::uint64_t in = 0;
  for (const Input& input : tx.inputs) {
    Json params = Json::array();
    params.push_back(input.txid);
    params.push_back(input.vout);
    // The third parameter makes gettxout look at the mempool too, so an unconfirmed output is
    // found and one already spent there is not.
    params.push_back(true);
    const auto coin = co_await node("gettxout", std::move(params));
    if (!coin || !coin->is_object()) co_return std::nullopt;
    const auto value = coin->find("value");
    if (value == coin->end() || !value->is_number()) co_return std::nullopt;
    const double sats = value->get<double>() * static_cast<double>(kSatsPerRvn);
    if (!std::isfinite(sats) || sats < 0 || sats > 9007199254740991.0) co_return std::nullopt;
    // The product can miss a whole satoshi by rounding: 0.29 becomes 28999999.999999996 and still
    // counts as 29000000. A gap above 0.01 means the value was no whole number of satoshis.
    const double whole = std::round(sats);
    if (std::fabs(sats - whole) > 0.01) co_return std::nullopt;
    const auto add = static_cast<std::uint64_t>(whole);
    if (in > UINT64_MAX - add) co_return std::nullopt;
    in += add;
  }
  std::uint64_t out = 0;
  for (const SignedOutput& o : tx.outputs) {
    if (out > UINT64_MAX - o.value) co_return std::nullopt;
    out += o.value;
  }
  // The unsigned subtraction below would wrap to a huge fee if the outputs exceeded the inputs.
  if (in < out) co_return std::nullopt;
  co_return in - out;
}

// The code is parsed and its ID computed before the node is asked anything, so a damaged code gets
// the same refusal whether or not the node is running.
rt::Task<Result<Json>> review_body(ChainRpc node, std::string code, Limits limits) {
  auto parsed = parse(code);
  if (!parsed) co_return fail(std::move(parsed.error()));
  const auto id = txid(parsed->hex);
  if (!id) co_return fail(malformed());

  const auto info = co_await node("getblockchaininfo", Json::array());
  if (!info) co_return fail(std::string(kNoServer));
  // A node that answered with anything but the main chain is on another chain, not down.
  if (!info->is_object()) co_return fail(std::string(kMainnetOnly));
  const auto chain = info->find("chain");
  if (chain == info->end() || *chain != "main") co_return fail(std::string(kMainnetOnly));
  const auto ibd = info->find("initialblockdownload");
  // Only an explicit false passes; a missing flag counts as still syncing.
  if (ibd == info->end() || *ibd != false) co_return fail(std::string(kSyncing));

  Json hex_param = Json::array();
  hex_param.push_back(parsed->hex);
  const auto decoded = co_await node("decoderawtransaction", std::move(hex_param));
  if (!decoded || !decoded->is_object()) co_return fail(malformed());
  const auto vout = decoded->find("vout");
  const auto decoded_id = decoded->find("txid");
  // The node's reading must agree with ours in ID, number of outputs and, below, each script.
  // Otherwise the addresses shown could belong to other outputs than the amounts beside them.
  if (vout == decoded->end() || !vout->is_array() || decoded_id == decoded->end() || *decoded_id != *id ||
      vout->size() != parsed->outputs.size())
    co_return fail(malformed());

  Json outputs = Json::array();
  for (std::size_t n = 0; n < parsed->outputs.size(); ++n) {
    const SignedOutput& out = parsed->outputs[n];
    const Json& entry = (*vout)[n];
    // On a const Json, operator[] with a missing key is undefined, so contains has to come first.
    const Json* spk = entry.is_object() && entry.contains("scriptPubKey") ? &entry["scriptPubKey"] : nullptr;
    const Json* script_hex = spk != nullptr && spk->is_object() && spk->contains("hex") ? &(*spk)["hex"] : nullptr;
    if (script_hex == nullptr || *script_hex != hex::encode(std::span<const std::uint8_t>(out.script)))
      co_return fail(malformed());
    // Stays empty for a script to which the node gives no address; such an output is still listed.
    Json addresses = Json::array();
    if (spk->contains("addresses") && (*spk)["addresses"].is_array()) {
      for (const Json& a : (*spk)["addresses"]) {
        if (!mainnet_address(a)) co_return fail(std::string(kMainnetOnly));
        addresses.push_back(a);
      }
    }
    const auto asset = displayed_asset(out.script);
    Json item = Json::object();
    item["index"] = n;
    item["addresses"] = std::move(addresses);
    item["rvn"] = amount_text(out.value);
    // False means the script could not be read; true with a null "asset" means an output that
    // carries none.
    item["assetKnown"] = asset.has_value();
    item["asset"] = asset && *asset ? **asset : Json(nullptr);
    outputs.push_back(std::move(item));
  }

  Json id_params = Json::array();
  id_params.push_back(*id);
  id_params.push_back(true);
  const auto known = co_await node("getrawtransaction", std::move(id_params));
  // A found transaction is already known to the node. Of the failures, only -5, the node's answer
  // for an ID it cannot find, lets the review go on; another error says nothing about the
  // transaction.
  if (known && !known->is_null()) co_return fail(std::string(kKnown));
  if (!known && known.error().code != -5) co_return fail(std::string(kNoServer));

  const auto fee = co_await within(limits.fee, fee_of(node, *parsed));
  Json answer = Json::object();
  answer["hex"] = parsed->hex;
  answer["txid"] = *id;
  answer["outputs"] = std::move(outputs);
  // The outer optional is empty when the time limit passed, the inner one when fee_of could not
  // settle a fee. Both show as null, so the review stands without a fee.
  answer["fee"] = fee && *fee ? Json(amount_text(**fee)) : Json(nullptr);
  co_return answer;
}

}  // namespace

// Each number has one accepted form, the shortest: "fd fc 00" is refused because 252 fits in one
// byte, and "fe a0 86 01 00" is 100000, the largest allowed. The 0xff form is refused outright, as
// its shortest-form values all lie above that limit.
Result<std::uint64_t> compact(Cursor& c) {
  const auto first = little_endian(c, 1);
  if (!first) return fail(malformed());
  if (*first < 0xfd) return *first;
  if (*first == 0xfd) {
    const auto v = little_endian(c, 2);
    if (!v || *v < 0xfd) return fail(malformed());
    return *v;
  }
  if (*first == 0xfe) {
    const auto v = little_endian(c, 4);
    if (!v || *v < 0x10000 || *v > kCompactMax) return fail(malformed());
    return *v;
  }
  return fail(malformed());
}

Result<Signed> parse(std::string_view code) {
  if (code.size() > kCodeMax) return fail(malformed());
  const auto url = read_url(code);
  if (!url || url->scheme != "sablewick" || url->host != "transaction") return fail(malformed());
  const auto pairs = form_pairs(url->query);
  // The two pairs may come in either order; a repeated or unknown key falls into the last branch
  // of the loop.
  if (pairs.size() != 2) return fail(malformed());
  // Both pointers look into pairs, which must stay alive and unchanged until the hex is copied.
  const std::string* version = nullptr;
  const std::string* hex_text = nullptr;
  for (const auto& [key, value] : pairs) {
    if (key == "v" && version == nullptr) {
      version = &value;
    } else if (key == "hex" && hex_text == nullptr) {
      hex_text = &value;
    } else {
      return fail(malformed());
    }
  }
  if (version == nullptr || *version != "1" || hex_text == nullptr) return fail(malformed());
  // Lower case from here on, so the same transaction yields the same text however its code was
  // written.
  std::string lower = *hex_text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.size() < 2 || lower.size() > kHexDigitsMax || lower.size() % 2 != 0) return fail(malformed());
  return read_transaction(std::move(lower));
}

Result<std::string> join(std::string_view pasted) {
  if (pasted.size() > kPasteMax) return fail(malformed());
  std::vector<std::string_view> lines;
  for (std::string_view rest = pasted; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The trim also takes the "\r" of a line that ended in "\r\n".
    while (!line.empty() && c0_or_space(line.front()))
      line.remove_prefix(1);
    while (!line.empty() && c0_or_space(line.back()))
      line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  // The split form is told by its scheme alone; what follows must then be right.
  auto is_fragment = [](std::string_view line) { return scheme_of(url_text(line)) == "zulto"; };
  // Text of another form goes back untouched and unjudged, so a plain transaction code passes
  // through.
  if (lines.empty() || !is_fragment(lines.front())) return std::string(pasted);

  struct Piece {
    std::string fid;
    std::size_t index = 0;
    std::size_t total = 0;
    std::string share;
  };
  std::optional<std::string> whole;
  std::vector<Piece> pieces;
  for (const std::string_view line : lines) {
    const auto url = read_url(line);
    if (!url || url->scheme != "zulto" || url->host != "mesh") return fail(malformed());
    std::map<std::string, std::string> keys;
    for (auto& [key, value] : form_pairs(url->query)) {
      if (key != "v" && key != "d" && key != "fid" && key != "i" && key != "t") return fail(malformed());
      if (!keys.emplace(std::move(key), std::move(value)).second) return fail(malformed());
    }
    // Every key is at most once; a missing one reads as empty.
    auto key = [&keys](const char* name) -> std::string_view {
      const auto it = keys.find(name);
      return it == keys.end() ? std::string_view() : std::string_view(it->second);
    };
    if (key("v") != "1" || !keys.contains("d")) return fail(malformed());
    const auto data = base64_decode(key("d"));
    if (!data) return fail(malformed());
    // Two keys can only be "v" and "d", since both were just found; in the same way five keys
    // further down mean all five names are there.
    if (keys.size() == 2) {
      // The whole code in one line.
      if (lines.size() != 1 || data->size() > kCodeMax) return fail(malformed());
      whole = *data;
      continue;
    }
    if (keys.size() != 5) return fail(malformed());
    const std::string_view fid = key("fid");
    const auto index = small_number(key("i"));
    const auto total = small_number(key("t"));
    if (fid.size() != 16 || !index || !total || *total < 1 || *total > kFragmentsMax || *index >= *total)
      return fail(malformed());
    // The head inside the data repeats the query's values and must agree with them: for i=1 and
    // t=3, bytes 8 and 9 are 1 and 3, and the share starts at byte 10.
    const auto fid_bytes = hex::decode(fid);
    if (!fid_bytes || data->size() < kFragmentHead) return fail(malformed());
    if (!std::equal(fid_bytes->begin(), fid_bytes->end(), data->begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) ||
        static_cast<std::uint8_t>((*data)[8]) != *index || static_cast<std::uint8_t>((*data)[9]) != *total)
      return fail(malformed());
    // Encoding the bytes again makes a fid written in capitals equal to the same one in small
    // letters.
    pieces.push_back(Piece{hex::encode(std::span<const std::uint8_t>(*fid_bytes)), *index, *total,
                           data->substr(kFragmentHead)});
  }
  if (whole) return *whole;

  // pieces cannot be empty here: each line has either failed, set whole or added a piece.
  std::vector<std::optional<std::string>> shares(pieces.front().total);
  for (Piece& p : pieces) {
    // One code at a time: every fragment names the same code and count.
    if (p.fid != pieces.front().fid || p.total != pieces.front().total) return fail(malformed());
    // Placing shares by index lets the lines come in any order. A fragment pasted twice is
    // accepted when both copies are equal.
    auto& slot = shares[p.index];
    if (slot && *slot != p.share) return fail(malformed());
    slot = std::move(p.share);
  }
  std::string text;
  for (const auto& share : shares) {
    if (!share) return fail(std::string(kMissingPieces));
    text += *share;
    if (text.size() > kCodeMax) return fail(malformed());
  }
  // The fid is the start of the whole text's SHA-256, so shares that fit together by number but
  // not by content are caught here.
  const auto digest = digest::sha256(std::string_view(text));
  if (hex::encode(std::span<const std::uint8_t>(digest.data(), 8)) != pieces.front().fid) return fail(malformed());
  return text;
}

Result<std::optional<Json>> displayed_asset(std::span<const std::uint8_t> script) {
  // Pay-to-script-hash is answered first because script_asset knows only plain
  // pay-to-public-key-hash and asset outputs.
  if (script.size() == 23 && script[0] == 0xa9 && script[1] == 0x14 && script[22] == 0x87)
    return std::optional<Json>();
  const auto asset = script_asset(script);
  if (!asset) return fail(std::string(kUnsupportedOutput));
  if (!*asset) return std::optional<Json>();
  // The raw amount is read from the payload itself: a double cannot carry
  // every amount of eight decimals.
  const std::size_t data = script.size() > 27 && script[26] == 0x4c ? 28 : 27;
  // The payload is a 4-byte marker, one byte of name length, the name and 8 bytes of amount. With
  // data at 27 and a 4-byte name, the amount starts at 36 and the script needs at least 44 bytes.
  if (script.size() < data + 5) return fail(std::string(kUnsupportedOutput));
  const std::size_t name_length = script[data + 4];
  // Stands for an "rvno" payload, from which no amount is read: it is shown as "1.00000000".
  std::uint64_t raw = kSatsPerRvn;
  const std::string_view marker(reinterpret_cast<const char*>(script.data() + data), 4);
  if (marker != "rvno") {
    const std::size_t at = data + 5 + name_length;
    if (script.size() < at + 8) return fail(std::string(kUnsupportedOutput));
    raw = 0;
    for (std::size_t i = 0; i < 8; ++i)
      raw |= std::uint64_t{script[at + i]} << (8 * i);
  }
  Json shown = Json::object();
  shown["name"] = (*asset)->name;
  shown["quantity"] = amount_text(raw);
  return std::optional<Json>(std::move(shown));
}

// Integer arithmetic keeps each digit: 5 gives "0.00000005" and 150000001 gives "1.50000001". The
// remainder has at most 8 digits, so the padding count cannot drop below zero.
std::string amount_text(std::uint64_t sats) {
  std::string fraction = std::to_string(sats % kSatsPerRvn);
  fraction.insert(0, 8 - fraction.size(), '0');
  return std::to_string(sats / kSatsPerRvn) + "." + fraction;
}

std::string relay_error(const vezav::RpcFailure& failure) {
  const bool known_text = failure.message.find("txn-already-in-mempool") != std::string::npos ||
                          failure.message.find("already in block chain") != std::string::npos;
  // The text is tested before the codes, so a -26 whose message says "txn-already-in-mempool" is
  // reported as known and not as rejected.
  if (known_text || failure.code == -27) return std::string(kKnown);
  if (failure.code == -26) return std::string(kRejected);
  if (failure.code == -25) return std::string(kMissingInputs);
  if (failure.code == -22) return std::string(kMalformed);
  // Other codes prove neither acceptance nor refusal, so the user is told to check the ID before
  // sending again.
  return std::string(kUnknownOutcome);
}

rt::Task<Result<Json>> review(ChainRpc node, std::string code, Limits limits) {
  auto answer = co_await within(limits.review, review_body(std::move(node), std::move(code), limits));
  // Empty when the limit passed or the work threw; both are told as a node that does not answer.
  if (!answer) co_return fail(std::string(kNoServer));
  co_return std::move(*answer);
}

rt::Task<Result<Json>> send(ChainRpc node, std::string code, std::string expected_txid, bool confirmed) {
  if (!confirmed) co_return fail(std::string(kNotConfirmed));
  auto parsed = parse(code);
  if (!parsed) co_return fail(std::move(parsed.error()));
  const auto id = txid(parsed->hex);
  // Ties the send to the transaction the caller saw: a code with another ID is refused before the
  // node is asked. The ID is in lower case, so an expected one in capitals does not match.
  if (!id || *id != expected_txid) co_return fail(malformed());
  auto sent = co_await broadcast(std::move(node), parsed->hex);
  if (!sent) {
    if (const auto* failure = std::get_if<vezav::RpcFailure>(&sent.error())) co_return fail(relay_error(*failure));
    const auto& text = std::get<std::string>(sent.error());
    // Only a node that was never asked is "not sent"; every other refusal
    // leaves the outcome open.
    co_return fail(text == kNotSynced ? std::string(kNotSynced) : std::string(kUnknownOutcome));
  }
  if (*sent != *id) co_return fail(std::string(kUnknownOutcome));
  Json answer = Json::object();
  answer["txid"] = *id;
  co_return answer;
}

void register_commands(lib::Table& t) {
  t.task("phone_transaction_review", {"code"},
         [](std::string code) {
           // Reading calls cut off by the review's limit end then too, and
           // give their gateway slots back.
           const Limits limits;
           return review(Local(std::chrono::steady_clock::now() + limits.review), std::move(code), limits);
         });
  // This caller gets no deadline, unlike the review's: giving up on a broadcast early would leave
  // its outcome unknown.
  t.task("phone_transaction_send", {"code", "expectedTxid", "confirmed"},
         [](std::string code, std::string expected, bool confirmed) {
           return send(Local(), std::move(code), std::move(expected), confirmed);
         });
}

}  // namespace companion::phone
