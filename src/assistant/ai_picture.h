// Roster photos, generated pictures and saving them: the commands
// ai_read_image, ai_image and image_save, and the registration of every
// picture and draft command (ai_promo, ai_debate with them).
//
// Nothing here stores or publishes anything on its own: a read roster goes to
// the page for checking, a picture goes to the page, and a picture reaches the
// disk only at the path the owner just chose in the shell's save dialog.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace ai {

// ---------------------------------------------------------------------------
// Roster photo reading.

inline constexpr std::string_view kRosterPhotoTask = "cert_roster_photo";
// The user text sent with every roster photo.
inline constexpr std::string_view kRosterLine = "이 명단을 표로 옮겨 주세요.";
// Largest photo, decoded.
inline constexpr std::size_t kRosterPhotoLimit = 6'291'456;
inline constexpr std::size_t kRosterEchoChars = 600;
// Followed by two line feeds and the start of what the provider sent.
inline constexpr std::string_view kRosterUnreadable =
    "AI가 명단을 표로 옮기지 못했습니다. 명단이 길면 반씩 나눠 찍어 다시 눌러 보세요.";

// One photo of a paper roster to the one provider named, once: no fallback,
// no retry, no budget permit. The cleaned roster {"rows", "unsure", "why"}
// with the key masked, or the error text. A task other than the roster's
// fails with ai::kUnknownTask before the photo is looked at; the photo's
// refusals come before any key is read.
rt::Task<Result<Json>> ai_read_image(std::string provider, std::string task, std::string image);

// The roster made of a provider's reply text (a code fence allowed), every
// text masked with `key`; or kRosterUnreadable, two line feeds and the start
// of the reply when it holds no roster.
Result<Json> roster_from_reply(std::string_view reply, std::string_view key);

// ---------------------------------------------------------------------------
// Image generation.

inline constexpr std::size_t kImagePromptChars = 1000;
inline constexpr std::string_view kImagePromptEmpty = "어떤 그림인지 적어 주세요.";
inline constexpr std::string_view kImagePromptLong = "설명이 너무 깁니다. 1000자 안으로 줄여 주세요.";
inline constexpr std::string_view kImageNoKey =
    "그림을 만들 수 있는 키(Google 또는 OpenAI)가 없습니다. 설정에서 넣어 주세요.";
// Each follows the provider id.
inline constexpr std::string_view kImageNoPicture = ": 그림이 오지 않았습니다(요청이 거절됐을 수 있어요).";
inline constexpr std::string_view kImageNotPicture = ": 받은 것이 그림 파일이 아니어서 버렸습니다.";

// One picture from Google or OpenAI ("prefer" "openai" asks OpenAI first,
// anything else Google first; a provider without a key is passed over):
// {"provider", "model", "mime", "b64"} with the type recognised from the
// bytes, or the last provider's failure.
rt::Task<Result<Json>> ai_image(std::string prompt, std::optional<std::string> prefer);

// ---------------------------------------------------------------------------
// Saving a picture.

inline constexpr std::size_t kImageSaveLimit = 41'943'040;
inline constexpr std::string_view kImageSaveNotPicture = "그림 파일이 아니어서 저장하지 않았습니다.";
inline constexpr std::string_view kImageSaveUnreadable = "그림을 읽지 못했습니다.";
inline constexpr std::string_view kImageSaveTooBig = "그림이 너무 큽니다.";
// Followed by the system's words.
inline constexpr std::string_view kImageSaveFailed = "저장하지 못했습니다: ";
// The path was not the one the save dialog just gave this window.
inline constexpr std::string_view kImageSaveNotChosen = "저장할 곳을 저장 창에서 다시 골라 주세요.";
// The added extension would replace a file nobody agreed to replace.
inline constexpr std::string_view kImageSaveWouldReplace =
    "같은 이름의 그림 파일이 이미 있어 저장하지 않았습니다. 다른 이름을 골라 주세요.";

// Writes a picture to the path the save dialog just gave `window` (one use):
// the extension of its type is added unless the name already ends in a
// picture extension; the file is written whole or not at all. {"path"}.
Result<Json> image_save(std::string_view window, std::string_view path, std::string_view b64);

// Registers ai_read_image, ai_image, image_save, ai_promo and ai_debate.
void register_picture_commands(lib::Table& table);

}  // namespace ai
