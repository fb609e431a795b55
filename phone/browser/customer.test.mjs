// The customer page in a real browser against the program's phone server, as
// a phone on the shop network opens a table's QR code: the shop's preview in
// the HTML, the menu and the cart under the page's own policy, and a calm
// finished screen for whatever the order route answers today.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
const SHOP = {
  name: '봄 카페',
  description: '골목 끝 작은 카페',
  currency: 'KRW',
  menu: [
    { name: '아메리카노', price: 4000 },
    { name: '카페 라떼', price: 5000, stock: 5 },
    { name: `오늘의 케이크 ${XSS}`, price: 6500, stock: 0 },
  ],
};

let h;
before(async () => {
  h = await startHarness({ prepare: (dir) => writeFileSync(join(dir, 'shop.json'), JSON.stringify(SHOP)) });
});
after(async () => {
  await h?.close();
});

test('the page carries the shop preview before any script runs', async () => {
  const got = await h.direct('GET', '/?table=3', SHOP_NETWORK);
  assert.equal(got.status, 200);
  assert.equal(got.headers['content-type'], 'text/html; charset=utf-8');
  const html = got.body.toString('utf8');
  assert.match(html, /<title>봄 카페<\/title>/);
  assert.match(html, /<meta property="og:title" content="봄 카페" \/>/);
  // A host name outside the private ranges gets "https" unless a proxy says otherwise.
  assert.match(html, /<meta property="og:url" content="https:\/\/shop\.local:8790\/\?table=3" \/>/);
});

test('a table link shows the menu and the cart, and a not-ready order route calmly', async () => {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  try {
    await page.goto(`${SHOP_NETWORK}/?table=3`);
    await page.waitForSelector('#menu .item', { timeout: 30000 });
    assert.equal(await page.textContent('#table'), '테이블 3');
    assert.equal(await page.textContent('#shopname'), '봄 카페');
    assert.equal(await page.$('#menu script, #menu img[src="x"]'), null);
    await page.screenshot({ path: artifactPath('customer-menu') });

    await page.click('button[aria-label="아메리카노 담기"]');
    await page.click('button[aria-label="카페 라떼 담기"]');
    await page.click('button[aria-label="카페 라떼 담기"]');
    assert.match(await page.textContent('#cartbar'), /3개 · 14,000원/);
    await page.screenshot({ path: artifactPath('customer-cart-bar') });
    await page.click('#cartbar button');
    await page.waitForSelector('#screen[data-state="cart"]');
    await page.screenshot({ path: artifactPath('customer-cart') });

    await page.click('text=주문하고 결제하기');
    // Until the order route lands the server answers 503 "준비 중"; the page
    // shows it as a finished screen. Once it lands, the quote shows instead.
    await page.waitForSelector('#screen:is([data-state="notReady"], [data-state="quote"], [data-state="refused"], [data-state="conflict"])', { timeout: 30000 });
    const state = await page.getAttribute('#screen', 'data-state');
    if (state === 'notReady') assert.match(await page.textContent('#screen'), /준비 중/);
    await page.screenshot({ path: artifactPath(`customer-after-order-${state}`) });

    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});

// The states a paying customer meets, with the order and state routes
// answered by the proxy (their own routes may not be here yet); the QR
// picture comes from the server itself.
test('the quote, a short payment, the ticket and an expired quote are finished pages', async () => {
  const address = 'RKsP7DrrxVtLHEV4ySsBsq3LRrpULxzJzv';
  const now = Math.floor(Date.now() / 1000);
  h.serve('/api/order', 'application/json', JSON.stringify({ address, quote: { rvn: 3.25, expires_at: now + 300 }, fee: {}, items: [], note: null, shop: '봄 카페', table: '3', created: now }));
  const state = (s, ticket = 0) => h.serve('/api/order-state', 'application/json', JSON.stringify({ state: s, at: now, ticket, passes: null, booking: null, ship: null }));
  state('waiting');
  const page = await h.page();
  try {
    await page.goto(`${SHOP_NETWORK}/?table=3`);
    await page.waitForSelector('#menu .item', { timeout: 30000 });
    await page.click('button[aria-label="아메리카노 담기"]');
    await page.click('#cartbar button');
    await page.click('text=주문하고 결제하기');
    await page.waitForSelector('#screen[data-state="quote"]', { timeout: 30000 });
    assert.equal(await page.textContent('#address'), address);
    assert.equal(await page.getAttribute('a.paylink', 'href'), `vezav:${address}?amount=3.25`);
    // The payment QR is the server's own picture, loaded under the page's policy.
    await page.waitForFunction(() => document.querySelector('img.qr')?.naturalWidth > 0, null, { timeout: 30000 });
    await page.screenshot({ path: artifactPath('customer-quote') });

    for (const [s, ticket, shown] of [['short', 0, 'short'], ['paid', 12, 'paid'], ['ready', 12, 'ready']]) {
      state(s, ticket);
      await page.waitForSelector(`#screen[data-state="${shown}"]`, { timeout: 30000 });
      await page.screenshot({ path: artifactPath(`customer-${shown}`) });
    }
    assert.equal(await page.textContent('#ticket'), '12');

    state('expired');
    await page.click('text=더 주문하기');
    await page.click('button[aria-label="아메리카노 담기"]');
    await page.click('#cartbar button');
    await page.click('text=주문하고 결제하기');
    await page.waitForSelector('#screen[data-state="expired"]', { timeout: 30000 });
    await page.screenshot({ path: artifactPath('customer-expired') });
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});

test('the buy page without a published offer says so as a finished page', async () => {
  const page = await h.page();
  try {
    await page.goto(`${SHOP_NETWORK}/buy?id=none`);
    await page.waitForSelector('#screen:not([data-state="loading"])', { timeout: 30000 });
    assert.notEqual(await page.getAttribute('#screen', 'data-state'), 'loading');
    await page.screenshot({ path: artifactPath('buy-missing') });
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});
