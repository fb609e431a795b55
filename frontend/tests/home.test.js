import { describe, expect, it } from 'vitest';
import { renderNode } from '../src/main/home.js';

const unreachable = { ok: false, error: 'Could not read /tmp/node/.cookie' };

describe('the node card', () => {
  it('leads to the usage choice instead of an error before a mode is chosen', () => {
    const el = document.createElement('div');
    renderNode(el, unreachable, () => {}, { modeChosen: false });
    expect(el.querySelector('.state-error')).toBeNull();
    expect(el.textContent).toContain('쓰는 방식을 고르면 노드를 켜요.');
    expect(el.querySelector('button').dataset.goto).toBe('settings');
  });

  it.each([true, undefined])('shows the node error once the mode is settled (%s)', (modeChosen) => {
    const el = document.createElement('div');
    renderNode(el, unreachable, () => {}, { modeChosen });
    expect(el.querySelector('.state-error')).not.toBeNull();
  });

  it('shows a running node whatever the mode says', () => {
    const el = document.createElement('div');
    renderNode(el, { ok: true, value: { blocks: 120, peers: 3, progress: 1, synced: true, tip_time: 0 } }, () => {}, { modeChosen: false });
    expect(el.textContent).toContain('120');
    expect(el.querySelector('.first-start')).toBeNull();
  });
});
