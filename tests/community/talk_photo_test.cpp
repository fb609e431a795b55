// Photo posts: the photo kinds and the names handed to IPFS, the checks made
// before anything leaves the computer, and the whole post against an IPFS API
// double and the relays (and once against the real IPFS daemon).
#include "community/talk_photo.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/four_relays.h"
#include "support/ipfs.h"
#include "support/nostr_oracle.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {
namespace photo_posts {

using doubles::IpfsApiDouble;
using doubles::OnEvent;
using doubles::RelayScript;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kSk = "0000000000000000000000000000000000000000000000000000000000000003";
const std::string kRoom = std::string(64, 'a');
// SetUp scripts the IPFS double to answer an add with this CID whatever bytes arrive, so the
// expected addresses can be written down without hashing the picture.
const std::string kCid = "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ";
// The explicit length of 16 keeps the zero bytes. Built from the bare literal, the string would
// end at the first zero, after 8 bytes, and be too short for photo_kind, which refuses even 11
// bytes of a PNG.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The tests append the file name as it was given, so the refusal for cat.bmp ends in "cat.bmp".
const std::string kPhotosOnly =
    "사진만 보낼 수 있습니다. 보낼 수 있는 것: JPG · PNG · GIF · WEBP · HEIC · AVIF.\n고르신 것: ";
const std::string kNotPhoto = "사진 파일이 아닙니다. 이름은 사진인데 안은 다른 파일이라 보내지 않았습니다.";
// Expected when the peer count is exactly 0. A count that could not be read gets kSayHeldHere
// instead, the same sentence as a count of 3.
const std::string kSayNoPeers =
    "사진을 올렸습니다. 다만 지금 이 컴퓨터가 IPFS 파일창고 그물에 아무와도 이어져 있지 않아, 밖에 계신 분은 "
    "이 "
    "사진을 못 받습니다. 잠시 뒤 다시 확인해 주세요.";
const std::string kSayHeldHere =
    "사진은 지금 이 컴퓨터가 들고 있습니다. 다른 곳에 사본이 생기기 전까지는, 이 컴퓨터를 끄면 상대가 사진을 "
    "못 "
    "볼 수 있습니다.";
const std::string kIpfsOff =
    "사진을 둘 IPFS 파일창고가 꺼져 있습니다. 「켜기」를 눌러 IPFS 파일창고를 켠 다음 다시 보내 주세요. 글은 "
    "지금도 "
    "보낼 수 있습니다.";

// Twelve bytes: `head` at the start, `at4` from byte 4, `at8` from byte 8.
std::string shaped(std::string head, std::string at4 = "", std::string at8 = "") {
  // Each piece replaces as many bytes as it has, so the length stays 12 as long as the pieces fit.
  // RIFF with WEBP gives "RIFF", four zero bytes, "WEBP"; a piece left out leaves zeros in its
  // place.
  std::string b(12, '\0');
  b.replace(0, head.size(), head);
  if (!at4.empty()) b.replace(4, at4.size(), at4);
  if (!at8.empty()) b.replace(8, at8.size(), at8);
  return b;
}

Json bytes_json(const std::string& bytes) {
  Json out = Json::array();
  // The loop variable must be unsigned: where char is signed, the first byte of kPng would become
  // -119 instead of 137, which is not a byte value the command can bind.
  for (unsigned char c : bytes)
    out.push_back(static_cast<int>(c));
  return out;
}

std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The high half of the byte goes first, so 0x89 becomes "89". An unsigned byte also keeps both
    // indexes within 0 to 15.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The extension is only a gate, compared without regard to case. Past it the bytes alone choose
// the type, so PNG bytes called cat.JPG are image/png and a GIF called a.jpeg is image/gif. A
// container such as RIFF or ftyp is not enough by itself; its brand from byte 8 must be a photo
// brand too.
TEST(PhotoKind, the_content_decides_the_type_once_the_name_is_a_photo_name) {
  const struct {
    const char* name;
    std::string file;
    std::string bytes;
    std::string answer;  // the MIME type, or the refusal
  } cases[] = {
      {"jpeg", "a.jpg", shaped("\xFF\xD8\xFF"), "image/jpeg"},
      {"png named JPG", "cat.JPG", kPng, "image/png"},
      {"gif87a", "a.gif", shaped("GIF87a"), "image/gif"},
      {"gif89a", "a.jpeg", shaped("GIF89a"), "image/gif"},
      {"webp", "a.webp", shaped("RIFF", "", "WEBP"), "image/webp"},
      {"riff without webp", "a.webp", shaped("RIFF", "", "WAVE"), kNotPhoto},
      {"avif", "a.avif", shaped("", "ftyp", "avif"), "image/avif"},
      {"avis", "a.heic", shaped("", "ftyp", "avis"), "image/avif"},
      {"heic", "a.HEIF", shaped("", "ftyp", "heic"), "image/heic"},
      {"mif1", "a.heic", shaped("", "ftyp", "mif1"), "image/heic"},
      {"hevs", "a.heic", shaped("", "ftyp", "hevs"), "image/heic"},
      {"other brand", "a.heic", shaped("", "ftyp", "mp42"), kNotPhoto},
      {"bmp name", "cat.bmp", kPng, kPhotosOnly + "cat.bmp"},
      {"no extension", "photo", kPng, kPhotosOnly + "photo"},
      {"a name ending in a dot", "cat.", kPng, kPhotosOnly + "cat."},
      {"11 bytes", "cat.png", kPng.substr(0, 11), kNotPhoto},
      {"text in a png name", "cat.png", "hello, world, this is text", kNotPhoto},
      {"empty", "cat.png", "", "빈 파일입니다. 사진을 다시 골라 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kind = talk::photo_kind(c.file, c.bytes);
    // Type and refusal are folded into one string, so a row that is refused by mistake shows the
    // refusal sentence in the failure message.
    EXPECT_EQ(kind ? *kind : kind.error(), c.answer);
  }
}

TEST(PhotoKind, photos_of_up_to_eight_mebibytes_pass_the_size_check) {
  std::string photo = kPng;
  // Resizing keeps the PNG signature and pads behind it. 8 * 1024 * 1024 = 8,388,608 bytes is the
  // largest size that passes.
  photo.resize(8'388'608, 'x');
  EXPECT_EQ(talk::photo_kind("big.png", photo).value_or("refused"), "image/png");
  photo.push_back('x');
  // One byte over the limit is refused, although the sentence still says 8.0MB because the excess
  // vanishes in the rounding to one decimal.
  const auto over = talk::photo_kind("big.png", photo);
  ASSERT_FALSE(over.has_value());
  EXPECT_THAT(over.error(), StartsWith("사진이 너무 큽니다(8.0MB). 8MB 까지만"));
  // The size is checked before the name: a large file of any name gets it.
  EXPECT_THAT(talk::photo_kind("big.bmp", photo).error(), StartsWith("사진이 너무 큽니다("));
}

// A megabyte here is 1,048,576 bytes: 10,485,760 divided by it is 10.0, and 9,961,472 is 9.5.
TEST(PhotoKind, the_size_sentence_gives_the_size_with_one_decimal) {
  EXPECT_EQ(
      talk::photo_too_large_text(10'485'760),
      "사진이 너무 큽니다(10.0MB). 8MB 까지만 보낼 수 있습니다.\n이 사진은 우리 컴퓨터에서만 나가기 때문에, "
      "이보다 크면 받는 분 화면에서 끝내 안 뜹니다. 사진 크기를 줄여서 다시 보내 주세요.");
  EXPECT_THAT(talk::photo_too_large_text(9'961'472), StartsWith("사진이 너무 큽니다(9.5MB)."));
}

TEST(SafeName, names_lose_what_a_file_name_cannot_hold) {
  // Two different halves show which end is cut: the first 80 characters are 50 a's and 30 b's,
  // while keeping the last 80 would give 30 a's and 50 b's.
  const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"slash, backslash and quote", "a/b\\c\"d.png", "a_b_c_d.png"},
      {"controls", std::string("a\x01\x1f\x7f") + "\u0085b.png", "a____b.png"},
      {"spaces only", "   \u3000 ", "photo"},
      {"empty", "", "photo"},
      {"trimmed", "  cat.png \u3000", "cat.png"},
      // Controls are replaced before the trimming.
      {"a line break at the end", "cat.png \n", "cat.png _"},
      {"100 characters", hundred, hundred.substr(0, 80)},
  };
  // Replacement works on characters, not bytes. U+0085 takes two bytes in UTF-8 but becomes one
  // underscore, so the four controls in the second row give exactly four.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(talk::safe_name(c.in), c.out);
  }
  std::string korean;
  for (int i = 0; i < 90; ++i)
    korean += "가";
  // Each syllable takes 3 bytes, so 80 characters are 240 bytes. A cut at 80 bytes would land
  // inside the 27th syllable and leave broken UTF-8.
  EXPECT_EQ(talk::safe_name(korean), korean.substr(0, 80 * 3));
}

