// The shop device's side of the LAN documents: signed documents in the
// Ravencoin message form, certificates, revocation lists, the data-key
// envelope, per-device keys, request signatures, sealed chunks and answer
// proofs. Built on @noble (secp256k1, SHA-256, HKDF, HMAC,
// XChaCha20-Poly1305) and @scure/base, with our own canonical JSON.

import { secp256k1 } from '@noble/curves/secp256k1.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes, randomBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { base64, base64urlnopad } from '@scure/base';
import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';

import * as J from './json.mjs';

export const TAG_CERT = 'SABLEWICK-DEVICE-CERT-V1';
export const TAG_LIST = 'SABLEWICK-DEVICE-REVOKE-V1';
export const TAG_ENVELOPE = 'SABLEWICK-DEVICE-DATA-KEY-V1';
export const TAG_REQUEST = 'SABLEWICK-LAN-REQ-V2';
export const SESSION_INFO = 'SABLEWICK-LAN-SESSION-V1';
export const KEY_LABEL = 'SABLEWICK-LAN-KEY-V2';
export const PROOF_LABEL = 'SABLEWICK-LAN-PROOF-V2';
export const CHUNK_LABEL = 'SABLEWICK-LAN-CHUNK-V1';
export const OFFER_PREFIX = 'SWDV1.';
export const STORE_KEY_PATH = "m/44'/175'/7'/1'/0'";

export const SAFE = (1n << 53n) - 1n;
export const TIME_MAX = 253402300799000n;
export const SKEW_MS = 30000n;
export const LIST_LIFE_MS = 86400000n;
export const CERT_LIFE_MAX = 2592000000n;

export const ROLES = {
  remote: ['read', 'draft', 'ticket-check', 'key-request', 'notice-write'],
  'staff-pc': ['read', 'replicate', 'draft', 'ticket-check', 'key-request', 'notice-write'],
  replica: ['read', 'replicate'],
  scanner: ['read', 'ticket-check'],
};

// Which certificate scopes may pull an entry of each kind.
export const PULL_SCOPES = {
  draft: ['replicate', 'draft'],
  'ticket-check': ['replicate', 'ticket-check'],
  'key-request': ['replicate', 'key-request'],
  'notice-write': ['replicate', 'notice-write', 'read'],
};

const te = (s) => utf8ToBytes(s);
export const hex = bytesToHex;
export const unhex = hexToBytes;
export const sha256hex = (bytes) => bytesToHex(sha256(bytes));
export const isHex = (s, n) => typeof s === 'string' && s.length === n && /^[0-9a-f]*$/.test(s);
export const isSha = (v) => isHex(v, 64);
export const isLanNonce = (v) => isHex(v, 32);

// ---------------------------------------------------------------- signatures

function compactSize(n) {
  if (n < 253) return Uint8Array.of(n);
  if (n <= 0xffff) return Uint8Array.of(0xfd, n & 0xff, n >> 8);
  return Uint8Array.of(0xfe, n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, (n >>> 24) & 0xff);
}

// The double SHA-256 of the length-prefixed prefix and message.
export function messageHash(textBytes) {
  const prefix = te('Dirad Signed Message:\n');
  const data = concatBytes(Uint8Array.of(prefix.length), prefix, compactSize(textBytes.length), textBytes);
  return sha256(sha256(data));
}

export function isPublicKey(s) {
  if (!isHex(s, 66) || !(s.startsWith('02') || s.startsWith('03'))) return false;
  try {
    secp256k1.Point.fromBytes(hexToBytes(s)).assertValidity();
    return true;
  } catch {
    return false;
  }
}

export const publicOf = (sk) => bytesToHex(secp256k1.getPublicKey(sk, true));
export const deviceIdOf = (pubHex) => (isPublicKey(pubHex) ? sha256hex(hexToBytes(pubHex)) : null);

export function newSecret() {
  for (;;) {
    const sk = randomBytes(32);
    if (secp256k1.utils.isValidSecretKey(sk)) return sk;
  }
}

