import { afterEach, describe, expect, it, vi } from 'vitest';
import { dayText, editorProblem, editorRows, menuWithGroups, mountGroupBuy, todayYmd } from '../src/main/groupbuy-page.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const EVIL = '<img src=x onerror=alert(1)>';
// 2026-12-09 10:00 local time.
const NOW = new Date(2026, 11, 9, 10, 0, 0);
const ORDER = 'RAbcdefghij0123456789ABCDEFGHIJKLM';

function view(overrides = {}) {
  return {
    item: '딸기',
    pickup: 20261220,
    deadline: 20261210,
    min: 5,
    paid_qty: 3,
    left: 7,
    state: 'open',
    waiting: [],
    refund_due: [],
    orders: [],
    ...overrides,
  };
}

const CARRIERS = ['CJ대한통운', '우체국', '롯데택배', '한진택배', '로젠택배'];

function program({ board = { items: [view()], problems: [], newly_offered: [], to_ship: 0, refund_due: 0, window_h: 24, carriers: CARRIERS }, boardError, shop = { name: '과일 가게', currency: 'KRW', menu: [] }, fail = {} } = {}) {
  const calls = [];
  let stored = structuredClone(shop);
  const call = vi.fn(async (cmd, args) => {
    calls.push([cmd, structuredClone(args)]);
    if (fail[cmd]) throw fail[cmd];
    switch (cmd) {
      case 'gb_overview':
        if (boardError) throw boardError;
        return structuredClone(board);
      case 'shop_load':
        return structuredClone(stored);
      case 'shop_save':
        stored = structuredClone(args.shop);
        return null;
      case 'gb_window_set':
        if (args.hours < 1 || args.hours > 336) throw '1시간에서 14일 사이로 정해 주세요.';
        return { window_h: args.hours };
      case 'build_menu':
        return { items: args.items };
      case 'ipfs_add_bundle':
        return 'bafyfake';
      case 'shop_refresh':
      case 'gb_wait_cancel':
        return null;
      case 'gb_ship_set':
        return { carrier: args.carrier, number: args.number, at: args.nowUnix, url: null };
    }
    throw `알 수 없는 명령: ${cmd}`;
  });
  return { call, calls, of: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a), stored: () => stored };
}

async function mount(p, options = {}) {
  document.body.innerHTML = '<section id="page-shop"><div data-slot="groupbuy"></div></section>';
  const page = mountGroupBuy({ root: document, call: p.call, now: () => NOW, ...options });
  await page.load();
  await flush();
  return page;
}

const box = () => document.querySelector('[data-slot="groupbuy"]');
const cards = () => [...document.querySelectorAll('.gb-card')];

describe('day numbers', () => {
  it('reads the local date and writes day numbers as YYYY-MM-DD', () => {
    expect(todayYmd(new Date(2026, 10, 5, 23, 59))).toBe(20261105);
    expect(dayText(20261105)).toBe('2026-11-05');
    expect(dayText(null)).toBe('—');
  });
});