// Runs talk_photo_post against four relay doubles and an IPFS double that starts out healthy with
// three peers. A test rescripts just the answer it is about. Members are built in declaration
// order, so the directories and api_ have to stand before the guards whose initialisers read them.
class PhotoIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A talk key is in place before the command runs, so a post is signed with a known key.
    write_file(app_ / "talkkey.json", R"({"sk":")" + kSk + R"(","from":"seed","path":""})");
    talk::register_photo_commands(table_);
    api_.script("id", answer(R"({"ID":"12D3KooWtest","AgentVersion":"js-ipfs/0.66.1"})"));
    peers(3);
    api_.script("add", answer(R"({"Name":"cat.png","Hash":")" + kCid +
                              R"(","Size":"24"})"
                              "\n"));
  }

  static IpfsApiDouble::Answer answer(std::string body, int status = 200) {
    IpfsApiDouble::Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }
  // Scripting the same endpoint again replaces the earlier answer, so a test can call this after
  // SetUp to change the count from 3.
  void peers(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
      list.push_back(Json{{"Peer", "p" + std::to_string(i)}});
    api_.script("swarm/peers", answer(Json{{"Peers", list}}.dump()));
  }

  lib::Answer photo(Json args) {
    return testing_support::command(table_, "talk_photo_post", std::move(args));
  }

  std::size_t adds() const {
    std::size_t n = 0;
    for (const auto& r : api_.requests())
      if (r.find("/api/v0/add") != std::string::npos) ++n;
    return n;
  }
  // The sum runs over all four relays, so one post sent to each of them counts as 4. The tests
  // here use it to show that nothing was sent.
  std::size_t events_sent() {
    std::size_t n = 0;
    for (auto* relay : relays_.all())
      for (const auto& frame : relay->received())
        if (frame.starts_with("[\"EVENT\"")) ++n;
    return n;
  }

  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  // The trailing slash is deliberate: the expected address has a single slash before "ipfs", so
  // the command must not double it.
  EnvGuard gateway_{"SABLEWICK_PUBLIC_IPFS_URL", "https://gateway.example/"};
  community_testing::FourRelays relays_;
  IpfsApiDouble api_;
  EnvGuard api_port_{"SABLEWICK_IPFS_API_PORT", std::to_string(api_.port())};
  lib::Table table_;
};

