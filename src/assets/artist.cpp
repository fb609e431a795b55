/*
 * Runs four commands around one derived signing key: publishing a kind 0 Nostr profile, reading
 * the newest one back from the relays, checking whether an asset's metadata carries the key, and
 * giving the public key. The command lambdas obtain the key first and stop if that fails; the
 * functions they call then do the work and share no state between calls. Publishing trims the
 * texts, checks them, signs and only then sends, so a refused text does not reach a relay.
 * Checking goes from the node's asset answer to a document on the local IPFS gateway and compares
 * the key written there.
 */
#include "assets/artist.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "assets/ipfs.h"
#include "common/hex.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shopkey.h"
#include "wallet/nostrpub.h"
#include "wallet/relay.h"

namespace artist {

namespace {

// The four text limits count the characters that scalars returns, not bytes: 40 Hangul syllables
// take 120 bytes and still fit kNameMax.
constexpr std::size_t kNameMax = 40;
constexpr std::size_t kAboutMax = 300;
constexpr std::size_t kWebsiteMax = 300;
constexpr std::size_t kPictureMax = 400;
constexpr auto kGatewayLimit = std::chrono::seconds(15);
// A metadata document is a few kilobytes; a gateway that sends more is not
// answering with one.
constexpr std::uint64_t kDocumentMax = 4ull << 20;
constexpr std::int64_t kQueryLimit = 30;
constexpr std::array<const char*, 4> kFields = {"name", "about", "picture", "website"};

// The Unicode scalar values of a text; a byte that does not start a
// well-formed sequence counts as one character of its own.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 110 means 2, 1110 means 3, 11110 means 4,
    // and 0 marks a byte that cannot start a sequence. For ED 95 9C the length is 3, cp starts as
    // 0x0D, becomes 0x355 and then 0xD55C.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool good = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; good && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) good = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only one byte is skipped, so the bytes after a broken start are looked at afresh: E2 82 41
    // gives two U+FFFD and then "A". Every pass moves forward, which ends the loop.
    if (!good) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool space_or_control(char32_t c) {
  return text::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Length in bytes of the UTF-8 sequence that starts at `i` (1 for a stray byte).
std::size_t sequence_at(std::string_view s, std::size_t i) {
  // Needs i below s.size(). Up to four bytes are decoded and only the first result counts. A
  // genuine U+FFFD also answers 1, which does not upset the trimming, because none of its bytes
  // alone decodes to white space.
  const auto first = scalars(s.substr(i, std::min<std::size_t>(4, s.size() - i)));
  const auto b = static_cast<unsigned char>(s[i]);
  if (first.empty() || first.front() == 0xFFFD) return 1;
  return b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
}

// The text without Unicode white space at either end.
std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t n = sequence_at(s, start);
    const auto cs = scalars(s.substr(start, n));
    if (cs.size() != 1 || !text::is_white_space(cs.front())) break;
    start += n;
  }
  std::string_view rest = s.substr(start);
  // Walk forward remembering where the last non-space character ended.
  std::size_t end = 0;
  // Spaces inside the text survive because end moves on at each later non-space character. For "가
  // 나 " (8 bytes) end stops at 7, dropping just the last space. A text of nothing but white space
  // leaves rest empty and yields an empty string.
  for (std::size_t i = 0; i < rest.size();) {
    const std::size_t n = sequence_at(rest, i);
    const auto cs = scalars(rest.substr(i, n));
    i += n;
    if (!(cs.size() == 1 && text::is_white_space(cs.front()))) end = i;
  }
  return std::string(rest.substr(0, end));
}

bool starts_https(std::string_view s) {
  constexpr std::string_view scheme = "https://";
  if (s.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != scheme[i]) return false;
  return true;
}

// The rule of one address member: nothing when it passes.
std::optional<std::string_view> address_fault(std::string_view value, std::size_t max,
                                              std::string_view too_long, std::string_view spaced,
                                              std::string_view scheme) {
  // Empty passes, which makes both addresses optional. After that the order decides which message
  // is shown: length, then spaces or control characters, then the scheme. The result is a view of
  // the caller's message, so that text must outlive it.
  if (value.empty()) return std::nullopt;
  const auto cs = scalars(value);
  if (cs.size() > max) return too_long;
  if (std::any_of(cs.begin(), cs.end(), space_or_control)) return spaced;
  if (!starts_https(value)) return scheme;
  return std::nullopt;
}

// The derived key, read on a waiting thread: the words come from the node.
rt::Task<Result<identity::Key>> derive_key() {
  auto job = [] { return identity::artist_key(); };
  co_return co_await rt::waiting(std::move(job));
}

// The hash comes from the chain: it goes into the request path only when it
// is plain letters and digits, as every content identifier is.
bool plain_identifier(std::string_view hash) {
  // With no slash, dot or percent sign allowed, the hash stays a single path segment. An empty
  // hash would pass here; check_asset_data answers that case before calling.
  return hash.size() <= 128 && std::all_of(hash.begin(), hash.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c));
         });
}

