// The backup key's paper text, its pass-phrase envelope and locked files, as
// @scure/base (base32crockford), @noble/hashes (argon2id) and @noble/ciphers
// (AES-256-GCM) make and open them, for comparison with the program's own.
//
// stdin (every key optional; hex for bytes, paths for files):
//   {"paper":  [key hex, ...],
//    "wrap":   [{"pass": text, "key": hex (any length: a damaged key inside is allowed)}, ...],
//    "unwrap": [{"envelope": hex, "pass": text}, ...],
//    "lock":   [{"key": hex, "source": path, "out": path, "envelope": hex (a trailer when given)}, ...],
//    "unlock": [{"key": hex, "file": path, "out": path}, ...]}
// stdout, in the same order:
//   {"paper": [text], "wrap": [envelope hex], "unwrap": [{"key": hex} or {"error": why}],
//    "lock": [true], "unlock": [{"envelope": hex or null} or {"error": why}]}

import { readFileSync, writeFileSync } from 'node:fs';
import { base32crockford } from '@scure/base';
import { argon2id } from '@noble/hashes/argon2.js';
import { bytesToHex, concatBytes, hexToBytes, randomBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { gcm } from '@noble/ciphers/aes.js';
import { runDirectly } from './direct.mjs';

const stretch = (password, salt) => argon2id(password, salt, { t: 2, m: 19456, p: 1, dkLen: 32, version: 0x13 });
const ascii = (s) => new TextEncoder().encode(s);
const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

function paper(keyHex) {
  const symbols = base32crockford.encode(hexToBytes(keyHex)).toLowerCase();
  return symbols.match(/.{1,4}/g).join('-');
}

function wrap({ pass, key }) {
  const salt = randomBytes(16);
  const nonce = randomBytes(12);
  const sealed = gcm(stretch(utf8ToBytes(pass), salt), nonce).encrypt(hexToBytes(key));
  return bytesToHex(concatBytes(ascii('ZTW1'), salt, nonce, sealed));
}

function unwrap({ envelope, pass }) {
  const e = hexToBytes(envelope);
  if (e.length < 32 || !same(e.subarray(0, 4), ascii('ZTW1'))) return { error: 'no envelope' };
  try {
    const key = gcm(stretch(utf8ToBytes(pass), e.subarray(4, 20)), e.subarray(20, 32)).decrypt(e.subarray(32));
    if (key.length !== 32) return { error: 'key size' };
    return { key: bytesToHex(key) };
  } catch {
    return { error: 'authentication' };
  }
}

function lock({ key, source, out, envelope }) {
  const salt = randomBytes(16);
  const nonce = randomBytes(12);
  const sealed = gcm(stretch(hexToBytes(key), salt), nonce).encrypt(new Uint8Array(readFileSync(source)));
  const parts = [ascii('ZTRLOCK1'), salt, nonce, sealed];
  if (envelope !== undefined) {
    const env = hexToBytes(envelope);
    const m = new Uint8Array(4);
    new DataView(m.buffer).setUint32(0, env.length, true);
    parts.push(env, m, ascii('ZTWEND12'));
  }
  writeFileSync(out, concatBytes(...parts));
  return true;
}

function unlock({ key, file, out }) {
  const f = new Uint8Array(readFileSync(file));
  if (f.length < 36 || !same(f.subarray(0, 8), ascii('ZTRLOCK1'))) return { error: 'not locked' };
  let body = f;
  let envelope = null;
  const L = f.length;
  if (L >= 20 && same(f.subarray(L - 8), ascii('ZTWEND12'))) {
    const m = new DataView(f.buffer, f.byteOffset + L - 12, 4).getUint32(0, true);
    if (m >= 1 && m <= L - 12) {
      body = f.subarray(0, L - 12 - m);
      envelope = bytesToHex(f.subarray(L - 12 - m, L - 12));
    }
  }
  if (body.length < 52) return { error: 'truncated' };
  try {
    const plain = gcm(stretch(hexToBytes(key), body.subarray(8, 24)), body.subarray(24, 36)).decrypt(body.subarray(36));
    writeFileSync(out, plain);
    return { envelope };
  } catch {
    return { error: 'authentication' };
  }
}

export async function respond(text) {
  const input = JSON.parse(text);
  return JSON.stringify({
    paper: (input.paper ?? []).map(paper),
    wrap: (input.wrap ?? []).map(wrap),
    unwrap: (input.unwrap ?? []).map(unwrap),
    lock: (input.lock ?? []).map(lock),
    unlock: (input.unlock ?? []).map(unlock),
  });
}

await runDirectly(import.meta, respond);
