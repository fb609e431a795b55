// The restore listing (`backup_folders`) over seven complete generations in
// the data folder and three places that each hold a daily archive, beside the
// floor of that work: one `sha256sum` pass over the same files. Both read warm
// from the page cache. Rounds interleave the two (alternating which goes
// first) and the medians are printed with their ratio. Run by hand:
//   backup_folders_bench [wallet MiB, default 32] [rounds, default 9]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "backup/backup.h"
#include "backup/backup_folders.h"
#include "backup/backup_zip.h"
#include "backup/recover_list.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fills the file from a 64-bit xorshift generator with a fixed seed, so each run writes the same
// bytes. The state carries over from one 1 MiB block to the next, so the blocks differ.
void write_pattern(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  // The seed must not be zero: shifts and xors of zero give zero, and the file would be all zero
  // bytes.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int b = 0; b < 8; ++b) block[i + static_cast<std::size_t>(b)] = static_cast<char>(x >> (8 * b));
    }
    // The last block is cut to what is left: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
}

// Sorts its own copy, so the caller's round order stays. An even count takes the upper middle: of
// 8 values, index 4, the fifth smallest. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wallet_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const fs::path root = fs::temp_directory_path() / ("sablewick-bench-folders-" + std::to_string(::getpid()));
  fs::create_directories(root / "app");
  ::setenv("ZULTO_VEZAV_HOME", (root / "app").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);

  // One prepared backup, written out as seven generations and three archives.
  const fs::path copies = root / "copies";
  fs::create_directories(copies);
  write_pattern(copies / "wallet.dat", wallet_mib << 20);
  // The unnamed stream closes at the end of the statement, so the text is on file before the
  // digests below are taken.
  std::ofstream(copies / "shop.json") << R"({"name":"카페","menu":[1,2,3]})";
  std::ofstream(copies / "tickets.json") << "[]";
  backup::PreparedBackup prepared;
  prepared.folder = copies;
  for (const char* name : {"wallet.dat", "shop.json", "tickets.json"}) {
    // The record carries the digest of the copy as it is now; changing a copy after this would
    // leave its record wrong.
    prepared.files.push_back(backup::file_record(name, name, *backup::file_digest(copies / name)));
  }
  const fs::path backups = root / "app" / "backups";
  fs::create_directories(backups);
  // The fixed "0" in the name holds for one-digit days only: 1 to 7 give 2025-03-01 to 2025-03-07.
  for (int d = 1; d <= 7; ++d) {
    const auto made = backup::store_folder(prepared, backups / ("2025-03-0" + std::to_string(d)));
    if (!made) {
      std::fprintf(stderr, "generation: %s\n", made.error().c_str());
      return 1;
    }
  }
  std::vector<backup_find::Place> places;
  for (const char* name : {"USB", "Dropbox", "Documents"}) {
    fs::create_directories(root / name);
    const auto published = backup::publish_archive(prepared, root / name, "", false, "2025-03-07");
    if (!published) {
      std::fprintf(stderr, "archive: %s\n", published.error().c_str());
      return 1;
    }
    places.emplace_back(name, root / name);
  }

  // Walked only after all generations and archives are written, so the hashing pass covers every
  // regular file under the four folders.
  std::vector<std::string> files;
  std::uintmax_t bytes = 0;
  for (const auto& top : {backups, root / "USB", root / "Dropbox", root / "Documents"}) {
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      if (!e.is_regular_file()) continue;
      files.push_back(e.path().string());
      bytes += e.file_size();
    }
  }
  // Built once, outside the timing. The quotes keep a path with spaces as one argument.
  std::string command = "sha256sum";
  for (const auto& f : files) command += " '" + f + "'";
  command += " > /dev/null";

  const backup_find::CompleteCheck complete = [](const fs::path& p) { return backup::complete_snapshot(p); };
  std::size_t listed = 0;
  const auto listing = [&] {
    const auto start = Clock::now();
    const Json answer = recover::backup_folders_at(backups, places, complete);
    // Stopped before the items are counted, so the figure holds the listing call alone.
    const double ms = ms_since(start);
    listed = answer["items"].size();
    return ms;
  };
  // The time includes starting the shell and sha256sum, as std::system returns only when the
  // command has ended.
  const auto hashing = [&] {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sha256sum failed\n");
    return ms_since(start);
  };
  listing();  // warm the page cache for both
  hashing();
  std::vector<double> ours, floor;
  for (int r = 0; r < rounds; ++r) {
    // With the default 9 rounds the listing goes first in five and the hashing in four.
    if (r % 2 == 0) {
      ours.push_back(listing());
      floor.push_back(hashing());
    } else {
      floor.push_back(hashing());
      ours.push_back(listing());
    }
  }
  const double a = median(ours), b = median(floor);
  std::printf("files %zu, %.1f MiB, listed items %zu, rounds %d\n", files.size(),
              static_cast<double>(bytes) / (1 << 20), listed, rounds);
  std::printf("backup_folders_at (7 generations, 3 places): median %.1f ms\n", a);
  std::printf("sha256sum of the same files:                 median %.1f ms\n", b);
  // Above 1 the listing is the slower: 150 ms against 120 ms prints 1.25.
  std::printf("ratio listing / sha256sum: %.2f\n", a / b);
  fs::remove_all(root);
  return 0;
}
