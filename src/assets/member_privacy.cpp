#include "assets/member_privacy.h"

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"

namespace member_privacy {

std::mutex LOCK;
std::mutex GROUPS_LOCK;

namespace {

namespace fs = std::filesystem;

struct Language {
  const char* key;
  std::array<const char*, 4> level;  // none, name, name_last4, name_phone
  std::array<const char*, 3> usage;  // the three pieces around the months
  std::array<const char*, 2> memo;   // the staff-memo note's two lines
};

const Language kLanguages[] = {
    {"ko",
     {"이 가게는 회원 정보를 받지 않습니다.", "이름을 받습니다.", "이름과 전화번호 끝 4자리를 받습니다.",
      "이름과 전화번호 전체, (적은 경우) 생년·성별·비상 연락처를 받습니다."},
     {" 출입과 회원 확인에 사용합니다. 기간권의 회원 정보는 종료 후 ",
      "개월 뒤 자동 삭제합니다. 횟수권과 종료일이 없는 이용권의 회원 정보는 마지막 이용 후 ",
      "개월 뒤 자동 삭제합니다. 이 가게 컴퓨터와 그 백업에 저장됩니다. 언제든 가게에 삭제를 요청할 수 "
      "있습니다."},
     {"직원이 적는 메모(이용 관련 사항)도 받습니다.", "건강 상태 같은 민감한 정보는 적지 마세요."}},
    {"en",
     {"This shop does not collect member information.", "We collect your name.",
      "We collect your name and the last 4 digits of your phone number.",
      "We collect your name, full phone number and, if provided, birth year, gender and emergency contact."},
     {" We use it for entry and member identification. Member information for period passes is automatically "
      "deleted ",
      " months after the pass ends. Member information for punch cards and passes without an end date is "
      "automatically deleted ",
      " months after last use. Information is stored on this shop's computer and its backups. You can ask "
      "the "
      "shop to delete it at any time."},
     {"We also collect notes written by staff (about your use of the shop).",
      "Do not write sensitive information such as health conditions."}},
    {"ja",
     {"この店は会員情報を収集しません。", "氏名を収集します。", "氏名と電話番号の下4桁を収集します。",
      "氏名と電話番号全体、（記入した場合）生年・性別・緊急連絡先を収集します。"},
     {" 入退場と会員確認に使用します。期間券の会員情報は終了から",
      "か月後に自動削除します。回数券と終了日のない利用券の会員情報は最終利用から",
      "か月後に自動削除します。この店のコンピューターとそのバックアップに保存します。いつでも店に削除を依頼で"
      "きます。"},
     {"スタッフが記入するメモ（利用に関する事項）も収集します。",
      "健康状態などの機微な情報は記入しないでください。"}},
    {"zh",
     {"本店不收集会员信息。", "收集姓名。", "收集姓名和电话号码后4位。",
      "收集姓名、完整电话号码，以及（如填写）出生年份、性别和紧急联系人。"},
     {" 用于出入和会员身份确认。期限卡的会员信息在到期",
      "个月后自动删除。次卡和无到期日的卡的会员信息在最后使用",
      "个月后自动删除。信息保存在本店电脑及其备份中。您可以随时要求本店删除。"},
     {"也收集员工填写的备注（与使用相关的事项）。", "请勿填写健康状况等敏感信息。"}},
};

int level_index(const std::string& level) {
  if (level == "none") return 0;
  if (level == "name") return 1;
  if (level == "name_last4") return 2;
  return 3;
}

fs::path file_of(std::string_view name) {
  return paths::app_file(std::string(name));
}

// The next code point of valid UTF-8 at `i`, and its length; a stray byte
// counts as itself.
char32_t next_point(std::string_view s, std::size_t i, std::size_t* length) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *length = n;
  return c;
}

std::size_t points(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0, n = 0; i < s.size(); i += n) {
    (void)next_point(s, i, &n);
    ++count;
  }
  return count;
}

// Writes the policy file's earlier content to its ".bak" before the file is replaced.
std::expected<void, std::error_code> keep_copy(const fs::path& file, const fs::path& copy) {
  auto old = atomic_file::read(file);
  if (!old) {
    if (old.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(old.error());
  }
  return atomic_file::write(copy, *old, 0600);
}

std::optional<CleanupResult> parse_cleanup(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto at = doc.find("at");
  const auto ok = doc.find("ok");
  const auto redacted = doc.find("redacted");
  const auto error = doc.find("error");
  if (at == doc.end() || !at->is_number_integer()) return std::nullopt;
  if (at->is_number_unsigned() && at->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  if (ok == doc.end() || !ok->is_boolean()) return std::nullopt;
  if (redacted == doc.end() || !redacted->is_number_integer() ||
      (!redacted->is_number_unsigned() && redacted->get<std::int64_t>() < 0))
    return std::nullopt;
  if (error == doc.end() || !(error->is_null() || error->is_string())) return std::nullopt;
  CleanupResult r;
  r.at = at->get<std::int64_t>();
  r.ok = ok->get<bool>();
  r.redacted = redacted->get<std::uint64_t>();
  if (error->is_string()) r.error = error->get<std::string>();
  return r;
}

}  // namespace

Result<void> Policy::validate() const {
  if (level != "none" && level != "name" && level != "name_last4" && level != "name_phone")
    return fail(std::string(kBadLevel));
  if (retention_months != 3 && retention_months != 6 && retention_months != 12)
    return fail(std::string(kBadMonths));
  return {};
}

Json to_json(const Policy& policy) {
  return Json{{"level", policy.level}, {"retention_months", policy.retention_months}};
}

Result<Policy> member_privacy_get() {
  std::lock_guard hold(LOCK);
  const auto text = atomic_file::read(file_of(kFileName));
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return Policy{};
    return fail(std::string(kReadFailed));
  }
  const Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return fail(std::string(kDamaged));
  const auto level = parsed.find("level");
  const auto months = parsed.find("retention_months");
  if (level == parsed.end() || !level->is_string()) return fail(std::string(kDamaged));
  if (months == parsed.end() || !months->is_number_integer()) return fail(std::string(kDamaged));
  if (months->is_number_unsigned()) {
    if (months->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return fail(std::string(kDamaged));
  } else if (months->get<std::int64_t>() < 0 ||
             months->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::string(kDamaged));
  }
  Policy policy;
  policy.level = level->get<std::string>();
  policy.retention_months = static_cast<std::uint32_t>(months->get<std::uint64_t>());
  if (auto ok = policy.validate(); !ok) return fail(ok.error());
  return policy;
}

