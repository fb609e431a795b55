#include "assistant/ai_picture.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ai_provider_world.h"
#include "assistant/ai_image_data.h"
#include "assistant/ai_models.h"
#include "assistant/ai_text.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "shell/lib.h"
#include "shell/save_grant.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using doubles::ProviderDouble;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0", 4) + "rest of a jpeg";
const std::string kWebpBytes = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + "rest";
const std::string kGifBytes = "GIF89a and the rest of it";

std::string b64(const std::string& bytes) {
  return cert_assets::b64_encode(bytes);
}

// ---------------------------------------------------------------------------
// Recognising pictures.

TEST(GeneratedImages, the_type_comes_from_the_first_bytes) {
  const struct {
    std::string text;
    std::optional<std::string_view> mime;
  } cases[] = {
      {b64(kPngBytes), ai::kMimePng},
      {b64(kJpegBytes), ai::kMimeJpeg},
      {b64(kWebpBytes), ai::kMimeWebp},
      {b64(kGifBytes), std::nullopt},
      {b64(std::string("RIFF\x10\x00\x00\x00WEBX", 12) + "more"), std::nullopt},
      // Sixteen characters decide: a PNG signature there is a PNG whatever follows.
      {b64(kPngBytes).substr(0, 16) + "!!!! not base64", ai::kMimePng},
      {b64(kPngBytes).substr(0, 15), std::nullopt},
      {"iVBORw0KGgo*AAAAAAAA", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::image_mime_ok(c.text), c.mime) << c.text;
}

TEST(GeneratedImages, a_gemini_picture_is_the_first_inline_part_with_text_data) {
  const struct {
    const char* reply;
    std::optional<std::pair<std::string, std::string>> picture;
  } cases[] = {
      {R"({"candidates": [{"content": {"parts": [{"text": "hi"}, {"inlineData": {"mimeType": "image/jpeg", "data": "AAA"}}]}}]})",
       std::pair{"image/jpeg", "AAA"}},
      {R"({"candidates": [{"content": {"parts": [{"inline_data": {"mime_type": "image/webp", "data": "BBB"}}]}}]})",
       std::pair{"image/webp", "BBB"}},
      // No type, or one that is not a text: PNG is assumed.
      {R"({"candidates": [{"content": {"parts": [{"inlineData": {"data": "CCC"}}]}}]})",
       std::pair{"image/png", "CCC"}},
      {R"({"candidates": [{"content": {"parts": [{"inlineData": {"mimeType": 5, "mime_type": "image/jpeg", "data": "D"}}]}}]})",
       std::pair{"image/png", "D"}},
      // A part whose data is not a text is passed over.
      {R"({"candidates": [{"content": {"parts": [{"inlineData": {"data": 7}}, {"inlineData": {"data": "E"}}]}}]})",
       std::pair{"image/png", "E"}},
      // An empty parts list moves on to the next candidate.
      {R"({"candidates": [{"content": {"parts": []}}, {"content": {"parts": [{"inlineData": {"data": "F"}}]}}]})",
       std::pair{"image/png", "F"}},
      // A candidate without content, or without a parts list, ends the search.
      {R"({"candidates": [{"finishReason": "SAFETY"}, {"content": {"parts": [{"inlineData": {"data": "G"}}]}}]})",
       std::nullopt},
      {R"({"candidates": [{"content": {"parts": {}}}, {"content": {"parts": [{"inlineData": {"data": "H"}}]}}]})",
       std::nullopt},
      {R"({"candidates": [{"content": {"parts": [{"text": "only words"}]}}]})", std::nullopt},
      {R"({"candidates": {}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ai::extract_google_image(Json::parse(c.reply));
    ASSERT_EQ(got.has_value(), c.picture.has_value()) << c.reply;
    if (got) {
      EXPECT_EQ(got->mime, c.picture->first) << c.reply;
      EXPECT_EQ(got->b64, c.picture->second) << c.reply;
    }
  }
}

TEST(GeneratedImages, an_openai_picture_is_the_first_b64_json) {
  const auto got =
      ai::extract_openai_image(Json::parse(R"({"data": [{"b64_json": "QQ"}, {"b64_json": "RR"}]})"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mime, "image/png");
  EXPECT_EQ(got->b64, "QQ");
  for (const char* reply :
       {R"({"data": []})", R"({"data": [{"url": "https://x"}]})", R"({"data": [{"b64_json": 1}]})",
        R"({"data": {"b64_json": "QQ"}})", R"({})", R"("QQ")"})
    EXPECT_FALSE(ai::extract_openai_image(Json::parse(reply))) << reply;
}

// ---------------------------------------------------------------------------
// Saving a picture.

class ImageSave : public ::testing::Test {
 protected:
  void SetUp() override { save_grant::clear(); }
  void TearDown() override { save_grant::clear(); }

  // What the shell records when the owner picks `name` in the main window's dialog.
  std::string chosen(const std::string& name, const std::string& window = "main") {
    const std::string path = (dir / name).string();
    save_grant::remember(window, path);
    return path;
  }

  TempDir dir;
};

TEST_F(ImageSave, the_extension_of_the_type_is_added_unless_the_name_has_a_picture_one) {
  const struct {
    const char* name;
    std::string bytes;
    const char* written;
  } cases[] = {
      {"poster", kJpegBytes, "poster.jpg"},
      {"poster.gif", kWebpBytes, "poster.gif.webp"},
      {"poster.PNG", kPngBytes, "poster.PNG"},
      {"poster.jpg", kPngBytes, "poster.jpg"},
      {"poster.JpEg", kJpegBytes, "poster.JpEg"},
      {"poster.webp", kWebpBytes, "poster.webp"},
      {".png", kPngBytes, ".png.png"},
      {"my.poster", kPngBytes, "my.poster.png"},
  };
  for (const auto& c : cases) {
    const auto answer = ai::image_save("main", chosen(c.name), b64(c.bytes));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ((*answer)["path"], (dir / c.written).string()) << c.name;
    EXPECT_EQ(read_file(dir / c.written), c.bytes) << c.name;
  }
}

TEST_F(ImageSave, only_the_path_the_dialog_just_gave_that_window_is_written) {
  const std::string elsewhere = (dir / "elsewhere.png").string();
  // No dialog at all.
  auto answer = ai::image_save("main", elsewhere, b64(kPngBytes));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ai::kImageSaveNotChosen);
  // Another window's choice.
  const std::string theirs = chosen("theirs.png", "zibo-companion");
  answer = ai::image_save("main", theirs, b64(kPngBytes));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ai::kImageSaveNotChosen);
  // Another path than the one chosen, which also uses the choice up.
  const std::string mine = chosen("mine.png");
  answer = ai::image_save("main", elsewhere, b64(kPngBytes));
  ASSERT_FALSE(answer);
  answer = ai::image_save("main", mine, b64(kPngBytes));
  ASSERT_FALSE(answer);
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(theirs));
  // One choice, one write.
  const std::string once = chosen("once.png");
  EXPECT_TRUE(ai::image_save("main", once, b64(kPngBytes)));
  answer = ai::image_save("main", once, b64(kJpegBytes));
  ASSERT_FALSE(answer);
  EXPECT_EQ(read_file(once), kPngBytes);
}

