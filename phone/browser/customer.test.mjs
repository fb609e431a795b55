// The customer page in a real browser against the program's phone server, as
// a phone on the shop network opens a table's QR code: the shop's preview in
// the HTML, the menu and the cart under the page's own policy, and a calm
// finished screen when the shop computer's node is not ready.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { POLL_PAID_MS } from '../src/customer/buy.js';
import { POLL_ORDER_MS } from '../src/customer/logic.js';
import { SHOP_HOST, SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
const SHOP = {
  name: '봄 카페',
  description: '골목 끝 작은 카페',
  currency: 'KRW',
  // The owner's 가게 색, as the desk saves it.
  theme: { accent: '#1d3557', tint: '#eef2f7' },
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
  assert.ok(html.includes(`<meta property="og:url" content="https://${SHOP_HOST}/?table=3" />`), html);
});

test('a table link shows the menu and the cart, and a shop computer without its node calmly', async () => {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  try {
    await page.goto(`${SHOP_NETWORK}/?table=3`);
    await page.waitForSelector('#menu .item', { timeout: STEP_MS });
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

    // This server has no node: the intake answers 503 with the shop
    // computer's sentence, not the "준비 중" of a route that is not built,
    // and the page shows it as a finished screen.
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/order' && r.request().method() === 'POST', { timeout: STEP_MS });
    await page.click('text=주문하고 결제하기');
    const response = await answered;
    assert.equal(response.status(), 503);
    assert.deepEqual(await response.json(), { error: '가게 컴퓨터가 준비 중입니다. 잠시 뒤에 다시 열어 주세요.' });
    await page.waitForSelector('#screen[data-state="notReady"]', { timeout: STEP_MS });
    assert.match(await page.textContent('#screen'), /가게 컴퓨터가 준비 중입니다\. 잠시 뒤에 다시 열어 주세요\./);
    await page.screenshot({ path: artifactPath('customer-node-not-ready') });

    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});

test('the page wears the shop\'s own colours', async () => {
  const page = await h.page();
  try {
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(`${SHOP_NETWORK}/?table=3`);
    await page.waitForSelector('#menu .item', { timeout: STEP_MS });
    const colours = () =>
      page.evaluate(() => ({
        button: getComputedStyle(document.querySelector('button.add')).backgroundColor,
        badge: getComputedStyle(document.querySelector('#table')).backgroundColor,
        page: getComputedStyle(document.body).backgroundColor,
      }));
    assert.deepEqual(await colours(), { button: 'rgb(29, 53, 87)', badge: 'rgb(29, 53, 87)', page: 'rgb(238, 242, 247)' });
    await page.screenshot({ path: artifactPath('customer-shop-colours') });
    // A phone in dark mode keeps its dark page (the tint is made to carry
    // dark text), and its buttons keep the shop's accent.
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await colours(), { button: 'rgb(29, 53, 87)', badge: 'rgb(29, 53, 87)', page: 'rgb(13, 15, 19)' });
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
  const key = 'c0ffee'.repeat(10) + 'beef';
  h.serve('/api/order', 'application/json', JSON.stringify({ address, quote: { rvn: 3.25, expires_at: now + 300 }, fee: {}, items: [], note: null, shop: '봄 카페', table: '3', created: now, key }));
  const state = (s, ticket = 0) => h.serve('/api/order-state', 'application/json', JSON.stringify({ state: s, at: now, ticket, passes: null, booking: null, ship: null }));
  state('waiting');
  const page = await h.page();
  // The page asks for the order's state on its timer: the test moves the
  // page's clock on by one period rather than waiting it out.
  await page.clock.install();
  try {
    await page.goto(`${SHOP_NETWORK}/?table=3`);
    await page.waitForSelector('#menu .item', { timeout: STEP_MS });
    await page.click('button[aria-label="아메리카노 담기"]');
    await page.click('#cartbar button');
    const asked = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/order-state', { timeout: STEP_MS });
    await page.click('text=주문하고 결제하기');
    await page.waitForSelector('#screen[data-state="quote"]', { timeout: STEP_MS });
    assert.equal(await page.textContent('#address'), address);
    // The order's key goes with every look at it and stays with the address.
    const query = new URL((await asked).url()).searchParams;
    assert.equal(query.get('a'), address);
    assert.equal(query.get('k'), key);
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('sw.customer.orders')));
    assert.equal(kept.at(-1).key, key);
    assert.equal(await page.getAttribute('a.paylink', 'href'), `vezav:${address}?amount=3.25`);
    // The payment QR is the server's own picture, loaded under the page's policy.
    await page.waitForFunction(() => document.querySelector('img.qr')?.naturalWidth > 0, null, { timeout: STEP_MS });
    await page.screenshot({ path: artifactPath('customer-quote') });

    for (const [s, ticket, shown] of [['short', 0, 'short'], ['paid', 12, 'paid'], ['making', 12, 'making'], ['ready', 12, 'ready'], ['done', 12, 'done']]) {
      state(s, ticket);
      await page.clock.fastForward(POLL_ORDER_MS);
      await page.waitForSelector(`#screen[data-state="${shown}"]`, { timeout: STEP_MS });
      await page.screenshot({ path: artifactPath(`customer-${shown}`) });
    }
    assert.equal(await page.textContent('#ticket'), '12');

    // An order the shop computer no longer knows (restarted without it).
    state('unknown');
    await page.click('text=더 주문하기');
    await page.click('button[aria-label="아메리카노 담기"]');
    await page.click('#cartbar button');
    await page.click('text=주문하고 결제하기');
    await page.waitForSelector('#screen[data-state="quote"]', { timeout: STEP_MS });
    await page.clock.fastForward(POLL_ORDER_MS);
    await page.waitForSelector('#screen[data-state="unknown"]', { timeout: STEP_MS });
    assert.equal(await page.textContent('.notice.unknown .ntitle'), '주문을 찾지 못했어요');
    await page.screenshot({ path: artifactPath('customer-unknown') });

    state('expired');
    await page.click('text=메뉴로');
    await page.click('button[aria-label="아메리카노 담기"]');
    await page.click('#cartbar button');
    await page.click('text=주문하고 결제하기');
    await page.waitForSelector('#screen[data-state="quote"]', { timeout: STEP_MS });
    await page.clock.fastForward(POLL_ORDER_MS);
    await page.waitForSelector('#screen[data-state="expired"]', { timeout: STEP_MS });
    await page.screenshot({ path: artifactPath('customer-expired') });
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});

