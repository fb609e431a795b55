/*
 * Answers questions about addresses by speaking to an ElectrumX server on this machine, with one
 * JSON request and one answer line per connection. An address becomes an output script, decoded
 * here or supplied by the node, and the script's hash is what the server is asked about.
 * chain_address tries the node, then the local server, then the public explorer;
 * wallet_send_signed tries the node, then the explorer. No connection is kept between calls, and
 * the time limits are the only mutable state shared here. The socket functions block their thread,
 * so the commands built directly on them are registered as blocking ones.
 */
#include "node/electrum.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "node/publicbook.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/zibo_lifecycle.h"

namespace electrum {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kDefaultPort = 50001;
constexpr std::string_view kDefaultHowUrl = "https://github.com/Electrum-RVN-SIG/electrumx-ravencoin";
constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::size_t kReadBuffer = 8192;
// ElectrumX itself refuses to send more than a few megabytes in one answer;
// a line past this is not a server we understand.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;
constexpr double kSatoshisPerCoin = 100'000'000.0;
// Version bytes of script-hash addresses (Ravencoin main net "r…", test net and regtest).
constexpr std::array<std::uint8_t, 2> kScriptHashVersions = {122, 196};

// Milliseconds, atomic because a test may store new limits while calls on other threads load them.
// connect_ms bounds the connect and answer_ms the whole answer; silence_ms bounds both the sending
// of the request and each quiet gap while reading.
struct AtomicLimits {
  std::atomic<std::int64_t> connect_ms{5'000};
  std::atomic<std::int64_t> silence_ms{12'000};
  std::atomic<std::int64_t> answer_ms{60'000};
};
AtomicLimits g_limits;

std::string errno_text(int err) {
  return std::strerror(err);
}

std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

class Socket {
 public:
  // Non-blocking, so a stalled peer holds the code only inside wait_ready, where a limit applies.
  // A failed socket() leaves a negative descriptor, which call() checks and the destructor skips.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  // A copy would close the same descriptor number twice, the second time perhaps after another
  // thread was given it.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for the socket to become ready; false when the time ran out.
bool wait_ready(int fd, short events, std::chrono::milliseconds limit, int* err) {
  // The end is fixed once, so a signal that interrupts poll does not restart the limit. `*err` is
  // written only when poll itself fails, hence callers start it at 0.
  const auto until = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, events, 0};
    // A negative timeout would make poll wait for ever, so a passed deadline is raised to 0, which
    // still checks the socket once.
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      *err = errno;
      return true;  // the next call reports the error
    }
  }
}

// Loopback connects finish at once or are refused; the limit only matters when
// the listener's queue is full.
bool connect_loopback(int fd, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  // EINPROGRESS is the normal reply of a non-blocking connect still under way. The socket turning
  // writable then means finished, not succeeded; SO_ERROR holds the outcome.
  if (errno != EINPROGRESS) return false;
  int err = 0;
  if (!wait_ready(fd, POLLOUT, std::chrono::milliseconds(g_limits.connect_ms.load()), &err)) return false;
  socklen_t len = sizeof err;
  if (err == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  return err == 0;
}

// Returns nothing on success, else the reason. send may take only part of the data, so the view
// shrinks by what went out. The deadline is consulted only when the socket cannot take more.
std::optional<std::string> write_all(int fd, std::string_view data, Clock::time_point until) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by default
    // end the whole process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int err = 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0 || !wait_ready(fd, POLLOUT, left, &err)) return std::string("timed out");
      if (err != 0) return errno_text(err);
      continue;
    }
    return errno_text(errno);
  }
  return std::nullopt;
}

