// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { installReport, screenName } from '../src/shared/lib/report.js';
import { PAYLOAD, json, page } from './shared-window.js';

// A busy machine may be slow; nothing here waits on a clock of its own.
vi.setConfig({ testTimeout: 120_000 });

// Waits for the page's own reaction; generous, since a busy machine may be slow.
const LONG = { timeout: 60_000 };

const BODY = '<section hidden><h1>숨은</h1></section><main><h1 id="top">지갑</h1><p>잔액 12.5 RVN · RXsecretaddress</p></main>';

async function reporting({ url = 'https://shop.example/wallet#sell', answer = async () => json({ ok: true }) } = {}) {
  const fetch = vi.fn(answer);
  const env = await page(BODY, { url, fetch, stored: { 'zulto.vezav.wallet.v1': 'VAULT-SECRET' } });
  const api = installReport(env.win);
  return { ...env, fetch, api };
}

const sentBody = (fetch) => JSON.parse(fetch.mock.calls.at(-1)[1].body);

function write(doc, text) {
  doc.querySelector('.zt-report-sheet textarea').value = text;
}

describe('the report', () => {
  it('titles a 100-character text with the label and its first 60 characters', async () => {
    const { doc, fetch, api } = await reporting();
    api.open();
    const text = '가나다라마바사아자차'.repeat(10);
    doc.querySelector('[data-category="send-failed"]').click();
    write(doc, text);
    doc.querySelector('.zt-report-send').click();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalled(), LONG);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/api/bug-reports');
    expect(init.method).toBe('POST');
    expect(init.headers['content-type']).toBe('application/json');
    const body = sentBody(fetch);
    expect(body.title).toBe(`보내기가 안 돼요 — ${text.slice(0, 60)}`);
    expect(body.description).toBe(text);
    expect(body.category).toBe('send-failed');
    expect(Object.keys(body)).toEqual(['title', 'description', 'category', 'page_url', 'device_info', 'context']);
    expect(body.page_url).toBe('https://shop.example/wallet#sell');
    expect(Object.keys(body.context)).toEqual([
      'surface', 'screen', 'pathname', 'host', 'state', 'viewport', 'dpr', 'theme', 'lang', 'standalone', 'online', 'ua', 'errors',
    ]);
    expect(body.context).toMatchObject({ surface: 'web', screen: '지갑', pathname: '/wallet', host: 'shop.example', state: null, theme: 'light' });
  });

  it('sends the text alone as title and "ui" without a category', async () => {
    const { doc, fetch, api } = await reporting();
    api.open('미리 적은 말');
    expect(doc.querySelector('.zt-report-sheet textarea').value).toBe('미리 적은 말');
    doc.querySelector('.zt-report-send').click();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalled(), LONG);
    expect(sentBody(fetch)).toMatchObject({ title: '미리 적은 말', category: 'ui' });
  });

  it('never sends storage, its key names, or what the screen shows', async () => {
    const { doc, fetch, api } = await reporting();
    api.open();
    write(doc, '안 돼요');
    doc.querySelector('.zt-report-send').click();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalled(), LONG);
    const raw = fetch.mock.calls[0][1].body;
    for (const secret of ['VAULT-SECRET', 'zulto.vezav.wallet.v1', 'RXsecretaddress', '12.5']) expect(raw).not.toContain(secret);
  });

  it('keeps the last five errors of every kind', async () => {
    const { win, api } = await reporting();
    for (let i = 0; i < 4; i += 1) win.dispatchEvent(new win.ErrorEvent('error', { message: `boom ${i}`, error: new Error(`boom ${i}`) }));
    const rejection = new win.Event('unhandledrejection');
    rejection.reason = new Error('x'.repeat(400));
    win.dispatchEvent(rejection);
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    win.console.error('console said', { code: 7 });
    quiet.mockRestore();
    const { errors } = api.context();
    expect(errors.map((e) => e.kind)).toEqual(['error', 'error', 'error', 'promise', 'console']);
    expect(errors[0].msg).toBe('boom 1');
    expect(errors[3].msg).toBe('x'.repeat(300));
    expect(errors[4].msg).toBe('console said {"code":7}');
    for (const e of errors) {
      expect(e.stack.length).toBeLessThanOrEqual(800);
      expect(e.at).toMatch(/^\d{4}-\d\d-\d\dT/);
    }
  });

  it('reads the page state and screen name the page gives', async () => {
    const { win, api } = await reporting();
    win.VEZAV_STATE = { screen: 'send', step: 2 };
    win.VEZAV_SCREEN = '보내기 확인'.padEnd(90, '.');
    const ctx = api.context();
    expect(ctx.state).toEqual({ screen: 'send', step: 2 });
    expect(ctx.screen.length).toBe(80);
  });

  it('names screens by their path', async () => {
    const cases = [
      ['/', '첫 화면'],
      ['/index.html', '첫 화면'],
      ['/legacy-wallet', '지갑'],
      ['/shops', '가게·물건'],
      ['/buy/3', '사기'],
      ['/admin', '/admin'],
    ];
    for (const [path, name] of cases) {
      const { win } = await page('', { url: `https://shop.example${path}` });
      expect(screenName(win), path).toBe(name);
    }
  });

  it('shows a page-given screen name as text', async () => {
    const { win, doc, api } = await reporting();
    win.VEZAV_SCREEN = PAYLOAD;
    api.open();
    const sheet = doc.querySelector('.zt-report-sheet');
    expect(sheet.querySelector('img, script')).toBeNull();
    expect(sheet.textContent).toContain(PAYLOAD.slice(0, 80));
  });
});

