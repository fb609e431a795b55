// The busy bar and the short answers that float above the page.
import { h } from '../shared/dom.js';

export function busyBar(el) {
  return {
    show: () => (el.hidden = false),
    hide: () => (el.hidden = true),
  };
}

export const TOAST_MS = 3800;

export function toaster(container) {
  return function say(text) {
    const toast = h('div', { class: 'toast', attrs: { role: 'status' }, text });
    container.append(toast);
    setTimeout(() => {
      toast.classList.add('leaving');
      setTimeout(() => toast.remove(), 300);
    }, TOAST_MS);
  };
}
