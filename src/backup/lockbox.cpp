/*
 * Locks backup files with AES-256-GCM and opens them again, and looks after the one key they all
 * hang on. That key lives as paper text in the app folder, and a copy sealed under a pass phrase
 * may lie beside it as an envelope. Locking stretches the key with a fresh salt, streams the
 * source through the cipher into a staged file, and appends the stored envelope so that the locked
 * file can later be opened by pass phrase as well. Unlocking finds the body's end from the
 * trailer, decrypts in pieces, and gives the output its name only once the tag has matched.
 */
#include "backup/lockbox.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "host/paths.h"

namespace lockbox {
namespace {

namespace fs = std::filesystem;

// 32 symbols, each standing for the five bits of its index; "i", "l", "o" and "u" are left out.
// The order is part of the paper format: moving a symbol would make written-down keys read as
// other keys.
constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kTrailerTail = 12;  // the length field and "ZTWEND12"
// Neither the locked file's header nor the envelope records these two costs, so changing either
// one would derive different keys and shut every file and envelope already written.
constexpr unsigned long long kStretchOps = 2;
constexpr std::size_t kStretchMem = 19456u * 1024u;
// A trailer the program writes is 80 bytes; one far larger came from
// elsewhere and is not worth holding in memory.
constexpr std::uint64_t kMaxEnvelope = 64 * 1024;
// One piece of a streamed file: the buffers stay this size whatever the file.
constexpr std::size_t kChunk = 1 << 20;

// The key file's sentences.
constexpr std::string_view kKeyReadFailed =
    "기존 백업 열쇠를 읽지 못했습니다. 파일 권한을 확인하세요. 열쇠는 바꾸지 않았습니다: ";
constexpr std::string_view kOrphanEnvelope =
    "기존 백업 암호 정보는 남아 있지만 백업 열쇠가 없습니다. 새 열쇠를 만들지 않았습니다. 기존 백업 파일과 암호 "
    "정보를 보존하고, 종이에 적어 둔 백업 열쇠 또는 기존 백업 암호로 복구해 주세요.";
constexpr std::string_view kEnvelopeLookFailed =
    "기존 백업 암호 정보가 있는지 확인하지 못했습니다. 새 열쇠를 만들지 않았습니다. 폴더 권한을 확인한 뒤 다시 "
    "시도하세요: ";
constexpr std::string_view kKeyDirFailed = "백업 열쇠 폴더를 만들지 못했습니다. 폴더 권한을 확인하세요: ";
constexpr std::string_view kWinnerUnread = "다른 백업 작업이 만든 열쇠를 아직 읽지 못했습니다. 잠시 뒤 다시 시도하세요: ";
constexpr std::string_view kKeyCreateFailed = "백업 열쇠를 저장하지 못했습니다. 폴더 권한을 확인하세요: ";
constexpr std::string_view kKeyWriteFailed = "새 백업 열쇠를 끝까지 저장하지 못했습니다. 백업을 중단했습니다: ";
constexpr std::string_view kKeyCheckFailed = "저장한 백업 열쇠를 확인하지 못했습니다. 백업을 중단했습니다: ";
constexpr std::string_view kKeyMismatch =
    "저장한 백업 열쇠가 일치하지 않습니다. 백업을 중단했습니다. 파일 권한을 확인하세요.";
constexpr std::string_view kEnvelopeReadFailed =
    "저장된 백업 암호 정보를 읽지 못했습니다. 폴더 권한을 확인한 뒤 다시 백업하세요: ";
constexpr std::string_view kStretchFailed = "암호를 늘리지 못했습니다: ";
constexpr std::string_view kWrapFailed = "암호로 싸지 못했습니다";
constexpr std::string_view kStoreFailed = "저장하지 못했습니다: ";
// The locked file's sentences.
constexpr std::string_view kReadFailed = "읽지 못했습니다: ";
constexpr std::string_view kWriteFailed = "쓰지 못했습니다: ";
constexpr std::string_view kDeriveFailed = "열쇠를 만들지 못했습니다: ";
constexpr std::string_view kLockFailed = "잠그지 못했습니다";
constexpr std::string_view kExists = "같은 이름의 파일이 이미 있어 덮어쓰지 않았습니다. 다른 이름을 골라 주세요.";
constexpr std::string_view kBadName = "풀어 둘 파일 이름이 올바르지 않습니다.";

// Key file and envelope go through this replaceable slot, which use_file_ops sets; the streamed
// locked files call the system directly.
file_ops::Slot g_ops;
file_ops::Ops& ops() {
  return g_ops.get();
}

// Sentences above that end in ": " are completed here with the error's description; the others
// stand alone. `error` is a positive errno, so callers holding a negative result flip its sign
// first.
std::string with_reason(std::string_view lead, int error) {
  std::string s(lead);
  s += file_ops::describe(error);
  return s;
}

bool sodium_ready() {
  // sodium_init answers 0 the first time and 1 when it was already done, so both count as ready;
  // the static runs it once even with several threads.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

void random_fill(std::span<std::uint8_t> out) {
  (void)sodium_ready();
  ::randombytes_buf(out.data(), out.size());
}

// Argon2id with the settings every envelope and locked file shares; the
// errno text when libsodium refuses (it fails only for want of memory).
Result<Key> stretch(std::span<const std::uint8_t> password, std::span<const std::uint8_t, kSaltBytes> salt,
                    std::string_view lead) {
  if (!sodium_ready()) return fail(with_reason(lead, ENOSYS));
  Key out;
  // Cleared first so that an errno left by some earlier call is not reported as the reason; if
  // libsodium sets none, ENOMEM stands in.
  errno = 0;
  if (::crypto_pwhash(out.span().data(), KEY_BYTES, reinterpret_cast<const char*>(password.data()),
                      password.size(), salt.data(), kStretchOps, kStretchMem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return fail(with_reason(lead, errno != 0 ? errno : ENOMEM));
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// AES-256-GCM fed piece by piece.
class Gcm {
 public:
  // The order matters to OpenSSL: the cipher is chosen, then the nonce length, and only then key
  // and nonce are loaded, with -1 keeping the direction already set. A failed step leaves ok_
  // false, and every later call then answers false, so a caller may skip ok() and still notice.
  Gcm(const Key& key, std::span<const std::uint8_t, kNonceBytes> nonce, bool encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
    ok_ = ctx_ != nullptr &&
          EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
          EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
          EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, key.span().data(), nonce.data(), -1) == 1;
  }
  bool ok() const { return ok_; }
  // `out` has room for in.size() bytes (GCM keeps no block back).
  bool update(std::span<const std::uint8_t> in, std::uint8_t* out) {
    std::size_t done = 0;
    while (ok_ && done < in.size()) {
      // OpenSSL takes lengths as int, so a larger input goes in pieces of at most 1 GiB: 2.5 GiB
      // becomes 1, 1 and 0.5.
      const int piece = static_cast<int>(std::min<std::size_t>(in.size() - done, 1 << 30));
      int n = 0;
      ok_ = EVP_CipherUpdate(ctx_.get(), out + done, &n, in.data() + done, piece) == 1 && n == piece;
      done += static_cast<std::size_t>(piece);
    }
    return ok_;
  }
  bool finish_encrypt(std::span<std::uint8_t, kTagBytes> tag) {
    // The final call yields no bytes in GCM; it completes the tag, which can be fetched only
    // afterwards.
    int n = 0;
    std::uint8_t none[16];
    ok_ = ok_ && EVP_CipherFinal_ex(ctx_.get(), none, &n) == 1 && n == 0 &&
          EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
    return ok_;
  }
  bool finish_decrypt(std::span<const std::uint8_t, kTagBytes> tag) {
    // The expected tag has to be set before the final call, since that call does the comparing.
    // Whatever update() handed out earlier is unproven until this answers true. The tag is copied
    // because the control call takes a pointer to non-const.
    int n = 0;
    std::uint8_t none[16];
    std::array<std::uint8_t, kTagBytes> t{};
    std::copy(tag.begin(), tag.end(), t.begin());
    ok_ = ok_ && EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), t.data()) == 1 &&
          EVP_CipherFinal_ex(ctx_.get(), none, &n) == 1 && n == 0;
    return ok_;
  }

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
  bool ok_ = false;
};

// A byte buffer wiped when it goes: plaintext passes through it.
struct Buffer {
  // Sized once in the constructor and never grown here, so no reallocation leaves an unwiped copy
  // behind.
  std::vector<std::uint8_t> bytes;
  explicit Buffer(std::size_t n) : bytes(n) {}
  ~Buffer() { secret::wipe(bytes.data(), bytes.size()); }
};

// A text holding secret bytes, wiped when it goes.
struct Wiped {
  std::string text;
  ~Wiped() { secret::wipe(text); }
};

using Fd = unique_fd::Fd;

// 0, or the errno of a read that failed or came up short (the file shrank).
int pread_all(int fd, void* out, std::size_t n, std::uint64_t offset) {
  // Reads at an explicit offset and leaves the descriptor's own position alone, so callers may
  // read header, tail and body in whatever order they need.
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return EIO;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return 0;
}

int write_fd(int fd, std::span<const std::uint8_t> bytes) {
  // write_all answers a negative errno; this turns it positive, the convention of the stream and
  // stage functions, where 0 means success.
  const int r = file_ops::write_all(file_ops::system(), fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  return r < 0 ? -r : 0;
}

std::uint32_t le32(const char* p) {
  // Read as unsigned char so that a byte of 0x80 or more is not sign-extended into the higher
  // bytes. Bytes 50 00 00 00 (hex) give 80.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
         static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}

// The body's length under the trailer rules, from the file's length and its
// last 12 bytes.
std::uint64_t body_length(std::uint64_t size, std::string_view tail12) {
  // The 12 bytes are a little-endian length m and then the magic. A file of 1092 bytes with m = 80
  // has a body of 1092 - 12 - 80 = 1000. Answering `size` itself means there is no trailer, which
  // is what callers test for.
  if (size < kTrailerTail || tail12.substr(4) != TRAILER_MAGIC) return size;
  const std::uint64_t m = le32(tail12.data());
  // An m that does not fit in the file is taken as chance bytes of the body rather than a trailer;
  // the check also keeps the subtraction below from wrapping.
  if (m < 1 || m > size - kTrailerTail) return size;
  return size - kTrailerTail - m;
}

// Folders up to `dir`, each new one 0700.
int make_dirs(const fs::path& dir) {
  // Tries the deepest folder first and climbs only on ENOENT, then retries on the way back. The
  // climb ends where a path has no parent or is its own parent, as the root is.
  int r = ops().make_dir(dir);
  if (r == -ENOENT) {
    const auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return r;
    if (const int up = make_dirs(parent); up < 0) return up;
    r = ops().make_dir(dir);
  }
  return r < 0 ? r : 0;
}

fs::path temp_beside(const fs::path& target) {
  // The process id separates processes and the counter separates calls within one. Staying in the
  // target's folder keeps the later rename inside one file system.
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         (target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// Renames without replacing anything at `to` (0 or -errno).
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // The kernel or the file system may not know the no-replace flag. A hard link keeps the same
  // promise, since it fails with EEXIST when the name is taken; the old name is then dropped.
  if (errno != EINVAL && errno != ENOSYS) return -errno;
  if (::link(from.c_str(), to.c_str()) != 0) return -errno;
  (void)ops().unlink(from);
  return 0;
}

// ---- staged output: a private file that takes its name only when complete ----

std::atomic<unsigned> g_stage_counter{0};

// Owns the output until keep() succeeds. Any early return in a caller runs the destructor, which
// removes a named temporary; an unnamed one vanishes when its descriptor closes.
struct Stage {
  Fd dir;
  Fd file;
  std::string temp;  // its name in `dir`; empty for an unnamed file
  bool kept = false;

  ~Stage() {
    // Members are destroyed after this body, so the folder's descriptor is still open for the
    // unlink.
    if (!kept && !temp.empty() && dir.get() >= 0) ::unlinkat(dir.get(), temp.c_str(), 0);
  }
};

bool plain_name(std::string_view name) {
  // Keeps the output directly inside the chosen folder. A zero byte is refused because the system
  // calls would see the name cut off there.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// 0 or errno. `unnamed`: try a file with no name at all until it is kept, so
// not even a crash leaves plaintext behind.
int stage_in(const fs::path& dir, std::string_view name, bool unnamed, Stage* out) {
  // An output given as a bare file name has an empty parent, meaning the current folder.
  // Everything later works relative to this descriptor, so the temporary and the final name stay
  // in the same folder even if its path is renamed meanwhile.
  const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return errno;
  out->dir.reset(d);
  if (unnamed) {
    const int f = ::openat(d, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (f >= 0) {
      out->file.reset(f);
      // The umask may have taken bits from the mode given at opening, so it is set again outright.
      return ::fchmod(f, 0600) == 0 ? 0 : errno;
    }
    // These errors are how kernels and file systems without unnamed files answer, and lead on to a
    // named temporary. Others, such as a full disk or missing permission, are reported.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = ".";
    temp += name;
    temp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(g_stage_counter++);
    const int f = ::openat(d, temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
      // A leftover from an earlier process with the same id may hold this name; the counter has
      // moved on, so the next attempt uses another.
      if (errno == EEXIST) continue;
      return errno;
    }
    out->file.reset(f);
    // Recorded only after the exclusive create succeeded, so the destructor cannot remove a file
    // that this stage did not make.
    out->temp = std::move(temp);
    return ::fchmod(f, 0600) == 0 ? 0 : errno;
  }
  return EEXIST;
}

// Gives the staged file its name: over whatever is there (`replace`) or only
// where nothing is. With `flush`, the file and then its folder reach the disk.
int keep(Stage& s, std::string_view name, bool replace, bool flush) {
  const std::string n(name);
  // The contents reach the disk before the name exists, so a crash cannot leave the final name on
  // a half-written file.
  if (flush && ::fsync(s.file.get()) != 0) return errno;
  if (s.temp.empty()) {
    // An unnamed file only ever takes a new name.
    const std::string proc = "/proc/self/fd/" + std::to_string(s.file.get());
    // linkat cannot replace an existing file, so an unnamed stage has no way to honour `replace`.
    if (replace) return EINVAL;
    // Following the /proc link gives the open file itself a name; a name already taken answers
    // EEXIST.
    if (::linkat(AT_FDCWD, proc.c_str(), s.dir.get(), n.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  } else if (replace) {
    if (::renameat(s.dir.get(), s.temp.c_str(), s.dir.get(), n.c_str()) != 0) return errno;
  } else if (::renameat2(s.dir.get(), s.temp.c_str(), s.dir.get(), n.c_str(), RENAME_NOREPLACE) != 0) {
    // Same fallback as in rename_no_replace: link under the new name, then drop the temporary one.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(s.dir.get(), s.temp.c_str(), s.dir.get(), n.c_str(), 0) != 0) return errno;
    ::unlinkat(s.dir.get(), s.temp.c_str(), 0);
  }
  // Set before the folder is flushed: the temporary name is already gone, so the destructor has
  // nothing left to remove.
  s.kept = true;
  if (flush && ::fsync(s.dir.get()) != 0) {
    // Saved now, because the unlink below may overwrite errno.
    const int e = errno;
    // A new name that may not survive is no answer: take it back.
    if (!replace) ::unlinkat(s.dir.get(), n.c_str(), 0);
    return e;
  }
  return 0;
}

// Decrypts a locked file's body from `in` into `out`.
Result<void> open_stream(int in, const Key& key, int out) {
  // Plaintext is written to `out` before the tag has been checked, so a caller must discard `out`
  // on any failure. The callers here do so by staging it and calling keep() only after success.
  struct stat st {};
  if (::fstat(in, &st) != 0) return fail(with_reason(kReadFailed, errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotLocked));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < LOCK_HEADER_BYTES) return fail(std::string(kNotLocked));
  std::array<char, LOCK_HEADER_BYTES> header{};
  if (const int e = pread_all(in, header.data(), header.size(), 0)) return fail(with_reason(kReadFailed, e));
  if (std::string_view(header.data(), LOCK_MAGIC.size()) != LOCK_MAGIC) return fail(std::string(kNotLocked));
  std::array<char, kTrailerTail> tail{};
  if (const int e = pread_all(in, tail.data(), tail.size(), size - kTrailerTail))
    return fail(with_reason(kReadFailed, e));
  const std::uint64_t body = body_length(size, {tail.data(), tail.size()});
  // The subtractions of tag and header length below count on this floor; a shorter body would make
  // them wrap.
  if (body < LOCK_EMPTY_BYTES) return fail(std::string(kTruncated));

  const auto* h = reinterpret_cast<const std::uint8_t*>(header.data());
  // The header is 8 bytes of magic, the salt at 8 and the nonce at 24. The backup key never
  // encrypts directly: stretched with the file's own salt, it gives a key for this file alone.
  auto file_key = stretch(key.span(), std::span<const std::uint8_t, kSaltBytes>(h + 8, kSaltBytes), kDeriveFailed);
  if (!file_key) return fail(std::move(file_key.error()));
  Gcm gcm(*file_key, std::span<const std::uint8_t, kNonceBytes>(h + 24, kNonceBytes), false);
  if (!gcm.ok()) return fail(std::string(kWrongKey));

  std::array<std::uint8_t, kTagBytes> tag{};
  // The tag is the body's last 16 bytes, fetched up front and compared after the last piece. With
  // a body of 1000 bytes it starts at 984, leaving 984 - 36 = 948 bytes of ciphertext.
  if (const int e = pread_all(in, tag.data(), tag.size(), body - kTagBytes)) return fail(with_reason(kReadFailed, e));
  const std::uint64_t end = body - kTagBytes;
  // Small files get small buffers. Locked empty input gives 0 here; the loop is then skipped and
  // the tag alone decides.
  const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - LOCK_HEADER_BYTES));
  Buffer cipher(piece);
  Buffer plain(piece);
  for (std::uint64_t at = LOCK_HEADER_BYTES; at < end;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, end - at));
    if (const int e = pread_all(in, cipher.bytes.data(), n, at)) return fail(with_reason(kReadFailed, e));
    if (!gcm.update({cipher.bytes.data(), n}, plain.bytes.data())) return fail(std::string(kWrongKey));
    if (const int e = write_fd(out, {plain.bytes.data(), n})) return fail(with_reason(kWriteFailed, e));
    at += n;
  }
  // GCM cannot tell a wrong key from altered bytes, so both end in the same answer.
  if (!gcm.finish_decrypt(tag)) return fail(std::string(kWrongKey));
  return {};
}

}  // namespace

// ---- Key ----

Key::Key(std::span<const std::uint8_t, KEY_BYTES> from) noexcept {
  std::copy(from.begin(), from.end(), bytes_.begin());
}
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) {
  // Moving an array only copies it, so the source is wiped to leave one copy of the key.
  secret::wipe(other.bytes_.data(), other.bytes_.size());
}
Key& Key::operator=(Key&& other) noexcept {
  // Without this check a self-move would wipe the key it should keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    secret::wipe(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}
Key::~Key() {
  secret::wipe(bytes_.data(), bytes_.size());
}
bool operator==(const Key& a, const Key& b) noexcept {
  // Compares in constant time, so the duration does not show how many leading bytes agree.
  return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), KEY_BYTES) == 0;
}

// ---- paper text ----

std::string to_paper(const Key& key) {
  std::string symbols;
  std::uint32_t buffer = 0;
  int pending = 0;
  // Bits queue up in `buffer` and leave five at a time from the top. Bytes FF 00: the first gives
  // 11111, "z", with three bits over; the second makes 11100, index 28, "w". Bits already used
  // stay higher up, where the mask drops them or they shift out.
  for (const std::uint8_t b : key.span()) {
    buffer = (buffer << 8) | b;
    pending += 8;
    while (pending >= 5) {
      symbols += kAlphabet[(buffer >> (pending - 5)) & 31];
      pending -= 5;
    }
  }
  // 256 bits make 51 symbols with one bit over, which is padded with four zeros; the 52nd symbol
  // is therefore "0" or "g".
  if (pending > 0) symbols += kAlphabet[(buffer << (5 - pending)) & 31];
  std::string out;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // Thirteen groups of four joined by twelve dashes: 64 characters.
    if (i > 0 && i % 4 == 0) out += '-';
    out += symbols[i];
  }
  // The returned text still holds the key; key_get_or_make keeps it in a Wiped for that reason.
  secret::wipe(symbols);
  return out;
}

