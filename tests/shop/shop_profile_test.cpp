// The shop profile document: building it from the owner's entries, reading
// another shop's document back into a directory row (links, pictures and
// identifiers from outside cleaned), and the shop list's profile step against
// a gateway double.
#include "shop/shop_profile.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/loopback_server.h"
#include "node/vezav.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Identifiers as IPFS prints them: the empty folder (v0) and a v1 folder.
constexpr const char* kCidV0 = "QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3Nn";
constexpr const char* kCidV1 = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
// with_key stores this as "sk" in shopkey.json, and the expected nostr_pubkey is derived from it.
// Being fixed, it gives the same document on every run.
constexpr const char* kSecretKey = "7f7214f54b9d3cf6fc3f0d55392826736fa01f5109ea820a83ec9812bfbac0a9";

// A data folder with no node anywhere, so the signboard key comes only from its file.
class ProfileFiles : public ::testing::Test {
 protected:
  // The limits are shared by the whole process, so TearDown puts the defaults back for the tests
  // that follow.
  void SetUp() override { vezav::set_limits_for_tests({.moving = 2s, .other = 2s}); }
  void TearDown() override { vezav::set_limits_for_tests({}); }

  // The least a shop fills in: Korean texts and an address. With no "en" entry the main name comes
  // from "ko", and tests change single entries from here.
  shop::ProfileEntries entries() const {
    shop::ProfileEntries e;
    e.display_names = Json{{"ko", "가게"}};
    e.descriptions = Json{{"ko", "맛있는 커피"}};
    e.payment_address = "RAddr";
    return e;
  }
  void with_key() const {
    write_file(app / "shopkey.json", std::string(R"({"sk": ")") + kSecretKey + R"("})");
  }

  // The order of these members matters. The path and both environment guards are built from tmp,
  // and since members are destroyed in reverse, the guards are gone before the folder they point
  // to.
  TempDir tmp;
  fs::path app = tmp / "app";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
};

// Both sides are compared as dumped text, so the order of keys and the exact spacing of values
// count as well as the content.
TEST_F(ProfileFiles, the_document_holds_every_entry_in_its_place_and_order) {
  with_key();
  // The expected key is asked from shopkey rather than written out, so this test checks where the
  // key is placed and not how it is derived.
  const auto pub = shopkey::shop_pubkey();
  ASSERT_TRUE(pub) << pub.error();
  auto e = entries();
  // A blank "ja" and a "zh" that is not text get no name key of their own. "en" is present, so it
  // supplies the main name.
  e.display_names = Json{{"ko", "가게"}, {"en", "Cafe"}, {"ja", "  "}, {"zh", 5}};
  // Descriptions keep their surrounding spaces, as the icon below does, whereas photos_cid and
  // order_url are trimmed.
  e.descriptions = Json{{"ko", " 커피 "}};
  e.location = "서울";
  e.lat = 37.5;
  e.lon = 127.0;
  e.phone = "010";
  // pickup is left untouched, yet the document must still say false: both flags are always
  // written.
  e.delivery = true;
  e.menu_cid = kCidV0;
  e.icon = " icon ";
  e.photos_cid = "  Qmphotos  ";
  e.order_url = "  https://order.example/x  ";
  const Json want = Json::parse(R"({"rip0014":{"metadata":{
    "asset_data":{"name":"Cafe","description":" 커피 ","type":"shop","icon":" icon ","photos_cid":"Qmphotos"},
    "other_data":{"name_ko":"가게","name_en":"Cafe","description_ko":" 커피 ","zulto_shop":true,
      "payment_address":"RAddr","nostr_pubkey":")" +
                                *pub + R"(","delivery":true,"pickup":false,
      "location":"서울","lat":37.5,"lon":127.0,"phone":"010","menu_cid":")" +
                                kCidV0 + R"(",
      "order_url":"https://order.example/x"}}}})");
  EXPECT_EQ(shop::build_shop_profile(e).dump(), want.dump());
}

