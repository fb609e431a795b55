// Selling an asset by link, in a real browser, against the program's phone
// server and our stand-in node: the desk's own publishing code (the sell
// sheet's) publishes the offer through the program's commands and answers
// its link; a customer opens that link, writes their receiving address,
// claims, pays the address the claim gave, and the buy page shows it paid;
// the desk's list of open claims then holds it for delivery.
//
//   SABLEWICK_BINARY_DIR=$PWD/../build/h node --test browser/sell-link.test.mjs
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { offerId, publishSale } from '../../frontend/src/main/sell-offer.js';
import { POLL_PAID_MS } from '../src/customer/buy.js';
import { startNode, until } from './doubles.mjs';
import { SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const ASSET = 'BOMCAFE/COUPON';

let node;
let h;
before(async () => {
  node = await startNode();
  h = await startHarness({
    args: ['--sale'],
    prepare: (dir) => {
      writeFileSync(join(dir, 'shop.json'), JSON.stringify({ name: '봄 카페', currency: 'RVN', menu: [] }));
      writeFileSync(join(dir, 'vezav-datadir.txt'), node.datadir);
    },
  });
});
after(async () => {
  await h?.close();
  await node?.close();
});

// The desk's commands as the sell sheet calls them, answered by the program.
const call = (cmd, args) => h.command(cmd, args);
// The phone server already runs; the desk's start only has it answer again.
const publishing = {
  startServer: async (c) => ({ ok: true, value: await c('start_phone_server') }),
  port: () => 8790,
};

const scriptErrors = (page) => page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e));

test('an offer published from the sell sheet is bought through its link up to paid', async () => {
  // The offer as the sale box lists it: two coupons for 3 RVN, paid to an
  // address of the shop's wallet.
  const entry = {
    asset: ASSET,
    qty: 2,
    price: 3,
    currency: 'RVN',
    address: await node.rpc('getnewaddress', [`sell:${ASSET}`]),
    daily_cap: 20,
    id: offerId(ASSET, 3, 1),
    image: null,
  };
  const page = await h.page();
  await page.clock.install();
  try {
    const base = await call('public_base', { localIp: '127.0.0.1', port: 8790 });
    await page.goto(`${base.base}/buy?id=${entry.id}`);
    await page.waitForSelector('#screen[data-state="gone"]', { timeout: STEP_MS });
    assert.equal(await page.textContent('#screen'), '지금은 팔지 않는 물건입니다.');

    const published = await publishSale(call, entry, publishing);
    assert.equal(published.ok, true, JSON.stringify(published));
    const { link } = published.value;
    assert.match(link, /^http:\/\/[0-9.]+:8790\/buy\?id=BOMCAFECOUPON-3-1$/);
    assert.equal(published.value.public, false);

    await page.goto(link);
    await page.waitForSelector('#screen[data-state="offer"]', { timeout: STEP_MS });
    assert.equal(await page.textContent('#screen h1'), `2 × ${ASSET}`);
    assert.equal(await page.textContent('#screen .muted'), '봄 카페');
    assert.equal(await page.textContent('#screen .amount'), '3 RVN');
    await page.screenshot({ path: artifactPath('sell-link-offer') });

    const receiver = await node.rpc('getnewaddress', ['customer']);
    await page.fill('#to', receiver);
    await page.click('button:has-text("사기")');
    await page.waitForSelector('#screen[data-state="pay"]', { timeout: STEP_MS });
    const address = (await page.textContent('#screen .addr')).trim();
    assert.match(address, /^[a-zA-Z0-9]{26,40}$/);
    assert.notEqual(address, entry.address);
    // The claim is kept with the offer and the receiving address.
    const saved = JSON.parse(readFileSync(join(h.dataDir, 'orders.json'), 'utf8')).orders;
    assert.deepEqual(saved, [{ address, id: entry.id, deliver_to: receiver, asset: ASSET }]);
    await page.screenshot({ path: artifactPath('sell-link-paying') });

    // The customer pays from another wallet; one confirmation makes it final.
    await node.rpc('standin_pay', [address, 3, 1]);
    await until('the claim paid', async () => JSON.parse((await h.direct('GET', `/api/paid?a=${address}`, SHOP_NETWORK)).body).paid === true);
    await page.clock.fastForward(POLL_PAID_MS);
    await page.waitForSelector('#screen[data-state="paid"]', { timeout: STEP_MS });
    assert.match(await page.textContent('#screen'), /결제 확인됨 \(1 확인\)/);
    await page.screenshot({ path: artifactPath('sell-link-paid') });

    // The desk's delivery finds the paid claim with the offer's terms.
    const pending = await call('pending_claims');
    assert.deepEqual(pending.claims, [{ asset: ASSET, qty: 2, address, deliver_to: receiver, daily_cap: 20, rvn: 3 }]);
    assert.deepEqual(scriptErrors(page), []);
  } finally {
    await page.close();
  }
});
