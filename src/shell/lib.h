// The desktop command path: the call record, the command gate, the command
// table with its dispatcher, and the two calendar commands the shell serves.
//
// Subsystems register their commands with typed parameters:
//
//   table.sync("add_months", {"ymdIn", "months"},
//              [](std::int64_t ymd, std::int64_t months) { return add_months(ymd, months); });
//   table.task("node_status", {}, []() -> rt::Task<Result<Json>> { ... });
//
// Parameter kinds come from the handler's signature; std::optional<T> makes a
// parameter optional (absent or null is none), Json takes any value unchanged,
// and lib::Channel takes a progress channel the page passed (see Channels).
#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "common/secret.h"
#include "shell/call_text.h"
#include "shell/rt.h"

namespace lib {

namespace asio = boost::asio;

// A command's answer: its JSON value, or its error text.
using Answer = Result<Json>;

// Answers one call exactly once; later answers are dropped.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Answer)> fn) : state_(std::make_shared<State>(std::move(fn))) {}
  void operator()(Answer answer) const;
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(std::function<void(Answer)> f) : fn(std::move(f)) {}
    std::function<void(Answer)> fn;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

// Raw bytes sent instead of a JSON object (no command accepts them).
using Bytes = std::vector<std::uint8_t>;

// --- Raw-byte answers -------------------------------------------------------
// A command that answers bytes rather than JSON (a piece of a model file)
// returns raw(bytes). The window shell never evaluates them as script: it
// keeps them under a one-time token bound to the asking window, and the
// page's bridge fetches that token from our own page scheme as an
// ArrayBuffer. Other callers see a JSON binary value.
Json raw(Bytes bytes);
bool is_raw(const Json& value);
// The path below our page origin that serves a kept answer: kRawPath + token.
inline constexpr std::string_view kRawPath = "/.raw/";
// --- end raw-byte answers ---------------------------------------------------
// ---------------------------------------------------------------------------
// Progress channels.
//
// A page may hand a command a one-way channel as one of its arguments (the
// bridge writes it as {"__sablewick_channel": id}); while it runs, the command
// sends short texts back on it. The texts go to the calling window only, and
// only until the call has its answer: whatever is sent after that is dropped,
// so a page never hears of a call it has finished with. A channel is cheap to
// copy and safe to use from any thread.

// The member name the page's channel is written under.
inline constexpr std::string_view kChannelMark = "__sablewick_channel";
// What one call may send: a page that asked for progress must not be flooded
// by a command gone wrong.
inline constexpr std::size_t kChannelMaxMessages = 256;
inline constexpr std::size_t kChannelMaxBytes = 16 * 1024;

class Channels;

// One channel argument as the command sees it.
class Channel {
 public:
  // A channel nobody listens to: every send is dropped.
  Channel() = default;
  // Sends one text; false when it was dropped (the call has answered, the
  // call's allowance is spent, the text is longer than kChannelMaxBytes, or
  // nobody listens).
  bool send(std::string text) const;

 private:
  friend class Channels;
  struct Open;
  std::shared_ptr<const Open> open_;
};

// The channels of one call. The shell makes one per call with the way to its
// window; the dispatcher closes it just before the call's answer goes out.
class Channels {
 public:
  // Delivers one text of channel `id` to the page; called under the
  // channels' lock, so deliveries keep their order and none follows close().
  using Sink = std::function<void(std::uint64_t id, const std::string& text)>;
  explicit Channels(Sink sink);
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  // The channel the page named `id`.
  Channel open(std::uint64_t id);
  // From now on every send is dropped; a send under way has been delivered
  // when this returns.
  void close();

