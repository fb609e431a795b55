#include "common/https.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/text.h"
#include "common/weburl.h"

namespace https {
namespace {

constexpr long kMaxRedirects = 5;

struct CertList {
  std::vector<X509*> certs;
  CertList() = default;
  CertList(const CertList&) = delete;
  CertList& operator=(const CertList&) = delete;
  ~CertList() {
    for (X509* c : certs)
      X509_free(c);
  }
};

// Every certificate of a PEM file, or why not.
std::expected<std::shared_ptr<CertList>, std::string> load_pem(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::unexpected("cannot open the extra CA file " + path);
  auto list = std::make_shared<CertList>();
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr))
    list->certs.push_back(cert);
  std::fclose(f);
  if (list->certs.empty()) return std::unexpected("no certificate in the extra CA file " + path);
  return list;
}

// A small file's bytes, or nothing when it cannot be read.
std::string text_of(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    out.append(buf, n);
  std::fclose(f);
  return out;
}

// Adds the extra authority beside the system store instead of replacing it,
// which CURLOPT_CAINFO would do.
CURLcode add_extra_ca(CURL* /*curl*/, void* ssl_ctx, void* user) {
  auto* list = static_cast<CertList*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : list->certs) {
    if (X509_STORE_add_cert(store, cert) != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// The authorities every connection trusts, read once and shared: libcurl
// would read and parse the system's whole bundle again for each client, which
// cost more than many a request. A store is made to be shared by contexts
// (they count their references to it), and is read again after a day, as
// libcurl's own cache is, so an updated bundle is taken up without a restart.
// One store per extra authority file, with its certificates beside the
// system's.
constexpr auto kRootsLifetime = std::chrono::hours(24);

struct SharedRoots {
  X509_STORE* store = nullptr;
  std::chrono::steady_clock::time_point read;
};

// The system's bundle and folder where libcurl itself would look, with the
// chain rules it sets on the stores it makes; nothing when the bundle cannot be
// read, and libcurl then reads it for each client as before.
X509_STORE* read_roots(const CertList* extra) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->cainfo == nullptr) return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  bool ok = X509_STORE_load_file(store, info->cainfo) == 1;
  if (ok && info->capath != nullptr) ok = X509_STORE_load_path(store, info->capath) == 1;
  if (ok && extra != nullptr) {
    for (X509* cert : extra->certs)
      ok = ok && X509_STORE_add_cert(store, cert) == 1;
  }
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// The shared store for this extra authority file's text (empty: none); a
// reference the caller owns, or nothing.
X509_STORE* shared_roots(const std::string& extra_text, const CertList* extra) {
  // Never destroyed: clients may still be made while the program ends.
  static auto* const lock = new std::mutex;
  static auto* const stores = new std::map<std::string, SharedRoots>;
  const std::lock_guard guard(*lock);
  const auto now = std::chrono::steady_clock::now();
  auto& entry = (*stores)[extra_text];
  if (entry.store == nullptr || now - entry.read >= kRootsLifetime) {
    X509_STORE* fresh = read_roots(extra);
    if (fresh == nullptr) return nullptr;
    if (entry.store != nullptr) X509_STORE_free(entry.store);
    entry.store = fresh;
    entry.read = now;
  }
  if (X509_STORE_up_ref(entry.store) != 1) return nullptr;
  return entry.store;
}

// Hands the connection's context the shared store (libcurl was told to read
// none of its own).
CURLcode use_shared_roots(CURL* /*curl*/, void* ssl_ctx, void* user) {
  auto* store = static_cast<X509_STORE*>(user);
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

struct Exchange {
  const Options* options = nullptr;
  std::optional<std::uint64_t> max_body;
  bool headers_only = false;
  const std::atomic<bool>* cancel = nullptr;
  Response response;
  bool headers_done = false;
  bool refused_status = false;
  bool too_large = false;
  bool stopped_after_headers = false;
  bool cancelled = false;
  const std::function<bool(long, std::string_view)>* sink = nullptr;
  bool sink_stopped = false;
};

// Headers that carry a provider's key or a login: such a request never goes
// to a host other than the one the caller named.
bool credential_header(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  return (lower == "authorization") || (lower == "x-api-key") ||
         (lower == "x-goog-api-key") || (lower == "proxy-authorization") ||
         (lower == "cookie");
}

bool carries_credentials(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (credential_header(name)) return true;
  return false;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->cancel != nullptr && ex->cancel->load()) {
    ex->cancelled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

bool is_2xx(long status) {
  return status >= 200 && status <= 299;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 100 Continue is followed by the real one.
    ex->headers_done = false;
    const auto space = line.find(' ');
    ex->response.status =
        space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  if (text::trim(line).empty() && !(ex->response.status >= 100 && ex->response.status < 200)) {
    ex->headers_done = true;
    if (ex->options->require_2xx && !is_2xx(ex->response.status)) {
      ex->refused_status = true;
      return 0;  // stops the transfer before the body
    }
    if (ex->headers_only) {
      ex->stopped_after_headers = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (ex->sink != nullptr) {
    if (!is_2xx(ex->response.status)) return n;
    if (!(*ex->sink)(ex->response.status, std::string_view(data, n))) {
      ex->sink_stopped = true;
      return 0;
    }
    return n;
  }
  if (ex->max_body && ex->response.body.size() + n > *ex->max_body) {
    ex->too_large = true;
    return 0;
  }
  ex->response.body.append(data, n);
  return n;
}

// OpenSSL frees its tables from an exit handler by default. Requests run on
// the runtime's waiting threads, which may still be inside a handshake while
// the process exits (a rate asked for by a task nobody waits on), and would
// then read freed tables; the operating system reclaims everything anyway.
// Set before any other use of OpenSSL, so at static initialisation.
[[maybe_unused]] const bool kNoExitCleanup = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

struct Trust::Impl {
  std::shared_ptr<CertList> extra;
  // The shared authorities, or nothing (libcurl then reads the system's for
  // each connection, and the extra ones are added to them).
  X509_STORE* roots = nullptr;

  ~Impl() {
    if (roots != nullptr) X509_STORE_free(roots);
  }
};

Trust::Trust() : impl_(std::make_unique<Impl>()) {}
Trust::Trust(Trust&&) noexcept = default;
Trust& Trust::operator=(Trust&&) noexcept = default;
Trust::~Trust() = default;

bool Trust::apply(void* curl_handle) const {
  CURL* curl = static_cast<CURL*>(curl_handle);
  bool ok = true;
  const auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
  if (impl_->roots != nullptr) {
    set(curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &use_shared_roots));
    set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, impl_->roots));
  } else if (impl_->extra) {
    set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca));
    set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, impl_->extra.get()));
  }
  return ok;
}

