// The calm states a card or page shows while it has no figures to show.
import { h, replace } from './dom.js';
import { shownError } from './errors.js';

// A command's answer as the cards keep it: { ok, value } or { ok, error }, so
// one failure shows in its own card instead of failing the whole page.
export function settle(promise) {
  return Promise.resolve(promise).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
}

// A loader that fills `box` with one answer each time it runs: a loading line
// while the box is still empty, then what `draw` makes of the value (one node
// or a list), or the error with a way to try again. An answer overtaken by a
// newer load is dropped.
export function loadInto(box, ask, draw, retry) {
  let loads = 0;
  async function load() {
    const ticket = ++loads;
    if (!box.firstChild) replace(box, loadingState());
    const answer = await settle(ask());
    if (ticket !== loads) return;
    replace(box, ...(answer.ok ? [draw(answer.value)].flat() : [errorState(answer.error, retry ?? load)]));
  }
  return load;
}

export const TIMED_OUT = Symbol('timed out');

// Resolves with the answer, or rejects with TIMED_OUT when it takes longer
// than `ms`. A late answer is dropped.
export function withinTime(promise, ms) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(TIMED_OUT), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export function loadingState(text = '불러오는 중…') {
  return h('div', { class: 'state state-loading', attrs: { role: 'status' } }, h('span', { class: 'spinner', 'aria-hidden': 'true' }), h('span', { text }));
}

export function errorState(err, retry) {
  return h(
    'div',
    { class: 'state state-error', attrs: { role: 'alert' } },
    h('p', { class: 'state-text', text: shownError(err) }),
    retry ? h('button', { type: 'button', class: 'ghost-btn small', text: '다시 시도', on: { click: retry } }) : null,
  );
}

export function emptyState(text, detail) {
  return h('div', { class: 'state state-empty' }, h('p', { class: 'state-text', text }), detail ? h('p', { class: 'state-detail', text: detail }) : null);
}

export function soonState() {
  return h(
    'div',
    { class: 'state state-soon' },
    h('img', { class: 'soon-art', src: '/vezav-wait.webp', alt: '', width: 96, height: 96 }),
    h('p', { class: 'state-text', text: '준비 중' }),
    h('p', { class: 'state-detail', text: '이 화면은 곧 열려요. 조금만 기다려 주세요.' }),
  );
}