 private:
  friend class Channel;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// One call of a program command from a page.
struct Call {
  std::string window;                 // label of the calling window, set by the shell
  std::string name;                   // the command name as called
  std::variant<Json, Bytes> payload;  // the arguments
  Responder respond;
  // Where the call's channel arguments lead; none when the caller has no page
  // (then a channel argument sends nowhere).
  std::shared_ptr<Channels> channels = {};
};

enum class Kind : std::uint8_t { Sync, Task };

// ---------------------------------------------------------------------------
// Shell texts for calls that never reach a command.
std::string not_found_text(std::string_view name);
std::string missing_key_text(std::string_view name, std::string_view key);
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view reason);
std::string bytes_payload_text(std::string_view name, std::string_view key);

// What a call answers when its command threw instead of answering: the
// sentence, then the library's own words when there are any.
inline constexpr std::string_view kUnexpectedFailure = "작업 중 예상하지 못한 문제가 생겼습니다";
std::string unexpected_failure_text(std::string_view detail);

// A command whose failure the page reads member by member (not a sentence to
// show) fails with json_failure(value): the error text carries the value
// behind a mark no sentence starts with, and the shell hands the page the
// value itself, so the call's promise rejects with that object.
inline constexpr std::string_view kJsonFailureMark = "\x1b[json]";
std::string json_failure(const Json& value);
// What a failed answer hands the page: the value of json_failure, or the
// sentence as a JSON string.
Json failure_value(const std::string& error);

// The gate's four refusals.
inline constexpr std::string_view kCompanionRefusal = "지보 작은 창에서는 이 작업을 할 수 없어요.";
inline constexpr std::string_view kMiniRefusal =
    "미니 창에서는 이 작업을 할 수 없어요. 큰 화면을 열어 주세요.";
inline constexpr std::string_view kStandbyRefusal = "대기화면에서는 이 작업을 할 수 없어요.";
inline constexpr std::string_view kLockRefusal = "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.";

// Commands that sign with the shop's keys answer the main window only: no
// other window, present or added later, may ask for a signature.
inline constexpr std::string_view kMainOnlyRefusal = "이 작업은 큰 화면에서만 할 수 있어요.";

// The shell's service that moves the calling window from its drag region.
// The shell's services ("shell:" names) pass the same gate as the commands;
// this one every window keeps, locked or not.
inline constexpr std::string_view kDragService = "shell:start_dragging";

// The first refusal that applies to this window and command, or none when the
// call may go on to the dispatcher. Looks at the label and the name only.
std::optional<std::string_view> gate_refusal(std::string_view window, std::string_view name);

// ---------------------------------------------------------------------------
// Argument reading.

// Why one parameter could not be read: the complete shell text.
using ArgError = std::string;

namespace detail {

std::string describe(const Json& v);  // the reader's words for a value ("string \"1\"")

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

template <class T>
constexpr const char* expected_name() {
  if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_floating_point_v<T>)
    return "f64";
  else if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else
    return "a value of the declared shape";
}

// Reads a present, non-null value as T, or says why not (the reason only).
template <class T>
std::expected<T, std::string> convert(const Json& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return call_text::plain(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
      return std::unexpected("invalid value: " + describe(v) + ", expected " + expected_name<T>());
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max())
          return static_cast<T>(i);
      } else {
        if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max())
          return static_cast<T>(i);
      }
      return std::unexpected("invalid value: " + describe(v) + ", expected " + expected_name<T>());
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_number()) return v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (v.is_binary()) return Bytes(v.get_binary().begin(), v.get_binary().end());
    if (v.is_array()) {
      Bytes out;
      out.reserve(v.size());
      for (const auto& e : v) {
        auto b = convert<std::uint8_t>(e);
        if (!b) return std::unexpected(b.error());
        out.push_back(*b);
      }
      return out;
    }
  } else {
    // Lists and typed records: the record's own from_json decides.
    try {
      return v.get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  return std::unexpected("invalid type: " + describe(v) + ", expected " + expected_name<T>());
}

// A channel argument: exactly {kChannelMark: id}, opened on the call's channels.
std::expected<Channel, std::string> convert_channel(const Json& v, Channels* channels);

template <class T>
std::expected<T, ArgError> read_param(std::string_view name, std::string_view key,
                                      const std::variant<Json, Bytes>& payload, Channels* channels = nullptr) {
  if (std::holds_alternative<Bytes>(payload)) return std::unexpected(bytes_payload_text(name, key));
  const Json& args = std::get<Json>(payload);
  const Json* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) v = &*it;
  }
  if constexpr (std::is_same_v<T, Channel>) {
    if (v == nullptr) return std::unexpected(missing_key_text(name, key));
    auto r = convert_channel(*v, channels);
    if (!r) return std::unexpected(invalid_args_text(name, key, r.error()));
    return r;
  } else if constexpr (is_optional<T>::value) {
    if (v == nullptr || v->is_null()) return T{};
    auto r = convert<typename is_optional<T>::inner>(*v);
    if (!r) return std::unexpected(invalid_args_text(name, key, r.error()));
    return T{std::move(*r)};
  } else {
    if (v == nullptr) return std::unexpected(missing_key_text(name, key));
    auto r = convert<T>(*v);
    if (!r) return std::unexpected(invalid_args_text(name, key, r.error()));
    return r;
  }
}

