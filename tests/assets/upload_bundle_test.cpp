// Asset folders: the parts sent against a scripted API, the folder hash
// taken from the answer, the refusals before anything is sent, the asset and
// menu pages, and (Integration) the folder CIDs a real daemon gives against an
// independent UnixFS importer.
#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/ipfs.h"
#include "assets/upload.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/text.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/call_text.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace upload_bundle_test {
namespace {

using doubles::IpfsApiDouble;
using testing_support::EnvGuard;
using Mode = IpfsApiDouble::Mode;

// Compared whole in the test of the folder hash, so a change of wording in the command has to be
// made here as well. The single-file add has a sentence of its own, without the word for folder.
constexpr const char* kNoFolderHash = "IPFS 파일창고가 폴더 해시를 돌려주지 않았습니다";

// The constructor reads api.port() while it sets up port. That works because members are built in
// the order they are declared, so api must stay above port. On the way out port goes first, and
// the variable stops naming the double before the double itself is gone.
struct Api {
  Api() : port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port())) {}
  IpfsApiDouble api;
  EnvGuard port;
};

// Gives a complete 200 answer unless told otherwise. Tests that need headers or trailers change
// the returned value before they script it.
IpfsApiDouble::Answer answer(std::string text, int status = 200, Mode mode = Mode::Whole) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(text);
  a.mode = mode;
  return a;
}

// What a daemon answers for a folder add: the entries, then the unnamed wrapper.
const std::string kFolderAnswer = R"({"Name":"photos_01.jpg","Hash":"QmFile1","Size":"11"})"
                                  "\n"
                                  R"({"Name":"metadata.json","Hash":"QmFile2","Size":"40"})"
                                  "\n"
                                  R"({"Name":"","Hash":"QmFolder","Size":"200"})"
                                  "\n";

// Goes through the command table rather than calling the upload function directly, so the reading
// of the arguments is under test too. Refusals of malformed arguments can only be seen this way.
// The table is built anew for each call and nothing registered carries over.
lib::Answer call(Json args) {
  lib::Table table;
  upload::register_bundle_commands(table);
  return testing_support::command(table, "ipfs_add_bundle", std::move(args));
}

// The cast matters where char is signed: byte 0xEB has to become 235, not -21, which the reader
// would refuse as no byte. Starting from Json::array() makes an empty file an empty list instead
// of null.
Json bytes_json(const std::string& bytes) {
  Json out = Json::array();
  for (const char c : bytes)
    out.push_back(static_cast<unsigned char>(c));
  return out;
}

Json file_json(const std::string& name, const std::string& bytes) {
  return Json{{"name", name}, {"bytes", bytes_json(bytes)}};
}

// The parts of one multipart body as the daemon reads them: each file name
// with its %XX decoded, and the content.
std::vector<std::pair<std::string, std::string>> parts_of(const std::string& head, const std::string& body) {
  // The boundary is announced in the request head, so it is read from there before the body can be
  // cut up. The value runs from behind the nine characters of the marker to the end of that header
  // line.
  const std::string marker = "boundary=";
  const auto at = head.find(marker);
  // Without a boundary there are no parts, and the caller's comparison then fails with a readable
  // difference.
  if (at == std::string::npos) return {};
  // In the body each delimiter is the announced boundary with two hyphens in front. The length is
  // the line end minus the marker's position minus the marker's size: with the marker at 100 and
  // the line ending at 149, the boundary has 40 characters.
  const std::string boundary =
      "--" + head.substr(at + marker.size(), head.find("\r\n", at) - at - marker.size());
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t from = body.find(boundary);
  while (from != std::string::npos) {
    const std::size_t start = from + boundary.size();
    // The closing delimiter has two more hyphens directly behind it, where the others have a line
    // break.
    if (body.compare(start, 2, "--") == 0) break;
    // The line break before a delimiter belongs to the delimiter and not to the content, so it is
    // part of what is searched for. An empty file therefore comes out as an empty string, not as a
    // line break.
    const std::size_t next = body.find("\r\n" + boundary, start);
    if (next == std::string::npos) break;
    // Two characters are skipped because the delimiter's own line ends in a carriage return and a
    // line feed, and the length is shortened by the same two.
    const std::string part = body.substr(start + 2, next - start - 2);
    // Only the first blank line separates the fields from the content. Blank lines further on are
    // part of the file and stay in it.
    const std::size_t split = part.find("\r\n\r\n");
    const std::string fields = part.substr(0, split);
    const auto fn = fields.find("filename=\"");
    // The ten characters skipped are filename=" itself. The next quote ends the name, since a
    // quote inside the name travels as %22 and cannot be met here.
    std::string encoded = fields.substr(fn + 10, fields.find('"', fn + 10) - fn - 10);
    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '%' && i + 2 < encoded.size() + 1) {
        name += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
        // Passes the two hex digits, and the loop's own step then passes one more place. For
        // "%2Ea" the index goes from 0 to 2 and then to 3, where the plain "a" stands. Korean
        // names come back byte by byte and join up as UTF-8 again.
        i += 2;
      } else {
        name += encoded[i];
      }
    }
    out.emplace_back(name, part.substr(split + 4));
    // Lands on the hyphens of the next delimiter, the same position the search before the loop
    // gives, so each round can compute its start alike.
    from = next + 2;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The folder

