import { afterEach, describe, expect, it, vi } from 'vitest';
import { moveCard, nodeCard } from '../src/main/node-card.js';

const q = (sel) => document.querySelector(sel);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('the card "이 노드"', () => {
  it('fills the name and number, saves a change, and reads the identity again 1.2 seconds later', async () => {
    vi.useFakeTimers();
    let name = '';
    const call = vi.fn(async (cmd, args) => {
      if (cmd === 'node_rename') name = args.name;
      return { id: 'c0ffee12', name };
    });
    const card = nodeCard({ call });
    document.body.append(card.group);
    await card.load();
    expect(q('#nd-name').placeholder).toBe('강남지점 · 2층 계산대');
    expect(q('#nd-note').textContent).toBe('번호 c0ffee12 — 이 컴퓨터에 고정입니다');
    q('#nd-name').value = '2층 계산대';
    q('#nd-name').dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(0);
    expect(call.mock.calls.at(-1)).toEqual(['node_rename', { name: '2층 계산대' }]);
    expect(card.group.querySelector('.setting-note').textContent).toBe('저장했습니다');
    await vi.advanceTimersByTimeAsync(1_199);
    expect(call.mock.calls.filter(([c]) => c === 'node_identity').length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(call.mock.calls.filter(([c]) => c === 'node_identity').length).toBe(2);
  });

  it('shows a refused name as it came', async () => {
    const call = vi.fn(async (cmd) => {
      if (cmd === 'node_rename') throw '이름은 40글자까지입니다.';
      return { id: 'c0ffee12', name: '' };
    });
    const card = nodeCard({ call });
    document.body.append(card.group);
    q('#nd-name').value = 'x'.repeat(99);
    q('#nd-name').dispatchEvent(new Event('change'));
    await new Promise((r) => setTimeout(r, 0));
    expect(card.group.querySelector('.setting-note').textContent).toBe('이름은 40글자까지입니다.');
  });
});

describe('the move card', () => {
  const REFUSAL = '와이파이 숫자 이사는 백업 암호를 안전하게 전달할 수 없어 중단했습니다. 옛 컴퓨터에서 암호화 백업 파일(예: 이사.zip.ztlock)을 만들고 USB로 새 컴퓨터에 옮긴 뒤 복구하세요. 백업 암호는 파일과 따로 전달하세요. 자산을 새로 만들지 마세요.';

  it('keeps its three buttons off under the compatibility text', () => {
    const card = moveCard();
    expect([...card.querySelectorAll('button')].map((b) => [b.textContent, b.getAttribute('aria-disabled')])).toEqual([
      ['전부 보내기', 'true'],
      ['가게만 보내기', 'true'],
      ['가져오기', 'true'],
    ]);
    expect(card.textContent).toContain('컴퓨터 간 직접 이사는 호환성 점검 중입니다. 암호화한 백업 파일을 USB로 옮긴 뒤 새 컴퓨터에서 되돌리기를 사용하세요.');
  });

  it.each([
    ['전부 보내기', 'move_offer', { what: 'all' }],
    ['가게만 보내기', 'move_offer', { what: 'shop' }],
    ['가져오기', 'move_fetch', { host: '', code: '' }],
  ])('answers a press of %s with the refusal of the command behind it, and closing it cancels the move', async (label, cmd, args) => {
    const call = vi.fn(async (name) => {
      if (name === 'move_cancel') return { ok: true };
      throw REFUSAL;
    });
    const card = moveCard({ call });
    document.body.append(card);
    [...card.querySelectorAll('button')].find((b) => b.textContent === label).click();
    await flush();
    expect(call.mock.calls).toEqual([[cmd, args]]);
    expect(card.querySelector('.move-why').textContent).toContain(REFUSAL);
    card.querySelector('.move-why button').click();
    await flush();
    expect(call.mock.calls.at(-1)).toEqual(['move_cancel']);
    expect(card.querySelector('.move-why').textContent).toBe('');
  });
});