TEST_F(ImageSave, white_space_around_the_chosen_path_is_let_through) {
  const std::string path = chosen("spaced.png");
  ASSERT_TRUE(ai::image_save("main", "  " + path + "\n", b64(kPngBytes)));
  EXPECT_EQ(read_file(path), kPngBytes);
}

TEST_F(ImageSave, an_added_extension_never_replaces_a_file_nobody_chose) {
  write_file(dir / "poster.png", "the owner's older poster");
  const auto answer = ai::image_save("main", chosen("poster"), b64(kPngBytes));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ai::kImageSaveWouldReplace);
  EXPECT_EQ(read_file(dir / "poster.png"), "the owner's older poster");
  EXPECT_FALSE(fs::exists(dir / "poster"));
  // A dangling link at the added name counts as something there.
  fs::create_symlink(dir / "nowhere", dir / "flyer.png");
  EXPECT_FALSE(ai::image_save("main", chosen("flyer"), b64(kPngBytes)));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(ImageSave, a_chosen_name_that_is_a_link_is_replaced_not_written_through) {
  write_file(dir / "precious.txt", "keep me");
  fs::create_symlink(dir / "precious.txt", dir / "picture.png");
  ASSERT_TRUE(ai::image_save("main", chosen("picture.png"), b64(kPngBytes)));
  EXPECT_EQ(read_file(dir / "precious.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / "picture.png"));
  EXPECT_EQ(read_file(dir / "picture.png"), kPngBytes);
}

TEST_F(ImageSave, a_replaced_picture_is_whole_and_gets_the_usual_permissions) {
  write_file(dir / "old.png", "an older picture");
  ASSERT_TRUE(ai::image_save("main", chosen("old.png"), b64(kJpegBytes)));
  EXPECT_EQ(read_file(dir / "old.png"), kJpegBytes);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(testing_support::mode_of(dir / "old.png"), 0666 & ~mask);
  // Nothing but the picture is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ImageSave, what_is_not_a_picture_or_too_big_is_refused_before_any_write) {
  const struct {
    std::string b64;
    std::string_view error;
  } cases[] = {
      {b64(kGifBytes), ai::kImageSaveNotPicture},
      {b64(kPngBytes).substr(0, 15), ai::kImageSaveNotPicture},
      {b64(kPngBytes).substr(0, 16) + "*not base64*", ai::kImageSaveUnreadable},
  };
  for (const auto& c : cases) {
    const std::string path = chosen("refused.png");
    const auto answer = ai::image_save("main", path, c.b64);
    ASSERT_FALSE(answer) << c.b64;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(ImageSave, exactly_40_mib_is_written_and_one_byte_more_is_refused) {
  std::string bytes = kPngBytes;
  bytes.resize(ai::kImageSaveLimit, 'p');
  ASSERT_TRUE(ai::image_save("main", chosen("big.png"), b64(bytes)));
  EXPECT_EQ(fs::file_size(dir / "big.png"), ai::kImageSaveLimit);
  bytes.push_back('p');
  const auto answer = ai::image_save("main", chosen("bigger.png"), b64(bytes));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ai::kImageSaveTooBig);
  EXPECT_FALSE(fs::exists(dir / "bigger.png"));
}

TEST_F(ImageSave, a_write_that_fails_says_why_and_leaves_nothing) {
  const std::string path = chosen("gone/picture.png");
  const auto answer = ai::image_save("main", path, b64(kPngBytes));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(ai::kImageSaveFailed)) << answer.error();
  EXPECT_GT(answer.error().size(), ai::kImageSaveFailed.size());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ImageSave, the_command_knows_the_window_that_asked) {
  const std::string path = chosen("from-page.png");
  const auto& table = lib::commands();
  auto answer =
      testing_support::command(table, "image_save", {{"path", path}, {"b64", b64(kPngBytes)}}, "mini");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ai::kImageSaveNotChosen);
  const std::string again = chosen("from-page.png");
  answer = testing_support::command(table, "image_save", {{"path", again}, {"b64", b64(kPngBytes)}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json({{"path", again}}));
  EXPECT_EQ(table.find("image_save")->kind, lib::Kind::Sync);
  answer = testing_support::command(table, "image_save", {{"path", again}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), lib::missing_key_text("image_save", "b64"));
}

// ---------------------------------------------------------------------------
// Reading a roster photo, against the provider doubles.

const std::string kRosterReply =
    R"({"rows": [{"recipient": "김하나", "course": "요가"}, {}, {"recipient": "이두리", "number": 7}], "unsure": [2], "why": ""})";
const std::string kRosterAnswer =
    R"({"rows":[{"recipient":"김하나","course":"요가","grade":"","date":"","number":"","note":""},)"
    R"({"recipient":"이두리","course":"","grade":"","date":"","number":"7","note":""}],"unsure":[1],"why":""})";

class RosterPhoto : public ::testing::Test {
 protected:
  Result<Json> read(std::string provider, std::string image, std::string task = "cert_roster_photo") {
    return ai_world::run(ai::ai_read_image(std::move(provider), std::move(task), std::move(image)));
  }
  std::size_t asked() { return world.provider.requests().size(); }

  // A small JPEG as the page sends it, and the same bytes as canonical Base64.
  const std::string jpeg = kJpegBytes + "x";
  const std::string jpeg_url = "data:image/jpeg;base64," + b64(jpeg);

  ai_world::World world;
};

TEST_F(RosterPhoto, the_task_photo_and_key_are_refused_in_that_order_before_anything_is_sent) {
  const std::string big(8'388'617, 'A');
  const struct {
    std::string provider;
    std::string task;
    std::string image;
    std::string error;
  } cases[] = {
      {"nobody", "cert_phrases", "not an image", std::string(ai::kUnknownTask)},
      {"anthropic", "Cert_Roster_Photo", jpeg_url, std::string(ai::kUnknownTask)},
      {"nobody", "cert_roster_photo", "data:image/webp;base64," + b64(kWebpBytes),
       "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"anthropic", "cert_roster_photo", "data:image/png;base64," + b64(kJpegBytes),
       "그림 파일이 아니거나 너무 커요."},
      {"anthropic", "cert_roster_photo", "data:image/png;base64,***", "그림을 읽지 못했어요."},
      {"anthropic", "cert_roster_photo", "data:image/jpeg;base64," + big, "그림이 너무 커요(6144KB 까지)."},
      // 8 388 616 characters pass the length check and are held to the byte limit.
      {"anthropic", "cert_roster_photo",
       "data:image/jpeg;base64," + b64(jpeg + std::string(6'291'456, 'j')).substr(0, 8'388'616),
       "그림 파일이 아니거나 너무 커요."},
      {"anthropic", "cert_roster_photo", jpeg_url, "API 키가 저장되어 있지 않습니다. 설정에서 넣어 주세요."},
      {"nobody", "cert_roster_photo", jpeg_url, "알 수 없는 제공자입니다."},
      {"custom", "cert_roster_photo", jpeg_url, "커스텀 제공자가 설정되지 않았습니다."},
  };
  for (const auto& c : cases) {
    const auto answer = read(c.provider, c.image, c.task);
    ASSERT_FALSE(answer) << c.provider << " " << c.task;
    EXPECT_EQ(answer.error(), c.error) << c.provider << " " << c.task << " " << c.image.size();
  }
  EXPECT_EQ(asked(), 0u);
}

TEST_F(RosterPhoto, anthropic_gets_the_photo_first_and_its_rows_are_cleaned) {
  world.save_key("anthropic");
  world.provider.anthropic(doubles::HttpReply::json(ProviderDouble::anthropic_message(kRosterReply)));
  // Base64 without its padding is sent again in the canonical form.
  std::string unpadded = b64(jpeg);
  while (unpadded.ends_with("="))
    unpadded.pop_back();
  ASSERT_NE(unpadded, b64(jpeg));
  const auto answer = read("anthropic", "data:image/jpeg;base64," + unpadded);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), kRosterAnswer);
  const Json body = world.provider.bodies(ProviderDouble::kMessages).at(0);
  EXPECT_EQ(testing_support::keys_in_order(body),
            (std::vector<std::string>{"model", "max_tokens", "system", "messages"}));
  EXPECT_EQ(body["model"], ai::model_for("anthropic"));
  EXPECT_EQ(body["max_tokens"], 4000);
  EXPECT_EQ(body["system"], *ai::instructions("cert_roster_photo"));
  EXPECT_EQ(body["messages"].dump(),
            Json::array(
                {{{"role", "user"},
                  {"content",
                   Json::array(
                       {{{"type", "image"},
                         {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", b64(jpeg)}}}},
                        {{"type", "text"}, {"text", "이 명단을 표로 옮겨 주세요."}}})}}})
                .dump());
}

TEST_F(RosterPhoto, gemini_reads_a_fenced_reply_with_the_photo_first) {
  world.save_key("google");
  const std::string model = ai::model_for("google");
  world.provider.gemini(
      model, doubles::HttpReply::json(ProviderDouble::gemini_content("```json\n" + kRosterReply + "\n```")));
  const std::string png_url = "data:image/png;base64," + b64(kPngBytes);
  const auto answer = read("google", png_url);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), kRosterAnswer);
  const Json body = world.provider.bodies(ProviderDouble::gemini_path(model)).at(0);
  EXPECT_EQ(body["contents"][0]["parts"].dump(),
            Json::array({{{"inline_data", {{"mime_type", "image/png"}, {"data", b64(kPngBytes)}}}},
                         {{"text", "이 명단을 표로 옮겨 주세요."}}})
                .dump());
  EXPECT_EQ(body["generationConfig"].dump(), R"({"responseMimeType":"application/json"})");
}

