// The wallet link's signatures, ids, codes and gift wraps as a phone wallet
// computes them, written apart from the desk's C++: our own canonical JSON
// writer, digests through @noble/hashes, BIP340 signatures through
// @noble/curves, NIP-44 and NIP-59 through nostr-tools.
//
// stdin (every key optional):
//   {"canonical":   ["JSON text", ...],
//    "sign":        [{"sk": hex, "kind": text, "body": "JSON text"}, ...],
//    "linkId":      [{"desktopKey", "phoneKey", "nonce"}, ...],
//    "code":        [{"desktopKey", "phoneKey", "xpub", "firstAddress", "chain", "nonce"}, ...],
//    "fingerprint": ["text", ...],
//    "encrypt":     [{"sk": hex, "pub": x-only hex, "text": "...", "nonce": 64 hex}, ...],
//    "decrypt":     [{"sk": hex, "pub": x-only hex, "payload": "..."}, ...],
//    "eventHash":   [{"pubkey", "created_at", "tags", "content"}, ...],              (kind 14)
//    "wrap":        [{"sk": hex, "to": x-only hex, "content": "...", "created_at"}, ...],
//    "unwrap":      [{"sk": hex, "event": wrap}, ...]}
// stdout: {"canonical": [text or null], "sign": [{"digest", "sig", "pub"} or null], "linkId": [hex],
//          "code": [six digits], "fingerprint": [hex], "encrypt": [{"key", "payload"}],
//          "decrypt": [text or null], "eventHash": [hex], "wrap": [event], "unwrap": [rumor or null]}
//
// JSON.parse cannot tell 1.0 from 1, so float refusals are the C++ tests' own
// cases; numbers here are integers a double holds exactly.

import * as nip44 from 'nostr-tools/nip44';
import * as nip59 from 'nostr-tools/nip59';
import { getEventHash } from 'nostr-tools/pure';
import { schnorr } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { runDirectly } from './direct.mjs';

const utf8 = new TextEncoder();
const DOMAIN = 'sablewick-wallet-link-v1';

function compareKeys(a, b) {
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
    else if (c === 0x08) out += '\\b';
    else if (c === 0x09) out += '\\t';
    else if (c === 0x0a) out += '\\n';
    else if (c === 0x0c) out += '\\f';
    else if (c === 0x0d) out += '\\r';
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
    return String(v);
  }
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';
  const keys = Object.keys(v).sort(compareKeys);
  return '{' + keys.map((k) => quote(k) + ':' + canon(v[k])).join(',') + '}';
}

function digest(kind, body) {
  return sha256(utf8.encode(`${DOMAIN}|${kind}|${canon(body)}`));
}

function code(input) {
  const d = digest('code', {
    desktopKey: input.desktopKey,
    phoneKey: input.phoneKey,
    xpub: input.xpub,
    path: "m/44'/175'/0'",
    firstAddress: input.firstAddress,
    chain: input.chain,
    nonce: input.nonce,
  });
  const head = ((d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]) >>> 0;
  return String(head % 1000000).padStart(6, '0');
}

const orNull = (f) => {
  try {
    return f();
  } catch {
    return null;
  }
};

export async function respond(text) {
  const input = JSON.parse(text);
  const answer = {};
  if (input.canonical !== undefined) answer.canonical = input.canonical.map((t) => orNull(() => canon(JSON.parse(t))));
  if (input.sign !== undefined) {
    answer.sign = input.sign.map(({ sk, kind, body }) =>
      orNull(() => {
        const d = digest(kind, JSON.parse(body));
        const key = hexToBytes(sk);
        return {
          digest: bytesToHex(d),
          sig: bytesToHex(schnorr.sign(d, key, new Uint8Array(32))),
          pub: bytesToHex(schnorr.getPublicKey(key)),
        };
      }));
  }
  if (input.linkId !== undefined) {
    answer.linkId = input.linkId.map(({ desktopKey, phoneKey, nonce }) =>
      bytesToHex(digest('id', { desktopKey, phoneKey, nonce })));
  }
  if (input.code !== undefined) answer.code = input.code.map(code);
  if (input.fingerprint !== undefined) answer.fingerprint = input.fingerprint.map((t) => bytesToHex(sha256(utf8.encode(t))));
  if (input.encrypt !== undefined) {
    answer.encrypt = input.encrypt.map(({ sk, pub, text: t, nonce }) => {
      const key = nip44.v2.utils.getConversationKey(hexToBytes(sk), pub);
      return { key: bytesToHex(key), payload: nip44.v2.encrypt(t, key, hexToBytes(nonce)) };
    });
  }
  if (input.decrypt !== undefined) {
    answer.decrypt = input.decrypt.map(({ sk, pub, payload }) =>
      orNull(() => nip44.v2.decrypt(payload, nip44.v2.utils.getConversationKey(hexToBytes(sk), pub))));
  }
  if (input.eventHash !== undefined) {
    answer.eventHash = input.eventHash.map((e) => getEventHash({ ...e, kind: 14 }));
  }
  if (input.wrap !== undefined) {
    answer.wrap = input.wrap.map(({ sk, to, content, created_at }) =>
      nip59.wrapEvent({ kind: 14, content, tags: [['p', to]], created_at }, hexToBytes(sk), to));
  }
  if (input.unwrap !== undefined) {
    answer.unwrap = input.unwrap.map(({ sk, event }) => orNull(() => nip59.unwrapEvent(event, hexToBytes(sk))));
  }
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
