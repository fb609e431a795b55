/*
 * Decides which AI model each provider uses, by layering two JSON settings files over built-in
 * defaults. The owner's choice, written by save_model, wins over the pick that refresh_models
 * makes from the providers' own model lists, and the default comes last. The two writers hold a
 * SettingsLock on their file across reading, changing and writing it, while the lookups read
 * without a lock. The picks come from splitting a model id into version numbers and a remainder,
 * then keeping the highest version whose remainder is an accepted one.
 */
#include "assistant/ai_models.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <system_error>

#include "assistant/ai_endpoint.h"
#include "assistant/ai_keys.h"
#include "common/atomic_file.h"
#include "common/https.h"
#include "common/json_in.h"
#include "common/text.h"
#include "host/paths.h"

namespace ai {
namespace {

// 1 MiB, checked in read_settings both before and after the file is read.
constexpr std::uint64_t kMaxSettingsFile = 1u << 20;
constexpr std::chrono::milliseconds kModelListLimit{15'000};

std::string base_setting(const char* name, std::string_view fallback) {
  std::string base = https::setting(name, fallback);
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

// The one text for every way lock_settings can fail, in the same "key-store:" form as a keyring
// failure.
std::string set_text_file_permission() {
  return store_text(StoreError::Kind::file_permission, stage::set);
}

// One mutex per file name, made on first use and kept for the life of the process. A std::map
// never moves its nodes, so the returned reference stays valid as other names are added; `guard`
// covers only the lookup, not the time the caller holds the mutex.
std::mutex& file_mutex(std::string_view file) {
  static std::mutex guard;
  static std::map<std::string, std::mutex, std::less<>> mutexes;
  const std::lock_guard lock(guard);
  auto it = mutexes.find(file);
  if (it == mutexes.end()) it = mutexes.try_emplace(std::string(file)).first;
  return it->second;
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// A dated snapshot: "-" and eight digits.
bool dated(std::string_view rest) {
  // Nine characters in all, such as "-20250514"; a shorter suffix such as "-0613" is not a
  // snapshot.
  if (rest.size() != 9 || rest[0] != '-') return false;
  for (std::size_t i = 1; i < rest.size(); ++i)
    if (!ascii_digit(rest[i])) return false;
  return true;
}

// Takes "models/gemini-2.5-flash" to "gemini-2.5-flash"; an id without the prefix passes
// unchanged. The result views the caller's text, so that text must outlive it.
std::string_view strip_models(std::string_view id) {
  if (id.size() > 6 && id.starts_with("models/")) id.remove_prefix(7);
  return id;
}

struct Candidate {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  int tie = 0;  // higher wins on an equal version
  std::string id;
};

// Compares as numbers, so 3.10 beats 3.9, and `tie` counts only when both numbers are equal. Full
// equality answers false, which makes the pickers keep the candidate listed first.
bool better(const Candidate& a, const Candidate& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  return a.tie > b.tie;
}

// A file that is absent, too large or not JSON starts as an empty object. Other valid JSON comes
// back as it is, so the caller still has to check for an object.
Json models_auto_start() {
  auto value = read_settings(kModelsAutoFile);
  return value ? std::move(*value) : Json::object();
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings files

SettingsLock::SettingsLock(SettingsLock&& other) noexcept : held_(other.held_), fd_(other.fd_) {
  // The moved-from lock must hold nothing, or its destructor would close the descriptor and unlock
  // the mutex a second time.
  other.held_ = nullptr;
  other.fd_ = -1;
}

// The file lock goes before the mutex, so the next thread of this process to get the mutex does
// not find this holder's flock still in place.
SettingsLock::~SettingsLock() {
  if (fd_ >= 0) ::close(fd_);  // drops the flock
  if (held_ != nullptr) held_->unlock();
}

std::expected<SettingsLock, std::string> lock_settings(std::string_view file) {
  std::mutex& m = file_mutex(file);
  m.lock();
  // Every exit after m.lock() that yields no SettingsLock must pass through here, or the mutex
  // stays locked for good.
  const auto fail = [&m] {
    m.unlock();
    return std::unexpected(set_text_file_permission());
  };
  if (!atomic_file::make_dirs(paths::app_dir())) return fail();
  const auto path = paths::app_file(std::string(file) + ".lock");
  // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
  // keep the flock held after this one is closed. O_NOFOLLOW makes the open fail when the lock
  // name is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail();
  int r = 0;
  // A signal can interrupt the wait with EINTR, which is no failure: the flock is simply asked for
  // again.
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return fail();
  }
  return SettingsLock(&m, fd);
}

// Answers nullopt alike for a missing, oversized, unreadable or malformed file, so callers cannot
// tell these apart. The value may be any kind of JSON; callers check for an object before looking
// up members.
std::optional<Json> read_settings(std::string_view file) {
  const auto path = paths::app_file(std::string(file));
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxSettingsFile) return std::nullopt;
  const auto content = atomic_file::read(path);
  // The size is checked again because the file may have grown since file_size was asked.
  if (!content || content->size() > kMaxSettingsFile) return std::nullopt;
  auto parsed = json_in::parse(*content);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Takes no lock itself: a caller that changes what it read must hold the file's SettingsLock from
// before the read until after this write.
std::expected<void, std::string> write_settings(std::string_view file, const Json& value) {
  const auto written = atomic_file::write(paths::app_file(std::string(file)), value.dump(2) + "\n", 0600);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

// ---------------------------------------------------------------------------
// Providers and defaults

std::string anthropic_base() {
  return base_setting("SABLEWICK_AI_ANTHROPIC_BASE", "https://api.anthropic.com");
}

std::string gemini_base() {
  return base_setting("SABLEWICK_AI_GEMINI_BASE", "https://generativelanguage.googleapis.com");
}

// Each base already ends in its version path, so only "/models" is appended, unlike the Anthropic
// and Gemini bases, whose callers add the version. Those two providers and unknown ids answer
// nullopt. The model names repeat those in default_model, so a change belongs in both places.
std::optional<OpenAiCompat> openai_compat(std::string_view provider) {
  if (provider == "openai") return OpenAiCompat{base_setting("SABLEWICK_AI_OPENAI_BASE", "https://api.openai.com/v1"), "gpt-4o"};
  if (provider == "groq") {
    return OpenAiCompat{base_setting("SABLEWICK_AI_GROQ_BASE", "https://api.groq.com/openai/v1"),
                        "openai/gpt-oss-120b"};
  }
  if (provider == "xai") return OpenAiCompat{base_setting("SABLEWICK_AI_XAI_BASE", "https://api.x.ai/v1"), "grok-4"};
  if (provider == "meta") {
    return OpenAiCompat{base_setting("SABLEWICK_AI_META_BASE", "https://api.llama.com/v1"), "muse-spark-1.3"};
  }
  return std::nullopt;
}

// Empty for an id without a built-in model, such as "custom".
std::string default_model(std::string_view provider) {
  if (provider == "anthropic") return "claude-sonnet-5";
  if (provider == "openai") return "gpt-4o";
  if (provider == "google") return "gemini-3.8-flash";
  if (provider == "xai") return "grok-4";
  if (provider == "groq") return "openai/gpt-oss-120b";
  if (provider == "meta") return "muse-spark-1.3";
  return {};
}

std::string default_image_model(std::string_view provider) {
  return provider == "google" ? "gemini-3.1-flash-image" : "gpt-image-2.5-flare";
}

// Accepts 1 to 80 characters from a fixed ASCII set. The slash is needed for ids such as
// "openai/gpt-oss-120b", while ".." is refused anywhere in the id.
bool usable_model_id(std::string_view id) {
  if (id.empty() || id.size() > 80 || id.find("..") != std::string_view::npos) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii_digit(c) || c == '-' || c == '.' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// `member` is a provider id for the chat model, or the id with "_image" for the image model,
// matching the names refresh_models writes. The text is trimmed but not checked, so callers still
// pass it through usable_model_id.
std::optional<std::string> auto_model(std::string_view member) {
  const auto value = read_settings(kModelsAutoFile);
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find(member);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  const auto trimmed = ai_endpoint::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string model_for(std::string_view provider) {
  std::optional<std::string> candidate;
  if (const auto chosen = read_settings(kModelsFile); chosen && chosen->is_object()) {
    const auto it = chosen->find(provider);
    // A blank choice counts as none, which lets the automatic pick apply.
    if (it != chosen->end() && it->is_string() && !ai_endpoint::trim(it->get_ref<const std::string&>()).empty()) {
      candidate = it->get<std::string>();
    }
  }
  if (!candidate) candidate = auto_model(provider);
  if (!candidate) return default_model(provider);
  // An unusable id goes straight to the default: a bad choice by the owner does not fall back to
  // the automatic pick.
  return usable_model_id(*candidate) ? std::move(*candidate) : default_model(provider);
}

// The owner's choice in kModelsFile plays no part here; only the automatic pick and the default
// do.
std::string image_model_for(std::string_view provider) {
  auto candidate = auto_model(std::string(provider) + "_image");
  if (candidate && usable_model_id(*candidate)) return std::move(*candidate);
  return default_image_model(provider);
}

// ---------------------------------------------------------------------------
// Picking the newest model

std::optional<ModelVersion> parse_ver(std::string_view id, std::string_view prefix) {
  // Splits an id into major, minor and the text left over. "claude-sonnet-4-5-20250929" with
  // prefix "claude-sonnet-" gives 4, 5 and "-20250929"; "gpt-4o" with "gpt-" gives 4, 0 and "o".
  id = strip_models(id);
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && ascii_digit(rest[digits]))
    ++digits;
  // At least one digit is required, and seven at most keep std::stoul and the 32-bit field from
  // overflowing.
  if (digits < 1 || digits > 7) return std::nullopt;
  ModelVersion v;
  v.major = static_cast<std::uint32_t>(std::stoul(std::string(rest.substr(0, digits))));
  rest.remove_prefix(digits);
  if (!rest.empty() && (rest[0] == '.' || rest[0] == '-')) {
    std::size_t d = 1;
    while (d < rest.size() && ascii_digit(rest[d]))
      ++d;
    const std::size_t count = d - 1;
    // After a dash only one or two digits count as a minor version, so a date stays in the
    // remainder: "claude-sonnet-4-20250514" is 4.0 with "-20250514", not minor 20250514. After a
    // dot up to seven digits are taken.
    if (count >= 1 && count <= 7 && (rest[0] == '.' || count <= 2)) {
      v.minor = static_cast<std::uint32_t>(std::stoul(std::string(rest.substr(1, count))));
      rest.remove_prefix(d);
    }
  }
  v.rest = std::string(rest);
  return v;
}

// `wanted` stays empty except for Google, so a plain version must have nothing after it: "gpt-4.1"
// qualifies, "gpt-4.1-mini" and "gpt-4o" do not.
std::optional<std::string> pick_latest(std::string_view provider, const std::vector<std::string>& ids) {
  std::string_view prefix;
  std::string_view wanted;
  if (provider == "xai") {
    prefix = "grok-";
  } else if (provider == "anthropic") {
    prefix = "claude-sonnet-";
  } else if (provider == "openai") {
    prefix = "gpt-";
  } else if (provider == "google") {
    prefix = "gemini-";
    wanted = "-flash";
  } else {
    return std::nullopt;
  }
  std::optional<Candidate> best;
  for (const auto& id : ids) {
    const auto v = parse_ver(id, prefix);
    if (!v) continue;
    const bool snapshot = dated(v->rest);
    const bool qualifies = v->rest == wanted || (provider == "anthropic" && snapshot);
    if (!qualifies) continue;
    // On an equal version the undated name beats a dated snapshot. The id is stored without
    // "models/", in the form the settings use.
    Candidate c{v->major, v->minor, snapshot ? 0 : 1, std::string(strip_models(id))};
    if (!best || better(c, *best)) best = std::move(c);
  }
  if (!best) return std::nullopt;
  return std::move(best->id);
}

std::optional<std::string> pick_latest_image(std::string_view provider, const std::vector<std::string>& ids) {
  std::string_view prefix;
  std::vector<std::string_view> rests;  // preferred first
  if (provider == "openai") {
    prefix = "gpt-image-";
    rests = {"-flare", "-mini", ""};
  } else if (provider == "google") {
    prefix = "gemini-";
    rests = {"-flash-image"};
  } else {
    return std::nullopt;
  }
  std::optional<Candidate> best;
  for (const auto& id : ids) {
    const auto v = parse_ver(id, prefix);
    if (!v) continue;
    int rank = -1;
    // Turns the position into a rank where higher is better: for OpenAI "-flare" is 3, "-mini" 2
    // and the bare name 1. Version still comes first, so "gpt-image-2" beats "gpt-image-1-mini".
    for (std::size_t i = 0; i < rests.size(); ++i)
      if (v->rest == rests[i]) rank = static_cast<int>(rests.size() - i);
    if (rank < 0) continue;
    Candidate c{v->major, v->minor, rank, std::string(strip_models(id))};
    if (!best || better(c, *best)) best = std::move(c);
  }
  if (!best) return std::nullopt;
  return std::move(best->id);
}

// ---------------------------------------------------------------------------
// Model lists

Result<std::vector<std::string>> fetch_model_ids(std::string_view provider, const std::string& key) {
  std::string url;
  https::Headers headers;
  if (provider == "google") {
    url = gemini_base() + "/v1beta/models?pageSize=200";
    headers = {{"x-goog-api-key", key}};
  } else if (provider == "anthropic") {
    url = anthropic_base() + "/v1/models?limit=100";
    headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  } else if (provider == "openai" || provider == "xai") {
    // Both names have an entry in openai_compat, so the optional is never empty here.
    url = openai_compat(provider)->base + "/models";
    headers = {{"Authorization", "Bearer " + key}};
  } else {
    return std::unexpected(std::string(kUnknownProvider));
  }
  https::Options options;
  options.timeout = ai_endpoint::limit(kModelListLimit);
  // The key goes in a header: a redirect would carry it to another host.
  options.follow_redirects = false;
  options.max_body = https::kTextBodyCap;
  auto client = https::build(std::move(options));
  if (!client) return std::unexpected("모델 목록 연결 실패: " + client.error());
  auto answer = client->get(url, headers);
  if (!answer) {
    // These two stages mean an answer had begun to arrive, so the text speaks of reading rather
    // than connecting.
    const bool sent = answer.error().stage == https::Stage::Read || answer.error().stage == https::Stage::TooLarge;
    return std::unexpected(std::string(sent ? "모델 목록 읽기 실패: " : "모델 목록 연결 실패: ") +
                           answer.error().text);
  }
  // The parser's own words may quote the body, and with it an echoed key.
  const Json body = json_in::read(answer->body);
  if (body.is_discarded()) return std::unexpected(std::string("모델 목록 읽기 실패: the answer is not JSON"));
  std::vector<std::string> ids;
  // JSON without a usable list gives an empty result, not an error; the pickers then find nothing
  // and the earlier pick stays.
  if (!body.is_object()) return ids;
  auto list = body.find("models");
  if (list == body.end()) list = body.find("data");
  if (list == body.end() || !list->is_array()) return ids;
  // Takes both shapes of list: "models" or "data" for the array, "id" or else "name" for the
  // entry. Malformed entries are skipped one by one.
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end()) id = element.find("name");
    if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

Json refresh_models() {
  // The lists are asked without any lock; only the merge into the file is
  // held, so two refreshes at once both land and neither waits on the other's
  // providers.
  std::vector<std::pair<std::string, std::string>> picks;
  for (const std::string_view provider : {"google", "anthropic", "openai", "xai"}) {
    const auto key = read_key(provider);
    // A provider without a key, or whose list fails, adds no pick, and its stored members are left
    // as they were.
    if (!key || key->empty()) continue;
    const auto ids = fetch_model_ids(provider, *key);
    if (!ids) continue;
    if (auto chat = pick_latest(provider, *ids)) picks.emplace_back(std::string(provider), std::move(*chat));
    if (auto image = pick_latest_image(provider, *ids))
      picks.emplace_back(std::string(provider) + "_image", std::move(*image));
  }
  auto lock = lock_settings(kModelsAutoFile);
  // Read only after the lock is taken, so picks another refresh has just written are kept in the
  // merge.
  Json value = models_auto_start();
  if (value.is_object()) {
    for (auto& [member, id] : picks)
      value[member] = std::move(id);
  }
  // Without the lock nothing is written, and a failed write is ignored; the merged value is
  // returned either way.
  if (lock) (void)write_settings(kModelsAutoFile, value);
  return value;
}

// ---------------------------------------------------------------------------
// The owner's choice

Result<void> save_model(std::string_view provider, std::string_view model) {
  if (!known(provider)) return std::unexpected(std::string(kUnknownProvider));
  auto lock = lock_settings(kModelsFile);
  if (!lock) return std::unexpected(lock.error());
  Json value = Json::object();
  if (auto read = read_settings(kModelsFile)) value = std::move(*read);
  if (!value.is_object()) {
    // Someone else's value: kept beside, never overwritten unseen, and the
    // owner's choice is still saved.
    const auto path = paths::app_file(std::string(kModelsFile));
    auto aside = path;
    aside += ".invalid-" + std::to_string(::time(nullptr));
    std::error_code ec;
    // The rename happens under the lock, and if it fails the save stops before the file is
    // overwritten.
    std::filesystem::rename(path, aside, ec);
    if (ec) return std::unexpected(std::string(kSaveFailed) + ec.message());
    value = Json::object();
  }
  const auto trimmed = ai_endpoint::trim(model);
  // A blank model removes the owner's choice, so model_for falls back to the automatic pick or the
  // default.
  if (!trimmed.empty()) {
    value[std::string(provider)] = std::string(trimmed);
  } else if (value.contains(provider)) {
    // The last member takes the removed one's place.
    Json out = Json::object();
    std::vector<std::pair<std::string, Json>> members;
    for (auto& [name, v] : value.items())
      members.emplace_back(name, v);
    std::size_t at = 0;
    // Needs no bound, since contains() has shown that the member is there.
    while (members[at].first != provider)
      ++at;
    // With members a, b, c, d, removing b leaves a, d, c. The test avoids moving the last member
    // onto itself when it is the one removed.
    if (at + 1 != members.size()) members[at] = std::move(members.back());
    members.pop_back();
    for (auto& [name, v] : members)
      out[name] = std::move(v);
    value = std::move(out);
  }
  if (auto written = write_settings(kModelsFile, value); !written) {
    return std::unexpected(std::string(kSaveFailed) + written.error());
  }
  return {};
}

// Reports the model in effect beside the built-in default. "custom" is left out, as it has no
// default here.
Json model_settings() {
  Json out = Json::object();
  for (const std::string_view provider : {"anthropic", "openai", "google", "groq", "xai", "meta"}) {
    Json entry = Json::object();
    entry["model"] = model_for(provider);
    entry["default"] = default_model(provider);
    out[std::string(provider)] = std::move(entry);
  }
  return out;
}

}  // namespace ai
