/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call, piece by piece, or over an open
 * file. sum_file drives the Sha256 class itself: it feeds the chunks in file order, keeps the
 * first bytes on the side and finishes once, at the end of the file or at the limit.
 */
#include "common/digest.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include <unistd.h>

#include <openssl/evp.h>

namespace digest {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  return sha256(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Either failure is reported as bad_alloc; state_ is already built by then, so its destructor
  // still frees the context.
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

// Defined where State is complete, as unique_ptr needs to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
  EVP_DigestUpdate(state_->ctx, piece.data(), piece.size());
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
  return out;
}

std::expected<FileSum, int> sum_file(int fd, std::uint64_t limit, std::size_t head) {
  constexpr std::size_t kChunk = 64 * 1024;
  Sha256 sha;
  FileSum out;
  std::vector<char> buffer(kChunk);
  while (out.size < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - out.size));
    // The count so far is also the offset, so a short read simply continues where it stopped.
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(out.size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    // With `head` at 100000, a full first chunk gives 65536 bytes and the next supplies up to
    // 34464 more.
    if (out.head.size() < head) out.head += piece.substr(0, std::min(piece.size(), head - out.head.size()));
    sha.update(piece);
    out.size += static_cast<std::uint64_t>(n);
  }
  out.sha256 = sha.finish();
  return out;
}

}  // namespace digest
