// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { allLookalikes, autoCheck, editDistance, listProducts, lookalikes, paymentEligibility, readManifest, signerAddress, skeleton } from '../src/main/market-listings.js';
import { address, allowEntry, cidOf, musicManifest, shaHex, verifyCreatorSignature } from './harness/market-fixtures.js';

const NOW = Date.parse('2026-12-20T00:00:00Z');
const CID = cidOf('manifest1');

function chain(...items) {
  const assets = items.map(([name, m, cid = CID]) => ({ name, ipfs_hash: cid, m }));
  const byCid = new Map(items.map(([, m, cid = CID]) => [cid, m?.bytes ?? null]));
  return { assets: assets.map(({ name, ipfs_hash }) => ({ name, ipfs_hash })), fetch: vi.fn(async (cid) => byCid.get(cid) ?? null) };
}

describe('the creator manifest', () => {
  it('verifies a manifest signed with bitcoinjs-message', () => {
    const m = musicManifest();
    expect(verifyCreatorSignature(m.message, m.manifest.creator.address, m.manifest.signature.value)).toBe(true);
    expect(signerAddress(m.message, m.manifest.signature.value)).toBe(m.manifest.creator.address);
    expect(readManifest(m.bytes, 'SW.M.FOREST')).toMatchObject({ sha256: shaHex(m.bytes) });
  });

  it.each([
    ['a title changed after signing', (m) => ({ ...m, title: '다른 노래' })],
    ['a signature by another key', (m) => ({ ...m, signature: { ...m.signature, value: musicManifest({ creator: address('thief') }).manifest.signature.value } })],
    ['a receiving address swapped after signing', (m) => ({ ...m, creator: { ...m.creator, receivingAddress: address('swapped').address } })],
  ])('refuses %s', (_, edit) => {
    const m = musicManifest();
    const doctored = edit(m.manifest);
    const bytes = new TextEncoder().encode(JSON.stringify(sortDeep(doctored)));
    expect(readManifest(bytes, 'SW.M.FOREST')).toBeNull();
  });

  it('refuses the right manifest re-encoded with other white space, or listed under another name', () => {
    const m = musicManifest();
    expect(readManifest(new TextEncoder().encode(JSON.stringify(sortDeep(m.manifest), null, 1)), 'SW.M.FOREST')).toBeNull();
    expect(readManifest(m.bytes, 'SW.M.FOREST2')).toBeNull();
  });

  it.each([
    ['a file with a ".." segment', (m) => ({ ...m, files: [{ ...m.files[0], path: '../song.mp3' }] })],
    ['a media type that disagrees with the extension', (m) => ({ ...m, files: [{ ...m.files[0], mime: 'audio/ogg' }] })],
    ['a control character in the title', (m) => ({ ...m, title: '숲\u0007' })],
    ['a direction override in the description', (m) => ({ ...m, description: 'abc\u202edef' })],
    ['a preview shorter than a second', (m) => ({ ...m, details: { previewFile: 'song.mp3', previewStartMs: 0, previewEndMs: 999 } })],
    ['a price that cannot split', (m) => ({ ...m, price: { atoms: '1999' } })],
  ])('refuses %s even when signed', (_, edit) => {
    expect(readManifest(musicManifest({ edit }).bytes, 'SW.M.FOREST')).toBeNull();
  });
});

function sortDeep(v) {
  if (Array.isArray(v)) return v.map(sortDeep);
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortDeep(v[k])]));
  return v;
}

