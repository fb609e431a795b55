// The phone's side of the sealed staff request, built from @noble (x25519,
// HKDF-SHA256, XChaCha20-Poly1305), for comparison with the desk's side.
//
// stdin (every key optional):
//   {"pub":          [secret hex, ...],
//    "derive":       [{"shared": hex, "token": text}, ...],
//    "seal_request": [{"desk_pk": hex, "token": text, "plaintext": text,
//                      "eph_sk": hex (random when left out), "n": hex (random when left out)}, ...],
//    "seal_reply":   [{"key": hex, "eph": hex, "req_n": hex, "n": hex, "plaintext": text}, ...],
//    "open_reply":   [{"desk_pk": hex, "eph_sk": hex, "token": text, "req_n": hex, "reply": {v, n, ct}}, ...]}
// stdout, in the same order:
//   {"pub": [hex], "derive": [key hex], "seal_request": [{"envelope": {v, eph, n, ct}, "eph_sk", "key"}],
//    "seal_reply": [ct hex], "open_reply": [{"plaintext": text, "inner": object} or {"error": text}]}

import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes, randomBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { runDirectly } from './direct.mjs';

const te = (s) => utf8ToBytes(s);
const envelopeKey = (shared, token) => hkdf(sha256, shared, sha256(te(token)), te('sw-shop-seal-v1'), 32);
const lowerHex = (s, len) => typeof s === 'string' && /^[0-9a-f]*$/.test(s) && (len === undefined || s.length === len);

function sealRequest({ desk_pk, token, plaintext, eph_sk, n }) {
  const eph = eph_sk ? hexToBytes(eph_sk) : randomBytes(32);
  const nonce = n ? hexToBytes(n) : randomBytes(24);
  const ephPub = x25519.getPublicKey(eph);
  const deskPub = hexToBytes(desk_pk);
  const key = envelopeKey(x25519.getSharedSecret(eph, deskPub), token);
  const ad = concatBytes(te('sw-shop-seal-v1/req'), ephPub, deskPub);
  const ct = xchacha20poly1305(key, nonce, ad).encrypt(te(plaintext));
  return {
    envelope: { v: 1, eph: bytesToHex(ephPub), n: bytesToHex(nonce), ct: bytesToHex(ct) },
    eph_sk: bytesToHex(eph),
    key: bytesToHex(key),
  };
}

function sealReply({ key, eph, req_n, n, plaintext }) {
  const ad = concatBytes(te('sw-shop-seal-v1/res'), hexToBytes(eph), hexToBytes(req_n));
  return bytesToHex(xchacha20poly1305(hexToBytes(key), hexToBytes(n), ad).encrypt(te(plaintext)));
}

// What the phone pages accept of a reply.
function openReply({ desk_pk, eph_sk, token, req_n, reply }) {
  if (reply === null || typeof reply !== 'object' || reply.v !== 1) return { error: 'v' };
  if (!lowerHex(reply.n, 48)) return { error: 'n' };
  if (typeof reply.ct !== 'string' || reply.ct.length > 2000100 || !lowerHex(reply.ct)) return { error: 'ct' };
  const eph = hexToBytes(eph_sk);
  const ephPub = x25519.getPublicKey(eph);
  const key = envelopeKey(x25519.getSharedSecret(eph, hexToBytes(desk_pk)), token);
  const ad = concatBytes(te('sw-shop-seal-v1/res'), ephPub, hexToBytes(req_n));
  let plain;
  try {
    plain = xchacha20poly1305(key, hexToBytes(reply.n), ad).decrypt(hexToBytes(reply.ct));
  } catch {
    return { error: 'decrypt' };
  }
  const plaintext = new TextDecoder().decode(plain);
  const inner = JSON.parse(plaintext);
  if (inner.v !== 1 || !Number.isInteger(inner.status) || inner.status < 100 || inner.status > 599)
    return { error: 'inner' };
  return { plaintext, inner };
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.pub !== undefined) answer.pub = input.pub.map((sk) => bytesToHex(x25519.getPublicKey(hexToBytes(sk))));
  if (input.derive !== undefined)
    answer.derive = input.derive.map(({ shared, token }) => bytesToHex(envelopeKey(hexToBytes(shared), token)));
  if (input.seal_request !== undefined) answer.seal_request = input.seal_request.map(sealRequest);
  if (input.seal_reply !== undefined) answer.seal_reply = input.seal_reply.map(sealReply);
  if (input.open_reply !== undefined) answer.open_reply = input.open_reply.map(openReply);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
