/*
 * Knows which files a backup should hold and answers questions about them: whether they exist now,
 * what a file's digest is, and whether an archive still matches the receipt beside it. The fixed
 * tables feed both the manifest and the survey, with the wallet added apart because it lies in
 * another folder. Receipt checks run from matching_receipt() through matching_receipt_value() to
 * file_digest(), so a match costs a full read of the archive. The last-backup and automatic-backup
 * records are read through record(), which turns an unusable file into null and adjusts the "dest"
 * it names.
 */
#include "backup/backup.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/civil.h"
#include "common/digest.h"
#include "common/file_ops.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "host/app_dir_move.h"
#include "host/paths.h"

namespace backup {
namespace {

// Not a row of kRows, since it is looked for in vezav_dir() and not in the app folder; callers of
// manifest() therefore do not get it and must add it themselves.
constexpr const char* kWalletName = "wallet.dat";
constexpr const char* kWalletWhy = "지갑 열쇠 — 이게 없으면 자산에 손도 못 댑니다";

// In kRows the name is a real file name in the app folder; in kExcluded it is only a label to
// show.
struct Row {
  const char* name;
  const char* description;
};

// manifest() keeps this order, and each name serves as both the file name and the manifest entry's
// name, so renaming a row changes which file is looked for.
constexpr Row kRows[] = {
    {"shop.json", "가게 이름·메뉴·사진·영업 정보 — 이 파일이 곧 가게입니다"},
    {"shopkey.json", "가게 간판 열쇠 — 잃으면 손님이 가게를 못 찾습니다. 남에게 보여주지 마세요"},
    {"tickets.json", "카운터에서 판 이용권 — 잃으면 손님이 산 표가 사라집니다"},
    {"bookings.json", "잡힌 예약 — 잃으면 손님은 오는데 가게가 모릅니다"},
    {"passes.json", "회원 명단 — 공개 장부는 회원번호만 알고 이름도 기간도 모릅니다"},
    {"create_history.json",
     "만든 기록 — 증명서 받는 사람 이름과 원본 지문은 공개 장부에 없고 여기에만 있습니다"},
    {"sessions.json", "수업 신청자와 대기자 — 잃으면 그날 문 앞에서 알게 됩니다"},
    {"orders.json", "손님이 적은 받을 주소"},
    {"fills.json", "이미 보낸 주문 — 없으면 복구한 뒤 같은 자산을 한 번 더 보냅니다"},
    {"sweep.json", "자동 송금 설정"},
};

constexpr Row kExcluded[] = {
    {"AI 열쇠", "복구 뒤 설정에서 다시 입력하세요."},
    {"브라우저·PWA 지갑과 파일", "해당 웹앱에서 별도로 내보내세요."},
    {"IPFS 파일창고 원본·공개 장부",
     "IPFS 파일창고 원본은 별도로 보관하고, 공개 장부는 노드에서 다시 동기화하세요."},
};

Json item(const std::string& name, const std::filesystem::path& path, const std::string& why) {
  // Links are followed; a folder of that name counts as present, with its own length.
  struct stat meta {};
  // Any stat failure, not just a missing file, gives "exists": false and size 0.
  const bool exists = ::stat(path.c_str(), &meta) == 0;
  Json out = Json::object();
  out["name"] = name;
  out["path"] = text::utf8_lossy(path.string());
  out["exists"] = exists;
  out["size"] = exists ? static_cast<std::uint64_t>(meta.st_size) : std::uint64_t{0};
  out["why"] = why;
  return out;
}

// A receipt is a line of JSON; anything much larger at its name is not ours.
constexpr off_t kReceiptMost = 64 * 1024;

// Ends in a colon and a space because the system's error text is appended to it.
constexpr const char* kOpenFailed = "파일을 읽지 못했습니다. 권한을 확인하세요: ";
constexpr const char* kNotRegular = "백업 항목이 파일이 아닙니다. 원본 파일을 확인하세요.";
constexpr const char* kRecordFailed =
    "백업 파일은 저장했지만 완료 시각을 기록하지 못했습니다. 설정 폴더 권한을 확인하세요.";

// Seconds since 1970, with a clock set earlier than that read as 0, so "at" in a record is not
// negative.
std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

using Fd = unique_fd::Fd;

// Parsing runs with exceptions off, so broken text comes back as a discarded value and becomes
// null here. The "dest" is rebased only in the returned value; the file on disk keeps what was
// written.
Json record(const std::filesystem::path& path) {
  auto content = atomic_file::read(path);
  if (!content) return nullptr;
  Json parsed = Json::parse(*content, nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  return rebase_dest(std::move(parsed));
}

}  // namespace

const char* const kBusy = "다른 백업이 진행 중입니다. 끝난 뒤 다시 눌러 주세요.";
const char* const kNotAFolder = "폴더가 아닙니다. 저장할 폴더를 고르세요.";

std::vector<ManifestEntry> manifest() {
  // Asked on each call and not cached, so the paths follow whatever folder the app uses at that
  // moment.
  const auto folder = paths::app_dir();
  std::vector<ManifestEntry> rows;
  for (const Row& row : kRows)
    rows.push_back({row.name, folder / row.name, row.description});
  return rows;
}

Json rebase_dest(Json value) {
  // The contains() test must come before the indexing: on a mutable object, value["dest"] would
  // insert a null member and change a record that had none.
  if (!value.is_object() || !value.contains("dest") || !value["dest"].is_string()) return value;
  const auto& resolved = paths::resolved_default();
  value["dest"] =
      app_dir_move::rebase_path_str(value["dest"].get<std::string>(), resolved.legacy, resolved.folder);
  return value;
}

Json backup_survey() {
  Json items = Json::array();
  // The wallet comes first, ahead of the manifest rows, and is described by the same item() shape.
  items.push_back(item(kWalletName, paths::vezav_dir() / kWalletName, kWalletWhy));
  for (const ManifestEntry& row : manifest())
    items.push_back(item(row.name, row.path, row.description));
  Json excluded = Json::array();
  for (const Row& row : kExcluded)
    excluded.push_back(Json{{"name", row.name}, {"why", row.description}});
  Json out = Json::object();
  out["items"] = std::move(items);
  out["excluded"] = std::move(excluded);
  out["last"] = last_backup();
  out["automatic"] = record(paths::app_file("backup-auto-status.json"));
  return out;
}

}  // namespace backup

namespace backup {

// The type check uses fstat on the open descriptor, so it concerns the very file that is then
// hashed, even if the name is pointed elsewhere in between. The size returned is the count of
// bytes summed, not the length from the metadata.
Result<FileDigest> file_digest(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.get() < 0) return fail(kOpenFailed + file_ops::describe(errno));
  struct stat meta {};
  if (::fstat(file.get(), &meta) != 0) return fail(file_ops::describe(errno));
  if (!S_ISREG(meta.st_mode)) return fail(kNotRegular);
  const auto sum = digest::sum_file(file.get());
  if (!sum) return fail(file_ops::describe(sum.error()));
  return FileDigest{sum->size, hex::encode(sum->sha256)};
}

std::string day_text(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  // Whole days since 1970: 86399 / 86400 is 0, giving 1970-01-01, and 86400 / 86400 is 1, giving
  // 1970-01-02.
  const civil::Date date = civil::civil_from_days(unix_seconds / 86400);
  char out[32];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(date.y),
                static_cast<long long>(date.m), static_cast<long long>(date.d));
  return out;
}

