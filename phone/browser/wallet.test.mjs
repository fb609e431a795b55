// The web wallet in a real browser, opened as the desk's own view of the
// program's phone server: a new wallet is made, its words confirmed, locked
// with a pass phrase and the main screen reached, with the integrity check
// having let the scripts run and nothing breaking the page's policy. From the
// shop network the same address answers the notice instead.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESK, SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

test('a new wallet on the desk reaches its main screen', async () => {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  try {
    await page.goto(`${DESK}/wallet`);
    await page.waitForSelector('body[data-screen="welcome"]', { timeout: 30000 });
    await page.click('#create');
    const words = await page.$$eval('.words li', (l) => l.map((x) => x.textContent));
    assert.equal(words.length, 12);
    await page.click('#written');
    for (let i = 0; i < 3; i++) {
      const pos = Number(/^(\d+)/.exec(await page.textContent('h2'))[1]);
      await page.click(`.choices button:text-is("${words[pos - 1]}")`);
    }
    await page.fill('#pass1', 'correct-horse-42');
    await page.fill('#pass2', 'correct-horse-42');
    await page.click('#lock-go');
    await page.waitForSelector('body[data-screen="main"] #balance', { timeout: 90000 });
    const vault = await page.evaluate(() => JSON.parse(localStorage.getItem('zulto.vezav.wallet.v1')));
    assert.equal(vault.iter, 600000);
    assert.ok(!vault.ct.includes(words[0]));
    await page.screenshot({ path: artifactPath('wallet') });
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});

test('a phone on the shop network gets the notice, not the wallet', async () => {
  const page = await h.page();
  try {
    const res = await page.goto(`${SHOP_NETWORK}/wallet`);
    assert.equal(res.status(), 403);
    assert.equal(await page.$('#app'), null);
  } finally {
    await page.close();
  }
});
