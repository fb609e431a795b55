/*
 * Keeps the links, requests, spends and their bookkeeping in one JSON file and turns them into
 * lists for display. load runs read_file and then parse_state, where parser events drive Reader;
 * it gathers each record with Gather and hands it to link_of, req_of, spend_of or orphan_of. save
 * goes the other way: write_state lays out the text through Writer, and only a complete text is
 * written to the file. Reading is strict, so one bad record refuses the whole file. Member names
 * and types in the record writers and record readers must therefore change together.
 */
#include "wallet_link/state.h"

#include <cerrno>
#include <chrono>
#include <limits>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "host/paths.h"
#include "wallet/payout_guard.h"
#include "wallet_link/amounts.h"

namespace wallet_link {

// One permit, so one holder at a time. load and save do not take it themselves: a sequence of
// load, change and save that must not lose another's update needs it held from start to end.
rt::Semaphore GATE(1);

namespace {

constexpr std::string_view kFileName = "state.json";

// ---- reading typed values out of one record ------------------------------

bool get_text(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get_ref<const std::string&>();
  return true;
}

bool get_u64(const Json& j, std::uint64_t& out) {
  // Must be asked first: is_number_integer is true for unsigned numbers as well, and a value above
  // 2^63-1 read as signed would come out negative.
  if (j.is_number_unsigned()) {
    out = j.get<std::uint64_t>();
    return true;
  }
  if (j.is_number_integer()) {  // only negative numbers arrive signed
    const auto v = j.get<std::int64_t>();
    if (v < 0) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  // A floating-point number is refused even when it is whole: 5.0 does not read as 5.
  return false;
}

bool get_i64(const Json& j, std::int64_t& out) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    // 9223372036854775808, one above the largest signed value, is refused here instead of turning
    // negative in the cast.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
    return true;
  }
  return false;
}

bool get_bool(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

// Required members must be there; the readers above say whether their value fits.
template <class T, class Get>
bool required(const Json& record, const char* key, T& out, Get get) {
  const auto it = record.find(key);
  // A required member that is null fails too, since none of the readers accepts null.
  return it != record.end() && get(*it, out);
}

// Optional members: missing and null both mean absent.
template <class T, class Get>
bool optional_member(const Json& record, const char* key, std::optional<T>& out, Get get) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) {
    out.reset();
    return true;
  }
  T value{};
  // A member that is there with the wrong type refuses the record; it is not treated as absent.
  if (!get(*it, value)) return false;
  out = std::move(value);
  return true;
}

// Takes a value of any type without a check. It answers true in both cases only so that it fits
// the chains of tests in link_of and req_of.
bool optional_json(const Json& record, const char* key, std::optional<Json>& out) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null())
    out.reset();
  else
    out = *it;
  return true;
}

