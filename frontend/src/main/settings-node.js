// The "RVN 노드" pane: the node's managed settings edited by hand, with the
// program's explanations beside each one and presets that fill them all in.
import { h, raw, replace } from '../shared/dom.js';
import { shownError } from '../shared/errors.js';
import { formatCount } from '../shared/format.js';
import { settle } from '../shared/states.js';
import { askConfirm } from './dialog.js';

const one = new Intl.NumberFormat('en-US', { maximumFractionDigits: 1 });
// A prune that gives back less than this is not worth suggesting.
export const RECLAIM_WORTH_GB = 3;
const PRUNE_FALLBACK_MB = 5000;

const isSet = (v) => v !== null && v !== undefined && Number(v) !== 0;

// The options the owner must confirm before saving: dangerous ones that are
// set to something other than 0.
// One saved setting as the owner reads it: the option's name with the file's
// key beside it, and the value in words (켬/끔) or with its unit.
function writtenLine(w, option) {
  const key = String(w?.key ?? '');
  const value = w?.value;
  const dd =
    option?.type === 'switch'
      ? h('dd', { text: Number(value) ? '켬' : '끔' })
      : h('dd', {}, raw('span', String(value ?? '')), option?.unit ? [' ', h('span', { text: option.unit })] : null);
  return h('div', { class: 'fact' }, h('dt', {}, option?.label ? [h('span', { text: option.label }), ' '] : null, raw('span', key, 'conf-key mono')), dd);
}

export function dangerOptions(options, values) {
  return (Array.isArray(options) ? options : []).filter((o) => o?.danger === true && isSet(values?.[o.key]));
}

export function dangerLine(option) {
  return `· ${option.label} — ${option.warn}`;
}

// A preset replaces the whole working set: keys it does not list are gone.
export function presetValues(preset) {
  const values = preset?.values;
  return values && typeof values === 'object' && !Array.isArray(values) ? { ...values } : {};
}

export function editSwitch(values, key, checked) {
  return { ...values, [key]: checked ? 1 : null };
}

// An empty field hands the key back to the node's default. The file takes
// whole numbers only, and a fraction would be written as 0, so it is cut.
export function editNumber(values, key, text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return { ...values, [key]: null };
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return { ...values, [key]: null };
  return { ...values, [key]: Math.max(0, Math.trunc(n)) };
}

// What the disk line says: nothing without a disk summary; for a pruning
// node only its size; otherwise both sizes and, when a prune would give
// back more than 3 GB, what it would give.
export function diskLine(disk, options) {
  if (!disk || typeof disk !== 'object') return null;
  const gb = (v) => (Number.isFinite(Number(v)) ? one.format(Number(v)) : '—');
  if (disk.pruned === true) return { pruned: true, chain: gb(disk.chain_gb) };
  const reclaim = Number(disk.reclaimable_gb);
  const prune = (Array.isArray(options) ? options : []).find((o) => o?.key === 'prune');
  const recommended = Number.isFinite(Number(prune?.recommended)) ? Number(prune.recommended) : PRUNE_FALLBACK_MB;
  return {
    pruned: false,
    chain: gb(disk.chain_gb),
    ipfs: gb(disk.ipfs_gb),
    reclaim: Number.isFinite(reclaim) && reclaim > RECLAIM_WORTH_GB ? { mb: formatCount(recommended), gb: gb(reclaim) } : null,
  };
}

function renderDisk(el, line) {
  if (!line) return replace(el);
  if (line.pruned) return replace(el, h('p', { copy: ['장부를 아껴 쓰는 중입니다 — 지금 {0} GB', line.chain] }));
  replace(
    el,
    h('p', { copy: ['체인 장부 {0} GB · IPFS 파일창고 {1} GB', line.chain, line.ipfs] }),
    line.reclaim
      ? h('p', { class: 'muted small' }, h('span', { copy: ['블록 정리를 {0} MB로 켜면 {1} GB를 비울 수 있어요.', line.reclaim.mb, line.reclaim.gb] }), ' ', h('span', { text: '잔액·자산·주문은 그대로입니다.' }))
      : null,
  );
}