TEST_F(PhotoIntegration, a_photo_in_a_room_is_added_and_posted_with_its_media_tags) {
  // 16 + 10 = 26 bytes, while the double's add answer claims a Size of 24. The expected size is
  // 26, so it has to come from the bytes and not from IPFS.
  const std::string picture = kPng + "more bytes";
  const auto answer = photo({{"name", "cat.png"},
                             {"bytes", bytes_json(picture)},
                             {"text", "  우리 고양이 \n"},
                             {"room", kRoom},
                             {"replyTo", nullptr}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(keys_in_order(*answer), (std::vector<std::string>{"event", "sent", "cid", "mime", "size",
                                                              "sha256", "local_url", "url", "peers", "say"}));
  // The expected SHA-256 comes from the oracle script rather than from the code under test. The
  // bytes travel as hex because JSON text cannot carry arbitrary bytes.
  Json ask = Json::object();
  ask["sha256"] = Json::array({hex_of(picture)});
  const std::string sha = oracle::run("talk_text.mjs", ask)["sha256"][0].get<std::string>();
  const std::string url = "https://gateway.example/ipfs/" + kCid;
  EXPECT_EQ((*answer)["cid"], kCid);
  EXPECT_EQ((*answer)["mime"], "image/png");
  EXPECT_EQ((*answer)["size"], picture.size());
  EXPECT_EQ((*answer)["sha256"], sha);
  EXPECT_EQ((*answer)["local_url"], "http://127.0.0.1:8080/ipfs/" + kCid);
  EXPECT_EQ((*answer)["url"], url);
  EXPECT_EQ((*answer)["peers"], 3);
  EXPECT_EQ((*answer)["say"], kSayHeldHere);

  const Json& event = (*answer)["event"];
  EXPECT_EQ(event["kind"], 42);
  EXPECT_EQ(event["content"], "우리 고양이\n" + url);
  // The whole array is compared, so an additional tag or another order fails as well. Each imeta
  // entry is one string with its key and value separated by a space.
  const Json tags = Json::array({Json::array({"e", kRoom, "", "root"}), Json::array({"t", "ravencoin"}),
                                 Json::array({"imeta", "url " + url, "m image/png", "x " + sha,
                                              "size " + std::to_string(picture.size())}),
                                 Json::array({"ipfs", kCid})});
  EXPECT_EQ(event["tags"], tags);
  Json verify = Json::object();
  verify["verify"] = Json::array({event});
  EXPECT_TRUE(oracle::run("nostr.mjs", verify)["verify"][0].get<bool>());
  EXPECT_EQ(relays_.b_.stored().back().dump(), event.dump());

  // One pinned version-0 add of the bytes.
  ASSERT_EQ(adds(), 1u);
  for (const auto& r : api_.requests())
    if (r.find("/api/v0/add") != std::string::npos) {
      EXPECT_THAT(r, HasSubstr("pin=true"));
      EXPECT_THAT(r, HasSubstr("cid-version=0"));
    }
  // Searching for the raw picture proves that the bytes were uploaded unchanged, zeros included,
  // and not in an encoded form.
  bool carried = false;
  for (const auto& body : api_.bodies())
    if (body.find(picture) != std::string::npos) carried = true;
  EXPECT_TRUE(carried);
}

// With no caption there must be no leading line break before the address. With no room the event
// is kind 1 and has no root tag, which leaves four tags: e, t, imeta and ipfs.
TEST_F(PhotoIntegration, a_reply_photo_without_a_caption_is_the_address_alone) {
  const std::string target = std::string(64, 'b');
  peers(0);
  const auto answer = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}, {"replyTo", target}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& event = (*answer)["event"];
  EXPECT_EQ(event["kind"], 1);
  EXPECT_EQ(event["content"], "https://gateway.example/ipfs/" + kCid);
  EXPECT_EQ(event["tags"][0], Json::array({"e", target, "", "reply"}));
  EXPECT_EQ(event["tags"][1], Json::array({"t", "ravencoin"}));
  EXPECT_EQ(event["tags"][2][0], "imeta");
  EXPECT_EQ(event["tags"].size(), 4u);
  EXPECT_EQ((*answer)["peers"], 0);
  EXPECT_EQ((*answer)["say"], kSayNoPeers);
}

// Peer information is advisory. An unreadable swarm/peers answer still lets the post through,
// whereas an unreadable id answer stops it.
TEST_F(PhotoIntegration, an_unknown_peer_count_is_null_and_the_photo_is_said_to_be_held_here) {
  api_.script("swarm/peers", answer("not json"));
  const auto answer = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE((*answer)["peers"].is_null());
  EXPECT_EQ((*answer)["say"], kSayHeldHere);
}

TEST_F(PhotoIntegration, refusals_come_before_ipfs_and_the_relays_are_asked) {
  // 2,000 syllables are 6,000 bytes, so the accepted post at the end shows that the caption limit
  // counts characters. One more letter makes 2,001 and is refused.
  std::string caption_2000;
  for (int i = 0; i < 2000; ++i)
    caption_2000 += "가";
  const struct {
    const char* name;
    Json args;
    std::string refusal;
  } cases[] = {
      {"no keys at all", Json::object(), "보낼 사진이 없습니다."},
      {"a name without bytes", {{"name", "cat.png"}}, "보낼 사진이 없습니다."},
      {"bytes without a name", {{"bytes", bytes_json(kPng)}}, kPhotosOnly + "photo"},
      {"a caption of 2,001 characters",
       {{"name", "cat.png"}, {"bytes", bytes_json(kPng)}, {"text", caption_2000 + "a"}},
       "사진에 붙이는 글이 너무 깁니다. 2000자 아래로 줄여 주세요."},
      {"a path never dropped",
       {{"path", (app_ / "cat.png").string()}, {"bytes", bytes_json(kPng)}},
       "이 파일은 창에 떨어뜨린 것이 아닙니다. 사진을 창에 끌어다 놓거나 「사진 고르기」로 골라 주세요."},
      {"not a photo", {{"name", "cat.png"}, {"bytes", bytes_json("hello there, friend")}}, kNotPhoto},
  };
  // A missing name falls back to "photo", which has no extension and so gets the photos-only
  // refusal. For the path row, the valid bytes beside the path do not rescue it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = photo(c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.refusal);
  }
  // A byte list holding something other than bytes is the shell's argument error.
  const auto mistyped = photo({{"name", "cat.png"}, {"bytes", Json::array({137, 256})}});
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_THAT(mistyped.error(), HasSubstr("bytes"));
  // One check covers every refusal above. It must stay ahead of the accepted post below, which
  // does reach IPFS and the relays.
  EXPECT_TRUE(api_.requests().empty());
  EXPECT_EQ(events_sent(), 0u);

  // 2,000 characters are taken.
  const auto taken = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}, {"text", caption_2000}});
  ASSERT_TRUE(taken.has_value()) << taken.error();
}

