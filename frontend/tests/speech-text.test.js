// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chunks, joined, latentShape, noise, outputRate, prepared, soundOk, styleTensor, textIds, wav } from '../src/shared/speech-text.js';

describe('chunks', () => {
  it('speaks only the first 400 characters of a long reply', () => {
    const reply = `${'가'.repeat(450)} ${'나'.repeat(49)}`;
    expect(chunks(reply).join('')).toBe('가'.repeat(400));
  });

  it('counts characters, not UTF-16 units', () => {
    const reply = '😀'.repeat(500);
    expect(Array.from(chunks(reply).join('')).length).toBe(400);
  });

  it('packs sentences greedily up to 120 characters, within each paragraph', () => {
    const a = `${'a'.repeat(58)}.`; // 59
    const b = `${'b'.repeat(59)}!`; // 60
    const c = `${'c'.repeat(10)}?`;
    // a + " " + b is 120 characters: one chunk; c does not fit after it.
    expect(chunks(`${a} ${b} ${c}\n\n${c}`)).toEqual([`${a} ${b}`, c, c]);
  });

  it('keeps a sentence longer than a chunk whole', () => {
    const long = `${'x'.repeat(130)}.`;
    expect(chunks(`짧아요. ${long} 끝.`)).toEqual(['짧아요.', long, '끝.']);
  });

  it('does not split after a full stop without white space', () => {
    expect(chunks('1.5 RVN 이에요.')).toEqual(['1.5 RVN 이에요.']);
  });

  it.each([[''], ['   '], ['\n\n\n']])('has no chunk for %j', (text) => {
    expect(chunks(text)).toEqual([]);
  });
});

describe('prepared', () => {
  it.each([
    ['wraps the text and ends it with a full stop', 'hello', '<ko>hello.</ko>'],
    ['keeps a closing mark', 'hello?', '<ko>hello?</ko>'],
    ['drops pictographs and flags', 'hi 🎉☀\u{1F1F0}\u{1F1F7} there', '<ko>hi there.</ko>'],
    ['turns dashes, underscores and quotes plain', 'a—b_c “d” ‘e’', "<ko>a-b c \"d\"'e'</ko>"],
    ['turns brackets, bars, slashes, hashes and arrows into spaces', 'a[b]|c/d#e→f←g', '<ko>a b c d e f g.</ko>'],
    ['removes hearts, stars, the copyright sign and backslashes', 'a♥☆♡©\\b', '<ko>ab.</ko>'],
    ['spells out @, e.g. and i.e.', 'me@shop e.g., this i.e., that', '<ko>me at shop for example, this that is, that.</ko>'],
    ['removes a space before punctuation', 'yes , no !', '<ko>yes, no!</ko>'],
    ['collapses doubled quotes and white space', 'say ""hi""   now', '<ko>say "hi" now.</ko>'],
    ['ends after a closing bracket without a full stop', '(ok)', '<ko>(ok)</ko>'],
  ])('%s', (_, text, want) => {
    expect(prepared(text)).toBe(want);
  });

  it('decomposes Hangul the way the indexer reads it', () => {
    expect(prepared('한')).toBe(`<ko>${'한'.normalize('NFKD')}.</ko>`);
    expect(prepared('한').length).toBe('<ko>'.length + 3 + 1 + '</ko>'.length);
  });
});

describe('textIds', () => {
  it('looks up each UTF-16 unit and reads unknown or negative entries as 0', () => {
    const indexer = [];
    indexer[97] = 5;
    indexer[98] = -1;
    expect([...textIds('abc', indexer)]).toEqual([5n, 0n, 0n]);
  });
});

describe('latent', () => {
  const cfg = { ae: { sample_rate: 44100, base_chunk_size: 512 }, ttl: { chunk_compress_factor: 6, latent_dim: 24 } };

  it('sizes the latent from the duration and masks the frames the sound fills', () => {
    const { frames, depth, mask } = latentShape(cfg, 1.0);
    expect(depth).toBe(144);
    expect(frames).toBe(Math.floor((44100 + 3072 - 1) / 3072));
    expect([...mask].every((v) => v === 1)).toBe(true);
  });

  it('draws the same noise for the same seed, zero outside the mask', () => {
    const mask = Float32Array.of(1, 1, 0);
    const a = noise(1235, 4, mask);
    expect([...a]).toEqual([...noise(1235, 4, mask)]);
    expect([...a]).not.toEqual([...noise(1234, 4, mask)]);
    for (let f = 0; f < 4; f++) expect(Math.abs(a[f * 3 + 2])).toBe(0);
    expect(a.every(Number.isFinite)).toBe(true);
  });

  it('joins chunks with 0.3 s of silence and cuts to the summed length', () => {
    const sr = 10;
    const out = joined([new Float32Array(12).fill(1), new Float32Array(12).fill(2)], [1.0, 1.0], sr);
    // 1 s + 0.3 s + 1 s at 10 Hz: 23 samples, the pause 3 zeros.
    expect(out.length).toBe(23);
    expect([...out.slice(12, 15)]).toEqual([0, 0, 0]);
    expect(out[15]).toBe(2);
  });

  it('plays at the model rate × 1.1553', () => {
    expect(outputRate(44100)).toBe(50949);
  });
});

describe('sound check', () => {
  it.each([
    ['a quiet clip', new Float32Array(2000).fill(0.005), false],
    ['a clip shorter than 0.2 s', new Float32Array(100).fill(0.5), false],
    ['a clip with a NaN', Float32Array.of(...new Float32Array(2000).fill(0.5), NaN), false],
    ['a good clip', new Float32Array(2000).fill(0.5), true],
  ])('%s', (_, samples, ok) => {
    expect(soundOk(samples, 1000)).toBe(ok);
  });
});

describe('wav', () => {
  it('writes a mono 16-bit PCM clip with the sizes in its header', () => {
    const buf = wav(Float32Array.of(0, 1, -1, 2, -0.5), 8000);
    const v = new DataView(buf);
    const text = (at, n) => String.fromCharCode(...new Uint8Array(buf, at, n));
    expect(buf.byteLength).toBe(54);
    expect(text(0, 4)).toBe('RIFF');
    expect(v.getUint32(4, true)).toBe(36 + 10);
    expect(text(8, 8)).toBe('WAVEfmt ');
    expect([v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true)]).toEqual([16, 1, 1]);
    expect([v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true)]).toEqual([8000, 16000, 2, 16]);
    expect(text(36, 4)).toBe('data');
    expect(v.getUint32(40, true)).toBe(10);
    expect([0, 1, 2, 3, 4].map((i) => v.getInt16(44 + 2 * i, true))).toEqual([0, 32767, -32768, 32767, -16384]);
  });
});

describe('styleTensor', () => {
  it('flattens nested numbers and keeps the stated dimensions', () => {
    const t = styleTensor({ data: [[[1, 2], [3, 4]]], dims: [1, 2, 2] });
    expect([...t.data]).toEqual([1, 2, 3, 4]);
    expect(t.dims).toEqual([1, 2, 2]);
    expect(styleTensor([[1, 2, 3]]).dims).toEqual([1, 3]);
  });
});
