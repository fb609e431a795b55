// The zip backup of a 100 MiB wallet beside `zip -q` of the same file, in
// interleaved rounds. Our side is the backup command's whole file work: the
// wallet copied into a private workspace (what the node's "backupwallet"
// does) and digested, then written, read back, locked, opened again, read
// back a second time and published with its receipt. The wallet holds
// pseudo-random bytes (no reader can skip them) and is read warm from the
// page cache by both.
//
// Then a shop folder of about 110 MiB of text (a member book of 30,000
// members, half a year of orders) without the wallet, backed up beside
// `zip -q` of the same files, and the archive opened for restore
// (recover::unpack_with) and restored whole (recover::restore_apply) beside
// `unzip -q` of it, each timed restore step started with nothing left to
// write back from the step before. Run by hand; it prints the
// medians and their ratios:  backup_zip_bench [rounds, default 7] [shop: the
// shop folder alone; restore: its restore alone, beside unzip; whole: the
// whole restore alone]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "backup/backup.h"
#include "backup/backup_storage.h"
#include "backup/backup_zip.h"
#include "backup/recover_apply.h"
#include "backup/recover_open.h"
#include "host/paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kWalletBytes = 100ull << 20;
int kRounds = 7;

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

// Text shaped like the shop's own files: a member book of 30,000 members with
// their visits and half a year of orders, numbers varied so deflate works.
void write_shop(const fs::path& app) {
  std::uint64_t x = 0x2545f4914f6cdd1dULL;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  {
    std::ofstream out(app / "passes.json", std::ios::binary);
    out << "[";
    for (int i = 0; i < 30'000; ++i) {
      out << (i ? "," : "") << R"({"asset":"GYM/M#)" << i << R"(","name":"회원 )" << next() % 100000
          << R"(","phone":"010-)" << next() % 10000 << "-" << next() % 10000
          << R"(","kind":"punch","expires":20270101,"visits_total":300,"visits":[)";
      std::int64_t at = 1'760'000'000 + static_cast<std::int64_t>(next() % 86'400);
      for (int v = 0; v < 200; ++v) {
        at += 80'000 + static_cast<std::int64_t>(next() % 20'000);
        out << (v ? "," : "") << at;
      }
      out << R"(],"memos":[],"groups":[],"note":""})";
    }
    out << "]";
  }
  {
    std::ofstream out(app / "orders.json", std::ios::binary);
    out << R"({"orders":[)";
    for (int i = 0; i < 300'000; ++i) {
      out << (i ? "," : "") << R"({"address":"R)" << std::hex << next() << next() << std::dec << R"(","asset":"GYM/T#)"
          << next() % 100'000 << R"(","amount_sat":)" << next() % 100'000'000 << R"(,"at":)"
          << 1'760'000'000 + i * 43 << "}";
    }
    out << "]}";
  }
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

bool ours_shop(const fs::path& dest, bool lock) {
  auto prepared = backup::prepare_backup_blocking(false);
  if (!prepared) return std::fprintf(stderr, "prepare: %s\n", prepared.error().c_str()), false;
  const auto answer = backup::publish_archive(*prepared, dest, "", lock, backup::today());
  if (!answer) return std::fprintf(stderr, "publish: %s\n", answer.error().c_str()), false;
  return true;
}

bool theirs_shop(const fs::path& app, const fs::path& out) {
  fs::remove(out);
  const std::string command = "cd '" + app.string() + "' && zip -q '" + out.string() + "' shop.json passes.json orders.json";
  return std::system(command.c_str()) == 0;
}

bool ours_restore(const fs::path& archive) {
  auto opened = recover::unpack_with(archive, "");
  if (!opened) return std::fprintf(stderr, "restore: %s\n", opened.error().c_str()), false;
  return static_cast<bool>(recover::cleanup_opened());
}

// The owner's whole restore of the shop's files from the backup: unpacked,
// checked and each file put in place of the current one.
bool ours_full_restore(const fs::path& archive) {
  auto answer = recover::restore_apply(archive, {"shop", "passes", "orders"}, "");
  if (!answer) return std::fprintf(stderr, "restore: %s\n", answer.error().c_str()), false;
  if ((*answer)["status"] != "complete") return std::fprintf(stderr, "restore: %s\n", answer->dump().c_str()), false;
  return true;
}

bool theirs_restore(const fs::path& archive, const fs::path& into) {
  fs::remove_all(into);
  const std::string command = "unzip -q '" + archive.string() + "' -d '" + into.string() + "'";
  return std::system(command.c_str()) == 0;
}

// The archive a backup left in the folder: the locked one or the plain zip.
fs::path archive_in(const fs::path& folder, std::string_view extension) {
  fs::path found;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == extension) found = e.path();
  return found;
}

bool theirs(const fs::path& wallet, const fs::path& out) {
  fs::remove(out);
  const std::string command =
      "cd '" + wallet.parent_path().string() + "' && zip -q '" + out.string() + "' '" + wallet.filename().string() + "'";
  return std::system(command.c_str()) == 0;
}

