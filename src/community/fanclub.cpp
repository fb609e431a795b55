/*
 * Lists the wallet's assets with the talk rooms tied to them, counts the addresses that hold an
 * asset, and posts one announcement into the rooms of chosen assets. Names from the wallet, the
 * rooms and the desk are trimmed and upper-cased before they are compared. An announcement is
 * checked in full first, then the room list and the identity are read, and only then do the posts
 * start together. From that point a failure is reported per room and no longer ends the call. Talk
 * is reached through a struct of functions held by reference, so it must outlive the coroutine
 * that uses it.
 */
#include "community/fanclub.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include <glib.h>

#include "common/text.h"
#include "community/talk.h"
#include "community/talk_post.h"
#include "community/talk_rooms.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace fanclub {

namespace {

constexpr std::string_view kNoRoomForAsset =
    "이 자산으로 만든 방이 없습니다. 「이야기 → 방 만들기」에서 이 자산을 걸고 방을 먼저 만들어 주세요.";
constexpr std::string_view kCaveat =
    "릴레이 한 곳이라도 받으면 보낸 것으로 칩니다. "
    "모든 릴레이와 모든 프로그램에 뜬다고 보장할 수는 없습니다.";
constexpr std::string_view kNoTarget = "보낼 방이 없습니다. 못 보낸 이유를 확인해 주세요.";
constexpr std::string_view kOkWithout = "이 숫자가 없어도 공지를 보내는 데는 지장이 없습니다.";
constexpr std::string_view kHolderCaveat =
    "주소의 개수입니다. 한 분이 여러 주소에 나눠 가질 수 있고, "
    "거래소 주소 하나가 여러 분의 몫을 들고 있을 수도 있습니다. 사람 수와 정확히 같지는 않습니다.";
constexpr std::string_view kPrivacy =
    "누가 가졌는지 주소 목록은 보여 드리지 않습니다. "
    "주소 하나가 그분의 모든 거래 내역이라, 팬의 사생활입니다.";
// Two marks by which fan_holders knows that a string answer speaks of the node's index instead of
// giving a count. The first may stand anywhere in the answer, the second has to open it.
constexpr std::string_view kIndexMarker = "assetindex";
constexpr std::string_view kNotFunctional = "_This rpc call is not functional";

// Covers the C0 controls, DEL and the C1 controls. check_link needs this beside its white-space
// test, because characters such as U+0000 or U+001B are not white space.
bool fan_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The text as code points; ill-formed bytes become U+FFFD first.
std::u32string fan_points(std::string_view s) {
  // GLib's stepping macros expect valid UTF-8; on a cut-off sequence they could step past the end,
  // so the repair has to come before the loop.
  const std::string valid = text::utf8_lossy(s);
  std::u32string out;
  const char* end = valid.c_str() + valid.size();
  // The loop ends by size, not at a zero byte, so an embedded U+0000 does not cut the text short.
  for (const char* p = valid.c_str(); p < end; p = g_utf8_next_char(p))
    out.push_back(static_cast<char32_t>(g_utf8_get_char(p)));
  return out;
}

std::string fan_utf8(std::u32string_view points) {
  std::string out;
  for (char32_t c : points)
    text::append_utf8(out, c);
  return out;
}

// Works on code points so that white space of several bytes is cut whole. For a text of nothing
// but white space both ends meet and the result is empty.
std::u32string fan_trim(std::u32string points) {
  std::size_t a = 0, b = points.size();
  while (a < b && text::is_white_space(points[a]))
    ++a;
  while (b > a && text::is_white_space(points[b - 1]))
    --b;
  return points.substr(a, b - a);
}

std::string fan_trimmed(std::string_view s) {
  return fan_utf8(fan_trim(fan_points(s)));
}

// GLib allocates the result, and the unique_ptr gives it back with g_free. The full mapping may
// lengthen a text: "ß" becomes "SS", two characters.
std::string fan_upper(const std::string& s) {
  std::unique_ptr<gchar, decltype(&g_free)> up(g_utf8_strup(s.data(), static_cast<gssize>(s.size())), g_free);
  return up ? std::string(up.get()) : s;
}

// Trimmed and upper-cased, as room assets and wallet names are compared.
std::string fan_key(std::string_view s) {
  return fan_upper(fan_trimmed(s));
}

// Lists capitals only, so it must be asked after upper-casing, as norm_asset does; a lower-case
// letter would be refused here.
bool fan_asset_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '!' || c == '/' ||
         c == '#' || c == '~' || c == '^';
}

