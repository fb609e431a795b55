// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { STATE_KEY, applyBundle, createLists, emptyState, httpSource } from '../src/main/market-lists.js';
import { bundle, edKey, memoryStorage, schedule, signPart, transition } from './harness/market-fixtures.js';

const listKey = edKey('list key one');
const second = edKey('list key two');
const third = edKey('list key three');
const creatorKey = edKey('creator lists');
const feeKey = edKey('fee lists');
const KEYS = { list: [listKey.trusted()], creator: [creatorKey.trusted()], fee: [feeKey.trusted()] };
const NOW = Date.parse('2026-12-20T00:00:00Z');
const HOUR = 3600000;

const allow = signPart('creatorAllowlist', { format: 'sw-creator-allowlist', version: 1, entries: [] }, creatorKey);
const deny = signPart('creatorDenylist', { format: 'sw-creator-denylist', version: 1, entries: [{ kind: 'asset', value: 'SW.M.BAD', reason: 'scam', addedAt: '2026-12-01T00:00:00Z' }] }, creatorKey);
const fees = signPart('feeSchedule', schedule(), feeKey);
const PARTS = { creatorAllowlist: allow, creatorDenylist: deny, feeSchedule: fees };
const iso = (ms) => new Date(ms).toISOString();

function apply(text, state = emptyState(), now = NOW) {
  return applyBundle(text, state, { listKeys: KEYS.list, builtin: { creator: KEYS.creator, fee: KEYS.fee }, now });
}

function stored(text, sequence) {
  return { ...emptyState(), sequenceFloor: sequence, bundle: text };
}

describe('a build without list keys', () => {
  it('offers no refresh and answers the built-in lists', () => {
    const get = vi.fn();
    const lists = createLists({ keys: {}, sources: [{ id: 'x', get }], storage: memoryStorage() });
    expect(lists.refresh).toBeUndefined();
    expect(lists.current()).toMatchObject({ source: 'builtin', allowlist: null, denylist: null, feeSchedule: null, say: '기본 목록을 쓰고 있어요(받은 최신 목록 없음).' });
    expect(get).not.toHaveBeenCalled();
  });
});

