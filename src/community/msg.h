// Messages to other people: notices on an asset's chain message channel, and
// direct messages to another computer over the IPFS publish-subscribe channel.
//
// A notice is a small JSON document added to the local IPFS daemon and pinned;
// the chain message carries its hash, and everyone who holds the asset hears
// it. A notice is permanent, so the chain message goes through the payout
// journal: an answer that never arrived blocks the next notice until the owner
// has looked, instead of inviting a second permanent one. The journal's
// record of each chain message is all this module keeps in the data folder.
//
// Every IPFS call is made on a fresh loopback connection with a limit of its
// own, to the daemon's API (SABLEWICK_IPFS_API_PORT) or its gateway
// (SABLEWICK_IPFS_GATEWAY_PORT).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace msg {

inline constexpr std::string_view kEmpty = "내용이 비어 있습니다.";
// Followed by the HTTP client's words.
inline constexpr std::string_view kAddFailed = "IPFS 파일창고에 올리지 못했습니다: ";
inline constexpr std::string_view kNoHash = "IPFS 파일창고가 해시를 돌려주지 않았습니다";
inline constexpr std::string_view kSendFailed = "보내지 못했습니다: ";
// Followed by the status and its reason phrase ("403 Forbidden").
inline constexpr std::string_view kRefused = "IPFS 파일창고가 거부했습니다: ";
inline constexpr std::string_view kDaemonOff = "IPFS 파일창고가 꺼져 있습니다.";
inline constexpr std::string_view kPubsubOff =
    "IPFS 파일창고 설정에서 Pubsub.Enabled 를 켜고 파일창고를 다시 시작하면 켜집니다.";

inline constexpr auto kAddLimit = std::chrono::seconds(60);
inline constexpr auto kReadLimit = std::chrono::seconds(12);
inline constexpr auto kReadyLimit = std::chrono::seconds(8);
inline constexpr auto kPublishLimit = std::chrono::seconds(20);
// The inbox reads at most this many messages, and at most this much of each notice.
inline constexpr std::size_t kInboxMax = 40;
inline constexpr std::size_t kNoticeMax = 64 * 1024;

// Trims the Unicode White_Space set at both ends.
std::string trim_space(std::string_view text);

// The channel names of a "listmyassets" answer: each key ending in "!",
// without its final run of "!", in the node's order.
std::vector<std::string> channel_names(const Json& assets);

// The notice document, pretty-printed: {"zulto_notice": {version, title,
// body, image}} with the texts trimmed; image is the trimmed CID when it
// starts "Qm" and has at least 46 bytes, else null.
std::string notice_text(std::string_view title, std::string_view body,
                        const std::optional<std::string>& image);

// The hash of an add answer: the last line, counted from the end, that is
// JSON with a string "Hash".
std::optional<std::string> added_hash(std::string_view answer);

// Whether a text is a CID the gateway may be asked for: a version-0 CID
// ("Qm" and 44 base58 characters) or a base32 version-1 CID ("b" and
// lower-case base32).
bool readable_cid(std::string_view cid);

// The inbox entry {channel, cid, time, expires, notice} of one node message.
Json inbox_entry(const Json& message, Json notice);

// The pubsub message {"from", "text"} as compact JSON.
std::string pubsub_text(std::string_view from, std::string_view text);

// A topic as the daemon takes it in a query: multibase base64url ("u" and the
// unpadded URL-safe Base64 of its bytes).
std::string topic_arg(std::string_view topic);

rt::Task<Result<Json>> my_channels();
rt::Task<Result<Json>> broadcast(std::string channel, std::string title, std::string body,
                                 std::optional<std::string> image_cid);
rt::Task<Result<Json>> inbox();
rt::Task<Result<Json>> subscribe(std::string channel);

// {"ready", "how"}; never fails.
rt::Task<Json> pubsub_ready();
rt::Task<Result<Json>> pubsub_send(std::string topic, std::string from, std::string text);

void register_commands(lib::Table& table);

}  // namespace msg
