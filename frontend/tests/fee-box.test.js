import { afterEach, describe, expect, it, vi } from 'vitest';
import { feeBox, feeBoxState, feePayButton } from '../src/main/fee-box.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

const status = (over = {}) => ({ owed: 0.5, sent_total: 1.25, count: 3, rate: 0.01, address: 'RXqJ7yzC2Tz6Mr1mLmGGw8vGd5jcTBEWZm', ready: true, last_sent: null, ...over });

describe('what the developer-fee box shows', () => {
  it.each([
    ['shown with an address built in though nothing is owed or was ever sent', { owed: 0, sent_total: 0 }, { hidden: false, canPay: false, why: ['아직 보낼 만큼 쌓이지 않았습니다.'] }],
    ['hidden without an address while nothing is owed or was ever sent', { owed: 0, sent_total: 0, ready: false }, { hidden: true, canPay: false }],
    ['shown once something was sent, nothing left to pay', { owed: 0, sent_total: 2 }, { hidden: false, canPay: false, why: ['아직 보낼 만큼 쌓이지 않았습니다.'] }],
    ['just below a hundredth', { owed: 0.00999999 }, { hidden: false, canPay: false, why: ['아직 보낼 만큼 쌓이지 않았습니다.'] }],
    ['a hundredth is enough', { owed: 0.01, count: 7 }, { hidden: false, canPay: true, why: ['{0}건에서 쌓였습니다.', 7] }],
    ['no address built in', { ready: false }, { hidden: false, canPay: false, why: ['보낼 주소가 아직 정해지지 않았습니다.'] }],
    ['odd figures read as nothing', { owed: '1', sent_total: null, ready: 'yes' }, { hidden: true, canPay: false, why: ['보낼 주소가 아직 정해지지 않았습니다.'] }],
  ])('%s', (_, over, expected) => {
    expect(feeBoxState(status(over))).toMatchObject(expected);
  });

  it('reads a missing answer as an empty, hidden box', () => {
    expect(feeBoxState(null)).toMatchObject({ hidden: true, canPay: false, last: null });
  });
});

