// @vitest-environment node
// The device documents the page signs must be the bytes the desk and the
// devices reach: canonical JSON by the rules' own examples, and signatures
// byte for byte those of bitcoinjs-message (the fixture was made with
// tests/oracle/message.mjs over the same signed texts).
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { base64 } from '@scure/base';
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  CERT_TAG,
  REVOKE_TAG,
  acceptList,
  bodyHash,
  canonical,
  certIdOf,
  isPublicKey,
  messageHash,
  signDoc,
  signedBy,
  time,
  validateCert,
  verifyCertBody,
  verifyDeviceCert,
  verifyList,
} from '../src/main/lan-docs.js';
import oracle from './lan-docs-oracle.json';

const secret = hexToBytes(oracle.secret);
const storeKey = oracle.storeKey;
const signer = async (digest) => secp256k1.sign(digest, secret, { prehash: false, format: 'compact' });
const storeId = oracle.cases[0].doc.storeId;
const sign = (tag, doc) => signDoc(tag, doc, storeKey, signer);

describe('canonical JSON', () => {
  it.each([
    [{ b: 1, a: [true, null, 'x'] }, '{"a":[true,null,"x"],"b":1}'],
    [9007199254740991, '9007199254740991'],
    [-9007199254740991, '-9007199254740991'],
    ['\t\n\u0001é/', '"\\t\\n\\u0001é/"'],
    ['"\\\b\f\r\u001f\u007f', '"\\"\\\\\\b\\f\\r\\u001f\u007f"'],
    [{ a: 1, B: 2, aa: 3 }, '{"B":2,"a":1,"aa":3}'],
    [{ 'é': 1, z: 2, '\u{1f600}': 3, '\uffff': 4 }, '{"z":2,"é":1,"\uffff":4,"\u{1f600}":3}'],
  ])('writes %j as %s', (value, text) => {
    expect(canonical(value)).toBe(text);
  });

  it.each([[9007199254740992], [-9007199254740992], [1.5], [Number.NaN], [Infinity], ['\ud800'], ['a\udc00'], [{ a: undefined }], [[() => 1]]])(
    'refuses %j with "canonical"',
    (value) => {
      expect(() => canonical(value)).toThrow('canonical');
    },
  );

  it('sorts keys as the oracle writes them', () => {
    for (const c of oracle.cases) expect(canonical(c.doc)).toBe(c.canonical);
  });
});

describe('signed-message hash', () => {
  it.each([
    [252, 1],
    [253, 3],
  ])('writes a %i-byte text with a %i-byte length', (length, sizeBytes) => {
    // The digest differs with the length form: the text of 253 bytes hashes
    // as 0xFD 0xFD 0x00 after the prefix.
    const text = 'x'.repeat(length);
    const prefix = new TextEncoder().encode('\u0016Dirad Signed Message:\n');
    const size = sizeBytes === 1 ? [length] : [0xfd, length & 0xff, length >> 8];
    const bytes = new Uint8Array([...prefix, ...size, ...new TextEncoder().encode(text)]);
    const sha = (b) => new Uint8Array(createHash('sha256').update(b).digest());
    expect(bytesToHex(messageHash(text))).toBe(bytesToHex(sha(sha(bytes))));
  });
});

