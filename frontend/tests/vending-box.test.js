import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountSelling, saleArgs, saleBox, sellableCard, sellSheet } from '../src/main/vending-box.js';

const ORDER = 'RSe11AddressOfTheOffer00000000000';
const BUYER = 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr';
const TXID = 'ab'.repeat(32);
const SENT = 'cd'.repeat(32);
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const sale = (over = {}) => ({ txid: TXID, vout: 0, address: ORDER, paid: 10, time: 1, confirmations: 3, settled: true, asset: 'BAKERY', qty: 5, price: 10, currency: 'RVN', ...over });
// A payment to a buyer's own claim, as claim_sales answers it.
const CLAIM = 'RCla1mAddressOfOneBuyer0000000000';
const claimed = (over = {}) => sale({ address: CLAIM, id: 'BAKERY-10-1', deliver_to: BUYER, sent: false, ...over });

afterEach(() => {
  document.body.innerHTML = '';
});

// The program as the box sees it: `sales` answers pending_sales, `claims`
// claim_sales, `lock` the wallet's lock state; every call is recorded.
function program({ sales = [], claims = [], lock = { encrypted: true, unlocked: false }, sent = SENT, fail = {} } = {}) {
  let made = 0;
  return vi.fn(async (cmd) => {
    if (fail[cmd]) throw fail[cmd];
    if (cmd === 'pending_sales') return { sales: typeof sales === 'function' ? sales() : sales };
    if (cmd === 'claim_sales') return { sales: typeof claims === 'function' ? claims() : claims };
    if (cmd === 'new_address') return `RNewOfferAddress${++made}`;
    if (cmd === 'wallet_lock_state') return lock;
    if (cmd === 'fulfil_sale') return sent;
    if (cmd === 'sellable_assets') return { assets: [] };
    return null;
  });
}

const callsOf = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args);

describe('the sellable assets', () => {
  it('lists the assets that can be offered with their held amount', async () => {
    const call = vi.fn(async () => ({
      assets: [
        { name: 'BAKERY', amount: 1000, ipfs_hash: null },
        { name: 'ZERO', amount: 0, ipfs_hash: null },
        { name: 'SHOP/BREAD', amount: 12.5, ipfs_hash: 'Qm' },
        { amount: 3 },
      ],
    }));
    const onSell = vi.fn();
    const { card, load } = sellableCard({ call, onSell });
    await load();
    expect(call).toHaveBeenCalledWith('sellable_assets');
    const rows = [...card.querySelectorAll('.asset-row')].map((r) => [r.dataset.asset, r.querySelector('.asset-amount').textContent]);
    expect(rows).toEqual([
      ['BAKERY', '보유 1,000'],
      ['SHOP/BREAD', '보유 12.5'],
    ]);
    card.querySelector('[data-asset="SHOP/BREAD"] .sell-btn').click();
    expect(onSell).toHaveBeenCalledWith({ name: 'SHOP/BREAD', amount: 12.5, ipfs_hash: 'Qm' });
  });

  it.each([
    ['none to sell', async () => ({ assets: [] }), '팔 수 있는 자산이 없어요.'],
    ['the node failing', async () => Promise.reject('노드에 닿지 못했습니다'), '노드에 닿지 못했습니다'],
  ])('says so with %s', async (_, answer, text) => {
    const { card, load } = sellableCard({ call: vi.fn(answer), onSell: vi.fn() });
    await load();
    expect(card.textContent).toContain(text);
  });
});

describe('the sell sheet', () => {
  async function fill(values) {
    const done = sellSheet({ name: 'BAKERY', amount: 20 });
    const panel = document.querySelector('.sell-sheet');
    expect(panel.querySelector('.modal-title').textContent).toBe('BAKERY 팔기');
    expect(panel.textContent).toContain('보유 20');
    for (const [name, value] of Object.entries(values)) panel.querySelector(`[name="${name}"]`).value = value;
    panel.querySelector('form').requestSubmit();
    return { done, panel };
  }

  it.each([
    [{ qty: '', price: '100' }, '수량과 가격을 넣어 주세요'],
    [{ qty: '2', price: '0' }, '수량과 가격을 넣어 주세요'],
    [{ qty: '-1', price: '5' }, '수량과 가격을 넣어 주세요'],
    [{ qty: 'abc', price: '5' }, '수량과 가격을 넣어 주세요'],
    [{ qty: '21', price: '5' }, '가진 양보다 많이 내놓을 수 없어요.'],
  ])('refuses %o', async (values, problem) => {
    const { panel } = await fill(values);
    const shown = panel.querySelector('.sell-problem');
    expect(shown.hidden).toBe(false);
    expect(shown.textContent).toBe(problem);
    expect(document.querySelector('.sell-sheet')).not.toBeNull();
  });

  it('answers the terms, at most the held amount', async () => {
    const { done } = await fill({ qty: '20', price: '1500', currency: 'KRW' });
    await expect(done).resolves.toEqual({ qty: 20, price: 1500, currency: 'KRW' });
    expect(document.querySelector('.sell-sheet')).toBeNull();
  });
});