TEST_F(PhotoIntegration, a_dropped_path_is_read_and_named_by_its_last_component) {
  const auto file = app_ / "고양이.PNG";
  write_file(file, kPng);
  // Remembering the path is what permits reading it; the same command refuses a path that was
  // never remembered.
  dropbox::remember({file.string()});
  // The bytes and name given beside a path are not used.
  const auto answer = photo({{"path", file.string()}, {"name", "x.gif"}, {"bytes", bytes_json("junk")}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["mime"], "image/png");
  EXPECT_EQ((*answer)["size"], kPng.size());
  bool named = false;
  for (const auto& body : api_.bodies())
    if (body.find(kPng) != std::string::npos) named = true;
  EXPECT_TRUE(named);

  // The file is remembered but never written, so it gets past the dropped-file check and fails on
  // reading.
  const auto gone = app_ / "gone.png";
  dropbox::remember({gone.string()});
  const auto unread = photo({{"path", gone.string()}});
  ASSERT_FALSE(unread.has_value());
  EXPECT_THAT(unread.error(), StartsWith("사진을 읽지 못했습니다: "));
  EXPECT_GT(unread.error().size(), std::string("사진을 읽지 못했습니다: ").size());

  // A file over the limit is refused by its length.
  const auto big = app_ / "big.jpg";
  // These bytes are no JPEG either. Getting the size sentence shows that the length is judged
  // before the content.
  write_file(big, std::string(10'485'760, 'x'));
  dropbox::remember({big.string()});
  const auto large = photo({{"path", big.string()}});
  ASSERT_FALSE(large.has_value());
  EXPECT_THAT(large.error(), StartsWith("사진이 너무 큽니다(10.0MB). 8MB 까지만 보낼 수 있습니다.\n"));
}

TEST_F(PhotoIntegration, an_ipfs_node_that_is_off_stops_the_post_before_the_add) {
  // The first round uses this HTTP 500. The second replaces it with status 200 and broken JSON, so
  // a good status alone does not count as a running node.
  api_.script("id", answer("", 500));
  for (const auto status : {500, 200}) {
    SCOPED_TRACE(status);
    if (status == 200) api_.script("id", answer("[broken"));
    const auto answer = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kIpfsOff);
  }
  // Nothing listens on this port, which adds the case of a connection that cannot be made. The
  // guard ends with the test, before the fixture's own guard for the same variable.
  EnvGuard nowhere{"SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port())};
  const auto answer = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kIpfsOff);
  // The id question itself may reach the double, so the test counts adds instead of expecting no
  // requests.
  EXPECT_EQ(adds(), 0u);
  EXPECT_EQ(events_sent(), 0u);
}

