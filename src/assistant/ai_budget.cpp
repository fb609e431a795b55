/*
 * Keeps the day's count of AI calls, apart for customers and the owner, and refuses those beyond
 * the limits. Budget::begin() admits a caller and returns a Permit, which holds an in-flight slot
 * until it is released or destroyed; Permit::charge() counts a call against the day. Both work
 * under the budget's one mutex and write the new usage to disk before taking it over in memory. A
 * failed write or unreadable file sets storage_failed_, an exception under the lock sets broken_,
 * and with either set both methods refuse.
 */
#include "assistant/ai_budget.h"

#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "host/paths.h"

namespace ai_budget {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::size_t kMaxFileBytes = 1024;

file_ops::Slot g_ops;

std::int64_t system_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// Index into in_flight_ and limited_in_flight_; Budget::in_flight() relies on the customer being 0
// and the owner 1.
std::size_t slot(Kind kind) {
  return kind == Kind::Customer ? 0 : 1;
}

// Returns a reference so that charge() can raise the count in its copy of the usage through the
// same choice of field that the checks read.
std::uint32_t& count_of(Usage& usage, Kind kind) {
  return kind == Kind::Customer ? usage.customer : usage.owner;
}

// The limited callers' part of the kind's count.
std::uint32_t& limited_of(Usage& usage, Kind kind) {
  return kind == Kind::Customer ? usage.outside : usage.staff;
}

enum class Read { ok, missing, failed };

// At most one byte past the limit is read, so an oversized file is told
// without reading it whole; anything but a regular file fails.
Read read_bounded(const std::filesystem::path& path, std::string& out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat() below then
  // turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // The difference matters to load(): a missing file starts a fresh count, any other failure
  // blocks the budget.
  if (fd < 0) return errno == ENOENT ? Read::missing : Read::failed;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Read::failed;
  }
  char buffer[kMaxFileBytes + 1];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const auto n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Read::failed;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.assign(buffer, got);
  return Read::ok;
}

}  // namespace

std::optional<Usage> parse_usage(std::string_view text) {
  if (text.size() > kMaxFileBytes) return std::nullopt;
  // nlohmann keeps the last of repeated keys, so they are counted as the parser meets them.
  std::set<std::string> seen;
  bool repeated = false;
  const auto note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  // With exceptions off, malformed text gives a discarded value, which the next check refuses.
  const Json doc = Json::parse(text, note, false);
  if (repeated || doc.is_discarded() || !doc.is_object() || (doc.size() != 4 && doc.size() != 6))
    return std::nullopt;
  // Files of earlier versions have no shares; a day without a limited caller
  // is written so still.
  const bool shares = doc.size() == 6;
  for (const char* key : {"day", "customer", "owner", "last_customer", "staff", "outside"}) {
    if (!shares && (std::string_view(key) == "staff" || std::string_view(key) == "outside")) continue;
    if (!doc.contains(key) || !doc[key].is_number_integer()) return std::nullopt;
  }
  // A negative number is not stored as unsigned, so this refuses it before get() could convert it
  // to a large count.
  const auto fits_u32 = [](const Json& v) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  };
  // nlohmann reads a non-negative integer as unsigned; a signed 64-bit field
  // must also fit that range.
  const auto as_i64 = [](const Json& v) -> std::optional<std::int64_t> {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  };
  if (!fits_u32(doc["customer"]) || !fits_u32(doc["owner"])) return std::nullopt;
  const auto day = as_i64(doc["day"]);
  const auto last = as_i64(doc["last_customer"]);
  if (!day || !last) return std::nullopt;
  Usage usage{*day, doc["customer"].get<std::uint32_t>(), doc["owner"].get<std::uint32_t>(), *last};
  if (usage.customer > kDailyLimit || usage.owner > kDailyLimit) return std::nullopt;
  if (shares) {
    if (!fits_u32(doc["staff"]) || !fits_u32(doc["outside"])) return std::nullopt;
    usage.staff = doc["staff"].get<std::uint32_t>();
    usage.outside = doc["outside"].get<std::uint32_t>();
    // The limited part is contained in the kind's total, so it may exceed neither its own cap nor
    // that total: staff 3 with owner 2 is refused.
    if (usage.staff > kLimitedShare || usage.staff > usage.owner) return std::nullopt;
    if (usage.outside > kLimitedShare || usage.outside > usage.customer) return std::nullopt;
  }
  // roll_over() compares the day for equality with a multiple of 86,400, so a day of 86,401 could
  // never match and is refused.
  if (usage.day < 0 || usage.day % kDay != 0 || usage.last_customer < 0) return std::nullopt;
  return usage;
}

