import { afterEach, describe, expect, it, vi } from 'vitest';
import { bookCard, bookSummary } from '../src/main/wallet-book.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const ROWS = [
  { address: 'RDe1iv5Ry7Tq2Wn9Xm4Kp6Ls3Hg8Fd1Zc5', label: '배달 매출', received: 300, balance: 120.25, used: true },
  { address: 'RImp9Qw2Er4Ty6Ui8Op1As3Df5Gh7Jk9Lz', label: '', received: 40, balance: 1234.5, used: true },
  { address: 'RChg4Tq8Wn2Lp6Xs9Vb3Mz7Jd5Kf1Hy0Ga', label: '', received: 0, balance: 0.0125, used: false, change: true },
];

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the address book summary', () => {
  it.each([
    ['the program\'s count and total', { rows: ROWS, count: 3, total: 1354.7625 }, ['{0}개 · {1} RVN', '3', '1,354.7625']],
    ['an empty book', { rows: [], count: 0, total: 0 }, ['{0}개 · {1} RVN', '0', '0']],
    ['figures missing: counted from the rows', { rows: ROWS }, ['{0}개 · {1} RVN', '3', '1,354.7625']],
  ])('%s', (_, answer, expected) => {
    expect(bookSummary(answer)).toEqual(expected);
  });
});

describe('the address book card', () => {
  function program(rows = ROWS) {
    const book = rows.map((r) => ({ ...r }));
    return vi.fn(async (cmd, args) => {
      switch (cmd) {
        case 'addr_book':
          return { rows: book, total: book.reduce((t, r) => t + r.balance, 0), count: book.length };
        case 'addr_label':
          if (!args.address.startsWith('R')) throw '이 지갑의 주소가 아닙니다. 받을 주소록에는 내 주소만 넣습니다.';
          book.find((r) => r.address === args.address).label = args.label.trim();
          return { address: args.address, label: args.label.trim() };
        case 'addr_new':
          book.push({ address: 'RNw4Fr2Sh8Ad5Re3Ss7Qw9Er1Ty6Ui4K12', label: args.label.trim(), received: 0, balance: 0, used: false });
          return { address: 'RNw4Fr2Sh8Ad5Re3Ss7Qw9Er1Ty6Ui4K12', label: args.label.trim() };
        case 'addr_whose':
          return { address: args.address, state: 'mine', kind: 'change', index: 1, holdings: null };
        default:
          return null;
      }
    });
  }

  async function mount(call) {
    const view = bookCard({ call });
    document.body.append(view.card);
    await view.load();
    return view;
  }

  const rowsOf = (view) =>
    [...view.card.querySelectorAll('.book-row')].map((r) => [r.querySelector('.book-name').textContent, r.querySelector('.book-change')?.textContent ?? '', r.querySelector('.book-balance').textContent]);

  it('folds the rows under the count and total, with unnamed rows and change rows marked', async () => {
    const view = await mount(program());
    expect(view.card.querySelector('details.book-fold').open).toBe(false);
    expect(view.card.querySelector('.book-sum').textContent).toBe('3개 · 1,354.7625 RVN');
    expect(rowsOf(view)).toEqual([
      ['배달 매출', '', '120.25 RVN'],
      ['이름 없음', '', '1,234.5 RVN'],
      ['이름 없음', '거스름돈', '0.0125 RVN'],
    ]);
  });

  it('says so when the book is empty', async () => {
    const view = await mount(program([]));
    expect(view.card.querySelector('.book-sum').textContent).toBe('0개 · 0 RVN');
    expect(view.card.querySelector('.state-empty')).not.toBe(null);
  });

  it('renames a row through the node and shows the new name', async () => {
    const call = program();
    const view = await mount(call);
    const row = view.card.querySelectorAll('.book-row')[1];
    row.querySelector('.book-rename').click();
    row.querySelector('.book-edit-input').value = ' 본점 ';
    row.querySelector('.book-edit').requestSubmit();
    await flush();
    expect(call).toHaveBeenCalledWith('addr_label', { address: ROWS[1].address, label: ' 본점 ' });
    expect(rowsOf(view).map((r) => r[0])).toContain('본점');
  });

  it('checks whose a row\'s address is in place', async () => {
    const call = program();
    const view = await mount(call);
    const row = view.card.querySelectorAll('.book-row')[2];
    row.querySelector('.book-whose').click();
    await flush();
    expect(call).toHaveBeenCalledWith('addr_whose', { address: ROWS[2].address });
    expect(row.querySelector('.whose-head').textContent).toBe('이 지갑의 거스름돈 주소 #1입니다.');
  });

  it('makes a new named address and lists it, and asks for the name first', async () => {
    const call = program();
    const view = await mount(call);
    view.card.querySelector('.book-new-form').requestSubmit();
    await flush();
    expect(call).not.toHaveBeenCalledWith('addr_new', expect.anything());
    expect(view.card.querySelector('.book-new-note').textContent).toBe('새 주소에 붙일 이름을 적어 주세요.');
    view.card.querySelector('#book-new-name').value = '2호점';
    view.card.querySelector('.book-new-form').requestSubmit();
    await flush();
    expect(call).toHaveBeenCalledWith('addr_new', { label: '2호점' });
    expect(view.card.querySelector('.book-new-note').textContent).toContain('RNw4Fr2Sh8Ad5Re3Ss7Qw9Er1Ty6Ui4K12');
    expect(view.card.querySelector('.book-sum').textContent).toBe('4개 · 1,354.7625 RVN');
  });
});