TEST_F(PhotoIntegration, an_asset_room_the_wallet_has_no_share_in_is_refused_before_ipfs_is_asked) {
  // The room is signed by another key than the poster's and stored on all relays, because the
  // command learns from them that the room belongs to SABLE.
  const Json room = nostr_oracle::room(
      "0000000000000000000000000000000000000000000000000000000000000007", "방", "SABLE", 1'700'000'000);
  for (auto* relay : relays_.all())
    relay->store(doubles::RelayJson::parse(room.dump()));
  standin::Node node;
  node.point_program_here(app_.path());
  const auto answer = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}, {"room", room["id"]}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "이 방은 SABLE 을(를) 가진 분들의 방입니다. 아직 갖고 계시지 않습니다.");
  // Not even the id question was sent, so the asset check comes before the first contact with
  // IPFS.
  EXPECT_TRUE(api_.requests().empty());
  EXPECT_EQ(events_sent(), 0u);
}

// At this point the photo is already pinned, so the error has to carry its CID; otherwise the user
// would have no trace of what was uploaded. The single add shows that the upload is not repeated.
TEST_F(PhotoIntegration, a_post_that_fails_after_the_add_names_the_photos_cid) {
  RelayScript refuse;
  refuse.on_event = OnEvent::Refuse;
  for (auto* relay : relays_.all())
    relay->script(refuse);
  const auto answer = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), StartsWith("사진은 올라갔는데(" + kCid + ") 글을 못 보냈습니다: "));
  EXPECT_EQ(adds(), 1u);
}

