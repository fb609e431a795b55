/*
 * Takes a page's call from its window label and command name to a single answer. gate_refusal
 * judges the label and name; Table::dispatch then finds the entry, wraps the responder so that
 * progress channels close first, and moves the call into the runner built at registration. That
 * runner reads typed arguments through the helpers in detail, wipes the payload and answers.
 * Registration must be over before calls arrive: the table takes no lock, and find returns
 * pointers into a vector that a later add may reallocate.
 */
#include "shell/lib.h"

#include <stdexcept>

#include "common/civil.h"
#include "shell/lock_gate.h"
#include "shell/mini_gate.h"
#include "shell/zibo_companion.h"

namespace lib {

// Copies of a Responder share one State, so the atomic exchange lets a single caller through even
// when copies answer from several threads. The flag is set before fn runs: if fn throws, the call
// still counts as answered. A default-constructed Responder drops its answer.
void Responder::operator()(Answer answer) const {
  if (!state_) return;
  if (state_->done.exchange(true)) return;
  if (state_->fn) state_->fn(std::move(answer));
}

// --- Raw-byte answers
Json raw(Bytes bytes) { return Json::binary(std::move(bytes)); }

bool is_raw(const Json& value) { return value.is_binary(); }
// --- end raw-byte answers

std::string json_failure(const Json& value) {
  return std::string(kJsonFailureMark) + value.dump();
}

Json failure_value(const std::string& error) {
  if (!error.starts_with(kJsonFailureMark)) return Json(error);
  // With exceptions turned off, a bad parse yields a discarded value; the page then gets the whole
  // text, mark included, as a string.
  auto value = Json::parse(std::string_view(error).substr(kJsonFailureMark.size()), nullptr, false);
  return value.is_discarded() ? Json(error) : value;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string missing_key_text(std::string_view name, std::string_view key) {
  return "command " + std::string(name) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: " + std::string(reason);
}

std::string bytes_payload_text(std::string_view name, std::string_view key) {
  return "command " + std::string(name) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string unexpected_failure_text(std::string_view detail) {
  std::string text(kUnexpectedFailure);
  if (detail.empty()) return text + ".";
  return text + ": " + std::string(detail);
}

// ---------------------------------------------------------------------------
// Progress channels

struct Channels::Shared {
  // Owned jointly by Channels and the channels it opened, so a Channel kept past the end of its
  // call still finds a valid mutex and the closed flag.
  explicit Shared(Sink s) : sink(std::move(s)) {}
  std::mutex mutex;
  Sink sink;          // under mutex
  bool closed = false;  // under mutex
  std::size_t sent = 0; // under mutex
};

struct Channel::Open {
  std::shared_ptr<Channels::Shared> shared;
  std::uint64_t id = 0;
};

Channels::Channels(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

Channel Channels::open(std::uint64_t id) {
  Channel channel;
  channel.open_ = std::make_shared<const Channel::Open>(Channel::Open{shared_, id});
  return channel;
}

void Channels::close() {
  // Waits for a send in progress, since send holds this mutex throughout its delivery.
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  // The sink may hold the window's state: let it go with the call.
  shared_->sink = nullptr;
}

bool Channel::send(std::string text) const {
  if (!open_ || text.size() > kChannelMaxBytes) return false;
  Channels::Shared& shared = *open_->shared;
  std::lock_guard lock(shared.mutex);
  if (shared.closed || !shared.sink || shared.sent >= kChannelMaxMessages) return false;
  // The count covers all channels of the call together, and is raised before delivery, so a text
  // the sink throws on still uses up allowance.
  ++shared.sent;
  try {
    // Runs with the mutex held, which is not recursive: a sink must not send on, or close, the
    // channels of the same call.
    shared.sink(open_->id, text);
  } catch (...) {
    // A window that cannot take the text only loses it.
    return false;
  }
  return true;
}

namespace detail {

std::expected<Channel, std::string> convert_channel(const Json& v, Channels* channels) {
  const auto refused = [&] {
    return std::unexpected("invalid type: " + describe(v) + ", expected a channel");
  };
  if (!v.is_object() || v.size() != 1) return refused();
  const auto it = v.find(kChannelMark);
  // Parsed page text gives an unsigned id; a value built in code may be signed.
  if (it == v.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
    return refused();
  // The shape is checked before this point, so a malformed channel is refused even when the caller
  // has no page.
  if (channels == nullptr) return Channel{};
  return channels->open(it->get<std::uint64_t>());
}

void wipe_payload(std::variant<Json, Bytes>& payload) noexcept {
  if (auto* json = std::get_if<Json>(&payload)) {
    secret::wipe(*json);
  } else if (auto* bytes = std::get_if<Bytes>(&payload)) {
    secret::wipe(bytes->data(), bytes->size());
    bytes->clear();
  }
}

// Scalars are shown with their value, so the text 1 reads as string "1" and the number as integer
// `1`; containers are only named. Binary values fall to the default.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// These must match the extern template lines in the header: a type declared there but not
// instantiated here fails at link time.
template SABLEWICK_LIB_READ_PARAM(std::string);
template SABLEWICK_LIB_READ_PARAM(std::optional<std::string>);
template SABLEWICK_LIB_READ_PARAM(bool);
template SABLEWICK_LIB_READ_PARAM(std::int64_t);
template SABLEWICK_LIB_READ_PARAM(Json);

}  // namespace detail

// ---------------------------------------------------------------------------
// Gate

std::optional<std::string_view> gate_refusal(std::string_view window, std::string_view name) {
  // Moving the calling window by its drag region touches nothing else: the
  // mini window moves so, and the window stays movable while the app is locked.
  if (name == kDragService) return std::nullopt;
  // The order of the checks picks the text shown when several refusals apply. The lock comes last,
  // so a window that may never run a command hears that reason even while the app is locked.
  if (window != "main" &&
      (name == "store_sign_digest" || name == "lan_pair_approve" || name == "lan_device_disconnect"))
    return kMainOnlyRefusal;
  if (!zibo_companion::command_allowed(window, name)) return kCompanionRefusal;
  if (!mini::command_allowed(window, name)) return kMiniRefusal;
  if (window == "standby" && name != "standby_exit" && name != "standby_state") return kStandbyRefusal;
  if (!lock_gate::allows(name)) return kLockRefusal;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Table

namespace {

// Loads a name into a zero-padded 32-byte block so it compares as four words.
struct Block {
  std::uint64_t w[4] = {0, 0, 0, 0};
  // Copies without a bound of its own: n must be at most 32, which find ensures by rejecting names
  // over kMaxName first.
  explicit Block(const char* p, std::size_t n) { std::memcpy(w, p, n); }
};

}  // namespace

// read_all indexes the keys by parameter position without a check, so a short list has to be
// stopped here, at registration.
void Table::check_arity(std::string_view name, const std::vector<std::string>& keys, std::size_t n) {
  if (keys.size() != n)
    throw std::logic_error("command " + std::string(name) + " declares " + std::to_string(keys.size()) +
                           " keys for " + std::to_string(n) + " parameters");
}

void Table::add(std::string_view name, Kind kind, std::vector<std::string> keys, Runner run) {
  // The length check must precede find, which answers null for an out-of-range name and would make
  // it look free; by_length_ is also indexed by this length.
  if (name.size() < kMinName || name.size() > kMaxName)
    throw std::logic_error("command name out of range: " + std::string(name));
  if (find(name) != nullptr) throw std::logic_error("command registered twice: " + std::string(name));
  Entry e;
  std::memcpy(e.name.data(), name.data(), name.size());
  e.length = static_cast<std::uint8_t>(name.size());
  e.kind = kind;
  e.keys = std::move(keys);
  e.run = std::move(run);
  // Taken before the push below, so size() is the new entry's index. Indices are 16 bits wide,
  // which limits the table to 65536 entries.
  by_length_[name.size()].push_back(static_cast<std::uint16_t>(entries_.size()));
  entries_.push_back(std::move(e));
}

const Table::Entry* Table::find(std::string_view name) const noexcept {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  const Block want(name.data(), name.size());
  for (const std::uint16_t i : by_length_[name.size()]) {
    const Entry& e = entries_[i];
    std::uint64_t have[4];
    std::memcpy(have, e.name.data(), sizeof have);
    // Differing bits in any word survive the OR, so zero means all 32 bytes match. Zero padding
    // makes this exact: for "today_ymd" the nine letters are followed by zeros on both sides.
    if (((have[0] ^ want.w[0]) | (have[1] ^ want.w[1]) | (have[2] ^ want.w[2]) | (have[3] ^ want.w[3])) == 0)
      return &e;
  }
  return nullptr;
}

bool Table::dispatch(Call&& call) const {
  const Entry* e = find(call.name);
  // Nothing has been moved out of the call yet, so the caller can still answer it.
  if (e == nullptr) return false;
  if (call.channels) {
    // The channels close before the answer leaves, so nothing sent on them
    // reaches the page after it.
    call.respond = Responder([channels = call.channels, answer = std::move(call.respond)](Answer a) {
      channels->close();
      answer(std::move(a));
    });
  }
  e->run(std::move(call));
  return true;
}

// ---------------------------------------------------------------------------
// Calendar. Arithmetic wraps like two's complement: far-out inputs are not
// refused, and signed overflow must not happen, so sums go through unsigned.

namespace {

std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

}  // namespace

// Works on a count of months since year 0. For 20240131 plus 1: t = 2024 * 12 + 0 + 1 = 24289, y2
// = 2024, k = 1, February has 29 days, giving 20240229. The original day is not remembered:
// another month on gives 20240329.
std::int64_t add_months(std::int64_t ymd_in, std::int64_t months) {
  const std::int64_t y = ymd_in / 10000;
  const std::int64_t m = (ymd_in / 100) % 100;
  const std::int64_t d = ymd_in % 100;
  const std::int64_t t = wrap_add(wrap_add(wrap_mul(y, 12), m - 1), months);
  // Floor division keeps k within 0 to 11 for negative t as well: t = -1 gives y2 = -1 and k = 11,
  // December, where truncation would give month 0.
  const auto y2 = static_cast<std::int64_t>(civil::floor_div(t, 12));
  const std::int64_t k = wrap_add(t, wrap_mul(-12, y2));
  const auto length = static_cast<std::int64_t>(civil::month_length(y2, k + 1));
  const std::int64_t day = d < length ? d : length;
  return wrap_add(wrap_add(wrap_mul(y2, 10000), (k + 1) * 100), day);
}

std::int64_t today_ymd(std::int64_t now_unix) {
  // Days counted by truncation, so the second before 1970 is still its first day.
  // No Unix time packs past the 64-bit range.
  return *civil::pack(civil::civil_from_days(now_unix / 86400));
}

void register_commands(Table& table) {
  // Keys pair with the lambda's parameters by position, and only their number is checked: swapping
  // these two would register cleanly and exchange the values.
  table.sync("add_months", {"ymdIn", "months"},
             [](std::int64_t ymd, std::int64_t months) { return add_months(ymd, months); });
  table.sync("today_ymd", {"nowUnix"}, [](std::int64_t now) { return today_ymd(now); });
}

}  // namespace lib
