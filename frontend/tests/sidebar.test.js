import { describe, expect, it } from 'vitest';
import { showHealthRows } from '../src/main/sidebar.js';

const ROWS = ['ipfs', 'relay', 'tunnel', 'map'];

function sidebar() {
  const root = document.createElement('div');
  root.innerHTML = ROWS.map(
    (row) => `<button class="status-row soon" data-row="${row}"><span class="dot" data-level="idle"></span><span class="row-state">준비 중</span></button>`,
  ).join('');
  return root;
}

const shown = (root) =>
  Object.fromEntries(ROWS.map((row) => {
    const el = root.querySelector(`[data-row="${row}"]`);
    return [row, [el.querySelector('.dot').dataset.level, el.querySelector('.row-state').textContent, el.classList.contains('soon')]];
  }));

describe('the sidebar status rows', () => {
  it.each([
    [
      'all on',
      { ipfs: true, phone: true, tunnel: true },
      { ipfs: ['ok', '켜져 있어요', false], relay: ['ok', '켜져 있어요', false], tunnel: ['ok', '켜져 있어요', false] },
    ],
    [
      'the phone server and tunnel off',
      { ipfs: true, phone: false, tunnel: false },
      { ipfs: ['ok', '켜져 있어요', false], relay: ['bad', '꺼져 있어요', false], tunnel: ['bad', '꺼져 있어요', false] },
    ],
    [
      'an answer without the parts',
      {},
      { ipfs: ['idle', '준비 중', true], relay: ['idle', '준비 중', true], tunnel: ['idle', '준비 중', true] },
    ],
  ])('follow the health answer with %s', (_, health, want) => {
    const root = sidebar();
    showHealthRows(root, health);
    expect(shown(root)).toEqual({ ...want, map: ['idle', '준비 중', true] });
  });
});
