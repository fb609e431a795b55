#include "shop/ledger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/civil.h"
#include "common/file_ops.h"
#include "common/file_stamp.h"
#include "common/https.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/proc.h"
#include "common/sat.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shop/shop.h"
#include "shop/shop_pay.h"

namespace ledger {

std::mutex SETTLE_LOCK;

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr std::int64_t kDay = 86'400;
constexpr const char* kMainShop = "본점";
constexpr const char* kUnreadable = "unreadable";
// A range reads the months it touches; this bounds a range of absurd dates.
constexpr std::int64_t kMaxMonths = 12 * 1000;
// How far around a settlement's time an earlier, interrupted settlement of the
// same order may have put its row.
constexpr std::int64_t kSettleLookBack = 400 * kDay;
constexpr std::int64_t kMargin = 2 * kDay;

file_ops::Slot g_ops;

file_ops::Ops& ops() { return g_ops.get(); }

std::string reason(int error) { return file_ops::describe(error); }

struct Civil {
  std::int64_t year;
  std::int64_t month;  // 1..12
  std::int64_t day;    // 1..31
};

// The UTC date a Unix time lies in (days floored, so before 1970 too).
Civil civil_of(std::int64_t unix_seconds) {
  const civil::Date c = civil::civil_from_days(civil::floor_div(unix_seconds, kDay));
  return {static_cast<std::int64_t>(c.y), static_cast<std::int64_t>(c.m), static_cast<std::int64_t>(c.d)};
}

// The UTC midnight of a date number, saturating; a month or day past its range rolls on.
std::int64_t midnight(std::int64_t ymd) {
  const civil::Wide year = civil::floor_div(ymd, 10'000);
  const civil::Wide rest = ymd - year * 10'000;
  const auto days = static_cast<std::int64_t>(civil::days_from_civil(year, rest / 100, rest % 100));
  return sat::mul(days, kDay);
}

std::int64_t local_time(std::int64_t at, std::int64_t offset_min) {
  return sat::add(at, sat::mul(offset_min, 60));
}

std::string two(std::int64_t v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string month_name(const Civil& c) {
  std::string digits = std::to_string(c.year < 0 ? -c.year : c.year);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return (c.year < 0 ? "-" : "") + digits + "-" + two(c.month) + ".jsonl";
}

// The month files touched by [start, end], ascending.
std::vector<std::string> month_names(std::int64_t start, std::int64_t end) {
  std::vector<std::string> names;
  if (start > end) {
    names.push_back(month_name(civil_of(end)));
    return names;
  }
  const Civil first = civil_of(start);
  const Civil last = civil_of(end);
  Civil c{first.year, first.month, 1};
  for (std::int64_t n = 0; n < kMaxMonths; ++n) {
    names.push_back(month_name(c));
    if (c.year == last.year && c.month == last.month) break;
    if (++c.month == 13) {
      c.month = 1;
      ++c.year;
    }
  }
  return names;
}

fs::path ledger_dir() {
  return paths::app_file("ledger");
}

std::string trimmed_shop(const Json& value) {
  if (value.is_string()) {
    const auto t = text::trim(value.get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return kMainShop;
}

std::string shop_of(const Json& row) {
  if (row.is_object()) {
    if (auto it = row.find("shop"); it != row.end()) return trimmed_shop(*it);
  }
  return kMainShop;
}

std::int64_t at_of(const Json& row) {
  return jsonnum::member_i64(row, "at").value_or(0);
}

// The member, or null; a reference, since reports read every row's members.
const Json& member_or_null(const Json& obj, const char* key) {
  static const Json null_value;
  if (obj.is_object()) {
    if (auto it = obj.find(key); it != obj.end()) return *it;
  }
  return null_value;
}

// Rows of an RVN shop written before sale rows carried the amount (and the
// open orders of that time) hold no amount: an RVN quote had no figure but
// its coins. Read, such a row shows its coins as its amount and 1 as its
// rate, which is what it was sold for in its own currency; the files stay
// as written. Only a row that names RVN as its currency is read so, never by
// the shop's currency of today, which may have changed since.
struct RvnFill {
  bool amount = false;  // the coins stand as the amount
  bool rate = false;    // 1 stands as the rate
};

double number_of(const Json& v) { return v.get<double>(); }

// What such a row lacks, from the text of its currency and its members
// (nullptr when missing); of parsed rows and of the CSV's cells alike.
template <class Value>
RvnFill rvn_fill(std::string_view currency, const Value* rvn, const Value* amount, const Value* rate) {
  if (text::ascii_lower(currency) != "rvn") return {};
  if (rvn == nullptr || !rvn->is_number()) return {};
  RvnFill fill;
  fill.amount =
      amount == nullptr || !amount->is_number() || (number_of(*amount) == 0 && number_of(*rvn) != 0);
  fill.rate = rate == nullptr || !rate->is_number() || number_of(*rate) == 0;
  return fill;
}

RvnFill rvn_fill(const Json* currency, const Json* rvn, const Json* amount, const Json* rate) {
  if (currency == nullptr || !currency->is_string()) return {};
  return rvn_fill<Json>(currency->get_ref<const std::string&>(), rvn, amount, rate);
}

void apply_rvn_fill(Json& row, const char* amount_key, RvnFill fill) {
  if (fill.amount) {
    Json coins = row["rvn"];  // a copy: adding the amount may move the members
    row[amount_key] = std::move(coins);
  }
  if (fill.rate) row["rate"] = 1;
}

void fill_rvn_amount(Json& row, const char* amount_key) {
  if (!row.is_object()) return;
  const auto find = [&row](const char* key) -> const Json* {
    const auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
  };
  apply_rvn_fill(row, amount_key, rvn_fill(find("currency"), find("rvn"), find(amount_key), find("rate")));
}

Json finite_or_null(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Builds the value of one JSON text as Json::parse(text, nullptr, false) does
// (the same members in the same order, a repeated key keeping its first place
// and its last value, a discarded value for a text that is not JSON), with
// nlohmann's own parser underneath, but without the copies its builder makes:
// that one copies every string instead of moving it, and an ordered object
// that grows copies its members whole, nested arrays and all. Here an
// object's members are gathered first and the object made at its full size.
// The gathering room is kept from one text to the next, so the rows of a
// month reuse it.
class RowParser {
 public:
  using string_t = Json::string_t;

  Json parse(std::string_view text) {
    m_depth = 0;
    m_root = Json();
    if (!Json::sax_parse(text, this)) return Json(Json::value_t::discarded);
    return std::move(m_root);
  }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }  // never in JSON text

  bool start_object(std::size_t) {
    open(true);
    return true;
  }
  bool key(string_t& k) {
    Frame& f = m_frames[m_depth - 1];
    // A key whose mark the object has not seen is new: the search for a
    // repeated key runs only when the marks meet.
    const std::uint64_t mark = key_mark(k);
    if ((f.marks & mark) != 0) {
      for (std::size_t i = 0; i < f.used; ++i) {
        if (f.members[i].first == k) {
          f.slot = i;
          return true;
        }
      }
    }
    f.marks |= mark;
    if (f.used == f.members.size()) f.members.emplace_back();
    f.members[f.used].first = std::move(k);
    f.slot = f.used++;
    return true;
  }
  bool end_object() {
    Frame& f = m_frames[--m_depth];
    Json obj(Json::value_t::object);
    auto& members = obj.get_ref<Json::object_t&>();
    members.reserve(f.used);
    for (std::size_t i = 0; i < f.used; ++i)
      members.emplace_back(std::move(f.members[i].first), std::move(f.members[i].second));
    return put(std::move(obj));
  }
  bool start_array(std::size_t) {
    open(false);
    return true;
  }
  bool end_array() {
    Frame& f = m_frames[--m_depth];
    Json arr(Json::value_t::array);
    auto& items = arr.get_ref<Json::array_t&>();
    items.reserve(f.items.size());
    for (auto& item : f.items)
      items.push_back(std::move(item));
    f.items.clear();
    return put(std::move(arr));
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  struct Frame {
    bool object = false;
    std::vector<std::pair<std::string, Json>> members;
    std::size_t used = 0;  // members[0, used) belong to the object being read
    std::size_t slot = 0;  // the member whose value comes next
    std::uint64_t marks = 0;  // key_mark of every key read so far
    Json::array_t items;
  };

  // One of 64 bits, from a key's length and its first and last bytes.
  static std::uint64_t key_mark(const string_t& k) {
    const std::size_t ends =
        k.empty() ? 0 : 3u * static_cast<unsigned char>(k.front()) + static_cast<unsigned char>(k.back());
    return std::uint64_t{1} << ((k.size() * 7 + ends) & 63);
  }

  void open(bool object) {
    if (m_depth == m_frames.size()) m_frames.emplace_back();
    Frame& f = m_frames[m_depth++];
    f.object = object;
    f.used = 0;
    f.marks = 0;
    f.items.clear();
  }

  bool put(Json value) {
    if (m_depth == 0) {
      m_root = std::move(value);
      return true;
    }
    Frame& f = m_frames[m_depth - 1];
    if (f.object)
      f.members[f.slot].second = std::move(value);
    else
      f.items.push_back(std::move(value));
    return true;
  }

  std::vector<Frame> m_frames;
  std::size_t m_depth = 0;
  Json m_root;
};

// The members of a parsed row the range's readers look at, found in one walk
// over its members (the first of a key, as find() gives it); nullptr for a
// missing one. They point into the row: valid while the row is unchanged,
// moves of the row included.
struct RowFields {
  const Json* kind = nullptr;
  const Json* at = nullptr;
  const Json* amount = nullptr;
  const Json* currency = nullptr;
  const Json* rvn = nullptr;
  const Json* rate = nullptr;
  const Json* unstable = nullptr;
  const Json* items = nullptr;
  const Json* shop = nullptr;
};

RowFields fields_of(const Json& row) {
  RowFields f;
  if (!row.is_object()) return f;
  for (const auto& [name, value] : row.get_ref<const Json::object_t&>()) {
    // Against views of the names: a std::string meets a literal through strlen.
    const std::string_view key = name;
    const Json** field = nullptr;
    switch (key.size()) {
      case 2:
        if (key == "at"sv) field = &f.at;
        break;
      case 3:
        if (key == "rvn"sv) field = &f.rvn;
        break;
      case 4:
        if (key == "kind"sv)
          field = &f.kind;
        else if (key == "rate"sv)
          field = &f.rate;
        else if (key == "shop"sv)
          field = &f.shop;
        break;
      case 5:
        if (key == "items"sv) field = &f.items;
        break;
      case 6:
        if (key == "amount"sv) field = &f.amount;
        break;
      case 8:
        if (key == "currency"sv) field = &f.currency;
        break;
      case 13:
        if (key == "rate_unstable"sv) field = &f.unstable;
        break;
      default:
        break;
    }
    if (field != nullptr && *field == nullptr) *field = &value;
  }
  return f;
}

const Json& or_null(const Json* value) {
  static const Json null_value;
  return value != nullptr ? *value : null_value;
}

// Whether a value is the text `word`: compared in place, where comparing the
// Json with a literal would first make a Json of the literal.
bool is_text(const Json& value, std::string_view word) {
  return value.is_string() && value.get_ref<const std::string&>() == word;
}

// The `at` of a line as append writes rows (`{"kind":"…","at":<integer>,…`),
// found without parsing it, so a range can pass over the rows of other days
// cheaply; nothing for any other line, which is then parsed. Taken only when
// `"at":` stands nowhere else in the line: a repeated key keeps its last
// value, and a nested or quoted one is not the row's.
std::optional<std::int64_t> leading_at(std::string_view line) {
  static constexpr std::string_view kKind = "{\"kind\":\"";
  static constexpr std::string_view kAt = "\"at\":";
  if (!line.starts_with(kKind)) return std::nullopt;
  std::size_t i = kKind.size();
  // The kind is a plain word; one with an escape is left to the parser.
  while (i < line.size() && i < 64 && line[i] != '"' && line[i] != '\\')
    ++i;
  if (i >= line.size() || line[i] != '"' || line.substr(i, 2 + kAt.size()) != "\",\"at\":") return std::nullopt;
  const std::size_t digits_at = i + 2 + kAt.size();
  std::size_t end = digits_at;
  if (end < line.size() && line[end] == '-') ++end;
  const std::size_t first_digit = end;
  while (end < line.size() && end - first_digit < 18 && line[end] >= '0' && line[end] <= '9')
    ++end;
  const std::size_t count = end - first_digit;
  // JSON writes no leading zero, and a number that goes on is no integer of ours.
  if (count == 0 || (count > 1 && line[first_digit] == '0')) return std::nullopt;
  if (end >= line.size() || (line[end] != ',' && line[end] != '}')) return std::nullopt;
  const std::string_view rest = line.substr(end);
  if (::memmem(rest.data(), rest.size(), kAt.data(), kAt.size()) != nullptr) return std::nullopt;
  std::int64_t at = 0;
  std::from_chars(line.data() + digits_at, line.data() + end, at);
  return at;
}

// Calls `line` with each line of the month files a range of local dates may
// touch, in file order, without its line ending; blank lines are skipped.
// A file that cannot be read counts as none. Each line is for the caller to
// judge alone: a line torn inside a character is one unreadable row, never
// the month's whole file.
template <class Line>
void each_line_of_range(std::int64_t from, std::int64_t to, Line line) {
  const std::int64_t start = sat::add(midnight(from), -kMargin);
  const std::int64_t end = sat::add(midnight(to), kMargin);
  std::string body;
  for (const auto& name : month_names(start, end)) {
    if (ops().read(ledger_dir() / name, &body) < 0) continue;
    std::size_t pos = 0;
    while (pos < body.size()) {
      std::size_t eol = body.find('\n', pos);
      if (eol == std::string::npos) eol = body.size();
      std::string_view text(body.data() + pos, eol - pos);
      pos = eol + 1;
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text::is_blank(text)) continue;
      line(text);
    }
  }
}

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Removes `key` from the object `doc`, moving its last member into its place.
// Answers whether it was there.
bool remove_moving_last(Json& doc, const std::string& key) {
  auto& members = doc.get_ref<Json::object_t&>();
  const auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  if (found == members.end()) return false;
  if (std::next(found) == members.end()) {
    members.pop_back();
    return true;
  }
  // The members' keys are constant: the object is laid out anew, the values moved.
  Json::object_t moved;
  moved.reserve(members.size() - 1);
  for (auto it = members.begin(); std::next(it) != members.end(); ++it) {
    auto& from = it == found ? members.back() : *it;
    moved.emplace_back(from.first, std::move(from.second));
  }
  members = std::move(moved);
  return true;
}

Json sale_row(const std::string& address, const std::string& txid, std::int64_t at,
              std::int64_t confirmations, std::uint32_t ticket, const Json& order) {
  Json row = Json::object();
  row["kind"] = "sale";
  row["at"] = at;
  row["address"] = address;
  row["txid"] = txid;
  row["items"] = member_or_null(order, "items");
  row["amount"] = member_or_null(order, "krw");
  row["currency"] = member_or_null(order, "currency");
  row["rvn"] = member_or_null(order, "rvn");
  row["rate"] = member_or_null(order, "rate");
  row["sources"] = member_or_null(order, "sources");
  row["rate_unstable"] = member_or_null(order, "unstable");
  row["rate_direct"] = member_or_null(order, "direct");
  row["table"] = member_or_null(order, "table");
  row["shop"] = shop_of(order);
  row["quoted_at"] = member_or_null(order, "quoted_at");
  row["confirmations"] = confirmations;
  // The order book's file can be lost; the day's ticket numbers and the paid
  // orders can then be read back from here.
  if (ticket > 0) row["ticket"] = ticket;
  return row;
}

// ---------------------------------------------------------------------------
// Where each address's rows lie in the month files.
//
// A settlement looks for an earlier row of its order, and a restart for the
// sale of each paid order; read whole, a busy month made each look cost the
// month. The index keeps, per month file, the lines that name each address,
// built once and then followed: month files are only appended to, so it
// reads what was added since its last look, and starts again when the file
// was replaced (another inode), shortened or rewritten in place (its bytes
// before the indexed end differ). A look reads the named lines only.

// The JSON text of an address as a compact row holds it: `"address":"<this>"`.
std::string address_key(const std::string& address) {
  std::string quoted = Json(address).dump(-1, ' ', false, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::uint64_t key_hash(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

// Calls `found` with the text of every `"address":"…"` of a compact line,
// up to its closing quote. Answers whether the line holds one.
template <class Found>
bool each_compact_address(std::string_view line, Found found) {
  static constexpr std::string_view kOpen = "\"address\":\"";
  // memmem: a month's build looks through every line of it.
  const auto next = [line](std::size_t from) -> std::size_t {
    if (from >= line.size()) return std::string_view::npos;
    const void* hit = ::memmem(line.data() + from, line.size() - from, kOpen.data(), kOpen.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - line.data()) : std::string_view::npos;
  };
  bool any = false;
  for (std::size_t at = next(0); at != std::string_view::npos; at = next(at + 1)) {
    const std::size_t from = at + kOpen.size();
    std::size_t i = from;
    while (i < line.size() && line[i] != '"')
      i += line[i] == '\\' ? 2 : 1;
    if (i >= line.size()) break;
    found(line.substr(from, i - from));
    any = true;
  }
  return any;
}

// The keys a line is found under: each compact "address" it holds, or, for a
// row written by hand with spaces, its parsed top-level "address".
template <class Found>
void each_key(std::string_view line, Found found) {
  if (each_compact_address(line, found)) return;
  if (line.find("address") == std::string_view::npos) return;
  const Json row = Json::parse(line, nullptr, false);
  if (row.is_discarded() || !row.is_object()) return;
  const auto it = row.find("address");
  if (it != row.end() && it->is_string()) found(address_key(it->get<std::string>()));
}

struct LineSpan {
  std::uint64_t at;
  std::uint32_t size;
};

struct MonthIndex {
  file_stamp::Stamp stamp;
  std::uint64_t end = 0;  // every line before this byte is indexed
  std::string before_end;  // the bytes just before `end`, to tell a rewrite
  std::string partial;     // the bytes after `end`: a last line not ended yet
  std::unordered_map<std::uint64_t, std::vector<LineSpan>> lines;
  std::uint64_t used = 0;
};

// Months of any data folder this process looked at; the least recently used
// go beyond this many.
constexpr std::size_t kIndexedMonths = 24;
constexpr std::size_t kBeforeEnd = 256;
constexpr std::size_t kChunk = 1 << 20;

std::mutex g_index_lock;
std::map<fs::path, MonthIndex> g_index;
std::uint64_t g_index_uses = 0;

// pread until `size` bytes or the end: 0 or -errno.
int read_at(int fd, std::uint64_t at, std::size_t size, std::string* out) {
  out->resize(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out->data() + got, size - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out->resize(got);
  return 0;
}

// Reads the file forward in chunks from `ix.end` to `size`, calling
// `line(text, offset)` for each ended line (without its '\n') and moving
// `ix.end` past it: 0 or -errno. The bytes of a last line not ended yet are
// left in `ix.partial`, and the bytes just before the new end in
// `ix.before_end`.
template <class Line>
int walk_lines(int fd, MonthIndex& ix, std::uint64_t size, Line line) {
  std::string carry;  // a line begun in an earlier chunk
  std::uint64_t carry_at = ix.end;
  std::uint64_t at = ix.end;
  std::string chunk;
  while (at < size) {
    if (const int r = read_at(fd, at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at)), &chunk);
        r < 0)
      return r;
    if (chunk.empty()) break;
    std::size_t pos = 0;
    for (std::size_t eol; (eol = chunk.find('\n', pos)) != std::string::npos; pos = eol + 1) {
      if (carry.empty()) {
        line(std::string_view(chunk.data() + pos, eol - pos), at + pos);
      } else {
        carry.append(chunk, pos, eol - pos);
        line(std::string_view(carry), carry_at);
        carry.clear();
      }
      ix.end = at + eol + 1;
    }
    if (pos < chunk.size()) {
      if (carry.empty()) carry_at = at + pos;
      carry.append(chunk, pos, std::string::npos);
    }
    at += chunk.size();
  }
  ix.partial = std::move(carry);
  const std::uint64_t keep = std::min<std::uint64_t>(kBeforeEnd, ix.end);
  return read_at(fd, ix.end - keep, static_cast<std::size_t>(keep), &ix.before_end);
}

// Indexes the file's bytes from `ix.end` to `size`: 0 or -errno.
int index_from_end(int fd, MonthIndex& ix, std::uint64_t size) {
  // A row is some hundred bytes; rehashing as the table grows costs more.
  if (ix.lines.empty()) ix.lines.reserve(static_cast<std::size_t>((size - ix.end) / 256));
  return walk_lines(fd, ix, size, [&ix](std::string_view line, std::uint64_t line_at) {
    const auto span = LineSpan{line_at, static_cast<std::uint32_t>(std::min<std::size_t>(line.size(), UINT32_MAX))};
    each_key(line, [&](std::string_view key) {
      auto& spans = ix.lines[key_hash(key)];
      if (spans.empty() || spans.back().at != span.at) spans.push_back(span);
    });
  });
}

// Whether the indexed part of the file is still as it was indexed.
bool still_appended_to(int fd, const MonthIndex& ix, const file_stamp::Stamp& now) {
  if (ix.stamp.dev != now.dev || ix.stamp.ino != now.ino) return false;
  if (now.size < static_cast<std::int64_t>(ix.end)) return false;
  // Appends make the file longer; the same length with new times is an edit.
  if (now.size == ix.stamp.size && !(now == ix.stamp)) return false;
  std::string check;
  if (read_at(fd, ix.end - ix.before_end.size(), ix.before_end.size(), &check) < 0) return false;
  return check == ix.before_end;
}

// The lines of the month file `file` that may be rows of the address whose
// compact text is `key`, in file order; none when the file is missing, the
// errno when it cannot be read.
std::expected<std::vector<std::string>, int> lines_naming(const fs::path& file, std::string_view key) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error != ENOENT) return std::unexpected(error);
    const std::lock_guard hold(g_index_lock);
    g_index.erase(file);
    return std::vector<std::string>();
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto stamp = file_stamp::of_fd(fd);
  if (!stamp) return std::unexpected(errno != 0 ? errno : EIO);

  std::vector<LineSpan> spans;
  std::vector<std::string> out;
  {
    const std::lock_guard hold(g_index_lock);
    auto [it, added] = g_index.try_emplace(file);
    MonthIndex& ix = it->second;
    ix.used = ++g_index_uses;
    const bool known = !added && ix.stamp == *stamp && file_stamp::settled(*stamp, file_stamp::now_ns());
    if (!known) {
      if (added || !still_appended_to(fd, ix, *stamp)) {
        ix = MonthIndex{};
        ix.used = g_index_uses;
      }
      if (const int r = index_from_end(fd, ix, static_cast<std::uint64_t>(stamp->size)); r < 0) {
        g_index.erase(it);
        return std::unexpected(-r);
      }
      ix.stamp = *stamp;
    }
    if (const auto found = ix.lines.find(key_hash(key)); found != ix.lines.end()) spans = found->second;
    bool in_partial = false;
    each_key(ix.partial, [&](std::string_view k) { in_partial = in_partial || k == key; });
    if (in_partial) out.push_back(ix.partial);
    if (g_index.size() > kIndexedMonths) {
      auto oldest = g_index.begin();
      for (auto i = g_index.begin(); i != g_index.end(); ++i)
        if (i->second.used < oldest->second.used) oldest = i;
      g_index.erase(oldest);
    }
  }
  // Lines before the indexed end never change while the file is appended to.
  std::vector<std::string> lines;
  lines.reserve(spans.size() + out.size());
  for (const LineSpan& span : spans) {
    std::string line;
    if (const int r = read_at(fd, span.at, span.size, &line); r < 0) return std::unexpected(-r);
    lines.push_back(std::move(line));
  }
  for (auto& p : out)
    lines.push_back(std::move(p));
  return lines;
}

// The first sale row of `address` in the month files of [lo, hi] that `wanted`
// takes, nothing when there is none, or the errno when a month file could not
// be read and so the answer is unknown.
template <class Wanted>
std::expected<std::optional<Json>, int> first_sale(const std::string& address, std::int64_t lo, std::int64_t hi,
                                                   const Wanted& wanted) {
  const std::string key = address_key(address);
  const std::string needle = "\"address\":\"" + key + "\"";
  for (const auto& name : month_names(sat::add(lo, -kMargin), sat::add(hi, kMargin))) {
    auto lines = lines_naming(ledger_dir() / name, key);
    if (!lines) return std::unexpected(lines.error());
    for (const std::string& line : *lines) {
      if (line.find(needle) == std::string::npos) continue;
      Json row = Json::parse(line, nullptr, false);
      if (row.is_discarded() || !row.is_object()) continue;
      if (row.value("kind", Json()) == "sale" && row.value("address", Json()) == address && wanted(row))
        return std::optional<Json>(std::move(row));
    }
  }
  return std::optional<Json>();
}

// The sale row an earlier settlement of this very order already appended (it
// carries the order's `quoted_at`), nothing when there is none, or the errno when
// a month file could not be read and so the answer is unknown.
std::expected<std::optional<Json>, int> earlier_sale(const std::string& address, const Json& order,
                                                     std::int64_t at) {
  const Json& quoted = member_or_null(order, "quoted_at");
  const std::int64_t q = jsonnum::as_i64(quoted).value_or(at);
  const std::int64_t lo = std::max(std::min(q, at), sat::add(at, -kSettleLookBack));
  const std::int64_t hi = std::min(std::max(q, at), sat::add(at, kSettleLookBack));
  return first_sale(address, lo, hi, [&quoted](const Json& row) { return row.value("quoted_at", Json()) == quoted; });
}

// Whether any sale row of `address` lies in the month files of [lo, hi], or
// the errno when one could not be read.
std::expected<bool, int> any_sale(const std::string& address, std::int64_t lo, std::int64_t hi) {
  auto found = first_sale(address, lo, hi, [](const Json&) { return true; });
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

bool ends_mid_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return false;
  in.seekg(-1, std::ios::end);
  char last = '\n';
  in.get(last);
  return in && last != '\n';
}

// "pending.json" as stored; an empty object when it cannot be read or parsed.
// `unparsable` tells a file that is there but no longer JSON.
Json pending_path_load(bool* unparsable = nullptr) {
  std::string body;
  if (ops().read(paths::app_file("pending.json"), &body) < 0) return Json::object();
  Json doc = Json::parse(body, nullptr, false);
  if (unparsable) *unparsable = doc.is_discarded();
  return doc.is_discarded() ? Json::object() : doc;
}

// The open orders as this process last read or wrote "pending.json", for
// the changes made under SETTLE_LOCK: a change of one order then neither
// parses the file again nor serialises the orders that stayed as they were,
// so a busy day's open orders do not make each new one cost more. The copy
// is taken only while the file still holds its bytes (by its stamp once
// that can be trusted, else by reading it and comparing), so a file
// replaced or edited by another hand is read afresh. Guarded by SETTLE_LOCK.
struct PendingCopy {
  file_stamp::Kept file;
  Json doc = Json::object();  // as pending_path_load gives it
  bool unparsable = false;
  // Address → its member's text in the file, as the library lays it out one
  // level in (`  "<address>": {…}`), kept from the write that made it.
  std::unordered_map<std::string, std::string> texts;
};
PendingCopy g_pending;

// Brings g_pending to what "pending.json" holds now.
void pending_refresh() {
  const fs::path file = paths::app_file("pending.json");
  auto look = g_pending.file.look(file, [](const fs::path& f, std::string* out) { return ops().read(f, out); });
  if (look.same) return;
  g_pending.texts.clear();
  if (look.error != 0) {
    g_pending.doc = Json::object();
    g_pending.unparsable = false;
    return;
  }
  Json doc = Json::parse(look.text, nullptr, false);
  g_pending.unparsable = doc.is_discarded();
  g_pending.doc = g_pending.unparsable ? Json::object() : std::move(doc);
  g_pending.file.keep(file, look.stamp, std::move(look.text));
}

// After a change of the copy was not written: the file is read again next time.
void pending_forget() {
  g_pending.file.forget();
  g_pending.texts.clear();
}

// Before the copy is changed: until the change is written, the copy is not
// what the file holds, and a step that throws (a process stopped in a test)
// must leave it to be read again.
void pending_change() { g_pending.file.forget(); }

// The bytes `doc.dump(2)` gives for the copy's orders, each order's text
// made only when it changed.
std::string pending_text() {
  const auto& members = g_pending.doc.get_ref<const Json::object_t&>();
  if (members.empty()) return "{}";
  std::string bytes = "{\n";
  bool first = true;
  for (const auto& [address, order] : members) {
    auto kept = g_pending.texts.find(address);
    if (kept == g_pending.texts.end()) {
      Json one = Json::object();
      one[address] = order;
      std::string text = one.dump(2);  // "{\n" + the member + "\n}"
      kept = g_pending.texts.emplace(address, text.substr(2, text.size() - 4)).first;
    }
    if (!first) bytes += ",\n";
    first = false;
    bytes += kept->second;
  }
  bytes += "\n}";
  return bytes;
}

Result<void> pending_write(const std::string& bytes) {
  const fs::path dir = paths::app_dir();
  (void)atomic_file::make_dirs(dir);  // a failure shows as the write's own
  const auto r = file_ops::replace(ops(), dir / "pending.json", dir / "pending.json.tmp", bytes, 0600,
                                   file_ops::Create::truncate);
  // A folder flush that fails leaves the new file in place; only the steps
  // before the rename keep the old one.
  if (!r && r.error().step != file_ops::Failure::sync_dir) return fail(reason(r.error().error));
  return {};
}

Result<void> pending_save_locked(const Json& doc) {
  pending_forget();
  std::string bytes;
  try {
    bytes = doc.dump(2);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return pending_write(bytes);
}

// Writes the copy as changed; on a failure the copy is dropped with the change.
Result<void> pending_save_copy() {
  std::string bytes;
  try {
    bytes = pending_text();
  } catch (const std::exception& e) {
    pending_forget();
    return fail(e.what());
  }
  if (auto written = pending_write(bytes); !written) {
    pending_forget();
    return written;
  }
  g_pending.unparsable = false;
  const fs::path file = paths::app_file("pending.json");
  g_pending.file.keep(file, file_stamp::of(file), std::move(bytes));
  return {};
}

// ---------------------------------------------------------------------------
// Numbers and CSV cells.

// The CSV is written into one text, cell by cell, without a string of its own per cell.

void put_int(std::string& out, std::int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void put_two(std::string& out, std::int64_t v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// plain_number's text, appended.
void put_plain_number(std::string& out, double value) {
  if (value == 0 || !std::isfinite(value)) {
    out += '0';
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  char digits[32];  // the shortest digits of a double are at most 17
  std::size_t count = 0;
  bool negative = false;
  for (const char c : sci.substr(0, e)) {
    if (c == '-') negative = true;
    if (c >= '0' && c <= '9' && count < sizeof digits) digits[count++] = c;
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);
  while (count > 1 && digits[count - 1] == '0')
    --count;
  // The decimal point sits after `point` digits.
  const long point = 1L + exponent;
  const long n = static_cast<long>(count);
  if (negative) out += '-';
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, count);
  } else if (point >= n) {
    out.append(digits, count);
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits + point, static_cast<std::size_t>(n - point));
  }
}

double as_double(const Json& v) {
  return v.is_number() ? v.get<double>() : 0.0;
}

// A cell of text that came from outside: one a spreadsheet would run as a
// formula gets a leading apostrophe, and a cell that would break the line or
// the columns is quoted (RFC 4180), as are the columns that always are.
void put_text_cell(std::string& out, std::string_view s, bool always_quoted) {
  bool formula = false;
  if (!s.empty()) {
    const char c = s.front();
    formula = c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
  }
  // One pass over the cell: find_first_of would search the four bytes once per byte of it.
  const auto breaks = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  if (!always_quoted && std::none_of(s.begin(), s.end(), breaks)) {
    if (formula) out += '\'';
    out += s;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (std::size_t quote; (quote = s.find('"')) != std::string_view::npos; s.remove_prefix(quote + 1)) {
    out += s.substr(0, quote + 1);
    out += '"';
  }
  out += s;
  out += '"';
}

void put_clock(std::string& out, std::int64_t local, bool seconds) {
  const std::int64_t sod = (local % kDay + kDay) % kDay;  // non-negative before 1970 too
  put_two(out, sod / 3600);
  out += ':';
  put_two(out, sod / 60 % 60);
  if (seconds) {
    out += ':';
    put_two(out, sod % 60);
  }
}

// A member's value as the CSV reads it, held without a Json of its own: a
// text keeps its room from one row to the next. `container` stands for an
// object or an array where a plain value is read; it reads as no value, as
// the empty array the parsed row would hold there does.
struct Cell {
  enum class Type { null, boolean, integer, unsigned_integer, real, text, container };
  Type type = Type::null;
  bool flag = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double real = 0;
  std::string text;

  bool is_null() const { return type == Type::null; }
  bool is_number() const {
    return type == Type::integer || type == Type::unsigned_integer || type == Type::real;
  }
  bool is_text(std::string_view word) const { return type == Type::text && text == word; }
  std::string_view text_or_empty() const { return type == Type::text ? std::string_view(text) : std::string_view(); }
  // As Json's get<double>() reads a number.
  double number() const {
    switch (type) {
      case Type::integer:
        return static_cast<double>(integer);
      case Type::unsigned_integer:
        return static_cast<double>(unsigned_integer);
      case Type::real:
        return real;
      default:
        return 0;
    }
  }
  // As jsonnum::as_i64 reads a whole number.
  std::optional<std::int64_t> whole() const {
    if (type == Type::integer) return integer;
    if (type == Type::unsigned_integer &&
        unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(unsigned_integer);
    return std::nullopt;
  }
};

double number_of(const Cell& c) { return c.number(); }

// What the CSV shows of a row: its members as the parsed row would hold them
// (a member given twice keeps its last value), picked out while the line is
// parsed, so no row is built. One CsvRow serves every line of a range.
struct CsvRow {
  Cell kind, at, amount, currency, rvn, rate, direct, quoted_at, confirmations, txid, reason;
  struct Item {
    Cell name, qty;
  };
  std::vector<Item> items;           // items[0, item_count): none unless "items" is an array
  std::size_t item_count = 0;
  std::vector<std::string> sources;  // sources[0, source_count): the texts of "sources" when it is an array
  std::size_t source_count = 0;

  void clear() {
    for (Cell* c : {&kind, &at, &amount, &currency, &rvn, &rate, &direct, &quoted_at, &confirmations, &txid, &reason})
      c->type = Cell::Type::null;
    item_count = 0;
    source_count = 0;
  }
  Item& add_item() {
    if (item_count == items.size()) items.emplace_back();
    Item& item = items[item_count++];
    item.name.type = Cell::Type::null;
    item.qty.type = Cell::Type::null;
    return item;
  }
  void add_source(const std::string& text) {
    if (source_count == sources.size()) sources.emplace_back();
    sources[source_count++].assign(text);
  }
};

// The SAX handler nlohmann's parser feeds while reading one line into a CsvRow.
class CsvPicker {
 public:
  using string_t = Json::string_t;

  // Reads `text` into row(); false when it is not one JSON text. A text that
  // is not an object gives a row of no members.
  bool pick(std::string_view text) {
    m_row.clear();
    m_frames.clear();
    m_target = nullptr;
    m_opens = Frame::other;
    return Json::sax_parse(text, this);
  }
  CsvRow& row() { return m_row; }

  bool null() {
    if (Cell* c = target()) c->type = Cell::Type::null;
    return true;
  }
  bool boolean(bool v) {
    if (Cell* c = target()) {
      c->type = Cell::Type::boolean;
      c->flag = v;
    }
    return true;
  }
  bool number_integer(Json::number_integer_t v) {
    if (Cell* c = target()) {
      c->type = Cell::Type::integer;
      c->integer = v;
    }
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (Cell* c = target()) {
      c->type = Cell::Type::unsigned_integer;
      c->unsigned_integer = v;
    }
    return true;
  }
  bool number_float(Json::number_float_t v, const string_t&) {
    if (Cell* c = target()) {
      c->type = Cell::Type::real;
      c->real = v;
    }
    return true;
  }
  bool string(string_t& v) {
    if (!m_frames.empty() && m_frames.back() == Frame::sources) {
      m_row.add_source(v);
      return true;
    }
    if (Cell* c = target()) {
      c->type = Cell::Type::text;
      c->text.assign(v);  // a copy into the room the cell keeps; the parser's buffer stays grown too
    }
    return true;
  }
  bool binary(Json::binary_t&) { return null(); }  // never in JSON text

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    m_target = nullptr;
    m_opens = Frame::other;
    if (m_frames.back() == Frame::row) {
      static constexpr std::pair<std::string_view, Cell CsvRow::*> kMembers[] = {
          {"kind", &CsvRow::kind},         {"at", &CsvRow::at},
          {"amount", &CsvRow::amount},     {"currency", &CsvRow::currency},
          {"rvn", &CsvRow::rvn},           {"rate", &CsvRow::rate},
          {"rate_direct", &CsvRow::direct}, {"quoted_at", &CsvRow::quoted_at},
          {"confirmations", &CsvRow::confirmations}, {"txid", &CsvRow::txid},
          {"reason", &CsvRow::reason},
      };
      for (const auto& [name, member] : kMembers) {
        if (k == name) m_target = &(m_row.*member);
      }
      if (k == "items"sv) {
        m_row.item_count = 0;
        m_opens = Frame::items;
      } else if (k == "sources"sv) {
        m_row.source_count = 0;
        m_opens = Frame::sources;
      }
    } else if (m_frames.back() == Frame::item) {
      CsvRow::Item& item = m_row.items[m_row.item_count - 1];
      if (k == "name"sv) m_target = &item.name;
      if (k == "qty"sv) m_target = &item.qty;
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  // What the container being read is to the row.
  enum class Frame { row, items, item, sources, other };

  // The cell a plain value is, where the innermost container takes one;
  // nullptr where it is not kept.
  Cell* target() {
    if (m_frames.empty()) return nullptr;  // a line of one plain value: a row of no members
    if (m_frames.back() == Frame::items) m_row.add_item();
    Cell* cell = m_target;
    m_target = nullptr;
    return cell;
  }

  // An object or an array opens where the innermost container takes a value.
  bool open(bool object) {
    Frame frame = Frame::other;
    if (m_frames.empty()) {
      frame = object ? Frame::row : Frame::other;
    } else if (m_frames.back() == Frame::items) {
      m_row.add_item();
      frame = object ? Frame::item : Frame::other;
    } else if (m_frames.back() == Frame::row && !object) {
      frame = m_opens;  // "items" and "sources" are read only as arrays
    }
    if (m_target != nullptr) m_target->type = Cell::Type::container;
    m_target = nullptr;
    m_opens = Frame::other;
    m_frames.push_back(frame);
    return true;
  }

  bool close() {
    m_frames.pop_back();
    m_target = nullptr;
    return true;
  }

  CsvRow m_row;
  std::vector<Frame> m_frames;
  Cell* m_target = nullptr;       // the member the next plain value is
  Frame m_opens = Frame::other;   // what an array opening next is
};

// A number as plain decimal: integers exactly, fractions by plain_number; 0
// for anything else.
void put_number(std::string& out, const Cell& v) {
  char buf[24];
  switch (v.type) {
    case Cell::Type::unsigned_integer:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.unsigned_integer).ptr);
      break;
    case Cell::Type::integer:
      put_int(out, v.integer);
      break;
    case Cell::Type::real:
      put_plain_number(out, v.real);
      break;
    default:
      out += '0';
      break;
  }
}

// The date of the line written last, for the next line of the same day.
struct LastDay {
  std::int64_t day = std::numeric_limits<std::int64_t>::min();
  Civil date{};
};

// Appends the CSV line of `row` to `out`; `cell` is room for the cells that
// are joined before they are quoted.
void put_csv_line(std::string& out, const CsvRow& row, std::int64_t offset_min, std::string& cell, LastDay& last) {
  const std::int64_t local = local_time(row.at.whole().value_or(0), offset_min);
  if (const std::int64_t day = local / kDay - (local % kDay < 0 ? 1 : 0); day != last.day) {
    last.day = day;
    last.date = civil_of(local);
  }
  const Civil& date = last.date;
  const std::int64_t quoted = row.quoted_at.whole().value_or(0);

  put_int(out, date.year);
  out += '-';
  put_two(out, date.month);
  out += '-';
  put_two(out, date.day);
  out += ',';
  put_clock(out, local, true);
  out += ',';
  out += row.kind.is_text("refund") ? "환불" : "판매";
  out += ',';
  cell.clear();
  for (std::size_t i = 0; i < row.item_count; ++i) {
    if (i != 0) cell += " / ";
    const CsvRow::Item& item = row.items[i];
    cell += item.name.text_or_empty();
    if (item.qty.is_number() && item.qty.number() != 1.0) {
      cell += "×";
      put_number(cell, item.qty);
    }
  }
  put_text_cell(out, cell, true);
  out += ',';
  put_number(out, row.amount);
  out += ',';
  put_text_cell(out, row.currency.text_or_empty(), false);
  out += ',';
  put_number(out, row.rvn);
  out += ',';
  put_number(out, row.rate);
  out += ',';
  if (row.direct.type == Cell::Type::boolean) out += row.direct.flag ? "직접" : "달러경유";
  out += ',';
  cell.clear();
  for (std::size_t i = 0; i < row.source_count; ++i) {
    if (i != 0) cell += ' ';
    cell += row.sources[i];
  }
  put_text_cell(out, cell, true);
  out += ',';
  if (quoted >= 1) put_clock(out, local_time(quoted, offset_min), false);
  out += ',';
  put_int(out, row.confirmations.whole().value_or(0));
  out += ',';
  put_text_cell(out, row.txid.text_or_empty(), false);
  out += ',';
  put_text_cell(out, row.reason.text_or_empty(), true);
  out += '\n';
}

}  // namespace

std::string shop_name() {
  return trimmed_shop(member_or_null(shop::shop_load(), "name"));
}

// ---------------------------------------------------------------------------
// Open orders.

Json pending_load() {
  return pending_path_load();
}

Result<void> pending_save(const Json& doc) {
  const std::lock_guard hold(SETTLE_LOCK);
  return pending_save_locked(doc);
}

namespace {

// An open order as "pending.json" keeps it.
Json order_entry(const std::string& address, const Json& items, const Json& quote, std::int64_t quoted_at,
                 const std::optional<std::string>& table, const std::string& shop) {
  Json order = Json::object();
  order["address"] = address;
  order["items"] = items;
  order["krw"] = member_or_null(quote, "amount");
  for (const char* key : {"currency", "rvn", "rate", "sources", "unstable", "direct"})
    order[key] = member_or_null(quote, key);
  order["table"] = table ? Json(*table) : Json(nullptr);
  order["shop"] = shop;
  order["quoted_at"] = quoted_at;
  return order;
}

}  // namespace

Result<void> open_order(const std::string& address, const Json& items, const Json& quote,
                        std::int64_t quoted_at, const std::optional<std::string>& table) {
  const std::string shop = shop_name();  // outside the lock: it reads another module's file
  const std::lock_guard hold(SETTLE_LOCK);
  pending_refresh();
  Json& doc = g_pending.doc;
  if (!doc.is_object()) return fail(std::string(kPendingDamaged));
  if (g_pending.unparsable) {
    // The orders it held may still be read by hand: keep them beside it
    // rather than write the new order over them.
    const fs::path file = paths::app_file("pending.json");
    fs::path aside = file;
    aside += ".damaged-" + std::to_string(now_unix());
    if (ops().rename(file, aside) == 0)
      std::fprintf(stderr, "pending.json 을 읽을 수 없어 %s 으로 옮겨 두었습니다.\n",
                   aside.filename().c_str());
  }

  Json order = order_entry(address, items, quote, quoted_at, table, shop);
  pending_change();
  doc[address] = std::move(order);
  g_pending.texts.erase(address);

  const std::int64_t cutoff = sat::add(quoted_at, -kDay);
  std::vector<std::string> stale;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (jsonnum::member_i64(it.value(), "quoted_at").value_or(0) < cutoff) stale.push_back(it.key());
  }
  for (const std::string& key : stale) {
    doc.erase(key);
    g_pending.texts.erase(key);
  }
  return pending_save_copy();
}

Result<void> drop_order(const std::string& address) {
  const std::lock_guard hold(SETTLE_LOCK);
  pending_refresh();
  // A file that no longer parses is left for open_order to set aside.
  if (g_pending.unparsable || !g_pending.doc.is_object() || !g_pending.doc.contains(address)) return {};
  pending_change();
  remove_moving_last(g_pending.doc, address);
  g_pending.texts.erase(address);
  return pending_save_copy();
}

std::map<std::string, Json> pending_index() {
  std::map<std::string, Json> out;
  const Json doc = pending_load();
  if (!doc.is_object()) return out;
  for (auto it = doc.begin(); it != doc.end(); ++it)
    out.emplace(it.key(), it.value());
  return out;
}

Json ledger_pending() {
  const Json doc = pending_load();
  Json orders = Json::array();
  if (doc.is_object()) {
    for (const auto& value : doc) {
      Json copy = value.is_object() ? value : Json::object();
      copy["shop"] = shop_of(copy);  // in place when present, else last
      fill_rvn_amount(copy, "krw");
      orders.push_back(std::move(copy));
    }
  }
  Json out = Json::object();
  out["count"] = orders.size();
  out["orders"] = std::move(orders);
  return out;
}

// ---------------------------------------------------------------------------
// The sales ledger.

std::string month_file(std::int64_t at) {
  return month_name(civil_of(at));
}

std::int64_t date_of(std::int64_t unix_seconds) {
  const Civil c = civil_of(unix_seconds);
  return c.year * 10'000 + c.month * 100 + c.day;
}

Result<void> append(const Json& row) {
  const fs::path dir = ledger_dir();
  if (auto made = atomic_file::make_dirs(dir); !made)
    return fail("장부 폴더를 만들지 못했습니다: " + made.error().message());
  const fs::path file = dir / month_file(at_of(row));
  std::string line = row.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  // A row cut off by a crash must stay a line of its own: joined to this one,
  // both would read as one unreadable line. It is kept as it is, for a hand
  // to look at; once ended here it is never found (and told) again.
  if (ends_mid_line(file)) {
    line.insert(0, 1, '\n');
    std::fprintf(stderr, "[ledger] %s 의 마지막 줄이 끊겨 있어 그 줄은 그대로 두고 다음 줄부터 씁니다.\n",
                 file.filename().c_str());
    std::fflush(stderr);
  }
  auto& o = ops();
  const int fd = o.create(file, 0666, file_ops::Create::append);
  if (fd < 0) return fail("장부를 열지 못했습니다: " + reason(-fd));
  const int w = file_ops::write_all(o, fd, line);
  if (w != 0) {
    o.close(fd);
    return fail("장부에 쓰지 못했습니다: " + reason(-w));
  }
  (void)o.sync_file(fd);
  (void)o.close(fd);
  return {};
}

namespace {

// settle, with SETTLE_LOCK held and the open order found.
std::optional<Json> settle_locked(const std::string& address, const std::string& txid, std::int64_t at,
                                  std::int64_t confirmations, std::uint32_t ticket, const Json& order) {
  // The row goes in first: an order that stays open after its row was
  // written is found again here, while a row lost after the order had gone
  // could never be.
  auto earlier = earlier_sale(address, order, at);
  if (!earlier) return std::nullopt;  // cannot tell whether it was written: try again later
  Json row;
  if (*earlier) {
    row = std::move(**earlier);
  } else {
    row = sale_row(address, txid, at, confirmations, ticket, order);
    if (!append(row)) return std::nullopt;
  }
  pending_change();
  remove_moving_last(g_pending.doc, address);
  g_pending.texts.erase(address);
  if (!pending_save_copy()) return std::nullopt;
  return row;
}

}  // namespace

std::optional<Json> settle(const std::string& address, const std::string& txid, std::int64_t at,
                           std::int64_t confirmations, std::uint32_t ticket) {
  const std::lock_guard hold(SETTLE_LOCK);
  pending_refresh();
  if (!g_pending.doc.is_object()) return std::nullopt;
  const auto it = g_pending.doc.find(address);
  if (it == g_pending.doc.end()) return std::nullopt;
  const Json order = *it;
  return settle_locked(address, txid, at, confirmations, ticket, order);
}

std::optional<Json> settle_once(const std::string& address, const Json& items, const Json& quote,
                                std::int64_t paid_at, const std::string& txid, std::int64_t at,
                                std::int64_t confirmations) {
  const std::string shop = shop_name();  // outside the lock: it reads another module's file
  const std::lock_guard hold(SETTLE_LOCK);
  pending_refresh();
  if (g_pending.doc.is_object()) {
    if (const auto it = g_pending.doc.find(address); it != g_pending.doc.end()) {
      const Json order = *it;
      return settle_locked(address, txid, at, confirmations, 0, order);
    }
  }
  // Dropped unsettled, or settled before: a sale row of the address written
  // since the payment tells the two apart.
  const std::int64_t lo = std::max(std::min(paid_at, at), sat::add(at, -kSettleLookBack));
  const auto sold = any_sale(address, lo, at);
  if (!sold || *sold) return std::nullopt;
  Json row = sale_row(address, txid, at, confirmations, 0,
                      order_entry(address, items, quote, paid_at, std::nullopt, shop));
  if (!append(row)) return std::nullopt;
  return row;
}

Result<void> record_refund(const std::string& address, const std::string& currency, const std::string& reason,
                           double amount, double rvn, double rate, const std::string& txid, std::int64_t at) {
  Json row = Json::object();
  row["kind"] = "refund";
  row["at"] = at;
  row["address"] = address;
  row["txid"] = txid;
  row["amount"] = finite_or_null(-amount);
  row["currency"] = currency;
  row["rvn"] = finite_or_null(-rvn);
  row["rate"] = finite_or_null(rate);
  row["reason"] = reason;
  row["shop"] = shop_name();
  return append(row);
}

namespace {

// ---------------------------------------------------------------------------
// The rows the range reports read, kept per month file.
//
// A report lists every row of its range whole, so it cannot do with less than
// the rows' values, and parsing them was most of what it cost. Month files
// are only ever appended to, so a line need be parsed only once: the bytes of
// each month file read are kept with what their lines gave, and a later
// report reads only what was appended since. A file replaced (another
// inode), shortened or rewritten in place is read afresh; a stamp that could
// still hide a change made in the same clock tick has the kept bytes compared
// with the file's. A line is parsed when a range first needs it: a line of
// other days (its time found without parsing) is only checked once for being
// JSON, since it is counted when it is not.

struct KeptLine {
  enum class State : std::uint8_t { unseen, readable, unreadable, parsed };
  std::uint64_t offset = 0;  // in the kept bytes; without the line ending
  std::size_t size = 0;
  State state = State::unseen;
  bool has_lead = false;
  std::int64_t lead_at = 0;  // the leading_at of the line, when it has one
  std::int64_t at = 0;       // of a parsed row
  Json row;                  // parsed, as read_rows gives it
  RowFields fields;          // into `row`
};

// Kept lines move when their month's list grows: their fields must come along.
static_assert(std::is_nothrow_move_constructible_v<KeptLine>);

struct KeptMonth {
  file_stamp::Stamp stamp;  // of the file when `text` was read
  std::string text;         // the file's bytes: lines[...] index those before `end`
  std::size_t end = 0;      // the bytes after it are a last line not ended yet
  std::vector<KeptLine> lines;  // the lines not blank, in file order
  std::uint64_t used = 0;
};

// The kept months' bytes this process holds beyond the months of the last
// report; the least recently used go first. Kept, a month of 10 000 rows
// holds some 4.5 MB of bytes and three times that of rows.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

std::mutex g_kept_lock;
std::map<fs::path, KeptMonth> g_kept;
std::uint64_t g_kept_uses = 0;

std::string_view line_text(const KeptMonth& m, const KeptLine& l) {
  return std::string_view(m.text).substr(static_cast<std::size_t>(l.offset), l.size);
}

// Lists the lines ended after `m.end`, as each_line_of_range splits them.
void index_lines(KeptMonth& m) {
  const std::string_view text = m.text;
  for (std::size_t eol; (eol = text.find('\n', m.end)) != std::string_view::npos; m.end = eol + 1) {
    std::string_view line = text.substr(m.end, eol - m.end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::is_blank(line)) continue;
    KeptLine& l = m.lines.emplace_back();
    l.offset = m.end;
    l.size = line.size();
    if (const auto at = leading_at(line)) {
      l.has_lead = true;
      l.lead_at = *at;
    }
  }
}

// Reads the file whole into `m`: false when it cannot be read.
bool read_afresh(int fd, KeptMonth& m, const file_stamp::Stamp& now) {
  m = KeptMonth{};
  if (read_at(fd, 0, static_cast<std::size_t>(now.size), &m.text) < 0) return false;
  m.stamp = now;
  // Shortened while it was read: the next report finds another size.
  m.stamp.size = static_cast<std::int64_t>(m.text.size());
  index_lines(m);
  return true;
}

// Brings `m` up to the file as it is now, when the bytes it holds are still
// the file's first ones: false when the file must be read afresh.
bool follow(int fd, KeptMonth& m, const file_stamp::Stamp& now) {
  const file_stamp::Stamp& was = m.stamp;
  if (was.dev != now.dev || was.ino != now.ino || now.size < was.size) return false;
  if (now.size == was.size) {
    if (!(now == was)) return false;  // the same length with new times: an edit
    if (file_stamp::settled(now, file_stamp::now_ns())) return true;
    std::string bytes;
    return read_at(fd, 0, m.text.size(), &bytes) == 0 && bytes == m.text;
  }
  const std::size_t keep = std::min(kBeforeEnd, m.text.size());
  std::string bytes;
  if (read_at(fd, m.text.size() - keep, keep, &bytes) < 0 || bytes != std::string_view(m.text).substr(m.text.size() - keep))
    return false;
  const auto grown = static_cast<std::size_t>(now.size - was.size);
  if (read_at(fd, m.text.size(), grown, &bytes) < 0 || bytes.size() != grown) return false;
  m.text += bytes;
  m.stamp = now;
  index_lines(m);
  return true;
}

// The kept month of `file` as the file is now; nullptr when there is none or
// it cannot be read, which counts as no file.
KeptMonth* kept_month(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    g_kept.erase(file);
    return nullptr;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto stamp = file_stamp::of_fd(fd);
  auto [it, added] = g_kept.try_emplace(file);
  KeptMonth& m = it->second;
  if (!stamp || ((added || !follow(fd, m, *stamp)) && !read_afresh(fd, m, *stamp))) {
    g_kept.erase(it);
    return nullptr;
  }
  m.used = ++g_kept_uses;
  return &m;
}

// Lets the months no later than use `last` go while the kept bytes exceed kKeptBytes.
void trim_kept(std::uint64_t last) {
  std::size_t bytes = 0;
  for (const auto& [file, m] : g_kept)
    bytes += m.text.size();
  while (bytes > kKeptBytes) {
    auto oldest = g_kept.end();
    for (auto i = g_kept.begin(); i != g_kept.end(); ++i) {
      if (i->second.used <= last && (oldest == g_kept.end() || i->second.used < oldest->second.used)) oldest = i;
    }
    if (oldest == g_kept.end()) return;
    bytes -= oldest->second.text.size();
    g_kept.erase(oldest);
  }
}

// Parses a line into `l`, as read_rows reads it.
void parse_line(KeptLine& l, std::string_view text, RowParser& parser) {
  Json row = parser.parse(text);
  if (row.is_discarded()) {
    l.state = KeptLine::State::unreadable;
    return;
  }
  RowFields fields = fields_of(row);
  if (const RvnFill fill = rvn_fill(fields.currency, fields.rvn, fields.amount, fields.rate); fill.amount || fill.rate) {
    apply_rvn_fill(row, "amount", fill);
    fields = fields_of(row);  // the row changed
  }
  l.at = fields.at != nullptr ? jsonnum::as_i64(*fields.at).value_or(0) : 0;
  // Moved, the row keeps its members where they are: the fields stay valid.
  l.row = std::move(row);
  l.fields = fields;
  l.state = KeptLine::State::parsed;
}

// Whether a row's shop, trimmed (the main shop when it has none), is `wanted`.
bool of_shop(const Json* shop, std::string_view wanted) {
  if (shop != nullptr && shop->is_string()) {
    const std::string_view t = text::trim(shop->get_ref<const std::string&>());
    if (!t.empty()) return t == wanted;
  }
  return wanted == kMainShop;
}

// A row of a range as read_rows gives it, with the members its readers look at.
struct RangeRow {
  const Json* row;  // in the kept months, in RangeRows::own, or the unreadable row
  const RowFields* fields;
  bool unreadable;
  std::int64_t at;
  std::int64_t date;  // the local date of `at`
};

// The rows of a range; they point into the kept months, which stay as they
// are while this is held.
struct RangeRows {
  std::unique_lock<std::mutex> hold;
  std::deque<KeptLine> own;  // the last lines not ended yet, parsed for this report only
  std::vector<RangeRow> rows;
};

// What an unreadable line reads as, built in place: its fields point into it.
const KeptLine& unreadable_line() {
  static const struct Unreadable {
    KeptLine line;
    Unreadable() {
      line.row = Json{{"kind", kUnreadable}};
      line.fields = fields_of(line.row);
      line.state = KeptLine::State::unreadable;
    }
  } unreadable;
  return unreadable.line;
}

RangeRows range_rows(std::int64_t from, std::int64_t to, std::int64_t offset_min,
                     const std::optional<std::string>& shop) {
  RangeRows found{std::unique_lock(g_kept_lock), {}, {}};
  const std::uint64_t before = g_kept_uses;
  const std::optional<std::string_view> wanted =
      shop ? std::optional<std::string_view>(text::trim(*shop)) : std::nullopt;
  const KeptLine& unreadable = unreadable_line();
  const auto add_unreadable = [&] { found.rows.push_back({&unreadable.row, &unreadable.fields, true, 0, 0}); };
  RowParser parser;
  const auto take = [&](KeptLine& l, std::string_view text) {
    if (l.has_lead) {
      const std::int64_t date = date_of(local_time(l.lead_at, offset_min));
      if (date < from || date > to) {
        // Still counted when it does not parse.
        if (l.state == KeptLine::State::unseen)
          l.state = Json::accept(text) ? KeptLine::State::readable : KeptLine::State::unreadable;
        if (l.state == KeptLine::State::unreadable) add_unreadable();
        return;
      }
    }
    if (l.state == KeptLine::State::unseen || l.state == KeptLine::State::readable) parse_line(l, text, parser);
    if (l.state == KeptLine::State::unreadable) {
      add_unreadable();
      return;
    }
    const std::int64_t date = date_of(local_time(l.at, offset_min));
    if (date < from || date > to) return;
    if (wanted && !of_shop(l.fields.shop, *wanted)) return;
    found.rows.push_back({&l.row, &l.fields, false, l.at, date});
  };
  const std::int64_t start = sat::add(midnight(from), -kMargin);
  const std::int64_t end = sat::add(midnight(to), kMargin);
  for (const auto& name : month_names(start, end)) {
    KeptMonth* m = kept_month(ledger_dir() / name);
    if (m == nullptr) continue;
    for (KeptLine& l : m->lines)
      take(l, line_text(*m, l));
    std::string_view last = std::string_view(m->text).substr(m->end);
    if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
    if (text::is_blank(last)) continue;
    KeptLine& l = found.own.emplace_back();
    if (const auto at = leading_at(last)) {
      l.has_lead = true;
      l.lead_at = *at;
    }
    take(l, last);
  }
  trim_kept(before);
  const auto earlier = [](const RangeRow& a, const RangeRow& b) {
    if (a.unreadable != b.unreadable) return a.unreadable;
    return a.at < b.at;
  };
  // Rows are appended as they happen: mostly in order already.
  if (!std::is_sorted(found.rows.begin(), found.rows.end(), earlier))
    std::stable_sort(found.rows.begin(), found.rows.end(), earlier);
  return found;
}

}  // namespace

std::vector<Json> read_rows(std::int64_t from, std::int64_t to, std::int64_t offset_min,
                            const std::optional<std::string>& shop) {
  const RangeRows found = range_rows(from, to, offset_min, shop);
  std::vector<Json> rows;
  rows.reserve(found.rows.size());
  for (const auto& r : found.rows)
    rows.push_back(*r.row);
  return rows;
}

std::optional<Json> settled_order(const std::vector<Json>& rows, std::string_view address) {
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto kind = row.find("kind");
    const auto addr = row.find("address");
    if (kind != row.end() && *kind == "sale" && addr != row.end() && addr->is_string() &&
        addr->get_ref<const std::string&>() == address)
      return row;
  }
  return std::nullopt;
}

bool was_sold_near(const std::string& address, std::int64_t at) {
  // The rows read_rows would give for the UTC dates two days around, but
  // only the lines that name the address.
  const std::int64_t from = date_of(sat::add(at, -2 * kDay));
  const std::int64_t to = date_of(sat::add(at, 2 * kDay));
  const std::string key = address_key(address);
  for (const auto& name : month_names(sat::add(midnight(from), -kMargin), sat::add(midnight(to), kMargin))) {
    auto lines = lines_naming(ledger_dir() / name, key);
    if (!lines) continue;
    for (const std::string& line : *lines) {
      const Json row = Json::parse(line, nullptr, false);
      if (row.is_discarded() || !row.is_object()) continue;
      const std::int64_t date = date_of(at_of(row));
      if (date < from || date > to) continue;
      if (settled_order(std::vector<Json>{row}, address)) return true;
    }
  }
  return false;
}

namespace {

// The index of recent sales as the last call built it, with how far each of
// its month files was read: a later call of the same days parses only the
// lines appended since. Any other change of a file (a rewrite, a removal) or
// of the days builds it again.
struct Sale {
  std::string address;
  std::int64_t at = 0;
  Json row;
};

struct SoldIndex {
  std::int64_t from = 0, to = 0;  // UTC dates
  std::vector<std::pair<fs::path, MonthIndex>> months;  // in month order; no lines indexed
  struct Latest {
    std::int64_t at;
    std::size_t month;
    Json row;
  };
  std::map<std::string, Latest> latest;
  bool built = false;
};

std::mutex g_sold_lock;
SoldIndex g_sold;

// The sale row of a line, as read_rows takes a line.
std::optional<Sale> sale_of(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (text::is_blank(line)) return std::nullopt;
  Json row = Json::parse(line, nullptr, false);
  if (row.is_discarded() || member_or_null(row, "kind") != "sale") return std::nullopt;
  const Json& addr = member_or_null(row, "address");
  if (!addr.is_string()) return std::nullopt;
  std::string address = addr.get<std::string>();
  const std::int64_t at = at_of(row);
  return Sale{std::move(address), at, std::move(row)};
}

// The latest sale of an address: the later time, then the later month file,
// then the later line, as read_rows' order gives them.
void keep_latest(std::map<std::string, SoldIndex::Latest>& latest, Sale sale, std::size_t month, std::int64_t from,
                 std::int64_t to) {
  const std::int64_t date = date_of(sale.at);
  if (date < from || date > to) return;
  auto found = latest.find(sale.address);
  if (found == latest.end())
    latest.emplace(std::move(sale.address), SoldIndex::Latest{sale.at, month, std::move(sale.row)});
  else if (std::pair(sale.at, month) >= std::pair(found->second.at, found->second.month))
    found->second = {sale.at, month, std::move(sale.row)};
}

// Reads the ended lines of the file from `ix.end` on into `latest`; 0 or
// -errno. The bytes of a last line not ended yet are left in `ix.partial`.
int read_sales_from_end(int fd, MonthIndex& ix, std::uint64_t size, std::map<std::string, SoldIndex::Latest>& latest,
                        std::size_t month, std::int64_t from, std::int64_t to) {
  return walk_lines(fd, ix, size, [&](std::string_view line, std::uint64_t) {
    if (auto sale = sale_of(line)) keep_latest(latest, std::move(*sale), month, from, to);
  });
}

// Brings the index up to the month files as they are now: false when it must
// be built again (a file rewritten, gone or unreadable, other days).
bool sold_index_follows(SoldIndex& index, const std::vector<fs::path>& files, std::int64_t from, std::int64_t to) {
  if (!index.built || index.from != from || index.to != to || index.months.size() != files.size()) return false;
  for (std::size_t m = 0; m < files.size(); ++m) {
    auto& [path, ix] = index.months[m];
    if (path != files[m]) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Missing then and now: still nothing to read.
      if (errno == ENOENT && ix.stamp == file_stamp::Stamp{}) continue;
      return false;
    }
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    const auto stamp = file_stamp::of_fd(fd);
    if (!stamp || ix.stamp == file_stamp::Stamp{}) return false;
    if (ix.stamp == *stamp && file_stamp::settled(*stamp, file_stamp::now_ns())) continue;
    if (!still_appended_to(fd, ix, *stamp)) return false;
    if (read_sales_from_end(fd, ix, static_cast<std::uint64_t>(stamp->size), index.latest, m, from, to) < 0)
      return false;
    ix.stamp = *stamp;
  }
  return true;
}

void build_sold_index(SoldIndex& index, const std::vector<fs::path>& files, std::int64_t from, std::int64_t to) {
  index = SoldIndex{};
  index.from = from;
  index.to = to;
  for (std::size_t m = 0; m < files.size(); ++m) {
    MonthIndex ix;
    const int fd = ::open(files[m].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
      } closer{fd};
      // A file that cannot be read counts as none, as read_rows counts it;
      // its stamp stays empty, so the next call looks at it afresh.
      const auto stamp = file_stamp::of_fd(fd);
      std::map<std::string, SoldIndex::Latest> month;
      if (stamp && read_sales_from_end(fd, ix, static_cast<std::uint64_t>(stamp->size), month, m, from, to) == 0) {
        ix.stamp = *stamp;
        for (auto& [address, sale] : month)
          keep_latest(index.latest, Sale{address, sale.at, std::move(sale.row)}, m, from, to);
      } else {
        ix = MonthIndex{};
      }
    }
    index.months.emplace_back(files[m], std::move(ix));
  }
  index.built = true;
}

}  // namespace

std::map<std::string, Json> recent_sold_index(std::int64_t now) {
  // The sale rows read_rows gives for the last 14 days (UTC dates), each
  // address's latest kept.
  const std::int64_t from = date_of(sat::add(now, -14 * kDay));
  const std::int64_t to = date_of(now);
  std::vector<fs::path> files;
  for (const auto& name : month_names(sat::add(midnight(from), -kMargin), sat::add(midnight(to), kMargin)))
    files.push_back(ledger_dir() / name);
  const std::lock_guard hold(g_sold_lock);
  if (!sold_index_follows(g_sold, files, from, to)) build_sold_index(g_sold, files, from, to);
  std::map<std::string, Json> out;
  for (const auto& [address, sale] : g_sold.latest)
    out.emplace_hint(out.end(), address, sale.row);
  // A last line not ended yet counts as read_rows counts it, without being
  // kept: the next write ends it, as a row or as an unreadable line.
  for (std::size_t m = 0; m < g_sold.months.size(); ++m) {
    auto sale = sale_of(g_sold.months[m].second.partial);
    if (!sale) continue;
    const std::int64_t date = date_of(sale->at);
    if (date < from || date > to) continue;
    const auto held = g_sold.latest.find(sale->address);
    if (held == g_sold.latest.end() || std::pair(sale->at, m) >= std::pair(held->second.at, held->second.month))
      out.insert_or_assign(std::move(sale->address), std::move(sale->row));
  }
  return out;
}

rt::Task<Json> ledger_sweep(std::uint32_t min_conf, PaymentsFn payments) {
  if (!payments)
    payments = [](std::string a, std::uint32_t m) { return shop::incoming_payments(std::move(a), m); };
  const Json doc = pending_load();
  std::vector<std::string> addresses;
  if (doc.is_object()) {
    for (auto it = doc.begin(); it != doc.end(); ++it)
      addresses.push_back(it.key());
  }
  std::int64_t settled = 0;
  std::int64_t waiting = 0;
  const std::size_t asked = std::min<std::size_t>(addresses.size(), 5);
  for (std::size_t i = 0; i < asked; ++i) {
    const std::string& address = addresses[i];
    const Result<Json> answer = co_await payments(address, min_conf);
    const Json* paid = nullptr;
    if (answer) {
      if (const Json& list = member_or_null(*answer, "payments"); list.is_array()) {
        for (const auto& p : answer->at("payments")) {
          if (jsonnum::member_true(p, "settled")) {
            paid = &p;
            break;
          }
        }
      }
    }
    if (paid == nullptr) {
      ++waiting;
      continue;
    }
    const Json& txid = member_or_null(*paid, "txid");
    const auto confirmations = jsonnum::member_i64(*paid, "confirmations").value_or(0);
    if (settle(address, txid.is_string() ? txid.get<std::string>() : std::string(), now_unix(),
               confirmations))
      ++settled;
  }
  Json out = Json::object();
  out["settled"] = settled;
  out["waiting"] = waiting;
  out["left"] = addresses.size() > 5 ? addresses.size() - 5 : 0;
  co_return out;
}

// ---------------------------------------------------------------------------
// Reports.

std::string plain_number(double value) {
  std::string out;
  put_plain_number(out, value);
  return out;
}

Json ledger_range(std::int64_t from, std::int64_t to, std::int64_t offset_min,
                  const std::optional<std::string>& shop) {
  const RangeRows found = range_rows(from, to, offset_min, shop);
  const std::vector<RangeRow>& rows = found.rows;
  std::int64_t sales = 0;
  std::int64_t refunds = 0;
  std::int64_t unstable = 0;
  std::int64_t unreadable = 0;
  double total = 0;
  double total_rvn = 0;
  std::string currency;
  bool mixed = false;
  std::map<std::int64_t, std::pair<double, double>> by_day;
  struct Item {
    std::string name;
    double qty;
    double amount;
  };
  std::vector<Item> by_item;
  // Looked up by the item's name as it stands in the row, without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> item_at;
  // Rows come by time, so most share the day of the one before.
  std::int64_t last_date = 0;
  std::pair<double, double>* day = nullptr;

  for (const auto& r : rows) {
    const RowFields& f = *r.fields;
    const Json& kind = or_null(f.kind);
    if (is_text(kind, kUnreadable)) {
      ++unreadable;
      continue;
    }
    if (is_text(kind, "sale")) ++sales;
    if (is_text(kind, "refund")) ++refunds;
    const double amount = as_double(or_null(f.amount));
    const double rvn = as_double(or_null(f.rvn));
    total += amount;
    total_rvn += rvn;
    if (const Json& c = or_null(f.currency); c.is_string()) {
      if (currency.empty())
        currency = c.get<std::string>();
      else if (c.get_ref<const std::string&>() != currency)
        mixed = true;
    }
    if (const Json& u = or_null(f.unstable); u.is_boolean() && u.get<bool>()) ++unstable;
    if (day == nullptr || r.date != last_date) {
      day = &by_day[r.date];
      last_date = r.date;
    }
    day->first += amount;
    day->second += rvn;
    if (const Json& items = or_null(f.items); items.is_array()) {
      for (const auto& item : items) {
        const Json* name_at = nullptr;
        const Json* qty_at = nullptr;
        const Json* price_at = nullptr;
        if (item.is_object()) {
          for (const auto& [name_of, v] : item.get_ref<const Json::object_t&>()) {
            const std::string_view k = name_of;
            const Json** field = k == "name"sv ? &name_at : k == "qty"sv ? &qty_at : k == "price"sv ? &price_at : nullptr;
            if (field != nullptr && *field == nullptr) *field = &v;
          }
        }
        const Json& name = or_null(name_at);
        const Json& qty = or_null(qty_at);
        const Json& price = or_null(price_at);
        const std::string_view key =
            name.is_string() ? std::string_view(name.get_ref<const std::string&>()) : std::string_view("(이름 없음)");
        const double q = qty.is_number() ? qty.get<double>() : 1.0;
        const double p = price.is_number() ? price.get<double>() : 0.0;
        auto slot = item_at.find(key);
        if (slot == item_at.end()) {
          slot = item_at.emplace(std::string(key), by_item.size()).first;
          by_item.push_back({std::string(key), 0, 0});
        }
        by_item[slot->second].qty += q;
        by_item[slot->second].amount += p * q;
      }
    }
  }
  std::stable_sort(by_item.begin(), by_item.end(),
                   [](const Item& a, const Item& b) { return a.amount > b.amount; });

  Json out = Json::object();
  out["from"] = from;
  out["to"] = to;
  out["shop"] = shop ? Json(*shop) : Json(nullptr);
  // The rows take their place now but come in last: an ordered object that
  // grows copies the members it holds (their keys are const, so they cannot
  // move), and this one would copy the whole range each time.
  out["rows"] = nullptr;
  out["sales"] = sales;
  out["refunds"] = refunds;
  out["total"] = finite_or_null(total);
  out["total_rvn"] = finite_or_null(total_rvn);
  out["currency"] = currency;
  Json items = Json::array();
  for (const auto& i : by_item)
    items.push_back({{"name", i.name}, {"qty", finite_or_null(i.qty)}, {"amount", finite_or_null(i.amount)}});
  out["by_item"] = std::move(items);
  Json days = Json::array();
  for (const auto& [date, sums] : by_day)
    days.push_back(
        {{"date", date}, {"amount", finite_or_null(sums.first)}, {"rvn", finite_or_null(sums.second)}});
  out["by_day"] = std::move(days);
  out["mixed_currency"] = mixed;
  out["unstable_rows"] = unstable;
  out["unreadable_rows"] = unreadable;
  out["note"] = kTaxNote;
  Json listed = Json::array();
  listed.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& r : rows)
    listed.push_back(*r.row);
  out["rows"] = std::move(listed);
  return out;
}

std::string ledger_csv(std::int64_t from, std::int64_t to, std::int64_t offset_min) {
  // The rows read_rows gives, unreadable ones left out, read only for what
  // the CSV shows. Each line is written as its row is read; the lines are
  // put in order of time afterwards only when the rows were not.
  static constexpr std::string_view kHeader =
      "\xEF\xBB\xBF날짜,시각,구분,품목,금액,통화,RVN,1RVN당가격,시세산출,시세출처,시세시각,확인수,거래ID,"
      "비고\n";
  struct Line {
    std::int64_t at;
    std::size_t begin, end;  // in `out`
  };
  std::vector<Line> lines;
  std::string out(kHeader);
  std::string cell;
  LastDay last_day;
  CsvPicker picker;
  each_line_of_range(from, to, [&](std::string_view line) {
    if (const auto at = leading_at(line)) {
      const std::int64_t date = date_of(local_time(*at, offset_min));
      if (date < from || date > to) return;
    }
    if (!picker.pick(line)) return;
    CsvRow& row = picker.row();
    if (row.kind.is_text(kUnreadable)) return;
    const std::int64_t at = row.at.whole().value_or(0);
    const std::int64_t date = date_of(local_time(at, offset_min));
    if (date < from || date > to) return;
    const auto present = [](const Cell& c) { return c.is_null() ? nullptr : &c; };
    const RvnFill fill =
        rvn_fill<Cell>(row.currency.text_or_empty(), present(row.rvn), present(row.amount), present(row.rate));
    if (fill.amount) row.amount = row.rvn;
    if (fill.rate) {
      row.rate.type = Cell::Type::integer;
      row.rate.integer = 1;
    }
    const std::size_t begin = out.size();
    put_csv_line(out, row, offset_min, cell, last_day);
    lines.push_back({at, begin, out.size()});
  });
  const auto earlier = [](const Line& a, const Line& b) { return a.at < b.at; };
  if (std::is_sorted(lines.begin(), lines.end(), earlier)) return out;
  std::stable_sort(lines.begin(), lines.end(), earlier);
  std::string sorted(kHeader);
  sorted.reserve(out.size());
  for (const Line& l : lines)
    sorted.append(out, l.begin, l.end - l.begin);
  return sorted;
}

namespace {

fs::path export_folder() {
  return paths::download_dir().value_or(paths::app_dir());
}

}  // namespace

Result<Json> ledger_export(std::int64_t from, std::int64_t to, std::int64_t offset_min) {
  const std::string text = ledger_csv(from, to, offset_min);
  const fs::path folder = export_folder();
  const fs::path file = folder / ("매출장부_" + std::to_string(from) + "_" + std::to_string(to) + ".csv");
  fs::path temp = file;
  temp += ".tmp";
  // Whole or not at all: an export that fails half-way must not leave a torn
  // file over the one the owner saved before.
  const auto r = file_ops::replace(ops(), file, temp, text, 0644, file_ops::Create::truncate);
  if (!r && r.error().step != file_ops::Failure::sync_dir)
    return fail(std::string(kExportFailed) + reason(r.error().error));
  Json out = Json::object();
  out["path"] = text::path_text(file);
  out["where"] = file.has_parent_path() ? Json(text::path_text(file.parent_path())) : Json(nullptr);
  return out;
}

rt::Task<Result<void>> ledger_open_folder() {
  const fs::path folder = export_folder();
  const std::string opener = https::setting("SABLEWICK_FILE_OPENER", "/usr/bin/xdg-open");
  auto job = [opener, folder] { return proc::run({opener, folder.string()}); };
  const auto ran = co_await rt::waiting(std::move(job));
  if (!ran) co_return fail(std::string(kOpenFolderFailed) + ran.error().message());
  if (ran->timed_out) co_return fail(std::string(kOpenFolderFailed) + opener + ": 응답이 없습니다");
  if (ran->exit_code != 0) {
    const auto why = text::trim(ran->err);
    if (!why.empty()) co_return fail(std::string(kOpenFolderFailed) + std::string(why));
    if (ran->signal != 0)
      co_return fail(std::string(kOpenFolderFailed) + "신호 " + std::to_string(ran->signal));
    co_return fail(std::string(kOpenFolderFailed) + "종료 코드 " + std::to_string(ran->exit_code));
  }
  co_return Result<void>{};
}

file_ops::Ops* use_file_ops(file_ops::Ops* o) {
  return g_ops.use(o);
}

void register_commands(lib::Table& table) {
  table.sync("ledger_pending", {}, [] { return ledger_pending(); });
  table.sync("ledger_range", {"fromYmd", "toYmd", "tzOffsetMin", "shop"},
             [](std::int64_t from, std::int64_t to, std::int64_t offset, std::optional<std::string> shop) {
               return ledger_range(from, to, offset, shop);
             });
  table.sync("ledger_csv", {"fromYmd", "toYmd", "tzOffsetMin"},
             [](std::int64_t from, std::int64_t to, std::int64_t offset) {
               return Json(ledger_csv(from, to, offset));
             });
  table.sync("ledger_export", {"fromYmd", "toYmd", "tzOffsetMin"},
             [](std::int64_t from, std::int64_t to, std::int64_t offset) {
               return ledger_export(from, to, offset);
             });
  table.task("ledger_open_folder", {}, [] { return ledger_open_folder(); });
  table.task("ledger_sweep", {"minConf"}, [](std::uint32_t min_conf) -> rt::Task<Result<Json>> {
    co_return co_await ledger_sweep(min_conf);
  });
}

}  // namespace ledger
