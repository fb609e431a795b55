import { afterEach, describe, expect, it, vi } from 'vitest';
import { openRefundDialog, payerView } from '../src/main/refund-dialog.js';

const flush = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

const PAYER = 'RKUFbdb5hovzmwJmgLbi3ZvRWVGgqkPPJU';
const TXID = 'cd'.repeat(32);

// The program's side: answers per command, a function for `refund`.
function program({ lock = { encrypted: false, unlocked: true, unlocked_until: null }, payer = { address: PAYER, source: '이 가게 서버' }, refund, mark } = {}) {
  return vi.fn(async (cmd, args) => {
    if (cmd === 'wallet_lock_state') {
      if (lock instanceof Error) throw lock;
      return lock;
    }
    if (cmd === 'refund_payer') {
      if (payer instanceof Error) throw payer;
      return payer;
    }
    if (cmd === 'refund') return refund(args);
    if (cmd === 'gb_refund_mark' && mark) return mark(args);
    throw new Error(`unexpected ${cmd}`);
  });
}

async function open(call, over = {}) {
  const done = openRefundDialog({ call, address: 'Rorderpaymentaddress', received: 2.5, reason: '주문 취소', newId: () => 'req-1', ...over });
  await flush();
  // Wrapped: an async function would wait for the dialog to close.
  return { done };
}

const $ = (sel) => document.querySelector(sel);
const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
const confirmButton = () => [...document.querySelectorAll('.modal-panel.confirm button')].find((b) => b.textContent === '돌려주기');
async function press() {
  $('.refund-send').click();
  await flush();
}

describe('the payer answer', () => {
  it.each([
    ['a payer of our node', { ok: true, value: { address: PAYER, source: '이 가게 서버' } }, { address: PAYER, sentence: null }],
    ['no payer found', { ok: true, value: { address: null, source: '찾지 못함' } }, { address: null, sentence: '보낸 주소를 찾지 못했습니다. 손님에게 물어봐 주세요.' }],
    ['the explorer named no single payer', { ok: true, value: { address: null, source: '공개 조회처', note: '하나가 아닙니다' } }, { address: null, sentence: '하나가 아닙니다' }],
    ['a test-network address', { ok: true, value: { address: 'mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef', source: '공개 조회처' } }, { address: null, sentence: '보낸 주소를 찾지 못했습니다. 손님에게 물어봐 주세요.' }],
    ['markup in place of an address', { ok: true, value: { address: '<img src=x>', source: '공개 조회처' } }, { address: null, sentence: '보낸 주소를 찾지 못했습니다. 손님에게 물어봐 주세요.' }],
    ['a failed look-up', { ok: false, error: '공개 조회처에 닿지 못했습니다: timeout' }, { address: null, sentence: '보낸 주소를 찾지 못했습니다. 손님에게 물어봐 주세요.' }],
  ])('%s', (_, answer, want) => {
    expect(payerView(answer)).toEqual(want);
  });
});