std::string today() { return day_text(now_seconds()); }

std::filesystem::path documents_dir() {
  const auto home = paths::home();
  std::vector<std::filesystem::path> candidates{home / "Documents", home / "문서"};
  if (const char* onedrive = std::getenv("OneDrive")) candidates.push_back(std::filesystem::path(onedrive) / "Documents");
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The error_code form keeps an unreadable candidate from throwing; it simply counts as no
    // folder and the next one is tried.
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
  }
  return home / "Documents";
}

std::filesystem::path default_backup_parent() {
  const auto documents = documents_dir();
  std::error_code ec;
  // The result of make_dirs is dropped on purpose: the second is_directory test decides, whatever
  // the reason the folder is or is not there.
  if (!std::filesystem::is_directory(documents, ec)) (void)atomic_file::make_dirs(documents);
  if (std::filesystem::is_directory(documents, ec)) return documents;
  return paths::home();
}

std::string backup_readme(const std::vector<Json>& records) {
  std::string names;
  for (const Json& r : records) {
    // Records that are not objects, or have no string "name", are left out of the list without an
    // error.
    if (!r.is_object()) continue;
    const auto it = r.find("name");
    if (it == r.end() || !it->is_string()) continue;
    if (!names.empty()) names += '\n';
    names += it->get<std::string>();
  }
  std::string out = "Sablewick Desktop backup\n\nIncluded files / 포함한 파일:\n";
  out += names;
  out += "\n\n";
  out += "Not included / 포함하지 않음: blockchain, IPFS media, browser/PWA wallet and files, AI API keys.\n";
  out += "공개 장부, IPFS 파일창고 원본, 브라우저/PWA 지갑과 파일, AI API 키는 별도로 보관하세요.\n";
  out += "\n";
  out += "Restore / 되돌리기: 앱의 [이 컴퓨터] → [되돌리기]에서 이 백업을 고르세요.\n";
  out += "다른 컴퓨터에서는 백업 암호 또는 백업 열쇠가 필요합니다. 지갑 복구 단어와는 다릅니다.\n";
  out += "지갑을 복원하기 전에 Ravencoin 노드를 완전히 종료하세요. 같은 지갑을 여러 컴퓨터에서 동시에 사용하지 마세요.\n";
  return out;
}

