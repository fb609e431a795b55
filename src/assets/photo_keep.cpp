/*
 * Downloads a photo or another public body over HTTPS from a checked address and can hand the
 * photo to IPFS. The URL is parsed, its host resolved within a time limit, every address tested
 * for being public, and the transfer then bound to exactly those addresses. During the transfer
 * one Download record is shared by the header and body callbacks, which stop it themselves and
 * leave the reason there. The order matters: fetch does no address test of its own and relies on a
 * non-empty, checked list. The work blocks, so the coroutine entry points run it through
 * rt::waiting.
 */
#include "assets/photo_keep.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <curl/curl.h>
#include <netdb.h>

#include "assets/upload.h"
#include "common/https.h"
#include "common/text.h"
#include "shell/lib.h"

namespace upload {
namespace {

// --- addresses ---------------------------------------------------------------

bool public_ipv4(const std::uint8_t* b) {
  // Joins the four bytes with the first one on top, so that a prefix test becomes one mask and one
  // comparison: bytes 10, 1, 2, 3 give 0x0A010203, and under an 8-bit mask 0x0A000000.
  const std::uint32_t a = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                          (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  struct Range {
    std::uint32_t net;
    int bits;
  };
  // Each row is a network and its prefix length. The bits of net below the prefix must be zero, or
  // the masked value could never equal it and the row would have no effect.
  static constexpr Range kRefused[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 16}, {0xC0A80000, 16}, {0xC6120000, 15}, {0xC6336400, 24},
      {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
  };
  for (const auto& r : kRefused) {
    // A length of 10 shifts by 22 and gives 0xFFC00000. A row needs a length from 1 to 32, because
    // shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.bits);
    if ((a & mask) == r.net) return false;
  }
  return true;
}

// --- the system resolver with a time limit -----------------------------------

std::optional<std::vector<Endpoint>> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo returns the same address once for each type, which would use
  // up the limit on the number of addresses.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The service "443" makes the resolver fill in the port that is read from each result below.
  if (getaddrinfo(host.c_str(), "443", &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::vector<Endpoint> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Endpoint e;
    if (a->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      std::memcpy(e.ip.bytes.data(), &sin->sin_addr, 4);
      e.port = ntohs(sin->sin_port);
    } else if (a->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      e.ip.v6 = true;
      std::memcpy(e.ip.bytes.data(), &sin6->sin6_addr, 16);
      e.port = ntohs(sin6->sin6_port);
    } else {
      // Other address families are skipped, so the list may end up empty although the lookup
      // succeeded; photo_addresses refuses an empty list.
      continue;
    }
    out.push_back(e);
  }
  freeaddrinfo(found);
  return out;
}

// Shared by the waiting caller and the resolver thread. The flag is separate from the answer
// because a failed lookup finishes with an empty answer.
struct Resolution {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::vector<Endpoint>> answer;
};

// The resolver cannot be interrupted: past the limit its thread is left to
// finish on its own and its answer is dropped.
Result<std::vector<Endpoint>> resolve_within(const PhotoNet& net, const std::string& host) {
  // Shared ownership keeps the mutex and the answer alive for a thread that finishes after the
  // caller has given up; a local object would be gone by then.
  auto state = std::make_shared<Resolution>();
  auto resolve = net.resolve ? net.resolve : system_resolve;
  // Everything the thread uses is captured by value, since neither net nor host need exist any
  // more when a slow lookup returns.
  std::thread([state, resolve, host] {
    auto answer = resolve(host);
    const std::lock_guard lock(state->mutex);
    state->answer = std::move(answer);
    state->done = true;
    state->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  // The predicate is tested before waiting and after each wake-up, so neither an answer that came
  // early nor a spurious wake-up is misread.
  if (!state->done_cv.wait_for(lock, net.resolve_limit, [&] { return state->done; }))
    return fail(std::string(kPhotoResolveSlow));
  if (!state->answer) return fail(std::string(kPhotoResolveFailed));
  return std::move(*state->answer);
}

// --- the pinned client -------------------------------------------------------

// What a download takes: a photo (its media type and first bytes checked),
// or any body of a 2xx answer.
struct Wanted {
  bool photo = true;
  std::uint64_t max_bytes = kPhotoMaxBytes;
  std::vector<std::string> headers;  // "name: value" lines sent besides libcurl's own
};

// The state of one transfer. An empty reason after it means that libcurl, not one of our
// callbacks, decided how it ended.
struct Download {
  const Wanted* wanted = nullptr;
  long status = 0;
  bool head_done = false;
  bool type_seen = false;
  std::string content_type;
  std::optional<std::uint64_t> announced;
  std::optional<std::string_view> reason;  // why we stopped the transfer ourselves
  std::string body;
};

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// libcurl passes one complete header line per call. Returning n goes on and returning 0 aborts;
// each abort sets the reason first, so that fetch can tell it from a network error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  if (d->head_done) return n;  // a trailer section after a chunked body
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // Every status line starts a new head: an interim 1xx is followed by the real one.
    const auto space = line.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at index 8 and the three characters after it give
    // 200. A line without a space gives 0, which fails the 2xx test.
    d->status =
        space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    // What an interim head said must not be taken for a header of the final answer.
    d->type_seen = false;
    d->content_type.clear();
    d->announced.reset();
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  // The blank line closes the head, so status, type and announced length are all judged here,
  // before any body byte is accepted.
  if (line.empty()) {
    if (d->status >= 100 && d->status < 200) return n;
    d->head_done = true;
    // Redirects are not followed, so a 3xx ends here like any other status outside 2xx.
    if (d->status < 200 || d->status > 299) {
      d->reason = kPhotoStatus;
      return 0;
    }
    if (d->wanted->photo && !photo_media_type(d->content_type)) {
      d->reason = kPhotoType;
      return 0;
    }
    if (d->announced && *d->announced > d->wanted->max_bytes) {
      d->reason = kPhotoTooLarge;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  // Header names are case-insensitive, so they are compared in lower case.
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto value = text::trim(line.substr(colon + 1));
  // The first Content-Type counts and later ones are ignored. A value with other bytes than
  // printable ASCII and tabs becomes empty, which no accepted media type matches.
  if (name == "content-type" && !d->type_seen) {
    d->type_seen = true;
    d->content_type = visible_ascii(value) ? std::string(value) : std::string();
  } else if (name == "content-length" && !d->announced) {
    std::uint64_t v = 0;
    bool ok = !value.empty();
    for (unsigned char c : value) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      // With a limit of 100 and "123456" the value goes 1, 12, 123 and then stays there, which is
      // enough to be refused. The loop still runs on to check that the remaining characters are
      // digits.
      if (v <= d->wanted->max_bytes)
        v = v * 10 + (c - '0');  // past the limit the exact value no longer matters
    }
    // A length that is not all digits is left out; the count in on_body then limits the body
    // alone.
    if (ok) d->announced = v;
  }
  return n;
}

// The body, piece by piece; a piece that would carry it past the limit stops
// the transfer before it is kept.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  // Written as a subtraction so that no sum can overflow. It cannot go below zero, because the
  // kept body never exceeds the limit. With a limit of 10 and 8 bytes held, a piece of 3 is
  // refused whole.
  if (n > d->wanted->max_bytes - d->body.size()) {
    d->reason = kPhotoTooLarge;
    return 0;
  }
  d->body.append(data, n);
  return n;
}

// Builds an entry for CURLOPT_RESOLVE, "host:port:address,address", with IPv6 addresses in
// brackets. It answers the name from our list, so libcurl does no lookup that could give other
// addresses than the checked ones.
std::string resolve_entry(const std::string& host, std::uint16_t port, const std::vector<Endpoint>& list) {
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) entry += ",";
    entry += list[i].ip.v6 ? "[" + list[i].ip.text() + "]" : list[i].ip.text();
  }
  return entry;
}

// The last guard of the pinning: a socket is opened only towards one of the
// checked addresses and its port, whatever libcurl was told or resolved.
struct Allowed {
  std::vector<Endpoint> endpoints;
};

curl_socket_t open_checked(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
  const auto* allowed = static_cast<const Allowed*>(user);
  Endpoint e;
  if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
    // Copied into a local of the right type because libcurl hands over a generic sockaddr; the
    // length test before it makes sure enough bytes are there.
    sockaddr_in sin{};
    std::memcpy(&sin, &address->addr, sizeof sin);
    std::memcpy(e.ip.bytes.data(), &sin.sin_addr, 4);
    e.port = ntohs(sin.sin_port);
  } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, &address->addr, sizeof sin6);
    e.ip.v6 = true;
    std::memcpy(e.ip.bytes.data(), &sin6.sin6_addr, 16);
    e.port = ntohs(sin6.sin6_port);
  } else {
    return CURL_SOCKET_BAD;
  }
  // Port, family and address bytes must all agree. A refusal returns CURL_SOCKET_BAD, which makes
  // that connection attempt fail before a packet is sent.
  const bool listed = std::any_of(
      allowed->endpoints.begin(), allowed->endpoints.end(),
      [&](const Endpoint& a) { return a.port == e.port && a.ip.v6 == e.ip.v6 && a.ip.bytes == e.ip.bytes; });
  if (!listed) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