describe('the refund dialog', () => {
  it('shows the received amount and fields, prefills the payer with its warning, and refunds after the question', async () => {
    const refund = vi.fn(async (args) => ({ txid: TXID, amount: args.amount, to: args.toAddress, dev_fee_back: 0 }));
    const call = program({ refund });
    const { done } = await open(call);

    expect($('.modal-title').textContent).toBe('환불하기');
    expect($('.refund-received').textContent).toBe('받은 금액은 2.5 RVN입니다. 일부만 돌려주시려면 더 적게 넣으세요.');
    expect(texts('.refund-label')).toEqual(['얼마를 돌려드릴까요? (RVN)', '어느 주소로 돌려드릴까요?', '사유 (내 지갑에만 남습니다)', '지갑 암호']);
    expect($('.refund-pass-row').hidden).toBe(true);
    expect($('.refund-amount').value).toBe('2.5');
    expect($('.refund-reason').value).toBe('주문 취소');
    expect($('.refund-address').value).toBe(PAYER);
    expect($('.refund-payer').textContent).toBe('이 돈을 보낸 주소입니다 맞는지 손님과 확인해 주세요. 거래소에서 보낸 돈이면 이 주소로 돌려주시면 안 됩니다.');
    expect(call).toHaveBeenCalledWith('refund_payer', { address: 'Rorderpaymentaddress' });

    $('.refund-amount').value = '1';
    $('.refund-reason').value = '  주문 취소  ';
    await press();
    expect($('.modal-panel.confirm .modal-title').textContent).toBe('이 주소로 보낼까요?');
    expect(texts('.modal-panel.confirm li')).toEqual(['1 RVN', PAYER, '보내면 되돌릴 수 없습니다.']);
    confirmButton().click();
    await flush();

    expect(refund).toHaveBeenCalledWith({ toAddress: PAYER, amount: 1, reason: '주문 취소', passphrase: null, requestId: 'req-1' });
    expect($('.modal-title').textContent).toBe('환불했습니다');
    expect($('.refund-done-amount').textContent).toBe('1 RVN');
    expect($('.refund-done-txid').textContent).toBe(`거래 번호 ${TXID}`);
    [...document.querySelectorAll('.modal-panel button')].find((b) => b.textContent === '닫기').click();
    await expect(done).resolves.toMatchObject({ txid: TXID });
  });

  it('marks a group-buy line refunded only after its money went back, and says when the mark failed', async () => {
    for (const [what, mark, warning] of [
      ['marked', async () => true, null],
      ['not saved', async () => { throw '공동구매 기록을 저장하지 못했습니다: No space left on device'; }, '공동구매 기록을 저장하지 못했습니다: No space left on device'],
    ]) {
      let fail = true;
      const refund = vi.fn(async (args) => {
        if (fail) throw '지갑이 잠겨 있습니다. 암호가 필요합니다.';
        return { txid: TXID, amount: args.amount, to: args.toAddress, dev_fee_back: 0 };
      });
      const marks = vi.fn(mark);
      const call = program({ refund, mark: marks });
      const done = openRefundDialog({ call, address: 'Rorderpaymentaddress', received: 2, groupBuy: { order: 'Rorderpaymentaddress', item: '딸기' }, newId: () => 'req-gb' });
      await flush();
      expect($('.refund-reason').value, what).toBe('공동구매 최소 수량 미달 환불');

      // A refused refund marks nothing.
      await press();
      confirmButton().click();
      await flush();
      expect($('.refund-error').textContent, what).toBe('지갑이 잠겨 있습니다. 암호가 필요합니다.');
      expect(marks).not.toHaveBeenCalled();

      fail = false;
      await press();
      confirmButton().click();
      await flush();
      expect(marks, what).toHaveBeenCalledTimes(1);
      expect(marks).toHaveBeenCalledWith({ order: 'Rorderpaymentaddress', item: '딸기' });
      expect(refund.mock.calls.map(([a]) => a.reason)).toEqual(['공동구매 최소 수량 미달 환불', '공동구매 최소 수량 미달 환불']);
      expect($('.modal-title').textContent).toBe('환불했습니다');
      expect($('.refund-mark-error')?.textContent ?? null, what).toBe(warning);
      [...document.querySelectorAll('.modal-panel button')].find((b) => b.textContent === '닫기').click();
      await expect(done).resolves.toMatchObject({ txid: TXID });
      document.body.innerHTML = '';
    }
  });

  it('keeps an address the owner typed before the look-up came back', async () => {
    let answer;
    const call = vi.fn((cmd) => (cmd === 'refund_payer' ? new Promise((r) => (answer = r)) : Promise.resolve({ encrypted: false, unlocked: true })));
    openRefundDialog({ call, address: 'Rorder', received: 1, newId: () => 'req-2' });
    await flush();
    expect($('.refund-payer').textContent).toBe('보낸 주소를 찾는 중…');
    $('.refund-address').value = 'Rtypedbytheowner';
    answer({ address: PAYER, source: '공개 조회처' });
    await flush();
    expect($('.refund-address').value).toBe('Rtypedbytheowner');
  });

  it('offers no address when the look-up fails or finds no single payer', async () => {
    for (const payer of [new Error('공개 조회처에 닿지 못했습니다: x'), { address: null, source: '찾지 못함' }]) {
      await open(program({ payer }));
      expect($('.refund-address').value).toBe('');
      expect($('.refund-payer').textContent).toBe('보낸 주소를 찾지 못했습니다. 손님에게 물어봐 주세요.');
      document.body.innerHTML = '';
    }
  });

  it.each([
    ['0', PAYER, '금액을 확인해 주세요'],
    ['-1', PAYER, '금액을 확인해 주세요'],
    ['abc', PAYER, '금액을 확인해 주세요'],
    ['1', '   ', '받을 주소가 필요합니다'],
  ])('refuses amount %j to %j before asking', async (amount, to, sentence) => {
    const refund = vi.fn();
    await open(program({ refund, payer: { address: null, source: '찾지 못함' } }));
    $('.refund-amount').value = amount;
    $('.refund-address').value = to;
    await press();
    expect($('.refund-error').textContent).toBe(sentence);
    expect($('.modal-panel.confirm')).toBeNull();
    expect(refund).not.toHaveBeenCalled();
  });

  it('asks for the pass phrase of a locked wallet and sends it', async () => {
    const refund = vi.fn(async () => ({ txid: TXID, amount: 2.5, to: PAYER, dev_fee_back: 0 }));
    await open(program({ refund, lock: { encrypted: true, unlocked: false, unlocked_until: 0 } }));
    expect($('.refund-pass-row').hidden).toBe(false);
    $('.refund-pass').value = 'secret words';
    await press();
    confirmButton().click();
    await flush();
    expect(refund.mock.calls[0][0].passphrase).toBe('secret words');
  });

  it('shows a failure under the buttons, enables the button again and retries with the same request id', async () => {
    const refund = vi
      .fn()
      .mockRejectedValueOnce(new Error('SENT_UNKNOWN: 노드가 180초 안에 답하지 않았어요'))
      .mockResolvedValueOnce({ txid: TXID, amount: 2.5, to: PAYER, dev_fee_back: 0 });
    let ids = 0;
    await open(program({ refund }), { newId: () => `req-${++ids}` });
    await press();
    confirmButton().click();
    await flush();
    expect($('.refund-error').textContent).toBe('SENT_UNKNOWN: 노드가 180초 안에 답하지 않았어요');
    expect($('.refund-send').disabled).toBe(false);

    await press();
    confirmButton().click();
    await flush();
    expect(refund.mock.calls.map((c) => c[0].requestId)).toEqual(['req-1', 'req-1']);
    expect($('.modal-title').textContent).toBe('환불했습니다');
  });

  it('sends nothing when the owner says no to the question', async () => {
    const refund = vi.fn();
    await open(program({ refund }));
    await press();
    [...document.querySelectorAll('.modal-panel.confirm button')].find((b) => b.textContent === '취소').click();
    await flush();
    expect(refund).not.toHaveBeenCalled();
    expect($('.refund-send').disabled).toBe(false);
  });
});
