/*
 * Checks a voice clip's way to a transcript: format, consent and key are tested first, then the
 * request goes out, is charged, and the reply becomes a text or a short error code. VoiceWorld
 * points three providers at one local double, which notes a fault when a request differs from what
 * was expected. A typical test agrees, sets the expected request and the reply, transcribes, and
 * then looks at the faults and the charge. Tests of cancelling hold the reply back and transcribe
 * on a second thread.
 */
#include "assistant/zibo_voice.h"

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ai_provider_world.h"
#include "assistant/ai_budget.h"
#include "common/json.h"
#include "doubles/transcribe_double.h"
#include "support/command.h"
#include "support/oracle.h"

namespace voice_test {
namespace {

namespace fs = std::filesystem;
using doubles::HttpReply;
using doubles::TranscribeDouble;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
using Answer = std::expected<std::string, std::string>;

// The error side of an Answer, so a test can compare code and transcript in the same way.
Answer code(const char* c) { return std::unexpected(std::string(c)); }

// Fills the clip with 0x41 and lays the head over its start. A size below the head's length cuts
// the head: "OggS" with size 3 gives "Ogg", too short to be recognised.
std::vector<std::uint8_t> clip_of(std::string_view head, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0x41);
  for (std::size_t i = 0; i < head.size() && i < size; ++i) out[i] = static_cast<std::uint8_t>(head[i]);
  return out;
}
const std::vector<std::uint8_t> kOgg = clip_of("OggS\x00\x02", 3000);

// Two digits for a byte, the high half first, so 0x4f becomes "4f".
std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

// A file that can't be opened reads as an empty text.
std::string voice_world_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The AI world with its provider bases pointed at the transcription double.
class VoiceWorld {
 public:
  VoiceWorld()
      : ca_("SABLEWICK_EXTRA_CA", stt.ca_file().string()),
        openai_("SABLEWICK_AI_OPENAI_BASE", stt.base_url() + "/v1"),
        groq_("SABLEWICK_AI_GROQ_BASE", stt.base_url() + "/openai/v1"),
        gemini_("SABLEWICK_AI_GEMINI_BASE", stt.base_url()),
        budget(ai_budget::Budget::load(world.app() / "ai-usage.json")) {
    // Every provider starts with a key, so the "key" refusal appears only where a test deletes one
    // or the provider turns it down.
    for (const char* p : {"openai", "groq", "google"}) world.save_key(p);
  }

  // The defaults make a request that passes the format checks, so a test names only what it
  // changes. The call blocks until the transcription ends.
  Answer transcribe(const std::string& provider, std::vector<std::uint8_t> clip = kOgg,
                    const std::string& mime = "audio/ogg", std::uint32_t ms = 1200,
                    const std::string& language = "ko") {
    return rt::block(zibo_voice::voice_transcribe_on(budget, provider, std::move(clip), mime, ms, language));
  }
  // A failed ASSERT leaves only this helper; the calling test carries on without the consent.
  void agree(const std::string& provider) { ASSERT_TRUE(zibo_voice::voice_set_consent(provider, true)); }
  // The second of the two counts is the one that transcriptions add to.
  std::uint32_t charged() { return budget->counts().second; }
  // What the double must see for this provider and clip.
  void expect(const std::string& provider, const std::vector<std::uint8_t>& clip, const std::string& type,
              const std::string& file_name, const std::string& language = "ko") {
    TranscribeDouble::Expect e;
    e.key = ai_world::key_of(provider);
    e.clip = std::string(clip.begin(), clip.end());
    e.type = type;
    e.file_name = file_name;
    e.language = language;
    // Google's request carries the clip as base64. The expected text comes from a separate script,
    // not from the program's own encoder, so a mistake there can't hide on both sides.
    if (provider == "google") {
      e.base64 = oracle::run("b64.mjs", Json{{"bytes", {to_hex(clip)}}, {"texts", Json::array()}})["encoded"][0];
    }
    stt.expect(std::move(e));
  }
  fs::path consent_file() const { return world.app() / "voice-consent.json"; }

  // Members are built in the order they are declared. The guards need the double's address and the
  // budget needs the world's folder, so these two come first and are also destroyed last.
  ai_world::World world;
  TranscribeDouble stt;

