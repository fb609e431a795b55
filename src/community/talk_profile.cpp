/*
 * Turns signed relay events into the profile entries shown beside posts, publishes the talk key's
 * own profile and deletion requests, lists the wallet's asset names and reports what can be
 * rebuilt on another computer. Both publishing paths check their input first and then hand a kind,
 * tags and content to sign_and_publish, so a refused name or id is never signed. The asset and
 * recovery paths turn a failed node call into an ordinary answer with a reason, so the caller
 * still has something to show.
 */
#include "community/talk_profile.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/json.h"
#include "common/json_in.h"
#include "community/talk.h"
#include "community/talk_post.h"
#include "community/talk_rooms.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shopkey.h"
#include "wallet/identity.h"
#include "wallet/nostrpub.h"
#include "wallet/relay.h"

namespace talk {
namespace {

// The first `n` code points of a UTF-8 text.
std::string profile_first_chars(std::string_view s, std::size_t n) {
  // A byte of the form 10xxxxxx continues a character, so only the other bytes are counted. The
  // cut falls on the lead byte of character n + 1: for "가나다" (9 bytes) and n = 2, the lead byte at
  // index 6 finds seen == 2 and the first 6 bytes are returned.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return std::string(s.substr(0, i));
      ++seen;
    }
  }
  return std::string(s);
}

// A missing field, a field of another type and a document that is no object all read as empty
// text. That covers the null document an event without text content leaves behind.
std::string profile_text_of(const Json& doc, const char* name) {
  if (!doc.is_object()) return {};
  const auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_hex_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

constexpr std::string_view kSeedHere = "12단어가 있습니다.";
constexpr std::string_view kNotYet = "아직 만들지 않았습니다 — 만들 때 12단어에서 뽑습니다.";
constexpr std::string_view kFromWords = "12단어에서 나왔습니다.";
constexpr std::string_view kRandomOnly = "무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다.";

Json recovery_part(std::string_view what, bool ok, std::string_view why) {
  Json part = Json::object();
  part["what"] = std::string(what);
  part["ok"] = ok;
  part["why"] = std::string(why);
  return part;
}

}  // namespace

Json profiles_from_events(const std::vector<Json>& events) {
  Json out = Json::object();
  for (const Json& event : events) {
    if (!event.is_object()) continue;
    const auto pub = event.find("pubkey");
    if (pub == event.end() || !pub->is_string()) continue;
    // A relay may hand on anything; only what its author signed is shown.
    if (!relay::verify(event)) continue;
    Json content;
    const auto text = event.find("content");
    if (text != event.end() && text->is_string())
      content = json_in::read(text->get_ref<const std::string&>());
    // Trimming comes before the blank check and the cut, so leading spaces do not use up the 40
    // characters.
    std::string name = trim_space(profile_text_of(content, "name"));
    if (name.empty()) continue;
    Json entry = Json::object();
    entry["name"] = profile_first_chars(name, kProfileNameMax);
    entry["about"] = profile_text_of(content, "about");
    entry["picture"] = profile_text_of(content, "picture");
    out[pub->get<std::string>()] = std::move(entry);
  }
  return out;
}

rt::Task<Result<Json>> talk_profiles(std::vector<std::string> pubkeys) {
  std::vector<std::int64_t> kinds(1, kProfileKind);
  auto events = co_await nostrpub::nostr_query_authors(std::move(kinds), std::move(pubkeys), 60);
  if (!events) co_return std::unexpected(events.error());
  co_return profiles_from_events(*events);
}

rt::Task<Result<Json>> talk_profile_set(std::string name, std::string about, std::string picture) {
  // The length is counted after trimming: 40 characters with spaces around them pass, 41 are
  // refused. On the reading side profiles_from_events cuts a long name instead.
  const std::string trimmed = trim_space(name);
  if (trimmed.empty()) co_return std::unexpected(std::string(kNameNeeded));
  if (char_count(trimmed) > kProfileNameMax) co_return std::unexpected(std::string(kNameTooLong));
  Json profile = Json::object();
  profile["name"] = trimmed;
  profile["about"] = trim_space(about);
  profile["picture"] = trim_space(picture);
  // Texts that came through the command reader are valid UTF-8; anything
  // else is shown with U+FFFD rather than failing here.
  std::string content = profile.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto posted = co_await sign_and_publish(kProfileKind, Json::array(), std::move(content),
                                          static_cast<std::int64_t>(now()));
  if (!posted) co_return std::unexpected(posted.error());
  co_return std::move((*posted)["event"]);
}

rt::Task<Result<Json>> talk_delete_request(std::string id) {
  if (!is_hex_id(id)) co_return std::unexpected(std::string(kBadPostId));
  Json tags = Json::array();
  tags.push_back(deletion_tag(id));
  auto posted = co_await sign_and_publish(kDeletionKind, std::move(tags), std::string(),
                                          static_cast<std::int64_t>(now()));
  if (!posted) co_return std::unexpected(posted.error());
  Json answer = Json::object();
  // This ok means that signing and publishing did not fail. Whether a relay carries out the
  // deletion is not known here, and the text in say tells the user so.
  answer["ok"] = true;
  answer["say"] = std::string(kDeleteAsked);
  co_return answer;
}