describe('the listing', () => {
  const m = musicManifest();
  const allow = (overrides) => ({ entries: [allowEntry(m, CID, overrides)] });

  it('shows a product reviewed exactly as published as verified and payable', async () => {
    const { assets, fetch } = chain(['SW.M.FOREST', m]);
    const [p] = await listProducts(assets, fetch, allow(), null, new Map(), NOW);
    expect(p).toMatchObject({ status: 'verified', badge: '검증됨', payment: true, access: 'download' });
    expect(paymentEligibility(p, true)).toEqual({ ok: true });
  });

  it('never shows owner tokens, newer content identifiers, denied names or denied creators', async () => {
    const { assets, fetch } = chain(['SW.M.FOREST!', m], ['SW.M.FOREST', m, 'bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi'], ['SW.M.OTHER', m]);
    expect(await listProducts(assets, fetch, null, null, new Map(), NOW)).toEqual([]);
    const shown = chain(['SW.M.FOREST', m]);
    expect(await listProducts(shown.assets, shown.fetch, null, { entries: [{ kind: 'asset', value: 'SW.M.FOREST' }] }, new Map(), NOW)).toEqual([]);
    expect(await listProducts(shown.assets, shown.fetch, null, { entries: [{ kind: 'creator', value: m.manifest.creator.receivingAddress }] }, new Map(), NOW)).toEqual([]);
  });

  it('marks a reviewed product whose manifest changed, and keeps a suspended one unverified after a passing check', async () => {
    const { assets, fetch } = chain(['SW.M.FOREST', m]);
    const [changed] = await listProducts(assets, fetch, allow({ manifestSha256: shaHex('older') }), null, new Map(), NOW);
    expect(changed).toMatchObject({ status: 'unverified', reason: 'changed-since-review' });
    const pass = new Map([['SW.M.FOREST', { status: 'pass', problems: [], warnings: [] }]]);
    const [suspended] = await listProducts(assets, fetch, allow({ status: 'suspended' }), null, pass, NOW);
    expect(suspended).toMatchObject({ status: 'unverified', reason: 'suspended', payment: false, access: 'external-link-only' });
  });

  it('makes a bonded candidate wait for its file check, then bonds it', async () => {
    const old = musicManifest({ edit: (x) => ({ ...x, fee: { policy: 'sw-platform-fee-v4', declaredBps: 500 } }) });
    const { assets, fetch } = chain(['SW.M.FOREST', old]);
    const [pending] = await listProducts(assets, fetch, null, null, new Map(), NOW);
    expect(pending).toMatchObject({ status: 'unverified', bondBlockers: ['auto-check-pending'] });
    const [bonded] = await listProducts(assets, fetch, null, null, new Map([['SW.M.FOREST', { status: 'pass' }]]), NOW);
    expect(bonded).toMatchObject({ status: 'bonded', badge: '보증 · 미검증', payment: true });
    // Only verified products may be paid while only those are allowed.
    expect(paymentEligibility(bonded, true)).toEqual({ ok: false, reason: 'not-on-payment-allowlist' });
    expect(paymentEligibility(bonded, false)).toEqual({ ok: true });
  });

  it('lists the blockers of a bond in their order', async () => {
    const pricey = musicManifest({ price: String(1001n * 100000000n), edit: (x) => ({ ...x, fee: { policy: 'sw-platform-fee-v4', declaredBps: 100 } }) });
    const { assets, fetch } = chain(['SW.M.FOREST', pricey]);
    const [p] = await listProducts(assets, fetch, null, null, new Map([['SW.M.FOREST', { status: 'fail' }]]), NOW);
    expect(p.bondBlockers).toEqual(['fee-mismatch', 'price-cap', 'auto-check-failed']);
  });

  it('sorts by tier, then by name, and finds look-alike names', async () => {
    const forest = musicManifest({ asset: 'SW.M.F0REST' });
    const other = musicManifest({ asset: 'SW.M.ZEBRA' });
    const cids = [cidOf('a'), cidOf('b'), cidOf('c')];
    const { assets, fetch } = chain(['SW.M.ZEBRA', other, cids[0]], ['SW.M.F0REST', forest, cids[1]], ['SW.M.FOREST', m, cids[2]]);
    const list = await listProducts(assets, fetch, { entries: [allowEntry(other, cids[0])] }, null, new Map(), NOW);
    expect(list.map((p) => p.asset)).toEqual(['SW.M.ZEBRA', 'SW.M.F0REST', 'SW.M.FOREST']);
    expect(list[1].lookalikes).toContain('SW.M.FOREST');
    expect(fetch.mock.calls.map(([c]) => c)).toEqual(cids);
  });
});

