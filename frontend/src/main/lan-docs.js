// The signed documents the shop's devices trust: canonical JSON, the
// Ravencoin signed-message hash, device certificates and revocation lists.
// The desk checks the same documents in C++; this page issues and re-signs
// them itself, so both sides must reach the same bytes and the same refusal
// words from the same value.
//
// JavaScript keeps one kind of number: a value read back from JSON as 1.0 is
// the integer 1 here. Everything the page signs it built itself from integers,
// and the desk refuses floats on its side.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { base64 } from '@scure/base';

export const CERT_TAG = 'SABLEWICK-DEVICE-CERT-V1';
export const REVOKE_TAG = 'SABLEWICK-DEVICE-REVOKE-V1';
export const MAX_INT = 9_007_199_254_740_991;
export const MAX_TIME = 253_402_300_799_000;
export const MIN_CLOCK = 1_000_000_000_000;
export const SKEW_MS = 30_000;
export const LIST_LIFE_MS = 86_400_000;
export const MAX_CERT_LIFE_MS = 2_592_000_000;
export const CERT_MAX_BYTES = 4096;
export const LIST_MAX_BYTES = 65_536;
export const MAX_REVOKED = 900;

// The scopes of each role, in the order a certificate lists them.
export const ROLE_SCOPES = {
  remote: ['read', 'draft', 'ticket-check', 'key-request', 'notice-write'],
  'staff-pc': ['read', 'replicate', 'draft', 'ticket-check', 'key-request', 'notice-write'],
  replica: ['read', 'replicate'],
  scanner: ['read', 'ticket-check'],
};

const CERT_KEYS = ['v', 'storeId', 'deviceId', 'devicePubKey', 'role', 'scopes', 'issuedAt', 'notAfter', 'serial'];
const LIST_KEYS = ['v', 'storeId', 'seq', 'revoked', 'issuedAt', 'prunedBefore', 'sig'];
const N = secp256k1.Point.Fn.ORDER;
const utf8 = new TextEncoder();

export class CanonicalError extends Error {
  constructor() {
    super('canonical');
  }
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
// A lone surrogate has no UTF-8 form, so no canonical text.
function hasLoneSurrogate(text) {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (!(next >= 0xdc00 && next <= 0xdfff)) return true;
      i++;
    } else if (c >= 0xdc00 && c <= 0xdfff) return true;
  }
  return false;
}

function byteOrder(a, b) {
  const x = utf8.encode(a);
  const y = utf8.encode(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

const SHORT_ESCAPES = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };

function quote(text) {
  if (hasLoneSurrogate(text)) throw new CanonicalError();
  let out = '"';
  for (const ch of text) {
    if (SHORT_ESCAPES[ch]) out += SHORT_ESCAPES[ch];
    else if (ch < ' ') out += `\\u00${ch.charCodeAt(0).toString(16).padStart(2, '0')}`;
    else out += ch;
  }
  return `${out}"`;
}

function write(value) {
  if (value === null) return 'null';
  if (value === true) return 'true';
  if (value === false) return 'false';
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value)) throw new CanonicalError();
    return String(value === 0 ? 0 : value);
  }
  if (typeof value === 'string') return quote(value);
  if (Array.isArray(value)) return `[${value.map(write).join(',')}]`;
  if (isObject(value)) {
    const keys = Object.keys(value).sort(byteOrder);
    return `{${keys.map((k) => `${quote(k)}:${write(value[k])}`).join(',')}}`;
  }
  throw new CanonicalError();
}

// The canonical text of a value; throws CanonicalError ("canonical").
export function canonical(value) {
  return write(value);
}

// The canonical text, or null when the value has none.
export function canonicalOrNull(value) {
  try {
    return write(value);
  } catch {
    return null;
  }
}

export const sha256Hex = (bytes) => bytesToHex(sha256(typeof bytes === 'string' ? utf8.encode(bytes) : bytes));