// The readers of the parameter types most commands take are compiled once, in
// lib.cpp, instead of in each of the many files that declare commands.
#define SABLEWICK_LIB_READ_PARAM(T)                                                      \
  std::expected<T, ArgError> read_param<T>(std::string_view, std::string_view,           \
                                           const std::variant<Json, Bytes>&, Channels*)
extern template SABLEWICK_LIB_READ_PARAM(std::string);
extern template SABLEWICK_LIB_READ_PARAM(std::optional<std::string>);
extern template SABLEWICK_LIB_READ_PARAM(bool);
extern template SABLEWICK_LIB_READ_PARAM(std::int64_t);
extern template SABLEWICK_LIB_READ_PARAM(Json);

template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct signature<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct signature<R (C::*)(A...)> : signature<R (C::*)(A...) const> {};
template <class R, class... A>
struct signature<R (*)(A...)> {
  using result = R;
  using args = std::tuple<std::decay_t<A>...>;
};

// Reads every declared parameter in order; the first failure ends the reading.
template <class Tuple, std::size_t... I>
std::expected<Tuple, ArgError> read_all(std::string_view name, const std::vector<std::string>& keys,
                                        const std::variant<Json, Bytes>& payload, std::index_sequence<I...>,
                                        Channels* channels = nullptr) {
  Tuple out;
  std::optional<ArgError> error;
  [[maybe_unused]] auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if (error) return;
    auto v = read_param<std::tuple_element_t<K, Tuple>>(name, keys[K], payload, channels);
    if (!v) {
      error = std::move(v.error());
    } else {
      std::get<K>(out) = std::move(*v);
    }
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  if (error) return std::unexpected(std::move(*error));
  return out;
}

// Turns whatever a command returns into its answer.
template <class R>
Answer to_answer(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Answer>) {
    return std::forward<R>(r);
  } else if constexpr (requires {
                         typename D::error_type;
                         typename D::value_type;
                       }) {
    if (!r) return std::unexpected(std::move(r.error()));
    if constexpr (std::is_void_v<typename D::value_type>) {
      return Json(nullptr);
    } else {
      return Json(std::move(*r));
    }
  } else {
    return Json(std::forward<R>(r));
  }
}

// A call's payload once its arguments are read: a pass phrase in it must not
// stay for the life of a task.
void wipe_payload(std::variant<Json, Bytes>& payload) noexcept;

// Wipes the texts among a command's read arguments when it ends: what the
// command took by value left its short texts' bytes behind in the moved-from
// copies, and what it took by reference is still the caller's until then.
template <class Tuple>
struct WipeValues {
  explicit WipeValues(Tuple* v) : values(v) {}
  WipeValues(const WipeValues&) = delete;
  WipeValues& operator=(const WipeValues&) = delete;
  ~WipeValues() {
    std::apply([](auto&... v) { (wipe_value(v), ...); }, *values);
  }

 private:
  Tuple* values;

  template <class T>
  static void wipe_value(T& v) noexcept {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Json>) {
      secret::wipe(v);
    } else if constexpr (is_optional<T>::value) {
      if (v) wipe_value(*v);
    }
  }
};

template <class Tuple>
struct without_first;
template <class H, class... R>
struct without_first<std::tuple<H, R...>> {
  using type = std::tuple<R...>;
};

template <class T>
struct task_result;
template <class T>
struct task_result<rt::Task<T>> {
  using type = T;
};

}  // namespace detail

// ---------------------------------------------------------------------------
// The command table.

class Table {
 public:
  using Runner = std::function<void(Call&&)>;

  static constexpr std::size_t kMinName = 5;
  static constexpr std::size_t kMaxName = 30;

  struct Entry {
    std::array<char, 32> name{};  // zero-padded, compared in whole 8-byte words
    std::uint8_t length = 0;
    Kind kind = Kind::Sync;
    std::vector<std::string> keys;
    Runner run;
  };

  // Registers a command answered at once on the delivering thread.
  template <class F>
  void sync(std::string_view name, std::vector<std::string> keys, F fn) {
    check_arity(name, keys, std::tuple_size_v<typename detail::signature<F>::args>);
    auto shared_keys = keys;
    add(name, Kind::Sync, std::move(keys),
        [fn = std::move(fn), k = std::move(shared_keys)](Call&& call) { run_sync(fn, k, call); });
  }

