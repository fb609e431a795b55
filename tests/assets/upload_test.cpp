// Adding files: the multipart upload against a scripted API and against
// nothing at all, the add answer's reader, the in-memory and dropped adds,
// the file argument's reader, and (Integration) the CIDs a real daemon gives
// against an independent UnixFS importer.
#include "assets/upload.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/ipfs.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/text.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/call_text.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace upload_test {
namespace {

using doubles::IpfsApiDouble;
using testing_support::EnvGuard;
using Mode = IpfsApiDouble::Mode;

// As api is declared first, its port is known when the guard is set up; swapping the two members
// would read it too early. The status is handed on to the double.
struct Api {
  explicit Api(int status = 200) : api(status), port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port())) {}
  IpfsApiDouble api;
  EnvGuard port;
};

IpfsApiDouble::Answer answer(std::string text, int status = 200, Mode mode = Mode::Whole) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(text);
  a.mode = mode;
  return a;
}

// Ends without a line break, so tests that need one add it. Its name and size differ from most of
// what the tests send, and anything taken from the answer by mistake would show.
constexpr const char* kLine =
    R"({"Name":"menu.png","Hash":"QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ","Size":"11"})";

// Runs a command by its name with the arguments as the window passes them, so reading them and
// refusing bad ones is part of what is tested.
lib::Answer call(const std::string& name, Json args) {
  lib::Table table;
  upload::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// Going through unsigned char keeps bytes from 128 up positive where char is signed: 0xFF becomes
// 255 and not -1. No bytes give an empty list, not null.
Json bytes_json(const std::string& bytes) {
  Json out = Json::array();
  for (const char c : bytes)
    out.push_back(static_cast<unsigned char>(c));
  return out;
}

// ---------------------------------------------------------------------------
// The add answer

TEST(UploadParseAdded, reads_name_and_hash_of_each_readable_line_in_order) {
  // A line counts only if it is one whole JSON object with "Name" and "Hash" once each at the top
  // level, both as text. Anything behind the object spoils the line. A nested "Hash" neither
  // counts nor clashes with the outer one. An empty name is a valid entry, which the folder add
  // depends on to find the wrapper.
  const struct {
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {std::string(kLine) + "\n", {{"menu.png", "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ"}}},
      {R"({"Name":"a/x","Hash":"Qm1"})"
       "\n"
       R"({"Name":"a","Hash":"Qm2"})"
       "\n"
       R"({"Name":"","Hash":"Qm3"})",
       {{"a/x", "Qm1"}, {"a", "Qm2"}, {"", "Qm3"}}},
      // A last line that is not JSON is passed over.
      {R"({"Name":"a","Hash":"Qm1"})"
       "\n"
       R"({"Name":"b","Ha)",
       {{"a", "Qm1"}}},
      // Carriage returns, blank lines and lines of white space.
      {"\r\n  \t\n"
       R"({"Name":"a","Hash":"Qm1"})"
       "\r\n\n"
       R"({"Name":"b","Hash":"Qm2"})"
       "\r\n",
       {{"a", "Qm1"}, {"b", "Qm2"}}},
      {"", {}},
      {"\n\n", {}},
      // Lines that are no entry: a member missing, twice, not text, or no object.
      {R"({"Name":"a","Size":"1"})"
       "\n"
       R"({"Hash":"Qm1"})"
       "\n"
       R"({"Name":"a","Hash":"Qm1","Hash":"Qm2"})"
       "\n"
       R"({"Name":"a","Name":"b","Hash":"Qm1"})"
       "\n"
       R"({"Name":"a","Hash":5})"
       "\n"
       R"({"Name":null,"Hash":"Qm1"})"
       "\n"
       R"({"Name":"a","Hash":{"/":"Qm1"}})"
       "\n"
       R"(["Name","Hash"])"
       "\n"
       R"("Qm1")"
       "\n"
       R"({"Name":"a","Hash":"Qm1"} x)"
       "\n"
       R"({"x":{"Name":"a","Hash":"Qm1"}})",
       {}},
      // Nested members of other names are passed over.
      {R"({"Bytes":[1,{"Name":"z"}],"Name":"a","Hash":"Qm1","Mode":{"Hash":1}})", {{"a", "Qm1"}}},
  };
  for (const auto& c : cases) {
    const auto got = upload::parse_added(c.text);
    // Turned into pairs so that a mismatch is compared in one step, order included.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& line : got)
      pairs.emplace_back(line.name, line.hash);
    EXPECT_EQ(pairs, c.expected) << c.text;
  }
}

