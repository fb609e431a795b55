// The sealed-request client in a real browser against the program's own
// phone server: a page opened from a role link keeps the pair in the tab and
// clears the address, a request with the token header travels sealed and the
// page reads the inner route's own status from inside the envelope, and over
// the shop's plain HTTP address the client refuses and sends nothing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESK, SHOP_NETWORK, artifactPath, startHarness } from './harness.mjs';

const SECURE_KO =
  '안전한 연결이 필요합니다. 폰의 Sablewick 앱에서 새 연결 QR을 찍거나 HTTPS로 열어 주세요. 복구 단어와 지갑 암호를 HTTP 화면에 넣지 마세요.';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// The owner's link, moved onto the origin the browser is to open.
const ownerLink = (origin) => {
  const link = new URL(h.links.admin_url);
  return `${origin}${link.pathname}${link.hash}`;
};

// Loads the client the way the pages do, whatever the page itself carries.
async function withClient(page) {
  await page.evaluate(
    () =>
      window.SWShopSeal ||
      new Promise((done, fail) => {
        const s = document.createElement('script');
        s.src = '/shop-seal.bundle.js';
        s.onload = done;
        s.onerror = fail;
        document.head.append(s);
      }),
  );
}

test('a sealed request from the owner page reads the inner status through the envelope', async () => {
  const link = new URL(h.links.admin_url);
  const pair = new URLSearchParams(link.hash.slice(1));
  assert.match(pair.get('t'), /^[0-9a-f]{64}$/);
  const page = await h.page();
  try {
    await page.goto(ownerLink(DESK));
    await withClient(page);
    assert.equal(page.url(), `${DESK}/admin`);
    const stored = await page.evaluate(() => JSON.parse(sessionStorage.getItem('sw-seal:/admin')));
    assert.deepEqual(stored, { token: pair.get('t'), desk: pair.get('k') });

    const before = h.seen.length;
    const answer = await page.evaluate(async () => {
      const token = window.SWShopSeal.connection().token;
      const res = await fetch('/api/admin/status', { headers: { 'x-zulto-token': token } });
      return { status: res.status, type: res.headers.get('content-type'), body: await res.json() };
    });
    // No node runs beside this server: the status answers with its node parts empty.
    assert.deepEqual(answer, {
      status: 200,
      type: 'application/json',
      body: { node: {}, balance: {}, lock: {}, ai: { asked_today: 0, limit: 200, owner_attempts_today: 0, owner_limit: 200 } },
    });
    // The page's own reads (sealed too, or the public assistant state) and its
    // pictures may load meanwhile; what matters is that no role request went
    // in the clear.
    const sent = h.seen.slice(before).map((r) => `${r.method} ${r.path}`);
    assert.ok(sent.includes('POST /api/scan/sealed'), sent.join(', '));
    const plain = sent.filter((line) => line.includes(' /api/') && line !== 'POST /api/scan/sealed' && line !== 'GET /api/ai-status');
    assert.deepEqual(plain, []);

    // A reload keeps working from what the tab stored.
    await page.reload();
    await withClient(page);
    const again = await page.evaluate(async () => {
      const res = await window.SWShopSeal.sealedFetch('/api/admin/status');
      return res.status;
    });
    assert.equal(again, 200);
    await page.screenshot({ path: artifactPath('seal-admin') });
  } finally {
    await page.close();
  }
});

test('a token the desk does not know gets the secure-connection sentence', async () => {
  const page = await h.page();
  try {
    const link = new URL(h.links.admin_url);
    const k = new URLSearchParams(link.hash.slice(1)).get('k');
    await page.goto(`${DESK}/admin#t=${'0'.repeat(64)}&k=${k}`);
    await withClient(page);
    const error = await page.evaluate(() =>
      window.SWShopSeal.sealedFetch('/api/admin/status').then(
        () => null,
        (e) => e.message,
      ),
    );
    assert.equal(error, SECURE_KO);
  } finally {
    await page.close();
  }
});

test('over the shop network\'s plain address the page says why and sends nothing', async () => {
  const page = await h.page();
  try {
    await page.goto(ownerLink(SHOP_NETWORK));
    await withClient(page);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    const before = h.seen.length;
    const notice = await page.evaluate(() => document.querySelector('[role=alert]')?.textContent);
    assert.equal(notice, SECURE_KO);
    const error = await page.evaluate(() =>
      fetch('/api/admin/status', { headers: { 'x-zulto-token': 'x' } }).then(
        () => null,
        (e) => e.message,
      ),
    );
    assert.equal(error, SECURE_KO);
    assert.ok(!h.seen.slice(before).some((r) => r.path.startsWith('/api/')), 'something was sent');
    await page.screenshot({ path: artifactPath('seal-plain-http') });
  } finally {
    await page.close();
  }
});