  // Registers a synchronous command whose work may wait on a child process or
  // the network: it keeps its synchronous kind, but runs on a waiting thread
  // (rt::post_waiting) and answers when done, so neither the delivering
  // (window) thread nor the quick blocking pool ever waits on it.
  template <class F>
  void sync_blocking(std::string_view name, std::vector<std::string> keys, F fn) {
    check_arity(name, keys, std::tuple_size_v<typename detail::signature<F>::args>);
    auto shared_keys = keys;
    auto body = std::make_shared<F>(std::move(fn));
    add(name, Kind::Sync, std::move(keys), [body, k = std::move(shared_keys)](Call&& call) {
      rt::post_waiting([body, k, call = std::move(call)]() mutable { run_sync(*body, k, call); });
    });
  }

  // Like sync_blocking, for a command that must know which window asked (to
  // use something the shell granted that window alone): `fn` takes the
  // window's label first, then the parameters of `keys`.
  template <class F>
  void sync_blocking_from(std::string_view name, std::vector<std::string> keys, F fn) {
    using Sig = detail::signature<F>;
    using Args = typename detail::without_first<typename Sig::args>::type;
    check_arity(name, keys, std::tuple_size_v<Args>);
    auto shared_keys = keys;
    auto body = std::make_shared<F>(std::move(fn));
    add(name, Kind::Sync, std::move(keys), [body, k = std::move(shared_keys)](Call&& call) {
      rt::post_waiting([body, k, call = std::move(call)]() mutable {
        const std::string window = call.window;
        auto bound = [&body, &window](auto&&... a) {
          return (*body)(std::string_view(window), std::forward<decltype(a)>(a)...);
        };
        run_sync_as<Args, typename Sig::result>(bound, k, call);
      });
    });
  }

  // Registers a command that runs as a task of its own on the runtime. Nothing
  // of it, not even the reading of its arguments, runs on the delivering thread.
  template <class F>
  void task(std::string_view name, std::vector<std::string> keys, F fn) {
    using Sig = detail::signature<F>;
    using Args = typename Sig::args;
    check_arity(name, keys, std::tuple_size_v<Args>);
    auto shared_keys = keys;
    auto body = std::make_shared<F>(std::move(fn));
    add(name, Kind::Task, std::move(keys), [body, k = std::move(shared_keys)](Call&& call) {
      rt::spawn(run_task<F, Args>(body, k, std::move(call)));
    });
  }

  // The entry of this exact name, or null. Allocation-free.
  const Entry* find(std::string_view name) const noexcept;

  // Hands a call to its command: true when the name is a command (the call is
  // then answered, at once or when its task ends), false when it is not.
  bool dispatch(Call&& call) const;

  // Every registered entry, in registration order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  // Reads the arguments, runs the command and answers, all on this thread.
  // Guarded like a task: on the window thread an escaping exception would end
  // the program, on the blocking pool it would end the pool's thread.
  template <class F>
  static void run_sync(F& fn, const std::vector<std::string>& keys, Call& call) {
    using Sig = detail::signature<F>;
    using Args = typename Sig::args;
    auto args = detail::read_all<Args>(call.name, keys, call.payload,
                                       std::make_index_sequence<std::tuple_size_v<Args>>{}, call.channels.get());
    detail::wipe_payload(call.payload);
    if (!args) return call.respond(std::unexpected(std::move(args.error())));
    const detail::WipeValues<Args> wipe_args{&*args};
    try {
      if constexpr (std::is_void_v<typename Sig::result>) {
        std::apply(fn, std::move(*args));
        call.respond(Json(nullptr));
      } else {
        call.respond(detail::to_answer(std::apply(fn, std::move(*args))));
      }
    } catch (const std::exception& e) {
      call.respond(std::unexpected(unexpected_failure_text(e.what())));
    } catch (...) {
      call.respond(std::unexpected(unexpected_failure_text({})));
    }
  }

  // run_sync for a handler whose parameter list is not its own signature's.
  template <class Args, class R, class F>
  static void run_sync_as(F& fn, const std::vector<std::string>& keys, Call& call) {
    auto args = detail::read_all<Args>(call.name, keys, call.payload,
                                       std::make_index_sequence<std::tuple_size_v<Args>>{}, call.channels.get());
    detail::wipe_payload(call.payload);
    if (!args) return call.respond(std::unexpected(std::move(args.error())));
    const detail::WipeValues<Args> wipe_args{&*args};
    try {
      if constexpr (std::is_void_v<R>) {
        std::apply(fn, std::move(*args));
        call.respond(Json(nullptr));
      } else {
        call.respond(detail::to_answer(std::apply(fn, std::move(*args))));
      }
    } catch (const std::exception& e) {
      call.respond(std::unexpected(unexpected_failure_text(e.what())));
    } catch (...) {
      call.respond(std::unexpected(unexpected_failure_text({})));
    }
  }

