// The standby screen's life: its start data, the clock with dimming and the
// burn-in shift, the snapshots that arrive, and leaving on any key or press.
import { DEFAULT_SETTINGS, clockText, dateText, dimmed, draw, shiftFor } from './standby-view.js';

export const MOVE_MS = 1600;
export const MOVE_EASING = 'cubic-bezier(.77,0,.175,1)';

// The wait from `nowMs` to 50 ms past the next full minute.
export const nextTickIn = (nowMs) => 60000 - (nowMs % 60000) + 50;

// invoke and listen: the bridge; now: the clock (a Date); timers and the
// document are the browser's unless a test hands in its own.
export function startStandby({ invoke, listen, now = () => new Date(), doc = document, win = window }) {
  let settings = { ...DEFAULT_SETTINGS };
  let snapshot = null;
  let timer = null;
  let leaving = false;
  let move = null;
  let offset = { x: 0, y: 0 };
  const page = doc.querySelector('.standby');
  const content = doc.querySelector('.sb-content');

  const english = () => typeof settings.locale === 'string' && settings.locale.startsWith('en');
  const reducedMotion = () => win.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;

  function redraw() {
    doc.documentElement.lang = english() ? 'en' : 'ko';
    if (snapshot) draw(doc, snapshot, settings);
  }

  function shiftTo(next) {
    move?.cancel?.();
    move = null;
    const from = `translate(${offset.x}px, ${offset.y}px)`;
    const to = `translate(${next.x}px, ${next.y}px)`;
    offset = next;
    content.style.transform = to;
    if (!reducedMotion() && typeof content.animate === 'function')
      move = content.animate([{ transform: from }, { transform: to }], { duration: MOVE_MS, easing: MOVE_EASING });
  }

  function tick() {
    const date = now();
    doc.querySelector('.sb-clock').textContent = clockText(date);
    doc.querySelector('.sb-date').textContent = dateText(date, settings.locale);
    page.dataset.dim = String(dimmed(date.getHours(), settings.dim_from, settings.dim_to));
    shiftTo(shiftFor(Math.floor(date.getTime() / 60000), settings.shift));
    timer = win.setTimeout(tick, nextTickIn(date.getTime()));
  }

  function stopClock() {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
  }

  async function leave(event) {
    if (event?.type === 'keydown') event.preventDefault();
    if (leaving) return;
    leaving = true;
    stopClock();
    try {
      await invoke('standby_exit');
    } catch {
      // The window stays: the next key or press tries again, and the clock goes on.
      leaving = false;
      if (!doc.hidden) tick();
    }
  }

  doc.addEventListener('keydown', leave);
  doc.addEventListener('pointerdown', leave);
  doc.addEventListener('visibilitychange', () => {
    stopClock();
    if (!doc.hidden && !leaving) tick();
  });

  listen('standby-snapshot', (payload) => {
    snapshot = payload;
    redraw();
  });

  const started = invoke('standby_state').then(
    (state) => {
      if (state && typeof state === 'object') {
        if (state.settings && typeof state.settings === 'object') settings = { ...DEFAULT_SETTINGS, ...state.settings };
        if (state.snapshot) snapshot = state.snapshot;
      }
      redraw();
    },
    () => {},
  ).then(() => {
    // The clock starts once the settings are known (or known to be the defaults).
    stopClock();
    if (!leaving && !doc.hidden) tick();
  });
  return { started, stop: stopClock, settings: () => settings };
}
