// Seoul's clock, so that days and the offset are known.
process.env.TZ = 'Asia/Seoul';

import { afterEach, describe, expect, it, vi } from 'vitest';
import { salesView } from '../src/main/sales-page.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

// 10:00 in Seoul on 31 March 2025.
const NOW = new Date(Date.UTC(2025, 2, 31, 1, 0));
const report = (over = {}) => ({ from: 0, to: 0, shop: null, rows: [], sales: 0, refunds: 0, total: 0, total_rvn: 0, currency: '', by_item: [], by_day: [], mixed_currency: false, unstable_rows: 0, unreadable_rows: 0, note: '', ...over });

// The program's side: `range(args)` answers ledger_range, `pending` the open orders' count.
function program({ range = () => report(), pending = 0, exported, opened = () => null } = {}) {
  return vi.fn(async (cmd, args) => {
    if (cmd === 'ledger_range') return range(args);
    if (cmd === 'ledger_pending') {
      if (pending instanceof Error) throw pending;
      return { count: pending, orders: [] };
    }
    if (cmd === 'ledger_export') return exported(args);
    if (cmd === 'ledger_open_folder') return opened(args);
    return null;
  });
}

async function mount(call) {
  const view = salesView({ call, now: () => NOW });
  document.body.append(view.el);
  await view.load();
  await flush();
  return view;
}

const ranges = (call) => call.mock.calls.filter(([cmd]) => cmd === 'ledger_range').map(([, args]) => args);
const fact = (name) => [...document.querySelectorAll('.ledger-summary .fact')].find((f) => f.querySelector('dt').textContent === name)?.querySelector('dd').textContent;
const warnings = () => [...document.querySelectorAll('.ledger-warnings > p')].map((p) => p.textContent);
const button = (label) => [...document.querySelectorAll('.ledger-buttons button')].find((b) => b.textContent === label);

describe('the range', () => {
  it('opens on today with the computer offset', async () => {
    const call = program();
    await mount(call);
    expect(ranges(call)[0]).toEqual({ fromYmd: 20250331, toYmd: 20250331, tzOffsetMin: 540 });
    expect(document.querySelector('#ledger-from').value).toBe('2025-03-31');
  });

  it.each([
    ['오늘', '2025-03-31', 20250331],
    ['7일', '2025-03-24', 20250324],
    ['30일', '2025-03-01', 20250301],
    ['석 달', '2024-12-31', 20241231],
  ])('the button %s sets the first day to %s and reads again', async (label, field, ymd) => {
    const call = program({ range: () => report({ sales: 1 }) });
    await mount(call);
    button(label).click();
    await flush();
    expect(document.querySelector('#ledger-from').value).toBe(field);
    expect(document.querySelector('#ledger-to').value).toBe('2025-03-31');
    expect(ranges(call).at(-1)).toEqual({ fromYmd: ymd, toYmd: 20250331, tzOffsetMin: 540 });
  });

  it('reads again when a date is edited, an emptied field counting as today', async () => {
    const call = program({ range: () => report({ sales: 1 }) });
    await mount(call);
    const from = document.querySelector('#ledger-from');
    from.value = '2025-02-10';
    from.dispatchEvent(new Event('change'));
    await flush();
    expect(ranges(call).at(-1)).toMatchObject({ fromYmd: 20250210, toYmd: 20250331 });
    const to = document.querySelector('#ledger-to');
    to.value = '2025-03-05';
    to.dispatchEvent(new Event('change'));
    from.value = '';
    from.dispatchEvent(new Event('change'));
    await flush();
    expect(ranges(call).at(-1)).toMatchObject({ fromYmd: 20250331, toYmd: 20250305 });
  });

  it('reads once for an edit told both as input and as change', async () => {
    const call = program({ range: () => report({ sales: 1 }) });
    await mount(call);
    const from = document.querySelector('#ledger-from');
    from.value = '2025-03-20';
    from.dispatchEvent(new Event('input'));
    from.dispatchEvent(new Event('change'));
    await flush();
    expect(ranges(call)).toEqual([
      { fromYmd: 20250331, toYmd: 20250331, tzOffsetMin: 540 },
      { fromYmd: 20250320, toYmd: 20250331, tzOffsetMin: 540 },
    ]);
  });

  it('shows a failed read as its sentence and keeps the dates', async () => {
    const call = program({ range: () => { throw '장부 폴더가 없습니다'; } });
    await mount(call);
    button('7일').click();
    await flush();
    expect(document.querySelector('.ledger-sums').textContent).toBe('장부를 읽지 못했습니다: 장부 폴더가 없습니다');
    expect(document.querySelector('#ledger-from').value).toBe('2025-03-24');
  });

  it('drops an answer overtaken by a newer range', async () => {
    let release;
    const slow = new Promise((resolve) => (release = resolve));
    const call = program({ range: (args) => (args.fromYmd === 20250324 ? slow : report({ total: 1000, currency: 'KRW', sales: 1 })) });
    await mount(call);
    button('7일').click();
    button('30일').click();
    await flush();
    release(report({ total: 7777, currency: 'KRW', sales: 1 }));
    await flush();
    expect(fact('받은 금액')).toBe('1,000 KRW');
  });
});

