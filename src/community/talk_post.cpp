/*
 * Sends text posts and supplies the room check and base tags that photo posts reuse. talk_post
 * trims and checks the text, lets check_room_hold refuse, builds tags with post_tags and hands all
 * of it to sign_and_publish, which fetches the key, signs and then publishes. Refusals pass up
 * unchanged as sentences for the user.
 */
#include "community/talk_post.h"

#include <utility>

#include "common/json.h"
#include "community/talk.h"
#include "shell/lib.h"
#include "shop/shopkey.h"
#include "wallet/nostrpub.h"

namespace talk {

std::string not_held_text(std::string_view asset) {
  return "이 방은 " + std::string(asset) + " 을(를) 가진 분들의 방입니다. 아직 갖고 계시지 않습니다.";
}

rt::Task<Result<void>> check_room_hold(std::optional<std::string> room) {
  if (!room) co_return Result<void>{};
  const std::optional<std::string> asset = co_await room_asset(*room);
  if (!asset) co_return Result<void>{};
  const Result<bool> held = co_await hold_state(*asset);
  // Only the node's plain "no" refuses: a node that cannot be asked lets the post go.
  if (held && !*held) co_return std::unexpected(not_held_text(*asset));
  co_return Result<void>{};
}

Json post_tags(const std::optional<std::string>& room, const std::optional<std::string>& reply_to,
               const std::optional<std::string>& reply_pub) {
  // reply_tags gets the room as well and its result is final: the root and topic tags below are
  // not added to it.
  if (reply_to) return reply_tags(room, *reply_to, reply_pub);
  Json tags = Json::array();
  if (room) tags.push_back(root_tag(*room));
  tags.push_back(topic_tag());
  return tags;
}

rt::Task<Result<Json>> sign_and_publish(std::int64_t kind, Json tags, std::string content,
                                        std::int64_t created_at) {
  // Moves `tags` out, so it can run only once. Its references stay valid because the coroutine
  // waits for it before going on.
  auto signing = [&]() -> Result<Json> {
    Result<identity::Key> k = key();
    if (!k) return std::unexpected(k.error());
    return shopkey::sign_with(k->span(), kind, std::move(tags), content, created_at);
  };
  Result<Json> event = co_await rt::waiting(std::move(signing));
  if (!event) co_return std::unexpected(event.error());
  // Publishing comes before the event is moved into the answer, so it still sees the full signed
  // event.
  Result<Json> sent = co_await nostrpub::nostr_publish(*event);
  if (!sent) co_return std::unexpected(sent.error());
  Json answer = Json::object();
  answer["event"] = std::move(*event);
  answer["sent"] = std::move(*sent);
  co_return answer;
}

rt::Task<Result<Json>> talk_post(std::string text, std::optional<std::string> room,
                                 std::optional<std::string> reply_to, std::optional<std::string> reply_pub) {
  std::string content = trim_space(text);
  if (content.empty()) co_return std::unexpected(std::string(kNothingToPost));
  if (auto held = co_await check_room_hold(room); !held) co_return std::unexpected(held.error());
  // Measured on the trimmed text: 8000 characters pass, 8001 do not. A room refusal comes first
  // when both apply.
  if (char_count(content) > kPostMax) co_return std::unexpected(std::string(kPostTooLong));
  const std::int64_t kind = room ? kPostKind : kNoteKind;
  Json tags = post_tags(room, reply_to, reply_pub);
  // The time is taken here, before any wait for the key, so the event carries the moment of
  // posting.
  co_return co_await sign_and_publish(kind, std::move(tags), std::move(content),
                                      static_cast<std::int64_t>(now()));
}

void register_post_commands(lib::Table& table) {
  table.task("talk_post", {"text", "room", "replyTo", "replyPub"},
             [](std::string text, std::optional<std::string> room, std::optional<std::string> reply_to,
                std::optional<std::string> reply_pub) {
               return talk_post(std::move(text), std::move(room), std::move(reply_to), std::move(reply_pub));
             });
}

}  // namespace talk
