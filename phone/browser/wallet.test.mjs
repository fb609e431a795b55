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
    await page.waitForSelector('body[data-screen="send"] #send-qr-photo', { timeout: 30000 });

    await page.setInputFiles('#send-photo', await qrPhoto(page, 'WIFI:S:shop;T:WPA;P:12345678;;'));
    await page.waitForFunction(() => document.querySelector('.msg')?.textContent !== '', null, { timeout: 30000 });
    assert.equal(await page.textContent('.msg'), '레이븐 주소가 아닙니다. 다시 찍어 주세요.');
    assert.equal(await page.inputValue('#send-to'), '');

    await page.setInputFiles('#send-photo', await qrPhoto(page, 'vezav:RDjNvZL1TJQ7R8L23jDutdEioQG4eTC38V?amount=12.5'));
    await page.waitForFunction(() => document.querySelector('#send-to')?.value !== '', null, { timeout: 30000 });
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

// A large phone photo without any code, as PNG bytes.
async function largePhoto(page, width, height) {
  const b64 = await page.evaluate(([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, w, h);
    g.addColorStop(0, '#e7731f');
    g.addColorStop(1, '#232a52');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
    return c.toDataURL('image/png').split(',')[1];
  }, [width, height]);
  return { name: 'IMG_0413.png', mimeType: 'image/png', buffer: Buffer.from(b64, 'base64') };
}

// The width and height in a JPEG's frame header.
function jpegSize(bytes) {
  for (let i = 2; i + 9 < bytes.length; i++) {
    if (bytes[i] === 0xff && bytes[i + 1] >= 0xc0 && bytes[i + 1] <= 0xc2) {
      return { width: bytes.readUInt16BE(i + 7), height: bytes.readUInt16BE(i + 5) };
    }
  }
  return null;
}

test('a name-tag picture is re-encoded and sent to the upload route, which this server lacks', async () => {
  const page = await h.page();
  try {
    await newWallet(page);
    await page.evaluate(() => { window.location.hash = '#rooms'; });
    await page.waitForSelector('body[data-screen="rooms"] #name-tag', { timeout: 30000 });
    await page.click('#name-tag summary');
    const photo = await largePhoto(page, 3000, 2000);

    // The program's phone server has no upload route.
    await page.setInputFiles('#tag-photo', photo);
    await page.waitForFunction(() => document.querySelector('#name-tag .msg')?.textContent === '사진 서버를 찾지 못했습니다.', null, { timeout: 30000 });

    // A server that offers one: the picture arrives as a JPEG of at most
    // 1600 pixels, with one authorization per host.
    const uploads = [];
    await page.route('**/api/photo', async (route) => {
      const req = route.request();
      if (req.method() === 'GET') return route.fulfill({ json: { hosts: ['https://pics.example/upload'] } });
      uploads.push({ auth: req.headers()['x-nostr-auth'], body: req.postDataBuffer(), type: req.headers()['content-type'] });
      return route.fulfill({ json: { url: 'https://pics.example/p/me.jpg' } });
    });
    await page.route('https://pics.example/**', (route) => route.fulfill({ status: 204 }));
    await page.setInputFiles('#tag-photo', photo);
    await page.waitForFunction(() => document.querySelector('#tag-picture')?.getAttribute('src') === 'https://pics.example/p/me.jpg', null, { timeout: 30000 });
    assert.equal(uploads.length, 1);
    assert.match(uploads[0].type, /^multipart\/form-data; boundary=/);
    const body = uploads[0].body;
    assert.match(body.toString('latin1'), /Content-Disposition: form-data; name="file"; filename="photo\.jpg"\r\nContent-Type: image\/jpeg/);
    assert.deepEqual(jpegSize(body.subarray(body.indexOf(Buffer.from([0xff, 0xd8, 0xff])))), { width: 1600, height: 1067 });
    const auth = JSON.parse(uploads[0].auth);
    const event = JSON.parse(Buffer.from(auth['https://pics.example/upload'].replace(/^Nostr /, ''), 'base64').toString('utf8'));
    assert.equal(event.kind, 27235);
    assert.deepEqual(event.tags, [['u', 'https://pics.example/upload'], ['method', 'POST']]);
    await page.screenshot({ path: artifactPath('wallet-rooms') });
    assert.deepEqual(await page.evaluate(() => window.violations), []);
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