describe('the board', () => {
  it('asks for the board with the desk date and clock and shows the intro text', async () => {
    const p = program();
    await mount(p);
    expect(p.of('gb_overview')).toEqual([{ todayYmd: 20261209, nowUnix: Math.floor(NOW.getTime() / 1000) }]);
    expect(box().textContent).toContain(
      '메뉴판 품목에 받는 날·마감일·최소 수량을 붙이면 공동구매가 돼요. 최대 수량은 「남은 수량」이에요. 결제한 분부터 확정되고, 다 차면 손님은 대기 신청만 할 수 있어요. 결제한 예약은 손님이 취소할 수 없어요. 마감까지 최소 수량이 안 모이면 「환불 대기」에 떠요.',
    );
  });

  it('draws one card per item with its state label, its days and its counts', async () => {
    const items = [
      view({ item: '가', state: 'open' }),
      view({ item: '나', state: 'full', left: 0 }),
      view({ item: '다', state: 'done' }),
      view({ item: '라', state: 'short' }),
    ];
    await mount(program({ board: { items, problems: [], carriers: CARRIERS, window_h: 24 } }));
    const shown = cards().map((c) => [c.querySelector('.gb-item').textContent, c.querySelector('.gb-state').textContent]);
    expect(shown).toEqual([
      ['가', '모집 중'],
      ['나', '다 찼어요 · 대기 신청만 받아요'],
      ['다', '마감 · 성사'],
      ['라', '마감 · 최소 수량 미달'],
    ]);
    expect(cards()[0].querySelector('.gb-terms').textContent).toBe('받는 날 2026-12-20 · 마감일 2026-12-10 · 확정 3 / 최대 10 · 최소 5');
    expect(cards()[1].querySelector('.gb-terms').textContent).toContain('확정 3 / 최대 3 · 최소 5');
  });

  it('shows the problems above the cards, the empty board and a board that cannot be read', async () => {
    await mount(program({ board: { items: [], problems: [{ item: '복숭아', why: '마감일이 수령일보다 늦어요.' }], carriers: CARRIERS } }));
    expect([...document.querySelectorAll('.gb-problem')].map((p) => p.textContent)).toEqual(['복숭아: 마감일이 수령일보다 늦어요.']);
    expect(box().textContent).toContain('아직 공동구매 품목이 없어요. 아래에서 정해 주세요.');
    expect(document.querySelector('.gb-problem').compareDocumentPosition(document.querySelector('.gb-empty')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    await mount(program({ boardError: 'Input/output error' }));
    expect(document.querySelector('.gb-unread').textContent).toBe('공동구매 현황을 읽지 못했어요. 앱을 다시 켜 보세요.');
    expect(cards()).toEqual([]);
  });

  it('puts customers names, contacts, items and parcel numbers on the page as text only', async () => {
    const items = [
      view({
        item: EVIL,
        state: 'short',
        waiting: [{ id: 1, qty: 2, name: EVIL, contact: `<script>alert(2)</script>`, state: 'waiting', until: null }],
        refund_due: [{ order: EVIL, qty: 1, rvn: 1 }],
        orders: [{ order: ORDER, qty: 1, rvn: 1, refunded: false, ship: { carrier: EVIL, number: '<b>1</b>' } }],
      }),
    ];
    await mount(program({ board: { items, problems: [{ item: EVIL, why: '수령일을 2026-11-05 모양으로 적어 주세요.' }], carriers: CARRIERS } }));
    expect(box().querySelector('img, script, b:not(.gb-turn b)')).toBeNull();
    expect(box().textContent).toContain(EVIL);
    expect(box().textContent).toContain('<script>alert(2)</script>');
    expect(box().textContent).toContain('<b>1</b>');
  });

  it('numbers the waiting list and tells an offer from a wait', async () => {
    const until = Math.floor(new Date(2026, 11, 10, 10, 0).getTime() / 1000);
    const items = [
      view({
        waiting: [
          { id: 4, qty: 2, name: '민지', contact: '010-1111-2222', state: 'offered', until },
          { id: 5, qty: 1, name: '', contact: 'kim@example.com', state: 'waiting', until: null },
        ],
      }),
    ];
    await mount(program({ board: { items, problems: [], carriers: CARRIERS } }));
    const rows = [...document.querySelectorAll('.gb-waiting li')];
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelector('.gb-place').textContent).toBe('1.');
    expect(rows[0].querySelector('.gb-who').textContent).toBe('민지 · 010-1111-2222 × 2');
    expect(rows[0].querySelector('.gb-turn').textContent).toMatch(/^결제 차례 .+까지 · 연락해 주세요$/);
    expect(rows[1].querySelector('.gb-place').textContent).toBe('2.');
    expect(rows[1].querySelector('.gb-turn').textContent).toBe('기다림');
  });

  it('cancels a waiting entry only once the owner agrees, then reloads', async () => {
    const p = program({ board: { items: [view({ waiting: [{ id: 4, qty: 1, name: '민지', contact: '010', state: 'waiting' }] })], carriers: CARRIERS } });
    const ask = vi.fn(async () => false);
    await mount(p, { ask });
    document.querySelector('.gb-cancel').click();
    await flush();
    expect(ask).toHaveBeenCalledWith(expect.objectContaining({ title: '이 대기 신청을 취소할까요?' }));
    expect(p.of('gb_wait_cancel')).toEqual([]);
    ask.mockResolvedValue(true);
    document.querySelector('.gb-cancel').click();
    await flush();
    expect(p.of('gb_wait_cancel')).toEqual([{ id: 4 }]);
    expect(p.of('gb_overview')).toHaveLength(2);
  });

  it('shows a refused cancellation beside its row', async () => {
    const p = program({ board: { items: [view({ waiting: [{ id: 4, qty: 1, name: '민지', contact: '010', state: 'offered', until: 1 }] })], carriers: CARRIERS }, fail: { gb_wait_cancel: '결제한 예약은 취소할 수 없어요. 못 가시면 다른 분께 넘길 수 있어요.' } });
    await mount(p, { ask: async () => true });
    document.querySelector('.gb-cancel').click();
    await flush();
    expect(document.querySelector('.gb-waiting .gb-row-error').textContent).toBe('결제한 예약은 취소할 수 없어요. 못 가시면 다른 분께 넘길 수 있어요.');
  });

  it('opens the refund flow for a short group buys line with its order, amount and item', async () => {
    const p = program({ board: { items: [view({ state: 'short', refund_due: [{ order: ORDER, qty: 2, rvn: 1.5 }] })], carriers: CARRIERS } });
    const openRefund = vi.fn(async () => ({ txid: 'ab' }));
    await mount(p, { openRefund });
    const row = document.querySelector('.gb-refunds li');
    expect(row.querySelector('.gb-order').textContent).toBe(ORDER.slice(0, 10));
    expect(row.textContent).toContain('× 2');
    expect(row.textContent).toContain('1.5 RVN');
    row.querySelector('.gb-refund').click();
    await flush();
    expect(openRefund).toHaveBeenCalledWith(expect.objectContaining({ address: ORDER, received: 1.5, groupBuy: { order: ORDER, item: '딸기' } }));
    expect(p.of('gb_overview')).toHaveLength(2);
  });

  it('lists paid orders not refunded with their parcel, or a form that enters one', async () => {
    const orders = [
      { order: 'RShipped00000000000000000000000000', qty: 1, rvn: 1, refunded: false, ship: { carrier: '우체국', number: '12345678' } },
      { order: 'RRefunded0000000000000000000000000', qty: 1, rvn: 1, refunded: true, ship: null },
      { order: ORDER, qty: 2, rvn: 2, refunded: false, ship: null },
    ];
    const p = program({ board: { items: [view({ orders })], carriers: CARRIERS } });
    await mount(p);
    const fold = document.querySelector('details.gb-orders');
    expect(fold.querySelector('summary').textContent).toBe('결제한 주문 · 송장');
    const rows = [...fold.querySelectorAll('li')];
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toContain('우체국');
    expect(rows[0].textContent).toContain('12345678');
    expect([...rows[1].querySelectorAll('option')].map((o) => o.textContent)).toEqual(CARRIERS);
    expect(rows[1].querySelector('.gb-number-in').getAttribute('placeholder')).toBe('송장번호');
    rows[1].querySelector('select').value = '한진택배';
    rows[1].querySelector('.gb-number-in').value = '1234-5678-9012';
    rows[1].querySelector('.gb-ship').click();
    await flush();
    expect(p.of('gb_ship_set')).toEqual([{ order: ORDER, carrier: '한진택배', number: '1234-5678-9012', nowUnix: Math.floor(NOW.getTime() / 1000) }]);
  });
});

describe('the editor', () => {
  const menu = [
    { name: '딸기', price: 20000, kind: 'plain' },
    { name: '요가 이용권', price: 50000, kind: 'pass', pass_months: 1, group: { pickup: '2026-12-20', deadline: '2026-12-10', min: 3 }, stock: 10 },
    { name: '커피', price: 3000, group: { pickup: '2026-12-20', deadline: '2026-12-10' }, stock: 5 },
  ];

  it('reads the menu into rows and refuses each missing or wrong field with the items name', () => {
    const rows = editorRows(menu);
    expect(rows.map((r) => [r.name, r.on, r.min, r.max])).toEqual([
      ['딸기', false, '1', ''],
      ['요가 이용권', true, '3', '10'],
      ['커피', true, '1', '5'],
    ]);
    expect(editorProblem(rows)).toBeNull();
    const cases = [
      [{ on: true, pickup: '', deadline: '2026-12-10', max: '5' }, '{0}: 받는 날과 마감일을 골라 주세요.'],
      [{ on: true, pickup: '2026-12-20', deadline: '', max: '5' }, '{0}: 받는 날과 마감일을 골라 주세요.'],
      [{ on: true, pickup: '2026-12-09', deadline: '2026-12-10', max: '5' }, '{0}: 마감일이 받는 날보다 늦어요.'],
      [{ on: true, pickup: '2026-12-10', deadline: '2026-12-10', max: '' }, '{0}: 최대 수량을 적어 주세요.'],
      [{ on: true, pickup: '2026-12-10', deadline: '2026-12-10', max: '2.5' }, '{0}: 최대 수량을 적어 주세요.'],
      [{ on: false, pickup: '', deadline: '', max: '' }, null],
    ];
    for (const [row, pattern] of cases) expect(editorProblem([{ name: '딸기', min: '1', ...row }])).toEqual(pattern ? [pattern, '딸기'] : null);
  });

  it('writes group and stock on ticked items, keeps passes and bookings, and drops group from the rest', () => {
    const rows = editorRows(menu);
    Object.assign(rows[0], { on: true, pickup: '2026-12-24', deadline: '2026-12-20', min: '0', max: '30' });
    rows[2].on = false;
    const next = menuWithGroups(menu, rows);
    expect(next[0]).toEqual({ name: '딸기', price: 20000, kind: 'stock', group: { pickup: '2026-12-24', deadline: '2026-12-20', min: 1 }, stock: 30 });
    expect(next[1].kind).toBe('pass');
    expect(next[1].group).toEqual({ pickup: '2026-12-20', deadline: '2026-12-10', min: 3 });
    expect(next[2]).toEqual({ name: '커피', price: 3000, stock: 5 });
    expect(menu[2].group).toBeDefined(); // the loaded copy stays as it was
  });

  it('saves the window, the menu through the shop settings and publishes it, then reloads the board', async () => {
    const p = program({ shop: { name: '과일 가게', currency: 'KRW', theme: 'dark', menu: structuredClone(menu) }, board: { items: [], problems: [], carriers: CARRIERS, window_h: 48 } });
    await mount(p);
    const editor = document.querySelector('details.gb-editor');
    expect(editor.querySelector('summary').textContent).toBe('공동구매로 팔 품목 정하기');
    expect(editor.querySelector('.gb-window').value).toBe('48');
    const first = editor.querySelector('.gb-edit-row');
    first.querySelector('.gb-on').click();
    const put = (cls, v) => {
      const input = first.querySelector(cls);
      input.value = v;
      input.dispatchEvent(new Event('input'));
    };
    put('.gb-pickup', '2026-12-24');
    put('.gb-deadline', '2026-12-20');
    put('.gb-min', '4');
    editor.querySelector('.gb-save').click();
    await flush();
    expect(editor.querySelector('.gb-editor-note').textContent).toBe('딸기: 최대 수량을 적어 주세요.');
    expect(p.of('shop_save')).toEqual([]);
    expect(p.of('gb_window_set')).toEqual([]);

    put('.gb-max', '30');
    editor.querySelector('.gb-window').value = '12';
    editor.querySelector('.gb-save').click();
    await flush();
    expect(p.of('gb_window_set')).toEqual([{ hours: 12 }]);
    const saved = p.of('shop_save')[0].shop;
    expect(saved.menu[0]).toEqual({ name: '딸기', price: 20000, kind: 'stock', group: { pickup: '2026-12-24', deadline: '2026-12-20', min: 4 }, stock: 30 });
    expect(saved.theme).toBeUndefined(); // only the settings' own keys, as the settings pane saves
    expect(p.of('build_menu')[0].items).toEqual(saved.menu);
    expect(p.calls.map(([c]) => c)).toEqual(expect.arrayContaining(['ipfs_add_bundle', 'shop_refresh']));
    expect(document.querySelector('.gb-editor-note').textContent).toBe('저장했어요.');
    expect(p.of('gb_overview')).toHaveLength(2);
  });

  it('keeps the menu unsaved when the window is refused', async () => {
    const p = program({ shop: { name: '과일 가게', currency: 'KRW', menu: structuredClone(menu) } });
    await mount(p);
    document.querySelector('.gb-window').value = '400';
    document.querySelector('.gb-save').click();
    await flush();
    expect(document.querySelector('.gb-editor-note').textContent).toBe('1시간에서 14일 사이로 정해 주세요.');
    expect(p.of('shop_save')).toEqual([]);
  });
});