TEST_F(RosterPhoto, openai_compatible_providers_get_the_line_first_and_a_data_url) {
  world.save_key("openai");
  world.provider.chat(doubles::HttpReply::json(ProviderDouble::chat_completion(kRosterReply)));
  const auto answer = read("openai", jpeg_url);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), kRosterAnswer);
  const Json body = world.provider.bodies(ProviderDouble::chat_path()).at(0);
  EXPECT_EQ(body["messages"][1]["content"].dump(),
            Json::array({{{"type", "text"}, {"text", "이 명단을 표로 옮겨 주세요."}},
                         {{"type", "image_url"}, {"image_url", {{"url", jpeg_url}}}}})
                .dump());
  EXPECT_EQ(body["response_format"].dump(), R"({"type":"json_object"})");
  EXPECT_FALSE(body.contains("max_tokens"));
}

TEST_F(RosterPhoto, a_reply_without_a_roster_says_so_with_its_start) {
  world.save_key("anthropic");
  const struct {
    Json reply;
    std::string tail;
  } cases[] = {
      {ProviderDouble::anthropic_message("사진이 흐려서 읽을 수 없어요."), "사진이 흐려서 읽을 수 없어요."},
      {ProviderDouble::anthropic_message(R"({"names": ["김하나"]})"), R"({"names": ["김하나"]})"},
      {ProviderDouble::anthropic_message(std::string(700, 'a')), std::string(600, 'a')},
      {ProviderDouble::anthropic_message("```json\n" + std::string(650, 'b')),
       "```json\n" + std::string(592, 'b')},
      // No content at all: nothing after the two line feeds.
      {Json{{"id", "msg_1"}, {"type", "message"}}, ""},
  };
  for (const auto& c : cases) {
    world.provider.anthropic(doubles::HttpReply::json(c.reply));
    const auto answer = read("anthropic", jpeg_url);
    ASSERT_FALSE(answer) << c.reply.dump();
    EXPECT_EQ(
        answer.error(),
        "AI가 명단을 표로 옮기지 못했습니다. 명단이 길면 반씩 나눠 찍어 다시 눌러 보세요.\n\n" + c.tail);
  }
}

