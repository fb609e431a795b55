// The voice pack in the real program: the main page starts the download from
// the model hub double, then reads the model files through zibo_tts_read,
// whose raw bytes reach the page under a one-time token on our own scheme.
// A file whose bytes are script stays bytes: nothing of it ever runs.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "doubles/model_hub_double.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using VoicePackWindow = WindowTest;

// The hub double files its content under this revision and the manifest names the same one; the
// two must agree for the download to find the files.
constexpr const char* kRevision = "aafc6e32416a594460b32413efc49d7fe4ce6d46";
// The position ties everything together: sizes, contents, digests and manifest entries share this
// index. Later checks rely on 2 being the file read as "vec" and 4 the one read as "cfg".
constexpr const char* kPaths[8] = {"onnx/duration_predictor.onnx", "onnx/text_encoder.onnx",
                                   "onnx/vector_estimator.onnx",   "onnx/vocoder.onnx",
                                   "onnx/tts.json",                "onnx/unicode_indexer.json",
                                   "voice_styles/F1.json",         "LICENSE"};

// Text that would run if an answer were ever pasted into script or markup.
constexpr const char* kScriptText =
    "\"); window.__zvPwned = 1; (\"</script><script>window.__zvPwned = 2</script><img src=x onerror=\"window.__zvPwned=3\">";

