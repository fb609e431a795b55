// Selling an asset by link, in a real browser, against the program's phone
// server and our stand-in node: the desk's own publishing code (the sell
// sheet's) publishes the offer through the program's commands and answers
// its link; a customer opens that link, writes their receiving address,
// claims, pays the address the claim gave, and the buy page shows it paid;
// the desk's list of open claims then holds it for delivery. And the sale
// the owner sees: the desk's own sale box, built from its source for this
// browser, says the paid claim waits to be sent and sends it by hand; the
// sale is one row of the sales ledger and one line of the tax CSV, however
// many of the ledger's readers saw the payment.
//
//   SABLEWICK_BINARY_DIR=$PWD/../build/h node --test browser/sell-link.test.mjs
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { build } from 'vite';
import { offerId, publishSale } from '../../frontend/src/main/sell-offer.js';
import { POLL_PAID_MS } from '../src/customer/buy.js';
import { startNode, until } from './doubles.mjs';
import { DESK, SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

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

// The desk's sale box on a page of its own, its commands answered by the
// program through `call`.
async function saleBoxPage() {
  const entry = join(import.meta.dirname, '..', '..', 'frontend', 'src', 'main', 'vending-box.js');
  // The desk's translation tables are left out: the box shows its Korean.
  const tables = { name: 'no-tables', resolveId: (id) => (id === 'virtual:builtin-tables' ? '\0tables' : null), load: (id) => (id === '\0tables' ? 'export default {};' : null) };
  const built = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [tables],
    build: { write: false, minify: false, lib: { entry, formats: ['es'], fileName: 'sale-box' } },
  });
  const code = (Array.isArray(built) ? built[0] : built).output[0].code;
  h.serve('/sale-box.js', 'text/javascript', code);
  h.serve('/sale-box', 'text/html', '<!doctype html><html lang="ko"><meta charset="utf-8"><title>판매 대기</title><body></body></html>');
  const page = await h.page();
  await page.exposeFunction('deskCall', (cmd, args) =>
    call(cmd, args).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error: String(error) }),
    ),
  );
  // At the desk's size, in the desk's own styles.
  await page.setViewportSize({ width: 1100, height: 760 });
  await page.goto(`${DESK}/sale-box`);
  const frontend = join(import.meta.dirname, '..', '..', 'frontend', 'src');
  for (const sheet of [join(frontend, 'shared', 'base.css'), join(frontend, 'main', 'main.css')]) await page.addStyleTag({ content: readFileSync(sheet, 'utf8') });
  await page.addScriptTag({
    type: 'module',
    content: `
      import { saleBox } from '/sale-box.js';
      const call = async (cmd, args) => {
        const got = await window.deskCall(cmd, args ?? {});
        if (!got.ok) throw got.error;
        return got.value;
      };
      const publishing = { startServer: async (c) => ({ ok: true, value: await c('start_phone_server') }), port: () => 8790 };
      const box = saleBox({ call, publishing });
      const main = document.createElement('main');
      main.className = 'content';
      main.append(box.card);
      document.body.append(main);
      window.box = box;
    `,
  });
  await page.waitForFunction(() => window.box !== undefined);
  return page;
}

const rowsOf = (page) =>
  page.$$eval('.sale-box tbody tr', (trs) => trs.map((tr) => ({ claim: tr.dataset.claim ?? null, cells: [...tr.querySelectorAll('td')].map((td) => td.textContent) })));

// Reads the box again, as its "다시 보기" does, and waits until it has drawn.
async function reload(page) {
  await page.evaluate(() => window.box.load());
  return rowsOf(page);
}

const ymd = (at) => Number(new Date(at * 1000).toISOString().slice(0, 10).replaceAll('-', ''));

