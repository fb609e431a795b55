/*
 * Makes a throwaway certificate authority and a server certificate signed by it, all in memory,
 * and a TLS server context that presents that certificate. The constructor works in a fixed order:
 * authority key and certificate, server key and certificate, then PEM text and context, each step
 * using the ones before. Clients that are given ca_pem() can then verify a local server that uses
 * server_context(). A failed step that is checked ends in die(), which throws with OpenSSL's own
 * reason.
 */
#include "doubles/test_ca.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace doubles {
namespace {

[[noreturn]] void die(const std::string& what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("test CA: " + what + ": " + buf);
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) die("key generation");
  return key;
}

// The context names the issuer and the subject because some values, such as "hash" and
// "keyid:always", are worked out from those certificates. X509_add_ext stores a copy, so the
// extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) die("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate its own issuer, and issuer_key must then be the key that
// belongs to subject_key.
Cert make_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial, bool is_ca) {
  Cert cert(X509_new());
  if (!cert) die("certificate");
  // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until two days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The public key must be set before the extensions are added, since the key identifier is a hash
  // of it.
  X509_set_pubkey(cert.get(), subject_key);
  if (is_ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they dialled against these names, so a double reached under another
    // name fails verification.
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:photos.example");
    // This copies the issuer's subject key identifier, so the authority must have been given one
    // first.
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) die("signing");
  return cert;
}

}  // namespace

// Owns everything the authority hands out. The context is a raw pointer released in the
// destructor; it holds its own references to the certificate and key.
struct TestCa::Impl {
  Key ca_key;
  Cert ca_cert;
  Key server_key;
  Cert server_cert;
  std::string pem;
  SSL_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  impl_->ca_key = new_key();
  impl_->ca_cert = make_cert(impl_->ca_key.get(), "Sablewick test CA", nullptr, impl_->ca_key.get(), 1, true);
  impl_->server_key = new_key();
  impl_->server_cert =
      make_cert(impl_->server_key.get(), "127.0.0.1", impl_->ca_cert.get(), impl_->ca_key.get(), 2, false);

  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, impl_->ca_cert.get()) != 1) die("PEM");
  char* data = nullptr;
  // data points into memory that belongs to the BIO, so the text is copied before the BIO is
  // freed.
  const long n = BIO_get_mem_data(bio, &data);
  impl_->pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);

  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (impl_->ctx == nullptr) die("server context");
  SSL_CTX_set_min_proto_version(impl_->ctx, TLS1_2_VERSION);
  // The certificate goes in first, so that OpenSSL checks the private key against it when the key
  // is added.
  if (SSL_CTX_use_certificate(impl_->ctx, impl_->server_cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->ctx, impl_->server_key.get()) != 1) {
    die("server certificate");
  }
}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
TestCa::~TestCa() = default;

const std::string& TestCa::ca_pem() const {
  return impl_->pem;
}

// Lends the context without adding a reference. A caller whose wrapper frees it must take a
// reference of its own first.
SSL_CTX* TestCa::server_context() const {
  return impl_->ctx;
}

namespace {

// write must return 1 on success, as OpenSSL's PEM writers do.
template <class Write>
std::string ca_pem_of(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) die("PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

}  // namespace

std::string TestCa::server_cert_pem() const {
  return ca_pem_of([this](BIO* bio) { return PEM_write_bio_X509(bio, impl_->server_cert.get()); });
}

std::string TestCa::server_key_pem() const {
  return ca_pem_of([this](BIO* bio) {
    // The null cipher writes the key unencrypted, so it can be loaded without a passphrase.
    return PEM_write_bio_PrivateKey(bio, impl_->server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace doubles
