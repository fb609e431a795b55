import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountWallet } from '../src/main/wallet-page.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

const TO = 'RSomeoneElsesAddressForTheTestXXXX';

describe('the wallet page', () => {
  it('reads the address book again after a send, whose total moved', async () => {
    let total = 50;
    const call = vi.fn(async (cmd, args) => {
      switch (cmd) {
        case 'addr_book':
          return { rows: [{ address: 'RMine', label: '매출', balance: total, change: false }], total };
        case 'list_assets':
          return [];
        case 'preview_send':
          return { address: args.address, asset: args.asset, amount: args.amount, valid: true, is_mine: false, history: { known: false, count: 0 }, held: total, enough: true, needs_rvn_for_fee: false };
        case 'send_fee':
          return { fee: 0.01, amount: 1, total: 1.01, short: false };
        case 'send_rvn':
          total -= 1.01;
          return { txid: 'ab'.repeat(32), address: args.toAddress, amount: args.amount };
        default:
          return null;
      }
    });
    document.body.innerHTML = '<section id="page-wallet"><div data-slot="wallet"></div></section>';
    const page = mountWallet({ root: document, call });
    await page.load();
    await flush();
    const sum = () => document.querySelector('.book-sum').textContent;
    expect(sum()).toBe('1개 · 50 RVN');
    const form = document.querySelector('#send-form');
    form.querySelector('#send-address').value = TO;
    form.querySelector('#send-amount').value = '1';
    form.requestSubmit();
    await flush();
    document.querySelector('#send-confirm').click();
    await flush();
    expect(call.mock.calls.filter(([c]) => c === 'send_rvn')).toHaveLength(1);
    expect(sum()).toBe('1개 · 48.99 RVN');
  });

  it('points to the history on the home page', async () => {
    document.body.innerHTML = '<section id="page-wallet"><div data-slot="wallet"></div></section>';
    mountWallet({ root: document, call: vi.fn(async () => null) });
    const note = document.querySelector('.wallet-history');
    expect(note.textContent).toContain('받고 보낸 내역은 홈 화면의 「최근 거래」에 있어요.');
    expect(note.querySelector('button').dataset.goto).toBe('home');
  });
});