function compactSize(n) {
  if (n < 253) return [n];
  if (n <= 0xffff) return [0xfd, n & 0xff, n >> 8];
  return [0xfe, n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, (n >>> 24) & 0xff];
}

// The Ravencoin signed-message digest of a text.
export function messageHash(text) {
  const body = utf8.encode(text);
  const prefix = utf8.encode('Dirad Signed Message:\n');
  const bytes = new Uint8Array([prefix.length, ...prefix, ...compactSize(body.length), ...body]);
  return sha256(sha256(bytes));
}

function withoutSig(doc) {
  const copy = {};
  for (const k of Object.keys(doc)) if (k !== 'sig') copy[k] = doc[k];
  return copy;
}

// SHA-256 of the document's canonical text without "sig", or null.
export function bodyHash(doc) {
  if (!isObject(doc)) return null;
  const text = canonicalOrNull(withoutSig(doc));
  return text === null ? null : sha256Hex(text);
}

export const signedText = (tag, hash) => `${tag}\nsha256:${hash}`;

export function isPublicKey(text) {
  if (typeof text !== 'string' || !/^0[23][0-9a-f]{64}$/.test(text)) return false;
  try {
    secp256k1.Point.fromBytes(hexToBytes(text));
    return true;
  } catch {
    return false;
  }
}

export const isSha = (v) => typeof v === 'string' && /^[0-9a-f]{64}$/.test(v);
export const intIn = (v, low, high) => (Number.isSafeInteger(v) && v >= low && v <= high ? v : null);
export const time = (v) => intIn(v, 1, MAX_TIME);

// The value as an object whose canonical text exists and fits the limit.
export function readDoc(value, maxBytes) {
  if (!isObject(value)) return null;
  const text = canonicalOrNull(value);
  if (text === null || utf8.encode(text).length > maxBytes) return null;
  return value;
}

function recoverHex(r, s, id, digest) {
  try {
    return bytesToHex(new secp256k1.Signature(r, s).addRecoveryBit(id).recoverPublicKey(digest).toBytes(true));
  } catch {
    return null;
  }
}

function decodeSig(text) {
  if (typeof text !== 'string' || utf8.encode(text).length > 200) return null;
  let bytes;
  try {
    bytes = base64.decode(text);
  } catch {
    return null;
  }
  if (bytes.length !== 65 || base64.encode(bytes) !== text) return null;
  return bytes;
}

// Whether the document's "sig" is the tag's signature by the expected key.
export function signedBy(tag, doc, expectedKey) {
  if (!isObject(doc) || !has(doc, 'sig')) return false;
  const bytes = decodeSig(doc.sig);
  if (!bytes || bytes[0] < 31 || bytes[0] > 34) return false;
  const hash = bodyHash(doc);
  if (hash === null) return false;
  const digest = messageHash(signedText(tag, hash));
  let sig;
  try {
    sig = secp256k1.Signature.fromBytes(bytes.slice(1), 'compact');
  } catch {
    return false;
  }
  if (sig.r < 1n || sig.r >= N || sig.s < 1n || sig.s >= N || sig.hasHighS()) return false;
  return recoverHex(sig.r, sig.s, bytes[0] - 31, digest) === expectedKey;
}

export class SignError extends Error {
  constructor(kind) {
    super(`sign:${kind}`);
    this.kind = kind;
  }
}

