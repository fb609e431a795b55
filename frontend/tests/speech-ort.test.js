// @vitest-environment node
// The voice pipeline on the real inference runtime of the page (the same
// onnxruntime-web package, its WebAssembly build with one thread), over the
// tiny test voice.
import * as ort from 'onnxruntime-web';
import { beforeAll, describe, expect, it } from 'vitest';
import { makeSessions, synthesize, voiceData } from '../src/shared/speech-synth.js';
import { tinyVoicePack } from './fixtures/tiny-voice.mjs';

let sessions;
let voice;

beforeAll(async () => {
  ort.env.wasm.numThreads = 1;
  const pack = tinyVoicePack();
  sessions = await makeSessions(ort, pack);
  voice = voiceData(pack.cfg, pack.indexer, pack.style);
}, 60_000);

const samplesOf = (wav) => new Int16Array(wav, 44);

describe('the voice on onnxruntime-web', () => {
  it('speaks a clip whose length follows the predicted duration', async () => {
    const clip = await synthesize(ort, sessions, voice, '안녕하세요. 지보예요.');
    const v = new DataView(clip.wav);
    expect(String.fromCharCode(...new Uint8Array(clip.wav, 0, 4))).toBe('RIFF');
    expect(v.getUint32(24, true)).toBe(Math.round(8000 * 1.1553));
    const samples = samplesOf(clip.wav);
    // The tiny duration model says 0.03 s per prepared character, before
    // the speed; both sentences fit in one chunk.
    const chars = '<ko>안녕하세요. 지보예요.</ko>'.normalize('NFKD').length;
    expect(samples.length).toBe(Math.floor(8000 * ((chars * 0.03) / 0.908)));
    expect(Math.max(...samples.map(Math.abs))).toBeGreaterThan(300);
  });

  it('gives the same clip for the same text every time', async () => {
    const a = await synthesize(ort, sessions, voice, '잔액은 3 RVN이에요.');
    const b = await synthesize(ort, sessions, voice, '잔액은 3 RVN이에요.');
    expect(Buffer.from(a.wav).equals(Buffer.from(b.wav))).toBe(true);
    const c = await synthesize(ort, sessions, voice, '잔액은 4 RVN이에요.');
    expect(Buffer.from(a.wav).equals(Buffer.from(c.wav))).toBe(false);
  });
});
