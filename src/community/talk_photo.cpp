/*
 * Carries a picture from a dropped path or raw bytes to a published event that links to it.
 * talk_photo_post drives the rest: find_photo yields a name and the bytes, photo_kind turns both
 * into a MIME type or a refusal, and the bytes then move into the IPFS add, so their size and hash
 * are taken before that. The CID that comes back builds the link, the tags and the answer. The
 * room check, tag base and key come from the same functions text posts use. Failures travel as
 * sentences for the user, and the first one ends the post.
 */
#include "community/talk_photo.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "assets/ipfs.h"
#include "assets/upload.h"
#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/https.h"
#include "common/json.h"
#include "common/text.h"
#include "community/talk.h"
#include "community/talk_post.h"
#include "community/talk_rooms.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "shop/shopkey.h"
#include "wallet/nostrpub.h"

#ifndef SABLEWICK_PUBLIC_IPFS_URL_DEFAULT
#define SABLEWICK_PUBLIC_IPFS_URL_DEFAULT "https://ipfs.io"
#endif

namespace talk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhotosOnly =
    "사진만 보낼 수 있습니다. 보낼 수 있는 것: JPG · PNG · GIF · WEBP · HEIC · AVIF.\n고르신 것: ";
// Goes into the answer's "local_url" and nowhere else; the signed post carries the public
// gateway's link, since a loopback address means nothing on another computer.
constexpr std::string_view kLocalGateway = "http://127.0.0.1:8080/ipfs/";
// Counted in code points, not bytes: 80 Hangul syllables take 240 bytes of UTF-8.
constexpr std::size_t kSafeNameMax = 80;

// Looks only behind the last dot, ignoring ASCII case: "a.JPG" passes, "a.jpg.exe" is judged by
// "exe" and fails. "photo" and "photo." have no extension and fail too.
bool photo_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string ext = text::ascii_lower(name.substr(dot + 1));
  for (const char* known : {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "avif"})
    if (ext == known) return true;
  return false;
}

// The size test must stay first: substr throws when `at` lies past the end, while here short input
// simply gives false.
bool bytes_at(std::string_view bytes, std::size_t at, std::string_view what) {
  return bytes.size() >= at + what.size() && bytes.substr(at, what.size()) == what;
}

// One code point of valid UTF-8 at `i`, and its length.
std::pair<char32_t, std::size_t> photo_code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length and its mask strips the length bits. "가" is EA B0 80: 0xEA
  // means 3 bytes and leaves 0xA, then 0x30 and 0x00 are shifted in six bits at a time, giving
  // U+AC00. A length running past the end falls back to 1, so the loop below stays inside the
  // string.
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// Steps by whole code points, so the cut never splits a character; a shorter string comes back
// entire.
std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size() && seen < n; ++seen)
    i += photo_code_point(s, i).second;
  return std::string(s.substr(0, i));
}

struct Photo {
  std::string name;
  std::string bytes;
};

// The photo the caller means, or the refusal.
rt::Task<Result<Photo>> find_photo(std::optional<std::string> path, std::optional<std::string> name,
                                   std::optional<std::vector<std::uint8_t>> bytes) {
  if (path) {
    // Asked before the disk is touched, so a path that was not dropped learns nothing about
    // whether the file exists.
    if (!dropbox::was_dropped(*path)) co_return std::unexpected(std::string(kPhotoNotDropped));
    std::string file = text::utf8_lossy(fs::path(*path).filename().string());
    if (file.empty()) file = "photo";
    // The job owns a copy of the path and does the disk work through rt::blocking. If the size
    // cannot be read, the job goes on to the read, whose own error is then reported. photo_kind
    // checks the size again on the bytes actually read.
    auto job = [p = *path]() -> Result<std::string> {
      std::error_code ec;
      const auto size = fs::file_size(p, ec);
      // A file too large to send is refused without holding it in memory.
      if (!ec && size > kPhotoMax) return std::unexpected(photo_too_large_text(size));
      auto content = atomic_file::read(p);
      if (!content) return std::unexpected(std::string(kPhotoUnreadable) + content.error().message());
      return std::move(*content);
    };
    auto read = co_await rt::blocking(std::move(job));
    if (!read) co_return std::unexpected(read.error());
    co_return Photo{std::move(file), std::move(*read)};
  }
  if (bytes) co_return Photo{name.value_or("photo"), std::string(bytes->begin(), bytes->end())};
  co_return std::unexpected(std::string(kNoPhoto));
}

