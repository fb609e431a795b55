/*
 * Decides which AI providers are asked and in which order, and probes one provider with a small
 * request to tell the owner why it does not work. A saved list from the settings file is filtered,
 * completed with the built-in order and then cut down to the providers that can be used now. The
 * order itself lives in that file, so reads go through the shared settings helpers and a save
 * takes the file's lock first. The connection check runs in stages, and the first stage that fails
 * names the kind of error. The registration at the end exposes this, together with the model and
 * custom endpoint functions, as commands.
 */
#include "assistant/ai_order.h"

#include <algorithm>
#include <memory>

#include "assistant/ai_custom.h"
#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_keys.h"
#include "assistant/ai_models.h"
#include "shell/rt.h"

namespace ai {
namespace {

constexpr std::string_view kUnknownInOrder = "알 수 없는 제공자입니다: ";

// These words are the member names inside the saved file, so changing one would make lists already
// stored under it unfindable.
std::string_view member_of(Audience audience) {
  return audience == Audience::Customer ? "customer" : "owner";
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

Json order_entry(Audience audience) {
  Json entry = Json::object();
  entry["order"] = merged_order(audience);
  // True when a usable saved list exists, even one equal to the default; it has nothing to do with
  // the provider id "custom".
  entry["custom"] = !saved_order(audience).empty();
  return entry;
}

}  // namespace

// The lists are function statics, so the returned reference stays valid after the call.
const std::vector<std::string>& default_order(Audience audience) {
  static const std::vector<std::string> owner{"anthropic", "openai", "xai", "google", "groq", "meta"};
  static const std::vector<std::string> customer{"groq", "google", "xai", "openai", "anthropic", "meta"};
  return audience == Audience::Customer ? customer : owner;
}

std::vector<std::string> saved_order(Audience audience) {
  std::vector<std::string> out;
  const auto value = read_settings(kOrderFile);
  if (!value || !value->is_object()) return out;
  const auto it = value->find(member_of(audience));
  if (it == value->end() || !it->is_array()) return out;
  for (const auto& id : *it) {
    // Entries that are not strings or not known ids are dropped one by one, so ["groq", 7] still
    // yields groq instead of losing the whole list.
    if (id.is_string() && known(id.get_ref<const std::string&>())) out.push_back(id.get<std::string>());
  }
  return out;
}

std::vector<std::string> merged_order(Audience audience) {
  auto out = saved_order(audience);
  const auto saved_size = out.size();
  for (const auto& id : default_order(audience)) {
    // Only the saved part is searched, since the default ids are distinct and cannot repeat each
    // other. begin() is taken anew on each pass because push_back may move the elements. With
    // "groq" saved for the owner the result is groq, anthropic, openai, xai, google, meta.
    if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(saved_size), id) ==
        out.begin() + static_cast<std::ptrdiff_t>(saved_size)) {
      out.push_back(id);
    }
  }
  return out;
}

bool provider_available(std::string_view provider) {
  if (provider == "custom") {
    const auto custom = custom_request_settings();
    // A keyless endpoint counts only on plain http; an https one needs a key.
    return custom && (!custom->key.empty() || custom->base_url.starts_with("http://"));
  }
  const auto key = read_key(provider);
  return key && !key->empty();
}

std::vector<std::string> try_order(std::string_view preferred, Audience audience) {
  std::vector<std::string> out;
  if (preferred == "custom") {
    // There is no fallback from "custom": when it is unavailable the list stays empty and no other
    // provider is tried.
    if (provider_available("custom")) out.emplace_back("custom");
    return out;
  }
  if (!preferred.empty() && provider_available(preferred)) out.emplace_back(preferred);
  for (const auto& id : merged_order(audience)) {
    // The comparison with preferred spares a second key lookup when the preferred provider was
    // just found unavailable. contains() drops repeats a saved list may hold, and it runs before
    // the availability test, which can block.
    if (!contains(out, id) && id != preferred && provider_available(id)) out.push_back(id);
  }
  return out;
}

Json ai_order_read() {
  Json out = Json::object();
  out["customer"] = order_entry(Audience::Customer);
  out["owner"] = order_entry(Audience::Owner);
  return out;
}

Result<Json> ai_order_save(bool customer, const std::vector<std::string>& order) {
  // One unknown id refuses the whole list before the lock is taken, so the file is left as it was.
  for (const auto& id : order) {
    if (!known(id)) return std::unexpected(std::string(kUnknownInOrder) + id);
  }
  // Held until the function returns, so the read, the change, the write and the answer read back
  // form one step for other writers.
  auto lock = lock_settings(kOrderFile);
  if (!lock) return std::unexpected(lock.error());
  Json value = Json::object();
  // Starting from the stored object keeps the other audience's list; anything else starts from an
  // empty object.
  if (auto read = read_settings(kOrderFile); read && read->is_object()) value = std::move(*read);
  const std::string member(member_of(customer ? Audience::Customer : Audience::Owner));
  if (order.empty()) {
    // Removing the member, instead of storing an empty list, is what returns the audience to its
    // default.
    value.erase(member);
  } else {
    value[member] = order;
  }
  if (auto written = write_settings(kOrderFile, value); !written) {
    return std::unexpected(std::string(kSaveFailed) + written.error());
  }
  return ai_order_read();
}

