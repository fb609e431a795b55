/*
 * Decides whether a newer signed release may be installed, and keeps a small on-disk record that
 * stops the program from going back to older ones. A check or an install downloads the description
 * and its signature, verifies the raw bytes, and only then parses them into a Release. The release
 * is then compared with the record, the running version and this platform's package. The record
 * holds two independent values, the floor version and the highest sequence, and is changed under a
 * process-wide lock by start-up, checks and installs alike. Installing goes through a replaceable
 * seam, which must be set before install_update_now can succeed.
 */
#include "update/secure_update.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <vector>

#include "backup/words_restore.h"
#include "common/https.h"
#include "common/json_in.h"
#include "community/map.h"
#include "host/paths.h"
#include "mining/miner.h"
#include "node/services.h"
#include "shell/rt.h"
#include "wallet/payout_guard.h"

namespace secure_update {
namespace {

namespace fs = std::filesystem;

// The lock and the floor record share this folder under the app directory, so whoever holds the
// lock owns the record beside it.
constexpr const char* kLockFolder = "update-policy";
constexpr const char* kLockName = "install";
constexpr const char* kFloorFile = "floor.json";

constexpr const char* kBusy = "업데이트를 다른 곳에서 다루고 있어요. 잠시 뒤에 다시 해 주세요.";
constexpr const char* kFloorDamaged = "최소 허용 버전 기록이 손상되어 있어요.";
constexpr const char* kFloorUnwritten = "최소 허용 버전을 기록하지 못했어요.";
constexpr const char* kBadVersion = "버전 모양이 아니에요.";
constexpr const char* kNoKey = "이 판에는 업데이트 서명 열쇠가 없어 새 판을 확인할 수 없어요.";
constexpr const char* kUnreachable = "업데이트 정보를 받지 못했어요. 인터넷 연결을 확인해 주세요.";
// One message answers every way verification can fail, from a malformed key to a wrong signature,
// so the caller can't tell the cases apart.
constexpr const char* kBadSignature = "업데이트 정보의 서명이 맞지 않아 믿을 수 없어요.";
constexpr const char* kBadDescription = "업데이트 정보의 모양이 맞지 않아요.";
// Also used when the offered release is older than the running program, even if the stored floor
// is lower still.
constexpr const char* kBelowFloor = "이 새 판은 이 컴퓨터에서 허용된 가장 낮은 버전보다 낮아 설치하지 않아요.";
constexpr const char* kNothingNewer = "이미 가장 새 판이에요.";
constexpr const char* kStaleSequence = "받은 업데이트 정보가 전에 받은 것보다 오래됐어요. 믿을 수 없어 쓰지 않아요.";
constexpr const char* kNoPlatform = "이 컴퓨터용 새 판이 아직 없어요.";
constexpr const char* kDuringRestore =
    "복구 단어로 지갑을 되살리는 중이라 업데이트를 미뤘어요. 끝난 뒤 다시 해 주세요.";
constexpr const char* kCannotInstall =
    "이 컴퓨터에서는 업데이트를 직접 설치할 수 없어요. 새 판을 내려받아 설치해 주세요.";

// Description and signature are small; anything bigger is not ours.
constexpr std::uint64_t kDescriptionCap = 64 * 1024;
constexpr std::uint64_t kSignatureCap = 4 * 1024;

// Guards only the in-memory seam. The floor record has its own lock, which also works between
// processes.
std::mutex seam_mutex;
std::optional<Seam> seam;

fs::path lock_folder() { return paths::app_dir() / kLockFolder; }

// Returns nothing on bad characters, wrong padding or leftover input: with no end pointer passed,
// sodium fails unless the whole text is consumed. Decoded data is shorter than its base64 text, so
// a buffer of the text's size is enough.
std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped so that
// extra newlines don't upset the count of four in verify_minisign; blank lines in the middle still
// count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.push_back(trim_line(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Accepts a whole decimal number without leading zeros: "0" and "10" pass, while "", "01", "1a"
// and anything above 64 bits fail. `out` is meaningful only when this returns true.
bool digits(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// What the update lock guards: the lowest version allowed and the highest
// release sequence believed so far.
struct Floor {
  std::optional<std::string> min_version;
  std::optional<std::uint64_t> sequence;
};

// A missing file is a normal first run and gives an empty Floor. Anything present but unreadable
// is an error, so damage is not mistaken for having no floor, which would let an older release
// through.
Result<Floor> read_floor_file() {
  const fs::path file = lock_folder() / kFloorFile;
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link counts as present and fails at the
  // open below instead of passing for a missing record.
  if (!fs::exists(fs::symlink_status(file, ec))) {
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(kFloorDamaged);
    return Floor{};
  }
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return fail(kFloorDamaged);
  // At most 1024 bytes are read. A longer object loses its closing brace and is then reported as
  // damaged.
  std::string text(1024, '\0');
  const std::size_t n = std::fread(text.data(), 1, text.size(), in);
  std::fclose(in);
  text.resize(n);
  auto parsed = json_in::parse(text);
  if (!parsed || !parsed->is_object()) return fail(kFloorDamaged);
  const Json& d = *parsed;
  Floor out;
  // A floor written before release sequences were kept has only the version;
  // one written by a check has only the sequence until start-up adds the version.
  if (const auto it = d.find("min_version"); it != d.end()) {
    // Checking the version here lets callers dereference parse_version of a stored floor without
    // testing it again.
    if (!it->is_string() || !parse_version(it->get_ref<const std::string&>())) return fail(kFloorDamaged);
    out.min_version = it->get<std::string>();
  }
  if (const auto it = d.find("sequence"); it != d.end()) {
    if (!it->is_number_unsigned()) return fail(kFloorDamaged);
    out.sequence = it->get<std::uint64_t>();
  }
  // An object with neither value can't come from keep_sequence or initialize_policy, which set one
  // before writing, so it counts as damage.
  if (!out.min_version && !out.sequence) return fail(kFloorDamaged);
  return out;
}

// Replaces the whole record, so a value left unset in `floor` disappears from disk. Callers pass
// the Floor they just read with one member changed, and must hold the update lock from that read
// to this write.
Result<void> write_floor_file(const Floor& floor) {
  Json record = Json::object();
  if (floor.min_version) record["min_version"] = *floor.min_version;
  if (floor.sequence) record["sequence"] = *floor.sequence;
  if (auto written = payout_guard::atomic_write(lock_folder() / kFloorFile, record.dump()); !written)
    return fail(kFloorUnwritten);
  return {};
}

// A verified description older than one believed before is a replay: refused.
// A newer one raises the stored sequence. Called under the update lock.
Result<void> keep_sequence(Floor& floor, const Release& release) {
  // With 7 stored, sequence 6 is refused, 7 passes without a write, and 8 is written before the
  // caller goes on. With nothing stored, whatever sequence arrives first is recorded, even 0.
  if (floor.sequence && release.sequence < *floor.sequence) return fail(kStaleSequence);
  if (floor.sequence == release.sequence) return {};
  floor.sequence = release.sequence;
  return write_floor_file(floor);
}

// This computer's package in the release: the entry for its platform must
// name the release's own version.
bool has_this_platform(const Release& release) {
  // The texts are compared, not the parsed versions, so "1.2.3+a" doesn't match "1.2.3" although
  // compare calls them equal.
  return release.platform_version && *release.platform_version == release.version;
}

// A restore from recovery words runs, rescans, or was left between its steps:
// anything but nothing yet, finished ("rescanned"), undone or closed. An
// update's restart would cut into it.
bool restore_under_way() {
  if (words_restore::BUSY.load() || words_restore::RESCAN.load()) return true;
  const auto state = words_restore::read_state(paths::app_dir());
  if (!state) return false;
  const std::string& s = state->stage;
  // A stage not named here counts as under way, so a stage added to the restore later blocks
  // updates until it is listed.
  return !(s.empty() || s == "rescanned" || s == "undone" || s == "closed");
}

// Every failure becomes the same "unreachable" answer, whether the client can't be built or the
// request fails. `cap` bounds how much of a body is accepted.
Result<std::string> fetch(const std::string& url, std::uint64_t cap) {
  https::Options options;
  options.timeout = std::chrono::seconds(20);
  options.max_body = cap;
  options.require_2xx = true;
  auto client = https::build(options);
  if (!client) return fail(kUnreachable);
  auto answer = client->get(url);
  if (!answer) return fail(kUnreachable);
  return std::move(answer->body);
}

Result<Release> fetch_release() {
  const std::string_view key = build_key();
  // Checked before any request, since nothing downloaded could be verified without a key.
  if (key.empty()) return fail(kNoKey);
  const std::string base = release_base();
  auto description = fetch(base + "/latest.json", kDescriptionCap);
  if (!description) return fail(description.error());
  auto signature = fetch(base + "/latest.json.minisig", kSignatureCap);
  if (!signature) return fail(signature.error());
  // The description goes on exactly as received. The signature covers its bytes, so parsing or
  // reformatting it first would break verification.
  return read_release(*description, *signature, key);
}

// Expects a release from read_release, whose version is known to parse; `latest` is dereferenced
// on that ground. Running 1.2.0 with floor 1.3.0 and latest 1.2.5 gives allowed false, and
// therefore available false, although 1.2.5 is newer than the running program.
Json version_answer(const Release& release, const Version& running, const std::optional<std::string>& floor_text) {
  const auto latest = parse_version(release.version);
  bool allowed = true;
  if (floor_text) {
    if (const auto f = parse_version(*floor_text)) allowed = compare(*latest, *f) >= 0;
  }
  Json out = Json::object();
  out["current"] = SABLEWICK_PROGRAM_VERSION;
  out["latest"] = release.version;
  out["available"] = allowed && compare(*latest, running) > 0;
  out["allowed"] = allowed;
  out["floor"] = floor_text ? Json(*floor_text) : Json(nullptr);
  out["notes"] = release.notes;
  out["url"] = release.url;
  return out;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Build text goes first because it may contain a dash: "1.2.3+a-b" is the release 1.2.3, not a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  const auto dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    for (const char c : v.pre)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return std::nullopt;
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!digits(core.substr(0, dot), *parts[i])) return std::nullopt;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

// Numbers decide first, then the pre-release text. Build text was dropped in parsing, so versions
// that differ only there compare as equal.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;  // a release is newer than its pre-releases
  if (b.pre.empty()) return -1;
  // Dot-separated identifiers: numbers by value and below words, words by ASCII.
  std::string_view x = a.pre, y = b.pre;
  // Walks both texts one identifier at a time until a pair differs. For "rc.2" and "rc.10", "rc"
  // ties and then 2 < 10 gives -1, where plain text order would put "rc.10" first.
  while (!x.empty() && !y.empty()) {
    const auto xe = x.find('.'), ye = y.find('.');
    const std::string_view xi = x.substr(0, xe), yi = y.substr(0, ye);
    std::uint64_t xn = 0, yn = 0;
    const bool xnum = digits(xi, xn), ynum = digits(yi, yn);
    if (xnum && ynum) {
      if (xn != yn) return xn < yn ? -1 : 1;
    } else if (xnum != ynum) {
      return xnum ? -1 : 1;
    } else if (const int c = xi.compare(yi); c != 0) {
      return c < 0 ? -1 : 1;
    }
    x = xe == std::string_view::npos ? std::string_view{} : x.substr(xe + 1);
    y = ye == std::string_view::npos ? std::string_view{} : y.substr(ye + 1);
  }
  if (x.empty() && y.empty()) return 0;
  // All shared identifiers were equal, so the longer text is newer: "rc" comes before "rc.1".
  return x.empty() ? -1 : 1;
}

// Reads without taking the update lock. A record that holds only a sequence gives nothing here,
// the same as no record.
Result<std::optional<std::string>> floor() {
  auto stored = read_floor_file();
  if (!stored) return fail(stored.error());
  return stored->min_version;
}

std::string_view platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
  return "unknown";
#endif
}

Result<void> initialize_policy(const std::string& version) {
  const auto running = parse_version(version);
  if (!running) return fail(kBadVersion);
  auto lock = payout_guard::ProcessLock::take(lock_folder(), kLockName);
  if (!lock) return fail(kBusy);
  auto stored = read_floor_file();
  if (!stored) return fail(stored.error());
  // The floor only moves up. With 1.3.0 stored, running 1.2.0 or 1.3.0 writes nothing and still
  // succeeds; being below the floor is not an error here.
  if (stored->min_version && compare(*running, *parse_version(*stored->min_version)) <= 0) return {};
  // Only the version changes in the record just read, so a sequence stored by an earlier check
  // survives the write.
  stored->min_version = version;
  return write_floor_file(*stored);
}

Result<void> verify_minisign(std::string_view message, std::string_view signature_file,
                             std::string_view public_key) {
  // sodium_init gives 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return fail(kBadSignature);
  const auto key = base64(trim_line(public_key));
  // A minisign public key is 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key, 42 in all.
  // The size check makes the fixed offsets below valid.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return fail(kBadSignature);
  const auto lines = lines_of(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrusted))
    return fail(kBadSignature);
  const auto sig = base64(lines[1]);
  const auto global = base64(lines[3]);
  // The signature line holds 2 bytes of algorithm, 8 of key id and a 64-byte signature, 74 in all.
  // The fourth line is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return fail(kBadSignature);
  // "ED": Ed25519 over the file's BLAKE2b-512; the older "Ed" signs the whole file and is not taken.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return fail(kBadSignature);
  // The key ids must agree. This only tells which key was meant; the proof is in the two signature
  // checks that follow.
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2)) return fail(kBadSignature);
  const unsigned char* pk = key->data() + 10;
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(sig->data() + 10, digest, sizeof digest, pk) != 0) return fail(kBadSignature);
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // The second signature covers the first signature's 64 bytes followed by the trusted comment.
  // That ties the comment to this very signature, so a comment from another signed file can't be
  // put in its place.
  std::vector<unsigned char> signed_comment(sig->begin() + 10, sig->end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk) != 0)
    return fail(kBadSignature);
  return {};
}