describe('signing', () => {
  it('signs byte for byte as bitcoinjs-message and verifies its signatures', async () => {
    for (const c of oracle.cases) {
      const signed = await sign(c.tag, c.doc);
      expect(signed.sig).toBe(c.sig);
      expect(Object.keys(signed).at(-1)).toBe('sig');
      expect(signedBy(c.tag, { ...c.doc, sig: c.sig }, storeKey)).toBe(true);
      expect(signedBy(c.tag === CERT_TAG ? REVOKE_TAG : CERT_TAG, { ...c.doc, sig: c.sig }, storeKey)).toBe(false);
    }
  });

  it('replaces an old signature and keeps the key order', async () => {
    const doc = { ...oracle.cases[0].doc, sig: 'old' };
    const signed = await sign(REVOKE_TAG, doc);
    expect(Object.keys(signed)).toEqual([...Object.keys(oracle.cases[0].doc), 'sig']);
    expect(signed.sig).toBe(oracle.cases[0].sig);
  });

  it('brings a high S down and finds the recovery id itself', async () => {
    const n = secp256k1.Point.Fn.ORDER;
    const high = async (digest) => {
      const sig = secp256k1.Signature.fromBytes(await signer(digest), 'compact');
      return new secp256k1.Signature(sig.r, n - sig.s).toBytes('compact');
    };
    const signed = await signDoc(REVOKE_TAG, oracle.cases[1].doc, storeKey, high);
    expect(signed.sig).toBe(oracle.cases[1].sig);
  });

  it.each([
    ['a float in the body', { ...oracle.cases[0].doc, seq: 1.5 }, storeKey, signer, 'shape'],
    ['a signer key that is no key', oracle.cases[0].doc, storeKey.toUpperCase(), signer, 'shape'],
    ['a signer that fails', oracle.cases[0].doc, storeKey, async () => Promise.reject(new Error('no')), 'signer'],
    ['a short signature', oracle.cases[0].doc, storeKey, async () => new Uint8Array(63), 'signer'],
    ['another key', oracle.cases[0].doc, '03' + storeKey.slice(2), signer, 'key-mismatch'],
  ])('refuses %s', async (_, doc, key, sig, kind) => {
    await expect(signDoc(REVOKE_TAG, doc, key, sig)).rejects.toMatchObject({ kind });
  });

  it.each([
    ['201 bytes', (sig) => sig + 'A'.repeat(113)],
    ['an uncompressed header', (sig) => base64.encode(Uint8Array.from([27 + (base64.decode(sig)[0] - 31), ...base64.decode(sig).slice(1)]))],
    ['non-zero trailing bits', (sig) => sig.slice(0, 86) + String.fromCharCode(sig.charCodeAt(86) + 1) + '='],
    ['no padding', (sig) => sig.slice(0, 87)],
    [
      'a high S',
      (sig) => {
        const bytes = base64.decode(sig);
        const parsed = secp256k1.Signature.fromBytes(bytes.slice(1), 'compact');
        const high = new secp256k1.Signature(parsed.r, secp256k1.Point.Fn.ORDER - parsed.s).toBytes('compact');
        return base64.encode(Uint8Array.from([bytes[0] ^ 1, ...high]));
      },
    ],
  ])('refuses a signature with %s', (_, spoil) => {
    const c = oracle.cases[0];
    expect(signedBy(c.tag, { ...c.doc, sig: spoil(c.sig) }, storeKey)).toBe(false);
  });

  it('has no body hash for a float, so such a document never verifies', () => {
    expect(bodyHash({ a: 0.5 })).toBeNull();
    expect(signedBy(REVOKE_TAG, { a: 0.5, sig: oracle.cases[0].sig }, storeKey)).toBe(false);
  });
});

describe('field tests', () => {
  it('takes only compressed lower-case points as public keys', () => {
    expect(isPublicKey(storeKey)).toBe(true);
    expect(isPublicKey(storeKey.toUpperCase().replace(/^0/, '0'))).toBe(false);
    expect(isPublicKey(bytesToHex(secp256k1.getPublicKey(secret, false)))).toBe(false);
    expect(isPublicKey('02' + '0'.repeat(64))).toBe(false);
  });

  it.each([
    [0, null],
    [-1, null],
    [253402300799000, 253402300799000],
    [253402300799001, null],
  ])('time(%j) is %j', (value, expected) => {
    expect(time(value)).toBe(expected);
  });
});

const now = 1_766_200_000_000;
const devicePub = bytesToHex(secp256k1.getPublicKey(hexToBytes('11'.repeat(32)), true));

async function certOf(changes = {}) {
  const base = oracle.cases[2].doc;
  const body = { ...base, deviceId: validateCert({ ...base }, false).deviceId, ...changes };
  return sign(CERT_TAG, body);
}

async function listOf(changes = {}) {
  return sign(REVOKE_TAG, { v: 1, storeId, seq: 5, revoked: [], issuedAt: now, prunedBefore: 0, ...changes });
}