describe('the sheet', () => {
  it('has its title, six chips in order, and what is and is not sent', async () => {
    const { doc, api } = await reporting();
    api.open();
    const sheet = doc.querySelector('.zt-report-sheet');
    expect(sheet.querySelector('h2').textContent).toBe('무엇이 잘못됐나요?');
    expect([...sheet.querySelectorAll('[data-category]')].map((c) => [c.dataset.category, c.textContent])).toEqual([
      ['wallet-broken', '지갑이 안 열려요'],
      ['send-failed', '보내기가 안 돼요'],
      ['shop-order', '주문·계산이 안 돼요'],
      ['zibo-wrong', '지보가 틀리게 답해요'],
      ['install-run', '프로그램이 안 켜져요'],
      ['ui', '화면 문제'],
    ]);
    expect(sheet.textContent).toContain('오류 0건');
    expect(sheet.textContent).toContain('복구 단어, 키, 화면의 주소나 잔액은 절대 보내지 않습니다.');
  });

  it('only focuses the field when the text is empty', async () => {
    const { doc, fetch, api } = await reporting();
    api.open();
    const field = doc.querySelector('.zt-report-sheet textarea');
    field.blur();
    write(doc, '   ');
    doc.querySelector('.zt-report-send').click();
    expect(doc.activeElement).toBe(field);
    expect(fetch).not.toHaveBeenCalled();
  });

  const outcomes = [
    ['success', async () => json({ ok: true }), '고맙습니다.', true],
    ['a refusal', async () => json({ error: '이 기능은 아직 준비 중입니다.', code: 'NOT_READY' }, 503), '보내지 못했습니다.', false],
    ['a network failure', async () => { throw new TypeError('offline'); }, '보내지 못했습니다.', false],
  ];
  for (const [what, answer, says, disabled] of outcomes) {
    it(`says so on ${what}`, async () => {
      const { doc, api } = await reporting({ answer });
      api.open();
      write(doc, '안 돼요');
      const send = doc.querySelector('.zt-report-send');
      send.click();
      await vi.waitFor(() => expect(doc.querySelector('.zt-report-message').textContent).toContain(says), LONG);
      expect(send.disabled).toBe(disabled);
      expect(doc.querySelector('.zt-report-sheet')).not.toBeNull();
    });
  }

  it('opens one sheet at a time and closes on 그만두기', async () => {
    const { doc, api } = await reporting();
    api.open();
    api.open();
    expect(doc.querySelectorAll('.zt-report-sheet').length).toBe(1);
    [...doc.querySelectorAll('.zt-report-sheet button')].find((b) => b.textContent === '그만두기').click();
    expect(doc.querySelectorAll('.zt-report-sheet').length).toBe(0);
  });
});

describe('the buttons', () => {
  it('puts 문제 알리기 before the first visible heading and in the assistant sheet when it opens', async () => {
    const { doc } = await reporting();
    const top = doc.querySelector('.zt-report-open');
    expect(top.textContent).toBe('문제 알리기');
    expect(top.nextElementSibling.id).toBe('top');
    const zibo = doc.createElement('div');
    zibo.className = 'zibosheet';
    zibo.hidden = true;
    doc.body.append(zibo);
    await new Promise((r) => setTimeout(r, 0));
    expect(zibo.querySelector('.zt-report-open')).toBeNull();
    zibo.hidden = false;
    await vi.waitFor(() => expect(zibo.querySelector('.zt-report-open')).not.toBeNull(), LONG);
    zibo.querySelector('.zt-report-open').click();
    expect(doc.querySelector('.zt-report-sheet')).not.toBeNull();
  });
});
