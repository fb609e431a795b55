#include "assets/listing.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "common/https.h"
#include "common/json_in.h"
#include "common/jsonnum.h"
#include "common/keyring.h"
#include "common/secret.h"
#include "shell/lib.h"

#ifndef SABLEWICK_LISTING_BASE_DEFAULT
#define SABLEWICK_LISTING_BASE_DEFAULT "https://sablewick.kr"
#endif

namespace listing {
namespace {

constexpr std::uint64_t kMaxAnswer = 64 * 1024;

keyring::Item item() {
  return {std::string(kSchemaName), "purpose", "maker-listing", "Sablewick 상점 진열 열쇠"};
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Characters, not bytes: a Korean title of 60 syllables is allowed.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (const unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

Result<void> check(Listing& l) {
  if (!std::isfinite(l.rvn) || l.rvn <= 0) return fail(std::string(kNoPrice));
  l.title = trimmed(l.title);
  if (l.title.empty()) return fail(std::string(kNoTitle));
  if (characters(l.title) > kMaxTitle) return fail(std::string(kLongTitle));
  l.asset = trimmed(l.asset);
  l.pay_to = trimmed(l.pay_to);
  const bool kind_ok =
      l.kind == "game" || l.kind == "song" || l.kind == "book" || l.kind == "ticket" || l.kind == "other";
  if (l.asset.empty() || l.pay_to.empty() || !kind_ok) return fail(std::string(kBadListing));
  return {};
}

std::string body_of(const Listing& l) {
  Json j = Json::object();
  j["asset"] = l.asset;
  j["kind"] = l.kind;
  j["title"] = l.title;
  j["rvn"] = l.rvn;
  j["payTo"] = l.pay_to;
  j["by"] = l.by;
  return j.dump();
}

std::expected<https::Response, https::Failure> send(const std::string& url, const std::string& key,
                                                    const std::string& body) {
  https::Options options;
  options.timeout = std::chrono::seconds(30);
  options.follow_redirects = false;
  options.max_body = kMaxAnswer;
  auto client = https::build(std::move(options));
  if (!client) return std::unexpected(https::Failure{https::Stage::Send, false, client.error()});
  const https::Headers headers{{std::string(kTokenHeader), key}, {"Content-Type", "application/json"}};
  return client->post(url, headers, body);
}

// The service's own words when it gave some, else its status.
std::string refusal(const https::Response& answer, const Json& doc) {
  if (doc.is_object()) {
    const auto it = doc.find("error");
    if (it != doc.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return "노드 " + std::to_string(answer.status);
}

}  // namespace

std::string service_base() {
  std::string base = https::setting("SABLEWICK_LISTING_BASE", SABLEWICK_LISTING_BASE_DEFAULT);
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

rt::Task<bool> key_stored() {
  auto job = [] {
    keyring::Found found = keyring::lookup(item());
    const bool kept = found.secret.has_value() && !found.secret->empty();
    if (found.secret) secret::wipe(*found.secret);
    return kept;
  };
  co_return co_await rt::waiting(std::move(job));
}

void forget_key() {
  keyring::clear(item());
}

rt::Task<Result<Json>> post(Listing listing, std::string key) {
  if (auto ok = check(listing); !ok) {
    secret::wipe(key);
    co_return std::unexpected(ok.error());
  }
  const std::string base = service_base();
  if (!base.starts_with("https://")) {
    secret::wipe(key);
    co_return fail(std::string(kNotHttps));
  }
  key = trimmed(key);
  if (!key.empty()) {
    // Kept before the post, so the owner is not asked again whatever the answer.
    auto keep = [&key] { return keyring::store(item(), key); };
    co_await rt::waiting(std::move(keep));
  } else {
    auto find = [] { return keyring::lookup(item()); };
    keyring::Found found = co_await rt::waiting(std::move(find));
    if (!found.secret || found.secret->empty()) co_return fail(std::string(kNoKey));
    key = std::move(*found.secret);
  }

  const std::string url = base + std::string(kPath);
  const std::string body = body_of(listing);
  auto job = [&url, &key, &body] { return send(url, key, body); };
  auto answer = co_await rt::waiting(std::move(job));
  secret::wipe(key);
  if (!answer) {
    const std::string why = answer.error().timed_out ? "시간 초과" : answer.error().text;
    co_return fail(std::string(kFailed) + why);
  }
  const Json doc = json_in::read(answer->body);
  const bool success =
      answer->status >= 200 && answer->status <= 299 && doc.is_object() && jsonnum::member_true(doc, "ok");
  if (success) {
    Json out = Json::object();
    out["ok"] = true;
    co_return out;
  }
  std::string why = refusal(*answer, doc);
  if (why.find(kKeyWord) != std::string::npos) {
    auto drop = [] { return keyring::clear(item()); };
    co_await rt::waiting(std::move(drop));
  }
  co_return fail(std::string(kFailed) + why);
}

void register_commands(lib::Table& table) {
  table.task("listing_key_state", {}, []() -> rt::Task<Result<Json>> {
    Json out = Json::object();
    out["stored"] = co_await key_stored();
    co_return out;
  });
  table.task("listing_post", {"asset", "kind", "title", "rvn", "payTo", "by", "key"},
             [](std::string asset, std::string kind, std::string title, double rvn, std::string pay_to,
                std::optional<std::string> by, std::optional<std::string> key) -> rt::Task<Result<Json>> {
               Listing l{std::move(asset),  std::move(kind), std::move(title), rvn,
                         std::move(pay_to), by.value_or("")};
               // Named first: a temporary made inside a co_await expression is
               // destroyed twice by this compiler.
               std::string typed = key ? std::move(*key) : std::string();
               auto sent = co_await post(std::move(l), std::move(typed));
               co_return sent;
             });
}

}  // namespace listing
