import { afterEach, describe, expect, it, vi } from 'vitest';
import { createArrivals } from '../src/main/arrivals.js';
import { createHome } from '../src/main/home.js';

const rx = (txid, amount, over = {}) => ({ txid, vout: 0, category: 'receive', amount, confirmations: 0, ...over });

// The node's "listsinceblock" as the page gets it: `answers` in turn, the last one repeated.
function node(answers) {
  const queue = [...answers];
  return vi.fn(async (cmd) => {
    if (cmd !== 'wallet_since') return null;
    const next = queue.length > 1 ? queue.shift() : queue[0];
    if (next instanceof Error) throw next.message;
    return next;
  });
}

describe('money coming in', () => {
  it('learns where the wallet stands first, then reports each new receipt once, passing the last block back', async () => {
    const call = node([
      { transactions: [rx('old', 5)], lastblock: 'b1' },
      { transactions: [rx('new', 6), { txid: 'out', vout: 1, category: 'send', amount: -2 }], asset_transactions: [rx('tok', 1, { asset_name: 'SW.S.PINE' })], lastblock: 'b2' },
      // Mined since: the same receipt again, and nothing new.
      { transactions: [rx('new', 6, { confirmations: 1 })], lastblock: 'b3' },
      { transactions: [], lastblock: 'b3' },
    ]);
    const arrivals = createArrivals({ call });
    expect(await arrivals.look()).toEqual([]);
    expect((await arrivals.look()).map((e) => e.txid)).toEqual(['new', 'tok']);
    expect(await arrivals.look()).toEqual([]);
    expect(await arrivals.look()).toEqual([]);
    expect(call.mock.calls.map(([, a]) => a)).toEqual([{ block: null }, { block: 'b1' }, { block: 'b2' }, { block: 'b3' }]);
  });

  it('keeps its place when the node cannot be asked', async () => {
    const call = node([{ transactions: [], lastblock: 'b1' }, new Error('노드가 답하지 않습니다'), { transactions: [rx('new', 1)], lastblock: 'b2' }]);
    const arrivals = createArrivals({ call });
    await arrivals.look();
    expect(await arrivals.look()).toEqual([]);
    expect((await arrivals.look()).map((e) => e.txid)).toEqual(['new']);
    expect(call.mock.calls.map(([, a]) => a.block)).toEqual([null, 'b1', 'b1']);
  });
});

describe('the home page', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('names what just came in over the recent list and reads the balance again', async () => {
    document.body.innerHTML = `
      <div data-slot="balance"></div><div data-slot="node"></div><div data-slot="recent"></div><div data-slot="network"></div>
      <article data-shop-card hidden><div data-slot="health"></div><div data-slot="setup"></div></article>
      <article data-shop-card hidden><div data-slot="takings"></div></article>
      <div data-slot="money"></div>`;
    let since = { transactions: [], lastblock: 'b1' };
    const call = vi.fn(async (cmd) => {
      if (cmd === 'wallet_since') return since;
      if (cmd === 'recent_transactions') return [];
      return null;
    });
    const nodeWatch = { subscribe: () => {}, refresh: () => {} };
    const home = createHome({ root: document, call, background: (job) => job(), nodeWatch });
    await home.load();
    expect(document.querySelector('.tx-arrived')).toBeNull();
    since = { transactions: [rx('new', 6)], asset_transactions: [rx('tok', 2, { asset_name: 'SW.S.PINE' })], lastblock: 'b2' };
    const before = call.mock.calls.filter(([c]) => c === 'wallet_balance').length;
    await home.load();
    expect(document.querySelector('.tx-arrived').textContent).toBe('방금 들어왔어요: +6 RVN, +2 SW.S.PINE');
    expect(call.mock.calls.filter(([c]) => c === 'wallet_balance').length).toBe(before + 2);
  });
});