TEST_F(RosterPhoto, a_reply_that_is_not_a_roster_keeps_its_reason) {
  world.save_key("anthropic");
  world.provider.anthropic(doubles::HttpReply::json(
      ProviderDouble::anthropic_message(R"({"rows": [], "unsure": [], "why": "메뉴판 사진이에요."})")));
  const auto answer = read("anthropic", jpeg_url);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"rows":[],"unsure":[],"why":"메뉴판 사진이에요."})");
}

TEST_F(RosterPhoto, the_key_echoed_back_is_masked_in_rows_and_in_the_failure_text) {
  const std::string key = ai_world::key_of("anthropic");
  world.save_key("anthropic");
  const std::string echo =
      Json{{"rows", Json::array({{{"recipient", "김 " + key}, {"note", key.substr(0, 8) + "!"}}})},
           {"why", "…" + key.substr(key.size() - 8)}}
          .dump();
  world.provider.anthropic(doubles::HttpReply::json(ProviderDouble::anthropic_message(echo)));
  auto answer = read("anthropic", jpeg_url);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["rows"][0]["recipient"], "김 [키 가림]");
  EXPECT_EQ((*answer)["rows"][0]["note"], "[키 가림]!");
  EXPECT_EQ((*answer)["why"], "…[키 가림]");
  world.provider.anthropic(
      doubles::HttpReply::json(ProviderDouble::anthropic_message("no roster, but " + key)));
  answer = read("anthropic", jpeg_url);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().find(key.substr(0, 8)), std::string::npos) << answer.error();
  EXPECT_TRUE(answer.error().ends_with("no roster, but [키 가림]")) << answer.error();
}