TEST(UploadBundle, sends_the_files_then_metadata_and_page_and_answers_the_wrapping_directory) {
  // The two names show the cleaning: "/" and "\" each become "_", while the colon and the space
  // stay. "photos/01.jpg" turns into "photos_01.jpg" and "C:\a b.png" into "C:_a b.png". The
  // second file is empty and must still be sent and listed.
  Api a;
  a.api.script("add", answer(kFolderAnswer));
  const Json metadata =
      Json::parse(R"({"name":"봄밤","image":"","zulto_asset":{"kind":"song","title":"봄밤"}})");
  const auto got =
      call(Json{{"files", {file_json("photos/01.jpg", "jpg bytes"), file_json("C:\\a b.png", "")}},
                {"metadata", metadata}});
  ASSERT_TRUE(got) << got.error();

  // The exact bytes expected in metadata.json: two spaces of indent, Korean text left unescaped,
  // and the members in the order they were given. "name" stands before "image", so a sorted object
  // would fail here.
  const std::string pretty =
      "{\n"
      "  \"name\": \"봄밤\",\n"
      "  \"image\": \"\",\n"
      "  \"zulto_asset\": {\n"
      "    \"kind\": \"song\",\n"
      "    \"title\": \"봄밤\"\n"
      "  }\n"
      "}";
  // Rendered by the function the command is expected to agree with. What the page says is checked
  // in the tests of the page further down; here it only matters that this same text is sent and
  // counted.
  const auto page = upload::render_page(metadata);
  ASSERT_TRUE(page);
  // Comparing the dumped text checks the order of members and files too. Only the cid comes from
  // the daemon's answer: that answer gives photos_01.jpg a size of 11, while the expected 9 is the
  // length of "jpg bytes". Sizes count bytes, so each Korean letter in the metadata counts as
  // three.
  EXPECT_EQ(got->dump(), Json({{"cid", "QmFolder"},
                               {"files",
                                {{{"name", "photos_01.jpg"}, {"size", 9}},
                                 {{"name", "C:_a b.png"}, {"size", 0}},
                                 {{"name", "metadata.json"}, {"size", pretty.size()}},
                                 {{"name", "index.html"}, {"size", page->size()}}}}})
                             .dump());

  // One folder is one request, however many files it holds. The wrap-with-directory option in its
  // query is what makes a daemon end the answer with an unnamed entry for the folder.
  ASSERT_EQ(a.api.requests().size(), 1u);
  EXPECT_EQ(a.api.requests()[0], "POST /api/v0/add?pin=true&cid-version=0&wrap-with-directory=true");
  const auto parts = parts_of(a.api.heads()[0], a.api.bodies()[0]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"photos_01.jpg", "jpg bytes"}, {"C:_a b.png", ""}, {"metadata.json", pretty}, {"index.html", *page}};
  // Compares names, contents and order in one step: the given files first, then metadata.json,
  // then index.html.
  EXPECT_EQ(parts, expected);
}

// The window reads a call's text with its bytes held as binary values: the
// files keep their bytes, and a metadata document that happens to hold a
// "bytes" list reaches the folder exactly as written.
TEST(UploadBundle, a_call_read_by_the_window_adds_the_same_folder) {
  Api a;
  a.api.script("add", answer(kFolderAnswer));
  const Json args = call_text::read(
      R"({"files":[{"name":"01.jpg","bytes":[106,112,103]}],"metadata":{"name":"x","bytes":[1,2]}})");
  // Makes sure the test takes the path it is meant for. Were the bytes still a list of numbers,
  // the rest would pass without touching the binary form. The three numbers 106, 112 and 103 spell
  // "jpg".
  ASSERT_TRUE(args.at("files").at(0).at("bytes").is_binary());
  const auto got = call(args);
  ASSERT_TRUE(got) << got.error();
  const auto parts = parts_of(a.api.heads()[0], a.api.bodies()[0]);
  // The metadata's own "bytes" must come out as the numbers 1 and 2, printed as a list like any
  // other. There is no index.html, because this metadata has none of the objects a page is made
  // from.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"01.jpg", "jpg"}, {"metadata.json", "{\n  \"name\": \"x\",\n  \"bytes\": [\n    1,\n    2\n  ]\n}"}};
  EXPECT_EQ(parts, expected);
}

