// The speech-to-text endpoints of OpenAI, Groq and Google as one HTTPS
// server: "/v1/audio/transcriptions", "/openai/v1/audio/transcriptions" and
// "/v1beta/models/gemini-3.8-flash:generateContent". Each request is checked
// against what the test expects (form fields and their order, model, file
// name and type, the clip itself, the key's header; for Google the JSON
// body's members and the clip in Base64); a request that differs is answered
// 400 and its faults are kept for the test to show. Answers are scripted.
//
//   SABLEWICK_AI_OPENAI_BASE = base_url() + "/v1"
//   SABLEWICK_AI_GROQ_BASE   = base_url() + "/openai/v1"
//   SABLEWICK_AI_GEMINI_BASE = base_url()
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doubles/https_double.h"

namespace doubles {

class TranscribeDouble : public HttpsDouble {
 public:
  static constexpr const char* kOpenAiPath = "/v1/audio/transcriptions";
  static constexpr const char* kGroqPath = "/openai/v1/audio/transcriptions";
  static constexpr const char* kGooglePath = "/v1beta/models/gemini-3.8-flash:generateContent";

  struct Expect {
    std::string key;
    std::string clip;       // the bytes the file part (or inlineData) must carry
    std::string type;       // the file part's type, or Google's mimeType
    std::string file_name;  // the file part's name (not for Google)
    std::string language;   // the form's language (not for Google)
    std::string base64;     // Google's data, from the independent encoder
  };

  TranscribeDouble() = default;
  ~TranscribeDouble() override;

  // What every later request must carry.
  void expect(Expect e);
  // The answer to a request that passes its checks, per path.
  void answer(const std::string& path, HttpReply reply);
  // What the requests got wrong, one line each; empty when all passed.
  std::vector<std::string> faults() const;

 protected:
  std::optional<HttpReply> respond(const HttpRequest& request) override;

 private:
  mutable std::mutex tmutex_;
  Expect expect_;
  std::vector<std::pair<std::string, HttpReply>> answers_;
  std::vector<std::string> faults_;
};

}  // namespace doubles
