// The phone app's half of pairing, written from the wire formats alone with
// @noble (secp256k1 Schnorr, X25519, HKDF-SHA256, XChaCha20-Poly1305) and
// nostr-tools' verifyEvent, so the desk is checked against a second reading
// of the same rules rather than against its own code.
//
// Everything here is pure: the driver in phone.mjs keeps the state and the
// sockets.

import { schnorr } from '@noble/curves/secp256k1.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes, randomBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { verifyEvent } from 'nostr-tools/pure';

export const te = (s) => utf8ToBytes(s);
export const isHex = (s, len) => typeof s === 'string' && s.length === len && /^[0-9a-f]*$/.test(s);

// ---- names and relay addresses, as the link and the accept must carry them

const FORBIDDEN = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]/u;

export function validName(name) {
  if (typeof name !== 'string' || name.length === 0) return false;
  // \s in a Unicode regex is White_Space (plus U+FEFF, which is forbidden anyway).
  if (/^\s|\s$/u.test(name)) return false;
  if (te(name).length > 40) return false;
  return !FORBIDDEN.test(name);
}

const UNRESERVED = /[A-Za-z0-9!'()*\-._~]/;

export function encodeName(name) {
  let out = '';
  for (const byte of te(name)) {
    const c = String.fromCharCode(byte);
    out += byte < 0x80 && UNRESERVED.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

function validPort(p) {
  return /^[1-9][0-9]{0,4}$/.test(p) && Number(p) <= 65535;
}

const relayPath = (p) => p === '/api/relay' || p === '/relay';

export function isLanRelay(url) {
  if (typeof url !== 'string' || url.length < 5 || url.length > 64 || !url.startsWith('ws://')) return false;
  const rest = url.slice(5);
  const slash = rest.indexOf('/');
  if (slash < 0) return false;
  const authority = rest.slice(0, slash);
  const colon = authority.indexOf(':');
  if (colon < 0) return false;
  const host = authority.slice(0, colon);
  const parts = host.split('.');
  if (!/^[0-9.]+$/.test(host) || parts.length !== 4) return false;
  for (const p of parts) if (!/^(0|[1-9][0-9]{0,2})$/.test(p) || Number(p) > 255) return false;
  const [a, b] = parts.map(Number);
  if (!(a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168))) return false;
  return validPort(authority.slice(colon + 1)) && relayPath(rest.slice(slash));
}

export function isRemoteRelay(url) {
  if (typeof url !== 'string' || url.length < 6 || url.length > 200 || !url.startsWith('wss://')) return false;
  const rest = url.slice(6);
  const slash = rest.indexOf('/');
  if (slash < 0) return false;
  const authority = rest.slice(0, slash);
  const path = rest.slice(slash);
  const colon = authority.indexOf(':');
  const host = colon < 0 ? authority : authority.slice(0, colon);
  if (host.length === 0 || (colon >= 0 && !validPort(authority.slice(colon + 1)))) return false;
  if (!/^[a-z0-9.-]+$/.test(host) || host.length > 253) return false;
  const labels = host.split('.');
  if (labels.length < 2) return false;
  for (const l of labels) if (l.length < 1 || l.length > 63 || l.startsWith('-') || l.endsWith('-')) return false;
  if (!/[a-z]/.test(labels.at(-1))) return false;
  return /^[/a-z]+$/.test(path) && relayPath(path);
}

const validRelayList = (list) =>
  Array.isArray(list) && list.length <= 3 && new Set(list).size === list.length && list.every(isRemoteRelay);

// ---- the link

// Reads the link exactly as it is built: the parameters in their fixed order,
// the name percent-encoded the one canonical way. Answers the fields or throws
// with what was wrong.
export function parseLink(text) {
  const prefix = 'sablewick://pair?';
  if (typeof text !== 'string' || !text.startsWith(prefix)) throw new Error('link prefix');
  const pairs = text.slice(prefix.length).split('&').map((p) => {
    const eq = p.indexOf('=');
    if (eq < 0) throw new Error(`link pair ${p}`);
    return [p.slice(0, eq), p.slice(eq + 1)];
  });
  const order = pairs.map(([k]) => k).join(',');
  if (!/^v,s,x,c,e,n(,l)?(,r){0,3}$/.test(order)) throw new Error(`link order ${order}`);
  const get = (k) => pairs.find(([key]) => key === k)?.[1];
  if (get('v') !== '1') throw new Error('link v');
  const s = get('s');
  const x = get('x');
  const c = get('c');
  if (!isHex(s, 64) || !isHex(x, 64) || !isHex(c, 32)) throw new Error('link keys');
  const e = get('e');
  if (!/^[1-9][0-9]*$/.test(e)) throw new Error('link expiry');
  const encoded = get('n');
  let name;
  try {
    name = new TextDecoder('utf-8', { fatal: true }).decode(bytesOfPercent(encoded ?? ''));
  } catch {
    throw new Error('link name bytes');
  }
  if (!validName(name) || encodeName(name) !== encoded) throw new Error('link name');
  const lan = get('l') ?? null;
  if (lan !== null && !isLanRelay(lan)) throw new Error('link lan relay');
  const relays = pairs.filter(([k]) => k === 'r').map(([, v]) => v);
  if (!validRelayList(relays)) throw new Error('link relays');
  return { desk_sign: s, desk_dh: x, code: c, expires: Number(e), name, lan, relays };
}

function bytesOfPercent(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '%') {
      if (!/^[0-9A-F]{2}$/.test(text.slice(i + 1, i + 3))) throw new Error('escape');
      out.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      out.push(text.charCodeAt(i));
    }
  }
  return Uint8Array.from(out);
}

