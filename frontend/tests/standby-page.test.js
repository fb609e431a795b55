import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dimmed, draw, shiftFor } from '../src/standby/standby-view.js';
import { nextTickIn, startStandby } from '../src/standby/standby-page.js';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const PAGE = readFileSync('standby.html', 'utf8');

function loadPage() {
  const parsed = new DOMParser().parseFromString(PAGE, 'text/html');
  document.documentElement.lang = parsed.documentElement.lang;
  document.body.replaceWith(document.adoptNode(parsed.body));
}

const text = (sel) => document.querySelector(sel).textContent;
const EN = { dim_from: 22, dim_to: 7, shift: true, locale: 'en' };
const KO = { ...EN, locale: 'ko' };

const snap = (over = {}) => ({
  status: 'ok',
  locale: 'ko',
  masked: false,
  balance: { known: true, confirmed: '12.5', has_pending: false, pending: null },
  recent: [],
  need: 6,
  node: { state: 'ok', peers: 8 },
  ...over,
});

describe('standby dimming and shift', () => {
  it.each([
    [22, 7, [22, 23, 0, 6], [7, 21, 12]],
    [9, 17, [9, 12, 16], [8, 17, 23]],
    [5, 5, [], [0, 5, 12, 23]],
  ])('from %i to %i', (from, to, dim, lit) => {
    for (const h of dim) expect(dimmed(h, from, to)).toBe(true);
    for (const h of lit) expect(dimmed(h, from, to)).toBe(false);
  });

  it('moves by the scrambled minute, within ±24', () => {
    expect(shiftFor(0, true)).toEqual({ x: -24, y: -24 });
    expect(shiftFor(1, true)).toEqual({ x: -5, y: -12 });
    expect(shiftFor(2, true)).toEqual({ x: 14, y: 0 });
    expect(shiftFor(1, false)).toEqual({ x: 0, y: 0 });
    for (const m of [29_000_000, 29_000_001, 2 ** 40]) {
      const { x, y } = shiftFor(m, true);
      expect(Math.abs(x)).toBeLessThanOrEqual(24);
      expect(Math.abs(y)).toBeLessThanOrEqual(24);
    }
  });

  it('ticks 50 ms past the next minute', () => {
    expect(nextTickIn(0)).toBe(60050);
    expect(nextTickIn(59_999)).toBe(51);
    expect(nextTickIn(120_000 + 30_000)).toBe(30050);
  });
});

describe('standby drawing', () => {
  beforeEach(loadPage);

  it('starts with the Korean defaults before anything is drawn', () => {
    expect(text('.sb-clock')).toBe('--:--');
    expect(text('.sb-balance-label')).toBe('잔액');
    expect(text('.sb-balance')).toBe('••••');
    expect(text('.sb-node')).toBe('노드 확인 중');
    expect(text('.sb-hint')).toBe('아무 키나 누르면 돌아가요 · 읽기 전용');
  });

  it('masked and unknown balances in English', () => {
    draw(document, snap({ locale: 'en', masked: true, balance: { known: true, confirmed: null, has_pending: true, pending: null } }), EN);
    expect(text('.sb-balance-label')).toBe('Balance · amounts hidden');
    expect(text('.sb-balance')).toBe('••••');
    expect(document.querySelector('.sb-balance').classList.contains('sb-masked')).toBe(true);
    expect(document.querySelector('.sb-pending').hidden).toBe(false);
    expect(text('.sb-pending')).toBe('incoming ••••');
    draw(document, snap({ locale: 'en', balance: { known: false, confirmed: null } }), EN);
    expect(text('.sb-balance')).toBe('Checking balance');
    expect(document.querySelector('.sb-pending').hidden).toBe(true);
    draw(document, snap({ balance: { known: true, confirmed: '3.2', has_pending: true, pending: '1.5' } }), KO);
    expect(text('.sb-balance')).toBe('3.2 RVN');
    expect(document.querySelector('.sb-balance').classList.contains('sb-masked')).toBe(false);
    expect(text('.sb-pending')).toBe('들어오는 중 1.5 RVN');
  });

  it('lists up to three incoming rows from anywhere in the list', () => {
    const out = { dir: 'out', sale: false, amount: '1', unit: 'RVN', conf: 3, ago: 10 };
    const recent = [out, out, { dir: 'in', sale: true, amount: '2', unit: 'RVN', conf: 2, ago: 30 }, out, { dir: 'in', sale: false, amount: null, unit: null, conf: 0, ago: 3700 }, { dir: 'in', sale: false, amount: '5', unit: 'CAFE', conf: 6, ago: 90000 }, { dir: 'in', sale: false, amount: '9', unit: 'RVN', conf: 9, ago: 5 }];
    draw(document, snap({ recent }), KO);
    const rows = [...document.querySelectorAll('.sb-row')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ['판매', '2 RVN', '확인 2/6 · 방금'],
      ['입금', '••••', '확인 전 · 1시간 전'],
      ['입금', '5 CAFE', '확인됨 · 1일 전'],
    ]);
    draw(document, snap({ recent: [out] }), EN);
    expect(text('.sb-deposits-title')).toBe('Recent deposits');
    expect(text('.sb-empty')).toBe('No recent deposits');
    draw(document, snap({ locale: 'en', recent: [{ dir: 'in', sale: false, amount: '1', unit: 'RVN', conf: 1, ago: 120 }] }), KO);
    expect(text('.sb-row-meta')).toBe('1/6 conf · 2m ago');
  });

  it('shows the sales card only for a seller', () => {
    draw(document, snap(), KO);
    expect(document.querySelector('.sb-sales').hidden).toBe(true);
    draw(document, snap({ seller: { sales: 4, sales_rvn: '120.5', deposits: 5, pending: 2 } }), KO);
    expect(document.querySelector('.sb-sales').hidden).toBe(false);
    expect(text('.sb-sales-title')).toBe('오늘 판매');
    expect(text('.sb-sales-line')).toBe('4건 · 120.5 RVN');
    expect(text('.sb-sales-deposits')).toBe('입금 5건 · 확인 전 2');
    draw(document, snap({ seller: { sales: 1, sales_rvn: null, deposits: 0, pending: 0 } }), EN);
    expect(text('.sb-sales-title')).toBe('Sales today');
    expect(text('.sb-sales-line')).toBe('1 sales');
    expect(text('.sb-sales-deposits')).toBe('0 deposits');
    draw(document, snap({ seller: { sales: 1, sales_rvn: '2', deposits: 3, pending: 1 } }), EN);
    expect(text('.sb-sales-deposits')).toBe('3 deposits · 1 unconfirmed');
  });

  it('colours by status and writes the node line without peers when down', () => {
    draw(document, snap({ status: 'bad', node: { state: 'down', peers: 8 } }), EN);
    expect(document.body.dataset.status).toBe('bad');
    expect(text('.sb-node')).toBe('노드 응답 없음');
    expect(text('.sb-hint')).toBe('Press any key to return · read-only');
    draw(document, snap({ locale: 'en', node: { state: 'syncing', peers: 3 } }), EN);
    expect(text('.sb-node')).toBe('Catching up · 3 peers');
    draw(document, snap({ node: { state: 'weird', peers: null } }), KO);
    expect(text('.sb-node')).toBe('노드 확인 중');
  });
});

