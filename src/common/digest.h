// SHA-256, the one hash the whole program shares (OpenSSL underneath).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace digest {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::string_view data);

// SHA-256 fed piece by piece, for data too large to hold at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view piece);
  // The digest of everything fed so far; the state is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What one pass over an open file found.
struct FileSum {
  std::uint64_t size = 0;  // the bytes read
  std::array<std::uint8_t, 32> sha256{};
  std::string head;  // its first bytes, as many as were asked for (fewer for a shorter file)
};

// Hashes an open file from its start in 64 KiB positioned reads, so the
// descriptor's own offset is left alone and the bytes hashed are the file's
// wherever it was read before; at most `limit` bytes are read (a file that
// grows meanwhile is not followed further). The errno of a failed read.
std::expected<FileSum, int> sum_file(int fd, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                                     std::size_t head = 0);

}  // namespace digest
