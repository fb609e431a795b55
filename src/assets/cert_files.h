// The pictures that go onto certificate sheets and the files the owner drops
// on the window while preparing a batch: the shop's logo and seal, each
// recipient's photo under its creation entry, dropped pictures and roster
// tables, and the style sheet that carries the certificate fonts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"

namespace cert_assets {

inline constexpr std::size_t kMarkLimit = 1'572'864;      // 1.5 MiB decoded
inline constexpr std::size_t kPhotoLimit = 409'600;       // 400 KiB decoded
inline constexpr std::size_t kDroppedLimit = 26'214'400;  // 25 MiB
inline constexpr std::size_t kFolderPictures = 600;

inline constexpr std::string_view kNotMarkKind = "로고나 도장만 넣을 수 있어요.";

// The mark file of "logo" or "stamp" (case-sensitive), else kNotMarkKind.
Result<std::filesystem::path> mark_path(std::string_view kind);

// "create-photos"/<id> and its "<position>.img"; the id must be well formed
// (32 hexadecimal digits) before either is built.
std::filesystem::path photos_dir(std::string_view id);
std::filesystem::path photo_path(std::string_view id, std::size_t position);

// The stored mark or photo as a data URL; none when the kind or id is not
// valid, the file is missing or unreadable, or holds neither PNG nor JPEG.
std::optional<std::string> mark(std::string_view kind);
std::optional<std::string> photo(std::string_view id, std::size_t position);

// Removes the entry's photo folder and everything in it. A malformed id is
// ignored, and so is every removal error.
void forget_photos(std::string_view id);

// "image" or "table" from the extension of a dropped file's name (ASCII
// case-insensitive), or none.
std::optional<std::string_view> drop_ext(std::string_view name);

// {"name", "kind", "data"} of one dropped file, checked from its metadata
// (not followed through a symbolic link) before it is read. With `required`,
// a file of another kind is refused.
Result<Json> read_dropped_file(const std::filesystem::path& path, std::optional<std::string_view> required);

// The @font-face rules of the five certificate fonts as data URLs. Built on
// first use; every later call returns the same text.
const std::string& font_css();

// The commands.
Json marks();
Result<Json> mark_save(std::string_view kind, std::string_view image);
Result<Json> mark_clear(std::string_view kind);
Result<Json> photos_save(std::string_view id, const Json& photos);
Result<Json> dropped_read(const std::string& path);
Result<Json> dropped_read_in(const std::string& folder, const std::string& name);

void register_commands(lib::Table& table);

}  // namespace cert_assets
