// NIP-44 version 2 encryption between two Nostr keys, and the NIP-59 gift
// wrap around a NIP-17 private message.

import { secp256k1, schnorr } from '@noble/curves/secp256k1.js';
import { chacha20 } from '@noble/ciphers/chacha.js';
import { extract as hkdfExtract, expand as hkdfExpand } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { hexToBytes } from '@noble/hashes/utils.js';
import { base64 } from '@scure/base';
import { eventId, signEvent, verifyEvent } from './nostr.js';

const enc = new TextEncoder();
const dec = new TextDecoder('utf-8', { fatal: true });

export function conversationKey(secret, pubkeyHex) {
  const shared = secp256k1.getSharedSecret(secret, hexToBytes('02' + pubkeyHex)).subarray(1, 33);
  return hkdfExtract(sha256, shared, enc.encode('nip44-v2'));
}

function paddedLength(len) {
  if (len <= 32) return 32;
  const next = 1 << (Math.floor(Math.log2(len - 1)) + 1);
  const chunk = next <= 256 ? 32 : next / 8;
  return chunk * (Math.floor((len - 1) / chunk) + 1);
}

function keysOf(convKey, nonce) {
  const k = hkdfExpand(sha256, convKey, nonce, 76);
  return { key: k.subarray(0, 32), nonce: k.subarray(32, 44), mac: k.subarray(44, 76) };
}

function equal(a, b) {
  if (a.length !== b.length) return false;
  let d = 0;
  for (let i = 0; i < a.length; i++) d |= a[i] ^ b[i];
  return d === 0;
}

export function encrypt(text, convKey, nonce = crypto.getRandomValues(new Uint8Array(32))) {
  const plain = enc.encode(text);
  if (plain.length < 1 || plain.length > 65535) throw new Error('message length');
  const padded = new Uint8Array(2 + paddedLength(plain.length));
  padded[0] = plain.length >> 8;
  padded[1] = plain.length & 0xff;
  padded.set(plain, 2);
  const k = keysOf(convKey, nonce);
  const ct = chacha20(k.key, k.nonce, padded);
  const mac = hmac(sha256, k.mac, new Uint8Array([...nonce, ...ct]));
  return base64.encode(new Uint8Array([2, ...nonce, ...ct, ...mac]));
}

export function decrypt(payload, convKey) {
  const raw = base64.decode(payload);
  if (raw.length < 99 || raw.length > 65603 || raw[0] !== 2) throw new Error('unknown version');
  const nonce = raw.subarray(1, 33);
  const ct = raw.subarray(33, raw.length - 32);
  const mac = raw.subarray(raw.length - 32);
  const k = keysOf(convKey, nonce);
  if (!equal(hmac(sha256, k.mac, raw.subarray(1, raw.length - 32)), mac)) throw new Error('bad mac');
  const padded = chacha20(k.key, k.nonce, ct);
  const len = (padded[0] << 8) | padded[1];
  if (len < 1 || padded.length !== 2 + paddedLength(len)) throw new Error('bad padding');
  return dec.decode(padded.subarray(2, 2 + len));
}

const TWO_DAYS = 172_800;
const backdate = (now) => now - Math.floor(Math.random() * (TWO_DAYS + 1));

// One gift wrap of `content` from `me` to `to`, readable by `reader` (the
// recipient, or the sender's own copy).
export function giftWrap(me, to, content, now, reader = to) {
  const rumour = { pubkey: me.pubkey, created_at: now, kind: 14, tags: [['p', to]], content };
  rumour.id = eventId(rumour);
  const seal = signEvent(me.secret, {
    kind: 13, tags: [], created_at: backdate(now),
    content: encrypt(JSON.stringify(rumour), conversationKey(me.secret, reader)),
  });
  const once = schnorr.utils.randomSecretKey();
  return signEvent(once, {
    kind: 1059, tags: [['p', reader]], created_at: backdate(now),
    content: encrypt(JSON.stringify(seal), conversationKey(once, reader)),
  });
}

// The rumour inside a wrap addressed to `me`, with the other party, or null
// when any layer fails its check.
export function unwrap(me, wrap) {
  try {
    if (wrap?.kind !== 1059) return null;
    const seal = JSON.parse(decrypt(wrap.content, conversationKey(me.secret, wrap.pubkey)));
    if (seal?.kind !== 13 || !verifyEvent(seal)) return null;
    const rumour = JSON.parse(decrypt(seal.content, conversationKey(me.secret, seal.pubkey)));
    if (rumour?.kind !== 14 || rumour.pubkey !== seal.pubkey || typeof rumour.content !== 'string') return null;
    if (!Array.isArray(rumour.tags) || !Number.isInteger(rumour.created_at)) return null;
    const peer = rumour.pubkey === me.pubkey ? rumour.tags.find((t) => t[0] === 'p')?.[1] : rumour.pubkey;
    if (typeof peer !== 'string' || !/^[0-9a-f]{64}$/.test(peer)) return null;
    return { peer, from: rumour.pubkey, at: rumour.created_at, text: rumour.content };
  } catch {
    return null;
  }
}

