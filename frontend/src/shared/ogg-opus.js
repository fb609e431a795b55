// A small Ogg writer for Opus: the two header packets and the audio packets
// the engine's encoder gives, in pages a transcription service reads as
// "audio/ogg". The engine of these windows records no WebM or MP4 itself,
// and one of the services takes no WebM anyway.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let r = i << 24;
    for (let j = 0; j < 8; j++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
    table[i] = r >>> 0;
  }
  return table;
})();

// The Ogg checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, start 0.
export function oggCrc(bytes) {
  let crc = 0;
  for (const b of bytes) crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ b) & 0xff]) >>> 0;
  return crc >>> 0;
}

export const OPUS_RATE = 48_000;
export const DEFAULT_PRE_SKIP = 312;

// The identification header; `preSkip` is in 48 kHz samples.
export function opusHead({ channels = 1, preSkip = DEFAULT_PRE_SKIP, inputRate = OPUS_RATE } = {}) {
  const head = new Uint8Array(19);
  const v = new DataView(head.buffer);
  head.set([...'OpusHead'].map((c) => c.charCodeAt(0)));
  v.setUint8(8, 1);
  v.setUint8(9, channels);
  v.setUint16(10, preSkip, true);
  v.setUint32(12, inputRate, true);
  v.setInt16(16, 0, true);
  v.setUint8(18, 0);
  return head;
}

export function opusTags(vendor = 'Sablewick Desktop') {
  const name = new TextEncoder().encode(vendor);
  const tags = new Uint8Array(8 + 4 + name.length + 4);
  const v = new DataView(tags.buffer);
  tags.set([...'OpusTags'].map((c) => c.charCodeAt(0)));
  v.setUint32(8, name.length, true);
  tags.set(name, 12);
  v.setUint32(12 + name.length, 0, true);
  return tags;
}

// The pre-skip of an encoder's own OpusHead (its decoder description), when
// it gives one.
export function preSkipOf(description) {
  if (!description) return null;
  const bytes = ArrayBuffer.isView(description) ? new Uint8Array(description.buffer, description.byteOffset, description.byteLength) : new Uint8Array(description);
  if (bytes.length < 19 || String.fromCharCode(...bytes.subarray(0, 8)) !== 'OpusHead') return null;
  return bytes[10] | (bytes[11] << 8);
}

function page({ serial, sequence, granule, flags, packets }) {
  const lacing = [];
  for (const p of packets) {
    let n = p.length;
    while (n >= 255) {
      lacing.push(255);
      n -= 255;
    }
    lacing.push(n);
  }
  const body = packets.reduce((sum, p) => sum + p.length, 0);
  const out = new Uint8Array(27 + lacing.length + body);
  const v = new DataView(out.buffer);
  out.set([0x4f, 0x67, 0x67, 0x53]);
  v.setUint8(4, 0);
  v.setUint8(5, flags);
  v.setBigInt64(6, BigInt(granule), true);
  v.setUint32(14, serial, true);
  v.setUint32(18, sequence, true);
  v.setUint32(22, 0, true);
  v.setUint8(26, lacing.length);
  out.set(lacing, 27);
  let at = 27 + lacing.length;
  for (const p of packets) {
    out.set(p, at);
    at += p.length;
  }
  v.setUint32(22, oggCrc(out), true);
  return out;
}

// A whole Ogg Opus file. `packets` are { data: Uint8Array, samples: the
// packet's length in 48 kHz samples }.
export function oggOpus(packets, { channels = 1, preSkip = DEFAULT_PRE_SKIP, serial = 0x5357_0001 } = {}) {
  const pages = [];
  let sequence = 0;
  pages.push(page({ serial, sequence: sequence++, granule: 0, flags: 0x02, packets: [opusHead({ channels, preSkip })] }));
  pages.push(page({ serial, sequence: sequence++, granule: 0, flags: 0, packets: [opusTags()] }));
  let granule = preSkip;
  let group = [];
  let segments = 0;
  const flush = (last) => {
    pages.push(page({ serial, sequence: sequence++, granule, flags: last ? 0x04 : 0, packets: group }));
    group = [];
    segments = 0;
  };
  packets.forEach((packet, i) => {
    const need = Math.floor(packet.data.length / 255) + 1;
    // A page holds at most 255 lacing values; about a second of audio each.
    if (group.length && (segments + need > 255 || group.length >= 50)) flush(false);
    group.push(packet.data);
    segments += need;
    granule += packet.samples;
    if (i === packets.length - 1) flush(true);
  });
  if (!packets.length) pages.push(page({ serial, sequence: sequence++, granule, flags: 0x04, packets: [] }));
  const size = pages.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of pages) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
