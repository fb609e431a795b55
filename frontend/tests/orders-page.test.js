// Seoul's clock, so that "today" is known.
process.env.TZ = 'Asia/Seoul';

import { afterEach, describe, expect, it, vi } from 'vitest';
import { ORDER_NOTICE, mountOrders, ordersView } from '../src/main/orders-page.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const NOW = new Date(Date.UTC(2025, 2, 31, 1, 0));
const pay = (address, over = {}) => ({ txid: 'ab'.repeat(32), address, amount: 12.5, asset_name: null, label: 'order', time: 1743382800, confirmations: 1, settled: true, conflicts: 0, clean_unconfirmed: false, accept_now: true, message: null, ...over });

// The program's side; `book` is the list of order_states, `moved` records set_order_state.
function program({ payments = [], book = [], rows = [], fail = {} } = {}) {
  const state = { book: [...book] };
  const call = vi.fn(async (cmd, args) => {
    if (fail[cmd]) throw fail[cmd];
    if (cmd === 'incoming_payments') return { payments };
    if (cmd === 'order_states') return { orders: state.book };
    if (cmd === 'ledger_range') return { rows };
    if (cmd === 'set_order_state') {
      const at = state.book.find((o) => o.address === args.address);
      if (at) at.state = args.newState;
      else state.book.push({ address: args.address, state: args.newState, at: 1, ticket: 7 });
      return at?.ticket ?? 7;
    }
    return null;
  });
  return call;
}

async function mount(call, refundDialog) {
  const view = ordersView({ call, now: () => NOW, refundDialog });
  document.body.append(view.el);
  await view.load();
  await flush();
  return view;
}

const row = (address) => document.querySelector(`.order-row[data-address="${address}"]`);
const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);

describe('the order list', () => {
  it('offers each order its next state, and none for an order not yet accepted or done', async () => {
    const call = program({
      payments: [pay('Rpaid'), pay('Rmaking'), pay('Rready'), pay('Rdone'), pay('Rslow', { settled: false, accept_now: false, confirmations: 0 }), pay('Rnew')],
      book: [
        { address: 'Rpaid', state: 'paid', at: 10, ticket: 1 },
        { address: 'Rmaking', state: 'making', at: 11, ticket: 2 },
        { address: 'Rready', state: 'ready', at: 12, ticket: 3 },
        { address: 'Rdone', state: 'done', at: 13, ticket: 4 },
        { address: 'Rslow', state: 'waiting', at: 14, ticket: 0 },
      ],
    });
    await mount(call);
    const next = (a) => row(a).querySelector('.order-next');
    expect(next('Rpaid').dataset.next).toBe('making');
    expect(next('Rmaking').dataset.next).toBe('ready');
    expect(next('Rready').dataset.next).toBe('done');
    expect(next('Rdone')).toBeNull();
    expect(next('Rslow')).toBeNull();
    // A payment the book does not hold counts as paid.
    expect(row('Rnew').querySelector('.order-state').textContent).toBe('결제 확인');
    expect(next('Rnew').dataset.next).toBe('making');
    expect(row('Rpaid').querySelector('.order-ticket').textContent).toBe('#1');
    // Done orders sink to the end.
    expect(document.querySelector('.orders').lastElementChild.dataset.address).toBe('Rdone');
  });

  it('moves an order through set_order_state and reads the book again', async () => {
    const call = program({ payments: [pay('Rpaid')], book: [{ address: 'Rpaid', state: 'paid', at: 10, ticket: 1 }] });
    await mount(call);
    row('Rpaid').querySelector('.order-next').click();
    await flush();
    expect(call).toHaveBeenCalledWith('set_order_state', { address: 'Rpaid', newState: 'making' });
    expect(row('Rpaid').querySelector('.order-state').textContent).toBe('만드는 중');
    expect(row('Rpaid').querySelector('.order-next').dataset.next).toBe('ready');
  });

  it('shows a refused move and keeps the button', async () => {
    const call = program({ payments: [pay('Rpaid')], book: [{ address: 'Rpaid', state: 'paid', at: 10, ticket: 1 }], fail: { set_order_state: '잠금 실패' } });
    await mount(call);
    const button = row('Rpaid').querySelector('.order-next');
    button.click();
    await flush();
    expect(document.querySelector('.orders-note').textContent).toContain('잠금 실패');
    expect(button.disabled).toBe(false);
  });

  it('offers a refund for accepted payments only, opening the dialog with the order and reading the list again after it', async () => {
    const call = program({
      payments: [pay('Rpaid', { amount: 2 }), pay('Rpaid', { amount: 0.5 }), pay('Rslow', { settled: false, accept_now: false, confirmations: 0 })],
      book: [{ address: 'Rpaid', state: 'paid', at: 10, ticket: 1 }],
    });
    const refundDialog = vi.fn(async () => ({ txid: 'ab'.repeat(32) }));
    await mount(call, refundDialog);
    expect(row('Rslow').querySelector('.order-refund')).toBeNull();
    const button = row('Rpaid').querySelector('.order-refund');
    expect(button.textContent).toBe('환불');
    const reads = call.mock.calls.filter(([cmd]) => cmd === 'order_states').length;
    button.click();
    await flush();
    expect(refundDialog).toHaveBeenCalledWith({ call, address: 'Rpaid', received: 2.5, reason: '주문 취소' });
    expect(call.mock.calls.filter(([cmd]) => cmd === 'order_states').length).toBe(reads + 1);
  });

  it('puts customer table labels and item names in as text', async () => {
    const evil = '<img src=x onerror="window.hit=1">';
    const call = program({
      payments: [pay('Rpaid')],
      book: [{ address: 'Rpaid', state: 'paid', at: 10, ticket: 1 }],
      rows: [{ kind: 'sale', address: 'Rpaid', table: evil, items: [{ name: `<b>커피</b>`, qty: 2 }] }],
    });
    await mount(call);
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('.order-table').textContent).toBe(evil);
    expect(texts('.order-items')).toEqual(['<b>커피</b> ×2']);
    expect(document.querySelector('.order-items b')).toBeNull();
  });
});

