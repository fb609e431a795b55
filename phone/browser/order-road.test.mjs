// The customer order's whole road in a real browser, against the program's
// phone server and our stand-in node: a table link, two items, the quote and
// its address, the payment, the ticket, the staff page moving the order on
// to done, and what the shop's files then hold (the sale row of the month's
// ledger and the lowered stock count).
//
// Beside it, the roads where the shop says no or asks for more: a payment that
// falls short and its top-up, one that comes after the quote ran out (the
// server's order clock moved on through its test hook), the shop-wide intake
// limit, a booking slot taken between picking and ordering, and a shop closed
// for the moment.
//
//   SABLEWICK_BINARY_DIR=$PWD/../build/h node --test browser/order-road.test.mjs
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { POLL_ORDER_MS } from '../src/customer/logic.js';
import { startNode, until } from './doubles.mjs';
import { DESK, SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

// Priced in RVN, so the quote needs no market rate.
const SHOP = {
  name: '봄 카페',
  currency: 'RVN',
  menu: [
    { name: '아메리카노', price: 1.5 },
    { name: '카페 라떼', price: 2, stock: 5 },
    // Books half an hour of the shop's time, so ordering it asks for a slot.
    { name: '창가 자리', price: 2, minutes: 30 },
  ],
};

// A POST straight to the phone server, as a phone on the shop network sends it.
// `from`: the client address the request leaves from (one of this computer's
// loopback addresses), so several clients can be played from one test.
function post(port, path, body, from = '127.0.0.1') {
  return new Promise((done, fail) => {
    const text = JSON.stringify(body);
    const req = http.request(
      { host: '127.0.0.1', port, localAddress: from, method: 'POST', path, headers: { host: new URL(SHOP_NETWORK).host, 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) } },
      (res) => {
        const parts = [];
        res.on('data', (d) => parts.push(d));
        res.on('end', () => done({ status: res.statusCode, body: Buffer.concat(parts).toString('utf8') }));
      },
    );
    req.on('error', fail);
    req.end(text);
  });
}

// A phone server over its own data folder with these shop settings, paid
// through the shared node.
const shopServer = (shop) =>
  startHarness({
    prepare: (dir) => {
      writeFileSync(join(dir, 'shop.json'), JSON.stringify(shop));
      writeFileSync(join(dir, 'vezav-datadir.txt'), node.datadir);
    },
  });

// The customer at table 3 puts these items in the cart and opens it.
async function fillCart(server, names) {
  const customer = await server.page();
  await customer.clock.install();
  await customer.goto(`${SHOP_NETWORK}/?table=3`);
  await customer.waitForSelector('#menu .item', { timeout: STEP_MS });
  for (const name of names) await customer.click(`button[aria-label="${name} 담기"]`);
  await customer.click('#cartbar button');
  await customer.waitForSelector('#screen[data-state="cart"]');
  return customer;
}

// The customer page asks for its order's state on a timer: once the server
// tells `state` for the address, the page's clock is moved on by one period
// instead of waiting it out, and the page shows that state.
async function shownAfterPoll(customer, server, address, state) {
  let seen = '';
  try {
    await until(`the order ${state}`, async () => {
      seen = (await server.direct('GET', `/api/order-state?a=${address}`, SHOP_NETWORK)).body.toString();
      return JSON.parse(seen).state === state;
    });
  } catch (e) {
    throw new Error(`${e.message}; the server last said ${seen}; its log ends: ${server.log().slice(-4000)}`);
  }
  await customer.clock.fastForward(POLL_ORDER_MS);
  await customer.waitForSelector(`#screen[data-state="${state}"]`, { timeout: STEP_MS });
}

// Presses the order button and hands back the intake's answer to the page.
async function pressOrder(customer) {
  const answered = customer.waitForResponse((r) => new URL(r.url()).pathname === '/api/order' && r.request().method() === 'POST', { timeout: STEP_MS });
  await customer.click('text=주문하고 결제하기');
  const response = await answered;
  return { status: response.status(), body: await response.json() };
}

// The orders of the server's saved order book; none before the first is taken.
function bookOf(server) {
  const file = join(server.dataDir, 'order-state.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).orders : [];
}

// How many receiving addresses the node has handed out for orders.
const orderAddresses = async () => (await node.rpc('listreceivedbyaddress', [0, true])).filter((row) => row.label === 'order').length;

const scriptErrors = (page) => page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e));

let node;
let h;
before(async () => {
  node = await startNode();
  h = await shopServer(SHOP);
});
after(async () => {
  await h?.close();
  await node?.close();
});

