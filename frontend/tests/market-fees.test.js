// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { feeAt, feeLines, feePolicyOk, isAddress, isProductName, readRvn, rvnText, split, strictCanonical, verifyPart } from '../src/main/market-fees.js';
import { address, canon, edKey, schedule, shaHex, signPart } from './harness/market-fixtures.js';

const maker = edKey('creator lists');
const SELLER = { address: address('seller').address, receivingAddress: address('seller-receiving').address };
const RVN = (n) => String(BigInt(Math.round(n * 1e8)));

describe('the price split', () => {
  it.each([
    ['1 RVN at 500 bps', RVN(1), 500, { feeAtoms: '5000000', sellerAtoms: '95000000' }],
    ['0.00002 RVN at 500 bps takes the minimum fee', '2000', 500, { feeAtoms: '1000', sellerAtoms: '1000' }],
    ['0.00001999 RVN leaves the seller too little', '1999', 500, { error: 'price-too-small' }],
    ['a rate rounds the fee up', '100001', 100, { feeAtoms: '1001', sellerAtoms: '99000' }],
    ['no fee at 0 bps', '50000', 0, { feeAtoms: '0', sellerAtoms: '50000' }],
    ['a rate above 1500 bps', RVN(1), 1501, { error: 'fee-bps' }],
    ['a price that is not an integer', '1.5', 500, { error: 'price-format' }],
    ['a price of zero', '0', 500, { error: 'price-format' }],
  ])('%s', (_, price, bps, want) => {
    expect(split(price, bps)).toMatchObject(want);
  });

  it('splits prices past the exact range of a double', () => {
    // 90,071,992.54740993 RVN: one atom above 2^53.
    expect(split('9007199254740993', 500)).toMatchObject({ feeAtoms: '450359962737050', sellerAtoms: '8556839292003943' });
  });
});

describe('the fee at a height', () => {
  const s = schedule({ founders: { bps: 100, blocks: 50, sellers: [SELLER.address] } });
  const other = { address: address('other').address, receivingAddress: address('other-r').address };

  it('is free up to the last free block and names the first paid block as the next change', () => {
    expect(feeAt(s, 'music', other, 1099, RVN(1))).toMatchObject({ bps: 0, reason: 'free', nextChange: { height: 1100, bps: 500 } });
    expect(feeAt(s, 'music', other, 1100, RVN(1))).toMatchObject({ bps: 500, reason: 'base', nextChange: null });
  });

  it('refuses a sale before the launch', () => {
    expect(feeAt(s, 'music', other, 999, RVN(1))).toEqual({ error: 'before-launch' });
  });

  it("gives a founder's rate only for the founders' blocks after the free period", () => {
    expect(feeAt(s, 'music', SELLER, 1149, RVN(1))).toMatchObject({ bps: 100, reason: 'founder', nextChange: { height: 1150, bps: 500 } });
    expect(feeAt(s, 'music', SELLER, 1150, RVN(1))).toMatchObject({ bps: 500, reason: 'base' });
    // The receiving address counts as the seller too.
    expect(feeAt(s, 'music', { address: other.address, receivingAddress: SELLER.address }, 1120, RVN(1))).toMatchObject({ reason: 'founder' });
  });

  it('gives a volume rate from its first height up to, not including, its last', () => {
    const v = schedule({ volume: { bps: 200, thresholdAtoms: '0', sellers: [{ address: SELLER.address, year: 2026, fromHeight: 2000, untilHeight: 2100 }] } });
    expect(feeAt(v, 'music', SELLER, 1999, RVN(1))).toMatchObject({ bps: 500, nextChange: { height: 2000, bps: 200 } });
    expect(feeAt(v, 'music', SELLER, 2000, RVN(1))).toMatchObject({ bps: 200, reason: 'volume', nextChange: { height: 2100, bps: 500 } });
    expect(feeAt(v, 'music', SELLER, 2100, RVN(1))).toMatchObject({ bps: 500, reason: 'base' });
  });

  it('applies a volume rate only when it is below the rate so far', () => {
    const v = schedule({ founders: { bps: 100, blocks: 5000, sellers: [SELLER.address] }, volume: { bps: 200, thresholdAtoms: '0', sellers: [{ address: SELLER.address, year: 2026, fromHeight: 1100, untilHeight: 9000 }] } });
    expect(feeAt(v, 'music', SELLER, 1200, RVN(1))).toMatchObject({ bps: 100, reason: 'founder' });
  });

  it('caps the rate so the fee stays within the cap, and fails when no rate fits', () => {
    expect(feeAt(s, 'music', other, 1200, RVN(20000))).toMatchObject({ bps: 250, capped: true, rawBps: 500 });
    const tiny = schedule({ rules: { '*': { freeBlocks: 0, bps: 500, founders: false, volume: false, capAtoms: '100000', freePrice: true } } });
    expect(feeAt(tiny, 'music', other, 1200, RVN(20000))).toEqual({ error: 'cap-range' });
  });

  it("lowers the rate to the allowlist entry's ceiling", () => {
    expect(feeAt(s, 'music', other, 1200, RVN(1), 300)).toMatchObject({ bps: 300, reason: 'listed-ceiling' });
  });

  it("takes the kind's own rule over the general one", () => {
    const k = schedule({ rules: { '*': schedule().rules['*'], book: { freeBlocks: 0, bps: 300, founders: false, volume: false, capAtoms: '50000000000', freePrice: true } } });
    expect(feeAt(k, 'book', other, 1000, RVN(1))).toMatchObject({ bps: 300 });
    expect(feeAt(k, 'music', other, 1000, RVN(1))).toMatchObject({ bps: 0, reason: 'free' });
  });
});