// The processor time this program has used, on every thread.
double cpu_seconds() {
  struct rusage use {};
  ::getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Before each timed step: what the step before left to write back is
// written first, so a flush in this one does not wait behind another's writes.
void settle() { ::sync(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kRounds = std::max(1, std::atoi(argv[1]));
  // whole: the whole restore alone, round after round, for a profiler to
  // attach to once "rounds begin" is printed.
  const bool whole_only = argc > 2 && std::string_view(argv[2]) == "whole";
  const bool restore_only = whole_only || (argc > 2 && std::string_view(argv[2]) == "restore");
  const bool shop_only = restore_only || (argc > 2 && std::string_view(argv[2]) == "shop");
  char pattern[] = "/tmp/backup-zip-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root(pattern);
  fs::create_directories(root / "app");
  fs::create_directories(root / "dest");
  ::setenv("ZULTO_VEZAV_HOME", (root / "app").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  std::ofstream(root / "app" / "shop.json") << R"({"name":"벤치 가게"})";
  if (!shop_only) {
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
  }

  // The desk's backup is locked; the restore of it unlocks, then unpacks.
  // unzip reads the same backup made without the lock.
  fs::remove_all(root / "dest");
  fs::create_directories(root / "dest");
  fs::create_directories(root / "open");
  write_shop(root / "app");
  std::printf("shop folder: %.1f MiB\n", static_cast<double>(folder_bytes(root / "app")) / 1048576.0);
  if (!ours_shop(root / "dest", true) || !ours_shop(root / "open", false) ||
      !theirs_shop(root / "app", root / "shop.zip"))
    return 1;
  const fs::path locked = archive_in(root / "dest", ".ztlock");
  const fs::path plain = archive_in(root / "open", ".zip");
  if (locked.empty() || plain.empty()) return std::fprintf(stderr, "no archive\n"), 1;
  if (!ours_restore(locked) || !ours_restore(plain) || !theirs_restore(plain, root / "unzipped")) return 1;
  if (!ours_full_restore(locked)) return 1;
  if (whole_only) {
    std::vector<double> w, cpu;
    std::printf("rounds begin\n");
    std::fflush(stdout);
    for (int round = 0; round < kRounds; ++round) {
      settle();
      const auto start = Clock::now();
      const double used = cpu_seconds();
      if (!ours_full_restore(locked)) return 1;
      w.push_back(seconds_since(start));
      cpu.push_back(cpu_seconds() - used);
    }
    std::printf("whole restore of the locked backup: median %.3f s, processor %.3f s\n", median(w), median(cpu));
    fs::remove_all(root);
    return 0;
  }
  std::vector<double> c, d, e, g, f, h;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    if (restore_only) {
      // The restore's figures alone: the backups made once above stand for these.
      c.push_back(0);
      d.push_back(1);
    } else {
      if (!ours_shop(root / "dest", true)) return 1;
      c.push_back(seconds_since(start));
      start = Clock::now();
      if (!theirs_shop(root / "app", root / "shop.zip")) return 1;
      d.push_back(seconds_since(start));
    }
    settle();
    start = Clock::now();
    if (!ours_restore(locked)) return 1;
    e.push_back(seconds_since(start));
    settle();
    start = Clock::now();
    if (!ours_restore(plain)) return 1;
    g.push_back(seconds_since(start));
    settle();
    start = Clock::now();
    if (!theirs_restore(plain, root / "unzipped")) return 1;
    f.push_back(seconds_since(start));
    settle();
    start = Clock::now();
    if (!ours_full_restore(locked)) return 1;
    h.push_back(seconds_since(start));
  }
  if (!restore_only) {
    std::printf("locked backup of the shop folder: median %.3f s, plain archive %.1f MiB\n", median(c),
                static_cast<double>(fs::file_size(plain)) / 1048576.0);
    std::printf("zip -q of the same files:         median %.3f s, archive %.1f MiB\n", median(d),
                static_cast<double>(fs::file_size(root / "shop.zip")) / 1048576.0);
    std::printf("ratio backup / zip: %.2f\n", median(c) / median(d));
  }
  std::printf("restore open of the locked backup: median %.3f s\n", median(e));
  std::printf("restore open of the plain backup:  median %.3f s\n", median(g));
  std::printf("unzip -q of the plain backup:      median %.3f s\n", median(f));
  std::printf("whole restore of the locked backup: median %.3f s\n", median(h));
  std::printf("ratio restore / unzip: locked %.2f, plain %.2f, whole %.2f\n", median(e) / median(f),
              median(g) / median(f), median(h) / median(f));
  auto rounds = [](const char* what, const std::vector<double>& v) {
    std::printf("%s rounds:", what);
    for (const double s : v) std::printf(" %.3f", s);
    std::printf("\n");
  };
  rounds("unzip -q", f);
  rounds("whole restore", h);
  fs::remove_all(root);
  return 0;
}
