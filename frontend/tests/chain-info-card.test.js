import { afterEach, describe, expect, it } from 'vitest';
import { renderOverview } from '../src/main/chain-info-card.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const figure = (el, name) => Array.from(el.querySelectorAll('.figure')).find((f) => f.querySelector('.figure-name').textContent === name);

describe('the chain overview', () => {
  it.each([
    // A node still catching up: its network figures wait for it.
    ['catching up', { synced: false, progress: 0.42 }, '따라잡는 중', '노드가 따라잡은 뒤에 보여요'],
    // A node that has caught up and gives no figure is not told to wait.
    ['caught up without a figure', { synced: true, progress: 1 }, '다 따라잡았어요', '노드가 이 값을 알려 주지 않았어요. 잠시 뒤 새로 고침을 눌러 보세요.'],
  ])('%s', (_, status, syncNote, hashNote) => {
    const el = document.createElement('div');
    renderOverview(el, { ok: true, value: { blocks: 10, headers: 10, peers: 0, hashrate_hs: null, difficulty: null, ...status } }, () => {}, 1_800_000_000);
    expect(figure(el, '동기화').querySelector('.figure-note').textContent).toBe(syncNote);
    expect(figure(el, '네트워크 해시레이트').querySelector('.figure-note').textContent).toBe(hashNote);
    expect(figure(el, '난이도').querySelector('.figure-note').textContent).toBe(hashNote);
  });

  it('shows the figures without a note once the node gives them', () => {
    const el = document.createElement('div');
    renderOverview(el, { ok: true, value: { synced: true, progress: 1, hashrate_hs: 5e12, difficulty: 90000 } }, () => {}, 1_800_000_000);
    expect(figure(el, '네트워크 해시레이트').querySelector('.figure-note')).toBeNull();
  });
});
