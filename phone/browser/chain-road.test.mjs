// What customers read of shops from the public chain, in a real browser,
// against the program's phone server, our stand-in node and the real IPFS
// daemon: the directory ("/shops") lists a shop issued on the node with its
// profile document held in the daemon, and the order page ("/") shows the
// notice the shop sent on its asset's channel, its document in the daemon too.
// Whatever a shop wrote stays text on the page. The directory is kept for a
// minute (the server's clock is moved on through its test hook).
//
//   SABLEWICK_BINARY_DIR=$PWD/../build/h node --test browser/chain-road.test.mjs
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startIpfs, startNode } from './doubles.mjs';
import { SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const ASSET = 'SW.S.BOMCAFE';
const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
const TITLE = '봄 카페';
const DESCRIPTION = `골목 끝 작은 카페 ${HOSTILE}`;

// The profile document as the desk publishes it.
const profile = (name, description, paymentAddress) =>
  JSON.stringify({
    rip0014: {
      metadata: {
        asset_data: { name, description, type: 'shop' },
        other_data: { zulto_shop: true, payment_address: paymentAddress, delivery: false, pickup: true },
      },
    },
  });

// The notice document as the desk sends it.
const noticeDocument = (title, body) => JSON.stringify({ zulto_notice: { version: 1, title, body, image: null } }, null, 2);

const scriptErrors = (page) => page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e));

let node;
let ipfs;
let h;
let profileCid;
let absentCid;
before(async () => {
  [node, ipfs] = await Promise.all([startNode(), startIpfs()]);
  // Enough coins for the two issues' burns.
  const address = await node.rpc('getnewaddress');
  await node.rpc('standin_pay', [{ address, amount: 2000, confirmations: 1 }]);
  profileCid = await ipfs.add(profile(TITLE, DESCRIPTION, address));
  // A well-formed identifier of a document no daemon holds.
  absentCid = await ipfs.add(profile('없는 가게', '', address), { onlyHash: true });
  await node.rpc('issue', [ASSET, 1, '', '', 0, false, true, profileCid]);
  await node.rpc('issue', ['SW.S.GONE', 1, '', '', 0, false, true, absentCid]);
  await node.rpc('standin_mine', [{ blocks: 1 }]);
  h = await startHarness({
    env: ipfs.env,
    prepare: (dir) => {
      writeFileSync(join(dir, 'shop.json'), JSON.stringify({ name: TITLE, currency: 'RVN', asset: ASSET, menu: [{ name: '아메리카노', price: 1.5 }] }));
      writeFileSync(join(dir, 'vezav-datadir.txt'), node.datadir);
    },
  });
});
after(async () => {
  await h?.close();
  await Promise.all([node?.close(), ipfs?.close()]);
});

test('the directory lists the issued shop with the title and description of its profile in the IPFS daemon', async () => {
  const page = await h.page();
  await page.goto(`${SHOP_NETWORK}/shops`);
  const card = page.locator('#shop-list article', { has: page.locator('.name', { hasText: TITLE }) });
  await card.waitFor({ timeout: STEP_MS });
  assert.equal(await card.locator('.name').textContent(), TITLE);
  assert.equal(await card.locator('.about').textContent(), DESCRIPTION);
  assert.equal(await page.locator('#shop-list img[src="x"], #shop-list script').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // The shop whose document the daemon does not hold is still listed, by its
  // label, with the warning for a profile that could not be read.
  const gone = page.locator('#shop-list article', { has: page.locator('.name', { hasText: 'GONE' }) });
  await gone.waitFor({ timeout: STEP_MS });
  assert.equal(await gone.locator('.tags .warn').textContent(), '정보를 못 읽었습니다');
  assert.equal(await page.textContent('#shop-count'), '2곳');
  await page.screenshot({ path: artifactPath('road-shops-ipfs') });

  const answer = JSON.parse((await h.direct('GET', '/api/chain/shops', SHOP_NETWORK)).body);
  const row = answer.shops.find((s) => s.asset === ASSET);
  assert.equal(row.ipfs_hash, profileCid);
  assert.equal(row.profile_ok, true);
  assert.equal(row.pickup, true);
  assert.equal(answer.shops.find((s) => s.asset === 'SW.S.GONE').profile_ok, false);
  assert.deepEqual(scriptErrors(page), []);
  await page.close();
});

test('a notice sent on the shop asset\'s channel shows on the order page, its markup as text', async () => {
  const title = `오늘의 소식 ${HOSTILE}`;
  const body = '비 오는 날은 <b>모든 음료</b> 500원 할인!';
  const cid = await ipfs.add(noticeDocument(title, body));
  await node.rpc('sendmessage', [`${ASSET}!`, cid]);
  // A later one without a title, from the shop's other desk.
  const untitled = await ipfs.add(noticeDocument('', '오늘은 8시에 닫아요.'));
  await node.rpc('standin_message', [{ channel: `${ASSET}!`, ipfs_hash: untitled }]);
  // A notice on a channel whose name only begins like the shop's is not the
  // shop's, though the node follows it and its document loads.
  await node.rpc('subscribetochannel', [`${ASSET}X!`]);
  await node.rpc('standin_message', [{ channel: `${ASSET}X!`, ipfs_hash: await ipfs.add(noticeDocument('다른 가게 소식', '다른 가게')) }]);

  const page = await h.page();
  await page.goto(`${SHOP_NETWORK}/`);
  const note = page.locator('#notices .shopnote');
  await note.first().waitFor({ timeout: STEP_MS });
  // In the node's order, the untitled one under the page's own heading.
  assert.equal(await note.count(), 2);
  assert.equal(await note.nth(0).locator('b').textContent(), title);
  assert.equal(await note.nth(0).locator('p').textContent(), body);
  assert.equal(await note.nth(1).locator('b').textContent(), '가게 알림');
  assert.equal(await note.nth(1).locator('p').textContent(), '오늘은 8시에 닫아요.');
  assert.equal(await page.locator('#notices img, #notices script, #notices p b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // Ordering goes on beside it.
  await page.waitForSelector('#menu .item', { timeout: STEP_MS });
  await page.screenshot({ path: artifactPath('road-notice') });
  assert.deepEqual(scriptErrors(page), []);
  await page.close();
});

test('a shop issued after the directory was read shows once the directory\'s minute is over', async () => {
  const listed = async () => JSON.parse((await h.direct('GET', '/api/chain/shops', SHOP_NETWORK)).body).shops.map((s) => s.asset);
  const before = await listed();
  const address = await node.rpc('getnewaddress');
  await node.rpc('issue', ['SW.S.LATEBREAD', 1, '', '', 0, false, true, await ipfs.add(profile('늦은 빵집', '새벽에 굽는 빵', address))]);
  await node.rpc('standin_mine', [{ blocks: 1 }]);
  assert.deepEqual(await listed(), before);

  await h.advanceClock(61);
  const page = await h.page();
  await page.goto(`${SHOP_NETWORK}/shops`);
  const card = page.locator('#shop-list article', { has: page.locator('.name', { hasText: '늦은 빵집' }) });
  await card.waitFor({ timeout: STEP_MS });
  assert.equal(await card.locator('.about').textContent(), '새벽에 굽는 빵');
  assert.deepEqual((await listed()).sort(), [...before, 'SW.S.LATEBREAD'].sort());
  assert.deepEqual(scriptErrors(page), []);
  await page.close();
});