Result<Release> read_release(std::string_view description, std::string_view signature_file,
                             std::string_view public_key) {
  // Must stay ahead of the parse, so that only bytes signed with the key reach the JSON reader and
  // the checks below.
  if (auto ok = verify_minisign(description, signature_file, public_key); !ok) return fail(ok.error());
  auto parsed = json_in::parse(description);
  if (!parsed || !parsed->is_object()) return fail(kBadDescription);
  const Json& d = *parsed;
  // A missing key and a value of the wrong type look the same here. Of the fields that fall back
  // to "", only the notes may stay empty; the address and digest are refused further down.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!d.contains(key) || !d[key].is_string()) return std::nullopt;
    return d[key].get<std::string>();
  };
  Release r;
  const auto version = text("version");
  if (!version || !parse_version(*version)) return fail(kBadDescription);
  r.version = *version;
  r.notes = text("notes").value_or("");
  r.url = text("url").value_or("");
  r.sha256 = text("sha256").value_or("");
  const auto sequence = d.find("sequence");
  // Negative numbers, fractions and text are refused, because replay protection depends on an
  // exact unsigned comparison.
  if (sequence == d.end() || !sequence->is_number_unsigned()) return fail(kBadDescription);
  r.sequence = sequence->get<std::uint64_t>();
  // A missing map, or no entry for this platform, is still a valid description. platform_version
  // then stays empty and has_this_platform answers false later.
  if (const auto platforms = d.find("platforms"); platforms != d.end()) {
    if (!platforms->is_object()) return fail(kBadDescription);
    if (const auto mine = platforms->find(std::string(platform())); mine != platforms->end()) {
      if (!mine->is_object()) return fail(kBadDescription);
      if (const auto v = mine->find("version"); v != mine->end() && v->is_string())
        r.platform_version = v->get<std::string>();
    }
  }
  if (!r.url.starts_with("https://")) return fail(kBadDescription);
  // Only lowercase hex is accepted, so a digest written in capitals is refused.
  if (r.sha256.size() != 64 || r.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
    return fail(kBadDescription);
  return r;
}

