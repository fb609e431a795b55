// A certificate authority made at run time for one test, and a server
// certificate signed by it for 127.0.0.1 and localhost. Nothing secret is kept
// on disk except the authority's public certificate, written for the client.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace doubles {

class TestCa {
 public:
  // Throws std::runtime_error when OpenSSL cannot make the keys or certificates.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's certificate, PEM.
  const std::string& ca_pem() const;

  // A server context presenting the signed certificate (owned by this object).
  SSL_CTX* server_context() const;

  // The signed server certificate and its key, PEM, for a double in another process.
  std::string server_cert_pem() const;
  std::string server_key_pem() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace doubles
