// The zip backup of a 100 MiB wallet beside `zip -q` of the same file, in
// interleaved rounds. Our side is the backup command's whole file work: the
// wallet copied into a private workspace (what the node's "backupwallet"
// does) and digested, then written, read back, locked, opened again, read
// back a second time and published with its receipt. The wallet holds
// pseudo-random bytes (no reader can skip them) and is read warm from the
// page cache by both. Run by hand; it prints the medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/backup.h"
#include "backup/backup_storage.h"
#include "backup/backup_zip.h"
#include "host/paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kWalletBytes = 100ull << 20;
constexpr int kRounds = 7;

void write_wallet(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t done = 0; done < kWalletBytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int b = 0; b < 8; ++b) block[i + static_cast<std::size_t>(b)] = static_cast<char>(x >> (8 * b));
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One backup as backup_zip makes it, the node's copy done by a plain copy.
bool ours(const fs::path& wallet, const fs::path& dest) {
  auto prepared = backup::prepare_backup_blocking(false);
  if (!prepared) return std::fprintf(stderr, "prepare: %s\n", prepared.error().c_str()), false;
  const fs::path copy = prepared->folder / "wallet.dat";
  fs::copy_file(wallet, copy);
  const auto digest = backup::file_digest(copy);
  if (!digest) return false;
  prepared->files.insert(prepared->files.begin(), backup::file_record("wallet.dat", "지갑 열쇠", *digest));
  const auto answer = backup::publish_archive(*prepared, dest, "", true, backup::today());
  if (!answer) return std::fprintf(stderr, "publish: %s\n", answer.error().c_str()), false;
  return true;
}

bool theirs(const fs::path& wallet, const fs::path& out) {
  fs::remove(out);
  const std::string command =
      "cd '" + wallet.parent_path().string() + "' && zip -q '" + out.string() + "' '" + wallet.filename().string() + "'";
  return std::system(command.c_str()) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/backup-zip-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root(pattern);
  fs::create_directories(root / "app");
  fs::create_directories(root / "dest");
  ::setenv("ZULTO_VEZAV_HOME", (root / "app").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  std::ofstream(root / "app" / "shop.json") << R"({"name":"벤치 가게"})";
  const fs::path wallet = root / "wallet.dat";
  write_wallet(wallet);

  // One of each first, so both read the wallet from the page cache.
  if (!ours(wallet, root / "dest") || !theirs(wallet, root / "plain.zip")) return 1;
  std::vector<double> a, b;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    if (!ours(wallet, root / "dest")) return 1;
    a.push_back(seconds_since(start));
    start = Clock::now();
    if (!theirs(wallet, root / "plain.zip")) return 1;
    b.push_back(seconds_since(start));
  }
  const double ours_s = median(a);
  const double zip_s = median(b);
  std::printf("backup_zip file work, 100 MiB wallet: median %.3f s over %d rounds\n", ours_s, kRounds);
  std::printf("zip -q of the same file:               median %.3f s over %d rounds\n", zip_s, kRounds);
  std::printf("ratio backup_zip / zip: %.2f\n", ours_s / zip_s);
  fs::remove_all(root);
  return 0;
}
