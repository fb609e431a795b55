import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SWEEP_EVERY_MS, startSweepTimer, sweepNotice } from '../src/main/sweep-timer.js';

const VAULT = 'RVau7Lt2Kp9Xq4Wm6Zn3Bd8Hs5Gf1Jc2Ek';
const SAY = '지갑이 잠겨 있어 옮기지 못하고 있습니다.' + ' '.repeat(25) + '「이 컴퓨터」에서 자동 발송을 켜면 그때 넣은 암호로 같이 옮깁니다.';
const SENT = { swept: true, amount: 1234.56789012, to: VAULT, txid: 'ab'.repeat(32), kept: 20 };
const LOCKED = { swept: false, why: 'locked', say: SAY, would_move: 1234.5 };

let timers = [];
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  timers.forEach((t) => t.stop());
  timers = [];
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function start(answers) {
  const slot = document.createElement('div');
  document.body.append(slot);
  const queue = [...answers];
  const call = vi.fn(() => {
    const next = queue.length > 1 ? queue.shift() : queue[0];
    return typeof next === 'function' ? next() : next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  });
  const timer = startSweepTimer({ call, slot });
  timers.push(timer);
  return { call, slot };
}

describe('what a pass shows', () => {
  it.each([
    ['coins moved', SENT, 'sent'],
    ['the wallet is locked', LOCKED, 'locked'],
    ['off', { swept: false, why: '꺼져 있습니다' }, null],
    ['below the threshold', { swept: false, why: '아직 기준에 못 미칩니다', balance: 3, above: 500 }, null],
    ['paused', { swept: false, why: '발행 준비 중이라 잠시 멈춰 있습니다' }, null],
    ['nonsense', 'locked', null],
  ])('%s', (_, answer, kind) => {
    expect(sweepNotice(answer)?.kind ?? null).toBe(kind);
  });
});

describe('the sweep timer', () => {
  it('passes once at start with no pass phrase, then every 300 seconds', async () => {
    const { call } = start([{ swept: false, why: '꺼져 있습니다' }]);
    expect(call).toHaveBeenCalledTimes(1);
    expect(call).toHaveBeenCalledWith('sweep_run', {});
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS - 1000);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(call).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS);
    expect(call).toHaveBeenCalledTimes(3);
    expect(SWEEP_EVERY_MS).toBe(300000);
  });

  it('never starts a pass while the last one is still waiting on the node', async () => {
    let answer;
    const slow = () => new Promise((resolve) => (answer = resolve));
    const { call } = start([slow, { swept: false, why: '꺼져 있습니다' }]);
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS * 2);
    expect(call).toHaveBeenCalledTimes(1);
    answer({ swept: false, why: '꺼져 있습니다' });
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS);
    expect(call).toHaveBeenCalledTimes(2);
  });

  it('shows moved coins as a card with the amount, the vault address and what was left', async () => {
    const { slot } = start([SENT]);
    await vi.advanceTimersByTimeAsync(0);
    const card = slot.querySelector('[data-sweep="sent"]');
    expect(card.querySelector('.card-title').textContent).toBe('매출을 옮겼습니다');
    expect([...card.querySelectorAll('.fact dd')].map((d) => d.textContent)).toEqual(['1,234.56789012 RVN', '20 RVN', VAULT]);
    card.querySelector('.sweep-close').click();
    expect(slot.querySelector('[data-sweep]')).toBe(null);
  });

  it('shows the locked sentence with the waiting amount, and keeps it closed once closed', async () => {
    const { slot } = start([LOCKED]);
    await vi.advanceTimersByTimeAsync(0);
    const notice = slot.querySelector('[data-sweep="locked"]');
    expect(notice.querySelector('.sweep-say').textContent).toBe('지갑이 잠겨 있어 옮기지 못하고 있습니다. 「이 컴퓨터」에서 자동 발송을 켜면 그때 넣은 암호로 같이 옮깁니다.');
    expect(notice.querySelector('.sweep-waiting').textContent).toBe('옮기려고 기다리는 금액: 1,234.5 RVN');
    notice.querySelector('.sweep-close').click();
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS);
    expect(slot.querySelector('[data-sweep="locked"]')).toBe(null);
  });

  it('says nothing for other refusals and keeps an unread card', async () => {
    const { slot, call } = start([SENT, { swept: false, why: '아직 기준에 못 미칩니다', balance: 3, above: 500 }]);
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS);
    expect(call).toHaveBeenCalledTimes(2);
    expect(slot.querySelectorAll('[data-sweep]').length).toBe(1);
    expect(slot.querySelector('[data-sweep="sent"]')).not.toBe(null);
  });

  it('keeps a failed or unknown pass on the page until a pass moves the takings', async () => {
    const unknown = 'SENT_UNKNOWN: 노드가 180초 안에 답하지 않았어요 (sendtoaddress). 보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요. 같은 것을 다시 보내지 마세요.';
    const { slot, call } = start([
      new Error('노드에 닿지 못했습니다 (http://127.0.0.1:8766): Connection refused'),
      () => Promise.reject(unknown),
      { swept: false, why: '아직 기준에 못 미칩니다', balance: 3, above: 500 },
      LOCKED,
      SENT,
    ]);
    await vi.advanceTimersByTimeAsync(0);
    const failed = () => slot.querySelector('[data-sweep="failed"]');
    expect(failed().textContent).toContain('매출을 옮기지 못했습니다');
    expect(failed().querySelector('.sweep-error').textContent).toBe('노드에 닿지 못했습니다 (http://127.0.0.1:8766): Connection refused');

    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS);
    expect(failed().querySelector('.sweep-error').textContent).toBe(unknown);
    expect(slot.querySelectorAll('[data-sweep="failed"]').length).toBe(1);
    // Refusals and the locked wallet do not take it away.
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS * 2);
    expect(call).toHaveBeenCalledTimes(4);
    expect(failed()).not.toBe(null);
    expect(slot.querySelector('[data-sweep="locked"]')).not.toBe(null);

    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS);
    expect(failed()).toBe(null);
    expect(slot.querySelector('[data-sweep="sent"]')).not.toBe(null);
  });

  it('clears the locked sentence once a pass moved the coins', async () => {
    const { slot } = start([LOCKED, SENT]);
    await vi.advanceTimersByTimeAsync(0);
    expect(slot.querySelector('[data-sweep="locked"]')).not.toBe(null);
    await vi.advanceTimersByTimeAsync(SWEEP_EVERY_MS);
    expect(slot.querySelector('[data-sweep="locked"]')).toBe(null);
    expect(slot.querySelector('[data-sweep="sent"]')).not.toBe(null);
  });
});
