// This computer's backup key, its paper text and pass-phrase envelope, and the
// locked-file format built on it.
//
// The backup key is 32 random bytes made once per data folder and kept as its
// paper text in "cloud-backup.key"; it is never replaced once made. The
// optional pass phrase wraps the key into the 80-byte "backup-key-envelope",
// and every file locked while the envelope exists carries a copy of it at its
// end, so a locked file opens with the paper key or the pass phrase alone.
//
// Locked file: "ZTRLOCK1", 16-byte salt, 12-byte nonce, AES-256-GCM ciphertext
// and its 16-byte tag under an Argon2id key stretched from the backup key;
// then, when a pass phrase was set, the envelope, its length (u32 LE) and
// "ZTWEND12". Locked files are streamed: memory stays flat whatever their
// size, and plaintext lands under its name only once the tag has checked.
//
// No node calls here; every operation is synchronous, blocks its thread
// (one Argon2id derivation of 19 MiB each) and answers its result or the
// owner's Korean sentence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"

namespace file_ops {
class Ops;
}

namespace lockbox {

inline constexpr std::string_view KEY_FILE = "cloud-backup.key";
inline constexpr std::string_view ENVELOPE_FILE = "backup-key-envelope";
inline constexpr std::string_view ENVELOPE_MAGIC = "ZTW1";
inline constexpr std::string_view LOCK_MAGIC = "ZTRLOCK1";
inline constexpr std::string_view TRAILER_MAGIC = "ZTWEND12";
inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t ENVELOPE_BYTES = 80;
inline constexpr std::size_t PAPER_CHARS = 64;
inline constexpr std::size_t PASS_MIN = 10;
// Header (magic, salt, nonce) and the tag: the body of an empty file.
inline constexpr std::size_t LOCK_HEADER_BYTES = 36;
inline constexpr std::size_t LOCK_EMPTY_BYTES = 52;

// The sentences callers compare against or show.
inline constexpr std::string_view kShortKey = "열쇠가 짧습니다. 종이에 적힌 것을 다시 봐 주세요.";
inline constexpr std::string_view kPassTooShort = "암호는 10글자 이상이어야 합니다.";
inline constexpr std::string_view kNoPassWay = "이 백업에는 암호로 여는 길이 없습니다.";
inline constexpr std::string_view kWrongPass = "암호가 맞지 않습니다.";
inline constexpr std::string_view kKeyDamaged = "이 백업의 열쇠가 손상됐습니다.";
inline constexpr std::string_view kEnvelopeDamaged =
    "저장된 백업 암호 정보가 손상됐습니다. 기존 백업 열쇠와 파일을 보존하고 암호 설정을 확인하세요.";
inline constexpr std::string_view kNotLocked = "이 프로그램이 잠근 파일이 아닙니다.";
inline constexpr std::string_view kTruncated = "백업 파일이 잘렸거나 손상됐습니다. 이전 백업 파일을 골라 주세요.";
inline constexpr std::string_view kWrongKey = "열쇠가 맞지 않습니다. 종이에 적힌 것을 다시 봐 주세요.";

// The backup key: 32 bytes, overwritten with zeros when the value goes away or
// is moved from. Copies are deep and wiped on their own.
class Key {
 public:
  Key() = default;
  explicit Key(std::span<const std::uint8_t, KEY_BYTES> from) noexcept;
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  ~Key();

  std::span<const std::uint8_t, KEY_BYTES> span() const noexcept { return bytes_; }
  std::span<std::uint8_t, KEY_BYTES> span() noexcept { return bytes_; }
  friend bool operator==(const Key& a, const Key& b) noexcept;