// Owns one libcurl string list. libcurl keeps only the pointer to a list option, so the object
// must live until the transfer has ended.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  bool add(const std::string& s) {
    curl_slist* next = curl_slist_append(list, s.c_str());
    // A failed append leaves the old list as it was, so it is still held here and freed by the
    // destructor.
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

Result<std::string> fetch(const ParsedUrl& url, const std::vector<Endpoint>& addresses, const PhotoNet& net,
                          const Wanted& wanted) {
  static const bool global_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  // The same authorities every other HTTPS request of the program trusts.
  const auto trusted = https::trust();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(global_ok ? curl_easy_init() : nullptr,
                                                           &curl_easy_cleanup);
  if (!curl || !trusted) return fail(std::string(kPhotoClientFailed));
  CURL* h = curl.get();
  const std::string& host = *url.host;
  // Every address the check passed answers on one port: 443 from the
  // system's resolver; a test's resolver may name its local server's port.
  const std::uint16_t port = addresses.front().port;
  Slist resolve;
  Slist connect_to;
  Slist headers;
  bool ok = resolve.add(resolve_entry(host, port, addresses));
  for (const auto& line : wanted.headers)
    ok = ok && headers.add(line);
  // The URL names no port and so means 443. For port 8443 this adds "host:443:host:8443", which
  // moves the connection while the URL, and with it the name checked in the certificate, stays the
  // same; the lookup then finds the resolve entry for 8443.
  if (port != 443) ok = ok && connect_to.add(host + ":443:" + host + ":" + std::to_string(port));
  const std::string target = "https://" + host + url.target();
  Download d;
  d.wanted = &wanted;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Gathers the result of every option into ok. The empty proxy matters as much as the address
  // options: it overrides proxy settings from the environment, and a proxy would resolve and
  // connect in our place.
  auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(h, CURLOPT_URL, target.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.list));
  if (connect_to.list != nullptr) set(curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.list));
  if (headers.list != nullptr) set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list));
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(net.connect_limit.count())));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(net.total_limit.count())));
  ok = ok && trusted->apply(h);
  // Read by open_checked during the transfer through a plain pointer, so it has to stay in scope
  // until curl_easy_perform returns.
  Allowed allowed{addresses};
  set(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_checked));
  set(curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &allowed));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &d));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &d));
  // No request is made if even one option was refused, since the transfer would then run without
  // the rule that option sets.
  if (!ok) return fail(std::string(kPhotoClientFailed));

  const CURLcode rc = curl_easy_perform(h);
  // Looked at before rc: a stop by our own callback reaches libcurl as a write error, and the
  // result code alone would hide the real cause.
  if (d.reason) return fail(std::string(*d.reason));
  // A finished head means the server did answer and the body broke off; otherwise no usable answer
  // came.
  if (rc != CURLE_OK) return fail(std::string(d.head_done ? kPhotoBodyFailed : kPhotoNoAnswer));
  if (!d.head_done) return fail(std::string(kPhotoNoAnswer));
  // The media type is only what the server claims, so the first bytes are checked as well.
  // Downloads that do not ask for a photo skip both.
  if (wanted.photo && !photo_magic(d.body)) return fail(std::string(kPhotoNotImage));
  return std::move(d.body);
}

