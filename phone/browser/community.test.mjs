// The directory, market and talk rooms in a real browser against a local
// relay double: the directory page reads a shop's live address and the
// market's listings over its own WebSocket, the wallet's rooms read and post
// through the relay routes, and everything other people wrote, script
// payloads included, shows as text and never runs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { oracle } from '../tests/support/oracle.js';
import { startRelay } from '../tests/support/relay.js';
import { bridgeNostr } from './nostr_bridge.mjs';
import { DESK, SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
const WORDS = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
// A name tag within the 40 characters a name keeps.
const NAME = '<b>철수</b><img src=x onerror=alert(1)>';
const SHOP_SK = '11'.repeat(32);
const NEIGHBOUR_SK = '22'.repeat(32);

let h;
let relay;
let shopKey;
let neighbourKey;
let roomId;
const now = () => Math.floor(Date.now() / 1000);

before(async () => {
  const t = now();
  const [announce, bike, chair, lamp, profile, room] = oracle('nostr_event.mjs', {
    sign: [
      { sk: SHOP_SK, kind: 30078, created_at: t - 60, tags: [['d', 'SW.S.NOODLE']], content: JSON.stringify({ url: 'https://noodle.example/order', online: true }) },
      { sk: NEIGHBOUR_SK, kind: 30402, created_at: t - 100, tags: [['d', 'bike'], ['title', `자전거 ${XSS}`], ['price', '50', 'RVN'], ['location', `망원동 ${XSS}`]], content: `거의 새것 ${XSS}` },
      { sk: NEIGHBOUR_SK, kind: 30402, created_at: t - 200, tags: [['d', 'chair'], ['title', '의자'], ['price', '5', 'RVN']], content: '지워진 물건' },
      { sk: NEIGHBOUR_SK, kind: 30402, created_at: t - 300, tags: [['d', 'lamp'], ['title', '전등'], ['price', '3', 'RVN'], ['status', 'sold']], content: '팔린 물건' },
      { sk: NEIGHBOUR_SK, kind: 0, created_at: t - 400, tags: [], content: JSON.stringify({ name: NAME }) },
      { sk: NEIGHBOUR_SK, kind: 40, created_at: t - 500, tags: [['t', 'ravencoin']], content: JSON.stringify({ name: `동네 모임 ${XSS}`, about: '' }) },
    ],
  }).signed;
  shopKey = announce.pubkey;
  neighbourKey = bike.pubkey;
  roomId = room.id;
  // The deletion names the chair by its coordinate, which needs the author's key.
  const [deletion] = oracle('nostr_event.mjs', {
    sign: [{ sk: NEIGHBOUR_SK, kind: 5, created_at: t - 150, tags: [['a', `30402:${neighbourKey}:chair`]], content: '' }],
  }).signed;
  const [message] = oracle('nostr_event.mjs', {
    sign: [{ sk: NEIGHBOUR_SK, kind: 42, created_at: t - 50, tags: [['e', roomId, '', 'root'], ['t', 'ravencoin']], content: `안녕하세요 ${XSS}` }],
  }).signed;
  relay = await startRelay([announce, bike, chair, deletion, lamp, profile, room, message]);
  h = await startHarness();
});
after(async () => {
  await h?.close();
  await relay?.close();
});

async function watched(page) {
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  page.on('dialog', (d) => d.dismiss());
}

test('the directory reads a shop\'s live address and the market from the relay, as text', async () => {
  // The page's relay list is its policy's connect-src, written at build
  // time; here it names the relay double. The directory script is the
  // built one, which this server does not serve yet.
  const dist = join(resolve(process.env.SABLEWICK_BINARY_DIR ?? join(import.meta.dirname, '..', '..', 'build', 'h')), 'phone-dist');
  h.serve('/shops.bundle.js', 'text/javascript', readFileSync(join(dist, 'shops.bundle.js')));
  h.rewrite('/shops', (bytes) => String(bytes).replace(/connect-src 'self'[^;"]*/, `connect-src 'self' ${relay.url}`));
  h.tunnel(new URL(relay.url).port);
  h.serve('/api/chain/shops', 'application/json', JSON.stringify({
    shops: [
      { asset: 'SW.S.NOODLE', title: `골목 국수 ${XSS}`, description: '칼국수', location: '서울 마포구', lat: 37.55, lon: 126.92, menu_count: 6, nostr_pubkey: shopKey, verified: true },
      { asset: 'SW.S.BEAN', title: '콩다방', description: XSS, nostr_pubkey: neighbourKey },
    ],
  }));
  const page = await h.page();
  await watched(page);
  try {
    await page.goto(`${SHOP_NETWORK}/shops`);
    const live = page.locator('#shop-list article', { hasText: '골목 국수' }).locator('a', { hasText: '주문하러 가기' });
    await live.waitFor({ timeout: STEP_MS });
    assert.equal(await live.getAttribute('href'), 'https://noodle.example/order');
    assert.match(await live.textContent(), /^방금 문 열었습니다 · 주문하러 가기$/);
    // The other shop announced nothing: its place goes away.
    const bean = page.locator('#shop-list article', { hasText: '콩다방' });
    await bean.locator('.live').waitFor({ state: 'detached', timeout: STEP_MS });
    assert.equal(await bean.locator('.about').textContent(), XSS);
    assert.ok(relay.requests.some((f) => f.kinds?.[0] === 30078 && f.authors?.[0] === shopKey && f['#d']?.[0] === 'SW.S.NOODLE'));
    await page.screenshot({ path: artifactPath('shops-live') });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'shops-live scrolls sideways');

    await page.evaluate(() => { window.location.hash = '#items'; });
    await page.locator('#market .listing').first().waitFor({ timeout: STEP_MS });
    // The deleted and the sold listings stay out.
    assert.equal(await page.locator('#market .listing').count(), 1);
    const listing = page.locator('#market .listing');
    assert.equal(await listing.locator('b').textContent(), `자전거 ${XSS}`);
    assert.equal(await listing.locator('.where').textContent(), `망원동 ${XSS}`);
    assert.match(await listing.textContent(), /50 RVN/);
    assert.equal(await listing.locator('a', { hasText: '문의하기' }).getAttribute('href'), `/wallet#talk?to=${neighbourKey}`);
    await page.screenshot({ path: artifactPath('shops-market') });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'shops-market scrolls sideways');

    assert.equal(await page.$('main script, main img[src="x"]'), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});

test('the wallet\'s rooms show others\' words as text and post a signed message to the relay', async () => {
  const person = oracle('hdaddress.mjs', { words: WORDS, version: 60, paths: ["m/44'/175'/7'/0/0"] }).pubkeys[0].slice(2);
  const page = await h.page();
  await watched(page);
  await bridgeNostr(page, relay.url);
  try {
    await page.goto(`${DESK}/wallet#rooms`);
    await page.waitForSelector('body[data-screen="welcome"]', { timeout: STEP_MS });
    await page.click('#restore');
    await page.fill('#restore-words', WORDS);
    await page.click('#restore-go');
    await page.fill('#pass1', 'correct-horse-42');
    await page.fill('#pass2', 'correct-horse-42');
    await page.click('#lock-go');

    const room = page.locator('.rooms .room');
    await room.first().waitFor({ timeout: 120000 });
    assert.equal(await room.locator('b').textContent(), `동네 모임 ${XSS}`);
    await page.screenshot({ path: artifactPath('wallet-room-list') });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'wallet-room-list scrolls sideways');
    await room.first().click();
    const said = page.locator('.messages .text');
    await said.first().waitFor({ timeout: STEP_MS });
    assert.equal(await said.first().textContent(), `안녕하세요 ${XSS}`);
    assert.equal(await page.locator('.messages .who').first().textContent(), NAME);

    await page.fill('#room-text', '저도 망원동이에요');
    await page.click('#room-send');
    await page.locator('.messages .mine .text', { hasText: '저도 망원동이에요' }).waitFor({ timeout: STEP_MS });
    const mine = relay.published.filter((e) => e.kind === 42);
    assert.equal(mine.length, 1);
    assert.equal(mine[0].pubkey, person);
    assert.deepEqual(mine[0].tags, [['e', roomId, '', 'root'], ['t', 'ravencoin']]);
    // Its id is the hash of the event as independent code writes it.
    const [text] = oracle('nostr_event.mjs', { serialise: [mine[0]] }).serialised;
    const { createHash } = await import('node:crypto');
    assert.equal(createHash('sha256').update(text).digest('hex'), mine[0].id);
    await page.screenshot({ path: artifactPath('wallet-room') });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'wallet-room scrolls sideways');
    // The phone server has no picture upload: nothing offers or asks for one.
    assert.equal(await page.locator('input[type=file]').count(), 0);
    assert.ok(!h.seen.some((r) => /photo/.test(r.path)), 'a picture upload was asked for');

    assert.equal(await page.$('#app script, #app img[src="x"]'), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});
