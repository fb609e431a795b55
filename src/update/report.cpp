/*
 * Builds, sends and stores problem reports, and cuts and redacts the node's debug.log for them. A
 * report from the desk or a relayed phone is stamped and posted once; if that fails it becomes one
 * line in the unsent file, from which flush later posts again. g_park_lock guards that file's
 * writes and flush's snapshot of it and is not held during a post, so parking goes on while a slow
 * flush runs. log_preview leaves its redacted lines in g_shown, and send attaches those. Blocking
 * file and network work inside the coroutines is handed to rt::blocking and rt::waiting.
 */
#include "update/report.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/words_restore.h"
#include "common/atomic_file.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/conf.h"
#include "shell/lib.h"
#include "wallet/words.h"

namespace report {
namespace {

namespace fs = std::filesystem;

// Makes the size check and write in append one step among park calls, and keeps park out while
// flush rewrites the file. A line parked between flush's read and its rewrite would otherwise
// vanish.
std::mutex g_park_lock;
// How a phone's parked line shows it came from a phone.
constexpr std::string_view kPhoneStamp = R"("surface":"customer-phone")";
// The lines the owner was last shown (empty while the log was hidden): a
// desk report carries these, not a later read of a log that has grown since.
std::mutex g_shown_lock;
// No value means no preview has been made yet, so send makes one; an empty array means the preview
// showed nothing, and send attaches just that.
std::optional<Json> g_shown;
// Set while a flush runs. Two at once would take the same snapshot and post each report twice.
std::atomic<bool> g_flushing{false};
std::atomic<std::int64_t> g_post_limit_ms{0};  // 0: kPostLimit

// Without indentation, and with line feeds inside strings escaped by JSON, a report is exactly one
// line, which the unsent file depends on. Invalid UTF-8 is replaced rather than making dump throw.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "가" is the bytes EA B0 80 and
// counts as 1.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// Files

// At most `cap` bytes of the file from `offset` (nothing when it cannot be read).
std::optional<std::string> read_at(const fs::path& path, std::uint64_t offset, std::size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out(cap, '\0');
  std::size_t done = 0;
  // pread may return less than asked, so it is repeated until the cap or the end of the file; the
  // buffer is then cut to what arrived. An error midway discards the part already read.
  while (done < cap) {
    const ssize_t n = ::pread(fd, out.data() + done, cap - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Callers hold g_park_lock, since the size is checked before the write. Text that would pass the
// cap is refused whole, while text that just reaches it is accepted. True means that every byte
// was written and fsync succeeded.
bool append(const fs::path& path, std::string_view text, std::uint64_t cap) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = false;
  struct stat seen {};
  if (::fstat(fd, &seen) == 0 && static_cast<std::uint64_t>(seen.st_size) + text.size() <= cap) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    written = done == text.size() && ::fsync(fd) == 0;
  }
  ::close(fd);
  return written;
}

// The parked lines as they stand: whole lines with their line feed (a last
// line without one counts too). The file is read up to twice its bound; what
// lies beyond stays in it.
std::string read_unsent() {
  return read_at(unsent_path(), 0, 2 * kParkMax).value_or(std::string());
}

// The pieces are views into the text, which must outlive them. Line feeds are kept so that the
// sizes add up to the text's size: "a\nb" gives pieces of 2 and 1 bytes. flush cuts the file by
// these sums.
std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::size_t n = end == std::string_view::npos ? text.size() : end + 1;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Redaction

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_base64(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Keys, cookies, hashes and signatures: a run of 40 base64 characters (with
// its padding) or of 32 hex digits becomes the mark.
std::string hide_tokens(std::string_view line, bool& changed) {
  constexpr std::size_t kBase64Run = 40, kHexRun = 32;
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (!is_base64(line[i])) {
      out += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && is_base64(line[end]))
      ++end;
    // Hex digits are base64 characters too, so a 64-digit transaction id is caught here as one run
    // and leaves a single mark.
    if (end - i >= kBase64Run) {
      while (end < line.size() && line[end] == '=')
        ++end;
      out += kHiddenMark;
      changed = true;
      i = end;
      continue;
    }
    // Shorter: only its hex stretches long enough go.
    while (i < end) {
      // A run of 32 to 39 hex digits is too short for the base64 rule and is caught here. "xyz"
      // followed by 32 digits keeps "xyz" and hides the rest; a shorter hex stretch is copied
      // unchanged.
      std::size_t h = i;
      while (h < end && is_hex(line[h]))
        ++h;
      if (h - i >= kHexRun) {
        out += kHiddenMark;
        changed = true;
        i = h;
      } else if (h > i) {
        out.append(line.substr(i, h - i));
        i = h;
      } else {
        out += line[i++];
      }
    }
  }
  return out;
}

// The length test spares most log words the search. The binary search needs the list in byte
// order, and lower-casing lets "Abandon" match.
bool in_word_list(std::string_view letters) {
  if (letters.size() < 3 || letters.size() > 8) return false;
  const std::string lower = text::ascii_lower(letters);
  const auto list = words::wordlist();
  return std::binary_search(list.begin(), list.end(), std::string_view(lower));
}

// Recovery words written out: six or more words of the list in a row (with
// anything but letters between them: spaces, numbers, commas, quotes) become
// the mark, from the first word to the last.
std::string hide_word_runs(const std::string& line, bool& changed) {
  constexpr std::size_t kRun = 6;
  struct Piece {
    std::size_t from, to;
    bool listed;
  };
  // Only letter runs become pieces, so digits and punctuation do not break a sequence, but a word
  // outside the list does.
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < line.size();) {
    if (!is_letter(line[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && is_letter(line[end]))
      ++end;
    pieces.push_back({i, end, in_word_list(std::string_view(line).substr(i, end - i))});
    i = end;
  }
  std::string out;
  std::size_t copied = 0;
  for (std::size_t p = 0; p < pieces.size();) {
    if (!pieces[p].listed) {
      ++p;
      continue;
    }
    std::size_t q = p;
    while (q < pieces.size() && pieces[q].listed)
      ++q;
    // With "1. abandon 2. ability 3. able 4. about 5. above 6. absent", q - p is 6: "1. " stays
    // and everything from "abandon" to "absent" becomes one mark, numbers included. Five words in
    // a row would stay.
    if (q - p >= kRun) {
      out.append(line, copied, pieces[p].from - copied);
      out += kWordsMark;
      copied = pieces[q - 1].to;
      changed = true;
    }
    p = q;
  }
  out.append(line, copied, std::string::npos);
  return out;
}

bool is_key_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// A setting the program knows to be secret, or the RPC user name that goes
// with the password: "rpcpassword=…", "regtest.rpcauth: …", "\"rpcuser\": \"…\"".
bool hides_setting(std::string_view key) {
  if (conf::holds_secret(key)) return true;
  const auto dot = key.rfind('.');
  return text::ascii_lower(dot == std::string_view::npos ? key : key.substr(dot + 1)) == "rpcuser";
}

// The value after each such name and "=" or ":" becomes the mark: a quoted
// one to its closing quote, another to the next white space.
std::string hide_settings(std::string_view line, bool& changed) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    // A name is tested only from its first character; starting in the middle of a longer name
    // would match its tail.
    if (!is_key_char(line[i]) || (i > 0 && is_key_char(line[i - 1]))) {
      out += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && is_key_char(line[end]))
      ++end;
    out.append(line.substr(i, end - i));
    const std::string_view key = line.substr(i, end - i);
    i = end;
    if (!hides_setting(key)) continue;
    std::size_t at = end;
    // Steps over the closing quote of a JSON key, so that `"rpcuser": "bob",` becomes `"rpcuser":
    // [가림],`. The value's own quotes go with it.
    if (at < line.size() && line[at] == '"') ++at;
    while (at < line.size() && line[at] == ' ')
      ++at;
    // No "=" or ":" follows, so the name is only mentioned. i already stands at the end of the
    // name, and the text after it is copied by the next rounds.
    if (at == line.size() || (line[at] != '=' && line[at] != ':')) continue;
    ++at;
    while (at < line.size() && line[at] == ' ')
      ++at;
    std::size_t value_end = at;
    if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
      // A quoted value may contain spaces, so it runs to the matching quote, or to the end of the
      // line when that quote is missing.
      const auto close = line.find(line[at], at + 1);
      value_end = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      while (value_end < line.size() && line[value_end] != ' ' && line[value_end] != '\t')
        ++value_end;
    }
    if (value_end == at) continue;
    out.append(line.substr(end, at - end));
    out += kHiddenMark;
    changed = true;
    i = value_end;
  }
  return out;
}

// The owner's home folder names the owner: it becomes "~" wherever a path
// begins with it.
std::string hide_home(std::string line, bool& changed) {
  std::string home = paths::home().string();
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  // A home of "/" or an empty one would match nearly everywhere, so the line is left alone.
  if (home.size() < 2) return line;
  std::string out;
  std::size_t copied = 0;
  for (auto at = line.find(home); at != std::string::npos; at = line.find(home, at + 1)) {
    const std::size_t after = at + home.size();
    // The match must end where the folder name ends: with the home "/home/me", "/home/me/x"
    // becomes "~/x" but "/home/me2/x" stays.
    if (at < copied || (after < line.size() && (is_key_char(line[after]) || line[after] == '-'))) continue;
    out.append(line, copied, at - copied);
    out += '~';
    copied = after;
    changed = true;
  }
  if (copied == 0) return line;
  out.append(line, copied, std::string::npos);
  return out;
}

// Lines split at line feeds, a carriage return before one dropped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // Empty lines in between are kept, but a final line feed adds none: "a\n\nb\n" gives "a", ""
    // and "b".
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// ---------------------------------------------------------------------------
// The desk's report

Json stamped_desk_body(std::string description, std::optional<std::string> category, std::optional<Json> context) {
  Json body = Json::object();
  body["description"] = std::move(description);
  if (category) body["category"] = std::move(*category);
  // A context that is missing or not an object becomes an empty one, because send then writes
  // members into it by name, which throws on a string or a number.
  body["context"] = context && context->is_object() ? std::move(*context) : Json::object();
  return body;
}

// Clears the flag however flush ends, an exception included. It must be created only after the
// exchange in flush was won; otherwise a refused call would release the running one.
struct FlushGuard {
  ~FlushGuard() { g_flushing.store(false); }
};

}  // namespace

std::string endpoint() {
  return https::setting("SABLEWICK_BUG_REPORT_URL", SABLEWICK_BUG_REPORT_URL_DEFAULT);
}

std::string maker_host() {
  return https::setting("SABLEWICK_MAKER_WEB_HOST", SABLEWICK_MAKER_WEB_HOST_DEFAULT);
}

fs::path unsent_path() {
  return paths::app_file(std::string(kUnsentFile));
}

// A body that is not an object, or whose description is missing or not a string, counts as empty.
// Characters are counted after trimming but bytes over the whole body: 2000 Hangul characters are
// 6000 bytes and pass.
Check check(const Json& body) {
  std::string_view description;
  if (body.is_object()) {
    if (const auto it = body.find("description"); it != body.end() && it->is_string())
      description = it->get_ref<const std::string&>();
  }
  description = words::trim(description);
  if (description.empty()) return Check::empty;
  if (scalar_count(description) > kDescriptionMax || compact(body).size() > kBodyMax) return Check::too_long;
  return Check::ok;
}

rt::Task<bool> post_once(Json report) {
  const std::int64_t limit_ms = g_post_limit_ms.load();
  // The lambda owns the serialised body and the limit, so it needs nothing from this coroutine's
  // frame. No client, no answer and a status outside 200 to 299 all give false; there is no retry
  // here, as parking is the callers' part.
  auto posting = [body = compact(report), limit_ms]() {
    https::Options options;
    options.timeout = limit_ms > 0 ? std::chrono::milliseconds(limit_ms)
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(kPostLimit);
    options.max_body = 1 << 20;
    auto client = https::build(options);
    if (!client) return false;
    const auto answer = client->post(endpoint(), {{"Content-Type", "application/json"}}, body);
    return answer && answer->status >= 200 && answer->status <= 299;
  };
  co_return co_await rt::waiting(std::move(posting));
}

bool park(const Json& report, Origin origin) {
  const std::string line = compact(report) + "\n";
  // Held from the count of the phones' bytes to the end of the append, so two phones cannot both
  // pass the limit on the same count.
  std::lock_guard lock(g_park_lock);
  std::error_code ec;
  // The error is ignored here because a folder that could not be made shows up as a failed open in
  // append.
  fs::create_directories(paths::app_dir(), ec);
  if (origin == Origin::phone) {
    // Lines are written compact, so the stamp's member can stand in them
    // only as a member: a quote inside a text is escaped.
    std::uint64_t phones = 0;
    const std::string held = read_unsent();
    for (const std::string_view kept : lines_with_ends(held))
      if (kept.find(kPhoneStamp) != std::string_view::npos) phones += kept.size();
    // Counts the new line as well: with 2,097,000 bytes of phone lines held, one of 152 bytes just
    // fits the 2,097,152 and one of 153 is refused. A desk report skips this and is bound by
    // kParkMax alone.
    if (phones + line.size() > kPhoneParkMax) return false;
  }
  return append(unsent_path(), line, kParkMax);
}

// check is not run here, so keeping the limits is up to the caller. The result is true only for
// delivery; a report that was parked and one that was dropped both give false.
rt::Task<bool> relay_from_customer(Json report, std::function<bool(std::size_t)> may_park) {
  if (report.is_object()) {
    // operator[] adds a null member when "context" is missing, which the next line turns into an
    // object. Values the phone sent under the stamped names are overwritten.
    Json& context = report["context"];
    if (context.is_null()) context = Json::object();
    if (context.is_object()) {
      context["surface"] = "customer-phone";
      context["via"] = "shop-node";
      context["version"] = SABLEWICK_PROGRAM_VERSION;
      context["pathname"] = "/rvn";
      context["host"] = maker_host();
    }
  }
  auto posting = post_once(report);
  if (co_await std::move(posting)) co_return true;
  auto parking = [&report, &may_park] {
    // The extra byte is the line feed that park adds, so may_park is asked about the exact size of
    // the line in the file.
    if (may_park && !may_park(compact(report).size() + 1)) return;
    (void)park(report, Origin::phone);
  };
  co_await rt::blocking(std::move(parking));
  co_return false;
}

Shown redact_line(std::string line) {
  std::string masked = words_restore::mask_line(line);
  if (masked != line) return {std::move(masked), true};
  bool changed = false;
  // The calls run from the inside out: home folder, settings, tokens, word runs. "~" is not a
  // base64 character, so replacing the home first shortens the run that hide_tokens would see in a
  // path. Each pass only ever sets changed to true, so an earlier hit is not lost.
  std::string out = hide_word_runs(hide_tokens(hide_settings(hide_home(std::move(line), changed), changed), changed),
                                   changed);
  return {std::move(out), changed};
}

namespace {

Json read_preview() {
  Json out = Json::object();
  out["hidden"] = false;
  out["lines"] = Json::array();
  out["redacted"] = 0;
  if (words_restore::log_hidden()) {
    out["hidden"] = true;
    return out;
  }
  const fs::path path = paths::vezav_dir() / "debug.log";
  const auto size = size_of(path);
  if (!size) return out;
  // For a file of 100,000 bytes the read starts at 34,464 and takes the last 65,536.
  const std::uint64_t start = *size > kPreviewBytes ? *size - kPreviewBytes : 0;
  const auto read = read_at(path, start, kPreviewBytes);
  if (!read) return out;
  std::string_view text = *read;
  // Read from the middle, the first line is the tail of a longer one: a cut
  // key there would be too short to be recognised.
  if (start > 0) {
    const auto first_end = text.find('\n');
    // A window without any line feed is the inside of one long line, so nothing of it is shown.
    text = first_end == std::string_view::npos ? std::string_view{} : text.substr(first_end + 1);
  }
  std::vector<std::string> lines = split_lines(text::utf8_lossy(text));
  // Keeps the newest lines: of 250 the first 50 are skipped, before any redaction work is spent on
  // them.
  const std::size_t from = lines.size() > kPreviewLines ? lines.size() - kPreviewLines : 0;
  std::int64_t redacted = 0;
  Json shown = Json::array();
  for (std::size_t i = from; i < lines.size(); ++i) {
    Shown line = redact_line(std::move(lines[i]));
    redacted += line.changed;
    shown.push_back(std::move(line.text));
  }
  out["lines"] = std::move(shown);
  out["redacted"] = redacted;
  return out;
}

}  // namespace

Json log_preview() {
  // The log is read and redacted before g_shown_lock is taken, so the lock covers only the
  // assignment. A hidden or unreadable log stores an empty array, replacing lines kept from an
  // earlier preview.
  Json out = read_preview();
  std::lock_guard lock(g_shown_lock);
  g_shown = out["lines"];
  return out;
}

rt::Task<Result<Json>> send(std::string description, std::optional<std::string> category, bool include_log,
                            std::optional<Json> context) {
  Json body = stamped_desk_body(std::move(description), std::move(category), std::move(context));
  // Checked before the stamps and the log are added, so the limits measure what the caller
  // supplied and a long log cannot make a report fail.
  switch (check(body)) {
    case Check::empty:
      co_return fail(std::string(kEmptyDescription));
    case Check::too_long:
      co_return fail(std::string(kTooLong));
    case Check::ok:
      break;
  }
  Json& stamps = body["context"];
  stamps["surface"] = "desk";
  stamps["version"] = SABLEWICK_PROGRAM_VERSION;
  if (include_log) {
    auto reading = [] {
      // Asked again at sending time: lines kept from a preview made before the log was hidden must
      // not go out now.
      if (words_restore::log_hidden()) return Json::array();
      {
        // The inner block releases the lock before log_preview is called, which takes the same
        // mutex; std::mutex is not recursive, so holding it would deadlock.
        std::lock_guard lock(g_shown_lock);
        if (g_shown) return *g_shown;
      }
      return log_preview()["lines"];
    };
    body["log"] = co_await rt::blocking(std::move(reading));
  }
  // post_once gets a copy, because body is still needed for parking when the post fails.
  auto posting = post_once(body);
  const bool sent = co_await std::move(posting);
  bool parked_now = false;
  if (!sent) {
    auto parking = [&body] { return park(body); };
    parked_now = co_await rt::blocking(std::move(parking));
  }
  // A failed delivery is still a successful Result. Both values false means that the report was
  // neither delivered nor stored, for example because the file is full.
  Json out = Json::object();
  out["sent"] = sent;
  out["parked"] = parked_now;
  co_return out;
}

Json parked() {
  const auto size = size_of(unsent_path());
  Json out = Json::object();
  std::int64_t count = 0;
  if (size && *size > 0) {
    // read_at allocates its whole cap up front, so the cap is the file's real size, bounded by 2 *
    // kParkMax. "bytes" reports the full size even when it is larger than that.
    const auto text = read_at(unsent_path(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(*size, 2 * kParkMax)));
    if (text) count = static_cast<std::int64_t>(lines_with_ends(*text).size());
  }
  out["count"] = count;
  out["bytes"] = size.value_or(0);
  return out;
}

rt::Task<Result<Json>> flush() {
  // exchange tests and sets in one step, so of two simultaneous calls exactly one goes on.
  if (g_flushing.exchange(true)) co_return fail(std::string(kFlushBusy));
  const FlushGuard guard;
  auto snapshotting = [] {
    std::lock_guard lock(g_park_lock);
    return read_unsent();
  };
  // The lines below are views into this string, so it must live until the loop and the rewrite are
  // done.
  const std::string snapshot = co_await rt::blocking(std::move(snapshotting));
  const auto lines = lines_with_ends(snapshot);

  // Delivered lines and lines that are not reports at all leave the file;
  // both lie at its front, up to the first report that did not arrive.
  std::int64_t sent = 0;
  // The length of the file's front that is finished with. Lines of 100, 80 and 120 bytes, the
  // first delivered, the second not JSON and the third failing, give sent 1 and done_bytes 180;
  // the rewrite then keeps everything from byte 180 on.
  std::size_t done_bytes = 0;
  std::string bad;
  for (const std::string_view line : lines) {
    std::string_view body = line;
    if (body.ends_with('\n')) body.remove_suffix(1);
    auto parsed = json_in::parse(body);
    if (!parsed) {
      bad.append(line);
      if (!line.ends_with('\n')) bad += '\n';
      done_bytes += line.size();
      continue;
    }
    auto posting = post_once(std::move(*parsed));
    // Stopping at the first failure keeps the finished lines one unbroken front, which a single
    // cut can remove, and spares the wait for a time limit on each remaining report.
    if (!co_await std::move(posting)) break;
    ++sent;
    done_bytes += line.size();
  }

  auto rewriting = [&]() -> std::int64_t {
    std::lock_guard lock(g_park_lock);
    // Read again because reports may have been parked during the posts; they follow the snapshot
    // and so end up in rest.
    std::string now = read_unsent();
    // Only park appends meanwhile; a file changed in any other way is left
    // as it is (its reports may then be sent twice, never lost).
    if (done_bytes > 0 && std::string_view(now).starts_with(std::string_view(snapshot).substr(0, done_bytes))) {
      if (!bad.empty()) (void)append(fs::path(unsent_path()) += ".bad", bad, 2 * kParkMax);
      std::string rest = now.substr(done_bytes);
      // Only a successful write replaces now, so "left" counts the lines that are really in the
      // file, the uncut ones after a failure included.
      if (atomic_file::write(unsent_path(), rest)) now = std::move(rest);
    }
    return static_cast<std::int64_t>(lines_with_ends(now).size());
  };
  const std::int64_t left = co_await rt::blocking(std::move(rewriting));
  Json out = Json::object();
  out["sent"] = sent;
  out["left"] = left;
  co_return out;
}

void register_commands(lib::Table& table) {
  table.sync("report_log_preview", {}, [] { return log_preview(); });
  // The names stand in the order of the lambda's parameters; keep the two lists in step.
  table.task("report_send", {"description", "category", "includeLog", "context"},
             [](std::string description, std::optional<std::string> category, bool include_log,
                std::optional<Json> context) -> rt::Task<Result<Json>> {
               co_return co_await send(std::move(description), std::move(category), include_log,
                                       std::move(context));
             });
  table.sync("report_parked", {}, [] { return parked(); });
  table.task("report_flush", {}, []() -> rt::Task<Result<Json>> { co_return co_await flush(); });
}

void set_post_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  // Zero stands for kPostLimit, so a limit of zero milliseconds also gives the default. post_once
  // reads the value when it starts, so a post already running keeps its limit.
  g_post_limit_ms.store(limit ? limit->count() : 0);
}

}  // namespace report