// ---------------------------------------------------------------------------
// The upload

TEST(UploadMultipart, posts_every_part_with_a_content_type_and_an_encoded_name) {
  Api a;
  a.api.script("add", answer(kLine));
  upload::Form form;
  // The content holds a line that begins with hyphens like a delimiter, and it has to pass through
  // unchanged because it is not the real one.
  form.push_back({"file", "폴더/index.html", "<html>\r\n--x\r\n</html>", "text/html"});
  // The empty type must come out as application/octet-stream. The length is given with the bytes
  // because the first is a zero, where a plain C string would end.
  form.push_back({"file", "a\"b\\c\r\n.png", std::string("\0\x01\xff", 3), ""});
  const auto got = rt::block(upload::post_multipart(std::move(form), std::string(upload::kFolderQuery)));
  ASSERT_TRUE(got) << got.error();
  // At this level the answer's body is handed back as it came; picking the hash out of it is left
  // to the callers.
  EXPECT_EQ(*got, kLine);

  ASSERT_EQ(a.api.requests().size(), 1u);
  EXPECT_EQ(a.api.requests()[0], "POST /api/v0/add?pin=true&cid-version=0&wrap-with-directory=true");
  const std::string head = a.api.heads()[0];
  const auto at = head.find("Content-Type: multipart/form-data; boundary=");
  ASSERT_NE(at, std::string::npos) << head;
  // The boundary is not known beforehand, so it is taken from the head and the expected body is
  // built around it.
  const auto from = at + std::string("Content-Type: multipart/form-data; boundary=").size();
  const std::string boundary = head.substr(from, head.find("\r\n", from) - from);
  // Every byte of a name is written as %XX, plain letters included, so no quote or line break can
  // end the header early. The slash is kept here as %2F: replacing separators happens in the add
  // commands and not in the multipart writer.
  const std::string expected =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"%ED%8F%B4%EB%8D%94%2F%69%6E%64%65%78%2E%68%74%6D%6C\"\r\nContent-Type: text/html\r\n\r\n"
      "<html>\r\n--x\r\n</html>\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%61%22%62%5C%63%0D%0A%2E%70%6E%67\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string("\0\x01\xff", 3) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(a.api.bodies()[0], expected);
}

TEST(UploadMultipart, failures_carry_their_sentences) {
  // A status without a known phrase ends right after the number, with no space left behind. The
  // stream error counts whether it arrives in the head or in the trailer, and its header name is
  // matched without regard to case, as the lowercase one shows.
  const struct {
    const char* what;
    IpfsApiDouble::Answer answer;
    std::string expected;  // the whole error, or its start when it ends in ": "
  } cases[] = {
      {"refused", answer("{}", 500), "IPFS 파일창고가 거부했습니다: 500 Internal Server Error"},
      {"refused without a phrase", answer("{}", 555), "IPFS 파일창고가 거부했습니다: 555"},
      {"body cut short", answer(kLine, 200, Mode::Truncate), "IPFS 파일창고 응답을 읽지 못했습니다: "},
      {"closed without an answer", answer("", 200, Mode::Close), "IPFS 파일창고에 올리지 못했습니다: "},
      {"stream error in the trailer",
       [] {
         // The entry is complete and the status is 200, so the trailer is the only sign of the
         // failure. The chunked mode is needed for a trailer to be sent at all.
         auto t = answer(std::string(kLine) + "\n", 200, Mode::Chunked);
         t.headers = {"Trailer: X-Stream-Error"};
         t.trailers = {"X-Stream-Error: write: no space left on device"};
         return t;
       }(),
       "IPFS 파일창고에 올리지 못했습니다: write: no space left on device"},
      {"stream error in the head",
       [] {
         auto t = answer(std::string(kLine) + "\n");
         t.headers = {"x-stream-error: aborted"};
         return t;
       }(),
       "IPFS 파일창고에 올리지 못했습니다: aborted"},
  };
  for (const auto& c : cases) {
    Api a;
    a.api.script("add", c.answer);
    const auto got = rt::block(upload::ipfs_add_file(upload::Incoming{"a.txt", "hello"}));
    ASSERT_FALSE(got) << c.what;
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.error().starts_with(c.expected)) << c.what << ": " << got.error();
      // Makes sure a cause is given behind the fixed start.
      EXPECT_GT(got.error().size(), c.expected.size()) << c.what;
    } else {
      EXPECT_EQ(got.error(), c.expected) << c.what;
    }
  }
}

