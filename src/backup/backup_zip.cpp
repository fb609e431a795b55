/*
 * Builds a zip of the shop's files, with the node's wallet copy if asked for, and puts it in the
 * owner's folder beside a receipt. Preparation copies the files into a private workspace and
 * records each copy's size and SHA-256; from then on writing and checking work from those copies
 * and records, not from the live files. The archive is written, read back against the records,
 * locked if asked and checked again through an unlock, and only then published; the receipt comes
 * last. The workspace is owned by the prepared backup, which must therefore outlive publication.
 * Blocking work runs through rt::blocking in the coroutines, while a second entry point runs the
 * same preparation on the calling thread.
 */
#include "backup/backup_zip.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <zip.h>

#include "backup/backup_places.h"
#include "backup/backup_storage.h"
#include "backup/lockbox.h"
#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/file_ops.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/store_settle.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "host/paths.h"
#include "node/vezav.h"

namespace fs = std::filesystem;

// Apart from the other modules of the library, which share its batches.
namespace backup::zipw {
namespace {

constexpr std::size_t kChunk = 65536;
// zip's own default: libzip's (9) spends most of a shop folder's backup in
// deflate for an archive only a few percent smaller.
constexpr zip_uint32_t kDeflateLevel = 6;
// Counted in characters, not bytes. Even 48 four-byte characters make 192 bytes, so the name stays
// under the usual 255-byte limit with "Sablewick-", ".zip.ztlock", and the "-previous" or
// lock-file additions.
constexpr std::size_t kLabelMost = 48;
constexpr std::uint64_t kZipEntryMost = 0xFFFFFFFFull;
constexpr const char* kReadme = "READ-ME.txt";
constexpr const char* kWalletName = "wallet.dat";
constexpr const char* kWalletWhat = "지갑 열쇠";

constexpr const char* kWalletFailed =
    "지갑을 백업하지 못했습니다. 노드가 켜져 있고 연결되는지 확인한 뒤 다시 백업하세요. 기존 백업은 교체하지 "
    "않았습니다.";
constexpr const char* kWalletEmpty = "노드가 빈 지갑 사본을 만들었습니다. 노드 상태를 확인한 뒤 다시 백업하세요.";
constexpr const char* kUnlockedWarning = "암호화하지 않은 백업입니다. 다른 사람이 열 수 없도록 보관하세요.";

std::string sys_text(int error) { return file_ops::describe(error); }

using Fd = unique_fd::Fd;


std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0, so a receipt's time is not negative.
  return secs < 0 ? 0 : secs;
}

// Reads up to `size` bytes, retrying short reads and interruptions.
ssize_t read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    // Only an interruption starts the read again. A short count goes back as it is and 0 means the
    // end of the file, so a caller that wants the whole file goes on until 0.
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// A copy of a shop file into the workspace, new there and private.
std::expected<void, std::string> copy_into(const fs::path& source, const fs::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(sys_text(errno));
  // O_EXCL makes an existing name an error instead of overwriting it, so two manifest rows with
  // the same name would stop the backup here.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return std::unexpected(sys_text(errno));
  std::array<char, kChunk> buffer;
  for (;;) {
    const ssize_t got = read_some(in.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(sys_text(errno));
    if (got == 0) break;
    const int wrote = file_ops::write_all(file_ops::system(), out.get(),
                                          std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    // write_all answers with a negative errno, hence the sign change.
    if (wrote < 0) return std::unexpected(sys_text(-wrote));
  }
  // Some file systems report a failed write only at close, so the result counts. The descriptor is
  // released first so that Fd does not close it a second time.
  if (::close(out.release()) != 0) return std::unexpected(sys_text(errno));
  return {};
}

// Whether the copy is one JSON document; the parser keeps no value, so a
// deep file costs no stack. Empty: it parses; else the open failure.
std::expected<bool, std::string> parses_as_json(const fs::path& copy) {
  std::ifstream in(copy, std::ios::binary);
  // A stream is not bound to set errno, so EIO stands in when it is 0.
  if (!in) return std::unexpected(sys_text(errno ? errno : EIO));
  // False means the copy opened but is not valid JSON, which includes an empty file; the error
  // side is only for a copy that could not be opened.
  return Json::accept(in);
}

// Flushes a finished file to the disk, then its folder's entry.
std::expected<void, std::string> flush_file(const fs::path& file) {
  // A read-only descriptor is enough: fsync works on the file, whoever wrote it, and libzip has
  // already closed its own handle by now.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(sys_text(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(sys_text(errno));
  if (auto synced = atomic_file::sync_dir(file.parent_path()); !synced)
    return std::unexpected(synced.error().message());
  return {};
}

std::string zip_text(zip_error_t* error) { return zip_error_strerror(error); }

// One entry's bytes, streamed from the workspace copy while libzip writes the
// archive; counts them so a copy that changed since its digest is caught.
struct EntrySource {
  std::string name;
  std::uint64_t size = 0;  // the record's
  Fd fd;
  // Bytes handed over since the last open; it starts again at 0 with each ZIP_SOURCE_OPEN.
  std::uint64_t copied = 0;
  std::string failure;  // the owner's sentence, once one is known
  zip_error_t error{};
};

// libzip drives this by commands: open, read until 0, close, and ZIP_SOURCE_ERROR after a -1. A
// failed open or read also leaves a sentence in `failure`, which write_archive prefers to libzip's
// own text once zip_close has failed.
zip_int64_t entry_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<EntrySource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // The descriptor was opened long before and may have been read already, so each open goes
      // back to the start.
      if (::lseek(src->fd.get(), 0, SEEK_SET) < 0) {
        zip_error_set(&src->error, ZIP_ER_READ, errno);
        src->failure = src->name + "을 끝까지 담지 못했습니다: " + sys_text(errno);
        return -1;
      }
      src->copied = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const ssize_t got = read_some(src->fd.get(), static_cast<char*>(data), len);
      if (got < 0) {
        zip_error_set(&src->error, ZIP_ER_READ, errno);
        src->failure = src->name + "을 끝까지 담지 못했습니다: " + sys_text(errno);
        return -1;
      }
      src->copied += static_cast<std::uint64_t>(got);
      // With a recorded size of 100, the 101st byte fails at once and an end at 99 fails on the
      // final 0; exactly 100 followed by 0 passes. A change that keeps the length gets through
      // here and is left to the SHA-256 in verify_archive.
      if (src->copied > src->size || (got == 0 && src->copied != src->size)) {
        zip_error_set(&src->error, ZIP_ER_INCONS, 0);
        src->failure = src->name + "의 크기가 바뀌었습니다. 다시 백업하세요.";
        return -1;
      }
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      // The macro gives null and sets the error when libzip's buffer is too small for a
      // zip_stat_t.
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &src->error);
      if (!st) return -1;
      zip_stat_init(st);
      // A known size below 4 GiB keeps libzip from a ZIP64 header.
      st->size = src->size;
      st->mtime = 0;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->error, data, len);
    // `state` must not be touched here. When write_archive returns early, its EntrySource objects
    // are destroyed before ZipCloser discards the archive, and this command still arrives then.
    // The descriptor is closed by EntrySource itself.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends at -1. Seek and tell are left out, so libzip treats the source as one to be
      // read from front to back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Deflate at kDeflateLevel, 1980-01-01 00:00, private mode bits: the same
// bytes every run.
std::expected<void, std::string> settle_entry(zip_t* za, zip_int64_t index) {
  // A DOS date packs years since 1980, month and day as year<<9 | month<<5 | day, so 0x0021 is
  // month 1, day 1 of 1980. The Unix mode sits in the upper 16 bits of the attributes: 0100600, a
  // regular file only its owner may read and write, becomes 0x81800000. The cast comes before the
  // shift because that value does not fit a signed int.
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(za, static_cast<zip_uint64_t>(index), 0, 0x0021, 0) != 0 ||
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0100600) << 16) != 0)
    return std::unexpected(std::string(zip_strerror(za)));
  return {};
}

