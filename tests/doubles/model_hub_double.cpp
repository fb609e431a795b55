/*
 * Answers the HTTPS requests for the scripted hub files. A test fills files_ through put() and
 * queues faults through misbehave(); respond() then picks the file, notes the range asked for,
 * uses up one step of that file's plan and shapes the reply. One mutex guards the files, plans,
 * records and revision, since requests arrive while the test thread reads or changes them.
 */
#include "doubles/model_hub_double.h"

#include <cstdlib>

namespace doubles {

ModelHubDouble::~ModelHubDouble() {
  // respond() reads files_: no connection may still be served when it goes.
  stop();
}

// There is one current revision for all files: a put under a new one moves every path to it, and
// the old URLs then answer 404. A plan already queued for the path is kept.
void ModelHubDouble::put(const std::string& revision, const std::string& path, std::string bytes) {
  std::lock_guard lock(hub_mutex_);
  revision_ = revision;
  files_[path].bytes = std::move(bytes);
}

// Plans queue up: (ServerError, 2) followed by (Corrupt, 1) gives two 500s, one damaged body, then
// normal replies.
void ModelHubDouble::misbehave(const std::string& path, Mode mode, int times) {
  std::lock_guard lock(hub_mutex_);
  files_[path].plan.emplace_back(mode, times);
}

std::vector<std::string> ModelHubDouble::ranges(const std::string& path) const {
  std::lock_guard lock(hub_mutex_);
  auto it = ranges_.find(path);
  return it == ranges_.end() ? std::vector<std::string>{} : it->second;
}

std::size_t ModelHubDouble::asked(const std::string& path) const { return ranges(path).size(); }

std::optional<HttpReply> ModelHubDouble::respond(const HttpRequest& request) {
  std::string target = request.target;
  bool mirror = false;
  std::string path;
  std::lock_guard lock(hub_mutex_);
  const std::string main_prefix = std::string(kRepo) + "/resolve/" + revision_ + "/";
  const std::string mirror_prefix = "/mirror/" + revision_ + "/";
  if (target.starts_with(main_prefix)) {
    path = target.substr(main_prefix.size());
  } else if (target.starts_with(mirror_prefix)) {
    path = target.substr(mirror_prefix.size());
    mirror = true;
  } else {
    return HttpReply::text("no such file", 404);
  }
  auto it = files_.find(path);
  if (request.method != "GET" || it == files_.end()) return HttpReply::text("no such file", 404);
  Served& served = it->second;
  // Recorded only after the 404 checks, so unknown paths and other methods leave no entry.
  ranges_[path].push_back(request.header("range"));

  Mode mode = Mode::Normal;
  // Mirror requests skip the plan, so a redirect to the mirror ends there and doesn't use up a
  // second step.
  if (!mirror) {
    while (!served.plan.empty() && served.plan.front().second <= 0)
      served.plan.erase(served.plan.begin());
    if (!served.plan.empty()) {
      mode = served.plan.front().first;
      --served.plan.front().second;
    }
  }
  const std::string& bytes = served.bytes;
  HttpReply reply;
  reply.content_type = "application/octet-stream";
  switch (mode) {
    case Mode::ServerError:
      return HttpReply::text("busy", 500);
    case Mode::Forbidden:
      return HttpReply::text("no", 403);
    case Mode::RedirectMirror:
      reply = HttpReply::text("", 302);
      reply.headers.emplace_back("Location", mirror_prefix + path);
      return reply;
    case Mode::RedirectPlain:
      reply = HttpReply::text("", 302);
      reply.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(port()) + target);
      return reply;
    case Mode::RedirectLoop:
      reply = HttpReply::text("", 302);
      reply.headers.emplace_back("Location", target);
      return reply;
    default:
      break;
  }
  std::uint64_t from = 0;
  const std::string range = request.header("range");
  if (range.starts_with("bytes=") && mode != Mode::IgnoreRange) {
    // Parsing stops at the dash and the end of the range is ignored. For 1000 bytes, "bytes=400-"
    // gives "bytes 400-999/1000" and a body of 600.
    from = std::strtoull(range.c_str() + 6, nullptr, 10);
    // An empty file has no valid start, so even "bytes=0-" gets 416; past this check size() - 1
    // can't wrap.
    if (from >= bytes.size()) {
      reply.status = 416;
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
      return reply;
    }
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(bytes.size() - 1) + "/" +
                                                    std::to_string(bytes.size()));
  }
  reply.body = bytes.substr(from);
  switch (mode) {
    case Mode::Corrupt:
      if (!reply.body.empty()) reply.body[reply.body.size() / 2] ^= 0x5a;
      break;
    case Mode::TooLong:
      reply.body += std::string(16, 'x');
      break;
    case Mode::CutClean:
      reply.body.resize(reply.body.size() / 2);
      reply.chunked = true;
      break;
    case Mode::CutBroken:
      // The length is taken before the cut, so 600 bytes are declared and 300 sent.
      reply.declared_length = reply.body.size();
      reply.body.resize(reply.body.size() / 2);
      break;
    case Mode::Stall:
      reply.stall_after_headers = std::chrono::seconds(30);
      break;
    default:
      break;
  }
  return reply;
}

}  // namespace doubles
