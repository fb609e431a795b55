// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { schnorr } from '@noble/curves/secp256k1.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { conversationKey, decrypt, encrypt, giftWrap, unwrap } from '../../src/wallet/nip44.js';
import { signEvent } from '../../src/wallet/nostr.js';
import { oracle } from '../support/oracle.js';

// Key stretching and local sockets take their time on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const person = () => { const secret = schnorr.utils.randomSecretKey(); return { secret, pubkey: bytesToHex(schnorr.getPublicKey(secret)) }; };
const NOW = Math.floor(Date.now() / 1000);

describe('private messages', () => {
  it('encrypts byte for byte as the oracle does, for short and padded lengths', () => {
    const a = person();
    const b = person();
    const nonce = 'cd'.repeat(32);
    const texts = ['a', 'x'.repeat(33), '안녕'.repeat(200)];
    const want = oracle('giftwrap.mjs', { encrypt: texts.map((text) => ({ sk: bytesToHex(a.secret), pub: b.pubkey, text, nonce })) }).encrypt;
    const nonceBytes = new Uint8Array(32).fill(0xcd);
    expect(texts.map((t) => encrypt(t, conversationKey(a.secret, b.pubkey), nonceBytes))).toEqual(want);
    expect(decrypt(want[2], conversationKey(b.secret, a.pubkey))).toBe(texts[2]);
  });

  it('opens a message the oracle wrapped, and the oracle opens ours', () => {
    const a = person();
    const b = person();
    const theirs = oracle('giftwrap.mjs', { wrap: [{ sk: bytesToHex(a.secret), to: b.pubkey, text: '<b>문의</b>' }] }).wrap[0];
    expect(unwrap(b, theirs)).toMatchObject({ peer: a.pubkey, from: a.pubkey, text: '<b>문의</b>' });
    const ours = giftWrap(b, a.pubkey, '답장', NOW);
    expect(ours.created_at).toBeLessThanOrEqual(NOW);
    expect(ours.created_at).toBeGreaterThanOrEqual(NOW - 172800);
    const opened = oracle('giftwrap.mjs', { unwrap: [{ sk: bytesToHex(a.secret), event: ours }] }).unwrap[0];
    expect(opened).toMatchObject({ kind: 14, pubkey: b.pubkey, content: '답장', tags: [['p', a.pubkey]] });
  });

  it("keeps the sender's own copy under the other party", () => {
    const a = person();
    const b = person();
    const copy = giftWrap(a, b.pubkey, 'hi', NOW, a.pubkey);
    expect(unwrap(a, copy)).toMatchObject({ peer: b.pubkey, from: a.pubkey });
    expect(unwrap(b, copy)).toBeNull();
  });

  it('drops a wrap whose seal is not signed by the rumour author, or that is damaged', () => {
    const a = person();
    const b = person();
    const mallory = person();
    // Mallory seals a rumour that claims to come from a.
    const rumour = { pubkey: a.pubkey, created_at: NOW, kind: 14, tags: [['p', b.pubkey]], content: 'send coins', id: '00'.repeat(32) };
    const seal = signEvent(mallory.secret, { kind: 13, tags: [], created_at: NOW, content: encrypt(JSON.stringify(rumour), conversationKey(mallory.secret, b.pubkey)) });
    const once = person();
    const forged = signEvent(once.secret, { kind: 1059, tags: [['p', b.pubkey]], created_at: NOW, content: encrypt(JSON.stringify(seal), conversationKey(once.secret, b.pubkey)) });
    expect(unwrap(b, forged)).toBeNull();
    const good = giftWrap(mallory, b.pubkey, 'x', NOW);
    expect(unwrap(b, good)).not.toBeNull();
    expect(unwrap(b, { ...good, content: good.content.slice(0, -4) + 'AAAA' })).toBeNull();
    expect(unwrap(b, { ...good, kind: 4 })).toBeNull();
    expect(unwrap(a, good)).toBeNull();
  });
});