// The bytes up to and including the first line feed, or to the end of the stream.
Result<std::string> read_line(int fd) {
  const auto silence = std::chrono::milliseconds(g_limits.silence_ms.load());
  const auto whole = std::chrono::milliseconds(g_limits.answer_ms.load());
  const auto until = Clock::now() + whole;
  std::string line;
  std::array<char, kReadBuffer> buffer{};
  for (;;) {
    // A server that trickles a byte now and then must not hold us for ever,
    // so the silence limit is capped by what is left of the whole-answer limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      return fail(std::string(kReadFailed) + "no complete answer within " + seconds_text(whole));
    }
    int err = 0;
    if (!wait_ready(fd, POLLIN, std::min(silence, left), &err)) {
      // With limits of 12 s and 60 s, a server that falls quiet after 50 s gets only the remaining
      // 10 s; the next turn then finds nothing left and names the 60 s limit.
      if (left <= silence) continue;  // reported as the whole-answer limit above
      return fail(std::string(kReadFailed) + "no answer for " + seconds_text(silence) + " (timed out)");
    }
    if (err != 0) return fail(std::string(kReadFailed) + errno_text(err));
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(std::string(kReadFailed) + errno_text(errno));
    }
    // The peer closed the connection. What arrived so far, even nothing, is returned and left for
    // call() to parse.
    if (n == 0) return line;
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    const auto feed = got.find('\n');
    // Bytes behind the line feed are dropped, which fits a connection that carries a single
    // answer. The length is checked after appending, so `line` exceeds kMaxLine by at most one
    // buffer of 8192 bytes.
    line.append(got.substr(0, feed == std::string_view::npos ? got.size() : feed + 1));
    if (line.size() > kMaxLine) {
      return fail(std::string(kReadFailed) + "answer line longer than " + std::to_string(kMaxLine) +
                  " bytes");
    }
    if (feed != std::string_view::npos) return line;
  }
}

using digest::sha256;

std::optional<std::uint64_t> non_negative(const Json& v) {
  // Unsigned comes first, since is_number_integer() also holds for it and reading a very large one
  // as signed would turn it negative. Fractions, texts and negative numbers give nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left instead of adding first, because the sum itself would wrap to a
  // small number; the total sticks at the maximum instead.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

bool is_rvn(std::string_view name) {
  constexpr std::string_view kRvn = "RVN";
  if (name.size() != kRvn.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kRvn[i]) return false;
  }
  return true;
}

std::string join(std::string_view first, std::string_view second) {
  std::string out(first);
  out += kSeparator;
  out += second;
  return out;
}

// The output script an address pays to, from its 21-byte payload.
std::vector<std::uint8_t> output_script(const std::vector<std::uint8_t>& payload) {
  // Needs a version byte plus a 20-byte hash. wallet_view checks for 21 bytes beforehand, as
  // neither payload[0] nor the subspan is checked here.
  const auto hash = std::span(payload).subspan(1, 20);
  std::vector<std::uint8_t> script;
  if (std::find(kScriptHashVersions.begin(), kScriptHashVersions.end(), payload[0]) !=
      kScriptHashVersions.end()) {
    // A script-hash address read as a key hash would name a script nobody pays
    // to, and the view would claim the address is empty.
    script = {0xA9, 0x14};
    script.insert(script.end(), hash.begin(), hash.end());
    script.push_back(0x87);
  } else {
    // The script-hash form above is HASH160, push 20 bytes, EQUAL. This key-hash form is DUP,
    // HASH160, push 20 bytes, EQUALVERIFY, CHECKSIG, and it serves every version byte outside
    // kScriptHashVersions.
    script = {0x76, 0xA9, 0x14};
    script.insert(script.end(), hash.begin(), hash.end());
    script.push_back(0x88);
    script.push_back(0xAC);
  }
  return script;
}

}  // namespace

std::uint16_t port() {
  const std::string raw = https::setting("SABLEWICK_ELECTRUM_PORT", "");
  // The whole text must be a number from 1 to 65535: "50001x", "0" and "70000" each fall back to
  // the default instead of being read in part.
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size() || value == 0 || value > 65535) {
    return kDefaultPort;
  }
  return static_cast<std::uint16_t>(value);
}

std::string source() {
  return "127.0.0.1:" + std::to_string(port());
}

std::string how_url() {
  return https::setting("SABLEWICK_ELECTRUM_HOW_URL", kDefaultHowUrl);
}