// Signs a document as the desk does: the signer turns the 32-byte digest into
// a 64-byte compact signature (it may be asynchronous); the page adds the
// recovery header and checks the result before handing it out.
export async function signDoc(tag, doc, signerKey, signer) {
  if (!isObject(doc) || !isPublicKey(signerKey)) throw new SignError('shape');
  const copy = withoutSig(doc);
  const hash = bodyHash(copy);
  if (hash === null) throw new SignError('shape');
  const digest = messageHash(signedText(tag, hash));
  let sig;
  try {
    const raw = await signer(digest);
    if (!(raw instanceof Uint8Array) || raw.length !== 64) throw new Error('length');
    sig = secp256k1.Signature.fromBytes(raw, 'compact');
  } catch (err) {
    if (err instanceof SignError) throw err;
    const failed = new SignError('signer');
    failed.cause = err;
    throw failed;
  }
  let { r, s } = sig;
  if (r < 1n || r >= N || s < 1n || s >= N) throw new SignError('signer');
  if (s > N >> 1n) s = N - s;
  let id = -1;
  for (let i = 0; i < 4 && id < 0; i++) if (recoverHex(r, s, i, digest) === signerKey) id = i;
  if (id < 0) throw new SignError('key-mismatch');
  const out = new Uint8Array(65);
  out[0] = 31 + id;
  out.set(new secp256k1.Signature(r, s).toBytes('compact'), 1);
  copy.sig = base64.encode(out);
  if (!signedBy(tag, copy, signerKey)) throw new SignError('self-check');
  return copy;
}

export function deviceIdOf(pubKey) {
  return isPublicKey(pubKey) ? sha256Hex(hexToBytes(pubKey)) : null;
}

export const certIdOf = (storeId, serial) => sha256Hex(canonical([CERT_TAG, storeId, serial]));

function exactKeys(doc, keys) {
  const own = Object.keys(doc);
  return own.length === keys.length && keys.every((k) => has(doc, k));
}

// The certificate's checked fields, or null: the shape check, which never
// looks at the signature itself.
export function validateCert(value, sigRequired) {
  const doc = readDoc(value, CERT_MAX_BYTES);
  if (!doc) return null;
  if (!exactKeys(doc, sigRequired ? [...CERT_KEYS, 'sig'] : CERT_KEYS)) return null;
  const deviceId = deviceIdOf(doc.devicePubKey);
  if (!deviceId) return null;
  if (doc.v !== 1 || !isSha(doc.storeId) || doc.deviceId !== deviceId) return null;
  if (intIn(doc.serial, 1, MAX_INT) === null) return null;
  const allowed = typeof doc.role === 'string' && has(ROLE_SCOPES, doc.role) ? ROLE_SCOPES[doc.role] : null;
  if (!allowed || !Array.isArray(doc.scopes) || doc.scopes.length < 1 || doc.scopes.length > allowed.length) return null;
  const seen = new Set();
  for (const scope of doc.scopes) {
    if (typeof scope !== 'string' || !allowed.includes(scope) || seen.has(scope)) return null;
    seen.add(scope);
  }
  if (time(doc.issuedAt) === null || time(doc.notAfter) === null) return null;
  const life = doc.notAfter - doc.issuedAt;
  if (life <= 0 || life > MAX_CERT_LIFE_MS) return null;
  if (sigRequired && typeof doc.sig !== 'string') return null;
  return {
    storeId: doc.storeId,
    deviceId,
    devicePubKey: doc.devicePubKey,
    certId: certIdOf(doc.storeId, doc.serial),
    scopes: [...doc.scopes],
    serial: doc.serial,
  };
}

// The certificate alone: its verified fields, or the refusal word.
export function verifyCertBody(doc, storeKey, now, requiredScopes = []) {
  if (!(now >= MIN_CLOCK && now <= MAX_TIME)) return { reason: 'bad-clock' };
  const cert = validateCert(doc, true);
  if (!cert) return { reason: 'shape' };
  if (!isPublicKey(storeKey) || !signedBy(CERT_TAG, doc, storeKey)) return { reason: 'signature' };
  if (doc.issuedAt > now + SKEW_MS) return { reason: 'not-yet' };
  if (now >= doc.notAfter) return { reason: 'expired' };
  if (requiredScopes.length && !requiredScopes.some((s) => cert.scopes.includes(s))) return { reason: 'scope' };
  return { cert, notAfter: doc.notAfter };
}