// ---- keys, rooms, fingerprints

export function keysFrom(signSk, dhSk) {
  const sign = signSk ? hexToBytes(signSk) : schnorr.utils.randomSecretKey();
  const dh = dhSk ? hexToBytes(dhSk) : randomBytes(32);
  return {
    sign_sk: sign,
    dh_sk: dh,
    sign_pub: bytesToHex(schnorr.getPublicKey(sign)),
    dh_pub: bytesToHex(x25519.getPublicKey(dh)),
  };
}

export function fingerprint(signPub, dhPub) {
  const d = bytesToHex(sha256(concatBytes(te('sw-pair-fp-v1'), hexToBytes(signPub), hexToBytes(dhPub)))).toUpperCase();
  return `${d.slice(0, 4)}-${d.slice(4, 8)}-${d.slice(8, 10)}`;
}

export function helloRoom(codeHex) {
  const code = hexToBytes(codeHex);
  return {
    room: bytesToHex(sha256(concatBytes(te('sw-pair-room-v1'), code))),
    key: hkdf(sha256, code, new Uint8Array(0), te('sw-pair-hello-v1'), 32),
  };
}

// The phone's side of the channel: its X25519 secret against the desk's key
// from the link, the same transcript the desk hashes.
export function channel(link, keys) {
  const shared = x25519.getSharedSecret(keys.dh_sk, hexToBytes(link.desk_dh));
  const th = sha256(
    concatBytes(
      te('sw-pair-th-v1'),
      hexToBytes(link.code),
      hexToBytes(link.desk_sign),
      hexToBytes(link.desk_dh),
      hexToBytes(keys.sign_pub),
      hexToBytes(keys.dh_pub),
    ),
  );
  const key = hkdf(sha256, shared, th, te('sw-pair-channel-v1'), 32);
  const room = bytesToHex(sha256(concatBytes(te('sw-pair-chroom-v1'), key)));
  const s = hkdf(sha256, shared, th, te('sw-pair-sas-v1'), 32);
  const n = ((s[0] << 24) >>> 0) + (s[1] << 16) + (s[2] << 8) + s[3];
  return { room, key, sas: String(n % 1000000).padStart(6, '0') };
}

// ---- chat events

const aad = (room, pubkey, createdAt) => te(JSON.stringify([1, room, pubkey, createdAt]));

export function seal(room, signSk, message, nowMs, { createdAt, plaintext } = {}) {
  const pubkey = bytesToHex(schnorr.getPublicKey(signSk));
  const created_at = createdAt ?? Math.floor(nowMs / 1000);
  const nonce = randomBytes(24);
  const plain = plaintext !== undefined ? te(plaintext) : te(JSON.stringify(message));
  const ct = xchacha20poly1305(room.key, nonce, aad(room.room, pubkey, created_at)).encrypt(plain);
  const tags = [['e', room.room], ['t', 'sablewick']];
  const content = `swchat1:${bytesToHex(nonce)}:${bytesToHex(ct)}`;
  const id = bytesToHex(sha256(te(JSON.stringify([0, pubkey, created_at, 42, tags, content]))));
  const sig = bytesToHex(schnorr.sign(hexToBytes(id), signSk));
  return { id, pubkey, created_at, kind: 42, tags, content, sig };
}

// Opens an event the desk sent into `room`. Answers {message} or {problem}:
// the problem names the first rule the event broke.
export function open(room, event, deskSign) {
  let ok = false;
  try {
    ok = verifyEvent(structuredClone(event));
  } catch {
    ok = false;
  }
  if (!ok) return { problem: 'verifyEvent refused the event' };
  if (event.kind !== 42) return { problem: 'kind' };
  if (JSON.stringify(event.tags) !== JSON.stringify([['e', room.room], ['t', 'sablewick']])) return { problem: 'tags' };
  if (deskSign && event.pubkey !== deskSign) return { problem: 'not signed by the desk key of the link' };
  const m = /^swchat1:([0-9a-f]{48}):((?:[0-9a-f]{2}){17,4112})$/.exec(event.content);
  if (!m) return { problem: 'content layout' };
  let plain;
  try {
    plain = xchacha20poly1305(room.key, hexToBytes(m[1]), aad(room.room, event.pubkey, event.created_at)).decrypt(
      hexToBytes(m[2]),
    );
  } catch {
    return { problem: 'does not open under the room key' };
  }
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(plain);
  } catch {
    return { problem: 'plaintext is not UTF-8' };
  }
  try {
    return { message: JSON.parse(text), plaintext: text };
  } catch {
    return { problem: 'plaintext is not JSON' };
  }
}

