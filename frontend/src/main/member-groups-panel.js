// The "분류" panel of the desk's member page: the shop's own list of member
// groups, and the chips the member sheet uses to pick a member's groups.
import { h } from '../shared/dom.js';

export const GROUP_MAX = 20;
export const GROUPS_PER_MEMBER = 5;
export const GROUP_NAME_MAX = 12;

export function mountGroupsPanel(container, { invoke, t, onChange } = {}) {
  void invoke;
  void t;
  void onChange;
  container.replaceChildren(h('section', { class: 'card member-groups' }));
  return { refresh: async () => {}, destroy: () => container.replaceChildren() };
}

// catalogue and selected are group names; onChange(selectedNames).
export function groupChips(container, { catalogue = [], selected = [], onChange } = {}) {
  void catalogue;
  void onChange;
  container.replaceChildren();
  return { selected: () => [...selected] };
}
