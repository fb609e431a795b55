// The phone pages' sealed-request client. Staff, owner and scanner phones
// talk to the desk over the shop's Wi-Fi, which carries plain HTTP; a role
// token sent in a header there could be read by anyone on the network. So the
// token never leaves the phone: each request is encrypted to the desk's
// X25519 key under a key bound to the token (HKDF-SHA256 with the token's
// SHA-256 as salt), carried to "/api/scan/sealed" and answered sealed under
// the same key. The desk's side lives in the program (shop/shopseal).
//
// installSeal(win) keeps the window's own fetch, replaces it so that page
// code can keep calling fetch with an "x-zulto-token" header, runs the desk
// check and answers the API that is set as window.SWShopSeal.

import { x25519 } from '@noble/curves/ed25519.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes } from '@noble/hashes/utils.js';
import { SECURE, TOO_BIG_EVENT, TOO_LARGE, UNSUPPORTED_METHOD, pickLanguage } from './messages.js';

const INFO = 'sw-shop-seal-v1';
const REQ_AD = 'sw-shop-seal-v1/req';
const RES_AD = 'sw-shop-seal-v1/res';
const STORE_PREFIX = 'sw-seal:';
const MAX_INNER = 65536;
const MAX_REPLY_CT = 2000100;
const MAX_PLAIN_EVENT = 32768;
const HEX64 = /^[0-9a-f]{64}$/;
const HEX48 = /^[0-9a-f]{48}$/;
const DESK_HOSTS = ['localhost', '127.0.0.1', '[::1]'];
// Requests to these go sealed even without a token header: they need a role
// (or the desk's own view) and the server refuses them in the clear.
const ALWAYS_SEALED = ['/api/nostr/publish', '/api/keepphoto'];

const utf8 = (text) => new TextEncoder().encode(text);
const wipe = (bytes) => {
  if (bytes) bytes.fill(0);
};

