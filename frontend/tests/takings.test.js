// Seoul's clock, so that the offset's sign is checked against a known zone.
process.env.TZ = 'Asia/Seoul';

import { afterEach, describe, expect, it, vi } from 'vitest';
import { createTakings, dayRange, pendingList, renderTakings } from '../src/main/takings.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const ok = (value) => ({ ok: true, value });
const report = (over = {}) => ({ from: 20250307, to: 20250307, shop: null, rows: [], sales: 0, refunds: 0, total: 0, total_rvn: 0, currency: '', by_item: [], by_day: [], mixed_currency: false, unstable_rows: 0, unreadable_rows: 0, note: '', ...over });
const fact = (el, name) => [...el.querySelectorAll('.fact')].find((f) => f.querySelector('dt').textContent === name)?.querySelector('dd');

describe("today's range", () => {
  it('asks for the local day with the offset in minutes east of UTC', () => {
    // 23:30 UTC on 6 March is already 7 March in Seoul.
    expect(dayRange(new Date(Date.UTC(2025, 2, 6, 23, 30)))).toEqual({ fromYmd: 20250307, toYmd: 20250307, tzOffsetMin: 540 });
  });

  it('the home card calls both ledger commands for today', async () => {
    const slot = document.createElement('div');
    const call = vi.fn(async (cmd) => (cmd === 'ledger_range' ? report({ total: 9000, sales: 2, currency: 'KRW' }) : { count: 0, orders: [] }));
    await createTakings({ slot, call, now: () => new Date(Date.UTC(2025, 2, 6, 23, 30)) }).load();
    expect(call).toHaveBeenCalledWith('ledger_range', { fromYmd: 20250307, toYmd: 20250307, tzOffsetMin: 540 });
    expect(call).toHaveBeenCalledWith('ledger_pending');
    expect(fact(slot, '오늘 받은 금액').textContent).toBe('9,000 KRW');
    expect(fact(slot, '판매').textContent).toBe('2');
  });
});

describe('the home numbers', () => {
  it.each([
    ['a plain day', report({ total: 15500.5, currency: 'KRW', sales: 3 }), '15,500.5 KRW'],
    ['a refund making it net', report({ total: 6000, currency: 'KRW', sales: 1, refunds: 1 }), '6,000 KRW'],
    ['more than two fraction digits', report({ total: 1.23456, currency: 'USD', sales: 1 }), '1.23 USD'],
    ['a sum the program could not make (null)', report({ total: null, currency: 'KRW', sales: 1 }), '— KRW'],
    ['two currencies mixed', report({ total: 9010, currency: 'KRW', sales: 2, mixed_currency: true }), '매출 화면에서 확인'],
    ['an unreadable line', report({ total: 9000, currency: 'KRW', sales: 1, unreadable_rows: 1 }), '매출 화면에서 확인'],
  ])('shows the total for %s', (_, value, shown) => {
    const el = document.createElement('div');
    renderTakings(el, ok(value), ok({ count: 0, orders: [] }));
    expect(fact(el, '오늘 받은 금액').textContent).toBe(shown);
  });

  it('leads to the sales tab when the total cannot be trusted', () => {
    const el = document.createElement('div');
    renderTakings(el, ok(report({ mixed_currency: true })), ok({ count: 0, orders: [] }));
    const link = fact(el, '오늘 받은 금액').querySelector('button');
    expect(link.dataset).toMatchObject({ goto: 'shop', shopTab: 'sales' });
  });

  it('says the waiting orders could not be checked when the command fails', () => {
    const el = document.createElement('div');
    renderTakings(el, ok(report()), { ok: false, error: 'boom' });
    expect(fact(el, '입금 대기').textContent).toBe('확인 못 함');
  });

  it('shows a failed range as its sentence and keeps the waiting count', () => {
    const el = document.createElement('div');
    renderTakings(el, { ok: false, error: '장부 폴더를 열지 못했습니다' }, ok({ count: 2, orders: [] }));
    expect(el.querySelector('.state-error').textContent).toContain('장부 폴더를 열지 못했습니다');
    expect(fact(el, '입금 대기').textContent).toBe('2');
  });

  it('opens the sheet from the waiting count only when there are orders', () => {
    const el = document.createElement('div');
    const openSheet = vi.fn();
    const orders = [{ address: 'R1', items: [], quoted_at: 1 }];
    renderTakings(el, ok(report()), ok({ count: 1, orders }), { openSheet });
    fact(el, '입금 대기').querySelector('button').click();
    expect(openSheet).toHaveBeenCalledWith(orders);

    renderTakings(el, ok(report()), ok({ count: 0, orders: [] }), { openSheet });
    expect(fact(el, '입금 대기').querySelector('button')).toBeNull();
    expect(fact(el, '입금 대기').textContent).toBe('0');
  });
});

