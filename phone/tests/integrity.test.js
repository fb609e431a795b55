import { createHash, webcrypto } from 'node:crypto';
import { beforeEach, describe, expect, it } from 'vitest';
import { startIntegrity } from '../src/integrity/integrity.js';

const LOCK = '지갑 파일의 무결성을 확인하지 못해 잠갔습니다. 다시 열어도 같은 문제가 나면 사용을 멈추고 대표에게 확인해 주세요. 저장된 금고는 삭제하지 않았습니다.';
const SIX = ['/report.js', '/i18n.js', '/shop-seal.bundle.js', '/wallet.bundle.js', '/help.js', '/wallet-boot.js'];

const sri = (text) => `sha256-${createHash('sha256').update(text).digest('base64')}`;

// A small phone server: the files it serves, and a log of what was asked.
function server(files) {
  const asked = [];
  const waiting = [];
  // Resolves once the server has been asked `count` times in all.
  const askedTimes = (count) =>
    new Promise((resolve) => {
      if (asked.length >= count) resolve();
      else waiting.push([count, resolve]);
    });
  const fetch = async (path, init) => {
    asked.push({ path, init });
    for (const [count, resolve] of waiting) if (asked.length >= count) resolve();
    if (!(path in files)) return new Response('', { status: 404 });
    const body = files[path];
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status: 200 });
  };
  return { files, asked, fetch, askedTimes };
}

function walletFiles() {
  const files = {};
  const assets = {};
  for (const p of SIX) {
    files[p] = `/* ${p} */ window.loaded = (window.loaded || []).concat(${JSON.stringify(p)});`;
    assets[p] = sri(files[p]);
  }
  files['/wallet-integrity.json'] = { version: 1, sourceDigest: '0'.repeat(64), assets };
  return files;
}

function page(paths = SIX) {
  document.head.replaceChildren();
  document.body.replaceChildren();
  for (const p of paths) {
    const el = document.createElement('script');
    el.type = 'application/json';
    el.setAttribute('data-wallet-src', p);
    document.head.appendChild(el);
  }
  const main = document.createElement('main');
  main.textContent = '지갑';
  document.body.appendChild(main);
}

function start(srv, extra = {}) {
  const loads = [];
  const timers = [];
  const events = [];
  window.addEventListener('wallet-integrity-failed', () => events.push('failed'), { once: true });
  const check = startIntegrity({
    window,
    document,
    fetch: srv.fetch,
    // jsdom's ArrayBuffer is not Node's; the browser's own digest takes it as is.
    subtle: { digest: (alg, bytes) => webcrypto.subtle.digest(alg, Buffer.from(bytes)) },
    loadScript: async (path, digest) => {
      loads.push([path, digest]);
      if (extra.loadFails === path) throw new Error('load');
    },
    setInterval: (fn, ms) => timers.push([fn, ms]),
  });
  return { check, loads, timers, events };
}

const locked = () => document.body.querySelector('[role="alert"]')?.textContent;

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
});