std::expected<Trust, std::string> trust() {
  Trust out;
  std::string extra_text;
  if (auto path = extra_ca_file()) {
    auto certs = load_pem(*path);
    if (!certs) return std::unexpected(certs.error());
    out.impl_->extra = std::move(*certs);
    // The store is kept per text of the file, so a file written again with
    // another authority gets a store of its own.
    extra_text = *path + '\n' + text_of(*path);
  }
  out.impl_->roots = shared_roots(extra_text, out.impl_->extra.get());
  return out;
}

struct Client::Impl {
  CURL* curl = nullptr;
  Options options;
  Trust trust;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  std::expected<Response, Failure> perform(const std::string& url, const Headers& headers,
                                           const std::string_view* post_body, const Limits& limits) {
    const bool keyed = carries_credentials(headers);
    bool plain = false;
    // Without a plain-http rule libcurl itself refuses every address but https.
    if (const auto parsed = options.plain_http_host ? weburl::parse(url) : std::nullopt;
        parsed && parsed->scheme == "http") {
      const bool allowed = parsed->host && options.plain_http_host(*parsed->host);
      if (!allowed || keyed) {
        Failure refused;
        refused.stage = Stage::Refused;
        refused.text = keyed ? "a key is never sent over plain http" : "plain http is not allowed to this host";
        return std::unexpected(std::move(refused));
      }
      plain = true;
    }
    // A reset drops the previous request's options but keeps the connection cache.
    curl_easy_reset(curl);
    Exchange ex;
    ex.options = &options;
    ex.max_body = limits.max_body ? limits.max_body : options.max_body;
    ex.headers_only = limits.headers_only;
    ex.cancel = limits.cancel.get();
    ex.sink = limits.on_body ? &limits.on_body : nullptr;
    errbuf[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto timeout = limits.timeout.value_or(options.timeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (options.connect_timeout.count() > 0) {
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    }
    if (options.follow_redirects && !keyed && !plain) {
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (limits.stall) {
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, limits.stall->count())));
    }
    if (ex.max_body && ex.sink == nullptr) {
      curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*ex.max_body));
    }
    trust.apply(curl);
    if (ex.cancel != nullptr) {
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers)
      list = curl_slist_append(list, (name + ": " + value).c_str());
    if (post_body != nullptr) {
      // The body goes at once instead of after a wait for "100 Continue".
      list = curl_slist_append(list, "Expect:");
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, post_body->data());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);

    if (code == CURLE_OK || ex.stopped_after_headers) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      ex.response.status = status;
      if (status >= 300 && status <= 399) {
        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
          ex.response.location = location;
      }
      return std::move(ex.response);
    }
    Failure failure;
    failure.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    failure.text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    if (ex.cancelled) {
      failure.stage = Stage::Cancelled;
      failure.timed_out = false;
      failure.text = "the request was cancelled";
    } else if (ex.sink_stopped) {
      failure.stage = Stage::Read;
      failure.stopped = true;
      failure.text = "the body's reader stopped the transfer";
    } else if (ex.refused_status) {
      failure.stage = Stage::Status;
      failure.text = "HTTP status " + std::to_string(ex.response.status);
    } else if (ex.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      failure.stage = Stage::TooLarge;
      failure.text = "answer larger than " + std::to_string(ex.max_body.value_or(0)) + " bytes";
    } else if (ex.headers_done) {
      failure.stage = Stage::Read;
    } else {
      failure.stage = Stage::Send;
    }
    return std::unexpected(std::move(failure));
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Response, Failure> Client::get(const std::string& url, const Headers& headers) {
  return impl_->perform(url, headers, nullptr, Limits{});
}