describe('the developer-fee box', () => {
  async function mount(call) {
    const view = feeBox({ call });
    document.body.append(view.group);
    await view.load();
    return view;
  }
  const button = () => document.querySelector('#fee-box-pay');
  const text = (sel) => document.querySelector(sel)?.textContent ?? '';

  it.each([
    ['with an address built in', { owed: 0, sent_total: 0 }, '손님 결제에서 아주 적은 개발비가 만든 사람에게 가요. 얼마가 쌓였고 얼마를 보냈는지는 아래에서 봐요.', false],
    ['without one', { owed: 0, sent_total: 0, ready: false, address: '' }, '이 프로그램에는 개발비를 받을 주소가 들어 있지 않아 개발비를 걷지 않습니다.', true],
  ])('gives the pane one true sentence on the fee %s', async (_, over, sentence, hidden) => {
    const view = await mount(vi.fn(async () => status(over)));
    expect(view.lead.textContent).toBe(sentence);
    expect(document.querySelector('.fee-box').hidden).toBe(hidden);
  });

  it('shows the amounts, the last payment and a send button', async () => {
    const at = Math.floor(Date.now() / 1000) - 7200;
    await mount(vi.fn(async () => status({ last_sent: { sent: 0.75, txid: 'ab'.repeat(32), at } })));
    expect(text('.fee-box-owed')).toBe('0.5 RVN');
    expect(text('.fee-box-sent')).toBe('1.25 RVN');
    expect(text('.fee-box-last')).toContain('0.75 RVN');
    expect(text('.fee-box-last')).toContain('abababab…ababab');
    expect(text('.fee-box-why')).toBe('3건에서 쌓였습니다.');
    expect(button().disabled).toBe(false);
    expect(document.querySelector('.fee-box').hidden).toBe(false);
  });

  it('says when nothing was sent yet and keeps the button off below a hundredth', async () => {
    await mount(vi.fn(async () => status({ owed: 0.005, sent_total: 0 })));
    expect(text('.fee-box-last')).toBe('아직 보낸 적이 없습니다.');
    expect(text('.fee-box-why')).toBe('아직 보낼 만큼 쌓이지 않았습니다.');
    expect(button().disabled).toBe(true);
  });

  it('sends, says what was sent and shows the status afresh', async () => {
    let owed = 0.5;
    let release;
    const call = vi.fn(async (cmd) => {
      if (cmd === 'fee_owed') return status({ owed });
      if (cmd === 'fee_pay') {
        await new Promise((resolve) => (release = resolve));
        owed = 0;
        return { txid: 'cd'.repeat(32), sent: 0.5, left: 0 };
      }
      return null;
    });
    await mount(call);
    button().click();
    await flush();
    expect(button().disabled).toBe(true);
    expect(button().textContent).toBe('보내는 중…');
    release();
    await flush();
    expect(text('.fee-box-note')).toBe('보냈습니다 — 0.5 RVN');
    expect(text('.fee-box-owed')).toBe('0 RVN');
    expect(button().textContent).toBe('개발비 보내기');
    expect(button().disabled).toBe(true);
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['fee_owed', 'fee_pay', 'fee_owed']);
  });

  it('shows a refusal unchanged and keeps the button for another try', async () => {
    const refusal = '이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.';
    const call = vi.fn(async (cmd) => {
      if (cmd === 'fee_owed') return status();
      throw refusal;
    });
    await mount(call);
    button().click();
    await flush();
    expect(text('.fee-box-note')).toBe(refusal);
    expect(document.querySelector('.fee-box-note').classList.contains('error')).toBe(true);
    expect(button().disabled).toBe(false);
  });

  it('shows a status it cannot read, with a way to try again', async () => {
    let fail = true;
    const call = vi.fn(async () => {
      if (fail) throw '개발비 장부를 확인할 수 없습니다.';
      return status();
    });
    await mount(call);
    expect(document.querySelector('.fee-box').hidden).toBe(false);
    expect(text('.state-error')).toContain('개발비 장부를 확인할 수 없습니다.');
    expect(button().disabled).toBe(true);
    fail = false;
    document.querySelector('.state-error button').click();
    await flush();
    expect(text('.fee-box-owed')).toBe('0.5 RVN');
  });
});

describe('the start page send button', () => {
  const money = (owed) => ({ ok: true, value: { node: { ok: true, blocks: 1, behind: 0, why: '' }, wallet: { state: 'unlocked', rvn: 1 }, our_share: { owed, sent_total: 0, count: 1, last_at: null, why: '걷히고 있습니다.' }, songs: [] } });

  it.each([
    [0.00999999, false],
    [0.01, true],
    [3, true],
  ])('with %s RVN owed shows the button: %s', async (owed, shown) => {
    const { renderMoney } = await import('../src/main/home-shop.js');
    const el = document.createElement('div');
    renderMoney(el, money(owed), () => {}, feePayButton({ call: vi.fn() }));
    expect(el.querySelector('.money-share .fee-pay-btn') !== null).toBe(shown);
  });

  it('keeps what the last payment said when the card is drawn again', async () => {
    const { renderMoney } = await import('../src/main/home-shop.js');
    const el = document.createElement('div');
    document.body.append(el);
    let owed = 0.5;
    const call = vi.fn(async (cmd) => {
      if (cmd === 'fee_pay') {
        owed = 0;
        return { txid: 'ef'.repeat(32), sent: 0.5, left: 0 };
      }
      return null;
    });
    const pay = feePayButton({ call, onDone: () => renderMoney(el, money(owed), () => {}, pay) });
    renderMoney(el, money(owed), () => {}, pay);
    el.querySelector('.fee-pay-btn').click();
    await flush();
    expect(el.querySelector('.fee-pay-btn')).toBeNull();
    expect(el.querySelector('.fee-pay-note').textContent).toBe('보냈습니다 — 0.5 RVN');
  });
});