describe('settling before listing', () => {
  it('sweeps paid orders into the ledger with one confirmation before it reads the list', async () => {
    const call = program({ payments: [pay('Rpaid')] });
    await mount(call);
    const order = call.mock.calls.map(([cmd]) => cmd);
    expect(call).toHaveBeenCalledWith('ledger_sweep', { minConf: 1 });
    expect(order.indexOf('ledger_sweep')).toBeLessThan(order.indexOf('incoming_payments'));
    expect(order.indexOf('ledger_sweep')).toBeLessThan(order.indexOf('ledger_range'));
  });

  it('still lists the payments when the sweep fails', async () => {
    await mount(program({ payments: [pay('Rpaid')], fail: { ledger_sweep: '노드가 답하지 않습니다' } }));
    expect(row('Rpaid')).not.toBeNull();
  });
});

describe('empty and failed', () => {
  it('says so when no order was paid', async () => {
    await mount(program());
    expect(document.querySelector('.state-empty').textContent).toContain('받은 주문 결제가 없습니다.');
  });

  it.each([['incoming_payments'], ['order_states']])('shows the failure of %s with a way to try again', async (cmd) => {
    const call = program({ payments: [pay('Rpaid')], fail: { [cmd]: '잠금 실패' } });
    await mount(call);
    expect(document.querySelector('.state-error').textContent).toContain('잠금 실패');
    expect(document.querySelector('.state-error button')).not.toBeNull();
  });
});

