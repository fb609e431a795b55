/*
 * Stores and returns the pictures that certificates use, reads files dropped on the window, and
 * builds the style sheet for the embedded fonts. Marks and photos live under the app folder; ids
 * and mark kinds are checked before they become part of a path, and new images are decoded before
 * anything is written. A dropped folder takes two steps: dropped_read() lists its picture names,
 * then dropped_read_in() reads one by name. Both routes end in read_dropped_file(), which applies
 * the type and size limits.
 */
#include "assets/cert_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/create_history.h"
#include "common/cert_assets.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/dropbox.h"

namespace cert_assets {
namespace fs = std::filesystem;

// The fonts, pulled into the program at build time (cert_fonts.cpp).
namespace fonts {
// The font's bytes from `begin` up to, not including, `end`. The order of kFonts is fixed by the
// face table in font_css(), which pairs the two by index.
struct Font {
  const unsigned char* begin;
  const unsigned char* end;
};
// Korean serif regular, bold, extra bold; Cormorant Garamond Light upright, italic.
extern const std::array<Font, 5> kFonts;
}  // namespace fonts

namespace {

constexpr std::string_view kNotFound = "기록을 찾지 못했어요.";
constexpr std::string_view kTooManyPhotos = "사진이 받는 사람보다 많아요.";
constexpr std::string_view kNotCleared = "지우지 못했어요.";
constexpr std::string_view kNotDroppedFile = "방금 창에 놓은 파일만 읽을 수 있어요.";
constexpr std::string_view kNotDroppedFolder = "방금 창에 놓은 폴더만 읽을 수 있어요.";
constexpr std::string_view kBadName = "파일 이름이 올바르지 않아요.";
constexpr std::string_view kNotFolder = "폴더가 아니에요.";
constexpr std::string_view kFolderUnreadable = "폴더를 읽지 못했어요.";
constexpr std::string_view kNoKind = "명단 표(xlsx·xls·csv)나 사진 파일만 읽어요.";
constexpr std::string_view kPicturesOnly = "사진 파일만 읽어요.";
constexpr std::string_view kMissing = "파일을 찾지 못했어요.";
constexpr std::string_view kNotFile = "파일이 아니에요.";
constexpr std::string_view kFileUnreadable = "파일을 읽지 못했어요.";

// Exactly 32 hex digits, so an id holds no separator or dot when it becomes a folder name. The
// unsigned char parameter matters, as std::isxdigit is undefined for negative values.
bool well_formed_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// GCC 12 under optimisation takes the stream buffer's pointers inside
// std::istreambuf_iterator for possibly null: a false alarm in the standard
// library, silenced for this reader alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets other stream flags, not bad(), so only a real read error is
  // refused here.
  if (in.bad()) return std::nullopt;
  return bytes;
}
#pragma GCC diagnostic pop

std::optional<std::string> picture_at(const fs::path& p) {
  auto bytes = read_whole(p);
  if (!bytes) return std::nullopt;
  return data_url(*bytes);
}

Json or_null(std::optional<std::string> url) {
  return url ? Json(std::move(*url)) : Json(nullptr);
}

std::string last_component(const fs::path& p) {
  return text::utf8_lossy(p.filename().native());
}

// Describes a link itself, not its target, so callers see a link as neither a regular file nor a
// folder.
std::optional<struct stat> lstat_at(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

Result<fs::path> mark_path(std::string_view kind) {
  // The two accepted words are the only ones that reach the file name, so `kind` cannot lead to
  // another path.
  if (kind != "logo" && kind != "stamp") return fail(std::string(kNotMarkKind));
  return paths::app_file("cert-assets") / (std::string(kind) + ".img");
}

fs::path photos_dir(std::string_view id) {
  return paths::app_file("create-photos") / std::string(id);
}

// Positions count from 0, matching the index in the list given to photos_save(): the first
// recipient's picture is "0.img".
fs::path photo_path(std::string_view id, std::size_t position) {
  return photos_dir(id) / (std::to_string(position) + ".img");
}

std::optional<std::string> mark(std::string_view kind) {
  auto p = mark_path(kind);
  if (!p) return std::nullopt;
  return picture_at(*p);
}

std::optional<std::string> photo(std::string_view id, std::size_t position) {
  if (!well_formed_id(id)) return std::nullopt;
  return picture_at(photo_path(id, position));
}

void forget_photos(std::string_view id) {
  // This guard must stay ahead of the removal: with an empty id, photos_dir() would name the
  // folder that holds the photos of every record.
  if (!well_formed_id(id)) return;
  std::error_code ignored;
  fs::remove_all(photos_dir(id), ignored);
}

// Goes by the last dot and ignores ASCII case: "Photo.JPG" is "image", "list.xlsx" is "table",
// while "notes", "notes." and "notes.txt" give nothing. The views returned point at literals, so
// they outlive `name`.
std::optional<std::string_view> drop_ext(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 7> kImage = {"jpg",  "jpeg", "png", "gif",
                                                             "webp", "heic", "heif"};
  static constexpr std::array<std::string_view, 3> kTable = {"xlsx", "xls", "csv"};
  if (std::find(kImage.begin(), kImage.end(), ext) != kImage.end()) return "image";
  if (std::find(kTable.begin(), kTable.end(), ext) != kTable.end()) return "table";
  return std::nullopt;
}

Result<Json> read_dropped_file(const fs::path& path, std::optional<std::string_view> required) {
  const std::string name = last_component(path);
  const auto kind = drop_ext(name);
  if (!kind) return fail(std::string(kNoKind));
  // A caller that passes "image" gets a spreadsheet refused with its own message, before the file
  // is touched.
  if (required && *required != *kind) return fail(std::string(kPicturesOnly));
  const auto st = lstat_at(path);
  if (!st) return fail(std::string(kMissing));
  if (!S_ISREG(st->st_mode)) return fail(std::string(kNotFile));
  // Refused from the size alone, without opening the file. A file of exactly the limit passes.
  if (static_cast<std::uint64_t>(st->st_size) > kDroppedLimit)
    return fail(name + " — 너무 커요(" + std::to_string(kDroppedLimit / (1024 * 1024)) + "MB 까지).");
  // Opened without following a link, so a file swapped for one after the
  // check above is not read through it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kFileUnreadable));
  std::string bytes;
  // Only a hint from the size seen earlier; the loop below still measures what is really read.
  bytes.reserve(static_cast<std::size_t>(st->st_size));
  std::array<char, 65536> buf;
  bool bad = false;
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked again because the file may have grown since its size was taken. The
    // negative test comes first, so a failed read is never cast to a huge size.
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kDroppedLimit) {
      bad = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (bad) return fail(std::string(kFileUnreadable));
  Json out = Json::object();
  out["name"] = name;
  out["kind"] = std::string(*kind);
  out["data"] = b64_encode(bytes);
  return out;
}

// Built on the first call and kept for the life of the program, as encoding the fonts is costly.
// Initialisation of a local static is thread-safe, so concurrent first calls build it once.
const std::string& font_css() {
  static const std::string css = [] {
    struct Face {
      std::string_view family, weight, style;
    };
    // Must stay in the order of fonts::kFonts. "300 700" declares a weight range, so one file
    // serves those weights.
    static constexpr std::array<Face, 5> kFaces = {{
        {"SW Cert Serif", "400", "normal"},
        {"SW Cert Serif", "700", "normal"},
        {"SW Cert Serif", "800", "normal"},
        {"Cormorant Garamond", "300 700", "normal"},
        {"Cormorant Garamond", "300 700", "italic"},
    }};
    std::string out;
    for (std::size_t i = 0; i < kFaces.size(); ++i) {
      const auto& font = fonts::kFonts[i];
      const std::string_view bytes(reinterpret_cast<const char*>(font.begin),
                                   static_cast<std::size_t>(font.end - font.begin));
      out += "@font-face{font-family:\"";
      out += kFaces[i].family;
      out += "\";font-weight:";
      out += kFaces[i].weight;
      out += ";font-style:";
      out += kFaces[i].style;
      // The font travels inside the style sheet as a data URL, so no further request is needed;
      // "block" hides the text briefly instead of showing a fallback font first.
      out += ";font-display:block;src:url(data:font/woff2;base64,";
      out += b64_encode(bytes);
      out += ") format(\"woff2\");}\n";
    }
    return out;
  }();
  return css;
}

// A mark that is missing or cannot be read becomes null, so both keys are present in the answer.
// Saving and clearing return this too, giving the page the new state of both marks.
Json marks() {
  Json out = Json::object();
  out["logo"] = or_null(mark("logo"));
  out["stamp"] = or_null(mark("stamp"));
  return out;
}

Result<Json> mark_save(std::string_view kind, std::string_view image) {
  auto path = mark_path(kind);
  if (!path) return fail(path.error());
  // Decoded and measured before the write, so a refused image leaves the stored mark as it was.
  auto decoded = image_from_data_url(image, kMarkLimit);
  if (!decoded) return fail(decoded.error());
  if (auto w = create_history::write_private(*path, decoded->bytes); !w) return fail(w.error());
  return marks();
}

Result<Json> mark_clear(std::string_view kind) {
  auto path = mark_path(kind);
  if (!path) return fail(path.error());
  // A mark that does not exist counts as cleared, so clearing twice succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(std::string(kNotCleared));
  return marks();
}

Result<Json> photos_save(std::string_view id, const Json& photos) {
  if (!well_formed_id(id)) return fail(std::string(kNotFound));
  auto entry = create_history::create_history_get(std::string(id));
  if (!entry) return fail(entry.error());
  // A record without a recipient list, or with an empty one, still has one certificate and so may
  // have one photo.
  std::size_t allowed = 1;
  if (entry->is_object()) {
    const auto it = entry->find("recipients");
    if (it != entry->end() && it->is_array() && !it->empty()) allowed = it->size();
  }
  if (!photos.is_array()) return fail(std::string(kNotPngOrJpeg));
  if (photos.size() > allowed) return fail(std::string(kTooManyPhotos));
  // An empty list changes nothing on disk, existing photos included; removing one takes a null at
  // its position.
  if (photos.empty()) return Json(0);
  // Every picture is checked before the first one is written.
  std::vector<std::optional<Image>> decoded;
  decoded.reserve(photos.size());
  for (const auto& p : photos) {
    if (p.is_null()) {
      // A null keeps its place as an empty slot, so later pictures stay with their recipients.
      decoded.emplace_back();
      continue;
    }
    if (!p.is_string()) return fail(std::string(kNotPngOrJpeg));
    auto image = image_from_data_url(p.get_ref<const std::string&>(), kPhotoLimit);
    if (!image) return fail(image.error());
    decoded.emplace_back(std::move(*image));
  }
  std::size_t written = 0;
  // For [A, null, C], A goes to "0.img", an old "1.img" is removed, C goes to "2.img", and the
  // answer is 2. Empty slots are not counted.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const fs::path file = photo_path(id, i);
    if (!decoded[i]) {
      (void)::unlink(file.c_str());
      continue;
    }
    if (auto w = create_history::write_private(file, decoded[i]->bytes); !w) return fail(w.error());
    ++written;
  }
  return Json(written);
}

Result<Json> dropped_read(const std::string& path) {
  if (!dropbox::was_dropped(path)) return fail(std::string(kNotDroppedFile));
  const auto st = lstat_at(path);
  if (!st) return fail(std::string(kMissing));
  // Anything but a real folder goes here, including a link to a folder, which is then refused as
  // not being a regular file or for its name.
  if (!S_ISDIR(st->st_mode)) return read_dropped_file(path, std::nullopt);
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(std::string(kFolderUnreadable));
  std::vector<std::string> names;
  // On an error, increment() also turns the iterator into the end iterator, so the loop stops; the
  // test after the loop is what tells a failed listing from a finished one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(std::string(kFolderUnreadable));
    std::error_code type_ec;
    // The type of the entry itself, without following links. A link, or an entry whose type cannot
    // be read, is skipped and does not fail the whole folder.
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec || type != fs::file_type::regular) continue;
    std::string name = last_component(it->path());
    if (name.starts_with('.')) continue;
    if (drop_ext(name) != std::optional<std::string_view>("image")) continue;
    names.push_back(std::move(name));
  }
  if (ec) return fail(std::string(kFolderUnreadable));
  // Applied after filtering, so hidden files, tables and subfolders do not count towards the
  // limit.
  if (names.size() > kFolderPictures)
    return fail("한 폴더에 사진 " + std::to_string(kFolderPictures) + "장까지 읽어요.");
  // Directory order is unspecified, so sorting makes the answer repeatable. The order is by bytes:
  // "10.jpg" comes before "2.jpg".
  std::sort(names.begin(), names.end());
  Json out = Json::object();
  out["folder"] = true;
  out["files"] = names;
  return out;
}

