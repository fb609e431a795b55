import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installSeal } from '../src/seal/seal.js';
import { DESK, TOKEN, openRequest, sealAnswer } from './seal-desk.js';
import { makeWindow } from './seal-window.js';

// A busy machine may be slow; nothing here waits on a clock of its own.
vi.setConfig({ testTimeout: 120_000 });

const SECURE_KO =
  '안전한 연결이 필요합니다. 폰의 Sablewick 앱에서 새 연결 QR을 찍거나 HTTPS로 열어 주세요. 복구 단어와 지갑 암호를 HTTP 화면에 넣지 마세요.';
const SECURE_EN =
  'Use the Sablewick phone app to scan a new connection QR, or open this screen over HTTPS. Never enter recovery words or wallet passwords on an HTTP page.';
const SECURE_JA =
  'Sablewick のスマホアプリで新しい接続 QR を読み取るか、HTTPS で開いてください。HTTP 画面に復元単語やウォレットのパスワードを入力しないでください。';
const BIG_KO = '서명된 이벤트는 32 KB까지 올릴 수 있습니다. 내용을 줄여 다시 올려 주세요.';
const NOT_READY = { error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' };
const NOW = 1_766_000_000;
const LINK = `https://shop.example/admin#t=${TOKEN}&k=${DESK}`;

// A desk behind the window's fetch: opens each sealed request and answers
// what `answer(opened)` gives, sealed (or a raw reply object when it says so).
function deskFetch(answer = () => ({ v: 1, status: 503, body: NOT_READY })) {
  const seen = [];
  const fetch = vi.fn(async (url, init) => {
    if (url !== '/api/scan/sealed') return new Response('plain', { status: 200 });
    const envelope = JSON.parse(init.body);
    const opened = openRequest(envelope);
    seen.push({ envelope, init, opened });
    const out = answer(opened);
    const reply = out && out.raw !== undefined ? out.raw : sealAnswer(opened, out);
    return new Response(typeof reply === 'string' ? reply : JSON.stringify(reply), { status: 200 });
  });
  return { fetch, seen };
}

function open(url = LINK, options = {}) {
  const desk = deskFetch(options.answer);
  const win = makeWindow(url, { fetch: desk.fetch, ...options });
  const api = installSeal(win);
  return { win, api, desk };
}

beforeEach(() => vi.spyOn(Date, 'now').mockReturnValue(NOW * 1000 + 250));
afterEach(() => vi.restoreAllMocks());

describe('connection', () => {
  it('takes the pair from the link, stores it under the path and clears the address', () => {
    const { win, api } = open();
    expect(api.connection()).toEqual({ token: TOKEN, desk: DESK });
    expect(JSON.parse(win.sessionStorage.getItem('sw-seal:/admin'))).toEqual({ token: TOKEN, desk: DESK });
    expect(win.location.href).toBe('https://shop.example/admin');
    expect(win.document.querySelector('[role=alert]')).toBeNull();
  });

  it('still works after a reload from what the tab stored', () => {
    const first = open();
    const stored = first.win.sessionStorage.getItem('sw-seal:/admin');
    const win = makeWindow('https://shop.example/admin');
    win.sessionStorage.setItem('sw-seal:/admin', stored);
    expect(installSeal(win).connection()).toEqual({ token: TOKEN, desk: DESK });
  });

  it("lets the wallet alone borrow the owner's stored pair", () => {
    const pair = JSON.stringify({ token: TOKEN, desk: DESK });
    const wallet = makeWindow('https://shop.example/wallet');
    wallet.sessionStorage.setItem('sw-seal:/admin', pair);
    expect(installSeal(wallet).connection().token).toBe(TOKEN);
    const staff = makeWindow('https://shop.example/staff');
    staff.sessionStorage.setItem('sw-seal:/admin', pair);
    expect(() => installSeal(staff).connection()).toThrow(SECURE_KO);
  });

  const refused = [
    ['a 63-character token', `https://shop.example/admin#t=${TOKEN.slice(1)}&k=${DESK}`],
    ['an upper-case token', `https://shop.example/admin#t=${TOKEN.toUpperCase()}&k=${DESK}`],
    ['a 63-character desk key', `https://shop.example/admin#t=${TOKEN}&k=${DESK.slice(1)}`],
    ['an upper-case desk key', `https://shop.example/admin#t=${TOKEN}&k=${DESK.toUpperCase()}`],
    ['a token in the query', `https://shop.example/admin?t=${TOKEN}#t=${TOKEN}&k=${DESK}`],
    ['no pair at all', 'https://shop.example/admin'],
  ];
  for (const [what, url] of refused) {
    it(`refuses ${what} and says so at the top of the page`, () => {
      const { win, api } = open(url);
      expect(() => api.connection()).toThrow(SECURE_KO);
      const notice = win.document.body.firstElementChild;
      expect(notice.getAttribute('role')).toBe('alert');
      expect(notice.textContent).toBe(SECURE_KO);
      expect(notice.style.fontSize).toBe('16px');
      expect(win.sessionStorage.getItem('sw-seal:/admin')).toBeNull();
    });
  }

  it('refuses outside a secure context even with a good link', () => {
    const { win, api } = open(LINK, { secure: false });
    expect(() => api.connection()).toThrow(SECURE_KO);
    expect(win.sessionStorage.length).toBe(0);
  });

  it('speaks the page language, else the browser language, else English', () => {
    const cases = [
      ['en', 'ko-KR', SECURE_EN],
      ['fr', 'ja-JP', SECURE_JA],
      ['fr', 'de-DE', SECURE_EN],
      ['ko', 'en-US', SECURE_KO],
    ];
    for (const [lang, browserLang, text] of cases) {
      const { api } = open('https://shop.example/admin', { lang, browserLang });
      expect(() => api.connection(), `${lang}/${browserLang}`).toThrow(text);
    }
  });

  it('shows no notice on the desk view of the wallet', () => {
    const { win } = open('http://127.0.0.1:8790/wallet');
    expect(win.document.querySelector('[role=alert]')).toBeNull();
  });
});

describe('sealedFetch', () => {
  it('sends a GET with a null body and reads the status from inside the seal', async () => {
    const { api, desk } = open();
    const res = await api.sealedFetch('/api/admin/status?x=1');
    expect(res.status).toBe(503);
    expect(res.headers.get('content-type')).toBe('application/json');
    expect(res.headers.get('cache-control')).toBe('no-store');
    expect(await res.json()).toEqual(NOT_READY);

    const [{ envelope, init, opened }] = desk.seen;
    expect(Object.keys(envelope)).toEqual(['v', 'eph', 'n', 'ct']);
    expect(envelope.v).toBe(1);
    expect(envelope.eph).toMatch(/^[0-9a-f]{64}$/);
    expect(envelope.n).toMatch(/^[0-9a-f]{48}$/);
    expect(Object.keys(opened.inner)).toEqual(['v', 'm', 'path', 'ts', 'nonce', 'body']);
    expect(opened.inner).toMatchObject({ v: 1, m: 'GET', path: '/api/admin/status?x=1', ts: NOW, body: null });
    expect(opened.inner.nonce).toMatch(/^[0-9a-f]{32}$/);
    expect(init).toMatchObject({ method: 'POST', cache: 'no-store', redirect: 'error', referrerPolicy: 'no-referrer' });
    expect(new Headers(init.headers).get('content-type')).toBe('application/json');
    expect(new Headers(init.headers).has('x-zulto-token')).toBe(false);
    expect(init.body).not.toContain(TOKEN);
  });

  it('sends a POST body as parsed JSON, and an empty one as {}', async () => {
    const { api, desk } = open();
    await api.sealedFetch('/api/admin/state', { method: 'POST', body: '{"address":"R1","state":"making"}' });
    await api.sealedFetch('/api/admin/backup', { method: 'POST', body: '' });
    await api.sealedFetch('/api/admin/backup', { method: 'post' });
    expect(desk.seen.map((s) => s.opened.inner.body)).toEqual([{ address: 'R1', state: 'making' }, {}, {}]);
    expect(desk.seen.map((s) => s.opened.inner.m)).toEqual(['POST', 'POST', 'POST']);
  });

  it('draws a fresh key and nonce for every request', async () => {
    const { api, desk } = open();
    await api.sealedFetch('/api/admin/orders');
    await api.sealedFetch('/api/admin/orders');
    const [a, b] = desk.seen;
    expect(a.envelope.eph).not.toBe(b.envelope.eph);
    expect(a.envelope.n).not.toBe(b.envelope.n);
    expect(a.opened.inner.nonce).not.toBe(b.opened.inner.nonce);
  });

  const refusedPaths = ['/admin/status', 'https://shop.example/api/admin/status', '/api/x#y', '/api/x?t=1', '/api/x?a=1&t=1'];
  for (const path of refusedPaths) {
    it(`refuses the path ${path} and sends nothing`, async () => {
      const { api, desk } = open();
      await expect(api.sealedFetch(path)).rejects.toThrow(SECURE_KO);
      expect(desk.fetch).not.toHaveBeenCalled();
    });
  }

  it('refuses methods other than GET and POST', async () => {
    const { api, desk } = open();
    for (const method of ['PUT', 'DELETE', 'HEAD']) {
      await expect(api.sealedFetch('/api/admin/state', { method })).rejects.toThrow('Unsupported sealed method');
    }
    expect(desk.fetch).not.toHaveBeenCalled();
  });

  it('seals up to 65 536 bytes of inner request and no more', async () => {
    const { api, desk } = open();
    // Everything of the inner request but the filler, at the fixed clock and a 32-digit nonce.
    const frame = JSON.stringify({ v: 1, m: 'POST', path: '/api/x', ts: NOW, nonce: '0'.repeat(32), body: { f: '' } });
    const fill = (n) => JSON.stringify({ f: '가'.repeat(Math.floor(n / 3)) + 'a'.repeat(n % 3) });
    const room = 65536 - new TextEncoder().encode(frame).length;
    await api.sealedFetch('/api/x', { method: 'POST', body: fill(room) });
    expect(new TextEncoder().encode(desk.seen[0].opened.plain).length).toBe(65536);
    await expect(api.sealedFetch('/api/x', { method: 'POST', body: fill(room + 1) })).rejects.toThrow('Request too large');
    expect(desk.fetch).toHaveBeenCalledTimes(1);
  });

  it('gives the secure-connection error as the body when the desk sends none', async () => {
    const { api } = open(LINK, { answer: () => ({ v: 1, status: 401 }) });
    const res = await api.sealedFetch('/api/admin/status');
    expect(res.status).toBe(401);
    expect(await res.json()).toEqual({ error: SECURE_KO });
  });

  const badReplies = [
    ['a plain refusal of the server', () => ({ raw: { error: '권한 없음', code: 'BAD_TOKEN' } })],
    ['a reply that is not JSON', () => ({ raw: '<html>' })],
    ['version 2', (o) => ({ raw: { ...sealAnswer(o, { v: 1, status: 200 }), v: 2 } })],
    ['an upper-case nonce', (o) => ({ raw: { ...sealAnswer(o, { v: 1, status: 200 }), n: '0A'.repeat(24) } })],
    ['a 46-digit nonce', (o) => ({ raw: { ...sealAnswer(o, { v: 1, status: 200 }), n: '09'.repeat(23) } })],
    ['an over-long ciphertext', (o) => ({ raw: { ...sealAnswer(o, { v: 1, status: 200 }), ct: '0'.repeat(2000102) } })],
    ['a changed ciphertext', (o) => {
      const r = sealAnswer(o, { v: 1, status: 200 });
      return { raw: { ...r, ct: (r.ct[0] === '0' ? '1' : '0') + r.ct.slice(1) } };
    }],
    ['a reply bound to another request', (o) => ({ raw: sealAnswer(o, { v: 1, status: 200 }, { reqNonce: new Uint8Array(24) }) })],
    ['inner text that is not UTF-8', (o) => ({ raw: sealAnswer(o, new Uint8Array([0x7b, 0xff, 0x7d])) })],
    ['inner text that is not JSON', (o) => ({ raw: sealAnswer(o, 'status 200') })],
    ['an inner version 2', (o) => ({ raw: sealAnswer(o, { v: 2, status: 200 }) })],
    ['status 600', (o) => ({ raw: sealAnswer(o, { v: 1, status: 600 }) })],
    ['status 99', (o) => ({ raw: sealAnswer(o, { v: 1, status: 99 }) })],
    ['status 200.5', (o) => ({ raw: sealAnswer(o, { v: 1, status: 200.5 }) })],
    ['status as text', (o) => ({ raw: sealAnswer(o, { v: 1, status: '200' }) })],
  ];
  for (const [what, answer] of badReplies) {
    it(`turns ${what} into the secure-connection sentence`, async () => {
      const { api } = open(LINK, { answer });
      await expect(api.sealedFetch('/api/admin/status')).rejects.toThrow(SECURE_KO);
    });
  }

  it('reports a lost connection as the secure-connection sentence but keeps an abort an abort', async () => {
    const lost = makeWindow(LINK, { fetch: vi.fn(async () => { throw new TypeError('Failed to fetch'); }) });
    await expect(installSeal(lost).sealedFetch('/api/admin/status')).rejects.toThrow(SECURE_KO);
    const aborted = makeWindow(LINK, { fetch: vi.fn(async () => { throw new DOMException('stopped', 'AbortError'); }) });
    await expect(installSeal(aborted).sealedFetch('/api/admin/status')).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('accepts the edges of the status range, and statuses a browser Response cannot carry a body with', async () => {
    for (const status of [100, 204, 304, 599]) {
      const { api } = open(LINK, { answer: () => ({ v: 1, status, body: { ok: true } }) });
      const res = await api.sealedFetch('/api/admin/status');
      expect(res.status).toBe(status);
      expect(await res.json()).toEqual({ ok: true });
    }
  });
});

describe('the replaced fetch', () => {
  it('seals anything that carries the token header, even an empty one', async () => {
    const { win, desk } = open();
    await win.fetch('/api/admin/orders', { headers: { 'x-zulto-token': TOKEN, 'content-type': 'application/json' } });
    await win.fetch('/api/admin/state', { method: 'POST', headers: { 'x-zulto-token': '' }, body: '{"a":1}' });
    expect(desk.fetch.mock.calls.map((c) => c[0])).toEqual(['/api/scan/sealed', '/api/scan/sealed']);
    expect(desk.seen.map((s) => s.opened.inner.path)).toEqual(['/api/admin/orders', '/api/admin/state']);
  });

  it('always seals publishing and photo keeping away from the desk', async () => {
    const { win, desk } = open();
    await win.fetch('/api/nostr/publish', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"id":"e"}' });
    await win.fetch('/api/keepphoto', { method: 'POST', body: '{"url":"https://p.example/a.jpg"}' });
    expect(desk.seen.map((s) => s.opened.inner.path)).toEqual(['/api/nostr/publish', '/api/keepphoto']);
  });

  it('passes everything else through untouched', async () => {
    const { win, desk } = open();
    const init = { cache: 'no-store' };
    await win.fetch('/api/ai-status', init);
    expect(desk.fetch).toHaveBeenCalledWith('/api/ai-status', init);
  });

  describe('on the desk view', () => {
    const desk = 'http://127.0.0.1:8790/wallet';
    const publish = (win, body, extra = {}) =>
      win.fetch('/api/nostr/publish', { method: 'POST', headers: { 'content-type': 'application/json' }, body, ...extra });
    // 32 768 bytes of UTF-8 in 10 924 characters.
    const atLimit = '가'.repeat(10922) + 'ab';

    it('publishes 32 768 bytes plainly with only the content type', async () => {
      const { win, desk: d } = open(desk);
      await publish(win, atLimit);
      expect(d.fetch).toHaveBeenCalledWith('/api/nostr/publish', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: atLimit,
        cache: 'no-store',
        redirect: 'error',
        referrerPolicy: 'no-referrer',
        credentials: 'same-origin',
        signal: undefined,
      });
    });

    it('refuses 32 769 bytes, a GET and another content type, sending nothing', async () => {
      const { win, desk: d } = open(desk);
      await expect(publish(win, `${atLimit}c`)).rejects.toThrow(BIG_KO);
      await expect(win.fetch('/api/nostr/publish')).rejects.toThrow(BIG_KO);
      await expect(publish(win, '{}', { headers: { 'content-type': 'text/plain' } })).rejects.toThrow(BIG_KO);
      expect(d.fetch).not.toHaveBeenCalled();
    });

    const notDesk = [
      ['another port', 'http://127.0.0.1:8791/wallet'],
      ['the shop address', 'http://192.168.0.5:8790/wallet'],
      ['another page', 'http://127.0.0.1:8790/admin'],
      ['https', 'https://localhost:8790/wallet'],
      ['a t query', 'http://127.0.0.1:8790/wallet?t=1'],
    ];
    for (const [what, url] of notDesk) {
      it(`does not publish plainly from ${what}`, async () => {
        const pair = JSON.stringify({ token: TOKEN, desk: DESK });
        const d = deskFetch();
        const win = makeWindow(url, { fetch: d.fetch });
        win.sessionStorage.setItem(`sw-seal:${win.location.pathname}`, pair);
        installSeal(win);
        await publish(win, '{}').catch(() => {});
        expect(d.fetch.mock.calls.every((c) => c[0] !== '/api/nostr/publish')).toBe(true);
      });
    }

    it('counts [::1] and localhost as the desk', async () => {
      for (const url of ['http://[::1]:8790/wallet', 'http://localhost:8790/legacy-wallet']) {
        const { win, desk: d } = open(url);
        await publish(win, '{}');
        expect(d.fetch.mock.calls[0][0]).toBe('/api/nostr/publish');
      }
    });
  });
});