// Each case's names are checked twice, in the command's answer and in the parts really sent, so a
// file that is listed but not sent is noticed, and so is the reverse. Metadata of null counts as
// none at all, while the number 5 still becomes a metadata.json, only without a page.
TEST(UploadBundle, holds_only_what_was_given) {
  const struct {
    const char* what;
    Json args;
    std::vector<std::string> names;
  } cases[] = {
      {"files with metadata null",
       Json{{"files", {file_json("01.jpg", "a"), file_json("02.jpg", "b")}}, {"metadata", nullptr}},
       {"01.jpg", "02.jpg"}},
      {"files without a metadata key", Json{{"files", {file_json("icon.jpg", "a")}}}, {"icon.jpg"}},
      {"metadata without a page",
       Json{{"files", Json::array()}, {"metadata", {{"rip0014", {{"metadata", {}}}}}}},
       {"metadata.json"}},
      {"a metadata value that is no object",
       Json{{"files", Json::array()}, {"metadata", 5}},
       {"metadata.json"}},
      // Without metadata the two names are no one else's.
      {"index.html as a plain file", Json{{"files", {file_json("index.html", "<p>")}}}, {"index.html"}},
  };
  for (const auto& c : cases) {
    // A new double for each case keeps index 0 of its records on this case's request.
    Api a;
    a.api.script("add", answer(kFolderAnswer));
    const auto got = call(c.args);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    std::vector<std::string> listed;
    for (const auto& f : (*got)["files"])
      listed.push_back(f["name"]);
    EXPECT_EQ(listed, c.names) << c.what;
    std::vector<std::string> sent;
    // at(0) throws when nothing was sent, which fails the test instead of reading past the end.
    for (const auto& [name, content] : parts_of(a.api.heads().at(0), a.api.bodies().at(0)))
      sent.push_back(name);
    EXPECT_EQ(sent, c.names) << c.what;
  }
}

TEST(UploadBundle, refuses_before_sending_anything) {
  // This metadata yields no page, yet "index.html" is refused beside it below. The two names are
  // reserved as soon as metadata is given, whether or not a page comes out of it.
  const Json meta = Json{{"name", "x"}};
  // Duplicates are judged on the cleaned names: "a/b.jpg" and "a\b.jpg" both become "a_b.jpg", and
  // the error quotes that form. Names of white space count as empty, the ideographic space
  // included.
  const struct {
    const char* what;
    Json args;
    std::string error;
  } cases[] = {
      {"nothing", Json{{"files", Json::array()}}, "올릴 파일이 없습니다"},
      {"nothing, metadata null", Json{{"files", Json::array()}, {"metadata", nullptr}},
       "올릴 파일이 없습니다"},
      {"an empty name", Json{{"files", {file_json("a.jpg", "a"), file_json("", "b")}}},
       "이름이 없는 파일은 폴더에 넣을 수 없습니다."},
      // The daemon lists these in its answer but leaves them out of the folder.
      {"a name of white space", Json{{"files", {file_json(" \t", "a")}}},
       "이름이 없는 파일은 폴더에 넣을 수 없습니다."},
      {"a name of an ideographic space", Json{{"files", {file_json("\u3000", "a")}}},
       "이름이 없는 파일은 폴더에 넣을 수 없습니다."},
      {"the folder itself", Json{{"files", {file_json(".", "a")}}}, "폴더에 넣을 수 없는 파일 이름입니다: ."},
      {"the folder above", Json{{"files", {file_json("..", "a")}}},
       "폴더에 넣을 수 없는 파일 이름입니다: .."},
      {"the same name twice", Json{{"files", {file_json("01.jpg", "a"), file_json("01.jpg", "b")}}},
       "폴더에 같은 이름의 파일이 둘 있습니다: 01.jpg"},
      {"the same name once cleaned", Json{{"files", {file_json("a/b.jpg", "a"), file_json("a\\b.jpg", "b")}}},
       "폴더에 같은 이름의 파일이 둘 있습니다: a_b.jpg"},
      {"metadata.json beside metadata",
       Json{{"files", {file_json("metadata.json", "{}")}}, {"metadata", meta}},
       "이 이름은 자산 설명과 페이지가 쓰는 이름입니다: metadata.json"},
      {"index.html beside metadata", Json{{"files", {file_json("index.html", "<p>")}}, {"metadata", meta}},
       "이 이름은 자산 설명과 페이지가 쓰는 이름입니다: index.html"},
  };
  // One double serves all the cases, so the single check at the end covers each of them. It has an
  // answer ready, which means that a request let through by mistake would succeed and be caught by
  // the check on the result too.
  Api a;
  a.api.script("add", answer(kFolderAnswer));
  for (const auto& c : cases) {
    const auto got = call(c.args);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
  // The shell's own refusals: no list, or a malformed record.
  for (const Json& args : {Json::object(), Json{{"metadata", meta}}, Json{{"files", {{{"name", "a"}}}}},
                           Json{{"files", {file_json("a", "x"), Json{{"name", "b"}, {"bytes", {256}}}}}},
                           Json{{"files", file_json("a", "x")}}}) {
    const auto got = call(args);
    ASSERT_FALSE(got) << args.dump();
    // The daemon's failures and refusals tested in this suite start with "IPFS". Its absence shows
    // that the call failed while its arguments were read: no list, a record without bytes, the
    // value 256, which is no byte, or one record where a list belongs.
    EXPECT_EQ(got.error().find("IPFS"), std::string::npos) << got.error();
  }
  EXPECT_TRUE(a.api.requests().empty());
}

// The answer's last entry is the folder: an answer ending in a named entry is
// cut short or no folder add, and its hashes name files.
TEST(UploadBundle, takes_the_folder_hash_only_from_an_unnamed_last_entry) {
  // Lines that are no readable entry are passed over before the last one is chosen. In the second
  // case a broken line follows the wrapper and QmFolder still counts. With the named entry last,
  // QmEarly must not be used although it stands on an unnamed one. A hash that is a number makes
  // its line no entry.
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> cid;
  } cases[] = {
      {"the wrapper last", kFolderAnswer, "QmFolder"},
      {"lines that are no entry around it", "<html>\n" + kFolderAnswer + "not json\n" + R"({"Name":"x","Ha)",
       "QmFolder"},
      {"no unnamed entry",
       R"({"Name":"photos_01.jpg","Hash":"QmFile1"})"
       "\n"
       R"({"Name":"metadata.json","Hash":"QmFile2"})",
       std::nullopt},
      {"an unnamed entry, then a named one",
       R"({"Name":"","Hash":"QmEarly"})"
       "\n"
       R"({"Name":"a","Hash":"QmFile"})",
       std::nullopt},
      {"nothing", "", std::nullopt},
      {"only lines that are no entry",
       "{}\n[1,2]\nQmFolder\n"
       R"({"Name":"","Hash":7})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    Api a;
    a.api.script("add", answer(c.text));
    const auto got = call(Json{{"files", {file_json("photos_01.jpg", "a")}}, {"metadata", {{"name", "x"}}}});
    // With no expected cid the call has to fail with the one fixed sentence, even though the
    // daemon answered 200.
    if (c.cid) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ((*got)["cid"], *c.cid) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), kNoFolderHash) << c.what;
    }
  }
}