describe('look-alike names', () => {
  it.each([
    ['SW.M.F0REST', 'SW.M.FOREST', 'same-skeleton'],
    ['SW.M.RIVER', 'SW.M.RIVEN', 'one-letter'],
    ['SW.M.MOONLIGHTS', 'SW.M.MOONLIGHT_X', 'one-letter'],
    ['SW.M.MOONLIGHTSONG', 'SW.M.MOONLIGHTSANK', 'one-letter'],
    ['SW.M.MOONLIGHTSONG', 'SW.M.MOONLITESONG', null],
    ['SW.M.STARS', 'SW.M.DARKSTARSHINE', 'contains'],
    ['SW.M.CAT', 'SW.M.CAR', null],
    ['SW.M.ABCDEFGHIJ', 'SW.M.ABXDEFXHIJK', null],
  ])('%s and %s: %s', (a, b, reason) => {
    const found = lookalikes(a, 't1', [{ asset: b, title: 't2' }]).similar;
    expect(found[0]?.reason ?? null).toBe(reason);
    const both = allLookalikes([{ asset: a, title: 't1' }, { asset: b, title: 't2' }]);
    expect(both[0][0]?.reason ?? null).toBe(reason);
  });

  it('finds the same titles after normalising, and names that look official', () => {
    expect(lookalikes('SW.M.AAAA', 'Ｆｏｒｅｓｔ Song!', [{ asset: 'SW.M.ZZZZ', title: 'forest-song' }]).similar).toEqual([{ asset: 'SW.M.ZZZZ', reason: 'same-title' }]);
    expect(lookalikes('SW.M.SW_MUSIC', 'x', []).officialLooking).toBe(true);
    expect(lookalikes('SW.M.NICE', '세이블윅 음반', []).officialLooking).toBe(true);
    expect(lookalikes('SW.M.NICE', 'nice', []).officialLooking).toBe(false);
  });

  it('agrees with the pairwise rule on a mixed listing', () => {
    const names = ['FOREST', 'F0REST', 'FORESTS', 'DARKFOREST', 'MOONLIGHTSONG', 'MOONLITESONG', 'MOONLIGHTS0NGS', 'RIVER', 'RIVERS', 'ABC', 'ABD', 'SUNRISEOVERSEA', 'SUNRISE0VERSEA2'];
    const products = names.map((n, i) => ({ asset: `SW.M.${n}`, title: `t${i}` }));
    const fast = allLookalikes(products);
    products.forEach((p, i) => {
      const slow = lookalikes(p.asset, p.title, products).similar;
      expect(fast[i]).toEqual(slow);
    });
    expect(skeleton('SW.M.AA-B_B.88')).toBe('AB');
    expect(editDistance('KITTEN', 'SITTING', 3)).toBe(3);
  });
});

describe('the automatic file check', () => {
  const m = musicManifest();

  it('passes files that match the manifest and their extension', async () => {
    expect(await autoCheck(m.manifest, async (c) => m.files[c])).toMatchObject({ status: 'pass', problems: [] });
  });

  it.each([
    ['a file not received', async () => null, 'song.mp3: 지금 받을 수 없어요.'],
    ['a file with other bytes', async () => new Uint8Array([1, 2, 3]), 'song.mp3: 받은 내용이 매니페스트와 달라요.'],
  ])('fails %s', async (_, fetch, problem) => {
    expect(await autoCheck(m.manifest, fetch)).toMatchObject({ status: 'fail', problems: [problem] });
  });

  it('fails a file whose first bytes do not match its extension', async () => {
    const fake = new Uint8Array(Buffer.from('MZ not a song'));
    const x = musicManifest({ files: { audio: fake } });
    const got = await autoCheck(x.manifest, async () => fake);
    expect(got.status).toBe('fail');
    expect(got.problems.join(' ')).toContain('song.mp3');
  });

  it('refuses to fetch more than 400 MiB', async () => {
    const big = { ...m.manifest, files: Array.from({ length: 3 }, (_, i) => ({ ...m.manifest.files[0], path: `s${i}.mp3`, size: 150 * 1024 * 1024 })) };
    const fetch = vi.fn();
    expect(await autoCheck(big, fetch)).toMatchObject({ status: 'fail', problems: ['파일이 너무 커서 자동 점검을 하지 않았어요.'] });
    expect(fetch).not.toHaveBeenCalled();
  });
});
