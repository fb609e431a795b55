// One reply through the four voice models: duration, text embedding, eight
// denoising steps and the vocoder, chunk by chunk, into a WAV clip. `ort` is
// the inference runtime's module (the worker's, or Node's copy of the same
// package for the check that both make the same clip).
import { chunks, joined, latentShape, LONGEST_CHUNK_S, noise, outputRate, prepared, SEED, soundOk, SPEED, STEPS, styleTensor, textIds, wav } from './speech-text.js';

export class SpeechError extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

export async function makeSessions(ort, models, options = {}) {
  const opts = { executionProviders: ['wasm'], graphOptimizationLevel: 'all', ...options };
  const [dp, enc, vec, voc] = await Promise.all(['dp', 'enc', 'vec', 'voc'].map((k) => ort.InferenceSession.create(new Uint8Array(models[k]), opts)));
  return { dp, enc, vec, voc };
}

// The three texts of the pack read once.
export function voiceData(cfgText, indexerText, styleText) {
  const cfg = JSON.parse(cfgText);
  const indexer = JSON.parse(indexerText);
  const style = JSON.parse(styleText);
  return { cfg, indexer, ttl: styleTensor(style.style_ttl), dp: styleTensor(style.style_dp) };
}

// Answers { wav, seconds } or throws SpeechError("empty" | "duration" |
// "bad-sound" | "cancelled"). `cancelled()` is asked before every step.
export async function synthesize(ort, sessions, voice, text, cancelled = () => false) {
  const pieces = chunks(text);
  if (!pieces.length) throw new SpeechError('empty');
  const sr = voice.cfg.ae.sample_rate;
  const styleTtl = new ort.Tensor('float32', voice.ttl.data, voice.ttl.dims);
  const styleDp = new ort.Tensor('float32', voice.dp.data, voice.dp.dims);
  const waves = [];
  const durations = [];
  for (let index = 0; index < pieces.length; index++) {
    if (cancelled()) throw new SpeechError('cancelled');
    const ids = textIds(prepared(pieces[index]), voice.indexer);
    const n = ids.length;
    const textIdsT = new ort.Tensor('int64', ids, [1, n]);
    const textMask = new ort.Tensor('float32', new Float32Array(n).fill(1), [1, 1, n]);
    const dpOut = await sessions.dp.run({ text_ids: textIdsT, style_dp: styleDp, text_mask: textMask });
    const duration = Number(dpOut.duration.data[0]) / SPEED;
    if (!(duration > 0) || duration > LONGEST_CHUNK_S) throw new SpeechError('duration');
    const encOut = await sessions.enc.run({ text_ids: textIdsT, style_ttl: styleTtl, text_mask: textMask });
    const textEmb = encOut.text_emb;
    const { frames, depth, mask } = latentShape(voice.cfg, duration);
    let latent = noise(SEED + index, depth, mask);
    const latentMask = new ort.Tensor('float32', mask, [1, 1, frames]);
    const total = new ort.Tensor('float32', Float32Array.of(STEPS), [1]);
    for (let step = 0; step < STEPS; step++) {
      if (cancelled()) throw new SpeechError('cancelled');
      const out = await sessions.vec.run({
        noisy_latent: new ort.Tensor('float32', latent, [1, depth, frames]),
        text_emb: textEmb,
        style_ttl: styleTtl,
        text_mask: textMask,
        latent_mask: latentMask,
        current_step: new ort.Tensor('float32', Float32Array.of(step), [1]),
        total_step: total,
      });
      latent = Float32Array.from(out.denoised_latent.data);
    }
    const vocOut = await sessions.voc.run({ latent: new ort.Tensor('float32', latent, [1, depth, frames]) });
    waves.push(Float32Array.from(vocOut.wav_tts.data));
    durations.push(duration);
  }
  const samples = joined(waves, durations, sr);
  const rate = outputRate(sr);
  if (!soundOk(samples, rate)) throw new SpeechError('bad-sound');
  return { wav: wav(samples, rate), seconds: samples.length / rate };
}