describe('the sale box', () => {
  const BAKERY = { name: 'BAKERY', amount: 100 };

  it('is hidden until something is offered, then lists the payments to the offers', async () => {
    const call = program({ sales: [sale(), sale({ txid: 'ef'.repeat(32), paid: 0.5, confirmations: 0, settled: false }), sale({ confirmations: -1, settled: false })] });
    const box = saleBox({ call });
    await box.load();
    expect(box.card.hidden).toBe(true);
    expect(callsOf(call, 'pending_sales')).toEqual([]);

    await box.addOffer(BAKERY, { qty: 5, price: 10, currency: 'RVN' });
    expect(box.card.hidden).toBe(false);
    expect(callsOf(call, 'new_address')).toEqual([{ label: 'sell:BAKERY' }]);
    expect(callsOf(call, 'pending_sales').at(-1)).toEqual({
      offers: [{ asset: 'BAKERY', qty: 5, price: 10, currency: 'RVN', address: 'RNewOfferAddress1', daily_cap: 50 }],
      minConf: 1,
    });
    expect(box.card.querySelector('.sale-offers').textContent).toContain('RNewOfferAddress1');
    const rows = [...box.card.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['BAKERY × 5', '10', '3', '보내기'],
      ['BAKERY × 5', '0.5', '0 대기', ''],
      ['BAKERY × 5', '10', '-1 대기', ''],
    ]);
    expect(box.card.querySelectorAll('tbody tr .warn-text')).toHaveLength(2);
  });

  it('reuses the address of an offer on the same terms', async () => {
    const call = program();
    const box = saleBox({ call });
    const first = await box.addOffer(BAKERY, { qty: 5, price: 10, currency: 'RVN' });
    const again = await box.addOffer(BAKERY, { qty: 5, price: 10, currency: 'RVN' });
    expect(again).toBe(first);
    expect(box.card.querySelector('.sale-reused').textContent).toBe('같은 조건이라 기존 주소를 그대로 씁니다');
    await box.addOffer(BAKERY, { qty: 5, price: 10, currency: 'KRW' });
    expect(callsOf(call, 'new_address')).toHaveLength(2);
    expect(box.offers.map((o) => o.address)).toEqual(['RNewOfferAddress1', 'RNewOfferAddress2']);
  });

  it('says how many are offered while no payment came, and keeps its rows when the list fails', async () => {
    let answer = [];
    let failing = false;
    const call = vi.fn(async (cmd) => {
      if (cmd === 'new_address') return 'RNewOfferAddress1';
      if (cmd === 'pending_sales') {
        if (failing) throw '노드에 닿지 못했습니다';
        return { sales: answer };
      }
      return null;
    });
    const box = saleBox({ call });
    await box.addOffer(BAKERY, { qty: 5, price: 10, currency: 'RVN' });
    expect(box.card.querySelector('.sale-rows').textContent).toBe('내놓은 1건. 아직 입금이 없습니다.');
    answer = [sale()];
    await box.load();
    failing = true;
    await box.load();
    expect(box.card.querySelectorAll('tbody tr')).toHaveLength(1);
    expect(box.card.textContent).not.toContain('노드에 닿지 못했습니다');
  });

  it('a new address that cannot be made adds no offer', async () => {
    const box = saleBox({ call: program({ fail: { new_address: '노드에 닿지 못했습니다' } }) });
    expect(await box.addOffer(BAKERY, { qty: 1, price: 1, currency: 'RVN' })).toBeNull();
    expect(box.offers).toEqual([]);
    expect(box.card.querySelector('.sale-failed').textContent).toBe('노드에 닿지 못했습니다');
  });
});