Result<Json> call(std::string_view method, const Json& params) {
  Socket sock;
  if (sock.fd() < 0 || !connect_loopback(sock.fd(), port())) return fail(std::string(kNotRunning));

  Json request = Json::object();
  request["id"] = 1;
  request["method"] = method;
  request["params"] = params;
  std::string wire;
  try {
    // dump() throws on a string that is not valid UTF-8; caught here, that becomes an ordinary
    // error result.
    wire = request.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(kSendFailed) + e.what());
  }
  // A line feed ends each message of this protocol; without it the server would keep waiting for
  // the rest of the request.
  wire += '\n';
  const auto deadline = Clock::now() + std::chrono::milliseconds(g_limits.silence_ms.load());
  if (auto err = write_all(sock.fd(), wire, deadline)) return fail(std::string(kSendFailed) + *err);

  auto line = read_line(sock.fd());
  if (!line) return fail(line.error());
  if (!text::utf8_valid(*line)) return fail(std::string(kReadFailed) + std::string(kNotUtf8));
  auto parsed = json_in::parse(*line);
  if (!parsed) return fail(std::string(kNotJson) + parsed.error());
  Json answer = std::move(*parsed);
  if (answer.is_object()) {
    // Looked at before "result", so that {"result": null, "error": {...}} does not pass as
    // success. An "error" of null is no error, and a null "result" on its own is returned as a
    // valid answer.
    if (auto it = answer.find("error"); it != answer.end() && !it->is_null()) {
      return fail(std::string(method) + ": " + it->dump());
    }
    if (auto it = answer.find("result"); it != answer.end()) return *it;
  }
  return fail(std::string(method) + std::string(kNoResult));
}

Result<std::vector<std::uint8_t>> base58check(std::string_view address) {
  // Each leading '1' stands for one zero byte, which the number's value cannot show, so they are
  // counted here and put back in front later.
  std::size_t zeros = 0;
  while (zeros < address.size() && address[zeros] == '1')
    ++zeros;
  // Big-endian base-256 digits of the number after the leading "1"s.
  std::vector<std::uint8_t> number;
  // Each character multiplies the number by 58 and adds its digit, working from the lowest byte
  // up. For "zz" the first gives 57 (0x39); the second gives 57 * 58 + 57 = 3363, so that byte
  // becomes 0x23 and the carry 0x0D goes in front.
  for (std::size_t i = zeros; i < address.size(); ++i) {
    const auto digit = kAlphabet.find(address[i]);
    if (digit == std::string_view::npos) return fail(std::string(kBadCharacter));
    std::uint32_t carry = static_cast<std::uint32_t>(digit);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      carry += static_cast<std::uint32_t>(*it) * 58;
      *it = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry > 0) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  std::vector<std::uint8_t> bytes(zeros, 0);
  auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; });
  bytes.insert(bytes.end(), first, number.end());
  // Four bytes are the checksum, so something must remain before them: "1112" decodes to 00 00 00
  // 01 and is refused, as is an empty address. This also keeps `end() - 4` below inside the
  // buffer.
  if (bytes.size() <= 4) return fail(std::string(kTooShort));

  const std::vector<std::uint8_t> payload(bytes.begin(), bytes.end() - 4);
  // The checksum is the first four bytes of a double SHA-256 over the payload. The returned
  // payload keeps its version byte, and its length is left for the caller to check.
  const auto once = sha256(payload);
  const auto twice = sha256(once);
  if (!std::equal(twice.begin(), twice.begin() + 4, bytes.end() - 4)) return fail(std::string(kBadChecksum));
  return payload;
}

Result<std::string> scripthash(std::string_view script_hex) {
  if (script_hex.size() % 2 != 0) return fail(std::string(kOddHex));
  auto bytes = hex::decode(script_hex);
  if (!bytes) return fail(std::string(kBadHexDigit));
  auto digest = sha256(*bytes);
  // ElectrumX names a script by its SHA-256 with the bytes reversed; in the natural order the
  // request would name a different script.
  std::reverse(digest.begin(), digest.end());
  return hex::encode(digest);
}

Result<Json> wallet_view(const std::string& address) {
  auto payload = base58check(address);
  if (!payload) return fail(payload.error());
  if (payload->size() != 21) return fail(std::string(kBadLength));
  const auto hash = scripthash(hex::encode(output_script(*payload)));
  if (!hash) return fail(hash.error());
  auto unspent = call("blockchain.scripthash.listunspent", Json::array({*hash}));
  // The server's own words help nobody here: the caller moves on to another source.
  if (!unspent) return fail(std::string(kNoServer));

  Json list = Json::array();
  std::uint64_t sum = 0;
  if (unspent->is_array()) {
    list = std::move(*unspent);
    // Summed as whole satoshis and divided once at the end, so rounding does not build up:
    // 150000000 becomes 1.5. An entry without a usable "value" adds nothing yet stays in the list.
    for (const auto& entry : list) {
      if (!entry.is_object()) continue;
      auto it = entry.find("value");
      if (it == entry.end()) continue;
      if (auto v = non_negative(*it)) sum = saturating_add(sum, *v);
    }
  }
  const std::string from = source();
  Json out = Json::object();
  out["address"] = address;
  out["rvn"] = static_cast<double>(sum) / kSatoshisPerCoin;
  out["utxo"] = std::move(list);
  out["source"] = from;
  out["trusted"] = from.starts_with("127.0.0.1");
  return out;
}

