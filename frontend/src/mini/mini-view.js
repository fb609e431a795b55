// What the mini window shows. The wallet view arrives with the mini
// window's own commands; until then the page says so calmly.
import { h, replace } from '../shared/dom.js';
import { errorState, loadingState } from '../shared/states.js';

export function showLoading(slot) {
  replace(slot, loadingState());
}

export function showReady(slot) {
  replace(
    slot,
    h('div', { class: 'state state-soon mini-soon' }, h('p', { class: 'state-text', text: '준비 중' }), h('p', { class: 'state-detail', text: '작은 창의 잔액과 알림은 곧 보여 드려요.' })),
  );
}

// A refusal of the command gate is an ordinary answer here, not a fault.
export function showRefused(slot, err, retry) {
  replace(slot, errorState(err, retry));
}
