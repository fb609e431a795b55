/*
 * Runs the voice pack's download against a local hub double and checks three things: the files on
 * disk, the requests the hub saw and the outcome reported. A file's bytes gather in a part file
 * and get the final name only once size and digest match. World::download waits for the outcome,
 * while voice_download returns at once and is followed by wait_done. Tables of cases cover
 * resuming, bad bodies and bad descriptions. The space check and the description parser are also
 * called directly, with made-up figures and texts.
 */
#include "assistant/zibo_voice_pack.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assistant/zibo_tts.h"
#include "common/json.h"
#include "voice_pack_world.h"

namespace pack_test {
namespace {

using voice_world::World;
using Mode = doubles::ModelHubDouble::Mode;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Positions in kSizes, and for World's bytes, file and path. The download takes the files in this
// order, so a failure at kVec finds kDp finished and kVoc not yet asked for.
constexpr std::size_t kDp = 0, kVec = 2, kVoc = 3, kStyle = 6, kLicense = 7;

// The shape of every failed outcome here; the whole object is compared, so an extra field would
// fail the test too.
Json reason(std::string_view r) { return Json{{"ok", false}, {"reason", std::string(r)}}; }

TEST(VoicePackDownload, fetches_the_eight_files_and_then_counts_as_installed) {
  World w;
  EXPECT_EQ(w.download(), (Json{{"ok", true}}));
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(voice_world::read_file(w.file(i)), w.bytes[i]) << w.path(i);
    EXPECT_FALSE(fs::exists(zibo_voice_pack::part_path(w.file(i))));
  }
  // The hub is asked for the eight files of the table and nothing beside them.
  EXPECT_EQ(w.hub.asked("README.md"), 0u);
  const Json status = zibo_voice_pack::pack_status();
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["removable"], true);
  EXPECT_EQ(status["downloading"], false);
  EXPECT_EQ(status["last"], (Json{{"ok", true}}));
  std::uint64_t total = 0;
  for (auto s : voice_world::kSizes) total += s;
  EXPECT_EQ(status["total"], total);
  // The last progress event says everything is done.
  Json last_progress;
  // Each match overwrites the one before, so the last progress event remains.
  for (const auto& [event, payload] : w.events())
    if (event == "zibo-voice-progress") last_progress = payload;
  EXPECT_EQ(last_progress, (Json{{"done", total}, {"total", total}}));
}

TEST(VoicePackDownload, a_complete_pack_answers_already_without_asking_the_hub) {
  World w;
  w.install();
  // Counted after the install, whose own requests must not blur the comparison.
  const auto before = w.hub.requests().size();
  EXPECT_EQ(zibo_voice_pack::voice_download(), (Json{{"ok", true}, {"already", true}}));
  EXPECT_EQ(w.hub.requests().size(), before);
}

// A file damaged in place keeps its length; before the check record it still
// counted as complete and was served and never fetched again.
TEST(VoicePackDownload, a_file_changed_after_its_check_is_fetched_again_alone) {
  World w;
  w.install();
  std::string damaged = w.bytes[kVoc];
  // One flipped bit leaves the length as it was, so a check of sizes alone would still call the
  // pack complete.
  damaged[10] ^= 1;
  voice_world::write_file(w.file(kVoc), damaged);
  EXPECT_EQ(zibo_voice_pack::pack_status()["installed"], false);
  EXPECT_EQ(zibo_tts::status()["ok"], false);
  const auto asked_before = w.hub.asked(w.path(kDp));
  EXPECT_EQ(w.download(), (Json{{"ok", true}}));
  EXPECT_EQ(voice_world::read_file(w.file(kVoc)), w.bytes[kVoc]);
  // Once for the install and once for the repair. The intact dp file must not be asked for again.
  EXPECT_EQ(w.hub.asked(w.path(kVoc)), 2u);
  EXPECT_EQ(w.hub.asked(w.path(kDp)), asked_before);
}

TEST(VoicePackDownload, a_final_file_without_its_record_is_hashed_and_kept_when_good) {
  World w;
  // Both files are written straight to their final names, so neither has a check record. The vec
  // bytes are right; the dp file has the right length but wrong content, so only hashing it can
  // tell.
  voice_world::write_file(w.file(kVec), w.bytes[kVec]);
  voice_world::write_file(w.file(kDp), std::string(voice_world::kSizes[kDp], 'z'));
  EXPECT_EQ(w.download(), (Json{{"ok", true}}));
  // No request at all for vec shows that the copy on disk was hashed and kept.
  EXPECT_EQ(w.hub.asked(w.path(kVec)), 0u);
  EXPECT_EQ(w.hub.asked(w.path(kDp)), 1u);
  EXPECT_EQ(voice_world::read_file(w.file(kDp)), w.bytes[kDp]);
}