Result<Json> dropped_read_in(const std::string& folder, const std::string& name) {
  if (!dropbox::was_dropped(folder)) return fail(std::string(kNotDroppedFolder));
  // The leading dot rules out ".." and hidden files, the separators rule out a path into another
  // folder. The explicit length 4 is needed to include the NUL, where a plain literal would end.
  if (name.empty() || name.starts_with('.') ||
      name.find_first_of(std::string_view("/:\\\0", 4)) != std::string::npos)
    return fail(std::string(kBadName));
  const auto st = lstat_at(folder);
  // The folder is checked anew on each call, as it may have gone or been replaced since it was
  // listed.
  if (!st || !S_ISDIR(st->st_mode)) return fail(std::string(kNotFolder));
  return read_dropped_file(fs::path(folder) / name, "image");
}

void register_commands(lib::Table& table) {
  // These handlers read or write files, or encode fonts, and are registered as blocking.
  table.sync_blocking("certificate_marks", {}, [] { return marks(); });
  table.sync_blocking("certificate_mark_save", {"kind", "image"},
                      [](std::string kind, std::string image) { return mark_save(kind, image); });
  table.sync_blocking("certificate_mark_clear", {"kind"}, [](std::string kind) { return mark_clear(kind); });
  table.sync_blocking("create_photos_save", {"id", "photos"},
                      [](std::string id, Json photos) { return photos_save(id, photos); });
  table.sync_blocking("create_dropped_read", {"path"}, [](std::string path) { return dropped_read(path); });
  table.sync_blocking("create_dropped_read_in", {"folder", "name"},
                      [](std::string folder, std::string name) { return dropped_read_in(folder, name); });
  table.sync_blocking("certificate_font_css", {}, [] { return Json(font_css()); });
}

}  // namespace cert_assets