Result<Policy> member_privacy_set(std::string level, std::uint32_t retention_months) {
  Policy policy{std::move(level), retention_months};
  if (auto ok = policy.validate(); !ok) return fail(ok.error());
  std::lock_guard hold(LOCK);
  const fs::path dir = paths::app_dir();
  if (auto made = atomic_file::make_dirs(dir); !made) return fail(made.error().message());
  const fs::path file = dir / kFileName;
  // The copy and the file are each replaced whole and flushed, so a cut at
  // any point leaves a whole policy in force.
  if (auto kept = keep_copy(file, dir / "member_privacy.json.bak"); !kept)
    return fail(kept.error().message());
  if (auto written =
          atomic_file::write_via(file, dir / "member_privacy.json.tmp", to_json(policy).dump(2), 0600);
      !written)
    return fail(written.error().message());
  return policy;
}

Json consent_text(const Policy& policy) {
  const int level = level_index(policy.level);
  const std::string months = std::to_string(policy.retention_months);
  Json out = Json::object();
  for (const Language& lang : kLanguages) {
    std::string text = lang.level[level];
    text += lang.usage[0];
    text += months;
    text += lang.usage[1];
    text += months;
    text += lang.usage[2];
    if (level != 0) {
      text += '\n';
      text += lang.memo[0];
      text += '\n';
      text += lang.memo[1];
    }
    out[lang.key] = std::move(text);
  }
  return out;
}

Json to_json(const CleanupResult& result) {
  return Json{{"at", result.at},
              {"ok", result.ok},
              {"redacted", result.redacted},
              {"error", result.error ? Json(*result.error) : Json(nullptr)}};
}

std::optional<CleanupResult> last_cleanup() {
  const auto doc = atomic_file::read_json(file_of(kCleanupFileName));
  if (!doc) return std::nullopt;
  return parse_cleanup(*doc);
}

Json member_privacy_state() {
  const auto policy = member_privacy_get();
  const auto cleanup = last_cleanup();
  return Json{{"consent_version", kConsentVersion},
              {"consent_text", policy ? consent_text(*policy) : Json(nullptr)},
              {"policy", policy ? to_json(*policy) : Json(nullptr)},
              {"policy_error", policy ? Json(nullptr) : Json(kStateDamaged)},
              {"last_cleanup", cleanup ? to_json(*cleanup) : Json(nullptr)}};
}

// ---------------------------------------------------------------------------
// The group catalogue

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = 0;
    if (!text::is_white_space(next_point(text, begin, &n))) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t i = begin, n = 0; i < text.size(); i += n)
    if (!text::is_white_space(next_point(text, i, &n))) end = i + n;
  return std::string(text.substr(begin, end - begin));
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    const char32_t c = next_point(text, i, &n);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

Result<std::vector<std::string>> validate_group_list(const std::vector<std::string>& names) {
  if (names.size() > 20) return fail(std::string(kTooManyGroups));
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string t = trimmed(name);
    const std::size_t length = points(t);
    if (has_control(name) || length < 1 || length > 12) return fail(std::string(kBadGroupName));
    for (const auto& earlier : out)
      if (earlier == t) return fail(std::string(kRepeatedGroup));
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<std::string>> read_groups() {
  const auto text = atomic_file::read(file_of(kGroupsFileName));
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return fail(std::string(kGroupsReadFailed));
  }
  const Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return fail(std::string(kGroupsDamaged));
  const auto groups = doc.find("groups");
  if (groups == doc.end()) return fail(std::string(kGroupsDamaged));
  auto names = parse_member_groups(*groups);
  if (!names) return fail(std::string(kGroupsDamaged));
  auto valid = validate_group_list(*names);
  if (!valid) return fail(std::string(kGroupsDamaged));
  return valid;
}

Result<std::vector<std::string>> clean_member_groups(const std::vector<std::string>& requested,
                                                     const std::vector<std::string>& catalogue) {
  if (requested.size() > 5) return fail(std::string(kTooManyMemberGroups));
  std::vector<std::string> out;
  for (const auto& name : requested) {
    std::string t = trimmed(name);
    bool known = false;
    for (const auto& c : catalogue)
      known = known || c == t;
    if (has_control(name) || !known) return fail(std::string(kUnknownGroup));
    bool taken = false;
    for (const auto& o : out)
      taken = taken || o == t;
    if (!taken) out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<std::string>> parse_member_groups(const Json& value) {
  if (!value.is_array()) return fail(std::string(kGroupsNotList));
  std::vector<std::string> out;
  for (const auto& v : value) {
    if (!v.is_string()) return fail(std::string(kGroupsNotList));
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<std::vector<std::string>> member_groups_get() {
  std::lock_guard hold(GROUPS_LOCK);
  return read_groups();
}

}  // namespace member_privacy
