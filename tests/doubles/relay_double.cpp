/*
 * Plays the relay side of Nostr over real WebSocket connections, following a script the test can
 * change while clients are connected. serve() wraps each accepted descriptor in a plain or TLS
 * stream and hands it to session(), which does the upgrade and then answers one message at a time.
 * Script, stored events, received frames and counters are shared between connections and the test,
 * so they are touched only under mutex_. The lock is held for short copies and never across a
 * network read or write, because the ping callback takes it too.
 */
#include "doubles/relay_double.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/sha.h>
#include <openssl/ssl.h>

namespace doubles {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// NIP-01 filters as a relay applies them: every member narrows, "since" and
// "until" both take their own second, a "#x" filter wants a tag "x" whose
// value is listed.
bool matches(const RelayJson& event, const RelayJson& filter) {
  // A filter member that is absent or not an array does not narrow. An empty array does, and
  // matches nothing.
  auto listed = [&](const char* name, const RelayJson& value) {
    auto it = filter.find(name);
    if (it == filter.end() || !it->is_array()) return true;
    return std::find(it->begin(), it->end(), value) != it->end();
  };
  if (!listed("ids", event.value("id", RelayJson()))) return false;
  if (!listed("kinds", event.value("kind", RelayJson()))) return false;
  if (!listed("authors", event.value("pubkey", RelayJson()))) return false;
  const auto at = event.value("created_at", RelayJson());
  // An event without an integer created_at counts as second 0, so a positive "since" leaves it
  // out.
  const long long created = at.is_number_integer() ? at.get<long long>() : 0;
  if (auto since = filter.find("since");
      since != filter.end() && since->is_number_integer() && created < since->get<long long>()) {
    return false;
  }
  if (auto until = filter.find("until");
      until != filter.end() && until->is_number_integer() && created > until->get<long long>()) {
    return false;
  }
  // The empty array is static so that the reference below can bind to it or to the event's own
  // tags without a copy.
  static const RelayJson kNoTags = RelayJson::array();
  const auto found_tags = event.find("tags");
  const RelayJson& tags = found_tags != event.end() && found_tags->is_array() ? *found_tags : kNoTags;
  for (auto it = filter.begin(); it != filter.end(); ++it) {
    // Only keys of exactly two characters that start with '#' are tag filters, such as "#p"; the
    // others were handled above or are ignored here.
    if (it.key().size() != 2 || it.key()[0] != '#' || !it->is_array()) continue;
    const std::string letter = it.key().substr(1);
    // Only a tag's first value, t[1], is compared, and one matching tag is enough. With "#p":
    // ["a"], the tag ["p", "a", "x"] matches and ["p", "x", "a"] does not.
    const bool named = std::any_of(tags.begin(), tags.end(), [&](const RelayJson& t) {
      return t.is_array() && t.size() >= 2 && t[0] == letter &&
             std::find(it->begin(), it->end(), t[1]) != it->end();
    });
    if (!named) return false;
  }
  return true;
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The NIP-01 id: SHA-256 of [0, pubkey, created_at, kind, tags, content].
std::string event_id(const RelayJson& e) {
  // The hash depends on the exact bytes, so the order of the six items is fixed and dump() is
  // called without indentation, which writes no spaces between them.
  const std::string text = RelayJson::array({0, e.value("pubkey", RelayJson()),
                                             e.value("created_at", RelayJson()), e.value("kind", RelayJson()),
                                             e.value("tags", RelayJson()), e.value("content", RelayJson())})
                               .dump();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

RelayJson made_up_event(std::size_t i) {
  char id[65];
  // The id is i + 1 in hex, padded with zeros to 64 digits, and the buffer has one more byte for
  // the terminator. Index 9 ends in "0a". The id is not the event's hash and the signature is
  // filler.
  std::snprintf(id, sizeof id, "%064zx", i + 1);
  RelayJson e = RelayJson::object();
  e["id"] = id;
  e["pubkey"] = std::string(64, 'c');
  e["created_at"] = 1'000'000 + i;
  e["kind"] = 1;
  e["tags"] = RelayJson::array();
  e["content"] = "flood " + std::to_string(i);
  e["sig"] = std::string(128, 'd');
  return e;
}

std::string frame(const RelayJson& v) {
  return v.dump();
}

}  // namespace

RelayJson forged(const RelayJson& event, Forge how) {
  RelayJson copy = event;
  if (how == Forge::None) return copy;
  copy["content"] = "forged: " + event.value("content", std::string());
  copy["created_at"] = event.value("created_at", 0LL) + 1;
  // The id is computed last because it covers the changed content and time. BadId skips this step,
  // so the copy still carries the id of the original event.
  if (how == Forge::BadSig) copy["id"] = event_id(copy);
  return copy;
}

// start() comes last because serve() uses the authority, which must exist before the first TLS
// client connects. Two random numbers in the directory name keep doubles that run at the same time
// apart.
RelayDouble::RelayDouble(bool tls) : tls_(tls) {
  if (tls_) {
    ca_ = std::make_unique<TestCa>();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("sw-relay-double-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    ca_file_ = dir_ / "ca.pem";
    std::ofstream(ca_file_) << ca_->ca_pem();
  }
  start();
}

// stop() is called here, while the mutex and the authority that serve() uses still exist. The
// error_code overload keeps a failed removal from throwing out of the destructor; a plain double
// has no directory to remove.
RelayDouble::~RelayDouble() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string RelayDouble::url(bool by_name) const {
  const std::string host = by_name ? "localhost" : "127.0.0.1";
  if (tls_) return "wss://" + host + ":" + std::to_string(port()) + "/";
  return "ws://" + host + ":" + std::to_string(port()) + "/api/relay";
}

void RelayDouble::script(RelayScript s) {
  std::lock_guard lock(mutex_);
  script_ = std::move(s);
}

void RelayDouble::store(RelayJson event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<RelayJson> RelayDouble::stored() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RelayDouble::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t RelayDouble::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t RelayDouble::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t RelayDouble::pings() const {
  std::lock_guard lock(mutex_);
  return pings_;
}

void RelayDouble::serve(int fd) {
  {
    std::lock_guard lock(mutex_);
    ++connections_;
    ++open_;
  }
  // Lowers the open count on every way out of serve(), early returns included. It is declared
  // before the socket and so destroyed after it: the count drops only once Asio's copy of the
  // descriptor is closed.
  struct Closed {
    RelayDouble* self;
    ~Closed() {
      std::lock_guard lock(self->mutex_);
      --self->open_;
    }
  } closed{this};
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  // Asio owns a copy of the descriptor; the server closes its own in release().
  socket.assign(tcp::v4(), ::dup(fd), ec);
  if (ec) return release(fd);
  try {
    if (tls_) {
      // Asio's context takes ownership of the handle it is given and frees it when destroyed. The
      // extra reference pays for that; without it the first connection to end would free the
      // context that later ones need.
      SSL_CTX_up_ref(ca_->server_context());
      asio::ssl::context ctx(ca_->server_context());
      websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), ctx);
      ws.next_layer().handshake(asio::ssl::stream_base::server);
      session(ws, fd);
    } else {
      websocket::stream<tcp::socket> ws(std::move(socket));
      session(ws, fd);
    }
  } catch (const std::exception&) {
    // The client left or the test ended: nothing more to do on this connection.
  }
  release(fd);
}

template <class Ws>
void RelayDouble::session(Ws& ws, int fd) {
  RelayScript s;
  {
    std::lock_guard lock(mutex_);
    s = script_;
  }
  // The upgrade request is read by hand, not by accept(), so that the scripted delay falls between
  // the client's request and the relay's answer.
  beast::flat_buffer buffer;
  http::request<http::string_body> upgrade;
  http::read(ws.next_layer(), buffer, upgrade);
  if (!pause(s.handshake_delay)) return;
  ws.accept(upgrade);
  ws.text(true);
  // Beast runs this callback from inside a read on the same thread, so mutex_ must not be held
  // around ws.read(). With never_read set no read follows, and pings are not counted.
  ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::ping) return;
    std::lock_guard lock(mutex_);
    ++pings_;
  });
  if (s.never_read) {
    // The option is set on fd but also holds for the stream, since a duplicated descriptor refers
    // to the same socket.
    const int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Until the client hangs up or the test ends.
    for (;;) {
      // Polling notices the hang-up without taking any data from the socket. POLLHUP and POLLERR
      // are reported even though only POLLRDHUP is asked for.
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
      if (!pause(std::chrono::milliseconds(50))) return;
    }
  }
  auto send = [&ws](const std::string& text) { ws.write(asio::buffer(text)); };
  for (;;) {
    beast::flat_buffer in;
    ws.read(in);
    if (!ws.got_text()) continue;
    const std::string text = beast::buffers_to_string(in.data());
    {
      // The script is copied anew for each message, so a call to script() takes effect from the
      // next frame on an open connection. The handshake delay and never_read have already been
      // used by then.
      std::lock_guard lock(mutex_);
      received_.push_back(text);
      s = script_;
    }
    // With exceptions turned off, bad JSON gives a discarded value instead of ending the session.
    // Such a frame is recorded but gets no answer, not even the before_answer frames.
    const RelayJson message = RelayJson::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_array() || message.empty()) continue;
    for (const auto& early : s.before_answer)
      send(early);
    if (message[0] == "EVENT" && message.size() >= 2 && message[1].is_object()) {
      const RelayJson& event = message[1];
      const RelayJson id = event.value("id", RelayJson(""));
      RelayJson ok = RelayJson::array({"OK", id});
      switch (s.on_event) {
        // The inner braces release the lock before the answer is sent. The event is stored as it
        // came, so one published twice is kept twice.
        case OnEvent::Accept: {
          std::lock_guard lock(mutex_);
          events_.push_back(event);
        }
          ok.push_back(true);
          ok.push_back("");
          send(frame(ok));
          break;
        case OnEvent::Refuse:
          ok.push_back(false);
          ok.push_back(s.refusal);
          send(frame(ok));
          break;
        case OnEvent::RefuseBare:
          ok.push_back(false);
          send(frame(ok));
          break;
        case OnEvent::OkTwoItems:
          send(frame(ok));
          break;
        case OnEvent::OkOtherId:
          send(frame(RelayJson::array({"OK", std::string(64, 'e'), true, ""})));
          break;
        case OnEvent::Silent:
          break;
        case OnEvent::CloseFrame:
          ws.close(websocket::close_code::normal);
          return;
        // shutdown() acts on the connection itself, so it also ends the stream that works on the
        // duplicated descriptor. Closing one descriptor would leave the other holding it open.
        case OnEvent::Drop:
          ::shutdown(fd, SHUT_RDWR);
          return;
      }
    } else if (message[0] == "REQ" && message.size() >= 3 && message[1].is_string()) {
      const RelayJson sub = message[1];
      // Only the first filter of a request is applied.
      const RelayJson& filter = message[2];
      std::vector<RelayJson> found;
      for (std::size_t i = 0; i < s.flood; ++i)
        found.push_back(made_up_event(i));
      // Sorted by time as (time, index) pairs, and only what is sent copied:
      // a relay may hold thousands of events.
      std::vector<RelayJson> kept;
      {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<long long, std::size_t>> order;
        for (std::size_t i = 0; i < events_.size(); ++i)
          if (matches(events_[i], filter)) order.emplace_back(events_[i].value("created_at", 0LL), i);
        // With times 100, 200, 200 at indexes 0, 1, 2 the order is 1, 2, 0, since the stable sort
        // leaves ties as they came. With ties_newest_first it is 2, 1, 0.
        std::stable_sort(order.begin(), order.end(), [&s](const auto& a, const auto& b) {
          if (a.first != b.first) return a.first > b.first;
          return s.ties_newest_first && a.second > b.second;
        });
        // The limit cuts the stored events after sorting, so the newest remain. Flood events and
        // forged copies are not counted against it: a limit of 2 with forging on sends four
        // events. A negative limit is not unsigned and is ignored.
        if (auto limit = filter.find("limit"); limit != filter.end() && limit->is_number_unsigned()) {
          order.resize(std::min<std::size_t>(order.size(), limit->get<std::size_t>()));
        }
        for (const auto& [at, i] : order)
          kept.push_back(events_[i]);
      }
      for (const auto& e : kept) {
        // The forged copy goes first, so the client meets it before it has seen the genuine event.
        if (s.forge != Forge::None) found.push_back(forged(e, s.forge));
        found.push_back(e);
      }
      for (const auto& e : found)
        send(frame(RelayJson::array({"EVENT", sub, e})));
      switch (s.on_req) {
        case OnReq::Answer:
          send(frame(RelayJson::array({"EOSE", sub})));
          break;
        case OnReq::NoEose:
          break;
        case OnReq::Closed:
          send(frame(RelayJson::array({"CLOSED", sub, "closed by test"})));
          break;
        case OnReq::Drop:
          ::shutdown(fd, SHUT_RDWR);
          return;
      }
    }
  }
}

}  // namespace doubles
