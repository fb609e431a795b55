/*
 * Makes a member pass out of a stored ticket and offers that as a table command. The command packs
 * its arguments into a Promotion, and ticket_to_member checks consent, policy, groups, phone, name
 * and memo before it reads the ticket rows. The small helpers bring codes, names and phones into
 * the form that is compared or stored. The writes come last and in a fixed order: the pass is
 * inserted, then the ticket is marked, and a failed marking takes the pass out again.
 */
#include "community/ticket_member.h"

#include <chrono>
#include <vector>

#include "assets/member_privacy.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "community/pass.h"
#include "community/pass_visits.h"
#include "community/ticket.h"
#include "shell/lib.h"

namespace ticket {

namespace {

// Skips UTF-8 continuation bytes (10xxxxxx), so a three-byte Hangul syllable counts as one, not
// three.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The first `limit` code points of the text.
std::string first_points(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls only where a new code point begins, so no multi-byte character is split.
      // With limit 2, "a가b" is cut after four bytes and gives "a가".
      if (seen == limit) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Raises ASCII letters only, so "ab12" becomes "AB12". The result is compared byte for byte with
// the stored codes and also becomes the pass's asset.
std::string promoted_code(std::string_view given) {
  std::string out(member_privacy::trimmed(given));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The phone as the level keeps it, or the level's refusal.
Result<std::string> kept_phone(const std::string& phone, const std::string& level) {
  // "12-34567" has the digits "1234567" and keeps "4567". Four digits or fewer are kept whole;
  // none at all is refused.
  if (level == "name_last4") {
    std::string digits;
    for (const char c : phone)
      if (ascii_digit(c)) digits += c;
    if (digits.empty()) return fail(std::string(pass::kNoDigits));
    return digits.size() > 4 ? digits.substr(digits.size() - 4) : digits;
  }
  if (level == "name_phone") {
    const std::string t = member_privacy::trimmed(phone);
    // Digits, spaces, plus and hyphen may appear and at least one digit must: "+1 23" passes,
    // while "+ -" and "12a" are refused.
    bool digit = false, other = false;
    for (const char c : t) {
      if (ascii_digit(c))
        digit = true;
      else if (c != ' ' && c != '+' && c != '-')
        other = true;
    }
    if (member_privacy::has_control(phone) || t.empty() || other || !digit)
      return fail(std::string(pass::kBadPhone));
    return t;
  }
  // Any other level succeeds with an empty phone, whatever the caller sent.
  return std::string();
}

// Unix time in seconds; a system clock set before 1970 gives 0 instead of a negative number.
std::int64_t clock_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace

Result<Json> ticket_to_member(const Promotion& p) {
  if (!p.consent) return fail(std::string(kConsentMissing));
  if (p.consent_version != member_privacy::kConsentVersion) return fail(std::string(pass::kConsentStale));
  auto policy = member_privacy::member_privacy_get();
  if (!policy) return fail(policy.error());
  const std::string& level = policy->level;
  if (level == "none") return fail(std::string(kMemberInfoOff));

  std::vector<std::string> groups;
  if (p.groups) {
    auto parsed = member_privacy::parse_member_groups(*p.groups);
    if (!parsed) return fail(parsed.error());
    groups = std::move(*parsed);
  }
  // Runs even when no groups were asked for, then on an empty list. The insert below gets this
  // cleaned list, not the caller's.
  auto cleaned = member_privacy::with_member_groups<std::vector<std::string>>(
      [&](const std::vector<std::string>& catalogue) {
        return member_privacy::clean_member_groups(groups, catalogue);
      });
  if (!cleaned) return fail(cleaned.error());

  // The length matters only at levels that keep a phone. It counts the text as sent, spaces and
  // hyphens included, before kept_phone shortens it.
  if ((level == "name_last4" || level == "name_phone") && code_points(p.phone) > kPhoneMax)
    return fail(std::string(pass::kBadPhone));
  if (member_privacy::has_control(p.name)) return fail(std::string(kNameControl));
  // Trimming comes before the cut, so leading spaces do not use up the code points allowed.
  const std::string name = first_points(member_privacy::trimmed(p.name), kNameMax);
  auto phone = kept_phone(p.phone, level);
  if (!phone) return fail(phone.error());
  if (member_privacy::trimmed(name).empty()) return fail(std::string(kNameMissing));

  const std::string author = p.by == "owner" || p.by == "staff" || p.by == "scanner" ? p.by : "owner";
  // Stays empty for a blank memo. Other text must pass clean_memo, whose refusal ends the call
  // before the pass or the ticket is touched.
  std::optional<pass::FirstMemo> memo;
  if (!member_privacy::trimmed(p.memo).empty()) {
    auto text = pass::clean_memo(p.memo);
    if (!text) return fail(text.error());
    memo = pass::FirstMemo{author, std::move(*text)};
  }

  const std::string code = promoted_code(p.code);
  // `found` points into this local array, so the array must stay alive and unchanged for as long
  // as `found` is read.
  const Json rows = read_rows();
  const Json* found = nullptr;
  for (const Json& r : rows)
    if (r.is_object())
      if (auto c = r.find("code");
          c != r.end() && c->is_string() && c->get_ref<const std::string&>() == code) {
        found = &r;
        break;
      }
  if (!found) return fail(std::string(kNoSuchTicket));
  if (jsonnum::member_true(*found, "promoted")) return fail(std::string(pass::kAlreadyMember));
  std::string item(kDefaultItem);
  // A missing item, or one that is not a string, leaves the default text for the pass's note.
  if (auto it = found->find("item"); it != found->end() && it->is_string()) item = it->get<std::string>();
  const std::int64_t until = jsonnum::member_i64(*found, "until").value_or(0);

  pass::MemberFields fields;
  fields.asset = code;
  fields.name = name;
  fields.phone = *phone;
  fields.kind = "period";
  fields.expires = until;
  fields.visits_total = 0;
  fields.note = std::string(kNotePrefix) + item;
  fields.now = p.now;
  Json consent = Json::object();
  // The consent is stamped from this machine's clock, while fields.now carries the time the caller
  // gave.
  consent["consent_at"] = clock_now();
  consent["consent_version"] = std::string(member_privacy::kConsentVersion);
  if (auto made = pass::insert_member_if_absent(fields, consent, memo, *cleaned); !made)
    return fail(made.error());

  // The pass is made. A ticket that cannot be marked would stay a usable
  // ticket that keeps the holder's name beside the new pass, so the pass goes
  // again and the caller hears why; a retry starts afresh.
  auto marked = with_rows([&](Json& records) {
    // The row is searched again by code because `records` is a different array from the one
    // `found` points into.
    for (Json& r : records)
      if (r.is_object())
        if (auto c = r.find("code");
            c != r.end() && c->is_string() && c->get_ref<const std::string&>() == code) {
          r["promoted"] = true;
          r.erase("name");
          return true;
        }
    return false;
  });
  if (!marked) {
    if (auto undone = pass::remove_member(code); !undone) return fail(marked.error() + " " + undone.error());
    return fail(marked.error());
  }

  Json out = Json::object();
  out["code"] = code;
  // The cut to kNameMax can leave a space at the end, for example when the 40th code point of a
  // longer name is one, so the answer is trimmed again.
  out["name"] = member_privacy::trimmed(name);
  out["until"] = until;
  return out;
}

void register_member_commands(lib::Table& table) {
  // The names stand in the same order as the lambda's parameters; a new argument has to go into
  // both lists at the same position.
  table.sync_blocking(
      "ticket_to_member",
      {"code", "name", "phone", "consent", "consentVersion", "memo", "by", "nowUnix", "groups"},
      [](std::string code, std::string name, std::string phone, bool consent, std::string consent_version,
         std::string memo, std::string by, std::int64_t now, std::optional<Json> groups) {
        Promotion p;
        p.code = std::move(code);
        p.name = std::move(name);
        p.phone = std::move(phone);
        p.consent = consent;
        p.consent_version = std::move(consent_version);
        p.memo = std::move(memo);
        p.by = std::move(by);
        p.now = now;
        // The desk leaves a list out as null; a phone's null is a value and is refused.
        if (groups && !groups->is_null()) p.groups = std::move(groups);
        return ticket_to_member(p);
      });
}

}  // namespace ticket
