/*
 * Plans, sends and settles the asset issues of the create step, and answers the create screen's
 * queries. An issue is checked and turned into a node call, marked in the history as being sent,
 * run through the wallet, then marked by its outcome. The mark comes before the send, so a program
 * stopped midway leaves an entry that can still be settled. Sends whose outcome stayed open are
 * judged later by the names on the chain, the time waited and the wallet's own transactions. One
 * process-wide busy flag keeps two issues from overlapping, and it also tells a running "sending"
 * entry from an interrupted one.
 */
#include "assets/create.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/create_history.h"
#include "assets/issue.h"
#include "assets/issue2.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "wallet/send.h"
#include "wallet/wallet.h"
#include "wallet/whose.h"
#include "wallet/words.h"

namespace create {
namespace {

inline constexpr std::size_t kChunkBytes = 65'536;

// Guards g_clock. While g_clock is empty, now() falls back to the history's clock.
std::mutex g_clock_lock;
std::function<std::int64_t()> g_clock;

// Plain ASCII ranges, so the answer does not depend on the locale as isxdigit could.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number of the node's answer as RVN: any JSON number; nothing otherwise.
std::optional<double> number_of(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Positional parameters in the node's order: filter, not verbose, count, start at 0, least
// confirmations. With confirmations 0 the answer also covers assets whose transaction is in no
// block yet.
Json listmyassets(const std::string& filter, std::int64_t count, std::int64_t confirmations) {
  return Json::array({filter, false, count, 0, confirmations});
}

Json one_param(std::string value) {
  Json out = Json::array();
  out.push_back(std::move(value));
  return out;
}

// The pointer leads into `object` itself, so it holds only while that object lives and is not
// changed. A missing key, a value that is not text and a non-object all give null.
const std::string* text_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The open send of a "sent-unknown" entry: its step, its names (texts only)
// and the one name whose existence settles it.
struct OpenSend {
  std::string step;
  std::vector<std::string> names;
  std::string probe;
};

// Reads a stored entry leniently, since missing or mistyped fields become empty ones. For a brand
// step on ABC the probe is the owner token "ABC!"; for names ["ABC#1", "ABC#2"] it is "ABC#1",
// which is enough because one transaction issues them all.
OpenSend open_send_of(const Json& entry) {
  OpenSend out;
  // Gives the reference below something lasting to bind to when the entry has no usable record.
  static const Json kNone = Json::object();
  const auto it = entry.find("unknown");
  const Json& record = it != entry.end() && it->is_object() ? *it : kNone;
  if (const auto* step = text_at(record, "step")) out.step = *step;
  if (const auto names = record.find("names"); names != record.end() && names->is_array()) {
    for (const auto& n : *names)
      if (n.is_string()) out.names.push_back(n.get<std::string>());
  }
  if (out.step == "brand") {
    const auto* brand = text_at(entry, "brand");
    // With no brand stored the probe is a lone "!", which judge() turns away by its length.
    out.probe = (brand != nullptr ? *brand : std::string()) + "!";
  } else if (!out.names.empty()) {
    out.probe = out.names.front();
  }
  return out;
}

// Whether the wallet's asset rows hold a transaction of one of the names that
// may still land: not abandoned, and not a conflicted one whose coins another
// spend in a block has taken (negative confirmations).
bool wallet_may_land(const Json& rows, const std::set<std::string>& names) {
  if (!rows.is_array()) return false;
  for (const auto& row : rows) {
    const auto* name = text_at(row, "asset_name");
    if (name == nullptr || !names.contains(*name)) continue;
    if (jsonnum::member_true(row, "abandoned")) continue;
    // A row without a readable confirmation count falls through to true: in doubt the send counts
    // as one that may still land, which blocks a roll-back.
    const auto confirmations = jsonnum::member_i64(row, "confirmations");
    if (confirmations && *confirmations < 0) continue;
    return true;
  }
  return false;
}

// "confirmations" of a "gettransaction" answer: a signed integer as it is,
// an unsigned one within the signed range; 0 for anything else.
std::int64_t confirmations_of(const Json& tx) {
  if (!tx.is_object()) return 0;
  const auto it = tx.find("confirmations");
  if (it == tx.end() || !it->is_number_integer()) return 0;
  // Negative counts, which the node gives to conflicted transactions, pass through unchanged.
  if (!it->is_number_unsigned()) return it->get<std::int64_t>();
  const auto u = it->get<std::uint64_t>();
  return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? static_cast<std::int64_t>(u)
             : 0;
}

// An encrypted wallet locked now: "unlocked_until" is the integer 0.
bool locked_now(const Json& info) {
  if (!info.is_object()) return false;
  // The wallet of a node without encryption has no "unlocked_until" at all, so a missing key means
  // not locked.
  const auto until = info.find("unlocked_until");
  return until != info.end() && until->is_number_integer() && *until == 0;
}

// The entry's "status" (or another key) as stored; null when it has none.
Json status_of(const Json& entry, const char* key = "status") {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find(key);
  return it == entry.end() ? Json(nullptr) : *it;
}

Json unknown_of(const Json& entry) {
  return status_of(entry, "unknown");
}

// The record's "at" as a signed 64-bit integer; 0 when missing or not one.
std::int64_t at_of(const Json& record) {
  return jsonnum::member_i64(record, "at").value_or(0);
}

// The shape shared by the answers of judge(): "state" first, then either the "entry" or the
// seconds "waited" under `key`.
Json state_answer(const Json& state, const char* key, Json value) {
  Json out = Json::object();
  out["state"] = state;
  out[key] = std::move(value);
  return out;
}

Result<Json> history_get(const std::string& id) {
  return create_history::create_history_get(id);
}

// create_resolve() with the open send it judged "not-sent" (its "unknown"
// record as read), so the roll-back can make sure it still stands.
struct Judged {
  Json answer;
  Json record;
};

// Works through the states in order: a "sending" entry is first settled or left alone, anything
// but "sent-unknown" is answered as it stands, and an open send is then tested by its probe name,
// its age and the wallet's rows. Only when all three speak against it is the answer "not-sent",
// and only that answer carries the record the roll-back compares.
rt::Task<Result<Judged>> judge(std::string id) {
  if (!create_history::valid_id(id)) co_return fail(std::string(create_history::kBadId));
  auto get = [id] { return history_get(id); };
  auto entry = co_await rt::blocking(get);
  if (!entry) co_return fail(std::move(entry.error()));
  if (status_of(*entry) == Json("sending")) {
    // Read once, without taking it: while a step runs, its "sending" entry
    // is its own; otherwise the entry was cut off by a stopped program.
    if (create::ISSUING.load())
      co_return Judged{state_answer("sending", "entry", std::move(*entry)), nullptr};
    // create_unresolved() is run for its side effect of settling interrupted entries in the store;
    // its answer is ignored and the entry is read again to see what became of it.
    auto settle = [] { return create_unresolved(); };
    auto settled = co_await rt::blocking(settle);
    if (!settled) co_return fail(std::move(settled.error()));
    entry = co_await rt::blocking(get);
    if (!entry) co_return fail(std::move(entry.error()));
  }
  if (const Json state = status_of(*entry); state != Json("sent-unknown"))
    co_return Judged{state_answer(state, "entry", std::move(*entry)), nullptr};
  const OpenSend open = open_send_of(*entry);
  // One character or none means the entry had no brand or no names, so there is nothing to ask the
  // chain about.
  if (open.probe.size() < 2) co_return fail(std::string(create_history::kNotFound));
  auto used = co_await name_used(open.probe);
  if (!used) co_return fail(std::move(used.error()));
  // The name exists, so the send went through. Its transaction id was never learned, hence the
  // empty text given to the history.
  if (*used) {
    const bool brand = open.step == "brand";
    auto record = [id, brand, names = open.names] {
      return brand ? create_history::mark_brand_sent(id, "") : create_history::mark_done(id, names, "");
    };
    auto marked = co_await rt::blocking(record);
    if (!marked) co_return fail(std::move(marked.error()));
    // Read again so that the answer shows the entry and state as stored after the mark.
    entry = co_await rt::blocking(get);
    if (!entry) co_return fail(std::move(entry.error()));
    const Json state = status_of(*entry);
    co_return Judged{state_answer(state, "entry", std::move(*entry)), nullptr};
  }
  const Json record = unknown_of(*entry);
  const std::int64_t at = at_of(record);
  const std::int64_t t = now();
  // Saturating: a clock or a record at the ends of the range still compares.
  std::int64_t waited = 0;
  // The subtraction overflows upwards only when `at` is negative, and downwards only when it is
  // not. With t = 5 and `at` the lowest 64-bit value the true difference does not fit, so `waited`
  // becomes the highest value.
  if (__builtin_sub_overflow(t, at, &waited))
    waited = at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  // A clock set back gives a negative wait, as 400 - 1000 = -600, and that too stays "unknown"
  // rather than becoming "not-sent".
  if (waited < kOpenSeconds) co_return Judged{state_answer("unknown", "waited", waited), nullptr};
  // No name on the chain or in the wallet's holdings after an hour; the
  // wallet's own transactions must show nothing that may still be sent.
  auto rows = co_await vezav::wallet_asset_txs();
  if (!rows) co_return fail(std::move(rows.error()));
  std::set<std::string> names(open.names.begin(), open.names.end());
  names.insert(open.probe);
  // Issuing a brand creates both ABC and ABC!, and the wallet's rows may show either, so the name
  // without its final "!" is looked for as well.
  if (open.step == "brand") names.insert(open.probe.substr(0, open.probe.size() - 1));
  if (wallet_may_land(*rows, names)) co_return Judged{state_answer("unknown", "waited", waited), nullptr};
  co_return Judged{state_answer("not-sent", "waited", waited), record};
}

// ---------------------------------------------------------------------------
// The create step's rules

bool upper_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 3 to 12 capitals or digits, minus three reserved names. "ABC" and "A1B2" pass; "AB", "abc" and
// "RVN" do not.
bool brand_ok(std::string_view brand) {
  if (brand.size() < 3 || brand.size() > 12) return false;
  if (!std::all_of(brand.begin(), brand.end(), upper_or_digit)) return false;
  return brand != "RAVENCOIN" && brand != "DIRAD" && brand != "RVN";
}

// The part of `name` after the brand and `mark`, or nothing when the name
// does not begin with them.
std::optional<std::string_view> part_under(std::string_view name, std::string_view brand, char mark) {
  // The length test comes first so that name[brand.size()] is within the text. "ABC/T1" under
  // "ABC" with '/' gives "T1"; "ABC/" gives an empty part, which the shape checks then refuse;
  // "ABCD/T1" gives nothing, as 'D' stands where the mark should.
  if (name.size() <= brand.size() || !name.starts_with(brand) || name[brand.size()] != mark)
    return std::nullopt;
  return name.substr(brand.size() + 1);
}

bool ticket_part_ok(std::string_view part, std::size_t whole) {
  // The two limits meet for the longest brand: 12 + 1 for the slash + 17 = 30. `whole` is the
  // length of the full name, not of the part.
  return !part.empty() && part.size() <= 17 && whole <= 30 &&
         std::all_of(part.begin(), part.end(), upper_or_digit);
}

bool tag_ok(std::string_view tag, std::size_t whole) {
  if (tag.empty() || tag.size() > 18 || whole > 31) return false;
  // front() and back() need a tag that is not empty, which the line above has ensured. "A-1"
  // passes, "-A1" and "A1-" do not.
  if (tag.front() == '-' || tag.back() == '-') return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) { return upper_or_digit(c) || c == '-'; });
}

std::string bound_text(std::string_view before, std::uint64_t bound, std::string_view after) {
  return std::string(before) + std::to_string(bound) + std::string(after);
}

// Clears the busy flag when the step ends, however it ends: an answer, a
// throw, or the task dropped before it finished.
struct BusyHold {
  // Must be made only after take_busy() succeeded: its destructor clears the flag unconditionally,
  // so one made by a refused caller would release another step's hold. Copies are forbidden for
  // the same reason.
  BusyHold() = default;
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  ~BusyHold() { ISSUING.store(false); }
};

// Test and set in one atomic operation, so of several callers at once exactly one gets true.
bool take_busy() {
  bool expected = false;
  return ISSUING.compare_exchange_strong(expected, true);
}

void warn(std::string_view what, const std::string& error) {
  // A string_view need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "create: %.*s — %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
}

// The fingerprint of a send that went through or may have: kept in the
// history's list, a failure only told on standard error.
rt::Task<void> keep_fingerprint(const std::optional<std::string>& fingerprint) {
  if (!fingerprint) co_return;
  auto job = [fp = *fingerprint] { return create_history::remember_fingerprint(fp); };
  auto kept = co_await rt::blocking(std::move(job));
  if (!kept) warn("원본 지문을 기록하지 못함", kept.error());
}

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The create step

Result<CallPlan> plan_call(std::string_view step, std::string_view brand,
                           const std::vector<std::string>& names, std::uint64_t quantity,
                           const std::optional<std::string>& fingerprint,
                           const std::optional<std::string>& change) {
  // Pure checking and building: nothing is sent and no state is touched, so create_issue() can
  // call it twice. Brand and fingerprint are checked before the step, so their errors win over an
  // unknown step's.
  if (!brand_ok(brand)) return fail(std::string(kBadBrand));
  if (fingerprint && !create_history::is_cid_v0(*fingerprint)) return fail(std::string(kBadFingerprint));
  const std::string change_address = change.value_or("");
  const std::string file = fingerprint.value_or("");
  if (step == "brand") {
    if (!names.empty() || fingerprint) return fail(std::string(kBrandAlone));
    // A brand is a single unit with no decimals, still reissuable and without a file; `quantity`
    // is not looked at for this step.
    return CallPlan{"issue", Json::array({std::string(brand), 1, "", "", 0, true, false, ""})};
  }
  if (step == "ticket") {
    if (names.size() != 1) return fail(std::string(kOneTicket));
    const std::string& name = names.front();
    const auto part = part_under(name, brand, '/');
    if (!part) return fail(std::string(kTicketNotUnder));
    if (!ticket_part_ok(*part, name.size())) return fail(std::string(kTicketShape));
    if (quantity < 1 || quantity > kMaxTickets)
      return fail(bound_text("티켓은 1~", kMaxTickets, "장까지 만들 수 있습니다."));
    // The flag before the last value says whether a file is attached and has to agree with the
    // text after it, so both come from the same optional.
    return CallPlan{
        "issue", Json::array({name, quantity, "", change_address, 0, true, fingerprint.has_value(), file})};
  }
  if (step == "uniques") {
    if (names.empty() || names.size() > kMaxUniques)
      return fail(bound_text("한 번에 1~", kMaxUniques, "장까지 만들 수 있습니다."));
    Json tags = Json::array();
    // Views into `names`, which outlives the loop, so no tag is copied just to find duplicates.
    std::set<std::string_view> seen;
    for (const auto& name : names) {
      const auto tag = part_under(name, brand, '#');
      // The node's call takes the brand once and the bare tags: brand ABC with "ABC#1" and "ABC#2"
      // is sent as "ABC" and ["1", "2"].
      if (!tag) return fail(std::string(kWorkNotUnder));
      if (!tag_ok(*tag, name.size())) return fail(std::string(kWorkShape));
      if (!seen.insert(*tag).second) return fail(std::string(kSameTwice));
      tags.push_back(std::string(*tag));
    }
    // Null without a fingerprint. With one, the list must match the tags in length, so the same
    // fingerprint is repeated: three tags give three equal entries.
    Json files = nullptr;
    if (fingerprint) files = Json::array();
    if (fingerprint)
      for (std::size_t i = 0; i < tags.size(); ++i)
        files.push_back(file);
    return CallPlan{"issueunique",
                    Json::array({std::string(brand), std::move(tags), std::move(files), "", change_address})};
  }
  return fail(std::string(kBadStep));
}

// Takes the plan by value, so the task owns what it sends however long it waits. An answer that
// yields no transaction id fails like a refused call.
rt::Task<Result<Json>> issue_now(CallPlan plan) {
  auto answer = co_await vezav::call_rpc(std::move(plan.method), std::move(plan.params));
  if (!answer) co_return fail(std::move(answer.error()));
  auto txid = issue2::sent_txid(*answer);
  if (!txid) co_return fail(std::move(txid.error()));
  co_return Json(std::move(*txid));
}

// The order matters: check, take the busy flag, refuse while an earlier send is open, refuse a
// used name, store the "sending" mark, and only then send. A failure before that mark leaves the
// history as it was.
rt::Task<Result<Json>> create_issue(std::string step, std::string brand, std::vector<std::string> names,
                                    std::uint64_t quantity, std::optional<std::string> ipfs_hash,
                                    std::optional<std::string> passphrase,
                                    std::optional<std::string> history_id) {
  // Made before the first return so that it lives through each way out of the coroutine.
  wallet::Scrub scrub(&passphrase);
  if (!history_id) co_return fail(std::string(kNoHistory));
  (void)co_await issue::ensure_issue_allowed();
  // Checks the input before the wallet or node is asked for a pin, and supplies the method the pin
  // depends on. It also guarantees that names.front() below exists for tickets and uniques.
  auto first = plan_call(step, brand, names, quantity, ipfs_hash, std::nullopt);
  if (!first) co_return fail(std::move(first.error()));
  // A ticket is pinned by its own full name, a brand or uniques by the brand. Both are parameters
  // kept in the coroutine's frame, so the reference survives the waits.
  const std::string& pinned_name = step == "ticket" ? names.front() : brand;
  auto pin = co_await whose::owner_pin(first->method, pinned_name);
  // The same plan once more, now with the pinned address for the change.
  auto plan = plan_call(step, brand, names, quantity, ipfs_hash, pin.address);
  if (!plan) co_return fail(std::move(plan.error()));

  // From here to the end of the coroutine no second issue can start. The object that clears the
  // flag follows at once, so no return lies between taking and guarding it.
  if (!take_busy()) co_return fail(std::string(kBusy));
  const BusyHold busy;

  auto pending_job = [] { return create_history::unknown_pending_error(); };
  if (auto pending = co_await rt::blocking(std::move(pending_job))) co_return fail(std::move(*pending));

  // Asked with the flag held, so no other create_issue() of this program can issue the name
  // between this question and the send.
  const std::string& probe = step == "brand" ? brand : names.front();
  auto used = co_await name_used(probe);
  if (!used) co_return fail(std::move(used.error()));
  if (*used) co_return fail(std::string(kAlreadyThere));

  // A brand step is recorded without names; open_send_of() finds its probe through the entry's
  // brand instead.
  const std::vector<std::string> marked_names = step == "brand" ? std::vector<std::string>{} : names;
  auto sending_job = [id = *history_id, step, marked_names] {
    return create_history::mark_sending(id, step, marked_names);
  };
  // If the mark cannot be stored nothing is sent, since a send without a mark could not be settled
  // after a crash.
  if (auto marked = co_await rt::blocking(std::move(sending_job)); !marked)
    co_return fail(std::move(marked.error()));

  // The lambda keeps its plan and hands issue_now() a copy, so calling the operation does not use
  // it up.
  sends::Operation operation = [plan = std::move(*plan)]() { return issue_now(plan); };
  auto job = issue2::with_wallet(std::move(passphrase), std::move(operation));
  auto sent = co_await std::move(job);

  if (sent) {
    co_await keep_fingerprint(ipfs_hash);
    const std::string txid = sent->get<std::string>();
    auto done_job = [id = *history_id, step, names, txid] {
      return step == "brand" ? create_history::mark_brand_sent(id, txid)
                             : create_history::mark_done(id, names, txid);
    };
    // A lost mark leaves the entry "sending"; the interrupted-send handling
    // settles it by the names on the chain.
    (void)co_await rt::blocking(std::move(done_job));
    co_return whose::issued(txid, pin);
  }
  const std::string& error = sent.error();
  // The one error that does not mean "not sent": the node may have taken the transaction. The
  // entry becomes open for create_resolve(), and the fingerprint is kept as if the send had
  // worked.
  if (error.size() >= vezav::kSentUnknown.size() && error.starts_with(vezav::kSentUnknown)) {
    co_await keep_fingerprint(ipfs_hash);
    auto unknown_job = [id = *history_id, step, marked_names] {
      return create_history::mark_unknown(id, step, marked_names);
    };
    if (auto marked = co_await rt::blocking(std::move(unknown_job)); !marked)
      warn("보냈는지 모름을 기록하지 못함", marked.error());
    co_return fail(std::move(sent.error()));
  }
  // Other errors count as nothing sent, so the entry goes back to its state before the send. A
  // failure to store that is only warned about, and the caller still gets the send's own error.
  auto not_sent_job = [id = *history_id] { return create_history::mark_not_sent(id); };
  if (auto marked = co_await rt::blocking(std::move(not_sent_job)); !marked)
    warn("보내기 전 상태로 되돌리지 못함", marked.error());
  co_return fail(std::move(sent.error()));
}

// ---------------------------------------------------------------------------
// Fingerprints

std::string fingerprint_of(const std::array<std::uint8_t, 32>& digest) {
  // The bytes of a CIDv0: 0x12 names SHA-256, 0x20 its length of 32, then the digest, 34 bytes in
  // all before base58. The digest here is of the file's raw bytes, not of the wrapped node that
  // IPFS hashes when it adds a file by default.
  std::vector<std::uint8_t> bytes{0x12, 0x20};
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  return words::base58(bytes);
}

Result<Json> fingerprint_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::string(kReadFailed));
  // Checked before opening, because opening a FIFO for reading would block until a writer came.
  // stat() follows links, so a link to a regular file is accepted.
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxBytes) return fail(std::string(kTooBig));
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(std::string(kReadFailed));
  // One buffer streamed through the hash: memory stays flat whatever the size.
  std::vector<char> chunk(kChunkBytes);
  digest::Sha256 hash;
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived; the same read is simply tried
      // again.
      if (errno == EINTR) continue;
      return fail(std::string(kReadFailed));
    }
    if (n == 0) break;
    hash.update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  Json out = Json::object();
  out["fingerprint"] = fingerprint_of(hash.finish());
  // File names on Linux are arbitrary bytes, while JSON text must be valid UTF-8 to be written
  // out.
  out["name"] = text::utf8_lossy(std::filesystem::path(path).filename().string());
  out["size"] = size;
  return out;
}