TEST(UploadBundle, a_daemon_that_refuses_breaks_off_or_hangs_fails_with_its_sentence) {
  // The sentence depends on how far the exchange got. A bad status gives code and phrase, an
  // answer that breaks off or stalls in its body could not be read, and one that never begins
  // means the upload failed. Where the expected text ends in ": ", the detail behind it is left
  // open.
  const struct {
    const char* what;
    IpfsApiDouble::Answer answer;
    std::string expected;  // the whole error, or its start when it ends in ": "
  } cases[] = {
      {"refused", answer("{}", 500), "IPFS 파일창고가 거부했습니다: 500 Internal Server Error"},
      {"refused as not found", answer("{}", 404), "IPFS 파일창고가 거부했습니다: 404 Not Found"},
      {"stream error in the trailer",
       [] {
         // Status and body look like a full success, folder hash included; only the trailer tells
         // of the failure. Trailers follow a chunked body, hence the mode. A client that stopped
         // at the hash would report a folder that was not stored completely.
         auto t = answer(kFolderAnswer, 200, Mode::Chunked);
         t.headers = {"Trailer: X-Stream-Error"};
         t.trailers = {"X-Stream-Error: write: no space left on device"};
         return t;
       }(),
       "IPFS 파일창고에 올리지 못했습니다: write: no space left on device"},
      {"body cut short", answer(kFolderAnswer, 200, Mode::Truncate),
       "IPFS 파일창고 응답을 읽지 못했습니다: "},
      {"body stalls", answer(kFolderAnswer, 200, Mode::Stall), "IPFS 파일창고 응답을 읽지 못했습니다: "},
      {"closed without an answer", answer("", 200, Mode::Close), "IPFS 파일창고에 올리지 못했습니다: "},
      {"no answer at all", answer("", 200, Mode::Silent), "IPFS 파일창고에 올리지 못했습니다: "},
  };
  for (const auto& c : cases) {
    Api a;
    a.api.script("add", c.answer);
    // Calls the upload function directly because the time limit is one of its parameters, and
    // call() has no way to pass one.
    std::vector<upload::Incoming> files;
    files.push_back(upload::Incoming{"a.jpg", "x"});
    // The last two never finish on their own; any limit ends them.
    const auto got =
        rt::block(upload::ipfs_add_bundle(std::move(files), Json{{"name", "x"}}, std::chrono::seconds(1)));
    ASSERT_FALSE(got) << c.what;
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.error().starts_with(c.expected)) << c.what << ": " << got.error();
      // The fixed start alone is not enough: some detail has to follow it.
      EXPECT_GT(got.error().size(), c.expected.size()) << c.what;
    } else {
      EXPECT_EQ(got.error(), c.expected) << c.what;
    }
  }
  // The guards of the loop are gone by now, so the variable is set again, this time to a port
  // where nobody listens. This call runs through the command with its own limit and fails on the
  // connection.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const auto got = call(Json{{"files", {file_json("a.jpg", "x")}}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("IPFS 파일창고에 올리지 못했습니다: ")) << got.error();
}

// ---------------------------------------------------------------------------
// The asset page