describe('sending a sold asset', () => {
  async function boxWith(call, dialogs) {
    const box = saleBox({ call, dialogs });
    document.body.append(box.card);
    await box.addOffer({ name: 'BAKERY', amount: 100 }, { qty: 5, price: 10, currency: 'RVN' });
    return box;
  }
  const dialogsAnswering = (to, pass = 'secret') => ({ promptText: vi.fn(async () => to), promptPassword: vi.fn(async () => pass) });

  it('asks where to, asks the pass phrase of a locked wallet, sends the row and shows the transaction', async () => {
    const call = program({ sales: [sale()] });
    const dialogs = dialogsAnswering(`  ${BUYER}\n`);
    const box = await boxWith(call, dialogs);
    const listed = callsOf(call, 'pending_sales').length;
    box.card.querySelector('.send-sale').click();
    await flush();
    expect(dialogs.promptText).toHaveBeenCalledWith({ title: 'BAKERY 5개를 어디로 보낼까요?', text: '손님에게 받은 주소를 넣으세요. 돈이 온 주소가 아닙니다.' });
    expect(dialogs.promptPassword).toHaveBeenCalledWith({ title: '지갑 암호', note: '한 번만 열고 바로 잠급니다.' });
    expect(callsOf(call, 'fulfil_sale')).toEqual([
      { asset: 'BAKERY', qty: 5, toAddress: BUYER, passphrase: 'secret', paidRvn: 10, orderAddr: ORDER, paymentTxid: TXID, paymentVout: 0 },
    ]);
    const shown = box.card.querySelector('.sale-sent');
    expect(shown.querySelector('h3').textContent).toBe('보냈습니다');
    expect(shown.textContent).toContain('트랜잭션');
    expect(shown.querySelector('.sale-txid').textContent).toBe(SENT);
    expect(callsOf(call, 'pending_sales').length).toBe(listed + 1);
  });

  it('an unlocked wallet is not asked for its pass phrase', async () => {
    const call = program({ sales: [sale()], lock: { encrypted: true, unlocked: true, unlocked_until: 99 } });
    const dialogs = dialogsAnswering(BUYER);
    const box = await boxWith(call, dialogs);
    box.card.querySelector('.send-sale').click();
    await flush();
    expect(dialogs.promptPassword).not.toHaveBeenCalled();
    expect(callsOf(call, 'fulfil_sale')[0].passphrase).toBeNull();
  });

  it.each([
    ['an empty address', '   ', 'secret'],
    ['a cancelled address', null, 'secret'],
    ['a cancelled pass phrase', BUYER, null],
  ])('%s sends nothing', async (_, to, pass) => {
    const call = program({ sales: [sale()] });
    const box = await boxWith(call, dialogsAnswering(to, pass));
    box.card.querySelector('.send-sale').click();
    await flush();
    expect(callsOf(call, 'fulfil_sale')).toEqual([]);
    expect(box.card.querySelector('.sale-sent')).toBeNull();
  });

  it('shows the refusal in a warning', async () => {
    const refusal = '이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.';
    const call = program({ sales: [sale()], fail: { fulfil_sale: refusal } });
    const box = await boxWith(call, dialogsAnswering(BUYER));
    box.card.querySelector('.send-sale').click();
    await flush();
    expect(box.card.querySelector('.sale-failed').textContent).toBe(refusal);
    expect(box.card.querySelector('.send-sale').disabled).toBe(false);
  });

  it('passes a missing amount or output as null', () => {
    expect(saleArgs(sale({ paid: 0, vout: undefined, txid: undefined }), ` ${BUYER} `, null)).toEqual({
      asset: 'BAKERY',
      qty: 5,
      toAddress: BUYER,
      passphrase: null,
      paidRvn: null,
      orderAddr: ORDER,
      paymentTxid: null,
      paymentVout: null,
    });
  });
});