test('a table order goes from the menu to paid, its ticket, done, the ledger and the stock', async () => {

  const customer = await h.page();
  await customer.clock.install();
  await customer.goto(`${SHOP_NETWORK}/?table=3`);
  await customer.waitForSelector('#menu .item', { timeout: STEP_MS });
  await customer.click('button[aria-label="아메리카노 담기"]');
  await customer.click('button[aria-label="카페 라떼 담기"]');
  await customer.click('button[aria-label="카페 라떼 담기"]');
  await customer.click('#cartbar button');
  await customer.click('text=주문하고 결제하기');
  await customer.waitForSelector('#screen[data-state="quote"]', { timeout: STEP_MS });
  const rvn = Number(await customer.textContent('#rvn'));
  const address = (await customer.textContent('#address')).trim();
  assert.equal(rvn, 5.5);
  assert.match(address, /^[a-zA-Z0-9]{26,40}$/);
  assert.equal(await customer.textContent('#table'), '테이블 3');
  await customer.screenshot({ path: artifactPath('road-quote') });

  // The customer pays from another wallet; one confirmation makes it final.
  await node.rpc('standin_pay', [address, rvn, 1]);
  await shownAfterPoll(customer, h, address, 'paid');
  const ticket = Number(await customer.textContent('#ticket'));
  assert.ok(Number.isInteger(ticket) && ticket >= 1, `ticket ${ticket}`);
  await customer.screenshot({ path: artifactPath('road-paid') });

  // Staff carry it on from their own page, opened from the staff link.
  const staff = await h.page();
  const seenBefore = h.seen.length;
  await staff.goto(`${DESK}/staff#${String(h.links.staff_url).split('#')[1]}`);
  for (const step of ['만들기 시작', '나왔다고 알리기', '전달 완료']) {
    const button = staff.locator('button.act', { hasText: step }).first();
    await button.waitFor({ timeout: STEP_MS });
    await button.click();
  }
  await shownAfterPoll(customer, h, address, 'done');
  // The three moves went inside sealed envelopes: the server saw posts to
  // the sealed route and none to the plain staff route.
  const posted = h.seen.slice(seenBefore).filter((r) => r.method === 'POST').map((r) => r.path.split('?')[0]);
  assert.ok(posted.filter((p) => p === '/api/scan/sealed').length >= 3, `posts: ${posted.join(' ')}`);
  assert.equal(posted.filter((p) => p === '/api/admin/state').length, 0, `posts: ${posted.join(' ')}`);
  assert.equal(await customer.textContent('#ticket'), String(ticket));
  await customer.screenshot({ path: artifactPath('road-done') });

  // The sale row of this month's ledger, and the latte's stock counted down.
  const ledgerDir = join(h.dataDir, 'ledger');
  const rows = await until('the sale row', () => {
    if (!existsSync(ledgerDir)) return null;
    const found = readdirSync(ledgerDir)
      .filter((f) => f.endsWith('.jsonl'))
      .flatMap((f) => readFileSync(join(ledgerDir, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)))
      .filter((row) => JSON.stringify(row).includes(address));
    return found.length ? found : null;
  });
  assert.equal(rows.length, 1);
  const stock = JSON.parse(readFileSync(join(h.dataDir, 'shop.json'), 'utf8')).menu.find((m) => m.name === '카페 라떼').stock;
  assert.equal(stock, 3);

  assert.deepEqual(scriptErrors(customer), []);
  assert.deepEqual(scriptErrors(staff), []);
  await staff.close();
  await customer.close();
});


test('a table label and a note carrying markup reach the staff page as text', async () => {
  // Twelve characters, the most a table label keeps: still a whole tag.
  const table = '<img src=x>';
  const note = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
  const taken = await post(h.port, '/api/order', { items: [{ name: '아메리카노', qty: 1 }], total: 1.5, currency: 'RVN', table, note });
  assert.equal(taken.status, 200, taken.body);
  const order = JSON.parse(taken.body);
  assert.equal(order.table, table);
  await node.rpc('standin_pay', [order.address, order.quote.rvn, 1]);
  await until('the order paid', async () => JSON.parse((await h.direct('GET', `/api/order-state?a=${order.address}`, SHOP_NETWORK)).body).state === 'paid');

  const staff = await h.page();
  await staff.goto(`${DESK}/staff#${String(h.links.staff_url).split('#')[1]}`);
  const card = staff.locator('#orders .ticket', { hasText: `${table}번 테이블` });
  await card.waitFor({ timeout: STEP_MS });
  assert.equal(await staff.locator('#orders img, #orders script').count(), 0);
  assert.equal(await staff.evaluate(() => window.__pwned), undefined);
  assert.ok(!(await staff.textContent('body')).includes('__pwned'), 'the note is never shown to staff');
  await staff.screenshot({ path: artifactPath('road-staff-hostile-table') });
  // Handed over, so the other cases' staff boards start clean.
  for (const step of ['만들기 시작', '나왔다고 알리기', '전달 완료']) {
    const button = card.locator('button.act', { hasText: step });
    await button.waitFor({ timeout: STEP_MS });
    await button.click();
  }
  await until('the order done', async () => JSON.parse((await h.direct('GET', `/api/order-state?a=${order.address}`, SHOP_NETWORK)).body).state === 'done');
  assert.deepEqual(scriptErrors(staff), []);
  await staff.close();
});

