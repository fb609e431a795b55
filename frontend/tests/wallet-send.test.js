import { afterEach, describe, expect, it, vi } from 'vitest';
import { BIG_SEND, createSendFlow, feeView, lastFourCheck, needsLastFour, parseAmount, sendCard, sendReady } from '../src/main/wallet-send.js';

const NEW = 'RHk3qLw9PzX8n2TfV6yJcM5bA7dGeU4sKr';
const PAID = 'RDxNx2W6H7L1m4wRz7qTbJ2pKv9sYc3eFa';
const TXID = 'ab'.repeat(32);
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function memoryStorage() {
  const data = {};
  return { getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => (data[k] = String(v)) };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the last four characters', () => {
  const unknown = { history: { known: false } };
  it.each([
    ['a paid address never asks', { preview: { history: { known: true } }, asset: 'SHOP', amount: 50000 }, false],
    ['an asset send to a new address', { preview: unknown, asset: 'SHOP', amount: 1 }, true],
    ['a coin send just under the line', { preview: unknown, asset: null, amount: BIG_SEND - 0.00000001 }, false],
    ['a coin send exactly on the line', { preview: unknown, asset: null, amount: BIG_SEND }, true],
    ['an unread history counts as never paid', { preview: { history: {} }, asset: null, amount: BIG_SEND }, true],
    ['an address the assistant filled in', { preview: { history: { known: true } }, asset: null, amount: 1, assisted: true }, true],
  ])('%s', (_, args, expected) => {
    expect(needsLastFour(args)).toBe(expected);
  });

  it.each([
    ['sKr', { ok: false, differs: false }],
    ['4sKr', { ok: true, differs: false }],
    ['4SKR', { ok: true, differs: false }],
    [' 4skr ', { ok: true, differs: false }],
    ['4sKx', { ok: false, differs: true }],
    ['U4sKr', { ok: false, differs: true }],
  ])('typed %j', (typed, expected) => {
    expect(lastFourCheck(NEW, typed)).toEqual(expected);
  });
});

describe('the fee line of a coin send', () => {
  it.each([
    ['priced', { ok: true, value: { fee: 0.0113, amount: 5, total: 5.0113, short: false } }, { kind: 'priced', fee: 0.0113, total: 5.0113 }],
    ['priced without a total', { ok: true, value: { fee: 0.5, amount: 5, short: false } }, { kind: 'priced', fee: 0.5, total: 5.5 }],
    ['a fee of 0', { ok: true, value: { fee: 0, amount: 5, total: 5, short: false } }, { kind: 'priced', fee: 0, total: 5 }],
    ['short', { ok: true, value: { fee: null, short: true, amount: 5 } }, { kind: 'short', text: '수수료까지 합치면 잔액이 모자라요. 금액을 조금 줄여 주세요.' }],
    ['the node was not asked', { ok: false, error: 'node down' }, { kind: 'failed', text: '이번 수수료를 노드에 묻지 못했어요.' }],
    ['no usable fee', { ok: true, value: { fee: 'x' } }, { kind: 'failed', text: '이번 수수료를 노드에 묻지 못했어요.' }],
  ])('%s', (_, answer, expected) => {
    expect(feeView(answer, 5)).toMatchObject(expected);
  });

  it('says the priced fee is only the node\'s estimate of now', () => {
    expect(feeView({ ok: true, value: { fee: 0.01, total: 1.01 } }, 1).text).toBe('노드가 지금 계산한 값이에요. 보낼 때 노드가 다시 계산해 아주 조금 다를 수 있어요.');
  });
});

describe('when the send button may be pressed', () => {
  const ok = { valid: true, enough: true };
  it.each([
    ['all fine', { preview: ok }, true],
    ['not enough held', { preview: { valid: true, enough: false } }, false],
    ['the fee makes it short', { preview: ok, fee: { kind: 'short' } }, false],
    ['the fee could not be asked', { preview: ok, fee: { kind: 'failed' } }, true],
    ['last four missing', { preview: ok, needsFour: true, four: { ok: false } }, false],
    ['last four typed', { preview: ok, needsFour: true, four: { ok: true } }, true],
    ['a send on its way', { preview: ok, busy: true }, false],
  ])('%s', (_, args, expected) => {
    expect(sendReady(args)).toBe(expected);
  });

  it.each([
    ['12.5', 12.5],
    ['30,000', 30000],
    ['.5', 0.5],
    ['0', NaN],
    ['1e3', NaN],
    ['-2', NaN],
    ['', NaN],
  ])('reads the amount %j', (text, expected) => {
    expect(parseAmount(text)).toBe(expected);
  });
});

