import { afterEach, describe, expect, it, vi } from 'vitest';
import { moveCard, nodeCard } from '../src/main/node-card.js';

const q = (sel) => document.querySelector(sel);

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
  it('keeps its three buttons disabled under the compatibility text', () => {
    const card = moveCard();
    expect([...card.querySelectorAll('button')].map((b) => [b.textContent, b.disabled])).toEqual([
      ['전부 보내기', true],
      ['가게만 보내기', true],
      ['가져오기', true],
    ]);
    expect(card.textContent).toContain('컴퓨터 간 직접 이사는 호환성 점검 중입니다. 암호화한 백업 파일을 USB로 옮긴 뒤 새 컴퓨터에서 되돌리기를 사용하세요.');
  });
});