std::string usage_text(const Usage& usage) {
  std::string text = R"({"day":)" + std::to_string(usage.day) + R"(,"customer":)" +
                     std::to_string(usage.customer) + R"(,"owner":)" + std::to_string(usage.owner) +
                     R"(,"last_customer":)" + std::to_string(usage.last_customer);
  // Both shares are written or neither, because parse_usage() accepts exactly four or six keys.
  if (usage.staff != 0 || usage.outside != 0)
    text += R"(,"staff":)" + std::to_string(usage.staff) + R"(,"outside":)" + std::to_string(usage.outside);
  return text + "}";
}

std::shared_ptr<Budget> Budget::load(const std::filesystem::path& path, Clock clock) {
  std::shared_ptr<Budget> budget(new Budget);
  budget->path_ = path;
  budget->clock_ = clock ? std::move(clock) : Clock(&system_now);
  std::string text;
  switch (read_bounded(path, text)) {
    case Read::missing:
      break;
    case Read::failed:
      // Usage that cannot be read is not taken as zero, which would hand out the day's calls
      // again; the budget refuses instead.
      budget->storage_failed_ = true;
      break;
    case Read::ok:
      if (auto usage = parse_usage(text)) {
        budget->usage_ = *usage;
        // Carries the spacing between customers over a restart. The address map starts empty, so
        // this stored time holds back every customer, whatever the address.
        budget->last_before_ = usage->last_customer;
      } else
        budget->storage_failed_ = true;
      break;
  }
  return budget;
}

std::int64_t Budget::now() const {
  const std::int64_t t = clock_();
  return t < 0 ? 0 : t;
}

void Budget::roll_over(std::int64_t now) {
  // Integer division cuts the time down to the start of its UTC day: 200,000 / 86,400 is 2, so
  // today is 172,800. The in-flight counts are left alone, since permits from the day before may
  // still be held.
  const std::int64_t today = now / kDay * kDay;
  if (usage_.day == today) return;
  usage_ = Usage{today, 0, 0, 0};
  last_before_ = 0;
  addresses_.clear();
}

bool Budget::persist(const Usage& usage) {
  std::filesystem::path temp = path_;
  temp += ".tmp";
  const auto written =
      file_ops::replace(g_ops.get(), path_, temp, usage_text(usage), 0600, file_ops::Create::truncate);
  // The flag stays set after one failed write, and none of the methods here clears it, so later
  // calls refuse without trying the disk again.
  if (!written) storage_failed_ = true;
  return written.has_value();
}

Result<Permit> Budget::begin(Kind kind, Caller caller) {
  const std::int64_t now = this->now();
  // The permit shares ownership of the budget, so the budget outlives every slot still held. This
  // needs a Budget owned by a shared_ptr, as load() makes it.
  std::shared_ptr<Budget> self = shared_from_this();
  // Bounds the size of the map's keys. Addresses that agree in their first kAddressLongest bytes
  // share one entry.
  if (kind == Kind::Customer && caller.address.size() > kAddressLongest) caller.address.resize(kAddressLongest);
  std::lock_guard lock(mutex_);
  if (broken_ || storage_failed_) return fail(std::string(kStorageText));
  try {
    roll_over(now);
    const std::size_t k = slot(kind);
    // The daily count holds charged calls only, not permits still open, which is why charge()
    // checks the limit again.
    if (count_of(usage_, kind) >= kDailyLimit || in_flight_[k] >= kInFlightLimit)
      return fail(std::string(kLimitText));
    if (caller.limited && (limited_of(usage_, kind) >= kLimitedShare || limited_in_flight_[k] >= kLimitedInFlight))
      return fail(std::string(kLimitText));
    if (kind == Kind::Customer) {
      // A signed comparison: a stored time later than now refuses too.
      if (now - last_before_ < kCustomerSpacing) return fail(std::string(kLimitText));
      const auto known = addresses_.find(caller.address);
      if (known != addresses_.end()) {
        const AddressUse& use = known->second;
        if (use.charged >= kAddressShare) return fail(std::string(kLimitText));
        // Within one run the spacing applies per address: two different addresses may be admitted
        // in the same second.
        if (use.admitted && now - *use.admitted < kCustomerSpacing) return fail(std::string(kLimitText));
      } else if (addresses_.size() >= kAddressesMost) {
        // Addresses never charged whose spacing has passed carry nothing
        // worth keeping; charged ones are few (the day's 200 at most).
        std::erase_if(addresses_, [now](const auto& entry) {
          const AddressUse& use = entry.second;
          return use.charged == 0 && (!use.admitted || now - *use.admitted >= kCustomerSpacing);
        });
        if (addresses_.size() >= kAddressesMost) return fail(std::string(kLimitText));
      }
      // Works on a copy, so a failed write leaves usage_ as it was and no slot is taken.
      Usage next = usage_;
      next.last_customer = now;
      if (!persist(next)) return fail(std::string(kStorageText));
      usage_ = next;
      addresses_[caller.address].admitted = now;
    }
    ++in_flight_[k];
    if (caller.limited) ++limited_in_flight_[k];
  } catch (...) {
    // An exception may have left the map or the counts half-changed, so the budget is closed for
    // good rather than trusted further.
    broken_ = true;
    return fail(std::string(kStorageText));
  }
  return Permit(std::move(self), kind, std::move(caller));
}

