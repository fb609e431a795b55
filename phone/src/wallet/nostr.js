// Nostr events as NIP-01 defines them: the id is the SHA-256 of the
// serialised array, the signature a BIP340 signature of the id.

import { schnorr } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';

const enc = new TextEncoder();

export function eventId(e) {
  return bytesToHex(sha256(enc.encode(JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]))));
}

export function signEvent(secret, { kind, tags = [], content = '', created_at }) {
  const e = { pubkey: bytesToHex(schnorr.getPublicKey(secret)), created_at, kind, tags, content };
  e.id = eventId(e);
  e.sig = bytesToHex(schnorr.sign(hexToBytes(e.id), secret));
  return e;
}

const HEX64 = /^[0-9a-fA-F]{64}$/;

// Relays may send anything: an event counts only when its id and signature
// hold for its own content.
export function verifyEvent(e) {
  try {
    if (!e || typeof e !== 'object' || !HEX64.test(e.pubkey) || typeof e.id !== 'string' || typeof e.sig !== 'string') return false;
    if (!Number.isInteger(e.created_at) || !Number.isInteger(e.kind) || typeof e.content !== 'string' || !Array.isArray(e.tags)) return false;
    if (eventId(e) !== e.id.toLowerCase()) return false;
    return schnorr.verify(hexToBytes(e.sig.toLowerCase()), hexToBytes(e.id.toLowerCase()), hexToBytes(e.pubkey.toLowerCase()));
  } catch {
    return false;
  }
}

// The colour that tells apart people who chose the same name.
export function nameHue(key) {
  let hue = 0;
  for (const ch of String(key)) hue = (hue * 31 + ch.charCodeAt(0)) % 360;
  return hue;
}