Result<Key> from_paper(std::string_view text) {
  std::array<std::uint8_t, KEY_BYTES> key{};
  std::size_t count = 0;
  std::uint32_t buffer = 0;
  int pending = 0;
  auto take = [&](char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Letters easily misread on paper are taken as the digits they resemble, which is possible
    // because to_paper does not write them.
    if (c == 'i' || c == 'l') c = '1';
    if (c == 'o') c = '0';
    const auto at = kAlphabet.find(c);
    // Dashes, spaces and other foreign characters are skipped, not refused. Once the key is full
    // the rest is ignored too, including the padding bits and anything typed after them.
    if (at == std::string_view::npos || count == KEY_BYTES) return;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(at);
    pending += 5;
    // A byte is taken as soon as eight bits are waiting: "z" and "w" give 11111 11100, so FF comes
    // out and two bits remain. 51 symbols reach only 31 bytes; the 52nd completes the key.
    if (pending >= 8) {
      key[count++] = static_cast<std::uint8_t>(buffer >> (pending - 8));
      pending -= 8;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The only letters outside ASCII that lower-case into the alphabet: the
    // dotted capital I (to "i") and the Kelvin sign (to "k").
    if (text.compare(i, 2, "\xC4\xB0") == 0) {
      take('i');
      ++i;
    } else if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
      take('k');
      i += 2;
    } else {
      // Bytes of other multi-byte characters land here one by one, match nothing in the alphabet
      // and drop out.
      take(text[i]);
    }
  }
  buffer = 0;
  if (count < KEY_BYTES) {
    secret::wipe(key.data(), key.size());
    return fail(std::string(kShortKey));
  }
  Key out(key);
  secret::wipe(key.data(), key.size());
  return out;
}

