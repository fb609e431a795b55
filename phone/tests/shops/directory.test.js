// The directory page against a stub of the phone server's routes and a
// local relay for the shops' live announcements.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { schnorr } from '@noble/curves/secp256k1.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { signEvent } from '../../src/wallet/nostr.js';
import { liveShopAddress } from '../../src/shops/relays.js';
import { createDirectory } from '../../src/shops/page.js';
import { ageLabel, distanceLabel, iconSource } from '../../src/shops/directory.js';
import { startRelay } from '../support/relay.js';

// Key stretching and local sockets take their time on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const NOW = 1_800_000_000;
const shopKey = schnorr.utils.randomSecretKey();
const shopPub = bytesToHex(schnorr.getPublicKey(shopKey));
const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';

function announce(asset, ageSeconds, content) {
  return signEvent(shopKey, { kind: 30078, tags: [['d', asset]], content: JSON.stringify(content), created_at: NOW - ageSeconds });
}

let relay;
beforeAll(async () => {
  const forged = announce('SW.S.FORGED', 10, { url: 'https://evil.example', online: true });
  forged.content = JSON.stringify({ url: 'https://evil2.example', online: true });
  relay = await startRelay([
    announce('SW.S.FRESH', 180, { url: 'https://fresh.example/o', online: true, profile: { title: XSS } }),
    announce('SW.S.STALE', 51 * 60, { url: 'https://stale.example/o', online: true }),
    announce('SW.S.OFF', 60, { url: '', online: false }),
    announce('SW.S.HTTP', 60, { url: 'http://plain.example', online: true }),
    forged,
  ]);
});
afterAll(() => relay.close());

describe('live announcements', () => {
  it.each([
    ['SW.S.FRESH', 'https://fresh.example/o'],
    ['SW.S.OFF', ''],
  ])('reads %s from the relay', async (asset, url) => {
    const live = await liveShopAddress(asset, shopPub, { relays: [relay.url], timeoutMs: 60000 });
    expect(live.url).toBe(url);
    expect(relay.requests.at(-1)).toEqual({ kinds: [30078], authors: [shopPub], '#d': [asset], limit: 5 });
  });

  it('passes over forged events, plain http addresses and bad keys', async () => {
    expect(await liveShopAddress('SW.S.FORGED', shopPub, { relays: [relay.url], timeoutMs: 60000 })).toBeNull();
    expect(await liveShopAddress('SW.S.HTTP', shopPub, { relays: [relay.url], timeoutMs: 60000 })).toBeNull();
    expect(await liveShopAddress('SW.S.FRESH', 'ab'.repeat(31), { relays: [relay.url], timeoutMs: 60000 })).toBeNull();
  });
});

describe('rules', () => {
  it.each([
    ['QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG', '/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG'],
    ['QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG/logo.png', '/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG/logo.png'],
    ['https://a.example/p.png', 'https://a.example/p.png'],
    ['data:image/png;base64,iVBORw0KGgo=', 'data:image/png;base64,iVBORw0KGgo='],
    ['data:image/svg+xml;base64,PHN2Zz4=', null],
    ['javascript:alert(1)', null],
    ['http://a.example/p.png', null],
  ])('draws icon %j as %j', (icon, src) => {
    expect(iconSource(icon)).toBe(src);
  });

  it.each([
    [0.5, '오늘 생김'], [3, '3일째'], [45, '1개월째'], [400, '1년 1개월째'], [731, '2년째'],
  ])('names an age of %s days %j', (days, label) => {
    expect(ageLabel(NOW - days * 86400, NOW)).toBe(label);
  });

  it('writes distances in metres below a kilometre', () => {
    expect(distanceLabel(444)).toBe('직선 440m');
    expect(distanceLabel(1250)).toBe('직선 1.3km');
  });
});

const json = (status, body) => ({ ok: status < 400, status, json: async () => body });

function page() {
  document.body.innerHTML = `<input id="shop-search"><button id="shop-near"></button><p id="shop-note"></p>
    <p id="shop-count"></p><div id="shop-list"></div><div id="sheet" hidden></div>`;
}

