// The "문" panel of the desk's member page: the door relays the shop opens for
// its members, their test and hand opening, and the door log.
import { h } from '../shared/dom.js';

export function mountDoorPanel(container, { invoke, t, onChange } = {}) {
  void invoke;
  void t;
  void onChange;
  container.replaceChildren(h('section', { class: 'card door-panel' }));
  return { refresh: async () => {}, destroy: () => container.replaceChildren() };
}