function withoutSig(doc) {
  const copy = J.clone(doc);
  copy.delete('sig');
  return copy;
}

export function bodyHash(doc) {
  const text = J.tryCanonical(withoutSig(doc));
  return text === null ? null : sha256hex(te(text));
}

export const signedText = (tag, hash) => te(`${tag}\nsha256:${hash}`);

// Signs the document's body under the tag; "sig" goes last.
export function signDoc(tag, doc, sk) {
  const hash = bodyHash(doc);
  if (hash === null) throw new Error('shape');
  const digest = messageHash(signedText(tag, hash));
  const rec = secp256k1.sign(digest, sk, { prehash: false, lowS: true, format: 'recovered' });
  const sig = concatBytes(Uint8Array.of(31 + rec[0]), rec.subarray(1));
  const out = withoutSig(doc);
  out.set('sig', base64.encode(sig));
  return out;
}

// The document's signature decoded to its 65 bytes, or null.
function sigBytes(v) {
  if (typeof v !== 'string' || Buffer.byteLength(v) > 200) return null;
  let b;
  try {
    b = base64.decode(v);
  } catch {
    return null;
  }
  if (b.length !== 65 || base64.encode(b) !== v) return null;
  return b;
}

// The public key that signed the document under the tag, or null.
export function signerOf(tag, doc) {
  if (!(doc instanceof Map)) return null;
  const b = sigBytes(doc.get('sig'));
  if (!b || b[0] < 31 || b[0] > 34) return null;
  const hash = bodyHash(doc);
  if (hash === null) return null;
  const digest = messageHash(signedText(tag, hash));
  try {
    const s = secp256k1.Signature.fromBytes(b.subarray(1), 'compact');
    if (s.hasHighS()) return null;
    const pub = s.addRecoveryBit(b[0] - 31).recoverPublicKey(digest);
    return bytesToHex(pub.toBytes(true));
  } catch {
    return null;
  }
}

export const signedBy = (tag, doc, pub) => signerOf(tag, doc) === pub;

// ---------------------------------------------------------------- documents

const keysAre = (m, names) => m instanceof Map && m.size === names.length && names.every((k) => m.has(k));
const intIn = (v, lo, hi) => typeof v === 'bigint' && v >= lo && v <= hi;
const isTime = (v) => intIn(v, 1n, TIME_MAX);

export function certId(storeId, serial) {
  return sha256hex(J.canonicalBytes([TAG_CERT, storeId, BigInt(serial)]));
}

// The fields of a well-formed certificate, or null (the signature unexamined).
export function certFields(doc) {
  const names = ['v', 'storeId', 'deviceId', 'devicePubKey', 'role', 'scopes', 'issuedAt', 'notAfter', 'serial', 'sig'];
  if (!keysAre(doc, names)) return null;
  const text = J.tryCanonical(doc);
  if (text === null || Buffer.byteLength(text) > 4096) return null;
  const g = (k) => doc.get(k);
  const pub = g('devicePubKey');
  if (!isPublicKey(pub) || g('v') !== 1n || !isSha(g('storeId')) || g('deviceId') !== deviceIdOf(pub)) return null;
  if (!intIn(g('serial'), 1n, SAFE)) return null;
  const allowed = ROLES[g('role')];
  if (typeof g('role') !== 'string' || !Object.hasOwn(ROLES, g('role'))) return null;
  const scopes = g('scopes');
  if (!Array.isArray(scopes) || scopes.length < 1 || scopes.length > allowed.length) return null;
  const seen = new Set();
  for (const s of scopes) {
    if (typeof s !== 'string' || !allowed.includes(s) || seen.has(s)) return null;
    seen.add(s);
  }
  const ia = g('issuedAt');
  const na = g('notAfter');
  if (!isTime(ia) || !isTime(na) || na - ia <= 0n || na - ia > CERT_LIFE_MAX) return null;
  if (typeof g('sig') !== 'string') return null;
  return {
    storeId: g('storeId'),
    deviceId: g('deviceId'),
    devicePubKey: pub,
    role: g('role'),
    scopes: [...scopes],
    issuedAt: ia,
    notAfter: na,
    serial: g('serial'),
    certId: certId(g('storeId'), g('serial')),
    sig: g('sig'),
  };
}

