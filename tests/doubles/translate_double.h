// The maker's translation service as a small HTTPS server: a POST of
// {"text", "to"} as JSON to "/api/translate" is answered with
// {"translation": "[<to>] <text>"}; a request of any other shape with 400 and
// {"error": ...}. Tests may make it answer something else instead: an error
// status with the service's reason, an answer that is not JSON, a stall.
#pragma once

#include <mutex>
#include <optional>

#include "doubles/https_double.h"

namespace doubles {

class TranslateDouble : public HttpsDouble {
 public:
  static constexpr const char* kPath = "/api/translate";

  // From now on every translation request gets `reply` instead.
  void answer_with(HttpReply reply);

 protected:
  std::optional<HttpReply> respond(const HttpRequest& request) override;

 private:
  std::mutex lock_;
  std::optional<HttpReply> instead_;
};

}  // namespace doubles