test('a payment that falls short shows the short state, and the top-up to the same address makes it paid', async () => {
  const customer = await fillCart(h, ['아메리카노', '아메리카노']);
  const taken = await pressOrder(customer);
  assert.equal(taken.status, 200);
  await customer.waitForSelector('#screen[data-state="quote"]', { timeout: STEP_MS });
  const rvn = Number(await customer.textContent('#rvn'));
  const address = (await customer.textContent('#address')).trim();
  assert.equal(rvn, 3);

  // Well under the shop's share of the order.
  await node.rpc('standin_pay', [address, 1.25, 1]);
  await shownAfterPoll(customer, h, address, 'short');
  assert.equal(await customer.textContent('.notice.short .ntitle'), '보낸 금액이 모자라요');
  assert.equal(await customer.textContent('.notice.short .nsay'), '모자란 만큼을 같은 주소로 더 보내 주세요. 합쳐서 계산해요.');
  // The same address stays on screen, and the wallet link no longer carries
  // the whole amount, so a wallet never sends the full order a second time.
  assert.equal((await customer.textContent('#address')).trim(), address);
  assert.equal(await customer.getAttribute('a.paylink', 'href'), `vezav:${address}`);
  assert.equal(Number(await customer.textContent('#rvn')), rvn);
  const state = JSON.parse((await h.direct('GET', `/api/order-state?a=${address}`, SHOP_NETWORK)).body);
  assert.equal(state.state, 'short');
  assert.equal(state.ticket, 0);
  await customer.screenshot({ path: artifactPath('road-short') });

  // The rest: the two payments add up to the order.
  await node.rpc('standin_pay', [address, rvn - 1.25, 1]);
  await shownAfterPoll(customer, h, address, 'paid');
  const ticket = Number(await customer.textContent('#ticket'));
  assert.ok(Number.isInteger(ticket) && ticket >= 1, `ticket ${ticket}`);
  assert.equal(await customer.textContent('.ticket .tstate'), '결제됐어요. 곧 만들기 시작해요.');
  await customer.screenshot({ path: artifactPath('road-topped-up') });
  assert.deepEqual(scriptErrors(customer), []);
  await customer.close();
});

test('a slot another order took after the customer picked it is refused with the conflict sentence', async () => {
  const customer = await fillCart(h, ['창가 자리']);
  const chip = customer.locator('button.slot').first();
  await chip.waitFor({ timeout: STEP_MS });
  const at = Number(await chip.getAttribute('data-at'));
  assert.ok(Number.isInteger(at) && at > 0, `slot ${at}`);
  await chip.click();

  // Someone else orders the same half hour first, from a phone of their own.
  const first = await post(h.port, '/api/order', { items: [{ name: '창가 자리', qty: 1 }], total: 2, currency: 'RVN', at }, '127.0.0.6');
  assert.equal(first.status, 200, first.body);

  const booked = bookOf(h);
  assert.ok(booked.some((o) => o.state === 'waiting'));
  const spent = await orderAddresses();
  assert.ok(spent >= 1, 'the first order took an address labelled "order"');
  const refused = await pressOrder(customer);
  assert.equal(refused.status, 409);
  // The refused order spent no address and left nothing in the order book.
  assert.equal(await orderAddresses(), spent);
  assert.deepEqual(bookOf(h), booked);
  assert.equal(refused.body.error, '방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요.');
  // Back in the cart with the sentence, the item still in it, and the taken
  // time no longer offered.
  await customer.waitForSelector('#screen[data-state="cart"]');
  assert.equal(await customer.textContent('#screen .err'), '방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요.');
  assert.match(await customer.textContent('#screen .lines'), /창가 자리 × 1/);
  await customer.locator('button.slot').first().waitFor({ timeout: STEP_MS });
  assert.equal(await customer.locator(`button.slot[data-at="${at}"]`).count(), 0);
  assert.equal(await customer.locator('button.slot.on').count(), 0);
  await customer.screenshot({ path: artifactPath('road-conflict') });
  assert.deepEqual(scriptErrors(customer), []);
  await customer.close();
});