 private:
  testing_support::EnvGuard ca_;
  testing_support::EnvGuard openai_;
  testing_support::EnvGuard groq_;
  testing_support::EnvGuard gemini_;

 public:
  std::shared_ptr<ai_budget::Budget> budget;
};

// Any name other than the first two gets Google's path.
std::string path_of(const std::string& provider) {
  if (provider == "openai") return TranscribeDouble::kOpenAiPath;
  if (provider == "groq") return TranscribeDouble::kGroqPath;
  return TranscribeDouble::kGooglePath;
}

TEST(VoiceTranscribe, each_provider_gets_its_own_request_and_the_transcript_comes_back_trimmed) {
  for (const std::string provider : {"openai", "groq", "google"}) {
    SCOPED_TRACE(provider);
    // A new world for each provider starts the count at zero, so one charge is expected every
    // time.
    VoiceWorld v;
    v.agree(provider);
    v.expect(provider, kOgg, "audio/ogg", "voice.ogg");
    if (provider == "google") {
      // The part marked as a thought is left out, so only the second part's text remains, without
      // the spaces around it.
      v.stt.answer(path_of(provider),
                   HttpReply::json({{"candidates",
                                     {{{"content",
                                        {{"parts", {{{"text", "안녕"}, {"thought", true}}, {{"text", " 하세요 "}}}}}}}}}}));
      EXPECT_EQ(v.transcribe(provider), Answer("하세요"));
    } else {
      v.stt.answer(path_of(provider), HttpReply::json({{"text", "  주문 확인해 줘\n"}}));
      EXPECT_EQ(v.transcribe(provider), Answer("주문 확인해 줘"));
    }
    // An empty list means the double found nothing wrong with the request; on failure the faults
    // themselves are printed.
    EXPECT_EQ(v.stt.faults(), std::vector<std::string>{});
    EXPECT_EQ(v.charged(), 1u);
  }
}

TEST(VoiceTranscribe, a_webm_clip_goes_as_audio_webm_named_voice_webm) {
  VoiceWorld v;
  v.agree("openai");
  const auto webm = clip_of("\x1a\x45\xdf\xa3", 500);
  v.expect("openai", webm, "audio/webm", "voice.webm", "en");
  v.stt.answer(path_of("openai"), HttpReply::json({{"text", "hello"}}));
  // The codecs parameter is accepted but not passed on: the double expects plain "audio/webm".
  EXPECT_EQ(v.transcribe("openai", webm, "audio/webm;codecs=opus", 800, "en"), Answer("hello"));
  EXPECT_EQ(v.stt.faults(), std::vector<std::string>{});
}

TEST(VoiceTranscribe, the_key_is_masked_in_a_transcript_that_echoes_it) {
  VoiceWorld v;
  v.agree("groq");
  v.expect("groq", kOgg, "audio/ogg", "voice.ogg");
  v.stt.answer(path_of("groq"), HttpReply::json({{"text", "key " + ai_world::key_of("groq")}}));
  // The whole answer is compared, so no piece of the key may remain beside the mask.
  EXPECT_EQ(v.transcribe("groq"), Answer("key [키 가림]"));
}

struct FormatCase {
  const char* name;
  std::string mime;
  std::vector<std::uint8_t> clip;
  std::uint64_t ms;
  // Empty when the clip has to be refused as "invalid_audio".
  std::optional<zibo_voice::Format> format;
};

TEST(VoiceFormat, accepts_only_matching_types_sizes_and_durations) {
  // The limits are inclusive: 4,194,304 bytes and 30,000 ms pass, one more of either fails, and so
  // do an empty clip and a duration of 0. An mp4 clip has its mark in bytes 4 to 7 and therefore
  // needs at least 8 bytes. Its head starts with zero bytes, which the sv suffix keeps; a plain
  // literal would end at the first. Spaces around the type are ignored, but upper case is not
  // accepted.
  const std::vector<FormatCase> cases = {
      {"mp4", " audio/mp4 ; codecs=x", clip_of("\0\0\0\x18" "ftyp"sv, 8), 1,
       zibo_voice::Format{"audio/mp4", "voice.m4a", "audio/m4a"}},
      {"mp4_of_7_bytes", "audio/mp4", clip_of("\0\0\0\x18" "fty"sv, 7), 100, std::nullopt},
      {"ogg", "audio/ogg", clip_of("OggS", 4), 30'000, zibo_voice::Format{"audio/ogg", "voice.ogg", "audio/ogg"}},
      {"ogg_wrong_magic", "audio/ogg", clip_of("OggX", 40), 100, std::nullopt},
      {"webm_with_codecs", "audio/webm;codecs=opus", clip_of("\x1a\x45\xdf\xa3", 4), 100,
       zibo_voice::Format{"audio/webm", "voice.webm", "audio/webm"}},
      {"clip_too_large", "audio/ogg", clip_of("OggS", 4'194'305), 100, std::nullopt},
      {"largest_clip", "audio/ogg", clip_of("OggS", 4'194'304), 100,
       zibo_voice::Format{"audio/ogg", "voice.ogg", "audio/ogg"}},
      {"empty_clip", "audio/ogg", {}, 100, std::nullopt},
      {"no_duration", "audio/ogg", clip_of("OggS", 40), 0, std::nullopt},
      {"too_long", "audio/ogg", clip_of("OggS", 40), 30'001, std::nullopt},
      {"other_type", "audio/wav", clip_of("RIFF", 40), 100, std::nullopt},
      {"upper_case_type", "Audio/Ogg", clip_of("OggS", 40), 100, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = zibo_voice::audio_format(c.mime, c.clip, c.ms);
    if (c.format) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->type, c.format->type) << c.name;
      EXPECT_EQ(got->file_name, c.format->file_name) << c.name;
      // Differs from the plain type only for mp4, which is named "audio/m4a" here.
      EXPECT_EQ(got->google_type, c.format->google_type) << c.name;
    } else {
      EXPECT_EQ(got.error(), "invalid_audio") << c.name;
    }
  }
}

TEST(VoiceTranscribe, refusals_come_in_order_before_anything_is_sent) {
  VoiceWorld v;
  // The provider first, even before a clip that could not be sent anyway.
  EXPECT_EQ(v.transcribe("custom", {}, "text/plain", 0, "xx"), code("unsupported_provider"));
  // No consent has been given yet, so this also shows that the clip is judged before consent.
  EXPECT_EQ(v.transcribe("openai", clip_of("OggS", 3), "audio/ogg"), code("invalid_audio"));
  // The language has to match exactly: upper case, an empty text, a three-letter code and an
  // unsupported two-letter one are all refused.
  for (const char* language : {"KO", "", "kor", "nl"})
    EXPECT_EQ(v.transcribe("openai", kOgg, "audio/ogg", 100, language), code("invalid_audio")) << language;
  // A key is saved at this point, but the missing consent is what gets reported.
  EXPECT_EQ(v.transcribe("openai"), code("consent"));
  v.agree("openai");
  {
    // Deleting a key requires the key lock. The inner block releases it before the next
    // transcription starts.
    auto guard = ai::lock_keys();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(ai::delete_key_locked("openai").has_value());
  }
  EXPECT_EQ(v.transcribe("openai"), code("key"));
  // None of the refusals above reached a provider, so none may cost the owner anything.
  EXPECT_TRUE(v.stt.requests().empty());
  EXPECT_EQ(v.charged(), 0u);
}

struct ReplyCase {
  const char* name;
  HttpReply reply;
  Answer answer;
};

TEST(VoiceTranscribe, provider_replies_map_to_their_codes_and_each_is_charged) {
  // The status counts before the body: a 500 with a usable text is still "network". A text of
  // spaces trims to nothing and reads as "silence". A transcript of 12,000 characters passes and
  // one of 12,001 is a bad response, as is a body that is too large.
  const std::vector<ReplyCase> cases = {
      {"unauthorised", HttpReply::json({{"error", "no"}}, 401), code("key")},
      {"forbidden", HttpReply::json({{"error", "no"}}, 403), code("key")},
      // The owner's budget had room: the provider's limit still reads as the budget.
      {"rate_limited", HttpReply::json({{"error", "slow"}}, 429), code("budget")},
      {"server_error", HttpReply::json({{"text", "ignored"}}, 500), code("network")},
      {"blank", HttpReply::json({{"text", "   "}}), code("silence")},
      {"not_json", HttpReply::text("<html>"), code("response")},
      {"text_not_a_text", HttpReply::json({{"text", 5}}), code("response")},
      {"no_text", HttpReply::json({{"transcript", "x"}}), code("response")},
      {"body_too_large", HttpReply::json({{"text", std::string(40'000, 'a')}}), code("response")},
      {"transcript_too_long", HttpReply::json({{"text", std::string(12'001, 'a')}}), code("response")},
      {"longest_transcript", HttpReply::json({{"text", std::string(12'000, 'a')}}), Answer(std::string(12'000, 'a'))},
  };
  // All rows share one world, so the charge has to climb by exactly one per row, for failures as
  // well as for the successful one.
  VoiceWorld v;
  v.agree("openai");
  v.expect("openai", kOgg, "audio/ogg", "voice.ogg");
  std::uint32_t charged = 0;
  for (const auto& c : cases) {
    v.stt.answer(path_of("openai"), c.reply);
    EXPECT_EQ(v.transcribe("openai"), c.answer) << c.name;
    EXPECT_EQ(v.charged(), ++charged) << c.name;
  }
  EXPECT_EQ(v.stt.faults(), std::vector<std::string>{});
}

TEST(VoiceTranscribe, a_google_reply_without_parts_is_a_response_failure) {
  VoiceWorld v;
  v.agree("google");
  v.expect("google", kOgg, "audio/ogg", "voice.ogg");
  v.stt.answer(path_of("google"), HttpReply::json({{"candidates", Json::array()}}));
  EXPECT_EQ(v.transcribe("google"), code("response"));
}

// Runs a transcription on its own thread; the future answers when it ends.
std::future<Answer> transcribe_async(VoiceWorld& v, const std::string& provider) {
  // The world is captured by reference and has to outlive the future; the provider's name is
  // copied.
  return std::async(std::launch::async, [&v, provider] { return v.transcribe(provider); });
}

void wait_for_request(const TranscribeDouble& stt) {
  // Polls for about 20 seconds at least and then gives up without an error. The caller's next
  // checks have to notice that no request arrived.
  for (int i = 0; i < 20'000 && stt.in_flight() == 0; ++i) std::this_thread::sleep_for(1ms);
}

TEST(VoiceTranscribe, cancel_abandons_a_transcription_in_flight_and_the_count_stays_charged) {
  VoiceWorld v;
  v.agree("openai");
  v.expect("openai", kOgg, "audio/ogg", "voice.ogg");
  v.stt.answer(path_of("openai"), HttpReply::json({{"text", "too late"}}));
  // With the reply held back, "too late" can't arrive before the cancel.
  v.stt.hold();
  auto pending = transcribe_async(v, "openai");
  // The cancel has to meet a request that is already out, or the test would show nothing about one
  // in flight.
  wait_for_request(v.stt);
  zibo_voice::voice_cancel();
  // The answer comes while the provider still holds the request.
  EXPECT_EQ(pending.get(), code("cancelled"));
  // The double still holds the request, which shows that the answer did not wait for the provider.
  EXPECT_EQ(v.stt.in_flight(), 1u);
  // The request was sent, so it stays charged, while its place among the budget's running requests
  // is given back.
  EXPECT_EQ(v.charged(), 1u);
  EXPECT_EQ(v.budget->in_flight().second, 0u);
  v.stt.release_held();
}

TEST(VoiceTranscribe, withdrawing_consent_abandons_a_transcription_in_flight) {
  VoiceWorld v;
  v.agree("groq");
  v.expect("groq", kOgg, "audio/ogg", "voice.ogg");
  v.stt.hold();
  auto pending = transcribe_async(v, "groq");
  wait_for_request(v.stt);
  // Withdrawing needs no provider name: an empty one stops the transcription running for groq.
  ASSERT_TRUE(zibo_voice::voice_set_consent("", false));
  EXPECT_EQ(pending.get(), code("cancelled"));
  v.stt.release_held();
}

TEST(VoiceConsent, agreements_are_kept_per_provider_and_withdrawn_all_at_once) {
  VoiceWorld v;
  EXPECT_FALSE(zibo_voice::voice_consent("openai"));
  v.agree("openai");
  // Agreeing twice must not add a second entry to the file.
  v.agree("openai");
  v.agree("google");
  EXPECT_EQ(voice_world_read(v.consent_file()), R"(["openai","google"])");
  EXPECT_TRUE(zibo_voice::voice_consent("openai"));
  EXPECT_FALSE(zibo_voice::voice_consent("groq"));
  // An unknown provider is refused and the file stays as it was.
  EXPECT_EQ(zibo_voice::voice_set_consent("meta", true), (std::expected<void, std::string>(std::unexpected("unsupported_provider"))));
  EXPECT_EQ(voice_world_read(v.consent_file()), R"(["openai","google"])");
  const auto before = zibo_voice::GENERATION.load();
  // Naming groq, which never had consent, still clears the agreements for the other two.
  ASSERT_TRUE(zibo_voice::voice_set_consent("groq", false));
  EXPECT_GT(zibo_voice::GENERATION.load(), before);
  // The file stays behind with an empty list and is not deleted.
  EXPECT_EQ(voice_world_read(v.consent_file()), "[]");
  EXPECT_FALSE(zibo_voice::voice_consent("openai"));
  // An exact comparison: reading and writing for the owner, and nothing for anyone else.
  EXPECT_EQ(fs::status(v.consent_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(VoiceConsent, a_file_that_is_not_a_short_list_of_texts_counts_as_none) {
  VoiceWorld v;
  const std::string open = R"(["openai")";
  // Spaces before the closing bracket keep the JSON valid, so the length is the only reason to
  // refuse it. The opening has 9 characters, and 290 spaces and the bracket make 300.
  const std::string padded = open + std::string(300 - open.size() - 1, ' ') + "]";
  ASSERT_EQ(padded.size(), 300u);
  for (const std::string& text : {padded, std::string(R"({"openai": true})"), std::string(R"(["openai", 1])"),
                                  std::string("not json")}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // consent is read.
    std::ofstream(v.consent_file(), std::ios::trunc) << text;
    EXPECT_FALSE(zibo_voice::voice_consent("openai")) << text;
  }
  // The same list padded to 255 characters is accepted, so it was not the padding that failed
  // above.
  const std::string near = open + std::string(255 - open.size() - 1, ' ') + "]";
  std::ofstream(v.consent_file(), std::ios::trunc) << near;
  EXPECT_TRUE(zibo_voice::voice_consent("openai"));
}

TEST(VoiceCommands, the_page_reaches_consent_and_cancel_and_the_microphone_pane_is_refused_here) {
  VoiceWorld v;
  lib::Table t;
  zibo_voice::register_commands(t);
  using testing_support::command;
  EXPECT_EQ(command(t, "voice_consent", Json{{"provider", "openai"}}), lib::Answer(Json(false)));
  EXPECT_EQ(command(t, "voice_set_consent", Json{{"provider", "openai"}, {"allowed", true}}),
            lib::Answer(Json(nullptr)));
  EXPECT_EQ(command(t, "voice_consent", Json{{"provider", "openai"}}), lib::Answer(Json(true)));
  EXPECT_EQ(command(t, "voice_set_consent", Json{{"provider", "x"}, {"allowed", true}}),
            lib::Answer(std::unexpected(std::string("unsupported_provider"))));
  // A command without a result answers null, as setting consent does.
  EXPECT_EQ(command(t, "voice_cancel"), lib::Answer(Json(nullptr)));
  const auto pane = command(t, "voice_open_microphone_settings");
  ASSERT_FALSE(pane.has_value());
  // Only the start is compared, because more text may follow the line break.
  EXPECT_TRUE(pane.error().starts_with("이 주소는 열지 않습니다. 우리가 아는 곳만 엽니다.\n")) << pane.error();
  // The clip travels as a list of byte values, here "OggS". Type, length and duration are all
  // acceptable and consent was given above, so the refusal comes from the upper case language.
  EXPECT_EQ(command(t, "voice_transcribe",
                    Json{{"provider", "openai"}, {"audio", Json::array({79, 103, 103, 83})}, {"mime", "audio/ogg"},
                         {"durationMs", 100}, {"language", "KO"}}),
            lib::Answer(std::unexpected(std::string("invalid_audio"))));
}

}  // namespace
}  // namespace voice_test
