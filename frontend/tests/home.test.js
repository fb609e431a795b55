import { describe, expect, it } from 'vitest';
import { renderNetwork, renderNode } from '../src/main/home.js';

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

describe('the relay row on the network card', () => {
  const online = { ok: true, value: { online: true, peers: 8, still_works: [], stopped: [] } };
  const row = (relay) => {
    const el = document.createElement('div');
    renderNetwork(el, online, () => {}, relay);
    return el.querySelector('.net-relay');
  };

  it.each([
    [{ ok: true, value: { running: true, events: 1234, url: null } }, '공지 나르기', '1,234개를 들고 있습니다'],
    [{ ok: true, value: { running: true, events: 0, url: null } }, '공지 나르기', '0개를 들고 있습니다'],
    [{ ok: true, value: { running: false, events: 12, url: null } }, '공지 나르기', '꺼져 있습니다'],
  ])('reads the relay status %#', (relay, label, value) => {
    const el = row(relay);
    expect(el.querySelector('.net-relay-label').textContent).toBe(label);
    expect(el.querySelector('.net-relay-value').textContent).toBe(value);
  });

  it('is left out while the relay status is unknown', () => {
    expect(row(null)).toBeNull();
    expect(row({ ok: false, error: 'x' })).toBeNull();
  });
});