TEST(UploadMultipart, an_announced_trailer_left_empty_is_a_success) {
  Api a;
  auto t = answer(std::string(kLine) + "\n", 200, Mode::Chunked);
  // The head only announces the trailer and none is set, as happens when an add goes well.
  // Treating the announcement itself as an error would fail such an add.
  t.headers = {"Trailer: X-Stream-Error"};
  a.api.script("add", t);
  const auto got = rt::block(upload::ipfs_add_file(upload::Incoming{"a.txt", "hello"}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["cid"], "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ");
}

TEST(UploadMultipart, with_nothing_listening_both_commands_say_they_could_not_upload) {
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  testing_support::TempDir dir;
  const auto file = dir / "photo.jpg";
  testing_support::write_file(file, "jpeg");
  // The file must exist and be remembered as dropped. Otherwise the second command would stop at
  // one of its own refusals and never reach the connection that this test is about.
  dropbox::remember({file.string()});
  const lib::Answer answers[] = {
      call("ipfs_add_file", Json{{"file", {{"name", "a"}, {"bytes", {1, 2}}}}}),
      call("ipfs_add_dropped", Json{{"path", file.string()}}),
  };
  for (const auto& got : answers) {
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("IPFS 파일창고에 올리지 못했습니다: ")) << got.error();
    EXPECT_GT(got.error().size(), std::string("IPFS 파일창고에 올리지 못했습니다: ").size());
  }
}

// ---------------------------------------------------------------------------
// One file

TEST(UploadAddFile, answers_the_last_hash_with_the_handed_in_name_and_size) {
  // The last readable entry decides, whatever its name, and a line cut off at the end is passed
  // over. The names in the answers differ from the one handed in, which is the one expected back.
  const struct {
    std::string answer_text;
    std::string cid;
  } cases[] = {
      {kLine, "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ"},
      {R"({"Name":"other-name","Hash":"QmFirst"})"
       "\n"
       R"({"Name":"x","Hash":"QmLast","Size":"9"})"
       "\n",
       "QmLast"},
      {R"({"Name":"a","Hash":"QmFirst"})"
       "\n"
       R"({"Name":"a","Hash":"QmSecond"})"
       "\n"
       "{\"Name\":\"a\",\"Ha",
       "QmSecond"},
  };
  for (const auto& c : cases) {
    Api a;
    a.api.script("add", answer(c.answer_text));
    const auto got = rt::block(upload::ipfs_add_file(upload::Incoming{"메뉴 사진.png", "12345"}));
    ASSERT_TRUE(got) << got.error();
    // The size is the five bytes handed in and not the "Size" from the answer.
    EXPECT_EQ(got->dump(), Json({{"cid", c.cid}, {"name", "메뉴 사진.png"}, {"size", 5}}).dump());
    // No wrapping directory is asked for here, unlike in the folder add, so the last entry is the
    // file itself.
    EXPECT_EQ(a.api.requests().at(0), "POST /api/v0/add?pin=true&cid-version=0");
    const std::string body = a.api.bodies().at(0);
    // The name is sent as its UTF-8 bytes, three for each Korean letter: the first one gives
    // %EB%A9%94.
    EXPECT_NE(body.find("name=\"file\"; filename=\"%EB%A9%94%EB%89%B4%20%EC%82%AC%EC%A7%84%2E%70%6E%67\"\r\n"
                        "Content-Type: application/octet-stream\r\n\r\n12345\r\n--"),
              std::string::npos)
        << body;
  }
}