describe('the fee policy of a manifest', () => {
  it.each([
    ['the schedule form', { policy: 'sw-fee-schedule-v1', scheduleId: 'sw-market-2' }, null, 'sw-market-2'],
    ['the older form at 500 bps', { policy: 'sw-platform-fee-v4', declaredBps: 500 }, null, 'sw-market'],
    ['the older form at 400 bps without a ceiling', { policy: 'sw-platform-fee-v4', declaredBps: 400 }, null, false],
    ['the older form at 400 bps under a ceiling of 300', { policy: 'sw-platform-fee-v4', declaredBps: 400 }, 300, 'sw-market'],
    ['an extra key', { policy: 'sw-fee-schedule-v1', scheduleId: 'x', note: 1 }, null, false],
    ['a schedule id starting with "-"', { policy: 'sw-fee-schedule-v1', scheduleId: '-x' }, null, false],
  ])('%s', (_, fee, ceiling, want) => {
    const got = feePolicyOk(fee, ceiling);
    expect(got.ok ? got.scheduleId : false).toBe(want);
  });
});

describe('the fee lines', () => {
  const m = { price: { atoms: RVN(1) }, creator: { receivingAddress: SELLER.receivingAddress } };
  it('say where the money goes', () => {
    expect(feeLines(m, 250).lines).toEqual([`판매자에게 0.975 RVN (받는 주소 ${SELLER.receivingAddress})`, '세이블윅 수수료 0.025 RVN (2.5%)', '합계 1 RVN + 네트워크 수수료']);
    expect(feeLines(m, 0).lines[1]).toBe('세이블윅 수수료 0 RVN (0% — 수수료 출력 없음, 메모에 구매 기록은 남아요)');
    expect(feeLines({ price: null }, 500)).toBeNull();
  });
});

