/*
 * Plays a service that lists waiting items on GET and takes reports about them on POST, both at
 * one path and behind a token. An accepted report moves its item from items_ to accepted_, so
 * later listings no longer show it. The test picks how listings and reports are answered, and
 * lock_ keeps its calls apart from the server's threads. respond() only builds a reply, so a stall
 * is not waited out under that lock.
 */
#include "doubles/maker_double.h"

namespace doubles {

using Json = nlohmann::ordered_json;

void MakerDouble::add(Json item) {
  std::lock_guard hold(lock_);
  items_.push_back(std::move(item));
}

void MakerDouble::reports(Reports how) {
  std::lock_guard hold(lock_);
  how_ = how;
}

void MakerDouble::listing(Listing how) {
  std::lock_guard hold(lock_);
  listing_ = how;
}

std::vector<std::pair<std::string, std::string>> MakerDouble::accepted() const {
  std::lock_guard hold(lock_);
  return accepted_;
}

std::size_t MakerDouble::report_requests() const {
  std::lock_guard hold(lock_);
  return report_requests_;
}

Json MakerDouble::waiting() const {
  std::lock_guard hold(lock_);
  return items_;
}

std::optional<HttpReply> MakerDouble::respond(const HttpRequest& request) {
  if (request.target != kPath) return std::nullopt;
  std::lock_guard hold(lock_);
  if (request.header(kTokenHeader) != token_)
    return HttpReply::json({{"ok", false}, {"error", "delivery token not recognised"}}, 401);
  if (request.method == "GET") {
    switch (listing_) {
      case Listing::answer:
        return HttpReply::json({{"ok", true}, {"items", items_}});
      case Listing::refuse:
        return HttpReply::json({{"ok", false}, {"error", "shop suspended"}});
      case Listing::html_error: {
        HttpReply r = HttpReply::text("<html><body>Service unavailable</body></html>", 503);
        r.content_type = "text/html";
        return r;
      }
      case Listing::stall:
        return HttpReply::stall();
    }
  }
  if (request.method != "POST") return HttpReply::json({{"ok", false}, {"error", "method"}}, 405);

  // Counted before the chosen behaviour and the body check, so refused, stalled and malformed
  // reports count, but not those with a wrong token.
  ++report_requests_;
  switch (how_) {
    case Reports::accept:
      break;
    case Reports::refuse:
      return HttpReply::json({{"ok", false}, {"error", "report refused"}});
    case Reports::html_error:
      {
        HttpReply r = HttpReply::text("<html><body>Bad gateway</body></html>", 502);
        r.content_type = "text/html";
        return r;
      }
    case Reports::redirect: {
      // The body says ok although nothing is accepted: the item stays in items_, and only the 302
      // status tells the client so.
      HttpReply r = HttpReply::json({{"ok", true}}, 302);
      r.headers.emplace_back("Location", "https://127.0.0.1:1/elsewhere");
      return r;
    }
    case Reports::stall:
      return HttpReply::stall();
    case Reports::close:
      {
        HttpReply r;
        r.close_without_answer = true;
        return r;
      }
  }
  // With exceptions turned off, bad JSON gives a discarded value, which the next check turns into
  // a 400.
  const Json body = Json::parse(request.body, nullptr, false);
  if (request.header("content-type").find("application/json") == std::string::npos || body.is_discarded() ||
      !body.is_object() || !body.contains("id") || !body.contains("txid") || !body["id"].is_string() ||
      !body["txid"].is_string())
    return HttpReply::json({{"ok", false}, {"error", "bad report"}}, 400);
  const std::string id = body["id"];
  const std::string txid = body["txid"];
  // Accepted ids are checked first because their items have left items_. After id "7" is accepted
  // with txid "aa", repeating "aa" gets ok true and "bb" gets ok false; neither adds an entry.
  for (const auto& [done_id, done_txid] : accepted_)
    if (done_id == id) return HttpReply::json({{"ok", done_txid == txid}});
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->value("id", "") == id) {
      // Erasing invalidates the iterator, so the loop must be left here.
      items_.erase(it);
      accepted_.emplace_back(id, txid);
      return HttpReply::json({{"ok", true}});
    }
  }
  return HttpReply::json({{"ok", false}, {"error", "unknown order"}}, 404);
}

}  // namespace doubles
