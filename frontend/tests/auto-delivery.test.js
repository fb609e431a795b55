import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTO_EVERY_MS, autoDeliveryView } from '../src/main/auto-delivery.js';

const BUYER = 'RBuy7Lt2Kp9Xq4Wm6Zn3Bd8Hs5Gf1Jc2Ek';
const CLAIM = { asset: 'BREAD', qty: 1, address: 'RPay1', deliver_to: BUYER, daily_cap: 5, rvn: 10 };
const SENT = { address: 'RPay1', asset: 'BREAD', qty: 1, to: BUYER, paid: 10, txid: 'ab'.repeat(32) };

const flush = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

// The program's side: `answers` maps a command to its answer (a function of
// the arguments, an Error to refuse, or a value).
function program(answers = {}) {
  const base = {
    wallet_lock_state: { encrypted: false, unlocked: true, unlocked_until: null },
    auto_enable: { on: true, encrypted: false },
    auto_disable: null,
    exposure: { rvn: 12.5, krw: 1250.4, armed: false },
    owner_tokens: [],
    pending_claims: { claims: [] },
    auto_fulfil: { sent: [], skipped: [] },
    mark_sent: { marked: 1 },
  };
  const table = { ...base, ...answers };
  return vi.fn(async (cmd, args) => {
    const a = table[cmd];
    const value = typeof a === 'function' ? await a(args) : a;
    if (value instanceof Error) throw value;
    if (value === undefined) throw new Error(`알 수 없는 명령: ${cmd}`);
    return value;
  });
}

function view(call, options = {}) {
  const dialogs = { promptPassword: vi.fn(async () => options.typed ?? null) };
  const v = autoDeliveryView({ call, dialogs, ...options });
  document.body.append(v.el);
  return { ...v, dialogs, toggle: v.el.querySelector('#auto-toggle') };
}

const called = (call, cmd) => call.mock.calls.filter(([c]) => c === cmd);

async function switchOn(v) {
  v.toggle.click();
  await flush();
}

describe('the switch', () => {
  it('asks for the pass phrase of a locked wallet, arms with it and starts cycling at once', async () => {
    const call = program({ wallet_lock_state: { encrypted: true, unlocked: false, unlocked_until: 0 }, auto_enable: { on: true, encrypted: true } });
    const v = view(call, { typed: 'my pass phrase' });
    await v.load();
    expect(v.toggle.textContent).toBe('자동 발송 켜기');
    await switchOn(v);

    expect(v.dialogs.promptPassword).toHaveBeenCalledWith({
      title: '지갑 암호',
      note: '자동 발송을 켜면 앱이 암호를 기억합니다.',
      lines: ['· 디스크에는 절대 저장하지 않습니다', '· 앱을 끄면 사라집니다', '· 이 컴퓨터를 쓸 수 있는 사람은 여전히 지갑을 쓸 수 있습니다'],
    });
    expect(called(call, 'auto_enable')).toEqual([['auto_enable', { passphrase: 'my pass phrase' }]]);
    expect(v.toggle.textContent).toBe('자동 발송 끄기');
    expect(called(call, 'pending_claims')).toHaveLength(1);
    const exposure = v.el.querySelector('[data-auto="exposure"]');
    expect(exposure.textContent).toBe('이 컴퓨터에 12.5 RVN (약 1,250원) 있습니다. 털리면 이만큼입니다.');
    expect(exposure.querySelector('b').textContent).toBe('12.5 RVN');
    v.stop();
  });

  it('leaves it off when the pass phrase prompt is cancelled, and asks nothing of an open wallet', async () => {
    const call = program({ wallet_lock_state: { encrypted: true, unlocked: false, unlocked_until: 0 } });
    const v = view(call, { typed: null });
    await switchOn(v);
    expect(called(call, 'auto_enable')).toHaveLength(0);
    expect(v.isOn()).toBe(false);

    const open = program({ wallet_lock_state: { encrypted: true, unlocked: true, unlocked_until: 99 } });
    const w = view(open);
    await switchOn(w);
    expect(w.dialogs.promptPassword).not.toHaveBeenCalled();
    expect(called(open, 'auto_enable')).toEqual([['auto_enable', { passphrase: '' }]]);
    expect(w.isOn()).toBe(true);
    w.stop();
  });

  it('shows a refusal in red and stays off', async () => {
    const refusal = '소유권 토큰이 이 컴퓨터에 있습니다 (BREAD!). 다른 지갑으로 옮긴 뒤에 켜 주세요';
    const call = program({ auto_enable: new Error(refusal) });
    const v = view(call);
    await switchOn(v);
    const shown = v.el.querySelector('.auto-enable-error');
    expect(shown.textContent).toBe(refusal);
    expect(shown.classList.contains('error')).toBe(true);
    expect(v.isOn()).toBe(false);
    expect(v.toggle.textContent).toBe('자동 발송 켜기');
    await vi.advanceTimersByTimeAsync(AUTO_EVERY_MS * 2);
    expect(called(call, 'pending_claims')).toHaveLength(0);
  });

  it('turning off stops the cycles and forgets the pass phrase', async () => {
    const call = program();
    const v = view(call);
    await switchOn(v);
    v.toggle.click();
    await flush();
    expect(called(call, 'auto_disable')).toHaveLength(1);
    expect(v.toggle.textContent).toBe('자동 발송 켜기');
    await vi.advanceTimersByTimeAsync(AUTO_EVERY_MS * 3);
    expect(called(call, 'pending_claims')).toHaveLength(1);
  });

  it('goes on cycling when the page opens while the program is still armed', async () => {
    const call = program({ exposure: { rvn: 3, krw: null, armed: true } });
    const v = view(call);
    await v.load();
    expect(v.isOn()).toBe(true);
    expect(v.el.querySelector('[data-auto="exposure"]').textContent).toBe('이 컴퓨터에 3 RVN 있습니다. 털리면 이만큼입니다.');
    await vi.advanceTimersByTimeAsync(AUTO_EVERY_MS);
    expect(called(call, 'pending_claims')).toHaveLength(1);
    v.stop();
  });
});

