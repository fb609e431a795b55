// The process-wide daily budget of AI requests sent on the owner's keys, kept
// in "ai-usage.json" in the app folder. Two audiences, customers and the
// owner, each get at most 200 charged requests a UTC day and at most 2
// admitted requests at once; customer admissions are also spaced 3 s apart.
//
// Within each audience some callers are limited (staff phones asking as the
// owner; customers from outside the shop): together they get at most half of
// the audience's day and one of its two slots, so the owner's own use (the
// desk, the owner's phone) and the customers inside the shop always keep the
// rest. Customers are also counted by address: each one is charged at most
// kAddressShare a day, and the 3 s spacing holds per address, so one caller
// asking without pause neither spends the day nor keeps the others waiting.
//
// A feature takes a Permit with `Budget::begin` before it starts, charges it
// with `Permit::charge` right before each request it sends to a provider, and
// lets it go when done, which frees its slot. Only charges count; every
// refusal is one of the two texts below, which callers pass on unchanged.
//
// The budget fails closed: a usage file that cannot be trusted at start, a
// failed write, or a guarded step cut short by an exception leaves every
// later admission and charge refused until the program restarts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/core.h"

namespace file_ops {
class Ops;
}

namespace ai_budget {

inline constexpr std::uint32_t kDailyLimit = 200;
inline constexpr std::uint32_t kInFlightLimit = 2;
// Seconds between two customer admissions from one address.
inline constexpr std::int64_t kCustomerSpacing = 3;
// Charges a day, and slots at once, that the limited callers of one audience
// share.
inline constexpr std::uint32_t kLimitedShare = kDailyLimit / 2;
inline constexpr std::uint32_t kLimitedInFlight = 1;
// Charges a day of one customer address.
inline constexpr std::uint32_t kAddressShare = 20;
// Customer addresses kept in memory for the day; past it, a new address is
// refused until one that was never charged is older than the spacing.
inline constexpr std::size_t kAddressesMost = 1024;
// Bytes of an address kept (a longer one is cut).
inline constexpr std::size_t kAddressLongest = 80;

// The markers callers tell the two refusals by (status 429 and 503 on the
// phone routes), and the refusals themselves.
inline constexpr std::string_view kLimitMarker = "[AI_LIMIT]";
inline constexpr std::string_view kStorageMarker = "[AI_STORAGE]";
inline constexpr std::string_view kLimitText =
    "[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.";
inline constexpr std::string_view kStorageText =
    "[AI_STORAGE] AI 사용량을 안전하게 저장하지 못했습니다. 설정 폴더를 확인하세요.";

enum class Kind : std::uint8_t { Customer = 0, Owner = 1 };

// Who asks within an audience.
struct Caller {
  // A staff phone (Owner) or a customer from outside the shop (Customer).
  bool limited = false;
  // The customer's address as the caller words it (an IPv6 network, a
  // tunnel's visitor); customers only.
  std::string address;
};

// What the usage file holds. `day` is Unix seconds of the UTC day's start;
// `staff` and `outside` are the limited callers' part of `owner` and
// `customer`.
struct Usage {
  std::int64_t day = 0;
  std::uint32_t customer = 0;
  std::uint32_t owner = 0;
  std::int64_t last_customer = 0;
  std::uint32_t staff = 0;
  std::uint32_t outside = 0;
};

// Whole Unix seconds; the system clock unless a test scripts one.
using Clock = std::function<std::int64_t()>;

class Budget;

// One admitted request. Move-only; letting go of it (on success, failure or
// cancellation) frees its in-flight slot and charges nothing. A moved-from
// permit holds nothing.
class Permit {
 public:
  Permit(Permit&& other) noexcept;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

  // Counts one request of the permit's kind for today and writes the file;
  // call it right before each provider request. Refuses with kLimitText when
  // today's 200 are spent, with kStorageText when the store has failed or
  // this write fails (which fails the store).
  Result<void> charge();

  // How many more requests of this kind today allows (0 when spent, and
  // when the budget is broken).
  std::uint32_t left() const;

  Kind kind() const { return kind_; }

 private:
  friend class Budget;
  Permit(std::shared_ptr<Budget> budget, Kind kind, Caller caller);
  void release() noexcept;

  std::shared_ptr<Budget> budget_;
  Kind kind_ = Kind::Owner;
  Caller caller_;
};

class Budget : public std::enable_shared_from_this<Budget> {
 public:
  // Reads the usage file. Never fails: a missing file is a day with nothing
  // used; an unreadable, oversized or invalid one fails the store for the
  // life of the process and is left as it is. `clock` replaces the system
  // clock (tests).
  static std::shared_ptr<Budget> load(const std::filesystem::path& path, Clock clock = {});

  // Admits one request of `kind` for `caller`, or refuses with kLimitText
  // (today's 200 spent, 2 already in flight, the caller's share spent or its
  // slot taken, a customer address less than 3 s after its last admission)
  // or kStorageText. A customer admission first writes its time to the file.
  Result<Permit> begin(Kind kind, Caller caller = {});

  // (customer requests charged today, owner requests charged today); a new
  // UTC day clears both first (in memory). (200, 200) once the store has
  // failed or the budget is broken, so a display shows the allowance spent.
  std::pair<std::uint32_t, std::uint32_t> counts();

  // Permits of each kind alive now (customer, owner), for tests and checks.
  std::pair<std::uint32_t, std::uint32_t> in_flight();

  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

 private:
  friend class Permit;
  Budget() = default;
  std::int64_t now() const;
  void roll_over(std::int64_t now);
  // Writes `usage` whole; false (and the store failed) when that did not work.
  bool persist(const Usage& usage);

  // One customer address today.
  struct AddressUse {
    std::uint32_t charged = 0;
    std::optional<std::int64_t> admitted;
  };

  std::filesystem::path path_;
  Clock clock_;
  std::mutex mutex_;
  // Under mutex_.
  Usage usage_;
  // The last customer admission of the previous run, which spaces every
  // address alike until the run's own admissions are known.
  std::int64_t last_before_ = 0;
  std::map<std::string, AddressUse, std::less<>> addresses_;
  std::uint32_t in_flight_[2] = {0, 0};
  std::uint32_t limited_in_flight_[2] = {0, 0};
  bool storage_failed_ = false;
  // Set when a guarded step was cut short: the state may be half-changed.
  bool broken_ = false;
};

// The usage read from a file's text, or nothing when the text is not exactly
// {"day", "customer", "owner", "last_customer"}, optionally followed by
// {"staff", "outside"}, within the rules.
std::optional<Usage> parse_usage(std::string_view text);

// The file's text for `usage`: compact, keys in the order above; "staff" and
// "outside" only once a limited caller was charged that day, so a day
// without one leaves the file as earlier versions read it.
std::string usage_text(const Usage& usage);

// The one budget of the process, loaded from the app folder on first use.
std::shared_ptr<Budget> shared();

// The file calls the budget writes through (tests put in their own; nullptr
// restores the system's). Answers the one replaced.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace ai_budget
