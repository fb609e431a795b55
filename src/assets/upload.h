// Adding content to the local IPFS daemon (its "add" call on 127.0.0.1, port
// SABLEWICK_IPFS_API_PORT, default 5001), pinned: the multipart upload every
// add of the program goes through, the reader of the daemon's add answer, and
// the adds of one file handed over in memory or dropped on the main window.
//
// Files travel whole in memory; the upload as a whole has 600 s. A failed add
// leaves nothing behind on our side.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/ipfsconf.h"
#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace upload {

inline constexpr std::string_view kUnreachable = "IPFS 파일창고에 올리지 못했습니다: ";
// The same refusal as the daemon's other calls of this folder.
inline constexpr std::string_view kRefused = ipfsconf::kRefused;
inline constexpr std::string_view kUnreadable = "IPFS 파일창고 응답을 읽지 못했습니다: ";
inline constexpr std::string_view kNoHash = "IPFS 파일창고가 해시를 돌려주지 않았습니다";
inline constexpr std::string_view kNotDropped = "이 파일은 창에 떨어뜨린 것이 아닙니다.";
inline constexpr std::string_view kReadFailed = "파일을 읽지 못했습니다: ";

// The add queries of the program: one file, and an asset folder wrapped in a directory.
inline constexpr std::string_view kOneFileQuery = "pin=true&cid-version=0";
inline constexpr std::string_view kFolderQuery = "pin=true&cid-version=0&wrap-with-directory=true";

inline constexpr auto kUploadLimit = std::chrono::seconds(600);

// One file handed over in memory: its name and its bytes.
struct Incoming {
  std::string name;
  std::string bytes;
};

// One entry of the daemon's add answer.
struct AddedLine {
  std::string name;  // empty for the directory that wraps a folder add
  std::string hash;  // the entry's CID
};

// One part of a multipart form. A part without a content type of its own is
// sent as application/octet-stream: the daemon refuses parts without one.
struct FormPart {
  std::string name;      // the form field, "file" for the daemon
  std::string filename;  // as the daemon should name the entry ("folder/index.html")
  std::string content;
  std::string content_type;
};
using Form = std::vector<FormPart>;

// The form as a multipart body: every part with a Content-Type (the daemon
// refuses parts without one; application/octet-stream when none is given) and
// its file name written byte by byte as %XX.
struct Multipart {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=…"
};
Multipart multipart_body(Form form);

// Posts the form to "add?" + query: the daemon's answer text, or kUnreachable
// (no answer, time limit, or the daemon reporting a failure in the answer's
// "X-Stream-Error"), kRefused + the status, or kUnreadable. The limit covers
// the whole exchange.
rt::Task<Result<std::string>> post_multipart(Form form, std::string query,
                                             std::chrono::seconds limit = kUploadLimit);

// The entries of an add answer (newline-delimited JSON), in order. A line
// that is not an object with exactly one text "Name" and one text "Hash" is
// skipped; the reading never fails.
std::vector<AddedLine> parse_added(std::string_view text);

// Adds and pins one file: {"cid", "name", "size"} with the CID of the answer's
// last entry and the name and byte count handed in; a failure of
// post_multipart(), or kNoHash.
rt::Task<Result<Json>> ipfs_add_file(Incoming file);

// Adds a file the owner dropped on the main window (exactly that path text),
// named by the path's last component: kNotDropped for any other path,
// kReadFailed for a file that cannot be read, else as ipfs_add_file().
rt::Task<Result<Json>> ipfs_add_dropped(std::string path);

// One file argument, {"name": text, "bytes": [0..255, ...]}: the bytes as
// the window's call reader holds them (one binary value, see
// shell/call_text.h) or as an array of byte values. The reason on failure.
std::expected<Incoming, std::string> incoming_from(const Json& value);
// incoming_from() as the command table reads a parameter; throws the reason.
void from_json(const Json& value, Incoming& out);

// Registers `ipfs_add_file` and `ipfs_add_dropped`.
void register_commands(lib::Table& table);

// ---------------------------------------------------------------------------
// Asset folders: the caller's files, the asset's "metadata.json" and, when the
// metadata asks for one, its "index.html", added and pinned together inside
// one wrapped directory, whose CID becomes the asset's IPFS hash.

inline constexpr std::string_view kNothingToAdd = "올릴 파일이 없습니다";
inline constexpr std::string_view kNoFolderHash = "IPFS 파일창고가 폴더 해시를 돌려주지 않았습니다";
// A folder holds each name once, and every entry must have one: the daemon
// would otherwise keep one of two files silently, or none at all.
inline constexpr std::string_view kEmptyName = "이름이 없는 파일은 폴더에 넣을 수 없습니다.";
// "." and "..": the daemon drops the first and keeps the second where no
// path reaches it.
inline constexpr std::string_view kFolderName = "폴더에 넣을 수 없는 파일 이름입니다: ";
inline constexpr std::string_view kRepeatedName = "폴더에 같은 이름의 파일이 둘 있습니다: ";
// With metadata these two names are the folder's own.
inline constexpr std::string_view kReservedName = "이 이름은 자산 설명과 페이지가 쓰는 이름입니다: ";

inline constexpr std::string_view kMetadataName = "metadata.json";
inline constexpr std::string_view kPageName = "index.html";

// Adds the files (each name with "/" and "\\" made "_"), then, when metadata
// is given, "metadata.json" (the value as pretty JSON) and the page
// render_page() makes of it, in one request: {"cid": the wrapping
// directory's CID, "files": [{"name", "size"}, ...] in upload order}. The CID
// is the answer's last entry, which must be the unnamed wrapping directory.
// Fails with kNothingToAdd (no files, no metadata), kEmptyName (also for a
// name of white space), kFolderName, kRepeatedName or kReservedName before
// anything is sent; with post_multipart()'s failures;
// or with kNoFolderHash.
rt::Task<Result<Json>> ipfs_add_bundle(std::vector<Incoming> files, std::optional<Json> metadata,
                                       std::chrono::seconds limit = kUploadLimit);

// The "index.html" of an asset folder, from the metadata's page objects:
// "zulto_asset" (or "zulto_song") with a ready "html" or a "title", else
// "zulto_menu" with an "items" list; nothing when none applies. Every text
// taken from the metadata is escaped, except a ready "html". Pure.
std::optional<std::string> render_page(const Json& metadata);

// Registers `ipfs_add_bundle`.
void register_bundle_commands(lib::Table& table);

// The asset's "metadata.json" in the RIP-14 frame, which other shops read
// from IPFS, so its keys and their order are fixed:
//   {"rip0014": {"metadata": {"asset_data": {"name", "description"[, "keywords"]},
//                             ["admin_data": {["website_url"], ["issuer"]},]
//                             ["other_data": {"name_<lang>"…, "description_<lang>"…}]}}}
// `names` and `descriptions` map language codes to texts; anything else adds
// nothing. A blank text (empty or only Unicode white space) is left out, any
// other is stored exactly as typed; "name" and "description" are always
// stored. An object that would stay empty is left out. Never fails.
Json build_metadata(const std::string& name, const std::string& description, const Json& names,
                    const Json& descriptions, const std::optional<std::string>& website,
                    const std::optional<std::string>& issuer, const std::optional<std::string>& keywords);

// Registers `build_metadata`.
void register_metadata_commands(lib::Table& table);

}  // namespace upload
