// Role tokens ride in the link's fragment and nowhere else: a role page
// opened from its link loads its files, clicks out to another site and back
// to a page of the shop, and no address, no Referer the phone server or an
// outside site sees, and nothing the phone server writes to its log, carries
// the token or the desk key.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESK, STEP_MS, startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const LOCAL = /^(127\.0\.0\.1|localhost|\[::1\]|shop\.local):8790$/;

// Every request that leaves for another site is answered here, in the
// browser, and kept with the headers it carried.
async function catchOutside(page) {
  const outside = [];
  await page.route(
    (url) => !LOCAL.test(url.host),
    async (route) => {
      const req = route.request();
      outside.push({ url: req.url(), headers: await req.allHeaders() });
      await route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>바깥</title><p>바깥</p>' });
    },
  );
  return outside;
}

for (const [role, path] of [['admin_url', '/admin'], ['staff_url', '/staff'], ['scan_url', '/scan']]) {
  test(`${path} lets its token out in no address, Referer or log line`, async () => {
    const fragment = String(h.links[role]).split('#')[1];
    const pair = new URLSearchParams(fragment);
    const secrets = [pair.get('t'), pair.get('k')];
    assert.match(secrets[0], /^[0-9a-f]{64}$/);
    const page = await h.page();
    const start = h.seen.length;
    try {
      const outside = await catchOutside(page);
      const sealed = page.waitForRequest((r) => r.url().endsWith('/api/scan/sealed'), { timeout: STEP_MS });
      await page.goto(`${DESK}${path}#${fragment}`);
      await page.waitForFunction((p) => sessionStorage.getItem(`sw-seal:${p}`), path, { timeout: STEP_MS });
      // The scanner asks the desk only once a code is typed.
      if (path === '/scan') await page.locator('#sc-q').fill('K7P2QM4X');
      await sealed;
      assert.equal(page.url(), DESK + path);

      // A picture of the shop's own, a link out and a link home, pressed as a
      // person would press them.
      await page.evaluate(() => {
        const img = document.createElement('img');
        img.src = '/vezav-happy.webp';
        img.id = 'probe';
        const out = document.createElement('a');
        out.href = 'https://example.org/elsewhere';
        out.id = 'out';
        out.textContent = '바깥으로';
        const home = document.createElement('a');
        home.href = '/shops';
        home.id = 'home';
        home.textContent = '가게 찾기';
        document.body.prepend(img, out, home);
      });
      await page.waitForFunction(() => document.getElementById('probe').complete, null, { timeout: STEP_MS });
      await Promise.all([page.waitForURL('https://example.org/elsewhere', { timeout: STEP_MS }), page.click('#out')]);
      await page.goBack({ waitUntil: 'load', timeout: STEP_MS });
      assert.equal(page.url(), DESK + path);
      // The page came back from the cache or afresh; the link home is planted again if needed.
      await page.evaluate(() => {
        if (document.getElementById('home')) return;
        const home = document.createElement('a');
        home.href = '/shops';
        home.id = 'home';
        home.textContent = '가게 찾기';
        document.body.prepend(home);
      });
      await Promise.all([page.waitForURL(`${DESK}/shops`, { timeout: STEP_MS }), page.click('#home')]);
      await page.waitForLoadState('load');

      const seen = h.seen.slice(start);
      assert.ok(seen.some((r) => r.path === '/vezav-happy.webp'), 'the planted picture was not asked for');
      assert.ok(seen.some((r) => r.path === '/shops'), 'the link home was not followed');
      assert.equal(outside.length, 1, 'the link out was not followed');
      for (const r of seen) {
        for (const s of secrets) {
          assert.ok(!r.path.includes(s), `${r.method} ${r.path} carries a secret in its address`);
          assert.ok(!String(r.referer ?? '').includes(s), `${r.method} ${r.path} carries a secret in its Referer`);
        }
        assert.equal(r.referer, null, `${r.method} ${r.path} sent a Referer`);
      }
      for (const r of outside) {
        for (const s of secrets) assert.ok(!JSON.stringify(r).includes(s), `${r.url} carries a secret`);
        assert.equal(r.headers.referer, undefined, `${r.url} got a Referer`);
      }
      for (const s of secrets) assert.ok(!h.log().includes(s), 'the phone server logged a secret');
    } finally {
      await page.close();
    }
  });
}