// The waiting list of a sold-out item, with its routes answered by the proxy:
// the form, and the customer's own row under "내 주문" once signed up.
test('the waiting-list form and the customer\'s waiting row are finished pages', async () => {
  h.serve('/api/wait', 'application/json', JSON.stringify({ id: 7, key: 'k7', state: 'waiting', position: 2 }));
  const page = await h.page();
  try {
    await page.goto(`${SHOP_NETWORK}/?table=3`);
    await page.waitForSelector('#menu .item', { timeout: STEP_MS });
    await page.click('button:has-text("기다리기")');
    await page.waitForSelector('#screen[data-state="waitform"]', { timeout: STEP_MS });
    assert.equal(await page.$('#screen script, #screen img[src="x"]'), null);
    await page.screenshot({ path: artifactPath('customer-wait-form') });
    await page.fill('#w-name', '김손님');
    await page.fill('#w-contact', '010-1234-5678');
    await page.click('button:has-text("대기 신청")');
    // "내 주문" already lists the orders of the test before: wait for the
    // waiting row itself.
    await page.waitForSelector('#mine .mrow:has-text("2번째")', { timeout: STEP_MS });
    assert.match(await page.textContent('#mine'), /대기/);
    assert.match(await page.textContent('#mine'), /2번째/);
    await page.screenshot({ path: artifactPath('customer-wait-listed'), fullPage: true });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    h.serve('/api/wait');
    await page.close();
  }
});

// The buy page of a published offer, with its routes answered by the proxy:
// the offer, the payment waited for, paid, and delivered.
test('the buy page shows the offer, the payment, paid and delivered as finished pages', async () => {
  const address = 'RKsP7DrrxVtLHEV4ySsBsq3LRrpULxzJzv';
  h.serve('/api/offer', 'application/json', JSON.stringify({ asset: 'SPRINGCAFE/COUPON', qty: 1, rvn: 12.5, shop: '봄 카페', price: 12.5, currency: 'RVN' }));
  h.serve('/api/check-address', 'application/json', JSON.stringify({ valid: true }));
  h.serve('/api/claim', 'application/json', JSON.stringify({ address }));
  const paid = (status) => h.serve('/api/paid', 'application/json', JSON.stringify(status));
  paid({ paid: false, confirmations: 0, sent: false });
  const page = await h.page();
  // The payment is asked for on the page's timer, moved on here by one period.
  await page.clock.install();
  try {
    await page.goto(`${SHOP_NETWORK}/buy?id=offer1`);
    await page.waitForSelector('#screen[data-state="offer"]', { timeout: STEP_MS });
    await page.screenshot({ path: artifactPath('buy-offer') });
    await page.fill('#to', 'RMyOwnWalletAddressForTheCoupon1');
    await page.click('button:has-text("사기")');
    await page.waitForSelector('#screen[data-state="pay"]', { timeout: STEP_MS });
    assert.match(await page.textContent('#screen'), /결제를 기다리고 있어요/);
    await page.screenshot({ path: artifactPath('buy-paying') });
    paid({ paid: true, confirmations: 1, sent: false });
    await page.clock.fastForward(POLL_PAID_MS);
    await page.waitForSelector('#screen[data-state="paid"]', { timeout: STEP_MS });
    await page.screenshot({ path: artifactPath('buy-paid') });
    paid({ paid: true, confirmations: 2, sent: true });
    await page.clock.fastForward(POLL_PAID_MS);
    await page.waitForSelector('#screen[data-state="sent"]', { timeout: STEP_MS });
    assert.equal(await page.textContent('#screen .ntitle'), '보냈어요! 지갑에서 확인해 보세요.');
    await page.screenshot({ path: artifactPath('buy-delivered') });
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    for (const path of ['/api/offer', '/api/check-address', '/api/claim', '/api/paid']) h.serve(path);
    await page.close();
  }
});

test('the buy page without a published offer says so as a finished page', async () => {
  const page = await h.page();
  try {
    await page.goto(`${SHOP_NETWORK}/buy?id=none`);
    await page.waitForSelector('#screen:not([data-state="loading"])', { timeout: STEP_MS });
    assert.notEqual(await page.getAttribute('#screen', 'data-state'), 'loading');
    await page.screenshot({ path: artifactPath('buy-missing') });
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});