export function makeCert(sk, { storeId, devicePubKey, role, scopes, issuedAt, notAfter, serial }) {
  return signDoc(
    TAG_CERT,
    J.obj(
      ['v', 1n],
      ['storeId', storeId],
      ['deviceId', deviceIdOf(devicePubKey)],
      ['devicePubKey', devicePubKey],
      ['role', role],
      ['scopes', scopes ?? ROLES[role]],
      ['issuedAt', BigInt(issuedAt)],
      ['notAfter', BigInt(notAfter)],
      ['serial', BigInt(serial)],
    ),
    sk,
  );
}

// {seq, issuedAt, prunedBefore, revoked} of a list this store signed, or
// {reason: "shape" | "other-store" | "signature"}.
export function checkList(doc, storeKey, storeId) {
  const names = ['v', 'storeId', 'seq', 'revoked', 'issuedAt', 'prunedBefore', 'sig'];
  if (!keysAre(doc, names)) return { reason: 'shape' };
  const text = J.tryCanonical(doc);
  if (text === null || Buffer.byteLength(text) > 65536) return { reason: 'shape' };
  const g = (k) => doc.get(k);
  const revoked = g('revoked');
  if (g('v') !== 1n || !isSha(g('storeId')) || typeof g('sig') !== 'string') return { reason: 'shape' };
  if (!intIn(g('seq'), 1n, SAFE) || !isTime(g('issuedAt'))) return { reason: 'shape' };
  if (!intIn(g('prunedBefore'), 0n, g('issuedAt'))) return { reason: 'shape' };
  if (!Array.isArray(revoked) || revoked.length > 900 || !revoked.every(isSha)) return { reason: 'shape' };
  for (let i = 1; i < revoked.length; i++) {
    if (Buffer.compare(Buffer.from(revoked[i - 1]), Buffer.from(revoked[i])) >= 0) return { reason: 'shape' };
  }
  if (g('storeId') !== storeId) return { reason: 'other-store' };
  if (!isPublicKey(storeKey) || !signedBy(TAG_LIST, doc, storeKey)) return { reason: 'signature' };
  return { seq: g('seq'), issuedAt: g('issuedAt'), prunedBefore: g('prunedBefore'), revoked: [...revoked] };
}

// Whether a device should take the offered list over the one it holds:
// "accepted", "kept" or a refusal word.
export function acceptList(held, offered, storeKey, storeId) {
  const o = checkList(offered, storeKey, storeId);
  if (o.reason) return o.reason;
  const h = held ? checkList(held, storeKey, storeId) : { reason: 'none' };
  if (h.reason) return 'accepted';
  if (o.seq <= h.seq) return 'kept';
  if (o.issuedAt < h.issuedAt || o.prunedBefore < h.prunedBefore) return 'rollback';
  if (o.prunedBefore === h.prunedBefore && h.revoked.some((id) => !o.revoked.includes(id))) return 'shrunk';
  return 'accepted';
}

export function makeList(sk, { storeId, seq, revoked = [], issuedAt, prunedBefore = 0 }) {
  const sorted = [...revoked].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return signDoc(
    TAG_LIST,
    J.obj(
      ['v', 1n],
      ['storeId', storeId],
      ['seq', BigInt(seq)],
      ['revoked', sorted],
      ['issuedAt', BigInt(issuedAt)],
      ['prunedBefore', BigInt(prunedBefore)],
    ),
    sk,
  );
}

// ------------------------------------------------------------ store key, offer

export function storeKeyFromWords(words, passphrase = '') {
  const seed = mnemonicToSeedSync(words, passphrase);
  const key = HDKey.fromMasterSeed(seed).derive(STORE_KEY_PATH).privateKey;
  seed.fill(0);
  return key;
}

