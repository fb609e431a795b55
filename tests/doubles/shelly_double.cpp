/*
 * Answers one HTTP request per connection the way a relay of either generation would. serve()
 * reads the head, records it, checks the login and only then looks at the path, so a request
 * without a valid login gets 401 whatever it asks for. The options are const and read without a
 * lock; the recorded heads and switched targets are shared with the test and guarded by mutex_.
 * The challenge sent and the login accepted are built from the same options, so they must be
 * changed together.
 */
#include "doubles/shelly_double.h"

#include <cctype>
#include <map>

#include <sys/socket.h>

#include <openssl/evp.h>

#include "common/text.h"

namespace doubles {
namespace {

// The value of a head field (first of that name), "" when absent.
std::string field(const std::string& head, const std::string& name) {
  // The leading line break ties the name to the start of a line, so "Proxy-Authorization" is not
  // taken for "Authorization". The position found in the lowered copy is used in the original,
  // which keeps the value's case and relies on lowering leaving every byte in place.
  const std::string want = "\r\n" + text::ascii_lower(name) + ":";
  const auto at = text::ascii_lower(head).find(want);
  if (at == std::string::npos) return {};
  auto from = at + want.size();
  while (from < head.size() && head[from] == ' ')
    ++from;
  return head.substr(from, head.find("\r\n", from) - from);
}

std::string sha256_hex(const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), out, &size, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += digits[out[i] >> 4];
    hex += digits[out[i] & 15];
  }
  return hex;
}

std::string base64(const std::string& text) {
  // Four characters for every three bytes begun, plus one for the terminator EVP_EncodeBlock
  // writes. For 8 bytes that is 13, and the resize to the returned length leaves 12.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The parameters of a Digest Authorization value: name=value or name="value",
// separated by commas; nothing when it is not a Digest value.
std::map<std::string, std::string> digest_params(const std::string& value) {
  std::map<std::string, std::string> out;
  if (!value.starts_with("Digest ")) return out;
  // Seven is the length of "Digest ".
  std::size_t i = 7;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == ','))
      ++i;
    const auto eq = value.find('=', i);
    if (eq == std::string::npos) break;
    const std::string name = value.substr(i, eq - i);
    i = eq + 1;
    std::string v;
    // A quoted value runs to the next quote, so commas inside it are kept: a="x,y", nc=1 gives a
    // as x,y and nc as 1. A quote that is never closed discards all parameters, and the login then
    // fails.
    if (i < value.size() && value[i] == '"') {
      const auto close = value.find('"', i + 1);
      if (close == std::string::npos) return {};
      v = value.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const auto comma = value.find(',', i);
      v = value.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      i = comma == std::string::npos ? value.size() : comma;
    }
    // A name given twice keeps its last value.
    out[name] = v;
  }
  return out;
}

std::string answer(int status, const std::string& reason, const std::string& body,
                   const std::vector<std::string>& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& line : extra)
    out += line + "\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

}  // namespace

std::vector<std::string> ShellyDouble::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

// Cuts the protocol version off each request line: "GET /status HTTP/1.1" becomes "GET /status".
// It works on the copy from heads(), which takes the lock itself, so mutex_ must not be locked
// here as well.
std::vector<std::string> ShellyDouble::requests() const {
  std::vector<std::string> out;
  for (const auto& head : heads()) {
    const auto first = head.substr(0, head.find("\r\n"));
    out.push_back(first.substr(0, first.rfind(' ')));
  }
  return out;
}

std::vector<std::string> ShellyDouble::switched() const {
  std::lock_guard lock(mutex_);
  return switched_;
}

std::string ShellyDouble::challenge() const {
  if (options_.gen == 1) return "Basic realm=\"shelly1-" + options_.realm + "\"";
  switch (options_.challenge) {
    case Challenge::Quoted:
      return "Digest qop=\"auth\", realm=\"" + options_.realm + "\", nonce=\"" + options_.nonce +
             "\", algorithm=SHA-256";
    case Challenge::Bare:
      return "Digest qop=\"auth\", realm=\"" + options_.realm + "\", nonce=" + options_.nonce +
             ", algorithm=SHA-256";
    case Challenge::NoNonce:
      return "Digest qop=\"auth\", realm=\"" + options_.realm + "\", algorithm=SHA-256";
  }
  return {};
}

