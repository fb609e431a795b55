/*
 * Sends a text and a target language to the translation service as one JSON POST and turns the
 * answer into a translation or a sentence to show. The request runs as a job the coroutine waits
 * for, and the answer is parsed and judged after it. The only state is the time limit, read when
 * the job runs.
 */
#include "community/talk_translate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "shell/lib.h"

#ifndef SABLEWICK_TRANSLATE_BASE_DEFAULT
#define SABLEWICK_TRANSLATE_BASE_DEFAULT "https://sablewick.kr"
#endif

namespace talk {

namespace {
std::atomic<std::int64_t> g_timeout_ms{20'000};
}  // namespace

std::string translate_url() {
  std::string base = https::setting("SABLEWICK_TRANSLATE_BASE", SABLEWICK_TRANSLATE_BASE_DEFAULT);
  // A base ending in several slashes loses all of them; the empty check keeps back() from being
  // called on an empty string.
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base + "/api/translate";
}

rt::Task<Result<Json>> talk_translate(std::string text, std::string to) {
  Json request = Json::object();
  request["text"] = std::move(text);
  request["to"] = std::move(to);
  // Bytes that are not valid UTF-8 go out as replacement characters; the default handler would
  // throw here.
  const std::string body = request.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string url = translate_url();
  // The job borrows url and body from this coroutine's frame, so it must not outlive the co_await
  // below.
  auto job = [&url, &body]() -> std::expected<https::Response, https::Failure> {
    https::Options options;
    options.timeout = translate_timeout();
    auto client = https::build(std::move(options));
    if (!client) return std::unexpected(https::Failure{https::Stage::Send, false, client.error()});
    return client->post(url, {{"Content-Type", "application/json"}}, body);
  };
  auto answer = co_await rt::waiting(std::move(job));
  if (!answer) co_return std::unexpected(std::string(kNotTranslated) + ": " + answer.error().text);

  auto parsed = json_in::parse(answer->body);
  if (!parsed) co_return std::unexpected(std::string(kAnswerUnreadable) + parsed.error());
  const Json doc = std::move(*parsed);
  // A string "translation" wins over an "error" beside it. JSON that is no object, such as [], or
  // an object with neither as a string ends in the bare sentence below.
  if (doc.is_object()) {
    const auto translation = doc.find("translation");
    if (translation != doc.end() && translation->is_string()) {
      Json out = Json::object();
      out["translation"] = *translation;
      co_return out;
    }
    const auto error = doc.find("error");
    if (error != doc.end() && error->is_string()) co_return std::unexpected(error->get<std::string>());
  }
  co_return std::unexpected(std::string(kNotTranslated));
}

void register_translate_commands(lib::Table& table) {
  table.task("talk_translate", {"text", "to"},
             [](std::string text, std::string to) { return talk_translate(std::move(text), std::move(to)); });
}

std::chrono::milliseconds translate_timeout() {
  return std::chrono::milliseconds(g_timeout_ms.load());
}

void set_translate_timeout_for_tests(std::chrono::milliseconds timeout) {
  g_timeout_ms.store(timeout.count());
}

}  // namespace talk
