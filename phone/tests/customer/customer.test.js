import { afterEach, describe, expect, it } from 'vitest';
import { BuyPage, offerView } from '../../src/customer/buy.js';
import { Cart, afterOrder, linkOptions, menuOf, orderBody, payLink, stateView, themeOf } from '../../src/customer/logic.js';
import { CustomerPage } from '../../src/customer/page.js';
import { NO_ANSWER_NOW } from '../../src/shared/lib/ask.js';
import { installZibo } from '../../src/shared/lib/zibo.js';
import { SCRIPT, answer, fakeDesk, flush, loadPage } from '../roles/fake_desk.js';

const NOW = 1_800_000_000;
const ADDRESS = 'RKsP7DrrxVtLHEV4ySsBsq3LRrpULxzJzv';
const MENU = [
  { name: '아메리카노', price: 4000 },
  { name: '라떼', price: 5000, stock: 3 },
  { name: '케이크', price: 6000, stock: 0 },
];
const SHOP = { name: '봄 카페', currency: 'KRW', menu: MENU };
const KEY = 'a1'.repeat(32);
const ORDERED = { address: ADDRESS, quote: { rvn: 12.5, expires_at: NOW + 300 }, fee: {}, items: [], note: null, shop: '봄 카페', table: '3', created: NOW, key: KEY };
const STATE_PATH = `/api/order-state?a=${ADDRESS}&k=${KEY}`;

// Timers the test fires by hand: nothing waits on a clock.
function handTimers() {
  const intervals = new Map();
  let next = 1;
  return {
    setInterval: (fn, ms) => {
      intervals.set(next, { fn, ms });
      return next++;
    },
    clearInterval: (id) => intervals.delete(id),
    async fire(ms) {
      for (const { fn, ms: every } of [...intervals.values()]) if (every === ms) await fn();
      await flush();
    },
  };
}

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), map: m };
}

async function open(routes, { search = '?table=3', storage = memoryStorage(), zibo } = {}) {
  loadPage('customer.html');
  const desk = fakeDesk({ '/api/shop': { shop: SHOP }, ...routes });
  const timers = handTimers();
  const page = new CustomerPage({ send: desk.send, now: () => NOW, storage, search, timers, zibo });
  await page.start();
  await flush();
  return { page, desk, timers, storage };
}

const $ = (sel) => document.querySelector(sel);
const screen = () => $('#screen');
const click = async (el) => {
  el.click();
  await flush();
  await flush();
};
const byText = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
const addButtons = () => [...document.querySelectorAll('button.add')];

afterEach(() => {
  document.body.innerHTML = '';
});

describe('link options', () => {
  it.each([
    ['?table=3', '3', false],
    ['?table=%20%203%20', '3', false],
    ['?table=ABCDEFGHIJKLMN', 'ABCDEFGHIJKL', false],
    ['?table=' + encodeURIComponent('창가자리창가자리창가자리창가'), '창가자리창가자리창가자리', false],
    ['?kiosk=1', '', true],
    ['?kiosk=true&table=', '', false],
    ['', '', false],
  ])('%s gives table %j and kiosk %s', (search, table, kiosk) => {
    expect(linkOptions(search)).toEqual({ table, kiosk });
  });
});

describe('the shop colours', () => {
  it.each([
    ['stored colours, written as the desk stores them', { accent: '#3B3F8F', tint: ' #fdf1e7 ' }, { accent: '#3b3f8f', tint: '#fdf1e7' }],
    ['six digits without "#"', { accent: '1d3557', tint: 'eef2f7' }, { accent: '#1d3557', tint: '#eef2f7' }],
    ['a style injection', { accent: 'red; background: url(x)', tint: '#fff' }, { accent: null, tint: null }],
    ['a colour with more after it', { accent: '#1d3557;', tint: '#eef2f7 x' }, { accent: null, tint: null }],
    ['other kinds of value', { accent: 0x1d3557, tint: ['#eef2f7'] }, { accent: null, tint: null }],
  ])('takes %s', (_, theme, want) => {
    expect(themeOf({ theme })).toEqual(want);
  });

  it('keeps the page colours when the answer has no theme', () => {
    expect(themeOf({})).toEqual({ accent: null, tint: null });
    expect(themeOf({ theme: 'dark' })).toEqual({ accent: null, tint: null });
  });
});