TEST(UploadRenderPage, writes_the_asset_page_with_every_piece) {
  // Every optional piece is filled in, so the page shows each of them once and in order. The kind
  // "ticket" chooses the headings and the 16 / 9 cover, and "paper" chooses the colours.
  const Json meta = Json::parse(R"({"zulto_asset":{
      "kind":"ticket","theme":"paper","title":"봄 공연",
      "cover":"https://gw.example/ipfs/QmCover","maker":"모스데일","note":"5월 3일 저녁 7시",
      "asset":"SPRING_SHOW","body":"첫 줄\n둘째 줄","credits":"기획 김","listen":"https://example.org/show"}})");
  // Compared as a whole, so any change to the style or the order of the pieces has to be repeated
  // here. The line break in the body stays a plain one, since the style keeps white space there.
  // The border colour is the grey #6b675e with 44 appended as its opacity.
  const std::string expected =
      "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>봄 공연</title><style>"
      ":root{color-scheme:light dark}"
      "body{margin:0;background:#f4f1ea;color:#1c1b18;font:16px/1.7 -apple-system,BlinkMacSystemFont,"
      "'Apple SD Gothic Neo','Noto Sans KR',system-ui,sans-serif}"
      "main{max-width:640px;margin:0 auto;padding:28px 18px 72px}"
      ".cv{width:100%;aspect-ratio:16 / "
      "9;object-fit:cover;border-radius:14px;display:block;margin-bottom:22px}"
      "h1{font-size:28px;line-height:1.3;margin:0 0 6px;letter-spacing:-.01em}"
      ".ar{color:#6b675e;margin:0 0 6px;font-size:16px}"
      ".nt{color:#8a5a2b;margin:0 0 6px;font-size:15px}"
      ".as{color:#6b675e;opacity:.72;font-size:13px;margin:0 0 22px;word-break:break-all}"
      "h2{font-size:13px;color:#6b675e;margin:28px 0 8px;letter-spacing:.1em;text-transform:none}"
      ".ly{white-space:pre-wrap;font:15px/1.9 inherit;margin:0}"
      ".go{margin-top:30px;padding-top:18px;border-top:1px solid #6b675e44}"
      ".go a{color:#8a5a2b;font-size:16px}"
      ".go small{color:#6b675e;opacity:.8;font-size:13px;line-height:1.6;display:block;margin-top:8px}"
      "</style></head><body><main>"
      "<img class=\"cv\" src=\"https://gw.example/ipfs/QmCover\" alt=\"\">"
      "<h1>봄 공연</h1>"
      "<p class=\"ar\">모스데일</p>"
      "<p class=\"nt\">5월 3일 저녁 7시</p>"
      "<p class=\"as\">SPRING_SHOW</p>"
      "<h2>안내</h2><pre class=\"ly\">첫 줄\n둘째 줄</pre>"
      "<h2>여는 곳</h2><pre class=\"ly\">기획 김</pre>"
      "<p class=\"go\"><a href=\"https://example.org/show\" target=\"_blank\" rel=\"noopener noreferrer\">"
      "자세히 보기</a><br><small>이 주소는 만든 곳이 살아 있는 동안 열립니다. 위의 표지와 내용은 이 폴더 "
      "안에 "
      "있어 그와 무관하게 남습니다.</small></p>"
      "</main></body></html>";
  EXPECT_EQ(upload::render_page(meta), expected);
}

TEST(UploadRenderPage, other_peoples_text_never_becomes_markup) {
  // The raw string needs its own delimiter, j, because the text contains a closing bracket
  // followed by a quote, which would end a plain one early.
  const Json meta = Json::parse(R"j({"zulto_asset":{"title":"<b>굵게</b> & \"따옴\" 'a'",
      "cover":"x\" onerror=\"alert(1)","maker":"</p><script>m()</script>","listen":"javascript:\"><i>",
      "body":"<img src=x>","asset":"A&B"}})j");
  const auto page = upload::render_page(meta);
  ASSERT_TRUE(page);
  // The four characters &, <, > and " are replaced. The apostrophes around "a" stay as they are,
  // which is enough where attributes are written in double quotes. The title is looked for twice
  // because it appears in the head and again as the heading.
  for (const std::string& shown :
       {std::string("<title>&lt;b&gt;굵게&lt;/b&gt; &amp; &quot;따옴&quot; 'a'</title>"),
        std::string("<h1>&lt;b&gt;굵게&lt;/b&gt; &amp; &quot;따옴&quot; 'a'</h1>"),
        std::string("<img class=\"cv\" src=\"x&quot; onerror=&quot;alert(1)\" alt=\"\">"),
        std::string("<p class=\"ar\">&lt;/p&gt;&lt;script&gt;m()&lt;/script&gt;</p>"),
        std::string("<a href=\"javascript:&quot;&gt;&lt;i&gt;\""),
        std::string("<pre class=\"ly\">&lt;img src=x&gt;</pre>"), std::string("<p class=\"as\">A&amp;B</p>")})
    EXPECT_NE(page->find(shown), std::string::npos) << shown << "\n" << *page;
  // The reverse check: a piece could be escaped in one place and still be copied raw in another.
  // It suits only the asset page, since the menu page uses <b> for its own names.
  for (const char* never : {"<b>", "<script>", "\" onerror", "<i>", "<img src=x>"})
    EXPECT_EQ(page->find(never), std::string::npos) << never;

  // The image path is put behind "/ipfs/" and escaped like the rest, so the quote in it cannot
  // close the src attribute.
  const Json menu = Json::parse(
      R"j({"zulto_menu":{"items":[{"name":"<script>s()</script>","image":"Qm\" onload=\"x()","price":1}]}})j");
  const auto menu_page = upload::render_page(menu);
  ASSERT_TRUE(menu_page);
  EXPECT_NE(menu_page->find("<img src=\"/ipfs/Qm&quot; onload=&quot;x()\" alt=\"\" loading=\"lazy\">"),
            std::string::npos)
      << *menu_page;
  EXPECT_NE(menu_page->find("<b>&lt;script&gt;s()&lt;/script&gt;</b>"), std::string::npos) << *menu_page;
}

