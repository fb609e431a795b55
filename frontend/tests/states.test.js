import { describe, expect, it, vi } from 'vitest';
import { h } from '../src/shared/dom.js';
import { loadInto } from '../src/shared/states.js';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

// A command whose answers the test hands out by hand, in any order.
function pending() {
  const waits = [];
  const ask = () => new Promise((resolve, reject) => waits.push({ resolve, reject }));
  return { ask, waits };
}

describe('loading one answer into a box', () => {
  it('shows loading only while the box is empty, then the drawing', async () => {
    const box = h('div');
    const { ask, waits } = pending();
    const load = loadInto(box, ask, (v) => h('p', { text: `값 ${v}` }));
    load();
    expect(box.querySelector('.state-loading')).not.toBeNull();
    waits[0].resolve(1);
    await flush();
    expect(box.textContent).toBe('값 1');
    load();
    expect(box.textContent).toBe('값 1'); // a reload keeps the old figures meanwhile
    waits[1].resolve(2);
    await flush();
    expect(box.textContent).toBe('값 2');
  });

  it('drops an answer that a newer load overtook', async () => {
    const box = h('div');
    const { ask, waits } = pending();
    const load = loadInto(box, ask, (v) => h('p', { text: `값 ${v}` }));
    load();
    load();
    waits[1].resolve('새것');
    await flush();
    waits[0].resolve('옛것');
    await flush();
    expect(box.textContent).toBe('값 새것');
  });

  it('draws a list of nodes, and a failure offers the given retry or itself', async () => {
    const box = h('div');
    const { ask, waits } = pending();
    const load = loadInto(box, ask, (v) => [h('b', { text: v }), h('i', { text: '!' })]);
    load();
    waits[0].resolve('둘');
    await flush();
    expect(box.children.length).toBe(2);

    load();
    waits[1].reject('노드에 닿지 못했습니다');
    await flush();
    expect(box.querySelector('.state-error').textContent).toContain('노드에 닿지 못했습니다');
    box.querySelector('.state-error button').click();
    expect(waits.length).toBe(3); // the loader itself tried again

    const retry = vi.fn();
    const other = h('div');
    const second = pending();
    loadInto(other, second.ask, () => null, retry)();
    second.waits[0].reject('x');
    await flush();
    other.querySelector('.state-error button').click();
    expect(retry).toHaveBeenCalledOnce();
  });
});
