/*
 * Drives the IPFS daemon's HTTP API for the desk. Each operation builds a target, sends it through
 * ask() with a time limit copied from the mutex-guarded limits, and turns the reply into JSON or a
 * Korean sentence. An exchange can fail outright, by its status or body, or late through an error
 * at the end of the stream, and the operations test for these in turn. The option table drives
 * what is listed, what is read and what may be written. chain_ipfs_link() sets the wallet's assets
 * against the daemon's pins and falls back to empty lists where a question fails.
 */
#include "assets/ipfsconf.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "assets/ipfs.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "host/tunnel.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace ipfsconf {
namespace {

struct Option {
  std::string_view key, label, type, what, cost, warn;
};

// A row added here is listed, read and accepted for writing at once, because ipfs_options(),
// ipfs_config_read() and offered() all walk this table. The array size has to grow with it.
constexpr std::array<Option, 5> kOptions = {{
    {"Datastore.StorageMax", "저장 한도", "size", "IPFS 파일창고가 이 컴퓨터에서 쓸 수 있는 최대 용량입니다.",
     "보존한 자산 파일이 여기 들어갑니다. 꽉 차면 새 파일을 못 받습니다.",
     "보존(핀)한 것은 한도를 넘어도 지워지지 않습니다. 대신 새로 못 받습니다."},
    {"Datastore.GCPeriod", "정리 주기", "duration", "보존하지 않은 파일을 얼마마다 지울지.",
     "짧게 잡는다고 안전해지지 않습니다. 보존 안 한 것을 더 빨리 잃을 뿐입니다.",
     "보존한 파일은 이 청소에 걸리지 않습니다."},
    {"Swarm.ConnMgr.HighWater", "최대 연결", "number", "다른 IPFS 파일창고 노드와 몇 개까지 연결할지.",
     "오래된 컴퓨터는 낮추세요 (40 정도). 기본은 96입니다.", ""},
    {"Swarm.ConnMgr.LowWater", "최소 연결", "number", "이 아래로 떨어지면 다시 연결을 찾습니다.",
     "최대의 절반쯤이 적당합니다.", ""},
    {"Pubsub.Enabled", "서버끼리 대화", "switch", "다른 가게와 직접 메시지를 주고받는 기능입니다.", "",
     "실험 기능입니다. 켜려면 IPFS 파일창고를 다시 시작해야 합니다."},
}};

constexpr std::array<std::string_view, 3> kProfiles = {"server", "default-networking", "lowpower"};

// A refusal's reason is shown as the daemon wrote it, up to this many characters.
constexpr std::size_t kReasonChars = 160;
// The daemon answers these calls with small documents; a larger one is not its answer.
constexpr std::uint64_t kValueMax = 1u << 20;
constexpr std::uint64_t kStatMax = 64u << 10;
constexpr std::uint64_t kReasonMax = 64u << 10;
constexpr std::size_t kAtRiskNames = 8;

std::mutex g_limits_mutex;
Limits g_limits;

// Hands out a copy taken under the lock, so no coroutine holds the mutex while it waits for the
// network.
Limits limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

// The first `count` characters of UTF-8 text (ill-formed bytes made U+FFFD first).
std::string first_chars(std::string_view bytes, std::size_t count) {
  std::string text = text::utf8_lossy(bytes);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls just
    // before a lead byte. For "가나다" (9 bytes) and count 2, the third lead byte at i = 6 finds seen
    // == 2 and the first 6 bytes are returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// One POST with an empty body through a fresh connection: the answer, or the
// client's words when none arrived.
rt::Task<std::expected<ipfs::Reply, std::string>> ask(std::string target, std::chrono::seconds limit,
                                                      ipfs::Request::Body read_body, std::uint64_t body_max) {
  ipfs::Request request;
  request.target = std::move(target);
  request.limit = limit;
  request.read_body = read_body;
  request.body_max = body_max;
  auto asking = ipfs::exchange(std::move(request));
  co_return co_await std::move(asking);
}

}  // namespace

Json ipfs_options() {
  Json out = Json::array();
  for (const auto& o : kOptions) {
    out.push_back(Json{{"key", o.key},
                       {"label", o.label},
                       {"type", o.type},
                       {"what", o.what},
                       {"cost", o.cost},
                       {"warn", o.warn}});
  }
  return out;
}

bool offered(std::string_view key) {
  return std::any_of(kOptions.begin(), kOptions.end(), [key](const Option& o) { return o.key == key; });
}

// Requests already under way keep their old limit, since ask() was given it by value.
void set_limits(Limits l) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = l;
}

