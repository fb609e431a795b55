// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTabs } from '../src/shared/lib/tabs.js';
import { page } from './shared-window.js';

// A busy machine may be slow; nothing here waits on a clock of its own.
vi.setConfig({ testTimeout: 120_000 });

afterEach(() => vi.useRealTimers());

const BAR = `
  <main><h1>가게 찾기</h1><input id="q"><div class="noswipe" id="map">지도</div><p id="text">글</p></main>
  <nav class="tabbar" id="bar">
    <a href="/wallet" id="t0"><span class="ic">◎</span>지갑</a>
    <a href="/shops" id="t1" class="on"><span class="ic">⌂</span>가게</a>
    <a href="/shops#items" id="t2"><span class="ic">▦</span>장터</a>
  </nav>`;

// jsdom has no Touch constructor: touch events carry plain point lists.
function touch(win, target, type, points, changed = points) {
  const event = new win.Event(type, { bubbles: true });
  const list = (ps) => ps.map(([x, y]) => ({ clientX: x, clientY: y }));
  Object.defineProperty(event, 'touches', { value: type === 'touchend' ? [] : list(points) });
  Object.defineProperty(event, 'changedTouches', { value: list(changed) });
  target.dispatchEvent(event);
}

function swipe(win, target, [x0, y0], [dx, dy]) {
  touch(win, target, 'touchstart', [[x0, y0]]);
  touch(win, target, 'touchmove', [[x0 + dx / 2, y0 + dy / 2]]);
  touch(win, target, 'touchend', [], [[x0 + dx, y0 + dy]]);
}

async function tabs({ stored = { 'rvn-swipe-told': '1' }, hideBar = false, html = BAR } = {}) {
  vi.useFakeTimers();
  const { win, doc } = await page(html, { stored });
  if (hideBar) doc.querySelector('#bar').hidden = true;
  const opened = [];
  for (const a of doc.querySelectorAll('.tabbar a')) {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      opened.push(a.id);
    });
  }
  const installed = installTabs(win);
  return { win, doc, opened, installed };
}

describe('swiping', () => {
  const cases = [
    ['a swipe from 20 px off the left edge', '#text', [20, 300], [70, 0], []],
    ['70 px across with 40 px up and down', '#text', [200, 300], [-70, 40], []],
    ['70 px across with 30 px up and down', '#text', [200, 300], [-70, 30], ['t2']],
    ['a swipe to the right', '#text', [100, 300], [80, 0], ['t0']],
    ['63 px across', '#text', [200, 300], [-63, 0], []],
    ['a swipe on a noswipe area', '#map', [200, 300], [-90, 0], []],
    ['a swipe on an input', '#q', [200, 300], [-90, 0], []],
  ];
  for (const [what, target, start, move, expected] of cases) {
    it(`${what} opens ${expected.length ? expected[0] : 'nothing'}`, async () => {
      const { win, doc, opened } = await tabs();
      swipe(win, doc.querySelector(target), start, move);
      await vi.advanceTimersByTimeAsync(119);
      expect(opened).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(opened).toEqual(expected);
    });
  }

  it('slides the page 18 px the way of the move, then puts it back', async () => {
    const { win, doc } = await tabs();
    swipe(win, doc.querySelector('#text'), [200, 300], [-80, 0]);
    expect(doc.body.style.transform).toBe('translateX(-18px)');
    await vi.advanceTimersByTimeAsync(120);
    expect(doc.body.style.transform).toBe('');
  });

  it('goes nowhere past either end', async () => {
    const last = BAR.replace('class="on"', '').replace('id="t2"', 'id="t2" aria-current="page"');
    const end = await tabs({ html: last });
    expect(end.installed.current).toBe(2);
    swipe(end.win, end.doc.querySelector('#text'), [200, 300], [-90, 0]);
    await vi.advanceTimersByTimeAsync(200);
    expect(end.opened).toEqual([]);
    const first = await tabs({ html: BAR.replace('class="on"', '').replace('id="t0"', 'id="t0" class="on"') });
    swipe(first.win, first.doc.querySelector('#text'), [100, 300], [90, 0]);
    await vi.advanceTimersByTimeAsync(200);
    expect(first.opened).toEqual([]);
  });

  it('ignores two fingers', async () => {
    const { win, doc, opened } = await tabs();
    const text = doc.querySelector('#text');
    touch(win, text, 'touchstart', [[200, 300], [250, 300]]);
    touch(win, text, 'touchend', [], [[100, 300]]);
    await vi.advanceTimersByTimeAsync(200);
    expect(opened).toEqual([]);
  });

  it('never leaves the screen while the bar is hidden', async () => {
    const { win, doc, opened } = await tabs({ hideBar: true });
    swipe(win, doc.querySelector('#text'), [200, 300], [-90, 0]);
    await vi.advanceTimersByTimeAsync(200);
    expect(opened).toEqual([]);
  });
});

describe('the bar and the hint', () => {
  it('enlarges the tabs and underlines the current one', async () => {
    const { doc } = await tabs();
    const [a, b] = doc.querySelectorAll('.tabbar a');
    expect(a.style.minHeight).toBe('64px');
    expect(a.style.fontSize).toBe('15px');
    expect(a.querySelector('.ic').style.width).toBe('26px');
    expect(b.style.boxShadow).toContain('#e7731f');
    expect(a.style.boxShadow).toBe('');
    expect(parseInt(doc.body.style.paddingBottom, 10)).toBeGreaterThanOrEqual(64);
  });

  it('shows the hint once for 3.6 s, fading out by 4.2 s, and remembers it', async () => {
    const { win, doc } = await tabs({ stored: {} });
    const hint = doc.querySelector('.zt-swipe-hint');
    expect(hint.textContent).toBe('← 좌우로 밀어도 옮겨집니다 →');
    expect(win.localStorage.getItem('rvn-swipe-told')).toBe('1');
    await vi.advanceTimersByTimeAsync(3599);
    expect(hint.style.opacity).toBe('1');
    await vi.advanceTimersByTimeAsync(1);
    expect(hint.style.opacity).toBe('0');
    await vi.advanceTimersByTimeAsync(600);
    expect(doc.querySelector('.zt-swipe-hint')).toBeNull();
  });

  it('shows and stores nothing while the bar is hidden, or once told', async () => {
    const hidden = await tabs({ stored: {}, hideBar: true });
    expect(hidden.doc.querySelector('.zt-swipe-hint')).toBeNull();
    expect(hidden.win.localStorage.getItem('rvn-swipe-told')).toBeNull();
    vi.useRealTimers();
    const told = await tabs();
    expect(told.doc.querySelector('.zt-swipe-hint')).toBeNull();
  });

  it('does nothing without a bar of two links', async () => {
    const { win } = await page('<nav class="tabbar"><a href="/wallet">지갑</a></nav>');
    expect(installTabs(win)).toBeNull();
    const none = await page('<main></main>');
    expect(installTabs(none.win)).toBeNull();
  });
});