test('a sale through its link shows in the sale box as paid, enters the ledger and the CSV once, and is sent by hand', async () => {
  const TEA = 'BOMTEA';
  await node.rpc('standin_pay', [{ address: await node.rpc('getnewaddress', ['']), amount: 600, confirmations: 1 }]);
  await node.rpc('issue', [TEA, 100]);
  await node.rpc('standin_mine', [1]);

  const box = await saleBoxPage();
  const buyer = await h.page();
  await buyer.clock.install();
  try {
    // The owner offers two for 3 RVN through the sheet's road and gets its link.
    const sold = await box.evaluate((asset) => window.box.sell({ name: asset, amount: 100, ipfs_hash: null }, { qty: 2, price: 3, currency: 'RVN' }), TEA);
    assert.equal(sold.ok, true, JSON.stringify(sold));
    assert.deepEqual(await reload(box), []);
    assert.equal(await box.textContent('.sale-rows'), '내놓은 1건. 아직 입금이 없습니다.');

    const receiver = await node.rpc('getnewaddress', ['tea buyer']);
    await buyer.goto(sold.value.link);
    await buyer.waitForSelector('#screen[data-state="offer"]', { timeout: STEP_MS });
    await buyer.fill('#to', receiver);
    await buyer.click('button:has-text("사기")');
    await buyer.waitForSelector('#screen[data-state="pay"]', { timeout: STEP_MS });
    const address = (await buyer.textContent('#screen .addr')).trim();

    // Paid, not yet final: the box shows the payment waiting for its confirmation.
    await node.rpc('standin_pay', [{ address, amount: 3, confirmations: 0 }]);
    assert.deepEqual(await reload(box), [{ claim: address, cells: [`${TEA} × 2링크로 산 손님 · 받을 곳 ${receiver}`, '3', '0 대기', ''] }]);

    // One block later it is paid and waits to be sent.
    await node.rpc('standin_mine', [1]);
    assert.deepEqual(await reload(box), [{ claim: address, cells: [`${TEA} × 2링크로 산 손님 · 받을 곳 ${receiver}`, '3', '1', '결제됨 · 보내기 대기보내기'] }]);
    await box.screenshot({ path: artifactPath('sell-link-box-paid') });

    // Every reader of the payment has seen it final: the box, the buyer's
    // page, the ledger's sweep. The ledger holds the sale once.
    await until('the claim paid', async () => JSON.parse((await h.direct('GET', `/api/paid?a=${address}`, SHOP_NETWORK)).body).paid === true);
    await call('ledger_sweep', { minConf: 1 });
    await reload(box);
    const today = ymd(Math.floor(Date.now() / 1000));
    const range = await call('ledger_range', { fromYmd: today - 1, toYmd: today + 1, tzOffsetMin: 0 });
    const rows = range.rows.filter((r) => r.address === address);
    assert.equal(rows.length, 1, JSON.stringify(range.rows));
    const [row] = rows;
    assert.equal(row.kind, 'sale');
    assert.deepEqual(row.items, [{ name: TEA, qty: 2, price: 1.5 }]);
    assert.deepEqual([row.amount, row.currency, row.rvn, row.rate, row.confirmations], [3, 'RVN', 3, 1, 1]);
    assert.match(row.txid, /^[0-9a-f]{64}$/);

    const csv = await call('ledger_csv', { fromYmd: today - 1, toYmd: today + 1, tzOffsetMin: 0 });
    const lines = csv.split('\n').filter((line) => line.includes(row.txid));
    const at = new Date(row.at * 1000).toISOString();
    const quoted = new Date(row.quoted_at * 1000).toISOString();
    assert.deepEqual(lines, [`${at.slice(0, 10)},${at.slice(11, 19)},판매,"${TEA}×2",3,RVN,3,1,,"",${quoted.slice(11, 16)},1,${row.txid},""`]);

    // Sent by hand to where the buyer asked: the box says so, the buyer's page
    // too, and the asset left once.
    await box.click('.sale-claim .send-sale');
    await box.waitForSelector('.prompt input');
    assert.equal(await box.inputValue('.prompt input'), receiver);
    await box.click('.prompt .primary-btn');
    await box.waitForSelector('.sale-sent .sale-txid', { timeout: STEP_MS });
    await box.waitForSelector('.sale-claim .sale-claim-state:has-text("결제됨 · 보냈어요")', { timeout: STEP_MS });
    assert.equal(await box.$('.sale-claim .send-sale'), null);
    await box.screenshot({ path: artifactPath('sell-link-box-sent') });
    await buyer.clock.fastForward(POLL_PAID_MS);
    await buyer.waitForSelector('#screen[data-state="sent"]', { timeout: STEP_MS });
    const sends = await node.rpc('standin_sends', [{ address: receiver, txids: true }]);
    assert.equal(sends.length, 1);
    assert.equal(await box.textContent('.sale-sent .sale-txid'), sends[0]);
    assert.deepEqual(scriptErrors(box), []);
    assert.deepEqual(scriptErrors(buyer), []);
  } finally {
    await buyer.close();
    await box.close();
  }
});
