/*
 * Plays a translation service by echoing the target language and the text, unless a scripted reply
 * is set, which wins before the method, type or body is looked at.
 */
#include "doubles/translate_double.h"

#include <string>
#include <utility>

#include "common/json.h"

namespace doubles {

using Json = nlohmann::ordered_json;

void TranslateDouble::answer_with(HttpReply reply) {
  std::lock_guard hold(lock_);
  instead_ = std::move(reply);
}

std::optional<HttpReply> TranslateDouble::respond(const HttpRequest& request) {
  if (request.target != kPath) return std::nullopt;
  {
    // Guards instead_ against a test replacing it meanwhile; the reply is copied before the lock
    // is released.
    std::lock_guard hold(lock_);
    if (instead_) return *instead_;
  }
  if (request.method != "POST") return HttpReply::json({{"error", "method not allowed"}}, 405);
  if (!request.header("content-type").starts_with("application/json"))
    return HttpReply::json({{"error", "expected application/json"}}, 415);
  // Bad JSON becomes a discarded value, which is_object() rejects below.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("text") || !body["text"].is_string() || !body.contains("to") ||
      !body["to"].is_string())
    return HttpReply::json({{"error", "expected {text, to}"}}, 400);
  Json answer = Json::object();
  answer["translation"] = "[" + body["to"].get<std::string>() + "] " + body["text"].get<std::string>();
  return HttpReply::json(answer);
}

}  // namespace doubles
