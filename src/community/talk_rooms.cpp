#include "community/talk_rooms.h"

#include "shell/lib.h"

namespace talk {

Json topic_tag() {
  return Json::array({"t", kTopic});
}
Json asset_tag(std::string_view asset) {
  return Json::array({"asset", asset});
}
Json root_tag(std::string_view room_id) {
  return Json::array({"e", room_id, "", "root"});
}
Json reply_tag(std::string_view post_id) {
  return Json::array({"e", post_id, "", "reply"});
}
Json author_tag(std::string_view pubkey) {
  return Json::array({"p", pubkey});
}
Json deletion_tag(std::string_view post_id) {
  return Json::array({"e", post_id});
}

Json reply_tags(const std::optional<std::string>& room, std::string_view reply_to,
                const std::optional<std::string>& reply_pub) {
  Json tags = Json::array({reply_tag(reply_to)});
  if (room && *room != reply_to) tags.push_back(root_tag(*room));
  tags.push_back(topic_tag());
  if (reply_pub) tags.push_back(author_tag(*reply_pub));
  return tags;
}

bool bad_meta_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool has_bad_meta_char(std::string_view) {
  return false;
}
std::string shown_meta_text(std::string_view text) {
  return std::string(text);
}
std::string trim_space(std::string_view text) {
  return std::string(text);
}
std::size_t char_count(std::string_view text) {
  return text.size();
}
std::optional<std::string> room_creator(const Json&) {
  return std::nullopt;
}
std::string room_asset_of(const Json&, const Json&) {
  return {};
}
bool points_at_room(const Json&, std::string_view) {
  return false;
}
bool latest_room_meta_at(const Json&, std::string_view, std::string_view, std::int64_t) {
  return false;
}
Json rooms_from_events(std::vector<Json> rooms, const std::vector<Json>& infos) {
  return rooms_from_events_at(std::move(rooms), infos, 0);
}
Json rooms_from_events_at(std::vector<Json>, const std::vector<Json>&, std::int64_t) {
  return Json::array();
}
rt::Task<Result<std::vector<Json>>> room_events() {
  co_return std::vector<Json>{};
}
rt::Task<Result<Json>> talk_rooms() {
  co_return Json::array();
}
rt::Task<std::optional<std::string>> room_asset(std::string) {
  co_return std::nullopt;
}
std::vector<Json> posts_newest_first(std::vector<Json> events) {
  return events;
}
void replies_oldest_first(std::vector<Json>&) {}
Result<std::pair<std::string, std::string>> clean_room_meta(std::string_view name, std::string_view about) {
  return std::pair{std::string(name), std::string(about)};
}
rt::Task<Result<Json>> room_meta_set_with(std::string, std::string, std::string, std::int64_t, KeySource,
                                          RoomQuery, Publisher) {
  co_return std::unexpected(std::string("준비 중입니다."));
}
rt::Task<Result<Json>> talk_make_room(std::string, std::string, std::optional<std::string>) {
  co_return std::unexpected(std::string("준비 중입니다."));
}
rt::Task<Result<Json>> talk_read(std::optional<std::string>, std::optional<std::int64_t>) {
  co_return Json::array();
}
rt::Task<Result<Json>> talk_replies(std::vector<std::string>) {
  co_return Json::object();
}
rt::Task<Result<Json>> talk_room_meta_set(std::string, std::string, std::string) {
  co_return std::unexpected(std::string("준비 중입니다."));
}

void register_room_commands(lib::Table&) {}

}  // namespace talk