describe('the summary and its warnings', () => {
  it('shows the takings, the coins and the counts', async () => {
    await mount(program({ range: () => report({ total: 1234567.891, total_rvn: 12.5, currency: 'KRW', sales: 3, refunds: 1 }) }));
    expect(fact('받은 금액')).toBe('1,234,567.89 KRW');
    expect(fact('코인으로')).toBe('12.5 RVN');
    expect(fact('판매')).toBe('3건');
    expect(fact('환불')).toBe('1건');
  });

  const MIXED = '이 기간에 통화가 두 가지 이상 섞여 있어 합계가 정확하지 않습니다. 기간을 나눠서 보세요.';
  it.each([
    ['mixed currencies', { mixed_currency: true }, 0, [MIXED]],
    ['unstable rates', { unstable_rows: 2 }, 0, ['2건은 거래소끼리 시세가 크게 벌어진 때에 계산됐습니다.']],
    ['unreadable lines', { unreadable_rows: 1 }, 0, ['1줄을 읽지 못했습니다. 장부 파일이 손상됐을 수 있습니다.']],
    ['orders awaiting payment', {}, 4, ['아직 입금되지 않은 주문 4건은 매출에 넣지 않았습니다.']],
    ['nothing to warn of', { mixed_currency: false, unstable_rows: 0, unreadable_rows: 0 }, 0, []],
    [
      'everything at once, in order',
      { mixed_currency: true, unstable_rows: 1, unreadable_rows: 3 },
      2,
      [MIXED, '1건은 거래소끼리 시세가 크게 벌어진 때에 계산됐습니다.', '3줄을 읽지 못했습니다. 장부 파일이 손상됐을 수 있습니다.', '아직 입금되지 않은 주문 2건은 매출에 넣지 않았습니다.'],
    ],
  ])('warns of %s', async (_, over, pending, shown) => {
    // Several days, so the quiet-day hint stays out of it.
    const call = program({ range: () => report({ sales: 1, ...over }), pending });
    await mount(call);
    button('7일').click();
    await flush();
    expect(warnings()).toEqual(shown);
  });

  it('leaves the waiting orders out when they cannot be counted', async () => {
    await mount(program({ range: () => report({ sales: 1 }), pending: new Error('boom') }));
    expect(warnings()).toEqual([]);
    expect(fact('판매')).toBe('1건');
  });
});

