import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_LINES, entryOf, mountBulk, parseBulk } from '../src/main/bulk-products.js';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('pasted product lines', () => {
  it.each([
    ['a comma line without a count', '아메리카노, 4500', { name: '아메리카노', price: 4500, stock: null, problem: '' }],
    ['a tab line with thousands marks and a count', '머그컵\t12,000\t30', { name: '머그컵', price: 12000, stock: 30, problem: '' }],
    ['an RVN price with a fraction', '스티커\t0.5', { name: '스티커', price: 0.5, stock: null, problem: '' }],
    ['a price of nothing', '라떼\t', { name: '라떼', price: null, stock: null, problem: '값을 숫자로 적어 주세요.' }],
    ['a price of 0', '라떼, 0', { name: '라떼', price: null, stock: null, problem: '값을 숫자로 적어 주세요.' }],
    ['a thousands mark in a comma line is asked about, not read as a count', '라떼, 4,500', { name: '라떼', problem: '값에 쉼표가 있는 것 같아요. 4500처럼 쉼표 없이 적거나, 칸 사이 쉼표 뒤에 한 칸 띄워 주세요.' }],
    ['a price and a count with a space between them', '라떼, 4, 500', { name: '라떼', price: 4, stock: 500, problem: '' }],
    ['a longer price run into its count is plain', '머그컵,12000,300', { name: '머그컵', price: 12000, stock: 300, problem: '' }],
    ['a count that is not whole', '쿠키, 1500, 2.5', { name: '쿠키', price: 1500, stock: NaN, problem: '개수는 0 이상의 정수로 적거나 비워 주세요.' }],
    ['no name', ', 1500', { name: '', price: 1500, stock: null, problem: '이름이 비어 있어요.' }],
    ['a name too long', `${'가'.repeat(81)}, 1`, { name: '가'.repeat(81), price: 1, stock: null, problem: '이름은 80자까지예요.' }],
  ])('%s', (_, text, expected) => {
    const { rows } = parseBulk(text);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ ...expected, line: 1 });
  });

  it('skips a header and blank lines, keeps line numbers, and refuses names twice or already on the menu', () => {
    const { rows } = parseBulk('이름\t값\t개수\n\n아메리카노\t4500\n머그컵\t12000\n머그컵\t13000\n', ['아메리카노']);
    expect(rows.map((r) => [r.line, r.name, r.problem])).toEqual([
      [3, '아메리카노', '이미 메뉴에 있어요. 메뉴에서 고쳐 주세요.'],
      [4, '머그컵', ''],
      [5, '머그컵', '같은 이름이 위에 있어요.'],
    ]);
  });

  it('cuts the paste after its last allowed line', () => {
    const text = Array.from({ length: MAX_LINES + 3 }, (_, i) => `상품${i}, 100`).join('\n');
    const { rows, cut } = parseBulk(text);
    expect(rows).toHaveLength(MAX_LINES);
    expect(cut).toBe(true);
  });

  it('makes counted entries of lines with a count and plain ones without', () => {
    expect(entryOf({ name: '머그컵', price: 12000, stock: 30 })).toEqual({ name: '머그컵', price: 12000, image: null, kind: 'stock', stock: 30 });
    expect(entryOf({ name: '라떼', price: 4500, stock: null })).toEqual({ name: '라떼', price: 4500, image: null, kind: 'plain' });
  });
});

describe('the bulk page', () => {
  function mount(shop) {
    document.body.innerHTML = '<section id="page-bulk"><div data-slot="bulk"></div></section>';
    let stored = structuredClone(shop);
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'shop_load') return structuredClone(stored);
      if (cmd === 'shop_save') {
        stored = structuredClone(args.shop);
        return null;
      }
      throw new Error(cmd);
    });
    const view = mountBulk({ root: document, call });
    return { view, call, stored: () => stored };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('adds the good lines after the menu as it is when saving, keeps the rest of the shop, and leaves the bad lines to fix', async () => {
    const { view, call, stored } = mount({ name: '별빛 카페', currency: 'KRW', menu: [{ name: '아메리카노', price: 4000, stock: 3 }, { name: '물', price: 0 }] });
    await view.load();
    document.querySelector('#bulk-input').value = '아메리카노, 5000\n머그컵, 12000, 30\n라떼,';
    document.querySelector('#bulk-add').disabled = false;
    document.querySelector('#bulk-add').click();
    await settle();
    await settle();
    const saved = stored();
    expect(saved.name).toBe('별빛 카페');
    // The counted entry goes back with the count it was read with, so a
    // sale made meanwhile keeps its count.
    expect(saved.menu).toEqual([
      { name: '아메리카노', price: 4000, stock: 3, stock_seen: 3 },
      { name: '물', price: 0 },
      { name: '머그컵', price: 12000, image: null, kind: 'stock', stock: 30 },
    ]);
    expect(call.mock.calls.filter(([cmd]) => cmd === 'shop_save')).toHaveLength(1);
    expect(document.querySelector('#bulk-input').value).toBe('아메리카노, 5000, \n라떼, , ');
    expect(document.querySelector('#page-bulk .setting-note').textContent).toBe('1개를 메뉴에 더했어요. 손님 폰에 보이려면 메뉴판을 다시 올려 주세요.');
  });

  it('saves nothing when no line can be added', async () => {
    const { view, call } = mount({ menu: [] });
    await view.load();
    document.querySelector('#bulk-input').value = '라떼,';
    document.querySelector('#bulk-add').disabled = false;
    document.querySelector('#bulk-add').click();
    await settle();
    expect(call.mock.calls.some(([cmd]) => cmd === 'shop_save')).toBe(false);
    expect(document.querySelector('#page-bulk .setting-note').textContent).toBe('더할 줄이 없어요. 빨간 줄을 고쳐 주세요.');
  });
});