// The post's tags with the media tag and the CID tag after them. Kept out of
// the coroutine: braced lists inside coroutines are miscompiled by GCC 12.
Json photo_tags(Json tags, const std::string& url, const std::string& mime, const std::string& sha,
                std::size_t size, const std::string& cid) {
  // Each imeta entry after the first is one string holding a field name, a space and its value, as
  // in "m image/png", not a pair of strings.
  tags.push_back(
      Json::array({"imeta", "url " + url, "m " + mime, "x " + sha, "size " + std::to_string(size)}));
  tags.push_back(Json::array({"ipfs", cid}));
  return tags;
}

}  // namespace

std::string photo_too_large_text(std::uint64_t size) {
  // A megabyte is 1048576 bytes here, matching kPhotoMax, so 12582912 bytes print as "12.0". Even
  // the largest 64-bit size needs only 16 characters, well within the 32.
  std::array<char, 32> mb{};
  std::snprintf(mb.data(), mb.size(), "%.1f", static_cast<double>(size) / 1048576.0);
  return "사진이 너무 큽니다(" + std::string(mb.data()) +
         "MB). 8MB 까지만 보낼 수 있습니다.\n이 사진은 우리 컴퓨터에서만 나가기 때문에, 이보다 크면 받는 분 "
         "화면에서 끝내 안 뜹니다. 사진 크기를 줄여서 다시 보내 주세요.";
}