// Puts the steps in their required order: parse, resolve, check addresses, fetch. An IPv4 literal
// skips the resolver but not the address check.
Result<std::string> download_blocking(const std::string& text, const PhotoNet& net, const Wanted& wanted) {
  auto url = photo_url(text);
  if (!url) return fail(url.error());
  const std::string& host = *url->host;
  std::vector<Endpoint> resolved;
  if (url->host_ipv4) {
    // The dereference relies on host_ipv4 being set only for a host text that IpAddress::parse
    // accepts.
    resolved.push_back(Endpoint{*IpAddress::parse(host), 443});
  } else if (url->host_ipv6) {
    // The resolver is handed no bracketed literal: it names no host.
    return fail(std::string(kPhotoResolveFailed));
  } else {
    auto found = resolve_within(net, host);
    if (!found) return fail(found.error());
    resolved = std::move(*found);
  }
  // The function in net, when set, replaces the public-address rule for the whole list.
  auto checked = photo_addresses(std::move(resolved), net.is_public ? net.is_public : public_photo_ip);
  if (!checked) return fail(checked.error());
  return fetch(*url, *checked, net, wanted);
}

Json not_kept(std::string_view why) {
  Json out = Json::object();
  out["kept"] = false;
  out["why"] = why;
  return out;
}

}  // namespace

