// A desk for the client's tests: opens a sealed request with the desk's
// secret and seals an answer, as the program's desk side does, so a test can
// read what the client sent and hand back what the desk would answer.
import { x25519 } from '@noble/curves/ed25519.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes } from '@noble/hashes/utils.js';

const te = (s) => new TextEncoder().encode(s);

export const TOKEN = 'a1'.repeat(32);
export const DESK_SECRET = hexToBytes('77'.repeat(32));
export const DESK = bytesToHex(x25519.getPublicKey(DESK_SECRET));

export function openRequest(envelope, token = TOKEN) {
  const eph = hexToBytes(envelope.eph);
  const key = hkdf(sha256, x25519.getSharedSecret(DESK_SECRET, eph), sha256(te(token)), te('sw-shop-seal-v1'), 32);
  const ad = concatBytes(te('sw-shop-seal-v1/req'), eph, hexToBytes(DESK));
  const plain = new TextDecoder().decode(xchacha20poly1305(key, hexToBytes(envelope.n), ad).decrypt(hexToBytes(envelope.ct)));
  return { plain, inner: JSON.parse(plain), key, eph, reqNonce: hexToBytes(envelope.n) };
}

// The reply envelope for `opened`; `plaintext` is sent as given (a string) or as JSON.
export function sealAnswer(opened, plaintext, { nonce = new Uint8Array(24).fill(9), reqNonce = opened.reqNonce } = {}) {
  const text = typeof plaintext === 'string' ? te(plaintext) : plaintext instanceof Uint8Array ? plaintext : te(JSON.stringify(plaintext));
  const ad = concatBytes(te('sw-shop-seal-v1/res'), opened.eph, reqNonce);
  return { v: 1, n: bytesToHex(nonce), ct: bytesToHex(xchacha20poly1305(opened.key, nonce, ad).encrypt(text)) };
}