 private:
  std::array<std::uint8_t, KEY_BYTES> bytes_{};
};

// ---- paper text ----

// The 64-character paper text: 52 base32 symbols ("0123456789abcdefghjkmnpqrstvwxyz",
// most significant bit first) in 13 groups of 4 joined by "-". Never fails.
std::string to_paper(const Key& key);

// Reads a paper text as the owner may type it: any case, dashes, spaces and
// line ends anywhere, 'o' for zero, 'i' or 'l' for one; every byte outside the
// alphabet is skipped. The first 32 decoded bytes are the key; fewer is kShortKey.
Result<Key> from_paper(std::string_view text);

// ---- the key file and the envelope ----

// "cloud-backup.key" and "backup-key-envelope" in the data folder.
std::filesystem::path key_path();
std::filesystem::path wrap_path();

// This computer's key, made on first use. The key file is created whole or
// not at all (a crash while it is written leaves no file of that name), and
// a job that loses the race to make it reads the winner's key. Refuses to make
// a key while an envelope exists without one (the owner's old backups would
// no longer open with it).
Result<Key> key_get_or_make();

// The key wrapped under the pass phrase (at least 10 Unicode characters, used
// as typed): the 80-byte envelope with a fresh salt and nonce.
Result<std::string> wrap_key(const Key& key, std::string_view pass);

// The key from an envelope (the stored one, or a locked file's trailer).
// kNoPassWay for no envelope at all, kWrongPass when the pass does not open it
// (or its bytes were changed), kKeyDamaged for a wrong-sized key inside.
Result<Key> unwrap_key(std::string_view envelope, std::string_view pass);

// The stored envelope's 80 bytes; an empty text when there is no envelope
// file; kEnvelopeDamaged when it is there but not 80 bytes starting "ZTW1".
Result<std::string> pass_read_checked();

// Writes a new envelope over the stored one as one crash-safe replace
// (temporary, flush, rename, folder flush), mode 0600: a crash or a full disk
// leaves the old envelope or the new, never a torn one.
Result<void> pass_store(std::string_view envelope);

// 1: the pass opens the stored envelope; 0: an envelope is there and the
// pass does not open it; 2: no usable envelope (missing, unreadable, damaged).
int pass_matches(std::string_view pass);

// What a pass-phrase check may rely on. A damaged envelope (there but
// unreadable, not 80 bytes starting "ZTW1", or holding a key of the wrong
// size) is still "set" (the owner did set a pass phrase), so it never reads as
// "no pass phrase", as pass_matches's 2 does; nor is it a wrong pass phrase:
// no pass phrase can open it, and the owner must be told so. An envelope
// whose sealed bytes were changed cannot be told from a wrong pass phrase.
// Decided from one read of the file.
enum class PassVerdict { matches, mismatch, damaged, none };
PassVerdict pass_verdict(std::string_view pass);

// {"set": the envelope file can be read and is not empty, "min": 10}. Never fails.
Json backup_pass_state();

// Unicode characters (scalar values) in a UTF-8 text, as the minimum counts them.
std::size_t pass_length(std::string_view pass);

// ---- locked files ----

// A locked file split at its trailer: views into the input.
struct Split {
  std::string_view body;
  std::optional<std::string_view> envelope;
};

// Finds the trailer: the last 8 bytes "ZTWEND12", the u32 LE before them m,
// valid when 1 <= m <= size - 12. Inputs under 20 bytes, and anything without
// a valid trailer, come back whole. The leading magic is not looked at. Never fails.
Split strip_wrap(std::string_view bytes);

// The same split read from a locked file's descriptor without reading the
// body: its length and the trailer's envelope, if any. Reads with pread, so
// the descriptor's position is left alone. Fails only on a read error.
struct Layout {
  std::uint64_t file_size = 0;
  std::uint64_t body_size = 0;
  std::optional<std::string> envelope;
};
Result<Layout> read_layout(int fd);

// Locks `source` into `output` (replaced whole, mode 0600), with a copy of the
// stored envelope when there is one; a damaged envelope stops locking. The
// source is streamed. The output appears under its name complete or not at
// all; it is not flushed to disk (publishers verify and flush what they keep).
Result<void> lock_file(const std::filesystem::path& source, const std::filesystem::path& output, const Key& key);

// Opens the locked file at `locked` into `output` (replaced whole, mode 0600).
// The plaintext is streamed into a private temporary beside `output` and takes
// the name only once the tag has checked; a failure leaves `output` as it was.
Result<void> unlock_file(const std::filesystem::path& locked, const std::filesystem::path& output, const Key& key);

// Opens a locked file into a new file `name` in `dir` and answers its path.
// The name is created only after the tag has checked and never over anything
// already there (EEXIST is a failure); the file is 0600 and flushed with its
// folder. The temporary it grows in is removed on every failure. `name` must
// be one plain file name. The descriptor form reads with pread from offset 0
// (a caller may hash the same descriptor before or after); the path form opens
// without following a link.
Result<std::filesystem::path> unlock_into(int locked_fd, const Key& key, const std::filesystem::path& dir,
                                          std::string_view name);
Result<std::filesystem::path> unlock_into(const std::filesystem::path& locked, const Key& key,
                                          const std::filesystem::path& dir, std::string_view name);

// The key that opens a locked file by its pass phrase: the trailer's envelope
// unwrapped (kNoPassWay when the file has none).
Result<Key> key_from_pass(int locked_fd, std::string_view pass);

// ---- seams for tests ----

// Puts in the file calls the key and envelope writes make (nullptr: the
// system's again); answers the one replaced.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace lockbox
