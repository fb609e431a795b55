// Zibo's voice in the real main window: the settings pane 「지보와 AI」 shows
// the voice choice, the read-aloud switch and the voice-pack card. With no
// pack downloaded the card offers it; asking for a sample then falls back to
// the device's own voice, and this engine has no Korean one (Flite speaks
// English only), so the page says it cannot read aloud. And the page's voice
// worker, running the inference runtime from our own scheme, makes the same
// clip from the same text as Node makes with the same package.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cert_assets.h"
#include "common/proc.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using VoiceWindow = WindowTest;

// The sample is tried and the picture taken before 나중에 is pressed, because that press changes the
// line and the buttons recorded earlier. The buttons are looked up afresh for the click, so it
// does not depend on elements found before the waits.
const std::string kVoiceCardProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const $ = (sel) => document.querySelector(sel);
    const buttons = () => [...document.querySelectorAll('.voice-pack-buttons button')].map((b) => b.textContent);
    document.querySelector('[data-page="settings"]').click();
    // The pane's links answer once the settings chunk has mounted it.
    await until(() => document.querySelector('[data-slot="ai"] .ai-key-rows'));
    document.querySelector('.pane-link[data-pane="ai"]').click();
    seen.card = await until(() => buttons().length > 0, 300);
    seen.buttons = buttons();
    seen.nudge = text('.voice-nudge');
    seen.caption = text('.read-aloud-caption');
    seen.choice = document.querySelector('.voice-choice input:checked')?.value ?? '';
    seen.koreanVoices = speechSynthesis.getVoices().filter((v) => /^ko/i.test(v.lang)).length;
    $('.voice-try')?.click();
    seen.noted = await until(() => !$('.read-aloud-note').hidden, 300);
    seen.note = text('.read-aloud-note');
    // The pane above reads its keys first; the card is scrolled to once the
    // rows stand still.
    await until(() => document.querySelectorAll('.ai-key-row').length === 6, 300);
    await sleep(1000);
    $('.voice-pack').scrollIntoView({ block: 'end' });
    await sleep(300);
    seen.cardTop = Math.round($('.setting-group.voice-settings').getBoundingClientRect().top);
    seen.cardBottom = Math.round($('.voice-pack').getBoundingClientRect().bottom);
    seen.viewport = innerHeight;
    await shot('voice-card');
    [...document.querySelectorAll('.voice-pack-buttons button')].find((b) => b.textContent === '나중에')?.click();
    seen.later = text('.voice-pack-line');
    seen.laterKey = localStorage.getItem('sw-zibo-pack-later');
    seen.afterLater = buttons();
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// Covers a machine with neither the pack nor a Korean device voice, where the page has to say in
// words why it stays silent. Most expectations are the exact Korean sentences, so a change of
// wording on the page has to be made here too.
TEST_F(VoiceWindow, offers_the_pack_and_says_so_when_no_korean_voice_can_read_aloud) {
  standin::Node node;
  Options options;
  options.script = kVoiceCardProbe;
  options.env = desk_env();
  options.prepare = [&](const fs::path& home) { (void)make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The script waits at its shot before it goes on to the report, so the picture has to be taken
  // first.
  ASSERT_TRUE(take_shots(session, {"voice-card"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["card"], true) << seen.dump();
  // The defaults are chosen to fail: if both figures were missing, 99999 would be compared with 0.
  // The script scrolls the end of the card to the end of the view, so its lower edge should lie
  // inside the window.
  EXPECT_LE(seen.value("cardBottom", 99999), seen.value("viewport", 0))
      << "the card shows in its screenshot: " << seen.dump();
  // Both buttons show before the choice. After 나중에 only 받기 may remain, which the last check
  // compares.
  EXPECT_EQ(seen["buttons"], Json::array({"받기", "나중에"})) << seen.dump();
  EXPECT_EQ(
      seen["nudge"],
      "지보 목소리를 받으면 지보가 AI 음성으로 읽어 줘요(약 380MB, 한 번만). 와이파이에서 받는 걸 권해요.")
      << seen.dump();
  EXPECT_EQ(seen["caption"], "답 읽어 주기 꺼짐") << "reading aloud starts off with every page load";
  // The choice stays on Zibo's voice even with no pack there; the device's voice is a fallback and
  // not a change of the setting.
  EXPECT_EQ(seen["choice"], "zibo") << seen.dump();
  // A precondition for the note below: with a Korean voice in the engine the sample could be read
  // and the note would have no cause to show.
  EXPECT_EQ(seen["koreanVoices"], 0) << "the engine's speech here has no Korean voice";
  EXPECT_EQ(seen["noted"], true) << seen.dump();
  EXPECT_EQ(seen["note"], "이 컴퓨터에는 한국어 목소리가 없어서 소리 내어 읽지 못해요.") << seen.dump();
  EXPECT_EQ(seen["later"], "나중에 받고 싶으면 여기서 「받기」를 눌러 주세요.") << seen.dump();
  // The postponement is kept in the page's local storage and not just in the card's present state.
  EXPECT_EQ(seen["laterKey"], "1") << seen.dump();
  EXPECT_EQ(seen["afterLater"], Json::array({"받기"})) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// What the engine gives a page for recording: the microphone (the engine's
// stand-in device here) to our own page, never the camera, and Opus through
// WebCodecs, which the recorder writes into Ogg (the engine's MediaRecorder
// takes none of WebM, Ogg or MP4).
const std::string kMicrophoneProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const outcome = (promise) => promise.then((s) => { const kinds = s.getTracks().map((t) => t.kind); s.getTracks().forEach((t) => t.stop()); return kinds.join(','); }, (e) => 'refused ' + e.name);
    seen.audio = await outcome(navigator.mediaDevices.getUserMedia({ audio: true }));
    seen.video = await outcome(navigator.mediaDevices.getUserMedia({ video: true }));
    seen.encoder = typeof AudioEncoder;
    try {
      const config = { codec: 'opus', sampleRate: 48000, numberOfChannels: 1, bitrate: 32000 };
      seen.supported = (await AudioEncoder.isConfigSupported(config)).supported;
      const chunks = [];
      let head = null;
      const encoder = new AudioEncoder({ output: (c, meta) => { chunks.push(c.byteLength); if (meta?.decoderConfig?.description) head = meta.decoderConfig.description; }, error: (e) => { seen.encodeError = String(e); } });
      encoder.configure(config);
      for (let block = 0; block < 12; block++) {
        const data = new Float32Array(4096).map((_, i) => 0.3 * Math.sin(((block * 4096 + i) * 2 * Math.PI * 440) / 48000));
        const audio = new AudioData({ format: 'f32-planar', sampleRate: 48000, numberOfFrames: 4096, numberOfChannels: 1, timestamp: Math.round((block * 4096 * 1e6) / 48000), data });
        encoder.encode(audio);
        audio.close();
      }
      await encoder.flush();
      seen.packets = chunks.length;
      seen.head = head ? String.fromCharCode(...new Uint8Array(head.buffer ?? head).slice(0, 8)) : '';
    } catch (err) {
      seen.encodeError = String(err?.message ?? err);
    }
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// Asks for both devices from the same page, so a blanket yes or a blanket no fails one of the two
// checks. The encoder part then runs on a computed 440 Hz tone and does not depend on what the
// microphone delivers.
TEST_F(VoiceWindow, our_page_gets_the_microphone_but_not_the_camera_and_encodes_opus) {
  standin::Node node;
  Options options;
  options.script = kMicrophoneProbe;
  options.env = desk_env({"SABLEWICK_TEST_MOCK_CAPTURE=1"});
  options.prepare = [&](const fs::path& home) { (void)make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // The script joins the kinds of all tracks with commas, so this also says that there is exactly
  // one track.
  EXPECT_EQ(seen["audio"], "audio") << seen.dump();
  // A refusal is reported with the error's name after it, and only the beginning is compared. A
  // missing entry becomes an empty string and fails.
  EXPECT_TRUE(seen.value("video", "").starts_with("refused")) << seen.dump();
  EXPECT_EQ(seen["encoder"], "function") << seen.dump();
  EXPECT_EQ(seen["supported"], true) << seen.dump();
  // Twelve blocks of 4096 samples are 49152, or 1.024 s at 48000 Hz, which makes about 51 packets
  // of 20 ms. The bound of 20 leaves ample room and still catches an encoder that stops early.
  EXPECT_GT(seen.value("packets", 0), 20) << "about a second of 20 ms Opus packets: " << seen.dump();
  // Both the encoder's error callback and the catch block write this key, so its absence covers
  // failures reported later as well as those thrown at once.
  EXPECT_FALSE(seen.contains("encodeError")) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// Node gets this as a command argument and the page as a script literal; one constant keeps the
// two clips comparable.
constexpr const char* kSpoken = "안녕하세요. 지보예요. 답을 이렇게 읽어 드릴게요.";

// The worker the page ships, found in its shared chunk, fed the tiny voice
// the test wrote, asked for one text; the clip comes back whole.
const std::string kWorkerProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const pack = PACK_JSON;
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)).buffer;
    let w = null;
    try {
      // The entry script names the chunks it imports; one of them names the
      // worker.
      const queue = [...document.querySelectorAll('script[src]')].map((el) => new URL(el.src, location.href).pathname);
      const read = new Set();
      let worker = '';
      while (queue.length && !worker && read.size < 60) {
        const path = queue.shift();
        if (read.has(path)) continue;
        read.add(path);
        const code = await (await fetch(path)).text();
        const found = /speech-worker-[0-9a-f]{8}\.js/.exec(code);
        if (found) worker = new URL('/assets/' + found[0], location.href).href;
        for (const m of code.matchAll(/[\w-]+-[0-9a-f]{8}\.js/g)) queue.push('/assets/' + m[0]);
      }
      seen.worker = Boolean(worker);
      if (!worker) throw new Error('no worker in the chunks');
      w = new Worker(worker, { type: 'module' });
      const answer = (type) => Promise.race([sleep(90000).then(() => ({ type: 'no answer' })), new Promise((done) => {
        w.onmessage = ({ data }) => { if (data.type === type || data.type === 'error') done(data); };
        w.onerror = (e) => done({ type: 'worker-error', message: String(e.message) });
      })]);
      const ready = answer('ready');
      const models = { dp: bytes(pack.dp), enc: bytes(pack.enc), vec: bytes(pack.vec), voc: bytes(pack.voc), cfg: pack.cfg, indexer: pack.indexer, style: pack.style };
      w.postMessage({ type: 'init', models, base: new URL('/zibo-tts/', location.href).href }, [models.dp, models.enc, models.vec, models.voc]);
      const readied = await ready;
      seen.ready = readied.type;
      seen.initMessage = readied.message ?? '';
      const done = answer('done');
      w.postMessage({ type: 'speak', id: 1, text: SPOKEN });
      const clip = await done;
      seen.answer = clip.type;
      seen.message = clip.message ?? '';
      if (clip.wav) {
        const all = new Uint8Array(clip.wav);
        let text = '';
        for (let i = 0; i < all.length; i += 8192) text += String.fromCharCode(...all.subarray(i, i + 8192));
        // A window title holds about a thousand characters: the clip goes out
        // in numbered pieces before the report.
        const b64 = btoa(text);
        seen.pieces = Math.ceil(b64.length / 800);
        for (let i = 0; i < seen.pieces; i++) {
          document.title = `WAV ${i} ${b64.slice(i * 800, (i + 1) * 800)}`;
          await sleep(40);
        }
        seen.seconds = clip.seconds;
      }
    } catch (err) {
      seen.error = String(err?.message ?? err);
    }
    w?.postMessage({ type: 'dispose' });
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

// The search goes on behind the inserted value, so a value that contains the mark is not replaced
// again. With mark "A" and value "AA", "A-A" becomes "AA-AA" and the loop ends. The mark must not
// be empty, since an empty one is found at every position.
std::string replaced(std::string text, std::string_view mark, const std::string& value) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

// Starting Node and running the models takes time, so each call sets its own limit in seconds.
proc::Options slow(int seconds) {
  proc::Options o;
  o.timeout = std::chrono::seconds(seconds);
  return o;
}

// Skips a 44-byte header and reads the rest as 16-bit samples in the machine's byte order. Input
// shorter than the header gives no samples, and a lone last byte is dropped: 49 bytes give (49 -
// 44) / 2 = 2 samples. Copying avoids reading the string's bytes through a pointer of another
// type.
std::vector<std::int16_t> samples_of(const std::string& wav) {
  std::vector<std::int16_t> out;
  if (wav.size() < 44) return out;
  out.resize((wav.size() - 44) / 2);
  std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
  return out;
}

// Makes one clip with Node and one in the window's worker, then compares them three ways: the
// header, each sample, and the peak of the difference as sox measures it. A difference of one step
// is allowed.
TEST_F(VoiceWindow, the_window_makes_the_same_clip_as_node_within_one_step) {
  // Both tools are needed, Node for the reference clip and sox for the last measurement, so the
  // test is skipped before any work if one is missing.
  if (!proc::find_in_path("node") || !proc::find_in_path("sox"))
    GTEST_SKIP() << "node and sox measure the clips";
  const fs::path frontend = testing_support::source_dir() / "frontend";
  testing_support::TempDir work;
  // Writes the small voice pack into the work folder. It has to finish before the model files are
  // read below.
  const auto wrote = proc::run(
      {"node", (frontend / "tests/fixtures/tiny-voice.mjs").string(), (work / "pack").string()}, slow(60));
  // The result is empty when the process could not start at all, so it is tested before the exit
  // code or the error text is touched.
  ASSERT_TRUE(wrote && wrote->exit_code == 0) << (wrote ? wrote->err : "node did not start");
  const auto spoke = proc::run(
      {"node", (frontend / "tests/fixtures/speak.mjs").string(), kSpoken, (work / "node.wav").string()},
      slow(120));
  ASSERT_TRUE(spoke && spoke->exit_code == 0) << (spoke ? spoke->err : "node did not start");

  const fs::path pack = work / "pack";
  auto file = [&](const char* path) { return testing_support::read_file(pack / path); };
  // JSON text cannot carry arbitrary bytes, so the four model files travel as base64 and the
  // script turns them back into buffers. The other three are text already and go in as strings.
  Json models = {{"dp", cert_assets::b64_encode(file("onnx/duration_predictor.onnx"))},
                 {"enc", cert_assets::b64_encode(file("onnx/text_encoder.onnx"))},
                 {"vec", cert_assets::b64_encode(file("onnx/vector_estimator.onnx"))},
                 {"voc", cert_assets::b64_encode(file("onnx/vocoder.onnx"))},
                 {"cfg", file("onnx/tts.json")},
                 {"indexer", file("onnx/unicode_indexer.json")},
                 {"style", file("voice_styles/F1.json")}};
  standin::Node node;
  Options options;
  // Dumped JSON is also a valid script literal with its quotes and escapes, so both marks stand
  // bare in the probe, without quotes around them.
  options.script =
      replaced(replaced(kWorkerProbe, "PACK_JSON", models.dump()), "SPOKEN", Json(kSpoken).dump());
  options.env = desk_env();
  options.prepare = [&](const fs::path& home) { (void)make_app(home, "wallet", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // The three checks follow the script's stages, finding the worker, loading the models and
  // speaking, so the first to fail tells how far it got.
  ASSERT_EQ(seen["worker"], true) << "the shared chunk names the voice worker";
  // Anything but "ready" here names the trouble: "error" from the worker, "worker-error" from the
  // browser, or "no answer" after 90 seconds.
  ASSERT_EQ(seen["ready"], "ready") << seen.dump();
  ASSERT_EQ(seen["answer"], "done") << seen.dump();

  // A count of zero means that no clip came back; without this check the loop below would be
  // skipped and an empty clip decoded.
  const int pieces = seen.value("pieces", 0);
  ASSERT_GT(pieces, 0) << seen.dump();
  std::string b64;
  // Read after the report has arrived: the script sets the titles with the pieces before the one
  // with the report, so their log lines come first.
  const std::string log = session.err();
  for (int i = 0; i < pieces; ++i) {
    // The space after the number keeps piece 1 from matching the line of piece 10. Each search
    // starts at the beginning of the log, so the pieces are joined by number.
    const std::string mark = "sablewick: main title WAV " + std::to_string(i) + " ";
    const auto at = log.find(mark);
    ASSERT_NE(at, std::string::npos) << "piece " << i << " of the clip";
    // Takes what stands between the mark and the end of the line. With the mark of 28 characters
    // found at 100 and the line ending at 928, that is 928 - 100 - 28 = 800 characters, a full
    // piece.
    b64 += log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
  }
  // The pieces are cuts of a single base64 text, so they are decoded only once they are joined.
  const auto window_wav = cert_assets::b64_decode(b64);
  ASSERT_TRUE(window_wav.has_value());
  // sox reads files, so the window's clip is written next to Node's.
  testing_support::write_file(work / "window.wav", *window_wav);
  const std::string node_wav = testing_support::read_file(work / "node.wav");
  ASSERT_GE(node_wav.size(), 44u);
  EXPECT_EQ(window_wav->substr(0, 44), node_wav.substr(0, 44)) << "the same rate and length";
  const auto a = samples_of(node_wav);
  const auto b = samples_of(*window_wav);
  // The loop below indexes both clips with the first one's length, so unequal lengths have to stop
  // the test here.
  ASSERT_EQ(a.size(), b.size());
  // Two empty clips would agree in everything, so a minimum length is asked for as well.
  ASSERT_GT(a.size(), 8000u) << "about two seconds of sound";
  int worst = 0;
  // The samples are widened to int before subtracting: 32767 - (-32768) = 65535 does not fit into
  // 16 bits.
  for (std::size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  EXPECT_LE(worst, 1) << "samples differ by more than one step";

  // sox mixes the window's clip with Node's turned upside down: what is left
  // is their difference, and its peak must stay within one 16-bit step.
  const auto measured = proc::run({"sox", "-m", "-v", "1", (work / "node.wav").string(), "-v", "-1",
                                   (work / "window.wav").string(), "-n", "stat"});
  ASSERT_TRUE(measured && measured->exit_code == 0) << (measured ? measured->err : "sox did not start");
  // sox prints these figures on its error stream, as a name, a colon and a number. A name that is
  // not found gives NAN, and since comparisons with NAN are false, the checks below then fail
  // instead of passing unnoticed.
  auto figure = [&](std::string_view name) {
    const auto at = measured->err.find(name);
    return at == std::string::npos ? NAN : std::stod(measured->err.substr(measured->err.find(':', at) + 1));
  };
  // sox reports amplitudes between -1 and 1, so one step of a 16-bit sample is 1/32768, about
  // 0.00003.
  const double step = 1.0 / 32768.0;
  EXPECT_LE(figure("Maximum amplitude"), step * 1.01) << measured->err;
  // The difference can lean either way, so its lowest point is bounded as well as its highest.
  EXPECT_GE(figure("Minimum amplitude"), -step * 1.01) << measured->err;
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
