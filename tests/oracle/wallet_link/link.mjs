// The phone's side of the wallet link's signed bodies, ids, codes and offer,
// on @noble/curves (BIP340), @noble/hashes, @scure/bip32 and @scure/base.

import { schnorr } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { HDKey } from '@scure/bip32';
import { base64urlnopad, createBase58check } from '@scure/base';

import * as J from './json.mjs';

const TAG = 'sablewick-wallet-link-v1';
const utf8 = new TextEncoder();
const b58check = createBase58check(sha256);

export const KEY = /^[0-9a-f]{64}$/;
const SIG = /^[0-9a-f]{128}$/;
const BASE58 = /^[1-9A-HJ-NP-Za-km-z]+$/;

export function xonly(skHex) {
  return bytesToHex(schnorr.getPublicKey(hexToBytes(skHex)));
}

export function digest(kind, body) {
  const text = J.canonical(body);
  if (text === null) return null;
  return sha256(utf8.encode(`${TAG}|${kind}|${text}`));
}

// {"body", "sig"}: BIP340 over the digest with 32 zero bytes of auxiliary
// randomness, as the desk signs (so the same body always signs the same).
export function signBody(kind, body, skHex) {
  const d = digest(kind, body);
  if (d === null) throw new Error('the body has no canonical text');
  const sig = schnorr.sign(d, hexToBytes(skHex), new Uint8Array(32));
  return new Map([
    ['body', body],
    ['sig', bytesToHex(sig)],
  ]);
}

export function verifyBody(kind, part, keyHex) {
  if (!J.isObject(part) || !J.has(part, 'body')) return false;
  const sig = J.get(part, 'sig');
  if (typeof sig !== 'string' || !SIG.test(sig)) return false;
  if (typeof keyHex !== 'string' || !KEY.test(keyHex)) return false;
  const d = digest(kind, J.get(part, 'body'));
  if (d === null) return false;
  try {
    return schnorr.verify(hexToBytes(sig), d, hexToBytes(keyHex));
  } catch {
    return false;
  }
}

export function linkId(desktopKey, phoneKey, nonce) {
  return bytesToHex(digest('id', { desktopKey, phoneKey, nonce }));
}

// Six digits from the first four bytes of the "code" digest, or null for a
// phone key that is not a key text.
export function codeOfDigest(d) {
  const n = ((d[0] << 24) >>> 0) + (d[1] << 16) + (d[2] << 8) + d[3];
  return String(n % 1000000).padStart(6, '0');
}

export function confirmCode(offer, phoneKey) {
  if (typeof phoneKey !== 'string' || !KEY.test(phoneKey)) return null;
  const d = digest('code', {
    desktopKey: J.get(offer, 'desktopKey'),
    phoneKey,
    xpub: J.get(offer, 'xpub'),
    path: "m/44'/175'/0'",
    firstAddress: J.get(offer, 'firstAddress'),
    chain: J.get(offer, 'chain'),
    nonce: J.get(offer, 'nonce'),
  });
  return d === null ? null : codeOfDigest(d);
}

export function addressOk(a) {
  return typeof a === 'string' && a.length >= 26 && a.length <= 35 && a[0] === 'R' && BASE58.test(a);
}

export function addressOfKey(pub33) {
  return b58check.encode(Uint8Array.of(60, ...ripemd160(sha256(pub33))));
}

// The receiving address at `index` under an account key at m/44'/175'/0'
// (depth 3, hardened child 0), or null.
export function receiveAddress(xpub, index) {
  try {
    const account = HDKey.fromExtendedKey(xpub);
    if (account.depth !== 3 || account.index !== 0x80000000) return null;
    return addressOfKey(account.deriveChild(0).deriveChild(index).publicKey);
  } catch {
    return null;
  }
}

const OFFER_KEYS = ['v', 'chain', 'account', 'desktopKey', 'name', 'xpub', 'firstAddress', 'nonce', 'expires'];

export function offerText(offer) {
  const text = J.canonical(offer);
  if (text === null) throw new Error('the offer has no canonical text');
  return 'SWWL1.' + base64urlnopad.encode(utf8.encode(text));
}

function chars(s) {
  return [...s].length;
}

// Reads a link offer text as the phone's scanner does: {offer, canonical}
// (whether the JSON was written canonically) or {error: what failed}.
export function readOffer(text, now) {
  if (typeof text !== 'string' || !text.startsWith('SWWL1.')) return { error: 'prefix' };
  if (text.length > 2000) return { error: 'length' };
  let json;
  try {
    json = new TextDecoder('utf-8', { fatal: true }).decode(base64urlnopad.decode(text.slice(6)));
  } catch {
    return { error: 'base64' };
  }
  let offer;
  try {
    offer = J.read(json);
  } catch {
    return { error: 'json' };
  }
  if (!(offer instanceof Map)) return { error: 'json' };
  const names = [...offer.keys()];
  if (names.length !== OFFER_KEYS.length || !OFFER_KEYS.every((k) => offer.has(k))) return { error: 'members' };
  const g = (k) => offer.get(k);
  if (g('v') !== 1n) return { error: 'v' };
  if (g('chain') !== 'rvn-main') return { error: 'chain' };
  if (g('account') !== 0n) return { error: 'account' };
  if (typeof g('desktopKey') !== 'string' || !KEY.test(g('desktopKey'))) return { error: 'desktopKey' };
  if (typeof g('nonce') !== 'string' || !KEY.test(g('nonce'))) return { error: 'nonce' };
  const name = g('name');
  if (typeof name !== 'string' || name.trim() === '' || chars(name) > 40) return { error: 'name' };
  const xpub = g('xpub');
  if (typeof xpub !== 'string' || !xpub.startsWith('xpub') || xpub.length > 120) return { error: 'xpub' };
  const expires = g('expires');
  if (typeof expires !== 'bigint' || expires < 1n || expires >= 1n << 53n) return { error: 'expires' };
  if (BigInt(now) > expires || expires > BigInt(now) + 65000n) return { error: 'expires' };
  const first = receiveAddress(xpub, 0);
  if (first === null || first !== g('firstAddress')) return { error: 'firstAddress' };
  return { offer, canonical: J.canonical(offer) === json };
}

export const sats = /^[1-9][0-9]{0,17}$/;
