// The phone's transaction code read by an independent reader: Node's own
// WHATWG URL parser and URLSearchParams for the text, a byte reader of its own
// for the transaction, and the split QR form joined with @noble/hashes.
//
// stdin:  {"codes": ["text", ...], "joins": ["pasted text", ...]} (both optional)
// stdout: {"codes": [null | {"hex", "inputs": [{"txid", "vout"}],
//                            "outputs": [{"value", "script"}]}, ...],
//          "joins": [{"text"} | {"error": "missing" | "malformed"}, ...]}
// "value" is a decimal text (values reach 2^53 - 1).

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

const CODE_MAX = 200100;
const HEX_MAX = 200000;
const COUNT_MAX = 1000;
const COMPACT_MAX = 100000;
const VALUE_LIMIT = 2n ** 53n;

const asciiTrim = (s) => s.replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '');

// Scheme, host and query of a URL that has nothing else; null otherwise.
function plainUrl(text, scheme) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== scheme + ':') return null;
  if (url.pathname !== '' || url.username !== '' || url.password !== '' || url.port !== '') return null;
  if (url.href.includes('#')) return null;
  if (!url.href.includes('?')) return null;
  return url;
}

class Bytes {
  constructor(bytes) {
    this.b = bytes;
    this.at = 0;
  }
  left() {
    return this.b.length - this.at;
  }
  le(n) {
    if (this.left() < n) throw new Error('short');
    let v = 0n;
    for (let i = 0; i < n; i++) v |= BigInt(this.b[this.at + i]) << BigInt(8 * i);
    this.at += n;
    return v;
  }
  take(n) {
    if (this.left() < n) throw new Error('short');
    const out = this.b.slice(this.at, this.at + n);
    this.at += n;
    return out;
  }
  compact() {
    const first = Number(this.le(1));
    if (first < 253) return first;
    if (first === 253) {
      const v = Number(this.le(2));
      if (v < 253) throw new Error('wide');
      return v;
    }
    if (first === 254) {
      const v = Number(this.le(4));
      if (v < 65536 || v > COMPACT_MAX) throw new Error('wide');
      return v;
    }
    throw new Error('wide');
  }
}

function readCode(text) {
  if (Buffer.byteLength(text, 'utf8') > CODE_MAX) return null;
  const url = plainUrl(asciiTrim(text), 'sablewick');
  if (!url || url.host !== 'transaction') return null;
  const pairs = [...new URLSearchParams(url.search)];
  if (pairs.length !== 2) return null;
  const v = pairs.filter(([k]) => k === 'v');
  const hexes = pairs.filter(([k]) => k === 'hex');
  if (v.length !== 1 || hexes.length !== 1 || v[0][1] !== '1') return null;
  const hex = hexes[0][1].toLowerCase();
  if (hex.length < 2 || hex.length > HEX_MAX || hex.length % 2 || !/^[0-9a-f]*$/.test(hex)) return null;
  const r = new Bytes(Uint8Array.from(Buffer.from(hex, 'hex')));
  try {
    const version = r.le(4);
    if (version !== 1n && version !== 2n) return null;
    const nIn = r.compact();
    if (nIn < 1 || nIn > COUNT_MAX) return null;
    const inputs = [];
    const seen = new Set();
    for (let i = 0; i < nIn; i++) {
      const txid = bytesToHex(r.take(32).reverse());
      const vout = Number(r.le(4));
      const len = r.compact();
      if (len === 0) return null;
      r.take(len);
      r.take(4);
      const key = `${txid}:${vout}`;
      if (seen.has(key)) return null;
      seen.add(key);
      inputs.push({ txid, vout });
    }
    const nOut = r.compact();
    if (nOut < 1 || nOut > COUNT_MAX) return null;
    const outputs = [];
    for (let i = 0; i < nOut; i++) {
      const value = r.le(8);
      if (value >= VALUE_LIMIT) return null;
      const script = bytesToHex(r.take(r.compact()));
      outputs.push({ value: value.toString(), script });
    }
    r.take(4);
    if (r.left() !== 0) return null;
    return { hex, inputs, outputs };
  } catch {
    return null;
  }
}

function base64(text) {
  if (text.length % 4 || !/^[A-Za-z0-9+/]*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text)) return null;
  const bytes = Buffer.from(text, 'base64');
  // Canonical only: the bits a padded group leaves over are zero.
  if (bytes.toString('base64') !== text) return null;
  return Uint8Array.from(bytes);
}

function join(pasted) {
  const malformed = { error: 'malformed' };
  if (pasted.length > 600000) return malformed;
  const lines = pasted
    .split('\n')
    .map((l) => l.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, ''))
    .filter((l) => l.length);
  if (!lines.length) return { text: pasted };
  const first = (() => {
    try {
      return new URL(lines[0]).protocol === 'zulto:';
    } catch {
      return false;
    }
  })();
  if (!first) return { text: pasted };
  const pieces = [];
  let whole = null;
  for (const line of lines) {
    const url = plainUrl(line, 'zulto');
    if (!url || url.host !== 'mesh') return malformed;
    const keys = new Map();
    for (const [k, v] of new URLSearchParams(url.search)) {
      if (!['v', 'd', 'fid', 'i', 't'].includes(k) || keys.has(k)) return malformed;
      keys.set(k, v);
    }
    if (keys.get('v') !== '1' || !keys.has('d')) return malformed;
    const data = base64(keys.get('d'));
    if (!data) return malformed;
    if (keys.size === 2) {
      if (lines.length !== 1 || data.length > CODE_MAX) return malformed;
      whole = Buffer.from(data).toString('latin1');
      continue;
    }
    if (keys.size !== 5) return malformed;
    const fid = keys.get('fid');
    const i = keys.get('i');
    const t = keys.get('t');
    if (!/^[0-9a-fA-F]{16}$/.test(fid) || !/^\d{1,3}$/.test(i) || !/^\d{1,3}$/.test(t)) return malformed;
    const index = Number(i);
    const total = Number(t);
    if (total < 1 || total > 255 || index >= total) return malformed;
    if (data.length < 10 || bytesToHex(data.slice(0, 8)) !== fid.toLowerCase() || data[8] !== index || data[9] !== total) return malformed;
    pieces.push({ fid: fid.toLowerCase(), index, total, share: data.slice(10) });
  }
  if (whole !== null) return { text: whole };
  const { fid, total } = pieces[0];
  const shares = new Array(total).fill(null);
  for (const p of pieces) {
    if (p.fid !== fid || p.total !== total) return malformed;
    if (shares[p.index] && bytesToHex(shares[p.index]) !== bytesToHex(p.share)) return malformed;
    shares[p.index] = p.share;
  }
  if (shares.includes(null)) return { error: 'missing' };
  const joined = Buffer.concat(shares.map((s) => Buffer.from(s)));
  if (joined.length > CODE_MAX) return malformed;
  if (bytesToHex(sha256(joined).slice(0, 8)) !== fid) return malformed;
  // Bytes as they are: the C++ side compares bytes, not characters.
  return { text: joined.toString('latin1') };
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.codes !== undefined) answer.codes = input.codes.map(readCode);
  if (input.joins !== undefined) answer.joins = input.joins.map(join);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
