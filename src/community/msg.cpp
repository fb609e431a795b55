/*
 * Carries shop notices and live chat between the page, the node and the IPFS daemon. A broadcast
 * wraps title and body in JSON, adds it to IPFS and posts the resulting hash on the shop's
 * channel; the inbox goes the other way, from the node's messages to the notices behind their
 * hashes. Chat skips the chain and goes straight to the daemon's pubsub. The helpers at the top
 * trim text, build upload forms and cope with differing field names, and the coroutines keep no
 * state between calls.
 */
#include "community/msg.h"

#include <algorithm>
#include <utility>

#include "assets/ipfs.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shop_chain.h"
#include "wallet/send.h"

namespace msg {
namespace {

// The length of a code point of White_Space starting at `i`, or 0.
std::size_t msg_space_at(std::string_view s, std::size_t i) {
  // ASCII white space is settled on one byte; the rest needs decoding.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == 0x20 || (b >= 0x09 && b <= 0x0D)) return 1;
  std::size_t n = 0;
  char32_t cp = 0;
  // The lead byte gives the length and the top bits, and the loop adds six bits per following
  // byte: E3 80 80 becomes U+3000 with length 3. Four-byte forms return 0, as White_Space has no
  // code point that high.
  if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F;
    n = 2;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
    n = 3;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not a space, and this test keeps the loop from
  // reading past it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return text::is_white_space(cp) ? n : 0;
}

// The length of the White_Space code point that ends just before `end`, or 0.
std::size_t msg_space_before(std::string_view s, std::size_t end) {
  // Needs an end above 0, which the loop in trim_space ensures. It steps back over at most two
  // continuation bytes to find the lead byte.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  const std::size_t n = msg_space_at(s, start);
  // The code point must reach exactly to the end. For a space followed by a stray 0x80 the length
  // is 1 but the distance 2, so nothing is trimmed.
  return n == end - start ? n : 0;
}

// Looks a field up under two spellings. The first one present wins, even when its value is null; a
// message that is not an object gives null.
Json msg_field(const Json& message, const char* first, const char* second) {
  if (!message.is_object()) return nullptr;
  if (const auto it = message.find(first); it != message.end()) return *it;
  if (const auto it = message.find(second); it != message.end()) return *it;
  return nullptr;
}

// A boundary that does not occur in the content.
std::string msg_boundary(std::string_view content) {
  // Ends because the content is finite. Content that holds "sablewick-msg-0" gets
  // "sablewick-msg-1"; a boundary found inside the content could end the part early.
  for (unsigned n = 0;; ++n) {
    std::string b = "sablewick-msg-" + std::to_string(n);
    if (content.find(b) == std::string_view::npos) return b;
  }
}

// A form of one part "file". The daemon refuses a part without a type of its
// own, so the part says it is plain bytes.
ipfs::Request msg_form(std::string target, std::string_view content, const char* file_name) {
  const std::string boundary = msg_boundary(content);
  ipfs::Request request;
  request.target = std::move(target);
  request.content_type = "multipart/form-data; boundary=" + boundary;
  std::string& body = request.body;
  body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"";
  // A null name leaves the attribute out, as the pubsub message does.
  if (file_name != nullptr) body += std::string("; filename=\"") + file_name + "\"";
  body += "\r\nContent-Type: application/octet-stream\r\n\r\n";
  body.append(content);
  body += "\r\n--" + boundary + "--\r\n";
  return request;
}

// The notice's identifier: the node puts it under "Message"; older nodes
// named it "IPFS Hash" or "ipfs_hash".
Json message_hash(const Json& message) {
  // The older names are asked first, and "Message" counts when they are missing or null.
  const Json named = msg_field(message, "IPFS Hash", "ipfs_hash");
  return named.is_null() ? msg_field(message, "Message", "message") : named;
}

}  // namespace

std::string trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = msg_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Stops at the front position already found, so a text of nothing but white space gives an empty
  // string.
  while (end > begin) {
    const std::size_t n = msg_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> channel_names(const Json& assets) {
  std::vector<std::string> out;
  if (!assets.is_object()) return out;
  for (const auto& [key, value] : assets.items()) {
    (void)value;
    // The node lists an owner token with a trailing "!", and holding it marks a channel the wallet
    // can post to: "SHOP!" is listed as "SHOP", while a plain "SHOP" is passed over.
    if (key.empty() || key.back() != '!') continue;
    std::string name = key;
    while (!name.empty() && name.back() == '!')
      name.pop_back();
    out.push_back(std::move(name));
  }
  return out;
}

std::string notice_text(std::string_view title, std::string_view body,
                        const std::optional<std::string>& image) {
  Json image_value = nullptr;
  if (image) {
    std::string cid = trim_space(*image);
    // An image that does not look like a version 0 CID is dropped to null and the notice still
    // goes out.
    if (cid.starts_with("Qm") && cid.size() >= 46) image_value = std::move(cid);
  }
  Json inner = Json::object();
  inner["version"] = 1;
  inner["title"] = trim_space(title);
  inner["body"] = trim_space(body);
  inner["image"] = std::move(image_value);
  Json notice = Json::object();
  notice["zulto_notice"] = std::move(inner);
  // Texts from the page are JSON strings already, so valid UTF-8; a stray
  // byte would become U+FFFD rather than fail the notice.
  return notice.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads the answer's lines from the last to the first and returns the first "Hash" text it meets.
// For two lines with hashes A and B and a newline at the end, the empty tail is skipped and B is
// returned. Lines that are not JSON objects are passed over.
std::optional<std::string> added_hash(std::string_view answer) {
  std::size_t end = answer.size();
  while (true) {
    // At 0 there is nothing left to search, and end - 1 would wrap round and search the whole
    // answer again.
    const std::size_t nl = end == 0 ? std::string_view::npos : answer.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = answer.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) {
      const Json parsed = json_in::read(line);
      if (parsed.is_object()) {
        if (const auto it = parsed.find("Hash"); it != parsed.end() && it->is_string())
          return it->get<std::string>();
      }
    }
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

// Takes two forms: 46 Base58 characters beginning with "Qm", or "b" and lower-case Base32, 10 to
// 128 characters in all. Neither alphabet has "/", "." or "%", so an accepted text stays a single
// segment of the gateway path.
bool readable_cid(std::string_view cid) {
  static constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  static constexpr std::string_view kBase32 = "abcdefghijklmnopqrstuvwxyz234567";
  const auto all_of = [](std::string_view text, std::string_view alphabet) {
    return std::ranges::all_of(text,
                               [alphabet](char c) { return alphabet.find(c) != std::string_view::npos; });
  };
  if (cid.size() == 46 && cid.starts_with("Qm")) return all_of(cid, kBase58);
  if (cid.size() >= 10 && cid.size() <= 128 && cid.front() == 'b') return all_of(cid.substr(1), kBase32);
  return false;
}

Json inbox_entry(const Json& message, Json notice) {
  const Json hash = message_hash(message);
  Json entry = Json::object();
  entry["channel"] = msg_field(message, "Asset Name", "asset_name");
  // The cid is always text for the page, empty when the node gave none; the other fields are null
  // when absent.
  entry["cid"] = hash.is_string() ? hash.get<std::string>() : std::string();
  entry["time"] = msg_field(message, "Time", "time");
  entry["expires"] = msg_field(message, "Expire Time", "expire_time");
  entry["notice"] = std::move(notice);
  return entry;
}

std::string pubsub_text(std::string_view from, std::string_view text) {
  Json message = Json::object();
  message["from"] = std::string(from);
  message["text"] = trim_space(text);
  // Compact output keeps the message on one line; invalid UTF-8 becomes U+FFFD instead of
  // throwing.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes the topic in multibase form: "u", then unpadded base64url. Three bytes make four digits,
// so "abc" becomes "uYWJj".
std::string topic_arg(std::string_view topic) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = "u";
  std::size_t i = 0;
  for (; i + 3 <= topic.size(); i += 3) {
    const auto v = (static_cast<unsigned char>(topic[i]) << 16) |
                   (static_cast<unsigned char>(topic[i + 1]) << 8) | static_cast<unsigned char>(topic[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6)
      out.push_back(kAlphabet[(v >> shift) & 0x3F]);
  }
  const std::size_t left = topic.size() - i;
  // One byte left makes two digits and two bytes make three: "a" becomes "uYQ" and "ab" becomes
  // "uYWI".
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(topic[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(topic[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    if (left == 2) out.push_back(kAlphabet[(v >> 6) & 0x3F]);
  }
  return out;
}

// GCC 12 takes the coroutine frame's own operator new/delete pair of these
// functions for a mismatch once it inlines the allocation; the pair is Asio's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

rt::Task<Result<Json>> my_channels() {
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  if (!held) co_return fail(std::move(held.error()));
  Json answer = Json::object();
  answer["channels"] = channel_names(*held);
  co_return answer;
}

rt::Task<Result<Json>> broadcast(std::string channel, std::string title, std::string body,
                                 std::optional<std::string> image_cid) {
  // A title or a body alone is enough; the notice is refused when both are blank.
  if (trim_space(title).empty() && trim_space(body).empty()) co_return fail(std::string(kEmpty));
  const std::string notice = notice_text(title, body, image_cid);
  // Version 0 asks for a "Qm" hash, a form readable_cid accepts when the notice is read back.
  // Pinning keeps the daemon's garbage collection from removing it.
  ipfs::Request request = msg_form("add?pin=true&cid-version=0", notice, "notice.json");
  request.limit = kAddLimit;
  auto adding = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(adding);
  if (!reply) co_return fail(std::string(kAddFailed) + reply.error());
  if (!reply->body) co_return fail(reply->body_error);
  const auto hash = added_hash(*reply->body);
  // The hash must exist before the post, since the channel message carries nothing else of the
  // notice. If the post then fails, the added file stays with the daemon.
  if (!hash) co_return fail(std::string(kNoHash));

  // Each notice is a request of its own: the same notice sent again is a new
  // message, but never while an earlier one's outcome is open.
  auto posting =
      shop::post_message(channel, *hash, sends::fresh_request_id(), std::string(sends::kUnknownAdvice));
  auto posted = co_await std::move(posting);
  if (!posted) co_return fail(std::move(posted.error()));
  Json answer = Json::object();
  answer["txid"] = posted->is_string() ? *posted : Json("");
  answer["cid"] = *hash;
  co_return answer;
}

rt::Task<Result<Json>> inbox() {
  auto all = co_await vezav::call_rpc("viewallmessages", Json::array());
  if (!all) co_return fail(std::move(all.error()));
  // An answer that is not a list counts as an empty inbox.
  const Json messages = all->is_array() ? *all : Json::array();
  Json entries = Json::array();
  // The limit bounds the gateway reads, which run one after another; messages past it are left out
  // in the node's order.
  const std::size_t count = std::min(messages.size(), kInboxMax);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& message = messages[i];
    const Json hash = message_hash(message);
    Json notice = nullptr;
    // Only a well-formed CID goes into the gateway's path.
    if (hash.is_string() && readable_cid(hash.get_ref<const std::string&>())) {
      ipfs::Request request;
      request.to = ipfs::Request::To::Gateway;
      request.target = "ipfs/" + hash.get<std::string>();
      request.limit = kReadLimit;
      request.body_max = kNoticeMax;
      auto reading = ipfs::exchange(std::move(request));
      auto reply = co_await std::move(reading);
      // A failed read leaves the notice null, and the message is still listed with its hash and
      // times.
      if (reply && reply->body) notice = json_in::read(*reply->body);
      // A discarded value does not serialise as valid JSON, so it is replaced before it enters the
      // answer.
      if (notice.is_discarded()) notice = nullptr;
    }
    entries.push_back(inbox_entry(message, std::move(notice)));
  }
  Json answer = Json::object();
  answer["messages"] = std::move(entries);
  co_return answer;
}

rt::Task<Result<Json>> subscribe(std::string channel) {
  // Puts back the "!" that channel_names takes off: "SHOP" subscribes to "SHOP!".
  auto done = co_await vezav::call_rpc("subscribetochannel", vezav::array_of(channel + "!"));
  if (!done) co_return fail(std::move(done.error()));
  co_return Json(nullptr);
}

// Does not report failure as an error: an unreachable daemon, switched-off pubsub and a refusal
// each come back as ready false with a sentence in "how".
rt::Task<Json> pubsub_ready() {
  ipfs::Request request;
  request.target = "pubsub/ls";
  request.limit = kReadyLimit;
  request.body_max = kNoticeMax;
  auto asking = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(asking);
  Json answer = Json::object();
  answer["ready"] = false;
  if (!reply) {
    answer["how"] = std::string(kDaemonOff);
    co_return answer;
  }
  // The text is examined before the status, so that a daemon without pubsub gets its own sentence
  // and not the general refusal.
  const std::string text = reply->body.value_or("");
  // One daemon says it one way, the other another.
  if (text.find("experimental pubsub feature not enabled") != std::string::npos ||
      text.find("pubsub not enabled") != std::string::npos) {
    answer["how"] = std::string(kPubsubOff);
  } else if (!reply->ok()) {
    answer["how"] = std::string(kRefused) + reply->status_text;
  } else {
    answer["ready"] = true;
    answer["how"] = "";
  }
  co_return answer;
}

rt::Task<Result<Json>> pubsub_send(std::string topic, std::string from, std::string text) {
  if (trim_space(text).empty()) co_return fail(std::string(kEmpty));
  const std::string message = pubsub_text(from, text);
  // The topic is encoded because it sits in the query, where "&" or "#" in its plain form would
  // cut it short.
  ipfs::Request request = msg_form("pubsub/pub?arg=" + topic_arg(topic), message, nullptr);
  request.limit = kPublishLimit;
  // Success is judged by the status alone.
  request.read_body = ipfs::Request::Body::Never;
  auto publishing = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(publishing);
  if (!reply) co_return fail(std::string(kSendFailed) + reply.error());
  if (!reply->ok()) co_return fail(std::string(kRefused) + reply->status_text);
  co_return Json(nullptr);
}

#pragma GCC diagnostic pop

void register_commands(lib::Table& table) {
  table.task("my_channels", {}, []() { return my_channels(); });
  table.task(
      "broadcast", {"channel", "title", "body", "imageCid"},
      [](std::string channel, std::string title, std::string body, std::optional<std::string> image_cid) {
        return broadcast(std::move(channel), std::move(title), std::move(body), std::move(image_cid));
      });
  table.task("inbox", {}, []() { return inbox(); });
  table.task("subscribe", {"channel"}, [](std::string channel) { return subscribe(std::move(channel)); });
  // pubsub_ready gives plain Json, so this wrapper turns it into the Result the table's other
  // tasks give.
  table.task("pubsub_ready", {}, []() -> rt::Task<Result<Json>> { co_return co_await pubsub_ready(); });
  table.task("pubsub_send", {"topic", "from", "text"},
             [](std::string topic, std::string from, std::string text) {
               return pubsub_send(std::move(topic), std::move(from), std::move(text));
             });
}

}  // namespace msg