describe('the sheet of orders waiting for payment', () => {
  const NOW = 1741300000;
  const order = (over) => ({ address: 'R', items: [], krw: 0, currency: 'KRW', rvn: 0, table: null, shop: '본점', quoted_at: NOW - 60, ...over });

  it('lists the newest first with names, quantities, table and amounts', () => {
    const el = pendingList(
      [
        order({ address: 'A', items: [{ name: '아메리카노', qty: 2, price: 4500 }, { name: '케이크', qty: 1, price: 6500 }], krw: 15500, rvn: 123.45678901, table: '3', quoted_at: NOW - 600 }),
        order({ address: 'B', items: [], krw: 4500.5, quoted_at: NOW - 30 }),
      ],
      NOW,
    );
    const rows = [...el.querySelectorAll('.pending-order')];
    expect(rows.map((r) => r.querySelector('.pending-title').textContent)).toEqual(['주문', '아메리카노 × 2 / 케이크']);
    expect(rows[1].querySelector('.pending-meta').textContent).toContain(' · 테이블 3');
    expect(rows[0].querySelector('.pending-meta').textContent).not.toContain('테이블');
    expect(rows[1].textContent).toContain('손님이 보내기로 한 RVN 입금이 아직 확인되지 않았습니다');
    expect(rows[1].querySelector('.pending-amount').textContent).toBe('15,500 KRW');
    expect(rows[1].querySelector('.pending-rvn').textContent).toBe('123.45678901 RVN');
    expect(rows[0].querySelector('.pending-amount').textContent).toBe('4,500.5 KRW');
    expect(rows[0].querySelector('.pending-rvn')).toBeNull();
  });

  it.each([
    ['a day ago to the second', 86400, false],
    ['a day and a second ago', 86401, true],
  ])('marks an order quoted %s as waiting long: %s', (_, age, long) => {
    const el = pendingList([order({ quoted_at: NOW - age })], NOW);
    expect(el.textContent.includes('오래 기다림')).toBe(long);
  });

  it.each([
    ['RVN', 12.123456789, '12.12345679 RVN'],
    ['USD', 12.125, '12.13 USD'],
  ])('writes an amount in %s with its fraction digits', (currency, krw, shown) => {
    const el = pendingList([order({ currency, krw })], NOW);
    expect(el.querySelector('.pending-amount').textContent).toBe(shown);
  });

  it('says so when no order waits', () => {
    expect(pendingList([], NOW).textContent).toBe('입금 대기가 없습니다');
  });

  it('puts names and table labels from phones in as text', () => {
    const el = pendingList([order({ items: [{ name: '<img src=x onerror=alert(1)>', qty: 1 }], table: '<b>7</b>' })], NOW);
    expect(el.querySelector('img, b')).toBeNull();
    expect(el.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(el.textContent).toContain('<b>7</b>');
  });
});

describe('the sheet as a dialog', () => {
  it('opens with the orders and closes', async () => {
    const { openPendingSheet } = await import('../src/main/takings.js');
    const modal = openPendingSheet([{ address: 'A', items: [{ name: '빵', qty: 3 }], krw: 3000, currency: 'KRW', rvn: 0, quoted_at: 1 }], 100);
    await flush();
    expect(document.querySelector('.modal-title').textContent).toBe('입금 대기');
    expect(document.querySelector('.pending-title').textContent).toBe('빵 × 3');
    document.querySelector('.modal-actions button').click();
    expect(modal.isOpen).toBe(false);
    expect(document.querySelector('.pending-sheet')).toBeNull();
  });
});