describe('directory page', () => {
  beforeEach(() => { page(); window.__pwned = undefined; });

  const shops = [
    { asset: 'SW.S.FRESH', title: XSS, description: XSS, nostr_pubkey: shopPub, icon: 'javascript:alert(1)', menu_count: 3 },
    { asset: 'SW.S.STALE', title: '', description: '국수', nostr_pubkey: shopPub, icon: 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG' },
    { asset: 'SHOP.BARE', title: '', offline: true },
  ];

  function open(fetchAnswers = {}) {
    const fetch = vi.fn(async (url) => {
      if (url === '/api/chain/shops') return fetchAnswers.shops ?? json(200, { shops });
      if (url.startsWith('/api/shop-history')) return json(200, { since: NOW - 3 * 86400 });
      return json(404, {});
    });
    const d = createDirectory({ window, fetch, now: () => NOW, live: (asset, key) => liveShopAddress(asset, key, { relays: [relay.url], timeoutMs: 60000 }), storage: localStorage });
    return { d, fetch };
  }
  const cards = () => [...document.querySelectorAll('#shop-list article')];

  it('shows shops and their own words as text, never as markup', async () => {
    const { d } = open();
    await d.load();
    expect(document.querySelector('#shop-count').textContent).toBe('3곳');
    await vi.waitFor(() => expect(document.querySelector('.order')).not.toBeNull(), { timeout: 8000 });
    const list = document.querySelector('#shop-list');
    expect(list.querySelector('script')).toBeNull();
    expect(list.querySelectorAll('img[src="x"]')).toHaveLength(0);
    expect(cards()[0].querySelector('.name').textContent).toBe(XSS);
    expect(window.__pwned).toBeUndefined();
    // A script address as icon draws the grey placeholder; an IPFS hash loads
    // through the phone server.
    expect(cards()[0].querySelector('.placeholder')).not.toBeNull();
    expect(cards()[1].querySelector('img.pic').getAttribute('src')).toBe('/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG');
    expect(cards()[1].querySelector('.name').textContent).toBe('STALE');
    expect(cards()[2].textContent).toContain('정보를 못 읽었습니다');
  });

  it('offers ordering for a 3-minute-old announcement and not for a 51-minute-old one', async () => {
    const { d } = open();
    await d.load();
    await vi.waitFor(() => expect(document.querySelectorAll('.live')).toHaveLength(0), { timeout: 8000 });
    const fresh = cards()[0].querySelector('.order');
    expect(fresh.textContent).toBe('방금 문 열었습니다 · 주문하러 가기');
    expect(fresh.getAttribute('href')).toBe('https://fresh.example/o');
    expect(cards()[1].querySelector('.order')).toBeNull();
    expect(cards()[0].textContent).toContain('3일째');
  });

  it('filters while typing without asking again', async () => {
    const { d, fetch } = open();
    await d.load();
    const input = document.querySelector('#shop-search');
    input.value = 'bare';
    input.dispatchEvent(new Event('input'));
    expect(cards()).toHaveLength(1);
    input.value = 'nothing-like-it';
    input.dispatchEvent(new Event('input'));
    expect(document.querySelector('#shop-list').textContent).toContain('찾는 가게가 없습니다');
    expect(fetch.mock.calls.filter(([u]) => u === '/api/chain/shops')).toHaveLength(1);
  });

  it.each([
    [json(502, { error: 'listassets did not return an object' }), '가게 목록을 불러오지 못했습니다.'],
    [json(503, { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' }), '준비 중'],
  ])('shows a calm failure, never the raw error', async (answer, sentence) => {
    const { d } = open({ shops: answer });
    await d.load();
    const text = document.querySelector('#shop-list').textContent;
    expect(text).toContain(sentence);
    expect(text).not.toContain('listassets');
  });

  it('shows the first-shop invitation when no shop exists', async () => {
    const { d } = open({ shops: json(200, { shops: [] }) });
    await d.load();
    expect(document.querySelector('#shop-list').textContent).toContain('이 동네의 첫 가게를 찾고 있습니다');
  });
});

describe('live pictures', () => {
  beforeEach(page);

  it('keeps the earlier picture when the announced one fails to load', async () => {
    const icon = 'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG';
    const loads = [];
    class FakeImage {
      set src(v) { loads.push(v); queueMicrotask(() => (v.includes('dead') ? this.onerror?.() : this.onload?.())); }
    }
    const win = new Proxy(window, { get: (t, k) => (k === 'Image' ? FakeImage : Reflect.get(t, k)) });
    const answers = {
      'SW.S.A': { url: 'https://a.example', at: NOW - 60, profile: { profile: { icon: 'https://dead.example/p.png' } } },
      'SW.S.B': { url: 'https://b.example', at: NOW - 60, profile: { profile: { icon: 'https://ok.example/p.png', title: '새 이름' } } },
    };
    const fetch = async (url) => (url === '/api/chain/shops'
      ? json(200, { shops: [{ asset: 'SW.S.A', title: 'SW.S.A' }, { asset: 'SW.S.B', title: '' }].map((s) => ({ ...s, icon, nostr_pubkey: shopPub })) })
      : json(404, {}));
    const d = createDirectory({ window: win, fetch, now: () => NOW, live: async (asset) => answers[asset], storage: localStorage });
    await d.load();
    await vi.waitFor(() => expect(document.querySelectorAll('.order')).toHaveLength(2), { timeout: 20000 });
    await vi.waitFor(() => expect(loads).toHaveLength(2), { timeout: 20000 });
    await new Promise((r) => setTimeout(r, 0));
    const srcs = [...document.querySelectorAll('#shop-list img.pic')].map((i) => i.getAttribute('src'));
    expect(srcs).toEqual([`/ipfs/${icon}`, 'https://ok.example/p.png']);
    // The name follows the announcement only while the card shows the bare label.
    expect([...document.querySelectorAll('#shop-list .name')].map((n) => n.textContent)).toEqual(['SW.S.A', '새 이름']);
  });
});

describe('nearest first and directions', () => {
  beforeEach(() => { page(); localStorage.clear(); });
  const spots = [
    { asset: 'SW.S.FAR', title: 'far', lat: 37.60, lon: 127.00 },
    { asset: 'SW.S.NONE', title: 'none' },
    { asset: 'SW.S.NEAR', title: 'near', lat: 37.5501, lon: 126.9201 },
  ];
  const fetchOf = (directions) => async (url) => {
    if (url === '/api/chain/shops') return json(200, { shops: spots });
    if (url.startsWith('/api/directions')) return directions;
    return json(404, {});
  };
  const geoWindow = (secure, geolocation) => new Proxy(window, {
    get(t, k) {
      if (k === 'isSecureContext') return secure;
      if (k === 'navigator') return { geolocation };
      return Reflect.get(t, k);
    },
  });
  const here = { getCurrentPosition: (ok) => ok({ coords: { latitude: 37.55, longitude: 126.92 } }) };

  it('sorts by straight-line distance with shops without coordinates last', async () => {
    const d = createDirectory({ window: geoWindow(true, here), fetch: fetchOf(json(404, {})), now: () => NOW, live: async () => null, storage: localStorage });
    await d.load();
    document.querySelector('#shop-near').click();
    const names = [...document.querySelectorAll('#shop-list .name')].map((n) => n.textContent);
    expect(names).toEqual(['near', 'far', 'none']);
    expect(document.querySelector('#shop-list article').textContent).toContain('직선 10m');
  });

  it('explains why there is no position on a plain http address or without support', async () => {
    const d = createDirectory({ window: geoWindow(false, here), fetch: fetchOf(json(404, {})), now: () => NOW, live: async () => null, storage: localStorage });
    await d.load();
    document.querySelector('#shop-near').click();
    expect(document.querySelector('#shop-note').textContent).toContain('http');
    page();
    const d2 = createDirectory({ window: geoWindow(true, undefined), fetch: fetchOf(json(404, {})), now: () => NOW, live: async () => null, storage: localStorage });
    await d2.load();
    document.querySelector('#shop-near').click();
    expect(document.querySelector('#shop-note').textContent).toBe('이 브라우저는 위치를 지원하지 않습니다.');
  });

  it('asks which map app to use with the built-in list when the server has none', async () => {
    const d = createDirectory({ window, fetch: fetchOf(json(503, { code: 'NOT_READY' })), now: () => NOW, live: async () => null, storage: localStorage });
    await d.load();
    [...document.querySelectorAll('#shop-list button')].find((b) => b.textContent === '길찾기').click();
    await vi.waitFor(() => expect(document.querySelector('#sheet').hidden).toBe(false), { timeout: 20000 });
    expect(document.querySelector('#sheet h2').textContent).toBe('어느 지도로 안내할까요');
    expect(document.querySelectorAll('#sheet button.map')).toHaveLength(5);
    expect(document.querySelector('#sheet').textContent).toContain('다음부터 이 앱으로');
  });
});