// For the main name it matters whether "en" exists, not whether it is filled: {"ko": "가게", "en":
// ""} gives "" and not "가게", though the blank text gets no name_en key. Coordinates are written
// only as a pair, blank optional texts are left out, and the payment address is written even when
// blank.
TEST_F(ProfileFiles, the_main_name_and_optional_entries_follow_their_rules) {
  with_key();
  const struct {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(shop::ProfileEntries&);
    const char* pointer;
    // Json("") and nullopt are different expectations: the key is there with an empty text, or it
    // is not there at all.
    std::optional<Json> want;  // nothing: the key is left out
  } cases[] = {
      {"blank en wins over ko",
       [](auto& e) {
         e.display_names = Json{{"ko", "가게"}, {"en", ""}};
       },
       "/rip0014/metadata/asset_data/name", Json("")},
      {"blank en writes no name key",
       [](auto& e) {
         e.display_names = Json{{"ko", "가게"}, {"en", ""}};
       },
       "/rip0014/metadata/other_data/name_en", std::nullopt},
      {"only ko", [](auto&) {}, "/rip0014/metadata/asset_data/name", Json("가게")},
      {"names not an object", [](auto& e) { e.display_names = Json::array({"가게"}); },
       "/rip0014/metadata/asset_data/name", Json("")},
      {"names not an object, no keys", [](auto& e) { e.display_names = "가게"; },
       "/rip0014/metadata/other_data/name_ko", std::nullopt},
      {"en not a text",
       [](auto& e) {
         e.display_names = Json{{"ko", "가게"}, {"en", 1}};
       },
       "/rip0014/metadata/asset_data/name", Json("")},
      {"lat alone", [](auto& e) { e.lat = 37.5; }, "/rip0014/metadata/other_data/lat", std::nullopt},
      {"lon alone", [](auto& e) { e.lon = 127.0; }, "/rip0014/metadata/other_data/lon", std::nullopt},
      {"blank location", [](auto& e) { e.location = "   "; }, "/rip0014/metadata/other_data/location",
       std::nullopt},
      {"blank phone", [](auto& e) { e.phone = " \t"; }, "/rip0014/metadata/other_data/phone", std::nullopt},
      {"blank menu", [](auto& e) { e.menu_cid = " "; }, "/rip0014/metadata/other_data/menu_cid",
       std::nullopt},
      {"blank icon", [](auto& e) { e.icon = "  "; }, "/rip0014/metadata/asset_data/icon", std::nullopt},
      {"blank photos", [](auto& e) { e.photos_cid = ""; }, "/rip0014/metadata/asset_data/photos_cid",
       std::nullopt},
      {"blank address kept", [](auto& e) { e.payment_address = " "; },
       "/rip0014/metadata/other_data/payment_address", Json(" ")},
      {"plain web link", [](auto& e) { e.order_url = "http://shop.example"; },
       "/rip0014/metadata/other_data/order_url", Json("http://shop.example")},
      {"capital scheme", [](auto& e) { e.order_url = "HTTPS://shop.example"; },
       "/rip0014/metadata/other_data/order_url", std::nullopt},
      {"other scheme", [](auto& e) { e.order_url = "javascript:alert(1)"; },
       "/rip0014/metadata/other_data/order_url", std::nullopt},
      {"bare host", [](auto& e) { e.order_url = "shop.example"; }, "/rip0014/metadata/other_data/order_url",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = entries();
    // Each case starts from fresh entries, so no change carries over into the next one.
    c.change(e);
    const Json doc = shop::build_shop_profile(e);
    const Json::json_pointer at(c.pointer);
    if (c.want) {
      ASSERT_TRUE(doc.contains(at)) << doc.dump();
      EXPECT_EQ(doc.at(at), *c.want);
    } else {
      EXPECT_FALSE(doc.contains(at)) << doc.dump();
    }
  }
}

// A missing key file and one cut off in the middle are treated alike: the profile is still built
// and only nostr_pubkey is left out.
TEST_F(ProfileFiles, without_a_usable_signboard_key_the_document_has_no_key) {
  // The cast gives both elements the type const char*; a bare nullptr beside a string literal
  // would leave the loop without a common type.
  for (const char* file : {static_cast<const char*>(nullptr), "{\"sk\": "}) {
    SCOPED_TRACE(file ? file : "no file");
    // Removing a file that does not exist is no error for fs::remove, so the first round passes
    // here too.
    fs::remove(app / "shopkey.json");
    if (file) write_file(app / "shopkey.json", file);
    const Json other = shop::build_shop_profile(entries())["rip0014"]["metadata"]["other_data"];
    EXPECT_FALSE(other.contains("nostr_pubkey")) << other.dump();
    EXPECT_EQ(other["zulto_shop"], true);
  }
}

// Nulls stand for entries not given, so "location" must not show up as a key. "phone" is not sent
// at all, and the command has to accept that as well.
TEST_F(ProfileFiles, the_command_reads_its_camel_case_arguments) {
  with_key();
  const auto answer = testing_support::command("build_shop_profile", Json{{"displayNames", {{"ko", "가게"}}},
                                                                          {"descriptions", {{"ko", "설명"}}},
                                                                          {"paymentAddress", "RAddr"},
                                                                          {"location", nullptr},
                                                                          {"lat", 1.5},
                                                                          {"lon", 2.5},
                                                                          {"delivery", false},
                                                                          {"pickup", true},
                                                                          {"menuCid", nullptr},
                                                                          {"icon", "i"},
                                                                          {"photosCid", nullptr},
                                                                          {"orderUrl", "https://o.example"}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& other = (*answer)["rip0014"]["metadata"]["other_data"];
  EXPECT_EQ(other["pickup"], true);
  EXPECT_EQ(other["lat"], 1.5);
  EXPECT_EQ(other["order_url"], "https://o.example");
  EXPECT_EQ((*answer)["rip0014"]["metadata"]["asset_data"]["icon"], "i");
  EXPECT_FALSE(other.contains("location"));
}

// The command gives the same result as normalize_shop_name: trimmed, upper-cased, the space turned
// into "_" and the prefix added.
TEST(ShopAssetName, the_command_answers_the_candidate_name) {
  const auto answer = testing_support::command("shop_asset_name", Json{{"input", " my cafe "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "SW.S.MY_CAFE");
}

// ---------------------------------------------------------------------------
// Reading another shop's document

Json row(const char* asset) {
  // The same five keys, in the same order, as the rows of shops_from_listings; merge_profile puts
  // its own keys after them.
  return Json{{"asset", asset}, {"ipfs_hash", kCidV0}, {"units", 8}, {"reissuable", 1}, {"block", 5}};
}

// Wraps the two parts in the nesting that build_shop_profile writes. Either part may be something
// other than an object, which the test of odd shapes uses.
Json document(Json asset_data, Json other_data) {
  return Json{
      {"rip0014",
       {{"metadata", {{"asset_data", std::move(asset_data)}, {"other_data", std::move(other_data)}}}}}};
}

// The short title is the trimmed asset name without its SW.S. or SHOP. prefix and with "_" turned
// into spaces. A name with neither prefix just loses its underscores, and an asset that is not
// text gives an empty title.
TEST(MergeProfile, without_a_document_the_row_is_offline_with_the_short_title) {
  const struct {
    Json asset;
    const char* title;
  } cases[] = {{"SW.S.MY_CAFE", "MY CAFE"},
               {" SHOP.OLD_ONE ", "OLD ONE"},
               {"SHOP.", ""},
               {"OTHER_X", "OTHER X"},
               {5, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset.dump());
    Json r = row("x");
    r["asset"] = c.asset;
    // Starting from a copy of the row requires the original keys to stay in front and unchanged: "
    // SHOP.OLD_ONE " keeps its spaces in "asset" although the title is trimmed.
    Json want = r;
    want["profile_ok"] = false;
    want["offline"] = true;
    want["title"] = c.title;
    want["menu_count"] = 0;
    EXPECT_EQ(shop::merge_profile(r, std::nullopt).dump(), want.dump());
  }
}

// Values from outside are taken only in their proper type. The text "127" gives a null lon, "yes"
// counts as false for pickup, and an empty phone becomes null. menu_count is the length of the
// menu array, here 3. Texts in other languages are copied only for known languages and when not
// blank, so name_fr and the blank description_ja disappear.
TEST(MergeProfile, a_document_adds_every_field_in_order_trimmed) {
  const Json doc = document({{"name", "  Cafe  "},
                             {"description", " 좋은 곳 "},
                             {"icon", std::string(" ") + kCidV1 + "/icon.jpg "}},
                            {{"payment_address", " RAddr "},
                             {"location", "서울"},
                             {"phone", ""},
                             {"menu_cid", kCidV0},
                             {"order_url", " https://o.example "},
                             {"nostr_pubkey", "ab"},
                             {"delivery", true},
                             {"pickup", "yes"},
                             {"zulto_shop", true},
                             {"lat", 37},
                             {"lon", "127"},
                             {"menu", {1, 2, 3}},
                             {"name_en", " Cafe "},
                             {"name_ko", "가게"},
                             {"description_ja", " "},
                             {"name_fr", "Café"},
                             {"description_zh", "咖啡"}});
  // The whole number 37 is expected back as 37.0, a difference visible only because dumped texts
  // are compared. name_ko comes before name_en although the document lists them the other way
  // round, so the order is the program's own.
  const Json want = Json::parse(std::string(R"({"asset":"SW.S.CAFE","ipfs_hash":")") + kCidV0 +
                                R"(","units":8,"reissuable":1,"block":5,
    "profile_ok":true,"offline":false,"name":"Cafe","title":"Cafe","description":"좋은 곳",
    "icon":")" + kCidV1 + R"(/icon.jpg","menu_count":3,
    "payment_address":"RAddr","location":"서울","phone":null,"menu_cid":")" +
                                kCidV0 +
                                R"(","order_url":"https://o.example","nostr_pubkey":"ab",
    "delivery":true,"pickup":false,"zulto_shop":true,"lat":37.0,"lon":null,
    "name_ko":"가게","name_en":"Cafe","description_zh":"咖啡"})");
  EXPECT_EQ(shop::merge_profile(row("SW.S.CAFE"), doc).dump(), want.dump());
}

// profile_ok says that a document was read, not that it held anything useful. Compare the nullopt
// case above, where the same row is offline. With no usable name, "name" is null and the title
// falls back to the short asset name.
TEST(MergeProfile, a_document_of_another_shape_still_counts_as_read) {
  for (const Json& doc : {Json::object(), Json::array({1}), Json("text"), document("x", 5),
                          document({{"name", "   "}}, Json::object())}) {
    SCOPED_TRACE(doc.dump());
    const Json merged = shop::merge_profile(row("SW.S.MY_CAFE"), doc);
    EXPECT_EQ(merged["profile_ok"], true);
    EXPECT_EQ(merged["offline"], false);
    EXPECT_TRUE(merged["name"].is_null());
    EXPECT_EQ(merged["title"], "MY CAFE");
    EXPECT_EQ(merged["description"], "");
    EXPECT_EQ(merged["delivery"], false);
    EXPECT_EQ(merged["zulto_shop"], false);
    EXPECT_TRUE(merged["lat"].is_null());
    // Language keys are left out when there is nothing to say, unlike the fixed fields, which are
    // present with null, false or an empty text.
    EXPECT_FALSE(merged.contains("name_ko"));
  }
}

// Another shop's document reaches the phones and the desk: what it carries as
// a link, a picture or an identifier must not run anything or steer the gateway.
TEST(MergeProfile, script_and_unsafe_addresses_from_another_shop_are_dropped) {
  // The rules differ by field. An icon may be an https address with a host, a base64 picture of an
  // accepted type, or an identifier with a plain path behind it. An order link may also use http,
  // since the last order_url row keeps its address. menu_cid must be an identifier alone, so even
  // "/x" after a valid one drops it. A refused value becomes null and is not repaired.
  const struct {
    const char* field;  // "icon" lives in asset_data, the others in other_data
    std::string value;
    Json want;
  } cases[] = {
      {"icon", "javascript:alert(document.cookie)", nullptr},
      {"icon", " JavaScript:alert(1)", nullptr},
      {"icon", "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", nullptr},
      {"icon", "data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+", nullptr},
      {"icon", "data:image/png,<svg onload=alert(1)>", nullptr},
      {"icon", "data:image/png;base64,abc\"><script>", nullptr},
      {"icon", "http://tracker.example/p.png", nullptr},
      {"icon", "https://x.example/a.png\" onerror=\"alert(1)", nullptr},
      {"icon", "https:///a.png", nullptr},
      {"icon", "Qmnotacid/icon.jpg", nullptr},
      {"icon", std::string(kCidV0) + "/../../api/v0/shutdown", nullptr},
      {"icon", std::string(kCidV0) + "/icon.jpg?x=1", nullptr},
      {"icon", "https://cdn.example/shop/icon.png", "https://cdn.example/shop/icon.png"},
      {"icon", "data:image/jpeg;base64,/9j/4AAQSkZJRg==", "data:image/jpeg;base64,/9j/4AAQSkZJRg=="},
      {"icon", "data:image/webp;base64,UklGRg==", "data:image/webp;base64,UklGRg=="},
      {"icon", kCidV0, kCidV0},
      {"icon", std::string(kCidV1) + "/img/icon.jpg", std::string(kCidV1) + "/img/icon.jpg"},
      {"order_url", "javascript:alert(1)", nullptr},
      {"order_url", "data:text/html,<script>alert(1)</script>", nullptr},
      {"order_url", "vbscript:msgbox", nullptr},
      {"order_url", "//evil.example", nullptr},
      {"order_url", "http://shop.example/order", "http://shop.example/order"},
      {"menu_cid", "../../api/v0/shutdown", nullptr},
      {"menu_cid", std::string(kCidV0) + "/x", nullptr},
      {"menu_cid", "QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3N0", nullptr},
      {"menu_cid", kCidV1, kCidV1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    // Only the part that holds the field under test is filled, so nothing else in the document can
    // affect the result.
    const bool in_asset = std::string(c.field) == "icon";
    const Json doc = document(in_asset ? Json{{c.field, c.value}} : Json::object(),
                              in_asset ? Json::object() : Json{{c.field, c.value}});
    EXPECT_EQ(shop::merge_profile(row("SW.S.CAFE"), doc)[c.field], c.want);
  }
}

// The whole text must be one identifier: a missing character, an extra one, a path or a query
// behind it all fail. The base32 form passes in lower or in upper case but not mixed. In the
// hexadecimal form the version after the "f" has to be 1, so "f01..." passes and "f02..." fails.
TEST(ContentIds, only_well_formed_identifiers_pass) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {kCidV0, true},
      {"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", true},
      {kCidV1, true},
      {"BAFYBEIGDYRZT5SFP7UDM7HU76UH7Y26NF3EFUYLQABF3OCLGTQY55FBZDI", true},
      {"f01701220c3c4733ec8affd06cf9e9ff50ffc6bcd2ec85a6170004bb709669c31de94391a", true},
      {"", false},
      {"Qm", false},
      {"QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3N", false},   // one character short
      {"QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3N0", false},  // "0" is not base58
      {"QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3Nn/", false},
      {"bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzd", false},  // multihash cut short
      {"bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdia", false},
      {"bafyBEIGdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", false},  // mixed case
      {"bafy..igdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", false},
      {"f02701220c3c4733ec8affd06cf9e9ff50ffc6bcd2ec85a6170004bb709669c31de94391a", false},  // version 2
      {"../ipfs/" + std::string(kCidV0), false},
      {std::string(kCidV0) + "?x", false},
      {"x" + std::string(kCidV1).substr(1), false},
      {std::string(300, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shop::is_content_id(c.text), c.ok);
  }
}

// ---------------------------------------------------------------------------
// The profile step against a gateway double

// Serves "/ipfs/<id>" from a table of scripted answers; 404 for the rest.
class GatewayDouble : public doubles::LoopbackServer {
 public:
  // An entry without a status answers 200.
  struct Answer {
    int status = 200;
    std::string body;
  };
  // The server starts in the constructor's body, when the table, the mutex and the list of targets
  // already exist; serve() uses all three.
  explicit GatewayDouble(std::map<std::string, Answer> answers) : answers_(std::move(answers)) { start(); }
  // Stopping has to happen here and not be left to the base class: by the time the base destructor
  // runs, the members serve() works with are already destroyed.
  ~GatewayDouble() override { stop(); }

  // Returns a copy made under the lock, so the caller can sort and compare it while the server is
  // still running.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // Handles one request per connection: read the headers, note the target, send the scripted
  // answer and release the socket. A request body is not read, as nothing here depends on one.
  void serve(int fd) override {
    std::string head;
    char buf[4096];
    // The headers may arrive in several pieces. Searching the whole collected text each time also
    // finds an end mark split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // The client closed or the read failed before the headers were complete; nothing is recorded
      // for such a connection.
      if (n <= 0) return release(fd);
      head.append(buf, static_cast<std::size_t>(n));
    }
    const auto first = head.substr(0, head.find("\r\n"));
    // The target lies between the first and the last space of the request line. In "GET /ipfs/x
    // HTTP/1.1" these are at 3 and 11, so 11 - 3 - 1 = 7 characters are taken from position 4:
    // "/ipfs/x".
    const auto target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    {
      // The target is noted before the answer goes out, so a caller that has received its answer
      // will find it in targets(). The lock is dropped before the slow sending begins.
      std::lock_guard lock(mutex_);
      targets_.push_back(target);
    }
    // An unknown target is answered like any other and stays in the list, so a request that should
    // not have been made is still noticed.
    Answer a{404, "not found"};
    if (const auto it = answers_.find(target); it != answers_.end()) a = it->second;
    // Content-Length is the true size of the body, so the client can tell an oversized document
    // from this header or by counting what it reads.
    const std::string reply =
        "HTTP/1.1 " + std::to_string(a.status) +
        " Scripted\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(a.body.size()) +
        "\r\nConnection: close\r\n\r\n" + a.body;
    std::size_t sent = 0;
    // One send may take only part of a large reply, so the loop continues from where the last one
    // ended.
    while (sent < reply.size()) {
      // MSG_NOSIGNAL turns a hang-up by the client into an error return; otherwise SIGPIPE could
      // end the whole test program, for instance when a client gives up on the oversized body.
      const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    release(fd);
  }

  std::map<std::string, Answer> answers_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

// A valid v1 identifier for each of a few documents, distinct from the others.
constexpr const char* kCidBig = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
constexpr const char* kCidLimit = "f01701220c3c4733ec8affd06cf9e9ff50ffc6bcd2ec85a6170004bb709669c31de94391a";

// A JSON text of exactly `size` bytes.
std::string json_of_size(std::size_t size) {
  // The opening takes 8 bytes and the closing quote and brace 2, so a size of 262144 is filled
  // with 262134 letters. The size must be at least 10, because the subtraction is unsigned.
  const std::string head = R"({"pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// Follows ten rows through the profile step. Four carry identifiers and are fetched; the other six
// must end offline without any request. The failing answers are chosen to isolate one cause each:
// status 500 comes with a perfectly good document, and the oversized body is valid JSON just one
// byte over the limit of 262144, which itself is still accepted.
TEST(ShopProfiles, rows_are_fetched_only_for_identifiers_merged_and_sorted) {
  const std::string good = document({{"name", "Cafe"}}, Json::object()).dump();
  GatewayDouble gateway({
      {std::string("/ipfs/") + kCidV0, {200, good}},
      {std::string("/ipfs/") + kCidV1, {500, good}},
      {std::string("/ipfs/") + kCidBig, {200, json_of_size(262145)}},
      {std::string("/ipfs/") + kCidLimit, {200, json_of_size(262144)}},
      {"/ipfs/QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3Nn", {200, good}},
  });
  // Points the program at the double, whose port is known only once it is running.
  EnvGuard port("SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway.port()));
  auto r = [](const char* asset, Json hash) {
    return Json{{"asset", asset}, {"ipfs_hash", std::move(hash)}};
  };
  // The rows are given out of order, so the sorted result cannot come from simply keeping the
  // input order. The last row has no asset at all; it must survive the merge and sorts first, as
  // an empty name.
  std::vector<Json> rows = {
      r("SW.S.ZED", kCidV0),
      r("SW.S.BAD_STATUS", kCidV1),
      r("SW.S.TOO_BIG", kCidBig),
      r("SW.S.AT_LIMIT", kCidLimit),
      r("SW.S.SLASH", std::string(kCidV0) + "/x"),
      r("SW.S.DOTS", "../" + std::string(kCidV0)),
      r("SW.S.MISSING", nullptr),
      r("SW.S.EMPTY", ""),
      r("SW.S.NOT_A_CID", "not-a-cid"),
      Json{{"ipfs_hash", nullptr}},
  };
  const auto merged = rt::block(shop::shop_profiles(rows));
  std::vector<std::string> order;
  std::map<std::string, bool> ok;
  for (const auto& m : merged) {
    // The default covers the row without an asset, which is expected as "" at the front of the
    // order.
    const std::string asset = m.value("asset", "");
    order.push_back(asset);
    ok[asset] = m["profile_ok"].get<bool>();
    // The two flags must be exact opposites in every row, whether or not it was fetched.
    EXPECT_EQ(m["offline"], !m["profile_ok"].get<bool>()) << m.dump();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"", "SW.S.AT_LIMIT", "SW.S.BAD_STATUS", "SW.S.DOTS",
                                             "SW.S.EMPTY", "SW.S.MISSING", "SW.S.NOT_A_CID", "SW.S.SLASH",
                                             "SW.S.TOO_BIG", "SW.S.ZED"}));
  EXPECT_TRUE(ok["SW.S.ZED"]);
  // The document at the limit holds nothing but padding and still counts as read, in line with the
  // merge test for documents of another shape.
  EXPECT_TRUE(ok["SW.S.AT_LIMIT"]);
  for (const char* offline : {"SW.S.BAD_STATUS", "SW.S.TOO_BIG", "SW.S.SLASH", "SW.S.DOTS", "SW.S.MISSING",
                              "SW.S.EMPTY", "SW.S.NOT_A_CID"}) {
    EXPECT_FALSE(ok[offline]) << offline;
  }
  // SW.S.ZED sorts last, and its title is the name from the fetched document; without one it would
  // be "ZED".
  EXPECT_EQ(merged.back()["title"], "Cafe");
  // Only identifiers ever reached the gateway.
  auto targets = gateway.targets();
  // The order in which requests arrive is not part of the check, so both lists are sorted before
  // they are compared.
  std::sort(targets.begin(), targets.end());
  std::vector<std::string> want = {std::string("/ipfs/") + kCidV0, std::string("/ipfs/") + kCidV1,
                                   std::string("/ipfs/") + kCidBig, std::string("/ipfs/") + kCidLimit};
  std::sort(want.begin(), want.end());
  // Equal lists also mean that each identifier was requested exactly once, with no second try
  // after the 500.
  EXPECT_EQ(targets, want);
}

// Two different failures must look the same to the reader of the list: a 200 answer whose JSON
// breaks off, and a port where nothing listens. In both cases the row is kept, marked offline and
// titled from its asset name, and the call itself does not fail.
TEST(ShopProfiles, an_unreachable_gateway_or_an_unreadable_body_leaves_the_row_offline) {
  GatewayDouble gateway(
      {{"/ipfs/BAFYBEIGDYRZT5SFP7UDM7HU76UH7Y26NF3EFUYLQABF3OCLGTQY55FBZDI", {200, "{\"rip0014\":"}}});
  const auto closed = std::to_string(standin::free_port());
  for (const std::string& port : {std::to_string(gateway.port()), closed}) {
    SCOPED_TRACE(port);
    EnvGuard setting("SABLEWICK_IPFS_GATEWAY_PORT", port);
    // The upper-case identifier must be requested exactly as written: the double compares targets
    // letter by letter, so a lower-cased one would get a 404 instead of the broken body.
    const auto merged = rt::block(shop::shop_profiles(
        {Json{{"asset", "SW.S.CAFE"},
              {"ipfs_hash", "BAFYBEIGDYRZT5SFP7UDM7HU76UH7Y26NF3EFUYLQABF3OCLGTQY55FBZDI"}}}));
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0]["profile_ok"], false);
    EXPECT_EQ(merged[0]["offline"], true);
    EXPECT_EQ(merged[0]["title"], "CAFE");
  }
}

}  // namespace