// The answer is valid JSON but has no Hash. The whole sentence is compared, so the "photo was
// uploaded" prefix of a later failure must not appear.
TEST_F(PhotoIntegration, an_add_answer_without_a_cid_passes_on_the_adds_sentence) {
  api_.script("add", answer("{}\n"));
  const auto answer = photo({{"name", "cat.png"}, {"bytes", bytes_json(kPng)}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "IPFS 파일창고가 해시를 돌려주지 않았습니다");
  EXPECT_EQ(events_sent(), 0u);
}

// The real daemon: the photo ends up pinned under the CID the post names.
class PhotoDaemonIntegration : public ipfs_testing::SharedDaemonTest {};

TEST_F(PhotoDaemonIntegration, the_photo_is_pinned_on_the_node_under_the_posted_cid) {
  TempDir app;
  TempDir home;
  EnvGuard home_env{"HOME", home.path().string()};
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.path().string()};
  write_file(app / "talkkey.json", R"({"sk":")" + kSk + R"(","from":"seed","path":""})");
  community_testing::FourRelays relays;
  lib::Table table;
  talk::register_photo_commands(table);
  const std::string picture = kPng + "a photo held by the daemon";
  const auto answer = testing_support::command(table, "talk_photo_post",
                                               {{"name", "cat.png"}, {"bytes", bytes_json(picture)}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string cid = (*answer)["cid"].get<std::string>();
  // A version-0 CID is the base58 form of a 34-byte SHA-256 multihash, which is 46 characters long
  // and starts with "Qm".
  EXPECT_EQ(cid.size(), 46u);
  EXPECT_THAT(cid, StartsWith("Qm"));
  std::string pins;
  // Asking for recursive pins limits the list to pinned roots, so a block that is merely present
  // on the node would not satisfy the check.
  ASSERT_EQ(ipfs_testing::post(daemon_->api_port(), "/api/v0/pin/ls?type=recursive", &pins), 200);
  EXPECT_THAT(pins, HasSubstr(cid));
  std::string bytes;
  // Reading the CID back proves that it names the picture's own bytes.
  ASSERT_EQ(ipfs_testing::post(daemon_->api_port(), "/api/v0/cat?arg=" + cid, &bytes), 200);
  EXPECT_EQ(bytes, picture);
}

}  // namespace photo_posts
}  // namespace