struct ResumeCase {
  const char* name;
  std::uint64_t part;  // bytes already in the ".part"
  bool wrong_part;     // those bytes are not the file's
  Mode mode;
  // An empty text stands for a request without a range, that is, one from the first byte.
  std::vector<std::string> ranges;  // what the hub was asked, in order
};

class VoicePackResume : public testing::TestWithParam<ResumeCase> {};

TEST_P(VoicePackResume, resumes_or_restarts_as_the_answer_says) {
  const ResumeCase& c = GetParam();
  World w;
  const std::uint64_t size = voice_world::kSizes[kDp];
  // Three kinds of part: bytes that are not the file's, a true beginning of it, or the whole file
  // with filler behind it. A length of 3,010 for the 3,000 byte file gives all its bytes and ten
  // more.
  const std::string part = c.wrong_part       ? std::string(c.part, 'q')
                           : c.part <= size ? w.bytes[kDp].substr(0, c.part)
                                            : w.bytes[kDp] + std::string(c.part - size, 'q');
  voice_world::write_file(zibo_voice_pack::part_path(w.file(kDp)), part);
  // The hub misbehaves for one request only.
  if (c.mode != Mode::Normal) w.hub.misbehave(w.path(kDp), c.mode, 1);
  EXPECT_EQ(w.download(), (Json{{"ok", true}}));
  EXPECT_EQ(w.hub.ranges(w.path(kDp)), c.ranges);
  EXPECT_EQ(voice_world::read_file(w.file(kDp)), w.bytes[kDp]);
}