// Counts code points, not bytes: three Korean syllables count as 3 although they take 9 bytes.
std::size_t fan_length(std::string_view s) {
  return fan_points(s).size();
}

// The pointer leads into the object itself and holds only while that object lives unchanged. Null
// means no object or no such key; a key whose value is JSON null still gives a pointer.
const Json* fan_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type reads as absent, so a badly formed room record is passed over instead of
// making get throw.
std::optional<std::string> fan_text(const Json& object, std::string_view key) {
  const Json* v = fan_member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::int64_t fan_created(const Json& room) {
  const Json* v = fan_member(room, "created_at");
  if (v == nullptr) return 0;
  // The unsigned test comes first because is_number_integer is true for unsigned numbers too. Read
  // directly as signed, a value above the signed maximum would turn negative and sort as the
  // oldest; here it is capped.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

// One room an announcement goes to.
struct Target {
  std::string asset;
  std::string room;
  std::string room_name;
  std::string creator;  // the room's maker, lower-case hex; empty when not known
};

// Gives a room cut at the limit and a room whose post failed the same shape in the answer.
Json fan_failure(const Target& t, std::string_view why) {
  Json f = Json::object();
  f["asset"] = t.asset;
  f["room"] = t.room;
  f["room_name"] = t.room_name;
  f["why"] = why;
  return f;
}

// The body and the room are taken by value, so each coroutine frame owns its texts while the posts
// run side by side. The Talk is only pointed to and has to live until every post has finished.
rt::Task<Result<Json>> fan_post_one(const Talk* talk, std::string body, std::string room) {
  co_return co_await talk->post(std::move(body), std::move(room));
}

}  // namespace

Result<std::string> norm_asset(std::string_view text) {
  const std::string name = fan_upper(fan_trimmed(text));
  const std::u32string points = fan_points(name);
  if (points.empty()) return std::unexpected(std::string(kEmptyAsset));
  // The length is measured after upper-casing, which can add characters, so it is the final name
  // that stays within the limit. The refusal shows only the first 20 characters.
  if (points.size() > kMaxAssetChars)
    return std::unexpected("자산 이름이 너무 깁니다: " + fan_utf8(std::u32string_view(points).substr(0, 20)));
  for (char32_t c : points) {
    if (fan_asset_char(c)) continue;
    std::string one;
    text::append_utf8(one, c);
    return std::unexpected(
        "자산 이름에 쓸 수 없는 글자가 있습니다: " + one +
        "\n자산 이름은 영문 대문자와 숫자, 그리고 . _ ! / # ~ ^ 만 됩니다. 빼기표(-)와 띄어쓰기, "
        "한글은 쓸 수 없습니다.\n넣으신 것: " +
        name);
  }
  return name;
}

Result<std::string> check_link(std::string_view text) {
  const std::u32string points = fan_trim(fan_points(text));
  if (points.empty()) return std::string();
  if (points.size() > kMaxLinkChars)
    return std::unexpected("링크가 너무 깁니다. " + std::to_string(kMaxLinkChars) + "자 아래로 줄여 주세요.");
  for (char32_t c : points)
    if (text::is_white_space(c) || fan_control(c))
      return std::unexpected(
          std::string("링크에 띄어쓰기나 줄바꿈이 들어 있습니다. 주소만 붙여넣어 주세요."));
  const std::string link = fan_utf8(points);
  // The lower-case copy serves the scheme test alone. The link goes out as it was typed, since the
  // path of an address may depend on its case.
  const std::string lower = text::ascii_lower(link);
  if (!lower.starts_with("http://") && !lower.starts_with("https://"))
    return std::unexpected("링크는 http:// 또는 https:// 로 시작해야 합니다.\n넣으신 것: " + link);
  return link;
}

std::string announce_body(std::string_view text, std::string_view link) {
  std::string body = fan_trimmed(text);
  if (!link.empty()) {
    body += '\n';
    body += link;
  }
  return body;
}

Json limits() {
  Json out = Json::object();
  out["no_expiry"] =
      "「1년 회원권」처럼 기간을 정할 수는 없습니다. "
      "자산은 한 번 보내면 그분 것이고, 우리가 도로 가져올 수 없습니다. "
      "해마다 끊고 싶으시면 새 자산(예: FANCLUB.2026 → FANCLUB.2027)을 내고 "
      "그 해의 방을 새 자산으로 거는 방법뿐입니다.";
  out["read_is_open"] =
      "자산으로 잠근 방은 「쓰기」만 막습니다. "
      "「읽기」는 누구나 됩니다 — 자산이 없는 분도 이 방의 글을 전부 볼 수 있습니다. "
      "팬을 모으는 데는 그게 나을 수 있지만, 비밀 이야기는 여기 쓰시면 안 됩니다.";
  out["other_apps"] =
      "이 규칙은 우리 앱과 우리 릴레이가 지킵니다. "
      "다른 Nostr 프로그램으로는 자산 없이도 그 방에 글을 쓸 수 있습니다. "
      "「비밀방」이 아니라 「단골 방」입니다.";
  out["room_claim"] =
      "방에 붙은 자산 이름은 그 방을 만든 분이 스스로 적은 것입니다. "
      "남이 같은 자산 이름으로 방을 하나 더 만들 수도 있으니, 보내시기 전에 방 이름을 확인해 주세요.";
  return out;
}

std::string rooms_say(std::uint64_t n, std::uint64_t r) {
  if (n == 0)
    return "이 지갑에는 자산이 없습니다. 음반이나 그림을 먼저 자산으로 내셔야 팬클럽 방을 걸 수 있습니다.";
  // The tests run from the special case to the general: no assets, then no rooms, then some. With
  // 5 assets and 2 rooms the third sentence is chosen; the last one is left for equal numbers.
  if (r == 0)
    return "자산 " + std::to_string(n) +
           "개가 있습니다. 아직 팬 방은 없습니다 — 방을 열고 싶은 자산에서 「방 만들기」를 누르세요.";
  if (r < n) return "자산 " + std::to_string(n) + "개 중 " + std::to_string(r) + "개에 팬 방이 있습니다.";
  return "자산 " + std::to_string(n) + "개 모두 팬 방이 있습니다.";
}

Json groups(const std::vector<std::string>& names, const Json& rooms) {
  std::set<std::string> owned;
  std::vector<std::string> listed;
  for (const auto& raw : names) {
    const std::string name = fan_key(raw);
    if (name.empty()) continue;
    // An owner token "ART!" puts "ART" into the owned set and gives no group of its own, so
    // i_issued shows only if "ART" is held as well. A lone "!" names nothing and is dropped.
    if (name.ends_with('!')) {
      if (name != "!") owned.insert(name.substr(0, name.size() - 1));
      continue;
    }
    listed.push_back(name);
  }
  std::sort(listed.begin(), listed.end());
  // unique removes neighbours only and therefore relies on the sort before it. Names that differed
  // in case or outer spaces are already equal here.
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

  Json out = Json::array();
  for (const auto& name : listed) {
    std::vector<std::pair<std::int64_t, Json>> mine;
    if (rooms.is_array()) {
      for (const auto& room : rooms) {
        const auto asset = fan_text(room, "asset");
        // Both sides go through fan_key, so a room whose maker wrote " art" still falls under
        // "ART". Rooms without a text asset belong to no group.
        if (!asset || fan_key(*asset) != name) continue;
        Json summary = Json::object();
        for (const char* key : {"id", "name", "about", "created_at"}) {
          const Json* v = fan_member(room, key);
          summary[key] = v ? *v : Json(nullptr);
        }
        mine.emplace_back(fan_created(room), std::move(summary));
      }
    }
    // A room without a usable created_at counts as 0 and lands behind dated ones. The stable sort
    // leaves rooms of the same second in the order of the room list.
    std::stable_sort(mine.begin(), mine.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Json group = Json::object();
    group["asset"] = name;
    group["i_issued"] = owned.contains(name);
    group["rooms"] = Json::array();
    for (auto& [_, summary] : mine)
      group["rooms"].push_back(std::move(summary));
    group["room_count"] = mine.size();
    group["need_room"] = mine.empty();
    out.push_back(std::move(group));
  }
  return out;
}

rt::Task<Json> soft_count(std::string asset, std::string reason) {
  // Asked only to enrich the explanation: when this call fails or carries no number, progress
  // stays empty and the answer is still built with the general sentence.
  auto info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  std::optional<std::string> progress;
  if (info && info->is_object()) {
    const Json* p = fan_member(*info, "verificationprogress");
    if (p != nullptr && p->is_number()) {
      // The node gives progress as a fraction: 0.5342 becomes 53.42 and is shown as 53%. The cap
      // keeps an estimate slightly above 1 from reading as more than 100%.
      const double percent = std::min(p->get<double>() * 100.0, 100.0);
      progress = "지금 장부를 " + std::to_string(std::llround(percent)) + "%까지 훑었습니다.";
    }
  }
  Json out = Json::object();
  out["asset"] = asset;
  out["holders"] = nullptr;
  out["counted"] = false;
  out["say"] = asset + " — 몇 분이 가졌는지는 아직 못 셌습니다.";
  out["why"] = progress ? reason + " " + *progress + " 다 훑으면 셀 수 있습니다."
                        : reason + " 노드가 장부를 다 훑으면 셀 수 있습니다.";
  out["ok_without"] = kOkWithout;
  out["limits"] = limits();
  co_return out;
}

Talk talk_of_program() {
  Talk t;
  t.rooms = []() -> rt::Task<Result<Json>> { co_return co_await talk::talk_rooms(); };
  t.me = [] { return talk::talk_me(); };
  t.post = [](std::string body, std::string room) -> rt::Task<Result<Json>> {
    co_return co_await talk::talk_post(std::move(body), std::move(room), std::nullopt, std::nullopt);
  };
  return t;
}

rt::Task<Result<Json>> fan_announce(std::vector<std::string> assets, std::string text,
                                    std::optional<std::string> link, const Talk& talk) {
  const std::string trimmed = fan_trimmed(text);
  if (trimmed.empty()) co_return std::unexpected(std::string(kNoText));
  auto accepted_link = check_link(link.value_or(std::string()));
  if (!accepted_link) co_return std::unexpected(std::move(accepted_link.error()));
  const std::string body = announce_body(trimmed, *accepted_link);
  // Measured on the finished body, link and line break included: 7,600 characters of text with a
  // link of 500 make 8,101 and are refused.
  const std::size_t body_chars = fan_length(body);
  if (body_chars > kMaxBodyChars)
    co_return std::unexpected("공지가 너무 깁니다. " + std::to_string(kMaxBodyChars) +
                              "자 아래로 줄여 주세요. (지금 " + std::to_string(body_chars) + "자)");

  // A bad name does not stop the others. It is noted here with its reason and travels in the same
  // failed list as rooms that could not be reached.
  Json failed = Json::array();
  std::vector<std::string> wanted;
  for (const auto& given : assets) {
    auto name = norm_asset(given);
    if (!name) {
      Json f = Json::object();
      f["asset"] = given;
      f["room"] = nullptr;
      f["why"] = name.error();
      failed.push_back(std::move(f));
      continue;
    }
    // The comparison uses the normalised name, so "art" and "ART" chosen together do not post
    // twice into the same rooms.
    if (std::find(wanted.begin(), wanted.end(), *name) == wanted.end()) wanted.push_back(std::move(*name));
  }
  // Only an empty choice is refused with this sentence. If names were given but each was bad, the
  // call goes on and ends in the report without targets, where every reason can be read.
  if (assets.empty()) co_return std::unexpected(std::string(kNoAsset));

  auto listed = co_await talk.rooms();
  // Without the room list there is no way to tell where to post, and since nothing has been sent
  // yet the whole call can still end with one error.
  if (!listed)
    co_return std::unexpected("방 목록을 읽지 못해 아무 곳에도 보내지 않았습니다: " + listed.error());
  const Json rooms = listed->is_array() ? std::move(*listed) : Json::array();

  std::vector<Target> targets;
  for (const auto& name : wanted) {
    bool found = false;
    for (const auto& room : rooms) {
      const auto asset = fan_text(room, "asset");
      const auto id = fan_text(room, "id");
      // A room needs both a text asset and a text id; without the id there would be nothing to
      // post to. One asset may match several rooms, and each becomes its own target.
      if (!asset || !id || fan_key(*asset) != name) continue;
      Target t;
      t.asset = name;
      t.room = *id;
      t.room_name = fan_text(room, "name").value_or(std::string(kUnnamedRoom));
      t.creator = text::ascii_lower(fan_text(room, "pubkey").value_or(std::string()));
      targets.push_back(std::move(t));
      found = true;
    }
    if (!found) {
      Json f = Json::object();
      f["asset"] = name;
      f["room"] = nullptr;
      f["room_name"] = nullptr;
      f["why"] = kNoRoomForAsset;
      failed.push_back(std::move(f));
    }
  }

  if (targets.empty()) {
    Json out = Json::object();
    out["sent"] = Json::array();
    // The size is read before the list is moved into the answer, because a moved-from Json no
    // longer holds the entries.
    const std::size_t failures = failed.size();
    out["failed"] = std::move(failed);
    out["sent_count"] = 0;
    out["failed_count"] = failures;
    out["say"] = kNoTarget;
    out["limits"] = limits();
    co_return out;
  }

  // The identity settles the talk key (made and stored when missing) before
  // the posts, which each read it, start together.
  auto read_me = [&talk] { return talk.me(); };
  auto me = co_await rt::waiting(std::move(read_me));
  if (!me) co_return std::unexpected(std::move(me.error()));
  // Both keys are lower-cased, so hex written in another case still counts as the same maker. If
  // the identity has no pubkey, the targets keep their order.
  const std::string own = text::ascii_lower(fan_text(*me, "pubkey").value_or(std::string()));
  // Anyone may make a room under any asset name: the owner's own rooms go
  // first, so that a cut at kMaxRooms never leaves them out for a stranger's.
  if (!own.empty())
    std::stable_partition(targets.begin(), targets.end(),
                          [&own](const Target& t) { return t.creator == own; });

  // With 23 targets, the first 20 are posted to and numbers 21 to 23 go to the failed list with
  // this reason. This has to follow the reordering above, or the cut could fall on the owner's
  // rooms.
  if (targets.size() > kMaxRooms) {
    const std::string why = "한 번에 " + std::to_string(kMaxRooms) +
                            "개 방까지만 보냅니다. 이 방은 아직 안 보냈습니다 — 다시 눌러 주세요.";
    for (std::size_t i = kMaxRooms; i < targets.size(); ++i)
      failed.push_back(fan_failure(targets[i], why));
    targets.resize(kMaxRooms);
  }

  // Each target gets one task, in the order of targets. Neither targets nor talk may change or go
  // away before when_all returns, since the answers are matched by position below.
  std::vector<rt::Task<Result<Json>>> posts;
  posts.reserve(targets.size());
  for (const auto& t : targets)
    posts.push_back(fan_post_one(&talk, body, t.room));
  auto answers = co_await rt::when_all(std::move(posts));

  Json sent = Json::array();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    // A failed post affects its own room only; the loop goes on, so rooms already reached are
    // still reported as sent.
    if (!answers[i]) {
      failed.push_back(fan_failure(t, answers[i].error()));
      continue;
    }
    Json entry = Json::object();
    entry["asset"] = t.asset;
    entry["room"] = t.room;
    entry["room_name"] = t.room_name;
    // A post that succeeded counts as sent even if its answer carries no event id; the id is then
    // null.
    const Json* event = fan_member(*answers[i], "event");
    const auto event_id = event ? fan_text(*event, "id") : std::nullopt;
    entry["event"] = event_id ? Json(*event_id) : Json(nullptr);
    sent.push_back(std::move(entry));
  }

  const std::size_t sent_count = sent.size();
  const std::size_t failed_count = failed.size();
  std::string say;
  // failed_count holds refused names, assets without a room, rooms over the limit and failed posts
  // alike, so it can exceed the number of posts that were tried.
  if (failed_count > 0 && sent_count > 0)
    say = std::to_string(sent_count) + "곳에 보내고 " + std::to_string(failed_count) +
          "곳에는 못 보냈습니다. 못 간 곳만 다시 보내시면 됩니다.";
  else if (failed_count > 0)
    say = std::to_string(failed_count) + "곳 모두 못 보냈습니다. 아래 이유를 봐 주세요.";
  else
    say = std::to_string(sent_count) + "곳에 보냈습니다.";

  Json out = Json::object();
  out["sent"] = std::move(sent);
  out["failed"] = std::move(failed);
  out["sent_count"] = sent_count;
  out["failed_count"] = failed_count;
  out["say"] = say;
  out["caveat"] = kCaveat;
  out["limits"] = limits();
  co_return out;
}

rt::Task<Result<Json>> fan_announce(std::vector<std::string> assets, std::string text,
                                    std::optional<std::string> link) {
  // The Talk lives in this coroutine's frame, and the inner call is awaited before the frame ends,
  // so the reference passed on stays valid throughout.
  const Talk talk = talk_of_program();
  co_return co_await fan_announce(std::move(assets), std::move(text), std::move(link), talk);
}

rt::Task<Json> fan_rooms(const Talk& talk) {
  std::vector<std::string> names;
  std::optional<std::string> assets_why;
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  if (!held) {
    // Neither read ends the call when it fails. Its reason is kept, the other read still runs, and
    // groups works with an empty list in its place.
    assets_why = std::move(held.error());
  } else if (held->is_object()) {
    for (const auto& [name, _] : held->items())
      names.push_back(name);
  }

  Json rooms = Json::array();
  std::optional<std::string> rooms_why;
  auto listed = co_await talk.rooms();
  if (!listed) {
    rooms_why = std::move(listed.error());
  } else if (listed->is_array()) {
    rooms = std::move(*listed);
  }

  Json list = groups(names, rooms);
  std::uint64_t with_room = 0;
  for (const auto& g : list) {
    const Json& count = g["room_count"];
    if (count.is_number_integer() && count.get<std::int64_t>() > 0) ++with_room;
  }
  std::string say;
  // The failed asset read is told first: with no names the groups are empty, and the ordinary
  // sentence would wrongly say that the wallet holds nothing.
  if (assets_why)
    say = "자산을 읽지 못했습니다: " + *assets_why +
          "\n노드가 꺼져 있거나 장부를 다시 훑는 중일 수 있습니다. 자산이 없다는 뜻이 아닙니다.";
  else if (rooms_why)
    say = "자산은 " + std::to_string(list.size()) + "개 읽었지만 방 목록을 읽지 못했습니다: " + *rooms_why;
  else
    say = rooms_say(list.size(), with_room);

  Json out = Json::object();
  out["ok"] = !assets_why && !rooms_why;
  out["groups"] = std::move(list);
  out["with_room"] = with_room;
  out["assets_why"] = assets_why ? Json(*assets_why) : Json(nullptr);
  out["rooms_why"] = rooms_why ? Json(*rooms_why) : Json(nullptr);
  out["say"] = say;
  out["limits"] = limits();
  co_return out;
}

rt::Task<Json> fan_rooms() {
  const Talk talk = talk_of_program();
  co_return co_await fan_rooms(talk);
}

std::optional<std::int64_t> holder_count(const Json& answer) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // As in fan_created, unsigned numbers are taken first so that a huge count is capped and does
  // not wrap to a negative one.
  if (answer.is_number_unsigned()) {
    const auto u = answer.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (answer.is_number_integer()) {
    const auto i = answer.get<std::int64_t>();
    // A count of addresses below zero is no count at all.
    if (i < 0) return std::nullopt;
    return i;
  }
  if (answer.is_number_float()) {
    const double d = answer.get<double>();
    if (std::isnan(d)) return 0;
    // The fraction is cut off before the sign test: 3.9 gives 3, and -0.5 gives zero and is
    // accepted, while -1.2 gives -1 and is refused.
    const double whole = std::trunc(d);
    if (whole < 0) return std::nullopt;
    // 2^63 is the first double beyond the signed range.
    if (whole >= 9223372036854775808.0) return kMax;
    return static_cast<std::int64_t>(whole);
  }
  if (answer.is_object()) return static_cast<std::int64_t>(answer.size());
  return std::nullopt;
}

rt::Task<Result<Json>> fan_holders(std::string asset) {
  auto name = norm_asset(asset);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto answer = co_await vezav::call_rpc("listaddressesbyasset", vezav::array_of(*name, true));
  if (!answer) co_return co_await soft_count(*name, "노드가 답하지 않았습니다: " + answer.error());
  // This has to come before counting: holder_count returns nothing for a string, and a
  // switched-off index would otherwise get the soft answer, which tells the owner to wait instead
  // of to change the setting.
  if (answer->is_string()) {
    const auto& said = answer->get_ref<const std::string&>();
    if (said.find(kIndexMarker) != std::string::npos || said.starts_with(kNotFunctional))
      co_return std::unexpected(std::string(kIndexOff));
  }
  const auto holders = holder_count(*answer);
  if (!holders) co_return co_await soft_count(*name, "노드가 숫자로 답하지 않았습니다.");

  Json out = Json::object();
  out["asset"] = *name;
  out["holders"] = *holders;
  out["say"] = *holders > 0 ? *name + " 을(를) 가진 주소가 " + std::to_string(*holders) + "곳입니다."
                            : *name + " 을(를) 가진 주소가 아직 없습니다.";
  out["caveat"] = kHolderCaveat;
  out["privacy"] = kPrivacy;
  out["limits"] = limits();
  co_return out;
}

void register_commands(lib::Table& table) {
  // The names in braces stand in the order of the lambda's parameters, so the two lists must be
  // changed together.
  table.task("fan_rooms", {}, []() -> rt::Task<Result<Json>> { co_return co_await fan_rooms(); });
  table.task("fan_holders", {"asset"}, [](std::string asset) -> rt::Task<Result<Json>> {
    co_return co_await fan_holders(std::move(asset));
  });
  table.task("fan_announce", {"assets", "text", "link"},
             [](std::vector<std::string> assets, std::string text,
                std::optional<std::string> link) -> rt::Task<Result<Json>> {
               co_return co_await fan_announce(std::move(assets), std::move(text), std::move(link));
             });
}

}  // namespace fanclub