bool get_texts(const Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return false;
  out.clear();
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

// Members not named here are ignored, and since write_link writes only the named ones, they are
// gone after the next save.
std::optional<Link> link_of(const Json& r) {
  Link l;
  if (!required(r, "link_id", l.link_id, get_text) || !required(r, "phone_key", l.phone_key, get_text) ||
      !required(r, "phone_addresses", l.phone_addresses, get_texts) || !required(r, "name", l.name, get_text) ||
      !required(r, "daily_sats", l.daily_sats, get_u64) || !required(r, "created", l.created, get_i64) ||
      !required(r, "revoked", l.revoked, get_bool) || !optional_member(r, "revoked_at", l.revoked_at, get_i64) ||
      !optional_json(r, "revoke_out", l.revoke_out))
    return std::nullopt;
  return l;
}

std::optional<Req> req_of(const Json& r) {
  Req q;
  if (!required(r, "link_id", q.link_id, get_text) || !required(r, "kind", q.kind, get_text) ||
      !required(r, "to", q.to, get_text) || !required(r, "sats", q.sats, get_u64) ||
      !required(r, "created", q.created, get_i64) || !required(r, "expires", q.expires, get_i64) ||
      !required(r, "received", q.received, get_i64) || !required(r, "status", q.status, get_text) ||
      !optional_member(r, "txid", q.txid, get_text) || !optional_member(r, "refused", q.refused, get_text) ||
      !optional_json(r, "result", q.result) || !optional_json(r, "seen_out", q.seen_out))
    return std::nullopt;
  // These two may be missing or null, and then read as false and 0, so a record without them still
  // loads. They pass through optionals because the Req fields themselves cannot be absent.
  std::optional<bool> published;
  std::optional<std::uint64_t> fee;
  if (!optional_member(r, "result_published", published, get_bool) || !optional_member(r, "fee", fee, get_u64))
    return std::nullopt;
  q.result_published = published.value_or(false);
  q.fee = fee.value_or(0);
  return q;
}

std::optional<Spend> spend_of(const Json& r) {
  Spend s;
  if (!required(r, "link_id", s.link_id, get_text) || !required(r, "at", s.at, get_i64) ||
      !required(r, "sats", s.sats, get_u64))
    return std::nullopt;
  return s;
}

std::optional<OrphanRevoke> orphan_of(const Json& r) {
  OrphanRevoke o;
  // The size is tested before the elements are touched. The pair must be exactly the phone key and
  // the time, in that order.
  if (!r.is_array() || r.size() != 2 || !get_text(r[0], o.phone_key) || !get_i64(r[1], o.at)) return std::nullopt;
  return o;
}

// ---- the streaming reader -------------------------------------------------
//
// The state and its five maps are walked event by event, so a large "wraps"
// never exists twice in memory; each record (a link, a request, a spend, an
// orphan revoke) is gathered into a small JSON value and read from there.
// The DOM parser cannot be used: it keeps the last of two equal keys, where
// a doubled key in a record must refuse the file.

enum class Member { links, requests, seen, spends, wraps, last_fetch, orphan_revokes, unknown };

Member member_of(std::string_view key) {
  if (key == "links") return Member::links;
  if (key == "requests") return Member::requests;
  if (key == "seen") return Member::seen;
  if (key == "spends") return Member::spends;
  if (key == "wraps") return Member::wraps;
  if (key == "last_fetch") return Member::last_fetch;
  if (key == "orphan_revokes") return Member::orphan_revokes;
  // An unknown member does not refuse the file: its value is skipped. Nothing of it reaches State,
  // so the next save leaves it out.
  return Member::unknown;
}

// Gathers one JSON value from events. With `record` set, a key named twice
// in the outermost object refuses; deeper objects keep the last value.
class Gather {
 public:
  // Must be called before each record: it clears the keys of the previous one, which would
  // otherwise count as doubled.
  void begin(bool record) {
    root_ = Json();
    stack_.clear();
    keys_.clear();
    record_ = record;
    started_ = false;
  }
  // True from the first opening bracket to its matching close; Reader uses it to decide who gets
  // an event.
  bool active() const { return !stack_.empty(); }

  // A scalar; answers false on a refusal. `done` tells whether the value is complete.
  bool scalar(Json v, bool& done) {
    if (!started_) {
      started_ = true;
      root_ = std::move(v);
      done = true;
      return true;
    }
    place() = std::move(v);
    done = false;
    return true;
  }
  bool open(Json empty) {
    if (!started_) {
      started_ = true;
      root_ = std::move(empty);
      stack_.push_back(&root_);
      return true;
    }
    Json& slot = place();
    slot = std::move(empty);
    // The address stays good while it is on the stack: until this container closes, only it or
    // something inside it can grow, never the array or object that holds it.
    stack_.push_back(&slot);
    return true;
  }
  bool key(const std::string& k) {
    // A stack of one means that the record itself is the innermost open container. In a request a
    // second "sats" refuses the file, while a doubled key inside its "result" passes.
    if (record_ && stack_.size() == 1) {
      if (!keys_.insert(k).second) return false;
    }
    key_ = k;
    return true;
  }
  // Closes the innermost container; `done` once the outermost closed.
  void close(bool& done) {
    stack_.pop_back();
    done = stack_.empty();
  }
  // Only for a completed value: while containers are open, the stack points into root_.
  Json take() { return std::move(root_); }

 private:
  // The spot for the next value: a new null at the end of an array, or the member under the last
  // key of an object. An existing member is handed out again, which is how the later of two equal
  // keys wins.
  Json& place() {
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(Json());
      return top->back();
    }
    return (*top)[key_];
  }

  Json root_;
  std::vector<Json*> stack_;
  std::set<std::string> keys_;
  std::string key_;
  bool record_ = false;
  bool started_ = false;
};

