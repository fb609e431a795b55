// Swiping between the bottom tabs. Phones' users expect a sideways swipe to
// move between tabs; the bar's links stay the real way, the swipe only
// presses them.

import { isShown, readStore, writeStore } from './page.js';

export const TOLD_KEY = 'rvn-swipe-told';
export const HINT = '← 좌우로 밀어도 옮겨집니다 →';
const EDGE = 28; // the left edge belongs to the browser's back gesture
const MIN_MOVE = 64;
const SLIDE = 18;
const OPEN_AFTER_MS = 120;
const HINT_FADE_MS = 3600;
const HINT_GONE_MS = 4200;
const ACCENT = '#e7731f';

function currentIndex(links) {
  return links.findIndex((a) => a.classList.contains('on') || a.getAttribute('aria-current') === 'page');
}

export function installTabs(win) {
  const doc = win.document;
  const bar = doc.querySelector('.tabbar');
  if (!bar) return null;
  const links = [...bar.querySelectorAll('a')];
  if (links.length < 2) return null;
  const here = currentIndex(links);

  for (const [i, a] of links.entries()) {
    Object.assign(a.style, { minHeight: '64px', fontSize: '15px' });
    for (const icon of a.querySelectorAll('svg, img, .ic')) Object.assign(icon.style, { width: '26px', height: '26px', fontSize: '26px' });
    if (i === here) a.style.boxShadow = `inset 0 -3px 0 ${ACCENT}`;
  }
  // Keep the end of the page clear of the bar.
  doc.body.style.paddingBottom = `${Math.max(bar.offsetHeight || 0, 64) + 8}px`;

  const barShown = () => isShown(win, bar);

  function hint() {
    if (readStore(win, TOLD_KEY) === '1' || !barShown()) return;
    const tip = doc.createElement('div');
    tip.className = 'zt-swipe-hint';
    tip.setAttribute('role', 'status');
    tip.textContent = HINT;
    Object.assign(tip.style, {
      position: 'fixed', left: '50%', bottom: '84px', transform: 'translateX(-50%)', zIndex: '2147483000',
      padding: '8px 14px', borderRadius: '18px', background: 'rgba(35,42,82,.92)', color: '#fff', fontSize: '15px',
      transition: 'opacity .6s', opacity: '1', pointerEvents: 'none',
    });
    doc.body.append(tip);
    writeStore(win, TOLD_KEY, '1');
    win.setTimeout(() => {
      tip.style.opacity = '0';
    }, HINT_FADE_MS);
    win.setTimeout(() => tip.remove(), HINT_GONE_MS);
  }

  let start = null;
  function onStart(event) {
    start = null;
    if (event.touches.length !== 1) return;
    const touch = event.touches[0];
    const target = event.target.nodeType === 1 ? event.target : event.target.parentElement;
    if (touch.clientX < EDGE) return;
    if (target && target.closest('.noswipe, input, textarea, select')) return;
    start = { x: touch.clientX, y: touch.clientY };
  }

  function onMove(event) {
    if (event.touches.length !== 1) start = null; // a second finger is a pinch, not a swipe
  }

  function onEnd(event) {
    const from = start;
    start = null;
    if (!from || event.touches.length !== 0) return;
    const touch = event.changedTouches[0];
    if (!touch) return;
    const dx = touch.clientX - from.x;
    const dy = touch.clientY - from.y;
    if (Math.abs(dx) < MIN_MOVE || Math.abs(dx) < 2 * Math.abs(dy)) return;
    // While the bar is hidden (words not yet written down) no swipe leaves the screen.
    if (!barShown() || here < 0) return;
    const to = here + (dx < 0 ? 1 : -1);
    if (to < 0 || to >= links.length) return;
    const reduced = win.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    doc.body.style.transition = reduced ? 'none' : 'transform .12s ease-out';
    doc.body.style.transform = `translateX(${dx < 0 ? -SLIDE : SLIDE}px)`;
    win.setTimeout(() => {
      links[to].click();
      // A tab the page switches in place leaves the body where it was.
      doc.body.style.transform = '';
    }, OPEN_AFTER_MS);
  }

  doc.addEventListener('touchstart', onStart, { passive: true });
  doc.addEventListener('touchmove', onMove, { passive: true });
  doc.addEventListener('touchend', onEnd, { passive: true });
  doc.addEventListener('touchcancel', () => {
    start = null;
  });
  hint();
  return { links, current: here };
}