describe('the order body and its answers', () => {
  it('sends the cart as the intake reads it', () => {
    const cart = new Cart();
    cart.add('라떼');
    cart.add('아메리카노');
    cart.add('라떼');
    const body = orderBody({ cart, menu: menuOf(SHOP), currency: 'KRW', note: '  덜 달게 ', table: '3', at: undefined, wait: { id: 4, key: 'k' } });
    expect(body).toEqual({
      items: [
        { name: '아메리카노', qty: 1, price: 4000 },
        { name: '라떼', qty: 2, price: 5000 },
      ],
      total: 14000,
      currency: 'KRW',
      note: '덜 달게',
      table: '3',
      at: null,
      wait: { id: 4, key: 'k' },
    });
    expect(Object.keys(body)).toEqual(['items', 'total', 'currency', 'note', 'table', 'at', 'wait']);
  });

  it.each([
    [answer(200, ORDERED), 'quote'],
    [answer(429, { error: '주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.', busy: true }), 'busy'],
    [answer(409, { error: '지금은 주문을 받지 않습니다. 10시에 엽니다.', closed: true }), 'closed'],
    [answer(409, { error: '방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요.' }), 'conflict'],
    [answer(503, { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' }), 'notReady'],
    [answer(400, { error: '주문할 것을 골라 주세요.' }), 'refused'],
    [{ ok: false, status: 0, data: {}, offline: true, error: 'Failed to fetch' }, 'offline'],
  ])('answer %# leads to the %s screen', (got, screenName) => {
    expect(afterOrder(got).screen).toBe(screenName);
  });

  it('links the wallet app to the address and amount', () => {
    expect(payLink(ADDRESS, 12.5)).toBe(`vezav:${ADDRESS}?amount=12.5`);
    expect(payLink(ADDRESS, 0.00000001)).toBe(`vezav:${ADDRESS}?amount=0.00000001`);
  });

  it('reads an unknown or damaged state as unknown without a ticket', () => {
    expect(stateView({ state: 'ready', ticket: 7 })).toMatchObject({ state: 'ready', ticket: 7, paid: true });
    expect(stateView({ state: 'toString', ticket: 'x' })).toMatchObject({ state: 'unknown', ticket: 0, paid: false });
    expect(stateView(null)).toMatchObject({ state: 'unknown' });
  });
});

describe('the customer page', () => {
  it('shows the table, the menu and a cart bar as items go in', async () => {
    await open({});
    expect($('#table').textContent).toBe('테이블 3');
    expect($('#shopname').textContent).toBe('봄 카페');
    expect(screen().dataset.state).toBe('menu');
    expect($('#cartbar').hidden).toBe(true);
    await click(addButtons()[0]);
    await click(addButtons()[1]);
    expect($('#cartbar').textContent).toContain('2개 · 9,000원');
    // The sold-out cake offers the waiting list instead of a button to add.
    expect(document.querySelectorAll('.item.out button.add')).toHaveLength(0);
    expect(byText('기다리기')).toBeTruthy();
  });

  it('shows the shop notices as text, "가게 알림" for an untitled one, and nothing when they fail', async () => {
    await open({ '/api/notices': { notices: [{ title: '', body: `오늘은 7시에 닫아요 ${SCRIPT}`, image: '', time: null }, { title: '새 메뉴', body: '', image: '', time: 1 }] } });
    const notes = [...document.querySelectorAll('#notices .shopnote')];
    expect(notes.map((n) => n.querySelector('b').textContent)).toEqual(['가게 알림', '새 메뉴']);
    expect(notes[0].textContent).toContain(SCRIPT);
    expect(document.querySelectorAll('#notices img, #notices script')).toHaveLength(0);

    await open({});
    expect(document.querySelector('#notices').childElementCount).toBe(0);
    expect(screen().dataset.state).toBe('menu');
  });

  it('puts menu names in as text', async () => {
    await open({ '/api/shop': { shop: { ...SHOP, name: SCRIPT, menu: [{ name: SCRIPT, price: 1 }] } } });
    expect(document.querySelectorAll('#screen img, #screen script, #shopname img')).toHaveLength(0);
    expect(screen().textContent).toContain(SCRIPT);
    expect(window.__pwned).toBeUndefined();
  });

  it('orders, shows the quote with its QR and link, and follows the order to its ticket', async () => {
    let state = { state: 'waiting', ticket: 0 };
    const { desk, timers, storage } = await open({ '/api/order': ORDERED, '/api/order-state': () => state });
    await click(addButtons()[0]);
    await click(addButtons()[1]);
    await click(byText('장바구니 보기'));
    expect(screen().dataset.state).toBe('cart');
    await click(byText('주문하고 결제하기'));
    const posted = desk.calls.find((c) => c.path === '/api/order').body;
    expect(posted).toMatchObject({ total: 9000, currency: 'KRW', table: '3', at: null, wait: null });

    expect(screen().dataset.state).toBe('quote');
    expect($('#rvn').textContent).toBe('12.5');
    expect($('#address').textContent).toBe(ADDRESS);
    expect($('img.qr').getAttribute('src')).toBe(`/api/qr?text=${encodeURIComponent(`vezav:${ADDRESS}?amount=12.5`)}`);
    expect($('a.paylink').getAttribute('href')).toBe(`vezav:${ADDRESS}?amount=12.5`);
    // The button says what it opens, in the customer's words, and what to do without that app.
    expect($('a.paylink').textContent).toBe('폰의 RVN 지갑 앱으로 보내기');
    expect($('a.paylink').nextElementSibling.textContent).toMatch(/열리지 않으면 위 QR을 지갑 앱으로 찍거나 주소를 복사해/);
    expect($('#left').textContent).toBe('5:00');
    // The key stays with the address: the list asks with it after a reload too.
    expect(JSON.parse(storage.map.get('sw.customer.orders'))[0]).toMatchObject({ address: ADDRESS, key: KEY });

    await timers.fire(5000);
    expect(screen().dataset.state).toBe('quote');
    state = { state: 'short', ticket: 0 };
    await timers.fire(5000);
    expect(screen().dataset.state).toBe('short');
    expect(screen().textContent).toContain('모자란 만큼을 같은 주소로 더 보내 주세요.');
    // The rest is unknown to the page, so the wallet link carries no amount.
    expect($('a.paylink').getAttribute('href')).toBe(`vezav:${ADDRESS}`);
    state = { state: 'paid', ticket: 12 };
    await timers.fire(5000);
    expect(screen().dataset.state).toBe('paid');
    expect($('#ticket').textContent).toBe('12');
    state = { state: 'ready', ticket: 12 };
    await timers.fire(5000);
    expect(screen().dataset.state).toBe('ready');
    // The customer's own list follows along.
    await flush();
    expect($('#mine').textContent).toContain('12번 · 다 됐어요! 받아 가세요');
    // Every look at the order, the 5 s poll and the list alike, carries its key.
    const looks = desk.calls.filter((c) => c.path.startsWith('/api/order-state'));
    expect(looks.length).toBeGreaterThanOrEqual(5);
    expect(looks.filter((c) => c.path !== STATE_PATH)).toEqual([]);
  });

  it('asks about an order kept from before keys without one', async () => {
    const storage = memoryStorage();
    storage.setItem('sw.customer.orders', JSON.stringify([{ address: ADDRESS, items: '라떼 × 1' }]));
    const { desk } = await open({ '/api/order-state': { state: 'paid', ticket: 3 } }, { storage });
    expect(desk.calls.map((c) => c.path)).toContain(`/api/order-state?a=${ADDRESS}`);
    expect($('#mine').textContent).toContain('3번');
  });

  it('offers a new order when the quote ran out', async () => {
    const { timers } = await open({ '/api/order': ORDERED, '/api/order-state': { state: 'expired', ticket: 0 } });
    await click(addButtons()[0]);
    await click(byText('장바구니 보기'));
    await click(byText('주문하고 결제하기'));
    await timers.fire(5000);
    expect(screen().dataset.state).toBe('expired');
    await click(byText('새로 주문하기'));
    expect(screen().dataset.state).toBe('menu');
  });

  it.each([
    [{ status: 429, body: { error: '주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.', busy: true } }, 'busy', '주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.'],
    [{ status: 409, body: { error: '지금은 주문을 받지 않습니다. 오늘은 쉽니다', closed: true } }, 'closed', '지금은 주문을 받지 않습니다. 오늘은 쉽니다'],
    [{ status: 503, body: { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' } }, 'notReady', '이 기능은 아직 준비 중입니다.'],
    [{ status: 409, body: { error: '「라떼」은 1개까지 됩니다.' } }, 'cart', '「라떼」은 1개까지 됩니다.'],
  ])('shows refusal %# as its own finished screen with the server sentence', async (refusal, state, sentence) => {
    await open({ '/api/order': refusal });
    await click(addButtons()[0]);
    await click(byText('장바구니 보기'));
    await click(byText('주문하고 결제하기'));
    expect(screen().dataset.state).toBe(state);
    expect(screen().textContent).toContain(sentence);
  });

  it('says the shop is closed with its own sentence, and stays calm when the server is not ready or away', async () => {
    await open({ '/api/shop': { shop: { ...SHOP, closed_now: true, closed_note: '오늘은 쉽니다' } } });
    expect(screen().dataset.state).toBe('closed');
    expect(screen().textContent).toContain('오늘은 쉽니다');

    await open({ '/api/shop': { status: 503, body: { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' } } });
    expect(screen().dataset.state).toBe('notReady');
    expect(screen().textContent).toContain('이 기능은 아직 준비 중입니다.');

    await open({ '/api/shop': () => 'offline' });
    expect(screen().dataset.state).toBe('offline');
    expect(byText('다시 불러오기')).toBeTruthy();
  });

  it('asks for booking times when the cart books time and sends the chosen start', async () => {
    const day = NOW - (NOW % 86400);
    const shop = { ...SHOP, menu: [{ name: '상담', price: 30000, minutes: 30 }] };
    const { desk } = await open({
      '/api/shop': { shop },
      '/api/slots': { minutes: 30, days: [{ day, slots: [day + 36000, day + 37800] }] },
      '/api/order': ORDERED,
    });
    await click(addButtons()[0]);
    await click(byText('장바구니 보기'));
    await flush();
    expect(byText('주문하고 결제하기').disabled).toBe(true);
    await click(document.querySelectorAll('button.slot')[1]);
    await click(byText('주문하고 결제하기'));
    expect(desk.calls.find((c) => c.path === '/api/order').body.at).toBe(day + 37800);
  });

  it('keeps nothing on a shared kiosk tablet', async () => {
    const { storage } = await open({ '/api/order': ORDERED }, { search: '?kiosk=1&table=A' });
    expect(document.body.classList.contains('kiosk')).toBe(true);
    await click(addButtons()[0]);
    await click(byText('장바구니 보기'));
    await click(byText('주문하고 결제하기'));
    expect(screen().dataset.state).toBe('quote');
    expect(storage.map.size).toBe(0);
  });
});

describe('waiting lists', () => {
  it('joins the list for a sold-out item, shows its place, and drops an entry the shop no longer has', async () => {
    let entry = { status: 200, body: { item: '케이크', qty: 1, state: 'waiting', until: null, position: 2 } };
    const { desk, storage } = await open({
      '/api/wait': (body, path) => (body ? { id: 41, key: 'f'.repeat(32) } : entry),
    });
    await click(byText('기다리기'));
    document.querySelector('#w-name').value = ' 김봄 ';
    document.querySelector('#w-contact').value = '010-1234-5678';
    await click(byText('대기 신청'));
    expect(desk.calls.find((c) => c.path === '/api/wait' && c.body).body).toEqual({ item: '케이크', qty: 1, name: '김봄', contact: '010-1234-5678' });
    await flush();
    expect(JSON.parse(storage.map.get('sw.customer.waits'))).toEqual([{ id: 41, key: 'f'.repeat(32), item: '케이크' }]);
    expect($('#mine').textContent).toContain('케이크 대기');
    expect($('#mine').textContent).toContain('2번째');
    expect(desk.calls.some((c) => c.path === `/api/wait?id=41&k=${'f'.repeat(32)}`)).toBe(true);

    entry = { status: 404, body: { error: '그런 대기 신청이 없어요.' } };
    const page = new CustomerPage({ send: desk.send, now: () => NOW, storage, search: '', timers: handTimers() });
    await page.refreshMine();
    expect(JSON.parse(storage.map.get('sw.customer.waits'))).toEqual([]);
  });
});

// "/zibo.js" as the page gets it, over an "/api/ai-status" that says awake.
const zibo = (awake) => installZibo({ document, fetch: async () => new Response(JSON.stringify({ awake }), { status: 200 }) });

describe('the question box', () => {
  const askOf = (desk) => desk.calls.filter((c) => c.path === '/api/ask');
  const ask = async (text) => {
    $('#ask-q').value = text;
    await click($('#ask-go'));
  };

  it('stays hidden while the assistant sleeps', async () => {
    await open({}, { zibo: zibo(false) });
    expect($('#askbox').hidden).toBe(true);
  });

  it('sends the trimmed question, shows "…" while it waits and then the answer beside the face as text', async () => {
    let reply;
    const desk = (await open({ '/api/ask': () => new Promise((r) => (reply = r)) }, { zibo: zibo(true) })).desk;
    expect($('#askbox').hidden).toBe(false);
    await ask('  \n  ');
    expect(askOf(desk)).toEqual([]);
    await ask('  우유 들어가요?\n');
    expect(askOf(desk).map((c) => c.body)).toEqual([{ question: '우유 들어가요?' }]);
    expect($('#ask-out').textContent).toBe('…');
    // A second tap while the first is open asks nothing more.
    await click($('#ask-go'));
    expect(askOf(desk)).toHaveLength(1);
    reply({ answer: `네, 들어가요. ${SCRIPT}`, left: 199 });
    await flush();
    await flush();
    expect($('#ask-out .ask-answer img').getAttribute('src')).toBe('/vezav-face.webp');
    expect($('#ask-out .bubble').textContent).toBe(`네, 들어가요. ${SCRIPT}`);
    expect($('#ask-out script, #ask-out img[src="x"]')).toBeNull();
    expect($('#ask-go').disabled).toBe(false);
  });

  it.each([
    ['a refusal of the budget', { status: 429, body: { error: '[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.' } }, '[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.'],
    ['every provider failing', { status: 502, body: { error: `2곳 모두 실패했습니다. 마지막 이유: 제공자 오류: ${SCRIPT}` } }, `2곳 모두 실패했습니다. 마지막 이유: 제공자 오류: ${SCRIPT}`],
    ['a shop without automatic answers', { status: 503, body: { error: '이 가게는 자동 응대를 켜지 않았습니다.' } }, '이 가게는 자동 응대를 켜지 않았습니다.'],
    ['an answer beside an error', { status: 200, body: { answer: '네', error: '질문이 너무 깁니다.' } }, '질문이 너무 깁니다.'],
    ['a request that never got through', 'offline', NO_ANSWER_NOW],
    ['an answer that is not JSON', { status: 502, body: {} }, NO_ANSWER_NOW],
  ])('shows %s as text without the face', async (_, reply, shown) => {
    await open({ '/api/ask': reply }, { zibo: zibo(true) });
    await ask('배달돼요?');
    expect($('#ask-out .err').textContent).toBe(shown);
    expect($('#ask-out img')).toBeNull();
    expect($('#ask-out script')).toBeNull();
  });
});

describe('the buy page', () => {
  it('names the offer by quantity and asset and refuses a bad receiving address before claiming', async () => {
    expect(offerView({ asset: 'SHOP/COFFEE', qty: 3, rvn: 2 }).title).toBe('3 × SHOP/COFFEE');
    loadPage('buy.html');
    const desk = fakeDesk({
      '/api/offer': { asset: 'SHOP/COFFEE', qty: 1, rvn: 2, shop: '봄 카페', image: null },
      '/api/check-address': { valid: false },
      '/api/claim': { address: ADDRESS, fee: {} },
    });
    const page = new BuyPage({ send: desk.send, search: '?id=o1', timers: handTimers() });
    await page.start();
    expect(document.querySelector('h1').textContent).toBe('SHOP/COFFEE');
    document.querySelector('#to').value = 'nope';
    await click(byText('사기'));
    expect(document.querySelector('.err').textContent).toBe('받을 주소가 올바르지 않습니다.');
    expect(desk.calls.some((c) => c.path === '/api/claim')).toBe(false);
  });

  it('claims with a good address, shows the payment, then the delivery', async () => {
    loadPage('buy.html');
    let paid = { paid: false, confirmations: 0, sent: false };
    const desk = fakeDesk({
      '/api/offer': { asset: 'SHOP/COFFEE', qty: 2, rvn: 2, shop: '봄 카페', image: null },
      '/api/check-address': { valid: true, is_mine: false },
      '/api/claim': { address: ADDRESS, fee: {} },
      '/api/paid': () => paid,
    });
    const timers = handTimers();
    const page = new BuyPage({ send: desk.send, search: '?id=o1', timers });
    await page.start();
    document.querySelector('#to').value = 'RReceiverAddressxxxxxxxxxxxxxxxxx';
    await click(byText('사기'));
    expect(desk.calls.find((c) => c.path === '/api/claim').body).toEqual({ id: 'o1', deliver_to: 'RReceiverAddressxxxxxxxxxxxxxxxxx' });
    expect(document.querySelector('#screen').dataset.state).toBe('pay');
    expect(document.querySelector('a.paylink').getAttribute('href')).toBe(`vezav:${ADDRESS}?amount=2`);
    paid = { paid: true, confirmations: 1, sent: false };
    await timers.fire(5000);
    expect(document.querySelector('#screen').dataset.state).toBe('paid');
    paid = { paid: true, confirmations: 3, sent: true };
    await timers.fire(5000);
    expect(document.querySelector('#screen').dataset.state).toBe('sent');
  });
});