describe("a buyer's claim in the sale box", () => {
  const to = `BAKERY × 5링크로 산 손님 · 받을 곳 ${BUYER}`;
  async function boxWith(call, dialogs) {
    const box = saleBox({ call, dialogs });
    document.body.append(box.card);
    await box.addOffer({ name: 'BAKERY', amount: 100 }, { qty: 5, price: 10, currency: 'RVN' });
    return box;
  }
  const cells = (box) => [...box.card.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));

  it.each([
    ['waits for its confirmation', claimed({ confirmations: 0, settled: false }), [to, '10', '0 대기', '']],
    ['is paid and waits to be sent', claimed(), [to, '10', '3', '결제됨 · 보내기 대기보내기']],
    ['is paid and was sent', claimed({ sent: true }), [to, '10', '3', '결제됨 · 보냈어요']],
  ])('%s', async (_, row, shown) => {
    const call = program({ sales: [sale()], claims: [row] });
    const box = await boxWith(call);
    expect(callsOf(call, 'claim_sales').at(-1)).toEqual({ ids: ['BAKERY-10-1'], minConf: 1 });
    expect(cells(box)).toEqual([['BAKERY × 5', '10', '3', '보내기'], shown]);
    expect(box.card.querySelector('.sale-claim').dataset.claim).toBe(CLAIM);
  });

  it('keeps its rows when the claims cannot be read', async () => {
    let failing = false;
    const call = program({
      claims: () => {
        if (failing) throw '노드에 닿지 못했습니다';
        return [claimed()];
      },
    });
    const box = await boxWith(call);
    failing = true;
    await box.load();
    expect(cells(box)).toEqual([[to, '10', '3', '결제됨 · 보내기 대기보내기']]);
  });

  it('sends a paid claim to the address its buyer wrote, then marks it sent', async () => {
    let sent = false;
    const call = program({ claims: () => [claimed({ sent })], lock: { encrypted: false, unlocked: true } });
    const dialogs = { promptText: vi.fn(async ({ value }) => value), promptPassword: vi.fn() };
    const box = await boxWith(call, dialogs);
    const marking = call.getMockImplementation();
    call.mockImplementation(async (cmd, args) => {
      if (cmd === 'mark_sent') sent = true;
      return marking(cmd, args);
    });
    box.card.querySelector('.sale-claim .send-sale').click();
    await flush();
    expect(dialogs.promptText).toHaveBeenCalledWith({ title: 'BAKERY 5개를 어디로 보낼까요?', text: '링크로 산 손님이 적은 받을 주소예요. 그대로 보내면 됩니다.', value: BUYER });
    expect(callsOf(call, 'fulfil_sale')).toEqual([
      { asset: 'BAKERY', qty: 5, toAddress: BUYER, passphrase: null, paidRvn: 10, orderAddr: CLAIM, paymentTxid: TXID, paymentVout: 0 },
    ]);
    expect(callsOf(call, 'mark_sent')).toEqual([{ addresses: [CLAIM] }]);
    expect(cells(box)).toEqual([[to, '10', '3', '결제됨 · 보냈어요']]);
  });

  it('a refused delivery leaves the claim unsent', async () => {
    const call = program({ claims: [claimed()], lock: { encrypted: false, unlocked: true }, fail: { fulfil_sale: '이 주문은 이미 보냈습니다. 같은 주문을 두 번 보내지 않습니다.' } });
    const box = await boxWith(call, { promptText: vi.fn(async ({ value }) => value), promptPassword: vi.fn() });
    box.card.querySelector('.sale-claim .send-sale').click();
    await flush();
    expect(callsOf(call, 'mark_sent')).toEqual([]);
    expect(box.card.querySelector('.sale-failed').textContent).toBe('이 주문은 이미 보냈습니다. 같은 주문을 두 번 보내지 않습니다.');
  });
});

describe('the selling cards on the assets page', () => {
  it('offers a sellable asset through the sheet into the sale box', async () => {
    document.body.innerHTML = '<section id="page-assets"><div data-slot="selling"></div></section>';
    const call = vi.fn(async (cmd) => {
      if (cmd === 'sellable_assets') return { assets: [{ name: 'BAKERY', amount: 100, ipfs_hash: null }] };
      if (cmd === 'new_address') return 'RNewOfferAddress1';
      if (cmd === 'pending_sales') return { sales: [] };
      return null;
    });
    // The sheet hands its terms to the box, which lists the offer.
    const sheet = vi.fn(async (asset, { publish }) => publish({ qty: 2, price: 3000, currency: 'KRW' }));
    const view = mountSelling({ root: document, call, sheet });
    await view.load();
    const box = document.querySelector('[data-card="sale-box"]');
    expect(box.hidden).toBe(true);
    document.querySelector('[data-asset="BAKERY"] .sell-btn').click();
    await flush();
    expect(sheet).toHaveBeenCalledWith({ name: 'BAKERY', amount: 100, ipfs_hash: null }, expect.objectContaining({ publish: expect.any(Function) }));
    expect(box.hidden).toBe(false);
    expect(box.textContent).toContain('내놓은 1건. 아직 입금이 없습니다.');
    expect(box.textContent).toContain('3,000 KRW');
  });
});