describe('the send and its request id', () => {
  it('repeats a failed send with the same request id and acknowledges only after a send went through', async () => {
    const calls = [];
    let fail = true;
    const call = vi.fn(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'send_rvn' && fail) throw 'SENT_UNKNOWN: 노드가 답하지 않았습니다';
      return cmd === 'send_rvn' ? TXID : null;
    });
    const ids = ['id-1', 'id-2'];
    const flow = createSendFlow({ call, newId: () => ids.shift() });
    flow.review({ address: NEW, asset: null, amount: 5 });

    await expect(flow.send('')).rejects.toBe('SENT_UNKNOWN: 노드가 답하지 않았습니다');
    expect(calls.map(([cmd]) => cmd)).toEqual(['send_rvn']);
    expect(flow.reviewed.requestId).toBe('id-1');

    fail = false;
    const done = await flow.send('correct horse battery');
    expect(calls).toEqual([
      ['send_rvn', { toAddress: NEW, amount: 5, comment: null, passphrase: null, requestId: 'id-1' }],
      ['send_rvn', { toAddress: NEW, amount: 5, comment: null, passphrase: 'correct horse battery', requestId: 'id-1' }],
      ['send_ack', { requestId: 'id-1' }],
    ]);
    expect(done).toEqual({ address: NEW, asset: null, amount: 5, txid: TXID });
    expect(flow.reviewed).toBe(null);

    flow.review({ address: NEW, asset: 'SHOP', amount: 2 });
    await flow.send('');
    expect(calls.slice(3)).toEqual([
      ['send_asset', { asset: 'SHOP', qty: 2, toAddress: NEW, passphrase: null, requestId: 'id-2' }],
      ['send_ack', { requestId: 'id-2' }],
    ]);
  });

  it('shows a sent payment whose acknowledgement failed and acknowledges it before the next send, even after an edit', async () => {
    let ackFails = true;
    const seen = [];
    const call = vi.fn(async (cmd, args) => {
      seen.push([cmd, args.requestId]);
      if (cmd === 'send_ack' && ackFails) throw '잠시 뒤 다시';
      return cmd === 'send_rvn' ? TXID : null;
    });
    const ids = ['id-1', 'id-2'];
    const flow = createSendFlow({ call, newId: () => ids.shift() });
    flow.review({ address: NEW, asset: null, amount: 1 });
    // The money left: the page says so, whatever the acknowledgement answered.
    const done = await flow.send('');
    expect(done.txid).toBe(TXID);
    expect(flow.reviewed).toBe(null);
    expect(flow.unacknowledged).toEqual(['id-1']);

    // The owner edits the form and reviews another send.
    flow.drop();
    flow.review({ address: NEW, asset: null, amount: 2 });
    await flow.send('');
    expect(flow.unacknowledged).toEqual(['id-1', 'id-2']);

    ackFails = false;
    flow.review({ address: NEW, asset: null, amount: 3 });
    ids.push('id-3');
    await flow.send('');
    expect(seen).toEqual([
      ['send_rvn', 'id-1'],
      ['send_ack', 'id-1'],
      ['send_ack', 'id-1'],
      ['send_rvn', 'id-2'],
      ['send_ack', 'id-2'],
      ['send_ack', 'id-1'],
      ['send_ack', 'id-2'],
      ['send_rvn', 'id-3'],
      ['send_ack', 'id-3'],
    ]);
    expect(flow.unacknowledged).toEqual([]);
  });
});