test('a payment that arrives after the quote ran out shows the expired state, and the customer orders again', async (t) => {
  // Its own server: its clock is moved on past the quote.
  const late = await shopServer(SHOP);
  t.after(() => late.close());
  const customer = await fillCart(late, ['아메리카노']);
  const taken = await pressOrder(customer);
  assert.equal(taken.status, 200);
  await customer.waitForSelector('#screen[data-state="quote"]', { timeout: STEP_MS });
  const address = (await customer.textContent('#address')).trim();
  const rvn = Number(await customer.textContent('#rvn'));

  // Past the quote's end and its two minutes of grace, then the money comes.
  await late.advanceClock(taken.body.quote.expires_at - taken.body.created + 121);
  await node.rpc('standin_pay', [address, rvn, 1]);
  await shownAfterPoll(customer, late, address, 'expired');
  assert.equal(await customer.textContent('.notice.expired .ntitle'), '결제 시간이 지났어요');
  assert.equal(await customer.textContent('.notice.expired .nsay'), '이 주소로는 더 보내지 마세요. 이미 보냈다면 가게에 말씀해 주세요.');
  const state = JSON.parse((await late.direct('GET', `/api/order-state?a=${address}`, SHOP_NETWORK)).body);
  assert.equal(state.state, 'expired');
  assert.equal(state.ticket, 0);
  assert.equal(bookOf(late).find((o) => o.address === address)?.state, 'expired');
  await customer.screenshot({ path: artifactPath('road-expired') });

  // A new order from the same page gets a quote of its own.
  await customer.click('text=새로 주문하기');
  await customer.waitForSelector('#menu .item', { timeout: STEP_MS });
  await customer.click('button[aria-label="아메리카노 담기"]');
  await customer.click('#cartbar button');
  const again = await pressOrder(customer);
  assert.equal(again.status, 200);
  await customer.waitForSelector('#screen[data-state="quote"]', { timeout: STEP_MS });
  assert.notEqual((await customer.textContent('#address')).trim(), address);
  assert.deepEqual(scriptErrors(customer), []);
  await customer.close();
});

test('with 20 orders taken in the last minute the page gets 429 busy and shows its busy state', async (t) => {
  // Its own server: the intake list it fills would refuse the other cases.
  const busy = await shopServer(SHOP);
  t.after(() => busy.close());
  const customer = await fillCart(busy, ['아메리카노']);

  // Four clients at their own five each: one client alone is refused after five.
  for (let i = 0; i < 20; i += 1) {
    const got = await post(busy.port, '/api/order', { items: [{ name: '아메리카노', qty: 1 }], total: 1.5, currency: 'RVN' }, `127.0.0.${2 + (i % 4)}`);
    assert.equal(got.status, 200, `order ${i + 1}: ${got.body}`);
  }

  const refused = await pressOrder(customer);
  assert.equal(refused.status, 429);
  assert.deepEqual(refused.body, { error: '주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.', busy: true });
  await customer.waitForSelector('#screen[data-state="busy"]');
  assert.equal(await customer.textContent('.notice.busy .nsay'), '주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.');
  assert.equal(await customer.locator('#address').count(), 0);
  await customer.screenshot({ path: artifactPath('road-busy') });
  assert.deepEqual(scriptErrors(customer), []);
  await customer.close();
});

test('a shop closed for now shows its own sentence and takes no order', async (t) => {
  const note = '오늘은 재료가 떨어져 일찍 닫았어요.';
  const closed = await shopServer({ ...SHOP, closed_now: true, closed_note: note });
  t.after(() => closed.close());

  const customer = await closed.page();
  await customer.goto(`${SHOP_NETWORK}/?table=3`);
  await customer.waitForSelector('#screen[data-state="closed"]', { timeout: STEP_MS });
  assert.equal(await customer.textContent('.notice.closed .ntitle'), '지금은 주문을 받지 않아요');
  assert.equal(await customer.textContent('.notice.closed .nsay'), note);
  assert.equal(await customer.locator('#menu .item').count(), 0);
  await customer.screenshot({ path: artifactPath('road-closed') });

  // An order sent anyway is refused before the node is asked for an address,
  // and the page itself never sent one.
  const spent = await orderAddresses();
  const tried = await post(closed.port, '/api/order', { items: [{ name: '아메리카노', qty: 1 }], total: 1.5, currency: 'RVN' });
  assert.equal(tried.status, 409);
  assert.deepEqual(JSON.parse(tried.body), { error: `지금은 주문을 받지 않습니다. ${note}`, closed: true });
  assert.equal(closed.seen.filter((r) => r.method === 'POST' && r.path.split('?')[0] === '/api/order').length, 0);
  assert.deepEqual(bookOf(closed), []);
  assert.equal(await orderAddresses(), spent);
  assert.deepEqual(scriptErrors(customer), []);
  await customer.close();
});
