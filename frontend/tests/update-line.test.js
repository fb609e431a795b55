import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountUpdateLine } from '../src/main/update-line.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
});

function mount(answers) {
  document.body.innerHTML = '<button class="version-line">버전 0.1.0</button><div class="update-line" hidden></div>';
  const call = vi.fn(async (cmd) => {
    const a = typeof answers[cmd] === 'function' ? answers[cmd]() : answers[cmd];
    if (a instanceof Error) throw a.message;
    return a;
  });
  mountUpdateLine({ button: document.querySelector('.version-line'), line: document.querySelector('.update-line'), call });
  return call;
}

const line = () => document.querySelector('.update-line');
const RELEASE = { current: '0.1.0', latest: '0.2.0', available: true, allowed: true, floor: '0.1.0', notes: '주문 화면이 빨라졌어요', url: 'https://example.test/0.2.0' };

describe('the update line', () => {
  it('shows that it is checking from the start, then what it found, and checks again when the version is pressed', async () => {
    let answer;
    const call = mount({ check_update: () => new Promise((resolve) => (answer = resolve)) });
    expect(line().hidden).toBe(false);
    expect(line().querySelector('.update-text').textContent).toBe('새 판을 확인하는 중…');
    expect(document.querySelector('.version-line').disabled).toBe(true);
    answer({ ...RELEASE, latest: '0.1.0', available: false });
    await flush();
    expect(line().querySelector('.update-text').textContent).toBe('지금 판 0.1.0이 가장 새 판이에요.');
    document.querySelector('.version-line').click();
    expect(line().querySelector('.update-text').textContent).toBe('새 판을 확인하는 중…');
    answer(RELEASE);
    await flush();
    expect(line().querySelector('.update-text').textContent).toBe('새 판 0.2.0이 나왔어요.');
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['check_update', 'check_update']);
  });

  it('names a newer release and shows the installer refusal as the program words it', async () => {
    const refusal = '이 컴퓨터에서는 업데이트를 직접 설치할 수 없어요. 새 판을 내려받아 설치해 주세요.';
    const call = mount({ check_update: RELEASE, install_update: new Error(refusal) });
    await flush();
    document.querySelector('.version-line').click();
    await flush();
    expect(line().hidden).toBe(false);
    expect(line().querySelector('.update-text').textContent).toBe('새 판 0.2.0이 나왔어요.');
    expect(line().querySelector('.update-notes').textContent).toBe('주문 화면이 빨라졌어요');
    line().querySelector('.update-install').click();
    await flush();
    expect(call.mock.calls.map(([cmd]) => cmd)).toEqual(['check_update', 'check_update', 'install_update']);
    expect(line().querySelector('.update-said').textContent).toBe(refusal);
  });

  it.each([
    [{ ...RELEASE, latest: '0.1.0', available: false }, '지금 판 0.1.0이 가장 새 판이에요.'],
    [{ ...RELEASE, latest: '0.0.9', available: false, allowed: false }, '받은 판 0.0.9은 이 컴퓨터에서 허용된 가장 낮은 버전보다 낮아 쓰지 않아요.'],
    [new Error('이 컴퓨터용 새 판이 아직 없어요.'), '이 컴퓨터용 새 판이 아직 없어요.'],
    [new Error('받은 업데이트 정보가 전에 받은 것보다 오래됐어요. 믿을 수 없어 쓰지 않아요.'), '받은 업데이트 정보가 전에 받은 것보다 오래됐어요. 믿을 수 없어 쓰지 않아요.'],
  ])('%j reads: %s', async (answer, said) => {
    mount({ check_update: answer });
    await flush();
    expect(line().querySelector('.update-text').textContent).toBe(said);
    expect(line().querySelector('.update-install')).toBeNull();
  });
});