rt::Task<std::optional<Json>> get_cfg(std::string key) {
  // The callers pass only the table's keys, which need no encoding.
  auto asking = ask("config?arg=" + key, limits().read, ipfs::Request::Body::Always, kValueMax);
  auto reply = co_await std::move(asking);
  // A body that arrived is still dropped when the stream ended in an error, because it may be
  // incomplete.
  if (!reply || !reply->body || !reply->stream_error.empty()) co_return std::nullopt;
  const Json doc = json_in::read(*reply->body);
  if (doc.is_discarded() || !doc.is_object()) co_return std::nullopt;
  const auto value = doc.find("Value");
  // A "Value" that is JSON null is returned as a value; only a missing member counts as nothing.
  if (value == doc.end()) co_return std::nullopt;
  co_return *value;
}

// The settings are asked one after another before the statistics. With the default limits a daemon
// that accepts but never answers can hold this up for about 5 × 8 + 12 = 52 seconds.
rt::Task<Result<Json>> ipfs_config_read() {
  Json values = Json::object();
  for (const auto& o : kOptions) {
    auto reading = get_cfg(std::string(o.key));
    auto value = co_await std::move(reading);
    // A setting without an answer is left out rather than stored as null, and the loop goes on
    // with the next one.
    if (value) values[std::string(o.key)] = std::move(*value);
  }

  auto asking = ask("repo/stat", limits().stat, ipfs::Request::Body::Always, kStatMax);
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::string(kNotConnected) + reply.error());
  if (!reply->body) co_return fail(std::string(kNotConnected) + reply->body_error);
  if (!reply->stream_error.empty()) co_return fail(std::string(kNotConnected) + reply->stream_error);
  auto parsed = json_in::parse(*reply->body);
  // The parser's error goes out without the connection prefix, because at this point the daemon
  // did answer.
  if (!parsed) co_return fail(std::move(parsed.error()));
  const Json stat = std::move(*parsed);
  // Statistics that are valid JSON but no object give null for all three figures, not a failure.
  auto member = [&stat](const char* name) -> Json {
    if (!stat.is_object()) return nullptr;
    const auto it = stat.find(name);
    return it == stat.end() ? Json(nullptr) : *it;
  };

  Json out = Json::object();
  out["values"] = std::move(values);
  out["repo_size"] = member("RepoSize");
  out["storage_max"] = member("StorageMax");
  out["objects"] = member("NumObjects");
  co_return out;
}

rt::Task<Result<void>> ipfs_config_write(std::string key, std::string value, bool is_json) {
  if (!offered(key)) co_return fail(std::string(kKeyNotOffered));
  // Key and value are encoded separately, so a value such as "a&b" stays one argument instead of
  // starting another.
  std::string target = "config?arg=" + tunnel::urlencode(key) + "&arg=" + tunnel::urlencode(value);
  if (is_json) target += "&json=true";

  // The body of a success is read too: a daemon that fails after its head says
  // so in the trailer.
  auto asking = ask(std::move(target), limits().write, ipfs::Request::Body::Always, kReasonMax);
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::string(kNotChanged) + reply.error());
  // The status is judged before the stream's end. A refusal whose body did not arrive still gives
  // the sentence, with nothing after its prefix.
  if (!reply->ok())
    co_return fail(std::string(kRefused) + first_chars(reply->body.value_or(""), kReasonChars));
  if (!reply->stream_error.empty())
    co_return fail(std::string(kRefused) + first_chars(reply->stream_error, kReasonChars));
  co_return Result<void>{};
}

