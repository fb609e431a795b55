#include "server/seal_replay.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>

#include "common/atomic_file.h"
#include "common/core.h"
#include "common/json.h"
#include "common/sat.h"
#include "common/text.h"
#include "wallet/server_files.h"

namespace server {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

bool nonce_key(std::string_view key) {
  return key.size() == 32 &&
         std::ranges::all_of(key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool role_name(std::string_view key) {
  return !key.empty() && key.size() <= 16 &&
         std::ranges::all_of(key, [](char c) { return c >= 'a' && c <= 'z'; });
}

// A token's share (a role name, "-", 16 lower-case hex digits: what the
// sealed channel's admission names them), or a role name alone (the
// grouping of an older file).
bool group_key(std::string_view key) {
  const auto dash = key.find('-');
  if (dash == std::string_view::npos) return role_name(key);
  const std::string_view digits = key.substr(dash + 1);
  return role_name(key.substr(0, dash)) && digits.size() == 16 &&
         std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One stored entry into its group; false when it is damaged.
bool take(SealSeen& seen, const std::string& group, const std::string& key, const nlohmann::json& value) {
  if (!value.is_number_integer() || !nonce_key(key)) return false;  // floats and texts are damage
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return false;
  seen[group][key] = value.get<std::int64_t>();
  return true;
}

// The stored entries, or nothing when the content is damaged.
std::optional<SealSeen> parse(std::string_view content) {
  if (content.size() > kSealReplayMaxBytes || !text::utf8_valid(content)) return std::nullopt;
  // Read into a sorted object: an ordered one looks each key up among those
  // before it, which near the cap costs a noticeable pause at start.
  const nlohmann::json doc = nlohmann::json::parse(content, nullptr, false);
  if (!doc.is_object() || doc.size() > kSealReplayMaxEntries) return std::nullopt;
  SealSeen seen;
  std::size_t entries = 0;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_object()) {
      if (!take(seen, "", key, value)) return std::nullopt;
      ++entries;
      continue;
    }
    if (!group_key(key)) return std::nullopt;
    for (const auto& [nonce, at] : value.items()) {
      if (++entries > kSealReplayMaxEntries || !take(seen, key, nonce, at)) return std::nullopt;
    }
  }
  if (entries > kSealReplayMaxEntries) return std::nullopt;
  // Each nonce belongs to one group; the same one in two is not a file this
  // program wrote.
  std::set<std::string_view> nonces;
  for (const auto& [group, entries_of] : seen)
    for (const auto& [nonce, at] : entries_of)
      if (!nonces.insert(nonce).second) return std::nullopt;
  return seen;
}

void prune(SealSeen& seen, std::int64_t now) {
  for (auto group = seen.begin(); group != seen.end();) {
    std::erase_if(group->second,
                  [now](const auto& entry) { return sat::sub(now, entry.second) > kSealReplayWindow; });
    group = group->second.empty() ? seen.erase(group) : std::next(group);
  }
}

// A key or group name as JSON text: nonces, role names and the marker are
// plain letters, digits and "-"; anything else is escaped.
void append_key(std::string& text, const std::string& key) {
  const bool plain = std::ranges::all_of(
      key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
  if (plain) {
    text += '"';
    text += key;
    text += '"';
  } else {
    text += Json(key).dump();
  }
}

void append_entries(std::string& text, const std::map<std::string, std::int64_t>& entries) {
  for (const auto& [nonce, at] : entries) {
    if (text.back() != '{') text += ',';
    append_key(text, nonce);
    text += ':';
    text += std::to_string(at);
  }
}

SealSeen damaged(const fs::path& file, std::int64_t now, std::string_view why) {
  const fs::path aside = file.string() + ".damaged-" + std::to_string(now);
  if (const auto moved = atomic_file::rename_no_replace(file, aside); moved) {
    std::cerr << "[shopseal] " << kSealReplayFile << " (" << why << ") moved to " << text::path_text(aside)
              << "; sealed requests are refused for " << kSealReplayWindow << " s\n";
    return {{"", {{std::string(kSealStorageError), now}}}};
  } else {
    std::cerr << "[shopseal] " << kSealReplayFile << " (" << why
              << ") could not be moved aside: " << moved.error().message()
              << "; sealed requests are refused until the file is mended\n";
  }
  return {{"", {{std::string(kSealStorageError), kForever}}}};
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
  prune(*seen, now);
  return std::move(*seen);
}

// The text is written out directly: filling an ordered JSON object looks up
// each key among those before it, which near the 4,096-entry cap made every
// admission's save cost more than the rest of the request. The nonces of no
// known role stay at the top, as an older file had them.
std::expected<void, std::error_code> save_seal_seen(const fs::path& dir, const SealSeen& seen) {
  std::string text = "{";
  std::size_t entries = 0;
  for (const auto& [group, of_group] : seen)
    entries += of_group.size();
  text.reserve(entries * 48 + seen.size() * 24 + 2);
  if (const auto plain = seen.find(""); plain != seen.end()) append_entries(text, plain->second);
  for (const auto& [group, of_group] : seen) {
    if (group.empty() || of_group.empty()) continue;
    if (text.back() != '{') text += ',';
    append_key(text, group);
    text += ":{";
    append_entries(text, of_group);
    text += '}';
  }
  text += '}';
  return atomic_write_0600(dir / std::string(kSealReplayFile), text);
}

bool seal_storage_blocked(SealSeen& seen, std::int64_t now) {
  const auto plain = seen.find("");
  if (plain == seen.end()) return false;
  const auto it = plain->second.find(std::string(kSealStorageError));
  if (it == plain->second.end()) return false;
  // A stamp in the future (the largest time) never ages out.
  if (sat::sub(now, it->second) <= kSealReplayWindow) return true;
  plain->second.erase(it);
  if (plain->second.empty()) seen.erase(plain);
  return false;
}

}  // namespace server
