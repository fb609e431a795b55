import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountSwapBox, readPrice } from '../src/main/swap-box.js';

const HEX = '0200000001' + 'ab'.repeat(60);
const TXID = 'f0'.repeat(32);
const flush = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

afterEach(() => {
  document.body.innerHTML = '';
});

function box({ lock = { encrypted: false, unlocked: true }, answers = {}, password = 'pw', confirm = true } = {}) {
  const call = vi.fn(async (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    if (cmd === 'wallet_lock_state') return lock;
    if (cmd === 'unlock_for') return null;
    throw new Error(`unexpected ${cmd}`);
  });
  const askPassword = vi.fn(async () => password);
  const askConfirm = vi.fn(async () => confirm);
  const copy = vi.fn(async () => true);
  const onBought = vi.fn();
  const swap = mountSwapBox({ call, askPassword, askConfirm, copy, onBought });
  document.body.append(swap.card);
  const q = (sel) => swap.card.querySelector(sel);
  const type = (sel, value) => {
    q(sel).value = value;
    q(sel).dispatchEvent(new Event('input'));
  };
  const commands = () => call.mock.calls.map(([c]) => c);
  return { call, askPassword, askConfirm, copy, onBought, q, type, commands };
}

describe('the readiness line', () => {
  it('asks once per keystroke and keeps whichever answer arrives last', async () => {
    const pending = [];
    const b = box({ answers: { swap_ready: (args) => new Promise((resolve) => pending.push({ args, resolve })) } });
    for (const text of ['Z', 'ZU', 'ZUL']) b.type('#swap-asset', text);
    expect(pending.map((p) => p.args)).toEqual([
      { asset: 'Z', amount: 1 },
      { asset: 'ZU', amount: 1 },
      { asset: 'ZUL', amount: 1 },
    ]);
    pending[2].resolve({ ready: true, have: 1200 });
    await flush();
    pending[0].resolve({ ready: false, why: '그런 자산이 없습니다.' });
    await flush();
    expect(b.q('.swap-ready').textContent).toBe('그런 자산이 없습니다.');
    expect(b.q('.swap-ready').classList.contains('swap-warn')).toBe(true);
    expect(b.q('#swap-make-lot').hidden).toBe(false);
  });

  it('shows a ready lot with the balance and hides the lot button', async () => {
    const b = box({ answers: { swap_ready: () => ({ ready: true, have: 1200 }) } });
    b.type('#swap-asset', ' ZULTO ');
    await flush();
    expect(b.call).toHaveBeenCalledWith('swap_ready', { asset: 'ZULTO', amount: 1 });
    expect(b.q('.swap-ready').textContent).toBe('팔 준비가 됐습니다 — 가진 것 1,200');
    expect(b.q('#swap-make-lot').hidden).toBe(true);
  });

  it('empties the line without asking when the asset is cleared or the quantity is 0', async () => {
    const b = box({ answers: { swap_ready: () => ({ ready: false, why: '묶음이 없습니다.' }) } });
    b.type('#swap-asset', 'ZULTO');
    await flush();
    b.call.mockClear();
    b.type('#swap-amount', '0');
    expect(b.q('.swap-ready').textContent).toBe('');
    expect(b.q('#swap-make-lot').hidden).toBe(true);
    b.type('#swap-amount', '2');
    await flush();
    b.type('#swap-asset', '');
    expect(b.commands()).toEqual(['swap_ready']);
    expect(b.q('.swap-ready').textContent).toBe('');
  });
});