// ---- key file and envelope ----

std::filesystem::path key_path() {
  return paths::app_dir() / KEY_FILE;
}

std::filesystem::path wrap_path() {
  return paths::app_dir() / ENVELOPE_FILE;
}

Result<Key> key_get_or_make() {
  const fs::path file = key_path();
  Wiped text;
  // An existing file is final: a text that does not parse is returned as an error and not
  // replaced. Only ENOENT leads on to a new key, because a new one made after a mere read failure
  // would not open files locked under the old.
  if (const int r = ops().read(file, &text.text); r == 0) {
    return from_paper(text::trim(text.text));
  } else if (r != -ENOENT) {
    return fail(with_reason(kKeyReadFailed, -r));
  }

  struct stat st {};
  // An envelope without a key file means a key existed before. A new key would not match that
  // envelope, yet lock_file would append it to new files. lstat also notices a link that points
  // nowhere.
  if (::lstat(wrap_path().c_str(), &st) == 0) return fail(std::string(kOrphanEnvelope));
  if (errno != ENOENT) return fail(with_reason(kEnvelopeLookFailed, errno));

  std::array<std::uint8_t, KEY_BYTES> raw{};
  random_fill(raw);
  const Key made(raw);
  secret::wipe(raw.data(), raw.size());

  if (const int r = make_dirs(file.parent_path()); r < 0) return fail(with_reason(kKeyDirFailed, -r));

  // Written whole into a temporary and only then given the name, never over
  // a file already there: a crash leaves no key file or a complete one, and
  // the loser of a race reads the winner's.
  Wiped paper{to_paper(made)};
  const fs::path temp = temp_beside(file);
  const int fd = ops().create(temp, 0600, file_ops::Create::exclusive);
  if (fd < 0) return fail(with_reason(kKeyCreateFailed, -fd));
  int r = file_ops::write_all(ops(), fd, paper.text);
  // Flushed before the rename, so the final name never leads to unwritten contents. The descriptor
  // is closed whatever happened, and its error counts only if nothing failed earlier.
  if (r == 0) r = ops().sync_file(fd);
  if (const int closed = ops().close(fd); r == 0) r = closed;
  if (r != 0) {
    (void)ops().unlink(temp);
    return fail(with_reason(kKeyWriteFailed, -r));
  }
  if (const int moved = rename_no_replace(temp, file); moved != 0) {
    (void)ops().unlink(temp);
    // EEXIST means that another process made its key first. The key made here is dropped and the
    // stored one returned, so both go on with the same key.
    if (moved != -EEXIST) return fail(with_reason(kKeyCreateFailed, -moved));
    Wiped winner;
    if (const int rr = ops().read(file, &winner.text); rr != 0) return fail(with_reason(kWinnerUnread, -rr));
    return from_paper(text::trim(winner.text));
  }
  if (const int synced = ops().sync_dir(file.parent_path()); synced != 0)
    return fail(with_reason(kKeyWriteFailed, -synced));

  // Read back before anything is locked with it: the key handed out has to be the one later runs
  // will find in the file.
  Wiped back;
  if (const int rr = ops().read(file, &back.text); rr != 0) return fail(with_reason(kKeyCheckFailed, -rr));
  auto stored = from_paper(text::trim(back.text));
  if (!stored) return stored;
  if (!(*stored == made)) return fail(std::string(kKeyMismatch));
  return made;
}