export function nodeConfGroup({ call, confirm = askConfirm }) {
  const disk = h('div', { class: 'conf-disk' });
  const presets = h('div', { class: 'preset-tiles' });
  const rows = h('div', { class: 'conf-rows' });
  const note = h('p', { class: 'setting-note', attrs: { 'aria-live': 'polite' } });
  const result = h('div', { class: 'conf-result', attrs: { 'aria-live': 'polite' } });
  const others = h('div', { class: 'conf-others' });
  const save = h('button', { type: 'button', class: 'primary-btn', text: '저장하고 다시 켜기 안내' });
  const reload = h('button', { type: 'button', class: 'ghost-btn', text: '되읽기' });
  let options = [];
  let values = {};
  let saving = false;
  let loads = 0;

  function showError(err) {
    note.classList.add('error');
    replace(note, shownError(err));
  }

  function optionRow(o) {
    const key = String(o.key ?? '');
    const id = `conf-${key}`;
    let input;
    if (o.type === 'switch') {
      const on = isSet(values[key]);
      input = h(
        'label',
        { class: 'conf-switch' },
        h('input', { type: 'checkbox', id, checked: on, on: { change: (e) => ((values = editSwitch(values, key, e.target.checked)), drawRows()) } }),
        h('span', { text: on ? '켬' : '끔' }),
      );
    } else {
      const v = values[key];
      input = h('input', {
        type: 'number',
        id,
        class: 'text-input conf-number',
        min: '0',
        step: '1',
        value: v === null || v === undefined ? '' : String(v),
        attrs: { placeholder: '기본값' },
        on: { input: (e) => (values = editNumber(values, key, e.target.value)) },
      });
      if (o.unit) input = h('span', { class: 'conf-field' }, input, h('span', { class: 'conf-unit', text: o.unit }));
    }
    return h(
      'div',
      { class: 'conf-row', dataset: { key } },
      h('label', { class: 'conf-name', for: id }, h('span', { class: 'conf-label', text: o.label ?? key }), raw('span', key, 'conf-key mono')),
      input,
      h(
        'div',
        { class: 'conf-help' },
        o.what ? h('p', { class: 'conf-what', text: o.what }) : null,
        o.cost ? h('p', { class: 'conf-cost muted small', text: o.cost }) : null,
        o.warn ? h('p', { class: 'conf-warn', text: o.warn }) : null,
      ),
    );
  }

  function drawRows() {
    replace(rows, options.map(optionRow));
  }

  function choosePreset(preset) {
    values = presetValues(preset);
    drawRows();
    note.classList.remove('error');
    replace(note, h('b', { text: preset.name ?? '' }), ' ', h('span', { text: '값을 채웠습니다.' }), preset.note ? [' ', h('span', { text: preset.note })] : null);
  }

  function drawPresets(list) {
    replace(
      presets,
      (Array.isArray(list) ? list : []).filter((p) => p && typeof p === 'object').map((p) =>
        h(
          'button',
          { type: 'button', class: 'preset-tile', dataset: { preset: String(p.id ?? '') }, on: { click: () => choosePreset(p) } },
          h('b', { class: 'preset-name', text: p.name ?? '' }),
          p.why ? h('span', { class: 'preset-why', text: p.why }) : null,
        ),
      ),
    );
  }

  function drawOthers(lines) {
    const list = Array.isArray(lines) ? lines.filter((l) => typeof l === 'string') : [];
    if (!list.length) return replace(others);
    replace(
      others,
      h('p', { class: 'small-title', copy: ['이 앱이 관리하지 않는 줄 {0}개는 그대로 둡니다:', list.length] }),
      h('ul', { class: 'conf-other-lines' }, list.map((line) => h('li', {}, raw('code', line, 'mono')))),
      h('p', { class: 'muted small', text: '노드 설정 파일에 사장님이나 다른 프로그램이 직접 적어 둔 줄이에요. 이 앱은 읽기만 하고 고치지 않아요. 무슨 뜻인지 모르면 그대로 두세요.' }),
    );
  }

  async function load() {
    const ticket = ++loads;
    note.classList.remove('error');
    replace(note);
    const [opts, conf, d, tpl] = await Promise.all([settle(call('conf_options')), settle(call('conf_read')), settle(call('disk_now')), settle(call('conf_templates'))]);
    if (ticket !== loads) return;
    if (opts.ok && conf.ok) {
      options = Array.isArray(opts.value) ? opts.value.filter((o) => o && typeof o === 'object') : [];
      const read = conf.value?.values;
      values = read && typeof read === 'object' && !Array.isArray(read) ? { ...read } : {};
      drawRows();
      drawOthers(conf.value?.others);
    } else {
      replace(rows);
      replace(others);
    }
    renderDisk(disk, d.ok ? diskLine(d.value, options) : null);
    drawPresets(tpl.ok ? tpl.value : []);
    const failed = [opts, conf, tpl].find((r) => !r.ok);
    if (failed) showError(failed.error);
    save.disabled = !(opts.ok && conf.ok);
  }

  function showSaved(answer) {
    const wrote = Array.isArray(answer?.wrote) ? answer.wrote.filter((w) => w && typeof w === 'object') : [];
    replace(
      result,
      h('h4', { class: 'small-title', text: '저장했습니다' }),
      wrote.length
        ? h('dl', { class: 'facts conf-wrote' }, wrote.map((w) => writtenLine(w, options.find((o) => o?.key === w.key))))
        : null,
      h('p', {}, h('b', { text: '서버를 다시 켜야 적용됩니다.' })),
      h('p', { class: 'muted', text: '지금은 아직 예전 설정으로 돌고 있습니다.' }),
      h('p', { class: 'muted small' }, h('span', { text: '이전 설정은' }), ' ', raw('code', 'vezav.conf.bak', 'mono'), ' ', h('span', { text: '로 남겼습니다.' })),
    );
  }

  async function doSave() {
    if (saving) return;
    const danger = dangerOptions(options, values);
    if (danger.length) {
      const lines = danger.map((o) => ['· ', h('span', { text: o.label ?? o.key }), ' — ', h('span', { text: o.warn ?? '' })]);
      const yes = await confirm({ title: '되돌리기 어려운 설정이 있습니다', lines, confirm: '저장합니다', danger: true });
      if (!yes) return;
    }
    saving = true;
    save.disabled = true;
    replace(result);
    try {
      showSaved(await call('conf_write', { values: { ...values } }));
      note.classList.remove('error');
      replace(note);
    } catch (err) {
      replace(result, h('p', { class: 'notice warn', text: shownError(err) }));
    } finally {
      saving = false;
      save.disabled = false;
    }
  }

  save.addEventListener('click', doSave);
  reload.addEventListener('click', () => load());

  const group = h(
    'div',
    { class: 'setting-group', dataset: { group: 'node-conf' } },
    h('h3', { class: 'setting-title', text: '세부 설정' }),
    h('p', { class: 'muted conf-intro', text: '「오래된 컴퓨터로 아끼기」 스위치를 켜면 이 값들을 알아서 맞춰 드려요. 이 카드는 노드 설정 파일의 값을 하나씩 손으로 바꿀 때 써요.' }),
    disk,
    h('h4', { class: 'small-title', text: '한 번에 채우기' }),
    presets,
    rows,
    h('div', { class: 'setting-actions' }, save, reload),
    note,
    result,
    others,
  );
  // Puts one value into the form, as the owner's typing would; saving stays
  // the owner's press of the save button.
  function fill(key, value) {
    if (!options.some((o) => o?.key === key)) return false;
    values = { ...values, [key]: value };
    drawRows();
    note.classList.remove('error');
    replace(note, h('span', { text: '지보가 값을 채웠어요. 확인하고 저장해 주세요.' }));
    group.scrollIntoView?.({ block: 'start' });
    return true;
  }

  return {
    group,
    load,
    fill,
    save: doSave,
    get values() {
      return values;
    },
  };
}