// One GET of "/ipfs/<hash>/metadata.json" on the local gateway within 15 s:
// the body whatever the status, or the transport's reason.
rt::Task<std::expected<std::string, std::string>> metadata_get(std::string hash) {
  ipfs::Request request;
  request.to = ipfs::Request::To::Gateway;
  request.target = "ipfs/" + hash + "/metadata.json";
  request.limit = kGatewayLimit;
  request.body_max = kDocumentMax;
  auto asking = ipfs::exchange(std::move(request));
  auto reply = co_await std::move(asking);
  // There are two ways to fail: no reply at all, or a reply whose body could not be read. The
  // status is not looked at, so an error page that is not JSON is turned down later, when
  // check_asset_data parses it.
  if (!reply) co_return std::unexpected(reply.error());
  if (!reply->body) co_return std::unexpected(reply->body_error);
  co_return std::move(*reply->body);
}

// A value that is no object, a missing member and a member of another type all read as an empty
// string, so callers need just one test for "not there".
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::string> profile_body(std::string_view name, std::string_view about, std::string_view picture,
                                 std::string_view website) {
  if (scalars(name).size() > kNameMax) return fail(std::string(kNameLong));
  if (scalars(about).size() > kAboutMax) return fail(std::string(kAboutLong));
  if (auto f = address_fault(website, kWebsiteMax, kWebsiteLong, kWebsiteSpace, kWebsiteScheme))
    return fail(std::string(*f));
  if (auto f = address_fault(picture, kPictureMax, kPictureLong, kPictureSpace, kPictureScheme))
    return fail(std::string(*f));
  Json body = Json::object();
  body["name"] = std::string(name);
  body["about"] = std::string(about);
  body["picture"] = std::string(picture);
  body["website"] = std::string(website);
  // The replace handler puts U+FFFD where the bytes are not valid UTF-8; the default handler would
  // throw. Such bytes can get this far, since scalars counts a stray byte as one character.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// The hex form is compared as plain text with an event's "pubkey" and with the key in the asset's
// metadata, so its lower case matters.
Result<std::string> pubkey_of(const identity::Key& key) {
  auto x = shopkey::xonly(key.span());
  if (!x) return fail(x.error());
  return hex::encode(std::span<const std::uint8_t>(*x));
}

rt::Task<Result<Json>> profile_set_with(identity::Key key, std::string name, std::string about,
                                        std::string picture, std::string website, std::int64_t created_at) {
  // Trimming comes before the limits, so spaces at the ends do not use up characters, and the
  // trimmed texts are what gets signed.
  auto content =
      profile_body(trim_unicode(name), trim_unicode(about), trim_unicode(picture), trim_unicode(website));
  if (!content) co_return fail(content.error());
  auto event = shopkey::sign_with(key.span(), 0, Json::array(), *content, created_at);
  if (!event) co_return fail(event.error());
  auto sent = co_await nostrpub::nostr_publish(*event);
  if (!sent) co_return fail(sent.error());
  Json out = Json::object();
  out["event"] = *event;
  // Both lists are passed on as received, and a missing or odd one becomes an empty array, so the
  // caller can read either without a check. An empty "ok" list is not turned into an error here.
  out["ok"] = sent->contains("ok") && (*sent)["ok"].is_array() ? (*sent)["ok"] : Json::array();
  out["failed"] =
      sent->contains("failed") && (*sent)["failed"].is_array() ? (*sent)["failed"] : Json::array();
  co_return out;
}

rt::Task<Result<Json>> profile_get_with(identity::Key key) {
  auto pub = pubkey_of(key);
  if (!pub) co_return fail(pub.error());
  // Round brackets give one element with the value 0, the profile kind; braces would give the two
  // kinds 1 and 0.
  std::vector<std::int64_t> kinds(1, 0);
  std::vector<std::string> authors(1, *pub);
  auto events = co_await nostrpub::nostr_query_authors(std::move(kinds), std::move(authors), kQueryLimit);
  if (!events) co_return fail(events.error());
  // Only a profile this key signed counts, whatever a relay sends: the newest
  // by "created_at", the first received of equal times.
  std::optional<Json> newest;
  // Starting at -1 lets an event dated 0 count. With times 100, 250, 250 the second event is taken
  // and the third is not, because the comparison is strict.
  std::int64_t newest_at = -1;
  for (const auto& e : *events) {
    if (!e.is_object() || !relay::verify(e)) continue;
    if (text_member(e, "pubkey") != *pub) continue;
    const auto kind = e.find("kind");
    // The type is tested before the value is read, because get would convert a fraction such as
    // 0.5 to 0 and let it pass as a profile.
    if (kind == e.end() || !kind->is_number_integer() || kind->get<std::int64_t>() != 0) continue;
    const auto at = e.find("created_at");
    if (at == e.end() || !at->is_number_integer() || at->get<std::int64_t>() < 0) continue;
    if (at->get<std::int64_t>() > newest_at) {
      newest_at = at->get<std::int64_t>();
      newest = e;
    }
  }
  Json profile = Json::object();
  // The content is itself JSON written inside a string, hence the second read. When no event
  // qualifies, profile stays an empty object and the answer holds the public key with four empty
  // fields, not an error.
  if (newest) {
    const auto content = newest->find("content");
    if (content != newest->end() && content->is_string())
      profile = json_in::read(content->get_ref<const std::string&>());
  }
  Json out = Json::object();
  out["pubkey"] = *pub;
  for (const char* field : kFields)
    out[field] = text_member(profile, field);
  co_return out;
}

// What the chain can truthfully say, such as no profile, no key or another key, is an answer with
// "ok" false and the reason in "why". A malformed hash, an unreadable document or bad JSON is an
// error instead, since the question stays open.
rt::Task<Result<Json>> check_asset_data(std::string mine, Json asset_data) {
  // Capturing mine by reference holds across the co_await below, because a coroutine's by-value
  // parameters live in its frame.
  auto answer = [&mine](std::string chain, std::string_view why) {
    Json out = Json::object();
    out["ok"] = why.empty();
    out["mine"] = mine;
    out["chain"] = std::move(chain);
    out["why"] = std::string(why);
    return out;
  };
  const std::string hash = text_member(asset_data, "ipfs_hash");
  if (hash.empty()) co_return answer("", kNoProfile);
  if (!plain_identifier(hash))
    co_return fail(std::string(kNotJson) + "IPFS 주소가 올바르지 않습니다: " + hash);
  auto body = co_await metadata_get(hash);
  if (!body) co_return fail(std::string(kUnread) + body.error());
  auto parsed = json_in::parse(*body);
  if (!parsed) co_return fail(std::string(kNotJson) + parsed.error());
  Json document = std::move(*parsed);
  const Json::json_pointer at("/rip0014/metadata/other_data/nostr_pubkey");
  std::string chain;
  // contains comes first because at throws when a step of the path is missing. A key that is not a
  // string is treated like a missing one and gives kNoKey.
  if (document.contains(at) && document.at(at).is_string()) chain = document.at(at).get<std::string>();
  if (chain.empty()) co_return answer("", kNoKey);
  if (chain != mine) co_return answer(std::move(chain), kOtherKey);
  co_return answer(std::move(chain), "");
}

// The public key is worked out before the node is asked, so a key that cannot be used fails
// without a call.
rt::Task<Result<Json>> check_with(identity::Key key, std::string asset) {
  auto mine = pubkey_of(key);
  if (!mine) co_return fail(mine.error());
  const std::string name = trim_unicode(asset);
  Json params = Json::array();
  params.push_back(name);
  auto data = co_await vezav::call_rpc("getassetdata", std::move(params));
  if (!data) co_return fail(data.error());
  co_return co_await check_asset_data(std::move(*mine), std::move(*data));
}

void register_commands(lib::Table& table) {
  // The coroutine lambdas capture nothing on purpose of lifetime: their parameters are kept in the
  // coroutine frame, whereas captures would stay in the lambda object and could be gone after a
  // suspension.
  table.task("artist_profile_set", {"name", "about", "picture", "website"},
             [](std::string name, std::string about, std::string picture,
                std::string website) -> rt::Task<Result<Json>> {
               auto key = co_await derive_key();
               if (!key) co_return fail(key.error());
               // The time is taken after the key is derived and becomes "created_at", by which
               // profile_get_with picks the newest profile.
               co_return co_await profile_set_with(std::move(*key), std::move(name), std::move(about),
                                                   std::move(picture), std::move(website), now());
             });
  table.task("artist_profile_get", {}, []() -> rt::Task<Result<Json>> {
    auto key = co_await derive_key();
    if (!key) co_return fail(key.error());
    co_return co_await profile_get_with(std::move(*key));
  });
  table.task("artist_check", {"asset"}, [](std::string asset) -> rt::Task<Result<Json>> {
    auto key = co_await derive_key();
    if (!key) co_return fail(key.error());
    co_return co_await check_with(std::move(*key), std::move(asset));
  });
  // This command is registered as blocking and calls identity::artist_key directly, where the task
  // commands await derive_key.
  table.sync_blocking("artist_pubkey", {}, []() -> Result<Json> {
    auto key = identity::artist_key();
    if (!key) return fail(key.error());
    auto pub = pubkey_of(*key);
    if (!pub) return fail(pub.error());
    Json out = Json::object();
    out["pubkey"] = *pub;
    return out;
  });
}

}  // namespace artist