rt::Task<Result<Json>> talk_my_assets() {
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  Json answer = Json::object();
  // A failed call becomes an answer, not an error: why holds the node's message, and assets is
  // still an array, so readers can walk it in both cases.
  if (!held) {
    answer["ok"] = false;
    answer["why"] = held.error();
    answer["assets"] = Json::array();
    co_return answer;
  }
  std::vector<std::string> names;
  if (held->is_object())
    for (const auto& [name, amount] : held->items())
      names.push_back(name);
  std::sort(names.begin(), names.end());
  answer["ok"] = true;
  answer["assets"] = Json::array();
  for (auto& name : names)
    answer["assets"].push_back(std::move(name));
  co_return answer;
}

Json recovery_status() {
  std::optional<identity::SeedFailure> failure;
  // Both ways of failing end up in failure: an error result keeps its own reason, and an aborted
  // wait counts as OTHER. An unset failure therefore means the words were read.
  try {
    auto words = rt::block(identity::words_async());
    if (!words) failure = words.error();
  } catch (const rt::JobAborted&) {
    failure = identity::SeedFailure{identity::SeedFailure::OTHER};
  }
  const bool seed = !failure;
  const std::string seed_why = seed ? std::string(kSeedHere) : failure->public_error();

  const Json origin = shopkey::shopkey_origin();
  // A recoverable that is true settles it. Otherwise a boolean exists decides: true gives false,
  // as an existing key not known to be recoverable would be lost, and false gives true, as there
  // is nothing to lose yet. With neither field this stays true.
  bool sign_ok = true;
  const Json* recoverable =
      origin.is_object() && origin.contains("recoverable") ? &origin["recoverable"] : nullptr;
  const Json* exists = origin.is_object() && origin.contains("exists") ? &origin["exists"] : nullptr;
  if (recoverable && recoverable->is_boolean() && recoverable->get<bool>())
    sign_ok = true;
  else if (exists && exists->is_boolean())
    sign_ok = !exists->get<bool>();
  std::string sign_why(kNotYet);
  if (origin.is_object() && origin.contains("why") && origin["why"].is_string())
    sign_why = origin["why"].get<std::string>();

  const std::optional<std::string> from = key_file_from();
  // An empty optional compares unequal to any text, so a key not made yet counts as ok and is
  // explained by kNotYet. "seed" gives ok with kFromWords, "random" gives not ok with kRandomOnly.
  const bool talk_ok = from != "random";
  const std::string_view talk_why = !from ? kNotYet : *from == "seed" ? kFromWords : kRandomOnly;

  Json answer = Json::object();
  answer["seed"] = seed;
  answer["seed_why"] = seed_why;
  // The wallet, the shop sign key and the talk name carry the results worked out above. The other
  // three are fixed at true, and their texts name the ledger, the relays and IPFS as the place the
  // data is found.
  Json parts = Json::array();
  parts.push_back(
      recovery_part("지갑 · 돈", seed, "12단어로 만든 지갑이면 어느 기계에서도 같은 주소가 나옵니다."));
  parts.push_back(recovery_part("가진 자산 · 가게", true,
                                "공개 장부에 있습니다. 지갑이 되살아나면 자산도 같이 보입니다."));
  parts.push_back(recovery_part("가게 간판 열쇠", sign_ok, sign_why));
  parts.push_back(recovery_part("대화 이름", talk_ok, talk_why));
  parts.push_back(
      recovery_part("쓴 글 · 방", true, "릴레이에 있습니다. 이름 열쇠가 되살아나면 내 글로 다시 찾습니다."));
  parts.push_back(recovery_part(
      "사진 · 메뉴", true,
      "IPFS 파일창고에 있습니다. 아무도 안 들고 있으면 찾을 수 없게 되니, 이 컴퓨터가 계속 들고 있습니다."));
  answer["parts"] = std::move(parts);
  return answer;
}

void register_profile_commands(lib::Table& table) {
  table.task("talk_profiles", {"pubkeys"},
             [](std::vector<std::string> pubkeys) { return talk_profiles(std::move(pubkeys)); });
  table.task("talk_profile_set", {"name", "about", "picture"},
             [](std::string name, std::string about, std::string picture) {
               return talk_profile_set(std::move(name), std::move(about), std::move(picture));
             });
  table.task("talk_delete_request", {"id"},
             [](std::string id) { return talk_delete_request(std::move(id)); });
  table.task("talk_my_assets", {}, [] { return talk_my_assets(); });
  // Waits for the node's words, so it runs off the delivering thread.
  table.sync_blocking("recovery_status", {}, [] { return Result<Json>(recovery_status()); });
}

}  // namespace talk
