// The arithmetic of Zibo's voice that does not need the models: which part
// of a reply is spoken and how it is cut, how each piece is written for the
// text encoder, the latent's size and noise, and the WAV clip. The worker
// and the Node check of the same voice share this file, so a clip made in
// the window and one made from the same text in Node agree sample for
// sample.

export const SPOKEN_CHARS = 400;
export const CHUNK_CHARS = 120;
export const STEPS = 8;
export const SPEED = 0.908;
export const SEED = 1234;
export const PAUSE_S = 0.3;
export const RATE_FACTOR = 1.1553;
export const LONGEST_CHUNK_S = 60;

const chars = (text) => Array.from(text);
const length = (text) => chars(text).length;

// The first 400 characters cut into chunks of at most 120: paragraphs at
// blank lines, sentences after . ! ? and white space, packed greedily; a
// sentence longer than a chunk stays whole.
export function chunks(text) {
  const spoken = chars(String(text ?? '')).slice(0, SPOKEN_CHARS).join('');
  const out = [];
  for (const paragraph of spoken.split(/\n[^\S\n]*\n\s*/u)) {
    const sentences = paragraph
      .trim()
      .split(/(?<=[.!?])\s+/u)
      .map((s) => s.trim())
      .filter(Boolean);
    let chunk = '';
    for (const sentence of sentences) {
      const joined = chunk ? `${chunk} ${sentence}` : sentence;
      if (!chunk || length(joined) <= CHUNK_CHARS) {
        chunk = joined;
      } else {
        out.push(chunk);
        chunk = sentence;
      }
    }
    if (chunk) out.push(chunk);
  }
  return out;
}

const PICTOGRAPHS = /[\u{1F300}-\u{1F64F}\u{1F680}-\u{1FAFF}\u{2600}-\u{27BF}\u{1F1E6}-\u{1F1FF}]/gu;
const CLOSERS = new Set(['"', '.', '!', '?', ';', ':', ',', "'", ')', ']', '}', '…', '。', '」', '』', '】', '〉', '》', '›', '»']);

// One chunk as the text encoder reads it, wrapped in its language markup.
export function prepared(chunk, lang = 'ko') {
  let t = String(chunk).normalize('NFKD').replace(PICTOGRAPHS, '');
  t = t
    .replace(/[–‑—]/gu, '-')
    .replace(/_/gu, ' ')
    .replace(/[“”]/gu, '"')
    .replace(/[‘’´`]/gu, "'")
    .replace(/[[\]|/#→←]/gu, ' ')
    .replace(/[♥☆♡©\\]/gu, '')
    .replace(/@/gu, ' at ')
    .replace(/e\.g\.,/gu, 'for example, ')
    .replace(/i\.e\.,/gu, 'that is, ')
    .replace(/\s+([,.!?;:'])/gu, '$1')
    .replace(/""+/gu, '"')
    .replace(/''+/gu, "'")
    .replace(/\s+/gu, ' ')
    .trim();
  const last = chars(t).at(-1);
  if (last === undefined || !CLOSERS.has(last)) t += '.';
  return `<${lang}>${t}</${lang}>`;
}

// Each UTF-16 code unit looked up in the indexer; unknown codes read as 0.
export function textIds(text, indexer) {
  const ids = new BigInt64Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const id = indexer[text.charCodeAt(i)];
    ids[i] = BigInt(Number.isInteger(id) && id >= 0 ? id : 0);
  }
  return ids;
}

// The latent's frames and depth for a chunk of `duration` seconds, with the
// mask that covers the frames the sound fills.
export function latentShape(cfg, duration) {
  const sr = cfg.ae.sample_rate;
  const c = cfg.ae.base_chunk_size * cfg.ttl.chunk_compress_factor;
  const p = Math.floor((duration * sr + c - 1) / c);
  const depth = cfg.ttl.latent_dim * cfg.ttl.chunk_compress_factor;
  const filled = Math.min(p, Math.floor((Math.floor(duration * sr) + c - 1) / c));
  const mask = new Float32Array(p);
  mask.fill(1, 0, Math.max(0, filled));
  return { frames: p, depth, mask };
}

export function mulberry32(seed) {
  let a = seed | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// depth × frames standard normal values laid out [depth, frames], each frame
// scaled by its mask.
export function noise(seed, depth, mask) {
  const frames = mask.length;
  const out = new Float32Array(depth * frames);
  const next = mulberry32(seed);
  for (let i = 0; i < out.length; i += 2) {
    const u1 = Math.max(next(), 1e-12);
    const u2 = Math.max(next(), 1e-12);
    const r = Math.sqrt(-2 * Math.log(u1));
    out[i] = r * Math.cos(2 * Math.PI * u2);
    if (i + 1 < out.length) out[i + 1] = r * Math.sin(2 * Math.PI * u2);
  }
  for (let f = 0; f < depth; f++) {
    for (let t = 0; t < frames; t++) out[f * frames + t] *= mask[t];
  }
  return out;
}

// The chunks' samples with 0.3 s of silence between them, cut to the length
// the predicted durations add up to.
export function joined(pieces, durations, sr) {
  const gap = Math.floor(PAUSE_S * sr);
  const total = durations.reduce((a, b) => a + b, 0) + PAUSE_S * Math.max(0, pieces.length - 1);
  const limit = Math.floor(sr * total);
  const all = new Float32Array(pieces.reduce((n, p) => n + p.length, 0) + gap * Math.max(0, pieces.length - 1));
  let at = 0;
  pieces.forEach((p, i) => {
    if (i > 0) at += gap;
    all.set(p, at);
    at += p.length;
  });
  return all.subarray(0, Math.min(limit, all.length));
}

export const outputRate = (sr) => Math.round(sr * RATE_FACTOR);

// Every sample finite, a peak above 0.01 and at least 0.2 s at the rate the
// clip is played.
export function soundOk(samples, rate) {
  let peak = 0;
  for (const s of samples) {
    if (!Number.isFinite(s)) return false;
    peak = Math.max(peak, Math.abs(s));
  }
  return peak > 0.01 && samples.length >= 0.2 * rate;
}

// A mono 16-bit PCM WAV clip.
export function wav(samples, rate) {
  const n = samples.length;
  const buf = new ArrayBuffer(44 + 2 * n);
  const v = new DataView(buf);
  const tag = (at, s) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  tag(0, 'RIFF');
  v.setUint32(4, 36 + 2 * n, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  tag(36, 'data');
  v.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    v.setInt16(44 + 2 * i, s < 0 ? Math.round(s * 32768) : Math.round(s * 32767), true);
  }
  return buf;
}

// A style member of the voice file: its flattened numbers and dimensions.
export function styleTensor(member) {
  const data = member && typeof member === 'object' && !Array.isArray(member) ? member.data : member;
  const dims = [];
  for (let d = data; Array.isArray(d); d = d[0]) dims.push(d.length);
  const flat = Float32Array.from(Array.isArray(data) ? data.flat(Infinity) : []);
  const given = Array.isArray(member?.dims) ? member.dims.map(Number) : dims;
  return { data: flat, dims: given };
}