std::string release_base() {
  std::string base = https::setting("SABLEWICK_UPDATE_URL", SABLEWICK_UPDATE_URL_DEFAULT);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string_view build_key() { return SABLEWICK_UPDATE_KEY; }

Stops default_stops() {
  return {.miner = [] { mining::miner_stop(); },
          .services = [] { services::stop_on_exit(); },
          .map = [] { map::stop_on_exit(); }};
}

void use_seam(std::optional<Seam> next) {
  std::lock_guard hold(seam_mutex);
  seam = std::move(next);
}

// Downloads before taking the lock, so a slow network doesn't block other users of the record. The
// record is read after the download, so a higher sequence stored meanwhile makes this older answer
// fail in keep_sequence.
Result<Json> check_update_now() {
  auto release = fetch_release();
  if (!release) return fail(release.error());
  auto lock = payout_guard::ProcessLock::take(lock_folder(), kLockName);
  if (!lock) return fail(kBusy);
  auto stored = read_floor_file();
  if (!stored) return fail(stored.error());
  if (auto kept = keep_sequence(*stored, *release); !kept) return fail(kept.error());
  const auto running = *parse_version(SABLEWICK_PROGRAM_VERSION);
  Json answer = version_answer(*release, running, stored->min_version);
  // A missing package matters only when there is something to offer; a computer that is up to date
  // still gets its normal answer. The sequence has already been stored by then.
  if (answer["available"].get<bool>() && !has_this_platform(*release)) return fail(kNoPlatform);
  return answer;
}

// Unlike the check, this holds the update lock from the start through download and installation,
// so checks and other installs answer busy meanwhile. The tests run from cheapest to final:
// restore, record, signed release, versions, platform, installer.
Result<Json> install_update_now() {
  auto lock = payout_guard::ProcessLock::take(lock_folder(), kLockName);
  if (!lock) return fail(kBusy);
  if (restore_under_way()) return fail(kDuringRestore);
  // The floor is checked again here: start-up may have failed to record it.
  const auto running = *parse_version(SABLEWICK_PROGRAM_VERSION);
  auto stored = read_floor_file();
  if (!stored) return fail(stored.error());
  auto release = fetch_release();
  if (!release) return fail(release.error());
  if (auto kept = keep_sequence(*stored, *release); !kept) return fail(kept.error());
  const auto latest = *parse_version(release->version);
  if (stored->min_version && compare(latest, *parse_version(*stored->min_version)) < 0) return fail(kBelowFloor);
  // Covers a floor that lags behind the program. Running 1.4.0 with floor 1.3.0, a release 1.3.5
  // passes the floor test but is refused here.
  if (compare(latest, running) < 0) return fail(kBelowFloor);
  if (compare(latest, running) == 0) return fail(kNothingNewer);
  if (!has_this_platform(*release)) return fail(kNoPlatform);
  // Copied under the mutex and used after it is released, so use_seam can run during a long
  // install without waiting or changing the functions in use.
  std::optional<Seam> given;
  {
    std::lock_guard hold(seam_mutex);
    given = seam;
  }
  // Nothing is stopped before it is certain that something can be installed.
  if (!given || !given->installer) return fail(kCannotInstall);
  // Calling an empty std::function throws, so a seam with an installer must fill in all three
  // stops as well.
  given->stops.miner();
  given->stops.services();
  given->stops.map();
  if (auto installed = given->installer(*release); !installed) return fail(installed.error());
  Json out = Json::object();
  out["installed"] = release->version;
  return out;
}

void register_commands(lib::Table& table) {
  // Both wait on the network and the update lock, and installing stops the
  // program's children: none of it on the runtime's threads.
  table.task("check_update", {}, []() -> rt::Task<Result<Json>> { co_return co_await rt::waiting(check_update_now); });
  table.task("install_update", {},
             []() -> rt::Task<Result<Json>> { co_return co_await rt::waiting(install_update_now); });
}

}  // namespace secure_update
