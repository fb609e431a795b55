// The pages with the network taken away: the staff page and the wallet say
// calmly that they could not reach the shop computer or read the balance,
// keep what they hold, raise no page error, and work again once the
// network is back.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const WORDS = 'legal winner thank year wave sausage worth useful legal winner thank yellow';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.context.setOffline(false);
  await h?.close();
});

// Uncaught errors and console errors other than the failed loads themselves.
function pageErrors(page) {
  return page.errors.filter((e) => !/^(error: Failed to load resource|warning:|info:|log:|debug:|verbose:)/.test(e));
}

test('the staff page without a network says it cannot reach the shop computer', async () => {
  const page = await h.page();
  try {
    const fragment = String(h.links.staff_url).split('#')[1];
    await page.goto(`${DESK}/staff#${fragment}`);
    await page.locator('#timeline', { hasText: /\S/ }).waitFor({ timeout: STEP_MS });

    await h.context.setOffline(true);
    await page.getByRole('button', { name: '회원', exact: true }).click();
    await page.locator('#members', { hasText: '가게 컴퓨터에 닿지 못했어요' }).waitFor({ timeout: STEP_MS });
    assert.match(await page.locator('#members').textContent(), /폰이 가게 와이파이에 연결됐는지 확인해 주세요\./);
    await page.screenshot({ path: artifactPath('staff-offline') });
    await page.getByRole('button', { name: '환불', exact: true }).click();
    await page.locator('#tab-refund', { hasText: '가게 컴퓨터에 닿지 못했어요' }).waitFor({ timeout: STEP_MS });
    // The tab still holds its pair: nothing was lost with the network.
    assert.match(await page.evaluate(() => JSON.parse(sessionStorage.getItem('sw-seal:/staff')).token), /^[0-9a-f]{64}$/);

    await h.context.setOffline(false);
    await page.getByRole('button', { name: '주문', exact: true }).click();
    await page.getByRole('button', { name: '환불', exact: true }).click();
    await page.locator('#rf-limits', { hasText: '한 번에 최대' }).waitFor({ timeout: STEP_MS });
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await h.context.setOffline(false);
    await page.close();
  }
});

test('the wallet without a network keeps its coins\' sentence calm and reads again once back', async () => {
  const page = await h.page();
  try {
    await page.goto(`${DESK}/wallet`);
    await page.waitForSelector('body[data-screen="welcome"]', { timeout: STEP_MS });
    await page.click('#restore');
    await page.fill('#restore-words', WORDS);
    await page.click('#restore-go');
    await page.fill('#pass1', 'correct-horse-42');
    await page.fill('#pass2', 'correct-horse-42');
    await page.click('#lock-go');
    // This server has no node and no public address index: the chain route
    // says so, and the page shows its sentence.
    const noSource = 'Check the local node or configured public address index, then retry.';
    await page.locator('body[data-screen="main"] #app .msg', { hasText: noSource }).waitFor({ timeout: 120000 });
    const vault = await page.evaluate(() => localStorage.getItem('zulto.vezav.wallet.v1'));

    await h.context.setOffline(true);
    await page.click('#refresh');
    const sentence = '지금 잔액을 확인하지 못했습니다. 돈은 그대로 있습니다 — 공개 장부에 있고 이 화면이 못 읽을 뿐입니다. 잠시 뒤 「새로고침」을 눌러 주세요.';
    await page.locator('#app .msg', { hasText: sentence }).waitFor({ timeout: STEP_MS });
    assert.equal(await page.textContent('#balance'), '—');
    assert.equal(await page.locator('#refresh').isEnabled(), true);
    await page.screenshot({ path: artifactPath('wallet-offline') });

    await h.context.setOffline(false);
    await page.click('#refresh');
    await page.locator('body[data-screen="main"] #app .msg', { hasText: noSource }).waitFor({ timeout: STEP_MS });
    assert.equal(await page.locator('#app .msg', { hasText: sentence }).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('zulto.vezav.wallet.v1')), vault);
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await h.context.setOffline(false);
    await page.close();
  }
});
