// The LAN data key as a device on the shop Wi-Fi handles it, written apart
// from the desk's C++: the key agreement through @noble/curves, HKDF, key ids,
// per-device keys and chunk ids through @noble/hashes, envelopes and chunks
// through @noble/ciphers (XChaCha20-Poly1305), Base64 through @scure/base, and
// envelope signatures through bitcoinjs-message.
//
// stdin (every key optional, each a list):
//   {"ecdh":         [{"sk": 64 hex, "pub": 66 hex}],
//    "hkdf":         [{"ikm": hex, "salt": hex, "info": hex}],
//    "keyId":        [{"storeId", "keyVersion", "dataKey": 64 hex}],
//    "derive":       [{"dataKey", "sessionKey", "storeId", "certId", "keyVersion"}],
//    "sealEnvelope": [{"dataKey", "keyVersion", "cert": JSON text, "storeSk", "ephSk", "nonce": 48 hex}],
//    "openEnvelope": [{"envelope": JSON text, "deviceSk", "storePub"}],
//    "sealChunk":    [{"entries": JSON text, "key", "keyVersion", "header", "nonce"}],
//    "openChunk":    [{"sealed": JSON text, "key", "keyVersion", "header"}],
//    "chunkId":      [{"deviceId", "entries": JSON text}]}
// where "header" is {"storeId", "certId", "deviceId", "direction", "chunkId", "position"}.
// stdout, in the same order:
//   {"ecdh": [hex], "hkdf": [hex], "keyId": [hex], "derive": [{"seal", "proof"}],
//    "sealEnvelope": [{"envelope": JSON text, "session": hex}],
//    "openEnvelope": [{"dataKey", "keyVersion", "session"} or {"error"}],
//    "sealChunk": [sealed object], "openChunk": [{"entries": JSON text} or {"error"}],
//    "chunkId": [hex]}
//
// Numbers must be integers a double holds exactly (JSON.parse reads them as
// doubles); entries are JSON texts so their key order survives.

import bitcoinMessage from 'bitcoinjs-message';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes } from '@noble/hashes/utils.js';
import { base64 } from '@scure/base';
import { runDirectly } from './direct.mjs';

const PREFIX = '\u0016Dirad Signed Message:\n';
const DATA_KEY_TAG = 'SABLEWICK-DEVICE-DATA-KEY-V1';
const utf8 = new TextEncoder();
const text = (s) => utf8.encode(s);

// ---- canonical JSON, written for this script ----