describe('the wallet-opening step', () => {
  it.each([
    ['an unencrypted wallet', { encrypted: false, unlocked: true }],
    ['a wallet already open', { encrypted: true, unlocked: true }],
  ])('never asks for the pass phrase of %s', async (_, lock) => {
    const b = box({ lock, answers: { swap_make_lot: () => ({ already: true }) } });
    b.type('#swap-asset', 'ZULTO');
    b.q('#swap-make-lot').click();
    await flush();
    expect(b.askPassword).not.toHaveBeenCalled();
    expect(b.call).toHaveBeenCalledWith('swap_make_lot', { asset: 'ZULTO', amount: 1, passphrase: null });
    expect(b.q('.swap-ready').textContent).toBe('이미 준비돼 있습니다');
  });

  it('opens a locked wallet for 60 seconds with the pass phrase, then signs without one', async () => {
    const b = box({ lock: { encrypted: true, unlocked: false, unlocked_until: 0 }, password: 'secret', answers: { swap_offer: () => ({ hex: HEX }) } });
    b.type('#swap-asset', 'ZULTO');
    b.q('#swap-make-offer').click();
    await flush();
    expect(b.askPassword).toHaveBeenCalledWith({ title: '지갑 암호', note: '제안에 서명하려면 지갑을 열어야 합니다.' });
    expect(b.commands()).toEqual(['swap_ready', 'wallet_lock_state', 'unlock_for', 'swap_offer']);
    expect(b.call).toHaveBeenCalledWith('unlock_for', { passphrase: 'secret', seconds: 60 });
    expect(b.call).toHaveBeenCalledWith('swap_offer', { asset: 'ZULTO', amount: 1, price: '100', passphrase: null });
  });

  it.each([
    ['cancelled', null],
    ['confirmed empty', ''],
  ])('calls nothing and shows nothing when the question is %s', async (_, password) => {
    const b = box({ lock: { encrypted: true, unlocked: false }, password, answers: { swap_offer: vi.fn() } });
    b.type('#swap-asset', 'ZULTO');
    b.q('#swap-make-offer').click();
    await flush();
    expect(b.commands()).toEqual(['swap_ready', 'wallet_lock_state']);
    expect(b.q('.swap-offer-area').textContent).toBe('');
  });

  it('ends the flow with a notice when the node refuses the pass phrase', async () => {
    const b = box({ lock: { encrypted: true, unlocked: false }, answers: { unlock_for: () => Promise.reject(new Error('암호가 맞지 않습니다.')) } });
    b.type('#swap-asset', 'ZULTO');
    b.q('#swap-make-offer').click();
    await flush();
    expect(b.askConfirm).toHaveBeenCalledWith({ title: '지갑을 열지 못했습니다', text: '암호가 맞지 않습니다.', confirm: '닫기', cancel: '취소' });
    expect(b.commands()).toEqual(['swap_ready', 'wallet_lock_state', 'unlock_for']);
  });
});

describe('making an offer', () => {
  it.each([['empty', ''], ['blank', '   ']])('says what to write, and where assets come from, when the asset is %s', async (_, typed) => {
    const b = box({ answers: { swap_offer: vi.fn() } });
    b.type('#swap-asset', typed);
    await flush();
    b.call.mockClear();
    b.q('#swap-make-offer').click();
    await flush();
    expect(b.q('.swap-offer-area').textContent).toBe('팔 자산의 이름을 위 칸에 적어 주세요. 이 지갑에 자산이 하나도 없다면 아직 팔 것이 없어요 — 자산은 「만들기」 화면에서 만들 수 있어요.');
    expect(b.commands()).toEqual([]);
  });

  it('shows the offer card from the fields and copies the text', async () => {
    const b = box({ answers: { swap_ready: () => ({ ready: true, have: 5 }), swap_offer: () => ({ hex: HEX }) } });
    b.type('#swap-asset', 'ZULTO');
    b.type('#swap-amount', '2');
    b.q('#swap-price').value = '12.5';
    b.q('#swap-make-offer').click();
    await flush();
    expect(b.call).toHaveBeenCalledWith('swap_offer', { asset: 'ZULTO', amount: 2, price: '12.5', passphrase: null });
    const card = b.q('.swap-offer-card');
    expect(card.querySelector('h3').textContent).toBe('제안을 만들었습니다');
    expect(card.textContent).toContain('ZULTO 2개');
    expect(card.textContent).toContain('12.5 RVN');
    expect(card.querySelector('textarea').value).toBe(HEX);
    b.q('#swap-copy').click();
    await flush();
    expect(b.copy).toHaveBeenCalledWith(HEX);
    expect(b.q('.swap-copied').textContent).toBe('복사했습니다');
  });

  it.each(['1e3', '0.123456789', '-5', '0', 'abc'])('sends the unreadable price %s as 0 and shows the refusal', async (typed) => {
    const b = box({ answers: { swap_ready: () => ({ ready: true, have: 5 }), swap_offer: (a) => (a.price === 0 ? Promise.reject(new Error('수량과 값은 0보다 커야 합니다.')) : { hex: HEX }) } });
    b.type('#swap-asset', 'ZULTO');
    b.q('#swap-price').value = typed;
    b.q('#swap-make-offer').click();
    await flush();
    expect(b.call.mock.calls.find(([c]) => c === 'swap_offer')[1].price).toBe(0);
    expect(b.q('.swap-offer-area').textContent).toBe('수량과 값은 0보다 커야 합니다.');
  });

  it('reads the decimal mark of the language', () => {
    expect([readPrice('1.5', 'ko'), readPrice('1,5', 'de'), readPrice('1.5', 'de'), readPrice('007.10', 'en')]).toEqual(['1.5', '1.5', 0, '7.1']);
  });
});

