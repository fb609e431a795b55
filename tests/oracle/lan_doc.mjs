// The LAN documents as a device on the shop Wi-Fi computes them, written apart
// from the desk's C++: the canonical JSON text, document signatures through
// bitcoinjs-message, public-key recovery through @noble/curves, and device ids,
// certificate ids and answer proofs through @noble/hashes.
//
// stdin (every key optional):
//   {"canonical": ["JSON text", ...],
//    "sign":      [{"sk": hex, "tag": text, "doc": "JSON text"}, ...],
//    "recover":   [{"tag": text, "doc": "JSON text"}, ...],
//    "deviceId":  ["66 hex public key", ...],
//    "certId":    [{"storeId": hex, "serial": integer}, ...],
//    "proof":     [{"key": 64 hex, "direction": "push"|"pull", "keyVersion", "storeId", "certId", "deviceId",
//                   "nonce", push: "chunkId", "count"; pull: "cursor", "next", "more", "chunkId" (or null),
//                   "sealed" (object or null)}, ...]}
// stdout: {"canonical": [text], "messageHash": [hex], "sign": [{"sig", "bodyHash", "pub"}], "recover": [hex or null],
//          "deviceId": [hex], "certId": [hex], "proof": [hex]} in the order given.
//
// Numbers must be integers a double holds exactly: JSON.parse cannot tell 1.0
// from 1, so refusals of floats are the C++ tests' own cases.

import bitcoinMessage from 'bitcoinjs-message';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { hmac } from '@noble/hashes/hmac.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

const PREFIX = '\u0016Dirad Signed Message:\n';
const utf8 = new TextEncoder();

function compareBytes(a, b) {
  const x = utf8.encode(a);
  const y = utf8.encode(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

function quote(s) {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (c === 8) out += '\\b';
    else if (c === 9) out += '\\t';
    else if (c === 10) out += '\\n';
    else if (c === 12) out += '\\f';
    else if (c === 13) out += '\\r';
    else if (c < 0x20) out += '\\u00' + c.toString(16).padStart(2, '0');
    else out += ch;
  }
  return out + '"';
}

function canon(v) {
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'number') {
    if (!Number.isSafeInteger(v)) throw new Error('canonical');
    return Object.is(v, -0) ? '0' : String(v);
  }
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';
  const keys = Object.keys(v).sort(compareBytes);
  return '{' + keys.map((k) => quote(k) + ':' + canon(v[k])).join(',') + '}';
}

function bodyHash(doc) {
  const body = { ...doc };
  delete body.sig;
  return bytesToHex(sha256(utf8.encode(canon(body))));
}

function signedText(tag, doc) {
  return tag + '\nsha256:' + bodyHash(doc);
}

function recover(tag, doc) {
  try {
    const raw = Buffer.from(doc.sig, 'base64');
    if (raw.length !== 65 || raw[0] < 31 || raw[0] > 34) return null;
    const digest = sha256(sha256(Buffer.concat([Buffer.from(PREFIX, 'latin1'), varint(utf8.encode(signedText(tag, doc)))])));
    const sig = new Uint8Array(65);
    sig[0] = raw[0] - 31;
    sig.set(raw.subarray(1), 1);
    return secp256k1.Signature.fromBytes(sig, 'recovered').recoverPublicKey(digest).toHex(true);
  } catch {
    return null;
  }
}

function varint(bytes) {
  let head;
  if (bytes.length < 253) head = Buffer.from([bytes.length]);
  else if (bytes.length <= 0xffff) head = Buffer.from([0xfd, bytes.length & 0xff, bytes.length >> 8]);
  else throw new Error('message too long for this oracle');
  return Buffer.concat([head, Buffer.from(bytes)]);
}

function proof(p) {
  const message = ['SABLEWICK-LAN-PROOF-V2', p.direction, p.keyVersion, p.storeId, p.certId, p.deviceId, p.nonce];
  if (p.direction === 'push') {
    message.push(p.chunkId, p.count);
  } else {
    const sealed = p.sealed === null ? null : bytesToHex(sha256(utf8.encode(canon(p.sealed))));
    message.push(p.cursor, p.next, p.more, p.chunkId, sealed);
  }
  return bytesToHex(hmac(sha256, hexToBytes(p.key), utf8.encode(canon(message))));
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.canonical !== undefined) answer.canonical = input.canonical.map((t) => canon(JSON.parse(t)));
  if (input.messageHash !== undefined) {
    answer.messageHash = input.messageHash.map((t) => bitcoinMessage.magicHash(t, PREFIX).toString('hex'));
  }
  if (input.sign !== undefined) {
    answer.sign = input.sign.map(({ sk, tag, doc }) => {
      const d = JSON.parse(doc);
      const key = hexToBytes(sk);
      return {
        sig: bitcoinMessage.sign(signedText(tag, d), Buffer.from(key), true, PREFIX).toString('base64'),
        bodyHash: bodyHash(d),
        pub: bytesToHex(secp256k1.getPublicKey(key, true)),
      };
    });
  }
  if (input.recover !== undefined) answer.recover = input.recover.map(({ tag, doc }) => recover(tag, JSON.parse(doc)));
  if (input.deviceId !== undefined) answer.deviceId = input.deviceId.map((pub) => bytesToHex(sha256(hexToBytes(pub))));
  if (input.certId !== undefined) {
    answer.certId = input.certId.map(({ storeId, serial }) =>
      bytesToHex(sha256(utf8.encode(canon(['SABLEWICK-DEVICE-CERT-V1', storeId, serial])))));
  }
  if (input.proof !== undefined) answer.proof = input.proof.map(proof);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