describe('applying a bundle', () => {
  it('applies a signed bundle and puts its parts in force', async () => {
    const storage = memoryStorage();
    const text = bundle({ key: listKey, sequence: 3, parts: PARTS });
    const lists = createLists({ keys: KEYS, sources: [{ id: 'http:x', get: async () => text }], storage, now: () => NOW });
    const r = await lists.refresh();
    expect(r).toMatchObject({ applied: true, changed: true, tried: [{ source: 'http:x', reason: 'ok' }] });
    expect(JSON.parse(storage.getItem(STATE_KEY))).toMatchObject({ sequenceFloor: 3, bundle: text });
    const now = lists.current();
    expect(now).toMatchObject({ source: 'update', sequence: 3, say: '최신 목록 3번을 쓰고 있어요.' });
    expect(now.denylist.entries[0].value).toBe('SW.M.BAD');
    expect(now.feeSchedule.scheduleId).toBe('sw-market');
  });

  it('counts the same sequence and body as applied but unchanged, and another body as a conflict', () => {
    const text = bundle({ key: listKey, sequence: 5, parts: PARTS });
    expect(apply(text, stored(text, 5))).toMatchObject({ ok: true, changed: false });
    const other = bundle({ key: listKey, sequence: 5, parts: { ...PARTS, creatorDenylist: null } });
    expect(apply(other, stored(text, 5))).toMatchObject({ ok: false, reason: 'same-sequence-different' });
  });

  it('refuses an older bundle once a newer one was seen, however well signed', () => {
    const newer = bundle({ key: listKey, sequence: 9, parts: PARTS });
    const older = bundle({ key: listKey, sequence: 8, parts: PARTS });
    expect(apply(older, stored(newer, 9))).toEqual({ ok: false, reason: 'rollback', detail: '8 < 9' });
  });

  it.each([
    ['valid for exactly 180 days', NOW - HOUR, NOW - HOUR + 4320 * HOUR, true, null],
    ['valid for 180 days and a millisecond', NOW - HOUR, NOW - HOUR + 4320 * HOUR + 1, false, 'lifetime'],
    ['issued 23 hours ahead', NOW + 23 * HOUR, NOW + 48 * HOUR, true, null],
    ['issued 25 hours ahead', NOW + 25 * HOUR, NOW + 48 * HOUR, false, 'not-yet-valid'],
    ['expired', NOW - 48 * HOUR, NOW, false, 'expired'],
    ['expiring before it was issued', NOW + HOUR, NOW + HOUR, false, 'lifetime'],
  ])('%s', (_, issued, expires, ok, reason) => {
    const r = apply(bundle({ key: listKey, sequence: 2, issuedAt: iso(issued), expiresAt: iso(expires), parts: PARTS }));
    expect(r.ok).toBe(ok);
    if (reason) expect(r.reason).toBe(reason);
  });

  it('refuses a bundle signed by a key it does not trust, or doctored after signing', () => {
    expect(apply(bundle({ key: second, parts: PARTS }))).toMatchObject({ ok: false, reason: 'unknown-key' });
    const text = JSON.parse(bundle({ key: listKey, sequence: 2, parts: PARTS }));
    text.body.sequence = 3;
    expect(apply(JSON.stringify(text))).toMatchObject({ ok: false, reason: 'signature' });
  });

  it('fails "part-hash" for a part altered after signing, even when its own signature is valid', () => {
    const text = JSON.parse(bundle({ key: listKey, sequence: 2, parts: PARTS }));
    // A validly signed but different allowlist in place of the hashed one.
    text.parts.creatorAllowlist = signPart('creatorAllowlist', { format: 'sw-creator-allowlist', version: 1, entries: [] }, creatorKey, { listVersion: 2 });
    expect(apply(JSON.stringify(text))).toEqual({ ok: false, reason: 'part-hash', detail: 'creatorAllowlist' });
  });

  it("reports a part whose own signature fails with the part's name", () => {
    const forged = signPart('creatorAllowlist', allow.doc, edKey('not a creator key'));
    const r = apply(bundle({ key: listKey, sequence: 2, parts: { ...PARTS, creatorAllowlist: forged } }));
    expect(r).toEqual({ ok: false, reason: 'part-invalid', detail: 'creatorAllowlist: allowlist-signature: unknown-key' });
  });

  it.each([
    ['not JSON', '{', 'not-json'],
    ['a stray key', (t) => ({ ...t, extra: 1 }), 'shape'],
    ['a time without its "Z"', (t) => ({ ...t, body: { ...t.body, issuedAt: '2026-12-10T00:00:00' } }), 'shape'],
    ['a fee schedule in one table only', (t) => ({ ...t, parts: { ...t.parts, feeSchedule: undefined } }), 'shape'],
  ])('refuses %s', (_, edit, reason) => {
    const base = JSON.parse(bundle({ key: listKey, sequence: 2, parts: PARTS }));
    const text = typeof edit === 'string' ? edit : JSON.stringify(edit(base));
    expect(apply(text).reason).toBe(reason);
  });
});

describe('key transitions', () => {
  const add2 = transition(1, second, [second, listKey]);

  it('let a new key sign once an old key vouched for it, and keep working after the old key retires', () => {
    const storage = memoryStorage();
    const first = bundle({ key: second, sequence: 2, parts: PARTS, transitions: [transition(1, second, [second, listKey], { retire: [listKey.keyId] })] });
    const r = apply(first);
    expect(r).toMatchObject({ ok: true, changed: true });
    storage.setItem(STATE_KEY, JSON.stringify(r.state));
    // The retired key no longer signs; the new one does, without repeating
    // the transition.
    expect(apply(bundle({ key: listKey, sequence: 3, parts: PARTS, transitions: r.state.transitions }), r.state)).toMatchObject({ reason: 'unknown-key' });
    expect(apply(bundle({ key: second, sequence: 3, parts: PARTS }), r.state)).toMatchObject({ ok: true, changed: true });
  });

  it.each([
    ['signed only by the new key', () => [transition(1, second, [second, second])], 'not-authorized'],
    ['without the new key proving itself', () => [transition(1, second, [listKey, listKey])], 'new-key-proof'],
    ['retiring every current key', () => [transition(1, second, [second, listKey], { retire: [listKey.keyId, second.keyId] })], 'retire'],
    ['with the wrong index', () => [transition(2, second, [second, listKey])], 'index'],
    ['with a single signature', () => [{ ...add2, signatures: add2.signatures.slice(0, 1) }], 'signatures'],
  ])('refuses a transition %s', (_, transitions, detail) => {
    expect(apply(bundle({ key: listKey, sequence: 2, parts: PARTS, transitions: transitions() }))).toMatchObject({ ok: false, reason: 'transition', detail });
  });

  it('refuses to add a retired key again', () => {
    const retireOld = transition(1, second, [second, listKey], { retire: [listKey.keyId] });
    const back = transition(2, listKey, [listKey, second]);
    expect(apply(bundle({ key: second, sequence: 2, parts: PARTS, transitions: [retireOld, back] }))).toMatchObject({ reason: 'transition', detail: 'resurrect' });
  });

  it('refuses a bundle that rewrites a transition already trusted', () => {
    const r = apply(bundle({ key: listKey, sequence: 2, parts: PARTS, transitions: [add2] }));
    const rewritten = transition(1, third, [third, listKey]);
    expect(apply(bundle({ key: listKey, sequence: 3, parts: PARTS, transitions: [rewritten] }), r.state)).toEqual({ ok: false, reason: 'transition', detail: 'fork' });
  });
});

