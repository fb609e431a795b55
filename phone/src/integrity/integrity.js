// The web wallet's integrity check. The wallet page lists its scripts as
// inert elements (<script type="application/json" data-wallet-src="/x.js">);
// nothing of the wallet runs until every one of them has been fetched and its
// SHA-256 matched against "/wallet-integrity.json", which the build computes
// from the bytes the phone server serves. The scripts are then loaded in list
// order with the same digests as integrity attributes, so the browser checks
// the executed bytes again. While the page is open the check is repeated;
// any failure locks the page. Stored wallet data is never touched: a lock
// must not cost anybody their vault.

export const LOCK_TEXT =
  '지갑 파일의 무결성을 확인하지 못해 잠갔습니다. 다시 열어도 같은 문제가 나면 사용을 멈추고 대표에게 확인해 주세요. 저장된 금고는 삭제하지 않았습니다.';
export const FAILED_EVENT = 'wallet-integrity-failed';
export const MANIFEST_PATH = '/wallet-integrity.json';
export const RECHECK_MS = 60000;

const SCRIPT_PATH = /^\/[a-z0-9.-]+\.js$/;
const DIGEST = /^sha256-[A-Za-z0-9+/]{43}=$/;
const NO_CACHE = { cache: 'no-store', credentials: 'omit', redirect: 'error' };

function base64(bytes) {
  let text = '';
  for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
  return btoa(text);
}

// The manifest's digest for each listed path, or an Error.
export function manifestDigests(manifest, paths) {
  if (!manifest || typeof manifest !== 'object' || manifest.version !== 1) throw new Error('manifest version');
  const assets = manifest.assets;
  if (!assets || typeof assets !== 'object' || Array.isArray(assets)) throw new Error('manifest assets');
  if (paths.length === 0) throw new Error('no scripts listed');
  if (new Set(paths).size !== paths.length) throw new Error('script listed twice');
  if (Object.keys(assets).length !== paths.length) throw new Error('manifest lists other scripts');
  const digests = new Map();
  for (const path of paths) {
    if (!SCRIPT_PATH.test(path)) throw new Error(`script path ${path}`);
    const digest = Object.hasOwn(assets, path) ? assets[path] : undefined;
    if (typeof digest !== 'string' || !DIGEST.test(digest)) throw new Error(`digest of ${path}`);
    digests.set(path, digest);
  }
  return digests;
}

function defaultLoadScript(doc, path, digest) {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = path;
    script.integrity = digest;
    script.crossOrigin = 'anonymous';
    script.async = false;
    script.addEventListener('load', () => resolve());
    script.addEventListener('error', () => reject(new Error(`load of ${path}`)));
    (doc.head || doc.documentElement).appendChild(script);
  });
}

// Starts the check on a page. Every outside piece can be handed in, so the
// logic runs under tests without a browser; the defaults are the page's own.
// The browser's fetch is kept at start, before the wallet's scripts (the
// sealed client among them) replace window.fetch.
export function startIntegrity(env = {}) {
  const win = env.window ?? globalThis.window;
  const doc = env.document ?? win.document;
  const fetchFn = env.fetch ?? win.fetch.bind(win);
  const subtle = env.subtle ?? win.crypto?.subtle;
  const loadScript = env.loadScript ?? ((path, digest) => defaultLoadScript(doc, path, digest));
  const every = env.setInterval ?? ((fn, ms) => win.setInterval(fn, ms));

  let paths = [];
  let loaded = null; // path -> digest the page runs
  let checking = false;
  let failed = false;

  function lock() {
    if (failed) return;
    failed = true;
    win.dispatchEvent(new win.Event(FAILED_EVENT));
    const alert = doc.createElement('p');
    alert.setAttribute('role', 'alert');
    alert.textContent = LOCK_TEXT;
    if (!doc.body) doc.documentElement.appendChild(doc.createElement('body'));
    doc.body.replaceChildren(alert);
  }

  async function fetched(path) {
    const answer = await fetchFn(path, NO_CACHE);
    if (!answer.ok) throw new Error(`${path} answered ${answer.status}`);
    return answer;
  }

  async function verify() {
    if (!subtle) throw new Error('no digest in this context');
    const manifest = await (await fetched(MANIFEST_PATH)).json();
    const digests = manifestDigests(manifest, paths);
    for (const [path, digest] of digests) {
      const bytes = await (await fetched(path)).arrayBuffer();
      const actual = `sha256-${base64(await subtle.digest('SHA-256', bytes))}`;
      if (actual !== digest) throw new Error(`digest of ${path}`);
    }
    return digests;
  }

  async function recheck() {
    if (failed || checking || !loaded) return;
    checking = true;
    try {
      const digests = await verify();
      // The page keeps running the scripts it loaded; a manifest that changed
      // since then no longer describes them.
      for (const [path, digest] of loaded) if (digests.get(path) !== digest) throw new Error(`${path} changed`);
    } catch {
      lock();
    } finally {
      checking = false;
    }
  }

  async function first() {
    paths = [...doc.querySelectorAll('script[data-wallet-src]')].map((el) => el.getAttribute('data-wallet-src'));
    checking = true;
    try {
      const digests = await verify();
      for (const [path, digest] of digests) {
        await loadScript(path, digest);
        if (failed) return;
      }
      loaded = digests;
    } catch {
      lock();
      return;
    } finally {
      checking = false;
    }
    every(recheck, RECHECK_MS);
    doc.addEventListener('visibilitychange', () => {
      if (doc.visibilityState === 'visible') recheck();
    });
  }

  const done = new Promise((resolve) => {
    const go = () => first().then(resolve);
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', go, { once: true });
    else go();
  });
  return { done, recheck, isLocked: () => failed };
}