TEST(UploadRenderPage, chooses_the_page_from_the_page_objects) {
  // Contains a bare "&" and a line break, so escaping or trimming of ready html would show.
  const std::string ready = "<html><b>손으로 고친 & 페이지</b>\n</html>";
  // An asset object is tried first, and the menu only when it yields no page. The song stands in
  // for the asset only when the asset key is missing: a null asset already shuts it out. White
  // space counts as nothing for html but is enough for a title. The start tells the pages apart,
  // as only the asset page opens with an html tag.
  const struct {
    const char* what;
    Json meta;
    std::optional<std::string> starts;  // the page's start; none for no page
  } cases[] = {
      {"ready html, byte for byte", Json{{"zulto_asset", {{"html", ready}, {"title", "t"}}}}, ready},
      {"html of spaces is passed over", Json{{"zulto_asset", {{"html", " \u3000\n"}, {"title", "t"}}}},
       "<!doctype html><html lang=\"ko\">"},
      {"a title of spaces still makes a page", Json{{"zulto_asset", {{"title", "  "}}}},
       "<!doctype html><html lang=\"ko\">"},
      {"no title and no menu", Json{{"zulto_asset", {{"kind", "song"}, {"title", ""}}}}, std::nullopt},
      {"a title of another type", Json{{"zulto_asset", {{"title", 5}}}}, std::nullopt},
      {"the asset page wins over the menu",
       Json{{"zulto_menu", {{"items", Json::array()}}}, {"zulto_asset", {{"title", "t"}}}},
       "<!doctype html><html lang=\"ko\">"},
      {"an asset without a page falls to the menu",
       Json{{"zulto_asset", Json::object()}, {"zulto_menu", {{"items", Json::array()}}}},
       "<!doctype html><meta charset"},
      {"song alone", Json{{"zulto_song", {{"title", "t"}}}}, "<!doctype html><html lang=\"ko\">"},
      {"asset over song even without a page",
       Json{{"zulto_asset", nullptr}, {"zulto_song", {{"title", "t"}}}}, std::nullopt},
      {"menu items not a list", Json{{"zulto_menu", {{"items", {{"a", 1}}}}}}, std::nullopt},
      {"menu without items", Json{{"zulto_menu", Json::object()}}, std::nullopt},
      {"no page objects", Json{{"name", "x"}}, std::nullopt},
      {"not an object", Json::array({1, 2}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto page = upload::render_page(c.meta);
    if (!c.starts) {
      EXPECT_FALSE(page) << c.what << ": " << page.value_or("");
      continue;
    }
    ASSERT_TRUE(page) << c.what;
    EXPECT_TRUE(page->starts_with(*c.starts)) << c.what << ": " << *page;
  }
  // The table looks at the start only, which would let extra text behind the ready html pass. Full
  // equality closes that gap.
  EXPECT_EQ(upload::render_page(Json{{"zulto_asset", {{"html", ready}}}}), ready);
}

TEST(UploadRenderPage, kind_and_theme_must_match_exactly) {
  // The last case repeats "book" with a capital letter and gets the words of a song and the dark
  // colours instead, so an unknown kind or theme falls back without an error. None of the cases
  // has a cover, yet the ratio is found, because the style is written regardless.
  const struct {
    Json p;
    std::vector<std::string> holds;
  } cases[] = {
      {Json{{"title", "t"},
            {"kind", "book"},
            {"theme", "warm"},
            {"body", "b"},
            {"credits", "c"},
            {"listen", "l"}},
       {"aspect-ratio:3 / 4", "<h2>소개</h2>", "<h2>지은이</h2>", ">책 보러 가기</a>", "background:#241a17",
        "border-top:1px solid #b79a8644", ".go a{color:#e2915c;"}},
      {Json{{"title", "t"}, {"kind", "game"}, {"theme", "mint"}, {"body", "b"}, {"listen", "l"}},
       {"aspect-ratio:1 / 1", "<h2>설명</h2>", ">모스데일에서 보기</a>", "background:#0f1f1c;color:#e4f2ec"}},
      {Json{{"title", "t"},
            {"kind", "Book"},
            {"theme", "Paper"},
            {"body", "b"},
            {"credits", "c"},
            {"listen", "l"}},
       {"aspect-ratio:1 / 1", "<h2>가사</h2>", "<h2>만든 사람</h2>", ">노래 듣기 · 악보 보기</a>",
        "background:#12141c;color:#e9e5da", ".nt{color:#7fd6c0;", ".ar{color:#9fb3ad;"}},
  };
  for (const auto& c : cases) {
    const auto page = upload::render_page(Json{{"zulto_asset", c.p}});
    ASSERT_TRUE(page) << c.p.dump();
    for (const auto& piece : c.holds)
      EXPECT_NE(page->find(piece), std::string::npos) << piece << "\n" << *page;
  }
  // Blank pieces are left out.
  const auto bare = upload::render_page(Json{
      {"zulto_asset", {{"title", "t"}, {"cover", " "}, {"maker", "\t"}, {"body", "\n"}, {"listen", ""}}}});
  ASSERT_TRUE(bare);
  // Cover, maker and body hold only white space and the link is empty, so the heading is all that
  // remains between the main tags.
  EXPECT_NE(bare->find("<main><h1>t</h1></main>"), std::string::npos) << *bare;
}

// ---------------------------------------------------------------------------
// The menu page

TEST(UploadRenderPage, writes_the_menu_page) {
  // The second item covers the two things left out: an empty image gives no img tag, and a price
  // of 0 asks the reader to inquire instead of showing "0 원".
  const Json meta = Json::parse(R"({"zulto_menu":{"version":1,"currency":"KRW","items":[
      {"name":"아메리카노","price":4500,"image":"QmImg/a.jpg"},{"name":"물","price":0,"image":""}]}})");
  const std::string expected =
      "<!doctype html><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\">"
      "<title>메뉴</title><style>body{font:16px/1.6 -apple-system,BlinkMacSystemFont,'Apple SD Gothic Neo',"
      "sans-serif;margin:0;padding:24px;background:#fbfbfe;color:#161d2b}h1{font-size:22px;margin:0 0 18px}"
      "ul{list-style:none;margin:0;padding:0;max-width:560px}li{display:flex;gap:14px;align-items:center;"
      "padding:14px 0;border-bottom:1px solid #e6eaf4}li img{width:64px;height:64px;object-fit:cover;"
      "border-radius:10px;flex:none;background:#eef1f8}li div{display:flex;justify-content:space-between;"
      "flex:1;gap:12px}li b{font-weight:600} li span{color:#5b6478;white-space:nowrap}"
      "@media(prefers-color-scheme:dark){body{background:#0b1018;color:#dde3f2}li{border-color:#2f3b57}"
      "li span{color:#8f9bb3}}</style><h1>메뉴</h1><ul>"
      "<li><img src=\"/ipfs/QmImg/a.jpg\" alt=\"\" loading=\"lazy\"><div><b>아메리카노</b><span>4500 "
      "원</span></div></li>"
      "<li><div><b>물</b><span>가격 문의</span></div></li>"
      "</ul>";
  EXPECT_EQ(upload::render_page(meta), expected);
}