describe('the cycles', () => {
  it('start every 30 seconds without waiting for the one before', async () => {
    let calls = 0;
    const call = program({ pending_claims: { claims: [CLAIM] }, auto_fulfil: () => (++calls, new Promise(() => {})) });
    const v = view(call);
    await switchOn(v);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(AUTO_EVERY_MS - 1);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(AUTO_EVERY_MS);
    expect(calls).toBe(3);
    expect(AUTO_EVERY_MS).toBe(30000);
    v.stop();
  });

  it('hand the open claims over, report the sent ones and list what needs a person', async () => {
    const skipped = [
      { address: 'RPay2', asset: 'CAKE', why: '확인 대기', confirmations: 0, need: 1 },
      { address: 'RPay3', asset: 'MUG', why: '금액이 모자람', paid: 9, want: 10 },
    ];
    const call = program({ pending_claims: { claims: [CLAIM] }, auto_fulfil: { sent: [SENT], skipped } });
    const v = view(call);
    await switchOn(v);
    expect(called(call, 'auto_fulfil')).toEqual([['auto_fulfil', { offers: [CLAIM], minConf: 1, passphrase: null }]]);
    expect(called(call, 'mark_sent')).toEqual([['mark_sent', { addresses: ['RPay1'] }]]);
    const sent = v.el.querySelector('.auto-sent');
    expect(sent.querySelector('h3').textContent).toBe('자동으로 보냈습니다');
    expect([...sent.querySelectorAll('tbody td')].map((td) => td.textContent)).toEqual(['BREAD', '1', BUYER]);
    const person = v.el.querySelector('.auto-person');
    expect(person.querySelector('h3').textContent).toBe('사람이 봐야 하는 건');
    expect([...person.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['MUG — 금액이 모자람']);
    v.stop();
  });

  it('end without a delivery call when no claim is open, and show the locked-wallet warning of an answer', async () => {
    const call = program();
    const v = view(call);
    await switchOn(v);
    expect(called(call, 'auto_fulfil')).toHaveLength(0);
    v.stop();

    const locked = program({
      pending_claims: { claims: [CLAIM] },
      auto_fulfil: { sent: [], skipped: [], error: '지갑이 잠겨 있어 자동 발송을 하지 못했습니다.' },
    });
    const w = view(locked);
    await switchOn(w);
    expect(called(locked, 'mark_sent')).toHaveLength(0);
    expect(w.el.querySelector('.auto-warning').textContent).toBe('지갑이 잠겨 있어 자동 발송을 하지 못했습니다.');
    w.stop();
  });

  it('show a failed cycle with its reason and run the next as usual', async () => {
    let fail = true;
    const call = program({
      pending_claims: { claims: [CLAIM] },
      auto_fulfil: () => (fail ? new Error('listtransactions: 연결 실패') : { sent: [], skipped: [] }),
    });
    const v = view(call);
    await switchOn(v);
    const stopped = v.el.querySelector('[data-auto="stopped"]');
    expect(stopped.textContent).toBe('자동 발송이 이번 회전에 멈췄습니다listtransactions: 연결 실패노드·잠금·암호 상태를 확인하세요. 다음 회전에 다시 시도합니다.');
    fail = false;
    await vi.advanceTimersByTimeAsync(AUTO_EVERY_MS);
    expect(v.el.querySelector('[data-auto="stopped"]')).toBeNull();
    v.stop();
  });
});

describe('the web-order pass of a cycle', () => {
  const ITEM = { id: 'w1', asset: 'MUG', qty: 1, to: BUYER, order_addr: 'RShop', paid_rvn: 5, payment_txid: 'cd'.repeat(32), payment_vout: 0 };

  it.each([
    ['not armed', { sent: [], skipped: [], armed: false }],
    ['a program without the command', undefined],
  ])('stays calm when %s', async (_, answer) => {
    const call = program({ pending_claims: { claims: [CLAIM] }, auto_deliver_web: answer });
    const v = view(call, { listWebOrders: async () => [ITEM] });
    await switchOn(v);
    expect(v.el.querySelector('.auto-web').textContent).toBe('웹 주문 자동 발송은 지금 쉬고 있습니다.');
    expect(called(call, 'retry_remote_completions')).toHaveLength(0);
    v.stop();
  });

  it('runs in a cycle without open claims too', async () => {
    const call = program({ auto_deliver_web: { sent: [], skipped: [], armed: true } });
    const v = view(call, { listWebOrders: async () => [ITEM] });
    await switchOn(v);
    expect(called(call, 'auto_fulfil')).toHaveLength(0);
    expect(called(call, 'auto_deliver_web')).toEqual([['auto_deliver_web', { items: [ITEM], dailyCap: 200 }]]);
    v.stop();
  });

  it('reports pending completions and what needs a person', async () => {
    const call = program({
      pending_claims: { claims: [CLAIM] },
      auto_deliver_web: { sent: [], skipped: [{ id: 'w1', why: '오늘 한도를 넘었습니다' }], armed: true },
      retry_remote_completions: { pending: 1, completed: 0 },
    });
    const v = view(call, { listWebOrders: async () => [ITEM], webToken: () => 'key' });
    await switchOn(v);
    expect(called(call, 'auto_deliver_web')).toEqual([['auto_deliver_web', { items: [ITEM], dailyCap: 200 }]]);
    expect(called(call, 'retry_remote_completions')).toEqual([['retry_remote_completions', { token: 'key' }]]);
    const web = v.el.querySelector('.auto-web');
    expect(web.querySelector('.notice').textContent).toBe('전달 결과 또는 노드 완료 기록 확인 대기 중입니다. 자산을 다시 보내지 않습니다.');
    expect(web.querySelector('h3').textContent).toBe('사람이 봐야 하는 것');
    expect(web.querySelector('li').textContent).toBe('w1 — 오늘 한도를 넘었습니다');
    v.stop();
  });
});

describe('the web-order pass with the key kept by the program', () => {
  it('asks the report run with an empty token, so the program uses the key it keeps', async () => {
    const ITEM = { id: 'w1', asset: 'MUG', qty: 1, to: BUYER, order_addr: 'RShop', paid_rvn: 5, payment_txid: 'cd'.repeat(32), payment_vout: 0 };
    const call = program({
      pending_claims: { claims: [CLAIM] },
      auto_deliver_web: { sent: [], skipped: [], armed: true },
      retry_remote_completions: { pending: 0, completed: 1 },
    });
    const v = view(call, { listWebOrders: async () => [ITEM], webToken: () => '' });
    await switchOn(v);
    expect(called(call, 'retry_remote_completions')).toEqual([['retry_remote_completions', { token: '' }]]);
    v.stop();
  });
});

describe('ownership tokens', () => {
  it('warn with their names and offer to move them', async () => {
    const call = program({ owner_tokens: ['BREAD!', 'CAKE!'] });
    const v = view(call);
    await v.load();
    const warning = v.el.querySelector('[data-auto="tokens"]');
    expect(warning.querySelector('p').textContent).toBe('소유권 토큰이 이 컴퓨터에 있습니다 — BREAD!, CAKE!');
    expect(warning.querySelector('button').textContent).toBe('주인 자격 옮기기');

    const none = program();
    const w = view(none);
    await w.load();
    expect(w.el.querySelector('[data-auto="tokens"]')).toBeNull();
  });
});
