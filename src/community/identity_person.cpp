/*
 * Shows the owner which key of the recovery words serves what, and moves the talk name between the
 * person key and the legacy talk key. The status and both moves start from both_keys_async, which
 * derives the two keys off the I/O threads. Status only compares public keys and asks the relays,
 * while a move checks the key on disk against its target and ends in talk::install_key. Adoption
 * publishes signed link events before it installs, so it can still stop with the disk key
 * untouched; restoring publishes nothing. Failures reach the owner as finished sentences.
 */
#include "community/identity_person.h"

#include <optional>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "community/talk.h"
#include "shell/lib.h"
#include "shop/shopkey.h"
#include "wallet/nostrpub.h"

namespace identity {

// The person path and the talk tag shown here are the constants both_keys_async derives with, so
// changing one changes the table and the keys together.
Json identity_paths() {
  const auto row = [](std::string path, const char* what, const char* who, const char* note) {
    Json r = Json::object();
    r["path"] = std::move(path);
    r["what"] = what;
    r["who"] = who;
    r["note"] = note;
    return r;
  };
  // The escaped bytes are the UTF-8 form of the middle dot. The space after them also ends the hex
  // escape, which would otherwise swallow a following hex digit.
  const auto tagged = [](std::string_view tag) {
    return "SHA256(\"" + std::string(tag) + "\" \xC2\xB7 12단어)";
  };
  Json rows = Json::array();
  rows.push_back(row("m/44'/175'/0'/0/*", "돈 · 받는 주소", "레이븐코어 · 웹 지갑 (BIP44 표준)",
                     "우리가 정하는 값이 아닙니다. 손대지 않습니다."));
  rows.push_back(row(std::string(kPersonPath), "사람 — 대화 · 쪽지 · 이름표",
                     "웹 지갑이 이미 쓰던 자리 · 이제 이 앱도 같은 자리",
                     "12단어만 있으면 어느 기계에서도 같은 이름이 나옵니다."));
  rows.push_back(
      row(std::string(kArtistPath), "아티스트 이름 — 자산에 박히는 열쇠", "이 앱의 「내 소개」",
          "이 공개키가 공개 장부 자산에 박힙니다. 대화용 사람 열쇠와 일부러 나눴습니다 — 같이 쓰면 "
          "개인 대화와 아티스트 이름이 영원히 묶입니다."));
  rows.push_back(row(std::string(kStorePath), "가게 간판 (v2)", "아직 아무도 안 씀",
                     "지금 가게는 옛 방식 열쇠를 쓰고 그 공개키가 공개 장부에 박혀 있습니다. 옮기려면 "
                     "재발행(100 RVN)이 필요합니다."));
  rows.push_back(row(tagged(kTalkTag), "옛 대화 열쇠", "0.1.32 ~ 이 판 이전에 만든 이름",
                     "지우지 않습니다. 이 이름으로 쓴 글이 세계 릴레이에 남아 있습니다."));
  rows.push_back(row(tagged(shopkey::kShopTag), "가게 간판 (v1 · 지금 쓰는 것)", "지금 모든 가게",
                     "12단어에서 나오므로 복구는 됩니다. 표준 경로가 아닐 뿐입니다."));
  Json out = Json::object();
  out["seed"] = "BIP39 표준 (PBKDF2-HMAC-SHA512, 2048회)";
  out["rows"] = std::move(rows);
  out["hardening"] =
      "계정 자리(7')가 경화라 대화 열쇠가 새도 돈은 안전합니다. 마지막 두 자리는 웹 지갑에 맞추느라 경화가 "
      "아닙니다 — 그래서 확장공개키를 어디에도 내보내지 않습니다.";
  return out;
}

// A failure to get the words is passed on as it is. A seed or person key that cannot be derived
// becomes SeedFailure::OTHER.
rt::Task<std::expected<PersonKeys, SeedFailure>> both_keys_async() {
  auto words = co_await words_async();
  if (!words) co_return std::unexpected(words.error());
  // 2048 HMAC rounds: off the I/O threads.
  const Words* w = &*words;
  auto job = [w]() -> std::optional<PersonKeys> {
    const auto seed = seed_from_words(w->words, w->passphrase);
    if (!seed) return std::nullopt;
    auto person = derive(*seed, kPersonPath);
    if (!person) return std::nullopt;
    // An empty legacy key does not fail the job: the status then shows null for it, and only the
    // restore command refuses.
    return PersonKeys{*person, shopkey::derive_with(kTalkTag, w->words, w->passphrase)};
  };
  auto keys = co_await rt::blocking(std::move(job));
  if (!keys) co_return std::unexpected(SeedFailure{SeedFailure::OTHER});
  co_return std::move(*keys);
}

namespace {

// Handed to talk::install_key as the path of a restored legacy key, where adoption hands over
// kPersonPath. The restore answer shows the owner kLegacyLabel instead.
constexpr std::string_view kLegacyFilePath = "legacy-talkkey-v1";
constexpr std::string_view kLegacyLabel = "SHA256(\"ZULTO-DIRAD-TALKKEY-v1\" · 12단어)";
constexpr std::string_view kShopNote =
    "가게 간판 열쇠는 옮기지 않습니다. 그 공개키가 공개 장부에 박혀 있어서, "
    "바꾸려면 자산 재발행(100 RVN)이 필요합니다. 지금 열쇠도 12단어에서 나오므로 복구는 됩니다.";
constexpr std::string_view kLinkAlt = "nostr key migration announcement";

// The x-only public key in hex, or nothing when the key is refused.
std::optional<std::string> pub_hex(std::span<const std::uint8_t, 32> key) {
  auto pub = shopkey::xonly(key);
  if (!pub) return std::nullopt;
  return hex::encode(*pub);
}

// Keeps the member in the answer as null when there is no value. The status also uses it for the
// seed error, which is a sentence and not hex.
Json hex_or_null(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The "p" tag names the other key, so each of the two link notes points at the name the other one
// is signed with.
Json link_tags(const std::string& other) {
  Json tags = Json::array();
  tags.push_back(Json::array({"p", other}));
  tags.push_back(Json::array({"t", "ravencoin"}));
  tags.push_back(Json::array({"alt", kLinkAlt}));
  return tags;
}

// Signs one event and hands it to every relay; the event when a relay took it.
rt::Task<std::optional<Json>> sign_and_publish(Key key, std::int64_t kind, Json tags, std::string content) {
  auto event = shopkey::sign_with(key, kind, std::move(tags), content, now());
  if (!event) co_return std::nullopt;
  // Publishing consumes its argument, so a copy goes out and the signed event stays here to be
  // returned once a relay took it.
  Json copy = *event;
  auto published = co_await nostrpub::nostr_publish(std::move(copy));
  if (!published) co_return std::nullopt;
  co_return std::move(*event);
}

}  // namespace

// Each event succeeds or fails alone, so the answer holds zero to three of them. If the relays
// refuse the old key's note but take the new key's note and the profile, two come back.
rt::Task<std::vector<Json>> publish_link(std::optional<Key> old_key, Key new_key) {
  std::vector<Json> published;
  if (!old_key) co_return published;
  const auto old_pub = pub_hex(*old_key);
  const auto new_pub = pub_hex(new_key);
  // Each note quotes the other name, so both public keys are needed before either is signed.
  if (old_pub && new_pub) {
    auto a = co_await sign_and_publish(*old_key, 1, link_tags(*new_pub),
                                       "이 이름은 " + *new_pub + " 로 옮겼습니다. 같은 사람입니다.");
    if (a) published.push_back(std::move(*a));
    auto b = co_await sign_and_publish(new_key, 1, link_tags(*old_pub),
                                       "이 이름은 예전에 " + *old_pub + " 였습니다. 같은 사람입니다.");
    if (b) published.push_back(std::move(*b));
  }
  // Carrying the profile needs only the old public key, to ask the relays for its kind 0 events
  // (Nostr profile metadata).
  if (!old_pub) co_return published;
  std::vector<std::int64_t> kinds{0};
  std::vector<std::string> authors{*old_pub};
  auto profiles = co_await nostrpub::nostr_query_authors(std::move(kinds), std::move(authors), 5);
  if (!profiles) co_return published;
  // Takes the first answer whose content is text and not blank, signs that content with the new
  // key and stops, whether or not a relay took it. The old event's tags are not carried over.
  for (const Json& profile : *profiles) {
    auto it = profile.is_object() ? profile.find("content") : profile.end();
    if (!profile.is_object() || it == profile.end() || !it->is_string()) continue;
    const std::string content = it->get<std::string>();
    if (text::is_blank(content)) continue;
    auto carried = co_await sign_and_publish(new_key, 0, Json::array(), content);
    if (carried) published.push_back(std::move(*carried));
    break;
  }
  co_return published;
}

// Works from the disk key to the keys of the words and then to the relays. A step that gives
// nothing leaves its optional empty, which the answer shows as null, so later steps must test
// before they read.
rt::Task<Json> identity_status() {
  const auto disk = talk::key_on_disk();
  std::optional<std::string> now_pub;
  if (disk) now_pub = pub_hex(disk->key);

  std::optional<std::string> canonical_pub;
  std::optional<std::string> legacy_pub;
  std::optional<std::string> seed_error;
  auto keys = co_await both_keys_async();
  if (!keys) {
    seed_error = keys.error().public_error();
  } else {
    canonical_pub = pub_hex(keys->person);
    if (keys->legacy_talk) legacy_pub = pub_hex(*keys->legacy_talk);
  }

  // Three states: posts found, none found, or unknown. It stays unknown when the relay query
  // fails, and also when the question is not asked because a key is missing or the current name
  // already is the legacy one.
  std::optional<bool> has_history;
  if (now_pub && legacy_pub && *now_pub != *legacy_pub) {
    // Nostr profile metadata, short text notes and channel messages: an event of one of these
    // kinds counts as history.
    std::vector<std::int64_t> kinds{0, 1, 42};
    std::vector<std::string> authors{*legacy_pub};
    auto found = co_await nostrpub::nostr_query_authors(std::move(kinds), std::move(authors), 5);
    if (found) has_history = !found->empty();
  }

  Json now_part = Json::object();
  now_part["pubkey"] = hex_or_null(now_pub);
  now_part["path"] = disk ? disk->path : std::string();
  now_part["from"] = disk ? disk->from : std::string("none");
  Json canonical = Json::object();
  canonical["pubkey"] = hex_or_null(canonical_pub);
  canonical["path"] = std::string(kPersonPath);
  Json legacy = Json::object();
  legacy["pubkey"] = hex_or_null(legacy_pub);
  legacy["path"] = std::string(kLegacyLabel);
  legacy["has_history"] = has_history ? Json(*has_history) : Json(nullptr);
  legacy["history_why"] = !has_history ? "릴레이에 물어보지 못했습니다 — 있는지 없는지 모릅니다."
                          : *has_history ? "옛 이름으로 쓴 글이 릴레이에 있습니다."
                                         : "옛 이름으로 쓴 글을 릴레이에서 못 찾았습니다.";
  // Has a value exactly when both public keys are known. The advice chain below deals with a
  // missing one first, which is what makes its read of *same valid.
  std::optional<bool> same;
  if (now_pub && canonical_pub) same = *now_pub == *canonical_pub;

  // The order of the branches matters: no person key, no current name, equal names, then two kinds
  // of different name. "seed" marks a name drawn from the words in another way; what is left is
  // treated as random and beyond recovery by the words.
  std::string advice;
  if (!canonical_pub) {
    // The words may have been read while the person key gave no public key. Then there is no
    // seed_error and the general sentence stands in.
    advice = seed_error ? *seed_error : std::string(SeedFailure{SeedFailure::OTHER}.sentence());
  } else if (!now_pub) {
    advice =
        "아직 이야기 이름이 없습니다. "
        "처음 글을 쓸 때 12단어에서 만들어지고, 그때부터 폰·웹 지갑과 같은 사람이 됩니다.";
  } else if (*same) {
    advice =
        "이 컴퓨터의 이름과 폰·웹 지갑의 이름이 같습니다. 12단어만 있으면 어디서나 이 사람으로 돌아옵니다.";
  } else if (disk && disk->from == "seed") {
    advice =
        "이 컴퓨터의 이름이 폰·웹 지갑과 다릅니다. 옛 방식으로 뽑은 이름이기 때문입니다. "
        "옮기면 하나가 되고, 옛 이름과 새 이름을 잇는 글을 양쪽 열쇠로 서명해 남깁니다. "
        "옛 열쇠 파일은 지우지 않습니다.";
  } else {
    advice =
        "이 이름은 무작위로 만들어져서 12단어로는 되살릴 수 없습니다. "
        "옮기면 12단어로 되살아나지만, 옛 이름으로 쓴 글은 옛 이름에 남습니다 — "
        "옮길 때 「이 글도 나다」를 양쪽 열쇠로 서명해 남깁니다.";
  }

  Json status = Json::object();
  status["now"] = std::move(now_part);
  status["canonical"] = std::move(canonical);
  status["legacy"] = std::move(legacy);
  status["same_as_wallet"] = same ? Json(*same) : Json(nullptr);
  status["advice"] = advice;
  status["seed_error"] = hex_or_null(seed_error);
  status["shop"] = shopkey::shopkey_origin();
  status["shop_note"] = std::string(kShopNote);
  co_return status;
}

// Derives, compares, publishes and installs in that order. Each refusal before install_key leaves
// the key on disk as it was, though link events that relays already took stay published.
rt::Task<Result<Json>> identity_adopt_person_key() {
  auto keys = co_await both_keys_async();
  if (!keys) co_return std::unexpected(keys.error().public_error());
  const auto new_pub = shopkey::xonly(keys->person);
  if (!new_pub) co_return std::unexpected(new_pub.error());
  // Asked before install_key, so it tells of the earlier file. "kept" goes by this file and "note"
  // by whether a key came out of it, so the two sentences are chosen separately.
  const bool had_file = talk::key_file_exists();
  const auto disk = talk::key_on_disk();
  std::optional<std::string> old_pub;
  std::optional<Key> old_key;
  if (disk) {
    const auto pub = shopkey::xonly(disk->key);
    if (!pub) co_return std::unexpected(pub.error());
    if (*pub == *new_pub) {
      co_return std::unexpected(
          std::string("이미 폰·웹 지갑과 같은 이름을 쓰고 있습니다. 바꿀 것이 없습니다."));
    }
    old_pub = hex::encode(*pub);
    old_key = disk->key;
  }
  const auto linked = co_await publish_link(old_key, keys->person);
  // publish_link also answers empty when there is no old key, and that is no failure. With an old
  // key, one event taken by a relay is enough to go on.
  if (old_key && linked.empty()) {
    co_return std::unexpected(
        std::string("옛 이름과 새 이름을 잇는 글을 릴레이에 올리지 못했습니다. "
                    "그래서 **아무것도 바꾸지 않았습니다.** 인터넷이 연결됐는지 보고 다시 눌러 주세요."));
  }
  auto installed = talk::install_key(keys->person, "seed", kPersonPath);
  if (!installed) co_return std::unexpected(installed.error());

  Json answer = Json::object();
  answer["pubkey"] = *installed;
  answer["path"] = std::string(kPersonPath);
  answer["old_pubkey"] = hex_or_null(old_pub);
  // Counts the carried profile too: two link notes and a profile give 3, and a first name with no
  // old key gives 0.
  answer["linked"] = linked.size();
  // Without an earlier key there was nothing to link, and without an earlier
  // file nothing was set aside: the sentences say what really happened.
  answer["kept"] = had_file ? "옛 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다."
                            : "이 컴퓨터에는 전에 쓰던 이야기 열쇠 파일이 없어서 옆에 남길 것이 없었습니다.";
  answer["note"] =
      old_key ? "이제 이 컴퓨터와 폰·웹 지갑이 같은 사람입니다. 옛 이름으로 쓴 글은 옛 이름에 그대로 "
                "남아 있고, 두 이름을 잇는 글을 양쪽 열쇠로 서명해 릴레이에 남겼습니다."
              : "이제 이 컴퓨터와 폰·웹 지갑이 같은 사람입니다. 이 컴퓨터에서 전에 쓰던 이름이 없어서 "
                "이을 글은 올리지 않았습니다.";
  co_return answer;
}

// Needs no relay, since it publishes nothing. The comparison with the disk key comes before the
// install, so a second press is refused instead of setting aside a file that holds the same key.
rt::Task<Result<Json>> identity_restore_legacy_key() {
  auto keys = co_await both_keys_async();
  if (!keys) co_return std::unexpected(keys.error().public_error());
  // The words were read but gave no legacy key, so the owner gets the general sentence.
  if (!keys->legacy_talk) co_return std::unexpected(SeedFailure{SeedFailure::OTHER}.public_error());
  const auto legacy_pub = shopkey::xonly(*keys->legacy_talk);
  if (!legacy_pub) co_return std::unexpected(legacy_pub.error());
  const bool had_file = talk::key_file_exists();
  if (const auto disk = talk::key_on_disk()) {
    const auto pub = shopkey::xonly(disk->key);
    if (!pub) co_return std::unexpected(pub.error());
    if (*pub == *legacy_pub)
      co_return std::unexpected(std::string("이미 옛 이름을 쓰고 있습니다. 바꿀 것이 없습니다."));
  }
  auto installed = talk::install_key(*keys->legacy_talk, "seed", kLegacyFilePath);
  if (!installed) co_return std::unexpected(installed.error());
  Json answer = Json::object();
  answer["pubkey"] = *installed;
  answer["path"] = std::string(kLegacyLabel);
  answer["kept"] = had_file ? "직전 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다."
                            : "이 컴퓨터에는 전에 쓰던 이야기 열쇠 파일이 없어서 옆에 남길 것이 없었습니다.";
  answer["note"] =
      "옛 이름으로 돌아왔습니다. 폰·웹 지갑에서는 다른 이름으로 보입니다 — "
      "하나로 합치려면 「이름 합치기」를 눌러 주세요.";
  co_return answer;
}

// identity_paths only builds a table and can answer at once. The other three are coroutines
// because they wait for the words.
void register_commands(lib::Table& table) {
  table.sync("identity_paths", {}, [] { return identity_paths(); });
  table.task("identity_status", {}, [] { return identity_status(); });
  table.task("identity_adopt_person_key", {}, [] { return identity_adopt_person_key(); });
  table.task("identity_restore_legacy_key", {}, [] { return identity_restore_legacy_key(); });
}

}  // namespace identity
