import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQuitFlow, watchCloseRequests, watchIdle } from '../src/main/quit.js';

// Answers by command name: a value, { fail: text } to refuse, or a function
// that gives either.
function fakeProgram(answers) {
  const calls = [];
  const call = vi.fn(async (cmd) => {
    calls.push(cmd);
    const answer = typeof answers[cmd] === 'function' ? answers[cmd]() : answers[cmd];
    if (answer && typeof answer === 'object' && 'fail' in answer) throw answer.fail;
    return answer;
  });
  return { call, calls };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
const button = (text) => [...document.querySelectorAll('.modal button')].find((b) => b.textContent === text);
const status = () => document.querySelector('.quit-status').textContent;
const detail = () => document.querySelector('.quit-detail').textContent;

let program;
let flow;
let answers;
let rest;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '';
  answers = {
    zibo_lifecycle_status: { lock: 'open', active: 0, tray: true },
    zibo_prepare_quit: { lock: 'locked' },
    zibo_finish_quit: null,
    zibo_cancel_quit: null,
    zibo_hide_main: null,
  };
  program = fakeProgram(answers);
  rest = vi.fn();
  flow = createQuitFlow({ call: program.call, reducedMotion: () => false, onRestChange: rest });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('close requests', () => {
  it('takes a request once right after listening and again on every event', async () => {
    let handler;
    const take = [false, true];
    const call = vi.fn(async () => take.shift());
    const onRequest = vi.fn();
    watchCloseRequests({ listen: (name, fn) => ((handler = name === 'zibo-close-requested' ? fn : handler), () => {}), call, onRequest });
    await settle();
    expect(call).toHaveBeenCalledWith('zibo_take_close_request');
    expect(onRequest).not.toHaveBeenCalled();
    handler(null);
    await settle();
    expect(call).toHaveBeenCalledTimes(2);
    expect(onRequest).toHaveBeenCalledTimes(1);
  });
});

describe('quit dialog', () => {
  it('reads the status and offers quitting once nothing is moving', async () => {
    flow.open();
    expect(status()).toBe('상태를 확인하고 있어요…');
    expect(button('종료').disabled).toBe(true);
    expect(button('트레이에 두기').hidden).toBe(true);
    await settle();
    expect(program.calls).toEqual(['zibo_lifecycle_status']);
    expect(status()).toBe('종료하면 지갑을 잠가요.');
    expect(button('종료').disabled).toBe(false);
    expect(button('트레이에 두기').hidden).toBe(false);
    expect(document.activeElement).toBe(button('계속 쓰기'));
  });

  it.each([
    ['a transfer in flight', { lock: 'locked', active: 1, tray: false }, '진행 중인 전송이 있어요. 끝난 뒤 종료해 주세요.', true],
    ['an unencrypted wallet', { lock: 'unencrypted', active: 0, tray: false }, '이 지갑에는 암호 잠금이 설정되지 않았어요.', false],
    ['an unknown lock', { lock: 'unknown', active: 0, tray: false }, '지갑 잠금을 확인하지 못했어요.', false],
    ['a failed status read', { fail: '노드에 닿지 못했습니다' }, '상태를 확인하지 못했어요. 잠시 뒤 다시 시도해 주세요.', true],
  ])('shows %s', async (_, answer, sentence, quitDisabled) => {
    answers.zibo_lifecycle_status = answer;
    flow.open();
    await settle();
    expect(status()).toBe(sentence);
    expect(button('종료').disabled).toBe(quitDisabled);
  });

  it('reads the status every second, one call at a time', async () => {
    let release;
    answers.zibo_lifecycle_status = () => new Promise((resolve) => (release = resolve));
    flow.open();
    vi.advanceTimersByTime(3000);
    await settle();
    expect(program.calls).toEqual(['zibo_lifecycle_status']);
    release({ lock: 'locked', active: 0, tray: false });
    await settle();
    vi.advanceTimersByTime(1000);
    await settle();
    expect(program.calls).toEqual(['zibo_lifecycle_status', 'zibo_lifecycle_status']);
  });

  it('ignores a second request while it is open', async () => {
    flow.open();
    flow.open();
    await settle();
    expect(program.calls).toEqual(['zibo_lifecycle_status']);
  });

  it('quits: prepares, waits the farewell, then finishes', async () => {
    flow.open();
    await settle();
    button('종료').click();
    expect(status()).toBe('지갑 잠금을 확인하고 있어요…');
    expect(['계속 쓰기', '트레이에 두기', '종료'].map((t) => button(t).disabled)).toEqual([true, true, true]);
    await settle();
    expect(status()).toBe('지갑이 잠겨 있어요.');
    expect(flow.state).toBe('farewell');
    vi.advanceTimersByTime(819);
    await settle();
    expect(program.calls).toEqual(['zibo_lifecycle_status', 'zibo_prepare_quit']);
    vi.advanceTimersByTime(1);
    await settle();
    expect(program.calls).toEqual(['zibo_lifecycle_status', 'zibo_prepare_quit', 'zibo_finish_quit']);
  });

  it.each([
    ['preparing', 'zibo_prepare_quit', '진행 중인 전송이 끝난 뒤 종료해 주세요.', ['zibo_lifecycle_status', 'zibo_prepare_quit', 'zibo_cancel_quit']],
    ['finishing', 'zibo_finish_quit', '종료 준비가 끝나지 않았어요.', ['zibo_lifecycle_status', 'zibo_prepare_quit', 'zibo_finish_quit', 'zibo_cancel_quit']],
  ])('after a refusal while %s: cancels, shows the refusal and pauses the status reads for 5 s', async (_, cmd, refusal, sequence) => {
    answers[cmd] = { fail: refusal };
    flow.open();
    await settle();
    button('종료').click();
    await settle();
    vi.advanceTimersByTime(820);
    await settle();
    expect(program.calls).toEqual(sequence);
    expect(status()).toBe('종료하지 못했어요. 전송과 지갑 잠금을 확인한 뒤 다시 시도해 주세요.');
    expect(detail()).toBe(refusal);
    expect(['계속 쓰기', '트레이에 두기', '종료'].map((t) => button(t).disabled)).toEqual([false, false, false]);
    program.calls.length = 0;
    vi.advanceTimersByTime(4000);
    await settle();
    expect(program.calls).toEqual([]);
    vi.advanceTimersByTime(2000);
    await settle();
    expect(program.calls).toContain('zibo_lifecycle_status');
  });

  it('keeps using: closes and lets go of any quit left half-way', async () => {
    flow.open();
    await settle();
    button('계속 쓰기').click();
    await settle();
    expect(document.querySelector('.modal').hidden).toBe(true);
    expect(program.calls).toEqual(['zibo_lifecycle_status', 'zibo_cancel_quit']);
  });

  it('moves to the tray and shows the rest screen', async () => {
    flow.open();
    await settle();
    button('트레이에 두기').click();
    await settle();
    expect(program.calls).toContain('zibo_hide_main');
    expect(flow.state).toBe('rest');
    expect(document.querySelector('.quit-title').textContent).toBe('잠시 쉬고 있어요');
    expect(rest).toHaveBeenLastCalledWith(true);
  });

  it('stays in the dialog when the tray is not there', async () => {
    answers.zibo_hide_main = { fail: '트레이를 사용할 수 없어요.' };
    flow.open();
    await settle();
    button('트레이에 두기').click();
    await settle();
    expect(flow.state).toBe('quit');
    expect(status()).toBe('트레이를 사용할 수 없어요.');
  });

  it('closes on Escape, except while the quit is being prepared', async () => {
    let release;
    answers.zibo_prepare_quit = () => new Promise((resolve) => (release = resolve));
    const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flow.open();
    await settle();
    button('종료').click();
    escape();
    expect(flow.state).toBe('preparing');
    release({ lock: 'locked' });
    await settle();
    const other = createQuitFlow({ call: program.call, reducedMotion: () => false });
    other.open();
    await settle();
    escape();
    expect(other.state).toBe('closed');
  });
});

describe('rest screen', () => {
  it('covers the page after 90 s without input and wakes on the next input, swallowing that click', async () => {
    const target = new EventTarget();
    watchIdle({ flow, target, doc: new EventTarget() });
    vi.advanceTimersByTime(85000);
    expect(flow.state).toBe('closed');
    vi.advanceTimersByTime(5000);
    expect(flow.state).toBe('rest');
    expect(rest).toHaveBeenLastCalledWith(true);
    expect(program.calls).toEqual([]);
    target.dispatchEvent(new Event('pointerdown'));
    expect(flow.state).toBe('waking');
    expect(document.querySelector('.quit-title').textContent).toBe('다시 만나 반가워요');
    const click = new Event('click', { cancelable: true });
    target.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    vi.advanceTimersByTime(550);
    expect(flow.state).toBe('closed');
    expect(rest).toHaveBeenLastCalledWith(false);
  });
});