// The offer's fields, or {error} when the text is not exactly an offer.
export function readOffer(text) {
  if (typeof text !== 'string' || !text.startsWith(OFFER_PREFIX)) return { error: 'prefix' };
  const body = text.slice(OFFER_PREFIX.length);
  let bytes;
  try {
    bytes = base64urlnopad.decode(body);
  } catch {
    return { error: 'base64' };
  }
  if (base64urlnopad.encode(bytes) !== body) return { error: 'base64' };
  let v;
  try {
    v = J.parse(bytes);
  } catch {
    return { error: 'json' };
  }
  if (!keysAre(v, ['v', 'storeId', 'storeKey', 'storeName', 'nonce'])) return { error: 'keys' };
  if (J.canonical(v) !== Buffer.from(bytes).toString('utf8')) return { error: 'not-canonical' };
  const name = v.get('storeName');
  if (v.get('v') !== 1n || !isSha(v.get('storeId')) || !isPublicKey(v.get('storeKey'))) return { error: 'fields' };
  if (!isLanNonce(v.get('nonce')) || typeof name !== 'string' || name.length === 0) return { error: 'fields' };
  return { storeId: v.get('storeId'), storeKey: v.get('storeKey'), storeName: name, nonce: v.get('nonce') };
}

export function makeOffer({ storeId, storeKey, storeName, nonce }) {
  const v = J.obj(['v', 1n], ['storeId', storeId], ['storeKey', storeKey], ['storeName', storeName], ['nonce', nonce]);
  return OFFER_PREFIX + base64urlnopad.encode(J.canonicalBytes(v));
}

// The six digits the device shows and the desk lists.
export const confirmCode = (nonce, devicePubKey) => codeOfDigest(sha256(J.canonicalBytes([nonce, devicePubKey])));

export function codeOfDigest(d) {
  const n = ((d[0] << 24) >>> 0) + (d[1] << 16) + (d[2] << 8) + d[3];
  return String(n % 1000000).padStart(6, '0');
}

// ------------------------------------------------------------ data-key envelope

export function keyIdOf(storeId, keyVersion, dataKey) {
  return sha256hex(J.canonicalBytes([TAG_ENVELOPE, storeId, BigInt(keyVersion), bytesToHex(dataKey)]));
}

function agreement(secret, publicBytes, ephPub, devicePub) {
  const shared = secp256k1.getSharedSecret(secret, publicBytes, true);
  const salt = concatBytes(ephPub, devicePub);
  const wrap = hkdf(sha256, shared, salt, te(TAG_ENVELOPE), 32);
  const session = hkdf(sha256, shared, salt, te(SESSION_INFO), 32);
  shared.fill(0);
  return { wrap, session };
}

const envelopeAad = (env) => {
  const bare = J.clone(env);
  bare.delete('ct');
  bare.delete('sig');
  return J.canonicalBytes([TAG_ENVELOPE, bare]);
};

// The desk's sealing, for checking the desk's opener: {envelope, session}.
export function sealEnvelope({ dataKey, keyVersion, cert, storeSk, eph, nonce }) {
  const c = certFields(cert);
  if (!c) throw new Error('certificate');
  const ephSk = eph ?? newSecret();
  const ephPub = secp256k1.getPublicKey(ephSk, true);
  const n = nonce ?? randomBytes(24);
  const env = J.obj(
    ['v', 1n],
    ['storeId', c.storeId],
    ['certId', c.certId],
    ['deviceId', c.deviceId],
    ['devicePubKey', c.devicePubKey],
    ['keyVersion', BigInt(keyVersion)],
    ['keyId', keyIdOf(c.storeId, keyVersion, dataKey)],
    ['eph', bytesToHex(ephPub)],
    ['nonce', bytesToHex(n)],
  );
  const { wrap, session } = agreement(ephSk, hexToBytes(c.devicePubKey), ephPub, hexToBytes(c.devicePubKey));
  env.set('ct', bytesToHex(xchacha20poly1305(wrap, n, envelopeAad(env)).encrypt(dataKey)));
  wrap.fill(0);
  return { envelope: signDoc(TAG_ENVELOPE, env, storeSk), session };
}