function listShape(value) {
  const doc = readDoc(value, LIST_MAX_BYTES);
  if (!doc || !exactKeys(doc, LIST_KEYS)) return null;
  if (doc.v !== 1 || !isSha(doc.storeId) || typeof doc.sig !== 'string') return null;
  if (intIn(doc.seq, 1, MAX_INT) === null || time(doc.issuedAt) === null) return null;
  if (intIn(doc.prunedBefore, 0, doc.issuedAt) === null) return null;
  if (!Array.isArray(doc.revoked) || doc.revoked.length > MAX_REVOKED || !doc.revoked.every(isSha)) return null;
  for (let i = 1; i < doc.revoked.length; i++) if (byteOrder(doc.revoked[i - 1], doc.revoked[i]) >= 0) return null;
  return doc;
}

// The shape of a list document alone (the book keeps only lists that pass).
export const isListShape = (value) => listShape(value) !== null;

// A list of this store signed by the store key: its facts, or the refusal word.
export function verifyList(value, storeKey, storeId) {
  const doc = listShape(value);
  if (!doc) return { reason: 'shape' };
  if (doc.storeId !== storeId) return { reason: 'other-store' };
  if (!isPublicKey(storeKey) || !signedBy(REVOKE_TAG, doc, storeKey)) return { reason: 'signature' };
  return { info: { revoked: [...doc.revoked], seq: doc.seq, issuedAt: doc.issuedAt, prunedBefore: doc.prunedBefore } };
}

// Whether an offered list may replace the held one:
// {outcome: 'accepted', info} | {outcome: 'kept'} | {outcome: 'refused', reason}.
export function acceptList(held, offered, storeKey, storeId) {
  const got = verifyList(offered, storeKey, storeId);
  if (got.reason) return { outcome: 'refused', reason: got.reason };
  const old = held === null || held === undefined ? null : verifyList(held, storeKey, storeId).info ?? null;
  if (!old) return { outcome: 'accepted', info: got.info };
  const now = got.info;
  if (now.seq <= old.seq) return { outcome: 'kept' };
  if (now.issuedAt < old.issuedAt || now.prunedBefore < old.prunedBefore) return { outcome: 'refused', reason: 'rollback' };
  if (now.prunedBefore === old.prunedBefore && old.revoked.some((id) => !now.revoked.includes(id))) return { outcome: 'refused', reason: 'shrunk' };
  return { outcome: 'accepted', info: now };
}

// The certificate against a list document: verified fields, or the refusal word.
export function verifyDeviceCert(doc, storeKey, now, list, requiredScopes = []) {
  const body = verifyCertBody(doc, storeKey, now, requiredScopes);
  if (body.reason) return body;
  if (list === null || list === undefined) return { reason: 'no-revocation-list' };
  const shaped = listShape(list);
  if (!shaped) return { reason: 'shape' };
  if (shaped.storeId !== body.cert.storeId) return { reason: 'other-store' };
  if (!signedBy(REVOKE_TAG, shaped, storeKey)) return { reason: 'signature' };
  if (shaped.issuedAt > now + SKEW_MS) return { reason: 'not-yet' };
  if (now - shaped.issuedAt > LIST_LIFE_MS) return { reason: 'stale-revocation-list' };
  if (shaped.prunedBefore >= body.notAfter) return { reason: 'revoked' };
  if (shaped.revoked.includes(body.cert.certId)) return { reason: 'revoked' };
  return { cert: body.cert };
}

// An unsigned certificate body with the keys in the issuer's order, or null.
export function certBody({ storeId, devicePubKey, role, issuedAt, lifetime, serial }) {
  const deviceId = deviceIdOf(devicePubKey);
  if (!deviceId || !has(ROLE_SCOPES, role)) return null;
  if (intIn(lifetime, 1, MAX_CERT_LIFE_MS) === null || intIn(issuedAt, 1, MAX_TIME) === null) return null;
  const notAfter = issuedAt + lifetime;
  if (notAfter > MAX_TIME) return null;
  const body = { v: 1, storeId, deviceId, devicePubKey, role, scopes: [...ROLE_SCOPES[role]], issuedAt, notAfter, serial };
  return validateCert(body, false) ? body : null;
}

export { bytesToHex, hexToBytes };