TEST(UploadAddFile, an_answer_without_a_hash_fails) {
  // All of these come with status 200. An answer that is empty, blank, without a hash or no JSON
  // must not be taken for a success with an empty cid.
  for (const std::string& text : {std::string(), std::string("\n \n"),
                                  std::string(R"({"Name":"a","Size":"5"})"
                                              "\n"),
                                  std::string("<html>ok</html>")}) {
    Api a;
    a.api.script("add", answer(text));
    const auto got = rt::block(upload::ipfs_add_file(upload::Incoming{"a", "x"}));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), "IPFS 파일창고가 해시를 돌려주지 않았습니다");
  }
}

// A name with "/" or "\\" would make the daemon answer last with a folder
// around the file instead of the file.
TEST(UploadAddFile, a_name_with_path_separators_reaches_the_daemon_as_one_name) {
  Api a;
  a.api.script("add", answer(kLine));
  const auto got = rt::block(upload::ipfs_add_file(upload::Incoming{"a/b\\c", "x"}));
  ASSERT_TRUE(got) << got.error();
  // Only the name that is sent gets cleaned. The caller gets back its own: "a/b\c" is answered as
  // it was, while the daemon sees "a_b_c", with %5F for each underscore.
  EXPECT_EQ((*got)["name"], "a/b\\c");
  EXPECT_NE(a.api.bodies().at(0).find("filename=\"%61%5F%62%5F%63\""), std::string::npos)
      << a.api.bodies().at(0);
}