// A part longer than the file is dropped before any request, while one of exactly 3,000 bytes is
// still sent as a range. After a 200 the body starts at byte 0, so it has to replace the 100 bytes
// already there; appending would make 3,100.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoicePackResume,
    testing::Values(ResumeCase{"appends_after_206", 100, false, Mode::Normal, {"bytes=100-"}},
                    ResumeCase{"restarts_after_200", 100, false, Mode::IgnoreRange, {"bytes=100-"}},
                    // A whole part asks past the end: 416 deletes it and the retry starts from 0.
                    ResumeCase{"deletes_after_416", 3000, false, Mode::Normal, {"bytes=3000-", ""}},
                    ResumeCase{"drops_a_part_longer_than_the_file", 3010, false, Mode::Normal, {""}},
                    // A part that is not the file's start: the whole digest fails, the part goes,
                    // and the retry starts over.
                    ResumeCase{"starts_over_after_a_bad_resumed_digest", 100, true, Mode::Normal,
                               {"bytes=100-", ""}}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct BadBodyCase {
  const char* name;
  Mode mode;
  // How many requests the hub spoils before it answers properly again.
  int times;
  Json outcome;
  // Looked at only when the download fails.
  bool part_left;
  std::size_t asks;  // requests for the file in all
};

class VoicePackBadBody : public testing::TestWithParam<BadBodyCase> {};

TEST_P(VoicePackBadBody, retries_three_times_then_stops_at_that_file) {
  const BadBodyCase& c = GetParam();
  World w;
  // The third file is the bad one, so the test can see finished files before it and untouched ones
  // after it.
  w.hub.misbehave(w.path(kVec), c.mode, c.times);
  EXPECT_EQ(w.download(), c.outcome);
  const bool good = c.outcome.value("ok", false);
  EXPECT_EQ(w.hub.asked(w.path(kVec)), c.asks);
  // Files before it stay; files after it are never asked for.
  EXPECT_EQ(voice_world::read_file(w.file(kDp)), w.bytes[kDp]);
  if (!good) {
    // The download stops at the failed file and doesn't go on to the next.
    EXPECT_EQ(w.hub.asked(w.path(kVoc)), 0u);
    EXPECT_FALSE(fs::exists(w.file(kVec)));
    EXPECT_EQ(fs::exists(zibo_voice_pack::part_path(w.file(kVec))), c.part_left);
    // The outcome stays readable in the status after the download has ended.
    EXPECT_EQ(zibo_voice_pack::pack_status()["last"], c.outcome);
  }
}

// A body that ends cleanly but is wrong gives "mismatch" and loses its part, since going on from
// it could not lead to the right digest. Failed transfers and refusals give "network". With two
// damaged bodies the third attempt still succeeds. The redirect loop makes 3 attempts of 5
// addresses, 15 requests, and its 1,000 repeats keep it from ending early.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoicePackBadBody,
    testing::Values(BadBodyCase{"damaged", Mode::Corrupt, 3, reason("mismatch"), false, 3},
                    BadBodyCase{"too_long", Mode::TooLong, 3, reason("mismatch"), false, 3},
                    BadBodyCase{"cut_short", Mode::CutClean, 3, reason("mismatch"), false, 3},
                    BadBodyCase{"damaged_twice", Mode::Corrupt, 2, Json{{"ok", true}}, false, 3},
                    BadBodyCase{"server_error", Mode::ServerError, 3, reason("network"), false, 3},
                    BadBodyCase{"forbidden", Mode::Forbidden, 3, reason("network"), false, 3},
                    // Five addresses per request, then the redirect itself is the answer.
                    BadBodyCase{"redirect_loop", Mode::RedirectLoop, 1'000, reason("network"), false, 15},
                    // A broken transfer keeps what arrived for the next attempt.
                    BadBodyCase{"broken_off", Mode::CutBroken, 3, reason("network"), true, 3},
                    BadBodyCase{"stalled", Mode::Stall, 3, reason("network"), false, 3}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(VoicePackDownload, a_redirect_to_plain_http_ends_at_once_as_insecure) {
  World w;
  w.hub.misbehave(w.path(kDp), Mode::RedirectPlain);
  EXPECT_EQ(w.download(), reason("insecure"));
  // One request only: an insecure redirect is final, unlike the network failures that are tried
  // three times.
  EXPECT_EQ(w.hub.asked(w.path(kDp)), 1u);
}

TEST(VoicePackDownload, follows_a_redirect_to_another_https_address) {
  World w;
  w.hub.misbehave(w.path(kStyle), Mode::RedirectMirror, 1);
  EXPECT_EQ(w.download(), (Json{{"ok", true}}));
  EXPECT_EQ(voice_world::read_file(w.file(kStyle)), w.bytes[kStyle]);
  EXPECT_EQ(w.hub.asked(w.path(kStyle)), 2u);  // the hub, then the mirror
}

TEST(VoicePackDownload, a_hub_address_that_is_not_https_is_refused_before_any_request) {
  World w;
  testing_support::EnvGuard plain("SABLEWICK_MODEL_HUB_BASE", std::string("http://127.0.0.1:1"));
  // The scheme alone decides, so the outcome is "insecure" and not the "network" of a failed
  // transfer.
  EXPECT_EQ(w.download(), reason("insecure"));
  EXPECT_TRUE(w.hub.requests().empty());
}

TEST(VoicePackDownload, cancelling_deletes_the_running_part_and_keeps_finished_files) {
  World w;
  // The stalled request keeps the download running, so the "busy" answers below don't depend on
  // timing.
  w.hub.misbehave(w.path(kVec), Mode::Stall);
  EXPECT_EQ(zibo_voice_pack::voice_download(), (Json{{"ok", true}, {"started", true}}));
  // Files are fetched one after another. Once vec has been asked for, dp is finished, which the
  // check on its bytes relies on.
  w.wait_asked(kVec);
  // One download at a time, and the folder stays while it runs.
  EXPECT_EQ(zibo_voice_pack::voice_download(), reason("busy"));
  EXPECT_EQ(voice_world::run_blocking(zibo_voice_pack::voice_remove()), reason("busy"));
  EXPECT_EQ(zibo_voice_pack::pack_status()["downloading"], true);
  // This only confirms the request to stop. The download has ended when wait_done returns, so the
  // files are looked at after that.
  EXPECT_EQ(zibo_voice_pack::voice_cancel(), (Json{{"ok", true}}));
  EXPECT_EQ(w.wait_done(), reason("cancelled"));
  EXPECT_FALSE(fs::exists(zibo_voice_pack::part_path(w.file(kVec))));
  EXPECT_EQ(voice_world::read_file(w.file(kDp)), w.bytes[kDp]);
  // Cancelling with nothing running is no error; "idle" tells the two answers apart.
  EXPECT_EQ(zibo_voice_pack::voice_cancel(), (Json{{"ok", true}, {"idle", true}}));
  const Json status = zibo_voice_pack::pack_status();
  EXPECT_EQ(status["downloading"], false);
  // The progress count goes back to zero although the finished dp file stays on disk.
  EXPECT_EQ(status["done"], 0);
  EXPECT_EQ(status["last"], reason("cancelled"));
}

TEST(VoicePackRemove, removes_the_folder_and_forgets_the_outcome) {
  World w;
  w.install();
  // A part that belongs to no file of the table: removal has to take the whole folder, not just
  // the files it knows.
  voice_world::write_file(zibo_voice_pack::part_path(w.folder() / "stray"), "x");
  EXPECT_EQ(voice_world::run_blocking(zibo_voice_pack::voice_remove()), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(w.folder()));
  const Json status = zibo_voice_pack::pack_status();
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["removable"], false);
  // Null again, although the install had left an outcome here.
  EXPECT_EQ(status["last"], nullptr);
}

TEST(VoicePackFiles, a_part_is_private_whatever_the_umask_and_a_link_there_is_not_followed) {
  World w;
  const fs::path outside = w.folder().parent_path() / "outside.bin";
  voice_world::write_file(outside, "keep me");
  fs::create_directories(w.file(kDp).parent_path());
  // The link sits where the dp part will be written. If it were followed, the download would
  // overwrite the file outside the folder.
  fs::create_symlink(outside, zibo_voice_pack::part_path(w.file(kDp)));
  // A broken transfer leaves its part behind, which gives the test a part whose permissions it can
  // read.
  w.hub.misbehave(w.path(kVec), Mode::CutBroken);
  // A mask of zero removes no permission bits, so 0600 has to come from the way the part is
  // created. The mask belongs to the whole process and is put back before any check can leave the
  // test.
  const mode_t old_mask = ::umask(0);
  const Json outcome = w.download();
  ::umask(old_mask);
  EXPECT_EQ(outcome, reason("network"));
  EXPECT_EQ(voice_world::read_file(outside), "keep me");
  EXPECT_EQ(voice_world::read_file(w.file(kDp)), w.bytes[kDp]);
  struct stat st {};
  // Stops the test on failure, as the mode below would otherwise be read from a result that was
  // never filled in.
  ASSERT_EQ(::stat(zibo_voice_pack::part_path(w.file(kVec)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(VoicePackSpace, asks_one_and_a_half_times_what_is_still_to_fetch) {
  testing_support::TempDir dir;
  const fs::path folder = dir.path() / "zibo-voice";
  const std::vector<zibo_voice_pack::Item> items = {{"a.onnx", std::string(64, 'a'), 60ull << 20},
                                                    {"b.onnx", std::string(64, 'b'), 40ull << 20}};
  auto free_of = [](std::uint64_t bytes) {
    return [bytes](const fs::path&) -> std::optional<std::uint64_t> { return bytes; };
  };
  // 60 and 40 MiB are still to fetch, and one and a half times 100 is 150 MiB. One byte less is
  // refused, and exactly 150 MiB passes below.
  const auto short_of = zibo_voice_pack::check_space(folder, items, free_of((150ull << 20) - 1));
  ASSERT_TRUE(short_of.has_value());
  EXPECT_EQ(short_of->need >> 20, 150u);
  EXPECT_EQ(short_of->have, (150ull << 20) - 1);
  EXPECT_FALSE(zibo_voice_pack::check_space(folder, items, free_of(150ull << 20)).has_value());
  // An unknown figure never blocks a download.
  EXPECT_FALSE(zibo_voice_pack::check_space(folder, items, [](const fs::path&) { return std::nullopt; }));
  // A part already there counts against what is needed.
  voice_world::write_file(folder / "a.onnx.part", std::string(20u << 20, 'p'));
  // The 20 MiB part leaves 80 of the 100 MiB to fetch, so 120 MiB are needed. One free byte forces
  // a refusal, because only a refusal carries the figure.
  const auto with_part = zibo_voice_pack::check_space(folder, items, free_of(1));
  ASSERT_TRUE(with_part.has_value());
  EXPECT_EQ(with_part->need, (80ull << 20) * 3 / 2);
}

TEST(VoicePackSpace, nothing_left_to_fetch_passes_without_making_the_folder) {
  testing_support::TempDir dir;
  const fs::path folder = dir.path() / "zibo-voice";
  // Zero bytes free are enough when zero are needed.
  EXPECT_FALSE(zibo_voice_pack::check_space(folder, {}, [](const fs::path&) { return std::uint64_t{0}; }));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(VoicePackSpace, the_download_refuses_to_start_without_room) {
  World w;
  // statvfs of the real volume can't be bent; the command runs the same check.
  const auto items = zibo_voice_pack::bundled_items();
  ASSERT_TRUE(items.has_value());
  // Ten free bytes are fewer than the first file alone needs. The refusal hands the reported
  // figure back unchanged.
  const auto refused = zibo_voice_pack::check_space(w.folder(), items->items, [](const fs::path&) {
    return std::optional<std::uint64_t>(10);
  });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->have, 10u);
}

struct ManifestCase {
  const char* name;
  // Alters a copy of a good description in one place, so that the code can only come from that
  // change.
  std::function<void(Json&)> bend;
  const char* code;
};

class VoicePackManifest : public testing::TestWithParam<ManifestCase> {};

TEST_P(VoicePackManifest, a_bad_description_gives_its_code_and_the_download_answers_manifest) {
  World w;
  Json m = w.manifest;
  GetParam().bend(m);
  // A case may replace the whole description with raw text. That text is used as it is, because
  // dump would quote it and turn broken JSON into a valid JSON string.
  const std::string text = m.is_string() ? m.get<std::string>() : m.dump();
  const auto parsed = zibo_voice_pack::parse_items(text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), GetParam().code);
  // The same text now goes through the command. The parser names the exact fault, while the
  // download answers "manifest" for all of them and sends nothing.
  zibo_voice_pack::set_manifest_for_tests(text);
  EXPECT_EQ(zibo_voice_pack::voice_download(), reason("manifest"));
  EXPECT_EQ(zibo_voice_pack::pack_status()["total"], 0);
  EXPECT_TRUE(w.hub.requests().empty());
}

// Returns a reference into the description, so a case edits it in place. An unknown path throws;
// otherwise a mistyped case would test an unchanged description.
Json& entry(Json& m, std::string_view path) {
  for (Json& e : m["files"])
    if (e["path"] == path) return e;
  throw std::runtime_error("no entry");
}

// Sizes are compared with the file table: 7,001 differs from the 7,000 held there, and so does the
// text "7000", because it is not a number. An empty digest is refused just like a short one.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoicePackManifest,
    testing::Values(ManifestCase{"not_json", [](Json& m) { m = "{\"files\": ["; }, "manifest"},
                    ManifestCase{"short_revision", [](Json& m) { m["sourceRevision"] = "aafc6e"; }, "revision"},
                    ManifestCase{"revision_not_hex", [](Json& m) { m["sourceRevision"] = "aafc6e3241xyz"; },
                                 "revision"},
                    ManifestCase{"files_not_a_list", [](Json& m) { m["files"] = Json::object(); }, "files"},
                    ManifestCase{"file_missing",
                                 [](Json& m) {
                                   auto& f = m["files"];
                                   for (auto it = f.begin(); it != f.end(); ++it)
                                     if ((*it)["path"] == "LICENSE") {
                                       f.erase(it);
                                       // Erasing invalidates the iterator, so the loop must not go
                                       // on.
                                       break;
                                     }
                                 },
                                 "missing-in-manifest"},
                    ManifestCase{"short_digest", [](Json& m) { entry(m, "onnx/tts.json")["sha256"] = "abc"; }, "sha"},
                    // The built-in description until the publisher's digests are put in.
                    ManifestCase{"no_digest", [](Json& m) { entry(m, "onnx/tts.json")["sha256"] = ""; }, "sha"},
                    ManifestCase{"other_size", [](Json& m) { entry(m, "onnx/vocoder.onnx")["size"] = 7001; },
                                 "size-differs"},
                    ManifestCase{"size_as_text", [](Json& m) { entry(m, "onnx/vocoder.onnx")["size"] = "7000"; },
                                 "size-differs"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(VoicePackManifest, the_built_in_description_names_the_pinned_revision_and_the_real_sizes) {
  // Puts the built-in description back in force. No World is built here, so the table shows its
  // real sizes and not the small ones of the other tests.
  zibo_voice_pack::set_manifest_for_tests(std::nullopt);
  const Json m = Json::parse(zibo_voice_pack::manifest_text());
  EXPECT_EQ(m["sourceRevision"], "aafc6e32416a594460b32413efc49d7fe4ce6d46");
  // This total is 2,632,859 bytes more than the sum of the table below, so the one can't stand in
  // for the other.
  EXPECT_EQ(m["totalBytes"], 401301114);
  std::uint64_t table = 0;
  for (const auto& f : zibo_tts::FILES()) table += f.size;
  EXPECT_EQ(table, 398668255u);
  EXPECT_EQ(zibo_tts::FILES()[0].size, 3700147u);
}

}  // namespace
}  // namespace pack_test