std::expected<Response, Failure> Client::post(const std::string& url, const Headers& headers,
                                              std::string_view body) {
  return impl_->perform(url, headers, &body, Limits{});
}

std::expected<Response, Failure> Client::get(const std::string& url, const Headers& headers,
                                             const Limits& limits) {
  return impl_->perform(url, headers, nullptr, limits);
}

std::expected<Response, Failure> Client::post(const std::string& url, const Headers& headers,
                                              std::string_view body, const Limits& limits) {
  return impl_->perform(url, headers, &body, limits);
}

std::expected<Client, std::string> build(Options options) {
  if (!global_init()) return std::unexpected("the HTTP library could not start");
  auto impl = std::make_unique<Client::Impl>();
  impl->options = std::move(options);
  auto trusted = trust();
  if (!trusted) return std::unexpected(trusted.error());
  impl->trust = std::move(*trusted);
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return std::unexpected("the HTTP library could not make a client");
  return Client(std::move(impl));
}

std::optional<std::string> extra_ca_file() {
  const std::string path = setting("SABLEWICK_EXTRA_CA", "");
  if (path.empty()) return std::nullopt;
  return path;
}

std::string host_of(std::string_view url) {
  if (!global_init()) return {};
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
      out = host;
      curl_free(host);
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::string setting(const char* name, std::string_view fallback) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::string(fallback);
  const auto value = text::trim(raw);
  if (value.empty()) return std::string(fallback);
  return std::string(value);
}

}  // namespace https
