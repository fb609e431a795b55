// The artist page: the owner's own public profile (name, introduction,
// picture, web link) under the artist key made from the wallet's words, and
// a seal telling whether the ZULTO asset's metadata names this key.
import { h, replace } from '../shared/dom.js';
import { settle } from '../shared/states.js';
import { shownError } from '../shared/errors.js';

const FIELDS = ['name', 'about', 'picture', 'website'];

// A website typed without a scheme gets "https://" in front; an empty one stays empty.
export function withScheme(text) {
  const value = String(text ?? '').trim();
  if (!value || /^[a-z][a-z0-9+.-]*:\/\//i.test(value)) return value;
  return `https://${value}`;
}

// What the owner is told after a publish: whether customers see this name,
// and how many relays took it when some did not.
export function publishedNotes(answer, name) {
  const notes = [name.trim() ? '올렸습니다. 손님이 이 얼굴·이름으로 봅니다.' : '이름을 비웠습니다. 손님은 자산 이름으로 봅니다.'];
  const ok = Array.isArray(answer?.ok) ? answer.ok.length : 0;
  const failed = Array.isArray(answer?.failed) ? answer.failed.length : 0;
  if (failed > 0) notes.push(['{0}곳 중 {1}곳이 받았습니다.', ok + failed, ok]);
  return notes;
}

function field(id, label, input) {
  return h('label', { class: 'field', attrs: { for: id } }, h('span', { class: 'field-label', text: label }), input);
}

export function mountArtist({ root, call }) {
  const page = root.getElementById('page-artist');
  const inputs = {
    name: h('input', { id: 'artist-name', type: 'text', attrs: { maxlength: 40 } }),
    about: h('textarea', { id: 'artist-about', attrs: { rows: 4, maxlength: 300 } }),
    picture: h('input', { id: 'artist-picture', type: 'url', attrs: { placeholder: 'https://' } }),
    website: h('input', { id: 'artist-website', type: 'url', attrs: { placeholder: 'https://' } }),
  };
  const seal = h('p', { class: 'artist-seal muted' });
  const todo = h('ul', { class: 'todo-list artist-todo' });
  const status = h('div', { class: 'artist-status', attrs: { role: 'status' } });
  const save = h('button', { type: 'button', class: 'primary-btn', id: 'artist-save', text: '소개 올리기' });
  const card = h(
    'article',
    { class: 'card artist-card', dataset: { card: 'artist' } },
    h('h2', { class: 'card-title', text: '손님에게 보일 내 소개' }),
    seal,
    todo,
    field('artist-name', '이름', inputs.name),
    field('artist-about', '소개', inputs.about),
    field('artist-picture', '사진 주소', inputs.picture),
    field('artist-website', '웹사이트', inputs.website),
    h('div', { class: 'card-actions' }, save),
    status,
  );
  replace(page.querySelector('[data-slot="artist"]'), card);

  function showTodo(name) {
    replace(todo, name ? null : h('li', { text: '손님에게 보일 얼굴을 아직 안 올렸습니다' }));
  }

  async function loadProfile() {
    const got = await settle(call('artist_profile_get'));
    if (!got.ok) {
      replace(status, h('p', { class: 'error', text: shownError(got.error) }));
      return;
    }
    for (const key of FIELDS) inputs[key].value = typeof got.value?.[key] === 'string' ? got.value[key] : '';
    showTodo(inputs.name.value.trim());
  }

  async function loadSeal() {
    const checked = await settle(call('artist_check', { asset: 'ZULTO' }));
    if (!checked.ok) replace(seal, h('span', { text: shownError(checked.error) }));
    else if (checked.value?.ok === true) replace(seal, h('span', { class: 'badge ok', text: 'ZULTO 주인이 올린 소개입니다' }));
    else replace(seal, h('span', { text: String(checked.value?.why ?? '') }));
  }

  save.addEventListener('click', async () => {
    if (save.disabled) return;
    save.disabled = true;
    inputs.website.value = withScheme(inputs.website.value);
    const args = Object.fromEntries(FIELDS.map((key) => [key, inputs[key].value]));
    try {
      const sent = await settle(call('artist_profile_set', args));
      if (!sent.ok) {
        replace(status, h('p', { class: 'error', text: shownError(sent.error) }));
        return;
      }
      replace(status, ...publishedNotes(sent.value, args.name).map((n) => (Array.isArray(n) ? h('p', { copy: n }) : h('p', { text: n }))));
      showTodo(args.name.trim());
    } finally {
      save.disabled = false;
    }
  });

  const load = () => Promise.all([loadProfile(), loadSeal()]);
  return { load, card };
}