// Tries IPv4 first and IPv6 second; the two notations do not overlap, so v6 tells which one
// matched. An IPv4 address uses only the first four bytes.
std::optional<IpAddress> IpAddress::parse(const std::string& text) {
  IpAddress ip;
  if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

bool public_photo_ip(const IpAddress& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) return public_ipv4(b.data());
  // An IPv4 address written as IPv6 has ten zero bytes, two of 0xFF and then the four IPv4 bytes.
  // It is judged by those four under the IPv4 table, since the IPv6 tests below would refuse all
  // of them.
  bool mapped = b[10] == 0xFF && b[11] == 0xFF;
  for (int i = 0; i < 10; ++i)
    mapped = mapped && b[static_cast<std::size_t>(i)] == 0;
  if (mapped) return public_ipv4(b.data() + 12);
  // Only 2000::/3 is let through, which is a first byte from 0x20 to 0x3F. Loopback (::1),
  // link-local (fe80::/10) and unique local (fc00::/7) addresses lie outside it and need no rows
  // of their own.
  if (b[0] < 0x20 || b[0] > 0x3F) return false;
  // A prefix of 23 bits is two whole bytes and seven bits of the third, so the third byte may be 0
  // or 1.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] <= 0x01) return false;                  // 2001::/23
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // 2001:db8::/32
  if (b[0] == 0x20 && b[1] == 0x02) return false;                                  // 2002::/16
  return true;
}

// One address that is not public refuses the whole list, because libcurl may connect to any of
// those it is given. An empty list is refused too, which lets fetch read the first element.
Result<std::vector<Endpoint>> photo_addresses(std::vector<Endpoint> list,
                                              const std::function<bool(const IpAddress&)>& is_public) {
  if (list.empty() || list.size() > kPhotoMaxAddresses) return fail(std::string(kPhotoNotPublic));
  for (const auto& e : list)
    if (!is_public(e.ip)) return fail(std::string(kPhotoNotPublic));
  return list;
}

bool photo_magic(std::string_view b) {
  auto at = [&](std::size_t i, std::string_view s) {
    return b.size() >= i + s.size() && b.substr(i, s.size()) == s;
  };
  if (b.size() < 3) return false;
  if (at(0, "\xFF\xD8\xFF")) return true;
  if (at(0, std::string_view("\x89PNG\r\n\x1A\n", 8))) return true;
  if (at(0, "GIF87a") || at(0, "GIF89a")) return true;
  // RIFF is a container used for sound and video too, so the form name at offset 8 decides; the
  // four bytes between hold a size and are not compared.
  if (b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return true;
  // The file type box starts with its length, so "ftyp" is at offset 4 and the brand follows at 8.
  // Only the main brand is looked at.
  if (b.size() >= 12 && at(4, "ftyp") && (at(8, "avif") || at(8, "avis"))) return true;
  return false;
}

bool photo_media_type(std::string_view value) {
  // Parameters are cut off first: "image/png; q=1" is compared as "image/png". Without a semicolon
  // the whole value is kept.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  return value == "image/jpeg" || value == "image/png" || value == "image/gif" || value == "image/webp" ||
         value == "image/avif";
}

rt::Task<Result<std::string>> download_photo(std::string text, PhotoNet net) {
  auto job = [text = std::move(text), net = std::move(net)] {
    return download_blocking(text, net, Wanted{});
  };
  co_return co_await rt::waiting(std::move(job));
}

rt::Task<Result<std::string>> download_public(std::string text, std::vector<std::string> headers,
                                              std::uint64_t max_bytes, PhotoNet net) {
  auto job = [text = std::move(text), net = std::move(net),
              wanted = Wanted{false, max_bytes, std::move(headers)}] {
    return download_blocking(text, net, wanted);
  };
  co_return co_await rt::waiting(std::move(job));
}

// Reports every failure as {"kept": false, "why": ...} instead of an error, so callers have to
// look at "kept". The URL text is copied into the download because the file name is taken from it
// afterwards.
rt::Task<Json> ipfs_keep_url(std::string text, PhotoNet net) {
  auto downloading = download_photo(text, std::move(net));
  auto photo = co_await std::move(downloading);
  if (!photo) co_return not_kept(photo.error());
  // Read before the body is moved into the form, after which its size would no longer be known.
  const std::size_t bytes = photo->size();
  Form form;
  form.push_back(FormPart{"file", text.substr(text.rfind('/') + 1), std::move(*photo), ""});
  auto posting = post_multipart(std::move(form), std::string(kOneFileQuery));
  auto answer = co_await std::move(posting);
  if (!answer) co_return not_kept(kPhotoIpfsDown);
  const auto lines = parse_added(*answer);
  // The daemon answered but named no added file, which gets a different sentence from a failed
  // post.
  if (lines.empty()) co_return not_kept(kPhotoIpfsSilent);
  Json out = Json::object();
  out["kept"] = true;
  out["cid"] = lines.back().hash;
  out["bytes"] = bytes;
  co_return out;
}

void register_photo_commands(lib::Table& table) {
  table.task("ipfs_keep_url", {"url"}, [](std::string url) -> rt::Task<Result<Json>> {
    auto keeping = ipfs_keep_url(std::move(url));
    co_return co_await std::move(keeping);
  });
}

}  // namespace upload