describe('names, addresses and amounts', () => {
  it.each([
    ['SW.M.FOREST', true],
    ['SW.G.MY_GAME.PART2', true],
    ['SW.M.', false],
    ['SW.M.A..B', false],
    ['SW.M.A._B', false],
    ['SW.M.AB_', false],
    ['SW.M._AB', false],
    ['SW.M.RVN', false],
    ['SW.M.X.DIRAD', false],
    ['SW.Q.FOREST', false],
    ['SW.M.FOREST!', false],
    ['SW.M.forest', false],
    ['SW.M.ABCDEFGHIJKLMNOPQRSTUVWXYZ', false],
  ])('product name %s: %s', (name, ok) => {
    expect(isProductName(name)).toBe(ok);
  });

  it('checks an address by its checksum and version', () => {
    const good = address('a').address;
    expect(isAddress(good)).toBe(true);
    expect(isAddress(good, true)).toBe(good.length === 34);
    const flipped = good.slice(0, -1) + (good.endsWith('a') ? 'b' : 'a');
    expect(isAddress(flipped)).toBe(false);
    expect(isAddress('1BoatSLRHtKNngkdXEeobR76b53LETtpyT')).toBe(false);
  });

  it('reads and writes RVN texts', () => {
    expect([readRvn(' 1.5 '), readRvn('12345678901.12345678'), readRvn('1.123456789'), readRvn('1e3'), readRvn('-1'), readRvn('123456789012')]).toEqual([
      '150000000',
      '1234567890112345678',
      null,
      null,
      null,
      null,
    ]);
    expect([rvnText('150000000'), rvnText('30000000000'), rvnText('1000')]).toEqual(['1.5', '300', '0.00001']);
  });

  it('has no strict canonical form for a fraction or a number past 2^53', () => {
    expect(strictCanonical({ b: 1, a: [true, null, 'x'] })).toBe('{"a":[true,null,"x"],"b":1}');
    expect(strictCanonical({ a: 1.5 })).toBeNull();
    expect(strictCanonical({ a: 2 ** 53 })).toBeNull();
  });
});

describe('the signed part documents', () => {
  const keys = [maker.trusted()];
  const allow = { format: 'sw-creator-allowlist', version: 1, entries: [] };

  it('verify when signed by a known key, and fail on each kind of doctoring', () => {
    const good = signPart('creatorAllowlist', allow, maker);
    expect(verifyPart('creatorAllowlist', good.doc, good.signature, keys)).toEqual({ doc: allow });
    const other = edKey('stranger');
    const stranger = signPart('creatorAllowlist', allow, other);
    expect(verifyPart('creatorAllowlist', stranger.doc, stranger.signature, keys).message).toBe('allowlist-signature: unknown-key');
    const edited = signPart('creatorAllowlist', allow, maker);
    edited.signature.listVersion = 2;
    expect(verifyPart('creatorAllowlist', edited.doc, edited.signature, keys).error).toBe('allowlist-signature');
  });

  it('fails "invalid" when the digest does not match the document, though the signature over the text is valid', () => {
    const part = signPart('creatorAllowlist', allow, maker, { docSha256: shaHex('{}') });
    expect(verifyPart('creatorAllowlist', part.doc, part.signature, keys).message).toBe('allowlist-signature: invalid');
  });

  it('refuses a fee schedule that names the market fee address as a founder', () => {
    const fee = address('market fee').address;
    const part = signPart('feeSchedule', schedule({ founders: { bps: 100, blocks: 10, sellers: [fee] } }), maker);
    expect(verifyPart('feeSchedule', part.doc, part.signature, keys, { feeAddress: fee }).error).toBe('schedule-shape');
    expect(verifyPart('feeSchedule', part.doc, part.signature, keys, { feeAddress: address('else').address }).doc).toBeDefined();
  });

  it('refuses documents out of shape once the signature holds', () => {
    const dup = signPart('creatorDenylist', { format: 'sw-creator-denylist', version: 1, entries: [
      { kind: 'asset', value: 'SW.M.FOREST', reason: 'scam', addedAt: '2026-12-01T00:00:00Z' },
      { kind: 'asset', value: 'SW.M.FOREST', reason: 'other', addedAt: '2026-12-02T00:00:00Z' },
    ] }, maker);
    expect(verifyPart('creatorDenylist', dup.doc, dup.signature, keys).error).toBe('allowlist-shape');
    const badRule = signPart('feeSchedule', schedule({ rules: { '*': { ...schedule().rules['*'], bps: 501 } } }), maker);
    expect(verifyPart('feeSchedule', badRule.doc, badRule.signature, keys).error).toBe('schedule-shape');
  });

  it('hashes the same canonical text the maker signed', () => {
    const doc = { version: 1, format: 'sw-creator-allowlist', entries: [] };
    expect(canon(doc)).toBe(strictCanonical(doc));
  });
});