TEST_F(RosterPhoto, a_provider_refusal_comes_back_as_its_error_text) {
  world.save_key("anthropic");
  world.provider.anthropic(ProviderDouble::anthropic_error(400, "invalid_request_error", "image too large"));
  const auto answer = read("anthropic", jpeg_url);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "제공자 오류: image too large");
}

TEST_F(RosterPhoto, the_command_is_a_task_that_needs_all_three_texts) {
  const auto* entry = lib::commands().find("ai_read_image");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, lib::Kind::Task);
  const auto answer =
      testing_support::command(lib::commands(), "ai_read_image",
                               {{"provider", nullptr}, {"task", "cert_roster_photo"}, {"image", jpeg_url}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().find("provider") != std::string::npos) << answer.error();
}

// ---------------------------------------------------------------------------
// Making a picture, against the provider doubles.

class ImageMaking : public ::testing::Test {
 protected:
  Result<Json> make(std::string prompt, std::optional<std::string> prefer = std::nullopt) {
    return ai_world::run(ai::ai_image(std::move(prompt), std::move(prefer)));
  }
  std::string gemini_path() { return ProviderDouble::gemini_path(ai::image_model_for("google")); }
  std::string images_path() { return ProviderDouble::images_path(); }
  std::size_t asked() { return world.provider.requests().size(); }