// Two digits for each byte, high half first: 0xa7 gives 10 and 7, so "a7". The loop variable is
// unsigned because a negative char would index before the table.
std::string to_hex(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// `raw` swaps in its own reply handler, passes replies with another id to the previous one and
// restores that once its own reply comes. The handler is a single global, so the raw reads are
// awaited one after another; overlapping reads could restore it in the wrong order. The download
// is polled up to 600 times with 100 ms rests, so it has at least a minute before the script moves
// on.
const std::string kProbe = main_probe(R"js(  (async () => {
    const seen = {};
    // The bridge's own way with a raw answer: fetch the token once, as bytes.
    const raw = (cmd, args) => new Promise((done) => {
      const id = 'raw-' + Math.random();
      const before = window.__SABLEWICK_REPLY__;
      window.__SABLEWICK_REPLY__ = (rid, ok, value, token) => {
        if (rid !== id) return before(rid, ok, value, token);
        window.__SABLEWICK_REPLY__ = before;
        if (!ok || typeof token !== 'string') return done({ ok, value, token: null });
        fetch('/.raw/' + encodeURIComponent(token)).then(async (res) => {
          if (!res.ok) return done({ ok: false, value: 'fetch ' + res.status, token });
          done({ ok: true, bytes: new Uint8Array(await res.arrayBuffer()), token, value });
        }, (e) => done({ ok: false, value: 'fetch failed', token }));
      };
      window.__SABLEWICK_POST__(JSON.stringify({ id, cmd, args }));
    });
    const sum = (bytes) => bytes.reduce((a, b) => (a + b) >>> 0, 0);
    seen.before = (await call('zibo_tts_status', {})).value;
    seen.started = (await call('zibo_voice_download', {})).value;
    let status = null;
    for (let i = 0; i < 600 && !(status && status.installed); i++) {
      status = (await call('zibo_voice_pack_status', {})).value;
      await sleep(100);
    }
    seen.status = status;
    seen.tts = (await call('zibo_tts_status', {})).value;
    const vec = await raw('zibo_tts_read', { key: 'vec', offset: 0, len: 16777216 });
    seen.vec = { ok: vec.ok, length: vec.bytes?.length ?? -1, sum: vec.bytes ? sum(vec.bytes) : -1, value: vec.value };
    const piece = await raw('zibo_tts_read', { key: 'vec', offset: 1000, len: 5000 });
    seen.piece = { length: piece.bytes?.length ?? -1, sum: piece.bytes ? sum(piece.bytes) : -1 };
    const cfg = await raw('zibo_tts_read', { key: 'cfg', offset: 0, len: 1000000 });
    seen.cfgText = cfg.bytes ? new TextDecoder().decode(cfg.bytes) : null;
    // A token is good once: asked again it is gone.
    const again = await fetch('/.raw/' + encodeURIComponent(cfg.token)).then((r) => r.status, () => 'refused');
    seen.again = again;
    seen.guess = await fetch('/.raw/' + '0'.repeat(32)).then((r) => r.status, () => 'refused');
    const bad = await raw('zibo_tts_read', { key: 'cfg', offset: 0, len: 0 });
    seen.bad = { ok: bad.ok, value: bad.value };
    seen.pwned = window.__zvPwned ?? null;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + std::string(kQuitLoop) + "  })();\n");

TEST_F(VoicePackWindow, the_page_downloads_the_pack_and_reads_its_files_as_bytes_never_as_script) {
  // Declared before the session, so it is destroyed after it and can serve files for as long as
  // the program runs.
  doubles::ModelHubDouble hub;
  std::vector<std::string> bytes;
  Json ask = Json::object();
  ask["hex"] = Json::array();
  // The 0 at index 4 is not used: that file takes its length from the script text. Index 2 is the
  // large one, with room for the partial read from 1000 to 6000.
  const std::uint64_t sizes[8] = {3000, 4000, 200000, 5000, 0, 600, 700, 15007};
  for (std::size_t i = 0; i < 8; ++i) {
    std::string b;
    if (i == 4) {
      b = kScriptText;
    } else {
      // A fixed seed for each index gives the same bytes on every run and different bytes for each
      // file, so a mix-up between files shows.
      std::mt19937 gen(static_cast<unsigned>(77 + i));
      b.resize(sizes[i]);
      for (auto& c : b) c = static_cast<char>(gen() & 0xff);
    }
    bytes.push_back(b);
    ask["hex"].push_back(to_hex(b));
    hub.put(kRevision, kPaths[i], b);
  }
  // One run outside the program hashes all eight files. The digests come back in the order asked,
  // which lets the manifest pick them by index.
  const Json digests = oracle::run("sha256.mjs", ask);
  Json files = Json::array();
  for (std::size_t i = 0; i < 8; ++i)
    files.push_back(Json{{"path", kPaths[i]}, {"size", bytes[i].size()}, {"sha256", digests["hex"][i]}});
  testing_support::TempDir spare;
  const auto manifest = spare.path() / "manifest.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the session can read it.
  std::ofstream(manifest) << Json{{"sourceRevision", kRevision}, {"files", files}}.dump();

  Options options;
  options.script = kProbe;
  options.env = desk_env({"SABLEWICK_MODEL_HUB_BASE=" + hub.base_url(), "SABLEWICK_EXTRA_CA=" + hub.ca_file().string(),
                          "SABLEWICK_VOICE_MANIFEST_FILE=" + manifest.string()});
  options.prepare = [](const fs::path& home) { make_app(home, "help"); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // Asked before the download, the voice must report that it is not ready; otherwise the later
  // success would prove nothing.
  EXPECT_EQ(seen["before"]["ok"], false) << seen.dump();
  EXPECT_EQ(seen["started"], (Json{{"ok", true}, {"started", true}}));
  EXPECT_EQ(seen["status"]["installed"], true) << seen.dump();
  EXPECT_EQ(seen["tts"]["ok"], true) << seen.dump();
  // Adds up bytes as the script's own `sum` does, unsigned and in 32 bits. The largest file stays
  // below 200000 * 255 = 51000000, so nothing wraps.
  auto sum = [](std::string_view b) {
    std::uint32_t s = 0;
    for (unsigned char c : b) s += c;
    return s;
  };
  // The page asked for 16777216 bytes of a 200000-byte file, so a read past the end must stop at
  // the end instead of failing.
  EXPECT_EQ(seen["vec"]["length"], bytes[2].size()) << seen.dump();
  EXPECT_EQ(seen["vec"]["sum"], sum(bytes[2]));
  // The token's reply carries no value of its own.
  EXPECT_EQ(seen["vec"]["value"], nullptr);
  EXPECT_EQ(seen["piece"]["length"], 5000);
  // Bytes 1000 up to and including 5999. The sum catches an ignored offset, which the length alone
  // would not.
  EXPECT_EQ(seen["piece"]["sum"], sum(std::string_view(bytes[2]).substr(1000, 5000)));
  EXPECT_EQ(seen["cfgText"], kScriptText);
  // A status other than 200 and a fetch that fails outright, reported as "refused", both count as
  // gone.
  EXPECT_NE(seen["again"], 200) << "a token served twice";
  EXPECT_NE(seen["guess"], 200);
  // A length of zero is an error with a reason, not an empty success.
  EXPECT_EQ(seen["bad"], (Json{{"ok", false}, {"value", "range"}}));
  EXPECT_EQ(seen["pwned"], nullptr) << "an answer ran as script";
  quit_through_the_dialog(session);
}

}  // namespace
}  // namespace window_testing