// Drops an unfinished archive on any early return without writing it. A handle that zip_close has
// finished with must be set to null first, or it would be freed twice.
struct ZipCloser {
  zip_t* za = nullptr;
  ~ZipCloser() {
    if (za) zip_discard(za);
  }
};

// Gives an empty string both for a missing name and for an empty one; has_string_name tells the
// two apart.
std::string record_name(const Json& record) {
  if (!record.is_object()) return {};
  const auto it = record.find("name");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_string_name(const Json& record) {
  return record.is_object() && record.contains("name") && record["name"].is_string();
}

std::optional<std::uint64_t> record_size(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find("size");
  // A negative or fractional number is treated like a missing size.
  if (it == record.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Removes a file that must go (a plain check copy); its absence is fine.
std::expected<void, std::string> remove_file(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(sys_text(errno));
  return {};
}

// Turns the workspace into a complete set of copies with one record each. Any failure returns
// without `prepared`, whose destruction then removes the workspace and the copies made so far.
Result<PreparedBackup> prepare_files(PreparedBackup prepared) {
  // A list that is not empty means the caller pushed one placeholder for the wallet and the node
  // has already written its copy. Nothing else has been added yet, so back() is that placeholder
  // and the wallet stays first in the list.
  if (!prepared.files.empty()) {
    // The node's copy of the wallet, already in the workspace.
    const auto digest = file_digest(prepared.folder / kWalletName);
    if (!digest) return fail(digest.error());
    if (digest->size == 0) return fail(kWalletEmpty);
    prepared.files.back() = file_record(kWalletName, kWalletWhat, *digest);
  }
  for (const ManifestEntry& row : manifest()) {
    // A store that keeps part of itself beside its file writes it in first.
    store_settle::settle(row.name);
    struct stat meta {};
    if (::stat(row.path.c_str(), &meta) != 0) {
      // A store that does not exist yet is left out of the backup; any other failure to look at it
      // stops the backup, so a permission problem cannot pass for a missing file.
      if (errno == ENOENT) continue;
      return fail(row.name + "을 확인하지 못했습니다. 파일 권한을 확인하세요: " + sys_text(errno));
    }
    if (!S_ISREG(meta.st_mode)) return fail(row.name + "이 파일이 아닙니다. 원본을 확인하세요.");
    const auto copy = prepared.folder / row.name;
    if (auto copied = copy_into(row.path, copy); !copied)
      return fail(row.name + "을 담지 못했습니다. 파일 권한과 여유 공간을 확인하세요: " + copied.error());
    // The copy is parsed and digested, not the live file. If the store changes during or after
    // copying, the record still describes the bytes that go into the archive, and a copy cut off
    // in the middle of the JSON is refused.
    const auto parsed = parses_as_json(copy);
    if (!parsed) return fail(parsed.error());
    if (!*parsed) return fail(row.name + "의 내용을 읽지 못했습니다. 원본을 확인한 뒤 다시 백업하세요.");
    const auto digest = file_digest(copy);
    if (!digest) return fail(digest.error());
    prepared.files.push_back(file_record(row.name, row.description, *digest));
  }
  return prepared;
}

Result<PreparedBackup> new_workspace() {
  const auto folder = paths::app_dir();
  (void)atomic_file::make_dirs(folder);
  // This fails by itself if the folder could not be made, which is why the result of make_dirs
  // above can be ignored.
  auto workspace = backup_storage::Workspace::make(folder);
  if (!workspace) return fail(workspace.error());
  PreparedBackup prepared;
  // The path is taken before the workspace is moved from. Later moves of PreparedBackup hand over
  // only the pointer, so `folder` stays right.
  prepared.folder = workspace->path();
  prepared.workspace = std::make_unique<backup_storage::Workspace>(std::move(*workspace));
  return prepared;
}

// Three answers: unset when the node did not reply, true when the field is there, false when it is
// not. Only its presence counts, since an encrypted wallet that is locked reports it as 0.
std::optional<bool> encrypted_from(const Result<Json>& info) {
  if (!info) return std::nullopt;
  return info->is_object() && info->contains("unlocked_until");
}

Json one_param(const std::string& text) {
  Json params = Json::array();
  params.push_back(text);
  return params;
}

}  // namespace
}  // namespace backup::zipw

namespace backup {

// Defaulted here, where backup_storage::Workspace is a complete type; a unique_ptr cannot destroy
// a type that is only declared.
PreparedBackup::PreparedBackup() = default;
PreparedBackup::PreparedBackup(PreparedBackup&&) noexcept = default;
PreparedBackup& PreparedBackup::operator=(PreparedBackup&&) noexcept = default;
PreparedBackup::~PreparedBackup() = default;

// The shape write_archive and verify_archive rely on: `name` a string, `size` an unsigned number
// and `sha256` in the same hex form that hex::encode gives.
Json file_record(const std::string& name, const std::string& what, const FileDigest& digest) {
  Json out = Json::object();
  out["name"] = name;
  out["what"] = what;
  out["size"] = digest.size;
  out["sha256"] = digest.sha256;
  return out;
}

// The order matters: the workspace must exist before the node can write its wallet copy there, and
// that copy must be finished before prepare_files digests it.
rt::Task<Result<PreparedBackup>> prepare_backup(bool include_wallet) {
  auto making = [] { return zipw::new_workspace(); };
  auto prepared = co_await rt::blocking(std::move(making));
  if (!prepared) co_return prepared;
  if (include_wallet) {
    // The node writes this file itself, so it is given a full path inside the workspace rather
    // than any bytes coming back.
    const std::string copy = (prepared->folder / zipw::kWalletName).string();
    auto made = co_await vezav::call_rpc("backupwallet", zipw::one_param(copy));
    if (!made) co_return fail(zipw::kWalletFailed);
    // A place for the wallet's record, filled in once the copy is digested.
    prepared->files.push_back(Json::object());
  }
  auto gathering = [p = std::move(*prepared)]() mutable { return zipw::prepare_files(std::move(p)); };
  auto gathered = co_await rt::blocking(std::move(gathering));
  if (!gathered) co_return gathered;
  if (include_wallet) {
    // Asked only for information: a failure leaves wallet_encrypted unset and the backup goes on.
    auto info = co_await vezav::call_rpc("getwalletinfo", Json::array());
    gathered->wallet_encrypted = zipw::encrypted_from(info);
  }
  co_return gathered;
}

// The same steps as prepare_backup, with the node calls made on the calling thread; a change to
// one order belongs in the other too. It holds its thread until the node has answered.
Result<PreparedBackup> prepare_backup_blocking(bool include_wallet) {
  auto prepared = zipw::new_workspace();
  if (!prepared) return prepared;
  if (include_wallet) {
    const std::string copy = (prepared->folder / zipw::kWalletName).string();
    if (!vezav::call_rpc_blocking("backupwallet", zipw::one_param(copy))) return fail(zipw::kWalletFailed);
    prepared->files.push_back(Json::object());
  }
  auto gathered = zipw::prepare_files(std::move(*prepared));
  if (!gathered) return gathered;
  if (include_wallet)
    gathered->wallet_encrypted = zipw::encrypted_from(vezav::call_rpc_blocking("getwalletinfo", Json::array()));
  return gathered;
}

// Makes a label fit to be part of one file name: "a/b.c" becomes "a_b_c". Letters and digits of
// any script stay, so Korean labels survive, while separators and dots cannot get through. The
// text is made valid UTF-8 first because g_utf8_get_char has no defined result on broken input.
std::string clean_label(std::string_view label) {
  const std::string valid = text::utf8_lossy(label);
  const std::string_view trimmed = text::trim_white_space(valid);
  std::string out;
  std::size_t taken = 0;
  const char* p = trimmed.data();
  const char* end = trimmed.data() + trimmed.size();
  while (p < end && taken < zipw::kLabelMost) {
    const gunichar c = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (c == '-' || g_unichar_isalnum(c))
      out.append(p, static_cast<std::size_t>(next - p));
    else
      out += '_';
    p = next;
    ++taken;
  }
  return out;
}

std::string base_name(std::string_view label) {
  const std::string cleaned = clean_label(label);
  return cleaned.empty() ? std::string("Sablewick") : "Sablewick-" + cleaned;
}

std::string size_text(std::uint64_t bytes) {
  // Tenths of a MiB, rounded half up in whole numbers (no binary fraction drift).
  const std::uint64_t mib = 1048576;
  // 52428 bytes give (524280 + 524288) / 1048576 = 0, so "0.0 MB"; one byte more gives 1, so "0.1
  // MB". 1048575 bytes round to 10 tenths and read "1.0 MB". Taking whole MiB out first keeps the
  // multiplication by 10 from overflowing on huge sizes.
  const std::uint64_t tenths = (bytes / mib) * 10 + ((bytes % mib) * 10 + mib / 2) / mib;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// Adding an entry only registers its source; the copies are read and compressed inside zip_close.
// The sources and the READ-ME text must therefore live until that call is done.
Result<void> write_archive(const std::vector<Json>& records, const fs::path& copies, const fs::path& archive) {
  int code = 0;
  zipw::ZipCloser zip{zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code)};
  if (!zip.za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zipw::zip_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  // Stable addresses: libzip keeps a pointer to each until the archive closes.
  std::vector<std::unique_ptr<zipw::EntrySource>> sources;
  for (const Json& record : records) {
    if (!zipw::has_string_name(record)) return fail("백업 파일 이름을 확인하지 못했습니다");
    const std::string name = zipw::record_name(record);
    const auto size = zipw::record_size(record);
    auto src = std::make_unique<zipw::EntrySource>();
    src->name = name;
    src->fd = zipw::Fd(::open((copies / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (src->fd.get() < 0) return fail(name + "을 읽지 못했습니다: " + zipw::sys_text(errno));
    if (!size) return fail(name + "의 크기가 바뀌었습니다. 다시 백업하세요.");
    if (*size > zipw::kZipEntryMost) {
      zip_error_t error;
      zip_error_init_with_code(&error, ZIP_ER_INVAL);
      std::string why = zipw::zip_text(&error);
      zip_error_fini(&error);
      return fail(name + "을 끝까지 담지 못했습니다: " + why + " (4 GiB를 넘는 파일은 ZIP64 없이 담을 수 없습니다)");
    }
    src->size = *size;
    // Set up before the source is made, because making it already calls entry_callback with
    // ZIP_SOURCE_SUPPORTS.
    zip_error_init(&src->error);
    zip_source_t* source = zip_source_function(zip.za, zipw::entry_callback, src.get());
    if (!source) return fail(name + "을 담지 못했습니다: " + zip_strerror(zip.za));
    // Without ZIP_FL_OVERWRITE a name already in the archive is an error, so two records of one
    // name cannot replace each other silently.
    const zip_int64_t index = zip_file_add(zip.za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over a source only when adding succeeds. After a failure it is still
      // ours to free; after a success it must not be freed here.
      zip_source_free(source);
      return fail(name + "을 담지 못했습니다: " + zip_strerror(zip.za));
    }
    if (auto settled = zipw::settle_entry(zip.za, index); !settled) return fail(name + "을 담지 못했습니다: " + settled.error());
    sources.push_back(std::move(src));
  }
  const std::string readme = backup_readme(records);
  // The final 0 tells libzip not to free the buffer. It does not copy it either, so `readme` has
  // to stay unchanged until zip_close.
  zip_source_t* readme_source = zip_source_buffer(zip.za, readme.data(), readme.size(), 0);
  if (!readme_source) return fail(zip_strerror(zip.za));
  const zip_int64_t readme_index = zip_file_add(zip.za, zipw::kReadme, readme_source, ZIP_FL_ENC_UTF_8);
  if (readme_index < 0) {
    zip_source_free(readme_source);
    return fail(zip_strerror(zip.za));
  }
  if (auto settled = zipw::settle_entry(zip.za, readme_index); !settled) return fail(settled.error());
  if (zip_close(zip.za) != 0) {
    // A source that failed knows which file was at fault, so its sentence goes before libzip's
    // general one.
    for (const auto& src : sources)
      if (!src->failure.empty()) return fail(src->failure);
    return fail(std::string("백업 파일을 마무리하지 못했습니다: ") + zip_strerror(zip.za));
  }
  // A successful close has freed the handle; after a failed one it is still set and ZipCloser
  // discards it.
  zip.za = nullptr;
  if (auto flushed = zipw::flush_file(archive); !flushed) return fail(flushed.error());
  return {};
}

// Proves the archive against the records by unpacking each entry in memory and comparing its
// length and SHA-256. publish_archive uses it twice: on the plain zip and on the copy unlocked
// from the locked file.
Result<void> verify_archive(const std::vector<Json>& records, const fs::path& zip_path) {
  {
    // Opened once by hand so that a file that cannot be read gives the system's own error text;
    // the descriptor is closed again before libzip starts.
    zipw::Fd fd(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(zipw::sys_text(errno));
  }
  int code = 0;
  zipw::ZipCloser zip{zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code)};
  if (!zip.za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zipw::zip_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  // One more than the records, for READ-ME.txt: five records must give six entries, so an extra
  // entry fails as well as a missing one.
  if (zip_get_num_entries(zip.za, 0) != static_cast<zip_int64_t>(records.size() + 1))
    return fail("백업 파일 수가 맞지 않습니다. 다시 백업하세요.");
  std::array<char, zipw::kChunk> buffer;
  for (const Json& record : records) {
    if (!zipw::has_string_name(record)) return fail("백업 파일 이름이 없습니다");
    const std::string name = zipw::record_name(record);
    const std::string missing = "백업에서 " + name + "을 찾지 못했습니다. 다시 백업하세요.";
    // Names are compared as raw bytes, without libzip guessing or converting an encoding.
    const zip_int64_t index = zip_name_locate(zip.za, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail(missing);
    zip_file_t* entry = zip_fopen_index(zip.za, static_cast<zip_uint64_t>(index), 0);
    if (!entry) return fail(missing);
    digest::Sha256 sha;
    std::uint64_t count = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
      if (got < 0) {
        std::string why = zip_file_strerror(entry);
        zip_fclose(entry);
        return fail("백업 파일이 손상되었습니다. 다시 백업하세요: " + why);
      }
      if (got == 0) break;
      sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      count += static_cast<std::uint64_t>(got);
    }
    // Closing reports what the last read did not: the CRC-32 is checked at the end.
    if (const int closed = zip_fclose(entry); closed != 0) {
      zip_error_t why;
      zip_error_init_with_code(&why, closed);
      std::string text = zipw::zip_text(&why);
      zip_error_fini(&why);
      return fail("백업 파일이 손상되었습니다. 다시 백업하세요: " + text);
    }
    const auto size = zipw::record_size(record);
    const auto sha_it = record.find("sha256");
    if (!size || *size != count || sha_it == record.end() || !sha_it->is_string() ||
        sha_it->get<std::string>() != hex::encode(sha.finish()))
      return fail("백업의 " + name + "이 원본 사본과 다릅니다. 다시 백업하세요.");
  }
  // Built again from the records and not kept from writing, so backup_readme must give the same
  // text for the same records each time.
  const std::string expected = backup_readme(records);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(zip.za, zipw::kReadme, ZIP_FL_ENC_RAW, &stat) != 0) return fail(zip_strerror(zip.za));
  zip_file_t* readme = zip_fopen(zip.za, zipw::kReadme, ZIP_FL_ENC_RAW);
  if (!readme) return fail(zip_strerror(zip.za));
  // Read no more than the text it must equal, plus one byte to tell a longer one.
  std::string got(expected.size() + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(readme, got.data() + have, got.size() - have);
    if (n < 0) {
      std::string why = zip_file_strerror(readme);
      zip_fclose(readme);
      return fail(why);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have == got.size()) break;
  }
  zip_fclose(readme);
  got.resize(have);
  if (!text::utf8_valid(got)) return fail("Invalid UTF-8 in READ-ME.txt");
  if (got != expected) return fail("백업 안내문을 확인하지 못했습니다. 다시 백업하세요.");
  return {};
}

Result<void> publish_receipt(const fs::path& scratch, const fs::path& file, const Json& receipt) {
  auto workspace = backup_storage::Workspace::make(scratch);
  if (!workspace) return fail(workspace.error());
  // Staged as a finished file first, so the receipt is replaced by the same publication as the
  // archive and is not seen half written. The workspace goes when this returns.
  const auto staged = workspace->path() / "receipt.json";
  if (auto written = atomic_file::write(staged, receipt.dump()); !written) return fail(written.error().message());
  return backup_storage::publish_file(staged, receipt_path(file));
}

// Nothing reaches the destination until the archive, and the locked form if asked for, has passed
// verify_archive. The published file then gets its digest and receipt; a failure after publication
// is still returned as an error although the new archive is already in place.
Result<Json> publish_archive(const PreparedBackup& prepared, const fs::path& destination, std::string_view label,
                             bool lock, std::string_view day) {
  std::error_code ec;
  if (!fs::is_directory(destination, ec)) return fail(kNotAFolder);
  const fs::path folder = destination / "Sablewick-Backup";
  const std::string base = base_name(label);

  // Nested in the prepared workspace, so the archive stays apart from the copies and is removed on
  // each way out.
  auto scratch = backup_storage::Workspace::make(prepared.folder);
  if (!scratch) return fail(scratch.error());
  const fs::path archive = scratch->path() / "archive.zip";
  if (auto written = write_archive(prepared.files, prepared.folder, archive); !written) return fail(written.error());
  if (auto verified = verify_archive(prepared.files, archive); !verified) return fail(verified.error());

  fs::path built = archive;
  std::string extension = "zip";
  if (lock) {
    auto key = lockbox::key_get_or_make();
    if (!key) return fail(key.error());
    const fs::path locked = scratch->path() / "archive.zip.ztlock";
    const fs::path check = scratch->path() / "verify.zip";
    if (auto done = lockbox::lock_file(archive, locked, *key); !done) return fail(done.error());
    // Unlocking the locked file and verifying the result shows that what will be published opens
    // with this key and holds the recorded files, before the plain archive is removed.
    if (auto done = lockbox::unlock_file(locked, check, *key); !done) return fail(done.error());
    if (auto verified = verify_archive(prepared.files, check); !verified) return fail(verified.error());
    // Both plain archives go before publication starts, and a failure to remove one stops the
    // backup instead of being left to the workspace's clean-up.
    if (auto gone = zipw::remove_file(check); !gone) return fail(gone.error());
    if (auto gone = zipw::remove_file(archive); !gone) return fail(gone.error());
    built = locked;
    extension = "zip.ztlock";
  }

  const std::string name = base + "." + extension;
  const fs::path target = folder / name;
  if (auto made = atomic_file::make_dirs(folder); !made)
    return fail("백업 폴더를 만들지 못했습니다: " + made.error().message());

  std::optional<Json> carried;
  // The old archive's receipt has to be read now: publish_file gives this name to the new archive
  // and keeps the old one as "-previous". symlink_status does not follow a link, so a dangling one
  // still counts as present.
  if (fs::exists(fs::symlink_status(target, ec))) carried = matching_receipt(target);

  if (auto published = backup_storage::publish_file(built, target); !published) return fail(published.error());
  // Read from the published file, so the receipt describes what is really at the destination.
  const auto digest = file_digest(target);
  if (!digest) return fail(digest.error());

  if (carried) {
    auto previous = backup_storage::previous_path(target);
    if (!previous) return fail(previous.error());
    // The carried receipt is written beside the "-previous" file only if it matches that file.
    if (matching_receipt_value(*previous, *carried))
      if (auto kept = publish_receipt(prepared.folder, *previous, *carried); !kept) return fail(kept.error());
  }

  Json receipt = Json::object();
  receipt["version"] = 1;
  receipt["day"] = std::string(day);
  receipt["at"] = zipw::now_seconds();
  receipt["size"] = digest->size;
  receipt["sha256"] = digest->sha256;
  if (auto written = publish_receipt(prepared.folder, target, receipt); !written)
    return fail("백업 파일은 저장했지만 완료 영수증을 쓰지 못했습니다. 다시 백업하세요: " + written.error());

  bool wallet_included = false;
  for (const Json& record : prepared.files)
    if (zipw::record_name(record) == zipw::kWalletName && zipw::has_string_name(record)) wallet_included = true;
  std::string warning = lock ? std::string() : std::string(zipw::kUnlockedWarning);
  // A failure to record the backup does not undo it: the sentence becomes the warning, in place of
  // the one for an unlocked archive.
  if (wallet_included)
    if (auto recorded = record_backup(target, prepared.files.size()); !recorded) warning = recorded.error();

  Json out = Json::object();
  out["path"] = text::path_text(target);
  out["folder"] = text::path_text(folder);
  out["pretty"] = pretty_place(folder);
  out["name"] = name;
  out["size"] = digest->size;
  out["size_text"] = size_text(digest->size);
  Json inside = Json::array();
  for (const Json& record : prepared.files) inside.push_back(record);
  out["inside"] = std::move(inside);
  out["wallet_included"] = wallet_included;
  // Null means unknown: the wallet was not included or the node did not say.
  if (prepared.wallet_encrypted)
    out["wallet_encrypted"] = *prepared.wallet_encrypted;
  else
    out["wallet_encrypted"] = nullptr;
  out["locked"] = lock;
  // Can be set outright, since any failed check has returned before this point.
  out["verified"] = true;
  out["warning"] = warning;
  return out;
}

rt::Task<Result<Json>> backup_zip(std::string dest_folder, std::string label, bool include_wallet) {
  // Held in the coroutine's frame until the backup ends. A second request meanwhile is answered
  // with kBusy at once and does not wait.
  auto permit = GatePermit::try_take();
  if (!permit) co_return fail(kBusy);
  auto choosing = [dest = std::move(dest_folder)] {
    // Trimming only decides whether the folder was left blank; a path that is not blank is used
    // exactly as given.
    return text::trim_white_space(dest).empty() ? default_backup_parent() : fs::path(dest);
  };
  const fs::path destination = co_await rt::blocking(std::move(choosing));
  auto checking = [&destination] {
    std::error_code ec;
    return fs::is_directory(destination, ec);
  };
  // Checked before the node is asked for a wallet copy, so a wrong folder fails early.
  // publish_archive checks again, since a drive can be unplugged in the meantime.
  if (!co_await rt::blocking(std::move(checking))) co_return fail(kNotAFolder);
  auto prepared = co_await prepare_backup(include_wallet);
  if (!prepared) co_return fail(prepared.error());
  // `destination` and `label` can be captured by reference because they live in this coroutine's
  // frame, which stays while the co_await is pending. The prepared backup is moved in, so the
  // pool's thread owns it.
  auto publishing = [p = std::move(*prepared), &destination, &label]() mutable {
    auto answer = publish_archive(p, destination, label, true, today());
    // The workspace goes here, on the pool, with the copies it holds.
    { PreparedBackup gone = std::move(p); }
    return answer;
  };
  auto answer = co_await rt::blocking(std::move(publishing));
  co_return answer;
}

void register_zip_commands(lib::Table& t) {
  t.sync("backup_survey", {}, [] { return backup_survey(); });
  t.task("backup_zip", {"destFolder", "label", "includeWallet"},
         [](std::string dest_folder, std::string label, bool include_wallet) -> rt::Task<Result<Json>> {
           auto answer = co_await backup_zip(std::move(dest_folder), std::move(label), include_wallet);
           co_return answer;
         });
}

}  // namespace backup
