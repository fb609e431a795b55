/*
 * Reads one HTTP request per connection, records it and answers with the script entry that fits
 * its target best. serve() runs on the connection's own thread while a test calls script() and the
 * getters from another, so mutex_ guards the scripts and the records. It is held for a look-up, a
 * copy or an append, not during socket calls. The answer's mode then decides what is sent and when
 * the connection ends.
 */
#include "doubles/ipfs_api_double.h"

#include <cctype>
#include <cstdio>

#include <sys/socket.h>

namespace doubles {
namespace {

// The Content-Length of a request head, 0 when it has none.
std::size_t content_length(const std::string& head) {
  std::string lower;
  for (char c : head)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // The 17 skips the line break and the lower-case name with its colon; stoul passes over the
  // blanks before the digits.
  return std::stoul(head.substr(at + 17, head.find("\r\n", at + 2) - at - 17));
}

void send_answer(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string chunk_size(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

void IpfsApiDouble::script(const std::string& prefix, Answer answer) {
  std::lock_guard lock(mutex_);
  scripts_[prefix] = std::move(answer);
}

IpfsApiDouble::Answer IpfsApiDouble::answer_for(const std::string& target) const {
  std::lock_guard lock(mutex_);
  const std::string path = target.starts_with("/api/v0/") ? target.substr(8) : target;
  const Answer* best = &fallback_;
  std::size_t best_size = 0;
  for (const auto& [prefix, answer] : scripts_) {
    // The test against fallback_ lets even an empty prefix win over the fallback. With "add" and
    // "add?pin" scripted, "/api/v0/add?pin=true" gets the second, as the query counts as part of
    // the path.
    if (path.starts_with(prefix) && (best == &fallback_ || prefix.size() > best_size)) {
      best = &answer;
      best_size = prefix.size();
    }
  }
  return *best;
}

std::vector<std::string> IpfsApiDouble::requests() const {
  std::vector<std::string> out;
  for (const auto& head : heads()) {
    const auto first = head.substr(0, head.find("\r\n"));
    out.push_back(first.substr(0, first.rfind(' ')));
  }
  return out;
}

std::vector<std::string> IpfsApiDouble::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

std::vector<std::string> IpfsApiDouble::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void IpfsApiDouble::serve(int fd) {
  std::string data;
  char buf[1 << 16];
  while (data.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return release(fd);
    data.append(buf, static_cast<std::size_t>(n));
  }
  const auto head_end = data.find("\r\n\r\n") + 4;
  const std::string head = data.substr(0, head_end);
  const std::size_t wanted = content_length(head);
  std::string body = data.substr(head_end);
  while (body.size() < wanted) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  const auto first = head.substr(0, head.find("\r\n"));
  const auto target_from = first.find(' ') + 1;
  const Answer answer = answer_for(first.substr(target_from, first.rfind(' ') - target_from));
  {
    // Recorded before anything is sent, so a client that has its answer finds its request in the
    // records; Close and Silent requests are recorded too.
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
    bodies_.push_back(std::move(body));
  }

  if (answer.mode == Mode::Close) return release(fd);
  if (answer.mode == Mode::Silent) {
    // Blocks until the client leaves or stop() shuts the socket; bytes that still arrive are
    // dropped.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    return release(fd);
  }
  std::string out =
      "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Type: application/json\r\n";
  for (const auto& line : answer.headers)
    out += line + "\r\n";
  switch (answer.mode) {
    case Mode::Chunked:
      out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      // A chunk of size zero would end the body, so an empty body sends only the closing "0". The
      // 21 bytes of the default body go out under the size "15", in hexadecimal.
      if (!answer.body.empty()) out += chunk_size(answer.body.size()) + "\r\n" + answer.body + "\r\n";
      out += "0\r\n";
      for (const auto& line : answer.trailers)
        out += line + "\r\n";
      out += "\r\n";
      break;
    case Mode::Truncate:
    case Mode::Stall:
      // Promises 100 bytes more than are sent: the default body of 21 declares 121, leaving the
      // client waiting for the rest.
      out += "Content-Length: " + std::to_string(answer.body.size() + 100) + "\r\nConnection: close\r\n\r\n" +
             answer.body;
      break;
    default:
      out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
             answer.body;
  }
  send_answer(fd, out);
  if (answer.mode == Mode::Stall) {
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  release(fd);
}

}  // namespace doubles