function byteOrder(a, b) {
  const x = text(a);
  const y = text(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

const ESCAPES = { 8: '\\b', 9: '\\t', 10: '\\n', 12: '\\f', 13: '\\r', 34: '\\"', 92: '\\\\' };

function str(s) {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (ESCAPES[c]) out += ESCAPES[c];
    else if (c < 0x20) out += '\\u' + c.toString(16).padStart(4, '0');
    else out += ch;
  }
  return out + '"';
}

function canonical(v) {
  switch (typeof v) {
    case 'boolean':
      return v ? 'true' : 'false';
    case 'number':
      if (!Number.isSafeInteger(v)) throw new Error('canonical');
      return String(v === 0 ? 0 : v);
    case 'string':
      return str(v);
    default:
      if (v === null) return 'null';
      if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
      return `{${Object.keys(v)
        .sort(byteOrder)
        .map((k) => `${str(k)}:${canonical(v[k])}`)
        .join(',')}}`;
  }
}

const sha256Hex = (s) => bytesToHex(sha256(text(s)));

// ---- keys ----

const hkdf32 = (ikm, salt, info) => hkdf(sha256, ikm, salt, info, 32);

function agreement(shared, eph, devicePub) {
  const salt = concatBytes(eph, devicePub);
  return {
    wrap: hkdf32(shared, salt, text(DATA_KEY_TAG)),
    session: hkdf32(shared, salt, text('SABLEWICK-LAN-SESSION-V1')),
  };
}

const keyId = (storeId, keyVersion, dataKey) => sha256Hex(canonical([DATA_KEY_TAG, storeId, keyVersion, dataKey]));

function derive({ dataKey, sessionKey, storeId, certId, keyVersion }) {
  const one = (label) =>
    bytesToHex(hkdf32(hexToBytes(dataKey), hexToBytes(sessionKey),
      text(canonical(['SABLEWICK-LAN-KEY-V2', label, storeId, certId, keyVersion]))));
  return { seal: one('seal'), proof: one('proof') };
}

// ---- signed documents ----

function signedText(tag, doc) {
  const body = { ...doc };
  delete body.sig;
  return `${tag}\nsha256:${sha256Hex(canonical(body))}`;
}

// The public key a document's "sig" recovers to under the tag; the caller
// compares it with the store key.
function recoverSigner(tag, doc) {
  const raw = base64.decode(doc.sig);
  if (raw.length !== 65 || raw[0] < 31 || raw[0] > 34) return null;
  const digest = bitcoinMessage.magicHash(signedText(tag, doc), PREFIX);
  const sig = new Uint8Array(65);
  sig[0] = raw[0] - 31;
  sig.set(raw.subarray(1), 1);
  return secp256k1.Signature.fromBytes(sig, 'recovered').recoverPublicKey(digest).toHex(true);
}

function signDoc(tag, doc, sk) {
  const sig = bitcoinMessage.sign(signedText(tag, doc), Buffer.from(hexToBytes(sk)), true, PREFIX);
  return { ...doc, sig: sig.toString('base64') };
}

// ---- envelopes ----

const envelopeAad = (body) => text(canonical([DATA_KEY_TAG, body]));

function sealEnvelope({ dataKey, keyVersion, cert, storeSk, ephSk, nonce }) {
  const c = JSON.parse(cert);
  const devicePub = hexToBytes(c.devicePubKey);
  const eph = secp256k1.getPublicKey(hexToBytes(ephSk), true);
  const shared = secp256k1.getSharedSecret(hexToBytes(ephSk), devicePub, true);
  const { wrap, session } = agreement(shared, eph, devicePub);
  const certId = sha256Hex(canonical(['SABLEWICK-DEVICE-CERT-V1', c.storeId, c.serial]));
  const body = {
    v: 1,
    storeId: c.storeId,
    certId,
    deviceId: bytesToHex(sha256(devicePub)),
    devicePubKey: c.devicePubKey,
    keyVersion,
    keyId: keyId(c.storeId, keyVersion, dataKey),
    eph: bytesToHex(eph),
    nonce,
  };
  const ct = xchacha20poly1305(wrap, hexToBytes(nonce), envelopeAad(body)).encrypt(hexToBytes(dataKey));
  const envelope = signDoc(DATA_KEY_TAG, { ...body, ct: bytesToHex(ct) }, storeSk);
  return { envelope: JSON.stringify(envelope), session: bytesToHex(session) };
}

function openEnvelope({ envelope, deviceSk, storePub }) {
  try {
    const env = JSON.parse(envelope);
    if (recoverSigner(DATA_KEY_TAG, env) !== storePub) return { error: 'signature' };
    const devicePub = secp256k1.getPublicKey(hexToBytes(deviceSk), true);
    if (bytesToHex(devicePub) !== env.devicePubKey) return { error: 'device' };
    const eph = hexToBytes(env.eph);
    const shared = secp256k1.getSharedSecret(hexToBytes(deviceSk), eph, true);
    const { wrap, session } = agreement(shared, eph, devicePub);
    const body = { ...env };
    delete body.ct;
    delete body.sig;
    const key = xchacha20poly1305(wrap, hexToBytes(env.nonce), envelopeAad(body)).decrypt(hexToBytes(env.ct));
    return { dataKey: bytesToHex(key), keyVersion: env.keyVersion, session: bytesToHex(session) };
  } catch (e) {
    return { error: String(e?.message ?? e) };
  }
}

// ---- chunks ----

const chunkAad = (h, keyVersion) =>
  text(canonical(['SABLEWICK-LAN-CHUNK-V1', h.storeId, h.certId, h.deviceId, h.direction, h.chunkId, h.position,
    keyVersion]));

function sealChunk({ entries, key, keyVersion, header, nonce }) {
  const plain = text(JSON.stringify(JSON.parse(entries)));
  const ct = xchacha20poly1305(hexToBytes(key), hexToBytes(nonce), chunkAad(header, keyVersion)).encrypt(plain);
  return { v: 1, keyVersion, nonce, ct: base64.encode(ct) };
}

function openChunk({ sealed, key, keyVersion, header }) {
  try {
    const s = JSON.parse(sealed);
    if (s.keyVersion !== keyVersion) return { error: 'key-version' };
    const bytes = base64.decode(s.ct);
    if (base64.encode(bytes) !== s.ct) return { error: 'base64' };
    const plain = xchacha20poly1305(hexToBytes(key), hexToBytes(s.nonce), chunkAad(header, s.keyVersion)).decrypt(bytes);
    return { entries: JSON.stringify(JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain))) };
  } catch (e) {
    return { error: String(e?.message ?? e) };
  }
}

const chunkId = ({ deviceId, entries }) =>
  sha256Hex(canonical(['SABLEWICK-LAN-CHUNK-V1', deviceId, JSON.parse(entries)]));

export async function respond(input) {
  const ask = JSON.parse(input);
  const answer = {};
  const each = (name, fn) => {
    if (ask[name] !== undefined) answer[name] = ask[name].map(fn);
  };
  each('ecdh', ({ sk, pub }) => bytesToHex(secp256k1.getSharedSecret(hexToBytes(sk), hexToBytes(pub), true)));
  each('hkdf', ({ ikm, salt, info }) => bytesToHex(hkdf32(hexToBytes(ikm), hexToBytes(salt), hexToBytes(info))));
  each('keyId', ({ storeId, keyVersion, dataKey }) => keyId(storeId, keyVersion, dataKey));
  each('derive', derive);
  each('sealEnvelope', sealEnvelope);
  each('openEnvelope', openEnvelope);
  each('sealChunk', sealChunk);
  each('openChunk', openChunk);
  each('chunkId', chunkId);
  return JSON.stringify(answer);
}

await runDirectly(import.meta, respond);