describe('while the tab shows', () => {
  afterEach(() => vi.useRealTimers());

  const reads = (call) => call.mock.calls.filter(([cmd]) => cmd === 'incoming_payments').length;
  const marked = () => [...document.querySelectorAll('.order-row.order-new')].map((e) => e.dataset.address);

  // The tab as the window has it: the view and a switch for whether it shows.
  async function open(payments) {
    vi.useFakeTimers();
    const state = { showing: true, inside: 0, pressed: 0 };
    const base = program({ payments });
    // Reads outside `background` would bring up the window's busy bar.
    const call = vi.fn((cmd, args) => {
      if (state.inside === 0) state.pressed++;
      return base(cmd, args);
    });
    // As the window's own: a job stays inside until what it awaits is done.
    const background = async (job) => {
      state.inside++;
      try {
        return await job();
      } finally {
        state.inside--;
      }
    };
    const view = ordersView({ call, now: () => NOW, showing: () => state.showing, background });
    document.body.append(view.el);
    await view.load();
    view.start();
    return { call, state, view, beat: () => vi.advanceTimersByTimeAsync(5000) };
  }

  it('reads the list every five seconds, and not at all while the tab or window is hidden', async () => {
    const payments = [pay('Rfirst')];
    const { call, state, beat, view } = await open(payments);
    expect(reads(call)).toBe(1);
    payments.push(pay('Rpaid'));
    await vi.advanceTimersByTimeAsync(4999);
    expect(row('Rpaid')).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(row('Rpaid')).not.toBeNull();
    expect(reads(call)).toBe(2);

    state.showing = false;
    await beat();
    await beat();
    expect(reads(call)).toBe(2);

    state.showing = true;
    await beat();
    expect(reads(call)).toBe(3);
    view.stop();
    await beat();
    expect(reads(call)).toBe(3);
    expect(state.pressed).toBe(0);
  });

  it('marks the orders that came since the last look, until the owner has seen them and left', async () => {
    const payments = [pay('Rold')];
    const { state, beat } = await open(payments);
    // What was there at the first read is not new.
    expect(marked()).toEqual([]);

    payments.push(pay('Rnew', { time: 1743382900 }));
    await beat();
    expect(marked()).toEqual(['Rnew']);
    expect(row('Rnew').textContent).toContain('새 주문');
    await beat();
    expect(marked()).toEqual(['Rnew']);
    // Once the owner starts making it, the card says 만드는 중 and no longer 새 주문.
    row('Rnew').querySelector('.order-next').click();
    await beat();
    expect(row('Rnew').querySelector('.order-state').textContent).toBe('만드는 중');
    expect(row('Rnew').textContent).not.toContain('새 주문');
    expect(marked()).toEqual([]);

    // The owner leaves the tab; an order comes meanwhile.
    state.showing = false;
    await beat();
    payments.push(pay('Raway', { time: 1743383000 }));
    state.showing = true;
    await beat();
    expect(marked()).toEqual(['Raway']);
  });

  it('keeps an order read while the tab was hidden marked for the next look', async () => {
    const payments = [pay('Rold')];
    const { state, beat, view } = await open(payments);
    await beat();
    // The owner switches to another tab; before the beat notices, the shop
    // page reads every tab's list, this one with a new order in it.
    state.showing = false;
    payments.push(pay('Rnew'));
    await view.load();
    await beat();
    state.showing = true;
    await beat();
    expect(marked()).toEqual(['Rnew']);
  });

  it('reads at once on the order notice, and once more when it comes during a read', async () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<section id="page-shop"><div data-slot="orders"></div></section>';
    const payments = [pay('Rold')];
    let release = null;
    const base = program({ payments });
    const call = vi.fn((cmd, args) => (cmd === 'incoming_payments' && release === undefined ? new Promise((r) => (release = () => r(base(cmd, args)))) : base(cmd, args)));
    const mounted = mountOrders({ root: document, call, showing: () => false });
    await mounted.load();
    expect(reads(call)).toBe(1);

    payments.push(pay('Rnew'));
    document.dispatchEvent(new CustomEvent(ORDER_NOTICE));
    await flush();
    expect(reads(call)).toBe(2);
    expect(row('Rnew')).not.toBeNull();

    // A notice while a read is under way: that read may predate the order.
    release = undefined;
    const first = mounted.refreshNow();
    await flush();
    document.dispatchEvent(new CustomEvent(ORDER_NOTICE));
    const count = reads(call);
    release();
    await first;
    await flush();
    expect(reads(call)).toBe(count + 1);
  });
});

describe("the shop link's count of unseen orders", () => {
  afterEach(() => vi.useRealTimers());

  it('counts orders that came while the tab was away, and clears once the owner has them on screen', async () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<a class="nav-link" data-page="shop"><span class="count" hidden></span></a><section id="page-shop"><div data-slot="orders"></div></section>';
    const payments = [pay('Rfirst')];
    const call = program({ payments });
    const state = { showing: false };
    const view = mountOrders({ root: document, call, showing: () => state.showing, background: (job) => job() });
    await view.load();
    const count = document.querySelector('.nav-link .count');
    expect(count.hidden).toBe(true);
    payments.push(pay('Rsecond'), pay('Rthird'));
    await view.refreshNow();
    expect([count.hidden, count.textContent]).toEqual([false, '2']);
    state.showing = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(count.hidden).toBe(true);
  });
});