// Only paths the window has recorded as dropped are read, so a caller cannot have just any file
// hashed. The hashing runs off the coroutine's thread, and whatever it throws becomes the ordinary
// read error.
rt::Task<Result<Json>> create_dropped_fingerprint(std::string path) {
  if (!dropbox::was_dropped(path)) co_return fail(std::string(kNotDropped));
  auto job = [path] { return fingerprint_file(path); };
  try {
    co_return co_await rt::blocking(std::move(job));
  } catch (...) {
    co_return fail(std::string(kReadFailed));
  }
}

// ---------------------------------------------------------------------------
// Create screen queries

rt::Task<Result<bool>> name_used(std::string name) {
  // The wallet is asked first, at 0 confirmations, so a name issued moments ago counts as used
  // before a block holds it. Only when the wallet does not hold that exact name is the chain
  // asked.
  auto held = co_await vezav::call_rpc("listmyassets", listmyassets(name, 1, 0));
  if (!held) co_return fail(std::move(held.error()));
  if (held->is_object() && held->contains(name)) co_return true;
  co_return co_await issue::name_taken(std::move(name));
}

// Picks brands by their owner tokens: {"ABC!": 1, "ABC": 100, "ABC/T1!": 1} gives just "ABC".
// Holding the plain asset proves no ownership, and names with '/' or '#' are not roots.
std::vector<std::string> root_owner_tokens(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_object()) return out;
  for (const auto& [key, value] : list.items()) {
    const auto amount = number_of(value);
    if (!amount || !(*amount >= 1) || !key.ends_with('!')) continue;
    std::string name = key.substr(0, key.size() - 1);
    if (name.find_first_of("/#") != std::string::npos) continue;
    out.push_back(std::move(name));
  }
  // create_status() searches this list with binary_search, which needs it sorted.
  std::stable_sort(out.begin(), out.end());
  return out;
}

