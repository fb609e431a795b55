// The model hub the voice pack comes from, as a small HTTPS server: files at
// "<repo>/resolve/<revision>/<path>", range requests answered 206 (or 416
// past the end), and per-file misbehaviour a test scripts: a range ignored,
// damaged, too long or cut bodies, a stall, server errors and redirects (to
// a mirror path, to plain http, in a loop). Every request is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/https_double.h"

namespace doubles {

class ModelHubDouble : public HttpsDouble {
 public:
  static constexpr const char* kRepo = "/supertone-oss-archive/supertonic-3";

  enum class Mode {
    Normal,
    IgnoreRange,   // 200 with the whole file, whatever the range
    Corrupt,       // the right length, one byte changed
    TooLong,       // the file and 16 bytes more
    CutClean,      // half the file, ended properly (chunked)
    CutBroken,     // a Content-Length of the whole file, half sent, then closed
    Stall,         // headers, then nothing for 30 s
    ServerError,   // 500
    RedirectMirror,  // 302 to "/mirror/<revision>/<path>", which serves the file
    RedirectPlain,   // 302 to the same file over plain http
    RedirectLoop,    // 302 to itself
    Forbidden,       // 403
  };

  ModelHubDouble() = default;
  ~ModelHubDouble() override;

  // Serves `bytes` at the revision's path.
  void put(const std::string& revision, const std::string& path, std::string bytes);
  // The next `times` requests for the path misbehave so, then it serves normally.
  void misbehave(const std::string& path, Mode mode, int times = 1'000'000);
  // The "range" headers of the requests for the path ("" when none), in order.
  std::vector<std::string> ranges(const std::string& path) const;
  // Requests for the path so far (mirror and plain-http ones included).
  std::size_t asked(const std::string& path) const;

 protected:
  std::optional<HttpReply> respond(const HttpRequest& request) override;

 private:
  struct Served {
    std::string bytes;
    std::vector<std::pair<Mode, int>> plan;
  };
  mutable std::mutex hub_mutex_;
  std::map<std::string, Served> files_;               // by path below the revision
  std::map<std::string, std::vector<std::string>> ranges_;  // by path
  std::string revision_;
};

}  // namespace doubles