// Opens the envelope made for this device's certificate:
// {dataKey, session, keyVersion, keyId} or {error}.
export function openEnvelope(env, { deviceSk, storeKey, cert }) {
  const names = ['v', 'storeId', 'certId', 'deviceId', 'devicePubKey', 'keyVersion', 'keyId', 'eph', 'nonce', 'ct', 'sig'];
  if (!keysAre(env, names)) return { error: 'envelope-shape' };
  const g = (k) => env.get(k);
  if (g('v') !== 1n || !isSha(g('keyId')) || !isPublicKey(g('eph')) || !isHex(g('nonce'), 48) || !isHex(g('ct'), 96))
    return { error: 'envelope-shape' };
  if (!intIn(g('keyVersion'), 1n, SAFE)) return { error: 'envelope-shape' };
  if (!signedBy(TAG_ENVELOPE, env, storeKey)) return { error: 'envelope-signature' };
  const c = cert ? certFields(cert) : null;
  const devicePub = publicOf(deviceSk);
  if (g('devicePubKey') !== devicePub || g('deviceId') !== deviceIdOf(devicePub)) return { error: 'envelope-device' };
  if (c && (g('certId') !== c.certId || g('storeId') !== c.storeId)) return { error: 'envelope-cert' };
  const ephPub = hexToBytes(g('eph'));
  const { wrap, session } = agreement(deviceSk, ephPub, ephPub, hexToBytes(devicePub));
  let dataKey;
  try {
    dataKey = xchacha20poly1305(wrap, hexToBytes(g('nonce')), envelopeAad(env)).decrypt(hexToBytes(g('ct')));
  } catch {
    return { error: 'envelope-open' };
  } finally {
    wrap.fill(0);
  }
  if (keyIdOf(g('storeId'), g('keyVersion'), dataKey) !== g('keyId')) return { error: 'envelope-key-id' };
  return { dataKey, session, keyVersion: g('keyVersion'), keyId: g('keyId') };
}

// ------------------------------------------------------------ per-device keys

export function deriveKey(dataKey, session, label, storeId, certIdText, keyVersion) {
  const info = J.canonicalBytes([KEY_LABEL, label, storeId, certIdText, BigInt(keyVersion)]);
  return hkdf(sha256, dataKey, session, info, 32);
}

export function deriveKeys(dataKey, session, storeId, certIdText, keyVersion) {
  return {
    seal: deriveKey(dataKey, session, 'seal', storeId, certIdText, keyVersion),
    proof: deriveKey(dataKey, session, 'proof', storeId, certIdText, keyVersion),
  };
}

// binding: {storeId, certId, deviceId}
export function mac(proofKey, dir, keyVersion, b, nonce, further) {
  if (!isLanNonce(nonce)) throw new Error('bad-nonce');
  const msg = J.canonicalBytes([PROOF_LABEL, dir, BigInt(keyVersion), b.storeId, b.certId, b.deviceId, nonce, ...further]);
  return bytesToHex(hmac(sha256, proofKey, msg));
}

export const pushProof = (key, kv, b, nonce, chunkIdText, count) =>
  mac(key, 'push', kv, b, nonce, [chunkIdText, BigInt(count)]);

export function pullProof(key, kv, b, nonce, from, next, more, chunkIdText, sealed) {
  const digest = sealed === null || sealed === undefined ? null : sha256hex(J.canonicalBytes(sealed));
  return mac(key, 'pull', kv, b, nonce, [BigInt(from), BigInt(next), more, chunkIdText ?? null, digest]);
}

// ------------------------------------------------------------ sealed chunks

// header: {storeId, certId, deviceId, dir, chunkId, position}
export const chunkAad = (h, keyVersion) =>
  J.canonicalBytes([CHUNK_LABEL, h.storeId, h.certId, h.deviceId, h.dir, h.chunkId, BigInt(h.position), BigInt(keyVersion)]);

// Entries without a canonical form hash as no bytes at all, which is what a
// careless desk would compute for them; the desk must refuse such chunks.
export function pushChunkId(deviceId, entries) {
  const text = J.tryCanonical([CHUNK_LABEL, deviceId, entries]);
  return sha256hex(te(text ?? ''));
}
export const pullChunkId = (deviceId, from, next) =>
  sha256hex(J.canonicalBytes(['pull', deviceId, BigInt(from), BigInt(next)]));