describe('certificates', () => {
  const base = oracle.cases[2].doc;
  it.each([
    ['staff-pc holding read only', { role: 'staff-pc', scopes: ['read'] }, true],
    ['no scope', { scopes: [] }, false],
    ['a repeated scope', { scopes: ['read', 'read'] }, false],
    ['a scope of another role', { role: 'remote', scopes: ['replicate'] }, false],
    ['thirty days exactly', { notAfter: base.issuedAt + 2_592_000_000 }, true],
    ['thirty days and a millisecond', { notAfter: base.issuedAt + 2_592_000_001 }, false],
    ['no life at all', { notAfter: base.issuedAt }, false],
    ['an upper-case store id', { storeId: storeId.toUpperCase() }, false],
    ['a device id of another key', { deviceId: '0'.repeat(64) }, false],
    ['an eleventh key', { extra: 1 }, false],
    ['a serial of 0', { serial: 0 }, false],
  ])('shape: %s', (_, changes, passes) => {
    expect(validateCert({ ...base, ...changes }, false) !== null).toBe(passes);
  });

  it('names a certificate by store and serial', () => {
    expect(certIdOf(storeId, 3)).toBe(validateCert(base, false).certId);
    expect(certIdOf(storeId, 3)).not.toBe(certIdOf(storeId, 4));
  });

  it.each([
    ['issued 30 s ahead', { issuedAt: now + 30_000, notAfter: now + 90_000 }, now, null],
    ['issued 30.001 s ahead', { issuedAt: now + 30_001, notAfter: now + 90_000 }, now, 'not-yet'],
    ['at its end', { issuedAt: now - 10, notAfter: now }, now, 'expired'],
    ['a clock in seconds', {}, 999_999_999_999, 'bad-clock'],
  ])('checks a certificate %s', async (_, changes, at, reason) => {
    const cert = await certOf(changes);
    expect(verifyCertBody(cert, storeKey, at).reason ?? null).toBe(reason);
  });

  it('passes one held scope of those required', async () => {
    const cert = await certOf({ issuedAt: now, notAfter: now + 1000, role: 'replica', scopes: ['read'] });
    expect(verifyCertBody(cert, storeKey, now, ['read', 'replicate']).cert).toBeTruthy();
    expect(verifyCertBody(cert, storeKey, now, ['ticket-check']).reason).toBe('scope');
  });

  it.each([
    ['a list a day old', now - 86_400_000, null],
    ['a list a day and a millisecond old', now - 86_400_001, 'stale-revocation-list'],
  ])('against %s', async (_, issuedAt, reason) => {
    const cert = await certOf({ issuedAt: now, notAfter: now + 1000 });
    const list = await listOf({ issuedAt });
    expect(verifyDeviceCert(cert, storeKey, now, list).reason ?? null).toBe(reason);
  });

  it('counts a certificate that ends at prunedBefore as revoked, though unnamed', async () => {
    const cert = await certOf({ issuedAt: now, notAfter: now + 1000 });
    const list = await listOf({ issuedAt: now + 1000, prunedBefore: now + 1000 });
    expect(verifyDeviceCert(cert, storeKey, now + 999, list).reason).toBe('revoked');
  });

  it('refuses a certificate the list names, and one without a list', async () => {
    const cert = await certOf({ issuedAt: now, notAfter: now + 1000 });
    const list = await listOf({ revoked: [certIdOf(storeId, 3)] });
    expect(verifyDeviceCert(cert, storeKey, now, list).reason).toBe('revoked');
    expect(verifyDeviceCert(cert, storeKey, now, null).reason).toBe('no-revocation-list');
  });
});

describe('revocation lists', () => {
  const ids = ['1'.repeat(64), '2'.repeat(64), '3'.repeat(64)];
  it.each([
    ['an eighth key', { extra: 1 }],
    ['901 ids', { revoked: Array.from({ length: 901 }, (_, i) => i.toString(16).padStart(64, '0')) }],
    ['an upper-case id', { revoked: ['A'.repeat(64)] }],
    ['two equal ids', { revoked: [ids[0], ids[0]] }],
    ['descending ids', { revoked: [ids[1], ids[0]] }],
    ['prunedBefore after issuedAt', { prunedBefore: now + 1 }],
  ])('refuses a list with %s as "shape"', async (_, changes) => {
    const list = await listOf(changes).catch(() => ({ v: 1, storeId, seq: 5, revoked: [], issuedAt: now, prunedBefore: 0, sig: 'x', ...changes }));
    expect(verifyList(list, storeKey, storeId).reason).toBe('shape');
  });

  it('tells another store from another key', async () => {
    const list = await listOf({ prunedBefore: now });
    expect(verifyList(list, storeKey, storeId).info.prunedBefore).toBe(now);
    expect(verifyList(list, storeKey, '9'.repeat(64)).reason).toBe('other-store');
    expect(verifyList(list, devicePub, storeId).reason).toBe('signature');
    const { sig: _, ...unsigned } = list;
    expect(verifyList(unsigned, storeKey, storeId).reason).toBe('shape');
  });

  it.each([
    ['the same seq with one more id', { seq: 5, revoked: [ids[0], ids[1], ids[2]] }, 'kept'],
    ['an older seq', { seq: 4 }, 'kept'],
    ['a newer seq at the same time', { seq: 6 }, 'accepted'],
    ['a newer seq issued earlier', { seq: 6, issuedAt: now - 1 }, 'rollback'],
    ['a lower prunedBefore', { seq: 6, prunedBefore: 9 }, 'rollback'],
    ['a dropped id at the same prunedBefore', { seq: 6, revoked: [ids[0]] }, 'shrunk'],
    ['one more id', { seq: 6, revoked: [ids[0], ids[1], ids[2]] }, 'accepted'],
    ['a dropped id with prunedBefore raised', { seq: 6, revoked: [ids[0]], prunedBefore: 11 }, 'accepted'],
  ])('against a held list, takes %s as %s', async (_, changes, outcome) => {
    const held = await listOf({ revoked: [ids[0], ids[1]], prunedBefore: 10 });
    const offered = await listOf({ revoked: [ids[0], ids[1]], prunedBefore: 10, ...changes });
    const got = acceptList(held, offered, storeKey, storeId);
    expect(got.outcome === 'refused' ? got.reason : got.outcome).toBe(outcome);
  });

  it('takes a first list over a held one that fails', async () => {
    const offered = await listOf({ seq: 1 });
    expect(acceptList({ broken: true }, offered, storeKey, storeId).outcome).toBe('accepted');
  });
});