Result<Json> address_assets(const std::string& address) {
  // A placeholder, so the result can be assigned inside the try and used after it.
  Result<Json> checked = fail("");
  try {
    checked = vezav::call_rpc_blocking("validateaddress", Json::array({address}));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!checked) return fail(checked.error());
  // Both pointers refer into `checked`, which must stay unchanged while they are used. The script
  // comes from the node, so unlike wallet_view this does not decode the address itself and needs
  // the node to answer.
  const Json* valid = nullptr;
  const Json* script = nullptr;
  if (checked->is_object()) {
    if (auto it = checked->find("isvalid"); it != checked->end()) valid = &*it;
    if (auto it = checked->find("scriptPubKey"); it != checked->end()) script = &*it;
  }
  if (valid == nullptr || !valid->is_boolean() || !valid->get<bool>()) return fail(std::string(kNodeInvalid));
  if (script == nullptr || !script->is_string()) return fail(std::string(kNoScript));
  const auto hash = scripthash(script->get_ref<const std::string&>());
  if (!hash) return fail(hash.error());
  auto assets = call("blockchain.scripthash.get_asset_balance", Json::array({*hash}));
  if (!assets) return fail(assets.error());
  Json out = Json::object();
  out["address"] = address;
  out["assets"] = std::move(*assets);
  return out;
}

Result<Json> holds_asset(const std::string& address, const std::string& asset) {
  auto view = address_assets(address);
  if (!view) return fail(view.error());
  // Stays 0 when the server lists no confirmed amount under exactly this name, which gives "holds"
  // false. A failed lookup has already returned an error, so it is not mistaken for an empty
  // holding.
  double amount = 0;
  const Json& assets = (*view)["assets"];
  if (assets.is_object()) {
    if (auto confirmed = assets.find("confirmed"); confirmed != assets.end() && confirmed->is_object()) {
      if (auto it = confirmed->find(asset); it != confirmed->end() && it->is_number())
        amount = it->get<double>();
    }
  }
  Json out = Json::object();
  out["address"] = address;
  out["asset"] = asset;
  out["amount"] = amount;
  out["holds"] = amount > 0;
  out["source"] = "chain";
  return out;
}

Json electrum_status() {
  // The client's name, then the lowest and highest protocol version it accepts.
  const Json params = Json::array({"Sablewick Desktop", Json::array({"1.4", "1.4.2"})});
  auto version = call("server.version", params);
  Json out = Json::object();
  if (version) {
    out["running"] = true;
    out["server"] = std::move(*version);
    out["what"] = kRunningWhat;
  } else {
    out["running"] = false;
    out["why"] = version.error();
    out["what"] = kStoppedWhat;
    out["how"] = how_url();
  }
  return out;
}

Json node_address_view(const std::string& address, const Json& entries) {
  std::uint64_t coins = 0;
  // std::string orders by unsigned bytes, the order the answer promises.
  std::map<std::string, std::uint64_t> assets;
  if (entries.is_array()) {
    for (const auto& entry : entries) {
      if (!entry.is_object()) continue;
      std::uint64_t sats = 0;
      if (auto it = entry.find("satoshis"); it != entry.end()) sats = non_negative(*it).value_or(0);
      auto name = entry.find("assetName");
      // An entry without an asset name, or named RVN in any letter case, is coin. Others add up
      // per name: 100000000 and 50000000 under "ABC" become 1.5. A missing or negative "satoshis"
      // counts as 0, though the asset's name still appears.
      if (name == entry.end() || !name->is_string() || is_rvn(name->get_ref<const std::string&>())) {
        coins = saturating_add(coins, sats);
      } else {
        auto& total = assets[name->get<std::string>()];
        total = saturating_add(total, sats);
      }
    }
  }
  Json asset_json = Json::object();
  for (const auto& [name, sats] : assets)
    asset_json[name] = static_cast<double>(sats) / kSatoshisPerCoin;
  Json out = Json::object();
  out["address"] = address;
  out["rvn"] = static_cast<double>(coins) / kSatoshisPerCoin;
  out["assets"] = std::move(asset_json);
  out["utxo"] = entries.is_array() ? entries : Json::array();
  out["source"] = kNodeSource;
  out["trusted"] = true;
  return out;
}