TEST(UploadRenderPage, menu_units_and_prices) {
  // A missing currency, or one that is not text, means won, while an unknown code such as "EUR" or
  // the lowercase "krw" means RVN. Whole prices lose their fraction, so 12000.0 shows as 12000 and
  // 2.5 stays. Zero, negative and text prices become an inquiry. An item of the wrong type still
  // gets its row, with an empty name.
  const struct {
    Json menu;
    std::string row;
  } cases[] = {
      {Json{{"currency", "EUR"}, {"items", {{{"name", "a"}, {"price", 3}}}}}, "<b>a</b><span>3 RVN</span>"},
      {Json{{"items", {{{"name", "a"}, {"price", 3}}}}}, "<b>a</b><span>3 원</span>"},
      {Json{{"currency", 7}, {"items", {{{"name", "a"}, {"price", 3}}}}}, "<b>a</b><span>3 원</span>"},
      {Json{{"currency", "USD"}, {"items", {{{"name", "a"}, {"price", 2.5}}}}}, "<b>a</b><span>2.5 $</span>"},
      {Json{{"currency", "RVN"}, {"items", {{{"name", "a"}, {"price", 0.01}}}}},
       "<b>a</b><span>0.01 RVN</span>"},
      {Json{{"currency", "krw"}, {"items", {{{"name", "a"}, {"price", 12000.0}}}}},
       "<b>a</b><span>12000 RVN</span>"},
      {Json{{"items", {{{"name", "a"}, {"price", -5}}}}}, "<b>a</b><span>가격 문의</span>"},
      {Json{{"items", {{{"name", "a"}, {"price", "4500"}}}}}, "<b>a</b><span>가격 문의</span>"},
      {Json{{"items", {{{"name", "a"}, {"price", 0.0}}}}}, "<b>a</b><span>가격 문의</span>"},
      {Json{{"items", {{{"name", 5}, {"price", 1}, {"image", 9}}}}}, "<li><div><b></b><span>1 원</span>"},
      {Json{{"items", {"not an item"}}}, "<ul><li><div><b></b><span>가격 문의</span></div></li></ul>"},
      {Json{{"items", Json::array()}}, "<h1>메뉴</h1><ul></ul>"},
  };
  for (const auto& c : cases) {
    const auto page = upload::render_page(Json{{"zulto_menu", c.menu}});
    ASSERT_TRUE(page) << c.menu.dump();
    EXPECT_NE(page->find(c.row), std::string::npos) << c.menu.dump() << "\n" << *page;
  }
}

