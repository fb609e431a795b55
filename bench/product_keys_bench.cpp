// The product-key store at 1,000 and 100,000 keys: importing a locked key file
// of that many keys into an empty store, then looking keys up and putting one
// more. Each figure is the median of its rounds in milliseconds; a store read
// is one pass over its text, so the time per key stays flat as the count
// grows.
//
//   product_keys_bench [folder, default $TMPDIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lockbox.h"
#include "backup/lockkeys.h"
#include "common/cert_assets.h"
#include "common/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string id_of(std::size_t n) {
  char id[33];
  std::snprintf(id, sizeof id, "%032zx", n);
  return id;
}

std::string secret_of(std::size_t n) {
  std::string bytes(32, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((n >> (8 * (i % 8))) + i);
  return cert_assets::b64_encode(bytes);
}

// A key file's plain text: `count` keys, every tenth with an asset name.
std::string key_file(std::size_t count) {
  std::string out = "{\"format\":\"sw-product-keys\",\"version\":1,\"keys\":{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out.append("\"").append(id_of(i + 1)).append("\":{\"secret\":\"").append(secret_of(i + 1)).append("\",\"asset\":");
    if (i % 10 == 0)
      out.append("\"SW.D.SONG").append(std::to_string(i)).append("\"");
    else
      out.append("null");
    out += '}';
  }
  return out + "}}";
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "product_keys_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(const fs::path& root, std::size_t count) {
  const fs::path app = root / ("app-" + std::to_string(count));
  fs::remove_all(app);
  fs::create_directories(app);
  ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
  auto key = lockbox::key_get_or_make();
  must(key.has_value(), "no backup key");
  const std::string paper = lockbox::to_paper(*key);
  const fs::path plain = root / "keys.json";
  const fs::path locked = root / "keys.swkeys";
  {
    std::ofstream out(plain, std::ios::binary | std::ios::trunc);
    out << key_file(count);
  }
  must(lockbox::lock_file(plain, locked, *key).has_value(), "the key file was not locked");
  const auto file_mib = static_cast<double>(fs::file_size(plain)) / (1 << 20);

  const auto t0 = Clock::now();
  const auto imported = lockkeys::key_import(locked.string(), "key", paper);
  const double import_ms = ms_since(t0);
  must(imported.has_value(), imported ? "" : imported.error());
  must((*imported)["added"] == count, "not every key was added");

  std::vector<double> gets;
  for (std::size_t i = 0; i < 9; ++i) {
    const std::string id = id_of(1 + (i * 7919) % count);
    const auto t = Clock::now();
    const auto got = lockkeys::secret_get(id);
    gets.push_back(ms_since(t));
    const std::string want = secret_of(1 + (i * 7919) % count);
    must(got.has_value() && (*got)["secret"].get<std::string>() == want, "a key did not read back");
  }
  const bool full = count >= lockkeys::kMaxKeys;
  std::vector<double> puts;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    const auto put = lockkeys::secret_put(id_of(count + 1 + i), secret_of(count + 1 + i), std::nullopt);
    puts.push_back(ms_since(t));
    // A full store refuses the new key, after reading all of it as a put does.
    must(full ? !put.has_value() && put.error() == lockkeys::kTooManyKeys : put.has_value() && (*put)["new"] == true,
         put ? "the put went otherwise" : put.error());
  }
  std::printf("%7zu keys (%.1f MiB): import %9.1f ms (%.2f us a key), lock_secret_get %8.1f ms, lock_secret_put %8.1f ms%s\n",
              count, file_mib, import_ms, import_ms * 1000.0 / static_cast<double>(count), median(gets), median(puts),
              full ? " (refused: the store is full)" : "");
  std::fflush(stdout);
  fs::remove_all(app);
  fs::remove(plain);
  fs::remove(locked);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(argc > 1 ? argv[1] : (tmp ? tmp : "/tmp")) / "product-keys-bench";
  fs::create_directories(root);
  for (const std::size_t count : {std::size_t{1'000}, std::size_t{100'000}}) run(root, count);
  fs::remove_all(root);
  return 0;
}
