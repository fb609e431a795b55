// The phone server's pages in a real browser: the content policies hold
// against planted code and outside pictures, the wallet locks when a file it
// runs changes, the wallet is only the desk's, and the caching headers.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { transformPage } from '../tools/build.mjs';
import { DESK, SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

const LOCK = '지갑 파일의 무결성을 확인하지 못해 잠갔습니다. 다시 열어도 같은 문제가 나면 사용을 멈추고 대표에게 확인해 주세요. 저장된 금고는 삭제하지 않았습니다.';
const OUTSIDE_HOST = '203.0.113.9';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// Every policy violation the page reports, gathered before any page script.
async function watchedPage() {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
    window.integrityFailed = 0;
    window.addEventListener('wallet-integrity-failed', () => {
      window.integrityFailed += 1;
    });
  });
  return page;
}

const plant = (bytes) =>
  Buffer.from(
    String(bytes).replace(
      '</body>',
      `<script>window.planted = 1;</script><img id="outside" src="http://${OUTSIDE_HOST}/x.png"></body>`,
    ),
  );

for (const path of ['/admin', '/staff', '/scan', '/shops']) {
  test(`${path} runs no planted inline script and loads no outside picture`, async () => {
    h.rewrite(path, plant);
    const page = await watchedPage();
    try {
      const answer = await page.goto(DESK + path);
      assert.equal(answer.status(), 200);
      await page.waitForFunction(() => window.violations.length >= 2);
      assert.equal(await page.evaluate(() => window.planted), undefined);
      const violations = await page.evaluate(() => window.violations);
      assert.ok(violations.includes('script-src-elem'), violations.join());
      assert.ok(violations.includes('img-src'), violations.join());
      assert.ok(!h.seen.some((r) => r.host?.startsWith(OUTSIDE_HOST)), 'the outside picture was asked for');
      if (path === '/admin') await page.screenshot({ path: artifactPath('admin-planted') });
    } finally {
      h.rewrite(path, null);
      await page.close();
    }
  });
}

test('an inline script runs when the build listed its hash, and a planted one beside it does not', async () => {
  // Built where the page lives, so its own inline sources resolve as in the real build.
  const admin = join(import.meta.dirname, '..', 'pages', 'admin.html');
  const source = readFileSync(admin, 'utf8').replace(
    '</body>',
    '<script data-inline src="../tests/fixtures/inline-entry.js"></script></body>',
  );
  h.serve('/fixture-page', 'text/html; charset=utf-8', plant(await transformPage(source, admin)));
  const page = await watchedPage();
  try {
    await page.goto(`${DESK}/fixture-page`);
    await page.waitForFunction(() => document.body.dataset.ran !== undefined && window.violations.length >= 2);
    assert.equal(await page.evaluate(() => document.body.dataset.ran), '</script><b>not markup</b>');
    // The admin page draws <b> elements of its own; none may come from the text.
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('b')].some((b) => b.textContent === 'not markup')), false);
    assert.equal(await page.evaluate(() => window.planted), undefined);
  } finally {
    await page.close();
  }
});

test('the wallet loads its six checked scripts and locks when /help.js changes by one byte', async () => {
  const page = await watchedPage();
  try {
    const answer = await page.goto(`${DESK}/wallet`);
    assert.equal(answer.status(), 200);
    await page.waitForFunction(() => document.querySelectorAll('script[src][integrity]').length === 6);
    const loaded = await page.evaluate(() =>
      [...document.querySelectorAll('script[src][integrity]')].map((s) => s.getAttribute('src')),
    );
    assert.deepEqual(loaded, ['/report.js', '/i18n.js', '/shop-seal.bundle.js', '/wallet.bundle.js', '/help.js', '/wallet-boot.js']);
    await page.evaluate(() => localStorage.setItem('vault', 'kept'));
    await page.screenshot({ path: artifactPath('wallet-checked') });

    h.rewrite('/help.js', (bytes) => Buffer.concat([bytes, Buffer.from(' ')]));
    // Coming back to the page checks again at once.
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), LOCK);
    assert.equal(await page.evaluate(() => window.integrityFailed), 1);
    assert.equal(await page.evaluate(() => document.body.children.length), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('vault')), 'kept');
    await page.screenshot({ path: artifactPath('wallet-locked') });

    // Opened again with the changed file, it locks before running anything.
    await page.reload();
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), LOCK);
    assert.equal(await page.evaluate(() => document.querySelectorAll('script[src][integrity]').length), 0);
  } finally {
    h.rewrite('/help.js', null);
    await page.close();
  }
});

test('a phone on the shop network gets the notice instead of the wallet', async () => {
  const page = await h.page();
  try {
    const answer = await page.goto(`${SHOP_NETWORK}/wallet`);
    assert.equal(answer.status(), 403);
    assert.equal(await page.locator('h1').textContent(), '안전한 지갑 연결이 필요합니다');
    assert.match(await page.locator('p').textContent(), /^가게 와이파이의 HTTP 주소에는 복구 단어를 넣지 마세요\./);
    assert.equal(await page.locator('script').count(), 0);
    await page.screenshot({ path: artifactPath('wallet-notice') });
  } finally {
    await page.close();
  }
});

test('HEAD answers the caching headers of the table without a body', async () => {
  const rows = [
    ['/i18n.js', 'application/javascript; charset=utf-8', 'public, max-age=3600'],
    ['/wallet-integrity.js', 'application/javascript; charset=utf-8', 'no-store'],
    ['/wallet-integrity.json', 'application/json', 'no-store'],
    ['/vezav-happy.webp', 'image/webp', 'public, max-age=604800, immutable'],
    ['/vezav-happy.png', 'image/webp', 'public, max-age=604800, immutable'],
    ['/help.js', 'application/javascript; charset=utf-8', undefined],
    ['/shops', 'text/html; charset=utf-8', undefined],
    ['/manifest.json', 'application/manifest+json; charset=utf-8', undefined],
    ['/rvn-icon-512.png', 'image/png', undefined],
  ];
  for (const [path, type, cache] of rows) {
    const head = await h.direct('HEAD', path, SHOP_NETWORK);
    assert.equal(head.status, 200, path);
    assert.equal(head.headers['content-type'], type, path);
    assert.equal(head.headers['cache-control'], cache, path);
    assert.equal(head.body.length, 0, path);
  }
  const missing = await h.direct('HEAD', '/sw.js', SHOP_NETWORK);
  assert.equal(missing.status, 404);
  assert.equal(missing.headers['cache-control'], 'no-store');
});