// Asks one name after another, so answer i belongs to name i. The first failure ends the whole
// query without a partial list.
rt::Task<Result<Json>> create_names_taken(std::vector<std::string> names) {
  if (names.size() > kMaxNames) co_return fail(std::string(kTooManyNames));
  Json out = Json::array();
  for (auto& name : names) {
    auto used = co_await name_used(std::move(name));
    if (!used) co_return fail(std::move(used.error()));
    out.push_back(*used);
  }
  co_return out;
}

// Brands with at least one confirmation are "brands"; those seen only at 0 confirmations are
// "pending". If the first list gives ["ABC"] and the second ["ABC", "XYZ"], pending is ["XYZ"].
rt::Task<Result<Json>> create_status() {
  auto confirmed = co_await vezav::call_rpc("listmyassets", listmyassets("*", 100'000, 1));
  if (!confirmed) co_return fail(std::move(confirmed.error()));
  const auto brands = root_owner_tokens(*confirmed);
  auto all = co_await vezav::call_rpc("listmyassets", listmyassets("*", 100'000, 0));
  if (!all) co_return fail(std::move(all.error()));
  Json pending = Json::array();
  for (auto& name : root_owner_tokens(*all))
    if (!std::binary_search(brands.begin(), brands.end(), name)) pending.push_back(std::move(name));
  auto balance = co_await vezav::call_rpc("getbalance", Json::array());
  if (!balance) co_return fail(std::move(balance.error()));
  auto wallet = co_await vezav::call_rpc("getwalletinfo", Json::array());
  // The lock state is optional: when this one call fails the answer still goes out, with "locked"
  // false.
  const bool locked = wallet && locked_now(*wallet);
  Json out = Json::object();
  out["brands"] = brands;
  out["pending"] = std::move(pending);
  out["spendable"] = number_of(*balance).value_or(0.0);
  out["locked"] = locked;
  co_return out;
}

rt::Task<Result<Json>> create_tx_state(std::string txid) {
  // Refuses anything but 64 hex digits before the node is asked.
  if (txid.size() != 64 || !std::all_of(txid.begin(), txid.end(), is_hex_digit))
    co_return fail(std::string(kBadTxid));
  auto tx = co_await vezav::call_rpc("gettransaction", one_param(std::move(txid)));
  if (!tx) co_return fail(std::move(tx.error()));
  const std::int64_t confirmations = confirmations_of(*tx);
  co_return Json(confirmations);
}

// ---------------------------------------------------------------------------
// Settling a send whose outcome stayed open

std::int64_t now() {
  // The clock runs with the lock held, and the mutex is not recursive, so a clock given to
  // use_clock() must not call now() or use_clock() itself.
  std::lock_guard hold(g_clock_lock);
  return g_clock ? g_clock() : create_history::now();
}

void use_clock(std::function<std::int64_t()> clock) {
  std::lock_guard hold(g_clock_lock);
  g_clock = std::move(clock);
}

// Answers the open send, or null when there is none. Load, settling and save happen under one hold
// of the history's lock, so no other holder can change the store in between; it is written only
// when settling changed something.
Result<Json> create_unresolved() {
  std::lock_guard hold(create_history::LOCK);
  auto store = create_history::load();
  if (!store) return fail(std::move(store.error()));
  if (create_history::settle_interrupted(*store)) {
    if (auto saved = create_history::save(*store); !saved) return fail(std::move(saved.error()));
  }
  auto open = create_history::unresolved_in(*store);
  return open ? std::move(*open) : Json(nullptr);
}

rt::Task<Result<Json>> create_resolve(std::string id) {
  auto judged = co_await judge(std::move(id));
  if (!judged) co_return fail(std::move(judged.error()));
  co_return std::move(judged->answer);
}

// Judges afresh instead of relying on an earlier create_resolve() answer, then rolls back under
// the store's lock. `id` and the judged record are copied into the job, which runs on another
// thread.
rt::Task<Result<Json>> create_resolve_not_sent(std::string id) {
  auto judged = co_await judge(id);
  if (!judged) co_return fail(std::move(judged.error()));
  if (status_of(judged->answer, "state") != Json("not-sent")) co_return fail(std::string(kStillOpen));
  auto roll_back = [id, record = judged->record] {
    return create_history::with_store([&](Json& store) -> Result<Json> {
      for (auto& entry : store["entries"]) {
        // Entries that are not objects or have no text id are passed over, so the pointer is never
        // followed when null.
        if (!entry.is_object() || text_at(entry, "id") == nullptr || *text_at(entry, "id") != id) continue;
        // Between the judging and this lock another command may have
        // recorded the send, or a new send may have been marked: only the
        // very open send that was judged is rolled back.
        if (status_of(entry) != Json("sent-unknown") || !entry.contains("unknown") ||
            unknown_of(entry) != record)
          return fail(std::string(kStillOpen));
        create_history::restore_before_send(entry);
        // Stamped after the restore, so the time is written onto the entry in its restored form.
        entry["not_sent_at"] = now();
        return Json(nullptr);
      }
      return fail(std::string(create_history::kNotFound));
    });
  };
  co_return co_await rt::blocking(roll_back);
}

void register_commands(lib::Table& table) {
  // The names stand in the order of the lambda's parameters: "ipfsHash" feeds ipfs_hash,
  // "historyId" feeds history_id. A change to one list needs the same change in the other.
  table.task("create_issue", {"step", "brand", "names", "quantity", "ipfsHash", "passphrase", "historyId"},
             [](std::string step, std::string brand, std::vector<std::string> names, std::uint64_t quantity,
                std::optional<std::string> ipfs_hash, std::optional<std::string> passphrase,
                std::optional<std::string> history_id) {
               return create_issue(std::move(step), std::move(brand), std::move(names), quantity,
                                   std::move(ipfs_hash), std::move(passphrase), std::move(history_id));
             });
  table.task("create_dropped_fingerprint", {"path"},
             [](std::string path) { return create_dropped_fingerprint(std::move(path)); });
  table.task("create_names_taken", {"names"},
             [](std::vector<std::string> names) { return create_names_taken(std::move(names)); });
  table.task("create_status", {}, [] { return create_status(); });
  table.task("create_tx_state", {"txid"}, [](std::string txid) { return create_tx_state(std::move(txid)); });
  table.task("create_resolve", {"id"}, [](std::string id) { return create_resolve(std::move(id)); });
  table.task("create_resolve_not_sent", {"id"},
             [](std::string id) { return create_resolve_not_sent(std::move(id)); });
  // Holds the history's lock through a load and perhaps a flushed save: off
  // the window's thread.
  table.sync_blocking("create_unresolved", {}, [] { return create_unresolved(); });
}

}  // namespace create