// Receives the JSON parser's events and fills `state`. A false answer stops the parse and so
// refuses the file. Events are routed in a fixed order: a value being skipped comes first, then a
// record being gathered, and only then does level_ decide.
class Reader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  State state;

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
  bool string(string_t& v) { return value(Json(v)); }
  // JSON text has no binary values; the parser's interface asks for the member all the same.
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (skip_ > 0) return true;
    if (gather_.active()) return gather_.key(k);
    switch (level_) {
      case Level::state:
        // Unknown names are remembered too, so any member of the state named twice refuses the
        // file.
        if (!state_keys_.insert(k).second) return false;
        member_ = member_of(k);
        return true;
      case Level::map:
        // Held until the value or the finished record arrives, which may be many events later.
        map_key_ = k;
        return true;
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the walk stands outside a gathered record or a skipped value.
  enum class Level { top, state, links, map, done };

  bool open(bool object) {
    // Counted before the skip test, so the limit also holds inside values that are thrown away.
    // close takes the count back for each container.
    if (++depth_ > kStateMaxDepth) return false;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (gather_.active()) return gather_.open(object ? Json::object() : Json::array());
    switch (level_) {
      case Level::top:
        if (!object) return false;
        level_ = Level::state;
        return true;
      case Level::state:
        switch (member_) {
          case Member::links:
            if (object) return false;
            level_ = Level::links;
            return true;
          case Member::requests:
          case Member::seen:
          case Member::spends:
          case Member::wraps:
          case Member::orphan_revokes:
            if (!object) return false;
            level_ = Level::map;
            return true;
          case Member::last_fetch:
            return false;
          case Member::unknown:
            // For an unknown member with the value [[1]] the count goes 1, 2, then 1, 0 as the
            // brackets close. At 0 the next key is a member of the state again.
            skip_ = 1;
            return true;
        }
        return false;
      case Level::links:
        if (!object) return false;
        gather_.begin(true);
        return gather_.open(Json::object());
      case Level::map:
        // seen and wraps hold plain numbers, which arrive through value(). Of the rest,
        // orphan_revokes needs an array and the others an object.
        if (member_ == Member::seen || member_ == Member::wraps) return false;
        if (member_ == Member::orphan_revokes && object) return false;
        if (member_ != Member::orphan_revokes && !object) return false;
        // Doubled keys are watched only in object records; an orphan revoke is an array and has
        // none at its outermost level.
        gather_.begin(object);
        return gather_.open(object ? Json::object() : Json::array());
      case Level::done:
        return false;
    }
    return false;
  }

  bool close() {
    --depth_;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (gather_.active()) {
      bool done = false;
      gather_.close(done);
      // Only the bracket that ends the record stores it; inner ones merely step back.
      return done ? record_done() : true;
    }
    switch (level_) {
      case Level::state:
        level_ = Level::done;
        return true;
      case Level::links:
      case Level::map:
        // Back among the state's members. member_ still names the closed container until the next
        // key replaces it.
        level_ = Level::state;
        return true;
      default:
        return false;
    }
  }

  bool value(Json v) {
    if (skip_ > 0) return true;
    if (gather_.active()) {
      // done is not looked at: a container is open around this scalar, so it cannot complete the
      // record.
      bool done = false;
      return gather_.scalar(std::move(v), done);
    }
    switch (level_) {
      case Level::state:
        switch (member_) {
          case Member::last_fetch:
            return get_i64(v, state.last_fetch);
          case Member::unknown:
            return true;
          default:
            return false;  // every other member is a container
        }
      case Level::map:
        if (member_ == Member::seen || member_ == Member::wraps) {
          std::int64_t at = 0;
          if (!get_i64(v, at)) return false;
          auto& map = member_ == Member::seen ? state.seen : state.wraps;
          // The key is moved out, and key() fills map_key_ again before the next entry's value.
          // The position at the end is only a hint: a key out of order still lands in its place.
          map.insert_or_assign(map.end(), std::move(map_key_), at);
          return true;
        }
        return false;
      default:
        return false;  // a scalar where a record or the state belongs
    }
  }

  bool record_done() {
    // Gathering leaves level_ and member_ alone, so they still tell where this record belongs.
    Json r = gather_.take();
    switch (level_) {
      case Level::links: {
        auto l = link_of(r);
        if (!l) return false;
        state.links.push_back(std::move(*l));
        return true;
      }
      case Level::map:
        // A map keeps the last of two equal keys; each must still read. Our
        // own files list the keys in order, so the hint at the end is right.
        switch (member_) {
          case Member::requests: {
            auto q = req_of(r);
            if (!q) return false;
            state.requests.insert_or_assign(state.requests.end(), std::move(map_key_), std::move(*q));
            return true;
          }
          case Member::spends: {
            auto s = spend_of(r);
            if (!s) return false;
            state.spends.insert_or_assign(state.spends.end(), std::move(map_key_), std::move(*s));
            return true;
          }
          case Member::orphan_revokes: {
            auto o = orphan_of(r);
            if (!o) return false;
            state.orphan_revokes.insert_or_assign(state.orphan_revokes.end(), std::move(map_key_), std::move(*o));
            return true;
          }
          default:
            return false;
        }
      default:
        return false;
    }
  }

  Level level_ = Level::top;
  Member member_ = Member::unknown;
  std::set<std::string> state_keys_;
  std::string map_key_;
  Gather gather_;
  std::size_t depth_ = 0;
  std::size_t skip_ = 0;  // depth inside a value of an unknown state member

 public:
  bool finished() const { return level_ == Level::done; }
};

