// The "분류" panel of the desk's member page: the shop's own list of member
// groups, and the chips the member sheet uses to pick a member's groups.
// Group names are the owner's words: they go onto the page as text only and
// are never looked up for translation.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';

export const GROUP_MAX = 20;
export const GROUPS_PER_MEMBER = 5;
export const GROUP_NAME_MAX = 12;

const MARKER = /^\s*(GROUP_INVALID|NOT_MEMBER|MEMBER_REDACTED):\s*/;

// An error as the owner reads it: the program's marker in front is dropped.
export function groupError(err) {
  return shownError(err).replace(MARKER, '');
}

const names = (v) => (Array.isArray(v) ? v.filter((n) => typeof n === 'string') : []);

export function mountGroupsPanel(container, { invoke, t, onChange = () => {}, ask = askConfirm } = {}) {
  void t; // texts go through the page walker
  const state = { catalogue: [], loaded: false, destroyed: false };
  let queue = Promise.resolve();

  const rows = h('ul', { class: 'group-rows' });
  const addInput = h('input', {
    type: 'text',
    class: 'text-input',
    id: 'group-add-name',
    autocomplete: 'off',
    maxlength: String(GROUP_NAME_MAX),
    attrs: { placeholder: '+ 분류 추가', 'aria-label': '+ 분류 추가' },
  });
  const addButton = h('button', { type: 'button', class: 'ghost-btn', id: 'group-add', text: '추가' });
  const full = h('p', { class: 'notice warn group-full', text: '분류는 20개까지 만들 수 있어요', hidden: true });
  const result = h('div', { class: 'group-result', attrs: { 'aria-live': 'polite' } });

  function showError(err) {
    replace(result, h('p', { class: 'notice warn', text: groupError(err) }));
  }

  // One change at a time, each worked out from the catalogue as it stands
  // when its turn comes.
  function change(work) {
    queue = queue.then(work, work);
    return queue;
  }

  async function send(groups, renames) {
    const answer = await settle(invoke('member_groups_set', { groups, renames }));
    if (state.destroyed) return false;
    if (!answer.ok) {
      showError(answer.error);
      draw();
      return false;
    }
    replace(result);
    state.catalogue = names(answer.value);
    draw();
    onChange([...state.catalogue]);
    return true;
  }

  function rename(oldName, input) {
    return change(async () => {
      const typed = input.value;
      const at = state.catalogue.indexOf(oldName);
      if (at < 0) return draw();
      if (typed.trim() === oldName) {
        input.value = oldName;
        return;
      }
      const groups = [...state.catalogue];
      groups[at] = typed;
      await send(groups, [[oldName, typed.trim()]]);
    });
  }

  function remove(name) {
    return change(async () => {
      const sure = await ask({
        title: '이 분류를 지울까요?',
        text: '이 분류가 붙은 모든 회원에게서도 빠집니다.',
        lines: [[raw('span', name, 'group-name')]],
        confirm: '지우기',
        danger: true,
      });
      if (!sure || state.destroyed || !state.catalogue.includes(name)) return;
      await send(
        state.catalogue.filter((n) => n !== name),
        [],
      );
    });
  }

  function add() {
    return change(async () => {
      const typed = addInput.value;
      if (!typed.trim() || state.catalogue.length >= GROUP_MAX) return;
      if (await send([...state.catalogue, typed], [])) addInput.value = '';
    });
  }

  function draw() {
    replace(
      rows,
      state.catalogue.map((name) => {
        const input = h('input', {
          type: 'text',
          class: 'text-input group-name-input',
          autocomplete: 'off',
          translate: 'no',
          maxlength: String(GROUP_NAME_MAX),
          dataset: { group: name },
          attrs: { 'aria-label': '분류 이름' },
        });
        input.value = name;
        input.addEventListener('change', () => rename(name, input));
        input.addEventListener('keydown', (e) => e.key === 'Enter' && input.blur());
        const del = h('button', { type: 'button', class: 'ghost-btn small group-delete', text: '지우기', on: { click: () => remove(name) } });
        return h('li', { class: 'group-row' }, input, del);
      }),
    );
    const atLimit = state.catalogue.length >= GROUP_MAX;
    full.hidden = !atLimit;
    addInput.disabled = atLimit || !state.loaded;
    addButton.disabled = atLimit || !state.loaded;
  }

  async function load() {
    const answer = await settle(invoke('member_groups_get'));
    if (state.destroyed) return;
    if (!answer.ok) {
      state.loaded = false;
      showError(answer.error);
      return draw();
    }
    state.loaded = true;
    state.catalogue = names(answer.value);
    replace(result);
    draw();
  }

  addButton.addEventListener('click', add);
  addInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  });

  container.replaceChildren(
    h(
      'section',
      { class: 'card member-groups', id: 'member-groups' },
      h('div', { class: 'card-title-row' }, h('h2', { class: 'card-title', text: '분류' })),
      h(
        'div',
        { class: 'card-body' },
        h('p', { class: 'muted', text: '성인반·어린이반·PT처럼 회원을 나눠 보세요.' }),
        rows,
        h('div', { class: 'group-add-row' }, addInput, addButton),
        full,
        result,
        h('p', { class: 'muted small', text: '건강 상태 같은 민감한 내용은 분류 이름으로 쓰지 마세요.' }),
      ),
    ),
  );
  draw();
  const loaded = load();

  return {
    loaded,
    refresh: load,
    catalogue: () => [...state.catalogue],
    // Resolves once every change asked for so far has been answered.
    settled: () => queue,
    destroy() {
      state.destroyed = true;
      container.replaceChildren();
    },
  };
}

// The member sheet's group picker: one chip per catalogue name, at most
// GROUPS_PER_MEMBER on. catalogue and selected are group names;
// onChange(selectedNames) after each toggle.
export function groupChips(container, { catalogue = [], selected = [], onChange = () => {} } = {}) {
  let list = [];
  let on = [];
  const take = (c, s) => {
    list = names(c);
    on = names(s).filter((n, i, all) => all.indexOf(n) === i && list.includes(n)).slice(0, GROUPS_PER_MEMBER);
  };
  take(catalogue, selected);
  const box = h('div', { class: 'map-chips group-chips', attrs: { role: 'group', 'aria-label': '분류' } });
  const hint = h('p', { class: 'muted small group-chips-hint', text: '분류는 한 회원에 5개까지 고를 수 있어요' });

  function draw() {
    const atLimit = on.length >= GROUPS_PER_MEMBER;
    replace(
      box,
      list.map((name) => {
        const chosen = on.includes(name);
        return h('button', {
          type: 'button',
          class: ['chip-btn', chosen ? 'on' : ''],
          translate: 'no',
          text: name,
          disabled: !chosen && atLimit,
          dataset: { group: name },
          attrs: { 'aria-pressed': String(chosen) },
          on: { click: () => toggle(name) },
        });
      }),
    );
    hint.classList.toggle('warn', atLimit);
  }

  function toggle(name) {
    if (on.includes(name)) on = on.filter((n) => n !== name);
    else if (on.length < GROUPS_PER_MEMBER) on = [...on, name];
    else return;
    draw();
    onChange([...on]);
  }

  container.replaceChildren(box, hint);
  draw();
  return {
    selected: () => [...on],
    update({ catalogue: c = list, selected: s = on } = {}) {
      take(c, s);
      draw();
    },
  };
}