  ai_world::World world;
};

TEST_F(ImageMaking, the_prompt_is_trimmed_and_held_to_1000_characters) {
  world.save_key("google");
  world.provider.gemini(ai::image_model_for("google"),
                        doubles::HttpReply::json(ProviderDouble::gemini_image("image/png", b64(kPngBytes))));
  auto answer = make(" \n\t\u3000 ");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "어떤 그림인지 적어 주세요.");
  std::string longest;
  for (int i = 0; i < 1000; ++i)
    longest += "빛";
  answer = make(longest + "빛");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "설명이 너무 깁니다. 1000자 안으로 줄여 주세요.");
  EXPECT_EQ(asked(), 0u);
  answer = make("  " + longest + "\n");
  ASSERT_TRUE(answer) << answer.error();
  const Json body = world.provider.bodies(gemini_path()).at(0);
  EXPECT_EQ(body.dump(), (Json{{"contents", Json::array({{{"parts", Json::array({{{"text", longest}}})}}})},
                               {"generationConfig", {{"responseModalities", Json::array({"TEXT", "IMAGE"})}}}}
                              .dump()));
}

TEST_F(ImageMaking, without_either_key_nothing_is_asked) {
  world.save_key("anthropic");
  const auto answer = make("포스터", "openai");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "그림을 만들 수 있는 키(Google 또는 OpenAI)가 없습니다. 설정에서 넣어 주세요.");
  EXPECT_EQ(asked(), 0u);
}

