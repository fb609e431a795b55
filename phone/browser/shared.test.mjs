// The shared page scripts in a real browser on the wallet page, which runs
// no inline script at all and loads them through its integrity check: they
// run under that policy without a violation, translate the page, and help
// mode catches a press before the page acts on it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESK, artifactPath, startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

test('the wallet page in English, with help mode and the report button', async () => {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
    localStorage.setItem('zulto-raven-lang', 'en');
  });
  try {
    await page.goto(`${DESK}/wallet`);
    await page.waitForFunction(() => window.VezavReport && window.t && window.__zultoHelp && window.SWShopSeal);
    // The wallet's welcome screen of a phone without a wallet, translated.
    await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'My wallet');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.evaluate(() => document.querySelector('select.zt-lang').value), 'en');
    assert.equal(await page.textContent('.zt-report-open'), 'Report a problem');
    // The desk's own view needs no link: no notice.
    assert.equal(await page.evaluate(() => document.querySelector('[role=alert]')), null);

    const before = h.seen.length;
    await page.click('.zt-help-button');
    await page.click('.zt-report-open');
    await page.waitForSelector('.zt-help-sheet');
    assert.equal(await page.evaluate(() => document.querySelector('.zt-report-sheet')), null);
    assert.match(await page.textContent('.zt-help-sheet'), /Report a problem/);
    await page.screenshot({ path: artifactPath('shared-help') });
    await page.click('.zt-help-sheet button');
    await page.click('.zt-help-button');

    await page.click('.zt-report-open');
    // The translator catches up with what a page draws within its next pass.
    await page.waitForFunction(() => document.querySelector('.zt-report-sheet h2')?.textContent === 'What went wrong?');
    await page.screenshot({ path: artifactPath('shared-report') });
    assert.ok(!h.seen.slice(before).some((r) => r.path === '/api/bug-reports'), 'a report went out unasked');
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(page.errors.filter((e) => !e.includes('404')), []);
  } finally {
    await page.close();
  }
});
