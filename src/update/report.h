// Problem reports to the maker's bug-report service, from the phones (the
// phone server's report route relays them) and from the desk itself.
//
// Both go through one checker (kDescriptionMax characters of description,
// kBodyMax bytes of body), one sender (post_once: one POST, 2xx within
// kPostLimit) and one file of reports that did not arrive,
// "보내지못한신고.jsonl" in the app folder: one compact JSON report per line,
// appended by park() under the park lock and never past kParkMax bytes.
//
// The desk's four commands:
//   report_log_preview (sync)  the last kPreviewLines lines of the node's
//                              debug.log (read from at most kPreviewBytes
//                              before its end), nothing while a restore from
//                              recovery words hides the log; each line through
//                              words_restore::mask_line, then the owner's
//                              home folder becomes "~", the value of every
//                              secret node setting (conf::holds_secret,
//                              and "rpcuser" with them) after "=" or ":",
//                              runs of 32 hex or 40 base64 characters become
//                              "[가림]" and 6 or more recovery-list words in a
//                              row "[단어 가림]".
//                              {hidden, lines, redacted (lines changed)}
//   report_send (task)         description, category?, includeLog, context?:
//                              checked as the phones' reports are, context
//                              stamped "surface" "desk" and "version", as
//                              "log" when asked exactly the lines the last
//                              preview showed (none while the log is hidden;
//                              a fresh preview when none was shown); sent
//                              once, else parked. {sent, parked}
//   report_parked (sync)       {count, bytes} of the unsent file
//   report_flush (task)        sends the parked reports in order and stops at
//                              the first that does not arrive; then, under the
//                              park lock, drops the delivered ones from the
//                              file (reports parked meanwhile stay). A line
//                              that is not JSON cannot ever be sent: it moves
//                              to the ".bad" file beside. {sent, left}
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace report {

inline constexpr std::string_view kUnsentFile = "보내지못한신고.jsonl";
inline constexpr std::uint64_t kParkMax = 4ull << 20;
// The phones' reports (their context stamped "customer-phone") take at most
// half of the file, so the owner's own always find room beside them.
inline constexpr std::uint64_t kPhoneParkMax = kParkMax / 2;
inline constexpr auto kPostLimit = std::chrono::seconds(20);

// A report's limits: the description, trimmed of Unicode white space, holds
// 1 to kDescriptionMax characters; the whole body, written compact before any
// stamp, at most kBodyMax bytes.
inline constexpr std::size_t kDescriptionMax = 2000;
inline constexpr std::size_t kBodyMax = 64000;
inline constexpr std::string_view kEmptyDescription = "무엇이 잘못됐는지 한 줄만 적어 주세요.";
inline constexpr std::string_view kTooLong = "신고가 너무 깁니다. 짧게 줄여 주세요.";
inline constexpr std::string_view kFlushBusy = "보내지 못한 신고를 이미 보내고 있습니다. 끝난 뒤 다시 해 주세요.";

// The preview's bounds and its two marks.
inline constexpr std::size_t kPreviewLines = 200;
inline constexpr std::size_t kPreviewBytes = 64 * 1024;
inline constexpr std::string_view kHiddenMark = "[가림]";
inline constexpr std::string_view kWordsMark = "[단어 가림]";

// The maker's bug-report endpoint (SABLEWICK_BUG_REPORT_URL overrides the
// build's address) and the host name stamped into relayed reports
// (SABLEWICK_MAKER_WEB_HOST overrides the build's name).
std::string endpoint();
std::string maker_host();

// The unsent-reports file in the app folder.
std::filesystem::path unsent_path();

// Whether a report body keeps the limits.
enum class Check { ok, empty, too_long };
Check check(const Json& body);

// True when one POST of the report as JSON was answered 2xx within kPostLimit.
rt::Task<bool> post_once(Json report);

// Who a parked report comes from.
enum class Origin { desk, phone };

// Appends the report as one compact line while the file stays within
// kParkMax, and a phone's report while the phones' lines stay within
// kPhoneParkMax too; whether the line was written (callers that only try
// ignore it).
bool park(const Json& report, Origin origin = Origin::desk);

// Stamps the report's "context" (when it is an object, creating it when
// missing), posts it once and parks it as a phone's when that did not
// deliver and `may_park`, when given, agrees to the line's size in bytes
// (the caller's share per client). Whether it was delivered.
rt::Task<bool> relay_from_customer(Json report, std::function<bool(std::size_t)> may_park = nullptr);

// One log line as the preview shows it, and whether anything was hidden.
struct Shown {
  std::string text;
  bool changed = false;
};
Shown redact_line(std::string line);

// The commands' bodies.
Json log_preview();
rt::Task<Result<Json>> send(std::string description, std::optional<std::string> category, bool include_log,
                            std::optional<Json> context);
Json parked();
rt::Task<Result<Json>> flush();

// Adds report_log_preview, report_send, report_parked and report_flush.
void register_commands(lib::Table& table);

// A shorter time limit for post_once (nullopt gives kPostLimit back).
void set_post_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

}  // namespace report
