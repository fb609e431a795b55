import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkPositions, openSeedWords, wrongPositions } from '../src/main/seed-words.js';

const WORDS = ['abandon', 'ability', 'able', 'about', 'above', 'absent', 'absorb', 'abstract', 'absurd', 'abuse', 'access', 'accident'];
const q = (sel) => document.querySelector(sel);
const button = (label) => [...document.querySelectorAll('.modal button')].find((b) => b.textContent === label);

afterEach(() => {
  document.querySelectorAll('.modal').forEach((m) => m.remove());
  vi.useRealTimers();
});

describe('which words are asked back', () => {
  it.each([
    [12, [2, 6, 10]],
    [24, [2, 6, 10]],
    [10, [2, 6, 10]],
    [9, [1, 5, 9]],
    [3, [1, 2, 3]],
    [1, [1]],
  ])('%i words', (count, positions) => {
    expect(checkPositions(count)).toEqual(positions);
  });

  it('ignores case, compatibility forms and outer blanks, and names the wrong positions', () => {
    expect(wrongPositions(WORDS, [2, 6, 10], [' ABILITY ', 'ａｂｓｅｎｔ', 'abuse'])).toEqual([]);
    expect(wrongPositions(WORDS, [2, 6, 10], ['ability', 'absorb', 'abus'])).toEqual([6, 10]);
  });
});

function program(overrides = {}) {
  const answers = {
    encryption_state: { encrypted: true },
    reveal_seed: { words: WORDS, has_extra_passphrase: false },
    ...overrides,
  };
  return vi.fn(async (cmd, args) => {
    const a = answers[cmd];
    if (typeof a === 'function') return a(args);
    if (a instanceof Error) throw a.message;
    return a;
  });
}

async function reveal(call) {
  openSeedWords({ call });
  await vi.advanceTimersByTimeAsync(0);
  q('.seed-pass input').value = 'wallet pass';
  button('단어 보기').click();
  await vi.advanceTimersByTimeAsync(0);
}