// For "/mnt/a/x.zip" this gives "/mnt/a/.x.zip.complete.json". The search for backups builds the
// name through this function too, so a change here makes receipts already on disk unfindable.
std::filesystem::path receipt_path(const std::filesystem::path& file) {
  std::string name = ".";
  name += file.filename().string();
  name += ".complete.json";
  return file.parent_path() / name;
}

// The receipt's shape is checked before the file is hashed, so a malformed receipt costs no read
// of a possibly large archive. The size must be held as an unsigned number: a negative or
// fractional one fails. The hash is compared as exact text, so upper-case digits do not match.
bool matching_receipt_value(const std::filesystem::path& file, const Json& receipt) {
  if (!receipt.is_object()) return false;
  const auto size = receipt.find("size");
  const auto sha = receipt.find("sha256");
  if (size == receipt.end() || !size->is_number_unsigned()) return false;
  if (sha == receipt.end() || !sha->is_string()) return false;
  const auto digest = file_digest(file);
  return digest && size->get<std::uint64_t>() == digest->size && sha->get<std::string>() == digest->sha256;
}

std::optional<Json> matching_receipt(const std::filesystem::path& file) {
  const auto path = receipt_path(file);
  // Bounded and not through a link: the receipt lies on a drive others write to.
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (fd.get() < 0) return std::nullopt;
  struct stat meta {};
  // The length is bounded before the buffer is allocated from it; exactly 64 KiB still passes.
  if (::fstat(fd.get(), &meta) != 0 || !S_ISREG(meta.st_mode) || meta.st_size > kReceiptMost) return std::nullopt;
  std::string text(static_cast<std::size_t>(meta.st_size), '\0');
  std::size_t have = 0;
  // read() may return less than asked, so the loop goes on until the buffer is full. An
  // interrupted call is repeated; end of file or an error stops it, and the resize below drops the
  // unfilled tail so that no zero bytes reach the parser.
  while (have < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  auto parsed = json_in::parse(text);
  if (!parsed || !matching_receipt_value(file, *parsed)) return std::nullopt;
  return std::move(*parsed);
}

// Call it only once the backup itself is stored, because the failure sentence tells the owner that
// the backup was saved and only the time was not. Both failures, making the folder and writing the
// file, give that same sentence.
Result<void> record_backup(const std::filesystem::path& dest, std::uint64_t count) {
  Json out = Json::object();
  out["at"] = now_seconds();
  out["dest"] = text::path_text(dest);
  out["count"] = count;
  const auto folder = paths::app_dir();
  if (!atomic_file::make_dirs(folder)) return fail(kRecordFailed);
  if (!atomic_file::write(folder / "backup-last.json", out.dump())) return fail(kRecordFailed);
  return {};
}

Json last_backup() { return record(paths::app_file("backup-last.json")); }

}  // namespace backup