// ---- writing --------------------------------------------------------------
//
// The text is written straight from the records, in the layout nlohmann's
// dump(2) gives, without building a document first: the state is saved
// several times in each inbox poll and "wraps" is its bulk.

class Writer {
 public:
  std::string out;
  bool ok = true;  // false once a text was not UTF-8

  void open(char bracket) { out.push_back(bracket); }
  // Closes a container whose members went at `level` + 1; empty ones stay "{}" / "[]".
  void close(char bracket, int level, bool empty) {
    if (!empty) line(level);
    out.push_back(bracket);
  }
  void key(int level, std::string_view k, bool first) {
    if (!first) out.push_back(',');
    line(level);
    text(k);
    out += ": ";
  }
  void element(int level, bool first) {
    if (!first) out.push_back(',');
    line(level);
  }
  void text(std::string_view s) {
    // Writing goes on after a bad text; the flag makes state_text throw the whole result away.
    if (!text::utf8_valid(s)) ok = false;
    text::append_json_string(out, s);
  }
  void number(std::int64_t v) { out += std::to_string(v); }
  // A separate overload for unsigned values, so satoshi amounts above 2^63-1 do not turn negative.
  void number(std::uint64_t v) { out += std::to_string(v); }
  void boolean(bool v) { out += v ? "true" : "false"; }
  void optional_text(const std::optional<std::string>& v) {
    if (v)
      text(*v);
    else
      out += "null";
  }
  void optional_number(const std::optional<std::int64_t>& v) {
    if (v)
      number(*v);
    else
      out += "null";
  }
  // A stored value at `level`: its own pretty text, each inner line moved in.
  // Throws (nlohmann) when a text inside is not UTF-8.
  void value(const std::optional<Json>& v, int level) {
    if (!v) {
      out += "null";
      return;
    }
    const std::string dumped = v->dump(2);
    // A raw line break in the dump is always layout, because JSON escapes one inside a string. The
    // added indent therefore cannot change a stored text.
    for (const char c : dumped) {
      out.push_back(c);
      if (c == '\n') out.append(static_cast<std::size_t>(level) * 2, ' ');
    }
  }

 private:
  void line(int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  }
};

// Each record writer starts at its opening brace, which sits at `level`.
void write_link(Writer& w, const Link& l, int level) {
  // Members sit one level deeper than the brace. In the links array the level is 2: the brace
  // stands after 4 spaces and the members after 6.
  const int m = level + 1;
  w.open('{');
  w.key(m, "link_id", true);
  w.text(l.link_id);
  w.key(m, "phone_key", false);
  w.text(l.phone_key);
  w.key(m, "phone_addresses", false);
  w.open('[');
  for (std::size_t i = 0; i < l.phone_addresses.size(); ++i) {
    w.element(m + 1, i == 0);
    w.text(l.phone_addresses[i]);
  }
  w.close(']', m, l.phone_addresses.empty());
  w.key(m, "name", false);
  w.text(l.name);
  w.key(m, "daily_sats", false);
  w.number(l.daily_sats);
  w.key(m, "created", false);
  w.number(l.created);
  w.key(m, "revoked", false);
  w.boolean(l.revoked);
  w.key(m, "revoked_at", false);
  w.optional_number(l.revoked_at);
  w.key(m, "revoke_out", false);
  w.value(l.revoke_out, m);
  // Never empty, since the members above are written unconditionally.
  w.close('}', level, false);
}

