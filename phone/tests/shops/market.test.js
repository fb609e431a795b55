// The market tab against listings from a local relay, some deleted, sold,
// priced for other coins or carrying script payloads.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { schnorr } from '@noble/curves/secp256k1.js';
import { signEvent } from '../../src/wallet/nostr.js';
import { createMarket, geohashCentre, geohashOf, liveListings } from '../../src/shops/market.js';
import { queryRelays } from '../../src/shops/relays.js';
import { startRelay } from '../support/relay.js';

// Key stretching and local sockets take their time on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const NOW = 1_800_000_000;
const seller = schnorr.utils.randomSecretKey();
const XSS = '<img src=x onerror="window.__pwned=1">';
const listing = (d, title, price, extra = [], at = NOW - 100) =>
  signEvent(seller, { kind: 30402, tags: [['d', d], ['title', title], ['price', ...price], ...extra], content: XSS, created_at: at });

const bike = listing('a', `bike ${XSS}`, ['10', 'RVN'], [['phone', '010-1234-5678'], ['g', geohashOf(37.55, 126.92)]]);
const sold = listing('b', 'sold lamp', ['5', 'RVN'], [['status', 'sold']]);
const dollars = listing('c', 'usd only', ['5', 'USD']);
const tagged = listing('d', 'tagged desk', ['50000', 'KRW'], [['t', 'Ravencoin']]);
const deleted = listing('e', 'gone chair', ['1', 'rvn']);
const deletion = signEvent(seller, { kind: 5, tags: [['a', `30402:${deleted.pubkey}:e`]], content: '', created_at: NOW });
// A deletion by someone else removes nothing.
const stranger = signEvent(schnorr.utils.randomSecretKey(), { kind: 5, tags: [['e', bike.id]], content: '', created_at: NOW });

let relay;
beforeAll(async () => { relay = await startRelay([bike, sold, dollars, tagged, deleted, deletion, stranger]); });
afterAll(() => relay.close());

describe('market', () => {
  it('keeps live listings meant for Ravencoin', () => {
    const kept = liveListings([bike, sold, dollars, tagged, deleted], [deletion, stranger]);
    expect(kept.map((l) => l.id).sort()).toEqual([bike.id, tagged.id].sort());
  });

  it('finds a geohash cell around its own spot', () => {
    const c = geohashCentre(geohashOf(37.55, 126.92));
    expect(Math.abs(c.lat - 37.55)).toBeLessThan(0.01);
    expect(Math.abs(c.lon - 126.92)).toBeLessThan(0.01);
  });

  it('draws listings read from a relay as text, with a way to reach the seller', async () => {
    document.body.innerHTML = '<section id="m"></section>';
    window.__pwned = undefined;
    const m = createMarket({
      root: document.getElementById('m'),
      storage: localStorage,
      position: async () => ({ lat: 37.55, lon: 126.92 }),
      // The relay always ends with EOSE; the limit here only guards a hung test.
      query: (filter) => queryRelays([relay.url], filter, { timeoutMs: 60000 }),
    });
    await m.load();
    const cards = [...document.querySelectorAll('.listing')];
    expect(cards.map((c) => c.querySelector('b').textContent)).toEqual([`bike ${XSS}`, 'tagged desk']);
    expect(document.querySelector('#m img')).toBeNull();
    expect(cards[0].querySelector('a[href^="tel:"]').getAttribute('href')).toBe('tel:01012345678');
    expect(cards[0].querySelector('a[href^="/wallet#talk"]').getAttribute('href')).toBe(`/wallet#talk?to=${bike.pubkey}`);
    cards[0].querySelector('.fav').click();
    expect(JSON.parse(localStorage.getItem('zulto-fav'))).toEqual([bike.id]);
    expect(window.__pwned).toBeUndefined();
  });
});