describe('wallet integrity at load', () => {
  it('loads the six scripts in list order with their digests once all match', async () => {
    page();
    const srv = server(walletFiles());
    const { check, loads, timers, events } = start(srv);
    await check.done;
    expect(loads.map(([p]) => p)).toEqual(SIX);
    for (const [p, digest] of loads) expect(digest).toBe(sri(srv.files[p]));
    expect(locked()).toBeUndefined();
    expect(events).toEqual([]);
    expect(timers.map(([, ms]) => ms)).toEqual([60000]);
    // Never from a cache, never with cookies, never through a redirect.
    for (const { init } of srv.asked) expect(init).toEqual({ cache: 'no-store', credentials: 'omit', redirect: 'error' });
    expect(srv.asked[0].path).toBe('/wallet-integrity.json');
  });

  const faults = [
    ['a manifest of another version', (f) => { f['/wallet-integrity.json'].version = 2; }],
    ['a manifest without assets', (f) => { delete f['/wallet-integrity.json'].assets; }],
    ['a manifest that is not JSON', (f) => { f['/wallet-integrity.json'] = '{"version":1,'; }],
    ['no manifest at all', (f) => { delete f['/wallet-integrity.json']; }],
    ['a manifest listing one more script', (f) => { f['/wallet-integrity.json'].assets['/extra.js'] = sri('x'); }],
    ['a manifest missing one script', (f) => { delete f['/wallet-integrity.json'].assets['/help.js']; }],
    ['a digest that is not SHA-256 in Base64', (f) => { f['/wallet-integrity.json'].assets['/help.js'] = 'sha384-abc'; }],
    ['one changed byte in a script', (f) => { f['/help.js'] = f['/help.js'].replace('window', 'Window'); }],
    ['a script the server does not have', (f) => { delete f['/wallet-boot.js']; }],
  ];
  it.each(faults)('locks the page on %s and loads nothing', async (_, spoil) => {
    page();
    const files = walletFiles();
    spoil(files);
    const { check, loads, events } = start(server(files));
    await check.done;
    expect(loads).toEqual([]);
    expect(locked()).toBe(LOCK);
    expect(document.body.children.length).toBe(1);
    expect(events).toEqual(['failed']);
  });

  it.each([
    ['a script listed twice', [...SIX.slice(0, 5), '/report.js']],
    ['no scripts listed', []],
    ['a path with capitals', ['/Report.js', ...SIX.slice(1)]],
  ])('locks the page on %s', async (_, paths) => {
    page(paths);
    const { check, loads } = start(server(walletFiles()));
    await check.done;
    expect(loads).toEqual([]);
    expect(locked()).toBe(LOCK);
  });

  it('locks the page when the browser refuses to load a script, and stops there', async () => {
    page();
    const { check, loads } = start(server(walletFiles()), { loadFails: '/shop-seal.bundle.js' });
    await check.done;
    expect(loads.map(([p]) => p)).toEqual(SIX.slice(0, 3));
    expect(locked()).toBe(LOCK);
  });

  it('keeps what the browser has stored when it locks', async () => {
    page();
    localStorage.setItem('vault', 'sealed');
    sessionStorage.setItem('sw-seal:/wallet', '{}');
    const files = walletFiles();
    files['/i18n.js'] += ' ';
    const { check } = start(server(files));
    await check.done;
    expect(locked()).toBe(LOCK);
    expect(localStorage.getItem('vault')).toBe('sealed');
    expect(sessionStorage.getItem('sw-seal:/wallet')).toBe('{}');
  });
});

describe('wallet integrity while open', () => {
  async function opened() {
    page();
    const srv = server(walletFiles());
    const started = start(srv);
    await started.check.done;
    return { srv, ...started };
  }

  it('locks at the next check after one byte of /help.js changes', async () => {
    const { srv, check, timers, events } = await opened();
    await check.recheck();
    expect(locked()).toBeUndefined();
    srv.files['/help.js'] = srv.files['/help.js'].replace('*/', '*/ ');
    await timers[0][0]();
    expect(locked()).toBe(LOCK);
    expect(events).toEqual(['failed']);
  });

  it('locks when script and manifest changed together since the page loaded', async () => {
    const { srv, check } = await opened();
    srv.files['/help.js'] = 'window.other = 1;';
    srv.files['/wallet-integrity.json'].assets['/help.js'] = sri(srv.files['/help.js']);
    await check.recheck();
    expect(locked()).toBe(LOCK);
  });

  it('checks again when the page becomes visible', async () => {
    const { srv } = await opened();
    const before = srv.asked.length;
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    // The check runs on its own after the event; wait for its last file to be asked.
    await srv.askedTimes(before + 7);
    expect(srv.asked.slice(before).map((a) => a.path)).toEqual(['/wallet-integrity.json', ...SIX]);
    delete document.visibilityState;
  });

  it('never runs two checks at once and never checks again after a lock', async () => {
    const { srv, check } = await opened();
    const before = srv.asked.length;
    await Promise.all([check.recheck(), check.recheck()]);
    expect(srv.asked.length).toBe(before + 7);
    srv.files['/report.js'] = 'changed';
    await check.recheck();
    expect(check.isLocked()).toBe(true);
    const after = srv.asked.length;
    await check.recheck();
    expect(srv.asked.length).toBe(after);
  });
});
