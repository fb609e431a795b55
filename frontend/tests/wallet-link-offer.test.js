// @vitest-environment node
// The wallet link's offer text, its reader and the confirmation code. The
// keys and addresses in wallet-link-oracle.json come from tests/oracle/xpub.mjs
// and hdaddress.mjs (@scure/bip39 seed, private derivation of m/44'/175'/N'
// and m/44'/175'/0'/0/i) for the words "legal winner …".
import { describe, expect, it } from 'vitest';
import { HDKey } from '@scure/bip32';
import { sha256 } from '@noble/hashes/sha2.js';
import oracle from './wallet-link-oracle.json';
import { canonical, codeOfDigest, confirmCode, encodeOffer, parseOffer, receiveAddress } from '../src/main/wallet-link-offer.js';

const NOW = 1_766_000_000_000;
const DESK = 'a1'.repeat(32);
const NONCE = '0f'.repeat(32);
const PHONE = '5e'.repeat(32);

const offer = (over = {}) => ({
  v: 1,
  chain: 'rvn-main',
  account: 0,
  desktopKey: DESK,
  name: '데스크탑 지갑',
  xpub: oracle.xpub0,
  firstAddress: oracle.address0,
  nonce: NONCE,
  expires: NOW + 60_000,
  ...over,
});

// The QR text of any JSON text, as the phone decodes it: URL-safe Base64 of
// the UTF-8 bytes, no padding.
const qrOf = (json) => 'SWWL1.' + Buffer.from(json, 'utf8').toString('base64url');

describe('canonical text', () => {
  it.each([
    ['sorts keys and drops white space', { b: 1, a: [true, null, 'x'] }, '{"a":[true,null,"x"],"b":1}'],
    ['writes a line feed in a key as backslash n', { 'a\nb': 0 }, '{"a\\nb":0}'],
    ['leaves an accented letter unescaped', { é: 'é' }, '{"é":"é"}'],
    ['writes other control characters as \\u00 and lower-case hex', { k: '\u001f\u0008' }, '{"k":"\\u001f\\b"}'],
    ['escapes quotation marks and backslashes', { k: '"\\' }, '{"k":"\\"\\\\"}'],
    ['orders keys by their UTF-8 bytes, not by UTF-16 units', { '\u{10000}': 1, '\uffff': 2 }, '{"\uffff":2,"\u{10000}":1}'],
    ['keeps the largest safe integer', { n: 2 ** 53 - 1 }, '{"n":9007199254740991}'],
  ])('%s', (_, value, text) => {
    expect(canonical(value)).toBe(text);
  });

  it.each([
    ['a number with a fraction', { n: 1.5 }],
    ['a number beyond 2^53 - 1', { n: 2 ** 53 }],
    ['a lone surrogate', { k: '\ud800' }],
  ])('has none for %s', (_, value) => {
    expect(canonical({ outer: value })).toBeNull();
  });
});

describe('the offer text', () => {
  it('is SWWL1. and the unpadded URL-safe Base64 of the canonical JSON', () => {
    const json =
      `{"account":0,"chain":"rvn-main","desktopKey":"${DESK}","expires":${NOW + 60_000},` +
      `"firstAddress":"${oracle.address0}","name":"데스크탑 지갑","nonce":"${NONCE}","v":1,"xpub":"${oracle.xpub0}"}`;
    const text = encodeOffer(offer());
    expect(text).toBe(qrOf(json));
    expect(text).not.toMatch(/[=+/]/);
  });

  it('reads back to the same nine members', () => {
    const got = parseOffer(encodeOffer(offer()), NOW);
    expect(got).toEqual({ ok: true, offer: offer() });
  });
});