// Absent optional members are written as null, which req_of reads back as absent.
void write_req(Writer& w, const Req& q, int level) {
  const int m = level + 1;
  w.open('{');
  w.key(m, "link_id", true);
  w.text(q.link_id);
  w.key(m, "kind", false);
  w.text(q.kind);
  w.key(m, "to", false);
  w.text(q.to);
  w.key(m, "sats", false);
  w.number(q.sats);
  w.key(m, "created", false);
  w.number(q.created);
  w.key(m, "expires", false);
  w.number(q.expires);
  w.key(m, "received", false);
  w.number(q.received);
  w.key(m, "status", false);
  w.text(q.status);
  w.key(m, "txid", false);
  w.optional_text(q.txid);
  w.key(m, "refused", false);
  w.optional_text(q.refused);
  w.key(m, "result", false);
  w.value(q.result, m);
  w.key(m, "result_published", false);
  w.boolean(q.result_published);
  w.key(m, "fee", false);
  w.number(q.fee);
  w.key(m, "seen_out", false);
  w.value(q.seen_out, m);
  w.close('}', level, false);
}

void write_spend(Writer& w, const Spend& s, int level) {
  const int m = level + 1;
  w.open('{');
  w.key(m, "link_id", true);
  w.text(s.link_id);
  w.key(m, "at", false);
  w.number(s.at);
  w.key(m, "sats", false);
  w.number(s.sats);
  w.close('}', level, false);
}

// An array of two rather than an object, in the order orphan_of expects.
void write_orphan(Writer& w, const OrphanRevoke& o, int level) {
  w.open('[');
  w.element(level + 1, true);
  w.text(o.phone_key);
  w.element(level + 1, false);
  w.number(o.at);
  w.close(']', level, false);
}

// One of the state's maps as a member at level 1, its entries at level 2.
template <class Map, class Each>
void write_map(Writer& w, std::string_view name, const Map& map, Each each) {
  // Never the first member, because "links" is written before any map; hence the comma.
  w.key(1, name, false);
  w.open('{');
  bool first = true;
  for (const auto& [id, v] : map) {
    w.key(2, id, first);
    first = false;
    each(v);
  }
  w.close('}', 1, map.empty());
}

std::string write_state(const State& st, bool& ok) {
  Writer w;
  w.open('{');
  w.key(1, "links", true);
  w.open('[');
  for (std::size_t i = 0; i < st.links.size(); ++i) {
    w.element(2, i == 0);
    write_link(w, st.links[i], 2);
  }
  w.close(']', 1, st.links.empty());
  write_map(w, "requests", st.requests, [&](const Req& q) { write_req(w, q, 2); });
  write_map(w, "seen", st.seen, [&](std::int64_t at) { w.number(at); });
  write_map(w, "spends", st.spends, [&](const Spend& s) { write_spend(w, s, 2); });
  write_map(w, "wraps", st.wraps, [&](std::int64_t at) { w.number(at); });
  w.key(1, "last_fetch", false);
  w.number(st.last_fetch);
  write_map(w, "orphan_revokes", st.orphan_revokes, [&](const OrphanRevoke& o) { write_orphan(w, o, 2); });
  w.close('}', 0, false);
  ok = w.ok;
  return std::move(w.out);
}

enum class Read { ok, missing, failed, too_big };

Read read_file(const std::filesystem::path& path, std::string& out) {
  // Not blocking on open: a pipe put in the file's place must not hang the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A missing file is told apart from every other failure because load treats it as an empty
  // state.
  if (fd < 0) return errno == ENOENT ? Read::missing : Read::failed;
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that was checked is the file that is read,
  // even if the name is given to another one meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Read::failed;
  }
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > kStateMaxBytes) {
    ::close(fd);
    return Read::too_big;
  }
  out.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the call before anything was read; it is simply tried again.
      if (errno == EINTR) continue;
      ::close(fd);
      return Read::failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kStateMaxBytes) {  // grew after the size was taken
      ::close(fd);
      return Read::too_big;
    }
  }
  ::close(fd);
  return Read::ok;
}

// Satoshis go into the views as decimal text: a reader that keeps JSON numbers as doubles is exact
// only up to 2^53, and the amounts here are 64-bit.
std::string decimal(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::optional<State> parse_state(std::string_view text) {
  // Repeated here because a caller may pass text that did not come through read_file.
  if (text.size() > kStateMaxBytes) return std::nullopt;
  // The JSON library skips a byte-order mark unasked; only white space may surround the object.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Reader reader;
  try {
    // The last two arguments refuse anything but white space after the object, and refuse
    // comments.
    if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true, false))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // No member is required: "{}" gets this far as well and gives a state with its default values.
  if (!reader.finished()) return std::nullopt;
  return std::move(reader.state);
}

