// The "회원 정보 설정" panel of the desk's member page: how much the shop
// keeps about its members, for how long, and the consent text shown to them.
import { h } from '../shared/dom.js';

export function mountPrivacyPanel(container, { invoke, t } = {}) {
  void invoke;
  void t;
  container.replaceChildren(h('section', { class: 'card member-privacy' }));
  return { refresh: async () => {}, destroy: () => container.replaceChildren() };
}