TEST(UploadAddFile, an_empty_file_is_still_added) {
  Api a;
  // The entry reports a size of 6 for an empty file, because a daemon counts the wrapping of the
  // block too. The expected 0 shows again that the size comes from the bytes handed in.
  a.api.script(
      "add",
      answer(R"({"Name":"empty","Hash":"QmbFMke1KXqnYyBBWxB74N4c5SBnJMVAiMNRcGu6x1AwQH","Size":"6"})"));
  const auto got = rt::block(upload::ipfs_add_file(upload::Incoming{"empty", ""}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["size"], 0);
  EXPECT_EQ(a.api.requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Dropped files

TEST(UploadAddDropped, only_a_path_dropped_exactly_so_is_read) {
  Api a;
  a.api.script("add", answer(kLine));
  testing_support::TempDir dir;
  const auto file = dir / "Logo.PNG";
  testing_support::write_file(file, "png bytes");
  dropbox::remember({file.string()});
  // The paths are compared as text, without tidying them up. The one with "./" leads to the very
  // same file and is refused all the same, as are a trailing slash and another case of the
  // letters.
  for (const std::string& near : {file.string() + "/", (dir / "logo.png").string(),
                                  (dir / "./Logo.PNG").string(), (dir / "other.png").string()}) {
    const auto got = rt::block(upload::ipfs_add_dropped(near));
    ASSERT_FALSE(got) << near;
    EXPECT_EQ(got.error(), "이 파일은 창에 떨어뜨린 것이 아닙니다.");
  }
  // Checked before the good path is tried, as that one does send a request.
  EXPECT_TRUE(a.api.requests().empty());

  const auto got = rt::block(upload::ipfs_add_dropped(file.string()));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(
      got->dump(),
      Json({{"cid", "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ"}, {"name", "Logo.PNG"}, {"size", 9}})
          .dump());
  // Looks for the content between the blank line and the next delimiter, so it is there in full
  // and with nothing added.
  EXPECT_NE(a.api.bodies().at(0).find("\r\n\r\npng bytes\r\n--"), std::string::npos);
}

TEST(UploadAddDropped, names_the_file_by_its_last_component_with_bad_bytes_replaced) {
  Api a;
  a.api.script("add", answer(kLine));
  testing_support::TempDir dir;
  // 0xE9 followed by a dot is not valid UTF-8, though a file name may contain it. It is replaced
  // by U+FFFD, written EF BF BD, because the name goes into a JSON answer, which has to be valid
  // text.
  const auto file = dir / std::string("caf\xe9.txt");
  testing_support::write_file(file, "x");
  dropbox::remember({file.string()});
  const auto got = rt::block(upload::ipfs_add_dropped(file.string()));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["name"], "caf\xEF\xBF\xBD.txt");
}

TEST(UploadAddDropped, a_folder_or_a_vanished_file_fails_when_read) {
  Api a;
  testing_support::TempDir dir;
  const auto gone = dir / "gone.txt";
  // Both paths are remembered, so they pass the check for dropped files and the failure comes from
  // reading them. The second file is never created, which shows that remembering a path does not
  // require the file to be there.
  dropbox::remember({dir.path().string(), gone.string()});
  for (const auto& path : {dir.path().string(), gone.string()}) {
    const auto got = rt::block(upload::ipfs_add_dropped(path));
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().starts_with("파일을 읽지 못했습니다: ")) << got.error();
    EXPECT_GT(got.error().size(), std::string("파일을 읽지 못했습니다: ").size());
  }
  EXPECT_TRUE(a.api.requests().empty());
}

// ---------------------------------------------------------------------------
// The file argument

// A file as the window's call reader hands it over: its bytes as one binary value.
std::expected<upload::Incoming, std::string> from_text(std::string_view text) {
  const Json value = call_text::read(text);
  // Text that cannot be parsed comes back as a discarded value and not as an exception. Turning it
  // into an error lets the tests below treat it like any other refusal.
  if (value.is_discarded()) return std::unexpected(std::string("not JSON"));
  return upload::incoming_from(value);
}

TEST(UploadReadIncoming, reads_name_and_bytes_from_the_call_text) {
  // The inner "bytes" with 999 belongs to another member: it must neither be taken for the file's
  // bytes nor cause a refusal. The uneven spacing in the list has no meaning.
  const auto got = from_text(R"({"extra":{"bytes":[999]},"name":"사진.png","bytes":[0, 1,255 ,128]})");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->name, "사진.png");
  // The length is needed because the first byte is zero.
  EXPECT_EQ(got->bytes, std::string("\x00\x01\xff\x80", 4));

  // A list of files, as ipfs_add_bundle takes them, through the table's reading.
  const Json list = call_text::read(R"([{"name":"a","bytes":[]},{"bytes":[65,66],"name":"b"}])");
  const auto files = list.get<std::vector<upload::Incoming>>();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].bytes, "");
  EXPECT_EQ(files[1].name, "b");
  EXPECT_EQ(files[1].bytes, "AB");
}

TEST(UploadReadIncoming, refuses_what_is_not_one_file_of_bytes) {
  // One bad element refuses the whole file, as in [1,2,300]. A byte has to be an integer from 0 to
  // 255: 1.0 is refused although its value is whole. Base64 text is no substitute for the list,
  // and a second value behind the first makes the text unreadable.
  const char* cases[] = {
      R"({"name":"a"})",
      R"({"bytes":[1]})",
      R"({"name":"a","bytes":[256]})",
      R"({"name":"a","bytes":[-1]})",
      R"({"name":"a","bytes":[1.0]})",
      R"({"name":"a","bytes":["1"]})",
      R"({"name":"a","bytes":[[1]]})",
      R"({"name":"a","bytes":[null]})",
      R"({"name":"a","bytes":[1,2,300]})",
      R"({"name":"a","bytes":"AQ=="})",
      R"({"name":5,"bytes":[1]})",
      R"({"name":["a"],"bytes":[1]})",
      R"([{"name":"a","bytes":[1]}])",
      R"("a")",
      R"({"name":"a","bytes":[1])",
      R"({"name":"a","bytes":[1]} {})",
      "",
  };
  for (const char* text : cases) {
    const auto got = from_text(text);
    EXPECT_FALSE(got) << text;
    if (!got) {
      EXPECT_FALSE(got.error().empty()) << text;
    }
  }
  // A member given twice counts once, its last value, as everywhere else in a call.
  const auto twice = from_text(R"({"name":"a","name":"b","bytes":[1],"bytes":[2,3]})");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->name, "b");
  EXPECT_EQ(twice->bytes, "\x02\x03");
}

