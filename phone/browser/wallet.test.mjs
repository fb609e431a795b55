// The web wallet in a real browser, opened as the desk's own view of the
// program's phone server: a new wallet is made, its words confirmed, locked
// with a pass phrase and the main screen reached, with the integrity check
// having let the scripts run and nothing breaking the page's policy. From the
// shop network the same address answers the notice instead.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESK, SHOP_NETWORK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// Makes a new wallet on the desk, answers the quiz and locks it; answers the
// twelve words once the main screen shows.
async function newWallet(page) {
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
  });
  await page.goto(`${DESK}/wallet`);
  // The browser's pages share one storage: start without an earlier test's vault.
  await page.evaluate(() => localStorage.removeItem('zulto.vezav.wallet.v1'));
  await page.reload();
  await page.waitForSelector('body[data-screen="welcome"]', { timeout: STEP_MS });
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
  return words;
}

// A phone photo (1600 by 1200, larger than the reader's 1000) of a QR code
// drawn by the server's "/api/qr", as PNG bytes.
async function qrPhoto(page, text) {
  const b64 = await page.evaluate(async (t) => {
    const svg = await (await fetch('/api/qr?text=' + encodeURIComponent(t))).text();
    const img = new Image();
    img.src = 'data:image/svg+xml;base64,' + btoa(svg);
    await img.decode();
    const c = document.createElement('canvas');
    c.width = 1600;
    c.height = 1200;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#9a948c';
    ctx.fillRect(0, 0, 1600, 1200);
    ctx.translate(800, 600);
    ctx.rotate(-0.1);
    ctx.drawImage(img, -420, -420, 840, 840);
    return c.toDataURL('image/png').split(',')[1];
  }, text);
  return { name: 'IMG_0412.png', mimeType: 'image/png', buffer: Buffer.from(b64, 'base64') };
}

test('a new wallet on the desk reaches its main screen', async () => {
  const page = await h.page();
  try {
    const words = await newWallet(page);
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

test('the send screen reads a payment QR code from a photo', async () => {
  const page = await h.page();
  try {
    await newWallet(page);
    const tabs = await page.$$eval('nav.tabs a', (l) => l.map((a) => [a.textContent, a.href]));
    assert.deepEqual(tabs.at(-1), ['상점', 'https://store.sablewick.app/']);
    // Chromium on Linux has no barcode detector: the photo reader is offered.
    await page.evaluate(() => { window.location.hash = '#pay'; });
    await page.waitForSelector('body[data-screen="send"] #send-qr-photo', { timeout: STEP_MS });

    await page.setInputFiles('#send-photo', await qrPhoto(page, 'WIFI:S:shop;T:WPA;P:12345678;;'));
    await page.waitForFunction(() => document.querySelector('.msg')?.textContent !== '', null, { timeout: STEP_MS });
    assert.equal(await page.textContent('.msg'), '레이븐 주소가 아닙니다. 다시 찍어 주세요.');
    assert.equal(await page.inputValue('#send-to'), '');

    await page.setInputFiles('#send-photo', await qrPhoto(page, 'vezav:RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V?amount=12.5'));
    await page.waitForFunction(() => document.querySelector('#send-to')?.value !== '', null, { timeout: STEP_MS });
    assert.equal(await page.inputValue('#send-to'), 'RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V');
    assert.equal(await page.inputValue('#send-amount'), '12.5');
    assert.equal(await page.textContent('.msg'), '');
    await page.screenshot({ path: artifactPath('wallet-send') });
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
