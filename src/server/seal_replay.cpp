#include "server/seal_replay.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/core.h"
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
  // Read into a sorted object: an ordered one looks each key up among those
  // before it, which near the cap costs a noticeable pause at start.
  const nlohmann::json doc = nlohmann::json::parse(content, nullptr, false);
  if (!doc.is_object() || doc.size() > kSealReplayMaxEntries) return std::nullopt;
  SealSeen seen;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_number_integer() || !nonce_key(key)) return std::nullopt;  // floats and texts are damage
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    seen[key] = value.get<std::int64_t>();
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

// The text is written out directly: filling an ordered JSON object looks up
// each key among those before it, which near the 4,096-entry cap made every
// admission's save cost more than the rest of the request.
std::expected<void, std::error_code> save_seal_seen(const fs::path& dir, const SealSeen& seen) {
  std::string text = "{";
  text.reserve(seen.size() * 48 + 2);
  for (const auto& [nonce, at] : seen) {
    if (text.size() > 1) text += ',';
    // Nonces are hex and the marker plain letters: only another key needs escaping.
    const bool plain = std::ranges::all_of(
        nonce, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
    if (plain) {
      text += '"';
      text += nonce;
      text += '"';
    } else {
      text += Json(nonce).dump();
    }
    text += ':';
    text += std::to_string(at);
  }
  text += '}';
  return atomic_write_0600(dir / std::string(kSealReplayFile), text);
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