TEST(UploadReadIncoming, the_read_value_and_the_text_agree) {
  // All 256 byte values, starting with zero, so a reader that stops at a zero byte or mixes up
  // signs is caught.
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  const Json file{{"name", "all"}, {"bytes", bytes_json(bytes)}};
  // The same file by both ways: through the call text, where the bytes become one binary value,
  // and directly, where they are still a list of numbers. incoming_from has to accept both forms
  // and give equal bytes.
  const auto read = from_text(file.dump());
  const auto from_value = upload::incoming_from(file);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(read->bytes, bytes);
  EXPECT_EQ(from_value->bytes, bytes);
  for (const Json& bad :
       {Json{{"name", "a"}}, Json{{"name", "a"}, {"bytes", {256}}}, Json{{"name", "a"}, {"bytes", {-1}}},
        Json{{"name", 1}, {"bytes", Json::array()}}, Json::array()})
    EXPECT_FALSE(upload::incoming_from(bad)) << bad.dump();
}

TEST(UploadCommands, a_malformed_file_is_refused_before_any_request) {
  Api a;
  for (const Json& file : {Json{{"name", "a"}}, Json{{"bytes", {1}}}, Json{{"name", "a"}, {"bytes", {256}}},
                           Json{{"name", "a"}, {"bytes", "AQ=="}}}) {
    const auto got = call("ipfs_add_file", Json{{"file", file}});
    ASSERT_FALSE(got) << file.dump();
    EXPECT_EQ(got.error().find("IPFS"), std::string::npos) << got.error();
  }
  // The full text once, to fix that it names the argument, the command and the missing field.
  EXPECT_EQ(call("ipfs_add_file", Json{{"file", {{"name", "a"}}}}).error(),
            "invalid args `file` for command `ipfs_add_file`: missing field `bytes`");
  EXPECT_FALSE(call("ipfs_add_dropped", Json{{"path", 5}}));
  EXPECT_TRUE(a.api.requests().empty());

  // Scripted only now, after the check that nothing was sent. The well-formed call shows that the
  // refusals above came from the malformed files and not from the setup. The bytes 104 and 105
  // make a size of 2.
  a.api.script("add", answer(kLine));
  const auto got = call("ipfs_add_file", Json{{"file", {{"name", "menu.png"}, {"bytes", {104, 105}}}}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(
      got->dump(),
      Json({{"cid", "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ"}, {"name", "menu.png"}, {"size", 2}})
          .dump());
}

// ---------------------------------------------------------------------------
// The real daemon

class IpfsAddIntegration : public ipfs_testing::SharedDaemonTest {};

std::string pattern(std::size_t size, unsigned seed) {
  return testing_support::pattern_bytes(size, seed);
}

TEST_F(IpfsAddIntegration, every_cid_matches_an_independent_unixfs_import) {
  // The sizes lie around the usual chunk of 262144 bytes: just one, one byte more, and 3 MiB,
  // which is twelve chunks. Names such as "", ".." and "/" are refused or cleaned in a folder but
  // accepted here, since a file added alone has a CID that depends on its bytes only.
  const struct {
    std::size_t size;
    std::string name;
  } cases[] = {
      {0, "빈 파일.txt"},
      {1, "a"},
      {262144, "메뉴 사진 (1).jpg"},
      {262145, "x"},
      {3u << 20, "3MiB 파일 \"큰\" 사진\\%20&=?#.bin"},
      {5000, ""},
      {777, "줄\r\n바꿈.txt"},
      {300, "폴더/안/사진.png"},
      {301, "C:\\사진\\a.png"},
      {302, ".."},
      {303, "."},
      {304, "/"},
  };
  Json files = Json::array();
  std::vector<std::string> cids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string bytes = pattern(cases[i].size, static_cast<unsigned>(i));
    files.push_back(cert_assets::b64_encode(bytes));
    Json args{{"file", {{"name", cases[i].name}, {"bytes", bytes_json(bytes)}}}};
    const auto got = call("ipfs_add_file", std::move(args));
    ASSERT_TRUE(got) << cases[i].size << ": " << got.error();
    // The answer gives each name back unchanged, even those that cannot be sent as they stand.
    EXPECT_EQ((*got)["name"], cases[i].name);
    EXPECT_EQ((*got)["size"], cases[i].size);
    cids.push_back((*got)["cid"]);
  }
  // The importer gets the contents without the names, all in one run, and its CIDs are matched by
  // position.
  const Json expected = oracle::run("unixfs_cid.mjs", Json{{"files", files}});
  for (std::size_t i = 0; i < cids.size(); ++i)
    EXPECT_EQ(cids[i], expected["cids"][i].get<std::string>())
        << "size " << cases[i].size << " name " << cases[i].name;

  // Added files are pinned, alive, and can be unpinned and pinned again.
  const auto pins = rt::block(ipfs::pin_list());
  ASSERT_TRUE(pins) << pins.error();
  for (const auto& cid : cids)
    EXPECT_NE(std::find(pins->begin(), pins->end(), cid), pins->end()) << cid;
  EXPECT_TRUE(rt::block(ipfs::check_alive(cids[2], 30)));
  ASSERT_TRUE(rt::block(ipfs::pin_remove(cids[2])));
  // The list is fetched again because the first one is a copy from before the unpinning.
  const auto after = rt::block(ipfs::pin_list());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(std::find(after->begin(), after->end(), cids[2]), after->end());
  const auto again = rt::block(ipfs::pin_add(cids[2]));
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(rt::block(ipfs::pin_add(cids[2]))) << "pinning twice is fine";
}

TEST_F(IpfsAddIntegration, a_dropped_file_gets_the_cid_of_its_bytes) {
  testing_support::TempDir dir;
  const auto file = dir / "간판 로고.png";
  // More than one chunk: 262144 bytes and then 37856, so the CID is that of a file made of linked
  // blocks.
  const std::string bytes = pattern(300000, 99);
  testing_support::write_file(file, bytes);
  // Without this the command would refuse the path before reading it.
  dropbox::remember({file.string()});
  const auto got = call("ipfs_add_dropped", Json{{"path", file.string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["name"], "간판 로고.png");
  const Json expected = oracle::run("unixfs_cid.mjs", Json{{"files", {cert_assets::b64_encode(bytes)}}});
  EXPECT_EQ((*got)["cid"], expected["cids"][0]);
}

TEST_F(IpfsAddIntegration, status_repository_and_storage_limit_answer_from_the_daemon) {
  const auto status = rt::block(ipfs::ipfs_status());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["running"], true);
  EXPECT_FALSE((*status)["id"].get<std::string>().empty());
  EXPECT_FALSE((*status)["version"].get<std::string>().empty());
  // Only the type is checked, because a daemon may well have no peers during a test.
  EXPECT_TRUE((*status)["peers"].is_number_unsigned()) << status->dump();

  const auto set = rt::block(ipfs::ipfs_set_storage_max(7.5));
  ASSERT_TRUE(set) << set.error();
  // The fraction is not kept: 7.5 becomes 8. Rounding up and rounding to the nearest give the same
  // here, so this value does not tell the two apart.
  EXPECT_EQ((*set)["storage_max"], "8GB");

  const auto repo = rt::block(ipfs::repo_size());
  ASSERT_TRUE(repo) << repo.error();
  // The exact figures depend on what the daemon already holds, so the test only asks that they are
  // unsigned numbers above zero.
  EXPECT_GT((*repo)["used_bytes"].get<std::uint64_t>(), 0u) << repo->dump();
  EXPECT_GT((*repo)["max_bytes"].get<std::uint64_t>(), 0u) << repo->dump();
  EXPECT_GT((*repo)["objects"].get<std::uint64_t>(), 0u) << repo->dump();
}

}  // namespace
}  // namespace upload_test