  template <class F, class Args>
  static rt::Task<void> run_task(std::shared_ptr<F> fn, std::vector<std::string> keys, Call call) {
    auto args = detail::read_all<Args>(call.name, keys, call.payload,
                                       std::make_index_sequence<std::tuple_size_v<Args>>{}, call.channels.get());
    detail::wipe_payload(call.payload);
    if (!args) {
      call.respond(std::unexpected(std::move(args.error())));
      co_return;
    }
    const detail::WipeValues<Args> wipe_args{&*args};
    using Ret = typename detail::task_result<typename detail::signature<F>::result>::type;
    try {
      if constexpr (std::is_void_v<Ret>) {
        co_await std::apply(*fn, std::move(*args));
        call.respond(Json(nullptr));
      } else {
        call.respond(detail::to_answer(co_await std::apply(*fn, std::move(*args))));
      }
    } catch (const std::exception& e) {
      // A command must answer even when a library throws inside it.
      call.respond(std::unexpected(unexpected_failure_text(e.what())));
    } catch (...) {
      call.respond(std::unexpected(unexpected_failure_text({})));
    }
  }

  static void check_arity(std::string_view name, const std::vector<std::string>& keys, std::size_t n);
  void add(std::string_view name, Kind kind, std::vector<std::string> keys, Runner run);

  std::vector<Entry> entries_;
  // Per name length, the indices of the entries of that length.
  std::array<std::vector<std::uint16_t>, kMaxName + 1> by_length_{};
};

// The command table with every subsystem's commands, built once (program.cpp).
const Table& commands();

// The installed command handler: the gate, then the dispatcher. Returns true
// when the call was answered or taken, false when the shell must answer it
// with its not-found text.
bool handle(Call&& call);

// Like handle(), and answers unknown names with the not-found text itself.
void deliver(Call&& call);

// ---------------------------------------------------------------------------
// Calendar commands on YYYYMMDD integers.

// Moves a date by a number of months, clamping the day to the month's length.
std::int64_t add_months(std::int64_t ymd_in, std::int64_t months);

// The UTC date of a Unix time.
std::int64_t today_ymd(std::int64_t now_unix);

// Registers the shell's own commands.
void register_commands(Table& table);

// ---------------------------------------------------------------------------
// Start-up and exit, defined with the table and handle() in program.cpp.

// The start-up work done once the windows can exist, as replaceable steps so
// their order and their one fatal failure can be checked.
struct SetupSteps {
  std::function<void()> import_cancel;            // drop an unfinished wallet-file import
  std::function<Result<void>()> harden;           // owner-only app and node folders; an error ends start-up
  std::function<void()> update_floor;             // the running version as the lowest allowed one
  std::function<void()> migrate_keys;             // old plain AI key files into the keyring, on a thread
  std::function<void()> history_tidy;             // the creation history's daily tidy, as a task
  std::function<void()> keep_awake;               // keep-awake as the usage mode wants
  std::function<Result<void>()> companion;        // tray, companion, main window; an error ends start-up
  std::function<void()> mini;                     // the mini window, when it was left open
  std::function<void()> app_lock;                 // the app lock from its file, before any command runs
  std::function<void()> sweep_key_sheet;          // a printed key sheet left in the app folder
  std::function<void()> display_mode;             // the saved display mode, enacted
  std::function<void()> fit_main;                 // shrink the main window to the screen
  std::function<void()> start_phone_server;       // when the usage mode serves phones
  std::function<void()> restore_cleanup;          // otherwise, on the blocking pool
  std::function<bool()> phone_server_wanted;      // the phone-server start flag
  std::function<void()> start_boot;               // the boot sequence, as a task
  // Runs the steps the first screen does not need once it is drawn.
  std::function<void(std::function<void()>)> after_first_screen;
};

// The program's own steps.
SetupSteps default_setup_steps();

// Runs the steps in order; the folders' or the companion's error stops the rest and is answered.
// The history tidy, the phone server (or the restore clean-up) and the boot are
// handed to after_first_screen last, in that order.
Result<void> setup(const SetupSteps& steps);

// The final exit: stops what this program started, in order, each waiting for
// the one before.
void final_exit();

// The program: settles the app folder first, then runs until asked to stop.
int run(int argc, char** argv);

}  // namespace lib
