// The shop directory in a real browser against the program's phone server:
// the page draws its list (or its calm failure) under its own policy, and
// shop texts served to it never turn into markup.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const XSS = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

test('the directory draws the server answer and keeps shop texts as text', async () => {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  page.on('dialog', (d) => d.dismiss());
  try {
    await page.goto(`${SHOP_NETWORK}/shops`);
    await page.waitForFunction(() => document.querySelector('#shop-list')?.childElementCount > 0, null, { timeout: STEP_MS });

    // The same page over a directory answer that carries script payloads.
    h.serve('/api/chain/shops', 'application/json', JSON.stringify({
      shops: [
        { asset: 'SW.S.NOODLE', title: `골목 국수 ${XSS}`, description: XSS, location: '서울 마포구', lat: 37.55, lon: 126.92, menu_count: 6, icon: 'javascript:alert(1)' },
        { asset: 'SW.S.BEAN', title: '콩다방', offline: true },
      ],
    }));
    await page.reload();
    await page.waitForSelector('#shop-list article', { timeout: STEP_MS });
    assert.equal(await page.$('#shop-list script, #shop-list img[src="x"]'), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.textContent('#shop-count'), '2곳');
    await page.screenshot({ path: artifactPath('shops') });
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});