// ---------------------------------------------------------------------------
// The connection check

Json to_json(const ConnectionError& error) {
  Json out = Json::object();
  out["kind"] = error.kind;
  if (error.status) out["status"] = *error.status;
  return out;
}

ConnectionError classify_status(long status) {
  // Clamped before narrowing so that an odd status cannot wrap: 70000 is reported as 65535, not
  // 4464. The kind is chosen from the unclamped value, so 503 gives "server" and 404 gives "http".
  const auto code = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
  if (status == 400 || status == 401 || status == 403) return {"rejected", code};
  if (status == 429) return {"quota", code};
  if (status >= 500 && status <= 599) return {"server", code};
  return {"http", code};
}

Result<ConnectionRequest> connection_request(std::string_view provider, const std::string& key) {
  std::string url;
  https::Headers headers;
  if (const auto compat = openai_compat(provider)) {
    // These bases already end in their version segment, while the Google and Anthropic ones below
    // do not and get it added here.
    url = compat->base + "/models";
    headers = {{"Authorization", "Bearer " + key}};
  } else if (provider == "google") {
    url = gemini_base() + "/v1beta/models";
    headers = {{"x-goog-api-key", key}};
  } else if (provider == "anthropic") {
    url = anthropic_base() + "/v1/models";
    headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  } else if (provider == "custom") {
    // The key parameter is ignored for "custom": address and key come from the stored endpoint,
    // and without a key no Authorization header is sent.
    auto custom = custom_request_settings();
    if (!custom) return std::unexpected(std::move(custom.error()));
    url = custom->base_url + "/models";
    if (!custom->key.empty()) headers = {{"Authorization", "Bearer " + custom->key}};
  } else {
    return std::unexpected(std::string(kUnknownProvider));
  }
  auto client = ai_endpoint::client();
  if (!client) return std::unexpected(std::move(client.error()));
  return ConnectionRequest{std::move(*client), std::move(url), std::move(headers)};
}

std::expected<void, ConnectionError> ai_check_connection(std::string_view provider) {
  const auto fail = [](std::string kind) { return std::unexpected(ConnectionError{std::move(kind), std::nullopt}); };
  std::string key;
  if (provider != "custom") {
    // No stored key is a storage failure too: the page's advice is to save it again.
    auto read = read_key(provider);
    if (!read || read->empty()) return fail("storage");
    key = std::move(*read);
  }
  // Checked before a request is built, so a key that does not fit its provider is never sent to
  // it.
  if (key_provider_mismatch(provider, key)) return fail("format");
  auto request = connection_request(provider, key);
  if (!request) return fail("setup");
  // Only the status is wanted: the transfer ends once the headers are in, and
  // the 20 s cover connecting, TLS and the wait for the status line.
  https::Limits limits;
  limits.timeout = ai_endpoint::limit(kCheckLimit);
  limits.headers_only = true;
  const auto answer = request->client.get(request->url, request->headers, limits);
  // No status arrived on this path, so the error carries only its kind; an answer outside 200..299
  // carries its status as well.
  if (!answer) return fail(answer.error().timed_out ? "timeout" : "network");
  if (answer->status >= 200 && answer->status <= 299) return {};
  return std::unexpected(classify_status(answer->status));
}

// ---------------------------------------------------------------------------
// Commands

void register_endpoint_commands(lib::Table& table) {
  table.task("save_custom_provider", {"label", "baseUrl", "model", "key"},
             [](std::string label, std::string base_url, std::string model,
                std::string key) -> rt::Task<Result<Json>> {
               // Capturing by reference works because the parameters live in the coroutine frame,
               // which stays alive while this await is suspended.
               auto saved = co_await rt::waiting(
                   [&] { return save_custom_provider(label, base_url, model, key); });
               if (!saved) co_return std::unexpected(std::move(saved.error()));
               Json out = Json::object();
               // The save can succeed with a warning, and null tells the page there was none.
               out["warning"] = *saved ? Json(**saved) : Json(nullptr);
               co_return out;
             });
  table.task("ai_models_refresh", {}, []() -> rt::Task<Json> { co_return co_await rt::waiting(refresh_models); });
  table.sync_blocking("save_model", {"provider", "model"},
                      [](const std::string& provider, const std::string& model) { return save_model(provider, model); });
  table.sync_blocking("model_settings", {}, [] { return model_settings(); });
  table.sync_blocking("ai_order_read", {}, [] { return ai_order_read(); });
  table.sync_blocking("ai_order_save", {"customer", "order"},
                      [](bool customer, const std::vector<std::string>& order) {
                        return ai_order_save(customer, order);
                      });
  table.task("ai_check_connection", {"provider"}, [](std::string provider) -> rt::Task<Result<Json>> {
    const auto checked = co_await rt::waiting([&] { return ai_check_connection(provider); });
    // The failure travels as JSON, so the page receives the kind and status as separate members;
    // success answers null.
    if (!checked) co_return std::unexpected(lib::json_failure(to_json(checked.error())));
    co_return Json(nullptr);
  });
}

}  // namespace ai