// Fails in two ways that end in the same sentence: the flag of Writer for the state's own texts,
// and an exception for a text inside a stored JSON value.
Result<std::string> state_text(const State& state) {
  try {
    bool ok = true;
    std::string text = write_state(state, ok);
    if (!ok) return fail(std::string(kStateNotWritable));
    return text;
  } catch (const std::exception&) {  // a stored value holding a text that is not UTF-8
    return fail(std::string(kStateNotWritable));
  }
}

Result<State> load(const std::filesystem::path& folder) {
  std::string text;
  switch (read_file(folder / kFileName, text)) {
    case Read::missing:
      // Only a file that does not exist means a fresh start. If any other failure answered an
      // empty state, the next save could replace the real records with it.
      return State{};
    case Read::failed:
      return fail(std::string(kStateUnreadable));
    case Read::too_big:
      return fail(std::string(kStateBroken));
    case Read::ok:
      break;
  }
  auto state = parse_state(text);
  if (!state) return fail(std::string(kStateBroken));
  return std::move(*state);
}

Result<void> save(const std::filesystem::path& folder, const State& state) {
  auto text = state_text(state);
  // Nothing is written when the text cannot be made, so the file on disk stays as it was.
  if (!text) return fail(text.error());
  return payout_guard::atomic_write(folder / kFileName, *text);
}

std::filesystem::path state_folder() { return paths::app_dir() / "wallet-link"; }

Json pending_views(const State& state) {
  Json out = Json::array();
  for (const auto& [id, q] : state.requests) {
    // The status alone decides: no clock is consulted, so a pending request past its expiry is
    // listed too, with "expires" beside it.
    if (q.status != "pending") continue;
    // Stays empty when no link carries the request's id; the request is still listed.
    std::string phone_name;
    for (const auto& l : state.links) {
      if (l.link_id == q.link_id) {
        phone_name = l.name;
        break;
      }
    }
    Json v = Json::object();
    v["id"] = id;
    v["linkId"] = q.link_id;
    v["phoneName"] = std::move(phone_name);
    v["kind"] = q.kind;
    v["to"] = q.to;
    v["sats"] = decimal(q.sats);
    v["created"] = q.created;
    v["expires"] = q.expires;
    out.push_back(std::move(v));
  }
  return out;
}

Json link_views(const State& state, std::int64_t now_ms) {
  Json out = Json::array();
  // Revoked links are listed as well, told apart by their "revoked" member.
  for (const auto& l : state.links) {
    Json v = Json::object();
    v["linkId"] = l.link_id;
    v["name"] = l.name;
    v["phoneAddresses"] = l.phone_addresses;
    v["dailySats"] = decimal(l.daily_sats);
    v["spentToday"] = decimal(spent_today(state, l.link_id, now_ms, ""));
    v["created"] = l.created;
    v["revoked"] = l.revoked;
    out.push_back(std::move(v));
  }
  return out;
}

Result<Json> view(const std::filesystem::path& folder, std::int64_t now_ms) {
  auto state = load(folder);
  if (!state) return fail(state.error());
  Json out = Json::object();
  out["pending"] = pending_views(*state);
  out["links"] = link_views(*state, now_ms);
  return out;
}

Result<Json> wallet_link_list() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative time, which is taken as 0.
  return view(state_folder(), now < 0 ? 0 : now);
}

// One unreadable input refuses the whole list, so a sum over the result never leaves a coin out
// unnoticed. An empty array gives an empty list, not nothing; callers that need inputs must test
// for that.
std::optional<std::vector<Outpoint>> inputs_of(const Json& vin) {
  if (!vin.is_array()) return std::nullopt;
  std::vector<Outpoint> out;
  out.reserve(vin.size());
  for (const auto& e : vin) {
    if (!e.is_object()) return std::nullopt;
    const auto txid = e.find("txid");
    // A coinbase input has no txid and is refused here.
    if (txid == e.end() || !txid->is_string()) return std::nullopt;
    const auto& id = txid->get_ref<const std::string&>();
    if (id.size() != 64) return std::nullopt;
    // Capital letters are refused, so a txid has just one spelling and can be compared as text.
    for (const char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    const auto vout = e.find("vout");
    if (vout == e.end()) return std::nullopt;
    std::uint64_t index = 0;
    // Negative and fractional output numbers fail in get_u64.
    if (!get_u64(*vout, index)) return std::nullopt;
    out.push_back(Outpoint{id, index});
  }
  return out;
}

}  // namespace wallet_link
