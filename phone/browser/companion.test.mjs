// The phone wallet's chain routes in a real browser, against the program's
// phone server and our stand-in node: a page of the server's own origin reads
// them with the group's headers, a page of another origin is refused (its
// preflight too, so its POST never goes out), a ninth request at once is
// turned away while eight wait on the node, and those eight end after the
// boundary's 18 s with its own sentence. The node is held with its
// `standin_hold` control, so nothing depends on how fast the machine is.
//
//   SABLEWICK_BINARY_DIR=$PWD/../build/test node --test browser/companion.test.mjs
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startNode, until } from './doubles.mjs';
import { SHOP_NETWORK, startHarness } from './harness.mjs';

const FOREIGN = 'http://evil.example';

let node;
let h;
before(async () => {
  node = await startNode();
  h = await startHarness({ prepare: (dir) => writeFileSync(join(dir, 'vezav-datadir.txt'), node.datadir) });
  // Empty pages answered by the proxy itself: one at the server's own origin
  // (no page of the server running beside the test's calls), one at another.
  h.serve('/blank.html', 'text/html', '<!doctype html><title>blank</title>');
  h.serve('/foreign.html', 'text/html', '<!doctype html><title>foreign</title>');
});

after(async () => {
  await h?.close();
  await node?.close();
});

// Straight to the phone server, as a phone on the shop network without an Origin.
const get = (path, headers = {}) =>
  new Promise((done, fail) => {
    const req = http.request({ host: '127.0.0.1', port: h.port, path, headers: { host: `127.0.0.1:${h.port}`, ...headers } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => done({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts).toString() }));
    });
    req.on('error', fail);
    req.end();
  });

// fetch() from inside the page: status, the headers it may read and the body,
// or the browser's refusal.
const fetchIn = (page, url, init) =>
  page.evaluate(
    async ([u, i]) => {
      try {
        const res = await fetch(u, i);
        return { status: res.status, headers: Object.fromEntries(res.headers.entries()), body: await res.text() };
      } catch (e) {
        return { refused: String(e) };
      }
    },
    [url, init ?? {}],
  );

test('a page of the server itself reads the routes with the group headers', async () => {
  const page = await h.page();
  await page.goto(`${SHOP_NETWORK}/blank.html`);
  const caps = await fetchIn(page, '/api/capabilities');
  assert.equal(caps.status, 200);
  assert.deepEqual(JSON.parse(caps.body), { version: 1, chain: true, discovery: true, assets: true, network: true, auctions: false });
  assert.equal(caps.headers['cache-control'], 'no-store');
  assert.equal(caps.headers['x-content-type-options'], 'nosniff');
  assert.equal(caps.headers.vary, 'Origin');

  const network = await fetchIn(page, '/api/network');
  assert.equal(network.status, 200, network.body);
  assert.equal(JSON.parse(network.body).chain, 'main');
  assert.equal(JSON.parse(network.body).scope, 'local-node-peers');

  const bad = await fetchIn(page, '/api/chain/asset?name=');
  assert.equal(bad.status, 400);
  assert.equal(JSON.parse(bad.body).error, 'Check the address, asset name or transaction ID and retry.');
  await page.close();
});

test('a page of another origin is refused, and so is its preflight', async () => {
  const page = await h.page();
  await page.goto(`${FOREIGN}/foreign.html`);
  const read = await fetchIn(page, `${SHOP_NETWORK}/api/capabilities`);
  assert.ok(read.refused, 'the browser must not hand the page the answer');

  const before = h.seen.length;
  const post = await fetchIn(page, `${SHOP_NETWORK}/api/chain/send`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ hex: '00'.repeat(20) }),
  });
  assert.ok(post.refused);
  const asked = h.seen.slice(before).filter((s) => s.path === '/api/chain/send').map((s) => s.method);
  assert.deepEqual(asked, ['OPTIONS'], 'the preflight was refused, so the POST never went out');

  // What the server answered there: 403 with the sentence, and no header a
  // foreign page could read it by.
  const direct = await get('/api/capabilities', { origin: FOREIGN });
  assert.equal(direct.status, 403);
  assert.equal(JSON.parse(direct.body).error, 'Open Sablewick at its configured origin and retry.');
  assert.equal(direct.headers['access-control-allow-origin'], undefined);
  await page.close();
});

// The browser opens only a few connections to one host at a time, so seven of
// the eight held requests come from outside it, as other phones' would.
test('a ninth request is turned away at once, and eight stuck ones end after 18 s', { timeout: 90000 }, async () => {
  const page = await h.page();
  await page.goto(`${SHOP_NETWORK}/blank.html`);
  await node.rpc('standin_requests_clear');
  await node.rpc('standin_hold', [{ method: 'getblockchaininfo' }]);
  const others = Array.from({ length: 7 }, (_, i) => get(`/api/chain/asset?name=HELD${i}`));
  const mine = fetchIn(page, '/api/chain/asset?name=MINE');
  // The node answers none of them (four wait at the node, four for the
  // gateway), so once all eight are in, the next request is turned away;
  // until then a quick request still gets in and answers at once.
  let ninth;
  await until('a request turned away', async () => {
    ninth = await fetchIn(page, '/api/capabilities');
    return ninth.status !== 200;
  });
  assert.equal(ninth.status, 429);
  assert.equal(JSON.parse(ninth.body).error, 'The local node is busy; retry shortly.');
  assert.equal(ninth.headers.vary, 'Origin');

  const cut = await mine;
  assert.equal(cut.status, 503);
  assert.equal(JSON.parse(cut.body).error, 'The local node took too long; let it finish synchronizing and retry.');
  assert.equal(cut.headers['cache-control'], 'no-store');
  for (const r of await Promise.all(others)) assert.equal(r.status, 503);
  await node.rpc('standin_release', [{}]);
  // Once they ended, the next request is admitted again.
  const again = await fetchIn(page, '/api/capabilities');
  assert.equal(again.status, 200);
  await page.close();
});