describe('the hint on a day without sales', () => {
  it('asks for the last 30 days and points to the button when they had sales', async () => {
    const call = program({ range: (args) => report({ sales: args.fromYmd === args.toYmd ? 0 : 5 }) });
    await mount(call);
    // 2 592 000 s before 10:00 on 31 March is 1 March.
    expect(ranges(call)).toEqual([
      { fromYmd: 20250331, toYmd: 20250331, tzOffsetMin: 540 },
      { fromYmd: 20250301, toYmd: 20250331, tzOffsetMin: 540 },
    ]);
    const hint = document.querySelector('.ledger-hint');
    expect(hint.textContent).toBe('오늘은 아직 판매가 없습니다. 지난 30일에는 5건 있습니다 — 위 「30일」을 눌러 보세요.');
    expect(hint.querySelector('b').textContent).toBe('지난 30일에는 5건');
  });

  it('says nothing when the month had no sales either', async () => {
    const call = program();
    await mount(call);
    expect(ranges(call)).toHaveLength(2);
    expect(document.querySelector('.ledger-hint')).toBeNull();
  });

  it.each([
    ['the day had sales', (args) => report({ sales: args.fromYmd === args.toYmd ? 1 : 0 }), null],
    ['the range is longer than a day', () => report({ sales: 0 }), '7일'],
  ])('does not ask when %s', async (_, range, press) => {
    const call = program({ range });
    await mount(call);
    const before = ranges(call).length;
    if (press) button(press).click();
    await flush();
    expect(ranges(call)).toHaveLength(press ? before + 1 : 1);
    expect(document.querySelector('.ledger-hint')).toBeNull();
  });
});

