// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { oggCrc, oggOpus, preSkipOf, opusHead } from '../src/shared/ogg-opus.js';

// Reads the pages back: capture pattern, flags, granule, sequence, checksum
// and the packets the lacing values describe.
function pages(bytes) {
  const out = [];
  let at = 0;
  while (at < bytes.length) {
    const v = new DataView(bytes.buffer, bytes.byteOffset + at);
    expect(String.fromCharCode(...bytes.subarray(at, at + 4))).toBe('OggS');
    const n = v.getUint8(26);
    const lacing = [...bytes.subarray(at + 27, at + 27 + n)];
    const size = 27 + n + lacing.reduce((a, b) => a + b, 0);
    const copy = bytes.slice(at, at + size);
    new DataView(copy.buffer).setUint32(22, 0, true);
    const packets = [];
    let cur = 0;
    let body = at + 27 + n;
    for (const l of lacing) {
      cur += l;
      if (l < 255) {
        packets.push(bytes.slice(body, body + cur));
        body += cur;
        cur = 0;
      }
    }
    out.push({ flags: v.getUint8(5), granule: Number(v.getBigInt64(6, true)), serial: v.getUint32(14, true), sequence: v.getUint32(18, true), crcOk: v.getUint32(22, true) === oggCrc(copy), packets });
    at += size;
  }
  return out;
}

describe('oggCrc', () => {
  it('is the Ogg checksum (CRC-32, polynomial 0x04C11DB7, start 0, no reflection)', () => {
    expect(oggCrc(new TextEncoder().encode('123456789'))).toBe(0x89a1897f);
  });
});

describe('oggOpus', () => {
  const frame = (n, fill) => ({ data: new Uint8Array(n).fill(fill), samples: 960 });

  it('starts with the two headers and counts granules from the pre-skip', () => {
    const file = oggOpus([frame(3, 1), frame(300, 2), frame(3, 3)], { preSkip: 312 });
    const read = pages(file);
    expect(read.every((p) => p.crcOk)).toBe(true);
    expect(read.map((p) => p.sequence)).toEqual([0, 1, 2]);
    expect(new Set(read.map((p) => p.serial)).size).toBe(1);
    expect(read[0].flags).toBe(0x02);
    expect(String.fromCharCode(...read[0].packets[0].subarray(0, 8))).toBe('OpusHead');
    expect(read[0].packets[0][9]).toBe(1);
    expect(preSkipOf(read[0].packets[0])).toBe(312);
    expect(String.fromCharCode(...read[1].packets[0].subarray(0, 8))).toBe('OpusTags');
    expect(read[2].flags).toBe(0x04);
    expect(read[2].granule).toBe(312 + 3 * 960);
    // A packet of 300 bytes spans two lacing values and comes back whole.
    expect(read[2].packets.map((p) => p.length)).toEqual([3, 300, 3]);
    expect(read[2].packets[1].every((b) => b === 2)).toBe(true);
  });

  it('spreads a long recording over pages, each granule at its last packet', () => {
    const many = Array.from({ length: 120 }, (_, i) => frame(40, i));
    const read = pages(oggOpus(many));
    const audio = read.slice(2);
    expect(audio.length).toBe(3);
    expect(audio.flatMap((p) => p.packets).length).toBe(120);
    expect(audio.map((p) => p.granule)).toEqual([312 + 50 * 960, 312 + 100 * 960, 312 + 120 * 960]);
    expect(audio.map((p) => p.flags)).toEqual([0, 0, 0x04]);
    expect(read.every((p) => p.crcOk)).toBe(true);
  });

  it('reads the pre-skip of an encoder description and ignores anything else', () => {
    expect(preSkipOf(opusHead({ preSkip: 3840 }))).toBe(3840);
    expect(preSkipOf(new Uint8Array(19))).toBe(null);
    expect(preSkipOf(undefined)).toBe(null);
  });
});