describe('standby page life', () => {
  let handlers;
  const listen = (name, fn) => (handlers[name] = fn);

  beforeEach(() => {
    loadPage();
    handlers = {};
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('draws the start data, follows snapshots and dims by the clock', async () => {
    vi.setSystemTime(new Date(2026, 11, 20, 23, 5, 30));
    const invoke = vi.fn(async (cmd) => (cmd === 'standby_state' ? { snapshot: snap({ locale: 'en' }), settings: EN } : null));
    const page = startStandby({ invoke, listen, now: () => new Date() });
    await page.started;
    expect(text('.sb-clock')).toBe('23:05');
    expect(document.body.dataset.dim).toBe('true');
    expect(document.documentElement.lang).toBe('en');
    expect(text('.sb-balance-label')).toBe('Balance');
    expect(text('.sb-date')).toContain('December');
    handlers['standby-snapshot'](snap({ balance: { known: true, confirmed: '99', has_pending: false } }));
    expect(text('.sb-balance')).toBe('99 RVN');
    expect(text('.sb-balance-label')).toBe('Balance'); // the settings stay
    vi.setSystemTime(new Date(2026, 11, 21, 7, 0, 10));
    vi.advanceTimersByTime(60_100);
    expect(text('.sb-clock')).toBe('07:01');
    expect(document.body.dataset.dim).toBe('false');
    page.stop();
  });

  it('keeps the defaults when the start data fails', async () => {
    vi.setSystemTime(new Date(2026, 11, 20, 3, 0, 0));
    const invoke = vi.fn(async () => {
      throw '대기화면에서는 이 작업을 할 수 없어요.';
    });
    const page = startStandby({ invoke, listen, now: () => new Date() });
    await page.started;
    expect(page.settings()).toEqual({ dim_from: 22, dim_to: 7, shift: true, locale: 'ko' });
    expect(document.body.dataset.dim).toBe('true');
    expect(text('.sb-clock')).toBe('03:00');
    page.stop();
  });

  it('leaves once on a key or press and tries again after a failure', async () => {
    let fail = true;
    const invoke = vi.fn(async (cmd) => {
      if (cmd === 'standby_exit' && fail) throw '작은 창을 열지 못했어요.';
      return cmd === 'standby_state' ? { snapshot: snap(), settings: KO } : null;
    });
    const page = startStandby({ invoke, listen, now: () => new Date() });
    await page.started;
    const key = new KeyboardEvent('keydown', { key: 'a', cancelable: true });
    document.dispatchEvent(key);
    document.dispatchEvent(new Event('pointerdown'));
    expect(key.defaultPrevented).toBe(true);
    await settle();
    expect(invoke.mock.calls.filter(([c]) => c === 'standby_exit')).toHaveLength(1);
    fail = false;
    document.dispatchEvent(new Event('pointerdown'));
    await settle();
    expect(invoke.mock.calls.filter(([c]) => c === 'standby_exit')).toHaveLength(2);
    page.stop();
  });
});
