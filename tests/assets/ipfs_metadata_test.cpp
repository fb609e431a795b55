// The asset metadata document: built from the owner's form, read back for display.
#include "assets/ipfs_metadata.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "assets/upload.h"
#include "common/json.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace metadata_tests {
namespace {

using testing_support::keys_in_order;

Json parse(const char* text) {
  return Json::parse(text);
}

lib::Answer call(const lib::Table& table, const std::string& name, Json args) {
  return testing_support::command(table, name, std::move(args));
}

const Json kNoText = Json(nullptr);

// ---------------------------------------------------------------- building

TEST(BuildMetadata, a_blank_language_entry_is_left_out_and_empty_objects_are_not_written) {
  const Json doc =
      upload::build_metadata("Moon Cake", "", parse(R"({"ko": "  ", "en": "Moon Cake"})"),
                             parse(R"({"ko": "", "en": ""})"), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(doc.dump(), R"({"rip0014":{"metadata":{"asset_data":{"name":"Moon Cake","description":""},)"
                        R"("other_data":{"name_en":"Moon Cake"}}}})");
}

TEST(BuildMetadata, every_field_in_the_stored_order) {
  const Json doc = upload::build_metadata("달빛 떡", "찹쌀로 빚은 떡",
                                          parse(R"({"ko": "달빛 떡", "en": "Moonlight rice cake", "ja": 7})"),
                                          parse(R"({"ko": "찹쌀 떡", "en": "Glutinous rice"})"),
                                          "https://shop.example/cake", "Dalbit Bakery", "떡, 간식");
  EXPECT_EQ(doc.dump(),
            R"({"rip0014":{"metadata":{)"
            R"("asset_data":{"name":"달빛 떡","description":"찹쌀로 빚은 떡","keywords":"떡, 간식"},)"
            R"("admin_data":{"website_url":"https://shop.example/cake","issuer":"Dalbit Bakery"},)"
            R"("other_data":{"name_ko":"달빛 떡","name_en":"Moonlight rice cake",)"
            R"("description_ko":"찹쌀 떡","description_en":"Glutinous rice"}}}})");
}

TEST(BuildMetadata, names_and_descriptions_that_are_not_objects_add_no_language_texts) {
  for (const Json& texts : {Json(nullptr), Json("ko"), Json::array({"a"}), Json(3)}) {
    const Json doc = upload::build_metadata("", "", texts, texts, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(doc.dump(), R"({"rip0014":{"metadata":{"asset_data":{"name":"","description":""}}}})")
        << texts.dump();
  }
}

TEST(BuildMetadata, blank_optional_texts_are_left_out_and_others_are_stored_untrimmed) {
  const struct {
    const char* given;
    bool stored;
  } cases[] = {
      {" 떡 간식 ", true},     {"  ", false}, {"", false}, {"\xE3\x80\x80", false},  // U+3000
      {"\t\n\xC2\xA0", false},                                                       // tab, line feed, U+00A0
      {"\xE2\x80\x83x", true},                                                       // U+2003 then a letter
  };
  for (const auto& c : cases) {
    const Json doc = upload::build_metadata("n", "d", nullptr, nullptr, c.given, c.given, c.given);
    const Json& metadata = doc["rip0014"]["metadata"];
    if (c.stored) {
      EXPECT_EQ(metadata["asset_data"]["keywords"], c.given);
      EXPECT_EQ(metadata["admin_data"]["website_url"], c.given);
      EXPECT_EQ(metadata["admin_data"]["issuer"], c.given);
    } else {
      EXPECT_FALSE(metadata["asset_data"].contains("keywords")) << c.given;
      EXPECT_FALSE(metadata.contains("admin_data")) << c.given;
    }
  }
}

TEST(BuildMetadata, the_command_requires_the_first_four_keys_and_takes_the_others_absent_or_null) {
  lib::Table table;
  upload::register_metadata_commands(table);
  const auto built =
      call(table, "build_metadata",
           parse(R"({"name": "a", "description": "b", "names": {"ko": "가"}, "descriptions": null,
                                    "website": null, "issuer": "Shop"})"));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->dump(), R"({"rip0014":{"metadata":{"asset_data":{"name":"a","description":"b"},)"
                           R"("admin_data":{"issuer":"Shop"},"other_data":{"name_ko":"가"}}}})");

  for (const char* key : {"name", "description", "names", "descriptions"}) {
    Json args = parse(R"({"name": "a", "description": "b", "names": {}, "descriptions": {}})");
    args.erase(key);
    EXPECT_FALSE(call(table, "build_metadata", args)) << key;
  }
  EXPECT_FALSE(call(table, "build_metadata",
                    parse(R"({"name": 1, "description": "b", "names": {}, "descriptions": {}})")));
}

// ---------------------------------------------------------------- reading

Json answer(Json name, Json description, Json icon, Json keywords, Json website, Json issuer,
            Json attachments) {
  Json out = Json::object();
  out["name"] = std::move(name);
  out["description"] = std::move(description);
  out["icon"] = std::move(icon);
  out["keywords"] = std::move(keywords);
  out["website"] = std::move(website);
  out["issuer"] = std::move(issuer);
  out["attachments"] = std::move(attachments);
  return out;
}

TEST(ReadMetadata, answers_the_seven_keys_in_order) {
  const Json got = ipfs::read_metadata(Json::object(), "ko");
  EXPECT_EQ(keys_in_order(got), (std::vector<std::string>{"name", "description", "icon", "keywords",
                                                          "website", "issuer", "attachments"}));
}

TEST(ReadMetadata, shapes_without_a_metadata_object_read_as_nulls) {
  for (const Json& doc : {Json(5), Json::object(), Json("rip0014"), Json::array(), Json(nullptr),
                          parse(R"({"rip0014": {"metadata": 3}})")}) {
    EXPECT_EQ(ipfs::read_metadata(doc, "ko"),
              answer(kNoText, kNoText, kNoText, kNoText, kNoText, kNoText, Json::array()))
        << doc.dump();
  }
}

TEST(ReadMetadata, a_language_text_wins_even_when_empty_and_a_missing_one_falls_back_to_the_plain_text) {
  const Json doc = parse(R"({"rip0014": {"metadata": {
      "asset_data": {"name": "Plain", "description": "Plain words"},
      "other_data": {"name_ko": "한글", "name_en": "", "description_en": 4, "name_": "no language"}}}})");
  const struct {
    const char* lang;
    Json name;
    Json description;
  } cases[] = {
      {"en", "", "Plain words"},  // empty text counts; a number does not
      {"ko", "한글", "Plain words"},      {"ja", "Plain", "Plain words"},
      {"KO", "Plain", "Plain words"},  // the code is used as given
      {"", "no language", "Plain words"},
  };
  for (const auto& c : cases) {
    const Json got = ipfs::read_metadata(doc, c.lang);
    EXPECT_EQ(got["name"], c.name) << c.lang;
    EXPECT_EQ(got["description"], c.description) << c.lang;
  }
}

TEST(ReadMetadata, a_document_without_the_frame_reads_like_a_framed_one) {
  const Json framed = parse(R"({"rip0014": {"metadata": {
      "asset_data": {"name": "Cup", "description": "A cup", "icon": "QmIcon", "keywords": "cup"},
      "admin_data": {"website_url": "https://cup.example", "issuer": "Cups"},
      "other_data": {"name_ko": "컵"}, "ipfs_attachments": ["QmA"]}}})");
  const Json bare = framed["rip0014"]["metadata"];
  const Json want =
      answer("컵", "A cup", "QmIcon", "cup", "https://cup.example", "Cups", parse(R"(["QmA"])"));
  EXPECT_EQ(ipfs::read_metadata(framed, "ko"), want);
  EXPECT_EQ(ipfs::read_metadata(bare, "ko"), want);
  // A "rip0014" without "metadata" leaves the document itself to be read.
  Json half = bare;
  half["rip0014"] = parse(R"({"other": 1})");
  EXPECT_EQ(ipfs::read_metadata(half, "ko"), want);
}