describe('the lists in force', () => {
  it('after expiry keep the blocks and the fee schedule but drop the allowlist', () => {
    const storage = memoryStorage();
    const text = bundle({ key: listKey, sequence: 4, issuedAt: '2026-12-01T00:00:00Z', expiresAt: '2026-12-15T00:00:00Z', parts: PARTS });
    storage.setItem(STATE_KEY, JSON.stringify(stored(text, 4)));
    const now = createLists({ keys: KEYS, storage, now: () => NOW }).current();
    expect(now).toMatchObject({ source: 'expired', allowlist: null, sequence: 4 });
    expect(now.denylist.entries).toHaveLength(1);
    expect(now.feeSchedule.scheduleId).toBe('sw-market');
    expect(now.say).toBe('최신 목록(4번)의 기한이 지났어요. 「검증됨」은 기본 목록으로 돌아가고, 차단과 수수료 일정은 그대로 지켜요. 새 목록을 받으면 다시 적용해요.');
  });

  it('fall back to the built-in lists when the stored state is damaged or no longer verifies', () => {
    for (const raw of ['{', JSON.stringify({ format: 'sw-signed-lists-state', version: 1, sequenceFloor: -1, transitions: [], bundle: null }), JSON.stringify(stored('{"x":1}', 1))]) {
      const storage = memoryStorage({ [STATE_KEY]: raw });
      expect(createLists({ keys: KEYS, storage, now: () => NOW }).current().source).toBe('builtin');
    }
  });

  it('leave the state as it was after a failed refresh, and record each source', async () => {
    const storage = memoryStorage();
    const sources = [
      { id: 'a', get: async () => Promise.reject(new Error('http 404')) },
      { id: 'b', get: async () => bundle({ key: second, parts: PARTS }) },
    ];
    const r = await createLists({ keys: KEYS, sources, storage, now: () => NOW }).refresh();
    expect(r).toMatchObject({ applied: false, tried: [{ source: 'a', reason: 'network', detail: 'http 404' }, { source: 'b', reason: 'unknown-key' }] });
    expect(storage.getItem(STATE_KEY)).toBeNull();
  });
});

describe('the lists source', () => {
  it('takes https, or http on the loopback names only', () => {
    expect(httpSource('https://maker.example/lists/signed-lists.json', vi.fn()).id).toBe('http:https://maker.example/lists/signed-lists.json');
    expect(() => httpSource('http://127.0.0.1:9/lists/signed-lists.json', vi.fn())).not.toThrow();
    expect(() => httpSource('http://maker.example/lists/signed-lists.json', vi.fn())).toThrow('https only');
  });

  it('fails on a bad status and gives up on a native call that never answers', async () => {
    const status = httpSource('https://m.example/l', async () => ({ ok: false, status: 302, text: '' }));
    await expect(status.get()).rejects.toThrow('http 302');
    vi.useFakeTimers();
    try {
      const stuck = httpSource('https://m.example/l', () => new Promise(() => {}));
      const got = stuck.get();
      const seen = expect(got).rejects.toThrow('timeout');
      await vi.advanceTimersByTimeAsync(15050);
      await seen;
    } finally {
      vi.useRealTimers();
    }
  });
});