export function sealChunk(entries, key, keyVersion, header, nonce = randomBytes(24)) {
  const plain = te(J.write(entries));
  const ct = xchacha20poly1305(key, nonce, chunkAad(header, keyVersion)).encrypt(plain);
  return J.obj(['v', 1n], ['keyVersion', BigInt(keyVersion)], ['nonce', bytesToHex(nonce)], ['ct', base64.encode(ct)]);
}

// The entries of a chunk sealed for this header, or {error}.
export function openChunk(sealed, key, keyVersion, header) {
  if (!keysAre(sealed, ['v', 'keyVersion', 'nonce', 'ct'])) return { error: 'sealed' };
  const ct = sealed.get('ct');
  if (sealed.get('v') !== 1n || !intIn(sealed.get('keyVersion'), 0n, SAFE) || !isHex(sealed.get('nonce'), 48))
    return { error: 'sealed' };
  if (typeof ct !== 'string' || ct.length > 87483) return { error: 'sealed' };
  if (sealed.get('keyVersion') !== BigInt(keyVersion)) return { error: 'key-version' };
  let bytes;
  try {
    bytes = base64.decode(ct);
    if (base64.encode(bytes) !== ct) return { error: 'authentication' };
  } catch {
    return { error: 'authentication' };
  }
  let plain;
  try {
    plain = xchacha20poly1305(key, hexToBytes(sealed.get('nonce')), chunkAad(header, keyVersion)).decrypt(bytes);
  } catch {
    return { error: 'authentication' };
  }
  if (plain.length > 65536) return { error: 'chunk-bytes' };
  let v;
  try {
    v = J.parse(plain);
  } catch {
    return { error: 'plain' };
  }
  if (!Array.isArray(v) || v.length > 50 || !v.every(isLogEntry)) return { error: 'entries' };
  return { entries: v };
}

function utf16Length(s) {
  let n = 0;
  for (const ch of s) n += ch.codePointAt(0) > 0xffff ? 2 : 1;
  return n;
}

export function isLogEntry(e) {
  if (!keysAre(e, ['id', 'kind', 'origin', 'seq', 'ts', 'data'])) return false;
  const hexRange = (s) => typeof s === 'string' && s.length >= 16 && s.length <= 64 && /^[0-9a-f]*$/.test(s);
  const kind = e.get('kind');
  return (
    hexRange(e.get('id')) &&
    hexRange(e.get('origin')) &&
    intIn(e.get('seq'), 0n, SAFE) &&
    intIn(e.get('ts'), 0n, SAFE) &&
    typeof kind === 'string' &&
    utf16Length(kind) >= 1 &&
    utf16Length(kind) <= 32
  );
}

// ------------------------------------------------------------ signed requests

// The object the device signs for a request in direction dir.
export function requestSigBody(dir, cert, { keyVersion, nonce, ts, chunkId, count, cursor, sealed }) {
  const c = certFields(cert);
  const push = dir === 'push';
  return J.obj(
    ['v', 2n],
    ['dir', dir],
    ['storeId', c ? c.storeId : cert.get?.('storeId')],
    ['certId', c ? c.certId : ''],
    ['deviceId', c ? c.deviceId : cert.get?.('deviceId')],
    ['keyVersion', BigInt(keyVersion)],
    ['nonce', nonce],
    ['ts', BigInt(ts)],
    ['chunkId', push ? chunkId : null],
    ['count', push ? BigInt(count) : null],
    ['cursor', dir === 'pull' ? BigInt(cursor) : null],
    ['sealedHash', push ? sha256hex(J.canonicalBytes(sealed)) : null],
  );
}

export function requestSig(sk, dir, cert, fields) {
  return signDoc(TAG_REQUEST, requestSigBody(dir, cert, fields), sk).get('sig');
}

export const randomNonce = () => bytesToHex(randomBytes(16));
