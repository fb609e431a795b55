/*
 * Answers three read-only questions about the market: the text of the signed lists document, the
 * height of the node's chain, and the assets whose names match a pattern. The lists come over
 * HTTPS from one configured address, fetched on a waiting thread; the other two are node calls.
 * Page input is checked before anything is asked, and the node's answers are then reduced to small
 * JSON values by plain functions that do no I/O. The only state kept between calls is the fetch
 * timeout.
 */
#include "market/market_list.h"

#include <atomic>
#include <chrono>
#include <set>
#include <utility>

#include "common/https.h"
#include "node/vezav.h"

// The maker's service that publishes the signed market lists; a build
// setting, overridable at run time so tests reach their own double.
#ifndef SABLEWICK_MARKET_LISTS_URL_DEFAULT
#define SABLEWICK_MARKET_LISTS_URL_DEFAULT "https://sablewick.kr/lists/signed-lists.json"
#endif

namespace market {

namespace {

constexpr std::string_view kNotAllowed = "허용된 주소가 아니에요.";
constexpr std::string_view kNoClient = "연결을 준비하지 못했어요.";
constexpr std::string_view kUnreached = "목록 주소에 닿지 못했어요.";
constexpr std::string_view kTooLarge = "목록이 너무 커요.";
constexpr std::string_view kCutOff = "받는 중에 끊겼어요.";
constexpr std::string_view kBadPattern = "찾는 이름 모양이 올바르지 않아요.";
constexpr std::string_view kNotObject = "listassets did not return an object";
// Atomic because fetch_lists reads it on a waiting thread while another thread may set it.
std::atomic<std::int64_t> g_lists_timeout_ms{20'000};

// The body as UTF-8, each invalid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  // Unsigned, since a plain char may be signed and bytes from 0x80 up would then compare as
  // negative.
  const auto byte = [&in](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  // False past the end as well, so a sequence cut off by the end of the body counts as invalid and
  // nothing is read beyond it.
  const auto cont = [&](std::size_t k) { return k < in.size() && (byte(k) & 0xC0) == 0x80; };
  while (i < in.size()) {
    const unsigned char c = byte(i);
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // The second byte's range is narrower after two leads: E0 needs A0 or more, which bars
      // overlong forms, and ED allows at most 9F, which bars the surrogates.
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
      if (i + 1 < in.size() && byte(i + 1) >= lo && byte(i + 1) <= hi) len = cont(i + 2) ? 3 : 0;
      // A maximal valid prefix is one replacement, as the standard decoders do.
      if (len == 0) {
        // E2 82 41 gives one U+FFFD for the first two bytes, then the 41 is read afresh as "A".
        out += kReplacement;
        i += (i + 1 < in.size() && byte(i + 1) >= lo && byte(i + 1) <= hi) ? 2 : 1;
        continue;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      // F0 needs 90 or more against overlong forms; F4 allows at most 8F, so nothing passes
      // U+10FFFF.
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
      // Counts the bytes that fit so far: F0 9F 98 at the end of the body stops at 3 and becomes a
      // single U+FFFD.
      std::size_t good = 1;
      if (i + 1 < in.size() && byte(i + 1) >= lo && byte(i + 1) <= hi) {
        good = 2;
        if (cont(i + 2)) good = cont(i + 3) ? 4 : 3;
      }
      if (good == 4) {
        len = 4;
      } else {
        out += kReplacement;
        i += good;
        continue;
      }
    }
    // Reached by stray continuation bytes, by leads that are never valid (C0, C1, F5 to FF) and by
    // a two-byte lead without its continuation. Only one byte is skipped, so C3 41 keeps its "A".
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

// A check of shape only: 46 ASCII letters and digits beginning with "Qm". The hash is not decoded.
bool plain_ipfs_hash(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() != 46 || s.compare(0, 2, "Qm") != 0) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A count that is a non-negative integer within int64, otherwise nothing. The unsigned case comes
// first because a value above the int64 maximum has to be refused before it is converted.
std::optional<std::int64_t> count_of(const Json& info, const char* key) {
  const auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
  return std::nullopt;
}

// One fetch of the lists document, on a waiting thread.
Result<Json> fetch_lists(const std::string& url) {
  https::Options options;
  options.timeout = std::chrono::milliseconds(g_lists_timeout_ms.load());
  // Keeps the fetch at the one address market_http_get has allowed.
  options.follow_redirects = false;
  options.max_body = kListsMaxBytes;
  auto client = https::build(std::move(options));
  if (!client) return fail(std::string(kNoClient));
  auto got = client->get(url);
  if (!got) {
    switch (got.error().stage) {
      case https::Stage::TooLarge:
        return fail(std::string(kTooLarge));
      case https::Stage::Read:
        return fail(std::string(kCutOff));
      default:
        return fail(std::string(kUnreached));
    }
  }
  Json answer = Json::object();
  // An HTTP error status is still an answer, not a failure: a 404 gives ok false, status 404 and
  // an empty text.
  const bool ok = got->status >= 200 && got->status <= 299;
  answer["ok"] = ok;
  answer["status"] = got->status;
  answer["text"] = ok ? valid_utf8(got->body) : std::string();
  return answer;
}

}  // namespace

void set_lists_timeout_for_tests(std::chrono::milliseconds timeout) {
  g_lists_timeout_ms = timeout.count();
}

std::string signed_lists_url() {
  return https::setting("SABLEWICK_MARKET_LISTS_URL", SABLEWICK_MARKET_LISTS_URL_DEFAULT);
}

// The address must equal the configured one character for character; even an added query is
// refused before any connection.
rt::Task<Result<Json>> market_http_get(std::string url) {
  const std::string allowed = signed_lists_url();
  if (url != allowed) co_return fail(std::string(kNotAllowed));
  // The reference to `allowed` stays valid because this coroutine's frame outlives the awaited
  // work.
  co_return co_await rt::waiting([&allowed] { return fetch_lists(allowed); });
}

// Never fails: missing or mistyped fields leave the chain empty, or the height null and synced
// false.
Json tip_from(const Json& info) {
  Json tip = Json::object();
  const bool object = info.is_object();
  const auto chain = object ? info.find("chain") : info.end();
  tip["chain"] =
      object && chain != info.end() && chain->is_string() ? chain->get<std::string>() : std::string();
  const auto blocks = object ? count_of(info, "blocks") : std::nullopt;
  const auto headers = object ? count_of(info, "headers") : std::nullopt;
  bool downloading = false;
  if (object) {
    const auto ibd = info.find("initialblockdownload");
    downloading = ibd != info.end() && *ibd == true;
  }
  // Headers may lead by one, as when a new block is just arriving: 100 blocks with 101 headers is
  // synced, with 102 it is not. The height is given only when synced, so a lagging one is not
  // taken for the tip.
  const bool synced = blocks && headers && *blocks != 0 && *headers <= *blocks + 1 && !downloading;
  tip["height"] = synced ? Json(*blocks) : Json(nullptr);
  tip["synced"] = synced;
  return tip;
}

rt::Task<Result<Json>> market_chain_tip() {
  auto info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  if (!info) co_return fail(std::move(info.error()));
  co_return tip_from(*info);
}

// The prefix "SW.", then capitals, digits, "_" or ".", then one "*" at the very end; "SW.*" is the
// shortest accepted. The length test comes first, so back() never sees an empty text.
bool valid_pattern(std::string_view p) {
  if (p.size() < 3 || p.size() > 40 || p.substr(0, 3) != "SW." || p.back() != '*') return false;
  for (char c : p.substr(0, p.size() - 1))
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  return true;
}

// Merges the pages in order; a single page that is not an object fails the whole list rather than
// shortening it.
Result<Json> assets_from_pages(const std::vector<Json>& pages) {
  Json list = Json::array();
  std::set<std::string> seen;
  for (const auto& page : pages) {
    if (!page.is_object()) return fail(std::string(kNotObject));
    for (const auto& [name, details] : page.items()) {
      // A trailing "!" marks an owner token, not the asset itself.
      if (!name.empty() && name.back() == '!') continue;
      // Pages are separate node calls, so an asset created in between can shift a name into a
      // second page; the first one seen is kept.
      if (!seen.insert(name).second) continue;
      Json entry = Json::object();
      entry["name"] = name;
      const bool has_hash =
          details.is_object() && details.contains("ipfs_hash") && plain_ipfs_hash(details["ipfs_hash"]);
      entry["ipfs_hash"] = has_hash ? details["ipfs_hash"] : Json(nullptr);
      list.push_back(std::move(entry));
    }
  }
  return list;
}

rt::Task<Result<Json>> list_assets_with(std::string pattern, AssetPager page) {
  if (!valid_pattern(pattern)) co_return fail(std::string(kBadPattern));
  std::vector<Json> pages;
  // Page k skips k * kAssetPage names. The loop ends after kAssetPages pages even if the last was
  // full, which bounds the node calls.
  for (int k = 0; k < kAssetPages; ++k) {
    auto asked = page(vezav::array_of(pattern, true, kAssetPage, k * kAssetPage));
    auto got = co_await std::move(asked);
    if (!got) co_return fail(std::move(got.error()));
    // A short page is the last one. An answer that is not an object also stops the loop and is
    // then refused by assets_from_pages. The size is read here because the next step moves the
    // page away.
    const bool full = got->is_object() && got->size() >= static_cast<std::size_t>(kAssetPage);
    pages.push_back(std::move(*got));
    if (!full) break;
  }
  co_return assets_from_pages(pages);
}

rt::Task<Result<Json>> market_list_assets(std::string pattern) {
  AssetPager node = [](Json params) { return vezav::call_rpc("listassets", std::move(params)); };
  auto job = list_assets_with(std::move(pattern), std::move(node));
  co_return co_await std::move(job);
}

void register_list_commands(lib::Table& table) {
  table.task("market_http_get", {"url"}, [](std::string url) { return market_http_get(std::move(url)); });
  table.task("market_chain_tip", {}, []() { return market_chain_tip(); });
  table.task("market_list_assets", {"pattern"},
             [](std::string pattern) { return market_list_assets(std::move(pattern)); });
}

}  // namespace market