// Checks the header against what challenge() asked for. With NoNonce no Digest login can succeed,
// and without a password every request passes, whatever it carries.
bool ShellyDouble::logged_in(const std::string& target, const std::string& authorization) const {
  if (options_.password.empty()) return true;
  if (options_.gen == 1) return authorization == "Basic " + base64(options_.user + ":" + options_.password);
  if (options_.challenge == Challenge::NoNonce) return false;
  // The map is not const because operator[] adds an empty value for a missing name, which then
  // fails the comparison.
  auto p = digest_params(authorization);
  if (p["username"] != options_.user || p["realm"] != options_.realm || p["nonce"] != options_.nonce ||
      p["uri"] != target || p["algorithm"] != "SHA-256" || p["qop"] != "auth" || p["cnonce"].empty())
    return false;
  // The Digest sum for qop=auth: one hash over user, realm and password, one over method and
  // target, then both joined with the nonce, nc and cnonce. The method is fixed to GET, so a login
  // computed for another method fails.
  const std::string ha1 = sha256_hex(options_.user + ":" + options_.realm + ":" + options_.password);
  const std::string ha2 = sha256_hex("GET:" + target);
  const std::string expected =
      sha256_hex(ha1 + ":" + options_.nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
  return p["response"] == expected;
}

void ShellyDouble::serve(int fd) {
  std::string data;
  char buf[4096];
  // A head may arrive in several pieces. A client that leaves before the blank line is not
  // recorded.
  while (data.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return release(fd);
    data.append(buf, static_cast<std::size_t>(n));
  }
  // The four extra characters keep the blank line, so even the last field ends in the line break
  // that field() looks for.
  const std::string head = data.substr(0, data.find("\r\n\r\n") + 4);
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  // The head is already recorded, so a test can see that the request arrived. The loop then
  // discards input until the client closes or the socket is shut down.
  if (options_.silent) {
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    return release(fd);
  }
  const auto first = head.substr(0, head.find("\r\n"));
  const auto from = first.find(' ') + 1;
  // For "GET /status HTTP/1.1" from is 4 and the last space ends the target, giving "/status".
  const std::string target = first.substr(from, first.rfind(' ') - from);

  if (!logged_in(target, field(head, "Authorization"))) {
    send_all(fd, answer(401, "Unauthorized", R"({"code":401,"message":"unauthorized"})",
                        {"WWW-Authenticate: " + challenge()}));
    return release(fd);
  }

  // The query is cut off only to choose the answer. The login check and switched_ use the whole
  // target.
  const std::string path = target.substr(0, target.find('?'));
  const bool is_switch = options_.gen == 1 ? path.starts_with("/relay/") : path == "/rpc/Switch.Set";
  const bool is_status = options_.gen == 1 ? path == "/status" : path == "/rpc/Switch.GetStatus";
  // A redirect takes precedence over switch_status, and the target is not recorded as switched.
  if (is_switch && !options_.location.empty()) {
    send_all(fd, answer(302, "Found", "", {"Location: " + options_.location}));
  } else if (is_switch) {
    if (options_.switch_status == 200) {
      std::lock_guard lock(mutex_);
      switched_.push_back(target);
    }
    // The refusal text is used only when the status is not 200; if it is empty, the built-in error
    // body is sent.
    const std::string body =
        options_.switch_status == 200
            ? (options_.gen == 1 ? R"({"ison":true,"has_timer":true})" : R"({"was_on":false})")
        : !options_.refusal.empty() ? options_.refusal
                                    : R"({"code":-103,"message":"Invalid argument 'id': no such component"})";
    send_all(fd, answer(options_.switch_status, "Answer", body));
  } else if (is_status) {
    send_all(fd, answer(200, "OK",
                        options_.gen == 1 ? R"({"relays":[{"ison":false}],"uptime":42})"
                                          : R"({"id":0,"source":"init","output":false})"));
  } else {
    send_all(fd, answer(404, "Not Found", "Not Found"));
  }
  release(fd);
}

}  // namespace doubles