describe('reading an offer text', () => {
  it.each([
    ['another prefix', 'SWWL2.' + encodeOffer(offer()).slice(6), 'link-offer'],
    ['text that is not Base64', 'SWWL1.@@@', 'link-offer'],
    ['JSON that is an array', qrOf('[1]'), 'link-offer'],
    ['a tenth member', encodeOffer({ ...offer(), extra: 1 }), 'link-offer'],
    ['a missing member', encodeOffer((({ nonce, ...rest }) => rest)(offer())), 'link-offer'],
    ['"v" 2', encodeOffer(offer({ v: 2 })), 'link-offer'],
    ['another chain', encodeOffer(offer({ chain: 'rvn-test' })), 'link-offer'],
    ['account 1', encodeOffer(offer({ account: 1 })), 'link-offer'],
    ['a desktop key in upper case', encodeOffer(offer({ desktopKey: 'A1'.repeat(32) })), 'link-offer'],
    ['a short nonce', encodeOffer(offer({ nonce: '0f'.repeat(31) })), 'link-offer'],
    ['a blank name', encodeOffer(offer({ name: '   ' })), 'link-offer'],
    ['a name of 41 characters', encodeOffer(offer({ name: 'a'.repeat(41) })), 'link-offer'],
    // 40 characters that the desk's name cleaning keeps, but 80 UTF-16 units.
    ['a name of 40 emoji', encodeOffer(offer({ name: '😀'.repeat(40) })), 'link-offer'],
    ['a key that is not an xpub', encodeOffer(offer({ xpub: 'tpub' + oracle.xpub0.slice(4) })), 'link-offer'],
    ['a key longer than 120 characters', encodeOffer(offer({ xpub: oracle.xpub0 + 'x'.repeat(10) })), 'link-offer'],
    ['the key of account 1', encodeOffer(offer({ xpub: oracle.xpub1 })), 'link-offer'],
    ['a key one level deeper', encodeOffer(offer({ xpub: HDKey.fromExtendedKey(oracle.xpub0).deriveChild(0).publicExtendedKey })), 'link-offer'],
    ['an expiry in the past', encodeOffer(offer({ expires: NOW - 1 })), 'link-expired'],
    ['an expiry beyond 65 seconds', encodeOffer(offer({ expires: NOW + 65_001 })), 'link-expired'],
    ['an expiry that is not an integer', encodeOffer(offer({ expires: String(NOW) })), 'link-expired'],
    ['the second address as the first', encodeOffer(offer({ firstAddress: oracle.address1 })), 'link-address'],
  ])('refuses %s', (_, text, error) => {
    expect(parseOffer(text, NOW)).toEqual({ ok: false, error });
  });

  it.each([
    ['an expiry of now', NOW],
    ['an expiry of now + 65 seconds', NOW + 65_000],
  ])('takes %s', (_, expires) => {
    expect(parseOffer(encodeOffer(offer({ expires })), NOW).ok).toBe(true);
  });

  it('takes a name of 40 characters', () => {
    expect(parseOffer(encodeOffer(offer({ name: 'a'.repeat(40) })), NOW).ok).toBe(true);
  });

  it('takes a text of 2 000 characters and refuses one of 2 001', () => {
    // White space inside the JSON is allowed, so the same offer can be made
    // as long as wanted: 1 495 bytes give 1 994 Base64 characters.
    const json = canonical(offer());
    const padded = (bytes) => json.slice(0, -1) + ' '.repeat(bytes - Buffer.byteLength(json)) + '}';
    expect(qrOf(padded(1495))).toHaveLength(2000);
    expect(parseOffer(qrOf(padded(1495)), NOW).ok).toBe(true);
    expect(qrOf(padded(1496))).toHaveLength(2001);
    expect(parseOffer(qrOf(padded(1496)), NOW)).toEqual({ ok: false, error: 'link-offer' });
  });

  it('derives the first receive address of the account key', () => {
    expect(receiveAddress(oracle.xpub0, 0)).toBe(oracle.address0);
    expect(receiveAddress(oracle.xpub0, 1)).toBe(oracle.address1);
  });
});

describe('the confirmation code', () => {
  it('is six digits with leading zeros: 00 00 00 2A gives 000042', () => {
    expect(codeOfDigest(Uint8Array.from([0, 0, 0, 0x2a, 0xff, 0xff]))).toBe('000042');
  });

  it('reads the first four bytes big-endian, modulo 1 000 000', () => {
    // 0xFFFFFFFF = 4 294 967 295
    expect(codeOfDigest(Uint8Array.from([0xff, 0xff, 0xff, 0xff]))).toBe('967295');
  });

  it('is the code-kind digest of the seven members the link binds', () => {
    const text =
      `sablewick-wallet-link-v1|code|{"chain":"rvn-main","desktopKey":"${DESK}","firstAddress":"${oracle.address0}",` +
      `"nonce":"${NONCE}","path":"m/44'/175'/0'","phoneKey":"${PHONE}","xpub":"${oracle.xpub0}"}`;
    const d = sha256(new TextEncoder().encode(text));
    const expected = String((((d[0] << 24) >>> 0) + d[1] * 65536 + d[2] * 256 + d[3]) % 1e6).padStart(6, '0');
    expect(confirmCode(offer(), PHONE)).toBe(expected);
    // The name and the expiry are not part of it.
    expect(confirmCode(offer({ name: '다른 이름', expires: 5 }), PHONE)).toBe(expected);
  });

  it.each([
    ['a phone key in upper case', '5E'.repeat(32)],
    ['a short phone key', '5e'.repeat(31)],
    ['no phone key', undefined],
  ])('is none for %s', (_, key) => {
    expect(confirmCode(offer(), key)).toBeNull();
  });
});