rt::Task<Result<Json>> ipfs_apply_profile(std::string name) {
  if (std::find(kProfiles.begin(), kProfiles.end(), name) == kProfiles.end())
    co_return fail(std::string(kUnknownProfile));

  // The answer's body is not read here, so a refusal below can show only the status text, where
  // ipfs_config_write() quotes the daemon's own reason.
  auto asking = ask("config/profile/apply?arg=" + tunnel::urlencode(name), limits().apply,
                    ipfs::Request::Body::Never, ipfs::Request{}.body_max);
  auto reply = co_await std::move(asking);
  if (!reply) co_return fail(std::string(kNotApplied) + reply.error());
  if (!reply->ok()) co_return fail(std::string(kRefused) + reply->status_text);
  if (!reply->stream_error.empty()) co_return fail(std::string(kNotApplied) + reply->stream_error);

  Json out = Json::object();
  out["applied"] = name;
  out["needs_restart"] = true;
  co_return out;
}

rt::Task<Json> chain_ipfs_link() {
  auto listed = co_await vezav::list_assets();
  // A failed listing becomes an empty vector, which leaves all the counts at 0; the pins below are
  // treated the same way, and then each asset with a file counts as at risk.
  const std::vector<vezav::AssetEntry> assets =
      listed ? std::move(*listed) : std::vector<vezav::AssetEntry>{};
  auto pinned = co_await ipfs::pin_list();
  const std::vector<std::string> pins = pinned ? std::move(*pinned) : std::vector<std::string>{};

  std::size_t with_file = 0;
  std::size_t kept = 0;
  Json at_risk_names = Json::array();
  for (const auto& a : assets) {
    if (!a.ipfs_hash) continue;
    ++with_file;
    // Counts assets, not distinct files: two assets that point at the same pinned hash both raise
    // kept. The search is linear in the pins for each asset.
    if (std::find(pins.begin(), pins.end(), *a.ipfs_hash) != pins.end()) {
      ++kept;
    } else if (at_risk_names.size() < kAtRiskNames) {
      at_risk_names.push_back(a.name);
    }
  }

  auto reading = get_cfg("Datastore.GCPeriod");
  const auto period = co_await std::move(reading);
  Json out = Json::object();
  out["assets"] = assets.size();
  out["with_file"] = with_file;
  out["kept"] = kept;
  // kept rises only together with with_file, so this unsigned subtraction cannot wrap. With 12
  // files of which 3 are kept, at_risk is 9 while at_risk_names stops at 8.
  out["at_risk"] = with_file - kept;
  out["at_risk_names"] = std::move(at_risk_names);
  out["gc_period"] = period && period->is_string() ? *period : Json(kUnknown);
  out["meaning"] = kMeaning;
  co_return out;
}

void register_commands(lib::Table& table) {
  table.sync("ipfs_options", {}, []() { return ipfs_options(); });
  table.task("ipfs_config_read", {}, []() { return ipfs_config_read(); });
  table.task("ipfs_config_write", {"key", "value", "isJson"},
             [](std::string key, std::string value, bool is_json) {
               return ipfs_config_write(std::move(key), std::move(value), is_json);
             });
  table.task("ipfs_apply_profile", {"name"},
             [](std::string name) { return ipfs_apply_profile(std::move(name)); });
  // chain_ipfs_link() answers a plain Json, so the lambda awaits it and wraps it in the Result
  // that the other tasks here return.
  table.task("chain_ipfs_link", {}, []() -> rt::Task<Result<Json>> { co_return co_await chain_ipfs_link(); });
}

}  // namespace ipfsconf
