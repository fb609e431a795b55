#include "server/seal_replay.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/core.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "common/text.h"
#include "server/server_files.h"

namespace server {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

bool nonce_key(std::string_view key) {
  return key.size() == 32 &&
         std::ranges::all_of(key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The stored entries, or nothing when the content is damaged.
std::optional<SealSeen> parse(std::string_view content) {
  if (content.size() > kSealReplayMaxBytes || !text::utf8_valid(content)) return std::nullopt;
  const Json doc = Json::parse(content, nullptr, false);
  if (!doc.is_object() || doc.size() > kSealReplayMaxEntries) return std::nullopt;
  SealSeen seen;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_number_integer()) return std::nullopt;  // floats and texts are damage
    const auto at = jsonnum::as_i64(value);
    if (!at || !nonce_key(key)) return std::nullopt;
    seen[key] = *at;
  }
  return seen;
}

SealSeen damaged(const fs::path& file, std::int64_t now, std::string_view why) {
  const fs::path aside = file.string() + ".damaged-" + std::to_string(now);
  if (const auto moved = atomic_file::rename_no_replace(file, aside); moved) {
    std::cerr << "[shopseal] " << kSealReplayFile << " (" << why << ") moved to " << text::path_text(aside)
              << "; sealed requests are refused for " << kSealReplayWindow << " s\n";
    return {{std::string(kSealStorageError), now}};
  } else {
    std::cerr << "[shopseal] " << kSealReplayFile << " (" << why
              << ") could not be moved aside: " << moved.error().message()
              << "; sealed requests are refused until the file is mended\n";
  }
  return {{std::string(kSealStorageError), kForever}};
}

}  // namespace

SealSeen load_seal_seen(const fs::path& dir, std::int64_t now) {
  const fs::path file = dir / std::string(kSealReplayFile);
  const auto content = atomic_file::read(file);
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory) return {};
    return damaged(file, now, content.error().message());
  }
  auto seen = parse(*content);
  if (!seen) return damaged(file, now, "damaged");
  std::erase_if(*seen, [now](const auto& entry) { return sat::sub(now, entry.second) > kSealReplayWindow; });
  return std::move(*seen);
}

std::expected<void, std::error_code> save_seal_seen(const fs::path& dir, const SealSeen& seen) {
  Json doc = Json::object();
  for (const auto& [nonce, at] : seen)
    doc[nonce] = at;
  return atomic_write_0600(dir / std::string(kSealReplayFile), doc.dump());
}

bool seal_storage_blocked(SealSeen& seen, std::int64_t now) {
  const auto it = seen.find(std::string(kSealStorageError));
  if (it == seen.end()) return false;
  // A stamp in the future (the largest time) never ages out.
  if (sat::sub(now, it->second) <= kSealReplayWindow) return true;
  seen.erase(it);
  return false;
}

}  // namespace server
