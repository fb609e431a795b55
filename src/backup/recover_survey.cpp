#include "backup/recover_survey.h"

#include <cstdint>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/recover_open.h"
#include "backup/restore_files.h"
#include "backup/restore_lock.h"
#include "common/json_in.h"
#include "common/text.h"
#include "shell/lib.h"

namespace recover {

namespace fs = std::filesystem;

namespace survey_detail {
namespace {

// A backup's small JSON files are read whole; one larger than this is no file
// this program wrote, and reading it would only spend memory.
constexpr std::uintmax_t kMaxRead = 64ULL * 1024 * 1024;

bool present(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

// The document in a UTF-8 JSON file, or nothing for any failure. A folder
// surveyed where it lies may hold links, pipes or devices under these names:
// only a regular file is read, without waiting on an open, and never past
// the cap, however it grows meanwhile.
std::optional<Json> read_doc(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  restore_files::OpenFile held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxRead)
    return std::nullopt;
  std::string body;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
    if (body.size() > kMaxRead) return std::nullopt;
  }
  if (!text::utf8_valid(body)) return std::nullopt;
  auto doc = json_in::parse(body);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<std::size_t> count_of(const fs::path& file, const char* key) {
  auto doc = read_doc(file);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find(key);
  if (it == doc->end() || !it->is_array()) return std::nullopt;
  return it->size();
}

// Bytes in a unit (2^10 or 2^20) with one decimal, an exact half going to the
// even digit.
std::string in_tenths(std::uint64_t bytes, std::uint64_t unit, const char* name) {
  const std::uint64_t low = (bytes % unit) * 10;  // below 2^24: no overflow
  std::uint64_t q = (bytes / unit) * 10 + low / unit;
  const std::uint64_t r = low % unit;
  if (r * 2 > unit || (r * 2 == unit && (q & 1))) ++q;
  const auto whole = static_cast<std::uint64_t>(q / 10);
  const auto tenth = static_cast<unsigned>(q % 10);
  return std::to_string(whole) + "." + std::to_string(tenth) + " " + name;
}

// Bytes in MB (2^20) with one decimal; a size that would read "0.0 MB" (a new
// wallet's 1.38 KB, say) is written in KB instead, so it never reads as empty.
std::string megabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes <= kMiB / 20) return in_tenths(bytes, 1024, "KB");
  return in_tenths(bytes, kMiB, "MB");
}

Json row(const char* key, const char* what, std::string detail, const char* why) {
  Json r = Json::object();
  r["key"] = key;
  r["what"] = what;
  r["detail"] = std::move(detail);
  r["why"] = why;
  return r;
}

// The last component of the chosen path without its last extension: the
// date of a generation folder, "x.zip" of "x.zip.ztlock".
std::string day_of(const std::string& folder) {
  std::string_view rest = folder;
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == ".") {
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
      if (rest.empty()) return "";
      continue;
    }
    if (last.empty() || last == "..") return "";
    const auto dot = last.rfind('.');
    const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? last : last.substr(0, dot);
    return text::utf8_lossy(stem);
  }
}

}  // namespace
}  // namespace survey_detail

Json survey_opened(const std::string& folder, const fs::path& opened) {
  using namespace survey_detail;
  Json items = Json::array();

  struct stat wallet {};
  if (::stat((opened / "wallet.dat").c_str(), &wallet) == 0 && wallet.st_size > 0)
    items.push_back(row("wallet", "지갑", megabytes(static_cast<std::uint64_t>(wallet.st_size)),
                        "잔액과 자산의 열쇠입니다"));

  if (auto shop = read_doc(opened / "shop.json")) {
    std::string name = "(이름 없음)";
    std::size_t menu = 0;
    if (shop->is_object()) {
      if (auto it = shop->find("name"); it != shop->end() && it->is_string() && !it->get<std::string>().empty())
        name = it->get<std::string>();
      if (auto it = shop->find("menu"); it != shop->end() && it->is_array()) menu = it->size();
    }
    items.push_back(row("shop", "가게", name + " · 메뉴 " + std::to_string(menu) + "개",
                        present(opened / "shopkey.json") ? "간판·메뉴·가격·사진 · 장터에 올리는 열쇠"
                                                         : "간판·메뉴·가격·사진"));
  }

  struct Counted {
    const char* key;
    const char* file;
    const char* field;
    const char* what;
    const char* unit;
    const char* why;
  };
  static constexpr Counted kCounted[] = {
      {"passes", "passes.json", "passes", "회원", "명", "이름·기간·남은 횟수"},
      {"create", "create_history.json", "entries", "만든 기록", "건",
       "증명서 받는 사람 이름·다시 인쇄 — 공개 장부에는 없습니다"},
      {"tickets", "tickets.json", "tickets", "이용권", "장", "카운터에서 판 표 — 잃으면 손님이 산 표가 사라집니다"},
      {"bookings", "bookings.json", "bookings", "예약", "건", "잃으면 손님은 오는데 가게가 모릅니다"},
      {"sessions", "sessions.json", "sessions", "수업", "개 회차", "신청자와 대기자"},
  };
  for (const auto& c : kCounted)
    if (auto n = count_of(opened / c.file, c.field)) items.push_back(row(c.key, c.what, std::to_string(*n) + c.unit, c.why));

  struct Present {
    const char* key;
    const char* file;
    const char* what;
    const char* why;
  };
  static constexpr Present kPresent[] = {
      {"fills", "fills.json", "발송 기록", "이게 없으면 복구 뒤 같은 자산을 한 번 더 보냅니다"},
      {"orders", "orders.json", "주문 주소", "손님이 적은 받을 주소"},
      {"sweep", "sweep.json", "자동 송금", "금고로 옮기는 설정"},
  };
  for (const auto& p : kPresent)
    if (present(opened / p.file)) items.push_back(row(p.key, p.what, "있음", p.why));

  const bool empty = items.empty();
  Json answer = Json::object();
  answer["folder"] = folder;
  answer["day"] = day_of(folder);
  answer["items"] = std::move(items);
  answer["empty"] = empty;
  answer["note"] = empty ? "이 폴더에는 되돌릴 것이 없습니다. 다른 폴더를 고르세요." : "되돌리기 전에 위 숫자가 맞는지 봐 주세요.";
  return answer;
}

Result<Json> restore_survey(const std::string& folder, const std::optional<std::string>& pass) {
  auto admitted = RestoreOperation::begin();
  if (!admitted) return fail(admitted.error());
  auto opened = unpack_with(folder, pass.value_or(std::string()));
  if (!opened) return fail(opened.error());
  return survey_opened(folder, *opened);
}

void register_survey_commands(lib::Table& t) {
  // Opening a locked backup stretches a key and reads the whole file: off the
  // window thread, though the command stays synchronous.
  t.sync_blocking("restore_survey", {"folder", "pass"},
                  [](std::string folder, std::optional<std::string> pass) { return restore_survey(folder, pass); });
}

}  // namespace recover
