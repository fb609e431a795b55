// The owner, staff and scanner pages in a real browser against the program's
// own phone server: opened from their role links, they drop the token from
// the address, reach the desk only through the sealed channel, show the
// calm "준비 중" state for routes not built yet, and raise no page error.
// (The door road with real tickets and members is member-road.test.mjs.)
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { DESK, SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// "sablewick-shop://127.0.0.1:<port>/staff#t=…&k=…" opened as the desk's own address.
function opened(link, path) {
  const fragment = String(link).split('#')[1];
  assert.match(fragment, /^t=[0-9a-f]{64}&k=[0-9a-f]{64}$/);
  return `${DESK}${path}#${fragment}`;
}

async function open(path, link) {
  const page = await h.page();
  const start = h.seen.length;
  const answer = await page.goto(opened(link, path));
  assert.equal(answer.status(), 200);
  // The sealed client moves the token into the tab's storage at once.
  assert.equal(page.url(), DESK + path);
  const stored = await page.evaluate((p) => JSON.parse(sessionStorage.getItem(`sw-seal:${p}`)), path);
  assert.match(stored.token, /^[0-9a-f]{64}$/);
  return { page, requests: () => h.seen.slice(start) };
}

function onlySealed(requests) {
  const api = requests.filter((r) => r.path.startsWith('/api/'));
  assert.ok(api.length > 0, 'the page asked the desk nothing');
  const plain = api.filter((r) => r.path !== '/api/scan/sealed' && r.path !== '/api/ai-status');
  assert.deepEqual(plain, [], 'a role request went out unsealed');
  assert.ok(!requests.some((r) => /[?&#]t=/.test(r.path)), 'the token went out in an address');
}

function noPageErrors(page) {
  const real = page.errors.filter((e) => !/^(error: Failed to load resource|warning:|info:|log:|debug:)/.test(e));
  assert.deepEqual(real, []);
}

test('the staff page says it cannot reach the wallet without a node and shows its empty member list', async () => {
  const { page, requests } = await open('/staff', h.links.staff_url);
  try {
    // The order routes answer, but this server has no node to read payments from.
    await page.locator('#timeline', { hasText: '가게 컴퓨터에 닿지 못했어요' }).waitFor();
    assert.equal(await page.locator('#orders .calm').count(), 0);
    assert.equal(await page.locator('.bar').textContent(), 'Sablewick Desktop');
    await page.screenshot({ path: artifactPath('staff') });

    await page.getByRole('button', { name: '회원', exact: true }).click();
    await page.locator('#mb-results .empty', { hasText: '다니는 중 회원이 없어요' }).waitFor();
    await page.getByRole('button', { name: '환불', exact: true }).click();
    // Without any market rate a won shop keeps its fixed staff limits.
    await page.locator('#rf-limits', { hasText: '한 번에 최대' }).waitFor();
    assert.match(await page.locator('#rf-limits').textContent(), /30,000/);
    onlySealed(requests());
    noPageErrors(page);
  } finally {
    await page.close();
  }
});

test('the owner page shows the shop computer and this computer, and the refused order read on its error line', async () => {
  writeFileSync(join(h.dataDir, 'node.json'), JSON.stringify({ id: '0123456789ab', name: '계산대 컴퓨터' }));
  const { page, requests } = await open('/admin', h.links.admin_url);
  try {
    // No node runs beside this server: the status still answers, its node
    // parts empty and today's AI allowance filled.
    await page.locator('#st-ai').waitFor();
    assert.equal(await page.locator('#st-ai').textContent(), '오늘 0 / 200회');
    assert.equal(await page.locator('#balance').textContent(), '0 RVN');
    assert.equal(await page.locator('#status-rows .calm').count(), 0);
    // The order routes answer, but there is no node to read payments from.
    await page.locator('#errline').filter({ hasText: /\S/ }).waitFor();
    assert.equal(await page.locator('#orders .calm').count(), 0);
    assert.equal(await page.locator('#badge').isVisible(), false);
    await page.screenshot({ path: artifactPath('admin') });
    await page.getByRole('button', { name: '이 컴퓨터', exact: true }).click();
    await page.locator('#mc-card h2', { hasText: '계산대 컴퓨터' }).waitFor();
    const card = await page.locator('#mc-card').textContent();
    assert.match(card, /인터넷이 끊겼습니다/);
    assert.match(card, /인터넷이 돌아올 때까지 큰 금액은 현금으로 받으세요\. 소액도 확인이 안 된 상태입니다\./);
    assert.equal(await page.locator('#mc-card .calm').count(), 0);
    assert.equal(await page.locator('#mc-start').isVisible(), true, 'the node is off, so the start button shows');
    await page.screenshot({ path: artifactPath('admin-machine') });
    onlySealed(requests());
    noPageErrors(page);
  } finally {
    await page.close();
  }
});

test('the owner publishes the shop name from the phone and the customer page shows it', async () => {
  const { page, requests } = await open('/admin', h.links.admin_url);
  try {
    await page.locator('#st-ai').waitFor();
    await page.getByRole('button', { name: '장사', exact: true }).click();
    await page.locator('#f-name').fill('폰에서 바꾼 카페');
    await page.locator('#shop-save').click();
    await page.locator('#shop-out', { hasText: '손님 화면에 반영했습니다.' }).waitFor();
    onlySealed(requests());
    noPageErrors(page);
  } finally {
    await page.close();
  }
  const customer = await h.page();
  try {
    await customer.goto(`${DESK}/`);
    await customer.locator('#shopname', { hasText: '폰에서 바꾼 카페' }).waitFor();
    await customer.screenshot({ path: artifactPath('admin-published') });
  } finally {
    await customer.close();
  }
  const saved = JSON.parse(readFileSync(join(h.dataDir, 'shop.json'), 'utf8'));
  assert.equal(saved.name, '폰에서 바꾼 카페');
});

test('the door scanner checks through the sealed channel and says an unknown code is not found', async () => {
  const { page, requests } = await open('/scan', h.links.scan_url);
  try {
    await page.locator('#sc-q').fill('K7P2QM4X');
    await page.locator('#sc-verdict.bad', { hasText: '찾지 못함' }).waitFor();
    await page.screenshot({ path: artifactPath('scan') });
    onlySealed(requests());
    noPageErrors(page);
  } finally {
    await page.close();
  }
});

test('a role page opened over the shop network sends nothing and shows the secure-connection notice', async () => {
  const page = await h.page();
  const start = h.seen.length;
  try {
    const fragment = String(h.links.staff_url).split('#')[1];
    await page.goto(`${SHOP_NETWORK}/staff#${fragment}`);
    await page.getByRole('alert').first().waitFor();
    assert.match(await page.getByRole('alert').first().textContent(), /^안전한 연결이 필요합니다\./);
    await page.waitForTimeout(300);
    const api = h.seen.slice(start).filter((r) => r.path.startsWith('/api/') && r.path !== '/api/ai-status');
    assert.deepEqual(api, []);
  } finally {
    await page.close();
  }
});