describe('the send card', () => {
  // A fake program: preview, fee and send answers by address.
  function program({ send = async () => TXID, fee = { fee: 0.0113, amount: 1, total: 1.0113, short: false } } = {}) {
    return vi.fn(async (cmd, args) => {
      switch (cmd) {
        case 'list_assets':
          return [{ name: 'SHOP', amount: 10 }, { name: 'SHOP!', amount: 1 }];
        case 'preview_send':
          return {
            address: args.address, asset: args.asset, amount: args.amount,
            valid: args.address.startsWith('R'), is_mine: false,
            history: args.address === PAID ? { known: true, count: 2, last_time: 1700000000, last_amount: 120, label: '원두 가게' } : { known: false, count: 0, last_time: null, last_amount: null, label: null },
            held: args.asset ? 10 : 50000, enough: (args.asset ? 10 : 50000) >= args.amount, needs_rvn_for_fee: Boolean(args.asset),
          };
        case 'send_fee':
          return fee;
        case 'send_rvn':
        case 'send_asset':
          return send(cmd, args);
        default:
          return null;
      }
    });
  }

  async function mount(call, storage = memoryStorage()) {
    const view = sendCard({ call, storage, newId: () => 'req-1' });
    document.body.append(view.card);
    await view.load();
    return view;
  }

  async function review(view, { to, amount, asset = 'RVN' }) {
    const form = view.card.querySelector('#send-form');
    form.querySelector('#send-address').value = to;
    form.querySelector('#send-asset').value = asset;
    form.querySelector('#send-asset').dispatchEvent(new Event('change'));
    form.querySelector('#send-amount').value = String(amount);
    form.requestSubmit();
    await flush();
  }

  const sendBtn = (view) => view.card.querySelector('#send-confirm');
  const typeFour = async (view, text) => {
    const input = view.card.querySelector('#send-last4');
    input.value = text;
    input.dispatchEvent(new Event('input'));
  };

  it('offers only the held assets and never an ownership token', async () => {
    const view = await mount(program());
    expect([...view.card.querySelectorAll('#send-asset option')].map((o) => o.value)).toEqual(['RVN', 'SHOP', '']);
  });

  it('stops the review at an address the node calls invalid', async () => {
    const call = program();
    const view = await mount(call);
    await review(view, { to: 'xyz', amount: 1 });
    expect(view.card.querySelector('.send-note').textContent).toBe('이 공개 장부의 주소가 아닙니다. 한 글자라도 틀리면 이렇게 나옵니다.');
    expect(sendBtn(view)).toBe(null);
    expect(call).not.toHaveBeenCalledWith('send_fee', expect.anything());
  });

  it('asks an asset send to a new address for the last four characters and warns when they differ', async () => {
    const call = program();
    const view = await mount(call);
    await review(view, { to: NEW, amount: 2, asset: 'SHOP' });
    const text = view.card.querySelector('.send-review').textContent;
    expect(text).toContain('처음 보내는 주소예요. 주소 앞뒤 글자를 한 번 더 확인하세요');
    expect(text).toContain('자산을 보낼 때도 수수료는 RVN으로 나가요.');
    expect(call).not.toHaveBeenCalledWith('send_fee', expect.anything());
    expect(sendBtn(view).disabled).toBe(true);
    await typeFour(view, '4sKx');
    expect(view.card.querySelector('.send-four-box').textContent).toContain('원본과 다릅니다. 주소가 바뀌었을 수 있으니 보내지 마세요.');
    expect(sendBtn(view).disabled).toBe(true);
    await typeFour(view, '4SKR');
    expect(view.card.querySelector('.send-four-box').textContent).not.toContain('원본과 다릅니다');
    expect(sendBtn(view).disabled).toBe(false);
  });

  it('shows a paid address by its name and last payment, prices the fee and needs no last four', async () => {
    const view = await mount(program());
    await review(view, { to: PAID, amount: 1 });
    const box = view.card.querySelector('.send-review');
    expect(box.querySelector('.send-recipient-name').textContent).toBe('원두 가게');
    expect(box.querySelector('.send-history').textContent).toMatch(/^지난번 120 RVN · /);
    expect([...box.querySelectorAll('.fact dd')].map((d) => d.textContent)).toEqual(['1 RVN', '0.0113 RVN', '1.0113 RVN']);
    expect(box.querySelector('#send-last4')).toBe(null);
    expect(sendBtn(view).disabled).toBe(false);
  });

  it('keeps the button off for a coin send the fee makes short', async () => {
    const view = await mount(program({ fee: { fee: null, short: true, amount: 1 } }));
    await review(view, { to: PAID, amount: 1 });
    expect(view.card.querySelector('.send-fee').textContent).toBe('수수료까지 합치면 잔액이 모자라요. 금액을 조금 줄여 주세요.');
    expect(sendBtn(view).disabled).toBe(true);
  });

  it('shows a refusal, lets the owner press again with the same request id, and then shows the result', async () => {
    let refuse = true;
    const call = program({
      send: async () => {
        if (refuse) throw '소유권 토큰은 이 화면에서 보낼 수 없습니다. 넘기면 그 자산의 발행권이 영구히 넘어갑니다.';
        return TXID;
      },
    });
    const view = await mount(call);
    await review(view, { to: PAID, amount: 1 });
    sendBtn(view).click();
    await flush();
    expect(view.card.querySelector('.send-error').textContent).toBe('소유권 토큰은 이 화면에서 보낼 수 없습니다. 넘기면 그 자산의 발행권이 영구히 넘어갑니다.');
    expect(sendBtn(view).disabled).toBe(false);
    expect(call).not.toHaveBeenCalledWith('send_ack', expect.anything());

    refuse = false;
    sendBtn(view).click();
    await flush();
    const ids = call.mock.calls.filter(([cmd]) => cmd === 'send_rvn' || cmd === 'send_ack').map(([cmd, a]) => [cmd, a.requestId]);
    expect(ids).toEqual([['send_rvn', 'req-1'], ['send_rvn', 'req-1'], ['send_ack', 'req-1']]);
    const result = view.card.querySelector('.send-done');
    expect(result.querySelector('.send-txid').textContent).toBe(TXID);
    expect(view.card.querySelector('.send-review').childElementCount).toBe(0);
    // A named address is not offered for saving again.
    expect(result.querySelector('#send-save-name')).toBe(null);
  });

  it('offers to name a new address after the send and keeps the name for the next review', async () => {
    const storage = memoryStorage();
    const view = await mount(program(), storage);
    await review(view, { to: NEW, amount: 1 });
    sendBtn(view).click();
    await flush();
    view.card.querySelector('#send-save-name').value = '새 거래처';
    view.card.querySelector('.send-save').requestSubmit();
    await review(view, { to: NEW, amount: 1 });
    expect(view.card.querySelector('.send-recipient-name').textContent).toBe('새 거래처');
  });

  it('drops the review when the amount changes after it', async () => {
    const view = await mount(program());
    await review(view, { to: PAID, amount: 1 });
    const amount = view.card.querySelector('#send-amount');
    amount.value = '2';
    amount.dispatchEvent(new Event('input'));
    expect(sendBtn(view)).toBe(null);
    expect(view.flow.reviewed).toBe(null);
  });
});