rt::Task<Result<Json>> chain_address(std::string address) {
  Json query = Json::object();
  query["addresses"] = Json::array();
  query["addresses"].push_back(address);
  // Without an asset name the node lists coin outputs only, and the answer
  // would claim the address holds no assets.
  query["assetName"] = "*";
  // Built outside the co_await: GCC 12 cannot keep an initializer list's array in a coroutine frame.
  Json params = Json::array();
  params.push_back(std::move(query));
  auto node = co_await vezav::call_rpc("getaddressutxos", std::move(params));
  // A successful answer ends the search, even with an empty list; the later sources are for
  // failures only.
  if (node) co_return node_address_view(address, *node);

  // The ElectrumX wait can last many seconds; it must not hold a runtime thread.
  // The job borrows `address`: GCC 12 destroys an owning closure passed into a coroutine twice.
  auto local = co_await rt::waiting([&address] { return wallet_view(address); });
  if (local) co_return std::move(*local);

  auto outside = co_await publicbook::address(address);
  if (outside) co_return std::move(*outside);
  // The message joins the errors of the local server and the explorer; the node's own error is not
  // part of it.
  co_return fail(join(local.error(), outside.error()));
}

Json phone_view(Json view) {
  // Anything but an object passes through unchanged. In an object the key "utxo" becomes "utxos"
  // and the other keys keep their names; values are moved, since `view` belongs to this function.
  if (!view.is_object()) return view;
  Json out = Json::object();
  for (auto it = view.begin(); it != view.end(); ++it)
    out[it.key() == "utxo" ? std::string("utxos") : it.key()] = std::move(it.value());
  return out;
}

rt::Task<Result<Json>> wallet_send_signed(std::string hex) {
  Json params = Json::array();
  // Copied, not moved, because the explorer path needs `hex` again if the node fails.
  params.push_back(hex);
  auto node = co_await vezav::call_rpc("sendrawtransaction", std::move(params));
  if (node) {
    Json out = Json::object();
    out["txid"] = node->is_string() ? node->get<std::string>() : std::string();
    out["note"] = kNodeSentNote;
    co_return out;
  }
  // Even an uncertain node send is offered to the explorer: relaying the same
  // signed transaction twice cannot spend twice.
  const std::string node_text = std::move(node.error());
  Result<std::string> relayed = fail("");
  {
    // The guard lives to the end of this block and so covers the whole broadcast. If it is not
    // granted, nothing goes to the explorer. `relayed` is declared outside so that it outlives the
    // guard.
    auto guard = zibo_lifecycle::begin_transfer();
    if (!guard) co_return fail(join(node_text, guard.error()));
    auto c = publicbook::client();
    if (!c) co_return fail(join(node_text, c.error()));
    relayed = co_await publicbook::broadcast(std::move(*c), hex);
  }
  if (!relayed) co_return fail(join(node_text, relayed.error()));
  Json out = Json::object();
  out["txid"] = std::move(*relayed);
  out["note"] = kPublicSentNote;
  out["via_public"] = true;
  co_return out;
}

void set_limits_for_tests(Limits limits) {
  // Stored one after another, so a call running meanwhile may see a mix; read_line loads its two
  // limits once at its start and keeps them.
  g_limits.connect_ms.store(limits.connect_limit.count());
  g_limits.silence_ms.store(limits.silence_limit.count());
  g_limits.answer_ms.store(limits.answer_limit.count());
}

void register_commands(lib::Table& table) {
  table.sync_blocking("wallet_view", {"address"}, [](std::string address) { return wallet_view(address); });
  table.sync_blocking("address_assets", {"address"},
                      [](std::string address) { return address_assets(address); });
  table.sync_blocking("holds_asset", {"address", "asset"},
                      [](std::string address, std::string asset) { return holds_asset(address, asset); });
  table.sync_blocking("electrum_status", {}, [] { return electrum_status(); });
  // The string is moved into the coroutine's by-value parameter, so the coroutine owns it across
  // suspensions after this lambda has returned.
  table.task("chain_address", {"address"},
             [](std::string address) { return chain_address(std::move(address)); });
  table.task("wallet_send_signed", {"hex"},
             [](std::string hex) { return wallet_send_signed(std::move(hex)); });
}

}  // namespace electrum