TEST_F(ImageMaking, the_preferred_provider_goes_first_and_the_answer_names_the_one_that_drew) {
  world.save_key("google");
  world.save_key("openai");
  world.provider.gemini(ai::image_model_for("google"),
                        doubles::HttpReply::json(ProviderDouble::gemini_image("image/png", b64(kPngBytes))));
  world.provider.images(doubles::HttpReply::json(ProviderDouble::openai_image(b64(kJpegBytes))));
  const struct {
    std::optional<std::string> prefer;
    const char* provider;
  } cases[] = {{"openai", "openai"}, {"google", "google"}, {"anthropic", "google"}, {std::nullopt, "google"}};
  for (const auto& c : cases) {
    const auto answer = make("포스터", c.prefer);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["provider"], c.provider);
  }
  EXPECT_EQ(world.provider.bodies(images_path()).size(), 1u);
  const Json openai = world.provider.bodies(images_path()).at(0);
  EXPECT_EQ(
      openai.dump(),
      (Json{{"model", ai::image_model_for("openai")}, {"prompt", "포스터"}, {"size", "1024x1024"}, {"n", 1}}
           .dump()));
  const auto answer = make("포스터", "openai");
  EXPECT_EQ(answer->dump(), (Json{{"provider", "openai"},
                                  {"model", ai::image_model_for("openai")},
                                  {"mime", "image/jpeg"},
                                  {"b64", b64(kJpegBytes)}}
                                 .dump()));
}

TEST_F(ImageMaking, a_provider_without_a_key_is_passed_over_silently) {
  world.save_key("openai");
  world.provider.images(doubles::HttpReply::json(ProviderDouble::openai_image(b64(kPngBytes))));
  const auto answer = make("포스터");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["provider"], "openai");
  EXPECT_EQ(world.provider.count(gemini_path()), 0u);
}

TEST_F(ImageMaking, the_last_asked_provider_failure_is_the_answer) {
  const std::string key = ai_world::key_of("google");
  world.save_key("google");
  world.provider.gemini(ai::image_model_for("google"),
                        ProviderDouble::gemini_error(400, "bad request for key " + key, "INVALID_ARGUMENT"));
  const auto answer = make("포스터");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "google: bad request for key [키 가림]");
}

TEST_F(ImageMaking, what_is_not_a_picture_fails_that_provider_and_the_next_is_asked) {
  world.save_key("google");
  world.save_key("openai");
  const struct {
    Json gemini;
    Json openai;
    std::string error;
  } cases[] = {
      {ProviderDouble::gemini_content("그릴 수 없어요"), Json{{"data", Json::array()}},
       "openai: 그림이 오지 않았습니다(요청이 거절됐을 수 있어요)."},
      {ProviderDouble::gemini_image("image/gif", b64(kGifBytes)),
       ProviderDouble::openai_image(b64(kGifBytes)), "openai: 받은 것이 그림 파일이 아니어서 버렸습니다."},
      {ProviderDouble::gemini_content("그릴 수 없어요"), ProviderDouble::openai_image(b64(kGifBytes)),
       "openai: 받은 것이 그림 파일이 아니어서 버렸습니다."},
  };
  for (const auto& c : cases) {
    world.provider.gemini(ai::image_model_for("google"), doubles::HttpReply::json(c.gemini));
    world.provider.images(doubles::HttpReply::json(c.openai));
    const auto answer = make("포스터");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // Google's failure alone, when OpenAI draws.
  world.provider.gemini(ai::image_model_for("google"),
                        doubles::HttpReply::json(ProviderDouble::gemini_content("no")));
  world.provider.images(doubles::HttpReply::json(ProviderDouble::openai_image(b64(kWebpBytes))));
  const auto answer = make("포스터");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["provider"], "openai");
  EXPECT_EQ((*answer)["mime"], "image/webp");
}

TEST_F(ImageMaking, the_type_is_the_one_the_bytes_show) {
  world.save_key("google");
  world.provider.gemini(ai::image_model_for("google"),
                        doubles::HttpReply::json(ProviderDouble::gemini_image("image/jpeg", b64(kPngBytes))));
  const auto answer = make("포스터");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["mime"], "image/png");
  EXPECT_EQ((*answer)["b64"], b64(kPngBytes));
}

}  // namespace
