#include "assets/helping.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <utility>

#include "assets/create.h"
#include "assets/ipfs.h"
#include "assets/upload.h"
#include "common/digest.h"
#include "common/https.h"
#include "common/json_in.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/nostrpub.h"

#ifndef SABLEWICK_HELP_GATEWAY_MAKER_DEFAULT
#define SABLEWICK_HELP_GATEWAY_MAKER_DEFAULT "https://sablewick.kr"
#endif
#ifndef SABLEWICK_HELP_GATEWAY_PUBLIC1_DEFAULT
#define SABLEWICK_HELP_GATEWAY_PUBLIC1_DEFAULT "https://ipfs.io"
#endif
#ifndef SABLEWICK_HELP_GATEWAY_PUBLIC2_DEFAULT
#define SABLEWICK_HELP_GATEWAY_PUBLIC2_DEFAULT "https://dweb.link"
#endif

namespace helping {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr auto kStatLimit = 4s;
constexpr auto kGetLimit = 8s;
constexpr auto kSourceLimit = 8s;
constexpr auto kPutLimit = 30s;
constexpr auto kPinLimit = 20s;
// Reading a shop's profile must never wait out a block the daemon lacks.
constexpr auto kProfileLimit = 4s;
// The answers whose body is not read still have their announced length
// checked against the limit when their head arrives.
constexpr std::uint64_t kSmallAnswer = 64u << 10;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

std::string suffix_of(std::string_view cid) {
  return "/ipfs/" + std::string(cid) + "?format=raw";
}

// One link of a dag-pb block: its hash bytes and its name.
struct Link {
  std::string hash;
  std::string name;
};

// The fields of a link (PBLink: 1 hash, 2 name, 3 size) up to its end or its first fault.
Link read_link(std::string_view link) {
  Link out;
  std::size_t pos = 0;
  while (pos < link.size()) {
    const auto key = varint(link, pos);
    if (!key) break;
    const auto wire = *key & 7;
    if (wire == 0) {
      if (!varint(link, pos)) break;
    } else if (wire == 2) {
      const auto length = varint(link, pos);
      if (!length || *length > link.size() - pos) break;
      const auto field = link.substr(pos, static_cast<std::size_t>(*length));
      pos += static_cast<std::size_t>(*length);
      if ((*key >> 3) == 1) out.hash = std::string(field);
      if ((*key >> 3) == 2) out.name = std::string(field);
    } else {
      break;
    }
  }
  return out;
}

// The links of a block (PBNode: 2 links, 1 data), in order, up to its first fault.
template <typename F>
void each_link(std::string_view block, F&& take) {
  std::size_t pos = 0;
  while (pos < block.size()) {
    const auto key = varint(block, pos);
    if (!key) return;
    const auto wire = *key & 7;
    if (wire == 0) {
      if (!varint(block, pos)) return;
    } else if (wire == 2) {
      const auto length = varint(block, pos);
      if (!length || *length > block.size() - pos) return;
      const auto field = block.substr(pos, static_cast<std::size_t>(*length));
      pos += static_cast<std::size_t>(*length);
      if ((*key >> 3) == 2) take(read_link(field));
    } else {
      return;
    }
  }
}

// The data field of a block (PBNode field 1), when it has one.
std::optional<std::string> node_data(std::string_view block) {
  std::size_t pos = 0;
  while (pos < block.size()) {
    const auto key = varint(block, pos);
    if (!key || (*key & 7) != 2) return std::nullopt;
    const auto length = varint(block, pos);
    if (!length || *length > block.size() - pos) return std::nullopt;
    if ((*key >> 3) == 1) return std::string(block.substr(pos, static_cast<std::size_t>(*length)));
    pos += static_cast<std::size_t>(*length);
  }
  return std::nullopt;
}

// A file node's type and bytes (the UnixFS message: 1 type, 2 data).
struct FileNode {
  std::uint64_t type = 0;
  std::string data;
};

std::optional<FileNode> file_node(std::string_view message) {
  FileNode out;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const auto key = varint(message, pos);
    if (!key) return std::nullopt;
    if ((*key & 7) == 0) {
      const auto value = varint(message, pos);
      if (!value) return std::nullopt;
      if ((*key >> 3) == 1) out.type = *value;
    } else if ((*key & 7) == 2) {
      const auto length = varint(message, pos);
      if (!length || *length > message.size() - pos) return std::nullopt;
      if ((*key >> 3) == 2) out.data = std::string(message.substr(pos, static_cast<std::size_t>(*length)));
      pos += static_cast<std::size_t>(*length);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> cid_of_hash(std::string_view hash) {
  if (hash.size() != 34 || hash[0] != '\x12' || hash[1] != '\x20') return std::nullopt;
  std::array<std::uint8_t, 32> digest{};
  std::copy(hash.begin() + 2, hash.end(), digest.begin());
  return create::fingerprint_of(digest);
}

bool is_gateway_source(std::string_view url) {
  for (const auto& base : gateway_bases())
    if (url.starts_with(base + "/ipfs/")) return true;
  return false;
}

// A gateway is a trusted setting, reached with the program's HTTPS client:
// no redirects, the body bounded while it arrives.
std::optional<std::string> gateway_get(const std::string& url) {
  https::Options options;
  options.timeout = kSourceLimit;
  options.follow_redirects = false;
  options.max_body = kMaxBlockBytes;
  options.require_2xx = true;
  auto client = https::build(options);
  if (!client) return std::nullopt;
  auto answer = client->get(url, {{"accept", "application/vnd.ipld.raw"}});
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  return std::move(answer->body);
}

rt::Task<std::optional<ipfs::Reply>> daemon(std::string target, std::chrono::milliseconds limit,
                                            ipfs::Request::Body read, std::uint64_t body_max) {
  ipfs::Request request;
  request.target = std::move(target);
  request.limit = limit;
  request.read_body = read;
  request.body_max = body_max;
  auto sending = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

// The bytes of a block the daemon already holds; nothing when it lacks it.
rt::Task<std::optional<std::string>> held_block(std::string cid, std::size_t max) {
  auto stating = daemon("block/stat?arg=" + ipfs::query_value(cid), kStatLimit, ipfs::Request::Body::Never,
                        kSmallAnswer);
  auto stat = co_await std::move(stating);
  if (!stat || !stat->ok()) co_return std::nullopt;
  auto getting =
      daemon("block/get?arg=" + ipfs::query_value(cid), kProfileLimit, ipfs::Request::Body::OnSuccess, max);
  auto got = co_await std::move(getting);
  if (!got || !got->ok() || !got->body || !got->stream_error.empty()) co_return std::nullopt;
  co_return std::move(*got->body);
}

// The bytes of a small file the daemon already holds whole, read block by
// block (each asked with block/stat first): the daemon's own file reading
// waits for a missing block and, cut off, can take the daemon down.
rt::Task<std::optional<std::string>> held_file(std::string cid, int depth) {
  auto reading = held_block(cid, kMaxBlockBytes);
  auto block = co_await std::move(reading);
  if (!block) co_return std::nullopt;
  const auto data = node_data(*block);
  const auto node = data ? file_node(*data) : std::nullopt;
  if (!node || (node->type != 0 && node->type != 2)) co_return std::nullopt;
  std::string out = node->data;
  for (const auto& child : child_cids(*block)) {
    if (depth >= 2) co_return std::nullopt;
    auto inner = held_file(child, depth + 1);
    auto part = co_await std::move(inner);
    if (!part || part->size() > kMaxProfileBytes - std::min(out.size(), kMaxProfileBytes))
      co_return std::nullopt;
    out += *part;
  }
  if (out.size() > kMaxProfileBytes) co_return std::nullopt;
  co_return out;
}

// The signing key a shop's profile document names, read from the local
// daemon only. A document moved to a new signboard key carries it at the top.
rt::Task<std::optional<std::string>> profile_key(std::string cid) {
  if (!cid_digest(cid)) co_return std::nullopt;
  auto reading = held_block(cid, kMaxBlockBytes);
  auto root = co_await std::move(reading);
  if (!root) co_return std::nullopt;
  std::string file = cid;
  each_link(*root, [&](const Link& link) {
    if (file == cid && link.name == "metadata.json") file = cid_of_hash(link.hash).value_or("");
  });
  if (file.empty()) co_return std::nullopt;
  auto loading = held_file(file, 0);
  auto body = co_await std::move(loading);
  if (!body) co_return std::nullopt;
  const Json doc = json_in::read(*body);
  if (doc.is_discarded()) co_return std::nullopt;
  if (!doc.is_object()) co_return std::nullopt;
  if (const auto top = doc.find("nostr_pubkey"); top != doc.end() && top->is_string() && !top->empty())
    co_return top->get<std::string>();
  const Json::json_pointer at("/rip0014/metadata/other_data/nostr_pubkey");
  if (doc.contains(at) && doc.at(at).is_string() && !doc.at(at).empty())
    co_return doc.at(at).get<std::string>();
  co_return std::nullopt;
}

// The announced addresses in the events, newest first (the query's order).
std::vector<std::string> addresses_in(const Json& events, const std::string& asset) {
  std::vector<std::string> out;
  if (!events.is_array()) return out;
  for (const auto& event : events) {
    if (out.size() >= kMaxShopAddresses) break;
    if (!event.is_object()) continue;
    const auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_array()) continue;
    std::optional<std::string> d;
    for (const auto& tag : *tags) {
      if (tag.is_array() && !tag.empty() && tag[0] == "d") {
        if (tag.size() > 1 && tag[1].is_string()) d = tag[1].get<std::string>();
        break;
      }
    }
    if (!d || d->find(asset) == std::string::npos) continue;
    const auto content = event.find("content");
    if (content == event.end() || !content->is_string()) continue;
    const Json body = json_in::read(content->get_ref<const std::string&>());
    if (body.is_discarded()) continue;
    if (!body.is_object()) continue;
    const auto url = body.find("url");
    if (url == body.end() || !url->is_string()) continue;
    const std::string text = *url;
    if (text.size() < 8 || !text.starts_with("https://")) continue;
    // Only a plain public https address: port 443, no credentials.
    if (!upload::photo_url(text)) continue;
    out.push_back(text);
  }
  return out;
}

Json answer_of(std::int64_t shops, std::int64_t new_blocks, std::int64_t no_file) {
  Json out = Json::object();
  out["shops"] = shops;
  out["new_blocks"] = new_blocks;
  out["no_file"] = no_file;
  out["note"] = std::string(new_blocks == 0 ? kNothingNew : kHolding);
  return out;
}

}  // namespace

std::vector<std::string> gateway_bases() {
  return {without_trailing_slashes(
              https::setting("SABLEWICK_HELP_GATEWAY_MAKER", SABLEWICK_HELP_GATEWAY_MAKER_DEFAULT)),
          without_trailing_slashes(
              https::setting("SABLEWICK_HELP_GATEWAY_PUBLIC1", SABLEWICK_HELP_GATEWAY_PUBLIC1_DEFAULT)),
          without_trailing_slashes(
              https::setting("SABLEWICK_HELP_GATEWAY_PUBLIC2", SABLEWICK_HELP_GATEWAY_PUBLIC2_DEFAULT))};
}

std::optional<std::uint64_t> varint(std::string_view bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    const auto b = static_cast<std::uint8_t>(bytes[pos++]);
    if (i == 9) {
      if (b & 0x80) return std::nullopt;
      value |= std::uint64_t{b & 1u} << 63;
      return value;
    }
    value |= std::uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 32>> cid_digest(std::string_view text) {
  if (text.size() != 46 || !text.starts_with("Qm")) return std::nullopt;
  // Base58 into a big-endian number.
  std::vector<std::uint8_t> number;
  for (const char c : text) {
    const auto digit = kAlphabet.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    unsigned carry = static_cast<unsigned>(digit);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry > 0) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  // "Qm" leaves no leading "1", so no leading zero bytes.
  if (number.size() != 34 || number[0] != 0x12 || number[1] != 0x20) return std::nullopt;
  std::array<std::uint8_t, 32> digest{};
  std::copy(number.begin() + 2, number.end(), digest.begin());
  return digest;
}

bool verify(std::string_view bytes, std::string_view cid) {
  const auto digest = cid_digest(cid);
  return digest && digest::sha256(bytes) == *digest;
}

std::vector<std::string> child_cids(std::string_view block) {
  std::vector<std::string> out;
  each_link(block, [&](const Link& link) {
    if (auto cid = cid_of_hash(link.hash)) out.push_back(std::move(*cid));
  });
  return out;
}

std::vector<std::string> places(std::string_view cid, const std::vector<std::string>& shop_addresses) {
  std::vector<std::string> out;
  const std::string suffix = suffix_of(cid);
  for (const auto& address : shop_addresses)
    out.push_back(without_trailing_slashes(address) + suffix);
  for (const auto& base : gateway_bases())
    out.push_back(base + suffix);
  return out;
}

rt::Task<Local> fetch_local(std::string cid, std::chrono::milliseconds stat_limit) {
  auto stating = daemon("block/stat?arg=" + ipfs::query_value(cid), stat_limit, ipfs::Request::Body::Never,
                        kSmallAnswer);
  auto stat = co_await std::move(stating);
  if (!stat || !stat->ok()) co_return Local{};
  auto getting = daemon("block/get?arg=" + ipfs::query_value(cid), kGetLimit, ipfs::Request::Body::OnSuccess,
                        kMaxBlockBytes);
  auto got = co_await std::move(getting);
  if (!got || !got->ok() || !got->body || !got->stream_error.empty() || got->body->size() > kMaxBlockBytes)
    co_return Local{Local::State::Withheld, {}};
  co_return Local{Local::State::Held, std::move(*got->body)};
}

rt::Task<std::optional<std::string>> fetch_raw(std::string cid, std::vector<std::string> sources, Net net) {
  for (auto& url : sources) {
    std::optional<std::string> body;
    if (is_gateway_source(url)) {
      auto job = [url] { return gateway_get(url); };
      body = co_await rt::waiting(std::move(job));
    } else {
      upload::PhotoNet rules = net.shops;
      rules.resolve_limit = std::min<std::chrono::milliseconds>(rules.resolve_limit, kSourceLimit);
      rules.connect_limit = std::min<std::chrono::milliseconds>(rules.connect_limit, kSourceLimit);
      rules.total_limit = std::min<std::chrono::milliseconds>(rules.total_limit, kSourceLimit);
      auto downloading = upload::download_public(url, {"accept: application/vnd.ipld.raw"}, kMaxBlockBytes,
                                                 std::move(rules));
      auto got = co_await std::move(downloading);
      if (got) body = std::move(*got);
    }
    if (body && !body->empty() && body->size() <= kMaxBlockBytes && verify(*body, cid)) co_return body;
  }
  co_return std::nullopt;
}

rt::Task<bool> put_block(std::string bytes) {
  upload::Form form;
  form.push_back(upload::FormPart{"data", "b", std::move(bytes), "application/octet-stream"});
  auto encoded = upload::multipart_body(std::move(form));
  ipfs::Request request;
  request.target = "block/put?cid-codec=dag-pb&mhtype=sha2-256&mhlen=32";
  request.body = std::move(encoded.body);
  request.content_type = std::move(encoded.content_type);
  request.limit = kPutLimit;
  request.read_body = ipfs::Request::Body::Never;
  auto sending = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(sending);
  co_return reply && reply->ok() && reply->stream_error.empty();
}

rt::Task<std::int64_t> hold(std::string cid, std::vector<std::string> shop_addresses, Net net) {
  // The stack holds only what can still be visited: distinct CIDs not visited
  // yet, at most as many as visits are left, the newest on top. Visiting order
  // is that of a plain stack that drops visited CIDs and stops at 40 visits.
  std::deque<std::string> stack{std::move(cid)};
  std::vector<std::string> visited;
  std::int64_t stored = 0;
  auto seen = [&](const std::string& c) {
    return std::find(visited.begin(), visited.end(), c) != visited.end();
  };
  while (!stack.empty() && visited.size() < kMaxVisits) {
    std::string current = std::move(stack.back());
    stack.pop_back();
    visited.push_back(current);

    auto asking = fetch_local(current, net.stat_limit);
    Local local = co_await std::move(asking);
    std::string bytes;
    if (local.state == Local::State::Withheld) continue;
    if (local.state == Local::State::Held) {
      bytes = std::move(local.bytes);
    } else {
      auto fetching = fetch_raw(current, places(current, shop_addresses), net);
      auto fetched = co_await std::move(fetching);
      // The proof again, right before anything is written to the daemon.
      if (!fetched || !verify(*fetched, current)) continue;
      auto putting = put_block(*fetched);
      if (!co_await std::move(putting)) continue;
      auto pinning = daemon("pin/add?arg=" + ipfs::query_value(current) + "&recursive=false", kPinLimit,
                            ipfs::Request::Body::Never, kSmallAnswer);
      (void)co_await std::move(pinning);
      ++stored;
      bytes = std::move(*fetched);
    }

    const std::size_t room = kMaxVisits - visited.size();
    for (auto& child : child_cids(bytes)) {
      if (room == 0) break;
      if (seen(child)) continue;
      if (const auto old = std::find(stack.begin(), stack.end(), child); old != stack.end()) stack.erase(old);
      stack.push_back(std::move(child));
      if (stack.size() > room) stack.pop_front();
    }
  }
  co_return stored;
}

rt::Task<std::vector<std::string>> shop_addresses(std::string asset, std::string profile_cid) {
  auto reading = profile_key(std::move(profile_cid));
  const auto key = co_await std::move(reading);
  if (!key) co_return std::vector<std::string>{};
  auto asking = nostrpub::nostr_query({30078}, {*key}, {});
  const auto answer = co_await std::move(asking);
  if (!answer || !answer->is_object()) co_return std::vector<std::string>{};
  const auto events = answer->find("events");
  if (events == answer->end()) co_return std::vector<std::string>{};
  co_return addresses_in(*events, asset);
}

rt::Task<Result<Json>> help_round(Net net) {
  Json shops = Json::object();
  for (const std::string pattern : {"SW.S.*", "SHOP.*"}) {
    auto listing = vezav::call_rpc("listassets", Json::array({pattern, true, 200, 0}));
    auto listed = co_await std::move(listing);
    if (!listed) {
      if (pattern == "SHOP.*") co_return fail(listed.error());
      continue;
    }
    if (!listed->is_object()) co_return fail(std::string(kNoList));
    for (auto& [name, record] : listed->items()) {
      if (shops.size() >= kMaxShops) break;
      if (!shops.contains(name)) shops[name] = std::move(record);
    }
  }

  std::int64_t walked = 0;
  std::int64_t new_blocks = 0;
  std::int64_t no_file = 0;
  for (const auto& [name, record] : shops.items()) {
    const auto hash = record.is_object() ? record.find("ipfs_hash") : record.end();
    if (!record.is_object() || hash == record.end() || !hash->is_string() ||
        !cid_digest(hash->get<std::string>())) {
      ++no_file;
      continue;
    }
    const std::string cid = *hash;
    auto finding = shop_addresses(name, cid);
    auto addresses = co_await std::move(finding);
    auto walking = hold(cid, std::move(addresses), net);
    new_blocks += co_await std::move(walking);
    ++walked;
  }
  co_return answer_of(walked, new_blocks, no_file);
}

void register_commands(lib::Table& table) {
  table.task("help_round", {}, []() -> rt::Task<Result<Json>> {
    auto running = help_round();
    co_return co_await std::move(running);
  });
}

}  // namespace helping