std::pair<std::uint32_t, std::uint32_t> Budget::counts() {
  std::lock_guard lock(mutex_);
  // Unusable storage is shown as both limits used up, in line with begin() refusing everyone.
  if (broken_ || storage_failed_) return {kDailyLimit, kDailyLimit};
  roll_over(now());
  return {usage_.customer, usage_.owner};
}

std::pair<std::uint32_t, std::uint32_t> Budget::in_flight() {
  std::lock_guard lock(mutex_);
  return {in_flight_[0], in_flight_[1]};
}

Permit::Permit(std::shared_ptr<Budget> budget, Kind kind, Caller caller)
    : budget_(std::move(budget)), kind_(kind), caller_(std::move(caller)) {}

// Moving the pointer empties the source, whose destructor then releases nothing; the slot is given
// back once.
Permit::Permit(Permit&& other) noexcept
    : budget_(std::move(other.budget_)), kind_(other.kind_), caller_(std::move(other.caller_)) {}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // The slot held so far is given back before the other permit's is taken over, or it would stay
    // counted.
    release();
    budget_ = std::move(other.budget_);
    kind_ = other.kind_;
    caller_ = std::move(other.caller_);
  }
  return *this;
}

Permit::~Permit() {
  release();
}

void Permit::release() noexcept {
  if (!budget_) return;
  try {
    std::lock_guard lock(budget_->mutex_);
    // A broken budget's counts may be half-changed; they are left alone.
    if (!budget_->broken_) {
      std::uint32_t& n = budget_->in_flight_[slot(kind_)];
      if (n > 0) --n;
      std::uint32_t& limited = budget_->limited_in_flight_[slot(kind_)];
      if (caller_.limited && limited > 0) --limited;
    }
  } catch (...) {
    // Only the lock itself can throw here; the slot then stays taken, which
    // errs towards refusing.
  }
  // Comes after the lock's scope has ended: this may drop the last owner and destroy the budget
  // together with its mutex. It also makes a second release() do nothing.
  budget_.reset();
}

// Can be called repeatedly on one permit, and each success counts one call, so a fallback loop may
// charge every attempt. The slot stays held either way.
Result<void> Permit::charge() {
  if (!budget_) return fail(std::string(kStorageText));
  Budget& b = *budget_;
  const std::int64_t now = b.now();
  std::lock_guard lock(b.mutex_);
  if (b.broken_ || b.storage_failed_) return fail(std::string(kStorageText));
  try {
    b.roll_over(now);
    if (count_of(b.usage_, kind_) >= kDailyLimit) return fail(std::string(kLimitText));
    if (caller_.limited && limited_of(b.usage_, kind_) >= kLimitedShare) return fail(std::string(kLimitText));
    // Only an address admitted since the day began is in the map; one
    // admitted before midnight starts the new day with nothing charged.
    Budget::AddressUse* use = nullptr;
    if (kind_ == Kind::Customer) {
      use = &b.addresses_[caller_.address];
      if (use->charged >= kAddressShare) return fail(std::string(kLimitText));
    }
    Usage next = b.usage_;
    ++count_of(next, kind_);
    // A limited caller counts twice, in the total and in the share: with customer 3 and outside 1,
    // a charge gives 4 and 2.
    if (caller_.limited) ++limited_of(next, kind_);
    if (!b.persist(next)) return fail(std::string(kStorageText));
    b.usage_ = next;
    // Raised only after the write succeeded, so a refused charge costs the address nothing.
    if (use) ++use->charged;
  } catch (...) {
    b.broken_ = true;
    return fail(std::string(kStorageText));
  }
  return {};
}

// What the kind as a whole has left today. The shares of limited callers and of single addresses
// are not considered, so charge() may still refuse when this is above zero.
std::uint32_t Permit::left() const {
  if (!budget_) return 0;
  Budget& b = *budget_;
  std::lock_guard lock(b.mutex_);
  if (b.broken_) return 0;
  try {
    b.roll_over(b.now());
  } catch (...) {
    b.broken_ = true;
    return 0;
  }
  const std::uint32_t used = count_of(b.usage_, kind_);
  return used >= kDailyLimit ? 0 : kDailyLimit - used;
}

// Loaded once, on first use, and shared by all callers. Two budgets on the same file would each
// write their own counts over the other's.
std::shared_ptr<Budget> shared() {
  static const std::shared_ptr<Budget> budget = Budget::load(paths::app_dir() / "ai-usage.json");
  return budget;
}

// Changes the operations persist() writes with; reading is unaffected, as read_bounded() calls the
// system directly.
file_ops::Ops* use_file_ops(file_ops::Ops* ops) {
  return g_ops.use(ops);
}

}  // namespace ai_budget