TEST(ReadMetadata, values_of_the_wrong_type_read_as_null_and_attachments_come_back_unchanged) {
  const Json doc = parse(R"({"asset_data": {"name": 1, "icon": {"x": 1}, "keywords": ["a"]},
      "admin_data": {"website_url": false, "issuer": null},
      "ipfs_attachments": {"cover": "QmCover", "n": [1, 2]}})");
  EXPECT_EQ(ipfs::read_metadata(doc, "ko"), answer(kNoText, kNoText, kNoText, kNoText, kNoText, kNoText,
                                                   parse(R"({"cover": "QmCover", "n": [1, 2]})")));
}

TEST(ReadMetadata, reads_back_what_was_built) {
  const Json doc =
      upload::build_metadata("Tea", "Green tea", parse(R"({"ko": "녹차", "en": "Green Tea"})"),
                             parse(R"({"ko": "보성 녹차"})"), "https://tea.example", "Tea House", " leaf ");
  EXPECT_EQ(ipfs::read_metadata(doc, "ko"), answer("녹차", "보성 녹차", kNoText, " leaf ",
                                                   "https://tea.example", "Tea House", Json::array()));
  EXPECT_EQ(ipfs::read_metadata(doc, "en"), answer("Green Tea", "Green tea", kNoText, " leaf ",
                                                   "https://tea.example", "Tea House", Json::array()));
  EXPECT_EQ(ipfs::read_metadata(doc, "zh"),
            answer("Tea", "Green tea", kNoText, " leaf ", "https://tea.example", "Tea House", Json::array()));
}

TEST(ReadMetadata, the_command_takes_doc_and_lang) {
  lib::Table table;
  ipfs::register_metadata_commands(table);
  const auto got =
      call(table, "read_metadata", parse(R"({"doc": {"asset_data": {"name": "N"}}, "lang": "ko"})"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["name"], "N");
  EXPECT_FALSE(call(table, "read_metadata", parse(R"({"doc": {}})")));
}

}  // namespace
}  // namespace metadata_tests