describe('the recovery-word dialog', () => {
  it('says on this desktop that screen capture cannot be blocked', async () => {
    vi.useFakeTimers();
    openSeedWords({ call: program() });
    await vi.advanceTimersByTimeAsync(0);
    expect(q('.seed-capture').textContent).toContain('화면 캡처를 막을 수 없어요');
  });

  it('refuses a wallet without words', async () => {
    vi.useFakeTimers();
    await reveal(program({ reveal_seed: { words: [], has_extra_passphrase: false } }));
    expect(q('.seed-pass .setting-note').textContent).toBe('이 지갑에는 복구 단어가 없습니다.');
    expect(q('.seed-grid')).toBe(null);
  });

  it('shows the words, blocks copying, and hides them after 180 seconds', async () => {
    vi.useFakeTimers();
    const call = program({ reveal_seed: { words: WORDS, has_extra_passphrase: true } });
    await reveal(call);
    expect(call.mock.calls.find(([c]) => c === 'reveal_seed')[1]).toEqual({ passphrase: 'wallet pass' });
    expect([...document.querySelectorAll('.seed-text')].map((w) => w.textContent)).toEqual(WORDS);
    expect(q('.modal').textContent).toContain('추가 암호');
    const copy = new Event('copy', { cancelable: true, bubbles: true });
    q('.seed-text').dispatchEvent(copy);
    expect(copy.defaultPrevented).toBe(true);
    expect(q('.seed-refused').textContent).toBe('복사하지 마세요. 종이에 손으로 적어 주세요.');
    for (const type of ['cut', 'contextmenu', 'dragstart']) {
      const e = new Event(type, { cancelable: true, bubbles: true });
      q('.seed-grid').dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
    expect(q('.seed-count').textContent).toBe('180초 뒤에 단어를 저절로 가려요');
    await vi.advanceTimersByTimeAsync(179_000);
    expect(q('.seed-grid')).not.toBe(null);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(q('.seed-grid')).toBe(null);
    expect(q('.seed-pass').textContent).toContain('시간이 지나 단어를 가렸어요. 다시 보려면 지갑 암호를 넣어 주세요.');
  });

  it('asks for words 2, 6 and 10 of twelve and shows the words again on a mismatch', async () => {
    vi.useFakeTimers();
    await reveal(program());
    button('다 적었어요').click();
    const inputs = [...document.querySelectorAll('.seed-check input')];
    expect([...document.querySelectorAll('.seed-ask span')].map((s) => s.textContent)).toEqual(['2번째 단어', '6번째 단어', '10번째 단어']);
    inputs[0].value = 'ability';
    inputs[1].value = 'absorb';
    inputs[2].value = 'abuse';
    button('확인').click();
    expect(q('.seed-grid')).not.toBe(null);
    expect(q('.modal .notice.warn').textContent).toContain('6번째 단어가 다릅니다');
    button('다 적었어요').click();
    const again = [...document.querySelectorAll('.seed-check input')];
    ['Ability', 'absent ', 'ABUSE'].forEach((w, i) => (again[i].value = w));
    button('확인').click();
    expect(q('.seed-grid')).toBe(null);
    expect(q('.modal').textContent).toContain('맞게 적으셨어요');
  });

  // The states the node's wallet answers in turn while it takes the pass
  // phrase, ends itself and is started again.
  function node(states) {
    return () => {
      const s = states.length > 1 ? states.shift() : states[0];
      if (s instanceof Error) throw s.message;
      return s;
    };
  }
  const off = new Error('노드가 꺼져 있습니다.');

  it('says why before setting a pass phrase on a wallet without one, then waits for the node', async () => {
    vi.useFakeTimers();
    const call = program({ encryption_state: { encrypted: false }, wallet_lock_state: node([off, { encrypted: true }]) });
    const pass = vi.fn(async () => ({ mode: 'new', backupSet: true, sure: true }));
    openSeedWords({ call, pass });
    await vi.advanceTimersByTimeAsync(0);
    expect(pass).not.toHaveBeenCalled();
    expect(q('.seed-why-head').textContent).toBe('이 지갑에는 아직 암호가 없어요.');
    button('암호 걸기').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(pass).toHaveBeenCalledTimes(1);
    expect(q('.modal').textContent).toContain('노드가 다시 켜지기를 기다리는 중…');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(q('.seed-pass')).not.toBe(null);
  });

  it('starts the node itself once it has ended, and asks for the new pass phrase', async () => {
    vi.useFakeTimers();
    const call = program({ encryption_state: { encrypted: false }, wallet_lock_state: node([{ encrypted: true }, off, { encrypted: true }]) });
    const starter = { start: vi.fn(async () => ({ started: true, up: true, text: '노드가 켜졌어요.' })), subscribe: () => () => {} };
    openSeedWords({ call, pass: async () => ({ mode: 'new', backupSet: true, sure: true }), starter });
    await vi.advanceTimersByTimeAsync(0);
    button('암호 걸기').click();
    await vi.advanceTimersByTimeAsync(0);
    // Still answering: no start yet.
    expect(starter.start).not.toHaveBeenCalled();
    expect(q('.seed-wait').textContent).toBe('노드가 암호를 받고 꺼지는 중…');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(starter.start).toHaveBeenCalledTimes(1);
    expect(q('.seed-pass .setting-note').textContent).toBe('노드가 다시 켜졌어요. 방금 건 지갑 암호를 넣어 주세요.');
  });

  it('says why a start failed and starts again when asked', async () => {
    vi.useFakeTimers();
    const call = program({ encryption_state: { encrypted: false }, wallet_lock_state: node([off, { encrypted: true }]) });
    const outcomes = [{ started: false, up: false, text: '이 컴퓨터에서 노드 프로그램을 찾지 못했어요.' }, { started: true, up: true, text: '노드가 켜졌어요.' }];
    const starter = { start: vi.fn(async () => outcomes.shift()), subscribe: () => () => {} };
    openSeedWords({ call, pass: async () => ({ mode: 'new', backupSet: true, sure: true }), starter });
    await vi.advanceTimersByTimeAsync(0);
    button('암호 걸기').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(q('.seed-start-failed').textContent).toBe('이 컴퓨터에서 노드 프로그램을 찾지 못했어요.');
    button('노드 켜기').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(starter.start).toHaveBeenCalledTimes(2);
    expect(q('.seed-pass')).not.toBe(null);
  });
});