export function installSeal(win) {
  const nativeFetch = win.fetch ? win.fetch.bind(win) : null;
  const ResponseType = win.Response || globalThis.Response;

  const sentence = (table) => table[pickLanguage(win)];
  const secureError = () => new Error(sentence(SECURE));

  const random = (n) => {
    const bytes = new Uint8Array(n);
    (win.crypto || globalThis.crypto).getRandomValues(bytes);
    return bytes;
  };

  const session = () => {
    try {
      return win.sessionStorage;
    } catch {
      return null;
    }
  };

  const hasTokenQuery = () => new URLSearchParams(win.location.search).has('t');

  // The desk's own web view: the wallet opened on this computer at the
  // loopback address, the one place that may publish without a token.
  function isDeskView() {
    const loc = win.location;
    return (
      win.isSecureContext === true &&
      (loc.pathname === '/wallet' || loc.pathname === '/legacy-wallet') &&
      loc.protocol === 'http:' &&
      DESK_HOSTS.includes(loc.hostname) &&
      loc.host === `${loc.hostname}:8790` &&
      !hasTokenQuery()
    );
  }

  function readStored(path) {
    const store = session();
    if (!store) return null;
    try {
      const value = JSON.parse(store.getItem(STORE_PREFIX + path) || 'null');
      return value && typeof value === 'object' ? value : null;
    } catch {
      return null;
    }
  }

  function connection() {
    if (win.isSecureContext !== true || hasTokenQuery()) throw secureError();
    const path = win.location.pathname;
    const fragment = new URLSearchParams(String(win.location.hash || '').replace(/^#/, ''));
    const fromLink = fragment.has('t') && fragment.has('k');
    let pair;
    if (fromLink) {
      pair = { token: fragment.get('t'), desk: fragment.get('k') };
    } else {
      pair = readStored(path);
      // The wallet on the desk may borrow the owner's link opened in the same tab.
      if (!pair && path === '/wallet') pair = readStored('/admin');
    }
    if (!pair || typeof pair.token !== 'string' || typeof pair.desk !== 'string') throw secureError();
    if (!HEX64.test(pair.token) || !HEX64.test(pair.desk)) throw secureError();
    const answer = { token: pair.token, desk: pair.desk };
    if (fromLink) {
      try {
        session()?.setItem(STORE_PREFIX + path, JSON.stringify(answer));
      } catch {
        // Blocked storage: the link still works until the page is reloaded.
      }
      // The token must leave the address bar, the history and any link shared from it.
      win.history.replaceState(win.history.state, '', path);
    }
    return answer;
  }

  function makeResponse(status, body) {
    const headers = { 'content-type': 'application/json', 'cache-control': 'no-store' };
    const text = JSON.stringify(body === undefined ? null : body);
    try {
      return new ResponseType(text, { status, headers });
    } catch {
      // Statuses a Response cannot carry with a body (1xx, 204, 304): a
      // stand-in with the parts pages read.
      return {
        status,
        ok: status >= 200 && status < 300,
        headers: new Headers(headers),
        json: async () => JSON.parse(text),
        text: async () => text,
      };
    }
  }

  function innerBody(method, body) {
    if (method === 'GET') return null;
    if (body === undefined || body === null || body === '') return {};
    if (typeof body !== 'string') throw secureError();
    try {
      return JSON.parse(body);
    } catch {
      throw secureError();
    }
  }

  async function sealedFetch(path, init = {}) {
    if (win.isSecureContext !== true) throw secureError();
    if (typeof path !== 'string' || !path.startsWith('/api/') || path.includes('#')) throw secureError();
    if (path.includes('?t=') || path.includes('&t=')) throw secureError();
    const method = String(init.method || 'GET').toUpperCase();
    if (method !== 'GET' && method !== 'POST') throw new Error(UNSUPPORTED_METHOD);
    const { token, desk } = connection();

    const inner = {
      v: 1,
      m: method,
      path,
      ts: Math.floor(Date.now() / 1000),
      nonce: bytesToHex(random(16)),
      body: innerBody(method, init.body),
    };
    const plain = utf8(JSON.stringify(inner));
    let key = null;
    try {
      if (plain.length > MAX_INNER) throw new Error(TOO_LARGE);
      const deskPub = hexToBytes(desk);
      const secret = random(32);
      let shared = null;
      let ephPub;
      try {
        ephPub = x25519.getPublicKey(secret);
        shared = x25519.getSharedSecret(secret, deskPub);
        if (shared.every((b) => b === 0)) throw secureError();
        key = hkdf(sha256, shared, sha256(utf8(token)), utf8(INFO), 32);
      } catch {
        throw secureError();
      } finally {
        wipe(secret);
        wipe(shared);
      }
      const nonce = random(24);
      const ct = xchacha20poly1305(key, nonce, concatBytes(utf8(REQ_AD), ephPub, deskPub)).encrypt(plain);
      const envelope = { v: 1, eph: bytesToHex(ephPub), n: bytesToHex(nonce), ct: bytesToHex(ct) };

      let reply;
      try {
        const res = await nativeFetch('/api/scan/sealed', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(envelope),
          cache: 'no-store',
          redirect: 'error',
          referrerPolicy: 'no-referrer',
          signal: init.signal,
        });
        reply = JSON.parse(await res.text());
      } catch (error) {
        // An abort stays an abort so pages can tell it from a refusal.
        if (error && error.name === 'AbortError') throw error;
        throw secureError();
      }
      const answer = openReply(reply, key, ephPub, nonce);
      return makeResponse(answer.status, Object.prototype.hasOwnProperty.call(answer, 'body') ? answer.body : { error: sentence(SECURE) });
    } finally {
      wipe(key);
      wipe(plain);
    }
  }

  function openReply(reply, key, ephPub, reqNonce) {
    if (!reply || typeof reply !== 'object' || reply.v !== 1) throw secureError();
    if (typeof reply.n !== 'string' || !HEX48.test(reply.n)) throw secureError();
    if (typeof reply.ct !== 'string' || reply.ct.length > MAX_REPLY_CT) throw secureError();
    let inner;
    let opened = null;
    try {
      const ad = concatBytes(utf8(RES_AD), ephPub, reqNonce);
      opened = xchacha20poly1305(key, hexToBytes(reply.n), ad).decrypt(hexToBytes(reply.ct));
      inner = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(opened));
    } catch {
      throw secureError();
    } finally {
      wipe(opened);
    }
    if (!inner || typeof inner !== 'object' || inner.v !== 1) throw secureError();
    if (!Number.isInteger(inner.status) || inner.status < 100 || inner.status > 599) throw secureError();
    return inner;
  }

  function headerOf(init, name) {
    if (!init || init.headers === undefined || init.headers === null) return null;
    return new Headers(init.headers).get(name);
  }

  async function plainPublish(init) {
    const type = (headerOf(init, 'content-type') || '').split(';')[0].trim().toLowerCase();
    const body = init?.body;
    const ok =
      String(init?.method || 'GET').toUpperCase() === 'POST' &&
      type === 'application/json' &&
      typeof body === 'string' &&
      utf8(body).length <= MAX_PLAIN_EVENT;
    if (!ok) throw new Error(sentence(TOO_BIG_EVENT));
    return nativeFetch('/api/nostr/publish', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body,
      cache: 'no-store',
      redirect: 'error',
      referrerPolicy: 'no-referrer',
      credentials: 'same-origin',
      signal: init.signal,
    });
  }

  function replacedFetch(input, init) {
    const url = String(input);
    const carriesToken = headerOf(init, 'x-zulto-token') !== null;
    if (url === '/api/nostr/publish' && !carriesToken && isDeskView()) return plainPublish(init);
    if (carriesToken || ALWAYS_SEALED.includes(url)) return sealedFetch(url, init);
    return nativeFetch(input, init);
  }

  win.fetch = replacedFetch;

  function showNotice(message) {
    const put = () => {
      const p = win.document.createElement('p');
      p.setAttribute('role', 'alert');
      p.style.fontSize = '16px';
      p.textContent = message;
      win.document.body.prepend(p);
    };
    if (win.document.body) put();
    else win.document.addEventListener('DOMContentLoaded', put, { once: true });
  }

  if (!isDeskView()) {
    try {
      connection();
    } catch (error) {
      showNotice(error.message);
    }
  }

  return { connection, sealedFetch };
}