describe('buying from an offer', () => {
  const check = { ok: true, asset: 'ZULTO', amount: 3, price: 30, fee: 0.3, total: 30.3, each: 10 };

  async function looked(b, text = HEX) {
    b.q('#swap-pasted').value = `  ${text}\n`;
    b.q('#swap-look').click();
    await flush();
  }

  it('buys the text that was looked at, after a preview and a confirmation', async () => {
    const b = box({ answers: { swap_check: () => check, swap_take: (a) => (a.broadcast ? { txid: TXID } : { fee: 0.0012 }) } });
    await looked(b);
    expect(b.call).toHaveBeenCalledWith('swap_check', { hex: HEX });
    expect(b.q('.swap-check-card').textContent).toContain('ZULTO 3개');
    b.q('#swap-pasted').value = 'changed after looking';
    b.q('#swap-buy').click();
    await flush();
    expect(b.askConfirm).toHaveBeenCalledWith({
      title: '이대로 보낼까요?',
      text: 'ZULTO 3개를 받고 모두 30.3 RVN 을 냅니다 (파는 사람 30 · 개발비 0.3). 그 밖에 공개 장부 수수료 0.0012 RVN. 되돌릴 수 없습니다.',
      confirm: '네',
      cancel: '취소',
    });
    const takes = b.call.mock.calls.filter(([c]) => c === 'swap_take').map(([, a]) => a);
    expect(takes).toEqual([
      { hex: HEX, broadcast: false, passphrase: null },
      { hex: HEX, broadcast: true, passphrase: null },
    ]);
    expect(takes.every((a) => !('feeRate' in a))).toBe(true);
    expect(b.q('.swap-take-note').textContent).toBe(`보냈습니다 — ${TXID.slice(0, 20)}…`);
    expect(b.onBought).toHaveBeenCalled();
  });

  it('sends nothing when the confirmation is cancelled, and lets the owner press again', async () => {
    const b = box({ confirm: false, answers: { swap_check: () => check, swap_take: () => ({ fee: 0.001 }) } });
    await looked(b);
    b.q('#swap-buy').click();
    await flush();
    expect(b.call.mock.calls.filter(([c]) => c === 'swap_take').map(([, a]) => a.broadcast)).toEqual([false]);
    expect(b.q('.swap-take-note').textContent).toBe('');
    expect(b.q('#swap-buy')).not.toBeNull();
  });

  it('shows a refusing check without a buy button, and strips "SENT_UNKNOWN: " from failures', async () => {
    const b = box({ answers: { swap_check: () => ({ ok: false, why: '이미 팔린 제안입니다.' }) } });
    await looked(b);
    expect(b.q('.swap-check-area').textContent).toBe('이미 팔린 제안입니다.');
    expect(b.q('#swap-buy')).toBeNull();
    const c = box({ answers: { swap_check: () => check, swap_take: (a) => (a.broadcast ? Promise.reject(new Error('SENT_UNKNOWN: 노드가 답하지 않았습니다.')) : { fee: 0.001 }) } });
    await looked(c);
    c.q('#swap-buy').click();
    await flush();
    expect(c.q('.swap-take-note').textContent).toBe('노드가 답하지 않았습니다.');
    expect(c.q('.swap-take-note').classList.contains('swap-danger')).toBe(true);
  });

  it('does nothing for an empty offer text', async () => {
    const b = box();
    await looked(b, '   ');
    expect(b.commands()).toEqual([]);
  });
});

describe('the box', () => {
  it('starts closed and opens from its head', () => {
    const b = box();
    expect(b.q('.swap-body').hidden).toBe(true);
    b.q('#swap-toggle').click();
    expect(b.q('.swap-body').hidden).toBe(false);
    expect(b.q('#swap-toggle').textContent).toBe('맞교환 — 모르는 사람과도 안전하게 사고팔기');
  });
});
