// The "IPFS 파일창고" pane: the daemon settings the program offers, each with
// what it does and what it costs, the repository's use, and two profiles.
// Every change is written to the daemon at once and takes effect when the
// daemon restarts; the page says so after each change.
import { h, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatBytes, formatCount } from '../shared/format.js';
import { loadingState } from '../shared/states.js';
import { limitOf } from './ipfs-storage.js';

const PROFILES = [
  ['lowpower', '오래된 컴퓨터', '연결과 뒷일을 줄입니다'],
  ['default-networking', '기본으로', '원래대로'],
];

// The value as the field shows it: texts without the quotes the daemon's
// JSON form may carry, anything else in its JSON form.
export function fieldText(value) {
  if (value === undefined || value === null) return '';
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length >= 2 && text.startsWith('"') && text.endsWith('"') ? text.slice(1, -1) : text;
}

// What a control sends: a switch as true/false, whole numbers as JSON
// numbers, every other text (10GB, 1h) as text.
export function written(option, control) {
  if (option.type === 'switch') return { value: control.checked ? 'true' : 'false', isJson: true };
  const value = control.value.trim();
  return { value, isJson: /^[0-9]+$/.test(value) };
}

const sizeOf = (v) => formatBytes(v === null || v === undefined || v === '' ? 0 : Number(v));
// The limit, or the words for none (unset, or the daemon's figure past any disk).
const limitText = (v) => (limitOf(v) ? sizeOf(v) : '한도 없음');

export function ipfsGroup({ call }) {
  const rows = h('div', { class: 'ipfs-rows' });
  const note = h('p', { class: 'setting-note ipfs-note', attrs: { 'aria-live': 'polite' } });
  const written_ = h('p', { class: 'setting-note ipfs-written', attrs: { 'aria-live': 'polite' } });
  const applied = h('div', { class: 'ipfs-applied', attrs: { 'aria-live': 'polite' } });

  function say(el, content, error = false) {
    el.classList.toggle('error', error);
    replace(el, content ?? '');
  }

  async function write(option, control) {
    const { value, isJson } = written(option, control);
    try {
      await call('ipfs_config_write', { key: option.key, value, isJson });
      say(written_, h('span', { copy: ['{0} → {1} · IPFS 파일창고를 다시 켜야 적용됩니다', option.key, value] }));
    } catch (err) {
      say(written_, shownError(err), true);
    }
  }

  function control(option, current) {
    if (option.type === 'switch') {
      const on = fieldText(current) === 'true';
      const caption = h('span', { class: 'ipfs-switch-caption', text: on ? '켬' : '끔' });
      const box = h('input', { type: 'checkbox', class: 'ipfs-switch', attrs: { 'aria-label': option.label } });
      box.checked = on;
      box.addEventListener('change', () => {
        replace(caption, box.checked ? '켬' : '끔');
        write(option, box);
      });
      return h('label', { class: 'ipfs-control' }, box, caption);
    }
    const field = h('input', {
      type: 'text',
      class: 'text-input mono ipfs-field',
      spellcheck: 'false',
      attrs: { placeholder: '기본값', 'aria-label': option.label },
    });
    field.value = fieldText(current);
    field.addEventListener('change', () => write(option, field));
    return h('div', { class: 'ipfs-control' }, field);
  }

  function row(option, values) {
    return h(
      'div',
      { class: 'ipfs-row', dataset: { key: option.key } },
      h('div', { class: 'ipfs-name' }, h('span', { class: 'ipfs-label', text: option.label })),
      control(option, values?.[option.key]),
      h('p', { class: 'ipfs-what', text: option.what }),
      option.cost ? h('p', { class: 'ipfs-cost' }, h('b', { text: option.cost })) : null,
      option.warn ? h('p', { class: 'ipfs-warn', text: option.warn }) : null,
    );
  }

  async function load() {
    replace(rows, loadingState());
    say(note, '');
    let options = [];
    try {
      options = (await call('ipfs_options')) ?? [];
    } catch (err) {
      replace(rows);
      say(note, shownError(err), true);
      return;
    }
    let config = null;
    let failure = null;
    try {
      config = await call('ipfs_config_read');
    } catch (err) {
      failure = err;
    }
    replace(rows, options.map((o) => row(o, config?.values)));
    if (failure !== null) {
      say(note, shownError(failure), true);
      return;
    }
    say(
      note,
      h('span', {
        copy: ['저장소 {0} / {1} · 객체 {2}개', sizeOf(config?.repo_size), limitText(config?.storage_max), formatCount(config?.objects ?? 0)],
      }),
    );
  }

  async function apply(name) {
    try {
      await call('ipfs_apply_profile', { name });
      say(
        applied,
        h(
          'div',
          { class: 'notice' },
          h('p', {}, h('span', { text: '적용했습니다.' }), ' ', h('b', { text: '사진 보관함을 다시 켜야' }), ' ', h('span', { text: '반영됩니다.' })),
          h('p', { text: '보존한 파일은 그대로입니다.' }),
        ),
      );
      await load();
    } catch (err) {
      say(applied, h('p', { class: 'notice warn', text: shownError(err) }));
    }
  }

  const tiles = h(
    'div',
    { class: 'ipfs-profiles' },
    PROFILES.map(([name, title, text]) =>
      h(
        'button',
        { type: 'button', class: 'mode-option ipfs-profile', dataset: { profile: name }, on: { click: () => apply(name) } },
        h('span', { class: 'mode-name', text: title }),
        h('span', { class: 'mode-text', text }),
      ),
    ),
  );

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'ipfs' } },
    h('h3', { class: 'setting-title', text: 'IPFS 파일창고' }),
    h('p', { class: 'muted', text: '여기 있는 파일은 손님 폰과 다른 서버가 함께 받아 봅니다. 파일을 바꾸면 주소도 새로 생깁니다.' }),
    rows,
    note,
    written_,
    tiles,
    applied,
  );
  return { group, load };
}