describe('the two tables', () => {
  it('say so when nothing sold', async () => {
    await mount(program());
    expect(document.querySelector('.ledger-items').textContent).toBe('이 기간에 팔린 것이 없습니다.손님이 결제하면 여기 쌓입니다.');
    expect(document.querySelector('.ledger-items .state-detail').textContent).toBe('손님이 결제하면 여기 쌓입니다.');
    expect(document.querySelector('.ledger-items table')).toBeNull();
  });

  it('list what sold with quantity and amount', async () => {
    await mount(program({ range: () => report({ sales: 2, currency: 'KRW', by_item: [{ name: '아메리카노', qty: 3, amount: 13500 }, { name: '(이름 없음)', qty: 0.5, amount: 1000 }] }) }));
    const heads = [...document.querySelectorAll('.ledger-items th')].map((th) => th.textContent);
    expect(heads).toEqual(['품목', '수량', '금액']);
    const cells = [...document.querySelectorAll('.ledger-items tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));
    expect(cells).toEqual([
      ['아메리카노', '3', '13,500 KRW'],
      ['(이름 없음)', '0.5', '1,000 KRW'],
    ]);
  });

  it('list each sale and refund in row order with its content, amount, rate and basis', async () => {
    const rows = [
      { kind: 'unreadable' },
      { kind: 'sale', at: 1743379200, txid: 'ab'.repeat(32), items: [{ name: '라떼', qty: 2, price: 4500 }, { name: '쿠키', qty: 1, price: 2000 }], amount: 11000, currency: 'KRW', rvn: 400, rate: 27.5, sources: ['upbit', 7, 'bithumb'], rate_direct: true },
      { kind: 'sale', at: 1743379300, txid: '', items: [], amount: 500, currency: 'KRW', rate: 30, sources: ['coingecko'], rate_direct: false },
      { kind: 'refund', at: 1743379400, txid: 'cd'.repeat(32), amount: -4500, currency: 'KRW', rvn: -150, rate: 30, reason: '손님 변심' },
      { kind: 'note', at: 1743379500 },
    ];
    await mount(program({ range: () => report({ rows, sales: 2, refunds: 1 }) }));
    expect([...document.querySelectorAll('.ledger-rows th')].map((th) => th.textContent)).toEqual(['때', '내용', '금액', '1RVN', '근거']);
    const trs = [...document.querySelectorAll('.ledger-rows tbody tr')];
    expect(trs).toHaveLength(3);
    const what = trs.map((tr) => tr.querySelector('.what').textContent);
    expect(what).toEqual([`라떼 / 쿠키${'ab'.repeat(8)}…`, '판매', `환불 · 손님 변심${'cd'.repeat(8)}…`]);
    expect(trs[0].querySelector('.ledger-txid').textContent).toBe(`${'ab'.repeat(8)}…`);
    expect(trs.map((tr) => tr.children[2].textContent)).toEqual(['11,000 KRW', '500 KRW', '-4,500 KRW']);
    expect(trs.map((tr) => tr.children[2].className.includes('amount-refund'))).toEqual([false, false, true]);
    expect(trs[0].children[2].className).toContain('amount-sale');
    expect(trs.map((tr) => tr.children[3].textContent)).toEqual(['27.5', '30', '30']);
    expect(trs.map((tr) => tr.children[4].textContent)).toEqual(['직접 upbit · bithumb', '달러경유 coingecko', '직접']);
    // The time column is the local date and time, short.
    expect(trs[0].children[0].textContent).toMatch(/25/);
  });

  it('puts names, reasons and sources in as text', async () => {
    const rows = [
      { kind: 'sale', at: 1, items: [{ name: '<img src=x>' }], sources: ['<b>x</b>'], amount: 1, currency: 'KRW' },
      { kind: 'refund', at: 2, reason: '<i>y</i>', amount: -1, currency: 'KRW' },
    ];
    await mount(program({ range: () => report({ rows, sales: 1, by_item: [{ name: '<img src=x>', qty: 1, amount: 1 }] }) }));
    expect(document.querySelector('.ledger img, .ledger td b, .ledger i')).toBeNull();
    expect(document.querySelector('.ledger-rows').textContent).toContain('<i>y</i>');
  });
});

describe('the export', () => {
  it('shows the note while it runs, then the saved path', async () => {
    let done;
    const call = program({ range: () => report({ sales: 1 }), exported: () => new Promise((resolve) => (done = resolve)) });
    await mount(call);
    button('7일').click();
    await flush();
    document.querySelector('#ledger-export').click();
    await flush();
    expect(document.querySelector('.ledger-export-note').textContent).toBe('만드는 중…');
    expect(document.querySelector('#ledger-export').disabled).toBe(true);
    expect(call).toHaveBeenCalledWith('ledger_export', { fromYmd: 20250324, toYmd: 20250331, tzOffsetMin: 540 });
    done({ path: '/home/minji/Downloads/매출장부_20250324_20250331.csv', where: '/home/minji/Downloads' });
    await flush();
    expect(document.querySelector('.ledger-export-note').textContent).toBe('저장했습니다 — /home/minji/Downloads/매출장부_20250324_20250331.csv');
    expect(document.querySelector('#ledger-export').disabled).toBe(false);
  });

  it('says which folder holds the file and opens it, showing why when it cannot', async () => {
    const answers = [() => null, () => Promise.reject('폴더를 열지 못했습니다: no file manager')];
    const call = program({
      range: () => report({ sales: 1 }),
      exported: () => ({ path: '/home/minji/다운로드/매출장부_20250331_20250331.csv', where: '/home/minji/다운로드' }),
      opened: () => answers.shift()(),
    });
    await mount(call);
    expect(document.querySelector('#ledger-open-folder')).toBeNull();
    document.querySelector('#ledger-export').click();
    await flush();
    const where = document.querySelector('.ledger-export-where');
    expect(where.textContent).toContain('파일이 있는 폴더: /home/minji/다운로드');
    document.querySelector('#ledger-open-folder').click();
    await flush();
    expect(call).toHaveBeenCalledWith('ledger_open_folder');
    expect(where.querySelector('.error').textContent).toBe('');
    document.querySelector('#ledger-open-folder').click();
    await flush();
    expect(where.querySelector('.error').textContent).toBe('폴더를 열지 못했습니다: no file manager');
    expect(document.querySelector('#ledger-open-folder').disabled).toBe(false);
  });

  it('shows a failed write as its sentence', async () => {
    const call = program({ range: () => report({ sales: 1 }), exported: () => Promise.reject('파일을 쓰지 못했습니다: Permission denied') });
    await mount(call);
    document.querySelector('#ledger-export').click();
    await flush();
    expect(document.querySelector('.ledger-export-note').textContent).toBe('내보내지 못했습니다: 파일을 쓰지 못했습니다: Permission denied');
    expect(document.querySelector('#ledger-export').disabled).toBe(false);
    expect(document.querySelector('#ledger-open-folder')).toBeNull();
  });

  it('keeps the paragraph on gross takings and VAT under the button', async () => {
    await mount(program());
    expect(document.querySelector('.ledger-tax').textContent).toContain('부가세');
  });
});
