#include "backup/recover_apply.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <istream>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/backup_folders.h"
#include "backup/claim_texts.h"
#include "backup/recover_open.h"
#include "backup/restore_files.h"
#include "backup/restore_lock.h"
#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/rt.h"

namespace recover {
namespace {

namespace fs = std::filesystem;
using restore_files::OpenFile;
using restore_files::RestoreError;
using restore_files::UnpackReport;
using Sha = std::array<std::uint8_t, 32>;

constexpr std::string_view kWalletNote = "노드를 켜면 적용됩니다. 지갑의 유효성은 노드가 확인합니다.";
constexpr std::string_view kNoteComplete = "앱을 다시 켜면 되돌린 내용이 보입니다.";
constexpr std::string_view kNotePartial = "일부만 되돌렸습니다. 실패한 항목과 이전 파일 위치를 확인해 주세요.";
constexpr std::string_view kNoteNothing = "되돌린 항목이 없습니다. 실패한 항목을 확인하고 다시 시도해 주세요.";
constexpr std::string_view kCleanupWarning =
    "복원 임시 파일을 지우지 못했습니다. 이 컴퓨터를 안전하게 보관하고 다시 정리해 주세요: ";
constexpr std::string_view kRecordDisagrees =
    "백업 내용이 완료 기록과 다릅니다. 현재 파일은 바꾸지 않았습니다. 다른 백업을 골라 주세요.";
constexpr std::string_view kNoSession = "복원 잠금을 다시 확인해 주세요.";
constexpr std::string_view kFoldersMoved =
    "복원 중 대상 폴더 설정이 바뀌었습니다. 대상 폴더를 확인하고 다시 시도해 주세요.";
constexpr std::string_view kNodeAnswers = "노드가 응답하고 있습니다. 노드를 완전히 종료한 뒤 다시 시도해 주세요.";

constexpr std::string_view kNoFolder = "대상 폴더를 다시 골라 주세요.";
constexpr std::string_view kNoFileName = "대상 파일 이름을 확인해 주세요.";
constexpr std::string_view kEmptySource = "백업 파일이 비어 있습니다. 다른 백업을 골라 주세요.";
constexpr std::string_view kSameAsCurrent = "백업과 현재 파일이 같습니다. 다른 백업을 골라 주세요.";
constexpr std::string_view kNotJson = "백업 문서가 올바른 JSON이 아닙니다. 다른 백업을 골라 주세요.";
constexpr std::string_view kSourceOrFolderMoved =
    "복원 중 원본이나 대상 폴더가 바뀌었습니다. 파일을 확인하고 다시 시도해 주세요.";
constexpr std::string_view kCurrentChanged = "현재 파일이 복원 중 바뀌었습니다. 작업을 끝낸 뒤 다시 시도해 주세요.";
constexpr std::string_view kTargetAppeared = "대상에 새 파일이 생겼습니다. 현재 파일을 확인한 뒤 다시 시도해 주세요.";
constexpr std::string_view kPreparedChanged = "복원 준비본이 바뀌었습니다. 다른 저장 위치에서 다시 시도해 주세요.";
constexpr std::string_view kAfterSwapDiffers =
    "교체 후 파일을 확인하지 못했습니다. 보존한 이전 파일로 확인하기 전에는 노드를 켜지 마세요.";
constexpr std::string_view kCleanupNeeded = "; 임시 파일 정리가 필요합니다: ";
constexpr std::string_view kNoSideName = "보존 파일 자리를 만들지 못했습니다. 저장 공간을 확인해 주세요.";
constexpr std::string_view kCopyDiffers = "복사한 내용이 원본과 다릅니다. 다른 백업이나 저장 장치를 확인해 주세요.";
// A file system without an atomic exchange (FAT, many FUSE mounts) refuses
// it before anything changes; say so rather than fall back to a non-atomic swap.
constexpr std::string_view kNoExchange =
    "이 저장 장치는 파일을 한 번에 맞바꿀 수 없어 바꾸지 않았습니다. 다른 폴더에서 다시 시도해 주세요: ";

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kSideTries = 64;

std::atomic<std::uint64_t> g_side_counter{0};

file_ops::Ops& ops() { return restore_lock::ops(); }

std::string sys_text(int negated) { return file_ops::describe(-negated); }

// One restorable item, in processing order.
struct Row {
  std::string_view key;
  std::string_view file;
  std::string_view what;
  bool skip_when_missing;
};

constexpr Row kShopRows[] = {
    {"shop", "shop.json", "가게", false},
    {"shop", "shopkey.json", "가게 간판 열쇠", true},
    {"passes", "passes.json", "회원", false},
    {"tickets", "tickets.json", "이용권", false},
    {"bookings", "bookings.json", "예약", false},
    {"sessions", "sessions.json", "수업", false},
    {"orders", "orders.json", "주문 주소", false},
    {"fills", "fills.json", "발송 기록", false},
    {"sweep", "sweep.json", "자동 송금 설정", false},
    {"create", "create_history.json", "만든 기록", true},
};

bool has_key(const std::vector<std::string>& keys, std::string_view key) {
  for (const auto& k : keys)
    if (k == key) return true;
  return false;
}

std::expected<struct ::stat, int> lstat_of(const fs::path& path) {
  struct ::stat st {};
  if (const int r = ops().stat_at(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW); r != 0) return std::unexpected(r);
  return st;
}

// SHA-256 of a whole open file, from its start.
std::expected<Sha, std::string> digest_fd(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(sys_text(-errno));
  digest::Sha256 sha;
  std::vector<char> buf(kChunk);
  for (;;) {
    const long n = ops().read_some(fd, buf.data(), buf.size());
    if (n < 0) return std::unexpected(sys_text(static_cast<int>(n)));
    if (n == 0) break;
    sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return sha.finish();
}

std::expected<Sha, std::string> digest_path(const fs::path& path) {
  auto file = restore_files::regular_file(path);
  if (!file) return std::unexpected(file.error());
  return digest_fd(file->fd());
}

std::string path_text(const fs::path& p) { return text::path_text(p); }

// ---- Writers held across a swap ----

std::mutex g_writers_lock;
std::map<int, HeldWriter> g_writers;
int g_next_writer = 0;

// Holds every registered writer for its life; the writers reload from disk
// when it ends.
class WritersHeld {
 public:
  WritersHeld() {
    std::lock_guard hold(g_writers_lock);
    for (const auto& [id, writer] : g_writers) {
      if (writer.hold) writer.hold();
      held_.push_back(writer);
    }
  }
  ~WritersHeld() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
      if (it->reload) it->reload();
  }
  WritersHeld(const WritersHeld&) = delete;
  WritersHeld& operator=(const WritersHeld&) = delete;

 private:
  std::vector<HeldWriter> held_;
};

// ---- Merging the records a restore must never shrink ----

// Nesting deeper than any shop file has is refused before parsing, so a
// hostile backup cannot run the parser's recursion out of stack.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

constexpr int kMaxNesting = restore_files::kMaxJsonNesting;

std::optional<std::string> read_text_file(const fs::path& path) {
  auto file = restore_files::regular_file(path);
  if (!file) return std::nullopt;
  std::string text;
  std::vector<char> buf(kChunk);
  for (;;) {
    const long n = ops().read_some(file->fd(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text || !nesting_within(*text, kMaxNesting)) return std::nullopt;
  try {
    return Json::parse(*text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Whether the file reads as the JSON read_json_file would take, without
// building it: an ordered object of many keys (a big "orders.json") costs
// its builder a look through every key before it for each one.
bool is_json_file(const fs::path& path) {
  auto text = read_text_file(path);
  return text && nesting_within(*text, kMaxNesting) && Json::accept(*text);
}

bool fills_shape(const Json& doc) {
  if (!doc.is_object()) return false;
  for (const auto& [address, day] : doc.items())
    if (!day.is_number_integer()) return false;
  return true;
}

bool orders_shape(const Json& doc) {
  if (!doc.is_object()) return false;
  const auto list = doc.find("orders");
  return list != doc.end() && list->is_array();
}

// The entry's address, viewed inside the entry; empty when it has none.
std::string_view order_address(const Json& entry) {
  if (!entry.is_object()) return {};
  const auto a = entry.find("address");
  return a != entry.end() && a->is_string() ? std::string_view(a->get_ref<const std::string&>()) : std::string_view();
}

// The claims merged from both documents built whole: the backup's entries in
// their order, the first of an address the current one also claims taking
// the current (last) claim, then the current claims of other addresses.
std::optional<std::string> merged_claims_whole(Json old, Json& now) {
  {
    if (!orders_shape(old) || !orders_shape(now)) return std::nullopt;
    // The backup's document is taken over as it is and the current claims
    // moved into its list. Addresses are looked up through views into the
    // entries the list holds (a hash map: a claims file has hundreds of
    // thousands), and a replaced entry's view is renewed from its successor.
    Json merged = std::move(old);
    Json& list = merged["orders"];
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(list.size() + now["orders"].size());
    for (std::size_t i = 0; i < list.size(); ++i)
      if (auto a = order_address(list[i]); !a.empty()) at.emplace(a, i);
    for (auto& entry : now["orders"]) {
      const auto a = order_address(entry);
      if (a.empty()) continue;
      if (auto found = at.find(a); found != at.end()) {
        const std::size_t i = found->second;
        auto node = at.extract(found);
        list[i] = std::move(entry);
        node.key() = order_address(list[i]);
        at.insert(std::move(node));
      } else {
        list.push_back(std::move(entry));
        at.emplace(order_address(list.back()), list.size() - 1);
      }
    }
    return merged.dump(2);
  }
}

// nlohmann's own writer, setting values `depth` spaces deep as its dump(2)
// sets them inside a document, straight into `out`.
class Writer {
 public:
  explicit Writer(std::string& out) : writer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ') {}
  void write(const Json& value, unsigned depth) { writer_.dump(value, true, false, 2, depth); }

 private:
  nlohmann::detail::serializer<Json> writer_;
};

// The current claims read as texts, with each address's last claim and the
// addresses in the order first seen, found once (on the thread that read
// them, while the backup is unpacked). Not moved once made: the index views
// the addresses the texts hold.
struct IndexedClaims {
  claim_texts::Claims claims;
  std::unordered_map<std::string_view, std::size_t> last;
  // Each address's place in `last`, in the order first seen.
  std::vector<const std::size_t*> first_seen;
  // Whether the entry at that place is its address's last claim.
  std::vector<bool> is_last;

  explicit IndexedClaims(claim_texts::Claims read) : claims(std::move(read)), is_last(claims.size(), false) {
    last.reserve(claims.size());
    for (std::size_t i = 0; i < claims.size(); ++i) {
      const auto a = claims.address(i);
      if (a.empty()) continue;
      auto [at, fresh] = last.try_emplace(a, i);
      if (fresh) {
        first_seen.push_back(&at->second);
      } else {
        is_last[at->second] = false;
        at->second = i;
      }
      is_last[i] = true;
    }
  }
  IndexedClaims(const IndexedClaims&) = delete;
  IndexedClaims& operator=(const IndexedClaims&) = delete;
};

using Indexed = std::unique_ptr<IndexedClaims>;

Indexed indexed(std::optional<claim_texts::Claims> read) {
  if (!read) return nullptr;
  return std::make_unique<IndexedClaims>(std::move(*read));
}

// The merged list's entries in their order, exactly as merged_claims_whole
// lists them, from both documents read as texts (set_merged_claims then
// writes the file as it does). Nothing when either is not the expected shape.
std::optional<std::vector<std::string_view>> merged_claims(const claim_texts::Claims& backup,
                                                            const IndexedClaims& current) {
  const claim_texts::Claims& now = current.claims;
  if (!orders_shape(backup.doc) || !orders_shape(now.doc)) return std::nullopt;
  // Whether a backup entry took the current claim at that place.
  std::vector<bool> taken(now.size(), false);

  // The merged entries in their order. The first backup entry of a current
  // address takes its current claim.
  // A current file is mostly the backup's list with claims added, so the
  // current entry after the one last matched is looked at first: when it
  // holds the address and is that address's last claim, it is what the
  // index would find.
  std::vector<std::string_view> merged;
  merged.reserve(backup.size() + current.first_seen.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < backup.size(); ++i) {
    const auto a = backup.address(i);
    std::string_view entry = backup.text(i);
    if (!a.empty()) {
      std::optional<std::size_t> claim;
      if (next < now.size() && current.is_last[next] && now.address(next) == a) {
        claim = next;
      } else if (auto c = current.last.find(a); c != current.last.end()) {
        claim = c->second;
      }
      if (claim && !taken[*claim]) {
        taken[*claim] = true;
        entry = now.text(*claim);
        next = *claim + 1;
      }
    }
    merged.push_back(entry);
  }
  for (const std::size_t* last : current.first_seen)
    if (!taken[*last]) merged.push_back(now.text(*last));
  return merged;
}

// The merged document: the backup's document around the list, as the writer
// sets it, with the merged entries as the list. Handed to `put` a piece at a
// time as it is set.
void set_merged_claims(const claim_texts::Claims& backup, const std::vector<std::string_view>& merged,
                       const atomic_file::Put& put) {
  constexpr std::size_t kPiece = 1 << 20;
  std::string out;
  out.reserve(kPiece + 4096);
  auto hand_over = [&out, &put](bool all) {
    if (all || out.size() >= kPiece) {
      put(out);
      out.clear();
    }
  };

  Writer out_writer(out);
  out += "{";
  bool first = true;
  for (auto it = backup.doc.begin(); it != backup.doc.end(); ++it) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += Json(it.key()).dump();
    out += ": ";
    if (it.key() != "orders") {
      out_writer.write(it.value(), 2);
      hand_over(false);
    } else if (merged.empty()) {
      out += "[]";
    } else {
      out += "[";
      for (std::size_t i = 0; i < merged.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        out += merged[i];
        hand_over(false);
      }
      out += "\n  ]";
    }
  }
  out += "\n}";
  hand_over(true);
}

// Whether a document read as texts must be read whole for its merge instead.
bool read_whole(const claim_texts::Claims& claims) { return claims.twice || claims.doubled; }

// A job on a thread of its own that hands its answer over through the
// promise it is given, so what it built for it (a parsed claims document
// takes a fifth of a second to free) is freed after the caller has the
// answer. The thread is joined when the Worker goes.
template <typename T>
class Worker {
 public:
  template <typename Job>
  explicit Worker(Job job) {
    std::promise<T> promise;
    answer_ = promise.get_future();
    thread_ = std::jthread([job = std::move(job), promise = std::move(promise)]() mutable {
      try {
        job(promise);
      } catch (...) {
        try {
          promise.set_exception(std::current_exception());
        } catch (const std::future_error&) {
          // The answer was handed over before the failure.
        }
      }
    });
  }
  T get() { return answer_.get(); }

 private:
  std::future<T> answer_;
  std::jthread thread_;
};

// The current claims as read at the start of a restore, with the file held
// open, so they can be proved to be what the file holds when the merge takes
// them.
struct CurrentClaims {
  Indexed claims;  // nothing: no such file, or no JSON
  OpenFile file;
  Sha digest{};
};

CurrentClaims read_current_claims(const fs::path& path) {
  CurrentClaims read;
  auto file = restore_files::regular_file(path);
  if (!file) return read;
  std::string text;
  // Sized once from the file, so the text is not copied as it grows.
  if (struct stat st {}; ops().fstat(file->fd(), &st) == 0 && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<char> buf(kChunk);
  for (;;) {
    const long n = ops().read_some(file->fd(), buf.data(), buf.size());
    if (n < 0) return read;
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  read.digest = digest::sha256(text);
  read.file = std::move(*file);
  read.claims = indexed(claim_texts::read(text, kMaxNesting));
  return read;
}

std::optional<claim_texts::Claims> read_claims_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  return claim_texts::read(*text, kMaxNesting);
}

// The claims read early, when the path still names that file and it still
// holds the bytes read; else the file read now (a save came between).
Indexed claims_now(CurrentClaims early, const fs::path& path) {
  if (early.claims) {
    auto same = restore_lock::same_file_at(early.file.fd(), path);
    auto digest = digest_fd(early.file.fd());
    if (same && *same && digest && *digest == early.digest) return std::move(early.claims);
  }
  return indexed(read_claims_file(path));
}

}  // namespace

namespace restore_files {

// What a restore starts reading before it unpacks the backup: the current
// claims, the longer of the two documents their merge reads.
struct EarlyReads {
  std::optional<Worker<CurrentClaims>> claims;
  // The backup's claims, read as they were unpacked (inside: nothing when
  // they were not JSON), once the reader has ended.
  std::optional<std::optional<claim_texts::Claims>> backup_claims;
  // Waits for the unpacking's check and reader of a file, which may still be
  // reading when the unpack ends (its check answers in the unpacked files).
  std::function<void(const std::string&)> wait_read;
};

Json apply(const fs::path& opened, const fs::path& data_folder, const fs::path& node_folder,
           const std::vector<std::string>& keys, bool node_answered, const std::map<std::string, Unpacked>* unpacked,
           EarlyReads* early);

}  // namespace restore_files

namespace {

using restore_files::EarlyReads;

void start_early_reads(EarlyReads& early, const fs::path& data_folder) {
  early.claims.emplace([path = data_folder / "orders.json"](std::promise<CurrentClaims>& answer) {
    answer.set_value(read_current_claims(path));
  });
}

// The backup's delivered set with every current mark kept (the later day of
// the two), and its claims with every current claim kept (the current one for
// an address in both): restoring an older file must not let automatic
// delivery send a sale again, nor forget where a paid asset must go. Nothing
// when there is nothing to merge (no current file, or either not the
// expected shape: then the backup's file goes in as it is and its own checks
// answer). Answered through `answer` before the documents read are freed.
// The merged text written as the prepared file beside its target, with its
// digest; or why it could not be written.
struct MergedFile {
  fs::path path;
  Sha digest{};
};
using Merged = std::optional<std::expected<MergedFile, std::string>>;

// Hands a merge's answer over: nothing to merge, or the text written (on the
// merge's own thread, while the rows before it are swapped). A text that
// cannot be written fails its row: the backup's file going in unmerged would
// drop the current claims.
class MergeAnswer {
 public:
  MergeAnswer(std::promise<Merged>& answer, fs::path side) : answer_(answer), side_(std::move(side)) {}
  void set_value(std::optional<std::string> merged) {
    if (!merged) return answer_.set_value(std::nullopt);
    if (auto written = atomic_file::write_new(side_, *merged, 0600); !written)
      return answer_.set_value(std::unexpected(written.error().message()));
    answer_.set_value(MergedFile{side_, digest::sha256(*merged)});
  }
  // The merged text set piece by piece by `make` as it is written.
  void set_made(const std::function<void(const atomic_file::Put&)>& make) {
    digest::Sha256 sha;
    auto written = atomic_file::write_new_pieces(
        side_,
        [&](const atomic_file::Put& put) {
          make([&](std::string_view piece) {
            sha.update(piece);
            put(piece);
          });
        },
        0600);
    if (!written) return answer_.set_value(std::unexpected(written.error().message()));
    answer_.set_value(MergedFile{side_, sha.finish()});
  }

 private:
  std::promise<Merged>& answer_;
  fs::path side_;
};

void merged_record(std::string_view file, const fs::path& backup, const fs::path& current, EarlyReads& early,
                   MergeAnswer& answer) {
  if (file == "orders.json") {
    std::optional<claim_texts::Claims> old;
    if (early.wait_read) early.wait_read("orders.json");
    if (early.backup_claims) {
      old = std::move(*early.backup_claims);
    } else {
      old = read_claims_file(backup);
    }
    Indexed now = early.claims ? claims_now(early.claims->get(), current) : indexed(read_claims_file(current));
    if (!now || !old) return answer.set_value(std::nullopt);
    if (!read_whole(*old) && !read_whole(now->claims)) {
      const auto merged = merged_claims(*old, *now);
      if (!merged) return answer.set_value(std::nullopt);
      return answer.set_made([&](const atomic_file::Put& put) { set_merged_claims(*old, *merged, put); });
    }
    // A name given twice: the documents as they build.
    auto whole = read_json_file(backup);
    auto whole_now = read_json_file(current);
    if (!whole || !whole_now) return answer.set_value(std::nullopt);
    return answer.set_value(merged_claims_whole(std::move(*whole), *whole_now));
  }
  auto now = read_json_file(current);
  if (!now) return answer.set_value(std::nullopt);
  auto old = read_json_file(backup);
  if (!old) return answer.set_value(std::nullopt);
  if (file == "fills.json") {
    if (!fills_shape(*old) || !fills_shape(*now)) return answer.set_value(std::nullopt);
    Json merged = std::move(*old);
    for (const auto& [address, day] : now->items()) {
      auto there = merged.find(address);
      if (there == merged.end() || there->get<std::int64_t>() < day.get<std::int64_t>()) merged[address] = day;
    }
    return answer.set_value(merged.dump());
  }
  answer.set_value(std::nullopt);
}

}  // namespace

int add_writer(HeldWriter writer) {
  std::lock_guard hold(g_writers_lock);
  const int id = g_next_writer++;
  g_writers.emplace(id, std::move(writer));
  return id;
}

void remove_writer(int id) {
  std::lock_guard hold(g_writers_lock);
  g_writers.erase(id);
}

namespace restore_files {

RestoreError error(std::string why) { return RestoreError{std::move(why), std::nullopt, false}; }

Result<Copied> copy_checked(const OpenFile& source, const fs::path& destination, std::string_view stage) {
  if (!destination.has_parent_path()) return fail("missing destination directory");
  if (!destination.has_filename()) return fail("missing destination name");
  const std::string name = text::utf8_lossy(destination.filename().string());
  const fs::path folder = destination.parent_path();
  int fd = -1;
  fs::path side;
  for (int i = 0; i < kSideTries && fd < 0; ++i) {
    side = folder / ("." + name + "." + std::string(stage) + "-" + std::to_string(::getpid()) + "-" +
                     std::to_string(g_side_counter.fetch_add(1)));
    fd = ops().open_at(AT_FDCWD, side, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd == -EEXIST) continue;
    if (fd < 0) return fail(sys_text(fd));
  }
  if (fd < 0) return fail(std::string(kNoSideName));
  restore_lock::Fd out(fd);
  auto failed = [&](std::string why) -> Result<Copied> {
    out.reset();
    if (const int r = ops().unlink(side); r != 0)
      why += std::string(kCleanupNeeded) + side.string() + " (" + sys_text(r) + ")";
    return fail(std::move(why));
  };
  if (const int r = ops().chmod_fd(fd, 0600); r != 0) return failed(sys_text(r));
  if (::lseek(source.fd(), 0, SEEK_SET) < 0) return failed(sys_text(-errno));
  digest::Sha256 sha;
  std::vector<char> buf(kChunk);
  for (;;) {
    const long n = ops().read_some(source.fd(), buf.data(), buf.size());
    if (n < 0) return failed(sys_text(static_cast<int>(n)));
    if (n == 0) break;
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    if (const int r = file_ops::write_all(ops(), fd, piece); r != 0) return failed(sys_text(r));
    sha.update(piece);
  }
  // The disk writes the copy while both are read back; the flush then
  // waits for what is left.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const Sha g = sha.finish();
  auto back = digest_fd(fd);
  if (!back) return failed(back.error());
  auto again = digest_fd(source.fd());
  if (!again) return failed(again.error());
  if (*back != g || *again != g) return failed(std::string(kCopyDiffers));
  if (const int r = ops().sync_file(fd); r != 0) return failed(sys_text(r));
  return Copied{side, g};
}

std::expected<void, std::string> sync_directory(const fs::path& folder) {
  auto dir = restore_lock::open_directory(folder);
  if (!dir) return std::unexpected(dir.error().message());
  if (const int r = ops().sync_file(dir->get()); r != 0) return std::unexpected(sys_text(r));
  return {};
}

std::expected<void, std::string> replace(int dir, const fs::path& prepared, const fs::path& target, bool target_exists,
                                         std::optional<fs::path>& previous, bool& changed) {
  const fs::path r_name = prepared.filename();
  const fs::path t_name = target.filename();
  if (target_exists) {
    if (const int r = ops().rename_at2(dir, r_name, dir, t_name, RENAME_EXCHANGE); r != 0) {
      if (r == -EINVAL || r == -EPERM || r == -ENOSYS || r == -EOPNOTSUPP)
        return std::unexpected(std::string(kNoExchange) + sys_text(r));
      return std::unexpected(sys_text(r));
    }
    changed = true;
    previous = prepared;
    // The old file now carries the prepared name: private, and durable.
    const int fd = ops().open_at(dir, r_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(sys_text(fd));
    restore_lock::Fd old(fd);
    if (const int r = ops().chmod_fd(fd, 0600); r != 0) return std::unexpected(sys_text(r));
    if (const int r = ops().sync_file(fd); r != 0) return std::unexpected(sys_text(r));
    return {};
  }
  if (const int r = ops().link_at(dir, r_name, dir, t_name); r != 0) {
    if (r == -EPERM || r == -ENOSYS || r == -EOPNOTSUPP) return std::unexpected(std::string(kNoExchange) + sys_text(r));
    return std::unexpected(sys_text(r));
  }
  changed = true;
  if (const int r = ops().unlink_at(dir, r_name, 0); r != 0) return std::unexpected(sys_text(r));
  return {};
}

namespace {

struct Current {
  OpenFile file;
  fs::path path;
};

// Gives the current file a second hidden name beside it, as the file opened
// and checked (the name is linked, then proved to be that file). Nothing
// when the file system makes no second names: the caller copies instead.
std::optional<Result<fs::path>> link_before(int dir, const Current& current, const fs::path& target) {
  const std::string name = text::utf8_lossy(target.filename().string());
  fs::path side;
  int r = -EEXIST;
  for (int i = 0; i < kSideTries && r == -EEXIST; ++i) {
    side = target.parent_path() / ("." + name + ".before-restore-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(g_side_counter.fetch_add(1)));
    r = ops().link_at(dir, target.filename(), dir, side.filename());
  }
  if (r == -EEXIST) return Result<fs::path>(fail(std::string(kNoSideName)));
  if (r == -EPERM || r == -EMLINK || r == -EOPNOTSUPP || r == -ENOSYS || r == -EXDEV) return std::nullopt;
  if (r != 0) return Result<fs::path>(fail(sys_text(r)));
  auto same = restore_lock::same_file_at(current.file.fd(), side);
  if (!same || !*same) {
    std::string why(kCurrentChanged);
    if (const int u = ops().unlink_at(dir, side.filename(), 0); u != 0)
      why += std::string(kCleanupNeeded) + side.string() + " (" + sys_text(u) + ")";
    return Result<fs::path>(fail(std::move(why)));
  }
  return Result<fs::path>(side);
}

// The switch of one prepared file and the checks around it.
// `moved`: the source itself became the prepared file, so the checks of the
// prepared file below stand for those of the source.
std::expected<void, std::string> swap(const fs::path& source, const OpenFile& opened, const fs::path& d,
                                      const fs::path& f, const restore_lock::Fd& dir, const fs::path& target,
                                      const std::optional<Current>& current, const Copied& prepared, bool json,
                                      const std::optional<Owned>& owned, bool moved, Keep keep,
                                      const StillAllowed& still_allowed, std::optional<fs::path>& previous,
                                      bool& changed) {
  // A file already proved JSON as it was written is not read again for it:
  // the digest checked before the switch shows it still holds those bytes.
  const bool proved = owned && owned->json && owned->digest == prepared.digest;
  if (json && proved && !*owned->json) return std::unexpected(std::string(kNotJson));
  if (json && !proved) {
    if (!is_json_file(prepared.path)) {
      if (auto check = regular_file(prepared.path); !check) return std::unexpected(check.error());
      return std::unexpected(std::string(kNotJson));
    }
  }
  Sha kept{};
  bool linked = false;
  if (current) {
    std::optional<Result<fs::path>> link;
    if (keep == Keep::link) link = link_before(dir.get(), *current, target);
    if (link) {
      if (!*link) return std::unexpected(link->error());
      previous = **link;
      linked = true;
      // Not flushed on its own: the folder's flush after the switch makes
      // this name durable with the switch, which a journal never puts
      // before it.
    } else {
      auto copy = copy_checked(current->file, target, "before-restore");
      if (!copy) return std::unexpected(copy.error());
      previous = copy->path;
      kept = copy->digest;
      if (auto synced = sync_directory(f); !synced) return synced;
    }
  }
  if (auto allowed = still_allowed(); !allowed) return std::unexpected(allowed.error());

  // The folder, the source and its bytes are still the ones checked.
  {
    auto folder_same = restore_lock::same_file_at(dir.get(), f);
    std::error_code ec;
    const fs::path parent_now = fs::canonical(d.parent_path(), ec);
    if (!folder_same || !*folder_same || ec || parent_now != f) return std::unexpected(std::string(kSourceOrFolderMoved));
    if (!moved) {
      auto source_same = restore_lock::same_file_at(opened.fd(), source);
      if (!source_same || !*source_same) return std::unexpected(std::string(kSourceOrFolderMoved));
      auto h = digest_fd(opened.fd());
      if (!h) return std::unexpected(h.error());
      if (*h != prepared.digest) return std::unexpected(std::string(kSourceOrFolderMoved));
    }
  }
  // The target is still the file kept, or still absent. A file kept by a
  // second name is kept whatever was written into it meanwhile: the switch
  // leaves that very file under the name.
  if (current) {
    auto same = restore_lock::same_file_at(current->file.fd(), target);
    if (!same || !*same) return std::unexpected(std::string(kCurrentChanged));
    if (!linked) {
      auto k = digest_fd(current->file.fd());
      if (!k || *k != kept) return std::unexpected(std::string(kCurrentChanged));
    }
  } else {
    auto there = lstat_of(target);
    if (there || there.error() != -ENOENT) return std::unexpected(std::string(kTargetAppeared));
  }
  // The prepared copy is still what was copied.
  {
    auto h = digest_path(prepared.path);
    if (!h) return std::unexpected(h.error());
    if (*h != prepared.digest) return std::unexpected(std::string(kPreparedChanged));
  }
  if (auto switched = replace(dir.get(), prepared.path, target, current.has_value(), previous, changed); !switched)
    return switched;
  if (auto synced = sync_directory(f); !synced) return synced;
  if (auto allowed = still_allowed(); !allowed) return std::unexpected(allowed.error());
  auto after = digest_path(target);
  if (!after) return std::unexpected(after.error());
  if (*after != prepared.digest) return std::unexpected(std::string(kAfterSwapDiffers));
  return {};
}

// Renames the owned source `source` (open as `opened`) to a new hidden side
// name beside `target` and flushes it there, so it is the prepared file
// without a second copy. Nothing when the rename cannot be made (another
// file system): the caller copies instead, and the source is where it was.
std::optional<Result<Copied>> move_owned(const OpenFile& opened, const fs::path& source, const fs::path& target,
                                         const Owned& owned) {
  const std::string name = text::utf8_lossy(target.filename().string());
  fs::path side;
  int r = -EEXIST;
  for (int i = 0; i < kSideTries && r == -EEXIST; ++i) {
    side = target.parent_path() / ("." + name + ".restore-stage-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(g_side_counter.fetch_add(1)));
    r = ops().rename_at2(AT_FDCWD, source, AT_FDCWD, side, RENAME_NOREPLACE);
  }
  if (r == -EEXIST) return Result<Copied>(fail(std::string(kNoSideName)));
  if (r != 0) return std::nullopt;
  auto failed = [&](std::string why) -> Result<Copied> {
    if (const int u = ops().unlink(side); u != 0)
      why += std::string(kCleanupNeeded) + side.string() + " (" + sys_text(u) + ")";
    return fail(std::move(why));
  };
  // The name moved must still have been the file opened and checked.
  auto same = restore_lock::same_file_at(opened.fd(), side);
  if (!same || !*same) return failed(std::string(kSourceOrFolderMoved));
  if (const int c = ops().chmod_fd(opened.fd(), 0600); c != 0) return failed(sys_text(c));
  if (const int c = ops().sync_file(opened.fd()); c != 0) return failed(sys_text(c));
  return Result<Copied>(Copied{side, owned.digest});
}

}  // namespace

Installed install(const fs::path& source, const fs::path& destination, bool json, const StillAllowed& still_allowed,
                  const std::optional<Owned>& owned, Keep keep) {
  if (auto allowed = still_allowed(); !allowed) return std::unexpected(error(allowed.error()));
  if (!destination.has_parent_path()) return std::unexpected(error(std::string(kNoFolder)));
  std::error_code ec;
  const fs::path f = fs::canonical(destination.parent_path(), ec);
  if (ec) return std::unexpected(error(ec.message()));
  auto dir = restore_lock::open_directory(f);
  if (!dir) return std::unexpected(error(dir.error().message()));
  if (!destination.has_filename()) return std::unexpected(error(std::string(kNoFileName)));
  const fs::path target = f / destination.filename();

  auto opened = regular_file(source);
  if (!opened) return std::unexpected(error(opened.error()));
  struct ::stat st {};
  if (const int r = ops().fstat(opened->fd(), &st); r != 0) return std::unexpected(error(sys_text(r)));
  if (st.st_size == 0) return std::unexpected(error(std::string(kEmptySource)));

  std::optional<Current> current;
  if (auto there = lstat_of(target); there) {
    auto file = regular_file(target);
    if (!file) return std::unexpected(error(file.error()));
    current.emplace(Current{std::move(*file), target});
  } else if (there.error() != -ENOENT) {
    return std::unexpected(error(sys_text(there.error())));
  }
  if (auto same = restore_lock::same_file_at(opened->fd(), target); same && *same)
    return std::unexpected(error(std::string(kSameAsCurrent)));

  // A file this restore wrote becomes the prepared file where it lies, or
  // by a rename from the scratch folder: the checks before the switch prove
  // it still holds what was written.
  std::error_code source_ec;
  const bool prepared_here = owned && fs::canonical(source.parent_path(), source_ec) == f && !source_ec;
  std::optional<Result<Copied>> moved;
  if (prepared_here) moved = Result<Copied>(Copied{source, owned->digest});
  else if (owned) moved = move_owned(*opened, source, target, *owned);
  auto prepared = moved ? std::move(*moved) : copy_checked(*opened, target, "restore-stage");
  if (!prepared) return std::unexpected(error(prepared.error()));

  std::optional<fs::path> previous;
  bool changed = false;
  auto swapped = swap(source, *opened, destination, f, *dir, target, current, *prepared, json,
                      moved ? owned : std::nullopt, moved.has_value(), keep, still_allowed, previous, changed);
  if (swapped) return previous;
  RestoreError failure{swapped.error(), previous, changed};
  if (!changed) {
    if (const int r = ops().unlink(prepared->path); r != 0 && r != -ENOENT)
      failure.why += std::string(kCleanupNeeded) + prepared->path.string() + " (" + sys_text(r) + ")";
  }
  return std::unexpected(std::move(failure));
}

Json apply(const fs::path& opened, const fs::path& data_folder, const fs::path& node_folder,
           const std::vector<std::string>& keys, bool node_answered, const std::map<std::string, Unpacked>* unpacked) {
  return apply(opened, data_folder, node_folder, keys, node_answered, unpacked, nullptr);
}

Json apply(const fs::path& opened, const fs::path& data_folder, const fs::path& node_folder,
           const std::vector<std::string>& keys, bool node_answered, const std::map<std::string, Unpacked>* unpacked,
           EarlyReads* early) {
  // The wallet is copied as always: its path checks name the source.
  auto owned_file = [unpacked, early](std::string_view file) -> std::optional<Owned> {
    if (!unpacked) return std::nullopt;
    if (early && early->wait_read) early->wait_read(std::string(file));
    const auto found = unpacked->find(std::string(file));
    if (found == unpacked->end()) return std::nullopt;
    return Owned{found->second.digest, found->second.json};
  };
  // The shop's files are replaced by renames only, so a restore from an
  // archive keeps each current one by a second name. A folder's restore
  // copies them, as it copies its sources.
  const Keep keep = unpacked ? Keep::link : Keep::copy;
  Json done = Json::array();
  Json failed = Json::array();
  bool changed = false;
  auto record = [&](std::string_view what, const Installed& result, std::string_view note) {
    if (result) {
      Json entry = Json::object();
      entry["what"] = what;
      entry["previous"] = *result ? Json(path_text(**result)) : Json(nullptr);
      entry["note"] = note;
      done.push_back(std::move(entry));
      changed = true;
      return;
    }
    const RestoreError& e = result.error();
    Json entry = Json::object();
    entry["what"] = what;
    entry["why"] = e.why;
    entry["previous"] = e.previous ? Json(path_text(*e.previous)) : Json(nullptr);
    entry["changed"] = e.changed;
    failed.push_back(std::move(entry));
    if (e.changed) changed = true;
  };

  if (has_key(keys, "wallet")) {
    Installed result = std::unexpected(error(std::string(kNodeAnswers)));
    if (!node_answered) {
      auto guard = restore_lock::DataDirGuard::acquire(node_folder);
      if (!guard) {
        result = std::unexpected(error(guard.error()));
      } else {
        const fs::path s = opened / "wallet.dat";
        const fs::path t = guard->canonical() / "wallet.dat";
        if (auto paths_ok = guard->check_wallet_paths(s, t); !paths_ok) {
          result = std::unexpected(error(paths_ok.error()));
        } else {
          const auto& held = *guard;
          result = install(s, t, false, [&held, s, t] { return held.check_wallet_paths(s, t); });
        }
      }
    }
    record("지갑", result, kWalletNote);
  }

  {
    // Writers that keep these files in memory wait until the swap is over,
    // then read what is on disk.
    WritersHeld writers;
    // A merge reads two whole documents, the longest step of a restore: each
    // is made on a thread of its own while the rows before it are swapped.
    // Both files are read while the writers are held, as they would be here,
    // or, for current claims read while the backup was unpacked, proved
    // while they are held to be what the file still holds.
    EarlyReads here;
    if (!early) {
      early = &here;
      if (has_key(keys, "orders")) start_early_reads(here, data_folder);
    }
    std::map<std::string_view, Worker<Merged>> merges;
    for (const std::string_view file : {std::string_view("fills.json"), std::string_view("orders.json")}) {
      const auto row = std::find_if(std::begin(kShopRows), std::end(kShopRows),
                                    [file](const Row& r) { return r.file == file; });
      if (!has_key(keys, row->key)) continue;
      const fs::path side = data_folder / ("." + std::string(file) + ".restore-stage-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(g_side_counter.fetch_add(1)));
      merges.try_emplace(file, [file, source = opened / file, current = data_folder / file, side,
                                early](std::promise<Merged>& promise) {
        MergeAnswer answer(promise, side);
        merged_record(file, source, current, *early, answer);
      });
    }
    // A row's file as it goes in: nothing when the row has nothing to restore.
    auto install_row = [&](const Row& row) -> std::optional<Installed> {
      fs::path source = opened / row.file;
      // The delivered set and the claims take every current mark along. The
      // merged text is written as the prepared file beside its target, so
      // it is not copied a second time; after a switch that name holds the
      // replaced file, which stays. A row that goes no further removes it.
      std::optional<fs::path> merged_file;
      std::optional<Owned> owned = owned_file(row.file);
      if (auto merge = merges.find(row.file); merge != merges.end()) {
        if (Merged merged = merge->second.get(); merged && !*merged) {
          return Installed(std::unexpected(error(merged->error())));
        } else if (merged) {
          merged_file = (*merged)->path;
          owned = Owned{(*merged)->digest, true};
        }
      }
      auto drop_merged = [&merged_file] {
        if (merged_file) (void)ops().unlink(*merged_file);
      };
      if (row.skip_when_missing) {
        std::error_code ec;
        (void)fs::status(source, ec);
        if (ec || !fs::exists(source, ec)) {
          drop_merged();
          return std::nullopt;
        }
      }
      if (auto made = atomic_file::make_dirs(data_folder); !made) {
        drop_merged();
        return Installed(std::unexpected(error(made.error().message())));
      }
      const fs::path destination = data_folder / row.file;
      if (merged_file) source = *merged_file;
      auto result = install(source, destination, true, [] { return Result<void>{}; }, owned, keep);
      if (merged_file && !result && !result.error().changed) (void)ops().unlink(*merged_file);
      return result;
    };
    // Each row goes in on a thread of its own as soon as its file is ready
    // (checked, or merged), so a row still waiting for its check or merge
    // holds up none of the others; the answer lists the rows in their order.
    // Every one has ended before the writers are let go.
    std::vector<std::pair<const Row*, Worker<std::optional<Installed>>>> rows;
    rows.reserve(std::size(kShopRows));
    for (const Row& row : kShopRows) {
      if (!has_key(keys, row.key)) continue;
      rows.emplace_back(&row, [&install_row, &row](std::promise<std::optional<Installed>>& answer) {
        answer.set_value(install_row(row));
      });
    }
    for (auto& [row, going_in] : rows)
      if (const std::optional<Installed> result = going_in.get()) record(row->what, *result, "");
  }

  const bool ok = failed.empty() && !done.empty();
  Json answer = Json::object();
  answer["ok"] = ok;
  answer["done"] = std::move(done);
  answer["failed"] = std::move(failed);
  answer["restart_app"] = changed;
  answer["status"] = ok ? "complete" : changed ? "partial" : "failed";
  answer["note"] = ok ? kNoteComplete : changed ? kNotePartial : kNoteNothing;
  return answer;
}

}  // namespace restore_files

namespace {

bool ask_node() {
  try {
    auto answer = rt::block(vezav::call_rpc("getblockchaininfo", Json::array()));
    return answer.has_value();
  } catch (...) {
    return false;
  }
}

// Removes the scratch folder of the data folder the restore began with: the
// setting may have moved since, and the opened files (a wallet among them)
// must not be left behind in the old one.
Result<void> remove_opened(const fs::path& a) {
  std::error_code ec;
  fs::remove_all(a / kScratchName, ec);
  if (ec) return fail(ec.message());
  return {};
}

// The files of the chosen rows are checked as JSON while they are unpacked,
// each check read on while the rows before its own are swapped; the
// delivered set and the claims are read whole for their merge instead, and
// checked after only when they go in as they are.
UnpackReport unpack_request(const std::vector<std::string>& keys, EarlyReads& early) {
  UnpackReport request;
  for (const Row& row : kShopRows)
    if (has_key(keys, row.key) && row.file != "fills.json" && row.file != "orders.json") {
      request.check_json.emplace(row.file);
      request.read_on.emplace(row.file);
    }
  // The backup's claims are read for their merge as they are unpacked, and
  // on while the rows before them are swapped.
  if (has_key(keys, "orders")) {
    request.readers.emplace("orders.json", [&early](std::streambuf& bytes) {
      std::istream in(&bytes);
      early.backup_claims = claim_texts::read(in, kMaxNesting);
    });
    request.read_on.emplace("orders.json");
  }
  return request;
}

// Steps after opening, shared by both entry points.
Result<Json> apply_opened(RestoreOperation& op, const fs::path& a, const fs::path& n, const fs::path& opened,
                          const UnpackReport& unpacked, EarlyReads& early, const std::vector<std::string>& keys,
                          const NodeProbe& probe) {
  std::error_code ec;
  if (fs::symlink_status(opened / ".backup-complete.json", ec).type() != fs::file_type::not_found && !ec &&
      !backup::complete_snapshot(opened)) {
    (void)remove_opened(a);
    return fail(std::string(kRecordDisagrees));
  }
  const bool wallet = has_key(keys, "wallet");
  const bool node_answered = wallet && (probe ? probe() : ask_node());
  if (!op.session) return fail(std::string(kNoSession));
  if (auto checked = op.session->check(); !checked) return fail(checked.error());
  if (paths::app_dir() != a || (wallet && paths::vezav_dir() != n)) {
    (void)remove_opened(a);
    return fail(std::string(kFoldersMoved));
  }
  Json answer = restore_files::apply(opened, a, n, keys, node_answered, &unpacked.files, &early);
  if (auto cleaned = remove_opened(a); !cleaned) answer["cleanup_warning"] = std::string(kCleanupWarning) + cleaned.error();
  return answer;
}

}  // namespace

Result<Json> restore_apply(const fs::path& folder, const std::vector<std::string>& keys, std::string_view pass,
                           const NodeProbe& node_answered) {
  auto op = RestoreOperation::begin();
  if (!op) return fail(op.error());
  const fs::path a = paths::app_dir();
  const fs::path n = paths::vezav_dir();
  // The current claims are read while the backup is unpacked.
  EarlyReads early;
  if (has_key(keys, "orders")) start_early_reads(early, a);
  UnpackReport unpacked = unpack_request(keys, early);
  auto opened = unpack_with(folder, pass, &unpacked);
  if (!opened) return fail(opened.error());
  early.wait_read = [&unpacked](const std::string& entry) { restore_files::wait_reader(unpacked, entry); };
  return apply_opened(*op, a, n, *opened, unpacked, early, keys, node_answered);
}

Result<Json> restore_apply_opened(const restore_files::OpenFile& file, const fs::path& name,
                                  const std::vector<std::string>& keys, std::string_view pass,
                                  const NodeProbe& node_answered) {
  auto op = RestoreOperation::begin();
  if (!op) return fail(op.error());
  const fs::path a = paths::app_dir();
  const fs::path n = paths::vezav_dir();
  // The current claims are read while the backup is unpacked.
  EarlyReads early;
  if (has_key(keys, "orders")) start_early_reads(early, a);
  UnpackReport unpacked = unpack_request(keys, early);
  auto opened = unpack_file(file, name, pass, &unpacked);
  if (!opened) return fail(opened.error());
  early.wait_read = [&unpacked](const std::string& entry) { restore_files::wait_reader(unpacked, entry); };
  return apply_opened(*op, a, n, *opened, unpacked, early, keys, node_answered);
}

void register_apply_commands(lib::Table& t) {
  t.task("restore_apply", {"folder", "keys", "pass"},
         [](std::string folder, std::vector<std::string> keys, std::optional<std::string> pass) -> rt::Task<Result<Json>> {
           // The node is asked from here, not from the blocking pool.
           bool node_answered = false;
           if (has_key(keys, "wallet")) {
             auto info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
             node_answered = info.has_value();
           }
           auto job = [folder = std::move(folder), keys = std::move(keys), pass = pass.value_or(std::string()),
                       node_answered]() mutable {
             auto answer = restore_apply(folder, keys, pass, [node_answered] { return node_answered; });
             secret::wipe(pass);  // a paper key or pass phrase
             return answer;
           };
           co_return co_await rt::blocking(std::move(job));
         });
}

}  // namespace recover
