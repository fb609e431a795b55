// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { synthesize, voiceData, SpeechError } from '../src/shared/speech-synth.js';

// A stand-in for the inference runtime: tensors keep type, data and dims,
// and each model answers from a function of its feeds.
class Tensor {
  constructor(type, data, dims) {
    Object.assign(this, { type, data, dims });
  }
}
const CFG = { ae: { sample_rate: 1000, base_chunk_size: 10 }, ttl: { chunk_compress_factor: 2, latent_dim: 3 } };
const INDEXER = Array.from({ length: 0x3000 }, (_, i) => i % 50);
const STYLE = { style_ttl: { data: [[[0.1, 0.2]]], dims: [1, 1, 2] }, style_dp: { data: [[[0.3]]], dims: [1, 1, 1] } };

function models({ seconds = 0.5, cancelAt = null, onStep = () => {}, amplitude = 0.5 } = {}) {
  const seen = { dp: [], enc: [], vec: [], voc: [] };
  const session = (name, answer) => ({ run: async (feeds) => (seen[name].push(feeds), answer(feeds)) });
  const sessions = {
    dp: session('dp', () => ({ duration: new Tensor('float32', Float32Array.of(seconds ? seconds * 0.908 + 1e-6 : 0), [1]) })),
    enc: session('enc', (f) => ({ text_emb: new Tensor('float32', new Float32Array(4 * f.text_ids.dims[1]), [1, 4, f.text_ids.dims[1]]) })),
    vec: session('vec', (f) => {
      onStep(f.current_step.data[0]);
      return { denoised_latent: new Tensor('float32', f.noisy_latent.data.map((v) => v * 0.5), f.noisy_latent.dims) };
    }),
    voc: session('voc', (f) => ({ wav_tts: new Tensor('float32', new Float32Array(f.latent.dims[2] * 20).fill(amplitude), [1, f.latent.dims[2] * 20]) })),
  };
  return { sessions, seen, cancelAt };
}
const ort = { Tensor };
const voice = voiceData(JSON.stringify(CFG), JSON.stringify(INDEXER), JSON.stringify(STYLE));

describe('synthesize', () => {
  it('runs the four models with the inputs they take, eight steps per chunk', async () => {
    const { sessions, seen } = models();
    const clip = await synthesize(ort, sessions, voice, '안녕하세요. 반가워요!');
    expect(seen.dp.length).toBe(1);
    const dp = seen.dp[0];
    expect(Object.keys(dp).sort()).toEqual(['style_dp', 'text_ids', 'text_mask']);
    expect(dp.text_ids.type).toBe('int64');
    const n = dp.text_ids.dims[1];
    expect(dp.text_mask.dims).toEqual([1, 1, n]);
    expect(dp.style_dp.dims).toEqual([1, 1, 1]);
    expect(Object.keys(seen.enc[0]).sort()).toEqual(['style_ttl', 'text_ids', 'text_mask']);
    expect(seen.vec.length).toBe(8);
    expect(seen.vec.map((f) => f.current_step.data[0])).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(seen.vec.every((f) => f.total_step.data[0] === 8)).toBe(true);
    const v = seen.vec[0];
    // 0.5 s at 1000 Hz in chunks of 20 samples: 25 frames of depth 6.
    expect(v.noisy_latent.dims).toEqual([1, 6, 25]);
    expect(v.latent_mask.dims).toEqual([1, 1, 25]);
    expect(Object.keys(v).sort()).toEqual(['current_step', 'latent_mask', 'noisy_latent', 'style_ttl', 'text_emb', 'text_mask', 'total_step']);
    // Each step starts from the previous step's answer.
    expect(seen.vec[1].noisy_latent.data[0]).toBeCloseTo(seen.vec[0].noisy_latent.data[0] * 0.5);
    expect(seen.voc[0].latent.dims).toEqual([1, 6, 25]);
    const view = new DataView(clip.wav);
    expect(view.getUint32(24, true)).toBe(Math.round(1000 * 1.1553));
    // 500 samples of sound, cut to the predicted half second.
    expect(view.getUint32(40, true)).toBe(2 * 500);
    expect(clip.seconds).toBeCloseTo(500 / 1155);
  });

  it('puts 0.3 s of silence between chunks', async () => {
    const { sessions, seen } = models();
    const long = `${'가'.repeat(100)}. ${'나'.repeat(100)}.`;
    const clip = await synthesize(ort, sessions, voice, long);
    expect(seen.dp.length).toBe(2);
    const samples = new DataView(clip.wav).getUint32(40, true) / 2;
    expect(samples).toBe(500 + 300 + 500);
    const pause = new Int16Array(clip.wav, 44 + 2 * 500, 300);
    expect(pause.every((s) => s === 0)).toBe(true);
  });

  it.each([
    ['no speakable text', '   ', {}, 'empty'],
    ['a duration of 0', '안녕', { seconds: 0 }, 'duration'],
    ['a duration over 60 s', '안녕', { seconds: 61 }, 'duration'],
    ['a silent wave', '안녕', { amplitude: 0.001 }, 'bad-sound'],
    ['a wave that is not a number', '안녕', { amplitude: NaN }, 'bad-sound'],
  ])('fails on %s', async (_, text, opts, code) => {
    const { sessions } = models(opts);
    await expect(synthesize(ort, sessions, voice, text)).rejects.toMatchObject({ code });
  });

  it('stops between denoising steps once the text is cancelled', async () => {
    let steps = 0;
    const { sessions } = models({ onStep: () => steps++ });
    const run = synthesize(ort, sessions, voice, '안녕', () => steps >= 3);
    await expect(run).rejects.toBeInstanceOf(SpeechError);
    await expect(run).rejects.toMatchObject({ code: 'cancelled' });
    expect(steps).toBe(3);
  });
});