Result<std::string> photo_kind(std::string_view name, std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(std::string(kPhotoEmpty));
  if (bytes.size() > kPhotoMax) return std::unexpected(photo_too_large_text(bytes.size()));
  if (!photo_extension(name)) return std::unexpected(std::string(kPhotosOnly) + std::string(name));
  // Twelve bytes is where the longest look below ends: the WEBP mark and the ftyp brand both fill
  // bytes 8 to 11. The type found comes from the content alone, so JPEG data named "a.png" is
  // reported as image/jpeg.
  if (bytes.size() < 12) return std::unexpected(std::string(kPhotoNotPhoto));
  if (bytes_at(bytes, 0, "\xFF\xD8\xFF")) return std::string("image/jpeg");
  if (bytes_at(bytes, 0, "\x89PNG\r\n\x1A\n")) return std::string("image/png");
  if (bytes_at(bytes, 0, "GIF87a") || bytes_at(bytes, 0, "GIF89a")) return std::string("image/gif");
  if (bytes_at(bytes, 0, "RIFF") && bytes_at(bytes, 8, "WEBP")) return std::string("image/webp");
  // In this container bytes 0 to 3 hold the box length, 4 to 7 "ftyp" and 8 to 11 the major brand.
  // Video files share the layout, so "ftyp" alone proves nothing: a brand such as "isom" falls
  // through to the refusal.
  if (bytes_at(bytes, 4, "ftyp")) {
    const std::string_view brand = bytes.substr(8, 4);
    if (brand == "avif" || brand == "avis") return std::string("image/avif");
    for (const char* heic : {"mif1", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"})
      if (brand == heic) return std::string("image/heic");
  }
  return std::unexpected(std::string(kPhotoNotPhoto));
}

std::string safe_name(std::string_view name) {
  const std::string valid = text::utf8_lossy(name);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto [c, n] = photo_code_point(valid, i);
    // The second range covers DEL and the C1 controls. Each replaced code point becomes a single
    // "_", so `a/b"c.jpg` turns into "a_b_c.jpg".
    const bool replaced = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\' || c == '"';
    if (replaced)
      out += '_';
    else
      out.append(valid, i, n);
    i += n;
  }
  // Trimmed before the cut, so blanks at the front do not use up the 80 characters.
  out = trim_space(out);
  if (out.empty()) return "photo";
  return first_code_points(out, kSafeNameMax);
}

std::string public_gateway() {
  std::string base = https::setting("SABLEWICK_PUBLIC_IPFS_URL", SABLEWICK_PUBLIC_IPFS_URL_DEFAULT);
  // Callers append "/ipfs/", so a trailing slash would double up. A setting made of slashes alone
  // ends up empty and takes the fallback below.
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base.empty() ? std::string("https://ipfs.io") : base;
}

rt::Task<Result<Json>> talk_photo_post(std::optional<std::string> path, std::optional<std::string> name,
                                       std::optional<std::vector<std::uint8_t>> bytes,
                                       std::optional<std::string> text, std::optional<std::string> room,
                                       std::optional<std::string> reply_to,
                                       std::optional<std::string> reply_pub) {
  const std::string caption = trim_space(text.value_or(""));
  if (char_count(caption) > kCaptionMax)
    co_return std::unexpected("사진에 붙이는 글이 너무 깁니다. " + std::to_string(kCaptionMax) +
                              "자 아래로 줄여 주세요.");
  auto finding = find_photo(std::move(path), std::move(name), std::move(bytes));
  Result<Photo> photo = co_await std::move(finding);
  if (!photo) co_return std::unexpected(photo.error());
  Result<std::string> mime = photo_kind(photo->name, photo->bytes);
  if (!mime) co_return std::unexpected(mime.error());
  if (auto held = co_await check_room_hold(room); !held) co_return std::unexpected(held.error());

  Result<Json> status = co_await ipfs::ipfs_status();
  // Only a JSON true counts as running; a missing "running" or one of another type is treated as
  // off.
  if (!status || !status->is_object() || status->value("running", Json()) != Json(true))
    co_return std::unexpected(std::string(kPhotoIpfsOff));
  // Stays null unless the status gives a non-negative integer, which keeps "unknown" apart from a
  // real count of 0.
  Json peers = nullptr;
  if (const auto it = status->find("peers");
      it != status->end() &&
      (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
    peers = *it;

  const std::size_t size = photo->bytes.size();
  // Borrows the bytes instead of copying up to 8 MB. That holds because this coroutine waits for
  // the hash before the bytes are moved away below.
  auto hashing = [&bytes = photo->bytes] { return hex::encode(digest::sha256(std::string_view(bytes))); };
  const std::string sha = co_await rt::blocking(std::move(hashing));

  auto adding = upload::ipfs_add_file(upload::Incoming{safe_name(photo->name), std::move(photo->bytes)});
  Result<Json> added = co_await std::move(adding);
  if (!added) co_return std::unexpected(added.error());
  // From here on the photo stays added and pinned, whatever fails next.
  const auto cid_it = added->is_object() ? added->find("cid") : added->end();
  if (!added->is_object() || cid_it == added->end() || !cid_it->is_string())
    co_return std::unexpected(std::string(kPhotoNoCid));
  const std::string cid = cid_it->get<std::string>();
  const std::string url = public_gateway() + "/ipfs/" + cid;
  // The link is the last line, after any caption, and is the same string as the "url" in the imeta
  // tag, which lets a reader match the two.
  std::string content = caption.empty() ? url : caption + "\n" + url;

  Json tags = photo_tags(post_tags(room, reply_to, reply_pub), url, *mime, sha, size, cid);
  const std::int64_t kind = room ? kPostKind : kNoteKind;
  // Runs through rt::waiting because key() may block on the node. The captured locals outlive it,
  // as the coroutine is suspended until it finishes. now() is read after the key is there, so a
  // long wait does not date the post too early.
  auto signing = [&]() -> Result<Json> {
    Result<identity::Key> k = key();
    if (!k) return std::unexpected(k.error());
    return shopkey::sign_with(k->span(), kind, tags, content, static_cast<std::int64_t>(now()));
  };
  Result<Json> event = co_await rt::waiting(std::move(signing));
  if (!event) co_return std::unexpected(event.error());
  Result<Json> sent = co_await nostrpub::nostr_publish(*event);
  // Names the CID because the photo is already pinned by now, even though no post points at it.
  if (!sent) co_return std::unexpected("사진은 올라갔는데(" + cid + ") 글을 못 보냈습니다: " + sent.error());

  Json answer = Json::object();
  answer["event"] = std::move(*event);
  answer["sent"] = std::move(*sent);
  answer["cid"] = cid;
  answer["mime"] = *mime;
  answer["size"] = size;
  answer["sha256"] = sha;
  answer["local_url"] = std::string(kLocalGateway) + cid;
  answer["url"] = url;
  answer["peers"] = peers;
  // The type test guards the get, which would throw on null. A count of 0 picks kSayNoPeers; 7 or
  // null picks kSayHeldHere.
  answer["say"] =
      std::string(peers.is_number() && peers.get<std::int64_t>() == 0 ? kSayNoPeers : kSayHeldHere);
  co_return answer;
}

void register_photo_commands(lib::Table& table) {
  // These names pair up by position with the lambda's parameters, so both lists must change
  // together.
  table.task("talk_photo_post", {"path", "name", "bytes", "text", "room", "replyTo", "replyPub"},
             [](std::optional<std::string> path, std::optional<std::string> name,
                std::optional<std::vector<std::uint8_t>> bytes, std::optional<std::string> text,
                std::optional<std::string> room, std::optional<std::string> reply_to,
                std::optional<std::string> reply_pub) {
               return talk_photo_post(std::move(path), std::move(name), std::move(bytes), std::move(text),
                                      std::move(room), std::move(reply_to), std::move(reply_pub));
             });
}

}  // namespace talk