std::size_t pass_length(std::string_view pass) {
  return static_cast<std::size_t>(std::count_if(pass.begin(), pass.end(), [](char c) {
    // Skips UTF-8 continuation bytes and so counts characters, not bytes: two Hangul syllables and
    // two digits are 8 bytes but count as 4.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

Result<std::string> wrap_key(const Key& key, std::string_view pass) {
  if (pass_length(pass) < PASS_MIN) return fail(std::string(kPassTooShort));
  std::array<std::uint8_t, kSaltBytes> salt{};
  std::array<std::uint8_t, kNonceBytes> nonce{};
  random_fill(salt);
  random_fill(nonce);
  auto kek = stretch(bytes_of(pass), salt, kStretchFailed);
  if (!kek) return fail(std::move(kek.error()));
  std::array<std::uint8_t, KEY_BYTES> sealed{};
  std::array<std::uint8_t, kTagBytes> tag{};
  Gcm gcm(*kek, nonce, true);
  // The constructor's outcome needs no separate check, as update() answers false after a failed
  // set-up.
  if (!gcm.update(key.span(), sealed.data()) || !gcm.finish_encrypt(tag)) return fail(std::string(kWrapFailed));
  // The order is fixed by the offsets unwrap_key reads: magic at 0, salt at 4, nonce at 20, sealed
  // key at 32, tag at 64; 80 bytes in all.
  std::string out(ENVELOPE_MAGIC);
  out.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return out;
}

Result<Key> unwrap_key(std::string_view envelope, std::string_view pass) {
  if (envelope.size() < 32 || envelope.substr(0, 4) != ENVELOPE_MAGIC) return fail(std::string(kNoPassWay));
  const auto e = bytes_of(envelope);
  auto kek = stretch(bytes_of(pass), std::span<const std::uint8_t, kSaltBytes>(e.data() + 4, kSaltBytes),
                     kStretchFailed);
  if (!kek) return fail(std::move(kek.error()));
  const auto sealed = e.subspan(32);
  if (sealed.size() < kTagBytes) return fail(std::string(kWrongPass));
  const std::size_t n = sealed.size() - kTagBytes;
  // At least one byte, so that data() is a real pointer even when nothing but a tag follows the
  // nonce.
  Buffer plain(std::max<std::size_t>(n, 1));
  Gcm gcm(*kek, std::span<const std::uint8_t, kNonceBytes>(e.data() + 20, kNonceBytes), false);
  if (!gcm.update(sealed.first(n), plain.bytes.data()) ||
      !gcm.finish_decrypt(std::span<const std::uint8_t, kTagBytes>(sealed.data() + n, kTagBytes)))
    return fail(std::string(kWrongPass));
  // Checked only after the tag matched: the pass phrase was right, but what it sealed is not a
  // key, so the answer is damage and not a wrong pass phrase.
  if (n != KEY_BYTES) return fail(std::string(kKeyDamaged));
  return Key(std::span<const std::uint8_t, KEY_BYTES>(plain.bytes.data(), KEY_BYTES));
}

Result<std::string> pass_read_checked() {
  std::string bytes;
  if (const int r = ops().read(wrap_path(), &bytes); r != 0) {
    // No envelope is a normal state, answered with an empty text; callers have to tell it apart
    // from an error. lock_file then writes no trailer.
    if (r == -ENOENT) return std::string();
    return fail(with_reason(kEnvelopeReadFailed, -r));
  }
  // The exact length is required, so a cut or foreign envelope stops a lock and is not carried
  // into new files.
  if (bytes.size() != ENVELOPE_BYTES || bytes.substr(0, 4) != ENVELOPE_MAGIC) return fail(std::string(kEnvelopeDamaged));
  return bytes;
}

Result<void> pass_store(std::string_view envelope) {
  const fs::path target = wrap_path();
  auto r = file_ops::replace(ops(), target, temp_beside(target), envelope, 0600, file_ops::Create::exclusive);
  if (!r) return fail(with_reason(kStoreFailed, r.error().error));
  return {};
}

int pass_matches(std::string_view pass) {
  auto stored = pass_read_checked();
  // 1 means the phrase opens the envelope and 0 that it does not; 2 means there was nothing usable
  // to try, whether missing, unreadable or damaged.
  if (!stored || stored->empty()) return 2;
  return unwrap_key(*stored, pass) ? 1 : 0;
}

PassVerdict pass_verdict(std::string_view pass) {
  // Reads the envelope itself instead of using pass_read_checked, to keep a missing file apart
  // from a damaged one.
  std::string bytes;
  if (const int r = ops().read(wrap_path(), &bytes); r == -ENOENT) return PassVerdict::none;
  else if (r != 0) return PassVerdict::damaged;
  if (bytes.size() != ENVELOPE_BYTES || bytes.substr(0, 4) != ENVELOPE_MAGIC) return PassVerdict::damaged;
  const auto key = unwrap_key(bytes, pass);
  if (key) return PassVerdict::matches;
  // The cause is recognised by comparing the error's sentence, so unwrap_key has to return
  // kKeyDamaged unchanged. Its other errors count as a mismatch.
  return key.error() == kKeyDamaged ? PassVerdict::damaged : PassVerdict::mismatch;
}

Json backup_pass_state() {
  std::string bytes;
  // Only asks whether a non-empty file can be read; its contents are judged by pass_verdict.
  const bool set = ops().read(wrap_path(), &bytes) == 0 && !bytes.empty();
  Json out = Json::object();
  out["set"] = set;
  out["min"] = PASS_MIN;
  return out;
}

// ---- locked files ----

Split strip_wrap(std::string_view bytes) {
  // Returning here also keeps the subtraction of the tail's length from wrapping.
  if (bytes.size() < 20) return {bytes, std::nullopt};
  const std::uint64_t body = body_length(bytes.size(), bytes.substr(bytes.size() - kTrailerTail));
  if (body == bytes.size()) return {bytes, std::nullopt};
  const auto b = static_cast<std::size_t>(body);
  // Both parts are views into the caller's bytes and live no longer than they do. For 1092 bytes
  // with an 80-byte envelope, the body is 0 to 999 and the envelope 1000 to 1079.
  return {bytes.substr(0, b), bytes.substr(b, bytes.size() - kTrailerTail - b)};
}

Result<Layout> read_layout(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(with_reason(kReadFailed, errno));
  Layout out;
  out.file_size = static_cast<std::uint64_t>(st.st_size);
  out.body_size = out.file_size;
  if (out.file_size < 20) return out;
  std::array<char, kTrailerTail> tail{};
  if (const int e = pread_all(fd, tail.data(), tail.size(), out.file_size - kTrailerTail))
    return fail(with_reason(kReadFailed, e));
  out.body_size = body_length(out.file_size, {tail.data(), tail.size()});
  const std::uint64_t m = out.file_size - kTrailerTail - out.body_size;
  // Equality is tested first because m has wrapped when there is no trailer. An oversized trailer
  // leaves body_size shorter than file_size with no envelope, a combination key_from_pass relies
  // on.
  if (out.body_size == out.file_size || m > kMaxEnvelope) return out;
  std::string envelope(static_cast<std::size_t>(m), '\0');
  if (const int e = pread_all(fd, envelope.data(), envelope.size(), out.body_size))
    return fail(with_reason(kReadFailed, e));
  out.envelope = std::move(envelope);
  return out;
}

Result<Key> key_from_pass(int locked_fd, std::string_view pass) {
  auto layout = read_layout(locked_fd);
  if (!layout) return fail(std::move(layout.error()));
  // No trailer at all means that the file was locked while no pass phrase was set, so only the key
  // itself can open it.
  if (layout->body_size == layout->file_size) return fail(std::string(kNoPassWay));
  // A trailer too large to be ours cannot hold a key of ours.
  if (!layout->envelope) return fail(std::string(kKeyDamaged));
  return unwrap_key(*layout->envelope, pass);
}

Result<void> lock_file(const std::filesystem::path& source, const std::filesystem::path& output, const Key& key) {
  // Read before any work, so a damaged or unreadable envelope stops the lock without touching the
  // output.
  auto envelope = pass_read_checked();
  if (!envelope) return fail(std::move(envelope.error()));
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(with_reason(kReadFailed, errno));

  std::array<std::uint8_t, kSaltBytes> salt{};
  std::array<std::uint8_t, kNonceBytes> nonce{};
  // Fresh for every file: GCM breaks down if a nonce repeats under one key, and the new salt
  // changes the key as well.
  random_fill(salt);
  random_fill(nonce);
  auto file_key = stretch(key.span(), salt, kDeriveFailed);
  if (!file_key) return fail(std::move(file_key.error()));
  Gcm gcm(*file_key, nonce, true);
  if (!gcm.ok()) return fail(std::string(kLockFailed));

  Stage stage;
  // Staged in the output's own folder, so the closing rename is a single step and a failure on the
  // way leaves an existing output as it was.
  if (const int e = stage_in(output.parent_path(), output.filename().string(), false, &stage))
    return fail(with_reason(kWriteFailed, e));
  std::string header(LOCK_MAGIC);
  header.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  if (const int e = write_fd(stage.file.get(), bytes_of(header))) return fail(with_reason(kWriteFailed, e));

  Buffer plain(kChunk);
  Buffer cipher(kChunk);
  for (;;) {
    // A short read is no problem, since the cipher takes pieces of whatever length; only 0 ends
    // the file.
    const ssize_t n = ::read(in.get(), plain.bytes.data(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(with_reason(kReadFailed, errno));
    }
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    if (!gcm.update({plain.bytes.data(), count}, cipher.bytes.data())) return fail(std::string(kLockFailed));
    if (const int e = write_fd(stage.file.get(), {cipher.bytes.data(), count})) return fail(with_reason(kWriteFailed, e));
  }
  std::array<std::uint8_t, kTagBytes> tag{};
  if (!gcm.finish_encrypt(tag)) return fail(std::string(kLockFailed));
  std::string tail(reinterpret_cast<const char*>(tag.data()), tag.size());
  // The trailer follows the tag and is not covered by it. Its length is written lowest byte first,
  // as le32 reads it: 80 becomes 50 00 00 00 (hex).
  if (!envelope->empty()) {
    tail += *envelope;
    const auto m = static_cast<std::uint32_t>(envelope->size());
    for (int i = 0; i < 4; ++i) tail += static_cast<char>((m >> (8 * i)) & 0xFF);
    tail += TRAILER_MAGIC;
  }
  if (const int e = write_fd(stage.file.get(), bytes_of(tail))) return fail(with_reason(kWriteFailed, e));
  // Replaces an existing output but does not flush it; a caller who needs it to survive a power
  // loss has to sync it.
  if (const int e = keep(stage, output.filename().string(), true, false)) return fail(with_reason(kWriteFailed, e));
  return {};
}

Result<void> unlock_file(const std::filesystem::path& locked, const std::filesystem::path& output, const Key& key) {
  Fd in(::open(locked.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(with_reason(kReadFailed, errno));
  // A named temporary: its callers work in private folders, and on ext4 an
  // unnamed file written this large costs a quarter more time.
  Stage stage;
  if (const int e = stage_in(output.parent_path(), output.filename().string(), false, &stage))
    return fail(with_reason(kWriteFailed, e));
  if (auto opened = open_stream(in.get(), key, stage.file.get()); !opened) return opened;
  // Reached only after open_stream accepted the tag, so unproven plaintext never gets the output's
  // name.
  if (const int e = keep(stage, output.filename().string(), true, false)) return fail(with_reason(kWriteFailed, e));
  return {};
}

Result<std::filesystem::path> unlock_into(int locked_fd, const Key& key, const std::filesystem::path& dir,
                                          std::string_view name) {
  if (!plain_name(name)) return fail(std::string(kBadName));
  Stage stage;
  if (const int e = stage_in(dir, name, true, &stage)) return fail(with_reason(kWriteFailed, e));
  // The descriptor stays the caller's: it is read by offset and neither moved nor closed.
  if (auto opened = open_stream(locked_fd, key, stage.file.get()); !opened) return fail(std::move(opened.error()));
  // Unlike unlock_file, this never overwrites, and it flushes both the file and its folder before
  // reporting the path.
  if (const int e = keep(stage, name, false, true)) {
    if (e == EEXIST) return fail(std::string(kWriteFailed) + std::string(kExists));
    return fail(with_reason(kWriteFailed, e));
  }
  return dir / std::string(name);
}

Result<std::filesystem::path> unlock_into(const std::filesystem::path& locked, const Key& key,
                                          const std::filesystem::path& dir, std::string_view name) {
  // A link as the last part of the path is refused, so the file opened is the one named.
  Fd in(::open(locked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return fail(with_reason(kReadFailed, errno));
  return unlock_into(in.get(), key, dir, name);
}

file_ops::Ops* use_file_ops(file_ops::Ops* o) {
  return g_ops.use(o);
}

}  // namespace lockbox
