// The file fingerprint: the documented values, native beside multiformats and
// the desk page's own, the size bound at exactly 512 MiB, refusals of the
// command for paths that were not dropped or are no plain file, and a name
// that is not UTF-8.
#include "assets/create.h"

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/cert_assets.h"
#include "common/json.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace create_test {
namespace {

using testing_support::TempDir;

// Each call gets a new command table. The dropped paths are remembered outside it, so a path given
// to dropbox::remember before the call still counts.
lib::Answer call(const std::string& name, Json args) {
  lib::Table table;
  create::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// An answer where a refusal was expected is turned into text, so the comparison fails and shows
// that answer instead of asking a success for its error.
std::string error_of(const lib::Answer& a) {
  return a ? "(answered " + a->dump() + ")" : a.error();
}

TEST(Fingerprint, gives_the_documented_values_for_an_empty_file_and_abc) {
  TempDir tmp;
  const std::pair<const char*, const char*> cases[] = {
      {"", "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n"},
      {"abc", "QmatYkNGZnELf8cAGdyJpUca2PyY4szai3RHyyWofNY1pY"},
  };
  // Both rounds write the same path, the second over the first, so the reported name stays f.txt
  // while the size goes from 0 to 3.
  for (const auto& [content, fingerprint] : cases) {
    const auto file = tmp / "f.txt";
    testing_support::write_file(file, content);
    const auto got = create::fingerprint_file(file.string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(testing_support::keys_in_order(*got),
              (std::vector<std::string>{"fingerprint", "name", "size"}));
    EXPECT_EQ((*got)["fingerprint"], fingerprint);
    EXPECT_EQ((*got)["name"], "f.txt");
    EXPECT_EQ((*got)["size"], std::string(content).size());
    EXPECT_TRUE((*got)["size"].is_number_unsigned());
  }
}

// Sizes around the 65,536-byte read, so a chunk lost or fed twice shows.
TEST(Fingerprint, native_page_and_multiformats_agree_across_chunk_edges) {
  TempDir tmp;
  // One byte either side of a single read, exactly one and two reads, and 200,003, which is three
  // full reads of 65,536 and a rest of 3,395.
  const std::size_t sizes[] = {1, 65'535, 65'536, 65'537, 131'072, 200'003};
  Json files = Json::array();
  std::vector<std::string> native;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string bytes = testing_support::pattern_bytes(sizes[i], static_cast<unsigned>(i) + 7);
    // JSON text cannot carry arbitrary bytes, so the contents go to the script as Base64, and one
    // run of it covers all the files.
    files.push_back(cert_assets::b64_encode(bytes));
    const auto file = tmp / ("f" + std::to_string(i));
    testing_support::write_file(file, bytes);
    const auto got = create::fingerprint_file(file.string());
    ASSERT_TRUE(got) << got.error();
    native.push_back((*got)["fingerprint"]);
  }
  const Json oracle = oracle::run("page_fingerprint.mjs", Json{{"files", files}});
  for (std::size_t i = 0; i < native.size(); ++i) {
    EXPECT_EQ(native[i], oracle["cids"][i]) << sizes[i];
    EXPECT_EQ(oracle["page"][i], oracle["cids"][i]) << sizes[i];
    // A version 0 CID is a two-byte prefix and a 32-byte SHA-256 digest in Base58, which gives 46
    // characters beginning with "Qm".
    EXPECT_EQ(native[i].size(), 46u);
    EXPECT_TRUE(native[i].starts_with("Qm"));
  }
}

TEST(Fingerprint, takes_exactly_512_mib_and_refuses_one_byte_more) {
  TempDir tmp;
  const auto big = tmp / "big.bin";
  testing_support::write_file(big, "");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(create::kMaxBytes)), 0);  // sparse: zeros
  const auto got = create::fingerprint_file(big.string());
  ASSERT_TRUE(got) << got.error();
  // multiformats' CID.createV0 of the SHA-256 of 536,870,912 zero bytes.
  EXPECT_EQ((*got)["fingerprint"], "QmYkvVnhMX1NkibiNUKtcxDf3pUGrtc3LysUpobAUNZeN2");
  EXPECT_EQ((*got)["size"], 536'870'912u);
  // Growing the same file by one byte passes the bound, so kMaxBytes is itself still accepted: 512
  // times 1,048,576 is the 536,870,912 checked above.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(create::kMaxBytes) + 1), 0);
  EXPECT_EQ(create::fingerprint_file(big.string()).error(), "512MB 이하 파일만 붙일 수 있어요.");
}

TEST(Fingerprint, a_name_that_is_not_utf8_shows_the_replacement_character) {
  TempDir tmp;
  // The bytes ff and fe occur nowhere in valid UTF-8, but a Linux file name may hold them.
  const auto file = tmp.path() / std::string("a\xff\xfe.pdf");
  testing_support::write_file(file, "x");
  const auto got = create::fingerprint_file(file.string());
  ASSERT_TRUE(got) << got.error();
  const std::string name = (*got)["name"];
  // The two checks hold whether the bad bytes become one replacement character or two.
  EXPECT_TRUE(name.starts_with("a\xef\xbf\xbd")) << name;
  EXPECT_TRUE(name.ends_with("\xef\xbf\xbd.pdf")) << name;
  // Dumping JSON throws on a string that is not valid UTF-8, so a raw name would break the answer
  // only when it is sent.
  EXPECT_NO_THROW((void)got->dump());
}

TEST(Fingerprint, a_read_error_gives_no_partial_answer) {
  // A regular file of the kernel's whose read fails at its first byte.
  EXPECT_EQ(create::fingerprint_file("/proc/self/mem").error(), "파일을 읽지 못했어요.");
}

TEST(FingerprintCommand, answers_only_for_a_dropped_plain_file) {
  TempDir tmp;
  const auto file = tmp / "증서.pdf";
  testing_support::write_file(file, "abc");
  // Same content as the dropped file but not remembered, so its refusal depends on the drop alone.
  const auto loose = tmp / "loose.pdf";
  testing_support::write_file(loose, "abc");
  const auto fifo = tmp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // would block a reader forever
  const auto folder = tmp / "folder";
  std::filesystem::create_directory(folder);
  const auto gone = tmp / "gone.pdf";
  // The pipe, the folder and a path that was never created are all remembered, so they pass the
  // check for dropped paths and reach the later ones about the file itself.
  dropbox::remember({file.string(), fifo.string(), folder.string(), gone.string()});

  const auto got = call("create_dropped_fingerprint", Json{{"path", file.string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"fingerprint", "QmatYkNGZnELf8cAGdyJpUca2PyY4szai3RHyyWofNY1pY"},
                        {"name", "증서.pdf"},
                        {"size", 3u}}));

  // A path must match the remembered text exactly; the "/./" form leads to the same file and is
  // still refused.
  const std::pair<std::string, const char*> refused[] = {
      {loose.string(), "이 파일은 창에 떨어뜨린 것이 아닙니다."},
      {tmp.path().string() + "/./증서.pdf",
       "이 파일은 창에 떨어뜨린 것이 아닙니다."},  // same file, other text
      {folder.string(), "폴더가 아니라 파일 하나를 놓아 주세요."},
      {fifo.string(), "폴더가 아니라 파일 하나를 놓아 주세요."},
      {gone.string(), "파일을 읽지 못했어요."},
  };
  for (const auto& [path, message] : refused)
    EXPECT_EQ(error_of(call("create_dropped_fingerprint", Json{{"path", path}})), message) << path;
}

}  // namespace
}  // namespace create_test
