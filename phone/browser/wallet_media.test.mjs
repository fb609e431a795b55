// What the wallet's policy lets its asset players load, in a real browser:
// a song and a film kept on IPFS play from the shop's own "/ipfs/" address,
// a web folder opens in a frame that runs its scripts but cannot reach the
// wallet's storage, a film's outside address is only ever a link, and media
// from another site is refused by the page's policy.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESK, STEP_MS, artifactPath, startHarness } from './harness.mjs';

const WORDS = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const CID = { song: 'Qm' + 'a'.repeat(44), film: 'Qm' + 'b'.repeat(44), folder: 'Qm' + 'c'.repeat(44), card: 'Qm' + 'd'.repeat(44) };
const KIND = { song: 'audio', film: 'video', folder: 'web', card: null };
const ASSETS = { SONG: 'song', FILM: 'film', FOLDER: 'folder', CARD: 'card' };

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// A fifth of a second of silence as a WAV file.
function wav() {
  const rate = 8000;
  const data = Buffer.alloc(rate / 5 * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// The web folder's page: its script runs and tells the wallet whether it
// could read the wallet's storage.
const FOLDER_PAGE = `<!doctype html><meta charset="utf-8"><p>폴더</p><script>
let storage;
try { storage = localStorage.getItem('zulto.vezav.wallet.v1') === null ? 'empty' : 'read'; } catch (e) { storage = 'refused'; }
parent.postMessage({ from: 'folder', storage, origin: String(window.origin) }, '*');
</script>`;

test('the asset players load from the shop\'s own IPFS address and nothing outside', async () => {
  const page = await h.page();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push({ directive: e.effectiveDirective, uri: e.blockedURI }));
    window.addEventListener('message', (e) => { if (e.data?.from === 'folder') window.folderSaid = e.data; });
  });
  let first = null;
  await page.route('**/api/chain/address?*', (route) => {
    const address = new URL(route.request().url()).searchParams.get('address');
    first ??= address;
    const assets = address === first ? Object.fromEntries(Object.keys(ASSETS).map((n) => [n, 1])) : {};
    return route.fulfill({ json: { utxos: [], assets, source: 'desk', trusted: true } });
  });
  await page.route('**/api/chain/asset?*', (route) => {
    const name = new URL(route.request().url()).searchParams.get('name');
    return route.fulfill({ json: { name, ipfs_hash: CID[ASSETS[name]] } });
  });
  await page.route('**/api/ipfs-kind?*', (route) => {
    const cid = new URL(route.request().url()).searchParams.get('cid');
    const what = Object.keys(CID).find((k) => CID[k] === cid);
    return route.fulfill({ json: { kind: KIND[what] } });
  });
  const fetched = [];
  await page.route('**/ipfs/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    fetched.push(path);
    if (path === `/ipfs/${CID.song}` || path === `/ipfs/${CID.film}`) return route.fulfill({ status: 200, contentType: 'audio/wav', body: wav() });
    if (path === `/ipfs/${CID.folder}/`) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: FOLDER_PAGE });
    if (path === `/ipfs/${CID.card}`) return route.fulfill({ json: { name: '카드', video_url: 'https://video.example/film.mp4' } });
    return route.fulfill({ status: 404, body: '' });
  });
  const outside = [];
  await page.route((url) => url.hostname.endsWith('.example'), (route) => {
    outside.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'audio/wav', body: wav() });
  });

  try {
    await page.goto(`${DESK}/wallet`);
    await page.waitForSelector('body[data-screen="welcome"]', { timeout: STEP_MS });
    await page.click('#restore');
    await page.fill('#restore-words', WORDS);
    await page.click('#restore-go');
    await page.fill('#pass1', 'correct-horse-42');
    await page.fill('#pass2', 'correct-horse-42');
    await page.click('#lock-go');
    await page.waitForSelector('body[data-screen="main"] .assets', { timeout: 120000 });
    await page.screenshot({ path: artifactPath('wallet-assets') });
    const open = async (name) => {
      await page.locator('.asset', { hasText: name }).getByRole('button', { name: '열어보기' }).click();
      await page.locator('.sheet:not([hidden]) h2', { hasText: name }).waitFor({ timeout: STEP_MS });
    };
    const close = () => page.locator('.sheet:not([hidden])').getByRole('button', { name: '닫기' }).click();

    await open('SONG');
    await page.waitForFunction(() => document.querySelector('.sheet audio')?.readyState >= 1, null, { timeout: STEP_MS });
    assert.equal(await page.getAttribute('.sheet audio', 'src'), `/ipfs/${CID.song}`);
    await close();

    await open('FILM');
    await page.waitForFunction(() => document.querySelector('.sheet video')?.readyState >= 1, null, { timeout: STEP_MS });
    await close();

    await open('FOLDER');
    await page.waitForFunction(() => window.folderSaid, null, { timeout: STEP_MS });
    // Scripts ran inside, in an origin of their own without the wallet's storage.
    const said = await page.evaluate(() => window.folderSaid);
    assert.equal(said.origin, 'null');
    assert.equal(said.storage, 'refused');
    assert.equal(await page.getAttribute('.sheet iframe', 'sandbox'), 'allow-scripts');
    await page.screenshot({ path: artifactPath('wallet-web-folder') });
    await close();

    // A film kept elsewhere is a link to press, never played in the page.
    await open('CARD');
    const link = page.locator('.sheet a', { hasText: '영상 보기' });
    await link.waitFor({ timeout: STEP_MS });
    assert.equal(await link.getAttribute('href'), 'https://video.example/film.mp4');
    assert.equal(await page.locator('.sheet video, .sheet audio, .sheet iframe').count(), 0);
    await close();

    // Players may ask for a file more than once (ranges).
    assert.deepEqual([...new Set(fetched)].sort(), [`/ipfs/${CID.song}`, `/ipfs/${CID.film}`, `/ipfs/${CID.folder}/`, `/ipfs/${CID.card}`].sort());
    assert.deepEqual(await page.evaluate(() => window.violations), []);

    // Media from another site is refused before any request goes out.
    await page.evaluate(() => {
      const a = document.createElement('audio');
      a.src = 'https://media.example/song.wav';
      a.id = 'planted';
      document.body.append(a);
    });
    await page.waitForFunction(() => window.violations.length > 0, null, { timeout: STEP_MS });
    assert.deepEqual(await page.evaluate(() => window.violations), [{ directive: 'media-src', uri: 'https://media.example/song.wav' }]);
    assert.deepEqual(outside, []);
    assert.deepEqual(page.errors.filter((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), []);
  } finally {
    await page.close();
  }
});