// ---- messages

const SECRET_WORDS = ['mnemonic', 'seed', 'priv', 'wif', 'password', 'passphrase', 'passwd', 'secret', 'xprv'];

export function secretProblem(value, depth = 0) {
  if (depth > 16) return 'nested deeper than 16';
  if (Array.isArray(value)) {
    for (const v of value) {
      const p = secretProblem(v, depth + 1);
      if (p) return p;
    }
  } else if (value !== null && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      const low = k.toLowerCase();
      if (SECRET_WORDS.some((w) => low.includes(w)) || low === 'sk' || low.endsWith('_sk')) return `secret key ${k}`;
      const p = secretProblem(v, depth + 1);
      if (p) return p;
    }
  }
  return null;
}

const PERM_KEYS = 'view,request,money,daily_limit_rvn';
const safeInt = (v) => typeof v === 'number' && Number.isSafeInteger(v);

export function permsProblem(p) {
  if (p === null || typeof p !== 'object' || Array.isArray(p)) return 'perms not an object';
  if (Object.keys(p).join(',') !== PERM_KEYS) return `perms keys ${Object.keys(p)}`;
  if (typeof p.view !== 'boolean' || typeof p.request !== 'boolean') return 'perms flags';
  if (p.money !== 'phone' && p.money !== 'desktop') return 'perms money';
  if (!safeInt(p.daily_limit_rvn) || p.daily_limit_rvn < 0) return 'perms limit';
  return null;
}

export function acceptProblem(m) {
  if (m === null || typeof m !== 'object') return 'accept not an object';
  const keys = Object.keys(m).join(',');
  if (keys !== 'v,t,perms,desk_name,lan,relays,ts,seq') return `accept keys ${keys}`;
  if (m.v !== 1 || m.t !== 'accept') return 'accept v/t';
  const p = permsProblem(m.perms);
  if (p) return p;
  if (!validName(m.desk_name)) return 'accept desk_name';
  if (m.lan !== null && !isLanRelay(m.lan)) return 'accept lan';
  if (!Array.isArray(m.relays) || !m.relays.every((r) => typeof r === 'string') || !validRelayList(m.relays))
    return 'accept relays';
  if (!safeInt(m.ts) || m.ts < 0) return 'accept ts';
  if (!safeInt(m.seq) || m.seq < 1) return 'accept seq';
  return secretProblem(m);
}

export function rejectProblem(m, helloId) {
  if (m === null || typeof m !== 'object') return 'reject not an object';
  if (Object.keys(m).join(',') !== 'v,t,re,reason') return `reject keys ${Object.keys(m)}`;
  if (m.v !== 1 || m.t !== 'reject') return 'reject v/t';
  if (m.re !== null && !isHex(m.re, 64)) return 'reject re';
  if (helloId && m.re !== helloId) return 'reject answers another hello';
  if (!['code_used', 'expired', 'denied', null].includes(m.reason)) return 'reject reason';
  return null;
}

const FROM_DESK = new Set([
  'ping',
  'pong',
  'unpair',
  'req.status',
  'view.certs.r',
  'view.sales.r',
  'view.wallet.r',
  'denied',
  'relays',
]);
const ANSWERS = new Set(['denied', 'req.status', 'view.certs.r', 'view.sales.r', 'view.wallet.r']);

// What the phone accepts of a channel message from the desk.
export function deskMessageProblem(m) {
  if (m === null || typeof m !== 'object' || Array.isArray(m)) return 'message not an object';
  if (m.v !== 1) return 'message v';
  if (!FROM_DESK.has(m.t)) return `type ${m.t} may not come from the desk`;
  if (Object.keys(m).join(',') !== 'v,t,id,seq,ts,body') return `message keys ${Object.keys(m)}`;
  if (!isHex(m.id, 32)) return 'message id';
  if (!safeInt(m.seq) || m.seq < 1) return 'message seq';
  if (!safeInt(m.ts) || m.ts < 0) return 'message ts';
  if (m.body === null || typeof m.body !== 'object' || Array.isArray(m.body)) return 'message body';
  if (ANSWERS.has(m.t) && !isHex(m.body.re, 32)) return 'answer without re';
  if (m.t === 'relays') {
    if (Object.keys(m.body).join(',') !== 'lan,relays') return 'relays keys';
    if (m.body.lan !== null && !isLanRelay(m.body.lan)) return 'relays lan';
    if (!validRelayList(m.body.relays)) return 'relays list';
  }
  return secretProblem(m);
}

export function channelMessage(t, body, { id, seq, ts }) {
  return { v: 1, t, id: id ?? bytesToHex(randomBytes(16)), seq, ts, body };
}
