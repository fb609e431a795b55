// Locking and unlocking a large file beside what it cannot do without: one
// bare AES-256-GCM pass over the same bytes (read, cipher, write, in the same
// 1 MiB pieces) plus one Argon2id stretch with the same settings. Rounds
// alternate ours and the bare pass; the medians and their ratio (bare / ours,
// 1.0 = no overhead) are printed. Then the peak memory (VmHWM) of one lock and
// one unlock, each measured in a fresh child process, for several sizes: it
// must stay flat whatever the size. On a disk the figures follow its write-back;
// a folder on tmpfs (/dev/shm) shows the processor's side alone.
//
//   lockbox_bench [MiB, default 1024] [rounds, default 5] [folder, default $TMPDIR]
//   lockbox_bench --peak <lock|unlock> <MiB> <folder>   (the child's mode)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "backup/lockbox.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 1 << 20;

lockbox::Key bench_key() {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return lockbox::Key(std::span<const std::uint8_t, 32>(b));
}

void make_source(const fs::path& file, std::size_t mib) {
  std::vector<char> piece(kPiece);
  std::uint32_t x = 12345;
  for (auto& c : piece) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < mib; ++i) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "lockbox_bench: %s failed\n", what);
    std::exit(1);
  }
}

// One stretch and one GCM pass from `from` to `to`, as bare as it gets.
void bare_pass(const fs::path& from, const fs::path& to, bool encrypt) {
  std::array<std::uint8_t, 32> key{};
  const std::array<std::uint8_t, 16> salt{};
  const auto k = bench_key();
  must(crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(k.span().data()), k.span().size(),
                     salt.data(), 2, 19456u * 1024u, crypto_pwhash_ALG_ARGON2ID13) == 0,
       "crypto_pwhash");
  const std::array<std::uint8_t, 12> nonce{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  must(EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) == 1, "init");
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  must(in >= 0 && out >= 0, "open");
  std::vector<std::uint8_t> a(kPiece), b(kPiece);
  for (;;) {
    const ssize_t n = ::read(in, a.data(), a.size());
    must(n >= 0, "read");
    if (n == 0) break;
    int m = 0;
    must(EVP_CipherUpdate(ctx, b.data(), &m, a.data(), static_cast<int>(n)) == 1, "update");
    must(::write(out, b.data(), static_cast<std::size_t>(m)) == m, "write");
  }
  std::array<std::uint8_t, 16> tag{};
  int m = 0;
  if (encrypt) {
    must(EVP_CipherFinal_ex(ctx, b.data(), &m) == 1, "final");
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  } else {
    // The bare pass checks no tag it could not know; it pays for the final step only.
    (void)EVP_CipherFinal_ex(ctx, b.data(), &m);
  }
  EVP_CIPHER_CTX_free(ctx);
  ::close(in);
  ::close(out);
}

double seconds_of(auto&& job) {
  const auto t0 = Clock::now();
  job();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

int peak_child(const std::string& what, std::size_t mib, const fs::path& dir) {
  const auto key = bench_key();
  const auto src = dir / ("peak-" + std::to_string(mib));
  const auto locked = dir / ("peak-" + std::to_string(mib) + ".ztlock");
  if (what == "lock") {
    must(static_cast<bool>(lockbox::lock_file(src, locked, key)), "lock_file");
  } else {
    fs::remove(dir / "peak-opened");
    must(static_cast<bool>(lockbox::unlock_into(locked, key, dir, "peak-opened")), "unlock_into");
    fs::remove(dir / "peak-opened");
  }
  std::printf("%ld\n", vm_hwm_kib());
  return 0;
}

long peak_of(const std::string& what, std::size_t mib, const fs::path& dir) {
  int pipefd[2];
  must(::pipe(pipefd) == 0, "pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    const std::string m = std::to_string(mib);
    ::execl("/proc/self/exe", "lockbox_bench", "--peak", what.c_str(), m.c_str(), dir.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  char buf[64] = {};
  const ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  must(n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "peak child");
  return std::strtol(buf, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  must(sodium_init() >= 0, "sodium_init");
  if (argc == 5 && std::string(argv[1]) == "--peak")
    return peak_child(argv[2], static_cast<std::size_t>(std::atol(argv[3])), argv[4]);

  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path dir = base / ("lockbox_bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // No envelope: the data folder is the bench's own, empty.
  ::setenv("ZULTO_VEZAV_HOME", (dir / "app").c_str(), 1);

  const auto key = bench_key();
  const auto src = dir / "source";
  make_source(src, mib);
  std::vector<double> lock_ours, lock_bare, unlock_ours, unlock_bare;
  auto lock_ours_once = [&] {
    lock_ours.push_back(seconds_of([&] { must(static_cast<bool>(lockbox::lock_file(src, dir / "locked", key)), "lock_file"); }));
  };
  auto lock_bare_once = [&] { lock_bare.push_back(seconds_of([&] { bare_pass(src, dir / "bare-locked", true); })); };
  auto unlock_ours_once = [&] {
    unlock_ours.push_back(seconds_of([&] {
      must(static_cast<bool>(lockbox::unlock_file(dir / "locked", dir / "opened", key)), "unlock_file");
    }));
  };
  auto unlock_bare_once = [&] {
    // The same locked bytes ours opens (the bare pass ignores the header).
    unlock_bare.push_back(seconds_of([&] { bare_pass(dir / "locked", dir / "bare-opened", false); }));
  };
  // Every timed step starts with nothing left to write back, and the two
  // sides take turns at going first, so neither pays for the other's writes.
  auto settled = [&](auto&& step) {
    fs::remove(dir / "opened");
    fs::remove(dir / "bare-opened");
    ::sync();
    step();
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      settled(lock_ours_once);
      settled(lock_bare_once);
      settled(unlock_ours_once);
      settled(unlock_bare_once);
    } else {
      settled(lock_bare_once);
      settled(lock_ours_once);
      settled(unlock_bare_once);
      settled(unlock_ours_once);
    }
  }
  const double lo = median(lock_ours), lb = median(lock_bare), uo = median(unlock_ours), ub = median(unlock_bare);
  std::printf("size %zu MiB, %d alternating rounds, medians:\n", mib, rounds);
  std::printf("  lock    ours %.3f s  bare %.3f s  ratio %.2f  (%.0f MiB/s)\n", lo, lb, lb / lo, mib / lo);
  std::printf("  unlock  ours %.3f s  bare %.3f s  ratio %.2f  (%.0f MiB/s)\n", uo, ub, ub / uo, mib / uo);
  for (const char* f : {"source", "locked", "bare-locked", "opened", "bare-opened"}) fs::remove(dir / f);

  std::printf("peak memory (VmHWM of a fresh process doing one operation):\n");
  for (const std::size_t size : {std::size_t{1}, std::size_t{64}, mib}) {
    const auto s = dir / ("peak-" + std::to_string(size));
    make_source(s, size);
    const long lock_kib = peak_of("lock", size, dir);
    const long unlock_kib = peak_of("unlock", size, dir);
    std::printf("  %5zu MiB: lock %.1f MiB, unlock %.1f MiB\n", size, lock_kib / 1024.0, unlock_kib / 1024.0);
    fs::remove(s);
    fs::remove(dir / ("peak-" + std::to_string(size) + ".ztlock"));
  }
  fs::remove_all(dir);
  return 0;
}
