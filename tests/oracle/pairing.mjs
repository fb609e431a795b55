// The phone's side of pairing, built from @noble (SHA-256, HKDF, X25519,
// XChaCha20-Poly1305, BIP340) and nostr-tools, for comparison with the desk.
//
// stdin (every key optional, each a list):
//   {"hello_room":  [code hex],
//    "channel":     [{"dh_sk", "peer_dh", "code", "desk_sign", "desk_dh", "phone_sign", "phone_dh"}],
//    "fingerprint": [{"sign", "dh"}],
//    "keys":        [{"sign_sk", "dh_sk"}],
//    "shared":      [{"dh_sk", "peer_dh"}],
//    "seal":        [{"key", "room", "sign_sk", "created_at", "plaintext", "nonce", "aux"}],
//    "open":        [{"key", "room", "event"}],
//    "verify":      [event],
//    "sats":        [number]}
// stdout, in the same order:
//   {"hello_room": [{"room", "key"}], "channel": [{"th", "key", "room", "sas"}],
//    "fingerprint": [text], "keys": [{"sign_pub", "dh_pub"}], "shared": [hex or null],
//    "seal": [event], "open": [{"plaintext"} or {"error"}], "verify": [boolean],
//    "sats": [decimal text or null]}

import { schnorr } from '@noble/curves/secp256k1.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { getEventHash, verifyEvent } from 'nostr-tools/pure';
import { runDirectly } from './direct.mjs';

const te = (s) => utf8ToBytes(s);

function helloRoom(codeHex) {
  const code = hexToBytes(codeHex);
  return {
    room: bytesToHex(sha256(concatBytes(te('sw-pair-room-v1'), code))),
    key: bytesToHex(hkdf(sha256, code, new Uint8Array(0), te('sw-pair-hello-v1'), 32)),
  };
}

// The phone derives the channel from its own X25519 secret and the desk's key.
function channel({ dh_sk, peer_dh, code, desk_sign, desk_dh, phone_sign, phone_dh }) {
  const shared = x25519.getSharedSecret(hexToBytes(dh_sk), hexToBytes(peer_dh));
  const th = sha256(concatBytes(te('sw-pair-th-v1'), hexToBytes(code), hexToBytes(desk_sign),
    hexToBytes(desk_dh), hexToBytes(phone_sign), hexToBytes(phone_dh)));
  const key = hkdf(sha256, shared, th, te('sw-pair-channel-v1'), 32);
  const sasBytes = hkdf(sha256, shared, th, te('sw-pair-sas-v1'), 32);
  const n = new DataView(sasBytes.buffer, sasBytes.byteOffset).getUint32(0, false);
  return {
    th: bytesToHex(th),
    key: bytesToHex(key),
    room: bytesToHex(sha256(concatBytes(te('sw-pair-chroom-v1'), key))),
    sas: String(n % 1000000).padStart(6, '0'),
  };
}

function fingerprint({ sign, dh }) {
  const h = bytesToHex(sha256(concatBytes(te('sw-pair-fp-v1'), hexToBytes(sign), hexToBytes(dh)))).toUpperCase();
  return `${h.slice(0, 4)}-${h.slice(4, 8)}-${h.slice(8, 10)}`;
}

const aad = (room, pubkey, createdAt) => te(JSON.stringify([1, room, pubkey, createdAt]));

function seal({ key, room, sign_sk, created_at, plaintext, nonce, aux }) {
  const sk = hexToBytes(sign_sk);
  const pubkey = bytesToHex(schnorr.getPublicKey(sk));
  const n = hexToBytes(nonce);
  const ct = xchacha20poly1305(hexToBytes(key), n, aad(room, pubkey, created_at)).encrypt(te(plaintext));
  const event = {
    pubkey,
    created_at,
    kind: 42,
    tags: [['e', room], ['t', 'sablewick']],
    content: `swchat1:${bytesToHex(n)}:${bytesToHex(ct)}`,
  };
  const id = getEventHash(event);
  const sig = bytesToHex(schnorr.sign(hexToBytes(id), sk, hexToBytes(aux)));
  return { id, pubkey, created_at, kind: 42, tags: event.tags, content: event.content, sig };
}

function open({ key, room, event }) {
  if (!verifyEvent(event)) return { error: 'verify' };
  if (event.tags?.[0]?.[1] !== room) return { error: 'room' };
  const m = /^swchat1:([0-9a-f]{48}):([0-9a-f]+)$/.exec(event.content);
  if (!m) return { error: 'content' };
  try {
    const plain = xchacha20poly1305(hexToBytes(key), hexToBytes(m[1]), aad(room, event.pubkey, event.created_at))
      .decrypt(hexToBytes(m[2]));
    return { plaintext: new TextDecoder('utf-8', { fatal: true }).decode(plain) };
  } catch {
    return { error: 'decrypt' };
  }
}

// Exact satoshis with BigInt: the amount's 8-decimal text must read back as
// the same number.
function sats(amount) {
  if (typeof amount !== 'number' || !Number.isFinite(amount) || amount < 0 || amount > 21e9) return null;
  if (amount === 0) return '0';
  const text = amount.toFixed(8);
  if (Number(text) !== amount) return null;
  const [whole, frac] = text.split('.');
  return (BigInt(whole) * 100000000n + BigInt(frac)).toString();
}

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  const ops = {
    hello_room: helloRoom,
    channel,
    fingerprint,
    keys: ({ sign_sk, dh_sk }) => ({
      sign_pub: bytesToHex(schnorr.getPublicKey(hexToBytes(sign_sk))),
      dh_pub: bytesToHex(x25519.getPublicKey(hexToBytes(dh_sk))),
    }),
    shared: ({ dh_sk, peer_dh }) => {
      try {
        return bytesToHex(x25519.getSharedSecret(hexToBytes(dh_sk), hexToBytes(peer_dh)));
      } catch {
        return null;
      }
    },
    seal,
    open,
    verify: (event) => verifyEvent(event),
    sats,
  };
  for (const [name, fn] of Object.entries(ops)) if (input[name] !== undefined) answer[name] = input[name].map(fn);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
