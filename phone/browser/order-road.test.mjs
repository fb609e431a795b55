// The customer order's whole road in a real browser, against the program's
// phone server and our stand-in node: a table link, two items, the quote and
// its address, the payment, the ticket, the staff page moving the order on
// to done, and what the shop's files then hold (the sale row of the month's
// ledger and the lowered stock count).
//
// It needs the order intake, order-state, staff-move and ledger routes; while
// POST "/api/order" still answers 503 "준비 중" the test is skipped.
//
//   SABLEWICK_BINARY_DIR=$PWD/../build/h node --test browser/order-road.test.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { DESK, SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

const binaryDir = () => resolve(process.env.SABLEWICK_BINARY_DIR ?? join(import.meta.dirname, '..', '..', 'build', 'h'));

// Priced in RVN, so the quote needs no market rate.
const SHOP = {
  name: '봄 카페',
  currency: 'RVN',
  menu: [
    { name: '아메리카노', price: 1.5 },
    { name: '카페 라떼', price: 2, stock: 5 },
  ],
};

function freePort() {
  return new Promise((done, fail) => {
    const probe = net.createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

const until = async (what, fn, ms = 60000) => {
  const end = Date.now() + ms;
  for (;;) {
    const got = await fn();
    if (got) return got;
    if (Date.now() > end) throw new Error(`waited too long for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
};

// Our stand-in node in a fresh folder on a free loopback port.
async function startNode() {
  const datadir = mkdtempSync(join(tmpdir(), 'sw-road-node-'));
  const port = await freePort();
  writeFileSync(join(datadir, 'vezav.conf'), `server=1\nrpcport=${port}\n`);
  const exe = process.env.SABLEWICK_RAVEND ?? join(binaryDir(), 'tools', 'ravend-standin', 'ravend');
  const child = spawn(exe, [`-datadir=${datadir}`, '-server=1'], { stdio: ['pipe', 'ignore', 'ignore'] });
  const cookie = await until('the node cookie', () => existsSync(join(datadir, '.cookie')) && readFileSync(join(datadir, '.cookie'), 'utf8').trim(), 10000);
  const rpc = (method, params = []) =>
    new Promise((done, fail) => {
      const body = JSON.stringify({ jsonrpc: '1.0', id: 'road', method, params });
      const req = http.request(
        { host: '127.0.0.1', port, method: 'POST', path: '/', headers: { authorization: `Basic ${Buffer.from(cookie).toString('base64')}`, 'content-type': 'application/json' } },
        (res) => {
          const parts = [];
          res.on('data', (d) => parts.push(d));
          res.on('end', () => {
            const answer = JSON.parse(Buffer.concat(parts).toString('utf8'));
            if (answer.error) fail(new Error(`${method}: ${JSON.stringify(answer.error)}`));
            else done(answer.result);
          });
        },
      );
      req.on('error', fail);
      req.end(body);
    });
  return {
    datadir,
    rpc,
    async close() {
      await rpc('stop').catch(() => {});
      const ended = new Promise((done) => child.once('exit', done));
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
      rmSync(datadir, { recursive: true, force: true });
    },
  };
}

// A POST straight to the phone server, as a phone on the shop network sends it.
function post(port, path, body) {
  return new Promise((done, fail) => {
    const text = JSON.stringify(body);
    const req = http.request(
      { host: '127.0.0.1', port, method: 'POST', path, headers: { host: new URL(SHOP_NETWORK).host, 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) } },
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

let node;
let h;
before(async () => {
  node = await startNode();
  h = await startHarness({
    prepare: (dir) => {
      writeFileSync(join(dir, 'shop.json'), JSON.stringify(SHOP));
      writeFileSync(join(dir, 'vezav-datadir.txt'), node.datadir);
    },
  });
});
after(async () => {
  await h?.close();
  await node?.close();
});

test('a table order goes from the menu to paid, its ticket, done, the ledger and the stock', async (t) => {
  // An empty cart is refused by the intake itself; a 503 means it is not here yet.
  const probe = await post(h.port, '/api/order', { items: [], total: 0, currency: 'RVN' });
  if (probe.status === 503 && /NOT_READY/.test(probe.body)) {
    t.skip('POST /api/order still answers 503 준비 중');
    return;
  }

  const customer = await h.page();
  await customer.goto(`${SHOP_NETWORK}/?table=3`);
  await customer.waitForSelector('#menu .item', { timeout: 30000 });
  await customer.click('button[aria-label="아메리카노 담기"]');
  await customer.click('button[aria-label="카페 라떼 담기"]');
  await customer.click('button[aria-label="카페 라떼 담기"]');
  await customer.click('#cartbar button');
  await customer.click('text=주문하고 결제하기');
  await customer.waitForSelector('#screen[data-state="quote"]', { timeout: 30000 });
  const rvn = Number(await customer.textContent('#rvn'));
  const address = (await customer.textContent('#address')).trim();
  assert.equal(rvn, 5.5);
  assert.match(address, /^[a-zA-Z0-9]{26,40}$/);
  assert.equal(await customer.textContent('#table'), '테이블 3');
  await customer.screenshot({ path: artifactPath('road-quote') });

  // The customer pays from another wallet; one confirmation makes it final.
  await node.rpc('standin_pay', [address, rvn, 1]);
  await customer.waitForSelector('#screen[data-state="paid"]', { timeout: 60000 });
  const ticket = Number(await customer.textContent('#ticket'));
  assert.ok(Number.isInteger(ticket) && ticket >= 1, `ticket ${ticket}`);
  await customer.screenshot({ path: artifactPath('road-paid') });

  // Staff carry it on from their own page, opened from the staff link.
  const staff = await h.page();
  await staff.goto(`${DESK}/staff#${String(h.links.staff_url).split('#')[1]}`);
  for (const step of ['만들기 시작', '나왔다고 알리기', '전달 완료']) {
    const button = staff.locator('button.act', { hasText: step }).first();
    await button.waitFor({ timeout: 30000 });
    await button.click();
  }
  await customer.waitForSelector('#screen[data-state="done"]', { timeout: 60000 });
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

  assert.deepEqual(customer.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  assert.deepEqual(staff.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  await staff.close();
  await customer.close();
});