// ---------------------------------------------------------------------------
// The real daemon

class IpfsBundleIntegration : public ipfs_testing::SharedDaemonTest {};

std::string pattern(std::size_t size, unsigned seed) {
  return testing_support::pattern_bytes(size, seed);
}

TEST_F(IpfsBundleIntegration, every_folder_cid_matches_an_independent_unixfs_import) {
  // 262144 bytes is 256 KiB, the usual UnixFS chunk size, so that file fits one block and the
  // next, a byte longer, needs two. The names mix spaces, quotes, a literal "%20" and line breaks:
  // decoding once too often or too seldom would change the folder and with it the CID.
  const struct {
    std::size_t size;
    std::string name;       // as handed in
    std::string in_folder;  // as the folder holds it
  } files[] = {
      {0, "빈 파일.txt", "빈 파일.txt"},
      {1, "a", "a"},
      {262144, "사진/메뉴 (1).jpg", "사진_메뉴 (1).jpg"},
      {262145, "큰 \"사진\" %20&=?#+.bin", "큰 \"사진\" %20&=?#+.bin"},
      {777, "C:\\줄\r\n바꿈 'ㅎ'.txt", "C:_줄\r\n바꿈 'ㅎ'.txt"},
  };
  const Json with_page = Json::parse(R"({"name":"SPRING_SHOW","image":"","zulto_asset":{
      "kind":"ticket","title":"봄 <공연> & \"밤\"","maker":"모스데일","body":"첫 줄\n둘째 줄","theme":"mint",
      "asset":"SPRING_SHOW","note":"5월","listen":"https://example.org/?a=1&b=2"}})");
  const Json menu = Json::parse(R"({"zulto_menu":{"version":1,"currency":"RVN","items":[
      {"name":"빵","price":0.01,"image":"QmImg/bread.jpg"}]}})");
  // Has to produce the very bytes the command writes into metadata.json, since one different space
  // gives another CID.
  const auto pretty = [](const Json& v) { return v.dump(2, ' ', false); };

  Json all_files = Json::array();
  Json expected_entries = Json::array();
  // Builds two lists side by side: the files as the command takes them, and the entries as the
  // folder should hold them. The importer gets its input as JSON, which cannot carry arbitrary
  // bytes, hence the base64.
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const std::string bytes = pattern(files[i].size, static_cast<unsigned>(i));
    all_files.push_back(file_json(files[i].name, bytes));
    expected_entries.push_back(Json{{"name", files[i].in_folder}, {"bytes", cert_assets::b64_encode(bytes)}});
  }
  const auto page = upload::render_page(with_page);
  const auto menu_page = upload::render_page(menu);
  ASSERT_TRUE(page && menu_page);
  // A copy, so that metadata and page are added to the first folder alone and expected_entries
  // stays as it is for the second.
  auto folder1 = expected_entries;
  folder1.push_back(Json{{"name", "metadata.json"}, {"bytes", cert_assets::b64_encode(pretty(with_page))}});
  folder1.push_back(Json{{"name", "index.html"}, {"bytes", cert_assets::b64_encode(*page)}});
  const Json folder2 = expected_entries;
  const Json folder3 =
      Json::array({Json{{"name", "metadata.json"}, {"bytes", cert_assets::b64_encode(pretty(menu))}},
                   Json{{"name", "index.html"}, {"bytes", cert_assets::b64_encode(*menu_page)}}});
  // An empty object is still metadata: it is written as "{}" and gives no page.
  const Json folder4 =
      Json::array({Json{{"name", "metadata.json"}, {"bytes", cert_assets::b64_encode("{}")}}});

  // In the same order as the folders above, because the results are matched by position.
  const Json calls[] = {
      Json{{"files", all_files}, {"metadata", with_page}},
      Json{{"files", all_files}, {"metadata", nullptr}},
      Json{{"files", Json::array()}, {"metadata", menu}},
      Json{{"files", Json::array()}, {"metadata", Json::object()}},
  };
  std::vector<std::string> cids;
  for (const auto& args : calls) {
    const auto got = call(args);
    ASSERT_TRUE(got) << got.error();
    cids.push_back((*got)["cid"]);
  }
  const Json expected =
      oracle::run("unixfs_cid.mjs", Json{{"folders", Json::array({folder1, folder2, folder3, folder4})}});
  // Stops here if the importer gave a different number of folders, before the loop indexes into
  // them.
  ASSERT_EQ(expected["folders"].size(), cids.size());
  for (std::size_t i = 0; i < cids.size(); ++i)
    EXPECT_EQ(cids[i], expected["folders"][i].get<std::string>()) << "folder " << i + 1;

  // Every folder is pinned, and the same content added again is the same folder.
  const auto pins = rt::block(ipfs::pin_list());
  ASSERT_TRUE(pins) << pins.error();
  for (const auto& cid : cids)
    EXPECT_NE(std::find(pins->begin(), pins->end(), cid), pins->end()) << cid;
  const auto again = call(calls[2]);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["cid"], cids[2]);
}

}  // namespace
}  // namespace upload_bundle_test
